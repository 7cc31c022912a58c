// Keys and mouse buttons of the viewer as input-channel messages, with the
// books that let the host hold exactly the keys the viewer holds: the held
// keys in holding order (physical and sent USB HID usage, which differ only
// by the Control/Command swap for a Windows host), the keys down, and the
// key line (`Tastenleitung`): sequence-numbered key messages and a periodic
// IN_TASTENSTAND of every held key, from which the host releases what the
// viewer no longer holds.
//
// Every operation runs under the `Eingabekanal` lock held by the caller and
// sends through `eingabe_senden`.
#pragma once

#include <cstdint>
#include <optional>

#include "src/verbindung/eingabekanal.h"

namespace vx {

inline constexpr uint16_t HID_FESTSTELL = 57;
inline constexpr uint16_t HID_DRUCK = 70;
inline constexpr uint16_t HID_F13 = 104;
inline constexpr uint16_t HID_ANWENDUNG = 101;
inline constexpr size_t TASTENSTAND_HOECHSTENS = 32;
inline constexpr auto TASTENSTAND_ABSTAND = std::chrono::milliseconds(250);

// Kind 'N' of the input channel: a key command of a Windows host (u32
// key-line sequence, u8 command). Only a host that announces itself as
// Windows is sent one; ours never does, so no host reader exists.
inline constexpr uint8_t IN_TASTENMODUS = 'N';
enum class Tastenmodus : uint8_t { WindowsSperren = 1, StrgAltEntf = 2 };

// The 118 pairs (macOS virtual key code, USB HID usage), front to back.
struct Tastenpaar {
    uint16_t vk;
    uint16_t hid;
};
extern const Tastenpaar TASTENTABELLE[118];

// What the host announced about keys: its capabilities (key line, HID
// codes, Ctrl+Alt+Del) and its system. Both viewers, window and console,
// read it from the session state under its lock and copy it into the
// channel on every pass, since a new binding clears it there.
struct Hosttasten {
    bool bekannt = false;
    Faehigkeiten f;
    uint8_t system = 0;
};
Hosttasten hosttasten_lesen(const Sitzungsstand& stand);
void hosttasten_uebernehmen(Eingabekanal& kanal, const Hosttasten& h);

// Virtual key -> usage (ISO swaps 10 and 50); none: the key is not sent.
std::optional<uint16_t> mac_zu_hid(uint8_t tastaturtyp, uint16_t vk);
// The usage a key of the window goes out as to this host: `mac_zu_hid`,
// and F13 in place of Print Screen for a Mac host. Both viewers, window
// and console, send keys through it.
std::optional<uint16_t> mac_zu_hid_fuer_host(const Eingabekanal& kanal, uint16_t vk);
// Usage -> virtual key for hosts that take virtual codes; 105 only for 70.
std::optional<uint16_t> hid_zu_mac(uint8_t tastaturtyp, uint16_t hid);
// Modifier bits of a usage: 1 Shift, 2 Control, 4 Option, 8 Command.
uint32_t hid_zusatzbit(uint16_t hid);

void maustaste_senden(Eingabekanal& kanal, uint8_t taste, bool unten);
// The pointer at (x, y) inside the host's picture, each 0..1; kept for the
// next button message.
void zeiger_senden(Eingabekanal& kanal, float x, float y);
// Scroll amounts in pixels, horizontal and vertical.
void rollen_senden(Eingabekanal& kanal, float dx, float dy);
// Relative motion of a captured mouse, in the viewer's pixels.
void bewegung_senden(Eingabekanal& kanal, float dx, float dy);
void maustasten_loslassen(Eingabekanal& kanal);
void taste_mac_senden(Eingabekanal& kanal, uint16_t vk, bool unten, uint32_t fensterbits);
void taste_wiederholen(Eingabekanal& kanal, uint16_t vk, uint32_t fensterbits);
void taste_von_fenster(Eingabekanal& kanal, uint16_t hid, bool unten, bool wiederholung);
uint16_t taste_merken(Eingabekanal& kanal, uint16_t hid, bool unten);
uint32_t tasten_zusatzbits(const Eingabekanal& kanal, uint16_t hid, uint32_t fensterbits);
void taste_senden(Eingabekanal& kanal, uint16_t hid, bool unten, uint8_t flags, uint32_t zusatz);
void tastenstand_senden(Eingabekanal& kanal, Monoton::time_point jetzt);
// The window loop's upkeep of the key line: the host hears the held keys
// and Caps Lock at once on a new input connection or a changed Caps Lock,
// and every 250 ms while keys are held.
void tastenstand_pflegen(Eingabekanal& kanal, Monoton::time_point jetzt);
void tasten_loslassen(Eingabekanal& kanal);
// Whether the host takes the command: a Windows host on the key line, and
// for Ctrl+Alt+Del one that announced it.
bool tastenmodus_angeboten(const Eingabekanal& kanal, Tastenmodus modus);
// Releases every held key, then sends the command on the key line like any
// key (lost while the channel is down); false when the host does not take it.
bool tastenmodus_senden(Eingabekanal& kanal, Tastenmodus modus);

}  // namespace vx
