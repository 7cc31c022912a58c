// The host's panels on this screen: each panel the host engine describes
// gets a small window of its own, drawn with the interface's fonts and
// look; clicks, keys and typed text go back to the engine.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/vx_host.h"
#include "plattform/fensterschale.h"
#include "src/oberflaeche/hosttafel.h"

namespace vx {

// The engine's description as the drawing reads it, with every count and
// length bounded.
HosttafelAnsicht hosttafel_ansicht(const TafelBild& b);

// A panel's name in the log ("Zulassen", "Passwort", ...).
const char* hosttafel_name(int32_t tafel);

// One field's undo and redo steps within a showing, bounded; a field may
// hold a password, so every text is wiped as it is dropped.
class Feldverlauf {
public:
    enum class Schritt : uint8_t { Keiner, Tippen, Loeschen, Einzeln };
    Feldverlauf() = default;
    ~Feldverlauf() { leeren(); }
    Feldverlauf(Feldverlauf&&) = default;
    Feldverlauf& operator=(Feldverlauf&&) = default;
    Feldverlauf(const Feldverlauf&) = delete;
    Feldverlauf& operator=(const Feldverlauf&) = delete;

    // Before an edit of the kind: `stand` becomes a step back, unless the
    // edit goes on a run of typing or deleting; redo steps are dropped.
    void vor_aenderung(const std::string& stand, Schritt art);
    // A run of typing or deleting ends (the focus moved, text was selected).
    void abschliessen() { letzte_ = Schritt::Keiner; }
    // Undo and redo: the field takes the step's text; false when none.
    bool zuruecknehmen(std::string& feld);
    bool wiederholen(std::string& feld);
    void leeren();

private:
    std::vector<std::string> zurueck_, vor_;
    Schritt letzte_ = Schritt::Keiner;
};

class Tafelfenster {
public:
    Tafelfenster(fensterschale::Schale& schale, Oberflaeche& schriften) : schale_(schale), schriften_(schriften) {}
    // Unregisters from the engine and closes every panel.
    ~Tafelfenster();
    Tafelfenster(const Tafelfenster&) = delete;
    Tafelfenster& operator=(const Tafelfenster&) = delete;

    // From now on the engine shows its panels here.
    void anmelden();
    void ereignis(const fensterschale::Tafelereignis& e);

private:
    struct Offen {
        HosttafelAnsicht ansicht;
        HosttafelEingabe eingabe;
        std::vector<Feldverlauf> verlauf;  // one per field
        // The last key went with Control or Super: the text it typed (Super
        // lets the letter through) belongs to the shortcut, not the field.
        bool befehl_zuletzt;  // false as the showing is made (value-initialised)
        HosttafelFlaechen flaechen;
        std::unique_ptr<fensterschale::Fenster> fenster;
    };

    static void zeigen_rueckruf(void* kontext, const TafelBild* bild);
    static void schliessen_rueckruf(void* kontext, int32_t tafel);
    void zeigen(HosttafelAnsicht a);
    void schliessen(int32_t tafel);
    void zeichnen(Offen& o);
    void knopf(Offen& o, size_t index);
    void taste(Offen& o, const fensterschale::Taste& t);
    void getippt(Offen& o, const std::string& text);
    Offen* finden(uint32_t fenster);

    fensterschale::Schale& schale_;
    Oberflaeche& schriften_;
    bool angemeldet_ = false;
    std::array<std::optional<Offen>, TAFEL_ANZAHL> tafeln_;
};

}  // namespace vx
