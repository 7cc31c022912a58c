// The screenshot mode: one scene of the drawn interface with its sample
// data, in one language and at one size, into a 24-bit BMP file, without a
// window, a connection or the host engine.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "plattform/ergebnis.h"
#include "src/kern/start.h"
#include "src/oberflaeche/schriften.h"
#include "src/oberflaeche/texte.h"

namespace vx {

// The language of a code as sprache_waehlen reads it ("ja", "pt_BR.UTF-8"),
// or nothing when it names none of the 29 (where sprache_waehlen would fall
// back to English).
const Sprache* bildschuss_sprache(std::string_view code);

// Draws the scene (a name with an optional ":N", see szenen.h) on a fresh
// canvas of breite x hoehe with the fonts of `schriften`, and writes it to
// `pfad` with the confirmation line on `aus`. Fails without touching `pfad`
// when the scene drew outside its canvas or the file could not be written.
[[nodiscard]] Status oberflaeche_fotografieren(Oberflaeche& schriften, const std::filesystem::path& pfad,
                                               uint64_t breite, uint64_t hoehe, const Sprache& sprache,
                                               std::string_view szene, std::FILE* aus);

// The whole mode for a read command line: checks size, language and scene,
// loads the fonts unless some are lent, draws and writes. The exit status:
// 0 written, 1 with one line on `fehler` and nothing written.
int bildschuss_ausfuehren(const Bildschuss& schuss, std::FILE* aus, std::FILE* fehler,
                          Oberflaeche* schriften = nullptr);

}  // namespace vx
