// A canvas as an uncompressed 24-bit bottom-up BMP file, for the screenshot
// mode and the display tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <vector>

#include "plattform/ergebnis.h"
#include "src/oberflaeche/texte.h"

namespace vx {

// The whole file: BITMAPFILEHEADER and BITMAPINFOHEADER (54 bytes), then
// the rows from the bottom row up, each pixel's bytes B, G, R as stored (the
// transparency byte dropped, nothing un-premultiplied), rows padded with
// zero bytes to a multiple of 4. Fails when the pixels do not cover
// breite x hoehe or the file would not fit the 32-bit size fields.
Ergebnis<std::vector<uint8_t>> bmp_bauen(uint64_t breite, uint64_t hoehe, std::span<const uint32_t> pixel);

// Writes the file in one piece (a temporary file beside it, then renamed
// over the target) and only then prints
// "geschrieben: {} ({}x{}, Sprache {})" with the language's own name on
// `aus`. A failed write prints nothing, leaves no file and returns the reason.
// A target that exists and is not a plain file (a pipe, a device, a link)
// is refused and left as it is.
Status bmp_schreiben(const std::filesystem::path& pfad, uint64_t breite, uint64_t hoehe,
                     std::span<const uint32_t> pixel, const Sprache& sprache, std::FILE* aus = stdout);

}  // namespace vx
