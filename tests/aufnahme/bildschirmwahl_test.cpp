// The display wish as it comes from the viewer and from bildschirm.txt:
// every damaged form is refused as a whole (nothing half-read), a file that
// is written can be read back, and the wire form keeps its bounds.
#include "host/capture/bildschirmwahl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "host/service/identitaet.h"
#include "tests/werkzeug/xserver.h"

namespace vx::host {
namespace {

// A home of its own, so bildschirm.txt lands in a folder of this test.
const test::Heim& heim() {
    static auto* h = [] {
        auto* neu = new test::Heim;
        neu->fuer_diesen_prozess();
        return neu;
    }();
    return *h;
}

std::string wunschdatei() {
    heim();
    char pfad[1200];
    EXPECT_EQ(vx_config_path("bildschirm.txt", pfad, sizeof pfad), 0);
    return pfad;
}

struct Dateifall {
    const char* name;
    std::string inhalt;
    int ergebnis;
    std::optional<std::string> kennung, bildschirmname;
};

// clang-format off
const Dateifall DATEIFAELLE[] = {
    {"leer", "", -1, {}, {}},
    {"nur Leerzeilen", "\n \r\n\t\n", -1, {}, {}},
    {"auto", "auto\n", 0, {}, {}},
    {"auto mit Name", "auto\nDELL U27\n", 0, {}, {}},
    {"Kennung", "v4268-m4660-s1\n", 0, "v4268-m4660-s1", {}},
    {"Kennung und Name, CRLF", "  v1-m2-s3\r\nDELL U27 \r\n", 0, "v1-m2-s3", "DELL U27"},
    {"drei Zeilen", "v1-m2-s3\nA\nB\n", -1, {}, {}},
    {"Steuerzeichen in Zeile 1", "v1\x01-m2\n", -1, {}, {}},
    {"C1-Zeichen in Zeile 1", "v1\xC2\x85m2\n", -1, {}, {}},
    {"kein UTF-8", "v1\xFF\n", -1, {}, {}},
    {"Kennung 65 Bytes", std::string(65, 'k') + "\n", -1, {}, {}},
    {"Kennung 64 Bytes", std::string(64, 'k') + "\n", 0, std::string(64, 'k'), {}},
    {"Name 49 Bytes fehlt nur", "v1\n" + std::string(49, 'n') + "\n", 0, "v1", {}},
    {"Name mit Steuerzeichen fehlt nur", "v1\nA\x7F" "B\n", 0, "v1", {}},
    {"117 Bytes", std::string(60, 'a') + "\n" + std::string(55, 'b') + "\n", -1, {}, {}},
};
// clang-format on

TEST(Bildschirmdatei, BeschaedigteDateiGiltNichtsUndGanzeGilt) {
    const std::string pfad = wunschdatei();
    for (const Dateifall& f : DATEIFAELLE) {
        SCOPED_TRACE(f.name);
        std::ofstream(pfad, std::ios::binary | std::ios::trunc) << f.inhalt;
        std::optional<std::string> kennung = "alt", name = "alt";
        EXPECT_EQ(vx_bildschirm_wunsch_laden(kennung, name), f.ergebnis);
        EXPECT_EQ(kennung, f.kennung);
        EXPECT_EQ(name, f.bildschirmname);
    }
}

TEST(Bildschirmdatei, FehltUnlesbarGeschriebenZurueckgelesen) {
    const std::string pfad = wunschdatei();
    std::filesystem::remove(pfad);
    std::optional<std::string> kennung, name;
    EXPECT_EQ(vx_bildschirm_wunsch_laden(kennung, name), 1);
    // A folder in its place cannot be read as the file.
    std::filesystem::create_directory(pfad);
    EXPECT_EQ(vx_bildschirm_wunsch_laden(kennung, name), -1);
    std::filesystem::remove(pfad);

    const std::string k = "v1-m2-s3", n = " Buero\tlinks ";
    ASSERT_EQ(vx_bildschirm_wunsch_speichern(&k, &n), 0);
    struct stat st{};
    ASSERT_EQ(::stat(pfad.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(vx_bildschirm_wunsch_laden(kennung, name), 0);
    EXPECT_EQ(kennung, k);
    ASSERT_TRUE(name);
    EXPECT_EQ(name->find('\t'), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(pfad + ".neu"));
    ASSERT_EQ(vx_bildschirm_wunsch_speichern(nullptr, nullptr), 0);
    EXPECT_EQ(vx_bildschirm_wunsch_laden(kennung, name), 0);
    EXPECT_FALSE(kennung);
}

// A folder that takes no new file (the temporary name is held by a folder,
// which stops root too): the wish is not written and the file keeps the
// wish it held.
TEST(Bildschirmdatei, UnbeschreibbarBleibtDerAlteWunsch) {
    const std::string pfad = wunschdatei();
    const std::string alt = "v1-m2-s3", neu = "v9-m9-s9";
    ASSERT_EQ(vx_bildschirm_wunsch_speichern(&alt, nullptr), 0);
    std::filesystem::create_directory(pfad + ".neu");
    EXPECT_EQ(vx_bildschirm_wunsch_speichern(&neu, nullptr), -1);
    std::optional<std::string> kennung, name;
    EXPECT_EQ(vx_bildschirm_wunsch_laden(kennung, name), 0);
    EXPECT_EQ(kennung, alt);
    std::filesystem::remove_all(pfad + ".neu");
}

TEST(Bildschirmwunsch, DrahtformMitGrenzen) {
    struct Fall {
        std::vector<uint8_t> daten;
        int ergebnis;
        std::optional<std::string> kennung;
    };
    std::vector<uint8_t> lang(1, 64);
    lang.insert(lang.end(), 64, 'x');
    std::vector<uint8_t> zu_lang(1, 65);
    zu_lang.insert(zu_lang.end(), 65, 'x');
    const Fall faelle[] = {
        {{}, -1, {}},
        {{0}, 0, {}},                          // automatic
        {{2, 'v', '1', 'z'}, 0, "v1"},         // more bytes are allowed
        {{3, 'v', '1'}, -1, {}},               // fewer than announced
        {{2, 'v', 0x0A}, -1, {}},              // control character
        {{2, 0xC3, 0x28}, -1, {}},             // not UTF-8
        {lang, 0, std::string(64, 'x')},
        {zu_lang, -1, {}},
    };
    for (const Fall& f : faelle) {
        std::optional<std::string> k = "alt";
        EXPECT_EQ(vx_bildschirm_wunsch_lesen(f.daten.data(), f.daten.size(), k), f.ergebnis);
        EXPECT_EQ(k, f.kennung);
    }
}

}  // namespace
}  // namespace vx::host
