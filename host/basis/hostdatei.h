// The engine's small file primitives: its data folder and the atomic replace
// through "<path>.neu".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "plattform/dateilesen.h"

namespace vx::host {

// The data folder, shared with the application: $XDG_DATA_HOME/Vexandrial
// when that is an absolute path, else <home>/.local/share/Vexandrial, where
// home is HOME when set and not empty, else the password database's entry.
// Created (with its parents, mode 0700) when missing; a failed creation is
// not reported here. None when no home folder is found.
std::optional<std::string> datenordner();
// Creates the folder with its missing parents (mode 0700). None when it is
// there afterwards; else the first level that could not be made and why,
// as "<path>: <system text>".
[[nodiscard]] std::optional<std::string> ordner_anlegen(const std::string& pfad);
// The folder, a slash and the name.
std::optional<std::string> datenpfad(std::string_view name);

// The bounded read of a regular file (datei_begrenzt_lesen) is the
// platform's, shared with the application.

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

// Writes the data folder, a slash and the name into the buffer (always
// terminated) and creates the folder (mode 0700) when missing.
// 0 done; -1 no home folder, or the path does not fit the buffer (the buffer
// then holds the empty text: a cut path would name another file).
int vx_config_path(const char* name, char* puffer, size_t groesse);
