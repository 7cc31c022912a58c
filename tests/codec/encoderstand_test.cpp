// The encoder state record's key-frame reasons and open-frame limit, and the
// test picture.
#include <gtest/gtest.h>

#include <cmath>

#include "host/capture/bildtakt.h"
#include "host/kodierung/abgabe.h"
#include "host/kodierung/encoderstand.h"
#include "host/kodierung/hdr.h"
#include "host/capture/testbild.h"

namespace vx::host {
namespace {

TEST(Encoderstand, GruendeText) {
    struct {
        uint32_t bits;
        const char* text;
    } faelle[] = {
        {0, "ohne Angabe"},
        {GRUND_ZUSCHAUER | GRUND_EINSTELLUNG, "Zuschauer, Einstellung"},
        {GRUND_PROBE | GRUND_STROM, "Strom, Probe"},
        {0x1FF, "Zuschauer, Einstellung, Wechsel, Strom, Takt, Behelf, Testbild, Regel, Probe"},
        {0x200, "ohne Angabe"},
    };
    for (const auto& f : faelle) EXPECT_EQ(gruende_text(f.bits), f.text);
}

TEST(Encoderstand, ZweiAnforderungenEinSchluesselbild) {
    Encoderstand e;
    schluesselbild_anfordern(e, GRUND_EINSTELLUNG);
    schluesselbild_anfordern(e, GRUND_ZUSCHAUER);
    // The next submission takes the wish and the reasons once.
    EXPECT_EQ(e.schluesselbild_verlangt.exchange(0), 1);
    EXPECT_EQ(gruende_text(e.gruende.exchange(0)), "Zuschauer, Einstellung");
    EXPECT_EQ(e.schluesselbild_verlangt.load(), 0);
    EXPECT_EQ(e.grund_zaehler[0].load(), 1u);
    EXPECT_EQ(e.grund_zaehler[1].load(), 1u);
    // Only the 10 s rule marks its wish as its own; another reason clears it.
    schluesselbild_anfordern(e, GRUND_REGEL);
    EXPECT_EQ(e.regel_schluesselbild.load(), 1);
    schluesselbild_anfordern(e, GRUND_TAKT);
    EXPECT_EQ(e.regel_schluesselbild.load(), 0);
}

// The 10 s rule on a moved clock: a viewer that cannot ask for key frames
// (capabilities without the bit, none within 2 s, or no input channel for
// 2 s) gets one 10 s after the last; a pending rule wish is withdrawn once
// the rule no longer applies, and never overrides another reason.
TEST(Encoderstand, RegelAlleZehnSekunden) {
    constexpr uint64_t LETZTES = 100'000'000;
    Regelsicht alt;  // an older viewer: capabilities without the key-frame bit
    alt.zuschauer = true;
    alt.generation = 3;
    alt.eingabenummer = 1;
    alt.eingabekanal = true;
    alt.faehigkeiten_bekannt = true;
    alt.faehigkeiten = 0x1;
    auto mit = [&](auto aendern) {
        Regelsicht s = alt;
        aendern(s);
        return s;
    };
    struct {
        const char* name;
        Regelsicht sicht;
        uint64_t nach_us;        // since the last key frame
        uint64_t beginn_vor_us;  // the session or input channel began this long before now
        uint8_t erstes_bild;
        int32_t verlangt_vorher, regel_vorher;
        int32_t verlangt, regel;
    } faelle[] = {
        {"without the bit, 1 us early", alt, 9'999'999, 50'000'000, 0, 0, 0, 0, 0},
        {"without the bit, 10 s", alt, 10'000'000, 50'000'000, 0, 0, 0, 1, 1},
        {"with the bit", mit([](Regelsicht& s) { s.faehigkeiten = 0x10; }), 60'000'000, 50'000'000, 0, 0, 0, 0, 0},
        {"no input channel for 1.9 s", mit([](Regelsicht& s) { s.eingabekanal = false; }), 10'000'000, 1'900'000, 0,
         0, 0, 0, 0},
        {"no input channel for 2 s", mit([](Regelsicht& s) { s.eingabekanal = false; }), 10'000'000, 2'000'000, 0, 0,
         0, 1, 1},
        {"no capabilities 1.9 s into the channel", mit([](Regelsicht& s) { s.faehigkeiten_bekannt = false; }),
         10'000'000, 1'900'000, 0, 0, 0, 0, 0},
        {"no capabilities within 2 s", mit([](Regelsicht& s) { s.faehigkeiten_bekannt = false; }), 10'000'000,
         2'000'000, 0, 0, 0, 1, 1},
        {"no viewer", mit([](Regelsicht& s) { s.zuschauer = false; }), 30'000'000, 50'000'000, 0, 0, 0, 0, 0},
        {"first picture pending", alt, 30'000'000, 50'000'000, 1, 0, 0, 0, 0},
        {"another reason is wanted", alt, 30'000'000, 50'000'000, 0, 1, 0, 1, 0},
        {"pending rule wish while it applies", alt, 30'000'000, 50'000'000, 0, 1, 1, 1, 1},
        {"pending rule wish, the bit arrived", mit([](Regelsicht& s) { s.faehigkeiten = 0x11; }), 30'000'000,
         50'000'000, 0, 1, 1, 0, 0},
    };
    KompressionRef ks;
    ASSERT_EQ(Kompressionssitzung::anlegen(64, 64, CODEC_AVC1, false, [](auto...) {}, ks), 0);
    for (const auto& f : faelle) {
        Encoderstand e;
        e.g_session = ks;
        e.letztes_schluesselbild = LETZTES;
        e.erstes_bild = f.erstes_bild;
        e.schluesselbild_verlangt.store(f.verlangt_vorher);
        e.regel_schluesselbild.store(f.regel_vorher);
        if (f.regel_vorher) e.gruende.store(GRUND_REGEL);
        const uint64_t jetzt = LETZTES + f.nach_us;
        Regelsicht s = f.sicht;
        s.beginn_us = jetzt - f.beginn_vor_us;
        regel_bedenken(e, jetzt, [&] { return s; });
        EXPECT_EQ(e.schluesselbild_verlangt.load(), f.verlangt) << f.name;
        EXPECT_EQ(e.regel_schluesselbild.load(), f.regel) << f.name;
        EXPECT_EQ((e.gruende.load() & GRUND_REGEL) != 0, f.regel == 1) << f.name;
    }
    // Without a key-frame time the rule waits for one.
    Encoderstand e;
    e.g_session = ks;
    regel_bedenken(e, LETZTES, [&] { return alt; });
    EXPECT_EQ(e.schluesselbild_verlangt.load(), 0);

    for (int64_t mal : {1, 2, 3, 30, 60, 90}) EXPECT_TRUE(regel_mal_melden(mal)) << mal;
    for (int64_t mal : {4, 29, 31, 59}) EXPECT_FALSE(regel_mal_melden(mal)) << mal;
}

TEST(Encoderstand, OffenGrenze) {
    EXPECT_EQ(offen_max_deuten("4"), 4);
    EXPECT_EQ(offen_max_deuten("7"), 0);
    EXPECT_EQ(offen_max_deuten("0"), 0);
    EXPECT_EQ(offen_max_deuten("2x"), 0);
    EXPECT_EQ(offen_max_deuten(nullptr), 0);
    Encoderstand e;
    for (int spiel : {0, 1}) {
        e.spielmodus.store(spiel);
        EXPECT_EQ(offen_grenze(e, 4), 4);
        EXPECT_EQ(offen_grenze(e, offen_max_deuten("7")), spiel ? 2 : 3);
    }
    e.spielmodus.store(0);
    EXPECT_EQ(wiederholung_grenze(e), 2);
    e.ruhepunkt_abwarten.store(1);
    EXPECT_EQ(offen_grenze(e, 4), 1);
    EXPECT_EQ(wiederholung_grenze(e), 1);
    e.ruhepunkt_abwarten.store(0);
    // Wished rates that differ from those in force, for the current session.
    KompressionRef s;
    ASSERT_EQ(Kompressionssitzung::anlegen(64, 64, CODEC_AVC1, false, [](auto...) {}, s), 0);
    e.g_session = e.raten_sitzung = s;
    e.raten_gesetzt = {60, 10000};
    e.raten_gewuenscht = {60, 20000};
    EXPECT_EQ(offen_grenze(e, 0), 1);
    e.raten_gewuenscht = e.raten_gesetzt;
    EXPECT_EQ(offen_grenze(e, 0), 3);
}

TEST(Encoderstand, AbgaberingAeltestesZuerst) {
    Abgabering r;
    r.leeren(5);
    EXPECT_EQ(r.aeltestes_nehmen(), 0u);
    for (uint64_t t = 1; t <= 10; ++t) r.eintragen(t * 100);
    // Eight places: the two oldest are gone.
    EXPECT_EQ(r.aeltestes(), 300u);
    EXPECT_EQ(r.aeltestes_nehmen(), 300u);
    EXPECT_EQ(r.aeltestes_nehmen(), 400u);
}

const uint8_t* luma8(const Pixelpuffer& b, uint32_t x, uint32_t y) { return b.ebene(0) + y * b.zeilenbytes(0) + x; }
uint16_t luma16(const Pixelpuffer& b, uint32_t x, uint32_t y) {
    return reinterpret_cast<const uint16_t*>(b.ebene(0) + y * b.zeilenbytes(0))[x];
}

TEST(Testbild, SchleifeUndBereiche) {
    Testbild t;
    t.start(1920, 1080, FORMAT_420F, false);
    t.start(1920, 1080, FORMAT_420F, false);
    EXPECT_EQ(t.gerendert(), 1);
    ASSERT_EQ(t.anzahl(), 12u);
    PixelpufferRef erstes = t.naechstes();
    for (int i = 1; i < 12; ++i) t.naechstes();
    EXPECT_EQ(t.naechstes(), erstes);
    const Pixelpuffer& b = *erstes;
    // Bars in rows 0..359 (white first, black last), stripes 360..719, ramp from 720.
    EXPECT_EQ(*luma8(b, 0, 0), 235);
    EXPECT_EQ(*luma8(b, 1919, 359), 16);
    EXPECT_EQ(*luma8(b, 0, 360), 40);   // ((0 + 0) / 2) even
    EXPECT_EQ(*luma8(b, 2, 719), 220);  // ((2 + 0) / 2) odd
    EXPECT_EQ(*luma8(b, 0, 1079), 16);
    EXPECT_EQ(*luma8(b, 1919, 1079), 235);
    // Right-half stripe chroma follows bit 3 of the row: row 360 has it set.
    const uint8_t* c = b.ebene(1) + (360 / 2) * b.zeilenbytes(1);
    EXPECT_EQ(c[2 * 600], 240);
    EXPECT_EQ(c[2 * 600 + 1], 110);
    // Frame 0: the square's centre at (1920/2 + 480, 720 + 180) in (200, 60, 220).
    EXPECT_EQ(*luma8(b, 1440, 900), 200);
    // The stripes move by two pixels per frame.
    PixelpufferRef zweites = t.naechstes();
    EXPECT_EQ(*luma8(*zweites, 0, 360), 220);

    t.stop();
    EXPECT_EQ(t.anzahl(), 0u);
    EXPECT_FALSE(t.naechstes());
    t.start(0, 10, FORMAT_420F, false);
    EXPECT_EQ(t.anzahl(), 0u);
    t.start(16, 16, FORMAT_BGRA, false);
    EXPECT_EQ(t.anzahl(), 0u);
}

TEST(Testbild, HdrNurFuerXf44) {
    Testbild t;
    t.start(64, 48, FORMAT_420F, true);
    ASSERT_EQ(t.anzahl(), 12u);
    EXPECT_FALSE(t.naechstes()->farbe().transfer);
    t.start(640, 360, FORMAT_XF44, true);
    PixelpufferRef b = t.naechstes();
    EXPECT_EQ(b->farbe().transfer, farbe::SMPTE_ST_2084_PQ);
    EXPECT_EQ(b->farbe().primaerfarben, farbe::ITU_R_2020);
    // The right end of the ramp is the PQ code of 1000 nits.
    EXPECT_EQ(vx_hdr_pq_code10(1000), 769);
    EXPECT_EQ(luma16(*b, 639, 359) >> 6, 769);
    EXPECT_EQ(luma16(*b, 0, 359) >> 6, 0);
    // SDR 'xf44' stores v x 256.
    t.start(640, 360, FORMAT_XF44, false);
    EXPECT_EQ(luma16(*t.naechstes(), 0, 0), 235 * 256);
}

TEST(Testbild, QuadratBleibtImBild) {
    // Taller than five times the width: the square would reach past the edge.
    Testbild t;
    t.start(8, 100, FORMAT_XF44, true);
    EXPECT_EQ(t.anzahl(), 12u);
    t.start(2, 1, FORMAT_420F, false);
    EXPECT_EQ(t.anzahl(), 12u);
}

TEST(Hdr, PqUndSei) {
    EXPECT_EQ(vx_hdr_pq_code10(100), 520);
    EXPECT_EQ(vx_hdr_pq_code10(10000), 1023);
    EXPECT_EQ(vx_hdr_pq_code10(0), 0);
    EXPECT_EQ(vx_hdr_pq_code10(std::nan("")), 0);
    HdrSeiWerte w;
    vx_hdr_sei_primaer(w, 0);
    w.max_luminanz = 10'000'000;
    w.min_luminanz = 50;
    uint8_t puffer[64];
    EXPECT_EQ(vx_hdr_sei_bauen(w, puffer, 50), 0u);
    size_t n = vx_hdr_sei_bauen(w, puffer, sizeof puffer);
    ASSERT_GT(n, 35u);
    EXPECT_EQ(puffer[0], 0x4E);
    EXPECT_EQ(puffer[1], 0x01);
    EXPECT_EQ(puffer[2], 0x89);
    EXPECT_EQ(puffer[3], 24);
    // Green x of Display P3 first: 13250 = 0x33C2.
    EXPECT_EQ(puffer[4], 0x33);
    EXPECT_EQ(puffer[5], 0xC2);
    EXPECT_EQ(puffer[n - 1], 0x80);
    // After emulation prevention no 00 00 0x (x <= 2) is left, and every
    // 00 00 03 is followed by a byte the prevention protected (<= 3).
    for (size_t i = 2; i + 2 < n; ++i) {
        EXPECT_FALSE(puffer[i] == 0 && puffer[i + 1] == 0 && puffer[i + 2] <= 2);
        if (puffer[i] == 0 && puffer[i + 1] == 0 && puffer[i + 2] == 3) {
            EXPECT_LE(puffer[i + 3], 3);
        }
    }
}

}  // namespace
}  // namespace vx::host
