// Connection failures as the user and the log see them: `Meldung` (an
// interface text key with its values, a German log line, an optional
// addition, a lasting flag), the failure value `Verbindungsfehler` of the
// connect, handshake and peer-check steps, and the host's goodbye.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "src/kern/textkennung.h"

namespace vx {

struct Meldung {
    std::vector<std::pair<std::string, std::string>> werte;  // ("{n}", "host") ...
    std::string detail;                                        // German log line, never shown
    std::optional<std::string> zusatz;                         // shown in parentheses
    TextKennung kennung = TextKennung::ConnectionLost;
    bool bleibt = false;
};

// Whether a socket call's errno says its deadline passed.
bool ist_zeitueberschreitung(int fehlernummer);

// A lasting Meldung ends the supervisor's attempts: its flag is set or its
// key is one of the final keys.
bool meldung_bleibt(const Meldung& m);

// One failure of connect, handshake or peer check.
struct Verbindungsfehler {
    struct Ablageort {
        std::string text;
    };
    struct SchluesselBeschaedigt {
        std::string pfad;
        uint64_t groesse = 0;
    };
    struct NichtLesbar {
        std::string pfad;
        std::string fehlertext;
    };
    struct KeinUtf8 {
        std::string pfad;
    };
    struct NichtZuSchreiben {
        std::string pfad;
        std::string fehlertext;
    };
    struct AnderesGeraet {
        uint32_t gewaehlt = 0;
        uint32_t antwortend = 0;
        std::string adresse;
    };
    struct EigenerRechner {
        std::string adresse;
    };
    struct Adressfehler {
        std::string adresse;
        std::optional<std::string> fehlertext;  // of the name resolution
        // The text is our own German reason (no host and port, a port out
        // of range): the log's line, not shown in the interface.
        bool eigener_grund = false;
    };
    struct Verbinden {
        int fehlernummer = 0;  // errno: the system's error kind
        std::string adresse;
        std::string fehlertext;
    };
    struct Handschlag {
        bool zeitueberschreitung = false;
        std::string schritt;                       // "Nachricht 2: Daten: Leitung zu"
        std::optional<std::string> socketfehler;  // last socket error met
    };
    using Art = std::variant<Ablageort, SchluesselBeschaedigt, NichtLesbar, KeinUtf8, NichtZuSchreiben,
                             AnderesGeraet, EigenerRechner, Adressfehler, Verbinden, Handschlag>;
    Art art;
};

// The German line of the failure.
std::string verbindungsfehler_text(const Verbindungsfehler& f);
// Its Meldung (detail = verbindungsfehler_text, bleibt false).
Meldung fehler_meldung(const Verbindungsfehler& f);
// The Meldung of the host's goodbye AUS_ENDE with reason `grund`.
Meldung sitzungsende_text(uint8_t grund, std::string_view hostname, std::string_view ziel);

// A value or a connection failure.
template <typename T>
using OderVerbindungsfehler = std::variant<T, Verbindungsfehler>;

}  // namespace vx
