/*
 * Finds and creates the data folder and reads and writes files in ways that survive interruption.
 * Writers push bytes through a full-write loop, flush them and check the close; replacing a file
 * adds a temporary neighbour and a rename. Both readers open through one helper that accepts only
 * regular files, and read at most one byte past their limit to notice oversize. A missing file is
 * an empty optional rather than an error, and system errors become single-line text.
 */
#include "src/kern/datenordner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "plattform/datenort.h"
#include "src/kern/utf8.h"

namespace vx {

namespace fs = std::filesystem;

namespace {

// Must run directly after the failed call, before anything else can change errno.
std::error_code letzter_fehler() { return {errno, std::generic_category()}; }

// Closes a descriptor on every exit path.
class Deskriptor {
public:
    explicit Deskriptor(int fd) : fd_(fd) {}
    ~Deskriptor() { schliessen(); }
    // A copy would close the same number twice, and by then it might belong to another open file.
    Deskriptor(const Deskriptor&) = delete;
    Deskriptor& operator=(const Deskriptor&) = delete;
    int fd() const { return fd_; }
    bool offen() const { return fd_ >= 0; }
    // Returns the error of close(2) itself.
    std::error_code schliessen() {
        std::error_code ec;
        if (fd_ >= 0 && ::close(fd_) != 0) ec = letzter_fehler();
        // Cleared even when close fails, because Linux has released the number by then; the
        // destructor must not close it again.
        fd_ = -1;
        return ec;
    }

private:
    int fd_;
};

// write may accept only part of the data, so the loop continues from the bytes already taken. An
// empty span writes nothing and succeeds.
std::error_code alles_schreiben(int fd, ByteSpan bytes) {
    size_t geschrieben = 0;
    while (geschrieben < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + geschrieben, bytes.size() - geschrieben);
        if (n < 0) {
            if (errno == EINTR) continue;
            return letzter_fehler();
        }
        // Zero progress is reported as an error, since retrying could loop forever.
        if (n == 0) return std::make_error_code(std::errc::io_error);
        geschrieben += static_cast<size_t>(n);
    }
    return {};
}

std::error_code voll_spuelen(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return letzter_fehler();
    }
    return {};
}

// Creates one folder level with mode 0700; an existing folder is fine.
std::error_code ordner_anlegen(const fs::path& ordner) {
    // Creating first and looking afterwards leaves no gap in which another process could create
    // the folder between check and mkdir.
    if (::mkdir(ordner.c_str(), 0700) == 0) return {};
    // Saved because stat may overwrite errno.
    const int fehler = errno;
    struct stat st {};
    if (fehler == EEXIST && ::stat(ordner.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    // Something other than a folder under that name is reported as ENOTDIR, which says more than
    // "exists".
    return {fehler == EEXIST ? ENOTDIR : fehler, std::generic_category()};
}

std::error_code ordner_mit_eltern_anlegen(const fs::path& ordner) {
    fs::path bisher;
    // For /home/a/b this tries /home, /home/a and /home/a/b in turn. The root and the empty part
    // after a trailing slash are skipped. Levels already created stay if a later one fails.
    for (const auto& teil : ordner) {
        bisher /= teil;
        if (teil == "/" || teil.empty()) continue;
        if (auto ec = ordner_anlegen(bisher)) return ec;
    }
    return {};
}

// Opens for reading and refuses anything but a regular file, without
// blocking on a FIFO.
DateiErgebnis<std::optional<int>> lesend_oeffnen(const fs::path& pfad, struct stat& st) {
    const int fd = ::open(pfad.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<int>{};
        return DateiFehler{DateiFehler::Art::NichtLesbar, pfad, fehlertext_einzeilig(letzter_fehler())};
    }
    // Checks the opened descriptor rather than the path, so the answer concerns the very file that
    // will be read.
    const bool status_ok = ::fstat(fd, &st) == 0;
    if (!status_ok || !S_ISREG(st.st_mode)) {
        // The text is built before close, which could change errno.
        const auto text = status_ok ? std::string("keine gewoehnliche Datei") : fehlertext_einzeilig(letzter_fehler());
        ::close(fd);
        return DateiFehler{DateiFehler::Art::NichtLesbar, pfad, text};
    }
    // Ownership passes to the caller; both readers wrap the descriptor in a Deskriptor at once.
    return std::optional<int>{fd};
}

// Reads at most `hoechstens` bytes.
std::error_code lesen_bis(int fd, size_t hoechstens, Bytes& aus) {
    aus.clear();
    uint8_t puffer[65536];
    while (aus.size() < hoechstens) {
        const size_t wunsch = std::min(sizeof puffer, hoechstens - aus.size());
        const ssize_t n = ::read(fd, puffer, wunsch);
        if (n < 0) {
            if (errno == EINTR) continue;
            return letzter_fehler();
        }
        if (n == 0) break;
        aus.insert(aus.end(), puffer, puffer + n);
    }
    return {};
}

}  // namespace

std::string DateiFehler::anzeigetext() const {
    const std::string p = pfad.string();
    switch (art) {
        case Art::NichtLesbar: return p + " nicht lesbar: " + text;
        case Art::KeinUtf8: return p + " ist kein UTF-8";
        case Art::Beschaedigt: return p + " ist beschaedigt: " + text;
        case Art::NichtZuSchreiben: return p + " nicht zu schreiben: " + text;
    }
    return p;
}

std::string fehlertext_einzeilig(std::string_view text) {
    const std::string sauber = utf8_ersetzen(text);
    std::string aus;
    bool luecke = false;
    size_t pos = 0;
    while (pos < sauber.size()) {
        const size_t anfang = pos;
        const auto z = utf8_zeichen(sauber, pos);
        if (z && ist_leerraum(*z)) {
            // A gap is only remembered here and written before the next visible character, so
            // leading and trailing white space vanish and runs shrink to one space: " a \n b "
            // becomes "a b".
            luecke = !aus.empty();
            continue;
        }
        if (luecke) aus += ' ';
        luecke = false;
        aus.append(sauber, anfang, pos - anfang);
    }
    return aus;
}

std::string fehlertext_einzeilig(const std::error_code& fehler) {
    return fehlertext_einzeilig(fehler.message());
}

Ergebnis<fs::path> ablageort_holen() {
    const auto bestimmt = datenordner_bestimmen(false);
    if (!bestimmt) return Fehler{"kein Ablageort fuer Einstellungen gefunden"};
    const fs::path ordner = *bestimmt;
    if (auto ec = ordner_mit_eltern_anlegen(ordner)) return Fehler{"Ordner: " + fehlertext_einzeilig(ec)};
    return ordner;
}

Ergebnis<fs::path> ablagepfad_bilden(std::string_view name) {
    auto ordner = ablageort_holen();
    if (!ordner) return ordner.fehler();
    return *ordner / fs::path(std::string(name));
}

fs::path temp_pfad_neben(const fs::path& ordner, std::string_view name) {
    static std::atomic<uint64_t> zaehler{0};
    // The process ID separates processes and the atomic counter separates threads, giving names
    // like "x.4711-0.neu". Staying in the target's folder keeps the later rename within one file
    // system.
    return ordner /
           (std::string(name) + "." + std::to_string(::getpid()) + "-" + std::to_string(zaehler.fetch_add(1)) + ".neu");
}

// Readers of the path see either the old content or the complete new one. The rename replaces a
// symbolic link itself rather than its target, and the new file has mode 0600 whatever the old one
// had.
DateiStatus datei_sicher_schreiben(const fs::path& pfad, ByteSpan bytes) {
    const fs::path temp = temp_pfad_neben(pfad.parent_path(), utf8_ersetzen(pfad.filename().string()));
    const auto scheitern = [&](std::error_code ec, bool angelegt) -> DateiStatus {
        // Only a file this call created is removed; if open failed, the name may belong to someone
        // else.
        if (angelegt) ::unlink(temp.c_str());
        return DateiFehler{DateiFehler::Art::NichtZuSchreiben, pfad, fehlertext_einzeilig(ec)};
    };

    Deskriptor datei(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!datei.offen()) return scheitern(letzter_fehler(), false);
    if (auto ec = alles_schreiben(datei.fd(), bytes)) return scheitern(ec, true);
    // Flushed before the rename, otherwise a crash could leave the final name pointing at
    // incomplete data.
    if (auto ec = voll_spuelen(datei.fd())) return scheitern(ec, true);
    if (auto ec = datei.schliessen()) return scheitern(ec, true);
    if (::rename(temp.c_str(), pfad.c_str()) != 0) return scheitern(letzter_fehler(), true);

    // The rename is only durable once the folder is flushed; a failure here
    // changes nothing about the outcome.
    const fs::path ordner = pfad.has_parent_path() ? pfad.parent_path() : fs::path(".");
    Deskriptor o(::open(ordner.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (o.offen()) voll_spuelen(o.fd());
    return Nichts{};
}

std::error_code datei_neu_schreiben(const fs::path& pfad, ByteSpan bytes) {
    Deskriptor datei(::open(pfad.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!datei.offen()) return letzter_fehler();
    std::error_code ec = alles_schreiben(datei.fd(), bytes);
    if (!ec) ec = voll_spuelen(datei.fd());
    // Closes even after an earlier error, but the first error is the one returned. A file that
    // already existed fails at open and is left untouched.
    const std::error_code ec_schliessen = datei.schliessen();
    if (!ec) ec = ec_schliessen;
    if (ec) ::unlink(pfad.c_str());
    return ec;
}

DateiErgebnis<std::optional<std::string>> datei_lesen_begrenzt(const fs::path& pfad) {
    struct stat st {};
    auto offen = lesend_oeffnen(pfad, st);
    if (!offen) return offen.fehler();
    if (!offen.wert()) return std::optional<std::string>{};
    Deskriptor datei(*offen.wert());

    Bytes bytes;
    // One byte more than allowed distinguishes a file exactly at the limit from one that is too
    // large.
    if (auto ec = lesen_bis(datei.fd(), TEXTDATEI_GRENZE + 1, bytes)) {
        return DateiFehler{DateiFehler::Art::NichtLesbar, pfad, fehlertext_einzeilig(ec)};
    }
    if (bytes.size() > TEXTDATEI_GRENZE) {
        return DateiFehler{DateiFehler::Art::Beschaedigt, pfad,
                           "groesser als " + std::to_string(TEXTDATEI_GRENZE) + " Byte"};
    }
    std::string text(bytes.begin(), bytes.end());
    if (!utf8_gueltig(text)) return DateiFehler{DateiFehler::Art::KeinUtf8, pfad, {}};
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    return std::optional<std::string>{std::move(text)};
}

DateiErgebnis<std::optional<Dateiinhalt>> datei_lesen(const fs::path& pfad, size_t grenze) {
    struct stat st {};
    auto offen = lesend_oeffnen(pfad, st);
    if (!offen) return offen.fehler();
    if (!offen.wert()) return std::optional<Dateiinhalt>{};
    Deskriptor datei(*offen.wert());

    Dateiinhalt inhalt;
    // Adding 1 to SIZE_MAX would wrap to 0 and read nothing.
    const size_t hoechstens = grenze == SIZE_MAX ? grenze : grenze + 1;
    if (auto ec = lesen_bis(datei.fd(), hoechstens, inhalt.bytes)) {
        return DateiFehler{DateiFehler::Art::NichtLesbar, pfad, fehlertext_einzeilig(ec)};
    }
    // The size may have changed since fstat; what was read is the floor.
    inhalt.groesse = std::max<uint64_t>(static_cast<uint64_t>(st.st_size), inhalt.bytes.size());
    // Within the limit, reading reached the end of the file, so the count is exact. Beyond it the
    // size only reports the excess: limit 100 and a 250-byte file give 101 bytes and size 250,
    // without an error.
    if (inhalt.bytes.size() <= grenze) inhalt.groesse = inhalt.bytes.size();
    return std::optional<Dateiinhalt>{std::move(inhalt)};
}

bool pfad_vorhanden(const fs::path& pfad) {
    struct stat st {};
    if (::lstat(pfad.c_str(), &st) == 0) return true;
    // Only ENOENT counts as absent; a path that cannot be examined is treated as present. lstat
    // also finds a link whose target is gone.
    return errno != ENOENT;
}

}  // namespace vx
