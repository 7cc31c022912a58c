// The stream against a real link: the host engine (a child of this program)
// in a network namespace of the test's own, the console viewer in another,
// joined by a veth pair whose host side a token bucket limits. The host's
// screen changes all the time, so the encoder fills whatever rate it gets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <cstdio>
#include <random>
#include <sstream>
#include <thread>

#include "tests/werkzeug/hostkind.h"
#include "tests/werkzeug/nachbarnetz.h"
#include "tests/werkzeug/netz.h"
#include "tests/werkzeug/testhilfe.h"
#include "tests/werkzeug/warten.h"
#include "tests/werkzeug/xserver.h"

// Xlib last: its macros clash with other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vx::test {
namespace {

using namespace std::chrono_literals;
using Uhr = std::chrono::steady_clock;

// The link tests judge the rate controller by what arrives, so their waits
// read the logs less often than other tests do.
constexpr auto PRUEFTAKT = 100ms;

constexpr int BREITE = 640, HOEHE = 480;

bool befehl(const std::string& zeile) { return std::system((zeile + " >/dev/null 2>&1").c_str()) == 0; }

TEST(Hostprozess, Laeuft) { hostkind_dienen(); }

// The host child with its home; started on the thread of its namespace,
// which outlives it.
struct Host {
    Heim heim;
    uint16_t port = 0;
    std::string passwort;
    std::unique_ptr<Hintergrundkind> kind;
    std::string protokoll() const { return datei_lesen(heim.daten() / "host-protokoll.txt"); }
};

void host_starten(Host& h, const std::string& anzeige) {
    h.port = freies_portpaar();
    auto umgebung = h.heim.umgebung();
    umgebung["DISPLAY"] = anzeige;
    if (std::getenv("VX_MESSUNG")) umgebung["VX_MESSUNG"] = "1";
    auto host = hostkind_starten(h.port, umgebung);
    h.kind = std::move(host.kind);
    h.passwort = host.passwort;
}

// The console viewer; its standard output goes to a file the test reads.
struct Zuschauer {
    Heim heim;
    std::unique_ptr<Hintergrundkind> kind;
    std::filesystem::path ausgabe() const { return heim.heim() / "ausgabe.txt"; }
    std::string aus() const { return datei_lesen(ausgabe()); }
};

void zuschauer_starten(Zuschauer& z, const std::string& ziel, const std::string& passwort,
                       const std::vector<std::string>& zusatz) {
    std::vector<std::string> a = {"-c", "exec \"$0\" \"$@\" > \"$VX_AUSGABE\" 2>&1", ::vx::test::programm(), "--headless", ziel,
                                  "--passwort", passwort, "--ohne-maus"};
    a.insert(a.end(), zusatz.begin(), zusatz.end());
    auto umgebung = z.heim.umgebung();
    umgebung["VX_AUSGABE"] = z.ausgabe().string();
    z.kind = std::make_unique<Hintergrundkind>("/bin/sh", a, umgebung);
}

// Repaints a patch of the screen with noise all the time: small enough for
// the encoder to keep its frame rate, costly enough in bits to fill a
// narrow link.
class Rauschen {
public:
    explicit Rauschen(const std::string& anzeige, int breite = 96, int hoehe = 72)
        : faden_([this, anzeige, breite, hoehe] { laufen(anzeige, breite, hoehe); }) {}
    ~Rauschen() {
        halt_ = true;
        faden_.join();
    }

private:
    void laufen(const std::string& anzeige, int b, int h) {
        Display* d = XOpenDisplay(anzeige.c_str());
        if (!d) return;
        Window w = DefaultRootWindow(d);
        GC gc = XCreateGC(d, w, 0, nullptr);
        auto* daten = static_cast<char*>(std::malloc(size_t(b) * h * 4));
        XImage* bild = XCreateImage(d, DefaultVisual(d, 0), 24, ZPixmap, 0, daten, b, h, 32, 0);
        std::minstd_rand zufall(7);
        while (!halt_) {
            auto* p = reinterpret_cast<uint32_t*>(daten);
            for (int i = 0; i < b * h; ++i) p[i] = uint32_t(zufall());
            XPutImage(d, w, gc, bild, 0, 0, std::min(BREITE / 3, BREITE - b), std::min(HOEHE / 3, HOEHE - h),
                      unsigned(b), unsigned(h));
            XSync(d, False);
            std::this_thread::sleep_for(25ms);
        }
        XDestroyImage(bild);
        XFreeGC(d, gc);
        XCloseDisplay(d);
    }
    std::atomic<bool> halt_{false};
    std::thread faden_;
};

// Every rate the host applied: (Mbit/s, decision kind), oldest first.
std::vector<std::pair<double, std::string>> angewandte_raten(const std::string& protokoll) {
    const std::string kopf = "Datenrate automatisch: ";
    std::vector<std::pair<double, std::string>> r;
    for (size_t i = protokoll.find(kopf); i != std::string::npos; i = protokoll.find(kopf, i + 1)) {
        const size_t ende = protokoll.find('\n', i);
        const std::string zeile = protokoll.substr(i + kopf.size(), ende == std::string::npos ? ende : ende - i);
        double mbit = 0;
        char art[40] = {};
        if (std::sscanf(zeile.c_str(), "%lf Mbit/s (vorher %*f; %39[^,],", &mbit, art) == 2) r.emplace_back(mbit, art);
    }
    return r;
}

// Pictures the console viewer decoded by its last status line.
long decodiert(const std::string& aus) {
    const std::string marke = "s | decodiert ";
    const size_t i = aus.rfind(marke);
    return i == std::string::npos ? -1 : std::strtol(aus.c_str() + i + marke.size(), nullptr, 10);
}

constexpr double LEITUNG_MBIT = 2.0;

TEST(Leitung, GedrosselteLeitungSenktDieRateUnterIhreGrenze) {
    if (im_hostkind()) GTEST_SKIP();
    Nachbarnetz netz(true);
    ASSERT_TRUE(netz.bereit()) << netz.fehler();
    // The X server, its painter and the host share one namespace, so they
    // reach each other the way X clients do by default.
    std::unique_ptr<Xvfb> x;
    std::unique_ptr<Rauschen> rauschen;
    Host host;
    std::string fehler;
    netz.ausfuehren([&] {
        try {
            x = std::make_unique<Xvfb>(BREITE, HOEHE);
        } catch (const std::exception& f) {
            fehler = f.what();
            return;
        }
        rauschen = std::make_unique<Rauschen>(x->anzeige());
        host_starten(host, x->anzeige());
    });
    ASSERT_TRUE(x) << fehler;
    ASSERT_FALSE(host.passwort.empty());
    Zuschauer z;
    const std::string ziel = std::string(Nachbarnetz::HOST_ADRESSE) + ":" + std::to_string(host.port);
    netz.hier([&] { zuschauer_starten(z, ziel, host.passwort, {"--set", "20,30,0,0,0,auto"}); });

    // The automatic rate starts with the viewer's settings and runs a while
    // on the open link, so the controller knows its delays there.
    ASSERT_TRUE(warten_bis([&] { return host.protokoll().find("Einstellungen: Datenrate automatisch (") !=
                                        std::string::npos; },
                           60s, PRUEFTAKT))
        << host.protokoll() << "\n--- viewer ---\n" << z.aus();
    ASSERT_TRUE(warten_bis([&] { return decodiert(z.aus()) > 20; }, 120s, PRUEFTAKT)) << z.aus();
    // A decision of the start-up must not count for the narrow link: wait
    // until none came for 3 s.
    size_t offen = angewandte_raten(host.protokoll()).size();
    auto ruhig_seit = Uhr::now();
    warten_bis(
        [&] {
            const size_t n = angewandte_raten(host.protokoll()).size();
            if (n != offen) {
                offen = n;
                ruhig_seit = Uhr::now();
            }
            return Uhr::now() - ruhig_seit >= 3s;
        },
        15s, PRUEFTAKT);

    // The link narrows to less than the encoder makes: the controller says
    // so. The deadlines here only bound a wait: on a loaded machine the
    // encoder and the viewer fall behind and every step comes later.
    bool gedrosselt = false;
    netz.ausfuehren([&] {
        gedrosselt = befehl("tc qdisc add dev " + netz.geraet_dort() + " root tbf rate 2mbit burst 32kb latency 200ms");
    });
    ASSERT_TRUE(gedrosselt) << "tc tbf on " << netz.geraet_dort();
    const auto beginn = Uhr::now();
    ASSERT_TRUE(warten_bis(
        [&] {
            const auto r = angewandte_raten(host.protokoll());
            for (size_t i = offen; i < r.size(); ++i)
                if (r[i].second == "Ueberlast") return true;
            return false;
        },
        60s, PRUEFTAKT))
        << host.protokoll();
    const double bis_ueberlast = std::chrono::duration<double>(Uhr::now() - beginn).count();

    // It settles at or below the link rate, and pictures keep coming.
    ASSERT_TRUE(warten_bis(
        [&] {
            auto r = angewandte_raten(host.protokoll());
            return r.size() > offen && r.back().first <= LEITUNG_MBIT;
        },
        90s, PRUEFTAKT))
        << host.protokoll();
    const long bilder_vorher = decodiert(z.aus());
    std::this_thread::sleep_for(6s);
    const auto gedrosselt_raten = angewandte_raten(host.protokoll());
    EXPECT_LE(gedrosselt_raten.back().first, LEITUNG_MBIT) << host.protokoll();
    const long bilder_nachher = decodiert(z.aus());
    // Pictures keep coming; on a loaded machine a status line may show none
    // new for a while.
    EXPECT_TRUE(warten_bis([&] { return decodiert(z.aus()) > bilder_vorher; }, 60s, PRUEFTAKT)) << z.aus();

    std::printf("Ueberlast nach %.1f s; gedrosselt: %.1f Mbit/s; %ld Bilder in 6 s gedrosselt\n", bis_ueberlast,
                gedrosselt_raten.back().first, bilder_nachher - bilder_vorher);

    // The limit goes: the rate climbs back above the link rate it had. How
    // far it climbs depends on what the encoder makes of the picture on this
    // machine (more than twice the link on a quiet one).
    bool frei = false;
    netz.ausfuehren([&] { frei = befehl("tc qdisc del dev " + netz.geraet_dort() + " root"); });
    ASSERT_TRUE(frei) << "tc qdisc del on " << netz.geraet_dort();
    const size_t gedrosselt_bis = gedrosselt_raten.size();
    const auto offen_seit = Uhr::now();
    EXPECT_TRUE(warten_bis(
        [&] {
            const auto r = angewandte_raten(host.protokoll());
            return r.size() > gedrosselt_bis && r.back().second == "Luft" && r.back().first > LEITUNG_MBIT;
        },
        120s, PRUEFTAKT))
        << host.protokoll();
    const double bis_oben = std::chrono::duration<double>(Uhr::now() - offen_seit).count();
    const long bilder_offen = decodiert(z.aus());
    std::this_thread::sleep_for(3s);
    std::printf("frei: %.1f Mbit/s nach %.1f s; %.1f Bilder/s\n", angewandte_raten(host.protokoll()).back().first,
                bis_oben, double(decodiert(z.aus()) - bilder_offen) / 3.0);
    z.kind->beenden(100ms);
    host.kind->beenden();
    rauschen.reset();
    x.reset();
}

// One status line of the console viewer: its second, the delay from the
// host's capture to the picture here, and what arrived in the last 3 s.
struct Statuszeile {
    double sekunde = 0;
    double verzoegerung_ms = -1;  // -1 while the clocks are not aligned
    double empfangen_mbit = 0;
};

std::vector<Statuszeile> statuszeilen(const std::string& aus) {
    std::vector<Statuszeile> r;
    std::istringstream zeilen(aus);
    for (std::string z; std::getline(zeilen, z);) {
        const size_t marke = z.find("s | decodiert ");
        if (marke == std::string::npos) continue;
        Statuszeile s;
        s.sekunde = std::strtod(z.c_str(), nullptr);
        if (const size_t v = z.find("| Verzoegerung "); v != std::string::npos)
            s.verzoegerung_ms = std::strtod(z.c_str() + v + 15, nullptr);
        if (const size_t e = z.find("| empfangen "); e != std::string::npos)
            s.empfangen_mbit = std::strtod(z.c_str() + e + 12, nullptr);
        r.push_back(s);
    }
    return r;
}

// The host of the link tests with its screen and painter, in the neighbour
// namespace; the link limited from the start when `tbf` is given.
struct Strecke {
    Nachbarnetz netz{true};
    std::unique_ptr<Xvfb> x;
    std::unique_ptr<Rauschen> rauschen;
    Host host;
    std::string fehler;

    // The painter's patch: small enough for the encoder to keep its frame
    // rate, costly enough in bits to fill a narrow link.
    explicit Strecke(const std::string& tbf, int rausch_breite = 96, int rausch_hoehe = 72) {
        if (!netz.bereit()) {
            fehler = netz.fehler();
            return;
        }
        netz.ausfuehren([&] {
            if (!tbf.empty() && !befehl("tc qdisc add dev " + netz.geraet_dort() + " root tbf " + tbf)) {
                fehler = "tc tbf on " + netz.geraet_dort();
                return;
            }
            try {
                x = std::make_unique<Xvfb>(BREITE, HOEHE);
            } catch (const std::exception& f) {
                fehler = f.what();
                return;
            }
            rauschen = std::make_unique<Rauschen>(x->anzeige(), rausch_breite, rausch_hoehe);
            host_starten(host, x->anzeige());
        });
        if (fehler.empty() && host.passwort.empty()) fehler = "host did not start";
    }
    ~Strecke() {
        if (host.kind) host.kind->beenden();
        rauschen.reset();
        x.reset();
    }
    std::string ziel() const { return std::string(Nachbarnetz::HOST_ADRESSE) + ":" + std::to_string(host.port); }
};

// The settings a viewer sends a host it has nothing stored for: the host's
// own rate and frame rate with the automatic data rate.
const std::vector<std::string> VOREINSTELLUNG = {"--set", "150,120,0,0,1,auto"};
// Wider than the smallest rate the controller may choose (2 Mbit/s of
// pictures) by more than the transport's headers and the margin it keeps
// under a link: a 2 Mbit/s shaper carries 1.9 Mbit/s of messages, and no
// rate of the controller empties its queue.
constexpr const char* SCHMALE_LEITUNG = "rate 3mbit burst 32kbit latency 400ms";
constexpr double SCHMAL_MBIT = 3.0;
// The painter's patch behind the narrow link, 2.25 times the default's
// area: at the start rate the stream runs far enough above the link that
// the shaper's queue grows (with the default patch its delay peaked at 262
// to 373 ms). Its pictures stay under the bytes the controller allows the
// screen's content, which would otherwise lower the rate without an
// overload.
constexpr int SCHMAL_RAUSCHEN_BREITE = 144, SCHMAL_RAUSCHEN_HOEHE = 108;

// One console viewer's session over the link: its status lines, once
// `fertig` holds for them or `frist` has passed.
struct Schlangenlauf {
    std::vector<Statuszeile> zeilen;
    std::string aus;
};

Schlangenlauf sitzung_beobachten(Strecke& s, const std::vector<std::string>& einstellungen,
                                 const std::function<bool(const std::vector<Statuszeile>&)>& fertig,
                                 std::chrono::seconds frist) {
    Schlangenlauf lauf;
    Zuschauer z;
    s.netz.hier([&] { zuschauer_starten(z, s.ziel(), s.host.passwort, einstellungen); });
    EXPECT_TRUE(warten_bis([&] { return decodiert(z.aus()) > 0; }, 120s, PRUEFTAKT)) << z.aus();
    warten_bis([&] { return fertig(statuszeilen(z.aus())); }, frist, PRUEFTAKT);
    z.kind->beenden(100ms);
    lauf.aus = z.aus();
    lauf.zeilen = statuszeilen(lauf.aus);
    for (const Statuszeile& l : lauf.zeilen)
        std::printf("%4.0f s  Verzoegerung %7.1f ms  empfangen %4.1f Mbit/s\n", l.sekunde, l.verzoegerung_ms,
                    l.empfangen_mbit);
    return lauf;
}

// The first status line from which on `n` lines in a row show a delay below
// `ms`; none when there is no such run.
std::optional<size_t> darunter_ab(const std::vector<Statuszeile>& z, double ms, size_t n) {
    size_t folge = 0;
    for (size_t i = 0; i < z.size(); ++i) {
        folge = z[i].verzoegerung_ms >= 0 && z[i].verzoegerung_ms < ms ? folge + 1 : 0;
        if (folge == n) return i + 1 - n;
    }
    return std::nullopt;
}

// The start rate of each settings line of the automatic rate in the host's
// log from `ab` on: (Mbit/s, at the first start of the engine).
std::vector<std::pair<double, bool>> startraten(const std::string& protokoll, size_t ab) {
    const std::string kopf = "Einstellungen: Datenrate automatisch (";
    std::vector<std::pair<double, bool>> r;
    for (size_t i = protokoll.find(kopf, ab); i != std::string::npos; i = protokoll.find(kopf, i + 1)) {
        const size_t ende = protokoll.find('\n', i);
        const std::string zeile = protokoll.substr(i, ende == std::string::npos ? ende : ende - i);
        const bool erster_start = zeile.find(" zum Start") != std::string::npos;
        r.emplace_back(std::strtod(zeile.c_str() + kopf.size(), nullptr), erster_start);
    }
    return r;
}

double hoechste_verzoegerung(const std::vector<Statuszeile>& z, size_t bis) {
    double h = 0;
    for (size_t i = 0; i < std::min(bis, z.size()); ++i) h = std::max(h, z[i].verzoegerung_ms);
    return h;
}

// The stream starts far above a link of 3 Mbit/s whose shaper queues 400 ms:
// the automatic rate steps down to a rate the link carries, so its queue can
// empty. The next viewer's session starts at the rate the link held instead
// of far above it. How fast the encoder fills the link and how soon the
// delay falls depends on the machine: the test judges the controller's
// decisions in the host's log, and prints the delays.
TEST(Leitung, SchmaleLeitungSenktDieRateDarunterUndDieNaechsteSitzungBeginntDarunter) {
    if (im_hostkind()) GTEST_SKIP();
    Strecke s(SCHMALE_LEITUNG, SCHMAL_RAUSCHEN_BREITE, SCHMAL_RAUSCHEN_HOEHE);
    ASSERT_TRUE(s.fehler.empty()) << s.fehler;
    // The first session ends as soon as the controller holds a rate at or
    // below the link; it raises a rate only after seconds of quiet, so the
    // session ends on that rate.
    const auto darunter = [&](const auto&) {
        const auto r = angewandte_raten(s.host.protokoll());
        return !r.empty() && r.back().first <= SCHMAL_MBIT;
    };
    const Schlangenlauf erste = sitzung_beobachten(s, VOREINSTELLUNG, darunter, 150s);
    const std::string protokoll = s.host.protokoll();
    const auto raten = angewandte_raten(protokoll);
    ASSERT_FALSE(raten.empty()) << protokoll;
    // It came down to the link or below it. On a quick machine the link's
    // queue makes it an overload; on a slow one the viewer lowers its frame
    // rate first, and the ceiling for the screen's content at that rate may
    // take the rate under the link before the link fills.
    const double gehalten = raten.back().first;
    EXPECT_LE(gehalten, SCHMAL_MBIT) << erste.aus << "\n--- host ---\n" << protokoll;
    std::string schritte;
    for (const auto& [mbit, art] : raten) schritte += " " + art + " " + std::to_string(mbit).substr(0, 4);

    // The next session starts at that rate: not the engine's first start,
    // not the viewer's 150 Mbit/s.
    const auto zweiter_start = [&](const auto&) { return !startraten(s.host.protokoll(), protokoll.size()).empty(); };
    sitzung_beobachten(s, VOREINSTELLUNG, zweiter_start, 150s);
    const std::string protokoll2 = s.host.protokoll();
    const auto start = startraten(protokoll2, protokoll.size());
    ASSERT_FALSE(start.empty()) << protokoll2.substr(protokoll.size());
    EXPECT_FALSE(start.front().second) << protokoll2.substr(protokoll.size());
    EXPECT_NEAR(start.front().first, gehalten, 0.05) << protokoll2.substr(protokoll.size());
    EXPECT_LE(start.front().first, SCHMAL_MBIT) << protokoll2.substr(protokoll.size());

    const auto ab = darunter_ab(erste.zeilen, 100, 5);
    double erstes_bild = 0;
    for (const Statuszeile& z : erste.zeilen)
        if (z.verzoegerung_ms >= 0) {
            erstes_bild = z.sekunde;
            break;
        }
    std::printf("erste Sitzung:%s; %.1f Mbit/s nach %.0f s (erste Zeile mit Verzoegerung: %.0f s, hoechste "
                "Verzoegerung %.0f ms, unter 100 ms ab %s); zweite Sitzung: Start bei %.1f Mbit/s\n",
                schritte.c_str(), gehalten, erste.zeilen.empty() ? 0.0 : erste.zeilen.back().sekunde, erstes_bild,
                hoechste_verzoegerung(erste.zeilen, erste.zeilen.size()),
                ab ? (std::to_string(int(erste.zeilen[*ab].sekunde)) + " s").c_str() : "-", start.front().first);
}

// A fixed rate above the link: nothing lowers it, so the shaper's queue
// stays the delay. A measurement, started by name.
TEST(Leitung, DISABLED_FesteRateUeberDerLeitungMessen) {
    if (im_hostkind()) GTEST_SKIP();
    Strecke s(SCHMALE_LEITUNG, SCHMAL_RAUSCHEN_BREITE, SCHMAL_RAUSCHEN_HOEHE);
    ASSERT_TRUE(s.fehler.empty()) << s.fehler;
    const Schlangenlauf l = sitzung_beobachten(s, {"--set", "150,120,0,0,1"}, [](const auto&) { return false; }, 60s);
    EXPECT_FALSE(l.zeilen.empty());
}

// The benchmark's verdicts from the console's output: (Mbit/s, verdict) per
// step, and the recommended rate (0 without one).
struct Benchmarkbild {
    std::vector<std::pair<uint32_t, std::string>> schritte;
    uint32_t empfehlung = 0;
};

Benchmarkbild benchmark_lesen(const std::string& aus) {
    Benchmarkbild b;
    std::istringstream zeilen(aus);
    for (std::string z; std::getline(zeilen, z);) {
        unsigned nr = 0, von = 0, fps = 0, mbit = 0;
        char name[64] = {};
        if (std::sscanf(z.c_str(), "Benchmark %u/%u: %63[^,], %u fps, %u Mbit/s:", &nr, &von, name, &fps, &mbit) == 5) {
            const std::string urteil = z.ends_with(" - bestanden")       ? "bestanden"
                                       : z.ends_with(" - nicht bestanden") ? "nicht bestanden"
                                                                           : "gescheitert";
            b.schritte.emplace_back(mbit, urteil);
        }
        if (std::sscanf(z.c_str(), "Benchmark fertig. Empfehlung: %63[^,], %u Bilder/s, %u Mbit/s", name, &fps,
                        &mbit) == 3)
            b.empfehlung = mbit;
    }
    return b;
}

// The console's benchmark against a host behind a link of 10 Mbit/s: the
// steps above it fill its queue and fail, the steps below pass, and the
// recommendation lies below it. The pass rule asks for a chain of at most
// 30 ms at the full frame rate, which the checking build on a loaded
// machine does not reach even below the link: a measurement, started by
// name. The screen is
// painted with noise instead of the host's test picture, whose loop of
// twelve frames came to 0.3 Mbit/s and never filled the link.
TEST(Leitung, DISABLED_BenchmarkUeberDerLeitungMessen) {
    if (im_hostkind()) GTEST_SKIP();
    constexpr uint32_t LINK_MBIT = 10;
    Strecke s("rate 10mbit burst 64kbit latency 400ms", 320, 240);
    ASSERT_TRUE(s.fehler.empty()) << s.fehler;
    Zuschauer z;
    s.netz.hier([&] {
        zuschauer_starten(z, s.ziel(), s.host.passwort,
                          {"--benchmark", "3", "--ohne-testbild", "--benchmark-auswahl", "4:2,4,20,40:30"});
    });
    ASSERT_TRUE(warten_bis([&] { return !z.kind->laeuft(); }, 300s, PRUEFTAKT)) << z.aus();
    EXPECT_EQ(z.kind->beenden(), 0);
    const std::string aus = z.aus();
    std::printf("%s\n", aus.c_str());
    const Benchmarkbild b = benchmark_lesen(aus);
    ASSERT_EQ(b.schritte.size(), 4u) << aus;
    // A step above the link cannot pass; one below passes where the machine
    // keeps the frame rate and the chain, so that is counted, not asserted.
    size_t darunter = 0, bestanden = 0;
    for (const auto& [mbit, urteil] : b.schritte) {
        if (mbit >= LINK_MBIT) {
            EXPECT_EQ(urteil, "nicht bestanden") << mbit << " Mbit/s";
        } else {
            ++darunter;
            bestanden += urteil == "bestanden";
        }
    }
    if (b.empfehlung) {
        EXPECT_LT(b.empfehlung, LINK_MBIT);
    }
    std::printf("unter der Leitung bestanden: %zu von %zu; Empfehlung %u Mbit/s\n", bestanden, darunter, b.empfehlung);
    // The host's own word on each step: the settings it took and what its
    // encoder sent every 5 s.
    std::istringstream host(s.host.protokoll());
    for (std::string zeile; std::getline(host, zeile);)
        if (zeile.starts_with("Einstellungen: ") || zeile.find("] Bild: ") != std::string::npos)
            std::printf("Host: %s\n", zeile.c_str());
}

// The link dies while the viewer only receives: its channels' probes notice
// it, the session ends with the lost-connection notice, and the viewer is
// back once the link returns. A short cut ends nothing.
TEST(Leitung, ToteLeitungBemerktDerZuschauer) {
    if (im_hostkind()) GTEST_SKIP();
    Nachbarnetz netz(true);
    ASSERT_TRUE(netz.bereit()) << netz.fehler();
    std::unique_ptr<Xvfb> x;
    std::unique_ptr<Rauschen> rauschen;
    Host host;
    std::string fehler;
    netz.ausfuehren([&] {
        try {
            x = std::make_unique<Xvfb>(BREITE, HOEHE);
        } catch (const std::exception& f) {
            fehler = f.what();
            return;
        }
        rauschen = std::make_unique<Rauschen>(x->anzeige());
        host_starten(host, x->anzeige());
    });
    ASSERT_TRUE(x) << fehler;
    ASSERT_FALSE(host.passwort.empty());
    Zuschauer z;
    const std::string ziel = std::string(Nachbarnetz::HOST_ADRESSE) + ":" + std::to_string(host.port);
    netz.hier([&] { zuschauer_starten(z, ziel, host.passwort, {}); });
    ASSERT_TRUE(warten_bis([&] { return decodiert(z.aus()) > 20; }, 60s, PRUEFTAKT)) << z.aus();
    const std::string verbunden = "Zuschauer verbunden: ";
    const std::string verloren = "Verbindung: ";
    auto leitung = [&](const char* zustand) {
        bool ok = false;
        netz.ausfuehren([&] { ok = befehl("ip link set dev " + netz.geraet_dort() + " " + zustand); });
        return ok;
    };

    // Two seconds without a link: the pictures come again in the same session.
    size_t ab = z.aus().size();
    ASSERT_TRUE(leitung("down"));
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(leitung("up"));
    const long nach_kurzem = decodiert(z.aus());
    ASSERT_TRUE(warten_bis([&] { return decodiert(z.aus()) > nach_kurzem + 20; }, 60s, PRUEFTAKT)) << z.aus();
    EXPECT_EQ(z.aus().find(verloren, ab), std::string::npos) << z.aus().substr(ab);
    EXPECT_EQ(vorkommen(host.protokoll(), verbunden), 1u) << host.protokoll();

    // A long cut: the viewer says so while the link is still down (the cut
    // lasts at least 30 s, and on a loaded machine until the notice came) ...
    ab = z.aus().size();
    ASSERT_TRUE(leitung("down"));
    const auto schnitt = Uhr::now();
    EXPECT_TRUE(warten_bis([&] { return z.aus().find(verloren, ab) != std::string::npos; }, 90s, PRUEFTAKT))
        << z.aus().substr(ab);
    const double bis_bemerkt = std::chrono::duration<double>(Uhr::now() - schnitt).count();
    std::this_thread::sleep_until(schnitt + 30s);
    ab = z.aus().size();
    ASSERT_TRUE(leitung("up"));
    // ... and is back with a new session once the link returns.
    EXPECT_TRUE(warten_bis([&] { return vorkommen(host.protokoll(), verbunden) >= 2; }, 60s, PRUEFTAKT)) << host.protokoll();
    EXPECT_TRUE(warten_bis([&] { return z.aus().find("Erstes Bild", ab) != std::string::npos; }, 60s, PRUEFTAKT))
        << z.aus().substr(ab);
    std::printf("tote Leitung bemerkt nach %.1f s\n", bis_bemerkt);
    z.kind->beenden(100ms);
    host.kind->beenden();
    rauschen.reset();
    x.reset();
}

// The viewer's settings wish reaches the encoder of the running session at
// its next rest point, and the host answers with the settings in force.
// The same settings again ask for a key picture.
TEST(Leitung, EinstellungswunschErreichtDenLaufendenEncoder) {
    if (im_hostkind()) GTEST_SKIP();
    Xvfb x(BREITE, HOEHE);
    Rauschen rauschen(x.anzeige());
    Host host;
    host_starten(host, x.anzeige());
    ASSERT_FALSE(host.passwort.empty());
    Zuschauer z;
    // The viewer starts with the values the host's session opens with, so
    // the wish is the first change of the session's values: the host names
    // only the first one it sets at a rest point. On a loaded machine the
    // start values of the console's own settings were set before the wish
    // arrived, and their line was the one logged.
    zuschauer_starten(z, "127.0.0.1:" + std::to_string(host.port), host.passwort,
                      {"--set", "150,120,0,0,1,0", "--set-danach", "3,3,15,0,0,0", "--set-danach", "6,3,15,0,0,0"});

    // The deadlines only bound the waits: on a loaded machine the host took
    // more than 30 s to take the wish.
    const std::string angewandt = "Einstellungen: 3 Mbit/s, 15 fps, Gaming aus, feste Bildrate aus, Ton aus";
    ASSERT_TRUE(warten_bis([&] { return host.protokoll().find(angewandt) != std::string::npos; }, 120s, PRUEFTAKT))
        << host.protokoll() << "\n--- viewer ---\n" << z.aus();
    const auto beginn = Uhr::now();
    EXPECT_TRUE(warten_bis(
        [&] {
            return host.protokoll().find("Encoder: neue Werte fuer die laufende Sitzung (15 fps, 3.0 Mbit/s) nach ") !=
                   std::string::npos;
        },
        120s, PRUEFTAKT))
        << host.protokoll();
    const double bis_encoder = std::chrono::duration<double>(Uhr::now() - beginn).count();
    // AUS_EINSTELLUNGEN with the values in force reaches the viewer.
    EXPECT_TRUE(warten_bis([&] { return z.aus().find("Host meldet: Some((3, 15, false, false, false, false))") !=
                                        std::string::npos; },
                           120s, PRUEFTAKT))
        << z.aus();
    // The repeat is applied with a key picture.
    EXPECT_TRUE(warten_bis([&] { return host.protokoll().find(angewandt + " (laufende Sitzung, mit Schluesselbild)") !=
                                        std::string::npos; },
                           120s, PRUEFTAKT))
        << host.protokoll();
    std::printf("Encoder folgt nach %.2f s\n", bis_encoder);
    z.kind->beenden(100ms);
    host.kind->beenden();
}

}  // namespace
}  // namespace vx::test
