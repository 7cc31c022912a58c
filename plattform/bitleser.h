// Bounded reading of bit fields, most significant bit first, as video
// parameter sets are written. Every read checks the end of the data; the
// cursor stays where reading stopped, also after a failed read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vx {

class BitLeser {
public:
    explicit BitLeser(std::span<const uint8_t> daten) : daten_(daten) {}

    size_t position() const { return pos_; }
    size_t anzahl_bits() const { return daten_.size() * 8; }
    bool hat(size_t n) const { return n <= anzahl_bits() - pos_; }
    void setzen(size_t position) { pos_ = position; }

    // One bit, or nothing at the end of the data.
    std::optional<uint32_t> bit() {
        if (!hat(1)) return std::nullopt;
        uint32_t b = (daten_[pos_ / 8] >> (7 - pos_ % 8)) & 1u;
        ++pos_;
        return b;
    }
    // n bits (n <= 32) as an unsigned number.
    std::optional<uint32_t> bits(unsigned n) {
        if (n > 32 || !hat(n)) return std::nullopt;
        uint64_t wert = 0;
        for (unsigned i = 0; i < n; ++i) wert = (wert << 1) | *bit();
        return static_cast<uint32_t>(wert);
    }
    bool ueberspringen(size_t n) {
        if (!hat(n)) return false;
        pos_ += n;
        return true;
    }
    // Unsigned Exp-Golomb code: nothing when the data ends first or 32
    // zero bits come before the first 1.
    std::optional<uint32_t> ue() {
        unsigned nullen = 0;
        for (;;) {
            auto b = bit();
            if (!b) return std::nullopt;
            if (*b == 1) break;
            if (++nullen >= 32) return std::nullopt;
        }
        // Bit by bit, so that a cut-off code leaves the cursor at the end.
        uint64_t rest = 0;
        for (unsigned i = 0; i < nullen; ++i) {
            auto b = bit();
            if (!b) return std::nullopt;
            rest = rest << 1 | *b;
        }
        return static_cast<uint32_t>((uint64_t(1) << nullen) - 1 + rest);
    }
    // Signed Exp-Golomb code.
    std::optional<int64_t> se() {
        auto k = ue();
        if (!k) return std::nullopt;
        int64_t betrag = (int64_t(*k) + 1) / 2;
        return (*k & 1u) ? betrag : -betrag;
    }

private:
    std::span<const uint8_t> daten_;
    size_t pos_ = 0;
};

}  // namespace vx
