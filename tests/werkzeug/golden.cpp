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

std::string hex(std::span<const uint8_t> b, size_t n) {
    static const char* z = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n && i < b.size(); ++i) {
        s += z[b[i] >> 4];
        s += z[b[i] & 15];
    }
    return s;
}

std::string pixel_summe(const std::vector<uint32_t>& px) {
    krypto::Sha256 h;
    h.dazu({reinterpret_cast<const uint8_t*>(px.data()), px.size() * 4});
    return hex(h.ende(), 16);
}

// Every text of the language (and English, its fallback) and the terms.
std::string texte_summe(const Sprache& s) {
    krypto::Sha256 h;
    for (const Sprache* sp : {&s, &sprache_englisch()})
        for (const TextEintrag& e : sp->eintraege) {
            h.dazu(als_bytes(e.text));
            h.dazu(als_bytes("\n"));
        }
    h.dazu(als_bytes(bedingungen_fassung()));
    return hex(h.ende(), 8);
}

std::map<std::string, std::pair<std::string, std::string>> golden_lesen(const std::filesystem::path& p) {
    std::map<std::string, std::pair<std::string, std::string>> m;
    std::ifstream f(p);
    std::string name, texte, pixel;
    while (f >> name >> texte >> pixel) m[name] = {texte, pixel};
    return m;
}

}  // namespace

void goldens_pruefen(const std::string& golden_datei, const std::vector<std::string>& szenen,
                     const std::vector<std::string>& sprachen, const std::vector<Goldengroesse>& groessen) {
    const auto pfad = testdatei(golden_datei);
    const auto golden = golden_lesen(pfad);
    std::ostringstream neu;
    const char* ordner = std::getenv("VX_AUGENPROBE");
    for (const std::string& code : sprachen) {
        const Sprache& sprache = sprache_waehlen(code);
        for (const std::string& szene : szenen)
            for (const Goldengroesse& g : groessen) {
                std::string name = szene + "-" + code;
                if (groessen.size() > 1) name += "-" + std::to_string(g.breite) + "x" + std::to_string(g.hoehe);
                auto s = szene_bauen(szene, sprache);
                const auto bild = szene_zeichnen(*s, g.breite, g.hoehe);
                if (ordner) {
                    testing::internal::CaptureStdout();
                    bmp_schreiben(std::filesystem::path(ordner) / (name + ".bmp"), g.breite, g.hoehe, bild.pixel,
                                  sprache);
                    testing::internal::GetCapturedStdout();
                }
                const std::string texte = texte_summe(sprache), pixel = pixel_summe(bild.pixel);
                neu << name << ' ' << texte << ' ' << pixel << '\n';
                const auto it = golden.find(name);
                if (it == golden.end()) {
                    ADD_FAILURE() << name << " has no golden (renew with VX_AUGENPROBE_GOLDEN=1 after a look by eye)";
                } else if (it->second.first != texte) {
                    std::cout << "[ note ] " << name << ": the texts changed since the golden was taken; "
                              << "look at the page and renew it with VX_AUGENPROBE_GOLDEN=1\n";
                } else {
                    EXPECT_EQ(pixel, it->second.second)
                        << name << " differs from " << pfad << " (renew with VX_AUGENPROBE_GOLDEN=1 after a look by eye)";
                }
            }
    }
    if (std::getenv("VX_AUGENPROBE_GOLDEN")) std::ofstream(pfad) << neu.str();
}

}  // namespace vx::test
