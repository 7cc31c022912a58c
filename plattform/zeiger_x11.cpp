/*
 * Copies the X cursor's image and position into plain values over a connection that XZeiger owns
 * from oeffnen to its destructor. bild and ort each ask the server anew and keep nothing between
 * calls.
 */
#include "plattform/zeiger_x11.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include "plattform/x11.h"

namespace vx::plattform {

namespace {
constexpr int ZEIGER_MAX_SEITE = 1024;  // larger images are not believed
}  // namespace

// Only the alpha byte counts, and one pixel with alpha 1 already makes the cursor visible; an
// empty pixel list counts as invisible.
bool Zeigerbild::unsichtbar() const {
    for (uint32_t p : pixel)
        if ((p >> 24) != 0) return false;
    return true;
}

// Defined here so that the header needs no Xlib types.
struct XZeiger::Innen {
    Display* anzeige = nullptr;
    Window wurzel = 0;
};

XZeiger::XZeiger(std::unique_ptr<Innen> innen) : innen_(std::move(innen)) {}

XZeiger::~XZeiger() {
    if (innen_ && innen_->anzeige) XCloseDisplay(innen_->anzeige);
}

std::unique_ptr<XZeiger> XZeiger::oeffnen(const char* anzeige) {
    Display* d = x11_oeffnen(anzeige);
    if (d == nullptr) return nullptr;
    int ereignis = 0, fehler = 0;
    if (!XFixesQueryExtension(d, &ereignis, &fehler)) {
        // No XZeiger owns the connection yet, so it is closed by hand.
        XCloseDisplay(d);
        return nullptr;
    }
    int haupt = 4, neben = 0;
    XFixesQueryVersion(d, &haupt, &neben);
    auto innen = std::make_unique<Innen>();
    innen->anzeige = d;
    innen->wurzel = DefaultRootWindow(d);
    return std::unique_ptr<XZeiger>(new XZeiger(std::move(innen)));
}

std::optional<Zeigerbild> XZeiger::bild() {
    XFixesCursorImage* roh = XFixesGetCursorImage(innen_->anzeige);
    if (roh == nullptr) return std::nullopt;
    std::optional<Zeigerbild> b;
    // An image with a side of 0 or above 1024 gives no value; 1024 x 1024 still passes.
    if (roh->width > 0 && roh->height > 0 && roh->width <= ZEIGER_MAX_SEITE && roh->height <= ZEIGER_MAX_SEITE) {
        b.emplace();
        b->breite = roh->width;
        b->hoehe = roh->height;
        b->heiss_x = roh->xhot;
        b->heiss_y = roh->yhot;
        b->seriennummer = roh->cursor_serial;
        const size_t n = size_t(roh->width) * roh->height;
        b->pixel.resize(n);
        // Xlib hands the pixels as unsigned long: 32 bits of ARGB in the low
        // half of each 64-bit word.
        for (size_t i = 0; i < n; ++i) b->pixel[i] = static_cast<uint32_t>(roh->pixels[i]);
    }
    // The pixels lie in the same block as the struct, so this one call releases both and must
    // follow the copying.
    XFree(roh);
    return b;
}

std::optional<Zeigerort> XZeiger::ort() {
    int x = 0, y = 0;
    if (!x11_zeigerort(innen_->anzeige, x, y)) return std::nullopt;
    return Zeigerort{x, y};
}

}  // namespace vx::plattform
