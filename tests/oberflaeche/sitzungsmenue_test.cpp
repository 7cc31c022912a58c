// The session menu: its size factor and header arrangements, the clicks of
// its frame and tabs, the Display tab's choices and layout, and bad names
// in the Computers tab.
#include <gtest/gtest.h>

#include "src/oberflaeche/sitzungsmenue.h"
#include "src/oberflaeche/effekte.h"
#include "src/oberflaeche/panelzeilen.h"
#include "src/oberflaeche/ui_text.h"
#include "src/oberflaeche/widgets.h"
#include "tests/oberflaeche/gemeinsam.h"
#include "tests/werkzeug/szenen.h"

namespace vx {
namespace {

using test::EN;

using test::Zeichnung;

Zeichnung zeichnen(const Sitzungsmenueeingaben& e, int32_t w, int32_t h, Position zeiger, bool klick,
                   const Sprache& s = EN) {
    Oberflaeche& o = test::szenenschriften();
    o.zeiger_x = zeiger.x;
    o.zeiger_y = zeiger.y;
    o.klick = klick ? 1 : 0;
    Zeichnung z{std::vector<uint32_t>(size_t(w) * size_t(h), 0), {}};
    Leinwand l(z.px, uint64_t(w), uint64_t(h));
    z.aktion = sitzungsmenue_zeichnen(o, l, s, w, h, e);
    o.klick = 0;
    return z;
}

Position mitte(const Rechteck& r) { return {r.x + r.w / 2, r.y + r.h / 2}; }

TEST(Sitzungsmenue, Groessenfaktor) {
    const std::pair<int32_t, float> faelle[] = {{500, 1.0f}, {999, 1.0f}, {1000, 1.5f}, {1799, 1.5f}, {1800, 2.0f}};
    for (const auto& [h, f] : faelle) EXPECT_EQ(menue_faktor(h), f) << h;
}

// Long tab labels move the header from the wide arrangement through the
// compact ones to equal, shortened tabs as the window narrows.
TEST(Sitzungsmenue, KopfzeileMitLangenBeschriftungen) {
    static const TextEintrag lang[] = {
        {TextKennung::TabPicture, "Bildeinstellungen des Hosts"},
        {TextKennung::TabDisplay, "Darstellung auf diesem Bildschirm"},
        {TextKennung::Encryption, "Verschlüsselung"},
        {TextKennung::TabShortcuts, "Tastenkürzel"},
        {TextKennung::TabBenchmark, "Leistungsmessung"},
        {TextKennung::TabComputers, "Andere Computer"},
    };
    const Sprache s{"xx", "Lang", lang};
    Oberflaeche& o = test::szenenschriften();
    int vorher = 0;
    for (int32_t breite : {3000, 1800, 1500, 1300, 1100, 900, 600, 400}) {
        const int32_t pw = std::min(1100, breite - 80);
        const Kopfzeile k = kopfzeile_anordnen(o, s, 1.0f, (breite - pw) / 2, pw, 40);
        EXPECT_GE(k.arrangement, vorher) << breite;
        vorher = k.arrangement;
        EXPECT_EQ(k.marke, k.arrangement <= 2) << breite;
        if (k.arrangement < 4) {
            EXPECT_LE(k.reiter[5].x + k.reiter[5].w, k.trennen.x) << breite;
            continue;
        }
        for (const Rechteck& r : k.reiter) EXPECT_EQ(r.w, k.reiter[0].w) << breite;
        EXPECT_TRUE(k.beschriftung[1].ends_with("…")) << breite << ": " << k.beschriftung[1];
    }
    EXPECT_EQ(vorher, 4);
    // English at the default width keeps the wide arrangement.
    EXPECT_EQ(kopfzeile_anordnen(o, EN, 1.0f, 40, 1100, 40).arrangement, 1);
}

TEST(Sitzungsmenue, ReiterUndTrennenKlicken) {
    Oberflaeche& o = test::szenenschriften();
    Sitzungsmenueeingaben e;
    e.reiter = 2;
    // A 1180 x 650 canvas gives the full 1100 x 570 panel at (40, 40).
    const Kopfzeile k = kopfzeile_anordnen(o, EN, 1.0f, 40, 1100, 40);
    for (int64_t i = 0; i < 6; ++i) {
        const auto z = zeichnen(e, 1180, 650, mitte(k.reiter[size_t(i)]), true);
        EXPECT_EQ(z.aktion.tag, MenueTag::Reiter) << i;
        EXPECT_EQ(z.aktion.wert, i) << "also the current tab";
    }
    EXPECT_EQ(zeichnen(e, 1180, 650, mitte(k.trennen), true).aktion.tag, MenueTag::Trennen);
    EXPECT_EQ(zeichnen(e, 1180, 650, mitte(k.trennen), false).aktion.tag, MenueTag::Keine);
    // The panel leaves the backdrop outside it: the corner is only dimmed.
    const auto z = zeichnen(e, 1180, 650, {0, 0}, false);
    EXPECT_NE(z.px[0], 0u);
    EXPECT_NE(z.px[size_t(45) * 1180 + 45], z.px[0]);
}

TEST(Sitzungsmenue, UnbekannterReiterZeigtVerschluesselung) {
    Sitzungsmenueeingaben e;
    e.vergleichscode = "318 604";
    e.reiter = 2;
    const auto zwei = zeichnen(e, 1180, 650, {-1, -1}, false);
    e.reiter = 7;
    const auto sieben = zeichnen(e, 1180, 650, {-1, -1}, false);
    // Only the highlight of tab 2 differs; the content is the same.
    size_t anders = 0;
    for (size_t i = 0; i < zwei.px.size(); ++i) anders += zwei.px[i] != sieben.px[i];
    EXPECT_GT(anders, 0u);
    EXPECT_LT(anders, 8000u);
}

TEST(Sitzungsmenue, Computerreiter) {
    Sitzungsmenueeingaben e;
    e.reiter = 5;
    const std::string boese = "\x1b[31m" + std::string(10000, 'x') + "\n\x7f";
    e.werte.hosts = {{HostlistenEintrag{"Arbeitszimmer", "192.168.178.23:9001", 482913075, 1}, 1},
                     {HostlistenEintrag{boese, boese, std::nullopt, 0}, 0}};
    // The rows start below the hint: first row at y0 = 40 + 70 + 18 + 14.
    const int32_t y0 = 40 + 70 + 18 + 14;
    auto z = zeichnen(e, 1180, 650, {300, y0 + 15}, true);
    EXPECT_EQ(z.aktion.tag, MenueTag::Keine) << "the connected computer is not switched to";
    z = zeichnen(e, 1180, 650, {300, y0 + 34 + 15}, true);
    ASSERT_EQ(z.aktion.tag, MenueTag::HostWechseln);
    EXPECT_EQ(z.aktion.text, boese);
    EXPECT_FALSE(z.aktion.id);
    const Oberflaeche& o = test::szenenschriften();
    ASSERT_TRUE(o.listenbereich);
    EXPECT_EQ(o.listenzeilen_gesamt, 2u);
    // An empty list shows the search notice and registers no list.
    e.werte.hosts.clear();
    zeichnen(e, 1180, 650, {-1, -1}, false);
    EXPECT_FALSE(test::szenenschriften().listenbereich);
}

TEST(Sitzungsmenue, AnzeigetextZeile) {
    EXPECT_EQ(anzeigetext_zeile("a\tb\x1b" "c"), "a b c");
    const std::string lang = anzeigetext_zeile(std::string(10000, 'y'));
    EXPECT_EQ(zeichen_lesen(lang).size(), 256u);
}

TEST(Anzeigereiter, Wahlen) {
    const auto werte = [](std::vector<Adapterwahl> a) {
        std::vector<std::pair<std::string, uint8_t>> aus;
        for (const Wahleintrag& w : decoderwahl_zeichnen(a, EN)) aus.emplace_back(w.beschriftung, w.wert);
        return aus;
    };
    using V = std::vector<std::pair<std::string, uint8_t>>;
    const Adapterwahl karte1{{"GPU A", 8192, 1}, 0, 1, 0x10DE};
    const Adapterwahl karte2{{"GPU B", 4096, 0}, 0, 2, 0x1002};
    const Adapterwahl integriert{{"iGPU", 512, 0}, 1, 0, 0x8086};
    EXPECT_EQ(werte({}), (V{{"Automatic", 0}, {"Processor", 4}}));
    EXPECT_EQ(werte({karte1, integriert}),
              (V{{"Automatic", 0}, {"Graphics card", 1}, {"Integrated", 3}, {"Processor", 4}}));
    EXPECT_EQ(werte({karte1, karte2}),
              (V{{"Automatic", 0}, {"Graphics card 1", 1}, {"Graphics card 2", 2}, {"Processor", 4}}));
    EXPECT_EQ(werte({integriert}), (V{{"Automatic", 0}, {"Integrated", 3}, {"Processor", 4}}));
}

TEST(Anzeigereiter, DecoderwahlUebersetzung) {
    // Stored choice -> chip value, and a clicked chip back to the stored choice.
    const std::pair<uint8_t, uint8_t> faelle[] = {{0, 0}, {1, 4}, {2, 1}, {3, 2}, {4, 3}};
    for (const auto& [wahl, option] : faelle) {
        EXPECT_EQ(decoderwahl_als_option(wahl), option) << int(wahl);
        EXPECT_EQ(option_als_decoderwahl(option), wahl) << int(option);
    }
}

TEST(Anzeigereiter, Layout) {
    Oberflaeche& o = test::szenenschriften();
    SitzungsmenueWerte w;
    const Einstellungslayout lay = einstellungsliste_zeichnen(o, EN, w, 700, 1.0f);
    EXPECT_EQ(lay.chipzeilen, 1);
    EXPECT_EQ(lay.hoehe, 298);
    EXPECT_TRUE(lay.hinweiszeilen.empty());
    EXPECT_GE(lay.spalte, 254);
    EXPECT_LE(lay.spalte, 310);
    // A choice that differs from the path in use gets the next-start note,
    // named by its settings word when no chip stands for it.
    w.anzeigewahl = 3;
    const auto hinweis = einstellungsliste_zeichnen(o, EN, w, 2000, 1.0f).hinweiszeilen;
    ASSERT_EQ(hinweis.size(), 1u);
    EXPECT_EQ(hinweis[0], "integriert · applies from the next start");
    w.anzeigewahl = 0;
    w.anzeige_in_gebrauch = 4;
    EXPECT_EQ(einstellungsliste_zeichnen(o, EN, w, 2000, 1.0f).hinweiszeilen.at(0),
              "Automatic · applies from the next start");
}

TEST(Anzeigereiter, SchalterUndChipsKlicken) {
    Sitzungsmenueeingaben e;
    e.reiter = 1;
    e.werte.decoderwahl = 1;  // processor: its chip is marked and yields nothing
    // 1180 x 650: the content starts at 40 + 186 with the strip.
    const int32_t oben = 40 + 186;
    auto z = zeichnen(e, 1180, 650, {100, oben + 34 + 13}, true);
    EXPECT_EQ(z.aktion.tag, MenueTag::Umschalten);
    EXPECT_EQ(z.aktion.wert, 1);
    // The first statistics row in the right half is switch 4.
    z = zeichnen(e, 1180, 650, {60 + 530 + 40, oben + 34 + 13}, true);
    EXPECT_EQ(z.aktion.tag, MenueTag::Umschalten);
    EXPECT_EQ(z.aktion.wert, 4);
}

TEST(Bildreiter, Bitratenschritte) {
    struct Fall {
        uint32_t v;
        int d;
        bool gemessen;
        uint32_t neu;
    };
    const Fall faelle[] = {{100, -1, false, 75}, {95, 1, false, 105}, {28, 1, false, 33}, {3, -1, false, 2},
                           {490, 1, false, 500}, {0, -1, false, 2},    {47, 1, true, 50},  {47, -1, true, 40},
                           {50, -1, true, 40},   {10, 1, true, 15},    {4294967295u, 1, false, 500}};
    for (const Fall& f : faelle)
        EXPECT_EQ(bitrate_schritt(f.v, f.d, f.gemessen), f.neu) << f.v << (f.d > 0 ? " up" : " down");
}

TEST(Bildreiter, AuswahlDerGefaltetenKandidaten) {
    const auto namen = [](const std::vector<Codeceintrag>& l) {
        std::vector<uint8_t> g;
        for (const Codeceintrag* e : auswahl_finden(l)) g.push_back(e->gruppe);
        return g;
    };
    std::vector<Codeceintrag> l{{"HEVC", false, 1, false, 0, 1, false},
                                {"HEVC 444 (GPU)", true, 1, true, 1, 7, false},
                                {"HEVC 444 8 (GPU)", true, 1, true, 0, 8, false},
                                {"H.264", false, 1, false, 0, 3, false}};
    EXPECT_EQ(namen(l), (std::vector<uint8_t>{1, 7, 3})) << "only the best folded group (10 bit first)";
    l[1].rang = 2;
    EXPECT_EQ(namen(l), (std::vector<uint8_t>{1, 3})) << "a representative of rank 2 hides every folded entry";
}

TEST(Bildreiter, Aufbau) {
    Oberflaeche& o = test::szenenschriften();
    SitzungsmenueWerte w;
    Stromaufbau a = stromeinstellungen_zeichnen(o, EN, w, 900, 1.0f);
    EXPECT_EQ(a.halbe_breite, 402);
    EXPECT_LE(a.breite_links, 402);
    EXPECT_EQ(a.gesamthoehe, 176) << "no screens, no codecs";
    // A wished screen the host no longer reports, with a stored name.
    w.bildschirme_zeigen = true;
    w.bildschirme = {{"A", "Studio", 2560, 1440, 60, 2}, {"B", "", 1920, 1080, 0, 0}};
    w.wunsch_kennung = "Z";
    w.wunsch_name = "  Beamer ";
    a = stromeinstellungen_zeichnen(o, EN, w, 900, 1.0f);
    ASSERT_TRUE(a.statustext);
    EXPECT_EQ(*a.statustext, "Beamer isn’t connected – showing “Studio”");
    ASSERT_EQ(a.bildschirmwahl.size(), 3u);
    EXPECT_FALSE(a.bildschirmwahl[0].gewaehlt);
    EXPECT_TRUE(a.bildschirmwahl[1].hervorgehoben) << "the streamed screen";
    EXPECT_EQ(a.bildschirmwahl[2].beschriftung, "Screen 2 · 1920×1080");
    // Too narrow: the text breaks into lines and the buttons move down.
    const Stromaufbau schmal = stromeinstellungen_zeichnen(o, EN, w, 160, 1.0f);
    ASSERT_GT(schmal.statuszeilen.size(), 1u);
    EXPECT_EQ(schmal.bildschirmwahl[0].rechteck.y,
              a.bildschirmwahl[0].rechteck.y + 17 * int32_t(schmal.statuszeilen.size()));
    for (const auto& k : schmal.bildschirmwahl) EXPECT_EQ(k.rechteck.x, 0) << "each wider button alone on its row";
    // At f = 1.5 the sizes scale with halves rounded up.
    EXPECT_EQ(skaliert(11, 1.5f), 17);
    SitzungsmenueWerte ohne = w;
    ohne.wunsch_kennung.reset();
    EXPECT_EQ(stromeinstellungen_zeichnen(o, EN, ohne, 900, 1.5f).bildschirmwahl[0].rechteck.y, 15 + 255);
}

TEST(Bildreiter, CodecKlicken) {
    Sitzungsmenueeingaben e;
    e.reiter = 0;
    e.strom = Sitzungsmenuestrom{1920, 1080, 60, draht::Codecklasse::Hevc, 0, 0, 0};
    e.werte.codecliste = {{"HEVC", false, 1, false, 0, 2, false}, {"H.264 High", false, 1, false, 0, 3, false}};
    Oberflaeche& o = test::szenenschriften();
    const int32_t w = 1920, h = 1080;
    const float f = menue_faktor(h);
    const int32_t pw = std::min(skaliert(1100, f), w - skaliert(80, f)), ph = std::min(skaliert(570, f), h - skaliert(80, f));
    const int32_t px = (w - pw) / 2, py = (h - ph) / 2, cx = px + skaliert(20, f), cw = pw - 2 * skaliert(20, f);
    const Stromaufbau a = stromeinstellungen_zeichnen(o, EN, e.werte, cw, f);
    ASSERT_EQ(a.codecknoepfe.size(), 3u);
    const int32_t oben = py + (a.gesamthoehe + py + skaliert(186, f) <= py + ph - skaliert(46, f) ? skaliert(186, f)
                                                                                               : skaliert(60, f));
    const auto knopf_mitte = [&](size_t i) {
        const Rechteck& r = a.codecknoepfe[i];
        return Position{cx + r.x + r.w / 2, oben + r.y + r.h / 2};
    };
    auto z = zeichnen(e, w, h, knopf_mitte(2), true);
    EXPECT_EQ(z.aktion.tag, MenueTag::CodecWaehlen);
    EXPECT_EQ(z.aktion.wert, 3);
    // Automatic while the automatic choice is on: nothing; the running
    // codec's button fixes it by hand.
    EXPECT_EQ(zeichnen(e, w, h, knopf_mitte(0), true).aktion.tag, MenueTag::Keine);
    z = zeichnen(e, w, h, knopf_mitte(1), true);
    EXPECT_EQ(z.aktion.tag, MenueTag::CodecWaehlen);
    EXPECT_EQ(z.aktion.wert, 2);
    e.werte.codec_festgelegt = 1;
    EXPECT_EQ(zeichnen(e, w, h, knopf_mitte(0), true).aktion.tag, MenueTag::CodecAutomatisch);
    // Unknown candidate numbers from the host are carried as they are.
    e.werte.codecliste[1].gruppe = 250;
    z = zeichnen(e, w, h, knopf_mitte(2), true);
    EXPECT_EQ(z.aktion.wert, 250);
}

// HDR active on both sides: the HDR box pulses with gold lines around it
// (opacity a at its edge, a / 3 one pixel out, a / 8 two out, a running
// 50..110 with the clock). In the 1100 x 570 panel at (40, 40) the right
// column starts at x 590 and the box at y 226 + 102.
TEST(Bildreiter, HdrAktivPulsiert) {
    Oberflaeche& o = test::szenenschriften();
    const int32_t B = 1180, H = 650, x2 = 590, hy = 226 + 102, hh = 32;
    Sitzungsmenueeingaben sdr;
    sdr.reiter = 0;
    sdr.werte.hdr_lage = 1;
    sdr.werte.hdr_an = 1;
    Sitzungsmenueeingaben hdr = sdr;
    hdr.werte.hdr_lage = 2;
    const int32_t br = stromeinstellungen_zeichnen(o, EN, sdr.werte, 1060, 1.0f).breite_rechts, rk = x2 + br;
    const auto bei = [&](const Sitzungsmenueeingaben& e, uint64_t takt) {
        o.takt = takt;
        auto z = zeichnen(e, B, H, {-1, -1}, false);
        o.takt = 0;
        return z.px;
    };
    // The line's opacity over what the menu has there without HDR.
    const auto gold_ueber = [](uint32_t unter, uint32_t deckkraft) {
        std::vector<uint32_t> p{unter};
        Leinwand l(p, 1, 1);
        linie_waagrecht(l, 0, 0, 1, FARBE_GOLD, deckkraft);
        return p[0];
    };
    const struct {
        uint64_t takt;
        uint32_t a;
    } faelle[] = {{0, 80}, {50, 110}, {150, 50}, {250, 110}};
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.takt);
        const auto mit = bei(hdr, f.takt), ohne = bei(sdr, f.takt);
        // Each line, pixel by pixel; a few may carry a twinkling star.
        const auto linie = [&](int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t n, uint32_t deckkraft) {
            int32_t gleich = 0;
            for (int32_t i = 0; i < n; ++i) {
                const size_t k = size_t(y + i * dy) * B + size_t(x + i * dx);
                gleich += mit[k] == gold_ueber(ohne[k], deckkraft);
            }
            return gleich * 10 >= n * 9;
        };
        EXPECT_TRUE(linie(x2 + 10, hy - 1, 1, 0, br - 20, f.a / 3));
        EXPECT_TRUE(linie(x2 + 10, hy - 2, 1, 0, br - 20, f.a / 8));
        EXPECT_TRUE(linie(x2 + 10, hy + hh, 1, 0, br - 20, f.a / 3));
        EXPECT_TRUE(linie(x2 + 10, hy + hh + 1, 1, 0, br - 20, f.a / 8));
        EXPECT_TRUE(linie(x2 - 1, hy + 4, 0, 1, hh - 8, f.a / 3));
        EXPECT_TRUE(linie(x2 - 2, hy + 4, 0, 1, hh - 8, f.a / 8));
        EXPECT_TRUE(linie(rk, hy + 4, 0, 1, hh - 8, f.a / 3));
        EXPECT_TRUE(linie(rk + 1, hy + 4, 0, 1, hh - 8, f.a / 8));
    }
}

// The badge's letters on a black ground, box from x 10, middle row 30:
// fully covered pixels take the gradient colour of their row, cream at the
// top and bronze-ward from the middle down; a white band crosses them once
// in 300 ticks and is nowhere at tick 0. The pen ends where the badge's
// measured width says.
TEST(Bildreiter, HdrBuchstabenImVerlauf) {
    Oberflaeche& o = test::szenenschriften();
    constexpr int32_t B = 120, H = 60, X = 10, YM = 30;
    const auto verlauf = [](int32_t y) {
        const uint32_t r = y < YM - 6 ? 0 : uint32_t(std::min(y - (YM - 6), 13));
        return hdr_verlauf_farbe(r * 1285710 / 65536);
    };
    struct Befund {
        bool oben = false, unten = false;
        std::vector<int32_t> weisser;  // x of pixels lighter than their row's colour
    };
    const auto malen = [&](uint64_t takt) {
        std::vector<uint32_t> px(size_t(B) * H, 0);
        Leinwand l(px, B, H);
        o.takt = takt;
        EXPECT_EQ(hdr_buchstaben_malen(o, l, X, YM), X + 10 + hdr_abzeichen_breite(o, 0) - 24);
        o.takt = 0;
        Befund b;
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < B; ++x) {
                const uint32_t p = px[size_t(y) * B + size_t(x)] & 0xFFFFFF, v = verlauf(y);
                if (p == 0) continue;
                b.oben |= p == v && y <= YM - 4;
                b.unten |= p == v && y >= YM;
                for (int k : {16, 8, 0})
                    if ((p >> k & 0xFF) > (v >> k & 0xFF)) {
                        b.weisser.push_back(x);
                        break;
                    }
            }
        return b;
    };
    const Befund ruhig = malen(0);
    EXPECT_TRUE(ruhig.oben);
    EXPECT_TRUE(ruhig.unten);
    EXPECT_TRUE(ruhig.weisser.empty());
    std::vector<int32_t> band_bei;
    for (uint64_t takt = 0; takt < 300; takt += 5) {
        const Befund b = malen(takt);
        if (!b.weisser.empty()) band_bei.push_back(*std::min_element(b.weisser.begin(), b.weisser.end()));
    }
    ASSERT_GE(band_bei.size(), 2u);
    EXPECT_LT(band_bei.front(), band_bei.back()) << "the band moves to the right";
    EXPECT_EQ(hdr_verlauf_farbe(0), 0xFFF4CFu);
    EXPECT_EQ(hdr_verlauf_farbe(255), 0xC08A1Eu);
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

// The Benchmark tab in the 1100 x 570 panel at (40, 40): content from x 60
// to 1120, rows at y 110 (codecs), 142 (rates), 174 (duration, Start).
struct Benchmarkreiter : ::testing::Test {
    Sitzungsmenueeingaben e;
    Benchmarkreiter() {
        e.reiter = 4;
        e.werte.codecliste = {{"HEVC 4:4:4 8 Bit (GPU)", true, 1, true, 0, 6, false},
                              {"HEVC 4:2:0 10 Bit", false, 0, false, 1, 2, false},
                              {"H.264 High", false, 1, false, 0, 4, false}};
        e.werte.benchmark_wahl = benchmark_plan(5, true);
    }
    SitzungsmenueAktion klick(Position p) { return zeichnen(e, 1180, 650, p, true).aktion; }
    void mit_lauf(bool laeuft, size_t ergebnisse) {
        BenchmarkAnsicht a;
        a.laeuft = laeuft;
        a.schritte = 30;
        for (size_t i = 0; i < ergebnisse; ++i) {
            BenchmarkErgebnis r;
            r.name = "H.264 High";
            r.kandidat = 4;
            r.soll_bildrate = 60;
            r.soll_rate = 25;
            r.bestanden = true;
            a.ergebnisse.push_back(r);
        }
        if (ergebnisse) a.empfehlung = a.ergebnisse[0];
        e.werte.benchmark = a;
    }
    int32_t breite(TextKennung k, uint32_t groesse, int32_t abstand) {
        return textbreite(test::szenenschriften(), text_nachschlagen(EN, k), groesse, abstand);
    }
};

TEST_F(Benchmarkreiter, KlicksOhneLauf) {
    const int32_t minus_x = 60 + 16 + breite(TextKennung::BenchDuration, 11, 3);
    const int32_t fps_x = 60 + 96 + 250 + 24 + breite(TextKennung::BenchColFps, 11, 3) + 16;
    struct Fall {
        const char* was;
        Position p;
        MenueTag tag;
        int64_t wert;
    };
    const Fall faelle[] = {
        {"the first chip is H.264: folded and unusable candidates get none", {170, 122}, MenueTag::BenchmarkCodec, 4},
        {"rate 25", {228, 154}, MenueTag::BenchmarkDatenrate, 25},
        {"rate 150", {60 + 96 + 200 + 22, 154}, MenueTag::BenchmarkDatenrate, 150},
        {"120 fps", {fps_x + 50 + 22, 154}, MenueTag::BenchmarkBildrate, 120},
        {"minus", {minus_x + 14, 186}, MenueTag::BenchmarkDauer, -1},
        {"plus", {minus_x + 80 + 14, 186}, MenueTag::BenchmarkDauer, 1},
        {"test pattern", {minus_x + 80 + 28 + 36 + 20, 186}, MenueTag::BenchmarkTestbild, 0},
        {"Start", {1040, 186}, MenueTag::BenchmarkStarten, 0},
    };
    for (const Fall& f : faelle) {
        const SitzungsmenueAktion a = klick(f.p);
        EXPECT_EQ(a.tag, f.tag) << f.was;
        EXPECT_EQ(a.wert, f.wert) << f.was;
    }
}

TEST_F(Benchmarkreiter, WaehrendDesLaufsNurAbbrechen) {
    mit_lauf(true, 1);
    const int32_t minus_x = 60 + 16 + breite(TextKennung::BenchDuration, 11, 3);
    for (const Position p : {Position{170, 122}, Position{228, 154}, Position{minus_x + 14, 186},
                             Position{minus_x + 80 + 28 + 36 + 20, 186}, Position{1040, 529}})
        EXPECT_EQ(klick(p).tag, MenueTag::Keine) << p.x << "," << p.y;
    EXPECT_EQ(klick({1040, 186}).tag, MenueTag::BenchmarkAbbrechen);
}

TEST_F(Benchmarkreiter, UebernehmenUndRollbalken) {
    mit_lauf(false, 20);
    e.werte.benchmark_versatz = 1000;
    const SitzungsmenueAktion a = klick({1040, 529});
    ASSERT_EQ(a.tag, MenueTag::EmpfehlungUebernehmen);
    EXPECT_EQ(a.wert, 4);
    EXPECT_EQ(a.strom.mbit, 25u);
    EXPECT_EQ(a.strom.fps, 60);
    // 260 pixels of table below its header give 16 rows of 15.
    const Oberflaeche& o = test::szenenschriften();
    EXPECT_EQ(o.textzeilen_sichtbar, 16u);
    ASSERT_TRUE(o.textbereich);
    EXPECT_EQ(o.textbereich->y, 236);
    // Without results there is nothing to apply.
    mit_lauf(false, 0);
    EXPECT_EQ(klick({1040, 529}).tag, MenueTag::Keine);
}

TEST(Benchmarkansicht, AusDemLauf) {
    Benchmark b;
    b.schritte = {{"H.264 High", 25, 60, 4, 0}, {"HEVC 4:2:0 8 Bit", 50, 120, 3, 1}};
    b.schritt = 7;  // past the last step: the last one is shown
    b.phase = BenchmarkPhase::Messen;
    BenchmarkErgebnis r;
    r.name = "H.264 High";
    r.bestanden = true;
    b.ergebnisse = {r, r};
    b.empfehlung = 1;
    const BenchmarkAnsicht a = codec_zeile_text(b, "/daten/benchmark.txt");
    EXPECT_EQ(a.schritt_text, "HEVC 4:2:0 8 Bit \xC2\xB7 50 Mbit/s \xC2\xB7 120");
    EXPECT_EQ(a.schritt, 7u);
    EXPECT_EQ(a.schritte, 2u);
    EXPECT_TRUE(a.laeuft);
    EXPECT_EQ(a.phase, 3);
    ASSERT_TRUE(a.empfehlung);
    EXPECT_EQ(a.datei, "/daten/benchmark.txt");
}

}  // namespace
}  // namespace vx
