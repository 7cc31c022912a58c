// The capture tool run as the program itself on a private Xvfb: the display
// list, a recording while the screen changes (its file read back by
// ffprobe), a recording of a still screen, and the refusals; and the
// serving program's recording of what it sends.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "draht/draht.h"
#include "tests/werkzeug/kindprozess.h"
#include "tests/werkzeug/netz.h"
#include "tests/werkzeug/testhilfe.h"
#include "tests/werkzeug/testzuschauer.h"
#include "tests/werkzeug/warten.h"
#include "tests/werkzeug/xserver.h"

// Xlib last: its macros (None, Bool, Status) clash with other headers.
#include <X11/Xlib.h>

namespace vx::test {
namespace {

using namespace std::chrono_literals;

struct Umfeld {
    Xvfb x{640, 480};
    Heim heim;
    std::map<std::string, std::string> umgebung() const {
        auto u = heim.umgebung();
        u["DISPLAY"] = x.anzeige();
        return u;
    }
};
Umfeld& umfeld() {
    static auto* u = new Umfeld;
    return *u;
}

Kindergebnis werkzeug(const std::vector<std::string>& argumente,
                      const std::map<std::string, std::string>& zusatz = {}) {
    auto u = umfeld().umgebung();
    for (const auto& [name, wert] : zusatz) u[name] = wert;
    return kind_laufen(::vx::test::programm(), argumente, u, {}, 120s);
}

Kindergebnis ffprobe(const std::vector<std::string>& argumente) {
    std::vector<std::string> a = {"-v", "error"};
    a.insert(a.end(), argumente.begin(), argumente.end());
    return kind_laufen("/usr/bin/ffprobe", a, {}, {}, 60s);
}

long zahl_nach(const std::string& text, const std::string& vor) {
    size_t p = text.find(vor);
    if (p == std::string::npos) return -1;
    return std::strtol(text.c_str() + p + vor.size(), nullptr, 10);
}

// Repaints the screen in turns until stopped.
class Maler {
public:
    Maler() : faden_([this] { malen(); }) {}
    ~Maler() {
        halt_ = true;
        faden_.join();
    }

private:
    void malen() {
        Display* d = XOpenDisplay(umfeld().x.anzeige().c_str());
        if (!d) return;
        GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
        for (uint32_t i = 0; !halt_; ++i) {
            XSetForeground(d, gc, (i * 0x3377AA) & 0xFFFFFF);
            XFillRectangle(d, DefaultRootWindow(d), gc, int(i % 300), 0, 300, 480);
            XSync(d, False);
            std::this_thread::sleep_for(10ms);
        }
        XFreeGC(d, gc);
        XCloseDisplay(d);
    }
    std::atomic<bool> halt_{false};
    std::thread faden_;
};

TEST(Werkzeug, ListeZeigtDenBildschirmUndWasCodiertWird) {
    auto r = werkzeug({"--list"});
    EXPECT_EQ(r.status, 0) << r.aus << r.fehler;
    EXPECT_NE(r.aus.find("Display 0: id="), std::string::npos) << r.aus;
    EXPECT_NE(r.aus.find(", Kennung v0-m0-s0, Name \"Bildschirm 1\", 640x480 Pixel, 0 Hz  (Hauptbildschirm), Strom "
                         "640x480, EDR-Kopfraum 0.00 (jetzt 0.00)"),
              std::string::npos)
        << r.aus;
    EXPECT_EQ(r.aus.find("Display 1:"), std::string::npos);
    EXPECT_NE(r.aus.find("--- Was dieser Computer codieren kann ---"), std::string::npos);
    EXPECT_NE(r.aus.find("  H.264 High         ja (Hardware), bis 4096x2304 geprueft"), std::string::npos) << r.aus;
}

// An X server that resets when its last client leaves, listed right after
// its start: the listing finds the display every time.
TEST(Werkzeug, ListeGleichNachDemStartEinesZuruecksetzendenServers) {
    for (int start = 0; start < 8; ++start) {
        SCOPED_TRACE(start);
        Xvfb x(640, 480, {}, Xvfb::Zuruecksetzen::OhneClients);
        auto u = umfeld().heim.umgebung();
        u["DISPLAY"] = x.anzeige();
        auto r = kind_laufen(::vx::test::programm(), {"--list"}, u, {}, 120s);
        EXPECT_EQ(r.status, 0) << r.aus << r.fehler;
        EXPECT_NE(r.aus.find("Display 0: id="), std::string::npos) << r.aus;
    }
}

// A display listing that fails says why, in each of the tool's commands,
// and the command ends with its status.
TEST(Werkzeug, ListeNenntDenGrund) {
    Xvfb ohne_randr(640, 480, {"-extension", "RANDR"});
    // A display number no server of this test holds: nobody answers there.
    const std::string niemand = ":4713";
    const std::string keine_verbindung = "keine Verbindung zum X-Server " + niemand;
    const std::string kein_randr = "der X-Server " + ohne_randr.anzeige() + " hat kein RandR";
    const auto datei = (umfeld().heim.heim() / "ohne-liste.hevc").string();
    struct Fall {
        std::string anzeige;
        std::vector<std::string> argumente;
        int status;
        std::string zeile;
    };
    const Fall faelle[] = {
        {niemand, {"--list"}, 1, "Inhalte nicht abrufbar: " + keine_verbindung + "\n"},
        {ohne_randr.anzeige(), {"--list"}, 1, "Inhalte nicht abrufbar: " + kein_randr + "\n"},
        {niemand, {"--capture", "1", datei}, 4,
         "Bildschirme nicht abrufbar (" + keine_verbindung + ") - der Stand bleibt\nKein Bildschirm - Abbruch\n"},
        {ohne_randr.anzeige(), {"--capture", "1", datei}, 4,
         "Bildschirme nicht abrufbar (" + kein_randr + ") - der Stand bleibt\nKein Bildschirm - Abbruch\n"},
        {niemand, {"--formattest"}, 4, "Bildschirme nicht abrufbar (" + keine_verbindung + ") - Abbruch\n"},
        {ohne_randr.anzeige(), {"--formattest"}, 4, "Bildschirme nicht abrufbar (" + kein_randr + ") - Abbruch\n"},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.anzeige + " " + f.argumente.front());
        auto r = werkzeug(f.argumente, {{"DISPLAY", f.anzeige}});
        EXPECT_EQ(r.status, f.status) << r.aus << r.fehler;
        EXPECT_NE(r.aus.find(f.zeile), std::string::npos) << r.aus;
    }
}

TEST(Werkzeug, AufnahmeSchreibtEinenStromDenFfprobeZaehlt) {
    const auto datei = umfeld().heim.heim() / "aufnahme.hevc";
    Kindergebnis r;
    long codiert = -1;
    int sekunden = 0;
    // The recording lasts a set time from the capture start, and on a loaded
    // machine the encoder's first picture alone took longer than 4 s: a
    // recording with fewer than five pictures is made again, longer, until
    // it holds them.
    for (int s : {4, 15, 45}) {
        sekunden = s;
        {
            Maler maler;
            // "7x" is no size: the stream keeps the display's size, without a message.
            r = werkzeug({"--capture", std::to_string(s), datei.string(), "--fps", "30", "--out", "7x"});
        }
        ASSERT_EQ(r.status, 0) << r.aus << r.fehler;
        codiert = zahl_nach(r.aus, "Bilder codiert: ");
        if (codiert >= 5) break;
        std::printf("%d s recording encoded %ld pictures - recording again, longer\n", s, codiert);
    }
    EXPECT_GE(codiert, 5) << r.aus;
    EXPECT_LE(codiert, sekunden * 30 + 5) << r.aus;
    EXPECT_NE(r.aus.find("Aufnahme: erstes Bild xf44 640x480"), std::string::npos) << r.aus;
    EXPECT_NE(r.aus.find("=== Aufnahme " + std::to_string(sekunden) + ".0 s: Kennung"), std::string::npos) << r.aus;
    EXPECT_EQ(r.aus.find("--out"), std::string::npos) << r.aus;
    auto probe = kind_laufen("/usr/bin/ffprobe",
                             {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                              "stream=nb_read_frames,width,height,codec_name", "-of", "csv=p=0", datei.string()},
                             {}, {}, 60s);
    ASSERT_EQ(probe.status, 0) << probe.fehler;
    EXPECT_EQ(probe.aus, "hevc,640,480," + std::to_string(codiert) + "\n");
}

// A capture that cannot start (a server without change reports) ends the
// recording with status 8 and the tool's own line naming the cause.
TEST(Werkzeug, AufnahmeOhneStartNenntDenGrund) {
    Xvfb ohne_schaden(640, 480, {"-extension", "DAMAGE"});
    auto u = umfeld().heim.umgebung();
    u["DISPLAY"] = ohne_schaden.anzeige();
    const auto datei = umfeld().heim.heim() / "ohne_start.hevc";
    const Kindergebnis r = kind_laufen(::vx::test::programm(), {"--capture", "2", datei.string()}, u, {}, 120s);
    EXPECT_EQ(r.status, 8) << r.aus << r.fehler;
    EXPECT_NE(r.aus.find("\nStart fehlgeschlagen: MIT-SHM, DAMAGE oder RANDR fehlt (Code -3)\n"), std::string::npos)
        << r.aus;
    EXPECT_EQ(r.aus.find("Aufnahme: Start misslungen"), std::string::npos) << r.aus;
}

TEST(Werkzeug, StillerSchirmGibtRuheStattBilder) {
    const auto datei = umfeld().heim.heim() / "still.hevc";
    auto r = werkzeug({"--capture", "3", datei.string(), "--fps", "30"});
    ASSERT_EQ(r.status, 0) << r.aus << r.fehler;
    EXPECT_LE(zahl_nach(r.aus, "Bilder codiert: "), 2) << r.aus;
    EXPECT_GE(zahl_nach(r.aus, "unveraendert uebersprungen: "), 1) << r.aus;
}

TEST(Werkzeug, UnschreibbareDateiUndFalscheWerte) {
    auto r = werkzeug({"--capture", "1", "/nicht/da/x.hevc", "--fps", "0", "--mbit", "-3", "--out", "7x", "--pair"});
    EXPECT_EQ(r.status, 5) << r.aus;
    EXPECT_NE(r.aus.find("Ausgabedatei nicht schreibbar: /nicht/da/x.hevc"), std::string::npos) << r.aus;
    EXPECT_NE(r.aus.find("--fps 0 ungueltig - 120"), std::string::npos);
    EXPECT_NE(r.aus.find("--mbit -3 ungueltig - 150"), std::string::npos);
    EXPECT_NE(r.aus.find("Unbekanntes Argument --pair - uebergangen (entfallen:"), std::string::npos);
}

// A recording onto a full disk ends with its own status, and its last line
// names the file and the cause. Only a picture gets written: a recording in
// which a loaded machine encoded none is made again, longer.
TEST(Werkzeug, AufnahmeAufVollePlatteEndetMitGrund) {
    Kindergebnis r;
    for (int s : {3, 15, 45}) {
        {
            Maler maler;
            r = werkzeug({"--capture", std::to_string(s), "/dev/full", "--fps", "30"});
        }
        if (zahl_nach(r.aus, "Bilder codiert: ") >= 1) break;
    }
    EXPECT_EQ(r.status, 9) << r.aus << r.fehler;
    const std::string zeile =
        "Ausgabedatei /dev/full nicht vollstaendig geschrieben (No space left on device) - die Aufnahme ist "
        "unvollstaendig\n";
    ASSERT_GE(r.aus.size(), zeile.size()) << r.aus;
    EXPECT_EQ(r.aus.substr(r.aus.size() - zeile.size()), zeile) << r.aus;
}

struct HdrFall {
    const char* name;
    std::map<std::string, std::string> umgebung;
    const char* kopf;          // the end of the header line
    const char* erstes_bild;
    const char* strom;         // ffprobe: pix_fmt, range, matrix, transfer, primaries
    bool mastering;            // the key picture carries the SEI
};

// `--hdr` records HDR10 where the capability report found it (here behind
// the capture layer's test switch), else says why not and records SDR.
TEST(Werkzeug, HdrAufnahmeOderDerHinweisAufSdr) {
    const HdrFall faelle[] = {
        {"Testschalter", {{"VX_HDR_TEST", "1"}}, "-> 640x480, 30 fps, HDR10 ===",
         "Aufnahme: erstes Bild xf44 640x480, ITU_R_2020 / SMPTE_ST_2084_PQ / ITU_R_2020 (Encoder HDR10)",
         "yuv444p10le,pc,bt2020nc,smpte2084,bt2020", true},
        {"ohne HDR", {}, "-> 640x480, 30 fps ===",
         "Aufnahme: erstes Bild xf44 640x480, ITU_R_709_2 / ITU_R_709_2 / ITU_R_709_2 (Encoder SDR)",
         "yuv444p10le,pc,bt709,bt709,bt709", false},
    };
    for (const HdrFall& f : faelle) {
        SCOPED_TRACE(f.name);
        const auto datei = umfeld().heim.heim() / "hdr.hevc";
        auto r = werkzeug({"--capture", "2", datei.string(), "--fps", "30", "--hdr"}, f.umgebung);
        ASSERT_EQ(r.status, 0) << r.aus << r.fehler;
        EXPECT_NE(r.aus.find(f.kopf), std::string::npos) << r.aus;
        EXPECT_NE(r.aus.find(f.erstes_bild), std::string::npos) << r.aus;
        // The stream start keeps the session the tool opened.
        const size_t erste = r.aus.find("\nEncoder: Kandidat 0 ");
        EXPECT_NE(erste, std::string::npos) << r.aus;
        EXPECT_EQ(r.aus.find("\nEncoder: Kandidat 0 ", erste + 1), std::string::npos) << r.aus;
        EXPECT_EQ(r.aus.find("--hdr: dieser Computer kann kein HDR10 (X11 kennt keine HDR-Bildschirme) - Aufnahme in SDR") ==
                      std::string::npos,
                  f.mastering)
            << r.aus;
        auto strom = ffprobe({"-show_entries", "stream=pix_fmt,color_range,color_space,color_transfer,color_primaries",
                              "-of", "csv=p=0", datei.string()});
        EXPECT_EQ(strom.aus, std::string(f.strom) + "\n") << strom.fehler;
        auto bild = ffprobe({"-read_intervals", "%+#1", "-show_frames", "-show_entries", "frame=side_data_list",
                             datei.string()});
        EXPECT_EQ(bild.aus.find("side_data_type=Mastering display metadata") != std::string::npos, f.mastering)
            << bild.aus;
    }
}

// A damaged bildschirm.txt and a --display index beyond the list: both are
// reported and the main display is recorded.
TEST(Werkzeug, BeschaedigteWunschdateiUndFehlenderBildschirm) {
    std::filesystem::create_directories(umfeld().heim.daten());
    const auto wunsch = umfeld().heim.daten() / "bildschirm.txt";
    std::ofstream(wunsch, std::ios::binary) << "v1\xFF\n";
    const auto datei = umfeld().heim.heim() / "wunsch.hevc";
    auto r = werkzeug({"--capture", "1", datei.string(), "--display", "5"});
    std::filesystem::remove(wunsch);
    ASSERT_EQ(r.status, 0) << r.aus << r.fehler;
    EXPECT_NE(r.aus.find("Bildschirmwahl: bildschirm.txt unlesbar - Automatik\n"
                         "Bildschirm 5 nicht verfuegbar (1 in der Liste) - Automatik\n"),
              std::string::npos)
        << r.aus;
    EXPECT_NE(r.aus.find("=== Aufnahme 1.0 s: Kennung"), std::string::npos) << r.aus;
    EXPECT_GE(zahl_nach(r.aus, "Bilder codiert: "), 1) << r.aus;
}

// The windowed program serving on the test's Xvfb with `argumente` after
// "--serve P", until SIGTERM ends it. Its logs are read from where they
// stood at its start.
struct Dienst {
    uint16_t port = freies_portpaar();
    std::string passwort = "aufnahme-geheim";
    size_t protokoll_ab = 0, hostprotokoll_ab = 0;
    std::unique_ptr<Hintergrundkind> kind;

    explicit Dienst(const std::vector<std::string>& argumente) {
        namespace fs = std::filesystem;
        const fs::path daten = umfeld().heim.daten();
        protokoll_ab = datei_lesen(daten / "protokoll.txt").size();
        hostprotokoll_ab = datei_lesen(daten / "host-protokoll.txt").size();
        fs::create_directories(daten);
        fs::permissions(daten, fs::perms::owner_all);
        std::ofstream(daten / "host-password.txt") << passwort << "\n";
        fs::permissions(daten / "host-password.txt", fs::perms::owner_read | fs::perms::owner_write);
        std::vector<std::string> a = {"--serve", std::to_string(port)};
        a.insert(a.end(), argumente.begin(), argumente.end());
        auto u = umfeld().umgebung();
        u["LANG"] = "en";
        kind = std::make_unique<Hintergrundkind>(::vx::test::programm(), a, u);
    }
    std::string protokoll() const {
        const std::string p = datei_lesen(umfeld().heim.daten() / "protokoll.txt");
        return p.size() >= protokoll_ab ? p.substr(protokoll_ab) : p;
    }
    std::string hostprotokoll() const {
        const std::string p = datei_lesen(umfeld().heim.daten() / "host-protokoll.txt");
        return p.size() >= hostprotokoll_ab ? p.substr(hostprotokoll_ab) : p;
    }
    bool warten_auf(const std::string& zeile) const {
        return warten_bis([&] { return protokoll().find(zeile) != std::string::npos; }, 60s);
    }
    int beenden() {
        ::kill(kind->pid(), SIGTERM);
        return kind->beenden(60s);
    }
};

// "--serve P --capture S FILE": what the viewer is sent also goes into FILE.
TEST(Werkzeug, DienstZeichnetDenGesendetenStromAuf) {
    const auto datei = umfeld().heim.heim() / "dienst.roh";
    std::filesystem::remove(datei);
    Dienst d({"--capture", "5", datei.string()});
    ASSERT_TRUE(d.warten_auf("Freigabe: an - der Host lauscht")) << d.protokoll() << d.hostprotokoll();
    int bilder = 0;
    {
        Maler maler;
        Testzuschauer z;
        Ergebnis<Hostnachricht> gruss = Fehler{"nicht versucht"};
        const auto ende = std::chrono::steady_clock::now() + 30s;
        while (!(gruss = z.zulassen(d.port, d.passwort)) && std::chrono::steady_clock::now() < ende)
            std::this_thread::sleep_for(250ms);
        ASSERT_TRUE(gruss) << gruss.fehler().text << "\n" << d.hostprotokoll();
        while (bilder < 5 && z.warten_auf(draht::AUS_BILD, 60s)) ++bilder;
        z.schliessen();
    }
    EXPECT_EQ(bilder, 5) << d.hostprotokoll();
    EXPECT_EQ(d.beenden(), 0) << d.protokoll();
    const std::string strom = datei_lesen(datei);
    ASSERT_GE(strom.size(), 5u) << d.hostprotokoll();
    ASSERT_EQ(strom.substr(0, 4), std::string("\0\0\0\1", 4));
    // The stream opens with its parameter sets: an H.264 SPS or an HEVC VPS.
    const uint8_t kopf = uint8_t(strom[4]);
    const bool h264 = (kopf & 0x1F) == 7, hevc = ((kopf >> 1) & 0x3F) == 32;
    ASSERT_TRUE(h264 || hevc) << int(kopf);
    auto probe = ffprobe({"-f", h264 ? "h264" : "hevc", "-count_frames", "-select_streams", "v:0", "-show_entries",
                          "stream=nb_read_frames,width,height", "-of", "csv=p=0", datei.string()});
    ASSERT_EQ(probe.status, 0) << probe.fehler;
    EXPECT_EQ(probe.aus.rfind("640,480,", 0), 0u) << probe.aus;
    EXPECT_GE(std::atol(probe.aus.c_str() + 8), bilder) << probe.aus;
}

// The start line names the display's own size beside the stream's, and the
// display wish of bildschirm.txt where one is set.
TEST(Werkzeug, StartzeileMitBildschirmgroesseUndWunsch) {
    struct Fall {
        const char* name;
        std::optional<std::string> wunschdatei;
        std::string schluss;
    };
    const Fall faelle[] = {
        {"ohne Wunsch", std::nullopt, " - Automatik (folgt dem Hauptbildschirm)\n"},
        {"mit Wunsch", "v0-m0-s0\nBildschirm 1\n", " - Wunsch v0-m0-s0 (\"Bildschirm 1\")\n"},
    };
    const auto wunsch = umfeld().heim.daten() / "bildschirm.txt";
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        std::filesystem::create_directories(umfeld().heim.daten());
        std::filesystem::remove(wunsch);
        if (f.wunschdatei) std::ofstream(wunsch, std::ios::binary) << *f.wunschdatei;
        Dienst d({"--out", "320x240"});
        ASSERT_TRUE(d.warten_auf("Freigabe: an - der Host lauscht")) << d.protokoll() << d.hostprotokoll();
        ASSERT_TRUE(warten_bis([&] { return d.hostprotokoll().find("Bedienungshilfen-Freigabe") != std::string::npos; },
                               60s));
        const std::string p = d.hostprotokoll();
        const size_t anfang = p.find("\nBildschirm Kennung");
        ASSERT_NE(anfang, std::string::npos) << p;
        const std::string zeile = p.substr(anfang + 1, p.find('\n', anfang + 1) - anfang);
        EXPECT_NE(zeile.find(": 640x480, 0 Hz -> 320x240, "), std::string::npos) << zeile;
        EXPECT_TRUE(zeile.ends_with(f.schluss)) << zeile;
        EXPECT_EQ(d.beenden(), 0) << d.protokoll();
    }
    std::filesystem::remove(wunsch);
}

TEST(Werkzeug, DienstMitUnschreibbarerAufnahmeStartetNicht) {
    Dienst d({"--capture", "5", "/nicht/da/dienst.h264"});
    EXPECT_TRUE(d.warten_auf("Freigabe: Host nicht gestartet (5)")) << d.protokoll();
    EXPECT_NE(d.hostprotokoll().find("Ausgabedatei nicht schreibbar: /nicht/da/dienst.h264"), std::string::npos)
        << d.hostprotokoll();
    EXPECT_EQ(d.protokoll().find("Freigabe: an - der Host lauscht"), std::string::npos);
    EXPECT_EQ(d.beenden(), 0) << d.protokoll();
}

TEST(Werkzeug, FehlenderWertGiltAlsStandard) {
    auto r = werkzeug({"--capture", "--fps", "0", "--out", "1001x563", "--list"});
    // With --list only the list runs; the option checks of --capture do not.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.aus.find("ungueltig"), std::string::npos);
}

}  // namespace
}  // namespace vx::test

namespace vx::test {
namespace {

// A value that is missing, or that is the next option, is said so in the
// log and the default holds: "--capture" alone records 10 s into the data
// folder's file. A stream size is taken even, down to the next pair.
TEST(Werkzeug, FehlendeWerteUndGeradeStromgroesse) {
    struct Fall {
        const char* was;
        std::vector<std::string> argumente;
        std::vector<std::string> zeilen;
        std::vector<std::string> nicht;
    };
    const Fall faelle[] = {
        {"--capture as the last argument",
         {"--capture"},
         {"--capture: Wert 1 fehlt - der Standard gilt\n", "--capture: Wert 2 fehlt - der Standard gilt\n",
          "=== Aufnahme 10.0 s: ", "-> 640x480, 120 fps ==="},
         {}},
        {"--capture with seconds, then the next option",
         {"--out", "1001x563", "--capture", "1", "--fps", "60"},
         {"--capture: Wert 2 fehlt - der Standard gilt\n", "=== Aufnahme 1.0 s: ", "-> 1000x562, 60 fps ==="},
         {"Wert 1 fehlt"}},
    };
    const auto standarddatei = umfeld().heim.daten() / "vx.hevc";
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.was);
        std::filesystem::remove(standarddatei);
        const Kindergebnis r = werkzeug(f.argumente);
        EXPECT_EQ(r.status, 0) << r.aus << r.fehler;
        for (const auto& z : f.zeilen) EXPECT_NE(r.aus.find(z), std::string::npos) << z << "\n" << r.aus;
        for (const auto& z : f.nicht) EXPECT_EQ(r.aus.find(z), std::string::npos) << z << "\n" << r.aus;
        EXPECT_TRUE(std::filesystem::exists(standarddatei)) << r.aus;
    }
}

}  // namespace
}  // namespace vx::test
