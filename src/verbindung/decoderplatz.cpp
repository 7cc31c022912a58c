/*
 * Builds the decoder for a session's stream, announces a change of decoder and judges whether the
 * running one still does its work. The two building functions share one helper and hand back
 * either a slot with a live decoder or an error text, so a slot that reaches the caller holds a
 * decoder. Recording a change writes the log first and then updates the session state under its
 * lock. The remaining functions are plain tests on the slot and change nothing.
 */
#include "src/verbindung/decoderplatz.h"

#include "src/kern/protokoll.h"
#include "src/verbindung/sitzungsstand.h"

namespace vx {

namespace {

DecoderPlatz platz_bauen(bool h264, uint8_t voll444, uint8_t art) {
    DecoderPlatz p;
    p.art = art;
    // May come back null; both callers check p.decoder before they pass the slot on.
    p.decoder = vt_decoder_neu(h264 ? 1 : 0, art == DECODERART_SOFTWARE ? 0 : 1);
    p.codec_text = h264 ? "h264" : "hevc";
    p.voll444 = voll444;
    return p;
}

}  // namespace

std::string decoderart_name(uint8_t art) {
    return art == DECODERART_SOFTWARE ? std::string(DECODER_RAHMEN) + " (Software)" : std::string(DECODER_RAHMEN);
}

Ergebnis<DecoderPlatz> decoder_vorgabe(bool h264, uint8_t voll444, uint8_t wahl) {
    DecoderPlatz p =
        platz_bauen(h264, voll444, wahl == DECODERWAHL_SOFTWARE ? DECODERART_SOFTWARE : DECODERART_HARDWARE);
    if (!p.decoder) return Fehler{"Decoder fuer " + p.codec_text + " nicht anlegbar"};
    return p;
}

Ergebnis<DecoderPlatz> softwaredecoder_waehlen(bool h264, uint8_t voll444, std::string anlass) {
    DecoderPlatz p = platz_bauen(h264, voll444, DECODERART_SOFTWARE);
    if (!p.decoder) return Fehler{"Software-Decoder fuer " + p.codec_text + " nicht anlegbar"};
    p.anlass = std::move(anlass);
    return p;
}

void decoder_wechseln(Sitzungsstand& stand, const DecoderPlatz& p, uint8_t wahl) {
    const std::string name = decoderart_name(p.art);
    if (p.anlass)
        protokoll_schreiben(0, "Decoder: " + name + " - " + *p.anlass + " (" + p.codec_text + ")");
    else
        protokoll_schreiben(0, "Decoder: " + name + " (" + p.codec_text + ")");
    std::lock_guard lock(stand.sperre);
    stand.decoder_art = p.art;
    stand.decoder_anlass = p.anlass;
    // Stays at UINT32_MAX instead of wrapping to 0, so the count never falls back.
    if (stand.decoderwechsel != UINT32_MAX) stand.decoderwechsel += 1;
    // The user gets a hint only for choices 2 to 4 and only when a reason is given; in other cases
    // the change shows in the log and the state alone.
    if (wahl >= 2 && wahl <= 4 && p.anlass) {
        Meldung m;
        m.kennung = TextKennung::DecoderFallback;
        m.detail = *p.anlass;
        stand.hinweis = std::move(m);
    }
}

bool decoderfehler_genug(const DecoderPlatz& p, std::chrono::steady_clock::time_point jetzt) {
    if (p.art == DECODERART_SOFTWARE || p.ohne_bild < 30 || !p.marke) return false;
    // A clock reading before the mark counts as no time passed. With 30 units and no picture, 1499
    // ms after the mark gives false and 1500 ms gives true.
    if (jetzt < *p.marke) return false;
    return jetzt - *p.marke >= std::chrono::milliseconds(1500);
}

bool decoderwahl_erfuellt(uint8_t wahl, const DecoderPlatz& p) {
    if (wahl == 0) return p.art != DECODERART_SOFTWARE;
    if (wahl == DECODERWAHL_SOFTWARE) return p.art == DECODERART_SOFTWARE;
    // Choices other than 0 and 1 are met by neither kind of decoder.
    return false;
}

bool decoder_neu_noetig(const DecoderPlatz& p, uint8_t voll444) {
    (void)voll444;
    // Both kinds of this platform decode either chroma format.
    return p.art != DECODERART_HARDWARE && p.art != DECODERART_SOFTWARE;
}

}  // namespace vx
