// The viewer's secure record layer: TCP connect, handshake framing under a
// deadline, the initiator handshake as one call, and the transport records
// in both directions (u16 LE length, ChaCha20-Poly1305 ciphertext of at most
// 65,519 plaintext bytes + 16-byte tag), with arrival timing for the video
// reader. No locks: a channel belongs to one thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <sys/socket.h>
#include <sys/time.h>

#include "plattform/bytes.h"
#include "plattform/ergebnis.h"
#include "plattform/krypto.h"
#include "draht/noise_kern.h"
#include "src/verbindung/meldung.h"

namespace vx {

using Monoton = std::chrono::steady_clock;

inline constexpr std::string_view FRIST_ABGELAUFEN = "Frist fuer den Handschlag abgelaufen";
inline constexpr std::string_view DATENSATZ_NICHT_ECHT = "Datensatz nicht echt - abgebrochen";
inline constexpr auto HANDSCHLAG_FRIST = std::chrono::seconds(3);
inline constexpr auto VERBINDEN_FRIST = std::chrono::seconds(2);
// Both channels notice a dead link by themselves: probes after 10 s without
// traffic, every 2 s, as the host probes its side, and the connection is
// given up when sent data or probes stay unanswered for 12 s, so that even
// a slow viewer says so within 20 s.
inline constexpr int KEEPALIVE_LEERLAUF_S = 10;
inline constexpr int KEEPALIVE_ABSTAND_S = 2;
inline constexpr int KEEPALIVE_PROBEN = 3;
inline constexpr auto NUTZERFRIST = std::chrono::seconds(12);
inline constexpr size_t HANDSCHLAG_PUFFER = 65535;

// An owned file descriptor, closed once.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket();
    Socket(Socket&& o) noexcept : fd_(o.freigeben()) {}
    Socket& operator=(Socket&& o) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int fd() const { return fd_; }
    bool gueltig() const { return fd_ >= 0; }
    int freigeben() {
        int f = fd_;
        fd_ = -1;
        return f;
    }

private:
    int fd_ = -1;
};

// One address the resolver gave for a connect target.
struct Zieladresse {
    sockaddr_storage adresse{};
    socklen_t laenge = 0;
};

// "host:port" (IPv6 in brackets): the resolved addresses in turn, 2 s each
// to connect, TCP_NODELAY set. Failures: Adressfehler or Verbinden.
OderVerbindungsfehler<Socket> tcp_verbinden(std::string_view adresse);

// The connecting part of `tcp_verbinden`: the first of `adressen` that
// takes the connection within its 2 s; else the failure of the last one,
// named by `text` (the target as given); none at all is an Adressfehler.
OderVerbindungsfehler<Socket> der_reihe_nach_verbinden(std::string_view text, std::span<const Zieladresse> adressen);

// One handshake's framing context.
struct Handschlagkontext {
    int socket = -1;                         // borrowed
    Monoton::time_point frist;               // deadline of the whole handshake
    std::optional<std::string> letzter_fehler;  // last socket error, one line
};

// u16 LE length, then the message; under the deadline (send time-out).
Status handschlag_schreiben(Handschlagkontext& k, ByteSpan nachricht);
// One framed message into `puffer` (resized to its length, 0..65,535).
Status handschlag_lesen(Handschlagkontext& k, Bytes& puffer);
// Exactly n bytes under the deadline; label "Laenge" or "Daten".
Status lesen_mit_frist(Handschlagkontext& k, uint8_t* puffer, size_t n, std::string_view label);

// A remaining handshake time as a socket time-out: whole seconds and
// microseconds, at least 1 us (a zero time-out would mean none).
timeval handschlag_zeitlimit(std::chrono::nanoseconds rest);

// Removes the socket's receive / send time-out: 0 or the errno.
int lesefrist_aufheben(int socket);
int sendefrist_aufheben(int socket);
// Sets a receive time-out (at least 1 us); 0 or the errno.
int lesefrist_setzen(int socket, std::chrono::microseconds dauer);

// Arrival timing of the current message (video channel).
struct Zeitmessung {
    std::optional<Monoton::time_point> erste_ankunft;
    bool gewartet = false;
    uint64_t wartesumme_us = 0;
    uint64_t laengste_wartezeit_us = 0;
    // The line's pace: the first moment after the message's first bytes at
    // which the socket held nothing, the bytes received from then on and the
    // arrival of the last ones. Bytes that were already waiting (a shaper's
    // burst, a reader that fell behind) say nothing about the line.
    std::optional<Monoton::time_point> leer_ab;
    uint64_t bytes_ab_leer = 0;
    Monoton::time_point letzte_ankunft{};
    void zuruecksetzen() { *this = Zeitmessung{}; }
    // A new message starts; the wait figures run on until a picture takes them.
    void nachricht_beginnen() {
        erste_ankunft.reset();
        gewartet = false;
        leer_ab.reset();
        bytes_ab_leer = 0;
    }
};
// A receive call that took this long counts as a wait.
inline constexpr auto WARTE_SCHWELLE = std::chrono::microseconds(300);

// Why a receive failed.
enum class EmpfangsArt : uint8_t {
    System,     // socket error; fehlernummer = errno (EAGAIN: the receive time-out ran out)
    Ende,       // unexpected end of stream
    Ungueltig,  // invalid data: record too short or not authentic
};
struct EmpfangsFehler {
    EmpfangsArt art = EmpfangsArt::System;
    int fehlernummer = 0;
    std::string text;
    bool zeitueberschreitung() const;  // would block or timed out
};
class EmpfangsErgebnis {
public:
    EmpfangsErgebnis() = default;
    EmpfangsErgebnis(EmpfangsFehler f) : fehler_(std::move(f)) {}
    bool ok() const { return !fehler_; }
    explicit operator bool() const { return ok(); }
    const EmpfangsFehler& fehler() const { return *fehler_; }

private:
    std::optional<EmpfangsFehler> fehler_;
};

// Exactly n bytes from the socket (labels as above), timing into `messung`.
EmpfangsErgebnis genau_empfangen(int socket, uint8_t* puffer, size_t n, std::string_view label,
                                 Zeitmessung* messung);

// One channel after the handshake, owned by one thread at a time.
class SichererKanal {
public:
    Socket socket;
    noise::Chiffrezustand senden;     // k1
    noise::Chiffrezustand empfangen;  // k2
    krypto::Hash32 handschlag_hash{};
    krypto::Schluessel32 host_statisch{};
    std::string vergleichscode;           // "%03u %03u" of the handshake hash
    std::optional<Zeitmessung> zeitmessung;  // video channel only
    uint64_t entschluesselung_ns = 0;     // since the reader last took it
    uint8_t bekannt = 0;                  // known-host indicator (2, 3; 0 on input)

    // Plaintext of the current record and the partly received record.
    std::unique_ptr<uint8_t[]> klartext;  // 65,519 bytes
    size_t klartext_fuellung = 0;
    size_t klartext_pos = 0;
    std::unique_ptr<uint8_t[]> satz;      // 65,535 bytes of ciphertext
    uint8_t satz_kopf[2]{};
    size_t satz_kopf_fuellung = 0;        // 0..2 length bytes in
    size_t satz_laenge = 0;
    size_t satz_fuellung = 0;             // ciphertext bytes in
    bool kaputt = false;                  // a record was refused: unusable

    SichererKanal();
    ~SichererKanal();
    SichererKanal(SichererKanal&&) noexcept;
    SichererKanal& operator=(SichererKanal&&) noexcept;
};

// Encrypts the message into records and sends them in one send loop; an
// empty message sends nothing. "Verschluesseln: {}" or "Senden: {}".
Status datensatz_senden(SichererKanal& kanal, ByteSpan nachricht);
// The same for the concatenation of several pieces (head and payload).
Status datensatz_senden(SichererKanal& kanal, std::span<const ByteSpan> teile);

// n plaintext bytes across records. A receive time-out between or inside a
// record leaves the channel intact: the next call continues where it stopped.
EmpfangsErgebnis datensatz_empfangen(SichererKanal& kanal, uint8_t* ziel, size_t n);
// The same with the error reduced to its text.
Status klartext_lesen(SichererKanal& kanal, uint8_t* ziel, size_t n);

// Called between message 2 and 3 with the host's static key: the payload of
// message 3 (`Vorstellung`), or the refusal that ends the handshake.
using Nachricht3Bauer = std::function<OderVerbindungsfehler<Bytes>(const krypto::Schluessel32& host_statisch)>;

struct HandschlagVorgabe {
    const krypto::Schluessel32* statisch = nullptr;  // device key (Identitaet)
    ByteSpan prolog;                                 // video (51) or input (83 bytes)
    Monoton::time_point frist;                       // connect + 3 s
    Nachricht3Bauer nachricht3;
    const krypto::Schluessel32* test_ephemeral = nullptr;
};

// The whole initiator handshake on a connected socket: message 1 (empty
// payload), message 2, the check, message 3, hash, split. On success the
// socket's time-outs are removed and the channel owns the socket (its
// comparison code filled in); a failure closes it. Handshake failures carry
// the step prefixes ("Nachricht 2: ...") and the time-out flag.
OderVerbindungsfehler<SichererKanal> handschlag_fuehren(Socket socket, const HandschlagVorgabe& vorgabe);

}  // namespace vx
