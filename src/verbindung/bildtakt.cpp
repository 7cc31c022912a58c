/*
 * Maps capture times to release times and hands due pictures to the display slot. New pictures add
 * delay samples, from whose low and high quantiles the offset is steered. Queued entries store
 * only their capture or arrival time, and the release time is computed from the current offset on
 * every look, so a change of the offset moves the waiting capture-timed entries too. Arrivals fill
 * the queue and the window loop drains it, dropping due entries that a newer due one overtakes.
 * With pacing off, arrivals bypass the queue. Queue, estimate and counters are plain fields, so
 * callers hold the session lock; only the wake-up flag is atomic.
 */
#include "src/verbindung/bildtakt.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "src/verbindung/sitzungsstand.h"

namespace vx {

namespace {

constexpr uint64_t NEUSTART_NACH = 2000000;      // µs without pictures, or a capture clock jump back
constexpr uint64_t KURZ_ABLAUF = 250000;         // delay samples of a young estimate
constexpr uint64_t LANG_ABLAUF = 4000000;
constexpr double NENNABSTAND = 16666.67;

// a - b without wrapping.
int64_t differenz(uint64_t a, uint64_t b) {
    // Unsigned subtraction would wrap when b is larger, and distances beyond int64_t are clamped.
    // differenz(5, 8) gives -3, which allows negative delays when the capture clock runs ahead of
    // the viewer's.
    if (a >= b) {
        const uint64_t d = a - b;
        return d > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max() : int64_t(d);
    }
    const uint64_t d = b - a;
    return d > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::min() : -int64_t(d);
}

uint64_t abschneiden(double wert) {
    if (!(wert > 0)) return 0;  // NaN too
    // A double at or above 2^64 (about 1.845e19) has no defined conversion to uint64_t, so the cut
    // lies just below that.
    if (wert >= 1.8e19) return std::numeric_limits<uint64_t>::max();
    return uint64_t(wert);
}

// Intervals above this are a pause in motion, not a frame interval.
double pausengrenze(const Bildtakt& t) {
    // At 60 pictures a second 2.5 intervals are 41667 µs and the floor of 65000 decides; at 30 the
    // limit is 83333 µs. A slower display raises it as well.
    return std::max(2.5 * std::max(t.bildabstand.value_or(NENNABSTAND), t.anzeigeabstand.value_or(0.0)), 65000.0);
}

// Forgets the estimate but keeps the queue and the lead. Waiting capture-timed entries have no
// offset then, so praesentationszeit gives them base 0 and they are due until a new offset exists.
void schaetzung_neu(Bildtakt& t) {
    t.verzoegerungen.clear();
    t.abstaende.clear();
    t.neueste_aufnahme.reset();
    t.streuung_unten.reset();
    t.versatz.reset();
    t.letztes_paar.reset();
    t.nachfuehren = false;
}

bool spielmodus_an(const Sitzungsstand& s) { return s.hostwerte_bekannt && s.hostwerte.spielmodus != 0; }

// Dropped pictures give their memory back to the conversion.
void ins_fach(Sitzungsstand& s, AnzeigeBild bild) {
    if (!s.anzeige_bild.leer()) s.bilder_verworfen += 1;
    s.rgb_rueckgabe.abgeben(s.anzeige_bild);
    s.anzeige_bild = std::move(bild);
}

// The queue must not be empty. The drop counts twice on purpose: verworfen is reset with each
// snapshot, bilder_verworfen is not.
void aeltestes_verwerfen(Sitzungsstand& s) {
    s.rgb_rueckgabe.abgeben(s.bildtakt.warteschlange.front().bild);
    s.bildtakt.warteschlange.pop_front();
    s.bildtakt.verworfen += 1;
    s.bilder_verworfen += 1;
}

// Nearest rank in a sorted, non-empty list: with 101 samples 0.01 picks index 1 and 0.99 index 99,
// while with a few samples they are simply minimum and maximum.
double quantil(const std::vector<int64_t>& sortiert, double anteil) {
    const size_t n = sortiert.size();
    const size_t i = std::min(n - 1, size_t(std::llround(anteil * double(n - 1))));
    return double(sortiert[i]);
}

// The new offset for a new picture of delay d.
double versatz_nachfuehren(Bildtakt& t, double q01, double q99, double d, uint64_t jetzt) {
    const double kappe = t.bildabstand ? 2 * *t.bildabstand : 33333.33;
    const double oben = q01 + kappe;
    double w;
    // Without an offset the picture's own delay becomes the start value, capped against the
    // samples kept from before a pause: with q01 5000 and a cap of 33333, a first delay of 90000
    // starts at 38333.
    if (t.versatz) {
        w = *t.versatz;
    } else {
        t.versatz_zeit = jetzt;
        t.nachfuehren = false;
        w = std::min(d, oben);
    }
    // The picture missed its slot, so waiting for the slow tracking would make the next ones late
    // too. An offset of 9000 and a delay of 12000 give 13000, never more than the upper bound.
    if (d > w) {  // late: raise at once
        t.spaet += 1;
        t.nachfuehren = false;
        return std::min(std::max(d + 1000, w), oben);
    }
    if (w > oben) {
        t.nachfuehren = false;
        return oben;
    }
    // With q01 5000 and q99 11000 the target is 5000 + 6000 + 2000 = 13000. Tracking starts when
    // the offset is more than 2000 off and stops within 250, so small jitter of the quantiles does
    // not move it.
    const double ziel = q01 + std::min(std::max(q99 - q01, 0.0) + 2000, kappe);
    if (std::abs(ziel - w) > 2000) t.nachfuehren = true;
    if (!t.nachfuehren) return w;
    const double g = ziel - w;
    const double e = double(std::max<int64_t>(differenz(jetzt, t.versatz_zeit), 0));
    double schritt;
    // The step grows with the time since the last update. For 16667 µs a rise is limited to 33 µs,
    // which hardly disturbs the spacing. A fall may take up to 4167 µs during the offset's first
    // half second, and later follows an exponential with a 500 ms time constant, but is allowed at
    // least the rate of a rise.
    if (g >= 0)
        schritt = e * 0.002;
    else if (jetzt < t.versatz_beginn + 500000)
        schritt = std::min(-g, e * 0.25);
    else
        schritt = std::max((1 - std::exp(-e / 500000)) * -g, e * 0.002);
    // The clamp stops at the target, so a step larger than the remaining gap does not overshoot.
    const double neu = w + std::clamp(g, -schritt, schritt);
    if (std::abs(ziel - neu) <= 250) t.nachfuehren = false;
    return neu;
}

// The estimate's update for a new picture with capture time a; false when the estimate
// restarts with this picture.
bool neues_bild(Bildtakt& t, uint64_t a, uint64_t jetzt) {
    if (!t.neueste_aufnahme) return false;
    const uint64_t h = *t.neueste_aufnahme;
    // Only a jump back of more than two seconds counts as a new capture clock. A slightly older or
    // equal capture time still gives a delay sample below, but no interval, and neueste_aufnahme
    // stays.
    if (h > a && h - a > NEUSTART_NACH) {
        schaetzung_neu(t);
        return false;
    }
    if (a > h) {
        const uint64_t abstand = a - h;
        // After a pause in motion the samples and intervals stay; the caller only drops the offset
        // and takes this picture as the new beginning.
        if (double(abstand) > pausengrenze(t)) return false;
        t.abstaende.push_back(abstand);
        if (t.abstaende.size() > TAKT_ABSTAENDE_MAX) t.abstaende.pop_front();
        t.neueste_aufnahme = a;
    }
    if (!t.versatz) t.versatz_beginn = jetzt;
    // Samples from the offset's first 250 ms live 250 ms, later ones 4 s, so delays from the start
    // stop weighing on the quantiles early.
    const uint64_t ablauf = jetzt + (jetzt < t.versatz_beginn + KURZ_ABLAUF ? KURZ_ABLAUF : LANG_ABLAUF);
    const int64_t d = differenz(jetzt, a);
    t.verzoegerungen.push_back({jetzt, d, ablauf});
    // Expiry times are not in queue order, as short-lived samples can follow long-lived ones after
    // a pause, so the whole deque is searched. The sample just added always survives, and the
    // quantiles never see an empty list.
    std::erase_if(t.verzoegerungen, [jetzt](const Verzoegerungsprobe& p) { return p.ablauf < jetzt; });
    while (t.verzoegerungen.size() > TAKT_VERZOEGERUNGEN_MAX) t.verzoegerungen.pop_front();

    std::vector<int64_t> werte;
    werte.reserve(t.verzoegerungen.size());
    for (const auto& p : t.verzoegerungen) werte.push_back(p.verzoegerung);
    std::sort(werte.begin(), werte.end());
    const double q01 = quantil(werte, 0.01);
    const double q99 = quantil(werte, 0.99);
    t.streuung_unten = q01;
    t.versatz = versatz_nachfuehren(t, q01, q99, double(d), jetzt);
    // Set only after the call above, which needs the old time to work out how much has elapsed.
    t.versatz_zeit = jetzt;
    return true;
}

void einreihen_mit_takt(Sitzungsstand& s, AnzeigeBild bild, uint64_t a, uint8_t art, uint64_t jetzt) {
    Bildtakt& t = s.bildtakt;
    // The gap has to be checked before letzte_ankunft is overwritten.
    if (t.letzte_ankunft && jetzt > *t.letzte_ankunft && jetzt - *t.letzte_ankunft > NEUSTART_NACH) schaetzung_neu(t);
    t.letzte_ankunft = jetzt;

    TaktEintrag e;
    if (art == 2) {
        e = {false, 0, Freigabeart::Sofort, jetzt, std::move(bild)};
    } else if (art == 1) {
        if (!t.warteschlange.empty()) {
            TaktEintrag& letzter = t.warteschlange.back();
            // A queued repeat has hat_aufnahme unset but carries its capture time in zeit, so the
            // second condition catches a repeat of a repeat.
            if ((letzter.hat_aufnahme && letzter.aufnahme == a) ||
                (letzter.freigabe == Freigabeart::ZurAufnahmezeit && letzter.zeit == a)) {
                s.rgb_rueckgabe.abgeben(letzter.bild);
                letzter.bild = std::move(bild);  // the repeat replaces its original, nothing counted
                return;
            }
        }
        e = {false, 0, Freigabeart::Sofort, jetzt, std::move(bild)};
        // A repeat with a capture time newer than any seen is paced like a new picture, yet it
        // adds no delay sample and its release reports no capture time. Other repeats are due on
        // arrival.
        if (t.neueste_aufnahme && *t.neueste_aufnahme < a) {
            t.neueste_aufnahme = a;
            if (t.versatz) {
                e.freigabe = Freigabeart::ZurAufnahmezeit;
                e.zeit = a;
            } else {
                e.freigabe = Freigabeart::Neubeginn;
            }
        }
    } else if (neues_bild(t, a, jetzt)) {
        e = {true, a, Freigabeart::ZurAufnahmezeit, a, std::move(bild)};
    } else {
        // The picture is shown on arrival, without offset or lead. It adds no sample itself; the
        // next new picture sets the offset, measured against the capture time stored here.
        t.neueste_aufnahme = a;
        t.versatz.reset();
        t.nachfuehren = false;
        e = {true, a, Freigabeart::Neubeginn, jetzt, std::move(bild)};
    }
    t.warteschlange.push_back(std::move(e));
    while (t.warteschlange.size() > TAKT_WARTESCHLANGE_MAX) aeltestes_verwerfen(s);
}

}  // namespace

void wecker_ausloesen(Wecker& w) {
    if (w.weckruf_offen.exchange(true, std::memory_order_acq_rel)) return;
    // If the loop could not be woken, the flag is taken back; otherwise later wake-ups would be
    // swallowed as already pending.
    if (!w.wecken || !w.wecken()) w.weckruf_offen.store(false, std::memory_order_release);
}

void bildtakt_leeren(Bildtakt& t) {
    const double vorlauf = t.vorlauf;
    const auto bildabstand = t.bildabstand;
    const auto anzeigeabstand = t.anzeigeabstand;
    // Also empties the queue and unsets neueste_aufnahme, so the next new picture starts a fresh
    // estimate.
    t = Bildtakt{};
    t.vorlauf = vorlauf;
    t.bildabstand = bildabstand;
    t.anzeigeabstand = anzeigeabstand;
}

bool takt_an(const Sitzungsstand& s) { return s.fenster_takt && !spielmodus_an(s) && !s.benchmark_laeuft; }

std::shared_ptr<Wecker> bildtakt_einreihen(Sitzungsstand& s, AnzeigeBild bild, uint64_t aufnahme, uint8_t art,
                                           uint64_t jetzt) {
    if (!takt_an(s)) {
        ins_fach(s, std::move(bild));
        s.bilder_eingereiht += 1;
        if (spielmodus_an(s) && s.wecker) return s.wecker;
        return nullptr;
    }
    s.bilder_eingereiht += 1;
    uint32_t rate = 0;
    // A stream description takes precedence even when its rate is 0; the host values are not asked
    // then and the interval is unset.
    if (s.strombeschreibung)
        rate = s.strombeschreibung->bildrate;
    else if (s.hostwerte_bekannt)
        rate = s.hostwerte.bildrate;
    if (rate != 0)
        s.bildtakt.bildabstand = 1000000.0 / rate;
    else
        s.bildtakt.bildabstand.reset();
    einreihen_mit_takt(s, std::move(bild), aufnahme, art, jetzt);
    // A picture due now need not wait for the loop's next regular look.
    const auto& schlange = s.bildtakt.warteschlange;
    // Only the release time is compared here and the lead does not enter into it, so no Taktgeber
    // is needed.
    if (s.wecker && !schlange.empty() &&
        praesentationszeit(s.bildtakt, schlange.back().freigabe, schlange.back().zeit, std::nullopt).freigabe <= jetzt)
        return s.wecker;
    return nullptr;
}

std::string taktgeber_text(const Taktgeber& t) {
    if (t.art != 1) return "Zeitgeber";
    char text[64];
    std::snprintf(text, sizeof text, "zur Zeit, Vorlauf %.1f ms", double(t.vorlauf_us) / 1000);
    return text;
}

Praesentation praesentationszeit(const Bildtakt& t, Freigabeart art, uint64_t zeit,
                                 const std::optional<Taktgeber>& taktgeber) {
    if (art == Freigabeart::Neubeginn) return {zeit, zeit};
    uint64_t basis = zeit;
    // An offset of 12000 releases capture time 1000000 at 1012000; a lead of 8000 puts it on
    // screen at 1020000.
    if (art == Freigabeart::ZurAufnahmezeit) basis = t.versatz ? abschneiden(*t.versatz + double(zeit)) : 0;
    const uint64_t vorlauf =
        taktgeber && taktgeber->art == 1 ? taktgeber->vorlauf_us : abschneiden(t.vorlauf);
    return {basis, basis + vorlauf};
}

Freigabe bildtakt_freigeben(Sitzungsstand& s, uint64_t jetzt, const std::optional<Taktgeber>& taktgeber) {
    // Cleared before the queue is looked at, so a picture queued after this step can trigger a
    // wake-up of its own.
    if (s.wecker) s.wecker->weckruf_offen.store(false, std::memory_order_release);
    Freigabe f;
    auto& schlange = s.bildtakt.warteschlange;
    if (!takt_an(s)) {
        // Without pacing a picture goes straight into the slot on arrival;
        // one waiting there is due now, or the loop would never draw it.
        if (schlange.empty()) {
            f.freigegeben = !s.anzeige_bild.leer();
            return f;
        }
        while (schlange.size() > 1) aeltestes_verwerfen(s);
        // Entries left over from when pacing was on: the newest is shown whatever its time, and no
        // on-screen time is given.
        f.freigegeben = true;
        f.hat_aufnahme = schlange.front().hat_aufnahme;
        f.aufnahme = schlange.front().aufnahme;
        ins_fach(s, std::move(schlange.front().bild));
        schlange.pop_front();
        return f;
    }
    size_t faellig = 0;
    std::optional<Praesentation> letzte;
    for (const TaktEintrag& e : schlange) {
        const Praesentation p = praesentationszeit(s.bildtakt, e.freigabe, e.zeit, taktgeber);
        // Order is kept: an entry behind one that is not due waits as well, even if its own time
        // has passed.
        if (p.freigabe > jetzt) break;
        ++faellig;
        letzte = p;
    }
    if (faellig > 0) {
        // Of three due entries the two older are dropped and the third goes into the slot, with
        // the on-screen time computed for it.
        for (size_t i = 0; i + 1 < faellig; ++i) aeltestes_verwerfen(s);
        TaktEintrag e = std::move(schlange.front());
        schlange.pop_front();
        f.freigegeben = true;
        f.hat_aufnahme = e.hat_aufnahme;
        f.aufnahme = e.aufnahme;
        f.bildschirmzeit = letzte->bildschirm;
        ins_fach(s, std::move(e.bild));
    }
    if (!schlange.empty()) {
        const TaktEintrag& e = schlange.front();
        const uint64_t frei = praesentationszeit(s.bildtakt, e.freigabe, e.zeit, taktgeber).freigabe;
        if (frei < jetzt + 2000) f.wecken_um = std::max(jetzt, frei);
    }
    return f;
}

void abweichung_melden(Bildtakt& t, uint64_t aufnahme, uint64_t bildschirm) {
    if (!t.letztes_paar) {
        t.letztes_paar = {aufnahme, bildschirm};
        return;
    }
    const auto [c0, s0] = *t.letztes_paar;
    // Only a forward step without a pause is scored. A capture interval of 16667 shown over 18000
    // counts as a deviation of 1333 µs.
    if (aufnahme > c0 && bildschirm > s0 && double(aufnahme - c0) <= pausengrenze(t)) {
        const double abw = std::abs(double(bildschirm - s0) - double(aufnahme - c0));
        t.abweichung_summe += abw;
        t.abweichung_max = std::max(t.abweichung_max, abw);
        t.abweichung_anzahl += 1;
    }
    if (aufnahme > c0) t.letztes_paar = {aufnahme, bildschirm};
}

void vorlauf_messen(Bildtakt& t, uint64_t freigabe, uint64_t jetzt) {
    const double x = jetzt > freigabe ? double(std::min<uint64_t>(jetzt - freigabe, 12000)) : 0.0;
    // The first measurement is taken whole, later ones move the lead by a tenth of the difference:
    // 4000 and a new 6000 give 4200.
    t.vorlauf = t.vorlauf > 0 ? t.vorlauf + (x - t.vorlauf) * 0.1 : x;
}

void anzeigeabstand_setzen(Bildtakt& t, std::optional<double> hz) {
    t.anzeigeabstand.reset();
    // The negated comparison also rejects NaN. The interval bounds below accept 10 to 1000 Hz.
    if (!hz || !(*hz > 1)) return;
    const double abstand = 1000000.0 / *hz;
    if (abstand >= 1000 && abstand <= 100000) t.anzeigeabstand = abstand;
}

Taktschnappschuss takt_schnappschuss_nehmen(Sitzungsstand& s) {
    Bildtakt& t = s.bildtakt;
    Taktschnappschuss n;
    if (t.versatz && t.streuung_unten) {
        n.puffer_bekannt = true;
        // The buffer is the extra wait of a picture with the usual smallest delay: offset 13000
        // minus 5000 is 8000 µs. While the offset is missing after a new beginning, it is reported
        // as known and 0.
        n.puffer_us = std::max(*t.versatz - *t.streuung_unten, 0.0);
    } else {
        n.puffer_bekannt = t.neueste_aufnahme.has_value();
    }
    if (t.abstaende.size() < 4) {
        n.typischer_abstand_us = t.bildabstand.value_or(NENNABSTAND);
    } else {
        std::vector<uint64_t> a(t.abstaende.begin(), t.abstaende.end());
        std::sort(a.begin(), a.end());
        n.typischer_abstand_us = double(a[a.size() / 2]);
    }
    if (t.abweichung_anzahl > 0) {
        n.abweichung_bekannt = true;
        n.abweichung_mittel_us = t.abweichung_summe / t.abweichung_anzahl;
        n.abweichung_max_us = t.abweichung_max;
    }
    n.wartend = t.warteschlange.size();
    n.spaet = t.spaet;
    n.verworfen = t.verworfen;
    n.modus = spielmodus_an(s) ? 1 : s.benchmark_laeuft ? 2 : 0;
    // Only the period's sums are reset. letztes_paar stays, so the first interval of the next
    // period is measured too.
    t.abweichung_summe = 0;
    t.abweichung_max = 0;
    t.abweichung_anzahl = 0;
    t.spaet = 0;
    t.verworfen = 0;
    return n;
}

std::string takt_text(const Taktschnappschuss& s, const std::optional<Taktgeber>& taktgeber) {
    if (s.modus == 1) return "Takt aus (Spielmodus)";
    if (s.modus == 2) return "Takt aus (Benchmark)";
    char puffer[64] = "-";
    if (s.puffer_bekannt)
        std::snprintf(puffer, sizeof puffer, "%.1f ms (%.1f Bilder)", s.puffer_us / 1000,
                      s.puffer_us / std::max(s.typischer_abstand_us, 1.0));
    char abweichung[64] = "-";
    if (s.abweichung_bekannt)
        std::snprintf(abweichung, sizeof abweichung, "%.1f ms (max %.1f)", s.abweichung_mittel_us / 1000,
                      s.abweichung_max_us / 1000);
    return std::string("Takt gleichmaessig, Puffer ") + puffer + ", Abweichung " + abweichung + ", spaet " +
           std::to_string(s.spaet) + ", verworfen " + std::to_string(s.verworfen) + ", wartend " +
           std::to_string(s.wartend) + ", Uhr " + (taktgeber ? taktgeber_text(*taktgeber) : "-");
}

}  // namespace vx
