// One check over every text table, the drawn interface's and the menu bar's:
// keys complete and in order, the English placeholders, the language's own
// typography, valid NFC UTF-8, and a glyph for every character in the fonts
// the program loads.
#include <gtest/gtest.h>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "host/ui/menuetexte.h"
#include "plattform/utf8.h"
#include "src/oberflaeche/schriften.h"
#include "src/oberflaeche/texte.h"
#include "src/oberflaeche/ui_text.h"

namespace vx {
namespace {

// Every "{" followed by lower-case letters and "}", in order of appearance.
std::vector<std::string> platzhalter(std::string_view text) {
    std::vector<std::string> aus;
    for (size_t i = text.find('{'); i != std::string_view::npos; i = text.find('{', i + 1)) {
        size_t j = i + 1;
        while (j < text.size() && text[j] >= 'a' && text[j] <= 'z') ++j;
        if (j > i + 1 && j < text.size() && text[j] == '}') aus.emplace_back(text.substr(i, j - i + 1));
    }
    std::sort(aus.begin(), aus.end());
    return aus;
}

// The quotation marks each language writes; "’" is the apostrophe everywhere.
const std::map<std::string_view, std::u32string_view> ANFUEHRUNG = {
    {"en", U"“”"}, {"de", U"„“"}, {"fr", U"«»"}, {"es", U"«»"}, {"it", U"«»"}, {"pt", U"“”"},
    {"nl", U"“”"}, {"sv", U"”"},  {"da", U"»«"}, {"nb", U"«»"}, {"fi", U"”"},  {"is", U"„“"},
    {"pl", U"„”"}, {"cs", U"„“"}, {"sk", U"„“"}, {"hu", U"„”"}, {"ro", U"„”"}, {"bg", U"„“"},
    {"el", U"«»"}, {"et", U"„“"}, {"lv", U"«»"}, {"lt", U"„“"}, {"sl", U"„“"}, {"hr", U"„“"},
    {"uk", U"«»"}, {"ru", U"«»"}, {"zh", U"“”"}, {"ja", U"「」"}, {"tr", U"“”"},
};
constexpr std::u32string_view ALLE_ANFUEHRUNGEN = U"“”„‟«»‹›「」『』‚‘";
constexpr std::u32string_view LEERRAUM = U" \t\n\r\u00A0\u2007\u202F\u3000";

bool nfc(std::string_view text) {
    UErrorCode fehler = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(fehler);
    if (U_FAILURE(fehler)) return false;
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    const bool ja = n->isNormalized(u, fehler);
    return U_SUCCESS(fehler) && ja;
}

struct Pruefer {
    Oberflaeche& schriften;

    // Everything one text must satisfy; `wo` names it in a failure.
    void text(std::string_view code, std::string_view wo, std::string_view t, std::string_view englisch) {
        ASSERT_FALSE(t.empty()) << wo;
        ASSERT_TRUE(utf8_gueltig(t)) << wo;
        EXPECT_TRUE(nfc(t)) << wo << ": not NFC";
        EXPECT_EQ(platzhalter(t), platzhalter(englisch)) << wo << ": " << t;
        EXPECT_EQ(t.find("..."), std::string_view::npos) << wo << ": write …";
        EXPECT_EQ(t.find('"'), std::string_view::npos) << wo << ": ASCII quote in " << t;
        if (code != "en") {
            EXPECT_EQ(t.find('\''), std::string_view::npos) << wo << ": write ’ in " << t;
        }
        if (englisch.find("…") != std::string_view::npos) {
            EXPECT_NE(t.find("…"), std::string_view::npos) << wo << ": the English text has …";
        }
        const std::u32string z = zeichen_lesen(t);
        EXPECT_EQ(LEERRAUM.find(z.front()), std::u32string_view::npos) << wo << ": leading blank";
        EXPECT_EQ(LEERRAUM.find(z.back()), std::u32string_view::npos) << wo << ": trailing blank";
        const std::u32string_view eigene = ANFUEHRUNG.at(code);
        for (char32_t c : z) {
            if (ALLE_ANFUEHRUNGEN.find(c) != std::u32string_view::npos) {
                EXPECT_NE(eigene.find(c), std::u32string_view::npos)
                    << wo << ": quotation mark U+" << std::hex << uint32_t(c) << " is not this language's";
            }
            const auto s = schrift_fuer(schriften, c);
            ASSERT_TRUE(s.has_value());
            EXPECT_NE(schriften.schriften[*s].glyphenindex(c), 0u)
                << wo << ": no glyph for U+" << std::hex << uint32_t(c);
        }
    }
};

TEST(Tabellen, AlleTexteAllerSprachen) {
    Oberflaeche schriften = schriften_laden();
    ASSERT_FALSE(schriften.schriften.empty());
    Pruefer pruefer{schriften};
    const auto sprachen_ = sprachen();
    const auto menue = vx_menuesprachen();
    ASSERT_EQ(sprachen_.size(), 29u);
    ASSERT_EQ(menue.size(), 29u);
    ASSERT_EQ(menue[0].texte.size(), VX_MENUETEXTE);

    for (size_t l = 0; l < sprachen_.size(); ++l) {
        const Sprache& s = sprachen_[l];
        // The menu bar lists the same languages in the same order.
        EXPECT_EQ(menue[l].code, s.code);
        EXPECT_EQ(menue[l].name, s.name);
        EXPECT_EQ(ANFUEHRUNG.count(s.code), 1u) << s.code;
        schriften_fuer_sprache(schriften, s.code);
        ASSERT_EQ(s.eintraege.size(), TEXTKENNUNG_ANZAHL) << s.code;
        for (size_t i = 0; i < s.eintraege.size(); ++i) {
            const TextEintrag& e = s.eintraege[i];
            const std::string wo = std::string(s.code) + " " + std::string(kennung_name(TextKennung(i)));
            ASSERT_EQ(size_t(e.kennung), i) << wo << ": keys once each, in key order";
            pruefer.text(s.code, wo, e.text, englischer_text(e.kennung));
        }
        ASSERT_EQ(menue[l].texte.size(), VX_MENUETEXTE) << s.code;
        for (size_t i = 0; i < VX_MENUETEXTE; ++i) {
            const VxMenueEintrag& e = menue[l].texte[i];
            const std::string wo = std::string(s.code) + " menu text " + std::to_string(i);
            ASSERT_EQ(e.nummer, i) << wo << ": numbers once each, in order";
            pruefer.text(s.code, wo, e.text, menue[0].texte[i].text);
        }
    }
}

}  // namespace
}  // namespace vx
