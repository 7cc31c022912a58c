// What the grab and the encoder road need of the service, as an interface
// the service fills in: they sit below it and never include it. The
// service's session record enters its side when the program starts; a
// program without the service keeps the defaults (no viewer, nothing sent).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>

#include "plattform/bytes.h"

namespace vx::host {

// A session generation no viewer has: nothing asked for yet.
inline constexpr uint64_t KEINE_SITZUNG = ~uint64_t(0);

// The host status as the viewer gets it: a state and its reason.
struct Lagepaar {
    uint8_t zustand = 0;
    uint8_t grund = 0;
    bool operator==(const Lagepaar&) const = default;
};

// What the 10 s key-frame rule reads of the viewer session (under the
// session lock): whether a viewer is there, its session and input channel,
// their capabilities, and when the session or its latest input channel
// began.
struct Regelsicht {
    bool zuschauer = false;
    uint64_t generation = 0, eingabenummer = 0;
    bool eingabekanal = false;
    bool faehigkeiten_bekannt = false;  // for this session and input channel
    uint32_t faehigkeiten = 0;
    uint64_t beginn_us = 0;
};

// The viewer's line while the service holds the session lock and a viewer
// is there and live: what a sender decides on, and its send.
class Zuschauerleitung {
public:
    virtual uint64_t generation() const = 0;
    // Bytes written to the socket but not yet sent.
    virtual uint32_t unversandt() const = 0;
    // Bytes the channel has handed to the socket so far.
    virtual uint64_t gesendet() const = 0;
    // The send-queue limit fixed at the greeting.
    virtual int64_t byte_grenze() const = 0;
    // The viewer's capability word, once it came for this session on the
    // current input channel.
    virtual std::optional<uint32_t> faehigkeiten() const = 0;
    // One message. False when the send failed: the session is then torn
    // down and the line must not be used again.
    virtual bool senden(uint8_t art, const uint8_t* nutzlast, uint32_t laenge) = 0;

protected:
    ~Zuschauerleitung() = default;
};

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
    // Runs `arbeit(leitung, kontext)` under the session lock while a viewer
    // is there and live; false, and nothing run, otherwise.
    bool (*mit_leitung)(void (*arbeit)(Zuschauerleitung&, void*), void* kontext);
    // One message to the viewer under the session lock, only while one is
    // there and live.
    void (*senden)(uint8_t art, const uint8_t* nutzlast, uint32_t laenge);
    // Sends the host status, storing the no-picture flag first.
    void (*lage_senden)(bool kein_bild);
    // The host status the viewer would get now.
    Lagepaar (*lage_bestimmen)(bool kein_bild);
    // No display to capture: stored in the host status, which goes out
    // again when it tells "no picture".
    void (*kein_bildschirm_melden)(bool kein_bildschirm);
    // The host status counts the screen as locked.
    bool (*bildschirm_gesperrt)();
    // A connection is admitted but its viewer has not greeted yet.
    bool (*zulassung_offen)();
    // The send-queue check: 0 no congestion, 1 above the byte threshold or
    // the viewer was just dropped, 2 above the rate threshold; with `stockt`
    // also whether the line stalls. Takes the session lock.
    uint8_t (*stau_pruefen)(bool* stockt);
    // The key-frame rule's view of the session, read under its lock.
    Regelsicht (*regelsicht)();
    // Bytes the current channel has handed to the socket, 0 without one;
    // takes the session lock.
    uint64_t (*gesendete_bytes)();
    // The send-queue limit of the session (read without the lock).
    int64_t (*byte_grenze)();
    // Asks the menu bar for one refresh of its state (returns at once).
    void (*menue_auffrischen)();
};

const Dienstseite& dienstseite();
// Called once by the service before any thread starts.
void dienstseite_eintragen(const Dienstseite& seite);

// The service runs (as opposed to the capture tool).
void dienstmodus_setzen(bool an);
bool dienstmodus();

// `mit_leitung` with any callable.
template <class F>
bool mit_zuschauerleitung(F&& arbeit) {
    using A = std::remove_reference_t<F>;
    return dienstseite().mit_leitung(
        [](Zuschauerleitung& leitung, void* kontext) { (*static_cast<A*>(kontext))(leitung); },
        const_cast<void*>(static_cast<const void*>(&arbeit)));
}

}  // namespace vx::host
