// The frame-rate regulator ("Bildratenregler"): when decoded pictures fall
// behind the host because this computer's decoder is the bottleneck, it
// catches up (nothing but key pictures until a fresh one) and lowers the
// frame rate the viewer asks of the host; after a quiet time it tries
// again in steps of 5, and a step that does not hold is taken back with a
// growing wait. Times are the viewer's microseconds, `ausgabe` the host's.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace vx {

struct Bildrate {
    uint16_t gesetzt = 0;  // flag
    uint16_t rate = 0;
    bool operator==(const Bildrate&) const = default;
};

struct Bildratenbericht {
    bool dekodierbar_gueltig = false;
    float dekodierbar = 0;  // frames per second
    bool dekodierzeit_gueltig = false;
    float dekodierzeit_ms = 0;
    bool lieferrate_gueltig = false;
    float lieferrate = 0;
    Bildrate nachher, vorher;
    float rueckstand_ms = 0;
    float wartezeit_s = 0;
    uint8_t art = 2;  // 0 lowered, 1 checked, 2 key picture again, 3 up, 4 taken back, 5 new decoder
};

// What a picture leads to: catching up ended (or ended with the backlog
// stuck in the line), nothing, or the settings go to the host again.
enum class Regelfolge : uint8_t { Aufgeholt, AufgeholtSteckt, Nichts, EinstellungenSenden };

struct Regelentscheid {
    uint32_t ausgelassen = 0;
    float dauer_ms = 0;
    float rueckstand_anfang_ms = 0, rueckstand_ende_ms = 0;
    uint32_t anfragen = 0;
    uint8_t frist = 0;
    Regelfolge ergebnis = Regelfolge::Nichts;
};

// Catching up drops every picture but key pictures until a fresh one: with
// no delay floor measured yet every picture counts as late, with one only
// those from before the cut point. Otherwise the regulator watches.
enum class Reglerzustand : uint8_t { AufholenAlle, AufholenBisSchnitt, Wacht };

struct Bildratenregler {
    Reglerzustand zustand = Reglerzustand::Wacht;
    uint64_t schnitt = 0;
    std::optional<uint64_t> anfrage_basis;
    uint64_t aufholen_start = 0, anfrage_zeit = 0;
    int64_t rueckstand_start = 0;
    uint32_t anfragen = 0, ausgelassen = 0;
    std::deque<uint32_t> dekodierzeiten;  // at most 40
    std::deque<uint64_t> aufnahmezeiten;  // the last second, bounded
    struct Minimum {
        uint64_t sekunde = 0;
        int64_t verzoegerung = 0;
    };
    std::deque<Minimum> minima;      // at most 15 seconds
    std::deque<uint64_t> ereignisse;  // the last 10 s
    std::optional<Bildrate> schritt_alt;
    uint64_t schritt_zeit = 0;
    uint64_t fenster_beginn = 0, dekodier_summe = 0;
    std::optional<float> auslastung;
    bool auslastung_ungueltig = false;
    int64_t rueckstand = 0;
    uint64_t letzte_aenderung = 0, letzter_aufholvorgang = 0, letzte_messung = 0;
    bool je_aufgeholt = false;
    uint64_t wartezeit = 10000000;
    uint64_t letzter_aufruf = 0, ruhig_bis = 0;
    bool aufgerufen = false;
    int64_t stau_ab = 60000, aufholen_bis = 60000;
    uint32_t stau_bilder = 5;
    uint64_t gesperrt_bis = 0;
    uint32_t stau_zaehler = 0;
    Bildrate angepasst, wunsch;
    Bildratenbericht bericht;
    bool bericht_offen = false;  // a report waits for `einstellungen_abgleichen`
    uint64_t letzter_schrittversuch = 0;
    std::optional<uint64_t> dekoder_neu_seit;
    // A new decoder's first pictures carry one-off set-up costs (the first
    // conversions into fresh memory, the window coming up, a busy start)
    // that say nothing of its steady speed: their times stay out of
    // `dekodierzeiten` until `anlauf_bis`, which the first picture after the
    // change sets. Without figures the regulator may catch up but not lower
    // the rate.
    bool anlauf_beginnt = false;
    uint64_t anlauf_bis = 0;
};

void bildrate_messen(Bildratenregler& r, uint64_t jetzt, uint64_t dauer, bool schluessel);
Regelentscheid bildrate_regeln(Bildratenregler& r, uint64_t jetzt, bool gefunden, uint64_t ausgabe, bool schluessel);
bool dekoder_ueberlastet(const Bildratenregler& r, uint64_t jetzt);
std::optional<float> dekodierzeit_mittel(const Bildratenregler& r);
std::optional<float> lieferrate(const Bildratenregler& r);
Bildratenbericht bildrate_bericht(const Bildratenregler& r, uint8_t art, Bildrate vorher);
// The upward step and the new-decoder reset, run by `einstellungen_abgleichen`;
// true when a report was stored.
bool bildrate_aufwaerts(Bildratenregler& r, uint64_t jetzt);
// The decoder was replaced: a set limit is dropped half a second later, and
// the new decoder's first two seconds of pictures are not timed.
void bildrate_neuer_dekoder(Bildratenregler& r, uint64_t jetzt);
// Thresholds of the normal or the gaming configuration.
void bildrate_spielmodus(Bildratenregler& r, bool spiel);
std::optional<std::string> bildrate_anpassung_text(const Bildratenbericht& b, bool wunsch_da, uint16_t wunsch);
std::optional<std::string> spielmodus_setzen(uint8_t& gespeichert, bool neu);
uint16_t grenze_vorschlagen(float rate);
// The log line of an ended catch-up ("Aufgeholt ...").
std::string aufgeholt_text(const Regelentscheid& e, uint32_t mal);

}  // namespace vx
