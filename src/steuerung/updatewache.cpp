/*
 * Stands between the updater and the application and holds back installs and relaunches until the
 * application is idle. The updater hands over callbacks for an immediate install or a postponed
 * relaunch; changed settings, the end of a busy phase and new offers all lead to versuchen, which
 * runs them when allowed. The idle callback is first asked and then told to reserve, and a
 * reservation ends by timer, by a refusal or with the cycle. Starting, settings and checks move
 * themselves to the main thread.
 */
#include "src/steuerung/updatewache.h"

#include <cstdio>

#include "plattform/dispatch.h"

namespace vx {

namespace {

using std::chrono::seconds;

// A reservation not followed by the relaunch is released after this.
constexpr seconds FREIGABE_NACH{10};
// No automatic install starts sooner after the previous one.
constexpr seconds INSTALL_ABSTAND{60};

class Prozessumgebung : public Updateumgebung {
public:
    std::chrono::duration<double> betriebszeit() override {
        // A monotonic clock, so changing the system time does not shift the install spacing. Its
        // values serve for comparison with each other.
        return std::chrono::steady_clock::now().time_since_epoch();
    }
    bool auf_hauptthread() override { return dispatch::ist_hauptthread(); }
    void auf_hauptschlange(std::function<void()> arbeit) override {
        dispatch::hauptschlange().asynchron(std::move(arbeit));
    }
    void spaeter(std::chrono::milliseconds verzoegerung, std::function<void()> arbeit) override {
        dispatch::hauptschlange().nach(verzoegerung, std::move(arbeit));
    }
    void systemlog(const std::string& zeile) override { std::fprintf(stderr, "%s\n", zeile.c_str()); }
};

}  // namespace

std::unique_ptr<Updateumgebung> updateumgebung_dieses_prozesses() { return std::make_unique<Prozessumgebung>(); }

// Exists while the updater is loaded; the methods below treat a null stand_ as no updater. It is
// shared so that queued and delayed tasks can watch it through a weak pointer.
struct Updatewache::Stand {
    std::unique_ptr<Updatersteuerung> steuerung;
    std::function<void()> automatisch;  // the immediate install the updater offered
    std::function<void()> fortsetzen;   // resumes a postponed relaunch
    bool auto_installieren = false;
    bool automatische_anfrage = false;  // the update at hand was not started by the user
    // Set once the updater has asked about postponing a relaunch; until then neu_starten_erlaubt
    // agrees without an idle check.
    bool neustart_delegiert = false;
    // Earliest time of the next automatic install on the betriebszeit clock; 0 means at once.
    std::chrono::duration<double> naechster_versuch{0};
    // Number of the current reservation. A release timer that finds a different number does
    // nothing.
    uint32_t generation = 0;
};

Updatewache::Updatewache(Updaterbackend& backend, Updateumgebung& umgebung) : backend_(backend), umgebung_(umgebung) {}

Updatewache::~Updatewache() = default;

void Updatewache::leerlauf_rueckruf_setzen(Leerlaufrueckruf rueckruf) {
    std::lock_guard lock(rueckruf_sperre_);
    rueckruf_ = std::move(rueckruf);
}

bool Updatewache::hat_leerlauf_rueckruf() const {
    std::lock_guard lock(rueckruf_sperre_);
    return bool(rueckruf_);
}

// The callback is copied under the lock and called without it, so it may itself replace the
// callback without a deadlock. Without one the answer is 0, which counts as not idle.
int32_t Updatewache::leerlauf(Leerlaufphase phase) {
    Leerlaufrueckruf r;
    {
        std::lock_guard lock(rueckruf_sperre_);
        r = rueckruf_;
    }
    return r ? r(phase) : 0;
}

void Updatewache::starten(bool pruefen, bool installieren) {
    if (!umgebung_.auf_hauptthread()) {
        umgebung_.auf_hauptschlange([this, pruefen, installieren] { starten(pruefen, installieren); });
        return;
    }
    // A repeated start just applies the settings to the running updater.
    if (stand_) {
        einstellungen_anwenden(pruefen, installieren);
        return;
    }
    auto steuerung = backend_.laden(*this);
    if (!steuerung) {
        umgebung_.systemlog("Vexandrial update: updater unavailable (" + std::to_string(steuerung.fehler()) + ")");
        return;
    }
    stand_ = std::make_shared<Stand>();
    stand_->steuerung = std::move(steuerung.wert());
    // Applied before the start so that the updater begins with the user's choices.
    einstellungen_anwenden(pruefen, installieren);
    const auto gestartet = stand_->steuerung->starten();
    if (!gestartet) {
        umgebung_.systemlog("Vexandrial update: start failed (" + std::to_string(gestartet.fehler()) + ")");
        // Dropping the state makes later calls do nothing and lets a later start try again from
        // the beginning.
        stand_.reset();
        wort_ = UPDATES_AUS;
        return;
    }
    einstellungen_geaendert();
}

void Updatewache::einstellungen(bool pruefen, bool installieren) {
    if (!umgebung_.auf_hauptthread()) {
        umgebung_.auf_hauptschlange([this, pruefen, installieren] { einstellungen(pruefen, installieren); });
        return;
    }
    if (stand_) einstellungen_anwenden(pruefen, installieren);
}

void Updatewache::einstellungen_anwenden(bool pruefen, bool installieren) {
    stand_->auto_installieren = installieren;
    stand_->steuerung->automatisch_pruefen_setzen(pruefen);
    stand_->steuerung->automatisch_laden_setzen(installieren);
    // Switching automatic installs on may free an install that is already waiting.
    versuchen();
}

void Updatewache::pruefen() {
    if (!umgebung_.auf_hauptthread()) {
        umgebung_.auf_hauptschlange([this] { pruefen(); });
        return;
    }
    if (stand_) stand_->steuerung->pruefen();
}

void Updatewache::beschaeftigt(bool ja) {
    beschaeftigt_ = ja;
    if (!ja) versuchen_auf_hauptschlange();
}

void Updatewache::einstellungen_geaendert() {
    if (!stand_) return;
    stand_->auto_installieren = stand_->steuerung->automatisch_laden();
    // The updater's own values win here: checking on and installing off gives 1, both on give 3.
    wort_ = (stand_->steuerung->automatisch_pruefen() ? 1 : 0) | (stand_->auto_installieren ? 2 : 0);
    versuchen_auf_hauptschlange();
}

bool Updatewache::bei_beenden_installieren(std::function<void()> sofort) {
    if (!stand_) return false;
    stand_->automatisch = std::move(sofort);
    stand_->automatische_anfrage = true;
    // A new offer lifts the 60 s spacing left by the previous one.
    stand_->naechster_versuch = std::chrono::duration<double>(0);
    versuchen_auf_hauptschlange();
    return true;
}

// Install or relaunch may go on: the user asked for it or allowed automatic
// installs, the application is not busy, nobody uses it, and the host's
// update pause is now reserved.
bool Updatewache::weiter_erlaubt() {
    if (stand_->automatische_anfrage && !stand_->auto_installieren) return false;
    // Reserving comes after a successful query, so a host in use is not paused. An update the user
    // started has to pass the idle check as well.
    if (beschaeftigt_ || leerlauf(Leerlaufphase::Fragen) != 1) return false;
    // Read again because work may have begun while the callback was answering.
    return !beschaeftigt_ && leerlauf(Leerlaufphase::Reservieren) == 1;
}

// The reservation is released 10 s from now unless a newer one or the end
// of the cycle came meanwhile.
void Updatewache::freigabe_scharf() {
    stand_->naechster_versuch = umgebung_.betriebszeit() + INSTALL_ABSTAND;
    // With a reservation at 0 s and another at 5 s, the first timer fires at 10 s, finds a newer
    // number and does nothing; the second releases at 15 s.
    const uint32_t generation = ++stand_->generation;
    umgebung_.spaeter(FREIGABE_NACH, [this, stand = std::weak_ptr<Stand>(stand_), generation] {
        const auto s = stand.lock();
        if (s && s->generation == generation) leerlauf(Leerlaufphase::Freigeben);
    });
}

void Updatewache::versuchen_auf_hauptschlange() {
    umgebung_.auf_hauptschlange([this, stand = std::weak_ptr<Stand>(stand_)] {
        // The task touches the guard only if the state it was queued for still exists.
        if (stand.lock()) versuchen();
    });
}

void Updatewache::versuchen() {
    if (!stand_) return;
    Stand& s = *stand_;
    // A postponed relaunch goes before a new install.
    if (s.fortsetzen) {
        if (!weiter_erlaubt()) return;
        // Taken out before the call, so that a call back into the guard cannot resume the same
        // relaunch twice.
        auto fortsetzen = std::move(s.fortsetzen);
        s.fortsetzen = nullptr;
        freigabe_scharf();
        fortsetzen();
        return;
    }
    if (!s.auto_installieren || !s.automatisch) return;
    // After an attempt at 100 s the next one waits until 160 s; a call at 130 s ends here.
    if (umgebung_.betriebszeit() < s.naechster_versuch || beschaeftigt_) return;
    // Asks without reserving; the reservation follows when the updater wants to relaunch.
    if (leerlauf(Leerlaufphase::Fragen) != 1) return;
    s.automatische_anfrage = true;
    s.naechster_versuch = umgebung_.betriebszeit() + INSTALL_ABSTAND;
    // A copy, because the end of the cycle may clear the stored callback while it runs. The
    // original stays for a later attempt.
    auto sofort = s.automatisch;
    sofort();
}

// False lets the relaunch go on now, under a reservation; true means the callback is kept until
// versuchen may run it.
bool Updatewache::neustart_aufschieben(std::function<void()> fortsetzen) {
    if (!stand_) return false;
    stand_->neustart_delegiert = true;
    if (weiter_erlaubt()) {
        freigabe_scharf();
        return false;
    }
    stand_->fortsetzen = std::move(fortsetzen);
    return true;
}

bool Updatewache::neu_starten_erlaubt() {
    if (!stand_ || !stand_->neustart_delegiert) return true;
    if (weiter_erlaubt()) {
        freigabe_scharf();
        return true;
    }
    // A refused relaunch must not leave the host's update pause reserved.
    leerlauf(Leerlaufphase::Freigeben);
    return false;
}

void Updatewache::wahl_getroffen(int64_t wahl) {
    // From here the update counts as the user's, so weiter_erlaubt no longer requires automatic
    // installs to be on.
    if (stand_ && wahl == 1) stand_->automatische_anfrage = false;
}

void Updatewache::ende_des_zyklus() {
    if (!stand_) return;
    stand_->automatisch = nullptr;
    stand_->fortsetzen = nullptr;
    stand_->automatische_anfrage = false;
    stand_->neustart_delegiert = false;
    // Makes pending release timers stale, as the reservation is given back right here.
    ++stand_->generation;
    leerlauf(Leerlaufphase::Freigeben);
}

void Updatewache::zyklus_beendet() { ende_des_zyklus(); }

void Updatewache::abgebrochen(const std::string& bereich, long code) {
    ende_des_zyklus();
    umgebung_.systemlog("Vexandrial update: " + bereich + " (" + std::to_string(code) + ")");
}

}  // namespace vx
