// The console decoder test and decoder list: cutting a file into access
// units, and the real program on streams from the encoder.
#include <gtest/gtest.h>

#include <fstream>

#include "codechilfe.h"
#include "host/capture/testbild.h"
#include "src/konsole/decodertest.h"
#include "tests/werkzeug/kindprozess.h"
#include "tests/werkzeug/testhilfe.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using Bereiche = std::vector<std::pair<size_t, size_t>>;

// Start codes come in two lengths, 00 00 01 or 00 00 00 01 when vier is set. The offsets expected
// below count these bytes, so nal({0x68, 0xCE}) takes 5 bytes and the same unit with vier takes 6.
Bytes nal(std::initializer_list<uint8_t> b, bool vier = false) {
    Bytes n = vier ? Bytes{0, 0, 0, 1} : Bytes{0, 0, 1};
    n.insert(n.end(), b);
    return n;
}

Bytes verbinden(const std::vector<Bytes>& teile) {
    Bytes aus;
    for (const Bytes& t : teile) aus.insert(aus.end(), t.begin(), t.end());
    return aus;
}

// An access unit ends where something after a slice can only belong to the next picture: an SEI, a
// delimiter or a slice with first_mb 0. A further slice of the same picture, and whatever precedes
// the first slice, stays in the current unit.
TEST(Decodertest, ZugriffseinheitenH264) {
    // SPS, PPS, IDR slice (first_mb 0), slice (first_mb != 0), SEI, slice, delimiter, slice.
    Bytes d = verbinden({nal({0x67, 0x42}, true), nal({0x68, 0xCE}), nal({0x65, 0x88}), nal({0x65, 0x20}),
                         nal({0x06, 0x05}), nal({0x41, 0x9A}), nal({0x09, 0xF0}), nal({0x01, 0x80})});
    // The eight units start at 0, 6, 11, 16, 21, 26, 31 and 36 and end at 41. First_mb is 0 when
    // the top bit of the byte after the NAL header is set: 0x88 opens a picture, 0x20 continues
    // it. The slices at 26 and 36 open no range of their own, because the SEI at 21 and the
    // delimiter at 31 already did.
    Bereiche e = zugriffseinheiten_finden(d, true);
    ASSERT_EQ(e.size(), 3u);
    // Only the last three bytes of a four-byte start code count as the start, so the range begins
    // at 1 and the leading zero stays outside.
    EXPECT_EQ(e[0].first, 1u);   // the three-byte start code of the SPS
    EXPECT_EQ(e[1].first, 21u);  // at the SEI
    EXPECT_EQ(e[2].first, 31u);  // at the delimiter
    EXPECT_EQ(e[2].second, d.size());
    // Data without a start code gives no range at all, not one range over everything.
    EXPECT_TRUE(zugriffseinheiten_finden(Bytes{1, 2, 3, 4, 5}, true).empty());
    // Units before any slice never start a unit of their own.
    EXPECT_EQ(zugriffseinheiten_finden(verbinden({nal({0x09, 0xF0}), nal({0x67, 0x42}), nal({0x06, 1})}), true).size(), 1u);
}

// HEVC has a two-byte NAL header, so the first-slice flag is the top bit of the third byte: set in
// 0xAF and 0xD0, clear in 0x20. The parameter sets take 15 bytes and the two slices of the first
// picture 6 each, which puts the second picture at 27. The last unit ends after its header, has no
// flag to read and must not open a third range.
TEST(Decodertest, ZugriffseinheitenHevc) {
    // VPS SPS PPS, slice (first in picture), slice segment (not first), slice (first).
    Bytes d = verbinden({nal({0x40, 0x01}), nal({0x42, 0x01}), nal({0x44, 0x01}), nal({0x26, 0x01, 0xAF}),
                         nal({0x26, 0x01, 0x20}), nal({0x02, 0x01, 0xD0}), nal({0x02, 0x01})});
    Bereiche e = zugriffseinheiten_finden(d, false);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[1].first, 27u);
}

// The content outranks the file name: recognisable NAL units decide even against the extension.
// Only when the bytes tell nothing does the name count, and an unknown extension is then taken as
// HEVC.
TEST(Decodertest, CodecDerDatei) {
    Bytes hevc = verbinden({nal({0x40, 0x01, 0x0C}), nal({0x26, 0x01, 0xAF})});
    Bytes h264 = verbinden({nal({0x09, 0xF0}), nal({0x67, 0x42})});
    EXPECT_FALSE(datei_ist_h264("strom.264", hevc));
    EXPECT_TRUE(datei_ist_h264("strom.hevc", h264));
    EXPECT_TRUE(datei_ist_h264("strom.h264", Bytes{1, 2, 3}));
    EXPECT_FALSE(datei_ist_h264("strom.bin", Bytes{1, 2, 3}));
}

class DecodertestProgramm : public ::testing::Test {
protected:
    test::Kindergebnis laufen(const std::vector<std::string>& argumente, std::map<std::string, std::string> umgebung = {}) {
        // The child's home is the test's own temporary folder, so runs share no files there;
        // try_emplace leaves a HOME given by the caller in place.
        umgebung.try_emplace("HOME", heim_.pfad().string());
        return test::kind_laufen(::vx::test::programm(), argumente, umgebung, {}, std::chrono::seconds(240));
    }
    // A stream of the test picture from the encoder, as the host sends it.
    fs::path strom_schreiben(int kandidat, const std::string& name, int anzahl) {
        std::vector<Kodierprobe> proben;
        auto s = test::kandidat_sitzung(kandidat, 640, 360, 8000, false, proben);
        EXPECT_TRUE(s);
        host::Testbild t;
        t.start(640, 360, host::kandidat_eingabeformat(kandidat), false);
        // Timestamps are in 60ths of a second, so 30 pictures span half a second. The flag i == 20
        // is set once in a 30-picture stream and not at all in a 10-picture one.
        for (int i = 0; i < anzahl; ++i) EXPECT_EQ(s->bild_codieren(t.naechstes(), {i, 60}, {}, i == 20, uint64_t(i), nullptr), 0);
        fs::path pfad = heim_.pfad() / name;
        std::ofstream aus(pfad, std::ios::binary);
        for (const auto& p : proben) {
            Bytes b = test::annexb(p);
            aus.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
        }
        // The output file is still open here; its destructor flushes and closes it on return,
        // before a caller starts the program on it.
        return pfad;
    }
    test::TempOrdner heim_;
};

bool enthaelt(const std::string& text, const std::string& teil) { return text.find(teil) != std::string::npos; }

// The whole output is compared, so wording, order and line ends all count. The four hardware
// choices list the libavcodec decoders ahead of the software ones, while the choice software lists
// the software decoders alone.
TEST_F(DecodertestProgramm, Decoderliste) {
    auto r = laufen({"--decoderliste"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.fehler, "");
    const std::string hw = "HEVC 4:4:4 10 Bit libavcodec, HEVC 4:2:0 10 Bit libavcodec, H.264 4:2:0 8 Bit libavcodec, ";
    const std::string sw = "HEVC 4:4:4 10 Bit Software, HEVC 4:2:0 10 Bit Software, H.264 4:2:0 8 Bit Software; "
                           "faltet SDR und PQ bis 3840x2160\n";
    std::string erwartet = "Hardware-Decoder (libavcodec): HEVC 4:4:4 10 Bit libavcodec, HEVC 4:2:0 10 Bit libavcodec, "
                           "H.264 4:2:0 8 Bit libavcodec\n";
    for (const char* w : {"auto", "gpu", "gpu2", "integriert"})
        erwartet += std::string("Decoderliste fuer ") + w + ": automatisch; " + hw + sw;
    erwartet += "Decoderliste fuer software: automatisch; " + sw;
    EXPECT_EQ(r.aus, erwartet);
}

TEST_F(DecodertestProgramm, StromAusDemEncoder) {
    struct {
        int kandidat;
        const char* name;
        const char* codec;
    } faelle[] = {{4, "strom.h264", "H.264"}, {3, "strom.hevc", "HEVC"}};
    for (const auto& f : faelle) {
        fs::path datei = strom_schreiben(f.kandidat, f.name, 30);
        auto r = laufen({"--decodertest", "--datei", datei.string()});
        SCOPED_TRACE(r.aus);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.fehler, "");
        // Half a second at 8000 kbit/s aims at about 500 kB, which the line shows as 0 MB.
        EXPECT_TRUE(enthaelt(r.aus, "Datei " + datei.string() + ": 0 MB, " + f.codec + ", 30 Zugriffseinheiten\n"));
        EXPECT_TRUE(enthaelt(r.aus, "    libavcodec: 640x360 " + std::string(f.codec) +
                                        " 4:2:0 8 Bit, SDR/BT.709, Hardware ja, Ausgabe 420f (voller Wertebereich)\n"));
        EXPECT_TRUE(enthaelt(r.aus, "libavcodec Hardware: 30 Bilder aus 30 Einheiten, 0 Fehler, "));
        EXPECT_TRUE(enthaelt(r.aus, "erstes Bild 420f 640x360, SDR/BT.709; Groessen {(640, 360)}\n"));
        // With a file, the processor pass is left out once the hardware pass has decoded
        // everything, so its name must not appear.
        EXPECT_FALSE(enthaelt(r.aus, "Prozessor"));
    }
}

TEST_F(DecodertestProgramm, OhneHardwareLaeuftDerProzessor) {
    fs::path datei = strom_schreiben(3, "strom.hevc", 10);
    // The variable is set for the child only; the stream was already encoded in the test's own
    // process. Each of the 10 units fails in the hardware pass, the processor pass then decodes
    // all of them, and that is enough for exit status 0.
    auto r = laufen({"--decodertest", "--datei", datei.string()}, {{"VX_OHNE_HARDWARECODEC", "1"}});
    SCOPED_TRACE(r.aus);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(enthaelt(r.aus, "libavcodec Hardware: 0 Bilder aus 10 Einheiten, 10 Fehler, "));
    EXPECT_TRUE(enthaelt(r.aus, "    Einheit 0: VTDecompressionSessionCreate: OSStatus -12906 (kVTCouldNotFindVideoDecoderErr)\n"));
    EXPECT_TRUE(enthaelt(r.aus, "libavcodec Prozessor: 10 Bilder aus 10 Einheiten, 0 Fehler, "));
    EXPECT_TRUE(enthaelt(r.aus, "Hardware nein, Ausgabe 420f"));
}

// B-pictures: the decoder holds the last ones back until the end of the
// stream; the test must take them out and count all 30.
TEST_F(DecodertestProgramm, BBilderAmEndeWerdenAbgeholt) {
    const fs::path datei = heim_.pfad() / "b.h264";
    auto ff = test::kind_laufen("/usr/bin/ffmpeg",
                                {"-v", "error", "-f", "lavfi", "-i", "testsrc=s=320x240:r=30", "-frames:v", "30",
                                 "-pix_fmt", "yuv420p", "-c:v", "libx264", "-bf", "2", "-f", "h264", datei.string()},
                                {{"PATH", "/usr/bin:/bin"}});
    ASSERT_EQ(ff.status, 0) << ff.fehler;
    auto r = laufen({"--decodertest", "--datei", datei.string()});
    SCOPED_TRACE(r.aus);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(enthaelt(r.aus, "libavcodec Hardware: 30 Bilder aus 30 Einheiten, 0 Fehler, "));
    EXPECT_FALSE(enthaelt(r.aus, "fehlen"));
}

TEST_F(DecodertestProgramm, BeschaedigteDateiEndetMitEins) {
    fs::path datei = strom_schreiben(4, "kaputt.h264", 30);
    // Bytes inside the pictures overwritten, the end cut off.
    std::string inhalt;
    {
        std::ifstream ein(datei, std::ios::binary);
        inhalt.assign(std::istreambuf_iterator<char>(ein), {});
    }
    // The first quarter stays intact, so the parameter sets at the start survive and decoding gets
    // under way. XOR with 0x55 changes every byte it hits, whatever its value.
    for (size_t i = inhalt.size() / 4; i < inhalt.size(); i += 97) inhalt[i] = char(inhalt[i] ^ 0x55);
    inhalt.resize(inhalt.size() - inhalt.size() / 10);
    // The temporary stream closes at the end of this statement, so the program sees the complete
    // damaged file.
    std::ofstream(datei, std::ios::binary | std::ios::trunc) << inhalt;
    auto r = laufen({"--decodertest", "--datei", datei.string()});
    SCOPED_TRACE(r.aus);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(enthaelt(r.aus, "libavcodec Hardware: "));
    EXPECT_TRUE(enthaelt(r.aus, "libavcodec Prozessor: "));
    EXPECT_TRUE(enthaelt(r.aus, "    Einheit "));
    // The leading space matters: a count such as 10 Fehler also ends in "0 Fehler" but does not
    // match. Neither pass may report zero errors.
    EXPECT_FALSE(enthaelt(r.aus, " 0 Fehler"));
}

TEST_F(DecodertestProgramm, DateiOhneStartcodeOderOhneName) {
    fs::path datei = heim_.pfad() / "leer.264";
    std::ofstream(datei) << "keine Videodaten";
    auto r = laufen({"--decodertest", "--datei", datei.string()});
    // Zero errors is not success here: a run that yields no picture ends with 1.
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(enthaelt(r.aus, ": 0 MB, H.264, 0 Zugriffseinheiten\n")) << r.aus;
    for (const char* v : {"Hardware", "Prozessor"})
        EXPECT_TRUE(enthaelt(r.aus, std::string("libavcodec ") + v + ": 0 Bilder aus 0 Einheiten, 0 Fehler, ")) << r.aus;
    EXPECT_TRUE(enthaelt(r.aus, "erstes Bild kein; Groessen {}\n")) << r.aus;

    // Wrong arguments also end with 1: no name after --datei, a file that does not exist, and a
    // folder in place of a file.
    r = laufen({"--decodertest", "--datei"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.aus, "--datei: keine Datei angegeben\n");
    r = laufen({"--decodertest", "--datei", (heim_.pfad() / "fehlt.h264").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(enthaelt(r.aus, "fehlt.h264: ")) << r.aus;
    r = laufen({"--decodertest", "--datei", heim_.pfad().string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(enthaelt(r.aus, ": keine gewoehnliche Datei\n")) << r.aus;
}

// Files whose first access unit holds millions of tiny NAL units: the unit
// is refused before anything is collected, so the program needs little
// more memory than the file itself.
TEST_F(DecodertestProgramm, VieleKleineNalEinheitenKostenKeinenSpeicher) {
    // Neither file holds a slice, so nothing ever closes the first access unit and the entire file
    // becomes unit 0.
    struct Fall {
        const char* name;
        Bytes nal;
        size_t bytes;
    } faelle[] = {
        {"saetze.hevc", {0x44, 0x01, 0xC0}, 60u << 20},  // tiny PPS
        {"trenner.h264", {0x09, 0xF0}, 64u << 20},       // delimiters
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        const fs::path datei = heim_.pfad() / f.name;
        {
            Bytes einheit = {0, 0, 1};
            einheit.insert(einheit.end(), f.nal.begin(), f.nal.end());
            // The block grows by whole units until it reaches 1 MiB, so blocks written back to
            // back never split a unit. The 6-byte PPS gives 1048578 bytes a block and 60 blocks,
            // about 10.5 million units; the 5-byte delimiter gives 64 blocks and about 13.4
            // million.
            std::string block;
            while (block.size() < (1u << 20)) block.append(einheit.begin(), einheit.end());
            std::ofstream aus(datei, std::ios::binary);
            for (size_t n = 0; n < f.bytes; n += block.size()) aus.write(block.data(), std::streamsize(block.size()));
        }
        auto r = laufen({"--decodertest", "--datei", datei.string()});
        SCOPED_TRACE(r.aus);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(enthaelt(r.aus, "    Einheit 0: Zugriffseinheit: mehr als 4096 NAL-Einheiten\n"));
        // The peak is in kB, so the bound is 400 MB against files of 60 and 64 MB.
        EXPECT_LT(r.hoechster_speicher_kb, 400L * 1024) << "peak " << r.hoechster_speicher_kb / 1024 << " MB";
        fs::remove(datei);
    }
}

// Without --datei the program encodes its own 60 pictures, and both passes run even though the
// hardware one succeeds.
TEST_F(DecodertestProgramm, ProbeStromAusDemEncoder) {
    auto r = laufen({"--decodertest"});
    SCOPED_TRACE(r.aus);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(enthaelt(r.aus, "Probe: 60 Bilder HEVC Main 4:4:4 10 1920x1080 aus dem Hardware-Encoder\n"));
    for (const char* v : {"Hardware", "Prozessor"}) {
        EXPECT_TRUE(enthaelt(r.aus, std::string("libavcodec ") + v + ": 60 Bilder, ")) << v;
        EXPECT_TRUE(enthaelt(r.aus, " ms je Bild, Ausgabe xf44 (to_rgb 1920x1080 ok)\n")) << v;
    }
    // Without a hardware encoder there is no sample to decode, so the run ends with 1 after this
    // single line and no processor pass follows, unlike with a file.
    r = laufen({"--decodertest"}, {{"VX_OHNE_HARDWARECODEC", "1"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.aus, "Probe HEVC 4:4:4 10 1920x1080: kein Hardware-Encoder fuer HEVC (VTCompressionSessionCreate: "
                     "OSStatus -12908)\n");
}

}  // namespace
}  // namespace vx
