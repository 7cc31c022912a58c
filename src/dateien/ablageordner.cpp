/*
 * Keeps the staging folder in order and supplies the helpers used for it. The clean-up lists the
 * folder, pairs transfer folders with their markers by name, asks the system whether each marker's
 * process still runs, and then deletes by age, dead owner and number to keep. Markers it cannot
 * read or parse count as living, so doubt keeps data. Listing and opening are two steps: the
 * identity noted while listing can be passed to the later open, which refuses a file swapped in
 * between.
 */
#include "src/dateien/ablageordner.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "plattform/prozess.h"
#include "plattform/utf8.h"
#include "src/kern/datenordner.h"
#include "src/kern/last.h"
#include "src/kern/protokoll.h"

namespace vx {

namespace {

constexpr uint64_t ALTER_MS = 86400000;
constexpr std::string_view MARKE = ".laeuft";
// One byte more than this is requested when reading, so an overlong marker shows itself by its
// length and is not cut off unnoticed.
constexpr size_t MARKE_MAX = 64;

std::string fehler_text(int e) { return std::strerror(e); }

// Splits a path into components, dropping empty ones.
std::vector<std::string> teile(const std::string& p) {
    std::vector<std::string> t;
    for (size_t i = 0; i <= p.size();) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        if (j > i) t.push_back(p.substr(i, j - i));
        i = j + 1;
    }
    return t;
}

// Compares whole components, not characters: "/a/bc" is not inside "/a/b", while "/a//b/c" is. The
// first character is compared separately because teile drops the leading slash, and "a/b" would
// otherwise match "/a/b". The folder itself counts as inside. "." and ".." are not resolved here;
// echt does that.
bool beginnt_mit(const std::string& pfad, const std::string& ordner) {
    if (pfad.empty() || ordner.empty() || pfad[0] != ordner[0]) return false;
    const auto a = teile(pfad), b = teile(ordner);
    return a.size() >= b.size() && std::equal(b.begin(), b.end(), a.begin());
}

std::optional<std::string> echt(const std::string& p) {
    std::error_code f;
    auto r = std::filesystem::canonical(p, f);
    if (f) return std::nullopt;
    return r.string();
}

// Digits only, no sign or blanks. The limit is tested before multiplying, so w never overflows:
// with max 4294967295 and w 429496729, the digit 5 passes and 6 is refused. max must be at least
// 9, or max - d would wrap.
std::optional<uint64_t> zahl(std::string_view t, uint64_t max) {
    if (t.empty()) return std::nullopt;
    uint64_t w = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t d = uint64_t(c - '0');
        if (w > (max - d) / 10) return std::nullopt;
        w = w * 10 + d;
    }
    return w;
}

// Whether a marker names a process that is gone (or an earlier run).
bool marke_tot(const std::string& pfad) {
    // Opened without an identity, but still only as a regular file and not through a link.
    // Failures from here to the parsed numbers return false, so the owner counts as living.
    auto o = datei_pruefend_oeffnen(pfad, std::nullopt);
    if (!std::holds_alternative<int>(o)) return false;
    const int fd = std::get<int>(o);
    char puffer[MARKE_MAX + 1];
    const ssize_t n = ::read(fd, puffer, MARKE_MAX + 1);
    ::close(fd);
    // An empty marker is not dead: its writer creates the file first and fills it afterwards.
    if (n <= 0 || size_t(n) > MARKE_MAX) return false;
    std::string_view text(puffer, size_t(n));
    if (!utf8_gueltig(text)) return false;
    std::vector<std::string_view> w;
    for (size_t i = 0; i < text.size();) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        size_t j = i;
        while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
        if (j > i) w.push_back(text.substr(i, j - i));
        i = j;
    }
    if (w.size() != 2) return false;
    auto pid = zahl(w[0], UINT32_MAX);
    auto start = zahl(w[1], UINT64_MAX);
    if (!pid || !start) return false;
    // Our own process number with another start time is a leftover of an earlier process that had
    // the same number.
    if (*pid == uint64_t(::getpid())) return *start != prozessstart_zeit();
    // kill with 0 would address the whole process group, and a value above INT32_MAX would turn
    // negative in pid_t.
    if (*pid < 1 || *pid > uint64_t(INT32_MAX)) return false;
    // Signal 0 only asks whether the process exists. Just ESRCH proves it gone; EPERM means it
    // runs under another user.
    if (::kill(pid_t(*pid), 0) != 0 && errno == ESRCH) return true;
    // The number may have been given to a new process, which its start time reveals. A stored 0 or
    // a time that cannot be read leaves the owner living.
    if (*start != 0) {
        auto s = prozess_startzeit_us(pid_t(*pid));
        if (s && *s != *start) return true;
    }
    return false;
}

}  // namespace

std::string ablage_pfad() {
    auto p = ablagepfad_bilden("Vexandrial-Ablage");
    return p ? p->string() : std::string{};
}

Dateikennung kennung_von(const struct stat& st) { return {uint64_t(st.st_dev), uint64_t(st.st_ino)}; }

std::variant<Auflistung, std::string> ordner_auflisten(const std::string& ordner, std::optional<Dateikennung> kennung) {
    const int fd = ::open(ordner.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!d) {
        // errno is saved before close can change it. Once fdopendir succeeds, the descriptor
        // belongs to d and closedir closes it.
        const int e = errno;
        if (fd >= 0) ::close(fd);
        return "Ordner nicht lesbar: " + fehler_text(e);
    }
    Auflistung a;
    for (;;) {
        // readdir returns null both at the end and on an error; only an errno cleared beforehand
        // tells them apart. After an error the entries read so far are kept and the problem is
        // noted.
        errno = 0;
        dirent* e = ::readdir(d);
        if (!e) {
            if (errno != 0) a.probleme.emplace_back(ordner, "Ordner nicht ganz lesbar: " + fehler_text(errno));
            break;
        }
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string pfad = ordner + "/" + name;
        if (!utf8_gueltig(name)) {
            a.probleme.emplace_back(pfad, "Name nicht in UTF-8");
            continue;
        }
        Listenpunkt p{name, pfad, std::nullopt, 0};
        struct stat st {};
        // Looked up relative to the open folder, so a swap of the path meanwhile does not matter.
        // A failed lookup keeps the entry, with its error and no status.
        if (::fstatat(::dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) p.status = st; else p.fehler = errno;
        a.punkte.push_back(std::move(p));
    }
    ::closedir(d);
    // The path must still lead to a real folder, and with `kennung` to the same one; otherwise the
    // whole listing is discarded, since the paths in it would point elsewhere.
    struct stat st {};
    if (::lstat(ordner.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (kennung && kennung_von(st) != *kennung))
        return std::string("Ordner wurde beim Auflisten ersetzt");
    return a;
}

std::variant<int, std::string> datei_pruefend_oeffnen(const std::string& pfad, std::optional<Dateikennung> kennung) {
    // O_NONBLOCK keeps the open from hanging on a pipe without a writer. The checks then run on
    // the descriptor, not the path, so they hold for exactly the file that is returned. The caller
    // must close it.
    const int fd = ::open(pfad.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fehler_text(errno);
    struct stat st {};
    std::string fehler;
    if (::fstat(fd, &st) != 0) {
        fehler = fehler_text(errno);
    } else if (!S_ISREG(st.st_mode)) {
        fehler = "keine gewoehnliche Datei";
    } else if (kennung && kennung_von(st) != *kennung) {
        fehler = "seit dem Auflisten ersetzt oder verlegt";
    } else {
        return fd;
    }
    ::close(fd);
    return fehler;
}

bool pfad_in_ablage(const std::vector<std::string>& pfade, const std::string& ordner) {
    // The comparison as given also works for paths that do not exist. The resolved one finds paths
    // that reach the folder through links; it needs both to exist and is skipped otherwise.
    const auto ordner_echt = echt(ordner);
    for (const std::string& p : pfade) {
        if (beginnt_mit(p, ordner)) return true;
        if (!ordner_echt) continue;
        if (auto p_echt = echt(p); p_echt && beginnt_mit(*p_echt, *ordner_echt)) return true;
    }
    return false;
}

std::optional<std::string> ordnerbaum_loeschen(const std::string& ordner) {
    for (int versuch = 0; versuch < 2; ++versuch) {
        std::error_code f;
        std::filesystem::remove_all(ordner, f);  // removes links themselves, never what they point to
        // A tree that is already gone counts as deleted. Other errors get one more try after 20
        // ms, and only the second error is reported.
        if (!f || f == std::errc::no_such_file_or_directory) return std::nullopt;
        if (versuch == 1) return fehlertext_einzeilig(f);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

std::optional<std::pair<uint64_t, uint32_t>> ordnername_lesen(std::string_view name) {
    // Splits at the first dash: "1700000000000-7" gives time 1700000000000 and id 7. A second dash
    // ends up in the id part, where zahl refuses it.
    const size_t strich = name.find('-');
    if (strich == std::string_view::npos) return std::nullopt;
    auto ms = zahl(name.substr(0, strich), UINT64_MAX);
    auto id = zahl(name.substr(strich + 1), UINT32_MAX);
    if (!ms || !id) return std::nullopt;
    return std::make_pair(*ms, uint32_t(*id));
}

size_t alte_uebertragungen_loeschen(const std::string& ordner, uint64_t behalten, bool altersregel, uint64_t jetzt_ms,
                                    const std::optional<std::string>& eigener) {
    struct stat st {};
    if (::lstat(ordner.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
    auto liste = ordner_auflisten(ordner, std::nullopt);
    if (!std::holds_alternative<Auflistung>(liste)) return 0;
    // The first comparison guards the unsigned subtraction: a name dated in the future would
    // otherwise wrap to a huge age.
    auto zu_alt = [&](uint64_t t) { return altersregel && jetzt_ms > t && jetzt_ms - t > ALTER_MS; };

    std::map<std::string, uint64_t> marken;  // stem -> time
    std::vector<std::pair<std::pair<uint64_t, uint32_t>, std::string>> ordner_liste;
    for (const Listenpunkt& p : std::get<Auflistung>(liste).punkte) {
        if (!p.status) continue;
        if (S_ISREG(p.status->st_mode) && p.name.size() > MARKE.size() && p.name.ends_with(MARKE)) {
            const std::string stamm = p.name.substr(0, p.name.size() - MARKE.size());
            if (auto z = ordnername_lesen(stamm)) marken[stamm] = z->first;
        } else if (S_ISDIR(p.status->st_mode)) {
            if (auto z = ordnername_lesen(p.name)) ordner_liste.emplace_back(*z, p.name);
        }
    }
    std::set<std::string> tot, lebend;
    for (const auto& [stamm, t] : marken) {
        // Markers past the age limit go into neither set; the age test below deals with them
        // whether or not their owner lives.
        if (altersregel && zu_alt(t)) continue;
        (marke_tot(ordner + "/" + stamm + std::string(MARKE)) ? tot : lebend).insert(stamm);
    }
    size_t geloescht = 0;
    std::set<std::string> gescheitert;
    bool eigener_fertig = false;
    std::vector<std::pair<std::pair<uint64_t, uint32_t>, std::string>> fertige;
    auto weg = [&](const std::string& name) {
        // ordnerbaum_loeschen returns a text on failure, so a value here means the folder was not
        // deleted.
        if (ordnerbaum_loeschen(ordner + "/" + name)) {
            gescheitert.insert(name);
        } else {
            ++geloescht;
        }
    };
    for (const auto& [z, name] : ordner_liste) {
        // The caller's own folder is never deleted here; it only counts as finished when no living
        // marker stands beside it.
        if (eigener && name == *eigener) {
            eigener_fertig = !lebend.contains(name);
        } else if (zu_alt(z.first) || tot.contains(name)) {
            weg(name);
        } else if (!lebend.contains(name)) {
            fertige.emplace_back(z, name);
        }
    }
    // Markers go after their folders, and stay when the folder could not be deleted. Without its
    // marker the remains would pass for a finished transfer on the next run.
    for (const auto& [stamm, t] : marken)
        if ((zu_alt(t) || tot.contains(stamm)) && !gescheitert.contains(stamm))
            ::unlink((ordner + "/" + stamm + std::string(MARKE)).c_str());
    std::sort(fertige.begin(), fertige.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // The own finished folder takes one of the places: with `behalten` 3, two others stay. 0 would
    // wrap, and UINT64_MAX stands for no limit.
    if (eigener_fertig && behalten != 0 && behalten != UINT64_MAX) --behalten;
    for (size_t i = 0; i < fertige.size(); ++i)
        if (i >= behalten) weg(fertige[i].second);
    return geloescht;
}

void dateien_aufraeumen() {
    const std::string ordner = ablage_pfad();
    if (ordner.empty()) return;
    // With no limit on the number kept, only age and dead owners lead to deletion at the start.
    const size_t n = alte_uebertragungen_loeschen(ordner, UINT64_MAX, true, jetzt_ms_1970(), std::nullopt);
    if (n > 0) protokoll_schreiben(0, "Dateien: " + std::to_string(n) + " alte Uebertragungsverzeichnisse beim Start geloescht");
}

void dateien_aufraeumen_starten() {
    static std::once_flag einmal;
    std::call_once(einmal, [] {
        // Detached, so the caller does not wait for the deletion. The thread name is cut to 15
        // characters, the longest Linux accepts.
        std::thread t([] {
            ::pthread_setname_np(::pthread_self(), "vx-dateien-aufr");
            dateien_aufraeumen();
        });
        t.detach();
    });
}

namespace {
std::string komma(double wert) {
    // Rounds to tenths first and then splits the integer, so the carry comes out right: 9.96
    // becomes 100 and then "10,0".
    const long long n = std::llround(wert * 10.0);
    return std::to_string(n / 10) + "," + std::to_string(std::llabs(n % 10));
}
}  // namespace

std::string mb_komma(uint64_t bytes) {
    // One unit is 100,000 bytes, a tenth of a decimal MB. 1,250,000 bytes give 12.5, rounded to
    // 13, hence "1,3".
    const long long n = std::llround(double(bytes) / 100000.0);
    return std::to_string(n / 10) + "," + std::to_string(n % 10);
}

std::string sekunden_komma(double sekunden) { return komma(sekunden); }

uint64_t jetzt_ms_1970() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return ms < 0 ? 0 : uint64_t(ms);
}

}  // namespace vx
