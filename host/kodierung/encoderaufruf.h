// The way every call on a compression session is made, and the watchdog's
// bookkeeping that the encoder session uses: sessions left behind, the
// measured delay of the system, the text of a submission time.
//
// Every call runs on one serial call queue; the caller waits in steps of
// 250 ms for as long as the watchdog has not declared the encoder stuck.
// The watchdog looks every 250 ms at calls and outputs against a deadline
// of 3 s plus the measured delay of the system (at most 15 s); past it,
// while the encoder's threads no longer run on the processor, it declares
// the encoder stuck, sets the session aside untouched and, for the first
// three alarms of a run, lets a small probe session decide whether a fresh
// session may follow. An alarm whose call comes back late after all was a
// false one and uses up no probe.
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
// No further probe in this run; the viewer learns that no picture comes.
void keine_neue_sitzung(const char* grund);
// One watchdog tick (its timer runs it every 250 ms).
void encoder_wache_takt();
// Whether a call in progress is past its deadline at `jetzt`.
bool frist_ueberschritten(uint64_t jetzt, uint64_t* fenster_start, uint64_t* verzug);
// Records lateness of the watchdog timer ('A'), the capture queue ('B') or
// the call queue ('C') over [von, bis].
void verzug_eintragen(char ring, uint64_t von_us, uint64_t bis_us);
// Test switch: the next `mal` calls named "Einreichen" sleep `ms` before
// they run (also from VX_ENCODER_HAENGT="ms" or "msxmal"; "immer" or
// "immerxmal" makes them never return, a real hang).
void encoder_haenger_setzen(int64_t ms, int mal);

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

// Starts the watchdog timer (once per process).
void encoder_wache_starten();

// A host log line that must survive a hang of the process.
void protokoll_zeile_sichern(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The quit's word on the encoder, through the flushing log call: a stuck
// encoder stays untouched (false: the stream must not be stopped), and so
// do the sessions the watchdog left behind.
bool encoder_beim_beenden_melden();

// The encoder watchdog's verdict, read under the encoder-state lock.
struct Encoderlage {
    bool steht = false;        // declared stuck
    bool probe_offen = false;  // a probe session is pending or running
};
Encoderlage encoder_lage();

}  // namespace vx::host
