// The one pass from the captured BGRX rows into the picture format the
// encoder takes ('420f', 'xf44', 'x420', or 'BGRA' unchanged), scaling when
// the stream size differs from the captured size. The source is any memory
// (the shared-memory image of the capture), the target a pooled buffer.
// Unscaled Y'CbCr goes through the direct conversion (bgra_direkt.h), the
// rest through libswscale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "plattform/pixelpuffer.h"

namespace vx {

// What an HDR10 picture is made of: the primaries the colours are expressed
// in on the PQ curve, and the Y'CbCr matrix that codes them.
enum class PqPrimaer : uint8_t { Bt2020, P3 };
enum class PqMatrix : uint8_t { Bt2020, Bt709 };
struct PqFarbe {
    PqPrimaer primaer = PqPrimaer::Bt2020;
    PqMatrix matrix = PqMatrix::Bt2020;
    bool operator==(const PqFarbe&) const = default;
};

class BgraWandlung {
public:
    BgraWandlung();
    ~BgraWandlung();
    BgraWandlung(const BgraWandlung&) = delete;
    BgraWandlung& operator=(const BgraWandlung&) = delete;

    // Converts `breite` x `hoehe` pixels of 4 bytes (B, G, R, X) with
    // `zeilenbytes` per row into the whole target, BT.709; the target gets
    // the BT.709 colour attachments. 0, or a status of codecstatus.h (a
    // target with separate Cb and Cr planes is not supported).
    int32_t wandeln(const uint8_t* bgra, size_t zeilenbytes, uint32_t breite, uint32_t hoehe, Pixelpuffer& ziel);

    // HDR10 output: sRGB becomes the primaries of `farbe` (BT.2020 or
    // Display P3) on the PQ curve, SDR white at `sdr_weiss` nits, full-range
    // Y'CbCr of the matrix of `farbe` in an 'xf44' target (other targets are
    // refused while on); a target of another size gets the source scaled.
    void pq_setzen(bool an, uint32_t sdr_weiss = 100, PqFarbe farbe = {});

    // Every conversion through libswscale, also the unscaled ones (the
    // benchmark's comparison).
    void skalierer_erzwingen(bool an);

    struct Zustand;

private:
    std::unique_ptr<Zustand> z_;
};

}  // namespace vx
