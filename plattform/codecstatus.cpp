/*
 * Holds process-wide answers about hardware codecs in atomics: a general off switch and one codec
 * set each for encoders and decoders. Each is read from the environment at the first question
 * unless a setter came before, and the switch overrides both sets.
 */
#include "plattform/codecstatus.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace vx::codec {

namespace {

// 0 unread, 1 present, 2 absent.
std::atomic<int> g_hardware{0};

// Bit 0 'avc1', bit 1 'hvc1'; -1 unread.
std::atomic<int> g_echt{-1};
std::atomic<int> g_echt_decoder{-1};

// A substring search: "avc1,hvc1" gives 3, "hvc1" gives 2, and null or text with neither name
// gives 0.
int echt_lesen(const char* liste) {
    if (!liste) return 0;
    std::string_view l(liste);
    return (l.find("avc1") != std::string_view::npos ? 1 : 0) | (l.find("hvc1") != std::string_view::npos ? 2 : 0);
}

}  // namespace

bool hardware_abgeschaltet() {
    int w = g_hardware.load(std::memory_order_acquire);
    if (w == 0) {
        const char* e = std::getenv("VX_OHNE_HARDWARECODEC");
        int gelesen = (e && std::strcmp(e, "1") == 0) ? 2 : 1;
        // Writes only if the value is still unread, so a setter that ran meanwhile wins; the
        // reload then picks up the winner.
        g_hardware.compare_exchange_strong(w, gelesen, std::memory_order_acq_rel);
        w = g_hardware.load(std::memory_order_acquire);
    }
    return w == 2;
}

void hardware_abschalten(bool abgeschaltet) {
    g_hardware.store(abgeschaltet ? 2 : 1, std::memory_order_release);
}

namespace {

bool echt(std::atomic<int>& stand, const char* umgebung, uint32_t codec_typ) {
    if (hardware_abgeschaltet()) return false;
    int w = stand.load(std::memory_order_acquire);
    if (w < 0) {
        int gelesen = echt_lesen(std::getenv(umgebung));
        stand.compare_exchange_strong(w, gelesen, std::memory_order_acq_rel);
        w = stand.load(std::memory_order_acquire);
    }
    // An unknown type gets no bit and so answers false.
    int bit = codec_typ == 0x61766331u ? 1 : codec_typ == 0x68766331u ? 2 : 0;  // 'avc1', 'hvc1'
    return (w & bit) != 0;
}

}  // namespace

bool echter_hardware_encoder(uint32_t codec_typ) { return echt(g_echt, "VX_HARDWARE_ENCODER", codec_typ); }

// Null stores the empty set, not "unread", so the environment is not consulted afterwards.
void echte_hardware_encoder_setzen(const char* liste) { g_echt.store(echt_lesen(liste), std::memory_order_release); }

bool echter_hardware_decoder(uint32_t codec_typ) { return echt(g_echt_decoder, "VX_HARDWARE_DECODER", codec_typ); }

void echte_hardware_decoder_setzen(const char* liste) {
    g_echt_decoder.store(echt_lesen(liste), std::memory_order_release);
}

}  // namespace vx::codec
