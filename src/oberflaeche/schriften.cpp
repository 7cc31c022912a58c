/*
 * Resolves characters to glyphs across the loaded fonts and keeps the rasterised bitmaps in a
 * bounded store. glyphe_finden is the central path: waehlen picks font and glyph index, the store
 * is asked, and on a miss the glyph is rasterised, its ink measured and the entry stored. The
 * loading functions fill the font list together with its parallel language list, from which
 * schriften_fuer_sprache derives the order waehlen follows.
 */
#include "src/oberflaeche/schriften.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vx {

const GlyphenEintrag* Glyphenspeicher::finden(uint32_t schrift, uint32_t index, uint32_t groesse) {
    auto it = eintraege_.find(schluessel(schrift, index, groesse));
    if (it == eintraege_.end()) return nullptr;
    // Lookups and insertions draw from one counter, so stamps are unique and order the entries by
    // last use.
    it->second.benutzt = ++zaehler_;
    return &it->second;
}

const GlyphenEintrag& Glyphenspeicher::ablegen(uint32_t schrift, uint32_t index, uint32_t groesse,
                                               GlyphenEintrag eintrag) {
    ++rasterungen_;
    // Read before the move below empties the bitmap. Room is made before inserting, repeatedly,
    // because halving by age need not free enough bytes. A bitmap larger than MAX_BYTES empties
    // the store and is then kept alone. The key must not be present yet, since `bytes_` only grows
    // here; glyphe_finden ensures that by storing after a failed lookup.
    const size_t neu = eintrag.glyphe.bitmap.size();
    while (!eintraege_.empty() && (eintraege_.size() + 1 > MAX_EINTRAEGE || bytes_ + neu > MAX_BYTES)) verkleinern();
    eintrag.benutzt = ++zaehler_;
    bytes_ += neu;
    auto [it, eingefuegt] = eintraege_.insert_or_assign(schluessel(schrift, index, groesse), std::move(eintrag));
    (void)eingefuegt;
    // References into an unordered_map survive rehashing and end only when their entry is erased.
    return it->second;
}

const GlyphenEintrag& Glyphenspeicher::leer(uint32_t schrift) {
    // One shared entry outside the map: each call overwrites it, and it counts toward neither
    // limit.
    leer_ = GlyphenEintrag{};
    leer_.glyphe.schrift = schrift;
    return leer_;
}

// Drops the less recently used half, so eviction costs O(n) once per n/2
// new glyphs.
void Glyphenspeicher::verkleinern() {
    std::vector<uint64_t> stempel;
    stempel.reserve(eintraege_.size());
    for (const auto& [k, e] : eintraege_) stempel.push_back(e.benutzt);
    // Stamps 3, 7, 8, 12 give position 2, so the limit is 8 and the entries stamped 3 and 7 go.
    auto mitte = stempel.begin() + static_cast<ptrdiff_t>(stempel.size() / 2);
    std::nth_element(stempel.begin(), mitte, stempel.end());
    // A lone entry is never below its own stamp; without the size test in the loop, ablegen could
    // wait forever for room.
    const uint64_t grenze = *mitte;
    for (auto it = eintraege_.begin(); it != eintraege_.end();) {
        // With a single entry left the median is that entry: drop it too.
        if (it->second.benutzt < grenze || eintraege_.size() == 1) {
            bytes_ -= it->second.glyphe.bitmap.size();
            it = eintraege_.erase(it);
        } else {
            ++it;
        }
    }
}

Oberflaeche schriften_laden_aus(std::span<const schrift::Schriftdatei> dateien) {
    Oberflaeche o;
    // Grows in step with `o.schriften`, only after a successful load, so a position found here is
    // also the index of a font that already holds the file.
    std::vector<std::string> geladen_aus;  // per loaded font, its file
    for (const schrift::Schriftdatei& d : dateien) {
        const auto gleich = std::find(geladen_aus.begin(), geladen_aus.end(), d.pfad);
        auto s = gleich != geladen_aus.end()
                     ? o.schriften[size_t(gleich - geladen_aus.begin())].anderes_gesicht(d.gesicht)
                     : schrift::Schrift::aus_datei(d.pfad, d.gesicht);
        if (!s) continue;
        o.schriften.push_back(std::move(*s));
        o.schrift_sprachen.push_back(d.sprache);
        geladen_aus.push_back(d.pfad);
    }
    return o;
}

Oberflaeche schriften_laden_aus(std::span<const std::string> pfade) {
    std::vector<schrift::Schriftdatei> dateien;
    // Face 0 without a language: such fonts keep their loaded order for every language code.
    for (const std::string& p : pfade) dateien.push_back({p, 0, {}});
    return schriften_laden_aus(dateien);
}

Oberflaeche schriften_laden() {
    const std::vector<schrift::Schriftdatei> dateien = schrift::schriftdateien();
    return schriften_laden_aus(dateien);
}

void schriften_fuer_sprache(Oberflaeche& o, std::string_view code) {
    const size_t n = o.schriften.size();
    std::vector<uint32_t> reihenfolge;
    reihenfolge.reserve(n);
    // A font without an entry in the language list counts as bound to no language.
    const auto sprache = [&](size_t i) -> std::string_view {
        return i < o.schrift_sprachen.size() ? std::string_view(o.schrift_sprachen[i]) : std::string_view{};
    };
    bool vorgezogen = false;
    for (size_t i = 0; i < n; ++i) {
        // At the first language-bound font, the ones for this language go first.
        if (!vorgezogen && !sprache(i).empty()) {
            for (size_t j = i; j < n; ++j) {
                if (sprache(j) == code) reihenfolge.push_back(uint32_t(j));
            }
            vorgezogen = true;
        }
        // Fonts already moved forward are skipped. Languages "", "zh", "ja", "" with code "ja"
        // give the order 0, 2, 1, 3.
        if (sprache(i).empty() || sprache(i) != code) reihenfolge.push_back(uint32_t(i));
    }
    o.schrift_reihenfolge = std::move(reihenfolge);
}

namespace {

struct Wahl {
    uint32_t schrift = 0;
    uint32_t index = 0;
};

Wahl waehlen(const Oberflaeche& o, char32_t zeichen) {
    const size_t n = o.schrift_reihenfolge.empty() ? o.schriften.size() : o.schrift_reihenfolge.size();
    for (size_t k = 0; k < n; ++k) {
        const size_t i = o.schrift_reihenfolge.empty() ? k : o.schrift_reihenfolge[k];
        // An order that names more fonts than are loaded must not index past the list.
        if (i >= o.schriften.size()) continue;
        const uint32_t index = o.schriften[i].glyphenindex(zeichen);
        // Index 0 is a font's missing glyph, so it means the character is not there and the next
        // font is tried.
        if (index != 0) return {static_cast<uint32_t>(i), index};
    }
    return {0, 0};  // font 0's missing glyph
}

int32_t ganz_gekappt(float v) {
    // Converting NaN or an out-of-range float to an integer is undefined, so both are caught
    // first. 7.9 becomes 7.
    if (!std::isfinite(v)) return 0;
    return static_cast<int32_t>(std::clamp(v, -1.0e9f, 1.0e9f));
}

// Coverage of 8 or less is never drawn, so it does not count as ink.
void tinte_vermessen(GlyphenEintrag& e) {
    const Glyphe& g = e.glyphe;
    // Two numbers per row: coverage 0, 0, 40, 5, 200, 0 gives 2 and 5, the faint pixel inside the
    // span included. A glyph without ink keeps y0 = height and y1 = 0, an empty row range.
    e.tinte.assign(size_t(g.hoehe) * 2, 0);
    e.tinte_y0 = static_cast<uint32_t>(g.hoehe);
    e.tinte_y1 = 0;
    for (uint32_t j = 0; j < g.hoehe; ++j) {
        const uint8_t* zeile = g.bitmap.data() + size_t(j) * g.breite;
        uint32_t erste = static_cast<uint32_t>(g.breite), ende = 0;
        for (uint32_t i = 0; i < g.breite; ++i) {
            if (zeile[i] <= 8) continue;
            erste = std::min(erste, i);
            ende = i + 1;
        }
        if (ende == 0) continue;
        e.tinte[2 * j] = static_cast<uint16_t>(erste);
        e.tinte[2 * j + 1] = static_cast<uint16_t>(ende);
        e.tinte_y0 = std::min(e.tinte_y0, j);
        e.tinte_y1 = j + 1;
    }
}

}  // namespace

std::optional<size_t> schrift_fuer(const Oberflaeche& o, char32_t zeichen) {
    // waehlen answers font 0 even for an empty list, so emptiness has to be ruled out here.
    if (o.schriften.empty()) return std::nullopt;
    return waehlen(o, zeichen).schrift;
}

const GlyphenEintrag* glyphe_finden(Oberflaeche& o, char32_t zeichen, uint32_t groesse) {
    if (o.schriften.empty()) return nullptr;
    const Wahl w = waehlen(o, zeichen);
    if (groesse == 0 || groesse > GROESSTE_SCHRIFTGROESSE) return &o.glyphenspeicher.leer(w.schrift);
    if (const GlyphenEintrag* e = o.glyphenspeicher.finden(w.schrift, w.index, groesse)) return e;
    schrift::Raster r;
    // A glyph FreeType refuses is cached as empty, so it is not retried.
    o.schriften[w.schrift].rastern(w.index, static_cast<float>(groesse), r);
    GlyphenEintrag e;
    Glyphe& g = e.glyphe;
    g.bitmap = std::move(r.bitmap);
    g.links = r.links;
    g.unten = r.unten;
    g.breite = r.breite;
    g.hoehe = r.hoehe;
    g.vorschub = r.vorschub;
    g.vorschub_hoehe = r.vorschub_hoehe;
    g.rand_x0 = r.rand_x0;
    g.rand_y0 = r.rand_y0;
    g.rand_x1 = r.rand_x1;
    g.rand_y1 = r.rand_y1;
    g.schrift = w.schrift;
    e.vorschub_ganz = ganz_gekappt(r.vorschub);
    // Needs the bitmap and its dimensions already moved into the entry.
    tinte_vermessen(e);
    return &o.glyphenspeicher.ablegen(w.schrift, w.index, groesse, std::move(e));
}

std::optional<Glyphe> glyphe_holen(Oberflaeche& o, char32_t zeichen, uint32_t groesse) {
    const GlyphenEintrag* e = glyphe_finden(o, zeichen, groesse);
    if (!e) return std::nullopt;
    return e->glyphe;
}

}  // namespace vx
