// The page frame: which page is drawn, the time windows and fades, and the
// hints over the picture.
#include <gtest/gtest.h>

#include <functional>

#include "tests/werkzeug/szenen.h"

namespace vx {
namespace {

TEST(Seitenrahmen, ErststartOhneStandFuehrtZurStartseite) {
    auto s = test::szene_bauen("start", sprache_englisch());
    s->app.seite = Seite::Erststart;
    const auto bild = test::szene_zeichnen(*s, 900, 700);
    EXPECT_EQ(s->app.seite, Seite::Start);
    EXPECT_FALSE(bild.aktionen.startseite);
    EXPECT_FALSE(bild.aktionen.erststart);
    EXPECT_FALSE(bild.aktionen.trennen);
    EXPECT_EQ(bild.aktionen.dialog.tag, PasswortAktion::Keine);
    EXPECT_TRUE(test::szene_zeichnen(*s, 900, 700).aktionen.startseite);
}

TEST(Seitenrahmen, HdrTafelBlendetEinUndAus) {
    const std::pair<int64_t, std::optional<uint32_t>> faelle[] = {
        {0, 0u}, {125, 128u}, {250, 255u}, {2199, 255u}, {2600, 128u}, {2999, 0u}, {3000, std::nullopt}};
    for (const auto& [t, deckkraft] : faelle) EXPECT_EQ(hdr_deckkraft(t), deckkraft) << t;
}

TEST(Seitenrahmen, Zeitfenster) {
    const Zeitpunkt t = Zeitpunkt{} + std::chrono::hours(3);
    using std::chrono::milliseconds;
    EXPECT_TRUE(innerhalb(t, t + milliseconds(2999), 2));
    EXPECT_FALSE(innerhalb(t, t + milliseconds(3000), 2));
    EXPECT_TRUE(innerhalb(t + milliseconds(50000), t, 0)) << "an instant in the future counts as fresh";
}

TEST(Seitenrahmen, Zieltext) {
    EXPECT_EQ(zieltext(sprache_englisch(), 12345678u, "x"), "ID 012 345 678");
    EXPECT_EQ(zieltext(sprache_englisch(), 1999999999u, "x"), "ID 999 999 999");
    EXPECT_EQ(zieltext(sprache_englisch(), std::nullopt, "host:9001"), "host:9001");
}

// Over the picture (the canvas already holds one), with the menu closed.
struct MitBild : ::testing::Test {
    void SetUp() override {
        s = test::szene_bauen("verbinden", sprache_englisch());
        s->app.bild_gezeigt = true;
    }
    std::unique_ptr<test::Szene> s;
};

TEST_F(MitBild, MausHinweisVerschwindetMitDemLoslassen) {
    s->app.maus_gefangen = true;
    s->app.maus_hinweis_seit = s->dienste.jetzt_ - std::chrono::milliseconds(2500);
    test::szene_zeichnen(*s, 900, 700);
    EXPECT_TRUE(s->app.maus_hinweis_seit);
    s->app.maus_gefangen = false;
    test::szene_zeichnen(*s, 900, 700);
    EXPECT_FALSE(s->app.maus_hinweis_seit);
    s->app.maus_gefangen = true;
    s->app.maus_hinweis_seit = s->dienste.jetzt_ - std::chrono::seconds(3);
    test::szene_zeichnen(*s, 900, 700);
    EXPECT_FALSE(s->app.maus_hinweis_seit);
}

TEST_F(MitBild, EscBalkenWaechstMitDerZeit) {
    // At 1 s the bar is 150 pixels long: opaque-ish cyan up to W/2 - 150 + 149.
    s->app.esc_seit = s->dienste.jetzt_ - std::chrono::seconds(1);
    const auto b = test::szene_zeichnen(*s, 900, 700);
    const auto px = [&](int32_t x) { return b.pixel[size_t(700 - 72) * 900 + size_t(x)]; };
    EXPECT_EQ(px(300 + 149), px(300));
    EXPECT_NE(px(300 + 150), px(300));
    s->app.esc_seit = s->dienste.jetzt_ - std::chrono::milliseconds(399);
    const auto leer = test::szene_zeichnen(*s, 900, 700);
    EXPECT_TRUE(std::all_of(leer.pixel.begin(), leer.pixel.end(), [](uint32_t p) { return p == 0; }));
}

// The hold-ESC panel is 340 pixels wide in every language, its bar 300:
// the hint's text stays above the bar, inside the panel, in all 29.
TEST(Seitenrahmen, EscHinweisBleibtInSeinerTafel) {
    constexpr int32_t B = 1280, H = 720;
    for (const Sprache& sprache : sprachen()) {
        auto s = test::szene_bauen("verbinden", sprache);
        s->app.bild_gezeigt = true;
        s->app.esc_seit = s->dienste.jetzt_ - std::chrono::seconds(1);
        const auto bild = test::szene_zeichnen(*s, B, H);
        // The text's rows (baseline H - 86) hold light text only above the
        // bar; the panel's brackets and the bar are cyan, without red.
        int32_t links = B, rechts = -1;
        for (int32_t y = H - 100; y < H - 78; ++y)
            for (int32_t x = 0; x < B; ++x)
                if ((bild.pixel[size_t(y) * B + size_t(x)] >> 16 & 0xFF) > 60) {
                    links = std::min(links, x);
                    rechts = std::max(rechts, x);
                }
        ASSERT_GE(rechts, 0) << sprache.code << ": no hint drawn";
        EXPECT_GE(links, B / 2 - 150) << sprache.code << ": " << text_nachschlagen(sprache, TextKennung::HoldEscHint);
        EXPECT_LT(rechts, B / 2 + 150) << sprache.code << ": " << text_nachschlagen(sprache, TextKennung::HoldEscHint);
    }
}

TEST_F(MitBild, HdrTafelWirdNachDreiSekundenGeloescht) {
    s->app.hdr_tafel_seit = s->dienste.jetzt_ - std::chrono::milliseconds(3000);
    test::szene_zeichnen(*s, 900, 700);
    EXPECT_FALSE(s->app.hdr_tafel_seit);
}

TEST_F(MitBild, MeldungUndHinweiseUeberDemBild) {
    s->dienste.sitzung_.lagekennung = TextKennung::NoDisplayLocked;
    Dateislot senden;
    senden.zahlen.erledigt = 1'234'567;
    senden.zahlen.gesamt = 9'876'543;
    s->dienste.sitzung_.dateislots[0] = senden;
    const auto b = test::szene_zeichnen(*s, 900, 700);
    const auto& g = b.pixel;
    // Message box from y 16, notice pill 26 high ending 22 above the bottom.
    EXPECT_NE(g[size_t(20) * 900 + 450], 0u);
    EXPECT_NE(g[size_t(700 - 48 + 2) * 900 + 450], 0u);
    EXPECT_EQ(g[size_t(700 - 10) * 900 + 450], 0u);
}

// Where two drawings of the session menu differ: the rows from `oben` to
// `unten` (exclusive) and how many of the differing pixels are amber.
struct Unterschied {
    int32_t oben = -1, unten = -1;
    size_t bernstein = 0;
};

// The Picture tab of the "hud" scene drawn as it is and after `aendern`.
Unterschied menue_unterschied(const std::function<void(test::Szene&)>& aendern) {
    constexpr int32_t B = 1180, H = 650;
    // Without the sample's converted candidate, stored options and spread.
    const auto schlicht = [] {
        auto s = test::szene_bauen("hud", sprache_englisch());
        for (KandidatEintrag& k : s->dienste.sitzung_.kandidaten) k.merker = false;
        s->dienste.tasten_.gespeichert = false;
        s->dienste.sitzung_.uhrabgleich->streuung_ms = 0;
        return s;
    };
    auto vorher = schlicht();
    auto nachher = schlicht();
    aendern(*nachher);
    const auto a = test::szene_zeichnen(*vorher, B, H);
    const auto b = test::szene_zeichnen(*nachher, B, H);
    Unterschied u;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < B; ++x) {
            const uint32_t p = b.pixel[size_t(y) * B + size_t(x)];
            if (p == a.pixel[size_t(y) * B + size_t(x)]) continue;
            if (u.oben < 0) u.oben = y;
            u.unten = y + 1;
            const uint32_t r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, bl = p & 0xFF;
            if (r > 150 && g > 90 && g < r && bl < 60) ++u.bernstein;
        }
    return u;
}

// What the frame gathers for the menu reaches it: the host's "converted"
// flag of a candidate, a codec change asked for a moment ago, and the
// keyboard options stored for this host. Each shows as one short line of
// text; a codec change in amber, for at most 4 whole seconds.
TEST(Seitenrahmen, MenueZeigtGesammelteWerte) {
    using std::chrono::milliseconds;
    struct Fall {
        const char* was;
        std::function<void(test::Szene&)> aendern;
        bool sichtbar, bernstein;
    };
    const auto wechsel_vor = [](milliseconds vor) {
        return [vor](test::Szene& s) { s.dienste.sitzung_.codecwechsel_seit = s.dienste.jetzt_ - vor; };
    };
    const auto bildschirmwunsch_vor = [](milliseconds vor) {
        return [vor](test::Szene& s) {
            s.dienste.sitzung_.bildschirmwunsch_offen = {Bildschirmwunsch::Art::Automatisch, {}, s.dienste.jetzt_ - vor};
        };
    };
    const Fall faelle[] = {
        {"converted under candidate 1", [](test::Szene& s) { s.dienste.sitzung_.kandidaten[0].merker = true; }, true,
         false},
        {"converted under candidate 2", [](test::Szene& s) { s.dienste.sitzung_.kandidaten[1].merker = true; }, true,
         false},
        {"codec change just asked", wechsel_vor(milliseconds(0)), true, true},
        {"codec change 4.9 s ago", wechsel_vor(milliseconds(4999)), true, true},
        {"codec change 5 s ago", wechsel_vor(milliseconds(5000)), false, false},
        {"screen change just asked", bildschirmwunsch_vor(milliseconds(0)), true, true},
        {"screen change 4.9 s ago", bildschirmwunsch_vor(milliseconds(4999)), true, true},
        {"screen change 5 s ago, never settled", bildschirmwunsch_vor(milliseconds(5000)), false, false},
        {"keyboard options stored for this host", [](test::Szene& s) { s.dienste.tasten_.gespeichert = true; }, true,
         false},
        {"latency spread in the strip", [](test::Szene& s) { s.dienste.sitzung_.uhrabgleich->streuung_ms = 6; },
         true, false},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.was);
        const Unterschied u = menue_unterschied(f.aendern);
        if (!f.sichtbar) {
            EXPECT_EQ(u.oben, -1);
            continue;
        }
        if (u.oben < 0) {
            ADD_FAILURE() << "nothing changed on screen";
            continue;
        }
        EXPECT_LE(u.unten - u.oben, 16) << "one line of small text, rows " << u.oben << ".." << u.unten;
        EXPECT_EQ(u.bernstein > 20, f.bernstein) << u.bernstein;
    }
}

// A wish for a screen the host no longer has: "Switching screen …" for
// fewer than 5 whole seconds, then the Picture tab says which screen shows
// instead, as it does when no switch was asked for.
TEST(Seitenrahmen, NachDemBildschirmwechselFolgtDerAusweichtext) {
    constexpr int32_t B = 1180, H = 650;
    const auto zeichnen = [](std::optional<std::chrono::milliseconds> wunsch_vor) {
        auto s = test::szene_bauen("hud", sprache_englisch());
        Sitzungsstand& st = s->dienste.sitzung_;
        st.bildschirmwunsch_kennung = "9-9-9";
        st.bildschirmwunsch_name = "Beamer";
        if (wunsch_vor)
            st.bildschirmwunsch_offen = {Bildschirmwunsch::Art::Kennung, "9-9-9", s->dienste.jetzt_ - *wunsch_vor};
        return test::szene_zeichnen(*s, B, H).pixel;
    };
    const auto ausweichen = zeichnen(std::nullopt);
    EXPECT_NE(zeichnen(std::chrono::milliseconds(4000)), ausweichen) << "switching first";
    EXPECT_EQ(zeichnen(std::chrono::milliseconds(5000)), ausweichen);
}

// The detailed statistics draw the latency's spread as a pale band over
// the chain, centred on the total: with a spread of 8 ms pixels of the bar
// turn lighter in every channel (the value text, cyan, never gains red).
TEST(Seitenrahmen, NerdZeigtDieStreuungAlsBand) {
    constexpr int32_t B = 900, H = 700;
    auto ohne = test::szene_bauen("nerd", sprache_englisch());
    auto mit = test::szene_bauen("nerd", sprache_englisch());
    ohne->dienste.sitzung_.uhrabgleich->streuung_ms = 0;
    mit->dienste.sitzung_.uhrabgleich->streuung_ms = 8;
    const auto a = test::szene_zeichnen(*ohne, B, H);
    const auto b = test::szene_zeichnen(*mit, B, H);
    size_t heller = 0;
    for (size_t i = 0; i < a.pixel.size(); ++i) {
        const auto kanal = [](uint32_t p, int k) { return p >> (8 * k) & 0xFF; };
        if (kanal(b.pixel[i], 0) > kanal(a.pixel[i], 0) && kanal(b.pixel[i], 1) > kanal(a.pixel[i], 1) &&
            kanal(b.pixel[i], 2) > kanal(a.pixel[i], 2))
            ++heller;
    }
    EXPECT_GE(heller, 100u) << "no band";
}

// The notices come from the session's two report slots: a running transfer
// while it runs, an ended one for 5 whole seconds; receiving above sending.
TEST_F(MitBild, DateihinweiseAusDenBerichtsplaetzen) {
    using namespace std::chrono_literals;
    Dateislot senden;  // running: no time
    senden.zahlen.erledigt = 1'234'567;
    senden.zahlen.gesamt = 9'876'543;
    Dateislot fertig;
    fertig.phase = Dateiphase::Fertig;
    fertig.zahlen.dateien = 3;
    fertig.zahlen.richtung = 1;
    const Hinweistext laeuft{"Sending files: 1.2 of 9.9 MB", 0xD7E3EC}, bereit{"Files ready to paste: 3", 0x00E5FF};
    const struct {
        std::chrono::milliseconds alter;  // of the finished report
        std::vector<Hinweistext> erwartet;
    } faelle[] = {
        {0ms, {bereit, laeuft}},
        {5999ms, {bereit, laeuft}},
        {6000ms, {laeuft}},
        {-2000ms, {bereit, laeuft}},  // stored "later" than now: fresh
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.alter.count());
        fertig.zeit = s->dienste.jetzt_ - f.alter;
        s->dienste.sitzung_.dateislots = {senden, fertig};
        const auto gezeichnet = test::szene_zeichnen(*s, 900, 700);
        s->dienste.sitzung_.dateislots = {};
        auto erwartet = test::szene_zeichnen(*s, 900, 700);
        Leinwand l(erwartet.pixel, 900, 700);
        hinweise_zeichnen(test::szenenschriften(), l, 900, 700, f.erwartet);
        EXPECT_TRUE(gezeichnet.pixel == erwartet.pixel);
    }
    // Nothing ran and nothing ended lately: no notice at all.
    fertig.zeit = s->dienste.jetzt_ - 7s;
    s->dienste.sitzung_.dateislots = {std::nullopt, fertig};
    const auto leer = test::szene_zeichnen(*s, 900, 700);
    EXPECT_TRUE(std::all_of(leer.pixel.begin(), leer.pixel.end(), [](uint32_t p) { return p == 0; }));
}

}  // namespace
}  // namespace vx
