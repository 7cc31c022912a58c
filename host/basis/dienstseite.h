// What the grab and the encoder road need of the service, as an interface
// the service fills in: they sit below it and never include it. The
// service's session record enters its side when the program starts; a
// program without the service keeps the defaults (no viewer, nothing sent).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "plattform/bytes.h"

namespace vx::host {

// What the picture output decides around the one send of a finished
// picture. Each call comes under the session lock, in this order, and only
// while a viewer is there and live.
class Bilduebergabe {
public:
    // The lock is taken; `gewartet_us` is how long that took.
    virtual void gesperrt(uint64_t gewartet_us) = 0;
    // The key-picture gate: false drops this picture.
    virtual bool zulassen() = 0;
    // Before the send: bytes still in the socket, bytes the channel has
    // handed to it so far.
    virtual void vor_senden(uint32_t unversandt, uint64_t gesamt) = 0;
    // Sent; `dauer_us` is how long the send took.
    virtual void gesendet(uint32_t unversandt, uint64_t dauer_us) = 0;

protected:
    ~Bilduebergabe() = default;
};

// A picture goes out in at most this many parts (three heads and start
// code/data pairs); one with more is not handed over.
inline constexpr size_t BILDTEILE_HOECHSTENS = 255;

struct Dienstseite {
    // The session generation: it moves whenever a viewer comes or goes.
    uint64_t (*generation)();
    // A viewer socket is open.
    bool (*zuschauer_da)();
    // Hands a finished picture to the viewer: its parts go out in one
    // gather send under the session lock. True when sent; a failed send
    // ends the session. At most `BILDTEILE_HOECHSTENS` parts.
    bool (*bild_uebergeben)(std::span<const ByteSpan> teile, Bilduebergabe& uebergabe);
    // Sends the host status, storing the no-picture flag first.
    void (*lage_senden)(bool kein_bild);
    // The host status counts the screen as locked.
    bool (*bildschirm_gesperrt)();
};

const Dienstseite& dienstseite();
// Called once by the service before any thread starts.
void dienstseite_eintragen(const Dienstseite& seite);

}  // namespace vx::host
