// The display list's rules: the H.264 fit, the stream size of a scaled
// mode, and the list message the viewer gets (at most 16 entries, a wish
// of control characters only, substitute names, the empty list before any
// was made).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "draht/draht.h"
#include "host/basis/dienstseite.h"
#include "host/capture/bildschirme.h"
#include "host/kodierung/h264grenzen.h"

namespace vx::host {
namespace {

TEST(Bildschirmliste, H264Einpassen) {
    struct Fall {
        int32_t w, h;
        H264Grenzen grenzen;
        int erwartet;
        int32_t aus_w, aus_h;
    } faelle[] = {
        {3840, 2160, {4096, 36864}, 0, 3840, 2160},  // 32,400 macroblocks fit
        {3840, 2160, {1920, 8160}, 1, 1920, 1080},
        {4097, 2160, {4096, 36864}, 1, 4096, 2158},  // one pixel too wide
        {5120, 2880, {4096, 36864}, 1, 4096, 2304},  // side and macroblocks both at their limit
        {0, 1080, {4096, 36864}, 0, 0, 1080},
        {8000, 8000, {15, 36864}, 0, 8000, 8000},    // a side limit below 16 fits nothing
        {8000, 8000, {4096, 0}, 0, 8000, 8000},
    };
    for (const Fall& f : faelle) {
        int32_t w = -1, h = -1;
        EXPECT_EQ(vx_h264_einpassen(f.w, f.h, f.grenzen, w, h), f.erwartet) << f.w << "x" << f.h;
        EXPECT_EQ(std::make_pair(w, h), std::make_pair(f.aus_w, f.aus_h)) << f.w << "x" << f.h;
        if (f.erwartet == 1) {
            EXPECT_LE(int64_t((w + 15) / 16) * ((h + 15) / 16), int64_t(f.grenzen.makrobloecke));
            EXPECT_LE(int64_t(std::max(w, h)), int64_t(f.grenzen.seite));
            EXPECT_EQ(w % 2, 0);
            EXPECT_EQ(h % 2, 0);
        }
    }
}

TEST(Bildschirmliste, Stromgroesse) {
    struct Fall {
        uint64_t pw, ph, punkt_w, punkt_h, nativ_w, nativ_h;
        int32_t w, h;
    } faelle[] = {
        {3024, 1964, 1512, 982, 3024, 1964, 3024, 1964},  // HiDPI on its own panel
        {3840, 2160, 1920, 1080, 2560, 1440, 2560, 1440}, // scaled above the panel
        {1920, 1080, 1920, 1080, 1280, 720, 1920, 1080},  // unscaled: its pixels
        {3840, 2160, 1920, 1080, 0, 0, 3840, 2160},       // panel unknown
        {1921, 1081, 1921, 1081, 1921, 1081, 1920, 1080}, // made even
        {3000, 2000, 1500, 1000, 1001, 1001, 1000, 666},  // the narrower ratio decides, rounded, even
    };
    for (const Fall& f : faelle) {
        int32_t w = 0, h = 0;
        vx_stromgroesse_nativ(f.pw, f.ph, f.punkt_w, f.punkt_h, f.nativ_w, f.nativ_h, w, h);
        EXPECT_EQ(std::make_pair(w, h), std::make_pair(f.w, f.h)) << f.pw << "x" << f.ph << " on " << f.nativ_w;
    }
}

BildschirmRef bildschirm(uint32_t id, std::string kennung, std::string name, bool ersatz = false) {
    auto b = std::make_shared<VXBildschirm>();
    b->displayID = id;
    b->kennung = std::move(kennung);
    b->name = std::move(name);
    b->w = 1920;
    b->h = 1080;
    b->hz = 59.94;
    b->ersatzname = ersatz;
    return b;
}

// The message read back: the head, the wish, the entries, the wish's name.
struct Gelesen {
    uint8_t version = 0, anzahl = 0;
    std::string wunsch, wunsch_name;
    struct Eintrag {
        std::string kennung, name;
        uint16_t w = 0, h = 0, hz = 0;
        uint8_t flags = 0;
    };
    std::vector<Eintrag> eintraege;
};

Gelesen lesen(const Bytes& b) {
    Gelesen g;
    size_t i = 0;
    const auto u8 = [&] { return b.at(i++); };
    const auto u16 = [&] {
        const uint16_t v = uint16_t(b.at(i) | (b.at(i + 1) << 8));
        i += 2;
        return v;
    };
    const auto text = [&](size_t n) {
        std::string t(b.begin() + long(i), b.begin() + long(i + n));
        i += n;
        return t;
    };
    g.version = u8();
    g.anzahl = u8();
    const uint8_t wl = u8(), wnl = u8();
    g.wunsch = text(wl);
    for (int k = 0; k < g.anzahl; ++k) {
        Gelesen::Eintrag e;
        const uint8_t il = u8(), nl = u8();
        e.w = u16();
        e.h = u16();
        e.hz = u16();
        e.flags = u8();
        u8();
        e.kennung = text(il);
        e.name = text(nl);
        g.eintraege.push_back(e);
    }
    g.wunsch_name = text(wnl);
    EXPECT_EQ(i, b.size());
    return g;
}

TEST(Bildschirmliste, Kodieren) {
    // Twenty displays: the first sixteen go out.
    Bildschirmliste zwanzig;
    for (uint32_t i = 1; i <= 20; ++i) zwanzig.push_back(bildschirm(i, "v1-m2-s" + std::to_string(i), "Monitor"));
    const std::string wunsch = "v1-m2-s3";
    const std::string wunsch_name = "Monitor";
    Gelesen g = lesen(vx_bildschirme_kodieren(zwanzig, &wunsch, &wunsch_name, 3));
    EXPECT_EQ(g.version, 1);
    EXPECT_EQ(g.anzahl, 16);
    ASSERT_EQ(g.eintraege.size(), 16u);
    EXPECT_EQ(g.wunsch, wunsch);
    EXPECT_EQ(g.wunsch_name, "Monitor");
    EXPECT_EQ(g.eintraege[2].flags & draht::BILDSCHIRM_GESTREAMT, draht::BILDSCHIRM_GESTREAMT);
    EXPECT_EQ(g.eintraege[0].flags & draht::BILDSCHIRM_GESTREAMT, 0);
    EXPECT_EQ(g.eintraege[0].hz, 60);

    // A wish of control characters only goes out as "?", without a name;
    // a control character inside a name is left out; a display without a
    // name of its own is the substitute with its place in the message.
    Bildschirmliste zwei{bildschirm(7, "v1-m1-s1", "Links\x01Mitte"), bildschirm(9, "v1-m1-s2", "", true)};
    const std::string steuerzeichen = "\x01\x02\x1f\x7f";
    g = lesen(vx_bildschirme_kodieren(zwei, &steuerzeichen, &wunsch_name, 0));
    EXPECT_EQ(g.wunsch, "?");
    EXPECT_EQ(g.wunsch_name, "Monitor");
    ASSERT_EQ(g.eintraege.size(), 2u);
    EXPECT_EQ(g.eintraege[0].name, "LinksMitte");
    EXPECT_EQ(g.eintraege[1].name, "Bildschirm 2");
    EXPECT_EQ(g.eintraege[1].flags & draht::BILDSCHIRM_ERSATZNAME, draht::BILDSCHIRM_ERSATZNAME);
    EXPECT_EQ(g.eintraege[1].flags & draht::BILDSCHIRM_GESTREAMT, 0) << "no display is streamed";

    // No wish: automatic, and no wish name even when one is given.
    g = lesen(vx_bildschirme_kodieren(zwei, nullptr, &wunsch_name, 9));
    EXPECT_EQ(g.wunsch, "");
    EXPECT_EQ(g.wunsch_name, "");
    EXPECT_EQ(g.eintraege[1].flags & draht::BILDSCHIRM_GESTREAMT, draht::BILDSCHIRM_GESTREAMT);
}

// Before any list was made a viewer gets the empty list of four bytes.
Bytes* g_gesendet = new Bytes;
TEST(Bildschirmliste, OhneListeDieLeereListe) {
    static const Dienstseite seite = [] {
        Dienstseite s = dienstseite();
        s.senden = [](uint8_t art, const uint8_t* nutzlast, uint32_t laenge) {
            if (art == draht::AUS_BILDSCHIRME) g_gesendet->assign(nutzlast, nutzlast + laenge);
        };
        return s;
    }();
    dienstseite_eintragen(seite);
    bildschirmliste_senden();
    EXPECT_EQ(*g_gesendet, (Bytes{1, 0, 0, 0}));
}

}  // namespace
}  // namespace vx::host
