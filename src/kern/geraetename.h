// The device name peers see: the user's chosen name, else the computer's
// name (cached for 10 s), cleaned by one rule; and the check of a name the
// user enters.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vx {

inline constexpr size_t NAMENSGRENZE = 40;  // bytes of UTF-8

// A name as the user typed it, checked.
struct NamePruefung {
    enum class Art { Keiner, Name, ZuLang, Ungueltig };
    Art art = Art::Keiner;
    std::string name;  // for Art::Name
    bool operator==(const NamePruefung&) const = default;
};

// Controls, direction marks, embeddings, overrides and isolates become '?',
// white space is trimmed, the result cut to 40 bytes on a character
// boundary. Invalid UTF-8 is replaced first. May be empty.
std::string geraetename_saeubern(std::string_view bytes);

// Trimmed; empty -> Keiner; a forbidden character (or invalid UTF-8) ->
// Ungueltig; more than 40 bytes -> ZuLang.
NamePruefung geraetename_pruefen(std::string_view text);

// One-line display form of any text: controls become blanks, at most 40
// characters (39 and "…" when longer).
std::string anzeigetext_saeubern(std::string_view text);

// The sources of the computer name, in order of preference.
struct Namensquellen {
    std::optional<std::string> rechnername;   // the system's pretty name
    std::optional<std::string> hostname;      // gethostname
    std::optional<std::string> computername;  // $COMPUTERNAME
    std::optional<std::string> hostname_env;  // $HOSTNAME
};
// The first usable source, cleaned; "Computer" when none yields a name.
std::string rechnername_waehlen(const Namensquellen& quellen);

// The computer name, determined at most once per 10 s. A time in the future
// (after a clock step) also counts as young.
class Rechnernamenpuffer {
public:
    using Uhr = std::chrono::steady_clock;
    std::string holen(Uhr::time_point jetzt, const std::function<Namensquellen()>& quellen);
    void vergessen();

private:
    std::mutex sperre_;
    std::optional<std::string> name_;
    Uhr::time_point zeit_{};
};

// The real sources of this system.
Namensquellen namensquellen_lesen();

// The device name in effect, never empty.
std::string geraetename_ermitteln();
// Replaces the user name (a name that fails the check stores none) and
// forgets the cached computer name.
void geraetename_setzen(std::optional<std::string_view> name);
std::optional<std::string> geraetename_lesen();

}  // namespace vx
