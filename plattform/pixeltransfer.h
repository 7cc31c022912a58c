// Pixel transfer between buffers of the formats in pixelpuffer.h (format,
// range and size conversion), on libswscale. One object keeps its
// converter between calls while formats and sizes stay the same.
#pragma once

#include <cstdint>
#include <memory>

#include "plattform/pixelpuffer.h"

namespace vx {

// The libav pixel format (an AVPixelFormat value) of a buffer format in a
// plane layout, -1 when it has none.
int av_pixelformat(uint32_t format, Ebenenlage lage = Ebenenlage::Verschraenkt);

class Pixeltransfer {
public:
    Pixeltransfer();
    ~Pixeltransfer();
    Pixeltransfer(const Pixeltransfer&) = delete;
    Pixeltransfer& operator=(const Pixeltransfer&) = delete;

    // Converts the whole source into the whole target (scaling when the
    // sizes differ) and copies the colour attachments. 0, or a status of
    // codecstatus.h (UMWANDLUNG_NICHT_UNTERSTUETZT for unknown formats).
    int32_t uebertragen(const Pixelpuffer& quelle, Pixelpuffer& ziel);

    struct Zustand;

private:
    std::unique_ptr<Zustand> z_;
};

}  // namespace vx
