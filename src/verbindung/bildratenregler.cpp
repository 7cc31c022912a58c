/*
 * Decides when a client that cannot decode fast enough should skip ahead, and which frame rate
 * limit it should ask for. bildrate_messen collects decoding times and bildrate_regeln turns the
 * output time of each picture into a backlog; backlog plus an overloaded decoder starts a
 * catch-up, which skips pictures until a suitable key picture. bildrate_aufwaerts raises or drops
 * the limit again after a calm period. The functions only change the Bildratenregler passed in and
 * return decisions, reports or log texts, so sending is up to the caller. No lock is taken here,
 * and all times are microseconds of one running clock.
 */
#include "src/verbindung/bildratenregler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "plattform/zahlen.h"

namespace vx {

namespace {

constexpr size_t DEKODIER_RING = 40;
// One entry per second in which a picture with a known output time came, so with pauses the 15
// entries reach back further than 15 s. The bound lets an old smallest delay age out.
constexpr size_t MINIMA = 15;
constexpr size_t AUFNAHME_MAX = 4096;  // a second of pictures, bounded
constexpr size_t EREIGNISSE_MAX = 64;
constexpr uint64_t ANLAUF = 2000000;  // a new decoder's set-up, untimed

// Signed a - b, limited to 2^62 either way so that the cast and the negation cannot overflow. The
// result may be negative, because the two times can come from clocks with different zero points.
int64_t differenz_2hoch62(uint64_t a, uint64_t b) {
    constexpr uint64_t grenze = uint64_t{1} << 62;
    return a >= b ? static_cast<int64_t>(std::min(a - b, grenze)) : -static_cast<int64_t>(std::min(b - a, grenze));
}

std::optional<int64_t> kleinste_verzoegerung(const Bildratenregler& r) {
    if (r.minima.empty()) return std::nullopt;
    int64_t k = std::numeric_limits<int64_t>::max();
    for (const auto& m : r.minima) k = std::min(k, m.verzoegerung);
    return k;
}

// The encoder-output time that arrives now at the smallest delay.
uint64_t schnittpunkt(const Bildratenregler& r, uint64_t jetzt) {
    // With jetzt = 10000000 and a smallest delay of 40000 the cut is 9960000: a picture put out
    // before that is already late. A negative delay, from clocks that differ, moves the cut past
    // jetzt instead.
    const int64_t k = kleinste_verzoegerung(r).value_or(0);
    return k >= 0 ? minus_sat(jetzt, static_cast<uint64_t>(k)) : jetzt + static_cast<uint64_t>(-k);
}

// Pictures per second the decoder could manage at its mean decoding time: 20000 us give 50. None
// while there are too few samples for a mean, infinity for a mean of 0.
std::optional<float> dekodierbar(const Bildratenregler& r) {
    const auto mittel = dekodierzeit_mittel(r);
    if (!mittel) return std::nullopt;
    return *mittel > 0 ? 1e6f / *mittel : std::numeric_limits<float>::infinity();
}

// The format must take exactly one double. Text beyond 95 characters is cut off.
std::string text_f(const char* format, double a) {
    char puffer[96];
    std::snprintf(puffer, sizeof puffer, format, a);
    return puffer;
}

// Setting the limit already in force is no change: the time of the last change and the collected
// congestion events then stay, so bei_stau goes on counting towards its next decision.
void grenze_setzen(Bildratenregler& r, uint64_t jetzt, Bildrate neu) {
    if (!(neu == r.angepasst)) {
        r.letzte_aenderung = jetzt;
        r.ereignisse.clear();
    }
    r.angepasst = neu;
}

// Enters the catch-up state and asks for the settings to be sent. The limit must be set before
// this call, since the report takes r.angepasst as the new value and `vorher` as the old one. The
// current picture is the first one skipped, hence the counter starts at 1.
Regelentscheid aufholen_beginnen(Bildratenregler& r, uint64_t jetzt, uint8_t art, Bildrate vorher) {
    r.zustand = r.minima.empty() ? Reglerzustand::AufholenAlle : Reglerzustand::AufholenBisSchnitt;
    r.schnitt = schnittpunkt(r, jetzt);
    r.anfrage_basis = r.schnitt;
    r.aufholen_start = r.anfrage_zeit = jetzt;
    r.rueckstand_start = r.rueckstand;
    r.anfragen = 1;
    r.ausgelassen = 1;
    r.stau_zaehler = 0;
    r.letzter_aufholvorgang = r.letzte_messung = jetzt;
    r.je_aufgeholt = true;
    r.bericht = bildrate_bericht(r, art, vorher);
    // While this is set, bildrate_aufwaerts changes nothing, so an upward step cannot overwrite a
    // report still waiting.
    r.bericht_offen = true;
    Regelentscheid e;
    e.ergebnis = Regelfolge::EinstellungenSenden;
    return e;
}

// One picture during a catch-up. An empty decision means that the picture is skipped and the
// catch-up goes on.
Regelentscheid beim_aufholen(Bildratenregler& r, uint64_t jetzt, bool gefunden, uint64_t ausgabe, bool schluessel) {
    const bool alt = r.zustand == Reglerzustand::AufholenAlle || ausgabe < r.schnitt;
    // Only a key picture can end the skipping, because later pictures may refer to ones that were
    // not decoded. Even a key picture is skipped while it is old, the backlog is still too large
    // and 1.5 s have not passed.
    if (schluessel) {
        const bool weiter = minus_sat(jetzt, r.aufholen_start) < 1500000 && r.rueckstand > r.aufholen_bis && alt;
        if (!weiter) {
            Regelentscheid e;
            // Stuck means that skipping removed less than a quarter of the backlog: from 400 ms
            // down to 310 ms gives 1240 > 1200. Decoding is then not what holds the pictures up,
            // so no new catch-up may start for 3 s.
            const bool steckt = r.rueckstand > r.aufholen_bis && 4 * r.rueckstand > 3 * r.rueckstand_start;
            if (steckt) r.gesperrt_bis = jetzt + 3000000;
            e.frist = r.rueckstand > r.aufholen_bis && ausgabe < r.schnitt;
            r.zustand = Reglerzustand::Wacht;
            r.stau_zaehler = 0;
            e.ausgelassen = r.ausgelassen;
            e.dauer_ms = static_cast<float>(minus_sat(jetzt, r.aufholen_start)) / 1000.0f;
            e.rueckstand_anfang_ms = static_cast<float>(r.rueckstand_start) / 1000.0f;
            e.rueckstand_ende_ms = static_cast<float>(r.rueckstand) / 1000.0f;
            e.anfragen = r.anfragen;
            e.ergebnis = steckt ? Regelfolge::AufgeholtSteckt : Regelfolge::Aufgeholt;
            return e;
        }
    }
    ++r.ausgelassen;
    // Asks again after 1.5 s without an end, measured either by the local clock or by output times
    // that have moved that far past the last request's cut.
    const bool vorgerueckt = gefunden && r.anfrage_basis && ausgabe > *r.anfrage_basis + 1500000;
    if (minus_sat(jetzt, r.anfrage_zeit) >= 1500000 || vorgerueckt) {
        r.anfrage_zeit = jetzt;
        r.anfrage_basis = schnittpunkt(r, jetzt);
        ++r.anfragen;
        r.bericht = bildrate_bericht(r, 2, r.angepasst);
        r.bericht_offen = true;
        Regelentscheid e;
        e.ergebnis = Regelfolge::EinstellungenSenden;
        return e;
    }
    return {};
}

// Congestion with an overloaded decoder in the normal state.
Regelentscheid bei_stau(Bildratenregler& r, uint64_t jetzt) {
    // A limit needs time to show its effect, so within 1.2 s of a change congestion does not count
    // against it, unless the backlog has reached 500 ms.
    const bool spaet = minus_sat(jetzt, r.letzte_aenderung) > 1199999 || r.rueckstand > 499999;
    const Bildrate vorher = r.angepasst;
    // schritt_alt holds the limit from before an upward step that is still on trial. Congestion
    // within 10 s of the step takes it back and doubles the wait for the next try, up to 160 s: a
    // step from 45 to 50 that fails after 3 s returns to 45, and a wait of 10 s becomes 20 s.
    if (r.schritt_alt) {
        if (spaet && minus_sat(jetzt, r.schritt_zeit) < 10000000) {
            const Bildrate zurueck = *r.schritt_alt;
            r.schritt_alt.reset();
            r.wartezeit = std::min<uint64_t>(r.wartezeit * 2, 160000000);
            grenze_setzen(r, jetzt, zurueck);
            return aufholen_beginnen(r, jetzt, 4, vorher);
        }
        if (minus_sat(jetzt, r.schritt_zeit) >= 10000000) r.schritt_alt.reset();
    }
    const auto liefer = lieferrate(r);
    const auto dekod = dekodierbar(r);
    // The rate assumed to be in force: the lower of wish and limit, else whichever is set, else
    // the measured delivery rate, and 20 if nothing is known.
    uint32_t in_kraft = 20;
    if (r.wunsch.gesetzt && r.angepasst.gesetzt) {
        in_kraft = std::min(r.wunsch.rate, r.angepasst.rate);
    } else if (r.wunsch.gesetzt) {
        in_kraft = r.wunsch.rate;
    } else if (r.angepasst.gesetzt) {
        in_kraft = r.angepasst.rate;
    } else if (liefer) {
        in_kraft = std::max<uint32_t>(20, static_cast<uint32_t>(std::lround(std::min(*liefer, 65535.0f))));
    }
    // Despite its name this is an upper bound for the new limit: 5 below the rate in force, but
    // not under 20. It makes sure that lowering has an effect; 60 gives 55, and 22 gives 20.
    const uint32_t boden = std::max<uint32_t>(in_kraft > 5 ? in_kraft - 5 : 0, 20);
    const bool zahlen = liefer && dekod;
    // The host delivers about as much as the decoder can take or more, so the limit drops at once.
    // With 50 decodable pictures/s and 60 in force it becomes min(45, 55) = 45.
    if (zahlen && spaet && in_kraft > 20 && *liefer >= 0.95f * *dekod) {
        const uint16_t grenze =
            (std::isinf(*dekod) || *dekod == 0) ? 20
                                                : static_cast<uint16_t>(std::min<uint32_t>(grenze_vorschlagen(*dekod), boden));
        grenze_setzen(r, jetzt, {1, grenze});
        return aufholen_beginnen(r, jetzt, 0, vorher);
    }
    const bool lange_her = !r.je_aufgeholt || minus_sat(jetzt, r.letzter_aufholvorgang) > 500000;
    // Without both figures, or within 500 ms of the last catch-up, only a backlog of 500 ms or
    // more justifies skipping pictures.
    if (!(r.rueckstand >= 500000 || (zahlen && lange_her))) return {};
    uint8_t art = 1;
    // Congestion without a clear excess of deliveries first leads to a catch-up alone. The third
    // such event within 10 s also lowers the limit by one step.
    if (zahlen && spaet) {
        while (!r.ereignisse.empty() && minus_sat(jetzt, r.ereignisse.front()) > 10000000) r.ereignisse.pop_front();
        r.ereignisse.push_back(jetzt);
        if (r.ereignisse.size() > EREIGNISSE_MAX) r.ereignisse.pop_front();
        if (r.ereignisse.size() >= 3 && in_kraft > 20) {
            grenze_setzen(r, jetzt, {1, static_cast<uint16_t>(boden)});
            art = 0;
        }
    }
    return aufholen_beginnen(r, jetzt, art, vorher);
}

}  // namespace

// Takes in one finished decode of length `dauer`. Every decode counts towards the load, while key
// pictures and those of a new decoder's set-up stay out of the mean, which is meant to describe
// ordinary pictures.
void bildrate_messen(Bildratenregler& r, uint64_t jetzt, uint64_t dauer, bool schluessel) {
    // 0 marks a window not yet begun, so a real start is at least 1. It begins where this decode
    // began, otherwise the first decode would count as load without its own time.
    if (r.fenster_beginn == 0) r.fenster_beginn = std::max<uint64_t>(minus_sat(jetzt, dauer), 1);
    r.dekodier_summe += dauer;
    const uint64_t laenge = minus_sat(jetzt, r.fenster_beginn);
    if (laenge > 499999) {
        r.auslastung = std::min(static_cast<float>(r.dekodier_summe) / static_cast<float>(laenge), 1.0f);
        // Must come before fenster_beginn moves on: a window that began before the quiet period
        // ended is no evidence of overload.
        r.auslastung_ungueltig = r.ruhig_bis >= r.fenster_beginn;
        r.fenster_beginn = jetzt;
        r.dekodier_summe = 0;
    }
    // The set-up time runs from the first decode after the change, not from the announcement, so a
    // late first picture does not use it up.
    if (r.anlauf_beginnt) {
        r.anlauf_beginnt = false;
        r.anlauf_bis = jetzt + ANLAUF;
    }
    if (schluessel || jetzt < r.anlauf_bis) return;
    r.dekodierzeiten.push_back(static_cast<uint32_t>(std::min<uint64_t>(dauer, 0xFFFFFFFFu)));
    if (r.dekodierzeiten.size() > DEKODIER_RING) r.dekodierzeiten.pop_front();
}

std::optional<float> dekodierzeit_mittel(const Bildratenregler& r) {
    const size_t n = r.dekodierzeiten.size();
    if (n < 5) return std::nullopt;
    std::vector<uint32_t> werte(r.dekodierzeiten.begin(), r.dekodierzeiten.end());
    std::sort(werte.begin(), werte.end());
    // Drops the slowest tenth so that single outliers do not lower the limit: 4 of 40 samples, 2
    // of 25, none below 10.
    const size_t k = n == DEKODIER_RING ? 4 : n / 10;
    double summe = 0;
    for (size_t i = 0; i < n - k; ++i) summe += werte[i];
    return static_cast<float>(summe / static_cast<double>(n - k));
}

// Pictures per second by the host's output times, not by arrival, so a jam on the way does not
// falsify it: 61 pictures across 1000000 us give 60. It takes the smallest and largest time, so
// the order of arrival does not matter, and a span under 50 ms is too short to use.
std::optional<float> lieferrate(const Bildratenregler& r) {
    const size_t n = r.aufnahmezeiten.size();
    if (n < 6) return std::nullopt;
    const auto [lo, hi] = std::minmax_element(r.aufnahmezeiten.begin(), r.aufnahmezeiten.end());
    if (*hi - *lo < 50000) return std::nullopt;
    return static_cast<float>(static_cast<double>(n - 1) * 1e6 / static_cast<double>(*hi - *lo));
}

// Any one of three signs is enough: the running window (from 200 ms on) at least 85 % busy, the
// last complete window likewise, or deliveries at 95 % or more of what is decodable. A mean of
// 17000 us allows 58.8 pictures/s, so 60 delivered count as overload.
bool dekoder_ueberlastet(const Bildratenregler& r, uint64_t jetzt) {
    if (r.fenster_beginn != 0) {
        const uint64_t laenge = minus_sat(jetzt, r.fenster_beginn);
        if (laenge >= 200000 && static_cast<double>(r.dekodier_summe) >= 0.85 * static_cast<double>(laenge) &&
            r.ruhig_bis < r.fenster_beginn)
            return true;
    }
    if (r.auslastung && *r.auslastung >= 0.85f && !r.auslastung_ungueltig) return true;
    const auto liefer = lieferrate(r);
    const auto mittel = dekodierzeit_mittel(r);
    return liefer && mittel && *mittel > 0 && *liefer >= 0.95f * 1e6f / *mittel;
}

Regelentscheid bildrate_regeln(Bildratenregler& r, uint64_t jetzt, bool gefunden, uint64_t ausgabe, bool schluessel) {
    // A gap of 150 ms or more between calls opens a quiet period as long as the gap, but at least
    // 500 ms. Load windows that began before its end are ignored by dekoder_ueberlastet.
    if (r.aufgerufen && minus_sat(jetzt, r.letzter_aufruf) > 149999)
        r.ruhig_bis = jetzt + std::max<uint64_t>(jetzt - r.letzter_aufruf, 500000);
    r.letzter_aufruf = jetzt;
    r.aufgerufen = true;

    // Without a known output time the backlog and the congestion count keep their last values.
    if (gefunden) {
        r.aufnahmezeiten.push_back(ausgabe);
        while (!r.aufnahmezeiten.empty() &&
               (r.aufnahmezeiten.front() + 1000000 < ausgabe || r.aufnahmezeiten.size() > AUFNAHME_MAX))
            r.aufnahmezeiten.pop_front();
        const int64_t verzoegerung = differenz_2hoch62(jetzt, ausgabe);
        const uint64_t sekunde = jetzt / 1000000;
        if (!r.minima.empty() && r.minima.back().sekunde == sekunde) {
            r.minima.back().verzoegerung = std::min(r.minima.back().verzoegerung, verzoegerung);
        } else {
            r.minima.push_back({sekunde, verzoegerung});
            if (r.minima.size() > MINIMA) r.minima.pop_front();
        }
        // The minimum already includes this picture, so it exists and the backlog is not negative.
        // One picture within the threshold resets the count; only an unbroken run counts as
        // congestion.
        r.rueckstand = verzoegerung - *kleinste_verzoegerung(r);
        r.stau_zaehler = r.rueckstand <= r.stau_ab ? 0 : r.stau_zaehler + 1;
    }

    if (r.zustand != Reglerzustand::Wacht) return beim_aufholen(r, jetzt, gefunden, ausgabe, schluessel);
    if (r.stau_zaehler < r.stau_bilder || jetzt < r.gesperrt_bis || !dekoder_ueberlastet(r, jetzt)) return {};
    return bei_stau(r, jetzt);
}

Bildratenbericht bildrate_bericht(const Bildratenregler& r, uint8_t art, Bildrate vorher) {
    Bildratenbericht b;
    if (const auto mittel = dekodierzeit_mittel(r)) {
        b.dekodierzeit_gueltig = true;
        b.dekodierzeit_ms = *mittel / 1000.0f;
        b.dekodierbar_gueltig = true;
        b.dekodierbar = *mittel > 0 ? 1e6f / *mittel : std::numeric_limits<float>::infinity();
    }
    if (const auto liefer = lieferrate(r)) {
        b.lieferrate_gueltig = true;
        b.lieferrate = *liefer;
    }
    b.nachher = r.angepasst;
    b.vorher = vorher;
    b.rueckstand_ms = static_cast<float>(std::max<int64_t>(r.rueckstand, 0)) / 1000.0f;
    b.wartezeit_s = static_cast<float>(r.wartezeit) / 1e6f;
    b.art = art;
    return b;
}

// Meant to be called often; it acts at most every 100 ms. True means that the limit has changed
// and r.bericht describes the change.
bool bildrate_aufwaerts(Bildratenregler& r, uint64_t jetzt) {
    if (r.zustand != Reglerzustand::Wacht || r.bericht_offen) return false;
    if (r.letzter_schrittversuch != 0 && minus_sat(jetzt, r.letzter_schrittversuch) < 100000) return false;
    r.letzter_schrittversuch = jetzt;
    // The old limit was measured with another decoder, so it is dropped once the new one has been
    // there for 500 ms, and measuring starts afresh.
    if (r.dekoder_neu_seit && minus_sat(jetzt, *r.dekoder_neu_seit) >= 500000 && r.fenster_beginn != 0) {
        r.dekoder_neu_seit.reset();
        const Bildrate vorher = r.angepasst;
        if (r.angepasst.gesetzt) {
            r.angepasst = {};
            r.letzte_aenderung = r.letzte_messung = jetzt;
            r.bericht = bildrate_bericht(r, 5, vorher);
            r.bericht_offen = true;
            return true;
        }
    }
    // The last upward step has held for more than 10 s, so it can no longer be taken back and the
    // wait returns to 10 s.
    if (r.schritt_alt && minus_sat(jetzt, r.schritt_zeit) > 10000000) {
        r.schritt_alt.reset();
        r.wartezeit = 10000000;
    }
    if (!r.angepasst.gesetzt || (r.wunsch.gesetzt && r.angepasst.rate >= r.wunsch.rate)) return false;
    if (minus_sat(jetzt, r.letzte_messung) < r.wartezeit || minus_sat(jetzt, r.letzte_aenderung) < r.wartezeit)
        return false;
    const auto mittel = dekodierzeit_mittel(r);
    if (!mittel || *mittel <= 0) return false;
    const float dekod = 1e6f / *mittel;
    const uint32_t hoch = std::min<uint32_t>(r.angepasst.rate + 5u, 65535);
    // The decoder must have a tenth in reserve even at the next step: going from 45 to 50 needs
    // about 55.6 decodable pictures/s. With 70 the proposal of 65 wins over 50, so one step can be
    // larger than 5.
    if (0.9f * dekod < static_cast<float>(hoch)) return false;
    const uint16_t neu = static_cast<uint16_t>(std::max<uint32_t>(hoch, grenze_vorschlagen(dekod)));
    const Bildrate vorher = r.angepasst;
    r.schritt_alt = vorher;
    r.schritt_zeit = r.letzte_aenderung = jetzt;
    // Once the new value reaches the user's wish the limit is switched off; with a wish of 60, a
    // new value of 65 leaves none. Without a wish it stays set.
    r.angepasst = {static_cast<uint16_t>(r.wunsch.gesetzt ? neu < r.wunsch.rate : 1), neu};
    r.bericht = bildrate_bericht(r, 3, vorher);
    r.bericht_offen = true;
    return true;
}

void bildrate_neuer_dekoder(Bildratenregler& r, uint64_t jetzt) {
    r.dekoder_neu_seit = jetzt;
    r.anlauf_beginnt = true;
}

// Sets the backlog that counts as congestion, the one at which a catch-up may end, and how many
// pictures in a row it takes. spielmodus_setzen names the same figures in its text, so change both
// together.
void bildrate_spielmodus(Bildratenregler& r, bool spiel) {
    r.stau_ab = r.aufholen_bis = spiel ? 30000 : 60000;
    r.stau_bilder = spiel ? 3 : 5;
}

// About 90 % of x as a multiple of 5, but never above 95 %: 50 gives 45, while 20 first rounds to
// 20 and then drops to 15. Zero, negative, infinite and NaN input gives 0.
uint16_t grenze_vorschlagen(float x) {
    if (!(x > 0) || !std::isnormal(x)) return 0;
    double r = std::round(static_cast<double>(x) * 0.9 / 5.0) * 5.0;
    while (r > 0.95 * static_cast<double>(x)) {
        r -= 5;
        if (r <= 0) break;
    }
    return static_cast<uint16_t>(std::clamp(r, 0.0, 65535.0));
}

// The log line for a report, or none when the limit is the same before and after, as with a mere
// catch-up. The wish is named only if there is one.
std::optional<std::string> bildrate_anpassung_text(const Bildratenbericht& b, bool wunsch_da, uint16_t wunsch) {
    if (b.nachher.gesetzt && b.vorher.gesetzt && b.nachher.rate == b.vorher.rate) return std::nullopt;
    if (!b.nachher.gesetzt && !b.vorher.gesetzt) return std::nullopt;
    std::string teile;
    auto anhaengen = [&](const std::string& t) { teile += (teile.empty() ? "" : ", ") + t; };
    if (b.dekodierzeit_gueltig && b.dekodierbar_gueltig) {
        char t[96];
        std::snprintf(t, sizeof t, "Decoder %.1f ms je Bild = %.1f Bilder/s", b.dekodierzeit_ms, b.dekodierbar);
        anhaengen(t);
    }
    if (b.lieferrate_gueltig) anhaengen(text_f("Host lieferte %.1f Bilder/s", b.lieferrate));
    anhaengen(text_f("Rueckstand %.0f ms", std::max(0.0f, b.rueckstand_ms)));
    const std::string wunschtext =
        wunsch_da ? "wieder wie gewuenscht (" + std::to_string(wunsch) + ")" : "wieder wie gewuenscht";
    const std::string grenze = std::to_string(b.nachher.rate);
    if (b.art == 3) {
        return b.nachher.gesetzt ? "Bildrate an diesen Rechner angepasst: " + grenze + " (aufwaerts nach ruhiger Zeit; " + teile + ")"
                                 : "Bildrate " + wunschtext + " (aufwaerts nach ruhiger Zeit; " + teile + ")";
    }
    if (b.art == 4 && b.nachher.gesetzt) {
        // bei_stau doubles the wait before the report is built, so this is already the new, longer
        // one.
        return "Bildrate an diesen Rechner angepasst: " + grenze +
               text_f(" (der Schritt aufwaerts hielt nicht, naechster Versuch fruehestens in %.0f s; ", b.wartezeit_s) +
               teile + ")";
    }
    if (b.art == 5) return "Bildrate " + wunschtext + ": neuer Decoder, es wird neu gemessen";
    return b.nachher.gesetzt ? "Bildrate an diesen Rechner angepasst: " + grenze + " (" + teile + ")"
                             : "Bildrate " + wunschtext + " (" + teile + ")";
}

// Stores the mode and returns its log text, or none if nothing changed. A stored 2 stands for not
// yet set, so the first call yields a text for either mode. The regulator itself is switched by
// bildrate_spielmodus.
std::optional<std::string> spielmodus_setzen(uint8_t& gespeichert, bool neu) {
    const uint8_t alt = gespeichert;
    gespeichert = neu ? 1 : 0;
    if (alt != 2 && alt == gespeichert) return std::nullopt;
    std::string t = std::string("Spielmodus ") + (neu ? "an" : "aus") + " (Client): ";
    if (neu) {
        t += "OpenGL: hoechstens 1 Bild unterwegs; "
             "Bildratenregler: Stau ab 30 ms Rueckstand in 3 Bildern, Aufholen bis 30 ms; "
             "Ton: 20 ms Vorlauf, hoechstens 60 ms; "
             "Bildtakt aus: jedes Bild sofort; "
             "ein neues Bild weckt die Fensterschleife sofort";
    } else {
        t += "OpenGL: hoechstens 2 Bilder unterwegs; "
             "Bildratenregler: Stau ab 60 ms Rueckstand in 5 Bildern, Aufholen bis 60 ms; "
             "Ton: 30 ms Vorlauf, hoechstens 120 ms; "
             "Bildtakt gleichmaessig: Bilder in Bewegung zu Aufnahmezeit plus Versatz, Puffer nach der Streuung, "
             "hoechstens 2 Bilder der Zielrate; ein Bild nach einer Pause sofort; "
             "die Fensterschleife sieht alle 2 ms nach neuen Bildern, zur Zeit des naechsten Bildes auch frueher";
    }
    return t;
}

// Expects the decision that ended a catch-up, since only that one has the counts and backlog
// figures filled in. `mal` is the running number of the catch-up.
std::string aufgeholt_text(const Regelentscheid& e, uint32_t mal) {
    char t[400];
    const std::string erbeten = e.anfragen == 1 ? "einmal" : std::to_string(e.anfragen) + " Mal";
    std::snprintf(t, sizeof t,
                  "Aufgeholt (%u. Mal): %u Bilder nicht decodiert, weiter mit einem Vollbild nach %.0f ms%s (%s erbeten) - "
                  "Rueckstand %.0f -> %.0f ms%s",
                  mal, e.ausgelassen, e.dauer_ms, e.frist ? " (Frist abgelaufen)" : "", erbeten.c_str(),
                  e.rueckstand_anfang_ms, e.rueckstand_ende_ms,
                  e.ergebnis == Regelfolge::AufgeholtSteckt ? " - er steckt in der Leitung, eine Weile kein Aufholen" : "");
    return t;
}

}  // namespace vx
