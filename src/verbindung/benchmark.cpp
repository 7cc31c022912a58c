/*
 * Runs a series of streaming tests against the connected host and recommends the best passing
 * combination of codec, picture rate and data rate. benchmark_anlegen builds the steps and saves
 * the current settings, benchmark_starten begins the first step, and benchmark_takt then drives
 * each step through codec change, settings, settling and measuring. A finished or failed step goes
 * through ergebnis_melden, which starts the next one or calls benchmark_beenden to restore the
 * settings and write the table. Requests leave through a Benchmarkweg; answers and counters are
 * read from the Sitzungsstand under its lock, which is released before any request is sent.
 */
#include "src/verbindung/benchmark.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <tuple>

#include "draht/codecklasse.h"
#include "draht/draht.h"
#include "src/kern/datenordner.h"
#include "src/kern/protokoll.h"
#include "src/kern/zahltext.h"
#include "src/verbindung/decoderangebot.h"
#include "src/verbindung/wuensche.h"

namespace vx {

namespace {

using Sekunden = std::chrono::duration<double>;
// Applies separately to the codec and the settings phase, since schrittuhr restarts between them.
// It also runs while the channel is down, so a step fails even if its request never left.
constexpr auto PHASENFRIST = std::chrono::seconds(8);
// Counted from the codec request. It must stay below PHASENFRIST, or a step that needs a codec
// change would time out before its rest is over.
constexpr auto CODEC_RUHE = std::chrono::seconds(5);

std::string dezimal0(double v) {
    char t[48];
    std::snprintf(t, sizeof t, "%.0f", v);
    return t;
}

// Whole seconds from `von` to `bis` (0 when the clock went back).
int64_t ganze_sekunden(BenchmarkUhr::time_point von, BenchmarkUhr::time_point bis) {
    if (bis < von) return 0;
    return std::chrono::duration_cast<std::chrono::seconds>(bis - von).count();
}

// Every trait must agree; an invalid description matches no candidate.
bool beschreibung_passt(const KandidatEintrag& k, const Strombeschreibung& s) {
    return s.gueltig() && draht::codecklasse_des_namens(k.name) == s.codec && k.nativ444 == (s.voll444 != 0) &&
           k.zehn_bit == (s.zehn_bit != 0) && k.gefaltet == (s.gefaltet == 1);
}

// What the session state knows of the codec the host runs.
struct LaufenderCodec {
    std::optional<uint8_t> kandidat;
    std::optional<Strombeschreibung> beschreibung;
};

// The caller holds the session state's lock.
LaufenderCodec laufender_codec(const Sitzungsstand& s) {
    // Both parts may stay empty: the candidate number and the stream description become known
    // independently of each other.
    LaufenderCodec l;
    if (s.codec_bekannt) l.kandidat = s.kandidat_nr;
    if (s.strombeschreibung && s.strombeschreibung->gueltig()) l.beschreibung = s.strombeschreibung;
    return l;
}

// The candidate number decides when it is known. The description is only a substitute and less
// exact, as candidates with the same traits all match it. With neither known the answer is no,
// which makes schritt_beginnen request the codec.
bool host_laeuft_mit(const LaufenderCodec& l, const std::vector<KandidatEintrag>& kandidaten, uint8_t kandidat) {
    if (l.kandidat) return *l.kandidat == kandidat;
    if (!l.beschreibung) return false;
    for (const KandidatEintrag& k : kandidaten)
        if (k.index == kandidat) return beschreibung_passt(k, *l.beschreibung);
    return false;
}

// The caller holds the state's lock, so the four counters belong to the same moment. They are
// running totals; a step's share is the difference from b.basis.
BenchmarkZaehler zaehler_lesen(const Sitzungsstand& s) {
    return {s.bilder_eingereiht, s.bilder_verworfen, s.bilder_ausgelassen, s.bildbytes};
}

void protokoll(std::string text) { protokoll_schreiben(0, std::move(text)); }

// Declared ahead because ergebnis_melden starts the next step and stands before the definition.
void schritt_beginnen(Benchmark& b, Sitzungsstand& stand, Benchmarkweg& weg, BenchmarkUhr::time_point jetzt);

// The request of the current phase; stays unsent while the channel is down,
// so the next tick tries again.
void anfrage_senden(Benchmark& b, Sitzungsstand& stand, Benchmarkweg& weg, BenchmarkUhr::time_point jetzt) {
    if (!weg.kanal_oben()) return;
    const BenchmarkSchritt& s = b.aktueller_schritt();
    if (b.phase == BenchmarkPhase::Codec) {
        {
            std::lock_guard lock(stand.sperre);
            // Stamped before the wish is sent; codec_phase counts its rest period from here.
            stand.codecanfrage = jetzt;
        }
        weg.codecwunsch(s.kandidat);
    } else if (b.phase == BenchmarkPhase::Einstellung) {
        // einstellungen_bestaetigt waits for exactly these six values. A value changed here must
        // be changed there too, or no step gets past the settings phase.
        Stromeinstellungen e;
        e.datenrate_mbit = s.rate;
        e.bildrate = s.bildrate;
        e.spielmodus = 0;
        e.feste_bildrate = 1;
        e.ton = b.ton ? 1 : 0;
        e.datenrate_auto = 0;
        weg.einstellungen(e);
    }
    b.anfrage_gesendet = true;
}

BenchmarkErgebnis ergebnis_anfangen(const Benchmark& b) {
    const BenchmarkSchritt& s = b.aktueller_schritt();
    BenchmarkErgebnis e;
    e.name = s.name;
    e.soll_rate = s.rate;
    e.soll_bildrate = s.bildrate;
    // Milliseconds available per picture: 16.7 at 60 pictures per second. The lower bound of 1
    // avoids dividing by zero.
    e.budget = 1000.0f / float(std::max<uint16_t>(s.bildrate, 1));
    e.kandidat = s.kandidat;
    e.rang = s.rang;
    return e;
}

// Closes the current step and moves on. When it returns, b may already be in the next step or the
// whole run may have ended, so callers do nothing more with the step afterwards.
void ergebnis_melden(Benchmark& b, Sitzungsstand& stand, Benchmarkweg& weg, BenchmarkErgebnis e,
                     BenchmarkUhr::time_point jetzt) {
    b.ergebnisse.push_back(std::move(e));
    protokoll(benchmark_ergebniszeile(b, b.ergebnisse.size() - 1));
    // The recommendation is an index into b.ergebnisse and is renewed after each step, so it is
    // also current while the run goes on.
    b.empfehlung = benchmark_empfehlung(b.ergebnisse);
    ++b.schritt;
    if (b.schritt >= b.schritte.size()) {
        benchmark_beenden(b, stand, weg, true, jetzt);
        return;
    }
    schritt_beginnen(b, stand, weg, jetzt);
}

// A step that timed out is recorded like any other and the run continues with the next one; one
// codec the host doesn't switch to doesn't end the benchmark.
void schritt_gescheitert(Benchmark& b, Sitzungsstand& stand, Benchmarkweg& weg, BenchmarkUhr::time_point jetzt) {
    BenchmarkErgebnis e = ergebnis_anfangen(b);
    e.gescheitert = true;
    ergebnis_melden(b, stand, weg, std::move(e), jetzt);
}

void probe_nehmen(Benchmark& b, Sitzungsstand& stand, float client_cpu, BenchmarkUhr::time_point jetzt) {
    BenchmarkProbe p;
    {
        std::lock_guard lock(stand.sperre);
        // Host load and latency are optional, each on its own. Latency counts only once the clock
        // comparison covers at least one picture; without it p.latenz stays unset and
        // schritt_auswerten leaves the sample out of the latency means.
        if (stand.hostlast_bekannt) p.host_last = stand.hostlast;
        if (stand.uhrabgleich && stand.uhrabgleich->bilder > 0) {
            const Uhrabgleich& u = *stand.uhrabgleich;
            p.latenz = true;
            p.encoder = u.kodieren_ms;
            p.leitung = u.netz_ms;
            p.decoder = u.client_ms;
            p.kette = u.gesamt_ms;
            p.anzeige_ms = stand.anzeigezeit_ms;
        }
    }
    // Set to the actual time, so late ticks shift the following samples instead of being caught
    // up: with a tick every 0.4 s, samples fall at 1.2 s and 2.4 s.
    b.letzte_probe = jetzt;
    p.client_cpu = client_cpu;
    b.proben.push_back(p);
}

// A counter that fell below its basis gives 0 rather than a huge wrapped number: 5 against a basis
// of 8 is 0.
uint64_t abstand(uint64_t jetzt, uint64_t basis) { return jetzt > basis ? jetzt - basis : 0; }

void schritt_auswerten(Benchmark& b, Sitzungsstand& stand, Benchmarkweg& weg, BenchmarkUhr::time_point jetzt) {
    // The time really elapsed, not the planned seconds, since a tick can come late: 624 pictures
    // in 10.4 s are 60 per second. The lower bound keeps the divisions finite.
    const double t = std::max(Sekunden(jetzt - b.schrittuhr).count(), 0.001);
    BenchmarkZaehler z;
    std::optional<uint16_t> angepasst;
    {
        std::lock_guard lock(stand.sperre);
        z = zaehler_lesen(stand);
        angepasst = stand.bildrate_begrenzt;
    }
    BenchmarkErgebnis e = ergebnis_anfangen(b);
    e.bilder = abstand(z.bilder, b.basis.bilder);
    e.verworfen = abstand(z.verworfen, b.basis.verworfen);
    e.ausgelassen = abstand(z.ausgelassen, b.basis.ausgelassen);
    e.angepasste_bildrate = angepasst;
    e.bilder_je_s = float(double(e.bilder) / t);
    // Bytes to megabits: 25000000 bytes in 10 s are 20 Mbit/s.
    e.mbit_je_s = float(double(abstand(z.bytes, b.basis.bytes)) * 8.0 / t / 1e6);

    double kette = 0, encoder = 0, leitung = 0, decoder = 0, anzeige = 0, host_enc = 0, host_cpu = 0, client = 0;
    size_t mit_kette = 0, mit_host = 0;
    for (const BenchmarkProbe& p : b.proben) {
        client += p.client_cpu;
        if (p.host_last) {
            host_enc += p.host_last->erfassen_bis_kodiert_ms;
            host_cpu += p.host_last->prozessor;
            ++mit_host;
        }
        // Skipped only for the latency sums; the sample's client and host load are already added
        // above.
        if (!p.latenz || p.kette <= 0) continue;
        // The chain includes the display time, so the limit in benchmark_bestanden covers the way
        // up to the shown picture.
        kette += p.kette + p.anzeige_ms;
        encoder += p.encoder;
        leitung += p.leitung;
        decoder += p.decoder;
        anzeige += p.anzeige_ms;
        ++mit_kette;
    }
    // Each mean divides by the samples that carried the value, not by all of them; without any it
    // is 0.
    auto mittel = [](double summe, size_t n) { return n ? float(summe / double(n)) : 0.0f; };
    e.kette = mittel(kette, mit_kette);
    e.encoder = mittel(encoder, mit_kette);
    e.leitung = mittel(leitung, mit_kette);
    e.decoder = mittel(decoder, mit_kette);
    e.anzeige = mittel(anzeige, mit_kette);
    e.host_encoder = mittel(host_enc, mit_host);
    e.host_cpu = mittel(host_cpu, mit_host);
    e.client_cpu = float(client / double(std::max<size_t>(b.proben.size(), 1)));
    // A chain of 0 can also mean that nothing was measured, and it would pass the latency limit.
    // The last argument tells the two apart.
    e.bestanden = benchmark_bestanden(e, b.mit_anzeige, mit_kette > 0);
    ergebnis_melden(b, stand, weg, std::move(e), jetzt);
}

// Resets the per-step marks and picks the first phase. If the host already runs the candidate, the
// codec phase is skipped, so successive steps with the same codec only change the settings.
void schritt_beginnen(Benchmark& b, Sitzungsstand& stand, Benchmarkweg& weg, BenchmarkUhr::time_point jetzt) {
    b.schrittuhr = jetzt;
    b.anfrage_gesendet = false;
    b.codec_gesehen = false;
    bool laeuft;
    {
        std::lock_guard lock(stand.sperre);
        laeuft = host_laeuft_mit(laufender_codec(stand), b.kandidaten, b.aktueller_schritt().kandidat);
    }
    b.phase = laeuft ? BenchmarkPhase::Einstellung : BenchmarkPhase::Codec;
    anfrage_senden(b, stand, weg, jetzt);
}

// Needs at least two ticks. The first that sees the wanted candidate notes the picture count; a
// later one goes on only when a newer picture has arrived and the rest period is over. With 100
// pictures noted, the count must reach 101 and the request must be 5 whole seconds old.
void codec_phase(Benchmark& b, Sitzungsstand& stand, Benchmarkweg& weg, BenchmarkUhr::time_point jetzt) {
    std::optional<uint8_t> kandidat;
    uint64_t bilder;
    std::optional<BenchmarkUhr::time_point> anfrage;
    {
        std::lock_guard lock(stand.sperre);
        if (stand.codec_bekannt) kandidat = stand.kandidat_nr;
        bilder = stand.bilder_eingereiht;
        anfrage = stand.codecanfrage;
    }
    if (kandidat && *kandidat == b.aktueller_schritt().kandidat && !b.codec_gesehen) {
        b.codec_gesehen = true;
        b.bilder_beim_codec = bilder;
    } else if (b.codec_gesehen && bilder > b.bilder_beim_codec &&
               (!anfrage || ganze_sekunden(*anfrage, jetzt) >= CODEC_RUHE.count())) {
        b.phase = BenchmarkPhase::Einstellung;
        // The settings phase gets its own full deadline, and clearing the mark below makes its
        // request go out, on a later tick if the channel is down now.
        b.schrittuhr = jetzt;
        b.anfrage_gesendet = false;
        anfrage_senden(b, stand, weg, jetzt);
        return;
    }
    if (jetzt - b.schrittuhr > PHASENFRIST) schritt_gescheitert(b, stand, weg, jetzt);
}

// The caller holds the state's lock. Every value must come back as requested: a host that settles
// on another data rate never confirms, and the step fails at the deadline.
bool einstellungen_bestaetigt(const Benchmark& b, const Sitzungsstand& s) {
    if (!s.hostwerte_bekannt) return false;
    const Hostwerte& w = s.hostwerte;
    const BenchmarkSchritt& schritt = b.aktueller_schritt();
    return w.spielmodus == 0 && w.datenrate_mbit == schritt.rate && w.bildrate == schritt.bildrate &&
           w.feste_bildrate != 0 && (w.ton != 0) == b.ton && w.datenrate_auto == 0;
}

// Judges by the values the host reports, not by a reply to this request, so a host that already
// has them is confirmed on the next tick.
void einstellung_phase(Benchmark& b, Sitzungsstand& stand, Benchmarkweg& weg, BenchmarkUhr::time_point jetzt) {
    bool bestaetigt;
    {
        std::lock_guard lock(stand.sperre);
        bestaetigt = einstellungen_bestaetigt(b, stand);
    }
    if (bestaetigt) {
        b.phase = BenchmarkPhase::Einschwingen;
        b.schrittuhr = jetzt;
        return;
    }
    if (jetzt - b.schrittuhr > PHASENFRIST) schritt_gescheitert(b, stand, weg, jetzt);
}

// Waits one whole second after the confirmation, so pictures from the changeover stay out of the
// result. The basis is read only after that wait, in the same call that starts the measuring
// clock.
void einschwingen(Benchmark& b, Sitzungsstand& stand, BenchmarkUhr::time_point jetzt) {
    if (ganze_sekunden(b.schrittuhr, jetzt) < 1) return;
    {
        std::lock_guard lock(stand.sperre);
        b.basis = zaehler_lesen(stand);
    }
    // Removes the samples of the step before, which would otherwise enter this step's means.
    b.proben.clear();
    b.phase = BenchmarkPhase::Messen;
    b.schrittuhr = jetzt;
    b.letzte_probe = jetzt;
}

// Takes a sample about once a second and evaluates when the time is up. The sample comes first, so
// one due on the last tick still counts.
void messen(Benchmark& b, Sitzungsstand& stand, Benchmarkweg& weg, float client_cpu, BenchmarkUhr::time_point jetzt) {
    if (jetzt - b.letzte_probe >= std::chrono::seconds(1)) probe_nehmen(b, stand, client_cpu, jetzt);
    if (ganze_sekunden(b.schrittuhr, jetzt) < int64_t(b.sekunden)) return;
    // Ensures at least one sample even if ticks were too sparse for a regular one.
    if (b.proben.empty()) probe_nehmen(b, stand, client_cpu, jetzt);
    schritt_auswerten(b, stand, weg, jetzt);
}

// Puts back what benchmark_anlegen saved: first the codec choice, then the stream settings.
void einstellungen_zurueck(Benchmark& b, Sitzungsstand& stand, Benchmarkweg& weg, BenchmarkUhr::time_point jetzt) {
    LaufenderCodec laufend;
    bool manuell;
    {
        std::lock_guard lock(stand.sperre);
        laufend = laufender_codec(stand);
        manuell = stand.gesendeter_codecwunsch.manuell == 1;
    }
    // Taken if the user had chosen a codec by hand, or if no manual wish is in force. A wish is
    // sent only when the host doesn't run the saved codec, which spares a needless switch.
    if (b.codecwunsch_vorher || !manuell) {
        if (b.gesicherter_codec && !host_laeuft_mit(laufend, b.kandidaten, *b.gesicherter_codec)) {
            {
                std::lock_guard lock(stand.sperre);
                stand.codecanfrage = jetzt;
            }
            weg.codecwunsch(*b.gesicherter_codec);
        }
    } else {
        // The run's own wishes made the choice manual; the user had the
        // automatic choice.
        weg.decoderliste();
    }
    // Empty if the host's values were unknown when the run was created; there is then nothing to
    // restore.
    if (!b.gesicherte_einstellungen) return;
    const GesicherteEinstellungen& g = *b.gesicherte_einstellungen;
    Stromeinstellungen e;
    e.datenrate_mbit = g.host.datenrate_mbit;
    e.bildrate = g.host.bildrate;
    e.spielmodus = g.host.spielmodus;
    e.feste_bildrate = g.host.feste_bildrate;
    e.ton = g.host.ton;
    // Comes from the application's own setting, handed to benchmark_anlegen, while the other
    // values are those the host had reported.
    e.datenrate_auto = g.datenrate_auto ? 1 : 0;
    weg.einstellungen(e);
}

void tabelle_schreiben(const Benchmark& b) {
    const auto pfad = benchmark_dateipfad();
    if (!pfad) return;
    // Replaced whole through a new file, so a failed write leaves the
    // previous table as it was.
    const DateiStatus status = datei_sicher_schreiben(*pfad, benchmark_tabelle(b));
    if (!status) protokoll("Benchmark: " + status.fehler().anzeigetext());
}

}  // namespace

BenchmarkPlan benchmark_plan(uint32_t sekunden, bool testbild) {
    BenchmarkPlan p;
    p.sekunden = std::clamp(sekunden, BENCHMARK_SEKUNDEN_MIN, BENCHMARK_SEKUNDEN_MAX);
    p.testbild = testbild;
    return p;
}

// Orders codecs for the recommendation: H.264 is 0 whatever its other traits, other codecs start
// at 1, native 4:4:4 adds 2 and ten bits add 1. A ten-bit codec thus gets 2, one with 4:4:4 gets
// 3, and one with both gets 4.
uint8_t benchmark_rang(const KandidatEintrag& k) {
    if (k.name.rfind("H.264", 0) == 0) return 0;
    return uint8_t(1 + (k.nativ444 ? 2 : 0) + (k.zehn_bit ? 1 : 0));
}

// Only prepares the run and sends nothing; benchmark_starten does that. Returns nothing when no
// candidate is left to test.
std::optional<Benchmark> benchmark_anlegen(const BenchmarkPlan& plan, Sitzungsstand& stand, bool mit_anzeige,
                                           std::string host, bool datenrate_auto, BenchmarkUhr::time_point jetzt) {
    Benchmark b;
    LaufenderCodec laufend;
    {
        std::lock_guard lock(stand.sperre);
        // Copied, so steps and later comparisons keep referring to the same list even if the
        // session's list changes during the run.
        b.kandidaten = stand.kandidaten;
        laufend = laufender_codec(stand);
        if (stand.hostwerte_bekannt) b.gesicherte_einstellungen = GesicherteEinstellungen{stand.hostwerte, datenrate_auto};
        b.ton = stand.hostwerte_bekannt ? stand.hostwerte.ton != 0 : stand.ton_an;
        // Must be read before the first step, because the run's own codec wishes turn the choice
        // manual.
        b.codecwunsch_vorher = stand.gesendeter_codecwunsch.manuell == 1;
    }
    for (const KandidatEintrag& k : b.kandidaten) {
        if (!k.nutzbar || k.gefaltet) continue;
        if (std::find(plan.auslassen.begin(), plan.auslassen.end(), k.index) != plan.auslassen.end()) continue;
        // The steps of one codec lie next to each other, so it is switched to once and not for
        // every step. Three candidates, two picture rates and three data rates make 18 steps.
        for (const uint16_t fps : plan.bildraten)
            for (const uint32_t rate : plan.raten) b.schritte.push_back({k.name, rate, fps, k.index, benchmark_rang(k)});
    }
    if (b.schritte.empty()) return std::nullopt;

    // The codec to return to: the known number, or else the first candidate that fits the stream
    // description. It stays empty if neither is known, and the codec isn't restored by number
    // then.
    if (laufend.kandidat) {
        b.gesicherter_codec = laufend.kandidat;
    } else if (laufend.beschreibung) {
        for (const KandidatEintrag& k : b.kandidaten)
            if (beschreibung_passt(k, *laufend.beschreibung)) {
                b.gesicherter_codec = k.index;
                break;
            }
    }
    b.host = std::move(host);
    b.mit_anzeige = mit_anzeige;
    b.testbild = plan.testbild;
    // Clamped again because a plan's fields can be set without going through benchmark_plan.
    b.sekunden = std::clamp(plan.sekunden, BENCHMARK_SEKUNDEN_MIN, BENCHMARK_SEKUNDEN_MAX);
    b.schrittuhr = b.letzte_probe = jetzt;
    return b;
}

// Expects a run from benchmark_anlegen, which has at least one step. The test picture is requested
// before the first step, so it is asked for ahead of any measuring.
void benchmark_starten(Benchmark& b, Sitzungsstand& stand, Benchmarkweg& weg, BenchmarkUhr::time_point jetzt) {
    protokoll("Benchmark: " + std::to_string(b.schritte.size()) + " Schritte, " + std::to_string(b.sekunden) +
              " s je Schritt, Testbild " + (b.testbild ? "an" : "aus"));
    if (b.testbild) weg.testbild(true);
    schritt_beginnen(b, stand, weg, jetzt);
}

// Must be called regularly while the run is active: deadlines, samples and retries advance only
// here. A call after the end does nothing.
void benchmark_takt(Benchmark& b, Sitzungsstand& stand, Benchmarkweg& weg, float client_cpu,
                    BenchmarkUhr::time_point jetzt) {
    if (!b.aktiv()) return;
    bool verbunden;
    {
        std::lock_guard lock(stand.sperre);
        verbunden = stand.verbunden;
    }
    if (!verbunden) {
        protokoll("Benchmark: Verbindung verloren, abgebrochen");
        b.abgebrochen = true;
        // No restoring here, as there is no connection to send the settings over. abgebrochen is
        // set beforehand because the table and the closing line both read it.
        benchmark_beenden(b, stand, weg, false, jetzt);
        return;
    }
    // Sends again what schritt_beginnen or codec_phase couldn't send while the channel was down.
    if (!b.anfrage_gesendet) anfrage_senden(b, stand, weg, jetzt);
    switch (b.phase) {
        case BenchmarkPhase::Codec: codec_phase(b, stand, weg, jetzt); break;
        case BenchmarkPhase::Einstellung: einstellung_phase(b, stand, weg, jetzt); break;
        case BenchmarkPhase::Einschwingen: einschwingen(b, stand, jetzt); break;
        case BenchmarkPhase::Messen: messen(b, stand, weg, client_cpu, jetzt); break;
        case BenchmarkPhase::Ruht: break;
    }
}

// Ends the run for good: it sets the resting phase, switches the test picture off, restores if
// asked, writes the table and logs the closing line. Whoever stops a run early must set
// b.abgebrochen before calling.
void benchmark_beenden(Benchmark& b, Sitzungsstand& stand, Benchmarkweg& weg, bool wiederherstellen,
                       BenchmarkUhr::time_point jetzt) {
    b.phase = BenchmarkPhase::Ruht;
    // Must come before the table, which prints it.
    b.empfehlung = benchmark_empfehlung(b.ergebnisse);
    // Sent also after a lost connection: it then waits for the next channel.
    if (b.testbild) weg.testbild(false);
    if (wiederherstellen) einstellungen_zurueck(b, stand, weg, jetzt);
    // The table is on disk before the line that ends the run is written, so
    // whoever reads the line finds the table.
    if (!b.ergebnisse.empty()) tabelle_schreiben(b);
    if (b.abgebrochen) {
        protokoll("Benchmark abgebrochen nach " + std::to_string(b.ergebnisse.size()) + " von " +
                  std::to_string(b.schritte.size()) + " Schritten");
    } else if (b.empfehlung) {
        const BenchmarkErgebnis& e = b.ergebnisse[*b.empfehlung];
        protokoll("Benchmark fertig. Empfehlung: " + e.name + ", " + std::to_string(e.soll_bildrate) + " Bilder/s, " +
                  std::to_string(e.soll_rate) + " Mbit/s - Kette " + dezimal1(e.kette) + " ms");
    } else {
        protokoll("Benchmark fertig. Kein Schritt hat bestanden.");
    }
}

// Picks the index of the best passed result, or nothing if none passed.
std::optional<size_t> benchmark_empfehlung(const std::vector<BenchmarkErgebnis>& ergebnisse) {
    std::optional<size_t> beste;
    for (size_t i = 0; i < ergebnisse.size(); ++i) {
        const BenchmarkErgebnis& e = ergebnisse[i];
        if (!e.bestanden) continue;
        if (!beste) {
            beste = i;
            continue;
        }
        const BenchmarkErgebnis& b = ergebnisse[*beste];
        // Compares picture rate first, then codec rank, then data rate: 120 pictures/s with H.264
        // beats 60 pictures/s with any codec. The chain's length isn't compared, and on a full tie
        // the earlier step stays.
        if (std::tie(e.soll_bildrate, e.rang, e.soll_rate) > std::tie(b.soll_bildrate, b.rang, b.soll_rate)) beste = i;
    }
    return beste;
}

// Passing takes a measured chain of at most 30 ms and 95 percent of the target rate, so 57
// pictures/s for 60. With a display, fewer than 1 percent may be dropped: of 600 pictures 5 are
// allowed, 6 are not. Without a display the drop count is ignored.
bool benchmark_bestanden(const BenchmarkErgebnis& e, bool mit_anzeige, bool kette_gemessen) {
    const bool bilder_genug = double(e.bilder_je_s) >= 0.95 * double(e.soll_bildrate);
    const bool wenig_verworfen =
        !mit_anzeige || double(e.verworfen) < 0.01 * double(std::max<uint64_t>(e.bilder, 1));
    return kette_gemessen && bilder_genug && wenig_verworfen && e.kette <= 30.0f;
}

// index must name an existing result; the line shows it counted from 1. A failed step gets only
// its reason, as it has no measurements.
std::string benchmark_ergebniszeile(const Benchmark& b, size_t index) {
    const BenchmarkErgebnis& e = b.ergebnisse[index];
    std::string z = "Benchmark " + std::to_string(index + 1) + "/" + std::to_string(b.schritte.size()) + ": " +
                    e.name + ", " + std::to_string(e.soll_bildrate) + " fps, " + std::to_string(e.soll_rate) +
                    " Mbit/s: ";
    if (e.gescheitert) return z + "gescheitert (Codecwechsel oder Einstellung blieb aus)";
    const std::string strich = "-";
    // Display time, dropped and skipped pictures appear as a dash without a display, so a missing
    // value isn't read as a good 0.
    z += dezimal1(e.bilder_je_s) + " Bilder/s, " + dezimal1(e.mbit_je_s) + " Mbit/s, Kette " + dezimal1(e.kette) +
         " ms (Encoder " + dezimal1(e.encoder) + ", Leitung " + dezimal1(e.leitung) + ", Decoder " +
         dezimal1(e.decoder) + ", Anzeige " + (b.mit_anzeige ? dezimal1(e.anzeige) : strich) + "), verworfen " +
         (b.mit_anzeige ? std::to_string(e.verworfen) : strich) + ", ausgelassen " +
         (b.mit_anzeige ? std::to_string(e.ausgelassen) : strich) + ", Host-Encoder " + dezimal1(e.host_encoder) +
         "/" + dezimal1(e.budget) + " ms, Host-CPU " + dezimal0(e.host_cpu) + " %, Client-CPU " +
         dezimal1(e.client_cpu) + " %";
    if (e.angepasste_bildrate)
        z += ", Bildrate an diesen Rechner angepasst: " + std::to_string(*e.angepasste_bildrate);
    return z + " - " + (e.bestanden ? "bestanden" : "nicht bestanden");
}

namespace {

// Text that is too long is kept whole and shifts the rest of the row instead of being cut. Widths
// count bytes, as in rechts.
std::string links(const std::string& text, size_t breite) {
    return text.size() >= breite ? text : text + std::string(breite - text.size(), ' ');
}

std::string rechts(const std::string& text, size_t breite) {
    return text.size() >= breite ? text : std::string(breite - text.size(), ' ') + text;
}

// One width for each of the 13 columns, in the order of the heading in benchmark_tabelle. zeile
// drops fields beyond them, so a new column needs an entry here as well.
constexpr size_t SPALTEN[] = {8, 9, 9, 8, 7, 8, 8, 8, 8, 9, 9, 8, 10};

// One row: the name, then each column right-aligned behind one blank.
std::string zeile(const std::string& name, const std::vector<std::string>& felder, const std::string& schluss) {
    std::string z = links(name, 20);
    for (size_t i = 0; i < felder.size() && i < std::size(SPALTEN); ++i) z += " " + rechts(felder[i], SPALTEN[i]);
    return z + "  " + schluss + "\n";
}

}  // namespace

// Builds the whole table as text from the results so far, so it also works for a run that was
// broken off. b.empfehlung must be up to date, since the last line is taken from it.
std::string benchmark_tabelle(const Benchmark& b) {
    std::string t = "Vexandrial Benchmark - Host " + b.host + (b.abgebrochen ? " (abgebrochen)" : "") + "\n";
    t += "Zeiten in ms, Mittel ueber die Messzeit; Host-Enc = Encoderzeit je Bild / Budget 1000/fps\n\n";
    t += zeile("Codec",
               {"Soll-fps", "Soll-Mbit", "Bilder/s", "Mbit/s", "Kette", "Encoder", "Leitung", "Decoder", "Anzeige",
                "verworfen", "Host-Enc", "Host-CPU", "Client-CPU"},
               "Ergebnis");
    for (const BenchmarkErgebnis& e : b.ergebnisse) {
        std::vector<std::string> f{std::to_string(e.soll_bildrate), std::to_string(e.soll_rate)};
        if (e.gescheitert) {
            // The two target values plus 11 dashes fill the 13 columns, which keeps the verdict in
            // line.
            f.resize(f.size() + 11, "-");
            t += zeile(e.name, f, "gescheitert");
            continue;
        }
        for (const float v : {e.bilder_je_s, e.mbit_je_s, e.kette, e.encoder, e.leitung, e.decoder})
            f.push_back(dezimal1(v));
        f.push_back(b.mit_anzeige ? dezimal1(e.anzeige) : "-");
        f.push_back(b.mit_anzeige ? std::to_string(e.verworfen) : "-");
        f.push_back(dezimal1(e.host_encoder) + "/" + dezimal1(e.budget));
        f.push_back(dezimal1(e.host_cpu));
        f.push_back(dezimal1(e.client_cpu));
        t += zeile(e.name, f, e.bestanden ? "bestanden" : "nicht bestanden");
    }
    t += "\n";
    if (b.empfehlung) {
        const BenchmarkErgebnis& e = b.ergebnisse[*b.empfehlung];
        t += "Empfehlung: " + e.name + ", " + std::to_string(e.soll_bildrate) + " Bilder/s, " +
             std::to_string(e.soll_rate) + " Mbit/s - Kette " + dezimal1(e.kette) + " ms\n";
    } else {
        t += "Empfehlung: kein Schritt hat bestanden.\n";
    }
    return t;
}

// Gives nothing if no storage path can be formed; tabelle_schreiben then writes no table and the
// run still ends normally.
std::optional<std::filesystem::path> benchmark_dateipfad() {
    auto pfad = ablagepfad_bilden("benchmark.txt");
    if (!pfad) return std::nullopt;
    return *pfad;
}

namespace {

// Carries the benchmark's requests over the session's input channel. Each method takes the
// channel's lock for its own call, so no lock is held from one request to the next. It keeps
// references only: session state and channel must outlive it.
class Eingabeweg final : public Benchmarkweg {
public:
    Eingabeweg(Sitzungsstand& stand, Eingabekanal& kanal) : stand_(stand), kanal_(kanal) {}

    bool kanal_oben() override {
        std::lock_guard lock(kanal_.sperre);
        // Upkeep comes first, so the answer reflects the channel's state after it.
        eingabekanal_pflegen(kanal_);
        return eingabekanal_laeuft(kanal_);
    }
    void testbild(bool an) override {
        const uint8_t wert = an ? 1 : 0;
        std::lock_guard lock(kanal_.sperre);
        // The span points to the local value and is valid only during this call.
        eingabe_senden(kanal_, draht::IN_TESTBILD, ByteSpan(&wert, 1));
    }
    void codecwunsch(uint8_t kandidat) override {
        std::lock_guard lock(kanal_.sperre);
        codecwunsch_senden(stand_, kanal_, kandidat);
    }
    void decoderliste() override {
        std::lock_guard lock(kanal_.sperre);
        decoderliste_senden(stand_, kanal_);
    }
    void einstellungen(const Stromeinstellungen& e) override {
        std::lock_guard lock(kanal_.sperre);
        einstellungen_senden(kanal_, e);
    }

private:
    Sitzungsstand& stand_;
    Eingabekanal& kanal_;
};

}  // namespace

// The caller owns the returned object and must drop it before the state or the channel goes away.
std::unique_ptr<Benchmarkweg> benchmarkweg_eingabe(Sitzungsstand& stand, Eingabekanal& kanal) {
    return std::make_unique<Eingabeweg>(stand, kanal);
}

}  // namespace vx
