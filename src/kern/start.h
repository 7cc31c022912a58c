// The start-up's reading of the command line: the argument list, option
// scans and value parsers, the start target, which mode a start selects,
// and the small decisions of the windowed road that need no window.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "draht/draht.h"

namespace vx {

struct Einstellungen;
struct HostEinstellungen;

using Argumente = std::span<const std::string>;

// What a start is to connect to: an address with port (possibly empty),
// an optional nine-digit device ID and, once resolved, the host's name.
struct Startziel {
    std::string adresse;
    std::optional<uint32_t> geraete_id;
    std::optional<std::string> hostname;

    bool hat_ziel() const { return !adresse.empty() || geraete_id.has_value(); }
    bool operator==(const Startziel&) const = default;
};

// The process arguments without the program name, each as UTF-8 (invalid
// sequences become U+FFFD, so no argument can hide bytes from the scans).
std::vector<std::string> argumente_lesen(int argc, const char* const* argv);

// Options are whole, case-sensitive arguments; the first occurrence counts.
std::optional<size_t> option_stelle(Argumente argumente, std::string_view option);
bool option_da(Argumente argumente, std::string_view option);
// The argument after the option, whatever it is.
std::optional<std::string> option_wert(Argumente argumente, std::string_view option);
// As option_wert, but an argument beginning with "--" is no value.
std::optional<std::string> option_wert_strikt(Argumente argumente, std::string_view option);

// Unsigned decimal with an optional single leading '+', within the width.
std::optional<uint8_t> zahl_u8_lesen(std::string_view text);
std::optional<uint16_t> zahl_u16_lesen(std::string_view text);
std::optional<uint32_t> zahl_u32_lesen(std::string_view text);

// True for "--list" or "--formattest" anywhere, or "--capture" without "--serve".
bool werkzeugmodus_erkennen(Argumente argumente);
// Appends a copy of the text with every NUL byte replaced by a blank.
void argv_anfuegen(std::vector<std::string>& argv, std::string_view text);

inline constexpr uint16_t STANDARD_VIDEOPORT = draht::STANDARD_PORT;

// Trimmed text; ":9001" appended when it holds no colon; empty stays empty.
std::string standardport_ergaenzen(std::string_view text);

// The start target from "--id", "--verbinden" or the first positional argument.
Startziel startziel_lesen(Argumente argumente);

// The console password: the strict value of "--passwort" (empty allowed);
// "-" reads one line from `eingabe`, so the password need not appear in the
// process list.
std::optional<std::string> konsolenpasswort_lesen(Argumente argumente, std::istream& eingabe);

// The refusal text of an option that exists only on another platform.
std::optional<std::string> fremde_option_meldung(Argumente argumente);

enum class Selbsttest { Menueleiste, Ruhe, Anzeige };
std::optional<Selbsttest> selbsttest_waehlen(Argumente argumente);

// The console modes, first match wins.
struct Noisetest {};
struct Decodertest {
    std::optional<std::string> datei;
};
struct Decoderliste {};
struct Anzeigetest {
    std::string ordner;
};
struct Bildschuss {
    std::string datei = "ui.bmp";
    std::string sprache = "de";
    std::string seite = "start";  // without its "@WxH"
    uint32_t breite = 0;
    uint32_t hoehe = 0;
    // The size as written, when it was no "WxH" with both in 320..7680.
    std::optional<std::string> groesse_ungueltig;
};
using Konsolenmodus = std::variant<Noisetest, Decodertest, Decoderliste, Anzeigetest, Bildschuss>;
std::optional<Konsolenmodus> konsolenmodus_waehlen(Argumente argumente);

// "WxH" with both in 320..7680 (each an unsigned decimal number, an optional
// leading "+"); nothing for any other text.
std::optional<std::pair<uint32_t, uint32_t>> bildschuss_groesse_lesen(std::string_view groesse);
// The size that suits the page when none is given: 1280 x 720 for the pages
// drawn over a session's picture, 900 x 700 for the others.
std::pair<uint32_t, uint32_t> bildschuss_standardgroesse(std::string_view seite);

// Values for this run only, never saved.
struct Startvorgaben {
    std::optional<uint8_t> decoder;  // DecoderWahl 0..4
    std::optional<uint8_t> anzeige;  // AnzeigeWahl
    std::optional<uint32_t> adapter;
};
Startvorgaben startvorgaben_lesen(Argumente argumente);

// The first of LANG, LC_ALL and LANGUAGE that is set, valid UTF-8 and not
// empty; "en" when none is.
std::string systemsprache_lesen();

// Sleep-prevention state for the application: the error text is kept only
// when prevention was wished, is not active and a text was given.
struct RuheStand {
    uint8_t aktiv = 0;
    std::optional<std::string> fehler;
    bool operator==(const RuheStand&) const = default;
};
RuheStand ruhe_stand_bauen(bool gewuenscht, bool aktiv, std::optional<std::string> fehler);

// A hidden start: "--hintergrund" (or tray and fenster_gezeigt both on),
// no start target and no pending first start.
bool versteckt_starten(bool hintergrund, bool tray, bool fenster_gezeigt, bool hat_ziel,
                       bool erststart_noetig);

// The remembered per-host choices the session state starts with, keyed by
// the host key text.
struct HostWunsch {
    uint16_t fps = 0;       // 10..240
    bool gaming = false;
    uint32_t kbit = 0;      // 0 = automatic, else 2,000..500,000
    bool operator==(const HostWunsch&) const = default;
};
// A host entry's rate memory: frame rate clamped to 10..240, the data rate
// in kbit/s clamped to 2,000..500,000 (0 with the automatic data rate).
HostWunsch host_wunsch_bilden(const HostEinstellungen& eintrag);
struct HostTabellen {
    std::map<std::string, std::optional<uint8_t>> codecs;
    std::map<std::string, HostWunsch> wuensche;
};
HostTabellen host_tabellen_bauen(const Einstellungen& einstellungen);

}  // namespace vx
