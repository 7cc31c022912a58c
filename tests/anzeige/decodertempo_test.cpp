// Which decoders the viewer lists as hardware: the decision from the
// timings, and one real timing of this machine's decoders in the
// background, with a session that did not wait for it.
#include <gtest/gtest.h>

#include <thread>

#include "plattform/codecstatus.h"
#include "src/anzeige/decodertempo.h"
#include "src/kern/protokoll.h"

namespace vx {
namespace {

using namespace std::chrono_literals;

// The two HEVC entries differ in their last value alone, so a comparison that skipped it would
// take 4:4:4 for 4:2:0. The live test below expects decoder_kandidaten() to return exactly these
// three in this order.
constexpr DecoderFaehigkeit HEVC444{0, 0, 1, 10, 4, 1}, HEVC{0, 0, 1, 10, 4, 0}, H264{0, 0, 2, 8, 4, 0};

// A timing that succeeded. The 7 pictures reappear in the expected log lines as "Median von 7", so
// the two must change together.
Decodermessung gemessen(DecoderFaehigkeit d, double ms) {
    Decodermessung m;
    m.decoder = d;
    m.ms_je_bild = ms;
    m.bilder = 7;
    return m;
}

// A timing that failed: ms_je_bild is left at its default, and decoderrollen() must not read that
// as a very fast decoder.
Decodermessung ohne_zahl(DecoderFaehigkeit d, const char* fehler) {
    Decodermessung m;
    m.decoder = d;
    m.fehler = fehler;
    return m;
}

// Neither a figure nor an error text, just the flag; such a decoder gets its role without having
// been timed.
Decodermessung echt(DecoderFaehigkeit d) {
    Decodermessung m;
    m.decoder = d;
    m.echte_hardware = true;
    return m;
}

TEST(Decodertempo, RollenAusDenZahlen) {
    using A = Decoderausgang;
    // 17.0 ms lies just over the budget of 16.7 and drops out, while a figure equal to the budget
    // stays. If no figure fits, the fastest decoder is listed alone: of 60, 30 and 19 ms the last.
    // That fallback is not used once real hardware is present, so H264 at 30 ms is dropped there.
    // Without a single figure the whole list is kept.
    const struct Fall {
        const char* name;
        std::vector<Decodermessung> messungen;
        std::vector<DecoderFaehigkeit> hardware;
        Decoderausgang ausgang;
    } faelle[] = {
        {"all fast", {gemessen(HEVC444, 9.0), gemessen(HEVC, 6.0), gemessen(H264, 4.0)}, {HEVC444, HEVC, H264}, A::Gemessen},
        {"4:4:4 too slow", {gemessen(HEVC444, 21.0), gemessen(HEVC, 8.0), gemessen(H264, 5.0)}, {HEVC, H264}, A::Gemessen},
        {"the budget itself keeps", {gemessen(HEVC444, 17.0), gemessen(HEVC, DECODER_BUDGET_MS)}, {HEVC}, A::Gemessen},
        {"nothing fast: the fastest", {gemessen(HEVC444, 60.0), gemessen(HEVC, 30.0), gemessen(H264, 19.0)}, {H264}, A::Schnellster},
        {"a failed timing is no hardware", {ohne_zahl(HEVC444, "x"), gemessen(HEVC, 8.0), gemessen(H264, 5.0)}, {HEVC, H264}, A::Gemessen},
        {"a failed one is not the fastest", {ohne_zahl(HEVC444, "x"), gemessen(HEVC, 40.0), gemessen(H264, 30.0)}, {H264}, A::Schnellster},
        {"real hardware keeps the role", {echt(HEVC444), echt(HEVC), gemessen(H264, 30.0)}, {HEVC444, HEVC}, A::Gemessen},
        {"no figure at all: as without timing", {ohne_zahl(HEVC444, "x"), ohne_zahl(HEVC, "y"), ohne_zahl(H264, "z")}, {HEVC444, HEVC, H264}, A::Ungemessen},
        {"no decoder", {}, {}, A::Gemessen},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        const Decoderrollen r = decoderrollen(f.messungen, DECODER_BUDGET_MS);
        // Vector equality checks the order too: the list follows the measurements and is not
        // sorted by speed. 9, 6 and 4 ms still give HEVC444 first.
        EXPECT_EQ(r.hardware, f.hardware);
        EXPECT_EQ(r.ausgang, f.ausgang);
    }
}

TEST(Decodertempo, ZeilenNennenZahlenUndRolle) {
    // 21.04 is there for the rounding to 21.0. The 19.0 ms of H264 miss the budget, yet its line
    // ends in "Hardware", because the echt(H264) entry puts the same capability on the list.
    const std::vector<Decodermessung> m = {gemessen(HEVC444, 21.04), ohne_zahl(HEVC, "Encoder meldet OSStatus -1"),
                                           gemessen(H264, 19.0), echt(H264)};
    // Four measurements make three timing lines and the closing list: the echt entry has no timing
    // line of its own, and the list names H264 once.
    const std::vector<std::string> erwartet = {
        "Decoder-Zeitmessung: HEVC 4:4:4 10 Bit libavcodec, 1920x1080 in 21.0 ms je Bild (Median von 7), Budget "
        "16.7 ms - Software",
        "Decoder-Zeitmessung: HEVC 4:2:0 10 Bit libavcodec fehlgeschlagen (Encoder meldet OSStatus -1) - Software",
        "Decoder-Zeitmessung: H.264 4:2:0 8 Bit libavcodec, 1920x1080 in 19.0 ms je Bild (Median von 7), Budget "
        "16.7 ms - Hardware",
        "Hardware-Decoder (libavcodec): H.264 4:2:0 8 Bit libavcodec",
    };
    EXPECT_EQ(decodertempo_zeilen(m, decoderrollen(m, DECODER_BUDGET_MS), DECODER_BUDGET_MS), erwartet);
    const std::vector<Decodermessung> langsam = {gemessen(HEVC, 30.0)};
    EXPECT_EQ(decodertempo_zeilen(langsam, decoderrollen(langsam, DECODER_BUDGET_MS), DECODER_BUDGET_MS).front(),
              "Decoder-Zeitmessung: HEVC 4:2:0 10 Bit libavcodec, 1920x1080 in 30.0 ms je Bild (Median von 7), "
              "Budget 16.7 ms - Hardware als der schnellste, keiner haelt das Budget");
    // With no figure the closing line must still name the decoder and add why it is unmeasured.
    const std::vector<Decodermessung> keine = {ohne_zahl(HEVC, "y")};
    EXPECT_EQ(decodertempo_zeilen(keine, decoderrollen(keine, DECODER_BUDGET_MS), DECODER_BUDGET_MS).back(),
              "Hardware-Decoder (libavcodec): HEVC 4:2:0 10 Bit libavcodec - ungemessen, keine Zeitmessung gelang");
}

// Starting rfind at position 0 allows a match at the very beginning and nowhere else, so the rest
// of the text is not searched.
bool beginnt(const std::string& text, const std::string& anfang) { return text.rfind(anfang, 0) == 0; }

// This machine's decoders, timed for real: a session that does not wait
// gets every decoder that opens and the reason; the figures come later,
// one line per decoder, and later sessions get the list they make. Under
// the sanitizers the figures are slow, so only their shape is checked.
TEST(Decodertempo, EchteZeitmessungImHintergrund) {
    codec::echte_hardware_decoder_setzen("");
    // Empties the log first, so that the line counts below cover this test's own lines.
    protokoll_abholen();
    const std::vector<DecoderFaehigkeit> kandidaten = decoder_kandidaten();
    ASSERT_EQ(kandidaten, (std::vector<DecoderFaehigkeit>{HEVC444, HEVC, H264}));

    // The address tells the lists apart. Comparing contents would not do, since the figures may
    // well confirm every candidate and give an equal list.
    const std::vector<DecoderFaehigkeit>* liste = &hardware_decoder_pruefen(0ms);
    const std::vector<DecoderFaehigkeit>* ohne = liste;
    EXPECT_EQ(*ohne, kandidaten);
    std::vector<std::string> zeilen = protokoll_abholen();
    ASSERT_EQ(zeilen.size(), 1u);
    EXPECT_EQ(zeilen[0], "Hardware-Decoder (libavcodec): HEVC 4:4:4 10 Bit libavcodec, HEVC 4:2:0 10 Bit libavcodec, "
                         "H.264 4:2:0 8 Bit libavcodec - ungemessen, die Zeitmessung ist nach 0 ms nicht fertig");

    // A wait that ran out is not repeated; the figures replace the list.
    const auto ende = std::chrono::steady_clock::now() + 300s;
    // Asks again every 50 ms until another list is handed out. The limit of 300 s turns a timing
    // that hangs into a failure at the ASSERT_NE instead of a test that never ends.
    while (liste == ohne && std::chrono::steady_clock::now() < ende) {
        std::this_thread::sleep_for(50ms);
        liste = &hardware_decoder_pruefen();
    }
    ASSERT_NE(liste, ohne) << "the timing did not finish";
    zeilen = protokoll_abholen();
    ASSERT_EQ(zeilen.size(), 4u) << "one line per decoder, then the list; no decoder session lines";
    // Rebuilt from the log text, so that the lines and the list handed to sessions are proved to
    // agree.
    std::vector<DecoderFaehigkeit> als_hardware;
    for (size_t i = 0; i < 3; ++i) {
        const std::string anfang = "Decoder-Zeitmessung: " + decoderfaehigkeit_text(kandidaten[i]) + ", 1920x1080 in ";
        ASSERT_TRUE(beginnt(zeilen[i], anfang)) << zeilen[i];
        // stod reads the number right after the prefix and stops at the blank before "ms".
        const double ms = std::stod(zeilen[i].substr(anfang.size()));
        EXPECT_GT(ms, 0.0) << zeilen[i];
        EXPECT_NE(zeilen[i].find(" ms je Bild (Median von 7), Budget 16.7 ms - "), std::string::npos) << zeilen[i];
        // Also matches "Hardware als der schnellste", so a machine on which no decoder keeps the
        // budget still yields one entry.
        if (zeilen[i].find(" - Hardware") != std::string::npos) als_hardware.push_back(kandidaten[i]);
    }
    EXPECT_FALSE(als_hardware.empty()) << "at least the fastest decoder plays the role";
    EXPECT_EQ(*liste, als_hardware);
    EXPECT_TRUE(beginnt(zeilen[3], "Hardware-Decoder (libavcodec): ")) << zeilen[3];
    // Once the figures are in, a further call must return the very same list object, not an equal
    // copy.
    EXPECT_EQ(&hardware_decoder_pruefen(), liste);
}

}  // namespace
}  // namespace vx
