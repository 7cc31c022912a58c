// The first-start decision: whether the windowed application opens on the
// first-start wizard, taken once at start-up from the settings alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vx {

struct Einstellungen;

enum class ErststartSeite : uint8_t { Bedingungen = 0, Wahl = 1 };

struct Erststartentscheidung {
    bool entschieden = false;             // true: no wizard needed
    std::optional<ErststartSeite> seite;  // set when not decided
    bool deutsch = false;                 // the terms are shown in German
    bool operator==(const Erststartentscheidung&) const = default;
};

// The built-in terms document in German or English (LF line ends).
std::string_view bedingungen_dokument(bool deutsch);

// Version of the built-in terms: 16 lowercase hexadecimal digits, computed
// once per process.
const std::string& bedingungen_fassung();
// The version of a pair of terms texts: the first 8 bytes of SHA-256 over
// the German text, a zero byte and the English text (CR LF taken as LF).
std::string bedingungen_fassung_berechnen(std::string_view deutsch, std::string_view englisch);

// True when the first-start pages are needed: the stored terms version is
// absent or differs byte for byte, or the usage was never chosen.
bool erststart_noetig(const Einstellungen& einstellungen, std::string_view fassung);
bool erststart_noetig(const Einstellungen& einstellungen);

// Decides and logs the decision once on channel 0 ("Erster Start: ..."):
// the terms page while the terms are not accepted, else the usage page
// while the usage is not chosen.
Erststartentscheidung erststart_entscheiden(const Einstellungen& einstellungen, bool deutsch);

}  // namespace vx
