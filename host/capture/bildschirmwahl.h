// Which display the host streams: the wish (from bildschirm.txt, the
// viewer or `--display`), the decision whenever the situation may have
// changed, the switch of a running capture to another display, and the
// display-list message kept current for the viewer. Runs on the capture
// life-cycle queue, except the start decision on the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/capture/bildschirme.h"

namespace vx::host {

// Occasions of a decision.
enum Anlass : int { ANLASS_START = 0, ANLASS_UMBAU = 1, ANLASS_WUNSCH = 2, ANLASS_WIEDERHOLUNG = 3 };

// A wish in wire form (u8 length n <= 64, n bytes UTF-8 without control
// characters); 0 with the identifier (none for n = 0), or -1.
int vx_bildschirm_wunsch_lesen(const uint8_t* daten, size_t laenge, std::optional<std::string>& kennung);
// bildschirm.txt: 1 the file does not exist, -1 unreadable or invalid, 0
// read (no identifier for "auto").
int vx_bildschirm_wunsch_laden(std::optional<std::string>& kennung, std::optional<std::string>& name);
int vx_bildschirm_wunsch_speichern(const std::string* kennung, const std::string* name);

BildschirmRef bildschirm_waehlen(int anlass);
// Done (switched, or failed and logged), or the switch waits for a running
// codec switch or for the verdict on an encoder that does not answer, and
// is tried again on the life-cycle queue.
enum class Wechsel { Erledigt, Wartet };
Wechsel bildschirm_wechseln(const BildschirmRef& ziel, const std::string& grund, int anlass);

// The start: wish and stored wish from the file (used by the start of the
// capture tool and of the service).
void bildschirmwunsch_setzen(const std::optional<std::string>& kennung, const std::optional<std::string>& name);
// The stored wish of bildschirm.txt, logged, for the next decision.
void bildschirmwunsch_aus_datei();
// The display wish in force as the log names it (ID and name), none while
// the choice follows the main display.
std::optional<std::string> bildschirmwunsch_text();
// `--display N` for the next decision (-1: none).
void bildschirm_index_setzen(int32_t index);
// The viewer's wish (IN_BILDSCHIRM), on the life-cycle queue.
void bildschirmwunsch_des_zuschauers(const std::optional<std::string>& kennung);
// `IN_BILDSCHIRM` as it came from the input channel: checked, logged when
// invalid, and queued for the life-cycle queue once capture is set up.
void bildschirmwunsch_weiterreichen(const uint8_t* nutzlast, size_t laenge);

// The streamed display's ID (0: none) and the display chosen last.
uint32_t gestreamte_bildschirm_id();
void gestreamte_bildschirm_id_setzen(uint32_t id);
BildschirmRef gewaehlter_bildschirm();

}  // namespace vx::host
