/*
 * Turns a 4:4:4 picture of w x h into a 4:2:0 picture of 2w x 2h on the processor, so the
 * half-size chroma plane of the target holds every chroma sample of the source. Folding and
 * comparing pass the same format and size gate before they touch a plane. Apart from that, the
 * code decides whether a size may be folded at all: it combines the run-wide failure flag, the
 * known size limit and a list of refused sizes. That list is shared and is only touched under its
 * mutex.
 */
#include "host/capture/faltung.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "host/capture/kandidaten.h"
#include "host/service/protokoll.h"
#include "plattform/pixelpuffer.h"

namespace vx::host {

namespace {

constexpr uint64_t HOECHSTE_FLAECHE = 35'651'584;  // 8192 x 4352
constexpr size_t SPERRLISTE = 16;

std::mutex g_sperre;
std::vector<std::pair<uint32_t, uint32_t>> g_gesperrt;

// Copies the two bytes, so the plane row needs no 16-bit alignment.
uint16_t wort(const uint8_t* zeile, size_t i) {
    uint16_t w;
    std::memcpy(&w, zeile + 2 * i, 2);
    return w;
}

// Source 'xf44' w x h (even, at least 2), target 'xf20' 2w x 2h with a w x h
// chroma plane.
bool passend(const Pixelpuffer& q, const Pixelpuffer& z) {
    // A 1920x1080 source needs a 3840x2160 target whose chroma plane is 1920x1080.
    const uint32_t w = q.breite(), h = q.hoehe();
    return q.format() == FORMAT_XF44 && z.format() == FORMAT_XF20 && q.ebenenzahl() == 2 && z.ebenenzahl() == 2 &&
           w >= 2 && h >= 2 && w % 2 == 0 && h % 2 == 0 && z.breite() == 2 * w && z.hoehe() == 2 * h &&
           z.ebenenbreite(1) == w && z.ebenenhoehe(1) == h && q.ebene(0) && q.ebene(1) && z.ebene(0) && z.ebene(1);
}

}  // namespace

// Returns an empty text when the source can be folded, otherwise the reason for the log.
std::string faltquelle_pruefen(const Pixelpuffer& q) {
    char t[96];
    if (q.format() != FORMAT_XF44 || q.ebenenzahl() != 2) {
        uint32_t f = q.format();
        // The format code holds its four characters with the first in the highest byte, so they
        // are taken out from the top down.
        const char z[5] = {char(f >> 24), char(f >> 16), char(f >> 8), char(f), 0};
        std::snprintf(t, sizeof t, "Quelle im Format %.4s statt xf44", z);
        return t;
    }
    if (q.breite() < 2 || q.hoehe() < 2 || q.breite() % 2 || q.hoehe() % 2) {
        std::snprintf(t, sizeof t, "Quelle %dx%d - nur gerade Groessen", int(q.breite()), int(q.hoehe()));
        return t;
    }
    return {};
}

bool falten_prozessor(const Pixelpuffer& q, Pixelpuffer& z) {
    if (!passend(q, z)) return false;
    const uint32_t w = q.breite(), h = q.hoehe();
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* quelle = q.ebene(0) + y * q.zeilenbytes(0);
        auto* oben = reinterpret_cast<uint16_t*>(z.ebene(0) + 2 * y * z.zeilenbytes(0));
        auto* unten = reinterpret_cast<uint16_t*>(z.ebene(0) + (2 * y + 1) * z.zeilenbytes(0));
        for (uint32_t x = 0; x < w; ++x) {
            uint16_t v = wort(quelle, x);
            // Each luma sample fills a 2x2 block: source sample (3, 1) lands in columns 6 and 7 of
            // rows 2 and 3.
            oben[2 * x] = oben[2 * x + 1] = unten[2 * x] = unten[2 * x + 1] = v;
        }
        // One Cb/Cr pair takes 4 bytes. Copying row by row lets the two planes differ in their row
        // length.
        std::memcpy(z.ebene(1) + y * z.zeilenbytes(1), q.ebene(1) + y * q.zeilenbytes(1), size_t(w) * 4);
    }
    return true;
}

// Returns -1 and leaves `anders` alone when the pictures do not belong together; 0 means the
// comparison ran, with the number of differing samples in `anders`.
int vx_falten_vergleichen(const Pixelpuffer& q, const Pixelpuffer& z, size_t& anders) {
    if (!passend(q, z)) return -1;
    const uint32_t w = q.breite(), h = q.hoehe();
    size_t n = 0;
    for (uint32_t y = 0; y < 2 * h; ++y) {
        const uint8_t* ziel = z.ebene(0) + y * z.zeilenbytes(0);
        const uint8_t* quelle = q.ebene(0) + (y / 2) * q.zeilenbytes(0);
        for (uint32_t x = 0; x < 2 * w; ++x) n += wort(ziel, x) != wort(quelle, x / 2);
    }
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* ziel = z.ebene(1) + y * z.zeilenbytes(1);
        const uint8_t* quelle = q.ebene(1) + y * q.zeilenbytes(1);
        // Cb and Cr count separately, hence 2w words per chroma row.
        for (uint32_t x = 0; x < 2 * w; ++x) n += wort(ziel, x) != wort(quelle, x);
    }
    anders = n;
    return 0;
}

std::atomic<int32_t>& faltung_gescheitert() {
    static std::atomic<int32_t> g{0};
    return g;
}

bool faltgroesse_gesperrt(uint32_t b2, uint32_t h2) {
    std::lock_guard<std::mutex> l(g_sperre);
    for (auto [b, h] : g_gesperrt)
        if (b == b2 && h == h2) return true;
    return false;
}

bool faltgroesse_pruefen(uint32_t breite, uint32_t hoehe, std::string& zusatz) {
    zusatz.clear();
    if (faltung_gescheitert().load()) {
        zusatz = " - die Faltung auf der Karte geht in diesem Lauf nicht";
        return false;
    }
    // Doubled in 64 bits, so a huge width cannot wrap round and pass the limits below.
    uint64_t b2 = uint64_t(breite) * 2, h2 = uint64_t(hoehe) * 2;
    Faltgrenze& g = faltgrenze();
    uint32_t gb = g.breite.load(), gh = g.hoehe.load();
    // A limit of 0 means no largest size is known yet, which refuses every size.
    if (gb == 0 || gh == 0 || breite % 2 || hoehe % 2 || breite == 0 || hoehe == 0) return false;
    // The area is bounded as well as the sides: 8192x4352 just passes, 8192x4354 does not, even if
    // both sides are within the limit.
    if (b2 > gb || h2 > gh || b2 * h2 > HOECHSTE_FLAECHE) return false;
    return !faltgroesse_gesperrt(uint32_t(b2), uint32_t(h2));
}

void faltgroesse_sperren(uint32_t b2, uint32_t h2, const char* grund) {
    {
        std::lock_guard<std::mutex> l(g_sperre);
        // A size already on the list returns before the log line.
        for (auto [b, h] : g_gesperrt)
            if (b == b2 && h == h2) return;
        if (g_gesperrt.size() < SPERRLISTE) g_gesperrt.emplace_back(b2, h2);
    }
    protokoll_zeile("4:4:4 ueber die Grafikkarte: der Encoder geht in %ux%u nicht auf (%s) - in dieser Groesse fuer "
                    "diesen Lauf nicht vorhanden",
                    b2, h2, grund);
}

}  // namespace vx::host
