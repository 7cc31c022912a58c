// The streaming benchmark: on a running connection it steps through codec
// candidates, frame rates and data rates, asks the host for each step's
// codec and fixed stream settings, lets the stream settle, samples the
// session's figures once a second, judges each step, and at the end writes
// the table to benchmark.txt in the data folder, recommends the best step
// that passed and puts the user's codec and settings back.
//
// It has no thread of its own: the caller's loop (the window loop or the
// console session) ticks it and hands in the time. Step of one run:
//
//   Ruht --start--> Codec --host runs the codec, pictures flow, last codec
//   request >= 5 s old--> Einstellung --host confirms--> Einschwingen
//   --1 s--> Messen --`sekunden` s--> result, next step (Codec or
//   Einstellung) or Ruht. Codec and Einstellung fail the step after 8 s.
//   A lost connection or an abort goes to Ruht at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/verbindung/eingabekanal.h"
#include "src/verbindung/sitzungsstand.h"

namespace vx {

using BenchmarkUhr = std::chrono::steady_clock;

inline constexpr uint32_t BENCHMARK_SEKUNDEN_MIN = 3;
inline constexpr uint32_t BENCHMARK_SEKUNDEN_MAX = 15;

// The selection. Codecs are named by what a run leaves out, as the session
// menu's chips and the console's selection build it: an empty list measures
// every usable candidate.
struct BenchmarkPlan {
    std::vector<uint8_t> auslassen;
    std::vector<uint32_t> raten{10, 25, 50, 100, 150};  // Mbit/s, in test order
    std::vector<uint16_t> bildraten{60, 120};           // in test order
    uint32_t sekunden = 5;                              // kept within 3..15
    bool testbild = true;

    bool operator==(const BenchmarkPlan&) const = default;
};

// The default plan with the seconds clamped to 3..15.
BenchmarkPlan benchmark_plan(uint32_t sekunden, bool testbild);

// One planned step.
struct BenchmarkSchritt {
    std::string name;
    uint32_t rate = 0;  // Mbit/s
    uint16_t bildrate = 0;
    uint8_t kandidat = 0;
    uint8_t rang = 0;  // 0 H.264, then 1 + 2 for native 4:4:4 + 1 for 10 bit

    bool operator==(const BenchmarkSchritt&) const = default;
};

// The rank that orders codecs of equal frame rate in the recommendation.
uint8_t benchmark_rang(const KandidatEintrag& k);

// One sample of the measuring window.
struct BenchmarkProbe {
    std::optional<Hostlast> host_last;
    bool latenz = false;
    float encoder = 0, leitung = 0, decoder = 0, kette = 0;  // ms; kette up to the decoded picture
    float anzeige_ms = 0;
    float client_cpu = 0;  // %
};

// One step's result.
struct BenchmarkErgebnis {
    std::string name;
    uint64_t bilder = 0, verworfen = 0, ausgelassen = 0;
    std::optional<uint16_t> angepasste_bildrate;
    uint32_t soll_rate = 0;
    float bilder_je_s = 0, mbit_je_s = 0;
    float kette = 0, encoder = 0, leitung = 0, decoder = 0, anzeige = 0;
    float host_encoder = 0, budget = 0, host_cpu = 0, client_cpu = 0;
    uint16_t soll_bildrate = 0;
    bool gescheitert = false;
    bool bestanden = false;
    uint8_t kandidat = 0;
    uint8_t rang = 0;
};

enum class BenchmarkPhase : uint8_t { Codec = 0, Einstellung = 1, Einschwingen = 2, Messen = 3, Ruht = 4 };

// The session counters a measuring window takes differences of.
struct BenchmarkZaehler {
    uint64_t bilder = 0, verworfen = 0, ausgelassen = 0, bytes = 0;
};

// The stream settings in force when a run was built, put back at its end.
struct GesicherteEinstellungen {
    Hostwerte host;
    bool datenrate_auto = false;  // the caller's wish, not the host's report
};

struct Benchmark {
    std::vector<BenchmarkSchritt> schritte;  // never empty
    std::vector<KandidatEintrag> kandidaten;
    std::string host;
    std::vector<BenchmarkProbe> proben;
    std::vector<BenchmarkErgebnis> ergebnisse;
    std::optional<size_t> empfehlung;
    size_t schritt = 0;
    BenchmarkUhr::time_point schrittuhr{}, letzte_probe{};
    uint32_t sekunden = 5;
    BenchmarkZaehler basis;
    std::optional<GesicherteEinstellungen> gesicherte_einstellungen;
    std::optional<uint8_t> gesicherter_codec;
    bool codecwunsch_vorher = false;
    bool mit_anzeige = false;
    bool testbild = false;
    bool ton = false;
    bool codec_gesehen = false;
    uint64_t bilder_beim_codec = 0;
    bool anfrage_gesendet = false;
    bool abgebrochen = false;
    BenchmarkPhase phase = BenchmarkPhase::Ruht;

    bool aktiv() const { return phase != BenchmarkPhase::Ruht; }
    // The step in use (the last one once the run went past it).
    const BenchmarkSchritt& aktueller_schritt() const { return schritte[std::min(schritt, schritte.size() - 1)]; }
};

// What a run sends to the host. The real one goes through the input
// channel; a test records the requests instead.
class Benchmarkweg {
public:
    virtual ~Benchmarkweg() = default;
    // Makes sure the channel runs; whether it is up now.
    virtual bool kanal_oben() = 0;
    // `IN_TESTBILD`, kept pending while the channel is down.
    virtual void testbild(bool an) = 0;
    virtual void codecwunsch(uint8_t kandidat) = 0;
    // The decoder offer again, the manual codec wish cleared.
    virtual void decoderliste() = 0;
    virtual void einstellungen(const Stromeinstellungen& e) = 0;
};

// The input channel's way (locks the channel for each request, the
// session state inside it where a request needs both).
std::unique_ptr<Benchmarkweg> benchmarkweg_eingabe(Sitzungsstand& stand, Eingabekanal& kanal);

// A run in phase Ruht; none when the plan yields no step.
std::optional<Benchmark> benchmark_anlegen(const BenchmarkPlan& plan, Sitzungsstand& stand, bool mit_anzeige,
                                           std::string host, bool datenrate_auto, BenchmarkUhr::time_point jetzt);

void benchmark_starten(Benchmark& b, Sitzungsstand& stand, Benchmarkweg& weg, BenchmarkUhr::time_point jetzt);

// One tick of the caller's loop; nothing while the run rests.
void benchmark_takt(Benchmark& b, Sitzungsstand& stand, Benchmarkweg& weg, float client_cpu,
                    BenchmarkUhr::time_point jetzt);

// Ends the run (also an abort by another part of the program); with
// `wiederherstellen` the codec and settings of before go back to the host.
// With at least one result the table replaces benchmark.txt.
void benchmark_beenden(Benchmark& b, Sitzungsstand& stand, Benchmarkweg& weg, bool wiederherstellen,
                       BenchmarkUhr::time_point jetzt);

// Index of the best passed result: the highest frame rate, then the higher
// codec rank, then the higher data rate; the earlier on a full tie.
std::optional<size_t> benchmark_empfehlung(const std::vector<BenchmarkErgebnis>& ergebnisse);

// Whether a measured step passed.
bool benchmark_bestanden(const BenchmarkErgebnis& e, bool mit_anzeige, bool kette_gemessen);

// The text of benchmark.txt.
std::string benchmark_tabelle(const Benchmark& b);

// The log line of one result (index into the results).
std::string benchmark_ergebniszeile(const Benchmark& b, size_t index);

// Where the table goes: benchmark.txt in the data folder.
std::optional<std::filesystem::path> benchmark_dateipfad();

}  // namespace vx
