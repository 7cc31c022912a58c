// The Shortcuts tab of the session menu: which host controls it offers for
// which host, what a click on each yields, the controls that give way in a
// narrow menu, the emergency-exit button's fixed width and the notices.
#include <gtest/gtest.h>

#include "src/oberflaeche/panelzeilen.h"
#include "src/oberflaeche/sitzungsmenue.h"
#include "src/oberflaeche/ui_text.h"
#include "src/oberflaeche/wertetexte.h"
#include "tests/oberflaeche/gemeinsam.h"
#include "tests/werkzeug/szenen.h"

namespace vx {
namespace {

using test::EN;

// A 1180 x 650 canvas gives the full 1100 x 570 panel at (40, 40): content
// from x 60 to 1120, its middle at 590, the table's first row at y 226.
constexpr int32_t X = 60, R = 1120, M = 590, TABELLE_Y = 226;
int32_t zeile(int k) { return TABELLE_Y + k * 34; }
// Inside a control of row k that ends at the right edge.
Position rechts_in(int k) { return {R - 4, zeile(k) + 9}; }

using test::Zeichnung;

Zeichnung zeichnen(const SitzungsmenueWerte& w, Position zeiger, bool klick, const Sprache& s = EN) {
    Sitzungsmenueeingaben e;
    e.reiter = 3;
    e.werte = w;
    Oberflaeche& o = test::szenenschriften();
    o.zeiger_x = zeiger.x;
    o.zeiger_y = zeiger.y;
    o.klick = klick ? 1 : 0;
    Zeichnung z{std::vector<uint32_t>(size_t(1180) * 650, 0), {}};
    Leinwand l(z.px, 1180, 650);
    z.aktion = sitzungsmenue_zeichnen(o, l, s, 1180, 650, e);
    o.klick = 0;
    return z;
}

SitzungsmenueAktion klick(const SitzungsmenueWerte& w, Position p, const Sprache& s = EN) {
    return zeichnen(w, p, true, s).aktion;
}

SitzungsmenueWerte mac_host() {
    SitzungsmenueWerte w;
    w.host_mac = 1;
    w.bildschirmfoto = 1;
    w.systemtasten = 1;
    w.strg_cmd = 2;
    w.notausgang_anzeige = "Ctrl+Alt+Esc";
    return w;
}

SitzungsmenueWerte windows_host() {
    SitzungsmenueWerte w;
    w.sperren_windows = 1;
    w.strg_alt_entf = 1;
    w.systemtasten = 0;
    w.strg_cmd = 1;
    w.tastatur = tastaturtyp_lesen(1, false, 0);  // ISO stored
    w.notausgang_anzeige = "Ctrl+Alt+Esc";
    return w;
}

// Amber text or brackets: strong red, some green, little blue.
size_t bernstein_in(const Zeichnung& z, Rechteck r) {
    size_t n = 0;
    for (int32_t y = r.y; y < r.y + r.h; ++y)
        for (int32_t x = r.x; x < r.x + r.w; ++x) {
            const uint32_t p = z.px[size_t(y) * 1180 + size_t(x)];
            const uint32_t rot = p >> 16 & 0xFF, gruen = p >> 8 & 0xFF, blau = p & 0xFF;
            n += rot > 140 && gruen > 90 && blau < 60;
        }
    return n;
}

TEST(Kurzbefehlreiter, KlicksJeHost) {
    struct Fall {
        const char* was;
        SitzungsmenueWerte werte;
        Position wo;
        MenueTag tag;
        int64_t wert;
    };
    SitzungsmenueWerte ohne_sperre = windows_host();
    ohne_sperre.sperren_windows = 0;
    ohne_sperre.tastatur.reset();
    const Fall faelle[] = {
        {"Mac: system keys off", mac_host(), rechts_in(4), MenueTag::SystemtastenSetzen, 0},
        {"Mac: no swap switch", mac_host(), rechts_in(5), MenueTag::Keine, 0},
        {"Mac: lock", mac_host(), rechts_in(6), MenueTag::MacSperren, 0},
        {"Mac: screenshot", mac_host(), rechts_in(7), MenueTag::Drucktaste, 0},
        {"Mac: no keyboard type", mac_host(), rechts_in(0), MenueTag::Keine, 0},
        {"Mac: emergency exit", mac_host(), rechts_in(1), MenueTag::NotausgangAufnehmen, 0},
        {"Mac: switch's label", mac_host(), {M + 10, zeile(4) + 9}, MenueTag::SystemtastenSetzen, 0},
        {"Mac: description is no control", mac_host(), {M - 20, zeile(4) + 9}, MenueTag::Keine, 0},
        {"Windows: system keys on", windows_host(), rechts_in(4), MenueTag::SystemtastenSetzen, 1},
        {"Windows: swap off", windows_host(), rechts_in(5), MenueTag::StrgCmdTauschen, 0},
        {"Windows: lock", windows_host(), rechts_in(6), MenueTag::WindowsSperren, 0},
        {"Windows: Ctrl+Alt+Del", windows_host(), rechts_in(7), MenueTag::StrgAltEntf, 0},
        {"Windows: JIS", windows_host(), rechts_in(0), MenueTag::TastaturtypSetzen, 2},
        {"Windows without lock: switches stay", ohne_sperre, rechts_in(5), MenueTag::StrgCmdTauschen, 0},
        {"Windows without lock: none", ohne_sperre, rechts_in(6), MenueTag::Keine, 0},
        {"Windows without lock: no type row", ohne_sperre, rechts_in(0), MenueTag::Keine, 0},
    };
    for (const Fall& f : faelle) {
        const SitzungsmenueAktion a = klick(f.werte, f.wo);
        EXPECT_EQ(a.tag, f.tag) << f.was;
        EXPECT_EQ(a.wert, f.wert) << f.was;
        // Without the click only the pointer rests there.
        EXPECT_EQ(zeichnen(f.werte, f.wo, false).aktion.tag, MenueTag::Keine) << f.was;
    }
}

TEST(Kurzbefehlreiter, TastaturtypKnoepfe) {
    Oberflaeche& o = test::szenenschriften();
    const std::vector<int32_t> b = tastaturtyp_breiten(o, EN, 4, 1.0f);
    ASSERT_EQ(b.size(), 4u);
    // Auto, ISO, ANSI, JIS from left to right, 6 apart, the last ending at R.
    std::array<int32_t, 4> mitten{};
    int32_t x = R - (b[0] + b[1] + b[2] + b[3] + 18);
    for (size_t i = 0; i < 4; ++i) {
        mitten[i] = x + b[i] / 2;
        x += b[i] + 6;
    }
    const int64_t werte[] = {255, 1, 0, 2};
    for (uint8_t gespeichert : {uint8_t(255), uint8_t(1), uint8_t(0), uint8_t(2)}) {
        SitzungsmenueWerte w = windows_host();
        w.tastatur = tastaturtyp_lesen(gespeichert, false, 1);
        for (size_t i = 0; i < 4; ++i) {
            const SitzungsmenueAktion a = klick(w, {mitten[i], zeile(0) + 9});
            if (werte[i] == gespeichert) {
                EXPECT_EQ(a.tag, MenueTag::Keine) << "the chosen type " << int(gespeichert);
            } else {
                EXPECT_EQ(a.tag, MenueTag::TastaturtypSetzen) << i;
                EXPECT_EQ(a.wert, werte[i]) << i;
            }
        }
    }
    // While the question is pending no button counts as chosen, the row is
    // framed in amber and the question stands below the table instead of
    // the paragraph about the other keys.
    SitzungsmenueWerte w = windows_host();
    w.tastatur = tastaturtyp_lesen(1, true, 1);
    const SitzungsmenueAktion a = klick(w, {mitten[1], zeile(0) + 9});
    EXPECT_EQ(a.tag, MenueTag::TastaturtypSetzen);
    EXPECT_EQ(a.wert, 1);
    const Zeichnung frage = zeichnen(w, {-1, -1}, false);
    const Zeichnung ohne = zeichnen(windows_host(), {-1, -1}, false);
    const Rechteck rahmen{M - 6, zeile(0) - 8, R + 7 - (M - 6), 4};
    EXPECT_GT(bernstein_in(frage, rahmen), 8u);
    EXPECT_EQ(bernstein_in(ohne, rahmen), 0u);
    const Rechteck absatz{X, zeile(7) + 40, R - X, 36};
    EXPECT_GT(bernstein_in(frage, absatz), 50u);
    EXPECT_EQ(bernstein_in(ohne, absatz), 0u);
}

// The button keeps its width while it asks for the new shortcut, so a
// second click lands on it too.
TEST(Kurzbefehlreiter, NotausgangKnopfBehaeltSeineBreite) {
    Oberflaeche& o = test::szenenschriften();
    SitzungsmenueWerte w = mac_host();
    for (const char* anzeige : {"Ctrl+Alt+Esc", "Ctrl+Alt+Shift+ScrollLock+Pause+F24"}) {
        w.notausgang_anzeige = anzeige;
        const int32_t breite = std::max(textbreite(o, anzeige, 12, 1),
                                        textbreite(o, text_nachschlagen(EN, TextKennung::EmergencyExitPress), 12, 1)) +
                               28;
        for (uint8_t aufnahme : {uint8_t(0), uint8_t(1)}) {
            w.notausgang_aufnahme = aufnahme;
            EXPECT_EQ(klick(w, {R - breite + 1, zeile(1) + 9}).tag, MenueTag::NotausgangAufnehmen)
                << anzeige << " " << int(aufnahme);
            EXPECT_EQ(klick(w, {R - breite - 1, zeile(1) + 9}).tag, MenueTag::Keine) << anzeige << " " << int(aufnahme);
        }
    }
    // Recording shows the amber request on the button.
    w.notausgang_anzeige = "Ctrl+Alt+Esc";
    w.notausgang_aufnahme = 1;
    const Rechteck knopf{R - 150, zeile(1) - 4, 150, 26};
    EXPECT_GT(bernstein_in(zeichnen(w, {-1, -1}, false), knopf), 20u);
    w.notausgang_aufnahme = 0;
    EXPECT_EQ(bernstein_in(zeichnen(w, {-1, -1}, false), knopf), 0u);
    // Without a shortcut text there is no row.
    w.notausgang_anzeige.clear();
    EXPECT_EQ(klick(w, rechts_in(1)).tag, MenueTag::Keine);
}

TEST(Kurzbefehlreiter, Hinweise) {
    const Position einstellungen{R - 4, zeile(7) + 40 + 9};
    SitzungsmenueWerte w = mac_host();
    const Rechteck absatz{X, zeile(7) + 40, 600, 36};
    struct Fall {
        uint8_t hinweis;
        MenueTag klick;
        bool bernstein;
    };
    const Fall faelle[] = {
        {0, MenueTag::Keine, false},
        {2, MenueTag::Keine, true},  // no settings pane here: no button to open one
        {3, MenueTag::Keine, true},
        {255, MenueTag::Keine, false},
    };
    for (const Fall& f : faelle) {
        w.tastenhinweis = f.hinweis;
        EXPECT_EQ(klick(w, einstellungen).tag, f.klick) << int(f.hinweis);
        EXPECT_EQ(bernstein_in(zeichnen(w, {-1, -1}, false), absatz) > 50, f.bernstein) << int(f.hinweis);
    }
}

// A long description of row 4 ends too close to the middle: both switches
// and the lock button give way, although rows 5 and 6 would have room; the
// emergency exit beside row 1 stays.
TEST(Kurzbefehlreiter, EngeBeschreibungVerdraengtSchalterUndSperre) {
    static const TextEintrag lang[] = {
        {TextKennung::Fullscreen, "Vollbild auf dem ganzen Bildschirm dieses Computers, ohne Rand und ohne Titel"},
    };
    const Sprache s{"xx", "Lang", lang};
    SitzungsmenueWerte w = windows_host();
    EXPECT_EQ(klick(w, rechts_in(5), s).tag, MenueTag::Keine);
    EXPECT_EQ(klick(w, rechts_in(6), s).tag, MenueTag::Keine);
    EXPECT_EQ(klick(w, rechts_in(4), s).tag, MenueTag::Keine);
    EXPECT_EQ(klick(w, rechts_in(1), s).tag, MenueTag::NotausgangAufnehmen);
    EXPECT_EQ(klick(w, rechts_in(5)).tag, MenueTag::StrgCmdTauschen) << "in English all stand";

    // A long lock label alone, in its own row, takes the switches with it.
    static const TextEintrag sperre[] = {
        {TextKennung::LockWindows, "Den Windows-Rechner jetzt sofort sperren, auch wenn dort jemand arbeitet, ganz sicher"},
    };
    const Sprache s2{"xx", "Lang", sperre};
    EXPECT_EQ(klick(w, rechts_in(4), s2).tag, MenueTag::Keine);
    EXPECT_EQ(klick(w, rechts_in(7), s2).tag, MenueTag::StrgAltEntf) << "the host keys are placed on their own";
}

// The switches scale with the menu like the rows beside them: drawn at a
// window height of 720 and of 1080, the lit knob of the swap switch is as
// large, for the switch's height, as it is at the smaller size.
TEST(Kurzbefehlreiter, SchalterWachsenMitDemMenue) {
    for (const auto& [breite, hoehe] : {std::pair{1280, 720}, std::pair{1920, 1080}}) {
        Sitzungsmenueeingaben e;
        e.reiter = 3;
        e.werte = windows_host();
        Oberflaeche& o = test::szenenschriften();
        std::vector<Rechteck> flaechen;
        o.bedienflaechen = &flaechen;
        std::vector<uint32_t> px(size_t(breite) * size_t(hoehe), 0);
        Leinwand l(px, breite, hoehe);
        (void)sitzungsmenue_zeichnen(o, l, EN, breite, hoehe, e);
        o.bedienflaechen = nullptr;
        // The swap switch is the control whose click swaps Ctrl and Cmd.
        std::optional<Rechteck> schalter;
        for (const Rechteck& r : flaechen) {
            o.zeiger_x = r.x + r.w / 2;
            o.zeiger_y = r.y + r.h / 2;
            o.klick = 1;
            std::vector<uint32_t> leer(px.size(), 0);
            Leinwand l2(leer, breite, hoehe);
            if (sitzungsmenue_zeichnen(o, l2, EN, breite, hoehe, e).tag == MenueTag::StrgCmdTauschen) schalter = r;
            o.klick = 0;
        }
        ASSERT_TRUE(schalter) << hoehe;
        // The lit knob: opaque accent pixels from the right end of its middle row.
        const int32_t y = schalter->y + schalter->h / 2;
        int32_t knauf = 0;
        for (int32_t x = schalter->x + schalter->w - 1; x >= schalter->x; --x, ++knauf)
            if ((px[size_t(y) * size_t(breite) + size_t(x)] & 0xFFFFFFu) != 0x00E5FFu) break;
        EXPECT_NEAR(knauf, 14.0 * schalter->h / 26.0, 1.0) << hoehe;
    }
}

// Through the page frame, as the window draws the tab: in every language,
// at the window's opening size and at 1920 x 1080, every host control the
// scene's host offers is drawn at the right end of its row (which control
// answers there: KlicksJeHost). A Mac host offers the system-keys switch,
// the lock and the screenshot button; a Windows host the keyboard type,
// both switches, the lock and Ctrl+Alt+Del; both the emergency exit.
TEST(Kurzbefehlreiter, JedeSpracheZeigtJedesAngeboteneBedienelement) {
    const struct {
        const char* szene;
        std::vector<int> zeilen;
    } hosts[] = {{"hud4", {1, 4, 6, 7}}, {"hud4win", {0, 1, 4, 5, 6, 7}}};
    std::string fehlt;
    for (const auto& [breite, hoehe] : {std::pair{1280, 720}, std::pair{1920, 1080}}) {
        const float f = menue_faktor(hoehe);
        const auto r = [f](float v) { return skaliert(v, f); };
        const int32_t pw = std::min(r(1100), breite - r(80)), ph = std::min(r(570), hoehe - r(80));
        const int32_t px = (breite - pw) / 2, py = (hoehe - ph) / 2;
        const int32_t rechts = px + pw - r(20), tabelle = py + r(186);
        for (const Sprache& sprache : sprachen()) {
            for (const auto& host : hosts) {
                auto szene = test::szene_bauen(host.szene, sprache);
                std::vector<Rechteck> flaechen;
                szene->app.oberflaeche.bedienflaechen = &flaechen;
                (void)test::szene_zeichnen(*szene, uint64_t(breite), uint64_t(hoehe));
                for (const int k : host.zeilen) {
                    const int32_t x = rechts - r(4), y = tabelle + k * r(34) + r(9);
                    if (std::none_of(flaechen.begin(), flaechen.end(), [&](const Rechteck& q) { return q.enthaelt(x, y); }))
                        fehlt += std::string(sprache.code) + " " + host.szene + " " + std::to_string(breite) + "x" +
                                 std::to_string(hoehe) + ": row " + std::to_string(k) + "\n";
                }
            }
        }
    }
    EXPECT_TRUE(fehlt.empty()) << fehlt;
}

// A larger window never loses a control that a smaller one shows. At
// 1920 x 1080 texts grow by more than the places beside them (sizes and
// spacings round up): a description that leaves just room at 1280 x 720 for
// the screenshot button (row 7) or the system-keys switch (row 4) would
// push it out there, unless the tab's texts grow less.
TEST(Kurzbefehlreiter, GroesseresFensterVerliertNichts) {
    const struct {
        TextEintrag text;
        int zeile;
        MenueTag tag;
    } faelle[] = {
        {{TextKennung::ShortcutWinKey,
          "The Super key of this keyboard, sent to the host as its own Super key while sent"},
         7, MenueTag::Drucktaste},
        {{TextKennung::Fullscreen, "Fullscreen on the whole screen, without frame"}, 4, MenueTag::SystemtastenSetzen},
    };
    for (const auto& f : faelle) {
        const Sprache s{"xx", "Lang", {&f.text, 1}};
        for (const auto& [breite, hoehe] : {std::pair{1280, 720}, std::pair{1920, 1080}}) {
            const float fk = menue_faktor(hoehe);
            const auto r = [fk](float v) { return skaliert(v, fk); };
            const int32_t pw = std::min(r(1100), breite - r(80)), ph = std::min(r(570), hoehe - r(80));
            const int32_t px = (breite - pw) / 2, py = (hoehe - ph) / 2;
            Sitzungsmenueeingaben e;
            e.reiter = 3;
            e.werte = mac_host();
            Oberflaeche& o = test::szenenschriften();
            o.zeiger_x = px + pw - r(20) - r(4);
            o.zeiger_y = py + r(186) + f.zeile * r(34) + r(9);
            o.klick = 1;
            std::vector<uint32_t> px_(size_t(breite) * size_t(hoehe), 0);
            Leinwand l(px_, uint64_t(breite), uint64_t(hoehe));
            const SitzungsmenueAktion a = sitzungsmenue_zeichnen(o, l, s, breite, hoehe, e);
            o.klick = 0;
            EXPECT_EQ(a.tag, f.tag) << kennung_name(f.text.kennung) << " " << breite << "x" << hoehe;
        }
    }
}

}  // namespace
}  // namespace vx
