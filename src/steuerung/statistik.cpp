/*
 * Turns what the redraws have counted into figures once a second. anzeige_statistik gathers the
 * surroundings from the App and hands them to statistik_fuehren, which reports whether a period
 * ended and, on the session page, returns the log line. What comes from the session is copied into
 * Zeilenwerte under its lock, so the line is formatted after the lock is released. The window
 * title is rebuilt last, when the new figures are in place.
 */
#include "src/steuerung/statistik.h"

#include <cstdio>
#include <mutex>

#include "src/anzeige/neuzeichnen.h"
#include "src/kern/protokoll.h"
#include "src/oberflaeche/statistikwerte.h"
#include "src/steuerung/app.h"
#include "src/steuerung/fensterleben.h"
#include "src/verbindung/sitzungsstand.h"

namespace vx {

namespace {

using Zeit = std::chrono::steady_clock;

void anhaengen(std::deque<float>& verlauf, float wert) {
    verlauf.push_back(wert);
    while (verlauf.size() > STATISTIK_VERLAUF_MAX) verlauf.pop_front();
}

// The transit time of the clock alignment, when one is known.
std::optional<float> laufzeit_ms(const Sitzungsstand& s) {
    // Written as !(x > 0) so that NaN counts as unknown too, like zero and negative values. The
    // caller holds the session's lock.
    if (!s.uhrabgleich || !(s.uhrabgleich->gesamt_ms > 0)) return std::nullopt;
    return s.uhrabgleich->gesamt_ms;
}

const char* farbweg(const Sitzungsstand& s, bool hdr_aktiv) {
    switch (hdr_lage(s.strombeschreibung, hdr_aktiv).zustand) {
        case 2: return "HDR10";
        case 3: return "HDR->SDR";
        default: return "SDR";
    }
}

struct Zeilenwerte {
    float anzeige_ms = 0;
    std::optional<float> laufzeit;
    uint64_t verworfen = 0;
    const char* farbe = "SDR";
};

std::string zeile_bauen(const Anzeigestatistik& st, const Redrawstand& r, const Statistikumfeld& u,
                        const Zeilenwerte& w) {
    char kette[32] = "-";
    if (w.laufzeit) std::snprintf(kette, sizeof kette, "%.1f", double(w.anzeige_ms + *w.laufzeit));
    char oberflaeche[64] = "-";
    // The redraw sums microseconds over the period's surfaces, so each figure is a mean in ms: 3
    // surfaces and 1500 us of drawing give 0.5. Without surfaces there is nothing to divide by.
    if (r.oberflaechen > 0)
        std::snprintf(oberflaeche, sizeof oberflaeche, "%ux %.1f + %.1f ms", r.oberflaechen,
                      double(r.oberflaeche_zeichnen_us) / 1000.0 / r.oberflaechen,
                      double(r.oberflaeche_hochladen_us) / 1000.0 / r.oberflaechen);
    const std::string takt = takt_text(st.takt, u.taktgeber);
    std::string zeile(512 + takt.size(), '\0');
    const int n = std::snprintf(
        zeile.data(), zeile.size(),
        "%.0fs | %.0f B/s | Anzeige %.1f ms | Kette %s ms | verworfen %llu | ausgelassen %u | Sync | %s | "
        "Client-CPU %.1f %% | Farbe %s | Menue %s | Oberflaeche %s",
        u.seit_start_s, double(st.bilder_je_s), double(w.anzeige_ms), kette, static_cast<unsigned long long>(w.verworfen),
        r.uebersprungen, takt.c_str(), double(st.rechnerlast), w.farbe, u.menue_offen ? "offen" : "zu", oberflaeche);
    // snprintf returns the length the whole line would have had, or a negative number on an error;
    // the cap keeps a cut line from including its terminating zero.
    zeile.resize(n > 0 ? std::min(size_t(n), zeile.size() - 1) : 0);
    return zeile;
}

}  // namespace

Statistiklauf statistik_fuehren(Anzeigestatistik& st, Redrawstand& r, Sitzungsstand& s, const Statistikumfeld& u) {
    Statistiklauf lauf;
    if (!st.letzte) {
        // The first period begins here.
        st.letzte = u.jetzt;
        r.bildzaehler = 0;
        return lauf;
    }
    if (u.jetzt < *st.letzte || u.jetzt - *st.letzte < std::chrono::seconds(1)) return lauf;
    lauf.gelaufen = true;
    const auto dauer = std::chrono::duration_cast<std::chrono::nanoseconds>(u.jetzt - *st.letzte);
    // Divided by the time that really passed, not by one second: 90 pictures in 1.5 s are 60 per
    // second.
    st.bilder_je_s = float(r.bildzaehler) / float(double(dauer.count()) / 1e9);
    r.bildzaehler = 0;
    st.letzte = u.jetzt;
    anhaengen(st.bildraten, st.bilder_je_s);

    // What the period needs from the session, read under one lock.
    Zeilenwerte w;
    w.anzeige_ms = r.anzeigezeit_ms.value_or(0.0f);
    {
        std::lock_guard lock(s.sperre);
        w.laufzeit = laufzeit_ms(s);
        st.takt = takt_schnappschuss_nehmen(s);
        w.verworfen = s.bilder_verworfen;
        w.farbe = farbweg(s, u.hdr_aktiv);
    }
    if (w.laufzeit) anhaengen(st.ketten, w.anzeige_ms + *w.laufzeit);
    // Here an unknown transit time counts as zero, whereas the history above gets no value for the
    // period.
    st.latenz_ms = w.anzeige_ms + w.laufzeit.value_or(0.0f);
    if (st.takt.abweichung_bekannt) st.letzte_abweichung_us = st.takt.abweichung_mittel_us;

    // Without a new measurement the previous load stays, whereas the refresh rate below becomes
    // unknown again.
    if (u.last)
        if (auto l = u.last()) st.rechnerlast = *l;
    st.bildwiederholrate.reset();
    if (u.bildwiederholrate)
        if (auto hz = u.bildwiederholrate()) st.bildwiederholrate = float(*hz);

    if (u.sitzungsseite) lauf.zeile = zeile_bauen(st, r, u, w);
    // Cleared only now, because the line above still reads these sums.
    r.oberflaeche_zeichnen_us = 0;
    r.oberflaeche_hochladen_us = 0;
    r.oberflaechen = 0;
    return lauf;
}

void anzeige_statistik(App& app) {
    Statistikumfeld u;
    u.jetzt = Zeit::now();
    u.seit_start_s = std::chrono::duration<double>(u.jetzt - app.gestartet).count();
    u.sitzungsseite = app.ui.seite == Seite::Sitzung;
    u.menue_offen = app.ui.menue_offen;
    u.hdr_aktiv = app.anzeigeweg && app.anzeigeweg->gl() && app.anzeigeweg->gl()->hdr_aktiv;
    u.taktgeber = app.taktgeber;
    // Passed as functions so that the load and the refresh rate are asked for only when a period
    // ends, not on every redraw.
    u.last = [&app] { return rechnerlast_messen(app.statistik.lastmessung); };
    u.bildwiederholrate = [&app] { return app.fenster ? app.fenster->bildwiederholrate() : std::nullopt; };
    const Statistiklauf lauf = statistik_fuehren(app.statistik, app.redraw, *app.sitzung, u);
    if (!lauf.gelaufen) return;
    if (lauf.zeile) protokolldatei_schreiben(*lauf.zeile);
    const std::string titel = fenstertitel_bauen(app);
    if (titel == app.titel) return;
    app.titel = titel;
    if (app.fenster) app.fenster->titel_setzen(titel);
}

}  // namespace vx
