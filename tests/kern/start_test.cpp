/*
 * Checks how the command line, the environment and the saved settings turn into start decisions:
 * the connection target, the mode to run, refusals, overrides for one run, the language, a hidden
 * start and the tables per host. The functions are called directly, mostly from tables of cases,
 * and no window or connection is involved. Many cases pin down which input wins when several
 * compete, so a change in the order of checks shows up here. The language test is the one that
 * changes process state, through environment variables.
 */
#include "src/kern/start.h"

#include <gtest/gtest.h>

#include <sstream>

#include "src/kern/einstellungen.h"
#include "tests/kern/hilfe.h"

namespace vx {
namespace {

using A = std::vector<std::string>;
using std::nullopt;

// A --verbinden value beats a positional argument even if that came first: "x --verbinden y" gives
// y. Unknown options starting with two dashes are skipped, while "-x" with one dash counts as a
// target. Options with values of their own swallow them, as --shot does with three. The number
// after --serve, --benchmark or --host is swallowed only if it fits 32 bits without a sign other
// than plus, so "-5" and "4294967296" become the target.
TEST(Startziel, Tabelle) {
    struct Fall {
        A argumente;
        // Port 9001 is added when the text names none; "fe80::1" stays as it is. Surrounding
        // blanks are trimmed, including the Unicode ones U+00A0 and U+2003. An empty first
        // positional argument ends the search, so the address after it is not used.
        std::string adresse;
        // Nine digits, also grouped by dashes or blanks, are an ID; eight are not. ID and address
        // can both be set when --id is followed by a host.
        std::optional<uint32_t> id;
    } faelle[] = {
        {{"123-456-789"}, "", 123456789},
        {{"  123 456 789  "}, "", 123456789},
        {{"10.0.0.5"}, "10.0.0.5:9001", nullopt},
        {{"10.0.0.5:9100"}, "10.0.0.5:9100", nullopt},
        {{"fe80::1"}, "fe80::1", nullopt},
        {{"--verbinden", "--id", "123456789"}, "", 123456789},
        {{"--id", "12345678"}, "", nullopt},
        {{"--id", "123456789", "10.0.0.5"}, "10.0.0.5:9001", 123456789},
        {{"--id", "123456789", "987654321"}, "", 987654321},  // a positional ID replaces it
        {{"--id", "--verbinden", "h"}, "h:9001", nullopt},    // strict: "--verbinden" is no ID
        {{"--serve", "5000", "10.0.0.5"}, "10.0.0.5:9001", nullopt},
        {{"--serve", "-5", "10.0.0.5"}, "-5:9001", nullopt},
        {{"--benchmark", "+7", "h"}, "h:9001", nullopt},
        {{"--benchmark", "h"}, "h:9001", nullopt},
        {{"--host", "4294967296", "h"}, "4294967296:9001", nullopt},
        {{"--shot", "a", "b", "c", "10.0.0.5"}, "10.0.0.5:9001", nullopt},
        {{"--capture", "a", "b", "h"}, "h:9001", nullopt},
        {{"", "10.0.0.5"}, "", nullopt},
        {{"--verbinden", " host "}, "host:9001", nullopt},
        {{"x", "--verbinden", "y"}, "y:9001", nullopt},
        {{"-x"}, "-x:9001", nullopt},
        {{"--", "--unbekannt", "h"}, "h:9001", nullopt},
        {{"\xc2\xa0host\xe2\x80\x83"}, "host:9001", nullopt},
        {{"--headless", "--passwort", "geheim", "h"}, "h:9001", nullopt},
        {{}, "", nullopt},
    };
    for (const auto& f : faelle) {
        const auto z = startziel_lesen(f.argumente);
        EXPECT_EQ(z.adresse, f.adresse) << testing::PrintToString(f.argumente);
        EXPECT_EQ(z.geraete_id, f.id) << testing::PrintToString(f.argumente);
    }
}

// One leading plus and leading zeros are accepted; blanks, a minus, a second plus and exponents
// are not. A number too big for the type is refused, neither clamped nor wrapped: 256 has no 8-bit
// value but is fine in 16 bits. The 23-digit case exceeds even 64 bits, so overflow must be
// noticed while the digits are being read.
TEST(Optionen, Zahlen) {
    struct Fall {
        std::string text;
        std::optional<uint8_t> u8;
        std::optional<uint16_t> u16;
        std::optional<uint32_t> u32;
    } faelle[] = {
        {"0", 0, 0, 0},
        {"+7", 7, 7, 7},
        {"007", 7, 7, 7},
        {"255", 255, 255, 255},
        {"256", nullopt, 256, 256},
        {"65536", nullopt, nullopt, 65536},
        {"4294967295", nullopt, nullopt, 4294967295u},
        {"4294967296", nullopt, nullopt, nullopt},
        {"99999999999999999999999", nullopt, nullopt, nullopt},
        {"+", nullopt, nullopt, nullopt},
        {"++1", nullopt, nullopt, nullopt},
        {"-0", nullopt, nullopt, nullopt},
        {"", nullopt, nullopt, nullopt},
        {" 7", nullopt, nullopt, nullopt},
        {"7 ", nullopt, nullopt, nullopt},
        {"1e3", nullopt, nullopt, nullopt},
    };
    for (const auto& f : faelle) {
        EXPECT_EQ(zahl_u8_lesen(f.text), f.u8) << f.text;
        EXPECT_EQ(zahl_u16_lesen(f.text), f.u16) << f.text;
        EXPECT_EQ(zahl_u32_lesen(f.text), f.u32) << f.text;
    }
}

// Both readers look at the argument after the option. The plain one takes it whatever it is, the
// strict one refuses anything that starts with two dashes.
TEST(Optionen, WertUndStrikterWert) {
    const A a = {"--datei", "--x", "--passwort", "", "--datei", "zweite"};
    EXPECT_EQ(option_wert(a, "--datei"), "--x");  // first occurrence, taken whatever it is
    // The first occurrence decides: the strict reader does not go on to the later "--datei
    // zweite".
    EXPECT_EQ(option_wert_strikt(a, "--datei"), nullopt);
    EXPECT_EQ(option_wert_strikt(a, "--passwort"), "");  // empty allowed
    // The option stands last, so there is no value to take.
    EXPECT_EQ(option_wert(A{"--datei"}, "--datei"), nullopt);
    EXPECT_EQ(option_wert_strikt(A{"--id", "-"}, "--id"), "-");  // one dash is a value
}

// nullopt means that no password was given, while "" is a given but empty one; callers can tell
// the two apart.
TEST(Optionen, Konsolenpasswort) {
    std::istringstream leer;
    EXPECT_EQ(konsolenpasswort_lesen(A{"--passwort", "geheim"}, leer), "geheim");
    EXPECT_EQ(konsolenpasswort_lesen(A{"--passwort", ""}, leer), "");
    EXPECT_EQ(konsolenpasswort_lesen(A{"--passwort", "--headless"}, leer), nullopt);
    EXPECT_EQ(konsolenpasswort_lesen(A{"--headless"}, leer), nullopt);
    // With "-" the password is the first line of the input, without its CR and LF; the second line
    // is not part of it.
    std::istringstream zeilen("aus der Eingabe\r\nzweite Zeile\n");
    EXPECT_EQ(konsolenpasswort_lesen(A{"--passwort", "-"}, zeilen), "aus der Eingabe");
    std::istringstream nichts;
    // Input that ends at once counts as an empty password, not as a missing option.
    EXPECT_EQ(konsolenpasswort_lesen(A{"--passwort", "-"}, nichts), "");
}

// A tool option counts at any position, but --serve next to --capture cancels the tool mode. Names
// must match exactly, including case.
TEST(Optionen, Werkzeugmodus) {
    struct Fall {
        A argumente;
        bool werkzeug;
    } faelle[] = {
        {{"--list", "--headless"}, true},   {{"x", "--formattest"}, true}, {{"--capture", "a"}, true},
        {{"--capture", "--serve"}, false},  {{"--serve"}, false},          {{"--List"}, false},
        {{}, false},
    };
    for (const auto& f : faelle) EXPECT_EQ(werkzeugmodus_erkennen(f.argumente), f.werkzeug);
    std::vector<std::string> argv;
    // The length is given because a string built from the bare literal would end at the first NUL.
    // Each NUL becomes a blank and the text stays a single argument.
    argv_anfuegen(argv, std::string("a\0b\0", 4));
    EXPECT_EQ(argv, A{"a b "});
}

// The order of the checks picks the message, not the order of the arguments: --autostart wins
// although --tray-selbsttest stands before it. Only whole arguments match, so "--autostart=1" and
// "--Host" are not refused.
TEST(Optionen, FremdeOptionenInIhrerReihenfolge) {
    const std::string host =
        "Die reine Host-Rolle (--host, --nur-host, --messen, --encodermessung) gibt es nur unter Windows; auf diesem "
        "Computer gibt die App selbst frei (Menueleiste).\n";
    const std::string verkn = "Die Desktop-Verknuepfung (--verknuepfung) gibt es nur unter Windows.\n";
    const std::string auto_ =
        "--autostart gibt es nur unter Windows (auf diesem Computer: \"Beim Anmelden starten\" in der Menueleiste).\n";
    const std::string tray = "Den Infobereich-Selbsttest (--tray-selbsttest) gibt es nur unter Windows.\n";
    struct Fall {
        A argumente;
        std::optional<std::string> meldung;
    } faelle[] = {
        {{"--autostart"}, auto_},
        {{"--host", "--verknuepfung", "x"}, host},
        {{"--verknuepfung", "x", "--name", "n", "--ordner", "o", "--id", "123456789"}, verkn},
        {{"--verknuepfung"}, verkn},
        {{"--messen"}, host},
        {{"--nur-host", "5"}, host},
        {{"--encodermessung"}, host},
        {{"--tray-selbsttest", "--autostart"}, auto_},
        {{"--tray-selbsttest"}, tray},
        {{"--Host", "--autostart=1"}, nullopt},
        {{"--menueleiste-selbsttest"}, nullopt},
    };
    for (const auto& f : faelle) EXPECT_EQ(fremde_option_meldung(f.argumente), f.meldung);
}

// Priority is fixed here as well: the winner is mostly written second, so a search that took the
// first argument would fail.
TEST(Optionen, SelbsttestsUndKonsolenmodi) {
    EXPECT_EQ(selbsttest_waehlen(A{"--ruhe-selbsttest", "--menueleiste-selbsttest"}), Selbsttest::Menueleiste);
    EXPECT_EQ(selbsttest_waehlen(A{"--anzeige-selbsttest", "--ruhe-selbsttest"}), Selbsttest::Ruhe);
    EXPECT_EQ(selbsttest_waehlen(A{"--anzeige-selbsttest"}), Selbsttest::Anzeige);
    EXPECT_EQ(selbsttest_waehlen(A{"--noisetest"}), nullopt);

    // The parameter type lets the calls below pass plain braced lists.
    const auto modus = [](A a) { return konsolenmodus_waehlen(a); };
    EXPECT_TRUE(std::holds_alternative<Noisetest>(*modus({"--decodertest", "--noisetest"})));
    EXPECT_TRUE(std::holds_alternative<Noisetest>(*modus({"--headless", "--noisetest"})));
    EXPECT_EQ(std::get<Decodertest>(*modus({"--decodertest", "--datei", "f.h264"})).datei, "f.h264");
    // A missing file stays nullopt, whereas the display test below falls back to the current
    // folder.
    EXPECT_EQ(std::get<Decodertest>(*modus({"--decodertest"})).datei, nullopt);
    EXPECT_TRUE(std::holds_alternative<Decoderliste>(*modus({"--decoderliste", "--anzeigetest"})));
    EXPECT_EQ(std::get<Anzeigetest>(*modus({"--anzeigetest"})).ordner, ".");
    // The folder is read without the strict rule, so even "--x" is taken as its name.
    EXPECT_EQ(std::get<Anzeigetest>(*modus({"--anzeigetest", "--x"})).ordner, "--x");
    // --headless alone chooses no mode; above it merely stands beside one.
    EXPECT_FALSE(modus({"--headless"}).has_value());
}

// The values after --shot are file, language, page and size, each with a default. The page "start"
// defaults to 900x700, the other pages listed to 1280x720.
TEST(Optionen, Bildschuss) {
    // A size that was written but is no valid "WxH" is kept for the mode to
    // refuse; the page's own size stands meanwhile.
    struct Fall {
        A argumente;
        // The page is stored without its "@" suffix: "hud@1600x900" gives "hud" and the size 1600
        // by 900.
        std::string datei, sprache, seite;
        // A separate size argument beats the one behind "@". Width 320 is accepted and 319
        // refused, height 7680 accepted and 7681 refused. Both numbers may carry a plus, and the
        // separator must be a small x.
        uint32_t breite, hoehe;
        // The refused text as written, without the "@"; nullopt if the size was valid or not
        // given.
        std::optional<std::string> ungueltig;
    } faelle[] = {
        {{"--shot"}, "ui.bmp", "de", "start", 900, 700, nullopt},
        {{"--shot", "a.bmp", "en", "sitzung_hud"}, "a.bmp", "en", "sitzung_hud", 1280, 720, nullopt},
        {{"--shot", "a", "en", "hinweis:3"}, "a", "en", "hinweis:3", 1280, 720, nullopt},
        {{"--shot", "a", "en", "start", "1920x1080"}, "a", "en", "start", 1920, 1080, nullopt},
        {{"--shot", "a", "en", "start", "+320x+7680"}, "a", "en", "start", 320, 7680, nullopt},
        {{"--shot", "a", "en", "hud@1600x900"}, "a", "en", "hud", 1600, 900, nullopt},
        {{"--shot", "a", "en", "start@1600x900", "1024x768"}, "a", "en", "start", 1024, 768, nullopt},
        {{"--shot", "a", "en", "start", "319x1080"}, "a", "en", "start", 900, 700, "319x1080"},
        {{"--shot", "a", "en", "nerd", "1920x7681"}, "a", "en", "nerd", 1280, 720, "1920x7681"},
        {{"--shot", "a", "en", "start", "0x0"}, "a", "en", "start", 900, 700, "0x0"},
        {{"--shot", "a", "en", "start", "100000x100000"}, "a", "en", "start", 900, 700, "100000x100000"},
        {{"--shot", "a", "en", "start", "1920X1080"}, "a", "en", "start", 900, 700, "1920X1080"},
        {{"--shot", "a", "en", "start", "abc"}, "a", "en", "start", 900, 700, "abc"},
        {{"--shot", "a", "en", "start", "-1920x1080"}, "a", "en", "start", 900, 700, "-1920x1080"},
        {{"--shot", "a", "en", "hud@100x100"}, "a", "en", "hud", 1280, 720, "100x100"},
        {{"--shot", "a", "en", "hud@1920"}, "a", "en", "hud", 1280, 720, "1920"},
    };
    for (const auto& f : faelle) {
        const auto s = std::get<Bildschuss>(*konsolenmodus_waehlen(f.argumente));
        EXPECT_EQ(s.datei, f.datei);
        EXPECT_EQ(s.sprache, f.sprache);
        EXPECT_EQ(s.seite, f.seite);
        EXPECT_EQ(s.breite, f.breite) << testing::PrintToString(f.argumente);
        EXPECT_EQ(s.hoehe, f.hoehe) << testing::PrintToString(f.argumente);
        EXPECT_EQ(s.groesse_ungueltig, f.ungueltig) << testing::PrintToString(f.argumente);
    }
}

TEST(Optionen, VorgabenFuerDiesenLauf) {
    // An upper-case "GPU" is understood, and the number takes a plus sign like the other numeric
    // options.
    auto v = startvorgaben_lesen(A{"--adapter", "+7", "--decoder", "GPU", "--anzeige", "warp"});
    EXPECT_EQ(v.adapter, 7u);
    EXPECT_EQ(v.decoder, 2);
    EXPECT_EQ(v.anzeige, static_cast<uint8_t>(AnzeigeWahl::Warp));
    // Each bad value leaves just its own field empty. "warp" is a display choice but not a
    // decoder.
    v = startvorgaben_lesen(A{"--adapter", "-7", "--decoder", "warp", "--anzeige", "quatsch"});
    EXPECT_EQ(v.adapter, nullopt);
    EXPECT_EQ(v.decoder, nullopt);
    EXPECT_EQ(v.anzeige, nullopt);
}

// LANG is asked first, then LC_ALL, then LANGUAGE. Empty values and text that is not valid UTF-8
// are passed over, and "en" is the last resort. The value comes back unshortened, as in
// "de_DE.UTF-8".
TEST(Start, Systemsprache) {
    using O = std::optional<std::string>;
    struct Fall {
        O lang, lc_all, language;
        std::string sprache;
    } faelle[] = {
        {"de_DE.UTF-8", "fr", "it", "de_DE.UTF-8"},
        {"", "fr", "it", "fr"},
        {nullopt, nullopt, "it", "it"},
        {"\xff", "es", nullopt, "es"},
        {nullopt, nullopt, nullopt, "en"},
        {"", "", "", "en"},
    };
    for (const auto& f : faelle) {
        test::Umgebung u({{"LANG", f.lang}, {"LC_ALL", f.lc_all}, {"LANGUAGE", f.language}});
        EXPECT_EQ(systemsprache_lesen(), f.sprache);
    }
}

// The reason survives only when the first flag is set and the second is not; in the other
// combinations it is dropped.
TEST(Start, RuhestandUndVerstecktesStarten) {
    EXPECT_EQ(ruhe_stand_bauen(true, false, "kein logind"), (RuheStand{0, "kein logind"}));
    EXPECT_EQ(ruhe_stand_bauen(true, true, "x"), (RuheStand{1, nullopt}));
    EXPECT_EQ(ruhe_stand_bauen(false, false, "x"), (RuheStand{0, nullopt}));
    EXPECT_EQ(ruhe_stand_bauen(true, false, nullopt), (RuheStand{0, nullopt}));

    // A target or a pending first start overrules everything else. Otherwise the background flag
    // alone is enough to hide, while the tray setting also needs a window that was shown before.
    struct Fall {
        bool hintergrund, tray, gezeigt, ziel, erststart, versteckt;
    } faelle[] = {
        {false, false, false, false, false, false},
        {true, false, false, false, false, true},
        {false, true, true, false, false, true},
        {false, true, false, false, false, false},  // tray on, window never shown: shown
        {true, false, false, true, false, false},   // a target always shows the window
        {true, true, true, false, true, false},     // a pending first start too
    };
    for (const auto& f : faelle) {
        EXPECT_EQ(versteckt_starten(f.hintergrund, f.tray, f.gezeigt, f.ziel, f.erststart), f.versteckt);
    }
}

// A fixed rate is Mbit times 1000, kept within 2000 and 500000 kbit; the automatic mode gives 0
// whatever Mbit says. Frame rates are kept within 10 and 240.
TEST(Start, HostTabellen) {
    Einstellungen e;
    struct Fall {
        std::string host;
        // 4294968 times 1000 is 4294968000, just over 32 bits. Wrapped, it would be 704 and end at
        // the lower limit 2000, so the expected 500000 proves that the product does not wrap.
        uint32_t mbit;
        uint16_t fps;
        DatenrateModus modus;
        uint32_t kbit;
        uint16_t fps_aus;
    } faelle[] = {
        {"m0", 0, 60, DatenrateModus::Fest, 2000, 60},
        {"m1", 1, 60, DatenrateModus::Fest, 2000, 60},
        {"m5000", 5000, 60, DatenrateModus::Fest, 500000, 60},
        {"m50", 50, 60, DatenrateModus::Fest, 50000, 60},
        {"gross", 4294968, 60, DatenrateModus::Fest, 500000, 60},
        {"auto", 80, 60, DatenrateModus::Auto, 0, 60},
        {"fps5", 50, 5, DatenrateModus::Fest, 50000, 10},
        {"fps300", 50, 300, DatenrateModus::Fest, 50000, 240},
    };
    for (const auto& f : faelle) {
        auto& h = e.hosts[f.host];
        h.mbit = f.mbit;
        h.fps = f.fps;
        h.datenrate = f.modus;
    }
    e.hosts["m1"].codec = 3;
    e.hosts["m1"].gaming = true;
    const auto t = host_tabellen_bauen(e);
    for (const auto& f : faelle) {
        EXPECT_EQ(t.wuensche.at(f.host).kbit, f.kbit) << f.host;
        EXPECT_EQ(t.wuensche.at(f.host).fps, f.fps_aus) << f.host;
    }
    EXPECT_TRUE(t.wuensche.at("m1").gaming);
    EXPECT_EQ(t.codecs.at("m1"), 3);
    // A host without a codec choice still has an entry, with nullopt in it; at() would throw if
    // the key were missing.
    EXPECT_EQ(t.codecs.at("m0"), nullopt);
}

TEST(Start, ArgumenteOhneUtf8) {
    // The last literal is split because a hex escape takes in every hex digit that follows, so the
    // 9 would become part of it.
    const char* argv[] = {"vexandrial", "\xff--autostart", "--id", "12345678\x80" "9", nullptr};
    const auto a = argumente_lesen(4, argv);
    // Four entries give three arguments: the program name is left out.
    ASSERT_EQ(a.size(), 3u);
    // The invalid byte becomes U+FFFD, written here as its three UTF-8 bytes.
    EXPECT_EQ(a[0], "\xef\xbf\xbd--autostart");
    // Replacing instead of dropping matters: without the byte the text would equal "--autostart"
    // and be refused.
    EXPECT_FALSE(fremde_option_meldung(a).has_value());
    // Likewise, dropping the byte would leave 123456789, a valid ID that nobody typed.
    EXPECT_EQ(startziel_lesen(a).geraete_id, nullopt);
}

}  // namespace
}  // namespace vx
