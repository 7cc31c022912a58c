// The screenshot mode: every scene in every language at its own size and at
// 1920x1080 through the mode's command line, the refusals of bad input by
// the program itself, and the scene details the pictures depend on.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <vector>

#include <sys/stat.h>

#include "src/diagnose/bildschuss.h"
#include "src/diagnose/szenen.h"
#include "src/oberflaeche/sitzungsmenue.h"
#include "src/oberflaeche/statistikwerte.h"
#include "tests/werkzeug/kindprozess.h"
#include "tests/werkzeug/szenen.h"
#include "tests/werkzeug/testhilfe.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

struct Bmpkopf {
    uint64_t dateigroesse = 0;
    uint32_t breite = 0, hoehe = 0;
    uint16_t bits = 0;
};

uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

std::optional<Bmpkopf> bmp_kopf(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    unsigned char k[54];
    if (!f.read(reinterpret_cast<char*>(k), sizeof k) || k[0] != 'B' || k[1] != 'M') return std::nullopt;
    std::error_code ec;
    return Bmpkopf{fs::file_size(p, ec), le32(k + 18), le32(k + 22), uint16_t(k[28] | k[29] << 8)};
}

std::vector<std::string> eintraege(const fs::path& ordner) {
    std::vector<std::string> namen;
    for (const auto& e : fs::directory_iterator(ordner)) namen.push_back(e.path().filename().string());
    return namen;
}

std::string bestaetigung(const fs::path& p, uint32_t b, uint32_t h, const Sprache& s) {
    return "geschrieben: " + p.string() + " (" + std::to_string(b) + "x" + std::to_string(h) + ", Sprache " +
           std::string(s.name) + ")\n";
}

// Memory-backed when the machine has it: the loop writes some gigabytes.
fs::path schneller_ordner(const test::TempOrdner& ersatz) {
    std::error_code ec;
    if (fs::is_directory("/dev/shm", ec)) {
        std::string muster = "/dev/shm/vxtest-XXXXXX";
        if (::mkdtemp(muster.data())) return muster;
    }
    return ersatz.pfad();
}

// One run of the mode as the command line reads it, in this process with
// fonts loaded once; what it printed and whether the file is as announced.
struct Schusslauf {
    int status = -1;
    std::string aus, fehler;
};

Schusslauf bildschuss_laufen(const std::vector<std::string>& argumente) {
    Schusslauf l;
    const auto modus = konsolenmodus_waehlen(argumente);
    if (!modus || !std::holds_alternative<Bildschuss>(*modus)) return l;
    std::FILE* aus = std::tmpfile();
    std::FILE* fehler = std::tmpfile();
    l.status = bildschuss_ausfuehren(std::get<Bildschuss>(*modus), aus, fehler, &test::szenenschriften());
    l.aus = test::datei_inhalt(aus);
    l.fehler = test::datei_inhalt(fehler);
    std::fclose(aus);
    std::fclose(fehler);
    return l;
}

// One language per test, so that the languages spread over the test
// runner's processes; each loops over every scene at both sizes.
class JedeSzene : public testing::TestWithParam<std::string> {};

TEST_P(JedeSzene, BeideGroessen) {
    const Sprache& sprache = *bildschuss_sprache(GetParam());
    test::TempOrdner ersatz;
    const fs::path ordner = schneller_ordner(ersatz);
    const fs::path datei = ordner / "bild.bmp";
    size_t bilder = 0;
    const auto anfang = std::chrono::steady_clock::now();
    for (const std::string& szene : szenennamen()) {
        for (const char* groesse : {"", "1920x1080"}) {
            std::vector<std::string> argumente = {"--shot", datei.string(), std::string(sprache.code), szene};
            if (*groesse) argumente.push_back(groesse);
            const auto [b, h] = *groesse ? std::pair<uint32_t, uint32_t>{1920, 1080} : bildschuss_standardgroesse(szene);
            const Schusslauf l = bildschuss_laufen(argumente);
            const auto kopf = bmp_kopf(datei);
            const std::string fall = szene + " " + groesse;
            EXPECT_EQ(l.status, 0) << fall << ": " << l.fehler;
            EXPECT_EQ(l.aus, bestaetigung(datei, b, h, sprache)) << fall;
            ASSERT_TRUE(kopf) << fall;
            EXPECT_EQ(kopf->breite, b) << fall;
            EXPECT_EQ(kopf->hoehe, h) << fall;
            EXPECT_EQ(kopf->bits, 24) << fall;
            EXPECT_EQ(kopf->dateigroesse, 54 + uint64_t((3 * b + 3) & ~3u) * h) << fall;
            ++bilder;
            fs::remove(datei);
        }
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - anfang).count();
    std::cout << "[ figure ] " << sprache.code << ": " << bilder << " pictures in " << s << " s\n";
    EXPECT_TRUE(eintraege(ordner).empty());
    if (ordner != ersatz.pfad()) fs::remove_all(ordner);
}

std::vector<std::string> alle_sprachen() {
    std::vector<std::string> codes;
    for (const Sprache& s : sprachen()) codes.emplace_back(s.code);
    return codes;
}

INSTANTIATE_TEST_SUITE_P(Bildschuss, JedeSzene, testing::ValuesIn(alle_sprachen()),
                         [](const auto& info) { return info.param; });

// The scenes that show what the pointer rests over, in every language at
// the window's opening size and at 1920 x 1080: each draws something other
// than its plain scene, and clicking where its pointer rests does what the
// control under it does.
class Schwebeszene : public testing::TestWithParam<std::string> {};

TEST_P(Schwebeszene, ZeigtWorueberDerZeigerSteht) {
    const Sprache& sprache = *bildschuss_sprache(GetParam());
    using Pruefung = bool (*)(const OberflaechenAktionen&);
    const struct {
        const char* szene;
        const char* ohne;  // the plain scene; none: the same one with the pointer away
        Pruefung klick;
    } faelle[] = {
        {"startzeile", "start",
         [](const OberflaechenAktionen& a) {
             return a.startseite && a.startseite->art == StartAktion::Art::HostWaehlen &&
                    a.startseite->text == "192.168.178.23:9001";
         }},
        {"hud2tip", "hud2",
         [](const OberflaechenAktionen& a) {
             return a.menue && a.menue->tag == MenueTag::DecoderWaehlen && a.menue->wert == option_als_decoderwahl(4);
         }},
        {"hud6", nullptr,
         [](const OberflaechenAktionen& a) { return a.menue && a.menue->tag == MenueTag::HostWechseln; }},
    };
    for (const auto& [b, h] : {std::pair<uint64_t, uint64_t>{1280, 720}, {1920, 1080}}) {
        for (const auto& f : faelle) {
            SCOPED_TRACE(std::string(f.szene) + " " + std::to_string(b) + "x" + std::to_string(h));
            auto szene = szene_bauen(f.szene, sprache);
            const Szenenbild bild = test::szene_zeichnen(*szene, b, h);
            auto ohne = szene_bauen(f.ohne ? f.ohne : f.szene, sprache);
            ohne->zeigerziel = Zeigerziel::Keins;
            EXPECT_NE(bild.pixel, test::szene_zeichnen(*ohne, b, h).pixel) << "draws the same as without the pointer";
            // The frame's pointer, clicked.
            szene->app.oberflaeche.klick = 1;
            EXPECT_TRUE(f.klick(test::szene_zeichnen(*szene, b, h).aktionen));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Bildschuss, Schwebeszene, testing::ValuesIn(alle_sprachen()),
                         [](const auto& info) { return info.param; });

// The program itself refuses what it cannot draw or write: status 1, one
// line on standard error, no confirmation, and nothing left in the folder.
TEST(Bildschuss, SchlechteEingabeLaesstNichtsZurueck) {
    test::TempOrdner t;
    const fs::path ziel = t.pfad() / "bild.bmp";
    fs::create_directory(t.pfad() / "ordner.bmp");
    struct Fall {
        std::vector<std::string> argumente;
        std::string meldung;  // part of the error line
    } faelle[] = {
        {{ziel.string(), "en", "gibtsnicht"}, "unbekannte Szene \"gibtsnicht\""},
        {{ziel.string(), "en", "Start"}, "unbekannte Szene \"Start\""},
        {{ziel.string(), "xx", "start"}, "unbekannte Sprache \"xx\""},
        {{ziel.string(), "", "start"}, "unbekannte Sprache \"\""},
        {{ziel.string(), "en", "start", "0x0"}, "ungueltige Groesse \"0x0\""},
        {{ziel.string(), "en", "start", "100000x100000"}, "ungueltige Groesse \"100000x100000\""},
        {{ziel.string(), "en", "start", "abc"}, "ungueltige Groesse \"abc\""},
        {{ziel.string(), "en", "hud@100x100"}, "ungueltige Groesse \"100x100\""},
        {{(t.pfad() / "fehlt" / "bild.bmp").string(), "en", "start"}, "fehlt/bild.bmp"},
        {{"/sys/vx-bildschuss.bmp", "en", "start"}, "/sys/vx-bildschuss.bmp"},
        // A folder where the file should go.
        {{(t.pfad() / "ordner.bmp").string(), "en", "start"}, "ordner.bmp"},
    };
    for (const auto& f : faelle) {
        std::vector<std::string> argumente = {"--shot"};
        argumente.insert(argumente.end(), f.argumente.begin(), f.argumente.end());
        const auto k = test::kind_laufen(::vx::test::programm(), argumente, {{"HOME", t.pfad().string()}}, {},
                                         std::chrono::seconds(120));
        const std::string fall = testing::PrintToString(f.argumente);
        EXPECT_EQ(k.status, 1) << fall;
        EXPECT_EQ(k.aus, "") << fall;
        EXPECT_TRUE(k.fehler.starts_with("Bildschuss: ")) << fall << ": " << k.fehler;
        EXPECT_NE(k.fehler.find(f.meldung), std::string::npos) << fall << ": " << k.fehler;
        EXPECT_EQ(std::count(k.fehler.begin(), k.fehler.end(), '\n'), 1) << fall << ": " << k.fehler;
        EXPECT_EQ(eintraege(t.pfad()), std::vector<std::string>{"ordner.bmp"}) << fall;
        EXPECT_TRUE(fs::is_empty(t.pfad() / "ordner.bmp")) << fall;
    }
}

// A target that is there and is not a plain file (a pipe, a link, also a
// link to a file) is refused and stays as it was.
TEST(Bildschuss, ZielOhneGewoehnlicheDateiBleibt) {
    test::TempOrdner t;
    const fs::path rohr = t.pfad() / "rohr.bmp", verweis = t.pfad() / "verweis.bmp", echt = t.pfad() / "echt.bmp",
                   ins_leere = t.pfad() / "insleere.bmp";
    ASSERT_EQ(::mkfifo(rohr.c_str(), 0600), 0);
    std::ofstream(echt) << "alt";
    fs::create_symlink(echt, verweis);
    fs::create_symlink(t.pfad() / "fehlt.bmp", ins_leere);
    const auto sortiert = [&] {
        auto n = eintraege(t.pfad());
        std::sort(n.begin(), n.end());
        return n;
    };
    const std::vector<std::string> vorher = sortiert();
    for (const fs::path& ziel : {rohr, verweis, ins_leere}) {
        const auto k = test::kind_laufen(::vx::test::programm(), {"--shot", ziel.string(), "en", "start"},
                                         {{"HOME", t.pfad().string()}}, {}, std::chrono::seconds(120));
        EXPECT_EQ(k.status, 1) << ziel;
        EXPECT_EQ(k.aus, "") << ziel;
        EXPECT_TRUE(k.fehler.starts_with("Bildschuss: ")) << k.fehler;
        EXPECT_NE(k.fehler.find(ziel.string() + " ist keine gewoehnliche Datei"), std::string::npos) << k.fehler;
        EXPECT_EQ(std::count(k.fehler.begin(), k.fehler.end(), '\n'), 1) << k.fehler;
    }
    EXPECT_EQ(sortiert(), vorher);
    EXPECT_EQ(fs::symlink_status(rohr).type(), fs::file_type::fifo);
    EXPECT_EQ(fs::read_symlink(verweis), echt);
    EXPECT_EQ(fs::read_symlink(ins_leere), t.pfad() / "fehlt.bmp");
    std::ifstream alt(echt);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(alt), {}), "alt");
}

TEST(Bildschuss, DasProgrammSchreibtDieDatei) {
    test::TempOrdner t;
    const fs::path ziel = t.pfad() / "bild.bmp";
    const auto k = test::kind_laufen(::vx::test::programm(), {"--shot", ziel.string(), "ja_JP.UTF-8", "hinweis:3@1920x1080"},
                                     {{"HOME", t.pfad().string()}}, {}, std::chrono::seconds(120));
    EXPECT_EQ(k.status, 0) << k.fehler;
    EXPECT_EQ(k.aus, bestaetigung(ziel, 1920, 1080, sprache_waehlen("ja")));
    const auto kopf = bmp_kopf(ziel);
    ASSERT_TRUE(kopf);
    EXPECT_EQ(kopf->breite, 1920u);
    EXPECT_EQ(kopf->hoehe, 1080u);
    EXPECT_EQ(eintraege(t.pfad()), std::vector<std::string>{"bild.bmp"});
}

TEST(Bildschuss, SprachcodesWieDieSprachwahl) {
    const struct {
        const char* code;
        const char* erwartet;  // nullptr: refused
    } faelle[] = {
        {"ja", "ja"}, {"DE", "de"}, {"pt_BR.UTF-8", "pt"}, {"zh-Hans", "zh"}, {"en", "en"},
        {"en_GB", "en"}, {"xx", nullptr}, {"", nullptr}, {"english", nullptr}, {"de:en", nullptr},
    };
    for (const auto& f : faelle) {
        const Sprache* s = bildschuss_sprache(f.code);
        EXPECT_EQ(s ? std::string(s->code) : "-", f.erwartet ? f.erwartet : "-") << f.code;
    }
}

TEST(Bildschuss, HinweisTextNachDerZahl) {
    const struct {
        const char* szene;
        TextKennung text;
    } faelle[] = {
        {"hinweis:1", TextKennung::NoDisplayNoMonitor},     {"hinweis:3", TextKennung::NoDisplayDisconnected},
        {"hinweis:+6", TextKennung::HostEncoderStalled},    {"hinweis:7", TextKennung::NoDisplay},
        {"hinweis:0", TextKennung::NoDisplay},              {"hinweis:+", TextKennung::NoDisplay},
        {"hinweis", TextKennung::NoDisplaySecureDesktop},   {"hinweis:x", TextKennung::NoDisplaySecureDesktop},
        {"hinweis:99999999999999999999999", TextKennung::NoDisplaySecureDesktop},
    };
    for (const auto& f : faelle) {
        auto s = szene_bauen(f.szene, sprache_englisch());
        EXPECT_EQ(s->dienste.sitzung_.lagekennung, f.text) << f.szene;
    }
}

// Every scene the screenshot mode is meant to have, written out here rather
// than taken from the program's own list: each is known to the mode and
// draws something other than the plain home page at its own size.
TEST(Bildschuss, JedeVorgeseheneSzeneZeichnetEtwasEigenes) {
    const char* const szenen[] = {
        "startzeile", "startrollen", "startfreigabe", "startgesperrt", "startbeenden", "sprachwahl", "idfehlt",
        "beendet", "veraltet", "entfernt", "abgelehnt", "abgeloest", "fingerabdruck", "freigabefehler", "zugang",
        "zugangalt", "zugangneu", "zugangbitte", "zugangfalsch", "zugangwarten", "zugangschluessel", "updates",
        "voranmeldung", "erststart", "erststart2", "dateien", "dateienfehler", "hinweis", "hinweis:3", "sitzung",
        "nerd", "sitzunghdr", "sitzunghdrhost", "sitzungamd", "sitzunggefaltet", "nerdgefaltet", "sitzungangepasst",
        "hud", "hud2", "hud3", "hud4", "hud5", "hud6", "hud2tip", "hud4win", "hud4frage", "hudhdr", "hudhdr2",
        "hudhdr3", "hudhell", "hudgefaltet", "hudfest", "hudauto", "hudautoalt", "hudangepasst", "hudfehlt",
        "hudfehltalt",
    };
    std::map<std::pair<uint32_t, uint32_t>, std::vector<uint32_t>> startseite;
    for (const char* name : szenen) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(szene_bekannt(szenenname_lesen(name).name));
        const auto groesse = bildschuss_standardgroesse(name);
        auto& start = startseite[groesse];
        if (start.empty()) start = test::szene_zeichnen(*szene_bauen("start", sprache_englisch()), groesse.first, groesse.second).pixel;
        const Szenenbild bild = test::szene_zeichnen(*szene_bauen(name, sprache_englisch()), groesse.first, groesse.second);
        EXPECT_FALSE(bild.ausserhalb_gezeichnet);
        EXPECT_NE(bild.pixel, start);
    }
}

// The host lists one display, and the wished one is not among them.
bool nicht_gelistet(const Sitzungsstand& s) {
    for (const HostBildschirm& b : s.bildschirme)
        if (s.bildschirmwunsch_kennung == b.kennung) return false;
    return s.bildschirme.size() == 1 && s.bildschirmwunsch_kennung.has_value();
}

// The in-session menu's variants: each shows its tab (the Picture tab unless
// a number follows "hud") in the state it names, drawn differently from the
// plain scene of that tab. The HDR value is what the session's stream and
// window make of it; every scene of the group but the HDR ones has 1.
TEST(Bildschuss, MenuevariantenZeigenIhrenZustand) {
    using Pruefung = void (*)(const Szene&);
    const struct Fall {
        const char* szene;
        const char* basis;
        uint8_t reiter;
        uint8_t hdr;
        Pruefung pruefen;
    } faelle[] = {
        {"hud2tip", "hud2", 1, 1, [](const Szene& s) { EXPECT_EQ(s.zeigerziel, Zeigerziel::Prozessordecoder); }},
        {"hudhdr", "hud", 0, 2, [](const Szene& s) { EXPECT_FALSE(s.dienste.sitzung_.hdr_aus); }},
        {"hudhdr2", "hud", 0, 3, [](const Szene& s) { EXPECT_FALSE(s.dienste.sitzung_.hdr_aus); }},
        {"hudhdr3", "hud", 0, 1, [](const Szene& s) { EXPECT_TRUE(s.dienste.sitzung_.hdr_aus); }},
        {"hudhell", "hud", 0, 2,
         [](const Szene& s) {
             EXPECT_TRUE(s.dienste.sitzung_.helligkeit_wie_host);
             EXPECT_FALSE(s.dienste.sitzung_.hdr_aus);
         }},
        {"hudgefaltet", "hud", 0, 1,
         [](const Szene& s) {
             const Sitzungsstand& st = s.dienste.sitzung_;
             EXPECT_TRUE(st.faehigkeiten.gpu_444);
             std::vector<std::string> gefaltet;
             for (const KandidatEintrag& k : st.kandidaten)
                 if (k.gefaltet) gefaltet.push_back(k.name);
             EXPECT_EQ(gefaltet, (std::vector<std::string>{"HEVC 4:4:4 10 Bit (GPU)", "HEVC 4:4:4 8 Bit (GPU)"}));
             EXPECT_GT(st.kandidaten.size(), gefaltet.size());
         }},
        {"hudfest", "hud", 0, 1,
         [](const Szene& s) {
             EXPECT_TRUE(s.dienste.sitzung_.hostwerte_bekannt);
             EXPECT_EQ(s.dienste.sitzung_.hostwerte.datenrate_auto, 0);
         }},
        {"hudauto", "hud", 0, 1,
         [](const Szene& s) {
             const Sitzungsstand& st = s.dienste.sitzung_;
             EXPECT_EQ(st.hostwerte.datenrate_auto, 1);
             ASSERT_TRUE(st.datenrate.has_value());
             EXPECT_EQ(st.datenrate->modus, 1);
             EXPECT_NE(st.datenrate->rate, 0u);
         }},
        {"hudautoalt", "hud", 0, 1,
         [](const Szene& s) {
             const Sitzungsstand& st = s.dienste.sitzung_;
             EXPECT_EQ(st.hostwerte.datenrate_auto, 1);
             EXPECT_TRUE(st.faehigkeiten_bekannt);
             EXPECT_FALSE(st.faehigkeiten.datenrate_auto);
             EXPECT_FALSE(st.datenrate.has_value());
         }},
        {"hudangepasst", "hud", 0, 1,
         [](const Szene& s) {
             const Sitzungsstand& st = s.dienste.sitzung_;
             ASSERT_TRUE(st.bildrate_begrenzt.has_value());
             EXPECT_LT(*st.bildrate_begrenzt, st.hostwerte.bildrate);
         }},
        {"hudfehlt", "hud", 0, 1,
         [](const Szene& s) {
             const Sitzungsstand& st = s.dienste.sitzung_;
             EXPECT_TRUE(nicht_gelistet(st));
             ASSERT_TRUE(st.bildschirmwunsch_name.has_value());
             const std::string& n = *st.bildschirmwunsch_name;
             EXPECT_EQ(std::count_if(n.begin(), n.end(), [](char c) { return (uint8_t(c) & 0xC0) != 0x80; }), 3) << n;
         }},
        {"hudfehltalt", "hud", 0, 1,
         [](const Szene& s) {
             EXPECT_TRUE(nicht_gelistet(s.dienste.sitzung_));
             EXPECT_FALSE(s.dienste.sitzung_.bildschirmwunsch_name.has_value());
         }},
        // The plain tabs and the other variants keep the SDR value.
        {"hud", nullptr, 0, 1, nullptr},
        {"hud2", nullptr, 1, 1, nullptr},
        {"hud4win", nullptr, 3, 1, nullptr},
        {"hud5", nullptr, 4, 1, nullptr},
        {"hud6", nullptr, 5, 1, nullptr},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.szene);
        auto s = szene_bauen(f.szene, sprache_englisch());
        EXPECT_TRUE(s->app.menue_offen);
        EXPECT_EQ(s->app.menue_reiter, f.reiter);
        EXPECT_EQ(hdr_lage(s->dienste.sitzung_.strombeschreibung, s->dienste.fenster_.hdr_aktiv).zustand, f.hdr);
        if (f.pruefen) f.pruefen(*s);
        if (!f.basis) continue;
        const Szenenbild bild = test::szene_zeichnen(*s, 1280, 720);
        const Szenenbild basis = test::szene_zeichnen(*szene_bauen(f.basis, sprache_englisch()), 1280, 720);
        EXPECT_FALSE(bild.ausserhalb_gezeichnet);
        EXPECT_TRUE(bild.pixel != basis.pixel) << "draws the same as " << f.basis;
    }
}

// A number after a menu scene's name is the interface clock the menu's
// animations run on; without a number, or with one that is not, it is 40.
TEST(Bildschuss, MenueUhrAusDerZahl) {
    const struct {
        const char* szene;
        uint64_t takt;
    } faelle[] = {{"hud", 40}, {"hud:0", 0}, {"hud3:7", 7}, {"hudhdr:+100", 100}, {"hud2tip:x", 40}, {"hud6:+", 40}};
    for (const auto& f : faelle)
        EXPECT_EQ(szene_bauen(f.szene, sprache_englisch())->app.oberflaeche.takt, f.takt) << f.szene;
}

// Scenes over a session's picture get the synthetic backdrop where nothing
// covers it: blue rises to the right, green downwards.
TEST(Bildschuss, HintergrundbildUnterDerSitzung) {
    auto s = szene_bauen("dateien", sprache_englisch());
    const auto bild = test::szene_zeichnen(*s, 1280, 720);
    EXPECT_FALSE(bild.ausserhalb_gezeichnet);
    const auto px = [&](uint64_t x, uint64_t y) { return bild.pixel[y * 1280 + x]; };
    EXPECT_EQ(px(0, 0), 0x00000028u);
    // x = 640: u = 127; y = 360: v = 80.
    EXPECT_EQ(px(640, 360), uint32_t(42 << 16 | 40 << 8 | (127 / 5 + 40)));
    auto start = szene_bauen("start", sprache_englisch());
    EXPECT_NE(test::szene_zeichnen(*start, 1280, 720).pixel[0], 0x00000028u);
}

}  // namespace
}  // namespace vx
