// The automatic data-rate controller: a pure state record fed with what the
// host sends and what the viewer reports receiving, ticked every 250 ms.
// It lowers the encoder's target at once on overload, stalls or a lowered
// ceiling and raises it step by step while the link has room.
//
// Rates are kbit/s (1 kbit = 1000 bits), times microseconds of the host
// clock. Bucket n covers [n * 250,000, (n + 1) * 250,000). Every function
// runs under the engine's data-rate lock; nothing here allocates after
// vx_dr_neu, and products that could pass 2^64 saturate.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "draht/hostmeldungen.h"

namespace vx::host {

// DatenrateArt: why a decision was taken.
enum DatenrateArt : uint32_t {
    DR_UEBERLAST = 0,
    DR_LUFT = 1,
    DR_OBERGRENZE = 2,
    DR_ERHOLUNG = 3,
};

// The viewer's reception report (`IN_DATENRATE`), as the host reads it.
struct DatenrateBericht {
    uint8_t version = 0;
    uint8_t flags = 0;
    uint16_t bilder = 0;
    uint16_t verzoegerung_mittel_ms = 0;
    uint16_t verzoegerung_max_ms = 0;
    uint16_t luecke_ms = 0;
    uint16_t stocken_ms = 0;
    uint16_t wert = 0;
    uint32_t empfangen_bytes = 0;
    uint32_t empfangszeit_us = 0;
    uint64_t hostzeit_us = 0;
    uint32_t leitung_kbit = 0;
};
inline constexpr size_t DR_BERICHT_MIN = 34;

// The out record of a tick that decided.
struct DatenrateEntscheidung {
    uint32_t neu = 0;
    uint32_t art = 0;
    uint32_t vorher = 0;
    uint32_t stau = 0;
    uint32_t verzoegerung_ms = 0;
    uint32_t leitung_kbit = 0;
    uint32_t ton_kbit = 0;
};

inline constexpr uint32_t DR_MIN = 2000;
inline constexpr uint32_t DR_MAX = 500000;
inline constexpr uint64_t DR_EIMER_US = 250000;
inline constexpr size_t DR_AUS_LAENGE = draht::DATENRATEMELDUNG_LAENGE;

struct DatenrateRegler;

struct DatenreglerLoeschen {
    void operator()(DatenrateRegler* r) const;
};
using DatenreglerZeiger = std::unique_ptr<DatenrateRegler, DatenreglerLoeschen>;

// Creation and limits.
DatenreglerZeiger vx_dr_neu();
void vx_dr_zuruecksetzen(DatenrateRegler* r);
uint32_t vx_dr_generation(const DatenrateRegler* r);
void vx_dr_berichtet(DatenrateRegler* r, bool an);
void vx_dr_spielmodus(DatenrateRegler* r, bool an);
void vx_dr_bildflaeche(DatenrateRegler* r, uint64_t pixel, uint32_t bpp_milli);
uint32_t vx_dr_bpp_milli(bool h264, bool nativ_444, bool gefaltet);
uint32_t vx_dr_decke_kbit(uint32_t breite, uint32_t hoehe, uint32_t fps, uint32_t bpp_milli);
int vx_dr_grenzen(DatenrateRegler* r, uint64_t jetzt, uint32_t decke, uint32_t zuschauer_max, uint32_t fest_kbit,
                  uint32_t* neues_ziel);
uint32_t vx_dr_obergrenze(const DatenrateRegler* r);
uint32_t vx_dr_kappen(const DatenrateRegler* r, uint32_t rate);
uint32_t vx_dr_starten(DatenrateRegler* r, uint64_t jetzt, uint32_t start, bool erster_start, uint32_t zuschauer_rate);
void vx_dr_aus(DatenrateRegler* r);
uint32_t vx_dr_ziel(const DatenrateRegler* r);
bool vx_dr_laeuft(const DatenrateRegler* r);

// Feeding.
void vx_dr_bild(DatenrateRegler* r, uint64_t jetzt, uint64_t bytes, bool schluessel, bool wiederholt);
void vx_dr_blick(DatenrateRegler* r, uint64_t jetzt, uint64_t wartende_bytes, uint64_t leitung_bytes_s);
void vx_dr_stau(DatenrateRegler* r, uint64_t jetzt, bool beendet);
void vx_dr_datei(DatenrateRegler* r, uint64_t jetzt, uint64_t bytes);
void vx_dr_ton(DatenrateRegler* r, uint32_t ton_kbit, bool ton_flag);
void vx_dr_ereignis(DatenrateRegler* r, uint64_t jetzt, bool neu_beginnen);
// Reads a report payload; false (and nothing stored) when it is shorter than
// 34 bytes or not version 1.
bool vx_dr_bericht_lesen(const uint8_t* daten, size_t laenge, DatenrateBericht* aus);
void vx_dr_empfang(DatenrateRegler* r, uint64_t jetzt, const DatenrateBericht& bericht);
uint64_t vx_dr_stockt_ab_us(uint64_t bytes_a, uint64_t bytes_b, uint64_t rate_bytes_s);

// Deciding and confirming.
int vx_dr_takt(DatenrateRegler* r, uint64_t jetzt, DatenrateEntscheidung* aus);
void vx_dr_angewandt(DatenrateRegler* r, uint64_t jetzt, uint32_t rate);
void vx_dr_verworfen(DatenrateRegler* r);
bool vx_dr_ziel_folgt_der_leitung(const DatenrateRegler* r);
uint32_t vx_dr_leitung_kbit(const DatenrateRegler* r, uint64_t jetzt);
draht::Datenratelage vx_dr_lage(const DatenrateRegler* r, uint64_t jetzt);
const char* vx_dr_art_text(uint32_t art);

// `AUS_DATENRATE`: 16 bytes; the number written, 0 when the buffer is small.
size_t vx_dr_meldung_kodieren(uint8_t* puffer, size_t groesse, const draht::Datenratefelder& felder);

// The rate grid: 250 below 10,000, 1,000 below 100,000, else 5,000.
uint32_t dr_raster_ab(uint32_t rate);
uint32_t dr_raster_auf(uint32_t rate);

}  // namespace vx::host
