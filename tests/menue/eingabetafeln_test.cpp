// The password and device-name panels without a screen: the password rule
// as a table, the hints each refusal shows, storing and its failures, and
// the name check keeping the panel open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/service/passwort.h"
#include "host/ui/eingabetafeln.h"
#include "host/ui/menuetexte.h"
#include "host/ui/tafeln.h"

namespace {

using vx::host::EINGABE_ABBRECHEN;
using vx::host::EINGABE_OK;
using vx::host::TafelModell;

TEST(Passwortregel, Tabelle) {
    struct Fall {
        std::string eins, zwei;
        int erwartet;
    };
    const std::vector<Fall> faelle = {
        {"abcdefg-", "abcdefg-", 2},                  // seven letters and a hyphen
        {"abcdefgh-", "abcdefgh-", 0},                // eight letters and a hyphen
        {"a b-c\td e f g", "a b-c\td e f g", 2},      // blanks, tabs and hyphens do not count
        {"ääää", "ääää", 2},                          // four characters, though eight bytes
        {"abcdefgh", "abcdefgX", 1},
        {"abcdefgh\n", "abcdefgh\n", 3},              // pasted with its line feed
        {"abcd\refgh", "abcd\refgh", 3},
        {std::string(128, 'x'), std::string(128, 'x'), 0},
        {std::string(129, 'x'), std::string(129, 'x'), 3},
        {"", "", 2},
    };
    for (const Fall& f : faelle) {
        EXPECT_EQ(vx_passwort_pruefen(f.eins.c_str(), f.zwei.c_str()), f.erwartet) << f.eins;
    }
    EXPECT_EQ(vx_passwort_pruefen(nullptr, nullptr), 2);
    // A NUL ends the text as the flat interface passes it.
    const char mit_nul[] = "abcd\0efghijk";
    EXPECT_EQ(vx_passwort_pruefen(mit_nul, mit_nul), 2);
}

std::string mal(std::string_view t, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += t;
    return s;
}

// The panel refuses exactly what the host service would refuse: characters
// are counted, bytes only for the upper limit, with characters of two, three
// and four bytes on either side of each limit.
TEST(Passwortregel, TafelUndDienstZaehlenGleich) {
    const std::string ae = "\xC3\xA4", euro = "\xE2\x82\xAC", gesicht = "\xF0\x9F\x98\x80";
    struct Fall {
        std::string text;
        int erwartet;
    };
    const std::vector<Fall> faelle = {
        {mal(ae, 7), 2},
        {mal(ae, 8), 0},
        {mal(euro, 7), 2},
        {mal(euro, 8), 0},
        {mal(gesicht, 7), 2},
        {mal(gesicht, 8), 0},
        {mal(ae + "-", 7), 2},
        {mal(ae + " ", 8), 0},
        {mal(ae, 64), 0},                   // 128 bytes
        {mal(ae, 64) + "x", 3},             // 129 bytes
        {mal(euro, 42) + "xx", 0},
        {mal(euro, 43), 3},
        {mal(gesicht, 32), 0},
        {"x" + mal(gesicht, 32), 3},
        {mal(ae, 8) + "\n", 3},
        {mal(gesicht, 7) + "\r", 2},       // too short comes first
    };
    for (const Fall& f : faelle) {
        EXPECT_EQ(vx_passwort_pruefen(f.text.c_str(), f.text.c_str()), f.erwartet) << f.text;
        EXPECT_EQ(vx::host::passwort_gueltig(f.text), f.erwartet == 0) << f.text;
    }
}

class Eingabetafeln : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(vx_texte_setzen_code("en"), 0); }
    void TearDown() override { vx_texte_test_zuruecksetzen(); }

    std::vector<TafelModell> gezeigt;
    int geschlossen = 0;
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> spaeter;
    std::vector<std::string> gespeichert;
    std::function<void(int)> speicher_ergebnis;

    vx::host::Passwortfenster passwortfenster() {
        return vx::host::Passwortfenster({[this](const TafelModell& m) { gezeigt.push_back(m); },
                                          [this] { ++geschlossen; },
                                          [this](std::chrono::milliseconds d, std::function<void()> f) {
                                              spaeter.emplace_back(d, std::move(f));
                                          },
                                          [this](std::string kopie, std::function<void(int)> ergebnis) {
                                              gespeichert.push_back(kopie);
                                              speicher_ergebnis = std::move(ergebnis);
                                          }});
    }
    // The hint line of the last panel shown, with "!" in front for red.
    std::string hinweis() const {
        const TafelModell::Element& e = gezeigt.back().elemente.back();
        return (e.art == TAFEL_FEHLER ? "!" : "") + e.text;
    }
    void ok(vx::host::Passwortfenster& f, std::string_view a, std::string_view b) {
        const std::string_view felder[] = {a, b};
        f.knopf(gezeigt.back().runde, EINGABE_OK, felder);
    }
};

TEST_F(Eingabetafeln, PasswortHinweiseUndSpeichern) {
    auto f = passwortfenster();
    f.zeigen();
    ASSERT_EQ(gezeigt.size(), 1u);
    EXPECT_EQ(gezeigt[0].titel, "Change password");
    EXPECT_EQ(gezeigt[0].elemente[1].art, TAFEL_GEHEIMFELD);
    EXPECT_EQ(hinweis(), "");

    ok(f, "abcdefgh", "abcdefgX");
    EXPECT_EQ(hinweis(), "!The passwords do not match.");
    ok(f, "kurz", "kurz");
    EXPECT_EQ(hinweis(), "!At least 8\u00A0characters, please.");
    ok(f, "abcdefgh\n", "abcdefgh\n");
    EXPECT_EQ(hinweis(), "!The password contains characters that are not allowed.");
    EXPECT_TRUE(gespeichert.empty());

    // The service refuses, then cannot store: the panel stays, fields usable again.
    ok(f, "Sonne-Mond-42", "Sonne-Mond-42");
    EXPECT_FALSE(gezeigt.back().felder_aktiv);
    EXPECT_FALSE(gezeigt.back().knoepfe[1].aktiv);
    ASSERT_EQ(gespeichert, std::vector<std::string>{"Sonne-Mond-42"});
    speicher_ergebnis(-1);
    EXPECT_EQ(hinweis(), "!The password contains characters that are not allowed.");
    EXPECT_TRUE(gezeigt.back().felder_aktiv);
    ok(f, "Sonne-Mond-42", "Sonne-Mond-42");
    speicher_ergebnis(-2);
    EXPECT_EQ(hinweis(), "!The password could not be saved.");

    // Stored: the hint says so and the panel closes 0.8 s later.
    ok(f, "Sonne-Mond-42", "Sonne-Mond-42");
    speicher_ergebnis(0);
    EXPECT_EQ(hinweis(), "Password saved.");
    EXPECT_EQ(geschlossen, 0);
    ASSERT_EQ(spaeter.size(), 1u);
    EXPECT_EQ(spaeter[0].first, std::chrono::milliseconds(800));
    spaeter[0].second();
    EXPECT_EQ(geschlossen, 1);
    EXPECT_FALSE(f.sichtbar());
}

// A result that arrives after the panel was closed is not shown; a new
// showing starts empty and a late close of the old one is ignored.
TEST_F(Eingabetafeln, PasswortErgebnisNachDemSchliessen) {
    auto f = passwortfenster();
    f.zeigen();
    const uint64_t erste = gezeigt.back().runde;
    ok(f, "Sonne-Mond-42", "Sonne-Mond-42");
    f.knopf(erste, EINGABE_ABBRECHEN, {});
    EXPECT_EQ(geschlossen, 1);
    const size_t vorher = gezeigt.size();
    speicher_ergebnis(0);
    EXPECT_EQ(gezeigt.size(), vorher);
    EXPECT_TRUE(spaeter.empty());
    f.zeigen();
    EXPECT_NE(gezeigt.back().runde, erste);
    EXPECT_EQ(hinweis(), "");
    f.geschlossen(erste);
    EXPECT_TRUE(f.sichtbar());
}

TEST_F(Eingabetafeln, NamePruefenUndEingeben) {
    std::vector<std::string> eingegeben;
    vx::host::Namenfenster f({[this](const TafelModell& m) { gezeigt.push_back(m); }, [this] { ++geschlossen; },
                              [] { return std::string("Buero"); }, [] { return std::string("debian"); },
                              [](const std::string& n) { return n.size() > 40 ? 1 : n.find('\x01') != n.npos ? 2 : 0; },
                              [&](const std::string& n) { eingegeben.push_back(n); }});
    f.zeigen();
    ASSERT_EQ(gezeigt.size(), 1u);
    EXPECT_EQ(gezeigt[0].titel, "Device name");
    EXPECT_EQ(gezeigt[0].elemente[1].text, "Buero");
    EXPECT_EQ(gezeigt[0].elemente[2].text, "Leave empty to use the computer name (debian).");
    EXPECT_EQ(gezeigt[0].elemente.size(), 3u);  // no error line

    const uint64_t r = gezeigt[0].runde;
    const std::string lang(41, 'x');
    const std::string_view zu_lang[] = {lang};
    f.knopf(r, EINGABE_OK, zu_lang);
    EXPECT_EQ(gezeigt.back().elemente.back().text, "The name is too long (at most 40\u00A0bytes).");
    EXPECT_EQ(gezeigt.back().elemente[1].text, lang);
    EXPECT_EQ(gezeigt.back().runde, r);
    const std::string_view steuer[] = {"a\x01" "b"};
    f.knopf(r, EINGABE_OK, steuer);
    EXPECT_EQ(gezeigt.back().elemente.back().text, "The name contains characters that are not allowed.");
    EXPECT_TRUE(eingegeben.empty());
    EXPECT_EQ(geschlossen, 0);

    // The empty name is a valid answer: use the computer's name.
    const std::string_view leer[] = {""};
    f.knopf(r, EINGABE_OK, leer);
    EXPECT_EQ(eingegeben, std::vector<std::string>{""});
    EXPECT_EQ(geschlossen, 1);
}

}  // namespace

namespace {

// The spacing of each panel's column as the host hands it to the window:
// the questions 12, the password panel 10 with 4 below each label, the
// device-name panel 8.
TEST(Tafelabstaende, JeTafel) {
    struct Fall {
        int32_t tafel;
        int32_t abstand;
        std::vector<int32_t> danach;  // points below each element
    };
    const Fall faelle[] = {
        {TAFEL_ZULASSEN, 12, {0, 0}},
        {TAFEL_BESTAETIGEN, 12, {0}},
        {TAFEL_PASSWORT, 10, {4, 0, 4, 0, 0}},
        {TAFEL_NAME, 8, {0, 0, 0}},
    };
    for (const Fall& f : faelle) {
        struct Gesehen {
            int32_t abstand = -1;
            std::vector<int32_t> danach;
        } g;
        ASSERT_EQ(vx_tafel_beispiel(f.tafel, "en", 0,
                                    [](void* k, const TafelBild* b) {
                                        auto& g = *static_cast<Gesehen*>(k);
                                        g.abstand = b->abstand;
                                        for (int32_t i = 0; i < b->element_anzahl; ++i)
                                            g.danach.push_back(b->elemente[i].abstand_nach);
                                    },
                                    &g),
                  0);
        EXPECT_EQ(g.abstand, f.abstand) << f.tafel;
        EXPECT_EQ(g.danach, f.danach) << f.tafel;
    }
}

}  // namespace
