/*
 * Turns the arrival times of received pictures into periodic reports for the host and puts the
 * host's own rate notice into words. datenrate_messen takes one picture at a time and adds it to
 * the open 250 ms period; the first picture of another period closes the old one and yields its
 * report. The two other closers end a period without a new picture. The state lives in the
 * caller's Datenratenmessung, which is used here without a lock, and a finished report goes
 * through datenrate_bericht_senden into the input channel.
 */
#include "src/verbindung/datenrate.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <mutex>

#include "draht/draht.h"
#include "src/verbindung/eingabekanal.h"
#include "src/verbindung/sitzungsstand.h"
#include "plattform/zahlen.h"

namespace vx {

namespace {

constexpr uint64_t EIMER_US = 250000;

// The two clocks need not share a zero point, so the result may be negative and means nothing
// alone; warteschlangen_verzoegerung uses just its distance from the smallest recent value.
int64_t verzoegerung_von(uint64_t ankunft, uint64_t ausgabe) {
    // Both clocks count microseconds; a difference beyond ±2^62 is nonsense
    // from the peer and is clamped rather than wrapped.
    constexpr uint64_t grenze = uint64_t{1} << 62;
    if (ankunft >= ausgabe) return static_cast<int64_t>(std::min(ankunft - ausgabe, grenze));
    return -static_cast<int64_t>(std::min(ausgabe - ankunft, grenze));
}

// The smallest delay of the newest slot's second is kept; a new second
// takes the next slot of the ring.
uint64_t warteschlangen_verzoegerung(Datenratenmessung& m, uint64_t ankunft, int64_t verzoegerung) {
    const uint64_t sekunde = ankunft / 1000000;
    auto& neu = m.minima[m.minima_neu];
    if (m.minima_anzahl > 0 && neu.sekunde == sekunde) {
        neu.verzoegerung = std::min(neu.verzoegerung, verzoegerung);
    } else {
        // The first entry stays in slot 0; later ones advance and, once the ring is full,
        // overwrite the oldest. Seconds without a picture take no slot, so the ring can reach back
        // further than 60 seconds.
        if (m.minima_anzahl > 0) m.minima_neu = (m.minima_neu + 1) % Datenratenmessung::MINIMA;
        m.minima[m.minima_neu] = {sekunde, verzoegerung};
        m.minima_anzahl = std::min(Datenratenmessung::MINIMA, m.minima_anzahl + 1);
    }
    int64_t kleinste = std::numeric_limits<int64_t>::max();
    for (size_t i = 0; i < m.minima_anzahl; ++i) kleinste = std::min(kleinste, m.minima[i].verzoegerung);
    // The current delay was entered above, so the minimum is at most equal to it. With a smallest
    // delay of -5000 and a current one of -2000 the queue accounts for 3000 µs.
    return verzoegerung > kleinste ? static_cast<uint64_t>(verzoegerung - kleinste) : 0;
}

// Clears what runs from report to report (bytes, waiting time, longest finished stall) and marks
// the period closed. The sums and maxima of the period stay as they are, because datenrate_messen
// overwrites them when it opens the next one.
DatenrateBericht bericht_bilden(Datenratenmessung& m, uint64_t jetzt, uint8_t flags) {
    DatenrateBericht b;
    b.bilder = ganz_begrenzt<uint16_t>(m.bilder);
    b.verzoegerung_mittel_ms = ganz_begrenzt<uint16_t>(m.verzoegerung_summe / std::max<uint64_t>(m.bilder, 1) / 1000);
    b.verzoegerung_max_ms = ganz_begrenzt<uint16_t>(m.verzoegerung_max / 1000);
    b.abstand_max_ms = ganz_begrenzt<uint16_t>(m.abstand_max / 1000);
    uint64_t stockung = m.stockung_max;
    b.flags = flags & 3;
    if (m.stockung) {
        // A stall still running counts up to now and stays open, so successive reports show it
        // growing.
        stockung = std::max(stockung, minus_sat(jetzt, m.stockung->anfang));
        b.flags |= 4;
    }
    b.stockung_ms = ganz_begrenzt<uint16_t>(stockung / 1000);
    const uint64_t vergangen = std::max<uint64_t>(1, minus_sat(jetzt, m.letzter_bericht));
    // Share of the time since the last report: 50000 µs of waiting in 250000 µs gives 200. The
    // comparison caps the result at 1000.
    b.warten_promille = uint16_t(std::min<uint64_t>(1000, m.warten >= vergangen ? 1000 : m.warten * 1000 / vergangen));
    b.bytes = ganz_begrenzt<uint32_t>(m.bytes);
    b.dauer_us = ganz_begrenzt<uint32_t>(vergangen);
    b.hostzeit_us = m.host_zeit_max;
    b.leitung_kbit = m.leitung_max;
    m.stockung_max = 0;
    m.bytes = 0;
    m.warten = 0;
    m.letzter_bericht = jetzt;
    m.eimer_offen = false;
    return b;
}

}  // namespace

// The writes add up to 2 + 6*2 + 4 + 4 + 8 + 4 = 34 bytes, exactly the array's size. The copy
// below does not check this, so a new field needs a new DATENRATE_BERICHT_LAENGE as well.
std::array<uint8_t, DATENRATE_BERICHT_LAENGE> datenrate_bericht_kodieren(const DatenrateBericht& b) {
    Bytes puffer;
    ByteSchreiber s(puffer);
    s.u8(1);
    s.u8(b.flags);
    s.u16le(b.bilder);
    s.u16le(b.verzoegerung_mittel_ms);
    s.u16le(b.verzoegerung_max_ms);
    s.u16le(b.abstand_max_ms);
    s.u16le(b.stockung_ms);
    s.u16le(b.warten_promille);
    s.u32le(b.bytes);
    s.u32le(b.dauer_us);
    s.u64le(b.hostzeit_us);
    s.u32le(b.leitung_kbit);
    std::array<uint8_t, DATENRATE_BERICHT_LAENGE> aus{};
    std::copy(puffer.begin(), puffer.end(), aus.begin());
    return aus;
}

bool datenrate_bericht_senden(Sitzungsstand& stand, Eingabekanal& kanal, const DatenrateBericht& b) {
    {
        // This lock is released before the channel's is taken, so the two are not held together
        // here.
        std::lock_guard lock(stand.sperre);
        if (!stand.faehigkeiten.datenrate_auto) return false;
    }
    const auto nutzlast = datenrate_bericht_kodieren(b);
    std::lock_guard lock(kanal.sperre);
    return eingabe_bericht_senden(kanal, draht::IN_DATENRATE, nutzlast);
}

std::optional<DatenrateBericht> datenrate_messen(Datenratenmessung& m, const Bildankunft& bild) {
    // Only bytes the line delivered while the reader waited for them measure
    // it: a picture released at once from a shaper's burst or read late from
    // a full socket would give the copy and decryption time as its duration.
    uint32_t leitung = 0;
    // Bytes times 8000 over microseconds gives kbit/s: 50000 bytes in 4000 µs are 100000 kbit/s.
    // The inner limit keeps the product within 64 bits; 0 stands for no measurement.
    if (bild.takt_bytes > 4095 && bild.takt_dauer >= 500)
        leitung = ganz_begrenzt<uint32_t>(
            std::min<uint64_t>(bild.takt_bytes, std::numeric_limits<uint64_t>::max() / 8000) * 8000 / bild.takt_dauer);

    const uint64_t schlange =
        warteschlangen_verzoegerung(m, bild.ankunft_anfang, verzoegerung_von(bild.ankunft_anfang, bild.ausgabe));

    uint64_t ueberschuss = 0;
    // The excess is how much longer the reader waited than the host paused between the two
    // pictures: a gap of 300000 µs against a spacing of 16667 µs leaves 283333. Key pictures, the
    // first picture and those before vergleich_ab count as 0.
    if (m.paar && !bild.schluesselbild && bild.ankunft_anfang >= m.vergleich_ab) {
        const uint64_t host_abstand = minus_sat(bild.ausgabe, m.paar->ausgabe);
        ueberschuss = minus_sat(bild.leser_luecke, host_abstand);
    }
    // Must follow the comparison above, which needs the previous picture's output time.
    m.paar = Datenratenmessung::Paar{bild.ausgabe, bild.ankunft_ende};

    // A stall ends once the queueing delay falls below the threshold, and its length then enters
    // the maximum. One older than three seconds is dropped without entering it, though reports
    // made meanwhile may have carried it.
    if (m.stockung) {
        if (minus_sat(bild.ankunft_anfang, m.stockung->anfang) > 3000000) {
            m.stockung.reset();
        } else if (schlange < uint64_t{m.stockung_schwelle} * 1000) {
            m.stockung_max = std::max(m.stockung_max, minus_sat(bild.ankunft_anfang, m.stockung->anfang));
            m.stockung.reset();
        }
    }
    // Runs after the closing step, so one picture can end a stall and begin the next. The start is
    // this picture's end of arrival, not the beginning of the gap.
    if (!m.stockung && ueberschuss >= 200000) m.stockung = Datenratenmessung::Stockung{bild.ankunft_ende, ueberschuss};

    std::optional<DatenrateBericht> bericht;
    const uint64_t eimer = bild.ausgabe / EIMER_US;
    if (m.eimer_offen && eimer == m.eimer) {
        m.verzoegerung_summe += schlange;
        m.verzoegerung_max = std::max(m.verzoegerung_max, schlange);
        m.abstand_max = std::max(m.abstand_max, ueberschuss);
        m.host_zeit_max = std::max(m.host_zeit_max, bild.ausgabe);
        m.leitung_max = std::max(m.leitung_max, leitung);
        ++m.bilder;
        return bericht;
    }
    // The report must be formed before the assignments below replace the old period's values. The
    // stall state already includes the new picture, so a stall it has just opened sets bit 2 here.
    if (m.eimer_offen) bericht = bericht_bilden(m, bild.ankunft_ende, bild.flags);
    m.eimer_offen = true;
    m.eimer = eimer;
    m.verzoegerung_summe = schlange;
    m.verzoegerung_max = schlange;
    m.abstand_max = ueberschuss;
    m.host_zeit_max = bild.ausgabe;
    m.leitung_max = leitung;
    m.bilder = 1;
    return bericht;
}

// The wait counts from the end of the last picture. The report closes the period, so further calls
// return nothing until another picture arrives; paar is kept, so that picture is still compared
// with the last one.
std::optional<DatenrateBericht> datenrate_nachreichen(Datenratenmessung& m, uint64_t jetzt, uint8_t flags) {
    if (!m.eimer_offen || !m.paar || minus_sat(jetzt, m.paar->ankunft_ende) < 400000) return std::nullopt;
    return bericht_bilden(m, jetzt, flags);
}

// If the next picture still falls into the same 250 ms, datenrate_messen opens that period afresh,
// and it is then reported in two parts.
std::optional<DatenrateBericht> datenrate_abschliessen(Datenratenmessung& m, uint64_t jetzt, uint8_t flags) {
    if (!m.eimer_offen) return std::nullopt;
    return bericht_bilden(m, jetzt, flags & 3);
}

std::string datenrate_text(const DatenrateHost& d) {
    static constexpr const char* lagen[] = {"Start", "haelt", "steigt", "sinkt", "an der Obergrenze", "am Boden", "wartet"};
    // A value beyond the table comes from the host and must not index it.
    const char* lage = d.lage < std::size(lagen) ? lagen[d.lage] : "?";
    char text[200];
    if (d.modus == 1) {
        char leitung[64] = "";
        if (d.leitung != 0) std::snprintf(leitung, sizeof leitung, ", Leitung %.1f Mbit/s", d.leitung / 1000.0);
        std::snprintf(text, sizeof text, "Datenrate automatisch: %.1f Mbit/s (Lage %s, Obergrenze %.0f Mbit/s%s)",
                      d.rate / 1000.0, lage, d.obergrenze / 1000.0, leitung);
    } else if (d.modus == 2) {
        std::snprintf(text, sizeof text, "Datenrate: automatisch verlangt, beim Host nicht moeglich - fest %.1f Mbit/s",
                      d.rate / 1000.0);
    } else {
        std::snprintf(text, sizeof text, "Datenrate: fest %.1f Mbit/s", d.rate / 1000.0);
    }
    return text;
}

std::optional<std::string> datenrate_uebernehmen(std::optional<DatenrateHost>& stand, ByteSpan nutzlast,
                                                 uint64_t jetzt_us, double sekunden) {
    ByteLeser l(nutzlast);
    uint8_t version = 0, null = 0;
    DatenrateHost d;
    l.u8(version);
    l.u8(d.modus);
    l.u8(d.lage);
    l.u8(null);
    l.u32le(d.rate);
    l.u32le(d.obergrenze);
    l.u32le(d.leitung);
    // Nothing is stored before this check, so a short notice or another version leaves the
    // previous state in place.
    if (!l.ok() || version != 1) return std::nullopt;
    d.ankunft_us = jetzt_us;
    // Compared before the state is overwritten. A change of lage, obergrenze or leitung alone is
    // stored but gives no log text.
    const bool melden = !stand || stand->modus != d.modus || stand->rate != d.rate;
    stand = d;
    if (!melden) return std::nullopt;
    char kopf[48];
    std::snprintf(kopf, sizeof kopf, "[%.1f s] ", sekunden);
    return kopf + datenrate_text(d);
}

}  // namespace vx
