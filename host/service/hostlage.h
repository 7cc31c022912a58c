// The host status `AUS_LAGE` (state, reason): why no picture comes. It is
// computed from the screen lock, the no-picture and no-display flags and the
// encoder's stuck state, sent when one of them changes and at connect, and a
// lock timer tells a locked screen that still streams (the viewer can unlock
// it remotely) from one that has delivered no picture for 2 s.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "host/basis/dienstseite.h"
#include "host/basis/uhr.h"
#include "host/kodierung/encoderaufruf.h"
#include "plattform/dispatch.h"

namespace vx::host {

// Reasons of state 1.
inline constexpr uint8_t LAGE_KEIN_BILD = 0;
inline constexpr uint8_t LAGE_KEIN_BILDSCHIRM = 1;
inline constexpr uint8_t LAGE_GESPERRT = 2;
inline constexpr uint8_t LAGE_ENCODER_STEHT = 6;

// What the lock timer and the rule read from the rest of the engine.
struct Lagefakten {
    bool zuschauer = false;       // a viewer socket is open
    bool strom_laeuft = false;    // a capture stream runs
    bool strom_haelt_an = false;  // it is being stopped
    int64_t letztes_bild_us = 0;  // host clock
    Encoderlage encoder;
};

class Hostlage {
public:
    static constexpr int64_t GNADE_US = 2'000'000;  // no picture this long during a lock: tell the viewer
    static constexpr auto TAKT = std::chrono::milliseconds(250);

    // `senden` delivers a pair to the viewer (under the session lock, only
    // while one is there); `fakten` reads the engine; the lock timer and lock
    // changes run on `schlange`.
    // `uhr` is the host clock the lock timer reads (a test moves its own).
    Hostlage(std::function<void(Lagepaar)> senden, std::function<Lagefakten()> fakten, dispatch::Schlange& schlange,
             std::function<int64_t()> uhr = hostzeit_us);
    ~Hostlage();
    Hostlage(const Hostlage&) = delete;
    Hostlage& operator=(const Hostlage&) = delete;

    Lagepaar bestimmen(bool kein_bild) const;
    void senden(bool kein_bild);  // stores the no-picture flag, then sends
    void erneut_senden();         // with the stored flag
    void sperre_geaendert(bool gesperrt, const char* label);
    int beim_verbinden(bool nicht_laeuft, bool ohne_freigabe, const char* adresse);
    // Queues the lock-timer start on the lock queue.
    void takt_starten_einreihen();
    // One lock-timer step at `jetzt_us` (host clock); runs on the lock queue.
    void takt_schritt(int64_t jetzt_us);

    void kein_bildschirm_setzen(bool wert) { kein_bildschirm_.store(wert); }
    void kein_bild_setzen(bool wert) { kein_bild_.store(wert); }
    bool gesperrt() const { return gesperrt_.load(); }
    bool gemeldet() const { return gemeldet_.load(); }
    bool kein_bild() const { return kein_bild_.load(); }
    bool takt_laeuft() const;

private:
    Lagepaar regel(bool kein_bild, const Encoderlage& encoder) const;
    void takt_starten();
    void takt_anhalten();

    std::function<void(Lagepaar)> senden_;
    std::function<Lagefakten()> fakten_;
    dispatch::Schlange& schlange_;
    std::function<int64_t()> uhr_;

    std::mutex lage_sperre_;  // the host-status lock: computing and sending
    std::atomic<bool> gesperrt_{false};
    std::atomic<uint64_t> epoche_{0};
    std::atomic<bool> gemeldet_{false};
    std::atomic<bool> kein_bild_{false};
    std::atomic<bool> kein_bildschirm_{false};
    // Kept by the lock timer (lock queue only).
    int64_t sperr_start_us_ = 0;
    uint64_t sperr_epoche_ = UINT64_MAX;
    std::unique_ptr<dispatch::Zeitgeber> takt_;
};

// The engine's host status, sending to the current viewer.
Hostlage& hostlage();

// The operations under their usual names.
Lagepaar lage_bestimmen(bool kein_bild);
void hostlage_senden(bool kein_bild);
void lage_erneut_senden();
void sperre_geaendert(bool gesperrt, const char* label);
// Reads the session's lock state (a session off the console counts as
// locked) and hands it to `sperre_geaendert`; nothing without a session.
void sperrstand_lesen(const char* label);
int lage_beim_verbinden(bool nicht_laeuft, bool ohne_freigabe, const char* adresse);
// At start: lock observation and the initial state, on the lock queue.
void sperre_beobachten_starten();
// Stops the watch and waits for its thread (quit).
void sperre_beobachten_beenden();

}  // namespace vx::host
