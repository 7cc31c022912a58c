// Files copied on the host travel to the viewer over a slow link: the
// window shows how far they have come while they travel, then that they
// are ready to paste. What the screen shows is compared with the notice the
// page frame draws for each possible progress.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "plattform/ablage_x11.h"
#include "tests/steuerung/farbfenster.h"
#include "tests/steuerung/fensterprobe.h"
#include "tests/werkzeug/szenen.h"
#include "tests/werkzeug/testhilfe.h"
#include "tests/werkzeug/warten.h"

namespace vx {
namespace {

using namespace std::chrono_literals;

constexpr uint16_t DATEIPORT = 47431;
constexpr uint64_t DATEIGROESSE = 4'000'000;
// The notice band as the page frame draws it in a window of b x h over a
// picture for one receiving report slot (an ended one stamped just now):
// the one pill's rows above the bottom edge.
std::vector<uint32_t> pille(Dateislot slot, uint64_t b, uint64_t h) {
    auto s = test::szene_bauen("verbinden", sprache_englisch());
    s->app.bild_gezeigt = true;
    if (slot.phase != Dateiphase::Laeuft) slot.zeit = s->dienste.jetzt_;
    s->dienste.sitzung_.dateislots[1] = slot;
    const auto bild = test::szene_zeichnen(*s, b, h);
    const auto anfang = bild.pixel.begin() + long((h - 48) * b);
    return {anfang, anfang + long(26 * b)};
}

class Dateihinweis : public Fenster {
protected:
    void TearDown() override {
        if (!p_.app) return;
        if (!p_.fenster.empty()) schliessen_lassen(p_.fenster);
        p_.app->beenden(20s);
        if (p_.host && p_.host->prozess) p_.host->prozess->beenden();
    }
    Passwortdialog p_;
};

TEST_F(Dateihinweis, EmpfangZeigtFortschrittDannBereitZumEinfuegen) {
    ASSERT_NO_FATAL_FAILURE(bis_zum_passwortdialog(DATEIPORT, "dateien-geheim", p_));
    std::this_thread::sleep_for(500ms);
    xdotool({"type", "--delay", "20", "dateien-geheim"});
    xdotool({"key", "Return"});
    ASSERT_TRUE(warten_auf("hat dieses Geraet angenommen", 30s)) << protokoll();
    const auto hostlog = p_.host->heim.daten() / "host-protokoll.txt";
    ASSERT_TRUE(test::datei_zeigt(hostlog, "Client meldet Faehigkeiten", 30s)) << test::datei_lesen(hostlog);
    // The window as it is now (full screen by default): where and how large.
    std::map<std::string, int> lage;
    std::this_thread::sleep_for(2s);
    std::istringstream geometrie(xdotool({"getwindowgeometry", "--shell", p_.fenster}).aus);
    for (std::string zeile; std::getline(geometrie, zeile);)
        if (const size_t i = zeile.find('='); i != std::string::npos && zeile.substr(0, i) != "WINDOW")
            lage[zeile.substr(0, i)] = std::stoi(zeile.substr(i + 1));
    const uint64_t b = uint64_t(lage["WIDTH"]), h = uint64_t(lage["HEIGHT"]);
    ASSERT_GE(h, 100u) << testing::PrintToString(lage);

    // What the notice may show: every step of the progress, and the end.
    std::map<std::string, std::vector<uint32_t>> laufend;
    for (uint64_t zehntel = 0; zehntel <= DATEIGROESSE / 100'000; ++zehntel) {
        Dateislot s;
        s.zahlen = {zehntel * 100'000, DATEIGROESSE, 1, 1, 1, 1, 1};
        laufend.emplace(std::to_string(zehntel), pille(s, b, h));
    }
    Dateislot fertig{Dateiphase::Fertig, std::nullopt, {DATEIGROESSE, DATEIGROESSE, 1, 1, 1, 1, 1}, std::nullopt};
    const std::vector<uint32_t> bereit = pille(fertig, b, h);

    // A slow link for what the host sends from its video port, where the
    // files travel beside the picture, on this test's own loopback.
    const std::string port = std::to_string(DATEIPORT);
    for (const std::vector<std::string>& befehl : std::vector<std::vector<std::string>>{
             {"qdisc", "add", "dev", "lo", "root", "handle", "1:", "htb", "default", "10"},
             {"class", "add", "dev", "lo", "parent", "1:", "classid", "1:10", "htb", "rate", "1gbit"},
             {"class", "add", "dev", "lo", "parent", "1:", "classid", "1:20", "htb", "rate", "6mbit", "ceil", "6mbit"},
             {"filter", "add", "dev", "lo", "parent", "1:", "protocol", "ip", "prio", "1", "u32", "match", "ip", "sport",
              port, "0xffff", "flowid", "1:20"}}) {
        const auto r = test::kind_laufen("/usr/sbin/tc", befehl, {}, {}, 10s);
        ASSERT_EQ(r.status, 0) << testing::PrintToString(befehl) << r.fehler;
    }

    test::TempOrdner quelle;
    const auto datei = quelle.pfad() / "bericht.bin";
    {
        std::mt19937 zufall(7);
        std::string inhalt(DATEIGROESSE, '\0');
        for (char& c : inhalt) c = char(zufall());
        std::ofstream(datei, std::ios::binary) << inhalt;
    }
    test::TempOrdner ablage;
    const auto liste = ablage.pfad() / "liste";
    std::ofstream(liste) << plattform::datei_uri(datei.string()) << "\r\n";
    test::Hintergrundkind kopie("/usr/bin/xclip", {"-quiet", "-selection", "clipboard", "-t", "text/uri-list", "-i", liste.string()},
                                {{"DISPLAY", p_.host->x.anzeige()}});

    // Until the end shows: which progress steps the screen showed before.
    std::vector<std::string> gesehen;
    bool ende = false, angekommen = false;
    const auto frist = std::chrono::steady_clock::now() + 180s;
    while (!ende && std::chrono::steady_clock::now() < frist) {
        const auto schirm = test::bildschirmausschnitt(x_.anzeige(), lage["X"], lage["Y"] + int(h) - 48, int(b), 26);
        for (const auto& [zehntel, bild] : laufend)
            if (test::gleiche_schrift(schirm, bild, 0xD7E3EC) && (gesehen.empty() || gesehen.back() != zehntel)) {
                gesehen.push_back(zehntel);
                if (gesehen.size() == 1) bildschirmfoto("dateihinweis-laeuft.png");
            }
        ende = test::gleiche_schrift(schirm, bereit, 0x00E5FF);
        if (!angekommen && protokoll().find("in die Ablage gelegt") != std::string::npos) {
            angekommen = true;
            bildschirmfoto("dateihinweis-angekommen.png");
        }
        std::this_thread::sleep_for(100ms);
    }
    bildschirmfoto("dateihinweis-bereit.png");
    (void)test::kind_laufen("/usr/sbin/tc", {"qdisc", "del", "dev", "lo", "root"}, {}, {}, 10s);
    EXPECT_TRUE(ende) << protokoll();
    // 4 MB on a 6 Mbit/s link take seconds: the screen showed it
    // running, at more than one step of its progress.
    EXPECT_GE(gesehen.size(), 2u) << testing::PrintToString(gesehen) << "\n" << protokoll();
    EXPECT_TRUE(warten_auf("Dateien: empfangen 1 Eintraege", 30s)) << protokoll();
    kopie.beenden(2s);
}

}  // namespace
}  // namespace vx
