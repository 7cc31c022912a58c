/*
 * Runs one paced pass between the App and the guard: settings and busy state go in, then the
 * updater's own choices are read back. The caller keeps the Updatetakt between passes.
 */
#include "src/steuerung/updatetakt.h"

namespace vx {

bool updates_faellig(const Updatetakt& t, std::chrono::steady_clock::time_point jetzt) {
    using namespace std::chrono_literals;
    return !t.zuletzt || jetzt - *t.zuletzt >= 500ms;
}

std::optional<Updatewahl> updates_takt(Updatetakt& t, Updatewache& wache, const Updatelage& lage,
                                       std::chrono::steady_clock::time_point jetzt) {
    if (!updates_faellig(t, jetzt)) return std::nullopt;
    t.zuletzt = jetzt;
    // No automatic checks before the user has chosen how the program is used.
    if (t.gestartet && lage.erststart != t.erststart) {
        if (lage.erststart)
            wache.einstellungen(false, false);
        else
            wache.einstellungen(lage.pruefen, lage.installieren);
    }
    t.erststart = lage.erststart;
    wache.beschaeftigt(lage.beschaeftigt);
    if (!t.gestartet && !lage.erststart) {
        t.gestartet = true;
        wache.starten(lage.pruefen, lage.installieren);
    }
    const int32_t wort = wache.einstellungen_lesen();
    // During the first start the updater was given two offs; returning them would overwrite the
    // stored choices.
    if (wort < 0 || lage.erststart) return std::nullopt;
    // Bit 0 is checking, bit 1 installing: 3 means both, 1 checking alone.
    const Updatewahl wahl{(wort & 1) != 0, (wort & 2) != 0};
    if (wahl == Updatewahl{lage.pruefen, lage.installieren}) return std::nullopt;
    return wahl;
}

}  // namespace vx
