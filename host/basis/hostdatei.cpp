/*
 * Builds paths in the data folder and replaces files so that a reader finds either the old content
 * or the new. Path requests go from vx_config_path through datenpfad to datenordner, which tries
 * to create the folder on each call; nothing is cached between calls. Failures come back as errno
 * values, as text built with fehlertext, or as an empty result.
 */
#include "host/basis/hostdatei.h"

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

std::optional<std::string> ordner_anlegen(const std::string& pfad) {
    std::optional<std::string> erster;
    // Tries each prefix in turn: "/a/b" gives "/a", then "/a/b". Starting at 1 keeps the leading
    // slash from yielding an empty level.
    for (size_t pos = 1; pos <= pfad.size(); ++pos) {
        if (pos != pfad.size() && pfad[pos] != '/') continue;
        const std::string stufe = pfad.substr(0, pos);
        // The first level that fails is the cause; the ones below it fail
        // only because it is missing.
        if (mkdir(stufe.c_str(), 0700) != 0 && errno != EEXIST && !erster) erster = stufe + ": " + fehlertext(errno);
    }
    struct stat st {};
    // This check decides, so a failed mkdir is forgiven when the whole path exists anyway.
    const int da = stat(pfad.c_str(), &st);
    if (da == 0 && S_ISDIR(st.st_mode)) return std::nullopt;
    if (erster) return erster;
    return pfad + ": " + fehlertext(da == 0 ? ENOTDIR : errno);
}

std::optional<std::string> datenordner() {
    auto ordner = datenordner_bestimmen(true);
    if (!ordner) return std::nullopt;
    (void)ordner_anlegen(*ordner);
    return ordner;
}

std::optional<std::string> datenpfad(std::string_view name) {
    auto ordner = datenordner();
    if (!ordner) return std::nullopt;
    return *ordner + "/" + std::string(name);
}

int datei_atomar_schreiben(const std::string& pfad, std::string_view inhalt) {
    const std::string neu = pfad + ".neu";
    // A leftover from an interrupted run would make O_EXCL fail with EEXIST.
    unlink(neu.c_str());
    int fd = open(neu.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errno;
    int fehler = 0;
    size_t geschrieben = 0;
    while (geschrieben < inhalt.size()) {
        ssize_t n = write(fd, inhalt.data() + geschrieben, inhalt.size() - geschrieben);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            fehler = n < 0 ? errno : EIO;
            break;
        }
        geschrieben += static_cast<size_t>(n);
    }
    // The umask can take bits from the mode given to open; this sets exactly 0600.
    if (!fehler && fchmod(fd, 0600) != 0) fehler = errno;
    // Must precede the rename, or a crash could leave the target name on unwritten data.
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
    // "/x/y" gives "/x", "/y" gives "/", and a bare name gives ".".
    std::string ordner = schnitt == std::string::npos ? "." : (schnitt == 0 ? "/" : pfad.substr(0, schnitt));
    int fd = open(ordner.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int fehler = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    return fehler;
}

std::string fehlertext(int fehler) {
    char puffer[256];
    const char* text = strerror_r(fehler, puffer, sizeof puffer);  // GNU form
    return text ? text : "unbekannter Fehler";
}

}  // namespace vx::host

int vx_config_path(const char* name, char* puffer, size_t groesse) {
    if (!puffer || groesse == 0) return -1;
    puffer[0] = '\0';
    auto pfad = vx::host::datenpfad(name ? name : "");
    // The extra byte is the terminator: a path of 10 bytes needs a buffer of 11.
    if (!pfad || pfad->size() + 1 > groesse) return -1;
    std::memcpy(puffer, pfad->c_str(), pfad->size() + 1);
    return 0;
}
