// The host's send list on real folders: files from its own receive base are
// never sent, the entry limit refuses the whole list, a folder that cannot
// be read goes out empty, names that clash up to letter case are sent
// once, and a link stays a link however its path is written.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/transfer/sendeliste.h"
#include "host/transfer/wege.h"
#include "tests/werkzeug/testhilfe.h"

namespace vx::host::transfer {
namespace {

namespace fs = std::filesystem;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

void datei(const fs::path& p, const std::string& inhalt = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << inhalt;
}

struct Liste {
    Listenergebnis ergebnis = Listenergebnis::Fertig;
    std::vector<std::string> pfade;
    std::string log;
};

Liste bauen(const std::vector<std::string>& pfade) {
    Liste l;
    std::vector<VXDateiEintrag> eintraege;
    CaptureStdout();
    l.ergebnis = sendeliste_bauen(pfade, [] { return true; }, eintraege);
    l.log = GetCapturedStdout();
    for (const VXDateiEintrag& e : eintraege) l.pfade.push_back(e.pfad);
    return l;
}

class Sendeliste : public ::testing::Test {
protected:
    void SetUp() override { vx_dateien_basis_setzen((ordner_.pfad() / "empfang").string()); }
    fs::path pfad(const std::string& name) const { return ordner_.pfad() / name; }
    test::TempOrdner ordner_;
};

// A list holding one received file is dropped whole, named by its path or
// through a link that leads into the receive base.
TEST_F(Sendeliste, NichtsAusDemEigenenEmpfang) {
    datei(pfad("eigen.txt"));
    datei(pfad("empfang/1700000000000-4/bild.png"));
    fs::create_directory_symlink(pfad("empfang/1700000000000-4"), pfad("verweis"));
    for (const std::string& empfangen :
         {pfad("empfang/1700000000000-4/bild.png").string(), pfad("verweis/bild.png").string(),
          pfad("empfang").string(), pfad("empfang/./1700000000000-4").string()}) {
        SCOPED_TRACE(empfangen);
        const Liste l = bauen({pfad("eigen.txt").string(), empfangen});
        EXPECT_EQ(l.ergebnis, Listenergebnis::AusEmpfang);
        EXPECT_TRUE(l.pfade.empty());
        EXPECT_NE(l.log.find("Dateien: nicht gesendet (stammen aus einem Empfang dieses Hosts)"), std::string::npos)
            << l.log;
    }
    // A name that only begins like the base is no part of it.
    datei(pfad("empfang-alt/x.txt"));
    EXPECT_EQ(bauen({pfad("empfang-alt").string()}).ergebnis, Listenergebnis::Fertig);
}

// 10,000 entries go; one more refuses the whole list, even when the first
// top-level item alone would fit.
TEST_F(Sendeliste, ZehntausendUndEinEintragWirdAbgelehnt) {
    const fs::path gross = pfad("gross");
    fs::create_directories(gross);
    for (int i = 0; i < 9'999; ++i) std::ofstream(gross / ("d" + std::to_string(i)));
    datei(pfad("klein.txt"));
    Liste l = bauen({gross.string()});
    EXPECT_EQ(l.ergebnis, Listenergebnis::Fertig) << l.log;
    EXPECT_EQ(l.pfade.size(), 10'000u);
    l = bauen({pfad("klein.txt").string(), gross.string()});
    EXPECT_EQ(l.ergebnis, Listenergebnis::Grenze);
    EXPECT_NE(l.log.find("Dateien: abgelehnt (mehr als 4 GB oder 10000 Eintraege) - nichts gesendet"),
              std::string::npos)
        << l.log.substr(0, 2000);
}

// Drops this thread's right to read what its permissions forbid, as a
// user who is not root: the listing below runs on it.
bool rechte_ablegen() {
    __user_cap_header_struct kopf{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct daten[2]{};
    if (syscall(SYS_capget, &kopf, daten) != 0) return false;
    for (int c : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) daten[c / 32].effective &= ~(1u << (c % 32));
    return syscall(SYS_capset, &kopf, daten) == 0;
}

TEST_F(Sendeliste, UnlesbarerOrdnerGehtLeerHinaus) {
    datei(pfad("oben/zu/geheim.txt"));
    datei(pfad("oben/offen.txt"));
    ::chmod(pfad("oben/zu").c_str(), 0);
    Liste l;
    bool abgelegt = false;
    std::thread([&] {
        abgelegt = rechte_ablegen();
        l = bauen({pfad("oben").string()});
    }).join();
    ::chmod(pfad("oben/zu").c_str(), 0700);
    ASSERT_TRUE(abgelegt);
    EXPECT_EQ(l.ergebnis, Listenergebnis::Fertig);
    EXPECT_EQ(l.pfade, (std::vector<std::string>{"oben", "oben/offen.txt", "oben/zu"}));
    EXPECT_NE(l.log.find("Dateien: Ordner nicht lesbar ("), std::string::npos) << l.log;
    EXPECT_NE(l.log.find("), er geht leer hinaus: "), std::string::npos) << l.log;
}

// Names that the other side would take for one: the second is left out
// with its line, at the top and inside a folder.
TEST_F(Sendeliste, NamenBisAufGrossUndKleinschreibungEinmal) {
    datei(pfad("a/Bericht.txt"));
    datei(pfad("b/bericht.TXT/inhalt.txt"));
    datei(pfad("c/A.txt"));
    datei(pfad("c/a.txt"));
    datei(pfad("c/b.txt"));
    const Liste l = bauen({pfad("a/Bericht.txt").string(), pfad("b/bericht.TXT").string(), pfad("c").string()});
    EXPECT_EQ(l.ergebnis, Listenergebnis::Fertig);
    EXPECT_EQ(l.pfade, (std::vector<std::string>{"Bericht.txt", "c", "c/A.txt", "c/b.txt"}));
    EXPECT_NE(l.log.find("Dateien: doppelter Name "), std::string::npos) << l.log;
    EXPECT_NE(l.log.find("Dateien: uebersprungen (Name nach Bereinigung oder bis auf Gross- und Kleinschreibung "
                         "doppelt): "),
              std::string::npos)
        << l.log;
}

// What the other side could not take is left out with a line each and the
// rest goes: a named pipe (never opened), a name with a backslash, and a
// level below the 32nd.
TEST_F(Sendeliste, UngeeignetesWirdUebersprungen) {
    datei(pfad("o/gut.txt"));
    datei(pfad("o/back\\slash.txt"));
    ASSERT_EQ(::mkfifo(pfad("o/rohr").c_str(), 0600), 0);
    fs::path tief = pfad("o");
    std::vector<std::string> erwartet = {"o", "o/gut.txt"};
    std::string rel = "o";
    for (int stufe = 2; stufe <= 33; ++stufe) {
        tief /= "t";
        rel += "/t";
        if (stufe <= 32) erwartet.push_back(rel);
    }
    fs::create_directories(tief);
    std::sort(erwartet.begin(), erwartet.end());

    const Liste l = bauen({pfad("o").string()});
    EXPECT_EQ(l.ergebnis, Listenergebnis::Fertig);
    std::vector<std::string> pfade = l.pfade;
    std::sort(pfade.begin(), pfade.end());
    EXPECT_EQ(pfade, erwartet);
    for (const std::string& zeile :
         {"Dateien: uebersprungen (besondere Datei): " + pfad("o/rohr").string(),
          "Dateien: uebersprungen (Name oder Pfad fuer die Gegenseite ungueltig): " + pfad("o").string() +
              "/back\\\\slash.txt",
          "Dateien: uebersprungen (Name oder Pfad fuer die Gegenseite ungueltig): " + tief.string()})
        EXPECT_NE(l.log.find(zeile + "\n"), std::string::npos) << zeile << "\n" << l.log;
}

// A symbolic link on the clipboard is skipped in every spelling of its path:
// "link/." and "link/./" name the link once "." is dropped, so its status
// is taken there too and the target never goes out.
TEST_F(Sendeliste, VerknuepfungBleibtInJederSchreibweiseDraussen) {
    datei(pfad("ziel.txt"), "geheim");
    datei(pfad("zielordner/drin.txt"));
    fs::create_symlink(pfad("ziel.txt"), pfad("link"));
    fs::create_symlink(pfad("zielordner"), pfad("ordnerlink"));
    for (const std::string name : {"link", "ordnerlink"})
        for (const std::string form : {"", "/", "/.", "/./", "//.//"}) {
            const std::string p = pfad(name).string() + form;
            const Liste l = bauen({p});
            EXPECT_EQ(l.ergebnis, Listenergebnis::Fertig) << p;
            EXPECT_TRUE(l.pfade.empty()) << p << ": " << l.pfade.front();
            EXPECT_NE(l.log.find("Dateien: uebersprungen (symbolische Verknuepfung): "), std::string::npos)
                << p << ": " << l.log;
        }
}

}  // namespace
}  // namespace vx::host::transfer
