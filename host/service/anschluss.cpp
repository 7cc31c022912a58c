/*
 * Answers the host service's calls about capture, encoder, statistics and interface with fixed
 * results: nothing is captured, no encoder exists, and notifications have no effect. Only the
 * clock, the stream description and the switch for the interface's presence compute or keep
 * anything.
 */
#include "host/service/anschluss.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "host/service/annahme.h"
#include "host/service/dienst.h"
#include "host/service/stau.h"
#include "plattform/bytes.h"

namespace vx::host {

// Microseconds of the steady clock; only differences between two values mean anything, not the
// time of day.
int64_t hostzeit_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

Encoderlage encoder_lage() { return {}; }
bool aufnahmestrom_laeuft() { return false; }
bool aufnahmestrom_haelt_an() { return false; }
int64_t letztes_bild_us() { return 0; }
bool aufnahme_oder_encoder_vorhanden() { return false; }

// Empty for any arguments, so a caller gets no start screen and has to cope without one.
std::optional<Startbildschirm> aufnahme_einrichten(int, int, int) { return std::nullopt; }
bool aufnahme_beim_verbinden() { return false; }
void aufnahme_spaeter_erneut() {}
bool bildschirm_schlaf_erlauben() { return false; }
bool strom_und_encoder_anhalten() { return false; }
void anzeigemodus_wiederherstellen(const char*) {}
void anzeigemodus_spaeter_wiederherstellen() {}

bool sitzung_neu_einstellen_aufnahme(uint64_t) { return false; }

namespace {
// The stream the engine was configured for, until the encoder describes it.
constexpr uint16_t STANDARD_BREITE = 1920;
constexpr uint16_t STANDARD_HOEHE = 1080;
constexpr uint16_t STANDARD_BILDRATE = 120;
constexpr uint8_t CODEC_H264 = 2;
constexpr uint8_t FORMAT_420_8 = 3;
}  // namespace

// Writes exactly 24 bytes, which `aus` must have room for: width at 0, height at 2, frame rate at
// 4, codec at 6, format at 7 and zeros from 8 to 23. The flag is ignored.
size_t strominfo_bauen(uint8_t* aus, bool) {
    u16le_setzen(aus, STANDARD_BREITE);
    u16le_setzen(aus + 2, STANDARD_HOEHE);
    u16le_setzen(aus + 4, STANDARD_BILDRATE);
    aus[6] = CODEC_H264;
    aus[7] = FORMAT_420_8;
    for (int i = 8; i < 24; ++i) aus[i] = 0;  // SDR
    return 24;
}

void sendestatistik_erfassen(uint32_t, uint64_t, int64_t) {}
// Leaves the input as the caller filled it.
void sendestatistik_fuellen(StauEingabe&) {}
bool spielmodus() { return false; }
// The largest possible time, which no clock reading reaches, so a stall never falls due.
int64_t stockt_ab_us(uint64_t, uint64_t, double) { return INT64_MAX; }
void sendestatistik_zuruecksetzen() {}

void begruessung_vor_faehigkeiten() {}
void begruessung_nach_faehigkeiten() {}
void bildschirmnamen_auffrischen() {}
void bildschirm_umbau_beobachten() {}

void einstellungen_zusammenfassen(const Einstellungswunsch&) {}
void codecwunsch_weiterreichen(uint64_t, uint8_t) {}
void testbild_schalten(uint64_t, bool) {}
void aufnahmewunsch_bearbeiten(uint8_t, uint64_t, const uint8_t*, uint32_t) {}
void datenrate_berichtet(bool) {}

namespace {
// Starts at -1; atomic because it may be set and read on different threads.
std::atomic<int> g_ui_test{-1};
}  // namespace

void ui_vorhanden_test_setzen(int vorhanden) { g_ui_test.store(vorhanden); }

}  // namespace vx::host


// Only a positive value counts as present, so the initial -1 and an explicit 0 both give 0.
int vx_ui_vorhanden() { return vx::host::g_ui_test.load() > 0 ? 1 : 0; }
void vx_ui_zustand_geaendert() {}

void vx_oberflaeche_starten(const OberflaecheVorgabe*) {}
