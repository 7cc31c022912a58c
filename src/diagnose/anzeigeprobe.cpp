/*
 * Gives the display tests their synthetic samples, a pixel comparison and a fixed interface
 * drawing. The comparison builds its line head, measures the deviation pixel by pixel, prints a
 * verdict and then writes pictures as needed. The pattern functions compute a sample from its
 * coordinates alone, so a picture can be filled in any order.
 */
#include "src/diagnose/anzeigeprobe.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <vector>

#include "src/oberflaeche/bilddatei.h"
#include "src/oberflaeche/effekte.h"
#include "src/oberflaeche/ui_text.h"
#include "src/oberflaeche/widgets.h"

namespace vx {

// Formats twice: the first pass only measures, the second writes. A pass uses up its argument
// list, hence the copy made beforehand. A format error or an empty result gives an empty string.
std::string zeilentext(const char* format, ...) {
    va_list a;
    va_start(a, format);
    va_list b;
    va_copy(b, a);
    const int n = std::vsnprintf(nullptr, 0, format, a);
    va_end(a);
    std::string text(n > 0 ? size_t(n) : 0, '\0');
    // The extra byte is for the closing zero, which lands on the string's own terminator.
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, b);
    va_end(b);
    return text;
}

// The length is passed along because a string_view need not end in a zero. "abc", 1920, 1080 gives
// "abc", thirteen blanks and "1920x1080 "; a name over 15 characters is not cut.
std::string pruefzeilenkopf(std::string_view name, uint32_t breite, uint32_t hoehe) {
    return zeilentext("%-15.*s %4ux%-4u ", int(name.size()), name.data(), breite, hoehe);
}

// The order of the tests settles overlaps: corners win over the stripe band, the band over the
// ramp.
uint32_t testmuster_sdr(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t k, uint32_t m) {
    const uint32_t c = std::min({w / 4, h / 4, 8u});
    const bool links = x < c;
    // Left corners get m and right ones 0; for k = 1 it is the other way round. Planes under four
    // samples wide or high have c = 0 and no corners.
    if ((links || x + c >= w) && (y < c || y + c >= h)) return links != (k % 2 == 1) ? m : 0;
    const uint32_t band = h < 64 ? h / 4 : 16;
    // For k = 0 the stripes are 5 samples wide and shift by one stripe every 3 rows; k = 1 gives
    // 7, k = 2 gives 9. With h = 90 the band covers rows 30 to 45.
    if (y >= h / 3 && y < h / 3 + band) return (x / (2 * k + 5) + y / 3) % 2 == 1 ? m : 0;
    // Dividing by the size less one lets the ramp reach m in the last column or row: w = 256 and m
    // = 255 give 100 at x = 100. Sizes below 3 use 1, which rules out a division by zero.
    const uint64_t dx = w < 3 ? 1 : w - 1, dy = h < 3 ? 1 : h - 1;
    if (k == 0) return uint32_t(uint64_t(x) * m / dx);
    if (k == 1) return uint32_t(uint64_t(y) * m / dy);
    return uint32_t(uint64_t(m) * (3 * uint64_t(x) + 5 * uint64_t(y)) / (3 * dx + 5 * dy));
}

uint32_t testmuster_pq(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t k, uint32_t m) {
    // With h = 1080 the bottom quarter starts at row 810.
    if (uint64_t(y) < 3 * uint64_t(h) / 4) return testmuster_sdr(x, y, w, h, k, m);
    const uint64_t dx = w < 3 ? 1 : w - 1;
    if (k == 0) return uint32_t(uint64_t(x) * m / dx);
    // Neutral chroma: the highest power of two not above the maximum.
    return m == 0 ? 0 : 1u << (31 - __builtin_clz(m));
}

namespace {

// The largest channel difference counts, not the sum: 0x102030 against 0x112530 gives 5.
uint32_t abweichung(uint32_t a, uint32_t b) {
    uint32_t d = 0;
    for (int s = 0; s < 24; s += 8) {
        const int x = int(a >> s & 0xFF) - int(b >> s & 0xFF);
        d = std::max<uint32_t>(d, uint32_t(x < 0 ? -x : x));
    }
    return d;
}

std::string kleinschreibung(std::string_view t) {
    std::string k(t);
    // tolower is undefined for negative values other than EOF, which a plain char can hold; hence
    // the cast.
    for (char& c : k) c = char(std::tolower(static_cast<unsigned char>(c)));
    return k;
}

bool bild_schreiben(const Probeausgabe& a, const std::string& pfad, std::span<const uint32_t> pixel, uint32_t w,
                    uint32_t h) {
    const Sprache& sprache = a.sprache ? *a.sprache : sprache_waehlen("de");
    auto s = bmp_schreiben(pfad, w, h, pixel, sprache);
    if (s) return true;
    std::fprintf(a.aus, "nicht geschrieben: %s: %s\n", pfad.c_str(), s.fehler().text.c_str());
    return false;
}

}  // namespace

bool bildprobe_vergleichen(const Probeausgabe& a, std::string_view name, uint32_t breite, uint32_t hoehe,
                           std::string_view label, std::span<const uint32_t> prozessor,
                           std::span<const uint32_t> karte, uint32_t puffer_breite, uint32_t puffer_hoehe,
                           uint32_t toleranz) {
    const std::string kopf = pruefzeilenkopf(name, breite, hoehe) + zeilentext("%-11.*s ", int(label.size()), label.data());
    const size_t n = size_t(puffer_breite) * puffer_hoehe;
    // Must come before the loop, which indexes both buffers up to n.
    if (prozessor.size() < n || karte.size() < n) {
        std::fprintf(a.aus, "%sFEHLER: Puffer zu klein (%zu / %zu statt %zu)\n", kopf.c_str(), prozessor.size(),
                     karte.size(), n);
        return false;
    }
    std::vector<uint32_t> differenz(n);
    uint32_t hoechste = 0;
    uint64_t summe = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t d = abweichung(prozessor[i], karte[i]);
        hoechste = std::max(hoechste, d);
        summe += d;
        // The factor makes small deviations visible: 1 becomes grey 64, and 4 or more reaches the
        // cap of 255. The multiplication copies the value into all three channels.
        differenz[i] = std::min(d * 64, 255u) * 0x010101u;
    }
    const double mittel = n ? double(summe) / double(n) : std::nan("");
    const bool bestanden = hoechste <= toleranz;
    const std::string urteil = bestanden ? "ok" : zeilentext("FEHLER (Toleranz %u)", toleranz);
    std::fprintf(a.aus, "%smax %3u  mittel %.4f  %s\n", kopf.c_str(), hoechste, mittel, urteil.c_str());
    if (hoechste == 0) return bestanden;
    std::fflush(a.aus);
    const std::string basis =
        (a.ordner / zeilentext("%s-%ux%u-%.*s", kleinschreibung(name).c_str(), breite, hoehe, int(label.size()),
                               label.data()))
            .string();
    bool geschrieben = bild_schreiben(a, basis + "-diff.bmp", differenz, puffer_breite, puffer_hoehe);
    if (!bestanden) {
        // The &= evaluates its right side even after a failure, so one unwritable file does not
        // keep the next from being tried.
        geschrieben &= bild_schreiben(a, basis + "-cpu.bmp", prozessor.first(n), puffer_breite, puffer_hoehe);
        geschrieben &= bild_schreiben(a, basis + "-gpu.bmp", karte.first(n), puffer_breite, puffer_hoehe);
    }
    return bestanden && geschrieben;
}

void probeflaeche_zeichnen(Leinwand& l, Oberflaeche& o, std::string_view titel) {
    rechteck_fuellen_schnell(l, 0, 0, l.breite_i(), l.hoehe_i() / 2, 0x05070D, 205);
    tafel_zeichnen(l, 40, 60, 300, 130, 0x00E5FF);
    text_zeichnen(o, l, 56, 92, "Vexandrial Anzeigetest", 15, 0xD7E3EC, 2);
    text_zeichnen(o, l, 56, 116, titel, 13, 0x5D7183, 1);
    // The digit group centred on x = 190: each character with a glyph
    // takes its truncated advance plus the spacing of 6.
    static constexpr std::u32string_view ZIFFERN = U"628 306";
    int32_t breite = 0;
    for (char32_t z : ZIFFERN)
        if (auto g = glyphe_holen(o, z, 30)) breite += int32_t(g->vorschub) + 6;
    text_zeichnen(o, l, 190 - breite / 2, 170, "628 306", 30, 0xFFB300, 6);
    // Row 210 exists only from a height of 211. The pixels are written directly, so this loop
    // checks the width and reports the changed area itself.
    if (l.hoehe() >= 211)
        for (int32_t x = 40; x < 340 && x < l.breite_i(); ++x) {
            l.zeile(210)[x] = 0x00FF2FB9;
            l.geaendert_erweitern(x, 210);
        }
    linie_waagrecht(l, 40, 209, 300, 0xFF2FB9, 70);
    linie_waagrecht(l, 40, 211, 300, 0xFF2FB9, 70);
    linie_waagrecht(l, 40, 208, 300, 0xFF2FB9, 25);
    linie_waagrecht(l, 40, 212, 300, 0xFF2FB9, 25);
    linie_senkrecht(l, 360, 60, 150, 0x00E5FF, 255);
    linie_senkrecht(l, 359, 60, 150, 0x00E5FF, 70);
    linie_senkrecht(l, 361, 60, 150, 0x00E5FF, 70);
    knopf(o, l, Rechteck{400, 80, 140, 36}, "Verbinden", 0x00E5FF, 15, 2);
    schalter_zeile(o, l, Rechteck{400, 140, 200, 28}, "Ton", true);
    float werte[120];
    // The curve runs between 95 and 125, inside the graph's range of 90 to 130.
    for (int i = 0; i < 120; ++i) werte[i] = 110.0f + 15.0f * std::sin(float(i) / 9.0f);
    verlauf_zeichnen(l, Rechteck{400, 200, 200, 50}, werte, 0x00E5FF, 90.0f, 130.0f);
    rechteck_fuellen(l, 60, 300, 200, 60, 0xFFB300, 90);
    textfeld(o, l, Rechteck{400, 300, 240, 34}, "192.168.100.200", "Adresse", true);
}

}  // namespace vx
