/*
 * Breaks text into lines that fit a pixel width, and draws such lines in a framed box next to an
 * anchor point. An Umbrecher handles one text: it collects words between spaces, joins them to an
 * open line while they fit, and otherwise splits them where umbruch_erlaubt permits or, failing
 * that, between any two characters. Wrapping measures with spacing 1, whatever spacing the caller
 * draws with. The functions at the end skip wrapping when the whole text fits in one line.
 */
#include "src/oberflaeche/ui_umbruch.h"

#include <algorithm>
#include <limits>

#include "src/oberflaeche/ui_text.h"
#include "src/kern/utf8.h"
#include "plattform/zahlen.h"

namespace vx {

namespace {

// Characters that must not start a line, such as closing punctuation and small kana; KEIN_ENDE
// holds opening brackets and quotes that must not end one. The asserted sizes have to change with
// the lists.
constexpr std::u32string_view KEIN_ANFANG =
    U"、。，．,.!?！？:;：；)）」』】〕〉》’”・ー～ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶ々";
constexpr std::u32string_view KEIN_ENDE = U"(（「『【〔〈《‘“";
static_assert(KEIN_ANFANG.size() == 50 && KEIN_ENDE.size() == 10);

// A piece of text with the width of each character at spacing 1.
struct Stueck {
    // Both sequences run in parallel, and breite is the sum of breiten; a change has to keep all
    // three in step.
    std::u32string zeichen;
    std::vector<int32_t> breiten;
    int64_t breite = 0;

    void anhaengen(char32_t z, int32_t b) {
        zeichen.push_back(z);
        breiten.push_back(b);
        breite += b;
    }
    void anhaengen(const Stueck& s, size_t von, size_t bis) {
        for (size_t i = von; i < bis; ++i) anhaengen(s.zeichen[i], s.breiten[i]);
    }
    void leeren() {
        zeichen.clear();
        breiten.clear();
        breite = 0;
    }
    bool leer() const { return zeichen.empty(); }
    // Trailing Unicode white space removed.
    Stueck getrimmt() const {
        Stueck s = *this;
        while (!s.zeichen.empty() && ist_leerraum(s.zeichen.back())) {
            s.breite -= s.breiten.back();
            s.zeichen.pop_back();
            s.breiten.pop_back();
        }
        return s;
    }
};

// Good for one call of umbrechen, which moves the finished lines out. zeile_ is the open line and
// reaches zeilen_ only through fertig.
class Umbrecher {
public:
    Umbrecher(Oberflaeche& o, int64_t maximum, uint32_t groesse) : o_(o), maximum_(maximum), groesse_(groesse) {}

    std::vector<std::string> umbrechen(std::string_view text) {
        Stueck wort;
        for (char32_t z : zeichen_lesen(text)) {
            if (z == U' ') {
                // The space itself is not stored; wort_setzen puts it back when it joins two
                // words. A second space in a row delivers an empty word, which adds one more space
                // to an open line, while leading spaces vanish.
                wort_setzen(wort);
                wort.leeren();
            } else {
                wort.anhaengen(z, breite(z));
            }
        }
        wort_setzen(wort);
        if (!zeile_.leer()) fertig(zeile_);
        return std::move(zeilen_);
    }

private:
    int32_t breite(char32_t z) { return zeichenbreite(o_, z, groesse_, 1); }
    bool passt(int64_t b) const { return b <= maximum_; }
    void fertig(const Stueck& s) { zeilen_.push_back(zeichen_schreiben(s.zeichen)); }

    void wort_setzen(const Stueck& wort) {
        if (wort.leer() && zeile_.leer()) return;
        const int64_t kandidat = zeile_.leer() ? wort.breite : zeile_.breite + breite(U' ') + wort.breite;
        if (passt(kandidat)) {
            if (!zeile_.leer()) zeile_.anhaengen(U' ', breite(U' '));
            zeile_.anhaengen(wort, 0, wort.zeichen.size());
            return;
        }
        // The word does not fit whole, so the open line and its joining space become the start of
        // the next output line, behind which a first part of the word may still find room.
        Stueck praefix = zeile_;
        if (!praefix.leer()) praefix.anhaengen(U' ', breite(U' '));
        zeile_.leeren();
        size_t rest = 0;  // the rest of the word starts here
        int64_t rest_breite = wort.breite;
        const size_t n = wort.zeichen.size();
        const auto vorruecken = [&](size_t k) {
            for (size_t i = rest; i < rest + k; ++i) rest_breite -= wort.breiten[i];
            rest += k;
        };
        // Each round returns, shortens the rest of the word or writes out and empties the prefix,
        // so the loop ends.
        for (;;) {
            if (passt(praefix.breite + rest_breite)) {
                zeile_ = praefix;
                zeile_.anhaengen(wort, rest, n);
                return;
            }
            // The furthest break opportunity that still fits.
            size_t bester = 0;
            int64_t b = praefix.breite;
            // k stops short of n, so a break leaves at least one character for the next line. With
            // maximum 50, a prefix of 10 and four characters of 15, b goes 25, 40, 55: at most two
            // characters join this line.
            for (size_t k = 1; rest + k < n; ++k) {
                b += wort.breiten[rest + k - 1];
                if (!passt(b)) break;
                if (umbruch_erlaubt(wort.zeichen[rest + k - 1], wort.zeichen[rest + k])) bester = k;
            }
            if (bester > 0) {
                praefix.anhaengen(wort, rest, rest + bester);
                fertig(praefix.getrimmt());
                praefix.leeren();
                vorruecken(bester);
                continue;
            }
            // Nothing of the word fits behind the prefix at a permitted break, so the prefix goes
            // out without its trailing space and the word is tried again on an empty line.
            const Stueck getrimmt = praefix.getrimmt();
            praefix.leeren();
            if (!getrimmt.leer()) {
                fertig(getrimmt);
                continue;
            }
            // Reached with nothing left only when the maximum is negative, where even width 0 does
            // not fit; without this the next read would run past the word.
            if (rest >= n) return;
            // No opportunity: cut character by character, at least one.
            size_t k = 1;
            // The first character is taken unchecked, so one wider than the maximum gets a line of
            // its own. With maximum 30 and characters of 12, two go on each line.
            int64_t teil = wort.breiten[rest];
            while (rest + k < n && passt(teil + wort.breiten[rest + k])) teil += wort.breiten[rest + k++];
            Stueck stueck;
            stueck.anhaengen(wort, rest, rest + k);
            fertig(stueck);
            vorruecken(k);
        }
    }

    Oberflaeche& o_;
    int64_t maximum_;
    uint32_t groesse_;
    Stueck zeile_;
    std::vector<std::string> zeilen_;
};

}  // namespace

// Hangul syllables lie outside these ranges, so Korean text breaks at spaces like Latin text.
bool ist_cjk(char32_t z) {
    return (z >= 0x3000 && z <= 0x30FF) || (z >= 0x31F0 && z <= 0x31FF) || (z >= 0x3400 && z <= 0x4DBF) ||
           (z >= 0x4E00 && z <= 0x9FFF) || (z >= 0xF900 && z <= 0xFAFF) || (z >= 0xFF00 && z <= 0xFFEF);
}

bool darf_zeile_beginnen(char32_t b) { return KEIN_ANFANG.find(b) == std::u32string_view::npos; }

bool darf_zeile_beenden(char32_t a) { return KEIN_ENDE.find(a) == std::u32string_view::npos; }

namespace {
// A no-break space binds its neighbours: a number and its unit never part.
bool bindet(char32_t z) { return z == 0x00A0 || z == 0x202F || z == 0x2060; }
}  // namespace

bool umbruch_erlaubt(char32_t a, char32_t b) {
    // Tested first, so that a CJK neighbour cannot reopen the break. Here a would end the line and
    // b start the next.
    if (bindet(a) || bindet(b)) return false;
    return (ist_cjk(a) || ist_cjk(b)) && darf_zeile_beginnen(b) && darf_zeile_beenden(a);
}

std::vector<std::string> zeilen_umbrechen(Oberflaeche& o, std::string_view text, int32_t maximum, uint32_t groesse) {
    return Umbrecher(o, maximum, groesse).umbrechen(text);
}

void zeilen_zeichnen(Oberflaeche& o, Leinwand& l, std::string_view text, int32_t anker_x, int32_t anker_y,
                     int32_t grenze_breite, int32_t grenze_hoehe, uint32_t groesse, int32_t abstand) {
    // A limit of 300 gives 260; 100 gives the lower bound 120, and 1000 the upper bound 360.
    const auto umbruchbreite = int32_t(std::clamp<int64_t>(int64_t{grenze_breite} - 40, 120, 360));
    std::vector<std::string> zeilen;
    size_t von = 0;
    for (;;) {
        const size_t lf = text.find('\n', von);
        const std::string_view absatz = text.substr(von, lf == std::string_view::npos ? lf : lf - von);
        // An empty paragraph yields no line, so blank lines in the text take up no height.
        for (std::string& z : zeilen_umbrechen(o, absatz, umbruchbreite, groesse)) zeilen.push_back(std::move(z));
        if (lf == std::string_view::npos) break;
        von = lf + 1;
    }
    int64_t breiteste = 0;
    // Measured again with the drawing spacing, since the lines were wrapped with spacing 1 and may
    // now be wider than umbruchbreite.
    for (const std::string& z : zeilen) breiteste = std::max<int64_t>(breiteste, textbreite(o, z, groesse, abstand));
    const int64_t w = zeilen.empty() ? 24 : breiteste + 24;
    const int64_t abstand_zeilen = int64_t{groesse} + 5;
    const int64_t anzahl = static_cast<int64_t>(zeilen.size());
    const int64_t h = abstand_zeilen * anzahl + 18;
    // Right of the anchor if 8 pixels stay free at the edge, else left of it. With limit 800,
    // anchor 700 and w 200, 918 exceeds 792, so x becomes 490.
    const int64_t x = int64_t{anker_x} + 18 + w <= int64_t{grenze_breite} - 8 ? int64_t{anker_x} + 18
                                                                      : std::max<int64_t>(int64_t{anker_x} - w - 10, 8);
    // The fallback puts the lower edge 12 pixels above the anchor, because h already contains 18
    // of the 30.
    const int64_t y = int64_t{anker_y} + 22 + h <= int64_t{grenze_hoehe} - 8
                          ? int64_t{anker_y} + 22
                          : std::max<int64_t>(int64_t{anker_y} - abstand_zeilen * anzahl - 30, 8);
    const int32_t bx = ganz_begrenzt<int32_t>(x), by = ganz_begrenzt<int32_t>(y), bw = ganz_begrenzt<int32_t>(w), bh = ganz_begrenzt<int32_t>(h);
    // The fill comes first because frame and text are drawn over it.
    rechteck_fuellen_schnell(l, bx, by, bw, bh, 0x0A0F18, 245);
    linie_waagrecht(l, bx, by, bw, 0x00E5FF, 120);
    linie_waagrecht(l, bx, ganz_begrenzt<int32_t>(y + h - 1), bw, 0x00E5FF, 120);
    linie_senkrecht(l, bx, by, bh, 0x00E5FF, 120);
    linie_senkrecht(l, ganz_begrenzt<int32_t>(x + w - 1), by, bh, 0x00E5FF, 120);
    for (size_t j = 0; j < zeilen.size(); ++j) {
        // At size 12 the first baseline lies 19 pixels below the top edge, and each further one 17
        // lower.
        const int64_t grundlinie = y + groesse / 2 + 13 + abstand_zeilen * static_cast<int64_t>(j);
        text_zeichnen(o, l, ganz_begrenzt<int32_t>(x + 12), ganz_begrenzt<int32_t>(grundlinie), zeilen[j], groesse, 0xD7E3EC, abstand);
    }
}

std::vector<std::string> textbreite_13(Oberflaeche& o, int32_t breite, std::string_view text) {
    // The 32 pixels are taken off the wrapping width as well, so both paths keep the same margin.
    if (int64_t{textbreite(o, text, 13, 1)} + 32 <= breite) return {std::string(text)};
    return zeilen_umbrechen(o, text, ganz_begrenzt<int32_t>(int64_t{breite} - 32), 13);
}

Textblock textblock_setzen(Oberflaeche& o, int32_t breite, std::string_view text, std::string_view wert) {
    Textblock block;
    if (int64_t{textbreite(o, text, 12, 1)} + 32 <= breite) {
        block.zeilen.emplace_back(text);
    } else {
        block.zeilen = zeilen_umbrechen(o, text, ganz_begrenzt<int32_t>(int64_t{breite} - 32), 12);
    }
    const int64_t letzte = block.zeilen.empty() ? 0 : textbreite(o, block.zeilen.back(), 12, 1);
    // Tells whether the value has room beside the last line: at breite 300 and a last line of 150,
    // a value of 100 fits with 294, one of 110 does not.
    block.wert_passt = 44 + letzte + textbreite(o, wert, 13, 1) <= breite;
    return block;
}

}  // namespace vx
