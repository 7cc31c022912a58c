// The viewer window's once-a-second statistics: frames per second with a
// history for the statistics panel, the pacing figures of the period, and
// one line in the log file per second while a session is shown. Run by
// every redraw; does its work when a whole second has passed. Main thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "src/kern/last.h"
#include "src/verbindung/bildtakt.h"

namespace vx {

struct App;
struct Redrawstand;
struct Sitzungsstand;

inline constexpr size_t STATISTIK_VERLAUF_MAX = 240;

struct Anzeigestatistik {
    std::optional<std::chrono::steady_clock::time_point> letzte;  // the previous run
    float bilder_je_s = 0;
    std::deque<float> bildraten;  // one per period
    std::deque<float> ketten;     // display + transit time in ms, one per period when known
    float rechnerlast = 0;        // %
    Lastmessung lastmessung = lastmessung_beginnen();  // begun with the App
    std::optional<float> bildwiederholrate;  // Hz of the window's monitor
    std::optional<double> letzte_abweichung_us;  // of the last period that had samples
    Taktschnappschuss takt;
    float latenz_ms = 0;  // what the window title shows
};

// What a run reads besides the redraw's values and the session.
struct Statistikumfeld {
    std::chrono::steady_clock::time_point jetzt;
    double seit_start_s = 0;
    bool sitzungsseite = false;
    bool menue_offen = false;
    bool hdr_aktiv = false;  // the display shows an HDR stream in HDR
    std::optional<Taktgeber> taktgeber;
    std::function<std::optional<float>()> last;                   // the processor load, when measured
    std::function<std::optional<double>()> bildwiederholrate;     // Hz, when known
};

struct Statistiklauf {
    bool gelaufen = false;
    std::optional<std::string> zeile;  // the log line, on the session page
};

// One look: nothing within a second of the previous run (or when the clock
// went back); otherwise the period's figures, reset for the next.
Statistiklauf statistik_fuehren(Anzeigestatistik& statistik, Redrawstand& redraw, Sitzungsstand& stand,
                                const Statistikumfeld& umfeld);

// The application's: the line into the log file and the window title.
void anzeige_statistik(App& app);

}  // namespace vx
