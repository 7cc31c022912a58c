/*
 * Renders scenes for each language and size given and compares each picture with a digest stored
 * in a text file. goldens_pruefen drives the run: it loads the stored lines into a map, draws a
 * scene, reduces it to a Bildabdruck and looks it up by name. The pixel digest alone decides
 * whether a picture matches; the band digests only tell where it differs. Writing and reading must
 * agree on the field order and on eight hex digits per band.
 */
#include "tests/werkzeug/golden.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "plattform/bytes.h"
#include "plattform/krypto.h"
#include "src/kern/erststart.h"
#include "src/oberflaeche/bilddatei.h"
#include "tests/werkzeug/szenen.h"
#include "tests/werkzeug/testhilfe.h"

namespace vx::test {

namespace {

// `n` counts bytes, so 16 gives 32 digits; a shorter span gives fewer.
std::string hex(std::span<const uint8_t> b, size_t n) {
    static const char* z = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n && i < b.size(); ++i) {
        s += z[b[i] >> 4];
        s += z[b[i] & 15];
    }
    return s;
}

// Hashes the pixels as they lie in memory, four bytes each, so the result depends on the machine's
// byte order.
std::string pixel_summe(const std::vector<uint32_t>& px) {
    krypto::Sha256 h;
    h.dazu({reinterpret_cast<const uint8_t*>(px.data()), px.size() * 4});
    return hex(h.ende(), 16);
}

// One pixel into a band digest. Xor and a multiplication by an odd number
// are both one to one, so a band that differs in one pixel always differs.
void mischen(uint32_t& summe, uint32_t pixel) { summe = (summe ^ pixel) * 16777619u; }

std::string baender_text(const std::vector<uint32_t>& baender) {
    std::string s;
    // Eight digits and the closing null. The fixed width lets baender_lesen split the text without
    // separators.
    char stelle[9];
    for (uint32_t b : baender) {
        std::snprintf(stelle, sizeof stelle, "%08x", b);
        s += stelle;
    }
    return s;
}

// Takes eight digits at a time, so "0000000a00000010" gives 10 and 16; a shorter rest is ignored.
std::vector<uint32_t> baender_lesen(const std::string& text) {
    std::vector<uint32_t> b;
    for (size_t i = 0; i + 8 <= text.size(); i += 8) b.push_back(uint32_t(std::stoul(text.substr(i, 8), nullptr, 16)));
    return b;
}

struct Goldeneintrag {
    std::string texte;
    Bildabdruck abdruck;
};

// A file that can't be opened gives an empty map, and each scene is then reported as having no
// golden. If a name occurs twice, the later line wins.
std::map<std::string, Goldeneintrag> golden_lesen(const std::filesystem::path& p) {
    std::map<std::string, Goldeneintrag> m;
    std::ifstream f(p);
    for (std::string zeile; std::getline(f, zeile);) {
        std::istringstream w(zeile);
        std::string name, zeilen, spalten;
        Goldeneintrag e;
        if (!(w >> name >> e.texte >> e.abdruck.pixel)) continue;
        // A line without band fields still counts: its lists stay empty, and a mismatch is then
        // reported without a place.
        w >> zeilen >> spalten;
        e.abdruck.zeilen = baender_lesen(zeilen);
        e.abdruck.spalten = baender_lesen(spalten);
        m[name] = e;
    }
    return m;
}

// First and last index where two band lists differ, or nothing when they
// agree or do not belong to one size.
std::optional<std::pair<uint64_t, uint64_t>> anders(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    if (a.size() != b.size()) return std::nullopt;
    std::optional<std::pair<uint64_t, uint64_t>> r;
    // The first index stays and the last moves on: 1 5 7 9 against 1 6 7 8 gives 1 and 3.
    for (uint64_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) r = std::pair(r ? r->first : i, i);
    return r;
}

}  // namespace

Bildabdruck bildabdruck(const std::vector<uint32_t>& pixel, uint64_t breite, uint64_t hoehe) {
    Bildabdruck a;
    a.pixel = pixel_summe(pixel);
    // Rounded up so that a partial last band has its own digest: with bands of 16, 50 rows would
    // need 4. The start value isn't zero, since zero would stay zero over leading pixels of value
    // 0.
    a.zeilen.assign((hoehe + GOLDENBAND - 1) / GOLDENBAND, 2166136261u);
    a.spalten.assign((breite + GOLDENBAND - 1) / GOLDENBAND, 2166136261u);
    for (uint64_t y = 0; y < hoehe; ++y)
        for (uint64_t x = 0; x < breite; ++x) {
            const uint32_t p = pixel[y * breite + x];
            mischen(a.zeilen[y / GOLDENBAND], p);
            mischen(a.spalten[x / GOLDENBAND], p);
        }
    return a;
}

// The result is one box around all differences, so two distant spots also enclose the unchanged
// area between them.
std::string wo_anders(const Bildabdruck& golden, const Bildabdruck& jetzt, uint64_t breite, uint64_t hoehe) {
    const auto y = anders(golden.zeilen, jetzt.zeilen);
    const auto x = anders(golden.spalten, jetzt.spalten);
    if (!x || !y) return {};
    const auto bereich = [](std::pair<uint64_t, uint64_t> b, uint64_t ende) {
        // Bounds are inclusive and cut at the picture's edge: with bands of 16 and a width of 60,
        // bands 2 to 3 would give 32..59.
        return std::to_string(b.first * GOLDENBAND) + ".." +
               std::to_string(std::min((b.second + 1) * GOLDENBAND, ende) - 1);
    };
    return "x " + bereich(*x, breite) + ", y " + bereich(*y, hoehe);
}

std::string texte_summe(const Sprache& s) {
    krypto::Sha256 h;
    for (const Sprache* sp : {&s, &sprache_englisch()})
        for (const TextEintrag& e : sp->eintraege) {
            // The line break marks where a text ends, so "ab", "c" and "a", "bc" give different
            // sums.
            h.dazu(als_bytes(e.text));
            h.dazu(als_bytes("\n"));
        }
    h.dazu(als_bytes(bedingungen_fassung()));
    return hex(h.ende(), 8);
}

std::string goldenzeile(const std::string& name, const std::string& texte, const Bildabdruck& a) {
    return name + ' ' + texte + ' ' + a.pixel + ' ' + baender_text(a.zeilen) + ' ' + baender_text(a.spalten) + '\n';
}

void goldens_pruefen(const std::string& golden_datei, const std::vector<std::string>& szenen,
                     const std::vector<std::string>& sprachen, const std::vector<Goldengroesse>& groessen) {
    const auto pfad = testdatei(golden_datei);
    const auto golden = golden_lesen(pfad);
    std::ostringstream neu;
    const char* ordner = std::getenv("VX_AUGENPROBE");
    for (const std::string& code : sprachen) {
        const Sprache& sprache = sprache_waehlen(code);
        const std::string texte = texte_summe(sprache);
        for (const std::string& szene : szenen)
            for (const Goldengroesse& g : groessen) {
                std::string name = szene + "-" + code;
                // The size is part of the name only when several are given, so adding a second
                // size to a list of one renames its goldens.
                if (groessen.size() > 1) name += "-" + std::to_string(g.breite) + "x" + std::to_string(g.hoehe);
                auto s = szene_bauen(szene, sprache);
                const auto bild = szene_zeichnen(*s, g.breite, g.hoehe);
                if (ordner) {
                    testing::internal::CaptureStdout();
                    const Status probe = bmp_schreiben(std::filesystem::path(ordner) / (name + ".bmp"), g.breite,
                                                       g.hoehe, bild.pixel, sprache);
                    testing::internal::GetCapturedStdout();
                    if (!probe) ADD_FAILURE() << name << ": " << probe.fehler().text;
                }
                const Bildabdruck abdruck = bildabdruck(bild.pixel, g.breite, g.hoehe);
                // Collected before the comparison, so a renewed file also holds new and differing
                // scenes.
                neu << goldenzeile(name, texte, abdruck);
                const auto it = golden.find(name);
                if (it == golden.end()) {
                    ADD_FAILURE() << name << " has no golden (renew with VX_AUGENPROBE_GOLDEN=1 after a look by eye)";
                    continue;
                }
                if (abdruck.pixel == it->second.abdruck.pixel) continue;
                const std::string wo = wo_anders(it->second.abdruck, abdruck, g.breite, g.hoehe);
                ADD_FAILURE() << name << " differs from " << pfad << (wo.empty() ? "" : " in " + wo) << " of "
                              << g.breite << " x " << g.hoehe
                              << (it->second.texte != texte ? "; the texts changed since the golden was taken" : "")
                              << " (renew with VX_AUGENPROBE_GOLDEN=1 after a look by eye)";
            }
    }
    // Replaces the whole file with the scenes of this call; entries for others are lost. Failures
    // already added in this run remain.
    if (std::getenv("VX_AUGENPROBE_GOLDEN")) std::ofstream(pfad) << neu.str();
}

}  // namespace vx::test
