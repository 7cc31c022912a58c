// Golden pictures of the pages a user meets before a session, in English
// and German at 900 x 700, and of the session's overlays and menu tabs at
// 1280 x 720 and 1920 x 1080 (see tests/werkzeug/golden.h).
#include <gtest/gtest.h>

#include "tests/werkzeug/golden.h"

namespace vx {
namespace {

TEST(Seitenbilder, WieGolden) {
    test::goldens_pruefen("oberflaeche/seiten.golden",
                          {"start", "verbinden", "zugangwarten", "erststart", "erststartwahl"}, {"en", "de"},
                          {{900, 700}});
}

TEST(Seitenbilder, SitzungWieGolden) {
    test::goldens_pruefen("oberflaeche/sitzung.golden",
                          {"sitzung", "nerd", "sitzunghdr", "nerdgefaltet", "hud", "hud2", "hud3", "hud4", "hud4win",
                           "hud5", "hud6"},
                          {"en", "de"}, {{1280, 720}, {1920, 1080}});
}

}  // namespace
}  // namespace vx
