// The host's receive base before anything is written to it: a link, a file
// or another user's folder refuses the transfer with its reason, a folder
// with other permissions is set to 0700, and an offer that would leave less
// than 1 GiB free on the base's volume is refused.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "tests/dateien/paar.h"
#include "tests/werkzeug/hostkind.h"
#include "tests/werkzeug/kindprozess.h"

namespace vx {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool zeile_da(test::Paar& p, const std::string& teil) {
    for (const std::string& z : p.host_zeilen())
        if (z.find(teil) != std::string::npos) return true;
    return false;
}

bool quittiert_mit(test::Paar& p, draht::Quittungszustand z) {
    const auto q = p.quittungen_vom_host();
    return !q.empty() && q.back().zustand == uint8_t(z);
}

TEST(Empfangsbasis, UngeeigneteBasisLehntAb) {
    struct Fall {
        const char* name;
        std::function<void(const fs::path& basis)> vorbereiten;
        std::string grund;
    } faelle[] = {
        {"a link to a folder",
         [](const fs::path& b) {
             fs::create_directories(b.string() + "-ziel");
             fs::create_directory_symlink(b.string() + "-ziel", b);
         },
         " ist kein Ordner (oder eine Verknuepfung))"},
        {"a file", [](const fs::path& b) { test::datei_schreiben(b, "x"); },
         " ist kein Ordner (oder eine Verknuepfung))"},
        {"another user's folder",
         [](const fs::path& b) {
             fs::create_directories(b);
             ASSERT_EQ(::chown(b.c_str(), 65534, 65534), 0);
         },
         " gehoert einem anderen Nutzer)"},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        test::Paar p;
        f.vorbereiten(p.host_basis());
        test::datei_schreiben(p.quelle() / "a.txt", "hallo");
        p.zuschauer_sendet({(p.quelle() / "a.txt").string()});
        EXPECT_TRUE(test::warten_bis([&] { return quittiert_mit(p, draht::Quittungszustand::Schreibfehler); }, 30s))
            << ::testing::PrintToString(p.host_zeilen());
        EXPECT_TRUE(zeile_da(p, "Dateien: abgelehnt (Ablageverzeichnis " + p.host_basis().string() + f.grund))
            << ::testing::PrintToString(p.host_zeilen());
        EXPECT_TRUE(p.host_fertig().empty());
    }

    // A folder of this user with other permissions is taken and closed to others.
    test::Paar p;
    fs::create_directories(p.host_basis());
    ::chmod(p.host_basis().c_str(), 0755);
    test::datei_schreiben(p.quelle() / "a.txt", "hallo");
    p.zuschauer_sendet({(p.quelle() / "a.txt").string()});
    ASSERT_TRUE(test::warten_bis([&] { return !p.host_fertig().empty(); }, 30s))
        << ::testing::PrintToString(p.host_zeilen());
    struct stat st {};
    ASSERT_EQ(::stat(p.host_basis().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// On a volume of 1,200 MB a 300 MB offer would leave less than the 1 GiB
// that must stay free: refused before a byte is written; a small one goes.
// The volume is a tmpfs in a mount namespace of its own, which only a
// process without threads can enter: the test runs in a fresh child of this
// program, whatever ran in this process before (the host's queue threads of
// an earlier test would not see the mount).
TEST(Empfangsbasis, ZuWenigPlatzFuerDieReserve) {
    constexpr const char* KIND = "VX_EMPFANGSBASIS_KIND";
    if (std::getenv(KIND) == nullptr) {
        std::map<std::string, std::string> umgebung;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view z(*e);
            const size_t gleich = z.find('=');
            if (gleich != std::string_view::npos) umgebung[std::string(z.substr(0, gleich))] = z.substr(gleich + 1);
        }
        umgebung[KIND] = "1";
        const std::string name = "Empfangsbasis.ZuWenigPlatzFuerDieReserve";
        const test::Kindergebnis r = test::kind_laufen(test::eigenes_programm(), {"--gtest_filter=" + name}, umgebung,
                                                       {}, 120s);
        EXPECT_EQ(r.status, 0) << r.aus << r.fehler;
        EXPECT_NE(r.aus.find("[       OK ] " + name), std::string::npos) << r.aus;
        return;
    }
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << "only before any thread starts";
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    test::Paar p;
    fs::create_directories(p.host_basis());
    ASSERT_EQ(::mount("tmpfs", p.host_basis().c_str(), "tmpfs", 0, "size=1200m,mode=0700"), 0);
    fs::create_directories(p.quelle());
    {
        std::ofstream(p.quelle() / "gross.bin");
    }
    fs::resize_file(p.quelle() / "gross.bin", 300ull * 1000 * 1000);  // sparse: nothing is written
    p.zuschauer_sendet({(p.quelle() / "gross.bin").string()});
    EXPECT_TRUE(test::warten_bis([&] { return quittiert_mit(p, draht::Quittungszustand::ZuWenigPlatz); }, 30s))
        << ::testing::PrintToString(p.host_zeilen());
    EXPECT_TRUE(zeile_da(p, "Dateien: abgelehnt (zu wenig Platz: ")) << ::testing::PrintToString(p.host_zeilen());
    EXPECT_TRUE(fs::is_empty(p.host_basis()));

    test::datei_schreiben(p.quelle() / "klein.txt", "klein");
    p.zuschauer_sendet({(p.quelle() / "klein.txt").string()});
    EXPECT_TRUE(test::warten_bis([&] { return !p.host_fertig().empty(); }, 30s))
        << ::testing::PrintToString(p.host_zeilen());
    ::umount2(p.host_basis().c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace vx
