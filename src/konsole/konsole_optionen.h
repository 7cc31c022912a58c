// Options of the console test session (--headless) and their readers: the
// settings wish, the delayed settings entries, the key probes, the
// benchmark plan and the display description. Read once from the process
// arguments; an unusable value is dropped without a message.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/verbindung/benchmark.h"
#include "src/verbindung/sitzungsstand.h"
#include "src/kern/start.h"

namespace vx {

// "--set" MBIT,FPS,GAMING[,FEST[,TON[,DATENRATE]]]
struct Einstellungswunsch {
    uint32_t mbit = 50;
    uint16_t fps = 60;
    bool gaming = true;
    bool feste_bildrate = false;
    bool ton = true;
    bool auto_datenrate = false;

    bool operator==(const Einstellungswunsch&) const = default;
};

// One usable "--set-danach" occurrence: due `sekunden` after the start.
struct VerzoegerterWunsch {
    float sekunden = 0;
    Einstellungswunsch wunsch;

    bool operator==(const VerzoegerterWunsch&) const = default;
};

// One usable "--taste-danach" occurrence: a key code of the platform's
// keyboard table, pressed with the left Alt key held when `alt` is set.
struct Tastenprobe {
    float sekunden = 0;
    uint16_t taste = 0;
    bool alt = false;

    bool operator==(const Tastenprobe&) const = default;
};

// What "--hdr-schirm" says about the viewer's display.
struct Schirmbeschreibung {
    float sdr_weiss = 0;
    float spitze = 0;
    float vollbild = 0;
    float reserve = 0;
    float reserve_maximal = 0;
    uint8_t art = 0;  // 0 SDR, 1 HDR
};

// The benchmark plan of the console session, as handed to the benchmark.
using KonsolenBenchmarkplan = BenchmarkPlan;

// Everything the session reads from its options ("--passwort" is read by
// the start-up).
struct KonsolenOptionen {
    std::optional<Einstellungswunsch> wunsch;
    std::optional<uint8_t> codec;
    std::vector<VerzoegerterWunsch> wuensche_danach;  // sorted by delay
    std::vector<Tastenprobe> tastenproben;            // sorted by delay
    bool ohne_maus = false;
    Bildschirmwunsch bildschirm;  // "--bildschirm": automatic for "auto", else the identifier
    bool eingabeprobe = false;
    bool testbild = false;
    bool benchmark = false;
    uint32_t benchmark_sekunden = 5;  // already kept within 3..15
    bool ohne_testbild = false;
    std::optional<std::string> benchmark_auswahl;
    std::optional<Schirmbeschreibung> hdr_schirm;
};

// A settings text; none when it has fewer than three items.
std::optional<Einstellungswunsch> kommaliste_lesen(std::string_view text);

// Every usable "--set-danach" / "--taste-danach", in command-line order.
std::vector<VerzoegerterWunsch> zahl_option_lesen(Argumente argumente);
std::vector<Tastenprobe> zahl_option_lesen_zwei(Argumente argumente);

// Stable sort by delay in the floating-point total order.
void nach_verzoegerung_sortieren(std::vector<VerzoegerterWunsch>& liste);
void nach_verzoegerung_sortieren(std::vector<Tastenprobe>& liste);

// "hdr" or "sdr", compared exactly; anything else gives none.
std::optional<Schirmbeschreibung> hdr_schirm_lesen(std::string_view text);

// The 12 bytes of a display description: three u16 values, two headroom
// values times 100 as u16 (all little-endian, rounded half away from zero,
// clamped, not-finite as 0), the kind with bit 1 set, and 0.
std::array<uint8_t, 12> schirmbeschreibung_bytes(const Schirmbeschreibung& beschreibung);

// The next usable number of a comma list, from `pos` on; none at the end.
// Items are trimmed of white space; empty, non-numeric and too large items
// are skipped.
std::optional<uint32_t> zahlenliste_lesen(std::string_view text, size_t& pos);

// The numbers of the text at `index` (an empty list past the end).
std::vector<uint32_t> liste_teilen(std::span<const std::string> teile, size_t index);

// All options of the session.
KonsolenOptionen konsole_optionen_lesen(Argumente argumente);

// The benchmark plan for a host whose codec list holds these candidate
// numbers (in the host's order).
KonsolenBenchmarkplan konsolen_benchmarkplan(const KonsolenOptionen& optionen,
                                             std::span<const uint8_t> host_kandidaten);

}  // namespace vx
