// A receive loop without a network: its session state, input channel and
// picture queue, fed message by message or through the queue as the reader
// would fill it.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "draht/draht.h"
#include "src/kern/protokoll.h"
#include "src/verbindung/empfang.h"

namespace vx::test {

inline constexpr const char* ZIEL = "127.0.0.1:9001";

struct Schleife {
    Sitzungsstand eigener_stand;
    Sitzungsstand& stand;
    Eingabekanal kanal;
    Bildschlange schlange;
    Empfangsdienste dienste;
    Umfeld u{stand, kanal, schlange, dienste};
    std::unique_ptr<Empfang> e;

    explicit Schleife(std::vector<std::string> argumente = {}) : Schleife(nullptr, std::move(argumente)) {}
    // A loop over the session state of a window, when one is given.
    explicit Schleife(Sitzungsstand* fremd, std::vector<std::string> argumente = {})
        : stand(fremd ? *fremd : eigener_stand) {
        dienste.argumente = std::move(argumente);
        dienste.englischer_text = [](TextKennung k) { return "EN" + std::to_string(int(k)); };
        stand.verbindungsziel = ZIEL;
        LaufendeSitzung s;
        s.ziel = ZIEL;
        auto v = empfang_vorbereiten(s, u);
        e = std::move(std::get<std::unique_ptr<Empfang>>(v));
        protokoll_abholen();
    }

    static BildschlangenEintrag eintrag(uint8_t art, Bytes nutzlast, uint8_t flags = 0, uint16_t extra = 0) {
        BildschlangenEintrag n;
        n.kopf = draht::kopf_kodieren({art, flags, extra, uint32_t(nutzlast.size())});
        n.nutzlast = std::move(nutzlast);
        n.bild = art == draht::AUS_BILD;
        n.ankunft = n.lese_start = n.lese_ende = jetzt_us();
        return n;
    }

    Fortgang geben(uint8_t art, Bytes nutzlast, uint8_t flags = 0, uint16_t extra = 0) {
        return nachricht_verteilen(*e, u, eintrag(art, std::move(nutzlast), flags, extra), jetzt_us());
    }
};

inline bool log_hat(const std::vector<std::string>& zeilen, const std::string& teil) {
    return std::any_of(zeilen.begin(), zeilen.end(), [&](const std::string& z) { return z.find(teil) != std::string::npos; });
}

}  // namespace vx::test
