#include "src/kern/erststart.h"

#include <cstdio>

#include "plattform/bytes.h"
#include "plattform/krypto.h"
#include "src/kern/einstellungen.h"
#include "src/kern/protokoll.h"

namespace vx {

std::string_view bedingungen_dokument(bool /*deutsch*/) {
    // The terms texts arrive with the first-start wizard's pages; until then
    // both are empty and the version is that of the empty pair.
    return {};
}

const std::string& bedingungen_fassung() {
    static const std::string fassung = [] {
        krypto::Sha256 h;
        const std::string_view de = bedingungen_dokument(true), en = bedingungen_dokument(false);
        const uint8_t trenner = 0;
        h.dazu(als_bytes(de));
        h.dazu({&trenner, 1});
        h.dazu(als_bytes(en));
        const auto summe = h.ende();
        std::string text;
        char paar[3];
        for (size_t i = 0; i < 8; ++i) {
            std::snprintf(paar, sizeof paar, "%02x", summe[i]);
            text += paar;
        }
        return text;
    }();
    return fassung;
}

bool erststart_noetig(const Einstellungen& einstellungen, std::string_view fassung) {
    return !einstellungen.bedingungen || *einstellungen.bedingungen != fassung;
}

bool erststart_noetig(const Einstellungen& einstellungen) {
    return erststart_noetig(einstellungen, bedingungen_fassung());
}

Erststartentscheidung erststart_entscheiden(const Einstellungen& einstellungen, bool deutsch) {
    Erststartentscheidung e;
    e.deutsch = deutsch;
    if (erststart_noetig(einstellungen)) {
        e.seite = ErststartSeite::Bedingungen;
        protokoll_schreiben(0, "Erster Start: Seite Bedingungen (angenommen: " +
                                   einstellungen.bedingungen.value_or("keine") + ", aktuell: " +
                                   bedingungen_fassung() + ")");
    } else {
        e.entschieden = true;
        protokoll_schreiben(0, "Erster Start: erledigt (Bedingungen " + bedingungen_fassung() + " angenommen)");
    }
    return e;
}

}  // namespace vx
