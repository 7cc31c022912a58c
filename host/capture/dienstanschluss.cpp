#include "host/capture/dienstanschluss.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>

#include "draht/draht.h"

#include "host/kodierung/aufloesungssteuerung.h"
#include "host/capture/aufnahme.h"
#include "host/capture/bildschirme.h"
#include "host/capture/bildschirmwahl.h"
#include "host/kodierung/codecsteuerung.h"
#include "host/kodierung/einstellungslauf.h"
#include "host/kodierung/faehigkeiten.h"
#include "host/kodierung/kandidaten.h"
#include "host/kodierung/kodiertempo.h"
#include "host/kodierung/encoderaufruf.h"
#include "host/kodierung/encoderstand.h"
#include "host/kodierung/strom.h"
#include "host/capture/testbild.h"
#include "host/capture/testbildlauf.h"
#include "host/basis/protokoll.h"
#include "host/basis/lebenslauf.h"
#include "host/basis/dienstseite.h"
#include "plattform/umbauwache_x11.h"

namespace vx::host {

namespace {

// How long the display configuration must stay still before the display
// is chosen again: a change of the user's display settings arrives as
// several notifications.
constexpr auto UMBAU_RUHE = std::chrono::milliseconds(300);

std::atomic<bool> g_haelt_an{false};

// The watch of the display configuration and its count of notifications.
struct Umbau {
    std::mutex sperre;  // start and stop of the watch, and the flag
    std::unique_ptr<plattform::Umbauwache> wache;
    bool beendet = false;  // the host quits: no display is read any more
    std::atomic<uint64_t> zaehler{0};
};
Umbau& umbau() {
    static auto* u = new Umbau;
    return *u;
}

// Runs on the life-cycle queue, where the host sets display modes, not on
// the main thread: a mode change holds a grab of the X server, and a
// connection opened meanwhile on another thread waits for the grab while
// holding Xlib's process-wide lock, which the grabbing thread needs next.
// The names first, so that the choice sees them; the choice only when no
// other notification came within the quiet time.
void umbau_gemeldet() {
    Umbau& u = umbau();
    uint64_t stand = 0;
    {
        std::lock_guard lock(u.sperre);
        if (u.beendet) return;
        vx_bildschirm_namen_auffrischen();
        stand = u.zaehler.fetch_add(1) + 1;
    }
    lebenslauf_schlange().nach(UMBAU_RUHE, [stand] {
        if (umbau().zaehler.load() == stand) bildschirm_waehlen(ANLASS_UMBAU);
    });
}

}  // namespace

bool aufnahmestrom_laeuft() { return aufnahme_laeuft(); }
bool aufnahmestrom_haelt_an() { return g_haelt_an.load(); }
int64_t letztes_bild_us() { return letztes_lebenszeichen_us(); }
bool aufnahme_oder_encoder_vorhanden() { return aufnahme_laeuft() || encoderstand().sitzungsnummer.load() != 0; }

void aufloesung_beim_einrichten() {
    vx_bildschirm_namen_auffrischen();
    aufloesung_nach_absturz();
}

Startprobe startprobe_machen(int bildrate, int breite_wunsch, int hoehe_wunsch) {
    dienstmodus_setzen(true);
    if (breite_wunsch > 0 && hoehe_wunsch > 0) stromgroesse_vorgeben(breite_wunsch, hoehe_wunsch);
    vx_bildschirm_namen_auffrischen();
    bildschirmwunsch_aus_datei();
    encoder_wache_starten();
    Startprobe p;
    p.bildschirm = bildschirm_waehlen(ANLASS_START);
    const BildschirmRef& b = p.bildschirm;
    // The frame budget is that of the display streamed: no faster than it
    // refreshes.
    encoderstand().bildschirm_hz.store(b ? b->hz : 0);
    const int32_t budget_rate = budget_bildrate(bildrate, b ? b->hz : 0);
    codier_faehigkeiten_pruefen(budget_rate);
    if (b) bildschirm_stromgroesse(*b, p.breite, p.hoehe);
    // A screen larger than H.264 takes has its candidates timed at their
    // own sizes now, so that the first viewer's choice need not wait.
    rollen_bei_groesse(p.breite, p.hoehe, budget_rate);
    return p;
}

std::optional<Startbildschirm> aufnahme_einrichten(int bildrate, const Startprobe& probe) {
    aufnahme_einrichten(probe.breite, probe.hoehe, bildrate,
                        encoderstand().mbit.load() > 0 ? encoderstand().mbit.load() : 150);
    const BildschirmRef& b = probe.bildschirm;
    if (!b) return std::nullopt;
    return Startbildschirm{b->description(), bildschirm_groessen_text(*b), probe.breite, probe.hoehe, b->hz,
                           bildschirmwunsch_text()};
}

bool aufnahme_beim_verbinden() {
    bildschirm_wach_halten(true);
    if (aufnahme_laeuft()) return true;
    BildschirmRef b = bildschirm_waehlen(ANLASS_START);
    if (!b) {
        protokoll_zeile("Kein Bildschirm - Aufnahme kann nicht starten");
        return false;
    }
    if (!aufnahme_starten(b, false)) return false;
    // A new viewer is greeted with the stream: nothing is owed from before.
    neuer_strom_vormerken(false);
    bildschirm_waehlen(ANLASS_START);
    Encoderstand& e = encoderstand();
    char hdr[64] = "";
    if (b->hdr()) std::snprintf(hdr, sizeof hdr, ", Bildschirm HDR-faehig (EDR-Kopfraum %.2f)", b->edr_potentiell);
    protokoll_zeile("Aufnahme gestartet: Bildschirm %s, %.0f Hz, %s -> %ux%u%s%s", bildschirm_groessen_text(*b).c_str(),
                    b->hz, b->description().c_str(), e.breite, e.hoehe, stromgroesse_zusatz().c_str(), hdr);
    return true;
}

void strom_beim_beenden_anhalten() {
    aufnahme_schliessen();
    bildschirm_schlafen_lassen();
    if (aufnahme_oder_encoder_vorhanden()) strom_und_encoder_anhalten();
}

void aufnahme_spaeter_erneut() { aufnahme_wiederherstellen_spaeter(std::chrono::seconds(3)); }

bool bildschirm_schlaf_erlauben() { return bildschirm_schlafen_lassen(); }

bool strom_und_encoder_anhalten() {
    g_haelt_an.store(true);
    aufnahme_abbauen();
    const std::optional<bool> testbild = auf_aufnahme_warten_mit("Strom anhalten: Encoder", false, [](bool& lief) {
        Encoderstand& e = encoderstand();
        lief = e.testbild.exchange(0) != 0;
        if (lief) vx_testbild_stop();
        strom_anhalten_encoder();
    });
    g_haelt_an.store(false);
    return testbild.value_or(false);
}

bool sitzung_neu_einstellen_aufnahme(uint64_t) {
    datenrate_neu_beginnen();
    Encoderstand& e = encoderstand();
    schluesselbild_anfordern(e, GRUND_ZUSCHAUER);
    e.regel_schluesselbild.store(0);
    e.nur_schluesselbilder.store(1);
    return testbild_beenden();
}

size_t strominfo_bauen(uint8_t* aus, bool entfaltet) { return strominfo_fuellen(aus, entfaltet); }

void codecregel_ohne_faltung() {
    // Only a folded candidate needs the rule: the admission waits for the
    // capture queue only then.
    if (!aufnahme_eingerichtet() || !codec_kandidat(encoderstand().aktueller_kandidat.load()).gefaltet) return;
    aufnahme_schlange().synchron(zuschauer_ohne_faltung);
}

void begruessung_vor_faehigkeiten() {
    einstellungsstand_senden();
    kandidatenliste_senden();
}

void begruessung_nach_faehigkeiten() {
    aufloesung_ohne_wunsch_planen(dienstseite().generation());
    bildschirmliste_senden();
    if (!aufnahme_eingerichtet()) return;
    // An HDR10 stream is decided anew for the viewer that takes it over.
    if (encoderstand().hdr.load()) aufnahme_schlange().asynchron([] { hdr_entscheidung("neuer Zuschauer"); });
    aufnahme_schlange().asynchron(codecwahl_neuer_zuschauer);
}

void codecwunsch_weiterreichen(uint64_t generation, uint8_t kandidat) { codecwunsch_eingang(generation, kandidat); }
void codecwunsch_vormerken(uint64_t generation, uint8_t kandidat) { codecwunsch_merken(generation, kandidat); }

void aufnahmewunsch_bearbeiten(uint8_t art, uint64_t generation, const uint8_t* nutzlast, uint32_t laenge) {
    const ByteSpan n(nutzlast, laenge);
    switch (art) {
        case draht::IN_DECODER:
            decoderliste_eingang(generation, n);
            break;
        case draht::IN_ANZEIGE:
            anzeige_eingang(generation, n);
            break;
        case draht::IN_AUFLOESUNG:
            aufloesungswunsch_eingang(generation, n);
            break;
        default:
            break;
    }
}

void anzeigemodus_wiederherstellen(const char* grund) { aufloesung_zurueckstellen(grund); }
void anzeigemodus_hier_wiederherstellen(const char* grund) { aufloesung_hier_zurueckstellen(grund); }
void anzeigemodus_spaeter_wiederherstellen() { aufloesung_ohne_zuschauer_planen(); }

// On the life-cycle queue for the same reason as a notification's refresh,
// and ahead of the HDR check the timer queues after it.
void bildschirmnamen_auffrischen() {
    lebenslauf_schlange().asynchron([] {
        Umbau& u = umbau();
        std::lock_guard lock(u.sperre);
        if (!u.beendet) vx_bildschirm_namen_auffrischen();
    });
}

void host_hdr_pruefen_einreihen() {
    if (aufnahme_eingerichtet()) lebenslauf_schlange().asynchron(hdr_am_host_pruefen);
}

void bildschirm_umbau_beobachten() {
    Umbau& u = umbau();
    std::lock_guard lock(u.sperre);
    if (u.wache) return;
    auto wache = plattform::Umbauwache::starten([] { lebenslauf_schlange().asynchron(umbau_gemeldet); });
    if (!wache) {
        protokoll_zeile("Bildschirmkonfiguration: Aenderungen nicht beobachtbar (%s)", wache.fehler().text.c_str());
        return;
    }
    u.wache = std::move(*wache);
}

void bildschirm_umbau_beenden() {
    Umbau& u = umbau();
    std::lock_guard lock(u.sperre);
    u.beendet = true;
    u.wache.reset();
    // A choice still waiting leaves the display alone.
    u.zaehler.fetch_add(1);
}

}  // namespace vx::host
