// One picture split across threads (x264 slices, x265 wavefront rows): the
// split is really in the stream, every picture still comes back at once,
// and the stream stays valid for our decoder and for ffprobe.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "codechilfe.h"
#include "host/capture/testbild.h"
#include "plattform/bitleser.h"
#include "plattform/formatbeschreibung.h"
#include "src/anzeige/vt_decoder.h"
#include "src/kern/protokoll.h"
#include "tests/werkzeug/kindprozess.h"
#include "tests/werkzeug/testhilfe.h"

namespace vx {
namespace {

// Slices of an H.264 sample.
size_t h264_scheiben(const Kodierprobe& p) {
    // Each unit starts at its NAL header byte, whose low five bits are the type: 0x65 & 0x1F = 5.
    // Type 1 is a slice of an ordinary picture, 5 one of an IDR picture; parameter sets (7, 8) are
    // not counted.
    size_t n = 0;
    for (ByteSpan e : test::probe_einheiten(p)) {
        uint8_t t = e[0] & 0x1F;
        if (t == 1 || t == 5) ++n;
    }
    return n;
}

// entropy_coding_sync_enabled_flag of an HEVC PPS (wavefront rows); none
// when the PPS cannot be read.
std::optional<bool> hevc_wellenfront(const Bytes& pps) {
    if (pps.size() < 3) return std::nullopt;
    // The two-byte NAL header is cut off and the emulation prevention bytes removed first, since
    // one left in would shift every field after it.
    Bytes rbsp = emulationsschutz_entfernen(ByteSpan(pps).subspan(2));
    BitLeser b(rbsp);
    // The flag has no fixed position: the variable-length ids, reference counts and QP in front of
    // it must be read to get past them. The && chain stops at the first read that fails.
    bool ok = b.ue() && b.ue() && b.ueberspringen(1 + 1 + 3 + 1 + 1) && b.ue() && b.ue() && b.se() &&
              b.ueberspringen(2);
    auto qp_delta = b.bit();
    // The depth field exists only when the QP delta flag is 1, so it is read only then; otherwise
    // the chroma offsets would be read from the wrong bits.
    if (!ok || !qp_delta || (*qp_delta && !b.ue())) return std::nullopt;
    if (!b.se() || !b.se() || !b.ueberspringen(1 + 1 + 1 + 1)) return std::nullopt;
    auto kacheln = b.bit();
    auto welle = b.bit();
    if (!kacheln || !welle) return std::nullopt;
    return *welle == 1;
}

// The first PPS in the sample's format decides. HEVC keeps the NAL type in bits 1 to 6 of the
// first byte, so 0x44 gives 34, a PPS. A stream without one gives no value, which equals neither
// true nor false in the test below.
std::optional<bool> wellenfront_des_stroms(const Kodierprobe& p) {
    for (size_t i = 0; i < p.format->parametersatz_anzahl(); ++i) {
        const Bytes& s = *p.format->parametersatz(i);
        if (((s[0] >> 1) & 0x3F) == 34) return hevc_wellenfront(s);
    }
    return std::nullopt;
}

TEST(Bildteilung, GeteilteBilderKommenSofortUndSindGueltig) {
    struct Fall {
        int kandidat;
        uint32_t faeden;
        const char* ffprobe_codec;
    };
    // One thread is the counter-check for both codecs: it must give one slice, or no wavefront.
    // Candidate 0 runs only split, with xf44 input.
    const Fall faelle[] = {
        {4, 1, "h264"}, {4, 4, "h264"}, {3, 1, "hevc"}, {3, 4, "hevc"}, {0, 4, "hevc"},
    };
    constexpr uint32_t B = 640, H = 360;
    constexpr int BILDER = 6;
    test::TempOrdner ordner;
    for (const Fall& f : faelle) {
        SCOPED_TRACE(std::string(host::codec_kandidat(f.kandidat).name) + ", " + std::to_string(f.faeden) +
                     " Faeden");
        host::Testbild tb;
        tb.start(B, H, f.kandidat == 0 ? FORMAT_XF44 : FORMAT_420F, false);
        // Declared before the session that fills it, so it is destroyed after it.
        std::vector<Kodierprobe> proben;
        KompressionRef s = test::kandidat_sitzung(f.kandidat, B, H, 8'000, false, proben);
        ASSERT_TRUE(s);
        ASSERT_EQ(s->faeden_je_bild_setzen(f.faeden), 0);
        // The sources are kept so that each decoded picture can be compared with its own.
        std::vector<PixelpufferRef> quellen;
        for (int i = 0; i < BILDER; ++i) {
            quellen.push_back(tb.naechstes());
            ASSERT_EQ(s->bild_codieren(quellen.back(), {i, 60}, {}, false, uint64_t(i), nullptr), 0);
            // No picture waits for another.
            ASSERT_EQ(proben.size(), size_t(i) + 1);
        }
        if (f.kandidat == 4) {
            // Every picture is checked, not just the key picture: four threads must give four
            // slices each time.
            for (const Kodierprobe& p : proben) EXPECT_EQ(h264_scheiben(p), f.faeden);
        } else {
            // An unreadable PPS fails here even with one thread, because an empty optional is not
            // equal to false.
            EXPECT_EQ(wellenfront_des_stroms(proben[0]), f.faeden > 1);
        }

        auto decoder = vt_decoder_neu(f.kandidat == 4 ? 1 : 0, 1);
        std::vector<DecoderBild> bilder;
        std::filesystem::path datei = ordner.pfad() / "strom";
        // Each case reuses the same path; opening for output empties the file, so ffprobe sees
        // only this case's stream.
        std::ofstream aus(datei, std::ios::binary);
        for (size_t i = 0; i < proben.size(); ++i) {
            Bytes einheit = test::annexb(proben[i]);
            aus.write(reinterpret_cast<const char*>(einheit.data()), std::streamsize(einheit.size()));
            auto fehler = vt_sitzung(*decoder, einheit, i, bilder);
            ASSERT_FALSE(fehler) << vt_status_text(*fehler);
        }
        // Closing writes out what is still buffered; without it ffprobe could miss the end of the
        // stream.
        aus.close();
        ASSERT_EQ(bilder.size(), size_t(BILDER));
        // Pairing by index relies on pictures leaving the decoder in the order they were encoded.
        for (size_t i = 0; i < bilder.size(); ++i) EXPECT_GT(test::psnr(*quellen[i], *bilder[i].puffer), 35.0);

        test::Kindergebnis r = test::kind_laufen("/usr/bin/ffprobe",
                                                 {"-v", "error", "-count_frames", "-show_entries",
                                                  "stream=codec_name,nb_read_frames", "-of", "csv=p=0", datei.string()},
                                                 {});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.fehler, "");
        // With -count_frames ffprobe decodes the stream and counts the frames, so an intact H.264
        // case prints "h264,6".
        EXPECT_EQ(r.aus, std::string(f.ffprobe_codec) + "," + std::to_string(BILDER) + "\n");
        protokoll_abholen();
    }
}

// The cores each thread of this process named `name` may run on.
std::vector<std::vector<int>> kerne_der_faeden(const std::string& name) {
    std::vector<std::vector<int>> aus;
    // Linux lists each thread here as a directory named by its thread id, which sched_getaffinity
    // accepts as a pid.
    for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string n;
        std::getline(std::ifstream(t.path() / "comm"), n);
        cpu_set_t satz;
        // A thread that ends during the walk is left out, as its name or its affinity can no
        // longer be read.
        if (n != name || sched_getaffinity(pid_t(std::stol(t.path().filename())), sizeof satz, &satz) != 0) continue;
        aus.emplace_back();
        for (int k = 0; k < CPU_SETSIZE; ++k)
            if (CPU_ISSET(k, &satz)) aus.back().push_back(k);
    }
    return aus;
}

// Workers of a picture queued behind each other on one core make the split
// useless: each x264 worker is bound to one core, the cores taken in turn.
TEST(Bildteilung, H264ArbeiterLiegenVerteiltJeAufEinemKern) {
    cpu_set_t erlaubt;
    ASSERT_EQ(sched_getaffinity(0, sizeof erlaubt, &erlaubt), 0);
    const int kerne = CPU_COUNT(&erlaubt);
    // With a single core there is nothing to spread the workers over.
    if (kerne < 2) GTEST_SKIP() << "ein Kern";
    char name_vorher[16] = {};
    pthread_getname_np(pthread_self(), name_vorher, sizeof name_vorher);
    host::Testbild tb;
    tb.start(640, 360, FORMAT_420F, false);
    for (uint32_t faeden : {1u, 2u, 4u}) {
        SCOPED_TRACE(std::to_string(faeden) + " Faeden");
        std::vector<Kodierprobe> proben;
        KompressionRef s = test::kandidat_sitzung(4, 640, 360, 8'000, false, proben);
        ASSERT_TRUE(s);
        ASSERT_EQ(s->faeden_je_bild_setzen(faeden), 0);
        ASSERT_EQ(s->bild_codieren(tb.naechstes(), {0, 60}, {}, false, 0, nullptr), 0);
        const auto arbeiter = kerne_der_faeden("vx-x264");
        if (faeden == 1) {
            // With one thread no worker may exist under that name.
            EXPECT_TRUE(arbeiter.empty());
        } else {
            EXPECT_GE(arbeiter.size(), size_t(faeden));
            std::map<int, int> je_kern;
            for (const auto& k : arbeiter) {
                ASSERT_EQ(k.size(), 1u);
                EXPECT_TRUE(CPU_ISSET(k[0], &erlaubt));
                ++je_kern[k[0]];
            }
            // Four workers on two cores must use both, on eight cores four different ones.
            EXPECT_EQ(je_kern.size(), std::min(arbeiter.size(), size_t(kerne)));
        }
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        // The calling thread must keep its name; left as "vx-x264" it would be counted as a worker
        // itself.
        EXPECT_STREQ(name, name_vorher);
        s.reset();
        // Checked without waiting, so the workers must have ended by the time the session is gone.
        // Leftovers would also distort the next round's count.
        EXPECT_TRUE(kerne_der_faeden("vx-x264").empty());
    }
    protokoll_abholen();
}

// The encoder opens ahead of the first picture, with its threads, so that
// the first picture's encode does not also carry the opening; the first
// picture then goes through that encoder as a key picture.
TEST(Bildteilung, EncoderOeffnetVorDemErstenBild) {
    cpu_set_t erlaubt;
    ASSERT_EQ(sched_getaffinity(0, sizeof erlaubt, &erlaubt), 0);
    if (CPU_COUNT(&erlaubt) < 2) GTEST_SKIP() << "ein Kern";
    host::Testbild tb;
    tb.start(640, 360, FORMAT_420F, false);
    std::vector<Kodierprobe> proben;
    KompressionRef s = test::kandidat_sitzung(4, 640, 360, 8'000, false, proben);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->faeden_je_bild_setzen(2), 0);
    const PixelpufferRef erstes = tb.naechstes();
    // Setting the thread count alone must not start workers; otherwise the count after opening
    // would prove nothing.
    ASSERT_TRUE(kerne_der_faeden("vx-x264").empty());
    ASSERT_EQ(s->kodierer_oeffnen(erstes), 0);
    const size_t arbeiter = kerne_der_faeden("vx-x264").size();
    EXPECT_GE(arbeiter, 2u);
    // Open already: nothing more opens.
    ASSERT_EQ(s->kodierer_oeffnen(erstes), 0);
    ASSERT_EQ(s->bild_codieren(erstes, {0, 60}, {}, false, 0, nullptr), 0);
    // The same number of workers as before shows that encoding did not open a second encoder
    // beside the first.
    EXPECT_EQ(kerne_der_faeden("vx-x264").size(), arbeiter);
    ASSERT_EQ(proben.size(), 1u);
    // No key picture was asked for in the call; the first picture must be one regardless.
    EXPECT_TRUE(proben[0].schluesselbild);
    s.reset();
    EXPECT_TRUE(kerne_der_faeden("vx-x264").empty());
    protokoll_abholen();
}

}  // namespace
}  // namespace vx
