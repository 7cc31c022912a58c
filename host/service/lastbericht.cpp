/*
 * Samples processor and memory load from /proc and the process clock, and turns it into a log line
 * and a packed load message for the viewer. Rates are differences against the previous call, held
 * in two static states: one for the load probe, guarded by a mutex, and one for the picture and
 * byte counts, which has no lock and so needs calls that do not overlap. `statistik_beginnen` sets
 * both baselines, after which `statistik_zeile` is to run once per interval.
 */
#include "host/service/lastbericht.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>

#include "draht/draht.h"
#include "draht/hostmeldungen.h"
#include "host/kodierung/encoderausgabe.h"
#include "host/kodierung/encoderstand.h"
#include "host/basis/messung.h"
#include "host/capture/systemton.h"
#include "host/service/dienst.h"
#include "host/basis/protokoll.h"
#include "host/service/senden.h"
#include "host/service/sitzung.h"
#include "plattform/bytes.h"
#include "plattform/dateilesen.h"

namespace vx::host {

namespace {

// The rates divide by this constant, not by measured time, so `statistik_zeile` must be called
// every 5 s; at 10 s its rates would come out doubled.
constexpr double INTERVALL_S = 5.0;

// A /proc file; empty when it cannot be read.
std::string datei(const char* pfad) {
    constexpr size_t GRENZE = 65536;
    std::string text;
    datei_begrenzt_lesen(pfad, GRENZE, text);
    return text;
}

// A "Name:   123 kB" line of /proc/meminfo or /proc/self/status, in kB.
std::optional<uint64_t> kb_feld(const std::string& text, std::string_view name) {
    size_t p = text.find(name);
    if (p == std::string::npos) return std::nullopt;
    // strtoull skips the blanks and stops before " kB"; a field without digits gives 0. The colon
    // in `name` keeps a longer field name from matching.
    return std::strtoull(text.c_str() + p + name.size(), nullptr, 10);
}

// The previous sample. The empty `ticks` and `hat_zeit` = false mark that there is nothing yet to
// compare with.
struct Probenstand {
    std::mutex sperre;
    std::optional<std::pair<uint64_t, uint64_t>> ticks;
    uint64_t prozess_ns = 0;
    std::chrono::steady_clock::time_point zeit{};
    bool hat_zeit = false;
};
Probenstand& probenstand() {
    // Allocated once and not destroyed, so it stays usable for threads still running while the
    // process exits.
    static auto* p = new Probenstand;
    return *p;
}

// `beginn` gives the running time in the log line; the counts are the baselines from which the
// next differences are taken.
struct Statistikstand {
    std::chrono::steady_clock::time_point beginn = std::chrono::steady_clock::now();
    int64_t bilder = 0, bytes = 0;
    int64_t bilder_last = 0;
};
Statistikstand& laststatistik() {
    static Statistikstand s;
    return s;
}

// The limit of open pictures the line names: VX_OFFEN_MAX, else by mode.
int offen_hoechstens() {
    // The environment is read once, at the first call, and 0 means no override. The mode is read
    // anew each time: 2 in `spielmodus`, otherwise 3.
    static const int schalter = offen_max_deuten(std::getenv("VX_OFFEN_MAX"));
    return schalter ? schalter : encoderstand().spielmodus.load() ? 2 : 3;
}

// Processor time of all threads together, so it can grow faster than the clock: two busy threads
// add up to 2 s per second.
uint64_t eigene_prozesszeit_ns() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return uint64_t(t.tv_sec) * 1'000'000'000ull + uint64_t(t.tv_nsec);
}

}  // namespace

std::optional<std::pair<uint64_t, uint64_t>> prozessorticks_lesen(std::string_view s) {
    // The blank matters: it separates the summary line from the lines of single processors, such
    // as "cpu0".
    if (s.substr(0, 4) != "cpu ") return std::nullopt;
    // Without a line break find returns npos, and the huge count is clamped to the end of the
    // text.
    std::istringstream z{std::string(s.substr(4, s.find('\n') - 4))};
    uint64_t w[8] = {};
    for (auto& x : w)
        if (!(z >> x)) return std::nullopt;
    // user, nice, system busy; idle and iowait not; irq, softirq, steal busy.
    uint64_t busy = w[0] + w[1] + w[2] + w[5] + w[6] + w[7];
    // "cpu  100 0 50 800 50 0 0 0" gives 150 busy of 1000 in total. Guest time, which follows
    // these eight fields, is left out because Linux already counts it in user and nice.
    return std::pair{busy, busy + w[3] + w[4]};
}

// Each call also moves the baseline, so an additional caller would shorten the window of the next
// one. Values that cannot be read keep their defaults; a null `aus` only sets the baseline.
void vx_last_probe(Lastwerte* aus) {
    Lastwerte l;
    Probenstand& p = probenstand();
    std::lock_guard lock(p.sperre);
    if (auto t = prozessorticks_lesen(datei("/proc/stat"))) {
        // The total must have grown, which rules out a division by zero. With busy ticks from 150
        // to 200 and the total from 1000 to 1200, the result is 50 * 1000 / 200 = 250, or 25.0 %.
        // The inner min keeps a falling busy count from wrapping around.
        if (p.ticks && t->second > p.ticks->second)
            l.prozessoren = uint16_t(std::min<uint64_t>(
                (t->first - std::min(t->first, p.ticks->first)) * 1000 / (t->second - p.ticks->second), 1000));
        p.ticks = t;
    }
    const auto jetzt = std::chrono::steady_clock::now();
    const uint64_t ns = eigene_prozesszeit_ns();
    // sysconf returns -1 on failure; at least one processor keeps the divisor below positive.
    long kerne = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
    if (p.hat_zeit && jetzt > p.zeit && ns >= p.prozess_ns) {
        double vergangen = double(std::chrono::duration_cast<std::chrono::nanoseconds>(jetzt - p.zeit).count());
        // One second of processor time in one second on 4 processors gives 250, or 25.0 % of the
        // machine.
        l.eigen = uint16_t(std::min(double(ns - p.prozess_ns) * 1000 / (double(kerne) * vergangen), 1000.0));
    }
    p.prozess_ns = ns;
    p.zeit = jetzt;
    p.hat_zeit = true;
    std::string mem = datei("/proc/meminfo");
    auto gesamt = kb_feld(mem, "MemTotal:"), frei = kb_feld(mem, "MemAvailable:");
    if (gesamt) l.physisch_mib = uint32_t(*gesamt / 1024);
    // The comparison keeps the unsigned subtraction from wrapping.
    if (gesamt && frei && *gesamt >= *frei) l.speicher_mib = uint32_t((*gesamt - *frei) / 1024);
    if (auto rss = kb_feld(datei("/proc/self/status"), "VmRSS:")) l.eigen_mib = uint32_t(*rss / 1024);
    if (aus) *aus = l;
}

std::array<uint8_t, draht::LAST_LAENGE> last_kodieren(const Lastwerte& l, uint64_t latenz_mittel_us, double bilder_je_s) {
    draht::Lastfelder f;
    f.prozessoren = l.prozessoren;
    f.eigen = l.eigen;
    f.grafik = l.grafik;
    f.druck = l.druck;
    f.speicher_mib = l.speicher_mib;
    f.physisch_mib = l.physisch_mib;
    f.eigen_mib = l.eigen_mib;
    // 12,345 µs become 123, or 12.3 ms; the clamp prevents wrapping in the 16-bit field. The
    // picture rate is cut likewise: 59.94 becomes 599.
    f.latenz_zehntel_ms = uint16_t(std::min<uint64_t>(latenz_mittel_us / 100, 65535));
    f.bilder_je_s_zehntel = uint16_t(std::clamp(bilder_je_s * 10, 0.0, 65535.0));
    Bytes roh;
    ByteSchreiber s(roh, draht::LAST_LAENGE);
    draht::last_schreiben(s, f);
    std::array<uint8_t, draht::LAST_LAENGE> b{};
    // Relies on `last_schreiben` producing no more than `LAST_LAENGE` bytes; after a shorter
    // result the rest of `b` stays zero.
    std::copy(roh.begin(), roh.end(), b.begin());
    return b;
}

void statistik_beginnen() {
    laststatistik() = Statistikstand{};
    // Takes the first sample now, so the first report covers the time since the start instead of
    // showing zero load.
    vx_last_probe(nullptr);
}

namespace {

// The measurement line's parts from outside the picture path: the names of
// the key-frame reasons, the load and the open-frame limit.
Messzusatz messzusatz(const Lastwerte& l) {
    Messzusatz z;
    // The index is the bit number of the reason: entry 3 names the reason with the value 8.
    for (size_t i = 0; i < z.grund_namen.size(); ++i) z.grund_namen[i] = gruende_text(1u << i);
    z.prozessoren_prozent = l.prozessoren / 10.0;
    z.eigen_prozent = l.eigen / 10.0;
    // 0xFFFF stands for an unknown graphics load and is passed on as -1.
    z.grafik_promille = l.grafik == 0xFFFF ? -1 : int(l.grafik);
    z.offen_max = offen_hoechstens();
    return z;
}

}  // namespace

void statistik_zeile() {
    drosseln_zusammenfassen();
    // The stall check may drop the viewer: the line is for one still there.
    if (zuschauer_da()) stau_pruefen(nullptr);
    // Asked again after the stall check, and this one answer then decides for the rest of the
    // function.
    const bool da = zuschauer_da() != 0;
    Statistikstand& st = laststatistik();
    Ausgabezahlen& z = ausgabezahlen();
    Encoderstand& e = encoderstand();
    // Read once, so the log line, the new baselines and the message all work with the same
    // numbers.
    const int64_t bilder = z.gesendet.load(), bytes = z.gesendet_bytes.load();
    if (da) {
        double seit = std::chrono::duration<double>(std::chrono::steady_clock::now() - st.beginn).count();
        const Tonzaehler ton = tonzaehler();
        protokoll_zeile("[%.0f s] Bild: %ld (%.1f/s, %.1f Mbit/s) | Ton: %ld Pakete, %.0f kB, %ld verworfen | Stau: %ld "
                        "(Zeit %ld) | Encoder verworfen: %ld | nachgelegt: %ld | nachgereicht: %ld | zu schnell: %ld | "
                        "Encoder voll: %ld (hoechstens %d offen)",
                        seit, long(bilder), double(bilder - st.bilder) / INTERVALL_S,
                        double(bytes - st.bytes) * 8 / INTERVALL_S / 1e6, long(ton.pakete), double(ton.bytes) / 1000.0,
                        long(ton.verworfen), long(e.stau_verworfen.load()),
                        long(e.stau_zeit.load()), long(e.encoder_verworfen.load()), long(e.nachgelegt.load()),
                        long(e.nachgereicht.load()), long(e.zu_schnell.load()), long(e.encoder_voll.load()),
                        offen_hoechstens());
    }
    // Moved even without a viewer, so the log line's next rates start from here. The probe below
    // is skipped in that case, and its next values average over the whole gap.
    st.bilder = bilder;
    st.bytes = bytes;
    if (!da) return;
    Lastwerte l;
    vx_last_probe(&l);
    if (messung()) {
        const Messzusatz zusatz = messzusatz(l);
        protokoll_zeile("%s", messung_abschliessen(forderungen_lesen(e), &zusatz).c_str());
    }
    const auto [summe, anzahl] = z.latenz.nehmen();
    // Without any latency sample the mean is reported as 0, which also avoids dividing by zero.
    auto nutzlast = last_kodieren(l, anzahl ? summe / anzahl : 0, double(bilder - st.bilder_last) / INTERVALL_S);
    st.bilder_last = bilder;
    zuschauer_senden_gesperrt(draht::AUS_LAST, nutzlast.data(), uint32_t(nutzlast.size()));
}

}  // namespace vx::host
