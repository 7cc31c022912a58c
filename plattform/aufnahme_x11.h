// Screen capture of one display on X11: a thread of its own with its own
// X connection grabs the display's part of the root window through MIT-SHM
// when XDamage reports a change (at the frame rate at most, see
// `Grifftakt`), converts it once into the configured
// picture format into a buffer of a pool (at most `tiefe` pictures in
// flight), and hands each sample to a handler on the caller's queue. A
// screen without changes yields idle samples, not copies; only changes
// that meet the display count. A display that moves or changes its mode is
// followed, its pictures scaled to the configured size until the owner
// configures another; when the display disappears (or its picture cannot
// be read) the capture stops on its own and says so through the stop
// handler.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "plattform/bgra_wandlung.h"
#include "plattform/dispatch.h"
#include "plattform/pixelpuffer.h"

namespace vx::plattform {

struct Aufnahmevorgabe {
    uint32_t anzeige_id = 0;       // the RandR output (Anzeige::id)
    uint32_t breite = 0, hoehe = 0;  // the picture size (scaled to fit)
    uint32_t format = FORMAT_420F;
    double takt_s = 1.0 / 60;      // the slot of the grab grid; 0 grabs every change at once
    size_t tiefe = 8;              // pictures of the pool in flight at once
    bool pq = false;               // HDR10: the primaries of `pq_farbe` on the PQ curve ('xf44' only)
    uint32_t sdr_weiss = 100;      // nits of the desktop's white in HDR10
    PqFarbe pq_farbe{};            // primaries and matrix of an HDR10 picture
    bool nur_libswscale = false;   // unscaled pictures too (the benchmark's comparison)
};

// When a change may be grabbed: on average once per `takt_us`, and never
// two grabs more than one period ahead of that rate. Each grab books the
// next period after the later of its own start and the end of the periods
// booked before; a change is taken at once while at most one booked period
// lies ahead. So a screen that changes faster than the rate gives one
// picture per period, a grab that takes long does not cost its successor
// its turn, and a grab that began late (a busy machine) does not hold back
// the changes after it: on a fixed grid of periods such a grab took the
// next change's period, and with the screen's rate close to the grid's the
// changes after it each waited for the next period, for up to a second.
class Grifftakt {
public:
    explicit Grifftakt(int64_t takt_us) : takt_(std::max<int64_t>(takt_us, 0)) {}
    // The earliest time the next grab may begin.
    int64_t frei_ab() const { return gebucht_bis_ - takt_; }
    // A grab began at `t_us`.
    void gegriffen(int64_t t_us) {
        if (takt_ == 0) return;
        gebucht_bis_ = std::max(gebucht_bis_, t_us) + takt_;
    }

private:
    int64_t takt_;
    int64_t gebucht_bis_ = INT64_MIN / 2;
};

// Status of a sample, numbered as the capture framework of the other
// platform numbers its frame states.
enum class Probenstatus : int32_t { Komplett = 0, Ruhe = 1, Leer = 2, Unterdrueckt = 3, Gestartet = 4, Beendet = 5 };

struct Aufnahmeprobe {
    Probenstatus status = Probenstatus::Komplett;
    PixelpufferRef bild;       // complete samples only
    int64_t pts_us = 0;        // steady clock, microseconds: when the grab began
    // Where the time of a complete sample went (microseconds).
    int64_t schaden_us = 0;    // when the change was noticed
    int64_t griff_dauer_us = 0;
    int64_t wandel_dauer_us = 0;
    // A newer complete sample was already handed over behind this one: the
    // receiver is behind, and this picture is stale before it is used.
    bool neuere_wartet = false;
};

// Codes of a stop.
inline constexpr int32_t AUFNAHME_ANZEIGE_WEG = -3815;
inline constexpr int32_t AUFNAHME_GRIFF_GESCHEITERT = -3816;
inline constexpr int32_t AUFNAHME_VERBINDUNG_WEG = -3817;

class Bildschirmaufnahme {
public:
    using Probenhandler = std::function<void(const Aufnahmeprobe&)>;
    // Runs on the capture's own thread after it ended; it queues its work
    // and must not stop or destroy the capture itself.
    using Stophandler = std::function<void(int32_t code, const std::string& text)>;

    // Samples are handed to `probe` on `ziel`.
    Bildschirmaufnahme(dispatch::Schlange& ziel, Probenhandler probe, Stophandler stop);
    // Stops the capture (waits for its thread).
    ~Bildschirmaufnahme();
    Bildschirmaufnahme(const Bildschirmaufnahme&) = delete;
    Bildschirmaufnahme& operator=(const Bildschirmaufnahme&) = delete;

    // Opens the X connection, the shared-memory image and the damage
    // watch, then starts the thread. 0, or a code with a German text.
    int32_t starten(const Aufnahmevorgabe& vorgabe, std::string& fehler);
    // A new picture format, size or interval for the running capture; the
    // display stays. 0, or a code with a text.
    int32_t konfigurieren(const Aufnahmevorgabe& vorgabe, std::string& fehler);
    // Ends the thread and frees the X resources; no handler runs afterwards
    // (a sample already queued on `ziel` may still arrive).
    void stoppen();
    bool laeuft() const { return laeuft_.load(); }
    Aufnahmevorgabe vorgabe() const;

    // Shared-memory segments this process holds for captures right now.
    static int segmente();

    struct Kern;

private:
    void schleife();

    dispatch::Schlange& ziel_;
    Probenhandler probe_;
    Stophandler stop_;
    // Start, reconfiguration, reading and stop come from different queues
    // (the life-cycle queue stops while the capture queue reconfigures):
    // one lock keeps the core alive for each of them.
    mutable std::mutex lebenslauf_;
    std::shared_ptr<Kern> kern_;
    std::thread faden_;
    std::atomic<bool> laeuft_{false};
};

}  // namespace vx::plattform
