// Connect targets and hosts.txt.
#include "src/verbindung/hosts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "draht/draht.h"
#include "tests/werkzeug/testhilfe.h"
#include "tests/werkzeug/warten.h"

namespace vx {
namespace {

using test::datei_lesen;

// Byte i is saat * 31 + i * 7 + 1 modulo 256, so schluessel(1) begins 32, 39, 46. Since 31 is odd,
// different seeds give different first bytes and thus different keys.
std::array<uint8_t, 32> schluessel(uint8_t saat) {
    std::array<uint8_t, 32> s{};
    for (size_t i = 0; i < s.size(); ++i) s[i] = uint8_t(saat * 31 + i * 7 + 1);
    return s;
}

std::string hex(const std::array<uint8_t, 32>& s, bool gross = false) {
    std::string aus;
    char p[3];
    for (uint8_t b : s) {
        std::snprintf(p, sizeof p, gross ? "%02X" : "%02x", b);
        aus += p;
    }
    return aus;
}

// First field of a line in hosts.txt: the ID computed from the key, padded with zeros to nine
// digits, so 42 becomes "000000042".
std::string id9(const std::array<uint8_t, 32>& s) {
    char p[16];
    std::snprintf(p, sizeof p, "%09u", draht::geraete_id_berechnen(s));
    return p;
}

// Binary mode, so that byte-order marks, CRLF and invalid UTF-8 reach the file unchanged.
void datei_setzen(const std::filesystem::path& p, std::string_view text) {
    std::ofstream f(p, std::ios::binary);
    f << text;
}

TEST(Ziel, StandardportErgaenzen) {
    // Blanks around the text are cut, and a blank text stays empty instead of becoming ":9001".
    // The bare fe80::1 gets no port, since its colons leave no room for an unambiguous one.
    const std::pair<const char*, const char*> faelle[] = {
        {"pc1", "pc1:9001"},
        {"10.0.0.2:7000", "10.0.0.2:7000"},
        {"  10.0.0.2 \t", "10.0.0.2:9001"},
        {"", ""},
        {"   ", ""},
        {"fe80::1", "fe80::1"},
    };
    for (auto [ein, aus] : faelle) EXPECT_EQ(standardport_ergaenzen(ein), aus) << ein;
}

TEST(Ziel, ZweitkanalAdresse) {
    // The second channel uses the port plus one. 65535 has no successor and stays. A port that is
    // missing, not a number, negative or above 65535 gives 9002, while "+5" reads as 5 and gives
    // 6.
    const std::pair<const char*, const char*> faelle[] = {
        {"10.0.0.2:9001", "10.0.0.2:9002"},   {"10.0.0.2:65535", "10.0.0.2:65535"},
        {"10.0.0.2:+5", "10.0.0.2:6"},        {"10.0.0.2:abc", "10.0.0.2:9002"},
        {"10.0.0.2:", "10.0.0.2:9002"},       {"10.0.0.2:70000", "10.0.0.2:9002"},
        {"10.0.0.2", "10.0.0.2:9002"},        {"[fe80::1]:9001", "[fe80::1]:9002"},
        {"10.0.0.2:+", "10.0.0.2:9002"},      {"10.0.0.2:99999999999999999999", "10.0.0.2:9002"},
        {"10.0.0.2:-1", "10.0.0.2:9002"},
    };
    for (auto [ein, aus] : faelle) EXPECT_EQ(zweitkanal_adresse(ein), aus) << ein;
}

TEST(Ziel, ErstesWortMitUnicodeLeerraum) {
    // U+3000 (ideographic space) and U+00A0 separate like blanks.
    auto [w, rest] = erstes_wort("\xE3\x80\x80 eins\xC2\xA0zwei  drei ");
    EXPECT_EQ(w, "eins");
    // Just the separator after the word is consumed; double and trailing blanks in the rest
    // survive.
    EXPECT_EQ(rest, "zwei  drei ");
    auto [w2, rest2] = erstes_wort("allein");
    EXPECT_EQ(w2, "allein");
    EXPECT_EQ(rest2, "");
}

// A found device at 10.0.0.x. A larger alter_s means heard longer ago: 3 gives second 97, 1 gives
// second 99.
GefundenesGeraet zeile(std::string name, uint8_t letztes_oktett, uint16_t port, std::optional<uint32_t> id,
                       int alter_s) {
    GefundenesGeraet g;
    g.name = std::move(name);
    g.adresse.ip = {10, 0, 0, letztes_oktett};
    g.adresse.port = port;
    g.geraete_id = id;
    g.zuletzt = Zeitpunkt{} + std::chrono::seconds(100 - alter_s);
    return g;
}

TEST(Ziel, VerbindungszielAufloesen) {
    auto k = schluessel(1);
    uint32_t id_k = draht::geraete_id_berechnen(k);
    std::vector<HostEintrag> hosts = {hosteintrag_bauen(k, "10.0.0.9:9001", "Gemerkt")};
    // Two rows share ID 42, and "Neu" is the younger. "Buero" has no ID, so it can be matched by
    // address alone.
    std::vector<GefundenesGeraet> zeilen = {zeile("Alt", 5, 9001, 42, 3), zeile("Neu", 6, 9001, 42, 1),
                                            zeile("Buero", 7, 9001, std::nullopt, 0)};
    struct Fall {
        const char* text;
        std::optional<uint32_t> id;
        const char* adresse;
        std::optional<std::string> name;
        bool per_id;
    };
    // With the ID of the remembered host, which no row announces, a typed address is used before
    // the stored one. The name then comes from the row at that address, as with "Buero", and
    // otherwise from the remembered entry. ID 7 is known nowhere, so the typed address stands
    // without a name.
    const Fall faelle[] = {
        {" 10.0.0.7 ", std::nullopt, "10.0.0.7:9001", "Buero", false},
        {"10.0.0.8", std::nullopt, "10.0.0.8:9001", std::nullopt, false},
        {"", 42, "10.0.0.6:9001", "Neu", true},         // the row heard last
        {"10.0.0.1", 42, "10.0.0.6:9001", "Neu", true},  // the network wins over the text
        {"", id_k, "10.0.0.9:9001", "Gemerkt", true},
        {"10.0.0.7", id_k, "10.0.0.7:9001", "Buero", true},
        {"10.0.0.3", id_k, "10.0.0.3:9001", "Gemerkt", true},
        {"10.0.0.3", 7, "10.0.0.3:9001", std::nullopt, true},
    };
    for (const auto& f : faelle) {
        auto r = verbindungsziel_aufloesen(f.text, f.id, zeilen, hosts);
        ASSERT_TRUE(std::holds_alternative<Zielangabe>(r)) << f.text;
        const auto& z = std::get<Zielangabe>(r);
        EXPECT_EQ(z.adresse, f.adresse) << f.text;
        EXPECT_EQ(z.name, f.name) << f.text;
        EXPECT_EQ(z.per_id, f.per_id) << f.text;
        if (f.id) {
            EXPECT_EQ(z.geraete_id, *f.id);
        }
    }

    // An unknown ID with no text leaves no address to try, so a message comes back instead of a
    // target.
    auto r = verbindungsziel_aufloesen("", 123456789, zeilen, hosts);
    ASSERT_TRUE(std::holds_alternative<Meldung>(r));
    const auto& m = std::get<Meldung>(r);
    EXPECT_EQ(m.kennung, TextKennung::MsgIdNotFound);
    ASSERT_EQ(m.werte.size(), 1u);
    EXPECT_EQ(m.werte[0].first, "{i}");
    EXPECT_EQ(m.werte[0].second, "123 456 789");
    EXPECT_EQ(m.detail, "Verbinden: ID 123 456 789 meldet sich nicht im Netz und steht nicht in hosts.txt");
    EXPECT_FALSE(m.bleibt);
    // The message stays although its own field says false, so callers must ask meldung_bleibt and
    // not read the field.
    EXPECT_TRUE(meldung_bleibt(m));
}

TEST(Hostsdatei, UeberNeustartBehalten) {
    test::TempOrdner ordner;
    auto pfad = ordner.pfad() / "hosts.txt";
    auto a = schluessel(1), b = schluessel(2);

    auto w1 = host_merken(pfad, a, "10.0.0.2:9001", "Arbeitszimmer  Mac");
    ASSERT_TRUE(w1.ok()) << w1.fehler().anzeigetext();
    EXPECT_TRUE(w1.wert());
    auto w2 = host_merken(pfad, b, "[fe80::2]:9001", "");
    ASSERT_TRUE(w2.ok());

    struct stat st {};
    ASSERT_EQ(::stat(pfad.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary or other helper file may remain beside hosts.txt after writing.
    for (const auto& e : std::filesystem::directory_iterator(ordner.pfad()))
        EXPECT_EQ(e.path().filename(), "hosts.txt");

    // A "restart": only the file carries the hosts over.
    auto gelesen = hosts_lesen(pfad);
    ASSERT_TRUE(gelesen.ok());
    const auto& e = gelesen.wert().eintraege;
    ASSERT_EQ(e.size(), 2u);
    // The host remembered last stands first.
    EXPECT_EQ(e[0].adresse, "[fe80::2]:9001");
    EXPECT_EQ(e[0].name, "[fe80::2]:9001");  // empty name: the address
    EXPECT_EQ(e[0].schluessel, b);
    EXPECT_EQ(e[0].geraete_id, draht::geraete_id_berechnen(b));
    EXPECT_EQ(e[1].adresse, "10.0.0.2:9001");
    EXPECT_EQ(e[1].name, "Arbeitszimmer  Mac");
    EXPECT_EQ(e[1].schluessel, a);
    // The name is the last field and runs to the end of the line, which is why its double blank
    // survives.
    EXPECT_EQ(datei_lesen(pfad), id9(b) + " " + hex(b) + " [fe80::2]:9001 [fe80::2]:9001\n" + id9(a) + " " + hex(a) +
                                    " 10.0.0.2:9001 Arbeitszimmer  Mac\n");
}

TEST(Hostsdatei, BeschaedigteZeilenBleibenErhalten) {
    test::TempOrdner ordner;
    auto pfad = ordner.pfad() / "hosts.txt";
    auto a = schluessel(1), b = schluessel(2), c = schluessel(3);
    // Picks an ID that is certain to differ from the real one, even if the key happened to yield
    // 000000001.
    std::string falsche_id = id9(a) == "000000001" ? "000000002" : "000000001";
    // In order: an ID that does not belong to the key, a key of 63 digits, an ID of ten digits, a
    // missing address, and a line with neither a valid ID nor a valid key.
    const std::string kaputt[] = {
        falsche_id + " " + hex(a) + " 10.0.0.1:9001 Falsche ID",
        id9(a) + " " + hex(a).substr(1) + " 10.0.0.1:9001 Kurzer Schluessel",
        "0" + id9(a) + " " + hex(a) + " 10.0.0.1:9001 Zehn Ziffern",
        id9(a) + " " + hex(a),
        "\tid " + hex(a).substr(0, 10) + " x",
    };
    // The mark must be removed before the first line is split, or it would show up in
    // unlesbare_zeilen[0].
    std::string text = "\xEF\xBB\xBF";  // byte-order mark
    text += kaputt[0] + "\r\n";
    text += id9(b) + " " + hex(b, true) + " 10.0.0.5:9001 Zwei  innen \r\n";  // upper-case key
    text += "\n   \n" + kaputt[1] + "\n" + kaputt[2] + "\n";
    text += id9(c) + " " + hex(c) + " 10.0.0.6:9001\n";  // three fields
    text += id9(b) + " " + hex(b) + " 10.0.0.7:9001 Doppelt\n";  // same key: the first wins
    text += kaputt[3] + "\n" + kaputt[4] + "   \n";
    datei_setzen(pfad, text);

    auto gelesen = hosts_lesen(pfad);
    ASSERT_TRUE(gelesen.ok());
    const auto& d = gelesen.wert();
    ASSERT_EQ(d.eintraege.size(), 2u);
    EXPECT_EQ(d.eintraege[0].name, "Zwei  innen");
    EXPECT_EQ(d.eintraege[0].adresse, "10.0.0.5:9001");
    EXPECT_EQ(d.eintraege[1].name, "10.0.0.6:9001");
    // Five, because blank lines and the duplicate key do not count as unreadable. Kept lines lose
    // their line end and trailing blanks, but the leading tab of the last one stays.
    ASSERT_EQ(d.unlesbare_zeilen.size(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(d.unlesbare_zeilen[i], kaputt[i]);

    // Remembering a new host rewrites the file with the damaged lines at its end.
    auto neu = schluessel(4);
    ASSERT_TRUE(host_merken(pfad, neu, "10.0.0.8:9001", "Neu").ok());
    // Rewriting normalises the good entries: lower-case key, LF, and the address as name where
    // none was given. The byte-order mark, the blank lines and the duplicate are gone.
    std::string erwartet = id9(neu) + " " + hex(neu) + " 10.0.0.8:9001 Neu\n" + id9(b) + " " + hex(b) +
                           " 10.0.0.5:9001 Zwei  innen\n" + id9(c) + " " + hex(c) + " 10.0.0.6:9001 10.0.0.6:9001\n";
    for (const auto& z : kaputt) erwartet += z + "\n";
    EXPECT_EQ(datei_lesen(pfad), erwartet);
}

TEST(Hostsdatei, MerkenSchreibtNurBeiAenderung) {
    test::TempOrdner ordner;
    auto pfad = ordner.pfad() / "hosts.txt";
    auto a = schluessel(1), b = schluessel(2);
    ASSERT_TRUE(host_merken(pfad, a, "10.0.0.2:9001", "A").wert());
    ASSERT_TRUE(host_merken(pfad, b, "10.0.0.3:9001", "B").wert());
    ASSERT_TRUE(host_merken(pfad, b, "10.0.0.3:9001", "B").ok());
    // wert() tells whether the call changed the list: repeating the front entry unchanged gives
    // false.
    EXPECT_FALSE(host_merken(pfad, b, "10.0.0.3:9001", "B").wert());

    // A's new address moves its only entry to the front.
    EXPECT_TRUE(host_merken(pfad, a, "10.0.0.4:9001", "A").wert());
    auto d = hosts_lesen(pfad).wert();
    // Still two entries: the key identifies a host, so a new address replaces the old entry
    // instead of adding one.
    ASSERT_EQ(d.eintraege.size(), 2u);
    EXPECT_EQ(d.eintraege[0].adresse, "10.0.0.4:9001");
    EXPECT_EQ(d.eintraege[1].schluessel, b);
}

TEST(Hostsdatei, MerkenVerweigert) {
    test::TempOrdner ordner;
    auto pfad = ordner.pfad() / "hosts.txt";
    std::array<uint8_t, 31> kurz{};
    auto r = host_merken(pfad, kurz, "10.0.0.2:9001", "A");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fehler().anzeigetext(), pfad.string() + " nicht zu schreiben: Schluessel mit 31 statt 32 Byte");
    r = host_merken(pfad, schluessel(1), "10.0.0.2 :9001", "A");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fehler().text, "ungueltige Adresse \"10.0.0.2 :9001\"");
    // The literal is split because "b" is a hex digit and would otherwise become part of the \x85
    // escape.
    r = host_merken(pfad, schluessel(1), "a\x85" "b", "A");  // NEL: white space
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(std::filesystem::exists(pfad));
}

TEST(Hostsdatei, FehlerDerDatei) {
    test::TempOrdner ordner;
    auto pfad = ordner.pfad() / "hosts.txt";
    // A missing file is an empty list, not an error, so the first start needs no special case.
    auto leer = hosts_lesen(pfad);
    ASSERT_TRUE(leer.ok());
    EXPECT_TRUE(leer.wert().eintraege.empty());

    // One byte above the limit of 1048576.
    datei_setzen(pfad, std::string(1048577, 'x'));
    auto gross = hosts_lesen(pfad);
    ASSERT_FALSE(gross.ok());
    EXPECT_EQ(gross.fehler().anzeigetext(), pfad.string() + " ist beschaedigt: groesser als 1048576 Byte");
    // Nothing is written over a damaged file.
    EXPECT_FALSE(host_merken(pfad, schluessel(1), "10.0.0.2:9001", "A").ok());
    EXPECT_EQ(std::filesystem::file_size(pfad), 1048577u);

    datei_setzen(pfad, "123 \xFF\xFE\n");
    auto kein_utf8 = hosts_lesen(pfad);
    ASSERT_FALSE(kein_utf8.ok());
    EXPECT_EQ(kein_utf8.fehler().art, DateiFehler::Art::KeinUtf8);
}

TEST(Hostsdatei, ZweiSchreiberVerlierenNichts) {
    test::TempOrdner ordner;
    auto pfad = ordner.pfad() / "hosts.txt";
    // Seeds 0 to 19 and 100 to 119 give 40 different keys; address and name are equal throughout.
    // Each call reads the list and writes it anew, so without mutual exclusion one thread would
    // overwrite entries that the other had just added.
    auto schreiber = [&](uint8_t start) {
        for (uint8_t i = 0; i < 20; ++i) ASSERT_TRUE(host_merken(pfad, schluessel(uint8_t(start + i)), "h:1", "x").ok());
    };
    std::thread t1(schreiber, 0), t2(schreiber, 100);
    t1.join();
    t2.join();
    EXPECT_EQ(hosts_lesen(pfad).wert().eintraege.size(), 40u);
}

}  // namespace
}  // namespace vx
