// The submit, on the encoder road: a picture that passed the grab's drop
// rules gets a session to take it (a pending one opens now), new rates only
// at a rest point, folding for a folded candidate, the key-frame decision
// and the encoder call through the call queue; a refused picture gives back
// what it took, and a session that refuses everything is set aside. All on
// the capture queue.
#pragma once

#include <cstdint>

#include "host/basis/messung.h"
#include "host/kodierung/encoderstand.h"
#include "plattform/kompression.h"
#include "plattform/pixelpuffer.h"

namespace vx::host {

// What a submitted picture is: fresh from the capture, a repeat of the
// held frame, or a test picture of the clock.
inline constexpr uint32_t ART_FRISCH = 0, ART_WIEDERHOLUNG = 1, ART_TESTBILD = 2;

// What the submit keeps between pictures (capture queue). The rule's key
// frame for a viewer that cannot ask for one is announced by the drop rules
// and counted by the submit, so both sides use its part.
struct Abgabestand {
    int32_t falt_ablehnungen = 0;  // refused folded pictures in a row
    int32_t fehlschlaege = 0;      // failed openings of the pending session in a row
    // The rule's announcement, once per session and input channel, and its
    // key frames since then.
    uint64_t regel_generation = 0, regel_nummer = 0;
    bool regel_gemeldet = false;
    int64_t regel_mal = 0;
};
Abgabestand& abgabestand();

// True when the encoder accepted the picture. `kandidat` is the candidate
// the drop rules judged the picture for.
bool bild_abgeben(Encoderstand& e, Messung* m, const PixelpufferRef& bild, Medienzeit pts, uint64_t aufnahme_us,
                  uint32_t art, int32_t kandidat);
// Applies wished rates when no picture is open; false means "not now".
bool werte_am_ruhepunkt();
// SDR pictures without colour attachments get BT.709.
void bild_farbe_anheften(Pixelpuffer& bild, bool hdr);

// Rule key frames are logged the first three times and every 30th.
inline bool regel_mal_melden(int64_t mal) { return mal <= 3 || mal % 30 == 0; }

// The first refusal counts and the session is set aside after this many
// refusals in a row (a session that refuses everything never recovers).
inline constexpr int32_t ABLEHNUNGEN_HOECHSTENS = 8;

}  // namespace vx::host
