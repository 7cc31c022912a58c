// The capture tool: the command-line face of the host engine. `--list`
// prints the displays and what this machine can encode, `--formattest`
// walks a running capture through the picture formats, `--capture [S [F]]`
// records the encoded stream of the chosen display into a raw stream file.
// The argument functions are shared with the service start, which reads
// the same options.
//
// Statuses: -1 not the tool's arguments; 0 done; 1 the list or the format
// test failed; 3 no screen-capture permission; 4 no display; 5 key file or
// output file unusable; 6 no encoder session; 7 no capture of the display;
// 8 the capture did not start in time; 9 the output file could not be
// written to its end (a full disk).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plattform/ergebnis.h"

namespace vx::host {

using Argumentliste = std::vector<std::string>;

struct Werkzeugoptionen {
    int32_t fps = 120;
    int32_t mbit = 150;
    int32_t out_w = 0, out_h = 0;
    uint32_t port = 9001;
    double seconds = 0;
    std::optional<std::string> path;
};

Argumentliste argumente_liste(int anzahl, const char* const* werte);
void argumente_pruefen(const Argumentliste& a);
// The n-th entry (1 or 2) after the first occurrence of the option.
std::optional<std::string> optionswert(const Argumentliste& a, const char* option, int n);
// With the engine-wide effects (fixed frame rate, display index, size).
Werkzeugoptionen optionen_lesen(const Argumentliste& a);
// 0, or 5 with "Ausgabedatei nicht schreibbar: %@".
int ausgabedatei_oeffnen(const std::optional<std::string>& pfad);
// Detaches the output file from the encoder's output and closes it; the
// error names the file and the cause of the first write, flush or close
// that failed (a full disk).
[[nodiscard]] Status ausgabedatei_schliessen();

}  // namespace vx::host

int vx_werkzeug(int argc, char** argv);
