/*
 * Takes one picture at a time to the encoder session and accounts for what it used. bild_abgeben
 * passes its gates in a fixed order: a session, new rates, folding, the key-frame choice, then the
 * encoder call. A picture stopped before the key-frame choice leaves waiting key-frame requests
 * untouched. After it the picture is booked as open, and a refusal gives the booking and the
 * requests back. The state lies in Encoderstand, whose atomics can change during a submit, and in
 * Abgabestand, which belongs to the capture queue.
 */
#include "host/kodierung/abgabe.h"

#include <algorithm>
#include <cstdio>

#include "host/basis/dienstseite.h"
#include "host/basis/lebenslauf.h"
#include "host/basis/protokoll.h"
#include "host/basis/uhr.h"
#include "host/kodierung/codecsteuerung.h"
#include "host/kodierung/encoder.h"
#include "host/kodierung/encoderaufruf.h"
#include "host/kodierung/encoderausgabe.h"
#include "host/kodierung/einstellungslauf.h"
#include "host/kodierung/faltung.h"
#include "host/kodierung/kandidaten.h"

namespace vx::host {

namespace {

bool ausstehende_sitzung_oeffnen(Encoderstand& e, const Pixelpuffer& bild) {
    uint64_t jetzt = jetzt_us();
    // Openings keep a minimum distance from the last new session, and none happens while a switch
    // is in progress.
    if (jetzt < e.letzte_neue_sitzung.load() + SITZUNGSABSTAND_US || !e.ausstehend || e.wechsel_laeuft) return false;
    if (dienstmodus() && !dienstseite().zuschauer_da()) return false;
    const int32_t k = e.aktueller_kandidat.load();
    const CodecKandidat& kand = codec_kandidat(k);
    // The rate in force, so that a fresh session keeps the viewer's fixed rate.
    uint32_t kbit = e.raten_gesetzt.kbit > 0 ? uint32_t(e.raten_gesetzt.kbit)
                                             : uint32_t(std::max(e.mbit.load(), 0)) * 1000;
    uint64_t beginn = jetzt_us();
    uint64_t letzte_abgabe = e.abgaben.aeltestes();
    if (!encoder_sitzung_oeffnen(k, bild.breite(), bild.hoehe(), e.bildrate.load(), kbit, e.hdr.load() != 0, true)) {
        // A hung encoder is not counted as a failed opening.
        if (e.haengt.load()) return false;
        // Only the first failure in a row is logged; the number of failures follows once an
        // opening succeeds.
        if (abgabestand().fehlschlaege++ == 0)
            protokoll_zeile("Ausstehende Sitzung (%s, %ux%u) laesst sich nicht oeffnen - neuer Versuch mit einem Bild "
                            "nach dem Abstand",
                            kand.name, bild.breite(), bild.hoehe());
        return false;
    }
    if (abgabestand().fehlschlaege > 0) {
        protokoll_zeile("Ausstehende Sitzung nach %ld Fehlschlaegen offen", long(abgabestand().fehlschlaege));
        abgabestand().fehlschlaege = 0;
    }
    // The rate the session was opened with: the controller may have moved it.
    protokoll_zeile("Ausstehende Sitzung offen: %.1f ms, %s, %ux%u, %s, %.1f Mbit/s%s, %s",
                    double(jetzt_us() - beginn) / 1000.0, kand.name, bild.breite(), bild.hoehe(),
                    e.hdr.load() ? "HDR10" : "SDR", e.raten_gesetzt.kbit / 1000.0,
                    datenrate_automatisch() ? " (automatisch)" : "",
                    abgabe_text("letztes Bild davor", letzte_abgabe, jetzt_us()).c_str());
    return true;
}

// Gives back everything a refused picture took.
void zurueckgeben(Encoderstand& e, uint32_t gruende, bool erzwungen, bool rate) {
    uint64_t s = e.abgaben.schreiben.load();
    // The entry made for this picture is taken back only while the reader has not passed it;
    // otherwise the write index would fall behind the read index.
    if (s > e.abgaben.lesen.load()) e.abgaben.schreiben.store(s - 1);
    offene_bilder_verringern(e);
    // The OR keeps reasons that were added while the encoder was being called.
    e.gruende.fetch_or(gruende);
    if (erzwungen) e.schluesselbild_verlangt.store(1);
    if (rate) e.rate_geaendert.store(1);
}

}  // namespace

void bild_farbe_anheften(Pixelpuffer& bild, bool hdr) {
    if (hdr) return;
    Farbanhang& f = bild.farbe();
    // Attachments already present stay as they are; only the gaps are filled.
    if (!f.primaerfarben) f.primaerfarben = farbe::ITU_R_709_2;
    if (!f.transfer) f.transfer = farbe::ITU_R_709_2;
    if (!f.matrix) f.matrix = farbe::ITU_R_709_2;
}

bool werte_am_ruhepunkt() {
    Encoderstand& e = encoderstand();
    // Nothing to apply counts as done: no session, a wish meant for another session, or values
    // already in force.
    if (!e.g_session || e.raten_sitzung != e.g_session || e.raten_gewuenscht == e.raten_gesetzt) return true;
    if (e.haengt.load() || e.offene_bilder.load() > 0) return false;
    Raten alt = e.raten_gesetzt, neu = e.raten_gewuenscht;
    KompressionRef s = e.g_session;
    // Non-zero while encoder_aufruf is running the call, zero again once it has returned.
    e.aufruf_seit.store(jetzt_us());
    int32_t status = 0;
    bool zurueck = encoder_aufruf("Eigenschaften", [&] {
        encoder_raten_setzen(*s, raten_packen(alt.fps, uint32_t(alt.kbit)), raten_packen(neu.fps, uint32_t(neu.kbit)),
                             false);
        return 0;
    }, &status);
    e.aufruf_seit.store(0);
    // raten_gesetzt keeps the old values here, so the wish still differs and is not taken as
    // applied.
    if (!zurueck) return false;
    e.raten_gesetzt = neu;
    // Makes bild_abgeben hold back pictures while one is still open, even though the rates are
    // already set.
    e.ruhepunkt_abwarten.store(1);
    // A change of frame rate alone does not raise the flag, so it does not cost an HEVC stream a
    // forced key picture.
    if (alt.kbit != neu.kbit) e.rate_geaendert.store(1);
    const uint64_t jetzt = jetzt_us();
    static uint64_t gemeldet_fuer = 0;  // capture queue
    if (e.wunsch_seit && e.wunsch_seit < jetzt && gemeldet_fuer != e.sitzungsnummer.load()) {
        gemeldet_fuer = e.sitzungsnummer.load();
        char rate[32] = "";
        if (alt.kbit != neu.kbit) std::snprintf(rate, sizeof rate, ", %.1f Mbit/s", neu.kbit / 1000.0);
        protokoll_zeile("Encoder: neue Werte fuer die laufende Sitzung (%d fps%s) nach %.1f ms am Ruhepunkt gesetzt",
                        neu.fps, rate, double(jetzt - e.wunsch_seit) / 1000.0);
    }
    e.wunsch_seit = 0;
    return true;
}

bool bild_abgeben(Encoderstand& e, Messung* m, const PixelpufferRef& bild, Medienzeit pts, uint64_t aufnahme_us,
                  uint32_t art, int32_t kandidat) {
    if (e.g_session && e.rueckruf_fehler.load()) {
        // Nobody watching: the session waits for the watchdog's verdict.
        if (!encoder_bewacht()) return false;
        sitzung_beiseitelegen("Rueckruf mit Status, ohne Urteil der Wache");
    }
    if (!e.g_session) {
        // The pending session is opened in this picture's size, and the same picture goes on to be
        // its first.
        if (!ausstehende_sitzung_oeffnen(e, *bild)) return false;
    } else if (e.erstes_bild && dienstmodus() && !dienstseite().zuschauer_da()) {
        return false;
    }
    if (!werte_am_ruhepunkt() || (e.ruhepunkt_abwarten.load() && e.offene_bilder.load() > 0)) {
        // nachfrage is stamped when pictures are still open, not when the rate call failed to
        // return with none open.
        if (e.offene_bilder.load() > 0) e.nachfrage.store(jetzt_us());
        return false;
    }
    // A folded candidate gets the 4:4:4 picture folded into its double-size
    // 4:2:0 picture; an exhausted pool skips this picture.
    PixelpufferRef eingabe = bild;
    if (codec_kandidat(kandidat).gefaltet) {
        std::string grund;
        const int r = vx_falten_hoch(*bild, eingabe, grund);
        if (r == 1) {
            e.nachfrage.store(jetzt_us());
            return false;
        }
        // Unlike an exhausted pool, which costs one picture, this result turns folding off with
        // the reason that vx_falten_hoch gave.
        if (r == 2) {
            faltung_abschalten(grund);
            return false;
        }
        faltung_pruefen(*bild, *eingabe);
    }

    // Done on the picture the encoder will see, the folded one if there is one, and before the
    // opening below, which depends on its colour.
    bild_farbe_anheften(*eingabe, e.hdr.load() != 0);
    KompressionRef s = e.g_session;
    // A session's encoder opens with its first picture's format and colour.
    // Opening (its threads, its tables) took seconds on a busy machine: it
    // runs before the watched submission, which then times the encode alone.
    if (e.erstes_bild) {
        int32_t geoeffnet = 0;
        if (!encoder_aufruf("Aufbau", [&] { return s->kodierer_oeffnen(eingabe); }, &geoeffnet)) return false;
    }

    // Key-frame decision.
    bool erzwingen = false, regel = false;
    uint32_t gruende = 0;
    if (e.erstes_bild) {
        // A session's first picture is a key picture anyway, so waiting requests are used up here
        // and do not force the second one too. Their reasons are kept in case the picture is
        // refused.
        e.schluesselbild_verlangt.store(0);
        e.regel_schluesselbild.exchange(0);
        gruende = e.gruende.exchange(0);
    } else if (e.schluesselbild_verlangt.exchange(0)) {
        // The exchanges take a request and clear it in one step, so one that arrives later stays
        // for the next picture.
        regel = e.regel_schluesselbild.exchange(0) != 0;
        gruende = e.gruende.exchange(0);
        erzwingen = true;
    }
    const bool rate = e.rate_geaendert.exchange(0) != 0;
    // The HEVC encoder takes a new rate only with a fresh start, whose first
    // picture is a key picture: ask for it, so it does not count as unasked.
    if (rate && !erzwingen && !e.erstes_bild && codec_kandidat(kandidat).codec == CODEC_HVC1) {
        erzwingen = true;
        gruende |= GRUND_EINSTELLUNG;
    }
    uint64_t bits = (art == ART_WIEDERHOLUNG ? REFCON_WIEDERHOLUNG : 0) | (art == ART_TESTBILD ? REFCON_TESTBILD : 0) |
                    (erzwingen || e.erstes_bild ? REFCON_ERZWUNGEN : 0) | (rate ? REFCON_RATE_NEU : 0);

    uint64_t jetzt = jetzt_us();
    // Booked before the call, so an output that arrives during it finds the picture counted.
    int32_t vorher = e.offene_bilder.fetch_add(1);
    // With pictures already open this is further demand. With none open, the output clock restarts
    // now, so idle time before this picture does not look like waiting for the encoder.
    if (vorher > 0) e.nachfrage.store(jetzt);
    else e.letzte_ausgabe.store(jetzt);
    e.abgaben.eintragen(jetzt);
    if (m) m->abgabe_merken(medienzeit_in_us(pts));

    const uint64_t refcon = refcon_bauen(aufnahme_us, bits);
    e.aufruf_seit.store(jetzt);
    int32_t status = 0;
    bool zurueck = encoder_aufruf("Einreichen", [&] {
        uint32_t info = 0;
        return s->bild_codieren(eingabe, pts, Medienzeit{}, erzwingen, refcon, &info);
    }, &status);
    e.aufruf_seit.store(0);
    if (m) m->probe(art == ART_WIEDERHOLUNG ? &Messung::encode_wdh : &Messung::encode_echt, jetzt_us() - jetzt);
    // Nothing is given back after a call that did not return, because whether the encoder took the
    // picture is unknown.
    if (!zurueck) return false;
    if (status != 0) {
        zurueckgeben(e, gruende, erzwingen, rate);
        // Logged at the first refusal of a row; an accepted picture sets the count back to zero.
        if (++e.ablehnungen == 1)
            protokoll_zeile("Encoder %s nimmt Bild nicht an (%d)", codec_kandidat(kandidat).name, status);
        // A folded size the encoder refuses three times in a row is blocked
        // for the run, and the stream falls back.
        if (codec_kandidat(kandidat).gefaltet && ++abgabestand().falt_ablehnungen == 3) {
            abgabestand().falt_ablehnungen = 0;
            char grund[64];
            std::snprintf(grund, sizeof grund, "die Sitzung nimmt keine Bilder an (%d)", int(status));
            // The blocked size is the folded one: a 1920x1080 picture blocks 3840x2160.
            faltgroesse_sperren(2 * bild->breite(), 2 * bild->hoehe(), grund);
            // Queued, so that the fallback runs after this submit instead of inside it.
            aufnahme_schlange().asynchron([] { faltung_zurueckfallen("Groesse geht nicht"); });
        }
        if (m) m->zaehlen(art == ART_FRISCH ? &Messung::weg_fehler : &Messung::weg_wdh_fehler);
        // A session that refuses every picture is replaced by a fresh one.
        if (e.ablehnungen >= ABLEHNUNGEN_HOECHSTENS) sitzung_beiseitelegen("die Sitzung nimmt keine Bilder an");
        return false;
    }
    e.ablehnungen = 0;
    abgabestand().falt_ablehnungen = 0;
    // Uses the time from before the call, so the duration of the encode does not shift it.
    if (erzwingen || e.erstes_bild) e.letztes_schluesselbild = jetzt;
    bool war_erstes = e.erstes_bild != 0;
    e.erstes_bild = 0;
    if (erzwingen && !war_erstes && !regel) {
        protokoll_zeile("Schluesselbild in der laufenden Sitzung (%s)", gruende_text(gruende).c_str());
    } else if (erzwingen && !war_erstes) {
        // Counts 1, 2, 3, 30 and 60 are logged, for example, while 4 to 29 pass silently.
        const int64_t mal = ++abgabestand().regel_mal;
        if (regel_mal_melden(mal))
            protokoll_zeile("Schluesselbild in der laufenden Sitzung (%s) - Regel ohne Vollbildbitte (%ld. Mal)",
                            gruende_text(gruende).c_str(), long(mal));
    }
    if (m) {
        m->zaehlen(art == ART_WIEDERHOLUNG ? &Messung::abgabe_wdh : &Messung::abgabe_echt);
        if (erzwingen) m->zaehlen(&Messung::vollbild_verlangt);
    }
    return true;
}

Abgabestand& abgabestand() {
    static Abgabestand a;
    return a;
}

}  // namespace vx::host
