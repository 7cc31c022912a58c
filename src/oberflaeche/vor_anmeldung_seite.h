// The access-before-sign-in page: which of the allowed devices may reach
// this computer's sign-in screen, with check boxes, Save, Remove and Back.
// Nothing in the application opens it yet; the screenshot mode draws it with
// sample data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/kern/textkennung.h"
#include "src/oberflaeche/leinwand.h"
#include "src/oberflaeche/schriften.h"
#include "src/oberflaeche/texte.h"

namespace vx {

struct VorAnmeldungGeraet {
    std::string name;
    uint32_t id = 0;
    bool bekannt = false;  // in this account's list of allowed devices
    bool gewaehlt = false;
};

// Kept by the application; only the controller changes it.
struct VorAnmeldungStand {
    std::vector<VorAnmeldungGeraet> geraete;
    std::optional<uint32_t> eigene_id;
    uint64_t versatz = 0;  // index of the first device shown
    std::optional<TextKennung> status;
    bool eingerichtet = false;   // set up on this computer
    bool eigenes_konto = false;  // by this user account: the list may be edited
    bool freigabe_an = false;
    bool beschaeftigt = false;   // a request is in progress
    bool gesperrt = false;       // the list may not be changed at the moment
};

struct VorAnmeldungAktion {
    enum class Art : uint8_t { Keine, Zurueck, GeraetUmschalten, Speichern, ZugriffEntfernen, Blaettern };
    Art art = Art::Keine;
    uint8_t richtung = 0;  // paging: 0 towards the start, 1 towards the end
    uint64_t wert = 0;     // the device's index, or the rows to page by
    bool operator==(const VorAnmeldungAktion&) const = default;
};

VorAnmeldungAktion vor_anmeldung_seite_zeichnen(Oberflaeche& ui, Leinwand& leinwand, const Sprache& sprache,
                                                const VorAnmeldungStand& stand);

// What a click changes in the page's state: a device's selection (only while
// the list may be changed and the index lies in it) and the first row shown
// (towards the end at most to the last device, towards the start at least to
// 0). Back, Save and Remove are the controller's.
void vor_anmeldung_anwenden(VorAnmeldungStand& stand, const VorAnmeldungAktion& aktion);

}  // namespace vx
