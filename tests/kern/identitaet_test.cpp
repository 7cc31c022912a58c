/*
 * Checks the nine-digit device number computed from a public key, and the key file behind it.
 * schluesseldatei_lesen() turns one file into a key pair, into nothing if the file is missing, or
 * into an error; hostschluessel_holen() creates the file where there is none, while
 * hostschluessel_laden() just looks. The rule running through the file tests is that a damaged
 * file is reported and left byte for byte as it was, since replacing it would change the device's
 * identity. The host key tests find their folder through the environment, so each sets up its own
 * for its duration.
 */
#include "src/kern/identitaet.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "src/kern/datenordner.h"
#include "tests/kern/hilfe.h"
#include "tests/werkzeug/warten.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using test::datei_lesen;
using test::schreiben;

// Builds the expected message. A length of 64 needs its own wording, because there the length is
// right and the halves disagree; 31 bytes, for example, give "(31 Byte statt 32 oder 64)".
std::string beschaedigt_text(const fs::path& p, size_t laenge) {
    if (laenge == 64) {
        return p.string() + " ist beschaedigt (64 Byte, aber der oeffentliche Teil passt nicht zum privaten) und "
                            "wird nicht ueberschrieben. Datei pruefen oder loeschen - dann entsteht ein neuer Schluessel.";
    }
    return p.string() + " ist beschaedigt (" + std::to_string(laenge) +
           " Byte statt 32 oder 64) und wird nicht ueberschrieben. Datei pruefen oder loeschen - dann entsteht ein "
           "neuer Schluessel.";
}

// The iterator form keeps zero bytes, which a C string would end at.
std::string als_text(const krypto::Schluessel32& k) { return std::string(k.begin(), k.end()); }

// Two fixed results pin the formula: if it changed, existing keys would get other numbers.
TEST(GeraeteId, FormelUndTextform) {
    krypto::Schluessel32 k;
    for (size_t i = 0; i < 32; ++i) k[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(geraete_id_von(k), 758960126u);
    k.fill(0xff);
    EXPECT_EQ(geraete_id_von(k), 97482701u);

    // Formatting keeps the last nine decimal digits and pads with zeros: 4294967295 becomes 294
    // 967 295. Reading the text back therefore gives the remainder by 1000000000, not the original
    // number. The size of 11 is nine digits and two spaces.
    struct Fall {
        uint32_t id;
        const char* text;
    } faelle[] = {
        {0, "000 000 000"},          {999999999, "999 999 999"}, {12345678, "012 345 678"},
        {1000000000, "000 000 000"}, {4294967295u, "294 967 295"}, {1, "000 000 001"},
    };
    for (const auto& f : faelle) {
        EXPECT_EQ(geraete_id_formatieren(f.id), f.text);
        EXPECT_EQ(geraete_id_formatieren(f.id).size(), 11u);
        EXPECT_EQ(geraete_id_lesen(f.text), f.id % 1000000000u);
    }
}

// A number is valid with exactly nine ASCII digits; white space, Unicode spaces included, and
// hyphens are skipped wherever they stand. Other characters reject the whole text, as do broken
// bytes after nine good digits.
TEST(GeraeteId, LesenTabelle) {
    struct Fall {
        const char* text;
        std::optional<uint32_t> id;
    } faelle[] = {
        {"123456789", 123456789},
        {"123 456 789", 123456789},
        {"123-456-789", 123456789},
        {"  123456789  ", 123456789},
        {"\t123\n456\r789\v\f", 123456789},
        {"123\xc2\xa0" "456\xe2\x80\x83" "789", 123456789},  // no-break space, em space
        {"1-2-3 4 5 6-7-8-9", 123456789},
        {"000000000", 0},
        {"012 345 678", 12345678},
        {"12345678", std::nullopt},
        {"1234567890", std::nullopt},
        {"123 456 7890", std::nullopt},
        {"12345678a9", std::nullopt},
        {"a123456789", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"+123456789", std::nullopt},
        {"123.456.789", std::nullopt},
        {"123_456_789", std::nullopt},
        {"\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4\xd9\xa5\xd9\xa6\xd9\xa7\xd9\xa8\xd9\xa9", std::nullopt},  // Arabic-Indic digits
        {"\xef\xbc\x91" "23456789", std::nullopt},  // full-width one
        {"\xff" "123456789", std::nullopt},
        {"123456789\xc3", std::nullopt},
    };
    for (const auto& f : faelle) EXPECT_EQ(geraete_id_lesen(f.text), f.id) << f.text;
}

TEST(Schluesseldatei, GueltigeLaengen) {
    test::TempOrdner t;
    const fs::path p = t.pfad() / "host.key";
    krypto::Schluessel32 geheim;
    geheim.fill(0x42);
    // A 32-byte file holds just the private half, so the public one has to be derived; in a
    // 64-byte file the second half is checked against that derivation.
    const auto oeffentlich = schluesselpaar_ableiten(geheim);

    schreiben(p, als_text(geheim));  // the host engine's layout
    auto r = schluesseldatei_lesen(p);
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(r.wert().has_value());
    EXPECT_EQ(r.wert()->geheim, geheim);
    EXPECT_EQ(r.wert()->oeffentlich, oeffentlich);
    EXPECT_EQ(datei_lesen(p), als_text(geheim));  // not rewritten

    schreiben(p, als_text(geheim) + als_text(oeffentlich));
    r = schluesseldatei_lesen(p);
    ASSERT_TRUE(r.ok() && r.wert().has_value());
    EXPECT_EQ(r.wert()->oeffentlich, oeffentlich);

    // A missing file is a success without a value, which keeps "no key yet" apart from "key
    // unreadable".
    fs::remove(p);
    r = schluesseldatei_lesen(p);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r.wert().has_value());
}

TEST(Schluesseldatei, JedeFalscheLaengeIstBeschaedigtUndBleibtUnberuehrt) {
    test::TempOrdner t;
    const fs::path p = t.pfad() / "host.key";
    krypto::Schluessel32 geheim;
    geheim.fill(0x42);
    auto oeffentlich = schluesselpaar_ableiten(geheim);
    // One flipped bit keeps the length at 64 while the public half no longer belongs to the
    // private one.
    oeffentlich[31] ^= 1;
    struct Fall {
        std::string daten;
        // Below 64 bytes a writer may still be busy, even at 33, past the valid length of 32. From
        // 64 on, more bytes could not repair the file.
        bool wartet;  // short files are read a second time after 200 ms
    } faelle[] = {
        {"", true},
        {"x", true},
        {std::string(31, 'k'), true},
        {std::string(33, 'k'), true},
        {std::string(63, 'k'), true},
        {als_text(geheim) + als_text(oeffentlich), false},  // 64 bytes, halves do not match
        {std::string(65, 'k'), false},
        {std::string(100, '\0'), false},
        {std::string(100000, 'k'), false},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.daten.size());
        schreiben(p, f.daten);
        const auto anfang = std::chrono::steady_clock::now();
        auto r = schluesseldatei_lesen(p);
        const auto dauer = std::chrono::steady_clock::now() - anfang;
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.fehler().art, SchluesselFehler::Art::Beschaedigt);
        EXPECT_EQ(r.fehler().anzeigetext(), beschaedigt_text(p, f.daten.size()));
        // Just the lower bound is checked, as a busy machine can stretch any read.
        if (f.wartet) {
            EXPECT_GE(dauer, std::chrono::milliseconds(200));
        }
        EXPECT_EQ(datei_lesen(p), f.daten);
    }
}

// The writer fills the file as soon as the reader has closed it after its
// first look: on a loaded machine a writer started beside the reader with a
// fixed head start came after the reader's wait, or before its first look.
TEST(Schluesseldatei, EinKurzerSchreiberWirdAbgewartet) {
    test::TempOrdner t;
    const fs::path p = t.pfad() / "host.key";
    krypto::Schluessel32 geheim;
    geheim.fill(0x17);
    schreiben(p, "");  // created, not yet filled
    const int wache = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(wache, 0);
    // The watch is added after the file was created, and it reports closes of read-only
    // descriptors, so neither that first write nor the writer's own can set it off.
    ASSERT_GE(::inotify_add_watch(wache, p.c_str(), IN_CLOSE_NOWRITE), 0);
    // Written by the thread and read after join(), so it needs no lock.
    bool erster_blick = false;
    std::promise<void> bereit;
    std::thread schreiber([&] {
        // A quick writer also on a loaded machine: the reader waits only a
        // moment, so this thread runs ahead of the load where allowed.
        (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), -5);
        bereit.set_value();
        // The event waits in the descriptor's queue, so a close that happens before poll() is
        // still seen. The limit of 10 seconds lets the thread end, and join() return, even if the
        // reader never closes the file.
        pollfd f{wache, POLLIN, 0};
        erster_blick = ::poll(&f, 1, 10000) == 1;
        schreiben(p, als_text(geheim));
    });
    bereit.get_future().wait();
    auto r = schluesseldatei_lesen(p);
    // The thread has to be finished before the descriptor it polls is closed.
    schreiber.join();
    ::close(wache);
    EXPECT_TRUE(erster_blick) << "the reader never closed the empty file";
    ASSERT_TRUE(r.ok()) << r.fehler().anzeigetext();
    EXPECT_EQ(r.wert()->geheim, geheim);
}

// Opening a FIFO for reading normally blocks until a writer comes, and none comes here, so the
// reader has to return with an error by itself.
TEST(Schluesseldatei, KeineGewoehnlicheDateiIstNichtLesbar) {
    test::TempOrdner t;
    const fs::path p = t.pfad() / "host.key";
    ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
    auto r = schluesseldatei_lesen(p);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fehler().anzeigetext(), p.string() + " nicht lesbar: keine gewoehnliche Datei");
}

// The first call writes private and public half, 64 bytes, readable by the owner alone. The second
// has to return the same key and leave the bytes alone, or the device number would change between
// starts.
TEST(Hostschluessel, WirdEinmalAngelegtUndDannGelesen) {
    test::TestHeim heim;
    EXPECT_FALSE(hostschluessel_laden().has_value());  // never creates
    EXPECT_FALSE(fs::exists(heim.daten() / "host.key"));

    auto erstes = hostschluessel_holen();
    ASSERT_TRUE(erstes.ok()) << erstes.fehler().anzeigetext();
    const fs::path p = heim.daten() / "host.key";
    const std::string bytes = datei_lesen(p);
    ASSERT_EQ(bytes.size(), 64u);
    EXPECT_EQ(test::modus(p), 0600u);
    EXPECT_EQ(bytes, als_text(erstes.wert().geheim) + als_text(erstes.wert().oeffentlich));
    EXPECT_EQ(schluesselpaar_ableiten(erstes.wert().geheim), erstes.wert().oeffentlich);
    EXPECT_TRUE(test::temp_reste(heim.daten()).empty());

    auto zweites = hostschluessel_holen();
    ASSERT_TRUE(zweites.ok());
    EXPECT_EQ(zweites.wert().geheim, erstes.wert().geheim);
    EXPECT_EQ(hostschluessel_laden(), erstes.wert().oeffentlich);
    EXPECT_EQ(datei_lesen(p), bytes);
}

TEST(Hostschluessel, BeschaedigteDateiWirdNieErsetzt) {
    test::TestHeim heim;
    // schreiben() creates no folders, so the data folder has to be set up first.
    ASSERT_TRUE(ablageort_holen().ok());
    const fs::path p = heim.daten() / "host.key";
    for (size_t laenge : {0u, 31u, 65u}) {
        const std::string daten(laenge, 'x');
        schreiben(p, daten);
        auto r = hostschluessel_holen();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.fehler().anzeigetext(), beschaedigt_text(p, laenge));
        EXPECT_EQ(datei_lesen(p), daten);
        EXPECT_FALSE(hostschluessel_laden().has_value());
    }
    // A folder in its place is unreadable, and stays.
    fs::remove(p);
    fs::create_directory(p);
    auto r = hostschluessel_holen();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fehler().art, SchluesselFehler::Art::NichtLesbar);
    EXPECT_TRUE(fs::is_directory(p));
}

// With both variables gone there is no place for the key; the call has to report that instead of
// handing out a key that was not stored.
TEST(Hostschluessel, OhneDatenordner) {
    test::Umgebung u({{"HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}});
    auto r = hostschluessel_holen();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fehler().art, SchluesselFehler::Art::Ablagefehler);
    EXPECT_EQ(r.fehler().anzeigetext(), "kein Ablageort fuer Einstellungen gefunden");
}

// Processes instead of threads, so the agreement has to come from the file system and not from a
// lock inside one process. Each child sends the public key it was given through the pipe, and all
// six have to match the one in the file.
TEST(Hostschluessel, GleichzeitigeErzeugerEinigenSichAufEinenSchluessel) {
    test::TestHeim heim;
    ASSERT_TRUE(ablageort_holen().ok());
    constexpr int KINDER = 6;
    int rohr[2];
    ASSERT_EQ(::pipe(rohr), 0);
    std::vector<pid_t> kinder;
    for (int i = 0; i < KINDER; ++i) {
        const pid_t pid = ::fork();
        // The child leaves through _exit, so it runs neither the remaining tests nor the
        // destructor of heim. Exit code 1 means no key, 2 an incomplete write.
        if (pid == 0) {
            ::close(rohr[0]);
            auto r = hostschluessel_holen();
            if (!r.ok()) ::_exit(1);
            const auto& k = r.wert().oeffentlich;
            ::_exit(::write(rohr[1], k.data(), k.size()) == 32 ? 0 : 2);
        }
        kinder.push_back(pid);
    }
    ::close(rohr[1]);
    // Waiting before reading cannot block the children: 6 times 32 bytes fit into the pipe's
    // buffer. Writes this small are also atomic, so the keys do not mix. The parent has closed its
    // own write end, so the reading below meets the end of the data.
    for (pid_t pid : kinder) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string alle;
    char puffer[256];
    ssize_t n;
    while ((n = ::read(rohr[0], puffer, sizeof puffer)) > 0) alle.append(puffer, static_cast<size_t>(n));
    ::close(rohr[0]);
    ASSERT_EQ(alle.size(), 32u * KINDER);
    const std::string datei = datei_lesen(heim.daten() / "host.key");
    ASSERT_EQ(datei.size(), 64u);
    // Bytes 32 to 63 of the file are the public half.
    for (int i = 0; i < KINDER; ++i) EXPECT_EQ(alle.substr(32 * i, 32), datei.substr(32, 32));
    EXPECT_TRUE(test::temp_reste(heim.daten()).empty());
}

}  // namespace
}  // namespace vx
