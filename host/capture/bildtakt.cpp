/*
 * Decides which pictures go to the encoder and when. bild_einreichen is the gate: it applies the
 * drop rules and hands on what is left. takt_bild is one step of the clock; it picks a test
 * picture, a repeat of the held picture or a held picture that has not gone out yet, and sends it
 * through the same gate. Both work on the shared encoder state, where the last presentation time
 * and the due time keep the pace. Key frames for a viewer that cannot ask for them are weighed at
 * the gate.
 */
#include "host/capture/bildtakt.h"

#include <algorithm>
#include <cstdio>

#include "host/basis/lebenslauf.h"
#include "host/basis/dienstseite.h"
#include "draht/draht.h"
#include "host/capture/aufnahme.h"
#include "host/kodierung/abgabe.h"
#include "host/kodierung/einstellungslauf.h"
#include "host/kodierung/encoderstand.h"
#include "host/kodierung/kandidaten.h"
#include "host/basis/messung.h"
#include "host/capture/testbild.h"
#include "host/basis/uhr.h"
#include "host/capture/dienstanschluss.h"
#include "host/basis/protokoll.h"
#include "plattform/codecstatus.h"
#include "plattform/pixeltransfer.h"

namespace vx::host {

namespace {

// The format a dropped picture was last reported with (capture queue).
uint32_t g_gemeldetes_format = 0;
// Converts a held frame the capture delivered in its previous format
// (capture queue).
Pixeltransfer g_umrechner;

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

// 0 means that no rule is needed, 2 to 4 name the reason for one. A missing input channel or
// missing capabilities count only after the grace time, since they may still arrive; known
// capabilities are judged at once.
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
    // A key frame already wanted for another reason makes the rule's needless; only the rule's own
    // wish goes on, as it may have to be withdrawn.
    if (e.schluesselbild_verlangt.load() && !e.regel_schluesselbild.load()) return;
    const Regelsicht s = sicht();
    if (!s.zuschauer) return;
    const int lage = regel_lage(s, jetzt);
    if (lage == 0) {
        // Withdraw our own wish; a reason that came meanwhile keeps it.
        if (!e.regel_schluesselbild.load()) return;
        e.schluesselbild_verlangt.store(0);
        int32_t eins = 1;
        // The exchange succeeds only while the wish is still the rule's. If the mark was changed
        // since the check above, the request belongs to another reason and is set again.
        if (e.regel_schluesselbild.compare_exchange_strong(eins, 0))
            e.gruende.fetch_and(~uint32_t(GRUND_REGEL));
        else
            e.schluesselbild_verlangt.store(1);
        return;
    }
    if (e.schluesselbild_verlangt.load()) return;
    Abgabestand& a = abgabestand();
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

bool im_takt(double& faellig, double t, int32_t bildrate) {
    const double i = 1.0 / bildrate;
    if (faellig > t + 0.1 * i) return false;
    faellig = t > faellig + i ? t + i : faellig + i;
    return true;
}

// Keeps a captured picture behind the last one sent, which may be a repeat stamped with a later
// time. Example: after 5'000'000 us, 4'998'000 becomes 5'001'000, while 5'000'001 stays.
int64_t aufnahmezeit_ordnen(const Encoderstand& e, int64_t pts) {
    if (!e.gehalten || !e.letzte_pts.gueltig()) return pts;
    const int64_t letzte = medienzeit_in_us(e.letzte_pts);
    return pts <= letzte ? letzte + 1000 : pts;
}

// A rate below 1 counts as 60, which gives 16'666'666 ns and avoids a division by 0.
int64_t takt_periode_ns(int32_t bildrate) { return 1'000'000'000LL / (bildrate < 1 ? 60 : bildrate); }

namespace {

// The drop rules, on the grab's side: a picture the encoder cannot take (its
// format or colour), one the line has no room for, or one that nobody would
// receive is counted and dropped here; the rule's key frame for a viewer
// that cannot ask for one is weighed on the way. True when it may go on.
bool bild_zulassen(Encoderstand& e, Messung* m, const PixelpufferRef& bild, uint32_t art, int32_t kandidat) {
    const uint32_t erwartet = kandidat_eingabeformat(kandidat);
    if (bild->format() != erwartet) {
        // Logged only when the wrong format differs from the one reported last, or the line would
        // come with each dropped picture.
        if (g_gemeldetes_format != bild->format()) {
            g_gemeldetes_format = bild->format();
            protokoll_zeile("Bild im Format %s verworfen, Encoder erwartet %s",
                            vierzeichen_text(bild->format()).c_str(), vierzeichen_text(erwartet).c_str());
        }
        if (m) m->zaehlen(art == ART_FRISCH ? &Messung::weg_format : &Messung::weg_wdh_fehler);
        return false;
    }
    // A picture of the colour before a colour switch would go out with the
    // new session's colour description.
    const auto& transfer = bild->farbe().transfer;
    // A picture that names no transfer function passes; otherwise PQ has to go with hdr set and
    // anything else with hdr unset.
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

}  // namespace

bool bild_einreichen(const PixelpufferRef& bild, Medienzeit pts, uint64_t aufnahme_us, uint32_t art) {
    Encoderstand& e = encoderstand();
    Messung* m = messung();
    if (!bild || e.haengt.load()) return false;
    if (!e.g_session && !e.ausstehend) return false;
    // Read once, so that the checks and the hand-off agree on the candidate even if it changes
    // meanwhile.
    const int32_t kandidat = e.aktueller_kandidat.load();
    return bild_zulassen(e, m, bild, art, kandidat) && bild_abgeben(e, m, bild, pts, aufnahme_us, art, kandidat);
}

// Brings the held picture into the encoder's present input format. On failure the held picture is
// given up, and takt_bild then returns early until there is a new one.
bool takt_bild_umrechnen(Encoderstand& e) {
    const uint32_t von = e.gehalten->format();
    const uint32_t nach = kandidat_eingabeformat(e.aktueller_kandidat.load());
    if (von == nach) return true;
    // The capture changed its format while nothing newer came: the clock
    // would otherwise repeat nothing until the capture delivers again.
    const uint64_t beginn = jetzt_us();
    PixelpufferRef neu;
    const bool gut = pixelpuffer_anlegen(e.gehalten->breite(), e.gehalten->hoehe(), nach, neu) == PufferStatus::Ok &&
                     g_umrechner.uebertragen(*e.gehalten, *neu) == codec::OK;
    e.gehalten = gut ? neu : nullptr;
    e.format_abwarten.store(gut ? 1 : 0);
    if (gut) {
        if (Messung* m = messung()) {
            m->zaehlen(&Messung::umrechnungen);
            m->maximum(&Messung::umrechnung_max_us, int64_t(jetzt_us() - beginn));
        }
        protokoll_zeile("Takt: letztes Bild von %s nach %s umgerechnet (Aufnahmeformat gewechselt, kein neueres Bild)",
                        vierzeichen_text(von).c_str(), vierzeichen_text(nach).c_str());
    } else {
        protokoll_zeile("Takt: letztes Bild liess sich nicht von %s nach %s umrechnen - verworfen, das naechste kommt "
                        "von der Aufnahme",
                        vierzeichen_text(von).c_str(), vierzeichen_text(nach).c_str());
    }
    return gut;
}

// Three kinds of picture share this path: the test picture, the plain repeat of a fixed frame rate
// (schlicht), and the late picture, held but not sent yet or wanted as a key frame. The pace and
// the limit of open pictures apply to all three, the last checks to the late picture only.
void takt_bild() {
    Encoderstand& e = encoderstand();
    Messung* m = messung();
    if (m) {
        // The open count against the submission records still waiting.
        const int32_t offen = e.offene_bilder.load();
        m->takt(offen, int64_t(offen) - int64_t(e.abgaben.schreiben.load() - e.abgaben.lesen.load()));
    }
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
    // At 60 pictures a second, less than 15'000 us since the last picture is too early; the tenth
    // of slack lets a slightly early tick pass.
    if (e.letzte_pts.gueltig() && double(jetzt - letzte) < 0.9e6 / fps) {
        if (m) m->zaehlen(&Messung::takt_frueh);
        return;
    }
    const bool schlicht = !testbild && !nur_schluessel && !frisch;
    // A plain repeat waits until the held picture is two intervals old, 33'333 us at 60, so that a
    // capture which still delivers goes first.
    if (schlicht && uint64_t(jetzt) < e.gehalten_ankunft_us + uint64_t(2'000'000 / fps)) return;
    const int32_t grenze = schlicht ? wiederholung_grenze(e) : offen_grenze(e);
    if (e.offene_bilder.load() >= grenze) {
        if (e.offene_bilder.load() > 0) e.nachfrage.store(uint64_t(jetzt));
        if (m) m->zaehlen(&Messung::takt_voll);
        return;
    }
    if (!testbild && !takt_bild_umrechnen(e)) return;
    int64_t zeit = jetzt;
    if (e.letzte_pts.gueltig() && zeit <= letzte) {
        zeit = letzte + 1'000'000 / fps;
        if (m) m->zaehlen(&Messung::pts_takt);
    }
    if (testbild) {
        PixelpufferRef t = vx_testbild_naechstes();
        if (t) bild_einreichen(t, medienzeit_us(zeit), uint64_t(zeit), ART_TESTBILD);
        e.letzte_pts = medienzeit_us(zeit);
        return;
    }
    if (schlicht) {
        if (m) m->probe(&Messung::alter, uint64_t(jetzt) - e.gehalten_ankunft_us);
        if (bild_einreichen(e.gehalten, medienzeit_us(zeit), e.gehalten_aufnahme_us, ART_WIEDERHOLUNG)) {
            e.letzte_pts = medienzeit_us(zeit);
            e.nachgelegt.fetch_add(1);
        }
        return;
    }
    if (uint64_t(jetzt) < e.gehalten_ankunft_us + uint64_t(1'000'000 / fps)) return;
    // In this mode pictures go one at a time: the next waits until none is open.
    if (nur_schluessel && e.offene_bilder.load() > 0) {
        if (m) m->zaehlen(&Messung::takt_wartet);
        return;
    }
    // A congested line is waited out here: this late picture is no drop
    // the data rate should hear of.
    bool stockt = false;
    if (dienstseite().zuschauer_da() && dienstseite().stau_pruefen(&stockt) != 0) {
        if (m) m->zaehlen(&Messung::takt_stau);
        return;
    }
    // im_takt moves the due time before it is known whether the picture is taken; a refused one
    // gets its slot back, and frisch stays as it is for the next tick.
    const double faellig_vorher = e.faellig;
    if (!im_takt(e.faellig, double(zeit) / 1e6, fps)) {
        if (m) m->zaehlen(&Messung::takt_schlitz);
        return;
    }
    // Asked for before the hand-off, so that this very picture can become the key frame.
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
