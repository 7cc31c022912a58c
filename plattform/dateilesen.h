// Small files read whole with a bound: a regular file only, never more than
// the bound, and a FIFO or device never blocks the call.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "plattform/bytes.h"

namespace vx {

enum class Lesestand {
    Ok,
    Fehlt,       // no such file
    ZuGross,     // larger than the limit
    Gewachsen,   // longer than its size when it was opened: written to while read
    KeineDatei,  // not a regular file
    Fehler,      // open or read failed (errno in `fehler`)
};
struct Gelesen {
    Lesestand stand;
    int fehler = 0;
};

struct Leseart {
    bool verknuepfung_folgen = true;  // false: a link at the path is a Fehler (ELOOP)
};

// Reads a whole regular file of at most `grenze` bytes into `ziel`. The
// buffer that held the bytes is never given back unwiped (a grown buffer is
// wiped before it is freed, the unused tail after the read), so the caller
// can wipe `ziel` alone when it holds a secret. A file with more bytes than
// its size said when it was opened is Gewachsen and yields nothing; files
// that report no size (/proc) are read to their end. A dangling link counts
// as Fehler.
Gelesen datei_begrenzt_lesen(const std::string& pfad, size_t grenze, std::string& ziel, Leseart art = {});
Gelesen datei_begrenzt_lesen(const std::string& pfad, size_t grenze, Bytes& ziel, Leseart art = {});

// The same for a file already open, with the status taken when it was
// opened; the descriptor stays the caller's.
Gelesen offene_datei_begrenzt_lesen(int fd, const struct stat& st, size_t grenze, std::string& ziel);
Gelesen offene_datei_begrenzt_lesen(int fd, const struct stat& st, size_t grenze, Bytes& ziel);

}  // namespace vx
