// The host's start-up clean-up of its receive base, as the receive queue
// runs it: it counts the unfinished transfers it deleted, never enters a
// transfer folder that is another volume's mount point, and leaves a base
// alone that is a link, a file or another user's folder, with a line each.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "host/transfer/aufraeumen.h"
#include "host/transfer/wege.h"
#include "tests/dateien/paar.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

// Runs the start-up clean-up of `basis` to its end; its log lines.
std::vector<std::string> beim_start_aufraeumen(const fs::path& basis) {
    auto zeilen = std::make_shared<std::vector<std::string>>();
    auto sperre = std::make_shared<std::mutex>();
    vx_dateien_basis_setzen(basis.string());
    DateiWege w;
    w.zeile = [zeilen, sperre](const char* z) {
        std::lock_guard l(*sperre);
        zeilen->emplace_back(z);
    };
    vx_dateien_einrichten(&w);
    vx_dateien_aufraeumen_beim_start();
    host::transfer::empfangsschlange()->synchron([] {});
    std::lock_guard l(*sperre);
    return *zeilen;
}

// An unfinished transfer: its folder with a file, and its marker.
void unfertig_anlegen(const fs::path& basis, const std::string& name) {
    fs::create_directories(basis / name);
    test::datei_schreiben(basis / name / "teil.bin", "teil");
    test::datei_schreiben(basis / (name + ".laeuft"), "");
}

bool zeile_dabei(const std::vector<std::string>& zeilen, const std::string& zeile) {
    return std::find(zeilen.begin(), zeilen.end(), zeile) != zeilen.end();
}

// Two unfinished transfers of an earlier run, one of them a mount point of
// another volume: the plain one goes and is counted, the other is not
// entered, its deletion fails as cross-device and says so, and what the
// other volume holds stays.
TEST(Aufraeumbasis, FremderDatentraegerWirdNichtBetreten) {
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << "only before any thread starts";
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    test::TempOrdner o;
    const fs::path basis = o.pfad() / "Vexandrial-Host-Ablage";
    unfertig_anlegen(basis, "1000-1");
    fs::create_directories(basis / "1001-2");
    ASSERT_EQ(::mount("tmpfs", (basis / "1001-2").c_str(), "tmpfs", 0, "size=1m,mode=0700"), 0);
    test::datei_schreiben(basis / "1001-2" / "fremd.bin", "bleibt");
    test::datei_schreiben(basis / "1001-2.laeuft", "");

    const std::vector<std::string> zeilen = beim_start_aufraeumen(basis);
    EXPECT_TRUE(zeile_dabei(zeilen, "Dateien: 1 unfertige Uebertragung(en) eines frueheren Laufs geloescht"))
        << ::testing::PrintToString(zeilen);
    EXPECT_TRUE(zeile_dabei(zeilen, "Dateien: Aufraeumen - " + (basis / "1001-2").string() +
                                " liess sich nicht ganz loeschen (Invalid cross-device link)"))
        << ::testing::PrintToString(zeilen);
    EXPECT_FALSE(fs::exists(basis / "1000-1"));
    EXPECT_FALSE(fs::exists(basis / "1000-1.laeuft"));
    EXPECT_EQ(test::datei_lesen(basis / "1001-2" / "fremd.bin"), "bleibt");
    EXPECT_TRUE(fs::exists(basis / "1001-2.laeuft")) << "the marker stays while its folder does";
    ::umount2((basis / "1001-2").c_str(), MNT_DETACH);
}

// A base that cannot be trusted is left alone with its line: a link to a
// folder, a file, another user's folder. An absent base says nothing.
TEST(Aufraeumbasis, UngeeigneteBasisBleibtUnberuehrt) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can hand a folder to another user";
    struct Fall {
        const char* name;
        std::function<void(const fs::path& basis, const fs::path& ziel)> vorbereiten;
        std::string zeile;  // after the base's path; empty: no line
    } faelle[] = {
        {"Verknuepfung", [](const fs::path& b, const fs::path& z) { fs::create_directory_symlink(z, b); },
         " ist kein Ordner, eine Verknuepfung oder nicht lesbar (Not a directory)"},
        {"Datei", [](const fs::path& b, const fs::path&) { test::datei_schreiben(b, "x"); },
         " ist kein Ordner, eine Verknuepfung oder nicht lesbar (Not a directory)"},
        {"anderer Nutzer",
         [](const fs::path& b, const fs::path& z) {
             fs::rename(z, b);
             ASSERT_EQ(::chown(b.c_str(), 65534, 65534), 0);
         },
         " gehoert einem anderen Nutzer"},
        {"fehlt", [](const fs::path&, const fs::path&) {}, ""},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        test::TempOrdner o;
        const fs::path basis = o.pfad() / "Vexandrial-Host-Ablage", ziel = o.pfad() / "ziel";
        unfertig_anlegen(ziel, "1000-1");
        f.vorbereiten(basis, ziel);
        const std::vector<std::string> zeilen = beim_start_aufraeumen(basis);
        if (f.zeile.empty()) {
            EXPECT_TRUE(zeilen.empty()) << ::testing::PrintToString(zeilen);
        } else {
            EXPECT_EQ(zeilen, std::vector<std::string>{"Dateien: Aufraeumen ausgelassen - " + basis.string() + f.zeile});
        }
        const fs::path uebrig = fs::exists(ziel) ? ziel : basis;
        if (fs::is_directory(uebrig)) {
            EXPECT_TRUE(fs::exists(uebrig / "1000-1" / "teil.bin"));
            EXPECT_TRUE(fs::exists(uebrig / "1000-1.laeuft"));
        }
    }
}

}  // namespace
}  // namespace vx
