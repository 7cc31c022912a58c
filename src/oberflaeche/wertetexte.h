// Value labels: small builders that turn a state of the session, the host
// or this computer into the text (and often the colour) a page shows. They
// draw nothing. Numbers use "." as the decimal point in every language.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "draht/codecklasse.h"
#include "src/oberflaeche/schriften.h"
#include "src/oberflaeche/texte.h"
#include "src/verbindung/sitzungsstand.h"
#include "src/verbindung/wuensche.h"  // anzeigemodus_text

namespace vx {

// A no-break space: a number and its unit stay on one line wherever a
// text is wrapped.
inline constexpr std::string_view FESTES_LEERZEICHEN = "\u00A0";

struct Beschriftung {
    std::string text;
    uint32_t farbe = 0;
    bool operator==(const Beschriftung&) const = default;
};

// Why a file transfer was aborted.
struct Abbruchgrund {
    enum class Art : uint8_t {
        HierAbgebrochen,
        VerbindungWeg,
        Lesefehler,
        Zeitueberschreitung,
        EmpfaengerCode,  // the receiving side's state code in `code`
        SenderCode,      // the sending side's state code in `code`
        Lokal,           // a local failure; `code` is its kind (3 out of space)
        Nachricht,
        Schreibfehler,
        KeineZwischenablage,
    };
    Art art = Art::HierAbgebrochen;
    uint32_t code = 0;
};

// One file transfer as the viewer last saw it.
struct Dateistand {
    enum class Zustand : uint8_t { Laeuft, Fertig, Abgebrochen, ZuGross, GegenseiteAlt };
    Zustand zustand = Zustand::Laeuft;
    Abbruchgrund grund;
    uint64_t bytes_fertig = 0;
    uint64_t bytes_gesamt = 0;
    uint32_t anzahl = 0;
    uint8_t empfangen = 0;  // 1 receiving, 0 sending
};

Beschriftung dateistatus_text(const Dateistand& stand, const Sprache& sprache);
// A report slot of the session as the notice shows it.
Dateistand dateistand_aus_slot(const Dateislot& slot);

// The stream's HDR metadata; the second value is the mastering maximum, the
// fourth a peak (nit).
using HdrInfo = std::array<uint16_t, 5>;

struct HdrOption {
    std::string text;
    uint32_t farbe = 0;
    bool aktiv = false;
};
HdrOption hdr_option_text(uint8_t zustand, uint8_t grund, bool wunsch_an, const Sprache& sprache);
std::vector<std::string> hdr_auswahl_texte(const Sprache& sprache);
Beschriftung hdr_status_text(uint8_t zustand, uint8_t grund, const std::optional<HdrInfo>& info, bool details,
                             bool hell_wie_host, const Sprache& sprache);

// The host's data-rate report.
struct Datenratenstand {
    uint32_t aktuell_kbit = 0;
    uint32_t gemessen_kbit = 0;  // 0: not measured
    uint8_t automatisch = 0;
    uint8_t lage = 0;  // 3 falling, 5 at the floor: shown in amber
};

// A rate in kbit/s as Mbit/s: whole (halves up) from 10000 on, else one
// decimal.
std::string mbit_text(uint32_t kbit);
std::optional<Beschriftung> mbit_auswahl_text(const std::optional<Hostwerte>& hostwerte,
                                              const std::optional<Datenratenstand>& datenrate, bool nerd);

Beschriftung aufloesung_angepasst_text(const Sprache& sprache, const Aufloesungsbericht& bericht);

std::optional<std::string> codecwahl_text(const Sprache& sprache, const Codecwahl& wahl, bool strom_bekannt,
                                          uint8_t strom_kandidat, uint8_t encoderart);

struct Stromformat {
    draht::Codecklasse codecklasse = draht::Codecklasse::Hevc;
    uint8_t v444 = 0;
    uint8_t zehn_bit = 0;
    uint8_t gefaltet = 0;
};
std::string decoderstatus_text(const Stromformat& strom, const Sprache& sprache);

enum class DecoderArt : uint8_t { Hardware, Software };
std::string decoder_name(DecoderArt art);

struct Grafikadapter {
    std::string name;
    uint64_t speicher_mb = 0;
    uint8_t ausgang = 0;
};
// "name · 8 GB · with display output"; MiB below 1024, else GiB rounded.
std::string groesse_text(const Grafikadapter& adapter, const Sprache& sprache);

std::string bildschirm_name(const Sprache& sprache, std::span<const HostBildschirm> liste, size_t index);

std::vector<int32_t> tastaturtyp_breiten(Oberflaeche& o, const Sprache& sprache, size_t optionen, float f);

// Bytes: 1 present, the pending keyboard question, the type in use (the
// stored one, else what the platform reports), the stored one (255 none).
uint32_t tastaturtyp_lesen(uint8_t gespeichert, bool frage_offen, uint8_t plattform_typ);

std::string tastenkombination_text(uint32_t maske, uint16_t taste, bool mac_stil, bool deutsch);

}  // namespace vx
