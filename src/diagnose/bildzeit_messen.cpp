// The frame-time probe's measurement: 240 pictures of 2560 x 1440 through
// stage 1 and stage 2 (with the interface composed in) at the 120 Hz pace.
// The card's times come from the processor clock: a fence after each stage,
// looked at while the probe waits for the next deadline, marks when the
// card was done (GL timer queries give no real times on a software
// rasteriser).
#include <time.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "src/anzeige/hevc444probe.h"
#include "src/anzeige/vt_decoder.h"
#include "src/diagnose/anzeigetest.h"
#include "src/diagnose/bildzeit.h"
#include "src/diagnose/testbild.h"

namespace vx {

namespace {

constexpr uint32_t BILDER = 240, BREITE = 2560, HOEHE = 1440, QUELLEN = 4;
constexpr int64_t TAKT_NS = 8'333'333;
constexpr double BUDGET_MS = 8.333333;

using Uhrzeit = std::chrono::steady_clock::time_point;

double sekunden(Uhrzeit t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

struct Bildzeitmessung {
    double fensterfaden_ms = 0;
    double abgabe_s = 0, stufe2_abgabe_s = 0;
    gl::Zaun stufe1, stufe2;
    std::optional<double> fertig1_s, fertig2_s;
};

// Marks the fences that have passed since the last look, oldest first.
struct Zaunwache {
    std::vector<Bildzeitmessung>& liste;
    size_t naechster = 0;
    void schauen() {
        const double jetzt = sekunden(std::chrono::steady_clock::now());
        while (naechster < liste.size()) {
            Bildzeitmessung& m = liste[naechster];
            if (!m.fertig1_s && m.stufe1.fertig()) m.fertig1_s = jetzt;
            if (!m.fertig1_s || !m.stufe2.fertig()) return;
            m.fertig2_s = jetzt;
            ++naechster;
        }
    }
};

struct Quellen {
    std::vector<DecoderBild> bilder;
    std::string beschreibung;
};

// Four pictures through this machine's HEVC 4:4:4 encoder (x265) and
// decoder (libavcodec); the reason when that fails.
Quellen kodierte_quellen(bool pq, std::string& grund, std::FILE* aus) {
    Quellen q;
    auto einheiten = hevc444_encoder_pruefen(BREITE, HOEHE, QUELLEN, pq);
    if (!einheiten) {
        grund = "Probe: " + einheiten.fehler().text;
    } else {
        auto decoder = vt_decoder_neu(0, 1);
        for (size_t i = 0; i < einheiten->size(); ++i)
            if (auto f = vt_sitzung(*decoder, (*einheiten)[i], i, q.bilder)) {
                grund = zeilentext("Decodieren Paket %zu: %s", i, vt_status_text(*f).c_str());
                q.bilder.clear();
                break;
            }
    }
    protokoll_ausgeben(aus);
    if (!q.bilder.empty())
        q.beschreibung = formatkennung_text(q.bilder.front().format) + " aus " + DECODER_RAHMEN + ", kodiert mit x265";
    return q;
}

}  // namespace

void bildzeit_messen(GlAnzeige& anzeige, Oberflaeche& oberflaeche, Bildzeitmodus modus, std::FILE* aus) {
    const bool pq = modus != Bildzeitmodus::Sdr;
    const char* label = modus == Bildzeitmodus::Sdr ? "" : modus == Bildzeitmodus::PqNachSdr ? ", PQ nach SDR" : ", PQ nach EDR";
    const float kopfraum = modus == Bildzeitmodus::PqNachEdr ? 4.0f : 1.0f;
    anzeige.schirm_edr = {kopfraum, kopfraum};

    std::string grund;
    Quellen q = kodierte_quellen(pq, grund, aus);
    if (q.bilder.empty()) {
        std::fprintf(aus, "Bildzeit: %s - synthetische Bilder\n", grund.c_str());
        for (uint32_t i = 0; i < QUELLEN; ++i) {
            auto b = testbild_puffer_anlegen(FORMAT_XF44, BREITE, HOEHE, pq, false);
            if (!b) {
                std::fprintf(aus, "Bildzeit: %s\n", b.fehler().text.c_str());
                return;
            }
            q.bilder.push_back(std::move(*b));
        }
        q.beschreibung = "xf44 synthetisch";
    }
    for (const DecoderBild& b : q.bilder)
        if (((b.farbe >> 8 & 0xFF) == 16) != pq) {
            std::fprintf(aus, "Bildzeit%s: die Bilder tragen die falsche Farbe\n", label);
            return;
        }

    std::vector<uint32_t> flaeche(size_t(BREITE) * HOEHE, PIXEL_KLAR);
    Leinwand l(flaeche, BREITE, HOEHE);
    probeflaeche_zeichnen(l, oberflaeche, "Bildzeit 2560x1440 bei 120 Hz");
    Bildrechteck geaendert{0, 0, int32_t(BREITE), int32_t(HOEHE)};
    if (const auto& r = l.geaendert()) geaendert = {r->x, r->y, r->w, r->h};
    const Bildrechteck ganz{0, 0, int32_t(BREITE), int32_t(HOEHE)};

    // The target exists before the clock starts, in the mode's format.
    if (auto s = anzeige.messziel_anlegen(BREITE, HOEHE, modus == Bildzeitmodus::PqNachEdr); !s) {
        std::fprintf(aus, "Bildzeit: %s\n", s.fehler().text.c_str());
        return;
    }
    std::vector<Bildzeitmessung> liste;
    liste.reserve(BILDER);
    Zaunwache wache{liste};
    const Uhrzeit t0 = std::chrono::steady_clock::now();
    for (uint32_t k = 0; k < BILDER; ++k) {
        // Fixed deadlines: a late picture goes at once and moves no later one.
        const Uhrzeit frist = t0 + std::chrono::nanoseconds(int64_t(k) * TAKT_NS);
        for (Uhrzeit jetzt = std::chrono::steady_clock::now(); jetzt < frist; jetzt = std::chrono::steady_clock::now()) {
            wache.schauen();
            std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(frist - jetzt, std::chrono::microseconds(200)));
        }
        // A probe behind its pace never waits: the fences are looked at
        // between the calls, or a picture done during the next one's
        // submission would count that submission as card time.
        wache.schauen();
        const Uhrzeit ta = std::chrono::steady_clock::now();
        Bildzeitmessung m;
        m.abgabe_s = sekunden(ta);
        Status s = anzeige.decoderbild_zeichnen(q.bilder[k % q.bilder.size()], false);
        if (s) m.stufe1 = anzeige.zaun_setzen();
        wache.schauen();
        if (s && k % 4 == 0) s = anzeige.oberflaeche_hochladen(flaeche, BREITE, HOEHE, geaendert);
        wache.schauen();
        m.stufe2_abgabe_s = sekunden(std::chrono::steady_clock::now());
        if (s) s = anzeige.stufe2_ohne_auslesen(BREITE, HOEHE, ganz, true);
        if (!s) {
            std::fprintf(aus, "Bildzeit: Bild %u: %s\n", k, s.fehler().text.c_str());
            anzeige.fertigstellen();
            anzeige.messziel_freigeben();
            anzeige.schirm_edr = {1.0f, 1.0f};
            return;
        }
        m.stufe2 = anzeige.zaun_setzen();
        m.fensterfaden_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - ta).count();
        liste.push_back(std::move(m));
        wache.schauen();
    }
    const double gesamt_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    while (wache.naechster < liste.size()) {
        wache.schauen();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    anzeige.fertigstellen();
    anzeige.messziel_freigeben();
    anzeige.schirm_edr = {1.0f, 1.0f};

    std::vector<double> fenster, karte, abgabe;
    uint32_t ueber = 0;
    double vorher_fertig = 0;
    for (const Bildzeitmessung& m : liste) {
        const double f1 = *m.fertig1_s, f2 = std::max(*m.fertig2_s, f1);
        // The card works on one picture at a time: a stage starts when it
        // was submitted and the card was free.
        const double start1 = std::max(m.abgabe_s, vorher_fertig);
        const double start2 = std::max(m.stufe2_abgabe_s, f1);
        karte.push_back((std::max(f1 - start1, 0.0) + std::max(f2 - start2, 0.0)) * 1000.0);
        const double bis_fertig = (f2 - m.abgabe_s) * 1000.0;
        abgabe.push_back(bis_fertig);
        ueber += bis_fertig > BUDGET_MS ? 1 : 0;
        fenster.push_back(m.fensterfaden_ms);
        vorher_fertig = f2;
    }
    const Zeitauswertung zf = zeiten_auswerten(std::move(fenster));
    const Zeitauswertung zk = zeiten_auswerten(std::move(karte));
    const Zeitauswertung za = zeiten_auswerten(std::move(abgabe));
    std::fprintf(aus, "Bildzeit 1440p: %u Bilder %ux%u (%s%s) im 120-Hz-Takt (%.2f ms), %.2f s\n", BILDER, BREITE, HOEHE,
                 q.beschreibung.c_str(), label, BUDGET_MS, gesamt_s);
    std::fprintf(aus, "  Fensterfaden (anstossen, hochladen):  Mittel %.2f ms, 99 %% %.2f ms, hoechstens %.2f ms\n",
                 zf.mittel, zf.perzentil99, zf.hoechstens);
    std::fprintf(aus, "  Karte (Stufe 1 + 2):                  Mittel %.2f ms, 99 %% %.2f ms, hoechstens %.2f ms\n",
                 zk.mittel, zk.perzentil99, zk.hoechstens);
    std::fprintf(aus,
                 "  Abgabe bis fertig:                    Mittel %.2f ms, 99 %% %.2f ms, hoechstens %.2f ms; ueber "
                 "einem Takt: %u von %u\n",
                 za.mittel, za.perzentil99, za.hoechstens, ueber, BILDER);
    std::fprintf(aus, "  %s (ohne Decodieren und ohne den Bildwechsel bis auf den Schirm)\n",
                 za.perzentil99 <= BUDGET_MS ? "passt in 120 Hz" : "passt NICHT in 120 Hz");
    std::fflush(aus);
}

void bildzeit_stufe(Anzeigetestlauf& lauf) {
    for (Bildzeitmodus m : {Bildzeitmodus::Sdr, Bildzeitmodus::PqNachSdr, Bildzeitmodus::PqNachEdr})
        bildzeit_messen(lauf.anzeige, lauf.oberflaeche, m, lauf.ausgabe.aus);
}

}  // namespace vx
