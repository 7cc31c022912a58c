/*
 * Gathers the session's codec wish, decoder choice and stream hint into an offer and queues it for
 * the host. The automatic, manual and refresh paths meet in decoderliste_melden, which sends
 * nothing to a host without codecwahl. State is copied out under the session lock, which is
 * released before probing, logging or sending.
 */
#include "src/verbindung/decoderangebot.h"

#include <mutex>

#include "draht/draht.h"
#include "src/kern/protokoll.h"
#include "src/verbindung/eingabeschreiber.h"
#include "src/verbindung/sitzungsstand.h"

namespace vx {

namespace {

bool nimmt_angebote(Sitzungsstand& s) {
    std::lock_guard lock(s.sperre);
    return s.faehigkeiten.codecwahl;
}

}  // namespace

DecoderListe decoderangebot_jetzt(Sitzungsstand& s) {
    Codecwunsch wunsch;
    uint8_t wahl = 0;
    Stromhinweis hinweis = STROMHINWEIS_KEINER;
    {
        std::lock_guard lock(s.sperre);
        wunsch = s.gesendeter_codecwunsch;
        wahl = s.decoderwahl;
        if (s.fingerabdruck) {
            auto h = s.stromwuensche.find(*s.fingerabdruck);
            if (h != s.stromwuensche.end()) hinweis = h->second;
        }
    }
    static const std::vector<DecoderFaehigkeit> keine;
    // With choice 1 the hardware probe is not called, and the offer holds just the fixed entries
    // decoderliste_bauen adds.
    const auto& hardware = wahl == 1 ? keine : hardware_decoder_pruefen();
    return decoderliste_bauen(wunsch.manuell, wunsch.kandidat, hardware, hinweis);
}

bool decoderliste_melden(Sitzungsstand& s, Eingabekanal& kanal, const std::string& grund) {
    if (!nimmt_angebote(s)) return false;
    DecoderListe l = decoderangebot_jetzt(s);
    protokoll_schreiben(0, "Decoderliste an den Host (" + grund + "): " + decoderliste_text(l));
    eingabe_senden(kanal, draht::IN_DECODER, decoderliste_kodieren(l));
    return true;
}

bool decoderliste_senden(Sitzungsstand& s, Eingabekanal& kanal) {
    {
        std::lock_guard lock(s.sperre);
        // Cleared even if the host takes no offers and the call returns false. The block ends
        // first because decoderliste_melden takes the same lock.
        s.gesendeter_codecwunsch.manuell = 0;
    }
    return decoderliste_melden(s, kanal, "Automatik");
}

bool decoderliste_auffrischen(Sitzungsstand& s, Eingabekanal& kanal) {
    return decoderliste_melden(s, kanal, "anderer Decoderwunsch");
}

void codecwunsch_senden(Sitzungsstand& s, Eingabekanal& kanal, uint8_t kandidat) {
    bool angebote = false;
    {
        std::lock_guard lock(s.sperre);
        angebote = s.faehigkeiten.codecwahl;
        // While the capabilities are unknown the wish is kept for a later offer and also sent as
        // IN_CODEC below; a host known to take no offers leaves the stored wish unchanged.
        if (angebote || !s.faehigkeiten_bekannt) s.gesendeter_codecwunsch = {1, kandidat};
    }
    if (angebote) {
        decoderliste_melden(s, kanal, "Codec von Hand");
        return;
    }
    eingabe_senden(kanal, draht::IN_CODEC, ByteSpan(&kandidat, 1));
}

}  // namespace vx
