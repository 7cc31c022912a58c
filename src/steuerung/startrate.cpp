/*
 * Remembers for each host in the settings the data rate a later session can start with, derived by
 * `datenratezeiten_schritt` from the rates seen while connected.
 */
#include "src/steuerung/startrate.h"

#include <algorithm>
#include <mutex>

#include "src/kern/einstellungen.h"

namespace vx {

void startrate_pflegen(App& app, Augenblick jetzt) {
    if (!app.sitzung) return;
    std::optional<std::string> host;
    uint64_t nummer = 0;
    std::optional<uint32_t> rate;
    {
        Sitzungsstand& s = *app.sitzung;
        std::lock_guard lock(s.sperre);
        if (s.verbunden) {
            host = s.fingerabdruck;
            nummer = s.sitzungsnummer;
            if (s.datenrate && s.datenrate->modus == 1 && s.datenrate->rate > 0) rate = s.datenrate->rate;
        }
    }
    // Runs without a connection too, then with no host and no rate; the session lock is already
    // released.
    const auto neu = datenratezeiten_schritt(app.datenrate_zeiten, host, nummer, rate, jetzt);
    if (!neu) return;
    auto eintrag = app.einstellungen.hosts.find(neu->host);
    // Only hosts already in the settings and set to Auto are updated.
    if (eintrag == app.einstellungen.hosts.end() || eintrag->second.datenrate != DatenrateModus::Auto) return;
    const uint32_t kbit = std::min(neu->kbit, DATENRATE_START_GRENZE);
    // Compared after capping, so repeated values above the limit cause no further save.
    if (eintrag->second.datenrate_start == kbit) return;
    eintrag->second.datenrate_start = kbit;
    einstellungen_sichern(app.einstellungen);
}

}  // namespace vx
