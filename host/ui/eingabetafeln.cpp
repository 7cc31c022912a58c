/*
 * Drives two input panels as small state machines. Each change of state builds a fresh TafelModell
 * and passes it to the zeigen hook; the window reports buttons and closing back with the number of
 * the showing. That number goes up with each showing, so reports and delayed results from an
 * earlier one are dropped. The password panel stays open and locked while its result is pending,
 * whereas the name panel checks at once and closes before it hands the name on.
 */
#include "host/ui/eingabetafeln.h"

#include <cstring>

#include "host/basis/passwortregel.h"
#include "host/ui/menuetexte.h"
#include "plattform/krypto.h"

// Only the first entry is tested against the rule, since an equal second one then passes too. A
// rule refusal wins over a mismatch: "abc" with "xyz" gives 2, not 1.
int vx_passwort_pruefen(const char* eins, const char* zwei) {
    const std::string_view a = eins ? eins : "";
    const std::string_view b = zwei ? zwei : "";
    switch (vx::host::passwort_befund(a)) {
        case vx::host::Passwortbefund::ZuWenigZeichen: return 2;
        case vx::host::Passwortbefund::Unzulaessig: return 3;
        case vx::host::Passwortbefund::Gueltig: break;
    }
    return a == b ? 0 : 1;
}

namespace vx::host {
namespace {

// A typed password held for one check: overwritten before it is freed.
struct Geheim {
    std::string text;
    explicit Geheim(std::string_view t) : text(t) {}
    ~Geheim() { krypto::loeschen(text.data(), text.size()); }
    Geheim(const Geheim&) = delete;
    Geheim& operator=(const Geheim&) = delete;
};

// The order must match the button indexes: cancel is 0 and OK is 1.
std::vector<TafelModell::Knopf> abbrechen_ok(bool ok_aktiv) {
    return {{menuetext(T_ABBRECHEN), true, TAFEL_TASTE_ESCAPE, false},
            {menuetext(T_OK), ok_aktiv, TAFEL_TASTE_EINGABE, false}};
}

}  // namespace

// While locked, the fields and OK are disabled but cancel stays usable. The last row is present
// even without a hint, then with empty text, so the panel keeps its five elements.
TafelModell Passwortfenster::modell() const {
    TafelModell m;
    m.tafel = TAFEL_PASSWORT;
    m.runde = runde_;
    m.titel = menuetext(T_PASSWORT_AENDERN_TITEL);
    m.breite = 320;
    m.abstand = 10;
    m.felder_aktiv = !gesperrt_;
    // Each label sits close above its field.
    m.elemente = {
        {TAFEL_TEXT, menuetext(T_NEUES_PASSWORT), 4},
        {TAFEL_GEHEIMFELD, "", 0},
        {TAFEL_TEXT, menuetext(T_WIEDERHOLEN), 4},
        {TAFEL_GEHEIMFELD, "", 0},
        {fehler_ ? TAFEL_FEHLER : TAFEL_HINWEIS, hinweis_ < 0 ? std::string() : menuetext(uint32_t(hinweis_)), 0}};
    m.knoepfe = abbrechen_ok(!gesperrt_);
    return m;
}

void Passwortfenster::auffrischen() {
    if (sichtbar_ && wege_.zeigen) wege_.zeigen(modell());
}

void Passwortfenster::hinweis(uint32_t id, bool fehler) {
    hinweis_ = static_cast<int32_t>(id);
    fehler_ = fehler;
}

void Passwortfenster::zeigen() {
    // Each showing starts with empty fields and no hint.
    ++runde_;
    sichtbar_ = true;
    gesperrt_ = false;
    hinweis_ = -1;
    fehler_ = false;
    auffrischen();
}

void Passwortfenster::schliessen() {
    if (!sichtbar_) return;
    // Cleared before the hook runs, so a close report that arrives from inside the hook finds
    // nothing left to do.
    sichtbar_ = false;
    if (wege_.schliessen) wege_.schliessen();
}

void Passwortfenster::geschlossen(uint64_t runde) {
    if (runde == runde_) schliessen();
}

void Passwortfenster::knopf(uint64_t runde, int32_t knopf, std::span<const std::string_view> felder) {
    if (!sichtbar_ || runde != runde_) return;
    if (knopf == EINGABE_ABBRECHEN) {
        schliessen();
        return;
    }
    if (knopf != EINGABE_OK || gesperrt_ || felder.size() != 2) return;
    const Geheim eins(felder[0]), zwei(felder[1]);
    switch (vx_passwort_pruefen(eins.text.c_str(), zwei.text.c_str())) {
        case 1: hinweis(T_UNGLEICH, true); break;
        case 2: hinweis(T_ZU_KURZ, true); break;
        case 3: hinweis(T_UNZULAESSIG, true); break;
        default: {
            // The lock is set before the save starts, because its result may arrive at once and
            // unlock again; setting it afterwards would undo that.
            gesperrt_ = true;
            hinweis_ = -1;
            auffrischen();
            if (!wege_.speichern) return;
            wege_.speichern(eins.text, [this, runde](int r) {
                // The panel may have been closed, or closed and reopened, while the save ran; such
                // a late result must not touch the new showing.
                if (!sichtbar_ || runde != runde_) return;
                if (r != 0) {
                    // A result of -1 shows the rule's refusal, any other nonzero one such as -2
                    // shows that nothing was stored. Unlocking lets the user try again.
                    hinweis(r == -1 ? T_UNZULAESSIG : T_NICHT_GESPEICHERT, true);
                    gesperrt_ = false;
                    auffrischen();
                    return;
                }
                // The lock stays on after success, so OK cannot start a second save while the
                // message is up for 800 ms.
                hinweis(T_GESPEICHERT, false);
                auffrischen();
                if (wege_.spaeter) {
                    wege_.spaeter(std::chrono::milliseconds(800), [this, runde] {
                        // A panel reopened within the 800 ms has a new number and stays open.
                        if (runde == runde_) schliessen();
                    });
                }
            });
            return;
        }
    }
    // Reached only by the three refusals, which leave the panel unlocked.
    auffrischen();
}

TafelModell Namenfenster::modell() const {
    TafelModell m;
    m.tafel = TAFEL_NAME;
    m.runde = runde_;
    m.titel = menuetext(T_GERAETENAME);
    m.breite = 340;
    m.abstand = 8;
    const VxMenueWert n{'n', rechner_};
    m.elemente = {{TAFEL_TEXT, menuetext(T_NAME_BESCHRIFTUNG), 0},
                  {TAFEL_FELD, name_, 0},
                  {TAFEL_HINWEIS, vx_text_mit(T_NAME_HINWEIS, std::span<const VxMenueWert>(&n, 1)), 0}};
    // The error row exists only when there is an error, so this panel has three or four elements.
    if (fehler_ >= 0) m.elemente.push_back({TAFEL_FEHLER, menuetext(uint32_t(fehler_)), 0});
    m.knoepfe = abbrechen_ok(true);
    return m;
}

void Namenfenster::zeigen() {
    ++runde_;
    // Both names are read anew at each showing, so a change made since the last one appears.
    name_ = wege_.geraetename ? wege_.geraetename() : std::string();
    rechner_ = wege_.rechnername ? wege_.rechnername() : std::string();
    fehler_ = -1;
    sichtbar_ = true;
    if (wege_.zeigen) wege_.zeigen(modell());
}

void Namenfenster::schliessen() {
    if (!sichtbar_) return;
    sichtbar_ = false;
    if (wege_.schliessen) wege_.schliessen();
}

void Namenfenster::geschlossen(uint64_t runde) {
    if (runde == runde_) schliessen();
}

void Namenfenster::knopf(uint64_t runde, int32_t knopf, std::span<const std::string_view> felder) {
    if (!sichtbar_ || runde != runde_) return;
    if (knopf == EINGABE_ABBRECHEN) {
        schliessen();
        return;
    }
    if (knopf != EINGABE_OK || felder.size() != 1) return;
    // Copied because the views may point into the window, which is closed before the name is
    // handed on.
    const std::string name(felder[0]);
    const int r = wege_.pruefen ? wege_.pruefen(name) : 0;
    if (r == 1 || r == 2) {
        // The field keeps what was typed: the panel is updated in place.
        name_ = name;
        fehler_ = r == 1 ? T_NAME_ZU_LANG : T_NAME_ZEICHEN;
        if (wege_.zeigen) wege_.zeigen(modell());
        return;
    }
    // Closing comes first, so whatever the hook shows next is not taken away again by this call.
    schliessen();
    if (wege_.eingegeben) wege_.eingegeben(name);
}

}  // namespace vx::host
