// Draws one page of the interface with fixed sample data into a BMP file:
//   szenenbild DATEI [SPRACHE [SZENE[@BxH]]]
// Defaults: ui.bmp, de, start. Ends with status 1 when the file could not
// be written.
#include <cstdio>
#include <string>

#include "src/oberflaeche/bilddatei.h"
#include "tests/werkzeug/szenen.h"

int main(int argc, char** argv) {
    const std::string datei = argc > 1 ? argv[1] : "ui.bmp";
    const vx::Sprache& sprache = vx::sprache_waehlen(argc > 2 ? argv[2] : "de");
    std::string name = argc > 3 ? argv[3] : "start";
    uint64_t breite = 0, hoehe = 0;
    vx::test::szenengroesse(name, breite, hoehe);
    auto szene = vx::test::szene_bauen(name, sprache);
    const auto bild = vx::test::szene_zeichnen(*szene, breite, hoehe);
    const auto status = vx::bmp_schreiben(datei, bild.breite, bild.hoehe, bild.pixel, sprache);
    if (!status.ok()) {
        std::fprintf(stderr, "%s\n", status.fehler().text.c_str());
        return 1;
    }
    return 0;
}
