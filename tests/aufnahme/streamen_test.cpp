// The host streams its screen: the real engine in a child process of this
// program on a private Xvfb, a viewer admitted by the password over
// loopback, and the pictures it receives decoded with libavcodec. A test
// paints the screen and finds the colour in the decoded picture.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "draht/draht.h"
#include "host/vx_host.h"
#include "plattform/dispatch.h"
#include "tests/werkzeug/netz.h"
#include "tests/werkzeug/testzuschauer.h"
#include "tests/werkzeug/xserver.h"

// Xlib last: its macros (None, Bool, Status) clash with other headers.
#include <X11/Xlib.h>

namespace vx::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* ROLLE = "VX_AUFNAHME_HOSTPROZESS";
constexpr const char* PORT = "VX_AUFNAHME_PORT";
constexpr int BREITE = 640, HOEHE = 480;

bool im_hostprozess() { return std::getenv(ROLLE) != nullptr; }

std::string datei_lesen(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string selbst() {
    char pfad[4096];
    const ssize_t n = ::readlink("/proc/self/exe", pfad, sizeof pfad - 1);
    return n > 0 ? std::string(pfad, size_t(n)) : std::string();
}

bool warten_bis(const std::function<bool()>& b, std::chrono::milliseconds frist) {
    const auto ende = std::chrono::steady_clock::now() + frist;
    while (!b()) {
        if (std::chrono::steady_clock::now() >= ende) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The X server, the host's home and the host child of this program.
struct Welt {
    std::unique_ptr<Xvfb> x;
    std::unique_ptr<Heim> heim;
    std::unique_ptr<Hintergrundkind> kind;
    uint16_t port = 0;
    std::string passwort;

    std::string protokoll() const { return datei_lesen(heim->daten() / "host-protokoll.txt"); }
};
Welt* g_welt = nullptr;

Welt& welt() {
    if (g_welt) return *g_welt;
    g_welt = new Welt;
    Welt& w = *g_welt;
    w.x = std::make_unique<Xvfb>(BREITE, HOEHE);
    w.heim = std::make_unique<Heim>();
    w.port = freies_portpaar();
    auto umgebung = w.heim->umgebung();
    umgebung[ROLLE] = "1";
    umgebung[PORT] = std::to_string(w.port);
    umgebung["DISPLAY"] = w.x->anzeige();
    umgebung["VX_MESSUNG"] = "1";
    w.kind = std::make_unique<Hintergrundkind>(selbst(), std::vector<std::string>{"--gtest_filter=Hostprozess.Laeuft"},
                                               umgebung);
    const auto datei = w.heim->heim() / "passwort";
    EXPECT_TRUE(warten_bis([&] { return std::filesystem::exists(datei); }, 30s)) << "host did not start";
    w.passwort = datei_lesen(datei);
    return w;
}

class Aufraeumen : public ::testing::Environment {
public:
    void TearDown() override {
        if (!g_welt) return;
        if (g_welt->kind) {
            EXPECT_EQ(g_welt->kind->beenden(), 0);
        }
        delete g_welt;
        g_welt = nullptr;
    }
};
[[maybe_unused]] ::testing::Environment* const g_aufraeumen = ::testing::AddGlobalTestEnvironment(new Aufraeumen);

void malen(uint32_t farbe) {
    Display* d = XOpenDisplay(welt().x->anzeige().c_str());
    ASSERT_NE(d, nullptr);
    Window w = DefaultRootWindow(d);
    GC gc = XCreateGC(d, w, 0, nullptr);
    XSetForeground(d, gc, farbe);
    XFillRectangle(d, w, gc, 0, 0, BREITE, HOEHE);
    XFreeGC(d, gc);
    XSync(d, False);
    XCloseDisplay(d);
}

// libavcodec's decoder for the stream, fed with the AUS_BILD payloads.
class Dekoder {
public:
    explicit Dekoder(AVCodecID id) {
        const AVCodec* c = avcodec_find_decoder(id);
        ctx_ = avcodec_alloc_context3(c);
        ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
        avcodec_open2(ctx_, c, nullptr);
        bild_ = av_frame_alloc();
        paket_ = av_packet_alloc();
    }
    ~Dekoder() {
        av_packet_free(&paket_);
        av_frame_free(&bild_);
        avcodec_free_context(&ctx_);
    }
    // True when the payload gave a picture.
    bool dekodieren(const Bytes& nutzlast) {
        av_packet_unref(paket_);
        if (av_new_packet(paket_, int(nutzlast.size())) < 0) return false;
        std::copy(nutzlast.begin(), nutzlast.end(), paket_->data);
        if (avcodec_send_packet(ctx_, paket_) < 0) return false;
        return avcodec_receive_frame(ctx_, bild_) == 0;
    }
    const AVFrame& bild() const { return *bild_; }
    // Y, Cb, Cr at a place, scaled to 8 bits.
    std::array<int, 3> wert(int x, int y) const {
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(bild_->format));
        int tiefe = d->comp[0].depth;
        std::array<int, 3> w{};
        for (int e = 0; e < 3; ++e) {
            int ex = e ? x >> d->log2_chroma_w : x, ey = e ? y >> d->log2_chroma_h : y;
            const uint8_t* z = bild_->data[e] + ey * bild_->linesize[e];
            int v = tiefe > 8 ? (z[ex * 2] | z[ex * 2 + 1] << 8) : z[ex];
            w[size_t(e)] = v >> (tiefe - 8);
        }
        return w;
    }

private:
    AVCodecContext* ctx_ = nullptr;
    AVFrame* bild_ = nullptr;
    AVPacket* paket_ = nullptr;
};

// Admitted by the password: after the greeting's stream description and
// the host's capabilities.
draht::Nachrichtenkopf zulassen(Testzuschauer& z, Bytes& strominfo) {
    Welt& w = welt();
    EXPECT_TRUE(z.verbinden(w.port));
    auto k = z.kennung_lesen();
    EXPECT_TRUE(k && *k == draht::KENNUNG_ZUGANG);
    auto noetig = z.nachricht_lesen();
    EXPECT_TRUE(noetig && noetig->kopf.art == draht::ZUGANG_NOETIG);
    EXPECT_TRUE(z.beweis_senden(w.passwort));
    auto antwort = z.nachricht_lesen(10s);
    EXPECT_TRUE(antwort);
    auto gruss = z.kennung_lesen(10s);
    EXPECT_TRUE(gruss && *gruss == draht::KENNUNG_SITZUNG);
    auto info = z.nachricht_lesen();
    EXPECT_TRUE(info);
    if (!info) return {};
    strominfo = info->nutzlast;
    return info->kopf;
}

bool nahe(const std::array<int, 3>& a, const std::array<int, 3>& b, int abstand) {
    for (size_t i = 0; i < 3; ++i)
        if (std::abs(a[i] - b[i]) > abstand) return false;
    return true;
}

// Reads pictures until one decodes to the colour (Y, Cb, Cr) in the middle.
testing::AssertionResult farbe_finden(Testzuschauer& z, Dekoder& d, std::array<int, 3> farbe,
                                      std::chrono::seconds frist) {
    const auto ende = std::chrono::steady_clock::now() + frist;
    std::array<int, 3> zuletzt{};
    int bilder = 0;
    uint32_t erwartet_nummer = 0;
    bool info_da = false;
    while (std::chrono::steady_clock::now() < ende) {
        auto n = z.nachricht_lesen(5s);
        if (!n) return testing::AssertionFailure() << n.fehler().text;
        if (n->kopf.art == draht::AUS_BILDINFO) {
            if (n->nutzlast.size() != 24) return testing::AssertionFailure() << "BILDINFO of " << n->nutzlast.size();
            erwartet_nummer = u32le_lesen(n->nutzlast.data());
            info_da = true;
            continue;
        }
        if (n->kopf.art != draht::AUS_BILD) continue;
        if (!info_da) return testing::AssertionFailure() << "AUS_BILD without AUS_BILDINFO before it";
        if (n->kopf.extra != (erwartet_nummer & 0xFFFF)) return testing::AssertionFailure() << "picture number";
        info_da = false;
        if (!d.dekodieren(n->nutzlast)) continue;
        ++bilder;
        if (d.bild().width != BREITE || d.bild().height != HOEHE)
            return testing::AssertionFailure() << "size " << d.bild().width << "x" << d.bild().height;
        zuletzt = d.wert(BREITE / 2, HOEHE / 2);
        if (nahe(zuletzt, farbe, 4)) return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << bilder << " pictures, last " << zuletzt[0] << "/" << zuletzt[1] << "/"
                                       << zuletzt[2];
}

TEST(Streamen, ZugelassenerZuschauerSiehtDieGemalteFarbe) {
    if (im_hostprozess()) GTEST_SKIP();
    malen(0xFF0000);
    Testzuschauer z;
    Bytes info;
    auto kopf = zulassen(z, info);
    ASSERT_EQ(kopf.art, draht::AUS_STROMINFO);
    ASSERT_GE(info.size(), 24u);
    EXPECT_EQ(u16le_lesen(info.data()), BREITE);
    EXPECT_EQ(u16le_lesen(info.data() + 2), HOEHE);
    const bool h264 = info[6] == 2;
    Dekoder d(h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
    // Full-range BT.709 red, then green.
    EXPECT_TRUE(farbe_finden(z, d, {54, 99, 255}, 20s));
    malen(0x00FF00);
    EXPECT_TRUE(farbe_finden(z, d, {182, 29, 12}, 20s));
    // Pictures go on while the screen changes; one of their sends fails once
    // the viewer is gone, and capture stops.
    z.schliessen();
    bool angehalten = false;
    for (uint32_t i = 0; i < 50 && !angehalten; ++i) {
        malen(i % 2 ? 0x0000FF : 0xFFFF00);
        angehalten = warten_bis([] { return welt().protokoll().find("Aufnahme angehalten: kein Zuschauer") !=
                                            std::string::npos; },
                                200ms);
    }
    EXPECT_TRUE(angehalten) << welt().protokoll();
    EXPECT_NE(welt().protokoll().find("Zuschauer weg: "), std::string::npos);
}

TEST(Streamen, BildschirmlisteNenntDenGestreamtenBildschirm) {
    if (im_hostprozess()) GTEST_SKIP();
    Testzuschauer z;
    Bytes info;
    zulassen(z, info);
    auto liste = z.warten_auf(draht::AUS_BILDSCHIRME, 10s);
    ASSERT_TRUE(liste) << liste.fehler().text;
    const Bytes& p = liste->nutzlast;
    ASSERT_GE(p.size(), 4u + 10u);
    EXPECT_EQ(p[0], 1);
    EXPECT_EQ(p[1], 1);  // one display
    size_t i = 4 + p[2];
    uint8_t id_len = p[i], name_len = p[i + 1];
    EXPECT_EQ(u16le_lesen(p.data() + i + 2), BREITE);
    EXPECT_EQ(u16le_lesen(p.data() + i + 4), HOEHE);
    EXPECT_EQ(p[i + 8], 1 | 2 | 4);  // main, streamed, substitute name
    std::string id(p.begin() + long(i + 10), p.begin() + long(i + 10 + id_len));
    std::string name(p.begin() + long(i + 10 + id_len), p.begin() + long(i + 10 + id_len + name_len));
    EXPECT_EQ(id, "v0-m0-s0");
    EXPECT_EQ(name, "Bildschirm 1");
}

TEST(Streamen, LastberichtUndMessungAlleFuenfSekunden) {
    if (im_hostprozess()) GTEST_SKIP();
    Testzuschauer z;
    Bytes info;
    zulassen(z, info);
    auto last = z.warten_auf(draht::AUS_LAST, 12s);
    ASSERT_TRUE(last) << last.fehler().text;
    ASSERT_EQ(last->nutzlast.size(), 28u);
    EXPECT_EQ(last->nutzlast[0], 1);
    EXPECT_EQ(u16le_lesen(last->nutzlast.data() + 6), 0xFFFF);  // no graphics load on this platform
    EXPECT_GT(u32le_lesen(last->nutzlast.data() + 14), 0u);      // physical memory
    const std::string p = welt().protokoll();
    EXPECT_NE(p.find("Messmodus an (VX_MESSUNG=1)"), std::string::npos);
    EXPECT_NE(p.find("] Bild: "), std::string::npos) << p;
    EXPECT_NE(p.find("Messung "), std::string::npos) << p;
    EXPECT_NE(p.find("| Aufnahme "), std::string::npos) << p;
}

// ---- the host child ----------------------------------------------------------

void keine_wahl(int, const char*) {}

TEST(Hostprozess, Laeuft) {
    if (!im_hostprozess()) GTEST_SKIP() << "runs only as the host child of the capture tests";
    static std::vector<std::string> texte = {"vexandrial", "--serve", std::getenv(PORT)};
    static std::vector<const char*> argv = {texte[0].c_str(), texte[1].c_str(), texte[2].c_str()};
    AppVorgabe v{};
    v.argument_anzahl = int32_t(argv.size());
    v.argumente = argv.data();
    v.wahl = keine_wahl;
    ASSERT_EQ(vx_app_einrichten(&v), 0);
    ASSERT_EQ(vx_dienst_starten(&v), 0);
    char pw[200] = {};
    ASSERT_EQ(vx_zugang_passwort(pw, sizeof pw), 0);
    const std::filesystem::path heim = std::getenv("HOME");
    {
        std::ofstream f(heim / "passwort.neu");
        f << pw;
    }
    std::filesystem::rename(heim / "passwort.neu", heim / "passwort");
    for (;;) {
        pollfd p{0, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) {
            char c;
            if (::read(0, &c, 1) <= 0) break;
        }
        dispatch::hauptschlange_warten_und_abarbeiten(std::chrono::milliseconds(20));
    }
    vx_dienst_beenden();
    std::fflush(nullptr);
    ::_exit(0);
}

}  // namespace
}  // namespace vx::test
