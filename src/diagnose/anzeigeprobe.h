// What the display tests share: the head of every result line, the two
// test patterns that fill the synthetic pictures, the comparison of a
// processor picture with the graphics card's (one result line, BMP files
// of both and of their difference when they disagree), and a fixed sample
// of the drawn interface to lay over a picture.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "src/oberflaeche/leinwand.h"
#include "src/oberflaeche/schriften.h"
#include "src/oberflaeche/texte.h"

namespace vx {

// printf into a string.
std::string zeilentext(const char* format, ...) __attribute__((format(printf, 1, 2)));

// `Pruefzeilenkopf`: the name left-aligned in 15 columns, a blank, the
// width right-aligned in 4, "x", the height left-aligned in 4, a blank.
std::string pruefzeilenkopf(std::string_view name, uint32_t breite, uint32_t hoehe);

// Pattern samples for (x, y, plane width w, plane height h, component k:
// 0 Y, 1 Cb, 2 Cr, maximum m): corner squares, a stripe band and ramps; the
// PQ pattern has a grey ramp over the whole code range in its bottom
// quarter.
uint32_t testmuster_sdr(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t k, uint32_t m);
uint32_t testmuster_pq(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t k, uint32_t m);

// Where a comparison prints its line and writes its files.
struct Probeausgabe {
    std::FILE* aus = stdout;
    std::filesystem::path ordner = ".";
    const Sprache* sprache = nullptr;  // German when null
};

// Compares the first puffer_breite x puffer_hoehe pixels (0x..RRGGBB, the
// top byte ignored) and prints the result line. Any difference writes
// "<name>-<w>x<h>-<label>-diff.bmp" into the folder; a failed comparison
// also the processor's and the card's picture (-cpu, -gpu). A file that
// cannot be written prints its reason and fails the comparison.
bool bildprobe_vergleichen(const Probeausgabe& ausgabe, std::string_view name, uint32_t breite, uint32_t hoehe,
                           std::string_view label, std::span<const uint32_t> prozessor,
                           std::span<const uint32_t> karte, uint32_t puffer_breite, uint32_t puffer_hoehe,
                           uint32_t toleranz);

// The sample interface surface (panel, texts, lines, button, switch, graph,
// text field) with the title; the canvas keeps the rectangle it changed.
void probeflaeche_zeichnen(Leinwand& l, Oberflaeche& o, std::string_view titel);

}  // namespace vx
