/*
 * Connects the file and clipboard code to the receive loop's hooks and starts the background work.
 * A receipt is handed to the outgoing transfer under the session lock, while other file messages
 * go to the queue of a receiver that the first of them creates in the slot.
 */
#include "src/dateien/dateidienste.h"

#include "draht/draht.h"
#include "src/dateien/ablageordner.h"
#include "src/dateien/empfangen.h"
#include "src/dateien/senden.h"

namespace vx {

void dateidienste_eintragen(Empfangsdienste& d, std::shared_ptr<Sitzungsstand> stand, std::shared_ptr<Eingabekanal> kanal) {
    d.datei = [stand, kanal](std::shared_ptr<Dateiempfang>& slot, Sitzungsstand&, Eingabekanal&, uint8_t art,
                             ByteSpan nutzlast) {
        if (art == draht::DATEI_QUITTUNG) {
            std::lock_guard lock(stand->sperre);
            if (stand->dateisendung) quittung_lesen(*stand->dateisendung->zustand, nutzlast);
            return;
        }
        dateiempfang_starten(slot, stand, kanal, standardgrenzen());
        dateinachricht_einreihen(*slot, art, nutzlast);
    };
    d.ablage = [](std::string text) { ablagetext_schreiben(std::move(text)); };
    d.dateikanal_pruefen = [](Sitzungsstand& s, Eingabekanal& k) { dateien_kanal_verloren(s, k); };
}

std::shared_ptr<Weiterleitung> dateien_starten(std::shared_ptr<Sitzungsstand> stand, std::shared_ptr<Eingabekanal> kanal) {
    auto w = zwischenablage_weiterleiten_starten(stand, kanal);
    // The consumer is built from the forwarder, so w must exist first, and it is in place before
    // the watcher starts.
    ablageabnehmer_setzen(ablageabnehmer_fuer(stand, w));
    ablagebeobachter_starten();
    dateien_aufraeumen_starten();
    return w;
}

}  // namespace vx
