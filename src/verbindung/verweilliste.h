// The dwell-time list: how long each data rate the host reported was in
// force, so that the rate held longest can start the next session.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vx {

struct Verweildauer {
    uint64_t sekunden = 0;
    uint32_t nanos = 0;  // below 1,000,000,000
};

struct Verweilliste {
    struct Eintrag {
        uint32_t wert = 0;
        Verweildauer dauer;
    };
    std::vector<Eintrag> eintraege;  // a value at most once, in order of arrival
    uint32_t laufend_wert = 0;
    std::optional<std::chrono::steady_clock::time_point> laufend_seit;
};

// The value in force changes: the running interval goes to the old value's
// entry and a new one starts for `wert`.
void zeitliste_wechseln(Verweilliste& liste, uint32_t wert, std::chrono::steady_clock::time_point jetzt);

// The value in force goes away: the running interval goes to its entry.
void zeitliste_anhalten(Verweilliste& liste, std::chrono::steady_clock::time_point jetzt);

// The value held longest, counting the running interval up to `jetzt`,
// among values held at least 5 s; equal times go to the later entry.
std::optional<uint32_t> zeitliste_auswerten(const Verweilliste& liste, std::chrono::steady_clock::time_point jetzt);

// The window loop's record of the automatic data rates one host ran in one
// session, to remember the rate held longest as that host's start rate.
struct Datenratezeiten {
    Verweilliste liste;
    std::optional<std::string> host;  // the host's key fingerprint text
    uint64_t sitzung = 0;
    std::optional<std::chrono::steady_clock::time_point> ausgewertet;
};

struct Startrate {
    std::string host;
    uint32_t kbit = 0;
};

// One loop step with the session's host and number and the rate the host
// reports while its automatic rate runs (none otherwise). When the session
// or its host changes, when the rate goes away and every 60 s, the rate
// held longest (at least 5 s) is returned for the host's settings.
std::optional<Startrate> datenratezeiten_schritt(Datenratezeiten& z, const std::optional<std::string>& host,
                                                 uint64_t sitzung, std::optional<uint32_t> rate,
                                                 std::chrono::steady_clock::time_point jetzt);

}  // namespace vx
