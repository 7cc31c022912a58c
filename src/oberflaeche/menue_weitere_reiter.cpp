// Tabs of the session menu whose content is built by their own parts of
// the interface; until then the frame is drawn around an empty tab.
#include "src/oberflaeche/sitzungsmenue.h"

namespace vx {

void kurzbefehle_reiter(const Menuerahmen&) {}

}  // namespace vx
