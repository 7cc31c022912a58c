// `--menueleiste-selbsttest`: brings the menu bar up without a window,
// without starting the host service and without capturing, in a throwaway
// home folder, and checks its items, their choices, the application menu,
// the language switch, the name rule, the login item and the balloon.
#pragma once

#include <cstdio>

namespace vx {

// 0 passed, 1 failed.
int menueleiste_selbsttest(std::FILE* aus, std::FILE* fehler);

}  // namespace vx
