// GUI action dispatch: what the drawn interface reports as clicked in one
// frame, carried out right after the frame in a fixed order of panels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "src/steuerung/verbinden.h"

namespace vx {

struct App;

// The home page's action: tag 0..14 with its payload.
struct StartAktion {
    uint32_t tag = 0;
    std::string text;                      // 1: typed text; 3: address; 13: language code
    std::optional<Verbindungsziel> ziel;  // 2
};

// One frame's actions, one optional action per panel.
struct OberflaechenAktionen {
    int64_t passwort = 0;  // 0 none, 1 submit, 2 cancel, 3 withdraw, 4 show, >= 5 caret at value
    uint64_t passwort_wert = 0;
    std::optional<uint8_t> erststart;
    std::optional<int64_t> sitzungsmenue;  // the session menu's tag (its page is not built yet)
    std::optional<StartAktion> start;
    uint8_t vor_anmeldung = 0;
    bool trennen = false;
    uint8_t updates = 0;
};

void aktion_ausfuehren(App& app, OberflaechenAktionen aktionen);

// Actions of pages this build does not have yet: they log what was asked.
void noch_nicht_gebaut(const std::string& was);

}  // namespace vx
