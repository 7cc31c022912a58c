// Single instance: one windowed instance per user. The first holds an
// exclusive flock on einzel.lock in the data folder and listens on the Unix
// stream socket einzel.sock beside it; a later start sends its target there
// as "VXE1" + text and ends. The reply is one byte: 1 when the first
// instance's window loop took the request within 2 s, else 0.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>

#include "plattform/bytes.h"

namespace vx {

inline constexpr std::string_view EINZEL_MAGIE = "VXE1";
inline constexpr size_t EINZEL_ANFRAGE_GRENZE = 512;  // magic + target text
inline constexpr size_t EINZEL_ZIEL_GRENZE = EINZEL_ANFRAGE_GRENZE - EINZEL_MAGIE.size();
inline constexpr size_t EINZEL_LESE_GRENZE = 4096;
inline constexpr std::chrono::milliseconds EINZEL_WARTEZEIT{5000};    // later start, overall
inline constexpr std::chrono::milliseconds EINZEL_NEUVERSUCH{50};
inline constexpr std::chrono::milliseconds EINZEL_ZEITLIMIT_KLIENT{3000};
inline constexpr std::chrono::milliseconds EINZEL_ZEITLIMIT_SERVER{2000};
inline constexpr std::chrono::milliseconds EINZEL_QUITTUNG_FRIST{2000};
inline constexpr const char* EINZEL_SPERRDATEI = "einzel.lock";
inline constexpr const char* EINZEL_SOCKET = "einzel.sock";


// The target text a later start sends, and why it was refused, if it was
// (the text is then empty and only the magic goes out).
struct EinzelZiel {
    std::string text;
    std::optional<std::string> abgelehnt;
};

// Address (trimmed), or address + "#" + nine-digit device ID; refused when
// longer than 508 bytes or holding a control character.
EinzelZiel einzel_ziel_bauen(std::string_view adresse, std::optional<uint32_t> geraete_id);

// `EinzelAnfrage`: the magic and the text, no length prefix.
Bytes einzel_anfrage_bauen(std::string_view zieltext);

// The trimmed target text of a valid request: 4 to 512 bytes, beginning
// with the magic, the rest valid UTF-8 without control characters.
std::optional<std::string> einzel_anfrage_pruefen(ByteSpan anfrage);

namespace einzel_detail {
struct QuittungsStand;
struct KanalStand;
}  // namespace einzel_detail

// The acknowledgment of one `ZweiterStart`: a rendezvous. It counts only
// while the listener still waits for it; dropping it unanswered tells the
// listener at once.
class Quittung {
public:
    explicit Quittung(std::shared_ptr<einzel_detail::QuittungsStand> stand);
    Quittung(Quittung&&) noexcept = default;
    Quittung& operator=(Quittung&&) noexcept;
    Quittung(const Quittung&) = delete;
    Quittung& operator=(const Quittung&) = delete;
    ~Quittung();

    // Hands over the one empty message. True when the listener took it.
    bool quittieren();

private:
    void fallen_lassen();
    std::shared_ptr<einzel_detail::QuittungsStand> stand_;
};

// A second start's request as the window loop receives it.
struct ZweiterStart {
    std::string text;
    Quittung quittung;
};

// The window loop's end of the request channel (the relay takes it over).
class ZweitstartEmpfaenger {
public:
    explicit ZweitstartEmpfaenger(std::shared_ptr<einzel_detail::KanalStand> stand);
    ZweitstartEmpfaenger(ZweitstartEmpfaenger&&) noexcept = default;
    ZweitstartEmpfaenger& operator=(ZweitstartEmpfaenger&&) noexcept;
    ZweitstartEmpfaenger(const ZweitstartEmpfaenger&) = delete;
    ZweitstartEmpfaenger& operator=(const ZweitstartEmpfaenger&) = delete;
    ~ZweitstartEmpfaenger();

    // The next request, waiting at most `frist`; none on time-out or when
    // the listener is gone and nothing is left.
    std::optional<ZweiterStart> empfangen(std::chrono::milliseconds frist);
    // True once the listener has ended and every request was taken.
    bool beendet() const;

private:
    void schliessen();
    std::shared_ptr<einzel_detail::KanalStand> stand_;
};

// The listener's end of the request channel.
class ZweitstartSender {
public:
    explicit ZweitstartSender(std::shared_ptr<einzel_detail::KanalStand> stand);
    ZweitstartSender(ZweitstartSender&&) noexcept = default;
    ZweitstartSender(const ZweitstartSender&) = delete;
    ZweitstartSender& operator=(const ZweitstartSender&) = delete;
    ZweitstartSender& operator=(ZweitstartSender&&) = delete;
    ~ZweitstartSender();

    // False when the receiving side is gone (or holds too many requests).
    bool senden(ZweiterStart anfrage);

private:
    std::shared_ptr<einzel_detail::KanalStand> stand_;
};

// A new request channel: the listener's end and the window loop's end.
std::pair<ZweitstartSender, ZweitstartEmpfaenger> zweitstart_kanal();

// Turns a request's bytes into the reply byte: hands a valid request to the
// window loop and waits up to `frist` for its acknowledgment.
uint8_t einzel_anfrage_beantworten(ByteSpan anfrage, ZweitstartSender& sender,
                                   std::chrono::milliseconds frist = EINZEL_QUITTUNG_FRIST);

// What the first instance keeps while it listens. Destroying it stops the
// listener like `einzel_server_beenden`.
class EinzelServer {
public:
    // Takes over both descriptors and the running listener thread.
    EinzelServer(std::filesystem::path socketpfad, int sperr_fd, int lausch_fd,
                 std::shared_ptr<std::atomic<bool>> halt, std::thread faden);
    ~EinzelServer();
    EinzelServer(const EinzelServer&) = delete;
    EinzelServer& operator=(const EinzelServer&) = delete;

    const std::filesystem::path& socketpfad() const { return socketpfad_; }
    void beenden();

private:
    std::filesystem::path socketpfad_;
    int sperr_fd_;
    int lausch_fd_;
    std::shared_ptr<std::atomic<bool>> halt_;
    std::thread faden_;
    bool beendet_ = false;
};

// Stops listening: wakes and ends the listener thread, removes einzel.sock,
// releases the lock (einzel.lock stays). Nothing for none.
void einzel_server_beenden(std::unique_ptr<EinzelServer>& server);

// Outcomes of the claim.
struct ErsteInstanz {
    std::unique_ptr<EinzelServer> server;
    ZweitstartEmpfaenger anfragen;
};
struct Uebergeben {
    EinzelZiel ziel;
};
struct KeineAntwort {
    std::string grund;
};
struct NichtMoeglich {
    std::string fehler;
};
using EinzelAusgang = std::variant<ErsteInstanz, Uebergeben, KeineAntwort, NichtMoeglich>;

// Claims the single instance in `ordner`: becomes the first instance, or
// hands the target to the first one (retrying every 50 ms within `wartezeit`).
EinzelAusgang einzel_beanspruchen(const std::filesystem::path& ordner, const EinzelZiel& ziel,
                                  std::chrono::milliseconds wartezeit = EINZEL_WARTEZEIT);

// The same in the data folder; a missing data folder is "not possible".
EinzelAusgang einzelinstanz_beanspruchen(std::string_view adresse, std::optional<uint32_t> geraete_id);

// Prints the line of an outcome that ends the start and gives its exit
// status (0 or 1); none for the first instance and for "not possible".
std::optional<int> einzel_ausgang_melden(const EinzelAusgang& ausgang, std::FILE* aus = stdout,
                                         std::FILE* fehler = stderr);

}  // namespace vx
