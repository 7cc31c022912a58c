// host.key as both halves see it: the host engine's loader and the
// application's must agree on the key and the device ID, whichever half
// created the file, and neither may replace a damaged file.
#include "host/service/identitaet.h"

#include <latch>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "host/service/vorstellung.h"
#include "src/kern/identitaet.h"
#include "tests/dienst_zugang/hilfe.h"

namespace vx::test {
namespace {

using Identitaetstest = Datenordner;

// Two implementations load the host's X25519 key pair from the same host.key, and these tests hold
// them to the same result. Each test gets its own data folder, lets one side or both at once
// create the file, and compares keys, IDs and the bytes on disk. The engine's loader returns 0 for
// a key, -1 when none can be made and -2 when something unusable stands under the name; after a
// failure the private key buffer must be zero.
struct Paar {
    krypto::Schluessel32 geheim{}, oeffentlich{};
};

int host_laden(Paar& p) { return vx_identity_load(p.geheim.data(), p.oeffentlich.data()); }

// The same ID is computed by the engine, the application and the wire format code. If one of them
// drifted, a device would show different IDs depending on who displays it.
uint32_t drei_ids_gleich(const krypto::Schluessel32& oeffentlich) {
    uint32_t host = vx_zugang_id(oeffentlich.data());
    EXPECT_EQ(host, geraete_id_von(oeffentlich));
    EXPECT_EQ(host, draht::geraete_id_berechnen(oeffentlich));
    return host;
}

TEST_F(Identitaetstest, HostLegtAnUndDieAnwendungLiestDasselbe) {
    Paar p;
    ASSERT_EQ(host_laden(p), 0);
    const auto pfad = datei("host.key");
    struct stat st {};
    ASSERT_EQ(stat(pfad.c_str(), &st), 0);
    // The engine stores only the 32-byte private half; the public half is derived from it on
    // loading.
    EXPECT_EQ(st.st_size, 32);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(p.oeffentlich, krypto::x25519_oeffentlich(p.geheim));

    // Two layers are checked: ok() says that reading worked, the optional inside says that a key
    // was found. Both are asserted before the key is used.
    auto app = schluesseldatei_lesen(pfad);
    ASSERT_TRUE(app.ok());
    ASSERT_TRUE(app.wert().has_value());
    EXPECT_EQ(app.wert()->oeffentlich, p.oeffentlich);
    EXPECT_EQ(drei_ids_gleich(p.oeffentlich), geraete_id_von(app.wert()->oeffentlich));
    auto app_holt = hostschluessel_holen();  // finds it, does not rewrite it
    ASSERT_TRUE(app_holt.ok());
    EXPECT_EQ(app_holt.wert().oeffentlich, p.oeffentlich);

    Paar nochmal;
    ASSERT_EQ(host_laden(nochmal), 0);
    EXPECT_EQ(nochmal.oeffentlich, p.oeffentlich);
    // A file created by the application has 64 bytes, so a size of still 32 proves that
    // hostschluessel_holen did not write its own form over the engine's.
    EXPECT_EQ(std::filesystem::file_size(pfad), 32u);
    for (const auto& e : std::filesystem::directory_iterator(ordner_))
        EXPECT_EQ(e.path().filename(), "host.key") << "left behind: " << e.path();
}

TEST_F(Identitaetstest, AnwendungLegtAnUndDerHostLiestDasselbe) {
    auto app = hostschluessel_holen();
    ASSERT_TRUE(app.ok()) << app.fehler().anzeigetext();
    // The application's form is the private half followed by the public half. The engine has to
    // accept it although it writes 32 bytes itself.
    ASSERT_EQ(std::filesystem::file_size(datei("host.key")), 64u);
    Paar p;
    ASSERT_EQ(host_laden(p), 0);
    EXPECT_EQ(p.geheim, app.wert().geheim);
    EXPECT_EQ(p.oeffentlich, app.wert().oeffentlich);
    drei_ids_gleich(p.oeffentlich);
}

// Both sides start without a file and may each generate a key, but only one may win, and the loser
// must return the winner's key instead of its own. Twenty rounds raise the chance of hitting the
// overlap.
TEST_F(Identitaetstest, BeideHaelftenGleichzeitigEinigenSichAufEinenSchluessel) {
    for (int runde = 0; runde < 20; ++runde) {
        const auto unter = basis_.pfad() / ("runde" + std::to_string(runde));
        std::filesystem::create_directories(unter);
        // Set before the thread starts, because changing the environment while another thread
        // reads it is a data race. A fresh folder per round makes sure that no key exists yet.
        setenv("XDG_DATA_HOME", unter.c_str(), 1);
        // Both threads wait here for each other, so the two loads begin as close together as
        // possible.
        std::latch los(2);
        Paar host;
        // A value the loader does not return, so a result that was never stored cannot pass for
        // success.
        int host_ergebnis = -9;
        std::optional<krypto::Schluessel32> app;
        std::thread t([&] {
            los.arrive_and_wait();
            host_ergebnis = host_laden(host);
        });
        los.arrive_and_wait();
        auto a = hostschluessel_holen();
        if (a.ok()) app = a.wert().oeffentlich;
        // Joining comes before the assertions: the thread writes host and host_ergebnis, and
        // leaving the function with an unjoined thread would end the whole program.
        t.join();
        ASSERT_EQ(host_ergebnis, 0) << runde;
        ASSERT_TRUE(app.has_value()) << runde;
        EXPECT_EQ(host.oeffentlich, *app) << runde;
        Paar danach;
        ASSERT_EQ(host_laden(danach), 0);
        // A third load reads what is really on disk, so the agreement is not just between two
        // copies in memory.
        EXPECT_EQ(danach.oeffentlich, *app) << runde;
    }
}

TEST_F(Identitaetstest, BeschaedigteDateiBleibtUnangetastet) {
    Paar gut;
    ASSERT_EQ(host_laden(gut), 0);
    std::string passend(reinterpret_cast<const char*>(gut.geheim.data()), 32);
    // The first half is a genuine private key and the length is right, so only the comparison with
    // the derived public half can expose the file.
    std::string falsche_haelfte = passend + std::string(32, 'x');
    struct Fall {
        const char* was;
        std::string bytes;
        // Marks lengths below a complete form, 0 and 33 bytes, which could still grow to 32 or 64
        // if another process were writing. The loader is expected to give those at least 200 ms
        // before calling them damaged.
        bool wartet;
    } faelle[] = {
        {"64 Byte, zweite Haelfte passt nicht", falsche_haelfte, false},
        {"33 Byte", std::string(33, 'a'), true},
        {"65 Byte", passend + passend + "z", false},
        {"leer", "", true},
    };
    for (const auto& f : faelle) {
        schreiben(datei("host.key"), f.bytes);
        Paar p;
        // Filled with a pattern beforehand, so the zeros checked below must come from the loader.
        p.geheim.fill(0xAA);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(host_laden(p), -2) << f.was;
        if (f.wartet) {
            EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200)) << f.was;
        }
        EXPECT_EQ(p.geheim, krypto::Schluessel32{}) << f.was;  // wiped
        EXPECT_EQ(datei_lesen(datei("host.key")), f.bytes) << f.was;
    }
}

TEST_F(Identitaetstest, KeinEchterSchluesselUnterDemNamen) {
    std::filesystem::create_directories(ordner_);
    // A dangling link: damaged, and nothing appears where it points.
    const auto ziel = basis_.pfad() / "nirgends";
    std::filesystem::create_symlink(ziel, datei("host.key"));
    Paar p;
    EXPECT_EQ(host_laden(p), -2);
    // Creating a key through the link would have put a private key at a place outside the data
    // folder.
    EXPECT_FALSE(std::filesystem::exists(ziel));
    std::filesystem::remove(datei("host.key"));
    // A FIFO must not block the start.
    ASSERT_EQ(mkfifo(datei("host.key").c_str(), 0600), 0);
    // Opening a FIFO for reading normally waits for a writer, and here none ever comes. A loader
    // that blocked would hang in this call.
    EXPECT_EQ(host_laden(p), -2);
}

// A folder on the way that is a regular file: there is no key, and none can
// be made (-1); that is not a damaged key (-2), and nothing is created.
TEST_F(Identitaetstest, OrdnerUnterEinerDateiHatKeinenSchluessel) {
    const auto datei_statt_ordner = basis_.pfad() / "datei";
    schreiben(datei_statt_ordner, "kein Ordner");
    // The data folder would have to lie below a regular file, so no directory can be created
    // there.
    setenv("XDG_DATA_HOME", (datei_statt_ordner / "daten").c_str(), 1);
    Paar p;
    p.geheim.fill(0xAA);
    EXPECT_EQ(host_laden(p), -1);
    EXPECT_EQ(p.geheim, krypto::Schluessel32{});  // wiped
    EXPECT_EQ(datei_lesen(datei_statt_ordner), "kein Ordner");
}

TEST_F(Identitaetstest, DatenordnerUndPfad) {
    char puffer[512];
    ASSERT_EQ(vx_config_path("host-devices.txt", puffer, sizeof puffer), 0);
    EXPECT_EQ(std::string(puffer), (ordner_ / "host-devices.txt").string());
    // Nothing in this test created the folder, so asking for a path did, with access for the owner
    // only.
    EXPECT_TRUE(std::filesystem::is_directory(ordner_));
    EXPECT_EQ(std::filesystem::status(ordner_).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    // A path that does not fit is refused whole, never cut.
    char klein[8] = "xxxxxxx";
    // The buffer holds 8 bytes and the path is far longer. It must come back as an empty string,
    // since a shortened path could name a different file.
    EXPECT_EQ(vx_config_path("host-devices.txt", klein, sizeof klein), -1);
    EXPECT_STREQ(klein, "");

    // Without XDG_DATA_HOME and HOME: the password database's home.
    passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    const std::filesystem::path erwartet = std::filesystem::path(pw->pw_dir) / ".local/share/Vexandrial";
    // Has to be noted before vx_config_path runs, because that call creates the folder and the
    // answer would then always be yes.
    const bool gab_es = std::filesystem::exists(erwartet);
    unsetenv("XDG_DATA_HOME");
    // HOME is set but empty, which must count as missing just like the unset XDG_DATA_HOME.
    // TearDown restores both variables.
    setenv("HOME", "", 1);
    ASSERT_EQ(vx_config_path("x", puffer, sizeof puffer), 0);
    EXPECT_EQ(std::string(puffer), (erwartet / "x").string());
    // remove deletes a directory only if it is empty, so real data in the home could not be lost
    // here.
    if (!gab_es) std::filesystem::remove(erwartet);  // leave the real home as it was
}

}  // namespace
}  // namespace vx::test
