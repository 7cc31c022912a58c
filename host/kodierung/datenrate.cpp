/*
 * Steers the encoder's target rate in kbit/s by what the link shows it can carry. Pictures, queue
 * looks, congestion, file traffic and viewer reports are summed in time buckets; `vx_dr_takt`
 * moves finished buckets into a short history and derives at most one decision from it. The
 * decision does not change the target: it stays pending, and blocks further ones, until the caller
 * confirms it with `vx_dr_angewandt` or drops it with `vx_dr_verworfen`. `vx_dr_starten` must come
 * first, since a stopped controller decides nothing. Times are microseconds of one host clock.
 */
#include "host/kodierung/datenrate.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "plattform/bytes.h"
#include "plattform/zahlen.h"

namespace vx::host {

namespace {

constexpr uint64_t KEIN = std::numeric_limits<uint64_t>::max();
constexpr uint32_t KEIN32 = std::numeric_limits<uint32_t>::max();
// The ring is longer than the history, and evaluation goes back at most `VERLAUF` buckets, so a
// bucket still to be evaluated has not been overwritten by newer ones.
constexpr size_t EIMER = 32;
constexpr size_t VERLAUF = 16;
constexpr size_t RING = 8;

uint64_t mal_sat(uint64_t a, uint64_t b) {
    uint64_t p = 0;
    return __builtin_mul_overflow(a, b, &p) ? KEIN : p;
}
// The test is made against `KEIN - b` because the sum itself could wrap.
uint64_t plus_sat(uint64_t a, uint64_t b) { return a > KEIN - b ? KEIN : a + b; }
// Stops at 0, so a mark lying ahead of the clock reads as age 0 and not as a huge one.
uint64_t minus_sat(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }
// a * 8000 / us as kbit/s, saturating.
uint64_t kbit_aus(uint64_t bytes, uint64_t us) { return us == 0 ? 0 : mal_sat(bytes, 8000) / us; }
// Thousandths of a value, rounded down: 20,000 at 750 gives 15,000.
uint32_t promille(uint64_t wert, uint32_t pm) { return ganz_begrenzt<uint32_t>(mal_sat(wert, pm) / 1000); }

// Sums of one time bucket. The stored number is one higher than the bucket's, so a zeroed slot is
// not mistaken for bucket 0.
struct Eimer {
    uint64_t nummer_plus1 = 0;
    uint32_t stau_anfaenge = 0, stau_enden = 0, bilder = 0;
    // Leaves out key frames and repeated pictures, while `alle_bytes` includes them. The first
    // serves to judge the content, the second to compare with what the viewer received.
    uint64_t normal_bytes = 0;
    uint32_t normal_bilder = 0;
    uint64_t alle_bytes = 0;
    uint32_t schlange_ms = 0;
    uint64_t datei_bytes = 0;
    uint32_t bericht = 0, bericht_bilder = 0;
    // Weighted by the number of pictures, so dividing by `bericht_bilder` gives the true mean
    // across several reports.
    uint64_t verzoegerung_summe = 0;
    uint32_t verzoegerung_max = 0, luecke_max = 0;
    uint64_t empfangen_bytes = 0, empfangszeit = 0;
    uint32_t leitung_max = 0;
};

// An evaluated bucket. `ueber` is 0 or 1, so that entries can be added up.
struct Verlauf {
    uint32_t stau_anfaenge = 0, ueber = 0, ueberschuss = 0, normal_kbit = 0, bericht = 0;
    uint64_t empfangen_bytes = 0, empfangszeit = 0, datei_bytes = 0, alle_bytes = 0;
    uint64_t ende = 0;  // end of its bucket
};

// A received rate measures the link only while it is as young as the
// viewer's own estimates may be: buckets skipped since (disturbances, a
// change) leave older entries at the head of the history.
constexpr uint64_t BERICHT_FRISCH_US = 3000000;

// A span of disturbance with its end included; buckets that touch it are left out of the history.
struct Fenster {
    uint64_t anfang = 0, ende = 0;
};

struct Marke {
    uint64_t zeit = 0;
    bool belegt = false;
};

// One event the controller remembers: whether it holds, the rate or delay
// that belongs to it, and its time.
struct Vormerkung {
    bool an = false;
    uint32_t wert = 0;
    uint64_t zeit = 0;

    void setzen(uint32_t w, uint64_t t) {
        an = true;
        wert = w;
        zeit = t;
    }
    // Holds and is younger than `dauer` at `jetzt`.
    bool juenger_als(uint64_t jetzt, uint64_t dauer) const { return an && minus_sat(jetzt, zeit) < dauer; }
};

}  // namespace

// All state of one controller. The functions take no lock, so calls on the same object must not
// overlap.
struct DatenrateRegler {
    // Limits and mode.
    bool laeuft = false, spiel = false;
    // `fest` can lift the limit above `decke`, whereas `zuschauer_max` can only lower it, and 0
    // there means no limit.
    uint32_t ziel = 0, decke = DR_MAX, zuschauer_max = 0, fest = 0;
    uint64_t flaeche = 0;
    uint32_t bpp_milli = 0;

    bool schnell = false;
    // `haltezeit` is how long the link must stay calm before an up-step. It moves between 2 and 10
    // s: shorter when steps follow each other, longer after a step that led to overload.
    uint64_t wechsel = 0, keine_ueberlast_vor = 0, haltezeit = 3000000;

    // Index into the table of up-step factors, from 0 to 2; an overload sets it back.
    uint32_t serie = 0;
    Vormerkung probe;  // probation after an up-step: the rate before it
    bool probe_normal = false, wartend_normal = false;

    Vormerkung ueberlast;  // the last overload decision: the rate before it
    Vormerkung kappe;      // a rate cap: the rate, and the time it ends
    Vormerkung leitungskappe;  // under the link a lowering measured: the rate, and the time it ends
    // Delay and congestion at the last overload, kept so that a repeat can be told from a
    // worsening.
    uint32_t ueberlast_verzoegerung = 0, ueberlast_stau = 0;
    Vormerkung nur_verzoegerung;  // an overload by delay alone: its delay in ms
    Vormerkung grossfall;         // a large drop: the rate before it
    uint64_t abstieg_zeit = 0;
    bool abstieg = false;

    // Delay baselines (ms); KEIN32 = none yet.
    uint32_t basis_mittel = KEIN32, basis_schlange = KEIN32, kleinster_ueberschuss = KEIN32;
    // Evidence gathered since the last lowering that the link's lowest delay has itself risen.
    struct {
        bool aktiv = false;
        uint64_t anfang = 0;
        uint32_t min_mittel = KEIN32, min_schlange = KEIN32, proben = 0, eimer = 0;
        uint64_t gesendet = 0, empfangen = 0, empfangszeit = 0;
    } anhebung;

    std::array<Eimer, EIMER> eimer{};
    std::array<Verlauf, VERLAUF> verlauf{};
    size_t verlauf_anzahl = 0, verlauf_kopf = 0;  // kopf: next slot
    uint64_t naechster_eimer = 0;                // oldest unevaluated bucket number
    uint64_t auswerten_ab = 0;                   // buckets before are skipped
    uint32_t leerlauf = 0;
    // Calm buckets in a row. A moderate bucket neither adds to the count nor resets it.
    uint32_t ruhig_serie = 0;
    bool zuletzt_ruhig = false;

    std::array<Fenster, RING> fenster{};
    size_t fenster_neu = 0, fenster_anzahl = 0;
    std::array<Marke, RING> stau_marken{};
    size_t stau_kopf = 0;
    std::array<Marke, RING> schaetzzeiten{};
    std::array<uint32_t, RING> schaetzungen{};
    size_t schaetz_kopf = 0;

    // Viewer reports.
    bool berichte = false;
    uint64_t letzter_bericht = 0, keine_entscheidung_bis = 0;
    uint64_t neuester_bericht_eimer = 0;
    bool hat_bericht_eimer = false;
    Vormerkung luecke;  // the last gap the viewer reported: its ms
    uint64_t erstes_stocken = 0;
    bool stocken_notiert = false, erholung_gewollt = false;
    uint32_t erholung_luecke = 0, erholung_stocken = 0;
    Vormerkung erholung;  // the last recovery: the rate before it

    // Send queue view, audio, file pause.
    uint64_t blick_bytes = 0, blick_rate = 0, blick_zeit = 0;
    // Says whether a queue look has been taken at all. `blick_rate` is in bytes per second, unlike
    // the targets.
    bool hat_blick = false;
    uint32_t ton_kbit = 0;
    bool ton_flag = false;
    uint64_t datei_pause_bis = 0;

    // Pending decision.
    bool wartend = false;
    DatenrateEntscheidung entscheidung{};
    bool angewandt = false;
    uint32_t angewandt_art = 0;
    uint64_t angewandt_zeit = 0;
    bool folgt_leitung = false;
    // Goes up with every start, stop, reset and enforced lowering of the limits, so a value read
    // earlier can be told from the current state.
    uint32_t generation = 0;
};

void DatenreglerLoeschen::operator()(DatenrateRegler* r) const { delete r; }

namespace {

bool spiel(const DatenrateRegler* r) { return r->spiel; }
uint32_t je_nach_modus(const DatenrateRegler* r, uint32_t normal, uint32_t gaming) {
    return spiel(r) ? gaming : normal;
}

uint64_t eimer_von(uint64_t zeit) { return zeit / DR_EIMER_US; }
uint64_t eimer_ende(uint64_t n) { return plus_sat(mal_sat(n, DR_EIMER_US), DR_EIMER_US); }

// Claims the slot and clears it when it still holds another bucket. Buckets 8 and 40 share slot 8,
// so stamping a number that is too old would wipe a newer bucket; callers must keep to recent
// numbers.
Eimer& eimer_stempeln(DatenrateRegler* r, uint64_t n) {
    Eimer& e = r->eimer[n % EIMER];
    if (e.nummer_plus1 != n + 1) {
        e = Eimer{};
        e.nummer_plus1 = n + 1;
    }
    return e;
}

// Null when nothing was recorded for this bucket or its slot has since been taken over.
const Eimer* eimer_lesen(const DatenrateRegler* r, uint64_t n) {
    const Eimer& e = r->eimer[n % EIMER];
    return e.nummer_plus1 == n + 1 ? &e : nullptr;
}

// Merges with the newest window only, where touching is enough; anything else takes the next slot
// and, once eight are in use, replaces the oldest.
void fenster_hinzu(DatenrateRegler* r, uint64_t anfang, uint64_t ende) {
    if (r->fenster_anzahl > 0) {
        Fenster& neu = r->fenster[r->fenster_neu];
        if (anfang <= neu.ende && neu.anfang <= ende) {
            neu.anfang = std::min(neu.anfang, anfang);
            neu.ende = std::max(neu.ende, ende);
            return;
        }
        r->fenster_neu = (r->fenster_neu + 1) % RING;
    }
    r->fenster[r->fenster_neu] = {anfang, ende};
    r->fenster_anzahl = std::min(RING, r->fenster_anzahl + 1);
}

// The asked span excludes its end while stored windows include theirs, hence `<` on one side and
// `<=` on the other.
bool in_fenster(const DatenrateRegler* r, uint64_t anfang, uint64_t ende_exklusiv) {
    for (size_t i = 0; i < r->fenster_anzahl; ++i) {
        const Fenster& f = r->fenster[i];
        if (f.anfang < ende_exklusiv && anfang <= f.ende) return true;
    }
    return false;
}

bool stoerung_aktiv(const DatenrateRegler* r, uint64_t jetzt) {
    return jetzt < r->keine_entscheidung_bis || in_fenster(r, jetzt, jetzt + 1);
}

// Evaluation resumes with the next full bucket, because the current one mixes traffic from before
// and after the change. The maximum keeps it from going back to buckets already done.
void auswertung_neu(DatenrateRegler* r, uint64_t jetzt) {
    r->auswerten_ab = eimer_von(jetzt) + 1;
    r->naechster_eimer = std::max(r->naechster_eimer, r->auswerten_ab);
}

// Newest history entries: i = 0 is the newest.
const Verlauf& verlauf_neu(const DatenrateRegler* r, size_t i) {
    // `verlauf_kopf` is the next free slot, so the newest entry lies one before it. Adding
    // `VERLAUF` keeps the unsigned index from wrapping: head 0 with i = 0 gives 15.
    return r->verlauf[(r->verlauf_kopf + VERLAUF - 1 - i) % VERLAUF];
}

// Delay baselines and link estimates survive this; only the run of recent buckets is forgotten.
void verlauf_leeren(DatenrateRegler* r) {
    r->verlauf_anzahl = 0;
    r->ruhig_serie = 0;
    r->zuletzt_ruhig = false;
}

// Median of the viewer's estimates younger than 3 s; 0 with fewer than two.
uint32_t median_schaetzung(const DatenrateRegler* r, uint64_t jetzt) {
    std::array<uint32_t, RING> werte{};
    size_t n = 0;
    for (size_t i = 0; i < RING; ++i) {
        const Marke& m = r->schaetzzeiten[i];
        if (m.belegt && minus_sat(jetzt, m.zeit) < 3000000) werte[n++] = r->schaetzungen[i];
    }
    if (n < 2) return 0;
    // Insertion sort: eight values at most.
    for (size_t i = 1; i < n; ++i)
        for (size_t j = i; j > 0 && werte[j - 1] > werte[j]; --j) std::swap(werte[j - 1], werte[j]);
    // With an even count this is the upper of the two middle values, so of two estimates the
    // larger one counts.
    return werte[n / 2];
}

// A look older than a second tells nothing and gives 0. One kbit/s is 125 bytes per second.
uint32_t blick_kbit(const DatenrateRegler* r, uint64_t jetzt) {
    if (!r->hat_blick || minus_sat(jetzt, r->blick_zeit) >= 1000000) return 0;
    return ganz_begrenzt<uint32_t>(r->blick_rate / 125);
}

// Receive rate over the newest four entries, two in gaming mode. Bytes are divided by the time
// spent receiving, not by the bucket length, so pauses between pictures do not make the link look
// slower.
uint32_t bericht_kbit(const DatenrateRegler* r, uint64_t jetzt) {
    const size_t n = std::min<size_t>(je_nach_modus(r, 4, 2), r->verlauf_anzahl);
    uint64_t bytes = 0, zeit = 0;
    for (size_t i = 0; i < n; ++i) {
        const Verlauf& v = verlauf_neu(r, i);
        if (!v.bericht || minus_sat(jetzt, v.ende) > BERICHT_FRISCH_US) continue;
        bytes = plus_sat(bytes, v.empfangen_bytes);
        zeit = plus_sat(zeit, v.empfangszeit);
    }
    // Less than 250 ms of receive time is too short a sample. The result 0 stands for unknown.
    if (zeit <= 249999 || mal_sat(bytes, 8000) < zeit) return 0;
    return ganz_begrenzt<uint32_t>(kbit_aus(bytes, zeit));
}

// The received rate lags when it is more than 10 % below what was sent.
bool empfang_hinkt(const DatenrateRegler* r) {
    const size_t n = std::min<size_t>(8, r->verlauf_anzahl);
    uint64_t bytes = 0, zeit = 0, gesendet = 0, eintraege = 0;
    for (size_t i = 0; i < n; ++i) {
        const Verlauf& v = verlauf_neu(r, i);
        if (!v.bericht) continue;
        bytes = plus_sat(bytes, v.empfangen_bytes);
        zeit = plus_sat(zeit, v.empfangszeit);
        gesendet = plus_sat(gesendet, plus_sat(v.alle_bytes, v.datei_bytes));
        ++eintraege;
    }
    if (eintraege == 0 || zeit < 250000) return false;
    const uint64_t empfangen = kbit_aus(bytes, zeit);
    // What was sent is spread over whole buckets, with sound added because it is not in the bucket
    // sums.
    const uint64_t gesendet_kbit = plus_sat(kbit_aus(gesendet, eintraege * DR_EIMER_US), r->ton_kbit);
    // Compares as a product to avoid rounding: at 11,000 kbit/s sent, anything below 10,000
    // received counts as lagging.
    return mal_sat(empfangen, 11) < mal_sat(gesendet_kbit, 10);
}

// Stores the decision with the target it started from and leaves `ziel` alone. It clears
// `wartend_normal`, so an up-step has to set that flag afterwards.
DatenrateEntscheidung entscheiden(DatenrateRegler* r, uint32_t neu, uint32_t art, uint32_t stau, uint32_t verz,
                                  uint32_t leitung) {
    r->wartend = true;
    r->wartend_normal = false;
    r->entscheidung = {neu, art, r->ziel, stau, verz, leitung, r->ton_kbit};
    return r->entscheidung;
}

}  // namespace

// The grid grows with the rate: 9,999 becomes 9,750, 12,345 becomes 12,000 and 123,456 becomes
// 120,000.
uint32_t dr_raster_ab(uint32_t rate) {
    const uint32_t schritt = rate < 10000 ? 250 : rate < 100000 ? 1000 : 5000;
    return rate - rate % schritt;
}

uint32_t dr_raster_auf(uint32_t rate) {
    const uint32_t unten = dr_raster_ab(rate);
    if (unten == rate) return rate;
    const uint32_t schritt = rate < 10000 ? 250 : rate < 100000 ? 1000 : 5000;
    // The second rounding keeps the result on the grid even where the addition saturates.
    return dr_raster_ab(ganz_begrenzt<uint32_t>(static_cast<uint64_t>(unten) + schritt));
}

DatenreglerZeiger vx_dr_neu() {
    return DatenreglerZeiger(new DatenrateRegler{});
}

// Mode and limits survive, everything learned is dropped. The controller is stopped afterwards and
// has to be started again.
void vx_dr_zuruecksetzen(DatenrateRegler* r) {
    DatenrateRegler neu{};
    neu.spiel = r->spiel;
    neu.decke = r->decke;
    neu.flaeche = r->flaeche;
    neu.bpp_milli = r->bpp_milli;
    neu.zuschauer_max = r->zuschauer_max;
    neu.fest = r->fest;
    neu.generation = r->generation + 1;
    *r = neu;
}

uint32_t vx_dr_generation(const DatenrateRegler* r) { return r->generation; }

void vx_dr_berichtet(DatenrateRegler* r, bool an) { r->berichte = an; }

void vx_dr_spielmodus(DatenrateRegler* r, bool an) {
    if (r->spiel == an) return;
    r->spiel = an;
    r->haltezeit = std::clamp<uint64_t>(r->haltezeit, 2000000, 10000000);
}

void vx_dr_bildflaeche(DatenrateRegler* r, uint64_t pixel, uint32_t bpp_milli) {
    r->flaeche = pixel;
    r->bpp_milli = bpp_milli;
}

uint32_t vx_dr_bpp_milli(bool h264, bool nativ_444, bool gefaltet) {
    if (gefaltet) return 625;
    return h264 || nativ_444 ? 350 : 250;
}

// 1920x1080 at 60 fps with 250 thousandths of a bit per pixel comes to 31,104 kbit/s before
// clamping. Small pictures still get 20,000.
uint32_t vx_dr_decke_kbit(uint32_t breite, uint32_t hoehe, uint32_t fps, uint32_t bpp_milli) {
    const uint64_t kbit = mal_sat(mal_sat(mal_sat(breite, hoehe), fps), bpp_milli) / 1000000;
    return static_cast<uint32_t>(std::clamp<uint64_t>(kbit, 20000, DR_MAX));
}

// `DR_MIN` is applied last and therefore wins over a smaller limit from the viewer.
uint32_t vx_dr_obergrenze(const DatenrateRegler* r) {
    uint32_t g = std::min(std::max(r->fest, r->decke), DR_MAX);
    if (r->zuschauer_max != 0) g = std::min(g, r->zuschauer_max);
    return std::max(g, DR_MIN);
}

uint32_t vx_dr_kappen(const DatenrateRegler* r, uint32_t rate) { return std::min(rate, vx_dr_obergrenze(r)); }

int vx_dr_grenzen(DatenrateRegler* r, uint64_t jetzt, uint32_t decke, uint32_t zuschauer_max, uint32_t fest_kbit,
                  uint32_t* neues_ziel) {
    r->decke = std::clamp<uint32_t>(decke, 20000, DR_MAX);
    r->zuschauer_max = zuschauer_max;
    r->fest = fest_kbit;
    const uint32_t grenze = vx_dr_obergrenze(r);
    // Higher limits change nothing here; they only leave room for later up-steps.
    if (!r->laeuft || grenze >= r->ziel) return 0;
    // One call lowers the target to a quarter at most: with 80,000 and a limit of 10,000 it goes
    // to 20,000 now, and later ticks do the rest.
    r->ziel = std::max(grenze, r->ziel / 4);
    r->wechsel = jetzt;
    // The pending decision was made for the old target and must not be applied to the new one.
    r->wartend = false;
    r->angewandt = false;
    ++r->generation;
    auswertung_neu(r, jetzt);
    if (neues_ziel) *neues_ziel = r->ziel;
    return 1;
}

// A restart takes up the given rate again. A first start begins cautiously and climbs in
// quick-start mode.
uint32_t vx_dr_starten(DatenrateRegler* r, uint64_t jetzt, uint32_t start, bool erster_start, uint32_t zuschauer_rate) {
    r->laeuft = true;
    r->wartend = false;
    ++r->generation;
    auswertung_neu(r, jetzt);
    r->haltezeit = r->spiel ? 4000000 : 3000000;
    start = std::clamp(start, DR_MIN, DR_MAX);
    if (!erster_start) {
        r->ziel = start;
        return r->ziel;
    }
    const uint32_t grenze = vx_dr_obergrenze(r);
    uint32_t v = 0;
    if (zuschauer_rate == 0) {
        v = std::min<uint32_t>(20000, grenze);
    } else {
        // Starts at 80 % of what the viewer names: 30,000 gives 24,000.
        const uint32_t pm = promille(zuschauer_rate, 800);
        v = pm < DR_MIN ? DR_MIN : std::min(pm, grenze);
    }
    v = std::max(dr_raster_ab(v), DR_MIN);
    // The first target does not fall below a quarter of the encoder's present rate: from 100,000 a
    // wish for 20,000 becomes 25,000.
    r->ziel = std::min(std::max(start / 4, v), std::max(grenze, start / 4));
    r->schnell = true;
    if (r->ziel != start) {
        r->wechsel = jetzt;
        // The traffic right after the jump says nothing about the new rate, so one second of it is
        // kept out of the history.
        fenster_hinzu(r, jetzt, jetzt + 1000000);
    }
    return r->ziel;
}

void vx_dr_aus(DatenrateRegler* r) {
    r->laeuft = false;
    r->wartend = false;
    ++r->generation;
}

uint32_t vx_dr_ziel(const DatenrateRegler* r) { return r->laeuft ? r->ziel : 0; }
bool vx_dr_laeuft(const DatenrateRegler* r) { return r->laeuft; }

void vx_dr_bild(DatenrateRegler* r, uint64_t jetzt, uint64_t bytes, bool schluessel, bool wiederholt) {
    Eimer& e = eimer_stempeln(r, eimer_von(jetzt));
    ++e.bilder;
    e.alle_bytes = plus_sat(e.alle_bytes, bytes);
    if (!schluessel && !wiederholt) {
        ++e.normal_bilder;
        e.normal_bytes = plus_sat(e.normal_bytes, bytes);
    }
    if (schluessel) {
        // Without a look at the queue the target stands in for the link. The lower bound `DR_MIN`
        // keeps the divisor from following a target of 0.
        const uint64_t rate = r->hat_blick && r->blick_rate ? r->blick_rate : mal_sat(std::max(r->ziel, DR_MIN), 125);
        // A key frame is a burst that delays what follows, so the time it needs to drain is
        // masked: 500,000 bytes at 1,000,000 bytes per second take 500 ms, and 300 ms is the
        // least.
        const uint64_t dauer = std::max<uint64_t>(300000, mal_sat(bytes, 1000000) / rate);
        fenster_hinzu(r, jetzt, plus_sat(jetzt, dauer));
    }
}

void vx_dr_blick(DatenrateRegler* r, uint64_t jetzt, uint64_t wartende_bytes, uint64_t leitung_bytes_s) {
    r->hat_blick = true;
    r->blick_bytes = wartende_bytes;
    r->blick_rate = leitung_bytes_s ? leitung_bytes_s : mal_sat(std::max(r->ziel, DR_MIN), 125);
    r->blick_zeit = jetzt;
    Eimer& e = eimer_stempeln(r, eimer_von(jetzt));
    // The queue as waiting time: 50,000 bytes at 1,000,000 bytes per second are 50 ms. The bucket
    // keeps its worst value.
    e.schlange_ms = std::max(e.schlange_ms, ganz_begrenzt<uint32_t>(mal_sat(wartende_bytes, 1000) / r->blick_rate));
}

void vx_dr_stau(DatenrateRegler* r, uint64_t jetzt, bool beendet) {
    Eimer& e = eimer_stempeln(r, eimer_von(jetzt));
    if (!beendet) {
        ++e.stau_anfaenge;
        r->stau_marken[r->stau_kopf] = {jetzt, true};
        r->stau_kopf = (r->stau_kopf + 1) % RING;
        return;
    }
    ++e.stau_enden;
    // A congestion shorter than 150 ms counts only as its end.
    for (Marke& m : r->stau_marken) {
        // Marks ahead of the clock are skipped before the subtraction, which would otherwise wrap.
        // A span of exactly 150,000 microseconds still counts as short.
        if (!m.belegt || m.zeit > jetzt || jetzt - m.zeit >= 150001) continue;
        m.belegt = false;
        const uint64_t n = eimer_von(m.zeit);
        // A bucket already evaluated is in the history, so taking the start back there would have
        // no effect.
        if (n < r->naechster_eimer) continue;
        Eimer& alt = eimer_stempeln(r, n);
        if (alt.stau_anfaenge > 0) --alt.stau_anfaenge;
    }
}

void vx_dr_datei(DatenrateRegler* r, uint64_t jetzt, uint64_t bytes) {
    Eimer& e = eimer_stempeln(r, eimer_von(jetzt));
    e.datei_bytes = plus_sat(e.datei_bytes, bytes);
    // File data fills the queue by itself, so for a second after it the rate does not rise, and
    // delay without congestion does not lower it.
    r->datei_pause_bis = plus_sat(jetzt, 1000000);
}

void vx_dr_ton(DatenrateRegler* r, uint32_t ton_kbit, bool ton_flag) {
    r->ton_kbit = ton_kbit;
    r->ton_flag = ton_flag;
}

// Masks one second of traffic. With `neu_beginnen` the wait after a change of target starts again
// too.
void vx_dr_ereignis(DatenrateRegler* r, uint64_t jetzt, bool neu_beginnen) {
    fenster_hinzu(r, jetzt, plus_sat(jetzt, 1000000));
    if (neu_beginnen) {
        r->wechsel = jetzt;
        auswertung_neu(r, jetzt);
    }
}

bool vx_dr_bericht_lesen(const uint8_t* daten, size_t laenge, DatenrateBericht* aus) {
    if (!daten || laenge < DR_BERICHT_MIN) return false;
    ByteLeser l({daten, laenge});
    DatenrateBericht b;
    l.u8(b.version);
    l.u8(b.flags);
    l.u16le(b.bilder);
    l.u16le(b.verzoegerung_mittel_ms);
    l.u16le(b.verzoegerung_max_ms);
    l.u16le(b.luecke_ms);
    l.u16le(b.stocken_ms);
    l.u16le(b.wert);
    l.u32le(b.empfangen_bytes);
    l.u32le(b.empfangszeit_us);
    l.u64le(b.hostzeit_us);
    l.u32le(b.leitung_kbit);
    // The reader's status is checked once after all fields, and the result is copied only then, so
    // a refused report leaves `*aus` untouched.
    if (!l.ok() || b.version != 1) return false;
    *aus = b;
    return true;
}

void vx_dr_empfang(DatenrateRegler* r, uint64_t jetzt, const DatenrateBericht& b) {
    r->berichte = true;
    r->letzter_bericht = jetzt;
    if ((b.flags & 1) && b.wert <= 100) r->keine_entscheidung_bis = plus_sat(jetzt, 2000000);
    const uint64_t n = eimer_von(b.hostzeit_us);
    if (b.luecke_ms >= 200) {
        r->luecke.setzen(b.luecke_ms, jetzt);
        // Goes back as many buckets as the gap covers, rounded up: 600 ms reach back three. The
        // disturbance began before the report about it arrived.
        const uint64_t zurueck = (static_cast<uint64_t>(b.luecke_ms) + 249) / 250;
        fenster_hinzu(r, mal_sat(minus_sat(n, zurueck), DR_EIMER_US),
                      plus_sat(jetzt, r->spiel ? 1000000 : 1500000));
    } else if ((b.flags & 4) && r->luecke.an && minus_sat(jetzt, r->luecke.zeit) <= 3000000) {
        // Repeated signals extend the window by half a second each, but not beyond 3 s after the
        // gap, so they cannot hold the controller still for good.
        fenster_hinzu(r, jetzt, std::min(plus_sat(jetzt, 500000), plus_sat(r->luecke.zeit, 3000000)));
    }
    if (!(b.flags & 4)) {
        const uint32_t schwelle = r->spiel ? 1000 : 1500;
        if (b.stocken_ms > schwelle && b.stocken_ms <= 3000) {
            // Outside gaming mode a single stall is only noted; a second within 10 s asks for a
            // recovery. In gaming mode the first one is enough.
            const bool zweites = r->stocken_notiert && minus_sat(jetzt, r->erstes_stocken) <= 10000000;
            if (r->spiel || zweites) {
                r->erholung_gewollt = true;
                r->erholung_luecke = std::max<uint32_t>(200, r->luecke.an ? r->luecke.wert : 0);
                r->erholung_stocken = b.stocken_ms;
                r->stocken_notiert = false;
            } else {
                r->stocken_notiert = true;
                r->erstes_stocken = jetzt;
            }
        }
    }
    // Reports for buckets already evaluated, or for times the host has not
    // reached or has long forgotten, change nothing.
    const uint64_t jetzt_eimer = eimer_von(jetzt);
    if (n < r->naechster_eimer || n > jetzt_eimer || jetzt_eimer - n >= EIMER) return;
    Eimer& e = eimer_stempeln(r, n);
    e.bericht = 1;
    e.bericht_bilder += b.bilder;
    e.verzoegerung_summe = plus_sat(e.verzoegerung_summe, static_cast<uint64_t>(b.bilder) * b.verzoegerung_mittel_ms);
    e.verzoegerung_max = std::max<uint32_t>(e.verzoegerung_max, b.verzoegerung_max_ms);
    e.luecke_max = std::max<uint32_t>(e.luecke_max, b.luecke_ms);
    e.empfangen_bytes = plus_sat(e.empfangen_bytes, b.empfangen_bytes);
    e.empfangszeit = plus_sat(e.empfangszeit, b.empfangszeit_us);
    e.leitung_max = std::max(e.leitung_max, b.leitung_kbit);
    // Lets the evaluation see that a later bucket has been reported and stop waiting for an
    // earlier one.
    if (!r->hat_bericht_eimer || n > r->neuester_bericht_eimer) r->neuester_bericht_eimer = n;
    r->hat_bericht_eimer = true;
}

// 60 ms plus the time to drain the first amount and twice the second, the latter part capped at
// 500 ms. With 10,000 and 20,000 bytes at 1,000,000 bytes per second that is 60 + 50 = 110 ms.
uint64_t vx_dr_stockt_ab_us(uint64_t bytes_a, uint64_t bytes_b, uint64_t rate_bytes_s) {
    if (rate_bytes_s == 0) return 60000;
    const uint64_t summe = plus_sat(bytes_a, mal_sat(bytes_b, 2));
    return 60000 + std::min<uint64_t>(500000, mal_sat(summe, 1000000) / rate_bytes_s);
}

// The viewer's measurement comes first and the sender's own view is the substitute; 0 means
// neither is usable.
uint32_t vx_dr_leitung_kbit(const DatenrateRegler* r, uint64_t jetzt) {
    const uint32_t bericht = bericht_kbit(r, jetzt);
    return bericht ? bericht : blick_kbit(r, jetzt);
}

namespace {

// Each tick: one finished, non-idle bucket into the history.
void eimer_auswerten(DatenrateRegler* r, uint64_t n, const Eimer& e) {
    const uint64_t anfang = mal_sat(n, DR_EIMER_US), ende = eimer_ende(n);
    // Taken before the test for disturbances, so link estimates are kept even from buckets that do
    // not enter the history.
    if (e.leitung_max) {
        r->schaetzungen[r->schaetz_kopf] = e.leitung_max;
        r->schaetzzeiten[r->schaetz_kopf] = {ende, true};
        r->schaetz_kopf = (r->schaetz_kopf + 1) % RING;
    }
    if (n < r->auswerten_ab || in_fenster(r, anfang, ende)) return;

    const uint32_t schwelle = je_nach_modus(r, 40, 20), ruhig_grenze = je_nach_modus(r, 15, 8),
                   maessig_grenze = je_nach_modus(r, 27, 14);
    // The baseline is the smallest value seen and is lowered before the subtraction, so the excess
    // cannot wrap. With a baseline of 5 ms, a queue of 30 ms gives an excess of 25.
    r->basis_schlange = std::min(r->basis_schlange, e.schlange_ms);
    const uint32_t schlange_ueber = e.schlange_ms - r->basis_schlange;
    uint32_t ueberschuss = schlange_ueber, spitze = schlange_ueber, mittel = 0;
    const bool mit_bericht = e.bericht && e.bericht_bilder > 0;
    if (mit_bericht) {
        // Where the viewer reported pictures, its delay replaces the queue figure, as it covers
        // the whole way. The queue remains a separate condition for calm.
        mittel = ganz_begrenzt<uint32_t>(e.verzoegerung_summe / e.bericht_bilder);
        r->basis_mittel = std::min(r->basis_mittel, mittel);
        ueberschuss = mittel - r->basis_mittel;
        spitze = e.verzoegerung_max > r->basis_mittel ? e.verzoegerung_max - r->basis_mittel : 0;
    }
    r->kleinster_ueberschuss = std::min(r->kleinster_ueberschuss, ueberschuss);

    const bool ruhig = e.stau_anfaenge == 0 && ueberschuss < ruhig_grenze && spitze < schwelle &&
                       e.luecke_max < 200 && schlange_ueber < schwelle;
    // Between calm and bad: excess delay below 27 ms, or 14 in gaming mode, stops the calm series
    // from growing without throwing it away.
    const bool maessig = !ruhig && e.stau_anfaenge == 0 && e.luecke_max < 200 && ueberschuss < maessig_grenze;
    if (ruhig) {
        ++r->ruhig_serie;
    } else if (!maessig) {
        r->ruhig_serie = 0;
    }
    r->zuletzt_ruhig = ruhig;

    Verlauf v;
    v.stau_anfaenge = e.stau_anfaenge;
    v.ueber = ueberschuss > schwelle;
    v.ueberschuss = ueberschuss;
    v.normal_kbit = ganz_begrenzt<uint32_t>(kbit_aus(e.normal_bytes, DR_EIMER_US));
    v.bericht = e.bericht;
    v.empfangen_bytes = e.empfangen_bytes;
    v.empfangszeit = e.empfangszeit;
    v.datei_bytes = e.datei_bytes;
    v.alle_bytes = e.alle_bytes;
    v.ende = ende;
    r->verlauf[r->verlauf_kopf] = v;
    r->verlauf_kopf = (r->verlauf_kopf + 1) % VERLAUF;
    r->verlauf_anzahl = std::min(VERLAUF, r->verlauf_anzahl + 1);

    // Baseline raise: a link whose delay floor rose after a down-step is not
    // overloaded while it delivers what is sent.
    if (!e.bericht) return;
    auto& a = r->anhebung;
    const bool hoch = ueberschuss >= ruhig_grenze || schlange_ueber >= schwelle;
    if (hoch && e.stau_anfaenge == 0 && e.luecke_max < 200) {
        // Only the sums of the stretch start afresh here. The minima and the sample count run on
        // until a new lowering or a reset clears them.
        if (!a.aktiv) {
            a.aktiv = true;
            a.anfang = anfang;
            a.eimer = 0;
            a.gesendet = a.empfangen = a.empfangszeit = 0;
        }
        ++a.eimer;
        a.gesendet = plus_sat(a.gesendet, plus_sat(e.alle_bytes, e.datei_bytes));
        a.empfangen = plus_sat(a.empfangen, e.empfangen_bytes);
        a.empfangszeit = plus_sat(a.empfangszeit, e.empfangszeit);
    } else {
        a.aktiv = false;
    }
    // The queue gets 3 s to drain after a lowering; what delay is left then belongs to the path.
    if (r->abstieg && anfang >= plus_sat(r->abstieg_zeit, 3000000)) {
        if (mit_bericht) a.min_mittel = std::min(a.min_mittel, mittel);
        a.min_schlange = std::min(a.min_schlange, e.schlange_ms);
        ++a.proben;
    }
    // The high delay must have begun within 3 s of the lowering, or before it ended, and must have
    // lasted 10 s over 20 buckets with 8 samples; a shorter stretch could still be a draining
    // queue.
    if (!a.aktiv || !r->abstieg || a.anfang > plus_sat(r->abstieg_zeit, 3000000) || ende - a.anfang < 10000000 ||
        a.eimer < 20 || a.proben <= 7 || a.min_mittel == KEIN32)
        return;
    const uint64_t empfangen = kbit_aus(a.empfangen, a.empfangszeit);
    const uint64_t gesendet = plus_sat(kbit_aus(a.gesendet, a.eimer * DR_EIMER_US), r->ton_kbit);
    const uint64_t median = median_schaetzung(r, ende);
    // The link must deliver what is sent and have headroom. With 11,000 sent, at least 10,000 must
    // arrive, and the median estimate must then be 11,112 or more; too few estimates give a median
    // of 0 and block the raise.
    if (mal_sat(empfangen, 11) < mal_sat(gesendet, 10) || mal_sat(median, 9) < mal_sat(empfangen, 10)) return;
    const uint32_t anhebung = a.min_mittel > r->basis_mittel ? a.min_mittel - r->basis_mittel : 0;
    r->basis_mittel = std::max(r->basis_mittel, a.min_mittel);
    if (a.min_schlange != KEIN32) r->basis_schlange = std::max(r->basis_schlange, a.min_schlange);
    for (size_t i = 0; i < r->verlauf_anzahl; ++i) {
        Verlauf& h = r->verlauf[(r->verlauf_kopf + VERLAUF - 1 - i) % VERLAUF];
        // Older entries are moved to the new baseline, or they would report an overload that no
        // longer holds: 45 ms of excess with a raise of 20 becomes 25, below the threshold of 40.
        h.ueberschuss = h.ueberschuss > anhebung ? h.ueberschuss - anhebung : 0;
        h.ueber = h.ueberschuss > schwelle;
    }
    a.aktiv = false;
}

// Whether bucket n must still wait for its report.
bool wartet_auf_bericht(const DatenrateRegler* r, uint64_t n, const Eimer* e, uint64_t jetzt) {
    if (!r->berichte || !e || e->bericht) return false;
    const uint64_t ende = eimer_ende(n);
    if (e->stau_anfaenge > 0 && e->stau_enden == 0) return jetzt < plus_sat(ende, 500000);
    if (e->bilder == 0 && e->stau_enden == 0) return false;
    // A report for a later bucket has arrived, so this one is no longer expected.
    if (r->hat_bericht_eimer && r->neuester_bericht_eimer > n) return false;
    return jetzt < plus_sat(ende, 1500000);
}

void eimer_auswerten_bis(DatenrateRegler* r, uint64_t jetzt) {
    const uint64_t fertig = eimer_von(jetzt);  // buckets below this have ended
    // After a long pause between ticks only the newest 16 buckets are worth evaluating.
    if (fertig > VERLAUF) r->naechster_eimer = std::max(r->naechster_eimer, fertig - VERLAUF);
    for (; r->naechster_eimer < fertig; ++r->naechster_eimer) {
        const uint64_t n = r->naechster_eimer;
        const Eimer* e = eimer_lesen(r, n);
        // Stops here instead of skipping ahead, so that the history stays in time order.
        if (wartet_auf_bericht(r, n, e, jetzt)) break;
        const bool leer = !e || (e->bilder <= 1 && e->stau_anfaenge == 0);
        if (leer) {
            // A few idle buckets leave the history alone; from the eighth in a row it says nothing
            // about the present and is cleared.
            if (++r->leerlauf > 7) verlauf_leeren(r);
            continue;
        }
        r->leerlauf = 0;
        eimer_auswerten(r, n, *e);
    }
}

struct Lagebild {
    size_t n = 0;
    uint32_t ueber = 0, stau = 0, max_ueberschuss = 0;
    uint64_t datei_bytes = 0;
};

// Looks at the newest four entries, two in gaming mode, so gaming reacts sooner and on less
// evidence.
Lagebild lage_der_neuesten(const DatenrateRegler* r) {
    Lagebild l;
    l.n = std::min<size_t>(je_nach_modus(r, 4, 2), r->verlauf_anzahl);
    for (size_t i = 0; i < l.n; ++i) {
        const Verlauf& v = verlauf_neu(r, i);
        l.ueber += v.ueber;
        l.stau += v.stau_anfaenge;
        l.max_ueberschuss = std::max(l.max_ueberschuss, v.ueberschuss);
        l.datei_bytes = plus_sat(l.datei_bytes, v.datei_bytes);
    }
    return l;
}

bool ist_ueberlast(const DatenrateRegler* r, const Lagebild& l) {
    if (l.n == 0) return false;
    const uint32_t grenze = je_nach_modus(r, 2, 1), stufe = je_nach_modus(r, 15, 8);
    if (l.ueber < 2) {
        if (l.stau >= grenze) return true;
        if (r->verlauf_anzahl < 3) return false;
        const Verlauf &a = verlauf_neu(r, 2), &b = verlauf_neu(r, 1), &c = verlauf_neu(r, 0);
        // Catches a queue that is building up before it crosses the threshold. Excesses of 5, 12
        // and 20 ms rise steadily, end above 15 and grow by 15, which is enough outside gaming
        // mode.
        return a.bericht && b.bericht && c.bericht && a.ueberschuss < b.ueberschuss && b.ueberschuss < c.ueberschuss &&
               c.ueberschuss > stufe && c.ueberschuss - a.ueberschuss >= stufe;
    }
    if (r->verlauf_anzahl > 3 && l.stau < grenze) {
        uint32_t lo = KEIN32, hi = 0;
        bool alle = true;
        for (size_t i = 0; i < 4; ++i) {
            const Verlauf& v = verlauf_neu(r, i);
            alle = alle && v.bericht;
            lo = std::min(lo, v.ueberschuss);
            hi = std::max(hi, v.ueberschuss);
        }
        // A high but level delay is a standing offset, not growing congestion: 42, 45, 50 and 48
        // ms spread by 8, less than 15, and do not count as overload.
        if (alle && hi - lo < stufe) return false;
    }
    return true;
}

bool ueberlast_entscheiden(DatenrateRegler* r, uint64_t jetzt, const Lagebild& l) {
    const uint64_t alter = minus_sat(jetzt, r->letzter_bericht);
    // A last report between 0.5 and 1 s old may just be late, so the decision waits for it. Beyond
    // that the controller acts on its own figures.
    if (stoerung_aktiv(r, jetzt) || (alter >= 500000 && alter <= 999999) || jetzt < r->keine_ueberlast_vor ||
        r->ziel <= DR_MIN)
        return false;
    const uint32_t grenze = je_nach_modus(r, 2, 1), stufe = je_nach_modus(r, 15, 8);
    const uint32_t leitung = vx_dr_leitung_kbit(r, jetzt);
    const uint64_t datei_kbit = l.n ? kbit_aus(l.datei_bytes, l.n * DR_EIMER_US) : 0;
    const uint64_t belegt = plus_sat(r->ton_kbit, datei_kbit);
    // File traffic fills all that sound leaves. The free rate then says nothing about the video,
    // so a return to the earlier target is not held down by it.
    const bool datei_alles = leitung > 0 && datei_kbit >= minus_sat(leitung, r->ton_kbit) && datei_kbit > 0;
    const uint32_t frei = ganz_begrenzt<uint32_t>(minus_sat(leitung, belegt));
    // With a link of 20,000 and 2,000 of it taken, 85 % of the remaining 18,000 gives 15,300. With
    // no measurement it is three quarters of the target.
    uint32_t vorschlag = leitung ? promille(frei, je_nach_modus(r, 850, 750)) : promille(r->ziel, 750);
    // Overload soon after an up-step blames that step, so going back to the rate before it is
    // enough. With 20,000 before and 19,000 free, the proposal rises from 16,150 to 18,050.
    if (r->probe.juenger_als(jetzt, 6000000) && (leitung == 0 || mal_sat(frei, 11) >= mal_sat(r->probe.wert, 10))) {
        const uint32_t x = (leitung == 0 || datei_alles) ? r->probe.wert : promille(frei, je_nach_modus(r, 950, 900));
        vorschlag = std::max(vorschlag, std::min(r->probe.wert, x));
    }
    // Rising delay alone is weak evidence and costs at most a fifth; congestion or repeated excess
    // may cut to a quarter. Every lowering aims at least 10 % down.
    const uint32_t unten = (l.ueber < 2 && l.stau < grenze) ? promille(r->ziel, 800) : r->ziel / 4;
    const uint32_t neu = std::max(dr_raster_ab(std::clamp(vorschlag, unten, promille(r->ziel, 900))), DR_MIN);
    // Ignores steps too small to help, but near `DR_MIN` accepts a smaller one so that the lower
    // end can be reached.
    const uint32_t mindestens = std::min(std::max<uint32_t>(250, r->ziel / 20), r->ziel - DR_MIN);
    if (neu >= r->ziel || r->ziel - neu < mindestens) return false;
    if (jetzt < r->datei_pause_bis && l.stau == 0) return false;
    const bool hinkt = empfang_hinkt(r);
    // The excess was small at some point since the last overload, so the present one is new and
    // not the tail of the old.
    const bool wenig_seit = r->kleinster_ueberschuss < stufe;
    // If a lowering for delay alone did not reduce the delay, the rate is not its cause. For 20 s
    // it takes a worse delay, congestion or lagging reception to lower again.
    if (r->nur_verzoegerung.juenger_als(jetzt, 20000000) && l.stau < grenze && !hinkt &&
        l.max_ueberschuss <= r->nur_verzoegerung.wert && !wenig_seit)
        return false;
    // Within 6 s of an overload the effect of that lowering may not show yet, so only a clearly
    // worse picture leads to another.
    if (r->ueberlast.juenger_als(jetzt, 6000000) && r->ueberlast_verzoegerung >= l.max_ueberschuss &&
        !wenig_seit && !hinkt && !(l.stau >= grenze && leitung > 0 && leitung < plus_sat(r->ton_kbit, r->ziel)) &&
        l.stau <= r->ueberlast_stau)
        return false;
    entscheiden(r, neu, DR_UEBERLAST, l.stau, l.max_ueberschuss, leitung);
    return true;
}

bool erholung_entscheiden(DatenrateRegler* r, uint64_t jetzt) {
    if (!r->erholung_gewollt) return false;
    // Inside these 10 s the wish is kept and tried again later. Past this point it is cleared, so
    // one that fails the checks below is dropped.
    if (r->erholung.juenger_als(jetzt, 10000000)) return false;
    r->erholung_gewollt = false;
    // Measures the 70 % floor from the rate before the previous recovery, so cuts do not multiply:
    // after 20,000 to 14,000 the floor is still 14,000.
    const uint32_t basis = r->erholung.juenger_als(jetzt, 30000000) ? r->erholung.wert : r->ziel;
    const uint32_t leitung = std::max(blick_kbit(r, jetzt), bericht_kbit(r, jetzt));
    const uint32_t frei = ganz_begrenzt<uint32_t>(minus_sat(leitung, r->ton_kbit));
    const uint64_t l = je_nach_modus(r, 1500, 1000);
    // The longer the gap, the lower the rate: outside gaming mode a gap of 500 ms leaves 1500 /
    // 2000, three quarters of what is free.
    uint32_t vorschlag = frei ? ganz_begrenzt<uint32_t>(mal_sat(frei, l) / (l + r->erholung_luecke)) : promille(r->ziel, 900);
    vorschlag = std::max(dr_raster_ab(std::max(vorschlag, promille(basis, 700))), DR_MIN);
    if (vorschlag >= r->ziel || r->ziel - vorschlag < std::max<uint32_t>(250, r->ziel / 20) || stoerung_aktiv(r, jetzt))
        return false;
    entscheiden(r, vorschlag, DR_ERHOLUNG, 0, 0, leitung);
    return true;
}

// Bytes a normal picture of this area may take: area * bpp * 3 (2) / 8.
uint64_t inhalt_bytes(const DatenrateRegler* r) {
    // 1920x1080 at 250 thousandths of a bit per pixel gives 194,400 bytes, three times the average
    // picture; gaming mode allows twice.
    return mal_sat(mal_sat(r->flaeche, r->bpp_milli), je_nach_modus(r, 3, 2)) / 8000;
}

// The content rate of the newest 8 complete buckets, 0 when they are quiet.
uint32_t inhaltsrate(const DatenrateRegler* r, uint64_t jetzt, bool* kappen) {
    *kappen = false;
    const uint64_t m = inhalt_bytes(r);
    const uint64_t fertig = eimer_von(jetzt);
    if (m == 0 || fertig < 8) return 0;
    uint64_t bilder = 0, spaet_bilder = 0, spaet_bytes = 0, spaet_eimer = 0;
    for (uint64_t n = fertig - 8; n < fertig; ++n) {
        const Eimer* e = eimer_lesen(r, n);
        if (!e) continue;
        bilder += e->normal_bilder;
        // Pictures from the first 1.75 s after a change may still have the old size, so only later
        // buckets support a cap.
        if (mal_sat(n, DR_EIMER_US) >= plus_sat(r->wechsel, 1750000)) {
            ++spaet_eimer;
            spaet_bilder += e->normal_bilder;
            spaet_bytes = plus_sat(spaet_bytes, e->normal_bytes);
        }
    }
    if (bilder <= 7) return 0;
    *kappen = spaet_eimer >= 4 && spaet_bilder >= 8 && mal_sat(spaet_bytes, 4) > mal_sat(mal_sat(spaet_bilder, m), 5);
    // Scales with the number of pictures and not with their real size. The cap is asked for
    // separately, when the later pictures average more than 1.25 times the allowance.
    return ganz_begrenzt<uint32_t>(mal_sat(mal_sat(bilder, m), 8000) / (8 * DR_EIMER_US));
}

bool inhalt_entscheiden(DatenrateRegler* r, uint32_t rate, bool kappen) {
    if (!kappen) return false;
    // A quarter of a low target may lie under the smallest rate.
    const uint32_t neu = std::max(dr_raster_ab(std::max(r->ziel / 4, rate)), DR_MIN);
    if (neu >= r->ziel || r->ziel - neu < std::max<uint32_t>(250, r->ziel / 20)) return false;
    entscheiden(r, neu, DR_OBERGRENZE, 0, 0, 0);
    return true;
}

void schnellstart_pruefen(DatenrateRegler* r, uint64_t jetzt) {
    // A step that has held for 30 s is no longer on probation, and the waiting time returns to its
    // normal value.
    if (r->probe.an && !r->probe.juenger_als(jetzt, 30000000)) {
        r->probe.an = false;
        r->haltezeit = r->spiel ? 4000000 : 3000000;
    }
    if (!r->grossfall.an) return;
    if (!r->grossfall.juenger_als(jetzt, 60000000)) {
        r->grossfall.an = false;
        return;
    }
    // After a large drop the quick climb returns only below half the old rate and after eight calm
    // buckets. It also needs a median of twice the present load or, without estimates, a full
    // waiting time of calm.
    if (r->ziel >= r->grossfall.wert / 2 || r->ruhig_serie < 8) return;
    const uint32_t median = median_schaetzung(r, jetzt);
    if (median ? median >= mal_sat(2, plus_sat(r->ziel, r->ton_kbit))
               : mal_sat(r->ruhig_serie, DR_EIMER_US) >= r->haltezeit)
        r->schnell = true;
}

bool aufstieg_entscheiden(DatenrateRegler* r, uint64_t jetzt, uint32_t inhalt) {
    const uint64_t halt = r->schnell ? 2000000 : r->haltezeit;
    const uint32_t grenze = vx_dr_obergrenze(r);
    if (stoerung_aktiv(r, jetzt) || r->ton_flag || jetzt < r->datei_pause_bis ||
        mal_sat(r->ruhig_serie, DR_EIMER_US) < halt || !r->zuletzt_ruhig || r->ziel >= grenze)
        return false;
    const size_t n = std::min<size_t>({8, r->ruhig_serie, r->verlauf_anzahl});
    if (n == 0) return false;
    uint64_t summe = 0;
    for (size_t i = 0; i < n; ++i) summe += verlauf_neu(r, i).normal_kbit;
    // Calm proves little if the encoder used less than half of its target, so the rate does not
    // rise on such evidence.
    if (summe / n < r->ziel / 2) return false;

    uint32_t faktor = 0;
    bool normal = false;
    if (r->schnell) {
        faktor = je_nach_modus(r, 1500, 1350);
    } else if (r->ueberlast.juenger_als(jetzt, 60000000) && r->ziel < r->ueberlast.wert &&
               r->ziel >= promille(r->ueberlast.wert, 700)) {
        // Close below the rate that last overloaded the link, within 30 %, the climb slows to 8 %,
        // or 5 % in gaming mode.
        faktor = je_nach_modus(r, 1080, 1050);
    } else {
        static constexpr uint32_t normal_tab[3] = {1150, 1300, 1500}, spiel_tab[3] = {1100, 1200, 1350};
        // A plain comparison: std::min over a temporary here makes GCC report an uninitialised read.
        faktor = (r->spiel ? spiel_tab : normal_tab)[r->serie < 2 ? r->serie : 2];
        normal = true;
    }
    const uint32_t schritt = r->ziel < 10000 ? 250 : r->ziel < 100000 ? 1000 : 5000;
    // Rises by at least a grid step or 5 %. From 4,000 the factor 1150 gives 4,600, which beats
    // 4,250 and is rounded up to 4,750.
    uint32_t neu = std::max(ganz_begrenzt<uint32_t>(static_cast<uint64_t>(r->ziel) + std::max(schritt, r->ziel / 20)),
                            promille(r->ziel, faktor));
    neu = std::min(dr_raster_auf(neu), grenze);
    // Quick start may pass the cap left by an overload, but the cap measured from the link below
    // holds for it too.
    if (r->kappe.an && jetzt < r->kappe.zeit && !r->schnell) neu = std::min(neu, r->kappe.wert);
    if (r->leitungskappe.an && jetzt < r->leitungskappe.zeit) neu = std::min(neu, r->leitungskappe.wert);
    const uint32_t median = median_schaetzung(r, jetzt);
    if (median) neu = std::min(neu, dr_raster_ab(promille(minus_sat(median, r->ton_kbit), je_nach_modus(r, 950, 900))));
    if (inhalt) {
        neu = std::min(neu, dr_raster_ab(inhalt));
        // Where the content sets the limit, a gain of less than a full step is not worth a change.
        if (neu < r->ziel + schritt) return false;
    }
    if (neu <= r->ziel) return false;
    entscheiden(r, neu, DR_LUFT, 0, 0, median);
    // Set after `entscheiden`, which clears it.
    r->wartend_normal = normal;
    return true;
}

}  // namespace

// Returns 1 with a decision to apply, otherwise 0. The order is a ranking: limits, overload,
// recovery, content, then rising.
int vx_dr_takt(DatenrateRegler* r, uint64_t jetzt, DatenrateEntscheidung* aus) {
    if (!r->laeuft) return 0;
    eimer_auswerten_bis(r, jetzt);
    // Buckets are evaluated before this return, so the history keeps up while a decision is
    // pending or the last change is under 2 s old.
    if (r->wartend || minus_sat(jetzt, r->wechsel) < 2000000) return 0;
    bool entschieden = false;
    const uint32_t grenze = vx_dr_obergrenze(r);
    if (grenze < r->ziel) {
        entscheiden(r, std::max(grenze, r->ziel / 4), DR_OBERGRENZE, 0, 0, 0);
        entschieden = true;
    }
    const Lagebild l = lage_der_neuesten(r);
    const bool ueberlastet = ist_ueberlast(r, l);
    if (!entschieden && ueberlastet) entschieden = ueberlast_entscheiden(r, jetzt, l);
    if (!entschieden) entschieden = erholung_entscheiden(r, jetzt);
    bool kappen = false;
    const uint32_t inhalt = inhaltsrate(r, jetzt, &kappen);
    if (!entschieden) entschieden = inhalt_entscheiden(r, inhalt, kappen);
    // Runs before the up-step so that a quick start granted here takes effect in the same tick.
    schnellstart_pruefen(r, jetzt);
    // An overload that led to no lowering still forbids rising.
    if (!entschieden && !ueberlastet) entschieden = aufstieg_entscheiden(r, jetzt, inhalt);
    if (entschieden && aus) *aus = r->entscheidung;
    return entschieden ? 1 : 0;
}

namespace {

// A lowering for overload or stalls measured what the link delivers. Up-steps
// stay a margin under that figure for a while: the figure counts message
// bytes, while the wire adds the transport's headers and the encoder
// overshoots its rate for a moment, so a target at the figure itself keeps
// the bottleneck's queue standing. As long as the cap after a stall
// recovery; every new lowering measures again.
void leitungskappe_setzen(DatenrateRegler* r, uint64_t jetzt, const DatenrateEntscheidung& d) {
    if (d.leitung_kbit == 0) return;
    const uint32_t frei = ganz_begrenzt<uint32_t>(minus_sat(d.leitung_kbit, d.ton_kbit));
    // With 20,000 measured and 200 for sound, 90 % of 19,800 is 17,820, so the cap is 17,000. A
    // lowering without a measurement leaves the earlier cap in place.
    const uint32_t kappe = std::max(dr_raster_ab(promille(frei, je_nach_modus(r, 900, 850))), DR_MIN);
    r->leitungskappe.setzen(kappe, plus_sat(jetzt, 30000000));
}

}  // namespace

// `rate` is what the encoder took, which may differ from the proposal. Further state follows from
// the kind of the pending decision.
void vx_dr_angewandt(DatenrateRegler* r, uint64_t jetzt, uint32_t rate) {
    const uint32_t vorher = r->ziel;
    if (!r->wartend) {
        // A change from outside: taken as it is.
        r->ziel = rate;
        r->wechsel = jetzt;
        if (rate < vorher) r->folgt_leitung = false;
        return;
    }
    const DatenrateEntscheidung d = r->entscheidung;
    r->wartend = false;
    r->ziel = rate;
    r->wechsel = jetzt;
    r->angewandt = true;
    r->angewandt_art = d.art;
    r->angewandt_zeit = jetzt;
    const bool senkung = rate < vorher && (d.art == DR_UEBERLAST || d.art == DR_ERHOLUNG);
    if (senkung) r->folgt_leitung = true;
    // The queue filled at the old rate has to drain first: 2,500,000 bytes at 10,000 kbit/s take 2
    // s. Until then its delay must not trigger another overload.
    const uint64_t abfluss = rate ? mal_sat(r->blick_bytes, 8000) / rate : 0;
    r->keine_ueberlast_vor = plus_sat(jetzt, std::max<uint64_t>(1500000, abfluss));
    auswertung_neu(r, jetzt);
    if (senkung) {
        r->abstieg = true;
        r->abstieg_zeit = jetzt;
        // The delay floor has to be observed anew after each lowering.
        r->anhebung = {};
        leitungskappe_setzen(r, jetzt, d);
    }
    if (d.art == DR_ERHOLUNG) {
        r->erholung.setzen(d.vorher, jetzt);
        r->kappe.setzen(rate, plus_sat(jetzt, 30000000));
    } else if (d.art == DR_LUFT) {
        if (r->probe.an) {
            // While an earlier up-step is still remembered, the next one halves the wait, for
            // example from 4 s to 2 s.
            r->haltezeit = std::max<uint64_t>(2000000, r->haltezeit / 2);
            if (r->probe_normal) r->serie = std::min<uint32_t>(2, r->serie + 1);
        }
        r->probe.setzen(vorher, jetzt);
        r->probe_normal = r->wartend_normal;
    } else if (d.art == DR_UEBERLAST) {
        const uint32_t grenze = je_nach_modus(r, 2, 1);
        r->ueberlast.setzen(vorher, jetzt);
        r->ueberlast_verzoegerung = d.verzoegerung_ms;
        r->ueberlast_stau = d.stau;
        // Starts observing the smallest excess again, which later shows whether the delay eased
        // after this lowering.
        r->kleinster_ueberschuss = KEIN32;
        if (d.stau < grenze) r->nur_verzoegerung.setzen(d.verzoegerung_ms, jetzt);
        if (r->probe.juenger_als(jetzt, 6000000)) {
            r->haltezeit = std::min<uint64_t>(10000000, r->haltezeit * 2);
            const uint32_t v = r->probe.wert;
            // Keeps the climb one notch below the rate that held before the failed step: 20,000
            // gives a cap of 19,000 for a minute, unless the applied rate is higher.
            r->kappe.setzen(std::max(rate, dr_raster_ab(v - std::min(v, std::max<uint32_t>(250, v / 20)))),
                            plus_sat(jetzt, 60000000));
        }
        r->schnell = false;
        r->serie = 0;
        if (rate < vorher / 2) {
            r->haltezeit = r->spiel ? 4000000 : 3000000;
            // The rate before keeps the highest of every large drop, also of
            // one whose memory has run out.
            r->grossfall.setzen(std::max(r->grossfall.wert, vorher), jetzt);
        }
    }
}

// Target and time of the last change stay as they were, so the next tick may decide again at once.
void vx_dr_verworfen(DatenrateRegler* r) { r->wartend = false; }

// False during quick start, when the target is still climbing and reflects no measured limit.
bool vx_dr_ziel_folgt_der_leitung(const DatenrateRegler* r) {
    return r->laeuft && !r->schnell && r->angewandt && r->folgt_leitung;
}

// The first matching state wins, so a pause hides the limits, and the limits hide a change in
// progress. Any applied kind other than `DR_LUFT` shows as falling for 4 s.
draht::Datenratelage vx_dr_lage(const DatenrateRegler* r, uint64_t jetzt) {
    using enum draht::Datenratelage;
    if (!r->laeuft) return Haelt;
    if (jetzt < r->keine_entscheidung_bis) return Wartet;
    if (r->ziel <= DR_MIN) return AmBoden;
    if (r->ziel >= vx_dr_obergrenze(r)) return AnDerObergrenze;
    if (r->schnell) return Schnellstart;
    if (r->angewandt && minus_sat(jetzt, r->angewandt_zeit) < 4000000)
        return r->angewandt_art == DR_LUFT ? Steigt : Sinkt;
    return Haelt;
}

const char* vx_dr_art_text(uint32_t art) {
    switch (art) {
        case DR_UEBERLAST: return "Ueberlast";
        case DR_LUFT: return "Luft";
        case DR_OBERGRENZE: return "Obergrenze";
        case DR_ERHOLUNG: return "Erholung nach Luecken";
        default: return "?";
    }
}

size_t vx_dr_meldung_kodieren(uint8_t* puffer, size_t groesse, const draht::Datenratefelder& felder) {
    // A missing or too small buffer gives 0 and is not written to.
    if (!puffer || groesse < DR_AUS_LAENGE) return 0;
    Bytes b;
    ByteSchreiber s(b, DR_AUS_LAENGE);
    draht::datenratemeldung_schreiben(s, felder);
    std::memcpy(puffer, b.data(), DR_AUS_LAENGE);
    return DR_AUS_LAENGE;
}

}  // namespace vx::host
