// The native menu bar's services that the host service calls. Each may be
// called from any thread and returns at once; the menu bar does its work on
// the main queue.
#pragma once

#include <cstdint>

// Asks for one (coalesced) refresh of the menu bar's state.
void vx_ui_zustand_geaendert();
// 1 once the menu bar runs (the allow window can be shown), else 0.
int vx_ui_vorhanden();
// Shows an allow request: number, cleaned name (null: a placeholder), device
// ID and comparison code.
void vx_ui_anfrage(uint64_t nr, const char* name, uint32_t geraete_id, uint32_t code);
// Takes the request off the screen and shows the next one.
void vx_ui_anfrage_zurueck(uint64_t nr);
