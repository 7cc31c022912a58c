#include "tests/steuerung/klickpunkt.h"

#include "tests/werkzeug/szenen.h"

namespace vx::test {

namespace {

constexpr int32_t SPALTEN = 80, ZEILEN = 12, FEIN = 6;

class Sonde {
public:
    Sonde(std::string_view name, uint64_t b, uint64_t h, const std::function<bool(const OberflaechenAktionen&)>& g)
        : szene_(szene_bauen(name, sprache_englisch())), b_(b), h_(h), gesucht_(g) {}
    bool trifft(int32_t x, int32_t y) {
        if (x < 0 || y < 0 || x >= int32_t(b_) || y >= int32_t(h_)) return false;
        szene_->app.oberflaeche.zeiger_x = x;
        szene_->app.oberflaeche.zeiger_y = y;
        szene_->app.oberflaeche.klick = 1;
        return gesucht_(szene_zeichnen(*szene_, b_, h_).aktionen);
    }
    // The middle of the hit run through (x, y) along one axis.
    int32_t mitte(int32_t x, int32_t y, bool waagrecht) {
        int32_t vor = 0, zurueck = 0;
        while (trifft(x + (waagrecht ? vor + FEIN : 0), y + (waagrecht ? 0 : vor + FEIN))) vor += FEIN;
        while (trifft(x - (waagrecht ? zurueck + FEIN : 0), y - (waagrecht ? 0 : zurueck + FEIN))) zurueck += FEIN;
        return (waagrecht ? x : y) + (vor - zurueck) / 2;
    }

private:
    std::unique_ptr<Szene> szene_;
    uint64_t b_, h_;
    const std::function<bool(const OberflaechenAktionen&)>& gesucht_;
};

}  // namespace

std::optional<std::pair<int32_t, int32_t>> klickpunkt(std::string_view name, uint64_t breite, uint64_t hoehe,
                                                      Suchrichtung richtung,
                                                      const std::function<bool(const OberflaechenAktionen&)>& gesucht) {
    Sonde sonde(name, breite, hoehe, gesucht);
    const int32_t zeilen = int32_t(hoehe) / ZEILEN;
    for (int32_t i = 0; i < zeilen; ++i) {
        const int32_t y =
            richtung == Suchrichtung::VonOben ? ZEILEN / 2 + i * ZEILEN : int32_t(hoehe) - ZEILEN / 2 - i * ZEILEN;
        for (int32_t x = SPALTEN / 2; x < int32_t(breite); x += SPALTEN) {
            if (!sonde.trifft(x, y)) continue;
            const int32_t mx = sonde.mitte(x, y, true);
            return std::pair{mx, sonde.mitte(mx, y, false)};
        }
    }
    return std::nullopt;
}

}  // namespace vx::test
