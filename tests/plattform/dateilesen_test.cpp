// The bounded read of small files: the limit to the byte, what is not a
// regular file, links when they are not followed, and /proc files that
// report no size.
#include "plattform/dateilesen.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "tests/werkzeug/testhilfe.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

TEST(Dateilesen, GrenzeArtUndVerknuepfung) {
    test::TempOrdner t;
    const fs::path zehn = t.pfad() / "zehn";
    std::ofstream(zehn) << "0123456789";
    fs::create_directory(t.pfad() / "ordner");
    ASSERT_EQ(::mkfifo((t.pfad() / "fifo").c_str(), 0600), 0);
    fs::create_symlink(zehn, t.pfad() / "link");

    struct Fall {
        const char* name;
        fs::path pfad;
        size_t grenze;
        bool folgen;
        Lesestand stand;
        int fehler;
        std::string inhalt;
    };
    const Fall faelle[] = {
        {"unter der Grenze", zehn, 11, true, Lesestand::Ok, 0, "0123456789"},
        {"genau die Grenze", zehn, 10, true, Lesestand::Ok, 0, "0123456789"},
        {"ein Byte zu gross", zehn, 9, true, Lesestand::ZuGross, 0, ""},
        {"fehlt", t.pfad() / "nichts", 100, true, Lesestand::Fehlt, 0, ""},
        {"Ordner", t.pfad() / "ordner", 100, true, Lesestand::KeineDatei, 0, ""},
        {"FIFO ohne Schreiber blockiert nicht", t.pfad() / "fifo", 100, true, Lesestand::KeineDatei, 0, ""},
        {"Verknuepfung gefolgt", t.pfad() / "link", 100, true, Lesestand::Ok, 0, "0123456789"},
        {"Verknuepfung nicht gefolgt", t.pfad() / "link", 100, false, Lesestand::Fehler, ELOOP, ""},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        std::string text = "alt";
        const Gelesen g = datei_begrenzt_lesen(f.pfad.string(), f.grenze, text, {.verknuepfung_folgen = f.folgen});
        EXPECT_EQ(g.stand, f.stand);
        EXPECT_EQ(g.fehler, f.fehler);
        EXPECT_EQ(text, f.inhalt);
    }
}

TEST(Dateilesen, ProcDateienOhneGroesse) {
    // /proc reports size 0: the file is read to its end, past the first
    // round's buffer, and still within the limit only.
    std::string text;
    ASSERT_EQ(datei_begrenzt_lesen("/proc/self/maps", 1 << 22, text).stand, Lesestand::Ok);
    EXPECT_GT(text.size(), 4096u);
    EXPECT_NE(text.find("[stack]"), std::string::npos);

    Bytes bytes;
    EXPECT_EQ(datei_begrenzt_lesen("/proc/self/maps", 100, bytes).stand, Lesestand::ZuGross);
    EXPECT_TRUE(bytes.empty());
}

// A writer appends while the file is read: what was read is no whole
// version of the file, so it is refused rather than handed on as if it were.
// The open descriptor's size taken before the append stands for the moment
// the reader looked.
TEST(Dateilesen, GewachsenWaehrendDesLesens) {
    test::TempOrdner t;
    const fs::path pfad = t.pfad() / "liste";
    std::ofstream(pfad) << "0123456789";
    struct Fall {
        const char* name;
        std::string dazu;
        size_t grenze;
        Lesestand stand;
        std::string inhalt;
    };
    const Fall faelle[] = {
        {"unveraendert", "", 100, Lesestand::Ok, "0123456789"},
        {"ein Byte dazu", "a", 100, Lesestand::Gewachsen, ""},
        {"eine Zeile dazu, weit unter der Grenze", "\nneue Zeile\n", 1 << 20, Lesestand::Gewachsen, ""},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        std::ofstream(pfad, std::ios::trunc) << "0123456789";
        const int fd = ::open(pfad.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        struct stat st {};
        ASSERT_EQ(::fstat(fd, &st), 0);
        std::ofstream(pfad, std::ios::app) << f.dazu;
        Bytes bytes = {1, 2, 3};
        const Gelesen g = offene_datei_begrenzt_lesen(fd, st, f.grenze, bytes);
        ::close(fd);
        EXPECT_EQ(g.stand, f.stand);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), f.inhalt);
    }
}

}  // namespace
}  // namespace vx
