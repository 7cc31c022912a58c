// The send-queue stall check: from the bytes still unsent on the viewer's
// socket and the bytes handed to it, decide whether the line is congested
// (above a byte or a rate threshold) and whether the viewer has stopped
// taking data altogether. Pure logic over the figures a caller feeds, so the
// thresholds can be tested with the numbers of a fast or a slow line.
#pragma once

#include <cstdint>
#include <optional>

namespace vx::host {

// The send-queue limit until the greeting fixes it from the granted send
// buffer.
inline constexpr int64_t BYTE_GRENZE_VORGABE = 6 * 1024 * 1024;

// What the check reads on each call (times in microseconds of the host clock).
struct StauEingabe {
    uint32_t unversandt = 0;  // q: bytes not yet sent by the socket
    uint64_t gesamt = 0;      // T: bytes the channel has handed to the socket
    int64_t jetzt_us = 0;
    // Send statistics of the picture output.
    double bytes_je_bild = 0;                        // smoothed mean
    double abflussrate = 0;                          // bytes per second, 0 unknown
    std::optional<int64_t> abflussrate_gemessen_us;  // when it was measured
    std::optional<int64_t> fortschritt_us;           // last observed transmit progress
    uint64_t groesster_schritt = 0;                  // largest recent transmit step
    std::optional<int64_t> groesster_schritt_us;     // when it was seen
    int64_t byte_grenze = 0;                         // L, fixed at the greeting
    bool spielmodus = false;
};

enum class Staustufe : uint8_t {
    Frei = 0,         // no congestion
    UeberBytes = 1,   // above the byte threshold
    UeberRate = 2,    // above the rate threshold
    ZuschauerWeg = 3, // nothing drained for too long: drop the viewer
};

// The byte threshold alone, and the backlog limit: the byte threshold,
// lowered to the drain of 100 ms (50 ms in gaming mode) while a fresh drain
// rate is known. The sound sender drops against the same limit.
int64_t bytes_schwelle(const StauEingabe& e);
int64_t rueckstau_grenze(const StauEingabe& e);
// The drain rate as a figure of the line for the data-rate controller: 0
// (unknown) unless it was measured within Stauzustand::RATE_FRISCH_US and
// bytes still leave the socket (transmit progress within
// Stauzustand::FORTSCHRITT_FRISCH_US). A stream that flows below the line
// after its backlog keeps the figure; a line that stands does not.
double frische_abflussrate(const StauEingabe& e);

// The state of one session; reset at every greeting.
class Stauzustand {
public:
    static constexpr uint32_t KLEIN = 65536;
    static constexpr int64_t KLEIN_VERGESSEN_US = 8'000'000;
    static constexpr int64_t FORTSCHRITT_FRISCH_US = 2'500'000;
    static constexpr int64_t RATE_FRISCH_US = 10'000'000;
    static constexpr int64_t SCHRITT_FRISCH_US = 4'000'000;
    static constexpr int64_t ERLAUBT_MIN_US = 2'000'000;
    static constexpr int64_t ERLAUBT_MAX_US = 8'000'000;

    // One check; the out values describe the state after it.
    Staustufe pruefen(const StauEingabe& e);

    // Stalled flag of the data-rate controller, from the figures before a
    // possible drop: the age of the last transmit progress against the
    // controller's threshold for (largest step, rate).
    bool stockt(const StauEingabe& e, int64_t (*schwelle_us)(uint64_t schritt, uint64_t, double rate)) const;

    // For the drop log line.
    std::optional<int64_t> stau_seit_us() const { return stau_start_; }
    int64_t laengste_luecke_us() const { return laengste_luecke_; }
    // The byte threshold of the last check.
    int64_t schwelle() const { return schwelle_; }
    void stau_vergessen() { stau_start_.reset(); }

private:
    uint64_t vorher_gesamt_ = 0;
    uint32_t vorher_unversandt_ = 0;
    std::optional<int64_t> letzter_abfluss_;
    std::optional<int64_t> kein_abfluss_;
    int64_t laengste_luecke_ = 0;
    std::optional<int64_t> klein_seit_;
    std::optional<int64_t> stau_start_;
    uint64_t stau_gesamt_ = 0;
    uint32_t stau_unversandt_ = 0;
    int64_t schwelle_ = 0;
};

}  // namespace vx::host
