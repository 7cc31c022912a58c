// The display test without a window: the program's run on this machine,
// its bad inputs, and a deliberately wrong conversion caught by the
// per-format check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "src/diagnose/anzeigetest.h"
#include "src/diagnose/bildzeit.h"
#include "plattform/codecstatus.h"
#include "plattform/grafik.h"
#include "src/diagnose/testbild.h"
#include "tests/diagnose/ordnerinhalt.h"
#include "tests/werkzeug/kindprozess.h"
#include "tests/werkzeug/testhilfe.h"
#include "tests/werkzeug/xserver.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Matches at any position, so expected strings carry a leading or trailing "\n" where the start or
// end of a printed line matters.
bool enthaelt(const std::string& text, const std::string& teil) { return text.find(teil) != std::string::npos; }

// Starts the real program as a child process and judges it by exit status, printed text and the
// files in its folder. The line checks pin exact column widths, so a change to the program's print
// format has to be carried over here.
TEST(Anzeigetest, BestehtAufDiesemRechner) {
    test::Heim heim;
    const fs::path ordner = heim.heim() / "bilder" / "neu";
    // The frame-time probe at its end pushes 720 pictures of 2560 x 1440
    // through a software rasteriser: minutes on a loaded machine.
    auto e = test::kind_laufen(::vx::test::programm(), {"--anzeigetest", ordner.string()}, heim.umgebung(), {}, 2400s);
    // A run that was cut short holds only part of its output, so the test stops here instead of
    // reporting the remaining lines one by one as absent.
    ASSERT_FALSE(e.abgebrochen) << e.aus;
    EXPECT_EQ(e.status, 0) << e.aus << e.fehler;
    EXPECT_TRUE(e.aus.starts_with("Anzeigetest: OpenGL ohne Fenster (EGL), Bilder nach " + ordner.string() + "\n"))
        << e.aus;
    EXPECT_TRUE(enthaelt(e.aus, "\nGeraet: ")) << e.aus;
    EXPECT_TRUE(e.aus.ends_with("\nAnzeigetest bestanden\n")) << e.aus;
    EXPECT_FALSE(enthaelt(e.aus, "FEHLER")) << e.aus;
    // The format name is padded to 16 columns, the size takes 10 and the label 12: "xf44" gets 12
    // blanks, then " 257x131  ", then "1:1         ". Eight formats, two sizes and four labels
    // give 64 expected lines, each with a deviation of exactly 0. A name longer than 16 characters
    // would make the unsigned subtraction wrap.
    for (const char* format : {"xf44", "x444", "444f", "444v", "xf20", "x420", "420f", "420v"})
        for (const char* groesse : {" 257x131  ", "1920x1080 "})
            for (const char* label : {"1:1         ", "skaliert    ", "pixelgenau  ", "RGB-Upload  "})
                EXPECT_TRUE(enthaelt(e.aus, std::string(format) + std::string(16 - std::strlen(format), ' ') +
                                                groesse + label + "max   0  mittel 0.0000  ok\n"))
                    << format << groesse << label;
    // BT.601 lines are expected for the four formats without a leading x.
    for (const char* format : {"444v", "420v", "444f", "420f"})
        for (const char* groesse : {" 257x131  ", "1920x1080 "})
            EXPECT_TRUE(enthaelt(e.aus, std::string(format) + std::string(16 - std::strlen(format), ' ') + groesse +
                                            "BT.601      max   0  mittel 0.0000  ok\n"))
                << format << groesse;
    // Here the name includes " PQ", so its 7 characters are followed by 9 blanks. The figures are
    // not pinned, because these conversions may deviate within a tolerance; only the closing "ok"
    // counts.
    for (const char* format : {"xf44 PQ", "xf20 PQ", "x444 PQ"})
        for (const char* groesse : {" 257x131  ", "1920x1080 "})
            for (const char* label : {"PQ-SDR      ", "PQ-EDR      ", "EDR-Stufe-2 ", "Kopfraum    ", "wie am Host ",
                                      "zurueck-SDR "}) {
                const std::string kopf = std::string(format) + std::string(16 - std::strlen(format), ' ') + groesse + label;
                const size_t stelle = e.aus.find(kopf);
                // Has to be fatal: substr below would throw if it were given npos as its start.
                ASSERT_NE(stelle, std::string::npos) << kopf;
                // Cuts out the rest of this one line, so that an "ok" from a later line cannot
                // satisfy the check.
                EXPECT_TRUE(e.aus.substr(stelle, e.aus.find('\n', stelle) - stelle).ends_with("  ok")) << kopf;
            }
    EXPECT_TRUE(enthaelt(e.aus, "\nGefaltet: 4:2:0 doppelter Groesse zurueck nach 4:4:4 - gegen natives 4:4:4 und den "
                                "Prozessor, Toleranz 0\n"));
    EXPECT_FALSE(enthaelt(e.aus, "DANEBEN")) << e.aus;
    for (const char* format : {"xf44", "x444", "444f", "444v"})
        for (const char* groesse : {" 257x131  ", "1920x1080 "}) {
            // The folded lines use a layout of their own: no padding to 16 columns, but the word
            // "gefaltet" between name and size.
            const std::string kopf = std::string(format) + " gefaltet   " + groesse;
            for (const char* zeile : {"SDR gefaltet max   0", "SDR nativ   max   0", "SDR gestreut gefaltet max   0"})
                EXPECT_TRUE(enthaelt(e.aus, kopf + zeile)) << kopf << zeile;
            // PQ lines are expected for xf44 and x444 only; 444f and 444v end with the three SDR
            // lines.
            if (format[0] != 'x') continue;
            for (const char* zeile : {"PQ (SDR-Schirm): gleich\n", "PQ (EDR): gleich\n", "PQ gestreut (SDR-Schirm): gleich\n",
                                      "PQ gestreut (EDR): gleich\n"})
                EXPECT_TRUE(enthaelt(e.aus, kopf + zeile)) << kopf << zeile;
        }
    // The frame-time probe prints its lines in each mode; its figures do not
    // touch the verdict.
    for (const char* art : {") im 120-Hz-Takt", ", PQ nach SDR) im 120-Hz-Takt", ", PQ nach EDR) im 120-Hz-Takt"}) {
        const size_t stelle = e.aus.find(art);
        ASSERT_NE(stelle, std::string::npos) << art << e.aus;
        // Steps back to the start of the line holding the match. With no newline before it, rfind
        // gives npos and adding 1 wraps to 0, the start of the text.
        const size_t anfang = e.aus.rfind('\n', stelle) + 1;
        EXPECT_TRUE(e.aus.substr(anfang).starts_with("Bildzeit 1440p: 240 Bilder 2560x1440 (")) << art;
        const size_t urteil = e.aus.find("(ohne Decodieren und ohne den Bildwechsel bis auf den Schirm)\n", stelle);
        EXPECT_NE(urteil, std::string::npos) << art;
        // The three timing lines must stand between the probe's heading and its closing line. One
        // that is absent yields npos, the largest size_t, and so fails the same comparison.
        for (const char* zeile : {"\n  Fensterfaden (anstossen, hochladen):  Mittel ", "\n  Karte (Stufe 1 + 2):                  Mittel ",
                                  "\n  Abgabe bis fertig:                    Mittel "})
            EXPECT_LT(e.aus.find(zeile, stelle), urteil) << art << zeile;
    }
    // Exact comparisons write nothing; the drawn interface and PQ on SDR
    // keep within their tolerance and leave only difference pictures.
    for (const auto& name : test::dateinamen(ordner)) EXPECT_TRUE(name.ends_with("-diff.bmp")) << name;
}

// Two folders that cannot be created: one below a regular file, one inside /proc. Neither depends
// on permission bits, so the test also holds when run as root.
TEST(Anzeigetest, OrdnerOhneSchreibrecht) {
    test::Heim heim;
    std::ofstream(heim.heim() / "datei") << "x";
    for (const fs::path& ordner : {heim.heim() / "datei" / "unter", fs::path("/proc/vx-anzeigetest")}) {
        auto e = test::kind_laufen(::vx::test::programm(), {"--anzeigetest", ordner.string()}, heim.umgebung(), {}, 120s);
        EXPECT_EQ(e.status, 1) << e.aus;
        EXPECT_TRUE(enthaelt(e.aus, "Anzeigetest: in den Ordner " + ordner.string() + " laesst sich nicht schreiben: "))
            << e.aus;
        // No device line may appear: the folder is tried before the graphics device is reported.
        EXPECT_FALSE(enthaelt(e.aus, "Geraet")) << e.aus;
        EXPECT_FALSE(enthaelt(e.aus, "Anzeigetest bestanden")) << e.aus;
    }
}

// The variable names a file that nobody creates, so the run must end with status 1 and give its
// EGL error in the device line.
TEST(Anzeigetest, OhneGrafikgeraet) {
    test::Heim heim;
    auto umgebung = heim.umgebung();
    // The EGL dispatcher finds no driver at all.
    umgebung["__EGL_VENDOR_LIBRARY_FILENAMES"] = (heim.heim() / "kein-treiber.json").string();
    auto e = test::kind_laufen(::vx::test::programm(), {"--anzeigetest", (heim.heim() / "b").string()}, umgebung, {}, 120s);
    EXPECT_EQ(e.status, 1) << e.aus;
    EXPECT_TRUE(enthaelt(e.aus, "\nGeraet: EGL ")) << e.aus;
    EXPECT_FALSE(enthaelt(e.aus, "bestanden")) << e.aus;
    // Without a folder the pictures would go to the working folder.
    e = test::kind_laufen(::vx::test::programm(), {"--anzeigetest"}, umgebung, {}, 120s);
    EXPECT_EQ(e.status, 1) << e.aus;
    EXPECT_TRUE(e.aus.starts_with("Anzeigetest: OpenGL ohne Fenster (EGL), Bilder nach .\nGeraet: EGL ")) << e.aus;
}

// Calls the checks directly in this process. One home is shared by the whole suite, while each
// test gets a freshly built display, its own picture folder and a memory stream that collects the
// printed lines.
class Stufe : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        heim_ = new test::Heim();
        heim_->fuer_diesen_prozess();
    }
    static void TearDownTestSuite() {
        delete heim_;
        heim_ = nullptr;
    }
    void SetUp() override {
        // If this fails, the assertion leaves SetUp before the stream is opened. TearDown still
        // runs then, which is why it tests aus_ for null; free accepts the null text_.
        auto a = GlAnzeige::shader_bauen();
        ASSERT_TRUE(a) << a.fehler().text;
        anzeige_ = std::move(*a);
        aus_ = open_memstream(&text_, &laenge_);
    }
    void TearDown() override {
        // Close before free: the stream owns the buffer's growth until fclose, which also sets
        // text_ and laenge_ a last time.
        if (aus_) std::fclose(aus_);
        std::free(text_);
    }
    // text_ and laenge_ are valid only after a flush, and a later write may move the buffer, hence
    // the copy. The result holds everything printed since SetUp, not just the latest check's
    // lines.
    std::string ausgabe() {
        std::fflush(aus_);
        return std::string(text_, laenge_);
    }

    static test::Heim* heim_;
    std::unique_ptr<GlAnzeige> anzeige_;
    Oberflaeche oberflaeche_;
    test::TempOrdner ordner_;
    std::FILE* aus_ = nullptr;
    char* text_ = nullptr;
    size_t laenge_ = 0;
};
test::Heim* Stufe::heim_ = nullptr;

TEST_F(Stufe, FalscheMatrixFaelltAuf) {
    // The last field names the format that gets the wrong conversion; nullopt, as in the next
    // test, leaves it off.
    Anzeigetestlauf lauf{*anzeige_, oberflaeche_, {aus_, ordner_.pfad(), nullptr}, FORMAT_444V};
    EXPECT_FALSE(darstellung_pruefen(lauf, FORMAT_444V, 257, 131));
    const std::string zeilen = ausgabe();
    // The size of the deviation is left open; what counts is that it breaks the tolerance of 0.
    EXPECT_TRUE(enthaelt(zeilen, "444v             257x131  1:1         max ")) << zeilen;
    EXPECT_TRUE(enthaelt(zeilen, "FEHLER (Toleranz 0)\n")) << zeilen;
    const auto namen = test::dateinamen(ordner_.pfad());
    // A failed comparison leaves the processor's picture, the graphics card's picture and their
    // difference, named by format, size and label.
    for (const char* n : {"444v-257x131-1:1-diff.bmp", "444v-257x131-1:1-cpu.bmp", "444v-257x131-1:1-gpu.bmp",
                          "444v-257x131-skaliert-cpu.bmp", "444v-257x131-pixelgenau-gpu.bmp"})
        EXPECT_TRUE(namen.count(n)) << n;

    // Other formats keep their own matrix under the same switch.
    EXPECT_TRUE(darstellung_pruefen(lauf, FORMAT_420V, 257, 131)) << ausgabe();
    EXPECT_TRUE(bt601_pruefen(lauf, FORMAT_444V, 257, 131)) << ausgabe();
    // The folder is read afresh, since namen was filled before the 420v check ran.
    EXPECT_FALSE(test::dateinamen(ordner_.pfad()).count("420v-257x131-1:1-diff.bmp"));
    // The upload of the processor picture round-trips whatever it holds.
    EXPECT_FALSE(test::dateinamen(ordner_.pfad()).count("444v-257x131-RGB-Upload-diff.bmp"));
}

// Both checks must return false with one line of explanation when no sample picture can be made,
// first for an unknown format, then for a width of 0. Comparing the whole output shows that
// nothing else was printed.
TEST_F(Stufe, ProbebildFehlt) {
    Anzeigetestlauf lauf{*anzeige_, oberflaeche_, {aus_, ordner_.pfad(), nullptr}, std::nullopt};
    EXPECT_FALSE(darstellung_pruefen(lauf, FORMAT_BGRA, 257, 131));
    EXPECT_FALSE(bt601_pruefen(lauf, FORMAT_444V, 0, 131));
    EXPECT_EQ(ausgabe(), "BGRA             257x131  kein Probebild: Format BGRA unbekannt\n"
                         "444v               0x131  BT.601: kein Probebild: pixelpuffer_anlegen 444v 0x131: Status -6681\n");
}

// The frame-time probe's target texture is made before the clock starts:
// when it cannot be made the probe says so in one line, before any picture.
TEST_F(Stufe, BildzeitOhneZieltexturEndetVorDemErstenBild) {
    codec::hardware_abschalten(true);  // synthetic pictures at once
    gl::test::texturen_scheitern(true);
    bildzeit_messen(*anzeige_, oberflaeche_, Bildzeitmodus::Sdr, aus_);
    // Both switches are set back before the expectations, so tests that follow in this process run
    // with them off.
    gl::test::texturen_scheitern(false);
    codec::hardware_abschalten(false);
    const std::string zeilen = ausgabe();
    EXPECT_TRUE(enthaelt(zeilen, " - synthetische Bilder\n")) << zeilen;
    EXPECT_TRUE(enthaelt(zeilen, "\nBildzeit: glTextureStorage2D 2560x1440 Format 32856 lieferte nichts\n")) << zeilen;
    EXPECT_FALSE(enthaelt(zeilen, "Bild 0")) << zeilen;
    EXPECT_FALSE(enthaelt(zeilen, "Bildzeit 1440p")) << zeilen;
}

}  // namespace
}  // namespace vx
