/*
 * Draws a moving test pattern and serves it as an endless loop of pictures. The geometry of a
 * picture is worked out once from its size and index; `muster` then gives the SDR colour of each
 * pixel, which the two drawing functions write in 8-bit 4:2:0 or as 16-bit words in 4:4:4. For HDR
 * the colours are converted to PQ, while ramp and square get their values directly in nits.
 * `Testbild::start` renders all pictures in advance, so fetching one only moves an index; the free
 * functions at the end share a single loop behind a mutex.
 */
#include "host/capture/testbild.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>

#include "host/kodierung/hdr.h"

namespace vx::host {

namespace {

struct Ycc {
    uint8_t y, cb, cr;
};

// BT.709 100 % bars in 8-bit video range.
constexpr Ycc BALKEN[8] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                           {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128}};
constexpr Ycc QUADRAT = {200, 60, 220};

// Where the frame's pattern lies; integer divisions as in the pattern.
struct Geometrie {
    int32_t w, h, drittel, zwei_drittel, s;
    int32_t qx0, qx1, qy0, qy1;  // square, end exclusive, clipped

    // For 1920x1080 and i = 0 the thirds end at rows 360 and 720, and the square's centre is
    // (1440, 900) with r = 54, so it covers columns 1386 to 1493 and rows 846 to 953. Twelve steps
    // of i make one full turn.
    Geometrie(int32_t breite, int32_t hoehe, int i) : w(breite), h(hoehe) {
        drittel = h / 3;
        zwei_drittel = 2 * h / 3;
        s = 2 * i;
        double p = i * 2.0 * M_PI / 12.0;
        int32_t cx = w / 2 + int32_t(std::trunc(std::cos(p) * (w / 4)));
        int32_t cy = zwei_drittel + h / 6 + int32_t(std::trunc(std::sin(p) * (h / 12)));
        int32_t r = h / 20;
        // Clipped to the picture: with h > 5w the square would reach past
        // the right edge.
        qx0 = std::clamp(cx - r, 0, w);
        qx1 = std::clamp(cx + r, 0, w);
        qy0 = std::clamp(cy - r, 0, h);
        qy1 = std::clamp(cy + r, 0, h);
    }
    bool im_quadrat(int32_t x, int32_t y) const { return x >= qx0 && x < qx1 && y >= qy0 && y < qy1; }
};

// The SDR pattern at (x, y); `rampe` is set for a ramp pixel.
Ycc muster(const Geometrie& g, int32_t x, int32_t y, bool& rampe) {
    rampe = false;
    // Multiplied in 64 bits before the division; at width 1920 the last column gives 15352 / 1920
    // = 7, the last bar.
    if (y < g.drittel) return BALKEN[int64_t(x) * 8 / g.w];
    if (y < g.zwei_drittel) {
        // Stripes two pixels wide; `s` grows by 2 per picture, so each pixel swaps between 40 and
        // 220 from one picture to the next.
        uint8_t luma = ((x + g.s) / 2) % 2 == 1 ? 220 : 40;
        if (x < g.w / 2) return {luma, 128, 128};
        // The right half carries the same stripes in two colours that alternate every 8 rows.
        return (y & 8) ? Ycc{luma, 240, 110} : Ycc{luma, 90, 240};
    }
    if (g.im_quadrat(x, y)) return QUADRAT;
    rampe = true;
    // Keeps the divisor at 1 or more for very narrow pictures.
    int32_t teiler = g.w < 3 ? 1 : g.w - 1;
    // Runs from 16 at the left edge to 16 + 219 = 235 at the right one.
    return {uint8_t(int64_t(x) * 219 / teiler + 16), 128, 128};
}

struct Code10 {
    uint16_t y, cb, cr;
};

uint16_t code10(double v) { return uint16_t(std::clamp<long>(std::lround(v * 1023.0), 0, 1023)); }

// BT.2020 PQ codes of PQ-encoded R', G', B'.
Code10 aus_pq(double r, double g, double b) {
    double y = 0.2627 * r + 0.678 * g + 0.0593 * b;
    // The offset puts neutral grey at code 512, as equal R', G' and B' make both differences zero.
    return {code10(y), code10((b - y) / 1.8814 + 512.0 / 1023.0), code10((r - y) / 1.4746 + 512.0 / 1023.0)};
}

// An SDR colour of the pattern as HDR: BT.709 to R'G'B', linear, 203 nit
// white, BT.2020 primaries, PQ.
Code10 hdr_umrechnen(Ycc c) {
    double y = c.y / 255.0, cb = (c.cb - 128) / 255.0, cr = (c.cr - 128) / 255.0;
    double rgb[3] = {y + 1.5748 * cr, y - 0.187324 * cb - 0.468124 * cr, y + 1.8556 * cb};
    for (double& v : rgb) {
        // Colours outside the RGB range give negative parts; they are cut off before the curve and
        // the change of primaries.
        v = std::max(v, 0.0);
        v = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        v *= 203.0;
    }
    double r = 0.6274 * rgb[0] + 0.3293 * rgb[1] + 0.0433 * rgb[2];
    double g = 0.0691 * rgb[0] + 0.9195 * rgb[1] + 0.0114 * rgb[2];
    double b = 0.0164 * rgb[0] + 0.0880 * rgb[1] + 0.8956 * rgb[2];
    return aus_pq(vx_hdr_pq_aus_nit(r), vx_hdr_pq_aus_nit(g), vx_hdr_pq_aus_nit(b));
}

// Converted colours: grey levels per luma value, other colours in a small
// table; further colours are computed each time.
class HdrSpeicher {
public:
    // Avoids the costly power functions per pixel. In the HDR drawing only bars and stripes come
    // here, ten different colours besides the greys, so the table of 32 does not fill up.
    Code10 holen(Ycc c) {
        if (c.cb == 128 && c.cr == 128) {
            if (!grau_da_[c.y]) {
                grau_[c.y] = hdr_umrechnen(c);
                grau_da_[c.y] = true;
            }
            return grau_[c.y];
        }
        for (size_t i = 0; i < bunt_zahl_; ++i)
            if (bunt_[i].first.y == c.y && bunt_[i].first.cb == c.cb && bunt_[i].first.cr == c.cr)
                return bunt_[i].second;
        Code10 w = hdr_umrechnen(c);
        if (bunt_zahl_ < bunt_.size()) bunt_[bunt_zahl_++] = {c, w};
        return w;
    }

private:
    std::array<Code10, 256> grau_{};
    std::array<bool, 256> grau_da_{};
    std::array<std::pair<Ycc, Code10>, 32> bunt_{};
    size_t bunt_zahl_ = 0;
};

void zeichnen_420f(Pixelpuffer& b, const Geometrie& g) {
    bool rampe;
    for (int32_t y = 0; y < g.h; ++y) {
        uint8_t* luma = b.ebene(0) + size_t(y) * b.zeilenbytes(0);
        for (int32_t x = 0; x < g.w; ++x) luma[x] = muster(g, x, y, rampe).y;
    }
    // Chroma of each 2x2 block from its top-left pixel.
    for (uint32_t by = 0; by < b.ebenenhoehe(1); ++by) {
        uint8_t* c = b.ebene(1) + by * b.zeilenbytes(1);
        for (uint32_t bx = 0; bx < b.ebenenbreite(1); ++bx) {
            // Asks the pattern again instead of keeping the colours of the luma pass.
            Ycc f = muster(g, int32_t(2 * bx), int32_t(2 * by), rampe);
            c[2 * bx] = f.cb;
            c[2 * bx + 1] = f.cr;
        }
    }
}

void zeichnen_xf44(Pixelpuffer& b, const Geometrie& g, bool hdr) {
    HdrSpeicher speicher;
    // The square's light is given in nits and is the same for every pixel, so it is converted once
    // per picture.
    Code10 quadrat = aus_pq(vx_hdr_pq_aus_nit(618.87), vx_hdr_pq_aus_nit(355.59), vx_hdr_pq_aus_nit(91.47));
    int32_t teiler = g.w < 3 ? 1 : g.w - 1;
    bool rampe;
    for (int32_t y = 0; y < g.h; ++y) {
        uint16_t* luma = reinterpret_cast<uint16_t*>(b.ebene(0) + size_t(y) * b.zeilenbytes(0));
        uint16_t* c = reinterpret_cast<uint16_t*>(b.ebene(1) + size_t(y) * b.zeilenbytes(1));
        for (int32_t x = 0; x < g.w; ++x) {
            Ycc f = muster(g, x, y, rampe);
            Code10 k;
            if (!hdr) {
                // An 8-bit code in the high byte equals the 10-bit code times 64: 235 x 256 = 940
                // x 64 = 60160.
                luma[x] = uint16_t(f.y * 256);
                c[2 * x] = uint16_t(f.cb * 256);
                c[2 * x + 1] = uint16_t(f.cr * 256);
                continue;
            }
            // The ramp rises evenly in light, from 0 to 1000 nits at the right edge, and stays
            // neutral in chroma.
            if (rampe) k = {uint16_t(vx_hdr_pq_code10(double(x) * 1000.0 / teiler)), 512, 512};
            else if (g.im_quadrat(x, y)) k = quadrat;
            else k = speicher.holen(f);
            // The ten bits sit at the top of the 16-bit word, so 512 is stored as 32768.
            luma[x] = uint16_t(k.y << 6);
            c[2 * x] = uint16_t(k.cb << 6);
            c[2 * x + 1] = uint16_t(k.cr << 6);
        }
    }
}

}  // namespace

void testbild_zeichnen(Pixelpuffer& ziel, int i, bool hdr) {
    Geometrie g(int32_t(ziel.breite()), int32_t(ziel.hoehe()), i);
    if (ziel.format() == FORMAT_420F) {
        zeichnen_420f(ziel, g);
        return;
    }
    // Any format other than 420f is written as 16-bit 4:4:4, so the caller must have checked it,
    // as `start` does.
    zeichnen_xf44(ziel, g, hdr);
    if (hdr) ziel.farbe() = {farbe::ITU_R_2020, farbe::SMPTE_ST_2084_PQ, farbe::ITU_R_2020};
}

void Testbild::start(int32_t breite, int32_t hoehe, uint32_t format, bool hdr) {
    // Settled before the comparison below, so a repeated HDR wish for 420f matches the stored
    // state and does not render again.
    hdr = hdr && format == FORMAT_XF44;
    // An unchanged request keeps the pictures and the position in the loop.
    if (!bilder_.empty() && breite == breite_ && hoehe == hoehe_ && format == format_ && hdr == hdr_) return;
    // The old loop goes first; after an invalid size, an unknown format or a failed allocation
    // there are no pictures.
    stop();
    if (breite < 1 || hoehe < 1 || (format != FORMAT_420F && format != FORMAT_XF44)) return;
    std::vector<PixelpufferRef> neu;
    for (int i = 0; i < BILDER; ++i) {
        PixelpufferRef b;
        if (pixelpuffer_anlegen(uint32_t(breite), uint32_t(hoehe), format, b) != PufferStatus::Ok) return;
        testbild_zeichnen(*b, i, hdr);
        neu.push_back(std::move(b));
    }
    // Taken over only when every picture was created, so the loop is either complete or empty.
    bilder_ = std::move(neu);
    breite_ = breite;
    hoehe_ = hoehe;
    format_ = format;
    hdr_ = hdr;
    naechstes_ = 0;
    ++gerendert_;
}

PixelpufferRef Testbild::naechstes() {
    // Empty before a successful start and after a stop; callers must expect null.
    if (bilder_.empty()) return nullptr;
    PixelpufferRef b = bilder_[naechstes_];
    naechstes_ = (naechstes_ + 1) % bilder_.size();
    return b;
}

void Testbild::stop() {
    bilder_.clear();
    naechstes_ = 0;
    // Cleared along with the pictures, so no old size or format outlives them.
    breite_ = hoehe_ = 0;
    format_ = 0;
    hdr_ = false;
}

namespace {
// The loop belongs to the capture queue; the mutex only guards against a
// caller on another thread.
std::mutex g_testbild_sperre;
Testbild& testbild() {
    static Testbild t;
    return t;
}
}  // namespace

void vx_testbild_start(int32_t breite, int32_t hoehe, uint32_t format, int hdr) {
    std::lock_guard<std::mutex> l(g_testbild_sperre);
    testbild().start(breite, hoehe, format, hdr != 0);
}

PixelpufferRef vx_testbild_naechstes() {
    std::lock_guard<std::mutex> l(g_testbild_sperre);
    return testbild().naechstes();
}

void vx_testbild_stop() {
    std::lock_guard<std::mutex> l(g_testbild_sperre);
    testbild().stop();
}

}  // namespace vx::host
