/*
 * Draws the session menu, a centred panel over a dimmed canvas, and returns what was clicked. Each
 * call of `sitzungsmenue_zeichnen` lays out the header, measures the current tab, decides from
 * that height whether the latency and frame rate strip fits above it, then draws the tab, the
 * footer and the tooltip in that order. The tabs share one `Menuerahmen` with geometry, inputs and
 * access to the action and tooltip variables of the call, so a tab reports a click through
 * `setzen` and a hint by assigning the tip. List and text areas for scrolling are left behind in
 * `Oberflaeche`.
 */
#include "src/oberflaeche/sitzungsmenue.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "src/kern/zahltext.h"
#include "src/oberflaeche/effekte.h"
#include "src/oberflaeche/panelzeilen.h"
#include "src/oberflaeche/ui_text.h"
#include "src/oberflaeche/ui_umbruch.h"
#include "src/oberflaeche/widgets.h"

namespace vx {

namespace {

constexpr std::string_view MARKE = "VEXANDRIAL";

// The position is the tab number: it indexes the header's tabs, is sent with `MenueTag::Reiter`
// and selects the case in `sitzungsmenue_zeichnen`. Reordering these entries means renumbering
// that switch and its checks on `e.reiter`.
constexpr std::array<TextKennung, 6> REITER_TEXTE{TextKennung::TabPicture,   TextKennung::TabDisplay,
                                                  TextKennung::Encryption,   TextKennung::TabShortcuts,
                                                  TextKennung::TabBenchmark, TextKennung::TabComputers};

// NaN, infinity and magnitudes above 1e9 become the placeholder, so a broken measurement cannot
// stretch the panel with a huge number.
std::string dezimal1_oder_platzhalter(double v) {
    if (!std::isfinite(v) || std::fabs(v) > 1e9) return std::string(PLATZHALTER_WERT);
    return dezimal1(v);
}

// The range check must come before the cast, because converting NaN or an oversized double to
// int64_t is undefined. In the default rounding mode halves go to the even neighbour: 59.5 gives
// 60, and so does 60.5.
std::string ganz_gerade(double v) {
    if (!std::isfinite(v) || std::fabs(v) > 1e9) return std::string(PLATZHALTER_WERT);
    return std::to_string(int64_t(std::nearbyint(v)));
}

// A history with its broken values left out, so its bounds are numbers.
std::vector<float> nur_zahlen(const std::vector<float>& v) {
    // NaN would also break the ordering that `std::minmax_element` relies on in the panels. The
    // result can be shorter than the input or empty, so callers test for empty before taking
    // bounds.
    std::vector<float> aus;
    aus.reserve(v.size());
    for (float x : v)
        if (std::isfinite(x) && std::fabs(x) < 1e9f) aus.push_back(x);
    return aus;
}

// One half of the statistics strip: `wert` is drawn large and `zusatz` small behind it, while `lo`
// and `hi` are the vertical bounds of the history curve. Both builders below keep `lo` under `hi`,
// so the curve has a range to scale by.
struct Panel {
    TextKennung titel;
    std::string wert, zusatz;
    uint32_t farbe;
    std::vector<float> verlauf;
    float lo, hi;
};

// The figure shown is latency plus display time, and the ± part is half the spread: 20, 8 and 6
// give 28.0 and ±3.0 ms. The accent colour needs a finite sum below 40 and a latency above zero; a
// missing measurement shows 0.0.
Panel latenzpanel(const Sitzungsmenueeingaben& e) {
    const Latenzwerte& l = e.latenz;
    const bool da = l.vorhanden;
    const double s = da ? double(l.latenz) + double(l.anzeigezeit) : 0.0;
    const double spread = da ? double(l.streuung) / 2 : 0.0;
    Panel p{TextKennung::Latency, dezimal1_oder_platzhalter(s), "±" + dezimal1_oder_platzhalter(spread) + " ms",
            std::isfinite(s) && s < 40 && l.latenz > 0 ? FARBE_AKZENT : FARBE_BERNSTEIN, nur_zahlen(e.latenz_verlauf),
            0, 1};
    // The curve gets 5 % of air on both sides and a range of at least 1. Values from 20 to 30 give
    // 19 to 31.5; a history of zeros gives 0 to 1. An empty history keeps the bounds 0 and 1 set
    // above.
    if (!p.verlauf.empty()) {
        const auto [mn, mx] = std::minmax_element(p.verlauf.begin(), p.verlauf.end());
        p.lo = *mn * 0.95f;
        p.hi = std::max(*mx * 1.05f, p.lo + 1);
    }
    return p;
}

// The target after the slash comes from the first source present: the adapted rate, the host's
// reported rate, the stream's rate, else 60. The colour depends on the fixed mark of 50, not on
// this target.
Panel fpspanel(const Sitzungsmenueeingaben& e) {
    double soll = 60;
    if (e.werte.bildrate_angepasst != 0)
        soll = e.werte.angepasste_bildrate;
    else if (e.hostwerte)
        soll = e.hostwerte->fps;
    else if (e.strom)
        soll = e.strom->bildrate;
    Panel p{TextKennung::Fps, ganz_gerade(e.bildrate), "/ " + ganz_gerade(soll),
            e.bildrate > 50 ? FARBE_AKZENT : FARBE_BERNSTEIN, nur_zahlen(e.fps_verlauf), 0, 0};
    // The range covers at least 80 % to 105 % of the target and grows with outliers, so small
    // jitter stays small on screen. With target 60 and values from 55 to 62 it is 48 to 63; a drop
    // to 30 lowers the floor to 30.
    float kleinster = float(soll * 0.8), groesster = 0;
    if (!p.verlauf.empty()) {
        const auto [mn, mx] = std::minmax_element(p.verlauf.begin(), p.verlauf.end());
        kleinster = std::min(*mn, kleinster);
        groesster = *mx;
    }
    p.lo = std::isfinite(kleinster) ? kleinster : 0;
    p.hi = std::max(groesster, float(soll * 1.05));
    // A target of 0 with an empty history makes both bounds 0, so the range is forced open. The
    // negated comparison also catches NaN.
    if (!(p.lo < p.hi)) p.hi = p.lo + 1;
    return p;
}

void statistikstreifen(const Menuerahmen& m) {
    const int32_t sw = (m.cw - m.r(16)) / 2;
    const std::array<Panel, 2> panels{latenzpanel(m.eingaben), fpspanel(m.eingaben)};
    for (size_t i = 0; i < panels.size(); ++i) {
        const Panel& p = panels[i];
        const int32_t x = m.cx + int32_t(i) * (sw + m.r(16));
        text_zeichnen(m.ui, m.lw, x + m.r(16), m.py + m.r(70), txt(m.sprache, p.titel), uint32_t(m.r(11)),
                      FARBE_GEDAEMPFT, m.r(3));
        // The width of the large value is measured first because the small suffix follows it on
        // the same baseline and must move as digits come and go.
        const int32_t vw = textbreite(m.ui, p.wert, uint32_t(m.r(38)), m.r(2));
        text_zeichnen(m.ui, m.lw, x + m.r(16), m.py + m.r(116), p.wert, uint32_t(m.r(38)), p.farbe, m.r(2));
        text_zeichnen(m.ui, m.lw, x + m.r(16) + vw + m.r(12), m.py + m.r(116), p.zusatz, uint32_t(m.r(12)),
                      FARBE_GEDAEMPFT, m.r(1));
        verlauf_zeichnen(m.lw, Rechteck{x + m.r(16), m.py + m.r(124), sw - m.r(32), m.r(24)}, p.verlauf, p.farbe, p.lo,
                         p.hi);
    }
    linie_waagrecht(m.lw, m.cx, m.py + m.r(166), m.cw, FARBE_GEDAEMPFT, 60);
}

void fusszeile(const Menuerahmen& m) {
    const int32_t fy = m.py + m.ph - m.r(22);
    linie_waagrecht(m.lw, m.cx, fy - m.r(24), m.cw, FARBE_GEDAEMPFT, 60);
    text_zeichnen(m.ui, m.lw, m.cx, fy, "ESC · " + txt(m.sprache, TextKennung::Back), uint32_t(m.r(11)),
                  FARBE_GEDAEMPFT, m.r(3));
    const int32_t hh = m.r(24);
    // The width follows from the height by a fixed ratio of about 1.094: a height of 24 gives 26.
    const int32_t hb = int32_t(std::lround(double(hh) * 1.2071068 / 1.1035534));
    herz_zeichnen(m.ui, m.lw, Rechteck{m.px + m.pw - m.r(20) - hb, fy - hh / 2, hb, hh});
}

// A ready text wins over a text identifier, and `tipp_zusatz` is added on a new line only to the
// latter. Without either nothing is drawn.
void tipp_zeichnen(const Menuerahmen& m, int32_t breite, int32_t hoehe) {
    std::string text;
    if (m.tipp_text) {
        text = *m.tipp_text;
    } else if (m.tipp) {
        text = txt(m.sprache, *m.tipp);
        if (m.tipp_zusatz) text += "\n" + *m.tipp_zusatz;
    } else {
        return;
    }
    zeilen_zeichnen(m.ui, m.lw, text, m.zeiger.x, m.zeiger.y, breite, hoehe, uint32_t(m.r(11)), m.r(1));
}

}  // namespace

// Makes foreign text fit for one line of at most 256 characters. Control characters, line feeds
// included, become spaces, since tooltips treat a line feed as a new row.
std::string anzeigetext_zeile(std::string_view text) {
    constexpr size_t HOECHSTENS = 256;
    // A UTF-8 character takes at most 4 bytes, so 1024 bytes are enough for 256 characters and
    // bound the work on very long input.
    std::u32string z = zeichen_lesen(text.substr(0, HOECHSTENS * 4));
    for (char32_t& c : z)
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) c = U' ';
    // The ellipsis counts towards the limit: 300 ASCII letters become 255 plus the ellipsis.
    if (z.size() > HOECHSTENS) {
        z.resize(HOECHSTENS - 1);
        z += U'…';
    }
    return zeichen_schreiben(z);
}

// The scale moves in steps with the window height: 999 gives 1, 1080 gives 1.5 and 2160 gives 2.
float menue_faktor(int32_t hoehe) { return hoehe < 1000 ? 1.0f : hoehe < 1800 ? 1.5f : 2.0f; }

int32_t Menuerahmen::r(float v) const { return skaliert(v, f); }

// Tries ever tighter header arrangements and returns the first that fits: wide padding, narrow
// padding, narrow without the brand, and finally equal tabs with shortened labels. Label widths
// are measured in the current language, so the same window can end in different arrangements.
Kopfzeile kopfzeile_anordnen(Oberflaeche& o, const Sprache& s, float f, int32_t px, int32_t pw, int32_t py) {
    (void)py;
    const auto r = [f](float v) { return skaliert(v, f); };
    const int32_t cx = px + r(20);
    std::array<int32_t, 6> b{};
    Kopfzeile k;
    for (size_t i = 0; i < 6; ++i) {
        k.beschriftung[i] = txt(s, REITER_TEXTE[i]);
        b[i] = textbreite(o, k.beschriftung[i], uint32_t(r(12)), r(2));
    }
    const int32_t bd = textbreite(o, text_nachschlagen(s, TextKennung::Disconnect), uint32_t(r(12)), r(2));
    const int32_t m = textbreite(o, MARKE, uint32_t(r(18)), r(8));
    const int32_t re = px + pw - r(20);
    const int32_t ry = py + r(12), rh = r(26);
    // Tabs of width b + zusatz from x with gaps; fits when the last one and
    // its gap end at or before the Disconnect button.
    const auto versuchen = [&](int32_t x, int32_t zusatz, int32_t luecke) {
        const int32_t dw = bd + zusatz;
        // The button is anchored at the right edge. Every attempt overwrites the button and all
        // six tabs, so nothing of a failed attempt remains.
        k.trennen = Rechteck{re - dw, ry, dw, rh};
        for (size_t i = 0; i < 6; ++i) {
            k.reiter[i] = Rechteck{x, ry, b[i] + zusatz, rh};
            x += b[i] + zusatz + luecke;
        }
        return x <= k.trennen.x;
    };
    if (versuchen(cx + m + r(40), r(28), r(8))) return k;
    k.arrangement = 2;
    if (versuchen(cx + m + r(40), r(14), r(4))) return k;
    k.arrangement = 3;
    k.marke = false;
    if (versuchen(cx, r(14), r(4))) return k;
    k.arrangement = 4;
    const int32_t links = std::max(cx, re - (bd + r(14)));
    k.trennen = Rechteck{links, ry, bd + r(14), rh};
    // The fallback shares the space left of the button equally, gaps included. At factor 1 with
    // 624 pixels, (624 - 24) / 6 makes tabs of 100 with labels cut to 86.
    const int32_t w = std::max(0, (links - cx - 6 * r(4)) / 6);
    for (size_t i = 0; i < 6; ++i) {
        k.reiter[i] = Rechteck{cx + int32_t(i) * (w + r(4)), ry, w, rh};
        k.beschriftung[i] = text_kuerzen(o, k.beschriftung[i], w - r(14), uint32_t(r(12)), r(2));
    }
    return k;
}

SitzungsmenueAktion sitzungsmenue_zeichnen(Oberflaeche& o, Leinwand& l, const Sprache& s, int32_t breite,
                                           int32_t hoehe, const Sitzungsmenueeingaben& e) {
    SitzungsmenueAktion aktion;
    std::optional<TextKennung> tipp;
    std::optional<std::string> tipp_zusatz, tipp_text;
    const float f = menue_faktor(hoehe);
    const auto r = [f](float v) { return skaliert(v, f); };
    const int32_t pw = std::min(r(1100), breite - r(80));
    const int32_t ph = std::min(r(570), hoehe - r(80));
    const int32_t px = (breite - pw) / 2, py = (hoehe - ph) / 2;
    // `setzen` and the tip fields reach the local variables above, which is how the tabs' results
    // get back here. `oben` starts as 0 and is set once the tab has been measured; `unten` is the
    // height of the footer's line.
    Menuerahmen m{o,      l,  s,  f,  px, py, pw, ph, px + r(20), pw - 2 * r(20), 0, py + ph - r(22) - r(24),
                  Position{o.zeiger_x, o.zeiger_y}, aktion, tipp, tipp_zusatz, tipp_text, e};

    rechteck_fuellen_schnell(l, 0, 0, breite, hoehe, FARBE_DUNKEL, 205);
    rechteck_fuellen_schnell(l, px, py, pw, ph, 0x080C14, 225);
    tafel_zeichnen(l, px, py, pw, ph, FARBE_AKZENT);
    // Areas from the previous frame are dropped before drawing. `computer_reiter` sets the list
    // area again, but only when it has hosts to show.
    o.textbereich.reset();
    o.textzeilen_sichtbar = 0;
    o.listenbereich.reset();

    const Kopfzeile k = kopfzeile_anordnen(o, s, f, px, pw, py);
    if (k.marke) text_zeichnen(o, l, m.cx, py + r(30), MARKE, uint32_t(r(18)), FARBE_AKZENT, r(8));
    for (size_t i = 0; i < 6; ++i) {
        const Rechteck& t = k.reiter[i];
        const bool ueber = t.enthaelt(o.zeiger_x, o.zeiger_y);
        const bool aktuell = e.reiter == i;
        if (aktuell) rechteck_fuellen(l, t.x, t.y, t.w, t.h, FARBE_AKZENT, 26);
        const int32_t lb = textbreite(o, k.beschriftung[i], uint32_t(r(12)), r(2));
        text_zeichnen(o, l, t.x + t.w / 2 - lb / 2, t.y + t.h - r(8), k.beschriftung[i], uint32_t(r(12)),
                      aktuell ? FARBE_HELL : FARBE_GEDAEMPFT, r(2));
        if (ueber || aktuell) linie_waagrecht(l, t.x, t.y + t.h, t.w, FARBE_AKZENT, aktuell ? 255 : 110);
        if (ueber && o.klick) m.setzen(menueaktion(MenueTag::Reiter, int64_t(i)));
    }
    if (k.trennen.enthaelt(m.zeiger.x, m.zeiger.y)) tipp = TextKennung::TipDisconnect;
    if (knopf(o, l, k.trennen, text_nachschlagen(s, TextKennung::Disconnect), FARBE_PINK, uint32_t(r(12)), r(2)))
        m.setzen(menueaktion(MenueTag::Trennen));
    const int32_t gy = py + r(44);
    linie_waagrecht(l, px, gy, pw, FARBE_PINK, 255);
    for (int32_t d : {-1, 1}) linie_waagrecht(l, px, gy + d, pw, FARBE_PINK, 70);
    for (int32_t d : {-2, 2}) linie_waagrecht(l, px, gy + d, pw, FARBE_PINK, 25);

    // Whether the strip leaves room for the tab's measured layout.
    int32_t layout_hoehe = 0;
    Stromaufbau aufbau;
    if (e.reiter == 0) {
        // This pass runs without a canvas: it yields the layout, whose height decides about the
        // strip and which `bild_reiter` then receives.
        aufbau = stromeinstellungen_zeichnen(o, s, e.werte, m.cw, f);
        layout_hoehe = aufbau.gesamthoehe;
    }
    if (e.reiter == 1) layout_hoehe = einstellungsliste_zeichnen(o, s, e.werte, m.cw, f).hoehe;
    // At factor 1 and the full panel height of 570, a layout of up to 570 - 46 - 186 = 338 pixels
    // leaves room for the strip. Tabs other than 0 and 1 count with height 0.
    const bool platz = layout_hoehe + py + r(186) <= m.unten;
    const bool streifen = platz && e.reiter != 4 && e.reiter != 5;
    m.oben = py + (platz ? r(186) : r(60));

    // The right-aligned address sits close to the strip's titles, so with the strip on it must
    // also end before the title of the right-hand panel.
    int32_t adressbreite = m.cw / 3;
    if (streifen)
        adressbreite = std::min(adressbreite, m.cw - (m.cw - r(16)) / 2 -
                                                  (r(32) + r(16) +
                                                   textbreite(o, text_nachschlagen(s, TextKennung::Fps), uint32_t(r(11)), r(3))));
    const std::string adresse = text_kuerzen(o, anzeigetext_zeile(e.adresse), adressbreite, uint32_t(r(11)), r(1));
    text_zeichnen(o, l, k.trennen.x + k.trennen.w - textbreite(o, adresse, uint32_t(r(11)), r(1)), py + r(62), adresse,
                  uint32_t(r(11)), FARBE_GEDAEMPFT, r(1));
    if (streifen) statistikstreifen(m);

    // Tab 2 has no case of its own; it and any unexpected number land on the encryption page.
    switch (e.reiter) {
        case 0: bild_reiter(m, aufbau); break;
        case 1: anzeige_reiter(m, layout_hoehe); break;
        case 3: kurzbefehle_reiter(m); break;
        case 4: benchmark_reiter(m); break;
        case 5: computer_reiter(m); break;
        default: verschluesselung_reiter(m); break;
    }
    fusszeile(m);
    // Comes last because the tabs may still set the tip and it has to lie on top of them.
    tipp_zeichnen(m, breite, hoehe);
    return aktion;
}

// ---------------------------------------------------------------------------
// Encryption tab

void verschluesselung_reiter(const Menuerahmen& m) {
    text_zeichnen(m.ui, m.lw, m.cx, m.oben,
                  "Noise XX · ChaCha20-Poly1305 · " + txt(m.sprache, TextKennung::EncryptionOn), uint32_t(m.r(14)),
                  FARBE_AKZENT, m.r(1));
    // Code and fingerprint are independent: each block appears only if its value is present, the
    // code on the left and the fingerprint from the middle, so neither shifts when the other is
    // absent.
    if (const auto& code = m.eingaben.vergleichscode) {
        text_zeichnen(m.ui, m.lw, m.cx, m.oben + m.r(50), txt(m.sprache, TextKennung::SecuredWith), uint32_t(m.r(11)),
                      FARBE_GEDAEMPFT, m.r(3));
        text_zeichnen(m.ui, m.lw, m.cx, m.oben + m.r(90), *code, uint32_t(m.r(28)), FARBE_AKZENT, m.r(6));
    }
    if (const auto& fp = m.eingaben.fingerabdruck) {
        const int32_t x2 = m.cx + m.cw / 2;
        text_zeichnen(m.ui, m.lw, x2, m.oben + m.r(50), txt(m.sprache, TextKennung::HostFingerprint), uint32_t(m.r(11)),
                      FARBE_GEDAEMPFT, m.r(3));
        text_zeichnen(m.ui, m.lw, x2, m.oben + m.r(86), *fp, uint32_t(m.r(15)), FARBE_HELL, m.r(2));
    }
}

// ---------------------------------------------------------------------------
// Computers tab

void computer_reiter(const Menuerahmen& m) {
    Oberflaeche& o = m.ui;
    const int32_t zh = m.r(34);
    const int32_t fy = m.py + m.ph - m.r(22);
    const auto hinweis = zeilen_umbrechen(o, text_nachschlagen(m.sprache, TextKennung::ComputersHint), m.cw,
                                          uint32_t(m.r(12)));
    int32_t y = m.py + m.r(70);
    for (size_t i = 0; i < hinweis.size() && i < 2; ++i) {
        y += m.r(18);
        text_zeichnen(o, m.lw, m.cx, y, hinweis[i], uint32_t(m.r(12)), FARBE_GEDAEMPFT, 1);
    }
    const int32_t y0 = y + m.r(14);
    // The last row needs no gap below it, so one gap is added before dividing. At factor 1, 200
    // free pixels give (200 + 4) / 34 = 6 rows. At least one row is kept even in a tiny panel.
    const int32_t n = std::max(1, (fy - (m.r(24) + m.r(10) + y0) + (zh - m.r(30))) / zh);
    const auto& hosts = m.eingaben.werte.hosts;
    if (hosts.empty()) {
        // The number of dots runs from 0 to 3 and advances every 20 ticks.
        const uint64_t punkte = (o.takt / 20) % 4;
        const std::string suche = txt(m.sprache, TextKennung::SearchingHosts);
        text_zeichnen(o, m.lw, m.cx, y0 + m.r(20), suche, uint32_t(m.r(13)), FARBE_GEDAEMPFT, m.r(3));
        const int32_t px = m.cx + textbreite(o, suche, uint32_t(m.r(13)), m.r(3)) + m.r(8);
        text_zeichnen(o, m.lw, px, y0 + m.r(20), std::string(punkte, '.'), uint32_t(m.r(13)), FARBE_AKZENT, m.r(3));
        text_zeichnen(o, m.lw, m.cx, y0 + m.r(50), txt(m.sprache, TextKennung::NoHostsFound), uint32_t(m.r(13)),
                      FARBE_GEDAEMPFT, m.r(1));
        return;
    }
    const uint64_t anzahl = hosts.size();
    // Clamps the offset so the last page stays full: 20 hosts, 6 rows and offset 18 start at 14.
    // The comparison keeps the unsigned subtraction from wrapping when the list is shorter than
    // the page.
    const uint64_t erste = std::min<uint64_t>(m.eingaben.werte.versatz, anzahl > uint64_t(n) ? anzahl - uint64_t(n) : 0);
    const int32_t sichtbar_zeilen = int32_t(std::min<uint64_t>(std::max<uint64_t>(anzahl, 1), uint64_t(n)));
    o.listenbereich = Rechteck{m.cx, y0, m.cw, std::max(m.r(30), zh * sichtbar_zeilen - (zh - m.r(30)))};
    o.listenzeilen_sichtbar = uint64_t(n);
    o.listenzeilen_gesamt = anzahl;
    o.listen_zeilenhoehe = zh;
    if (anzahl > uint64_t(n)) {
        const int32_t th = n * zh - (zh - m.r(30));
        if (th > 0) {
            rechteck_fuellen(m.lw, m.cx + m.cw - 3, y0, 3, th, FARBE_GEDAEMPFT, 60);
            // The thumb's length is the visible share of the track, at least 12 pixels unless the
            // track is shorter. With 6 of 20 rows and a track of 200 it is 60 long; at the last
            // offset, 14, it starts at 140 and ends flush with the track.
            const int32_t dh = std::clamp(int32_t(int64_t(n) * th / int64_t(anzahl)), std::min(12, th), th);
            const int32_t dy = y0 + int32_t(int64_t(erste) * (th - dh) / int64_t(anzahl - uint64_t(n)));
            rechteck_fuellen(m.lw, m.cx + m.cw - 3, dy, 3, dh, FARBE_AKZENT, 200);
        }
    }
    const std::string verbunden = txt(m.sprache, TextKennung::Connected);
    for (uint64_t i = erste; i < erste + uint64_t(n) && i < anzahl; ++i) {
        const auto& [eintrag, aktuell] = hosts[size_t(i)];
        const Rechteck zr{m.cx, y0 + int32_t(i - erste) * zh, m.cw - m.r(10), m.r(30)};
        const bool geklickt =
            hostzeile_zeichnen(o, m.lw, m.sprache, zr, eintrag, aktuell != 0,
                               aktuell ? std::optional<std::string_view>(verbunden) : std::nullopt, m.f);
        // A click on the connected host is ignored. The action carries the address unchanged,
        // while the tooltip below shows the cleaned form.
        if (geklickt && !aktuell) {
            SitzungsmenueAktion a = menueaktion(MenueTag::HostWechseln);
            a.text = eintrag.adresse;
            a.name = eintrag.name;
            a.id = eintrag.id;
            m.setzen(std::move(a));
        }
        if (zr.enthaelt(m.zeiger.x, m.zeiger.y)) m.tipp_text = anzeigetext_zeile(eintrag.adresse);
    }
}


}  // namespace vx
