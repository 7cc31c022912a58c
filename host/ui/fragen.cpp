/*
 * Shows yes/no questions and feeds them from a queue of requests. A Frage hands its content to the
 * stage with a showing number, and only clicks carrying the current number lead to an answer.
 * Anfragesteuerung changes its queue on each arrival, withdrawal or answer and then calls its own
 * zeigen, which brings the panel in line with the first request.
 */
#include "host/ui/fragen.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "host/ui/menuemodell.h"
#include "host/ui/menuetexte.h"

namespace vx::host {

Frage::Frage(bool zulassen, Fragebuehne buehne, Spaeter spaeter)
    : zulassen_(zulassen), buehne_(std::move(buehne)), spaeter_(std::move(spaeter)) {}

void Frage::zeigen(FrageInhalt inhalt, std::function<void(int)> antwort) {
    // A question still open is dropped here without its answer being called.
    schliessen();
    inhalt.zulassen = zulassen_;
    // The allow question keeps yes shut for a moment, so a click meant for
    // another window cannot let a stranger in.
    ja_frei_ = !zulassen_;
    ++runde_;
    antwort_ = std::move(antwort);
    sichtbar_ = true;
    if (buehne_.zeigen) buehne_.zeigen(inhalt, runde_, ja_frei_);
    // A stranger knocking must be heard by someone not looking at the screen.
    if (zulassen_ && buehne_.ton) buehne_.ton();
    if (zulassen_ && spaeter_) {
        const uint64_t runde = runde_;
        spaeter_(JA_SPERRE, [this, runde] {
            // A timer left over from showing 3 does nothing once showing 4 is up, so each showing
            // gets its full waiting time.
            if (!sichtbar_ || runde_ != runde) return;
            ja_frei_ = true;
            if (buehne_.ja_freigeben) buehne_.ja_freigeben(runde);
        });
    }
}

void Frage::schliessen() {
    antwort_ = nullptr;
    if (!sichtbar_) return;
    sichtbar_ = false;
    if (buehne_.schliessen) buehne_.schliessen();
}

void Frage::fertig(int antwort) {
    // Taken out first because schliessen() clears antwort_. Running from this local copy with the
    // panel already closed, the answer may open the next question on the same Frage.
    std::function<void(int)> a = std::move(antwort_);
    schliessen();
    if (a) a(antwort);
}

void Frage::ja_geklickt(uint64_t runde) {
    if (sichtbar_ && runde == runde_ && ja_frei_) fertig(1);
}

void Frage::nein_geklickt(uint64_t runde) {
    if (sichtbar_ && runde == runde_) fertig(0);
}

void Frage::fenster_geschlossen(uint64_t runde) {
    if (sichtbar_ && runde == runde_) fertig(0);
}

bool Anfragen::neu(Anfrage a) {
    if (std::any_of(liste_.begin(), liste_.end(), [&](const Anfrage& x) { return x.nr == a.nr; })) return false;
    if (liste_.size() >= HOECHSTENS) return false;
    liste_.push_back(std::move(a));
    return liste_.size() == 1;
}

bool Anfragen::weg(uint64_t nr) {
    const auto it = std::find_if(liste_.begin(), liste_.end(), [&](const Anfrage& x) { return x.nr == nr; });
    if (it == liste_.end()) return false;
    const bool erste = it == liste_.begin();
    liste_.erase(it);
    return erste;
}

FrageInhalt anfrage_inhalt(const Anfrage& a) {
    const std::string id = id_text(a.geraete_id);
    const std::string name = a.name.empty() ? std::string("?") : a.name;
    const std::array<VxMenueWert, 2> werte{{{'n', name}, {'i', id}}};
    const uint32_t c = a.code % 1000000u;
    char code[8];
    // The code is cut to six digits and split in two groups: 1234567 becomes "234 567" and 42
    // becomes "000 042". That is seven characters plus the terminator, exactly filling the buffer.
    std::snprintf(code, sizeof code, "%03u %03u", c / 1000u, c % 1000u);
    const VxMenueWert wert_c{'c', code};
    FrageInhalt f;
    f.text = vx_text_mit(21, werte);
    f.zusatz = vx_text_mit(34, std::span<const VxMenueWert>(&wert_c, 1));
    f.ja = std::string(vx_text(22));
    f.nein = std::string(vx_text(23));
    f.ja_standard = true;
    f.zulassen = true;
    return f;
}

void Anfragesteuerung::anfrage(Anfrage a) {
    schlange_.neu(std::move(a));
    zeigen();
}

void Anfragesteuerung::zurueck(uint64_t nr) {
    schlange_.weg(nr);
    zeigen();
}

void Anfragesteuerung::zeigen() {
    const Anfrage* erste = schlange_.erste();
    if (!erste) {
        // Closes the panel only if this controller put a request on it.
        if (gezeigt_) frage_.schliessen();
        gezeigt_.reset();
        return;
    }
    // Without this, each new arrival behind the first request would restart its panel, with the
    // sound and the wait for yes.
    if (gezeigt_ == erste->nr && frage_.sichtbar()) return;
    gezeigt_ = erste->nr;
    const uint64_t nr = erste->nr;
    frage_.zeigen(anfrage_inhalt(*erste), [this, nr](int ja) {
        // The request leaves the queue before the decision is reported, so a withdrawal of the
        // same number from inside that hook finds nothing to remove. The last call then shows the
        // next request, if it is not already up.
        schlange_.weg(nr);
        gezeigt_.reset();
        if (entscheiden_) entscheiden_(nr, ja);
        zeigen();
    });
}

}  // namespace vx::host
