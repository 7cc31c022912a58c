// Sound on both sides with a private PulseAudio daemon (two null sinks, its
// own runtime folder; no real device is touched): the host's capture of
// the default sink's monitor hears a 1 kHz sine played into it, and the
// viewer's SDL output plays a 1 kHz sine into the second sink, recorded
// with parec. Plus the host tap's gap filling and the sender's slow-link
// gate with fed figures.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "draht/draht.h"
#include "host/basis/dienstseite.h"
#include "host/capture/systemton.h"
#include "plattform/hinweiston.h"
#include "plattform/tonaufnahme.h"
#include "src/anzeige/tonring.h"
#include "src/kern/protokoll.h"
#include "tests/werkzeug/kindprozess.h"
#include "tests/werkzeug/netz.h"
#include "tests/werkzeug/testhilfe.h"
#include "tests/werkzeug/xserver.h"
#include "tests/werkzeug/warten.h"

// Xlib last: its macros (None, Bool, Status) clash with names above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#undef Bool
#undef Status

namespace vx::test {
namespace {

using namespace std::chrono_literals;

constexpr double PI = 3.14159265358979323846;

// The daemon of this test program, with its own runtime folder.
class Tonserver {
public:
    Tonserver() {
        heim_.fuer_diesen_prozess();
        umgebung_ = heim_.umgebung();
        const std::string laufzeit = heim_.laufzeit().string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setenv("XDG_RUNTIME_DIR", laufzeit.c_str(), 1);
            ::execlp("pulseaudio", "pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--disallow-exit",
                     "--realtime=yes", "--high-priority=yes",
                     "--log-target=stderr", "--log-level=error", "--load=module-native-protocol-unix",
                     "--load=module-null-sink sink_name=quelle rate=48000",
                     "--load=module-null-sink sink_name=ziel rate=48000", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const std::string sock = laufzeit + "/pulse/native";
        for (int i = 0; i < 200 && !bereit(sock); ++i) std::this_thread::sleep_for(50ms);
        befehl("pactl set-default-sink quelle");
    }
    ~Tonserver() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int st;
            ::waitpid(pid_, &st, 0);
        }
    }
    const std::filesystem::path& laufzeit() const { return heim_.laufzeit(); }
    bool laeuft() const { return pid_ > 0 && ::access((heim_.laufzeit() / "pulse/native").c_str(), F_OK) == 0; }
    static int befehl(const std::string& b) { return std::system((b + " >/dev/null 2>&1").c_str()); }

private:
    static bool bereit(const std::string& sock) {
        struct stat st {};
        return ::stat(sock.c_str(), &st) == 0 && befehl("pactl info") == 0;
    }
    Heim heim_;
    std::map<std::string, std::string> umgebung_;
    pid_t pid_ = -1;
};

Tonserver& tonserver() {
    static Tonserver s;
    return s;
}

// The headless viewer playing into the sink "ziel" of the private server.
std::unique_ptr<Hintergrundkind> tonzuschauer_starten(const Heim& heim, const std::string& server,
                                                      const std::string& port) {
    auto umgebung = heim.umgebung();
    umgebung["PULSE_SERVER"] = server;
    umgebung["PULSE_SINK"] = "ziel";
    umgebung["SDL_AUDIODRIVER"] = "pulseaudio";
    return std::make_unique<Hintergrundkind>(
        ::vx::test::programm(), std::vector<std::string>{"--headless", "127.0.0.1:" + port, "--passwort", "richtig-geheim", "--ohne-maus"},
        umgebung);
}

// Whether the viewer's sound output started (it logs its format once).
testing::AssertionResult tonausgabe_laeuft(const Heim& heim) {
    const auto protokoll = heim.daten() / "protokoll.txt";
    if (warten_bis([&] { return datei_lesen(protokoll).find("Ton: SDL-Ausgabe 48000 Hz, 2 Kanaele") != std::string::npos; },
                   60s))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << datei_lesen(protokoll);
}

// `vexandrial --serve P` on its own Xvfb as a user runs it, capturing the
// monitor of the private server's default sink, with the password the
// viewers of these tests give.
struct Tonhost {
    Xvfb x{640, 480};
    Heim heim;
    std::string server = "unix:" + (tonserver().laufzeit() / "pulse/native").string();
    std::string port = std::to_string(freies_portpaar());
    std::unique_ptr<Hintergrundkind> prozess;

    Tonhost() {
        std::filesystem::create_directories(heim.daten());
        std::ofstream(heim.daten() / "host-password.txt") << "richtig-geheim\n";
        std::filesystem::permissions(heim.daten() / "host-password.txt",
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::replace);
        auto umgebung = heim.umgebung();
        umgebung["DISPLAY"] = x.anzeige();
        umgebung["PULSE_SERVER"] = server;
        prozess = std::make_unique<Hintergrundkind>(::vx::test::programm(), std::vector<std::string>{"--serve", port},
                                                    umgebung);
    }
};

std::vector<float> sinus(double hz, double sekunden, uint32_t rate = 48000) {
    std::vector<float> v(size_t(sekunden * rate) * 2);
    for (size_t i = 0; i < v.size() / 2; ++i) v[2 * i] = v[2 * i + 1] = float(0.5 * std::sin(2 * PI * hz * double(i) / rate));
    return v;
}

// Frequency from the rising zero crossings of the left channel, over the
// part where the signal is loud; and the longest quiet run inside it.
struct Analyse {
    double hz = 0;
    size_t laengste_stille = 0;  // frames
    size_t laut = 0;
};

Analyse analysieren(const std::vector<float>& stereo, uint32_t rate = 48000) {
    Analyse a;
    const size_t n = stereo.size() / 2;
    size_t erster = n, letzter = 0;
    for (size_t i = 0; i < n; ++i)
        if (std::abs(stereo[2 * i]) > 0.1f) {
            erster = std::min(erster, i);
            letzter = i;
        }
    if (erster >= letzter) return a;
    a.laut = letzter - erster;
    // Rising zero crossings per stretch of sound (a gap would break a
    // stretch instead of bending the count).
    double perioden = 0, spanne = 0;
    std::optional<double> anfang, zuletzt;
    size_t stille = 0;
    for (size_t i = erster + 1; i <= letzter; ++i) {
        const float x0 = stereo[2 * (i - 1)], x1 = stereo[2 * i];
        stille = std::abs(x1) < 1e-4f ? stille + 1 : 0;
        a.laengste_stille = std::max(a.laengste_stille, stille);
        // A stretch with a single crossing has no period: it is dropped, so
        // that the next crossing does not measure one across the gap.
        if (stille > 20 && anfang) {
            if (zuletzt && *zuletzt > *anfang) spanne += *zuletzt - *anfang;
            anfang.reset();
        }
        // The first sample of a gap is no crossing.
        const bool luecke_beginnt =
            std::abs(x1) < 1e-4f && i + 1 <= letzter && std::abs(stereo[2 * (i + 1)]) < 1e-4f;
        if (x0 < 0 && x1 >= 0 && !luecke_beginnt) {
            const double t = double(i - 1) + double(-x0 / (x1 - x0));
            if (!anfang) {
                anfang = t;
            } else {
                perioden += 1;
            }
            zuletzt = t;
        }
    }
    if (anfang && zuletzt && *zuletzt > *anfang) spanne += *zuletzt - *anfang;
    if (spanne > 0) a.hz = perioden * rate / spanne;
    return a;
}

void abspielen(const std::string& senke, const std::vector<float>& proben) {
    const std::string datei = "/proc/self/fd/0";
    FILE* p = ::popen(("pacat -p --raw --device=" + senke + " --format=float32le --rate=48000 --channels=2 " +
                       "--latency-msec=20 >/dev/null 2>&1")
                          .c_str(),
                      "w");
    ASSERT_TRUE(p);
    std::fwrite(proben.data(), sizeof(float), proben.size(), p);
    ::pclose(p);
}

// The frequency measure itself: silence inside the recording (a starved
// output, a host gap filled with silence) neither bends the frequency nor
// counts as sound, also when a burst shorter than a period sits between
// two gaps.
TEST(Tonanalyse, LueckenVerbiegenDieFrequenzNicht) {
    struct Fall {
        const char* was;
        size_t luecke, laut_dazwischen, anzahl;  // frames
    };
    const Fall faelle[] = {
        {"no gap", 0, 0, 0},
        {"ten gaps of 10 ms", 480, 4000, 10},
        {"gaps around bursts shorter than a period", 500, 30, 40},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.was);
        std::vector<float> v = sinus(1000, 2.0);
        // The gaps start 0.1 s in, at a phase that is no whole period.
        size_t pos = 4801;
        for (size_t k = 0; k < f.anzahl; ++k, pos += f.luecke + f.laut_dazwischen)
            std::fill(v.begin() + 2 * pos, v.begin() + 2 * (pos + f.luecke), 0.0f);
        const Analyse a = analysieren(v);
        EXPECT_NEAR(a.hz, 1000.0, 1.0);
        // A sample of the sine itself may fall on zero next to a gap.
        EXPECT_GE(a.laengste_stille, f.luecke);
        EXPECT_LE(a.laengste_stille, f.luecke + 2);
    }
}

TEST(Systemton, HostHoertDenSinusAmMonitorDerStandardsenke) {
    if (!tonserver().laeuft()) GTEST_SKIP() << "pulseaudio did not start";
    std::mutex sperre;
    std::vector<float> gehoert;
    host::Tonabgriff abgriff([&](std::span<const float> p, uint32_t, uint32_t rate, uint16_t kanaele) {
        EXPECT_EQ(rate, 48000u);
        EXPECT_EQ(kanaele, 2);
        std::lock_guard lock(sperre);
        gehoert.insert(gehoert.end(), p.begin(), p.end());
    });
    auto a = Tonaufnahme::starten([&](std::span<const float> p, uint32_t r, uint16_t k, uint64_t t) { abgriff.block(p, r, k, t); });
    ASSERT_TRUE(a) << a.fehler().text;
    // The monitor delivers silence as soon as the capture runs.
    ASSERT_TRUE(warten_bis([&] {
        std::lock_guard lock(sperre);
        return !gehoert.empty();
    }, 20s));
    abspielen("quelle", sinus(1000, 1.0));
    std::this_thread::sleep_for(300ms);
    a.wert().reset();
    const Analyse x = analysieren(gehoert);
    std::printf("Host: %.2f Hz ueber %zu Rahmen, laengste Stille %zu Rahmen\n", x.hz, x.laut, x.laengste_stille);
    EXPECT_NEAR(x.hz, 1000.0, 10.0);
    EXPECT_GT(x.laut, 40000u);
    // No invented gap; what the player itself drops on a loaded machine
    // stays below 150 ms.
    EXPECT_LE(x.laengste_stille, 7200u);
}

// parec on a sink's monitor, read on its own thread until stopped.
class Aufnahme {
public:
    explicit Aufnahme(const std::string& quelle) {
        const std::string geraet = "--device=" + quelle;
        int rohr[2];
        if (::pipe2(rohr, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(rohr[1], 1);
            ::execlp("parec", "parec", geraet.c_str(), "--raw", "--format=float32le", "--rate=48000",
                     "--channels=2", "--latency-msec=20", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(rohr[1]);
        leser_ = std::thread([this, fd = rohr[0]] {
            float puffer[4096];
            ssize_t n;
            while ((n = ::read(fd, puffer, sizeof puffer)) > 0) {
                std::lock_guard lock(sperre_);
                proben_.insert(proben_.end(), puffer, puffer + size_t(n) / sizeof(float));
            }
            ::close(fd);
        });
    }
    ~Aufnahme() { beenden(); }
    size_t anzahl() {
        std::lock_guard lock(sperre_);
        return proben_.size();
    }
    // Whether anything louder than `schwelle` was heard so far.
    bool klang(float schwelle) {
        std::lock_guard lock(sperre_);
        return std::any_of(proben_.begin(), proben_.end(), [&](float p) { return std::abs(p) > schwelle; });
    }
    // True once the recording holds sound followed by `stille` frames
    // without it: what was played has come through.
    bool verklungen(size_t stille) {
        std::lock_guard lock(sperre_);
        const size_t n = proben_.size() / 2;
        for (size_t i = n; i > 0; --i)
            if (std::abs(proben_[2 * (i - 1)]) > 0.1f) return n - i >= stille;
        return false;
    }
    std::vector<float> beenden() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int st;
            ::waitpid(pid_, &st, 0);
            pid_ = -1;
        }
        if (leser_.joinable()) leser_.join();
        std::lock_guard lock(sperre_);
        return proben_;
    }

private:
    pid_t pid_ = -1;
    std::thread leser_;
    std::mutex sperre_;
    std::vector<float> proben_;
};

// The sound line names the device's own rate, which a stream of another
// rate is converted to, not the stream's rate once more.
TEST(Systemton, TonzeileNenntDieRateDesGeraets) {
    if (!tonserver().laeuft()) GTEST_SKIP() << "pulseaudio did not start";
    ::setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    ::setenv("PULSE_SINK", "ziel", 1);
    protokoll_abholen();
    auto ausgabe = ton_ausgabe_starten(44100, 2);
    ASSERT_TRUE(ausgabe) << ausgabe.fehler().text;
    const auto zeilen = protokoll_abholen();
    ASSERT_EQ(zeilen.size(), 1u) << testing::PrintToString(zeilen);
    EXPECT_EQ(zeilen[0], "Ton: SDL-Ausgabe 44100 Hz, 2 Kanaele, float32; Geraet 48000 Hz");
}

TEST(Systemton, ZuschauerSpieltDenSinusInDieZweiteSenke) {
    if (!tonserver().laeuft()) GTEST_SKIP() << "pulseaudio did not start";
    ::setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    ::setenv("PULSE_SINK", "ziel", 1);
    // The recording runs (a monitor delivers silence too) before anything
    // plays, and the output pulls before the sine starts: on a loaded
    // machine either may take seconds, and a ring nobody reads keeps only
    // its newest 120 ms.
    Aufnahme aufnahme("ziel.monitor");
    ASSERT_TRUE(warten_bis([&] { return aufnahme.anzahl() > 0; }, 20s));
    auto ausgabe = ton_ausgabe_starten(48000, 2);
    ASSERT_TRUE(ausgabe) << ausgabe.fehler().text;
    TonRing& ring = *(*ausgabe)->ring;
    const std::vector<float> stille(960, 0.0f);
    uint64_t geschrieben = 0;
    const auto abgeholt = [&] {
        std::lock_guard lock(ring.sperre);
        return geschrieben - ring.fuellung - ring.ueberschrieben.load();
    };
    for (const auto frist = std::chrono::steady_clock::now() + 20s;
         abgeholt() < 4800 && std::chrono::steady_clock::now() < frist;) {
        ton_schreiben(**ausgabe, stille);
        geschrieben += 480;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(abgeholt(), 4800u) << "the output never pulled";
    // 1.5 s of sine, as the host sends it: one 10 ms packet every 10 ms.
    // A head start of 90 ms (under the 120 ms maximum) stands for the
    // network's jitter, so that a loaded test machine does not starve it.
    const std::vector<float> s = sinus(1000, 1.5);
    const auto beginn = std::chrono::steady_clock::now();
    for (size_t i = 0; i * 960 < s.size(); ++i) {
        ton_schreiben(**ausgabe, std::span<const float>(s.data() + i * 960, std::min<size_t>(960, s.size() - i * 960)));
        if (i >= 9) std::this_thread::sleep_until(beginn + (i - 8) * 10ms);
    }
    std::this_thread::sleep_for(300ms);
    const uint64_t aussetzer = ring.aussetzer.load();
    ausgabe.wert().reset();
    const Analyse x = analysieren(aufnahme.beenden());
    std::printf("Zuschauer: %.2f Hz ueber %zu Rahmen, laengste Stille %zu Rahmen, %llu Aussetzer\n", x.hz, x.laut,
                x.laengste_stille, (unsigned long long)aussetzer);
    EXPECT_NEAR(x.hz, 1000.0, 10.0);
    EXPECT_GT(x.laut, 60000u);
    // An underrun plays silence only until the 30 ms target is met again;
    // the output thread starved by a loaded machine stays below 150 ms.
    EXPECT_LE(x.laengste_stille, 7200u);
}

// The X bell of a display as XKB reports it to a client that asks.
class Glockenohr {
public:
    explicit Glockenohr(const std::string& anzeige) : d_(XOpenDisplay(anzeige.c_str())) {
        int op = 0, fehler = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        if (!d_ || !XkbQueryExtension(d_, &op, &ereignis_, &fehler, &major, &minor)) return;
        XkbSelectEvents(d_, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask);
        XSync(d_, False);
        bereit_ = true;
    }
    ~Glockenohr() {
        if (d_) XCloseDisplay(d_);
    }
    bool bereit() const { return bereit_; }
    // The bells heard so far.
    int gehoert() {
        while (XPending(d_) > 0) {
            XEvent e;
            XNextEvent(d_, &e);
            if (e.type == ereignis_ && reinterpret_cast<XkbAnyEvent*>(&e)->xkb_type == XkbBellNotify) ++glocken_;
        }
        return glocken_;
    }

private:
    Display* d_;
    int ereignis_ = 0;
    int glocken_ = 0;
    bool bereit_ = false;
};

// The allow request's alert: the sound theme's event sound reaches the
// sound server; without a sound server, or when the theme lacks the
// sound, the X bell rings instead.
TEST(Hinweiston, KlangthemaSonstGlocke) {
    if (!tonserver().laeuft()) GTEST_SKIP() << "pulseaudio did not start";
    Xvfb x(320, 240);
    ::setenv("DISPLAY", x.anzeige().c_str(), 1);
    // The sound server of this test speaks for every sound: no other output
    // of the machine may stand in.
    ::setenv("CANBERRA_DRIVER", "pulse", 1);
    Glockenohr ohr(x.anzeige());
    ASSERT_TRUE(ohr.bereit());
    Aufnahme aufnahme("quelle.monitor");
    ASSERT_TRUE(warten_bis([&] { return aufnahme.anzahl() > 0; }, 20s));
    // The library keeps what it looked up in a cache of the user's: this
    // test's own, so that nothing earlier counts.
    TempOrdner zwischenspeicher;
    ::setenv("XDG_CACHE_HOME", zwischenspeicher.pfad().c_str(), 1);
    const std::string server = "unix:" + (tonserver().laufzeit() / "pulse/native").string();
    // In this order: a sound that played leaves the library connected.
    const struct Fall {
        const char* name;
        std::string pulse_server;
        const char* ereignis;
        plattform::Tonweg weg;
    } faelle[] = {
        {"no sound server", "unix:/nicht/da", "message-new-instant", plattform::Tonweg::Glocke},
        {"a sound the theme lacks", server, "vexandrial-gibt-es-nicht", plattform::Tonweg::Glocke},
        {"the theme's sound", server, "message-new-instant", plattform::Tonweg::Klangthema},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        ::setenv("PULSE_SERVER", f.pulse_server.c_str(), 1);
        const int glocken = ohr.gehoert();
        const auto t = plattform::hinweiston_spielen(f.ereignis, "Test");
        EXPECT_EQ(t.weg, f.weg) << t.grund;
        if (f.weg == plattform::Tonweg::Glocke) {
            EXPECT_TRUE(warten_bis([&] { return ohr.gehoert() > glocken; }, 20s));
            EXPECT_FALSE(aufnahme.klang(0.01f));
        } else {
            EXPECT_TRUE(warten_bis([&] { return aufnahme.klang(0.01f); }, 20s));
            EXPECT_EQ(ohr.gehoert(), glocken);
        }
    }
    ::unsetenv("PULSE_SERVER");
    ::unsetenv("CANBERRA_DRIVER");
}

// Whether a statistics line of the host log counts sound packets and bytes.
bool ton_pakete_gezaehlt(const std::string& protokoll) {
    for (size_t i = protokoll.find("| Ton: "); i != std::string::npos; i = protokoll.find("| Ton: ", i + 1)) {
        long pakete = 0;
        double kb = 0;
        if (std::sscanf(protokoll.c_str() + i, "| Ton: %ld Pakete, %lf kB", &pakete, &kb) == 2 && pakete > 0 && kb > 0)
            return true;
    }
    return false;
}

// Host and viewer as a user runs them: `vexandrial --serve P` under its own
// Xvfb, capturing the monitor of the server's default sink, and the console
// session playing into the second sink.
TEST(Systemton, HostSchicktDenSinusZumZuschauer) {
    if (!tonserver().laeuft()) GTEST_SKIP() << "pulseaudio did not start";
    Tonhost host;
    Heim zuschauer_heim;

    Aufnahme aufnahme("ziel.monitor");
    ASSERT_TRUE(warten_bis([&] { return aufnahme.anzahl() > 0; }, 20s));
    auto zuschauer = tonzuschauer_starten(zuschauer_heim, host.server, host.port);
    // The viewer's output starts with the host's first AUS_TONFORMAT.
    ASSERT_TRUE(tonausgabe_laeuft(zuschauer_heim));
    abspielen("quelle", sinus(1000, 2.0));
    // Host and viewer pass the sound on a little late, later on a loaded
    // machine: the recording ends once a quiet longer than any gap the
    // checks below allow (48,000 frames) follows it.
    EXPECT_TRUE(warten_bis([&] { return aufnahme.verklungen(60000); }, 30s));
    zuschauer->beenden(1s);
    host.prozess->beenden(5s);
    const Analyse a = analysieren(aufnahme.beenden());
    std::printf("Host -> Zuschauer: %.2f Hz ueber %zu Rahmen, laengste Stille %zu Rahmen\n", a.hz, a.laut,
                a.laengste_stille);
    EXPECT_NEAR(a.hz, 1000.0, 10.0);
    EXPECT_GT(a.laut, 80000u);  // of 96,000
    // Two whole programs share the processor here, each starved now and then
    // on a loaded machine; the output's own 150 ms bound is held by the
    // test of the output alone. A gap of half the sine is a fault.
    EXPECT_LE(a.laengste_stille, 48000u);
}

// Record streams of the host's sound capture in the private daemon.
int systemton_stroeme() {
    FILE* p = ::popen("pactl list source-outputs 2>/dev/null", "r");
    if (!p) return -1;
    std::string text;
    char puffer[4096];
    size_t n;
    while ((n = std::fread(puffer, 1, sizeof puffer, p)) > 0) text.append(puffer, n);
    ::pclose(p);
    int zahl = 0;
    for (size_t i = text.find("media.name = \"Systemton\""); i != std::string::npos;
         i = text.find("media.name = \"Systemton\"", i + 1))
        ++zahl;
    return zahl;
}

// The host records the system sound only while a viewer is there: the
// record stream goes when the viewer leaves and comes back with the next;
// the statistics line counts the packets sent meanwhile.
TEST(Systemton, AufnahmeEndetMitDemLetztenZuschauer) {
    if (!tonserver().laeuft()) GTEST_SKIP() << "pulseaudio did not start";
    Tonhost host;
    const auto host_protokoll = host.heim.daten() / "host-protokoll.txt";
    ASSERT_TRUE(warten_bis([&] { return std::filesystem::exists(host_protokoll); }, 30s));
    EXPECT_EQ(systemton_stroeme(), 0);

    for (int runde = 1; runde <= 2; ++runde) {
        Heim zuschauer_heim;
        auto zuschauer = tonzuschauer_starten(zuschauer_heim, host.server, host.port);
        ASSERT_TRUE(tonausgabe_laeuft(zuschauer_heim));
        EXPECT_EQ(systemton_stroeme(), 1) << "round " << runde;
        // The statistics line (every 5 s while the viewer is there) counts
        // the sound packets sent.
        if (runde == 1) {
            EXPECT_TRUE(warten_bis([&] { return ton_pakete_gezaehlt(datei_lesen(host_protokoll)); }, 30s))
                << datei_lesen(host_protokoll);
        }
        zuschauer->beenden(1s);
        EXPECT_TRUE(warten_bis([] { return systemton_stroeme() == 0; }, 20s))
            << "round " << runde << "\n" << datei_lesen(host_protokoll);
    }
    const std::string p = datei_lesen(host_protokoll);
    size_t abgemeldet = 0;
    for (size_t i = p.find("Ton abgemeldet"); i != std::string::npos; i = p.find("Ton abgemeldet", i + 1)) ++abgemeldet;
    EXPECT_EQ(abgemeldet, 2u) << p;
    host.prozess->beenden(5s);
}

// The console viewer, playing the host's sound, ends on Ctrl+C and on
// SIGTERM as it does without sound: the sound output leaves both signals
// to the process.
TEST(Systemton, KonsolenzuschauerEndetAufSignalWaehrendTonSpielt) {
    if (!tonserver().laeuft()) GTEST_SKIP() << "pulseaudio did not start";
    Tonhost host;
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(::strsignal(signal));
        Heim zuschauer_heim;
        Aufnahme aufnahme("ziel.monitor");
        auto zuschauer = tonzuschauer_starten(zuschauer_heim, host.server, host.port);
        ASSERT_TRUE(tonausgabe_laeuft(zuschauer_heim));
        std::thread spieler([] { abspielen("quelle", sinus(1000, 3.0)); });
        // Sent once the viewer plays the sine into its sink.
        const bool gehoert = warten_bis([&] { return aufnahme.klang(0.1f); }, 30s);
        ::kill(zuschauer->pid(), signal);
        const bool geendet = warten_bis([&] { return !zuschauer->laeuft(); }, 20s);
        spieler.join();
        EXPECT_TRUE(gehoert);
        EXPECT_TRUE(geendet);
        EXPECT_EQ(zuschauer->beenden(1s), 128 + signal);
    }
    host.prozess->beenden(5s);
}

TEST(Systemton, LueckeWirdMitStilleGefuellt) {
    std::vector<uint32_t> pakete;
    size_t stille = 0;
    host::Tonabgriff abgriff([&](std::span<const float> p, uint32_t rahmen, uint32_t, uint16_t) {
        pakete.push_back(rahmen);
        if (p[0] == 0.0f && p.back() == 0.0f) stille += rahmen;
    });
    const std::vector<float> block(480 * 2, 0.5f);
    protokoll_abholen();
    abgriff.block(block, 48000, 2, 1'000'000);
    abgriff.block(block, 48000, 2, 1'010'000);  // contiguous
    EXPECT_EQ(pakete.size(), 2u);
    abgriff.block(block, 48000, 2, 1'120'000);  // 100 ms missing
    EXPECT_EQ(stille, 4800u);
    EXPECT_EQ(pakete.size(), 2u + 3u + 1u);     // 2048 + 2048 + 704 frames of silence, then the block
    stille = 0;
    abgriff.block(block, 48000, 2, 7'200'000);  // 6 s: nothing inserted
    EXPECT_EQ(stille, 0u);
    // A mono block is sent as stereo with both channels equal.
    std::vector<float> zwei;
    host::Tonabgriff mono([&](std::span<const float> p, uint32_t, uint32_t, uint16_t k) {
        EXPECT_EQ(k, 2);
        zwei.assign(p.begin(), p.end());
    });
    mono.block(std::vector<float>{0.1f, 0.2f}, 48000, 1, std::nullopt);
    EXPECT_EQ(zwei, (std::vector<float>{0.1f, 0.1f, 0.2f, 0.2f}));
}

// A link fed with pictures and the sender's 10 ms packets (48 kHz stereo:
// 3,840 bytes, 384,000 bytes per second of sound), draining at a set rate.
struct Leitung {
    double abfluss = 0;     // bytes per second
    double bilder = 0;      // picture bytes per second put in
    double unversandt = 0;
    uint64_t uebergeben = 0;
    int64_t jetzt_us = 0;
    uint32_t gesendet = 0, gedrosselt = 0, verworfen = 0;

    void laufen(host::Tontor& tor, int64_t dauer_us) {
        for (const int64_t ende = jetzt_us + dauer_us; jetzt_us < ende; jetzt_us += 10'000) {
            const double rein = bilder * 0.01;
            unversandt = std::max(0.0, unversandt + rein - abfluss * 0.01);
            uebergeben += uint64_t(rein);
            host::TontorEingabe e;
            e.unversandt = uint32_t(unversandt);
            e.uebergeben = uebergeben;
            e.jetzt_us = jetzt_us;
            e.grenze = 128 * 1024;
            e.paket = 3840;
            e.tonrate = 384000;
            const host::Tonentscheid d = tor.pruefen(e);
            if (d == host::Tonentscheid::Verwerfen) {
                ++verworfen;
                continue;
            }
            ++(d == host::Tonentscheid::Senden ? gesendet : gedrosselt);
            unversandt += 3848;
            uebergeben += 3848;
        }
    }
};

TEST(Systemton, TorLaesstTonNurBeiLangsamerLeitungFallen) {
    struct Fall {
        const char* name;
        double abfluss, bilder;
        bool langsam;
        uint32_t verworfen_min, verworfen_max;  // of 300 packets
    };
    const Fall faelle[] = {
        // The backlog never reaches the limit.
        {"schnelle Leitung", 10e6, 2e6, false, 0, 0},
        // Over the limit, but the link drains 1.56 times the sound's rate.
        {"Rueckstau, Abfluss reicht", 600e3, 1e6, false, 0, 0},
        // Less than 1.25 times: slow after the first 1 s window, and sound
        // goes while the backlog stays over the limit.
        {"langsame Leitung", 400e3, 1e6, true, 150, 200},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        host::Tontor tor;
        Leitung l{f.abfluss, f.bilder};
        l.laufen(tor, 3'000'000);
        EXPECT_EQ(tor.langsam(), f.langsam);
        EXPECT_GE(l.verworfen, f.verworfen_min);
        EXPECT_LE(l.verworfen, f.verworfen_max);
        EXPECT_EQ(l.gesendet + l.gedrosselt + l.verworfen, 300u);
    }
}

TEST(Systemton, TorSendetAufGuthabenUndOeffnetWiederBeiSchnellerLeitung) {
    host::Tontor tor;
    Leitung l{400e3, 1e6};
    l.laufen(tor, 2'000'000);
    ASSERT_TRUE(tor.langsam());
    // Fed figures: the backlog held between half the limit and the limit,
    // the link draining 400,000 bytes per second. A packet needs 3,848
    // bytes of credit; 10 ms earn 0.82 x 400,000 / 100 = 3,280.
    uint32_t durch = 0, weg = 0;
    host::TontorEingabe e;
    e.unversandt = 96 * 1024;
    e.uebergeben = l.uebergeben - uint64_t(l.unversandt) + e.unversandt;  // what left the socket goes on
    e.jetzt_us = l.jetzt_us;
    e.grenze = 128 * 1024;
    e.paket = 3840;
    e.tonrate = 384000;
    const auto laufen = [&](int pakete, uint64_t je_paket) {
        for (int i = 0; i < pakete; ++i) {
            e.jetzt_us += 10'000;
            e.uebergeben += je_paket;
            const host::Tonentscheid d = tor.pruefen(e);
            ++(d == host::Tonentscheid::Verwerfen ? weg : durch);
        }
    };
    laufen(200, 4000);
    EXPECT_TRUE(tor.langsam());
    EXPECT_NEAR(double(durch) / 200, 3280.0 / 3848, 0.05);
    // The link gets fast: the first window without drops opens the gate.
    e.unversandt = 0;
    laufen(250, 100'000);
    EXPECT_FALSE(tor.langsam());
    EXPECT_EQ(tor.pruefen(e), host::Tonentscheid::Senden);
}

TEST(Systemton, TorSendetWennDieLeitungStillsteht) {
    // Nothing drains at all: slow and dropping after 1 s, then after 2.5 s
    // without progress the sound goes out (the stall check takes over).
    host::Tontor tor;
    Leitung l{0, 1e6};
    l.laufen(tor, 2'500'000);
    EXPECT_TRUE(tor.langsam());
    EXPECT_GT(l.verworfen, 100u);
    l.verworfen = l.gedrosselt = 0;
    l.laufen(tor, 1'000'000);
    EXPECT_EQ(l.gedrosselt, 100u);
    EXPECT_EQ(l.verworfen, 0u);
}

TEST(Systemton, TonformatNachricht) {
    EXPECT_EQ(host::tonformat_kodieren(44100, 2), (std::vector<uint8_t>{0x44, 0xAC, 0, 0, 2, 1, 0, 0}));
}

// A viewer session's line that records what the sound sender sends.
struct Tonleitung final : host::Zuschauerleitung {
    std::vector<uint8_t> arten;
    uint64_t generation() const override { return 5; }
    uint32_t unversandt() const override { return 0; }
    uint64_t gesendet() const override { return 0; }
    int64_t byte_grenze() const override { return 1 << 20; }
    std::optional<uint32_t> faehigkeiten() const override { return std::nullopt; }
    bool senden(uint8_t art, const uint8_t*, uint32_t) override {
        arten.push_back(art);
        return true;
    }
};
Tonleitung* g_tonleitung = new Tonleitung;

// With the viewer's sound setting off nothing of the sound goes out, not
// even its format; switched on again, the format comes first, then the
// samples.
TEST(Systemton, AusgeschalteterTonSendetNichts) {
    static const host::Dienstseite seite = [] {
        host::Dienstseite s = host::dienstseite();
        s.generation = [] { return uint64_t(5); };
        s.zuschauer_da = [] { return true; };
        s.mit_leitung = [](void (*arbeit)(host::Zuschauerleitung&, void*), void* kontext) {
            arbeit(*g_tonleitung, kontext);
            return true;
        };
        return s;
    }();
    host::dienstseite_eintragen(seite);
    const std::vector<float> proben(2 * 480, 0.25f);
    host::ton_gewuenscht_setzen(false);
    host::ton_senden(proben, 480, 48000, 2);
    host::ton_senden(proben, 480, 48000, 2);
    EXPECT_TRUE(g_tonleitung->arten.empty());
    host::ton_gewuenscht_setzen(true);
    host::ton_senden(proben, 480, 48000, 2);
    EXPECT_EQ(g_tonleitung->arten, (std::vector<uint8_t>{draht::AUS_TONFORMAT, draht::AUS_TON}));
}

}  // namespace
}  // namespace vx::test
