// Bounded reading and writing of wire and file records. Every read checks
// its bounds and advances; a failed read leaves the reader failed, so a
// parser can read a whole record and test once at the end.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vx {

using Bytes = std::vector<uint8_t>;
using ByteSpan = std::span<const uint8_t>;

inline ByteSpan als_bytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

class ByteLeser {
public:
    explicit ByteLeser(ByteSpan daten) : daten_(daten) {}

    bool ok() const { return ok_; }
    size_t rest() const { return ok_ ? daten_.size() - pos_ : 0; }
    size_t position() const { return pos_; }
    bool am_ende() const { return ok_ && pos_ == daten_.size(); }

    bool u8(uint8_t& aus) {
        ByteSpan b;
        if (!bytes(1, b)) return false;
        aus = b[0];
        return true;
    }
    bool u16le(uint16_t& aus) { return le(aus); }
    bool u32le(uint32_t& aus) { return le(aus); }
    bool u64le(uint64_t& aus) { return le(aus); }
    bool u16be(uint16_t& aus) { return be(aus); }
    bool u32be(uint32_t& aus) { return be(aus); }
    bool f32le(float& aus) {
        uint32_t roh;
        if (!u32le(roh)) return false;
        std::memcpy(&aus, &roh, sizeof aus);
        return true;
    }

    // A view of the next n bytes (valid as long as the underlying data).
    bool bytes(size_t n, ByteSpan& aus) {
        if (!ok_ || n > daten_.size() - pos_) {
            ok_ = false;
            return false;
        }
        aus = daten_.subspan(pos_, n);
        pos_ += n;
        return true;
    }
    template <size_t N>
    bool feld(std::array<uint8_t, N>& aus) {
        ByteSpan b;
        if (!bytes(N, b)) return false;
        std::memcpy(aus.data(), b.data(), N);
        return true;
    }
    bool ueberspringen(size_t n) {
        ByteSpan b;
        return bytes(n, b);
    }
    // A sub-reader over a u8/u16-length-prefixed field: reading past its end
    // cannot reach the bytes after it.
    bool u8_laenge_praefix(ByteLeser& aus) {
        uint8_t n;
        ByteSpan b;
        if (!u8(n) || !bytes(n, b)) return false;
        aus = ByteLeser(b);
        return true;
    }
    bool u16le_laenge_praefix(ByteLeser& aus) {
        uint16_t n;
        ByteSpan b;
        if (!u16le(n) || !bytes(n, b)) return false;
        aus = ByteLeser(b);
        return true;
    }
    ByteSpan rest_bytes() const { return ok_ ? daten_.subspan(pos_) : ByteSpan{}; }

private:
    template <typename T>
    bool le(T& aus) {
        ByteSpan b;
        if (!bytes(sizeof(T), b)) return false;
        T wert = 0;
        for (size_t i = 0; i < sizeof(T); ++i) wert |= static_cast<T>(static_cast<T>(b[i]) << (8 * i));
        aus = wert;
        return true;
    }
    template <typename T>
    bool be(T& aus) {
        ByteSpan b;
        if (!bytes(sizeof(T), b)) return false;
        T wert = 0;
        for (size_t i = 0; i < sizeof(T); ++i) wert = static_cast<T>((wert << 8) | b[i]);
        aus = wert;
        return true;
    }

    ByteSpan daten_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// Appends fields to a byte vector, at most `grenze` bytes of its own. A write
// beyond the bound, or a length prefix too small for its field, writes nothing
// and leaves the writer failed, so an encoder can write a whole record and
// test once at the end.
class ByteSchreiber {
public:
    explicit ByteSchreiber(Bytes& ziel, size_t grenze = SIZE_MAX)
        : ziel_(ziel), anfang_(ziel.size()), grenze_(grenze) {}

    bool ok() const { return ok_; }
    size_t groesse() const { return ziel_.size(); }

    void u8(uint8_t w) {
        if (passt(1)) ziel_.push_back(w);
    }
    void u16le(uint16_t w) { le(w); }
    void u32le(uint32_t w) { le(w); }
    void u64le(uint64_t w) { le(w); }
    void u16be(uint16_t w) { be(w); }
    void u32be(uint32_t w) { be(w); }
    void f32le(float w) {
        uint32_t roh;
        std::memcpy(&roh, &w, sizeof roh);
        le(roh);
    }
    void bytes(ByteSpan b) {
        if (!passt(b.size()) || b.empty()) return;
        // Grown by hand, then resize and memcpy: with insert, or resize alone,
        // GCC 12 at -O3 reports false overflows in the callers.
        const size_t alt = ziel_.size();
        if (ziel_.capacity() - alt < b.size()) ziel_.reserve(std::max(alt + b.size(), 2 * alt));
        ziel_.resize(alt + b.size());
        std::memcpy(ziel_.data() + alt, b.data(), b.size());
    }
    void text(std::string_view t) { bytes(als_bytes(t)); }
    // A u8/u16 length, then the field.
    void u8_laenge_praefix(ByteSpan b) {
        if (b.size() > 0xFF) return scheitern();
        u8(static_cast<uint8_t>(b.size()));
        bytes(b);
    }
    void u16le_laenge_praefix(ByteSpan b) {
        if (b.size() > 0xFFFF) return scheitern();
        u16le(static_cast<uint16_t>(b.size()));
        bytes(b);
    }

private:
    void scheitern() { ok_ = false; }
    // Whether n more bytes stay within the bound; fails the writer if not.
    bool passt(size_t n) {
        if (ok_ && n <= grenze_ - (ziel_.size() - anfang_)) return true;
        scheitern();
        return false;
    }
    template <typename T>
    void le(T w) {
        if (passt(sizeof(T)))
            for (size_t i = 0; i < sizeof(T); ++i) ziel_.push_back(uint8_t(w >> (8 * i)));
    }
    template <typename T>
    void be(T w) {
        if (passt(sizeof(T)))
            for (size_t i = sizeof(T); i-- > 0;) ziel_.push_back(uint8_t(w >> (8 * i)));
    }

    Bytes& ziel_;
    size_t anfang_;
    size_t grenze_;
    bool ok_ = true;
};

inline void u16le_setzen(uint8_t* ziel, uint16_t w) {
    ziel[0] = uint8_t(w);
    ziel[1] = uint8_t(w >> 8);
}
inline void u32le_setzen(uint8_t* ziel, uint32_t w) {
    for (int i = 0; i < 4; ++i) ziel[i] = uint8_t(w >> (8 * i));
}
inline void u64le_setzen(uint8_t* ziel, uint64_t w) {
    for (int i = 0; i < 8; ++i) ziel[i] = uint8_t(w >> (8 * i));
}
inline uint16_t u16le_lesen(const uint8_t* q) { return uint16_t(q[0] | (q[1] << 8)); }
inline uint32_t u32le_lesen(const uint8_t* q) {
    return uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 | uint32_t(q[3]) << 24;
}
inline uint64_t u64le_lesen(const uint8_t* q) {
    return uint64_t(u32le_lesen(q)) | uint64_t(u32le_lesen(q + 4)) << 32;
}

}  // namespace vx
