// Every host message kind through the receive loop's dispatch, each with the
// state it changes, each too-short form leaving the state alone, and the
// kinds without a handler ignored.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "tests/verbindung_empfang/umgebung.h"

namespace vx::test {
namespace {

// Low byte first, so le16(1280) with 1280 = 0x0500 gives {0x00, 0x05}. The bytes are cut out by
// shifts, so the result does not depend on the byte order of the machine running the test.
Bytes le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes le64(uint64_t v) {
    Bytes b;
    for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i)));
    return b;
}
// Joins the parts in order. Braced parts such as {2, 3} are lists of byte values, while Bytes(7,
// 1) with parentheses, used further down, means seven bytes of value 1.
Bytes verbinden(std::initializer_list<Bytes> teile) {
    Bytes b;
    for (const Bytes& t : teile) b.insert(b.end(), t.begin(), t.end());
    return b;
}

// Seams of the other subsystems, recording what reached them.
struct Aufzeichnung {
    // Only the message kind is kept, in order of arrival, so a case can tell that its message
    // reached the file service but not what it carried.
    std::vector<uint8_t> dateien;
    std::vector<std::string> ablage;
};

// The callbacks hold `a` by reference, so the recording has to stay alive as long as messages are
// given to the loop. Call this before the first geben, or the message finds none of these
// services.
void seams(Schleife& s, Aufzeichnung& a) {
    s.dienste.datei = [&a](std::shared_ptr<Dateiempfang>&, Sitzungsstand&, Eingabekanal&, uint8_t art, ByteSpan) {
        a.dateien.push_back(art);
    };
    s.dienste.ablage = [&a](std::string t) { a.ablage.push_back(std::move(t)); };
    // The output gets nothing but a ring, which lets a test read fill level and samples directly.
    // An error from tonring_anlegen is handed on as the result, so a format it rejects looks like
    // an output that failed to start.
    s.dienste.ton_starten = [](uint32_t rate, uint16_t kanaele) -> Ergebnis<std::unique_ptr<TonAusgabe>> {
        auto ring = tonring_anlegen(rate, kanaele);
        if (!ring) return ring.fehler();
        auto t = std::make_unique<TonAusgabe>();
        t->ring = *ring;
        return t;
    };
}

// Exactly 8 bytes, the shortest description the tests expect to be accepted; the same message with
// 7 bytes is among the ignored ones.
Bytes strominfo_720p() { return verbinden({le16(1280), le16(720), le16(60), {2, 3}}); }

// Twelve header bytes, then 4 bytes per pixel: 256 x 256 gives 12 + 262144 bytes. `zusatz` appends
// surplus bytes so that the length no longer fits the size in the header.
Bytes zeigerform(uint16_t w, uint16_t h, uint16_t hx, uint16_t hy, size_t zusatz = 0) {
    Bytes b = verbinden({le16(w), le16(h), le16(hx), le16(hy), {1, 1, 1, 0}});
    // The cast makes the product a size_t; two uint16_t values would otherwise be multiplied as
    // int, which large sizes overflow.
    b.resize(b.size() + size_t(w) * h * 4 + zusatz, 0x7F);
    return b;
}

struct Fall {
    const char* name;
    uint8_t art;
    // A function and not finished bytes, because the ZEITECHO payload is built from the current
    // time and must be made just before it is given.
    std::function<Bytes()> nutzlast;
    // Gets all three places an effect can show: the loop with its session state, the recorded
    // service calls and the returned Fortgang.
    std::function<void(Schleife&, const Aufzeichnung&, const Fortgang&)> pruefen;
};

// An ASSERT inside a check leaves only that lambda, so the remaining cases still run; it stands
// wherever the next line dereferences or indexes what it tested.
TEST(Verteilung, JedeArtAendertIhrenStand) {
    const std::vector<Fall> faelle = {
        {"STROMINFO", draht::AUS_STROMINFO, strominfo_720p,
         [](Schleife& s, const Aufzeichnung&, const Fortgang&) {
             ASSERT_TRUE(s.stand.strombeschreibung);
             EXPECT_EQ(s.stand.strombeschreibung->breite, 1280u);
             EXPECT_EQ(s.stand.strombeschreibung->codec, draht::Codecklasse::H264);
             EXPECT_EQ(s.e->decoder.codec_text, "h264");  // the codec changed: a new decoder
             EXPECT_TRUE(s.e->wartet_auf_vollbild);
         }},
        {"EINSTELLUNGEN (8 Bytes)", draht::AUS_EINSTELLUNGEN, [] { return verbinden({le32(25), le16(60), {0, 0}}); },
         [](Schleife& s, const Aufzeichnung&, const Fortgang&) {
             EXPECT_TRUE(s.stand.hostwerte_bekannt);
             // The rate is the leading 32-bit field, taken over unscaled: le32(25) is read as 25.
             EXPECT_EQ(s.stand.hostwerte.datenrate_mbit, 25u);
             EXPECT_EQ(s.stand.hostwerte.ton, 1);  // 8 bytes: sound on, automatic rate off
             EXPECT_EQ(s.stand.hostwerte.datenrate_auto, 0);
         }},
        {"ZEITECHO", draht::AUS_ZEITECHO,
         [] { return verbinden({le64(jetzt_us() > 2000 ? jetzt_us() - 2000 : 0), le64(5000000000ull)}); },
         [](Schleife& s, const Aufzeichnung&, const Fortgang&) {
             // The echoed time lies 2000 below jetzt_us(), or at 0 when the clock has not come
             // that far, so it is never ahead of the clock. The offset depends on the real clock,
             // hence only the check that it is not 0.
             ASSERT_TRUE(s.stand.uhrabgleich);
             EXPECT_NE(s.stand.uhrabgleich->versatz_host, 0);
         }},
        {"BILDINFO", draht::AUS_BILDINFO, [] { return verbinden({le32(7), {1, 0, 0, 0}, le64(100), le64(200)}); },
         [](Schleife& s, const Aufzeichnung&, const Fortgang&) {
             ASSERT_EQ(s.e->bildinfos.size(), 1u);
             // The payload has 4 + 4 + 8 + 8 = 24 bytes: the number 7, four single bytes, then the
             // two times. `kodiert` is the second of them, 200 and not 100.
             EXPECT_EQ(s.e->bildinfos[0].nummer, 7);
             EXPECT_EQ(s.e->bildinfos[0].wiederholt, 1);
             EXPECT_EQ(s.e->bildinfos[0].kodiert, 200u);
         }},
        {"LAST", draht::AUS_LAST,
         [] {
             // 26 bytes in all, the length the short case below misses by one. The processor load
             // and the picture rate travel in tenths: 123 is read as 12.3 and 600 as 60.0.
             return verbinden({{1, 0}, le16(123), le16(45), le16(0xFFFF), le16(1), le32(1000), le32(2000), le32(30),
                               le16(55), le16(600)});
         },
         [](Schleife& s, const Aufzeichnung&, const Fortgang&) {
             EXPECT_TRUE(s.stand.hostlast_bekannt);
             EXPECT_FLOAT_EQ(s.stand.hostlast.prozessor, 12.3f);
             EXPECT_FALSE(s.stand.hostlast.grafik_vorhanden);
             EXPECT_EQ(s.stand.hostlast.speicher_gesamt, 2000u);
             EXPECT_FLOAT_EQ(s.stand.hostlast.bilder_je_s, 60.0f);
         }},
        {"CODEC", draht::AUS_CODEC, [] { return Bytes{3, 0, 1, 1, 0, 0, 16, 1}; },
         [](Schleife& s, const Aufzeichnung&, const Fortgang&) {
             EXPECT_TRUE(s.stand.codec_bekannt);
             EXPECT_EQ(s.stand.kandidat_nr, 3);
             EXPECT_EQ(s.e->decoder.codec_text, "hevc");
             // The counter stands at 2 after a single message to a fresh loop, so it must not be
             // read as the number of AUS_CODEC messages.
             EXPECT_EQ(s.stand.decoderwechsel, 2u);
         }},
        {"KANDIDATEN", draht::AUS_KANDIDATEN,
         [] { return Bytes{2, 0, 1, 1, 1, 0, 0, 5, 'H', '.', '2', '6', '4', 3, 1, 0, 0, 0, 0, 3, 'A', 'V', '1'}; },
         [](Schleife& s, const Aufzeichnung&, const Fortgang&) {
             // The first byte is the number of rows. Each row is six bytes, a name length and the
             // name: 0, 1, 1, 1, 0, 0, 5, "H.264" and then 3, 1, 0, 0, 0, 0, 3, "AV1".
             ASSERT_EQ(s.stand.kandidaten.size(), 2u);
             EXPECT_EQ(s.stand.kandidaten[0].name, "H.264");
             EXPECT_FALSE(s.stand.kandidaten[1].nutzbar);  // AV1 is never usable
         }},
        {"LAGE", draht::AUS_LAGE, [] { return Bytes{1, 2, 9}; },
         [](Schleife& s, const Aufzeichnung&, const Fortgang&) {
             // The third byte decides here: {1, 2, 9} gives the locked text, while a lone {1}
             // gives plain NoDisplay, as LageTabelle shows.
             EXPECT_EQ(s.stand.lagekennung, TextKennung::NoDisplayLocked);
         }},
        {"ABLOESUNG", draht::AUS_ABLOESUNG, [] { return Bytes{}; },
         [](Schleife& s, const Aufzeichnung&, const Fortgang& f) {
             // The loop ends without an outcome and the target is cleared. Without a target the
             // supervisor only polls, so this client does not reconnect and push out the session
             // that replaced it. The reason is left in lagekennung, not in hinweis.
             EXPECT_TRUE(f.ende);
             EXPECT_FALSE(f.ausgang);
             EXPECT_FALSE(s.stand.verbindungsziel);
             EXPECT_EQ(s.stand.lagekennung, TextKennung::SessionTakenOver);
             EXPECT_FALSE(s.stand.hinweis);
         }},
        {"FAEHIGKEITEN", draht::AUS_FAEHIGKEITEN, [] { return le32(0x6041); },
         [](Schleife& s, const Aufzeichnung&, const Fortgang&) {
             EXPECT_TRUE(s.stand.faehigkeiten_bekannt);
             EXPECT_TRUE(s.stand.faehigkeiten.dateien);
             EXPECT_TRUE(s.stand.faehigkeiten.codecwahl);
             // In 0x6041 the bit 0x2000 yields host system 2, and 0x4000 is what switches
             // strg_alt_entf on; FaehigkeitenHostsystem tests both separately.
             EXPECT_EQ(s.stand.hostsystem, 2);
             EXPECT_TRUE(s.stand.faehigkeiten.strg_alt_entf);
         }},
        {"BILDSCHIRME", draht::AUS_BILDSCHIRME,
         [] { return verbinden({{1, 1, 0, 0}, {2, 0}, le16(1920), le16(1080), le16(60), {3, 0}, {'d', '1'}}); },
         [](Schleife& s, const Aufzeichnung&, const Fortgang&) {
             ASSERT_EQ(s.stand.bildschirme.size(), 1u);
             EXPECT_EQ(s.stand.bildschirme[0].kennung, "d1");
             EXPECT_FALSE(s.stand.bildschirmwunsch_kennung);
         }},
        {"ENDE", draht::AUS_ENDE, [] { return Bytes{1}; },
         [](Schleife& s, const Aufzeichnung&, const Fortgang& f) {
             // Ends the loop and clears the target as ABLOESUNG does, but the reason goes into
             // hinweis, and the payload byte takes part in choosing it.
             EXPECT_TRUE(f.ende);
             EXPECT_FALSE(f.ausgang);
             EXPECT_FALSE(s.stand.verbindungsziel);
             ASSERT_TRUE(s.stand.hinweis);
             EXPECT_EQ(s.stand.hinweis->kennung, TextKennung::MsgHostSharingOff);
         }},
        {"DATENRATE", draht::AUS_DATENRATE, [] { return verbinden({{1, 1, 0, 0}, le32(20000), le32(50000), le32(0)}); },
         [](Schleife& s, const Aufzeichnung&, const Fortgang&) {
             ASSERT_TRUE(s.stand.datenrate);
             EXPECT_EQ(s.stand.datenrate->rate, 20000u);
         }},
        {"CODECWAHL", draht::AUS_CODECWAHL, [] { return Bytes{1, 1, 5, 7}; },
         [](Schleife& s, const Aufzeichnung&, const Fortgang&) {
             // Four bytes are enough: after the leading version come manuell, kandidat and grund.
             // encoderart is not in this short form and stays 0.
             EXPECT_EQ(s.stand.codecwahl.manuell, 1);
             EXPECT_EQ(s.stand.codecwahl.kandidat, 5);
             EXPECT_EQ(s.stand.codecwahl.grund, 7);
             EXPECT_EQ(s.stand.codecwahl.encoderart, 0);
         }},
        {"AUFLOESUNG", draht::AUS_AUFLOESUNG,
         [] { return verbinden({{1, 1, 0, 0}, le16(1920), le16(1080), le32(60000), le16(1280), le16(720), le32(60000)}); },
         [](Schleife& s, const Aufzeichnung&, const Fortgang&) {
             ASSERT_TRUE(s.stand.aufloesungsbericht);
             // The message carries two groups of width, height and rate, the old one before the
             // new one. 1280 comes from the second group; 1920 here would mean the groups were
             // swapped.
             EXPECT_EQ(s.stand.aufloesungsbericht->nachher.breite, 1280);
         }},
        {"TONFORMAT", draht::AUS_TONFORMAT, [] { return verbinden({le32(48000), {2, 1}, le16(0)}); },
         [](Schleife& s, const Aufzeichnung&, const Fortgang&) {
             // The ring exists only because the ton_starten seam built it, so its rate shows that
             // the value from the message reached the service.
             ASSERT_TRUE(s.e->ton);
             EXPECT_EQ(s.e->ton->ring->rate, 48000u);
         }},
        {"ABLAGE_TEXT", draht::ABLAGE_TEXT, [] { return Bytes{'h', 0xC3, 0xA4}; },
         [](Schleife&, const Aufzeichnung& a, const Fortgang&) { EXPECT_EQ(a.ablage, std::vector<std::string>{"h\xC3\xA4"}); }},
        {"ZEIGERFORM", draht::AUS_ZEIGERFORM, [] { return zeigerform(256, 256, 255, 0); },
         [](Schleife& s, const Aufzeichnung&, const Fortgang&) {
             // Both values sit on the edge of what is allowed: 256 is the largest side, since 257
             // is refused below, and hotspot 255 is the last column. The pixels are 256 * 256 * 4
             // = 262144 bytes, without the header.
             ASSERT_TRUE(s.stand.zeigerform);
             EXPECT_EQ(s.stand.zeigerform->pixel.size(), 262144u);
             EXPECT_EQ(s.stand.zeigerform_zaehler, 1u);
         }},
        {"DATEI_ANGEBOT", draht::DATEI_ANGEBOT, [] { return Bytes{1}; },
         [](Schleife&, const Aufzeichnung& a, const Fortgang&) { EXPECT_EQ(a.dateien, std::vector<uint8_t>{50}); }},
        {"DATEI_STUECK", draht::DATEI_STUECK, [] { return Bytes{1}; },
         [](Schleife&, const Aufzeichnung& a, const Fortgang&) { EXPECT_EQ(a.dateien, std::vector<uint8_t>{51}); }},
        {"DATEI_ENDE", draht::DATEI_ENDE, [] { return Bytes{1}; },
         [](Schleife&, const Aufzeichnung& a, const Fortgang&) { EXPECT_EQ(a.dateien, std::vector<uint8_t>{52}); }},
        {"DATEI_QUITTUNG", draht::DATEI_QUITTUNG, [] { return Bytes{1}; },
         [](Schleife&, const Aufzeichnung& a, const Fortgang&) { EXPECT_EQ(a.dateien, std::vector<uint8_t>{53}); }},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        // A fresh loop for each case, so no state left by one message can satisfy the checks of
        // the next.
        Schleife s;
        Aufzeichnung a;
        seams(s, a);
        const Fortgang g = s.geben(f.art, f.nutzlast());
        // Taken only once geben has returned and held for all checks, which is why the lambdas
        // read the session state without locking.
        std::lock_guard lock(s.stand.sperre);
        f.pruefen(s, a, g);
    }
}

// What a too-short or ignored message must leave alone.
struct Abdruck {
    // These record whether something is present, not its value. That is enough because every case
    // starts from a fresh loop, where a message that took effect would turn an absent entry into a
    // present one.
    bool strom, hostwerte, hostlast, codec, lage, faehigkeiten, zeiger, hinweis, ziel, ton;
    uint8_t codecwahl;
    size_t infos;
    uint32_t decoderwechsel;
    bool operator==(const Abdruck&) const = default;
};

// The values are assigned by position, and ten neighbours are all bool, so a swapped pair would
// still compile; keep the order of the struct. The function takes the lock itself, so the caller
// must not hold it.
Abdruck abdruck(Schleife& s) {
    std::lock_guard lock(s.stand.sperre);
    return {s.stand.strombeschreibung.has_value(),
            s.stand.hostwerte_bekannt,
            s.stand.hostlast_bekannt,
            s.stand.codec_bekannt,
            s.stand.lagekennung.has_value(),
            s.stand.faehigkeiten_bekannt,
            s.stand.zeigerform.has_value(),
            s.stand.hinweis.has_value(),
            s.stand.verbindungsziel.has_value(),
            s.e->ton != nullptr,
            s.stand.codecwahl.manuell,
            s.e->bildinfos.size(),
            s.stand.decoderwechsel};
}

TEST(Verteilung, ZuKurzUngueltigOderOhneHandlerAendertNichts) {
    // The short payloads are one byte under the accepted length and mostly filled with 1, so that
    // the length is what fails and not a version byte. The unhandled kinds get 40 bytes, so that
    // their kind is the reason. The 0xFFFF x 0xFFFF pointer announces 65535 * 65535 * 4 =
    // 17179344900 pixel bytes, more than 32 bits hold, and brings none.
    const std::vector<std::pair<uint8_t, Bytes>> faelle = {
        {draht::AUS_STROMINFO, Bytes(7, 1)},
        {draht::AUS_EINSTELLUNGEN, Bytes(7, 1)},
        {draht::AUS_ZEITECHO, Bytes(15, 1)},
        {draht::AUS_ZEITECHO, verbinden({le64(jetzt_us() + 60000000), le64(1)})},  // answer from the future
        {draht::AUS_BILDINFO, Bytes(23, 1)},
        {draht::AUS_LAST, Bytes(25, 1)},
        {draht::AUS_LAST, Bytes(26, 0)},  // version 0
        {draht::AUS_CODEC, Bytes(7, 1)},
        {draht::AUS_LAGE, Bytes{}},
        {draht::AUS_FAEHIGKEITEN, Bytes(3, 0xFF)},
        {draht::AUS_BILDSCHIRME, Bytes{1, 1, 0, 0, 70}},          // a display cut short
        {draht::AUS_AUFLOESUNG, Bytes(19, 1)},
        {draht::AUS_DATENRATE, Bytes(15, 1)},
        {draht::AUS_CODECWAHL, Bytes{1, 1, 5}},
        {draht::AUS_CODECWAHL, Bytes{0, 1, 5, 7}},  // version 0
        {draht::AUS_TONFORMAT, Bytes(7, 1)},
        {draht::AUS_ZEIGERFORM, Bytes(11, 1)},
        {draht::AUS_ZEIGERFORM, zeigerform(256, 256, 0, 0, 1)},    // one byte more
        {draht::AUS_ZEIGERFORM, zeigerform(16, 16, 16, 0)},        // hotspot equal to the width
        {draht::AUS_ZEIGERFORM, zeigerform(257, 1, 0, 0)},         // over the limit
        {draht::AUS_ZEIGERFORM, verbinden({le16(0xFFFF), le16(0xFFFF), le16(0), le16(0), {1, 1, 0, 0}})},
        {draht::ABLAGE_TEXT, Bytes{0xC3, 0x28}},  // not UTF-8
        {0, Bytes(40, 1)},
        {17, Bytes(40, 1)},
        {31, Bytes(40, 1)},
        {34, Bytes(40, 1)},
        {47, Bytes(40, 1)},
        {54, Bytes(40, 1)},
        {60, Bytes(40, 1)},
        {255, Bytes(40, 1)},
    };
    for (const auto& [art, nutzlast] : faelle) {
        SCOPED_TRACE("Art " + std::to_string(art) + ", " + std::to_string(nutzlast.size()) + " Bytes");
        Schleife s;
        Aufzeichnung a;
        seams(s, a);
        // Taken after the seams are set and right before the message, so that any difference
        // afterwards comes from the message alone.
        const Abdruck vorher = abdruck(s);
        const Fortgang f = s.geben(art, nutzlast);
        // A malformed or unknown message is skipped and the session goes on.
        EXPECT_FALSE(f.ende);
        EXPECT_EQ(abdruck(s), vorher);
        EXPECT_TRUE(a.ablage.empty());
        // Works because the constructor of Schleife empties the log last, so whatever is found
        // here was written while handling this message.
        EXPECT_TRUE(protokoll_abholen().empty());  // ignored without a log line
    }
}

// A codec change the user asked for is over when the new stream's
// description arrives; a description too short to read ends nothing.
TEST(Verteilung, StrominfoBeendetDenCodecwechsel) {
    // The flag says whether the change is still running afterwards: 8 bytes end it, 7 bytes do
    // not.
    const std::pair<Bytes, bool> faelle[] = {{strominfo_720p(), false}, {Bytes(7, 1), true}};
    for (const auto& [nutzlast, laeuft_noch] : faelle) {
        SCOPED_TRACE(nutzlast.size());
        Schleife s;
        // The running change is set by hand; only its presence matters here, not how long it has
        // lasted.
        s.stand.codecwechsel_seit = std::chrono::steady_clock::now();
        s.geben(draht::AUS_STROMINFO, nutzlast);
        EXPECT_EQ(s.stand.codecwechsel_seit.has_value(), laeuft_noch);
    }
}

TEST(Verteilung, StrominfoFaltungUndHdr) {
    // 24 bytes with HDR version 1: HDR information, never folded.
    Bytes hdr = verbinden({le16(1920), le16(1080), le16(60), {1, 3}, {1, 16, 9, 9, 1, 4}, le16(203), le16(1000),
                           le16(50), le16(0), le16(0)});
    // Bytes 0 to 7 are the plain description, and the HDR part starts at byte 8 with its version,
    // followed by the transfer value 16 at byte 9. The five 16-bit values from byte 14 on bring
    // the length to 24.
    Strombeschreibung s = strominfo_lesen(hdr);
    EXPECT_EQ(s.hdr_marke, 1);
    EXPECT_EQ(s.transfer, 16);
    EXPECT_EQ(s.gefaltet, 0);
    // Byte 8 = 2: no HDR information.
    Bytes ohne = hdr;
    ohne[8] = 2;
    // The value of byte 8 is passed through as the mark, so a reader has to compare hdr_marke with
    // 1 and must not just test it for non-zero.
    EXPECT_EQ(strominfo_lesen(ohne).hdr_marke, 2);
    // 29 bytes with format code 1 (4:4:4) are never folded; with 3 and the
    // carried size twice the picture they are.
    Bytes falt = verbinden({hdr, {1}, le16(3840), le16(2160)});
    // Byte 24 is the folding flag and bytes 25 to 28 the carried size: 3840 x 2160 is twice 1920 x
    // 1080 in both directions. The format code 3 sits in byte 7.
    EXPECT_EQ(strominfo_lesen(falt).gefaltet, 1);
    falt[7] = 1;
    EXPECT_EQ(strominfo_lesen(falt).gefaltet, 0);
    // AUS_CODEC with H.264 and the folding byte: not folded.
    EXPECT_EQ(codecinfo_lesen(Bytes{1, 1, 0, 0, 0, 0, 1, 1})->gefaltet, 0);
    // Only the second byte differs from the payload above, 0 instead of 1, so the codec alone
    // decides whether the last byte counts.
    EXPECT_EQ(codecinfo_lesen(Bytes{1, 0, 0, 0, 0, 0, 1, 1})->gefaltet, 1);
}

TEST(Verteilung, LageTabelle) {
    using K = TextKennung;
    // One step of the state machine: the message `n`, the text shown before it and the text
    // expected after it.
    struct F {
        Bytes n;
        std::optional<K> vorher;
        std::optional<K> nachher;
    };
    // Kind 1 sets a display text, refined by the third byte if there is one. Kind 2 sets
    // InputBlocked only where nothing is shown yet, and kind 3 removes only InputBlocked. Kind 0
    // removes a display text but leaves InputBlocked, so neither condition wipes out the other's
    // text.
    const std::vector<F> faelle = {
        {{1}, {}, K::NoDisplay},
        {{1, 2, 9}, {}, K::NoDisplayLocked},
        {{1, 0, 6}, {}, K::HostEncoderStalled},
        {{1, 7}, {}, K::NoDisplay},
        {{2}, K::NoDisplayLocked, K::NoDisplayLocked},
        {{2}, K::NoDisplay, K::NoDisplay},
        {{2}, {}, K::InputBlocked},
        {{3}, K::InputBlocked, {}},
        {{3}, K::NoDisplayLocked, K::NoDisplayLocked},
        {{0}, K::NoDisplaySecureDesktop, {}},
        {{0}, K::InputBlocked, K::InputBlocked},
    };
    for (const F& f : faelle) {
        // The previous state is passed in and the new one returned, so each row stands on its own
        // and needs no loop.
        const Lage l = lage_text(f.n, {f.vorher, false});
        EXPECT_EQ(l.kennung, f.nachher) << int(f.n[0]);
    }
    // Kinds 4 and 5 switch the missing-sound mark on and off, a value kept apart from the text id.
    EXPECT_TRUE(lage_text(Bytes{4}, {}).ohne_ton);
    EXPECT_FALSE(lage_text(Bytes{5}, {std::nullopt, true}).ohne_ton);
}

TEST(Verteilung, FaehigkeitenHostsystem) {
    // Bits 0x1000 and 0x2000 name the host system as 1 and 2. Both together contradict each other
    // and give 0, which the text shows as unknown.
    auto system = [](uint32_t bits) { return faehigkeiten_lesen(le32(bits))->hostsystem; };
    EXPECT_EQ(system(0x2000), 2);
    EXPECT_EQ(system(0x3000), 0);
    EXPECT_EQ(system(0x1000), 1);
    EXPECT_FALSE(faehigkeiten_aus(0x2000, 2).strg_alt_entf);
    EXPECT_TRUE(faehigkeiten_aus(0x6000, 2).strg_alt_entf);
    EXPECT_NE(faehigkeiten_text(*faehigkeiten_lesen(le32(0x3000))).find("System unbekannt"), std::string::npos);
}

TEST(Verteilung, KandidatenAbgeschnittenUndFaltmerker) {
    // Three rows announced, the third cut: two rows, no folding flags.
    Bytes n = {3, 0, 1, 1, 1, 0, 0, 5, 'H', '.', '2', '6', '4', 1, 1, 1, 0, 0, 1, 4, 'H', 'E', 'V', 'C', 2, 1};
    // All that remains of the third row is {2, 1}. The complete rows before the cut are kept, and
    // the leftover must not be taken for folding flags.
    auto l = kandidatenliste_lesen(n);
    ASSERT_EQ(l.size(), 2u);
    EXPECT_FALSE(l[1].gefaltet);
    // Folding flags: ignored on the H.264 row, taken on HEVC 4:2:0.
    Bytes m = {2, 0, 1, 1, 1, 0, 0, 5, 'H', '.', '2', '6', '4', 1, 1, 1, 0, 0, 1, 4, 'H', 'E', 'V', 'C', 1, 2, 1, 1};
    // The same two rows as above, but with the announced number complete, so the four bytes behind
    // them are read as the folding part.
    auto k = kandidatenliste_lesen(m);
    ASSERT_EQ(k.size(), 2u);
    EXPECT_FALSE(k[0].gefaltet);
    EXPECT_TRUE(k[1].gefaltet);
    // A reason number without a text of its own gets this fallback.
    EXPECT_EQ(codecwahl_grund_text(13), "unbekannter Grund");
}

TEST(Verteilung, ZeigerwechselWerdenNach40NichtMehrProtokolliert) {
    Schleife s;
    // 45 messages pass the limit by five: 40 lines of their own, then the closing line, while the
    // form counter still reaches 45.
    for (int i = 0; i < 45; ++i) {
        Bytes z = zeigerform(2, 2, 0, 0);
        // Byte 8 follows the four 16-bit values. Alternating 0 and 1 makes every message differ
        // from the one before it, so each one is a change.
        z[8] = uint8_t(i % 2);  // visibility toggles
        s.geben(draht::AUS_ZEIGERFORM, z);
    }
    const auto zeilen = protokoll_abholen();
    size_t wechsel = 0;
    // Counts lines that begin with this text; rfind with position 0 looks only at the start. The
    // closing line goes on with "weitere" and is therefore not counted.
    for (const auto& z : zeilen) wechsel += z.rfind("Zeiger vom Host: sichtbar", 0) == 0;
    EXPECT_EQ(wechsel, 40u);
    EXPECT_TRUE(log_hat(zeilen, "Zeiger vom Host: weitere Wechsel ohne Protokollzeile"));
    std::lock_guard lock(s.stand.sperre);
    EXPECT_EQ(s.stand.zeigerform_zaehler, 45u);
}

TEST(Verteilung, EndeFuerEinGeaendertesZielLaesstDenStandInRuhe) {
    Schleife s;
    {
        // The block releases the lock before geben hands the message to the dispatch.
        std::lock_guard lock(s.stand.sperre);
        s.stand.verbindungsziel = "127.0.0.2:9001";
    }
    const Fortgang f = s.geben(draht::AUS_ENDE, Bytes{0});
    // The run still ends, since its host is gone, but the target and the missing hint belong to
    // the newly chosen address and must survive.
    EXPECT_TRUE(f.ende);
    std::lock_guard lock(s.stand.sperre);
    EXPECT_EQ(s.stand.verbindungsziel, "127.0.0.2:9001");
    EXPECT_FALSE(s.stand.hinweis);
}

TEST(Verteilung, TonInUnbekanntemFormatGibtNurEinenHinweis) {
    Schleife s;
    Aufzeichnung a;
    seams(s, a);
    // The pair type fixes the channel count as uint8_t, so it can stand in the braced byte list
    // below without a narrowing conversion.
    for (auto [rate, kanaele] : {std::pair<uint32_t, uint8_t>{7999, 2}, {48000, 9}, {0xFFFFFFFF, 0}}) {
        const Fortgang f = s.geben(draht::AUS_TONFORMAT, verbinden({le32(rate), {kanaele, 1}, le16(0)}));
        EXPECT_FALSE(f.ende);
        std::lock_guard lock(s.stand.sperre);
        ASSERT_TRUE(s.stand.hinweis);
        EXPECT_EQ(s.stand.hinweis->kennung, TextKennung::ErrorSound);
    }
    EXPECT_FALSE(s.e->ton);
    // Samples without an output go nowhere.
    EXPECT_FALSE(s.geben(draht::AUS_TON, Bytes(4000, 0)).ende);
}

TEST(Verteilung, TonprobenLandenImRingNurMitTonAn) {
    Schleife s;
    Aufzeichnung a;
    seams(s, a);
    s.geben(draht::AUS_TONFORMAT, verbinden({le32(48000), {2, 1}, le16(0)}));
    ASSERT_TRUE(s.e->ton);
    Bytes proben;
    // 200 samples for two channels are 100 frames, which is the fill level expected below: the
    // ring counts frames, not samples or bytes.
    for (int i = 0; i < 200; ++i) {
        float f = 0.25f;
        uint32_t roh;
        // Copies the bit pattern of the float into an integer, so that le32 can write it low byte
        // first; a plain conversion would turn 0.25 into 0.
        std::memcpy(&roh, &f, 4);
        Bytes w = le32(roh);
        proben.insert(proben.end(), w.begin(), w.end());
    }
    s.geben(draht::AUS_TON, proben);
    // The samples are dropped and not held back: after ton_an is set, the same block sent again
    // fills the ring to 100 and not to 200.
    EXPECT_EQ(s.e->ton->ring->fuellung, 0u);  // sound not wanted
    {
        std::lock_guard lock(s.stand.sperre);
        s.stand.ton_an = true;
    }
    s.geben(draht::AUS_TON, proben);
    EXPECT_EQ(s.e->ton->ring->fuellung, 100u);
    EXPECT_FLOAT_EQ(s.e->ton->ring->proben[1], 0.25f);
}

}  // namespace
}  // namespace vx::test
