// Scenes of the drawn interface: a page, panel or overlay in a chosen state
// with built-in sample data, drawn through the page frame onto a fresh
// canvas. The screenshot mode writes them as pictures; tests draw them for
// golden pictures and click tables.
//
// A scene is one entry of the table in szenen.cpp: its name (or a prefix
// that a whole family of names shares), whether it is drawn over a remote
// picture, and the function that fills in its sample data.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/oberflaeche/hosttafel.h"
#include "src/oberflaeche/seitenrahmen.h"

namespace vx {

// Sample data of a scene: the application's fields and the services the
// frame asks, with a session state and found devices of their own.
class Szenendienste : public Seitendienste {
public:
    Szenendienste();
    Zeitpunkt jetzt() override { return jetzt_; }
    const Einstellungen& einstellungen() override { return einstellungen_; }
    Sitzungsstand* sitzung() override { return &sitzung_; }
    Geraeteliste* geraeteliste() override { return &geraete_; }
    std::string geraetename() override { return "Schreibtisch"; }
    std::optional<Hostrolle> hostrolle() override { return rolle_; }
    bool menueleiste_steht() override { return menueleiste_; }
    Fensterwerte fensterwerte() override { return fenster_; }
    std::optional<BenchmarkAnsicht> benchmark_ansicht() override { return benchmark_; }
    Tastenwerte tastenwerte() override { return tasten_; }
    int anmeldung_stand() override { return anmeldung_; }

    Zeitpunkt jetzt_;
    Einstellungen einstellungen_;
    Sitzungsstand sitzung_;
    Geraeteliste geraete_;
    std::optional<Hostrolle> rolle_;
    bool menueleiste_ = true;
    Fensterwerte fenster_;
    std::optional<BenchmarkAnsicht> benchmark_;
    Tastenwerte tasten_;
    int anmeldung_ = 1;  // the login item off
};

// What the pointer rests over in a scene that shows a hover state. It is
// placed when the scene is drawn, from where the page puts that control in
// the language and at the size of the picture.
enum class Zeigerziel : uint8_t {
    Keins,
    ErsteListenzeile,   // the first row of the page's list
    ZweiteListenzeile,  // its second row
    Prozessordecoder,   // the Display tab's choice of the processor decoder
};

struct Szene {
    Fensterstand app;
    Szenendienste dienste;
    // Drawn over a remote picture: the canvas gets a synthetic backdrop first.
    bool ueber_bild = false;
    // A panel of the host engine in its own window, centred on a backdrop
    // that stands in for the desktop, with what was typed into its fields.
    std::optional<HosttafelAnsicht> tafel;
    HosttafelEingabe tafel_eingabe;
    Zeigerziel zeigerziel = Zeigerziel::Keins;
};

// A scene name as written: the name proper, and what follows the first ":"
// ("hinweis:3") with its value when it is an unsigned decimal number (an
// optional leading "+").
struct Szenenname {
    std::string name;
    std::optional<std::string> zusatz;
    std::optional<uint64_t> zahl;
};
Szenenname szenenname_lesen(std::string_view geschrieben);

// Whether a name (without ":N") is a scene of the table.
bool szene_bekannt(std::string_view name);

// One name per scene of the table, in table order; a family is listed by its
// prefix (for error messages and for drawing every scene once).
std::vector<std::string> szenennamen();

// The scene's state with its sample data, before drawing; a name that is not
// in the table gives the home page. `geschrieben` may carry ":N".
std::unique_ptr<Szene> szene_bauen(std::string_view geschrieben, const Sprache& sprache);

struct Szenenbild {
    uint64_t breite = 0, hoehe = 0;
    std::vector<uint32_t> pixel;
    OberflaechenAktionen aktionen;
    // Something was drawn into the guard rows above or below the canvas.
    bool ausserhalb_gezeichnet = false;
};

// Draws one frame of the scene onto a fresh canvas (all zero) that lies
// between guard rows, with the fonts of `schriften` (lent for the frame,
// their glyph cache grows). Both sizes must lie in 1..7680.
Szenenbild szene_zeichnen(Szene& szene, Oberflaeche& schriften, uint64_t breite, uint64_t hoehe);

}  // namespace vx
