// Resolution control as rules and records: the viewer's wish, choosing a
// display mode for it, planning the set and restore actions, the report
// the viewer gets, and the note file `aufloesung.txt` that outlives a crash.
// The engine side (aufloesungssteuerung) runs these on the lifecycle queue.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "plattform/bytes.h"

namespace vx::host {

struct Anzeigemodus {
    uint32_t breite = 0, hoehe = 0;
    uint32_t mhz = 0;                         // refresh in millihertz, 0 unknown
    uint32_t punkt_breite = 0, punkt_hoehe = 0;  // 0: no separate point size
    bool operator==(const Anzeigemodus&) const = default;
};
// Same pixel and point size, refresh within 1,000 mHz.
bool modus_gleich(const Anzeigemodus& a, const Anzeigemodus& b);
// "%ux%u @ %s Hz", "%ux%u" without refresh, "?" without size.
std::string vx_au_modus_text(const Anzeigemodus& m);
const char* vx_au_grund_text(int grund);

// IN_AUFLOESUNG: version 1, at least 12 bytes.
struct AufloesungsWunsch {
    uint8_t anpassen = 0;
    uint16_t breite = 0, hoehe = 0;
    uint32_t mhz = 0;
};
bool vx_au_wunsch_lesen(ByteSpan daten, AufloesungsWunsch& aus);

// The mode for a wish among `modi`; the reason, with `gewaehlt` set when a
// mode other than the current one was found.
int vx_au_waehlen(std::span<const Anzeigemodus> modi, const Anzeigemodus& basis, const Anzeigemodus& jetzt,
                  const AufloesungsWunsch& wunsch, Anzeigemodus& aus, bool& gewaehlt);

inline constexpr size_t GERAET_LAENGE = 95;

struct AufloesungsSteuerung {
    uint8_t aktiv = 0;
    std::string geraet;
    Anzeigemodus original, gesetzt;
    uint8_t grund = 0;
};

enum AuftragsArt : uint32_t { AUFTRAG_SETZEN = 1, AUFTRAG_ZURUECK = 2 };
struct AufloesungsAuftrag {
    uint32_t art = 0;
    std::string geraet;
    Anzeigemodus ziel, original;
    uint8_t grund = 0;
};

struct AufloesungsBericht {
    uint8_t angepasst = 0;
    uint8_t grund = 0;
    Anzeigemodus vorher, nachher;
};

// Plans at most two actions (restore another display first, then set) and
// the report; returns the number of actions.
int vx_au_steuerung_wunsch(const AufloesungsSteuerung& st, const std::string& geraet,
                           std::span<const Anzeigemodus> modi, const Anzeigemodus& jetzt,
                           const AufloesungsWunsch& wunsch, bool erlaubt, std::array<AufloesungsAuftrag, 2>& auftraege,
                           AufloesungsBericht& bericht);
// A restore action while a mode of ours is in force.
bool vx_au_steuerung_ohne_zuschauer(const AufloesungsSteuerung& st, AufloesungsAuftrag& aus);
void vx_au_steuerung_bestaetigen(AufloesungsSteuerung& st, const AufloesungsAuftrag& a, bool gelungen);

// `AUS_AUFLOESUNG` as the wire layer writes it, sizes beyond 16 bits
// clamped; returns its length, 20 bytes.
size_t vx_au_meldung_kodieren(const AufloesungsBericht& b, uint8_t* aus);

// The note file.
struct Merkzettel {
    std::string geraet;
    Anzeigemodus original, gesetzt;
};
std::string vx_au_merkzettel_text(const Merkzettel& m);
std::optional<Merkzettel> vx_au_merkzettel_lesen(std::string_view text);
// Writes `pfad` through "pfad.neu" (0600, fsync, rename) in a 0700 folder;
// a failed open leaves its error text in `fehler`.
enum class Schreibfolge { Gut, OeffnenScheitert, Scheitert };
Schreibfolge merkzettel_schreiben(const std::string& pfad, const Merkzettel& m, std::string& fehler);
// The file's text; none when it does not exist; `unlesbar` when it exists
// but cannot be read or is larger than a note can be.
std::optional<std::string> merkzettel_laden(const std::string& pfad, bool& unlesbar);
// The display still runs the set mode after a crash.
bool vx_au_nach_absturz(const Anzeigemodus& laeuft, const Anzeigemodus& gesetzt);

}  // namespace vx::host
