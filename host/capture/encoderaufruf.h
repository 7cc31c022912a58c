// The way every call on a compression session is made, and the watchdog's
// bookkeeping that the encoder session uses: sessions left behind, the
// measured delay of the system, the text of a submission time.
//
// The call queue with its watchdog is not in this build yet: a call runs
// on the caller's thread and always returns, no alarm is raised, and the
// measured delay is 0. The session code already goes through these calls,
// so the watchdog slots in without changing it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace vx::host {

// Runs the block and hands out its status; false when the call was
// abandoned (the encoder is stuck).
bool encoder_aufruf(const char* name, const std::function<int32_t()>& block, int32_t* status);

// Declares the encoder stuck (the watchdog's decision).
void encoder_alarm(const char* grund, int32_t status, uint64_t bildzeit_us);

// System delay over [von, bis] in microseconds, at most 12 s.
uint64_t verzoegerung(uint64_t von_us, uint64_t bis_us);

// "%s vor %.1f ms abgegeben, %@" when the submission time is known and not
// later than now, else "%s: Abgabe unbekannt, %@"; the last part is the
// local wall-clock time.
std::string abgabe_text(const char* was, uint64_t abgabe_us, uint64_t jetzt_us);

// Sessions left behind (alarms and set-asides) for the whole run; the first
// eight get a slot with their session number and time.
struct Zurueckgelassen {
    std::atomic<int32_t> anzahl{0};
    struct Platz {
        std::atomic<uint64_t> sitzung{0};
        std::atomic<uint64_t> zeit_us{0};
        std::atomic<int32_t> gemeldet{0};
    };
    std::array<Platz, 8> plaetze;
};
Zurueckgelassen& zurueckgelassen();
// Counts one and fills its slot; the count after it.
int32_t zuruecklassen(uint64_t sitzungsnummer, uint64_t jetzt_us);

// A host log line that must survive a hang of the process.
void protokoll_zeile_sichern(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vx::host
