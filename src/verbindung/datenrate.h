// What the viewer tells the host's automatic data rate: per 250 ms of the
// host's encoder clock the queueing delay of the pictures, how much later
// than the host's spacing they arrived, stalls of the line and the link
// rate of large pictures, sent as `IN_DATENRATE` on the input channel; and
// the host's `AUS_DATENRATE` notice in words.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "plattform/bytes.h"

namespace vx {

inline constexpr size_t DATENRATE_BERICHT_LAENGE = 34;

// One finished period as the host reads it.
struct DatenrateBericht {
    uint8_t flags = 0;  // bit 0 decoder overloaded, bit 1 catching up, bit 2 a stall
    uint16_t bilder = 0;
    uint16_t verzoegerung_mittel_ms = 0, verzoegerung_max_ms = 0;
    uint16_t abstand_max_ms = 0, stockung_ms = 0;
    uint16_t warten_promille = 0;
    uint32_t bytes = 0, dauer_us = 0;
    uint64_t hostzeit_us = 0;
    uint32_t leitung_kbit = 0;
};

std::array<uint8_t, DATENRATE_BERICHT_LAENGE> datenrate_bericht_kodieren(const DatenrateBericht& b);

struct Datenratenmessung {
    static constexpr size_t MINIMA = 60;

    bool eimer_offen = false;
    uint64_t eimer = 0;
    uint64_t verzoegerung_summe = 0, verzoegerung_max = 0;
    uint64_t abstand_max = 0;
    uint64_t host_zeit_max = 0;
    uint32_t leitung_max = 0;
    uint32_t bilder = 0;
    struct Paar {
        uint64_t ausgabe = 0, ankunft_ende = 0;
    };
    std::optional<Paar> paar;
    struct Stockung {
        uint64_t anfang = 0, laenge = 0;
    };
    std::optional<Stockung> stockung;
    uint64_t stockung_max = 0;
    uint64_t bytes = 0;
    uint64_t warten = 0;
    uint64_t letzter_bericht = 0;
    struct Minimum {
        uint64_t sekunde = 0;
        int64_t verzoegerung = 0;
    };
    std::array<Minimum, MINIMA> minima{};
    size_t minima_anzahl = 0, minima_neu = 0;
    uint32_t stockung_schwelle = 15;  // ms
    uint64_t vergleich_ab = 0;
};

// One received picture whose picture information is known. Times are the
// viewer's microseconds, `ausgabe` the host's encoder-output time.
struct Bildankunft {
    uint64_t ankunft_anfang = 0, ankunft_ende = 0;
    uint64_t ausgabe = 0;
    uint64_t leser_luecke = 0;  // the reader's gap before this message
    // What came at the line's pace: bytes received after the reader first
    // found the socket empty within the picture, and the time they took.
    uint64_t takt_bytes = 0, takt_dauer = 0;
    bool schluesselbild = false;
    uint8_t flags = 0;  // the receive loop's bits 0 and 1
};

std::optional<DatenrateBericht> datenrate_messen(Datenratenmessung& m, const Bildankunft& bild);
// Closes the open period after 400 ms without a picture.
std::optional<DatenrateBericht> datenrate_nachreichen(Datenratenmessung& m, uint64_t jetzt, uint8_t flags);
// Closes the open period at once (the receive loop's flags changed).
std::optional<DatenrateBericht> datenrate_abschliessen(Datenratenmessung& m, uint64_t jetzt, uint8_t flags);

struct Eingabekanal;
struct Sitzungsstand;
// Queues the report in the input channel's report slot (replacing an unsent
// one), only when the host reads reports; true when queued.
bool datenrate_bericht_senden(Sitzungsstand& stand, Eingabekanal& kanal, const DatenrateBericht& b);

// The host's notice as kept in the session state, with its arrival.
struct DatenrateHost {
    uint8_t modus = 0, lage = 0;
    uint32_t rate = 0, obergrenze = 0, leitung = 0;
    uint64_t ankunft_us = 0;
};

// Reads `AUS_DATENRATE` into `stand`; the log text when it is the first or
// the mode or the rate changed (`sekunden` since the program's start).
std::optional<std::string> datenrate_uebernehmen(std::optional<DatenrateHost>& stand, ByteSpan nutzlast,
                                                 uint64_t jetzt_us, double sekunden);
std::string datenrate_text(const DatenrateHost& d);

}  // namespace vx
