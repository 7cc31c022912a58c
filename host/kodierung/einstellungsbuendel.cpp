/*
 * Clamps the viewer's settings and gathers them into one pending set until a second has passed
 * since the last application. A caller adds messages with `zusammenfassen`, takes the result from
 * `faellig` and sets its timer by `wecken_um`. There is no lock here, so calls must not overlap.
 */
#include "host/kodierung/einstellungsbuendel.h"

#include <algorithm>

namespace vx::host {

Einstellungswerte einstellungen_klemmen(const Einstellungswunsch& w) {
    Einstellungswerte e;
    e.datenrate_mbit = std::clamp<uint32_t>(w.datenrate_mbit, 2, 500);
    e.bildrate = std::clamp<uint16_t>(w.bildrate, 10, 240);
    e.spielmodus = w.spielmodus;
    e.feste_bildrate = w.feste_bildrate;
    e.ton = w.ton;
    e.automatik = w.datenrate_auto;
    e.start_kbit = std::min<uint32_t>(w.start_kbit, 500000);
    // 0 must pass unclamped, or the clamp would turn "no limit" into a limit of 2,000.
    e.hoechst_kbit = w.hoechst_kbit == 0 ? 0 : std::clamp<uint32_t>(w.hoechst_kbit, 2000, 500000);
    return e;
}

bool Einstellungsbuendel::zusammenfassen(const Einstellungswunsch& wunsch, const Einstellungswerte& in_kraft,
                                         uint64_t jetzt) {
    Einstellungswerte basis = in_kraft;
    if (!wartend_) {
        if (geschuldet_) {
            // A key frame still owed moves into the new set as a forced one, so merging cannot
            // postpone it again.
            gewollt_ = erzwungen_ = true;
            geschuldet_.reset();
        }
        // With the last application at 5,000,000, a message at 5,300,000 waits until 6,000,000;
        // later ones join without moving that time.
        naechste_ = je_angewandt_ && letzte_ + 1000000 > jetzt ? letzte_ + 1000000 : jetzt;
    } else {
        basis = *wartend_;
    }
    const Einstellungswerte neu = einstellungen_klemmen(wunsch);
    // The start rate only seeds the automatic rate: a repeat may carry
    // another one and still asks for a key frame.
    Einstellungswerte verglichen = neu;
    verglichen.start_kbit = basis.start_kbit;
    if (verglichen == basis) {
        // The same settings again: the viewer asks for a key frame.
        gewollt_ = erzwungen_ = true;
    } else if (neu.bildrate < basis.bildrate) {
        gewollt_ = true;
    }
    wartend_ = neu;
    ++anzahl_;
    return naechste_ <= jetzt;
}

std::optional<Uebernahme> Einstellungsbuendel::faellig(uint64_t jetzt) {
    if (!wartend_ || naechste_ > jetzt) return std::nullopt;
    Uebernahme u;
    u.werte = *wartend_;
    u.zusammengefasst = anzahl_;
    // A lone change gets its key frame at once. A merged one gets it only when forced, else it is
    // owed a second later.
    u.schluesselbild_jetzt = gewollt_ && (anzahl_ == 1 || erzwungen_);
    if (gewollt_ && !u.schluesselbild_jetzt) geschuldet_ = jetzt + 1000000;
    wartend_.reset();
    anzahl_ = 0;
    gewollt_ = erzwungen_ = false;
    letzte_ = jetzt;
    je_angewandt_ = true;
    return u;
}

bool Einstellungsbuendel::schluesselbild_faellig(uint64_t jetzt) {
    if (wartend_ || !geschuldet_ || *geschuldet_ > jetzt) return false;
    geschuldet_.reset();
    return true;
}

uint64_t Einstellungsbuendel::wecken_um() const {
    uint64_t t = 0;
    auto frueher = [&t](uint64_t x) { t = t == 0 ? x : std::min(t, x); };
    if (wartend_) frueher(naechste_);
    if (geschuldet_) frueher(*geschuldet_);
    return t;
}

}  // namespace vx::host
