/*
 * Keeps used pixel buffers on a small locked stack, from which nehmen takes the one returned last.
 */
#include "src/anzeige/bildrueckgabe.h"

#include <utility>

namespace vx {

void Bildrueckgabe::zurueckgeben(RgbBild bild) {
    if (bild.pixel.capacity() == 0) return;
    std::lock_guard lock(sperre_);
    if (vorrat_.size() >= HOECHSTENS) return;  // `bild` is freed after the lock
    vorrat_.push_back(std::move(bild));
}

void Bildrueckgabe::abgeben(AnzeigeBild& bild) {
    // Moving the picture out leaves an emptied RgbBild in the variant, so leeren must still follow
    // to make leer() true.
    if (auto* rgb = std::get_if<RgbBild>(&bild.bild)) zurueckgeben(std::move(*rgb));
    bild.leeren();
}

RgbBild Bildrueckgabe::nehmen() {
    std::lock_guard lock(sperre_);
    if (vorrat_.empty()) return {};
    RgbBild bild = std::move(vorrat_.back());
    vorrat_.pop_back();
    return bild;
}

size_t Bildrueckgabe::anzahl() const {
    std::lock_guard lock(sperre_);
    return vorrat_.size();
}

}  // namespace vx
