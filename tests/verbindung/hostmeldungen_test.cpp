// The viewer's readers of the host's messages against the one writer of
// each layout the host sends with.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "draht/hostmeldungen.h"
#include "src/verbindung/datenrate.h"
#include "src/verbindung/empfang.h"
#include "src/verbindung/hostnachrichten.h"
#include "src/verbindung/meldung.h"
#include "src/verbindung/sitzungsstand.h"
#include "src/verbindung/uhrabgleich.h"
#include "src/verbindung/wuensche.h"
#include "src/verbindung/zugangsphase.h"

namespace vx::test {
namespace {

// Runs one writer on an empty buffer and returns the bytes it produced, for a reader of the viewer
// to take apart. The checks in here are EXPECT and not ASSERT, because a function that returns a
// value cannot use ASSERT. A failed write is therefore recorded but its bytes still come back, so
// callers check the size before they read.
template <class Felder, class Schreiben>
Bytes geschrieben(const Felder& f, Schreiben schreiben) {
    Bytes b;
    ByteSchreiber s(b);
    // Writers that can refuse return a result, the others return void. The choice has to be made
    // at compile time, since EXPECT_TRUE around a void call would not compile.
    if constexpr (std::is_void_v<decltype(schreiben(s, f))>)
        schreiben(s, f);
    else
        EXPECT_TRUE(schreiben(s, f));
    // Checked for both kinds of writer; for those that return void it is the only sign that the
    // write went through.
    EXPECT_TRUE(s.ok());
    return b;
}

// A colour description as the host fills it: present, HDR10 values.
std::array<uint8_t, 16> farbe_hdr10() {
    // Two-byte values stand low byte first: 203, 0 is 203, and 0xE8, 3 is 0x03E8 = 1000.
    // StrominfoImZuschauer expects these numbers back as the white level and the mastering
    // maximum.
    return {1, 16, 9, 9, 1, 0, 203, 0, 0xE8, 3, 50, 0, 0, 0, 0, 0};
}

// Sends each picture form through writer and reader and checks what the reader derives from it:
// the single form value of the host becomes two separate flags in the viewer, and the folded mark
// survives only if the sizes agree. A last message does the same for the colour description.
TEST(Hostmeldungen, StrominfoImZuschauer) {
    using draht::Codecklasse;
    struct Fall {
        const char* name;
        draht::Strominfofelder f;
        // 24 bytes for a plain description, 29 when the folded mark is set: the folded size adds
        // five. The length follows the mark alone, so the two rows whose folding the reader
        // rejects are 29 bytes long as well.
        size_t laenge;
        // What the reader should report, not what was sent. FORM_444_10 gives 1 and 1, FORM_420_10
        // gives 0 and 1. Folded needs exactly twice the picture on both sides: 1920x1080 goes with
        // 3840x2160, while 3840x2162 is two rows too high and gives 0.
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
        // An invalid description carries its reason in fehler, which is printed here. The fields
        // below mean something only once this holds, so the test stops instead of going on.
        ASSERT_TRUE(s.gueltig()) << f.name << ": " << s.fehler;
        EXPECT_EQ(s.breite, f.f.breite) << f.name;
        EXPECT_EQ(s.hoehe, f.f.hoehe) << f.name;
        EXPECT_EQ(s.bildrate, f.f.bildrate) << f.name;
        EXPECT_EQ(s.codec, f.f.codec) << f.name;
        EXPECT_EQ(s.voll444, f.voll444) << f.name;
        EXPECT_EQ(s.zehn_bit, f.zehn_bit) << f.name;
        EXPECT_EQ(s.gefaltet, f.gefaltet) << f.name;
        // The mark has distinct values for the two situations: 2 when the colour block was left
        // empty, as in all rows above, and 1 when one is present, as in the message below.
        EXPECT_EQ(s.hdr_marke, 2) << f.name << ": no colour description";
    }

    draht::Strominfofelder f{1920, 1080, 60, Codecklasse::Hevc, draht::FORM_420_10, farbe_hdr10(), false, 0, 0};
    const Strombeschreibung s = strominfo_lesen(geschrieben(f, draht::strominfo_schreiben));
    // The reader keeps the sixteen bytes unchanged and decodes them as well. Both are checked,
    // because either could go wrong without the other.
    EXPECT_EQ(s.hdr_bytes, f.farbe);
    EXPECT_EQ(s.hdr_marke, 1);
    EXPECT_EQ(s.transfer, 16);
    EXPECT_EQ(s.primaer, 9);
    EXPECT_EQ(s.matrix, 9);
    EXPECT_EQ(s.weiss, 203);
    EXPECT_EQ(s.mastering_max, 1000);
    EXPECT_EQ(s.mastering_min, 50);
}

// Checks two short messages field by field. Every value must arrive in the field of its own
// meaning, so the rows mix true and false to make swapped flags show up.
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
        // The host's wandelt is called flag in the viewer; this line is what ties the two names
        // together.
        EXPECT_EQ(c->flag, f.wandelt);
        EXPECT_EQ(c->transfer, f.transfer);
        EXPECT_EQ(c->gefaltet, f.gefaltet);
    }

    // Sound off and automatic rate on are the opposite of what the reader assumes when the last
    // two bytes are absent, so the checks on ton and datenrate_auto pass only if those bytes are
    // really read.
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

// The host sends shares, latency and picture rate as whole tenths and the viewer turns them into
// floats: 537 becomes 53.7 and 123 becomes 12.3 ms. Memory sizes stay whole MiB.
TEST(Hostmeldungen, LastImZuschauer) {
    // The graphics load is deliberately not set here. Its default stands for a host without that
    // figure, which the reader must report as absent and not as a load of zero.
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
    // Compared with a tolerance, since a tenth such as 53.7 has no exact float form.
    EXPECT_FLOAT_EQ(h->prozessor, 53.7f);
    EXPECT_FLOAT_EQ(h->eigen, 1.2f);
    EXPECT_EQ(h->speicherdruck, 2);
    EXPECT_EQ(h->speicher_belegt, 3000u);
    EXPECT_EQ(h->speicher_gesamt, 24000u);
    EXPECT_EQ(h->speicher_eigen, 80u);
    EXPECT_FLOAT_EQ(h->erfassen_bis_kodiert_ms, 12.3f);
    EXPECT_FLOAT_EQ(h->bilder_je_s, 59.9f);

    // The same message again with only the graphics load added, so the change of grafik_vorhanden
    // can come from nothing else. 250 tenths give 25.0.
    f.grafik = 250;
    h = hostlast_lesen(geschrieben(f, draht::last_schreiben));
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->grafik_vorhanden);
    EXPECT_FLOAT_EQ(h->grafik, 25.0f);
}

// Each place the host's controller can stand in is named by the viewer.
TEST(Hostmeldungen, DatenrateImZuschauer) {
    using draht::Datenratelage;
    // One row for each place and the exact word in the viewer's log line. A place added to the
    // host needs a row here, because the loop covers only what this table lists.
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
        // Rates travel in kbit/s and are shown in Mbit/s: 20000 becomes 20.0 with one decimal, and
        // the ceiling of 44000 becomes 44 without any.
        const draht::Datenratefelder f{draht::DATENRATE_AUTOMATISCH, lage, 20000, 44000, 0};
        const Bytes b = geschrieben(f, draht::datenratemeldung_schreiben);
        ASSERT_EQ(b.size(), draht::DATENRATEMELDUNG_LAENGE);
        // A fresh state for each row, so that no line depends on what an earlier message left
        // behind.
        std::optional<DatenrateHost> stand;
        // The last argument is the time printed in front of the line: 1.0 gives "[1.0 s]".
        const auto zeile = datenrate_uebernehmen(stand, b, 1, 1.0);
        ASSERT_TRUE(zeile) << name;
        EXPECT_EQ(*zeile, std::string("[1.0 s] Datenrate automatisch: 20.0 Mbit/s (Lage ") + name +
                              ", Obergrenze 44 Mbit/s)");
    }
    // These two messages share one state on purpose: the step from a refused automatic rate to a
    // fixed one must still produce a line of its own.
    std::optional<DatenrateHost> stand;
    const draht::Datenratefelder abgelehnt{draht::DATENRATE_ABGELEHNT, Datenratelage::Haelt, 8000, 44000, 0};
    // The returned optional is compared directly with the text. An empty one is unequal to any
    // string, so a missing line fails the check without being dereferenced.
    EXPECT_EQ(datenrate_uebernehmen(stand, geschrieben(abgelehnt, draht::datenratemeldung_schreiben), 1, 1.0),
              "[1.0 s] Datenrate: automatisch verlangt, beim Host nicht moeglich - fest 8.0 Mbit/s");
    // The fixed rate of 50000 lies above the ceiling of 44000 sent with it and is still shown as
    // 50.0: the viewer reports the host's number and does not limit it. The ceiling does not
    // appear in this line.
    const draht::Datenratefelder fest{draht::DATENRATE_FEST, Datenratelage::Haelt, 50000, 44000, 0};
    EXPECT_EQ(datenrate_uebernehmen(stand, geschrieben(fest, draht::datenratemeldung_schreiben), 2, 2.0),
              "[2.0 s] Datenrate: fest 50.0 Mbit/s");
}


// The times ahead of each picture and the clock echo, as the viewer keeps
// them: the picture's number is matched on its low 16 bits, as the picture
// message carries it.
TEST(Hostmeldungen, BildinfoUndZeitechoImZuschauer) {
    // Both entries are stored before the first is taken, so that the lookup has to choose by
    // number and cannot simply hand out the latest.
    Empfang e;
    // The first number needs more than 16 bits: 0x12345 is looked up as 0x2345. The second row has
    // times at the very top of 64 bits, which would come back changed if any step kept fewer bits.
    const draht::Bildinfofelder infos[] = {
        {0x12345, true, 1'000'000'123, 1'000'004'567},
        {7, false, 0xFFFF'FFFF'FFFF'FFF0u, 0xFFFF'FFFF'FFFF'FFFFu},
    };
    for (const draht::Bildinfofelder& f : infos) {
        bildinfo_aufnehmen(e, draht::bildinfo_schreiben(f));
    }
    for (const draht::Bildinfofelder& f : infos) {
        // The cast cuts the number as the picture message does. Without it the lookup would be
        // asked for a number that message cannot carry.
        const auto b = bildinfo_nehmen(e, uint16_t(f.nummer));
        ASSERT_TRUE(b) << f.nummer;
        EXPECT_EQ(b->wiederholt, f.wiederholung ? 1 : 0) << f.nummer;
        EXPECT_EQ(b->aufnahme, f.aufnahme_us) << f.nummer;
        EXPECT_EQ(b->kodiert, f.ausgabe_us) << f.nummer;
    }
    // One byte short: nothing is kept.
    const auto ganz = draht::bildinfo_schreiben(infos[1]);
    bildinfo_aufnehmen(e, Bytes(ganz.begin(), ganz.end() - 1));
    // This also relies on the loop above having taken picture 7 out already. If taking left the
    // entry in place, the old one would be found here and the short message would seem to have
    // been kept.
    EXPECT_FALSE(bildinfo_nehmen(e, 7));

    Bytes echo;
    ByteSchreiber s(echo);
    // The echo holds the viewer's own sending time, 1000, and the host's clock, 5000. The time of
    // arrival, 1400, is not in the message and is given to the reader separately.
    draht::zeitecho_schreiben(s, 1'000, 5'000);
    ASSERT_EQ(echo.size(), draht::ZEITECHO_LAENGE);
    const auto p = echoprobe_lesen(echo, 1'400);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->umlauf, 400u);
    // Half of the round trip is taken as the way to the host. Its clock showed 5000 when the
    // viewer's stood at 1000 + 400 / 2 = 1200, so the offset is 3800.
    EXPECT_EQ(p->versatz, 5'000 - 1'200);
    EXPECT_FALSE(echoprobe_lesen(ByteSpan(echo).first(draht::ZEITECHO_LAENGE - 1), 1'400));
}

// The host's state and why no picture comes, its capabilities and its codec
// choice, as the viewer reads them.
TEST(Hostmeldungen, LageFaehigkeitenUndCodecwahlImZuschauer) {
    using K = TextKennung;
    // What is expected of one pair of state and reason. No kennung means that the viewer has
    // nothing to show for this state.
    struct Lagefall {
        draht::Lagefelder f;
        std::optional<K> kennung;
        bool ohne_ton;
    };
    // In state 1 the reason selects a more precise text, and reason 0 falls back to the general
    // NoDisplay. State 4 brings no text but sets ohne_ton, so a caller has to look at both
    // results.
    const Lagefall lagen[] = {
        {{1, 1}, K::NoDisplayNoMonitor, false}, {{1, 2}, K::NoDisplayLocked, false},
        {{1, 6}, K::HostEncoderStalled, false}, {{1, 0}, K::NoDisplay, false},
        {{2, 0}, K::InputBlocked, false},       {{0, 0}, std::nullopt, false},
        {{4, 0}, std::nullopt, true},
    };
    for (const Lagefall& f : lagen) {
        const Bytes b = geschrieben(f.f, draht::lagemeldung_schreiben);
        ASSERT_EQ(b.size(), draht::LAGEMELDUNG_LAENGE);
        // The bare reason is read back for every state, also for those where it does not affect
        // the text.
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
    // The writer was given only the bits, so the system value comes from the reader's look at bit
    // 13.
    EXPECT_EQ(m->hostsystem, 2);
    // The bits are interpreted in a second step, together with the system. dateien has to stay
    // false, as none of the three bits set above grants it.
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
        // Neither row gives an encoder kind, and the reader then reports 0.
        EXPECT_EQ(wahl->encoderart, 0);
    }
}

// The host's report on the display's mode and its goodbye, as the viewer
// logs and shows them.
TEST(Hostmeldungen, AufloesungUndEndeImZuschauer) {
    // Pairs a report with the whole line the viewer logs for it. The mode after the change is
    // checked only through this text, the mode before it also field by field.
    struct Aufloesungsfall {
        draht::Aufloesungsfelder f;
        const char* text;
    };
    // Rates are in thousandths of a hertz. 144000 prints as 144 and 59940 as 59.94, without
    // needless zeros; 4294967295 prints as 4294967.29, so further digits are cut and not rounded.
    // A report without a change names just the mode that stays, a mode of zeros becomes a question
    // mark, and the unlisted reason 9 is called unbekannt.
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
    // The version is the first byte. The rest stays as the writer left it, so the refusal can only
    // come from the version.
    andere[0] = 2;
    EXPECT_FALSE(aufloesung_lesen(andere));

    using K = TextKennung;
    // Reason 7 has no constant of its own here. The viewer treats an unlisted reason as an
    // ordinary end of the host, so a goodbye with a new reason still gives a usable text.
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
        // The detail keeps the number as it was received. For reason 7 this is the only trace that
        // the host said something other than its usual goodbye.
        EXPECT_NE(m.detail.find("(Abschied, Grund " + std::to_string(grund) + ")"), std::string::npos) << m.detail;
    }
    EXPECT_EQ(endegrund_lesen({}), draht::ENDE_HOST_BEENDET) << "an empty goodbye";
}

// The display list: rows, the wish and the limits every field has.
TEST(Hostmeldungen, BildschirmlisteImZuschauer) {
    // Exactly as long as allowed. One more character is added further down to get the shortest
    // strings that must be refused.
    const std::string lang_kennung(draht::BILDSCHIRMKENNUNG_MAX, 'k'), lang_name(draht::BILDSCHIRMNAME_MAX, 'n');
    const draht::Bildschirmzeile zwei[] = {
        {"DEL-4711", "Dell U2720Q", 3840, 2160, 60, draht::BILDSCHIRM_HAUPT | draht::BILDSCHIRM_GESTREAMT},
        {"SAM-1", "", 1920, 1080, 144, draht::BILDSCHIRM_ERSATZNAME},
    };
    // The largest list there can be: the full number of rows, each with the longest texts and the
    // highest numbers. It shows that the writer accepts the limits themselves and that the numbers
    // keep all 16 bits.
    const std::vector<draht::Bildschirmzeile> volle(draht::BILDSCHIRME_HOECHSTENS,
                                                   {lang_kennung, lang_name, 65535, 65535, 65535, 0xFF});
    struct Fall {
        const char* name;
        draht::Bildschirmfelder f;
    };
    const Fall faelle[] = {
        {"none yet", {}},
        {"automatic", {"", "", zwei}},
        {"a wish with its name", {"SAM-1", "Links", zwei}},
        {"a wish without a name", {"GONE-2", "", zwei}},
        {"every field at its limit", {lang_kennung, lang_name, volle}},
    };
    for (const Fall& f : faelle) {
        const Bytes b = geschrieben(f.f, draht::bildschirmliste_schreiben);
        const auto l = bildschirmliste_lesen(b);
        ASSERT_TRUE(l) << f.name;
        // Stops on a wrong count, because the loop below indexes the reader's rows by the number
        // of rows sent.
        ASSERT_EQ(l->eintraege.size(), f.f.zeilen.size()) << f.name;
        for (size_t i = 0; i < f.f.zeilen.size(); ++i) {
            const draht::Bildschirmzeile& z = f.f.zeilen[i];
            const HostBildschirm& e = l->eintraege[i];
            EXPECT_EQ(e.kennung, z.kennung) << f.name << ", " << i;
            EXPECT_EQ(e.name, z.name) << f.name << ", " << i;
            EXPECT_EQ(e.breite, z.breite) << f.name << ", " << i;
            EXPECT_EQ(e.hoehe, z.hoehe) << f.name << ", " << i;
            EXPECT_EQ(e.hz, z.hz) << f.name << ", " << i;
            EXPECT_EQ(e.flags, z.flags) << f.name << ", " << i;
        }
        // The reader returns the wish and its name as optionals. value_or makes a missing one
        // equal to an empty one, which matches the sender's side, where an empty string means no
        // wish.
        EXPECT_EQ(l->wunsch_kennung.value_or(""), f.f.wunsch_kennung) << f.name;
        EXPECT_EQ(l->wunsch_name.value_or(""), f.f.wunsch_name) << f.name;
    }
    // The layout itself: an automatic list with one display.
    const draht::Bildschirmzeile eine[] = {{"A", "B", 1920, 1080, 60, draht::BILDSCHIRM_HAUPT}};
    // Written out byte by byte, since a writer and a reader with the same mistake would agree with
    // each other. Numbers stand low byte first: 0x80, 0x07 is 1920, 0x38, 0x04 is 1080, and 60, 0
    // is the rate. The texts follow the numbers with no terminator between them.
    EXPECT_EQ(geschrieben(draht::Bildschirmfelder{"", "", eine}, draht::bildschirmliste_schreiben),
              (Bytes{1, 1, 0, 0, 1, 1, 0x80, 0x07, 0x38, 0x04, 60, 0, 1, 0, 'A', 'B'}));

    // A field beyond its limit is not written: the reader would refuse it.
    const std::vector<draht::Bildschirmzeile> zu_viele(draht::BILDSCHIRME_HOECHSTENS + 1, {"A", "", 1, 1, 1, 0});
    const std::string zu_lang_kennung = lang_kennung + "k", zu_lang_name = lang_name + "n";
    const draht::Bildschirmzeile ohne_kennung[] = {{"", "B", 1, 1, 1, 0}};
    const draht::Bildschirmzeile lange_kennung[] = {{zu_lang_kennung, "", 1, 1, 1, 0}};
    const draht::Bildschirmzeile langer_name[] = {{"A", zu_lang_name, 1, 1, 1, 0}};
    // Each row breaks a single rule and keeps the others, so a refusal points at that rule. A wish
    // without a name is allowed, as shown above, but a name without a wish is not.
    const Fall falsch[] = {
        {"17 displays", {"", "", zu_viele}},
        {"an empty identifier", {"", "", ohne_kennung}},
        {"a long identifier", {"", "", lange_kennung}},
        {"a long name", {"", "", langer_name}},
        {"a long wish", {zu_lang_kennung, "", zwei}},
        {"a long wish name", {"A", zu_lang_name, zwei}},
        {"a wish name without a wish", {"", "Links", zwei}},
    };
    for (const Fall& f : falsch) {
        Bytes b;
        ByteSchreiber s(b);
        // Called directly, because geschrieben would count the refusal as a failure.
        EXPECT_FALSE(draht::bildschirmliste_schreiben(s, f.f)) << f.name;
        // The refusal has to come before the first byte is written, also when the bad value sits
        // in the last row or in a text. Otherwise the start of a message would be left in the
        // sender's buffer.
        EXPECT_TRUE(b.empty()) << f.name;
    }
}

// The candidate list as a viewer that unfolds and one that does not get it.
TEST(Hostmeldungen, KandidatenlisteImZuschauer) {
    // Longer than KANDIDATENNAME_MAX. In this list an overlong name is shortened and not refused,
    // unlike the names in the display list.
    const std::string langer_name(40, 'x');
    const draht::Kandidatenzeile zeilen[] = {
        {0, true, true, false, true, true, "HEVC 4:4:4 10 bit"},
        {1, true, false, true, false, false, "HEVC"},
        {4, false, false, false, false, false, "H.264"},
        {5, true, true, false, false, true, "AV1"},
        {6, true, true, false, false, true, "HEVC gefaltet"},
        {7, true, false, false, false, false, langer_name},
    };
    // One flag per row; H.264 and a native 4:4:4 row are never folded.
    const uint8_t faltung[] = {1, 0, 1, 0, 1, 1};
    struct Fall {
        const char* name;
        draht::Kandidatenfelder f;
        std::vector<bool> gefaltet;
    };
    // Without folding flags every row reads as not folded. With them, rows 0 and 2 carry a 1 that
    // the reader ignores, the first for being native 4:4:4 and the other for being H.264, so only
    // the last two rows come out folded.
    const Fall faelle[] = {
        {"empty", {}, {}},
        {"not unfolding", {std::span(zeilen).first(4), {}}, {false, false, false, false}},
        {"unfolding", {zeilen, faltung}, {false, false, false, false, true, true}},
    };
    for (const Fall& f : faelle) {
        const Bytes b = geschrieben(f.f, draht::kandidatenliste_schreiben);
        EXPECT_LE(b.size(), draht::KANDIDATENLISTE_MAX) << f.name;
        const auto l = kandidatenliste_lesen(b);
        // The reader returns a plain vector, so a refused list looks like an empty one. The count
        // is the only thing that tells them apart.
        ASSERT_EQ(l.size(), f.f.zeilen.size()) << f.name;
        for (size_t i = 0; i < l.size(); ++i) {
            const draht::Kandidatenzeile& z = f.f.zeilen[i];
            EXPECT_EQ(l[i].index, z.index) << f.name << ", " << i;
            EXPECT_EQ(l[i].name, z.name.substr(0, draht::KANDIDATENNAME_MAX)) << f.name << ", " << i;
            // The viewer has no AV1 decoder: never usable, whatever the host says.
            EXPECT_EQ(l[i].nutzbar, z.nutzbar && !z.name.starts_with("AV1")) << f.name << ", " << i;
            EXPECT_EQ(l[i].hardware, z.hardware) << f.name << ", " << i;
            EXPECT_EQ(l[i].merker, z.wandelt) << f.name << ", " << i;
            EXPECT_EQ(l[i].nativ444, z.nativ444) << f.name << ", " << i;
            EXPECT_EQ(l[i].zehn_bit, z.zehn_bit) << f.name << ", " << i;
            EXPECT_EQ(l[i].gefaltet, f.gefaltet[i]) << f.name << ", " << i;
        }
    }
    const draht::Kandidatenzeile eine[] = {{4, true, false, false, false, false, "H.264"}};
    const uint8_t eine_faltung[] = {1};
    // The flag of this H.264 row is written as the 1 it was given, although the viewer will not
    // take the row as folded. That rule belongs to the reader; the writer passes flags on
    // unchanged.
    EXPECT_EQ(geschrieben(draht::Kandidatenfelder{eine, eine_faltung}, draht::kandidatenliste_schreiben),
              (Bytes{1, 4, 1, 0, 0, 0, 0, 5, 'H', '.', '2', '6', '4', 1, 1, 1}));

    // Rows stop while 40 more bytes would reach 512; the folding entry is
    // left out when it would pass 512.
    const std::vector<draht::Kandidatenzeile> viele(20, {3, true, false, false, false, false, langer_name});
    const std::vector<uint8_t> viel_faltung(20, 0);
    const Bytes b = geschrieben(draht::Kandidatenfelder{viele, viel_faltung}, draht::kandidatenliste_schreiben);
    EXPECT_EQ(b[0], 13);
    // One byte for the count and, for each row, seven bytes ahead of the shortened name. The size
    // has no room for anything else, which proves that the folding entry was left out whole.
    EXPECT_EQ(b.size(), 1 + 13 * (7 + draht::KANDIDATENNAME_MAX));
    // The list must stay readable without its folding entry, and seven of the twenty rows are
    // dropped without any sign to the viewer.
    EXPECT_EQ(kandidatenliste_lesen(b).size(), 13u);
}

// The sound format, the cursor shape and the two access messages the host
// sends.
TEST(Hostmeldungen, TonformatZeigerformUndZugangImZuschauer) {
    for (const draht::Tonformatfelder& f : {draht::Tonformatfelder{48000, 2}, {44100, 1}, {0xFFFFFFFF, 0xFF}}) {
        const Bytes b = geschrieben(f, draht::tonformat_schreiben);
        ASSERT_EQ(b.size(), draht::TONFORMAT_LAENGE);
        const auto t = tonformat_lesen(b);
        ASSERT_TRUE(t) << f.rate;
        EXPECT_EQ(t->rate, f.rate);
        EXPECT_EQ(t->kanaele, f.kanaele);
    }
    // 48000 is 0xBB80, sent low byte first as 0x80, 0xBB, 0, 0, followed by the two channels. The
    // last three bytes do not come from the fields given.
    EXPECT_EQ(geschrieben(draht::Tonformatfelder{48000, 2}, draht::tonformat_schreiben),
              (Bytes{0x80, 0xBB, 0, 0, 2, 1, 0, 0}));

    struct Zeigerfall {
        uint16_t breite, hoehe, x, y;
        bool zeigen, gefangen;
    };
    // The hot spots of the second and third rows touch the edge: 31 is the last column of a
    // picture 32 wide, and 255 is accepted for the largest side. The two flags differ in the first
    // two rows, so swapping them would be noticed.
    const Zeigerfall zeiger[] = {
        {1, 1, 0, 0, true, false},
        {32, 16, 31, 0, false, true},
        {draht::ZEIGERFORM_MAX_SEITE, draht::ZEIGERFORM_MAX_SEITE, 255, 255, true, true},
    };
    for (const Zeigerfall& z : zeiger) {
        Bytes pixel(size_t(z.breite) * z.hoehe * 4);
        // A multiple of 7 taken modulo 256 runs through all byte values before it repeats, so
        // pixels shifted by a few bytes would not compare equal.
        for (size_t i = 0; i < pixel.size(); ++i) pixel[i] = uint8_t(i * 7);
        const draht::Zeigerformfelder f{z.breite, z.hoehe, z.x, z.y, z.zeigen, z.gefangen, pixel};
        const Bytes b = geschrieben(f, draht::zeigerform_schreiben);
        ASSERT_EQ(b.size(), draht::ZEIGERFORM_KOPF + pixel.size());
        const auto g = zeigerbild_lesen(b);
        ASSERT_TRUE(g) << z.breite;
        EXPECT_EQ(g->breite, z.breite);
        EXPECT_EQ(g->hoehe, z.hoehe);
        EXPECT_EQ(g->hotspot_x, z.x);
        EXPECT_EQ(g->hotspot_y, z.y);
        EXPECT_EQ(g->sichtbar, z.zeigen);
        EXPECT_EQ(g->eingefangen, z.gefangen);
        EXPECT_EQ(g->pixel, pixel);
    }
    const Bytes punkt{1, 2, 3, 4};
    // A head of twelve bytes, then the four bytes of the single pixel in the order given.
    EXPECT_EQ(geschrieben(draht::Zeigerformfelder{1, 1, 0, 0, true, false, punkt}, draht::zeigerform_schreiben),
              (Bytes{1, 0, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 2, 3, 4}));
    // A shape the viewer would refuse is not written.
    const Bytes gross(size_t(257) * 4);
    // In turn: a side too long, a hot spot one column and one row outside a 1x1 picture, a width
    // of zero, and four bytes where 2x1 pixels need eight.
    for (const draht::Zeigerformfelder& f : {draht::Zeigerformfelder{257, 1, 0, 0, true, false, gross},
                                             {1, 1, 1, 0, true, false, punkt},
                                             {1, 1, 0, 1, true, false, punkt},
                                             {0, 1, 0, 0, true, false, {}},
                                             {2, 1, 0, 0, true, false, punkt}}) {
        Bytes b;
        ByteSchreiber s(b);
        EXPECT_FALSE(draht::zeigerform_schreiben(s, f))
            << f.breite << "x" << f.hoehe << " hot spot " << f.heiss_x << "," << f.heiss_y;
        EXPECT_TRUE(b.empty());
    }

    const std::string langer_name(draht::NAME_MAX_BYTES, 'h');
    // Covers a normal message, one with an empty name and one with the wait and the name at their
    // limits. The name has no length of its own: the message is the head plus the name, and the
    // reader takes whatever follows the head.
    for (const draht::Zugangnoetigfelder& f :
         {draht::Zugangnoetigfelder{draht::ZUGANG_FLAG_PASSWORT | draht::ZUGANG_FLAG_ZULASSEN, 1500, "buero"},
          {draht::ZUGANG_FLAG_AUF_BITTE, 0, ""},
          {0x07, 0xFFFFFFFF, langer_name}}) {
        const Bytes b = geschrieben(f, draht::zugang_noetig_schreiben);
        ASSERT_EQ(b.size(), draht::ZUGANG_NOETIG_KOPF + f.name.size());
        // The kind of message is not part of these bytes, so the reader has to be told which of
        // the two layouts to expect.
        const auto n = zugangsnachricht_lesen(draht::ZUGANG_NOETIG, b);
        // The text after the check is evaluated only on failure. That matters here, as std::get
        // would throw if the result held a message and not an error.
        ASSERT_TRUE(std::holds_alternative<Zugangsnachricht>(n)) << zugangsfehler_text(std::get<Zugangsfehler>(n));
        const Zugangsnachricht& z = std::get<Zugangsnachricht>(n);
        EXPECT_EQ(z.art, Zugangsnachricht::Art::Noetig);
        EXPECT_EQ(z.flags, f.flags);
        EXPECT_EQ(z.warten_ms, f.warten_ms);
        EXPECT_EQ(z.hostname, f.name);
    }
    EXPECT_EQ(geschrieben(draht::Zugangnoetigfelder{1, 300, "h"}, draht::zugang_noetig_schreiben),
              (Bytes{1, 1, 0, 0, 0x2C, 0x01, 0, 0, 'h'}));
    {
        Bytes b;
        ByteSchreiber s(b);
        // One byte over the limit is refused and not shortened, and the buffer stays empty.
        EXPECT_FALSE(draht::zugang_noetig_schreiben(s, {0, 0, langer_name + "h"})) << "a name beyond the limit";
        EXPECT_TRUE(b.empty());
    }

    std::array<uint8_t, 32> beweis{};
    // The bytes run from 0xA0 to 0xBF, all different and none zero, so a shifted, shortened or
    // missing proof cannot pass for the right one.
    for (size_t i = 0; i < beweis.size(); ++i) beweis[i] = uint8_t(0xA0 + i);
    struct Ergebnisfall {
        uint8_t ergebnis;
        size_t laenge;
        uint32_t warten_gelesen;  // the wait travels with a wrong proof and the close only
    };
    // The length constants include the message header, which these writers do not produce, so it
    // is subtracted. Only the accepted result has the long form, because it alone carries the
    // proof.
    const Ergebnisfall ergebnisse[] = {
        {draht::ZUGANG_ANGENOMMEN, draht::ZUGANG_ERGEBNIS_LANG - draht::KOPF_LAENGE, 0},
        {draht::ZUGANG_ZUGELASSEN, draht::ZUGANG_ERGEBNIS_KURZ - draht::KOPF_LAENGE, 0},
        {draht::ZUGANG_FALSCH, draht::ZUGANG_ERGEBNIS_KURZ - draht::KOPF_LAENGE, 2500},
        {draht::ZUGANG_ABGELEHNT, draht::ZUGANG_ERGEBNIS_KURZ - draht::KOPF_LAENGE, 0},
        {draht::ZUGANG_SCHLUSS, draht::ZUGANG_ERGEBNIS_KURZ - draht::KOPF_LAENGE, 2500},
    };
    for (const Ergebnisfall& e : ergebnisse) {
        // Every row passes the same wait and the same proof, whether its result uses them or not.
        // The reader's side then shows which of them count for which result.
        const Bytes b = geschrieben(draht::Zugangergebnisfelder{e.ergebnis, 2500, beweis}, draht::zugang_ergebnis_schreiben);
        ASSERT_EQ(b.size(), e.laenge) << int(e.ergebnis);
        const auto n = zugangsnachricht_lesen(draht::ZUGANG_ERGEBNIS, b);
        ASSERT_TRUE(std::holds_alternative<Zugangsnachricht>(n)) << zugangsfehler_text(std::get<Zugangsfehler>(n));
        const Zugangsnachricht& z = std::get<Zugangsnachricht>(n);
        EXPECT_EQ(z.art, Zugangsnachricht::Art::Ergebnis);
        EXPECT_EQ(z.ergebnis, e.ergebnis);
        EXPECT_EQ(z.warten_ms, e.warten_gelesen) << int(e.ergebnis);
        // For every result but the accepted one the viewer must see a proof of zeros, even though
        // the writer was given a real one.
        const std::array<uint8_t, 32> erwartet = e.ergebnis == draht::ZUGANG_ANGENOMMEN ? beweis : decltype(beweis){};
        EXPECT_EQ(z.beweis, erwartet);
    }
    EXPECT_EQ(geschrieben(draht::Zugangergebnisfelder{draht::ZUGANG_FALSCH, 300, {}}, draht::zugang_ergebnis_schreiben),
              (Bytes{2, 0, 0, 0, 0x2C, 0x01, 0, 0}));
    {
        Bytes b;
        ByteSchreiber s(b);
        // ZUGANG_SCHLUSS is the highest known result, so the next number is the first that has to
        // be refused.
        EXPECT_FALSE(draht::zugang_ergebnis_schreiben(s, {draht::ZUGANG_SCHLUSS + 1, 0, {}})) << "an unknown result";
        EXPECT_TRUE(b.empty());
    }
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
    const draht::Bildschirmzeile anzeigen[] = {{"DEL-4711", "Dell", 3840, 2160, 60, draht::BILDSCHIRM_HAUPT},
                                               {"SAM-1", "", 1920, 1080, 144, draht::BILDSCHIRM_GESTREAMT}};
    // A wish without its name: the list ends with the last display's name.
    const Bytes bildschirme = geschrieben(draht::Bildschirmfelder{"SAM-1", "", anzeigen}, draht::bildschirmliste_schreiben);
    const Bytes ton = geschrieben(draht::Tonformatfelder{48000, 2}, draht::tonformat_schreiben);
    const Bytes pixel(size_t(3) * 2 * 4, 0x7F);
    const Bytes zeiger = geschrieben(draht::Zeigerformfelder{3, 2, 1, 1, true, false, pixel}, draht::zeigerform_schreiben);
    const Bytes noetig = geschrieben(draht::Zugangnoetigfelder{draht::ZUGANG_FLAG_PASSWORT, 1500, "buero"},
                                     draht::zugang_noetig_schreiben);
    const Bytes angenommen = geschrieben(draht::Zugangergebnisfelder{draht::ZUGANG_ANGENOMMEN, 0, {}},
                                         draht::zugang_ergebnis_schreiben);
    const Bytes falsch = geschrieben(draht::Zugangergebnisfelder{draht::ZUGANG_FALSCH, 2500, {}},
                                     draht::zugang_ergebnis_schreiben);
    // Reduces the reader's either-or result to whether the message was read. On a refusal it also
    // checks that the length is named as the cause, with the number of bytes received, so every
    // cut in the loop below tests the error text too.
    auto zugang_gelesen = [](uint8_t art, ByteSpan n) {
        const auto z = zugangsnachricht_lesen(art, n);
        if (std::holds_alternative<Zugangsnachricht>(z)) return true;
        // Refused for its length, and said so.
        const Zugangsfehler& f = std::get<Zugangsfehler>(z);
        EXPECT_EQ(f.art, Zugangsfehler::Art::FalscheLaenge) << zugangsfehler_text(f);
        EXPECT_NE(zugangsfehler_text(f).find("unpassender Laenge " + std::to_string(n.size())), std::string::npos);
        return false;
    };
    struct Fall {
        const char* name;
        // A reference: the messages above have to live as long as this table.
        const Bytes& ganz;
        // Less than the full size where trailing fields are optional. The settings are read from 8
        // of their 10 bytes and the stream description from 8 of its 24, while the display list
        // and the cursor shape need every byte.
        size_t mindestens;  // the shortest length read
        // Hides the different result types of the readers, so that one loop can try them all.
        std::function<bool(ByteSpan)> gelesen;
    };
    const Fall faelle[] = {
        {"Einstellungen", einstellungen, 8, [](ByteSpan n) { return hostwerte_lesen(n).has_value(); }},
        {"Last", last, 26, [](ByteSpan n) { return hostlast_lesen(n).has_value(); }},
        {"Codecwahl", wahl, 4, [](ByteSpan n) { return codecwahl_lesen(n).has_value(); }},
        {"Codec", codec, 8, [](ByteSpan n) { return codecinfo_lesen(n).has_value(); }},
        {"Strominfo", strom, 8, [](ByteSpan n) { return strominfo_lesen(n).gueltig(); }},
        {"Aufloesung", aufloesung, 20, [](ByteSpan n) { return aufloesung_lesen(n).has_value(); }},
        {"Bildschirme", bildschirme, bildschirme.size(),
         [](ByteSpan n) { return bildschirmliste_lesen(n).has_value(); }},
        {"Tonformat", ton, draht::TONFORMAT_LAENGE, [](ByteSpan n) { return tonformat_lesen(n).has_value(); }},
        {"Zeigerform", zeiger, zeiger.size(), [](ByteSpan n) { return zeigerbild_lesen(n).has_value(); }},
        // The name is the rest of the message: a shorter one is still read.
        {"Zugang noetig", noetig, draht::ZUGANG_NOETIG_KOPF,
         [&](ByteSpan n) { return zugang_gelesen(draht::ZUGANG_NOETIG, n); }},
        {"Zugang angenommen", angenommen, angenommen.size(),
         [&](ByteSpan n) { return zugang_gelesen(draht::ZUGANG_ERGEBNIS, n); }},
        {"Zugang falsch", falsch, falsch.size(), [&](ByteSpan n) { return zugang_gelesen(draht::ZUGANG_ERGEBNIS, n); }},
    };
    for (const Fall& f : faelle) {
        // Starts with an empty message and ends with the whole one, so both ends are tried for
        // each reader.
        for (size_t laenge = 0; laenge <= f.ganz.size(); ++laenge) {
            // A copy of exactly this length, so that a read past it is seen by the sanitizer.
            const Bytes teil(f.ganz.begin(), f.ganz.begin() + std::ptrdiff_t(laenge));
            // Checks both directions: a shorter message must be refused and a longer one accepted.
            // The settings are refused at 0 to 7 bytes and read at 8, 9 and 10.
            EXPECT_EQ(f.gelesen(teil), laenge >= f.mindestens) << f.name << ", " << laenge << " Bytes";
        }
    }
    // Without its two last bytes an older host's settings read with sound on
    // and a fixed rate.
    const auto alt = hostwerte_lesen(ByteSpan(einstellungen).first(8));
    ASSERT_TRUE(alt);
    // The whole message says 0 and 1 here, so 1 and 0 can only be values the reader fills in.
    EXPECT_EQ(alt->ton, 1);
    EXPECT_EQ(alt->datenrate_auto, 0);

    // A candidate list cut anywhere gives the rows that are whole, and the
    // folding flags only when they are.
    const draht::Kandidatenzeile zeilen[] = {{4, true, false, false, false, false, "H.264"},
                                              {6, true, true, false, false, true, "HEVC gefaltet"}};
    const uint8_t faltung[] = {0, 1};
    const Bytes kandidaten = geschrieben(draht::Kandidatenfelder{zeilen, faltung}, draht::kandidatenliste_schreiben);
    const auto alle = kandidatenliste_lesen(kandidaten);
    ASSERT_EQ(alle.size(), 2u);
    ASSERT_TRUE(alle[1].gefaltet);
    // One byte for the count, then seven bytes and the name for each row: "H.264" has 5
    // characters, which ends the first row at 13, and "HEVC gefaltet" has 13, which ends the
    // second at 33.
    const size_t erste_zeile = 1 + 7 + 5, beide_zeilen = erste_zeile + 7 + 13;
    for (size_t laenge = 0; laenge <= kandidaten.size(); ++laenge) {
        const Bytes teil(kandidaten.begin(), kandidaten.begin() + std::ptrdiff_t(laenge));
        const auto l = kandidatenliste_lesen(teil);
        // The count in the first byte still says two after the cut, but the reader goes by what is
        // there: no row up to 12 bytes, one from 13 to 32 and both from 33.
        const size_t ganz = laenge >= beide_zeilen ? 2 : laenge >= erste_zeile ? 1 : 0;
        ASSERT_EQ(l.size(), ganz) << laenge << " Bytes";
        for (size_t i = 0; i < ganz; ++i) {
            EXPECT_EQ(l[i].name, alle[i].name) << laenge;
            // Between the end of the rows and the end of the message the flags are incomplete and
            // must count as absent. Row 1 is therefore folded only at full length, and row 0,
            // whose flag is 0, at no length.
            EXPECT_EQ(l[i].gefaltet, laenge == kandidaten.size() && alle[i].gefaltet) << laenge;
        }
    }

    const Bytes gefaltet = geschrieben(
        draht::Strominfofelder{1920, 1080, 60, draht::Codecklasse::Hevc, draht::FORM_420_8, {}, true, 3840, 2160},
        draht::strominfo_schreiben);
    // Starts at the plain length, where the required part is complete, and adds the five bytes of
    // the folded size one at a time.
    for (size_t laenge = draht::STROMINFO_LAENGE; laenge <= gefaltet.size(); ++laenge) {
        const Bytes teil(gefaltet.begin(), gefaltet.begin() + std::ptrdiff_t(laenge));
        const Strombeschreibung s = strominfo_lesen(teil);
        ASSERT_TRUE(s.gueltig()) << laenge;
        // Up to 28 bytes the description stays valid but plain, although its folded mark was
        // written; only the full 29 make it folded.
        EXPECT_EQ(s.gefaltet, laenge == draht::STROMINFO_GEFALTET ? 1 : 0) << laenge;
    }
}

}  // namespace
}  // namespace vx::test
