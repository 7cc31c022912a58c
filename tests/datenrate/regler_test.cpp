// The automatic data-rate controller on a clock the test moves: a simulated
// link that carries a given rate, a viewer that reports what arrived, and
// the controller's decisions applied as the rate loop would apply them.
#include "host/kodierung/datenrate.h"
#include "host/capture/systemton.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace vx::test {
namespace {

using namespace vx::host;

constexpr uint64_t T0 = 1000 * DR_EIMER_US;  // far from zero, bucket-aligned

TEST(Datenrate, Raster) {
    struct Fall {
        uint32_t wert, ab, auf;
    } faelle[] = {
        {2000, 2000, 2000},     {2001, 2000, 2250},      {9999, 9750, 10000},     {10000, 10000, 10000},
        {10001, 10000, 11000},  {99999, 99000, 100000},  {100001, 100000, 105000}, {499999, 495000, 500000},
    };
    for (const auto& f : faelle) {
        EXPECT_EQ(dr_raster_ab(f.wert), f.ab) << f.wert;
        EXPECT_EQ(dr_raster_auf(f.wert), f.auf) << f.wert;
    }
}

TEST(Datenrate, DeckeUndObergrenze) {
    EXPECT_EQ(vx_dr_bpp_milli(false, false, true), 625u);
    EXPECT_EQ(vx_dr_bpp_milli(true, false, false), 350u);
    EXPECT_EQ(vx_dr_bpp_milli(false, true, false), 350u);
    EXPECT_EQ(vx_dr_bpp_milli(false, false, false), 250u);
    EXPECT_EQ(vx_dr_decke_kbit(1920, 1080, 60, 350), 43545u);
    EXPECT_EQ(vx_dr_decke_kbit(320, 200, 10, 250), 20000u);                     // floor
    EXPECT_EQ(vx_dr_decke_kbit(8192, 8192, 240, 625), 500000u);                 // top
    EXPECT_EQ(vx_dr_decke_kbit(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 625), 500000u);  // saturates

    auto r = vx_dr_neu();
    uint32_t neu = 0;
    struct Fall {
        uint32_t decke, max, fest, erwartet;
    } faelle[] = {
        {43545, 0, 0, 43545},      // the picture's ceiling
        {43545, 0, 60000, 60000},  // a higher fixed rate wins
        {43545, 30000, 60000, 30000},  // the viewer's maximum caps both
        {5000, 0, 0, 20000},           // ceiling clamped to 20,000
        {900000, 0, 0, 500000},
        {20000, 1000, 0, 1000 < DR_MIN ? DR_MIN : 1000},  // never below 2,000
    };
    for (const auto& f : faelle) {
        vx_dr_grenzen(r.get(), T0, f.decke, f.max, f.fest, &neu);
        EXPECT_EQ(vx_dr_obergrenze(r.get()), f.erwartet) << f.decke << " " << f.max << " " << f.fest;
        EXPECT_EQ(vx_dr_kappen(r.get(), 600000), f.erwartet);
    }
}

TEST(Datenrate, StartziehlTabelle) {
    struct Fall {
        uint32_t start;
        bool erster;
        uint32_t zuschauer, decke, erwartet;
    } faelle[] = {
        {50000, false, 0, 43545, 50000},   // a restart keeps its rate
        {1000, false, 0, 43545, 2000},     // clamped to 2,000
        {50000, true, 0, 43545, 20000},    // first start: 20 Mbit/s without a viewer rate
        {50000, true, 10000, 43545, 12500},  // 800 per mille of the viewer's, but at least start / 4
        {50000, true, 30000, 43545, 24000},
        {50000, true, 2000, 43545, 12500},
        {8000, true, 2000, 43545, 2000},     // 1,600 below 2,000 -> 2,000
        {400000, true, 0, 20000, 100000},    // start / 4 above the ceiling
    };
    for (const auto& f : faelle) {
        auto r = vx_dr_neu();
        vx_dr_grenzen(r.get(), T0, f.decke, 0, 0, nullptr);
        EXPECT_EQ(vx_dr_starten(r.get(), T0, f.start, f.erster, f.zuschauer), f.erwartet)
            << f.start << " " << f.erster << " " << f.zuschauer;
        EXPECT_EQ(vx_dr_ziel(r.get()), f.erwartet);
    }
}

TEST(Datenrate, BerichtLesen) {
    uint8_t roh[40] = {1, 4, 60, 0, 12, 0, 30, 0, 10, 0, 0, 0, 5, 0};
    uint32_t bytes = 123456, zeit = 250000, leitung = 77000;
    uint64_t hostzeit = 0x0102030405060708ull;
    std::memcpy(roh + 14, &bytes, 4);
    std::memcpy(roh + 18, &zeit, 4);
    std::memcpy(roh + 22, &hostzeit, 8);
    std::memcpy(roh + 30, &leitung, 4);
    DatenrateBericht b;
    ASSERT_TRUE(vx_dr_bericht_lesen(roh, 34, &b));
    EXPECT_EQ(b.flags, 4);
    EXPECT_EQ(b.bilder, 60);
    EXPECT_EQ(b.verzoegerung_mittel_ms, 12);
    EXPECT_EQ(b.verzoegerung_max_ms, 30);
    EXPECT_EQ(b.luecke_ms, 10);
    EXPECT_EQ(b.wert, 5);
    EXPECT_EQ(b.empfangen_bytes, bytes);
    EXPECT_EQ(b.empfangszeit_us, zeit);
    EXPECT_EQ(b.hostzeit_us, hostzeit);
    EXPECT_EQ(b.leitung_kbit, leitung);
    EXPECT_TRUE(vx_dr_bericht_lesen(roh, 40, &b));  // longer reports are read too
    EXPECT_FALSE(vx_dr_bericht_lesen(roh, 33, &b));
    roh[0] = 2;
    EXPECT_FALSE(vx_dr_bericht_lesen(roh, 34, &b));
    EXPECT_FALSE(vx_dr_bericht_lesen(nullptr, 34, &b));
}

TEST(Datenrate, MeldungUndTexte) {
    uint8_t puffer[16];
    const draht::Datenratefelder f{draht::DATENRATE_AUTOMATISCH, draht::Datenratelage::Steigt, 20000, 43545,
                                   0x01020304};
    EXPECT_EQ(vx_dr_meldung_kodieren(puffer, 15, f), 0u);
    ASSERT_EQ(vx_dr_meldung_kodieren(puffer, 16, f), 16u);
    const uint8_t erwartet[16] = {1, 1, 2, 0, 0x20, 0x4E, 0, 0, 0x19, 0xAA, 0, 0, 4, 3, 2, 1};
    EXPECT_EQ(0, std::memcmp(puffer, erwartet, 16));
    EXPECT_STREQ(vx_dr_art_text(0), "Ueberlast");
    EXPECT_STREQ(vx_dr_art_text(1), "Luft");
    EXPECT_STREQ(vx_dr_art_text(2), "Obergrenze");
    EXPECT_STREQ(vx_dr_art_text(3), "Erholung nach Luecken");
    EXPECT_STREQ(vx_dr_art_text(4), "?");
    EXPECT_EQ(vx_dr_stockt_ab_us(1000, 1000, 0), 60000u);
    EXPECT_EQ(vx_dr_stockt_ab_us(100000, 50000, 1000000), 60000u + 200000u);
    EXPECT_EQ(vx_dr_stockt_ab_us(~0ull, ~0ull, 1), 560000u);
}

// A link that carries `leitung_kbit`: what is sent beyond it queues up, the
// queue's delay shows in the viewer's reports, and a full queue counts as
// congestion. The controller's decisions are applied at once.
class Strecke {
public:
    Strecke(uint32_t leitung_kbit, uint32_t start, uint32_t decke = 43545, bool berichte = true)
        : leitung_(leitung_kbit) {
        r_ = vx_dr_neu();
        vx_dr_grenzen(r_.get(), jetzt_, decke, 0, 0, nullptr);
        vx_dr_bildflaeche(r_.get(), 1920 * 1080, 350);
        vx_dr_berichtet(r_.get(), berichte);
        berichte_ = berichte;
        vx_dr_starten(r_.get(), jetzt_, start, false, 0);
    }

    // Runs `sekunden` of 60 fps pictures at the current target.
    void laufen(double sekunden) {
        const uint64_t ende = jetzt_ + static_cast<uint64_t>(sekunden * 1e6);
        while (jetzt_ < ende) schritt();
    }

    DatenrateRegler* r() { return r_.get(); }
    uint32_t ziel() const { return vx_dr_ziel(r_.get()); }
    uint64_t jetzt() const { return jetzt_; }
    void leitung(uint32_t kbit) { leitung_ = kbit; }
    void ohne_bilder(bool an) { still_ = an; }
    // File transfer besides the pictures, in kbit/s (0: none).
    void dateien(uint32_t kbit) { datei_kbit_ = kbit; }
    std::vector<DatenrateEntscheidung> entscheidungen;
    std::vector<uint64_t> zeiten;
    uint32_t kleinstes = 0xFFFFFFFF, groesstes = 0;

private:
    void schritt() {
        // One picture every 1/60 s, its size from the current target.
        const uint64_t bild_us = 16667;
        if (!still_) {
            const uint64_t bytes = static_cast<uint64_t>(ziel()) * 1000 / 8 / 60;
            vx_dr_bild(r_.get(), jetzt_, bytes, false, false);
            schlange_ += bytes;
            eimer_bytes_ += bytes;
            ++eimer_bilder_;
        }
        if (datei_kbit_) {
            const uint64_t bytes = static_cast<uint64_t>(datei_kbit_) * 1000 / 8 * bild_us / 1000000;
            vx_dr_datei(r_.get(), jetzt_, bytes);
            schlange_ += bytes;
        }
        const uint64_t abfluss = static_cast<uint64_t>(leitung_) * 1000 / 8 * bild_us / 1000000;
        const uint64_t raus = std::min(schlange_, abfluss);
        schlange_ -= raus;
        empfangen_ += raus;
        const bool voll = schlange_ > static_cast<uint64_t>(leitung_) * 1000 / 8 / 5;  // 200 ms
        if (voll && !stau_) vx_dr_stau(r_.get(), jetzt_, false);
        if (!voll && stau_) vx_dr_stau(r_.get(), jetzt_, true);
        stau_ = voll;
        vx_dr_blick(r_.get(), jetzt_, schlange_, static_cast<uint64_t>(leitung_) * 125);
        const uint64_t vorher = jetzt_;
        jetzt_ += bild_us;
        if (vorher / DR_EIMER_US != jetzt_ / DR_EIMER_US) eimer_zu(vorher);
    }

    void eimer_zu(uint64_t im_eimer) {
        if (berichte_) {
            DatenrateBericht b;
            b.version = 1;
            b.bilder = static_cast<uint16_t>(still_ ? 0 : eimer_bilder_);
            const uint64_t verz = 5 + schlange_ * 8 / std::max<uint64_t>(1, leitung_);  // ms
            b.verzoegerung_mittel_ms = static_cast<uint16_t>(std::min<uint64_t>(verz, 60000));
            b.verzoegerung_max_ms = b.verzoegerung_mittel_ms;
            b.empfangen_bytes = static_cast<uint32_t>(empfangen_);
            b.empfangszeit_us = 250000;
            b.hostzeit_us = im_eimer;
            b.leitung_kbit = 0;
            vx_dr_empfang(r_.get(), jetzt_, b);
        }
        empfangen_ = 0;
        eimer_bytes_ = 0;
        eimer_bilder_ = 0;
        DatenrateEntscheidung d;
        if (vx_dr_takt(r_.get(), jetzt_, &d)) {
            entscheidungen.push_back(d);
            zeiten.push_back(jetzt_);
            vx_dr_angewandt(r_.get(), jetzt_, vx_dr_kappen(r_.get(), d.neu));
        }
        kleinstes = std::min(kleinstes, ziel());
        groesstes = std::max(groesstes, ziel());
    }

    DatenreglerZeiger r_;
    uint64_t jetzt_ = T0;
    uint32_t leitung_;
    uint64_t schlange_ = 0, empfangen_ = 0, eimer_bytes_ = 0;
    uint32_t eimer_bilder_ = 0;
    uint32_t datei_kbit_ = 0;
    bool stau_ = false, still_ = false, berichte_ = true;
};

// Decisions never come within 2 s of the previous change.
void abstaende_pruefen(const Strecke& s) {
    for (size_t i = 1; i < s.zeiten.size(); ++i) EXPECT_GE(s.zeiten[i] - s.zeiten[i - 1], 2000000u) << i;
}

TEST(Datenrate, WeiteLeitungSteigtInStufen) {
    Strecke s(200000, 10000);
    s.laufen(30);
    ASSERT_FALSE(s.entscheidungen.empty());
    for (const auto& d : s.entscheidungen) EXPECT_EQ(d.art, DR_LUFT);
    // 1150 per mille until a step has held through its probation, then
    // 1300 and 1500; each rounded up to the grid.
    ASSERT_GE(s.entscheidungen.size(), 4u);
    EXPECT_EQ(s.entscheidungen[0].neu, 12000u);
    EXPECT_EQ(s.entscheidungen[1].neu, 14000u);
    EXPECT_EQ(s.entscheidungen[2].neu, 19000u);
    EXPECT_EQ(s.entscheidungen[3].neu, 29000u);
    EXPECT_EQ(s.ziel(), vx_dr_obergrenze(s.r()));  // climbs to the ceiling and stops
    abstaende_pruefen(s);
}

TEST(Datenrate, UeberlastSenktUnterDieLeitung) {
    Strecke s(8000, 30000);
    s.laufen(15);
    ASSERT_FALSE(s.entscheidungen.empty());
    EXPECT_EQ(s.entscheidungen[0].art, DR_UEBERLAST);
    EXPECT_LE(s.entscheidungen[0].neu, 30000u * 900 / 1000);  // at least 10 % down
    EXPECT_GE(s.entscheidungen[0].neu, 30000u / 4);           // at most to a quarter
    EXPECT_LE(s.ziel(), 8000u);
    EXPECT_GE(s.kleinstes, DR_MIN);
    abstaende_pruefen(s);
    // The link widens: the rate climbs back.
    const uint32_t gesenkt = s.ziel();
    s.leitung(100000);
    s.laufen(40);
    EXPECT_GT(s.ziel(), gesenkt * 2);
    EXPECT_LE(s.groesstes, DR_MAX);
}

// After a lowering for overload the rate stays a margin under what the link
// delivered (900 per mille, 850 in gaming mode, never below 2,000) while the
// link's queue drains and after: up-steps back to the link's figure kept
// its queue standing.
TEST(Datenrate, NachUeberlastBleibtDieRateUnterDerLeitung) {
    struct Fall {
        const char* name;
        uint32_t leitung, start;
        bool spiel;
        uint32_t kappe;
    } faelle[] = {
        {"a quarter lands under the link", 8000, 30000, false, 7000},
        {"up-steps would reach the link", 20000, 40000, false, 18000},
        {"gaming mode", 8000, 30000, true, 6750},
        {"the smallest rate", 2100, 6000, false, DR_MIN},
    };
    for (const auto& f : faelle) {
        Strecke s(f.leitung, f.start);
        vx_dr_spielmodus(s.r(), f.spiel);
        s.laufen(2);
        ASSERT_FALSE(s.entscheidungen.empty()) << f.name;
        ASSERT_EQ(s.entscheidungen[0].art, DR_UEBERLAST) << f.name;
        // Less than the cap's 30 s after the last lowering.
        s.laufen(26);
        uint32_t hoechstes = 0;
        for (const auto& d : s.entscheidungen) {
            if (d.art == DR_LUFT) hoechstes = std::max(hoechstes, d.neu);
        }
        EXPECT_LE(hoechstes, f.kappe) << f.name;
        EXPECT_LT(s.ziel(), f.leitung) << f.name;
    }
}

// While files go over the link the rate does not climb; once they stop it
// climbs again.
TEST(Datenrate, DateienHaltenDenAufstiegAn) {
    Strecke s(200000, 10000);
    s.dateien(20000);
    s.laufen(15);
    EXPECT_TRUE(s.entscheidungen.empty()) << vx_dr_art_text(s.entscheidungen.front().art);
    s.dateien(0);
    s.laufen(6);
    ASSERT_FALSE(s.entscheidungen.empty());
    EXPECT_EQ(s.entscheidungen[0].art, DR_LUFT);
}

// The sound counts against the link while its packets go out: 48 kHz
// stereo float with the framing is 3,164 kbit/s; a second without packets
// (sound off, nothing captured) and it counts no more.
TEST(Datenrate, TonZaehltNurSolangeErGeht) {
    constexpr int64_t JETZT = 50'000'000;
    struct {
        const char* name;
        int64_t letztes;
        uint64_t bytes_je_s;
        bool gedrosselt;
        uint32_t kbit;
        bool flag;
    } faelle[] = {
        {"48 kHz stereo", JETZT - 500'000, 384'000, false, 3164, false},
        {"throttled", JETZT - 500'000, 384'000, true, 3164, true},
        {"44.1 kHz", JETZT - 10'000, 352'800, false, 2907, false},
        {"last packet 1 s ago", JETZT - 1'000'000, 384'000, true, 3164, true},
        {"quiet for longer", JETZT - 1'000'001, 384'000, true, 0, false},
        {"never sent", 0, 0, false, 0, false},
    };
    for (const auto& f : faelle) {
        const host::Tonlast t = host::tonlast_aus(f.letztes, f.bytes_je_s, f.gedrosselt, JETZT);
        EXPECT_EQ(t.kbit, f.kbit) << f.name;
        EXPECT_EQ(t.gedrosselt, f.flag) << f.name;
    }
}

TEST(Datenrate, EinSchluesselbildIstKeineUeberlast) {
    Strecke s(40000, 20000);
    s.laufen(6);
    const size_t vorher = s.entscheidungen.size();
    // A key frame of one second's worth of bytes: its window hides it.
    vx_dr_bild(s.r(), s.jetzt(), 20000 * 1000 / 8, true, false);
    vx_dr_stau(s.r(), s.jetzt(), false);
    vx_dr_stau(s.r(), s.jetzt() + 100000, true);
    s.laufen(1.5);
    for (size_t i = vorher; i < s.entscheidungen.size(); ++i) EXPECT_NE(s.entscheidungen[i].art, DR_UEBERLAST);
}

// The received rate of the reports stands for the link only while its
// buckets are young: when disturbances hide every newer bucket, the send
// queue's view of the line takes over.
TEST(Datenrate, AlteBerichteSindKeineLeitung) {
    Strecke s(8000, 6000);
    s.laufen(2.5);
    const uint32_t berichtet = vx_dr_leitung_kbit(s.r(), s.jetzt());
    EXPECT_GT(berichtet, 5000u);
    EXPECT_LT(berichtet, 8000u);  // what arrived, not the line's 8,000
    for (int i = 0; i < 10; ++i) {
        vx_dr_ereignis(s.r(), s.jetzt(), false);
        s.laufen(0.5);
    }
    EXPECT_EQ(vx_dr_leitung_kbit(s.r(), s.jetzt()), 8000u);
}

TEST(Datenrate, OhneBilderBeginntDieRuheNeu) {
    Strecke s(200000, 10000);
    s.laufen(2.9);  // a calm streak nearly long enough
    ASSERT_TRUE(s.entscheidungen.empty());
    s.ohne_bilder(true);
    s.laufen(2.5);  // more than 7 idle buckets clear the history
    s.ohne_bilder(false);
    s.laufen(2.5);  // less than the hold time of calm again: no step yet
    EXPECT_TRUE(s.entscheidungen.empty());
    s.laufen(1.5);
    ASSERT_FALSE(s.entscheidungen.empty());
    EXPECT_EQ(s.entscheidungen[0].art, DR_LUFT);
}

TEST(Datenrate, ObergrenzeSenktInEinemSchritt) {
    Strecke s(500000, 400000, 500000);
    uint32_t neu = 0;
    // A ceiling below the target lowers it at once, to at least a quarter.
    EXPECT_EQ(vx_dr_grenzen(s.r(), s.jetzt(), 20000, 0, 0, &neu), 1);
    EXPECT_EQ(neu, 100000u);
    EXPECT_EQ(s.ziel(), 100000u);
    // The tick then decides the rest of the way down in one step.
    s.laufen(2.5);
    ASSERT_FALSE(s.entscheidungen.empty());
    EXPECT_EQ(s.entscheidungen[0].art, DR_OBERGRENZE);
    EXPECT_EQ(s.entscheidungen[0].neu, 25000u);
}

// Few large pictures near the smallest rate: the content cap lowers the
// target to 2,000 and not to a quarter of it.
TEST(Datenrate, InhaltskappeBleibtUeberDemKleinstenWert) {
    auto r = vx_dr_neu();
    uint64_t jetzt = T0;
    vx_dr_grenzen(r.get(), jetzt, 20000, 0, 0, nullptr);
    vx_dr_bildflaeche(r.get(), 640 * 480, 350);
    vx_dr_starten(r.get(), jetzt, 5000, false, 0);
    std::vector<DatenrateEntscheidung> entscheidungen;
    for (int i = 0; i < 30; ++i) {  // 6 s of 5 pictures a second, 200 kB each
        jetzt += 200000;
        vx_dr_bild(r.get(), jetzt, 200000, false, false);
        vx_dr_blick(r.get(), jetzt, 0, 0);
        DatenrateEntscheidung d;
        if (vx_dr_takt(r.get(), jetzt, &d)) {
            entscheidungen.push_back(d);
            vx_dr_angewandt(r.get(), jetzt, vx_dr_kappen(r.get(), d.neu));
        }
    }
    ASSERT_FALSE(entscheidungen.empty());
    EXPECT_EQ(entscheidungen[0].art, DR_OBERGRENZE);
    EXPECT_EQ(entscheidungen[0].neu, DR_MIN);
    for (const auto& d : entscheidungen) EXPECT_GE(d.neu, DR_MIN);
    EXPECT_EQ(vx_dr_ziel(r.get()), DR_MIN);
}

TEST(Datenrate, FeindlicheBerichteBleibenInDenGrenzen) {
    Strecke s(50000, 20000);
    s.laufen(3);
    const uint64_t basis = s.jetzt();
    DatenrateBericht b;
    b.version = 1;
    struct Fall {
        uint64_t hostzeit;
        uint16_t luecke, stocken;
        uint32_t bytes, zeit, leitung;
    } faelle[] = {
        {0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 1, 0xFFFFFFFF},  // the distant past, absurd sizes
        {~0ull, 65000, 0, 0, 0, 0},                        // the end of time
        {basis, 0, 2000, 0xFFFFFFFF, 0, 0xFFFFFFFF},      // receive time zero
        {basis - 250000, 300, 0, 1, 0xFFFFFFFF, 1},
    };
    for (int runde = 0; runde < 50; ++runde) {
        for (const auto& f : faelle) {
            b.hostzeit_us = f.hostzeit;
            b.luecke_ms = f.luecke;
            b.stocken_ms = f.stocken;
            b.empfangen_bytes = f.bytes;
            b.empfangszeit_us = f.zeit;
            b.leitung_kbit = f.leitung;
            b.bilder = 0xFFFF;
            b.verzoegerung_mittel_ms = 0xFFFF;
            vx_dr_empfang(s.r(), s.jetzt(), b);
        }
        s.laufen(0.25);
    }
    EXPECT_GE(s.kleinstes, DR_MIN);
    EXPECT_LE(s.groesstes, vx_dr_obergrenze(s.r()));
    abstaende_pruefen(s);
}

TEST(Datenrate, StockenZweimalFuehrtZurErholung) {
    Strecke s(30000, 20000, 20000);  // at its ceiling: no up-steps
    s.laufen(4);
    const size_t vorher = s.entscheidungen.size();
    DatenrateBericht b;
    b.version = 1;
    b.stocken_ms = 2000;
    b.hostzeit_us = s.jetzt() - 1;
    vx_dr_empfang(s.r(), s.jetzt(), b);  // the first stall is only noted
    s.laufen(0.3);
    EXPECT_EQ(s.entscheidungen.size(), vorher);
    b.hostzeit_us = s.jetzt() - 1;
    vx_dr_empfang(s.r(), s.jetzt(), b);  // a second within 10 s asks for recovery
    s.leitung(12000);
    s.laufen(0.3);
    ASSERT_EQ(s.entscheidungen.size(), vorher + 1);
    const auto& d = s.entscheidungen.back();
    EXPECT_EQ(d.art, DR_ERHOLUNG);
    // At most what arrived x 1500 / (1500 + 200 ms gap), at least 700 per
    // mille of the base.
    EXPECT_LE(d.neu, 20000u * 1500 / 1700);
    EXPECT_GE(d.neu, 14000u);
    EXPECT_EQ(d.vorher, 20000u);
}

TEST(Datenrate, LageUndGeneration) {
    auto r = vx_dr_neu();
    EXPECT_EQ(vx_dr_lage(r.get(), T0), draht::Datenratelage::Haelt);  // not running
    const uint32_t g = vx_dr_generation(r.get());
    vx_dr_grenzen(r.get(), T0, 43545, 0, 0, nullptr);
    vx_dr_starten(r.get(), T0, 30000, true, 0);
    EXPECT_EQ(vx_dr_lage(r.get(), T0), draht::Datenratelage::Schnellstart);
    EXPECT_GT(vx_dr_generation(r.get()), g);
    vx_dr_aus(r.get());
    EXPECT_EQ(vx_dr_ziel(r.get()), 0u);
    EXPECT_EQ(vx_dr_lage(r.get(), T0), draht::Datenratelage::Haelt);
    DatenrateEntscheidung d;
    EXPECT_EQ(vx_dr_takt(r.get(), T0 + 10000000, &d), 0);
    // A reset keeps the limits and mode, clears the rest.
    vx_dr_spielmodus(r.get(), true);
    vx_dr_zuruecksetzen(r.get());
    EXPECT_EQ(vx_dr_obergrenze(r.get()), 43545u);
    EXPECT_FALSE(vx_dr_laeuft(r.get()));
}

}  // namespace
}  // namespace vx::test
