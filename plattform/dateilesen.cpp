/*
 * Reads a file through one descriptor into a buffer one byte larger than expected, so that excess
 * data shows up during the read itself. The public overloads are thin fronts over two templates
 * that serve both buffer types. A path goes through lesen, which opens it and passes on to
 * offen_lesen; a caller with its own descriptor enters offen_lesen directly. A failed read leaves
 * the target empty.
 */
#include "plattform/dateilesen.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vx {

namespace {

constexpr size_t ERSTE_RUNDE = 4096;

// Closes the descriptor on every return from lesen; a copy would close the same number twice.
class Deskriptor {
public:
    explicit Deskriptor(int fd) : fd_(fd) {}
    ~Deskriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Deskriptor(const Deskriptor&) = delete;
    Deskriptor& operator=(const Deskriptor&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Grows to `neu` bytes through a fresh buffer, wiping the old one.
template <typename Puffer>
void wachsen(Puffer& ziel, size_t neu) {
    Puffer groesser(neu, 0);
    std::memcpy(groesser.data(), ziel.data(), ziel.size());
    std::memset(ziel.data(), 0, ziel.size());
    ziel.swap(groesser);
}

template <typename Puffer>
Gelesen offen_lesen(int fd, const struct stat& st, size_t grenze, Puffer& ziel) {
    ziel.clear();
    if (!S_ISREG(st.st_mode)) return {Lesestand::KeineDatei};
    if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > grenze) return {Lesestand::ZuGross};

    // One byte beyond the size shows a file that grew while it was read:
    // what came then is no whole version of it. Only a file that reports no
    // size (/proc) is read on to its end.
    const size_t gemeldet = static_cast<size_t>(st.st_size);
    // With a limit of 10000, a reported size of 100 gives 101 bytes, and a file without a size
    // starts with 4097.
    ziel.resize(std::min(grenze, gemeldet > 0 ? gemeldet : ERSTE_RUNDE) + 1);
    size_t gelesen = 0;
    Gelesen stand{Lesestand::Ok};
    for (;;) {
        if (gelesen == ziel.size()) {
            if (gemeldet > 0) {
                stand = {Lesestand::Gewachsen};
                break;
            }
            // Under that limit the buffer grows from 4097 to 8195 to 10001; once the last is full,
            // the limit is exceeded.
            if (ziel.size() > grenze) break;
            wachsen(ziel, std::min(grenze, 2 * ziel.size()) + 1);
        }
        const ssize_t n = ::read(fd, ziel.data() + gelesen, ziel.size() - gelesen);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            stand = {Lesestand::Fehler, errno};
            break;
        }
        if (n == 0) break;
        gelesen += static_cast<size_t>(n);
    }
    if (stand.stand == Lesestand::Ok && gelesen > grenze) stand = {Lesestand::ZuGross};
    // Partial data is discarded: with zero the wipe covers the whole buffer and the resize empties
    // it.
    if (stand.stand != Lesestand::Ok) gelesen = 0;
    std::memset(ziel.data() + gelesen, 0, ziel.size() - gelesen);
    ziel.resize(gelesen);  // shrinking keeps the one buffer
    return stand;
}

template <typename Puffer>
Gelesen lesen(const std::string& pfad, size_t grenze, Puffer& ziel, Leseart art) {
    ziel.clear();
    // Without O_NONBLOCK, opening a FIFO would wait for a writer before S_ISREG could refuse it.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (art.verknuepfung_folgen ? 0 : O_NOFOLLOW);
    Deskriptor datei(::open(pfad.c_str(), flags));
    if (datei.fd() < 0) {
        // Saved first, since lstat overwrites errno. A dangling link also opens with ENOENT, but
        // lstat finds the link itself, so only a missing entry becomes Fehlt.
        const int fehler = errno;
        struct stat st {};
        if (fehler == ENOENT && ::lstat(pfad.c_str(), &st) != 0 && errno == ENOENT) return {Lesestand::Fehlt};
        return {Lesestand::Fehler, fehler};
    }
    struct stat st {};
    if (::fstat(datei.fd(), &st) != 0) return {Lesestand::Fehler, errno};
    return offen_lesen(datei.fd(), st, grenze, ziel);
}

}  // namespace

Gelesen datei_begrenzt_lesen(const std::string& pfad, size_t grenze, std::string& ziel, Leseart art) {
    return lesen(pfad, grenze, ziel, art);
}

Gelesen datei_begrenzt_lesen(const std::string& pfad, size_t grenze, Bytes& ziel, Leseart art) {
    return lesen(pfad, grenze, ziel, art);
}

Gelesen offene_datei_begrenzt_lesen(int fd, const struct stat& st, size_t grenze, std::string& ziel) {
    return offen_lesen(fd, st, grenze, ziel);
}

Gelesen offene_datei_begrenzt_lesen(int fd, const struct stat& st, size_t grenze, Bytes& ziel) {
    return offen_lesen(fd, st, grenze, ziel);
}

}  // namespace vx
