/*
 * Takes and gives back the inhibitor against idle sleep and words the hint when it was refused.
 * `ruhezustand_umschalten` compares the wish with `r.sperre`, lets `ruhezustand_verhindern` do the
 * taking or giving back, and alone maintains `r.fehler`. `ruhezustand_hinweis` only reads both, so
 * its answer reflects the last attempt.
 */
#include "src/steuerung/ruhezustand.h"

#include <array>

#include "src/kern/protokoll.h"
#include "src/kern/start.h"
#include "src/oberflaeche/platzhalter.h"
#include "src/oberflaeche/texte.h"

namespace vx {

namespace {

// The program as the power service lists it beside the reason.
constexpr const char* PROGRAMM = "Vexandrial";

}  // namespace

Ergebnis<Nichts, plattform::Busstoerung> ruhezustand_verhindern(RuheVerhinderung& r, RuheModus modus,
                                                               const std::string& name) {
    switch (modus) {
        case RuheModus::Nichts: return Nichts{};
        case RuheModus::Setzen: {
            if (r.sperre) return Nichts{};
            // The record is filled only on success; after a refusal `r.sperre` stays empty and a
            // later call can try again.
            auto sperre = plattform::Ruhesperre::nehmen(PROGRAMM, name, r.orte);
            if (!sperre) return sperre.fehler();
            r.sperre.emplace(std::move(sperre.wert()));
            return Nichts{};
        }
        case RuheModus::Aufheben: {
            if (!r.sperre) return Nichts{};
            // Given back or not, this record no longer holds it.
            std::optional<plattform::Ruhesperre> sperre = std::exchange(r.sperre, std::nullopt);
            // The record was emptied before this call, so even after a failure the next Setzen
            // takes a new inhibitor.
            const Status s = sperre->freigeben();
            if (!s) return plattform::Busstoerung{s.fehler().text, {}};
            return Nichts{};
        }
    }
    return Nichts{};
}

void ruhezustand_umschalten(RuheVerhinderung& r, bool an, const Sprache& sprache) {
    const std::string name(text_nachschlagen(sprache, TextKennung::PreventSleep));
    if (r.sperre) {
        // A held inhibitor keeps the name it was taken under, even if `sprache` has changed since.
        if (an) return;
        const auto s = ruhezustand_verhindern(r, RuheModus::Aufheben, name);
        if (s) {
            r.fehler.reset();
            protokoll_schreiben(0, "Ruhezustand: wieder erlaubt");
        } else {
            protokoll_schreiben(0, "Ruhezustand: nicht umgestellt - " + s.fehler().text);
        }
        return;
    }
    // Switching off with nothing held still drops an old refusal, so no stale cause is left for
    // the hint.
    if (!an) {
        r.fehler.reset();
        return;
    }
    const auto s = ruhezustand_verhindern(r, RuheModus::Setzen, name);
    if (s) {
        r.fehler.reset();
        protokoll_schreiben(0, std::string("Ruhezustand: verhindert, solange Vexandrial laeuft (") +
                                   plattform::ruhedienst_name(r.sperre->dienst()) + ")");
    } else {
        // The menu and the page show the short cause; the whole story is logged.
        r.fehler = s.fehler().kurz;
        protokoll_schreiben(0, "Ruhezustand: nicht umgestellt - " + s.fehler().text);
    }
}

std::optional<std::string> ruhezustand_hinweis(const RuheVerhinderung& r, bool gewuenscht, const Sprache& sprache) {
    const RuheStand stand = ruhe_stand_bauen(gewuenscht, r.sperre.has_value(), r.fehler);
    if (!stand.fehler) return std::nullopt;
    const std::array<Platzhalterpaar, 1> paare{{{"{c}", *stand.fehler}}};
    return platzhalter_ersetzen(text_nachschlagen(sprache, TextKennung::PreventSleepRefused), paare);
}

}  // namespace vx
