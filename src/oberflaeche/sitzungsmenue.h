// The in-session menu: a large panel over the remote picture with a header
// (brand, six tabs, Disconnect), a strip of live latency and frame-rate
// figures, the current tab's content, a footer and a tip next to the
// pointer. Immediate mode: everything is handed in for the frame, and the
// one thing given back is the action the user clicked, which the
// application carries out after the frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "draht/codecklasse.h"
#include "src/kern/einstellungen.h"
#include "src/oberflaeche/hostliste.h"
#include "src/oberflaeche/leinwand.h"
#include "src/oberflaeche/schriften.h"
#include "src/oberflaeche/statistiktafel.h"
#include "src/oberflaeche/texte.h"
#include "src/oberflaeche/wertetexte.h"
#include "src/verbindung/benchmark.h"

namespace vx {

// The stream settings of a host as the menu shows and sends them.
struct Stromwunsch {
    uint32_t mbit = 0;
    uint16_t fps = 0;
    uint8_t spielmodus = 0;
    uint8_t fest = 0;
    uint8_t ton = 1;
    uint8_t rate_auto = 1;
    bool operator==(const Stromwunsch&) const = default;
};

// The variants of the menu's action; the numbers are fixed (4 is unused).
enum class MenueTag : int64_t {
    Keine = 0,
    Reiter = 1,
    Trennen = 2,
    HostWechseln = 3,
    Drucktaste = 5,
    MacSperren = 6,
    WindowsSperren = 7,
    StrgAltEntf = 8,
    SystemtastenSetzen = 9,
    StrgCmdTauschen = 10,
    TastaturtypSetzen = 11,
    NotausgangAufnehmen = 12,
    DatenschutzOeffnen = 13,
    StromSchalter = 14,
    StromSchritt = 15,
    Umschalten = 16,
    CodecWaehlen = 17,
    CodecAutomatisch = 18,
    BildschirmWaehlen = 19,
    HdrSetzen = 20,
    HostAufloesungSetzen = 21,
    HdrHelligkeitSetzen = 22,
    DecoderWaehlen = 23,
    AnzeigeWaehlen = 24,
    BenchmarkCodec = 25,
    BenchmarkDatenrate = 26,
    BenchmarkBildrate = 27,
    BenchmarkDauer = 28,
    BenchmarkTestbild = 29,
    BenchmarkStarten = 30,
    BenchmarkAbbrechen = 31,
    EmpfehlungUebernehmen = 32,
};

// One action with the payload its variant carries: `wert` for the small
// numbers (tab, switch index, candidate, choice, rates), `text` and `name`
// for a computer's address and name, `kennung` for a display identifier
// (absent: automatic), `strom` with `wiederholt` for the stream settings.
struct SitzungsmenueAktion {
    MenueTag tag = MenueTag::Keine;
    int64_t wert = 0;
    std::string text;
    std::string name;
    std::optional<uint32_t> id;
    std::optional<std::string> kennung;
    Stromwunsch strom;
    uint8_t wiederholt = 0;
};
// An action without texts or stream settings.
inline SitzungsmenueAktion menueaktion(MenueTag tag, int64_t wert = 0) {
    SitzungsmenueAktion a;
    a.tag = tag;
    a.wert = wert;
    return a;
}

// A graphics adapter of this computer as the Display tab offers it.
struct Adapterwahl {
    Grafikadapter adapter;
    uint8_t integriert = 0;
    uint8_t steckplatz = 0;  // 1 first, 2 second discrete card
    uint32_t hersteller = 0;  // PCI vendor number
};

// One codec candidate of the host as the Picture tab offers it.
struct Codeceintrag {
    std::string name;
    bool gefaltet = false;   // 4:4:4 carried in folded 4:2:0 pictures
    uint8_t rang = 0;        // bit 0: usable now; 2 hides the folded ones
    bool nativ_444 = false;
    uint8_t unterrang = 0;   // 1 for 10 bit
    uint8_t gruppe = 0;      // the candidate number
    bool umrechnung = false; // the host converts the captured picture for it
};

// What the Benchmark tab shows of the last run of this session.
struct BenchmarkAnsicht {
    bool laeuft = false;
    bool abgebrochen = false;
    bool anzeige_gemessen = false;  // the display column has figures
    uint8_t phase = 0;              // 0 codec, 1 settings, 2 settling, 3 and above measuring
    std::string schritt_text;       // the step being measured
    uint64_t schritt = 0, schritte = 0;
    std::vector<BenchmarkErgebnis> ergebnisse;
    std::optional<BenchmarkErgebnis> empfehlung;
    std::string datei;  // where the table was written
};

// The tab's view of a run; `datei` is the path of its table.
BenchmarkAnsicht codec_zeile_text(const Benchmark& b, std::string datei);

// The values the tabs read, gathered by the page frame.
struct SitzungsmenueWerte {
    // Picture tab.
    std::vector<Codeceintrag> codecliste;
    std::vector<HostBildschirm> bildschirme;
    std::optional<std::string> wunsch_kennung, wunsch_name;
    bool codec_auto_zeigen = true, bildschirme_zeigen = false, bildschirmwechsel = false, aufloesung_zeigen = false;
    uint8_t codec_wechsel = 0, codec_manuell = 0, codec_kandidat = 0, codec_festgelegt = 0;
    std::optional<std::string> codec_grund;
    uint8_t rate_bekannt = 0, rate_modus = 0, rate_lage = 0, host_ohne_datenrate = 0, host_ohne_ton = 0;
    uint32_t rate_kbit = 0;
    uint8_t hdr_lage = 1, hdr_grund = 7, hdr_an = 0, hdr_wie_host = 0;
    uint8_t aufloesung_an = 0;
    std::optional<Aufloesungsbericht> aufloesung;
    // Display tab.
    uint8_t vollbild = 0, pixelgenau = 0, statistik_an = 0, nerd = 0;
    std::array<uint8_t, 8> stat{};  // fps, latency, parts, resolution, codec, not shown, code, bitrate
    uint8_t anzeigewahl = 0;        // AnzeigeWahl
    uint8_t anzeige_in_gebrauch = 0;
    uint8_t decoderwahl = 0;        // DecoderWahl
    std::string anzeigestand;
    std::optional<DecoderArt> decoder;
    std::vector<Adapterwahl> adapter;
    // Computers tab.
    std::vector<std::pair<HostlistenEintrag, uint8_t>> hosts;  // with the current connection's mark
    uint64_t versatz = 0;
    // Benchmark tab: the selection, the last run and the table's scroll offset.
    BenchmarkPlan benchmark_wahl;
    std::optional<BenchmarkAnsicht> benchmark;
    uint64_t benchmark_versatz = 0;
    // Strip.
    uint16_t bildrate_angepasst = 0, angepasste_bildrate = 0;
    // Shortcuts tab: the host's platform and key flags, its keyboard
    // options (2 = not offered), the emergency-exit shortcut as shown and
    // whether a new one is being recorded, the tap's problem (2 blocked,
    // 3 secure input).
    uint8_t host_mac = 0, sperren_windows = 0, strg_alt_entf = 0, bildschirmfoto = 0;
    std::optional<uint32_t> tastatur;  // as tastaturtyp_lesen gives it, for a Windows host
    uint8_t systemtasten = 1, strg_cmd = 2;
    std::string notausgang_anzeige;
    uint8_t notausgang_aufnahme = 0;
    uint8_t tastenhinweis = 0;
};

struct Sitzungsmenuestrom {
    uint32_t breite = 0, hoehe = 0, bildrate = 0;
    draht::Codecklasse codecklasse = draht::Codecklasse::Hevc;
    uint8_t v444 = 0, zehn_bit = 0, gefaltet = 0;
};

struct Sitzungsmenueeingaben {
    uint8_t reiter = 0;
    Latenzwerte latenz;
    float bildrate = 0;
    std::vector<float> latenz_verlauf, fps_verlauf;
    std::optional<Sitzungsmenuestrom> strom;
    std::optional<Stromwunsch> hostwerte;
    std::optional<std::string> vergleichscode, fingerabdruck;
    std::string adresse;
    uint8_t hinweis_an = 0;
    SitzungsmenueWerte werte;
    Zeitpunkt jetzt{};  // for the step buttons that repeat while held
};

// A text from the network as one line: control characters become blanks,
// and it is cut to 256 characters.
std::string anzeigetext_zeile(std::string_view text);

// The size factor: 1.0 below a canvas height of 1000, 1.5 below 1800, else 2.0.
float menue_faktor(int32_t hoehe);

// What the frame hands each tab.
struct Menuerahmen {
    Oberflaeche& ui;
    Leinwand& lw;
    const Sprache& sprache;
    float f = 1;
    int32_t px = 0, py = 0, pw = 0, ph = 0, cx = 0, cw = 0, oben = 0, unten = 0;
    Position zeiger;  // as at the start of the frame
    SitzungsmenueAktion& aktion;
    std::optional<TextKennung>& tipp;
    std::optional<std::string>& tipp_zusatz;
    std::optional<std::string>& tipp_text;
    const Sitzungsmenueeingaben& eingaben;

    int32_t r(float v) const;
    // A new action replaces the one held so far.
    void setzen(SitzungsmenueAktion a) const { aktion = std::move(a); }
};

// The factor a text of a tab grows by: the menu's, or less, by quarters down
// to 1, as far as the text at a factor of 1 fits its place. Texts grow faster
// than the places beside them (a size or spacing of 1 rounds up to 2), so a
// larger menu would cut or leave out a text that a smaller one shows whole.
// `passt(g)` says whether the text fits at factor g in the places at `f`.
template <typename Passt>
float textfaktor(float f, Passt passt) {
    if (f <= 1.0f || !passt(1.0f)) return f;
    float g = f;
    while (g > 1.0f && !passt(g)) g = g - 0.25f > 1.0f ? g - 0.25f : 1.0f;
    return g;
}

// The header's arrangement: 1 wide with brand, 2 compact with brand, 3
// compact without, 4 equal tabs with shortened labels.
struct Kopfzeile {
    int arrangement = 1;
    std::array<Rechteck, 6> reiter{};
    std::array<std::string, 6> beschriftung;
    Rechteck trennen;
    bool marke = true;
};
Kopfzeile kopfzeile_anordnen(Oberflaeche& o, const Sprache& sprache, float f, int32_t px, int32_t pw, int32_t py);

// Draws the menu and returns the action clicked in this frame.
SitzungsmenueAktion sitzungsmenue_zeichnen(Oberflaeche& o, Leinwand& l, const Sprache& sprache, int32_t breite,
                                           int32_t hoehe, const Sitzungsmenueeingaben& e);

// The tabs, each drawn inside the frame.
void verschluesselung_reiter(const Menuerahmen& m);
void computer_reiter(const Menuerahmen& m);
void anzeige_reiter(const Menuerahmen& m, int32_t hoehe_layout);
void kurzbefehle_reiter(const Menuerahmen& m);
// A tab built elsewhere; until then it draws nothing inside the frame.
void benchmark_reiter(const Menuerahmen& m);
struct Stromaufbau;
void bild_reiter(const Menuerahmen& m, const Stromaufbau& aufbau);

// The Picture tab's measured layout: column widths, screen and codec
// buttons, relative to the block's top left.
struct Bildschirmknopf {
    std::string beschriftung;
    std::optional<std::string> kennung;  // none for "Automatic"
    bool hervorgehoben = false, gewaehlt = false;
    Rechteck rechteck;
};
struct Stromaufbau {
    std::vector<std::string> statuszeilen;
    std::vector<Bildschirmknopf> bildschirmwahl;
    std::vector<Rechteck> codecknoepfe;
    std::optional<std::string> statustext;
    int32_t breite_links = 0, breite_rechts = 0, halbe_breite = 0, text_x = 0, codec_y = 0, gesamthoehe = 0;
};
Stromaufbau stromeinstellungen_zeichnen(Oberflaeche& o, const Sprache& sprache, const SitzungsmenueWerte& w,
                                        int32_t verfuegbar, float f);
// The codec entries that get a button: every unfolded one, and of the
// folded ones only the best group's, unless its best is ranked 2.
std::vector<const Codeceintrag*> auswahl_finden(const std::vector<Codeceintrag>& liste);

// The active HDR badge's letters H, D and R at size 16 from x2 + 10 on the
// baseline ym + 6 (all scaled by f): a gradient by row from cream to bronze,
// crossed by the clock's white band. Returns where the pen ends.
int32_t hdr_buchstaben_malen(Oberflaeche& o, Leinwand& l, int32_t x2, int32_t ym, float f = 1.0f);

// A bitrate step from the shown value v (stored or measured).
uint32_t bitrate_schritt(uint32_t v, int d, bool gemessen);

// The Display tab's choices and measured layout.
struct Wahleintrag {
    std::string beschriftung;
    uint8_t wert = 0;  // AnzeigeWahl order: 0 auto, 1 first card, 2 second card, 3 integrated, 4 processor
    const Adapterwahl* adapter = nullptr;
};
std::vector<Wahleintrag> decoderwahl_zeichnen(const std::vector<Adapterwahl>& adapter, const Sprache& sprache);

struct Einstellungslayout {
    struct Chip {
        int32_t x = 0, zeile = 0, breite = 0;
    };
    std::vector<Chip> chips;
    std::vector<std::string> hinweiszeilen;
    int32_t spalte = 0;
    int32_t chipzeilen = 1;
    int32_t hoehe = 0;
};
Einstellungslayout einstellungsliste_zeichnen(Oberflaeche& o, const Sprache& sprache, const SitzungsmenueWerte& w,
                                              int32_t breite, float f);

// The stored decoder choice as a chip value and back.
uint8_t decoderwahl_als_option(uint8_t wahl);
uint8_t option_als_decoderwahl(uint8_t option);

}  // namespace vx
