/*
 * Estimates the offset between the host's clock and the viewer's, and uses it to split each
 * picture's latency. An echo answer enters through `zeitecho_bearbeiten`, which parses it, adds it
 * to the sample window and publishes the best sample's offset in the session state under its lock.
 * `latenz_aufteilen` works on the same `Uhrabgleich` structure, so it has an effect only once an
 * offset was published there. The spread report runs beside this and yields nothing but log text.
 */
#include "src/verbindung/uhrabgleich.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <mutex>

#include "src/kern/protokoll.h"
#include "src/verbindung/sitzungsstand.h"
#include "plattform/zahlen.h"

namespace vx {

namespace {

using i128 = __int128;

// Smoothed figures move by a tenth of the difference; the first is taken.
float glaetten(float alt, float neu, bool erstes) { return erstes ? neu : alt + 0.1f * (neu - alt); }

// The spread is the range of one whole second's latencies; the first
// picture after that second closes it and opens the next.
void streuung_sammeln(Uhrabgleich& u, float gesamt_ms, uint64_t jetzt) {
    // A time before the window's start fails this test too, which keeps the unsigned subtraction
    // from wrapping; the window is then closed and begun anew.
    if (u.spanne_beginn && jetzt >= *u.spanne_beginn && jetzt - *u.spanne_beginn < 1000000) {
        u.spanne_min = std::min(u.spanne_min, gesamt_ms);
        u.spanne_max = std::max(u.spanne_max, gesamt_ms);
        return;
    }
    // Latencies of 20, 35 and 28 ms within one window give a spread of 15. Before the first window
    // there is nothing to publish.
    if (u.spanne_beginn) u.streuung_ms = u.spanne_max - u.spanne_min;
    u.spanne_beginn = jetzt;
    u.spanne_min = u.spanne_max = gesamt_ms;
}

std::string zahl(double w, int stellen) {
    char puffer[64];
    std::snprintf(puffer, sizeof puffer, "%.*f", stellen, w);
    return puffer;
}

std::chrono::steady_clock::time_point programmstart() {
    // A function-local static, so an initialiser of another source file that asks for the time
    // before `g_programmstart` is set still gets the same start.
    static const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    return start;
}

// Taken while the program loads, before main: every figure on this clock
// counts from the program's start (as the console's status line does), not
// from whichever thread happens to read it first.
[[maybe_unused]] const std::chrono::steady_clock::time_point g_programmstart = programmstart();

}  // namespace

uint64_t zeit_us(std::chrono::steady_clock::time_point t) {
    using namespace std::chrono;
    const steady_clock::time_point start = programmstart();
    // The negative difference would otherwise turn into a huge unsigned number.
    if (t < start) return 0;
    return uint64_t(duration_cast<microseconds>(t - start).count());
}

uint64_t jetzt_us() { return zeit_us(std::chrono::steady_clock::now()); }

std::optional<Echoprobe> echoprobe_lesen(ByteSpan nutzlast, uint64_t ankunft) {
    ByteLeser l(nutzlast);
    uint64_t gesendet = 0, host = 0;
    if (!l.u64le(gesendet) || !l.u64le(host)) return std::nullopt;
    if (ankunft < gesendet) return std::nullopt;
    Echoprobe p;
    p.umlauf = ankunft - gesendet;
    // (sent + arrival) / 2 without overflow: both are >= sent here.
    uint64_t mitte = gesendet + p.umlauf / 2;
    // The difference of two unsigned 64-bit values need not fit `int64_t`, so it is formed in 128
    // bits before narrowing. Sent 1000, arrival 1400, host 5000: round trip 400, middle 1200,
    // offset 3800.
    p.versatz = ganz_begrenzt<int64_t>(i128(host) - i128(mitte));
    return p;
}

Echoprobe echoprobe_aufnehmen(Zeitabgleich& abgleich, const Echoprobe& probe) {
    abgleich.proben.push_back(probe);
    while (abgleich.proben.size() > Zeitabgleich::PROBEN) abgleich.proben.pop_front();
    // The sample just added guarantees a non-empty window, so `best` can be dereferenced. Once the
    // best sample drops out of the window, the next shortest takes over, which lets the offset
    // follow drifting clocks.
    auto best = std::min_element(abgleich.proben.begin(), abgleich.proben.end(),
                                 [](const Echoprobe& a, const Echoprobe& b) { return a.umlauf < b.umlauf; });
    return *best;
}

std::optional<std::string> zeitabgleich_bericht(Zeitabgleichsbericht& bericht, uint64_t umlauf_us,
                                                std::chrono::steady_clock::time_point jetzt,
                                                float kuerzester_ms) {
    using namespace std::chrono;
    if (!bericht.beginn) bericht.beginn = jetzt;
    bericht.proben += 1;
    bericht.letzter = umlauf_us;
    bericht.laengster = std::max(bericht.laengster, umlauf_us);

    auto dauer = jetzt - *bericht.beginn;
    if (duration_cast<seconds>(dauer).count() < 5) return std::nullopt;

    std::optional<std::string> text;
    double kuerzester_us = std::max(double(kuerzester_ms), 0.0) * 1000.0;
    double laengster = double(bericht.laengster);
    // Both bounds must be met: with a shortest trip of 10 ms the longest must reach 60 ms, with 80
    // ms it must exceed 160 ms.
    if (laengster > 2 * kuerzester_us && laengster >= kuerzester_us + 50000.0) {
        text = "Zeitabgleich: Umlauf zuletzt " + zahl(double(bericht.letzter) / 1000.0, 1) + " ms, laengster " +
               zahl(laengster / 1000.0, 1) + " ms (" + std::to_string(bericht.proben) + " Proben in " +
               zahl(duration<double>(dauer).count(), 0) + " s), kuerzester " + zahl(kuerzester_ms, 1) +
               " ms (Abgleich)";
    }
    // The next interval starts here whether or not there was something to report.
    bericht = Zeitabgleichsbericht{jetzt, 0, 0, 0};
    return text;
}

void zeitecho_bearbeiten(Zeitabgleich& abgleich, Sitzungsstand& stand, ByteSpan nutzlast, uint64_t ankunft,
                         std::chrono::steady_clock::time_point jetzt) {
    auto probe = echoprobe_lesen(nutzlast, ankunft);
    if (!probe) return;
    Echoprobe best = echoprobe_aufnehmen(abgleich, *probe);
    float kuerzester_ms = float(double(best.umlauf) / 1000.0);
    {
        std::lock_guard lock(stand.sperre);
        // Starts from the published values, so the smoothed latencies and the picture count
        // survive; only the offset and the shortest trip are replaced.
        Uhrabgleich u = stand.uhrabgleich.value_or(Uhrabgleich{});
        u.versatz_host = best.versatz;
        u.umlauf_kuerzester = kuerzester_ms;
        stand.uhrabgleich = u;
    }
    if (auto text = zeitabgleich_bericht(abgleich.bericht, probe->umlauf, jetzt, kuerzester_ms))
        protokoll_schreiben(0, *text);
}

bool latenz_aufteilen(std::optional<Uhrabgleich>& abgleich, uint64_t c, uint64_t e, uint64_t r, uint64_t jetzt) {
    if (!abgleich || abgleich->versatz_host == 0) return false;
    Uhrabgleich& u = *abgleich;
    const i128 o = u.versatz_host;
    auto ms = [](i128 us) { return float(double(ganz_begrenzt<int64_t>(us)) / 1000.0); };
    bool erstes = u.bilder == 0;
    // Viewer times become host times by adding `o`. With c 10000, e 14000, r 8000, `jetzt` 11000
    // and o 9000, encoding takes 4 ms, network 3, viewer 3, and the total is 10. Only the encoding
    // part is held at zero or above.
    u.kodieren_ms = glaetten(u.kodieren_ms, ms(std::max<i128>(i128(e) - i128(c), 0)), erstes);
    u.netz_ms = glaetten(u.netz_ms, ms(i128(r) + o - i128(e)), erstes);
    u.client_ms = glaetten(u.client_ms, ms(i128(jetzt) - i128(r)), erstes);
    const float gesamt = ms(i128(jetzt) + o - i128(c));
    u.gesamt_ms = glaetten(u.gesamt_ms, gesamt, erstes);
    streuung_sammeln(u, gesamt, jetzt);
    // Stops at the maximum, since a wrap to 0 would make the next picture count as the first and
    // discard the smoothing.
    if (u.bilder < std::numeric_limits<uint32_t>::max()) u.bilder += 1;
    return true;
}

}  // namespace vx
