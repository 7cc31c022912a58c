// The host's pointer coalescer, its statistics line, the pointer scale, the
// cursor image at a scale and the capture detector.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "draht/draht.h"
#include "host/basis/zeigermassstab.h"
#include "host/service/zeiger.h"
#include "plattform/bytes.h"

namespace vx::host {
namespace {

// Exercises the host's pointer handling: merging of motion messages, the statistics line, the
// pointer scale, building and hashing of cursor shapes, the capture detector and the start of the
// cursor poll. The helpers carry a message through the coalescer: paar packs two floats as a
// payload, nehmen hands it in, and werte reads the floats from what comes out. Coalescer and
// detector keep their state in an object local to each test and are given the time as a number, so
// nothing here has to wait. The pointer scale and the refusal switch belong to the whole process,
// so the tests that change them set them back.
Bytes paar(float a, float b) {
    Bytes n;
    ByteSchreiber s(n);
    s.f32le(a);
    s.f32le(b);
    return n;
}

// Copies the bytes instead of casting the pointer, since a payload need not be aligned for float.
// The result matches what paar wrote on a little-endian machine.
std::pair<float, float> werte(const uint8_t* p) {
    float a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + 4, 4);
    return {a, b};
}

// A result of 1 means the coalescer took the message, 0 that the caller has to handle it itself.
// In both cases aus may carry an earlier motion that has to go out first; aus.art is 0 when there
// is none.
int nehmen(Zusammenfasser& zf, uint8_t art, const Bytes& n, ZfNachricht& aus) {
    return vx_zf_aufnehmen(&zf, art, n.data(), uint32_t(n.size()), &aus);
}

TEST(Zusammenfasser, DreiPositionenWerdenEine) {
    Zusammenfasser zf;
    ZfNachricht aus;
    for (float x : {0.1f, 0.2f, 0.3f}) {
        EXPECT_EQ(nehmen(zf, draht::IN_ZEIGER, paar(x, 0.5f), aus), 1);
        EXPECT_EQ(aus.art, 0);
    }
    // The first position is only held; the second and third each replace it, which makes two
    // merges for three messages. Positions are absolute, so the last one, 0.3, is enough.
    EXPECT_EQ(zf.zusammengefasst, 2u);
    ASSERT_EQ(vx_zf_abgeben(&zf, &aus), 1);
    EXPECT_EQ(aus.art, draht::IN_ZEIGER);
    EXPECT_FLOAT_EQ(werte(aus.nutzlast).first, 0.3f);
    EXPECT_EQ(vx_zf_haelt(&zf), 0);
}

TEST(Zusammenfasser, RelativeBewegungAddiertBisZurGrenze) {
    Zusammenfasser zf;
    ZfNachricht aus;
    nehmen(zf, draht::IN_BEWEGUNG, paar(10000, 0), aus);
    // 20,000 would exceed 16,384: the first goes out, the second is held.
    EXPECT_EQ(nehmen(zf, draht::IN_BEWEGUNG, paar(10000, 0), aus), 1);
    ASSERT_EQ(aus.art, draht::IN_BEWEGUNG);
    EXPECT_FLOAT_EQ(werte(aus.nutzlast).first, 10000);
    // A motion pushed out by the limit was not merged with anything, so the counter stays at 0.
    EXPECT_EQ(zf.zusammengefasst, 0u);
    // Small steps add up.
    nehmen(zf, draht::IN_BEWEGUNG, paar(-3.5f, 2), aus);
    EXPECT_EQ(aus.art, 0);
    vx_zf_abgeben(&zf, &aus);
    // The held 10,000 and 0 take up -3.5 and 2 on each axis, giving 9,996.5 and 2.
    EXPECT_FLOAT_EQ(werte(aus.nutzlast).first, 9996.5f);
    EXPECT_FLOAT_EQ(werte(aus.nutzlast).second, 2);
}

TEST(Zusammenfasser, LangeBewegungWirdGehaltenAberNieVerschmolzen) {
    Zusammenfasser zf;
    ZfNachricht aus;
    Bytes lang = paar(1, 1);
    // Four bytes more than the two floats. Adding up only the floats would leave no right place
    // for the rest, so such a message passes through at its full 12 bytes.
    lang.resize(12, 0);
    EXPECT_EQ(nehmen(zf, draht::IN_BEWEGUNG, lang, aus), 1);
    EXPECT_EQ(nehmen(zf, draht::IN_BEWEGUNG, paar(1, 1), aus), 1);
    ASSERT_EQ(aus.art, draht::IN_BEWEGUNG);
    EXPECT_EQ(aus.laenge, 12u);
    EXPECT_EQ(zf.zusammengefasst, 0u);
}

TEST(Zusammenfasser, AndereNachrichtGibtDieGehalteneVorher) {
    Zusammenfasser zf;
    ZfNachricht aus;
    nehmen(zf, draht::IN_ZEIGER, paar(0.5f, 0.5f), aus);
    // Before the key's payload is read ...
    EXPECT_EQ(vx_zf_vor_nutzlast(&zf, draht::IN_TASTE, 12, &aus), 1);
    EXPECT_EQ(aus.art, draht::IN_ZEIGER);
    // ... and when the key itself is handed in with a motion held.
    nehmen(zf, draht::IN_ZEIGER, paar(0.5f, 0.5f), aus);
    // The 0 leaves the key with the caller, who must inject the motion in aus before it; otherwise
    // the key would act at the old pointer position.
    EXPECT_EQ(nehmen(zf, draht::IN_TASTE, Bytes(12, 0), aus), 0);
    EXPECT_EQ(aus.art, draht::IN_ZEIGER);
    // A motion candidate leaves the held one alone.
    nehmen(zf, draht::IN_ZEIGER, paar(0.5f, 0.5f), aus);
    EXPECT_EQ(vx_zf_vor_nutzlast(&zf, draht::IN_ZEIGER, 8, &aus), 0);
    EXPECT_EQ(aus.art, 0);
}

TEST(Zusammenfasser, KeineKandidaten) {
    struct Fall {
        const char* name;
        uint8_t art;
        Bytes n;
    };
    const float nan = std::nanf("");
    // Seven bytes cannot hold two floats, and a NaN or infinite step would spoil every sum it was
    // added to. Each of these is left to the caller and must not become the held message.
    const Fall faelle[] = {
        {"too short", draht::IN_ZEIGER, Bytes(7, 0)},
        {"too long", draht::IN_ZEIGER, Bytes(257, 0)},
        {"relative NaN", draht::IN_BEWEGUNG, paar(nan, 1)},
        {"relative infinite", draht::IN_BEWEGUNG, paar(1, INFINITY)},
        {"button", draht::IN_MAUSTASTE, Bytes(12, 0)},
    };
    for (const Fall& f : faelle) {
        Zusammenfasser zf;
        ZfNachricht aus;
        EXPECT_EQ(nehmen(zf, f.art, f.n, aus), 0) << f.name;
        EXPECT_EQ(vx_zf_haelt(&zf), 0) << f.name;
        // A message that is turned away still counts as received.
        EXPECT_EQ(zf.empfangen, 1u) << f.name;
    }
}

TEST(Zusammenfasser, StatistikzeileAlleFuenfSekunden) {
    Zusammenfasser zf;
    char text[256];
    // Times are in microseconds, so the five-second period is 5'000'000. T is just a start value
    // well away from zero.
    constexpr uint64_t T = 1'000'000'000;
    // Nothing received: no line, no timer.
    EXPECT_EQ(vx_zf_zeile(&zf, T, 0, text, sizeof text), 0);
    uint64_t rest = 0;
    EXPECT_EQ(vx_zf_zeile_faellig_in(&zf, T, &rest), 0);

    ZfNachricht aus;
    // Two positions become one: received 2, merged 1, and injected 1 once the motion is reported
    // below.
    nehmen(zf, draht::IN_ZEIGER, paar(0.1f, 0.1f), aus);
    nehmen(zf, draht::IN_ZEIGER, paar(0.2f, 0.2f), aus);
    vx_zf_abgeben(&zf, &aus);
    vx_zf_bewegung_eingespeist(&zf, 1234);
    vx_zf_einspeisen_gemessen(&zf, 2000);
    EXPECT_EQ(vx_zf_zeile(&zf, T, 0, text, sizeof text), 0);  // starts the period
    // One second into the period, four remain. The call returns 1 only while a line is pending, so
    // a caller knows whether it needs a timer.
    ASSERT_EQ(vx_zf_zeile_faellig_in(&zf, T + 1'000'000, &rest), 1);
    EXPECT_EQ(rest, 4'000'000u);
    // One microsecond short of the period there is still no line.
    EXPECT_EQ(vx_zf_zeile(&zf, T + 4'999'999, 0, text, sizeof text), 0);
    ASSERT_EQ(vx_zf_zeile(&zf, T + 5'000'000, 0, text, sizeof text), 1);
    // Mean (1234 + 2000) / 2 = 1617 us, + 5 us -> 1.62 ms; max 2000 + 5 -> 2.00.
    EXPECT_STREQ(text,
                 "Eingaben: empfangen 2 (Bewegungen 2), eingespeist 1, zusammengefasst 1, Einspeisen Mittel 1.62 ms "
                 "/ Max 2.00 ms");
    // Counters and period start anew; an empty period writes nothing.
    EXPECT_EQ(vx_zf_zeile(&zf, T + 20'000'000, 1, text, sizeof text), 0);
}

// ---- pointer scale and cursor image ------------------------------------------------

TEST(Zeigermassstab, GrenzenUndRundung) {
    struct Fall {
        double rein, raus;
    };
    // Zero, negative and NaN fall back to 1, while positive values are held between 0.1 and 8. The
    // rest is rounded to three decimals, so 1.2345 becomes 1.235.
    for (Fall f : {Fall{0, 1}, Fall{-2, 1}, Fall{std::nan(""), 1}, Fall{9, 8}, Fall{0.05, 0.1}, Fall{1.2345, 1.235},
                   Fall{2, 2}}) {
        vx_zeiger_massstab_setzen(f.rein);
        EXPECT_DOUBLE_EQ(vx_zeiger_massstab(), f.raus) << f.rein;
    }
    // The scale outlives the test, so it goes back to 1 for whatever runs next.
    vx_zeiger_massstab_setzen(1);
}

// A square of one colour, given as ARGB words. The hot spot is off centre with unequal
// coordinates, so swapped axes would show.
plattform::Zeigerbild bild(int seite, uint32_t pixel) {
    plattform::Zeigerbild b;
    b.breite = b.hoehe = seite;
    b.heiss_x = 3;
    b.heiss_y = 30;
    b.pixel.assign(size_t(seite) * seite, pixel);
    return b;
}

TEST(Zeigerform, GroesseNachMassstab) {
    bool klein = false;
    auto f = zeigerform_bauen(bild(32, 0xFF102030), 2, klein);
    ASSERT_TRUE(f);
    // Size and hot spot grow by the same factor: 32 * 2 = 64, 3 * 2 = 6 and 30 * 2 = 60.
    EXPECT_EQ(f->breite, 64);
    EXPECT_EQ(f->hoehe, 64);
    EXPECT_EQ(f->heiss_x, 6);
    EXPECT_EQ(f->heiss_y, 60);
    EXPECT_FALSE(klein);
    f = zeigerform_bauen(bild(32, 0xFF102030), 8, klein);
    // 32 * 8 lands exactly on the limit of 256, which does not count as shrunk.
    EXPECT_EQ(f->breite, 256);
    EXPECT_FALSE(klein);
    // 100 points at 3 would be 300: shrunk to fit, never above 256.
    f = zeigerform_bauen(bild(100, 0xFF102030), 3, klein);
    EXPECT_TRUE(klein);
    EXPECT_EQ(f->breite, 256);
    EXPECT_EQ(f->hoehe, 256);
    // The hot spot shrinks with the image: 30 * 3 * 256 / 300 = 76.8, cut to 76. The cap of 255 is
    // the last row of the image.
    EXPECT_EQ(f->heiss_y, std::min(255, int(30 * 3 * 256.0 / 300)));
    // The source word is ARGB and the output RGBA, so red 0x10 comes first and alpha last.
    EXPECT_EQ(f->rgba[0], 0x10);
    EXPECT_EQ(f->rgba[3], 0xFF);
}

TEST(Zeigerform, VormultiplikationWirdAufgehoben) {
    // Premultiplied ARGB as XFixes gives it: half-transparent red, fully
    // transparent, and a transparent pixel with stray colour.
    plattform::Zeigerbild b;
    b.breite = 3;
    b.hoehe = 1;
    b.pixel = {0x80800000, 0x00000000, 0x00FFFFFF};
    bool klein = false;
    auto f = zeigerform_bauen(b, 1, klein);
    ASSERT_TRUE(f);
    // Red is divided by its coverage: 0x80 * 255 / 0x80 = 255. With alpha 0 there is nothing to
    // divide by, so the stray white turns into zeros.
    const Bytes erwartet = {255, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(f->rgba, erwartet);
}

TEST(Zeigerform, HashHaengtAnFormUndFlags) {
    bool klein = false;
    auto a = zeigerform_bauen(bild(8, 0xFF000000), 1, klein);
    // Differs from the first shape only in the lowest bit of blue.
    auto b = zeigerform_bauen(bild(8, 0xFF000001), 1, klein);
    EXPECT_EQ(zeigerform_hash(*a, 1, 0), zeigerform_hash(*a, 1, 0));
    EXPECT_NE(zeigerform_hash(*a, 1, 0), zeigerform_hash(*b, 1, 0));
    // The same two flag values in swapped places must give another hash, so a mere sum of them
    // would not do.
    EXPECT_NE(zeigerform_hash(*a, 1, 0), zeigerform_hash(*a, 0, 1));
}

// ---- capture detector ------------------------------------------------------------

TEST(Fangerkennung, VersteckterZeigerDerAnderswoStehtIstGefangen) {
    Fangzustand z;
    constexpr uint64_t ms = 1000;
    // Microseconds again. The last two arguments of each step say whether the pointer is hidden
    // and whether it stands elsewhere than where it was put.
    uint64_t t = 10'000 * ms;
    EXPECT_EQ(vx_fang_schritt(&z, t, 1, 1).gefangen, 0);
    EXPECT_EQ(vx_fang_schritt(&z, t += 49 * ms, 1, 1).gefangen, 0);
    auto r = vx_fang_schritt(&z, t += 1 * ms, 1, 1);  // 50 ms hidden and elsewhere
    EXPECT_EQ(r.gefangen, 1);
    EXPECT_EQ(r.zeigen, 0);
    // Visible again: released only after more than 100 ms.
    EXPECT_EQ(vx_fang_schritt(&z, t += 10 * ms, 0, 0).gefangen, 1);
    // Exactly 100 ms after the pointer was first seen visible it is still captured; the next
    // millisecond releases it and asks for it to be shown.
    EXPECT_EQ(vx_fang_schritt(&z, t += 100 * ms, 0, 0).gefangen, 1);
    r = vx_fang_schritt(&z, t += 1 * ms, 0, 0);
    EXPECT_EQ(r.gefangen, 0);
    EXPECT_EQ(r.zeigen, 1);
}

TEST(Fangerkennung, ZeigerAmEingespeistenOrtSetztDenZeitgeberZurueck) {
    Fangzustand z;
    constexpr uint64_t ms = 1000;
    uint64_t t = 1'000 * ms;
    vx_fang_schritt(&z, t, 1, 1);
    vx_fang_schritt(&z, t += 40 * ms, 1, 0);  // back where it was put
    // This is 60 ms after the first step, past the 50 ms limit, so only the reset in between keeps
    // the state free.
    EXPECT_EQ(vx_fang_schritt(&z, t += 20 * ms, 1, 1).gefangen, 0);
    EXPECT_EQ(vx_fang_schritt(&z, t += 50 * ms, 1, 1).gefangen, 1);
}

// A poll whose queue or timer cannot be made is logged, and the host goes
// on without cursor shapes instead of ending with an exception.
TEST(Zeigerstart, OhneFadenEineZeileStattAbbruch) {
    // The log callback captures nothing, so it can reach only static data. The list is never freed
    // and therefore outlives any late call.
    static std::vector<std::string>* zeilen = new std::vector<std::string>;
    zeiger_faden_verweigern(true);
    EXPECT_NO_THROW(vx_zeiger_start([](int, int, int, int, int, int, const uint8_t*) {}, [] { return 0; },
                                    [](const char* z) { zeilen->push_back(z); }));
    // Set back before the checks, because a failing ASSERT leaves the test at once and would keep
    // the refusal on for later tests.
    zeiger_faden_verweigern(false);
    ASSERT_EQ(zeilen->size(), 1u);
    EXPECT_EQ(zeilen->front(), "Zeigerform: Warteschlange oder Zeitgeber nicht anlegbar");
    EXPECT_FALSE(zeiger_abfrage_laeuft());
}

}  // namespace
}  // namespace vx::host
