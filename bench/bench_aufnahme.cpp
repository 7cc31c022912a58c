// The host's picture path per 1920x1080 picture, from the X server's damage
// to the encrypted AUS_BILD bytes handed to the socket: the capture layer's
// grab and conversion, the encoder, framing into the gather list, and the
// record channel's encryption and send. And the pictures per second held
// while the screen changes 60 times a second. Beside it the conversion
// alone (direct forms against libswscale) and a bare shared-memory grab.
//
// Starts its own Xvfb (1920x1080) and a loopback TCP pair; needs Xvfb.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "bench/bench_hilfe.h"
#include "draht/draht.h"
#include "host/kodierung/encoder.h"
#include "host/kodierung/encoderausgabe.h"
#include "host/kodierung/kandidaten.h"
#include "host/service/kanal.h"
#include "plattform/anzeigen_x11.h"
#include "plattform/aufnahme_x11.h"
#include "plattform/bgra_direkt.h"
#include "plattform/bgra_wandlung.h"
#include "plattform/kompression.h"
#include "plattform/x11.h"
#include "src/verbindung/secure.h"

// Xlib last: its macros clash with other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace {

using namespace std::chrono_literals;
using vx::plattform::Aufnahmeprobe;
using vx::plattform::Probenstatus;

constexpr uint32_t BREITE = 1920, HOEHE = 1080;

int64_t jetzt_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A private X server for the whole program, ended at exit.
struct Server {
    pid_t pid = -1;
    std::string anzeige;
    Server() {
        int rohr[2];
        if (pipe(rohr) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(rohr[0]);
            std::string fd = std::to_string(rohr[1]);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten",
                  "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(rohr[1]);
        char puffer[16] = {};
        ssize_t n = read(rohr[0], puffer, sizeof puffer - 1);
        close(rohr[0]);
        if (n <= 0) return;
        anzeige = ":" + std::string(puffer, size_t(n - (puffer[n - 1] == '\n' ? 1 : 0)));
        setenv("DISPLAY", anzeige.c_str(), 1);
    }
    ~Server() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};
Server& server() {
    static Server s;
    return s;
}

struct Maler {
    Display* d = nullptr;
    GC gc{};
    uint32_t n = 0;
    Maler() {
        d = vx::plattform::x11_oeffnen(server().anzeige.c_str());
        if (d) gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
    }
    ~Maler() {
        if (d) {
            XFreeGC(d, gc);
            XCloseDisplay(d);
        }
    }
    // A changing picture: stripes that move, so the encoder has work.
    // Without `warten` the requests are only sent: the server may still be
    // drawing when the call returns.
    void malen(bool warten = true) {
        ++n;
        for (uint32_t i = 0; i < 16; ++i) {
            XSetForeground(d, gc, (n * 0x10204 + i * 0x3377AA) & 0xFFFFFF);
            XFillRectangle(d, DefaultRootWindow(d), gc, int((i * 120 + n * 7) % BREITE), 0, 120, HOEHE);
        }
        if (warten)
            XSync(d, False);
        else
            XFlush(d);
    }
};

// Samples of the capture layer, taken by the benchmark thread.
struct Empfang {
    std::mutex m;
    std::condition_variable cv;
    std::deque<Aufnahmeprobe> proben;
    void nehmen(const Aufnahmeprobe& p) {
        if (p.status != Probenstatus::Komplett) return;
        std::lock_guard l(m);
        proben.push_back(p);
        cv.notify_one();
    }
    std::optional<Aufnahmeprobe> warten() {
        std::unique_lock l(m);
        if (!cv.wait_for(l, 5s, [&] { return !proben.empty(); })) return std::nullopt;
        Aufnahmeprobe p = proben.front();
        proben.pop_front();
        return p;
    }
};

// The record channel of the host over loopback, its viewer draining it.
struct Leitung {
    vx::host::KanalZeiger host{vx_chan_anlegen()};
    std::optional<vx::SichererKanal> zuschauer;
    int host_fd = -1;
    std::atomic<bool> fertig{false};
    std::thread leser;
    Leitung() {
        auto [c, s] = vx::bench::tcp_paar();
        host_fd = s;
        vx::krypto::Schluessel32 hs{}, zs{};
        vx::krypto::zufall(hs);
        vx::krypto::zufall(zs);
        const auto prolog = vx::als_bytes(vx::draht::PROLOG_BILD);
        auto h = std::async(std::launch::async, [&] {
            return vx_chan_accept(host.get(), host_fd, hs.data(), prolog.data(), prolog.size());
        });
        vx::HandschlagVorgabe v;
        v.statisch = &zs;
        v.prolog = prolog;
        v.frist = vx::Monoton::now() + vx::HANDSCHLAG_FRIST;
        auto r = vx::handschlag_fuehren(vx::Socket(c), v);
        if (h.get() == 0 && std::holds_alternative<vx::SichererKanal>(r))
            zuschauer.emplace(std::move(std::get<vx::SichererKanal>(r)));
        if (!zuschauer) return;
        leser = std::thread([this] {
            std::vector<uint8_t> ziel(1 << 20);
            while (!fertig.load() && recv(zuschauer->socket.fd(), ziel.data(), ziel.size(), 0) > 0) {
            }
        });
    }
    ~Leitung() {
        fertig.store(true);
        if (zuschauer) shutdown(zuschauer->socket.fd(), SHUT_RDWR);
        shutdown(host_fd, SHUT_RDWR);
        if (leser.joinable()) leser.join();
        zuschauer.reset();
        close(host_fd);
    }
};

// A session of the candidate as the host opens it; keeps the last sample.
vx::KompressionRef sitzung(int kandidat, std::optional<vx::Kodierprobe>& letzte) {
    const auto& k = vx::host::codec_kandidat(kandidat);
    vx::KompressionRef s;
    vx::Kompressionssitzung::anlegen(BREITE, HOEHE, k.codec, false,
                                     [&letzte](uint64_t, int32_t st, uint32_t, const vx::Kodierprobe* p) {
                                         if (st == 0 && p) letzte = *p;
                                     },
                                     s);
    if (!s) return nullptr;
    s->setzen(vx::KEigenschaft::ProfileLevel, *vx::profil_konstante_suchen(k.profilname));
    s->setzen(vx::KEigenschaft::RealTime, true);
    s->setzen(vx::KEigenschaft::AllowFrameReordering, false);
    s->setzen(vx::KEigenschaft::AllowOpenGOP, false);
    vx::host::encoder_raten_setzen(*s, 0, vx::host::raten_packen(60, 20'000), true);
    s->vorbereiten();
    return s;
}

struct Messwerte {
    int64_t warten = 0, griff = 0, wandlung = 0, codieren = 0, rahmen = 0, senden = 0, gesamt = 0;
    int64_t bytes = 0;
};

// One picture from the sample to the socket; false on failure.
bool weitergeben(const Aufnahmeprobe& p, vx::Kompressionssitzung& s, std::optional<vx::Kodierprobe>& letzte,
                 Leitung& l, uint32_t nummer, Messwerte& m) {
    int64_t a = jetzt_us();
    letzte.reset();
    if (s.bild_codieren(p.bild, vx::Medienzeit{p.pts_us, 1'000'000}, {}, nummer == 0, uint64_t(p.pts_us) << 4,
                        nullptr) != 0 ||
        !letzte)
        return false;
    int64_t b = jetzt_us();
    std::vector<vx::ByteSpan> einheiten;
    if (!vx::host::bild_teile(*letzte, letzte->schluesselbild, {}, einheiten)) return false;
    auto info = vx::host::bildinfo_kodieren(nummer, false, uint64_t(p.pts_us), uint64_t(b));
    uint32_t nutzlast = 0;
    for (auto t : einheiten) nutzlast += uint32_t(4 + t.size());
    auto k1 = vx::draht::kopf_kodieren({vx::draht::AUS_BILDINFO, 0, 0, 24});
    auto k2 = vx::draht::kopf_kodieren({vx::draht::AUS_BILD, uint8_t(letzte->schluesselbild), 0, nutzlast});
    static const uint8_t START[4] = {0, 0, 0, 1};
    std::vector<vx_teil> teile{{k1.data(), 8}, {info.data(), 24}, {k2.data(), 8}};
    for (auto t : einheiten) {
        teile.push_back({START, 4});
        teile.push_back({t.data(), t.size()});
    }
    int64_t c = jetzt_us();
    if (vx_chan_send(l.host.get(), teile.data(), int(teile.size())) != 0) return false;
    int64_t d = jetzt_us();
    m.warten += p.pts_us - p.schaden_us;
    m.griff += p.griff_dauer_us;
    m.wandlung += p.wandel_dauer_us;
    m.codieren += b - a;
    m.rahmen += c - b;
    m.senden += d - c;
    m.gesamt += d - p.schaden_us;
    m.bytes += nutzlast;
    return true;
}

uint32_t erste_anzeige() {
    auto liste = vx::plattform::anzeigen_lesen();
    return liste && !liste->empty() ? liste->front().id : 0;
}

// Arguments: the codec candidate, and 1 for the old way (every conversion
// through libswscale).
void BM_SchadenBisAusBild(benchmark::State& state) {
    const int kandidat = int(state.range(0));
    if (server().anzeige.empty()) return state.SkipWithError("no Xvfb");
    Maler maler;
    Leitung leitung;
    std::optional<vx::Kodierprobe> letzte;
    auto s = sitzung(kandidat, letzte);
    if (!maler.d || !leitung.zuschauer || !s) return state.SkipWithError("set-up failed");
    vx::dispatch::Schlange schlange("local.vexandrial.bench");
    Empfang empfang;
    vx::plattform::Bildschirmaufnahme aufnahme(schlange, [&](const Aufnahmeprobe& p) { empfang.nehmen(p); }, nullptr);
    std::string fehler;
    vx::plattform::Aufnahmevorgabe v{erste_anzeige(), BREITE, HOEHE, vx::host::kandidat_eingabeformat(kandidat), 0, 8};
    v.nur_libswscale = state.range(1) != 0;
    if (aufnahme.starten(v, fehler) != 0) return state.SkipWithError(fehler.c_str());
    empfang.warten();  // the first picture of the start
    Messwerte m;
    uint32_t nummer = 0;
    for (auto _ : state) {
        maler.malen();
        auto p = empfang.warten();
        if (!p || !weitergeben(*p, *s, letzte, leitung, nummer++, m)) return state.SkipWithError("picture lost");
    }
    aufnahme.stoppen();
    const double n = double(std::max<uint32_t>(nummer, 1)) * 1000.0;
    state.counters["schaden_ms"] = double(m.warten) / n;
    state.counters["griff_ms"] = double(m.griff) / n;
    state.counters["wandlung_ms"] = double(m.wandlung) / n;
    state.counters["codieren_ms"] = double(m.codieren) / n;
    state.counters["rahmen_ms"] = double(m.rahmen) / n;
    state.counters["verschluesseln_ms"] = double(m.senden) / n;
    state.counters["gesamt_ms"] = double(m.gesamt) / n;
    state.counters["kB_je_bild"] = double(m.bytes) / n;
}
BENCHMARK(BM_SchadenBisAusBild)
    ->Args({4, 1})
    ->Args({4, 0})
    ->Args({3, 1})
    ->Args({3, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(120);

// The screen changes 60 times a second for 3 s; how many pictures reach the
// socket per second (capture paced to 60 fps, H.264). Argument 1: the old way.
void BM_Gehalten60(benchmark::State& state) {
    if (server().anzeige.empty()) return state.SkipWithError("no Xvfb");
    Leitung leitung;
    std::optional<vx::Kodierprobe> letzte;
    auto s = sitzung(4, letzte);
    if (!leitung.zuschauer || !s) return state.SkipWithError("set-up failed");
    vx::dispatch::Schlange schlange("local.vexandrial.bench");
    std::atomic<uint32_t> gesendet{0};
    Messwerte m;
    vx::plattform::Bildschirmaufnahme aufnahme(
        schlange,
        [&](const Aufnahmeprobe& p) {
            if (p.status == Probenstatus::Komplett && weitergeben(p, *s, letzte, leitung, gesendet.load(), m))
                gesendet.fetch_add(1);
        },
        nullptr);
    std::string fehler;
    vx::plattform::Aufnahmevorgabe v{erste_anzeige(), BREITE, HOEHE, vx::FORMAT_420F, 1.0 / 60, 8};
    v.nur_libswscale = state.range(0) != 0;
    for (auto _ : state) {
        if (aufnahme.starten(v, fehler) != 0) return state.SkipWithError(fehler.c_str());
        std::atomic<bool> halt{false};
        std::thread mal([&] {
            Maler maler;
            auto naechst = std::chrono::steady_clock::now();
            while (!halt.load()) {
                maler.malen();
                naechst += std::chrono::microseconds(16'667);
                std::this_thread::sleep_until(naechst);
            }
        });
        auto beginn = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(3s);
        uint32_t n = gesendet.load();
        double sek = std::chrono::duration<double>(std::chrono::steady_clock::now() - beginn).count();
        halt.store(true);
        mal.join();
        aufnahme.stoppen();
        state.counters["bilder_je_s"] = double(n) / sek;
    }
}
BENCHMARK(BM_Gehalten60)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

// A BGRX picture of stripes, with noise like a desktop with content or
// without as flat blocks; rows of `zeile` bytes.
std::vector<uint8_t> quellbild(uint32_t breite, uint32_t hoehe, size_t zeile, bool rauschen) {
    std::vector<uint8_t> quelle(zeile * hoehe);
    uint32_t z = 1;
    for (uint32_t y = 0; y < hoehe; ++y)
        for (uint32_t x = 0; x < 4 * breite; ++x) {
            z = z * 1664525u + 1013904223u;
            quelle[y * zeile + x] = uint8_t((x / 64 + y / 32) * 37 + (rauschen ? z >> 29 : 0));
        }
    return quelle;
}

// One 1920x1080 BGRX picture (stripes and noise, like a desktop with
// content) into the encoder's formats. Arguments: the format (0 '420f',
// 1 'x420', 2 'xf44') and the way (0 libswscale as before, 1 direct SSE2,
// 2 direct plain).
void BM_Wandlung(benchmark::State& state) {
    static const uint32_t FORMATE[] = {vx::FORMAT_420F, vx::FORMAT_X420, vx::FORMAT_XF44};
    const uint32_t format = FORMATE[state.range(0)];
    const size_t zeile = 4 * size_t(BREITE) + 64;
    const std::vector<uint8_t> quelle = quellbild(BREITE, HOEHE, zeile, true);
    vx::PixelpufferRef ziel;
    if (vx::pixelpuffer_anlegen(BREITE, HOEHE, format, ziel) != vx::PufferStatus::Ok)
        return state.SkipWithError("no buffer");
    vx::BgraWandlung alt;
    alt.skalierer_erzwingen(true);
    const auto weg = state.range(1);
    for (auto _ : state) {
        bool ok = weg == 0 ? alt.wandeln(quelle.data(), zeile, BREITE, HOEHE, *ziel) == 0
                           : vx::direkt_wandeln(quelle.data(), zeile, *ziel,
                                                weg == 1 ? vx::Wandelweg::Sse2 : vx::Wandelweg::Einfach);
        if (!ok) return state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(ziel->ebene(0));
    }
}
BENCHMARK(BM_Wandlung)
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->UseRealTime();

// The HDR10 pass over the same kind of 1920x1080 picture into 'xf44'.
// Arguments: the colour (0 BT.2020 primaries and matrix, 1 Display P3 with
// the BT.709 matrix) and the source (0 the stream size, 1 a 2560x1440 screen
// scaled down first, 2 flat blocks without noise at the stream size: the
// pass remembers colours, so this is a desktop of plain areas).
void BM_PqWandlung(benchmark::State& state) {
    const uint32_t qb = state.range(1) == 1 ? 2560 : BREITE, qh = state.range(1) == 1 ? 1440 : HOEHE;
    const size_t zeile = 4 * size_t(qb) + 64;
    const std::vector<uint8_t> quelle = quellbild(qb, qh, zeile, state.range(1) != 2);
    vx::PixelpufferRef ziel;
    if (vx::pixelpuffer_anlegen(BREITE, HOEHE, vx::FORMAT_XF44, ziel) != vx::PufferStatus::Ok)
        return state.SkipWithError("no buffer");
    vx::BgraWandlung w;
    w.pq_setzen(true, 100, state.range(0) ? vx::PqFarbe{vx::PqPrimaer::P3, vx::PqMatrix::Bt709} : vx::PqFarbe{});
    for (auto _ : state) {
        if (w.wandeln(quelle.data(), zeile, qb, qh, *ziel) != 0) return state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(ziel->ebene(0));
    }
}
BENCHMARK(BM_PqWandlung)
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->UseRealTime();

// A bare XShmGetImage of the whole 1920x1080 root into a segment that is
// kept: on an idle server (argument 0), after another client's paint has
// been drawn (1), and right after another client sent its paint (2: the
// server may still draw when the grab comes, as for the capture woken by
// the first damage).
void BM_Griff(benchmark::State& state) {
    if (server().anzeige.empty()) return state.SkipWithError("no Xvfb");
    Maler maler;
    Display* d = vx::plattform::x11_oeffnen(server().anzeige.c_str());
    if (!d || !maler.d) return state.SkipWithError("no display");
    XShmSegmentInfo shm{};
    XImage* bild = XShmCreateImage(d, DefaultVisual(d, 0), unsigned(DefaultDepth(d, 0)), ZPixmap, nullptr, &shm,
                                   BREITE, HOEHE);
    shm.shmid = shmget(IPC_PRIVATE, size_t(bild->bytes_per_line) * HOEHE, IPC_CREAT | 0600);
    shm.shmaddr = bild->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    shm.readOnly = False;
    XShmAttach(d, &shm);
    XSync(d, False);
    shmctl(shm.shmid, IPC_RMID, nullptr);
    const int64_t fall = state.range(0);
    int64_t summe = 0, n = 0;
    for (auto _ : state) {
        if (fall != 0) {
            state.PauseTiming();
            maler.malen(fall == 1);
            state.ResumeTiming();
        }
        int64_t a = jetzt_us();
        XShmGetImage(d, DefaultRootWindow(d), bild, 0, 0, AllPlanes);
        summe += jetzt_us() - a;
        ++n;
    }
    state.counters["griff_ms"] = double(summe) / double(std::max<int64_t>(n, 1)) / 1000.0;
    XShmDetach(d, &shm);
    XDestroyImage(bild);
    shmdt(shm.shmaddr);
    XCloseDisplay(d);
}
BENCHMARK(BM_Griff)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(120);

}  // namespace
