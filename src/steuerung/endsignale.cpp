/*
 * Answers quit signals from two atomics, so that at most one of them asks the loop to end, even
 * when two arrive together.
 */
#include "src/steuerung/endsignale.h"

namespace vx {

Endsignalwache::Antwort Endsignalwache::empfangen() {
    if (abschied_.load()) return Antwort::SofortEnde;
    return erhalten_.exchange(true) ? Antwort::Nichts : Antwort::Beenden;
}

}  // namespace vx
