/*
 * Measures how much processor time the process uses and turns the difference between two readings
 * into a percentage. A caller starts a record with lastmessung_beginnen and passes it to
 * rechnerlast_messen each time; every successful reading becomes the reference for the next. The
 * process start time is separate and shares no state with the record.
 */
#include "src/kern/last.h"

#include <sys/resource.h>
#include <unistd.h>

#include "plattform/prozess.h"

namespace vx {

std::optional<uint64_t> prozesszeit_messen() {
    rusage nutzung{};
    if (::getrusage(RUSAGE_SELF, &nutzung) != 0) return std::nullopt;
    const auto nicht_negativ = [](auto wert) { return wert < 0 ? uint64_t{0} : static_cast<uint64_t>(wert); };
    const uint64_t sekunden = nicht_negativ(nutzung.ru_utime.tv_sec) + nicht_negativ(nutzung.ru_stime.tv_sec);
    const uint64_t mikro = nicht_negativ(nutzung.ru_utime.tv_usec) + nicht_negativ(nutzung.ru_stime.tv_usec);
    // The microseconds of both parts may add up to more than a second, which does no harm here: 2
    // s and 500000 us give 25000000 units.
    return sekunden * 10000000 + mikro * 10;
}

Lastmessung lastmessung_beginnen() {
    return Lastmessung{prozesszeit_messen().value_or(0), std::chrono::steady_clock::now()};
}

std::optional<float> rechnerlast_berechnen(Lastmessung& messung, std::optional<uint64_t> prozesszeit,
                                           std::chrono::steady_clock::time_point jetzt,
                                           long prozessoren) {
    if (!prozesszeit) return std::nullopt;
    double wandzeit = 0.0;  // units of 100 ns
    if (jetzt > messung.zeitpunkt) {
        wandzeit = std::chrono::duration<double>(jetzt - messung.zeitpunkt).count() * 10000000.0;
    }
    const double anzahl = prozessoren > 0 ? static_cast<double>(prozessoren) : 1.0;
    const uint64_t vorher = messung.prozesszeit;
    // The reference point moves even when no time passed.
    messung.prozesszeit = *prozesszeit;
    messung.zeitpunkt = jetzt;
    // Guards the division below when two readings fall on the same instant.
    if (wandzeit <= 0.0) return std::nullopt;
    // A reading below the previous one counts as no use, since the unsigned difference would wrap.
    // Example: 20000000 units used in 1 s on 8 processors give 25 percent.
    const uint64_t verbraucht = *prozesszeit > vorher ? *prozesszeit - vorher : 0;
    return static_cast<float>(static_cast<double>(verbraucht) / (wandzeit * anzahl) * 100.0);
}

std::optional<float> rechnerlast_messen(Lastmessung& messung) {
    const auto zeit = prozesszeit_messen();
    if (!zeit) return std::nullopt;
    const auto jetzt = std::chrono::steady_clock::now();
    return rechnerlast_berechnen(messung, zeit, jetzt, ::sysconf(_SC_NPROCESSORS_ONLN));
}

uint64_t prozessstart_zeit() {
    // A static local is initialised once even when several threads arrive together; an unknown
    // start is kept as 0 and not asked for again.
    static const uint64_t start = prozess_startzeit_us(::getpid()).value_or(0);
    return start;
}

uint64_t prozessstart_zeit_kopie() { return prozessstart_zeit(); }

}  // namespace vx
