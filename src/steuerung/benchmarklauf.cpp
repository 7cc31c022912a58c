#include "src/steuerung/benchmarklauf.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "src/kern/protokoll.h"
#include "src/verbindung/wuensche.h"

namespace vx {

namespace {

constexpr std::array<uint32_t, 5> RATEN{10, 25, 50, 100, 150};
constexpr std::array<uint16_t, 2> BILDRATEN{60, 120};

// Flips `wert` in `liste`, which stays in the order of `reihe`; a value
// outside `reihe` changes nothing.
template <typename T, size_t N>
void umschalten_geordnet(std::vector<T>& liste, const std::array<T, N>& reihe, int64_t wert) {
    const auto stelle = std::find_if(reihe.begin(), reihe.end(), [&](T r) { return int64_t(r) == wert; });
    if (stelle == reihe.end()) return;
    const T v = *stelle;
    if (const auto da = std::find(liste.begin(), liste.end(), v); da != liste.end()) {
        liste.erase(da);
        return;
    }
    liste.push_back(v);
    std::vector<T> geordnet;
    for (const T r : reihe)
        if (std::find(liste.begin(), liste.end(), r) != liste.end()) geordnet.push_back(r);
    liste = std::move(geordnet);
}

bool laeuft(const App& app) { return app.benchmark && app.benchmark->aktiv(); }

// The viewer's record of what the host was asked for before the run.
App::BenchmarkVorher vorher_lesen(App& app) {
    App::BenchmarkVorher v;
    {
        std::lock_guard lock(app.eingabe->sperre);
        v.senden = app.eingabe->strom.senden;
    }
    std::lock_guard lock(app.sitzung->sperre);
    v.codecwunsch = app.sitzung->gesendeter_codecwunsch;
    return v;
}

// The session paces its pictures again.
void takt_wieder_an(App& app) {
    std::lock_guard lock(app.sitzung->sperre);
    app.sitzung->benchmark_laeuft = false;
}

// A run ended without telling the host: the record goes back to what it
// was before, so that the next session is not set up with a step's fixed
// settings or the run's codec.
void vorher_zurueck(App& app) {
    const auto v = std::exchange(app.benchmark_vorher, std::nullopt);
    if (!v) return;
    {
        std::lock_guard lock(app.eingabe->sperre);
        app.eingabe->strom.senden = v->senden;
    }
    std::lock_guard lock(app.sitzung->sperre);
    app.sitzung->gesendeter_codecwunsch = v->codecwunsch;
}

}  // namespace

void benchmark_wahl_aendern(BenchmarkPlan& wahl, MenueTag tag, int64_t wert) {
    switch (tag) {
        case MenueTag::BenchmarkCodec: {
            if (wert < 0 || wert > 255) return;
            const auto k = uint8_t(wert);
            auto& aus = wahl.auslassen;
            if (const auto da = std::find(aus.begin(), aus.end(), k); da != aus.end())
                aus.erase(da);
            else
                aus.push_back(k);
            return;
        }
        case MenueTag::BenchmarkDatenrate: umschalten_geordnet(wahl.raten, RATEN, wert); return;
        case MenueTag::BenchmarkBildrate: umschalten_geordnet(wahl.bildraten, BILDRATEN, wert); return;
        case MenueTag::BenchmarkDauer: {
            const int64_t neu = int64_t(wahl.sekunden) + std::clamp<int64_t>(wert, -100, 100);
            wahl.sekunden = uint32_t(std::clamp<int64_t>(neu, BENCHMARK_SEKUNDEN_MIN, BENCHMARK_SEKUNDEN_MAX));
            return;
        }
        case MenueTag::BenchmarkTestbild: wahl.testbild = !wahl.testbild; return;
        default: return;
    }
}

void benchmark_beginnen(App& app) {
    if (laeuft(app) || !app.sitzung || !app.eingabe) return;
    // The automatic data rate in force now, which the run's end restores.
    const bool datenrate_auto = kanalflag_lesen(*app.eingabe);
    const auto jetzt = BenchmarkUhr::now();
    auto lauf = benchmark_anlegen(app.benchmark_wahl, *app.sitzung, true, app.ui.adresse, datenrate_auto, jetzt);
    if (!lauf) {
        protokoll_schreiben(0, "Benchmark: nichts zu messen (kein Codec, keine Rate gewaehlt)");
        return;
    }
    app.benchmark_vorher = vorher_lesen(app);
    app.benchmark_weg = benchmarkweg_eingabe(*app.sitzung, *app.eingabe);
    app.benchmark = std::move(lauf);
    benchmark_starten(*app.benchmark, *app.sitzung, *app.benchmark_weg, jetzt);
    app.ui.text_versatz = 0;
    app.ui.text_folgen = true;
}

namespace {

// A run that ended shows the end of its table, even when the user had
// scrolled it up meanwhile.
void tabelle_ans_ende(App& app) {
    app.ui.text_folgen = true;
    app.ui.text_versatz = app.benchmark ? app.benchmark->ergebnisse.size() : 0;
}

}  // namespace

void benchmark_abbrechen(App& app, bool wiederherstellen) {
    if (!laeuft(app)) return;
    tabelle_ans_ende(app);
    app.benchmark->abgebrochen = true;
    benchmark_beenden(*app.benchmark, *app.sitzung, *app.benchmark_weg, wiederherstellen, BenchmarkUhr::now());
    if (wiederherstellen)
        app.benchmark_vorher.reset();
    else
        vorher_zurueck(app);
    takt_wieder_an(app);
}

void benchmark_pflegen(App& app, Augenblick jetzt) {
    if (!app.sitzung) return;
    const bool aktiv = laeuft(app);
    {
        std::lock_guard lock(app.sitzung->sperre);
        app.sitzung->benchmark_laeuft = aktiv;
    }
    if (!aktiv) return;
    Benchmark& b = *app.benchmark;
    benchmark_takt(b, *app.sitzung, *app.benchmark_weg, app.statistik.rechnerlast, jetzt);
    if (app.ui.text_folgen) app.ui.text_versatz = b.ergebnisse.size();
    if (b.aktiv()) return;
    tabelle_ans_ende(app);
    // Ended in this tick: by its last step (the host was told the settings
    // of before) or by the lost connection (it was not).
    if (b.abgebrochen)
        vorher_zurueck(app);
    else
        app.benchmark_vorher.reset();
    takt_wieder_an(app);
}

std::optional<BenchmarkAnsicht> benchmark_ansicht_bauen(const App& app) {
    if (!app.benchmark) return std::nullopt;
    const auto pfad = benchmark_dateipfad();
    return codec_zeile_text(*app.benchmark, pfad ? pfad->string() : std::string("benchmark.txt"));
}

}  // namespace vx
