/*
 * Checks where the data folder is placed and how files in it are written, created and read. The
 * writers are judged by what stays on disk: the target is either the old or the new version whole,
 * with mode 0600, and temporary files are looked for afterwards. The readers are tried with
 * missing, oversized, badly encoded and irregular files, where a missing file counts as a result
 * without a value and not as an error. Work happens in temporary folders, and one test kills a
 * child process in the middle of a write to see what is left.
 */
#include "src/kern/datenordner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "host/basis/hostdatei.h"
#include "tests/kern/hilfe.h"
#include "tests/werkzeug/warten.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using test::datei_lesen;
using vx::datei_lesen;  // the data folder's bounded reader, beside the test's own
using test::modus;
using test::schreiben;

TEST(Ablageort, WirdAusDerUmgebungBestimmt) {
    test::TempOrdner t;
    const std::string wurzel = t.pfad().string();
    // A plain file that serves as HOME in the last case, so creating a folder below it fails with
    // "Not a directory".
    schreiben(t.pfad() / "datei", "x");
    struct Fall {
        std::optional<std::string> home, xdg;
        std::string erwartet;  // path below the temp folder, or the error text
        bool fehler;
    } faelle[] = {
        {std::nullopt, std::nullopt, "kein Ablageort fuer Einstellungen gefunden", true},
        {"", std::nullopt, "kein Ablageort fuer Einstellungen gefunden", true},
        {"\xff\xfe", std::nullopt, "kein Ablageort fuer Einstellungen gefunden", true},
        {wurzel + "/h1", std::nullopt, "/h1/.local/share/Vexandrial", false},
        {wurzel + "/h2", wurzel + "/xdg", "/xdg/Vexandrial", false},
        {wurzel + "/h3", "relativ/pfad", "/h3/.local/share/Vexandrial", false},  // relative XDG ignored
        {wurzel + "/h4", "", "/h4/.local/share/Vexandrial", false},
        {std::nullopt, wurzel + "/xdg2", "/xdg2/Vexandrial", false},
        {wurzel + "/h5", wurzel + "/\xff", "/h5/.local/share/Vexandrial", false},  // XDG not UTF-8: ignored
        {wurzel + "/datei", std::nullopt, "Ordner: Not a directory", true},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.erwartet);
        // Both variables are set anew for each case, with nullopt standing for a variable that is
        // absent, as opposed to set but empty.
        test::Umgebung u({{"HOME", f.home}, {"XDG_DATA_HOME", f.xdg}});
        auto ort = ablageort_holen();
        if (f.fehler) {
            ASSERT_FALSE(ort.ok());
            EXPECT_EQ(ort.fehler().text, f.erwartet);
            continue;
        }
        ASSERT_TRUE(ort.ok()) << ort.fehler().text;
        EXPECT_EQ(ort->string(), wurzel + f.erwartet);
        EXPECT_EQ(modus(*ort), 0700u);
        auto pfad = ablagepfad_bilden("einstellungen.txt");
        ASSERT_TRUE(pfad.ok());
        EXPECT_EQ(*pfad, *ort / "einstellungen.txt");
        // The host engine's folder is the same one: one host.key, one device ID.
        EXPECT_EQ(host::datenordner(), ort->string());
    }
    // Missing parents are made private too.
    EXPECT_EQ(modus(t.pfad() / "h1" / ".local"), 0700u);
    EXPECT_EQ(modus(t.pfad() / "h1" / ".local" / "share"), 0700u);
    // Without HOME nothing was created anywhere.
    EXPECT_FALSE(fs::exists(t.pfad() / "Vexandrial"));
}

TEST(Fehlertext, StehtAufEinerZeile) {
    struct Fall {
        std::string ein, aus;
    } faelle[] = {
        {"Permission denied", "Permission denied"},
        {"zeile eins\nzeile zwei", "zeile eins zeile zwei"},
        {"  a \r\n\t b  \n", "a b"},
        {"a\xe2\x80\xa8" "b\xc2\xa0" "c", "a b c"},  // line separator, no-break space
        {"", ""},
        {"kaputt \xff ende", "kaputt \xef\xbf\xbd ende"},
    };
    // Runs of white space, line breaks included, become one space and the ends are trimmed: "  a
    // \r\n\t b  \n" gives "a b". An invalid byte becomes the replacement character.
    for (const auto& f : faelle) EXPECT_EQ(fehlertext_einzeilig(f.ein), f.aus) << f.ein;
    EXPECT_EQ(fehlertext_einzeilig(std::error_code(ENOENT, std::generic_category())), "No such file or directory");
}

TEST(SicherSchreiben, ErsetztGanzMitModus0600UndOhneReste) {
    test::TempOrdner t;
    const fs::path ziel = t.pfad() / "einstellungen.txt";
    // The old file gets mode 0644 first, so the 0600 found afterwards shows that the old mode is
    // not carried over.
    schreiben(ziel, "alt");
    ::chmod(ziel.c_str(), 0644);
    ASSERT_TRUE(datei_sicher_schreiben(ziel, std::string_view("neuer Inhalt\n")).ok());
    EXPECT_EQ(datei_lesen(ziel), "neuer Inhalt\n");
    EXPECT_EQ(modus(ziel), 0600u);
    EXPECT_TRUE(test::temp_reste(t.pfad()).empty());
    // A new file and an empty one.
    ASSERT_TRUE(datei_sicher_schreiben(t.pfad() / "leer", std::string_view()).ok());
    EXPECT_EQ(datei_lesen(t.pfad() / "leer"), "");
    EXPECT_EQ(modus(t.pfad() / "leer"), 0600u);
}

TEST(SicherSchreiben, FehlerNenntDasZielAufEinerZeileUndLaesstNichtsZurueck) {
    test::TempOrdner t;
    // No folder for the temporary file.
    auto s = datei_sicher_schreiben(t.pfad() / "fehlt" / "x.txt", std::string_view("a"));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.fehler().art, DateiFehler::Art::NichtZuSchreiben);
    // The text names the target the caller asked for, not the temporary file whose creation
    // failed.
    EXPECT_EQ(s.fehler().anzeigetext(), (t.pfad() / "fehlt" / "x.txt").string() + " nicht zu schreiben: No such file or directory");

    // The rename fails: the target is a folder. It stays, the temporary goes.
    fs::create_directory(t.pfad() / "ordner");
    schreiben(t.pfad() / "ordner" / "drin", "bleibt");
    s = datei_sicher_schreiben(t.pfad() / "ordner", std::string_view("a"));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.fehler().text.find('\n'), std::string::npos);
    EXPECT_EQ(datei_lesen(t.pfad() / "ordner" / "drin"), "bleibt");
    EXPECT_TRUE(test::temp_reste(t.pfad()).empty());
}

// Runs `arbeit` in a child whose file size limit is 100 bytes; returns the
// child's wait status.
template <typename F>
int mit_groessengrenze(bool signal_ignorieren, F arbeit) {
    // The limit and the signal setting stay in the child. With SIGXFSZ ignored, a write past 100
    // bytes fails with EFBIG; with the default action the signal kills the process. _exit ends the
    // child without running the test program's exit handlers or flushing buffers inherited from
    // the parent.
    const pid_t pid = ::fork();
    if (pid == 0) {
        rlimit grenze{100, 100};
        ::setrlimit(RLIMIT_FSIZE, &grenze);
        ::signal(SIGXFSZ, signal_ignorieren ? SIG_IGN : SIG_DFL);
        ::_exit(arbeit());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

TEST(SicherSchreiben, AbgebrochenesSchreibenLaesstDieAlteDateiGanz) {
    test::TempOrdner t;
    const fs::path ziel = t.pfad() / "einstellungen.txt";
    const std::string alt = "# alte Fassung\nvollbild=1\n";
    schreiben(ziel, alt);
    const std::string neu(10000, 'n');

    // The write fails part-way (file too large): an error, old file whole,
    // no temporary file left.
    int status = mit_groessengrenze(true, [&] {
        auto s = datei_sicher_schreiben(ziel, std::string_view(neu));
        // A failed expectation in the child would not reach the parent, so the verdict travels as
        // the exit code: 0 only if the write failed with the expected text.
        return !s.ok() && s.fehler().text == "File too large" ? 0 : 1;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(datei_lesen(ziel), alt);
    EXPECT_TRUE(test::temp_reste(t.pfad()).empty());

    // The process dies in the middle of the write: the old file is still
    // whole; only the half temporary file of the dead writer remains.
    status = mit_groessengrenze(false, [&] {
        // No result to look at: the size limit's signal ends the child
        // before the write returns.
        (void)datei_sicher_schreiben(ziel, std::string_view(neu));
        return 0;
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    EXPECT_EQ(datei_lesen(ziel), alt);

    // The next successful write replaces it whole.
    ASSERT_TRUE(datei_sicher_schreiben(ziel, std::string_view(neu)).ok());
    EXPECT_EQ(datei_lesen(ziel), neu);
}

TEST(SicherSchreiben, GleichzeitigeSchreiberHinterlassenImmerEineGanzeFassung) {
    test::TempOrdner t;
    const fs::path ziel = t.pfad() / "hosts.txt";
    const auto fassung = [](int schreiber, int runde) {
        // Each version is one repeated letter, so a mix of two versions shows as a second letter.
        // Writer 2 in round 5 writes 4096 + 200 + 5 = 4301 times 'c'; with fewer than 100 rounds,
        // no two versions have the same length.
        return std::string(4096 + schreiber * 100 + runde, static_cast<char>('a' + schreiber));
    };
    // The file has to exist before the reader starts, because an empty read is counted as a broken
    // version.
    ASSERT_TRUE(datei_sicher_schreiben(ziel, std::string_view(fassung(0, 0))).ok());
    std::atomic<bool> fertig{false};
    std::atomic<int> kaputt{0};
    std::thread leser([&] {
        while (!fertig) {
            const std::string s = datei_lesen(ziel);
            if (s.empty() || s.find_first_not_of(s[0]) != std::string::npos) ++kaputt;
        }
    });
    std::vector<std::thread> schreiber;
    for (int i = 0; i < 4; ++i) {
        schreiber.emplace_back([&, i] {
            for (int r = 0; r < 40; ++r) ASSERT_TRUE(datei_sicher_schreiben(ziel, std::string_view(fassung(i, r))).ok());
        });
    }
    // The reader is stopped only after all 160 writes are done, and joined before its count is
    // looked at.
    for (auto& s : schreiber) s.join();
    fertig = true;
    leser.join();
    EXPECT_EQ(kaputt, 0);
    EXPECT_TRUE(test::temp_reste(t.pfad()).empty());
}

TEST(NeuSchreiben, ErsetztNieEineVorhandeneDatei) {
    test::TempOrdner t;
    const fs::path pfad = t.pfad() / "host.key";
    const Bytes daten(64, 7);
    // The function returns an error code, so false means success here.
    EXPECT_FALSE(datei_neu_schreiben(pfad, daten));
    EXPECT_EQ(datei_lesen(pfad), std::string(64, 7));
    EXPECT_EQ(modus(pfad), 0600u);
    const auto fehler = datei_neu_schreiben(pfad, Bytes(32, 1));
    // The second call offers other content and another length; the first file has to survive
    // unchanged, since a key that is replaced is lost.
    EXPECT_EQ(fehler.value(), EEXIST);
    EXPECT_EQ(datei_lesen(pfad), std::string(64, 7));
    // Not through a symbolic link either.
    fs::create_symlink(t.pfad() / "ziel", t.pfad() / "link");
    // The link's target does not exist, so a writer that followed the link would create "ziel" and
    // report success.
    EXPECT_TRUE(datei_neu_schreiben(t.pfad() / "link", daten));
    EXPECT_FALSE(fs::exists(t.pfad() / "ziel"));
}

TEST(BegrenztLesen, Faelle) {
    test::TempOrdner t;
    const fs::path p = t.pfad() / "hosts.txt";
    struct Fall {
        std::string name;
        std::optional<std::string> daten;  // none: no file
        std::optional<std::string> text;   // expected text
        std::string fehler;                // expected display text, after the path
    } faelle[] = {
        {"fehlt", std::nullopt, std::nullopt, ""},
        {"leer", "", "", ""},
        {"bom", "\xEF\xBB\xBFzeile\n", "zeile\n", ""},
        {"nur bom", "\xEF\xBB\xBF", "", ""},
        {"genau 1 MiB", std::string(TEXTDATEI_GRENZE, 'x'), std::string(TEXTDATEI_GRENZE, 'x'), ""},
        {"1 MiB + 1", std::string(TEXTDATEI_GRENZE + 1, 'x'), std::nullopt, " ist beschaedigt: groesser als 1048576 Byte"},
        {"kein utf-8", "abc\xc3\x28", std::nullopt, " ist kein UTF-8"},
        {"binaer", std::string("\x00\x01\xfe\xff", 4), std::nullopt, " ist kein UTF-8"},
        {"ueberlang kodiert", "\xc0\xaf", std::nullopt, " ist kein UTF-8"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        // Removes the previous case's file, so a case without data really finds none.
        fs::remove(p);
        if (f.daten) schreiben(p, *f.daten);
        auto r = datei_lesen_begrenzt(p);
        if (!f.fehler.empty()) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.fehler().anzeigetext(), p.string() + f.fehler);
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.fehler().anzeigetext();
        // Missing and empty stay apart: no file gives a good result without a value, an empty file
        // gives an empty text. A leading byte order mark is cut off.
        EXPECT_EQ(r.wert(), f.text);
    }
}

TEST(BegrenztLesen, NurGewoehnlicheDateienUndOhneZuBlockieren) {
    test::TempOrdner t;
    const fs::path fifo = t.pfad() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // No process has the pipe open for writing, so a plain blocking open would hang the test here.
    auto r = datei_lesen_begrenzt(fifo);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fehler().anzeigetext(), fifo.string() + " nicht lesbar: keine gewoehnliche Datei");
    auto b = datei_lesen(t.pfad(), 64);
    ASSERT_FALSE(b.ok());
    EXPECT_EQ(b.fehler().art, DateiFehler::Art::NichtLesbar);
}

TEST(GanzLesen, LiestHoechstensDieGrenzeUndNenntDieEchteGroesse) {
    test::TempOrdner t;
    const fs::path p = t.pfad() / "gross";
    schreiben(p, std::string(100000, 'k'));
    auto r = datei_lesen(p, 64);
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(r.wert().has_value());
    // With a limit of 64 the reader takes one byte more, so 65 bytes tell a caller that the file
    // is too long while 64 would still fit. The size is the file's real one, not the number of
    // bytes read.
    EXPECT_EQ(r.wert()->bytes.size(), 65u);
    EXPECT_EQ(r.wert()->groesse, 100000u);
    schreiben(p, std::string(32, 'k'));
    r = datei_lesen(p, 64);
    EXPECT_EQ(r.wert()->bytes.size(), 32u);
    EXPECT_EQ(r.wert()->groesse, 32u);
    EXPECT_FALSE(datei_lesen(t.pfad() / "fehlt", 64).wert().has_value());
}

TEST(PfadVorhanden, AuchFuerEinenToteVerknuepfung) {
    test::TempOrdner t;
    fs::create_symlink(t.pfad() / "nirgends", t.pfad() / "tot");
    // The link itself is looked up, not its target; fs::exists would follow it and report nothing
    // there.
    EXPECT_TRUE(pfad_vorhanden(t.pfad() / "tot"));
    EXPECT_TRUE(pfad_vorhanden(t.pfad()));
    EXPECT_FALSE(pfad_vorhanden(t.pfad() / "nirgends"));
}

}  // namespace
}  // namespace vx
