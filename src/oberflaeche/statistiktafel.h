// The statistics panel over the top left of the remote picture: rows of
// live figures chosen by the statistics settings, in nerd mode a latency
// chain, a frames-per-second history at its foot and a message line below
// it. Immediate mode: everything comes from the copied inputs of one frame.
//
// Figures come from the host and from measurements that may not have run:
// a value that is not a number, negative where it cannot be, or beyond any
// sensible size is shown as "–" instead of a wrong number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/kern/einstellungen.h"
#include "src/oberflaeche/leinwand.h"
#include "src/oberflaeche/schriften.h"
#include "src/oberflaeche/texte.h"
#include "src/oberflaeche/wertetexte.h"
#include "src/verbindung/hostnachrichten.h"
#include "src/verbindung/sitzungsstand.h"

namespace vx {

inline constexpr uint32_t FARBE_VIOLETT = 0x7A8CFF;
inline constexpr uint32_t FARBE_NACHT = 0x060A11;

// The placeholder of a figure that cannot be shown.
inline constexpr std::string_view PLATZHALTER_WERT = "–";

struct Latenzwerte {
    bool vorhanden = false;
    float streuung = 0;  // ms; shown as ± half of it
    float encoderzeit = 0, leitungszeit = 0, decoderzeit = 0;
    float latenz = 0;       // capture at the host to the decoded picture here
    float anzeigezeit = 0;  // decoded picture to the screen
};
// Present, with a capture-to-decode time that is a positive, sane number.
bool latenz_brauchbar(const Latenzwerte& l);

struct Sitzungswerte {
    std::optional<std::string> meldung;
    std::optional<Strombeschreibung> strom;
    uint64_t nicht_angezeigt = 0;
    float decodierzeit = 0;  // ms per picture
    bool verbunden = false;
};

struct Decoderstand {
    std::optional<DecoderArt> art;  // none while no decoder runs
    std::optional<std::string> detail;
};

struct Anzeigewerte {
    std::string anzeigestand;
    std::optional<std::string> bildtakt;
    std::optional<Beschriftung> datenrate;
    std::optional<std::string> codecwahl;
    std::optional<Beschriftung> hostaufloesung;
    std::optional<float> monitor_hz;
    uint64_t nicht_bereit = 0;
    std::optional<std::string> host_encoder;
    float client_cpu = 0;  // %
};

// The eight row switches and nerd mode, as the settings hold them.
struct Statistikschalter {
    bool fps = true, latenz = true, teile = true, aufloesung = true, codec = true, verworfen = true, code = true,
         datenrate = true;
    bool nerd = false;
};
Statistikschalter statistikschalter(const Einstellungen& e);

// The two state values of the session's HDR state and the host's
// brightness flag.
struct HdrLage {
    uint8_t zustand = 1;
    uint8_t grund = 7;
    bool hell_wie_host = false;
};

struct Statistikeingaben {
    std::vector<float> fps_verlauf;  // oldest first
    Sitzungswerte sitzung;
    std::optional<std::string> vergleichscode;
    float fps = 0;
    Latenzwerte latenz;
    Statistikschalter schalter;
    std::optional<uint32_t> bildrate;  // the frame rate, when known
    std::optional<uint16_t> angepasst;  // the frame rate adapted to this computer
    std::optional<Hostlast> hostlast;
    Decoderstand decoder;
    Anzeigewerte anzeige;
    HdrLage hdr;
};

struct Statistikzeile {
    std::string wert;
    std::string beschriftung;
    uint32_t farbe = 0;
    bool operator==(const Statistikzeile&) const = default;
};

// The rows in their fixed order, each only when its condition holds.
std::vector<Statistikzeile> statistik_zeilen(const Sprache& sprache, const Statistikeingaben& e);

// The bar's full scale in ms for the largest value it must hold.
uint32_t kettenskala(double m);

// Draws the panel, the chain in nerd mode, the history and the message
// line; nothing at all without a row and without a chain.
void statistik_zeichnen(Oberflaeche& o, Leinwand& l, const Sprache& sprache, const Statistikeingaben& e);

// The golden HDR panel at the top centre of a canvas `breite` wide, at
// opacity `deckkraft` (above 255 counts as 255; 0 draws nothing).
void hdr_tafel_zeichnen(Oberflaeche& o, Leinwand& l, int32_t breite, uint32_t deckkraft);

// The host's encoder by the code it reports; none for an unknown code.
std::optional<std::string> host_encoder_name(uint8_t code);

}  // namespace vx
