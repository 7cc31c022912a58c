// The Benchmark tab of the session menu: the selection (codec, data-rate
// and frame-rate chips, duration, test pattern), Start or Cancel, the
// progress line, the result table with its scroll bar, and the
// recommendation with Apply. It draws what it is handed and reports clicks;
// running the benchmark is the application's.
#include <algorithm>
#include <cstdio>

#include "src/kern/zahltext.h"
#include "src/oberflaeche/panelzeilen.h"
#include "src/oberflaeche/platzhalter.h"
#include "src/oberflaeche/sitzungsmenue.h"
#include "src/oberflaeche/ui_text.h"
#include "src/oberflaeche/ui_umbruch.h"
#include "src/oberflaeche/widgets.h"

namespace vx {

namespace {

// raten_zeile sets the frame-rate group after exactly five of these chips (`5 * m.r(50)`), so a
// longer list needs that offset changed as well.
constexpr uint32_t RATEN[] = {10, 25, 50, 100, 150};
constexpr uint16_t BILDRATEN[] = {60, 120};

// T is deduced from both arguments, so list and value need the same element type: a u16 rate
// against a u32 list does not compile.
template <typename T>
bool enthalten(const std::vector<T>& liste, T wert) {
    return std::find(liste.begin(), liste.end(), wert) != liste.end();
}

uint32_t g(const Menuerahmen& m, float v) { return uint32_t(m.r(v)); }

// False as long as no benchmark view exists, so the selection rows may ask before the first run.
bool laeuft(const SitzungsmenueWerte& w) { return w.benchmark && w.benchmark->laeuft; }

// Chips for the entries of rank 1 that are not folded, until the next would cross the right edge;
// a click reports the entry's `gruppe`, not its name.
void codec_zeile(const Menuerahmen& m, int32_t y0) {
    const SitzungsmenueWerte& w = m.eingaben.werte;
    const int32_t x0 = m.cx, rechts = m.cx + m.cw;
    text_zeichnen(m.ui, m.lw, x0, y0 + m.r(16), txt(m.sprache, TextKennung::Codec), g(m, 11), FARBE_GEDAEMPFT, m.r(3));
    int32_t x = x0 + m.r(96);
    for (const Codeceintrag& e : w.codecliste) {
        if (e.rang != 1 || e.gefaltet) continue;
        const int32_t breite = textbreite(m.ui, e.name, g(m, 11), m.r(1)) + m.r(18);
        if (x + breite > rechts) break;
        // `auslassen` lists what is left out, so a chip is lit when its group is missing there; an
        // empty list lights them all.
        const bool aktiv = !enthalten(w.benchmark_wahl.auslassen, e.gruppe);
        if (reiter_zeile(laeuft(w), m.zeiger, m.f, m.f, m.ui, m.lw, {x, y0, breite, m.r(24)}, e.name, aktiv))
            m.setzen(menueaktion(MenueTag::BenchmarkCodec, e.gruppe));
        x += breite + m.r(8);
    }
}

void raten_zeile(const Menuerahmen& m, int32_t y1) {
    const SitzungsmenueWerte& w = m.eingaben.werte;
    const int32_t x0 = m.cx;
    text_zeichnen(m.ui, m.lw, x0, y1 + m.r(16), "Mbit/s", g(m, 11), FARBE_GEDAEMPFT, m.r(3));
    for (size_t i = 0; i < std::size(RATEN); ++i) {
        const Rechteck r{x0 + m.r(96) + int32_t(i) * m.r(50), y1, m.r(44), m.r(24)};
        if (reiter_zeile(laeuft(w), m.zeiger, m.f, m.f, m.ui, m.lw, r, std::to_string(RATEN[i]),
                         enthalten(w.benchmark_wahl.raten, RATEN[i])))
            m.setzen(menueaktion(MenueTag::BenchmarkDatenrate, RATEN[i]));
    }
    int32_t x = x0 + m.r(96) + 5 * m.r(50) + m.r(24);
    const std::string fps = txt(m.sprache, TextKennung::BenchColFps);
    text_zeichnen(m.ui, m.lw, x, y1 + m.r(16), fps, g(m, 11), FARBE_GEDAEMPFT, m.r(3));
    x += textbreite(m.ui, fps, g(m, 11), m.r(3)) + m.r(16);
    for (size_t i = 0; i < std::size(BILDRATEN); ++i) {
        const Rechteck r{x + int32_t(i) * m.r(50), y1, m.r(44), m.r(24)};
        if (reiter_zeile(laeuft(w), m.zeiger, m.f, m.f, m.ui, m.lw, r, std::to_string(BILDRATEN[i]),
                         enthalten(w.benchmark_wahl.bildraten, BILDRATEN[i])))
            m.setzen(menueaktion(MenueTag::BenchmarkBildrate, BILDRATEN[i]));
    }
}

// Duration, test pattern and Start or Cancel share this row. While a benchmark runs the controls
// are still drawn, but apart from Cancel their presses are dropped.
void dauer_zeile(const Menuerahmen& m, int32_t y2) {
    const SitzungsmenueWerte& w = m.eingaben.werte;
    const bool blockiert = laeuft(w);
    const int32_t x0 = m.cx;
    const std::string dauer = txt(m.sprache, TextKennung::BenchDuration);
    text_zeichnen(m.ui, m.lw, x0, y2 + m.r(16), dauer, g(m, 11), FARBE_GEDAEMPFT, m.r(3));
    const int32_t breite = textbreite(m.ui, dauer, g(m, 11), m.r(3));
    const Rechteck minus{x0 + m.r(16) + breite, y2, m.r(28), m.r(24)};
    const Rechteck plus{minus.x + m.r(80), y2, m.r(28), m.r(24)};
    const uint32_t farbe = blockiert ? FARBE_GEDAEMPFT : FARBE_AKZENT;
    // Both results are taken before `blockiert` is looked at, because the knopf calls also draw
    // the buttons. The labels are empty: minus and plus are painted as bars below.
    const bool minus_geklickt = knopf(m.ui, m.lw, minus, "", farbe, 15, 2);
    const bool plus_geklickt = knopf(m.ui, m.lw, plus, "", farbe, 15, 2);
    for (const Rechteck& k : {minus, plus})
        rechteck_fuellen(m.lw, k.x + m.r(9), k.y + k.h / 2, m.r(10), 2, FARBE_AKZENT, 255);
    rechteck_fuellen(m.lw, plus.x + plus.w / 2 - 1, plus.y + plus.h / 2 - m.r(5), 2, m.r(10), FARBE_AKZENT, 255);
    const std::string wert = std::to_string(w.benchmark_wahl.sekunden) + " s";
    const int32_t wb = textbreite(m.ui, wert, g(m, 13), m.r(1));
    // The number is centred between the buttons: minus covers 0 to 28 and plus 80 to 108, so the
    // middle is at 54.
    text_zeichnen(m.ui, m.lw, minus.x + m.r(54) - wb / 2, y2 + m.r(16), wert, g(m, 13), FARBE_HELL, m.r(1));
    if (Rechteck{x0, y2, plus.x + plus.w - x0, m.r(24)}.enthaelt(m.zeiger.x, m.zeiger.y))
        m.tipp = TextKennung::TipBenchDuration;
    // The action carries the step, -1 or +1, not the new duration.
    if (!blockiert && minus_geklickt) m.setzen(menueaktion(MenueTag::BenchmarkDauer, -1));
    if (!blockiert && plus_geklickt) m.setzen(menueaktion(MenueTag::BenchmarkDauer, 1));

    const std::string muster = txt(m.sprache, TextKennung::BenchTestPattern);
    // The switch and the buttons' labels grow with the menu like the rows
    // around them.
    const Rechteck schalter{plus.x + m.r(28) + m.r(36), y2, textbreite(m.ui, muster, g(m, 14), m.r(1)) + m.r(64),
                            m.r(24)};
    if (schalter.enthaelt(m.zeiger.x, m.zeiger.y)) m.tipp = TextKennung::TipBenchTestPattern;
    if (schalter_zeile(m.ui, m.lw, schalter, muster, w.benchmark_wahl.testbild, m.f) && !blockiert)
        m.setzen(menueaktion(MenueTag::BenchmarkTestbild));

    // Start and Cancel share one rectangle, and `blockiert` picks which of them exists. It is 30
    // high and begins 3 above the row, so it is centred on the row's 24.
    const Rechteck start{x0 + m.cw - m.r(160), y2 - m.r(3), m.r(160), m.r(30)};
    if (start.enthaelt(m.zeiger.x, m.zeiger.y)) m.tipp = TextKennung::TipBenchStart;
    if (blockiert) {
        if (knopf(m.ui, m.lw, start, txt(m.sprache, TextKennung::BenchAbort), FARBE_PINK, g(m, 15), m.r(2)))
            m.setzen(menueaktion(MenueTag::BenchmarkAbbrechen));
    } else if (knopf(m.ui, m.lw, start, txt(m.sprache, TextKennung::BenchStart), FARBE_AKZENT, g(m, 15), m.r(2))) {
        m.setzen(menueaktion(MenueTag::BenchmarkStarten));
    }
}

std::string schritt_text(const Sprache& s, uint64_t n, uint64_t gesamt) {
    const std::string nt = std::to_string(n), mt = std::to_string(gesamt);
    const Platzhalterpaar paare[] = {{"{n}", nt}, {"{m}", mt}};
    return platzhalter_ersetzen(text_nachschlagen(s, TextKennung::BenchStep), paare);
}

// Phase 3 and anything above it read as measuring. The numbers come from the cast in
// codec_zeile_text, so reordering the benchmark's own phase values changes the text shown here.
TextKennung phasentext(uint8_t phase) {
    switch (phase) {
        case 0: return TextKennung::CodecSwitching;
        case 1: return TextKennung::BenchPhaseSettings;
        case 2: return TextKennung::BenchPhaseSettle;
        default: return TextKennung::BenchPhaseMeasure;
    }
}

// The hint before the first run; nothing else below it.
void hinweis(const Menuerahmen& m, int32_t y3) {
    const SitzungsmenueWerte& w = m.eingaben.werte;
    const std::string text =
        txt(m.sprache, w.benchmark_wahl.testbild ? TextKennung::BenchHintPattern : TextKennung::BenchHint);
    const std::vector<std::string> zeilen = zeilen_umbrechen(m.ui, text, m.cw, g(m, 10));
    for (size_t k = 0; k < zeilen.size(); ++k)
        text_zeichnen(m.ui, m.lw, m.cx, y3 + int32_t(k) * m.r(15), zeilen[k], g(m, 10), FARBE_GEDAEMPFT, 1);
    if (Rechteck{m.cx, y3 - m.r(12), m.cw, int32_t(zeilen.size()) * m.r(15)}.enthaelt(m.zeiger.x, m.zeiger.y))
        m.tipp = TextKennung::TipBenchHint;
}

void statuszeile(const Menuerahmen& m, const BenchmarkAnsicht& a, int32_t y3) {
    const std::string punkt = " \xC2\xB7 ";
    // `schritt` counts from 0, so the line shows one more. After the run it shows how many results
    // there are: stopped with 7 results of 12 steps, it reads 7 and 12.
    if (a.laeuft) {
        const std::string z = schritt_text(m.sprache, a.schritt + 1, a.schritte) + punkt + a.schritt_text + punkt +
                              txt(m.sprache, phasentext(a.phase));
        text_zeichnen(m.ui, m.lw, m.cx, y3, z, g(m, 11), FARBE_HELL, m.r(1));
        return;
    }
    const std::string z = txt(m.sprache, a.abgebrochen ? TextKennung::BenchAborted : TextKennung::BenchDone) + punkt +
                          schritt_text(m.sprache, a.ergebnisse.size(), a.schritte) + punkt + a.datei;
    text_zeichnen(m.ui, m.lw, m.cx, y3, z, g(m, 11), FARBE_GEDAEMPFT, m.r(1));
}

// Draws the header, the scroll bar and the rows that fit between y4 and the recommendation. Row
// height follows the menu's scale, while the text size has a factor of its own.
void tabelle(const Menuerahmen& m, const BenchmarkAnsicht& a, int32_t y4) {
    const int32_t x0 = m.cx, h = m.r(15);
    // empfehlung draws its rule at m.unten - 52, so ending 58 above m.unten leaves 6 between them.
    const int32_t nutzhoehe = m.unten - m.r(58) - y4;
    // At scale 1 a height of 200 gives (200 - 18) / 15 = 12 rows; the 18 are the header. A menu
    // too low for one row gives 0, not a negative count that would turn huge as u64.
    const int32_t sichtbar = std::max(0, (nutzhoehe - m.r(18)) / h);
    // Row count and table area are left in the shared `m.ui`. The area is 14 wider than the table
    // so that it takes in the scroll bar, which covers 6 to 10 past the right edge.
    m.ui.textzeilen_sichtbar = uint64_t(sichtbar);
    m.ui.textbereich = Rechteck{x0, y4 - m.r(10), m.cw + m.r(14), m.r(10) + nutzhoehe};

    // 170 go to the codec name and the rest to eleven equal columns: a width of 830 gives 60 each.
    const int32_t spalte = (m.cw - m.r(170)) / 11;
    const std::string koepfe[] = {txt(m.sprache, TextKennung::BenchColFps),    "Mbit/s",
                                  txt(m.sprache, TextKennung::BenchMeasured),  txt(m.sprache, TextKennung::BenchChain),
                                  txt(m.sprache, TextKennung::EncodeTime),     txt(m.sprache, TextKennung::NetworkTime),
                                  txt(m.sprache, TextKennung::DecodeTime),     txt(m.sprache, TextKennung::DisplayStage),
                                  txt(m.sprache, TextKennung::BenchColDropped), txt(m.sprache, TextKennung::BenchColHostCpu),
                                  txt(m.sprache, TextKennung::ClientCpu)};
    // The columns grow less than their headers, and the table's texts grow
    // only as far as each header whole at the base size stays whole.
    const auto ganze_koepfe = [&](float f) {
        return std::count_if(std::begin(koepfe), std::end(koepfe), [&](const std::string& k) {
            return textbreite(m.ui, k, uint32_t(skaliert(9, f)), skaliert(1, f)) <= spalte - m.r(8);
        });
    };
    // The number of headers whole at scale 1 is the bar: if 9 of 11 fit there, a text factor
    // passes the test only while at least 9 still fit.
    const auto basis = ganze_koepfe(1.0f);
    const float tf = textfaktor(m.f, [&](float f) { return ganze_koepfe(f) >= basis; });
    const int32_t abstand = skaliert(1, tf);
    const uint32_t kopfgroesse = uint32_t(skaliert(9, tf)), zeilengroesse = uint32_t(skaliert(10, tf));
    // Right edge of column i. With 60 per column, column 0 ends at 230 and column 10 at 830, the
    // full width.
    auto ende = [&](int i) { return x0 + m.r(170) + (i + 1) * spalte; };
    auto rechtsbuendig = [&](int i, int32_t y, const std::string& t, uint32_t groesse, uint32_t farbe) {
        text_zeichnen(m.ui, m.lw, ende(i) - textbreite(m.ui, t, groesse, abstand), y, t, groesse, farbe, abstand);
    };
    text_zeichnen(m.ui, m.lw, x0, y4, txt(m.sprache, TextKennung::Codec), kopfgroesse, FARBE_GEDAEMPFT, abstand);
    for (int i = 0; i < 11; ++i)
        rechtsbuendig(i, y4, text_kuerzen(m.ui, koepfe[i], spalte - m.r(8), kopfgroesse, abstand), kopfgroesse,
                      FARBE_GEDAEMPFT);
    linie_waagrecht(m.lw, x0, y4 + m.r(5), m.cw, FARBE_GEDAEMPFT, 60);

    const uint64_t n = a.ergebnisse.size(), v = uint64_t(sichtbar);
    // Limits the stored offset so that the last page is full: 40 results and 12 rows allow at most
    // 28. The test `n >= v` comes first because `n - v` is unsigned and would wrap with fewer
    // results than rows.
    const uint64_t erste = n >= v ? std::min(m.eingaben.werte.benchmark_versatz, n - v) : 0;
    const uint64_t letzte = std::min(erste + v, n);
    if (n > v) {
        const int32_t spur_y = y4 + m.r(8), spur_h = sichtbar * h;
        const int32_t daumen_h = std::max<int32_t>(m.r(12), int32_t(int64_t(spur_h) * int64_t(v) / int64_t(n)));
        // The thumb's free way is the track less its own height. With 40 results, 12 rows and a
        // track of 180 the thumb is 54 high, and at offset 28 it starts 126 down and ends with the
        // track. `n > v` above keeps the divisor from being 0.
        const int32_t daumen_y = spur_y + int32_t(int64_t(erste) * (spur_h - daumen_h) / int64_t(n - v));
        rechteck_fuellen_schnell(m.lw, x0 + m.cw + m.r(6), spur_y, m.r(4), spur_h, FARBE_AKZENT, 28);
        rechteck_fuellen_schnell(m.lw, x0 + m.cw + m.r(6), daumen_y, m.r(4), daumen_h, FARBE_AKZENT, 130);
    }
    for (uint64_t i = erste; i < letzte; ++i) {
        const BenchmarkErgebnis& e = a.ergebnisse[i];
        const int32_t y = y4 + m.r(18) + int32_t(i - erste) * h;
        const uint32_t farbe = e.bestanden ? FARBE_AKZENT : e.gescheitert ? FARBE_BERNSTEIN : FARBE_GEDAEMPFT;
        text_zeichnen(m.ui, m.lw, x0, y, e.name, zeilengroesse, farbe, abstand);
        std::vector<std::string> zellen{std::to_string(e.soll_bildrate), std::to_string(e.soll_rate)};
        // The loop below reads eleven cells, so both branches must fill eleven: here two targets,
        // the word for failed and eight dashes, otherwise two targets and nine values.
        if (e.gescheitert) {
            zellen.push_back(txt(m.sprache, TextKennung::BenchFailed));
            zellen.resize(11, "-");
        } else {
            zellen.insert(zellen.end(), {dezimal1(e.bilder_je_s), dezimal1(e.kette), dezimal1(e.encoder),
                                         dezimal1(e.leitung), dezimal1(e.decoder),
                                         a.anzeige_gemessen ? dezimal1(e.anzeige) : "-", std::to_string(e.verworfen),
                                         // The load with one decimal, as benchmark.txt writes it:
                                         // every digit a float holds ran into the next column.
                                         dezimal1(e.host_cpu) + " %", dezimal1(e.client_cpu) + " %"});
        }
        for (int k = 0; k < 11; ++k) rechtsbuendig(k, y, zellen[size_t(k)], zeilengroesse, farbe);
    }
}

// Placed from m.unten upwards, so it stays put however many rows the table has.
void empfehlung(const Menuerahmen& m, const BenchmarkAnsicht& a) {
    const int32_t x0 = m.cx, rechts = m.cx + m.cw, y = m.unten - m.r(30);
    linie_waagrecht(m.lw, x0, y - m.r(22), m.cw, FARBE_GEDAEMPFT, 60);
    if (!a.empfehlung) {
        // Before the first result there is nothing to judge, so not even the notice is drawn.
        if (!a.ergebnisse.empty())
            text_zeichnen(m.ui, m.lw, x0, y, txt(m.sprache, TextKennung::BenchNoRecommendation), g(m, 12),
                          FARBE_BERNSTEIN, m.r(1));
        return;
    }
    const BenchmarkErgebnis& e = *a.empfehlung;
    const std::string z = txt(m.sprache, TextKennung::BenchRecommendation) + ": " + e.name + ", " +
                          std::to_string(e.soll_bildrate) + " " + txt(m.sprache, TextKennung::BenchColFps) + ", " +
                          std::to_string(e.soll_rate) + " Mbit/s \xE2\x80\x93 " +
                          txt(m.sprache, TextKennung::BenchChain) + " " + dezimal1(e.kette) + " ms";
    text_zeichnen(m.ui, m.lw, x0, y,
                  text_kuerzen(m.ui, z, (rechts - m.r(160)) - (x0 + m.r(12)), g(m, 13), m.r(1)), g(m, 13),
                  FARBE_AKZENT, m.r(1));
    const Rechteck knopf_r{rechts - m.r(160), y - m.r(20), m.r(160), m.r(30)};
    if (knopf_r.enthaelt(m.zeiger.x, m.zeiger.y)) m.tipp = TextKennung::TipBenchApply;
    const bool geklickt = knopf(m.ui, m.lw, knopf_r, txt(m.sprache, TextKennung::BenchApply),
                                a.laeuft ? FARBE_GEDAEMPFT : FARBE_AKZENT, g(m, 15), m.r(2));
    // During a run the button is drawn greyed and a press is dropped.
    if (geklickt && !a.laeuft) {
        SitzungsmenueAktion aktion = menueaktion(MenueTag::EmpfehlungUebernehmen, e.kandidat);
        // The action takes the target rates of the result, not the measured ones, along with its
        // candidate.
        aktion.strom.mbit = e.soll_rate;
        aktion.strom.fps = e.soll_bildrate;
        m.setzen(std::move(aktion));
    }
}

}  // namespace

void benchmark_reiter(const Menuerahmen& m) {
    const int32_t y0 = m.py + m.r(70), y1 = y0 + m.r(32), y2 = y1 + m.r(32), y3 = y2 + m.r(46);
    codec_zeile(m, y0);
    raten_zeile(m, y1);
    dauer_zeile(m, y2);
    const std::optional<BenchmarkAnsicht>& a = m.eingaben.werte.benchmark;
    if (!a) {
        hinweis(m, y3);
        return;
    }
    statuszeile(m, *a, y3);
    tabelle(m, *a, y3 + m.r(26));
    empfehlung(m, *a);
}

// Fills the whole view the tab draws from, not just a line of text: current step, progress,
// results, state and file name.
BenchmarkAnsicht codec_zeile_text(const Benchmark& b, std::string datei) {
    BenchmarkAnsicht a;
    const BenchmarkSchritt& s = b.aktueller_schritt();
    a.schritt_text = s.name + " \xC2\xB7 " + std::to_string(s.rate) + " Mbit/s \xC2\xB7 " + std::to_string(s.bildrate);
    a.schritt = b.schritt;
    a.schritte = b.schritte.size();
    a.ergebnisse = b.ergebnisse;
    // `empfehlung` in the benchmark is an index into the results; one past their end leaves the
    // view without a recommendation.
    if (b.empfehlung && *b.empfehlung < b.ergebnisse.size()) a.empfehlung = b.ergebnisse[*b.empfehlung];
    a.laeuft = b.aktiv();
    a.abgebrochen = b.abgebrochen;
    a.anzeige_gemessen = b.mit_anzeige;
    a.phase = uint8_t(b.phase);
    a.datei = std::move(datei);
    return a;
}

}  // namespace vx
