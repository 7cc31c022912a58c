/*
 * Brings file names to comparable and valid forms, using ICU for composition and case mapping and
 * plain code points for replacing characters. namensschluessel yields a key for comparing and
 * dateiname_bereinigen a usable name; sendeschluessel chains both for each component of a path. A
 * name that is not valid UTF-8 passes through unchanged, so callers get no error signal. The
 * functions share no changing state and need no order of calls.
 */
#include "plattform/dateinamen.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "plattform/utf8.h"

namespace vx {

namespace {

bool nur_ascii(std::string_view t) {
    for (unsigned char c : t)
        if (c >= 0x80) return false;
    return true;
}

// fromUTF8 would put U+FFFD in place of broken bytes, and different broken names could then look
// alike, so they are refused first.
std::optional<icu::UnicodeString> als_unicode(std::string_view t) {
    if (!utf8_gueltig(t)) return std::nullopt;
    return icu::UnicodeString::fromUTF8(icu::StringPiece(t.data(), int32_t(t.size())));
}

std::string als_utf8(const icu::UnicodeString& u) {
    std::string aus;
    u.toUTF8String(aus);
    return aus;
}

std::optional<icu::UnicodeString> nfc(const icu::UnicodeString& u) {
    UErrorCode fehler = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(fehler);
    if (U_FAILURE(fehler) || n == nullptr) return std::nullopt;
    icu::UnicodeString aus = n->normalize(u, fehler);
    if (U_FAILURE(fehler)) return std::nullopt;
    return aus;
}

// Tests the part before the first full stop, without trailing blanks and regardless of ASCII case:
// "con .txt" is tested as CON.
bool reservierter_name(const std::u32string& name) {
    size_t punkt = name.find(U'.');
    std::u32string stamm = name.substr(0, punkt == std::u32string::npos ? name.size() : punkt);
    while (!stamm.empty() && stamm.back() == U' ') stamm.pop_back();
    // CONOUT$, the longest reserved name, has 7 characters.
    if (stamm.size() > 7) return false;
    std::string gross;
    for (char32_t c : stamm) {
        if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
        if (c < 0x80) {
            gross.push_back(char(c));
        } else if (c == 0xB9 || c == 0xB2 || c == 0xB3) {
            gross.push_back('1');  // a superscript digit counts like a digit here
        } else {
            return false;
        }
    }
    static constexpr std::array<std::string_view, 6> FEST = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (std::string_view f : FEST)
        if (gross == f) return true;
    if (gross.size() == 4 && (gross.compare(0, 3, "COM") == 0 || gross.compare(0, 3, "LPT") == 0))
        return gross[3] >= '0' && gross[3] <= '9';
    return false;
}

}  // namespace

std::string name_nfc(std::string_view name) {
    if (nur_ascii(name)) return std::string(name);
    auto u = als_unicode(name);
    if (!u) return std::string(name);
    auto n = nfc(*u);
    return n ? als_utf8(*n) : std::string(name);
}

std::string namensschluessel(std::string_view name) {
    auto u = als_unicode(name);
    if (!u) return std::string(name);
    auto n = nfc(*u);
    icu::UnicodeString k = n ? *n : *u;
    k.toUpper(icu::Locale::getRoot());
    k.toLower(icu::Locale::getRoot());
    k.foldCase(U_FOLD_CASE_DEFAULT);
    return als_utf8(k);
}

std::string dateiname_bereinigen(std::string_view name, Bereinigung art) {
    if (!utf8_gueltig(name)) return std::string(name);
    std::u32string z;
    for (size_t pos = 0; pos < name.size();) z.push_back(*utf8_zeichen(name, pos));
    static constexpr std::u32string_view VERBOTEN = U"<>:\"|?*";
    for (char32_t& c : z) {
        if (c < 32 || (art == Bereinigung::Sender && VERBOTEN.find(c) != std::u32string_view::npos)) c = U'_';
    }
    if (art == Bereinigung::Sender) {
        // Runs backwards only while it meets full stops or blanks, so "a.b. " becomes "a.b__". It
        // comes before the test for reserved names, so "CON." turns into "CON_" and needs no
        // prefix.
        for (size_t i = z.size(); i > 0 && (z[i - 1] == U'.' || z[i - 1] == U' '); --i) z[i - 1] = U'_';
        if (reservierter_name(z)) z.insert(z.begin(), U'_');
    }
    std::string aus;
    for (char32_t c : z) utf8_anhaengen(aus, c);
    return aus;
}

std::string sendeschluessel(std::string_view pfad) {
    std::string gefaltet;
    for (size_t i = 0;;) {
        // Without a further slash j is the length, which ends the loop after the last component.
        // "A:b/CON" gives "a_b/_con".
        const size_t j = std::min(pfad.find('/', i), pfad.size());
        if (i > 0) gefaltet += '/';
        // The reserved names are tested on the folded form, so a name that
        // folds onto one is cleaned like it.
        gefaltet += dateiname_bereinigen(namensschluessel(pfad.substr(i, j - i)), Bereinigung::Sender);
        if (j == pfad.size()) break;
        i = j + 1;
    }
    return namensschluessel(gefaltet);
}

}  // namespace vx
