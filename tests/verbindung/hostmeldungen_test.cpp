// The viewer's readers of the host's messages against the one writer of
// each layout the host sends with.
#include <gtest/gtest.h>

#include <functional>

#include "draht/hostmeldungen.h"
#include "src/verbindung/datenrate.h"
#include "src/verbindung/empfang.h"
#include "src/verbindung/hostnachrichten.h"
#include "src/verbindung/meldung.h"
#include "src/verbindung/sitzungsstand.h"
#include "src/verbindung/uhrabgleich.h"
#include "src/verbindung/wuensche.h"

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


// The times ahead of each picture and the clock echo, as the viewer keeps
// them: the picture's number is matched on its low 16 bits, as the picture
// message carries it.
TEST(Hostmeldungen, BildinfoUndZeitechoImZuschauer) {
    Empfang e;
    const draht::Bildinfofelder infos[] = {
        {0x12345, true, 1'000'000'123, 1'000'004'567},
        {7, false, 0xFFFF'FFFF'FFFF'FFF0u, 0xFFFF'FFFF'FFFF'FFFFu},
    };
    for (const draht::Bildinfofelder& f : infos) {
        bildinfo_aufnehmen(e, draht::bildinfo_schreiben(f));
    }
    for (const draht::Bildinfofelder& f : infos) {
        const auto b = bildinfo_nehmen(e, uint16_t(f.nummer));
        ASSERT_TRUE(b) << f.nummer;
        EXPECT_EQ(b->wiederholt, f.wiederholung ? 1 : 0) << f.nummer;
        EXPECT_EQ(b->aufnahme, f.aufnahme_us) << f.nummer;
        EXPECT_EQ(b->kodiert, f.ausgabe_us) << f.nummer;
    }
    // One byte short: nothing is kept.
    const auto ganz = draht::bildinfo_schreiben(infos[1]);
    bildinfo_aufnehmen(e, Bytes(ganz.begin(), ganz.end() - 1));
    EXPECT_FALSE(bildinfo_nehmen(e, 7));

    Bytes echo;
    ByteSchreiber s(echo);
    draht::zeitecho_schreiben(s, 1'000, 5'000);
    ASSERT_EQ(echo.size(), draht::ZEITECHO_LAENGE);
    const auto p = echoprobe_lesen(echo, 1'400);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->umlauf, 400u);
    EXPECT_EQ(p->versatz, 5'000 - 1'200);
    EXPECT_FALSE(echoprobe_lesen(ByteSpan(echo).first(draht::ZEITECHO_LAENGE - 1), 1'400));
}

// The host's state and why no picture comes, its capabilities and its codec
// choice, as the viewer reads them.
TEST(Hostmeldungen, LageFaehigkeitenUndCodecwahlImZuschauer) {
    using K = TextKennung;
    struct Lagefall {
        draht::Lagefelder f;
        std::optional<K> kennung;
        bool ohne_ton;
    };
    const Lagefall lagen[] = {
        {{1, 1}, K::NoDisplayNoMonitor, false}, {{1, 2}, K::NoDisplayLocked, false},
        {{1, 6}, K::HostEncoderStalled, false}, {{1, 0}, K::NoDisplay, false},
        {{2, 0}, K::InputBlocked, false},       {{0, 0}, std::nullopt, false},
        {{4, 0}, std::nullopt, true},
    };
    for (const Lagefall& f : lagen) {
        const Bytes b = geschrieben(f.f, draht::lagemeldung_schreiben);
        ASSERT_EQ(b.size(), draht::LAGEMELDUNG_LAENGE);
        EXPECT_EQ(lage_grund(b), f.f.grund) << int(f.f.zustand) << "/" << int(f.f.grund);
        const Lage l = lage_text(b, {});
        EXPECT_EQ(l.kennung, f.kennung) << int(f.f.zustand) << "/" << int(f.f.grund);
        EXPECT_EQ(l.ohne_ton, f.ohne_ton) << int(f.f.zustand);
    }

    // Bit 13 alone marks a Windows host; bit 6 the codec choice.
    const uint32_t bits = 1u << 13 | 1u << 6 | 1u << 14;
    Bytes b;
    ByteSchreiber w(b);
    draht::faehigkeitsmeldung_schreiben(w, bits);
    ASSERT_EQ(b.size(), draht::FAEHIGKEITSMELDUNG_LAENGE);
    const auto m = faehigkeiten_lesen(b);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->bits, bits);
    EXPECT_EQ(m->hostsystem, 2);
    const Faehigkeiten f = faehigkeiten_aus(m->bits, m->hostsystem);
    EXPECT_TRUE(f.codecwahl);
    EXPECT_TRUE(f.strg_alt_entf);
    EXPECT_FALSE(f.dateien);

    for (const draht::Codecwahlfelder& c : {draht::Codecwahlfelder{true, 6, 3}, draht::Codecwahlfelder{false, 0, 13}}) {
        const Bytes n = geschrieben(c, draht::codecwahlmeldung_schreiben);
        ASSERT_EQ(n.size(), draht::CODECWAHLMELDUNG_LAENGE);
        const auto wahl = codecwahl_lesen(n);
        ASSERT_TRUE(wahl) << int(c.kandidat);
        EXPECT_EQ(wahl->manuell, c.manuell ? 1 : 0);
        EXPECT_EQ(wahl->kandidat, c.kandidat);
        EXPECT_EQ(wahl->grund, c.grund);
        EXPECT_EQ(wahl->encoderart, 0);
    }
}

// The host's report on the display's mode and its goodbye, as the viewer
// logs and shows them.
TEST(Hostmeldungen, AufloesungUndEndeImZuschauer) {
    struct Aufloesungsfall {
        draht::Aufloesungsfelder f;
        const char* text;
    };
    const Aufloesungsfall aufloesungen[] = {
        {{true, 1, {2560, 1440, 144000}, {1920, 1200, 59940}},
         "angepasst 2560x1440 @ 144 Hz -> 1920x1200 @ 59.94 Hz (Grund 1, groesster Modus mit demselben "
         "Seitenverhaeltnis)"},
        {{false, 4, {0, 0, 0}, {65535, 65535, 0xFFFF'FFFFu}},
         "nicht angepasst, bleibt 65535x65535 @ 4294967.29 Hz (Grund 4, kein passender Modus)"},
        {{false, 9, {}, {}}, "nicht angepasst, bleibt ? (Grund 9, unbekannt)"},
    };
    for (const Aufloesungsfall& f : aufloesungen) {
        const Bytes b = geschrieben(f.f, draht::aufloesungsmeldung_schreiben);
        ASSERT_EQ(b.size(), draht::AUFLOESUNGSMELDUNG_LAENGE);
        const auto a = aufloesung_lesen(b);
        ASSERT_TRUE(a) << f.text;
        EXPECT_EQ(a->vorher.breite, f.f.vorher.breite) << f.text;
        EXPECT_EQ(a->vorher.bildwert, f.f.vorher.mhz) << f.text;
        EXPECT_EQ(aufloesung_text(*a), f.text);
    }
    // Another version of the report is not read.
    Bytes andere = geschrieben(aufloesungen[0].f, draht::aufloesungsmeldung_schreiben);
    andere[0] = 2;
    EXPECT_FALSE(aufloesung_lesen(andere));

    using K = TextKennung;
    const std::pair<uint8_t, K> enden[] = {
        {draht::ENDE_HOST_BEENDET, K::MsgHostQuit},
        {draht::ENDE_FREIGABE_AUS, K::MsgHostSharingOff},
        {draht::ENDE_GERAET_ENTFERNT, K::MsgHostRemovedYou},
        {7, K::MsgHostQuit},
    };
    for (const auto& [grund, kennung] : enden) {
        Bytes b;
        ByteSchreiber s(b);
        draht::endemeldung_schreiben(s, grund);
        ASSERT_EQ(b.size(), draht::ENDEMELDUNG_LAENGE);
        ASSERT_EQ(endegrund_lesen(b), grund);
        const Meldung m = sitzungsende_text(endegrund_lesen(b), "buero", "10.0.0.5");
        EXPECT_EQ(m.kennung, kennung) << int(grund);
        EXPECT_NE(m.detail.find("(Abschied, Grund " + std::to_string(grund) + ")"), std::string::npos) << m.detail;
    }
    EXPECT_EQ(endegrund_lesen({}), draht::ENDE_HOST_BEENDET) << "an empty goodbye";
}

// A message cut anywhere before its last required field is refused, never
// read past its end; a folded stream description cut in its folded size is
// a plain one.
TEST(Hostmeldungen, AbgeschnitteneMeldungenWerdenAbgewiesen) {
    const Bytes einstellungen = geschrieben(draht::Einstellungsfelder{75, 120, 1, 1, 0, 1},
                                            draht::einstellungsmeldung_schreiben);
    draht::Lastfelder lastfelder;
    lastfelder.bilder_je_s_zehntel = 599;
    const Bytes last = geschrieben(lastfelder, draht::last_schreiben);
    const Bytes wahl = geschrieben(draht::Codecwahlfelder{true, 6, 3}, draht::codecwahlmeldung_schreiben);
    const Bytes codec = geschrieben(draht::Codecfelder{}, draht::codecmeldung_schreiben);
    const Bytes strom = geschrieben(draht::Strominfofelder{}, draht::strominfo_schreiben);
    const Bytes aufloesung = geschrieben(draht::Aufloesungsfelder{true, 1, {2560, 1440, 144000}, {1920, 1200, 60000}},
                                         draht::aufloesungsmeldung_schreiben);
    struct Fall {
        const char* name;
        const Bytes& ganz;
        size_t mindestens;  // the shortest length read
        std::function<bool(ByteSpan)> gelesen;
    };
    const Fall faelle[] = {
        {"Einstellungen", einstellungen, 8, [](ByteSpan n) { return hostwerte_lesen(n).has_value(); }},
        {"Last", last, 26, [](ByteSpan n) { return hostlast_lesen(n).has_value(); }},
        {"Codecwahl", wahl, 4, [](ByteSpan n) { return codecwahl_lesen(n).has_value(); }},
        {"Codec", codec, 8, [](ByteSpan n) { return codecinfo_lesen(n).has_value(); }},
        {"Strominfo", strom, 8, [](ByteSpan n) { return strominfo_lesen(n).gueltig(); }},
        {"Aufloesung", aufloesung, 20, [](ByteSpan n) { return aufloesung_lesen(n).has_value(); }},
    };
    for (const Fall& f : faelle) {
        for (size_t laenge = 0; laenge <= f.ganz.size(); ++laenge) {
            // A copy of exactly this length, so that a read past it is seen by the sanitizer.
            const Bytes teil(f.ganz.begin(), f.ganz.begin() + std::ptrdiff_t(laenge));
            EXPECT_EQ(f.gelesen(teil), laenge >= f.mindestens) << f.name << ", " << laenge << " Bytes";
        }
    }
    // Without its two last bytes an older host's settings read with sound on
    // and a fixed rate.
    const auto alt = hostwerte_lesen(ByteSpan(einstellungen).first(8));
    ASSERT_TRUE(alt);
    EXPECT_EQ(alt->ton, 1);
    EXPECT_EQ(alt->datenrate_auto, 0);

    const Bytes gefaltet = geschrieben(
        draht::Strominfofelder{1920, 1080, 60, draht::Codecklasse::Hevc, draht::FORM_420_8, {}, true, 3840, 2160},
        draht::strominfo_schreiben);
    for (size_t laenge = draht::STROMINFO_LAENGE; laenge <= gefaltet.size(); ++laenge) {
        const Bytes teil(gefaltet.begin(), gefaltet.begin() + std::ptrdiff_t(laenge));
        const Strombeschreibung s = strominfo_lesen(teil);
        ASSERT_TRUE(s.gueltig()) << laenge;
        EXPECT_EQ(s.gefaltet, laenge == draht::STROMINFO_GEFALTET ? 1 : 0) << laenge;
    }
}

}  // namespace
}  // namespace vx::test
