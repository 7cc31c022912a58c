// The host's record channel over loopback TCP: vx_chan_send of 64 KiB
// messages (one full and one small record each) against a viewer that reads
// raw or decrypts, and the whole handshake of both halves.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "bench/bench_hilfe.h"
#include "draht/draht.h"
#include "host/service/kanal.h"
#include "src/verbindung/secure.h"

namespace {

using vx::bench::tcp_paar;

// Each call draws a fresh random key, so no two connections share one and no key material has to
// be on disk.
vx::krypto::Schluessel32 schluessel() {
    vx::krypto::Schluessel32 s{};
    vx::krypto::zufall(s);
    return s;
}

// `zuschauer` stays empty when either half of the handshake fails, so a benchmark must check it
// before use. A thread reading through `zuschauer` must be joined before this object goes out of
// scope.
struct Verbindung {
    vx::host::KanalZeiger host{vx_chan_anlegen()};
    std::optional<vx::SichererKanal> zuschauer;
    int host_fd = -1;
    vx::krypto::Schluessel32 hs = schluessel(), zs = schluessel();

    Verbindung() {
        auto [c, s] = tcp_paar();
        host_fd = s;
        const auto prolog = vx::als_bytes(vx::draht::PROLOG_BILD);
        // The two halves wait for each other's messages, so the host's runs on its own thread. A
        // deferred launch would start it only at `h.get()`, after the viewer had already waited in
        // vain for an answer.
        auto h = std::async(std::launch::async, [&] {
            return vx_chan_accept(host.get(), host_fd, hs.data(), prolog.data(), prolog.size());
        });
        vx::HandschlagVorgabe v;
        v.statisch = &zs;
        v.prolog = prolog;
        v.frist = vx::Monoton::now() + vx::HANDSCHLAG_FRIST;
        auto r = vx::handschlag_fuehren(vx::Socket(c), v);
        // `h.get()` stands first so that the host's thread is awaited even if the viewer's half
        // failed.
        if (h.get() == 0 && std::holds_alternative<vx::SichererKanal>(r))
            zuschauer.emplace(std::move(std::get<vx::SichererKanal>(r)));
    }
    ~Verbindung() {
        zuschauer.reset();
        close(host_fd);
    }
};

// Argument 0 leaves the viewer reading raw bytes, argument 1 adds its decryption. Either way a
// second thread keeps draining the socket, since a full socket buffer would block the send being
// timed.
void BM_ChanSend64KiB(benchmark::State& state) {
    const bool entschluesseln = state.range(0) != 0;
    Verbindung v;
    if (!v.zuschauer) {
        state.SkipWithError("handshake failed");
        return;
    }
    constexpr size_t GROESSE = 65536;  // one record of 65,519 and one of 17 plaintext bytes
    std::vector<uint8_t> daten(GROESSE, 0x5a);
    const vx_teil teil{daten.data(), daten.size()};
    std::atomic<bool> fertig{false};
    std::thread leser([&] {
        std::vector<uint8_t> ziel(GROESSE);
        const int fd = v.zuschauer->socket.fd();
        while (!fertig.load()) {
            if (entschluesseln) {
                // Raw reading ignores record boundaries and leaves the viewer's cipher state
                // behind, so one connection keeps to one mode throughout.
                if (!vx::datensatz_empfangen(*v.zuschauer, ziel.data(), ziel.size())) break;
            } else if (recv(fd, ziel.data(), ziel.size(), 0) <= 0) {
                break;
            }
        }
    });
    // A failed send leaves the loop but not the function: the reader must still be joined, as
    // destroying a joinable thread ends the program.
    for (auto _ : state) {
        if (vx_chan_send(v.host.get(), &teil, 1) != 0) {
            state.SkipWithError("send failed");
            break;
        }
    }
    fertig = true;
    // The flag cannot wake a reader blocked in the socket; the shutdown does, by ending the
    // stream.
    shutdown(v.host_fd, SHUT_RDWR);
    leser.join();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(GROESSE));
    // Two records per message: 10,000 iterations in 2 s give 10,000 records/s and 5,000
    // messages/s.
    state.counters["records/s"] = benchmark::Counter(double(state.iterations()) * 2, benchmark::Counter::kIsRate);
    state.counters["64KiB-msgs/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChanSend64KiB)->Arg(0)->Arg(1)->ArgName("viewer_decrypts")->UseRealTime()->MinTime(2.0);

// Full 65,519-byte records only (the record size the length field allows).
void BM_ChanSendVolleSaetze(benchmark::State& state) {
    Verbindung v;
    if (!v.zuschauer) {
        state.SkipWithError("handshake failed");
        return;
    }
    const size_t groesse = vx::draht::DATENSATZ_MAX_KLARTEXT;
    std::vector<uint8_t> daten(groesse, 0x5a);
    const vx_teil teil{daten.data(), daten.size()};
    std::thread leser([&] {
        std::vector<uint8_t> ziel(groesse);
        // No flag here: the loop ends when receiving fails, which the shutdown after the timed
        // loop brings about.
        while (vx::datensatz_empfangen(*v.zuschauer, ziel.data(), ziel.size())) {
        }
    });
    for (auto _ : state) {
        if (vx_chan_send(v.host.get(), &teil, 1) != 0) {
            state.SkipWithError("send failed");
            break;
        }
    }
    shutdown(v.host_fd, SHUT_RDWR);
    leser.join();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(groesse));
    state.counters["records/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChanSendVolleSaetze)->UseRealTime()->MinTime(2.0);

// The time per iteration also covers key generation, opening the loopback sockets, starting the
// host's thread and closing everything again.
void BM_Handschlag(benchmark::State& state) {
    for (auto _ : state) {
        Verbindung v;
        if (!v.zuschauer) {
            state.SkipWithError("handshake failed");
            break;
        }
    }
}
BENCHMARK(BM_Handschlag)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

// The handshake's computation alone: three messages and the split in memory.
void BM_NoiseKernHandschlag(benchmark::State& state) {
    const auto is = schluessel(), rs = schluessel();
    const auto prolog = vx::als_bytes(vx::draht::PROLOG_BILD);
    uint8_t m[256], p[256];
    for (auto _ : state) {
        vx::noise::Handschlagzustand ini, ant;
        vx::noise::handschlag_beginnen(ini, true, is, prolog);
        vx::noise::handschlag_beginnen(ant, false, rs, prolog);
        size_t n = 0, q = 0;
        // `m` carries all three messages in turn, so each must be read before the next is written;
        // `n` hands its length from writer to reader. The chain stops at the first failure.
        bool ok = vx::noise::handschlag_schreiben(ini, {}, m, sizeof m, n) &&
                  vx::noise::handschlag_lesen(ant, {m, n}, p, sizeof p, q) &&
                  vx::noise::handschlag_schreiben(ant, {}, m, sizeof m, n) &&
                  vx::noise::handschlag_lesen(ini, {m, n}, p, sizeof p, q) &&
                  vx::noise::handschlag_schreiben(ini, {}, m, sizeof m, n) &&
                  vx::noise::handschlag_lesen(ant, {m, n}, p, sizeof p, q);
        vx::noise::Chiffrezustand a, b;
        // Only the initiator's split is timed, not the responder's.
        ok = ok && vx::noise::aufteilen(ini, a, b);
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_NoiseKernHandschlag)->Unit(benchmark::kMicrosecond);
