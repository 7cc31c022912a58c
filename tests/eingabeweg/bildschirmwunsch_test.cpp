// The viewer's display wish in a running session: the real host on an X
// server with two outputs (Xorg with the dummy driver) switches its capture
// to the wished display and back to automatic choice, keeps the wish in
// bildschirm.txt, and passes over wishes that are not well formed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "draht/draht.h"
#include "src/verbindung/wuensche.h"
#include "tests/eingabeweg/umfeld.h"
#include "tests/werkzeug/eingabenachrichten.h"
#include "tests/werkzeug/xorg_dummy.h"

namespace vx::test {
namespace {

// The newest display list from the host.
std::optional<Bildschirmliste> letzte_liste(Zuschauersitzung& z) {
    auto alle = z.nachrichten(draht::AUS_BILDSCHIRME);
    if (alle.empty()) return std::nullopt;
    return bildschirmliste_lesen(alle.back().nutzlast);
}

// The identifier of the streamed display in the newest list, empty when
// none is marked.
std::string gestreamt(Zuschauersitzung& z) {
    auto l = letzte_liste(z);
    if (!l) return {};
    for (const auto& e : l->eintraege)
        if (e.flags & 2) return e.kennung;
    return {};
}

TEST(Bildschirmwunsch, ZweiAusgaengeWunschWechseltImLaufUndZurueck) {
    if (im_hostkind()) GTEST_SKIP();
    auto gestartet = xorg_dummy_starten(2);
    if (!gestartet) GTEST_SKIP() << gestartet.fehler().text;
    const std::unique_ptr<XorgDummy>& x = *gestartet;
    auto host = hostprozess_starten(x->anzeige());
    Zuschauersitzung z(host.get());
    ASSERT_TRUE(warten_bis([&] { return letzte_liste(z) && letzte_liste(z)->eintraege.size() == 2; }, 20s))
        << host->protokoll();
    const Bildschirmliste start = *letzte_liste(z);
    std::string haupt, zweiter;
    for (const auto& e : start.eintraege) {
        if (e.breite == 1280 && e.hoehe == 720) zweiter = e.kennung;
        if (e.breite == 1920 && e.hoehe == 1080) haupt = e.kennung;
    }
    ASSERT_FALSE(haupt.empty());
    ASSERT_FALSE(zweiter.empty());
    ASSERT_NE(haupt, zweiter);
    EXPECT_TRUE(warten_bis([&] { return gestreamt(z) == haupt; }, 20s)) << host->protokoll();

    const auto gesendet = std::chrono::steady_clock::now();
    z.mit_kanal([&](Eingabekanal& k) { eingabe_senden(k, draht::IN_BILDSCHIRM, bildschirmwunsch(zweiter)); });
    EXPECT_TRUE(warten_bis([&] { return gestreamt(z) == zweiter; }, 30s)) << host->protokoll();
    EXPECT_TRUE(host->warten_auf("(Wunsch des Zuschauers)", 1, 20s)) << host->protokoll();
    EXPECT_EQ(host->zaehlen("Bildschirmwunsch: " + zweiter), 1);
    auto l = letzte_liste(z);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->wunsch_kennung, zweiter);
    EXPECT_EQ(datei_lesen(host->heim.daten() / "bildschirm.txt").substr(0, zweiter.size()), zweiter);
    // A new stream of the second display's size.
    EXPECT_TRUE(warten_bis(
        [&] {
            for (const auto& n : z.nachrichten(draht::AUS_STROMINFO))
                if (n.nutzlast.size() >= 4 && u16le_lesen(n.nutzlast.data()) == 1280 &&
                    u16le_lesen(n.nutzlast.data() + 2) == 720)
                    return true;
            return false;
        },
        20s))
        << host->protokoll();
    std::printf("Bildschirmwechsel: Wunsch -> neue Strombeschreibung %.0f ms\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - gesendet).count());

    // Length 0: automatic choice, the main display again.
    z.mit_kanal([&](Eingabekanal& k) { eingabe_senden(k, draht::IN_BILDSCHIRM, bildschirmwunsch("")); });
    EXPECT_TRUE(warten_bis([&] { return gestreamt(z) == haupt; }, 30s)) << host->protokoll();
    EXPECT_TRUE(host->warten_auf("Bildschirmwunsch: Automatik", 1, 20s));
    EXPECT_TRUE(host->warten_auf("(Wunsch des Zuschauers: Automatik)", 1, 20s)) << host->protokoll();

    // A display that is not attached: the main display stands in, and the
    // list carries the wish.
    z.mit_kanal([&](Eingabekanal& k) { eingabe_senden(k, draht::IN_BILDSCHIRM, bildschirmwunsch("v9-m9-s9")); });
    EXPECT_TRUE(host->warten_auf("Bildschirmwunsch: v9-m9-s9 - nicht angeschlossen, Ausweichplatz ", 1, 20s))
        << host->protokoll();
    EXPECT_TRUE(warten_bis([&] { return letzte_liste(z) && letzte_liste(z)->wunsch_kennung == "v9-m9-s9"; }, 20s));
    EXPECT_EQ(gestreamt(z), haupt);

    // Not well formed: passed over, the session and the choice stay.
    struct {
        const char* name;
        Bytes nutzlast;
    } faelle[] = {
        {"empty", {}},
        {"length beyond the payload", {10, 'v', '0'}},
        {"control character", {3, 'v', '\n', '0'}},
        {"65 bytes", [] {
             Bytes b(66, 'a');
             b[0] = 65;
             return b;
         }()},
    };
    const int wuensche = host->zaehlen("Bildschirmwunsch: ");
    int erwartet = host->zaehlen("Bildschirmwunsch ungueltig (");
    for (const auto& f : faelle) {
        z.mit_kanal([&](Eingabekanal& k) { eingabe_senden(k, draht::IN_BILDSCHIRM, f.nutzlast); });
        EXPECT_TRUE(host->warten_auf("Bildschirmwunsch ungueltig (", ++erwartet, 10s)) << f.name;
    }
    EXPECT_EQ(host->zaehlen("Bildschirmwunsch: "), wuensche);
    EXPECT_EQ(gestreamt(z), haupt);
    host->kind->beenden();
}

// A display wish that comes while a codec switch runs: the viewer sees its
// wish in the display list at once and the display switch waits for the
// codec switch (whose capture update the host's test switch holds back).
// Released in time, the display switch follows the codec switch; held
// longer than 5 s, it happens anyway. Either way it is done for the
// viewer's wish.
TEST(Bildschirmwunsch, WunschWartetAufDenLaufendenCodecwechsel) {
    if (im_hostkind()) GTEST_SKIP();
    auto gestartet = xorg_dummy_starten(2);
    if (!gestartet) GTEST_SKIP() << gestartet.fehler().text;
    const std::unique_ptr<XorgDummy>& x = *gestartet;
    TempOrdner halt_ordner;
    const std::filesystem::path halt = halt_ordner.pfad() / "umstellen-halt";
    auto host = hostprozess_starten(x->anzeige(), {}, {{"VX_UMSTELLEN_HALT", halt.string()}});
    Zuschauersitzung z(host.get());
    ASSERT_TRUE(warten_bis([&] { return letzte_liste(z) && letzte_liste(z)->eintraege.size() == 2; }, 20s))
        << host->protokoll();
    std::string haupt, zweiter;
    const Bildschirmliste start = *letzte_liste(z);
    for (const auto& e : start.eintraege) (e.breite == 1280 ? zweiter : haupt) = e.kennung;
    ASSERT_TRUE(warten_bis([&] { return gestreamt(z) == haupt; }, 20s)) << host->protokoll();

    // HEVC first, whatever the choice started with; each case then switches
    // to the other codec and wishes for the other display.
    const uint8_t hevc = 3, h264 = 4;
    z.mit_kanal([&](Eingabekanal& k) { eingabe_senden(k, draht::IN_CODEC, ByteSpan(&hevc, 1)); });
    ASSERT_TRUE(warten_bis(
        [&] {
            return host->zaehlen("Codec gewechselt: HEVC 4:2:0 8 Bit") + host->zaehlen("Codecwunsch HEVC 4:2:0 8 Bit: laeuft bereits") > 0;
        },
        60s))
        << host->protokoll();

    struct Fall {
        const char* name;
        uint8_t codec;
        const char* wechsel;  // the codec switch's line
        const char* fertig;   // its end when it is carried out
        bool laenger_als_fuenf_sekunden;
    };
    const Fall faelle[] = {
        {"released in time", h264, "Codecwechsel: HEVC 4:2:0 8 Bit -> H.264 High", "Codec gewechselt: H.264 High", false},
        {"held beyond 5 s", hevc, "Codecwechsel: H.264 High -> HEVC 4:2:0 8 Bit", "Codec gewechselt: HEVC 4:2:0 8 Bit", true},
    };
    const std::string trotzdem = "Codecwechsel nach 5 s nicht fertig - Bildschirmwechsel trotzdem";
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        const std::string vorher = gestreamt(z);
        const std::string ziel = vorher == haupt ? zweiter : haupt;
        const int wechsel = host->zaehlen("Bildschirmwechsel: "), wunsch_grund = host->zaehlen("(Wunsch des Zuschauers)\n"),
                  wartet = host->zaehlen(" wartet auf den laufenden Codecwechsel"), fertig = host->zaehlen(f.fertig),
                  verworfen = host->zaehlen(" verworfen: der Strom wurde inzwischen neu aufgebaut");
        std::ofstream(halt) << "1";
        z.mit_kanal([&](Eingabekanal& k) { eingabe_senden(k, draht::IN_CODEC, ByteSpan(&f.codec, 1)); });
        ASSERT_TRUE(host->warten_auf(f.wechsel, 1, 30s)) << host->protokoll();

        z.mit_kanal([&](Eingabekanal& k) { eingabe_senden(k, draht::IN_BILDSCHIRM, bildschirmwunsch(ziel)); });
        ASSERT_TRUE(warten_bis([&] { return letzte_liste(z) && letzte_liste(z)->wunsch_kennung == ziel; }, 20s))
            << host->protokoll();
        EXPECT_EQ(gestreamt(z), vorher) << "the wish is answered at once, before any switch";
        ASSERT_TRUE(host->warten_auf(" wartet auf den laufenden Codecwechsel", wartet + 1, 20s)) << host->protokoll();
        if (!f.laenger_als_fuenf_sekunden) {
            EXPECT_EQ(host->zaehlen("Bildschirmwechsel: "), wechsel) << "no switch while the codec switch runs";
            std::filesystem::remove(halt);
            EXPECT_TRUE(host->warten_auf(f.fertig, fertig + 1, 30s)) << host->protokoll();
        }
        EXPECT_TRUE(warten_bis([&] { return gestreamt(z) == ziel; }, 30s)) << host->protokoll();
        EXPECT_TRUE(host->warten_auf("(Wunsch des Zuschauers)\n", wunsch_grund + 1, 20s)) << host->protokoll();
        EXPECT_EQ(host->zaehlen("Bildschirmwechsel: "), wechsel + 1) << host->protokoll();
        if (f.laenger_als_fuenf_sekunden) {
            EXPECT_EQ(host->zaehlen(trotzdem), 1) << host->protokoll();
            EXPECT_EQ(host->zaehlen(f.fertig), fertig) << "the codec switch still runs";
            // The new stream keeps the viewer's codec wish.
            EXPECT_EQ(host->zaehlen("Codecwahl fuer den neuen Strom: HEVC 4:2:0 8 Bit statt H.264 High (manuell gewaehlt)"), 1)
                << host->protokoll();
            std::filesystem::remove(halt);
            // The codec switch ends, carried out or passed over for the new stream.
            EXPECT_TRUE(warten_bis(
                [&] {
                    return host->zaehlen(f.fertig) > fertig ||
                           host->zaehlen(" verworfen: der Strom wurde inzwischen neu aufgebaut") > verworfen;
                },
                30s))
                << host->protokoll();
        } else {
            const std::string p = host->protokoll();
            EXPECT_LT(p.rfind(f.fertig), p.rfind("Bildschirmwechsel: ")) << p;
            EXPECT_EQ(host->zaehlen(trotzdem), 0) << p;
        }
    }
    host->kind->beenden();
}

}  // namespace
}  // namespace vx::test
