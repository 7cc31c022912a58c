/*
 * Works out how much data the socket really let go between two checks and grades the send queue
 * from it. The check keeps totals, drain times and the start of a congestion from one call to the
 * next, so it must be fed in time order with figures of one session. The byte threshold decides
 * first and can end in dropping the viewer; the rate threshold only reports congestion. The free
 * functions and the stall flag read their input and change nothing.
 */
#include "host/basis/stau.h"

#include <algorithm>

namespace vx::host {

namespace {

constexpr int64_t KIB = 1024;

// Bytes that left the socket between two readings: the growth of the total
// minus the growth of the queue.
int64_t abfluss(uint64_t gesamt, uint64_t vorher_gesamt, uint32_t unversandt, uint32_t vorher_unversandt) {
    // With 4000 bytes handed over while the queue grew from 3000 to 4500, 2500 bytes left. The
    // queue sizes are widened to signed first, because a shrinking queue would wrap in unsigned
    // arithmetic.
    return static_cast<int64_t>(gesamt - vorher_gesamt) -
           (static_cast<int64_t>(unversandt) - static_cast<int64_t>(vorher_unversandt));
}

bool frisch(const std::optional<int64_t>& zeit, int64_t jetzt, int64_t hoechstens) {
    return zeit && jetzt - *zeit <= hoechstens;
}

}  // namespace

Staustufe Stauzustand::pruefen(const StauEingabe& e) {
    const uint32_t q = e.unversandt;
    const int64_t jetzt = e.jetzt_us;

    // Drain since the last check, and the longest gap without it.
    int64_t d = abfluss(e.gesamt, vorher_gesamt_, q, vorher_unversandt_);
    if (q > KLEIN) {
        klein_seit_.reset();
        if (d >= 1) {
            // A gap is measured when draining resumes, from the last drain to the last dry check:
            // drain at 1 s, dry at 1.5 s and 3 s gives 2 s.
            if (letzter_abfluss_ && kein_abfluss_ && *kein_abfluss_ > *letzter_abfluss_)
                laengste_luecke_ = std::max(laengste_luecke_, *kein_abfluss_ - *letzter_abfluss_);
            letzter_abfluss_ = jetzt;
            kein_abfluss_.reset();
        } else {
            kein_abfluss_ = jetzt;
        }
    } else {
        if (!klein_seit_) klein_seit_ = jetzt;
        if (jetzt - *klein_seit_ >= KLEIN_VERGESSEN_US) laengste_luecke_ = 0;
        // A small queue counts as drained, so an idle line builds up no gap.
        letzter_abfluss_ = jetzt;
        kein_abfluss_.reset();
    }
    vorher_gesamt_ = e.gesamt;
    vorher_unversandt_ = q;

    int64_t h = bytes_schwelle(e);
    schwelle_ = h;

    if (q > h) {
        // Compared with the previous check above the threshold, not the previous check of any
        // kind. Any byte drained restarts the patience below.
        int64_t d2 = abfluss(e.gesamt, stau_gesamt_, q, stau_unversandt_);
        stau_gesamt_ = e.gesamt;
        stau_unversandt_ = q;
        if (!stau_start_ || d2 >= 1) {
            stau_start_ = jetzt;
            return Staustufe::UeberBytes;
        }
        // Patience is twice the longest gap seen: 1.5 s allows 3 s, 0.5 s is raised to 2 s, 5 s is
        // cut to 8 s.
        int64_t erlaubt = std::clamp(2 * laengste_luecke_, ERLAUBT_MIN_US, ERLAUBT_MAX_US);
        if (jetzt - *stau_start_ < erlaubt) return Staustufe::UeberBytes;
        return Staustufe::ZuschauerWeg;
    }

    stau_start_.reset();
    h = rueckstau_grenze(e);
    schwelle_ = h;
    return q > h ? Staustufe::UeberRate : Staustufe::Frei;
}

int64_t bytes_schwelle(const StauEingabe& e) {
    // The picture size sets it, within the floor and the limit of the
    // granted send buffer.
    const int64_t boden = e.spielmodus ? 512 * KIB : 2048 * KIB;
    const int64_t bilder = frisch(e.fortschritt_us, e.jetzt_us, Stauzustand::FORTSCHRITT_FRISCH_US)
                               ? static_cast<int64_t>(2 * e.bytes_je_bild)
                               : 0;
    // The floor wins even over a smaller send-buffer limit.
    return std::max(boden, std::min(bilder, e.byte_grenze));
}

int64_t rueckstau_grenze(const StauEingabe& e) {
    int64_t h = bytes_schwelle(e);
    if (e.abflussrate > 0 && frisch(e.abflussrate_gemessen_us, e.jetzt_us, Stauzustand::RATE_FRISCH_US) &&
        frisch(e.fortschritt_us, e.jetzt_us, Stauzustand::FORTSCHRITT_FRISCH_US)) {
        double anteil = e.spielmodus ? 0.05 : 0.1;
        // Outside gaming mode 10 MB/s gives 1 MB; 1 MB/s would give 100 KB and is raised to 128
        // KiB.
        int64_t rate_schwelle =
            std::max(static_cast<int64_t>(e.abflussrate * anteil), e.spielmodus ? 64 * KIB : 128 * KIB);
        h = std::min(h, rate_schwelle);
    }
    return h;
}

double frische_abflussrate(const StauEingabe& e) {
    return frisch(e.abflussrate_gemessen_us, e.jetzt_us, Stauzustand::RATE_FRISCH_US) &&
                   frisch(e.fortschritt_us, e.jetzt_us, Stauzustand::FORTSCHRITT_FRISCH_US)
               ? e.abflussrate
               : 0;
}

bool Stauzustand::stockt(const StauEingabe& e, int64_t (*schwelle_us)(uint64_t, uint64_t, double)) const {
    if (!e.fortschritt_us || *e.fortschritt_us >= e.jetzt_us) return false;
    int64_t alter = e.jetzt_us - *e.fortschritt_us;
    uint64_t b = frisch(e.groesster_schritt_us, e.jetzt_us, SCHRITT_FRISCH_US) ? e.groesster_schritt : 0;
    double r = frisch(e.abflussrate_gemessen_us, e.jetzt_us, RATE_FRISCH_US) &&
                       frisch(e.fortschritt_us, e.jetzt_us, FORTSCHRITT_FRISCH_US)
                   ? e.abflussrate
                   : 0;
    return alter >= schwelle_us(b, 0, r);
}

}  // namespace vx::host
