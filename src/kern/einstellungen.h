// The settings record and einstellungen.txt: read once at start-up,
// forgivingly (bad lines and values are skipped), written back whole and
// atomically after every change.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "src/kern/datenordner.h"

namespace vx {

enum class DecoderWahl : uint8_t { Auto = 0, Software = 1, Gpu = 2, Gpu2 = 3, Integriert = 4 };
enum class AnzeigeWahl : uint8_t { Auto = 0, Gpu = 1, Gpu2 = 2, Integriert = 3, Cpu = 4, Warp = 5 };
enum class Tastaturtyp : uint8_t { Ansi = 0, Iso = 1, Jis = 2 };
enum class HdrHelligkeit : uint8_t { Relativ = 0, Host = 1 };
enum class DatenrateModus : uint8_t { Fest = 0, Auto = 1 };

// Modifier bits of the emergency-exit shortcut.
inline constexpr uint32_t MOD_UMSCHALT = 1, MOD_STRG = 2, MOD_WAHL = 4;

struct Notausgang {
    uint32_t modifikatoren = 0;
    uint16_t taste = 0;  // USB HID usage
    bool operator==(const Notausgang&) const = default;
};

struct HostEinstellungen {
    uint32_t mbit = 50;
    uint16_t fps = 120;
    bool gaming = false;
    bool fest = false;
    bool ton = true;
    bool hdr = true;
    HdrHelligkeit hdr_helligkeit = HdrHelligkeit::Relativ;
    DatenrateModus datenrate = DatenrateModus::Auto;
    uint32_t datenrate_start = 0;  // 0 = none; at most 500,000
    std::optional<uint8_t> codec;  // none = automatic
    bool aufloesung = true;
    bool systemtasten = true;
    bool strg_cmd_tauschen = false;
    std::optional<Tastaturtyp> tastaturtyp;  // none = automatic

    bool operator==(const HostEinstellungen&) const = default;
};

inline constexpr uint32_t DATENRATE_START_GRENZE = 500000;

// The host table is bounded so that the whole settings file stays well
// inside the size its reader accepts (TEXTDATEI_GRENZE): a longer key names
// no host of ours, and a table that is full takes no new host.
inline constexpr size_t HOSTS_HOECHSTENS = 1000;
inline constexpr size_t HOSTSCHLUESSEL_HOECHSTENS = 128;

struct Einstellungen {
    bool updates_pruefen = true;
    bool updates_auto = false;
    bool vollbild = true;
    bool pixelgenau = false;
    bool overlay = false;
    std::optional<std::string> sprache;
    bool nerd = false;
    bool stat_fps = true;
    bool stat_latenz = true;
    bool stat_teile = true;
    bool stat_aufloesung = true;
    bool stat_codec = true;
    bool stat_verworfen = true;
    bool stat_code = true;
    bool stat_datenrate = true;
    DecoderWahl decoder = DecoderWahl::Auto;
    AnzeigeWahl anzeige = AnzeigeWahl::Auto;
    bool tray = true;
    bool tray_hinweis = false;
    bool freigabe = true;
    std::optional<std::string> geraetename;
    bool ruhezustand_verhindern = false;
    bool fenster_gezeigt = false;
    std::optional<std::string> bedingungen;  // 16 lowercase hex digits
    std::optional<uint8_t> nutzung;          // 0 both roles, 2 client only; none until the first start chose
    std::optional<Notausgang> notausgang;
    // Per host, keyed by the host key text; std::string orders bytewise.
    std::map<std::string, HostEinstellungen> hosts;

    bool operator==(const Einstellungen&) const = default;
};

// Reads einstellungen.txt; never fails. A file that exists but cannot be
// read as text is logged and moved aside to "einstellungen.txt.beschaedigt"
// (its content is not lost when the next save writes a new file); the
// defaults apply.
Einstellungen einstellungen_laden();

// The word the file and the logs write for a switch: "an" or "aus".
const char* an_aus(bool b);

// The file's text to a record, and the record to the file's text.
Einstellungen einstellungen_aus_text(std::string_view text);
std::string einstellungen_als_text(const Einstellungen& einstellungen);

// Writes the whole file atomically; a failure is returned with its cause,
// not logged.
DateiStatus einstellungen_speichern(const Einstellungen& einstellungen);
// Saves for a caller that goes on either way, and logs a failure's cause
// once: the record in memory is unaffected and the next save tries again.
void einstellungen_sichern(const Einstellungen& einstellungen);

// Inserts or replaces a host entry; saves unless an equal entry was stored.
// A new host beyond HOSTS_HOECHSTENS, or with a key too long or empty, is
// not stored (logged); false then.
bool host_eintrag_setzen(Einstellungen& einstellungen, const std::string& host,
                         const HostEinstellungen& eintrag);

// "1", "an", "ja", "on", "true" / "0", "aus", "off", "nein", "false"
// (trimmed, ASCII case ignored); none for anything else.
std::optional<bool> wahrheitswert_lesen(std::string_view text);

// Decoder and display words: 0..5, 255 for an unknown word.
inline constexpr uint8_t WAHL_UNGUELTIG = 255;
uint8_t decoderwahl_lesen(std::string_view text);
std::optional<AnzeigeWahl> anzeigewahl_lesen(std::string_view text);
const char* anzeigewahl_name(AnzeigeWahl wahl);
const char* decoderwahl_name(DecoderWahl wahl);

// Control or Option among the modifiers, and a key that is no modifier key,
// Caps Lock, Application or 0.
bool notausgang_gueltig(const Notausgang& kuerzel);
// "strg+alt+0x29" and the like; none when it does not parse or is not valid.
std::optional<Notausgang> notausgang_lesen(std::string_view text);
std::string notausgang_text(const Notausgang& kuerzel);

}  // namespace vx
