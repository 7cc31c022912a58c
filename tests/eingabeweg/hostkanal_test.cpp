// What the host's input loop reads itself: the settings wish, the payload
// limits per kind and the capability line.
#include <gtest/gtest.h>

#include "draht/draht.h"
#include "host/service/eingabekanal.h"

namespace vx::host {
namespace {

// Feeds literal byte strings and numbers to three functions and compares what they return, with no
// connection or thread involved. The settings wish grows from 8 to 10 to 18 bytes, each longer
// form keeping the shorter one as its prefix.
TEST(Hostkanal, EinstellungswunschNachLaenge) {
    // One byte short of the smallest accepted form, so there is no result.
    EXPECT_FALSE(einstellungen_lesen(Bytes(7, 1)));
    // 25 Mbit/s, 60 fps, gaming, fixed rate.
    Bytes acht = {25, 0, 0, 0, 60, 0, 1, 1};
    auto w = einstellungen_lesen(acht);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->datenrate_mbit, 25u);
    EXPECT_EQ(w->bildrate, 60);
    EXPECT_TRUE(w->spielmodus);
    EXPECT_TRUE(w->feste_bildrate);
    EXPECT_TRUE(w->ton);  // exactly 8 bytes: sound on
    EXPECT_FALSE(w->datenrate_auto);
    EXPECT_EQ(w->start_kbit, 0u);

    Bytes zehn = acht;
    // Byte 8 switches off the sound that the short form leaves on; byte 9 asks for the automatic
    // data rate.
    zehn.insert(zehn.end(), {0, 1});
    w = einstellungen_lesen(zehn);
    EXPECT_FALSE(w->ton);
    EXPECT_TRUE(w->datenrate_auto);
    EXPECT_EQ(w->hoechst_kbit, 0u);  // bounds only with 18 bytes

    Bytes achtzehn = zehn;
    // Two little-endian 32-bit values, start before maximum: 10 27 reads as 0x2710 = 10000, 20 4E
    // as 0x4E20 = 20000.
    achtzehn.insert(achtzehn.end(), {0x10, 0x27, 0, 0, 0x20, 0x4E, 0, 0});
    w = einstellungen_lesen(achtzehn);
    EXPECT_EQ(w->start_kbit, 10000u);
    EXPECT_EQ(w->hoechst_kbit, 20000u);
}

TEST(Hostkanal, NutzlastgrenzenJeArt) {
    struct Fall {
        uint8_t art;
        uint32_t grenze;
    };
    for (Fall f : {Fall{draht::ABLAGE_TEXT, 4194304}, Fall{draht::DATEI_ANGEBOT, 1048576},
                   Fall{draht::DATEI_STUECK, 49168}, Fall{draht::DATEI_ENDE, 256}, Fall{draht::DATEI_QUITTUNG, 256},
                   Fall{draht::IN_FAEHIGKEITEN, 256}, Fall{draht::IN_ZEIGER, 256}, Fall{99, 256}, Fall{255, 256}})
        EXPECT_EQ(nutzlast_grenze(f.art), f.grenze) << int(f.art);
}

TEST(Hostkanal, FaehigkeitenZeile) {
    // 0xc71 has six bits set but only five names follow, so the hex mask can show a bit that the
    // names leave out.
    EXPECT_EQ(faehigkeiten_zeile(draht::ZUSCHAUER_FAEHIGKEITEN),
              "Eingabekanal: Client meldet Faehigkeiten 00000c71 (Dateien) (Vollbildbitte) (Datenrate automatisch) "
              "(Tastenleitung) (HID-Codes)");
    EXPECT_EQ(faehigkeiten_zeile(0x800), "Eingabekanal: Client meldet Faehigkeiten 00000800 (HID-Codes)");
}

}  // namespace
}  // namespace vx::host
