/*
 * Turns failed proofs into waits. A failure is entered in two tables, one keyed by address and one
 * by static key, and its time goes into a ring. Waits are worked out from these records at each
 * query, so no timer runs. The public methods lock sperre_, and the private helpers that touch the
 * tables or the ring rely on it being held. The free functions at the end forward to the one
 * shared instance.
 */
#include "host/service/drossel.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace vx::host {

namespace {

// a - b without overflow, for times from any clock.
int64_t zeit_abstand(int64_t a, int64_t b) {
    int64_t d;
    // Saturates by sign: INT64_MAX minus -1 gives INT64_MAX, so extreme times still compare as far
    // apart instead of wrapping.
    if (__builtin_sub_overflow(a, b, &d)) return a > b ? INT64_MAX : INT64_MIN;
    return d;
}

// An age of exactly 900000 ms is already stale, in step with the test in eintragen, where 899999
// still counts as recent.
bool veraltet(int64_t zuletzt, int64_t jetzt) { return zeit_abstand(jetzt, zuletzt) >= Zugangsdrossel::VERGESSEN_MS; }

}  // namespace

int64_t zugang_jetzt_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

uint32_t drossel_strafe(uint32_t anzahl) {
    if (anzahl <= 2) return 0;
    // The next doubling would give 320000 ms, so nine failures are cut to 300000; this return also
    // keeps the shift below at 5 or less.
    if (anzahl >= 9) return 300000;
    return 5000u << (anzahl - 3);  // 5 s, 10 s, ... 160 s
}

Zugangsdrossel::Kennung Zugangsdrossel::adresskennung(uint32_t ipv4) {
    Kennung k{};
    // The address fills the first four bytes and the rest stay zero. Addresses have their own
    // table, so they are never compared with keys.
    std::memcpy(k.data(), &ipv4, sizeof ipv4);
    return k;
}

Zugangsdrossel::Kennung Zugangsdrossel::schluesselkennung(const uint8_t schluessel[32]) {
    Kennung k{};
    std::memcpy(k.data(), schluessel, 32);
    return k;
}

Zugangsdrossel::Eintrag* Zugangsdrossel::finden(Tabelle& t, const Kennung& k) {
    for (Eintrag& e : t)
        if (e.belegt && e.kennung == k) return &e;
    return nullptr;
}

void Zugangsdrossel::eintragen(Tabelle& t, const Kennung& k, int64_t jetzt) {
    Eintrag* e = finden(t, k);
    // A stale count restarts, so a failure after 15 quiet minutes is number 1 again and brings no
    // penalty.
    if (e && zeit_abstand(jetzt, e->zuletzt) > VERGESSEN_MS - 1) e->anzahl = 0;
    if (!e) {
        // Takes the first slot that is free or stale; a recent entry is given up only when the
        // whole table is recent.
        for (Eintrag& x : t)
            if (!x.belegt || zeit_abstand(jetzt, x.zuletzt) > VERGESSEN_MS - 1) {
                e = &x;
                break;
            }
        if (!e)  // full of recent failures: the oldest goes (the first among equals)
            e = &*std::min_element(t.begin(), t.end(),
                                   [](const Eintrag& a, const Eintrag& b) { return a.zuletzt < b.zuletzt; });
        *e = Eintrag{};
        e->belegt = true;
        e->kennung = k;
    }
    // Stops at the maximum, since wrapping to 0 would lift the penalty.
    if (e->anzahl < UINT32_MAX) ++e->anzahl;
    e->zuletzt = jetzt;
}

uint32_t Zugangsdrossel::eintragswarten(const Eintrag* e, int64_t jetzt) {
    if (!e || veraltet(e->zuletzt, jetzt)) return 0;
    const uint32_t strafe = drossel_strafe(e->anzahl);
    // Penalty minus elapsed time: with 4 failures, the last at 100000 and now 103000, -3000 +
    // 10000 leaves 7000 ms.
    int64_t bleibt = zeit_abstand(zeit_abstand(e->zuletzt, jetzt), -static_cast<int64_t>(strafe));
    // A clock that went back never makes the wait longer than the penalty.
    return static_cast<uint32_t>(std::clamp<int64_t>(bleibt, 0, strafe));
}

uint32_t Zugangsdrossel::rest_gesperrt(uint32_t ipv4, const uint8_t schluessel[32], int64_t jetzt) {
    return std::max(eintragswarten(finden(adressen_, adresskennung(ipv4)), jetzt),
                    eintragswarten(finden(schluessel_, schluesselkennung(schluessel)), jetzt));
}

// Looks only at the oldest of the 31 times: at an age of 59999 ms the wait rises to at least
// 60000, at 60000 it stays as it was.
uint32_t Zugangsdrossel::global_anheben(uint32_t warten, int64_t jetzt) const {
    // 31 failures from anywhere within a minute slow everybody down.
    if (ring_anzahl_ == RING && zeit_abstand(jetzt, ring_[ring_index_]) < GLOBAL_FENSTER_MS)
        return std::max(warten, GLOBAL_WARTEN_MS);
    return warten;
}

uint32_t Zugangsdrossel::warten(uint32_t ipv4, const uint8_t schluessel[32], int64_t jetzt) {
    std::lock_guard l(sperre_);
    return global_anheben(rest_gesperrt(ipv4, schluessel, jetzt), jetzt);
}

uint32_t Zugangsdrossel::rest(uint32_t ipv4, const uint8_t schluessel[32], int64_t jetzt) {
    std::lock_guard l(sperre_);
    return rest_gesperrt(ipv4, schluessel, jetzt);
}

uint32_t Zugangsdrossel::fehler(uint32_t ipv4, const uint8_t schluessel[32], int64_t jetzt) {
    std::lock_guard l(sperre_);
    // Both entries are updated before the wait is taken, so a third recent failure already returns
    // at least 5000.
    eintragen(adressen_, adresskennung(ipv4), jetzt);
    eintragen(schluessel_, schluesselkennung(schluessel), jetzt);
    ring_[ring_index_] = jetzt;
    ring_index_ = (ring_index_ + 1) % RING;
    ring_anzahl_ = std::min(ring_anzahl_ + 1, RING);
    return global_anheben(rest_gesperrt(ipv4, schluessel, jetzt), jetzt);
}

void Zugangsdrossel::erfolg(uint32_t ipv4, const uint8_t schluessel[32]) {
    std::lock_guard l(sperre_);
    // The ring keeps its times, so a success does not end the global rule.
    if (Eintrag* e = finden(adressen_, adresskennung(ipv4))) *e = Eintrag{};
    if (Eintrag* e = finden(schluessel_, schluesselkennung(schluessel))) *e = Eintrag{};
}

uint32_t Zugangsdrossel::fehlversuche(uint32_t ipv4, const uint8_t schluessel[32], int64_t jetzt) {
    std::lock_guard l(sperre_);
    auto zaehlt = [&](const Eintrag* e) { return e && !veraltet(e->zuletzt, jetzt) ? e->anzahl : 0u; };
    return std::max(zaehlt(finden(adressen_, adresskennung(ipv4))),
                    zaehlt(finden(schluessel_, schluesselkennung(schluessel))));
}

Zugangsdrossel& zugangsdrossel() {
    static Zugangsdrossel* d = new Zugangsdrossel;  // connection threads may outlive main
    return *d;
}

}  // namespace vx::host

uint32_t vx_zugang_drossel_warten(uint32_t ipv4, const uint8_t schluessel[32], int64_t jetzt_ms) {
    return vx::host::zugangsdrossel().warten(ipv4, schluessel, jetzt_ms);
}

uint32_t vx_zugang_drossel_rest(uint32_t ipv4, const uint8_t schluessel[32], int64_t jetzt_ms) {
    return vx::host::zugangsdrossel().rest(ipv4, schluessel, jetzt_ms);
}

uint32_t vx_zugang_drossel_fehler(uint32_t ipv4, const uint8_t schluessel[32], int64_t jetzt_ms) {
    return vx::host::zugangsdrossel().fehler(ipv4, schluessel, jetzt_ms);
}

void vx_zugang_drossel_erfolg(uint32_t ipv4, const uint8_t schluessel[32]) {
    vx::host::zugangsdrossel().erfolg(ipv4, schluessel);
}

uint32_t vx_zugang_drossel_fehlversuche(uint32_t ipv4, const uint8_t schluessel[32], int64_t jetzt_ms) {
    return vx::host::zugangsdrossel().fehlversuche(ipv4, schluessel, jetzt_ms);
}
