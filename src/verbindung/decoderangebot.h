// Sending the decoder offer during a session: the current offer (the
// user's codec wish, this machine's decoders, the host's stream hint) as
// IN_DECODER when the host takes offers, the manual codec wish, and the
// return to the automatic choice.
#pragma once

#include <cstdint>
#include <string>

#include "src/verbindung/decoderliste.h"

namespace vx {

struct Eingabekanal;
struct Sitzungsstand;

// The offer as it stands for the current host (reads the state under its lock).
DecoderListe decoderangebot_jetzt(Sitzungsstand& stand);
// Sends the current offer when the host takes offers; whether it did.
bool decoderliste_melden(Sitzungsstand& stand, Eingabekanal& kanal, const std::string& grund);
// Clears the manual wish and sends the offer ("Automatik").
bool decoderliste_senden(Sitzungsstand& stand, Eingabekanal& kanal);
// Resends the offer after the decoder choice changed.
bool decoderliste_auffrischen(Sitzungsstand& stand, Eingabekanal& kanal);
// Records a manual wish and sends it: inside the offer to a host that takes
// offers, else as IN_CODEC.
void codecwunsch_senden(Sitzungsstand& stand, Eingabekanal& kanal, uint8_t kandidat);

}  // namespace vx
