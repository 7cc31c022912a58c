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

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "draht/draht.h"
#include "draht/hostmeldungen.h"
#include "host/vx_host.h"
#include "plattform/dispatch.h"
#include "src/verbindung/decoderliste.h"
#include "src/verbindung/zugang.h"
#include "tests/werkzeug/hostkind.h"
#include "tests/werkzeug/netz.h"
#include "tests/werkzeug/testhilfe.h"
#include "tests/werkzeug/testzuschauer.h"
#include "tests/werkzeug/xorg_dummy.h"
#include "tests/werkzeug/xserver.h"
#include "tests/werkzeug/warten.h"
#include "tests/werkzeug/dekoder.h"

// Xlib last: its macros (None, Bool, Status) clash with other headers.
#include <X11/Xlib.h>

namespace vx::test {
namespace {

using namespace std::chrono_literals;

constexpr int BREITE = 640, HOEHE = 480;

// The X server, the host's home and the host child of this program.
struct Welt {
    std::unique_ptr<Xvfb> x;
    std::unique_ptr<XorgDummy> xorg;
    std::string anzeige;
    std::unique_ptr<Heim> heim;
    std::unique_ptr<Hintergrundkind> kind;
    uint16_t port = 0;
    std::string passwort;

    std::string protokoll() const { return datei_lesen(heim->daten() / "host-protokoll.txt"); }
};
Welt* g_welt = nullptr;
Welt* g_umbauwelt = nullptr;
Welt* g_wachewelt = nullptr;
Welt* g_taktwelt = nullptr;

void host_starten(Welt& w, const std::map<std::string, std::string>& dazu = {}) {
    w.heim = std::make_unique<Heim>();
    w.port = freies_portpaar();
    auto umgebung = w.heim->umgebung();
    umgebung["DISPLAY"] = w.anzeige;
    umgebung["VX_MESSUNG"] = "1";
    for (const auto& [k, v] : dazu) umgebung[k] = v;
    auto host = hostkind_starten(w.port, umgebung, 30s);
    w.kind = std::move(host.kind);
    w.passwort = host.passwort;
}

Welt& welt() {
    if (g_welt) return *g_welt;
    g_welt = new Welt;
    g_welt->x = std::make_unique<Xvfb>(BREITE, HOEHE);
    g_welt->anzeige = g_welt->x->anzeige();
    host_starten(*g_welt);
    return *g_welt;
}

// A display whose mode the test changes: Xorg with the dummy driver.
Welt& umbauwelt() {
    if (g_umbauwelt) return *g_umbauwelt;
    g_umbauwelt = new Welt;
    g_umbauwelt->xorg = std::make_unique<XorgDummy>();
    g_umbauwelt->anzeige = g_umbauwelt->xorg->anzeige();
    host_starten(*g_umbauwelt);
    return *g_umbauwelt;
}

// A host whose first four picture submissions never return (the test
// switch of the encoder call queue).
Welt& wachewelt() {
    if (g_wachewelt) return *g_wachewelt;
    g_wachewelt = new Welt;
    g_wachewelt->x = std::make_unique<Xvfb>(BREITE, HOEHE);
    g_wachewelt->anzeige = g_wachewelt->x->anzeige();
    host_starten(*g_wachewelt, {{"VX_ENCODER_HAENGT", "immerx4"}});
    return *g_wachewelt;
}

// A host streaming 30 pictures a second of a small screen, which a
// software encoder keeps up with on a busy machine.
Welt& taktwelt() {
    if (g_taktwelt) return *g_taktwelt;
    g_taktwelt = new Welt;
    g_taktwelt->x = std::make_unique<Xvfb>(BREITE / 2, HOEHE / 2);
    g_taktwelt->anzeige = g_taktwelt->x->anzeige();
    host_starten(*g_taktwelt, {{HOSTKIND_ZUSATZ, "--fps 30"}});
    return *g_taktwelt;
}

class Aufraeumen : public ::testing::Environment {
public:
    void TearDown() override {
        for (Welt** w : {&g_welt, &g_umbauwelt, &g_wachewelt, &g_taktwelt}) {
            if (!*w) continue;
            if ((*w)->kind) {
                EXPECT_EQ((*w)->kind->beenden(), 0);
            }
            delete *w;
            *w = nullptr;
        }
    }
};
[[maybe_unused]] ::testing::Environment* const g_aufraeumen = ::testing::AddGlobalTestEnvironment(new Aufraeumen);

void malen(uint32_t farbe, const std::string& anzeige = welt().anzeige) {
    Display* d = XOpenDisplay(anzeige.c_str());
    ASSERT_NE(d, nullptr);
    Window w = DefaultRootWindow(d);
    GC gc = XCreateGC(d, w, 0, nullptr);
    XSetForeground(d, gc, farbe);
    XFillRectangle(d, w, gc, 0, 0, BREITE, HOEHE);
    XFreeGC(d, gc);
    XSync(d, False);
    XCloseDisplay(d);
}

// Admitted by the password: after the greeting's stream description and
// the host's capabilities.
draht::Nachrichtenkopf zulassen(Testzuschauer& z, Bytes& strominfo, Welt& w = welt()) {
    EXPECT_TRUE(z.verbinden(w.port));
    auto k = z.kennung_lesen();
    EXPECT_TRUE(k && *k == draht::KENNUNG_ZUGANG);
    auto noetig = z.nachricht_lesen();
    EXPECT_TRUE(noetig && noetig->kopf.art == draht::ZUGANG_NOETIG);
    EXPECT_TRUE(z.beweis_senden(w.passwort));
    auto antwort = z.nachricht_lesen(ZUGANG_ANTWORTFRIST);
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
    if (im_hostkind()) GTEST_SKIP();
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
    if (im_hostkind()) GTEST_SKIP();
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

// The "Messung" line as a pattern: its labels and rules, each number a
// number, each timed value a median/95th/maximum triple or "-", and the
// values without a source here as the absent ones.
std::string messzeile_muster(const std::string& uhr) {
    const std::string z = "-?[0-9]+", f = "-?[0-9]+\\.[0-9]", f0 = "-?[0-9]+",
                      t = "(-|[0-9]+\\.[0-9]/[0-9]+\\.[0-9]/[0-9]+\\.[0-9])";
    return "Messung " + uhr + " \\[" + f + " s\\] \\| Aufnahme " + f + "/s \\(sonst " + f + ", Luecken " + z +
           ", lang " + z + ", max " + f0 + " ms, Verz\\. " + t + " ms, Rueckruf " + t +
           " ms, Flaechen 0, gehalten max 0, im Flug 0, pts \\+1ms " + z + "\\) \\| Abgabe echt " + f + "/s wdh " + f +
           "/s, Vollbild verlangt " + z + " \\(EncodeFrame echt " + t + " wdh " + t +
           " gleiche Flaeche - ms; Stau-Blick " + t + " ms; wdh neu 0 doppelt 0, Alter " + t + " ms; pts Takt\\+ " + z +
           ", knapp " + z + ", min Abstand (-|[0-9]+\\.[0-9]{2}) ms\\) \\| weg echt: schnell " + z + " voll " + z +
           " \\(davon Wdh im Enc 0\\) Stau " + z + " Format " + z + " Fehler " + z + "; wdh: Stau " + z + " Fehler " + z +
           " \\| Takt " + f + "/s \\(max " + f + " ms\\): frueh " + z + " voll " + z + " wartet " + z + " Stau " + z +
           " Schlitz " + z + " \\| Encoder echt " + t + "( \\([0-9]+\\))? ms, wdh " + t + " ms, Vollbild " + t +
           " ms, P <50k " + t + " 50-500k " + t + " >500k " + t + " ms, gleiche Flaeche - ms, Ankunft->Rueckruf " + t +
           " ms, mit Nachfolger " + f0 + " % \\(ohne: " + t + " ms\\) \\| offen 0:" + f0 + " 1:" + f0 + " 2:" + f0 +
           " 3\\+:" + f0 + " % \\| Zaehler-Ring (-|" + z + "\\.\\." + z + ") \\(Proben " + z + ", >=1: " + z +
           ", <=-1: " + z + "\\); Klemmen alt 0 Fehler 0 Leck 0 ohne 0; vor Rueckkehr 0; alte Sitzung " + z +
           ", Rueckruf trotz Fehler 0, ohne Rueckruf 0, unzugeordnet " + z + ", verworfen " + z + ", Fehler " + z +
           "; VT - \\(0 ausgelassen\\) \\| Vollbilder " + z + ": Sitzungsbeginn " + z + " \\(verlangt: -\\), vom Encoder " +
           z + ", verlangt ohne Sitzungsbeginn " + z + ", verlangt aber Zwischenbild " + z +
           "; Forderungen (keine|[A-Za-z]+ [0-9]+(, [A-Za-z]+ [0-9]+)*) \\| Rueckruf " + t + " ms \\(Sperre " + t +
           ", senden " + t + " ms, Rueckstand max " + f0 + " kB, gesendet " + z + "\\) \\| raus " + f + "/s " + f +
           " Mbit/s, Bild " + f0 + "/" + f0 + " kB \\| Umrechnung " + z + " \\(max " + f + " ms\\) \\| Thermik -1, "
           "Rolle -1 \\| CPU " + f0 + " % \\(eigen " + f0 + "\\), GPU \\? % \\| Schalter: Zaehler vor der Abgabe, "
           "offen max 3";
}

TEST(Streamen, LastberichtUndMessungAlleFuenfSekunden) {
    if (im_hostkind()) GTEST_SKIP();
    Testzuschauer z;
    Bytes info;
    zulassen(z, info);
    auto last = z.warten_auf(draht::AUS_LAST, 12s);
    ASSERT_TRUE(last) << last.fehler().text;
    ASSERT_EQ(last->nutzlast.size(), 28u);
    EXPECT_EQ(last->nutzlast[0], 1);
    EXPECT_EQ(u16le_lesen(last->nutzlast.data() + 6), 0xFFFF);  // no graphics load on this platform
    EXPECT_GT(u32le_lesen(last->nutzlast.data() + 14), 0u);      // physical memory
    // The output's first picture may come after the first report.
    EXPECT_TRUE(warten_bis([] { return welt().protokoll().find("Faden Encoder-Rueckruf") != std::string::npos; }, 30s));
    const std::string p = welt().protokoll();
    EXPECT_NE(p.find("] Bild: "), std::string::npos) << p;
    // Every measurement line in its whole form, with the time of day; the
    // values this platform has no source for read as absent.
    const std::string uhr = "[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}";
    const std::vector<std::pair<const char*, std::string>> formen = {
        {"Messmodus an", "Messmodus an \\(VX_MESSUNG=1\\), " + uhr +
                             ": alle 5 s eine Zeile \"Messung\", solange ein Zuschauer da ist; Rolle des Prozesses -1; "
                             "Zaehler vor der Abgabe, hoechstens 3 offen"},
        {"Faden Aufnahme", "Messung " + uhr + ": Faden Aufnahme laeuft mit QoS ohne \\(0x0\\)"},
        {"Faden Encoder-Rueckruf", "Messung " + uhr + ": Faden Encoder-Rueckruf laeuft mit QoS ohne \\(0x0\\)"},
        {"Aufnahme 640x480 xf44", "Messung " + uhr + ": Aufnahme 640x480 xf44, Farbraum sRGB, Matrix ITU-R 709-2, Dynamik 0, "
                          "queueDepth 8, minimumFrameInterval [0-9]+\\.[0-9]{2} ms, showsCursor 0, scalesToFit 1, "
                          "captureResolution 1, Ton [01]"},
        {"| IOSurface", "Messung " + uhr + ": Aufnahme xf44 640x480, .+ \\| IOSurface - \\(ID 0, [0-9]+ Byte, Ebenen: "
                      "[0-9]+, [0-9]+\\) \\| Rand l0 r0 o0 u0"},
        {"| Aufnahme ", messzeile_muster(uhr)},
    };
    for (const auto& [kennung, form] : formen) {
        SCOPED_TRACE(kennung);
        const std::regex muster(form);
        bool gefunden = false;
        std::istringstream zeilen(p);
        for (std::string z; std::getline(zeilen, z);) {
            if (z.find(kennung) == std::string::npos) continue;
            gefunden = true;
            EXPECT_TRUE(std::regex_match(z, muster)) << z;
        }
        EXPECT_TRUE(gefunden) << p;
    }
}

// A stream start opens a new measurement window: the first line after a
// viewer's stream began covers the time since then, not the time without a
// viewer before it. Every close after the stream start's capture line began
// after the viewer came, so its window is no longer than the time since.
// Arrival gaps are the new stream's own as well: the time without a viewer
// (longer than a window) is no gap between two of its pictures.
TEST(Streamen, MessfensterBeginntMitDemStrom) {
    if (im_hostkind()) GTEST_SKIP();
    Welt& w = welt();
    {
        Testzuschauer erster;
        Bytes info;
        zulassen(erster, info);
        ASSERT_TRUE(erster.warten_auf(draht::AUS_LAST, 12s)) << "a window closed while it watched";
    }
    const size_t ab = w.protokoll().size();
    ASSERT_TRUE(warten_bis([&] { return w.protokoll().find("Aufnahme angehalten: kein Zuschauer", ab) != std::string::npos; },
                           30s));
    std::this_thread::sleep_for(6s);  // time without a viewer, longer than a window

    const auto vorher = std::chrono::steady_clock::now();
    const size_t marke = w.protokoll().size();
    Testzuschauer zweiter;
    Bytes info;
    zulassen(zweiter, info);
    const std::regex aufnahme("Messung [0-9:.]+: Aufnahme [0-9]+x[0-9]+ "),
        messzeile("Messung [0-9:.]+ \\[([0-9.]+) s\\] \\| Aufnahme .*, max ([0-9]+) ms, ");
    std::optional<double> fenster, luecke_ms;
    ASSERT_TRUE(warten_bis(
        [&] {
            // Keep the viewer reading while the host works.
            (void)zweiter.warten_auf(draht::AUS_LAST, 100ms);
            std::istringstream zeilen(w.protokoll().substr(marke));
            bool gestartet = false;
            for (std::string z; std::getline(zeilen, z);) {
                std::smatch m;
                if (std::regex_search(z, aufnahme)) gestartet = true;
                else if (gestartet && std::regex_search(z, m, messzeile)) {
                    fenster = std::stod(m[1]);
                    luecke_ms = std::stod(m[2]);
                    return true;
                }
            }
            return false;
        },
        30s))
        << w.protokoll().substr(marke);
    const double seither = std::chrono::duration<double>(std::chrono::steady_clock::now() - vorher).count();
    EXPECT_LE(*fenster, seither + 0.05) << w.protokoll().substr(marke);
    EXPECT_LE(*luecke_ms, *fenster * 1000 + 50) << w.protokoll().substr(marke);
}

// What a measurement line of the host says about the grab and its
// pictures over its window: grabs and real submissions (as counts: rate
// times the window), the grabs dropped for a named reason, and the least
// spacing of two submissions' presentation times.
struct Griffzeile {
    double sekunden = 0, griffe = 0, abgegeben = 0;
    long verworfen = 0;
    std::optional<double> min_abstand_ms;
};

// The number after `marke` in `z`, or none.
std::optional<double> zahl_nach(const std::string& z, const std::string& marke) {
    const size_t p = z.find(marke);
    if (p == std::string::npos) return std::nullopt;
    char* ende = nullptr;
    const double v = std::strtod(z.c_str() + p + marke.size(), &ende);
    if (ende == z.c_str() + p + marke.size()) return std::nullopt;
    return v;
}

std::vector<Griffzeile> griffzeilen(const std::string& protokoll) {
    std::vector<Griffzeile> r;
    std::istringstream zeilen(protokoll);
    for (std::string z; std::getline(zeilen, z);) {
        if (z.rfind("Messung ", 0) != 0 || z.find("| Aufnahme ") == std::string::npos) continue;
        const auto s = zahl_nach(z, " ["), griffe = zahl_nach(z, "| Aufnahme "), echt = zahl_nach(z, "| Abgabe echt ");
        const size_t weg = z.find("| weg echt: ");
        if (!s || !griffe || !echt || weg == std::string::npos) continue;
        const std::string wege = z.substr(weg);
        Griffzeile g;
        g.sekunden = *s;
        g.griffe = *griffe * *s;
        g.abgegeben = *echt * *s;
        for (const char* grund : {"schnell ", " voll ", ") Stau ", " Format ", " Fehler "})
            g.verworfen += long(zahl_nach(wege, grund).value_or(0));
        g.min_abstand_ms = zahl_nach(z, "min Abstand ");
        r.push_back(g);
    }
    return r;
}

// A screen that changes faster than the frame rate is grabbed on the grid
// of the frame rate asked for: once in a frame period, on a grid that
// neither a change nor a grab moves (the grid itself is judged on a moved
// clock in the platform tests, `Grifftakt`). How many grabs a machine
// manages depends on its load, so the host's own counts are judged: the
// windows hold no more grabs than the grid has periods, and every grab
// reached the encoder or was dropped for a reason the host names (ahead of
// the rate, encoder full, congested line, format, error), none was held
// back without one.
TEST(Streamen, SchnellWechselnderSchirmWirdImRasterDerBildrateGegriffen) {
    if (im_hostkind()) GTEST_SKIP();
    Welt& w = taktwelt();
    std::atomic<bool> halt{false};
    std::thread maler([&] {
        Display* d = XOpenDisplay(w.anzeige.c_str());
        if (!d) return;
        Window r = DefaultRootWindow(d);
        GC gc = XCreateGC(d, r, 0, nullptr);
        // A new colour every 10 ms, three or four changes in each frame period.
        for (uint32_t i = 0; !halt.load(); ++i) {
            XSetForeground(d, gc, (i * 0x2F1D3Bu) & 0xFFFFFFu);
            XFillRectangle(d, r, gc, 0, 0, BREITE, HOEHE);
            XSync(d, False);
            std::this_thread::sleep_for(10ms);
        }
        XFreeGC(d, gc);
        XCloseDisplay(d);
    });
    Testzuschauer z;
    Bytes info;
    zulassen(z, info, w);
    auto erstes = z.warten_auf(draht::AUS_BILD, 20s);
    ASSERT_TRUE(erstes) << erstes.fehler().text;
    // A measurement line covers 5 s; the one running now may hold the
    // start, before the encoder took pictures. Three whole lines after it
    // are judged.
    const size_t ab = griffzeilen(w.protokoll()).size() + 1;
    std::string fehler;
    const auto ende = std::chrono::steady_clock::now() + 120s;
    while (griffzeilen(w.protokoll()).size() < ab + 3 && fehler.empty() && std::chrono::steady_clock::now() < ende) {
        // The viewer keeps reading, so the host's line stays free.
        auto n = z.nachricht_lesen(5s);
        if (!n) fehler = n.fehler().text;
    }
    halt.store(true);
    maler.join();
    const std::string p = w.protokoll();
    ASSERT_EQ(fehler, "") << p;
    const auto alle = griffzeilen(p);
    ASSERT_GE(alle.size(), ab + 3) << p;

    // The grab's grid is the period of the 30 pictures a second asked for.
    EXPECT_NE(p.find(", minimumFrameInterval 33.33 ms, "), std::string::npos) << p;
    constexpr double PERIODE_MS = 1000.0 / 30;
    double griffe = 0, erklaert = 0, sekunden = 0, min_abstand = PERIODE_MS * 10;
    for (size_t i = ab; i < ab + 3; ++i) {
        const Griffzeile& g = alle[i];
        griffe += g.griffe;
        sekunden += g.sekunden;
        erklaert += g.abgegeben + double(g.verworfen);
        if (g.min_abstand_ms) min_abstand = std::min(min_abstand, *g.min_abstand_ms);
    }
    EXPECT_GT(griffe, 0.0) << p;
    // At most one grab per period. A grab counts when the capture queue
    // takes it: pictures grabbed before the first window may still be on
    // their way (at most the 8 of the pool), and one grab may come early.
    EXPECT_LE(griffe, sekunden * 30 + 10) << p;
    // A grab counted in one window may be handed on in the next, and the
    // rates are rounded: two pictures a line.
    EXPECT_LE(griffe, erklaert + 6) << p;
    std::printf("gegriffen %.0f in 15 s, abgegeben oder begruendet verworfen %.0f, kleinster Abstand %.2f ms\n",
                griffe, erklaert, min_abstand);
}

// The host's shared-memory segments as the kernel lists them.
int segmente_von(pid_t pid) {
    std::ifstream f("/proc/sysvipc/shm");
    std::string zeile;
    std::getline(f, zeile);
    int n = 0;
    while (std::getline(f, zeile)) {
        std::istringstream felder(zeile);
        long schluessel = 0, id = 0, rechte = 0, groesse = 0, erzeuger = 0;
        felder >> schluessel >> id >> rechte >> groesse >> erzeuger;
        if (erzeuger == pid) ++n;
    }
    return n;
}

// Reads until a picture of the size decodes; a new stream description (the
// capture started again) brings a decoder of its own.
testing::AssertionResult bild_der_groesse(Testzuschauer& z, std::unique_ptr<Dekoder>& d, int breite, int hoehe,
                                          std::chrono::seconds frist) {
    const auto ende = std::chrono::steady_clock::now() + frist;
    int zuletzt_b = 0, zuletzt_h = 0;
    // A read waits out the whole rest of the deadline: a capture starting
    // again on a loaded machine may send nothing for longer than a usual gap.
    for (auto jetzt = std::chrono::steady_clock::now(); jetzt < ende; jetzt = std::chrono::steady_clock::now()) {
        auto n = z.nachricht_lesen(std::chrono::duration_cast<std::chrono::milliseconds>(ende - jetzt) + 1ms);
        if (!n)
            return testing::AssertionFailure() << n.fehler().text << " (last picture " << zuletzt_b << "x"
                                               << zuletzt_h << ")";
        if (n->kopf.art == draht::AUS_STROMINFO) d = dekoder_fuer(n->nutzlast);
        if (n->kopf.art != draht::AUS_BILD || !d->dekodieren(n->nutzlast)) continue;
        zuletzt_b = d->bild().width;
        zuletzt_h = d->bild().height;
        if (zuletzt_b == breite && zuletzt_h == hoehe) return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "last picture " << zuletzt_b << "x" << zuletzt_h;
}

size_t zaehlen(const std::string& text, const std::string& was) {
    size_t n = 0;
    for (size_t p = text.find(was); p != std::string::npos; p = text.find(was, p + 1)) ++n;
    return n;
}

// The streamed display changes its mode, then goes away and comes back: the
// capture starts again as the display now is (for the mode change as a
// restart with its reason, without a stop), and the viewer decodes pictures
// of the new size; nothing of the old capture stays.
TEST(Streamen, BildschirmWechseltGroesseVerschwindetUndKommtWieder) {
    if (im_hostkind()) GTEST_SKIP();
    Welt& w = umbauwelt();
    Testzuschauer z;
    Bytes info;
    ASSERT_EQ(zulassen(z, info, w).art, draht::AUS_STROMINFO);
    ASSERT_GE(info.size(), 24u);
    EXPECT_EQ(u16le_lesen(info.data()), 1920);
    EXPECT_EQ(u16le_lesen(info.data() + 2), 1080);
    auto d = dekoder_fuer(info);
    EXPECT_TRUE(bild_der_groesse(z, d, 1920, 1080, 60s)) << w.protokoll();

    ASSERT_TRUE(w.xorg->modus_setzen("1280x720"));
    EXPECT_TRUE(bild_der_groesse(z, d, 1280, 720, 60s)) << w.protokoll();
    std::string p = w.protokoll();
    EXPECT_NE(p.find("(Aufloesung geaendert: Strom 1920x1080 -> 1280x720)"), std::string::npos) << p;
    EXPECT_EQ(p.find("Aufnahme gestoppt"), std::string::npos) << p;

    ASSERT_TRUE(w.xorg->abschalten());
    // The viewer hears first that no picture comes.
    auto lage = z.warten_auf(draht::AUS_LAGE, 30s);
    ASSERT_TRUE(lage) << w.protokoll();
    ASSERT_GE(lage->nutzlast.size(), 2u);
    EXPECT_EQ(lage->nutzlast[0], 1);
    EXPECT_TRUE(warten_bis([&] { return w.protokoll().find("Kein Bildschirm - warte auf seine Rueckkehr") !=
                                        std::string::npos; },
                           30s))
        << w.protokoll();
    EXPECT_NE(w.protokoll().find("Aufnahme gestoppt: Der Bildschirm ist nicht mehr angeschlossen (Code -3815)"),
              std::string::npos);
    EXPECT_TRUE(warten_bis([&] { return segmente_von(w.kind->pid()) == 0; }, 10s));

    ASSERT_TRUE(w.xorg->modus_setzen("1920x1080"));
    EXPECT_TRUE(bild_der_groesse(z, d, 1920, 1080, 60s)) << w.protokoll();
    // The restore tried every 3 s while the display was away, and said so once.
    EXPECT_EQ(zaehlen(w.protokoll(), "Kein Bildschirm - warte auf seine Rueckkehr"), 1u) << w.protokoll();
}

// With a fixed frame rate a still screen keeps the stream going: the held
// picture goes again at the frame rate, marked as a repeat, with its capture
// time and rising numbers. Gaming mode repeats nothing, fixed rate or not.
TEST(Streamen, FesteBildrateWiederholtDasStilleBildAusserImSpielmodus) {
    if (im_hostkind()) GTEST_SKIP();
    Welt& w = taktwelt();
    Testzuschauer z;
    Bytes info;
    ASSERT_EQ(zulassen(z, info, w).art, draht::AUS_STROMINFO);
    ASSERT_TRUE(z.eingabe_oeffnen(uint16_t(w.port + 1), 30s));
    Einstellungsbytes fest{.mbit = 10, .bildrate = 30, .feste_bildrate = true, .ton = false};
    ASSERT_TRUE(z.eingabe_senden(draht::IN_EINSTELLUNGEN, einstellungen_schreiben(fest)));

    // Repeats of one held picture: one capture time, numbers rising.
    std::map<uint64_t, std::vector<uint32_t>> wiederholt;
    const auto ende = std::chrono::steady_clock::now() + 60s;
    size_t meiste = 0;
    while (meiste < 10 && std::chrono::steady_clock::now() < ende) {
        auto n = z.nachricht_lesen(10s);
        ASSERT_TRUE(n) << n.fehler().text << "\n" << w.protokoll();
        if (n->kopf.art != draht::AUS_BILDINFO || n->nutzlast.size() != 24 || n->nutzlast[4] != 1) continue;
        auto& nummern = wiederholt[u64le_lesen(n->nutzlast.data() + 8)];
        nummern.push_back(u32le_lesen(n->nutzlast.data()));
        meiste = std::max(meiste, nummern.size());
    }
    ASSERT_GE(meiste, 10u) << w.protokoll();
    for (const auto& [aufnahme, nummern] : wiederholt)
        EXPECT_TRUE(std::is_sorted(nummern.begin(), nummern.end()) &&
                    std::adjacent_find(nummern.begin(), nummern.end()) == nummern.end())
            << "capture time " << aufnahme;

    // Gaming mode: a whole measurement period after the settings took
    // effect submits no repeat.
    fest.spielmodus = true;
    ASSERT_TRUE(z.eingabe_senden(draht::IN_EINSTELLUNGEN, einstellungen_schreiben(fest)));
    const std::string an = "Gaming an, feste Bildrate an";
    size_t messungen = 0;
    auto lesen_bis = [&](const std::function<bool()>& fertig) {
        const auto bis = std::chrono::steady_clock::now() + 60s;
        while (!fertig() && std::chrono::steady_clock::now() < bis) (void)z.nachricht_lesen(200ms);
        return fertig();
    };
    ASSERT_TRUE(lesen_bis([&] { return w.protokoll().find(an) != std::string::npos; })) << w.protokoll();
    messungen = zaehlen(w.protokoll(), "] | Aufnahme ");
    ASSERT_TRUE(lesen_bis([&] { return zaehlen(w.protokoll(), "] | Aufnahme ") >= messungen + 2; })) << w.protokoll();
    const std::string p = w.protokoll();
    const size_t letzte = p.rfind("] | Aufnahme ");
    const std::string zeile = p.substr(letzte, p.find('\n', letzte) - letzte);
    EXPECT_NE(zeile.find(" wdh 0.0/s,"), std::string::npos) << zeile;
}

// Repaints a display in turns until it goes out of scope.
class Maler {
public:
    explicit Maler(std::string anzeige)
        : anzeige_(std::move(anzeige)), faden_([this] {
              for (uint32_t i = 0; !halt_; ++i) {
                  malen(i % 2 ? 0x203040 : 0x402010, anzeige_);
                  std::this_thread::sleep_for(30ms);
              }
          }) {}
    ~Maler() {
        halt_ = true;
        faden_.join();
    }

private:
    std::string anzeige_;
    std::atomic<bool> halt_{false};
    std::thread faden_;
};

// A viewer whose decoder list offers H.264 alone.
Zuschauervorgabe nur_h264() {
    DecoderListe liste;
    liste.eintraege = {{0, 0, 2, 8, 0, 0}};
    const Bytes angebot = decoderliste_kodieren(liste);
    Bytes eintrag = {1, uint8_t(angebot.size())};
    eintrag.insert(eintrag.end(), angebot.begin(), angebot.end());
    Zuschauervorgabe vorgabe;
    vorgabe.roh_vorstellung = gruss_bauen(vorgabe.name, vorgabe.flags, eintrag);
    return vorgabe;
}

// The encoder hangs four times: each hang is declared once, the first three
// are followed by a probe and a fresh session, after the fourth the viewer
// is told that the encoder stands (host status 1, reason 6) for this run.
TEST(Streamen, VierHaengerDannSagtDerHostDassDerEncoderSteht) {
    if (im_hostkind()) GTEST_SKIP();
    Welt& w = wachewelt();
    Maler maler(w.anzeige);
    // A viewer that takes H.264 only: the probes after the hangs open small
    // H.264 sessions, which answer well within their deadline also on a
    // busy machine.
    Testzuschauer z(nur_h264());
    Bytes info;
    ASSERT_EQ(zulassen(z, info, w).art, draht::AUS_STROMINFO);
    bool steht = false;
    const auto ende = std::chrono::steady_clock::now() + 150s;
    while (!steht && std::chrono::steady_clock::now() < ende) {
        auto n = z.nachricht_lesen(30s);
        ASSERT_TRUE(n) << n.fehler().text << w.protokoll();
        steht = n->kopf.art == draht::AUS_LAGE && n->nutzlast.size() >= 2 && n->nutzlast[0] == 1 &&
                n->nutzlast[1] == 6;
    }
    EXPECT_TRUE(steht) << w.protokoll();
    const std::string p = w.protokoll();
    EXPECT_EQ(zaehlen(p, " antwortet nicht ("), 4u) << p;
    EXPECT_EQ(zaehlen(p, "Encoder: Probesitzung ("), 3u) << p;
    EXPECT_EQ(zaehlen(p, "keine neue Sitzung in diesem Lauf"), 1u) << p;
}

// A viewer without an input channel cannot ask for key frames: once it has
// gone 2 s without one, the host forces a key frame every 10 s while
// pictures flow, and says why once. The spacing is judged on the host's own
// clock, from the picture information that comes with each key picture: a
// key picture is decided at its submission, which comes after its capture
// and before its output, so the output of each key picture lies at least
// 10 s after the capture of the one before. Arrival times would add how
// long the machine took to encode and to read. The viewer takes H.264
// only, whose encoder takes a new data rate as it runs: HEVC's starts
// afresh with a key picture of its own reason, which the rule counts from
// as well.
TEST(Streamen, ZuschauerOhneEingabekanalBekommtAlleZehnSekundenEinSchluesselbild) {
    if (im_hostkind()) GTEST_SKIP();
    Welt& w = welt();
    Maler maler(w.anzeige);
    Testzuschauer z(nur_h264());
    Bytes info;
    const size_t ab = w.protokoll().size();  // this session's lines only
    ASSERT_EQ(zulassen(z, info, w).art, draht::AUS_STROMINFO);
    auto neu = [&] {
        const std::string p = w.protokoll();
        return p.size() > ab ? p.substr(ab) : std::string();
    };
    struct Schluesselbild {
        uint64_t aufnahme_us = 0, ausgabe_us = 0;
    };
    std::vector<Schluesselbild> schluesselbilder;
    std::optional<Schluesselbild> letzte_info;
    int bilder = 0;
    // Reads pictures until the host's log holds `text` and `mindestens` key
    // pictures came, or `frist` passed. A key picture is sent before its line
    // is written, so it may still be on its way when the line is seen.
    auto lesen_bis = [&](const std::string& text, size_t mindestens, std::chrono::seconds frist) {
        const auto ende = std::chrono::steady_clock::now() + frist;
        for (auto jetzt = std::chrono::steady_clock::now(); jetzt < ende; jetzt = std::chrono::steady_clock::now()) {
            auto n = z.nachricht_lesen(std::chrono::duration_cast<std::chrono::milliseconds>(ende - jetzt) + 1ms);
            if (!n) return false;
            if (n->kopf.art == draht::AUS_BILDINFO && n->nutzlast.size() >= draht::BILDINFO_LAENGE)
                letzte_info = Schluesselbild{u64le_lesen(n->nutzlast.data() + 8), u64le_lesen(n->nutzlast.data() + 16)};
            if (n->kopf.art == draht::AUS_BILD) {
                ++bilder;
                if ((n->kopf.flags & 1) && letzte_info) schluesselbilder.push_back(*letzte_info);
                letzte_info.reset();
            }
            if (schluesselbilder.size() >= mindestens && neu().find(text) != std::string::npos) return true;
        }
        return false;
    };
    // The stream's first picture, then the rule's first and second.
    ASSERT_TRUE(lesen_bis("Regel ohne Vollbildbitte (1. Mal)", 2, 40s)) << neu();
    // Pictures flow between the two key pictures: not only they come. How
    // many depends on the machine.
    bilder = 0;
    ASSERT_TRUE(lesen_bis("Regel ohne Vollbildbitte (2. Mal)", 3, 40s)) << neu();
    EXPECT_GT(bilder, 2);
    for (size_t i = 1; i < schluesselbilder.size(); ++i)
        EXPECT_GE(schluesselbilder[i].ausgabe_us - schluesselbilder[i - 1].aufnahme_us, 10'000'000u)
            << "Schluesselbild " << i << "\n" << neu();
    EXPECT_EQ(zaehlen(neu(), "Zuschauer ohne Vollbildbitte (aelterer Client: seit 2 s ohne Eingabekanal): alle 10 s "
                             "ein Schluesselbild in der laufenden Sitzung, solange Bilder gehen"),
              1u)
        << neu();
}

// ---- the host child ----------------------------------------------------------

TEST(Hostprozess, Laeuft) {
    hostkind_dienen();
}

}  // namespace
}  // namespace vx::test
