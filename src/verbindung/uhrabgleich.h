// Clock alignment between viewer and host. The viewer measures on
// `jetzt_us`; the host stamps pictures with its own microsecond clock. The
// time-echo pair with the shortest round trip gives the offset between the
// two, which splits a picture's latency into host, network and viewer time.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "plattform/bytes.h"

namespace vx {

struct Sitzungsstand;

// Microseconds of the monotonic clock since the program's start.
uint64_t jetzt_us();
// A monotonic instant on the same scale (0 for an instant before the start).
uint64_t zeit_us(std::chrono::steady_clock::time_point t);

struct Echoprobe {
    uint64_t umlauf = 0;  // µs
    int64_t versatz = 0;  // host clock - viewer clock at the middle of the round trip, µs
};

struct Uhrabgleich {
    int64_t versatz_host = 0;
    float umlauf_kuerzester = 0;  // ms
    float kodieren_ms = 0;
    float netz_ms = 0;
    float client_ms = 0;
    float gesamt_ms = 0;
    uint32_t bilder = 0;
    // Range of the pictures' own latencies over the last whole second (ms),
    // and the second being gathered (viewer clock, µs).
    float streuung_ms = 0;
    std::optional<uint64_t> spanne_beginn;
    float spanne_min = 0, spanne_max = 0;
};

// Log state of the round-trip spread report.
struct Zeitabgleichsbericht {
    std::optional<std::chrono::steady_clock::time_point> beginn;
    uint64_t letzter = 0;
    uint64_t laengster = 0;
    uint32_t proben = 0;
};

// One session's samples (the last 160) and report state.
struct Zeitabgleich {
    static constexpr size_t PROBEN = 160;
    std::deque<Echoprobe> proben;
    Zeitabgleichsbericht bericht;
};

// An AUS_ZEITECHO payload (>= 16 bytes: echoed viewer time, host time) that
// arrived at `ankunft`; none for a short payload or an answer from the future.
std::optional<Echoprobe> echoprobe_lesen(ByteSpan nutzlast, uint64_t ankunft);

// Adds the sample (keeping 160) and gives the one with the shortest round
// trip (the earliest of equal ones).
Echoprobe echoprobe_aufnehmen(Zeitabgleich& abgleich, const Echoprobe& probe);

// A text to log when round trips spread, checked every 5 s.
std::optional<std::string> zeitabgleich_bericht(Zeitabgleichsbericht& bericht, uint64_t umlauf_us,
                                                std::chrono::steady_clock::time_point jetzt,
                                                float kuerzester_ms);

// Handles one AUS_ZEITECHO: sample, shortest, publish in the session state,
// log a spread report.
void zeitecho_bearbeiten(Zeitabgleich& abgleich, Sitzungsstand& stand, ByteSpan nutzlast, uint64_t ankunft,
                         std::chrono::steady_clock::time_point jetzt = std::chrono::steady_clock::now());

// Latency split of a decoded picture (capture c and encoder output e on the
// host clock, arrival r and `jetzt` on the viewer clock). Nothing happens
// while the offset is 0 (no echo answer yet); returns whether it was made.
bool latenz_aufteilen(std::optional<Uhrabgleich>& abgleich, uint64_t c, uint64_t e, uint64_t r, uint64_t jetzt);

}  // namespace vx
