// Known devices: the strict list file, its operations, the damaged list and
// the one-time migration of the old list.
#include "host/service/geraete.h"

#include <sys/stat.h>

#include "host/basis/hostdatei.h"
#include "host/service/kanal.h"
#include "host/service/vorstellung.h"
#include "tests/dienst_zugang/hilfe.h"

namespace vx::test {
namespace {

// These tests drive the device list at three levels: the text functions that parse and write it, a
// BekannteGeraete object working in a private folder, and the engine's own vx_zugang functions.
// Parsing is strict for the current format, where one bad line spoils the whole list, and lenient
// for the old one, where bad lines are skipped. The fixture hands the object a path function, a
// display callback and a fixed clock, so the tests can check results, log lines and file bytes
// together. Return codes carry the distinction that matters throughout: 0 or a count for a
// readable list, -1 for one that is damaged or cannot be written.
std::string hex(const uint8_t* k) {
    static const char* z = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 32; ++i) s += {z[k[i] >> 4], z[k[i] & 15]};
    return s;
}

// Both keys are 64 hex digits, the length the parser demands. K1 stands for 32 bytes of 0xAA,
// which a later test rebuilds with memset.
const std::string K1 = std::string(64, 'a');
// The single upper-case digit at the end shows that reading accepts either case and that writing
// turns it into a lower-case c.
const std::string K2 = std::string(63, 'b') + "C";

// value() throws on an empty optional, so a list that was refused as damaged fails the test here
// instead of passing as a list without names.
std::vector<std::string> namen(const std::optional<std::vector<host::Geraeteeintrag>>& l) {
    std::vector<std::string> n;
    for (const auto& e : l.value()) n.emplace_back(e.name);
    return n;
}

// The shortest valid line is 64 key digits, one separator and a 10-character date, 75 in all; one
// character less is refused. Month and day are checked only against 1 to 12 and 1 to 31, so
// 2024-02-31 is accepted. Comments and blank lines may be indented, but a key may not.
TEST(Geraeteliste, Lesen) {
    struct Fall {
        const char* was;
        std::string text;
        int anzahl;  // -1 damaged
    } faelle[] = {
        {"Kommentar und Leerzeile vor zwei Geraeten",
         "# meine Geraete\n\n   \t\n  # eingerueckt\n" + K1 + "  2024-01-31  Laptop\n" + K2 + "\t2023-12-01\tTablet\r\n", 2},
        {"genau 75 Zeichen ohne Name", K1 + " 2024-02-31", 1},
        {"74 Zeichen", K1 + " 2024-02-3", -1},
        {"Monat 13", K1 + "  2024-13-01  x\n", -1},
        {"Monat 00", K1 + "  2024-00-01  x\n", -1},
        {"Tag 32", K1 + "  2024-01-32  x\n", -1},
        {"Tag 00", K1 + "  2024-01-00  x\n", -1},
        {"kein Hex", std::string(63, 'a') + "g  2024-01-01  x\n", -1},
        {"beginnt mit Leerzeichen", " " + K1 + " 2024-01-01 x\n", -1},
        {"kein Trenner nach dem Schluessel", K1 + "x2024-01-01  x\n", -1},
        {"kein Trenner nach dem Datum", K1 + "  2024-01-01x\n", -1},
        {"Null-Byte", K1 + "  2024-01-01  x" + std::string(1, '\0') + "\n", -1},
        {"Muell in der Mitte", K1 + "  2024-01-01  a\nMuell\n" + K2 + "  2024-01-01  b\n", -1},
        {"leer", "", 0},
    };
    // An empty optional maps to -1, which keeps a damaged list apart from the empty text, a valid
    // list of size 0. Because of the row with rubbish between two good lines, a parser that kept
    // the good ones would return 2 here and fail.
    for (const auto& f : faelle) {
        auto l = host::geraeteliste_lesen(f.text);
        EXPECT_EQ(l ? static_cast<int>(l->size()) : -1, f.anzahl) << f.was;
    }
    // The first row is read again for its contents: its second device uses tabs as separators and
    // ends in CRLF, and neither may end up in the name.
    auto zwei = host::geraeteliste_lesen(faelle[0].text);
    EXPECT_EQ(namen(zwei), (std::vector<std::string>{"Laptop", "Tablet"}));
    EXPECT_STREQ(zwei->at(1).datum, "2023-12-01");
    // The ID does not stand in the file; reading derives it from the key, so it must equal what
    // vx_zugang_id gives.
    EXPECT_EQ(zwei->at(0).geraete_id, vx_zugang_id(zwei->at(0).schluessel));

    // The same key twice: the first line wins. Upper-case hex is the same key.
    auto doppelt = host::geraeteliste_lesen(K1 + "  2024-01-01  erster\n" + std::string(64, 'A') + "  2025-01-01  zweiter\n");
    ASSERT_TRUE(doppelt.has_value());
    EXPECT_EQ(namen(doppelt), std::vector<std::string>{"erster"});
    // Names are cleaned and cut on reading.
    auto lang = host::geraeteliste_lesen(K1 + "  2024-01-01  " + std::string(50, 'n') + "\xE2\x80\x8F   \n");
    ASSERT_TRUE(lang.has_value());
    // Of 50 letters, an invisible U+200F mark and three spaces, 40 letters remain. Together with
    // the terminating zero that fills the 41-byte name buffers used further down.
    EXPECT_EQ(std::string(lang->at(0).name), std::string(40, 'n'));
}

// Writing has one fixed form whatever the input looked like: lower-case hex, two spaces, the date,
// two spaces, the name. A device without a name gets a question mark, which the next reading takes
// as an ordinary name, so the round trip is stable.
TEST(Geraeteliste, SchreibenUndWiederLesen) {
    auto liste = host::geraeteliste_lesen(K1 + "  2024-05-06\n" + K2 + "  2024-05-07  Wohnzimmer\n");
    ASSERT_TRUE(liste.has_value());
    std::string text = host::geraeteliste_schreiben(*liste);
    EXPECT_EQ(text, K1 + "  2024-05-06  ?\n" + std::string(63, 'b') + "c  2024-05-07  Wohnzimmer\n");
    EXPECT_EQ(namen(host::geraeteliste_lesen(text)), (std::vector<std::string>{"?", "Wohnzimmer"}));
}

TEST(Geraeteliste, AlteListe) {
    const std::string text = K1 + "  ABCD-0123-ef45-6789  Alter Laptop\n" +  // old fingerprint skipped
                             K2 + "\n" +                                   // no name: the key's fingerprint
                             K1 + "  doppelt\n" +                          // repeated key ignored
                             "zu kurz\n" + std::string(63, 'a') + "z  kein Hex\n" + K1 + "x kein Trenner\n" +
                             std::string(64, 'd') + "  ABCD-0123-EF45-678  Name bleibt\n";
    // The old format carries no date, so the caller passes the one every entry receives. Of the
    // seven lines three survive: K1 with its first name, K2, and the key made of d's.
    auto l = host::alte_liste_lesen(text, "2025-03-04");
    ASSERT_EQ(l.size(), 3u);
    EXPECT_STREQ(l[0].name, "Alter Laptop");
    char abdruck[24];
    // K2 had no name in the old list, so its name must equal the fingerprint computed here from
    // the parsed key.
    vx_fingerprint(l[1].schluessel, abdruck);
    EXPECT_STREQ(l[1].name, abdruck);
    // The last group has three digits instead of four, so the text does not count as a fingerprint
    // and stays part of the name. The first line's fingerprint, with ef45 in lower case, was
    // recognised and dropped.
    EXPECT_STREQ(l[2].name, "ABCD-0123-EF45-678  Name bleibt");
    for (const auto& e : l) EXPECT_STREQ(e.datum, "2025-03-04");
}

// One list in a private folder, with the hooks recorded.
class Bekannte : public Datenordner {
protected:
    // The base SetUp has to run first because it sets ordner_, which the folder creation and the
    // path callback both use. The clock is fixed so that entry dates and the name of a set-aside
    // list are predictable; with TZ at UTC the local time is 12:00:00.
    void SetUp() override {
        Datenordner::SetUp();
        setenv("TZ", "UTC", 1);  // the dates below are read in local time
        tzset();
        std::filesystem::create_directories(ordner_);
        geraete_.emplace(host::GeraeteVorgabe{
            [this](std::string_view n) { return std::optional<std::string>((ordner_ / n).string()); },
            [this] { ++anzeige_; },
            [] { return static_cast<std::time_t>(1717243200); },  // 2024-06-01 12:00 UTC
        });
        // The hook receives the removed device's key, or null when all devices go. Null is
        // recorded as the word alle, so both cases can be compared in one list of strings.
        geraete_->entfernt_setzen([this](const uint8_t* k) { entfernt_.push_back(k ? hex(k) : "alle"); });
        a_ = zufallsschluessel();
        b_ = zufallsschluessel();
    }
    std::string liste() { return datei_lesen(datei("host-devices.txt")); }

    // Stays empty until SetUp has fixed the folder and fills it, so each test starts with an
    // object that has not read a list yet.
    std::optional<host::BekannteGeraete> geraete_;
    // Counts calls of the display callback, by which the list announces a change or newly found
    // damage.
    int anzeige_ = 0;
    // Keeps the removal hook's calls in order. An operation that fails must add nothing here.
    std::vector<std::string> entfernt_;
    krypto::Schluessel32 a_{}, b_{};
};

// Takes one list through its normal life: missing file, two entries, a repeated entry, single
// removal, removal of all. Later counts rest on the earlier steps, so the order of the calls
// matters.
TEST_F(Bekannte, EintragenAuflistenEntfernen) {
    char name[41];
    EXPECT_EQ(geraete_->bekannt(a_.data(), name), 0);  // no file: empty, not damaged
    EXPECT_EQ(geraete_->eintragen(a_.data(), "Laptop"), 0);
    EXPECT_EQ(geraete_->eintragen(b_.data(), ""), 0);
    EXPECT_EQ(geraete_->eintragen(a_.data(), "anderer Name"), 0);  // already there: unchanged
    EXPECT_EQ(geraete_->bekannt(a_.data(), name), 1);
    EXPECT_STREQ(name, "Laptop");

    host::Geraeteeintrag feld[4];
    ASSERT_EQ(geraete_->geraete(feld, 4), 2);
    EXPECT_STREQ(feld[0].name, "Laptop");
    EXPECT_STREQ(feld[1].name, "?");
    EXPECT_EQ(std::string(feld[0].datum).size(), 10u);
    EXPECT_EQ(feld[1].geraete_id, vx_zugang_id(b_.data()));
    // The return value is the number of known devices, not the number copied, so a caller can ask
    // with a null buffer and zero room first and then supply enough space.
    EXPECT_EQ(geraete_->geraete(feld, 1), 2);  // the count, even when fewer fit
    EXPECT_EQ(geraete_->geraete(nullptr, 0), 2);

    struct stat st {};
    ASSERT_EQ(stat(datei("host-devices.txt").c_str(), &st), 0);
    // Only the owner may read or write the list. The temporary file beside it must be gone after a
    // successful write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(datei("host-devices.txt.neu")));

    EXPECT_EQ(geraete_->entfernen(a_.data()), 0);
    EXPECT_TRUE(Mitschrift::enthaelt("Geraet entfernt: Laptop (ID "));
    EXPECT_EQ(geraete_->bekannt(a_.data(), nullptr), 0);
    Mitschrift::leeren();
    auto z = zufallsschluessel();
    // Removing an unlisted key still runs the hook, so whatever depends on the removal is told
    // even if the list never held the device.
    EXPECT_EQ(geraete_->entfernen(z.data()), 0);  // not listed: no error, no line, still the hook
    EXPECT_TRUE(Mitschrift::zeilen().empty());
    EXPECT_EQ(entfernt_, (std::vector<std::string>{hex(a_.data()), hex(z.data())}));

    // Device a has already been removed, so only b is left and the log line counts 1.
    EXPECT_EQ(geraete_->alle_entfernen(), 0);
    EXPECT_TRUE(Mitschrift::enthaelt("Alle Geraete entfernt (1)"));
    EXPECT_EQ(entfernt_.back(), "alle");
    EXPECT_EQ(liste(), "");
    EXPECT_EQ(geraete_->geraete(nullptr, 0), 0);
    // A lower bound only: the test does not fix how many calls the individual operations make.
    EXPECT_GE(anzeige_, 2);
}

// Damage must never be read as an empty list, because the next write would then replace the user's
// file. Every operation therefore returns -1 and leaves the bytes alone until zuruecksetzen is
// called.
TEST_F(Bekannte, BeschaedigteListeWirdGemeldetUndBehalten) {
    const std::string kaputt = K1 + "  2024-01-01  gut\nhier stimmt etwas nicht\n";
    schreiben(datei("host-devices.txt"), kaputt);
    uint8_t k1[32];
    // These bytes are K1 in binary, the key on the intact first line, so the -1 below cannot come
    // from asking for a device that is not listed.
    std::memset(k1, 0xAA, 32);
    EXPECT_EQ(geraete_->bekannt(k1, nullptr), -1);  // nobody is known, not even the good line
    EXPECT_EQ(geraete_->bekannt(k1, nullptr), -1);
    EXPECT_EQ(Mitschrift::zeilen().size(), 1u);  // reported once
    EXPECT_TRUE(Mitschrift::enthaelt("Geraeteliste host-devices.txt nicht lesbar oder beschaedigt - niemand gilt als "
                                     "bekannt, jedes Geraet braucht Passwort oder Zulassen; die Datei bleibt unangetastet"));
    EXPECT_EQ(anzeige_, 1);  // the menu learns it once, to offer the reset

    EXPECT_EQ(geraete_->eintragen(a_.data(), "neu"), -1);
    EXPECT_EQ(geraete_->entfernen(k1), -1);
    EXPECT_EQ(geraete_->alle_entfernen(), -1);
    EXPECT_EQ(geraete_->geraete(nullptr, 0), -1);
    EXPECT_TRUE(Mitschrift::enthaelt("Geraet konnte nicht entfernt werden: Geraeteliste beschaedigt"));
    EXPECT_TRUE(Mitschrift::enthaelt("Geraete konnten nicht entfernt werden: Geraeteliste beschaedigt oder nicht schreibbar"));
    // The removals failed, so the hook may not report any device as gone.
    EXPECT_TRUE(entfernt_.empty());
    EXPECT_EQ(liste(), kaputt);  // untouched by every operation

    // Only the reset moves it aside.
    EXPECT_EQ(geraete_->zuruecksetzen(), 0);
    // The copy's name is looked up by its prefix; only its length is then compared with a sample
    // made from the fixed clock's time.
    std::string beiseite;
    for (const auto& e : std::filesystem::directory_iterator(ordner_))
        if (e.path().filename().string().starts_with("host-devices.txt.defekt-")) beiseite = e.path().filename();
    ASSERT_FALSE(beiseite.empty());
    EXPECT_EQ(beiseite.size(), std::string("host-devices.txt.defekt-20240601-120000").size());
    EXPECT_EQ(datei_lesen(datei(beiseite)), kaputt);
    EXPECT_TRUE(Mitschrift::enthaelt("Geraeteliste zurueckgesetzt - die beschaedigte liegt als " + beiseite + " daneben"));
    EXPECT_EQ(liste(), "");
    // After the reset the answer changes from -1 to 0: the list can be read again, but the device
    // from the intact line is not carried over.
    EXPECT_EQ(geraete_->bekannt(k1, nullptr), 0);
    EXPECT_EQ(anzeige_, 2);

    // A readable list: the reset changes nothing.
    ASSERT_EQ(geraete_->eintragen(a_.data(), "x"), 0);
    const std::string vorher = liste();
    // Resetting a readable list counts as success and keeps its entries, so the call cannot wipe
    // known devices by mistake.
    EXPECT_EQ(geraete_->zuruecksetzen(), 0);
    EXPECT_EQ(liste(), vorher);

    // A second damage in the same second: the first copy is never overwritten.
    schreiben(datei("host-devices.txt"), "anders kaputt\n");
    // The clock stands still, so the second copy would need the same name as the first. The reset
    // gives up with -1 and both damaged versions survive, the first aside and the second in place.
    EXPECT_EQ(geraete_->zuruecksetzen(), -1);
    EXPECT_TRUE(Mitschrift::enthaelt("Geraeteliste liess sich nicht zuruecksetzen ("));
    EXPECT_EQ(datei_lesen(datei(beiseite)), kaputt);
    EXPECT_EQ(liste(), "anders kaputt\n");
}

TEST_F(Bekannte, SchreibenIstAtomarUndFolgtKeinenVerweisen) {
    ASSERT_EQ(geraete_->eintragen(a_.data(), "eins"), 0);
    const std::string vorher = liste();
    // A link planted at the temporary name is not followed.
    const auto opfer = basis_.pfad() / "opfer";
    // The target lies outside the data folder. Were the link followed, the new list would be
    // written over this text.
    schreiben(opfer, "bleibt");
    std::filesystem::create_symlink(opfer, datei("host-devices.txt.neu"));
    ASSERT_EQ(geraete_->eintragen(b_.data(), "zwei"), 0);
    EXPECT_EQ(datei_lesen(opfer), "bleibt");
    EXPECT_EQ(geraete_->geraete(nullptr, 0), 2);
    // A write that cannot happen leaves the old list as it was.
    const std::string zwei = liste();
    // A directory at the temporary name blocks the write before the real list is touched. This
    // stands in for a full or read-only disk and works the same in later tests.
    std::filesystem::create_directory(datei("host-devices.txt.neu"));
    auto c = zufallsschluessel();
    EXPECT_EQ(geraete_->eintragen(c.data(), "drei"), -1);
    EXPECT_EQ(liste(), zwei);
    EXPECT_EQ(geraete_->entfernen(a_.data()), -1);
    EXPECT_TRUE(Mitschrift::enthaelt("Geraet konnte nicht entfernt werden: Geraeteliste liess sich nicht schreiben"));
    EXPECT_EQ(liste(), zwei);
    // Shows that the second entry really changed the file, so the comparisons above were made
    // against a list with two devices.
    EXPECT_NE(vorher, zwei);
}

// Every line is valid by itself, so only the size can cause the refusal. A line has 80 bytes; the
// loop stops after 13108 of them at 1048640 bytes, 64 over the limit.
TEST_F(Bekannte, ListeUeberEinMebibyteIstBeschaedigt) {
    std::string zeile = K1 + "  2024-01-01  x\n";
    std::string gross;
    while (gross.size() <= 1048576) gross += zeile;
    schreiben(datei("host-devices.txt"), gross);
    EXPECT_EQ(geraete_->bekannt(a_.data(), nullptr), -1);
    std::filesystem::remove(datei("host-devices.txt"));
    // The file has to be removed first, since a directory cannot be created under a name that is
    // taken.
    std::filesystem::create_directory(datei("host-devices.txt"));  // not a regular file
    EXPECT_EQ(geraete_->bekannt(a_.data(), nullptr), -1);
}

// The return value is 1 when a list was taken over, 0 when there was nothing to do and -1 on
// failure. The rubbish line is skipped without stopping the migration, hence 2 devices in the log.
TEST_F(Bekannte, MigrationEinmal) {
    const std::string alt = hex(a_.data()) + "  ABCD-0123-EF45-6789  Alter Laptop\n" + hex(b_.data()) + "\nMuell\n";
    schreiben(datei("authorized.txt"), alt);
    EXPECT_EQ(geraete_->migrieren(), 1);
    EXPECT_TRUE(Mitschrift::enthaelt("Migration: 2 Geraet(e) aus authorized.txt in host-devices.txt uebernommen, die "
                                     "alte Liste heisst jetzt authorized.txt.migriert"));
    EXPECT_FALSE(std::filesystem::exists(datei("authorized.txt")));
    // The old list is renamed, not rewritten, so even the skipped line is still there to look up.
    EXPECT_EQ(datei_lesen(datei("authorized.txt.migriert")), alt);
    char name[41];
    EXPECT_EQ(geraete_->bekannt(a_.data(), name), 1);
    EXPECT_STREQ(name, "Alter Laptop");
    EXPECT_EQ(geraete_->bekannt(b_.data(), nullptr), 1);
    host::Geraeteeintrag feld[2];
    ASSERT_EQ(geraete_->geraete(feld, 2), 2);
    EXPECT_STREQ(feld[0].datum, "2024-06-01");

    // With host-devices.txt present the old list is never read again.
    schreiben(datei("authorized.txt"), hex(zufallsschluessel().data()) + "\n");
    // The existing new list decides alone. Otherwise a leftover old file could bring back devices
    // that had been removed since.
    EXPECT_EQ(geraete_->migrieren(), 0);
    EXPECT_TRUE(std::filesystem::exists(datei("authorized.txt")));
    EXPECT_EQ(geraete_->geraete(nullptr, 0), 2);
}

TEST_F(Bekannte, MigrationScheitertUndVersuchtEsSpaeter) {
    EXPECT_EQ(geraete_->migrieren(), 0);  // nothing to migrate
    // No empty list may be created here: its mere presence would keep an old list that turns up
    // later from being migrated.
    EXPECT_FALSE(std::filesystem::exists(datei("host-devices.txt")));
    std::filesystem::create_directory(datei("authorized.txt"));  // unreadable as a list
    EXPECT_EQ(geraete_->migrieren(), -1);
    EXPECT_TRUE(Mitschrift::enthaelt("Migration: authorized.txt ist nicht lesbar - nichts uebernommen, naechster Start "
                                     "versucht es erneut"));
    // For the same reason a failed attempt must not leave a new list behind, or the next start
    // would not try again.
    EXPECT_FALSE(std::filesystem::exists(datei("host-devices.txt")));
    std::filesystem::remove(datei("authorized.txt"));
    schreiben(datei("authorized.txt"), hex(a_.data()) + " Name\n");
    std::filesystem::create_directory(datei("host-devices.txt.neu"));  // the new list cannot be written
    EXPECT_EQ(geraete_->migrieren(), -1);
    EXPECT_TRUE(Mitschrift::enthaelt("Migration: host-devices.txt liess sich nicht schreiben - authorized.txt bleibt"));
    // The old list is renamed only once the new one is written, so a failure in between loses no
    // device.
    EXPECT_TRUE(std::filesystem::exists(datei("authorized.txt")));
    std::filesystem::remove(datei("host-devices.txt.neu"));
    // With the obstacle gone the same object succeeds, so the earlier failures left no lasting
    // state.
    EXPECT_EQ(geraete_->migrieren(), 1);
    EXPECT_EQ(geraete_->bekannt(a_.data(), nullptr), 1);
}

// The engine's own list follows the data folder and the start migrates.
TEST_F(Bekannte, DieListeDesHosts) {
    // The old list must exist before vx_zugang_start, because that call performs the migration;
    // device a is known right after it without being entered.
    schreiben(datei("authorized.txt"), hex(a_.data()) + "  Erbstueck\n");
    auto host_schluessel = krypto::x25519_oeffentlich(zufallsschluessel());
    vx_zugang_start(host_schluessel.data());
    EXPECT_EQ(vx_zugang_bekannt(a_.data(), nullptr), 1);
    EXPECT_EQ(vx_zugang_eintragen(b_.data(), "Tablet"), 0);
    host::Geraeteeintrag feld[2];
    EXPECT_EQ(vx_zugang_geraete(feld, 2), 2);
    EXPECT_EQ(vx_zugang_geraet_entfernen(a_.data()), 0);
    EXPECT_EQ(vx_zugang_alle_entfernen(), 0);
    EXPECT_EQ(vx_zugang_geraete(nullptr, 0), 0);
    EXPECT_EQ(vx_zugang_liste_zuruecksetzen(), 0);
}

}  // namespace
}  // namespace vx::test
