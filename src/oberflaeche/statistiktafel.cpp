/*
 * Turns the inputs of one frame into rows of label, value and colour, lays them out in a panel and
 * draws them straight onto the canvas. Raw floats are checked against a limit first, and a
 * rejected one travels on as an empty optional that ends up as the placeholder text. The row
 * builders append to one shared vector, so the order of the calls is the order on screen. Drawing
 * runs in two passes: the rows are wrapped and measured to find the panel's height, then painted,
 * followed by the optional latency chain, the history and the message line. The HDR panel at the
 * end is independent of all this and animates from the interface's tick counter.
 */
#include "src/oberflaeche/statistiktafel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "src/oberflaeche/effekte.h"
#include "src/oberflaeche/platzhalter.h"
#include "src/oberflaeche/ui_text.h"
#include "src/oberflaeche/ui_umbruch.h"
#include "src/oberflaeche/widgets.h"

namespace vx {

namespace {

// Upper bounds past which a figure is taken as broken rather than shown.
constexpr double GRENZE_MS = 1e6;       // a thousand seconds
// Also bounds the monitor's refresh rate, which goes through monitor().
constexpr double GRENZE_RATE = 1e5;     // frames per second, hertz
constexpr double GRENZE_PROZENT = 1e5;  // many cores' worth

// The range test runs after the finiteness test, and the limit itself still passes. Zero is a
// valid reading, so callers that divide by the result have to exclude it themselves, as the chain
// does with the refresh rate.
std::optional<double> messwert(float v, double grenze) {
    const double d = v;
    if (!std::isfinite(d) || d < 0 || d > grenze) return std::nullopt;
    return d;
}

// One decimal, or the placeholder for an empty value. Values that went through messwert are at
// most 1e6, so their text is far shorter than the buffer.
std::string dezimal(std::optional<double> v) {
    if (!v) return std::string(PLATZHALTER_WERT);
    char puffer[48];
    std::snprintf(puffer, sizeof puffer, "%.1f", *v);
    return puffer;
}

// Rounds half away from zero, so 59.5 becomes "60". llround needs a finite value in range, which
// messwert ensures for the measured figures.
std::string ganz(std::optional<double> v) {
    if (!v) return std::string(PLATZHALTER_WERT);
    return std::to_string(std::llround(*v));
}

// A figure and its unit, kept on one line.
std::string mit_einheit(const std::string& zahl, std::string_view einheit) {
    // The space in between is a fixed one, so that wrapping does not part the number from its
    // unit.
    return zahl + std::string(FESTES_LEERZEICHEN) + std::string(einheit);
}

std::string ms_text(float v) { return mit_einheit(dezimal(messwert(v, GRENZE_MS)), "ms"); }

// Milliseconds available per frame: 60 gives 16.7. Rates 0 and 1 both give 1000, which avoids a
// division by zero.
double bildbudget(uint32_t bildrate) { return 1000.0 / double(bildrate < 2 ? 1 : bildrate); }

// A share of the chain as the bar draws it: broken or negative counts as 0.
double anteil(float v) { return messwert(v, GRENZE_MS).value_or(0.0); }

// The sum is checked, not its parts, so a display time that is not a number makes the whole total
// unshowable. The chain differs here: through anteil it counts such a part as 0 and still draws
// the rest.
std::optional<double> gesamtlatenz(const Latenzwerte& l) {
    return messwert(l.latenz + l.anzeigezeit, GRENZE_MS);
}

// Only the value 1 counts as folded; other values are reduced to 0, matching the tests in
// stromzeilen and strom_kandidat.
Stromformat stromformat(const Strombeschreibung& b) {
    Stromformat f;
    f.codecklasse = b.codec;
    f.v444 = b.voll444;
    f.zehn_bit = b.zehn_bit;
    f.gefaltet = b.gefaltet == 1 ? 1 : 0;
    return f;
}

// Takes the label first, while Statistikzeile stores the value first. Going through this helper
// keeps the two strings from being swapped.
void zeile(std::vector<Statistikzeile>& z, std::string beschriftung, std::string wert, uint32_t farbe) {
    z.push_back({std::move(wert), std::move(beschriftung), farbe});
}

// The total needs a usable latency reading, and so do the encode and network parts. Decode time
// comes from the session's own figure and is shown without one.
void latenzzeilen(std::vector<Statistikzeile>& z, const Sprache& s, const Statistikeingaben& e) {
    const Latenzwerte& l = e.latenz;
    const bool brauchbar = latenz_brauchbar(l);
    if (e.schalter.latenz && brauchbar) {
        const auto gesamt = gesamtlatenz(l);
        const auto halbe = messwert(l.streuung, GRENZE_MS);
        // The spread is halved because it is shown as plus or minus: latency 22, display 8 and
        // spread 6 give "30.0 ±3.0 ms". A broken spread leaves the total readable and puts the
        // placeholder after the sign.
        const std::string wert =
            dezimal(gesamt) + " ±" + mit_einheit(dezimal(halbe ? std::optional(*halbe * 0.5) : std::nullopt), "ms");
        // An unshowable total takes the amber branch too, like one of 40 ms or more.
        zeile(z, txt(s, TextKennung::Latency), wert, gesamt && *gesamt < 40 ? FARBE_AKZENT : FARBE_BERNSTEIN);
    }
    // Nerd mode leaves these two out because the chain below the rows already shows them under the
    // same labels.
    if (e.schalter.teile && brauchbar && !e.schalter.nerd) {
        zeile(z, txt(s, TextKennung::EncodeTime), ms_text(l.encoderzeit), FARBE_HELL);
        zeile(z, txt(s, TextKennung::NetworkTime), ms_text(l.leitungszeit), FARBE_HELL);
    }
    if (e.schalter.teile) zeile(z, txt(s, TextKennung::DecodeTime), ms_text(e.sitzung.decodierzeit), FARBE_HELL);
}

// Adds nothing until a stream description has arrived. The candidate, encoder and colour rows hang
// on the codec switch as well, so they go when it is off.
void stromzeilen(std::vector<Statistikzeile>& z, const Sprache& s, const Statistikeingaben& e) {
    const auto& strom = e.sitzung.strom;
    if (!strom) return;
    if (e.schalter.aufloesung) {
        zeile(z, txt(s, TextKennung::Resolution), std::to_string(strom->breite) + "x" + std::to_string(strom->hoehe),
              FARBE_HELL);
        if (const auto& h = e.anzeige.hostaufloesung) zeile(z, txt(s, TextKennung::StatHostResolution), h->text, h->farbe);
    }
    if (!e.schalter.codec) return;
    std::string codec = decoderstatus_text(stromformat(*strom), s);
    // A folded stream carries a picture of twice the width and height, so 1920x1080 adds
    // "(3840x2160 4:2:0)". Widening to 64 bits before doubling keeps the product from wrapping.
    if (e.schalter.nerd && strom->gefaltet == 1)
        codec += " (" + std::to_string(uint64_t{strom->breite} * 2) + "x" + std::to_string(uint64_t{strom->hoehe} * 2) +
                 " 4:2:0)";
    zeile(z, txt(s, TextKennung::Codec), codec, FARBE_HELL);
    if (e.anzeige.codecwahl) zeile(z, txt(s, TextKennung::CodecChoice), *e.anzeige.codecwahl, FARBE_HELL);
    if (e.anzeige.host_encoder) zeile(z, txt(s, TextKennung::HostEncoder), *e.anzeige.host_encoder, FARBE_HELL);
    // Stays empty when the mark is 2, so that no brightness figures are handed on; hdr_lage sets
    // state 0 for the same mark.
    std::optional<HdrInfo> info;
    if (strom->hdr_marke != 2)
        info = HdrInfo{strom->weiss, strom->mastering_max, strom->mastering_min, strom->max_cll, strom->max_fall};
    const Beschriftung farbe =
        hdr_status_text(e.hdr.zustand, e.hdr.grund, info, e.schalter.nerd, e.hdr.hell_wie_host, s);
    zeile(z, txt(s, TextKennung::StatColor), farbe.text, farbe.farbe);
}

// Empty when the rate is unreported or out of range. The monitor row, the chain's marker and the
// label of the dropped row all read it here and so agree.
std::optional<double> monitor(const Statistikeingaben& e) {
    if (!e.anzeige.monitor_hz) return std::nullopt;
    return messwert(*e.anzeige.monitor_hz, GRENZE_RATE);
}

// The first rows describe this computer; everything after the hostlast check needs a load report
// from the host.
void nerdzeilen(std::vector<Statistikzeile>& z, const Sprache& s, const Statistikeingaben& e) {
    zeile(z, txt(s, TextKennung::DisplayLabel), e.anzeige.anzeigestand, FARBE_HELL);
    zeile(z, txt(s, TextKennung::ClientCpu), mit_einheit(dezimal(messwert(e.anzeige.client_cpu, GRENZE_PROZENT)), "%"), FARBE_HELL);
    if (const auto hz = monitor(e)) zeile(z, txt(s, TextKennung::Monitor), mit_einheit(ganz(hz), "Hz"), FARBE_HELL);
    zeile(z, txt(s, TextKennung::Skipped), std::to_string(e.anzeige.nicht_bereit), FARBE_HELL);
    if (!e.hostlast) return;
    const Hostlast& h = *e.hostlast;
    // Kept as an optional for the colour test: above 85 turns amber, while an unshowable load
    // shows the placeholder in the normal colour.
    const auto cpu = messwert(h.prozessor, GRENZE_PROZENT);
    zeile(z, txt(s, TextKennung::HostCpu),
          mit_einheit(ganz(cpu), "%") + "  (" + mit_einheit(ganz(messwert(h.eigen, GRENZE_PROZENT)), "%") + " Vexandrial)",
          cpu && *cpu > 85 ? FARBE_BERNSTEIN : FARBE_HELL);
    if (h.grafik_vorhanden)
        zeile(z, txt(s, TextKennung::HostGpu), mit_einheit(ganz(messwert(h.grafik, GRENZE_PROZENT)), "%"), FARBE_HELL);
    // A total of 0 counts as unknown and drops the row. Both figures are divided by 1024 before
    // the GB label, so 8192 of 16384 reads "8.0 / 16 GB".
    if (h.speicher_gesamt != 0)
        zeile(z, txt(s, TextKennung::HostRam),
              dezimal(double(h.speicher_belegt) / 1024.0) + " / " + mit_einheit(ganz(double(h.speicher_gesamt) / 1024.0), "GB"),
              h.speicherdruck > 3 ? FARBE_BERNSTEIN : FARBE_HELL);
    // Zero, negative and not-a-number all fail this comparison and add no row. An infinite or
    // oversized time passes it and is then shown as the placeholder.
    if (h.erfassen_bis_kodiert_ms > 0) {
        const auto kodiert = messwert(h.erfassen_bis_kodiert_ms, GRENZE_MS);
        if (e.bildrate) {
            // With a known frame rate the time is set against the frame budget: at 60 frames per
            // second, 18 ms reads "18.0 / 16.7 ms" in amber. An unshowable time is amber as well.
            const double budget = bildbudget(*e.bildrate);
            zeile(z, txt(s, TextKennung::EncodeTime), dezimal(kodiert) + " / " + mit_einheit(dezimal(budget), "ms"),
                  !kodiert || *kodiert > budget ? FARBE_BERNSTEIN : FARBE_HELL);
        } else {
            zeile(z, txt(s, TextKennung::EncodeTime), mit_einheit(dezimal(kodiert), "ms"), FARBE_HELL);
        }
    }
}

// The text together with the size it was measured for; drawing it at another size would break the
// width limit.
struct Legendentext {
    std::string text;
    uint32_t groesse;
};
// A legend label at size 10, else at 9, else shortened at 9, so that it
// stays within `platz` pixels (spacing 1).
Legendentext legendentext(Oberflaeche& o, const std::string& text, int32_t platz) {
    if (textbreite(o, text, 10, 1) <= platz) return {text, 10};
    return {text_kuerzen(o, text, platz, 9, 1), 9};
}

// Asked once per drawing in statistik_zeichnen, where the answer decides both the panel height and
// whether the chain is drawn.
bool kette_gezeigt(const Statistikeingaben& e) { return e.schalter.nerd && latenz_brauchbar(e.latenz); }

// The latency chain below the rows, from baseline y0.
void kette_zeichnen(Oberflaeche& o, Leinwand& l, const Sprache& s, const Statistikeingaben& e, int32_t w, int32_t y0) {
    const Latenzwerte& lw = e.latenz;
    // The geometry uses anteil, so broken readings count as 0 and the coordinates below stay
    // finite.
    const double anzeige = anteil(lw.anzeigezeit);
    const double latenz = anteil(lw.latenz);
    const double gesamt = latenz + anzeige;
    // Zero stands for an unknown frame budget or monitor refresh: both are
    // positive when known.
    const double budget = e.bildrate ? bildbudget(*e.bildrate) : 0.0;
    // messwert lets 0 Hz through, hence the extra test before the division.
    const std::optional<double> hz = monitor(e);
    const double monitorbild = hz && *hz > 0 ? 1000.0 / *hz : 0.0;
    // Leaves headroom behind the total and the markers, and at least 10 ms in all. A total of 30
    // ms at 60 frames and 60 Hz gives max(40.5, 25, 20, 10) = 40.5, which kettenskala turns into
    // 50.
    const double m = std::max({gesamt * 1.35, budget * 1.5, monitorbild * 1.2, 10.0});
    const uint32_t skala = kettenskala(m);
    // The bar spans x = 34 to w + 2. At w = 620 that is 588 pixels, or 11.76 per millisecond on a
    // scale of 50.
    const double px = double(w - 32) / double(skala);
    const int32_t rechts = w + 2;
    // Maps milliseconds to a column and stops at the bar's right end. The minimum is taken as a
    // double, before the cast, so a huge value cannot overflow the integer. On the scale of 50, 30
    // ms lands on 386.
    const auto x_von = [&](double ms) {
        return int32_t(std::min<double>(std::floor(ms * px + 34), rechts));
    };

    const std::string skalentext = std::to_string(skala) + " ms";
    text_zeichnen(o, l, rechts - textbreite(o, skalentext, 10, 1), y0 + 18, skalentext, 10, FARBE_GEDAEMPFT, 1);
    rechteck_fuellen(l, 34, y0 + 28, w - 32, 20, FARBE_GEDAEMPFT, 18);

    const double enc = anteil(lw.encoderzeit), netz = anteil(lw.leitungszeit), dec = anteil(lw.decoderzeit);
    // wert sets the bar's width and has broken readings as 0; roh keeps the reading as it came, so
    // the legend can show the placeholder instead of a false 0.0.
    struct Segment {
        TextKennung kennung;
        double wert;
        float roh;
        uint32_t farbe;
    };
    // Queue is what remains of the latency after encoding, network and decoding: 22 - (6 + 5 + 4)
    // = 7. If the parts add up to more than the latency it is held at 0, and the bar then runs
    // past the total's mark. The order here is the order in the bar and in the legend.
    const std::array<Segment, 5> segmente{{
        {TextKennung::Queue, std::max(latenz - (enc + netz + dec), 0.0), float(std::max(latenz - (enc + netz + dec), 0.0)),
         FARBE_GEDAEMPFT},
        {TextKennung::EncodeTime, enc, lw.encoderzeit, FARBE_PINK},
        {TextKennung::NetworkTime, netz, lw.leitungszeit, FARBE_AKZENT},
        {TextKennung::DecodeTime, dec, lw.decoderzeit, FARBE_HELL},
        {TextKennung::DisplayStage, anzeige, lw.anzeigezeit, FARBE_VIOLETT},
    }};
    int32_t x = 34;
    bool abgeschnitten = false;
    for (const Segment& seg : segmente) {
        // Each width is rounded down on its own, so the bar may end a few pixels short of the
        // total's mark.
        const double voll = std::floor(seg.wert * px);
        int32_t breite = int32_t(std::min<double>(voll, rechts - x));
        // Set when a segment does not fit into the rest of the bar, as happens with totals above
        // 800 ms, the largest scale.
        if (voll > rechts - x) abgeschnitten = true;
        breite = std::max(breite, 0);
        // The last two pixels of a segment stay free as a gap. Narrower segments are not drawn but
        // still move x on.
        if (breite >= 2) {
            rechteck_fuellen(l, x, y0 + 28, breite - 2, 20, seg.farbe, 210);
            linie_waagrecht(l, x, y0 + 28, breite - 2, seg.farbe, 255);
        }
        x = std::min(x + breite, rechts);
    }
    // Three amber lines, fading inwards from the right end, show that the bar was cut off.
    if (abgeschnitten) {
        linie_senkrecht(l, w + 1, y0 + 28, 20, FARBE_BERNSTEIN, 255);
        linie_senkrecht(l, w, y0 + 28, 20, FARBE_BERNSTEIN, 195);
        linie_senkrecht(l, w - 1, y0 + 28, 20, FARBE_BERNSTEIN, 135);
    }
    const auto streuung = messwert(lw.streuung, GRENZE_MS);
    // The band is as wide as the whole spread, centred on the total and clipped to the bar: 6 ms
    // at 11.76 pixels per millisecond gives 35 pixels to each side. The line through its centre is
    // drawn with the band, so both are missing when the spread is 0 or broken.
    if (streuung && *streuung > 0) {
        const int32_t c = x_von(gesamt);
        // Capped as a double before the cast, so that c - halb and c + halb stay within the
        // integer's range.
        const int32_t halb = int32_t(std::min<double>(std::floor(*streuung * 0.5 * px), 1e6));
        const int32_t von = std::max(c - halb, 34), bis = std::min(c + halb, rechts);
        if (bis > von) rechteck_fuellen(l, von, y0 + 28, bis - von, 20, FARBE_HELL, 45);
        linie_senkrecht(l, c, y0 + 24, 28, FARBE_HELL, 255);
    }

    // Markers for one frame and one monitor refresh.
    struct Marke {
        double ms;
        std::string text;
        uint32_t farbe;
    };
    std::vector<Marke> marken;
    if (budget > 0) marken.push_back({budget, txt(s, TextKennung::OneFrame) + " · " + dezimal(budget) + " ms", FARBE_PINK});
    if (monitorbild > 0)
        marken.push_back({monitorbild, txt(s, TextKennung::Monitor) + " · " + dezimal(monitorbild) + " ms", FARBE_VIOLETT});
    // Index of the marker further left, whose label goes to the left of its line while the other
    // goes to the right, so the two texts point away from each other. At 60 frames (16.7 ms) and
    // 144 Hz (6.9 ms) it is 1. Equal values keep 0.
    size_t kleinere = 0;
    if (marken.size() == 2 && marken[1].ms < marken[0].ms) kleinere = 1;
    for (size_t i = 0; i < marken.size(); ++i) {
        const int32_t mx = x_von(marken[i].ms);
        linie_senkrecht(l, mx, y0 + 23, 30, marken[i].farbe, 255);
        linie_senkrecht(l, mx - 1, y0 + 23, 30, marken[i].farbe, 70);
        linie_senkrecht(l, mx + 1, y0 + 23, 30, marken[i].farbe, 70);
        const int32_t tb = textbreite(o, marken[i].text, 10, 1);
        // A single marker has its label on the right. The clamps keep labels from starting left of
        // the bar or too close to its right end.
        const int32_t tx = marken.size() == 2 && i == kleinere ? std::max(34, mx - 6 - tb) : std::min(mx + 6, w - 88);
        text_zeichnen(o, l, tx, y0 + 74, marken[i].text, 10, FARBE_GEDAEMPFT, 1);
    }

    // Ticks lie 2 ms apart while there is room for their numbers. At w = 620 that holds up to a
    // scale of 80 (7.35 pixels per millisecond); from 120 on they are 10 ms apart.
    const uint32_t schritt = px >= 7 ? 2 : 10;
    for (uint32_t t = 0; t <= skala; t += schritt) {
        const int32_t tx = x_von(double(t));
        linie_senkrecht(l, tx, y0 + 48, 4, FARBE_GEDAEMPFT, 120);
        const std::string zahl = std::to_string(t);
        text_zeichnen(o, l, tx - textbreite(o, zahl, 9, 0) / 2, y0 + 64, zahl, 9, FARBE_GEDAEMPFT, 0);
    }

    // Five equal legend columns, one per segment: (620 - 32) / 5 = 117 pixels, which leaves 99 for
    // a label.
    const int32_t spalte = (w - 32) / 5;
    // A label ends a few pixels before the next column's swatch.
    const int32_t platz = spalte - 14 - 4;
    // An unknown budget is 0 and marks no bottleneck, however long the total.
    const bool ueber_budget = budget > 0 && gesamt > budget;
    for (size_t i = 0; i < segmente.size(); ++i) {
        const Segment& seg = segmente[i];
        const int32_t sx = 34 + int32_t(i) * spalte;
        rechteck_fuellen(l, sx, y0 + 85, 9, 9, seg.farbe, 230);
        // A stage is highlighted when it takes more than half of a total that exceeds the frame
        // budget: 16 of 30 ms at 60 frames per second qualifies, 15 does not.
        const bool engpass = ueber_budget && seg.wert > gesamt / 2;
        const Legendentext b = legendentext(o, txt(s, seg.kennung), platz);
        text_zeichnen(o, l, sx + 14, y0 + 94, b.text, b.groesse, engpass ? FARBE_BERNSTEIN : FARBE_GEDAEMPFT, 1);
        text_zeichnen(o, l, sx + 14, y0 + 111, ms_text(seg.roh), 12, engpass ? FARBE_BERNSTEIN : FARBE_HELL, 1);
        if (engpass) text_zeichnen(o, l, sx + 14, y0 + 127, txt(s, TextKennung::Bottleneck), 9, FARBE_BERNSTEIN, 2);
    }
}

// One column per sample with the newest at the right edge. When there are more samples than
// columns, the oldest are left out; an empty history draws the background alone.
void verlauf(Leinwand& l, const std::vector<float>& werte, int32_t w, int32_t h) {
    rechteck_fuellen(l, 32, h - 12, w - 28, 20, FARBE_NACHT, 180);
    const size_t n = std::min(werte.size(), size_t(w - 28));
    const size_t start = werte.size() - n;
    for (size_t i = 0; i < n; ++i) {
        const float roh = werte[start + i];
        // clamp would pass a value that is not a number straight through to the integer cast, so
        // it is replaced by 0 first. The full height of 20 pixels stands for 130 frames per
        // second; 60 gives 9.
        const double v = std::isfinite(roh) ? std::clamp(double(roh), 0.0, 130.0) : 0.0;
        const int32_t hoehe = int32_t(v / 130.0 * 20.0);
        const int32_t x = w - int32_t(n) + int32_t(i) + 4;
        linie_senkrecht(l, x, h + 8 - hoehe, hoehe, FARBE_PINK, 150);
        const int32_t y = h + 8 - hoehe;
        // The bright tip is written straight into the canvas memory, so it needs its own bounds
        // check and has to add itself to the changed area.
        if (x >= 0 && y >= 0 && x < l.breite_i() && y < l.hoehe_i()) {
            l.zeile(y)[x] = FARBE_PINK;
            l.geaendert_erweitern(x, y);
        }
    }
}

}  // namespace

// Gates the latency rows and the chain. The single stages, the spread and the display time are not
// checked here, so users of those fields still have to run them through messwert or anteil.
bool latenz_brauchbar(const Latenzwerte& l) {
    return l.vorhanden && std::isfinite(l.latenz) && l.latenz > 0 && double(l.latenz) <= GRENZE_MS;
}

// The row builders look at this copy, not at the settings. A new switch has to be copied here too,
// or its default from the struct stays in force.
Statistikschalter statistikschalter(const Einstellungen& e) {
    Statistikschalter s;
    s.fps = e.stat_fps;
    s.latenz = e.stat_latenz;
    s.teile = e.stat_teile;
    s.aufloesung = e.stat_aufloesung;
    s.codec = e.stat_codec;
    s.verworfen = e.stat_verworfen;
    s.code = e.stat_code;
    s.datenrate = e.stat_datenrate;
    s.nerd = e.nerd;
    return s;
}

// An empty result makes stromzeilen leave out the encoder row.
std::optional<std::string> host_encoder_name(uint8_t code) {
    switch (code) {
        case 1: return "NVIDIA (NVENC)";
        case 2: return "Intel (QSV)";
        case 3: return "AMD (AMF)";
        case 4: return "Apple (VideoToolbox)";
        case 5: return "Microsoft (Media Foundation)";
        default: return std::nullopt;
    }
}

// Picks the first step that holds m, so 40.5 gives 50 and exactly 50 stays 50. This relies on the
// steps being in rising order. Above 400 the answer is 800 even if m is larger, and the bar is
// then cut off.
uint32_t kettenskala(double m) {
    for (uint32_t s : {10u, 20u, 30u, 50u, 80u, 120u, 200u, 400u})
        if (double(s) >= m) return s;
    return 800;
}

// Rows for the adapted frame rate and the decoder have no switch of their own and appear whenever
// their value is present.
std::vector<Statistikzeile> statistik_zeilen(const Sprache& s, const Statistikeingaben& e) {
    std::vector<Statistikzeile> z;
    if (e.schalter.fps) {
        const auto fps = messwert(e.fps, GRENZE_RATE);
        // An unreadable rate is amber, like one of 50 or less.
        zeile(z, txt(s, TextKennung::Fps), ganz(fps), fps && *fps > 50 ? FARBE_AKZENT : FARBE_BERNSTEIN);
    }
    if (e.angepasst) zeile(z, txt(s, TextKennung::FpsAdapted), std::to_string(*e.angepasst), FARBE_BERNSTEIN);
    latenzzeilen(z, s, e);
    stromzeilen(z, s, e);
    if (e.decoder.art) {
        std::string name = decoder_name(*e.decoder.art);
        if (e.schalter.nerd && e.decoder.detail) name += " · " + *e.decoder.detail;
        zeile(z, txt(s, TextKennung::DecoderLabel), name,
              *e.decoder.art == DecoderArt::Hardware ? FARBE_AKZENT : FARBE_HELL);
    }
    if (e.schalter.datenrate && e.anzeige.datenrate)
        zeile(z, txt(s, TextKennung::Bitrate), e.anzeige.datenrate->text, e.anzeige.datenrate->farbe);
    if (e.schalter.verworfen) {
        std::string beschriftung = txt(s, TextKennung::Dropped);
        // With a known refresh rate the label names it, rounded to whole hertz; below 1 Hz or
        // without a rate the plain label stays.
        if (const auto hz = monitor(e); hz && *hz >= 1) {
            const std::string zahl = ganz(hz);
            const Platzhalterpaar paar{"{hz}", zahl};
            beschriftung = platzhalter_ersetzen(text_nachschlagen(s, TextKennung::DroppedHz), {&paar, 1});
        }
        zeile(z, beschriftung, std::to_string(e.sitzung.nicht_angezeigt), FARBE_HELL);
        // Frame pacing has no switch of its own and follows the one for dropped frames.
        if (e.anzeige.bildtakt) zeile(z, txt(s, TextKennung::FramePacing), *e.anzeige.bildtakt, FARBE_HELL);
    }
    if (e.schalter.code && e.vergleichscode) zeile(z, txt(s, TextKennung::SecuredWith), *e.vergleichscode, FARBE_AKZENT);
    if (e.schalter.nerd) nerdzeilen(z, s, e);
    return z;
}

// Returning early also skips the message line, so with no row and no chain a lost connection is
// not reported here.
void statistik_zeichnen(Oberflaeche& o, Leinwand& l, const Sprache& s, const Statistikeingaben& e) {
    const std::vector<Statistikzeile> zeilen = statistik_zeilen(s, e);
    const bool kette = kette_gezeigt(e);
    if (zeilen.empty() && !kette) return;
    const int32_t w = e.schalter.nerd ? 620 : 300;

    // The wrapped form of one row, kept from the measuring pass so that the drawing pass uses the
    // same lines and the same height.
    struct Gesetzt {
        Textblock block;
        std::vector<std::string> wertzeilen;
        int32_t hoehe = 0;
    };
    std::vector<Gesetzt> gesetzt;
    int32_t summe = 0;
    for (const Statistikzeile& z : zeilen) {
        Gesetzt g;
        g.block = textblock_setzen(o, w, z.beschriftung, z.wert);
        // A value that does not fit beside its label is broken into lines of its own, placed below
        // the label. This call returns those lines, not a width.
        if (!g.block.wert_passt) g.wertzeilen = textbreite_13(o, w, z.wert);
        // 18 pixels per line and 4 between rows: one line takes 22, two take 40. The drawing pass
        // moves y by this same height.
        g.hoehe = int32_t(g.block.zeilen.size() + g.wertzeilen.size()) * 18 + 4;
        summe += g.hoehe;
        gesetzt.push_back(std::move(g));
    }
    // 72 covers the top margin and the history at the foot; the chain needs another 150. These
    // figures belong to the fixed offsets in kette_zeichnen and verlauf and have to change
    // together with them.
    const int32_t h = summe + (kette ? 222 : 72);
    tafel_zeichnen(l, 18, 18, w, h, FARBE_AKZENT);

    int32_t y = 48;
    for (size_t i = 0; i < zeilen.size(); ++i) {
        const Gesetzt& g = gesetzt[i];
        const int32_t n = int32_t(g.block.zeilen.size());
        for (int32_t k = 0; k < n; ++k)
            text_zeichnen(o, l, 34, y + 18 * k, g.block.zeilen[size_t(k)], 12, FARBE_GEDAEMPFT, 1);
        const int32_t wb = textbreite(o, zeilen[i].wert, 13, 1);
        if (g.block.wert_passt) {
            // The value sits on the label's last line, right-aligned to w + 2. The maximum keeps
            // it on the first line when the label has no lines.
            text_zeichnen(o, l, w + 2 - wb, y + 18 * std::max(n - 1, 0), zeilen[i].wert, 13, zeilen[i].farbe, 1);
        } else {
            for (size_t j = 0; j < g.wertzeilen.size(); ++j) {
                const std::string& t = g.wertzeilen[j];
                text_zeichnen(o, l, w + 2 - textbreite(o, t, 13, 1), y + 18 * (n + int32_t(j)), t, 13, zeilen[i].farbe, 1);
            }
        }
        // Gold rows get sparkles around the value. A height of 22 means a single line; otherwise
        // the box moves down 18 pixels to the second line.
        if (zeilen[i].farbe == FARBE_GOLD) {
            const bool einzeilig = g.hoehe == 22;
            funkeln_zeichnen(l, Rechteck{w - wb, einzeilig ? y - 13 : y + 5, wb + 4, 16}, o.takt, 3, 3, 255, 5);
        }
        y += g.hoehe;
    }
    if (kette) kette_zeichnen(o, l, s, e, w, y);
    verlauf(l, e.fps_verlauf, w, h);

    // A message from the session takes precedence over the notice of a lost connection. The line
    // stands 20 pixels below the panel's lower edge.
    std::optional<std::string> zeile_unten = e.sitzung.meldung;
    if (!zeile_unten && !e.sitzung.verbunden) zeile_unten = txt(s, TextKennung::ConnectionLost);
    if (zeile_unten) text_zeichnen(o, l, 18, h + 38, *zeile_unten, 13, FARBE_BERNSTEIN, 1);
}

// ---------------------------------------------------------------------------
// HDR panel

namespace {

constexpr uint32_t HDR_GRUND = 0x0D0A04;

}  // namespace

void hdr_tafel_zeichnen(Oberflaeche& o, Leinwand& l, int32_t b, uint32_t deckkraft) {
    // Every opacity below is scaled from this value, so the whole panel fades together: at 128 the
    // background's 215 becomes 107.
    const uint32_t a = std::min<uint32_t>(deckkraft, 255);
    if (a == 0) return;
    static constexpr char32_t TITEL[] = {U'H', U'D', U'R'};
    static constexpr std::string_view UNTERTITEL = "HDR10 · PQ";
    int32_t tw = 0;
    // Adds up the advances plus 10 pixels of spacing per letter. A missing glyph adds nothing and
    // is skipped when drawing too, so the title stays centred. The spacing after the last letter
    // is taken off where the width is used.
    for (char32_t z : TITEL)
        if (const GlyphenEintrag* g = glyphe_finden(o, z, 44)) tw += g->vorschub_ganz + 10;
    const int32_t sw = textbreite(o, UNTERTITEL, 11, 3) - 3;
    const int32_t innen = std::max(tw - 10, sw);

    const int32_t pw = innen + 84;
    const int32_t x0 = b / 2 - pw / 2;
    rechteck_fuellen_schnell(l, x0, 28, pw, 96, HDR_GRUND, a * 215 / 255);
    ecken_zeichnen(l, x0, 28, pw, 96, FARBE_GOLD, a, 16);
    linie_waagrecht(l, x0 + 16, 28, innen + 52, FARBE_GOLD, a * 60 / 255);
    linie_waagrecht(l, x0 + 16, 123, innen + 52, FARBE_GOLD, a * 60 / 255);

    // Title: a cream-gold-bronze gradient by row with a slanted bright band
    // sweeping across it.
    const int32_t tx = b / 2 - (tw - 10) / 2;
    // One sweep takes 300 ticks. The band starts 54 pixels left of the title and ends beyond its
    // right side, so the jump back to the start is not seen.
    const int64_t p = int64_t(o.takt % 300);
    const int64_t verschub = -((int64_t{tw} + 184) * p) / 300;
    const auto titelfarbe = [&](int32_t x, int32_t y) {
        // Rows 53 to 87 run through the gradient from 0 to 255 (34 * 7.5); rows outside keep the
        // colour of the nearer end.
        const int32_t r = y - 53;
        const uint32_t f = r < 0 ? 0 : uint32_t(double(std::min(r, 34)) * 7.5);
        uint32_t farbe = hdr_verlauf_farbe(f);
        // Distance from the band, shifted by one pixel for every two rows, which gives the slant.
        const int64_t u = verschub - tx + (87 - y) / 2 + x;
        const int64_t e = std::llabs(u + 54);
        // The band is 11 pixels wide and fades from 210 in its centre to 35 at its edge.
        if (e <= 5) farbe = zu_weiss(farbe, std::min<uint32_t>(uint32_t((6 - e) * 210 / 6), 255));
        return farbe;
    };
    int32_t stift = tx;
    for (char32_t z : TITEL) {
        const GlyphenEintrag* g = glyphe_finden(o, z, 44);
        if (!g) continue;
        glyphe_malen(l, *g, stift, 86, titelfarbe, a);
        stift += g->vorschub_ganz + 10;
    }
    // One strong line with two weaker pairs around it makes the underline look as if it glows.
    linie_waagrecht(l, tx - 6, 95, tw + 2, FARBE_GOLD, a * 200 / 255);
    for (int32_t y : {94, 96}) linie_waagrecht(l, tx - 6, y, tw + 2, FARBE_GOLD, a * 60 / 255);
    for (int32_t y : {93, 97}) linie_waagrecht(l, tx - 6, y, tw + 2, FARBE_GOLD, a * 18 / 255);

    const uint32_t oc = std::min<uint32_t>(a * 220 / 255, 255);
    int32_t sx = b / 2 - sw / 2;
    // Drawn glyph by glyph so that it can use the panel's opacity. The step of 3 has to match the
    // spacing with which sw was measured, or the line is no longer centred.
    for (char32_t z : zeichen_lesen(UNTERTITEL)) {
        const GlyphenEintrag* g = glyphe_finden(o, z, 11);
        if (!g) continue;
        glyphe_malen(l, *g, sx, 112, [](int32_t, int32_t) { return HDR_CREME; }, oc);
        sx += g->vorschub_ganz + 3;
    }

    // The sparkles come last so that they lie on top of the title and the frame.
    funkeln_zeichnen(l, Rechteck{tx - 14, 42, tw + 18, 50}, o.takt, 7, 8, a, 3);
    funkeln_zeichnen(l, Rechteck{x0 + 4, 32, innen + 76, 88}, o.takt, 5, 4, a, 4);
}

}  // namespace vx
