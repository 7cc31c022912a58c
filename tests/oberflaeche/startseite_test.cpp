// The home screen through the page frame: what a click at a place yields,
// the list's scrolling and highlighting, the notice's time window and the
// login-item cache.
#include <gtest/gtest.h>

#include "src/oberflaeche/ui_text.h"
#include "tests/oberflaeche/gemeinsam.h"
#include "tests/werkzeug/szenen.h"

namespace vx {
namespace {

using test::Szene;
using A = StartAktion::Art;

using test::BLOCK;
using test::L;
using test::T;

// Sets pointer and click on the scene, draws one frame and returns what the start page reported.
// The click is handled during drawing, so an action exists only after the frame. Pointer and click
// are written anew on every call, so a test may click several times on one scene.
StartAktion start_klicken(Szene& s, int32_t x, int32_t y) {
    s.app.oberflaeche.zeiger_x = x;
    s.app.oberflaeche.zeiger_y = y;
    s.app.oberflaeche.klick = 1;
    // The fixed coordinates in the tests hold for a 900 x 700 frame; another size would move the
    // block and the footer.
    auto bild = test::szene_zeichnen(s, 900, 700);
    EXPECT_TRUE(bild.aktionen.startseite.has_value());
    // EXPECT_TRUE doesn't stop the test, so a missing start page falls back to a default action
    // instead of reading an empty optional.
    return bild.aktionen.startseite.value_or(StartAktion{});
}

// One click case: the scene and typed address before the click, the place, and the kind and text
// of the action expected from it.
struct Fall {
    const char* was;
    const char* szene;
    int32_t x, y;
    const char* adresse;
    A art;
    const char* text;
};

TEST(Startseite, KlickTabelle) {
    // Host rows start 34 apart, at 174 and 208 below T. An offset of 15 lands inside a row, while
    // 174 + 32 = 206 lands in the gap before the second one.
    const Fall faelle[] = {
        {"Connect with a typed address", "start", L + 20, T + 430, "  10.0.0.7 ", A::EingabeVerbinden, "  10.0.0.7 "},
        {"Connect with an empty field", "start", L + 20, T + 430, "", A::Keine, ""},
        {"first host row", "start", 300, T + 174 + 15, "", A::HostWaehlen, "192.168.178.23:9001"},
        {"second host row", "start", 300, T + 208 + 15, "x", A::HostWaehlen, "192.168.178.40:9001"},
        {"between rows", "start", 300, T + 174 + 32, "", A::Keine, ""},
        {"share button", "start", 450, T + 430, "", A::FreigabeUmschalten, ""},
        {"close button", "start", 640, T + 430, "", A::FensterZu, ""},
        {"rename", "start", L + 540, T + 480, "", A::GeraetenameAendern, ""},
        {"prevent sleep row", "start", 300, T + 510, "", A::RuhezustandUmschalten, ""},
        {"start at login row", "start", 300, T + 538, "", A::AutostartUmschalten, ""},
        {"Updates", "start", 815, 30, "", A::UpdatesOeffnen, ""},
        {"language name", "start", 880, 675, "", A::SprachlisteUmschalten, ""},
        {"empty place", "start", 40, 300, "", A::Keine, ""},
        {"page under the open language list", "sprachwahl", L + 20, T + 430, "abc", A::Keine, ""},
        {"dimmed area around the list", "sprachwahl", 5, 5, "", A::SprachlisteUmschalten, ""},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.was);
        // Each case gets its own scene, because a click or a typed address would otherwise carry
        // over into the next case.
        auto s = test::szene_bauen(f.szene, sprache_englisch());
        s->app.adresse = f.adresse;
        const StartAktion a = start_klicken(*s, f.x, f.y);
        EXPECT_EQ(a.art, f.art);
        // The typed address comes back with its blanks untouched, and a clicked host row yields
        // its own address even when something else is typed.
        EXPECT_EQ(a.text, f.text);
    }
}

TEST(Startseite, HostzeileTraegtNameUndId) {
    auto s = test::szene_bauen("start", sprache_englisch());
    const StartAktion a = start_klicken(*s, 300, T + 174 + 15);
    EXPECT_EQ(a.name, "Arbeitszimmer-PC");
    EXPECT_EQ(a.id, 482913075u);
}

TEST(Startseite, OhneHostrolleTeilenConnectUndSchliessenDieZeile) {
    auto s = test::szene_bauen("start", sprache_englisch());
    // Without the host role the share button is gone and the two remaining buttons split the width
    // of 560 between them.
    s->dienste.rolle_.reset();
    // Connect is (560 - 20) / 2 = 270 wide; the close button starts 20 further.
    EXPECT_EQ(start_klicken(*s, L + 269, T + 430).art, A::Keine);
    s->app.adresse = "host";
    // The same pixel yielded nothing with an empty address, so that earlier result came from the
    // empty field and not from missing the button. 269 is Connect's last column.
    EXPECT_EQ(start_klicken(*s, L + 269, T + 430).art, A::EingabeVerbinden);
    // 280 lies in the gap, which covers 270 to 289; 290 is the close button's first column.
    EXPECT_EQ(start_klicken(*s, L + 280, T + 430).art, A::Keine);
    EXPECT_EQ(start_klicken(*s, L + 290, T + 430).art, A::FensterZu);
    // With the host role this place toggles sleep prevention, as the click table shows; without
    // the role it must not react.
    EXPECT_EQ(start_klicken(*s, 300, T + 510).art, A::Keine);
}

// Repeats the list's layout arithmetic to find a cell, since the cell width depends on the
// measured names. A change to the list's margins, cell size or number of languages must be made
// here too.
TEST(Startseite, SpracheWaehlenInDerListe) {
    auto s = test::szene_bauen("sprachwahl", sprache_englisch());
    Oberflaeche& o = test::szenenschriften();
    int32_t breiteste = 0;
    for (const Sprache& sp : sprachen()) breiteste = std::max(breiteste, textbreite(o, sp.name, 13, 1));
    const int32_t z = breiteste + 30;
    // f is how many columns fit across, r how many rows fit down: (700 - 84) / 30 = 20.
    const int32_t f = (900 - 76) / z, r = (700 - 84) / 30;
    // Aims for four columns, takes more if the rows would not fit the height, and stays within f.
    // (r + 28) / r is 29 / r rounded up, here 48 / 20 = 2, so four columns win wherever they fit.
    const int32_t k = std::min(f, std::max(std::min(f, 4), (r + 28) / r));
    // Again 29 divided and rounded up: four columns give 32 / 4 = 8 rows and a panel height of 8 *
    // 30 + 68 = 308.
    const int32_t reihen = (k + 28) / k, pw = k * z + 44, ph = reihen * 30 + 68;
    // The panel is centred but keeps at least 8 pixels to the top; a height of 308 gives y = 196.
    const int32_t x = (900 - pw) / 2, y = std::max(8, (700 - ph) / 2);
    // "Deutsch" is the second name: column 1, row 0.
    StartAktion a = start_klicken(*s, x + 22 + z + 5, y + 46 + 5);
    EXPECT_EQ(a.art, A::SpracheWaehlen);
    EXPECT_EQ(a.text, "de");
    // Inside the panel but on no cell: nothing.
    EXPECT_EQ(start_klicken(*s, x + 5, y + 5).art, A::Keine);
}

// The scene brings two rows of its own and the list shows four, so the largest offset is the row
// count minus four, or 0 for shorter lists. With 5 added rows, 7 - 4 = 3 replaces the wished 99;
// an offset of 2 within 10 rows stays as it is.
TEST(Startseite, ListenversatzBleibtInDerListe) {
    for (const auto& [weitere, wunsch, erwartet] :
         std::vector<std::tuple<int, uint64_t, uint64_t>>{{1, 5, 0}, {5, 99, 3}, {8, 99, 6}, {8, 2, 2}}) {
        auto s = test::szene_bauen("start", sprache_englisch());
        for (int i = 0; i < weitere; ++i) {
            GefundenesGeraet g;
            g.name = "Rechner " + std::to_string(i);
            // The address text is the map key, so each device needs its own address; equal ones
            // would overwrite each other and the row count would fall short.
            g.adresse.ip = {10, 0, 0, uint8_t(i + 1)};
            g.adresse.port = 9001;
            g.zuletzt = s->dienste.jetzt_;
            g.seit = s->dienste.jetzt_;
            s->dienste.geraete_.geraete[g.adresse.text()] = g;
        }
        s->app.listen_versatz = wunsch;
        // Drawing writes the corrected offset back into the app, which is why it is read after the
        // frame.
        test::szene_zeichnen(*s, 900, 700);
        EXPECT_EQ(s->app.listen_versatz, erwartet) << weitere + 2 << " rows";
        EXPECT_EQ(s->app.oberflaeche.listenzeilen_gesamt, uint64_t(weitere + 2));
        EXPECT_EQ(s->app.oberflaeche.listenbereich, (Rechteck{L, T + 174, 560, 132}));
    }
}

// The row's left edge is opaque cyan only when it is highlighted.
bool hervorgehoben(const test::Szenenbild& b, int32_t zeile) {
    // Samples a pixel 10 rows below the row's top. The factor 900 is the picture's width, so this
    // works only on pictures 900 wide.
    return b.pixel[size_t(T + 174 + 34 * zeile + 10) * 900 + L + 12] == 0x0000E5FFu;
}

TEST(Startseite, ZeileDesEingetippten_ZielsIstHervorgehoben) {
    // An ID matches with blanks or hyphens between its groups. An address needs its port: without
    // it no row is highlighted, which -1 stands for.
    const std::pair<const char*, int> faelle[] = {
        {"482 913 075", 0}, {"482-913-075", 0}, {"192.168.178.40:9001", 1}, {"192.168.178.40", -1}, {"", -1}};
    for (const auto& [adresse, zeile] : faelle) {
        auto s = test::szene_bauen("start", sprache_englisch());
        s->app.adresse = adresse;
        const auto bild = test::szene_zeichnen(*s, 900, 700);
        EXPECT_EQ(hervorgehoben(bild, 0), zeile == 0) << adresse;
        EXPECT_EQ(hervorgehoben(bild, 1), zeile == 1) << adresse;
    }
}

TEST(Startseite, HinweisGiltFuenfGanzeSekunden) {
    const Zeitpunkt t0 = Zeitpunkt{} + std::chrono::hours(5);
    const auto hinweis = [&](TextKennung k) {
        Meldung m;
        m.kennung = k;
        return std::optional<AppHinweis>(AppHinweis{m, t0});
    };
    using std::chrono::milliseconds;
    const Sprache& en = sprache_englisch();
    // The age counts in whole seconds: 5900 ms is still 5 and shows, 6000 ms is 6 and does not. A
    // notice dated 100 seconds ahead of the clock shows as well.
    EXPECT_TRUE(start_hinweis(hinweis(TextKennung::PreventSleepRefused), en, t0 + milliseconds(5900)).text);
    EXPECT_FALSE(start_hinweis(hinweis(TextKennung::PreventSleepRefused), en, t0 + milliseconds(6000)).text);
    EXPECT_TRUE(start_hinweis(hinweis(TextKennung::PreventSleepRefused), en, t0 - milliseconds(100000)).text);
    EXPECT_EQ(start_hinweis(hinweis(TextKennung::AutostartFailed), en, t0).farbe, 0xFFB300u);
    EXPECT_EQ(start_hinweis(hinweis(TextKennung::DesktopShortcutFailed), en, t0).farbe, 0xFFB300u);
    EXPECT_EQ(start_hinweis(hinweis(TextKennung::PreventSleepRefused), en, t0).farbe, 0x00E5FFu);
    EXPECT_FALSE(start_hinweis(std::nullopt, en, t0).text);
}

// Counts how often the login-item state is asked for, so that the test can tell a cached answer
// from a fresh one.
class ZaehlendeDienste : public test::Szenendienste {
public:
    int anmeldung_stand() override {
        ++fragen;
        return 2;
    }
    int fragen = 0;
};

TEST(Startseite, AnmeldestandHoechstensAlleHalbeSekunde) {
    Szene s;
    ZaehlendeDienste d;
    d.rolle_ = Hostrolle{};
    d.jetzt_ = Zeitpunkt{} + std::chrono::hours(2);
    s.app.sprache = &sprache_englisch();
    const auto bild = [&](int ms) {
        std::vector<uint32_t> px(900 * 700);
        Leinwand l(px, 900, 700);
        // Lends the shared fonts to this scene for one frame. The second swap must follow the
        // drawing, or later tests would find the shared object without them.
        std::swap(s.app.oberflaeche, test::szenenschriften());
        d.jetzt_ = Zeitpunkt{} + std::chrono::hours(2) + std::chrono::milliseconds(ms);
        oberflaeche_zeichnen(s.app, d, l, 900, 700);
        std::swap(s.app.oberflaeche, test::szenenschriften());
    };
    bild(0);
    bild(300);
    // The frame at 300 ms reuses the answer from 0 ms; at exactly 500 ms the state is asked for
    // again.
    EXPECT_EQ(d.fragen, 1);
    bild(500);
    EXPECT_EQ(d.fragen, 2);
    EXPECT_EQ(s.app.anmeldung, AutostartStand::An);
}

// The same place toggles the autostart in the click table; with KeinAdmin the row must ignore the
// click.
TEST(Startseite, AnmeldezeileOhneAdminReagiertNicht) {
    Oberflaeche& o = test::szenenschriften();
    std::vector<uint32_t> px(900 * 700);
    Leinwand l(px, 900, 700);
    EigenesGeraet e;
    e.autostart = AutostartStand::KeinAdmin;
    o.zeiger_x = 300;
    o.zeiger_y = T + 538;
    o.klick = 1;
    const StartAktion a = startseite_zeichnen(o, l, sprache_englisch(), {}, 0, "", std::nullopt, {}, 0, &e,
                                              TextKennung::Quit);
    // The surface is shared between tests, and klein_zeichnen resets only the pointer, so a click
    // left set here would reach its frames.
    o.klick = 0;
    o.zeiger_x = o.zeiger_y = -1;
    EXPECT_EQ(a.art, A::Keine);
}

// The page with this computer's role at the window's smallest size.
std::vector<uint32_t> klein_zeichnen(const Sprache& sprache, std::string_view adresse, const StartHinweis& hinweis) {
    Oberflaeche& o = test::szenenschriften();
    std::vector<uint32_t> px(size_t(FENSTER_MIN_BREITE) * FENSTER_MIN_HOEHE);
    Leinwand l(px, FENSTER_MIN_BREITE, FENSTER_MIN_HOEHE);
    EigenesGeraet e;
    e.autostart = AutostartStand::NichtInProgramme;
    e.ruhe_hinweis = "x";
    // Keeps the pointer off the page, so that compared pictures can't differ through hovering.
    o.zeiger_x = o.zeiger_y = -1;
    (void)startseite_zeichnen(o, l, sprache, {}, 0, adresse, std::nullopt, hinweis, 0, &e, TextKennung::Quit);
    return px;
}

// Whether two pictures of the smallest window agree in the given rows and
// columns.
bool gleich(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int32_t y0, int32_t y1, int32_t x0,
            int32_t x1) {
    // The end values are exclusive, and an empty range counts as equal.
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x)
            if (a[size_t(y) * FENSTER_MIN_BREITE + x] != b[size_t(y) * FENSTER_MIN_BREITE + x]) return false;
    return true;
}

TEST(Startseite, KleinstesFensterFasstBlockUndZweiMeldungszeilen) {
    for (const auto& [w, h] : std::vector<std::pair<int32_t, int32_t>>{
             {FENSTER_MIN_BREITE, FENSTER_MIN_HOEHE}, {900, 700}, {1280, 720}, {1280, 800}, {1920, 1080}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const StartBlock b = startblock(w, h);
        EXPECT_GE(b.t, START_RAND_OBEN);
        EXPECT_GE(b.l, 30);
        EXPECT_LE(b.l + b.b, w - 30);
        // One line height below the first message line, the second must still keep its distance
        // from the footer.
        EXPECT_LE(b.t + START_MELDUNG_OBEN + START_MELDUNG_ZEILE, h - START_FUSS_HOEHE - START_MELDUNG_ABSTAND);
    }
    // Where there is room the block stays centred.
    EXPECT_EQ(startblock(1280, 800).t, (800 - START_BLOCK_HOEHE) / 2);
}

TEST(Startseite, LangeMeldungBleibtUeberDerFusszeile) {
    const std::string lang = [] {
        std::string t;
        for (int i = 0; i < 60; ++i) t += "The host did not answer in time. ";
        return t;
    }();
    for (const char* code : {"en", "de", "ru", "ja"}) {
        SCOPED_TRACE(code);
        const Sprache& sprache = sprache_waehlen(code);
        // Stops if the lookup returned another language, since the checks below would then pass or
        // fail for the wrong one.
        ASSERT_EQ(sprache.code, code);
        // The two pictures differ only in the message, so every differing pixel belongs to it.
        const auto ohne = klein_zeichnen(sprache, "", {});
        const auto mit = klein_zeichnen(sprache, "", {lang, 0xFFB300});
        // The message area starts 13 rows above the message position, which leaves room for the
        // height of its letters.
        const int32_t meldung = startblock(FENSTER_MIN_BREITE, FENSTER_MIN_HOEHE).t + START_MELDUNG_OBEN - 13;
        // Must come out different: a message that is not drawn at all would satisfy the two checks
        // after it.
        EXPECT_FALSE(gleich(ohne, mit, meldung, FENSTER_MIN_HOEHE, 0, FENSTER_MIN_BREITE)) << "message not drawn";
        EXPECT_TRUE(gleich(ohne, mit, 0, meldung, 0, FENSTER_MIN_BREITE)) << "message drawn over the page";
        EXPECT_TRUE(gleich(ohne, mit, FENSTER_MIN_HOEHE - START_FUSS_HOEHE - 2, FENSTER_MIN_HOEHE, 0,
                           FENSTER_MIN_BREITE))
            << "message drawn over the footer";
    }
}

TEST(Startseite, LangeAdresseBleibtImFeld) {
    const StartBlock b = startblock(FENSTER_MIN_BREITE, FENSTER_MIN_HOEHE);
    const std::string breit(64, 'W');
    // 21 two-byte letters and two W make 44 bytes but 23 characters, so counting bytes as
    // characters would give a wrong length.
    const std::string mehrbytig = [] {
        std::string t;
        for (int i = 0; i < 21; ++i) t += "Ж";
        return t + "WW";
    }();
    for (const std::string& adresse : {breit, mehrbytig}) {
        const auto leer = klein_zeichnen(sprache_englisch(), "", {});
        const auto voll = klein_zeichnen(sprache_englisch(), adresse, {});
        const int32_t feld = b.t + 354;
        EXPECT_FALSE(gleich(leer, voll, feld, feld + 40, b.l, b.l + b.b)) << "address not drawn";
        // Compares the strips beside the block, from 20 rows above the field to 20 below its
        // height of 40, so text running out sideways shows up.
        EXPECT_TRUE(gleich(leer, voll, feld - 20, feld + 60, b.l + b.b, FENSTER_MIN_BREITE)) << "address leaves its field";
        EXPECT_TRUE(gleich(leer, voll, feld - 20, feld + 60, 0, b.l)) << "address leaves its field";
    }
}

}  // namespace
}  // namespace vx
