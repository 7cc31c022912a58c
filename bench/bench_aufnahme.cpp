// The host's picture path per 1920x1080 picture, from the X server's damage
// to the encrypted AUS_BILD bytes handed to the socket: the capture layer's
// grab and conversion, the encoder, framing into the gather list, and the
// record channel's encryption and send. And the pictures per second held
// while the screen changes 60 times a second.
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
#include "host/capture/encoder.h"
#include "host/capture/encoderausgabe.h"
#include "host/capture/kandidaten.h"
#include "host/service/kanal.h"
#include "plattform/anzeigen_x11.h"
#include "plattform/aufnahme_x11.h"
#include "plattform/kompression.h"
#include "plattform/x11.h"
#include "src/verbindung/secure.h"

// Xlib last: its macros clash with other headers.
#include <X11/Xlib.h>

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
    void malen() {
        ++n;
        for (uint32_t i = 0; i < 16; ++i) {
            XSetForeground(d, gc, (n * 0x10204 + i * 0x3377AA) & 0xFFFFFF);
            XFillRectangle(d, DefaultRootWindow(d), gc, int((i * 120 + n * 7) % BREITE), 0, 120, HOEHE);
        }
        XSync(d, False);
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
BENCHMARK(BM_SchadenBisAusBild)->Arg(4)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(120);

// The screen changes 60 times a second for 3 s; how many pictures reach the
// socket per second (capture paced to 60 fps, H.264).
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
BENCHMARK(BM_Gehalten60)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
