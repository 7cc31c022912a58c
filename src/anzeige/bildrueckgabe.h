// The memory of processor pictures going round: the window hands back the
// picture it no longer shows, the receive side converts the next picture
// into it, so a stream of one size allocates nothing per picture. Its lock
// is innermost: taken alone or under the Sitzungsstand lock, and nothing
// else is locked while it is held.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "src/anzeige/anzeigebild.h"

namespace vx {

class Bildrueckgabe {
public:
    // Two in circulation (one shown, one converted) and one in pacing.
    static constexpr size_t HOECHSTENS = 3;

    // Keeps the picture's memory; a picture without memory, or one beyond
    // the bound, is freed after the lock is let go.
    void zurueckgeben(RgbBild bild);
    // Empties a picture that is done with; a processor picture's memory is
    // kept as above, a decoded picture's buffer is released.
    void abgeben(AnzeigeBild& bild);
    // A kept picture whose pixels are stale, or an empty one.
    RgbBild nehmen();
    size_t anzahl() const;

private:
    mutable std::mutex sperre_;
    std::vector<RgbBild> vorrat_;
};

}  // namespace vx
