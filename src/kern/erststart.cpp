/*
 * Decides from the stored settings which first-start page is due, if one is. The accepted terms
 * version is compared with a hash of the built-in texts, so changing either text asks for
 * acceptance again. The terms come before the usage choice, and `erststart_entscheiden` logs the
 * result together with the version in force.
 */
#include "src/kern/erststart.h"

#include <cstdio>

#include "plattform/bytes.h"
#include "plattform/krypto.h"
#include "src/kern/einstellungen.h"
#include "src/kern/protokoll.h"

namespace vx {

namespace {

// CR LF pairs become LF, so the line ends of a checkout do not matter.
std::string nur_lf(std::string_view text) {
    std::string aus;
    aus.reserve(text.size());
    // Only a CR directly before an LF is dropped; a lone CR stays and changes the hash.
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) aus += text[i];
    return aus;
}

bool bedingungen_offen(const Einstellungen& einstellungen, std::string_view fassung) {
    return !einstellungen.bedingungen || *einstellungen.bedingungen != fassung;
}

}  // namespace

std::string bedingungen_fassung_berechnen(std::string_view deutsch, std::string_view englisch) {
    krypto::Sha256 h;
    const std::string de = nur_lf(deutsch), en = nur_lf(englisch);
    const uint8_t trenner = 0;
    h.dazu(als_bytes(de));
    // The separator fixes where one text ends: without it "ab" + "c" and "a" + "bc" would hash
    // alike.
    h.dazu({&trenner, 1});
    h.dazu(als_bytes(en));
    const auto summe = h.ende();
    std::string text;
    // Two digits and the terminating zero; a byte of 10 gives "0a", so the length stays at 16.
    char paar[3];
    for (size_t i = 0; i < 8; ++i) {
        std::snprintf(paar, sizeof paar, "%02x", summe[i]);
        text += paar;
    }
    return text;
}

const std::string& bedingungen_fassung() {
    // Initialised on the first call, which C++ makes thread-safe.
    static const std::string fassung = bedingungen_fassung_berechnen(bedingungen_dokument(true), bedingungen_dokument(false));
    return fassung;
}

bool erststart_noetig(const Einstellungen& einstellungen, std::string_view fassung) {
    return bedingungen_offen(einstellungen, fassung) || !einstellungen.nutzung;
}

bool erststart_noetig(const Einstellungen& einstellungen) {
    return erststart_noetig(einstellungen, bedingungen_fassung());
}

Erststartentscheidung erststart_entscheiden(const Einstellungen& einstellungen, bool deutsch) {
    Erststartentscheidung e;
    e.deutsch = deutsch;
    // Tested first, so outdated terms bring up their page even when a usage is already stored.
    if (bedingungen_offen(einstellungen, bedingungen_fassung())) {
        e.seite = ErststartSeite::Bedingungen;
        protokoll_schreiben(0, "Erster Start: Seite Bedingungen (angenommen: " +
                                   einstellungen.bedingungen.value_or("keine") + ", aktuell: " +
                                   bedingungen_fassung() + ")");
    } else if (!einstellungen.nutzung) {
        // The terms were accepted, but the start ended before the usage
        // was chosen.
        e.seite = ErststartSeite::Wahl;
        protokoll_schreiben(0, "Erster Start: Seite Wahl (Bedingungen " + bedingungen_fassung() +
                                   " angenommen, Nutzung nicht gewaehlt)");
    } else {
        e.entschieden = true;
        protokoll_schreiben(0, "Erster Start: erledigt (Bedingungen " + bedingungen_fassung() + " angenommen)");
    }
    return e;
}

}  // namespace vx
