// Clipboard text and copied trees between a host and a viewer on two X
// displays, each with its own home, over loopback: the host engine runs in
// a child of this program on one Xvfb, the console viewer (`vexandrial
// --headless`) on the other; xclip copies and pastes on each display.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "host/service/passwort.h"
#include "host/vx_host.h"
#include "plattform/ablage_x11.h"
#include "plattform/dispatch.h"
#include "tests/dateien/paar.h"
#include "tests/werkzeug/hostkind.h"
#include "tests/werkzeug/kindprozess.h"
#include "tests/werkzeug/netz.h"
#include "tests/werkzeug/testhilfe.h"
#include "tests/werkzeug/xserver.h"
#include "tests/werkzeug/warten.h"

namespace vx::test {
namespace {

using namespace std::chrono_literals;

// The host engine in a child of this test program; its main queue is
// drained here, as the window loop would.
TEST(Hostprozess, Laeuft) { hostkind_dienen(); }

// One side: its display, home and a folder to copy from.
struct Seite {
    Xvfb x;
    Heim heim;
    TempOrdner quelle;
    std::map<std::string, std::string> umgebung() const {
        auto u = heim.umgebung();
        u["DISPLAY"] = x.anzeige();
        return u;
    }
};

// xclip owning the clipboard of a display until it loses it.
std::unique_ptr<Hintergrundkind> kopieren(const Seite& s, const std::string& inhalt, const std::string& typ) {
    const auto datei = s.quelle.pfad() / ("ablage-" + std::to_string(std::rand()));
    datei_schreiben(datei, inhalt);
    return std::make_unique<Hintergrundkind>(
        "/usr/bin/xclip", std::vector<std::string>{"-quiet", "-selection", "clipboard", "-t", typ, "-i", datei.string()},
        std::map<std::string, std::string>{{"DISPLAY", s.x.anzeige()}});
}

std::string einfuegen(const Seite& s, const std::string& typ) {
    auto r = kind_laufen("/usr/bin/xclip", {"-selection", "clipboard", "-o", "-t", typ}, {{"DISPLAY", s.x.anzeige()}}, "", 5s);
    return r.status == 0 ? r.aus : std::string{};
}

// The time until the other display's clipboard holds `erwartet`; none after `frist`.
std::optional<double> ankunft(const Seite& s, const std::string& typ, const std::function<bool(const std::string&)>& passt,
                              std::chrono::seconds frist = 20s) {
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < frist) {
        if (passt(einfuegen(s, typ))) return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

std::filesystem::path pfad_aus_uri_liste(const std::string& liste) {
    auto zeilen = plattform::uri_liste_zerlegen(liste);
    if (zeilen.empty()) return {};
    return plattform::uri_pfad(zeilen[0]).value_or(std::string{});
}

TEST(ZweiAnzeigen, TextUndDateienInBeideRichtungen) {
    if (im_hostkind()) GTEST_SKIP();
    Seite host, zuschauer;
    const uint16_t port = freies_portpaar();
    const auto hostkind = hostkind_starten(port, host.umgebung());
    ASSERT_FALSE(hostkind.passwort.empty());
    const std::string passwort = hostkind.passwort;
    Hintergrundkind zuschauerkind(::vx::test::programm(), {"--headless", "127.0.0.1:" + std::to_string(port), "--passwort", passwort, "--ohne-maus"},
                                  zuschauer.umgebung());
    const auto hostlog = host.heim.daten() / "host-protokoll.txt";
    const auto zuschauerlog = zuschauer.heim.daten() / "protokoll.txt";
    ASSERT_TRUE(warten_bis([&] { return vorkommen(datei_lesen(hostlog), "Client meldet Faehigkeiten") >= 1; }, 60s))
        << datei_lesen(hostlog);
    std::this_thread::sleep_for(500ms);  // the viewer's watcher sees the session

    // Text, viewer to host, and back; neither comes back as an echo.
    auto k1 = kopieren(zuschauer, "Gr\u00FC\u00DFe vom Zuschauer", "UTF8_STRING");
    auto t1 = ankunft(host, "UTF8_STRING", [](const std::string& t) { return t == "Gr\u00FC\u00DFe vom Zuschauer"; });
    ASSERT_TRUE(t1) << datei_lesen(hostlog);
    auto k2 = kopieren(host, "Antwort vom Host", "UTF8_STRING");
    auto t2 = ankunft(zuschauer, "UTF8_STRING", [](const std::string& t) { return t == "Antwort vom Host"; });
    ASSERT_TRUE(t2) << datei_lesen(hostlog);
    std::printf("Text: Zuschauer -> Host %.2f s, Host -> Zuschauer %.2f s\n", *t1, *t2);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(vorkommen(datei_lesen(hostlog), "von diesem Computer uebernommen"), 1u) << datei_lesen(hostlog);
    EXPECT_EQ(einfuegen(host, "UTF8_STRING"), "Antwort vom Host");
    EXPECT_EQ(einfuegen(zuschauer, "UTF8_STRING"), "Antwort vom Host");

    // A tree, viewer to host.
    const size_t gross = std::getenv("VX_DATEIEN_GROSS") ? 200u * 1000 * 1000 : 30u * 1000 * 1000;
    testbaum_anlegen(zuschauer.quelle.pfad() / "baum", gross);
    auto k3 = kopieren(zuschauer, plattform::datei_uri((zuschauer.quelle.pfad() / "baum" / "Ordner").string()) + "\r\n",
                       "text/uri-list");
    std::filesystem::path angekommen;
    ASSERT_TRUE(ankunft(host, "text/uri-list", [&](const std::string& t) {
        angekommen = pfad_aus_uri_liste(t);
        return !angekommen.empty() && angekommen.string().find("Vexandrial-Host-Ablage") != std::string::npos;
    }, 120s)) << datei_lesen(hostlog) << datei_lesen(zuschauerlog);
    EXPECT_EQ(angekommen.filename(), "Ordner");
    auto diff1 = kind_laufen("/usr/bin/diff", {"-r", (zuschauer.quelle.pfad() / "baum" / "Ordner").string(), angekommen.string()}, {}, "", 60s);
    EXPECT_EQ(diff1.status, 0) << diff1.aus;

    // The same tree, host to viewer (from the host's own copy of the source).
    std::filesystem::create_directories(host.quelle.pfad() / "baum");
    std::filesystem::copy(zuschauer.quelle.pfad() / "baum", host.quelle.pfad() / "baum", std::filesystem::copy_options::recursive);
    auto k4 = kopieren(host, plattform::datei_uri((host.quelle.pfad() / "baum" / "Ordner").string()) + "\n", "text/uri-list");
    ASSERT_TRUE(ankunft(zuschauer, "text/uri-list", [&](const std::string& t) {
        angekommen = pfad_aus_uri_liste(t);
        return !angekommen.empty() && angekommen.string().find("Vexandrial-Ablage") != std::string::npos;
    }, 120s)) << datei_lesen(hostlog) << datei_lesen(zuschauerlog);
    auto diff2 = kind_laufen("/usr/bin/diff", {"-r", (host.quelle.pfad() / "baum" / "Ordner").string(), angekommen.string()}, {}, "", 60s);
    EXPECT_EQ(diff2.status, 0) << diff2.aus;

    // The figures of both transfers, as the logs give them.
    const std::string hl = datei_lesen(hostlog), zl = datei_lesen(zuschauerlog);
    for (const auto& [wer, log] : {std::pair<const char*, const std::string*>{"Host -> Zuschauer", &hl}, {"Zuschauer -> Host", &zl}}) {
        const size_t i = log->find("gesendet und quittiert (");
        if (i != std::string::npos) std::printf("%s: %s\n", wer, log->substr(i, log->find(')', i) - i + 1).c_str());
    }
    // Received files are never offered back to the side they came from.
    EXPECT_EQ(vorkommen(hl, "Dateien: sende "), 1u) << hl;
    EXPECT_EQ(vorkommen(zl, "Dateien: sende "), 1u) << zl;

    for (auto* k : {&k1, &k2, &k3, &k4}) (*k)->beenden(2s);
    zuschauerkind.beenden(5s);
    hostkind.kind->beenden(10s);
}

}  // namespace
}  // namespace vx::test
