// The pointer on the host: the coalescer that merges pointer motion which
// queued up on the input channel (`vx_zf_`), and the cursor shape that the
// host sends instead of drawing the cursor into the picture, with the
// detector that notices when an application has hidden and captured the
// pointer (`vx_zeiger_`, `vx_fang_schritt`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "plattform/zeiger_x11.h"

namespace vx::host {

inline constexpr size_t ZF_NUTZLAST = 256;

// One message handed out for injection (kind 0 = none).
struct ZfNachricht {
    uint8_t art = 0;
    uint32_t laenge = 0;
    uint8_t nutzlast[ZF_NUTZLAST]{};
};

// The coalescer of one input channel: at most one held motion and the
// counters of its statistics line. Plain memory of one thread.
struct Zusammenfasser {
    uint8_t art = 0;  // 0 nothing held, 16 IN_ZEIGER, 72 IN_BEWEGUNG
    uint32_t laenge = 0;
    uint8_t nutzlast[ZF_NUTZLAST]{};
    uint64_t empfangen = 0;
    uint64_t bewegungen = 0;
    uint64_t eingespeist = 0;
    uint64_t zusammengefasst = 0;
    uint64_t gemessen = 0;
    uint64_t einspeisezeit_us = 0;
    uint64_t laengste_us = 0;
    uint64_t zeilenbeginn = 0;  // host time; 0 = not started
};

inline constexpr uint64_t ZF_ZEILENTAKT_US = 5'000'000;
inline constexpr float ZF_BEWEGUNG_MAX = 16384.0f;

// The cursor image as sent in `AUS_ZEIGERFORM`: straight RGBA, rows from the
// top.
struct Zeigerform {
    int breite = 0;
    int hoehe = 0;
    int heiss_x = 0;
    int heiss_y = 0;
    std::vector<uint8_t> rgba;
};

// The capture detector's state (times in microseconds of the uptime clock).
struct Fangzustand {
    bool versteckt = false;
    uint64_t fang_seit = 0;      // 0 = timer not running
    uint64_t sichtbar_seit = 0;  // 0 = timer not running
    bool gefangen = false;
};

struct Fangergebnis {
    int zeigen = 1;
    int gefangen = 0;
};

// Callbacks of the cursor poll.
using ZeigerformSender = void (*)(int breite, int hoehe, int heiss_x, int heiss_y, int zeigen, int gefangen,
                                  const uint8_t* rgba);
using ZuschauerPraedikat = int (*)();
using ZeigerProtokoll = void (*)(const char* zeile);

// Renders a cursor image at `massstab` stream pixels per point: the size is
// rounded up, shrunk to at most 256 x 256 (then `verkleinert` is set), the
// colour un-premultiplied. None for an empty size.
std::optional<Zeigerform> zeigerform_bauen(const plattform::Zeigerbild& bild, double massstab, bool& verkleinert);
// FNV-1a over the pixels, then the low bytes of size, hot spot and flags.
uint64_t zeigerform_hash(const Zeigerform& form, int zeigen, int gefangen);
// The `AUS_ZEIGERFORM` payload.
std::vector<uint8_t> zeigerform_kodieren(int breite, int hoehe, int heiss_x, int heiss_y, int zeigen, int gefangen,
                                         const uint8_t* rgba);

// One run of the 50 ms poll (the timer's handler, on the main queue).
void zeiger_abfragen();

// The engine's cursor set-up at start: the poll with `zeigerform_senden`,
// `zuschauer_da` and the host log.
void zeiger_einrichten();
// The 50 ms poll runs (its queue and timer were made).
bool zeiger_abfrage_laeuft();
// Test switch: the poll's queue cannot get a thread, as on a system that
// has none left.
void zeiger_faden_verweigern(bool an);
// Builds `AUS_ZEIGERFORM` and sends it under the session lock while a
// session is live.
void zeigerform_senden(int breite, int hoehe, int heiss_x, int heiss_y, int zeigen, int gefangen,
                       const uint8_t* rgba);

}  // namespace vx::host

// --- Pointer coalescer ------------------------------------------------------

void vx_zf_neu(vx::host::Zusammenfasser* zf);
int vx_zf_haelt(const vx::host::Zusammenfasser* zf);
// 1 and the held message moved to `aus`, or 0 with `aus` empty.
int vx_zf_abgeben(vx::host::Zusammenfasser* zf, vx::host::ZfNachricht* aus);
// After a head, before its payload: 1 and the held message in `aus` when the
// coming message is no motion candidate and something is held; else 0.
int vx_zf_vor_nutzlast(vx::host::Zusammenfasser* zf, uint8_t art, uint32_t laenge, vx::host::ZfNachricht* aus);
// 1 when the message was taken (held or merged); 0 when the caller injects
// it itself. Either way `aus` may hold an earlier message to inject first.
int vx_zf_aufnehmen(vx::host::Zusammenfasser* zf, uint8_t art, const uint8_t* nutzlast, uint32_t laenge,
                    vx::host::ZfNachricht* aus);
void vx_zf_bewegung_eingespeist(vx::host::Zusammenfasser* zf, uint64_t mikrosekunden);
void vx_zf_einspeisen_gemessen(vx::host::Zusammenfasser* zf, uint64_t mikrosekunden);
// 1 when a statistics line was written into the buffer.
int vx_zf_zeile(vx::host::Zusammenfasser* zf, uint64_t jetzt, int erzwingen, char* puffer, size_t groesse);
// 1 and the microseconds until the next line (0 when overdue); 0 when none
// is pending.
int vx_zf_zeile_faellig_in(const vx::host::Zusammenfasser* zf, uint64_t jetzt, uint64_t* aus);

// --- Cursor shape ---------------------------------------------------------

// Once per process: the queue "local.vexandrial.zeiger" and the 50 ms poll
// on the main queue.
void vx_zeiger_start(vx::host::ZeigerformSender senden, vx::host::ZuschauerPraedikat zuschauer_da,
                     vx::host::ZeigerProtokoll protokoll);
// The next poll sends the shape even when it did not change.
void vx_zeiger_neu_senden();
// The injector moved the pointer (absolute: to x, y in points).
void vx_zeiger_eingabe_bewegung(int absolut, double x, double y);
void vx_zeiger_eingabe_taste();
vx::host::Fangergebnis vx_fang_schritt(vx::host::Fangzustand* zustand, uint64_t jetzt, int versteckt, int anderswo);
