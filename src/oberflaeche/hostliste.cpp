#include "src/oberflaeche/hostliste.h"

#include <algorithm>
#include <cstdio>

#include "plattform/utf8.h"

namespace vx {

namespace {

bool gleich_ohne_ascii_fall(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_klein(a) == ascii_klein(b);
}

bool nur_leerraum(std::string_view text) { return leerraum_trimmen(utf8_ersetzen(text)).empty(); }

// Socket addresses: IPv4 before IPv6, bytes, port, then scope.
bool adresse_kleiner(const Netzadresse& a, const Netzadresse& b) {
    if (a < b) return true;
    if (b < a) return false;
    return a.scope < b.scope;
}

}  // namespace

Vorrang host_nach_adresse(const std::vector<HostEintrag>& bekannte, const GefundenesGeraet& geraet) {
    Vorrang v;
    v.gesehen_seit = geraet.seit;
    v.adresse = geraet.adresse;
    if (geraet.geraete_id) {
        const auto it = std::find_if(bekannte.begin(), bekannte.end(),
                                     [&](const HostEintrag& h) { return h.geraete_id == *geraet.geraete_id; });
        if (it != bekannte.end() && gleich_ohne_ascii_fall(geraet.adresse.text(), it->adresse)) v.abweichend = 0;
    }
    return v;
}

bool vorrang_kleiner(const Vorrang& a, const Vorrang& b) {
    if (a.abweichend != b.abweichend) return a.abweichend < b.abweichend;
    if (a.gesehen_seit != b.gesehen_seit) return a.gesehen_seit < b.gesehen_seit;
    return adresse_kleiner(a.adresse, b.adresse);
}

std::vector<HostlistenEintrag> hostliste_bauen(const std::vector<GefundenesGeraet>& geraete,
                                               const std::vector<HostEintrag>& bekannte) {
    std::vector<const GefundenesGeraet*> gewaehlt;
    for (const GefundenesGeraet& x : geraete) {
        const auto y = !x.geraete_id ? gewaehlt.end()
                                     : std::find_if(gewaehlt.begin(), gewaehlt.end(), [&](const GefundenesGeraet* g) {
                                           return g->geraete_id == x.geraete_id;
                                       });
        if (y == gewaehlt.end())
            gewaehlt.push_back(&x);
        else if (vorrang_kleiner(host_nach_adresse(bekannte, x), host_nach_adresse(bekannte, **y)))
            *y = &x;
    }
    std::vector<HostlistenEintrag> liste;
    liste.reserve(gewaehlt.size());
    for (const GefundenesGeraet* g : gewaehlt) {
        HostlistenEintrag e;
        e.adresse = g->adresse.text();
        e.id = g->geraete_id;
        const std::string_view getrimmt = leerraum_trimmen(e.adresse);
        e.bekannt = std::any_of(bekannte.begin(), bekannte.end(), [&](const HostEintrag& h) {
            return g->geraete_id ? h.geraete_id == *g->geraete_id : gleich_ohne_ascii_fall(h.adresse, getrimmt);
        });
        e.name = nur_leerraum(g->name) ? e.adresse : g->name;
        liste.push_back(std::move(e));
    }
    std::stable_sort(liste.begin(), liste.end(), hosts_vergleichen);
    return liste;
}

bool hosts_vergleichen(const HostlistenEintrag& a, const HostlistenEintrag& b) {
    if (a.bekannt != b.bekannt) return a.bekannt > b.bekannt;
    const std::string ka = unicode_klein(a.name), kb = unicode_klein(b.name);
    if (ka != kb) return ka < kb;
    if (a.name != b.name) return a.name < b.name;
    if (a.id != b.id) return a.id < b.id;  // nullopt sorts first
    return a.adresse < b.adresse;
}

std::vector<std::pair<HostlistenEintrag, uint8_t>> hostliste_markieren(std::vector<HostlistenEintrag> zeilen,
                                                                       std::string_view ziel_adresse,
                                                                       bool ziel_hat_id, uint32_t ziel_id) {
    const std::string t = standardport_ergaenzen(ziel_adresse);
    std::vector<std::pair<HostlistenEintrag, uint8_t>> aus;
    aus.reserve(zeilen.size());
    for (HostlistenEintrag& e : zeilen) {
        uint8_t aktuell = 0;
        if (ziel_hat_id && e.id)
            aktuell = *e.id == ziel_id;
        else
            aktuell = !t.empty() && standardport_ergaenzen(e.adresse) == t;
        aus.emplace_back(std::move(e), aktuell);
    }
    return aus;
}

std::string geraete_id_text(uint32_t id, std::string_view trenner) {
    const uint32_t n = id % 1000000000u;
    char g[3][4];
    std::snprintf(g[0], sizeof g[0], "%03u", n / 1000000u);
    std::snprintf(g[1], sizeof g[1], "%03u", n / 1000u % 1000u);
    std::snprintf(g[2], sizeof g[2], "%03u", n % 1000u);
    std::string aus = g[0];
    aus += trenner;
    aus += g[1];
    aus += trenner;
    aus += g[2];
    return aus;
}

}  // namespace vx
