// Every label of a fixed slot on the home page, the connection status
// panel, the access dialog, the first-start pages, the Updates page and the
// access-before-sign-in page fits its slot whole in all 29 languages:
// nothing is shortened and nothing is wider than its button. Names,
// addresses and other texts with inserted values may be shortened; only the
// texts of the tables count here. And at the smallest window every page
// still holds its controls apart and inside the window.
#include <gtest/gtest.h>

#include <set>

#include "src/oberflaeche/startseite.h"
#include "tests/werkzeug/szenen.h"

namespace vx {
namespace {

const char* const SZENEN[] = {"start",      "startfreigabe", "startgesperrt", "startbeenden", "abgelehnt",    "verbinden",
                              "zugangalt",  "zugangneu",     "zugangbitte",  "zugangfalsch", "zugangwarten",
                              "zugangschluessel", "erststart", "erststartwahl", "updates", "updatesaus",
                              "voranmeldung"};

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

// At the window's size when it opens, and at the smallest it can be made.
TEST(Beschriftungen, PassenInAllenSprachen) {
    for (const auto& [w, h] : {std::pair<uint64_t, uint64_t>{1280, 720}, {FENSTER_MIN_BREITE, FENSTER_MIN_HOEHE}}) {
        const auto fehler = ueberlaeufe_bei(w, h);
        EXPECT_TRUE(fehler.empty()) << w << "x" << h << "\n" << zeilen(fehler);
    }
}

// The labels that did not fit their slots when a scene is drawn at this
// size, as the page gave them.
std::set<std::string> ueberlaufene_texte(std::string_view name, const Sprache& sprache, uint64_t breite,
                                         uint64_t hoehe) {
    auto szene = test::szene_bauen(name, sprache);
    std::vector<Ueberlauf> liste;
    szene->app.oberflaeche.ueberlaeufe = &liste;
    test::szene_zeichnen(*szene, breite, hoehe);
    std::set<std::string> texte;
    for (const Ueberlauf& u : liste) texte.insert(u.text);
    return texte;
}

// A larger window drops nothing that a smaller one shows: every label of the
// session menu's tabs that is whole at 1280 x 720 is whole at 1920 x 1080
// too, in every language. The menu's sizes grow by half, but a spacing of 1
// grows to 2, so a text grows faster than a slot measured from fixed parts.
// The two notes of the Picture tab beside slots of that kind are whole at
// both sizes: the adapted frame rate under the frame-rate row and "Saved for
// this host" on the stream line.
TEST(Menuebeschriftungen, GroesseresFensterVerliertNichts) {
    const char* const MENUESZENEN[] = {"hud", "hudangepasst", "hudfehlt", "hud2", "hud4", "hud4win", "hud5", "hud6"};
    const struct {
        const char* szene;
        TextKennung kennung;
        const char* anhang;
    } NOTIZEN[] = {
        {"hudangepasst", TextKennung::FpsAdapted, ": 45"},
        {"hud", TextKennung::SavedForHost, ""},
    };
    std::vector<std::string> fehler;
    for (const Sprache& sprache : sprachen()) {
        for (const char* name : MENUESZENEN) {
            const auto klein = ueberlaufene_texte(name, sprache, 1280, 720);
            const auto gross = ueberlaufene_texte(name, sprache, 1920, 1080);
            for (const std::string& t : gross)
                if (!klein.contains(t)) fehler.push_back(std::string(sprache.code) + " " + name + ": \"" + t + "\"");
            for (const auto& n : NOTIZEN) {
                if (std::string_view(n.szene) != name) continue;
                const std::string text = txt(sprache, n.kennung) + n.anhang;
                if (klein.contains(text) || gross.contains(text))
                    fehler.push_back(std::string(sprache.code) + " " + name + " cut: \"" + text + "\"");
            }
        }
    }
    EXPECT_TRUE(fehler.empty()) << zeilen(fehler);
}

std::string als_text(const Rechteck& r) {
    return std::to_string(r.w) + "x" + std::to_string(r.h) + "+" + std::to_string(r.x) + "+" + std::to_string(r.y);
}

// The controls of a scene drawn at this size, in drawing order.
std::vector<Rechteck> bedienflaechen_bei(std::string_view name, const Sprache& sprache, uint64_t breite,
                                         uint64_t hoehe) {
    auto szene = test::szene_bauen(name, sprache);
    std::vector<Rechteck> flaechen;
    szene->app.oberflaeche.bedienflaechen = &flaechen;
    test::szene_zeichnen(*szene, breite, hoehe);
    return flaechen;
}

// At 1920 x 1080 the menu is the 1280 x 720 one grown by half: every
// control of the tabs (buttons, choice chips, switches and the rows they
// stand in) is about half as wide and high again, none keeps its smaller
// size inside the larger menu. Texts measured at a larger size come out a
// little wider, hence the margin.
TEST(Menuebedienelemente, WachsenMitDemMenue) {
    for (const char* code : {"en", "de"}) {
        const Sprache& sprache = sprache_waehlen(code);
        for (const char* name : {"hud", "hudhdr", "hud2", "hud5"}) {
            const auto klein = bedienflaechen_bei(name, sprache, 1280, 720);
            const auto gross = bedienflaechen_bei(name, sprache, 1920, 1080);
            SCOPED_TRACE(std::string(code) + " " + name);
            ASSERT_EQ(klein.size(), gross.size());
            for (size_t i = 0; i < klein.size(); ++i) {
                const double w = double(gross[i].w) / klein[i].w, h = double(gross[i].h) / klein[i].h;
                EXPECT_TRUE(w > 1.35 && w < 1.8 && h > 1.35 && h < 1.8)
                    << als_text(klein[i]) << " grows to " << als_text(gross[i]);
            }
        }
    }
}


bool ueberschneiden(const Rechteck& a, const Rechteck& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// Every page (not the overlays of a session or the host's panels) at the
// smallest window, in every language: each button, field and switch lies
// whole inside the window, none covers another, and on the home page none
// reaches into the footer.
TEST(Bedienelemente, JedeSeiteFasstSieImKleinstenFenster) {
    constexpr int32_t W = FENSTER_MIN_BREITE, H = FENSTER_MIN_HOEHE;
    size_t seiten = 0;
    for (const Sprache& sprache : sprachen()) {
        for (const std::string& name : szenennamen()) {
            auto szene = test::szene_bauen(name, sprache);
            if (!szene || szene->ueber_bild || szene->tafel) continue;
            std::vector<Rechteck> flaechen;
            szene->app.oberflaeche.bedienflaechen = &flaechen;
            const Szenenbild bild = test::szene_zeichnen(*szene, W, H);
            SCOPED_TRACE(std::string(sprache.code) + " " + name);
            ++seiten;
            EXPECT_FALSE(bild.ausserhalb_gezeichnet);
            const int32_t unten = bild.aktionen.startseite ? H - START_FUSS_HOEHE : H;
            for (size_t i = 0; i < flaechen.size(); ++i) {
                const Rechteck& r = flaechen[i];
                EXPECT_TRUE(r.x >= 0 && r.y >= 0 && r.x + r.w <= W && r.y + r.h <= unten) << als_text(r);
                for (size_t j = i + 1; j < flaechen.size(); ++j)
                    EXPECT_FALSE(ueberschneiden(r, flaechen[j])) << als_text(r) << " " << als_text(flaechen[j]);
            }
        }
    }
    EXPECT_GT(seiten, 20 * sprachen().size());
}

}  // namespace
}  // namespace vx
