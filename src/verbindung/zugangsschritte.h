// Where the viewer's access phase stands, as the phase, the password dialog
// and the console's test mode read it.
#pragma once

#include <cstdint>

namespace vx {

// The password: waiting for the user, a proof pending or sent, or the last
// one was wrong.
enum class Zugangsschritt : uint8_t { Eingabe, Pruefung, Falsch };

// "Allow at the host": no request needed (offered at once, or not offered),
// offered on request, requested, or offered but a wrong password came since.
enum class Zulassfrage : uint8_t { OhneBitte, AufBitte, Erbeten, Entfallen };

}  // namespace vx
