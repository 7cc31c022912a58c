// Placeholders in the interface texts ({n}, {i}, {p} ...) and the rendering
// of a language-independent `Meldung` in a given language.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "src/verbindung/meldung.h"
#include "src/oberflaeche/texte.h"

namespace vx {

using Platzhalterpaar = std::pair<std::string_view, std::string_view>;  // (name, value)

// The message's text in `sprache` (English, then empty, when missing): each
// pair in order replaces every occurrence of its name in the text so far, so
// a value holding a later pair's name is replaced too. A present `zusatz`
// follows as " (zusatz)". The German `detail` is for the log only.
std::string text_einsetzen(const Meldung& meldung, const Sprache& sprache);

// One pass over the template: at each position the first pair whose name
// starts there is replaced by its value; values are never scanned again.
std::string platzhalter_ersetzen(std::string_view vorlage, std::span<const Platzhalterpaar> paare);

// Builder steps: append the pair (name, value) to the message's values.
Meldung platzhalter_anfuegen(Meldung meldung, std::string_view name, std::string wert);
Meldung platzhalter_anfuegen_kopie(Meldung meldung, std::string_view name, std::string_view wert);

}  // namespace vx
