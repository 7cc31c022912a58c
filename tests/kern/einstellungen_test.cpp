/*
 * Checks the settings file in both directions and its handling on disk. The parser is driven by
 * tables of lines, and the two felder helpers turn the parsed structs into maps of plain text, so
 * each case names one field and the text it expects. Written text is compared in full and read
 * back. The EinstellungsDatei tests load and save in a test home and also read the log, which is
 * emptied before each of them. Further cases cover a table with too many hosts and files that were
 * cut off or come from a newer version.
 */
#include "src/kern/einstellungen.h"

#include <gtest/gtest.h>

#include <functional>

#include "src/kern/protokoll.h"
#include "tests/kern/hilfe.h"
#include "tests/werkzeug/warten.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using test::datei_lesen;
using test::schreiben;

std::string b(bool w) { return w ? "1" : "0"; }
// Shows an unset value as "-", so it differs from a text that was set to nothing: without a
// sprache line the field reads "-", with "sprache=" it reads as an empty text.
template <typename T>
std::string n(const std::optional<T>& w) {
    if (!w) return "-";
    if constexpr (std::is_same_v<T, std::string>) return *w;
    else return std::to_string(static_cast<unsigned>(*w));
}

// Every field as text, independent of the file writer.
std::map<std::string, std::string> felder(const Einstellungen& e) {
    // Enums appear as their numbers, so the tables below also fix the numeric values: decoder=gpu2
    // must give 3. For notausgang the modifier bits and the key code are joined by a plus sign, as
    // in "6+41".
    return {
        {"updates_pruefen", b(e.updates_pruefen)}, {"updates_auto", b(e.updates_auto)},
        {"vollbild", b(e.vollbild)},               {"pixelgenau", b(e.pixelgenau)},
        {"overlay", b(e.overlay)},                 {"sprache", n(e.sprache)},
        {"nerd", b(e.nerd)},                       {"stat_fps", b(e.stat_fps)},
        {"stat_latenz", b(e.stat_latenz)},         {"stat_teile", b(e.stat_teile)},
        {"stat_aufloesung", b(e.stat_aufloesung)}, {"stat_codec", b(e.stat_codec)},
        {"stat_verworfen", b(e.stat_verworfen)},   {"stat_code", b(e.stat_code)},
        {"stat_datenrate", b(e.stat_datenrate)},   {"decoder", std::to_string(int(e.decoder))},
        {"anzeige", std::to_string(int(e.anzeige))}, {"tray", b(e.tray)},
        {"tray_hinweis", b(e.tray_hinweis)},       {"freigabe", b(e.freigabe)},
        {"geraetename", n(e.geraetename)},         {"ruhezustand_verhindern", b(e.ruhezustand_verhindern)},
        {"fenster_gezeigt", b(e.fenster_gezeigt)}, {"bedingungen", n(e.bedingungen)},
        {"notausgang", e.notausgang ? std::to_string(e.notausgang->modifikatoren) + "+" +
                                          std::to_string(e.notausgang->taste)
                                    : "-"},
    };
}
std::map<std::string, std::string> felder(const HostEinstellungen& h) {
    return {
        {"mbit", std::to_string(h.mbit)},
        {"fps", std::to_string(h.fps)},
        {"gaming", b(h.gaming)},
        {"fest", b(h.fest)},
        {"ton", b(h.ton)},
        {"hdr", b(h.hdr)},
        {"hdr_helligkeit", std::to_string(int(h.hdr_helligkeit))},
        {"datenrate", std::to_string(int(h.datenrate))},
        {"datenrate_start", std::to_string(h.datenrate_start)},
        {"codec", n(h.codec)},
        {"aufloesung", b(h.aufloesung)},
        {"systemtasten", b(h.systemtasten)},
        {"strg_cmd_tauschen", b(h.strg_cmd_tauschen)},
        {"tastaturtyp", h.tastaturtyp ? std::to_string(int(*h.tastaturtyp)) : "-"},
    };
}

TEST(Einstellungen, Vorgaben) {
    const std::map<std::string, std::string> global = {
        {"updates_pruefen", "1"}, {"updates_auto", "0"},   {"vollbild", "1"},       {"pixelgenau", "0"},
        {"overlay", "0"},         {"sprache", "-"},        {"nerd", "0"},           {"stat_fps", "1"},
        {"stat_latenz", "1"},     {"stat_teile", "1"},     {"stat_aufloesung", "1"}, {"stat_codec", "1"},
        {"stat_verworfen", "1"},  {"stat_code", "1"},      {"stat_datenrate", "1"}, {"decoder", "0"},
        {"anzeige", "0"},         {"tray", "1"},           {"tray_hinweis", "0"},   {"freigabe", "1"},
        {"geraetename", "-"},     {"ruhezustand_verhindern", "0"}, {"fenster_gezeigt", "0"},
        {"bedingungen", "-"},     {"notausgang", "-"},
    };
    const std::map<std::string, std::string> host = {
        {"mbit", "50"},        {"fps", "120"},      {"gaming", "0"},           {"fest", "0"},
        {"ton", "1"},          {"hdr", "1"},        {"hdr_helligkeit", "0"},   {"datenrate", "1"},
        {"datenrate_start", "0"}, {"codec", "-"},   {"aufloesung", "1"},       {"systemtasten", "1"},
        {"strg_cmd_tauschen", "0"}, {"tastaturtyp", "-"},
    };
    const auto e = einstellungen_aus_text("");
    EXPECT_EQ(felder(e), global);
    EXPECT_TRUE(e.hosts.empty());
    // A section line without keys is enough to create the host, and everything in it then has its
    // default.
    EXPECT_EQ(felder(einstellungen_aus_text("host neu\n").hosts.at("neu")), host);
    // Empty text and a default-constructed struct must agree, or a first start without a file
    // would behave differently from one with an empty file.
    EXPECT_EQ(e, Einstellungen{});
}

// One key's lines (several lines: the later ones see the earlier values)
// and the field's text afterwards.
struct Zeilenfall {
    std::string zeilen;
    std::string schluessel;
    std::string erwartet;
};

TEST(Einstellungen, GlobaleSchluesselUndWerte) {
    // Exactly 16 lowercase hex digits are accepted. The cases with 15, 17 or uppercase digits fall
    // back to what was set before, or to unset.
    const std::string bed = "0123456789abcdef";
    // notausgang adds up its modifiers, shift 1, ctrl 2 and alt 4, so strg+alt+0x29 reads "6+41".
    // Shift alone is not enough. If two key codes are given the last one counts: wahl+0x29+0x2b
    // gives "4+43". 0xffff passes and 0x12345 is too long, and some codes in between, such as
    // 0x39, are refused. A refused line leaves an earlier value in place.
    const Zeilenfall faelle[] = {
        // Word booleans: an invalid word keeps the previous value.
        {"vollbild=aus", "vollbild", "0"},
        {"vollbild=0\nvollbild=vielleicht", "vollbild", "0"},
        {"vollbild=0\nvollbild= JA ", "vollbild", "1"},
        {"tray=nein", "tray", "0"},
        {"freigabe=off", "freigabe", "0"},
        {"freigabe=0\nfreigabe=True", "freigabe", "1"},
        {"ruhezustand_verhindern=on", "ruhezustand_verhindern", "1"},
        {"updates_pruefen=false", "updates_pruefen", "0"},
        {"updates_pruefen=0\nupdates_pruefen=", "updates_pruefen", "0"},
        // updates_auto: an invalid word counts as false.
        {"updates_auto=ja", "updates_auto", "1"},
        {"updates_auto=1\nupdates_auto=vielleicht", "updates_auto", "0"},
        // Only "1" is true.
        {"overlay=ja", "overlay", "0"},
        {"overlay=1", "overlay", "1"},
        {"pixelgenau=true", "pixelgenau", "0"},
        {"nerd=1", "nerd", "1"},
        {"tray_hinweis=1", "tray_hinweis", "1"},
        {"fenster_gezeigt=1", "fenster_gezeigt", "1"},
        {"stat_fps=nein", "stat_fps", "0"},
        {"stat_latenz=0", "stat_latenz", "0"},
        {"stat_teile=aus", "stat_teile", "0"},
        {"stat_aufloesung=an", "stat_aufloesung", "0"},
        {"stat_codec=0", "stat_codec", "0"},
        {"stat_verworfen=0", "stat_verworfen", "0"},
        {"stat_code=0", "stat_code", "0"},
        {"stat_datenrate=0", "stat_datenrate", "0"},
        {"sprache=de", "sprache", "de"},
        {"sprache=", "sprache", ""},
        {"geraetename= B\xc3\xbcro ", "geraetename", "B\xc3\xbcro"},
        {"geraetename=a\x01z", "geraetename", "-"},
        {"geraetename=" + std::string(41, 'x'), "geraetename", "-"},
        {"geraetename=" + std::string(100000, 'x'), "geraetename", "-"},
        {"geraetename=a\xe2\x80\xae" "b", "geraetename", "-"},
        {"bedingungen=" + bed, "bedingungen", bed},
        {"bedingungen=0123456789ABCDEF", "bedingungen", "-"},
        {"bedingungen=" + bed + "\nbedingungen=0123456789ABCDEF", "bedingungen", bed},
        {"bedingungen=0123456789abcde", "bedingungen", "-"},
        {"bedingungen=0123456789abcdef0", "bedingungen", "-"},
        {"decoder=software", "decoder", "1"},
        {"decoder= GPU2", "decoder", "3"},
        {"decoder=nvdec", "decoder", "2"},
        {"decoder=intel", "decoder", "4"},
        {"decoder=gpu\ndecoder=warp", "decoder", "2"},
        {"decoder=gpu\ndecoder=quatsch", "decoder", "2"},
        {"anzeige=warp", "anzeige", "5"},
        {"anzeige=software", "anzeige", "4"},
        {"anzeige=karte", "anzeige", "1"},
        {"anzeige=grafikkarte2", "anzeige", "2"},
        {"anzeige=integrated", "anzeige", "3"},
        {"anzeige=cpu\nanzeige=x", "anzeige", "4"},
        {"notausgang=strg+alt+0x29", "notausgang", "6+41"},
        {"notausgang=STRG+Alt+0X29", "notausgang", "6+41"},
        {"notausgang= ctrl + option + shift + 0x2a ", "notausgang", "7+42"},
        {"notausgang=wahl+0x29+0x2b", "notausgang", "4+43"},
        {"notausgang=umschalt+0x29", "notausgang", "-"},
        {"notausgang=strg+alt+0x29\nnotausgang=umschalt+0x29", "notausgang", "6+41"},
        {"notausgang=strg+0xe1", "notausgang", "-"},
        {"notausgang=strg+0xe7", "notausgang", "-"},
        {"notausgang=strg+0xe8", "notausgang", "2+232"},
        {"notausgang=strg+0x39", "notausgang", "-"},
        {"notausgang=strg+0x65", "notausgang", "-"},
        {"notausgang=strg+0x0", "notausgang", "-"},
        {"notausgang=strg", "notausgang", "-"},
        {"notausgang=strg+0x", "notausgang", "-"},
        {"notausgang=strg+0x12345", "notausgang", "-"},
        {"notausgang=strg+0xffff", "notausgang", "2+65535"},
        {"notausgang=strg++0x29", "notausgang", "-"},
        {"notausgang=strg+meta+0x29", "notausgang", "-"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.zeilen.substr(0, 80));
        // The whole text is parsed, but only the named field is compared; at() throws on a name
        // felder does not have, so a misspelt key cannot pass.
        EXPECT_EQ(felder(einstellungen_aus_text(f.zeilen)).at(f.schluessel), f.erwartet);
    }
}

TEST(Einstellungen, HostSchluesselUndWerte) {
    // The number rules differ by field. mbit takes the full 32 bits, so 4294967295 is kept and
    // 4294967296 leaves the default 50. fps stops at 65535 and treats 70000 as invalid rather than
    // cutting it down, while datenrate_start cuts 900000 down to 500000. For codec, "auto" resets
    // the field to unset, but 256 and -1 keep the earlier 5. tastaturtyp has no such reset:
    // "automatisch" after "ansi" leaves ansi.
    const Zeilenfall faelle[] = {
        {"mbit=80", "mbit", "80"},
        {"mbit=+80", "mbit", "80"},
        {"mbit=-5", "mbit", "50"},
        {"mbit=4294967295", "mbit", "4294967295"},
        {"mbit=4294967296", "mbit", "50"},
        {"mbit=99999999999999999999999", "mbit", "50"},
        {"mbit=", "mbit", "50"},
        {"mbit=8 0", "mbit", "50"},
        {"mbit=+", "mbit", "50"},
        {"mbit=0", "mbit", "0"},
        {"fps=70000", "fps", "120"},
        {"fps=65535", "fps", "65535"},
        {"fps=5", "fps", "5"},
        {"datenrate_start=900000", "datenrate_start", "500000"},
        {"datenrate_start=1000", "datenrate_start", "1000"},
        {"datenrate_start=1000\ndatenrate_start=x", "datenrate_start", "1000"},
        {"codec=5", "codec", "5"},
        {"codec=+7", "codec", "7"},
        {"codec=5\ncodec=AUTO", "codec", "-"},
        {"codec=5\ncodec=automatisch", "codec", "-"},
        {"codec=5\ncodec=256", "codec", "5"},
        {"codec=5\ncodec=-1", "codec", "5"},
        {"datenrate=FEST", "datenrate", "0"},
        {"datenrate=fest\ndatenrate=automatisch", "datenrate", "1"},
        {"datenrate=fest\ndatenrate=x", "datenrate", "0"},
        {"hdr_helligkeit=absolut", "hdr_helligkeit", "1"},
        {"hdr_helligkeit=HOST", "hdr_helligkeit", "1"},
        {"hdr_helligkeit=host\nhdr_helligkeit=schirm", "hdr_helligkeit", "0"},
        {"hdr_helligkeit=host\nhdr_helligkeit=x", "hdr_helligkeit", "1"},
        {"tastaturtyp=ISO", "tastaturtyp", "1"},
        {"tastaturtyp=jis", "tastaturtyp", "2"},
        {"tastaturtyp=ansi\ntastaturtyp=automatisch", "tastaturtyp", "0"},
        {"hdr=aus", "hdr", "0"},
        {"hdr=vielleicht", "hdr", "1"},
        {"aufloesung=nein", "aufloesung", "0"},
        {"systemtasten=off", "systemtasten", "0"},
        {"strg_cmd_tauschen=an", "strg_cmd_tauschen", "1"},
        {"gaming=1", "gaming", "1"},
        {"gaming=ja", "gaming", "0"},
        {"fest=1", "fest", "1"},
        {"ton=0", "ton", "0"},
        {"ton=ja", "ton", "0"},  // only "1" is true
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.zeilen);
        // Host keys count only inside a section, so each case is put under a host line first.
        const auto e = einstellungen_aus_text("host k\n" + f.zeilen);
        EXPECT_EQ(felder(e.hosts.at("k")).at(f.schluessel), f.erwartet);
    }
}

TEST(Einstellungen, AufbauDerDatei) {
    // A section needs the word host, a gap and a name, so "hostx=1" is just an unknown key. White
    // space around names, keys and values is cut off, which makes "host  b  " and "host b" the
    // same host.
    const auto e = einstellungen_aus_text(
        "# Kommentar\r\n"
        "mbit=7\r\n"                 // host key before any section: ignored
        "Vollbild=0\r\n"             // keys are case-sensitive
        "  vollbild  =  0  \r\n"
        "ohne gleichheitszeichen\r\n"
        "unbekannt=1\r\n"
        "host\r\n"                   // four bytes: no section
        "hostx=1\r\n"
        "host  b  \r\n"
        "mbit = 10\r\n"
        "vollbild=1\r\n"             // global key inside a section: ignored
        "\r\n"
        "host a\r\n"
        "fps=30\r\n"
        "host b\r\n"                 // the same section again: merged
        "fps=60\r\n");
    EXPECT_FALSE(e.vollbild);
    ASSERT_EQ(e.hosts.size(), 2u);
    // The two b sections add up: mbit is from the first, fps from the second, and neither resets
    // what the other set.
    EXPECT_EQ(e.hosts.at("b").mbit, 10u);
    EXPECT_EQ(e.hosts.at("b").fps, 60u);
    EXPECT_EQ(e.hosts.at("a").fps, 30u);
    EXPECT_EQ(e.hosts.at("a").mbit, 50u);

    // CR LF reads like LF.
    const std::string lf = "vollbild=0\nhost x\nmbit=9\n";
    std::string crlf;
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(einstellungen_aus_text(lf), einstellungen_aus_text(crlf));
}

TEST(Einstellungen, GeschriebenerText) {
    // Differs from the defaults in the fields whose writing is tested. geraetename stays unset and
    // therefore has no line in the text below.
    Einstellungen e;
    e.tray = false;
    e.sprache = "fr";
    e.bedingungen = "00112233445566aa";
    e.notausgang = Notausgang{MOD_STRG | MOD_WAHL | MOD_UMSCHALT, 0x9};
    e.anzeige = AnzeigeWahl::Warp;
    HostEinstellungen h;
    h.codec = 3;
    h.datenrate = DatenrateModus::Fest;
    h.datenrate_start = 12000;
    h.aufloesung = false;
    h.systemtasten = false;
    h.strg_cmd_tauschen = true;
    h.tastaturtyp = Tastaturtyp::Jis;
    h.hdr = false;
    h.hdr_helligkeit = HdrHelligkeit::Host;
    // Entered as b, ab, a but expected as a, ab, b: the text is sorted by host key, so the same
    // settings give the same file.
    e.hosts["b"] = HostEinstellungen{};
    e.hosts["ab"] = h;
    e.hosts["a"] = HostEinstellungen{};
    // Hosts a and b show the short form. Values such as datenrate_start, codec, aufloesung and
    // tastaturtyp get a line only when they differ from the default, as for ab, while mbit to
    // datenrate are written for all three.
    const std::string erwartet =
        "# Vexandrial, gespeicherte Einstellungen\n"
        "updates_pruefen=1\nupdates_auto=0\nvollbild=1\npixelgenau=0\noverlay=0\nsprache=fr\nnerd=0\n"
        "stat_fps=1\nstat_latenz=1\nstat_teile=1\nstat_aufloesung=1\nstat_codec=1\nstat_verworfen=1\n"
        "stat_code=1\nstat_datenrate=1\ndecoder=auto\nanzeige=warp\ntray=aus\ntray_hinweis=0\nfreigabe=an\n"
        "ruhezustand_verhindern=0\nfenster_gezeigt=0\nbedingungen=00112233445566aa\n"
        "notausgang=strg+alt+umschalt+0x09\n"
        "\nhost a\nmbit=50\nfps=120\ngaming=0\nfest=0\nton=1\nhdr=an\nhdr_helligkeit=relativ\ndatenrate=auto\n"
        "\nhost ab\nmbit=50\nfps=120\ngaming=0\nfest=0\nton=1\nhdr=aus\nhdr_helligkeit=host\ndatenrate=fest\n"
        "datenrate_start=12000\ncodec=3\naufloesung=aus\nsystemtasten=aus\nstrg_cmd_tauschen=an\ntastaturtyp=jis\n"
        "\nhost b\nmbit=50\nfps=120\ngaming=0\nfest=0\nton=1\nhdr=an\nhdr_helligkeit=relativ\ndatenrate=auto\n";
    EXPECT_EQ(einstellungen_als_text(e), erwartet);
    // Reading the text back must restore the struct, which shows that a left-out line and the
    // default mean the same.
    EXPECT_EQ(einstellungen_aus_text(erwartet), e);
    // Key codes are padded to two hex digits, 0x9 becoming 0x09 above, and longer ones are written
    // in full.
    EXPECT_EQ(notausgang_text({MOD_STRG, 0x1234}), "strg+0x1234");
}

TEST(Einstellungen, WoerterDerWahlen) {
    EXPECT_EQ(wahrheitswert_lesen(" Nein "), false);
    // No value means the word was not understood, which lets a caller keep the old setting instead
    // of taking it as false.
    EXPECT_EQ(wahrheitswert_lesen(""), std::nullopt);
    EXPECT_EQ(decoderwahl_lesen("Grafikkarte1"), 2);
    EXPECT_EQ(decoderwahl_lesen("automatic"), 0);
    EXPECT_EQ(decoderwahl_lesen(""), WAHL_UNGUELTIG);
    EXPECT_EQ(anzeigewahl_lesen("prozessor"), AnzeigeWahl::Cpu);
    EXPECT_EQ(anzeigewahl_lesen("?"), std::nullopt);
    for (auto w : {AnzeigeWahl::Auto, AnzeigeWahl::Gpu, AnzeigeWahl::Gpu2, AnzeigeWahl::Integriert, AnzeigeWahl::Cpu,
                   AnzeigeWahl::Warp}) {
        // The name written to the file for a choice must read back as that same choice, or saving
        // would change the setting.
        EXPECT_EQ(anzeigewahl_lesen(anzeigewahl_name(w)), w);
    }
}

class EinstellungsDatei : public ::testing::Test {
protected:
    // Several tests count the log lines exactly, so lines left by earlier tests are taken out
    // first.
    void SetUp() override { protokoll_abholen(); }
    fs::path datei() const { return heim_.daten() / "einstellungen.txt"; }
    test::TestHeim heim_;
};

TEST_F(EinstellungsDatei, SpeichernUndLaden) {
    EXPECT_EQ(einstellungen_laden(), Einstellungen{});
    EXPECT_FALSE(fs::exists(datei()));
    Einstellungen e;
    e.geraetename = "Keller";
    e.hosts["k"].mbit = 80;
    ASSERT_TRUE(einstellungen_speichern(e).ok());
    EXPECT_EQ(test::modus(datei()), 0600u);
    EXPECT_EQ(datei_lesen(datei()), einstellungen_als_text(e));
    EXPECT_EQ(einstellungen_laden(), e);
    EXPECT_TRUE(test::temp_reste(heim_.daten()).empty());
}

TEST_F(EinstellungsDatei, BeschaedigteDateiWirdGemeldetUndBleibtErhalten) {
    ASSERT_TRUE(ablageort_holen().ok());
    struct Fall {
        std::string daten;
        std::string meldung;
    } faelle[] = {
        {"vollbild=0\nsprache=\xff\xfe\x00\x01\n", " ist kein UTF-8"},
        {"geraetename=" + std::string(TEXTDATEI_GRENZE, 'x'), " ist beschaedigt: groesser als 1048576 Byte"},
    };
    // The second file is 12 + 1048576 = 1048588 bytes long, the key and its equals sign pushing it
    // over the limit.
    for (const auto& f : faelle) {
        schreiben(datei(), f.daten);
        // A damaged file is not used in part: vollbild=0 in the first case is readable, yet the
        // defaults come back.
        EXPECT_EQ(einstellungen_laden(), Einstellungen{});
        const auto zeilen = protokoll_abholen();
        ASSERT_EQ(zeilen.size(), 1u);
        EXPECT_EQ(zeilen[0], "Einstellungen: " + datei().string() + f.meldung +
                                 " - es gelten die Vorgaben, die Datei liegt jetzt unter " + datei().string() +
                                 ".beschaedigt");
        // Nothing lost: the next save writes a new file beside the old one.
        EXPECT_EQ(datei_lesen(datei().string() + ".beschaedigt"), f.daten);
        ASSERT_TRUE(einstellungen_speichern(Einstellungen{}).ok());
        EXPECT_EQ(datei_lesen(datei().string() + ".beschaedigt"), f.daten);
        EXPECT_EQ(einstellungen_laden(), Einstellungen{});
        // Both files go, because a leftover copy would make the next case's damaged file take the
        // name ending in .beschaedigt.2.
        fs::remove(datei());
        fs::remove(datei().string() + ".beschaedigt");
    }
}

TEST_F(EinstellungsDatei, ZweiteBeschaedigteDateiErsetztDieErsteKopieNicht) {
    ASSERT_TRUE(ablageort_holen().ok());
    const std::string erste = "sprache=\xff\n", zweite = "sprache=\xfe\n";
    schreiben(datei(), erste);
    EXPECT_EQ(einstellungen_laden(), Einstellungen{});
    schreiben(datei(), zweite);
    EXPECT_EQ(einstellungen_laden(), Einstellungen{});
    const auto zeilen = protokoll_abholen();
    ASSERT_EQ(zeilen.size(), 2u);
    // The first name is taken, so the second copy gets a number. Renaming over it would lose the
    // user's older settings.
    EXPECT_TRUE(zeilen[1].ends_with(", die Datei liegt jetzt unter " + datei().string() + ".beschaedigt.2"))
        << zeilen[1];
    EXPECT_EQ(datei_lesen(datei().string() + ".beschaedigt"), erste);
    EXPECT_EQ(datei_lesen(datei().string() + ".beschaedigt.2"), zweite);
    EXPECT_FALSE(fs::exists(datei()));
}

TEST_F(EinstellungsDatei, MisslungenesSpeichernWirdGemeldet) {
    ASSERT_TRUE(ablageort_holen().ok());
    fs::create_directory(datei());
    // The save returns its cause and leaves the logging to its caller; the
    // helper for callers that go on either way logs it once.
    auto s = einstellungen_speichern(Einstellungen{});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.fehler().art, DateiFehler::Art::NichtZuSchreiben);
    EXPECT_TRUE(protokoll_abholen().empty());
    einstellungen_sichern(Einstellungen{});
    const auto zeilen = protokoll_abholen();
    ASSERT_EQ(zeilen.size(), 1u);
    EXPECT_TRUE(zeilen[0].starts_with("Einstellungen nicht gespeichert: " + datei().string() + " nicht zu schreiben: "))
        << zeilen[0];
    EXPECT_TRUE(fs::is_directory(datei()));
    EXPECT_TRUE(test::temp_reste(heim_.daten()).empty());
}

TEST_F(EinstellungsDatei, HostEintragSpeichertNurBeiAenderung) {
    Einstellungen e;
    HostEinstellungen h;
    // The entry equals the defaults, but the host was not in the table yet, so adding it counts as
    // a change.
    host_eintrag_setzen(e, "k", h);
    ASSERT_TRUE(fs::exists(datei()));
    // Deleting the file turns its existence into a signal: it is back only if the next call has
    // saved.
    fs::remove(datei());
    host_eintrag_setzen(e, "k", h);  // equal: no save
    EXPECT_FALSE(fs::exists(datei()));
    h.codec = 4;                     // a hand-chosen codec differs from automatic
    host_eintrag_setzen(e, "k", h);
    EXPECT_TRUE(fs::exists(datei()));
    EXPECT_EQ(einstellungen_laden().hosts.at("k").codec, 4);
    fs::remove(datei());
    h.codec = 5;
    host_eintrag_setzen(e, "k", h);
    EXPECT_EQ(einstellungen_laden().hosts.at("k").codec, 5);
    // Back to automatic is a change too: compared only when both sides set
    // one, the hand-chosen codec would stay in the file.
    fs::remove(datei());
    h.codec.reset();
    host_eintrag_setzen(e, "k", h);
    ASSERT_TRUE(fs::exists(datei()));
    EXPECT_EQ(einstellungen_laden().hosts.at("k").codec, std::nullopt);
}

TEST_F(EinstellungsDatei, HosttabelleBleibtBegrenzt) {
    // 10,000 host sections, each with a value that shows where it landed.
    std::string text;
    // Counting from 10000 keeps all keys equally long, h10000 to h19999, and fps equals the
    // position in the file: h10999 is the thousandth host and has 999.
    for (int i = 0; i < 10000; ++i) text += "host h" + std::to_string(10000 + i) + "\nfps=" + std::to_string(i) + "\n";
    text += "host " + std::string(HOSTSCHLUESSEL_HOECHSTENS + 1, 'k') + "\nfps=7\n";
    text += "vollbild=0\n";  // a global key inside a dropped section stays ignored
    const Einstellungen e = einstellungen_aus_text(text);
    // The first 1000 sections are kept in file order. The log's 9001 is made up of the 9000 beyond
    // that and the one whose key is a byte too long.
    ASSERT_EQ(e.hosts.size(), HOSTS_HOECHSTENS);
    EXPECT_EQ(e.hosts.at("h10000").fps, 0);
    EXPECT_EQ(e.hosts.at("h10999").fps, 999);
    EXPECT_FALSE(e.hosts.contains("h11000"));
    // Still the default, because a dropped section goes on to the next host line; otherwise its
    // keys would be taken as global ones.
    EXPECT_TRUE(e.vollbild);
    EXPECT_EQ(protokoll_abholen(), std::vector<std::string>{
                                       "Einstellungen: 9001 Host-Abschnitt(e) uebergangen (Schluessel ungueltig "
                                       "oder mehr als 1000 Hosts)"});

    // A full table: a known host is still updated, a new one is refused.
    Einstellungen voll = e;
    HostEinstellungen h = voll.hosts.at("h10005");
    h.gaming = true;
    // Changing a host already in the table needs no free place, so it succeeds at the limit; the
    // two refused calls must leave the size as it is.
    EXPECT_TRUE(host_eintrag_setzen(voll, "h10005", h));
    EXPECT_FALSE(host_eintrag_setzen(voll, "neu", h));
    EXPECT_FALSE(host_eintrag_setzen(voll, std::string(HOSTSCHLUESSEL_HOECHSTENS + 1, 'x'), h));
    EXPECT_EQ(voll.hosts.size(), HOSTS_HOECHSTENS);
    // The full table with the longest keys and values written is read back whole.
    Einstellungen gross;
    // Numbers are the largest their fields allow, and fields that are written only when changed
    // are set off their defaults, so each of their lines takes up space.
    HostEinstellungen lang;
    lang.mbit = 4294967295u;
    lang.fps = 65535;
    lang.datenrate_start = DATENRATE_START_GRENZE;
    lang.codec = 255;
    lang.aufloesung = lang.systemtasten = false;
    lang.strg_cmd_tauschen = true;
    lang.tastaturtyp = Tastaturtyp::Ansi;
    for (size_t i = 0; i < HOSTS_HOECHSTENS; ++i) {
        std::string k = std::to_string(i);
        // The number is filled up with k to exactly the longest allowed key; it comes first and
        // keeps the keys distinct.
        gross.hosts[k + std::string(HOSTSCHLUESSEL_HOECHSTENS - k.size(), 'k')] = lang;
    }
    ASSERT_TRUE(einstellungen_speichern(gross).ok());
    // A table within the limits must never grow into a file the reader would refuse as too large
    // and move aside.
    EXPECT_LT(fs::file_size(datei()), TEXTDATEI_GRENZE);
    protokoll_abholen();
    EXPECT_EQ(einstellungen_laden(), gross);
    EXPECT_TRUE(protokoll_abholen().empty());
}

TEST(Einstellungen, AbgeschnitteneUndNeuereDateien) {
    struct Fall {
        const char* was;
        std::string text;
        uint16_t fps;
        bool gaming;
    } faelle[] = {
        {"cut inside a value: the number read so far", "host k\ngaming=1\nfps=3", 3, true},
        {"cut inside a key: the line is dropped", "host k\ngaming=1\nfp", 120, true},
        {"cut after the section line: defaults", "host k\n", 120, false},
        {"a newer version's keys and words are passed over", "host k\nfps=30\nfarbraum=p3\ngaming=2\nmbit=viel\n", 30,
         false},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        const Einstellungen e = einstellungen_aus_text(f.text);
        ASSERT_TRUE(e.hosts.contains("k"));
        // A text cut after fps=3 cannot be told from a complete line, so 3 is taken, while "fp" is
        // an unknown key and leaves 120.
        EXPECT_EQ(e.hosts.at("k").fps, f.fps);
        EXPECT_EQ(e.hosts.at("k").gaming, f.gaming);
        // No case holds a valid mbit: "viel" is refused and changes as little as a missing line,
        // so the default 50 remains.
        EXPECT_EQ(e.hosts.at("k").mbit, 50u);
    }
}

}  // namespace
}  // namespace vx
