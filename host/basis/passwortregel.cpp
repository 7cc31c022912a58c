#include "host/basis/passwortregel.h"

namespace vx::host {

Passwortbefund passwort_befund(std::string_view text) {
    size_t zeichen = 0;
    bool unzulaessig = text.size() > PASSWORT_MAX_BYTES;
    for (const char c : text) {
        // A zero byte cannot travel as the C text the interface hands over.
        if (c == '\n' || c == '\r' || c == '\0') unzulaessig = true;
        const bool ignoriert = c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '-';
        // A continuation byte belongs to the character before it.
        if (!ignoriert && (static_cast<unsigned char>(c) & 0xC0) != 0x80) ++zeichen;
    }
    if (zeichen < 8) return Passwortbefund::ZuWenigZeichen;
    return unzulaessig ? Passwortbefund::Unzulaessig : Passwortbefund::Gueltig;
}

}  // namespace vx::host
