// The viewer's readers of the host's messages against the one writer of
// each layout the host sends with.
#include <gtest/gtest.h>

#include "draht/hostmeldungen.h"
#include "src/verbindung/datenrate.h"
#include "src/verbindung/hostnachrichten.h"
#include "src/verbindung/sitzungsstand.h"

namespace vx::test {
namespace {

template <class Felder, class Schreiben>
Bytes geschrieben(const Felder& f, Schreiben schreiben) {
    Bytes b;
    ByteSchreiber s(b);
    schreiben(s, f);
    EXPECT_TRUE(s.ok());
    return b;
}

// A colour description as the host fills it: present, HDR10 values.
std::array<uint8_t, 16> farbe_hdr10() {
    return {1, 16, 9, 9, 1, 0, 203, 0, 0xE8, 3, 50, 0, 0, 0, 0, 0};
}

TEST(Hostmeldungen, StrominfoImZuschauer) {
    using draht::Codecklasse;
    struct Fall {
        const char* name;
        draht::Strominfofelder f;
        size_t laenge;
        uint8_t voll444, zehn_bit, gefaltet;
    };
    const Fall faelle[] = {
        {"4:2:0 8 bit", {1920, 1080, 60, Codecklasse::Hevc, draht::FORM_420_8, {}, false, 0, 0}, 24, 0, 0, 0},
        {"4:4:4 10 bit", {2560, 1440, 120, Codecklasse::Hevc, draht::FORM_444_10, {}, false, 0, 0}, 24, 1, 1, 0},
        {"4:4:4 8 bit", {1280, 720, 30, Codecklasse::H264, draht::FORM_444_8, {}, false, 0, 0}, 24, 1, 0, 0},
        {"4:2:0 10 bit", {3840, 2160, 60, Codecklasse::Av1, draht::FORM_420_10, {}, false, 0, 0}, 24, 0, 1, 0},
        {"folded", {1920, 1080, 60, Codecklasse::Hevc, draht::FORM_420_10, {}, true, 3840, 2160}, 29, 0, 1, 1},
        // A folded size that is not twice the picture, or a 4:4:4 form, is
        // not taken as folded.
        {"folded, wrong size", {1920, 1080, 60, Codecklasse::Hevc, draht::FORM_420_8, {}, true, 3840, 2162}, 29, 0, 0,
         0},
        {"folded, 4:4:4", {1920, 1080, 60, Codecklasse::Hevc, draht::FORM_444_8, {}, true, 3840, 2160}, 29, 1, 0, 0},
    };
    for (const Fall& f : faelle) {
        const Bytes b = geschrieben(f.f, draht::strominfo_schreiben);
        ASSERT_EQ(b.size(), f.laenge) << f.name;
        const Strombeschreibung s = strominfo_lesen(b);
        ASSERT_TRUE(s.gueltig()) << f.name << ": " << s.fehler;
        EXPECT_EQ(s.breite, f.f.breite) << f.name;
        EXPECT_EQ(s.hoehe, f.f.hoehe) << f.name;
        EXPECT_EQ(s.bildrate, f.f.bildrate) << f.name;
        EXPECT_EQ(s.codec, f.f.codec) << f.name;
        EXPECT_EQ(s.voll444, f.voll444) << f.name;
        EXPECT_EQ(s.zehn_bit, f.zehn_bit) << f.name;
        EXPECT_EQ(s.gefaltet, f.gefaltet) << f.name;
        EXPECT_EQ(s.hdr_marke, 2) << f.name << ": no colour description";
    }

    draht::Strominfofelder f{1920, 1080, 60, Codecklasse::Hevc, draht::FORM_420_10, farbe_hdr10(), false, 0, 0};
    const Strombeschreibung s = strominfo_lesen(geschrieben(f, draht::strominfo_schreiben));
    EXPECT_EQ(s.hdr_bytes, f.farbe);
    EXPECT_EQ(s.hdr_marke, 1);
    EXPECT_EQ(s.transfer, 16);
    EXPECT_EQ(s.primaer, 9);
    EXPECT_EQ(s.matrix, 9);
    EXPECT_EQ(s.weiss, 203);
    EXPECT_EQ(s.mastering_max, 1000);
    EXPECT_EQ(s.mastering_min, 50);
}

TEST(Hostmeldungen, CodecUndEinstellungenImZuschauer) {
    const draht::Codecfelder faelle[] = {
        {0, false, true, true, true, 16, false},
        {4, true, false, false, false, 1, false},
        {6, false, false, false, false, 1, true},
    };
    for (const draht::Codecfelder& f : faelle) {
        const Bytes b = geschrieben(f, draht::codecmeldung_schreiben);
        ASSERT_EQ(b.size(), draht::CODECMELDUNG_LAENGE);
        const auto c = codecinfo_lesen(b);
        ASSERT_TRUE(c) << int(f.kandidat);
        EXPECT_EQ(c->kandidat, f.kandidat);
        EXPECT_EQ(c->h264, f.h264);
        EXPECT_EQ(c->nativ444, f.nativ444);
        EXPECT_EQ(c->zehn_bit, f.zehn_bit);
        EXPECT_EQ(c->flag, f.wandelt);
        EXPECT_EQ(c->transfer, f.transfer);
        EXPECT_EQ(c->gefaltet, f.gefaltet);
    }

    const draht::Einstellungsfelder e{75, 120, 1, 1, 0, 1};
    const Bytes b = geschrieben(e, draht::einstellungsmeldung_schreiben);
    ASSERT_EQ(b.size(), draht::EINSTELLUNGSMELDUNG_LAENGE);
    const auto w = hostwerte_lesen(b);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->datenrate_mbit, 75u);
    EXPECT_EQ(w->bildrate, 120);
    EXPECT_EQ(w->spielmodus, 1);
    EXPECT_EQ(w->feste_bildrate, 1);
    EXPECT_EQ(w->ton, 0);
    EXPECT_EQ(w->datenrate_auto, 1);
}

TEST(Hostmeldungen, LastImZuschauer) {
    draht::Lastfelder f;
    f.prozessoren = 537;
    f.eigen = 12;
    f.druck = 2;
    f.speicher_mib = 3000;
    f.physisch_mib = 24000;
    f.eigen_mib = 80;
    f.latenz_zehntel_ms = 123;
    f.bilder_je_s_zehntel = 599;
    Bytes b = geschrieben(f, draht::last_schreiben);
    ASSERT_EQ(b.size(), draht::LAST_LAENGE);
    auto h = hostlast_lesen(b);
    ASSERT_TRUE(h);
    EXPECT_FALSE(h->grafik_vorhanden);
    EXPECT_FLOAT_EQ(h->prozessor, 53.7f);
    EXPECT_FLOAT_EQ(h->eigen, 1.2f);
    EXPECT_EQ(h->speicherdruck, 2);
    EXPECT_EQ(h->speicher_belegt, 3000u);
    EXPECT_EQ(h->speicher_gesamt, 24000u);
    EXPECT_EQ(h->speicher_eigen, 80u);
    EXPECT_FLOAT_EQ(h->erfassen_bis_kodiert_ms, 12.3f);
    EXPECT_FLOAT_EQ(h->bilder_je_s, 59.9f);

    f.grafik = 250;
    h = hostlast_lesen(geschrieben(f, draht::last_schreiben));
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->grafik_vorhanden);
    EXPECT_FLOAT_EQ(h->grafik, 25.0f);
}

// Each place the host's controller can stand in is named by the viewer.
TEST(Hostmeldungen, DatenrateImZuschauer) {
    using draht::Datenratelage;
    const std::pair<Datenratelage, const char*> faelle[] = {
        {Datenratelage::Schnellstart, "Start"},
        {Datenratelage::Haelt, "haelt"},
        {Datenratelage::Steigt, "steigt"},
        {Datenratelage::Sinkt, "sinkt"},
        {Datenratelage::AnDerObergrenze, "an der Obergrenze"},
        {Datenratelage::AmBoden, "am Boden"},
        {Datenratelage::Wartet, "wartet"},
    };
    for (const auto& [lage, name] : faelle) {
        const draht::Datenratefelder f{draht::DATENRATE_AUTOMATISCH, lage, 20000, 44000, 0};
        const Bytes b = geschrieben(f, draht::datenratemeldung_schreiben);
        ASSERT_EQ(b.size(), draht::DATENRATEMELDUNG_LAENGE);
        std::optional<DatenrateHost> stand;
        const auto zeile = datenrate_uebernehmen(stand, b, 1, 1.0);
        ASSERT_TRUE(zeile) << name;
        EXPECT_EQ(*zeile, std::string("[1.0 s] Datenrate automatisch: 20.0 Mbit/s (Lage ") + name +
                              ", Obergrenze 44 Mbit/s)");
    }
    std::optional<DatenrateHost> stand;
    const draht::Datenratefelder abgelehnt{draht::DATENRATE_ABGELEHNT, Datenratelage::Haelt, 8000, 44000, 0};
    EXPECT_EQ(datenrate_uebernehmen(stand, geschrieben(abgelehnt, draht::datenratemeldung_schreiben), 1, 1.0),
              "[1.0 s] Datenrate: automatisch verlangt, beim Host nicht moeglich - fest 8.0 Mbit/s");
    const draht::Datenratefelder fest{draht::DATENRATE_FEST, Datenratelage::Haelt, 50000, 44000, 0};
    EXPECT_EQ(datenrate_uebernehmen(stand, geschrieben(fest, draht::datenratemeldung_schreiben), 2, 2.0),
              "[2.0 s] Datenrate: fest 50.0 Mbit/s");
}

}  // namespace
}  // namespace vx::test
