// The engine's small file primitives: its data folder, a bounded read of a
// regular file and the atomic replace through "<path>.neu".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vx::host {

// The data folder, shared with the application: $XDG_DATA_HOME/Vexandrial
// when that is an absolute path, else <home>/.local/share/Vexandrial, where
// home is HOME when set and not empty, else the password database's entry.
// Created (with its parents, mode 0700) when missing; a failed creation is
// not reported here. None when no home folder is found.
std::optional<std::string> datenordner();
// The folder, a slash and the name.
std::optional<std::string> datenpfad(std::string_view name);

enum class Lesestand {
    Ok,
    Fehlt,       // no such file
    ZuGross,     // larger than the limit, or grew beyond it while read
    KeineDatei,  // not a regular file
    Fehler,      // open or read failed (errno in `fehler`)
};
struct Gelesen {
    Lesestand stand;
    int fehler = 0;
};

// Reads a whole regular file of at most `grenze` bytes into `ziel`. The
// room is reserved before reading, so the bytes are never copied by a
// reallocation and the caller can wipe the one buffer that held them.
// A FIFO or device never blocks the call. A dangling link counts as Fehler.
Gelesen datei_begrenzt_lesen(const std::string& pfad, size_t grenze, std::string& ziel);

// Replaces the file atomically: "<pfad>.neu" is removed, created exclusively
// without following links (mode 0600), written, flushed, renamed over the
// target, and the folder flushed. 0 or the errno of the failed step; no
// temporary file is left behind.
int datei_atomar_schreiben(const std::string& pfad, std::string_view inhalt);

// Flushes the folder that holds the file (after a rename into it).
int ordner_flushen(const std::string& datei_pfad);

// The system's text of an errno value.
std::string fehlertext(int fehler);

}  // namespace vx::host
