/*
 * Resolves paths inside the data folder and replaces files so that a reader sees either the old or
 * the complete new content. A path request creates the folder on the way; a write goes to a
 * sibling file that is renamed over the target at the end. Failures travel as errno values, which
 * fehlertext turns into text.
 */
#include "host/service/hostdatei.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plattform/datenort.h"

namespace vx::host {

namespace {

void ordner_anlegen(const std::string& pfad) {
    // Starts at 1 to skip the root slash: "/a/b" makes "/a", then "/a/b". Levels that exist just
    // fail with EEXIST.
    for (size_t pos = 1; pos <= pfad.size(); ++pos) {
        if (pos == pfad.size() || pfad[pos] == '/') mkdir(pfad.substr(0, pos).c_str(), 0700);
    }
}

}  // namespace

std::optional<std::string> datenordner() {
    auto ordner = datenordner_bestimmen(true);
    if (!ordner) return std::nullopt;
    ordner_anlegen(*ordner);
    return ordner;
}

std::optional<std::string> datenpfad(std::string_view name) {
    auto ordner = datenordner();
    if (!ordner) return std::nullopt;
    return *ordner + "/" + std::string(name);
}

int datei_atomar_schreiben(const std::string& pfad, std::string_view inhalt) {
    const std::string neu = pfad + ".neu";
    // A leftover from an interrupted write would make O_EXCL fail.
    unlink(neu.c_str());
    int fd = open(neu.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errno;
    int fehler = 0;
    size_t geschrieben = 0;
    while (geschrieben < inhalt.size()) {
        ssize_t n = write(fd, inhalt.data() + geschrieben, inhalt.size() - geschrieben);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, hence EIO.
            fehler = n < 0 ? errno : EIO;
            break;
        }
        geschrieben += static_cast<size_t>(n);
    }
    // The umask can narrow the mode given to open; fchmod sets exactly 0600.
    if (!fehler && fchmod(fd, 0600) != 0) fehler = errno;
    // Flushed before the rename, so that after a crash the name does not lead to missing content.
    if (!fehler && fsync(fd) != 0) fehler = errno;
    if (close(fd) != 0 && !fehler) fehler = errno;
    if (!fehler && rename(neu.c_str(), pfad.c_str()) != 0) fehler = errno;
    if (fehler) {
        unlink(neu.c_str());
        return fehler;
    }
    ordner_flushen(pfad);  // the rename is done; a failed folder flush changes nothing for the caller
    return 0;
}

int ordner_flushen(const std::string& pfad) {
    size_t schnitt = pfad.rfind('/');
    // "/a/b" gives "/a", "/b" gives "/", and "b" gives ".".
    std::string ordner = schnitt == std::string::npos ? "." : (schnitt == 0 ? "/" : pfad.substr(0, schnitt));
    int fd = open(ordner.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int fehler = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    return fehler;
}

std::string fehlertext(int fehler) {
    char puffer[256];
    // The GNU form may return a fixed string and leave puffer unused, so only the returned pointer
    // counts.
    const char* text = strerror_r(fehler, puffer, sizeof puffer);  // GNU form
    return text ? text : "unbekannter Fehler";
}

}  // namespace vx::host
