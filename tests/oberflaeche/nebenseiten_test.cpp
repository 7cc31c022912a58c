// The Updates page and the access-before-sign-in page through the page
// frame: what a click at a place yields, which buttons are offered and
// where, which rows are shown, and what a click changes in the page's state.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "src/oberflaeche/widgets.h"
#include "tests/werkzeug/szenen.h"

namespace vx {
namespace {

using test::Szene;
using U = UpdatesAktion;
using V = VorAnmeldungAktion::Art;

// The Updates page at 900 x 700: P = 680, X = 110, Y = 140; English labels
// take one line, so both rows are 38 high.
constexpr int32_t UX = 110, UY = 140;

// Drives both pages through whole frames: a test builds a scene, sets the page's state, places the
// pointer with a click, draws once and reads the actions the frame returns. The click must be set
// before the draw, because drawing is what matches it to a button or row. Other tests let the
// frame list its button areas or count pixels of one colour in the finished image. Drawing merely
// reports what was hit on the access page; vor_anmeldung_anwenden then changes the state, and its
// test calls it directly without a frame.
Szenenbild seite_klicken(Szene& s, int32_t x, int32_t y, uint64_t w = 900, uint64_t h = 700) {
    s.app.oberflaeche.zeiger_x = x;
    s.app.oberflaeche.zeiger_y = y;
    s.app.oberflaeche.klick = 1;
    return test::szene_zeichnen(s, w, h);
}

// Lends the surface a local vector that the frame fills with the areas of its controls, in drawing
// order.
std::vector<Rechteck> bedienflaechen(Szene& s, uint64_t w, uint64_t h) {
    std::vector<Rechteck> f;
    s.app.oberflaeche.bedienflaechen = &f;
    test::szene_zeichnen(s, w, h);
    // The scene outlives this function, so a pointer left here would refer to a destroyed vector
    // at the next draw.
    s.app.oberflaeche.bedienflaechen = nullptr;
    return f;
}

TEST(Updatesseite, KlickTabelle) {
    struct Fall {
        const char* was;
        bool installierbar;
        int32_t x, y;
        U aktion;
    };
    // The middle of the button row, which starts 332 below the page's top and is 38 high: 140 +
    // 332 + 19 = 491.
    const int32_t knopf_y = UY + 332 + 19;
    // Rows are inset by 24 on both sides, so they are 680 - 48 = 632 wide and their last pixel is
    // at offset 631. Two buttons are 335 wide with the second at 345, so 337 falls in the gap;
    // three are 220 wide and start at 0, 230 and 460.
    const Fall faelle[] = {
        {"first row", false, 300, UY + 76 + 5, U::PruefenUmschalten},
        {"first row's last pixel", false, UX + 24 + 631, UY + 76 + 37, U::PruefenUmschalten},
        {"first row, right of its end", false, UX + 24 + 632, UY + 76 + 5, U::Keine},
        {"between the rows", false, 300, UY + 76 + 38 + 4, U::Keine},
        {"second row", false, 300, UY + 38 + 86 + 20, U::InstallierenUmschalten},
        {"status line", false, 300, UY + 250, U::Keine},
        {"Check now of two", false, UX + 10, knopf_y, U::JetztPruefen},
        {"Back of two", false, UX + 345 + 10, knopf_y, U::Zurueck},
        {"gap between two buttons", false, UX + 337, knopf_y, U::Keine},
        {"Check now of three", true, UX + 10, knopf_y, U::JetztPruefen},
        {"Install update in the middle", true, UX + 230 + 10, knopf_y, U::Installieren},
        {"Back of three", true, UX + 460 + 10, knopf_y, U::Zurueck},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.was);
        auto s = test::szene_bauen("updates", sprache_englisch());
        s->app.updates.installierbar = f.installierbar;
        EXPECT_EQ(seite_klicken(*s, f.x, f.y).aktionen.updates, f.aktion);
    }
}

TEST(Updatesseite, KnoepfeTeilenDieBreite) {
    for (const bool drei : {false, true}) {
        auto s = test::szene_bauen("updates", sprache_englisch());
        s->app.updates.installierbar = drei;
        // The gaps of 10 come off first: 660 / 3 = 220 for three buttons and 670 / 2 = 335 for
        // two.
        const int32_t bw = drei ? (680 - 20) / 3 : (680 - 10) / 2;
        std::vector<Rechteck> erwartet;
        for (int32_t i = 0; i < (drei ? 3 : 2); ++i) erwartet.push_back({UX + i * (bw + 10), UY + 332, bw, 38});
        // The whole list is compared, so the order counts, and the two rows that can be toggled
        // must not appear among the areas.
        EXPECT_EQ(bedienflaechen(*s, 900, 700), erwartet) << drei;
    }
}

TEST(Updatesseite, NiedrigeFensterRueckenDieSeiteNachOben) {
    // The tops fit a page 420 high, centred but never above 16: (500 - 420) / 2 = 40, while (400 -
    // 420) / 2 = -10 becomes 16.
    for (const auto& [h, y] : {std::pair<uint64_t, int32_t>{500, 40}, {400, 16}, {320, 16}}) {
        auto s = test::szene_bauen("updatesaus", sprache_englisch());
        const auto f = bedienflaechen(*s, 900, h);
        ASSERT_EQ(f.size(), 2u);
        // At height 320 the buttons start at 16 + 332 = 348, below the window's end, and their
        // areas are still expected in the list.
        EXPECT_EQ(f[0].y, y + 332) << h;
    }
}

// Pixels of one colour in the status lines' band.
size_t farbpunkte(const Szenenbild& b, uint32_t farbe) {
    size_t n = 0;
    // The band reaches from 14 above the line's position to 4 below two steps of 18, so it also
    // holds a status that wraps once. Just exact matches count; blended glyph edges do not.
    for (int32_t y = UY + 250 - 14; y < UY + 250 + 2 * 18 + 4; ++y)
        for (int32_t x = UX; x < UX + 680; ++x) n += (b.pixel[size_t(y) * b.breite + size_t(x)] & 0xFFFFFF) == farbe;
    return n;
}

TEST(Updatesseite, StatusMitVersionUndFarbe) {
    auto zeichnen = [](TextKennung status, std::string version) {
        auto s = test::szene_bauen("updates", sprache_englisch());
        s->app.updates.status = status;
        s->app.updates.version = std::move(version);
        return test::szene_zeichnen(*s, 900, 700);
    };
    const Szenenbild gefunden = zeichnen(TextKennung::UpdatesAvailable, "3.2.0");
    // A threshold instead of an exact count, so that small changes in how glyphs are drawn do not
    // break the test.
    EXPECT_GT(farbpunkte(gefunden, FARBE_HELL), 20u);
    EXPECT_EQ(farbpunkte(gefunden, FARBE_BERNSTEIN), 0u);
    // The version is part of the line.
    EXPECT_NE(gefunden.pixel, zeichnen(TextKennung::UpdatesAvailable, "9.9.9").pixel);
    const Szenenbild fehler = zeichnen(TextKennung::UpdatesFailed, "");
    EXPECT_GT(farbpunkte(fehler, FARBE_BERNSTEIN), 20u);
    EXPECT_EQ(farbpunkte(fehler, FARBE_HELL), 0u);
}

// The access-before-sign-in page at 900 x 700: P = 680, X = 110, T = 55.
constexpr int32_t VX = 110, VT = 55, VB = (680 - 20) / 3;

VorAnmeldungAktion vklick(Szene& s, int32_t x, int32_t y, uint64_t w = 900, uint64_t h = 700) {
    return seite_klicken(s, x, y, w, h).aktionen.vor_anmeldung;
}

// The devices whose rows react, found by clicking down the list's column.
std::set<uint64_t> gezeigte_zeilen(Szene& s, uint64_t w = 900, uint64_t h = 700) {
    std::set<uint64_t> zeilen;
    for (int32_t y = VT + 50; y < VT + 414; y += 16) {
        const VorAnmeldungAktion a = vklick(s, VX + 30, y, w, h);
        // The value is the index in the whole list, not on the page: the second page reports 5 and
        // 6.
        if (a.art == V::GeraetUmschalten) zeilen.insert(a.wert);
    }
    return zeilen;
}

// Makes devices that are known and not chosen, with distinct numbers.
std::vector<VorAnmeldungGeraet> geraete(size_t n) {
    std::vector<VorAnmeldungGeraet> g;
    for (size_t i = 0; i < n; ++i) g.push_back({"Gerät " + std::to_string(i), uint32_t(100000000 + i), true, false});
    return g;
}

TEST(VorAnmeldungsseite, ZustaendeTabelle) {
    // The indices in gewaehlt and unbekannt refer to the whole list, and versatz is the first
    // device shown. The last four fields say which buttons must react.
    struct Fall {
        const char* was;
        size_t geraete;
        uint64_t versatz;
        bool eingerichtet, beschaeftigt, gesperrt;
        std::vector<size_t> gewaehlt, unbekannt;
        std::set<uint64_t> zeilen;
        bool zurueck_blaettern, vor_blaettern, speichern, entfernen;
    };
    const std::set<uint64_t> fuenf = {0, 1, 2, 3, 4};
    // Saving needs an existing setup or a chosen device, and no unknown device among the chosen.
    // Removing needs an existing setup. A request in progress blocks both and the rows, but paging
    // still works.
    const Fall faelle[] = {
        {"no devices", 0, 0, false, false, false, {}, {}, {}, false, false, false, false},
        {"seven devices, first page", 7, 0, true, false, false, {}, {}, fuenf, false, true, true, true},
        {"seven devices, second page", 7, 5, true, false, false, {}, {}, {5, 6}, true, false, true, true},
        {"first row past the end", 7, 9, true, false, false, {}, {}, {}, true, false, true, true},
        {"three devices: no paging", 3, 0, true, false, false, {}, {}, {0, 1, 2}, false, false, true, true},
        {"not set up, nothing chosen", 3, 0, false, false, false, {}, {}, {0, 1, 2}, false, false, false, false},
        {"not set up, one known chosen", 3, 0, false, false, false, {1}, {}, {0, 1, 2}, false, false, true, false},
        {"an unknown device chosen", 3, 0, true, false, false, {2}, {2}, {0, 1, 2}, false, false, false, true},
        {"a request in progress", 7, 0, true, true, false, {1}, {}, {}, false, true, false, false},
        {"list locked", 3, 0, true, false, true, {1}, {}, {}, false, false, false, false},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.was);
        auto s = test::szene_bauen("voranmeldung", sprache_englisch());
        VorAnmeldungStand& v = s->app.vor_anmeldung;
        v.geraete = geraete(f.geraete);
        for (size_t i : f.gewaehlt) v.geraete[i].gewaehlt = true;
        for (size_t i : f.unbekannt) v.geraete[i].bekannt = false;
        v.versatz = f.versatz;
        v.eingerichtet = f.eingerichtet;
        v.beschaeftigt = f.beschaeftigt;
        v.gesperrt = f.gesperrt;
        EXPECT_EQ(gezeigte_zeilen(*s), f.zeilen);
        const VorAnmeldungAktion zurueck = vklick(*s, VX + 30, VT + 420);
        // Compares the whole action: 0 means back, 1 in the check below means on, and 5 is the
        // page size. A button that is not offered must yield the empty action.
        EXPECT_EQ(zurueck, (f.zurueck_blaettern ? VorAnmeldungAktion{V::Blaettern, 0, 5} : VorAnmeldungAktion{}));
        const VorAnmeldungAktion vor = vklick(*s, VX + 80, VT + 420);
        EXPECT_EQ(vor, (f.vor_blaettern ? VorAnmeldungAktion{V::Blaettern, 1, 5} : VorAnmeldungAktion{}));
        EXPECT_EQ(vklick(*s, VX + 10, VT + 500).art, f.speichern ? V::Speichern : V::Keine);
        EXPECT_EQ(vklick(*s, VX + VB + 20, VT + 500).art, f.entfernen ? V::ZugriffEntfernen : V::Keine);
        // Back has to react in each state of the table, even while the list is locked or a request
        // is running.
        EXPECT_EQ(vklick(*s, VX + 2 * VB + 30, VT + 500).art, V::Zurueck);
    }
}

// The warning line's band: amber only while a chosen device is unknown.
TEST(VorAnmeldungsseite, WarnungFuerUnbekannteWahl) {
    for (const bool unbekannt : {false, true}) {
        auto s = test::szene_bauen("voranmeldung", sprache_englisch());
        // Relies on the scene's third device being an unknown one; choosing a known device would
        // raise no warning.
        s->app.vor_anmeldung.geraete[2].gewaehlt = unbekannt;
        const Szenenbild b = test::szene_zeichnen(*s, 900, 700);
        size_t bernstein = 0;
        for (int32_t y = VT + 440; y < VT + 480; ++y)
            for (int32_t x = VX; x < VX + 680; ++x)
                bernstein += (b.pixel[size_t(y) * b.breite + size_t(x)] & 0xFFFFFF) == FARBE_BERNSTEIN;
        EXPECT_EQ(bernstein > 20, unbekannt);
    }
}

TEST(VorAnmeldungsseite, NiedrigesSchmalesFensterZeigtEineZeile) {
    auto s = test::szene_bauen("voranmeldung", sprache_englisch());
    s->app.vor_anmeldung.geraete = geraete(7);
    // The scan keeps the coordinates of the 900 x 700 layout, and its lower part lies outside this
    // window. It therefore asks for one hit at least, not for particular rows.
    EXPECT_GE(gezeigte_zeilen(*s, 320, 320).size(), 1u);
}

TEST(VorAnmeldungsseite, KlickAendertDenStand) {
    struct Fall {
        const char* was;
        VorAnmeldungAktion aktion;
        bool eigenes_konto;
        uint64_t versatz_vorher, versatz_nachher;
        bool gewaehlt_1;
    };
    // Paging on stops at the last index, 6 of seven devices: 5 + 5 becomes 6. With UINT64_MAX, 3 +
    // amount would wrap to 2, so the limit has to hold without relying on that sum. Paging back
    // from 3 by 5 stops at 0 in the same way. Index 7 is the first one past the list.
    const Fall faelle[] = {
        {"toggle device 1", {V::GeraetUmschalten, 0, 1}, true, 0, 0, true},
        {"toggle outside the list", {V::GeraetUmschalten, 0, 7}, true, 0, 0, false},
        {"toggle on another account's list", {V::GeraetUmschalten, 0, 1}, false, 0, 0, false},
        {"page on", {V::Blaettern, 1, 5}, true, 0, 5, false},
        {"page on stops at the last device", {V::Blaettern, 1, 5}, true, 5, 6, false},
        {"page on from past the end", {V::Blaettern, 1, 5}, true, 9, 6, false},
        {"page on by a huge value", {V::Blaettern, 1, UINT64_MAX}, true, 3, 6, false},
        {"page back", {V::Blaettern, 0, 5}, true, 6, 1, false},
        {"page back stops at 0", {V::Blaettern, 0, 5}, true, 3, 0, false},
        {"save changes nothing", {V::Speichern, 0, 0}, true, 3, 3, false},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.was);
        VorAnmeldungStand v;
        v.geraete = geraete(7);
        v.eigenes_konto = f.eigenes_konto;
        v.versatz = f.versatz_vorher;
        vor_anmeldung_anwenden(v, f.aktion);
        EXPECT_EQ(v.versatz, f.versatz_nachher);
        EXPECT_EQ(v.geraete[1].gewaehlt, f.gewaehlt_1);
    }
    // An empty list has no last index, and size - 1 would wrap to a huge number. The offset has to
    // fall back to 0.
    VorAnmeldungStand leer;
    leer.versatz = 4;
    vor_anmeldung_anwenden(leer, {V::Blaettern, 1, 5});
    EXPECT_EQ(leer.versatz, 0u);
}

}  // namespace
}  // namespace vx
