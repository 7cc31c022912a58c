// Fuzzes what the host does with the viewer's input messages: a stream of
// (kind, length, payload) records goes through the coalescer and the
// injector into a target that checks every event stays on the screen, and
// through the settings reader. The channel ends with everything released.
#include <cstdint>
#include <cstring>
#include <optional>

#include "host/service/eingabekanal.h"
#include "host/service/injektion.h"
#include "host/service/zeiger.h"

namespace {

using namespace vx::host;

// The target stands in for a 1280 by 800 screen and remembers the last pointer position, so each
// injected event builds on the one before it.
class Pruefziel final : public Ereignisziel {
public:
    vx::plattform::Bildschirmflaeche bildschirm() override { return {0, 0, 1280, 800}; }
    std::optional<vx::plattform::Zeigerort> zeiger() override { return ort; }
    void bewegen(double x, double y, int, int, int) override {
        // The range is tested positively and then negated, so a NaN coordinate traps as well. Both
        // far edges, 1280 and 800, still count as inside.
        if (!(x >= 0 && x <= 1280 && y >= 0 && y <= 800)) __builtin_trap();
        ort = {int(x), int(y)};
    }
    void knopf(int knopf, bool, double x, double y, int klicks) override {
        if (knopf < 0 || knopf > 2 || klicks < 1 || !(x >= 0 && x <= 1280 && y >= 0 && y <= 800)) __builtin_trap();
    }
    void rollen(int, int) override {}
    void taste(uint16_t vk, uint16_t, bool, uint32_t, bool, bool) override {
        if (vk > 255) __builtin_trap();
    }
    void zusatztaste(uint16_t vk, uint16_t, bool, uint32_t) override {
        if (vk < 54 || vk > 63) __builtin_trap();
    }
    // The lock state flips on each call and the new state is returned.
    bool feststelltaste() override { return feststell = !feststell; }
    vx::plattform::Zeigerort ort{640, 400};
    bool feststell = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t laenge) {
    Pruefziel ziel;
    Einspeiser e(&ziel, {}, [](std::chrono::milliseconds) {});
    Zusammenfasser zf;
    // Bits 0 and 1 of the first byte set the two context flags, and the records start behind it.
    // An empty input reads no byte at all.
    const Eingabekontext k{7, laenge > 0 && (daten[0] & 1), laenge > 0 && (daten[0] & 2)};
    size_t pos = laenge > 0 ? 1 : 0;
    while (pos + 2 <= laenge) {
        const uint8_t art = daten[pos];
        // The loop condition guarantees two header bytes, so the subtraction cannot wrap. A length
        // byte of 200 with 10 bytes left gives n = 10.
        const size_t n = std::min<size_t>(daten[pos + 1], laenge - pos - 2);
        const uint8_t* nutzlast = daten + pos + 2;
        pos += 2 + n;
        ZfNachricht vorher, frueher;
        // Whatever the coalescer hands back is older than the current record and is injected
        // first. The record itself follows only if it was not taken in.
        if (vx_zf_vor_nutzlast(&zf, art, uint32_t(n), &vorher)) e.einspeisen(k, vorher.art, {vorher.nutzlast, vorher.laenge});
        const int genommen = vx_zf_aufnehmen(&zf, art, nutzlast, uint32_t(n), &frueher);
        if (frueher.art != 0) e.einspeisen(k, frueher.art, {frueher.nutzlast, frueher.laenge});
        if (!genommen) e.einspeisen(k, art, {nutzlast, n});
        einstellungen_lesen({nutzlast, n});
    }
    ZfNachricht rest;
    // A message still held after the last record must go out before the channel ends.
    if (vx_zf_abgeben(&zf, &rest)) e.einspeisen(k, rest.art, {rest.nutzlast, rest.laenge});
    e.kanal_ende(k.nummer);
    if (e.haelt_tasten(k.nummer)) __builtin_trap();
    return 0;
}
