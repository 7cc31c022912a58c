/*
 * Builds a BMP image in memory from canvas pixels and puts it on disk. bmp_schreiben first refuses
 * unsuitable targets, then has bmp_bauen check the sizes and build all the bytes, and only then
 * touches the disk, so a rejected image leaves an existing target unchanged. The success line
 * comes last.
 */
#include "src/oberflaeche/bilddatei.h"

#include <cstdio>
#include <limits>
#include <string>

#include "plattform/bytes.h"
#include "src/kern/datenordner.h"

namespace vx {

namespace {

constexpr uint64_t KOPF = 54;

}  // namespace

Ergebnis<std::vector<uint8_t>> bmp_bauen(uint64_t breite, uint64_t hoehe, std::span<const uint32_t> pixel) {
    // The header stores width and height as signed 32-bit numbers.
    constexpr uint64_t i32_max = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    if (breite > i32_max || hoehe > i32_max) return Fehler{"Bild zu gross fuer eine BMP-Datei"};
    // Rounds up to a multiple of 4: 5 pixels need 15 bytes and take 16.
    const uint64_t zeile = (3 * breite + 3) & ~uint64_t{3};
    // Dividing instead of multiplying keeps the check itself from overflowing. Height 0 skips both
    // divisions and gives a file of just the header.
    if (hoehe != 0 && zeile > (std::numeric_limits<uint32_t>::max() - KOPF) / hoehe)
        return Fehler{"Bild zu gross fuer eine BMP-Datei"};
    // Whole rows are counted: 99 pixels at height 10 cover only width 9, so 10x10 fails.
    if (hoehe != 0 && breite > pixel.size() / hoehe) return Fehler{"Bildpuffer kleiner als das Bild"};
    const uint64_t groesse = KOPF + zeile * hoehe;

    Bytes b;
    b.reserve(static_cast<size_t>(groesse));
    ByteSchreiber s(b);
    s.text("BM");
    s.u32le(static_cast<uint32_t>(groesse));
    s.u32le(0);
    s.u32le(static_cast<uint32_t>(KOPF));
    s.u32le(40);
    s.u32le(static_cast<uint32_t>(breite));
    s.u32le(static_cast<uint32_t>(hoehe));  // positive: bottom row first
    s.u16le(1);
    s.u16le(24);
    // No compression, sizes, resolutions and colour counts 0; the rows'
    // padding stays zero.
    b.resize(static_cast<size_t>(groesse), 0);
    // Taken after the resize, since growing the vector could move its data.
    uint8_t* ziel = b.data() + KOPF;
    // The unsigned counter is tested before it is lowered, so it runs from the last row to row 0
    // and stops without wrapping.
    for (uint64_t r = hoehe; r-- > 0; ziel += zeile) {
        const uint32_t* p = pixel.data() + r * breite;
        for (uint64_t x = 0; x < breite; ++x) {
            // Blue is the lowest byte: 0x00FF8040 is stored as 40 80 FF.
            ziel[3 * x] = static_cast<uint8_t>(p[x]);
            ziel[3 * x + 1] = static_cast<uint8_t>(p[x] >> 8);
            ziel[3 * x + 2] = static_cast<uint8_t>(p[x] >> 16);
        }
    }
    return b;
}

Status bmp_schreiben(const std::filesystem::path& pfad, uint64_t breite, uint64_t hoehe,
                     std::span<const uint32_t> pixel, const Sprache& sprache, std::FILE* aus) {
    // The rename would put a file in place of whatever is there.
    std::error_code ec;
    // symlink_status looks at the link itself, not at its target, so a link to a plain file is
    // refused as well.
    const std::filesystem::file_status da = std::filesystem::symlink_status(pfad, ec);
    if (std::filesystem::exists(da) && !std::filesystem::is_regular_file(da))
        return Fehler{pfad.string() + " ist keine gewoehnliche Datei; nicht ersetzt"};
    auto datei = bmp_bauen(breite, hoehe, pixel);
    if (!datei) return datei.fehler();
    const DateiStatus geschrieben = datei_sicher_schreiben(pfad, ByteSpan(datei->data(), datei->size()));
    if (!geschrieben) return geschrieben.fehler().als_fehler();
    const std::string zeile = "geschrieben: " + pfad.string() + " (" + std::to_string(breite) + "x" +
                              std::to_string(hoehe) + ", Sprache " + std::string(sprache.name) + ")\n";
    std::fputs(zeile.c_str(), aus);
    std::fflush(aus);
    return erfolg();
}

}  // namespace vx
