// Pixel buffers and pools: the pictures that capture, conversion, encoder
// and decoder hand each other. A buffer has planes of rows (64-byte aligned
// strides), a four-character format code, and attachments (its colour
// description). Buffers are shared by reference; a pooled buffer returns to
// its pool when the last reference is dropped.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vx {

// A four-character code read as a big-endian u32 ('420f' = 875704422).
constexpr uint32_t vierzeichen(const char (&z)[5]) {
    return uint32_t(uint8_t(z[0])) << 24 | uint32_t(uint8_t(z[1])) << 16 |
           uint32_t(uint8_t(z[2])) << 8 | uint32_t(uint8_t(z[3]));
}

// YCbCr formats. Interleaved layout (bi-planar): plane 0 luma, plane 1 Cb, Cr
// pairs; the 'x' formats hold 16-bit little-endian words with the 10-bit value
// in the upper bits. Separate layout: planes 0, 1, 2 are luma, Cb, Cr, and the
// 'x' words hold the 10-bit value in the low bits (what a decoder writes).
inline constexpr uint32_t FORMAT_420F = vierzeichen("420f");
inline constexpr uint32_t FORMAT_420V = vierzeichen("420v");
inline constexpr uint32_t FORMAT_444F = vierzeichen("444f");
inline constexpr uint32_t FORMAT_444V = vierzeichen("444v");
inline constexpr uint32_t FORMAT_XF20 = vierzeichen("xf20");
inline constexpr uint32_t FORMAT_X420 = vierzeichen("x420");
inline constexpr uint32_t FORMAT_XF44 = vierzeichen("xf44");
inline constexpr uint32_t FORMAT_X444 = vierzeichen("x444");
// One plane of 32-bit pixels, bytes B, G, R, X (what X11 capture delivers).
inline constexpr uint32_t FORMAT_BGRA = vierzeichen("BGRA");

// How a YCbCr buffer lays out its chroma: Cb, Cr pairs in one plane, or Cb
// and Cr in planes of their own. BGRA has one plane either way and takes
// only the interleaved value.
enum class Ebenenlage : uint8_t { Verschraenkt, Getrennt };

struct Formatangaben {
    uint32_t format;
    uint8_t ebenen;          // 1 or 2 (interleaved layout)
    uint8_t bytes_je_wert;   // 1, 2 (16-bit words) or 4 (BGRA pixel)
    bool unterabgetastet;    // chroma at half width and height
    bool begrenzt;           // the format states video range
};
// Facts of a known format, or null.
const Formatangaben* formatangaben(uint32_t format);

// Colour constants as text, the way attachments and format descriptions
// carry them. Code points without a name are written "H.273#n".
namespace farbe {
inline constexpr const char* ITU_R_709_2 = "ITU_R_709_2";
inline constexpr const char* ITU_R_2020 = "ITU_R_2020";
inline constexpr const char* P3_D65 = "P3_D65";
inline constexpr const char* SMPTE_ST_2084_PQ = "SMPTE_ST_2084_PQ";
inline constexpr const char* ITU_R_2100_HLG = "ITU_R_2100_HLG";
inline constexpr const char* ITU_R_601_4 = "ITU_R_601_4";
}  // namespace farbe

// The colour attachments of a buffer (each absent when not set).
struct Farbanhang {
    std::optional<std::string> primaerfarben;
    std::optional<std::string> transfer;
    std::optional<std::string> matrix;
    bool operator==(const Farbanhang&) const = default;
};

// Status codes of buffer creation, numbered as the pixel-buffer layer of the
// other platform numbers them.
enum class PufferStatus : int32_t {
    Ok = 0,
    KeinSpeicher = -6662,
    UngueltigesFormat = -6680,
    UngueltigeGroesse = -6681,
    VorratErschoepft = -6689,  // the pool's allocation threshold is reached
};

// Room a pool's buffers carry beyond their planes, for a producer that
// writes more than the picture: rows after each plane's last row (a
// decoder's coded size, rounded up to its blocks) and a side room after
// the planes (a decoder's own planar chroma). Readers see only the planes.
struct Pufferreserve {
    uint32_t zeilen = 0;
    size_t beiraum = 0;  // bytes
};

// The largest side of any buffer: sizes that come from a peer are checked
// against it before anything is allocated.
inline constexpr uint32_t PUFFER_HOECHSTE_SEITE = 8192;

class Pixelpuffer {
public:
    ~Pixelpuffer();
    Pixelpuffer(const Pixelpuffer&) = delete;
    Pixelpuffer& operator=(const Pixelpuffer&) = delete;

    uint32_t breite() const { return breite_; }
    uint32_t hoehe() const { return hoehe_; }
    uint32_t format() const { return format_; }
    Ebenenlage lage() const { return lage_; }
    size_t ebenenzahl() const { return ebenenzahl_; }
    uint8_t* ebene(size_t i) { return i < ebenenzahl_ ? ebenen_[i].daten : nullptr; }
    const uint8_t* ebene(size_t i) const { return i < ebenenzahl_ ? ebenen_[i].daten : nullptr; }
    size_t zeilenbytes(size_t i) const { return i < ebenenzahl_ ? ebenen_[i].zeilenbytes : 0; }
    // Width in elements (pixels; Cb/Cr pairs for an interleaved plane 1, Cb or
    // Cr samples for separate planes 1 and 2) and rows.
    uint32_t ebenenbreite(size_t i) const { return i < ebenenzahl_ ? ebenen_[i].breite : 0; }
    uint32_t ebenenhoehe(size_t i) const { return i < ebenenzahl_ ? ebenen_[i].hoehe : 0; }
    // The bytes a plane occupies (bytes per row times rows).
    size_t ebenengroesse(size_t i) const { return zeilenbytes(i) * ebenenhoehe(i); }
    // The bytes a plane may be written from its start, reserve rows included.
    size_t ebenenplatz(size_t i) const { return i < ebenenzahl_ ? ebenen_[i].platz : 0; }
    // The side room of the pool's reserve (none without one), 64-byte aligned.
    uint8_t* beiraum() { return beiraum_groesse_ ? beiraum_ : nullptr; }
    size_t beiraumgroesse() const { return beiraum_groesse_; }
    // The whole block behind planes and side room: plane 0 starts it.
    size_t speichergroesse() const { return speicher_groesse_; }

    Farbanhang& farbe() { return farbe_; }
    const Farbanhang& farbe() const { return farbe_; }

    // Read-only locks of the base address: a locked buffer is being read.
    void sperren() { sperren_.fetch_add(1, std::memory_order_acq_rel); }
    void entsperren() { sperren_.fetch_sub(1, std::memory_order_acq_rel); }
    int gesperrt() const { return sperren_.load(std::memory_order_acquire); }

private:
    friend struct PufferBau;
    Pixelpuffer() = default;

    struct Ebene {
        uint8_t* daten = nullptr;
        size_t zeilenbytes = 0;
        uint32_t breite = 0;
        uint32_t hoehe = 0;
        size_t platz = 0;
    };
    uint32_t breite_ = 0, hoehe_ = 0, format_ = 0;
    Ebenenlage lage_ = Ebenenlage::Verschraenkt;
    size_t ebenenzahl_ = 0;
    Ebene ebenen_[3];
    uint8_t* speicher_ = nullptr;
    size_t speicher_groesse_ = 0;
    uint8_t* beiraum_ = nullptr;
    size_t beiraum_groesse_ = 0;
    Farbanhang farbe_;
    std::atomic<int> sperren_{0};
};

using PixelpufferRef = std::shared_ptr<Pixelpuffer>;

// A new buffer of its own (not pooled). Contents are not cleared.
PufferStatus pixelpuffer_anlegen(uint32_t breite, uint32_t hoehe, uint32_t format,
                                 PixelpufferRef& aus, Ebenenlage lage = Ebenenlage::Verschraenkt);

// A pool of equal buffers. At most `hoechstzahl` buffers are out at once;
// further requests get `VorratErschoepft` until one comes back. Reserve
// rows follow every plane.
class Pixelpuffervorrat {
public:
    static std::shared_ptr<Pixelpuffervorrat> anlegen(uint32_t breite, uint32_t hoehe,
                                                      uint32_t format, size_t hoechstzahl,
                                                      Pufferreserve reserve = {},
                                                      Ebenenlage lage = Ebenenlage::Verschraenkt);
    ~Pixelpuffervorrat();

    PufferStatus puffer_holen(PixelpufferRef& aus);

    uint32_t breite() const { return breite_; }
    uint32_t hoehe() const { return hoehe_; }
    uint32_t format() const { return format_; }
    Ebenenlage lage() const { return lage_; }
    size_t hoechstzahl() const { return hoechstzahl_; }
    const Pufferreserve& reserve() const { return reserve_; }
    // Buffers handed out and not yet returned.
    size_t ausgegeben() const;

    struct Kern;

private:
    Pixelpuffervorrat() = default;
    uint32_t breite_ = 0, hoehe_ = 0, format_ = 0;
    Ebenenlage lage_ = Ebenenlage::Verschraenkt;
    size_t hoechstzahl_ = 0;
    Pufferreserve reserve_;
    std::shared_ptr<Kern> kern_;
};

}  // namespace vx
