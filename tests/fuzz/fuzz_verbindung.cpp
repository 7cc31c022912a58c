// Fuzzes the viewer's readers of untrusted connection input: LAN
// announcements into the bounded map, hosts.txt, and the host's access
// messages. The first byte chooses the reader; the rest is its input.
#include <chrono>
#include <cstdint>
#include <string_view>

#include "src/verbindung/discovery.h"
#include "src/verbindung/hosts.h"
#include "src/verbindung/zugangsphase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t laenge) {
    if (laenge == 0) return 0;
    const uint8_t wahl = daten[0];
    vx::ByteSpan rest(daten + 1, laenge - 1);
    switch (wahl % 3) {
        case 0: {
            // Each byte pair after the first eight varies the sender, so a
            // run also exercises the map's bound.
            static vx::Geraeteliste liste;
            vx::Netzadresse von;
            von.ip = {10, 0, uint8_t(wahl), uint8_t(laenge)};
            vx::bekanntgabe_eintragen(liste, rest, von, std::chrono::steady_clock::now());
            if (liste.geraete.size() > vx::GERAETELISTE_GRENZE) __builtin_trap();
            for (const auto& g : vx::geraeteliste_sammeln(liste))
                if (g.name.size() > 40 || (g.geraete_id && *g.geraete_id > vx::GERAETE_ID_GRENZE)) __builtin_trap();
            break;
        }
        case 1: {
            auto d = vx::hosts_parsen(std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()));
            for (const auto& e : d.eintraege)
                if (e.adresse.empty() || e.name.size() > 40) __builtin_trap();
            break;
        }
        case 2: {
            auto n = vx::zugangsnachricht_lesen(uint8_t(wahl >> 2) + 18, rest);
            if (auto* z = std::get_if<vx::Zugangsnachricht>(&n); z && z->hostname.size() > 40) __builtin_trap();
            break;
        }
    }
    return 0;
}
