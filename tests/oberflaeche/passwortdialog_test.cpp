// The password dialog over the status panel: clicks, the caret, the wait
// after too many attempts, and the panel below staying inert.
#include <gtest/gtest.h>

#include "tests/werkzeug/szenen.h"

namespace vx {
namespace {

using test::Szene;

// Tests the password dialog by drawing whole frames: platz_fuer measures where the dialog lies,
// dialog_klicken draws one frame with a click, and the returned actions show what was hit. Between
// frames the tests change the session, the clock or the typed text directly, so the next frame has
// to pick the change up. Drawing reports clicks without carrying them out, but it does clear the
// field itself when the count of failed attempts changes.
struct Dialogergebnis {
    OberflaechenAktionen a;
    test::Szenenbild bild;
};

Dialogergebnis dialog_klicken(Szene& s, int32_t x, int32_t y, uint64_t breite = 900, uint64_t hoehe = 700) {
    s.app.oberflaeche.zeiger_x = x;
    s.app.oberflaeche.zeiger_y = y;
    s.app.oberflaeche.klick = 1;
    auto bild = test::szene_zeichnen(s, breite, hoehe);
    // Braced initialisers run from left to right, so the actions are copied before the image is
    // moved.
    return {bild.aktionen, std::move(bild)};
}

// Layout of "zugangalt" at 900 x 700 (English): w 560 from x 170; body two
// lines, the allow text one line, then the code line. Computed as the
// dialog does, so the table below names places by what lies there.
struct Platz {
    // A p of 0 means that the underline was not found.
    int32_t x = 170, p = 0, q = 0;
};

Platz platz_fuer(Szene& s) {
    // Draw once without a click and find the field's underline (opaque
    // cyan across the field) to learn p.
    s.app.oberflaeche.klick = 0;
    // Keeps the pointer off the window, so nothing is drawn as hovered while the colour is
    // searched.
    s.app.oberflaeche.zeiger_x = s.app.oberflaeche.zeiger_y = -1;
    const auto b = test::szene_zeichnen(s, 900, 700);
    Platz pl;
    // Goes through column 400, which crosses the field, and the lowest matching row wins. The
    // underline lies 73 below p.
    for (int32_t y = 0; y < 700; ++y)
        if (b.pixel[size_t(y) * 900 + 400] == 0x0000E5FFu) pl.p = y - 73;
    // The button row's top: 88 down to the text below the field, two lines of 19 and a gap of 18,
    // so p + 144.
    pl.q = pl.p + 88 + 2 * 19 + 18;
    return pl;
}

TEST(Passwortdialog, KlickTabelle) {
    auto s = test::szene_bauen("zugang", sprache_englisch());
    const Platz pl = platz_fuer(*s);
    ASSERT_GT(pl.p, 0);
    // The field starts 28 inside the dialog and is 560 - 56 = 504 wide, so "show" is aimed at 20
    // pixels before its right end.
    struct Fall {
        const char* was;
        int32_t x, y;
        int64_t tag;
    } faelle[] = {
        {"Connect", pl.x + 40, pl.q + 20, PasswortAktion::Abschicken},
        {"Cancel", pl.x + 400, pl.q + 20, PasswortAktion::Abbrechen},
        {"show", pl.x + 28 + 504 - 20, pl.p + 50, PasswortAktion::Anzeigen},
        {"field", pl.x + 60, pl.p + 50, PasswortAktion::Schreibmarke},
        {"ask for Allow", pl.x + 40, pl.p - 20, PasswortAktion::Erbitten},
        {"panel outside", pl.x + 5, pl.q + 60, PasswortAktion::Keine},
        {"Disconnect of the status panel under the dialog", 450, 700 - 70, PasswortAktion::Keine},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        // One scene serves all rows. That works because a frame only reports Cancel or Connect and
        // leaves the dialog open.
        const Dialogergebnis e = dialog_klicken(*s, f.x, f.y);
        EXPECT_EQ(e.a.dialog.tag, f.tag);
        EXPECT_FALSE(e.a.trennen);
    }
}

TEST(Passwortdialog, OhneDialogTrenntDerKnopf) {
    auto s = test::szene_bauen("verbinden", sprache_englisch());
    // The counterpart to the table's last row: the same point does hit Disconnect without a
    // dialog, so the dialog is what blocks it there.
    EXPECT_TRUE(dialog_klicken(*s, 450, 700 - 70).a.trennen);
}

TEST(Passwortdialog, SchreibmarkeBeimKlickInsFeld) {
    auto s = test::szene_bauen("zugang", sprache_englisch());
    const Platz pl = platz_fuer(*s);
    // Hidden: boundaries every 14 pixels from x + 40; halfway goes down.
    const std::pair<int32_t, uint64_t> faelle[] = {{pl.x + 30, 0}, {pl.x + 40 + 14, 1}, {pl.x + 40 + 7, 0},
                                                   {pl.x + 40 + 8, 1}, {pl.x + 40 + 200, 6}};
    // A click left of the text gives 0. At offset 200 the nearest boundary would be the 14th, but
    // "geheim" has six characters, so the caret stops at 6.
    for (const auto& [x, marke] : faelle) {
        const Dialogergebnis e = dialog_klicken(*s, x, pl.p + 50);
        EXPECT_EQ(e.a.dialog.tag, PasswortAktion::Schreibmarke);
        EXPECT_EQ(e.a.dialog.wert, marke) << x;
    }
}

TEST(Passwortdialog, WartezeitSperrtConnect) {
    auto s = test::szene_bauen("zugangwarten", sprache_englisch());
    const Platz pl = platz_fuer(*s);
    EXPECT_EQ(dialog_klicken(*s, pl.x + 40, pl.q + 20).a.dialog.tag, PasswortAktion::Keine);
    // Moves the scene's own clock, so the test does not have to wait.
    s->dienste.jetzt_ += std::chrono::seconds(20);  // the wait is over
    EXPECT_EQ(dialog_klicken(*s, pl.x + 40, pl.q + 20).a.dialog.tag, PasswortAktion::Abschicken);
    // With the wait over, an empty password must still keep Connect from reacting.
    s->app.passwort.clear();
    EXPECT_EQ(dialog_klicken(*s, pl.x + 40, pl.q + 20).a.dialog.tag, PasswortAktion::Keine);
}

TEST(Passwortdialog, Wartesekunden) {
    const Zeitpunkt t = Zeitpunkt{} + std::chrono::hours(1);
    using std::chrono::milliseconds;
    // Part seconds round up, so 1 ms still counts as 1 and the display does not reach 0 while the
    // wait lasts. A moment that has passed, or none at all, gives 0.
    EXPECT_EQ(wartesekunden(t + milliseconds(2300), t), 3u);
    EXPECT_EQ(wartesekunden(t + milliseconds(2000), t), 2u);
    EXPECT_EQ(wartesekunden(t + milliseconds(1), t), 1u);
    EXPECT_EQ(wartesekunden(t, t), 0u);
    EXPECT_EQ(wartesekunden(t - milliseconds(5), t), 0u);
    EXPECT_EQ(wartesekunden(std::nullopt, t), 0u);
}

TEST(Passwortdialog, PruefungSperrtBitteUndConnect) {
    auto s = test::szene_bauen("zugang", sprache_englisch());
    const Platz pl = platz_fuer(*s);
    // The places were measured before this change and have to stay valid after it.
    s->dienste.sitzung_.zugangsfrage->phase = Zugangsschritt::Pruefung;
    EXPECT_EQ(dialog_klicken(*s, pl.x + 40, pl.p - 20).a.dialog.tag, PasswortAktion::Keine);
    // The status line "Checking" keeps the buttons in place.
    EXPECT_EQ(dialog_klicken(*s, pl.x + 40, pl.q + 20).a.dialog.tag, PasswortAktion::Keine);
    EXPECT_EQ(dialog_klicken(*s, pl.x + 400, pl.q + 20).a.dialog.tag, PasswortAktion::Abbrechen);
}

TEST(Passwortdialog, NeuerVersuchLeertDasFeld) {
    auto s = test::szene_bauen("zugang", sprache_englisch());
    // Without a remembered attempt the next frame takes over the current count and must not treat
    // it as a new failure.
    s->app.gemerkter_versuch.reset();
    test::szene_zeichnen(*s, 900, 700);
    EXPECT_EQ(s->app.passwort, "geheim") << "the first request keeps what was typed";
    test::szene_zeichnen(*s, 900, 700);
    EXPECT_EQ(s->app.passwort, "geheim") << "the same attempt keeps it";
    // The count now differs from the remembered one. The next frame has to empty the text, set the
    // caret to 0 and remember 1.
    s->dienste.sitzung_.zugangsfrage->fehlversuche = 1;
    test::szene_zeichnen(*s, 900, 700);
    EXPECT_EQ(s->app.passwort, "");
    EXPECT_EQ(s->app.schreibmarke, 0u);
    EXPECT_EQ(s->app.gemerkter_versuch, 1u);
}

TEST(Passwortdialog, SchmaleFensterBleibenImBild) {
    for (uint64_t b : {120u, 228u, 400u}) {
        auto s = test::szene_bauen("zugangneu", sprache_englisch());
        s->app.passwort = std::string(128, 'W');
        // Far past the 128 characters, so drawing has to cope with a caret beyond the text, in
        // windows narrower than the dialog's usual 560.
        s->app.schreibmarke = 1000;
        const Dialogergebnis e = dialog_klicken(*s, 10, 10, b, 320);
        EXPECT_EQ(e.bild.pixel.size(), b * 320);
    }
}

}  // namespace
}  // namespace vx
