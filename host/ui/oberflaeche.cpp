#include "host/ui/oberflaeche.h"

// Until the menu bar exists there is no allow window to show or close. The
// menu bar plugs its own bodies in here. (`vx_ui_vorhanden` and
// `vx_ui_zustand_geaendert` stand in beside the service's other seams.)

void vx_ui_anfrage(uint64_t, const char*, uint32_t, uint32_t) {}

void vx_ui_anfrage_zurueck(uint64_t) {}
