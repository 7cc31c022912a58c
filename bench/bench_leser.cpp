// The video-channel reader: messages through the picture queue alone, and
// pictures from the host's record channel over loopback TCP through the
// reader thread to a consumer that hands the buffers back.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "bench/bench_hilfe.h"
#include "draht/draht.h"
#include "host/service/kanal.h"
#include "src/verbindung/leser.h"
#include "src/verbindung/secure.h"

namespace {

using vx::bench::tcp_paar;

// Small pictures through the queue: the cost per message of the locking,
// bounds and buffer reuse.
void BM_Bildschlange(benchmark::State& state) {
    const size_t groesse = size_t(state.range(0));
    for (auto _ : state) {
        // Each iteration starts with a new queue to which no buffer has been returned yet.
        // Creating it and the thread is part of the measured time.
        vx::Bildschlange s;
        constexpr int N = 10000;
        std::thread leser([&] {
            for (int i = 0; i < N; ++i) {
                vx::BildschlangenEintrag e;
                e.kopf = vx::draht::kopf_kodieren({vx::draht::AUS_BILD, 0, 0, uint32_t(groesse)});
                e.bild = true;
                // Takes up a buffer that the consumer below gave back, if there is one; resize
                // then sets the length, whatever the buffer held before.
                e.nutzlast = vx::ersatzpuffer_nehmen(s);
                e.nutzlast.resize(groesse);
                vx::eintrag_einreihen(s, std::move(e));
            }
        });
        // The header has no increment because only an entry with a message counts; any other
        // result of bildschlange_holen just leads to another fetch.
        for (int i = 0; i < N;) {
            auto g = vx::bildschlange_holen(s);
            if (auto* e = std::get_if<vx::BildschlangenEintrag>(&g)) {
                vx::puffer_zurueckgeben(s, std::move(e->nutzlast));
                ++i;
            }
        }
        // The thread holds s by reference, so it must end before s is destroyed at the end of the
        // iteration.
        leser.join();
        state.SetItemsProcessed(state.items_processed() + N);
    }
}
BENCHMARK(BM_Bildschlange)->Arg(1024)->Arg(64 * 1024)->UseRealTime();

// Pictures of the given size, sent by the host's channel, read and
// decrypted by "vx-bildkanal", taken by the session side.
void BM_Bildleser(benchmark::State& state) {
    const size_t groesse = size_t(state.range(0));
    auto [c, s] = tcp_paar();
    vx::krypto::Schluessel32 hs{}, zs{};
    vx::krypto::zufall(hs);
    vx::krypto::zufall(zs);
    vx::host::KanalZeiger host{vx_chan_anlegen()};
    const vx::ByteSpan prolog = vx::als_bytes(vx::draht::PROLOG_BILD);
    // The handshake needs both ends at once, so the host's side runs on its own thread while this
    // one plays the client. Both are given the same prolog. The structured binding s is captured
    // as a copy.
    auto annahme = std::async(std::launch::async, [&, s = s] {
        return vx::host::kanal_annehmen(host.get(), s, hs.data(), prolog.data(), prolog.size(), 5000);
    });
    vx::HandschlagVorgabe v;
    v.statisch = &zs;
    v.prolog = prolog;
    v.frist = vx::Monoton::now() + vx::HANDSCHLAG_FRIST;
    v.nachricht3 = [](const vx::krypto::Schluessel32&) -> vx::OderVerbindungsfehler<vx::Bytes> { return vx::Bytes{}; };
    auto r = vx::handschlag_fuehren(vx::Socket(c), v);
    // Waits until the host's side has finished too, so host is ready before anything is sent
    // through it. If the client's handshake failed, std::get below throws std::bad_variant_access.
    annahme.get();
    auto kanal = std::make_unique<vx::SichererKanal>(std::move(std::get<vx::SichererKanal>(r)));
    // Has to happen before the channel moves into the reader, because kanal is empty afterwards.
    kanal->zeitmessung.emplace();
    auto schlange = std::make_shared<vx::Bildschlange>();
    auto leser = std::get<vx::Bildleser>(vx::bildkanal_leser_starten(std::move(kanal), schlange));

    vx::Bytes bild(groesse, 0x42);
    constexpr int N = 200;
    for (auto _ : state) {
        // Sending runs beside the draining loop below. At 1 MiB per picture an iteration moves 200
        // MiB, and a single thread doing both in turn could block once the buffers on the way are
        // full.
        std::thread sender([&] {
            auto kopf = vx::draht::kopf_kodieren({vx::draht::AUS_BILD, 0, 0, uint32_t(bild.size())});
            // The header and the picture go out as two parts of one send; the parts only point at
            // kopf and bild, which both outlive the loop.
            vx_teil teile[2] = {{kopf.data(), kopf.size()}, {bild.data(), bild.size()}};
            for (int i = 0; i < N; ++i) vx_chan_send(host.get(), teile, 2);
        });
        for (int i = 0; i < N;) {
            auto g = vx::bildschlange_holen(*schlange);
            if (auto* e = std::get_if<vx::BildschlangenEintrag>(&g)) {
                vx::puffer_zurueckgeben(*schlange, std::move(e->nutzlast));
                ++i;
            }
        }
        sender.join();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * N * int64_t(groesse));
    state.SetItemsProcessed(int64_t(state.iterations()) * N);
    // The reader is ended first, while the host's end of the connection is still open.
    vx::bildkanal_leser_beenden(leser);
    close(s);
}
BENCHMARK(BM_Bildleser)->Arg(64 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
