/*
 * Translates codec classes between the byte on the wire, the enum and readable names; an unknown
 * byte is an error, while an unknown name falls back to HEVC.
 */
#include "draht/codecklasse.h"

#include <string>

namespace vx::draht {

Ergebnis<Codecklasse> codecklasse_lesen(uint8_t byte) {
    switch (byte) {
        // A case label needs a constant expression, so codecklasse_byte has to stay constexpr.
        case codecklasse_byte(Codecklasse::Hevc): return Codecklasse::Hevc;
        case codecklasse_byte(Codecklasse::H264): return Codecklasse::H264;
        case codecklasse_byte(Codecklasse::Av1): return Codecklasse::Av1;
        default: return Fehler{"unbekannte Codec-Klasse " + std::to_string(byte)};
    }
}

const char* codecklasse_name(Codecklasse k) {
    switch (k) {
        case Codecklasse::H264: return "H.264";
        case Codecklasse::Av1: return "AV1";
        case Codecklasse::Hevc: break;
    }
    return "HEVC";
}

Codecklasse codecklasse_des_namens(std::string_view name) {
    // Compares prefixes, so a longer name such as "H.264 High" is matched too.
    if (name.starts_with("H.264")) return Codecklasse::H264;
    if (name.starts_with("AV1")) return Codecklasse::Av1;
    return Codecklasse::Hevc;
}

}  // namespace vx::draht
