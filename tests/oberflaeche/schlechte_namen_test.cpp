// Host names as anyone on the network may announce them, and a list of a
// thousand hosts: drawn without touching memory beyond the canvas, shortened
// to their row, and the list scrolls to its end.
#include <gtest/gtest.h>

#include <chrono>

#include "src/oberflaeche/ui_text.h"
#include "tests/oberflaeche/gemeinsam.h"
#include "tests/werkzeug/szenen.h"

namespace vx {
namespace {

using test::BLOCK;
using test::L;
using test::T;

void geraet(test::Szene& s, std::string name, uint32_t nummer, std::optional<uint32_t> id) {
    GefundenesGeraet g;
    g.name = std::move(name);
    g.adresse.ip = {10, uint8_t(nummer >> 16), uint8_t(nummer >> 8), uint8_t(nummer)};
    g.adresse.port = 9001;
    g.geraete_id = id;
    g.zuletzt = s.dienste.jetzt_;
    g.seit = s.dienste.jetzt_;
    s.dienste.geraete_.geraete[g.adresse.text()] = g;
}

// The page drawn into a canvas in the middle of a larger buffer whose
// guard words must stay as they were.
void mit_waechtern_zeichnen(test::Szene& s) {
    constexpr size_t W = 900, H = 700, RAND = 4096;
    std::vector<uint32_t> puffer(W * H + 2 * RAND, 0xA5A5A5A5u);
    std::swap(s.app.oberflaeche, test::szenenschriften());
    Leinwand l(std::span<uint32_t>(puffer).subspan(RAND, W * H), W, H);
    oberflaeche_zeichnen(s.app, s.dienste, l, int32_t(W), int32_t(H));
    std::swap(s.app.oberflaeche, test::szenenschriften());
    for (size_t i = 0; i < RAND; ++i) {
        ASSERT_EQ(puffer[i], 0xA5A5A5A5u);
        ASSERT_EQ(puffer[RAND + W * H + i], 0xA5A5A5A5u);
    }
}

TEST(SchlechteNamen, BleibenInIhrerZeile) {
    const std::string namen[] = {
        std::string("Steuer\x01\x1b[31m\x7f\xc2\x85zeichen"),
        "\u202Eevil\u202C \u200F\u05E9\u05DC\u05D5\u05DD\u200E",
        std::string(10000, 'M'),
        std::string("kaputt\xff\xfe\xc3(\xe2\x82", 13) + std::string("\xf0\x9f", 2),
        std::string(10000, '\xe6'),
    };
    for (const std::string& name : namen) {
        auto s = test::szene_bauen("start", sprache_englisch());
        s->dienste.geraete_.geraete.clear();
        geraet(*s, name, 1, 123456789);
        s->app.adresse = name;  // typed text as long and as broken
        s->app.oberflaeche.zeiger_x = 300;
        s->app.oberflaeche.zeiger_y = T + 174 + 15;
        s->app.oberflaeche.klick = 1;
        mit_waechtern_zeichnen(*s);
        // The row's name is shortened to the room the row leaves it.
        Oberflaeche& o = test::szenenschriften();
        const int32_t g = textbreite(o, "ID 123 456 789", 13, 1);
        const std::string kurz = text_kuerzen(o, name, (560 - 24 + 18) - g - 56, 15, 1);
        EXPECT_LE(textbreite(o, kurz, 15, 1), (560 - 24 + 18) - g - 56);
    }
}

TEST(SchlechteNamen, TausendHostsRollenBisZumEnde) {
    auto s = test::szene_bauen("start", sprache_englisch());
    for (uint32_t i = 0; i < 1000; ++i) geraet(*s, "Host " + std::to_string(100000 + i), i + 1, 200000 + i);
    s->app.listen_versatz = 5000;
    const auto beginn = std::chrono::steady_clock::now();
    auto bild = test::szene_zeichnen(*s, 900, 700);
    const auto dauer = std::chrono::steady_clock::now() - beginn;
    // The known two sort first; 1002 rows in all, the last four shown.
    EXPECT_EQ(s->app.listen_versatz, 998u);
    EXPECT_EQ(s->app.oberflaeche.listenzeilen_gesamt, 1002u);
    // A click on the last visible row picks the last host.
    s->app.oberflaeche.zeiger_x = 300;
    s->app.oberflaeche.zeiger_y = T + 174 + 3 * 34 + 15;
    s->app.oberflaeche.klick = 1;
    bild = test::szene_zeichnen(*s, 900, 700);
    ASSERT_TRUE(bild.aktionen.startseite);
    EXPECT_EQ(bild.aktionen.startseite->name, "Host 100999");
    // The thumb is 12 pixels (528 / 1002 is less) and sits at the bottom.
    // The thumb is mostly cyan over whatever background lies below it.
    const auto daumen = [&](int32_t y) {
        const uint32_t p = bild.pixel[size_t(y) * 900 + size_t(L + 560 - 8)];
        return ((p >> 8) & 0xFF) > 0x80 && (p & 0xFF) > 0x80;
    };
    EXPECT_TRUE(daumen(T + 174 + 132 - 1));
    EXPECT_TRUE(daumen(T + 174 + 132 - 12));
    EXPECT_FALSE(daumen(T + 174 + 132 - 13));
    std::cout << "[ info ] home page with 1000 hosts: "
              << std::chrono::duration<double, std::milli>(dauer).count() << " ms (sanitizer build)\n";
}

}  // namespace
}  // namespace vx
