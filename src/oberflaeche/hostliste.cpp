/*
 * Turns the raw sightings of devices into the sorted list on display. Several sightings with one
 * device ID are reduced to the best one, then name and remembered flag are filled in and the
 * entries sorted. Marking the current target is a separate step on the finished list, and it keeps
 * the order. Nothing is stored between calls; the result depends on the arguments alone.
 */
#include "src/oberflaeche/hostliste.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "plattform/utf8.h"

namespace vx {

namespace {

// Differing lengths settle the matter before either text is lower-cased.
bool gleich_ohne_ascii_fall(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_klein(a) == ascii_klein(b);
}

bool nur_leerraum(std::string_view text) { return leerraum_trimmen(utf8_ersetzen(text)).empty(); }

// Socket addresses: IPv4 before IPv6, bytes, port, then scope.
bool adresse_kleiner(const Netzadresse& a, const Netzadresse& b) {
    // If neither address is smaller, operator< holds them equal, and only then does the scope
    // decide.
    if (a < b) return true;
    if (b < a) return false;
    return a.scope < b.scope;
}

// `klein_a` and `klein_b` must be the lower-cased names of a and b; they are passed in so that a
// sort can compute them once. A criterion counts only when all earlier ones tie: "Zoe" and "zoe"
// tie in lower case, and then the exact name puts "Zoe" first.
bool vergleichen(const HostlistenEintrag& a, const std::string& klein_a, const HostlistenEintrag& b,
                 const std::string& klein_b) {
    if (a.bekannt != b.bekannt) return a.bekannt > b.bekannt;
    if (klein_a != klein_b) return klein_a < klein_b;
    if (a.name != b.name) return a.name < b.name;
    if (a.id != b.id) return a.id < b.id;  // no ID sorts first
    return a.adresse < b.adresse;
}

}  // namespace

// abweichend starts at 1 and drops to 0 only if the ID is remembered and the address equals the
// remembered one. Only the first remembered entry with that ID is consulted.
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

// Smaller means preferred, so abweichend 0 beats 1 and the earlier time beats the later.
bool vorrang_kleiner(const Vorrang& a, const Vorrang& b) {
    if (a.abweichend != b.abweichend) return a.abweichend < b.abweichend;
    if (a.gesehen_seit != b.gesehen_seit) return a.gesehen_seit < b.gesehen_seit;
    return adresse_kleiner(a.adresse, b.adresse);
}

std::vector<HostlistenEintrag> hostliste_bauen(const std::vector<GefundenesGeraet>& geraete,
                                               const std::vector<HostEintrag>& bekannte) {
    // Points into `geraete`, which stays unchanged during the call. Devices without an ID cannot
    // be matched with each other, so each keeps its own place.
    std::vector<const GefundenesGeraet*> gewaehlt;
    std::unordered_map<uint32_t, size_t> platz_der_id;  // index in `gewaehlt`
    for (const GefundenesGeraet& x : geraete) {
        if (!x.geraete_id) {
            gewaehlt.push_back(&x);
            continue;
        }
        // The size before the push is the index the new device will get. For the IDs 5, none, 5
        // the third device can only replace the first in slot 0, and on a tie the earlier one
        // stays.
        const auto [it, neu] = platz_der_id.try_emplace(*x.geraete_id, gewaehlt.size());
        if (neu)
            gewaehlt.push_back(&x);
        else if (vorrang_kleiner(host_nach_adresse(bekannte, x), host_nach_adresse(bekannte, *gewaehlt[it->second])))
            gewaehlt[it->second] = &x;
    }
    std::vector<HostlistenEintrag> liste;
    liste.reserve(gewaehlt.size());
    for (const GefundenesGeraet* g : gewaehlt) {
        HostlistenEintrag e;
        e.adresse = g->adresse.text();
        e.id = g->geraete_id;
        const std::string_view getrimmt = leerraum_trimmen(e.adresse);
        // With an ID only the ID counts, so a device with a foreign ID at a remembered address is
        // not marked as known. The address decides only for devices without an ID.
        e.bekannt = std::any_of(bekannte.begin(), bekannte.end(), [&](const HostEintrag& h) {
            return g->geraete_id ? h.geraete_id == *g->geraete_id : gleich_ohne_ascii_fall(h.adresse, getrimmt);
        });
        e.name = nur_leerraum(g->name) ? e.adresse : g->name;
        liste.push_back(std::move(e));
    }
    // Lower-case each name once, not once per comparison: the list is
    // rebuilt every frame and may be long.
    std::vector<std::pair<std::string, HostlistenEintrag>> sortierbar;
    sortierbar.reserve(liste.size());
    for (HostlistenEintrag& e : liste) {
        std::string klein = unicode_klein(e.name);
        sortierbar.emplace_back(std::move(klein), std::move(e));
    }
    // Stable, so entries equal in every criterion keep their collection order and do not swap
    // places between frames.
    std::stable_sort(sortierbar.begin(), sortierbar.end(),
                     [](const auto& a, const auto& b) { return vergleichen(a.second, a.first, b.second, b.first); });
    // The moved-from entries in `liste` are still there as slots, so it can be refilled by index.
    for (size_t i = 0; i < liste.size(); ++i) liste[i] = std::move(sortierbar[i].second);
    return liste;
}

// Same order as in the list, but it lower-cases both names on each call, which is costly inside a
// sort.
bool hosts_vergleichen(const HostlistenEintrag& a, const HostlistenEintrag& b) {
    return vergleichen(a, unicode_klein(a.name), b, unicode_klein(b.name));
}

std::vector<std::pair<HostlistenEintrag, uint8_t>> hostliste_markieren(std::vector<HostlistenEintrag> zeilen,
                                                                       std::string_view ziel_adresse,
                                                                       bool ziel_hat_id, uint32_t ziel_id) {
    const std::string t = standardport_ergaenzen(ziel_adresse);
    std::vector<std::pair<HostlistenEintrag, uint8_t>> aus;
    aus.reserve(zeilen.size());
    for (HostlistenEintrag& e : zeilen) {
        uint8_t aktuell = 0;
        // If both sides have an ID, it decides alone: the same address with another ID gives 0. An
        // empty target address matches no entry.
        if (ziel_hat_id && e.id)
            aktuell = *e.id == ziel_id;
        else
            aktuell = !t.empty() && standardport_ergaenzen(e.adresse) == t;
        aus.emplace_back(std::move(e), aktuell);
    }
    return aus;
}

std::string geraete_id_text(uint32_t id, std::string_view trenner) {
    // The remainder keeps each group at 999 or less, so three digits and the terminator fill the
    // 4-byte buffers exactly. 4294967295 becomes 294967295 and is shown as "294 967 295".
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
