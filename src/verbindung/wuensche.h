// What the viewer asks of the host's stream and tells it about its own
// screen: the stream settings (also its way to ask for a key picture), the
// wished host display, the screen's HDR description; and the readers of the
// host's display list and resolution decision. Everything goes through the
// input channel's queue. Locks are taken one after the other, never
// nested: `Sitzungsstand` first, then the input channel.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "draht/hostmeldungen.h"
#include "plattform/bytes.h"
#include "src/verbindung/bildratenregler.h"
#include "src/verbindung/eingabekanal.h"
#include "src/verbindung/sitzungsstand.h"

namespace vx {

inline constexpr size_t EINSTELLUNGEN_LAENGE = 18;
// A display's identifier, in the host's list and in a wish for a display.
inline constexpr size_t BILDSCHIRM_KENNUNG_MAX = draht::BILDSCHIRMKENNUNG_MAX;

// The 18-byte `IN_EINSTELLUNGEN` of the channel's settings, the frame rate
// limited by the regulator's limit when it is set.
Bytes einstellungen_nutzlast(const Stromblock& strom);

// Stores and sends the settings (not while the gaming byte says "none").
// The caller holds the channel's lock.
void einstellungen_senden(Eingabekanal& kanal, const Stromeinstellungen& s);

// The automatic-data-rate flag as the input channel holds it: from its
// settings when it has any, else its default for this host. Takes the
// channel's lock.
bool kanalflag_lesen(Eingabekanal& kanal);

// How a change enters the settings bundle: a value still being dragged
// (sent once the press on the menu is over), the same sent on the loop
// step's next pass, or a value picked (sent 0.4 s after the last change).
enum class Buendelart : uint8_t { Ziehen = 0, Sofort = 1, Gewaehlt = 2 };
inline constexpr auto BUENDEL_WARTEN = std::chrono::milliseconds(400);

// Puts one change into the channel's bundle. The caller holds the lock.
void buendel_aufnehmen(Stromblock& strom, const Stromeinstellungen& satz, Buendelart art, Monoton::time_point jetzt);

// What a due bundle did: its record, the changes it collected, and whether
// it went to the host (not when it equals the record last sent).
struct Buendelversand {
    Stromeinstellungen satz;
    uint32_t aenderungen = 0;
    bool gesendet = false;
};
// The loop step's pass over the bundle: gives a pending bundle its time
// unless a press on the menu is in progress, and sends it when that time
// has come. The caller holds the lock.
std::optional<Buendelversand> buendel_pflegen(Eingabekanal& kanal, Monoton::time_point jetzt, bool druck_laeuft);
// The log line of a bundle that collected two or more changes.
std::string buendel_text(const Buendelversand& v);

// Called after every picture: without a pending report it first lets the
// regulator try its upward step (or drop its limit after a new decoder);
// a report then hands the limit to the channel and sends the settings, or
// logs why they could not go. `jetzt` is the viewer's microsecond clock.
void einstellungen_abgleichen(Bildratenregler& regler, Sitzungsstand& stand, Eingabekanal& kanal, uint64_t jetzt);

// The session's key-picture request: the settings sent again.
void vollbild_erbitten(Sitzungsstand& stand, Eingabekanal& kanal, uint32_t& zaehler);

// The wished host display (none = automatic); false when the host cannot
// choose displays.
bool bildschirmwunsch_senden(Sitzungsstand& stand, Eingabekanal& kanal, const std::optional<std::string>& kennung);

// The viewer screen's HDR description (`IN_ANZEIGE`).
struct Anzeigebeschreibung {
    uint8_t flags = 0;  // bit 0 shows HDR now, bit 1 can show HDR
    uint8_t wunsch = 0;  // 0 automatic, 1 off, 2 always
    uint16_t weiss_nit = 0, spitze_nit = 0, vollbild_nit = 0;
    uint16_t kopfraum = 0, kopfraum_moeglich = 0;  // x 100
    bool operator==(const Anzeigebeschreibung&) const = default;
};
struct Anzeigememo {
    uint64_t sitzung = 0;
    std::chrono::steady_clock::time_point zeit{};
    Anzeigebeschreibung beschreibung;
    bool gesetzt = false;
};
Bytes anzeige_nutzlast(const Anzeigebeschreibung& a);
// True when a message was sent.
bool anzeige_melden(Sitzungsstand& stand, Eingabekanal& kanal, const Anzeigebeschreibung& a, Anzeigememo& memo,
                    bool erzwingen, std::chrono::steady_clock::time_point jetzt);

// What `IN_AUFLOESUNG` tells the host about the window's monitor: whether
// the host may adapt its resolution, the size in pixels (0 unknown) and
// the refresh rate in millihertz (0 unknown).
struct Aufloesungswunsch {
    uint8_t anpassen = 1;
    uint16_t breite = 0, hoehe = 0;
    uint32_t millihertz = 0;
    bool operator==(const Aufloesungswunsch&) const = default;
};
Bytes aufloesungswunsch_nutzlast(const Aufloesungswunsch& w);
struct Aufloesungsmemo {
    uint64_t sitzung = 0;
    std::optional<Aufloesungswunsch> gesendet;
    std::chrono::steady_clock::time_point zeit{};
};
// Whether the wish goes out now: the first of a session at once, a changed
// one when forced or at least 2 whole seconds after the last send.
bool aufloesungswunsch_faellig(const Aufloesungsmemo& memo, uint64_t sitzung, const Aufloesungswunsch& w,
                               bool erzwingen, std::chrono::steady_clock::time_point jetzt);

struct Bildschirmliste {
    std::vector<HostBildschirm> eintraege;
    std::optional<std::string> wunsch_kennung, wunsch_name;
};
std::optional<Bildschirmliste> bildschirmliste_lesen(ByteSpan nutzlast);
std::string bildschirme_melden(const Bildschirmliste& liste);
std::string name_saeubern_verlustig(ByteSpan bytes);
// The identifier as `IN_BILDSCHIRM` carries it: control characters dropped,
// at most 64 bytes ending on a character boundary.
std::string kennung_saeubern(std::string_view kennung);

std::optional<Aufloesungsbericht> aufloesung_lesen(ByteSpan nutzlast);
std::string aufloesung_text(const Aufloesungsbericht& a);
std::string anzeigemodus_text(const Anzeigemodus& m);
std::string transfer_name(uint8_t code);

}  // namespace vx
