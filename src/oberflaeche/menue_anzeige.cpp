// The Display tab of the session menu: the four display switches, the eight
// statistics rows, and the two chip groups that choose the drawing path and
// the decoder, with the measuring pass that lays them out first.
#include <algorithm>

#include "src/oberflaeche/panelzeilen.h"
#include "src/oberflaeche/platzhalter.h"
#include "src/oberflaeche/sitzungsmenue.h"
#include "src/oberflaeche/ui_text.h"
#include "src/oberflaeche/ui_umbruch.h"
#include "src/oberflaeche/widgets.h"

namespace vx {

namespace {

// The first adapter that is not integrated and has this slot, or null. The pointer goes into the
// caller's vector, so it is good only while that vector lives unchanged.
const Adapterwahl* erste_karte(const std::vector<Adapterwahl>& adapter, uint8_t steckplatz) {
    for (const Adapterwahl& a : adapter)
        if (a.integriert == 0 && a.steckplatz == steckplatz) return &a;
    return nullptr;
}

// Values above 5 read as "auto" instead of running past the table.
const char* einstellungswort(uint8_t wert) {
    static constexpr const char* WOERTER[] = {"auto", "gpu", "gpu2", "integriert", "cpu", "warp"};
    return wert < 6 ? WOERTER[wert] : "auto";
}

// A switch row of a menu column, grown with the menu; a press yields
// `Umschalten` with its index.
void schalter_listenzeile(const Menuerahmen& m, int32_t spalte, int32_t x, int32_t y, TextKennung beschriftung,
                          bool an, uint8_t index, TextKennung tipp) {
    const Rechteck r{x, y, spalte, m.r(26)};
    if (r.enthaelt(m.zeiger.x, m.zeiger.y)) m.tipp = tipp;
    // einstellungsliste_zeichnen reserves 24 + 42 = 66 beside the widest label and 54 are taken
    // off here, so a label is shortened only once the column has hit its upper limit.
    const std::string text = text_kuerzen(m.ui, text_nachschlagen(m.sprache, beschriftung), spalte - m.r(54),
                                          uint32_t(m.r(14)), m.r(1));
    if (schalter_zeile(m.ui, m.lw, r, text, an, m.f)) m.setzen(menueaktion(MenueTag::Umschalten, index));
}

// One chip of a group: its label, the value a press returns, and the tip with an optional further
// text for hovering. `wert` must not be 255, which auswahl_knoepfe uses for no press and no
// choice.
struct Option {
    std::string beschriftung;
    uint8_t wert = 0;
    TextKennung tipp;
    std::optional<std::string> zusatz;
};

// One group of choice chips placed by the layout; returns the pressed
// value (255 none) and the bottom of the last row.
std::pair<uint8_t, int32_t> auswahl_knoepfe(const Menuerahmen& m, const std::vector<Option>& optionen,
                                            const std::vector<Einstellungslayout::Chip>& plaetze, int32_t zeilen,
                                            int32_t links, int32_t oben, uint8_t gewaehlt) {
    uint8_t gedrueckt = 255;
    // Option i takes place i: both lists follow the order of decoderwahl_zeichnen and must keep
    // doing so.
    for (size_t i = 0; i < optionen.size() && i < plaetze.size(); ++i) {
        const Rechteck r{links + plaetze[i].x, oben + plaetze[i].zeile * m.r(36), plaetze[i].breite, m.r(30)};
        // Places run from top to bottom, so the first chip that would cross m.unten ends the
        // group. The returned bottom still counts all `zeilen`.
        if (r.y + m.r(30) > m.unten) break;
        if (r.enthaelt(m.zeiger.x, m.zeiger.y)) {
            m.tipp = optionen[i].tipp;
            m.tipp_zusatz = optionen[i].zusatz;
        }
        const bool ist_gewaehlt = gewaehlt != 255 && gewaehlt == optionen[i].wert;
        // knopf is called before `ist_gewaehlt` is tested, so the chosen chip is drawn too; a
        // press on it reports nothing.
        if (knopf(m.ui, m.lw, r, optionen[i].beschriftung, ist_gewaehlt ? FARBE_AKZENT : FARBE_GEDAEMPFT,
                  uint32_t(m.r(15)), m.r(2)) &&
            !ist_gewaehlt)
            gedrueckt = optionen[i].wert;
    }
    return {gedrueckt, oben + (zeilen - 1) * m.r(36) + m.r(30)};
}

std::optional<std::string> beschreibung(const Adapterwahl* a, const Sprache& s) {
    if (!a) return std::nullopt;
    return groesse_text(a->adapter, s);
}

std::vector<Option> zeichenweg_optionen(const std::vector<Wahleintrag>& wahl, const std::vector<Adapterwahl>& adapter,
                                        const Sprache& s) {
    std::vector<Option> o;
    for (const Wahleintrag& w : wahl) {
        Option opt{w.beschriftung, w.wert, TextKennung::TipDisplayCpuMac, std::nullopt};
        if (w.wert == 0) {
            opt.tipp = TextKennung::TipDisplayAutoMac;
            // The adapter described in the tip of the automatic chip: the first with `ausgang`
            // set, else the first whose `hersteller` is 0x10DE, else the front of the list. The
            // `!a` in both loops keeps the first hit, and an empty list leaves the tip without
            // extra text.
            const Adapterwahl* a = nullptr;
            for (const Adapterwahl& x : adapter)
                if (!a && x.adapter.ausgang) a = &x;
            for (const Adapterwahl& x : adapter)
                if (!a && x.hersteller == 0x10DE) a = &x;
            if (!a && !adapter.empty()) a = &adapter.front();
            opt.zusatz = beschreibung(a, s);
        } else if (w.wert <= 2) {
            opt.tipp = TextKennung::TipDisplayGpu;
            opt.zusatz = beschreibung(w.adapter, s);
        } else if (w.wert == 3) {
            opt.tipp = TextKennung::TipDisplayIntegrated;
            opt.zusatz = beschreibung(w.adapter, s);
        }
        o.push_back(std::move(opt));
    }
    return o;
}

std::vector<Option> decoder_optionen(const std::vector<Wahleintrag>& wahl, const Sprache& s) {
    std::vector<Option> o;
    for (const Wahleintrag& w : wahl) {
        Option opt{w.beschriftung, w.wert, TextKennung::TipDecoderCpu, std::nullopt};
        if (w.wert == 0) {
            opt.tipp = TextKennung::TipDecoderAutoMac;
        } else if (w.wert <= 2) {
            opt.tipp = TextKennung::TipDecoderGpu;
            opt.zusatz = beschreibung(w.adapter, s);
            // The pointer test also protects `*opt.zusatz`, since beschreibung returns nothing for
            // a null adapter.
            if (w.adapter && w.adapter->hersteller != 0x10DE)
                opt.zusatz = *opt.zusatz + "\n" + txt(s, TextKennung::TipOnly420);
        } else if (w.wert == 3) {
            opt.tipp = TextKennung::TipDecoderIntegrated;
            opt.zusatz = beschreibung(w.adapter, s);
        }
        o.push_back(std::move(opt));
    }
    return o;
}

}  // namespace

// Stored decoder choice to chip value. The two number the same choices differently: stored 1 is
// the CPU, whose chip is 4, and stored 2, 3, 4 are the chips 1, 2, 3. Anything above 4 marks the
// automatic chip.
uint8_t decoderwahl_als_option(uint8_t wahl) {
    static constexpr uint8_t OPTION[] = {0, 4, 1, 2, 3};
    return wahl < 5 ? OPTION[wahl] : 0;
}

// The inverse of decoderwahl_als_option: chip 4 gives 1, and that maps back to 4. Both tables have
// to change together.
uint8_t option_als_decoderwahl(uint8_t option) {
    static constexpr uint8_t WAHL[] = {0, 2, 3, 4, 1};
    return option < 5 ? WAHL[option] : 0;
}

// Builds the list of choices and draws nothing; the layout and both chip groups use it. Automatic
// and CPU are in it whatever adapters there are, with a null pointer; the others point into
// `adapter`, which must outlive the result.
std::vector<Wahleintrag> decoderwahl_zeichnen(const std::vector<Adapterwahl>& adapter, const Sprache& s) {
    // Decides on numbering: a lone card is labelled without a number even in slot 2, but its value
    // stays 2.
    const auto karten = std::count_if(adapter.begin(), adapter.end(), [](const Adapterwahl& a) { return a.integriert == 0; });
    std::vector<Wahleintrag> w;
    w.push_back({txt(s, TextKennung::RoleAuto), 0, nullptr});
    for (uint8_t platz : {uint8_t(1), uint8_t(2)}) {
        const Adapterwahl* a = erste_karte(adapter, platz);
        if (!a) continue;
        std::string text = txt(s, TextKennung::RoleGpu);
        if (karten != 1) {
            const std::string n = std::to_string(platz);
            const Platzhalterpaar paar{"{n}", n};
            text = platzhalter_ersetzen(text_nachschlagen(s, TextKennung::RoleGpuN), {&paar, 1});
        }
        w.push_back({text, platz, a});
    }
    for (const Adapterwahl& a : adapter)
        if (a.integriert != 0) {
            w.push_back({txt(s, TextKennung::RoleIntegrated), 3, &a});
            break;
        }
    w.push_back({txt(s, TextKennung::RoleCpu), 4, nullptr});
    return w;
}

// Measuring pass, which draws nothing; chip places are relative to the group's top left corner.
// Text sizes and spacings must match those used for drawing, or labels outgrow their places.
Einstellungslayout einstellungsliste_zeichnen(Oberflaeche& o, const Sprache& s, const SitzungsmenueWerte& werte,
                                              int32_t breite, float f) {
    const auto r = [f](float v) { return skaliert(v, f); };
    Einstellungslayout lay;
    int32_t beschriftung = 0;
    for (TextKennung k : {TextKennung::Fullscreen, TextKennung::PixelExact, TextKennung::ShowOverlay,
                          TextKennung::NerdMode, TextKennung::Fps, TextKennung::Latency, TextKennung::DecodeTime,
                          TextKennung::Resolution, TextKennung::Codec, TextKennung::Dropped, TextKennung::SecuredWith,
                          TextKennung::Bitrate})
        beschriftung = std::max(beschriftung, textbreite(o, text_nachschlagen(s, k), uint32_t(r(14)), r(1)));
    // At least r(254), at most half the width less r(40). At scale 1 with `breite` 800 and a
    // widest label of 230, 230 + 66 = 296 stays below the limit of 360.
    lay.spalte = std::min(breite / 2 - r(40), std::max(r(254), beschriftung + r(24) + r(42)));

    const std::vector<Wahleintrag> wahl = decoderwahl_zeichnen(werte.adapter, s);
    // The hint is due when the chosen path differs from the one in use. It uses the chip's label
    // if the choice has a chip; einstellungswort covers values without one, such as 5 or a slot
    // with no card.
    if (werte.anzeigewahl != werte.anzeige_in_gebrauch) {
        std::string name = einstellungswort(werte.anzeigewahl);
        for (const Wahleintrag& w : wahl)
            if (w.wert == werte.anzeigewahl) name = w.beschriftung;
        lay.hinweiszeilen = zeilen_umbrechen(o, name + " · " + txt(s, TextKennung::NextStartHint), breite / 2 - r(20),
                                             uint32_t(r(10)));
    }
    const int32_t grenze = breite / 2 - r(20), luecke = r(10);
    int32_t x = 0, zeile = 0;
    for (const Wahleintrag& w : wahl) {
        const int32_t b = textbreite(o, w.beschriftung, uint32_t(r(15)), r(2)) + r(14);
        // `x > 0` keeps a chip wider than the limit from leaving an empty row before it. With a
        // limit of 380 and chips 100 wide, the places are 0, 110 and 220; the fourth would end at
        // 430 and opens a new row.
        if (x > 0 && x + b > grenze) {
            x = 0;
            ++zeile;
        }
        lay.chips.push_back({x, zeile, b});
        x += b + luecke;
    }
    lay.chipzeilen = lay.chips.empty() ? 1 : lay.chips.back().zeile + 1;
    const int32_t hinweise = std::max(int32_t(lay.hinweiszeilen.size()) - 1, 0);
    // The taller of the two columns. At scale 1 the right one takes 26 + 8 * 34 = 298. The left
    // one takes 192 + 2 * 30 = 252 with one chip row and 192 + 2 * 66 = 324 with two, plus 14 for
    // each hint line after the first.
    lay.hoehe = std::max(r(26) + 8 * r(34),
                         r(10) + r(150) + r(32) + 2 * (r(30) + (lay.chipzeilen - 1) * r(36)) + hinweise * r(14));
    return lay;
}

void anzeige_reiter(const Menuerahmen& m, int32_t) {
    const SitzungsmenueWerte& w = m.eingaben.werte;
    const Einstellungslayout lay = einstellungsliste_zeichnen(m.ui, m.sprache, w, m.cw, m.f);
    const int32_t sp = lay.spalte;
    schalter_listenzeile(m, sp, m.cx, m.oben, TextKennung::Fullscreen, w.vollbild, 0, TextKennung::TipFullscreen);
    schalter_listenzeile(m, sp, m.cx, m.oben + m.r(34), TextKennung::PixelExact, w.pixelgenau, 1,
                         TextKennung::TipPixelExact);
    schalter_listenzeile(m, sp, m.cx, m.oben + m.r(68), TextKennung::ShowOverlay, w.statistik_an, 2,
                         TextKennung::TipShowOverlay);
    schalter_listenzeile(m, sp, m.cx, m.oben + m.r(102), TextKennung::NerdMode, w.nerd, 3, TextKennung::TipNerdMode);

    const std::vector<Wahleintrag> wahl = decoderwahl_zeichnen(w.adapter, m.sprache);
    const int32_t halbe = m.cw / 2 - m.r(40);
    const int32_t y1 = m.oben + m.r(140);
    // The heading appears only if the first chip row under it fits too: that row ends at y1 + 10 +
    // 30.
    if (y1 + m.r(40) <= m.unten) {
        const std::string zeile = text_kuerzen(
            m.ui, txt(m.sprache, TextKennung::DisplayLabel) + " · " + anzeigetext_zeile(w.anzeigestand), halbe,
            uint32_t(m.r(11)), m.r(3));
        text_zeichnen(m.ui, m.lw, m.cx, y1, zeile, uint32_t(m.r(11)), FARBE_GEDAEMPFT, m.r(3));
    }
    // Value 5 has no chip, so 255 is passed to mark none.
    const auto [weg, yb] = auswahl_knoepfe(m, zeichenweg_optionen(wahl, w.adapter, m.sprache), lay.chips,
                                           lay.chipzeilen, m.cx, y1 + m.r(10), w.anzeigewahl == 5 ? 255 : w.anzeigewahl);
    if (weg != 255) m.setzen(menueaktion(MenueTag::AnzeigeWaehlen, weg));
    for (size_t k = 0; k < lay.hinweiszeilen.size(); ++k) {
        const int32_t y = yb + m.r(14) + int32_t(k) * m.r(14);
        if (y + m.r(4) > m.unten) break;
        text_zeichnen(m.ui, m.lw, m.cx, y, lay.hinweiszeilen[k], uint32_t(m.r(10)), FARBE_BERNSTEIN, 1);
    }
    // The 32 already hold one hint line, so three lines add 28; the decoder heading stays 18 below
    // the last of them.
    const int32_t y2 = yb + m.r(32) + std::max(int32_t(lay.hinweiszeilen.size()) - 1, 0) * m.r(14);
    if (y2 + m.r(40) <= m.unten) {
        std::string zeile = txt(m.sprache, TextKennung::DecoderLabel);
        if (w.decoder) zeile += " · " + decoder_name(*w.decoder);
        text_zeichnen(m.ui, m.lw, m.cx, y2, text_kuerzen(m.ui, zeile, halbe, uint32_t(m.r(11)), m.r(3)),
                      uint32_t(m.r(11)), FARBE_GEDAEMPFT, m.r(3));
    }
    const auto [dec, ybd] = auswahl_knoepfe(m, decoder_optionen(wahl, m.sprache), lay.chips, lay.chipzeilen, m.cx,
                                            y2 + m.r(10), decoderwahl_als_option(w.decoderwahl));
    (void)ybd;
    // 255 has to be sorted out before the conversion, which would turn it into 0, the automatic
    // choice.
    if (dec != 255) m.setzen(menueaktion(MenueTag::DecoderWaehlen, option_als_decoderwahl(dec)));

    // `sp` is at most half the width less m.r(40), so the left column ends before `xr`.
    const int32_t xr = m.cx + m.cw / 2;
    text_zeichnen(m.ui, m.lw, xr, m.oben + m.r(13) + 5, txt(m.sprache, TextKennung::ShowOverlay), uint32_t(m.r(11)),
                  FARBE_GEDAEMPFT, m.r(3));
    static constexpr TextKennung ZEILEN[] = {TextKennung::Fps,        TextKennung::Latency,  TextKennung::DecodeTime,
                                             TextKennung::Resolution, TextKennung::Codec,    TextKennung::Dropped,
                                             TextKennung::SecuredWith, TextKennung::Bitrate};
    // Row i reads w.stat[i] and reports index 4 + i, following the display switches 0 to 3.
    // ZEILEN, w.stat and whoever handles `Umschalten` must agree on this order.
    for (int32_t i = 0; i < 8; ++i) {
        const int32_t y = m.oben + (i + 1) * m.r(34);
        if (y + m.r(26) > m.unten) break;
        schalter_listenzeile(m, sp, xr, y, ZEILEN[i], w.stat[size_t(i)], uint8_t(4 + i), TextKennung::TipStatRows);
    }
}

}  // namespace vx
