#include "src/anzeige/blit.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "plattform/parallel.h"
#include "src/anzeige/prozessor.h"

namespace vx {

namespace {

// Per destination column of the rectangle: left source column, its right
// neighbour and the horizontal weight; the same for every row.
struct Spalten {
    std::vector<uint32_t> sx, sx1, wx;
};

Spalten spalten(const RgbBild& b, uint32_t breite, uint32_t schritt_x) {
    Spalten s;
    s.sx.resize(breite);
    s.sx1.resize(breite);
    s.wx.resize(breite);
    for (uint32_t i = 0; i < breite; ++i) {
        const uint32_t fx = i * schritt_x;
        s.sx[i] = fx >> 16;
        s.sx1[i] = std::min(s.sx[i] + 1, b.breite - 1);
        s.wx[i] = fx & 0xFFFF;
    }
    return s;
}

// The horizontal blends of one source row for every rectangle column, per
// channel (red, green, blue; each below 2^24). A source row serves up to
// two destination rows and more when enlarging: blended once per band.
struct Waagrecht {
    uint32_t quellzeile = UINT32_MAX;
    std::vector<uint32_t> kanal[3];
};

__attribute__((target("avx2"))) void waagrecht_avx2(Waagrecht& w, const RgbBild& b, const Spalten& s, uint32_t n,
                                                    uint32_t quellzeile) {
    const uint32_t* q = b.pixel.data() + size_t(quellzeile) * b.breite;
    for (auto& k : w.kanal) k.resize(n);
    const auto* qi = reinterpret_cast<const int*>(q);
    const __m256i voll = _mm256_set1_epi32(65536), ff = _mm256_set1_epi32(0xFF);
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i sx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.sx.data() + i));
        const __m256i sx1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.sx1.data() + i));
        const __m256i wx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.wx.data() + i));
        const __m256i wx_rest = _mm256_sub_epi32(voll, wx);
        const __m256i a = _mm256_i32gather_epi32(qi, sx, 4), c = _mm256_i32gather_epi32(qi, sx1, 4);
        for (int k = 0; k < 3; ++k) {
            const __m128i schieb = _mm_cvtsi32_si128(16 - 8 * k);
            const __m256i ak = _mm256_and_si256(_mm256_srl_epi32(a, schieb), ff);
            const __m256i ck = _mm256_and_si256(_mm256_srl_epi32(c, schieb), ff);
            const __m256i v = _mm256_add_epi32(_mm256_mullo_epi32(ak, wx_rest), _mm256_mullo_epi32(ck, wx));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(w.kanal[k].data() + i), v);
        }
    }
    for (; i < n; ++i)
        for (int k = 0; k < 3; ++k) {
            const uint32_t sh = uint32_t(16 - 8 * k);
            w.kanal[k][i] = (q[s.sx[i]] >> sh & 0xFF) * (65536 - s.wx[i]) + (q[s.sx1[i]] >> sh & 0xFF) * s.wx[i];
        }
    w.quellzeile = quellzeile;
}

// The vertical blend of two blended rows, `mische` in 32-bit lanes: with
// oben = OH * 2^16 + OL (unten alike) the 64-bit sum
// oben * (65536 - wy) + unten * wy equals H * 2^16 + L with
// H = OH * (65536 - wy) + UH * wy < 2^24 and L = OL * (65536 - wy) + UL * wy
// <= 65535 * 65536, so its top 32 bits are (H + (L >> 16)) >> 16.
__attribute__((target("avx2"))) void senkrecht_avx2(uint32_t* aus, const Waagrecht& o, const Waagrecht& u,
                                                    uint32_t wy, uint32_t n) {
    const __m256i wy_v = _mm256_set1_epi32(int(wy)), wy_rest = _mm256_set1_epi32(int(65536 - wy));
    const __m256i niedrig = _mm256_set1_epi32(0xFFFF);
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i px = _mm256_setzero_si256();
        for (int k = 0; k < 3; ++k) {
            const __m256i ob = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(o.kanal[k].data() + i));
            const __m256i un = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u.kanal[k].data() + i));
            const __m256i h = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srli_epi32(ob, 16), wy_rest),
                                               _mm256_mullo_epi32(_mm256_srli_epi32(un, 16), wy_v));
            const __m256i l = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_and_si256(ob, niedrig), wy_rest),
                                               _mm256_mullo_epi32(_mm256_and_si256(un, niedrig), wy_v));
            const __m256i v = _mm256_srli_epi32(_mm256_add_epi32(h, _mm256_srli_epi32(l, 16)), 16);
            px = _mm256_or_si256(px, _mm256_sll_epi32(v, _mm_cvtsi32_si128(16 - 8 * k)));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(aus + i), px);
    }
    for (; i < n; ++i) {
        uint32_t px = 0;
        for (int k = 0; k < 3; ++k) {
            const uint32_t ob = o.kanal[k][i], un = u.kanal[k][i];
            const uint32_t h = (ob >> 16) * (65536 - wy) + (un >> 16) * wy;
            const uint32_t l = (ob & 0xFFFF) * (65536 - wy) + (un & 0xFFFF) * wy;
            px |= ((h + (l >> 16)) >> 16) << (16 - 8 * k);
        }
        aus[i] = px;
    }
}

// Destination row r gets w pixels of source row r - y at column x.
void blit_zeilen_kopieren(uint32_t* zeile, const RgbBild& b, uint32_t quellzeile, uint32_t x, uint32_t w) {
    std::memcpy(zeile + x, b.pixel.data() + size_t(quellzeile) * b.breite, size_t(w) * 4);
}

// Rectangle row j, one pixel at a time.
void blit_zeilen_skalieren(uint32_t* zeile, const RgbBild& b, const Zielrechteck& r, const Spalten& s,
                           uint32_t sy_schritt, uint32_t j) {
    const uint32_t fy = j * sy_schritt, sy = fy >> 16, wy = fy & 0xFFFF;
    const uint32_t sy1 = std::min(sy + 1, b.hoehe - 1);
    const uint32_t* o = b.pixel.data() + size_t(sy) * b.breite;
    const uint32_t* u = b.pixel.data() + size_t(sy1) * b.breite;
    uint32_t* aus = zeile + r.x;
    for (uint32_t i = 0; i < r.breite; ++i) {
        const uint32_t pa = o[s.sx[i]], pb = o[s.sx1[i]], pc = u[s.sx[i]], pd = u[s.sx1[i]];
        uint32_t px = 0;
        for (int k = 16; k >= 0; k -= 8)
            px |= mische(pa >> k & 0xFF, pb >> k & 0xFF, pc >> k & 0xFF, pd >> k & 0xFF, s.wx[i], wy) << k;
        aus[i] = px;
    }
}

// Destination rows [von, bis): rows of the picture get the background left
// and right of it and the picture between, the others background only. Each
// pixel is written once.
template <typename Zeile>
void band_zeilen(uint32_t* basis, uint32_t zb, uint32_t von, uint32_t bis, const Zielrechteck& r,
                 const Zeile& bildzeile) {
    for (uint32_t z = von; z != bis; ++z) {
        uint32_t* zeile = basis + size_t(z) * zb;
        if (z < r.y || z >= r.y + r.hoehe) {
            std::fill_n(zeile, zb, HINTERGRUND);
            continue;
        }
        std::fill_n(zeile, r.x, HINTERGRUND);
        bildzeile(zeile, z);
        std::fill(zeile + r.x + r.breite, zeile + zb, HINTERGRUND);
    }
}

// Every destination row on the pool, in bands.
template <typename Zeile>
void zeilen(uint32_t* basis, uint32_t zb, uint32_t zh, const Zielrechteck& r, const Zeile& bildzeile) {
    plattform::in_baendern(zh, 16, [&](uint32_t von, uint32_t bis) { band_zeilen(basis, zb, von, bis, r, bildzeile); });
}

// The vector form of the fitted rows: per band of rows, each source row is
// blended horizontally once and kept while the next destination row still
// needs it.
void skalieren_baender(uint32_t* basis, uint32_t zb, uint32_t zh, const RgbBild& b, const Zielrechteck& r,
                       const Spalten& s, uint32_t sy_schritt) {
    plattform::in_baendern(zh, 16, [&](uint32_t von, uint32_t bis) {
        Waagrecht zwei[2];
        // The slot holding source row q, blended now when neither does; the
        // slot `behalten` is not overwritten.
        auto holen = [&](uint32_t q, int behalten) -> const Waagrecht& {
            for (auto& w : zwei)
                if (w.quellzeile == q) return w;
            Waagrecht& frei = behalten == 0 ? zwei[1] : zwei[0];
            waagrecht_avx2(frei, b, s, r.breite, q);
            return frei;
        };
        band_zeilen(basis, zb, von, bis, r, [&](uint32_t* zeile, uint32_t z) {
            const uint32_t fy = (z - r.y) * sy_schritt, sy = fy >> 16, wy = fy & 0xFFFF;
            const uint32_t sy1 = std::min(sy + 1, b.hoehe - 1);
            // Keep the slot that already holds the lower row when the upper
            // one must be blended.
            const int unten_da = zwei[0].quellzeile == sy1 ? 0 : (zwei[1].quellzeile == sy1 ? 1 : -1);
            const Waagrecht& o = holen(sy, unten_da);
            const Waagrecht& u = holen(sy1, &o == &zwei[0] ? 0 : 1);
            senkrecht_avx2(zeile + r.x, o, u, wy, r.breite);
        });
    });
}

void blit_mit(std::span<uint32_t> ziel, uint32_t zb, uint32_t zh, const RgbBild& b, bool pixelgenau, bool vektor) {
    if (ziel.size() < size_t(zb) * zh || b.pixel.size() < size_t(b.breite) * b.hoehe) return;
    if (zb == b.breite && zh == b.hoehe) {
        plattform::in_baendern(zh, 16, [&](uint32_t von, uint32_t bis) {
            const size_t ab = size_t(von) * zb;
            std::copy_n(b.pixel.begin() + ptrdiff_t(ab), size_t(bis - von) * zb, ziel.begin() + ptrdiff_t(ab));
        });
        return;
    }
    if (b.breite == 0 || b.hoehe == 0 || zb == 0 || zh == 0) return;
    uint32_t* basis = ziel.data();
    if (pixelgenau) {
        const uint32_t x = zb > b.breite ? (zb - b.breite) / 2 : 0, y = zh > b.hoehe ? (zh - b.hoehe) / 2 : 0;
        const Zielrechteck r{x, y, std::min(zb, b.breite), std::min(zh, b.hoehe)};
        zeilen(basis, zb, zh, r, [&](uint32_t* zeile, uint32_t z) { blit_zeilen_kopieren(zeile, b, z - y, x, r.breite); });
        return;
    }
    const Zielrechteck r = ziel_rechteck(zb, zh, b.breite, b.hoehe);
    const Spalten s = spalten(b, r.breite, schritt(b.breite, r.breite));
    const uint32_t sy = schritt(b.hoehe, r.hoehe);
    if (vektor) return skalieren_baender(basis, zb, zh, b, r, s, sy);
    zeilen(basis, zb, zh, r,
           [&](uint32_t* zeile, uint32_t z) { blit_zeilen_skalieren(zeile, b, r, s, sy, z - r.y); });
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
    blit_mit(ziel, zb, zh, b, pixelgenau, avx2_da());
}

void blit_einfach(std::span<uint32_t> ziel, uint32_t zb, uint32_t zh, const RgbBild& b, bool pixelgenau) {
    blit_mit(ziel, zb, zh, b, pixelgenau, false);
}

}  // namespace vx
