/*
 * Keeps allow requests in a fixed table and puts them to the user one at a time. A connection
 * files with `stellen`, is woken through its pipe by `entscheiden`, reads the result with `stand`
 * and frees the slot with `zurueckziehen`. The public methods take the one lock; `finden` and
 * `naechste_zeigen` expect it to be held already. The free functions at the end forward to a
 * single table for the whole process.
 */
#include "host/service/anfragen.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "draht/draht.h"
#include "host/service/vorstellung.h"
#include "host/ui/oberflaeche.h"

namespace vx::host {

Anfragetabelle::Anfrageplatz* Anfragetabelle::finden(uint64_t nr) {
    // 0 marks a free slot, so a search for it would otherwise return an empty one.
    if (nr == 0) return nullptr;
    for (Anfrageplatz& p : plaetze_)
        if (p.nr == nr) return &p;
    return nullptr;
}

// One question at a time: the oldest open request, unless one is on screen.
void Anfragetabelle::naechste_zeigen() {
    Anfrageplatz* naechste = nullptr;
    for (Anfrageplatz& p : plaetze_) {
        // Answered requests keep their slot until withdrawn but no longer compete: with 5 answered
        // and 6 and 7 open, 6 is shown.
        if (p.nr == 0 || p.antwort != ANFRAGE_OFFEN) continue;
        if (p.gezeigt) return;
        if (!naechste || p.nr < naechste->nr) naechste = &p;
    }
    if (!naechste) return;
    naechste->gezeigt = true;
    if (anzeige_.zeigen) anzeige_.zeigen(naechste->nr, naechste->name, naechste->geraete_id, naechste->code);
}

uint64_t Anfragetabelle::stellen(const char* name, uint32_t geraete_id, uint32_t code, int weck_fd) {
    std::lock_guard l(sperre_);
    for (Anfrageplatz& p : plaetze_) {
        if (p.nr != 0) continue;
        p = Anfrageplatz{};
        // Numbers are not reused with the slot, so a late answer to a withdrawn request cannot hit
        // its successor.
        p.nr = ++letzte_nr_;
        vx_zugang_name_saeubern(name, name ? strnlen(name, 4096) : 0, p.name, draht::NAME_MAX_BYTES);
        p.geraete_id = geraete_id;
        p.code = code;
        p.weck_fd = weck_fd;
        naechste_zeigen();
        return p.nr;
    }
    return 0;
}

int Anfragetabelle::stand(uint64_t nr) {
    std::lock_guard l(sperre_);
    Anfrageplatz* p = finden(nr);
    return p ? p->antwort : ANFRAGE_UNBEKANNT;
}

void Anfragetabelle::zurueckziehen(uint64_t nr) {
    std::lock_guard l(sperre_);
    Anfrageplatz* p = finden(nr);
    if (!p) return;
    // Must be read before the slot is cleared; an answered request has already left the screen.
    bool vom_schirm = p->gezeigt && p->antwort == ANFRAGE_OFFEN;
    *p = Anfrageplatz{};
    if (vom_schirm && anzeige_.zurueck) anzeige_.zurueck(nr);
    naechste_zeigen();
}

void Anfragetabelle::entscheiden(uint64_t nr, int erlaubt) {
    std::lock_guard l(sperre_);
    Anfrageplatz* p = finden(nr);
    if (!p || p->antwort != ANFRAGE_OFFEN) return;
    p->antwort = erlaubt ? ANFRAGE_ERLAUBT : ANFRAGE_ABGELEHNT;
    if (p->weck_fd >= 0) {
        // The pipe is non-blocking; a full pipe loses nothing, the waiter
        // reads the answer from the table.
        const uint8_t eins = 1;
        ssize_t n;
        do n = write(p->weck_fd, &eins, 1);
        while (n < 0 && errno == EINTR);
    }
    // The answer is set by now, so `naechste_zeigen` passes over this slot although `gezeigt`
    // stays true.
    if (p->gezeigt && anzeige_.zurueck) anzeige_.zurueck(nr);
    naechste_zeigen();
}

Anfragetabelle& anfragetabelle() {
    // Never deleted, so threads still running at process exit keep a valid table.
    static Anfragetabelle* t = new Anfragetabelle(AnfrageAnzeige{vx_ui_anfrage, vx_ui_anfrage_zurueck});
    return *t;
}

}  // namespace vx::host

uint64_t vx_zugang_anfrage_stellen(const char* name, uint32_t geraete_id, uint32_t code, int weck_fd) {
    return vx::host::anfragetabelle().stellen(name, geraete_id, code, weck_fd);
}

int vx_zugang_anfrage_stand(uint64_t nr) { return vx::host::anfragetabelle().stand(nr); }

void vx_zugang_anfrage_zurueckziehen(uint64_t nr) { vx::host::anfragetabelle().zurueckziehen(nr); }

void vx_zugang_entscheiden(uint64_t nr, int erlaubt) { vx::host::anfragetabelle().entscheiden(nr, erlaubt); }
