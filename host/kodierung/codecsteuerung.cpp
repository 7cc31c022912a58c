/*
 * Chooses the codec candidate and the colour (SDR or HDR10) of the stream and switches between
 * them while it runs. Viewer messages are stored by session under one lock, and a block on the
 * capture queue then weighs decoder list, situation and machine abilities. The resulting wish is
 * checked, after which a switch closes the old session, changes the capture's form and opens the
 * new session in a later block, going back to the old codec on failure. Wishes and colour
 * decisions that arrive meanwhile are remembered and taken up when the switch ends. Plain globals
 * rely on the capture queue for their order, while atomics are shared between threads.
 */
#include "host/kodierung/codecsteuerung.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>

#include "host/basis/lebenslauf.h"
#include "host/basis/aufnahmeseite.h"
#include "host/basis/dienstseite.h"
#include "draht/draht.h"
#include "host/kodierung/codecwunsch.h"
#include "host/kodierung/einstellungslauf.h"
#include "host/kodierung/encoderstand.h"
#include "host/kodierung/faehigkeiten.h"
#include "host/kodierung/faltung.h"
#include "host/kodierung/h264grenzen.h"
#include "host/kodierung/kandidaten.h"
#include "host/kodierung/kodiertempo.h"
#include "host/kodierung/strom.h"
#include "host/basis/uhr.h"
#include "host/basis/protokoll.h"
#include "plattform/kompression.h"

namespace vx::host {

namespace {

// What the viewers sent, by the session it belongs to.
struct Zuschauerangaben {
    std::mutex sperre;
    // Kept apart from the list itself, because an admitted viewer without a list (flag set, list
    // empty) is handled differently from no admission at all.
    bool vorgemerkt_da = false;  // an admission's list waits for its greeting
    std::optional<DecoderListe> vorgemerkt;
    uint64_t generation = KEINE_SITZUNG;
    std::optional<DecoderListe> liste;
    // The display info arrives in its own message, after the list was bound, so it carries its own
    // session number; KEINE_SITZUNG means none has come yet.
    uint64_t anzeige_generation = KEINE_SITZUNG;
    std::optional<AnzeigeInfo> anzeige;
};
Zuschauerangaben& angaben() {
    static auto* a = new Zuschauerangaben;
    return *a;
}

// True while the current candidate came from the automatic choice. A later viewer without a
// decoder list then goes back to candidate 0 and does not inherit a choice made for somebody else.
std::atomic<bool> g_automatik{false};
// Copy of the unfolding flag from the session's list, so that it can be read without taking the
// lock.
std::atomic<bool> g_entfaltet{false};
std::atomic<bool> g_host_hdr{false};
// Set when a switch to HDR10 failed. It turns a yes into reason 6 until the host's HDR state or
// the viewer's display flags or wish change.
std::atomic<bool> g_hdr_gescheitert{false};
// The display's size before any fitting for H.264, 0 while unknown. Each switch fits from this
// size, so leaving H.264 brings back the full size.
std::atomic<int32_t> g_anzeige_breite{0}, g_anzeige_hoehe{0};

// Capture queue only.
int g_vorgemerkter_wunsch = -1;
bool g_hdr_nach_wechsel = false;      // a decision waits for the switch's end
bool g_frisch_vor_wechsel = false;    // a fresh session was pending when the switch began
bool g_hdr_nach_sperre = false;       // a decision waits for the 2 s to pass
// Host time of the last completed colour change; 0 means there was none, and then no waiting time
// applies.
uint64_t g_letzter_farbwechsel_us = 0;
constexpr uint64_t FARBWECHSEL_ABSTAND_US = 2'000'000;
// The last size whose fitting was logged, so that repeated calls with the same size write one
// line.
int32_t g_eingepasst_breite = 0, g_eingepasst_hoehe = 0;
// The situation of the last choice and its session; the switches so far.
std::optional<CodecLage> g_letzte_lage;
uint64_t g_letzte_lage_generation = KEINE_SITZUNG;
// Counts started switches. codecwahl_bei_lagewechsel compares it before and after a choice to
// learn whether the choice led to one.
uint64_t g_wechsel_zahl = 0;

// The session whose link the folding watcher found too narrow.
std::atomic<uint64_t> g_schmal_generation{KEINE_SITZUNG};

const char* name_von(int k) { return codec_kandidat(k).name; }

// A list without the extra block counts as not unfolding, whatever its flags field holds.
bool entfaltet(const DecoderListe& l) { return l.zusatz.da && (l.zusatz.flags & 1); }

std::optional<AnzeigeInfo> anzeige_der_sitzung() {
    Zuschauerangaben& a = angaben();
    std::lock_guard lock(a.sperre);
    if (a.anzeige_generation != dienstseite().generation()) return std::nullopt;
    return a.anzeige;
}

// The viewer's situation: its hints at connect time, then the settings in
// force once the viewer's own settings were applied.
CodecLage codeclage_bestimmen(const DecoderListe& liste, bool neuer_zuschauer) {
    const Einstellungswerte w = einstellungen_in_kraft();
    CodecLage lage = vx_ah_lage_beim_verbinden(&liste, w.spielmodus, w.bildrate);
    if (!neuer_zuschauer && einstellungen_der_sitzung(dienstseite().generation())) {
        lage.spielmodus = w.spielmodus ? 1 : 0;
        lage.bildrate = w.bildrate;
        // Both branches give kbit/s: the automatic start value already is, while a fixed rate is
        // in Mbit/s, so 40 becomes 40000.
        lage.kbit = w.automatik ? w.start_kbit : w.datenrate_mbit * 1000;
    }
    // Asks about a fixed candidate and not the running one, so the answer does not flip merely
    // because the codec was switched, which could otherwise set off another choice.
    lage.hdr_gewuenscht = hdr_grund_fuer(2) == 0 ? 1 : 0;
    lage.leitung_zu_schmal = g_schmal_generation.load() == dienstseite().generation() ? 1 : 0;
    return lage;
}

std::string lage_text(const CodecLage& l) {
    char rate[40], kbit[40];
    if (l.bildrate) std::snprintf(rate, sizeof rate, "%u Bilder/s", l.bildrate);
    else std::snprintf(rate, sizeof rate, "Bildrate unbekannt");
    if (l.kbit) std::snprintf(kbit, sizeof kbit, "%.1f Mbit/s", l.kbit / 1000.0);
    else std::snprintf(kbit, sizeof kbit, "Datenrate unbekannt");
    char t[200];
    std::snprintf(t, sizeof t, "; Lage: Spielmodus %s, %s, %s, %s%s", l.spielmodus ? "an" : "aus", rate, kbit,
                  l.hdr_gewuenscht ? "HDR10" : "SDR", l.leitung_zu_schmal ? ", Leitung zu schmal (bis zur Neuverbindung)" : "");
    return t;
}

void wahl_senden(const CodecErgebnis& r) {
    const Bytes b = vx_ah_wahl_kodieren(r.index, r.manuell, r.grund);
    dienstseite().senden(draht::AUS_CODECWAHL, b.data(), uint32_t(b.size()));
}

// The end of every switch: a fresh session that was pending before it and
// is still the only way to a session holds again; a remembered wish runs
// next.
void wechsel_schluss() {
    Encoderstand& e = encoderstand();
    // While this is set, hdr_entscheidung only takes a note and returns, so each way out of a
    // started switch has to come through here.
    e.wechsel_laeuft = 0;
    if (std::exchange(g_frisch_vor_wechsel, false) && !e.g_session)
        protokoll_zeile("Wechsel ohne Sitzung beendet - die ausstehende frische Sitzung gilt wieder");
    // A remembered wish goes before a remembered colour decision, because its switch settles the
    // colour for its candidate anyway. The colour mark then stays set until a later switch ends.
    if (g_vorgemerkter_wunsch >= 0) {
        const int w = g_vorgemerkter_wunsch;
        g_vorgemerkter_wunsch = -1;
        aufnahme_schlange().asynchron([w] { codecwunsch_bearbeiten(w); });
    } else if (g_hdr_nach_wechsel) {
        g_hdr_nach_wechsel = false;
        aufnahme_schlange().asynchron([] { hdr_entscheidung("nach dem Wechsel"); });
    }
}

const char* farbe_text(bool hdr) { return hdr ? "HDR10" : "SDR"; }

bool uebertragung_laeuft() { return aufnahmeseite().zuschauer_oder_aufnahmeclient(); }

// After a session of `k` opened: the viewer learns the codec, the rates go
// to the new session, a key picture starts it.
void neue_sitzung_melden(int k, bool hdr) {
    Encoderstand& e = encoderstand();
    e.aktueller_kandidat.store(k);
    if (dienstseite().zuschauer_da()) codecbeschreibung_senden();
    aufnahmeseite().testbild_erneuern();
    // The new session starts with no earlier pictures the viewer could build on, so it needs a key
    // picture first.
    schluesselbild_anfordern(e, GRUND_WECHSEL);
    if (dienstseite().zuschauer_da()) strominfo_senden();
    (void)hdr;
}

void alten_codec_wiederherstellen(int alt, bool alt_hdr, uint32_t b, uint32_t h) {
    if (!uebertragung_laeuft()) {
        protokoll_zeile("Alter Codec %s (%s) ohne Sitzung: keine laufende Uebertragung mehr - die frische Sitzung steht "
                        "aus",
                        name_von(alt), alt_hdr ? "HDR10" : "SDR");
        return;
    }
    // The failed attempt may already have set the new candidate's stream size, so the old size is
    // put back before the old session opens.
    stromgroesse_setzen(b, h);
    if (!sitzung_fuer_kandidat_oeffnen(alt, b, h, alt_hdr)) {
        protokoll_zeile("Auch der alte Codec %s laesst sich nicht mehr oeffnen - es kommt kein Bild mehr", name_von(alt));
        return;
    }
    neue_sitzung_melden(alt, alt_hdr);
    protokoll_zeile("Alter Codec laeuft wieder: %s, %s", name_von(alt), alt_hdr ? "HDR10" : "SDR");
}

}  // namespace

// ---- the viewer's inputs ------------------------------------------------------

void decoderliste_vormerken(const std::optional<DecoderListe>& liste) {
    Zuschauerangaben& a = angaben();
    std::lock_guard lock(a.sperre);
    a.vorgemerkt = liste;
    a.vorgemerkt_da = true;
}

void decoderliste_binden(uint64_t generation) {
    Zuschauerangaben& a = angaben();
    std::lock_guard lock(a.sperre);
    a.generation = generation;
    // The pending list is used up here, so it serves exactly one session. Without a pending
    // admission the session gets no list, not the one of the session before.
    a.liste = a.vorgemerkt_da ? a.vorgemerkt : std::nullopt;
    a.vorgemerkt.reset();
    a.vorgemerkt_da = false;
    // Display info belongs to the earlier session; until the new viewer sends its own, HDR
    // decisions run without any.
    a.anzeige.reset();
    a.anzeige_generation = KEINE_SITZUNG;
    g_entfaltet.store(a.liste && entfaltet(*a.liste));
}

std::optional<DecoderListe> decoderliste_der_sitzung(uint64_t generation) {
    Zuschauerangaben& a = angaben();
    std::lock_guard lock(a.sperre);
    if (a.generation != generation) return std::nullopt;
    return a.liste;
}

bool zuschauer_entfaltet() { return g_entfaltet.load(); }

bool codecwunsch_merken(uint64_t generation, uint8_t kandidat) {
    Zuschauerangaben& a = angaben();
    std::lock_guard lock(a.sperre);
    // False tells codecwunsch_eingang that there is no list to weigh the wish with, and that it
    // must be handled on its own.
    if (a.generation != generation || !a.liste) return false;
    // Written into the stored list, so later choices in this session, such as at the next stream
    // start, keep to the viewer's pick.
    a.liste->manuell = 1;
    a.liste->kandidat = kandidat;
    return true;
}

void codecwunsch_eingang(uint64_t generation, uint8_t kandidat) {
    // Recorded at once and not in the queued block, so a choice already waiting in the queue takes
    // the manual pick into account.
    const bool mit_liste = codecwunsch_merken(generation, kandidat);
    aufnahme_schlange().asynchron([generation, kandidat, mit_liste] {
        if (dienstseite().generation() != generation) return;
        if (mit_liste) {
            codecwahl_ausfuehren("IN_CODEC");
            return;
        }
        // The viewer picked this candidate itself, so it must not count as an automatic choice
        // when the next viewer comes.
        g_automatik.store(false);
        codecwunsch_bearbeiten(kandidat);
    });
}

void decoderliste_eingang(uint64_t generation, ByteSpan nutzlast) {
    DecoderListe l;
    if (!vx_ah_liste_lesen(nutzlast, l)) {
        protokoll_zeile("IN_DECODER ungueltig (%u Byte) - uebergangen", unsigned(nutzlast.size()));
        return;
    }
    protokoll_zeile("IN_DECODER: %s", vx_ah_liste_text(l).substr(0, 600).c_str());
    bool umgeschaltet = false;
    {
        Zuschauerangaben& a = angaben();
        std::lock_guard lock(a.sperre);
        if (a.generation != generation) return;
        // Replaces the stored list completely, including a manual pick that codecwunsch_merken
        // wrote into the old one; from here on the new list's own fields count.
        a.liste = l;
        // The exchange gives the old flag, so the candidate list goes out again only on a real
        // change, and only after the lock is released.
        umgeschaltet = g_entfaltet.exchange(entfaltet(l)) != entfaltet(l);
    }
    // The candidate list names the folded candidates only to a viewer that
    // unfolds: it goes out again in the new length.
    if (umgeschaltet) kandidatenliste_senden();
    aufnahme_schlange().asynchron([generation] {
        if (dienstseite().generation() == generation) codecwahl_ausfuehren("IN_DECODER");
    });
}

void anzeige_eingang(uint64_t generation, ByteSpan nutzlast) {
    AnzeigeInfo info;
    if (!vx_hdr_anzeige_lesen(nutzlast.data(), nutzlast.size(), info)) {
        protokoll_zeile("IN_ANZEIGE ungueltig (%u Byte) - uebergangen", unsigned(nutzlast.size()));
        return;
    }
    Zuschauerangaben& a = angaben();
    std::lock_guard lock(a.sperre);
    if (a.generation != generation) return;
    // Brightness and headroom are left out of the comparison. They can change often, and counting
    // them would allow a failed HDR10 switch to be tried again each time.
    const bool anders = a.anzeige_generation != generation || !a.anzeige || a.anzeige->flags != info.flags ||
                        a.anzeige->wunsch != info.wunsch;
    if (anders) g_hdr_gescheitert.store(false);
    a.anzeige = info;
    a.anzeige_generation = generation;
    protokoll_zeile("IN_ANZEIGE: Schirm %s, Darstellung %s, Wunsch %d, Weiss %u nit, Spitze %u nit, Kopfraum %.2f/%.2f",
                    (info.flags & 1) ? "HDR" : "SDR", (info.flags & 2) ? "ja" : "nein", int(info.wunsch),
                    unsigned(info.weiss), unsigned(info.spitze), info.kopfraum / 100.0, info.kopfraum_moeglich / 100.0);
    aufnahme_schlange().asynchron([generation] {
        if (dienstseite().generation() == generation) hdr_entscheidung("IN_ANZEIGE");
    });
}

// ---- what this machine can encode -------------------------------------------

int kandidat_nutzbar(int c, int32_t w, int32_t h) {
    // The range check comes first because the number can come straight from a viewer's byte, up to
    // 255, and would otherwise index past the tables. An unfolded candidate is then usable at any
    // size, since H.264 is fitted later.
    if (c < 0 || c >= KANDIDATEN || !kandidat_faehigkeit(c).verfuegbar.load()) return 0;
    if (!codec_kandidat(c).gefaltet) return 1;
    if (faltung_gescheitert().load()) return 0;
    // Without a known size a folded candidate passes as soon as both folding limits are known;
    // with a size it also has to pass the size check.
    if (w <= 0 || h <= 0) return faltgrenze().breite.load() > 0 && faltgrenze().hoehe.load() > 0 ? 1 : 0;
    std::string zusatz;
    return faltgroesse_pruefen(uint32_t(w), uint32_t(h), zusatz) ? 1 : 0;
}

bool kandidat_waehlen(const DecoderListe& liste, int32_t w, int32_t h, const CodecLage& lage, CodecErgebnis& aus,
                      int ohne) {
    // A screen larger than H.264 takes: the roles by each candidate's time
    // at the size it would encode, within the budget the start probe kept.
    const int32_t budget = budget_bildrate(int32_t(lage.bildrate), encoderstand().bildschirm_hz.load());
    const Groessenrollen gross = rollen_bei_groesse(w, h, budget);
    std::array<WahlKandidat, KANDIDATEN> zeilen{};
    for (int c = 0; c < KANDIDATEN; ++c) {
        const CodecKandidat& k = codec_kandidat(c);
        WahlKandidat& z = zeilen[size_t(c)];
        z.index = uint8_t(c);
        z.codec = codecklasse_von(k);
        z.nativ444 = uint8_t(k.nativ444);
        z.zehn_bit = uint8_t(k.zehn_bit);
        // `ohne` leaves one candidate out of the choice by marking it unusable, which lets
        // startkandidat_ohne look for a replacement.
        z.nutzbar = uint8_t(c != ohne && kandidat_nutzbar(c, w, h));
        z.hardware = uint8_t(kandidat_faehigkeit(c).hardware.load());
        z.gefaltet = uint8_t(k.gefaltet);
        z.ausgenommen = z.gefaltet;
        int32_t b = w, hh = h;
        if (k.codec == CODEC_AVC1 && w > 0 && h > 0) {
            vx_h264_einpassen(w, h, h264_grenzen(), b, hh);
            z.eingepasst = (b != w || hh != h) ? 1 : 0;
        }
        // Once speeds were measured for this screen size, they replace the general hardware flag,
        // because a candidate that is fast at small sizes may be too slow here. Folded candidates
        // keep the general flag.
        if (gross.gemessen && !k.gefaltet) {
            z.hardware = gross.hardware[size_t(c)];
            z.tempo_bei_groesse = 1;
            z.bilder_je_s = gross.bilder_je_s[size_t(c)];
        }
        // The size here is what the encoder would really see. A folded picture is twice as large
        // in each direction, so a 1920x1080 display counts as 3840x2160, while H.264 enters with
        // its fitted size.
        const uint32_t faktor = k.gefaltet ? 2 : 1;
        z.breite = uint32_t(std::max(b, 0)) * faktor;
        z.hoehe = uint32_t(std::max(hh, 0)) * faktor;
    }
    return vx_ah_waehlen_lage(zeilen, &liste, &lage, aus);
}

uint32_t faltung_faehigkeitsbit(bool entfaltet) {
    const bool gefaltet_da = kandidat_faehigkeit(6).verfuegbar.load() || kandidat_faehigkeit(7).verfuegbar.load();
    const bool grenze = faltgrenze().breite.load() > 0 && faltgrenze().hoehe.load() > 0;
    // The bit is offered only if all four conditions hold: the viewer unfolds, a folded candidate
    // exists, folding has not failed in this run, and both size limits are known.
    return entfaltet && gefaltet_da && !faltung_gescheitert().load() && grenze ? 128 : 0;
}

void kandidatenliste_senden() {
    // Eight fixed entries, so KANDIDATEN must not grow beyond eight without changing these arrays.
    std::array<uint8_t, 8> nutzbar{}, hardware{};
    for (int c = 0; c < KANDIDATEN; ++c) {
        // Folded candidates depend on the display's size and on folding still working, so they go
        // through the full check; for the others availability is enough.
        nutzbar[size_t(c)] = uint8_t(codec_kandidat(c).gefaltet
                                         ? kandidat_nutzbar(c, g_anzeige_breite.load(), g_anzeige_hoehe.load())
                                         : kandidat_faehigkeit(c).verfuegbar.load());
        hardware[size_t(c)] = uint8_t(kandidat_faehigkeit(c).hardware.load());
    }
    Bytes b = kandidatenliste_kodieren(zuschauer_entfaltet(), nutzbar, hardware);
    dienstseite().senden(draht::AUS_KANDIDATEN, b.data(), uint32_t(b.size()));
}

// ---- capture queue ----------------------------------------------------------------

void anzeigegroesse_setzen(int32_t breite, int32_t hoehe) {
    g_anzeige_breite.store(breite);
    g_anzeige_hoehe.store(hoehe);
}

int32_t anzeige_breite() { return g_anzeige_breite.load(); }
int32_t anzeige_hoehe() { return g_anzeige_hoehe.load(); }

// Changes the size in place, and only for H.264 with a known size. Both sides shrink together to
// keep the aspect ratio, so the result can be smaller than the display in both directions.
void fuer_kandidat_einpassen(int k, int32_t& b, int32_t& h) {
    if (codec_kandidat(k).codec != CODEC_AVC1 || b <= 0 || h <= 0) return;
    int32_t nb = b, nh = h;
    vx_h264_einpassen(b, h, h264_grenzen(), nb, nh);
    if ((nb != b || nh != h) && (b != g_eingepasst_breite || h != g_eingepasst_hoehe)) {
        g_eingepasst_breite = b;
        g_eingepasst_hoehe = h;
        protokoll_zeile("Stromgroesse: %dx%d ist fuer H.264 zu gross (hoechstens %d Bildpunkte je Seite und %d "
                        "Makrobloecke) - eingepasst auf %dx%d bei gleichem Seitenverhaeltnis, die einzige Ausnahme von "
                        "nativ",
                        b, h, int(h264_grenzen().seite), int(h264_grenzen().makrobloecke), nb, nh);
    }
    b = nb;
    h = nh;
}

int hdr_grund_fuer(int k) {
    const std::optional<AnzeigeInfo> info = anzeige_der_sitzung();
    const bool kann = k >= 0 && k < KANDIDATEN && kandidat_faehigkeit(k).hdr.load() != 0;
    int grund = vx_hdr_entscheiden(g_host_hdr.load(), kann, k, info ? &*info : nullptr);
    // Reason 0 means HDR10 goes. An earlier failure overrides only that yes; other reasons keep
    // their number, so the viewer still learns the actual cause.
    return grund == 0 && g_hdr_gescheitert.load() ? 6 : grund;
}

// A folded candidate without a viewer that unfolds: back to candidate 0,
// at once when a stream runs, else for the next stream.
static void zum_startkandidaten(Encoderstand& e, const char* anlass, int aktuell) {
    // Candidate 0 is forced here and not picked by the automatic choice, so the mark must not stay
    // for the next viewer.
    g_automatik.store(false);
    // A running switch counts as a running stream: the wish for candidate 0 is then handled
    // through the normal path, where it can be remembered until the switch ends.
    if (aufnahmeseite().laeuft() || e.wechsel_laeuft) {
        protokoll_zeile("Codecwahl (%s): %s nur fuer einen Zuschauer, der zurueckfaltet - zurueck zum Startkandidaten %s",
                        anlass, name_von(aktuell), name_von(0));
        codecwunsch_bearbeiten(0);
    } else {
        e.aktueller_kandidat.store(0);
        protokoll_zeile("Codecwahl (%s): %s nur fuer einen Zuschauer, der zurueckfaltet - der naechste Strom beginnt mit "
                        "%s",
                        anlass, name_von(aktuell), name_von(0));
    }
}

void faltung_abschalten(const std::string& grund) {
    int32_t erwartet = 0;
    // Only the first caller gets past the compare-exchange, so a failure reported several times is
    // logged and handled once.
    if (!faltung_gescheitert().compare_exchange_strong(erwartet, 1)) return;
    protokoll_zeile("4:4:4 ueber die Grafikkarte: die Faltung auf der Karte geht nicht (%s) - fuer diesen Lauf nicht "
                    "mehr vorhanden",
                    grund.empty() ? "?" : grund.c_str());
    aufnahme_schlange().asynchron([] { faltung_zurueckfallen("Faltung auf der Karte geht nicht"); });
}

void faltung_zurueckfallen(const char* anlass) {
    Encoderstand& e = encoderstand();
    {
        Zuschauerangaben& a = angaben();
        std::lock_guard lock(a.sperre);
        if (a.generation == dienstseite().generation() && a.liste) {
            // Queued because the choice takes the lock held here, and std::mutex cannot be locked
            // twice by one thread. With folding marked as failed, the new choice finds the folded
            // candidates unusable. `anlass` is kept as a pointer and must outlive the block.
            aufnahme_schlange().asynchron([anlass] { codecwahl_ausfuehren(anlass); });
            return;
        }
    }
    const int aktuell = e.aktueller_kandidat.load();
    // Without a list there is nothing to choose from, so only a running folded candidate needs
    // action.
    if (!codec_kandidat(aktuell).gefaltet) return;
    zum_startkandidaten(e, anlass, aktuell);
}

void hdr_scheitern_merken() { g_hdr_gescheitert.store(true); }

void farbwechsel_vermerken() { g_letzter_farbwechsel_us = uint64_t(hostzeit_us()); }

void hdr_entscheidung(const char* anlass) {
    Encoderstand& e = encoderstand();
    if (!dienstseite().zuschauer_da() || e.haengt.load()) return;
    if (e.wechsel_laeuft) {
        // One mark is enough however many decisions arrive during the switch, since the later
        // decision reads the state afresh.
        g_hdr_nach_wechsel = true;
        return;
    }
    // The viewer's situation may call for another candidate first; its
    // switch carries the colour along.
    if (codecwahl_bei_lagewechsel(anlass)) return;
    const int k = e.aktueller_kandidat.load();
    const int grund = hdr_grund_fuer(k);
    const bool gewuenscht = grund == 0;
    const bool jetzt = e.hdr.load() != 0;
    // The colour is switched only on an open session with running capture. In other cases the code
    // below just brings the reported reason up to date.
    if (gewuenscht != jetzt && e.g_session && aufnahmeseite().laeuft()) {
        const uint64_t t = uint64_t(hostzeit_us());
        // Keeps two colour changes at least two seconds apart. With the last change at 10.0 s and
        // a decision at 11.5 s, `rest` is 0.5 s, and the decision is made anew at 12.0 s from the
        // state at that time.
        if (g_letzter_farbwechsel_us && t < g_letzter_farbwechsel_us + FARBWECHSEL_ABSTAND_US) {
            // A delayed decision is already queued and will see this change as well.
            if (g_hdr_nach_sperre) return;
            g_hdr_nach_sperre = true;
            const uint64_t rest = g_letzter_farbwechsel_us + FARBWECHSEL_ABSTAND_US - t;
            protokoll_zeile("HDR-Entscheidung (%s): %s, Grund %d (%s) - der letzte Farbwechsel ist keine 2 s her, in "
                            "%.1f s",
                            anlass, farbe_text(gewuenscht), grund, vx_hdr_grund_text(grund), rest / 1e6);
            aufnahme_schlange().nach(std::chrono::microseconds(rest), [] {
                g_hdr_nach_sperre = false;
                hdr_entscheidung("nach der Sperre");
            });
            return;
        }
        protokoll_zeile("HDR-Entscheidung (%s): %s, Grund %d (%s) - Farbwechsel %s -> %s", anlass, farbe_text(gewuenscht),
                        grund, vx_hdr_grund_text(grund), farbe_text(jetzt), farbe_text(gewuenscht));
        // The same candidate with the other colour still takes the full path of a switch, because
        // a new session is needed.
        codec_wechseln(k, gewuenscht);
        return;
    }
    // Describes the stream as it runs: 0 while it is HDR10, 6 when HDR10 is wanted but not
    // running, else the reason against it. Comparing with the last reported value avoids repeating
    // the same stream info.
    const int melden = jetzt ? 0 : (gewuenscht ? 6 : grund);
    const int vorher = strominfo_hdr_grund();
    if (melden != vorher) {
        protokoll_zeile("HDR-Entscheidung (%s): %s, Grund %d (%s) - vorher Grund %d (%s), neue Strominfo", anlass,
                        farbe_text(gewuenscht), melden, vx_hdr_grund_text(melden), vorher, vx_hdr_grund_text(vorher));
        strominfo_senden();
    }
}

void host_hdr_setzen(bool hdr) {
    // Unlike host_hdr_vergleichen this queues no decision and writes no line; it only records the
    // state and allows HDR10 again after a change.
    if (g_host_hdr.exchange(hdr) != hdr) g_hdr_gescheitert.store(false);
}

void host_hdr_vergleichen(bool hdr, double edr, const char* grund) {
    if (g_host_hdr.exchange(hdr) == hdr) return;
    g_hdr_gescheitert.store(false);
    protokoll_zeile("Bildschirm des Hosts: HDR %s (EDR-Kopfraum %.2f) - %s", hdr ? "an" : "aus", edr, grund);
    if (dienstseite().zuschauer_da()) aufnahme_schlange().asynchron([] { hdr_entscheidung("HDR am Host"); });
}

void hdr_am_host_pruefen() {
    const uint32_t id = aufnahmeseite().gestreamte_bildschirm_id();
    if (id == 0) return;
    double edr = 0;
    aufnahmeseite().bildschirm_edr(id, &edr, nullptr);
    // A headroom of 1.0 means the display shows nothing brighter than SDR white, so only larger
    // values count as HDR; a failed reading leaves 0 and counts as SDR if the call does not write
    // the value.
    host_hdr_vergleichen(edr > 1.0, edr, "EDR-Kopfraum geaendert");
}

namespace {

// The list a stream start chooses with: the admitted viewer's (a new
// viewer), else the current session's.
std::optional<DecoderListe> startliste(bool& neuer_zuschauer) {
    Zuschauerangaben& a = angaben();
    std::lock_guard lock(a.sperre);
    // Reported separately from the list, because a new viewer may have sent none;
    // startkandidat_bestimmen handles that case differently from a restart for the same viewer.
    neuer_zuschauer = a.vorgemerkt_da;
    if (a.vorgemerkt_da) return a.vorgemerkt;
    if (a.generation == dienstseite().generation()) return a.liste;
    return std::nullopt;
}

// The viewer's hints at connect time.
CodecLage startlage(const DecoderListe& liste) {
    const Einstellungswerte s = einstellungen_in_kraft();
    return vx_ah_lage_beim_verbinden(&liste, s.spielmodus, s.bildrate);
}

}  // namespace

int startkandidat_bestimmen(int32_t w, int32_t h) {
    Encoderstand& e = encoderstand();
    bool neuer_zuschauer = false;
    const std::optional<DecoderListe> liste = startliste(neuer_zuschauer);
    const int alt = e.aktueller_kandidat.load();
    if (!liste) {
        // A restart for the same viewer without a list keeps the current candidate.
        if (!neuer_zuschauer) return alt;
        std::string grund;
        // Hands over whether the old candidate was an automatic choice and clears the mark in the
        // same step, since that choice was made for the previous viewer.
        const int k = startkandidat_ohne_liste(alt, g_automatik.exchange(false), grund);
        if (!grund.empty()) {
            protokoll_zeile("Codecwahl fuer den neuen Zuschauer: keine Decoderliste - Startkandidat %s statt %s (%s)",
                            name_von(k), name_von(alt), grund.c_str());
            e.aktueller_kandidat.store(k);
        }
        return k;
    }
    CodecErgebnis r;
    if (!kandidat_waehlen(*liste, w, h, startlage(*liste), r)) {
        // If the viewer can decode none of the candidates the current one stays, unless it is
        // folded and the viewer cannot unfold it or it is not usable at this size; then candidate
        // 0 takes its place.
        if (codec_kandidat(alt).gefaltet && (!entfaltet(*liste) || !kandidat_nutzbar(alt, w, h)))
            e.aktueller_kandidat.store(0);
        return e.aktueller_kandidat.load();
    }
    g_automatik.store(!r.manuell);
    if (r.index != alt) {
        protokoll_zeile("Codecwahl fuer %s: %s statt %s (%s)", neuer_zuschauer ? "den neuen Zuschauer" : "den neuen Strom",
                        name_von(r.index), name_von(alt), vx_ah_grund_text(r.grund));
        // Stored before the first session opens, so the stream begins with the right codec and
        // needs no switch.
        e.aktueller_kandidat.store(r.index);
    }
    return r.index;
}

int startkandidat_ohne(int ohne, int32_t w, int32_t h) {
    bool neuer_zuschauer = false;
    const std::optional<DecoderListe> liste = startliste(neuer_zuschauer);
    CodecErgebnis r;
    // A replacement must be unfolded as well. With no list, no possible choice or a folded result,
    // candidate 0 is taken and the automatic mark is cleared.
    const bool gewaehlt = liste && kandidat_waehlen(*liste, w, h, startlage(*liste), r, ohne) &&
                          !codec_kandidat(r.index).gefaltet;
    const int k = gewaehlt ? r.index : 0;
    g_automatik.store(gewaehlt && !r.manuell);
    encoderstand().aktueller_kandidat.store(k);
    return k;
}

void codecwahl_ausfuehren(const char* anlass) { codecwahl_ausfuehren(anlass, false); }

void codecwahl_ausfuehren(const char* anlass, bool neuer_zuschauer) {
    Encoderstand& e = encoderstand();
    const std::optional<DecoderListe> liste = decoderliste_der_sitzung(dienstseite().generation());
    if (!liste) return;
    const CodecLage lage = codeclage_bestimmen(*liste, neuer_zuschauer);
    // Remembered before the choice is made, so that the same situation does not set off another
    // choice even if this one finds no candidate.
    g_letzte_lage = lage;
    g_letzte_lage_generation = dienstseite().generation();
    const int aktuell = e.aktueller_kandidat.load();
    CodecErgebnis r;
    if (!kandidat_waehlen(*liste, g_anzeige_breite.load(), g_anzeige_hoehe.load(), lage, r)) {
        protokoll_zeile("Codecwahl (%s): der Client kann keinen Kandidaten decodieren - es bleibt %s", anlass,
                        name_von(aktuell));
        if (codec_kandidat(aktuell).gefaltet &&
            (!entfaltet(*liste) || !kandidat_nutzbar(aktuell, g_anzeige_breite.load(), g_anzeige_hoehe.load()))) {
            zum_startkandidaten(e, anlass, aktuell);
        }
        return;
    }
    // Sent even when the chosen candidate already runs, because the viewer also wants the reason
    // and whether the pick was manual.
    wahl_senden(r);
    g_automatik.store(!r.manuell);
    protokoll_zeile("Codecwahl (%s, %s): %s - %s%s%s", anlass, r.manuell ? "manuell" : "automatisch", name_von(r.index),
                    vx_ah_grund_text(r.grund), r.index == aktuell ? " (laeuft bereits)" : "",
                    !r.manuell && (liste->zusatz.da && (liste->zusatz.flags & 1)) ? lage_text(lage).c_str() : "");
    // During a switch `aktuell` still names the old candidate. If the choice falls on that one,
    // the wish must go through all the same, or the running switch would end on the wrong codec.
    if (r.index != aktuell || e.wechsel_laeuft) codecwunsch_bearbeiten(r.index);
}

bool codecwahl_bei_lagewechsel(const char* anlass) {
    const uint64_t generation = dienstseite().generation();
    const std::optional<DecoderListe> liste = decoderliste_der_sitzung(generation);
    // Only a viewer that unfolds and leaves the choice to the host is chosen for again; a manual
    // pick stays whatever the situation.
    if (!liste || !entfaltet(*liste) || liste->manuell) return false;
    const CodecLage lage = codeclage_bestimmen(*liste, false);
    const bool gefaltet = codec_kandidat(encoderstand().aktueller_kandidat.load()).gefaltet;
    if (g_letzte_lage && g_letzte_lage_generation == generation && !vx_ah_lage_anders(*g_letzte_lage, lage, gefaltet))
        return false;
    const uint64_t vorher = g_wechsel_zahl;
    codecwahl_ausfuehren(anlass);
    // True only if a switch really started. If the choice confirmed the running candidate,
    // hdr_entscheidung goes on and settles the colour itself.
    return g_wechsel_zahl != vorher;
}

uint32_t faltwaechter_schwelle() {
    const uint64_t generation = dienstseite().generation();
    const std::optional<DecoderListe> liste = decoderliste_der_sitzung(generation);
    const bool gefaltet = codec_kandidat(encoderstand().aktueller_kandidat.load()).gefaltet;
    // 0 means there is nothing to watch: folding is not in use, was not chosen automatically, or
    // this session's link was already found too narrow.
    if (!liste || !entfaltet(*liste) || g_schmal_generation.load() == generation || !gefaltet || !g_automatik.load())
        return 0;
    // At least 1, so an unset frame rate does not enter the threshold as zero.
    const uint32_t fps = std::max<uint32_t>(einstellungen_in_kraft().bildrate, 1);
    return vx_ah_falt_schwelle_kbit(uint32_t(std::max(g_anzeige_breite.load(), 0)),
                                    uint32_t(std::max(g_anzeige_hoehe.load(), 0)), fps);
}

void leitung_zu_schmal_melden(const std::string& befund) {
    const uint64_t generation = dienstseite().generation();
    // The exchange lets a finding count once per session. As the session number is stored and not
    // a plain flag, a new connection starts unmarked without any reset.
    if (g_schmal_generation.exchange(generation) == generation) return;
    protokoll_zeile("Codecwahl: die Leitung traegt 4:4:4 ueber die Grafikkarte nicht - %s; fuer den Rest der "
                    "Verbindung 4:2:0",
                    befund.c_str());
    aufnahme_schlange().asynchron([generation] {
        if (dienstseite().generation() == generation) codecwahl_bei_lagewechsel("Leitung zu schmal");
    });
}

void zuschauer_ohne_faltung() {
    Encoderstand& e = encoderstand();
    const int aktuell = e.aktueller_kandidat.load();
    if (codec_kandidat(aktuell).gefaltet) zum_startkandidaten(e, "Zuschauer ohne Faltung", aktuell);
}

void codecwahl_neuer_zuschauer() {
    Encoderstand& e = encoderstand();
    if (decoderliste_der_sitzung(dienstseite().generation())) {
        codecwahl_ausfuehren("neuer Zuschauer", true);
        return;
    }
    const char* anlass = "Zuschauer ohne Decoderliste";
    const int aktuell = e.aktueller_kandidat.load();
    // A switch in progress counts as running even while no session is open, so the way back goes
    // through the wish path and not around it.
    const bool laeuft = aufnahmeseite().laeuft() || e.wechsel_laeuft;
    if (codec_kandidat(aktuell).gefaltet) {
        g_automatik.store(false);
        if (laeuft) {
            protokoll_zeile("Codecwahl (%s): %s nur fuer einen Zuschauer, der zurueckfaltet - zurueck zum "
                            "Startkandidaten %s",
                            anlass, name_von(aktuell), name_von(0));
            codecwunsch_bearbeiten(0);
        } else {
            e.aktueller_kandidat.store(0);
        }
        return;
    }
    // An automatic choice does not carry over to a viewer without a list, while a candidate that
    // was not chosen automatically stays. A running switch counts too, since candidate 0 may be
    // the one just being left.
    if (g_automatik.exchange(false) && (aktuell != 0 || e.wechsel_laeuft)) {
        if (laeuft) {
            protokoll_zeile("Codecwahl (%s): keine Decoderliste - zurueck zum Startkandidaten %s (die Automatik galt "
                            "dem vorigen Zuschauer)",
                            anlass, name_von(0));
            codecwunsch_bearbeiten(0);
        } else {
            protokoll_zeile("Codecwahl (%s): keine Decoderliste - der naechste Strom beginnt mit dem Startkandidaten "
                            "%s statt %s",
                            anlass, name_von(0), name_von(aktuell));
            e.aktueller_kandidat.store(0);
        }
        return;
    }
    if (aktuell == 0) protokoll_zeile("Codecwahl (%s): der Startkandidat %s laeuft bereits", anlass, name_von(0));
}

void codecwunsch_bearbeiten(int c) {
    Encoderstand& e = encoderstand();
    Wunschlage l;
    l.kandidat = c;
    l.nutzbar = kandidat_nutzbar(c, g_anzeige_breite.load(), g_anzeige_hoehe.load()) != 0;
    // The range is checked before each table access, because an invalid number from a viewer gets
    // this far and is turned down only by codecwunsch_pruefen.
    l.gefaltet = c >= 0 && c < KANDIDATEN && codec_kandidat(c).gefaltet;
    l.zuschauer_faltet = zuschauer_entfaltet();
    l.encoder_steht = e.haengt.load() != 0;
    l.wechsel_laeuft = e.wechsel_laeuft != 0;
    l.hdr_fuer_wunsch = c >= 0 && c < KANDIDATEN && hdr_grund_fuer(c) == 0;
    l.aktueller = e.aktueller_kandidat.load();
    l.hdr_jetzt = e.hdr.load() != 0;
    l.sitzung_da = e.g_session != nullptr;
    l.aufnahme_da = aufnahmeseite().laeuft();
    const WunschFolge f = codecwunsch_pruefen(l);
    // There is room for one remembered wish; a later one replaces it, so the viewer's last pick
    // wins when the switch ends.
    if (f == WunschFolge::Vorgemerkt) g_vorgemerkter_wunsch = c;
    if (f != WunschFolge::Wechseln) {
        protokoll_zeile("%s", codecwunsch_zeile(f, c).c_str());
        return;
    }
    // Uses the colour worked out for the wished candidate, so codec and colour change in one
    // switch and not in two.
    codec_wechseln(c, l.hdr_fuer_wunsch);
}

namespace {

// What the second half of a switch needs of the first.
struct Wechselplan {
    int kandidat = 0;
    bool hdr = false;
    int alt = 0;
    bool alt_hdr = false;
    // The capture's form before the switch, needed to put it back if the new session does not
    // open.
    uint32_t alt_format = 0, alt_b = 0, alt_h = 0;
    bool alt_pq = false;
    // The encoder's size before the switch. It is kept apart from the capture's size, because the
    // old session is reopened with exactly this one.
    uint32_t alt_strom_b = 0, alt_strom_h = 0;
    int32_t b = 0, h = 0;
    // True when the capture was asked for a new form; only then does a failed open have to change
    // it back.
    bool aufnahme_anders = false;
};

// Test switch: while the file named by VX_UMSTELLEN_HALT exists, the
// capture's update of a switch has not completed (a platform whose capture
// takes its time to take a new form).
bool umstellung_haelt() {
    const char* datei = std::getenv("VX_UMSTELLEN_HALT");
    std::error_code f;
    // The overload with an error code does not throw; a check that fails counts as file not there,
    // so the switch goes on.
    return datei && *datei && std::filesystem::exists(datei, f);
}

void codecwechsel_vollziehen(const Wechselplan& w);

// The capture's update completes on its own time: the rest of the switch
// follows as a block of its own on the capture queue, so that wishes, a
// display switch and an HDR decision that came meanwhile find the switch
// running.
void nach_der_umstellung(const Wechselplan& w) {
    if (umstellung_haelt()) {
        // Looks again every 50 ms without blocking the capture queue. The plan is copied into each
        // block, since the one in codec_wechseln is gone by then.
        aufnahme_schlange().nach(std::chrono::milliseconds(50), [w] { nach_der_umstellung(w); });
        return;
    }
    aufnahme_schlange().asynchron([w] { codecwechsel_vollziehen(w); });
}

void codecwechsel_vollziehen(const Wechselplan& w) {
    Encoderstand& e = encoderstand();
    const CodecKandidat& k = codec_kandidat(w.kandidat);
    const char* farbe = farbe_text(w.hdr);
    // Between the two halves other blocks can run on this queue. If one of them opened a session,
    // that one is kept and this switch ends without touching it.
    if (e.g_session) {
        protokoll_zeile("Codecwechsel auf %s verworfen: der Strom wurde inzwischen neu aufgebaut", k.name);
        wechsel_schluss();
        return;
    }
    // Nobody receives any more, so no session is opened, but the candidate is stored and applies
    // to the next fresh session.
    if (!uebertragung_laeuft()) {
        e.aktueller_kandidat.store(w.kandidat);
        protokoll_zeile("Codecwechsel auf %s (%s) ohne Sitzung beendet: keine laufende Uebertragung mehr - der "
                        "Kandidat gilt, die frische Sitzung steht aus",
                        k.name, farbe);
        wechsel_schluss();
        return;
    }
    stromgroesse_setzen(uint32_t(w.b), uint32_t(w.h));
    if (!sitzung_fuer_kandidat_oeffnen(w.kandidat, uint32_t(w.b), uint32_t(w.h), w.hdr)) {
        protokoll_zeile("Codecwechsel auf %s (%s) fehlgeschlagen - baue %s (%s) wieder auf", k.name, farbe,
                        name_von(w.alt), farbe_text(w.alt_hdr));
        // Only a step from SDR to HDR10 counts as an HDR failure. The mark makes hdr_grund_fuer
        // answer 6, so the repeated wish below runs in SDR and cannot fail the same way in a loop.
        // A wish already waiting is not overwritten.
        if (w.hdr && !w.alt_hdr) {
            hdr_scheitern_merken();
            protokoll_zeile("Wechsel nach HDR10 gescheitert - nur noch SDR (Grund 6), bis sich die Lage aendert");
            // The wished candidate is tried again in SDR once the old one runs.
            if (g_vorgemerkter_wunsch < 0) g_vorgemerkter_wunsch = w.kandidat;
        }
        // The capture goes back to its old form before the old session is opened, so that session
        // gets pictures in the form it was set up for.
        if (w.aufnahme_anders) {
            std::string fehler;
            if (!aufnahmeseite().umstellen(w.alt_format, w.alt_b, w.alt_h, w.alt_pq, fehler))
                protokoll_zeile("Aufnahmeformat liess sich nicht zuruecksetzen: %s", fehler.c_str());
        }
        alten_codec_wiederherstellen(w.alt, w.alt_hdr, w.alt_strom_b, w.alt_strom_h);
        wechsel_schluss();
        return;
    }
    // Noted only after the session opened, so a failed attempt does not start the two-second wait
    // for the next colour change.
    if (w.hdr != w.alt_hdr) farbwechsel_vermerken();
    neue_sitzung_melden(w.kandidat, w.hdr);
    protokoll_zeile("Codec gewechselt: %s, %s", k.name, farbe);
    wechsel_schluss();
}

}  // namespace

void codec_wechseln(int c, bool hdr) {
    Encoderstand& e = encoderstand();
    const CodecKandidat& k = codec_kandidat(c);
    const char* farbe = farbe_text(hdr);
    // Leaves before the switch is marked as running, so this exit needs no wechsel_schluss, unlike
    // those below.
    if (e.haengt.load()) {
        protokoll_zeile("Wechsel auf %s (%s) entfaellt: die Encoder-Sitzung antwortet nicht", k.name, farbe);
        return;
    }
    e.wechsel_laeuft = 1;
    // Read before the old session is closed and a key picture requested, so it shows what was
    // pending before the switch began.
    g_frisch_vor_wechsel = e.ausstehend != 0;
    ++g_wechsel_zahl;
    Wechselplan w;
    w.kandidat = c;
    w.hdr = hdr;
    w.alt = e.aktueller_kandidat.load();
    w.alt_hdr = e.hdr.load() != 0;
    const char* alt_farbe = farbe_text(w.alt_hdr);
    if (w.alt == c) {
        protokoll_zeile("Farbwechsel: %s -> %s (%s)", alt_farbe, farbe, k.name);
    } else {
        char zusatz[64] = "";
        if (w.alt_hdr != hdr) std::snprintf(zusatz, sizeof zusatz, ", Farbe %s -> %s", alt_farbe, farbe);
        protokoll_zeile("Codecwechsel: %s -> %s%s", name_von(w.alt), k.name, zusatz);
    }

    // Must be read before the capture is changed, since both failure paths rely on these values.
    aufnahmeseite().vorgabe_lesen(w.alt_format, w.alt_b, w.alt_h, w.alt_pq);
    w.alt_strom_b = e.breite;
    w.alt_strom_h = e.hoehe;
    w.b = g_anzeige_breite.load();
    w.h = g_anzeige_hoehe.load();
    // With no display size known yet, the encoder's present size is kept and not fitted.
    if (w.b <= 0 || w.h <= 0) {
        w.b = int32_t(e.breite);
        w.h = int32_t(e.hoehe);
    } else {
        fuer_kandidat_einpassen(c, w.b, w.h);
    }
    const uint32_t format = kandidat_eingabeformat(c);

    // The old session is closed before the capture changes its form. A failed close ends the
    // switch only when the encoder hangs; otherwise it goes on.
    if (e.g_session && !encoder_sitzung_aufloesen() && e.haengt.load()) {
        protokoll_zeile("Wechsel abgebrochen: die Encoder-Sitzung antwortet nicht");
        wechsel_schluss();
        return;
    }
    // Closing the old session can take a while, and the last receiver may have left by then. The
    // current candidate stays the old one in that case.
    if (!uebertragung_laeuft()) {
        protokoll_zeile("Wechsel auf %s (%s) entfaellt: nach dem Abschluss der alten Sitzung laeuft keine Uebertragung "
                        "mehr",
                        k.name, farbe);
        wechsel_schluss();
        return;
    }
    schluesselbild_anfordern(e, GRUND_WECHSEL);
    // Compared with what the capture was asked for before, not with the encoder's size. If nothing
    // differs, for example between two codecs with the same input format and size, the capture is
    // left alone.
    w.aufnahme_anders = format != w.alt_format || uint32_t(w.b) != w.alt_b || uint32_t(w.h) != w.alt_h ||
                        hdr != w.alt_pq;
    if (w.aufnahme_anders) {
        // A pixel format code holds four characters with the first in the highest byte, so
        // 0x34323076 reads as 420v.
        auto vier = [](uint32_t f) { return std::string{char(f >> 24), char(f >> 16), char(f >> 8), char(f)}; };
        if (format != w.alt_format)
            protokoll_zeile("Aufnahmeformat: %s -> %s", vier(w.alt_format).c_str(), vier(format).c_str());
        if (hdr != w.alt_pq)
            protokoll_zeile("Aufnahme: %s -> %s%s", farbe_text(w.alt_pq), farbe_text(hdr),
                            hdr ? " - lokal, BT.2100 PQ, Matrix BT.2020" : "");
        if (uint32_t(w.b) != w.alt_b || uint32_t(w.h) != w.alt_h)
            protokoll_zeile("Stromgroesse: %ux%u -> %dx%d (%s)", w.alt_b, w.alt_h, w.b, w.h,
                            k.codec == CODEC_AVC1 ? "fuer H.264 eingepasst" : "wieder nativ");
        std::string fehler;
        // If the capture refuses the new form, its old one is not set again; only the old encoder
        // session has to be reopened.
        if (!aufnahmeseite().umstellen(format, uint32_t(w.b), uint32_t(w.h), hdr, fehler)) {
            protokoll_zeile("Aufnahmeformat liess sich nicht umstellen: %s - bleibe bei %s, %s", fehler.c_str(),
                            name_von(w.alt), alt_farbe);
            if (hdr && !w.alt_hdr) {
                hdr_scheitern_merken();
                protokoll_zeile("Wechsel nach HDR10 gescheitert - nur noch SDR (Grund 6), bis sich die Lage aendert");
                if (g_vorgemerkter_wunsch < 0) g_vorgemerkter_wunsch = c;
            }
            alten_codec_wiederherstellen(w.alt, w.alt_hdr, w.alt_strom_b, w.alt_strom_h);
            wechsel_schluss();
            return;
        }
        // Set only after the capture accepted a new form; with an unchanged capture there is no
        // new format to wait for.
        e.format_abwarten.store(1);
    }
    // The switch is still marked as running when this function returns. codecwechsel_vollziehen
    // ends it in a later block, so callers must not expect an open session yet.
    nach_der_umstellung(w);
}

}  // namespace vx::host
