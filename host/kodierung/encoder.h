// The host's encoder sessions: opening a compression session for a codec
// candidate at the stream size with frame rate, bit rate and SDR or HDR10,
// every session property in its order, the rates of a running session,
// taking a new session into Encoderstand, completing the open pictures of
// the current session, and setting a session aside when it cannot be
// trusted any more. Every call on a session goes through encoder_aufruf.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plattform/kompression.h"

namespace vx::host {

// What encoder_sitzung_oeffnen hands to the call queue.
struct Sitzungsanfrage {
    int32_t kandidat = 0;
    uint32_t breite = 0, hoehe = 0;  // the doubled size for a folded candidate
    int32_t bildrate = 0;
    uint32_t kbit = 0;
    bool hdr = false;
    uint64_t nummer = 0;
};

// Filled on the call queue.
struct Anlegeergebnis {
    int32_t ergebnis = 1;  // 0 created, 1 creation failed, 2 profile not offered,
                           // 3 profile rejected, 4 HDR10 properties rejected
    int32_t status = -1;
    KompressionRef sitzung;
    bool hardware = false;
    bool puffervorrat = false;
    uint64_t wartezeit_us = 0;
    std::vector<uint32_t> formate;  // at most 4
};

// Rates as one u64: low 32 bits frames per second, high 32 bits kbit/s.
constexpr uint64_t raten_packen(int32_t fps, uint32_t kbit) { return uint64_t(kbit) << 32 | uint32_t(fps); }
constexpr int32_t raten_fps(uint64_t r) { return int32_t(uint32_t(r)); }
constexpr uint32_t raten_kbit(uint64_t r) { return uint32_t(r >> 32); }

// Opens a session and makes it current; false when none was opened. A
// session opened for a pending session by frame submission logs no
// summary line of its own (`fuer_ausstehende`).
bool encoder_sitzung_oeffnen(int32_t kandidat, uint32_t breite, uint32_t hoehe, int32_t bildrate, uint32_t kbit,
                             bool hdr, bool fuer_ausstehende = false);
Anlegeergebnis encoder_sitzung_anlegen(const Sitzungsanfrage& anfrage);
bool profil_angeboten(const Kompressionssitzung& sitzung, const std::string& profil);
int32_t hdr_eigenschaften_setzen(Kompressionssitzung& sitzung);
void encoder_raten_setzen(Kompressionssitzung& sitzung, uint64_t alt, uint64_t neu, bool erst);
void encoder_sitzung_uebernehmen(const KompressionRef& sitzung, uint64_t nummer, bool hdr, int32_t bildrate,
                                 uint32_t kbit);
// 1: the open pictures came back and the session completed (it stays
// current for the caller to dissolve); 0: set aside, or none.
bool encoder_abschliessen();
void sitzung_beiseitelegen(const char* grund);
// The HDR capture is Display P3 and the encoder converts it to BT.2020.
bool p3_umrechnung();

// The 24 mastering bytes (SMPTE ST 2086, big-endian) of HDR sessions.
Bytes mastering_bytes();

}  // namespace vx::host
