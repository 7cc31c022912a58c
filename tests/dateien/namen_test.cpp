// Name rules, duplicate keys and the number texts of file transfer.
#include <gtest/gtest.h>

#include "host/transfer/dateiprotokoll.h"
#include "plattform/dateinamen.h"
#include "plattform/utf8.h"
#include "src/dateien/ablageordner.h"

namespace vx {
namespace {

// The sender's cleaning makes a name fit for Windows, while the receiver's leaves such names alone
// and in this table only replaces the tab. A reserved name gets a leading underscore, also with an
// extension or with a space before it ("nul .txt"), but CONSOLE and COM10 merely begin like one
// and stay. Trailing dots and spaces are replaced one by one: "ende. " becomes "ende__".
TEST(Dateinamen, SenderUndEmpfaengerBereinigen) {
    struct Fall {
        const char* name;
        const char* sender;
        const char* empfaenger;
    } faelle[] = {
        {"con.txt", "_con.txt", "con.txt"},
        {"COM1", "_COM1", "COM1"},
        {"LPT\u00B9.log", "_LPT\u00B9.log", "LPT\u00B9.log"},
        {"a<b>.", "a_b__", "a<b>."},
        {"CONSOLE.txt", "CONSOLE.txt", "CONSOLE.txt"},
        {"COM10", "COM10", "COM10"},
        {"nul .txt", "_nul .txt", "nul .txt"},
        {"ende. ", "ende__", "ende. "},
        {"tab\there", "tab_here", "tab_here"},
        {"m\u00FCller:ok", "m\u00FCller_ok", "m\u00FCller:ok"},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(dateiname_bereinigen(f.name, Bereinigung::Sender), f.sender);
        // The second implementation of the sender's rule has to agree with the first on every row.
        EXPECT_EQ(vx_datei_bereinigen_windows(f.name), f.sender);
        EXPECT_EQ(dateiname_bereinigen(f.name, Bereinigung::Empfaenger), f.empfaenger);
    }
}

// One key for both roles: what either role's folding joins, this key joins.
TEST(Dateinamen, SchluesselFasstZusammenWasEineRolleZusammenfasst) {
    struct Fall {
        const char* a;
        const char* b;
        bool gleich;
    } faelle[] = {
        {"Bild.PNG", "bild.png", true},
        {"\u00E4.txt", "a\u0308.txt", true},  // composed and decomposed a-umlaut
        {"\u0131.txt", "i.txt", true},        // dotless i upper-cases to I
        {"\u00DF", "\u1E9E", true},           // sharp s and capital sharp s
        {"\u00DF", "ss", true},
        {"a.txt", "b.txt", false},
        {"a", "a ", false},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(std::string(f.a) + " / " + f.b);
        // Compares two truth values, so a row with false fails if the keys wrongly coincide.
        EXPECT_EQ(namensschluessel(f.a) == namensschluessel(f.b), f.gleich);
        EXPECT_EQ(name_falten(f.a) == name_falten(f.b), f.gleich);
    }
    // The senders' key joins all of these too, and adds the Windows rule,
    // tested on the folded name: a:b and a_b, CONIN$ and con\u0131n$.
    for (const Fall& f : faelle) {
        SCOPED_TRACE(std::string("senden: ") + f.a + " / " + f.b);
        EXPECT_EQ(sendename_schluessel(f.a) == sendename_schluessel(f.b), f.gleich);
        // The folder part is folded too: "o/" and "O/" must not keep equal names apart, nor join
        // a.txt and b.txt.
        EXPECT_EQ(sendeschluessel(std::string("o/") + f.a) == sendeschluessel(std::string("O/") + f.b), f.gleich);
    }
    EXPECT_EQ(sendename_schluessel("a:b"), sendename_schluessel("a_b"));
    // Only the cleaning turns the colon into an underscore; folding by itself keeps the two names
    // distinct.
    EXPECT_NE(name_falten("a:b"), name_falten("a_b"));
    // If the reserved names were looked up before folding, the rule could hit CONIN$ alone and the
    // two keys would differ.
    EXPECT_EQ(sendename_schluessel("CONIN$"), sendename_schluessel("con\u0131n$"));
    EXPECT_EQ(sendeschluessel("x/CONIN$"), sendeschluessel("x/con\u0131n$"));
}

TEST(Dateinamen, ImProtokollMaskiert) {
    struct Fall {
        std::string name, protokoll;
    } faelle[] = {
        {"a\nb", "a\\nb"},
        {"a\r\tb", "a\\r\\tb"},
        {"back\\slash", "back\\\\slash"},
        {"\x01\x7f\u0085", "\\u{1}\\u{7f}\\u{85}"},
        {"kaputt\xff\xc3", "kaputt\\xff\\xc3"},
        {"Gr\u00FC\u00DFe \u6587", "Gr\u00FC\u00DFe \u6587"},
    };
    for (const Fall& f : faelle) EXPECT_EQ(protokollname(f.name), f.protokoll) << f.protokoll;
}

TEST(Dateinamen, NfcUndUngueltigesUtf8) {
    EXPECT_EQ(name_nfc("a\u0308"), "\u00E4");
    EXPECT_EQ(name_nfc("plain"), "plain");
    // Invalid UTF-8 has no composed form and comes back byte for byte.
    EXPECT_EQ(name_nfc("\xFF\xFE"), "\xFF\xFE");
    // An overlong encoding of NUL is invalid UTF-8 and must not be decoded and replaced as a
    // control character.
    EXPECT_EQ(dateiname_bereinigen("\xC0\x80", Bereinigung::Sender), "\xC0\x80");
}

TEST(Zahlentexte, MegabyteUndSekundenMitKomma) {
    // A megabyte is 1,000,000 bytes here and halves round up: 1.25 gives "1,3", and 0.05 is the
    // first value to show as "0,1".
    EXPECT_EQ(mb_komma(1250000), "1,3");
    EXPECT_EQ(mb_komma(49999), "0,0");
    EXPECT_EQ(mb_komma(50000), "0,1");
    EXPECT_EQ(mb_komma(4294967296ull), "4295,0");
    EXPECT_EQ(sekunden_komma(2.25), "2,3");
    EXPECT_EQ(mb_text(12300000), "12,3 MB");
    EXPECT_EQ(sekunden_text(30), "30,0 s");
    EXPECT_EQ(zustand_text(3), "zu wenig Platz");
    // An unknown code keeps its number in this text.
    EXPECT_EQ(zustand_text(9), "Zustand 9");
    EXPECT_EQ(endegrund_text(2), "Lesefehler beim Sender");
    EXPECT_EQ(endegrund_text(7), "Grund 7");
}

TEST(Draht, QuittungNurMitGenau16Byte) {
    const auto q = draht::quittung_kodieren({7, 1, 123456789012ull});
    auto gelesen = draht::quittung_lesen(ByteSpan(q.data(), q.size()));
    ASSERT_TRUE(gelesen);
    EXPECT_EQ(gelesen->kennung, 7u);
    EXPECT_EQ(gelesen->zustand, 1u);
    // The count needs more than 32 bits, so a shortened field would show.
    EXPECT_EQ(gelesen->empfangen, 123456789012ull);
    EXPECT_FALSE(draht::quittung_lesen(ByteSpan(q.data(), 15)));
    Bytes lang(q.begin(), q.end());
    lang.push_back(0);
    EXPECT_FALSE(draht::quittung_lesen(lang));
    // The preset value proves that a failed read leaves the output untouched.
    uint32_t wort = 99;
    EXPECT_EQ(vx_datei_faehigkeiten_lesen(q.data(), 3, &wort), -1);
    EXPECT_EQ(wort, 99u);
    const auto f = vx_datei_faehigkeiten_kodieren(0x1f6f);
    EXPECT_EQ(vx_datei_faehigkeiten_lesen(f.data(), 5, &wort), 0);
    EXPECT_EQ(wort, 0x1f6fu);
    EXPECT_EQ(vx_datei_grenze(draht::DATEI_STUECK), 49168u);
    EXPECT_EQ(vx_datei_grenze(draht::ABLAGE_TEXT), 0u);
}

}  // namespace
}  // namespace vx
