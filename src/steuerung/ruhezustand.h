// Sleep prevention: while the setting is on, the program holds one
// inhibitor of the power service against idle sleep, named in the
// interface language; a refusal is kept for the hint until the next try.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "plattform/ergebnis.h"
#include "plattform/ruhesperre.h"

namespace vx {

struct Sprache;

// The application's record (one per App, one of its own in the self-test).
struct RuheVerhinderung {
    std::optional<std::string> fehler;            // the cause of the last refusal, in a few words
    std::optional<plattform::Ruhesperre> sperre;  // held while prevention is in force
    plattform::Busorte orte;                      // the environment's buses unless a test names others
};

enum class RuheModus : uint8_t { Nichts, Setzen, Aufheben };

// `ruhezustand_verhindern`: Setzen takes the inhibitor under `name` (when
// none is held), Aufheben gives a held one back, Nichts does nothing.
// Neither touches the kept error; the error carries a German text and,
// for a refusal, its cause in a few words.
[[nodiscard]] Ergebnis<Nichts, plattform::Busstoerung> ruhezustand_verhindern(RuheVerhinderung& r, RuheModus modus,
                                                                             const std::string& name);

// `ruhezustand_umschalten`: applies the wish with the name in `sprache`
// and logs the outcome.
void ruhezustand_umschalten(RuheVerhinderung& r, bool an, const Sprache& sprache);

// `ruhezustand_hinweis`: while prevention is wished, not in force and a
// refusal is kept, the refusal text with its short cause in place of {c}.
std::optional<std::string> ruhezustand_hinweis(const RuheVerhinderung& r, bool gewuenscht, const Sprache& sprache);

}  // namespace vx
