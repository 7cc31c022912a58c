// The X server's current cursor through XFixes, with a Display of its own:
// its image (premultiplied ARGB, as XFixes keeps it), hot spot and serial
// number, and the pointer's place. X has no "cursor visible" query; a cursor
// whose every pixel is fully transparent counts as hidden, which is how X
// programs hide the pointer.
//
// Not shared between threads without a lock of the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "plattform/eingabe_x11.h"

namespace vx::plattform {

struct Zeigerbild {
    int breite = 0;
    int hoehe = 0;
    int heiss_x = 0;
    int heiss_y = 0;
    uint64_t seriennummer = 0;
    // Rows from the top; each pixel 0xAARRGGBB with premultiplied colour.
    std::vector<uint32_t> pixel;

    bool unsichtbar() const;
};

class XZeiger {
public:
    // The display named `anzeige` (null: $DISPLAY); null without display or
    // XFixes.
    static std::unique_ptr<XZeiger> oeffnen(const char* anzeige = nullptr);
    ~XZeiger();
    XZeiger(const XZeiger&) = delete;
    XZeiger& operator=(const XZeiger&) = delete;

    // The current cursor; none when the server gives none.
    std::optional<Zeigerbild> bild();
    std::optional<Zeigerort> ort();

private:
    struct Innen;
    explicit XZeiger(std::unique_ptr<Innen> innen);
    std::unique_ptr<Innen> innen_;
};

}  // namespace vx::plattform
