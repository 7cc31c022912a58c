// The window's once-a-second statistics on a clock the test moves: the
// period, frames per second and the histories, the pacing figures, the log
// line and the window title.
#include <gtest/gtest.h>

#include "src/anzeige/neuzeichnen.h"
#include "src/oberflaeche/texte.h"
#include "src/steuerung/app.h"
#include "src/steuerung/fensterleben.h"
#include "src/steuerung/statistik.h"
#include "src/verbindung/sitzungsstand.h"

namespace vx {
namespace {

using namespace std::chrono_literals;
using Zeit = std::chrono::steady_clock;

// Bundles the state that statistik_fuehren reads and writes. It lives across calls of nach, so a
// period opened by one call is closed by a later one; a fresh probe starts with no period open.
struct Statistikprobe {
    Anzeigestatistik st;
    Redrawstand r;
    Sitzungsstand s;
    // Times in a test are offsets from this fixed point, so no result depends on the real clock.
    Zeit::time_point null = Zeit::time_point(1000s);

    // Runs the statistics once as if t had passed since null. t is absolute, not a step:
    // nach(500ms) after nach(1s) moves the clock backwards.
    Statistiklauf nach(std::chrono::nanoseconds t, bool sitzungsseite = true) {
        Statistikumfeld u;
        u.jetzt = null + t;
        u.seit_start_s = std::chrono::duration<double>(t).count();
        u.sitzungsseite = sitzungsseite;
        // A fixed load, which shows up as "Client-CPU 12.5 %" in the expected log lines.
        u.last = [] { return std::optional<float>(12.5f); };
        return statistik_fuehren(st, r, s, u);
    }
};

TEST(Anzeigestatistik, SekundentaktBildrateUndVerlauf) {
    Statistikprobe p;
    EXPECT_FALSE(p.nach(0s).gelaufen);  // the first period begins
    p.r.bildzaehler = 27;
    EXPECT_FALSE(p.nach(900ms).gelaufen);
    EXPECT_EQ(p.r.bildzaehler, 27u);  // still counting
    p.r.bildzaehler = 30;
    EXPECT_TRUE(p.nach(1s).gelaufen);
    EXPECT_FLOAT_EQ(p.st.bilder_je_s, 30.0f);
    // The run takes the count and clears it, so the next period starts from zero.
    EXPECT_EQ(p.r.bildzaehler, 0u);
    EXPECT_FLOAT_EQ(p.st.rechnerlast, 12.5f);
    // A clock that went back does nothing.
    p.r.bildzaehler = 5;
    EXPECT_FALSE(p.nach(500ms).gelaufen);
    // A longer period divides by its length.
    p.r.bildzaehler = 50;
    // The last run was at 1 s, so the period is 2.5 s and 50 / 2.5 = 20. The refused call at 500
    // ms must not have moved the period's start, or the rate would be lower.
    EXPECT_TRUE(p.nach(3500ms).gelaufen);
    EXPECT_FLOAT_EQ(p.st.bilder_je_s, 20.0f);
    ASSERT_EQ(p.st.bildraten.size(), 2u);
    // The 241st value pushes the oldest out.
    for (int i = 0; i < 239; ++i) {
        p.r.bildzaehler = 60;
        // Starts one full second after the run at 3.5 s. The two values already stored plus 239
        // make 241, one more than the history holds.
        ASSERT_TRUE(p.nach(3500ms + (i + 1) * 1s).gelaufen);
    }
    EXPECT_EQ(p.st.bildraten.size(), STATISTIK_VERLAUF_MAX);
    // The first value, 30, has dropped out, so the second is now the oldest.
    EXPECT_FLOAT_EQ(p.st.bildraten.front(), 20.0f);
    EXPECT_FLOAT_EQ(p.st.bildraten.back(), 60.0f);
    EXPECT_TRUE(p.st.ketten.empty());  // no clock alignment, no chain
}

TEST(Anzeigestatistik, ProtokollzeileTabelle) {
    struct Fall {
        const char* name;
        std::function<void(Statistikprobe&)> vorbereiten;
        // Also decides the page: a row without a line runs off the session page.
        std::optional<std::string> zeile;
    };
    const std::vector<Fall> faelle = {
        {"gleichmaessig mit Kette, HDR auf SDR, Oberflaeche",
         [](Statistikprobe& p) {
             // Buffer: 40000 - 25000 = 15000 us, printed as 15.0 ms; divided by the frame interval
             // of 16666.67 us that is 0.9 frames.
             p.s.bildtakt.versatz = 40000;
             p.s.bildtakt.streuung_unten = 25000;
             p.s.bildtakt.bildabstand = 16666.67;
             // Mean deviation: 3000 us over 2 samples gives 1.5 ms.
             p.s.bildtakt.abweichung_summe = 3000;
             p.s.bildtakt.abweichung_max = 2000;
             p.s.bildtakt.abweichung_anzahl = 2;
             p.s.bildtakt.spaet = 1;
             p.s.bildtakt.verworfen = 4;
             // Separate from the pacing's own count above: this one is the line's first "verworfen
             // 9", the other the "verworfen 4" after "spaet".
             p.s.bilder_verworfen = 9;
             p.s.uhrabgleich = Uhrabgleich{};
             // Chain: 20.0 ms plus the display time of 5.3 ms set below gives 25.3 ms.
             p.s.uhrabgleich->gesamt_ms = 20.0f;
             p.s.strombeschreibung = Strombeschreibung{};
             // With the HDR mark at 0, the transfer value alone makes the line say HDR->SDR.
             p.s.strombeschreibung->hdr_marke = 0;
             p.s.strombeschreibung->transfer = 16;  // PQ
             p.r.anzeigezeit_ms = 5.3f;
             p.r.uebersprungen = 2;
             p.r.bildzaehler = 60;
             p.r.oberflaechen = 4;
             // Totals for the period, printed per drawing: 6000 / 4 = 1.5 ms drawing and 2000 / 4
             // = 0.5 ms uploading.
             p.r.oberflaeche_zeichnen_us = 6000;
             p.r.oberflaeche_hochladen_us = 2000;
         },
         "1s | 60 B/s | Anzeige 5.3 ms | Kette 25.3 ms | verworfen 9 | ausgelassen 2 | Sync | Takt gleichmaessig, "
         "Puffer 15.0 ms (0.9 Bilder), Abweichung 1.5 ms (max 2.0), spaet 1, verworfen 4, wartend 0, Uhr - | "
         "Client-CPU 12.5 % | Farbe HDR->SDR | Menue zu | Oberflaeche 4x 1.5 + 0.5 ms"},
        {"Spielmodus ohne Abgleich",
         [](Statistikprobe& p) {
             p.s.hostwerte_bekannt = true;
             p.s.hostwerte.spielmodus = 1;
             // Both reasons for switching pacing off hold here; the line names the game mode.
             p.s.benchmark_laeuft = true;
             p.s.uhrabgleich = Uhrabgleich{};  // no transit time yet
         },
         "1s | 0 B/s | Anzeige 0.0 ms | Kette - ms | verworfen 0 | ausgelassen 0 | Sync | Takt aus (Spielmodus) | "
         "Client-CPU 12.5 % | Farbe SDR | Menue zu | Oberflaeche -"},
        {"Benchmark",
         [](Statistikprobe& p) {
             p.s.benchmark_laeuft = true;
             p.s.strombeschreibung = Strombeschreibung{};
             p.s.strombeschreibung->hdr_marke = 0;
             p.s.strombeschreibung->transfer = 1;  // BT.709
         },
         "1s | 0 B/s | Anzeige 0.0 ms | Kette - ms | verworfen 0 | ausgelassen 0 | Sync | Takt aus (Benchmark) | "
         "Client-CPU 12.5 % | Farbe SDR | Menue zu | Oberflaeche -"},
        {"Startseite: keine Zeile", [](Statistikprobe&) {}, std::nullopt},
    };
    for (const auto& f : faelle) {
        Statistikprobe p;
        // Opens the period before the figures are filled in, so the call at 1 s closes it with
        // exactly these values.
        p.nach(0s);
        f.vorbereiten(p);
        const Statistiklauf lauf = p.nach(1s, f.zeile.has_value());
        EXPECT_TRUE(lauf.gelaufen) << f.name;
        EXPECT_EQ(lauf.zeile, f.zeile) << f.name;
        // The period's figures start again.
        EXPECT_EQ(p.r.oberflaechen, 0u) << f.name;
        EXPECT_EQ(p.s.bildtakt.abweichung_anzahl, 0u) << f.name;
        EXPECT_EQ(p.s.bildtakt.verworfen, 0u) << f.name;
    }
}

TEST(Anzeigestatistik, AbweichungUndKetteBleibenUeberLeerePerioden) {
    Statistikprobe p;
    p.nach(0s);
    p.s.bildtakt.abweichung_summe = 900;
    p.s.bildtakt.abweichung_anzahl = 3;
    p.s.uhrabgleich = Uhrabgleich{};
    p.s.uhrabgleich->gesamt_ms = 30.0f;
    p.r.anzeigezeit_ms = 4.0f;
    ASSERT_TRUE(p.nach(1s).gelaufen);
    ASSERT_TRUE(p.st.letzte_abweichung_us);
    EXPECT_DOUBLE_EQ(*p.st.letzte_abweichung_us, 300);
    // Nothing was measured in this second period: the line shows a dash, while the stored
    // deviation keeps its 300 us (900 / 3).
    const Statistiklauf leer = p.nach(2s);
    ASSERT_TRUE(leer.zeile);
    EXPECT_NE(leer.zeile->find("Abweichung -,"), std::string::npos) << *leer.zeile;
    EXPECT_DOUBLE_EQ(*p.st.letzte_abweichung_us, 300);
    ASSERT_EQ(p.st.ketten.size(), 2u);
    // 30 + 4 ms. Transit and display time are not cleared by a run, so the second period adds a
    // chain value too.
    EXPECT_FLOAT_EQ(p.st.ketten.back(), 34.0f);
}

TEST(Anzeigestatistik, FenstertitelDerSitzung) {
    App app;
    app.sitzung = std::make_shared<Sitzungsstand>();
    // The title takes its unit text from the chosen language, so the test fixes it.
    app.ui.sprache = &sprache_waehlen("en");
    EXPECT_EQ(fenstertitel_bauen(app), "Vexandrial");
    app.ui.seite = Seite::Sitzung;
    app.statistik.bilder_je_s = 59.94f;
    app.statistik.latenz_ms = 41.26f;
    // The rates appear on the session page, rounded to one decimal: 59.94 to 59.9 and 41.26 to
    // 41.3.
    EXPECT_EQ(fenstertitel_bauen(app), "Vexandrial - 59.9 Frames per second - 41.3 ms");
    app.pixelgenau = true;
    EXPECT_EQ(fenstertitel_bauen(app), "Vexandrial - 59.9 Frames per second - 41.3 ms - 1:1");
}

}  // namespace
}  // namespace vx
