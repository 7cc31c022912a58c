// What a password proof costs the host: the first check of a password
// (key derivation with 100,000 iterations) and a later one that reuses the
// cached key (file read and two HMACs); and the throttle table under a
// flood of distinct addresses.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/service/drossel.h"
#include "host/service/passwort.h"
#include "host/service/zugang.h"
#include "plattform/krypto.h"

namespace {

void zugang_vorbereiten() {
    static bool fertig = false;
    if (fertig) return;
    char muster[] = "/tmp/vxbench-XXXXXX";
    const char* ordner = mkdtemp(muster);
    if (!ordner) std::abort();
    setenv("XDG_DATA_HOME", ordner, 1);
    vx_zugang_protokoll_setzen([](const char*) {});
    vx::krypto::Schluessel32 geheim{};
    vx::krypto::zufall(geheim);
    auto oeffentlich = vx::krypto::x25519_oeffentlich(geheim);
    vx_zugang_start(oeffentlich.data());
    fertig = true;
}

void BM_BeweisErsteDerivation(benchmark::State& state) {
    zugang_vorbereiten();
    uint8_t hash[32] = {1}, beweis[32] = {2}, host[32];
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new password each round, so the cache never helps.
        vx_zugang_passwort_setzen(("passwort-" + std::to_string(i++)).c_str());
        state.ResumeTiming();
        benchmark::DoNotOptimize(vx_zugang_pruefen(hash, beweis, host));
    }
}
BENCHMARK(BM_BeweisErsteDerivation)->Unit(benchmark::kMillisecond);

void BM_BeweisMitGemerktemSchluessel(benchmark::State& state) {
    zugang_vorbereiten();
    vx_zugang_passwort_setzen("gleiches-passwort");
    uint8_t hash[32] = {1}, beweis[32] = {2}, host[32];
    vx_zugang_pruefen(hash, beweis, host);
    for (auto _ : state) benchmark::DoNotOptimize(vx_zugang_pruefen(hash, beweis, host));
}
BENCHMARK(BM_BeweisMitGemerktemSchluessel)->Unit(benchmark::kMicrosecond);

void BM_DrosselFlut(benchmark::State& state) {
    vx::host::Zugangsdrossel d;
    uint8_t schluessel[32] = {};
    uint32_t adresse = 0;
    int64_t jetzt = 1000000;
    for (auto _ : state) {
        ++adresse;
        std::memcpy(schluessel, &adresse, sizeof adresse);
        benchmark::DoNotOptimize(d.fehler(adresse, schluessel, ++jetzt));
    }
}
BENCHMARK(BM_DrosselFlut)->Unit(benchmark::kMicrosecond);

}  // namespace
