/*
 * Deletes transfer folders and decides which of them have to go. Names of the form "<ms>-<id>"
 * give a folder its age, and a marker file beside it, the same name plus a suffix, says that the
 * transfer is unfinished. The thinning sorts the base into folders and markers, drops unfinished
 * and surplus ones through the recursive delete, and removes markers last. Work goes through open
 * descriptors relative to the parent, so a link met on the way is removed itself and its target
 * stays untouched.
 */
#include "host/transfer/aufraeumen.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "host/transfer/wege.h"

namespace vx::host::transfer {

namespace {

// Each level of the recursion keeps one descriptor open, so this also bounds the open files of one
// delete.
constexpr int TIEFE_MAX = 64;
// 24 * 60 * 60 * 1000, one day in milliseconds.
constexpr uint64_t START_HOECHSTALTER_MS = 86400000;
// The receiver appends the same suffix through a literal of its own. If the two differ, unfinished
// folders count as finished.
constexpr std::string_view MARKE = ".laeuft";

bool nur_ziffern(std::string_view t, size_t max) {
    if (t.empty() || t.size() > max) return false;
    return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Names of a folder but "." and ".."; ENOMEM-free in practice, errors in `fehler`.
std::vector<std::string> namen_lesen(int fd, int& fehler) {
    std::vector<std::string> namen;
    namen.reserve(64);
    // closedir closes the descriptor it was given, so it gets a duplicate and the caller's fd
    // stays open. The duplicate shares the read position, hence the rewind. All names are
    // collected before the caller deletes, so the folder does not change under readdir.
    const int kopie = ::dup(fd);
    DIR* d = kopie >= 0 ? ::fdopendir(kopie) : nullptr;
    if (!d) {
        fehler = errno;
        if (kopie >= 0) ::close(kopie);
        return namen;
    }
    ::rewinddir(d);
    while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        namen.emplace_back(e->d_name);
    }
    ::closedir(d);
    return namen;
}

}  // namespace

std::optional<uint64_t> ordnername_zerlegen(std::string_view name) {
    // Splits at the first '-': "1700000000000-7" gives 1700000000000, while "12-3-4" fails because
    // the id part "3-4" is not all digits. Nineteen digits always fit into 64 bits, and ten are
    // enough for any 32-bit id.
    const size_t strich = name.find('-');
    if (strich == std::string_view::npos) return std::nullopt;
    const std::string_view zeit = name.substr(0, strich), id = name.substr(strich + 1);
    if (!nur_ziffern(zeit, 19) || !nur_ziffern(id, 10)) return std::nullopt;
    uint64_t ms = 0;
    for (char c : zeit) {
        if (ms > (UINT64_MAX - 9) / 10) return std::nullopt;
        ms = ms * 10 + uint64_t(c - '0');
    }
    return ms;
}

int baum_loeschen(int ordner_fd, const std::string& name, uint64_t geraet, int tiefe) {
    struct stat st {};
    if (::fstatat(ordner_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(ordner_fd, name.c_str(), 0) != 0 && errno != ENOENT) return errno;
        return 0;
    }
    // A folder on another device is a mount point and is left alone with everything in it; its
    // parent then stays as well.
    if (uint64_t(st.st_dev) != geraet) return EXDEV;
    if (tiefe >= TIEFE_MAX) return ELOOP;
    const int fd = ::openat(ordner_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // The name was a folder a moment ago but is now a link or a file, so it is unlinked like
        // any other non-folder.
        if (errno == ELOOP || errno == ENOTDIR) {
            if (::unlinkat(ordner_fd, name.c_str(), 0) != 0 && errno != ENOENT) return errno;
            return 0;
        }
        return errno;
    }
    // The first error is kept while the siblings are still deleted, so as much as possible goes.
    // The final rmdir then fails because the folder is not empty, and that must not hide the
    // cause.
    int erster = 0;
    for (const std::string& kind : namen_lesen(fd, erster)) {
        const int f = baum_loeschen(fd, kind, geraet, tiefe + 1);
        if (erster == 0) erster = f;
    }
    ::close(fd);
    if (::unlinkat(ordner_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && erster == 0) erster = errno;
    return erster;
}

int pfad_loeschen(const std::string& pfad) {
    const size_t strich = pfad.rfind('/');
    // "/a/b" splits into "/a" and "b", and "/b" into "/" and "b". A path without a slash or with
    // one at its end has no name to delete and fails.
    if (strich == std::string::npos || strich + 1 >= pfad.size()) return -1;
    const std::string eltern = strich == 0 ? "/" : pfad.substr(0, strich), name = pfad.substr(strich + 1);
    const int fd = ::open(eltern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // With its folder gone the path is gone too: nothing is left to delete.
    if (fd < 0) return errno == ENOENT ? 0 : -1;
    struct stat st {};
    int f = ::fstat(fd, &st) == 0 ? baum_loeschen(fd, name, uint64_t(st.st_dev), 0) : -1;
    ::close(fd);
    return f == 0 ? 0 : -1;
}

void ablage_aufraeumen(uint64_t behalten, uint64_t hoechstalter_ms, const std::string& aktuell, bool alle_unfertigen) {
    if (behalten == 0 && hoechstalter_ms == 0 && !alle_unfertigen) return;
    const std::string basis = vx_dateien_basis();
    const int fd = ::open(basis.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            dateien_protokoll("Dateien: Aufraeumen ausgelassen - %s ist kein Ordner, eine Verknuepfung oder nicht lesbar (%s)",
                              basis.c_str(), std::strerror(errno));
        return;
    }
    struct stat bst {};
    if (::fstat(fd, &bst) != 0 || bst.st_uid != ::geteuid()) {
        dateien_protokoll("Dateien: Aufraeumen ausgelassen - %s gehoert einem anderen Nutzer", basis.c_str());
        ::close(fd);
        return;
    }
    const uint64_t geraet = uint64_t(bst.st_dev);
    int fehler = 0;
    std::vector<std::pair<uint64_t, std::string>> ordner;
    std::map<std::string, uint64_t> marken;
    for (const std::string& n : namen_lesen(fd, fehler)) {
        struct stat st {};
        if (::fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (auto t = ordnername_zerlegen(n); t && S_ISDIR(st.st_mode)) {
            ordner.emplace_back(*t, n);
        } else if (n.size() > MARKE.size() && n.ends_with(MARKE) && S_ISREG(st.st_mode)) {
            const std::string stamm = n.substr(0, n.size() - MARKE.size());
            if (stamm.size() <= 31)
                if (auto ts = ordnername_zerlegen(stamm)) marken[stamm] = *ts;
        }
    }
    const uint64_t jetzt = wand_ms();
    // Strictly older: with a limit of 1000 at time 5000, a folder from 3999 is too old and one
    // from 4000 stays.
    auto zu_alt = [&](uint64_t t) { return hoechstalter_ms != 0 && t + hoechstalter_ms < jetzt; };
    auto loeschen = [&](const std::string& n) {
        const int f = baum_loeschen(fd, n, geraet, 0);
        if (f != 0)
            dateien_protokoll("Dateien: Aufraeumen - %s liess sich nicht ganz loeschen (%s)", (basis + "/" + n).c_str(),
                              std::strerror(f));
        return f == 0;
    };
    bool aktuell_fertig = false;
    unsigned long unfertig_geloescht = 0;
    std::vector<std::pair<uint64_t, std::string>> fertige;
    std::set<std::string> vorhanden;
    for (auto& [t, n] : ordner) {
        vorhanden.insert(n);
        const bool markiert = marken.contains(n);
        // The current transfer is not deleted here, but once its marker is gone it takes one of
        // the places counted below.
        if (n == aktuell) {
            aktuell_fertig = !markiert;
            continue;
        }
        if (!markiert) {
            fertige.emplace_back(t, n);
        } else if (alle_unfertigen || zu_alt(t)) {
            if (loeschen(n)) {
                vorhanden.erase(n);
                if (alle_unfertigen) ++unfertig_geloescht;
            }
        }
    }
    // Markers go after their folders and only when no folder of that name is left. A folder that
    // resisted deletion keeps its marker and still counts as unfinished in the next run.
    for (auto& [stamm, t] : marken) {
        if (stamm == aktuell || vorhanden.contains(stamm)) continue;
        if (alle_unfertigen || zu_alt(t)) ::unlinkat(fd, (stamm + std::string(MARKE)).c_str(), 0);
    }
    if (unfertig_geloescht > 0)
        dateien_protokoll("Dateien: %lu unfertige Uebertragung(en) eines frueheren Laufs geloescht", unfertig_geloescht);
    std::sort(fertige.begin(), fertige.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second > b.second;
    });
    // To keep 3 with the current one finished, the limit is 2: indexes 0 and 1 of the list, newest
    // first, stay and the rest goes.
    uint64_t grenze = behalten == 0 ? UINT64_MAX : (aktuell_fertig ? behalten - 1 : behalten);
    for (size_t i = 0; i < fertige.size(); ++i)
        if (i >= grenze || zu_alt(fertige[i].first)) loeschen(fertige[i].second);
    ::close(fd);
}

}  // namespace vx::host::transfer

void vx_dateien_aufraeumen_beim_start() {
    using namespace vx::host::transfer;
    // Has to be queued before the first offer: with no current name given, a transfer already
    // under way would be deleted as unfinished. Finished ones go only when older than a day.
    if (auto* s = empfangsschlange()) s->asynchron([] { ablage_aufraeumen(0, START_HOECHSTALTER_MS, {}, true); });
}
