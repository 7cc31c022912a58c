// The codec choice's rules: reading the viewer's decoder list, the choice
// with its reason over this host's rows, the candidate list and choice
// messages (read back by the viewer's own readers), the folding watcher.
#include <gtest/gtest.h>

#include <cmath>

#include <numeric>
#include <vector>

#include "host/kodierung/codecwahl.h"
#include "host/kodierung/kandidaten.h"
#include "host/kodierung/kodiertempo.h"
#include "src/verbindung/decoderliste.h"
#include "src/verbindung/hostnachrichten.h"
#include "src/verbindung/sitzungsstand.h"

namespace vx::host {
namespace {

// Entry bytes: codec, 4:4:4, depth, kind, u16 width, u16 height.
void eintrag(Bytes& b, uint8_t codec, uint8_t v444, uint8_t tiefe, uint8_t art, uint16_t w = 0, uint16_t h = 0) {
    // Width and height go low byte first: 1920 is 0x0780 and becomes 0x80, 0x07. The casts keep
    // just the low byte of each shift.
    b.insert(b.end(), {codec, v444, tiefe, art, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8)});
}

// The five header bytes are version, manual flag, candidate, entry count and entry size. The
// default size of 8 matches what eintrag writes; a test that passes another size has to pad the
// entries itself.
Bytes kopf(uint8_t manuell, uint8_t kandidat, uint8_t n, uint8_t groesse = 8) { return {1, manuell, kandidat, n, groesse}; }

// Each row feeds raw bytes to the reader and checks three things: whether it accepts them, how
// many entries it keeps and whether it found the optional block behind the entries. The list and
// that block fail separately: a bad block costs only the block, a bad header or missing entries
// cost the whole message.
TEST(Decoderliste, LesenTabelle) {
    struct Fall {
        const char* name;
        Bytes daten;
        bool gelesen;
        uint8_t anzahl;
        uint8_t zusatz;
    };
    Bytes gut = kopf(0, 0xFF, 2);
    eintrag(gut, 1, 1, 10, 4);
    eintrag(gut, 2, 0, 8, 0, 1920, 1080);
    Bytes mit_zusatz = gut;
    // The optional block: a leading 1, the length 12, then twelve bytes with version 1, flags 3,
    // the fold limit, the frame rate and the data rate, all low byte first. 0x00 0x0F reads as
    // 3840, 0x70 0x08 as 2160, and 0x10 0x27 0 0 as 10000 kbit.
    mit_zusatz.insert(mit_zusatz.end(), {1, 12, 1, 3, 0, 0x0F, 0x70, 0x08, 60, 0, 0x10, 0x27, 0, 0});
    Bytes zusatz_abgeschnitten = gut;
    // The block announces 12 bytes but only 4 follow, so it is dropped while the two entries
    // before it stay valid.
    zusatz_abgeschnitten.insert(zusatz_abgeschnitten.end(), {1, 12, 1, 3, 0, 0x0F});
    Bytes zusatz_version0 = gut;
    // Here the length 6 is right and only the version byte is 0, so the row isolates the version
    // check from the length check.
    zusatz_version0.insert(zusatz_version0.end(), {1, 6, 0, 3, 0, 0, 0, 0});
    Bytes breit = kopf(0, 0, 1, 10);
    eintrag(breit, 2, 0, 8, 4);
    breit.insert(breit.end(), {0xEE, 0xEE});  // bytes beyond 8 are skipped
    // The count byte goes up to 255, and all those entries are really present. The reader accepts
    // the message but keeps only the first 16.
    Bytes viele = kopf(0, 0, 255);
    for (int i = 0; i < 255; ++i) eintrag(viele, 1, 0, 8, 0);
    Bytes doppelt = kopf(0, 0, 3);
    for (int i = 0; i < 3; ++i) eintrag(doppelt, 2, 0, 8, 4);
    // The header promises two entries and one follows. Unlike a cut optional block, this rejects
    // the whole message.
    Bytes zu_kurz = kopf(0, 0, 2);
    eintrag(zu_kurz, 1, 1, 10, 4);
    // Codec 9 with odd values is still counted as an entry. The reader does not judge codecs; an
    // entry the host does not know simply has to match no row later.
    Bytes unbekannt = kopf(0, 0, 1);
    eintrag(unbekannt, 9, 7, 12, 200);
    const Fall faelle[] = {
        {"zwei Eintraege", gut, true, 2, 0},
        {"mit Zusatz", mit_zusatz, true, 2, 1},
        {"Zusatz laeuft ueber das Ende", zusatz_abgeschnitten, true, 2, 0},
        {"Zusatz mit Version 0", zusatz_version0, true, 2, 0},
        {"Eintragsgroesse 10", breit, true, 1, 0},
        {"255 Eintraege, 16 bleiben", viele, true, 16, 0},
        {"doppelte Eintraege", doppelt, true, 3, 0},
        {"kein Eintrag", kopf(0, 0, 0), true, 0, 0},
        {"unbekannter Codec", unbekannt, true, 1, 0},
        {"vier Byte", Bytes{1, 0, 0, 0}, false, 0, 0},
        {"Version 0", Bytes{0, 0, 0, 0, 8}, false, 0, 0},
        {"Eintragsgroesse 7", Bytes{1, 0, 0, 0, 7}, false, 0, 0},
        {"Eintraege fehlen", zu_kurz, false, 0, 0},
    };
    for (const Fall& f : faelle) {
        DecoderListe l;
        // 99 is a count no accepted message can give, since 16 is the maximum, so it shows whether
        // a rejected message wrote to the caller's list.
        l.anzahl = 99;
        EXPECT_EQ(vx_ah_liste_lesen(f.daten, l), f.gelesen) << f.name;
        if (!f.gelesen) {
            EXPECT_EQ(l.anzahl, 99) << f.name << ": the stored list stays";
            continue;
        }
        EXPECT_EQ(l.anzahl, f.anzahl) << f.name;
        EXPECT_EQ(l.zusatz.da, f.zusatz) << f.name;
    }
    DecoderListe l;
    // The table compares only counts, so this second read checks the values field by field,
    // including that each multi-byte number is put together in the right byte order.
    ASSERT_TRUE(vx_ah_liste_lesen(mit_zusatz, l));
    EXPECT_EQ(l.eintraege[1].breite, 1920);
    EXPECT_EQ(l.zusatz.flags, 3);
    EXPECT_EQ(l.zusatz.falt_breite, 3840);
    EXPECT_EQ(l.zusatz.falt_hoehe, 2160);
    EXPECT_EQ(l.zusatz.bildrate, 60);
    EXPECT_EQ(l.zusatz.kbit, 10000u);
    // The text ties the fields together: manual flag 0 prints as automatic, kind 4 as libavcodec
    // and kind 0 as software. A size limit appears only where the entry has one, so the first
    // entry, with 0 by 0, prints none.
    EXPECT_EQ(vx_ah_liste_text(l),
              "automatisch; HEVC 4:4:4 10 Bit libavcodec, H.264 4:2:0 8 Bit Software bis 1920x1080; faltet SDR und PQ "
              "bis 3840x2160");
}

// The viewer's own offer, as its writer builds it, reads back on the host,
// also from inside the handshake's Vorstellung.
TEST(Decoderliste, AngebotDesZuschauers) {
    vx::DecoderFaehigkeit hevc{};
    hevc.codec = 1;
    hevc.voll444 = 1;
    hevc.bits = 10;
    hevc.art = 4;
    // The last argument packs the viewer's hints into one word: 0x003C in the low 16 bits is 60
    // pictures per second, and 0x1F40 in the upper 32 bits is 8000 kbit. Both come back below
    // through the host's reader.
    auto angebot = decoderliste_bauen(1, 2, {hevc}, 0x0000'1F40'0001'003CULL);
    Bytes roh = decoderliste_kodieren(angebot);
    DecoderListe l;
    ASSERT_TRUE(vx_ah_liste_lesen(roh, l));
    EXPECT_EQ(l.manuell, 1);
    EXPECT_EQ(l.kandidat, 2);
    // One hardware decoder was handed in and four entries come out, because the writer adds the
    // software ones behind it. The last of them is H.264, codec 2.
    ASSERT_EQ(l.anzahl, 4);
    EXPECT_EQ(l.eintraege[0].art, 4);
    EXPECT_EQ(l.eintraege[3].codec, 2);
    EXPECT_EQ(l.zusatz.flags, 7);
    EXPECT_EQ(l.zusatz.bildrate, 60);
    EXPECT_EQ(l.zusatz.kbit, 8000u);

    // A handshake message with the name length at index 4, the three-letter name, some further
    // fields, and at the end the decoder list behind its own one-byte length. The list has to stay
    // below 256 bytes for that cast to hold its size.
    Bytes vorstellung = {'V', 'X', 'N', '1', 3, 'a', 'b', 'c', 0, 7, 2, 9, 9, 1, uint8_t(roh.size())};
    vorstellung.insert(vorstellung.end(), roh.begin(), roh.end());
    DecoderListe v;
    ASSERT_TRUE(vx_ah_aus_nachricht3(vorstellung, v));
    EXPECT_EQ(v.anzahl, 4);
    vorstellung[4] = 41;  // name longer than 40
    EXPECT_FALSE(vx_ah_aus_nachricht3(vorstellung, v));
    // This message ends before any decoder list could follow, so there is nothing to find and the
    // reader returns false.
    Bytes ohne = {'V', 'X', 'N', '1', 0, 0};
    EXPECT_FALSE(vx_ah_aus_nachricht3(ohne, v));
}

// This host's rows: every candidate available in hardware but AV1; folded
// rows kept out of the automatic choice.
std::vector<WahlKandidat> zeilen(uint32_t w = 1920, uint32_t h = 1080, bool host_hardware = true) {
    std::vector<WahlKandidat> z;
    for (int i = 0; i < KANDIDATEN; ++i) {
        const CodecKandidat& k = codec_kandidat(i);
        WahlKandidat r;
        r.index = uint8_t(i);
        // The codec is set by index because the rows have fixed places: 4 is H.264, 5 is AV1 and
        // the others are HEVC. Tests below address rows by these same numbers, so reordering the
        // candidates breaks them.
        r.codec = i == 4 ? draht::Codecklasse::H264 : i == 5 ? draht::Codecklasse::Av1 : draht::Codecklasse::Hevc;
        r.nativ444 = uint8_t(k.nativ444);
        r.zehn_bit = uint8_t(k.zehn_bit);
        r.nutzbar = i != 5;
        r.hardware = host_hardware && i != 5;
        r.gefaltet = uint8_t(k.gefaltet);
        // Excluding a row only keeps it out of the automatic choice; a manual choice can still
        // take it, as the case with candidate 6 shows.
        r.ausgenommen = r.gefaltet;
        // A folded picture is encoded at twice the width and height. The default 1920x1080 becomes
        // 3840x2160, which is exactly the fold limit that liste sets, so folded rows just fit
        // there.
        r.breite = k.gefaltet ? 2 * w : w;
        r.hoehe = k.gefaltet ? 2 * h : h;
        z.push_back(r);
    }
    return z;
}

// A list like the viewer builds it: the given hardware entries, then the
// three software ones.
DecoderListe liste(std::vector<DecoderEintrag> hardware, bool software = true) {
    DecoderListe l;
    if (software) {
        hardware.push_back({1, 1, 10, 0, 0, 0});
        hardware.push_back({1, 0, 10, 0, 0, 0});
        hardware.push_back({2, 0, 8, 0, 0, 0});
    }
    // The count doubles as the write position and is not checked against the array's size, so
    // callers must keep their lists short. The order is kept, hardware first;
    // GleichstandNimmtDenKleinerenIndex relies on it to find an entry by position.
    for (const DecoderEintrag& e : hardware) l.eintraege[l.anzahl++] = e;
    // In order: block present, flags 3, fold limit 3840x2160, 60 pictures per second, and data
    // rate 0, which sets no limit on folding.
    l.zusatz = {1, 3, 3840, 2160, 60, 0};
    return l;
}

// Every case runs the full choice and compares the index, the manual flag and the reason number.
// Apart from the two lists built by hand, the viewer can also decode in software, so a missing
// hardware entry changes the preference but does not rule a row out.
TEST(Codecwahl, WahlTabelle) {
    const DecoderEintrag HEVC444_10{1, 1, 10, 4, 0, 0}, HEVC444_8{1, 1, 8, 4, 0, 0}, HEVC420_10{1, 0, 10, 4, 0, 0},
        HEVC420_8{1, 0, 8, 4, 0, 0}, H264{2, 0, 8, 4, 0, 0}, HEVC444_10_KLEIN{1, 1, 10, 4, 1920, 1080};
    DecoderListe nur_h264_software;
    nur_h264_software.eintraege[0] = {2, 0, 8, 0, 0, 0};
    nur_h264_software.anzahl = 1;
    DecoderListe nur_av1;
    nur_av1.eintraege[0] = {3, 0, 8, 4, 0, 0};
    nur_av1.anzahl = 1;
    // The list is taken by value, so each case gets its own changed copy.
    auto manuell = [](DecoderListe l, uint8_t k, uint8_t flags) {
        l.manuell = 1;
        l.kandidat = k;
        l.zusatz.flags = flags;
        return l;
    };
    // Row 4 is marked as fitted, meaning H.264 would carry a scaled picture. That makes it lose to
    // row 0 even though the viewer has hardware only for H.264.
    auto eingepasst = zeilen();
    eingepasst[4].eingepasst = 1;
    struct Fall {
        const char* name;
        DecoderListe liste;
        std::vector<WahlKandidat> zeilen;
        bool gewaehlt;
        int index;
        uint8_t manuell, grund;
    };
    // A manual wish counts only if that row can really run. Candidate 6 needs flag bit 0 from the
    // viewer, 5 is not usable on this host and 200 is no row at all; in those cases the automatic
    // choice takes over and the manual flag comes back as 0.
    const Fall faelle[] = {
        {"nur H.264 in Software", nur_h264_software, zeilen(), true, 4, 0, 5},
        {"HEVC 4:4:4 10 Bit in Hardware", liste({HEVC444_10}), zeilen(), true, 0, 0, 0},
        {"HEVC 4:4:4 8 Bit in Hardware", liste({HEVC444_8}), zeilen(), true, 1, 0, 2},
        {"HEVC 4:2:0 10 Bit in Hardware", liste({HEVC420_10, H264}), zeilen(), true, 2, 0, 1},
        {"HEVC 4:2:0 8 Bit in Hardware", liste({HEVC420_8}), zeilen(), true, 3, 0, 1},
        {"H.264 in Hardware, kein HEVC", liste({H264}), zeilen(), true, 4, 0, 3},
        {"Bild ueber der Decodergrenze", liste({HEVC444_10_KLEIN}), zeilen(3840, 2160), true, 0, 0, 4},
        {"Host ohne Hardware", liste({HEVC444_10}), zeilen(1920, 1080, false), true, 0, 0, 6},
        {"eingepasstes H.264 verliert", liste({H264}), eingepasst, true, 0, 0, 4},
        {"nichts decodierbar", nur_av1, zeilen(), false, -1, 0, 0},
        {"von Hand 2", manuell(liste({HEVC444_10}), 2, 3), zeilen(), true, 2, 1, 7},
        {"von Hand 6 ohne Zurueckfalten", manuell(liste({HEVC444_10}), 6, 0), zeilen(), true, 0, 0, 0},
        {"von Hand 6 mit Zurueckfalten", manuell(liste({HEVC444_10}), 6, 1), zeilen(), true, 6, 1, 7},
        {"von Hand 5 (AV1)", manuell(liste({HEVC444_10}), 5, 3), zeilen(), true, 0, 0, 0},
        {"von Hand 200", manuell(liste({HEVC444_10}), 200, 3), zeilen(), true, 0, 0, 0},
    };
    for (const Fall& f : faelle) {
        CodecLage lage;
        CodecErgebnis e;
        EXPECT_EQ(vx_ah_waehlen_lage(f.zeilen, &f.liste, &lage, e), f.gewaehlt) << f.name;
        // Without a choice the result has no meaning, so its fields are not compared.
        if (!f.gewaehlt) continue;
        EXPECT_EQ(e.index, f.index) << f.name;
        EXPECT_EQ(e.manuell, f.manuell) << f.name;
        EXPECT_EQ(e.grund, f.grund) << f.name << ": " << vx_ah_grund_text(e.grund);
    }
    CodecErgebnis e;
    // A null list means no choice, even though the rows are usable. The situation may be null too;
    // GleichstandNimmtDenKleinerenIndex gets a choice that way.
    EXPECT_FALSE(vx_ah_waehlen_lage(zeilen(), nullptr, nullptr, e));
}

// The hardware role as the start probe measures it, and what the choice
// then takes for this program's viewer (HEVC 4:4:4 10 bit, HEVC 4:2:0 10
// bit and H.264 decoded in hardware) and for one that decodes in software.
TEST(Codecwahl, GemesseneRollen) {
    // 60 pictures per second leave about 16.67 ms for each one. The measured times below are held
    // against this.
    const double budget = bildbudget_ms(60);
    auto gemessen = [](double ms) { return Rollenangabe{true, false, true, ms}; };
    // The three states without a timing: real hardware, which needs none; available but not timed;
    // and not available at all.
    const Rollenangabe ECHT{true, true, false, 0}, UNGEMESSEN{true, false, false, 0}, WEG{};
    const DecoderListe zuschauer = liste({{1, 1, 10, 4, 0, 0}, {1, 0, 10, 4, 0, 0}, {2, 0, 8, 4, 0, 0}});
    const DecoderListe software = liste({});
    struct Fall {
        const char* name;
        std::array<Rollenangabe, 5> angaben;  // candidates 0 to 4
        std::array<uint8_t, 5> rollen;
        // The candidate that gets the role although it misses the budget, because no candidate
        // earned it; -1 when none had to step in.
        int ersatz;
        const DecoderListe& liste;
        int index;
        uint8_t grund;
    };
    // Real hardware has the role without a timing, and others earn it by keeping 16.67 ms. In the
    // second case 350 and 43 both miss it and there is no real hardware, so the faster one,
    // candidate 4, steps in. In the fifth, 14 and 5 keep it while 20 does not, so 3 and 4 get the
    // role and the choice prefers HEVC.
    const Fall faelle[] = {
        {"nur H.264 in echter Hardware",
         {gemessen(700), UNGEMESSEN, UNGEMESSEN, gemessen(350), ECHT}, {0, 0, 0, 0, 1}, -1, zuschauer, 4, 6},
        {"alles in Software, keiner haelt mit",
         {UNGEMESSEN, UNGEMESSEN, UNGEMESSEN, gemessen(350), gemessen(43)}, {0, 0, 0, 0, 1}, 4, zuschauer, 4, 6},
        {"alles in Software, Zuschauer ohne Hardware",
         {UNGEMESSEN, UNGEMESSEN, UNGEMESSEN, gemessen(350), gemessen(43)}, {0, 0, 0, 0, 1}, 4, software, 4, 5},
        {"echte HEVC-Hardware, H.264 zu langsam",
         {ECHT, ECHT, ECHT, ECHT, gemessen(43)}, {1, 1, 1, 1, 0}, -1, zuschauer, 0, 0},
        {"HEVC 4:2:0 8 Bit und H.264 halten mit",
         {gemessen(30), gemessen(25), gemessen(20), gemessen(14), gemessen(5)}, {0, 0, 0, 1, 1}, -1, zuschauer, 3, 6},
        {"H.264-Messung haengt: das schnellste HEVC",
         {UNGEMESSEN, UNGEMESSEN, UNGEMESSEN, gemessen(350), WEG}, {0, 0, 0, 1, 0}, 3, zuschauer, 3, 6},
        {"Rolle abgeschaltet: nichts gemessen",
         {UNGEMESSEN, UNGEMESSEN, UNGEMESSEN, UNGEMESSEN, UNGEMESSEN}, {0, 0, 0, 0, 0}, -1, zuschauer, 0, 6},
    };
    for (const Fall& f : faelle) {
        std::vector<Rollenangabe> angaben(f.angaben.begin(), f.angaben.end());
        angaben.resize(KANDIDATEN);  // AV1 and the folded ones are not timed
        const Rollen r = hardware_rollen(angaben, budget);
        EXPECT_EQ(r.ersatz, f.ersatz) << f.name;
        auto z = zeilen();
        for (size_t i = 0; i < f.rollen.size(); ++i) {
            EXPECT_EQ(r.hardware[i], f.rollen[i]) << f.name << ", candidate " << i;
            // The measured role replaces the row's hardware flag, and availability decides whether
            // the row can be used at all. This is the step that carries the probe's result into
            // the choice; without it the defaults from zeilen would win.
            z[i].hardware = r.hardware[i];
            z[i].nutzbar = f.angaben[i].verfuegbar;
        }
        CodecLage lage;
        CodecErgebnis e;
        ASSERT_TRUE(vx_ah_waehlen_lage(z, &f.liste, &lage, e)) << f.name;
        EXPECT_EQ(e.index, f.index) << f.name;
        EXPECT_EQ(e.manuell, 0) << f.name;
        EXPECT_EQ(e.grund, f.grund) << f.name << ": " << vx_ah_grund_text(e.grund);
    }
}

// A 5120x2880 screen, larger than H.264 takes: every candidate timed at the
// size it would encode (H.264 fitted to 4096x2304), the roles as the start
// probe gives them at that size. Keeping the budget ranks before an
// unfitted size; when no decodable row keeps it, the fastest is taken.
TEST(Codecwahl, GrosserBildschirmNachTempoInDerGroesse) {
    const double budget = bildbudget_ms(60);
    const DecoderListe zuschauer = liste({{1, 1, 10, 4, 0, 0}, {1, 0, 10, 4, 0, 0}, {2, 0, 8, 4, 0, 0}});
    // The false leaves out the software entries and with them H.264, so this viewer cannot decode
    // row 4 at all.
    const DecoderListe nur_hevc = liste({{1, 1, 10, 4, 0, 0}, {1, 0, 10, 4, 0, 0}}, false);
    constexpr double NICHT = 0;  // not timed: HEVC 4:2:0 8 bit did not keep the budget already
    struct Fall {
        const char* name;
        std::array<double, 5> ms;  // candidates 0 to 4, each at its own size
        const DecoderListe& liste;
        int index;
        uint8_t grund;
    };
    // With 110 and 12 ms only H.264 keeps 16.67 ms, so it wins despite being fitted; with 15 and 6
    // ms both keep it and the unfitted HEVC row wins. In the last case H.264 is fastest at 60 ms,
    // but the viewer cannot decode it, so the choice goes by speed among the rest and takes row 3
    // at 300 ms.
    const Fall faelle[] = {
        {"nur H.264 haelt mit", {NICHT, NICHT, NICHT, 110, 12}, zuschauer, 4, 6},
        {"HEVC 4:2:0 8 Bit haelt auch mit", {40, 35, 30, 15, 6}, zuschauer, 3, 6},
        {"alle halten mit", {16, 15, 14, 10, 4}, zuschauer, 0, 0},
        {"keiner haelt mit: H.264 codiert am schnellsten", {NICHT, NICHT, NICHT, 300, 60}, zuschauer, 4, 6},
        {"keiner haelt mit, kein H.264 beim Zuschauer: das schnellste HEVC", {900, 700, 500, 300, 60}, nur_hevc, 3, 6},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        std::vector<Rollenangabe> angaben(KANDIDATEN);
        // A time of 0 stands for not timed, so the third field follows from the time itself.
        for (size_t i = 0; i < f.ms.size(); ++i) angaben[i] = {true, false, f.ms[i] > 0, f.ms[i]};
        const Rollen r = hardware_rollen(angaben, budget);
        auto z = zeilen(5120, 2880);
        // H.264 gets its own smaller size and the fitted mark together, since a row's speed and
        // size must describe the same picture.
        z[4].breite = 4096;
        z[4].hoehe = 2304;
        z[4].eingepasst = 1;
        for (size_t i = 0; i < f.ms.size(); ++i) {
            z[i].hardware = r.hardware[i];
            z[i].tempo_bei_groesse = 1;
            // Pictures per second from milliseconds per picture: 12 ms give about 83, 110 ms about
            // 9. Rows that were not timed get 0 instead of a division by zero.
            z[i].bilder_je_s = f.ms[i] > 0 ? 1000 / f.ms[i] : 0;
        }
        CodecLage lage;
        CodecErgebnis e;
        ASSERT_TRUE(vx_ah_waehlen_lage(z, &f.liste, &lage, e));
        EXPECT_EQ(e.index, f.index);
        EXPECT_EQ(e.manuell, 0);
        EXPECT_EQ(e.grund, f.grund) << vx_ah_grund_text(e.grund);
    }
}

// The frame budget both the start probe and every later choice measure
// against: the viewer's rate, capped by the refresh of the display streamed.
TEST(Codecwahl, BudgetNachBildrateUndBildschirm) {
    const struct {
        int32_t bildrate;
        double hz;
        int32_t budget;
    } faelle[] = {
        {120, 60, 60},       // a 60 Hz display shows no more than 60 pictures
        {30, 60, 30},        // a slower stream keeps its own rate
        {60, 59.94, 60},     // a fractional refresh rounds
        {120, 0, 120},       // a display without a known refresh (Xvfb)
        {0, 144, 144},       // no rate yet: the display's
        {0, 0, 0},           // neither: left to the caller's default
        {60, std::nan(""), 60},
    };
    // The lower of the two known rates wins, and 0 or a refresh that is not a number counts as
    // unknown.
    for (const auto& f : faelle)
        EXPECT_EQ(budget_bildrate(f.bildrate, f.hz), f.budget) << f.bildrate << " pictures/s at " << f.hz << " Hz";
}

TEST(Codecwahl, RollenGrenzfaelle) {
    // Exactly the budget keeps up; the fastest of equals is the lower index.
    std::vector<Rollenangabe> a(KANDIDATEN);
    a[3] = {true, false, true, 20};
    a[4] = {true, false, true, 20};
    // At 16 ms both 20 ms candidates are too slow, so one has to step in, and the tie goes to 3.
    // At 20 ms below, both earn the role and nobody steps in.
    Rollen r = hardware_rollen(a, 16.0);
    EXPECT_EQ(r.ersatz, 3);
    EXPECT_EQ(r.hardware[3], 1);
    EXPECT_EQ(r.hardware[4], 0);
    r = hardware_rollen(a, 20.0);
    EXPECT_EQ(r.ersatz, -1);
    EXPECT_EQ(r.hardware[3] + r.hardware[4], 2);
    // A measured candidate that is not available never plays the role.
    a[4].verfuegbar = false;
    a[3].verfuegbar = false;
    r = hardware_rollen(a, 1.0);
    EXPECT_EQ(r.ersatz, -1);
    EXPECT_EQ(std::accumulate(r.hardware.begin(), r.hardware.end(), 0), 0);
    // A rate of 0 falls back to the budget for 60 pictures per second, so callers without a rate
    // still get a finite budget.
    EXPECT_DOUBLE_EQ(bildbudget_ms(0), 1000.0 / 60);
    EXPECT_DOUBLE_EQ(bildbudget_ms(120), 1000.0 / 120);
}

// With folded rows open to the automatic choice the reasons 8 to 12 show
// how folding won or lost against the situation.
TEST(Codecwahl, FaltgruendeMitLage) {
    auto z = zeilen();
    // Lifting the exclusion lets folded rows compete in the automatic choice; otherwise row 6
    // could not win any case here.
    for (auto& r : z) r.ausgenommen = 0;
    DecoderListe l = liste({{1, 0, 10, 4, 0, 0}});
    struct Fall {
        const char* name;
        CodecLage lage;
        uint8_t flags;
        int index;
        uint8_t grund;
    };
    // The situation's fields are gaming, HDR, narrow link, folding ruled out, frame rate and data
    // rate. 20000 kbit is below the 24883 that folding needs at 1920x1080 and 60 pictures per
    // second, so row 2 wins with reason 10, while a data rate of 0 does not count against folding.
    // Flag value 8 lets folding win at 120.
    const Fall faelle[] = {
        {"Faltung gewinnt", {}, 3, 6, 8},
        {"Spielmodus", {1, 0, 0, 0, 60, 0}, 3, 2, 11},
        {"Datenrate zu knapp", {0, 0, 0, 0, 60, 20000}, 3, 2, 10},
        {"Leitung zu schmal", {0, 0, 1, 0, 60, 0}, 3, 2, 10},
        {"Bildrate zu hoch", {0, 0, 0, 0, 240, 0}, 3, 2, 12},
        {"Bildrate mit Bit 3 erlaubt", {0, 0, 0, 0, 120, 0}, 3 | 8, 6, 8},
        {"HDR gewuenscht", {0, 1, 0, 0, 60, 0}, 3, 2, 1},
        {"Zuschauer faltet nicht", {}, 0, 2, 1},
    };
    for (const Fall& f : faelle) {
        l.zusatz.flags = f.flags;
        CodecErgebnis e;
        ASSERT_TRUE(vx_ah_waehlen_lage(z, &l, &f.lage, e)) << f.name;
        EXPECT_EQ(e.index, f.index) << f.name;
        EXPECT_EQ(e.grund, f.grund) << f.name << ": " << vx_ah_grund_text(e.grund);
    }
    // Without native 4:4:4 in host hardware folding is chosen for the host.
    z[0].hardware = z[1].hardware = 0;
    // The last case above left the flags at 0, which would rule folding out, so they have to be
    // set again.
    l.zusatz.flags = 3;
    CodecLage lage;
    CodecErgebnis e;
    ASSERT_TRUE(vx_ah_waehlen_lage(z, &l, &lage, e));
    EXPECT_EQ(e.index, 6);
    EXPECT_EQ(e.grund, 9);
}

TEST(Codecwahl, GleichstandNimmtDenKleinerenIndex) {
    auto z = zeilen();
    // Copying row 2 makes both rows equal in everything the choice can weigh. The index is then
    // set back to 3 so that the result tells them apart.
    z[3] = z[2];
    z[3].index = 3;
    z[2].nutzbar = 1;
    DecoderListe l = liste({{1, 0, 10, 4, 0, 0}});
    l.eintraege[1] = {};  // no 4:4:4 entry: rows 0 and 1 are out
    // No row has codec 9, so this entry can decode nothing. It keeps its place in the list because
    // the count is unchanged.
    l.eintraege[1].codec = 9;
    CodecErgebnis e;
    ASSERT_TRUE(vx_ah_waehlen_lage(z, &l, nullptr, e));
    EXPECT_EQ(e.index, 2);
}

TEST(Codecwahl, LageBeimVerbinden) {
    DecoderListe l = liste({});
    struct Fall {
        const char* name;
        DecoderZusatz zusatz;
        bool spiel;
        int32_t bildrate;
        CodecLage erwartet;
    };
    // A viewer that sends a frame rate has its own hints used, held to 10 to 240 pictures per
    // second and 2000 to 500000 kbit: 5 becomes 10 and 100 becomes 2000. A data rate of 0 stays 0.
    // With no frame rate sent, the host's rate is used, 300 capped to 240, and the viewer's 9000
    // kbit are ignored.
    const Fall faelle[] = {
        {"Hinweise des Zuschauers", {1, 4, 0, 0, 500, 900'000}, false, 60, {1, 0, 0, 0, 240, 500'000}},
        {"kleine Rate", {1, 0, 0, 0, 5, 100}, true, 60, {0, 0, 0, 0, 10, 2000}},
        {"automatische Rate", {1, 0, 0, 0, 30, 0}, true, 60, {0, 0, 0, 0, 30, 0}},
        {"ohne Bildrate: Einstellungen des Hosts", {1, 4, 0, 0, 0, 9000}, true, 300, {1, 0, 0, 0, 240, 0}},
        {"ohne Bildrate, Einstellung 0", {1, 0, 0, 0, 0, 0}, false, 0, {0, 0, 0, 0, 0, 0}},
        {"ohne Zusatz", {}, true, 60, {}},
    };
    for (const Fall& f : faelle) {
        l.zusatz = f.zusatz;
        EXPECT_EQ(vx_ah_lage_beim_verbinden(&l, f.spiel, f.bildrate), f.erwartet) << f.name;
    }
    EXPECT_EQ(vx_ah_lage_beim_verbinden(nullptr, true, 60), CodecLage{});
}

TEST(Codecwahl, FaltschwelleUndNachricht) {
    // 1920 x 1080 x 60 is 124416000 pixels per second; a fifth of a bit for each gives 24883 kbit,
    // rounded down. A size of 0 gives 0, and huge sizes stop at the largest 32-bit value instead
    // of wrapping round.
    EXPECT_EQ(vx_ah_falt_schwelle_kbit(1920, 1080, 60), 24883u);
    EXPECT_EQ(vx_ah_falt_schwelle_kbit(0, 1080, 60), 0u);
    EXPECT_EQ(vx_ah_falt_schwelle_kbit(0xFFFFFFFF, 0xFFFFFFFF, 240), 0xFFFFFFFFu);
    const Bytes b = vx_ah_wahl_kodieren(4, 0, 5);
    // The four bytes are version, manual flag, candidate and reason. The manual flag comes before
    // the candidate here although the encoder takes the candidate first.
    EXPECT_EQ(b, (Bytes{1, 0, 4, 5}));
    auto wahl = codecwahl_lesen(b);
    ASSERT_TRUE(wahl);
    EXPECT_EQ(wahl->kandidat, 4);
    EXPECT_EQ(codecwahl_grund_text(wahl->grund), vx_ah_grund_text(5));
    // Host and viewer each turn the reason number into text with their own function, so a reason
    // added on one side must be added on the other. The loop runs one past 12, the highest reason
    // expected in the tables above.
    for (int g = 0; g <= 13; ++g) EXPECT_EQ(codecwahl_grund_text(uint8_t(g)), vx_ah_grund_text(g)) << g;
}

// The candidate list as the viewer's reader sees it.
TEST(Kandidatenliste, ZuschauerLiestSie) {
    std::array<uint8_t, 8> nutzbar{1, 1, 1, 1, 1, 0, 1, 0}, hardware{1, 1, 1, 1, 1, 0, 1, 0};
    // Without folding the list stops after the six plain rows, although all eight states are
    // passed in.
    Bytes ohne = kandidatenliste_kodieren(false, nutzbar, hardware);
    auto l = vx::kandidatenliste_lesen(ohne);
    ASSERT_EQ(l.size(), 6u);
    EXPECT_EQ(l[0].name, "HEVC 4:4:4 10 Bit");
    EXPECT_TRUE(l[1].merker);
    EXPECT_FALSE(l[3].merker);
    EXPECT_FALSE(l[5].nutzbar);
    for (const auto& e : l) EXPECT_FALSE(e.gefaltet);

    Bytes mit = kandidatenliste_kodieren(true, nutzbar, hardware);
    l = vx::kandidatenliste_lesen(mit);
    ASSERT_EQ(l.size(), 8u);
    EXPECT_EQ(l[6].name, "HEVC 4:4:4 10 Bit (GPU)");
    EXPECT_TRUE(l[6].gefaltet);
    EXPECT_TRUE(l[7].gefaltet);
    EXPECT_FALSE(l[7].nutzbar);
    EXPECT_FALSE(l[4].gefaltet);
    // The list with folding is the longest form, so the size limit is checked on it.
    EXPECT_LE(mit.size(), 512u);
    // Each row costs 7 bytes plus its name, and the two folded names are 23 and 22 characters
    // long. The 10 taken off are the part that only the folding form has, which ends with one flag
    // byte for each of the eight rows.
    EXPECT_EQ(mit.size() - 10, ohne.size() + 2 * 7 + 23 + 22) << "two more rows and the flags";

    // A folding flag on the host's H.264 row means nothing: H.264 is never
    // carried folded.
    ASSERT_EQ(l[4].name, "H.264 High");
    // The last eight bytes are the fold flags in row order, so this sets the flag of row 4 and
    // leaves the rest of the message alone.
    mit[mit.size() - 8 + 4] = 1;
    l = vx::kandidatenliste_lesen(mit);
    ASSERT_EQ(l.size(), 8u);
    EXPECT_FALSE(l[4].gefaltet);
    EXPECT_TRUE(l[6].gefaltet);
}

// What makes the choice run again: every part of the situation but the
// frame rate, and the frame rate only while a folded candidate runs.
TEST(Lagewechsel, WelcheAenderungZaehlt) {
    const CodecLage alt{0, 0, 0, 0, 60, 20000};
    struct Fall {
        const char* was;
        CodecLage neu;
        bool gefaltet;
        bool anders;
    };
    // The data rate has no tolerance: 20001 against 20000 already counts as a change. A different
    // frame rate counts only in the last row, where a folded candidate runs.
    const Fall faelle[] = {
        {"nothing changed", alt, false, false},
        {"nothing changed, folded", alt, true, false},
        {"gaming", {1, 0, 0, 0, 60, 20000}, false, true},
        {"HDR wanted", {0, 1, 0, 0, 60, 20000}, false, true},
        {"link too narrow", {0, 0, 1, 0, 60, 20000}, false, true},
        {"folding ruled out", {0, 0, 0, 1, 60, 20000}, false, true},
        {"data rate", {0, 0, 0, 0, 60, 20001}, false, true},
        {"data rate now unknown", {0, 0, 0, 0, 60, 0}, false, true},
        {"frame rate, unfolded", {0, 0, 0, 0, 30, 20000}, false, false},
        {"frame rate, folded", {0, 0, 0, 0, 30, 20000}, true, true},
    };
    for (const Fall& f : faelle) EXPECT_EQ(vx_ah_lage_anders(alt, f.neu, f.gefaltet), f.anders) << f.was;
}

TEST(Faltwaechter, LoestNachZehnSekundenKnapperRateEinmalAus) {
    FaltWaechter w;
    // 19000 is below the threshold of 24883 and still counts as enough, so the watcher reacts only
    // at some distance below it. Rates here must stay on their side of that limit or the test
    // checks something else.
    const uint32_t schwelle = 24883, knapp = 18000, genug = 19000;
    // Times are in microseconds. The calls share the state in w, so their order and spacing are
    // part of the test.
    uint64_t t = 1'000'000;
    EXPECT_FALSE(vx_ah_waechter_takt(w, t, true, true, knapp, schwelle));
    // The first 10 s only watch.
    EXPECT_FALSE(vx_ah_waechter_takt(w, t + 9'000'000, true, true, knapp, schwelle));
    // The watch time is over only now, and the low-rate time starts with this call. The low rate
    // seen during the first 10 s does not count towards it.
    EXPECT_FALSE(vx_ah_waechter_takt(w, t + 10'000'001, true, true, knapp, schwelle));
    // Enough rate in between starts the low-rate time anew.
    EXPECT_FALSE(vx_ah_waechter_takt(w, t + 15'000'000, true, true, genug, schwelle));
    // The low rate starts counting anew here, so at 25 s only 9 s have passed and nothing fires.
    EXPECT_FALSE(vx_ah_waechter_takt(w, t + 16'000'000, true, true, knapp, schwelle));
    EXPECT_FALSE(vx_ah_waechter_takt(w, t + 25'000'000, true, true, knapp, schwelle));
    // A target that does not follow the link clears it as well.
    EXPECT_FALSE(vx_ah_waechter_takt(w, t + 26'000'000, true, false, knapp, schwelle));
    EXPECT_FALSE(vx_ah_waechter_takt(w, t + 27'000'000, true, true, knapp, schwelle));
    // The low rate has counted since 27 s, so this call comes one microsecond after the full 10 s
    // and is the first that may fire.
    EXPECT_TRUE(vx_ah_waechter_takt(w, t + 37'000'001, true, true, knapp, schwelle));
    EXPECT_FALSE(vx_ah_waechter_takt(w, t + 50'000'000, true, true, knapp, schwelle)) << "fires once";

    FaltWaechter v;
    EXPECT_FALSE(vx_ah_waechter_takt(v, t, true, true, knapp, schwelle));
    // Not folded at this moment, so the watcher forgets its start. The call at 21 s then begins a
    // new 10 s watch, and at 31 s that watch has only just run its length with no low-rate time
    // behind it.
    EXPECT_FALSE(vx_ah_waechter_takt(v, t + 20'000'000, false, true, knapp, schwelle));
    EXPECT_FALSE(vx_ah_waechter_takt(v, t + 21'000'000, true, true, knapp, schwelle)) << "watch starts again";
    EXPECT_FALSE(vx_ah_waechter_takt(v, t + 31'000'000, true, true, knapp, schwelle));
}

}  // namespace
}  // namespace vx::host
