// Sound playback: the host's 32-bit float samples go through a bounded ring
// with a fill target into the sound output. Playing starts once the target
// is reached; when the ring runs dry silence plays until it is reached
// again; beyond the maximum fill the oldest frames are overwritten, so the
// delay stays bounded. Gaming mode uses smaller targets.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "plattform/ergebnis.h"
#include "plattform/tonausgabe.h"

namespace vx {

struct TonRing {
    std::mutex sperre;
    std::vector<float> proben;  // empty and `geschlossen` once the output stopped
    bool geschlossen = false;
    uint32_t kapazitaet = 0;
    uint32_t lesepos = 0;
    uint32_t fuellung = 0;
    uint32_t fuellziel = 0;
    uint32_t hoechst = 0;
    uint32_t puffer3 = 0;
    uint16_t quellkanaele = 0;
    uint16_t kanaele = 0;
    uint64_t quellpos = 0;                // 32.32 fixed point
    uint64_t quellschritt = 1ull << 32;   // the output runs at the stream's rate
    uint32_t rate = 0;
    bool bereit = false;
    bool spielmodus = false;
    std::atomic<uint64_t> aussetzer{0};
    std::atomic<uint64_t> ueberschrieben{0};
    std::atomic<bool> zu{false};
    std::atomic<bool> haelt_an{false};
    std::atomic<bool> spielmodus_wunsch{false};
};

// Sizes for a rate (every division truncates).
struct Tongroessen {
    uint32_t je_puffer, puffer3, ziel, hoechst, spiel_ziel, spiel_hoechst, kapazitaet;
};
Tongroessen tongroessen(uint32_t rate);

// A ring with the normal targets, or the reason why not.
Ergebnis<std::shared_ptr<TonRing>> tonring_anlegen(uint32_t rate, uint16_t kanaele);

// The session thread's write of one AUS_TON payload.
void ton_ring_schreiben(TonRing& ring, std::span<const float> proben);
// The output thread's fill of one buffer.
void ton_ring_lesen(TonRing& ring, float* ziel, size_t werte);
void ton_ring_spielmodus(TonRing& ring, bool an);
void ton_ring_schliessen(TonRing& ring);

// A running output: ring and device.
struct TonAusgabe {
    std::shared_ptr<TonRing> ring;
    std::unique_ptr<Tonausgabegeraet> geraet;
    ~TonAusgabe();
};

Ergebnis<std::unique_ptr<TonAusgabe>> ton_ausgabe_starten(uint32_t rate, uint16_t kanaele);
void ton_schreiben(TonAusgabe& ausgabe, std::span<const float> proben);
void ton_spielmodus_setzen(TonAusgabe& ausgabe, bool an);
// Stops the device and closes the ring (also done when dropped).
void ton_ausgabe_beenden(TonAusgabe& ausgabe);
bool ton_laeuft(const TonAusgabe& ausgabe);

}  // namespace vx
