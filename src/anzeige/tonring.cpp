/*
 * Carries float samples from the thread that receives them to the output's fill callback through a
 * ring counted in frames. One mutex guards positions, fill and targets; atomics hold the counters
 * and the flags that let either side leave early without the lock. Writing drops the oldest frames
 * at the maximum fill, and reading plays silence until the target is reached. Gaming mode changes
 * only the targets, not the storage. Shutdown has a fixed order: silence the callback, destroy the
 * device, then empty the ring.
 */
#include "src/anzeige/tonring.h"

#include <algorithm>
#include <cstring>

#include "src/kern/protokoll.h"

namespace vx {

// All sizes are frames. At 48000 Hz: buffer 480, target 1440, maximum 5760; in gaming mode target
// 960 and maximum 2880. The maximum is at least three buffers plus the target, and 64-bit products
// keep large rates from overflowing.
Tongroessen tongroessen(uint32_t r) {
    Tongroessen g{};
    g.je_puffer = std::max<uint32_t>(r / 100, 1);
    g.puffer3 = 3 * g.je_puffer;
    g.ziel = std::max<uint32_t>(uint32_t(uint64_t(r) * 30 / 1000), 1);
    g.hoechst = std::max<uint32_t>(uint32_t(uint64_t(r) * 120 / 1000), g.puffer3 + g.ziel);
    g.spiel_ziel = std::max<uint32_t>(r / 50, 1);
    g.spiel_hoechst = std::max<uint32_t>(uint32_t(uint64_t(r) * 60 / 1000), g.puffer3 + g.spiel_ziel);
    // Room for the larger of both modes, so a mode switch needs no new storage.
    g.kapazitaet = std::max(g.hoechst, g.spiel_hoechst);
    return g;
}

Ergebnis<std::shared_ptr<TonRing>> tonring_anlegen(uint32_t rate, uint16_t kanaele) {
    if (rate < 8000 || rate > 384000) return Fehler{"unplausible Abtastrate: " + std::to_string(rate)};
    if (kanaele < 1 || kanaele > 8) return Fehler{"unplausible Kanalzahl: " + std::to_string(kanaele)};
    const Tongroessen g = tongroessen(rate);
    auto ring = std::make_shared<TonRing>();
    ring->proben.assign(size_t(g.kapazitaet) * kanaele, 0.0f);
    ring->kapazitaet = g.kapazitaet;
    ring->fuellziel = g.ziel;
    ring->hoechst = g.hoechst;
    ring->puffer3 = g.puffer3;
    ring->quellkanaele = ring->kanaele = kanaele;
    ring->rate = rate;
    return ring;
}

void ton_ring_schreiben(TonRing& r, std::span<const float> proben) {
    if (proben.empty() || r.zu.load()) return;
    uint64_t ueber = 0;
    {
        std::lock_guard lock(r.sperre);
        // Checked again under the lock, since closing may have emptied the storage after the test
        // above. Less than one frame is ignored.
        if (r.geschlossen || proben.size() < r.quellkanaele) return;
        const uint64_t n = proben.size() / r.quellkanaele;
        // The upper 32 bits of the position are the source frame, so the end is the frame count
        // shifted by 32. Leftover samples of an incomplete frame are dropped: 5 stereo values give
        // 2 frames.
        const uint64_t ende = n << 32;
        uint64_t pos = r.quellpos;
        while (pos < ende) {
            if (r.fuellung >= r.hoechst) {  // give the oldest frame up
                r.lesepos = (r.lesepos + 1) % r.kapazitaet;
                r.fuellung -= 1;
                ++ueber;
            }
            const float* quelle = &proben[size_t(pos >> 32) * r.quellkanaele];
            float* ziel = &r.proben[size_t((r.lesepos + r.fuellung) % r.kapazitaet) * r.kanaele];
            for (uint16_t k = 0; k < r.kanaele; ++k) {
                float v = 0;
                if (r.quellkanaele == 1)
                    v = k < 2 ? quelle[0] : 0.0f;
                else if (k < r.quellkanaele)
                    v = quelle[k];
                ziel[k] = v;
            }
            r.fuellung += 1;
            // Saturates instead of wrapping, which would send the loop back to the first frame.
            pos = pos > UINT64_MAX - r.quellschritt ? UINT64_MAX : pos + r.quellschritt;
        }
        // Carries any overshoot into the next payload; with a step of exactly one frame it stays
        // 0.
        r.quellpos = pos - ende;
    }
    if (ueber) r.ueberschrieben.fetch_add(ueber);
}

void ton_ring_lesen(TonRing& r, float* ziel, size_t werte) {
    if (r.haelt_an.load()) {
        std::memset(ziel, 0, werte * sizeof(float));
        return;
    }
    bool aussetzer = false;
    {
        std::lock_guard lock(r.sperre);
        if (r.geschlossen || r.kanaele == 0) {
            std::memset(ziel, 0, werte * sizeof(float));
            return;
        }
        const uint32_t gewollt = uint32_t(werte / r.kanaele);
        if (!r.bereit) {
            // A request larger than the target waits for that many frames, but not for more than
            // the ring may hold: at 48000 Hz, 2048 wanted frames need 2048, and 10000 need 5760.
            if (r.fuellziel != 0 && r.fuellung >= std::max(r.fuellziel, std::min(r.hoechst, gewollt)))
                r.bereit = true;
        }
        if (!r.bereit) {
            std::memset(ziel, 0, werte * sizeof(float));
            return;
        }
        const uint32_t k = std::min(r.fuellung, gewollt);
        for (uint32_t i = 0; i < k; ++i) {
            const float* q = &r.proben[size_t((r.lesepos + i) % r.kapazitaet) * r.kanaele];
            std::memcpy(ziel + size_t(i) * r.kanaele, q, r.kanaele * sizeof(float));
        }
        r.lesepos = (r.lesepos + k) % r.kapazitaet;
        r.fuellung -= k;
        if (k < gewollt) {
            std::memset(ziel + size_t(k) * r.kanaele, 0, (werte - size_t(k) * r.kanaele) * sizeof(float));
            // The target must be reached again before sound resumes, otherwise each small payload
            // would play as a fragment. Draining the ring exactly does not count as a dropout.
            r.bereit = false;
            aussetzer = true;
        }
    }
    if (aussetzer) r.aussetzer.fetch_add(1);
}

void ton_ring_spielmodus(TonRing& r, bool an) {
    r.spielmodus_wunsch.store(an);
    std::lock_guard lock(r.sperre);
    if (r.geschlossen || r.rate == 0 || r.spielmodus == an) return;
    r.spielmodus = an;
    const uint32_t alt = r.fuellziel;
    const uint32_t ziel =
        std::min(std::max<uint32_t>(uint32_t(uint64_t(an ? 20 : 30) * r.rate / 1000), 1), r.kapazitaet);
    const uint32_t hoechst =
        std::min(std::max<uint32_t>(uint32_t(uint64_t(an ? 60 : 120) * r.rate / 1000), r.puffer3 + ziel), r.kapazitaet);
    r.fuellziel = ziel;
    r.hoechst = hoechst;
    // Skips the oldest frames so the delay shrinks at once: with 1400 frames and a target of 960,
    // reading moves on by 440.
    if (ziel < alt && r.fuellung > ziel) {
        r.lesepos = (r.lesepos + r.fuellung - ziel) % r.kapazitaet;
        r.fuellung = ziel;
    }
    // A raised target pauses playback until the fill has caught up.
    if (ziel > alt && r.bereit && r.fuellung < ziel) r.bereit = false;
}

void ton_ring_schliessen(TonRing& r) {
    // Set before the lock is taken, so new writes turn back without waiting.
    r.zu.store(true);
    std::lock_guard lock(r.sperre);
    r.proben.clear();
    r.proben.shrink_to_fit();
    r.geschlossen = true;
}

TonAusgabe::~TonAusgabe() { ton_ausgabe_beenden(*this); }

Ergebnis<std::unique_ptr<TonAusgabe>> ton_ausgabe_starten(uint32_t rate, uint16_t kanaele) {
    auto ring = tonring_anlegen(rate, kanaele);
    if (!ring) return ring.fehler();
    auto a = std::make_unique<TonAusgabe>();
    a->ring = *ring;
    const Tongroessen g = tongroessen(rate);
    // The callback's reference keeps the ring alive for as long as the device holds the callback.
    std::shared_ptr<TonRing> fuer_rueckruf = a->ring;  // the output's own reference
    auto geraet = Tonausgabegeraet::oeffnen(rate, kanaele, g.je_puffer, [r = std::move(fuer_rueckruf)](float* z, size_t n) {
        ton_ring_lesen(*r, z, n);
    });
    if (!geraet) {
        ton_ring_schliessen(*a->ring);
        return geraet.fehler();
    }
    a->geraet = std::move(*geraet);
    protokoll_schreiben(0, "Ton: SDL-Ausgabe " + std::to_string(rate) + " Hz, " + std::to_string(kanaele) +
                               " Kanaele, float32; Geraet " + std::to_string(a->geraet->geraeterate()) + " Hz");
    return a;
}

void ton_schreiben(TonAusgabe& a, std::span<const float> proben) {
    if (a.ring) ton_ring_schreiben(*a.ring, proben);
}

void ton_spielmodus_setzen(TonAusgabe& a, bool an) {
    if (a.ring) ton_ring_spielmodus(*a.ring, an);
}

void ton_ausgabe_beenden(TonAusgabe& a) {
    if (!a.geraet) return;
    // From here a fill call returns silence without touching the lock. A second call of this
    // function ends at the device test above.
    a.ring->haelt_an.store(true);
    a.geraet.reset();  // no fill call after this
    ton_ring_schliessen(*a.ring);
}

bool ton_laeuft(const TonAusgabe& a) {
    if (!a.ring || a.ring->zu.load()) return false;
    std::lock_guard lock(a.ring->sperre);
    return !a.ring->geschlossen;
}

}  // namespace vx
