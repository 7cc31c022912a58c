// The data folder and the file primitives every file of the application
// goes through: atomic replace, exclusive creation, bounded reads and the
// file error value with its one-line German text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "plattform/bytes.h"
#include "plattform/ergebnis.h"

namespace vx {

// A file error: the path concerned and, where the variant has one, a text.
struct DateiFehler {
    enum class Art { NichtLesbar, KeinUtf8, Beschaedigt, NichtZuSchreiben };
    Art art;
    std::filesystem::path pfad;
    std::string text;

    // "{} nicht lesbar: {}", "{} ist kein UTF-8", "{} ist beschaedigt: {}",
    // "{} nicht zu schreiben: {}".
    std::string anzeigetext() const;
    Fehler als_fehler() const { return Fehler{anzeigetext()}; }
};

// A value or a DateiFehler.
template <typename T>
using DateiErgebnis = Ergebnis<T, DateiFehler>;
using DateiStatus = DateiErgebnis<Nichts>;

// Largest text file `datei_lesen_begrenzt` accepts.
inline constexpr size_t TEXTDATEI_GRENZE = 1048576;

// The system's text of an I/O error on one line: every run of white space
// (line breaks included) becomes a single blank.
std::string fehlertext_einzeilig(const std::error_code& fehler);
std::string fehlertext_einzeilig(std::string_view text);

// The data folder, created with missing parents (mode 0700):
// $XDG_DATA_HOME/Vexandrial when that is an absolute path, otherwise
// $HOME/.local/share/Vexandrial. Errors: "kein Ablageort fuer Einstellungen
// gefunden" (no usable HOME), "Ordner: " and the one-line error.
Ergebnis<std::filesystem::path> ablageort_holen();

// Path of a file inside the data folder, or the message of ablageort_holen.
Ergebnis<std::filesystem::path> ablagepfad_bilden(std::string_view name);

// Replaces the whole file atomically: an exclusive temporary file
// "<name>.<pid>-<n>.neu" beside it (mode 0600), fsync, rename, fsync of the
// folder. On failure the old content is untouched and no temporary file is
// left; the error is NichtZuSchreiben with the target path.
DateiStatus datei_sicher_schreiben(const std::filesystem::path& pfad, ByteSpan bytes);
inline DateiStatus datei_sicher_schreiben(const std::filesystem::path& pfad, std::string_view text) {
    return datei_sicher_schreiben(pfad, als_bytes(text));
}

// A name for a temporary file beside others in `ordner`:
// "<name>.<pid>-<n>.neu", with n counting up in this process, so two
// threads or two processes never pick the same one.
std::filesystem::path temp_pfad_neben(const std::filesystem::path& ordner, std::string_view name);

// Creates the file exclusively (mode 0600, fsync); never replaces an
// existing one. Returns the I/O error (empty on success); nothing is left
// behind on failure.
std::error_code datei_neu_schreiben(const std::filesystem::path& pfad, ByteSpan bytes);

// Reads a UTF-8 text file of at most TEXTDATEI_GRENZE bytes without a
// leading byte-order mark. Absent when the file does not exist.
DateiErgebnis<std::optional<std::string>> datei_lesen_begrenzt(const std::filesystem::path& pfad);

// Bytes of a whole small file. Reads at most `grenze` + 1 bytes; `groesse`
// is the file's real size, so a caller can report an over-long file
// exactly. Only regular files are read (a FIFO or device would block or
// never end). Absent when the file does not exist; other errors NichtLesbar.
struct Dateiinhalt {
    Bytes bytes;
    uint64_t groesse = 0;
};
DateiErgebnis<std::optional<Dateiinhalt>> datei_lesen(const std::filesystem::path& pfad, size_t grenze);

// True unless a status query of the path itself (links not followed)
// reports "not found".
bool pfad_vorhanden(const std::filesystem::path& pfad);

}  // namespace vx
