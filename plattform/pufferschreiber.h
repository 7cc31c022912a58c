// Bounded writing into a caller's fixed buffer: every write checks the room
// left and advances; a write that does not fit writes nothing and leaves the
// writer failed, so an encoder can write a whole record and test once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "plattform/bytes.h"

namespace vx {

class PufferSchreiber {
public:
    explicit PufferSchreiber(std::span<uint8_t> puffer) : puffer_(puffer) {}

    bool ok() const { return ok_; }
    size_t geschrieben() const { return pos_; }

    // The next n bytes to fill in place (an in-place cipher writes there), or
    // null when they do not fit.
    uint8_t* raum(size_t n) {
        if (!ok_ || n > puffer_.size() - pos_) {
            ok_ = false;
            return nullptr;
        }
        uint8_t* p = puffer_.data() + pos_;
        pos_ += n;
        return p;
    }
    void u8(uint8_t w) {
        if (uint8_t* p = raum(1)) p[0] = w;
    }
    void u16le(uint16_t w) {
        if (uint8_t* p = raum(2)) u16le_setzen(p, w);
    }
    void u32le(uint32_t w) {
        if (uint8_t* p = raum(4)) u32le_setzen(p, w);
    }
    void u64le(uint64_t w) {
        if (uint8_t* p = raum(8)) u64le_setzen(p, w);
    }
    void nullen(size_t n) {
        if (uint8_t* p = raum(n); p && n > 0) std::memset(p, 0, n);
    }
    void bytes(ByteSpan b) {
        if (uint8_t* p = raum(b.size()); p && !b.empty()) std::memcpy(p, b.data(), b.size());
    }

    // A u8 length, then the field; a field over 255 bytes fails the writer.
    void u8_laenge_praefix(ByteSpan b) {
        if (b.size() > 0xFF) {
            ok_ = false;
            return;
        }
        u8(static_cast<uint8_t>(b.size()));
        bytes(b);
    }

private:
    std::span<uint8_t> puffer_;
    size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace vx
