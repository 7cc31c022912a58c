// The access password file and the host instance lock.
#include "host/service/passwort.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/dienst_zugang/hilfe.h"

namespace vx::test {
namespace {

using Passwort = Datenordner;

// The access password lives in one text file, and these tests check its rules, its creation on
// first use, its replacement and the lock that admits one host instance per data folder. The
// helper reads the password through the engine's C interface and turns failure into a marker text,
// so tests can compare either outcome as a string. Setting returns -1 for a password that breaks
// the rules and -2 when it could not be saved. The lock tests use child processes, since the lock
// must hold between processes.
std::string lesen() {
    char puffer[PASSWORT_MAX_BYTES + 1];
    return vx_zugang_passwort(puffer, sizeof puffer) == 0 ? std::string(puffer) : "<fehler>";
}

// At least 8 characters must remain once spaces, tabs and hyphens are left out, and the whole text
// may have at most 128 bytes. So a-b-c-d-e-f-g counts 7 and fails, and one more letter passes.
// Line breaks and zero bytes are refused anywhere; the explicit length 9 keeps the zero byte
// inside the string.
TEST(Passwortregeln, Gueltigkeit) {
    struct Fall {
        std::string text;
        bool gueltig;
    } faelle[] = {
        {"a-b-c-d-e-f-g", false},  // 7 significant characters
        {"a-b-c-d-e-f-g-h", true},
        {"  \t abcdefg  ", false},
        {std::string(128, 'x'), true},
        {std::string(129, 'x'), false},
        {"abcd\nefgh", false},
        {"abcd\refgh", false},
        {std::string("abcd\0efgh", 9), false},
        // Characters, not bytes: seven umlauts are 14 bytes but 7 characters.
        {"\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4", false},
        {"\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4", true},
    };
    for (const auto& f : faelle) EXPECT_EQ(host::passwort_gueltig(f.text), f.gueltig) << f.text;
}

// The form is three groups of three joined by hyphens, 11 characters with 9 that count, one above
// the minimum. Characters that are easily confused, i, l, o, 0 and 1, do not occur. Many rounds
// are needed because each result is random.
TEST(Passwortregeln, Zufallspasswort) {
    for (int i = 0; i < 2000; ++i) {
        std::string p = host::zufallspasswort();
        ASSERT_EQ(p.size(), 11u);
        EXPECT_EQ(p[3], '-');
        EXPECT_EQ(p[7], '-');
        EXPECT_EQ(p.find_first_of("ilo01"), std::string::npos) << p;
        for (size_t j : {0, 1, 2, 4, 5, 6, 8, 9, 10})
            EXPECT_NE(std::string("abcdefghjkmnpqrstuvwxyz23456789").find(p[j]), std::string::npos) << p;
        EXPECT_TRUE(host::passwort_gueltig(p));
    }
}

TEST_F(Passwort, ErzeugtWennEsFehltUndBleibtDann) {
    std::string erstes = lesen();
    ASSERT_EQ(erstes.size(), 11u);
    EXPECT_TRUE(Mitschrift::enthaelt("Zugangspasswort neu erzeugt (host-password.txt; es steht im Menue)"));
    // The file holds the password plus a line feed, which reading takes off again.
    EXPECT_EQ(datei_lesen(datei("host-password.txt")), erstes + "\n");
    struct stat st {};
    ASSERT_EQ(stat(datei("host-password.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(lesen(), erstes);

    char klein[5] = "xxxx";
    // Eleven characters and the terminating zero do not fit into 5 bytes. The buffer is emptied,
    // so no caller can go on with part of a password.
    EXPECT_EQ(vx_zugang_passwort(klein, sizeof klein), -1);  // does not fit
    EXPECT_STREQ(klein, "");
}

// Exactly one line ending is removed, whether CRLF, LF or CR. With two line feeds one remains in
// the password, which the rules forbid. The length limit applies after the removal, so 129
// characters fail even though the line feed is not counted.
TEST_F(Passwort, DateiinhaltUndZeilenende) {
    struct Fall {
        std::string datei;
        std::string passwort;  // "<fehler>": not loaded
    } faelle[] = {
        {"mein-passwort\r\n", "mein-passwort"},
        {"mein-passwort\n", "mein-passwort"},
        {"mein-passwort\r", "mein-passwort"},
        {"mein-passwort", "mein-passwort"},
        {"mein-passwort\n\n", "<fehler>"},
        {"kurz\n", "<fehler>"},
        {std::string(129, 'x') + "\n", "<fehler>"},  // 130 bytes, but 129 without the line feed
        {std::string(131, 'x'), "<fehler>"},
    };
    for (const auto& f : faelle) {
        schreiben(datei("host-password.txt"), f.datei);
        EXPECT_EQ(lesen(), f.passwort) << f.datei;
        // Only a missing file leads to a new password; an invalid one stays, so a user's typing
        // mistake is not silently overwritten.
        EXPECT_EQ(datei_lesen(datei("host-password.txt")), f.datei);  // an invalid file is never replaced
    }
}

TEST_F(Passwort, SetzenUndZufall) {
    EXPECT_EQ(vx_zugang_passwort_setzen("a-b-c-d-e-f-g"), -1);
    EXPECT_EQ(vx_zugang_passwort_setzen(nullptr), -1);
    EXPECT_EQ(vx_zugang_passwort_setzen(std::string(129, 'y').c_str()), -1);
    EXPECT_FALSE(std::filesystem::exists(datei("host-password.txt")));  // refused before the file
    // Stored as typed, hyphens included, though they do not count towards the minimum length.
    ASSERT_EQ(vx_zugang_passwort_setzen("a-b-c-d-e-f-g-h"), 0);
    EXPECT_EQ(datei_lesen(datei("host-password.txt")), "a-b-c-d-e-f-g-h\n");
    EXPECT_TRUE(Mitschrift::enthaelt("Zugangspasswort geaendert"));

    ASSERT_EQ(vx_zugang_passwort_zufall(), 0);
    std::string neu = lesen();
    EXPECT_EQ(neu.size(), 11u);
    EXPECT_NE(neu, "a-b-c-d-e-f-g-h");
    struct stat st {};
    ASSERT_EQ(stat(datei("host-password.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(datei("host-password.txt.neu")));

    // A failed write keeps the old password.
    std::filesystem::create_directory(datei("host-password.txt.neu"));
    // The text itself is valid, so the result is -2 and not -1: the directory at the temporary
    // name stops the save.
    EXPECT_EQ(vx_zugang_passwort_setzen("noch-ein-passwort"), -2);
    EXPECT_TRUE(Mitschrift::enthaelt("Zugangspasswort liess sich nicht speichern"));
    EXPECT_EQ(vx_zugang_passwort_zufall(), -2);
    EXPECT_TRUE(Mitschrift::enthaelt("Neues Zufallspasswort liess sich nicht speichern"));
    // Both failed saves must leave the password in force that was readable before.
    EXPECT_EQ(lesen(), neu);
}

TEST_F(Passwort, NichtAnzulegen) {
    // create_directory makes only the last level of a path, so the data folder has to exist before
    // the obstacle can be placed in it.
    std::filesystem::create_directories(ordner_);
    std::filesystem::create_directory(datei("host-password.txt.neu"));
    EXPECT_EQ(lesen(), "<fehler>");
    EXPECT_TRUE(Mitschrift::enthaelt("Zugangspasswort liess sich nicht anlegen - neue Geraete nur ueber Zulassen"));
}

// Runs `was` in a child process; its exit status.
template <typename F>
int im_kind(F was) {
    pid_t pid = fork();
    // _exit ends the child at once, without running the test program's exit handlers or flushing
    // its copied output buffers. An exit status cannot be negative, so callers add 10: 9 means
    // error, 10 refused and 11 obtained.
    if (pid == 0) _exit(was());
    int status = 0;
    waitpid(pid, &status, 0);
    // A child that was killed by a signal gives -1, which matches none of the expected values.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Passwort, ZweiteHostinstanzWirdAbgewiesen) {
    std::filesystem::create_directories(ordner_);
    const std::string pfad = datei("host-instanz.lock").string();
    {
        // The inner block limits the lock's lifetime: when erste is destroyed at its end, the lock
        // is free for the child started afterwards.
        host::Instanzsperre erste(pfad);
        ASSERT_EQ(erste.versuchen(), 1);
        EXPECT_EQ(erste.versuchen(), 1);  // held already
        struct stat st {};
        ASSERT_EQ(stat(pfad.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // Another process of the same user is refused.
        EXPECT_EQ(im_kind([&] { return host::Instanzsperre(pfad).versuchen() + 10; }), 10);
        host::Instanzsperre zweite(pfad);
        // A second object is refused even within the same process, so the lock belongs to the
        // object that took it and not to the process as a whole.
        EXPECT_EQ(zweite.versuchen(), 0);
    }
    // Once the holder is gone, the next start gets it.
    EXPECT_EQ(im_kind([&] { return host::Instanzsperre(pfad).versuchen() + 10; }), 11);

    // The engine's own lock lives for the process.
    EXPECT_EQ(vx_zugang_einzelinstanz(), 1);
    // Asking again while this process holds the lock still gives 1, so repeated calls are
    // harmless.
    EXPECT_EQ(vx_zugang_einzelinstanz(), 1);
    EXPECT_EQ(im_kind([&] { return host::Instanzsperre(pfad).versuchen() + 10; }), 10);

    host::Instanzsperre ohne_ordner((basis_.pfad() / "fehlt" / "host-instanz.lock").string());
    // The folder is missing, so the lock file cannot be opened. That gives -1, distinct from 0,
    // which means another holder has it.
    EXPECT_EQ(ohne_ordner.versuchen(), -1);
}

}  // namespace
}  // namespace vx::test
