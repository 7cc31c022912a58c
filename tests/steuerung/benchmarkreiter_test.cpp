// The streaming benchmark as the window runs it: the Benchmark tab's
// actions change the selection, start a run that the loop step ticks and
// the tab shows, Apply stores the recommended step for the host, and a
// session that ends mid-run aborts it and leaves the viewer's settings as
// they were before. The session state plays the host; the clock is real
// time moved ahead by the test.
#include <gtest/gtest.h>

#include <SDL2/SDL_video.h>

#include <chrono>
#include <iterator>
#include <sstream>

#include "plattform/fensterschale.h"
#include "src/kern/protokoll.h"
#include "src/oberflaeche/schriften.h"
#include "src/steuerung/aktionen.h"
#include "src/steuerung/app.h"
#include "src/steuerung/benchmarklauf.h"
#include "src/steuerung/ereignis.h"
#include "src/steuerung/fensterleben.h"
#include "src/steuerung/hosteinstellungen.h"
#include "src/steuerung/verbinden.h"
#include "src/steuerung/zeichnen.h"
#include "src/verbindung/uhrabgleich.h"
#include "tests/kern/hilfe.h"
#include "tests/steuerung/farbfenster.h"
#include "tests/werkzeug/fensterapp.h"
#include "tests/werkzeug/warten.h"
#include "tests/werkzeug/xserver.h"

namespace vx {
namespace {

using namespace std::chrono_literals;

TEST(BenchmarkWahl, AktionenDesReiters) {
    struct Schritt {
        MenueTag tag;
        int64_t wert;
    };
    struct Fall {
        const char* was;
        std::vector<Schritt> schritte;
        BenchmarkPlan erwartet;
    };
    const auto plan = [](std::vector<uint8_t> aus, std::vector<uint32_t> raten, std::vector<uint16_t> bildraten,
                         uint32_t sekunden, bool testbild) {
        BenchmarkPlan p;
        p.auslassen = std::move(aus);
        p.raten = std::move(raten);
        p.bildraten = std::move(bildraten);
        p.sekunden = sekunden;
        p.testbild = testbild;
        return p;
    };
    using T = MenueTag;
    const std::vector<Fall> faelle = {
        {"raten aus und in fester Reihe wieder an",
         {{T::BenchmarkDatenrate, 10}, {T::BenchmarkDatenrate, 100}, {T::BenchmarkDatenrate, 10}},
         plan({}, {10, 25, 50, 150}, {60, 120}, 5, true)},
        {"100 dann 10 bleibt 10, 100",
         {{T::BenchmarkDatenrate, 25}, {T::BenchmarkDatenrate, 50}, {T::BenchmarkDatenrate, 150},
          {T::BenchmarkDatenrate, 100}, {T::BenchmarkDatenrate, 10}, {T::BenchmarkDatenrate, 100},
          {T::BenchmarkDatenrate, 10}},
         plan({}, {10, 100}, {60, 120}, 5, true)},
        {"fremde Werte aendern nichts",
         {{T::BenchmarkDatenrate, 7}, {T::BenchmarkBildrate, 30}, {T::BenchmarkCodec, 300}, {T::BenchmarkCodec, -1}},
         plan({}, {10, 25, 50, 100, 150}, {60, 120}, 5, true)},
        {"bildraten", {{T::BenchmarkBildrate, 60}, {T::BenchmarkBildrate, 120}, {T::BenchmarkBildrate, 60}},
         plan({}, {10, 25, 50, 100, 150}, {60}, 5, true)},
        {"codecs in die Auslassliste und heraus",
         {{T::BenchmarkCodec, 4}, {T::BenchmarkCodec, 3}, {T::BenchmarkCodec, 4}},
         plan({3}, {10, 25, 50, 100, 150}, {60, 120}, 5, true)},
        {"dauer bleibt in 3..15",
         {{T::BenchmarkDauer, -1}, {T::BenchmarkDauer, -1}, {T::BenchmarkDauer, -1}, {T::BenchmarkDauer, -1}},
         plan({}, {10, 25, 50, 100, 150}, {60, 120}, 3, true)},
        {"riesiger Schritt", {{T::BenchmarkDauer, INT64_MAX}}, plan({}, {10, 25, 50, 100, 150}, {60, 120}, 15, true)},
        {"testbild", {{T::BenchmarkTestbild, 0}}, plan({}, {10, 25, 50, 100, 150}, {60, 120}, 5, false)},
    };
    for (const Fall& f : faelle) {
        BenchmarkPlan p = benchmark_plan(5, true);
        for (const Schritt& s : f.schritte) benchmark_wahl_aendern(p, s.tag, s.wert);
        EXPECT_EQ(p, f.erwartet) << f.was;
    }
}

constexpr const char* ABDRUCK = "SHA256:benchmark-host";

// A session with a host that runs H.264 (candidate 4) at 20 Mbit/s, 60 fps
// with sound and offers HEVC (3) besides; the tab leaves HEVC out and
// chooses 10 Mbit/s at 60 fps for 3 s.
class Benchmarkreiter : public ::testing::Test {
protected:
    void SetUp() override {
        protokoll_abholen();
        app_.sitzung = std::make_shared<Sitzungsstand>();
        app_.eingabe = std::make_shared<Eingabekanal>();
        app_.geraete = std::make_shared<Geraeteliste>();
        app_.ui.sprache = &sprache_waehlen("en");
        app_.ui.seite = Seite::Sitzung;
        app_.ui.adresse = "127.0.0.1:9001";
        Sitzungsstand& s = *app_.sitzung;
        s.verbunden = true;
        s.verbindungsziel = "127.0.0.1:9001";
        s.fingerabdruck = ABDRUCK;
        s.sitzungsnummer = 1;
        KandidatEintrag hevc, h264;
        hevc.name = "HEVC 4:2:0 8 Bit";
        hevc.index = 3;
        hevc.nutzbar = true;
        h264.name = "H.264 High";
        h264.index = 4;
        h264.nutzbar = true;
        s.kandidaten = {hevc, h264};
        s.codec_bekannt = true;
        s.kandidat_nr = 4;
        s.hostwerte = {20, 60, 0, 0, 1, 1};
        s.hostwerte_bekannt = true;
        {
            std::lock_guard lock(app_.eingabe->sperre);
            app_.eingabe->strom.senden = {20, 60, 0, 0, 1, 1};
        }
        for (const auto& [tag, wert] : std::vector<std::pair<MenueTag, int64_t>>{{MenueTag::BenchmarkCodec, 3},
                                                                               {MenueTag::BenchmarkDatenrate, 25},
                                                                               {MenueTag::BenchmarkDatenrate, 50},
                                                                               {MenueTag::BenchmarkDatenrate, 100},
                                                                               {MenueTag::BenchmarkDatenrate, 150},
                                                                               {MenueTag::BenchmarkBildrate, 120},
                                                                               {MenueTag::BenchmarkDauer, -1},
                                                                               {MenueTag::BenchmarkDauer, -1}})
            menue(menueaktion(tag, wert));
        jetzt_ = std::chrono::steady_clock::now();
        hosteinstellungen_pflegen(app_, jetzt_);
    }

    void menue(SitzungsmenueAktion a) {
        OberflaechenAktionen o;
        o.menue = std::move(a);
        aktion_ausfuehren(app_, std::move(o));
    }

    // The host as the test plays it: pictures flow with a short chain, and
    // the settings asked for take effect.
    void host_spielt(uint64_t bilder, float kette) {
        std::lock_guard lock(app_.sitzung->sperre);
        Sitzungsstand& s = *app_.sitzung;
        s.bilder_eingereiht += bilder;
        s.bildbytes += bilder * 20000;
        Uhrabgleich u;
        u.versatz_host = 1;
        u.kodieren_ms = 4;
        u.netz_ms = 1;
        u.client_ms = 2;
        u.gesamt_ms = kette;
        u.bilder = 10;
        s.uhrabgleich = u;
        s.hostwerte = {10, 60, 0, 1, 1, 0};
    }

    // The loop step's passes every 100 ms for `dauer`.
    void laufen_fuer(std::chrono::milliseconds dauer) {
        for (auto ende = jetzt_ + dauer; jetzt_ < ende;) {
            jetzt_ += 100ms;
            host_spielt(6, 12);
            benchmark_pflegen(app_, jetzt_);
        }
    }

    bool takt_aus() {
        std::lock_guard lock(app_.sitzung->sperre);
        return app_.sitzung->benchmark_laeuft;
    }

    Stromeinstellungen gesendet() {
        std::lock_guard lock(app_.eingabe->sperre);
        return app_.eingabe->strom.senden;
    }

    test::TestHeim heim_;
    App app_;
    std::chrono::steady_clock::time_point jetzt_;
};

TEST_F(Benchmarkreiter, StartFortschrittErgebnisUndUebernehmen) {
    EXPECT_FALSE(benchmark_ansicht_bauen(app_)) << "before the first run the tab shows its hint";
    menue(menueaktion(MenueTag::BenchmarkStarten));
    ASSERT_TRUE(app_.benchmark);
    benchmark_pflegen(app_, jetzt_);
    EXPECT_TRUE(takt_aus()) << "pictures unpaced while a run is active";
    auto ansicht = benchmark_ansicht_bauen(app_);
    ASSERT_TRUE(ansicht);
    EXPECT_TRUE(ansicht->laeuft);
    EXPECT_EQ(ansicht->schritte, 1u);
    EXPECT_EQ(ansicht->schritt_text, "H.264 High \xC2\xB7 10 Mbit/s \xC2\xB7 60");
    EXPECT_EQ(ansicht->phase, uint8_t(BenchmarkPhase::Einstellung)) << "the host already runs H.264";
    // A second Start while one runs changes nothing.
    menue(menueaktion(MenueTag::BenchmarkStarten));

    laufen_fuer(1500ms);
    ansicht = benchmark_ansicht_bauen(app_);
    ASSERT_TRUE(ansicht);
    EXPECT_EQ(ansicht->phase, uint8_t(BenchmarkPhase::Messen));
    EXPECT_TRUE(ansicht->ergebnisse.empty());

    laufen_fuer(4s);
    ansicht = benchmark_ansicht_bauen(app_);
    ASSERT_TRUE(ansicht);
    EXPECT_FALSE(ansicht->laeuft);
    EXPECT_FALSE(ansicht->abgebrochen);
    EXPECT_TRUE(ansicht->anzeige_gemessen);
    ASSERT_EQ(ansicht->ergebnisse.size(), 1u);
    ASSERT_TRUE(ansicht->empfehlung);
    EXPECT_TRUE(ansicht->empfehlung->bestanden);
    EXPECT_EQ(ansicht->datei, (heim_.daten() / "benchmark.txt").string());
    EXPECT_FALSE(takt_aus());
    // The table in the data folder.
    const std::string tabelle = test::datei_lesen(heim_.daten() / "benchmark.txt");
    EXPECT_EQ(tabelle, benchmark_tabelle(*app_.benchmark));
    EXPECT_EQ(tabelle.rfind("Vexandrial Benchmark - Host 127.0.0.1:9001\n", 0), 0u) << tabelle;
    const auto log = protokoll_abholen();
    ASSERT_FALSE(log.empty());
    EXPECT_NE(std::find(log.begin(), log.end(), "Benchmark: 1 Schritte, 3 s je Schritt, Testbild an"), log.end());
    EXPECT_EQ(log.back(), "Benchmark fertig. Empfehlung: H.264 High, 60 Bilder/s, 10 Mbit/s - Kette 12.0 ms");

    // Apply: the step's rate and frame rate go out as fixed settings and
    // are stored for this host with its codec.
    SitzungsmenueAktion uebernehmen = menueaktion(MenueTag::EmpfehlungUebernehmen, 4);
    uebernehmen.strom.mbit = 10;
    uebernehmen.strom.fps = 60;
    menue(uebernehmen);
    hosteinstellungen_pflegen(app_, std::chrono::steady_clock::now() + 1s);
    hosteinstellungen_pflegen(app_, std::chrono::steady_clock::now() + 2s);
    EXPECT_EQ(gesendet(), (Stromeinstellungen{10, 60, 0, 1, 1, 0}));
    // The host runs H.264, but the end of the run handed the codec choice
    // back to it: Apply asks for H.264 by hand, so the host keeps it.
    {
        std::lock_guard lock(app_.sitzung->sperre);
        EXPECT_EQ(app_.sitzung->gesendeter_codecwunsch.manuell, 1);
        EXPECT_EQ(app_.sitzung->gesendeter_codecwunsch.kandidat, 4);
    }
    const auto eintrag = app_.einstellungen.hosts.find(ABDRUCK);
    ASSERT_NE(eintrag, app_.einstellungen.hosts.end());
    EXPECT_EQ(eintrag->second.mbit, 10u);
    EXPECT_EQ(eintrag->second.fps, 60u);
    EXPECT_TRUE(eintrag->second.fest);
    EXPECT_FALSE(eintrag->second.gaming);
    EXPECT_EQ(eintrag->second.datenrate, DatenrateModus::Fest);
    EXPECT_EQ(eintrag->second.codec, 4);
    const std::string datei = test::datei_lesen(heim_.daten() / "einstellungen.txt");
    EXPECT_NE(datei.find(ABDRUCK), std::string::npos) << datei;
}

// The host goes away mid-run, or the user disconnects: the run ends as
// aborted, and the viewer's record of the settings is the one from before
// the run, not the step's fixed settings, so the next session starts with it.
TEST_F(Benchmarkreiter, SitzungsendeBrichtAbUndStelltZurueck) {
    for (const bool vom_host : {true, false}) {
        SCOPED_TRACE(vom_host ? "host gone" : "disconnect");
        if (!vom_host) {
            std::lock_guard lock(app_.sitzung->sperre);
            app_.sitzung->verbunden = true;
            app_.sitzung->verbindungsziel = "127.0.0.1:9001";
        }
        protokoll_abholen();
        menue(menueaktion(MenueTag::BenchmarkStarten));
        ASSERT_TRUE(app_.benchmark && app_.benchmark->aktiv());
        laufen_fuer(500ms);
        {
            // What the run asked of the host; with no channel up here the
            // test puts it into the record as sending would.
            std::lock_guard lock(app_.eingabe->sperre);
            app_.eingabe->strom.senden = {10, 60, 0, 1, 1, 0};
        }
        if (vom_host) {
            {
                std::lock_guard lock(app_.sitzung->sperre);
                app_.sitzung->verbunden = false;
            }
            benchmark_pflegen(app_, jetzt_ + 100ms);
        } else {
            trennen(app_, false);
        }
        ASSERT_TRUE(app_.benchmark);
        EXPECT_FALSE(app_.benchmark->aktiv());
        EXPECT_TRUE(app_.benchmark->abgebrochen);
        EXPECT_FALSE(takt_aus());
        EXPECT_EQ(gesendet(), (Stromeinstellungen{20, 60, 0, 0, 1, 1}));
        const auto log = protokoll_abholen();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), "Benchmark abgebrochen nach 0 von 1 Schritten");
        if (vom_host) {
            EXPECT_NE(std::find(log.begin(), log.end(), "Benchmark: Verbindung verloren, abgebrochen"), log.end());
        }
        EXPECT_FALSE(std::filesystem::exists(heim_.daten() / "benchmark.txt")) << "no result, no table";
    }
}

// The Shortcuts tab's host keys change the host's screen under the
// measurement: each one that acts closes the menu and ends the run as
// aborted; Lock Mac on a Windows host does nothing and the run goes on.
TEST_F(Benchmarkreiter, HosttastenBrechenAb) {
    struct Fall {
        MenueTag tag;
        uint8_t system;
        bool bricht_ab;
    };
    for (const Fall f : {Fall{MenueTag::MacSperren, 1, true}, Fall{MenueTag::Drucktaste, 1, true},
                         Fall{MenueTag::WindowsSperren, 2, true}, Fall{MenueTag::StrgAltEntf, 2, true},
                         Fall{MenueTag::MacSperren, 2, false}}) {
        SCOPED_TRACE("tag " + std::to_string(int(f.tag)) + ", system " + std::to_string(f.system));
        {
            std::lock_guard lock(app_.sitzung->sperre);
            app_.sitzung->hostsystem = f.system;
            app_.sitzung->faehigkeiten_bekannt = true;
            app_.sitzung->faehigkeiten.drucktaste = f.system == 1;
        }
        menue(menueaktion(MenueTag::BenchmarkStarten));
        ASSERT_TRUE(app_.benchmark && app_.benchmark->aktiv());
        laufen_fuer(500ms);
        app_.ui.menue_offen = true;
        protokoll_abholen();
        menue(menueaktion(f.tag));
        EXPECT_EQ(app_.benchmark->aktiv(), !f.bricht_ab);
        EXPECT_EQ(app_.ui.menue_offen, !f.bricht_ab);
        const auto log = protokoll_abholen();
        const bool abbruch_zeile =
            std::find(log.begin(), log.end(), "Benchmark abgebrochen nach 0 von 1 Schritten") != log.end();
        EXPECT_EQ(abbruch_zeile, f.bricht_ab);
        if (!f.bricht_ab) benchmark_abbrechen(app_, true);
    }
}

TEST_F(Benchmarkreiter, NichtsGewaehltMisstNichts) {
    menue(menueaktion(MenueTag::BenchmarkDatenrate, 10));
    menue(menueaktion(MenueTag::BenchmarkStarten));
    EXPECT_FALSE(app_.benchmark);
    const auto log = protokoll_abholen();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "Benchmark: nichts zu messen (kein Codec, keine Rate gewaehlt)");
}

// The wheel over the result table scrolls it three rows per click, a
// click counting 40 pixels, at least one row per turn, within its last
// page; back at the end the table follows new results again.
TEST_F(Benchmarkreiter, RadRolltDieTabelle) {
    menue(menueaktion(MenueTag::BenchmarkStarten));
    ASSERT_TRUE(app_.benchmark);
    app_.benchmark->ergebnisse.resize(10);
    benchmark_pflegen(app_, jetzt_);
    EXPECT_TRUE(app_.ui.text_folgen);
    app_.ui.menue_offen = true;
    app_.ui.menue_reiter = 4;
    Oberflaeche& o = app_.ui.oberflaeche;
    o.textbereich = Rechteck{0, 0, 100, 100};
    o.textzeilen_sichtbar = 2;  // the last page starts at row 8
    o.zeiger_x = 10;
    o.zeiger_y = 10;
    const struct {
        fensterschale::Rad rad;
        uint64_t versatz;
        bool folgen;
    } schritte[] = {
        {{0, 1, false}, 5, false},    // one click up: three rows
        {{0, 20, true}, 3, false},    // half a click: 1.5 rounds to 2
        {{0, 5, true}, 2, false},     // a small turn still moves one row
        {{0, 0, true}, 2, false},     // none at all moves nothing
        {{0, -60, true}, 7, false},   // 4.5 rows down round to 5
        {{0, -1, false}, 8, true},    // at the end it follows again
        {{0, -3, false}, 8, true},
    };
    for (const auto& s : schritte) {
        ereignis_behandeln(app_, s.rad);
        EXPECT_EQ(app_.ui.text_versatz, s.versatz) << s.rad.dy << (s.rad.pixel ? " px" : " lines");
        EXPECT_EQ(app_.ui.text_folgen, s.folgen) << s.rad.dy;
    }
    // Outside the table the wheel leaves it alone.
    o.zeiger_y = 200;
    ereignis_behandeln(app_, fensterschale::Rad{0, 1, false});
    EXPECT_EQ(app_.ui.text_versatz, 8u);
}

// Page Up and Page Down on the Benchmark tab move the table by its visible
// rows less one, at least one row.
TEST_F(Benchmarkreiter, BildtastenBlaetternDieTabelle) {
    menue(menueaktion(MenueTag::BenchmarkStarten));
    ASSERT_TRUE(app_.benchmark);
    app_.benchmark->ergebnisse.resize(20);
    app_.ui.menue_offen = true;
    app_.ui.menue_reiter = 4;
    using N = fensterschale::Tastenname;
    const auto taste = [&](N name) {
        ereignis_behandeln(app_, fensterschale::Taste{name, uint16_t(name == N::BildHoch ? 0x4B : 0x4E), {}, true});
        ereignis_behandeln(app_, fensterschale::Taste{name, uint16_t(name == N::BildHoch ? 0x4B : 0x4E), {}, false});
    };
    const struct {
        uint64_t sichtbar;
        N name;
        uint64_t versatz;
    } schritte[] = {
        {5, N::BildHoch, 11}, {5, N::BildHoch, 7}, {5, N::BildRunter, 11}, {5, N::BildRunter, 15},
        {1, N::BildHoch, 14},  // one row in sight: one row
        {0, N::BildHoch, 18},  // before the tab told its rows: one row (of a last page starting at 20)
    };
    app_.ui.text_versatz = 20;
    for (const auto& s : schritte) {
        app_.ui.oberflaeche.textzeilen_sichtbar = s.sichtbar;
        if (s.sichtbar == 0) app_.ui.text_versatz = 19;
        taste(s.name);
        EXPECT_EQ(app_.ui.text_versatz, s.versatz) << s.sichtbar;
    }
    // On another tab the keys scroll nothing.
    app_.ui.menue_reiter = 0;
    app_.ui.oberflaeche.textzeilen_sichtbar = 5;
    taste(N::BildHoch);
    EXPECT_EQ(app_.ui.text_versatz, 18u);
}

// The same run with the window drawing each picture 40 ms after it was
// decoded, as a slow display would: the window's display time joins the
// chain, which then misses its 30 ms, and the table shows it.
class Benchmarkanzeige : public Benchmarkreiter {
protected:
    void SetUp() override {
        Benchmarkreiter::SetUp();
        auto s = test::fensterschale_oeffnen(x_);
        ASSERT_TRUE(s) << s.fehler().text;
        schale_ = std::move(*s);
        app_.einstellungen.vollbild = false;
        app_.vorgaben.anzeige = static_cast<uint8_t>(AnzeigeWahl::Cpu);
        fenster_anlegen(app_);
        ASSERT_NE(app_.anzeige, Anzeigeart::Keine) << testing::PrintToString(protokoll_abholen());
    }
    // The presenter and the window go before the shell and the X server.
    void TearDown() override {
        app_.anzeigeweg.reset();
        app_.fenster.reset();
    }

    // Each pass of the loop step, the window first shows a picture that
    // waited 40 ms for the screen.
    void langsam_zeigen_fuer(std::chrono::milliseconds dauer) {
        for (auto ende = jetzt_ + dauer; jetzt_ < ende;) {
            jetzt_ += 100ms;
            {
                std::lock_guard lock(app_.sitzung->sperre);
                AnzeigeBild& b = app_.sitzung->anzeige_bild;
                b.bild = RgbBild{std::vector<uint32_t>(64 * 48, 0xFF3050A0u), 64, 48};
                b.bildstempel = jetzt_us() - 40000;
            }
            neu_zeichnen(app_);
            host_spielt(6, 12);
            benchmark_pflegen(app_, jetzt_);
        }
    }

    test::Xvfb x_;
    std::unique_ptr<fensterschale::Schale> schale_;
};

// In the window: the Benchmark tab tells the rows it shows, the user pages
// and scrolls the table up while a run goes on, and when the run finishes
// the table jumps to its last rows.
TEST_F(Benchmarkanzeige, LaufendeTabelleSpringtAmEndeZuDenLetztenZeilen) {
    menue(menueaktion(MenueTag::BenchmarkStarten));
    ASSERT_TRUE(app_.benchmark);
    app_.benchmark->ergebnisse.resize(60);
    app_.ui.menue_offen = true;
    app_.ui.menue_reiter = 4;
    // The first frame finds the picture, the next draws the menu over it.
    langsam_zeigen_fuer(200ms);
    const Oberflaeche& o = app_.ui.oberflaeche;
    const uint64_t v = o.textzeilen_sichtbar;
    ASSERT_GT(v, 2u) << "the tab registers its table";
    ASSERT_LT(v, 30u);
    ASSERT_TRUE(o.textbereich);
    ereignis_behandeln(app_, fensterschale::ZeigerBewegt{o.textbereich->x + 20, o.textbereich->y + 20});
    ereignis_behandeln(app_, fensterschale::Taste{fensterschale::Tastenname::BildHoch, 0x4B, {}, true});
    EXPECT_EQ(app_.ui.text_versatz, 60 - v - (v - 1));
    ereignis_behandeln(app_, fensterschale::Rad{0, 1, false});
    EXPECT_EQ(app_.ui.text_versatz, 60 - v - (v - 1) - 3);
    EXPECT_FALSE(app_.ui.text_folgen);

    langsam_zeigen_fuer(6s);
    ASSERT_FALSE(app_.benchmark->aktiv());
    const uint64_t n = app_.benchmark->ergebnisse.size();
    EXPECT_TRUE(app_.ui.text_folgen);
    EXPECT_GE(app_.ui.text_versatz, n - v) << "the last rows in sight";
}

TEST_F(Benchmarkanzeige, LangsameAnzeigeReisstDieKette) {
    menue(menueaktion(MenueTag::BenchmarkStarten));
    ASSERT_TRUE(app_.benchmark);
    langsam_zeigen_fuer(5500ms);
    const auto ansicht = benchmark_ansicht_bauen(app_);
    ASSERT_TRUE(ansicht);
    ASSERT_FALSE(ansicht->laeuft);
    ASSERT_EQ(ansicht->ergebnisse.size(), 1u);
    const BenchmarkErgebnis& e = ansicht->ergebnisse[0];
    EXPECT_GE(e.anzeige, 40.0f);
    EXPECT_GT(e.kette, 30.0f);
    EXPECT_FALSE(e.bestanden) << "a chain of " << e.kette << " ms passed";
    EXPECT_FALSE(ansicht->empfehlung);
    // The table's row: the display column (the ninth after the name) above 0.
    const std::string tabelle = test::datei_lesen(heim_.daten() / "benchmark.txt");
    const size_t zeile = tabelle.find("\nH.264 High");
    ASSERT_NE(zeile, std::string::npos) << tabelle;
    std::istringstream spalten(tabelle.substr(zeile + 1 + 20, tabelle.find('\n', zeile + 1) - zeile - 21));
    std::vector<std::string> werte{std::istream_iterator<std::string>(spalten), {}};
    ASSERT_GE(werte.size(), 9u) << tabelle;
    EXPECT_GE(std::stod(werte[8]), 40.0) << tabelle;
    EXPECT_NE(tabelle.find("nicht bestanden"), std::string::npos) << tabelle;
}

// In the window: each cell of a result row stays inside its column, with
// the gap the headers keep before it, however many digits the host's and
// this computer's load carry (a dropped count of 2 beside a load of
// 99.833336 % read "299.833336 %").
TEST_F(Benchmarkanzeige, LastZellenBleibenInIhrenSpalten) {
    menue(menueaktion(MenueTag::BenchmarkStarten));
    ASSERT_TRUE(app_.benchmark);
    BenchmarkErgebnis e;
    e.name = "H.264 High";
    e.soll_bildrate = 60;
    e.soll_rate = 10;
    e.bilder_je_s = 59.9f;
    e.kette = 12.3f;
    e.encoder = 4.1f;
    e.leitung = 1.2f;
    e.decoder = 3.4f;
    e.anzeige = 2.5f;
    e.verworfen = 2;
    e.host_cpu = 99.833336f;
    e.client_cpu = 3.9017863f;
    app_.benchmark->ergebnisse = {e};
    app_.ui.oberflaeche = schriften_laden();
    app_.ui.menue_offen = true;
    app_.ui.menue_reiter = 4;
    // The first frame finds the picture, the next draws the menu over it.
    langsam_zeigen_fuer(200ms);
    const Oberflaeche& o = app_.ui.oberflaeche;
    ASSERT_TRUE(o.textbereich) << "the tab registers its table";
    // The table's geometry at the window's 1280 x 720 (factor 1): columns of
    // width c from X + 170, the first row's baseline 28 below the area's top.
    const int32_t x0 = o.textbereich->x, breite = o.textbereich->w - 14;
    const int32_t c = (breite - 170) / 11, grundlinie = o.textbereich->y + 10 + 18;
    int fx = 0, fy = 0;
    SDL_GetWindowPosition(app_.fenster->sdl_fenster(), &fx, &fy);
    const int32_t oben = grundlinie - 11, hoehe = 14;
    const std::vector<uint32_t> band = test::bildschirmausschnitt(x_.anzeige(), fx + x0, fy + oben, breite, hoehe);
    ASSERT_EQ(band.size(), size_t(breite) * size_t(hoehe));
    // The first column's left part is empty: the panel behind the row.
    const auto leer = [&](int32_t x, int32_t y) {
        return test::farbe_nahe(band[size_t(y) * size_t(breite) + size_t(x)],
                                band[size_t(y) * size_t(breite) + size_t(170 + 2)], 24);
    };
    std::string fehler;
    for (int k = 1; k < 11; ++k) {
        const int32_t anfang = 170 + k * c;
        for (int32_t y = 0; y < hoehe; ++y)
            for (int32_t x = anfang; x < anfang + 6; ++x)
                if (!leer(x, y)) fehler += "column " + std::to_string(k) + " at " + std::to_string(x - anfang) + "," +
                                           std::to_string(y) + "\n";
    }
    EXPECT_TRUE(fehler.empty()) << "text reaches into the gap before:\n" << fehler;
}

}  // namespace
}  // namespace vx
