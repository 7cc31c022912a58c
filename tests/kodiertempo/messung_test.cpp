// The start probe's measured roles in the program itself, on a private
// Xvfb and with no encoder standing in for hardware: `--list` times every
// candidate, and a served host's automatic choice for this program's viewer
// follows the roles its start measured. Asserted against the figures each
// run measured, whatever the load.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "draht/draht.h"
#include "src/verbindung/decoderliste.h"
#include "src/verbindung/zugang.h"
#include "tests/werkzeug/hostkind.h"
#include "tests/werkzeug/kindprozess.h"
#include "tests/werkzeug/netz.h"
#include "tests/werkzeug/testhilfe.h"
#include "tests/werkzeug/testzuschauer.h"
#include "tests/werkzeug/warten.h"
#include "tests/werkzeug/xserver.h"

namespace vx::test {
namespace {

using namespace std::chrono_literals;

const char* const NAMEN[] = {"HEVC 4:4:4 10 Bit", "HEVC 4:4:4 8 Bit", "HEVC 4:2:0 10 Bit", "HEVC 4:2:0 8 Bit",
                             "H.264 High"};

TEST(Hostprozess, Laeuft) { hostkind_dienen(); }

// A line of the capability report and its measured figure (0 when the line
// has none).
struct Berichtzeile {
    int kandidat = -1;
    bool hardware = false;
    double ms = 0, budget = 0;
};

std::vector<Berichtzeile> berichtzeilen(const std::string& aus) {
    std::vector<Berichtzeile> z;
    for (int k = 0; k < 5; ++k) {
        std::string kopf = std::string("  ") + NAMEN[k];
        kopf.resize(21, ' ');
        size_t p = aus.find(kopf + "ja (");
        if (p == std::string::npos) continue;
        Berichtzeile b;
        b.kandidat = k;
        const std::string zeile = aus.substr(p, aus.find('\n', p) - p);
        b.hardware = zeile.find("ja (Hardware") != std::string::npos;
        size_t m = zeile.find(": 1920x1080 in ");
        if (m != std::string::npos)
            std::sscanf(zeile.c_str() + m, ": 1920x1080 in %lf ms je Bild, Budget %lf ms", &b.ms, &b.budget);
        z.push_back(b);
    }
    return z;
}

// The role goes by the measured time: within the budget, or the fastest
// when none keeps up (and the log says so); unmeasured lines are software.
void rollen_pruefen(const std::string& aus, double budget) {
    const auto zeilen = berichtzeilen(aus);
    const Berichtzeile* schnellster = nullptr;
    bool einer_haelt = false;
    for (const auto& z : zeilen) {
        if (z.ms <= 0) continue;
        EXPECT_NEAR(z.budget, budget, 0.05) << NAMEN[z.kandidat];
        einer_haelt = einer_haelt || z.ms <= z.budget;
        if (!schnellster || z.ms < schnellster->ms) schnellster = &z;
    }
    ASSERT_NE(schnellster, nullptr) << aus;
    for (const auto& z : zeilen) {
        bool erwartet = z.ms > 0 && (einer_haelt ? z.ms <= z.budget : &z == schnellster);
        EXPECT_EQ(z.hardware, erwartet) << NAMEN[z.kandidat] << " " << z.ms << " ms\n" << aus;
    }
    EXPECT_EQ(aus.find(std::string("spielt den Encoder in Hardware")) != std::string::npos, !einer_haelt) << aus;
    if (!einer_haelt) {
        EXPECT_NE(aus.find(std::string(": ") + NAMEN[schnellster->kandidat] + " codiert am schnellsten"),
                  std::string::npos)
            << aus;
    }
}

TEST(Kodiertempo, ListeMisstJedenKandidaten) {
    if (im_hostkind()) GTEST_SKIP();
    Xvfb x(640, 480);
    Heim heim;
    auto u = heim.umgebung();
    u["DISPLAY"] = x.anzeige();
    u["VX_HARDWARE_ENCODER"] = "";
    auto r = kind_laufen(::vx::test::programm(), {"--list"}, u, {}, 300s);
    ASSERT_EQ(r.status, 0) << r.aus << r.fehler;
    const auto zeilen = berichtzeilen(r.aus);
    ASSERT_EQ(zeilen.size(), 5u) << r.aus;
    for (const auto& z : zeilen) EXPECT_GT(z.ms, 0.0) << "every candidate timed: " << NAMEN[z.kandidat] << r.aus;
    // Xvfb reports no refresh rate: 60 pictures/s.
    rollen_pruefen(r.aus, 1000.0 / 60);
}

// A list like this program's viewer sends: HEVC 4:4:4 10 bit, HEVC 4:2:0 10
// bit and H.264 in hardware, in the introduction.
Zuschauervorgabe eigener_zuschauer() {
    DecoderListe l;
    l.eintraege = {{0, 0, 1, 10, 4, 1}, {0, 0, 1, 10, 4, 0}, {0, 0, 2, 8, 4, 0}};
    const Bytes liste = decoderliste_kodieren(l);
    Zuschauervorgabe v;
    Bytes eintrag = {1, uint8_t(liste.size())};
    eintrag.insert(eintrag.end(), liste.begin(), liste.end());
    v.roh_vorstellung = gruss_bauen(v.name, v.flags, eintrag);
    return v;
}

// A served host's environment on `x` with no encoder named as hardware, so
// that the start probe's timing decides which one plays that role.
std::map<std::string, std::string> probe_umgebung(const Heim& heim, const Xvfb& x) {
    auto u = heim.umgebung();
    u["DISPLAY"] = x.anzeige();
    u["VX_HARDWARE_ENCODER"] = "";
    return u;
}

// Admits `z` with the host's password and reads until the host's codec
// choice comes; empty when the admission failed or no choice came in time.
Bytes codecwahl_abwarten(Testzuschauer& z, uint16_t port, const std::string& passwort, std::chrono::seconds frist) {
    auto gruss = z.zulassen(port, passwort);
    if (!gruss) {
        ADD_FAILURE() << gruss.fehler().text;
        return {};
    }
    Bytes wahl;
    warten_bis(
        [&] {
            auto n = z.nachricht_lesen(2s);
            if (n && n->kopf.art == draht::AUS_CODECWAHL) wahl = n->nutzlast;
            return !wahl.empty();
        },
        frist);
    return wahl;
}

// The served host times H.264 and the cheapest HEVC at its start and gives
// the automatic choice the best candidate its report marks as hardware: on
// any machine without a hardware encoder not HEVC 4:4:4 10 bit.
TEST(Kodiertempo, DienstWaehltNachDerGemessenenRolle) {
    if (im_hostkind()) GTEST_SKIP();
    Xvfb x(640, 480);
    Heim heim;
    const uint16_t port = freies_portpaar();
    // The start probe times the encoders before the host serves.
    const auto host = hostkind_starten(port, probe_umgebung(heim, x), 120s);
    ASSERT_FALSE(host.passwort.empty());
    const auto protokoll = [&] { return datei_lesen(heim.daten() / "host-protokoll.txt"); };

    Testzuschauer z(eigener_zuschauer());
    const Bytes wahl = codecwahl_abwarten(z, port, host.passwort, 60s);
    ASSERT_FALSE(wahl.empty()) << protokoll();
    // The choice is sent before it is logged.
    const std::string zeile = "Codecwahl (neuer Zuschauer, automatisch): ";
    ASSERT_TRUE(warten_bis([&] { return protokoll().find(zeile) != std::string::npos; }, 30s)) << protokoll();
    const std::string p = protokoll();
    rollen_pruefen(p, 1000.0 / 120);  // the serving default of 120 pictures/s on a display without a rate
    int erwartet = -1;
    for (const auto& b : berichtzeilen(p))
        if (b.hardware && erwartet < 0) erwartet = b.kandidat;
    ASSERT_GE(erwartet, 0) << p;
    EXPECT_EQ(wahl, (Bytes{1, 0, uint8_t(erwartet), uint8_t(erwartet == 0 ? 0 : 6)})) << p;
    EXPECT_NE(p.find(zeile + NAMEN[erwartet] + " - " +
                     (erwartet == 0 ? "beste Qualitaet" : "der Host kann kein besseres Format codieren")),
              std::string::npos)
        << p;
    z.schliessen();
    EXPECT_EQ(host.kind->beenden(), 0);
}

// A host on a screen larger than H.264 takes (5120x2880) times each
// candidate at the size it would encode and chooses by those times: the
// best candidate that keeps the budget, a fitted H.264 before an unfitted
// HEVC that does not; when none keeps it, the fastest. Asserted against the
// times the run measured.
TEST(Kodiertempo, GrosserBildschirmWaehltNachDemTempoInDerGroesse) {
    if (im_hostkind()) GTEST_SKIP();
    Xvfb x(5120, 2880);
    Heim heim;
    const uint16_t port = freies_portpaar();
    const auto host = hostkind_starten(port, probe_umgebung(heim, x), 180s);
    ASSERT_FALSE(host.passwort.empty());
    const auto protokoll = [&] { return datei_lesen(heim.daten() / "host-protokoll.txt"); };

    Testzuschauer z(eigener_zuschauer());
    const Bytes wahl = codecwahl_abwarten(z, port, host.passwort, 120s);
    ASSERT_FALSE(wahl.empty()) << protokoll();
    const std::string p = protokoll();
    const std::string kopf = "--- Zeitmessung fuer einen Bildschirm von 5120x2880";
    const size_t anfang = p.find(kopf);
    ASSERT_NE(anfang, std::string::npos) << p;
    // Each timed candidate's line: its size and time.
    std::map<int, double> ms;
    for (int k = 0; k < 5; ++k) {
        std::string name = std::string("  ") + NAMEN[k];
        name.resize(21, ' ');
        const size_t q = p.find(name, anfang);
        if (q == std::string::npos) continue;
        int b = 0, h = 0;
        double t = 0, budget = 0;
        if (std::sscanf(p.c_str() + q + name.size(), "%dx%d in %lf ms je Bild, Budget %lf ms", &b, &h, &t, &budget) != 4)
            continue;
        EXPECT_EQ(b, k == 4 ? 4096 : 5120) << NAMEN[k];
        EXPECT_EQ(h, k == 4 ? 2304 : 2880) << NAMEN[k];
        EXPECT_NEAR(budget, 1000.0 / 120, 0.05);
        ms[k] = t;
    }
    ASSERT_TRUE(ms.count(4) && ms.count(3)) << p;
    // The viewer decodes every row in hardware: among the rows that keep
    // the budget an unfitted HEVC row beats H.264, the better HEVC the
    // lesser; when none keeps it, the fastest.
    int erwartet = -1;
    for (int k : {0, 1, 2, 3, 4})
        if (erwartet < 0 && ms.count(k) && ms[k] <= 1000.0 / 120) erwartet = k;
    if (erwartet < 0)
        for (const auto& [k, t] : ms)
            if (erwartet < 0 || t < ms[erwartet]) erwartet = k;
    EXPECT_EQ(wahl, (Bytes{1, 0, uint8_t(erwartet), uint8_t(erwartet == 0 ? 0 : 6)})) << p;
    z.schliessen();
    EXPECT_EQ(host.kind->beenden(), 0);
}

}  // namespace
}  // namespace vx::test
