// Frame pacing: when a decoded picture may be shown. Each capture time (host
// clock) is mapped onto the viewer's clock with a smoothed offset, so that
// pictures in motion are shown at the spacing at which they were captured;
// the offset follows the smallest usual delay plus the delay spread (capped
// at two frame intervals). The session thread queues pictures
// (`bildtakt_einreihen`), the window loop releases due ones into the display
// slot (`bildtakt_freigeben`). Both run under the `Sitzungsstand` lock.
//
// Also the presentation timing of a queued entry and the pacing figures of
// the window's once-a-second statistics.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "src/anzeige/anzeigebild.h"

namespace vx {

struct Sitzungsstand;

enum class Freigabeart : uint8_t { ZurAufnahmezeit = 0, Sofort = 1, Neubeginn = 2 };

struct TaktEintrag {
    bool hat_aufnahme = false;
    uint64_t aufnahme = 0;
    Freigabeart freigabe = Freigabeart::Sofort;
    uint64_t zeit = 0;  // capture time for ZurAufnahmezeit, arrival time otherwise
    AnzeigeBild bild;
};

struct Verzoegerungsprobe {
    uint64_t zeit = 0;
    int64_t verzoegerung = 0;
    uint64_t ablauf = 0;
};

inline constexpr size_t TAKT_WARTESCHLANGE_MAX = 6;
inline constexpr size_t TAKT_VERZOEGERUNGEN_MAX = 1024;
inline constexpr size_t TAKT_ABSTAENDE_MAX = 32;

struct Bildtakt {
    std::optional<uint64_t> neueste_aufnahme;
    std::optional<uint64_t> letzte_ankunft;
    std::optional<double> versatz;
    uint64_t versatz_beginn = 0;
    uint64_t versatz_zeit = 0;
    bool nachfuehren = false;
    std::optional<double> streuung_unten;
    std::optional<double> bildabstand;
    std::optional<double> anzeigeabstand;
    std::optional<std::pair<uint64_t, uint64_t>> letztes_paar;
    std::deque<TaktEintrag> warteschlange;
    std::deque<Verzoegerungsprobe> verzoegerungen;
    std::deque<uint64_t> abstaende;
    double vorlauf = 0;
    double abweichung_summe = 0, abweichung_max = 0;
    uint32_t abweichung_anzahl = 0;
    uint32_t spaet = 0;
    uint32_t verworfen = 0;
};

// The window loop's wake-up: the wake function reports whether the loop
// still exists; at most one wake-up is pending at a time.
struct Wecker {
    std::function<bool()> wecken;
    std::atomic<bool> weckruf_offen{false};
};
// After unlocking: wakes the loop unless a wake-up is pending already.
void wecker_ausloesen(Wecker& wecker);

// Clears pacing at a session start; `vorlauf`, `bildabstand` and
// `anzeigeabstand` keep their values.
void bildtakt_leeren(Bildtakt& takt);

// Whether pacing is on for the next picture (the caller holds the lock).
bool takt_an(const Sitzungsstand& stand);

// Queues one decoded picture (the caller holds the lock). `art`: 0 new
// picture, 1 repeated picture, 2 no picture information or capture time 0.
// Returns the wake-up to trigger after unlocking: in the host's gaming mode
// (pacing off), and with pacing on when the queued picture is due already.
std::shared_ptr<Wecker> bildtakt_einreihen(Sitzungsstand& stand, AnzeigeBild bild, uint64_t aufnahme, uint8_t art,
                                           uint64_t jetzt);

// How presenting meets a release time: 1 the presenter shows at a requested
// time (lead in µs), 2 the software presenter when the loop draws.
struct Taktgeber {
    uint8_t art = 2;
    uint64_t vorlauf_us = 0;
};
std::string taktgeber_text(const Taktgeber& t);

struct Praesentation {
    uint64_t freigabe = 0;
    uint64_t bildschirm = 0;
};
Praesentation praesentationszeit(const Bildtakt& takt, Freigabeart art, uint64_t zeit,
                                 const std::optional<Taktgeber>& taktgeber);

// One release step of the window loop (the caller holds the lock).
struct Freigabe {
    bool freigegeben = false;
    bool hat_aufnahme = false;
    uint64_t aufnahme = 0;
    std::optional<uint64_t> bildschirmzeit;  // with pacing on only
    std::optional<uint64_t> wecken_um;       // wake earlier than the regular look
};
Freigabe bildtakt_freigeben(Sitzungsstand& stand, uint64_t jetzt, const std::optional<Taktgeber>& taktgeber);

// A (capture, on-screen) pair the presenter reports, for the deviation
// statistic (the caller holds the lock).
void abweichung_melden(Bildtakt& takt, uint64_t aufnahme, uint64_t bildschirm);

// A released picture reached the screen at `jetzt`: the time since its
// release (at most 12 ms) smooths `vorlauf`, the lead the software display
// adds to an on-screen time.
void vorlauf_messen(Bildtakt& takt, uint64_t freigabe, uint64_t jetzt);

// The display's refresh interval from its rate (unset when unknown or odd).
void anzeigeabstand_setzen(Bildtakt& takt, std::optional<double> hz);

// The pacing figures of one statistics period; taking them resets the
// period (the caller holds the lock).
struct Taktschnappschuss {
    bool puffer_bekannt = false;
    double puffer_us = 0;
    bool abweichung_bekannt = false;
    double abweichung_mittel_us = 0, abweichung_max_us = 0;
    double typischer_abstand_us = 0;
    size_t wartend = 0;
    uint32_t spaet = 0, verworfen = 0;
    uint8_t modus = 0;  // 0 on, 1 off for gaming mode, 2 off for a benchmark
};
Taktschnappschuss takt_schnappschuss_nehmen(Sitzungsstand& stand);

// The pacing part of the once-a-second log line.
std::string takt_text(const Taktschnappschuss& s, const std::optional<Taktgeber>& taktgeber);

}  // namespace vx
