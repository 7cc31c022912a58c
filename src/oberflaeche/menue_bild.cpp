// The Picture tab of the session menu: the host's stream settings (bit
// rate, frame rate, switches, HDR), the stream line, the screen choice and
// the codec choice, laid out by one measuring pass first.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "draht/codecklasse.h"
#include "src/oberflaeche/effekte.h"
#include "src/oberflaeche/panelzeilen.h"
#include "src/oberflaeche/platzhalter.h"
#include "src/oberflaeche/sitzungsmenue.h"
#include "src/oberflaeche/ui_text.h"
#include "src/oberflaeche/ui_umbruch.h"
#include "src/oberflaeche/widgets.h"

namespace vx {

namespace {

// Strips spaces, tabs, carriage returns and line feeds from both ends. Text made of nothing else
// gives an empty string, which bildschirm_status relies on to treat a blank screen name like a
// missing one.
std::string getrimmt(std::string_view t) {
    const auto a = t.find_first_not_of(" \t\r\n");
    if (a == std::string_view::npos) return {};
    const auto b = t.find_last_not_of(" \t\r\n");
    return std::string(t.substr(a, b - a + 1));
}

// Tests the bit of value 2 in the host's flags, so 2 and 3 count as active while 0 and 1 do not.
bool aktiv(const HostBildschirm& b) { return (b.flags & 2) != 0; }

// Buttons of height r(30) flowing in rows from x = 0 with gap r(10).
std::vector<Rechteck> fliessen(const std::vector<int32_t>& breiten, int32_t verfuegbar, int32_t y0, int32_t zeilenabstand,
                               int32_t luecke, int32_t hoehe) {
    std::vector<Rechteck> r;
    int32_t x = 0, zeile = 0;
    for (size_t i = 0; i < breiten.size(); ++i) {
        // A button at the start of a row is never wrapped, even when it is wider than the space.
        // Without the x > 0 test such a button would leave an empty row above it.
        if (i > 0 && x > 0 && x + breiten[i] > verfuegbar) {
            x = 0;
            ++zeile;
        }
        r.push_back({x, y0 + zeile * zeilenabstand, breiten[i], hoehe});
        x += breiten[i] + luecke;
    }
    return r;
}

// Gives the amber text beside the screen label, or nothing when there is nothing to report. A
// running switch wins over everything else; the fallback text appears only when a screen is wished
// for, the list is not empty and the wished screen is not in it.
std::optional<std::string> bildschirm_status(const Sprache& s, const SitzungsmenueWerte& w) {
    if (w.bildschirmwechsel) return txt(s, TextKennung::ScreenSwitching);
    if (!w.wunsch_kennung || w.bildschirme.empty()) return std::nullopt;
    for (const HostBildschirm& b : w.bildschirme)
        if (b.kennung == *w.wunsch_kennung) return std::nullopt;
    // Index 0 stays the fallback name when no screen in the list carries the active bit; the list
    // is known to be non-empty here.
    size_t gezeigt = 0;
    for (size_t i = 0; i < w.bildschirme.size(); ++i)
        if (aktiv(w.bildschirme[i])) {
            gezeigt = i;
            break;
        }
    const std::string m = bildschirm_name(s, w.bildschirme, gezeigt);
    const std::string n = w.wunsch_name ? getrimmt(*w.wunsch_name) : std::string();
    const Platzhalterpaar paare[] = {{"{n}", n}, {"{m}", m}};
    return platzhalter_ersetzen(
        text_nachschlagen(s, n.empty() ? TextKennung::ScreenFallbackUnnamed : TextKennung::ScreenFallback), paare);
}

// Turns kbit/s into a number in Mbit/s without the unit. Below 10000 it keeps one decimal, so 9440
// becomes 9.4; from there on it rounds to whole numbers, so 12500 becomes 13. The 64-bit sum keeps
// the added 500 from overflowing near the top of the 32-bit range.
std::string rate_text(uint32_t kbit) {
    if (kbit < 10000) {
        char p[32];
        std::snprintf(p, sizeof p, "%.1f", double(kbit) / 1000.0);
        return p;
    }
    return std::to_string((uint64_t(kbit) + 500) / 1000);
}

}  // namespace

// Returns the codec entries that get a button, in list order. Entries that are not folded all
// stay; of the folded ones only the group of the best entry is kept. The pointers lead into the
// given list, so it must outlive the result and stay unchanged meanwhile.
std::vector<const Codeceintrag*> auswahl_finden(const std::vector<Codeceintrag>& liste) {
    const Codeceintrag* vertreter = nullptr;
    for (const Codeceintrag& e : liste) {
        if (!e.gefaltet) continue;
        // The best folded entry has the highest rang, then the highest unterrang, then the lowest
        // gruppe. With rang and unterrang equal, group 3 beats group 5 wherever they stand in the
        // list.
        if (!vertreter || e.rang > vertreter->rang ||
            (e.rang == vertreter->rang &&
             (e.unterrang > vertreter->unterrang ||
              (e.unterrang == vertreter->unterrang && e.gruppe <= vertreter->gruppe))))
            vertreter = &e;
    }
    std::vector<const Codeceintrag*> aus;
    for (const Codeceintrag& e : liste) {
        if (!e.gefaltet)
            aus.push_back(&e);
        else if (vertreter && vertreter->rang != 2 && e.gruppe == vertreter->gruppe)
            aus.push_back(&e);
    }
    return aus;
}

// Measures only and draws nothing. All positions are relative to the top left of the tab's
// content; bild_reiter's helpers add m.cx and m.oben. They also split the columns at m.cw / 2, so
// the width and scale passed here must match those of the menu frame or text and boxes drift
// apart.
Stromaufbau stromeinstellungen_zeichnen(Oberflaeche& o, const Sprache& s, const SitzungsmenueWerte& w,
                                        int32_t verfuegbar, float f) {
    const auto R = [f](float v) { return skaliert(v, f); };
    const auto breite = [&](std::string_view t, int32_t g, int32_t a) { return textbreite(o, t, uint32_t(g), a); };
    const auto tb = [&](TextKennung k, int32_t g, int32_t a) { return breite(text_nachschlagen(s, k), g, a); };
    Stromaufbau a;
    // The switch rows and the HDR box grow with the menu like the rows
    // around them.
    const int32_t L = std::max({tb(TextKennung::GamingMode, R(14), R(1)), tb(TextKennung::FixedRate, R(14), R(1)),
                                tb(TextKennung::Sound, R(14), R(1))});
    const int32_t A = tb(TextKennung::DataRateAuto, R(11), 1);
    const int32_t V = breite("500 Mbit/s", R(18), R(1));
    const int32_t K = std::max({tb(TextKennung::Bitrate, R(11), R(1)), tb(TextKennung::MaxBitrate, R(11), R(1)),
                                tb(TextKennung::MaxFps, R(11), R(1))});
    // Every HDR state text is measured, not just the current one, so the column width does not
    // change when the HDR state does. R(92) is the part of the box taken up by the switch and the
    // margins.
    int32_t H = R(92);
    for (const std::string& t : hdr_auswahl_texte(s)) H = std::max(H, breite(t, R(11), R(1)) + R(92));
    const int32_t D = breite("HDR", R(16), R(3));
    const int32_t T = tb(TextKennung::HdrBrightnessScreen, R(11), 1) + tb(TextKennung::HdrBrightnessHost, R(11), 1) +
                      tb(TextKennung::HdrBrightness, R(11), 1);
    // Width of a small switch: three squares of 3/5 of the row height. At scale 1 that is 12 * 3 =
    // 36, the same sum aufloesung_zeile uses for its row.
    const int32_t S = (R(20) * 3 / 5) * 3;
    // The widest row decides the width of both columns: switch rows, automatic-rate switch,
    // stepper rows, HDR box, brightness row. The last term mirrors stromreiter_zeilen, where two
    // buttons with four paddings of R(10), a gap of R(10) / 2 and another R(10) before the label
    // add up to five R(10) and the half.
    const int32_t noetig = std::max({std::max(L + R(24) + R(42), R(254)), A + R(24) + S, R(16) + R(74) + std::max(K, V),
                                     H + D, R(10) / 2 + 5 * R(10) + T});
    // The left column stops R(48) short of the middle, which keeps a gap between the columns. The
    // right one may use the whole remaining half, including the odd pixel of an odd width.
    a.halbe_breite = verfuegbar / 2 - R(48);
    a.breite_links = std::min(a.halbe_breite, noetig);
    a.breite_rechts = std::min(verfuegbar - verfuegbar / 2, noetig);

    // Lower end of the rows above the codec part. The extra R(26) is for a resolution switch on a
    // row of its own; with the screen choice shown, the switch sits beside the screen label
    // instead and this value is replaced below.
    int32_t unten = R(176) + (w.aufloesung_zeigen ? R(26) : 0);
    if (w.bildschirme_zeigen) {
        int32_t x = tb(TextKennung::ScreenLabel, R(11), R(3));
        // Reserves the same switch width that aufloesung_zeile draws, including the cut at the
        // right edge, so that the status text starts behind it.
        if (w.aufloesung_zeigen)
            x += R(24) + std::min(verfuegbar - x - R(24), S + R(16) + tb(TextKennung::HostResolution, R(11), 1));
        a.text_x = x + R(24);
        a.statustext = bildschirm_status(s, w);
        // Filled statuszeilen means the text did not fit beside the label and runs over full-width
        // lines below it. While they stay empty, untere_zeilen draws the text on the label's own
        // line.
        if (a.statustext && a.text_x + breite(*a.statustext, R(11), R(1)) > verfuegbar)
            a.statuszeilen = zeilen_umbrechen(o, *a.statustext, verfuegbar, uint32_t(R(11)));
        // The automatic entry comes first and has no identifier, so choosing it clears the wish.
        // It is there even with no screens listed, which is why r.back() below has an element to
        // read.
        a.bildschirmwahl.push_back({txt(s, TextKennung::ScreenAuto), std::nullopt, !w.wunsch_kennung.has_value(),
                                    !w.wunsch_kennung.has_value(), {}});
        for (size_t i = 0; i < w.bildschirme.size(); ++i) {
            const HostBildschirm& b = w.bildschirme[i];
            std::string t = bildschirm_name(s, w.bildschirme, i) + " · " + std::to_string(b.breite) + "×" +
                            std::to_string(b.hoehe);
            if (b.hz != 0) t += " · " + std::to_string(b.hz) + " Hz";
            const bool gewaehlt = w.wunsch_kennung && *w.wunsch_kennung == b.kennung;
            // The active screen is highlighted even if nobody wished for it, but only the wished
            // one counts as chosen. The active screen therefore stays clickable and can be fixed
            // as the wish.
            a.bildschirmwahl.push_back({t, b.kennung, gewaehlt || aktiv(b), gewaehlt, {}});
        }
        std::vector<int32_t> breiten;
        for (const auto& k : a.bildschirmwahl) breiten.push_back(breite(k.beschriftung, R(15), R(2)) + R(28));
        // Each wrapped status line pushes the buttons down by R(17). At scale 1 without such lines
        // the first row starts at 180, and a single row gives 180 + 30 + 22 = 232 as the start of
        // the codec part.
        const auto r = fliessen(breiten, verfuegbar, R(10) + R(170) + int32_t(a.statuszeilen.size()) * R(17), R(40),
                                R(10), R(30));
        for (size_t i = 0; i < r.size(); ++i) a.bildschirmwahl[i].rechteck = r[i];
        unten = r.back().y + R(30) + R(22);
    }
    a.codec_y = a.gesamthoehe = unten;
    if (!w.codecliste.empty()) {
        std::vector<int32_t> breiten;
        if (w.codec_auto_zeigen) breiten.push_back(tb(TextKennung::CodecAuto, R(15), R(2)) + R(28));
        // The widths follow the drawing order of untere_zeilen, automatic button first and then
        // auswahl_finden. That function takes the rectangles by index, so a change of order or
        // selection has to be made in both places.
        for (const Codeceintrag* e : auswahl_finden(w.codecliste))
            breiten.push_back(
                (e->gefaltet ? tb(TextKennung::Folded444, R(15), R(2)) : breite(e->name, R(15), R(2))) + R(28));
        // Rows are 50 apart instead of the 40 of the screen buttons, which leaves room for the
        // conversion note that untere_zeilen writes under a button.
        a.codecknoepfe = fliessen(breiten, verfuegbar, R(10) + unten, R(50), R(10), R(30));
        if (!a.codecknoepfe.empty()) a.gesamthoehe = a.codecknoepfe.back().y + R(30) + R(14);
    }
    return a;
}

// Returns the next bit rate in Mbit/s for a click in direction d, kept within 2 to 500. The step
// grows with the current value: 5 below 30, 10 from 30, 25 from 100.
uint32_t bitrate_schritt(uint32_t v, int d, bool gemessen) {
    const uint32_t s = v >= 100 ? 25 : v >= 30 ? 10 : 5;
    int64_t neu;
    if (!gemessen) {
        // A set value moves by one whole step from where it is, so 47 goes to 57 or 37. Signed
        // 64-bit arithmetic lets the difference drop below zero before it is limited.
        neu = std::max<int64_t>(int64_t(v) + d * int64_t(s), 0);
    } else {
        // A measured value is rarely round, so it moves to the next multiple of the step: 47 goes
        // up to 50 or down to 40. A value already on a multiple moves a full step, 40 down to 30.
        const uint32_t k = (v / s) * s;
        if (d > 0)
            neu = k + s;
        else
            neu = v % s != 0 ? k : std::max<int64_t>(int64_t(v) - s, 0);
    }
    // Results of 0 to 2 become 2, so stepping down from 5 ends at 2.
    if (neu < 3) neu = 2;
    if (neu > 499) neu = 500;
    return uint32_t(neu);
}

// Paints the three letters glyph by glyph, because each pixel gets its own colour from the
// gradient and the moving band. Returns the pen position behind the last letter, its gap included,
// which the caller uses to size the area of the stars.
int32_t hdr_buchstaben_malen(Oberflaeche& o, Leinwand& l, int32_t x2, int32_t ym, float f) {
    static constexpr char32_t BUCHSTABEN[] = {U'H', U'D', U'R'};
    const auto r = [f](float v) { return skaliert(v, f); };
    // The band starts left of the box and crosses it once every 300 ticks,
    // slanted by half a pixel per row; its way is the badge's width and
    // 149 pixels more. The gradient runs over the letters' 13 rows (scaled).
    const int32_t w = hdr_abzeichen_breite(o, r(149), f);
    const int64_t schub = -(int64_t{w} * int64_t(o.takt % 300)) / 300;
    const int32_t verlauf = r(13), band = r(3);
    const auto farbe = [&](int32_t x, int32_t y) {
        // Rows above the letters get the first gradient colour and rows below the last. The factor
        // spreads the 13 rows over 0 to 255: row 6 gives 117 and row 13 gives 255 at scale 1.
        const int32_t zeile = y - (ym - r(6));
        const uint32_t stufe =
            zeile < 0 ? 0 : uint32_t(uint64_t(std::min(zeile, verlauf) * 13 / verlauf) * 1285710 / 65536);
        const int64_t u = schub - x2 + (ym + r(7) - y) / 2 + x;
        const int64_t e = std::llabs(u + r(23));
        const uint32_t c = hdr_verlauf_farbe(stufe);
        // Full brightening of 210 lies in the centre of the band and falls off linearly to both
        // sides; with a band of 3 the steps are 210, 140 and 70.
        return e < band ? zu_weiss(c, std::min<uint32_t>(uint32_t((band - e) * 210 / band), 255)) : c;
    };
    int32_t stift = x2 + r(10);
    for (char32_t z : BUCHSTABEN) {
        const GlyphenEintrag* g = glyphe_finden(o, z, uint32_t(r(16)));
        // A glyph that is not found is skipped without moving the pen, so the next letter closes
        // up.
        if (!g) continue;
        glyphe_malen(l, *g, stift, ym + r(6), farbe, 255);
        stift += g->vorschub_ganz + r(3);
    }
    return stift;
}

namespace {

// The active HDR box glows: gold lines along its long edges and, fainter,
// one and two pixels outside all around, pulsing once every 1.6 s.
void goldkanten_zeichnen(const Menuerahmen& m, int32_t x2, int32_t hy, int32_t br, int32_t hh) {
    Leinwand& l = m.lw;
    const float welle = std::sin(2.0f * 3.14159265f * float(m.ui.takt % 200) / 200.0f);
    // Maps the sine wave to an opacity between 50 and 110. At the peak the three stages below get
    // 110, 36 and 13.
    const uint32_t a = uint32_t((welle * 0.5f + 0.5f) * 60.0f + 50.0f);
    const int32_t rk = x2 + br;
    const struct {
        int32_t aussen;
        uint32_t deckkraft;
    } stufen[] = {{0, a}, {1, a / 3}, {2, a / 8}};
    for (const auto& s : stufen) {
        linie_waagrecht(l, x2 + m.r(10), hy - s.aussen, br - m.r(20), FARBE_GOLD, s.deckkraft);
        linie_waagrecht(l, x2 + m.r(10), hy + hh - 1 + s.aussen, br - m.r(20), FARBE_GOLD, s.deckkraft);
        if (s.aussen == 0) continue;
        linie_senkrecht(l, x2 - s.aussen, hy + m.r(4), hh - m.r(8), FARBE_GOLD, s.deckkraft);
        linie_senkrecht(l, rk - 1 + s.aussen, hy + m.r(4), hh - m.r(8), FARBE_GOLD, s.deckkraft);
    }
}

// Sets the tooltip from the row and column under the pointer. The offsets repeat the row
// rectangles of stromreiter_zeilen and must move along with them. Ranges exclude their far edge
// and the rows do not overlap, so at most one tip applies here; rows drawn later can still replace
// it.
void tipps(const Menuerahmen& m, int32_t bl, int32_t x2, int32_t rk) {
    const auto& w = m.eingaben.werte;
    const int32_t px = m.zeiger.x, py = m.zeiger.y, oben = m.oben;
    const bool links = px >= m.cx && px < m.cx + bl, rechts = px >= x2 && px < rk;
    const auto zeile = [&](int32_t y, int32_t h) { return py >= oben + y && py < oben + y + h; };
    if (zeile(0, m.r(46)) && links) m.tipp = TextKennung::TipBitrate;
    if (zeile(0, m.r(46)) && rechts) m.tipp = TextKennung::TipFps;
    if (zeile(m.r(70), m.r(28)) && links) m.tipp = TextKennung::TipGaming;
    if (zeile(m.r(70), m.r(28)) && rechts) m.tipp = TextKennung::FixedRateHint;
    if (zeile(m.r(104), m.r(28)) && links) m.tipp = w.host_ohne_ton ? TextKennung::HostNoAudioDevice : TextKennung::TipSound;
    if (zeile(m.r(102), m.r(32)) && rechts) m.tipp = TextKennung::TipHdr;
}

void stromreiter_zeilen(const Menuerahmen& m, const Stromaufbau& a) {
    const auto& w = m.eingaben.werte;
    // Without values from the host the controls show the defaults of Stromwunsch. Each action
    // below sends a full copy of these settings with only the clicked ones changed, so the rest
    // reaches the host unaltered.
    const Stromwunsch h = m.eingaben.hostwerte.value_or(Stromwunsch{});
    const int32_t bl = a.breite_links, br = a.breite_rechts, x2 = m.cx + m.cw / 2, rk = x2 + br;
    tipps(m, bl, x2, rk);

    // Bit rate: the host's measured rate while the automatic mode runs.
    const bool gemessen = h.rate_auto && w.rate_bekannt && w.rate_kbit != 0 && (w.rate_modus == 1 || w.rate_modus == 2);
    std::string wert = std::to_string(h.mbit) + " Mbit/s";
    uint32_t farbe = FARBE_HELL, v = h.mbit;
    if (gemessen) {
        wert = rate_text(w.rate_kbit) + " Mbit/s";
        farbe = w.rate_modus == 2 ? FARBE_HELL : (w.rate_lage == 3 || w.rate_lage == 5) ? FARBE_BERNSTEIN : FARBE_AKZENT;
        // The step starts from the measured rate rounded to whole Mbit/s, so that it agrees with
        // the number shown. The lower limit of 2 catches slow streams: 400 kbit/s would otherwise
        // round to 0.
        v = std::max<uint32_t>(uint32_t((uint64_t(w.rate_kbit) + 500) / 1000), 2);
    }
    const Schritt rate = regler_zeile(m.f, m.f, m.ui, m.lw, m.cx, m.oben, bl,
                                      text_nachschlagen(m.sprache, h.rate_auto ? TextKennung::Bitrate : TextKennung::MaxBitrate),
                                      wert, farbe, m.eingaben.jetzt);
    if (rate.richtung != 0) {
        SitzungsmenueAktion a = menueaktion(MenueTag::StromSchritt);
        a.strom = h;
        // A manual step also ends the automatic mode. With 47300 kbit/s measured, plus requests a
        // fixed 50 Mbit/s.
        a.strom.mbit = bitrate_schritt(v, rate.richtung, gemessen);
        a.strom.rate_auto = 0;
        a.wiederholt = rate.wiederholt;
        m.setzen(std::move(a));
    }
    const Schritt fps = regler_zeile(m.f, m.f, m.ui, m.lw, x2, m.oben, br, text_nachschlagen(m.sprache, TextKennung::MaxFps),
                                     std::to_string(h.fps), FARBE_HELL, m.eingaben.jetzt);
    if (fps.richtung != 0) {
        SitzungsmenueAktion a = menueaktion(MenueTag::StromSchritt);
        a.strom = h;
        // Moves in steps of 10 between 10 and 240. The signed type matters: 5 minus 10 must reach
        // the clamp as -5 and not wrap around.
        a.strom.fps = uint16_t(std::clamp(int32_t(h.fps) + 10 * fps.richtung, 10, 240));
        a.wiederholt = fps.wiederholt;
        m.setzen(std::move(a));
    }

    const Rechteck auto_r{m.cx, m.oben + m.r(48), bl, m.r(20)};
    // Automatic is on but the host reports no data rate. The row then explains this in amber in
    // place of its usual label, and the switch still works, so the mode can be turned off.
    const bool alt = h.rate_auto && w.host_ohne_datenrate;
    if (auto_r.enthaelt(m.zeiger.x, m.zeiger.y)) m.tipp = alt ? TextKennung::DataRateAutoHostOld : TextKennung::TipDataRateAuto;
    const std::string auto_text =
        alt ? text_kuerzen(m.ui, text_nachschlagen(m.sprache, TextKennung::DataRateAutoHostOld), bl - m.r(48),
                           uint32_t(m.r(10)), m.r(1))
            : txt(m.sprache, TextKennung::DataRateAuto);
    if (schalter(m.ui, m.lw, auto_r, auto_text, alt ? FARBE_BERNSTEIN : FARBE_GEDAEMPFT, h.rate_auto != 0,
                 uint32_t(m.r(11)))) {
        SitzungsmenueAktion a = menueaktion(MenueTag::StromSchalter);
        a.strom = h;
        a.strom.rate_auto = h.rate_auto ? 0 : 1;
        m.setzen(std::move(a));
    }
    if (w.bildrate_angepasst != 0) {
        const std::string t = txt(m.sprache, TextKennung::FpsAdapted) + ": " + std::to_string(w.angepasste_bildrate);
        // The right column grows less than the note, which grows only as
        // far as it stays whole under the frame-rate row.
        const float g = textfaktor(m.f, [&](float g) {
            return textbreite(m.ui, t, uint32_t(skaliert(10, g)), skaliert(1, g)) <= br;
        });
        const uint32_t groesse = uint32_t(skaliert(10, g));
        // The shortening still keeps the note inside the column if no text factor makes it fit
        // whole.
        text_zeichnen(m.ui, m.lw, x2, m.oben + m.r(60), text_kuerzen(m.ui, t, br, groesse, skaliert(1, g)), groesse,
                      FARBE_BERNSTEIN, skaliert(1, g));
    }
    // The member pointer ties a row to its setting: the same field supplies the switch position
    // and is flipped in the action.
    struct Schalterzeile {
        Rechteck r;
        TextKennung beschriftung;
        uint8_t Stromwunsch::*feld;
    };
    const Schalterzeile zeilen[] = {
        {{m.cx, m.oben + m.r(70), bl, m.r(28)}, TextKennung::GamingMode, &Stromwunsch::spielmodus},
        {{x2, m.oben + m.r(70), br, m.r(28)}, TextKennung::FixedRate, &Stromwunsch::fest},
        {{m.cx, m.oben + m.r(104), bl, m.r(28)}, TextKennung::Sound, &Stromwunsch::ton},
    };
    for (const Schalterzeile& z : zeilen) {
        const std::string t = text_kuerzen(m.ui, text_nachschlagen(m.sprache, z.beschriftung), z.r.w - m.r(54),
                                           uint32_t(m.r(14)), m.r(1));
        if (schalter_zeile(m.ui, m.lw, z.r, t, h.*z.feld != 0, m.f)) {
            SitzungsmenueAktion a = menueaktion(MenueTag::StromSchalter);
            a.strom = h;
            a.strom.*z.feld = h.*z.feld ? 0 : 1;
            m.setzen(std::move(a));
        }
    }

    // HDR: a box with the badge, the state text and its switch.
    const HdrOption hdr = hdr_option_text(w.hdr_lage, w.hdr_grund, w.hdr_an != 0, m.sprache);
    // Three states share this colour for box, switch and underline: gold when HDR is active,
    // accent when it is switched on but not active, muted when it is off.
    const uint32_t hk = hdr.aktiv ? FARBE_GOLD : w.hdr_an ? FARBE_AKZENT : FARBE_GEDAEMPFT;
    const int32_t hy = m.oben + m.r(102), hh = m.r(32), ym = hy + hh / 2;
    // The box, its letters and its switch grow with the menu.
    const auto r = [&m](float v) { return m.r(v); };
    rechteck_fuellen(m.lw, x2, hy, br, hh, hk, hdr.aktiv ? 16 : 8);
    ecken_zeichnen(m.lw, x2, hy, br, hh, hk, hdr.aktiv ? 255 : 150, r(10));
    int32_t buchstaben_ende = x2 + r(10);
    if (hdr.aktiv) {
        goldkanten_zeichnen(m, x2, hy, br, hh);
        buchstaben_ende = hdr_buchstaben_malen(m.ui, m.lw, x2, ym, m.f);
    } else {
        text_zeichnen(m.ui, m.lw, x2 + r(10), ym + r(6), "HDR", uint32_t(r(16)), FARBE_HELL, r(3));
    }
    const int32_t abzeichen = hdr_abzeichen_breite(m.ui, 0, m.f);
    // The state text begins behind the badge and ends r(68) before the right edge. The switch
    // starts at r(56), which leaves r(12) free between them.
    text_zeichnen(m.ui, m.lw, x2 + abzeichen, ym + r(4),
                  text_kuerzen(m.ui, hdr.text, rk - (x2 + abzeichen) - r(68), uint32_t(r(11)), r(1)), uint32_t(r(11)),
                  hdr.farbe, r(1));
    rechteck_fuellen(m.lw, rk - r(56), ym - r(8), r(46), r(16), hk, w.hdr_an ? 60 : 20);
    // The track is r(46) wide and the knob r(16). Switched on, the knob ends flush with the
    // track's right end; switched off, it sits at the left end.
    const int32_t knopf_x = w.hdr_an ? rk - r(26) : rk - r(56);
    rechteck_fuellen(m.lw, knopf_x, ym - r(8), r(16), r(16), hk, 255);
    if (hdr.aktiv) {
        // The knob catches the light above and is bronze below; stars
        // twinkle over the letters, the switch and the whole box.
        linie_waagrecht(m.lw, knopf_x + r(2), ym - r(6), r(12), HDR_CREME, 230);
        linie_waagrecht(m.lw, knopf_x + r(2), ym + r(6), r(12), HDR_BRONZE, 200);
        funkeln_zeichnen(m.lw, {x2 + r(4), hy + r(2), buchstaben_ende - (x2 + r(10)) + r(10), hh - r(4)}, m.ui.takt, 6,
                         6, 255, 1);
        funkeln_zeichnen(m.lw, {rk - r(62), hy + r(2), r(58), hh - r(4)}, m.ui.takt, 4, 5, 255, 2);
        funkeln_zeichnen(m.lw, {x2 + r(4), hy, br - r(8), hh}, m.ui.takt, 4, 3, 200, 6);
    }
    // The whole box reacts to a click, not just the switch drawn in it.
    const Rechteck hdr_r{x2, hy, br, hh};
    if (zeiger_ueber(m.ui, hdr_r)) {
        linie_waagrecht(m.lw, x2, hy + hh - 1, br, hk, 90);
        if (m.ui.klick) m.setzen(menueaktion(MenueTag::HdrSetzen, w.hdr_an ? 0 : 1));
    }

    // HDR brightness: like this screen, or as on the host.
    const int32_t yh = m.oben + m.r(138);
    if (m.zeiger.x >= x2 && m.zeiger.x < rk && m.zeiger.y >= yh && m.zeiger.y < yh + m.r(20))
        m.tipp = TextKennung::TipHdrBrightness;
    const std::string t1 = txt(m.sprache, TextKennung::HdrBrightnessScreen);
    const std::string t2 = txt(m.sprache, TextKennung::HdrBrightnessHost);
    const std::string tl = txt(m.sprache, TextKennung::HdrBrightness);
    int32_t w1 = textbreite(m.ui, t1, uint32_t(m.r(11)), 1) + 2 * m.r(10);
    int32_t w2 = textbreite(m.ui, t2, uint32_t(m.r(11)), 1) + 2 * m.r(10);
    const int32_t g = m.r(10) / 2;
    // If both buttons do not fit at full size, they share the column equally and their texts are
    // shortened: with 200 available and a gap of 5 each gets 97. The label is then left out, since
    // the buttons already fill the row.
    if (w1 + g + w2 > br) w1 = w2 = (br - g) / 2;
    if (w1 + g + w2 + m.r(10) + textbreite(m.ui, tl, uint32_t(m.r(11)), 1) <= br)
        text_zeichnen(m.ui, m.lw, x2, yh + m.r(20) / 2 + m.r(11) / 3, tl, uint32_t(m.r(11)),
                      hdr.aktiv ? FARBE_GEDAEMPFT : FARBE_UNBRAUCHBAR, 1);
    // The buttons are aligned to the right edge of the column, so they keep their place whether or
    // not the label is drawn.
    const int32_t bx = rk - w2 - g - w1;
    if (auswahlknopf(m.ui, m.lw, {bx, yh, w1, m.r(20)}, text_kuerzen(m.ui, t1, w1 - m.r(10), uint32_t(m.r(11)), 1),
                     w.hdr_wie_host == 0, hdr.aktiv, uint32_t(m.r(11))))
        m.setzen(menueaktion(MenueTag::HdrHelligkeitSetzen, 0));
    if (auswahlknopf(m.ui, m.lw, {bx + w1 + g, yh, w2, m.r(20)},
                     text_kuerzen(m.ui, t2, w2 - m.r(10), uint32_t(m.r(11)), 1), w.hdr_wie_host == 1, hdr.aktiv,
                     uint32_t(m.r(11))))
        m.setzen(menueaktion(MenueTag::HdrHelligkeitSetzen, 1));
}

// The host-resolution switch row.
void aufloesung_zeile(const Menuerahmen& m, int32_t x, int32_t y) {
    const auto& w = m.eingaben.werte;
    if (!w.aufloesung_zeigen) return;
    const std::string text = txt(m.sprache, TextKennung::HostResolution);
    const int32_t a = textbreite(m.ui, text, uint32_t(m.r(11)), 1);
    const int32_t h = m.r(20);
    const Rechteck r{x, y, std::min(m.cx + m.cw - x, a + m.r(16) + 3 * (3 * h / 5)), h};
    if (r.enthaelt(m.zeiger.x, m.zeiger.y)) {
        m.tipp = TextKennung::TipHostResolution;
        // The extra line is cleared first, so that nothing left from before appears under this tip
        // when no adaptation is reported.
        m.tipp_zusatz.reset();
        if (w.aufloesung && w.aufloesung->angepasst != 2)
            m.tipp_zusatz = aufloesung_angepasst_text(m.sprache, *w.aufloesung).text;
    }
    if (schalter(m.ui, m.lw, r, text, FARBE_GEDAEMPFT, w.aufloesung_an != 0, uint32_t(m.r(11))))
        m.setzen(menueaktion(MenueTag::HostAufloesungSetzen, w.aufloesung_an ? 0 : 1));
}

// Draws from top to bottom and leaves out button rows that would end less than r(14) above the
// lower limit of the menu. Since the rows come in descending order on the screen, the first one
// that does not fit ends its loop.
void untere_zeilen(const Menuerahmen& m, const Stromaufbau& a) {
    const auto& w = m.eingaben.werte;
    const auto& strom = m.eingaben.strom;
    const int32_t X = m.cx, T = m.oben, L = m.unten, R = m.cx + m.cw;
    const uint32_t g11 = uint32_t(m.r(11)), g15 = uint32_t(m.r(15));
    const int32_t y1 = T + m.r(151);
    // The stream line and the note "Saved for this host" beside it share
    // their size, which grows only as far as the note stays on the line.
    std::string zeile;
    uint32_t zeilenfarbe = FARBE_GEDAEMPFT;
    // The notice of a running codec switch replaces the stream line. With neither a switch nor a
    // stream the line stays empty, and the note can still stand alone.
    if (w.codec_wechsel) {
        zeile = txt(m.sprache, TextKennung::CodecSwitching);
        zeilenfarbe = FARBE_BERNSTEIN;
    } else if (strom) {
        const Stromformat fmt{strom->codecklasse, strom->v444, strom->zehn_bit, strom->gefaltet};
        zeile = std::to_string(strom->breite) + "x" + std::to_string(strom->hoehe) + "  ·  " +
                decoderstatus_text(fmt, m.sprache);
    }
    const std::string notiz = m.eingaben.hinweis_an ? txt(m.sprache, TextKennung::SavedForHost) : std::string();
    const int32_t notizplatz = m.cw / 2 - m.r(30);
    // Where the note ends at text factor g, from the width the line takes.
    const auto notizende = [&](float g, int32_t zeilenbreite) {
        const int32_t N = textbreite(m.ui, notiz, uint32_t(skaliert(11, g)), skaliert(1, g));
        return std::max(N + (zeilenbreite >= 1 ? m.r(16) + zeilenbreite : 0), a.breite_links);
    };
    const float gz = notiz.empty() ? m.f : textfaktor(m.f, [&](float g) {
        const int32_t b = textbreite(m.ui, zeile, uint32_t(skaliert(11, g)), skaliert(1, g));
        return notizende(g, std::min(b, a.halbe_breite)) <= notizplatz;
    });
    const uint32_t gzs = uint32_t(skaliert(11, gz));
    const int32_t gza = skaliert(1, gz);
    int32_t E = X;
    if (!zeile.empty())
        E = text_zeichnen(m.ui, m.lw, X, y1, text_kuerzen(m.ui, zeile, a.halbe_breite, gzs, gza), gzs, zeilenfarbe,
                          gza);
    if (!notiz.empty()) {
        // Computed again from where the drawn line really ended, which may be shorter than
        // measured after shortening. A note that still does not fit is not drawn but reported to
        // the overflow list, if there is one.
        const int32_t P = notizende(gz, E - X);
        if (P <= notizplatz)
            text_zeichnen(m.ui, m.lw, X + P - textbreite(m.ui, notiz, gzs, gza), y1, notiz, gzs, FARBE_GEDAEMPFT, gza);
        else if (m.ui.ueberlaeufe)
            m.ui.ueberlaeufe->push_back({notiz, P, notizplatz});
    }
    if (!w.bildschirme_zeigen && w.aufloesung_zeigen && T + m.r(176) + m.r(14) <= L) aufloesung_zeile(m, X, T + m.r(164));

    if (w.bildschirme_zeigen && !a.bildschirmwahl.empty()) {
        const Rechteck& erster = a.bildschirmwahl.front().rechteck;
        // The label, the switch and the status text appear only if the first button row fits too,
        // so no heading stands without its choices.
        if (T + erster.y + erster.h + m.r(14) <= L) {
            const int32_t ys = T + m.r(170);
            text_zeichnen(m.ui, m.lw, X, ys + m.r(3), txt(m.sprache, TextKennung::ScreenLabel), g11, FARBE_GEDAEMPFT,
                          m.r(3));
            const int32_t lb = textbreite(m.ui, text_nachschlagen(m.sprache, TextKennung::ScreenLabel), g11, m.r(3));
            aufloesung_zeile(m, X + lb + m.r(24), ys - m.r(12));
            if (a.statustext && a.statuszeilen.empty()) {
                text_zeichnen(m.ui, m.lw, X + a.text_x, ys + m.r(3), *a.statustext, g11, FARBE_BERNSTEIN, m.r(1));
            } else {
                for (size_t i = 0; i < a.statuszeilen.size(); ++i)
                    text_zeichnen(m.ui, m.lw, X, ys + m.r(3) + int32_t(i + 1) * m.r(17), a.statuszeilen[i], g11,
                                  FARBE_BERNSTEIN, 1);
            }
            const int32_t n = int32_t(a.statuszeilen.size());
            // The resolution switch lies on the same line and has just set its own tip, which must
            // not be overwritten. The zone grows by r(17) for each wrapped status line.
            if (m.tipp != TextKennung::TipHostResolution && m.zeiger.x >= X && m.zeiger.x < R &&
                m.zeiger.y >= ys - m.r(12) && m.zeiger.y < ys - m.r(12) + m.r(16) + n * m.r(17))
                m.tipp = TextKennung::TipScreen;
            for (const Bildschirmknopf& k : a.bildschirmwahl) {
                const Rechteck r{X + k.rechteck.x, T + k.rechteck.y, k.rechteck.w, k.rechteck.h};
                if (r.y + r.h + m.r(14) > L) break;
                if (r.enthaelt(m.zeiger.x, m.zeiger.y)) m.tipp = TextKennung::TipScreen;
                // A click on the screen already wished for sends nothing. For the automatic button
                // the identifier is empty, which asks for no particular screen.
                if (knopf(m.ui, m.lw, r, k.beschriftung, k.hervorgehoben ? FARBE_AKZENT : FARBE_GEDAEMPFT, g15, m.r(2)) &&
                    !k.gewaehlt) {
                    SitzungsmenueAktion aktion = menueaktion(MenueTag::BildschirmWaehlen);
                    aktion.kennung = k.kennung;
                    m.setzen(std::move(aktion));
                }
            }
        }
    }

    if (a.codecknoepfe.empty()) return;
    const Rechteck& erster = a.codecknoepfe.front();
    if (T + erster.y + erster.h + m.r(14) > L) return;
    text_zeichnen(m.ui, m.lw, X, T + a.codec_y, txt(m.sprache, TextKennung::Codec), g11, FARBE_GEDAEMPFT, m.r(3));
    if (w.codec_grund) {
        const int32_t gx = X + textbreite(m.ui, text_nachschlagen(m.sprache, TextKennung::Codec), g11, m.r(3)) + m.r(24);
        text_zeichnen(m.ui, m.lw, gx, T + a.codec_y,
                      text_kuerzen(m.ui, anzeigetext_zeile(*w.codec_grund), R - gx, uint32_t(m.r(10)), m.r(1)),
                      uint32_t(m.r(10)), FARBE_GEDAEMPFT, m.r(1));
    }
    // Runs through the measured rectangles alongside the codec entries. The automatic button, if
    // shown, takes index 0 and shifts the codecs by one.
    size_t i = 0;
    const auto versetzt = [&](const Rechteck& r) { return Rechteck{X + r.x, T + r.y, r.w, r.h}; };
    if (w.codec_auto_zeigen) {
        const Rechteck r = versetzt(a.codecknoepfe[0]);
        if (r.enthaelt(m.zeiger.x, m.zeiger.y)) m.tipp = TextKennung::TipCodecAuto;
        // Returning to automatic is only sent while a codec is fixed; otherwise automatic already
        // applies and the button is lit.
        if (knopf(m.ui, m.lw, r, text_nachschlagen(m.sprache, TextKennung::CodecAuto),
                  w.codec_festgelegt ? FARBE_GEDAEMPFT : FARBE_AKZENT, g15, m.r(2)) &&
            w.codec_festgelegt)
            m.setzen(menueaktion(MenueTag::CodecAutomatisch));
        i = 1;
    }
    // Searches the full list, not just the entries with a button. The chosen folded entry may
    // belong to a group that auswahl_finden left out, and the folded button must still be marked
    // for it.
    bool gefaltet_gewaehlt = false;
    for (const Codeceintrag& e : w.codecliste)
        if (e.gruppe == w.codec_kandidat && e.gefaltet) gefaltet_gewaehlt = true;
    const bool A = strom.has_value() || w.codec_manuell;
    for (const Codeceintrag* e : auswahl_finden(w.codecliste)) {
        if (i >= a.codecknoepfe.size()) break;
        const Rechteck r = versetzt(a.codecknoepfe[i++]);
        if (r.y + r.h + m.r(14) > L) break;
        const std::string name = e->gefaltet ? txt(m.sprache, TextKennung::Folded444) : anzeigetext_zeile(e->name);
        if (r.enthaelt(m.zeiger.x, m.zeiger.y)) m.tipp = TextKennung::TipCodec;
        // With a manual choice the mark follows the chosen group. Otherwise it follows the running
        // stream: codec class, 4:4:4, ten bit and folding must all agree, except that a folded
        // stream is enough to mark a folded button.
        bool markiert = false;
        if (w.codec_manuell)
            markiert = e->gefaltet ? gefaltet_gewaehlt : e->gruppe == w.codec_kandidat;
        else if (strom)
            markiert = (e->gefaltet && strom->gefaltet) ||
                       (draht::codecklasse_des_namens(e->name) == strom->codecklasse && e->nativ_444 == (strom->v444 != 0) &&
                        e->unterrang == strom->zehn_bit && e->gefaltet == (strom->gefaltet != 0));
        // An odd rang makes the entry selectable. A marked button normally ignores clicks, but
        // while automatic is in charge a click on it fixes the codec that is already running.
        // Without a stream or a manual choice no click is sent.
        if (e->rang & 1) {
            if (knopf(m.ui, m.lw, r, name, markiert ? FARBE_AKZENT : FARBE_GEDAEMPFT, g15, m.r(2)) && A &&
                (!markiert || (w.codec_auto_zeigen && !w.codec_festgelegt)))
                m.setzen(menueaktion(MenueTag::CodecWaehlen, e->gruppe));
        } else {
            // An even rang is drawn by hand instead of through knopf, so it cannot be clicked.
            rechteck_fuellen(m.lw, r.x, r.y, r.w, r.h, FARBE_UNBRAUCHBAR, 10);
            eckmarken(m.lw, r, 10, FARBE_UNBRAUCHBAR, 255);  // the marks keep their 10 pixels at every size
            const int32_t lb = textbreite(m.ui, name, g15, m.r(2));
            text_zeichnen(m.ui, m.lw, r.x + r.w / 2 - lb / 2, r.y + r.h / 2 + m.r(5), name, g15, FARBE_UNBRAUCHBAR,
                          m.r(2));
        }
        if (e->umrechnung)
            text_zeichnen(m.ui, m.lw, r.x + m.r(4), r.y + r.h + m.r(12), txt(m.sprache, TextKennung::CodecConverted),
                          uint32_t(m.r(9)), e->rang == 0 ? FARBE_UNBRAUCHBAR : FARBE_GEDAEMPFT, m.r(1));
    }
}

}  // namespace

// Both halves use the same measured layout and may set the tooltip; the lower half runs second, so
// its tip wins where both apply.
void bild_reiter(const Menuerahmen& m, const Stromaufbau& a) {
    stromreiter_zeilen(m, a);
    untere_zeilen(m, a);
}

}  // namespace vx
