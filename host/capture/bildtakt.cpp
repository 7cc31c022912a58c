#include "host/capture/bildtakt.h"

#include <algorithm>
#include <cstdio>

#include "host/basis/lebenslauf.h"
#include "host/basis/dienstseite.h"
#include "draht/draht.h"
#include "host/capture/aufnahme.h"
#include "host/kodierung/codecsteuerung.h"
#include "host/kodierung/einstellungslauf.h"
#include "host/kodierung/encoder.h"
#include "host/kodierung/encoderaufruf.h"
#include "host/kodierung/encoderstand.h"
#include "host/kodierung/faltung.h"
#include "host/kodierung/kandidaten.h"
#include "host/basis/messung.h"
#include "host/capture/testbild.h"
#include "host/basis/uhr.h"
#include "host/capture/dienstanschluss.h"
#include "host/basis/protokoll.h"
#include "plattform/pixeltransfer.h"

namespace vx::host {

namespace {

constexpr uint64_t SITZUNGSABSTAND_US = 500'000;

uint64_t jetzt_us() { return uint64_t(hostzeit_us()); }

std::string vier(uint32_t f) { return std::string{char(f >> 24), char(f >> 16), char(f >> 8), char(f)}; }

// Capture-queue state of submission beyond Encoderstand.
struct Abgabestand {
    uint32_t gemeldetes_format = 0;
    int32_t falt_ablehnungen = 0;  // refused folded pictures in a row
    int32_t fehlschlaege = 0;
    uint64_t erste_ablehnung_sitzung = 0;
    // The rule's announcement, once per session and input channel, and its
    // key frames since then.
    uint64_t regel_generation = 0, regel_nummer = 0;
    bool regel_gemeldet = false;
    int64_t regel_mal = 0;
};
Abgabestand& abgabe() {
    static Abgabestand a;
    return a;
}

bool ausstehende_sitzung_oeffnen(Encoderstand& e, const Pixelpuffer& bild) {
    uint64_t jetzt = jetzt_us();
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
        if (e.haengt.load()) return false;
        if (abgabe().fehlschlaege++ == 0)
            protokoll_zeile("Ausstehende Sitzung (%s, %ux%u) laesst sich nicht oeffnen - neuer Versuch mit einem Bild "
                            "nach dem Abstand",
                            kand.name, bild.breite(), bild.hoehe());
        return false;
    }
    if (abgabe().fehlschlaege > 0) {
        protokoll_zeile("Ausstehende Sitzung nach %ld Fehlschlaegen offen", long(abgabe().fehlschlaege));
        abgabe().fehlschlaege = 0;
    }
    protokoll_zeile("Ausstehende Sitzung offen: %.1f ms, %s, %ux%u, %s, %.1f Mbit/s%s, %s",
                    double(jetzt_us() - beginn) / 1000.0, kand.name, bild.breite(), bild.hoehe(),
                    e.hdr.load() ? "HDR10" : "SDR", kbit / 1000.0, "",
                    abgabe_text("letztes Bild davor", letzte_abgabe, jetzt_us()).c_str());
    return true;
}

// Gives back everything a refused picture took.
void zurueckgeben(Encoderstand& e, uint32_t gruende, bool erzwungen, bool rate) {
    uint64_t s = e.abgaben.schreiben.load();
    if (s > e.abgaben.lesen.load()) e.abgaben.schreiben.store(s - 1);
    offene_bilder_verringern(e);
    e.gruende.fetch_or(gruende);
    if (erzwungen) e.schluesselbild_verlangt.store(1);
    if (rate) e.rate_geaendert.store(1);
}

const char* regel_grund(int lage) {
    switch (lage) {
        case 2:
            return "Faehigkeiten ohne Vollbildbitte";
        case 3:
            return "keine Faehigkeiten binnen 2 s";
        default:
            return "seit 2 s ohne Eingabekanal";
    }
}

}  // namespace

int regel_lage(const Regelsicht& s, uint64_t jetzt) {
    const bool gnade_um = jetzt >= s.beginn_us + REGEL_GNADE_US;
    if (!s.eingabekanal) return gnade_um ? 4 : 0;
    if (s.faehigkeiten_bekannt) return (s.faehigkeiten & draht::FAEHIG_VOLLBILDBITTE) ? 0 : 2;
    return gnade_um ? 3 : 0;
}

void regel_bedenken(Encoderstand& e, uint64_t jetzt, const std::function<Regelsicht()>& sicht) {
    if (!e.g_session || e.erstes_bild || e.letztes_schluesselbild == 0 ||
        jetzt < e.letztes_schluesselbild + REGEL_ABSTAND_US)
        return;
    if (e.schluesselbild_verlangt.load() && !e.regel_schluesselbild.load()) return;
    const Regelsicht s = sicht();
    if (!s.zuschauer) return;
    const int lage = regel_lage(s, jetzt);
    if (lage == 0) {
        // Withdraw our own wish; a reason that came meanwhile keeps it.
        if (!e.regel_schluesselbild.load()) return;
        e.schluesselbild_verlangt.store(0);
        int32_t eins = 1;
        if (e.regel_schluesselbild.compare_exchange_strong(eins, 0))
            e.gruende.fetch_and(~uint32_t(GRUND_REGEL));
        else
            e.schluesselbild_verlangt.store(1);
        return;
    }
    if (e.schluesselbild_verlangt.load()) return;
    Abgabestand& a = abgabe();
    if (!a.regel_gemeldet || a.regel_generation != s.generation || a.regel_nummer != s.eingabenummer) {
        a.regel_gemeldet = true;
        a.regel_generation = s.generation;
        a.regel_nummer = s.eingabenummer;
        a.regel_mal = 0;
        protokoll_zeile("Zuschauer ohne Vollbildbitte (aelterer Client: %s): alle %llu s ein Schluesselbild in der "
                        "laufenden Sitzung, solange Bilder gehen",
                        regel_grund(lage), static_cast<unsigned long long>(REGEL_ABSTAND_US / 1'000'000));
    }
    schluesselbild_anfordern(e, GRUND_REGEL);
}

int64_t takt_periode_ns(int32_t bildrate) { return 1'000'000'000LL / (bildrate < 1 ? 60 : bildrate); }

void bild_farbe_anheften(Pixelpuffer& bild, bool hdr) {
    if (hdr) return;
    Farbanhang& f = bild.farbe();
    if (!f.primaerfarben) f.primaerfarben = farbe::ITU_R_709_2;
    if (!f.transfer) f.transfer = farbe::ITU_R_709_2;
    if (!f.matrix) f.matrix = farbe::ITU_R_709_2;
}

bool werte_am_ruhepunkt() {
    Encoderstand& e = encoderstand();
    if (!e.g_session || e.raten_sitzung != e.g_session || e.raten_gewuenscht == e.raten_gesetzt) return true;
    if (e.haengt.load() || e.offene_bilder.load() > 0) return false;
    Raten alt = e.raten_gesetzt, neu = e.raten_gewuenscht;
    KompressionRef s = e.g_session;
    e.aufruf_seit.store(jetzt_us());
    int32_t status = 0;
    bool zurueck = encoder_aufruf("Eigenschaften", [&] {
        encoder_raten_setzen(*s, raten_packen(alt.fps, uint32_t(alt.kbit)), raten_packen(neu.fps, uint32_t(neu.kbit)),
                             false);
        return 0;
    }, &status);
    e.aufruf_seit.store(0);
    if (!zurueck) return false;
    e.raten_gesetzt = neu;
    e.ruhepunkt_abwarten.store(1);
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

namespace {

// The drop rules, on the grab's side: a picture the encoder cannot take (its
// format or colour), one the line has no room for, or one that nobody would
// receive is counted and dropped here; the rule's key frame for a viewer
// that cannot ask for one is weighed on the way. True when it may go on.
bool bild_zulassen(Encoderstand& e, Messung* m, const PixelpufferRef& bild, uint32_t art, int32_t kandidat) {
    const uint32_t erwartet = kandidat_eingabeformat(kandidat);
    if (bild->format() != erwartet) {
        if (abgabe().gemeldetes_format != bild->format()) {
            abgabe().gemeldetes_format = bild->format();
            protokoll_zeile("Bild im Format %s verworfen, Encoder erwartet %s", vier(bild->format()).c_str(),
                            vier(erwartet).c_str());
        }
        if (m) m->zaehlen(art == ART_FRISCH ? &Messung::weg_format : &Messung::weg_wdh_fehler);
        return false;
    }
    // A picture of the colour before a colour switch would go out with the
    // new session's colour description.
    const auto& transfer = bild->farbe().transfer;
    const bool pq = transfer && *transfer == farbe::SMPTE_ST_2084_PQ;
    if (transfer && pq != (e.hdr.load() != 0)) {
        if (m) m->zaehlen(art == ART_FRISCH ? &Messung::weg_format : &Messung::weg_wdh_fehler);
        return false;
    }
    uint64_t stau_beginn = jetzt_us();
    bool stockt = false;
    uint8_t stau = dienstseite().zuschauer_da() ? dienstseite().stau_pruefen(&stockt) : 0;
    if (m) m->probe(&Messung::stau_blick, jetzt_us() - stau_beginn);
    if (stau != 0) {
        datenrate_stau(stockt);
        e.stau_verworfen.fetch_add(1);
        if (stau == 2) e.stau_zeit.fetch_add(1);
        if (m) m->zaehlen(art == ART_FRISCH ? &Messung::weg_stau : &Messung::weg_wdh_stau);
        return false;
    }
    regel_bedenken(e, jetzt_us(), dienstseite().regelsicht);
    if (e.haengt.load()) return false;
    if (dienstmodus() && (!zuschauer_oder_aufnahmeclient() || aufnahmestrom_haelt_an())) {
        e.schluesselbild_verlangt.store(0);
        e.regel_schluesselbild.store(0);
        return false;
    }
    return true;
}

// The submit, on the encoder road: a session to take the picture (a pending
// one opens now), new rates at a rest point, folding, the key-frame decision,
// the encoder call, and what a refusal gives back.
bool bild_abgeben(Encoderstand& e, Messung* m, const PixelpufferRef& bild, Medienzeit pts, uint64_t aufnahme_us,
                  uint32_t art, int32_t kandidat) {
    if (e.g_session && e.rueckruf_fehler.load()) {
        if (dienstmodus() && !dienstseite().zuschauer_da()) return false;
        sitzung_beiseitelegen("Rueckruf mit Status, ohne Urteil der Wache");
    }
    if (!e.g_session) {
        if (!ausstehende_sitzung_oeffnen(e, *bild)) return false;
    } else if (e.erstes_bild && dienstmodus() && !dienstseite().zuschauer_da()) {
        return false;
    }
    if (!werte_am_ruhepunkt() || (e.ruhepunkt_abwarten.load() && e.offene_bilder.load() > 0)) {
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
        if (r == 2) {
            faltung_abschalten(grund);
            return false;
        }
        faltung_pruefen(*bild, *eingabe);
    }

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
        e.schluesselbild_verlangt.store(0);
        e.regel_schluesselbild.exchange(0);
        gruende = e.gruende.exchange(0);
    } else if (e.schluesselbild_verlangt.exchange(0)) {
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
    int32_t vorher = e.offene_bilder.fetch_add(1);
    if (vorher > 0) e.nachfrage.store(jetzt);
    else e.letzte_ausgabe.store(jetzt);
    e.abgaben.eintragen(jetzt);
    if (m) m->abgabe_merken(jetzt, art, aufnahme_us);

    const uint64_t refcon = refcon_bauen(aufnahme_us, bits);
    e.aufruf_seit.store(jetzt);
    int32_t status = 0;
    bool zurueck = encoder_aufruf("Einreichen", [&] {
        uint32_t info = 0;
        return s->bild_codieren(eingabe, pts, Medienzeit{}, erzwingen, refcon, &info);
    }, &status);
    e.aufruf_seit.store(0);
    if (m) m->probe(art == ART_WIEDERHOLUNG ? &Messung::encode_wdh : &Messung::encode_echt, jetzt_us() - jetzt);
    if (!zurueck) return false;
    if (status != 0) {
        zurueckgeben(e, gruende, erzwingen, rate);
        if (++e.ablehnungen == 1)
            protokoll_zeile("Encoder %s nimmt Bild nicht an (%d)", codec_kandidat(kandidat).name, status);
        // A folded size the encoder refuses three times in a row is blocked
        // for the run, and the stream falls back.
        if (codec_kandidat(kandidat).gefaltet && ++abgabe().falt_ablehnungen == 3) {
            abgabe().falt_ablehnungen = 0;
            char grund[64];
            std::snprintf(grund, sizeof grund, "die Sitzung nimmt keine Bilder an (%d)", int(status));
            faltgroesse_sperren(2 * bild->breite(), 2 * bild->hoehe(), grund);
            aufnahme_schlange().asynchron([] { faltung_zurueckfallen("Groesse geht nicht"); });
        }
        if (m) m->zaehlen(art == ART_FRISCH ? &Messung::weg_fehler : &Messung::weg_wdh_fehler);
        // A session that refuses every picture is replaced by a fresh one.
        if (e.ablehnungen >= ABLEHNUNGEN_HOECHSTENS) sitzung_beiseitelegen("die Sitzung nimmt keine Bilder an");
        return false;
    }
    e.ablehnungen = 0;
    abgabe().falt_ablehnungen = 0;
    if (erzwingen || e.erstes_bild) e.letztes_schluesselbild = jetzt;
    bool war_erstes = e.erstes_bild != 0;
    e.erstes_bild = 0;
    if (erzwingen && !war_erstes && !regel) {
        protokoll_zeile("Schluesselbild in der laufenden Sitzung (%s)", gruende_text(gruende).c_str());
    } else if (erzwingen && !war_erstes) {
        const int64_t mal = ++abgabe().regel_mal;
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

}  // namespace

bool bild_einreichen(const PixelpufferRef& bild, Medienzeit pts, uint64_t aufnahme_us, uint32_t art) {
    Encoderstand& e = encoderstand();
    Messung* m = messung();
    if (!bild || e.haengt.load()) return false;
    if (!e.g_session && !e.ausstehend) return false;
    const int32_t kandidat = e.aktueller_kandidat.load();
    return bild_zulassen(e, m, bild, art, kandidat) && bild_abgeben(e, m, bild, pts, aufnahme_us, art, kandidat);
}

void takt_bild() {
    Encoderstand& e = encoderstand();
    Messung* m = messung();
    if (m) m->takt();
    const bool testbild = e.testbild.load() != 0;
    const bool nur_schluessel = e.nur_schluesselbilder.load() != 0;
    const bool frisch = e.frisch.load() != 0;
    const bool fest = e.feste_bildrate.load() && !e.spielmodus.load();
    if (!testbild && !fest && !nur_schluessel && !frisch) return;
    if (!zuschauer_oder_aufnahmeclient() || (!e.g_session && !e.ausstehend)) return;
    if (!testbild && !e.gehalten) return;
    const int32_t fps = e.bildrate.load();
    if (fps <= 0) return;
    const int64_t jetzt = hostzeit_us();
    const int64_t letzte = medienzeit_in_us(e.letzte_pts);
    if (e.letzte_pts.gueltig() && double(jetzt - letzte) < 0.9e6 / fps) {
        if (m) m->zaehlen(&Messung::takt_frueh);
        return;
    }
    const bool schlicht = !testbild && !nur_schluessel && !frisch;
    if (schlicht && uint64_t(jetzt) < e.gehalten_ankunft_us + uint64_t(2'000'000 / fps)) return;
    const int32_t grenze = schlicht ? wiederholung_grenze(e) : offen_grenze(e);
    if (e.offene_bilder.load() >= grenze) {
        if (e.offene_bilder.load() > 0) e.nachfrage.store(uint64_t(jetzt));
        if (m) m->zaehlen(&Messung::takt_voll);
        return;
    }
    if (!testbild && e.gehalten->format() != kandidat_eingabeformat(e.aktueller_kandidat.load())) {
        // The held frame is in the capture's previous format: the next one comes converted.
        e.gehalten.reset();
        return;
    }
    int64_t zeit = jetzt;
    if (e.letzte_pts.gueltig() && zeit <= letzte) zeit = letzte + 1'000'000 / fps;
    if (testbild) {
        PixelpufferRef t = vx_testbild_naechstes();
        if (t) bild_einreichen(t, medienzeit_us(zeit), uint64_t(zeit), ART_TESTBILD);
        e.letzte_pts = medienzeit_us(zeit);
        return;
    }
    if (schlicht) {
        if (bild_einreichen(e.gehalten, medienzeit_us(zeit), e.gehalten_aufnahme_us, ART_WIEDERHOLUNG)) {
            e.letzte_pts = medienzeit_us(zeit);
            e.nachgelegt.fetch_add(1);
        }
        return;
    }
    if (uint64_t(jetzt) < e.gehalten_ankunft_us + uint64_t(1'000'000 / fps)) return;
    if (nur_schluessel && e.offene_bilder.load() > 0) {
        if (m) m->zaehlen(&Messung::takt_wartet);
        return;
    }
    double t = double(zeit) / 1e6, i = 1.0 / fps;
    double faellig_vorher = e.faellig;
    if (e.faellig > t + 0.1 * i) {
        if (m) m->zaehlen(&Messung::takt_schlitz);
        return;
    }
    e.faellig = t > e.faellig + i ? t + i : e.faellig + i;
    if (nur_schluessel) schluesselbild_anfordern(e, GRUND_TAKT);
    if (bild_einreichen(e.gehalten, medienzeit_us(zeit), e.gehalten_aufnahme_us, ART_FRISCH)) {
        e.frisch.store(0);
        e.nachgereicht.fetch_add(1);
        e.letzte_pts = medienzeit_us(zeit);
    } else {
        e.faellig = faellig_vorher;
    }
}

}  // namespace vx::host
