// The guard around the updater. The updater itself (feed, download,
// signatures, installing) lives outside the program and is driven through a
// controller; what the program adds is that an update is installed, and the
// program relaunched, only while nobody uses it: no session runs in the
// window and no viewer is connected to this computer. Before installing or
// relaunching the guard asks the application through the idle callback,
// which also reserves the host service's update pause (the host refuses new
// connections meanwhile). A relaunch that must wait is postponed and retried
// at the next attempt; a reservation not followed by a relaunch is released
// after 10 s.
//
// Every call runs on the main thread; the preference word, the busy flag and
// the idle callback may be read from anywhere.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "plattform/ergebnis.h"

namespace vx {

// The idle callback's phases; it answers 1 (yes, reserved, released) or 0.
enum class Leerlaufphase : int32_t { Fragen = 0, Reservieren = 1, Freigeben = 2 };
using Leerlaufrueckruf = std::function<int32_t(Leerlaufphase)>;

// The updater's standard controller as the guard drives it.
class Updatersteuerung {
public:
    virtual ~Updatersteuerung() = default;
    virtual void automatisch_pruefen_setzen(bool an) = 0;
    virtual void automatisch_laden_setzen(bool an) = 0;
    virtual bool automatisch_pruefen() const = 0;
    virtual bool automatisch_laden() const = 0;
    // Starts the updater; the error carries the updater's code.
    virtual Ergebnis<Nichts, long> starten() = 0;
    // A check the user asked for.
    virtual void pruefen() = 0;
};

class Updatewache;

// Makes the controller with the guard as its delegate, or answers the error
// code why there is none (0: the updater is not there at all).
class Updaterbackend {
public:
    virtual ~Updaterbackend() = default;
    virtual Ergebnis<std::unique_ptr<Updatersteuerung>, long> laden(Updatewache& delegat) = 0;
};

// This build has no updater: the backend always answers "not available".
class KeinUpdater : public Updaterbackend {
public:
    Ergebnis<std::unique_ptr<Updatersteuerung>, long> laden(Updatewache&) override { return NICHT_DA; }

private:
    static constexpr long NICHT_DA = 0;
};

// The guard's surroundings: the system's uptime, the main queue and its
// delayed work, the system log.
class Updateumgebung {
public:
    virtual ~Updateumgebung() = default;
    virtual std::chrono::duration<double> betriebszeit() = 0;
    virtual bool auf_hauptthread() = 0;
    virtual void auf_hauptschlange(std::function<void()> arbeit) = 0;
    virtual void spaeter(std::chrono::milliseconds verzoegerung, std::function<void()> arbeit) = 0;
    virtual void systemlog(const std::string& zeile) = 0;
};

// The main queue and the steady clock of this process.
std::unique_ptr<Updateumgebung> updateumgebung_dieses_prozesses();

// The preference word before the updater has started (or when it cannot).
inline constexpr int32_t UPDATES_AUS = -1;

class Updatewache {
public:
    Updatewache(Updaterbackend& backend, Updateumgebung& umgebung);
    ~Updatewache();
    Updatewache(const Updatewache&) = delete;
    Updatewache& operator=(const Updatewache&) = delete;

    // The application's side of the interface.
    void leerlauf_rueckruf_setzen(Leerlaufrueckruf rueckruf);
    bool hat_leerlauf_rueckruf() const;
    // Starts once; later calls only apply the two preferences.
    void starten(bool pruefen, bool installieren);
    // Applies both preferences to the updater; nothing before the start.
    void einstellungen(bool pruefen, bool installieren);
    // Bit 0 automatic check, bit 1 automatic download and install;
    // UPDATES_AUS while the updater has not started.
    int32_t einstellungen_lesen() const { return wort_.load(); }
    // A check the user asked for.
    void pruefen();
    // The application is busy or no longer; clearing it tries at once.
    void beschaeftigt(bool ja);

    // The controller's delegate hooks, each as the updater calls it.
    // A downloaded update waits for the quit; `sofort` installs it now.
    bool bei_beenden_installieren(std::function<void()> sofort);
    // True: the relaunch waits until `fortsetzen` is called.
    bool neustart_aufschieben(std::function<void()> fortsetzen);
    bool neu_starten_erlaubt();
    // The user's choice about the update at hand (1: install).
    void wahl_getroffen(int64_t wahl);
    void zyklus_beendet();
    void abgebrochen(const std::string& bereich, long code);
    // One of the two preferences changed inside the updater.
    void einstellungen_geaendert();

private:
    struct Stand;
    bool weiter_erlaubt();
    void freigabe_scharf();
    void versuchen();
    void versuchen_auf_hauptschlange();
    void einstellungen_anwenden(bool pruefen, bool installieren);
    int32_t leerlauf(Leerlaufphase phase);
    void ende_des_zyklus();

    Updaterbackend& backend_;
    Updateumgebung& umgebung_;
    std::atomic<int32_t> wort_{UPDATES_AUS};
    std::atomic<bool> beschaeftigt_{true};
    mutable std::mutex rueckruf_sperre_;
    Leerlaufrueckruf rueckruf_;
    // The delegate's state, on the main thread only; shared with the
    // pending release timers, which do nothing once it is gone.
    std::shared_ptr<Stand> stand_;
};

}  // namespace vx
