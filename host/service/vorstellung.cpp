/*
 * Cleans device names, reads the viewer's introduction and writes the LAN announcement. Names from
 * both directions pass through `saeubern`, so they follow one rule. The readers of an introduction
 * start with `vorstellung_kopf`, which checks the head and yields the name; its length then fixes
 * where the flags and entries begin. Nothing is kept between calls.
 */
#include "host/service/vorstellung.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "draht/draht.h"
#include "plattform/pufferschreiber.h"

namespace {

constexpr uint8_t ERSATZZEICHEN[3] = {0xEF, 0xBF, 0xBD};  // U+FFFD

// Direction marks, embeddings, overrides, isolates and the C1 controls: they
// could make a name read differently from how it is stored.
bool wird_verworfen(uint32_t z) {
    // Only characters of two or more bytes get here; `saeubern` drops the ASCII controls itself.
    return (z >= 0x80 && z <= 0x9F) || z == 0x200E || z == 0x200F || (z >= 0x202A && z <= 0x202E) ||
           (z >= 0x2066 && z <= 0x2069);
}

// Length of a valid UTF-8 sequence at `p` (with its code point), or 0.
size_t sequenz(const uint8_t* p, size_t rest, uint32_t& zeichen) {
    // Needs `rest` of at least 1, since the first byte is read unchecked. C0 and C1 could only
    // begin overlong forms and F5 upwards lies beyond U+10FFFF, so they fall through to 0 like
    // stray continuation bytes.
    uint8_t b = p[0];
    size_t laenge;
    uint32_t kleinster;
    if (b >= 0xC2 && b <= 0xDF) {
        laenge = 2, kleinster = 0x80, zeichen = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        laenge = 3, kleinster = 0x800, zeichen = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        laenge = 4, kleinster = 0x10000, zeichen = b & 0x07;
    } else {
        return 0;
    }
    if (laenge > rest) return 0;
    for (size_t i = 1; i < laenge; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        zeichen = zeichen << 6 | (p[i] & 0x3F);
    }
    // Refuses overlong forms (E0 80 80 gives 0, below 0x800), surrogates (ED A0 80 gives 0xD800)
    // and values past the Unicode range.
    if (zeichen < kleinster || (zeichen >= 0xD800 && zeichen <= 0xDFFF) || zeichen > 0x10FFFF) return 0;
    return laenge;
}

// The cleaning rule; writes at most `kapazitaet` bytes and returns how many.
size_t saeubern(const uint8_t* ein, size_t n, uint8_t* aus, size_t kapazitaet) {
    size_t w = 0;
    for (size_t i = 0; i < n;) {
        const uint8_t* stueck = ein + i;
        size_t stueck_laenge = 1;
        uint8_t b = ein[i];
        if (b < 0x80) {
            ++i;
            // A space is dropped only while nothing has been written, which strips leading spaces,
            // even those behind a dropped control.
            if (b < 0x20 || b == 0x7F || (b == ' ' && w == 0)) continue;
        } else {
            uint32_t zeichen = 0;
            size_t laenge = sequenz(ein + i, n - i, zeichen);
            if (laenge == 0) {
                // E2 followed by 'A' becomes U+FFFD and then 'A': only the bad byte is replaced.
                stueck = ERSATZZEICHEN, stueck_laenge = 3;
                ++i;  // resynchronise on the very next byte
            } else {
                i += laenge;
                if (wird_verworfen(zeichen)) continue;
                stueck_laenge = laenge;
            }
        }
        // With 39 of 40 bytes used, a two-byte character ends the copy, and shorter ones after it
        // are not tried. Trailing spaces are stripped after this, so a space left at the cut goes
        // too.
        if (stueck_laenge > kapazitaet - w) break;  // never cut a character
        std::memcpy(aus + w, stueck, stueck_laenge);
        w += stueck_laenge;
    }
    while (w > 0 && aus[w - 1] == ' ') --w;
    return w;
}

// Name bytes of a Vorstellung whose head is valid (magic, name_len <= 40,
// the name present).
bool vorstellung_kopf(const uint8_t* nutzlast, size_t laenge, vx::ByteSpan& name) {
    // Four magic bytes and the length byte are the least a head can have, so the two reads below
    // have enough input.
    if (!nutzlast || laenge < 5) return false;
    vx::ByteLeser leser({nutzlast, laenge});
    std::array<uint8_t, 4> magie{};
    uint8_t name_laenge = 0;
    leser.feld(magie);
    leser.u8(name_laenge);
    if (magie != vx::draht::KENNUNG_VORSTELLUNG || name_laenge > vx::draht::NAME_MAX_BYTES) return false;
    return leser.bytes(name_laenge, name);
}

}  // namespace

uint32_t vx_zugang_id(const uint8_t oeffentlich[32]) {
    return vx::draht::geraete_id_berechnen(std::span<const uint8_t, 32>(oeffentlich, 32));
}

int vx_zugang_id_text(uint32_t id, char puffer[12]) {
    // The remainder keeps each group to three digits, so 11 characters and the zero fill the
    // buffer exactly. 1234567 becomes "001 234 567".
    id %= 1000000000u;
    std::snprintf(puffer, 12, "%03u %03u %03u", id / 1000000u % 1000u, id / 1000u % 1000u, id % 1000u);
    return 11;
}

size_t vx_zugang_name_saeubern(const char* text, size_t laenge, char* puffer, size_t kapazitaet) {
    if (!puffer) return 0;
    size_t w = 0;
    if (text && laenge > 0)
        w = saeubern(reinterpret_cast<const uint8_t*>(text), laenge, reinterpret_cast<uint8_t*>(puffer), kapazitaet);
    // `w` can equal `kapazitaet`, hence the one extra byte the buffer must have.
    puffer[w] = '\0';
    return w;
}

int vx_zugang_name_lesen(const uint8_t* nutzlast, size_t laenge, char name_out[41]) {
    if (!name_out) return 0;
    name_out[0] = '\0';
    vx::ByteSpan name;
    if (!vorstellung_kopf(nutzlast, laenge, name)) return 0;
    size_t n = vx_zugang_name_saeubern(reinterpret_cast<const char*>(name.data()), name.size(), name_out,
                                       vx::draht::NAME_MAX_BYTES);
    return n > 0 ? 1 : 0;
}

uint8_t vx_zugang_name_flags(const uint8_t* nutzlast, size_t laenge) {
    vx::ByteSpan name;
    // The flags sit at index 5 + name length: a 3-byte name puts them at index 8 and needs 9
    // bytes.
    if (!vorstellung_kopf(nutzlast, laenge, name) || laenge < 6 + name.size()) return 0;
    return nutzlast[5 + name.size()] & (vx::draht::VORSTELLUNG_KENNT_HOST_NICHT | vx::draht::VORSTELLUNG_KANN_BITTEN);
}

size_t vx_zugang_bekanntgabe(uint8_t* puffer, size_t groesse, uint16_t videoport, const char* name,
                             uint32_t geraete_id, uint8_t fragefenster) {
    char sauber[vx::draht::NAME_MAX_BYTES + 1];
    size_t n = vx_zugang_name_saeubern(name, name ? std::strlen(name) : 0, sauber, vx::draht::NAME_MAX_BYTES);
    if (!puffer) return 0;
    // Single writes are not checked; `ok()` at the end tells whether everything fitted. A 40-byte
    // name makes 54 bytes.
    vx::PufferSchreiber s({puffer, std::min(groesse, vx::draht::BEKANNTGABE_MAX)});
    s.bytes(vx::draht::KENNUNG_BEKANNTGABE);
    s.u8(vx::draht::BEKANNTGABE_FASSUNG);
    s.u16le(videoport);
    s.u8_laenge_praefix({reinterpret_cast<const uint8_t*>(sauber), n});
    s.u8(1);
    s.u32le(geraete_id);
    s.u8(fragefenster ? 1 : 0);
    return s.ok() ? s.geschrieben() : 0;
}

namespace vx::host {

std::string name_saeubern(std::string_view text, size_t kapazitaet) {
    // Reserves the full capacity first and is cut to the cleaned length afterwards.
    std::string aus(kapazitaet, '\0');
    size_t n = saeubern(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                        reinterpret_cast<uint8_t*>(aus.data()), kapazitaet);
    aus.resize(n);
    return aus;
}

// The returned value is a view into `nutzlast` and holds only as long as that memory does.
std::optional<ByteSpan> vorstellung_eintrag(ByteSpan nutzlast, uint8_t typ) {
    ByteSpan name;
    if (!vorstellung_kopf(nutzlast.data(), nutzlast.size(), name)) return std::nullopt;
    ByteLeser leser(nutzlast.subspan(5 + name.size()));
    uint8_t flags = 0;
    if (!leser.u8(flags)) return std::nullopt;
    // An entry needs at least type and length; a single byte left over ends the walk without a
    // result. After the flags, 01 02 AA BB yields AA BB for type 1.
    while (leser.rest() >= 2) {
        uint8_t art = 0, laenge = 0;
        ByteSpan wert;
        leser.u8(art);
        leser.u8(laenge);
        if (!leser.bytes(laenge, wert)) return std::nullopt;
        if (art == typ) return wert;
    }
    return std::nullopt;
}

}  // namespace vx::host
