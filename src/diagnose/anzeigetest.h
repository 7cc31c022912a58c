// The display test without a window: the whole picture path of the viewer
// on the graphics card (OpenGL on EGL surfaceless, no display needed),
// every result checked against the processor's own conversion of the same
// picture, in stages over pixel formats and picture sizes, one verdict.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "src/anzeige/gl_anzeige.h"
#include "src/diagnose/anzeigeprobe.h"

namespace vx {

// The target the stages scale the test pictures into, as a window would.
inline constexpr uint32_t TESTZIEL_B = 700, TESTZIEL_H = 400;

// Test switch: the format whose processor reference is converted with the
// BT.601 matrix in place of its own (a deliberately wrong conversion), read
// from VX_ANZEIGETEST_FALSCH ("444v", ...).
std::optional<uint32_t> anzeigetest_falsche_matrix();

// What every check of one run shares.
struct Anzeigetestlauf {
    GlAnzeige& anzeige;
    Oberflaeche& oberflaeche;
    Probeausgabe ausgabe;
    std::optional<uint32_t> falsche_matrix;
};

// The log lines collected since the last call, each indented by four blanks.
void protokoll_ausgeben(std::FILE* aus);

// One pixel format and size through every SDR path of the presenter:
// stage 1 at 1:1, stage 2 fitted and 1:1 into 700 x 400, the interface
// surface over the picture, and the upload of a processor picture.
bool darstellung_pruefen(Anzeigetestlauf& lauf, uint32_t format, uint32_t breite, uint32_t hoehe);

// A BT.601-tagged picture must convert differently from an untagged one,
// and the card must agree with the processor.
bool bt601_pruefen(Anzeigetestlauf& lauf, uint32_t format, uint32_t breite, uint32_t hoehe);

// The PQ stages for xf44, xf20 and x444 at both sizes; the presenter is
// left on an SDR screen without stream information.
bool hdr_stufen(Anzeigetestlauf& lauf);

// Folded 4:4:4 pictures unfolded on the card against the native picture
// and the processor, tolerance 0.
bool gefaltet_stufe(Anzeigetestlauf& lauf);

// The frame-time probe in its three modes (SDR, PQ to SDR, PQ to EDR);
// prints only, the verdict is not touched.
void bildzeit_stufe(Anzeigetestlauf& lauf);

// Runs everything, prints the verdict line and returns it. A folder that
// cannot be made or written is a failure before any check.
bool anzeigetest(const std::string& ordner, std::FILE* aus = stdout);

}  // namespace vx
