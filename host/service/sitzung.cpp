/*
 * Owns the one session object and the viewer's name, and registers the table of functions through
 * which lower layers reach the service. Registration runs during static initialisation, before
 * main. The table entries read atomics directly or take the session lock where they touch the
 * channel.
 */
#include "host/service/sitzung.h"

#include "host/basis/dienstseite.h"
#include "host/service/eingabekanal.h"
#include "host/service/hostlage.h"
#include "host/service/senden.h"
#include "host/ui/oberflaeche.h"

namespace vx::host {

namespace {

// Has its own lock, so reading the name does not wait for a send that holds the session lock.
struct Zuschauername {
    std::mutex sperre;
    std::string name;
};

// What the grab and the encoder road reach through the interface below them.
constexpr Dienstseite DIENST_SEITE{
    .generation = [] { return sitzung().generation.load(); },
    .zuschauer_da = [] { return zuschauer_da() != 0; },
    .bild_uebergeben = bild_uebergeben,
    .mit_leitung = mit_leitung,
    .senden = zuschauer_senden_gesperrt,
    .lage_senden = hostlage_senden,
    .lage_bestimmen = lage_bestimmen,
    .kein_bildschirm_melden =
        [](bool kein_bildschirm) {
            hostlage().kein_bildschirm_setzen(kein_bildschirm);
            // Sent again only when the changed state leaves no picture to show.
            if (hostlage().kein_bild()) lage_erneut_senden();
        },
    .bildschirm_gesperrt = [] { return hostlage().gesperrt(); },
    .zulassung_offen = [] { return sitzung().zulassungen.load() > 0; },
    .stau_pruefen = stau_pruefen,
    .regelsicht = regelsicht_lesen,
    .gesendete_bytes =
        [] {
            Sitzung& s = sitzung();
            // The channel may be freed by a teardown, so it is read under the lock. Work inside
            // mit_leitung already holds it and must use the line's gesendet() instead.
            std::lock_guard lock(s.sperre);
            return s.kanal ? s.kanal->gesendete_bytes : uint64_t(0);
        },
    .byte_grenze = [] { return sitzung().byte_grenze; },
    .menue_auffrischen = vx_ui_zustand_geaendert,
};
[[maybe_unused]] const bool g_dienst_eingetragen = (dienstseite_eintragen(DIENST_SEITE), true);

Zuschauername& name_zustand() {
    static Zuschauername* z = new Zuschauername;
    return *z;
}

}  // namespace

Sitzung& sitzung() {
    // Never destroyed: connection and queue threads use it until the end.
    static Sitzung* s = new Sitzung;
    return *s;
}

void zuschauer_name_setzen(const std::string& name) {
    auto& z = name_zustand();
    std::lock_guard lock(z.sperre);
    // Limits the stored name to 40 bytes, not characters.
    z.name = name.substr(0, 40);
}

std::string zuschauer_name() {
    auto& z = name_zustand();
    std::lock_guard lock(z.sperre);
    return z.name;
}

int zuschauer_da() { return sitzung().zuschauer_socket.load() >= 0 ? 1 : 0; }

}  // namespace vx::host
