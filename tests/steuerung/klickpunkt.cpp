/*
 * Finds the pixel to click for a wanted action by drawing a scene with the pointer at different
 * places and reading the action each frame reports. A Sonde owns one scene and answers for single
 * points, through the process-wide Gedaechtnis when the scene is unchanged. klickpunkte walks a
 * coarse grid, klickpunkt_rechts a short line to the right; both refine a hit with Sonde::mitte,
 * first along x, then along y at the new x.
 */
#include "tests/steuerung/klickpunkt.h"

#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "tests/werkzeug/szenen.h"

namespace vx::test {

namespace {

// All three are distances in pixels, not counts: the grid step across, the grid step down and the
// step for refining a hit.
constexpr int32_t SPALTEN = 80, ZEILEN = 12, FEIN = 6;

// What a click at a point of an unchanged scene gives, kept for the
// process: a test looks for several controls of one tab, and each probe
// draws a whole frame (tens of milliseconds with the sanitizers), so each
// point is drawn once. A click's action depends on the point alone.
class Gedaechtnis {
public:
    using Schluessel = std::tuple<std::string, uint64_t, uint64_t, int32_t, int32_t>;
    std::optional<OberflaechenAktionen> finden(const Schluessel& k) {
        std::lock_guard lock(sperre_);
        const auto i = punkte_.find(k);
        if (i == punkte_.end()) return std::nullopt;
        return i->second;
    }
    // The lock is not held while a frame is drawn, so two threads may draw the same point; emplace
    // then keeps the first entry.
    void merken(Schluessel k, const OberflaechenAktionen& a) {
        std::lock_guard lock(sperre_);
        punkte_.emplace(std::move(k), a);
    }

private:
    std::mutex sperre_;
    std::map<Schluessel, OberflaechenAktionen> punkte_;
};

Gedaechtnis& gedaechtnis() {
    static Gedaechtnis g;
    return g;
}

class Sonde {
public:
    // The key does not cover an adjustment, so a scene changed by one must neither read nor fill
    // the shared memory.
    Sonde(std::string_view name, uint64_t b, uint64_t h, const Szenenanpassung& anpassen)
        : szene_(szene_bauen(name, sprache_englisch())), name_(name), b_(b), h_(h), merken_(!anpassen) {
        if (anpassen) anpassen(*szene_);
    }
    std::optional<OberflaechenAktionen> aktionen(int32_t x, int32_t y) {
        // Outside the frame there is no action, which also ends the loops in mitte at the edges.
        if (x < 0 || y < 0 || x >= int32_t(b_) || y >= int32_t(h_)) return std::nullopt;
        const Gedaechtnis::Schluessel k{name_, b_, h_, x, y};
        if (merken_)
            if (auto a = gedaechtnis().finden(k)) return a;
        szene_->app.oberflaeche.zeiger_x = x;
        szene_->app.oberflaeche.zeiger_y = y;
        szene_->app.oberflaeche.klick = 1;
        const OberflaechenAktionen a = szene_zeichnen(*szene_, b_, h_).aktionen;
        if (merken_) gedaechtnis().merken(k, a);
        return a;
    }
    bool trifft(int32_t x, int32_t y, const Aktionswahl& gesucht) {
        const auto a = aktionen(x, y);
        return a && gesucht(*a);
    }
    // The middle of the hit run through (x, y) along one axis.
    int32_t mitte(int32_t x, int32_t y, bool waagrecht, const Aktionswahl& gesucht) {
        // Example: a hit at x = 40 with further hits down to 22 and up to 70 gives vor = 30 and
        // zurueck = 18, so 40 + 12 / 2 = 46, the middle of 22 and 70.
        int32_t vor = 0, zurueck = 0;
        while (trifft(x + (waagrecht ? vor + FEIN : 0), y + (waagrecht ? 0 : vor + FEIN), gesucht)) vor += FEIN;
        while (trifft(x - (waagrecht ? zurueck + FEIN : 0), y - (waagrecht ? 0 : zurueck + FEIN), gesucht))
            zurueck += FEIN;
        return (waagrecht ? x : y) + (vor - zurueck) / 2;
    }

private:
    std::unique_ptr<Szene> szene_;
    std::string name_;
    uint64_t b_, h_;
    bool merken_;
};

}  // namespace

std::vector<std::optional<std::pair<int32_t, int32_t>>> klickpunkte(std::string_view szene, uint64_t breite,
                                                                    uint64_t hoehe, Suchrichtung richtung,
                                                                    const std::vector<Aktionswahl>& gesucht,
                                                                    const Szenenanpassung& anpassen) {
    Sonde sonde(szene, breite, hoehe, anpassen);
    std::vector<std::optional<std::pair<int32_t, int32_t>>> punkte(gesucht.size());
    size_t offen = gesucht.size();
    const int32_t zeilen = int32_t(hoehe) / ZEILEN;
    for (int32_t i = 0; i < zeilen && offen > 0; ++i) {
        // A height of 720 gives 60 rows: y = 6, 18 and so on to 714 from above, the same rows
        // backwards from below.
        const int32_t y =
            richtung == Suchrichtung::VonOben ? ZEILEN / 2 + i * ZEILEN : int32_t(hoehe) - ZEILEN / 2 - i * ZEILEN;
        for (int32_t x = SPALTEN / 2; x < int32_t(breite) && offen > 0; x += SPALTEN) {
            const auto a = sonde.aktionen(x, y);
            if (!a) continue;
            for (size_t k = 0; k < gesucht.size(); ++k) {
                // An action keeps its first hit, and one frame may satisfy several predicates.
                if (punkte[k] || !gesucht[k](*a)) continue;
                const int32_t mx = sonde.mitte(x, y, true, gesucht[k]);
                punkte[k] = std::pair{mx, sonde.mitte(mx, y, false, gesucht[k])};
                --offen;
            }
        }
    }
    return punkte;
}

std::optional<std::pair<int32_t, int32_t>> klickpunkt_rechts(std::string_view szene, uint64_t breite, uint64_t hoehe,
                                                             std::pair<int32_t, int32_t> von, int32_t weite,
                                                             const Aktionswahl& gesucht, const Szenenanpassung& anpassen) {
    Sonde sonde(szene, breite, hoehe, anpassen);
    // The start itself is probed too: from 100 with weite 20 the probes are 100, 106, 112 and 118.
    for (int32_t x = von.first; x <= von.first + weite; x += FEIN) {
        if (!sonde.trifft(x, von.second, gesucht)) continue;
        const int32_t mx = sonde.mitte(x, von.second, true, gesucht);
        return std::pair{mx, sonde.mitte(mx, von.second, false, gesucht)};
    }
    return std::nullopt;
}

std::optional<std::pair<int32_t, int32_t>> klickpunkt(std::string_view name, uint64_t breite, uint64_t hoehe,
                                                      Suchrichtung richtung, const Aktionswahl& gesucht) {
    // front() is valid because klickpunkte returns one entry per predicate, empty when nothing
    // hit.
    return klickpunkte(name, breite, hoehe, richtung, {gesucht}).front();
}

}  // namespace vx::test
