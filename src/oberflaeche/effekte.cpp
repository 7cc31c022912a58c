/*
 * Draws the decorations of the interface into a Leinwand: the background with its moving band,
 * sparkles, value graphs and the heart, plus colour helpers. The animations keep no state;
 * position and brightness are computed anew from `takt`, so the same tick gives the same picture.
 * Single pixels go through effektpunkt or pixel_schreiben, which clip to the canvas and grow the
 * changed rectangle, whereas the background writes rows directly.
 */
#include "src/oberflaeche/effekte.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "src/oberflaeche/ui_text.h"

namespace vx {

namespace {

constexpr uint32_t HINTERGRUND = 0x0005070D;
constexpr uint32_t GITTER = 0x000C1320;

// One pixel blended exactly, or left as it is at opacity 0; it grows the
// changed rectangle either way. Outside the canvas: nothing.
void effektpunkt(Leinwand& l, int64_t x, int64_t y, uint32_t farbe, uint32_t a) {
    // Compared in 64 bits before the narrowing below, so a far-off coordinate cannot wrap into the
    // canvas.
    if (x < 0 || y < 0 || x >= l.breite_i() || y >= l.hoehe_i()) return;
    uint32_t& p = l.zeile(int32_t(y))[x];
    if (a >= 255)
        p = farbe;
    else if (a > 0)
        p = mischen_exakt(p, farbe, a);
    l.geaendert_erweitern(int32_t(x), int32_t(y));
}

// The SplitMix64 step as a pure function: equal input gives equal output, and neighbouring inputs
// give unrelated ones.
uint64_t splitmix_schritt(uint64_t z) {
    z += 0x9E3779B97F4A7C15ull;
    z ^= z >> 30;
    z *= 0xBF58476D1CE4E5B9ull;
    z ^= z >> 27;
    z *= 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Every pixel blend or copy of the grid and band can go to the rows
// directly: the fill has already grown the changed rectangle to the whole
// canvas.
void band_zeile(Leinwand& l, int32_t y, uint32_t a) {
    if (y < 0 || y >= l.hoehe_i() || a == 0) return;
    uint32_t* z = l.zeile(y);
    for (int32_t x = 0; x < l.breite_i(); ++x) z[x] = mischen_exakt(z[x], 0x00E5FF, a);
}

}  // namespace

void hintergrund_zeichnen(Leinwand& l, uint64_t takt) {
    const int32_t b = l.breite_i(), h = l.hoehe_i();
    if (b <= 0 || h <= 0) return;
    // The grid row pattern once, then whole rows copied.
    uint32_t* erste = l.zeile(0);
    for (int32_t x = 0; x < b; ++x) erste[x] = (x % 28 == 0) ? GITTER : HINTERGRUND;
    for (int32_t y = 1; y < h; ++y) {
        uint32_t* z = l.zeile(y);
        if (y % 28 == 0)
            std::fill(z, z + b, GITTER);
        else
            std::copy(erste, erste + b, z);
    }
    // Row 0 is a grid line too, but it served as the template for the copies and may be filled
    // only after them.
    std::fill(erste, erste + b, GITTER);
    l.geaendert_vereinigen({0, 0, b, h});
    // The band's centre runs from -60 to h + 59, one row every two ticks. With 30 rows on either
    // side it is wholly off the canvas at both ends, so the jump back is not seen. At height 1080
    // a pass takes 2400 ticks.
    const int64_t m = int64_t((takt / 2) % uint64_t(int64_t(h) + 120)) - 60;
    // Opacity falls from 10 in the centre row to 0 at the rim: i = 15 gives 5.
    for (int32_t i = -30; i < 30; ++i) band_zeile(l, int32_t(m + i), uint32_t((60 - 2 * std::abs(i)) / 6));
}

void funkeln_zeichnen(Leinwand& l, Rechteck r, uint64_t takt, uint32_t anzahl, uint32_t groesse,
                      uint32_t helligkeit, uint32_t saat) {
    if (r.w <= 0 || r.h <= 0) return;
    for (uint32_t i = 0; i < anzahl; ++i) {
        // The value e depends only on index and seed, so a sparkle keeps its period and phase
        // while takt advances; different seeds separate several groups.
        uint64_t z = (uint64_t(i) + uint64_t(uint32_t(saat * 97u))) ^ 0x00517CC1B727220Aull;
        z += 0x9E3779B97F4A7C15ull;
        z ^= 0x27A23D9ECull;
        z *= 0xBF58476D1CE4E5B9ull;
        z ^= z >> 27;
        z *= 0x94D049BB133111EBull;
        const uint64_t e = z ^ (z >> 31);

        // Each sparkle has its own period of 60 to 109 ticks and its own starting offset, so they
        // do not flash in step.
        const uint64_t p = e % 50 + 60;
        const uint64_t t = (e >> 8) % p + takt;
        const uint64_t zyklus = t / p;
        const float f = float(t % p) / float(p);
        // Only the first half of a period is lit, where the sine is positive; it peaks at a
        // quarter.
        if (f >= 0.5f) continue;
        const float x_int = std::sin(2.0f * 3.14159265f * f);
        if (x_int <= 0.03f) continue;
        const uint64_t y_hell = uint64_t(x_int * 255.0f) * helligkeit;
        // Scales the pulse by helligkeit: at the peak, 200 gives v = 200. The cap holds for a
        // helligkeit above 255.
        const uint32_t v = uint32_t(std::min<uint64_t>(y_hell / 255, 255));
        // The arms grow with the pulse, from a little over half of groesse to all of it: size 8
        // gives 6 at x_int 0.5 and 8 at the peak.
        const int64_t n = std::lround(float(groesse) * (0.45f * x_int + 0.55f));
        if (y_hell < 255 || n < 1) continue;

        // The cycle number enters the hash, so a sparkle moves to a new place each period. That
        // happens at the start of the lit half, where it is still too faint to be drawn.
        const uint64_t ort = splitmix_schritt((zyklus * 0xD1B54A32D192ED03ull) ^ e);
        // Only the centre is kept inside r; the arms may reach beyond it and are clipped at the
        // canvas alone.
        const int64_t cx = int64_t(r.x) + int64_t(ort % uint64_t(r.w));
        const int64_t cy = int64_t(r.y) + int64_t((ort >> 24) % uint64_t(r.h));

        // A golden halo, five by five pixels without its corners, fading outwards. With v = 200
        // the pixels beside the centre get 75 and those two columns away 50. The centre itself is
        // left for the end.
        for (int64_t rr = -2; rr <= 2; ++rr) {
            const int64_t d = std::abs(rr);
            if (d <= 1) {
                const uint32_t a = uint32_t(((2 - d) * v) >> 3);
                effektpunkt(l, cx - 2, cy + rr, 0xFFD24A, a);
                effektpunkt(l, cx + 2, cy + rr, 0xFFD24A, a);
            }
            const uint32_t a1 = uint32_t(((3 - d) * v) >> 3);
            effektpunkt(l, cx - 1, cy + rr, 0xFFD24A, a1);
            effektpunkt(l, cx + 1, cy + rr, 0xFFD24A, a1);
            if (d == 1 || d == 2) effektpunkt(l, cx, cy + rr, 0xFFD24A, uint32_t(((4 - d) * v) >> 3));
        }
        for (int64_t j = 1; j <= n; ++j) {
            // Falls evenly towards the tip without reaching zero before it: n = 8 and v = 200 give
            // 177 next to the centre and 22 at the end.
            const uint32_t a = uint32_t(((n - j + 1) * int64_t(v)) / (n + 1));
            const uint32_t farbe = j <= n / 2 ? 0xFFFFFF : 0xFFF4CF;
            effektpunkt(l, cx + j, cy, farbe, a);
            effektpunkt(l, cx - j, cy, farbe, a);
            effektpunkt(l, cx, cy + j, farbe, a);
            effektpunkt(l, cx, cy - j, farbe, a);
        }
        // The diagonals are half as long as the arms, at least one pixel, and reduced to two
        // thirds of the opacity.
        const int64_t m = n > 3 ? n / 2 : 1;
        for (int64_t j = 1; j <= m; ++j) {
            const int64_t q = ((m + 1 - j) * int64_t(v)) / (m + 1);
            const uint32_t a = q < 2 ? 0 : uint32_t((2 * q) / 3);
            effektpunkt(l, cx + j, cy + j, 0xFFF4CF, a);
            effektpunkt(l, cx - j, cy + j, 0xFFF4CF, a);
            effektpunkt(l, cx + j, cy - j, 0xFFF4CF, a);
            effektpunkt(l, cx - j, cy - j, 0xFFF4CF, a);
        }
        // Drawn last so that nothing else covers it; 65025 is 255 * 255, full pulse at full
        // brightness.
        effektpunkt(l, cx, cy, 0xFFFFFF, y_hell >= 65025 ? 255 : v);
    }
}

void verlauf_zeichnen(Leinwand& l, Rechteck r, std::span<const float> werte, uint32_t farbe, float lo, float hi) {
    rechteck_fuellen(l, r.x, r.y, r.w, r.h, 0x060A11, 180);
    // An empty or inverted range, or a NaN bound, would spoil the division below; only the
    // backdrop remains then.
    if (werte.empty() || !(lo < hi) || r.w <= 0) return;
    // One column per value: if there are more values than columns the oldest are left out, if
    // fewer the bars stand at the right edge.
    const size_t n = std::min<size_t>(size_t(r.w), werte.size());
    const auto neueste = werte.subspan(werte.size() - n);
    for (size_t k = 0; k < n; ++k) {
        const float w = neueste[k];
        int64_t hoehe = 0;
        // With lo 0, hi 100 and a height of 40, the value 25 gives 10 pixels. NaN passes through
        // clamp and must not reach the integer conversion, so it keeps height 0.
        if (!std::isnan(w)) hoehe = int64_t((std::clamp(w, lo, hi) - lo) / (hi - lo) * float(r.h));
        const int64_t spalte = int64_t(r.x) + r.w - int64_t(n) + int64_t(k);
        // A bar of height 0 still shows one pixel, inside the rectangle.
        const int64_t sichtbar = std::max<int64_t>(hoehe, 1);
        linie_senkrecht(l, int32_t(spalte), int32_t(int64_t(r.y) + r.h - sichtbar), int32_t(sichtbar), farbe,
                        k + 1 == n ? 255 : 150);
    }
}

// Computes a signed distance per pixel to a heart made of a square standing on its corner and a
// circle on each upper edge. Only r.h sets the size; r.w just centres the heart, which is slightly
// wider than high and may overhang a narrow rectangle.
void herz_zeichnen(Oberflaeche& o, Leinwand& l, Rechteck r) {
    if (r.h < 1) return;
    // In heart units the tip is at 0 and the circles end at 0.75 + 0.3535534, so this makes the
    // heart fill the height.
    const float s = float(r.h) / 1.1035534f;
    const float cx = float(r.x) + float(r.w) * 0.5f;
    const int64_t x0 = int64_t(std::floor(cx - 0.6035534f * s)) - 1, x1 = int64_t(std::ceil(cx + 0.6035534f * s));
    for (int64_t i = int64_t(r.y) - 1; i <= int64_t(r.y) + r.h; ++i) {
        for (int64_t j = x0; j <= x1; ++j) {
            const float py = (float(int64_t(r.y) + r.h) - (float(i) + 0.5f)) / s;
            // The absolute value mirrors the right half, so one circle serves for both.
            const float px = std::fabs(float(j) + 0.5f - cx) / s;
            const float dk = std::hypot(px - 0.25f, py - 0.75f) - 0.35355338f;
            const float q1 = std::fabs((py + px - 0.5f) / 1.4142135f) - 0.35355338f;
            const float q2 = std::fabs((px - py + 0.5f) / 1.4142135f) - 0.35355338f;
            const float dq = std::hypot(std::max(q1, 0.0f), std::max(q2, 0.0f)) + std::min(std::max(q1, q2), 0.0f);
            // The smaller distance joins the two shapes; negative means inside.
            const float d = std::min(dk, dq);
            // s * d is the distance in pixels, giving an edge one pixel wide: 128 on the outline,
            // 0 from half a pixel outside.
            const long a = std::lround(std::clamp(0.5f - s * d, 0.0f, 1.0f) * 255.0f);
            if (a == 0) continue;
            effektpunkt(l, j, i, a >= 255 ? 0x00FF2FB9u : 0xFF2FB9u, uint32_t(a));
        }
    }
    const uint32_t f = uint32_t(std::max<long>(std::lround(float(r.h) * 0.5f), 6));
    const int32_t g = texthoehe(o, "VX", f);
    const int32_t a1 = zeichenbreite(o, U'V', f, 0), a2 = zeichenbreite(o, U'X', f, 0);
    // The letters are drawn twice, t pixels apart, to look bold; t therefore also counts in the
    // width being centred. Height 48 gives size 24 and t = 2.
    const int32_t t = std::max<int32_t>(int32_t(f) / 12, 1);
    const int32_t x0t = r.x + r.w / 2 - (a1 + a2 + t) / 2;
    const int32_t y0 = int32_t(std::lround(float(r.y) + 0.42f * float(r.h) + 0.5f * float(g)));
    text_zeichnen(o, l, x0t, y0, "VX", f, 0xFFFFFF, 0);
    text_zeichnen(o, l, x0t + t, y0, "VX", f, 0xFFFFFF, 0);
}

// Takes f from 0 to 255 through three colours: 0xFFF4CF at 0, 0xFFD24A at 110 and 0xC08A1E at 255.
// Above 255 the unsigned 255 - i would wrap.
uint32_t hdr_verlauf_farbe(uint32_t f) {
    if (f < 110) {
        const uint32_t h = ((f * 255) / 2) / 55;
        return 0xFF0000u | (((h * 210 + (255 - h) * 244) / 255) << 8) | ((h * 74 + (255 - h) * 207) / 255);
    }
    const uint32_t i = (f * 255 - 28050) / 145, j = 255 - i;
    return (((i * 192 + j * 255) / 255) << 16) | (((i * 138 + j * 210) / 255) << 8) | ((i * 30 + j * 74) / 255);
}

// gewicht runs from 0, colour unchanged, to 255, white; a larger value would wrap. The top byte of
// the colour is dropped.
uint32_t zu_weiss(uint32_t farbe, uint32_t gewicht) {
    uint32_t aus = 0;
    for (int v : {16, 8, 0}) aus |= ((gewicht * 255 + (255 - gewicht) * (farbe >> v & 0xFF)) / 255) << v;
    return aus;
}

// k is an opacity times 255, so up to 65025, as when two values of 0 to 255 are multiplied. k =
// 32640 blends with g = 128. The changed rectangle grows even if k is too small to alter the
// pixel.
void pixel_schreiben(Leinwand& l, int32_t x, int32_t y, uint32_t farbe, uint32_t k) {
    if (x < 0 || y < 0 || x >= l.breite_i() || y >= l.hoehe_i()) return;
    uint32_t& p = l.zeile(y)[x];
    l.geaendert_erweitern(x, y);
    if (k < 255) return;
    if (k > 65024) {
        p = farbe & 0xFFFFFFu;
        return;
    }
    const uint32_t g = k / 255;
    const auto mische = [&](int v) { return (g * (farbe >> v & 0xFF) + (255 - g) * (p >> v & 0xFF)) / 255; };
    // The top byte holds transparency, so covering reduces it: 255 under g = 128 becomes 127, and
    // full cover above leaves 0.
    const uint32_t t = (p >> 24 & 0xFF) * (255 - g) / 255;
    p = (t << 24) | (mische(16) << 16) | (mische(8) << 8) | mische(0);
}

}  // namespace vx
