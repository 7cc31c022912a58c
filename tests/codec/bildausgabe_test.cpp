// The picture output as the viewer receives it: what the output callback
// hands to the service's one send for a sample of the current session, the
// picture size it smooths, the order of parameter sets and HDR SEI in front
// of a key picture, a damaged or oversized sample, and a late output of a
// session left behind. The service's send is the test's own, recording the
// parts. Each test runs in a process of its own (the output counts the
// process's first picture).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codechilfe.h"
#include "draht/draht.h"
#include "host/basis/dienstseite.h"
#include "host/basis/stau.h"
#include "host/basis/uhr.h"
#include "host/capture/testbild.h"
#include "host/kodierung/encoderaufruf.h"
#include "host/kodierung/encoderausgabe.h"
#include "host/kodierung/encoderstand.h"
#include "host/kodierung/hdr.h"
#include "plattform/bytes.h"

namespace vx::host {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

constexpr uint64_t SITZUNG = 41;

// The parts of every picture the service was handed, copied.
std::vector<std::vector<Bytes>>* g_gesendet = new std::vector<std::vector<Bytes>>;

bool bild_aufzeichnen(std::span<const ByteSpan> teile, Bilduebergabe& u) {
    u.gesperrt(0);
    if (!u.zulassen()) return false;
    u.vor_senden(0, 0);
    std::vector<Bytes> kopie;
    for (ByteSpan t : teile) kopie.emplace_back(t.begin(), t.end());
    g_gesendet->push_back(std::move(kopie));
    u.gesendet(0, 0);
    return true;
}

const Dienstseite& aufzeichnende_seite() {
    static const Dienstseite seite = [] {
        Dienstseite s = dienstseite();
        s.zuschauer_da = [] { return true; };
        s.bild_uebergeben = bild_aufzeichnen;
        return s;
    }();
    return seite;
}

void sitzung_vorbereiten() {
    dienstseite_eintragen(aufzeichnende_seite());
    Encoderstand& e = encoderstand();
    e.aktueller_kandidat.store(0);
    e.sitzungsnummer.store(SITZUNG);
    e.offene_bilder.store(1);
}

// A sample of NAL units of the given sizes, each behind its 4-byte length.
Kodierprobe probe_aus(const std::vector<size_t>& groessen, bool schluessel = false) {
    Kodierprobe p;
    ByteSchreiber s(p.daten);
    for (size_t n : groessen) {
        s.u32be(uint32_t(n));
        s.bytes(Bytes(n, 0x41));
    }
    p.schluesselbild = schluessel;
    p.pts = medienzeit_us(1'000'000);
    return p;
}

draht::Nachrichtenkopf kopf(const Bytes& b) {
    draht::Nachrichtenkopf k;
    k.art = b[0];
    k.flags = b[1];
    k.extra = u16le_lesen(b.data() + 2);
    k.laenge = u32le_lesen(b.data() + 4);
    return k;
}

// The AUS_BILD payload of one recorded send, in one piece.
Bytes nutzlast(const std::vector<Bytes>& teile) {
    Bytes n;
    for (size_t i = 3; i < teile.size(); ++i) n.insert(n.end(), teile[i].begin(), teile[i].end());
    return n;
}

// The HEVC NAL unit types of an Annex B payload, in order.
std::vector<int> nal_arten(const Bytes& annexb) {
    std::vector<int> arten;
    for (size_t i = 0; i + 4 < annexb.size(); ++i)
        if (annexb[i] == 0 && annexb[i + 1] == 0 && annexb[i + 2] == 0 && annexb[i + 3] == 1) {
            arten.push_back((annexb[i + 4] >> 1) & 0x3F);
            i += 3;
        }
    return arten;
}

// Three units of 100, 200 and 300 bytes: 612 payload bytes behind their
// start codes, a picture size of 652 with the heads. The process's first
// picture goes as a key picture whatever the encoder said; the next one as
// it is.
TEST(Bildausgabe, DreiEinheitenUndDasErsteBildDesProzesses) {
    sitzung_vorbereiten();
    const Kodierprobe p = probe_aus({100, 200, 300});
    encoder_rueckruf(SITZUNG, refcon_bauen(900'000, 0), 0, 0, &p);
    encoder_rueckruf(SITZUNG, refcon_bauen(950'000, 0), 0, 0, &p);
    ASSERT_EQ(g_gesendet->size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const std::vector<Bytes>& t = (*g_gesendet)[i];
        ASSERT_EQ(t.size(), 3u + 2 * 3);
        EXPECT_EQ(kopf(t[0]).art, draht::AUS_BILDINFO);
        EXPECT_EQ(kopf(t[0]).laenge, 24u);
        EXPECT_EQ(t[1].size(), 24u);
        const draht::Nachrichtenkopf k = kopf(t[2]);
        EXPECT_EQ(k.art, draht::AUS_BILD);
        EXPECT_EQ(k.laenge, 612u);
        EXPECT_EQ(nutzlast(t).size(), 612u);
        EXPECT_EQ(k.flags, i == 0 ? 1 : 0) << "picture " << i;
        EXPECT_EQ(k.extra, uint16_t(u32le_lesen(t[1].data())));
        EXPECT_EQ(u64le_lesen(t[1].data() + 8), i == 0 ? 900'000u : 950'000u) << "capture time from the refcon";
    }
    StauEingabe blick;
    sendestatistik_fuellen(blick);
    EXPECT_EQ(blick.bytes_je_bild, 652.0);
}

// An HEVC key picture in HDR10: VPS, SPS, PPS, the SEI, then the slices,
// each behind 00 00 00 01.
TEST(Bildausgabe, HevcSchluesselbildMitHdrSei) {
    std::vector<Kodierprobe> proben;
    KompressionRef s = test::kandidat_sitzung(0, 64, 64, 2'000, true, proben);
    ASSERT_TRUE(s);
    Testbild bild;
    bild.start(64, 64, FORMAT_XF44, true);
    ASSERT_EQ(s->bild_codieren(bild.naechstes(), medienzeit_us(0), {}, true, 0, nullptr), 0);
    ASSERT_EQ(s->abschliessen(), 0);
    ASSERT_FALSE(proben.empty());
    ASSERT_TRUE(proben[0].schluesselbild);

    sitzung_vorbereiten();
    Encoderstand& e = encoderstand();
    HdrSeiWerte w;
    vx_hdr_sei_primaer(w, 0);
    w.max_luminanz = 10'000'000;
    w.min_luminanz = 50;
    e.hdr_sei_laenge = vx_hdr_sei_bauen(w, e.hdr_sei.data(), e.hdr_sei.size());
    ASSERT_GT(e.hdr_sei_laenge, 0u);
    encoder_rueckruf(SITZUNG, refcon_bauen(1, REFCON_ERZWUNGEN), 0, 0, &proben[0]);
    ASSERT_EQ(g_gesendet->size(), 1u);
    EXPECT_EQ(kopf((*g_gesendet)[0][2]).flags, 1);
    const std::vector<int> arten = nal_arten(nutzlast((*g_gesendet)[0]));
    ASSERT_GE(arten.size(), 5u);
    EXPECT_EQ(std::vector<int>(arten.begin(), arten.begin() + 4), (std::vector<int>{32, 33, 34, 39}));
    for (size_t i = 4; i < arten.size(); ++i) EXPECT_LT(arten[i], 32) << "a slice, unit " << i;
}

// A sample whose length runs past its end, or with more units than one send
// carries, is dropped whole: nothing reaches the viewer, the line says so
// and a key picture is asked for. 126 units still go.
TEST(Bildausgabe, BeschaedigteOderZuGrosseProbeWirdGanzVerworfen) {
    sitzung_vorbereiten();
    Encoderstand& e = encoderstand();
    const Kodierprobe erstes = probe_aus({10});
    encoder_rueckruf(SITZUNG, 0, 0, 0, &erstes);
    ASSERT_EQ(g_gesendet->size(), 1u);

    Kodierprobe kaputt = probe_aus({100, 200});
    kaputt.daten[104 + 3] = 0xFF;  // the second length claims 255 bytes, 200 remain
    const struct {
        const char* fall;
        Kodierprobe probe;
        bool geht;
    } faelle[] = {
        {"length past the end", kaputt, false},
        {"127 units", probe_aus(std::vector<size_t>(127, 5)), false},
        {"126 units", probe_aus(std::vector<size_t>(126, 5)), true},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.fall);
        const size_t vorher = g_gesendet->size();
        e.schluesselbild_verlangt.store(0);
        e.gruende.store(0);
        CaptureStdout();
        encoder_rueckruf(SITZUNG, 0, 0, 0, &f.probe);
        const std::string log = GetCapturedStdout();
        EXPECT_EQ(g_gesendet->size(), vorher + (f.geht ? 1 : 0));
        EXPECT_EQ(log.find("verworfen: die Probe ist beschaedigt oder hat zu viele Einheiten") != std::string::npos,
                  !f.geht)
            << log;
        EXPECT_EQ(e.schluesselbild_verlangt.load(), f.geht ? 0 : 1);
        EXPECT_EQ((e.gruende.load() & GRUND_BEHELF) != 0, !f.geht);
    }
}

// A session set aside 4.2 s ago that delivers after all: one line, the first
// time only, and nothing is sent.
TEST(Bildausgabe, ZurueckgelasseneSitzungMeldetSichEinmal) {
    sitzung_vorbereiten();
    constexpr uint64_t ALT = 17;
    zuruecklassen(ALT, uint64_t(hostzeit_us()) - 4'200'000);
    const Kodierprobe p = probe_aus({100});
    CaptureStdout();
    encoder_rueckruf(ALT, 0, 0, 0, &p);
    encoder_rueckruf(ALT, 0, 0, 0, &p);
    const std::string log = GetCapturedStdout();
    const std::string zeile = "Encoder: zurueckgelassene Sitzung meldet sich 4.2 s danach (Status 0, mit Bild) - sie "
                              "bleibt unberuehrt\n";
    const size_t erste = log.find(zeile);
    EXPECT_NE(erste, std::string::npos) << log;
    EXPECT_EQ(log.find("zurueckgelassene Sitzung meldet sich", erste + zeile.size()), std::string::npos) << log;
    EXPECT_TRUE(g_gesendet->empty());
    EXPECT_EQ(encoderstand().offene_bilder.load(), 1) << "the current session's count is untouched";
}

}  // namespace
}  // namespace vx::host
