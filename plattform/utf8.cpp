/*
 * Decodes, checks, repairs, trims and escapes UTF-8 text. Validation, replacement, trimming and
 * escaping all step through the text with utf8_zeichen, which moves the position forward on
 * failure too, so their loops always end. utf8_grenze and ascii_klein work on single bytes
 * instead. The trimming functions return views into the caller's text, which must outlive them.
 */
#include "plattform/utf8.h"

namespace vx {

// Needs pos < text.size(), since the first byte is read without a check; the loops in this code
// test that before each call.
std::optional<char32_t> utf8_zeichen(std::string_view text, size_t& pos) {
    const size_t n = text.size();
    const auto b = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c0 = b(pos);
    if (c0 < 0x80) {
        ++pos;
        return c0;
    }
    size_t laenge;
    char32_t wert;
    unsigned char min2 = 0x80, max2 = 0xBF;  // allowed range of the second byte
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of values below
    // 0x80.
    if (c0 >= 0xC2 && c0 <= 0xDF) {
        laenge = 2;
        wert = c0 & 0x1F;
    } else if (c0 >= 0xE0 && c0 <= 0xEF) {
        laenge = 3;
        wert = c0 & 0x0F;
        if (c0 == 0xE0) min2 = 0xA0;       // no overlong forms
        if (c0 == 0xED) max2 = 0x9F;       // no surrogates
    } else if (c0 >= 0xF0 && c0 <= 0xF4) {
        laenge = 4;
        wert = c0 & 0x07;
        if (c0 == 0xF0) min2 = 0x90;
        if (c0 == 0xF4) max2 = 0x8F;       // at most U+10FFFF
    } else {
        ++pos;
        return std::nullopt;
    }
    size_t i = pos + 1;
    // Each further byte adds six bits. For E2 82 AC, wert goes from 0x02 to 0x82 to 0x20AC. Only
    // the second byte has the narrowed range.
    for (size_t k = 1; k < laenge; ++k, ++i) {
        const unsigned char lo = k == 1 ? min2 : 0x80, hi = k == 1 ? max2 : 0xBF;
        if (i >= n || b(i) < lo || b(i) > hi) {
            // The offending byte is not consumed, as it may start a character of its own: in E2 82
            // 41 the position stops at 41, which is decoded next as "A".
            pos = i;  // the maximal invalid prefix ends here
            return std::nullopt;
        }
        wert = (wert << 6) | (b(i) & 0x3F);
    }
    pos = i;
    return wert;
}

// Stops at the first invalid sequence; empty text is valid.
bool utf8_gueltig(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        if (!utf8_zeichen(text, pos)) return false;
    }
    return true;
}

// Encodes the value as given, without checking for surrogates or an upper limit. Example: 0xFFFD
// takes the three-byte branch and gives EF BF BD.
void utf8_anhaengen(std::string& ziel, char32_t z) {
    if (z < 0x80) {
        ziel += static_cast<char>(z);
    } else if (z < 0x800) {
        ziel += static_cast<char>(0xC0 | (z >> 6));
        ziel += static_cast<char>(0x80 | (z & 0x3F));
    } else if (z < 0x10000) {
        ziel += static_cast<char>(0xE0 | (z >> 12));
        ziel += static_cast<char>(0x80 | ((z >> 6) & 0x3F));
        ziel += static_cast<char>(0x80 | (z & 0x3F));
    } else {
        ziel += static_cast<char>(0xF0 | (z >> 18));
        ziel += static_cast<char>(0x80 | ((z >> 12) & 0x3F));
        ziel += static_cast<char>(0x80 | ((z >> 6) & 0x3F));
        ziel += static_cast<char>(0x80 | (z & 0x3F));
    }
}

std::string utf8_ersetzen(std::string_view bytes) {
    std::string aus;
    aus.reserve(bytes.size());
    size_t pos = 0;
    while (pos < bytes.size()) {
        const size_t anfang = pos;
        if (utf8_zeichen(bytes, pos)) {
            aus.append(bytes.substr(anfang, pos - anfang));
        } else {
            // One replacement stands for the whole invalid prefix, not for each byte. It takes
            // three bytes, so the result can outgrow the reserved size.
            utf8_anhaengen(aus, 0xFFFD);
        }
    }
    return aus;
}

bool ist_leerraum(char32_t z) {
    return (z >= 0x09 && z <= 0x0D) || z == 0x20 || z == 0x85 || z == 0xA0 || z == 0x1680 ||
           (z >= 0x2000 && z <= 0x200A) || z == 0x2028 || z == 0x2029 || z == 0x202F ||
           z == 0x205F || z == 0x3000;
}

std::string_view leerraum_trimmen_ende(std::string_view text) {
    // Walk forward so multi-byte characters are read whole; remember where
    // the last non-blank character ended.
    size_t pos = 0, ende = 0;
    while (pos < text.size()) {
        auto z = utf8_zeichen(text, pos);
        // Invalid bytes count as non-blank and are kept. Text that is all white space leaves ende
        // at 0 and gives an empty view.
        if (!z || !ist_leerraum(*z)) ende = pos;
    }
    return text.substr(0, ende);
}

std::string_view leerraum_trimmen(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t naechste = pos;
        auto z = utf8_zeichen(text, naechste);
        if (!z || !ist_leerraum(*z)) break;
        // Moves on only after a blank, so pos stays at the start of the first character to keep.
        pos = naechste;
    }
    return leerraum_trimmen_ende(text.substr(pos));
}

size_t utf8_grenze(std::string_view text, size_t grenze) {
    if (grenze >= text.size()) return text.size();
    // Steps back over continuation bytes (10xxxxxx). Example: in 61 E2 82 AC a limit of 3 falls
    // inside the last character and goes back to 1.
    size_t i = grenze;
    while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
    return i;
}

std::string ascii_klein(std::string_view text) {
    std::string aus(text);
    for (char& c : aus) {
        // Bytes of multi-byte characters are 0x80 or above and never match this range, so UTF-8
        // stays intact.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return aus;
}

std::string protokollname(std::string_view name) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string aus;
    aus.reserve(name.size());
    for (size_t pos = 0; pos < name.size();) {
        const size_t anfang = pos;
        const auto z = utf8_zeichen(name, pos);
        if (!z) {
            // utf8_zeichen has moved pos past the invalid prefix, so each of its bytes is written
            // out: E2 82 before a plain letter becomes "\xe2\x82".
            for (size_t i = anfang; i < pos; ++i) {
                const auto b = static_cast<unsigned char>(name[i]);
                aus += "\\x";
                aus += HEX[b >> 4];
                aus += HEX[b & 15];
            }
        } else if (*z == U'\\') {
            // Doubling keeps the result unambiguous: a backslash followed by "n" in the name
            // cannot be taken for an escaped line break.
            aus += "\\\\";
        } else if (*z == U'\n') {
            aus += "\\n";
        } else if (*z == U'\r') {
            aus += "\\r";
        } else if (*z == U'\t') {
            aus += "\\t";
        } else if (ist_steuerzeichen(*z)) {
            aus += "\\u{";
            if (*z >= 0x10) aus += HEX[*z >> 4];
            aus += HEX[*z & 15];
            aus += '}';
        } else {
            aus.append(name.substr(anfang, pos - anfang));
        }
    }
    return aus;
}

}  // namespace vx
