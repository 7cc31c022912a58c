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
#include "src/oberflaeche/ui_umbruch.h"

namespace vx {
namespace {

// Every "{" followed by lower-case letters and "}", in order of appearance.
std::vector<std::string> platzhalter(std::string_view text) {
    // A translation may put its placeholders in another order than the English text, so the result
    // is a sorted list and not a set: a dropped, added or doubled placeholder still changes it.
    std::vector<std::string> aus;
    // The search resumes one character after the brace and not behind the match, so in "{{name}"
    // the first brace yields nothing and the second still gives "{name}".
    for (size_t i = text.find('{'); i != std::string_view::npos; i = text.find('{', i + 1)) {
        size_t j = i + 1;
        while (j < text.size() && text[j] >= 'a' && text[j] <= 'z') ++j;
        // j > i + 1 rejects "{}", and j < text.size() guards a brace left open at the end. For
        // "{n}" at i = 0, j stops at 2 and the copy takes 3 characters, both braces included.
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
// A character listed here has to appear in the language's ANFUEHRUNG entry, or the text fails. "’"
// is left out because it serves as the apostrophe in any language.
constexpr std::u32string_view ALLE_ANFUEHRUNGEN = U"“”„‟«»‹›「」『』‚‘";
constexpr std::u32string_view LEERRAUM = U" \t\n\r\u00A0\u2007\u202F\u3000";

// Expects UTF-8 that was already validated, because ICU's conversion replaces bad sequences
// instead of reporting them. An ICU error counts as "not NFC", so a broken ICU setup fails the
// test rather than passing it unnoticed. The normalizer instance belongs to ICU and must not be
// deleted.
bool nfc(std::string_view text) {
    UErrorCode fehler = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(fehler);
    if (U_FAILURE(fehler)) return false;
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    const bool ja = n->isNormalized(u, fehler);
    return U_SUCCESS(fehler) && ja;
}

// Holds a reference, so the font choice made by schriften_fuer_sprache for the current language
// applies to the glyph lookup below. That call has to come before the first text of a language.
struct Pruefer {
    Oberflaeche& schriften;

    // Everything one text must satisfy; `wo` names it in a failure.
    void text(std::string_view code, std::string_view wo, std::string_view t, std::string_view englisch) {
        // These two ASSERTs guard what follows: front() and back() need at least one character,
        // and decoding needs valid UTF-8. A failed ASSERT leaves just this function, so the
        // calling loop goes on with the next text.
        ASSERT_FALSE(t.empty()) << wo;
        ASSERT_TRUE(utf8_gueltig(t)) << wo;
        EXPECT_TRUE(nfc(t)) << wo << ": not NFC";
        EXPECT_EQ(platzhalter(t), platzhalter(englisch)) << wo << ": " << t;
        EXPECT_EQ(t.find("..."), std::string_view::npos) << wo << ": write …";
        EXPECT_EQ(t.find('"'), std::string_view::npos) << wo << ": ASCII quote in " << t;
        if (code != "en") {
            EXPECT_EQ(t.find('\''), std::string_view::npos) << wo << ": write ’ in " << t;
        }
        // Checked in one direction: a translation may carry an ellipsis that the English text
        // lacks.
        if (englisch.find("…") != std::string_view::npos) {
            EXPECT_NE(t.find("…"), std::string_view::npos) << wo << ": the English text has …";
        }
        const std::u32string z = zeichen_lesen(t);
        EXPECT_EQ(LEERRAUM.find(z.front()), std::u32string_view::npos) << wo << ": leading blank";
        EXPECT_EQ(LEERRAUM.find(z.back()), std::u32string_view::npos) << wo << ": trailing blank";
        // Chinese and Japanese put no blank between their own words; only
        // two katakana words may stand apart ("オーディオ オン").
        const auto katakana = [](char32_t c) { return c >= 0x30A0 && c <= 0x30FF; };
        // The bounds keep z[i - 1] and z[i + 1] inside the text, and i + 1 < size() cannot wrap
        // for short texts. In "オーディオ オン" both neighbours of the blank are U+30AA, within the
        // katakana range, so it passes.
        for (size_t i = 1; i + 1 < z.size(); ++i)
            if (z[i] == U' ' && ist_cjk(z[i - 1]) && ist_cjk(z[i + 1]))
                EXPECT_TRUE(katakana(z[i - 1]) && katakana(z[i + 1])) << wo << ": blank inside " << t;
        // at() throws for a code without an entry, which ends the test; the count check in the
        // test below names such a code first.
        const std::u32string_view eigene = ANFUEHRUNG.at(code);
        for (char32_t c : z) {
            if (ALLE_ANFUEHRUNGEN.find(c) != std::u32string_view::npos) {
                EXPECT_NE(eigene.find(c), std::u32string_view::npos)
                    << wo << ": quotation mark U+" << std::hex << uint32_t(c) << " is not this language's";
            }
            // The lookup yields an index into the loaded fonts. Glyph index 0 is the font's
            // "missing glyph", so a font being chosen does not yet prove that it can draw the
            // character.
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
    // Equal lengths are what allow both lists to be read with the same index l below.
    ASSERT_EQ(sprachen_.size(), 29u);
    ASSERT_EQ(menue.size(), 29u);
    // Checked ahead of the loop because the first menu language supplies the English reference for
    // every other one.
    ASSERT_EQ(menue[0].texte.size(), VX_MENUETEXTE);

    for (size_t l = 0; l < sprachen_.size(); ++l) {
        const Sprache& s = sprachen_[l];
        // The menu bar lists the same languages in the same order.
        EXPECT_EQ(menue[l].code, s.code);
        EXPECT_EQ(menue[l].name, s.name);
        EXPECT_EQ(ANFUEHRUNG.count(s.code), 1u) << s.code;
        // Changes the same object that pruefer refers to, so it must precede the texts of this
        // language.
        schriften_fuer_sprache(schriften, s.code);
        ASSERT_EQ(s.eintraege.size(), TEXTKENNUNG_ANZAHL) << s.code;
        for (size_t i = 0; i < s.eintraege.size(); ++i) {
            const TextEintrag& e = s.eintraege[i];
            // Built from the slot i and not from the entry's own key, so a failure names the key
            // that was expected here.
            const std::string wo = std::string(s.code) + " " + std::string(kennung_name(TextKennung(i)));
            // Together with the length check this proves that each key occurs exactly once. If key
            // 5 were missing, slot 5 would hold key 6 and fail there; the ASSERT then ends the
            // test, since later slots would be shifted too.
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

// Where a figure and what it counts may part: a digit, a plain blank, and
// then a unit or a further group of three digits ("10 000"). Units stand
// whole ("4 Go") or as the stem of a counted word in any of the languages
// ("8 χαρακτήρες", "40 bajtů", "10 ビット"); the breaker keeps a no-break
// space's neighbours together, even beside Chinese and Japanese.
std::vector<std::string> zahl_ohne_einheit(std::u32string_view t) {
    // These count when no letter follows: "4 Go" is a hit, "4 Google" is not, and "5 s" is one
    // while "5 sur" is not.
    static constexpr std::u32string_view GANZ[] = {U"GB", U"MB", U"KB", U"TB", U"Go", U"Mo", U"Gt", U"Mt",
                                                   U"GiB", U"MiB", U"ms", U"s", U"Hz", U"fps", U"%", U"ГБ",
                                                   U"МБ", U"мс", U"Гц", U"с"};
    // These match as a prefix, so one entry covers the inflected forms of a word.
    static constexpr std::u32string_view STAMM[] = {
        U"bit", U"Bit", U"bajt", U"bájt", U"bait", U"bayt", U"bæti", U"byte", U"Byte", U"octet", U"tavu", U"бит",
        U"біт", U"бай", U"Mbit", U"kbit", U"Мбит", U"Мбіт", U"кбит", U"charact", U"caract", U"Zeichen", U"tegn",
        U"teck", U"teken", U"znak", U"karakter", U"märk", U"merkk", U"simbol", U"rakstzīm", U"staf", U"знак",
        U"символ", U"χαρακτήρ", U"item", U"itens", U"element", U"Element", U"elem", U"stavk", U"atriði", U"objekt",
        U"kohde", U"üksus", U"vienum", U"polož", U"öğe", U"στοιχεί", U"елемент", U"элемент", U"ビット", U"バイト",
        U"フレーム", U"文字", U"台", U"つ", U"回", U"項目", U"位", U"个", U"字节", U"项", U"秒"};
    const auto ziffer = [](char32_t c) { return c >= U'0' && c <= U'9'; };
    // OR-ing 0x20 folds ASCII capitals onto small letters. Everything above 0x7F counts as a
    // letter, so a unit running on into an accented or Cyrillic letter is taken for a longer word.
    const auto buchstabe = [](char32_t c) { return c > 0x7F || ((c | 0x20) >= U'a' && (c | 0x20) <= U'z'); };
    std::vector<std::string> aus;
    for (size_t i = 0; i + 1 < t.size(); ++i) {
        // U+0020 alone is looked for; a no-break space between figure and unit does not match and
        // so passes.
        if (!ziffer(t[i]) || t[i + 1] != U' ') continue;
        const std::u32string_view rest = t.substr(i + 2);
        // Exactly three digits make a group: "10 000" is a hit, "5 2024" is not, because a fourth
        // digit follows.
        bool treffer = rest.size() >= 3 && ziffer(rest[0]) && ziffer(rest[1]) && ziffer(rest[2]) &&
                       (rest.size() == 3 || !ziffer(rest[3]));
        for (std::u32string_view e : GANZ)
            treffer |= rest.starts_with(e) && (rest.size() == e.size() || !buchstabe(rest[e.size()]));
        for (std::u32string_view e : STAMM) treffer |= rest.starts_with(e);
        // Up to 12 characters from the last digit before the blank, for the failure message. "10
        // 000 bytes" gives two entries, one for the group and one for the unit.
        if (treffer) aus.push_back(zeichen_schreiben(t.substr(i, 12)));
    }
    return aus;
}

TEST(Tabellen, ZahlUndEinheitTrenntKeinUmbruch) {
    // Findings are collected across all languages and reported once at the end, so a single run
    // lists every place to correct.
    std::string fehler;
    const auto pruefen = [&](const std::string& wo, std::string_view text) {
        // The decoded temporary is gone before the loop body runs; that is fine because the
        // returned strings are copies and not views into it.
        for (const std::string& stelle : zahl_ohne_einheit(zeichen_lesen(text)))
            fehler += wo + ": \"" + stelle + "\"\n";
    };
    const auto sprachen_ = sprachen();
    const auto menue = vx_menuesprachen();
    // The menu list is read with the same index, which relies on the equal lengths asserted in
    // AlleTexteAllerSprachen.
    for (size_t l = 0; l < sprachen_.size(); ++l) {
        for (const TextEintrag& e : sprachen_[l].eintraege)
            pruefen(std::string(sprachen_[l].code) + " " + std::string(kennung_name(e.kennung)), e.text);
        for (const VxMenueEintrag& e : menue[l].texte)
            pruefen(std::string(menue[l].code) + " menu text " + std::to_string(e.nummer), e.text);
    }
    EXPECT_TRUE(fehler.empty()) << fehler;
}

}  // namespace
}  // namespace vx
