#include "plattform/tonaufnahme.h"

#include <pthread.h>
#include <sys/stat.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <chrono>
#include <cstdlib>
#include <vector>

namespace vx {

namespace {

uint64_t monoton_us() {
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// A server this user runs (or one named in PULSE_SERVER); the library is
// never left to spawn a daemon of its own.
bool server_da() {
    if (const char* s = std::getenv("PULSE_SERVER"); s && *s) return true;
    const char* laufzeit = std::getenv("XDG_RUNTIME_DIR");
    if (!laufzeit || !*laufzeit) return false;
    struct stat st {};
    return ::stat((std::string(laufzeit) + "/pulse/native").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

Ergebnis<std::unique_ptr<Tonaufnahme>> Tonaufnahme::starten(Block block, std::string quelle) {
    if (!server_da()) return Fehler{"nicht verfuegbar: kein Tonserver"};
    pa_sample_spec tonformat{};
    tonformat.format = PA_SAMPLE_FLOAT32LE;
    tonformat.rate = RATE;
    tonformat.channels = KANAELE;
    // Without a fragment size the server buffers about 2 s.
    pa_buffer_attr puffer{};
    puffer.maxlength = uint32_t(-1);
    puffer.fragsize = RATE / 100 * KANAELE * sizeof(float);
    int fehler = 0;
    pa_simple* s = pa_simple_new(nullptr, "Vexandrial", PA_STREAM_RECORD, quelle.c_str(), "Systemton", &tonformat,
                                 nullptr, &puffer, &fehler);
    if (!s) return Fehler{std::string("nicht verfuegbar: ") + pa_strerror(fehler)};
    std::unique_ptr<Tonaufnahme> t(new Tonaufnahme);
    t->strom_ = s;
    t->block_ = std::move(block);
    t->faden_ = std::thread([p = t.get()] {
        pthread_setname_np(pthread_self(), "vx-ton");
        p->lesen();
    });
    return t;
}

void Tonaufnahme::lesen() {
    std::vector<float> proben(RATE / 100 * KANAELE);
    while (!halt_.load()) {
        int fehler = 0;
        if (pa_simple_read(static_cast<pa_simple*>(strom_), proben.data(), proben.size() * sizeof(float), &fehler) < 0)
            break;
        // The block's first frame was heard one block plus what the server
        // still holds for us before now; a late read does not look like a gap.
        const uint64_t ende = monoton_us();
        const pa_usec_t gepuffert = pa_simple_get_latency(static_cast<pa_simple*>(strom_), &fehler);
        const uint64_t zurueck = 10000 + (gepuffert == pa_usec_t(-1) ? 0 : uint64_t(gepuffert));
        block_(proben, RATE, KANAELE, ende > zurueck ? ende - zurueck : 0);
    }
}

Tonaufnahme::~Tonaufnahme() {
    halt_.store(true);
    if (faden_.joinable()) faden_.join();  // a read returns within one block
    if (strom_) pa_simple_free(static_cast<pa_simple*>(strom_));
}

}  // namespace vx
