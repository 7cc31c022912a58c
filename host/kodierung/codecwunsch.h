// The rules of a codec wish and of the choice at stream start, apart from
// the engine: what a wish for a candidate leads to, and which candidate a
// new stream or viewer starts with.
#pragma once

#include <string>

namespace vx::host {

// What a wish for a candidate leads to, in the order the checks run.
enum class WunschFolge {
    KeinKandidat,     // c >= 8
    NichtVorhanden,   // not usable at the stream size
    FaltetNicht,      // folded, and the viewer does not unfold
    EncoderSteht,     // the encoder does not answer
    Vorgemerkt,       // a switch runs: remembered for its end
    LaeuftBereits,    // same candidate, same colour, a session exists
    KeineAufnahme,    // no capture stream to switch
    Wechseln,         // switch codec (and colour)
};

struct Wunschlage {
    int kandidat = 0;
    bool nutzbar = false;           // at the display's stream size
    bool gefaltet = false;
    bool zuschauer_faltet = false;  // the list of this generation has flags bit 0
    bool encoder_steht = false;
    bool wechsel_laeuft = false;
    bool hdr_fuer_wunsch = false;   // the HDR decision for the wished candidate
    int aktueller = 0;
    bool hdr_jetzt = false;
    bool sitzung_da = false;
    bool aufnahme_da = false;
};

WunschFolge codecwunsch_pruefen(const Wunschlage& lage);
// The log line of every outcome but `Wechseln`.
std::string codecwunsch_zeile(WunschFolge folge, int kandidat);

// The candidate a new viewer without a decoder list starts with: 0 when the
// automatic choice was for the previous viewer or the current one is
// folded; `grund` names why (empty when it stays).
int startkandidat_ohne_liste(int aktueller, bool automatik_aktiv, std::string& grund);

}  // namespace vx::host
