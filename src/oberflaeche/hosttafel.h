// The host's panels (allow question, confirmation, password, device name)
// drawn in a small window of their own: a column of labels and fields and
// a row of buttons at the trailing edge, in the interface's look. No state:
// the description comes from the host engine, the typed texts and the
// focused field are the window's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "src/oberflaeche/leinwand.h"
#include "src/oberflaeche/schriften.h"

namespace vx {

struct HosttafelAnsicht {
    enum class Art : int32_t { Text = 0, Code = 1, Feld = 2, Geheimfeld = 3, Hinweis = 4, Fehler = 5 };
    enum class Taste : int32_t { Keine = 0, Eingabe = 1, Escape = 2 };
    struct Element {
        Art art = Art::Text;
        std::string text;
        int32_t abstand_nach = 0;
    };
    struct Knopf {
        std::string text;
        bool aktiv = true;
        Taste taste = Taste::Keine;
        bool zerstoererisch = false;
    };
    int32_t tafel = 0;
    uint64_t runde = 0;
    std::string titel;
    int32_t breite = 340;  // the column, insets excluded
    int32_t abstand = 10;  // between the column's elements
    bool schwebend = false;
    bool fokus_nehmen = true;
    bool felder_aktiv = true;
    std::vector<Element> elemente;
    std::vector<Knopf> knoepfe;
};

// What was typed into the fields (in element order), which has the focus,
// and whether its whole text is selected.
struct HosttafelEingabe {
    std::vector<std::string> felder;
    size_t fokus = 0;
    bool markiert = false;
};

// Where the panel's parts lie, for clicks.
struct HosttafelFlaechen {
    int32_t breite = 0, hoehe = 0;
    std::vector<Rechteck> knoepfe;
    std::vector<Rechteck> felder;
};

// The panel's size and parts; with a canvas also draws it (the canvas must
// be at least that large).
HosttafelFlaechen hosttafel_zeichnen(Oberflaeche& o, Leinwand* l, const HosttafelAnsicht& a,
                                     const HosttafelEingabe& eingabe);

}  // namespace vx
