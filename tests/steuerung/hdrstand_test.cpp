// HDR on both sides in the running window: the screen report reads the
// window's screen (with headroom only under the platform's test switch),
// tells the host, and follows the session's colour path; when it turns to
// HDR on both sides the log says so and the HDR panel plays over the
// picture, and every way out of it is logged once. First in one process
// with the window loop driven by the test, then in a real session with a
// host that streams HDR10 under its own test switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "plattform/pixelpuffer.h"
#include "src/anzeige/sps.h"
#include "src/kern/protokoll.h"
#include "src/steuerung/app.h"
#include "src/steuerung/bildschirmbericht.h"
#include "src/steuerung/fensterleben.h"
#include "src/steuerung/schleifenschritt.h"
#include "src/steuerung/zeichnen.h"
#include "tests/kern/hilfe.h"
#include "tests/steuerung/farbfenster.h"
#include "tests/steuerung/fensterprobe.h"
#include "tests/werkzeug/fensterapp.h"
#include "tests/werkzeug/warten.h"

namespace vx {
namespace {

// One grey below SDR white in PQ, as the host's HDR10 stream decodes
// (4:2:0 10 bit, limited range).
DecoderBild pq_grau(uint32_t w, uint32_t h) {
    PixelpufferRef p;
    pixelpuffer_anlegen(w, h, FORMAT_X420, p);
    for (size_t e = 0; e < 2; ++e)
        for (uint32_t y = 0; y < p->ebenenhoehe(e); ++y) {
            auto* z = reinterpret_cast<uint16_t*>(p->ebene(e) + y * p->zeilenbytes(e));
            std::fill_n(z, p->zeilenbytes(e) / 2, uint16_t((e == 0 ? 400 : 512) << 6));
        }
    return DecoderBild(p, 0, FORMAT_X420, farbwort(0, 16, 9, 9));
}

DecoderBild sdr_grau(uint32_t w, uint32_t h) {
    PixelpufferRef p;
    pixelpuffer_anlegen(w, h, FORMAT_420F, p);
    for (size_t e = 0; e < p->ebenenzahl(); ++e)
        for (uint32_t y = 0; y < p->ebenenhoehe(e); ++y)
            std::fill_n(p->ebene(e) + y * p->zeilenbytes(e), p->zeilenbytes(e), uint8_t(e == 0 ? 120 : 128));
    return DecoderBild(p, 0, FORMAT_420F, farbwort(1, 1, 1, 1));
}

enum class Strom : uint8_t { Pq, Sdr, OhneFarbangabe };

Strombeschreibung strom(Strom art, uint8_t grund) {
    Strombeschreibung b;
    b.breite = 640;
    b.hoehe = 360;
    b.bildrate = 60;
    b.zehn_bit = 1;
    b.gefaltet = 0;
    if (art == Strom::OhneFarbangabe) return b;
    b.hdr_marke = 1;
    b.transfer = art == Strom::Pq ? 16 : 1;
    b.primaer = b.matrix = art == Strom::Pq ? 9 : 1;
    b.hdr_grund = grund;
    if (art == Strom::Pq) {
        b.weiss = 100;
        b.mastering_max = 1000;
    }
    return b;
}

// Pixels of the HDR panel's gold (brackets, edges and the title's middle).
long goldpunkte(const std::vector<uint32_t>& px) {
    return long(std::count_if(px.begin(), px.end(), [](uint32_t p) { return test::farbe_nahe(p, 0xFFD24A, 8); }));
}

bool zeile_da(const std::vector<std::string>& zeilen, const std::string& text) {
    return std::find(zeilen.begin(), zeilen.end(), text) != zeilen.end();
}

size_t zeilen_beginnend(const std::vector<std::string>& zeilen, const std::string& anfang) {
    return size_t(std::count_if(zeilen.begin(), zeilen.end(), [&](const std::string& z) { return z.starts_with(anfang); }));
}

constexpr const char* AKTIV = "HDR auf beiden Seiten aktiv (Host PQ, Anzeige HDR)";
constexpr const char* NICHT_MEHR = "HDR nicht mehr auf beiden Seiten";

class Hdrstand : public test::Fenstertest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(test::Fenstertest::SetUp());
        edr_ = heim_.heim() / "edr";
        schalter_ = std::make_unique<test::Umgebung>(
            std::map<std::string, std::optional<std::string>>{{"VX_EDR_TEST", edr_.string()}});
    }
    void TearDown() override { app_.reset(); }

    // A window of the given kind on the session page of a connected host
    // that reads display descriptions.
    void oeffnen(AnzeigeWahl wahl) {
        app_ = test::fensterapp(wahl);
        fenster_anlegen(*app_);
        app_->ui.seite = Seite::Sitzung;
        std::lock_guard lock(app_->sitzung->sperre);
        app_->sitzung->verbindungsziel = "127.0.0.1:9";
        app_->sitzung->verbunden = true;
        app_->sitzung->faehigkeiten.hdr = true;
    }
    void schirm(const char* werte) {
        if (werte)
            std::ofstream(edr_) << werte;
        else
            std::filesystem::remove(edr_);
    }
    // The host's stream changes and its next picture is drawn.
    void zeigen(Strom art, uint8_t grund = 0) {
        {
            std::lock_guard lock(app_->sitzung->sperre);
            app_->sitzung->strombeschreibung = strom(art, grund);
            app_->sitzung->anzeige_bild.bild = art == Strom::Pq ? pq_grau(640, 360) : sdr_grau(640, 360);
        }
        neu_zeichnen(*app_);
    }

    test::TestHeim heim_;
    std::filesystem::path edr_;
    std::unique_ptr<test::Umgebung> schalter_;
    std::unique_ptr<App> app_;
};

// The first report of a screen with headroom and an HDR10 stream shown on
// it: the screen's line, the description for the host, the line of HDR on
// both sides, and the gold panel at the top of the window while the loop
// runs, gone after its three seconds.
TEST_F(Hdrstand, BeidseitigStartetDieTafelImFenster) {
    constexpr int OBEN = 28, HOEHE = 96;
    schirm("4,2.5");
    ASSERT_NO_FATAL_FAILURE(oeffnen(AnzeigeWahl::Gpu));
    ASSERT_EQ(app_->anzeige, Anzeigeart::Gl);
    zeigen(Strom::Pq);
    ASSERT_TRUE(app_->anzeigeweg->gl()->hdr_aktiv) << testing::PrintToString(protokoll_abholen());
    EXPECT_EQ(goldpunkte(test::fensterzeilen(app_->fenster->sdl_fenster(), OBEN, HOEHE)), 0);
    protokoll_abholen();

    schleifenschritt(*app_);
    const auto zeilen = protokoll_abholen();
    EXPECT_TRUE(zeile_da(zeilen, "Bildschirm des Fensters: HDR, SDR-Weiss 0 nit, Spitze 0 nit, Kopfraum 4.00 (jetzt 2.50)"))
        << testing::PrintToString(zeilen);
    EXPECT_TRUE(zeile_da(zeilen, "IN_ANZEIGE an den Host: Schirm HDR, Darstellung ja, Wunsch Automatisch, Weiss 0 nit, "
                                 "Spitze 0 nit, Vollbild 0 nit, Kopfraum 2.50/4.00"))
        << testing::PrintToString(zeilen);
    EXPECT_TRUE(zeile_da(zeilen, AKTIV)) << testing::PrintToString(zeilen);
    ASSERT_TRUE(app_->ui.hdr_tafel_seit);

    // The loop draws the panel while it plays; it fades in and out, so
    // the frame of the most gold counts.
    long meiste = 0;
    while (app_->ui.hdr_tafel_seit) {
        schleifenschritt(*app_);
        meiste = std::max(meiste, goldpunkte(test::fensterzeilen(app_->fenster->sdl_fenster(), OBEN, HOEHE)));
    }
    EXPECT_GT(meiste, 60) << "the HDR panel over the picture";
    schleifenschritt(*app_);
    EXPECT_EQ(goldpunkte(test::fensterzeilen(app_->fenster->sdl_fenster(), OBEN, HOEHE)), 0) << "the panel is gone";
    // Further reports while HDR stays on both sides say nothing again.
    aufloesung_melden(*app_, true, std::chrono::steady_clock::now());
    EXPECT_EQ(zeilen_beginnend(protokoll_abholen(), "HDR "), 0u);
    EXPECT_FALSE(app_->ui.hdr_tafel_seit);
}

// Every way into and out of HDR on both sides, one report after each
// change: each entry starts the panel and is logged once, each exit is
// logged with what it turned into, and leaving the session page forgets
// the state, so that coming back counts as a new entry.
TEST_F(Hdrstand, JederWechselEinmalGemeldet) {
    ASSERT_NO_FATAL_FAILURE(oeffnen(AnzeigeWahl::Gpu));
    struct Schritt {
        const char* was;
        const char* schirm;  // the switch's values; none: an SDR screen
        Strom strom;
        uint8_t grund;
        Seite seite;
        const char* zeile;  // the step's HDR line, or none
        bool tafel;         // the panel starts
    };
    const Schritt schritte[] = {
        {"SDR screen", nullptr, Strom::Pq, 0, Seite::Sitzung, nullptr, false},
        {"headroom", "4,2.5", Strom::Pq, 0, Seite::Sitzung, AKTIV, true},
        {"headroom gone", nullptr, Strom::Pq, 0, Seite::Sitzung,
         "HDR nicht mehr auf beiden Seiten: HDR->SDR (Host PQ, Anzeige SDR)", false},
        {"headroom back", "4", Strom::Pq, 0, Seite::Sitzung, AKTIV, true},
        {"host screen SDR", "4", Strom::Sdr, 3, Seite::Sitzung, "HDR nicht mehr auf beiden Seiten: SDR (Grund 3)", false},
        {"host HDR again", "4", Strom::Pq, 0, Seite::Sitzung, AKTIV, true},
        {"no headroom now", "4,1", Strom::Pq, 0, Seite::Sitzung,
         "HDR nicht mehr auf beiden Seiten: HDR->SDR (Host PQ, Anzeige SDR)", false},
        {"SDR stays SDR", "4,1", Strom::Sdr, 1, Seite::Sitzung, nullptr, false},
        {"host HDR again", "4", Strom::Pq, 0, Seite::Sitzung, AKTIV, true},
        {"host of the first version", "4", Strom::OhneFarbangabe, 0, Seite::Sitzung,
         "HDR nicht mehr auf beiden Seiten: SDR (Host ohne Strominfo Fassung 1)", false},
        {"host HDR again", "4", Strom::Pq, 0, Seite::Sitzung, AKTIV, true},
        {"home page", "4", Strom::Pq, 0, Seite::Start, nullptr, false},
        {"back on the session page", "4", Strom::Pq, 0, Seite::Sitzung, AKTIV, true},
    };
    for (const Schritt& s : schritte) {
        SCOPED_TRACE(s.was);
        schirm(s.schirm);
        app_->ui.seite = Seite::Sitzung;
        zeigen(s.strom, s.grund);
        app_->ui.seite = s.seite;
        // The panel of an earlier step ends here, but on another page the
        // report itself takes it away.
        if (s.seite == Seite::Sitzung) app_->ui.hdr_tafel_seit.reset();
        protokoll_abholen();
        aufloesung_melden(*app_, true, std::chrono::steady_clock::now());
        const auto zeilen = protokoll_abholen();
        EXPECT_EQ(zeilen_beginnend(zeilen, "HDR auf beiden Seiten") + zeilen_beginnend(zeilen, NICHT_MEHR), s.zeile ? 1u : 0u)
            << testing::PrintToString(zeilen);
        if (s.zeile) EXPECT_TRUE(zeile_da(zeilen, s.zeile)) << testing::PrintToString(zeilen);
        EXPECT_EQ(app_->ui.hdr_tafel_seit.has_value(), s.tafel);
    }
}

// The processor's display tone-maps every HDR10 picture: with headroom on
// the screen the window tells the host it cannot show extended range, and
// an HDR10 stream never counts as HDR on both sides.
TEST_F(Hdrstand, ProzessoranzeigeZeigtPqAlsSdr) {
    schirm("4,2.5");
    ASSERT_NO_FATAL_FAILURE(oeffnen(AnzeigeWahl::Cpu));
    ASSERT_EQ(app_->anzeige, Anzeigeart::Software);
    zeigen(Strom::Pq);
    protokoll_abholen();
    aufloesung_melden(*app_, true, std::chrono::steady_clock::now());
    const auto zeilen = protokoll_abholen();
    EXPECT_TRUE(zeile_da(zeilen, "IN_ANZEIGE an den Host: Schirm HDR, Darstellung nein, Wunsch Automatisch, Weiss 0 nit, "
                                 "Spitze 0 nit, Vollbild 0 nit, Kopfraum 2.50/4.00"))
        << testing::PrintToString(zeilen);
    const HdrLage stand = hdr_stand_lesen(*app_);
    EXPECT_EQ(stand.zustand, 3);
    EXPECT_EQ(zeilen_beginnend(zeilen, "HDR auf beiden Seiten"), 0u);
    EXPECT_FALSE(app_->ui.hdr_tafel_seit);
}

// A session between the window on the GL display and a host whose
// displays report HDR while a file exists; the host's screen one grey.
class HdrSitzung : public Fenster {
protected:
    static constexpr uint16_t PORT = 47471;  // and the next two
    static constexpr const char* PASSWORT = "hdr-geheim";

    // Use with ASSERT_NO_FATAL_FAILURE.
    void verbinden(const std::optional<std::string>& edr_schalter) {
        hdr_an_ = heim_.heim() / "host-hdr";
        std::ofstream(hdr_an_) << "1";
        host_ = host_starten(PORT, PASSWORT, "", {{"VX_HDR_TEST", hdr_an_.string()}});
        ASSERT_TRUE(test::datei_zeigt(host_->heim.daten() / "protokoll.txt", "Freigabe: an - der Host lauscht", STARTFRIST));
        ASSERT_TRUE(host_fenster_warten(*host_, STARTFRIST));
        schirm_ = std::make_unique<test::Farbfenster>(host_->x.anzeige(), 0x606060);
        erststart_ueberspringen();
        std::ofstream(heim_.daten() / "einstellungen.txt", std::ios::app) << "vollbild=0\n";
        if (edr_schalter) umgebung_zusatz_["VX_EDR_TEST"] = *edr_schalter;
        app_ = starten({"--anzeige", "gpu"});
        ASSERT_FALSE(fenster_finden().empty()) << protokoll();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        xdotool({"type", "--delay", "20", "127.0.0.1:" + std::to_string(PORT)});
        xdotool({"key", "Return"});
        ASSERT_TRUE(warten_auf("Zugang noetig: ", std::chrono::seconds(30))) << protokoll();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        xdotool({"type", "--delay", "20", PASSWORT});
        xdotool({"key", "Return"});
        ASSERT_TRUE(warten_auf("hat dieses Geraet angenommen", std::chrono::seconds(30))) << protokoll();
    }
    std::string hostprotokoll() const { return test::datei_lesen(host_->heim.daten() / "host-protokoll.txt"); }

    // The most gold the upper part of the screen showed while the log has
    // `bis` fewer than `anzahl` times; the window lies in it wherever it
    // was placed. The first sight of the panel goes to `foto`.
    long gold_bis(const std::string& bis, size_t anzahl, std::chrono::seconds frist, const std::string& foto = "") {
        long meiste = 0;
        const auto ende = std::chrono::steady_clock::now() + frist;
        while (vorkommen(bis) < anzahl && std::chrono::steady_clock::now() < ende) {
            const long gold = oben_gold();
            if (gold > 60 && meiste <= 60 && !foto.empty()) bildschirmfoto(foto);
            meiste = std::max(meiste, gold);
        }
        return meiste;
    }
    long oben_gold() const { return goldpunkte(test::bildschirmausschnitt(x_.anzeige(), 0, 0, 1280, 240)); }

    std::filesystem::path hdr_an_;
    std::unique_ptr<Testhost> host_;
    std::unique_ptr<test::Farbfenster> schirm_;
    std::unique_ptr<test::Hintergrundkind> app_;
};

// With headroom on the window's screen the host switches to HDR10, the
// window shows it in HDR, says so and plays the HDR panel; when the host's
// display leaves HDR the stream goes back to SDR and the window says why.
TEST_F(HdrSitzung, MitKopfraumBeidseitigUndZurueckWennDerHostSdrWird) {
    ASSERT_NO_FATAL_FAILURE(verbinden("4,2.5"));
    EXPECT_TRUE(warten_auf("IN_ANZEIGE an den Host: Schirm HDR, Darstellung ja, Wunsch Automatisch, Weiss 0 nit, "
                           "Spitze 0 nit, Vollbild 0 nit, Kopfraum 2.50/4.00",
                           std::chrono::seconds(30)))
        << protokoll();
    ASSERT_TRUE(warten_auf(AKTIV, std::chrono::seconds(120))) << protokoll() << hostprotokoll();
    EXPECT_NE(hostprotokoll().find("Farbwechsel SDR -> HDR10"), std::string::npos) << hostprotokoll();
    // The panel plays three seconds from that line on: its gold shows
    // while the screen is watched over four statistics lines (at least
    // three seconds), and it is gone after.
    EXPECT_GT(gold_bis("| Farbe HDR10 |", vorkommen("| Farbe HDR10 |") + 4, std::chrono::seconds(30),
                       "hdr-beidseitig.png"),
              60)
        << "the HDR panel over the picture";
    EXPECT_TRUE(test::warten_bis([&] { return oben_gold() == 0; }, std::chrono::seconds(30))) << "the panel played out";

    std::filesystem::remove(hdr_an_);
    EXPECT_TRUE(warten_auf("HDR nicht mehr auf beiden Seiten: SDR (Grund 3)", std::chrono::seconds(60)))
        << protokoll() << hostprotokoll();
    EXPECT_EQ(vorkommen(AKTIV), 1u);
}

// Without the switch the window's screen is SDR: the host keeps the stream
// in SDR for that reason, and the window neither logs HDR on both sides
// nor shows the panel.
TEST_F(HdrSitzung, OhneKopfraumBleibtEsSdr) {
    ASSERT_NO_FATAL_FAILURE(verbinden(std::nullopt));
    EXPECT_TRUE(warten_auf("IN_ANZEIGE an den Host: Schirm SDR, Darstellung ja, Wunsch Automatisch, Weiss 0 nit, "
                           "Spitze 0 nit, Vollbild 0 nit, Kopfraum 1.00/1.00",
                           std::chrono::seconds(30)))
        << protokoll();
    EXPECT_TRUE(test::datei_zeigt(host_->heim.daten() / "host-protokoll.txt",
                                  "SDR, Grund 1 (Client-Bildschirm SDR oder HDR aus)", std::chrono::seconds(60)))
        << hostprotokoll();
    // Several seconds of SDR pictures, over more than one screen report.
    EXPECT_EQ(gold_bis("| Farbe SDR |", vorkommen("| Farbe SDR |") + 5, std::chrono::seconds(60)), 0);
    EXPECT_EQ(vorkommen("HDR auf beiden Seiten"), 0u) << protokoll();
    EXPECT_EQ(hostprotokoll().find("HDR10, Grund 0"), std::string::npos) << hostprotokoll();
}

}  // namespace
}  // namespace vx
