// The settings reader and the start-up's text readers on arbitrary bytes:
// no crash, and a written file reads back to the record it came from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "src/kern/einstellungen.h"
#include "src/kern/geraetename.h"
#include "src/kern/identitaet.h"
#include "src/kern/start.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t laenge) {
    const std::string_view text(reinterpret_cast<const char*>(daten), laenge);

    const vx::Einstellungen gelesen = vx::einstellungen_aus_text(text);
    const vx::Einstellungen einmal = vx::einstellungen_aus_text(vx::einstellungen_als_text(gelesen));
    const vx::Einstellungen zweimal = vx::einstellungen_aus_text(vx::einstellungen_als_text(einmal));
    if (!(einmal == zweimal)) std::abort();

    if (auto id = vx::geraete_id_lesen(text)) {
        if (vx::geraete_id_lesen(vx::geraete_id_formatieren(*id)) != id) std::abort();
    }
    const std::string name = vx::geraetename_saeubern(text);
    if (name.size() > vx::NAMENSGRENZE) std::abort();
    vx::geraetename_pruefen(text);
    vx::anzeigetext_saeubern(text);

    // The bytes as a command line, split at NUL.
    std::vector<std::string> argumente;
    size_t anfang = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\0') {
            argumente.emplace_back(text.substr(anfang, i - anfang));
            anfang = i + 1;
        }
    }
    vx::startziel_lesen(argumente);
    vx::konsolenmodus_waehlen(argumente);
    vx::startvorgaben_lesen(argumente);
    return 0;
}
