/*
 * Builds the panel for a yes/no question and lends a panel model to a callback as flat C structs.
 * The flat form points into the model's strings and into local arrays, so the callback must copy
 * what it wants to keep.
 */
#include "host/ui/tafelmodell.h"

namespace vx::host {

void tafel_uebergeben(const TafelModell& m, const std::function<void(const TafelBild&)>& aus) {
    std::vector<TafelElement> elemente;
    elemente.reserve(m.elemente.size());
    for (const TafelModell::Element& e : m.elemente) elemente.push_back({e.art, e.text.c_str(), e.abstand_nach});
    std::vector<TafelKnopf> knoepfe;
    knoepfe.reserve(m.knoepfe.size());
    for (const TafelModell::Knopf& k : m.knoepfe)
        knoepfe.push_back({k.text.c_str(), k.aktiv ? 1 : 0, k.taste, k.zerstoererisch ? 1 : 0});
    TafelBild b{};
    b.tafel = m.tafel;
    b.runde = m.runde;
    b.titel = m.titel.c_str();
    b.breite = m.breite;
    b.abstand = m.abstand;
    b.schwebend = m.schwebend ? 1 : 0;
    b.fokus_nehmen = m.fokus_nehmen ? 1 : 0;
    b.felder_aktiv = m.felder_aktiv ? 1 : 0;
    // Taken after both vectors are complete, since growing could move their storage.
    b.elemente = elemente.data();
    b.element_anzahl = static_cast<int32_t>(elemente.size());
    b.knoepfe = knoepfe.data();
    b.knopf_anzahl = static_cast<int32_t>(knoepfe.size());
    aus(b);
}

TafelModell frage_modell(int32_t tafel, const FrageInhalt& inhalt, uint64_t runde, bool ja_frei) {
    TafelModell m;
    m.tafel = tafel;
    m.runde = runde;
    m.breite = 340;
    m.abstand = 12;
    m.schwebend = inhalt.zulassen;
    m.fokus_nehmen = !inhalt.zulassen;
    m.elemente.push_back({TAFEL_TEXT, inhalt.text, 0});
    if (!inhalt.zusatz.empty()) m.elemente.push_back({TAFEL_CODE, inhalt.zusatz, 0});
    // With Yes as default, Return means Yes and Escape means No. Otherwise Return means No, and
    // Yes has no key and is marked destructive.
    TafelModell::Knopf nein{inhalt.nein, true, inhalt.ja_standard ? TAFEL_TASTE_ESCAPE : TAFEL_TASTE_EINGABE, false};
    TafelModell::Knopf ja{inhalt.ja, ja_frei, inhalt.ja_standard ? TAFEL_TASTE_EINGABE : TAFEL_TASTE_KEINE,
                          !inhalt.ja_standard};
    // The order must match FRAGE_NEIN = 0 and FRAGE_JA = 1.
    m.knoepfe = {nein, ja};
    return m;
}

}  // namespace vx::host
