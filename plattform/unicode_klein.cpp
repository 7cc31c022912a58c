// Full lower-casing needs the Unicode case tables; ICU holds them.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "plattform/utf8.h"

namespace vx {

std::string unicode_klein(std::string_view text) {
    const std::string gueltig = utf8_ersetzen(text);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(gueltig.data(), int32_t(gueltig.size())));
    u.toLower(icu::Locale::getRoot());
    std::string aus;
    u.toUTF8String(aus);
    return aus;
}

}  // namespace vx
