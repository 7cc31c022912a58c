// The statistics panel: which rows it shows and how it shows figures that
// are missing or broken, the chain's scale, the HDR panel's opacity, and
// what the frame gathers from the session for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "draht/codecklasse.h"
#include "src/oberflaeche/statistiktafel.h"
#include "src/oberflaeche/statistikwerte.h"
#include "src/oberflaeche/ui_umbruch.h"
#include "tests/oberflaeche/gemeinsam.h"
#include "tests/werkzeug/szenen.h"

namespace vx {
namespace {

using test::EN;
constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();
constexpr float INF_F = std::numeric_limits<float>::infinity();

std::optional<Statistikzeile> zeile_mit(const std::vector<Statistikzeile>& z, std::string_view beschriftung) {
    for (const auto& r : z)
        if (r.beschriftung == beschriftung) return r;
    return std::nullopt;
}

std::string label(TextKennung k) { return std::string(text_nachschlagen(EN, k)); }

Latenzwerte latenz(float gesamt, float anzeige = 0, float streuung = 2) {
    Latenzwerte l;
    l.vorhanden = true;
    l.latenz = gesamt;
    l.anzeigezeit = anzeige;
    l.streuung = streuung;
    l.encoderzeit = 4;
    l.leitungszeit = 2;
    l.decoderzeit = 3;
    return l;
}

// Figures that come from measurements or the host: never a wrong number.
TEST(Statistiktafel, SchlechteZahlenWerdenPlatzhalter) {
    struct Fall {
        const char* name;
        float fps;
        float dekodier;
        const char* fps_text;
        uint32_t fps_farbe;
        const char* dekodier_text;
    };
    const Fall faelle[] = {
        {"normal", 59.6f, 3.14f, "60", 0x00E5FF, "3.1\u00A0ms"},
        {"null", 0.f, 0.f, "0", 0xFFB300, "0.0\u00A0ms"},
        {"genau 50", 50.f, 1.f, "50", 0xFFB300, "1.0\u00A0ms"},
        {"nan", NAN_F, NAN_F, "–", 0xFFB300, "–\u00A0ms"},
        {"unendlich", INF_F, INF_F, "–", 0xFFB300, "–\u00A0ms"},
        {"negativ", -3.f, -0.5f, "–", 0xFFB300, "–\u00A0ms"},
        {"riesig", 1e30f, 1e30f, "–", 0xFFB300, "–\u00A0ms"},
    };
    for (const Fall& f : faelle) {
        Statistikeingaben e;
        e.fps = f.fps;
        e.sitzung.decodierzeit = f.dekodier;
        const auto z = statistik_zeilen(EN, e);
        const auto fps = zeile_mit(z, label(TextKennung::Fps));
        ASSERT_TRUE(fps) << f.name;
        EXPECT_EQ(fps->wert, f.fps_text) << f.name;
        EXPECT_EQ(fps->farbe, f.fps_farbe) << f.name;
        EXPECT_EQ(zeile_mit(z, label(TextKennung::DecodeTime))->wert, f.dekodier_text) << f.name;
    }
}

TEST(Statistiktafel, LatenzNurMitBrauchbarerMessung) {
    struct Fall {
        const char* name;
        Latenzwerte l;
        std::optional<std::string> wert;
        uint32_t farbe;
    };
    Latenzwerte fehlt = latenz(14);
    fehlt.vorhanden = false;
    const Fall faelle[] = {
        {"fehlt", fehlt, std::nullopt, 0},
        {"null", latenz(0), std::nullopt, 0},
        {"nan", latenz(NAN_F), std::nullopt, 0},
        {"negativ", latenz(-4), std::nullopt, 0},
        {"riesig", latenz(1e30f), std::nullopt, 0},
        {"knapp", latenz(12, 27.9f, 3), "39.9 ±1.5\u00A0ms", 0x00E5FF},
        {"genau 40", latenz(12, 28, 3), "40.0 ±1.5\u00A0ms", 0xFFB300},
        {"streuung kaputt", latenz(10, 0, NAN_F), "10.0 ±–\u00A0ms", 0x00E5FF},
        {"anzeige kaputt", latenz(10, NAN_F, 2), "– ±1.0\u00A0ms", 0xFFB300},
    };
    for (const Fall& f : faelle) {
        Statistikeingaben e;
        e.latenz = f.l;
        const auto z = statistik_zeilen(EN, e);
        const auto r = zeile_mit(z, label(TextKennung::Latency));
        ASSERT_EQ(r.has_value(), f.wert.has_value()) << f.name;
        // The shares appear with the latency and only then.
        EXPECT_EQ(zeile_mit(z, label(TextKennung::NetworkTime)).has_value(), f.wert.has_value()) << f.name;
        if (!r) continue;
        EXPECT_EQ(r->wert, *f.wert) << f.name;
        EXPECT_EQ(r->farbe, f.farbe) << f.name;
    }
}

TEST(Statistiktafel, AllesAusZeichnetNichtsAusserDemDecoder) {
    Statistikeingaben e;
    e.schalter = Statistikschalter{false, false, false, false, false, false, false, false, false};
    e.sitzung.verbunden = false;
    std::vector<uint32_t> px(700 * 500, 0);
    Leinwand l(px, 700, 500);
    statistik_zeichnen(test::szenenschriften(), l, EN, e);
    EXPECT_FALSE(l.geaendert()) << "no row: no panel, no graph, no message line";

    e.decoder.art = DecoderArt::Hardware;
    const auto z = statistik_zeilen(EN, e);
    ASSERT_EQ(z.size(), 1u);
    EXPECT_EQ(z[0].beschriftung, label(TextKennung::DecoderLabel));
    statistik_zeichnen(test::szenenschriften(), l, EN, e);
    ASSERT_TRUE(l.geaendert());
    // One row: panel height 22 + 72 = 94, the message line below at 94 + 38.
    EXPECT_GE(l.geaendert()->y + l.geaendert()->h, 94 + 38 - 10);
}

TEST(Statistiktafel, NerdModus) {
    Statistikeingaben e;
    e.latenz = latenz(14);
    e.schalter.nerd = true;
    e.bildrate = 60;
    Hostlast h;
    h.prozessor = 90;
    h.eigen = 12;
    h.speicher_belegt = 8000;
    h.speicher_gesamt = 16384;
    h.erfassen_bis_kodiert_ms = 20;
    e.hostlast = h;
    const auto z = statistik_zeilen(EN, e);
    EXPECT_FALSE(zeile_mit(z, label(TextKennung::NetworkTime)));
    EXPECT_TRUE(zeile_mit(z, label(TextKennung::DecodeTime)));
    EXPECT_EQ(zeile_mit(z, label(TextKennung::HostRam))->wert, "7.8 / 16\u00A0GB");
    const auto cpu = zeile_mit(z, label(TextKennung::HostCpu));
    EXPECT_EQ(cpu->wert, "90\u00A0%  (12\u00A0% Vexandrial)");
    EXPECT_EQ(cpu->farbe, 0xFFB300u);
    // The only "Encoding" row is the host's, against the frame budget.
    const auto enc = zeile_mit(z, label(TextKennung::EncodeTime));
    EXPECT_EQ(enc->wert, "20.0 / 16.7\u00A0ms");
    EXPECT_EQ(enc->farbe, 0xFFB300u);
}

TEST(Statistiktafel, Kettenskala) {
    const std::pair<double, uint32_t> faelle[] = {{10, 10},    {10.5, 20},  {25, 30},   {135, 200},
                                                  {472.5, 800}, {400, 400}, {5000, 800}};
    for (const auto& [m, skala] : faelle) EXPECT_EQ(kettenskala(m), skala) << m;
}

// Broken figures everywhere in nerd mode: drawn without a fault (the
// sanitizers watch the float-to-integer steps) and without any panel
// position taken from them.
TEST(Statistiktafel, KaputteWerteImNerdModusZeichnen) {
    Statistikeingaben e;
    e.schalter.nerd = true;
    e.fps = NAN_F;
    e.fps_verlauf = {NAN_F, -5.f, 1e30f, INF_F, 60.f};
    e.latenz = latenz(20);
    e.latenz.encoderzeit = NAN_F;
    e.latenz.leitungszeit = -INF_F;
    e.latenz.decoderzeit = 1e30f;
    e.latenz.anzeigezeit = NAN_F;
    e.latenz.streuung = 1e30f;
    e.bildrate = 0;
    e.anzeige.monitor_hz = NAN_F;
    e.anzeige.client_cpu = -1.f;
    Hostlast h;
    h.prozessor = NAN_F;
    h.grafik_vorhanden = true;
    h.grafik = INF_F;
    h.erfassen_bis_kodiert_ms = 1e30f;
    e.hostlast = h;
    std::vector<uint32_t> px(1280 * 720, 0);
    Leinwand l(px, 1280, 720);
    statistik_zeichnen(test::szenenschriften(), l, EN, e);
    ASSERT_TRUE(l.geaendert());
    // Marker labels may reach past the panel's edge, never far.
    EXPECT_LE(l.geaendert()->x + l.geaendert()->w, 720);
    const auto z = statistik_zeilen(EN, e);
    EXPECT_EQ(zeile_mit(z, label(TextKennung::HostCpu))->wert, "–\u00A0%  (0\u00A0% Vexandrial)");
    EXPECT_EQ(zeile_mit(z, label(TextKennung::ClientCpu))->wert, "–\u00A0%");
    EXPECT_FALSE(zeile_mit(z, label(TextKennung::Monitor)));
}

// The chain's legend in every language: each label stays inside its column,
// so the few pixels before the next column's swatch (and before the end of
// the last column) show the bare panel on every row of the labels.
TEST(Statistiktafel, LegendeBleibtInIhrenSpalten) {
    Statistikeingaben e;
    e.schalter = {};
    e.schalter.nerd = true;
    e.latenz = latenz(20, 3);
    constexpr int32_t B = 700, H = 800, SPALTE = (620 - 32) / 5;
    for (const Sprache& s : sprachen()) {
        std::vector<uint32_t> px(size_t(B) * H, 0);
        Leinwand l(px, B, H);
        statistik_zeichnen(test::szenenschriften(), l, s, e);
        const auto bei = [&](int32_t x, int32_t y) { return px[size_t(y) * B + size_t(x)]; };
        // The pink swatch of the second column: its lowest row is the
        // legend's swatch row, the labels' baseline lies one below.
        const int32_t sx = 34 + SPALTE + 4;
        int32_t unten = -1;
        for (int32_t y = H - 1; y >= 0 && unten < 0; --y) {
            const uint32_t p = bei(sx, y);
            if ((p >> 16 & 0xFF) > 200 && (p >> 8 & 0xFF) < 90 && (p & 0xFF) > 150) unten = y;
        }
        ASSERT_GT(unten, 0) << s.code;
        for (int32_t y = unten - 10; y <= unten + 4; ++y)
            for (int32_t i = 1; i <= 5; ++i)
                for (int32_t x = 34 + i * SPALTE - 3; x < 34 + i * SPALTE; ++x)
                    ASSERT_EQ(bei(x, y), bei(30, y)) << s.code << ": column " << i - 1 << " at " << x << "," << y;
    }
}

// In every language, with the figures the session scenes show as the page
// frame gathers them and with every reason of the codec choice: a figure and
// its unit are joined by a no-break space, and the panel's wrapping never
// starts a line with a unit, never ends one with the "@" of a display mode,
// and never leaves a single character on a line of its own.
TEST(Statistiktafel, ZahlUndEinheitBleibenZusammen) {
    const std::vector<std::string_view> einheiten = {"ms", "мс", "Hz", "Гц", "%", "GB", "MB", "Mbit/s", "fps"};
    const auto ist_ziffer = [](char c) { return c >= '0' && c <= '9'; };
    const auto zeichenzahl = [](std::string_view z) {
        return std::count_if(z.begin(), z.end(), [](char c) { return (uint8_t(c) & 0xC0) != 0x80; });
    };
    Oberflaeche& o = test::szenenschriften();
    std::string fehler;
    for (const Sprache& sprache : sprachen()) {
        schriften_fuer_sprache(o, sprache.code);
        std::vector<std::string> namen = {"sitzung", "nerd", "sitzungangepasst", "sitzungamd:6"};
        for (int grund = 0; grund <= 12; ++grund) namen.push_back("sitzung:" + std::to_string(grund));
        for (const std::string& name : namen) {
            auto szene = test::szene_bauen(name, sprache);
            Szenendienste& d = szene->dienste;
            const Statistikeingaben e = statistik_sammeln(d.sitzung(), d.einstellungen(), d.fensterwerte(), sprache);
            const int32_t w = e.schalter.nerd ? 620 : 300;
            for (const Statistikzeile& z : statistik_zeilen(sprache, e)) {
                const std::string wo = std::string(sprache.code) + " " + name + " \"" + z.beschriftung + "\": ";
                for (const std::string& text : {z.beschriftung, z.wert})
                    for (const std::string_view einheit : einheiten)
                        for (size_t i = text.find(std::string(" ") + std::string(einheit)); i != std::string::npos;
                             i = text.find(std::string(" ") + std::string(einheit), i + 1))
                            if (i > 0 && ist_ziffer(text[i - 1])) fehler += wo + "blank before the unit: " + text + "\n";
                const Textblock block = textblock_setzen(o, w, z.beschriftung, z.wert);
                std::vector<std::vector<std::string>> teile = {block.zeilen};
                if (!block.wert_passt) teile.push_back(textbreite_13(o, w, z.wert));
                for (const auto& zeilen : teile)
                    for (size_t i = 1; i < zeilen.size(); ++i) {
                        const std::string& davor = zeilen[i - 1];
                        const std::string& zeile = zeilen[i];
                        bool einheit_vorn = false;
                        for (const std::string_view einheit : einheiten) einheit_vorn |= zeile.starts_with(einheit);
                        if (einheit_vorn || davor.ends_with("@") || zeichenzahl(zeile) == 1)
                            fehler += wo + "\"" + davor + "\" / \"" + zeile + "\"\n";
                    }
            }
        }
    }
    schriften_fuer_sprache(o, "en");
    EXPECT_TRUE(fehler.empty()) << fehler;
}

TEST(Statistiktafel, HdrTafelDeckkraft) {
    Oberflaeche& o = test::szenenschriften();
    const auto zeichnen = [&](uint32_t a) {
        std::vector<uint32_t> px(640 * 200, PIXEL_KLAR);
        Leinwand l(px, 640, 200);
        hdr_tafel_zeichnen(o, l, 640, a);
        return px;
    };
    EXPECT_EQ(zeichnen(0), std::vector<uint32_t>(640 * 200, PIXEL_KLAR));
    EXPECT_EQ(zeichnen(300), zeichnen(255));
    EXPECT_NE(zeichnen(254), zeichnen(255));
    // A canvas narrower than the panel: clipped, no fault.
    std::vector<uint32_t> schmal(40 * 200, PIXEL_KLAR);
    Leinwand l(schmal, 40, 200);
    hdr_tafel_zeichnen(o, l, 40, 255);
    EXPECT_TRUE(l.geaendert());
}

TEST(Statistikwerte, KandidatDesStroms) {
    const std::vector<KandidatEintrag> liste{{"HEVC 4:2:0 8 Bit", true, true, false, false, false, false, 2},
                                             {"H.264 High", true, true, false, false, false, false, 5},
                                             {"H.264", true, true, false, false, false, false, 6}};
    Strombeschreibung h264;
    h264.codec = draht::Codecklasse::H264;
    h264.gefaltet = 0;
    EXPECT_EQ(strom_kandidat(std::nullopt, h264, liste), 5);
    EXPECT_EQ(strom_kandidat(9, h264, liste), 9) << "the host's own report wins";
    Strombeschreibung hevc444 = h264;
    hevc444.codec = draht::Codecklasse::Hevc;
    hevc444.voll444 = 1;
    EXPECT_EQ(strom_kandidat(std::nullopt, hevc444, liste), std::nullopt);
    EXPECT_EQ(strom_kandidat(std::nullopt, std::nullopt, liste), std::nullopt);
    // A name of at most 4 bytes is never H.264; one of at most 2 never AV1.
    EXPECT_EQ(draht::codecklasse_des_namens("H.26"), draht::Codecklasse::Hevc);
    EXPECT_EQ(draht::codecklasse_des_namens("AV"), draht::Codecklasse::Hevc);
    EXPECT_EQ(draht::codecklasse_des_namens("AV1 10"), draht::Codecklasse::Av1);
}

TEST(Statistikwerte, SammelnAusDerSitzung) {
    Sitzungsstand s;
    s.verbunden = true;
    Uhrabgleich u;
    u.gesamt_ms = 11;
    u.kodieren_ms = 4;
    s.uhrabgleich = u;
    s.hostwerte = Hostwerte{50, 30, 1, 0, 1, 0};
    s.hostwerte_bekannt = true;
    s.dekodierzeit_ms = 2.5f;
    s.codecwahl.encoderart = 77;  // unknown: no encoder row
    Fensterwerte f;
    f.anzeigezeit_ms = 4;
    f.takt = Taktschnappschuss{};
    Einstellungen einst;
    const Statistikeingaben e = statistik_sammeln(&s, einst, f, EN);
    EXPECT_TRUE(latenz_brauchbar(e.latenz));
    EXPECT_FLOAT_EQ(e.latenz.latenz + e.latenz.anzeigezeit, 15.f);
    EXPECT_EQ(e.bildrate, 30u);
    EXPECT_EQ(e.anzeige.datenrate->text, "50\u00A0Mbit/s");
    EXPECT_EQ(e.anzeige.bildtakt, label(TextKennung::PacingOff)) << "gaming mode at the host";
    EXPECT_FALSE(e.anzeige.host_encoder);
    EXPECT_FALSE(statistik_sammeln(nullptr, einst, f, EN).latenz.vorhanden);
}

// The colour path's code and value: (1, 7) before the stream's
// information; a stream without colour description comes from a host of
// the first version (0); every transfer but PQ is SDR (1); PQ is HDR on
// both sides (2) only while the window shows it so, else tone-mapped (3).
// The value is the host's HDR reason byte.
TEST(Statistikwerte, HdrStandNachStromUndAnzeige) {
    const auto strom = [](uint8_t marke, uint8_t transfer, uint8_t grund) {
        Strombeschreibung b;
        b.hdr_marke = marke;
        b.transfer = transfer;
        b.hdr_grund = grund;
        return std::optional<Strombeschreibung>(b);
    };
    const struct {
        const char* was;
        std::optional<Strombeschreibung> strom;
        bool hdr_gezeigt;
        uint8_t zustand, grund;
    } faelle[] = {
        {"no stream information", std::nullopt, false, 1, 7},
        {"no stream information, window in HDR", std::nullopt, true, 1, 7},
        {"no colour description", strom(2, 0, 0), true, 0, 0},
        {"BT.709, host screen SDR", strom(1, 1, 3), true, 1, 3},
        {"BT.709, viewer not described yet", strom(1, 1, 7), false, 1, 7},
        {"HLG is no PQ", strom(1, 18, 0), true, 1, 0},
        {"PQ shown as HDR", strom(1, 16, 0), true, 2, 0},
        {"PQ tone-mapped", strom(1, 16, 0), false, 3, 0},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        const HdrLage h = hdr_lage(f.strom, f.hdr_gezeigt);
        EXPECT_EQ(h.zustand, f.zustand);
        EXPECT_EQ(h.grund, f.grund);
    }
}

}  // namespace
}  // namespace vx
