/*
 * Turns the outcome of a transfer into text and stores it for display. A report passes through
 * dateistand_setzen, which logs its line if there is one and, under the session lock, lets
 * dateistand_aktualisieren replace the slot of its direction. empfang_melden builds the report of
 * a failed receive on top of that.
 */
#include "src/dateien/dateistand.h"

#include "src/kern/protokoll.h"

namespace vx {

using dateien::Dateistand;

std::string quittungszustand_text(uint8_t z) {
    switch (z) {
        case 0: return "laeuft";
        case 1: return "fertig";
        case 2: return "zu gross oder zu viele Eintraege";
        case 3: return "zu wenig Platz";
        case 4: return "ungueltig";
        case 5: return "Schreibfehler";
        case 6: return "abgebrochen";
        default: return "unbekannter Zustand";
    }
}

std::string endegrund_text_zuschauer(uint8_t g) {
    switch (g) {
        case 0: return "vollstaendig";
        case 1: return "abgebrochen";
        case 2: return "Lesefehler";
        case 3: return "Zeitueberschreitung";
        default: return "unbekannter Grund";
    }
}

std::string dateistand_text(const Dateistand& s) {
    using A = Dateistand::Art;
    switch (s.art) {
        case A::HierAbgebrochen: return "hier abgebrochen";
        case A::VerbindungWeg: return "Verbindung weg";
        case A::Lesefehler: return "Lesefehler: " + s.text;
        case A::Zeitueberschreitung: return "Zeitueberschreitung, kein Fortschritt";
        case A::GegenseiteZustand: return "Gegenseite: " + quittungszustand_text(s.zustand);
        case A::GegenseiteEnde: return "Gegenseite: " + endegrund_text_zuschauer(s.grund);
        case A::Abgelehnt:
        case A::Fehlerhaft: return s.text;
        case A::Schreibfehler: return "Schreibfehler: " + s.text;
        case A::AblageNichtGesetzt: return "Ablage nicht gesetzt";
    }
    return {};
}

void dateistand_aktualisieren(std::array<std::optional<Dateislot>, 2>& slots, const Dateibericht& b) {
    if (!b.phase) return;
    auto& slot = slots[b.zahlen.richtung == 0 ? 0 : 1];
    // An older transfer must not overwrite a newer one: with kennung 7 in the slot, a late report
    // for 6 is dropped, while 7 or 8 replaces it. Kennung 0 is exempt from this check.
    if (slot && b.zahlen.kennung != 0 && b.zahlen.kennung < slot->zahlen.kennung) return;
    Dateislot neu;
    neu.phase = *b.phase;
    neu.stand = b.stand;
    neu.zahlen = b.zahlen;
    if (*b.phase != Dateiphase::Laeuft) neu.zeit = std::chrono::steady_clock::now();
    slot = std::move(neu);
}

void dateistand_setzen(const Melder& m, const Dateibericht& b) {
    if (b.zeile) protokoll_schreiben(0, *b.zeile);
    if (!b.phase || !m.stand) return;
    std::lock_guard lock(m.stand->sperre);
    // The line above is logged in either case, but the status of a reporter made for an earlier
    // session must not appear in the current one.
    if (m.stand->sitzungsnummer != m.sitzung) return;
    dateistand_aktualisieren(m.stand->dateislots, b);
}

void empfang_melden(const Melder& m, const Dateistand& s, const Dateizahlen& zahlen,
                    const std::optional<std::string>& zusatz) {
    Dateibericht b;
    b.zeile = "Dateien: abgebrochen (" + dateistand_text(s) + ")";
    b.phase = Dateiphase::Problem;
    b.stand = s;
    b.zahlen = zahlen;
    dateistand_setzen(m, b);
    // Without a phase this second report is only logged and leaves the status just stored
    // untouched.
    if (zusatz) dateistand_setzen(m, Dateibericht{zusatz, std::nullopt, std::nullopt, {}});
}

}  // namespace vx
