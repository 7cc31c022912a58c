// The sleep self-test: sets an idle-sleep inhibitor under a name of its own,
// looks for it in the power service's list of inhibitors, gives it back and
// looks again. Only logind keeps a list that can be read; where the
// inhibitor went to the screen saver instead, the test says it could not
// check and fails.
#pragma once

#include <cstdio>

#include "plattform/ruhesperre.h"

namespace vx {

// `ruhe_selbsttest`: 0 when the inhibitor was listed while set and gone
// after the release, else 1.
int ruhe_selbsttest(std::FILE* aus, std::FILE* fehler, const plattform::Busorte& orte = {});

}  // namespace vx
