// Pages of the drawn interface with fixed sample data, drawn through the
// page frame into a canvas: for golden pictures, click tables and a look by
// eye. Scene names follow the screenshot mode's ("start", "zugangwarten",
// "erststart", ...), plus "verbinden" (the status panel while connecting)
// and "erststartwahl" (the wizard's usage page).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "src/oberflaeche/seitenrahmen.h"

namespace vx::test {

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
    std::vector<Hinweistext> juengste_hinweise(const Sprache&, Zeitpunkt) override { return hinweise_; }

    Zeitpunkt jetzt_;
    Einstellungen einstellungen_;
    Sitzungsstand sitzung_;
    Geraeteliste geraete_;
    std::optional<Hostrolle> rolle_;
    bool menueleiste_ = true;
    std::vector<Hinweistext> hinweise_;
};

struct Szene {
    Fensterstand app;
    Szenendienste dienste;
};

// The scene's state with its sample data, before drawing; unknown names give
// the home page. `name` may carry ":N" (ignored here).
std::unique_ptr<Szene> szene_bauen(std::string_view name, const Sprache& sprache);

// The default canvas size of a scene (900 x 700), or the "@WxH" suffix when
// both lie in 320..7680; `name` loses the suffix.
void szenengroesse(std::string& name, uint64_t& breite, uint64_t& hoehe);

struct Szenenbild {
    uint64_t breite = 0, hoehe = 0;
    std::vector<uint32_t> pixel;
    OberflaechenAktionen aktionen;
};

// Draws one frame of the scene onto a fresh canvas (all zero).
Szenenbild szene_zeichnen(Szene& szene, uint64_t breite, uint64_t hoehe);

// Fonts are loaded once per process.
Oberflaeche& szenenschriften();

}  // namespace vx::test
