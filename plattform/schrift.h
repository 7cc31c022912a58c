// Fonts for the drawn interface: parsing and rasterising on FreeType, the
// system's font files found through fontconfig. Only this layer knows both.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vx::schrift {

// One rasterised glyph. The bitmap holds breite x hoehe coverage bytes, row
// by row from the top (0 no ink, 255 fully covered).
struct Raster {
    std::vector<uint8_t> bitmap;
    uint32_t breite = 0;
    uint32_t hoehe = 0;
    int32_t links = 0;  // bitmap's left edge relative to the pen
    int32_t unten = 0;  // bitmap's bottom edge above the baseline
    float vorschub = 0;        // advance width in pixels, unhinted
    float vorschub_hoehe = 0;  // advance height in pixels
    // Outline bounds in pixels (x0, y0 bottom left; x1, y1 top right).
    float rand_x0 = 0, rand_y0 = 0, rand_x1 = 0, rand_y1 = 0;
};

// A parsed font: one face of a file (a collection holds several), unhinted
// outlines. Owns its FreeType instance; faces of one file share its bytes.
class Schrift {
public:
    // The whole file's bytes and the face's index in it; nothing when
    // FreeType cannot parse them.
    static std::optional<Schrift> aus_bytes(std::vector<uint8_t> bytes, uint32_t gesicht = 0);
    // Reads the file whole (at most 64 MiB, regular files only).
    static std::optional<Schrift> aus_datei(const std::string& pfad, uint32_t gesicht = 0);
    // Another face of the same file, without reading it again.
    std::optional<Schrift> anderes_gesicht(uint32_t gesicht) const;

    Schrift(Schrift&&) noexcept;
    Schrift& operator=(Schrift&&) noexcept;
    ~Schrift();

    // The glyph index of a character; 0 when the font lacks it.
    uint32_t glyphenindex(char32_t zeichen) const;

    // Rasterises glyph `index` at `groesse` pixels per em. False when FreeType
    // refuses (a broken outline, a size it cannot set); `aus` is then empty.
    bool rastern(uint32_t index, float groesse, Raster& aus) const;

    const std::string& familie() const;

private:
    struct Innen;
    explicit Schrift(std::unique_ptr<Innen> innen);
    static std::optional<Schrift> laden(std::shared_ptr<const std::vector<uint8_t>> bytes, uint32_t gesicht);
    std::unique_ptr<Innen> innen_;
};

// Largest font file read.
inline constexpr uint64_t SCHRIFTDATEI_GRENZE = 64ull << 20;

// One face of a font file, and the language its glyph forms are made for
// ("zh", "ja"; empty for a font that serves every language alike).
struct Schriftdatei {
    std::string pfad;
    uint32_t gesicht = 0;
    std::string sprache;
};

// This platform's interface fonts in fallback order: a monospace font first
// (DejaVu Sans Mono), then the simplified-Chinese and the Japanese face of
// the CJK collection (Noto Sans CJK SC, JP), whose Han characters differ in
// form. A wish fontconfig cannot satisfy with a font covering its test
// characters is left out, so the list may be shorter or empty.
std::vector<Schriftdatei> schriftdateien();

}  // namespace vx::schrift
