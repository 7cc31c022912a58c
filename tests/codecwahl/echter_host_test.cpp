// The codec choice against the real host: the engine in a child process of
// this program on a private Xvfb, a viewer over loopback whose decoder list
// rides in its introduction and whose wishes go over the input channel.
// Pictures are decoded with libavcodec to see what really arrives.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <array>
#include <fstream>
#include <map>
#include <tuple>
#include <thread>

#include "draht/draht.h"
#include "host/kodierung/hdr.h"
#include "src/verbindung/decoderliste.h"
#include "src/verbindung/zugang.h"
#include "tests/werkzeug/hostkind.h"
#include "tests/werkzeug/netz.h"
#include "tests/werkzeug/testzuschauer.h"
#include "tests/werkzeug/warten.h"
#include "tests/werkzeug/xserver.h"
#include "tests/werkzeug/dekoder.h"

// Xlib last: its macros clash with other headers.
#include <X11/Xlib.h>

namespace vx::test {
namespace {

using namespace std::chrono_literals;
using Uhr = std::chrono::steady_clock;

constexpr int BREITE = 640, HOEHE = 480;

TEST(Hostprozess, Laeuft) { hostkind_dienen(); }

// Repaints the screen in changing colours, so that every new session gets
// fresh pictures to encode.
class Maler {
public:
    explicit Maler(const std::string& anzeige) : faden_([this, anzeige] { laufen(anzeige); }) {}
    ~Maler() {
        halt_ = true;
        faden_.join();
    }

private:
    void laufen(const std::string& anzeige) {
        Display* d = XOpenDisplay(anzeige.c_str());
        if (!d) return;
        Window w = DefaultRootWindow(d);
        GC gc = XCreateGC(d, w, 0, nullptr);
        for (uint32_t i = 0; !halt_; ++i) {
            XSetForeground(d, gc, (i * 0x10305u) & 0xFFFFFF);
            XFillRectangle(d, w, gc, int(i * 37 % BREITE), int(i * 23 % HOEHE), 64, 48);
            XSync(d, False);
            std::this_thread::sleep_for(40ms);
        }
        XFreeGC(d, gc);
        XCloseDisplay(d);
    }
    std::atomic<bool> halt_{false};
    std::thread faden_;
};

struct Welt {
    std::unique_ptr<Xvfb> x;
    std::unique_ptr<Maler> maler;
    std::unique_ptr<Heim> heim;
    std::unique_ptr<Hintergrundkind> kind;
    uint16_t port = 0;
    std::string passwort;
    std::filesystem::path hdr_datei;
    std::filesystem::path halt_datei;  // while it exists, a switch's capture update has not completed
    std::string protokoll() const { return datei_lesen(heim->daten() / "host-protokoll.txt"); }
    size_t zaehlen(const std::string& text) const { return vorkommen(protokoll(), text); }
};
Welt* g_welt = nullptr;
Welt* g_hdr_welt = nullptr;
Welt* g_falt_welt = nullptr;

// A host child on its own Xvfb; `dazu` adds to its environment. With
// `hdr_schalter` the displays report HDR while the file `hdr_datei` exists
// (it does at the start).
Welt* welt_bauen(bool malen, std::map<std::string, std::string> dazu, bool hdr_schalter = false) {
    auto* w = new Welt;
    w->x = std::make_unique<Xvfb>(BREITE, HOEHE);
    if (malen) w->maler = std::make_unique<Maler>(w->x->anzeige());
    w->heim = std::make_unique<Heim>();
    if (hdr_schalter) {
        w->hdr_datei = w->heim->heim() / "hdr-an";
        std::ofstream(w->hdr_datei) << "1";
        dazu["VX_HDR_TEST"] = w->hdr_datei.string();
    }
    w->halt_datei = w->heim->heim() / "umstellen-halt";
    dazu["VX_UMSTELLEN_HALT"] = w->halt_datei.string();
    w->port = freies_portpaar();
    auto umgebung = w->heim->umgebung();
    umgebung["DISPLAY"] = w->x->anzeige();
    for (const auto& [k, v] : dazu) umgebung[k] = v;
    auto host = hostkind_starten(w->port, umgebung, 30s);
    w->kind = std::move(host.kind);
    w->passwort = host.passwort;
    return w;
}

Welt& welt() {
    if (!g_welt) g_welt = welt_bauen(true, {});
    return *g_welt;
}

// The capture layer's HDR test switch on; a white screen.
Welt& hdr_welt() {
    if (!g_hdr_welt) g_hdr_welt = welt_bauen(false, {}, true);
    return *g_hdr_welt;
}

// The self-check of the first three folds on.
Welt& falt_welt() {
    if (!g_falt_welt) g_falt_welt = welt_bauen(false, {{"VX_FALTEN_PRUEFEN", "3"}});
    return *g_falt_welt;
}

class Aufraeumen : public ::testing::Environment {
public:
    void TearDown() override {
        for (Welt** w : {&g_welt, &g_hdr_welt, &g_falt_welt}) {
            if (!*w) continue;
            if ((*w)->kind) {
                EXPECT_EQ((*w)->kind->beenden(), 0);
            }
            (*w)->maler.reset();
            delete *w;
            *w = nullptr;
        }
    }
};
[[maybe_unused]] ::testing::Environment* const g_aufraeumen = ::testing::AddGlobalTestEnvironment(new Aufraeumen);

// A decoder list with these entries, as the viewer writes it.
Bytes liste_bauen(std::vector<DecoderFaehigkeit> eintraege) {
    DecoderListe l;
    l.eintraege = std::move(eintraege);
    return decoderliste_kodieren(l);
}

// The introduction with the list as entry type 1.
Zuschauervorgabe mit_liste(const Bytes& liste) {
    Zuschauervorgabe v;
    Bytes eintrag = {1, uint8_t(liste.size())};
    eintrag.insert(eintrag.end(), liste.begin(), liste.end());
    v.roh_vorstellung = gruss_bauen(v.name, v.flags, eintrag);
    return v;
}

const DecoderFaehigkeit H264_SOFTWARE{0, 0, 2, 8, 0, 0};

// Admitted by the password; the greeting's stream description.
Bytes zulassen(Testzuschauer& z, Welt& w = welt()) {
    auto gruss = z.zulassen(w.port, w.passwort);
    EXPECT_TRUE(gruss) << gruss.fehler().text;
    EXPECT_TRUE(gruss && gruss->kopf.art == draht::AUS_STROMINFO);
    return gruss ? gruss->nutzlast : Bytes{};
}

testing::AssertionResult eingabe_oeffnen(Testzuschauer& z, Welt& w = welt()) {
    auto s = z.eingabe_oeffnen(uint16_t(w.port + 1));
    if (s) return testing::AssertionSuccess();
    return testing::AssertionFailure() << s.fehler().text;
}

// Reads host messages until `art` comes; the messages before it (pictures
// included) are handed to `nebenbei`.
Ergebnis<Hostnachricht> lesen_bis(Testzuschauer& z, uint8_t art, const std::function<void(const Hostnachricht&)>& nebenbei,
                                  std::chrono::milliseconds frist = 20s) {
    const auto ende = Uhr::now() + frist;
    while (Uhr::now() < ende) {
        auto n = z.nachricht_lesen(5s);
        if (!n || n->kopf.art == art) return n;
        if (nebenbei) nebenbei(*n);
    }
    return Fehler{"Frist abgelaufen"};
}

// Reads (and drops) host messages until the host log holds `text` `mal`
// times; the session must stay up meanwhile.
testing::AssertionResult lesen_bis_zeile(Testzuschauer& z, const std::string& text, size_t mal = 1,
                                         std::chrono::milliseconds frist = 20s, Welt* in = nullptr) {
    const Welt& w = in ? *in : welt();
    const auto ende = Uhr::now() + frist;
    while (w.zaehlen(text) < mal) {
        if (Uhr::now() >= ende) return testing::AssertionFailure() << "no \"" << text << "\"\n" << w.protokoll();
        // Long reads: a read cut short inside a record, or a probe for a
        // closed channel, would leave the channel out of step.
        if (!z.nachricht_lesen(2s)) std::this_thread::sleep_for(50ms);
    }
    return testing::AssertionSuccess();
}

// As `lesen_bis`, but quiet spells on the channel do not end the wait. No
// probe for a closed channel here: it would take a byte of the next record.
Ergebnis<Hostnachricht> geduldig_lesen_bis(Testzuschauer& z, uint8_t art, std::chrono::milliseconds frist) {
    const auto ende = Uhr::now() + frist;
    while (Uhr::now() < ende) {
        auto n = z.nachricht_lesen(3s);
        if (n && n->kopf.art == art) return n;
        if (!n) std::this_thread::sleep_for(50ms);
    }
    return Fehler{"Frist abgelaufen"};
}

// The first picture after now that decodes; its pixel format.
Ergebnis<std::string> bild_dekodieren(Testzuschauer& z, Dekoder& d, std::chrono::milliseconds frist = 20s) {
    const auto ende = Uhr::now() + frist;
    while (Uhr::now() < ende) {
        auto n = lesen_bis(z, draht::AUS_BILD, {}, frist);
        if (!n) return Fehler{n.fehler().text};
        if (d.dekodieren(n->nutzlast)) return d.format();
    }
    return Fehler{"kein Bild"};
}

TEST(EchterHost, NurH264ImAngebotDannWunschNachHevc444ZehnBitOhneNeuverbindung) {
    if (im_hostkind()) GTEST_SKIP();
    const size_t verbunden = welt().zaehlen("Zuschauer verbunden: ");
    Testzuschauer z(mit_liste(liste_bauen({H264_SOFTWARE})));
    const Bytes gruss = zulassen(z);
    ASSERT_EQ(gruss.size(), 24u);
    EXPECT_EQ(gruss[6], 2) << "H.264 in the greeting";
    EXPECT_EQ(gruss[7], 3) << "4:2:0 8 bit";

    // The choice for the new viewer: H.264, decoded in software by the viewer.
    auto wahl = lesen_bis(z, draht::AUS_CODECWAHL, {});
    ASSERT_TRUE(wahl) << wahl.fehler().text << "\n" << welt().protokoll();
    EXPECT_EQ(wahl->nutzlast, (Bytes{1, 0, 4, 5}));
    {
        Dekoder h264(AV_CODEC_ID_H264);
        auto f = bild_dekodieren(z, h264);
        ASSERT_TRUE(f) << f.fehler().text;
        EXPECT_EQ(*f, "yuvj420p") << "full-range 4:2:0";
        EXPECT_EQ(h264.bild().width, BREITE);
        EXPECT_EQ(h264.bild().height, HOEHE);
    }

    // The wish for candidate 0: the choice, the codec, the description, then
    // HEVC pictures, all on the same channel.
    ASSERT_TRUE(eingabe_oeffnen(z));
    const uint8_t null = 0;
    const auto gewuenscht = Uhr::now();
    ASSERT_TRUE(z.eingabe_senden(draht::IN_CODEC, ByteSpan(&null, 1)));
    wahl = lesen_bis(z, draht::AUS_CODECWAHL, {});
    ASSERT_TRUE(wahl) << welt().protokoll();
    EXPECT_EQ(wahl->nutzlast, (Bytes{1, 1, 0, 7}));
    bool bild_dazwischen = false;
    auto codec = lesen_bis(z, draht::AUS_CODEC, {});
    ASSERT_TRUE(codec) << welt().protokoll();
    EXPECT_EQ(codec->nutzlast, (Bytes{0, 0, 1, 1, 1, 0, 1, 0}));
    auto info = lesen_bis(z, draht::AUS_STROMINFO, [&](const Hostnachricht& n) {
        bild_dazwischen |= n.kopf.art == draht::AUS_BILD;
    });
    ASSERT_TRUE(info) << welt().protokoll();
    EXPECT_FALSE(bild_dazwischen) << "a picture between the codec and its description";
    ASSERT_EQ(info->nutzlast.size(), 24u);
    EXPECT_EQ(u16le_lesen(info->nutzlast.data()), BREITE);
    EXPECT_EQ(u16le_lesen(info->nutzlast.data() + 2), HOEHE);
    EXPECT_EQ(info->nutzlast[6], 1) << "HEVC";
    EXPECT_EQ(info->nutzlast[7], 2) << "4:4:4 10 bit";
    // SDR (BT.709), reason 7: the viewer sent no display description.
    EXPECT_EQ(Bytes(info->nutzlast.begin() + 8, info->nutzlast.begin() + 14), (Bytes{1, 1, 1, 1, 1, 7}));

    Dekoder hevc(AV_CODEC_ID_HEVC);
    auto f = bild_dekodieren(z, hevc);
    ASSERT_TRUE(f) << f.fehler().text << "\n" << welt().protokoll();
    const double sekunden = std::chrono::duration<double>(Uhr::now() - gewuenscht).count();
    EXPECT_EQ(*f, "yuv444p10le");
    EXPECT_EQ(hevc.bild().width, BREITE);
    std::printf("Codecwechsel: Wunsch bis zum ersten HEVC-Bild %.0f ms\n", sekunden * 1000);
    EXPECT_NE(welt().protokoll().find("Codec gewechselt: HEVC 4:4:4 10 Bit, SDR"), std::string::npos);
    EXPECT_EQ(welt().zaehlen("Zuschauer verbunden: "), verbunden + 1) << "the switch needed no reconnect";
    z.schliessen();
}

// Bad offers and wishes each get their answer; the session goes on.
TEST(EchterHost, UnbrauchbareAngeboteUndWuensche) {
    if (im_hostkind()) GTEST_SKIP();
    const size_t verbunden = welt().zaehlen("Zuschauer verbunden: ");
    Testzuschauer z(mit_liste(liste_bauen({H264_SOFTWARE})));
    zulassen(z);
    ASSERT_TRUE(lesen_bis(z, draht::AUS_CODECWAHL, {}));
    ASSERT_TRUE(eingabe_oeffnen(z));

    auto wunsch = [](uint8_t k) { return Bytes{k}; };
    const DecoderFaehigkeit hevc444{0, 0, 1, 10, 0, 1};
    struct Fall {
        const char* was;
        uint8_t art;
        Bytes nutzlast;
        std::string zeile;
        std::string danach = {};  // the end of the switch it starts
    };
    const std::vector<Fall> faelle = {
        {"offer without entries", draht::IN_DECODER, liste_bauen({}),
         "Codecwahl (IN_DECODER): der Client kann keinen Kandidaten decodieren - es bleibt H.264 High"},
        {"unknown codec numbers", draht::IN_DECODER,
         liste_bauen({{0, 0, 9, 8, 0, 0}, {0, 0, 0, 8, 0, 0}, {0, 0, 255, 10, 0, 1}}),
         "Codecwahl (IN_DECODER): der Client kann keinen Kandidaten decodieren - es bleibt H.264 High"},
        {"too short to be a list", draht::IN_DECODER, Bytes{1, 0, 0, 0}, "IN_DECODER ungueltig (4 Byte) - uebergangen"},
        {"count beyond the bytes", draht::IN_DECODER, Bytes{1, 0, 0, 200, 8, 2, 0, 8, 0, 0, 0, 0, 0},
         "IN_DECODER ungueltig (13 Byte) - uebergangen"},
        {"the same entry 16 times and more", draht::IN_DECODER,
         liste_bauen(std::vector<DecoderFaehigkeit>(20, hevc444)),
         "Codecwahl (IN_DECODER, automatisch): HEVC 4:4:4 10 Bit - der Client decodiert in Software",
         "Codec gewechselt: HEVC 4:4:4 10 Bit"},
        {"wish for AV1, which this host cannot encode", draht::IN_CODEC, wunsch(5),
         "Codecwahl (IN_CODEC, automatisch): HEVC 4:4:4 10 Bit - der Client decodiert in Software - kein passender "
         "Hardware-Decoder (laeuft bereits)"},
        {"wish for a folded candidate", draht::IN_CODEC, wunsch(6),
         "Codecwahl (IN_CODEC, automatisch): HEVC 4:4:4 10 Bit"},
        {"wish for no candidate", draht::IN_CODEC, wunsch(200), "Codecwahl (IN_CODEC, automatisch): HEVC 4:4:4 10 Bit"},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.was);
        const size_t vorher = welt().zaehlen(f.zeile);
        const size_t danach_vorher = f.danach.empty() ? 0 : welt().zaehlen(f.danach);
        ASSERT_TRUE(z.eingabe_senden(f.art, f.nutzlast));
        EXPECT_TRUE(lesen_bis_zeile(z, f.zeile, vorher + 1));
        // The next case's choice compares with the candidate the switch
        // leaves running.
        if (!f.danach.empty()) {
            EXPECT_TRUE(lesen_bis_zeile(z, f.danach, danach_vorher + 1));
        }
    }
    // Still streaming, still the same viewer.
    EXPECT_TRUE(lesen_bis(z, draht::AUS_BILD, {}));
    EXPECT_EQ(welt().zaehlen("Zuschauer verbunden: "), verbunden + 1);
    z.schliessen();

    // A viewer without a list: its wishes go straight to the refusals.
    Testzuschauer ohne;
    zulassen(ohne);
    ASSERT_TRUE(eingabe_oeffnen(ohne));
    const std::vector<std::pair<uint8_t, std::string>> abgelehnt = {
        {5, "Codecwunsch 5 abgelehnt: auf diesem Computer nicht vorhanden"},
        {7, "Codecwunsch 7 abgelehnt: auf diesem Computer nicht vorhanden"},
        {8, "Codecwunsch 8 abgelehnt: kein solcher Kandidat"},
        {255, "Codecwunsch 255 abgelehnt: kein solcher Kandidat"},
    };
    for (const auto& [k, zeile] : abgelehnt) {
        SCOPED_TRACE(zeile);
        ASSERT_TRUE(ohne.eingabe_senden(draht::IN_CODEC, ByteSpan(&k, 1)));
        EXPECT_TRUE(lesen_bis_zeile(ohne, zeile));
    }
    // An offer of more than the input channel takes for its kind ends that
    // channel; the pictures go on.
    ASSERT_TRUE(ohne.eingabe_senden(draht::IN_DECODER, Bytes(5 + 8 * 1000, 1)));
    EXPECT_TRUE(ohne.eingabe_geschlossen_binnen(10s));
    EXPECT_TRUE(lesen_bis(ohne, draht::AUS_BILD, {}));
    ohne.schliessen();
}

// The candidate list names the folded candidates only to a viewer that
// unfolds: when a new decoder list turns unfolding on or off, the list
// comes again in the new length.
TEST(EchterHost, KandidatenlisteFolgtDemEntfalten) {
    if (im_hostkind()) GTEST_SKIP();
    Testzuschauer z(mit_liste(liste_bauen({H264_SOFTWARE})));
    zulassen(z);
    auto erste = geduldig_lesen_bis(z, draht::AUS_KANDIDATEN, 30s);
    ASSERT_TRUE(erste) << welt().protokoll();
    ASSERT_FALSE(erste->nutzlast.empty());
    EXPECT_EQ(erste->nutzlast[0], 6);
    ASSERT_TRUE(eingabe_oeffnen(z));
    for (auto [flags, zeilen] : {std::pair{1, 8}, std::pair{0, 6}, std::pair{1, 8}}) {
        SCOPED_TRACE(flags);
        DecoderListe l;
        l.eintraege = {H264_SOFTWARE};
        l.stromzusatz = true;
        l.flags = uint8_t(flags);
        ASSERT_TRUE(z.eingabe_senden(draht::IN_DECODER, decoderliste_kodieren(l)));
        auto liste = geduldig_lesen_bis(z, draht::AUS_KANDIDATEN, 30s);
        ASSERT_TRUE(liste) << welt().protokoll();
        ASSERT_FALSE(liste->nutzlast.empty());
        EXPECT_EQ(liste->nutzlast[0], zeilen);
    }
    z.schliessen();
}

// Codec wishes that come while a switch runs are remembered, each replacing
// the one before, and only the last is carried out when the switch ends.
// The capture update of the first switch is held back (the host's test
// switch) until all wishes are in.
TEST(EchterHost, WuenscheWaehrendEinesWechselsWerdenVorgemerkt) {
    if (im_hostkind()) GTEST_SKIP();
    Welt& w = welt();
    Testzuschauer z;
    zulassen(z, w);
    ASSERT_TRUE(geduldig_lesen_bis(z, draht::AUS_BILD, 30s)) << w.protokoll();
    ASSERT_TRUE(eingabe_oeffnen(z, w));
    // H.264 first, whatever ran before.
    const std::string laeuft_h264 = "Codecwunsch H.264 High: laeuft bereits", zu_h264 = "Codec gewechselt: H.264 High";
    const size_t h264_vorher = w.zaehlen(laeuft_h264) + w.zaehlen(zu_h264);
    const uint8_t h264 = 4, hevc = 3;
    ASSERT_TRUE(z.eingabe_senden(draht::IN_CODEC, ByteSpan(&h264, 1)));
    ASSERT_TRUE(warten_bis([&] { return w.zaehlen(laeuft_h264) + w.zaehlen(zu_h264) > h264_vorher; }, 60s))
        << w.protokoll();

    const std::string vorgemerkt = " vorgemerkt, ein Wechsel laeuft noch";
    const size_t wechsel_vorher = w.zaehlen("Codecwechsel: "), vorgemerkt_vorher = w.zaehlen(vorgemerkt),
                 zu_h264_vorher = w.zaehlen(zu_h264);
    std::ofstream(w.halt_datei) << "1";
    // The first wish starts a switch to HEVC; twenty more alternate and
    // end with H.264.
    for (int i = 0; i <= 20; ++i) {
        const uint8_t k = i == 0 || i % 2 == 1 ? hevc : h264;
        ASSERT_TRUE(z.eingabe_senden(draht::IN_CODEC, ByteSpan(&k, 1)));
    }
    EXPECT_TRUE(lesen_bis_zeile(z, vorgemerkt, vorgemerkt_vorher + 20, 60s));
    EXPECT_EQ(w.zaehlen("Codecwechsel: "), wechsel_vorher + 1) << w.protokoll();
    std::filesystem::remove(w.halt_datei);
    EXPECT_TRUE(lesen_bis_zeile(z, zu_h264, zu_h264_vorher + 1, 60s));
    // Two switches: to the first wish and, at its end, to the last.
    const std::string p = w.protokoll();
    const size_t letzter = p.rfind("Codecwechsel: ");
    ASSERT_NE(letzter, std::string::npos);
    EXPECT_EQ(p.substr(letzter, p.find('\n', letzter) - letzter), "Codecwechsel: HEVC 4:2:0 8 Bit -> H.264 High");
    EXPECT_EQ(w.zaehlen("Codecwechsel: "), wechsel_vorher + 2) << w.protokoll();
    EXPECT_EQ(w.zaehlen(vorgemerkt), vorgemerkt_vorher + 20) << w.protokoll();
    EXPECT_TRUE(geduldig_lesen_bis(z, draht::AUS_BILD, 30s));
    z.schliessen();
}

// The IN_ANZEIGE of a viewer whose screen shows HDR now and can.
Bytes anzeige_hdr() {
    Bytes anzeige = {1, 3, 0, 0};
    ByteSchreiber a(anzeige);
    for (uint16_t v : {100, 1000, 0, 1000, 1000}) a.u16le(v);
    return anzeige;
}

// The capture layer's test switch makes the display an HDR one: a viewer
// that shows HDR gets the stream switched to HDR10 live, with PQ and BT.2020
// in the stream information and the parameter sets, the mastering and
// content-light SEI in the key picture, and PQ pictures.
TEST(EchterHost, HdrTestschalterSchaltetAufHdr10) {
    if (im_hostkind()) GTEST_SKIP();
    Welt& w = hdr_welt();
    {
        Display* d = XOpenDisplay(w.x->anzeige().c_str());
        ASSERT_NE(d, nullptr);
        XSetWindowBackground(d, DefaultRootWindow(d), 0xFFFFFF);
        XClearWindow(d, DefaultRootWindow(d));
        XSync(d, False);
        XCloseDisplay(d);
    }
    Testzuschauer z;
    const Bytes gruss = zulassen(z, w);
    ASSERT_EQ(gruss.size(), 24u);
    EXPECT_EQ(Bytes(gruss.begin() + 8, gruss.begin() + 14), (Bytes{1, 1, 1, 1, 1, 7})) << "SDR until IN_ANZEIGE";
    ASSERT_TRUE(eingabe_oeffnen(z, w));

    // Shows HDR now and can: the automatic wish is met.
    ASSERT_TRUE(z.eingabe_senden(draht::IN_ANZEIGE, anzeige_hdr()));
    auto codec = lesen_bis(z, draht::AUS_CODEC, {});
    ASSERT_TRUE(codec) << w.protokoll();
    EXPECT_EQ(codec->nutzlast, (Bytes{0, 0, 1, 1, 1, 0, 16, 0}));
    auto info = lesen_bis(z, draht::AUS_STROMINFO, {});
    ASSERT_TRUE(info) << w.protokoll();
    ASSERT_EQ(info->nutzlast.size(), 24u);
    EXPECT_EQ(Bytes(info->nutzlast.begin() + 8, info->nutzlast.end()),
              (Bytes{1, 16, 9, 9, 1, 0, 100, 0, 0xE8, 0x03, 50, 0, 0, 0, 0, 0}));

    // The first picture after the switch is a key picture with the SEI.
    host::HdrSeiWerte werte;
    host::vx_hdr_sei_primaer(werte, 0);
    werte.max_luminanz = 10'000'000;
    werte.min_luminanz = 50;
    uint8_t sei[64];
    const size_t sei_laenge = host::vx_hdr_sei_bauen(werte, sei, sizeof sei);
    ASSERT_GT(sei_laenge, 0u);
    auto bild = lesen_bis(z, draht::AUS_BILD, {});
    ASSERT_TRUE(bild);
    EXPECT_NE(std::search(bild->nutzlast.begin(), bild->nutzlast.end(), sei, sei + sei_laenge), bild->nutzlast.end())
        << "mastering and content-light SEI";
    Dekoder hevc(AV_CODEC_ID_HEVC);
    ASSERT_TRUE(hevc.dekodieren(bild->nutzlast));
    const AVFrame& f = hevc.bild();
    EXPECT_EQ(hevc.format(), "yuv444p10le");
    EXPECT_EQ(f.color_trc, AVCOL_TRC_SMPTE2084);
    EXPECT_EQ(f.color_primaries, AVCOL_PRI_BT2020);
    EXPECT_EQ(f.colorspace, AVCOL_SPC_BT2020_NCL);
    EXPECT_NE(av_frame_get_side_data(&f, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA), nullptr);
    // White of the desktop at 100 nits on the PQ curve, no colour.
    auto wert = [&f](int ebene) {
        const uint8_t* z = f.data[ebene] + (HOEHE / 2) * f.linesize[ebene] + (BREITE / 2) * 2;
        return int(z[0] | z[1] << 8);
    };
    EXPECT_NEAR(wert(0), host::vx_hdr_pq_code10(100), 3);
    EXPECT_NEAR(wert(1), 512, 3);
    EXPECT_NEAR(wert(2), 512, 3);
    const std::string p = w.protokoll();
    EXPECT_NE(p.find("HEVC 4:4:4 10 Bit  ja (Hardware), HDR10 (BT.2020/PQ)"), std::string::npos) << p;
    EXPECT_NE(p.find("HDR-Entscheidung (IN_ANZEIGE): HDR10, Grund 0 (HDR aktiv) - Farbwechsel SDR -> HDR10"),
              std::string::npos);
    EXPECT_NE(p.find("Codec gewechselt: HEVC 4:4:4 10 Bit, HDR10"), std::string::npos);
    EXPECT_EQ(p.find("Codecwahl (IN_ANZEIGE"), std::string::npos) << "no choice for a viewer without a list";
    EXPECT_NE(p.find("IN_ANZEIGE: Schirm HDR, Darstellung ja, Wunsch 0, Weiss 100 nit, Spitze 1000 nit, Kopfraum "
                     "10.00/10.00\n"),
              std::string::npos)
        << p;
    // The capture's start line ends with the display's HDR headroom.
    const size_t start = p.find("Aufnahme gestartet: Bildschirm ");
    ASSERT_NE(start, std::string::npos) << p;
    const std::string gestartet = p.substr(start, p.find('\n', start) - start);
    const std::string hdr_ende = " -> 640x480, Bildschirm HDR-faehig (EDR-Kopfraum 4.00)";
    EXPECT_TRUE(gestartet.size() > hdr_ende.size() &&
                gestartet.compare(gestartet.size() - hdr_ende.size(), hdr_ende.size(), hdr_ende) == 0)
        << gestartet;

    // A viewer that takes the session over and has not described its screen
    // gets the stream back in SDR (after the 2 s between colour switches).
    Testzuschauer zweiter;
    zulassen(zweiter, w);
    auto zurueck = lesen_bis(zweiter, draht::AUS_CODEC, {});
    ASSERT_TRUE(zurueck) << w.protokoll();
    EXPECT_EQ(zurueck->nutzlast[6], 1) << "BT.709 again";
    auto sdr = lesen_bis(zweiter, draht::AUS_STROMINFO, {});
    ASSERT_TRUE(sdr);
    EXPECT_EQ(Bytes(sdr->nutzlast.begin() + 8, sdr->nutzlast.begin() + 14), (Bytes{1, 1, 1, 1, 1, 7}));
    EXPECT_NE(w.protokoll().find("HDR-Entscheidung (neuer Zuschauer): SDR, Grund 7"), std::string::npos)
        << w.protokoll();
    zweiter.schliessen();
    z.schliessen();
}

// The viewer's screen leaves HDR again while the switch to HDR10 is still
// under way: the decision waits for the switch, then for the 2 s that must
// lie between two colour switches, and runs once more after them; a
// further description inside those 2 s adds no second wait.
TEST(EchterHost, FarbwechselHoechstensEinmalInZweiSekunden) {
    if (im_hostkind()) GTEST_SKIP();
    Welt& w = hdr_welt();
    Testzuschauer z;
    zulassen(z, w);
    ASSERT_TRUE(eingabe_oeffnen(z, w));
    Bytes sdr_wunsch = anzeige_hdr();
    sdr_wunsch[2] = 1;  // the wish: off
    const std::string warten = " - der letzte Farbwechsel ist keine 2 s her, in ";

    // The capture's update of the switch to HDR10 is held back until the
    // viewer's next description is in.
    std::ofstream(w.halt_datei) << "1";
    ASSERT_TRUE(z.eingabe_senden(draht::IN_ANZEIGE, anzeige_hdr()));
    ASSERT_TRUE(lesen_bis_zeile(z, "Farbwechsel: SDR -> HDR10 (", 1, 30s, &w));
    ASSERT_TRUE(z.eingabe_senden(draht::IN_ANZEIGE, sdr_wunsch));
    ASSERT_TRUE(lesen_bis_zeile(z, "IN_ANZEIGE: Schirm HDR, Darstellung ja, Wunsch 1,", 1, 30s, &w));
    std::filesystem::remove(w.halt_datei);

    ASSERT_TRUE(lesen_bis_zeile(z, "HDR-Entscheidung (nach dem Wechsel): SDR, Grund 1 (Client-Bildschirm SDR oder HDR aus)" + warten,
                                1, 30s, &w));
    ASSERT_TRUE(z.eingabe_senden(draht::IN_ANZEIGE, sdr_wunsch));
    ASSERT_TRUE(lesen_bis_zeile(z, "Codec gewechselt: HEVC 4:4:4 10 Bit, SDR", 1, 30s, &w));
    const std::string p = w.protokoll();
    EXPECT_EQ(vorkommen(p, warten), 1u) << p;
    // The switch back comes from the deferred decision; on a machine so
    // busy that the further description arrived after the 2 s, that one
    // decides it instead, without a second wait.
    const std::string zurueck = ": SDR, Grund 1 (Client-Bildschirm SDR oder HDR aus) - Farbwechsel HDR10 -> SDR";
    EXPECT_TRUE(p.find("HDR-Entscheidung (nach der Sperre)" + zurueck) != std::string::npos ||
                p.find("HDR-Entscheidung (IN_ANZEIGE)" + zurueck) != std::string::npos)
        << p;
    EXPECT_EQ(vorkommen(p, "Farbwechsel: "), 2u) << p;
    EXPECT_LT(p.find("Codec gewechselt: HEVC 4:4:4 10 Bit, HDR10"), p.find(warten)) << p;
    z.schliessen();
}

// The host's display turns HDR off and on again while a viewer that shows
// HDR watches: each change is found by the periodic check, the viewer's
// situation is chosen for anew (it unfolds, so its choice follows the
// situation), and the stream switches colour live.
TEST(EchterHost, HdrDesHostsGehtWaehrendDesStromsAusUndWiederAn) {
    if (im_hostkind()) GTEST_SKIP();
    Welt& w = hdr_welt();
    DecoderListe l;
    l.eintraege = {{0, 0, 1, 10, 0, 1}};  // HEVC 4:4:4 10 bit in software
    l.stromzusatz = true;
    l.flags = 1;  // unfolds SDR
    Testzuschauer z(mit_liste(decoderliste_kodieren(l)));
    zulassen(z, w);
    auto wahl = lesen_bis(z, draht::AUS_CODECWAHL, {});
    ASSERT_TRUE(wahl) << w.protokoll();
    EXPECT_EQ(wahl->nutzlast[1], 0) << "automatic";
    EXPECT_EQ(wahl->nutzlast[2], 0) << "HEVC 4:4:4 10 bit";
    ASSERT_TRUE(eingabe_oeffnen(z, w));
    ASSERT_TRUE(z.eingabe_senden(draht::IN_ANZEIGE, anzeige_hdr()));

    // Each colour change: the choice for the new situation, then the switch.
    struct Schritt {
        const char* was;
        bool hdr_an;
        std::string anlass;
        uint8_t transfer;
        Bytes hdr_info;  // bytes 8..13 of AUS_STROMINFO
    };
    const std::vector<Schritt> schritte = {
        {"viewer shows HDR", true, "IN_ANZEIGE", 16, {1, 16, 9, 9, 1, 0}},
        {"host display HDR off", false, "HDR am Host", 1, {1, 1, 1, 1, 1, 3}},
        {"host display HDR on again", true, "HDR am Host", 16, {1, 16, 9, 9, 1, 0}},
    };
    for (const Schritt& s : schritte) {
        SCOPED_TRACE(s.was);
        if (s.anlass == "HDR am Host") {
            if (s.hdr_an) std::ofstream(w.hdr_datei) << "1";
            else std::filesystem::remove(w.hdr_datei);
        }
        // The check runs every 5 s; a still screen may send nothing meanwhile.
        auto neu = geduldig_lesen_bis(z, draht::AUS_CODECWAHL, 30s);
        ASSERT_TRUE(neu) << w.protokoll();
        if (s.anlass == "HDR am Host") {
            // The 2 s display watcher or the 5 s HDR check, whichever looks first.
            const std::string zeile = std::string("Bildschirm des Hosts: HDR ") +
                                      (s.hdr_an ? "an (EDR-Kopfraum 4.00)" : "aus (EDR-Kopfraum 0.00)") + " - ";
            const std::string p = w.protokoll();
            EXPECT_TRUE(p.find(zeile + "EDR-Kopfraum geaendert") != std::string::npos ||
                        p.find(zeile + "Bildschirmkonfiguration") != std::string::npos)
                << p;
        }
        EXPECT_EQ(neu->nutzlast, wahl->nutzlast) << "the same candidate";
        auto codec = lesen_bis(z, draht::AUS_CODEC, {});
        ASSERT_TRUE(codec) << w.protokoll();
        EXPECT_EQ(codec->nutzlast[6], s.transfer);
        auto info = lesen_bis(z, draht::AUS_STROMINFO, {});
        ASSERT_TRUE(info) << w.protokoll();
        EXPECT_EQ(Bytes(info->nutzlast.begin() + 8, info->nutzlast.begin() + 14), s.hdr_info);
        const std::string p = w.protokoll();
        EXPECT_NE(p.find("Codecwahl (" + s.anlass + ", automatisch): HEVC 4:4:4 10 Bit"), std::string::npos) << p;
    }
    // The switch logs its end after the stream information went out.
    EXPECT_TRUE(warten_bis(
        [&] {
            return w.zaehlen("Codec gewechselt: HEVC 4:4:4 10 Bit, HDR10") == 2 &&
                   w.zaehlen("Codec gewechselt: HEVC 4:4:4 10 Bit, SDR") == 1;
        },
        10s));
    const std::string p = w.protokoll();
    EXPECT_NE(p.find("Grund 3 (Bildschirm des Hosts SDR) - Farbwechsel HDR10 -> SDR"), std::string::npos) << p;
    EXPECT_EQ(w.zaehlen("Zuschauer verbunden: "), 1u) << "no reconnect";
    z.schliessen();
}

// The settings of a viewer that unfolds change its situation: gaming mode
// and data rate make the choice run again, a frame rate alone does not
// while no folded candidate runs.
TEST(EchterHost, EinstellungenAendernDieLageDerWahl) {
    if (im_hostkind()) GTEST_SKIP();
    DecoderListe l;
    l.eintraege = {{0, 0, 1, 10, 0, 1}};
    l.stromzusatz = true;
    l.flags = 1;
    Testzuschauer z(mit_liste(decoderliste_kodieren(l)));
    zulassen(z);
    ASSERT_TRUE(lesen_bis(z, draht::AUS_CODECWAHL, {}));
    ASSERT_TRUE(eingabe_oeffnen(z));
    const std::string zeile = "Codecwahl (Einstellungen, automatisch): HEVC 4:4:4 10 Bit";
    const size_t vorher = welt().zaehlen(zeile);
    struct Schritt {
        const char* was;
        Bytes nutzlast;
        size_t wahlen;  // choices on settings so far
        std::string lage;
    };
    const Schritt schritte[] = {
        {"gaming on", einstellungen_schreiben({.mbit = 20, .bildrate = 60, .spielmodus = true}), 1, "Lage: Spielmodus an, 60 Bilder/s, 20.0 Mbit/s, SDR"},
        {"frame rate only", einstellungen_schreiben({.mbit = 20, .bildrate = 30, .spielmodus = true}), 1, ""},
        {"data rate", einstellungen_schreiben({.mbit = 30, .bildrate = 30, .spielmodus = true}), 2, "Lage: Spielmodus an, 30 Bilder/s, 30.0 Mbit/s, SDR"},
    };
    for (const Schritt& s : schritte) {
        SCOPED_TRACE(s.was);
        const size_t angewandt = welt().zaehlen("Einstellungen: ");
        ASSERT_TRUE(z.eingabe_senden(draht::IN_EINSTELLUNGEN, s.nutzlast));
        if (!s.lage.empty()) {
            auto wahl = geduldig_lesen_bis(z, draht::AUS_CODECWAHL, 20s);
            ASSERT_TRUE(wahl) << welt().protokoll();
            EXPECT_EQ(wahl->nutzlast[1], 0);
            // The choice is logged after it was sent.
            EXPECT_TRUE(warten_bis([&] { return welt().zaehlen(zeile) >= vorher + s.wahlen; }, 10s));
        } else {
            EXPECT_TRUE(lesen_bis_zeile(z, "Einstellungen: ", angewandt + 1));
        }
        EXPECT_EQ(welt().zaehlen(zeile), vorher + s.wahlen) << welt().protokoll();
        if (!s.lage.empty()) {
            EXPECT_EQ(welt().zaehlen(s.lage), 1u) << welt().protokoll();
        }
    }
    z.schliessen();
}

// A viewer that unfolds asks for the folded candidate: the host folds each
// 4:4:4 picture on the graphics card into a double-size 4:2:0 picture, a
// plain 4:2:0 decoder takes the stream, and unfolding it gives the painted
// colours back; the self-check finds the card's fold equal to the
// processor's.
TEST(EchterHost, GefalteterKandidatUeberDieKarte) {
    if (im_hostkind()) GTEST_SKIP();
    Welt& w = falt_welt();
    // Red, with a blue band on the right; painting it again gives the host
    // new pictures of the same scene.
    auto malen = [&w] {
        Display* d = XOpenDisplay(w.x->anzeige().c_str());
        if (!d) return;
        Window r = DefaultRootWindow(d);
        GC gc = XCreateGC(d, r, 0, nullptr);
        XSetForeground(d, gc, 0xFF0000);
        XFillRectangle(d, r, gc, 0, 0, BREITE, HOEHE);
        XSetForeground(d, gc, 0x0000FF);
        XFillRectangle(d, r, gc, BREITE * 3 / 4, 0, BREITE / 4, HOEHE);
        XFreeGC(d, gc);
        XSync(d, False);
        XCloseDisplay(d);
    };
    malen();
    DecoderListe l;
    l.eintraege = {{0, 0, 1, 10, 0, 0}};
    l.manuell = 1;
    l.kandidat = 6;
    l.stromzusatz = true;
    l.flags = 1;  // unfolds SDR
    Testzuschauer z(mit_liste(decoderliste_kodieren(l)));
    const Bytes gruss = zulassen(z, w);
    ASSERT_EQ(gruss.size(), 29u) << w.protokoll();
    EXPECT_EQ(gruss[6], 1);
    EXPECT_EQ(gruss[7], 4) << "a 4:2:0 10-bit stream";
    EXPECT_EQ(gruss[24], 1) << "folded";
    EXPECT_EQ(u16le_lesen(gruss.data() + 25), 2 * BREITE);
    EXPECT_EQ(u16le_lesen(gruss.data() + 27), 2 * HOEHE);
    // The candidate list names all eight with the folding flags, the
    // capabilities carry the folding bit.
    // A still screen gives one picture, which may come between the greeting's
    // messages: kept for the decoder below.
    std::vector<Bytes> fruehe_bilder;
    auto bild_merken = [&fruehe_bilder](const Hostnachricht& n) {
        if (n.kopf.art == draht::AUS_BILD) fruehe_bilder.push_back(n.nutzlast);
    };
    auto kandidaten = lesen_bis(z, draht::AUS_KANDIDATEN, bild_merken);
    ASSERT_TRUE(kandidaten);
    ASSERT_FALSE(kandidaten->nutzlast.empty());
    EXPECT_EQ(kandidaten->nutzlast[0], 8);
    const Bytes faltflags = {1, 8, 0, 0, 0, 0, 0, 0, 1, 1};
    EXPECT_TRUE(std::equal(faltflags.rbegin(), faltflags.rend(), kandidaten->nutzlast.rbegin()));
    auto faehig = lesen_bis(z, draht::AUS_FAEHIGKEITEN, bild_merken);
    ASSERT_TRUE(faehig && faehig->nutzlast.size() == 4);
    EXPECT_EQ(u32le_lesen(faehig->nutzlast.data()), 0x1F6Fu | 128u);
    auto wahl = lesen_bis(z, draht::AUS_CODECWAHL, bild_merken);
    ASSERT_TRUE(wahl) << w.protokoll();
    EXPECT_EQ(wahl->nutzlast, (Bytes{1, 1, 6, 7}));

    Dekoder hevc(AV_CODEC_ID_HEVC);
    Ergebnis<std::string> f = Fehler{"kein Bild"};
    for (const Bytes& b : fruehe_bilder)
        if (!f && hevc.dekodieren(b)) f = hevc.format();
    if (!f) f = bild_dekodieren(z, hevc);
    ASSERT_TRUE(f) << f.fehler().text << "\n" << w.protokoll();
    EXPECT_EQ(*f, "yuv420p10le");
    const AVFrame& b = hevc.bild();
    ASSERT_EQ(b.width, 2 * BREITE);
    ASSERT_EQ(b.height, 2 * HOEHE);
    // Unfolded: luma from the 2x2 block, chroma one to one.
    auto entfaltet = [&b](int x, int y) {
        auto wort = [&b](int e, int px, int py) {
            const uint8_t* p = b.data[e] + py * b.linesize[e] + px * 2;
            return int(p[0] | p[1] << 8);
        };
        return std::array<int, 3>{wort(0, 2 * x, 2 * y), wort(1, x, y), wort(2, x, y)};
    };
    // Full-range BT.709 in 10 bit: red and blue.
    const std::array<int, 3> rot{218, 395, 1023}, blau{74, 1023, 465};
    for (auto [x, y, soll] : {std::tuple{10, 10, rot}, {BREITE / 2, HOEHE / 2, rot}, {BREITE - 10, HOEHE - 10, blau},
                              {BREITE * 3 / 4 + 2, 20, blau}, {BREITE * 3 / 4 - 3, 20, rot}}) {
        const auto ist = entfaltet(x, y);
        for (size_t k = 0; k < 3; ++k)
            EXPECT_NEAR(ist[k], soll[k], 12) << "at " << x << "," << y << " component " << k;
    }
    EXPECT_TRUE(warten_bis(
        [&] {
            malen();
            while (z.nachricht_lesen(50ms)) {
            }
            return w.zaehlen("Faltung geprueft (VX_FALTEN_PRUEFEN, ") >= 3;
        },
        30s))
        << w.protokoll();
    EXPECT_EQ(w.zaehlen("0 von 1843200 Worten anders - gleich (Toleranz 0)"), 3u) << w.protokoll();
    EXPECT_EQ(w.zaehlen("Faltung geprueft (VX_FALTEN_PRUEFEN, 4"), 0u);
    EXPECT_NE(w.protokoll().find("HEVC 4:4:4 10 Bit (GPU) ja  (Hardware), Faltung auf der Karte ("), std::string::npos);
    EXPECT_NE(w.protokoll().find("Faltung auf der Karte: llvmpipe"), std::string::npos);

    // A viewer that cannot unfold replaces it: the greeting's stream
    // description is the short one, and the switch back to the start
    // candidate began before that greeting.
    const size_t vorher = w.protokoll().size();
    Testzuschauer ohne(mit_liste(liste_bauen({H264_SOFTWARE})));
    const Bytes gruss2 = zulassen(ohne, w);
    ASSERT_EQ(gruss2.size(), 24u) << w.protokoll();
    ASSERT_TRUE(warten_bis([&] { return w.protokoll().find("Zuschauer verbunden: ", vorher) != std::string::npos; }, 30s));
    const std::string p = w.protokoll();
    const size_t regel = p.find("Codecwahl (Zuschauer ohne Faltung): HEVC 4:4:4 10 Bit (GPU) nur fuer einen "
                                "Zuschauer, der zurueckfaltet - zurueck zum Startkandidaten HEVC 4:4:4 10 Bit",
                                vorher);
    ASSERT_NE(regel, std::string::npos) << p.substr(vorher);
    EXPECT_LT(regel, p.find("Zuschauer verbunden: ", vorher)) << p.substr(vorher);
    z.schliessen();
    ohne.schliessen();
}

}  // namespace
}  // namespace vx::test

namespace vx::test {
namespace {

// Whether the decoded picture shows the test picture's colour bars: white
// at the left, blue and black at the right of the top third.
bool zeigt_farbbalken(const Dekoder& d) {
    const int y = HOEHE / 6, balken = BREITE / 8;
    const auto weiss = d.wert(balken / 2, y), blau = d.wert(6 * balken + balken / 2, y),
               schwarz = d.wert(7 * balken + balken / 2, y);
    return weiss[0] > 215 && std::abs(weiss[1] - 128) < 16 && blau[1] > 215 && schwarz[0] < 36;
}

// `IN_TESTBILD` over the input channel: the host streams its test picture
// instead of the painted screen and goes back to the screen when asked; a
// viewer that takes over, or the last one leaving, ends it.
TEST(EchterHost, TestbildAnUndAus) {
    if (im_hostkind()) GTEST_SKIP();
    Welt& w = welt();
    Testzuschauer z(mit_liste(liste_bauen({H264_SOFTWARE})));
    zulassen(z, w);
    ASSERT_TRUE(lesen_bis(z, draht::AUS_CODECWAHL, {})) << w.protokoll();
    ASSERT_TRUE(eingabe_oeffnen(z, w));

    const std::string an = "Testbild an: 640x480, Schleife fuer den Benchmark\n";
    const uint8_t eins = 1, null = 0;
    const size_t an_anfang = w.zaehlen(an);
    ASSERT_TRUE(z.eingabe_senden(draht::IN_TESTBILD, ByteSpan(&eins, 1)));
    ASSERT_TRUE(lesen_bis_zeile(z, an, an_anfang + 1, 60s));
    Dekoder h264(AV_CODEC_ID_H264);
    bool balken = false;
    for (const auto ende = Uhr::now() + 60s; !balken && Uhr::now() < ende;) {
        auto n = lesen_bis(z, draht::AUS_BILD, {}, 30s);
        ASSERT_TRUE(n) << n.fehler().text << "\n" << w.protokoll();
        balken = h264.dekodieren(n->nutzlast) && zeigt_farbbalken(h264);
    }
    EXPECT_TRUE(balken) << "no picture showed the colour bars";

    const size_t aus_vorher = w.zaehlen("Testbild aus\n");
    ASSERT_TRUE(z.eingabe_senden(draht::IN_TESTBILD, ByteSpan(&null, 1)));
    ASSERT_TRUE(lesen_bis_zeile(z, "Testbild aus\n", aus_vorher + 1, 60s));
    // Back on the painted screen: pictures stop showing the bars.
    bool bildschirm = false;
    for (const auto ende = Uhr::now() + 60s; !bildschirm && Uhr::now() < ende;) {
        auto n = lesen_bis(z, draht::AUS_BILD, {}, 30s);
        ASSERT_TRUE(n) << n.fehler().text << "\n" << w.protokoll();
        bildschirm = h264.dekodieren(n->nutzlast) && !zeigt_farbbalken(h264);
    }
    EXPECT_TRUE(bildschirm) << "the test picture stayed";

    // On again; a second viewer takes over and the test picture ends.
    const size_t an_vorher = w.zaehlen(an), neu_vorher = w.zaehlen("Testbild aus (neuer Zuschauer)");
    ASSERT_TRUE(z.eingabe_senden(draht::IN_TESTBILD, ByteSpan(&eins, 1)));
    ASSERT_TRUE(lesen_bis_zeile(z, an, an_vorher + 1, 60s));
    // The first viewer keeps taking its pictures meanwhile: one that stops
    // reading is dropped after two seconds, and the test picture would then
    // end because it left.
    std::atomic<bool> abgeloest{false};
    std::thread erster_liest([&] {
        while (!abgeloest.load())
            if (!z.nachricht_lesen(2s)) std::this_thread::sleep_for(50ms);
    });
    Testzuschauer zweiter(mit_liste(liste_bauen({H264_SOFTWARE})));
    zulassen(zweiter, w);
    EXPECT_TRUE(warten_bis([&] { return w.zaehlen("Testbild aus (neuer Zuschauer)") > neu_vorher; }, 60s))
        << w.protokoll();
    abgeloest = true;
    erster_liest.join();

    // The second viewer turns it on and leaves.
    ASSERT_TRUE(lesen_bis(zweiter, draht::AUS_CODECWAHL, {})) << w.protokoll();
    ASSERT_TRUE(eingabe_oeffnen(zweiter, w));
    const size_t weg_vorher = w.zaehlen("Testbild aus (Zuschauer weg)");
    ASSERT_TRUE(zweiter.eingabe_senden(draht::IN_TESTBILD, ByteSpan(&eins, 1)));
    ASSERT_TRUE(lesen_bis_zeile(zweiter, an, an_vorher + 2, 60s));
    zweiter.schliessen();
    z.schliessen();
    EXPECT_TRUE(warten_bis([&] { return w.zaehlen("Testbild aus (Zuschauer weg)") > weg_vorher; }, 60s))
        << w.protokoll();
}

}  // namespace
}  // namespace vx::test
