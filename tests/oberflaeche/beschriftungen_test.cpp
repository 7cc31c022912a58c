// Every label of a fixed slot on the home page, the connection status
// panel, the access dialog and the first-start pages fits its slot whole in
// all 29 languages: nothing is shortened and nothing is wider than its
// button. Names, addresses and other texts with inserted values may be
// shortened; only the texts of the tables count here.
#include <gtest/gtest.h>

#include <set>

#include "tests/werkzeug/szenen.h"

namespace vx {
namespace {

const char* const SZENEN[] = {"start",      "startfreigabe", "startbeenden", "abgelehnt",    "verbinden",
                              "zugangalt",  "zugangneu",     "zugangbitte",  "zugangfalsch", "zugangwarten",
                              "zugangschluessel", "erststart", "erststartwahl"};

// What did not fit when the scenes are drawn at this size, one line each.
std::vector<std::string> ueberlaeufe_bei(uint64_t breite, uint64_t hoehe) {
    std::vector<std::string> fehler;
    for (const Sprache& sprache : sprachen()) {
        std::set<std::string_view> texte;
        for (const Sprache* s : {&sprache, &sprache_englisch()})
            for (const TextEintrag& e : s->eintraege) texte.insert(e.text);
        for (const char* name : SZENEN) {
            auto szene = test::szene_bauen(name, sprache);
            std::vector<Ueberlauf> liste;
            szene->app.oberflaeche.ueberlaeufe = &liste;
            test::szene_zeichnen(*szene, breite, hoehe);
            for (const Ueberlauf& u : liste) {
                if (!texte.contains(u.text)) continue;
                fehler.push_back(std::string(sprache.code) + " " + name + ": \"" + u.text + "\" " +
                                 std::to_string(u.breite) + " px in " + std::to_string(u.platz) + " px");
            }
        }
    }
    // Each label once, with the first scene it was seen in.
    std::vector<std::string> einmal;
    std::set<std::string> gesehen;
    for (const std::string& f : fehler) {
        const std::string schluessel = f.substr(0, f.find(' ')) + f.substr(f.find(':'));
        if (gesehen.insert(schluessel).second) einmal.push_back(f);
    }
    return einmal;
}

std::string zeilen(const std::vector<std::string>& liste) {
    std::string aus;
    for (const std::string& z : liste) aus += z + "\n";
    return aus;
}

// At the window's size when it opens.
TEST(Beschriftungen, PassenInAllenSprachen) {
    const auto fehler = ueberlaeufe_bei(1280, 720);
    EXPECT_TRUE(fehler.empty()) << zeilen(fehler);
}

}  // namespace
}  // namespace vx
