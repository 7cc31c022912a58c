/*
 * Scales a cursor shape in two stages. zeigermass picks the measure within the size limits, either
 * a reduction per mille or a whole enlarging factor. zeigerbild_bauen then checks the shape and
 * hands it to verkleinern, which averages through mitteln, or to vergroessern, which repeats
 * pixels. zeigerbild_schluessel hashes the result. The functions share no state, so equal input
 * gives an equal image and key.
 */
#include "src/steuerung/zeigerbild.h"

#include <algorithm>
#include <cmath>

namespace vx {

namespace {

// x * f / 1000 rounded half up.
uint64_t promille(uint64_t x, uint64_t f) { return (x * f + 500) / 1000; }

// The scaling loops index z.pixel without further tests and rely on this check. The byte count
// must match exactly: a 32 x 32 shape needs 4096.
bool gueltig(const Zeigerform& z) {
    return z.breite >= 1 && z.hoehe >= 1 && z.breite <= ZEIGER_MAX_SEITE && z.hoehe <= ZEIGER_MAX_SEITE &&
           z.hotspot_x < z.breite && z.hotspot_y < z.hoehe && z.pixel.size() == size_t(z.breite) * z.hoehe * 4;
}

Zeigerpixel vergroessern(const Zeigerform& z, uint32_t f) {
    Zeigerpixel aus{z.breite * f, z.hoehe * f, z.hotspot_x * f, z.hotspot_y * f, {}};
    aus.rgba.resize(size_t(aus.breite) * aus.hoehe * 4);
    for (uint32_t y = 0; y < aus.hoehe; ++y)
        for (uint32_t x = 0; x < aus.breite; ++x) {
            // Integer division repeats the source pixel: at factor 3 the target columns 0 to 2
            // read source column 0.
            const size_t q = (size_t(y / f) * z.breite + x / f) * 4, p = (size_t(y) * aus.breite + x) * 4;
            std::copy_n(z.pixel.begin() + long(q), 4, aus.rgba.begin() + long(p));
        }
    return aus;
}

// One target pixel: the source pixels it covers, each weighted by how much
// of it lies inside; colour weighted by its transparency as well.
void mitteln(const Zeigerform& z, double x0, double x1, double y0, double y1, uint8_t* ziel) {
    double summe_a = 0, summe_w = 0, farbe[3] = {0, 0, 0};
    for (uint32_t y = uint32_t(y0); y < z.hoehe && double(y) < y1; ++y) {
        const double wy = std::min(y1, double(y + 1)) - std::max(y0, double(y));
        if (wy <= 0) continue;
        for (uint32_t x = uint32_t(x0); x < z.breite && double(x) < x1; ++x) {
            const double wx = std::min(x1, double(x + 1)) - std::max(x0, double(x));
            if (wx <= 0) continue;
            const uint8_t* q = &z.pixel[(size_t(y) * z.breite + x) * 4];
            // Weighting colour by alpha keeps invisible pixels from tinting the edge: opaque red
            // averaged with a fully transparent pixel stays pure red, with alpha 127.
            const double w = wx * wy, a = q[3] * w;
            summe_w += w;
            summe_a += a;
            for (int k = 0; k < 3; ++k) farbe[k] += q[k] * a;
        }
    }
    auto kanal = [](double v) { return uint8_t(std::clamp(std::trunc(v), 0.0, 255.0)); };
    for (int k = 0; k < 3; ++k) ziel[k] = summe_a > 0 ? kanal(farbe[k] / summe_a) : 0;
    ziel[3] = summe_w > 0 ? kanal(summe_a / summe_w) : 0;
}

Zeigerpixel verkleinern(const Zeigerform& z, uint32_t f) {
    Zeigerpixel aus;
    aus.breite = uint32_t(std::max<uint64_t>(promille(z.breite, f), 1));
    aus.hoehe = uint32_t(std::max<uint64_t>(promille(z.hoehe, f), 1));
    aus.hotspot_x = std::min(uint32_t(uint64_t(z.hotspot_x) * aus.breite / z.breite), aus.breite - 1);
    aus.hotspot_y = std::min(uint32_t(uint64_t(z.hotspot_y) * aus.hoehe / z.hoehe), aus.hoehe - 1);
    aus.rgba.resize(size_t(aus.breite) * aus.hoehe * 4);
    // With f at most 1000 the target is no larger than the source, so each step is at least 1 and
    // a target pixel spans at least one source pixel's width.
    const double sx = double(z.breite) / aus.breite, sy = double(z.hoehe) / aus.hoehe;
    for (uint32_t y = 0; y < aus.hoehe; ++y)
        for (uint32_t x = 0; x < aus.breite; ++x)
            mitteln(z, x * sx, (x + 1) * sx, y * sy, (y + 1) * sy, &aus.rgba[(size_t(y) * aus.breite + x) * 4]);
    return aus;
}

}  // namespace

Zeigermass zeigermass(double massstab, uint32_t b, uint32_t h) {
    if (!std::isfinite(massstab) || massstab <= 0) massstab = 1;
    b = std::max<uint32_t>(b, 1);
    h = std::max<uint32_t>(h, 1);
    if (massstab < 1) {
        // The floor is 16 or the shape's own larger side if that is smaller. At scale 0.25 a 32 x
        // 32 shape would shrink to 8, so f climbs from 250 to 485, the first value that rounds to
        // 16.
        const uint32_t gross = std::max(b, h), mindestens = std::min(gross, ZEIGERBILD_KLEINSTE);
        uint32_t f = std::max<uint32_t>(uint32_t(std::lround(massstab * 1000)), 1);
        while (f < 1000 && promille(gross, f) < mindestens) ++f;
        return {true, f};
    }
    // Rounded to a whole factor, then lowered until both sides fit: scale 2.5 gives 3, but a 128
    // pixel side would become 384, so 2 remains.
    uint32_t f = uint32_t(std::clamp(std::floor(massstab + 0.5), 1.0, double(ZEIGERBILD_FAKTOR_MAX)));
    while (f > 1 && (b * f > ZEIGERBILD_HOECHSTENS || h * f > ZEIGERBILD_HOECHSTENS)) --f;
    return {false, f};
}

std::optional<Zeigerpixel> zeigerbild_bauen(const Zeigerform& form, const Zeigermass& mass) {
    if (!gueltig(form) || mass.faktor == 0) return std::nullopt;
    if (mass.verkleinern) return verkleinern(form, std::min<uint32_t>(mass.faktor, 1000));
    return vergroessern(form, std::min(mass.faktor, ZEIGERBILD_FAKTOR_MAX));
}

uint64_t zeigerbild_schluessel(const Zeigerpixel& b) {
    uint64_t h = 0xcbf29ce484222325ull;
    auto nimm = [&](uint8_t byte) {
        h ^= byte;
        h *= 0x100000001b3ull;
    };
    // Size and hotspot go in first, low byte first, so equal pixel bytes laid out as 2 x 8 and 4 x
    // 4 still feed different input to the hash.
    for (uint32_t v : {b.breite, b.hoehe, b.hotspot_x, b.hotspot_y})
        for (int i = 0; i < 4; ++i) nimm(uint8_t(v >> (8 * i)));
    for (uint8_t byte : b.rgba) nimm(byte);
    return h;
}

}  // namespace vx
