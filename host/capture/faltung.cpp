#include "host/capture/faltung.h"

#include <mutex>
#include <utility>
#include <vector>

#include "host/capture/kandidaten.h"
#include "host/service/protokoll.h"

namespace vx::host {

namespace {

constexpr uint64_t HOECHSTE_FLAECHE = 35'651'584;  // 8192 x 4352
constexpr size_t SPERRLISTE = 16;

std::mutex g_sperre;
std::vector<std::pair<uint32_t, uint32_t>> g_gesperrt;

}  // namespace

std::atomic<int32_t>& faltung_gescheitert() {
    static std::atomic<int32_t> g{0};
    return g;
}

bool faltgroesse_gesperrt(uint32_t b2, uint32_t h2) {
    std::lock_guard<std::mutex> l(g_sperre);
    for (auto [b, h] : g_gesperrt)
        if (b == b2 && h == h2) return true;
    return false;
}

bool faltgroesse_pruefen(uint32_t breite, uint32_t hoehe, std::string& zusatz) {
    zusatz.clear();
    if (faltung_gescheitert().load()) {
        zusatz = " - die Faltung auf der Karte geht in diesem Lauf nicht";
        return false;
    }
    uint64_t b2 = uint64_t(breite) * 2, h2 = uint64_t(hoehe) * 2;
    Faltgrenze& g = faltgrenze();
    uint32_t gb = g.breite.load(), gh = g.hoehe.load();
    if (gb == 0 || gh == 0 || breite % 2 || hoehe % 2 || breite == 0 || hoehe == 0) return false;
    if (b2 > gb || h2 > gh || b2 * h2 > HOECHSTE_FLAECHE) return false;
    return !faltgroesse_gesperrt(uint32_t(b2), uint32_t(h2));
}

void faltgroesse_sperren(uint32_t b2, uint32_t h2, const char* grund) {
    {
        std::lock_guard<std::mutex> l(g_sperre);
        for (auto [b, h] : g_gesperrt)
            if (b == b2 && h == h2) return;
        if (g_gesperrt.size() < SPERRLISTE) g_gesperrt.emplace_back(b2, h2);
    }
    protokoll_zeile("4:4:4 ueber die Grafikkarte: der Encoder geht in %ux%u nicht auf (%s) - in dieser Groesse fuer "
                    "diesen Lauf nicht vorhanden",
                    b2, h2, grund);
}

}  // namespace vx::host
