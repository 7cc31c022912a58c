// Frame pacing with a clock the test moves: pictures that arrive with jitter
// and in bursts are released at the spacing of their capture; the offset
// rises at once for a late picture; the queue is bounded; presentation
// times and the pacing figures of the statistics.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "src/verbindung/sitzungsstand.h"

namespace vx {
namespace {

AnzeigeBild bild(uint32_t marke) {
    AnzeigeBild b;
    RgbBild r;
    r.breite = r.hoehe = 1;
    r.pixel = {marke};
    b.bild = std::move(r);
    return b;
}

uint32_t marke(const AnzeigeBild& b) { return std::get<RgbBild>(b.bild).pixel[0]; }

struct Takt {
    Sitzungsstand s;
    Takt() {
        s.fenster_takt = true;
        Strombeschreibung st;
        st.bildrate = 60;
        st.gefaltet = 0;
        s.strombeschreibung = st;
    }
};

// A host capturing at 60 Hz; each picture arrives after 20 ms plus up to
// 12 ms of jitter, every tenth picture 25 ms late in a burst. The window
// loop looks every 2 ms. Returns the mean deviation of the on-screen
// spacing from the capture spacing, and that of the arrival spacing.
struct Taktergebnis {
    double abweichung_anzeige = 0, abweichung_ankunft = 0;
    uint32_t spaet = 0;
    uint64_t verworfen = 0, gezeigt = 0;
};

Taktergebnis jitterlauf(uint32_t bilder, uint64_t jitter_us) {
    Takt t;
    std::mt19937 zufall(7);
    std::uniform_int_distribution<uint64_t> streu(0, jitter_us);
    const uint64_t host_start = 5'000'000'000ull;  // the host's clock is elsewhere
    struct Ankunft {
        uint64_t zeit, aufnahme;
    };
    std::vector<Ankunft> ankuenfte;
    uint64_t vorige = 0;
    for (uint32_t i = 0; i < bilder; ++i) {
        const uint64_t c = uint64_t(i) * 16667;
        // One TCP stream: a held-up picture holds up those behind it.
        const uint64_t a = std::max(vorige, 1'000'000 + c + 20000 + streu(zufall) + (i % 10 == 9 ? 25000 : 0));
        ankuenfte.push_back({a, host_start + c});
        vorige = a;
    }

    Taktergebnis e;
    double summe_ankunft = 0;
    for (size_t i = 1; i < ankuenfte.size(); ++i)
        summe_ankunft += std::abs(double(ankuenfte[i].zeit - ankuenfte[i - 1].zeit) - 16667.0);
    e.abweichung_ankunft = summe_ankunft / double(ankuenfte.size() - 1);

    size_t naechste = 0;
    double summe = 0;
    uint32_t anzahl = 0;
    std::optional<std::pair<uint64_t, uint64_t>> vorher;
    const std::optional<Taktgeber> tg = Taktgeber{1, 19666};
    for (uint64_t jetzt = 1'000'000; jetzt < ankuenfte.back().zeit + 200'000; jetzt += 2000) {
        while (naechste < ankuenfte.size() && ankuenfte[naechste].zeit <= jetzt) {
            bildtakt_einreihen(t.s, bild(uint32_t(naechste)), ankuenfte[naechste].aufnahme, 0, jetzt);
            ++naechste;
        }
        const Freigabe f = bildtakt_freigeben(t.s, jetzt, tg);
        if (!f.freigegeben) continue;
        t.s.anzeige_bild.leeren();  // the redraw took it
        e.gezeigt += 1;
        EXPECT_TRUE(f.bildschirmzeit);
        if (!f.bildschirmzeit) continue;
        abweichung_melden(t.s.bildtakt, f.aufnahme, *f.bildschirmzeit);
        if (vorher && jetzt > 1'300'000) {  // after the estimate settled
            summe += std::abs(double(*f.bildschirmzeit - vorher->second) - double(f.aufnahme - vorher->first));
            ++anzahl;
        }
        vorher = {f.aufnahme, *f.bildschirmzeit};
    }
    e.abweichung_anzeige = anzahl ? summe / anzahl : 1e9;
    e.spaet = t.s.bildtakt.spaet;
    e.verworfen = t.s.bilder_verworfen;
    return e;
}

TEST(Bildtakt, UnruhigeAnkunftGleichmaessigeAnzeige) {
    const Taktergebnis e = jitterlauf(600, 12000);
    // Arrivals scatter by several milliseconds; the shown pictures keep the
    // capture spacing to within the 2 ms step of the window loop.
    EXPECT_GT(e.abweichung_ankunft, 4000.0);
    EXPECT_LT(e.abweichung_anzeige, 1500.0);
    EXPECT_GE(e.gezeigt, 590u);
    EXPECT_LE(e.verworfen, 10u);
    std::printf("Bildtakt: Ankunft weicht im Mittel %.2f ms ab, Anzeige %.2f ms; %llu gezeigt, %llu verworfen, %u spaet\n",
                e.abweichung_ankunft / 1000, e.abweichung_anzeige / 1000, (unsigned long long)e.gezeigt,
                (unsigned long long)e.verworfen, e.spaet);
}

TEST(Bildtakt, SpaetesBildHebtDenVersatzSofort) {
    Takt t;
    uint64_t jetzt = 1'000'000;
    for (int i = 0; i < 30; ++i) {
        bildtakt_einreihen(t.s, bild(i), 16667 * uint64_t(i), 0, jetzt);
        jetzt += 16667;
    }
    const double vorher = *t.s.bildtakt.versatz;
    // 10 ms later than the others.
    bildtakt_einreihen(t.s, bild(99), 16667 * 30, 0, jetzt + 10000);
    EXPECT_GE(*t.s.bildtakt.versatz, vorher + 10000);
    EXPECT_EQ(t.s.bildtakt.spaet, 1u);
    // Never above the smallest usual delay plus two frame intervals.
    EXPECT_LE(*t.s.bildtakt.versatz, *t.s.bildtakt.streuung_unten + 2 * 16666.67 + 1);
}

TEST(Bildtakt, WarteschlangeHaeltSechsUndZaehltVerworfene) {
    Takt t;
    for (int i = 0; i < 10; ++i) bildtakt_einreihen(t.s, bild(i), 1000 + 16667 * uint64_t(i), 0, 1'000'000);
    EXPECT_EQ(t.s.bildtakt.warteschlange.size(), 6u);
    EXPECT_EQ(t.s.bilder_verworfen, 4u);
    EXPECT_EQ(t.s.bilder_eingereiht, 10u);
    EXPECT_EQ(marke(t.s.bildtakt.warteschlange.front().bild), 4u);
}

TEST(Bildtakt, NeubeginnNachPauseUndUhrsprung) {
    Takt t;
    bildtakt_einreihen(t.s, bild(0), 10'000'000, 0, 1'000'000);
    EXPECT_EQ(t.s.bildtakt.warteschlange.back().freigabe, Freigabeart::Neubeginn);
    EXPECT_FALSE(t.s.bildtakt.versatz);
    EXPECT_TRUE(t.s.bildtakt.verzoegerungen.empty());  // the first picture adds no delay sample
    // The second picture, 20 ms on the way: its own delay is the offset.
    bildtakt_einreihen(t.s, bild(1), 10'016'667, 0, 1'036'667);
    EXPECT_EQ(t.s.bildtakt.warteschlange.back().freigabe, Freigabeart::ZurAufnahmezeit);
    ASSERT_TRUE(t.s.bildtakt.versatz);
    EXPECT_EQ(*t.s.bildtakt.versatz, 1'036'667.0 - 10'016'667.0);
    // At 60 Hz without a display rate a capture gap of 60 ms is motion, one
    // of 70 ms a pause (the limit is 65 ms): that picture is shown at once.
    bildtakt_einreihen(t.s, bild(5), 10'076'667, 0, 1'096'667);
    EXPECT_EQ(t.s.bildtakt.warteschlange.back().freigabe, Freigabeart::ZurAufnahmezeit);
    bildtakt_einreihen(t.s, bild(6), 10'146'667, 0, 1'166'667);
    EXPECT_EQ(t.s.bildtakt.warteschlange.back().freigabe, Freigabeart::Neubeginn);
    EXPECT_FALSE(t.s.bildtakt.versatz);
    // The capture clock goes back by more than 2 s.
    bildtakt_einreihen(t.s, bild(2), 7'000'000, 0, 1'033'000);
    EXPECT_EQ(t.s.bildtakt.warteschlange.back().freigabe, Freigabeart::Neubeginn);
    // More than 2 s without pictures.
    bildtakt_einreihen(t.s, bild(3), 7'016'667, 0, 3'100'000);
    EXPECT_EQ(t.s.bildtakt.warteschlange.back().freigabe, Freigabeart::Neubeginn);
    // Without picture information: at once.
    bildtakt_einreihen(t.s, bild(4), 0, 2, 3'110'000);
    EXPECT_EQ(t.s.bildtakt.warteschlange.back().freigabe, Freigabeart::Sofort);
}

TEST(Bildtakt, WiederholtesBildErsetztSeinOriginal) {
    Takt t;
    bildtakt_einreihen(t.s, bild(1), 500'000, 0, 1'000'000);
    bildtakt_einreihen(t.s, bild(2), 500'000, 1, 1'010'000);
    ASSERT_EQ(t.s.bildtakt.warteschlange.size(), 1u);
    EXPECT_EQ(marke(t.s.bildtakt.warteschlange.back().bild), 2u);
    EXPECT_EQ(t.s.bilder_verworfen, 0u);
}

TEST(Bildtakt, OhneFenstertaktSofortInsFach) {
    Sitzungsstand s;  // console modes: no window pacing
    EXPECT_FALSE(bildtakt_einreihen(s, bild(1), 100, 0, 1000));
    EXPECT_EQ(marke(s.anzeige_bild), 1u);
    bildtakt_einreihen(s, bild(2), 200, 0, 2000);
    EXPECT_EQ(marke(s.anzeige_bild), 2u);
    EXPECT_EQ(s.bilder_verworfen, 1u);  // the unconsumed picture was replaced
    // Gaming mode with a window wake-up: the caller gets it to wake the loop.
    s.fenster_takt = true;
    s.hostwerte_bekannt = true;
    s.hostwerte.spielmodus = 1;
    int geweckt = 0;
    s.wecker = std::make_shared<Wecker>();
    s.wecker->wecken = [&] {
        ++geweckt;
        return true;
    };
    auto w = bildtakt_einreihen(s, bild(3), 300, 0, 3000);
    ASSERT_TRUE(w);
    wecker_ausloesen(*w);
    wecker_ausloesen(*w);  // one wake-up pending at a time
    EXPECT_EQ(geweckt, 1);
}

// With pacing off the picture is in the slot before the loop looks: the
// loop's release step reports it, so that the loop draws it, and reports
// nothing once the redraw took it or while none came.
TEST(Bildtakt, OhneTaktMeldetDieFreigabeEinBildImFach) {
    struct Fall {
        const char* name;
        bool spielmodus, benchmark;
    };
    for (const Fall& fall : {Fall{"Spielmodus", true, false}, Fall{"Benchmark", false, true}}) {
        SCOPED_TRACE(fall.name);
        Takt t;
        t.s.hostwerte_bekannt = true;
        t.s.hostwerte.spielmodus = fall.spielmodus ? 1 : 0;
        t.s.benchmark_laeuft = fall.benchmark;
        EXPECT_FALSE(bildtakt_freigeben(t.s, 1000, Taktgeber{}).freigegeben);
        bildtakt_einreihen(t.s, bild(1), 5'000'000, 0, 2000);
        const Freigabe f = bildtakt_freigeben(t.s, 2500, Taktgeber{});
        EXPECT_TRUE(f.freigegeben);
        EXPECT_FALSE(f.bildschirmzeit);
        EXPECT_EQ(marke(t.s.anzeige_bild), 1u);
        EXPECT_TRUE(t.s.bildtakt.warteschlange.empty());
        t.s.anzeige_bild.leeren();  // the redraw took it
        EXPECT_FALSE(bildtakt_freigeben(t.s, 3000, Taktgeber{}).freigegeben);
        EXPECT_EQ(t.s.bilder_verworfen, 0u);
    }
}

// With pacing on, a picture due on arrival wakes the window loop; one that
// arrived ahead of the usual delay waits for the loop's own look.
TEST(Bildtakt, FaelligesBildWecktDieSchleife) {
    Takt t;
    t.s.wecker = std::make_shared<Wecker>();
    const uint64_t host = 5'000'000'000ull;
    EXPECT_TRUE(bildtakt_einreihen(t.s, bild(1), host, 0, 1'000'000));           // first: at once
    EXPECT_TRUE(bildtakt_einreihen(t.s, bild(2), host + 16667, 0, 1'016'667));   // the usual delay
    EXPECT_FALSE(bildtakt_einreihen(t.s, bild(3), host + 33334, 0, 1'028'334));  // 5 ms early
    EXPECT_EQ(t.s.bildtakt.warteschlange.size(), 3u);
    const Freigabe f = bildtakt_freigeben(t.s, 1'028'334, Taktgeber{1, 19666});
    EXPECT_TRUE(f.freigegeben);
    EXPECT_EQ(marke(t.s.anzeige_bild), 2u);
    ASSERT_EQ(t.s.bildtakt.warteschlange.size(), 1u);
    EXPECT_EQ(marke(t.s.bildtakt.warteschlange.front().bild), 3u);
}

TEST(Bildtakt, Praesentationszeiten) {
    Bildtakt t;
    t.versatz = -5000;
    EXPECT_EQ(praesentationszeit(t, Freigabeart::ZurAufnahmezeit, 3000, std::nullopt).freigabe, 0u);
    t.versatz.reset();
    EXPECT_EQ(praesentationszeit(t, Freigabeart::ZurAufnahmezeit, 3000, std::nullopt).freigabe, 0u);
    t.vorlauf = 4200.7;
    const Praesentation p = praesentationszeit(t, Freigabeart::Sofort, 10000, Taktgeber{2, 0});
    EXPECT_EQ(p.freigabe, 10000u);
    EXPECT_EQ(p.bildschirm, 14200u);
    EXPECT_EQ(praesentationszeit(t, Freigabeart::Sofort, 10000, Taktgeber{1, 19666}).bildschirm, 29666u);
    EXPECT_EQ(praesentationszeit(t, Freigabeart::Neubeginn, 10000, Taktgeber{1, 19666}).bildschirm, 10000u);
    EXPECT_EQ(taktgeber_text({1, 19666}), "zur Zeit, Vorlauf 19.7 ms");
    EXPECT_EQ(taktgeber_text({2, 0}), "Zeitgeber");
}

TEST(Bildtakt, SchnappschussUndText) {
    Sitzungsstand s;
    s.fenster_takt = true;
    s.bildtakt.versatz = 40000;
    s.bildtakt.streuung_unten = 25000;
    s.bildtakt.bildabstand = 16666.67;
    s.bildtakt.abstaende = {16000, 17000, 30000};
    Taktschnappschuss n = takt_schnappschuss_nehmen(s);
    EXPECT_DOUBLE_EQ(n.typischer_abstand_us, 16666.67);  // fewer than four: the nominal one
    EXPECT_EQ(takt_text(n, std::nullopt),
              "Takt gleichmaessig, Puffer 15.0 ms (0.9 Bilder), Abweichung -, spaet 0, verworfen 0, wartend 0, Uhr -");
    s.bildtakt.abstaende = {30000, 16000, 17000, 18000};
    EXPECT_DOUBLE_EQ(takt_schnappschuss_nehmen(s).typischer_abstand_us, 18000);  // the third smallest
    // Gaming mode wins over a running benchmark.
    s.hostwerte_bekannt = true;
    s.hostwerte.spielmodus = 1;
    s.benchmark_laeuft = true;
    EXPECT_EQ(takt_text(takt_schnappschuss_nehmen(s), std::nullopt), "Takt aus (Spielmodus)");
}

TEST(Bildtakt, VorlaufFolgtDemZeichnenGeglaettetUndBegrenzt) {
    struct Fall {
        double vorher;
        uint64_t freigabe, jetzt;
        double nachher;
    } faelle[] = {
        {0, 1000, 5000, 4000},         // the first measure is taken as it is
        {4000, 1000, 15000, 4000 + (12000 - 4000) * 0.1},  // at most 12 ms
        {4000, 9000, 5000, 4000 - 4000 * 0.1},             // drawn before release counts as 0
        {-1, 0, 2500, 2500},
    };
    for (const auto& f : faelle) {
        Bildtakt t;
        t.vorlauf = f.vorher;
        vorlauf_messen(t, f.freigabe, f.jetzt);
        EXPECT_DOUBLE_EQ(t.vorlauf, f.nachher) << f.vorher << " " << f.freigabe << " " << f.jetzt;
    }
}

TEST(Bildtakt, AbweichungZaehltNurFolgendePaare) {
    Bildtakt t;
    abweichung_melden(t, 1000, 50000);  // only sets the pair
    EXPECT_EQ(t.abweichung_anzahl, 0u);
    abweichung_melden(t, 17667, 66667 + 500);
    EXPECT_EQ(t.abweichung_anzahl, 1u);
    EXPECT_DOUBLE_EQ(t.abweichung_summe, 500);
    abweichung_melden(t, 500000, 600000);  // a pause: no sample, but the new pair
    EXPECT_EQ(t.abweichung_anzahl, 1u);
    EXPECT_EQ(t.letztes_paar->first, 500000u);
}

}  // namespace
}  // namespace vx
