/*
 * Adds up how long each value was in force and picks the one held longest.
 * `datenratezeiten_schritt` drives the list: it first evaluates the record where that is due, then
 * feeds in the current rate. The caller supplies the time, and nothing here takes a lock.
 */
#include "src/verbindung/verweilliste.h"

#include <limits>

namespace vx {

namespace {

using Uhr = std::chrono::steady_clock;

Verweildauer dauer_von(Uhr::time_point seit, Uhr::time_point jetzt) {
    if (jetzt <= seit) return {};
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(jetzt - seit).count();
    return {static_cast<uint64_t>(ns / 1000000000), static_cast<uint32_t>(ns % 1000000000)};
}

// Saturates: sessions never last 2^64 s, and a wrapped sum would pick the
// wrong rate.
void addieren(Verweildauer& a, Verweildauer b) {
    uint64_t sek = a.sekunden;
    // Both parts are below one second, so the sum fits 32 bits and one carry is enough: 1.7 s plus
    // 2.6 s gives 1.3 s of nanoseconds, carried to 4.3 s.
    uint32_t ns = a.nanos + b.nanos;
    if (ns >= 1000000000) {
        ns -= 1000000000;
        sek = sek == std::numeric_limits<uint64_t>::max() ? sek : sek + 1;
    }
    a.sekunden = b.sekunden > std::numeric_limits<uint64_t>::max() - sek ? std::numeric_limits<uint64_t>::max()
                                                                          : sek + b.sekunden;
    a.nanos = ns;
}

void gutschreiben(std::vector<Verweilliste::Eintrag>& eintraege, uint32_t wert, Verweildauer d) {
    for (auto& e : eintraege) {
        if (e.wert == wert) {
            addieren(e.dauer, d);
            return;
        }
    }
    eintraege.push_back({wert, d});
}

bool laenger(const Verweildauer& a, const Verweildauer& b) {
    return a.sekunden != b.sekunden ? a.sekunden > b.sekunden : a.nanos > b.nanos;
}

}  // namespace

void zeitliste_wechseln(Verweilliste& liste, uint32_t wert, Uhr::time_point jetzt) {
    if (liste.laufend_seit) {
        // The same value again leaves its interval running, so repeated calls don't move the
        // start.
        if (liste.laufend_wert == wert) return;
        gutschreiben(liste.eintraege, liste.laufend_wert, dauer_von(*liste.laufend_seit, jetzt));
    }
    liste.laufend_wert = wert;
    liste.laufend_seit = jetzt;
}

void zeitliste_anhalten(Verweilliste& liste, Uhr::time_point jetzt) {
    if (!liste.laufend_seit) return;
    gutschreiben(liste.eintraege, liste.laufend_wert, dauer_von(*liste.laufend_seit, jetzt));
    liste.laufend_seit.reset();
}

std::optional<uint32_t> zeitliste_auswerten(const Verweilliste& liste, Uhr::time_point jetzt) {
    // The running interval is credited to a copy; the list stays unchanged and can be evaluated
    // again without counting that time twice.
    auto kopie = liste.eintraege;
    if (liste.laufend_seit) gutschreiben(kopie, liste.laufend_wert, dauer_von(*liste.laufend_seit, jetzt));
    const Verweilliste::Eintrag* bester = nullptr;
    for (const auto& e : kopie) {
        if (e.dauer.sekunden < 5) continue;
        // Negating `laenger` lets an equal later entry replace the earlier one.
        if (!bester || !laenger(bester->dauer, e.dauer)) bester = &e;
    }
    if (!bester) return std::nullopt;
    return bester->wert;
}

std::optional<Startrate> datenratezeiten_schritt(Datenratezeiten& z, const std::optional<std::string>& host,
                                                 uint64_t sitzung, std::optional<uint32_t> rate, Uhr::time_point jetzt) {
    std::optional<Startrate> aus;
    auto auswerten = [&] {
        z.ausgewertet = jetzt;
        if (!z.host) return;
        if (auto w = zeitliste_auswerten(z.liste, jetzt)) aus = Startrate{*z.host, *w};
    };
    if (host != z.host || sitzung != z.sitzung) {
        // Must come before the reset, because it credits the old record to the old host.
        auswerten();
        z = Datenratezeiten{};
        z.host = host;
        z.sitzung = sitzung;
        z.ausgewertet = jetzt;
    } else if (!rate && z.liste.laufend_seit) {
        // Clears `laufend_seit`, so this branch is taken once per loss of the rate and not on
        // every following step.
        zeitliste_anhalten(z.liste, jetzt);
        auswerten();
    } else if (!z.ausgewertet || jetzt - *z.ausgewertet >= std::chrono::seconds(60)) {
        auswerten();
    }
    // Runs after every branch, so a new session's first rate starts counting in the same step.
    // Without a host nothing is recorded.
    if (rate && z.host) zeitliste_wechseln(z.liste, *rate, jetzt);
    return aus;
}

}  // namespace vx
