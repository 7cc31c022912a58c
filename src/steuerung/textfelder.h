// The two text fields whose text lives in the `App`: the home page's
// address field (appending, no caret) and the access dialog's password
// field (caret, at most 128 bytes), and the hand-over of a typed password.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "plattform/fensterschale.h"

namespace vx {

struct App;
struct Sitzungsstand;
namespace seiten {
enum class Seite : uint8_t;
}

inline constexpr size_t ADRESSE_GRENZE = 64;
inline constexpr size_t PASSWORT_GRENZE = 128;
inline constexpr size_t ABLAGE_GRENZE = 4194304;

// C0, DEL and C1.
bool ist_feld_steuerzeichen(char32_t z);

// The next character from byte `stelle` on that is no control character
// (invalid UTF-8 reads as U+FFFD); `stelle` moves past it. None at the end.
std::optional<char32_t> naechstes_druckzeichen(std::string_view text, size_t& stelle);

// Byte offset of character n; the text's length at or past the end.
size_t zeichen_versatz(std::string_view text, size_t n);
size_t zeichen_zahl(std::string_view text);

// Typing: each character of `text` that is no control character is
// appended while the field is shorter than 64 bytes (checked before each).
void adresse_tippen(std::string& adresse, std::string_view text);
// Pasting: printable characters appended while the result stays within 64
// bytes; stops at the first that does not fit.
void adresse_einfuegen(std::string& adresse, std::string_view text);
// Removes the last character.
void adresse_rueckschritt(std::string& adresse);

// Inserts at the caret: control characters skipped, stops at the first
// character that would pass 128 bytes; the caret moves with each.
void passwortfeld_einfuegen(std::string& text, size_t& marke, std::string_view bytes);

// The clipboard text when it is 1 byte to 4 MiB long.
std::optional<std::string> ablage_text_lesen();

// Sitzung page with a pending access request.
bool passwortfeld_aktiv(Sitzungsstand& sitzung, seiten::Seite seite);
void passwortfeld_bearbeiten(App& app, const fensterschale::Taste& taste);
void passwort_abschicken(App& app);
// Empties the field, its caret and the show flag, and forgets the attempt
// number the dialog last showed.
void passwortfeld_leeren(App& app);
void passwort_abbrechen(App& app);

// The app's own shortcuts (paste, close) take Command, which is the Super
// key here; Control counts too, as Linux users expect.
bool befehlstaste(uint32_t modifikatoren);

}  // namespace vx
