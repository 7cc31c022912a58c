// The output callback of every compression session the host opens: the
// bookkeeping of Encoderstand that the watchdog and the session's
// completion rely on, late outputs of sessions left behind, failed outputs
// as alarms, and for a good picture of the current session the two
// messages `AUS_BILDINFO` and `AUS_BILD` (start codes instead of length
// prefixes, parameter sets in front of key frames), handed once to the
// service's send (the key-picture gate and the send statistics ride along
// under the session lock) and appended to the capture tool's file when one
// is open.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "draht/hostmeldungen.h"
#include "plattform/bytes.h"
#include "plattform/kompression.h"

namespace vx::host {

void encoder_rueckruf(uint64_t sitzungs_refcon, uint64_t bild_refcon, int32_t status, uint32_t infoflags,
                      const Kodierprobe* probe);

// Whether the current session is watched (not the service, or a viewer is
// there, the stream is not stopping, the screen is not locked, the stream
// is registered).
bool encoder_bewacht();

// The `AUS_BILD` payload parts of a sample: parameter sets (key frames),
// the SEI (key frames, when not empty), then every NAL unit, each behind
// its own start code. False when the sample is damaged (a length runs past
// its end) or has more units than one gather send carries; then nothing.
bool bild_teile(const Kodierprobe& probe, bool schluessel, ByteSpan sei, std::vector<ByteSpan>& teile);
inline constexpr size_t TEILE_HOECHSTENS = 126;  // start-code/data pairs of one send

// `AUS_BILDINFO`: picture number, repeat, capture time, output time.
std::array<uint8_t, draht::BILDINFO_LAENGE> bildinfo_kodieren(uint32_t nummer, bool wiederholung,
                                                             uint64_t aufnahme_us, uint64_t ausgabe_us);

// Capture to output of fresh pictures since the last load report. Sum and
// count change together, so a report never pairs one picture's time with
// another's count.
class Latenzsumme {
public:
    void merken(uint64_t us);
    // Sum and count since the last call; both start anew.
    std::pair<uint64_t, uint64_t> nehmen();

private:
    std::mutex sperre_;
    uint64_t summe_ = 0, anzahl_ = 0;
};

// Totals since start, for the tool's summary and the statistics line.
struct Ausgabezahlen {
    std::atomic<int64_t> codiert{0};      // pictures the encoder delivered
    std::atomic<int64_t> verworfen{0};    // reported dropped
    std::atomic<int32_t> erster_fehler{0};
    std::atomic<int64_t> gesendet{0};     // pictures sent to a viewer
    std::atomic<int64_t> gesendet_bytes{0};
    std::atomic<int64_t> datei_bytes{0};
    Latenzsumme latenz;
};
Ausgabezahlen& ausgabezahlen();
void erster_fehler_merken(int32_t status);

// The capture tool's output file (null: none); owned by the caller, who
// closes it only after the session completed. Returns the cause (errno) of
// the first failed write into the file it replaces, 0 when all went in;
// after a failed write nothing more is written into that file.
[[nodiscard]] int ausgabedatei_setzen(std::FILE* datei);

// Send statistics of the picture output, fed by the stall check.
struct StauEingabe;
void sendestatistik_erfassen(uint32_t unversandt, uint64_t gesamt, int64_t jetzt_us);
void sendestatistik_fuellen(StauEingabe& eingabe);  // bytes per picture, drain rate, progress
// Per-session send statistics start anew (greeting).
void sendestatistik_zuruecksetzen();

}  // namespace vx::host
