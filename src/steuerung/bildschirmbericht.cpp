#include "src/steuerung/bildschirmbericht.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "draht/draht.h"
#include "src/kern/protokoll.h"
#include "src/verbindung/wuensche.h"

namespace vx {

namespace {

constexpr auto BERICHT_ABSTAND = std::chrono::seconds(2);

struct Sitzungslage {
    uint64_t sitzung = 0;
    bool laeuft = false;
    bool hdr_faehig = false;
    bool aufloesung_faehig = false;
    bool hdr_aus = false, nicht_anpassen = false;
};

Sitzungslage sitzungslage_lesen(Sitzungsstand& s) {
    std::lock_guard lock(s.sperre);
    return {s.sitzungsnummer, s.verbunden && s.verbindungsziel.has_value(), s.faehigkeiten.hdr,
            s.faehigkeiten.aufloesung, s.hdr_aus, s.aufloesung_nicht_anpassen};
}

// This platform's windows report no extended dynamic range: the screen
// counts as SDR with a headroom of 1.0, now and at most.
void schirm_melden(Bildschirmbericht& b) {
    constexpr double MOEGLICH = 1.0, JETZT = 1.0;
    char text[160];
    std::snprintf(text, sizeof text, "Bildschirm des Fensters: %s, SDR-Weiss 0 nit, Spitze 0 nit, Kopfraum %.2f (jetzt %.2f)",
                  MOEGLICH > 1.0 ? "HDR" : "SDR", MOEGLICH, JETZT);
    if (b.schirm_text == text) return;
    b.schirm_text = text;
    protokoll_schreiben(0, text);
}

Aufloesungswunsch monitor_lesen(const App& app, Bildschirmbericht& b) {
    Aufloesungswunsch w;
    const auto groesse = app.fenster->bildschirmgroesse();
    if (groesse) {
        w.breite = uint16_t(std::clamp(groesse->first, 0, 65535));
        w.hoehe = uint16_t(std::clamp(groesse->second, 0, 65535));
        const auto hz = app.fenster->bildwiederholrate();
        if (hz && *hz > 0 && *hz < 4e6) w.millihertz = uint32_t(std::lround(*hz * 1000));
    }
    const Anzeigemodus modus{w.breite, w.hoehe, w.millihertz};
    const std::string text = groesse ? anzeigemodus_text(modus) : "unbekannt";
    if (b.monitor_text != text) {
        b.monitor_text = text;
        protokoll_schreiben(0, "Bildschirm des Fensters fuer die Aufloesung des Hosts: " + text);
    }
    return w;
}

}  // namespace

void aufloesung_melden(App& app, bool erzwungen, Augenblick jetzt) {
    if (app.ui.seite != Seite::Sitzung || !app.fenster || !app.sitzung || !app.eingabe) return;
    Bildschirmbericht& b = app.bildschirmbericht;
    const Sitzungslage lage = sitzungslage_lesen(*app.sitzung);
    // What this session has not been told yet goes at once.
    const bool anzeige_offen = lage.laeuft && lage.hdr_faehig && (!b.anzeige || b.anzeige_sitzung != lage.sitzung);
    const bool aufloesung_offen = lage.laeuft && lage.aufloesung_faehig &&
                                  (!b.aufloesung.gesendet || b.aufloesung.sitzung != lage.sitzung);
    const auto groesse = app.fenster->pixelgroesse();
    if (!erzwungen && !anzeige_offen && !aufloesung_offen && groesse == b.fenstergroesse && b.zuletzt &&
        jetzt - *b.zuletzt < BERICHT_ABSTAND)
        return;
    b.zuletzt = jetzt;
    b.fenstergroesse = groesse;

    schirm_melden(b);
    Aufloesungswunsch w = monitor_lesen(app, b);
    w.anpassen = lage.nicht_anpassen ? 0 : 1;

    Anzeigebeschreibung a;
    a.wunsch = lage.hdr_aus ? 1 : 0;
    a.kopfraum = 100;
    a.kopfraum_moeglich = 100;
    if (erzwungen || anzeige_offen || (b.anzeige && !(*b.anzeige == a))) {
        if (anzeige_melden(*app.sitzung, *app.eingabe, a, b.anzeige_memo, true, jetzt)) {
            b.anzeige = a;
            b.anzeige_sitzung = lage.sitzung;
        }
    }

    if (!lage.laeuft || !lage.aufloesung_faehig) return;
    if (!aufloesungswunsch_faellig(b.aufloesung, lage.sitzung, w, erzwungen, jetzt)) return;
    {
        std::lock_guard lock(app.eingabe->sperre);
        eingabe_senden(*app.eingabe, draht::IN_AUFLOESUNG, aufloesungswunsch_nutzlast(w));
    }
    b.aufloesung = {lage.sitzung, w, jetzt};
    protokoll_schreiben(0, std::string("IN_AUFLOESUNG an den Host: ") + (w.anpassen ? "an" : "aus") + ", " +
                               (w.breite ? anzeigemodus_text({w.breite, w.hoehe, w.millihertz}) : "unbekannt"));
}

}  // namespace vx
