/*
 * Turns font bytes into glyph bitmaps with FreeType and picks the system's font files with
 * fontconfig. Every way of making a font ends in one loading function, which keeps the shared
 * bytes alive beside the FreeType library and face that read from them. Rasterising sets the size
 * only when it changed, loads the outline, takes its bounds and then renders. The fontconfig half
 * runs on its own: it goes through a fixed list of wishes and returns file paths with face
 * indexes, which can then be loaded.
 */
#include "plattform/schrift.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

namespace vx::schrift {

// Holds everything FreeType needs for one face. Each instance has its own library, so only the
// file bytes are shared between faces.
struct Schrift::Innen {
    std::shared_ptr<const std::vector<uint8_t>> bytes;  // FreeType reads the face from here
    FT_Library bibliothek = nullptr;
    FT_Face gesicht = nullptr;
    float gesetzte_groesse = 0;  // last size handed to FreeType
    std::string familie;

    // The face goes before the library, because FT_Done_FreeType frees the faces still open and a
    // later FT_Done_Face would touch freed memory. The bytes outlive both: members are destroyed
    // only after this body has run.
    ~Innen() {
        if (gesicht) FT_Done_Face(gesicht);
        if (bibliothek) FT_Done_FreeType(bibliothek);
    }
};

// The constructor, the moves and the destructor are defined here because unique_ptr needs the
// complete Innen to destroy it. A moved-from font has a null innen_ and may only be assigned to or
// destroyed.
Schrift::Schrift(std::unique_ptr<Innen> innen) : innen_(std::move(innen)) {}
Schrift::Schrift(Schrift&&) noexcept = default;
Schrift& Schrift::operator=(Schrift&&) noexcept = default;
Schrift::~Schrift() = default;

std::optional<Schrift> Schrift::laden(std::shared_ptr<const std::vector<uint8_t>> bytes, uint32_t gesicht) {
    // FreeType takes the face index as a signed long with the named-instance
    // number in its upper half; larger indexes name no face.
    if (!bytes || bytes->empty() || gesicht > 0xFFFF) return std::nullopt;
    auto innen = std::make_unique<Innen>();
    // FT_New_Memory_Face does not copy the data, so the shared pointer must be stored for as long
    // as the face lives.
    innen->bytes = std::move(bytes);
    if (FT_Init_FreeType(&innen->bibliothek) != 0) {
        // A null handle tells the destructor of Innen that there is nothing to free.
        innen->bibliothek = nullptr;
        return std::nullopt;
    }
    if (FT_New_Memory_Face(innen->bibliothek, innen->bytes->data(), static_cast<FT_Long>(innen->bytes->size()),
                           static_cast<FT_Long>(gesicht), &innen->gesicht) != 0) {
        innen->gesicht = nullptr;
        return std::nullopt;
    }
    // Bitmap-only faces cannot be drawn at arbitrary sizes.
    if (!FT_IS_SCALABLE(innen->gesicht)) return std::nullopt;
    // FreeType leaves family_name null for fonts that carry none; familie then stays empty.
    if (innen->gesicht->family_name) innen->familie = innen->gesicht->family_name;
    return Schrift(std::move(innen));
}

std::optional<Schrift> Schrift::aus_bytes(std::vector<uint8_t> bytes, uint32_t gesicht) {
    return laden(std::make_shared<const std::vector<uint8_t>>(std::move(bytes)), gesicht);
}

// The new font shares the bytes but gets its own library, face and size, so either of the two can
// be destroyed first.
std::optional<Schrift> Schrift::anderes_gesicht(uint32_t gesicht) const { return laden(innen_->bytes, gesicht); }

// Checks the opened descriptor, not the path, so the file tested is the file read. An empty or
// oversized file gives nothing, before any memory is reserved for it.
std::optional<Schrift> Schrift::aus_datei(const std::string& pfad, uint32_t gesicht) {
    const int fd = ::open(pfad.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::vector<uint8_t> bytes;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
              static_cast<uint64_t>(st.st_size) <= SCHRIFTDATEI_GRENZE;
    if (ok) {
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t gelesen = 0;
        // read may deliver less than asked for, so the loop goes on until the expected size is
        // reached. End of file or an error other than EINTR stops it with what has arrived; if
        // that is nothing, laden refuses the empty buffer.
        while (gelesen < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + gelesen, bytes.size() - gelesen);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            gelesen += static_cast<size_t>(n);
        }
        // A file that shrank while being read is taken as it was read.
        bytes.resize(gelesen);
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    return aus_bytes(std::move(bytes), gesicht);
}

uint32_t Schrift::glyphenindex(char32_t zeichen) const {
    return FT_Get_Char_Index(innen_->gesicht, static_cast<FT_ULong>(zeichen));
}

const std::string& Schrift::familie() const { return innen_->familie; }

// Returns true with an empty bitmap for a glyph without ink, such as a space: its advance is still
// valid. The face and its size are changed state behind a const method, so calls on one font must
// not overlap.
bool Schrift::rastern(uint32_t index, float groesse, Raster& aus) const {
    aus = Raster{};
    if (!std::isfinite(groesse) || groesse <= 0) return false;
    FT_Face g = innen_->gesicht;
    if (groesse != innen_->gesetzte_groesse) {
        // FreeType takes sizes in 64ths: 12.5 becomes 800. A tiny size such as 0.005 rounds to 0
        // and is refused below. At 72 dpi a point is one pixel, so the value is pixels per em.
        const auto f26 = static_cast<FT_F26Dot6>(std::lround(groesse * 64.0f));
        if (f26 <= 0 || FT_Set_Char_Size(g, 0, f26, 72, 72) != 0) {
            // Forgets the remembered size after a failure, so the next call sets it again. 0 never
            // equals a requested size, since those are above 0.
            innen_->gesetzte_groesse = 0;
            return false;
        }
        innen_->gesetzte_groesse = groesse;
    }
    // Without hinting the shape scales evenly with the size; without embedded bitmaps the outline
    // is used even where the font brings ready-made pixels.
    if (FT_Load_Glyph(g, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return false;
    FT_GlyphSlot s = g->glyph;
    // Must happen before FT_Render_Glyph, which replaces the slot's outline with a bitmap. The
    // control box encloses the curves' control points too, so it can be larger than the ink. Its
    // values are 64ths of a pixel: 480 becomes 7.5.
    if (s->format == FT_GLYPH_FORMAT_OUTLINE) {
        FT_BBox rand;
        FT_Outline_Get_CBox(&s->outline, &rand);
        aus.rand_x0 = static_cast<float>(rand.xMin) / 64.0f;
        aus.rand_y0 = static_cast<float>(rand.yMin) / 64.0f;
        aus.rand_x1 = static_cast<float>(rand.xMax) / 64.0f;
        aus.rand_y1 = static_cast<float>(rand.yMax) / 64.0f;
    }
    if (FT_Render_Glyph(s, FT_RENDER_MODE_NORMAL) != 0) return false;
    // Linear advances are unhinted 16.16 pixels: the float advance the
    // interface truncates.
    aus.vorschub = static_cast<float>(s->linearHoriAdvance) / 65536.0f;
    aus.vorschub_hoehe = static_cast<float>(s->linearVertAdvance) / 65536.0f;
    const FT_Bitmap& bm = s->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_GRAY || bm.width == 0 || bm.rows == 0) return true;
    aus.breite = bm.width;
    aus.hoehe = bm.rows;
    aus.links = s->bitmap_left;
    // bitmap_top counts from the baseline up to the top edge. With a top of 10 and 13 rows the
    // lower edge is at -3, below the baseline.
    aus.unten = s->bitmap_top - static_cast<int32_t>(bm.rows);
    aus.bitmap.resize(static_cast<size_t>(bm.width) * bm.rows);
    // The distance between rows in bytes, which may exceed the width through padding. That is why
    // the rows are copied one by one.
    const int schritt = bm.pitch;
    for (uint32_t j = 0; j < bm.rows; ++j) {
        // With a negative pitch the buffer begins with the bottom row. For 3 rows and a pitch of
        // -8, row 0 is read at offset 16 and row 2 at offset 0, so the result runs from the top
        // either way.
        const uint8_t* zeile = schritt >= 0 ? bm.buffer + static_cast<ptrdiff_t>(j) * schritt
                                            : bm.buffer + static_cast<ptrdiff_t>(bm.rows - 1 - j) * -schritt;
        std::memcpy(aus.bitmap.data() + static_cast<size_t>(j) * bm.width, zeile, bm.width);
    }
    return true;
}

namespace {

// What one entry of the font list asks for. The family is only a preference to fontconfig; the
// monospace flag and the test characters are enforced.
struct Wunsch {
    const char* familie;
    const char* sprache;
    bool nur_monospace;
    std::vector<char32_t> pruefzeichen;  // the font must have all of them
};

// Owns a configuration and destroys it at the end of the scope; null is allowed and is left alone.
class FcEigen {
public:
    explicit FcEigen(FcConfig* c) : c_(c) {}
    ~FcEigen() {
        if (c_) FcConfigDestroy(c_);
    }
    FcConfig* get() const { return c_; }

private:
    FcConfig* c_;
};

// Lets fontconfig sort the installed fonts by closeness to the wish and takes the first that
// passes every check. The family name itself is not checked again, so a similar font may take the
// place of a missing one.
std::optional<Schriftdatei> passende_datei(FcConfig* konfig, const Wunsch& w) {
    FcPattern* muster = FcPatternCreate();
    if (!muster) return std::nullopt;
    FcPatternAddString(muster, FC_FAMILY, reinterpret_cast<const FcChar8*>(w.familie));
    if (w.nur_monospace) FcPatternAddInteger(muster, FC_SPACING, FC_MONO);
    FcPatternAddBool(muster, FC_OUTLINE, FcTrue);
    // Both substitutions have to run before FcFontSort: they add the configured aliases and the
    // default values the comparison relies on.
    FcConfigSubstitute(konfig, muster, FcMatchPattern);
    FcDefaultSubstitute(muster);
    FcResult ergebnis = FcResultNoMatch;
    // FcFalse turns trimming off, so fonts that add no new characters over earlier ones stay in
    // the list as candidates.
    FcFontSet* satz = FcFontSort(konfig, muster, FcFalse, nullptr, &ergebnis);
    FcPatternDestroy(muster);
    if (!satz) return std::nullopt;
    std::optional<Schriftdatei> gefunden;
    for (int i = 0; i < satz->nfont && !gefunden; ++i) {
        FcPattern* f = satz->fonts[i];
        FcChar8* datei = nullptr;
        FcCharSet* zeichen = nullptr;
        FcBool umriss = FcFalse;
        int abstand = FC_PROPORTIONAL;
        int index = 0;
        if (FcPatternGetString(f, FC_FILE, 0, &datei) != FcResultMatch) continue;
        if (FcPatternGetInteger(f, FC_INDEX, 0, &index) != FcResultMatch || index < 0) continue;
        if (FcPatternGetBool(f, FC_OUTLINE, 0, &umriss) != FcResultMatch || !umriss) continue;
        // Sorting only ranks by spacing, so it has to be demanded here. A font that does not state
        // its spacing counts as not monospaced.
        if (w.nur_monospace &&
            (FcPatternGetInteger(f, FC_SPACING, 0, &abstand) != FcResultMatch || abstand != FC_MONO))
            continue;
        if (FcPatternGetCharSet(f, FC_CHARSET, 0, &zeichen) != FcResultMatch) continue;
        const bool alle = std::all_of(w.pruefzeichen.begin(), w.pruefzeichen.end(),
                                      [&](char32_t z) { return FcCharSetHasChar(zeichen, z); });
        if (alle) {
            // The path is copied into the result here, because datei belongs to the font set
            // destroyed below.
            gefunden = Schriftdatei{reinterpret_cast<const char*>(datei), static_cast<uint32_t>(index), w.sprache};
        }
    }
    FcFontSetDestroy(satz);
    return gefunden;
}

}  // namespace

std::vector<Schriftdatei> schriftdateien() {
    // A private configuration keeps fontconfig's global state untouched.
    FcEigen konfig(FcInitLoadConfigAndFonts());
    std::vector<Schriftdatei> dateien;
    if (!konfig.get()) return dateien;
    // The characters probe the scripts needed: Latin with an accent, Cyrillic, Greek and the
    // ellipsis for the first font; Han, both kana and the ideographic full stop for the other two.
    const Wunsch wuensche[] = {
        {"DejaVu Sans Mono", "", true, {U'A', U'é', U'Ж', U'Ω', U'…'}},
        {"Noto Sans CJK SC", "zh", false, {U'漢', U'中', U'あ', U'カ', U'。'}},
        {"Noto Sans CJK JP", "ja", false, {U'漢', U'中', U'あ', U'カ', U'。'}},
    };
    for (const Wunsch& w : wuensche) {
        auto datei = passende_datei(konfig.get(), w);
        if (!datei) continue;
        // Two wishes can end at the same face of the same file. The earlier one stays and keeps
        // its language: if both CJK wishes hit one face, only the "zh" entry remains.
        const bool doppelt = std::any_of(dateien.begin(), dateien.end(), [&](const Schriftdatei& d) {
            return d.pfad == datei->pfad && d.gesicht == datei->gesicht;
        });
        if (!doppelt) dateien.push_back(std::move(*datei));
    }
    return dateien;
}

}  // namespace vx::schrift
