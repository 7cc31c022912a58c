// The interface context `Oberflaeche`: the fonts in fallback order, the
// bounded glyph cache, and the pointer, press, click, clock and scroll state
// of the current frame. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "plattform/schrift.h"
#include "src/oberflaeche/leinwand.h"

namespace vx {

using Zeitpunkt = std::chrono::steady_clock::time_point;

// A glyph as a fetch hands it out; the caller owns the bitmap copy.
struct Glyphe {
    std::vector<uint8_t> bitmap;  // breite x hoehe coverage bytes, top row first
    int32_t links = 0;            // bitmap's left edge relative to the pen
    int32_t unten = 0;            // bitmap's bottom edge above the baseline
    uint64_t breite = 0;
    uint64_t hoehe = 0;
    float vorschub = 0;  // advance width; callers truncate it toward zero
    // Carried along from the rasteriser, unused by the interface.
    float vorschub_hoehe = 0;
    float rand_x0 = 0, rand_y0 = 0, rand_x1 = 0, rand_y1 = 0;
    size_t schrift = 0;  // index in `schriften`
};

// A cached glyph as text drawing reads it in place.
struct GlyphenEintrag {
    Glyphe glyphe;
    int32_t vorschub_ganz = 0;  // the advance truncated toward zero
    uint64_t benutzt = 0;       // fetch count at the last use, for eviction
    // Per row, the half-open span from the first to the last pixel with
    // coverage above 8 (the ones text drawing writes); 0, 0 for none.
    std::vector<uint16_t> tinte;
    uint32_t tinte_y0 = 0, tinte_y1 = 0;  // rows holding ink, half-open
};

// Glyphs keyed by (font, glyph index, size). Bounded: names arriving from
// the network may cycle through many characters, so the entries used least
// recently are dropped once the count or the bitmap bytes pass their limit.
// Characters no font has share font 0's missing glyph, one entry per size.
class Glyphenspeicher {
public:
    static constexpr size_t MAX_EINTRAEGE = 4096;
    static constexpr size_t MAX_BYTES = 16u << 20;

    const GlyphenEintrag* finden(uint32_t schrift, uint32_t index, uint32_t groesse);
    const GlyphenEintrag& ablegen(uint32_t schrift, uint32_t index, uint32_t groesse, GlyphenEintrag eintrag);
    // An empty glyph without advance, for sizes that are not rasterised.
    const GlyphenEintrag& leer(uint32_t schrift);

    size_t eintraege() const { return eintraege_.size(); }
    size_t bytes() const { return bytes_; }
    uint64_t rasterungen() const { return rasterungen_; }
    bool enthaelt(uint32_t schrift, uint32_t index, uint32_t groesse) const {
        return eintraege_.count(schluessel(schrift, index, groesse)) != 0;
    }

private:
    static uint64_t schluessel(uint32_t schrift, uint32_t index, uint32_t groesse) {
        return (static_cast<uint64_t>(schrift) << 56) | (static_cast<uint64_t>(index & 0xFFFFFFu) << 32) | groesse;
    }
    void verkleinern();

    std::unordered_map<uint64_t, GlyphenEintrag> eintraege_;
    GlyphenEintrag leer_;
    size_t bytes_ = 0;
    uint64_t zaehler_ = 0;
    uint64_t rasterungen_ = 0;
};

// Largest glyph size rasterised; larger sizes (a wrapped negative value, a
// runaway scale) give an empty glyph without an advance.
inline constexpr uint32_t GROESSTE_SCHRIFTGROESSE = 512;

struct Position {
    int32_t x = 0;
    int32_t y = 0;
};

// A label of a fixed slot that did not fit whole: shortened, or drawn
// wider than its slot.
struct Ueberlauf {
    std::string text;    // the label as the page gave it
    int32_t breite = 0;  // its width at the smallest size tried
    int32_t platz = 0;   // the slot's width
};

struct Oberflaeche {
    std::vector<schrift::Schrift> schriften;  // as loaded; 0 is primary and gives the missing glyph
    // Per font, the language its glyph forms are made for ("zh", "ja"), or
    // empty; and the fallback order as indexes into `schriften` (empty: as
    // loaded). Glyphs are cached by index, so a new order keeps the cache.
    std::vector<std::string> schrift_sprachen;
    std::vector<uint32_t> schrift_reihenfolge;
    Glyphenspeicher glyphenspeicher;

    std::optional<Zeitpunkt> druck_zeitpunkt;
    Position druck_position;  // meaningful while druck_zeitpunkt is present
    std::optional<Zeitpunkt> wiederholt_zeitpunkt;
    int32_t zeiger_x = -1;
    int32_t zeiger_y = -1;
    uint64_t takt = 0;  // whole 8-ms ticks since start
    uint64_t textzeilen_sichtbar = 0;
    uint64_t listenzeilen_sichtbar = 0;
    uint64_t listenzeilen_gesamt = 0;
    std::optional<Rechteck> textbereich;
    std::optional<Rechteck> listenbereich;
    int32_t listen_zeilenhoehe = 34;
    uint8_t klick = 0;
    // While set, each label that does not fit its fixed slot is added here,
    // for the checks of the layout in every language.
    std::vector<Ueberlauf>* ueberlaeufe = nullptr;
    // While set, the rectangle of each control drawn (buttons, fields,
    // switches) is added here, for the checks of the layout at a window size.
    std::vector<Rechteck>* bedienflaechen = nullptr;
};

// The context with this platform's fonts (schrift::schriftdateien); files
// that cannot be read or parsed are skipped, so the list may be empty.
Oberflaeche schriften_laden();
// The same from the given faces, in this order; faces of one file share its
// bytes.
Oberflaeche schriften_laden_aus(std::span<const schrift::Schriftdatei> dateien);
// The same from the first face of each file.
Oberflaeche schriften_laden_aus(std::span<const std::string> pfade);

// Puts the fonts made for the language with this code (a language record's
// code, "ja" or "zh") ahead of the other language-bound fonts, so Han
// characters take that language's forms; every other code keeps the loaded
// order.
void schriften_fuer_sprache(Oberflaeche& o, std::string_view code);

// The glyph of `zeichen` at `groesse` pixels per em: from the first font that
// has it, else font 0's missing glyph. Nothing only when no font is loaded.
std::optional<Glyphe> glyphe_holen(Oberflaeche& o, char32_t zeichen, uint32_t groesse);

// The cached entry itself, for drawing and measuring without a copy; valid
// until the next fetch. Null only when no font is loaded.
const GlyphenEintrag* glyphe_finden(Oberflaeche& o, char32_t zeichen, uint32_t groesse);

// The font a fetch of `zeichen` uses: the first with a glyph, else 0.
// Nothing when no font is loaded.
std::optional<size_t> schrift_fuer(const Oberflaeche& o, char32_t zeichen);

}  // namespace vx
