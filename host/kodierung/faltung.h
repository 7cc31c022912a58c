// The size rules of 4:4:4 pictures folded into double-size 4:2:0 pictures
// for the encoder, and the folded sizes the encoder refused in this run.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "plattform/pixelpuffer.h"

namespace vx {
class Pixelpuffer;
}

namespace vx::host {

// Why a source cannot be folded ("Quelle im Format %.4s statt xf44",
// "Quelle %dx%d - nur gerade Groessen"); empty when it can.
std::string faltquelle_pruefen(const Pixelpuffer& quelle);
// The processor's fold: each luma sample of the w x h 'xf44' source fills
// the 2x2 block at twice its place of the 2w x 2h 'xf20' target; the chroma
// pairs are copied unchanged. False when source or target do not fit.
bool falten_prozessor(const Pixelpuffer& quelle, Pixelpuffer& ziel);
// Compares a target with its source word by word: 0 and the number of
// differing 16-bit words, -1 when the two are not comparable.
int vx_falten_vergleichen(const Pixelpuffer& quelle, const Pixelpuffer& ziel, size_t& anders);

// Folding is off for the rest of the run.
std::atomic<int32_t>& faltung_gescheitert();

// The graphics card's fold, decided on the first call: 1 ready, 0 not;
// `text` gets the device name or the reason.
int vx_falten_bereit(std::string* text);
// Folds `quelle` into a new target from the pool: 0 folded, 1 the pool is
// exhausted (skip this picture), 2 failure (the reason in `grund`).
int vx_falten_hoch(const Pixelpuffer& quelle, PixelpufferRef& ziel, std::string& grund);
// Releases the pool of targets (the stream stopped).
void vx_falten_vorrat_lassen();
// VX_FALTEN_PRUEFEN (1..1000, read once): the first n folds are compared
// with their source and logged.
void faltung_pruefen(const Pixelpuffer& quelle, const Pixelpuffer& ziel);
int falten_pruefen_anzahl(const char* wert);

// Folded size check for a picture of w x h: folding not failed, the largest
// folded size known, w and h even, the doubled size within that limit and
// 35,651,584 samples, and not blocked. `zusatz` ends the log line.
bool faltgroesse_pruefen(uint32_t breite, uint32_t hoehe, std::string& zusatz);
// Blocks a doubled size for the rest of the run (at most 16 are kept).
void faltgroesse_sperren(uint32_t doppelt_breite, uint32_t doppelt_hoehe, const char* grund);
bool faltgroesse_gesperrt(uint32_t doppelt_breite, uint32_t doppelt_hoehe);

}  // namespace vx::host
