/*
 * Judges a wish for a codec candidate and picks the candidate a new viewer starts with. The caller
 * gathers the facts in a `Wunschlage`, the check returns the first outcome that applies, and a
 * second function turns that outcome into a log line. No state is kept, and carrying out or
 * remembering the switch is left to the caller.
 */
#include "host/kodierung/codecwunsch.h"

#include <cstdio>

#include "host/kodierung/kandidaten.h"

namespace vx::host {

WunschFolge codecwunsch_pruefen(const Wunschlage& l) {
    if (l.kandidat < 0 || l.kandidat >= KANDIDATEN) return WunschFolge::KeinKandidat;
    if (!l.nutzbar) return WunschFolge::NichtVorhanden;
    if (l.gefaltet && !l.zuschauer_faltet) return WunschFolge::FaltetNicht;
    if (l.encoder_steht) return WunschFolge::EncoderSteht;
    // Tested before the comparison with the current candidate: while a switch runs, even a wish
    // for the current one is remembered.
    if (l.wechsel_laeuft) return WunschFolge::Vorgemerkt;
    // Without a session, the same candidate and colour still lead on towards a switch.
    if (l.kandidat == l.aktueller && l.hdr_fuer_wunsch == l.hdr_jetzt && l.sitzung_da) return WunschFolge::LaeuftBereits;
    if (!l.aufnahme_da) return WunschFolge::KeineAufnahme;
    return WunschFolge::Wechseln;
}

std::string codecwunsch_zeile(WunschFolge f, int kandidat) {
    char t[200];
    // This also runs for a candidate number out of range, so the table is read only after the
    // bounds check.
    const char* name = kandidat >= 0 && kandidat < KANDIDATEN ? codec_kandidat(kandidat).name : "?";
    switch (f) {
        case WunschFolge::KeinKandidat:
            std::snprintf(t, sizeof t, "Codecwunsch %d abgelehnt: %s", kandidat, "kein solcher Kandidat");
            break;
        case WunschFolge::NichtVorhanden:
            std::snprintf(t, sizeof t, "Codecwunsch %d abgelehnt: %s", kandidat, "auf diesem Computer nicht vorhanden");
            break;
        case WunschFolge::FaltetNicht:
            std::snprintf(t, sizeof t, "Codecwunsch %s abgelehnt: der Zuschauer faltet nicht zurueck", name);
            break;
        case WunschFolge::EncoderSteht:
            std::snprintf(t, sizeof t, "Codecwunsch %s abgelehnt: die Encoder-Sitzung antwortet nicht", name);
            break;
        case WunschFolge::Vorgemerkt:
            std::snprintf(t, sizeof t, "Codecwunsch %s vorgemerkt, ein Wechsel laeuft noch", name);
            break;
        case WunschFolge::LaeuftBereits:
            std::snprintf(t, sizeof t, "Codecwunsch %s: laeuft bereits", name);
            break;
        case WunschFolge::KeineAufnahme:
            std::snprintf(t, sizeof t, "Codecwunsch %s abgelehnt: keine laufende Aufnahme", name);
            break;
        case WunschFolge::Wechseln:
            return {};
    }
    return t;
}

int startkandidat_ohne_liste(int aktueller, bool automatik_aktiv, std::string& grund) {
    grund.clear();
    // Candidate 0 is itself the fallback, so the automatic choice gives no reason to leave it.
    if (automatik_aktiv && aktueller != 0) grund = "die Automatik galt dem vorigen Zuschauer";
    else if (codec_kandidat(aktueller).gefaltet) grund = "er faltet nicht zurueck";
    return grund.empty() ? aktueller : 0;
}

}  // namespace vx::host
