// Remembered hosts at start: clean-up of interrupted writes and the
// one-time takeover of known_hosts.txt.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "draht/draht.h"
#include "src/verbindung/hosts.h"
#include "src/verbindung/hosts_start.h"
#include "src/kern/protokoll.h"
#include "src/kern/einzel.h"
#include "tests/werkzeug/kindprozess.h"
#include "tests/werkzeug/testhilfe.h"
#include "tests/werkzeug/warten.h"

namespace vx {
namespace {

using test::datei_lesen;

namespace fs = std::filesystem;

// Binary mode keeps "\r\n" and bytes such as \xff as given. The stream is a temporary that closes
// at the end of the statement, so the text is on disk before the next line runs.
void schreiben(const fs::path& pfad, const std::string& text) {
    std::ofstream(pfad, std::ios::binary) << text;
}

// Text form of the key that gefuellter_schluessel builds from the same fill value, high nibble
// first: hex(1) is 64 digits running from "01", "02" up to "20". The two functions must keep the
// same byte rule, because the takeover test writes one and compares with the other.
std::string hex(uint8_t fuellung, bool gross = false) {
    static const char* klein = "0123456789abcdef";
    static const char* grosz = "0123456789ABCDEF";
    const char* ziffern = gross ? grosz : klein;
    std::string text;
    for (int i = 0; i < 32; ++i) {
        const uint8_t b = uint8_t(fuellung + i);
        text += ziffern[b >> 4];
        text += ziffern[b & 15];
    }
    return text;
}

std::array<uint8_t, 32> gefuellter_schluessel(uint8_t fuellung) {
    std::array<uint8_t, 32> s{};
    for (int i = 0; i < 32; ++i) s[i] = uint8_t(fuellung + i);
    return s;
}

TEST(Zwischendateien, NurAbgebrocheneSchreibvorgaenge) {
    test::TempOrdner ordner;
    const auto& o = ordner.pfad();
    // Two of these names are leftovers. The others miss the pattern in one place: a different
    // ending, a different file name, or an "x" where the dot after hosts.txt belongs.
    for (const char* name : {"hosts.txt.123-0.neu", "hosts.txt.neu", "hosts.txt.bak", "other.neu", "hosts.txt",
                             "hosts.txtx.neu", "anders.txt.1-1.neu"}) {
        schreiben(o / name, "x");
    }
    // A directory stays even though its name fits the pattern.
    fs::create_directory(o / "hosts.txt.ordner.neu");
    schreiben(o / "ziel", "bleibt");
    // The link's name fits the pattern but its target's does not, so the clean-up has to delete
    // the link itself and leave "ziel" with its content.
    fs::create_symlink(o / "ziel", o / "hosts.txt.9-9.neu");
    schreiben(o / "hosts.txt.\xff.neu", "x");  // not UTF-8: left alone

    // Three: the two matching files from the list and the link.
    EXPECT_EQ(zwischendateien_entfernen(o / "hosts.txt"), 3u);
    for (const char* weg : {"hosts.txt.123-0.neu", "hosts.txt.neu", "hosts.txt.9-9.neu"}) {
        // symlink_status looks at the link itself. A plain exists(path) follows it and would
        // report a leftover link as gone if the clean-up had wrongly deleted its target.
        EXPECT_FALSE(fs::exists(fs::symlink_status(o / weg))) << weg;
    }
    for (const char* bleibt : {"hosts.txt.bak", "other.neu", "hosts.txt", "hosts.txtx.neu", "anders.txt.1-1.neu",
                               "hosts.txt.ordner.neu", "ziel", "hosts.txt.\xff.neu"}) {
        EXPECT_TRUE(fs::exists(o / bleibt)) << bleibt;
    }
    EXPECT_EQ(datei_lesen(o / "ziel"), "bleibt");
    // A missing folder means nothing to remove, not an error.
    EXPECT_EQ(zwischendateien_entfernen(o / "fehlt" / "hosts.txt"), 0u);
}

// GoogleTest builds a new fixture object for every test, so each one starts in its own empty
// folder. The three functions just form paths; a file exists once the test or the takeover has
// created it.
class Uebernahme_ : public ::testing::Test {
protected:
    fs::path hosts() const { return ordner_.pfad() / "hosts.txt"; }
    fs::path known() const { return ordner_.pfad() / "known_hosts.txt"; }
    fs::path migriert() const { return ordner_.pfad() / "known_hosts.txt.migriert"; }
    test::TempOrdner ordner_;
};

TEST_F(Uebernahme_, AdressenSchluesselUndReihenfolge) {
    // The accepted lines vary what is allowed: further words after the key, CRLF, leading blanks,
    // a tab as separator, an upper-case key and an address already in brackets. The rejected ones
    // each break one rule and are skipped without failing the whole takeover.
    schreiben(known(), "# alte Liste\n"
                       "10.0.0.7 " + hex(1) + " ssh-ed25519 weitere Woerter\r\n"
                       "\n"
                       "  fe80::2\t" + hex(2, true) + "  \n"
                       "[fe80::3] " + hex(3) + "\n"
                       "10.0.0.8 " + hex(1) + "\n"            // same key: the first line wins
                       "10.0.0.9 " + hex(4).substr(1) + "\n"  // 63 digits
                       "10.0.0.10 " + hex(5).replace(7, 1, "g") + "\n"
                       "10.0.0.11\n"
                       + hex(6) + "\n"                        // key alone: no key in word two
                       "pc-alt " + hex(7));                   // last line without line end
    const auto ergebnis = known_hosts_uebernehmen(hosts(), known());
    ASSERT_TRUE(std::holds_alternative<Uebernommen>(ergebnis));
    EXPECT_EQ(std::get<Uebernommen>(ergebnis).anzahl, 4u);
    EXPECT_FALSE(std::get<Uebernommen>(ergebnis).umbenennfehler);
    EXPECT_FALSE(fs::exists(known()));
    EXPECT_TRUE(fs::exists(migriert()));

    // Reading back with hosts_lesen shows that the written file is valid for the normal reader. No
    // unreadable lines means that the rejected input was dropped, not carried over.
    auto gelesen = hosts_lesen(hosts());
    ASSERT_TRUE(gelesen);
    const auto& e = gelesen.wert().eintraege;
    ASSERT_EQ(e.size(), 4u);
    EXPECT_TRUE(gelesen.wert().unlesbare_zeilen.empty());
    // The address gains port 9001, and brackets if it is a bare IPv6 address; the name stays the
    // word as it stood in the old file.
    const std::pair<std::string, std::string> erwartet[] = {
        {"10.0.0.7:9001", "10.0.0.7"}, {"[fe80::2]:9001", "fe80::2"}, {"[fe80::3]:9001", "[fe80::3]"},
        {"pc-alt:9001", "pc-alt"}};
    const uint8_t fuellung[] = {1, 2, 3, 7};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(e[i].adresse, erwartet[i].first);
        EXPECT_EQ(e[i].name, erwartet[i].second);
        EXPECT_EQ(e[i].schluessel, gefuellter_schluessel(fuellung[i]));
        EXPECT_EQ(e[i].geraete_id, draht::geraete_id_berechnen(std::span<const uint8_t, 32>(e[i].schluessel)));
    }
    // Done once: the next start finds hosts.txt and does nothing.
    schreiben(known(), "10.0.0.99 " + hex(9) + "\n");
    const std::string vorher = datei_lesen(hosts());
    EXPECT_TRUE(std::holds_alternative<NichtsZuTun>(known_hosts_uebernehmen(hosts(), known())));
    EXPECT_EQ(datei_lesen(hosts()), vorher);
    EXPECT_TRUE(fs::exists(known()));
}

// A list without a usable line still counts as taken over. The empty hosts.txt marks the work as
// done for later starts, and the old file is renamed as usual.
TEST_F(Uebernahme_, OhneBrauchbareZeileEntstehtEineLeereListe) {
    schreiben(known(), "kaputt\n\n# nur Kommentar\n");
    const auto ergebnis = known_hosts_uebernehmen(hosts(), known());
    ASSERT_TRUE(std::holds_alternative<Uebernommen>(ergebnis));
    EXPECT_EQ(std::get<Uebernommen>(ergebnis).anzahl, 0u);
    EXPECT_TRUE(fs::exists(hosts()));
    EXPECT_EQ(datei_lesen(hosts()), "");
    EXPECT_TRUE(fs::exists(migriert()));
}

TEST_F(Uebernahme_, NichtsZuTun) {
    // No old file.
    EXPECT_TRUE(std::holds_alternative<NichtsZuTun>(known_hosts_uebernehmen(hosts(), known())));
    // Without an old file no empty hosts.txt may appear, unlike in the test above.
    EXPECT_FALSE(fs::exists(hosts()));
    // hosts.txt present, even as a dangling link: the old file is not touched.
    schreiben(known(), "10.0.0.7 " + hex(1) + "\n");
    // The target does not exist, so a check that follows links would take hosts.txt for missing
    // and start the takeover.
    fs::create_symlink(ordner_.pfad() / "nirgends", hosts());
    EXPECT_TRUE(std::holds_alternative<NichtsZuTun>(known_hosts_uebernehmen(hosts(), known())));
    EXPECT_TRUE(fs::exists(known()));
    EXPECT_FALSE(fs::exists(migriert()));
}

TEST_F(Uebernahme_, KeinUtf8Scheitert) {
    // The bad bytes stand behind the key, where words are otherwise ignored. The file is refused
    // as a whole all the same, and nothing is written or renamed.
    schreiben(known(), "10.0.0.7 " + hex(1) + " \xff\xfe\n");
    const auto ergebnis = known_hosts_uebernehmen(hosts(), known());
    ASSERT_TRUE(std::holds_alternative<UebernahmeGescheitert>(ergebnis));
    EXPECT_EQ(std::get<UebernahmeGescheitert>(ergebnis).grund, known().string() + " ist kein UTF-8");
    EXPECT_FALSE(fs::exists(hosts()));
    EXPECT_TRUE(fs::exists(known()));
}

TEST_F(Uebernahme_, SchreibfehlerScheitertUndLaesstDieAlteDatei) {
    schreiben(known(), "10.0.0.7 " + hex(1) + "\n");
    // The parent folder is missing, so writing fails. The old file may be renamed only after the
    // new one is written, or the hosts would be lost here.
    const auto ziel = ordner_.pfad() / "fehlt" / "hosts.txt";
    const auto ergebnis = known_hosts_uebernehmen(ziel, known());
    ASSERT_TRUE(std::holds_alternative<UebernahmeGescheitert>(ergebnis));
    // rfind with position 0 tests for a prefix; the system's reason after the colon is left open.
    EXPECT_EQ(std::get<UebernahmeGescheitert>(ergebnis).grund.rfind(ziel.string() + " nicht zu schreiben: ", 0), 0u);
    EXPECT_TRUE(fs::exists(known()));
}

TEST_F(Uebernahme_, UmbenennfehlerMachtDieUebernahmeNichtRueckgaengig) {
    schreiben(known(), "10.0.0.7 " + hex(1) + "\n");
    // A directory under the target name makes the rename of a regular file fail, after hosts.txt
    // has already been written.
    fs::create_directories(migriert() / "voll");
    const auto ergebnis = known_hosts_uebernehmen(hosts(), known());
    ASSERT_TRUE(std::holds_alternative<Uebernommen>(ergebnis));
    const auto& u = std::get<Uebernommen>(ergebnis);
    EXPECT_EQ(u.anzahl, 1u);
    ASSERT_TRUE(u.umbenennfehler);
    EXPECT_EQ(u.umbenennfehler->rfind(known().string() + ": ", 0), 0u);
    EXPECT_TRUE(fs::exists(hosts()));
    EXPECT_TRUE(fs::exists(known()));
    // The next start finds hosts.txt and does not convert again.
    EXPECT_TRUE(std::holds_alternative<NichtsZuTun>(known_hosts_uebernehmen(hosts(), known())));
}

TEST(HostsBeimStart, ProtokollZeilen) {
    test::TempOrdner heim;
    const auto daten = heim.pfad() / "daten";
    const auto ordner = daten / "Vexandrial";
    fs::create_directories(ordner);
    schreiben(ordner / "hosts.txt.1-0.neu", "x");
    schreiben(ordner / "hosts.txt.2-0.neu", "x");
    schreiben(ordner / "known_hosts.txt", "10.0.0.7 " + hex(1) + "\n");
    const char* alt = std::getenv("XDG_DATA_HOME");
    // Copied into a string because setenv may invalidate the pointer from getenv. The optional
    // tells an unset variable from an empty one, so the old state can be restored exactly.
    const std::optional<std::string> gemerkt = alt ? std::optional<std::string>(alt) : std::nullopt;
    setenv("XDG_DATA_HOME", daten.c_str(), 1);
    (void)protokoll_abholen();
    // The call takes no path; it finds the folder through XDG_DATA_HOME, which must therefore be
    // set before it.
    hosts_beim_start_vorbereiten();
    const auto zeilen = protokoll_abholen();
    if (gemerkt) setenv("XDG_DATA_HOME", gemerkt->c_str(), 1);
    else unsetenv("XDG_DATA_HOME");

    auto enthalten = [&](const std::string& gesucht) {
        for (const auto& z : zeilen) if (z.find(gesucht) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(enthalten("hosts.txt: 2 Zwischendateien eines abgebrochenen Schreibens entfernt"));
    EXPECT_TRUE(enthalten("hosts.txt: 1 bekannte Hosts aus known_hosts.txt uebernommen - die alte Datei heisst "
                          "jetzt known_hosts.txt.migriert"));
    EXPECT_TRUE(fs::exists(ordner / "hosts.txt"));
}

// Through the program: the takeover runs at start-up, but only once the
// single instance is settled; a start that hands over changes nothing.
TEST(HostsBeimStart, ImProgramm) {
    test::TempOrdner heim;
    const auto ordner = heim.pfad() / "daten" / "Vexandrial";
    fs::create_directories(ordner);
    fs::permissions(ordner, fs::perms::owner_all);
    schreiben(ordner / "known_hosts.txt", "10.0.0.7 " + hex(1) + "\n");
    const std::map<std::string, std::string> umgebung{{"HOME", heim.pfad().string()},
                                                      {"XDG_DATA_HOME", (heim.pfad() / "daten").string()}};
    {
        // The test plays the first instance for this folder, so the program started below finds it
        // taken and hands over.
        auto ausgang = einzel_beanspruchen(ordner, EinzelZiel{});
        auto& erste = std::get<ErsteInstanz>(ausgang);
        // The answer has to come from a second thread, because kind_laufen blocks until the child
        // has ended. After 10 s without a request the thread gives up, so join cannot hang.
        std::thread schleife([&] {
            if (auto a = erste.anfragen.empfangen(std::chrono::seconds(10))) a->quittung.quittieren();
        });
        const auto zweiter = test::kind_laufen(::vx::test::programm(), {}, umgebung);
        schleife.join();
        EXPECT_EQ(zweiter.status, 0) << zweiter.fehler;
        EXPECT_FALSE(fs::exists(ordner / "hosts.txt"));
        // The claim must be released before the next run, or that start would hand over as well.
        einzel_server_beenden(erste.server);
    }
    test::kind_laufen(::vx::test::programm(), {}, umgebung);
    auto gelesen = hosts_lesen(ordner / "hosts.txt");
    ASSERT_TRUE(gelesen);
    ASSERT_EQ(gelesen.wert().eintraege.size(), 1u);
    EXPECT_EQ(gelesen.wert().eintraege[0].adresse, "10.0.0.7:9001");
    EXPECT_TRUE(fs::exists(ordner / "known_hosts.txt.migriert"));
    // The child logs in its own process, so its lines are looked up in the log file.
    EXPECT_NE(datei_lesen(ordner / "protokoll.txt").find("hosts.txt: 1 bekannte Hosts aus known_hosts.txt uebernommen"),
              std::string::npos);
}

}  // namespace
}  // namespace vx
