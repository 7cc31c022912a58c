/*
 * Draws a synthetic desktop picture, working out each pixel from its position and the step number
 * alone. Anordnung turns buffer size and step into rectangles once per picture. For each point,
 * pixel then picks the topmost element, from the pointer through bar and windows to the
 * background. Window content comes from hashed text cells or from sine waves with hashed grain, so
 * nothing is carried over between pictures. probebild wraps this with allocation, colour
 * attachments and, for formats other than BGRA, a conversion through Pixeltransfer.
 */
#include "plattform/probebild.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "plattform/pixeltransfer.h"

namespace vx {

namespace {

struct Farbe {
    uint8_t r, g, b;
};

constexpr Farbe TEXT{30, 30, 34};
constexpr Farbe PAPIER{252, 252, 250};
constexpr Farbe ZEILE_HELL{238, 241, 246};
constexpr Farbe TITEL{214, 216, 220};
constexpr Farbe TITEL_TEXT{60, 60, 64};
constexpr Farbe LEISTE{36, 38, 44};
constexpr Farbe LEISTE_TEXT{220, 222, 226};
constexpr Farbe RAHMEN{120, 124, 130};
constexpr Farbe ZEIGER{255, 255, 255};

constexpr int ZELLE_B = 9;   // one character cell of the text
constexpr int ZELLE_H = 18;  // one line

// The SplitMix64 step: neighbouring inputs give unrelated bits. Unsigned arithmetic wraps by
// definition, so overflow in the products is harmless.
uint64_t mischen(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The rectangle [x0, x1) x [y0, y1) in picture pixels.
struct Rechteck {
    int x0, y0, x1, y1;
    bool enthaelt(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// Where things lie, scaled from the 1920x1080 layout to the buffer.
struct Anordnung {
    Rechteck leiste, fenster_a, fenster_b, foto, zeiger;
    int titel_h;
    uint32_t schritt;

    Anordnung(int w, int h, uint32_t s) : schritt(s) {
        // The product is formed in 64 bits and the quotient rounds down: at width 1280, x(80) is
        // 102400 / 1920 = 53.
        auto x = [w](int v) { return int(int64_t(v) * w / 1920); };
        auto y = [h](int v) { return int(int64_t(v) * h / 1080); };
        leiste = {0, 0, w, y(28)};
        fenster_a = {x(80), y(90), x(1180), y(980)};
        fenster_b = {x(1100), y(160), x(1860), y(1010)};
        // Placed relative to the right window, so it moves with it. At 1920x1080 it covers x 1116
        // to 1844 and y 208 to 600.
        foto = {fenster_b.x0 + x(16), fenster_b.y0 + y(48), fenster_b.x1 - x(16), fenster_b.y0 + y(440)};
        titel_h = std::max(y(32), 1);
        // The pointer wanders across the left window.
        int zx = x(200) + int((s * 97) % uint32_t(std::max(x(900), 1)));
        // The lower bound of 1 keeps the remainder from dividing by zero in tiny buffers. At full
        // size, step 12 gives 732 % 700 = 32, so the pointer's top is at 232.
        int zy = y(200) + int((s * 61) % uint32_t(std::max(y(700), 1)));
        zeiger = {zx, zy, zx + std::max(x(12), 1), zy + std::max(y(20), 1)};
    }
};

// One character of text: a 5x7 pattern of strokes from the character's
// hash, drawn in the cell's middle; spaces between words stay empty.
bool glyphe(uint64_t zeile, int spalte, int cx, int cy) {
    // All eight columns of a group share this hash and so agree on one word length.
    uint64_t wort = mischen(zeile * 0x100000001ull + uint64_t(spalte / 8));
    // Lengths run from 2 to 7, so the eighth column is always blank and words never touch.
    int laenge = 2 + int(wort % 6);  // a word and its space fill 8 cells
    if (spalte % 8 >= laenge) return false;
    // Lines end at different places, as text does.
    if (spalte >= 40 + int(mischen(zeile) % 80)) return false;
    if (cx < 1 || cx > 7 || cy < 4 || cy > 14) return false;
    // Keyed by line and column, not by screen position, so a character keeps its shape while it
    // scrolls.
    uint64_t bits = mischen(zeile * 977 + uint64_t(spalte));
    // Maps the 7x11 pixel area onto the 5x7 pattern, using bits 0 to 34 of the hash. For cx 4 and
    // cy 9, bx is 15 / 7 = 2 and by is 35 / 11 = 3, which selects bit 17.
    int bx = (cx - 1) * 5 / 7, by = (cy - 4) * 7 / 11;
    return (bits >> (by * 5 + bx)) & 1;
}

// Text scrolled by `versatz` pixels inside a rectangle, on `grund`; every
// other line of a table gets `streifen` when given.
Farbe textflaeche(const Rechteck& r, int x, int y, int versatz, uint64_t saat, Farbe grund, const Farbe* streifen) {
    int ty = y - r.y0 + versatz, tx = x - r.x0 - 8;
    // The seed shifts the line numbers, so the two windows show different text.
    uint64_t zeile = uint64_t(ty / ZELLE_H) + saat;
    // Parity is taken from the scrolled line number, so stripes travel with their text.
    Farbe f = streifen && (ty / ZELLE_H) % 2 ? *streifen : grund;
    if (tx < 0) return f;
    return glyphe(zeile, tx / ZELLE_B, tx % ZELLE_B, ty % ZELLE_H) ? TEXT : f;
}

// A photograph-like area: smooth colour fields with fine grain, panned.
Farbe foto(const Rechteck& r, int x, int y, uint32_t schritt) {
    // Each step moves the view 7 pixels right and 3 down across the pattern.
    double u = double(x - r.x0 + int(schritt) * 7), v = double(y - r.y0 + int(schritt) * 3);
    double a = std::sin(u * 0.011 + std::cos(v * 0.007) * 2.0), b = std::cos(v * 0.017 - u * 0.003);
    // Grain between -8 and 7, hashed from the panned coordinates so that it moves with the picture
    // instead of flickering in place.
    int korn = int(mischen(uint64_t(u) * 4099 + uint64_t(v)) & 15) - 8;
    // With these amplitudes red stays between 22 and 217. The clamp matters once the constants
    // grow, because the cast to uint8_t would wrap.
    auto kanal = [korn](double wert) { return uint8_t(std::clamp(int(wert) + korn, 0, 255)); };
    return {kanal(120 + 90 * a), kanal(110 + 70 * b), kanal(90 + 60 * a * b)};
}

Farbe fenster(const Rechteck& r, int titel_h, int x, int y, const Anordnung& a, bool mit_foto) {
    // No frame line at the top, where the title bar reaches the edge.
    if (x == r.x0 || x == r.x1 - 1 || y == r.y1 - 1) return RAHMEN;
    if (y < r.y0 + titel_h) {
        // Centres one text line in the bar: at a height of 32 it occupies rows 7 to 24.
        int ty = y - r.y0 - (titel_h - ZELLE_H) / 2, tx = x - r.x0 - 24;
        bool t = ty >= 0 && ty < ZELLE_H && tx >= 0 && glyphe(mit_foto ? 7 : 3, tx / ZELLE_B, tx % ZELLE_B, ty);
        return t ? TITEL_TEXT : TITEL;
    }
    // One whole text line per step; the list in the photo window moves half as far, 9 pixels.
    int versatz = int(a.schritt) * ZELLE_H;
    if (!mit_foto) return textflaeche(r, x, y, versatz, 1000, PAPIER, nullptr);
    if (a.foto.enthaelt(x, y)) return foto(a.foto, x, y, a.schritt);
    // Leaves the margins around the photo and an 8 pixel gap below it without text.
    if (y < a.foto.y1 + 8) return PAPIER;
    return textflaeche(r, x, y, versatz / 2, 50000, PAPIER, &ZEILE_HELL);
}

// Highest byte first, so 0x34323066 reads as 420f in error messages.
std::string formattext(uint32_t f) { return {char(f >> 24), char(f >> 16), char(f >> 8), char(f)}; }

// The order of the tests is the stacking order: the right window hides the left one where they
// overlap.
Farbe pixel(const Anordnung& a, int x, int y, int h) {
    // The comparison cuts the rectangle to a slanted pointer: one pixel in its first row, six in
    // its sixth.
    if (a.zeiger.enthaelt(x, y) && x - a.zeiger.x0 <= y - a.zeiger.y0) return ZEIGER;
    if (a.leiste.enthaelt(x, y)) {
        int ty = y - (a.leiste.y1 - ZELLE_H) / 2;
        bool t = ty >= 0 && ty < ZELLE_H && x > 12 && glyphe(uint64_t(a.schritt / 30) + 9, (x - 12) / ZELLE_B,
                                                             (x - 12) % ZELLE_B, ty);
        return t ? LEISTE_TEXT : LEISTE;
    }
    if (a.fenster_b.enthaelt(x, y)) return fenster(a.fenster_b, a.titel_h, x, y, a, true);
    if (a.fenster_a.enthaelt(x, y)) return fenster(a.fenster_a, a.titel_h, x, y, a, false);
    // The desktop: a calm vertical gradient.
    int t = h > 1 ? y * 255 / (h - 1) : 0;
    // t runs from 0 to 255 down the picture, taking the colour from (20, 70, 110) to (51, 121,
    // 173).
    return {uint8_t(20 + t / 8), uint8_t(70 + t / 5), uint8_t(110 + t / 4)};
}

}  // namespace

void probebild_zeichnen(Pixelpuffer& bgra, uint32_t schritt) {
    if (bgra.format() != FORMAT_BGRA) return;
    const int w = int(bgra.breite()), h = int(bgra.hoehe());
    const Anordnung a(w, h, schritt);
    for (int y = 0; y < h; ++y) {
        // Rows are found by the buffer's own row size, which may be larger than 4 * w.
        uint8_t* z = bgra.ebene(0) + size_t(y) * bgra.zeilenbytes(0);
        for (int x = 0; x < w; ++x) {
            Farbe f = pixel(a, x, y, h);
            z[4 * x] = f.b;
            z[4 * x + 1] = f.g;
            z[4 * x + 2] = f.r;
            z[4 * x + 3] = 255;
        }
    }
}

Ergebnis<PixelpufferRef> probebild(uint32_t breite, uint32_t hoehe, uint32_t format, uint32_t schritt) {
    PixelpufferRef bgra;
    if (PufferStatus st = pixelpuffer_anlegen(breite, hoehe, FORMAT_BGRA, bgra); st != PufferStatus::Ok)
        return Fehler{"Probebild " + std::to_string(breite) + "x" + std::to_string(hoehe) +
                      ": kein Puffer (" + std::to_string(int(st)) + ")"};
    probebild_zeichnen(*bgra, schritt);
    // Must be set before the conversion, which picks its matrix from the source and copies the
    // attachments to the target.
    bgra->farbe() = {farbe::ITU_R_709_2, farbe::ITU_R_709_2, farbe::ITU_R_709_2};
    if (format == FORMAT_BGRA) return bgra;
    PixelpufferRef ziel;
    if (PufferStatus st = pixelpuffer_anlegen(breite, hoehe, format, ziel); st != PufferStatus::Ok)
        return Fehler{"Probebild im Format " + formattext(format) + ": kein Puffer (" + std::to_string(int(st)) +
                      ")"};
    Pixeltransfer t;
    if (int32_t st = t.uebertragen(*bgra, *ziel); st != 0)
        return Fehler{"Probebild nach " + formattext(format) + ": Umwandlung " + std::to_string(st)};
    return ziel;
}

}  // namespace vx
