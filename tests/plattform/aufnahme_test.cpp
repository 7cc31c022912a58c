// The X11 capture layer against a private Xvfb: the display list, a painted
// colour arriving converted in the encoder's formats, idle samples on a
// still screen, a change after them, and nothing left behind after a stop.
#include "plattform/aufnahme_x11.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "plattform/anzeigen_x11.h"
#include "plattform/x11.h"
#include "tests/werkzeug/xserver.h"

// Xlib last: its macros (None, Bool, Status) clash with other headers.
#include <X11/Xlib.h>

namespace vx::plattform {
namespace {

using namespace std::chrono_literals;

// The X server of this file, and $DISPLAY pointing at it.
const std::string& server() {
    static test::Xvfb* x = [] {
        auto* neu = new test::Xvfb(320, 240);
        ::setenv("DISPLAY", neu->anzeige().c_str(), 1);
        return neu;
    }();
    return x->anzeige();
}

// Fills the whole root window with one colour (0xRRGGBB).
void malen(uint32_t farbe) {
    Display* d = x11_oeffnen(server().c_str());
    ASSERT_NE(d, nullptr);
    Window w = DefaultRootWindow(d);
    GC gc = XCreateGC(d, w, 0, nullptr);
    XSetForeground(d, gc, farbe);
    XFillRectangle(d, w, gc, 0, 0, 320, 240);
    XFreeGC(d, gc);
    XSync(d, False);
    XCloseDisplay(d);
}

// Collects what the capture hands over.
struct Empfang {
    std::mutex m;
    std::condition_variable cv;
    std::deque<Aufnahmeprobe> proben;
    void nehmen(const Aufnahmeprobe& p) {
        std::lock_guard l(m);
        proben.push_back(p);
        cv.notify_all();
    }
    // The next sample of the status, dropping others; none after 10 s.
    std::optional<Aufnahmeprobe> warten(Probenstatus s) {
        std::unique_lock l(m);
        auto ende = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            while (!proben.empty()) {
                Aufnahmeprobe p = proben.front();
                proben.pop_front();
                if (p.status == s) return p;
            }
            if (cv.wait_until(l, ende) == std::cv_status::timeout && proben.empty()) return std::nullopt;
        }
    }
    void vergessen() {
        std::lock_guard l(m);
        proben.clear();
    }
};

uint32_t erste_anzeige() {
    server();
    auto liste = anzeigen_lesen();
    if (!liste || liste->empty()) return 0;
    return liste->front().id;
}

// A capture of the first display whose samples land in `empfang`.
class Aufnahme : public ::testing::Test {
protected:
    void SetUp() override {
        id = erste_anzeige();
        ASSERT_NE(id, 0u);
    }
    uint32_t id = 0;
    // Declared before the queue: a delivery already queued when the capture
    // stops still runs, and the queue's end waits for it.
    Empfang empfang;
    dispatch::Schlange schlange{"local.vexandrial.test.aufnahme"};
    Bildschirmaufnahme a{schlange, [this](const Aufnahmeprobe& p) { empfang.nehmen(p); }, nullptr};
    std::string fehler;
};

TEST(Anzeigen, XvfbHatEinenBildschirmOhneEdid) {
    server();
    auto liste = anzeigen_lesen();
    ASSERT_TRUE(liste);
    ASSERT_EQ(liste->size(), 1u);
    const Anzeige& a = liste->front();
    EXPECT_EQ(a.breite, 320u);
    EXPECT_EQ(a.hoehe, 240u);
    EXPECT_EQ(a.x, 0);
    EXPECT_TRUE(a.name.empty());
    EXPECT_EQ(a.hersteller, 0u);
}

TEST(Anzeigen, EdidFelderUndName) {
    uint8_t e[128] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x10, 0xAC, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12};
    const uint8_t name[18] = {0, 0, 0, 0xFC, 0, 'D', 'E', 'L', 'L', ' ', 'U', '2', '7', 0x0A, ' ', ' ', ' ', ' '};
    std::copy(std::begin(name), std::end(name), e + 72);
    Anzeige a;
    ASSERT_TRUE(edid_lesen(e, sizeof e, a));
    EXPECT_EQ(a.hersteller, 0x10ACu);
    EXPECT_EQ(a.modell, 0x1234u);
    EXPECT_EQ(a.seriennummer, 0x12345678u);
    EXPECT_EQ(a.name, "DELL U27");
    // Too short, or not an EDID header.
    EXPECT_FALSE(edid_lesen(e, 127, a));
    e[0] = 1;
    EXPECT_FALSE(edid_lesen(e, sizeof e, a));
}

struct Fall {
    uint32_t format;
    uint32_t farbe;
    int y, cb, cr;  // 8-bit values, full range BT.709
};

class Farbe : public Aufnahme, public ::testing::WithParamInterface<Fall> {};

TEST_P(Farbe, KommtImFormatDesEncodersAn) {
    const Fall f = GetParam();
    malen(f.farbe);
    ASSERT_EQ(a.starten({id, 160, 120, f.format, 1.0 / 60, 4}, fehler), 0) << fehler;
    auto p = empfang.warten(Probenstatus::Komplett);
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->bild);
    const Pixelpuffer& b = *p->bild;
    EXPECT_EQ(b.format(), f.format);
    EXPECT_EQ(b.breite(), 160u);
    EXPECT_EQ(b.hoehe(), 120u);
    bool zehn = formatangaben(f.format)->bytes_je_wert == 2;
    auto wert = [&](int ebene, size_t index) -> int {
        const uint8_t* z = b.ebene(size_t(ebene)) + 60 / (ebene && formatangaben(f.format)->unterabgetastet ? 2 : 1) *
                                                         b.zeilenbytes(size_t(ebene));
        if (zehn) return (z[index * 2] | z[index * 2 + 1] << 8) >> 8;  // upper 8 of the 16-bit word
        return z[index];
    };
    EXPECT_NEAR(wert(0, 80), f.y, 2);
    EXPECT_NEAR(wert(1, 40 * 2), f.cb, 2);
    EXPECT_NEAR(wert(1, 40 * 2 + 1), f.cr, 2);
    ASSERT_TRUE(b.farbe().matrix);
    EXPECT_EQ(*b.farbe().matrix, farbe::ITU_R_709_2);
    a.stoppen();
}

INSTANTIATE_TEST_SUITE_P(Formate, Farbe,
                         ::testing::Values(Fall{FORMAT_420F, 0xFF0000, 54, 99, 255},
                                           Fall{FORMAT_420F, 0x0000FF, 18, 255, 116},
                                           Fall{FORMAT_XF44, 0x00FF00, 182, 29, 12}));

// The grab rate. A screen that changes faster than the rate must give one
// picture per period, even though each grab takes time; a slower screen
// gets every change at once, also right after a grab that began late (here
// 5 ms, as on a busy machine): on a fixed grid of periods that grab took
// the next change's period, and at 59 changes a second against 60 periods
// every change after it waited, the first almost the whole 5 ms.
TEST(Grifftakt, HaeltDieRateUndEinSpaeterGriffHaeltNichtsAuf) {
    struct Fall {
        int64_t takt_us, aenderung_us, griff_us;
        int spaet_bei;        // the change whose grab begins 5 ms late, -1 none
        int griffe;           // in the first second
        int64_t warten_hoechstens;  // for every change but the late one
    };
    const Fall faelle[] = {
        {10'000, 7'500, 1'000, -1, 101, 10'000},  // faster: one per period, after one early grab
        {33'334, 25'000, 3'000, -1, 31, 33'334},  // a 40 Hz painter at 30 pictures/s
        {10'000, 25'000, 1'000, -1, 40, 0},       // slower: every change at once
        {16'667, 16'949, 1'000, 42, 60, 0},       // 59 Hz at 60/s, one grab late across a period
        {0, 7'500, 1'000, -1, 134, 0},            // no limit: every change
    };
    for (const Fall& f : faelle) {
        Grifftakt r(f.takt_us);
        int64_t t = 0, naechste = 0, warten_max = 0;
        int64_t seit = -1;  // when the pending change came
        int griffe = 0, aenderungen = 0, gegriffen_bei = -1;
        while (t < 1'000'000) {
            while (naechste <= t) {
                if (seit < 0) {
                    seit = naechste;
                    gegriffen_bei = aenderungen;
                }
                ++aenderungen;
                naechste += f.aenderung_us;
            }
            if (seit >= 0 && t >= r.frei_ab()) {
                const bool spaet = gegriffen_bei == f.spaet_bei;
                if (spaet) t += 5'000;
                r.gegriffen(t);
                ++griffe;
                if (!spaet) warten_max = std::max(warten_max, t - seit);
                seit = -1;
                t += f.griff_us;
                continue;
            }
            t = seit >= 0 ? std::min(naechste, std::max(r.frei_ab(), t)) : naechste;
        }
        EXPECT_EQ(griffe, f.griffe) << f.takt_us << " / " << f.aenderung_us;
        EXPECT_LE(warten_max, f.warten_hoechstens) << f.takt_us << " / " << f.aenderung_us;
    }
    // One grab may come early, then one per period; a grab that came
    // several periods late frees the next at once, and the one after it a
    // period later.
    Grifftakt r(10'000);
    EXPECT_LT(r.frei_ab(), 0);
    r.gegriffen(5'000);
    EXPECT_EQ(r.frei_ab(), 5'000);
    r.gegriffen(5'500);
    EXPECT_EQ(r.frei_ab(), 15'000);
    r.gegriffen(45'500);
    EXPECT_EQ(r.frei_ab(), 45'500);
    r.gegriffen(45'600);
    EXPECT_EQ(r.frei_ab(), 55'500);
}

TEST_F(Aufnahme, StillerSchirmGibtRuheProbenDannEineAenderung) {
    malen(0x202020);
    ASSERT_EQ(a.starten({id, 320, 240, FORMAT_420F, 1.0 / 60, 8}, fehler), 0) << fehler;
    ASSERT_TRUE(empfang.warten(Probenstatus::Gestartet));
    ASSERT_TRUE(empfang.warten(Probenstatus::Komplett));
    // Nothing changes: idle samples only, no picture.
    ASSERT_TRUE(empfang.warten(Probenstatus::Ruhe));
    {
        std::lock_guard l(empfang.m);
        for (const auto& p : empfang.proben) EXPECT_NE(p.status, Probenstatus::Komplett);
    }
    empfang.vergessen();
    malen(0xFFFFFF);
    auto p = empfang.warten(Probenstatus::Komplett);
    ASSERT_TRUE(p);
    EXPECT_NEAR(p->bild->ebene(0)[0], 255, 2);
    EXPECT_GT(p->schaden_us, 0);
    EXPECT_GE(p->pts_us, p->schaden_us);
    EXPECT_EQ(Bildschirmaufnahme::segmente(), 1);
    a.stoppen();
    EXPECT_EQ(Bildschirmaufnahme::segmente(), 0);
    EXPECT_FALSE(a.laeuft());
}

// While the receiving queue is busy (an encode runs there), every change is
// still grabbed; each sample learns whether a newer one already waits
// behind it, so the receiver can pass only the newest on.
TEST_F(Aufnahme, WartendeProbeWeissVonNeuerer) {
    malen(0x202020);
    ASSERT_EQ(a.starten({id, 320, 240, FORMAT_420F, 1.0 / 60, 8}, fehler), 0) << fehler;
    ASSERT_TRUE(empfang.warten(Probenstatus::Komplett));
    // The queue blocks until the third colour is painted.
    std::mutex m;
    std::condition_variable cv;
    bool frei = false;
    schlange.asynchron([&] {
        std::unique_lock l(m);
        cv.wait(l, [&] { return frei; });
    });
    // A second for each: the capture thread of a busy machine may wake late,
    // and a change it has not grabbed when the next comes is not a picture.
    for (uint32_t farbe : {0x404040u, 0x808080u, 0xFFFFFFu}) {
        malen(farbe);
        std::this_thread::sleep_for(1s);
    }
    empfang.vergessen();
    {
        std::lock_guard l(m);
        frei = true;
    }
    cv.notify_all();
    std::vector<Aufnahmeprobe> bilder;
    while (auto p = empfang.warten(Probenstatus::Komplett)) {
        bilder.push_back(*p);
        if (p->bild->ebene(0)[0] > 250) break;
    }
    ASSERT_GE(bilder.size(), 2u) << "the changes were grabbed while the queue was busy";
    for (size_t i = 0; i + 1 < bilder.size(); ++i) EXPECT_TRUE(bilder[i].neuere_wartet) << i;
    EXPECT_FALSE(bilder.back().neuere_wartet);
    EXPECT_NEAR(bilder.back().bild->ebene(0)[0], 255, 2);
    // With the queue free again a change arrives as the newest.
    malen(0x101010);
    auto p = empfang.warten(Probenstatus::Komplett);
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->neuere_wartet);
    a.stoppen();
}

TEST_F(Aufnahme, VolleKonfigurationWechseltFormat) {
    ASSERT_EQ(a.starten({id, 320, 240, FORMAT_420F, 1.0 / 60, 8}, fehler), 0) << fehler;
    ASSERT_TRUE(empfang.warten(Probenstatus::Komplett));
    ASSERT_EQ(a.konfigurieren({id, 64, 48, FORMAT_XF44, 1.0 / 30, 8}, fehler), 0) << fehler;
    // The next picture comes in the new format without a change on screen.
    for (;;) {
        auto p = empfang.warten(Probenstatus::Komplett);
        ASSERT_TRUE(p);
        if (p->bild->format() != FORMAT_XF44) continue;
        EXPECT_EQ(p->bild->breite(), 64u);
        break;
    }
    Aufnahmevorgabe falsch{id, 0, 48, FORMAT_XF44, 1.0 / 30, 8};
    EXPECT_NE(a.konfigurieren(falsch, fehler), 0);
}

// The host stops a capture on one queue while another gives it a new
// format (a viewer leaving during a codec switch): each reconfiguration
// finds the capture running or stopped, never its core half gone.
TEST_F(Aufnahme, AnhaltenWaehrendDesUmstellens) {
    for (int runde = 0; runde < 20; ++runde) {
        SCOPED_TRACE(runde);
        ASSERT_EQ(a.starten({id, 320, 240, FORMAT_420F, 1.0 / 60, 8}, fehler), 0) << fehler;
        std::atomic<bool> fertig{false};
        std::atomic<int> angenommen{0};
        std::thread umsteller([&] {
            std::string f;
            for (uint32_t i = 0; !fertig.load(); ++i) {
                const Aufnahmevorgabe v{id, i % 2 ? 64u : 320u, i % 2 ? 48u : 240u,
                                        i % 2 ? FORMAT_XF44 : FORMAT_420F, 1.0 / 30, 8};
                if (a.konfigurieren(v, f) == 0) angenommen.fetch_add(1);
                (void)a.vorgabe();
            }
        });
        const auto ende = std::chrono::steady_clock::now() + 30s;
        while (angenommen.load() < 3 && std::chrono::steady_clock::now() < ende) std::this_thread::yield();
        EXPECT_GE(angenommen.load(), 3);
        a.stoppen();
        fertig.store(true);
        umsteller.join();
        EXPECT_FALSE(a.laeuft());
        EXPECT_NE(a.konfigurieren({id, 64, 48, FORMAT_XF44, 1.0 / 30, 8}, fehler), 0);
        empfang.vergessen();
    }
    EXPECT_EQ(Bildschirmaufnahme::segmente(), 0);
}

TEST_F(Aufnahme, UnbekannterBildschirmStartetNicht) {
    EXPECT_EQ(a.starten({0x7FFFFF, 320, 240, FORMAT_420F, 1.0 / 60, 8}, fehler), AUFNAHME_ANZEIGE_WEG);
    EXPECT_FALSE(fehler.empty());
    EXPECT_FALSE(a.laeuft());
    EXPECT_EQ(Bildschirmaufnahme::segmente(), 0);
}

}  // namespace
}  // namespace vx::plattform
