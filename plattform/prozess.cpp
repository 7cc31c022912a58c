/*
 * Turns text from /proc into numbers and lowers a thread's priority. The parsers work on string
 * views and touch no files; the functions around them fetch the text with proc_lesen and hand it
 * over. Missing or malformed input becomes an empty optional instead of a made-up value. The
 * thread sums walk /proc/self/task, where a thread may end between two reads, so an unreadable
 * entry is skipped and the walk goes on.
 */
#include "plattform/prozess.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace vx {

namespace {

// Reads at most `grenze` bytes of a /proc file (they report size 0, so the
// file is read until its end).
std::optional<std::string> proc_lesen(const char* pfad, size_t grenze) {
    const int fd = ::open(pfad, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::string inhalt;
    char puffer[4096];
    // One read may return less than the whole file, hence the loop. Content beyond the limit is
    // cut off without an error, so callers choose limits that cover the fields they need.
    while (inhalt.size() < grenze) {
        const ssize_t n = ::read(fd, puffer, std::min(sizeof puffer, grenze - inhalt.size()));
        if (n < 0) {
            // A signal interrupted the read before any data arrived; trying again loses nothing.
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        inhalt.append(puffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return inhalt;
}

// Accepts only text that is entirely digits. An empty text, a sign, a trailing blank or a value
// beyond 64 bits gives nothing.
std::optional<uint64_t> dezimal(std::string_view text) {
    uint64_t wert = 0;
    const auto [ende, fehler] = std::from_chars(text.data(), text.data() + text.size(), wert);
    if (fehler != std::errc() || ende != text.data() + text.size() || text.empty()) return std::nullopt;
    return wert;
}

}  // namespace

std::optional<uint64_t> stat_startticks_lesen(std::string_view zeile) {
    // The command name in parentheses may hold blanks and ')': the fields
    // that follow begin after the last ')'. State is field 3, start time 22.
    const size_t klammer = zeile.rfind(')');
    if (klammer == std::string_view::npos) return std::nullopt;
    std::string_view rest = zeile.substr(klammer + 1);
    // The closing parenthesis ends field 2, and the counter rises before the comparison, so the
    // first word after it counts as 3.
    int feld = 2;
    while (!rest.empty()) {
        const size_t anfang = rest.find_first_not_of(" \n");
        if (anfang == std::string_view::npos) break;
        rest.remove_prefix(anfang);
        // The last word may have no separator after it; min turns npos into the remaining length.
        const size_t ende = std::min(rest.find_first_of(" \n"), rest.size());
        ++feld;
        if (feld == 22) return dezimal(rest.substr(0, ende));
        rest.remove_prefix(ende);
    }
    return std::nullopt;
}

std::optional<uint64_t> boot_sekunden_lesen(std::string_view text) {
    while (!text.empty()) {
        const size_t ende = std::min(text.find('\n'), text.size());
        const std::string_view zeile = text.substr(0, ende);
        if (zeile.starts_with("btime ")) return dezimal(zeile.substr(6));
        // The last line may lack a newline. Without min, ende + 1 would exceed the length, which
        // remove_prefix does not allow.
        text.remove_prefix(std::min(ende + 1, text.size()));
    }
    return std::nullopt;
}

std::optional<uint64_t> prozess_startzeit_us(pid_t pid) {
    if (pid < 1) return std::nullopt;
    const long takte_je_s = ::sysconf(_SC_CLK_TCK);
    if (takte_je_s <= 0) return std::nullopt;
    const std::string pfad = "/proc/" + std::to_string(pid) + "/stat";
    const auto statzeile = proc_lesen(pfad.c_str(), 4096);
    // Needs a far larger limit than the process line: the processor and interrupt lines come
    // before btime and grow with the machine.
    const auto proc_stat = proc_lesen("/proc/stat", 1 << 20);
    if (!statzeile || !proc_stat) return std::nullopt;
    const auto takte = stat_startticks_lesen(*statzeile);
    const auto boot = boot_sekunden_lesen(*proc_stat);
    if (!takte || !boot) return std::nullopt;
    const uint64_t tps = static_cast<uint64_t>(takte_je_s);
    // Whole seconds and leftover ticks are converted separately, so the large tick count is never
    // multiplied by a million directly. At 100 ticks per second, 12345 ticks give 123 s plus 45
    // ticks, or 123450000 microseconds.
    return *boot * 1000000 + (*takte / tps) * 1000000 + (*takte % tps) * 1000000 / tps;
}

std::optional<bool> stat_laeuft_lesen(std::string_view zeile) {
    // The command name may hold blanks and ')': the state follows the last ')'.
    const size_t klammer = zeile.rfind(')');
    if (klammer == std::string_view::npos) return std::nullopt;
    const std::string_view rest = zeile.substr(klammer + 1);
    // Exactly one blank and then a state letter must follow. For "12 (a) b) R 1" the rest is " R
    // 1", which counts as running.
    if (rest.size() < 2 || rest[0] != ' ' || rest[1] == ' ' || rest[1] == '\n') return std::nullopt;
    return rest[1] == 'R';
}

std::optional<uint64_t> schedstat_laufzeit_lesen(std::string_view zeile) {
    return dezimal(zeile.substr(0, std::min(zeile.find_first_of(" \n"), zeile.size())));
}

std::optional<Fadenzeiten> schedstat_lesen(std::string_view zeile) {
    const size_t ende1 = std::min(zeile.find(' '), zeile.size());
    const auto rechnen = dezimal(zeile.substr(0, ende1));
    // A line that ends after its first number has no waiting time and is rejected.
    if (!rechnen || ende1 >= zeile.size()) return std::nullopt;
    zeile.remove_prefix(ende1 + 1);
    const auto warten = dezimal(zeile.substr(0, std::min(zeile.find_first_of(" \n"), zeile.size())));
    if (!warten) return std::nullopt;
    // Leaves bereit at 0, since schedstat does not hold the state; faeden_zeiten_ns counts it from
    // the stat file. "500 20 3" gives 500 and 20.
    return Fadenzeiten{*rechnen, *warten};
}

uint64_t faeden_laufzeit_ns(std::initializer_list<std::string_view> namen) { return faeden_zeiten_ns(namen).rechnen_ns; }

Fadenzeiten faeden_zeiten_ns(std::initializer_list<std::string_view> namen) {
    DIR* ordner = ::opendir("/proc/self/task");
    // A failed listing gives zeros, which the caller cannot tell from no matching threads.
    if (!ordner) return {};
    Fadenzeiten summe;
    // A process has a few hundred threads at most; the bound keeps a
    // runaway listing from stalling the caller.
    for (int gelesen = 0; gelesen < 4096; ++gelesen) {
        const dirent* eintrag = ::readdir(ordner);
        if (!eintrag) break;
        // Skips "." and "..", leaving the thread ids.
        if (eintrag->d_name[0] < '0' || eintrag->d_name[0] > '9') continue;
        const std::string faden = std::string("/proc/self/task/") + eintrag->d_name;
        const auto name = proc_lesen((faden + "/comm").c_str(), 64);
        if (!name) continue;
        // The kernel ends the name with a newline, which has to go before the exact comparison.
        const std::string_view n = std::string_view(*name).substr(0, std::min(name->find('\n'), name->size()));
        if (std::find(namen.begin(), namen.end(), n) == namen.end()) continue;
        const auto stat = proc_lesen((faden + "/schedstat").c_str(), 256);
        if (!stat) continue;
        if (const auto z = schedstat_lesen(*stat)) {
            summe.rechnen_ns += z->rechnen_ns;
            summe.warten_ns += z->warten_ns;
        }
        const auto zustand = proc_lesen((faden + "/stat").c_str(), 4096);
        // An unreadable state counts as not running. The state is read after the times, so the two
        // describe slightly different moments.
        if (zustand && stat_laeuft_lesen(*zustand).value_or(false)) ++summe.bereit;
    }
    ::closedir(ordner);
    return summe;
}

int faden_nachrang_geben() {
    // getpriority may return -1 as a value: errno tells it from a failure.
    errno = 0;
    // Reads the main thread's value, not the caller's, so a worker thread that calls twice is not
    // lowered twice. A process at 0 gives 10; one at 15 gives the cap of 19.
    const int prozess = ::getpriority(PRIO_PROCESS, id_t(::getpid()));
    if (prozess == -1 && errno != 0) return errno;
    // On Linux the nice value belongs to each thread: a thread id names one.
    if (::setpriority(PRIO_PROCESS, id_t(::gettid()), std::min(prozess + NACHRANG_STUFEN, 19)) != 0) return errno;
    return 0;
}

}  // namespace vx
