/*
 * Works on the shared record of the picture path: it notes key-frame wishes with their reasons,
 * queues submission times and works out how many pictures may be open at once. Threads meet here
 * without a lock, so the ring and the open-picture count change through compare-and-swap loops
 * that retry with the value another thread left. The environment switch is parsed once and then
 * feeds every limit query that passes no value of its own.
 */
#include "host/kodierung/encoderstand.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/basis/protokoll.h"

namespace vx::host {

namespace {

constexpr const char* GRUND_NAMEN[GRUND_ANZAHL] = {"Zuschauer", "Einstellung", "Wechsel", "Strom", "Takt",
                                                   "Behelf",    "Testbild",    "Regel",   "Probe"};

// VX_OFFEN_MAX and VX_ALT_ZAEHLER, read once with the first query.
struct Versuchsschalter {
    int offen_max = 0;  // 0: not set or out of range
    Versuchsschalter() {
        offen_max = offen_max_deuten(std::getenv("VX_OFFEN_MAX"));
        if (offen_max)
            protokoll_zeile("Versuchsschalter: hoechstens %d offen (VX_OFFEN_MAX, in beiden Modi)", offen_max);
        if (const char* a = std::getenv("VX_ALT_ZAEHLER"); a && std::strcmp(a, "1") == 0)
            protokoll_zeile("Versuchsschalter VX_ALT_ZAEHLER gilt nur im Pruefstand (hosttest fps4k) - der Zaehler bleibt vor der Abgabe");
    }
};

const Versuchsschalter& versuchsschalter() {
    static const Versuchsschalter s;
    return s;
}

}  // namespace

// Bits from 9 upward are ignored; 5 gives "Zuschauer, Wechsel".
std::string gruende_text(uint32_t gruende) {
    std::string text;
    for (int i = 0; i < GRUND_ANZAHL; ++i) {
        if (!(gruende & (1u << i))) continue;
        if (!text.empty()) text += ", ";
        text += GRUND_NAMEN[i];
    }
    return text.empty() ? "ohne Angabe" : text;
}

void Abgabering::leeren(uint64_t fuer_sitzung) {
    // The indices keep counting up and are never reset; emptying just lets the reader catch up
    // with the writer.
    lesen.store(schreiben.load());
    sitzung.store(fuer_sitzung);
}

void Abgabering::eintragen(uint64_t zeit) {
    uint64_t w = schreiben.load();
    zeiten[w % zeiten.size()].store(zeit);
    // Published after the slot is filled, so a reader that sees the new index finds the time in
    // place.
    schreiben.store(w + 1);
    // A full ring drops its oldest entry.
    uint64_t r = lesen.load();
    // With lesen 0 and schreiben 8, a ninth entry moves lesen to 1. A failed swap reloads r, so
    // the loop ends if a taker has already made room.
    while (w + 1 - r > zeiten.size() && !lesen.compare_exchange_weak(r, w + 1 - zeiten.size())) {
    }
}

uint64_t Abgabering::aeltestes_nehmen() {
    uint64_t r = lesen.load();
    while (r < schreiben.load()) {
        uint64_t zeit = zeiten[r % zeiten.size()].load();
        // Only the thread that wins the swap returns the time read before it; a loser rereads at
        // the new index.
        if (lesen.compare_exchange_weak(r, r + 1)) return zeit;
    }
    return 0;
}

uint64_t Abgabering::aeltestes() const {
    uint64_t r = lesen.load();
    return r < schreiben.load() ? zeiten[r % zeiten.size()].load() : 0;
}

Forderungsstand forderungen_lesen(const Encoderstand& e) {
    Forderungsstand f{};
    for (size_t i = 0; i < f.size(); ++i) f[i] = e.grund_zaehler[i].load();
    return f;
}

Encoderstand& encoderstand() {
    // Never destroyed: the capture, call and output threads may still run at exit.
    static auto* e = new Encoderstand;
    return *e;
}

void schluesselbild_anfordern(Encoderstand& e, uint32_t grund) {
    e.gruende.fetch_or(grund);
    for (int i = 0; i < GRUND_ANZAHL; ++i)
        if (grund & (1u << i)) e.grund_zaehler[i].fetch_add(1);
    // The latest request decides: a viewer's wish after the rule's clears this mark, while gruende
    // keeps both bits.
    e.regel_schluesselbild.store(grund == GRUND_REGEL ? 1 : 0);
    e.schluesselbild_verlangt.store(1);
}

int offen_max_deuten(const char* wert) {
    if (!wert) return 0;
    char* ende = nullptr;
    long n = std::strtol(wert, &ende, 10);
    // The whole text must be a number: "3" gives 3, while "3x", "5" and an empty text give 0.
    return (ende != wert && *ende == '\0' && n >= 1 && n <= 4) ? int(n) : 0;
}

int32_t offen_grenze(Encoderstand& e, int offen_max) {
    if (e.ruhepunkt_abwarten.load()) return 1;
    // Rates noted for another session don't hold this one back. These fields aren't atomic, so
    // call this from the capture queue.
    if (e.g_session && e.raten_sitzung == e.g_session && !(e.raten_gewuenscht == e.raten_gesetzt)) return 1;
    if (offen_max) return offen_max;
    return e.spielmodus.load() ? 2 : 3;
}

int32_t offen_grenze(Encoderstand& e) { return offen_grenze(e, versuchsschalter().offen_max); }

void offene_bilder_verringern(Encoderstand& e) {
    int32_t n = e.offene_bilder.load();
    while (n > 0 && !e.offene_bilder.compare_exchange_weak(n, n - 1)) {
    }
}

}  // namespace vx::host
