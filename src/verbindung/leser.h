// The video-channel reader ("vx-bildkanal") and the bounded picture queue
// between it and the session thread. The reader decrypts and splits the
// channel into messages; the queue's bounds (1,024 entries, 32 MiB, 4
// pictures) turn a slow session thread into TCP back-pressure instead of
// memory growth.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "plattform/bytes.h"
#include "draht/draht.h"
#include "src/anzeige/tonring.h"
#include "src/verbindung/meldung.h"

namespace vx {

class SichererKanal;
struct Dateiempfang;

inline constexpr uint32_t NACHRICHT_MAX = 67108864;        // 64 MiB payload
inline constexpr size_t SCHLANGE_MAX_EINTRAEGE = 1024;
inline constexpr size_t SCHLANGE_MAX_BYTES = 33554432;     // 32 MiB
inline constexpr uint32_t SCHLANGE_MAX_BILDER = 4;
inline constexpr size_t ERSATZPUFFER_MAX = 8;
inline constexpr size_t ERSATZPUFFER_MAX_KAPAZITAET = 8388608;  // 8 MiB

// One message as read from the video channel.
struct BildschlangenEintrag {
    Bytes nutzlast;
    std::array<uint8_t, 8> kopf{};  // Nachrichtenkopf as received
    uint64_t ankunft = 0;           // jetzt_us
    uint64_t lese_start = 0;
    uint64_t lese_ende = 0;
    uint64_t laengste_wartezeit = 0;  // pictures only
    uint64_t entschluesselung = 0;    // µs, pictures only
    // Pictures only: bytes that came at the line's pace and the time they
    // took (both 0 when the whole picture was waiting at once).
    uint64_t takt_bytes = 0, takt_dauer = 0;
    bool ankunft_genau = false;
    bool bild = false;

    uint8_t art() const { return kopf[0]; }
    uint8_t flags() const { return kopf[1]; }
    uint16_t zusatz() const { return u16le_lesen(&kopf[2]); }
};

// Shared by the reader thread and the session thread.
struct Bildschlange {
    std::mutex sperre;
    std::condition_variable nicht_leer;
    std::condition_variable nicht_voll;
    std::deque<BildschlangenEintrag> eintraege;
    std::vector<Bytes> ersatzpuffer;
    std::optional<std::string> endgrund;
    size_t bytes_eingereiht = 0;
    uint32_t bilder_eingereiht = 0;
    bool geschlossen = false;
    bool leser_fertig = false;

    // Sound need not wait while the session thread decodes a picture: once
    // the session thread published the running output's ring, the reader
    // writes AUS_TON into it itself, as long as no AUS_TON waits in the
    // queue (the order stays). A new AUS_TONFORMAT takes the ring back.
    std::shared_ptr<TonRing> tonring;
    bool ton_an = false;              // the user's sound setting, as the session thread last saw it
    uint32_t ton_eingereiht = 0;      // AUS_TON entries in the queue
    bool ton_in_arbeit = false;       // the session thread took an AUS_TON and has not written it yet
    uint64_t ton_bytes_direkt = 0;    // bytes (heads included) the reader played itself, not yet counted
};

// The session's handle on its reader.
struct Bildleser {
    std::shared_ptr<Bildschlange> schlange;
    int socket = -1;  // duplicate of the video socket, -1 when none

    Bildleser() = default;
    Bildleser(Bildleser&& o) noexcept;
    Bildleser& operator=(Bildleser&& o) noexcept;
    Bildleser(const Bildleser&) = delete;
    Bildleser& operator=(const Bildleser&) = delete;
    ~Bildleser();
};

// What bildschlange_holen gives: an entry, nothing within 100 ms, or the
// end with the reader's reason (only once the queue is empty).
struct SchlangeLeer {};
struct SchlangeEnde {
    std::string grund;
};
using Geholtes = std::variant<BildschlangenEintrag, SchlangeLeer, SchlangeEnde>;

// Starts "vx-bildkanal" on the admitted channel (which moves into the
// thread). A Meldung (ConnectionLost) when the thread cannot start.
std::variant<Bildleser, Meldung> bildkanal_leser_starten(std::unique_ptr<SichererKanal> kanal,
                                                         std::shared_ptr<Bildschlange> schlange);

// The reader thread's body.
void bildkanal_lesen(std::unique_ptr<SichererKanal> kanal, std::shared_ptr<Bildschlange> schlange);

Geholtes bildschlange_holen(Bildschlange& schlange);

// The session hands a payload buffer back for reuse.
void puffer_zurueckgeben(Bildschlange& schlange, Bytes puffer);

// Stops the reader at the end of a session; waits at most 2 s for it.
void bildkanal_leser_beenden(Bildleser& leser);

// Reader side, exposed for the reader and its tests.
// A spare buffer, or an empty one.
Bytes ersatzpuffer_nehmen(Bildschlange& schlange);
// Waits for room as the bounds say; false (entry dropped) once closed.
bool eintrag_einreihen(Bildschlange& schlange, BildschlangenEintrag eintrag);
// An AUS_TON the reader plays itself (true), or one for the queue (false).
bool ton_direkt(Bildschlange& schlange, const BildschlangenEintrag& eintrag);
// The session thread is done with the AUS_TON it took from the queue: the
// reader may write sound itself again without passing it.
void ton_erledigt(Bildschlange& schlange);
// The session thread: the ring AUS_TON goes to from now on and the user's
// setting; and the bytes the reader played since the last call.
void tonring_freigeben(Bildschlange& schlange, std::shared_ptr<TonRing> ring);
uint64_t ton_abgleichen(Bildschlange& schlange, bool ton_an);
// Hands over the end reason (the first one stays).
void endgrund_setzen(Bildschlange& schlange, std::string grund);
// The reader's last act: marks it finished and wakes every waiter.
void leser_fertig_melden(Bildschlange& schlange);

// Closes the file receiver's queue at the end of a session and drops the
// session's reference. Nothing happens without a receiver.
void dateiempfang_schliessen(std::shared_ptr<Dateiempfang>& empfang);

}  // namespace vx
