/*
 * Takes each answer of an encoder session and first settles by session number whether it belongs
 * to the current one. Only a current answer moves the output time, the rest point and the open
 * picture count. An answer of a session left behind is logged through its slot, and an error is
 * logged and, for the current session, raised as an alarm.
 */
#include "host/capture/encoderausgabe.h"

#include "host/capture/encoderaufruf.h"
#include "host/capture/encoderstand.h"
#include "host/capture/kandidaten.h"
#include "host/service/anschluss.h"
#include "host/service/protokoll.h"
#include "plattform/codecstatus.h"

namespace vx::host {

bool encoder_bewacht() { return true; }

void encoder_rueckruf(uint64_t sitzungs_refcon, uint64_t bild_refcon, int32_t status, uint32_t infoflags,
                      const Kodierprobe* probe) {
    Encoderstand& e = encoderstand();
    bool aktuell = sitzungs_refcon != 0 && sitzungs_refcon == e.sitzungsnummer.load();
    uint64_t abgabe = 0;
    // Taken only when the submission record belongs to this session; a late answer of an earlier
    // one would otherwise use up an entry of the running session.
    if (e.abgaben.sitzung.load() == sitzungs_refcon) abgabe = e.abgaben.aeltestes_nehmen();
    uint64_t jetzt = uint64_t(hostzeit_us());

    // A late answer of a session left behind: logged once, nothing else.
    Zurueckgelassen& z = zurueckgelassen();
    if (z.anzahl.load() > 0 && sitzungs_refcon != 0) {
        for (auto& platz : z.plaetze) {
            if (platz.sitzung.load() != sitzungs_refcon) continue;
            int32_t frei = 0;
            if (platz.gemeldet.compare_exchange_strong(frei, 1)) {
                uint64_t seit = platz.zeit_us.load();
                protokoll_zeile_sichern(
                    "Encoder: zurueckgelassene Sitzung meldet sich %.1f s danach (Status %d%s) - sie bleibt unberuehrt",
                    jetzt > seit ? double(jetzt - seit) / 1e6 : 0.0, status, probe ? ", mit Bild" : "");
            }
        }
    }

    e.rueckrufe_laufend.fetch_add(1);
    if (aktuell) {
        e.letzte_ausgabe.store(jetzt);
        // A picture carrying the new-rate flag came back without output, so the rate is marked as
        // changed again.
        if (!probe && (bild_refcon & REFCON_RATE_NEU)) e.rate_geaendert.store(1);
        e.ruhepunkt_abwarten.store(0);
        offene_bilder_verringern(e);
    }
    if (infoflags & codec::INFO_BILD_VERWORFEN) e.encoder_verworfen.fetch_add(1);

    if (status != 0) {
        bool bewacht = aktuell && encoder_bewacht();
        if (aktuell && !bewacht) e.rueckruf_fehler.store(1);
        static std::atomic<uint64_t> gemeldet_fuer{0};
        uint64_t zuletzt = gemeldet_fuer.load();
        // The exchange lets one thread log when several fail together. Only the last session
        // number is kept, so errors from sessions 5, 6, 5 give three lines, but 5, 5, 6 give two.
        if (zuletzt != sitzungs_refcon && gemeldet_fuer.compare_exchange_strong(zuletzt, sitzungs_refcon)) {
            const char* zusatz = !aktuell ? " - aus einer frueheren Sitzung"
                                 : bewacht ? ""
                                           : " - ohne Urteil der Wache, die Sitzung bekommt kein Bild mehr";
            protokoll_zeile("Encoder %s meldet Fehler beim Codieren (%d), %s%s",
                            codec_kandidat(e.aktueller_kandidat.load()).name, status,
                            abgabe_text("Bild", abgabe, jetzt).c_str(), zusatz);
        }
        if (bewacht) encoder_alarm("Rueckruf mit Fehler", status, abgabe);
    }

    // Read afresh, because logging and the alarm may have taken time since the first stamp.
    if (aktuell) e.letzte_ausgabe.store(uint64_t(hostzeit_us()));
    e.rueckrufe_laufend.fetch_sub(1);
}

}  // namespace vx::host
