/*
 * Takes an idle-sleep inhibitor, searches logind's list for it, releases it and polls until its
 * entry has gone. One RuheVerhinderung carries the inhibitor from setting to release, and one name
 * string ties the steps together, since entries are recognised by that text alone. Failing to set
 * it ends the run at once with a line on `fehler`; later findings go to `aus` and into the return
 * value.
 */
#include "src/diagnose/ruhetest.h"

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "src/oberflaeche/texte.h"
#include "src/steuerung/ruhezustand.h"

namespace vx {

namespace {

constexpr auto NACHSCHAUFRIST = std::chrono::seconds(2);

// The name's own entries in logind's list, or why there is no list.
Ergebnis<std::vector<plattform::Sperreintrag>> eigene_eintraege(const plattform::Busorte& orte,
                                                                  const std::string& name) {
    auto liste = plattform::ruhesperren_auflisten(orte);
    // Passing the error on lets the caller tell an unreadable list from one without a matching
    // entry.
    if (!liste) return liste.fehler();
    std::vector<plattform::Sperreintrag> eigene;
    for (auto& e : *liste)
        if (e.grund.find(name) != std::string::npos) eigene.push_back(std::move(e));
    return eigene;
}

}  // namespace

int ruhe_selbsttest(std::FILE* aus, std::FILE* fehler, const plattform::Busorte& orte) {
    // The process id keeps two runs at once apart.
    const std::string name = std::string(englischer_text(TextKennung::PreventSleep)) + " - Selbsttest " +
                             std::to_string(::getpid());
    RuheVerhinderung ruhe;
    ruhe.orte = orte;
    if (const auto s = ruhezustand_verhindern(ruhe, RuheModus::Setzen, name); !s) {
        std::fprintf(fehler, "Ruhezustand-Selbsttest: nicht gesetzt - %s\n", s.fehler().text.c_str());
        std::fflush(fehler);
        return 1;
    }
    // Ask for the service while the inhibitor is held: after a successful release `ruhe.sperre` is
    // expected to be empty and must not be dereferenced.
    const plattform::Ruhedienst dienst = ruhe.sperre->dienst();
    const bool liste_lesbar = dienst == plattform::Ruhedienst::Logind;
    if (!liste_lesbar)
        std::fprintf(aus,
                     "Ruhezustand-Selbsttest: gesetzt ueber den %s der Sitzung, weil kein logind antwortet; "
                     "dessen Sperren lassen sich nicht auflisten\n",
                     plattform::ruhedienst_name(dienst));

    bool gelistet = false;
    if (liste_lesbar) {
        auto eigene = eigene_eintraege(orte, name);
        if (!eigene) {
            std::fprintf(aus, "Ruhezustand-Selbsttest: Sperrliste nicht lesbar - %s\n", eigene.fehler().text.c_str());
        } else {
            for (const auto& e : *eigene) {
                std::fprintf(aus, "logind: %s\n", plattform::sperreintrag_text(e).c_str());
                // One matching entry that blocks idle is enough; a matching entry of another kind
                // is printed but does not count.
                gelistet = gelistet || plattform::sperrt_leerlauf(e);
            }
        }
    }

    // Reached even if the list was unreadable or lacked the entry, so the inhibitor is given back
    // on those paths too.
    const auto frei = ruhezustand_verhindern(ruhe, RuheModus::Aufheben, name);
    const bool freigegeben = frei && !ruhe.sperre;
    if (!frei) std::fprintf(aus, "Ruhezustand-Selbsttest: Aufheben fehlgeschlagen - %s\n", frei.fehler().text.c_str());

    std::string danach = "nicht pruefbar (keine Sperrliste)";
    bool weg = false;
    if (liste_lesbar) {
        // logind notices the closed descriptor on its own time: look again
        // for a moment before calling the inhibitor left over.
        auto eigene = eigene_eintraege(orte, name);
        const auto bis = std::chrono::steady_clock::now() + NACHSCHAUFRIST;
        // An unreadable list ends the wait as well. With 50 ms pauses, two seconds allow at most
        // about 40 further readings.
        while (eigene && !eigene->empty() && std::chrono::steady_clock::now() < bis) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            eigene = eigene_eintraege(orte, name);
        }
        weg = eigene && eigene->empty();
        danach = freigegeben && weg ? "weg" : "NOCH DA";
        if (!eigene)
            std::fprintf(aus, "Ruhezustand-Selbsttest: Sperrliste nicht lesbar - %s\n", eigene.fehler().text.c_str());
    }
    std::fprintf(aus, "Ruhezustand-Selbsttest: %s - nach dem Aufheben %s\n",
                 gelistet ? "in der Sperrliste von logind (idle, block)" : "NICHT in der Sperrliste von logind",
                 danach.c_str());
    std::fflush(aus);
    // Without logind, `gelistet` and `weg` keep their initial false, so the result is 1 even after
    // a good release.
    return gelistet && freigegeben && weg ? 0 : 1;
}

}  // namespace vx
