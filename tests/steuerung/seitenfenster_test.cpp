// Pages of the real window without a picture, driven through its event
// handling and loop step: the connection status panel while the session
// state plays the connection (the status line goes from "Connecting" to the
// encryption line and to "Connected", a status text of the session goes
// before all three, the comparison code shows below the bar once the
// session has one), and the Updates page reached from the home page.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "src/oberflaeche/texte.h"
#include "src/oberflaeche/ui_text.h"
#include "src/steuerung/app.h"
#include "src/steuerung/ereignis.h"
#include "src/steuerung/fensterleben.h"
#include "src/steuerung/schleifenschritt.h"
#include "src/steuerung/zeichnen.h"
#include "tests/steuerung/farbfenster.h"
#include "tests/steuerung/fensterseite.h"

namespace vx {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t STATUS_CYAN = 0x00E5FF, STATUS_GRAU = 0x5D7183, STATUS_BERNSTEIN = 0xFFB300;

class Seitenfenster : public test::Fensterseite {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(test::Fensterseite::SetUp());
        schritte();
    }
    // The session page while a connection to 127.0.0.1:9 is being made.
    void verbinden() {
        {
            std::lock_guard lock(app_->sitzung->sperre);
            app_->sitzung->verbindungsziel = "127.0.0.1:9";
        }
        app_->ui.adresse = "127.0.0.1:9";
        app_->ui.seite = Seite::Sitzung;
        schritte();
    }
    void klicken(int x, int y) {
        ereignis_behandeln(*app_, fensterschale::Ereignis{fensterschale::ZeigerBewegt{x, y}});
        ereignis_behandeln(*app_, fensterschale::Ereignis{fensterschale::Maustaste{0, true}});
        ereignis_behandeln(*app_, fensterschale::Ereignis{fensterschale::Maustaste{0, false}});
        schritte();
    }
    void sitzung(const std::function<void(Sitzungsstand&)>& aendern) {
        {
            std::lock_guard lock(app_->sitzung->sperre);
            aendern(*app_->sitzung);
        }
        schritte();
    }
    // The window's rows around a baseline, and the same rows with only the
    // text drawn centred on the window's middle at that baseline.
    std::vector<uint32_t> fensterzeilen(int grundlinie) {
        return test::fensterzeilen(app_->fenster->sdl_fenster(), grundlinie - 14, 20);
    }
    std::vector<uint32_t> textzeilen(std::string_view text, uint32_t groesse, uint32_t farbe) {
        std::vector<uint32_t> pixel(size_t(B) * 20, 0);
        Leinwand l(pixel, B, 20);
        Oberflaeche& o = app_->ui.oberflaeche;
        text_zeichnen(o, l, B / 2 - textbreite(o, text, groesse, 1) / 2, 14, text, groesse, farbe, 1);
        return pixel;
    }
    bool zeigt(int grundlinie, std::string_view text, uint32_t groesse, uint32_t farbe) {
        return test::gleiche_schrift(fensterzeilen(grundlinie), textzeilen(text, groesse, farbe), farbe);
    }
    std::string t(TextKennung k) { return std::string(text_nachschlagen(sprache_englisch(), k)); }

    static constexpr int B = FENSTER_BREITE, H = FENSTER_HOEHE;
    static constexpr int STATUS = H / 2 + 4, CODE = H / 2 + 96;
};

TEST_F(Seitenfenster, StatuszeileFolgtDerVerbindung) {
    verbinden();
    ASSERT_FALSE(app_->ui.prozessorbild || app_->ui.bild_gezeigt);
    const std::string verschluesselt = t(TextKennung::Encryption) + " · " + t(TextKennung::EncryptionOn);
    const std::string code = t(TextKennung::SecuredWith) + " 318 604";

    EXPECT_TRUE(zeigt(STATUS, t(TextKennung::Connecting), 14, STATUS_GRAU));
    EXPECT_FALSE(zeigt(CODE, code, 12, STATUS_GRAU));

    sitzung([](Sitzungsstand& s) { s.vergleichscode_text = "318 604"; });
    EXPECT_TRUE(zeigt(STATUS, verschluesselt, 14, STATUS_CYAN));
    EXPECT_TRUE(zeigt(CODE, code, 12, STATUS_GRAU));

    sitzung([](Sitzungsstand& s) { s.codec_bekannt = true; });
    EXPECT_TRUE(zeigt(STATUS, t(TextKennung::Connected), 14, STATUS_CYAN));
    EXPECT_TRUE(zeigt(CODE, code, 12, STATUS_GRAU));

    // A status text of the session goes before all three; the code stays.
    sitzung([](Sitzungsstand& s) { s.lagekennung = TextKennung::Reconnecting; });
    EXPECT_TRUE(zeigt(STATUS, t(TextKennung::Reconnecting), 14, STATUS_BERNSTEIN));
    EXPECT_TRUE(zeigt(CODE, code, 12, STATUS_GRAU));
}

// The home page's Updates button opens the Updates page (title at its top,
// P = 680 wide from X = 300, Y = 150 in the 1280 x 720 window); its first
// row switches automatic checks off (and installing with them) and its box
// shows it at once; Back leads home.
TEST_F(Seitenfenster, UpdatesseiteUeberDenKnopfDerStartseite) {
    constexpr int X = 300, Y = 150;
    ASSERT_EQ(app_->ui.seite, Seite::Start);
    app_->einstellungen.updates_pruefen = true;
    app_->einstellungen.updates_auto = true;
    klicken(B - 85, 30);
    ASSERT_EQ(app_->ui.seite, Seite::Updates);
    EXPECT_TRUE(zeigt(Y + 28, t(TextKennung::UpdatesTitle), 22, STATUS_CYAN));
    // The check mark's first pixel in the first row's box at (X + 26, Y + 86).
    const auto haken = [&] { return test::fensterzeilen(app_->fenster->sdl_fenster(), Y + 92, 1)[size_t(X + 28)]; };
    EXPECT_TRUE(test::farbe_nahe(haken(), STATUS_CYAN, 8));

    klicken(B / 2, Y + 90);
    EXPECT_FALSE(app_->einstellungen.updates_pruefen);
    EXPECT_FALSE(app_->einstellungen.updates_auto) << "no automatic install without automatic checks";
    EXPECT_FALSE(test::farbe_nahe(haken(), STATUS_CYAN, 8));

    // Two buttons of (680 - 10) / 2: Check now, then Back.
    klicken(X + 335 + 10 + 160, Y + 350);
    EXPECT_EQ(app_->ui.seite, Seite::Start);
}

}  // namespace
}  // namespace vx
