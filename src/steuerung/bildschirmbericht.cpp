/*
 * Looks at the screen the window is on and turns what it finds into two messages for the host, one
 * on dynamic range and one on the monitor's mode. aufloesung_melden copies the session's state
 * under its lock, decides whether a look is due, and then sends what the connected host can take.
 * The Bildschirmbericht kept in App remembers what was last logged, sent and seen, so a screen
 * that stays the same does not fill the log. The same pass compares the colour path with the one
 * found by the pass before.
 */
#include "src/steuerung/bildschirmbericht.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <utility>

#include "draht/draht.h"
#include "plattform/fensterauskunft.h"
#include "src/kern/protokoll.h"
#include "src/verbindung/wuensche.h"

namespace vx {

namespace {

// Least time between two looks that nothing else calls for: 1.5 s after the last one the pass is
// skipped, after 2 s it runs.
constexpr auto BERICHT_ABSTAND = std::chrono::seconds(2);

// A copy of the session's fields, so that the screen queries and sends that follow run without the
// session lock.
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

// Reads the extended dynamic range of the window's screen and logs it when
// it changed; a window on no known screen counts as SDR.
plattform::Kopfraum schirm_melden(const App& app, Bildschirmbericht& b) {
    const auto k = plattform::kopfraum_des_fensters(app.fenster->sdl_fenster());
    if (!k) {
        const std::string unbekannt = "Bildschirm des Fensters: unbekannt (gilt als SDR)";
        // Logged on the change from a known screen; without an earlier text nothing is written.
        if (b.schirm_text && *b.schirm_text != unbekannt) {
            b.schirm_text = unbekannt;
            protokoll_schreiben(0, unbekannt);
        }
        return {};
    }
    char text[160];
    // The text is also the key for noticing a change: a headroom going from 1.501 to 1.502 prints
    // 1.50 both times and is not logged again.
    std::snprintf(text, sizeof text, "Bildschirm des Fensters: %s, SDR-Weiss 0 nit, Spitze 0 nit, Kopfraum %.2f (jetzt %.2f)",
                  k->moeglich > 1.0f ? "HDR" : "SDR", double(k->moeglich), double(k->jetzt));
    if (b.schirm_text != text) {
        b.schirm_text = text;
        protokoll_schreiben(0, text);
    }
    return *k;
}

// Headroom as a whole number of hundredths: 2.5 gives 250, and anything above 655.35 stays at
// 65535 instead of wrapping.
uint16_t hundertstel(float wert) { return uint16_t(std::clamp(std::lround(double(wert) * 100.0), 0L, 65535L)); }

Aufloesungswunsch monitor_lesen(const App& app, Bildschirmbericht& b) {
    Aufloesungswunsch w;
    const auto groesse = app.fenster->bildschirmgroesse();
    if (groesse) {
        // Clamped before the cast, as a larger value would wrap in 16 bits. An unknown monitor
        // skips this block, and a width of 0 is later logged as unknown.
        w.breite = uint16_t(std::clamp(groesse->first, 0, 65535));
        w.hoehe = uint16_t(std::clamp(groesse->second, 0, 65535));
        const auto hz = app.fenster->bildwiederholrate();
        // 59.94 Hz becomes 59940. The upper bound keeps the product at no more than 4e9, which
        // still fits in 32 bits.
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

void aufloesung_senden(App& app, uint64_t sitzung, const Aufloesungswunsch& w, bool erzwungen, Augenblick jetzt) {
    Bildschirmbericht& b = app.bildschirmbericht;
    if (!aufloesungswunsch_faellig(b.aufloesung, sitzung, w, erzwungen, jetzt)) return;
    {
        std::lock_guard lock(app.eingabe->sperre);
        eingabe_senden(*app.eingabe, draht::IN_AUFLOESUNG, aufloesungswunsch_nutzlast(w));
    }
    // Noted after the send: the next due check and the test for a session not yet told both rest
    // on this record.
    b.aufloesung = {sitzung, w, jetzt};
    protokoll_schreiben(0, std::string("IN_AUFLOESUNG an den Host: ") + (w.anpassen ? "an" : "aus") + ", " +
                               (w.breite ? anzeigemodus_text({w.breite, w.hoehe, w.millihertz}) : "unbekannt"));
}

// Follows the colour path from report to report: its turn to HDR on both
// sides starts the HDR panel, and each way out of it is logged with what
// it turned into.
void beidseitig_verfolgen(App& app, Bildschirmbericht& b, Augenblick jetzt) {
    const HdrLage h = hdr_stand_lesen(app);
    // The new state is stored before any return, so a state that lasts is logged once, at its
    // start.
    const std::optional<uint8_t> vorher = std::exchange(b.hdr_zustand, h.zustand);
    if (h.zustand == 2) {
        if (vorher == 2) return;
        protokoll_schreiben(0, "HDR auf beiden Seiten aktiv (Host PQ, Anzeige HDR)");
        app.ui.hdr_tafel_seit = jetzt;
        return;
    }
    if (vorher != 2) return;
    std::string nun;
    if (h.zustand == 3)
        nun = "HDR->SDR (Host PQ, Anzeige SDR)";
    else if (h.zustand == 1)
        nun = "SDR (Grund " + std::to_string(h.grund) + ")";
    else
        nun = "SDR (Host ohne Strominfo Fassung 1)";
    protokoll_schreiben(0, "HDR nicht mehr auf beiden Seiten: " + nun);
}

}  // namespace

// A window without a GL display counts as not showing HDR. The lock covers the stream description,
// which the display flag does not need.
HdrLage hdr_stand_lesen(App& app) {
    const bool hdr_gezeigt = app.anzeigeweg && app.anzeigeweg->gl() && app.anzeigeweg->gl()->hdr_aktiv;
    std::lock_guard lock(app.sitzung->sperre);
    return hdr_lage(app.sitzung->strombeschreibung, hdr_gezeigt);
}

void aufloesung_melden(App& app, bool erzwungen, Augenblick jetzt) {
    Bildschirmbericht& b = app.bildschirmbericht;
    if (app.ui.seite != Seite::Sitzung) {
        // Off the session page the last state is forgotten, so the next session logs its turn to
        // HDR and starts the panel anew.
        b.hdr_zustand.reset();
        app.ui.hdr_tafel_seit.reset();
        return;
    }
    if (!app.fenster || !app.sitzung || !app.eingabe) return;
    const Sitzungslage lage = sitzungslage_lesen(*app.sitzung);
    // What this session has not been told yet goes at once.
    const bool anzeige_offen = lage.laeuft && lage.hdr_faehig && (!b.anzeige || b.anzeige_sitzung != lage.sitzung);
    const bool aufloesung_offen = lage.laeuft && lage.aufloesung_faehig &&
                                  (!b.aufloesung.gesendet || b.aufloesung.sitzung != lage.sitzung);
    const auto groesse = app.fenster->pixelgroesse();
    // The first pass has no earlier time and goes through.
    if (!erzwungen && !anzeige_offen && !aufloesung_offen && groesse == b.fenstergroesse && b.zuletzt &&
        jetzt - *b.zuletzt < BERICHT_ABSTAND)
        return;
    b.zuletzt = jetzt;
    b.fenstergroesse = groesse;

    const plattform::Kopfraum schirm = schirm_melden(app, b);
    Aufloesungswunsch w = monitor_lesen(app, b);
    w.anpassen = lage.nicht_anpassen ? 0 : 1;

    // Only the GL display has an extended-range path; the processor's
    // tone-maps every HDR picture.
    Anzeigebeschreibung a;
    // Bit 0 says the screen can exceed SDR, bit 1 that the GL display is in use; an HDR screen
    // with it gives 3.
    a.flags = uint8_t((schirm.moeglich > 1.0f ? 1 : 0) | (app.anzeigeweg && app.anzeigeweg->gl() ? 2 : 0));
    a.wunsch = lage.hdr_aus ? 1 : 0;
    a.kopfraum = hundertstel(schirm.jetzt);
    a.kopfraum_moeglich = hundertstel(schirm.moeglich);
    if (erzwungen || anzeige_offen || (b.anzeige && !(*b.anzeige == a))) {
        // The description is recorded when the call returns true. Otherwise a running session that
        // takes HDR still counts as untold, and the next pass tries again without waiting.
        if (anzeige_melden(*app.sitzung, *app.eingabe, a, b.anzeige_memo, true, jetzt)) {
            b.anzeige = a;
            b.anzeige_sitzung = lage.sitzung;
        }
    }

    if (lage.laeuft && lage.aufloesung_faehig) aufloesung_senden(app, lage.sitzung, w, erzwungen, jetzt);
    beidseitig_verfolgen(app, b, jetzt);
}

}  // namespace vx
