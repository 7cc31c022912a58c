#include "src/anzeige/blit.h"

#include <algorithm>
#include <cstring>

#include <tbb/parallel_for.h>

namespace vx {

namespace {

// Destination row r gets w pixels of source row r - y at column x.
void blit_zeilen_kopieren(uint32_t* zeile, const RgbBild& b, uint32_t quellzeile, uint32_t x, uint32_t w) {
    std::memcpy(zeile + x, b.pixel.data() + size_t(quellzeile) * b.breite, size_t(w) * 4);
}

void blit_zeilen_skalieren(uint32_t* zeile, const RgbBild& b, const Zielrechteck& r, uint32_t sx_schritt,
                           uint32_t sy_schritt, uint32_t j) {
    const uint32_t fy = j * sy_schritt, sy = fy >> 16, wy = fy & 0xFFFF;
    const uint32_t sy1 = std::min(sy + 1, b.hoehe - 1);
    const uint32_t* o = b.pixel.data() + size_t(sy) * b.breite;
    const uint32_t* u = b.pixel.data() + size_t(sy1) * b.breite;
    for (uint32_t i = 0; i < r.breite; ++i) {
        const uint32_t fx = i * sx_schritt, sx = fx >> 16, wx = fx & 0xFFFF;
        const uint32_t sx1 = std::min(sx + 1, b.breite - 1);
        const uint32_t a = o[sx], bb = o[sx1], c = u[sx], d = u[sx1];
        uint32_t px = 0;
        for (int k = 16; k >= 0; k -= 8)
            px |= mische(a >> k & 0xFF, bb >> k & 0xFF, c >> k & 0xFF, d >> k & 0xFF, wx, wy) << k;
        zeile[r.x + i] = px;
    }
}

}  // namespace

Zielrechteck ziel_rechteck(uint32_t zb, uint32_t zh, uint32_t bb, uint32_t bh) {
    if (zb == 0 || zh == 0 || bb == 0 || bh == 0) return {};
    uint64_t w, h;
    if (uint64_t(zb) * bh < uint64_t(zh) * bb) {
        w = zb;
        h = std::clamp<uint64_t>((uint64_t(zb) * bh + bb / 2) / bb, 1, zh);
    } else {
        h = zh;
        w = std::clamp<uint64_t>((uint64_t(zh) * bb + bh / 2) / bh, 1, zb);
    }
    return {uint32_t((zb - w) / 2), uint32_t((zh - h) / 2), uint32_t(w), uint32_t(h)};
}

void blit(std::span<uint32_t> ziel, uint32_t zb, uint32_t zh, const RgbBild& b, bool pixelgenau) {
    if (ziel.size() < size_t(zb) * zh || b.pixel.size() < size_t(b.breite) * b.hoehe) return;
    if (zb == b.breite && zh == b.hoehe) {
        std::copy_n(b.pixel.begin(), size_t(zb) * zh, ziel.begin());
        return;
    }
    if (b.breite == 0 || b.hoehe == 0 || zb == 0 || zh == 0) return;
    std::fill_n(ziel.begin(), size_t(zb) * zh, HINTERGRUND);
    uint32_t* basis = ziel.data();
    if (pixelgenau) {
        const uint32_t x = zb > b.breite ? (zb - b.breite) / 2 : 0, y = zh > b.hoehe ? (zh - b.hoehe) / 2 : 0;
        const uint32_t w = std::min(zb, b.breite), h = std::min(zh, b.hoehe);
        tbb::parallel_for(y, y + h, [&](uint32_t r) { blit_zeilen_kopieren(basis + size_t(r) * zb, b, r - y, x, w); });
        return;
    }
    const Zielrechteck r = ziel_rechteck(zb, zh, b.breite, b.hoehe);
    const uint32_t sx = schritt(b.breite, r.breite), sy = schritt(b.hoehe, r.hoehe);
    tbb::parallel_for(r.y, r.y + r.hoehe,
                      [&](uint32_t z) { blit_zeilen_skalieren(basis + size_t(z) * zb, b, r, sx, sy, z - r.y); });
}

}  // namespace vx
