// The session page of the real window over the host's picture, driven
// through its event handling and loop step: what the window shows over a
// picture that no longer changes (a lost connection, a codec or screen
// change), and how the session menu's step buttons and stream values
// behave with a held press. The session state plays the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "plattform/fensterschale.h"
#include "plattform/pixelpuffer.h"
#include "src/kern/protokoll.h"
#include "src/oberflaeche/sitzungsmenue.h"
#include "src/oberflaeche/texte.h"
#include "src/steuerung/aktionen.h"
#include "src/steuerung/app.h"
#include "src/steuerung/ereignis.h"
#include "src/steuerung/fensterleben.h"
#include "src/steuerung/hosteinstellungen.h"
#include "src/steuerung/schleifenschritt.h"
#include "src/steuerung/zeichnen.h"
#include "tests/kern/hilfe.h"
#include "tests/steuerung/farbfenster.h"
#include "tests/steuerung/fensterseite.h"
#include "tests/werkzeug/szenen.h"
#include "tests/werkzeug/warten.h"
#include "tests/werkzeug/xserver.h"

namespace vx {
namespace {

using namespace std::chrono_literals;
using Stelle = std::pair<int32_t, int32_t>;

constexpr uint32_t BERNSTEINTEXT = 0xFFB300;
constexpr uint32_t HELLTEXT = 0xD7E3EC;
constexpr const char* FENSTERHOST = "SHA256:fensterhost";

// A flat grey picture as the decoder hands it over.
DecoderBild grautonbild(uint32_t w, uint32_t h) {
    PixelpufferRef p;
    pixelpuffer_anlegen(w, h, FORMAT_420F, p, Ebenenlage::Verschraenkt);
    for (uint32_t y = 0; y < h; ++y) std::fill_n(p->ebene(0) + y * p->zeilenbytes(0), w, uint8_t(90));
    for (size_t e = 1; e < p->ebenenzahl(); ++e)
        for (uint32_t y = 0; y < p->ebenenhoehe(e); ++y)
            std::fill_n(p->ebene(e) + y * p->zeilenbytes(e), p->zeilenbytes(e), uint8_t(128));
    return DecoderBild(p, 0, FORMAT_420F, farbwort(1, 1, 1, 1));
}

size_t bernsteinpunkte(const std::vector<uint32_t>& px) {
    return size_t(std::count_if(px.begin(), px.end(), [](uint32_t p) { return test::farbe_nahe(p, BERNSTEINTEXT, 8); }));
}

// Where the Picture tab's frame-rate "+" and the automatic bitrate switch
// are in the 1280 x 720 window, as the menu lays them out at size factor 1:
// the panel 1100 x 570 at (90, 75), its content column from x 110, 1060
// wide, the rows 186 below the panel's top under the statistics strip
// (which has room above a host that offers no screens or codecs), the
// right column from the column's middle. The columns are as wide as the
// stream block needs for its texts.
struct Bildtabpunkte {
    Stelle mehr_fps, automatik, spielmodus;
};

Bildtabpunkte bildtabpunkte_berechnen(Oberflaeche& o) {
    EXPECT_EQ(menue_faktor(FENSTER_HOEHE), 1.0f);
    constexpr int32_t CX = 110, CW = 1060, OBEN = 75 + 186;
    const Stromaufbau a = stromeinstellungen_zeichnen(o, sprache_englisch(), SitzungsmenueWerte{}, CW, 1.0f);
    const int32_t rechts = CX + CW / 2 + a.breite_rechts;
    // The plus is the last 34 pixels of the frame-rate row, from 16 to 46
    // below its top; the automatic switch spans the left column, 20 high,
    // 48 below; the gaming mode's row, 28 high, 70 below.
    return {{rechts - 17, OBEN + 31}, {CX + a.breite_links / 2, OBEN + 58}, {CX + a.breite_links / 2, OBEN + 84}};
}

class Sitzungsfenster : public test::Fensterseite {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(test::Fensterseite::SetUp());
        {
            // An established session with a host that streams 20 Mbit/s at
            // 60 fps with sound and the automatic data rate.
            std::lock_guard lock(app_->sitzung->sperre);
            Sitzungsstand& st = *app_->sitzung;
            st.verbindungsziel = "127.0.0.1:9";
            st.verbunden = true;
            st.fingerabdruck = FENSTERHOST;
            st.sitzungsnummer = 1;
            st.hostwerte = {20, 60, 0, 0, 1, 1};
            st.hostwerte_bekannt = true;
        }
        app_->ui.seite = Seite::Sitzung;
        {
            std::lock_guard lock(app_->sitzung->sperre);
            app_->sitzung->anzeige_bild.bild = grautonbild(320, 180);
        }
        neu_zeichnen(*app_);
        ASSERT_TRUE(app_->ui.prozessorbild);
        schritte();
    }
    void ereignis(const fensterschale::Ereignis& e) { ereignis_behandeln(*app_, e); }
    void taste(fensterschale::Tastenname name, uint16_t hid) {
        ereignis(fensterschale::Taste{name, hid, {}, true});
        ereignis(fensterschale::Taste{name, hid, {}, false});
    }
    void f10() { taste(fensterschale::Tastenname::F10, 0x43); }
    void knopf(bool gedrueckt) { ereignis(fensterschale::Maustaste{0, gedrueckt}); }
    void zeiger(Stelle p) { ereignis(fensterschale::ZeigerBewegt{p.first, p.second}); }
    void sitzung(const std::function<void(Sitzungsstand&)>& aendern) {
        std::lock_guard lock(app_->sitzung->sperre);
        aendern(*app_->sitzung);
    }
    std::optional<Strombuendel> buendel() {
        std::lock_guard lock(app_->eingabe->sperre);
        return app_->eingabe->strom.buendel;
    }
    std::optional<Stromeinstellungen> gesendet() {
        std::lock_guard lock(app_->eingabe->sperre);
        const auto& g = app_->eingabe->strom.zuletzt_gesendet;
        return g ? std::optional(g->first) : std::nullopt;
    }
    std::vector<uint32_t> zeilen(int oben, int hoehe) {
        return test::fensterzeilen(app_->fenster->sdl_fenster(), oben, hoehe);
    }
    // The same rows of a screenshot scene over a picture, drawn at the
    // window's size after `anpassen`.
    std::vector<uint32_t> szenenzeilen(const std::function<void(Szene&)>& anpassen, int oben, int hoehe) {
        auto szene = test::szene_bauen("verbinden", sprache_englisch());
        szene->app.seite = Seite::Sitzung;
        szene->app.prozessorbild = true;
        szene->dienste.sitzung_.verbunden = true;
        anpassen(*szene);
        const auto bild = test::szene_zeichnen(*szene, FENSTER_BREITE, FENSTER_HOEHE);
        return std::vector<uint32_t>(bild.pixel.begin() + oben * FENSTER_BREITE,
                                     bild.pixel.begin() + (oben + hoehe) * FENSTER_BREITE);
    }

};

// The host goes away while its last picture stands in the window: while
// the supervisor tries again, the message box over the picture says why,
// and it goes when a new session is up. The last picture came long before
// (nothing else moves the interface).
TEST_F(Sitzungsfenster, VerloreneVerbindungZeigtDieMeldungUeberDemBild) {
    constexpr int OBEN = 16, HOEHE = 40;
    Meldung verloren;
    verloren.kennung = TextKennung::ConnectionLost;
    verloren.detail = "Verbindung zu 127.0.0.1:9: Connection refused";
    verloren.zusatz = "Connection refused";
    const auto box = szenenzeilen(
        [&](Szene& s) {
            s.dienste.sitzung_.verbunden = false;
            s.dienste.sitzung_.hinweis = verloren;
        },
        OBEN, HOEHE);
    ASSERT_GT(bernsteinpunkte(box), 20u);
    EXPECT_EQ(bernsteinpunkte(zeilen(OBEN, HOEHE)), 0u) << "nothing over the picture of a running session";

    sitzung([&](Sitzungsstand& s) {
        s.verbunden = false;
        s.hinweis = verloren;
    });
    schritte();
    EXPECT_TRUE(test::gleiche_schrift(zeilen(OBEN, HOEHE), box, BERNSTEINTEXT)) << "the box says the connection is lost";

    // A notice during a running session (a sound failure, say) stays in the
    // title; the box shows the host's state alone then.
    sitzung([&](Sitzungsstand& s) { s.verbunden = true; });
    schritte();
    EXPECT_EQ(bernsteinpunkte(zeilen(OBEN, HOEHE)), 0u);
    sitzung([&](Sitzungsstand& s) {
        s.hinweis.reset();
        s.lagekennung = TextKennung::NoDisplayLocked;
    });
    schritte();
    const auto gesperrt =
        szenenzeilen([](Szene& s) { s.dienste.sitzung_.lagekennung = TextKennung::NoDisplayLocked; }, OBEN, HOEHE);
    EXPECT_TRUE(test::gleiche_schrift(zeilen(OBEN, HOEHE), gesperrt, BERNSTEINTEXT)) << "the host's state";
}

// A codec or screen change the user asked for shows its hint above the
// bottom edge over a picture with nothing else to draw, the codec's for at
// most 4 whole seconds, the screen's for fewer than 5; the test moves the
// instants back instead of waiting.
TEST_F(Sitzungsfenster, UmschaltenZeigtDenHinweisUeberDemBild) {
    constexpr int HOEHE = 44;
    const int oben = FENSTER_HOEHE - 110;
    sitzung([](Sitzungsstand& s) { s.faehigkeiten.bildschirmwahl = true; });
    EXPECT_EQ(bernsteinpunkte(zeilen(oben, HOEHE)), 0u);

    // The screen wish as the menu's screen button hands it to the controller.
    OberflaechenAktionen wahl;
    wahl.menue = menueaktion(MenueTag::BildschirmWaehlen);
    wahl.menue->kennung = "0-0-1";
    aktion_ausfuehren(*app_, std::move(wahl));
    schritte();
    const auto bildschirm = szenenzeilen(
        [](Szene& s) {
            s.dienste.sitzung_.bildschirmwunsch_offen = {Bildschirmwunsch::Art::Kennung, "0-0-1", s.dienste.jetzt_};
        },
        oben, HOEHE);
    EXPECT_TRUE(test::gleiche_schrift(zeilen(oben, HOEHE), bildschirm, BERNSTEINTEXT)) << "Switching screen";
    sitzung([](Sitzungsstand& s) { s.bildschirmwunsch_offen.seit -= 5s; });
    schritte();
    EXPECT_EQ(bernsteinpunkte(zeilen(oben, HOEHE)), 0u) << "a wish the host never settles is not announced for good";

    sitzung([](Sitzungsstand& s) { s.codecwechsel_seit = std::chrono::steady_clock::now(); });
    schritte();
    const auto codec = szenenzeilen([](Szene& s) { s.dienste.sitzung_.codecwechsel_seit = s.dienste.jetzt_; }, oben, HOEHE);
    EXPECT_TRUE(test::gleiche_schrift(zeilen(oben, HOEHE), codec, BERNSTEINTEXT)) << "switching codec";
    sitzung([](Sitzungsstand& s) { *s.codecwechsel_seit -= 5s; });
    schritte();
    EXPECT_EQ(bernsteinpunkte(zeilen(oben, HOEHE)), 0u);
}

// ESC held over the picture: after 0.4 s the hint above the bottom edge
// with a bar that fills in 2 s, then the menu in its place; letting go of
// ESC then leaves the menu open. The test moves the instant of the press
// back instead of waiting.
TEST_F(Sitzungsfenster, GehaltenesEscZeigtDenHinweisDannDasMenue) {
    constexpr int HOEHE = 58;
    const int oben = FENSTER_HOEHE - 110, balken = FENSTER_HOEHE - 72;
    const auto esc = [&](bool unten) {
        ereignis(fensterschale::Taste{fensterschale::Tastenname::Escape, 0x29, {}, unten});
    };
    const auto hinweis = szenenzeilen([](Szene& s) { s.app.esc_seit = s.dienste.jetzt_ - 1s; }, oben, HOEHE);
    esc(true);
    ASSERT_TRUE(app_->ui.esc_seit);
    *app_->ui.esc_seit -= 500ms;
    schritte(1);
    ASSERT_FALSE(app_->ui.menue_offen);
    EXPECT_TRUE(test::gleiche_schrift(zeilen(oben, HOEHE), hinweis, HELLTEXT)) << "Keep holding ESC for the menu";
    // The bar: cyan from its left end, at least half a second's share of
    // its 300 pixels, the rest of the track grey.
    const auto zeile = zeilen(balken, 1);
    const auto cyan = [&](int x) { return test::farbe_nahe(zeile[size_t(x)], 0x00E5FF, 40); };
    const int links = FENSTER_BREITE / 2 - 150;
    int lang = 0;
    while (lang < 300 && cyan(links + lang)) ++lang;
    EXPECT_GE(lang, 75);
    EXPECT_LT(lang, 300);
    EXPECT_FALSE(cyan(links - 1));

    *app_->ui.esc_seit -= 2s;
    schritte(1);
    ASSERT_TRUE(app_->ui.menue_offen) << "held for 2 s, ESC opens the menu";
    EXPECT_FALSE(test::gleiche_schrift(zeilen(oben, HOEHE), hinweis, HELLTEXT)) << "no hint over the open menu";
    esc(false);
    schritte();
    EXPECT_TRUE(app_->ui.menue_offen);
}

// A press held on the frame rate's "+" while F10 closes the menu ends with
// the menu: when the menu opens again with the button still down, nothing
// repeats and nothing holds the settings back, and the release that comes
// at last goes to the host.
TEST_F(Sitzungsfenster, MenueSchliessenBeendetDenGehaltenenDruck) {
    const Bildtabpunkte p = bildtabpunkte_berechnen(app_->ui.oberflaeche);
    f10();
    schritte();
    zeiger(p.mehr_fps);
    knopf(true);
    schritte(1);
    ASSERT_TRUE(buendel());
    EXPECT_EQ(buendel()->satz.bildrate, 70) << "the press steps once";
    f10();
    schritte(1);
    f10();
    ASSERT_TRUE(app_->ui.menue_offen);
    // Still held, well past the half second after which a held "+" repeats.
    for (auto ende = std::chrono::steady_clock::now() + 900ms; std::chrono::steady_clock::now() < ende;) schritte(1);
    EXPECT_FALSE(app_->ui.oberflaeche.druck_zeitpunkt);
    const auto g = gesendet();
    ASSERT_TRUE(g) << "the step went out although the menu stays open";
    EXPECT_EQ(g->bildrate, 70);
    EXPECT_FALSE(buendel());
    knopf(false);
    schritte(1);
    EXPECT_EQ(gesendet()->bildrate, 70);
}

// A step button's value goes out 0.4 s after the press is over, a click's
// and a held, repeating button's alike: held until it repeats and let go
// with the gaming switch clicked at once, both reach the host in one
// message. Every press and release starts the repeat timing afresh.
TEST_F(Sitzungsfenster, GehaltenerSchrittUndKlickDanachGehenZusammenHinaus) {
    const Bildtabpunkte p = bildtabpunkte_berechnen(app_->ui.oberflaeche);
    f10();
    schritte();
    zeiger(p.mehr_fps);
    knopf(true);
    ASSERT_TRUE(test::warten_bis([&] {
        schritte(1);
        return buendel() && buendel()->satz.bildrate >= 90;
    })) << "held, the button repeats";
    EXPECT_TRUE(app_->ui.oberflaeche.wiederholt_zeitpunkt);
    schritte(1);
    EXPECT_FALSE(gesendet()) << "nothing goes out while the press lasts";
    const uint16_t erreicht = buendel()->satz.bildrate;
    knopf(false);
    EXPECT_FALSE(app_->ui.oberflaeche.wiederholt_zeitpunkt) << "the release ends the repeats";
    zeiger(p.spielmodus);
    knopf(true);
    EXPECT_FALSE(app_->ui.oberflaeche.wiederholt_zeitpunkt);
    knopf(false);
    protokoll_abholen();
    schritte(1);
    EXPECT_FALSE(gesendet()) << "the released steps wait for a further change";
    ASSERT_TRUE(test::warten_bis([&] {
        schritte(1);
        return gesendet().has_value();
    }));
    EXPECT_EQ(gesendet()->bildrate, erreicht);
    EXPECT_EQ(gesendet()->spielmodus, 1);
    const auto zeilen = protokoll_abholen();
    const std::string zeile = ", " + std::to_string(erreicht) + " fps, Gaming an";
    EXPECT_TRUE(std::any_of(zeilen.begin(), zeilen.end(), [&](const std::string& z) {
        return z.find(" Aenderungen zusammengefasst, gesendet: ") != std::string::npos && z.find(zeile) != std::string::npos;
    })) << testing::PrintToString(zeilen);
}

// The rule behind it on a clock the test holds: sent settings show for
// 2.5 s (whole seconds below 2, or 2 and less than half a second more); an
// instant in the future counts as just now.
TEST(Stromanzeige, GesendetesZweieinhalbSekunden) {
    const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
    const Stromeinstellungen gesendet{20, 120, 0, 0, 1, 1}, host{20, 60, 0, 0, 1, 1};
    const struct {
        std::chrono::milliseconds alter;
        uint16_t fps;
    } faelle[] = {{0ms, 120}, {2499ms, 120}, {2500ms, 60}, {9s, 60}, {-3s, 120}};
    for (const auto& f : faelle) {
        Stromblock b;
        b.senden = gesendet;
        b.zuletzt_gesendet = std::make_pair(gesendet, t0 - f.alter);
        const auto gezeigt = anzuzeigende_stromwerte(b, host, t0);
        ASSERT_TRUE(gezeigt);
        EXPECT_EQ(gezeigt->bildrate, f.fps) << f.alter.count() << " ms";
    }
}

// What the Picture tab shows of the stream settings, read back through a
// click: "+" gives the shown frame rate plus 10, the automatic switch the
// shown flag flipped. A change not yet sent shows at once; a sent one while
// the host has not confirmed it, for 2.5 s; then the host's values, with
// the automatic data rate the viewer wishes for this host.
TEST_F(Sitzungsfenster, GesendeteWerteWeichenDenenDesHosts) {
    const Bildtabpunkte p = bildtabpunkte_berechnen(app_->ui.oberflaeche);
    const auto jetzt = [] { return std::chrono::steady_clock::now(); };
    struct Fall {
        const char* was;
        std::optional<Stromeinstellungen> offen;  // a pending bundle
        std::optional<Stromeinstellungen> gesendet;
        std::chrono::milliseconds alter;  // of the sending
        std::optional<Hostwerte> host;
        uint8_t auto_vorgabe;
        uint16_t fps_gezeigt;
        uint8_t auto_gezeigt;
    };
    const Stromeinstellungen mit_120{20, 120, 0, 0, 1, 1}, wie_host{20, 60, 0, 0, 1, 1};
    const Hostwerte host{20, 60, 0, 0, 1, 1}, host_ohne_auto{20, 60, 0, 0, 1, 0};
    const Fall faelle[] = {
        {"not yet sent", Stromeinstellungen{20, 90, 0, 0, 1, 1}, mit_120, 0ms, host, 1, 90, 1},
        {"sent just now", std::nullopt, mit_120, 0ms, host, 1, 120, 1},
        {"sent 1.5 s ago", std::nullopt, mit_120, 1500ms, host, 1, 120, 1},
        {"sent 2.6 s ago", std::nullopt, mit_120, 2600ms, host, 1, 60, 1},
        {"sent, the host reports nothing", std::nullopt, mit_120, 1s, std::nullopt, 1, 120, 1},
        {"sent long ago, the host reports nothing", std::nullopt, mit_120, 20s, std::nullopt, 1, 0, 1},
        {"the host confirmed", std::nullopt, wie_host, 0ms, host, 1, 60, 1},
        {"nothing sent", std::nullopt, std::nullopt, 0ms, host, 1, 60, 1},
        {"the host cannot adjust the rate", std::nullopt, std::nullopt, 0ms, host_ohne_auto, 1, 60, 1},
        {"fixed rate wished for this host", std::nullopt, std::nullopt, 0ms, host, 0, 60, 0},
    };
    f10();
    schritte();
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.was);
        sitzung([&](Sitzungsstand& s) {
            s.hostwerte_bekannt = f.host.has_value();
            s.hostwerte = f.host.value_or(Hostwerte{});
        });
        const auto vorbereiten = [&] {
            std::lock_guard lock(app_->eingabe->sperre);
            Stromblock& b = app_->eingabe->strom;
            b.buendel.reset();
            if (f.offen) b.buendel = Strombuendel{*f.offen, false, std::nullopt};
            b.senden = f.gesendet.value_or(Stromeinstellungen{});
            b.zuletzt_gesendet.reset();
            if (f.gesendet) b.zuletzt_gesendet = std::make_pair(*f.gesendet, jetzt() - f.alter);
            b.auto_vorgabe = f.auto_vorgabe;
        };
        for (const auto& [punkt, fps] : {std::pair{p.mehr_fps, true}, std::pair{p.automatik, false}}) {
            vorbereiten();
            zeiger(punkt);
            knopf(true);
            knopf(false);
            schritte(1);
            const auto b = buendel();
            ASSERT_TRUE(b);
            if (fps)
                EXPECT_EQ(b->satz.bildrate, f.fps_gezeigt + 10);
            else
                EXPECT_EQ(b->satz.datenrate_auto, 1 - f.auto_gezeigt);
        }
    }
}

}  // namespace
}  // namespace vx
