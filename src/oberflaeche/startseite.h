// The home screen: the host list, the address field and Connect, this
// computer's own role, the language list and the footer. Drawn whole every
// frame; returns what the user clicked.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/kern/textkennung.h"
#include "src/oberflaeche/hostliste.h"
#include "src/oberflaeche/leinwand.h"
#include "src/oberflaeche/schriften.h"
#include "src/oberflaeche/texte.h"

namespace vx {

// The controller's stand-ins carry the same names until they give way to
// these; the inner namespace keeps the two apart at link time.
namespace seiten {
struct StartAktion {
    enum class Art : uint32_t {
        Keine = 0,
        EingabeVerbinden = 1,
        HostWaehlen = 2,
        FreigabeUmschalten = 4,
        GeraetenameAendern = 5,
        UpdatesOeffnen = 8,
        RuhezustandUmschalten = 9,
        AutostartUmschalten = 10,
        FensterZu = 11,
        SprachlisteUmschalten = 12,
        SpracheWaehlen = 13,
        WebseiteOeffnen = 14,
    };
    Art art = Art::Keine;
    std::string text;       // typed address, host address, or language code
    std::string name;       // HostWaehlen: the display name
    std::optional<uint32_t> id;  // HostWaehlen: the device ID
    bool operator==(const StartAktion&) const = default;
};
}  // namespace seiten
using seiten::StartAktion;

// The login-item state as the home screen shows it.
enum class AutostartStand : uint8_t { Aus = 0, An = 1, FreigabeNoetig = 2, NichtInProgramme = 3, KeinAdmin = 4 };

// This computer's own role; absent without the host role.
struct EigenesGeraet {
    uint32_t id_bekannt = 0;
    uint32_t eigene_id = 0;
    std::string geraetename;
    std::optional<std::string> ruhe_hinweis;
    uint8_t freigabe_an = 0;
    uint8_t ruhe_an = 0;
    AutostartStand autostart = AutostartStand::Aus;
};

struct StartHinweis {
    std::optional<std::string> text;
    uint32_t farbe = 0;
};

// The page's layout: the block of title, list, field, buttons and own role
// has a fixed height; the footer takes a strip at the bottom, and at least two
// message lines fit between them.
inline constexpr int32_t START_BLOCK_HOEHE = 568;
inline constexpr int32_t START_FUSS_HOEHE = 60;
inline constexpr int32_t START_MELDUNG_OBEN = 572;  // first message line below the block's top
inline constexpr int32_t START_MELDUNG_ZEILE = 18;
inline constexpr int32_t START_RAND_OBEN = 24;
// The last message line's baseline plus its descent stays this far above the
// footer's line.
inline constexpr int32_t START_MELDUNG_ABSTAND = 8;

struct StartBlock {
    int32_t b, l, t;  // width, left edge, top
};

// Centred while that leaves the footer and two message lines their room,
// else moved up; never above the top margin.
constexpr StartBlock startblock(int32_t w, int32_t h) {
    const int32_t b = std::min(w - 60, 560);
    const int32_t platz = h - START_FUSS_HOEHE - START_MELDUNG_ABSTAND - START_MELDUNG_OBEN - START_MELDUNG_ZEILE;
    return {b, w / 2 - b / 2, std::max(START_RAND_OBEN, std::min((h - START_BLOCK_HOEHE) / 2, platz))};
}

// The smallest window at which the home page and every other page fit.
inline constexpr int32_t FENSTER_MIN_BREITE = 640;
inline constexpr int32_t FENSTER_MIN_HOEHE =
    START_RAND_OBEN + START_MELDUNG_OBEN + START_MELDUNG_ZEILE + START_MELDUNG_ABSTAND + START_FUSS_HOEHE;

// The product's web address shown in the footer.
inline constexpr std::string_view WEBADRESSE = "vexandrial.example";

StartAktion startseite_zeichnen(Oberflaeche& ui, Leinwand& leinwand, const Sprache& sprache,
                                const std::vector<HostlistenEintrag>& zeilen, uint64_t versatz,
                                std::string_view adresse, const std::optional<std::string>& statustext,
                                const StartHinweis& hinweis, uint8_t sprachliste_offen, const EigenesGeraet* eigenes,
                                TextKennung schliessen_text);

}  // namespace vx
