/*
 * Decides which of the viewer's decoders count as hardware decoders by timing those that are not
 * real hardware on a short stream encoded on the spot. One process-wide record holds the state:
 * decodertempo_starten fills in the candidates and starts a thread, which measures each decoder,
 * has decoderrollen derive the roles, logs them and publishes the list under the record's mutex.
 * hardware_decoder_pruefen starts the timing if needed and waits a limited time for that list,
 * falling back to all candidates. decodertempo_beenden raises a flag polled between pictures and
 * joins the thread; no timing thread can start after it.
 */
#include "src/anzeige/decodertempo.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "draht/codecklasse.h"
#include "plattform/codecstatus.h"
#include "plattform/kompression.h"
#include "plattform/probebild.h"
#include "src/anzeige/hevc444probe.h"
#include "src/kern/protokoll.h"

namespace vx {

namespace {

// Takes a copy because it sorts. The list must not be empty, since n = 0 would read before its
// start; decoder_messen checks that first. Seven figures give the fourth smallest, an even count
// the mean of the middle two.
double median(std::vector<double> werte) {
    std::sort(werte.begin(), werte.end());
    const size_t n = werte.size();
    return n % 2 ? werte[n / 2] : (werte[n / 2 - 1] + werte[n / 2]) / 2;
}

constexpr uint8_t KLASSE_HEVC = draht::codecklasse_byte(draht::Codecklasse::Hevc);
constexpr uint8_t KLASSE_H264 = draht::codecklasse_byte(draht::Codecklasse::H264);

// Treats a codec other than H264 as HEVC, whereas strom_fuer returns nothing for a codec it does
// not know.
uint32_t codec_typ(const DecoderFaehigkeit& d) { return d.codec == KLASSE_H264 ? CODEC_AVC1 : CODEC_HVC1; }

// The stream a decoder is timed with: the profile the host streams it in,
// from the capture format the host encodes it from.
std::optional<Probestromart> strom_fuer(const DecoderFaehigkeit& d) {
    if (d.codec == KLASSE_H264) return Probestromart{CODEC_AVC1, "kVTProfileLevel_H264_High_AutoLevel", FORMAT_420F};
    if (d.codec != KLASSE_HEVC) return std::nullopt;
    if (d.voll444 == 1) return Probestromart{CODEC_HVC1, "kVTProfileLevel_HEVC_Main44410_AutoLevel", FORMAT_XF44};
    return Probestromart{CODEC_HVC1, "kVTProfileLevel_HEVC_Main10_AutoLevel", FORMAT_XF44};
}

std::string liste_text(const std::vector<DecoderFaehigkeit>& liste) {
    std::string text = std::string("Hardware-Decoder (") + DECODER_RAHMEN + "): ";
    if (liste.empty()) return text + "keiner";
    for (size_t i = 0; i < liste.size(); ++i) text += (i ? ", " : "") + decoderfaehigkeit_text(liste[i]);
    return text;
}

// The process's one timing: started once, finished once; the lists are
// not changed after that. Never destroyed: it is asked until the end.
struct Tempostand {
    std::mutex sperre;
    std::condition_variable fertig_cv;
    bool gestartet = false;
    bool fertig = false;
    bool verspaetet = false;  // a wait ran out before the timing finished
    bool faden_fertig = false;  // the timing's thread has returned from its work
    std::vector<DecoderFaehigkeit> kandidaten, hardware;
    // Atomic because the timing polls it through aufhoeren() without holding sperre.
    std::atomic<bool> aufhoeren{false};  // the process ends: stop timing
    std::thread faden;                   // joined by decodertempo_beenden
};

Tempostand& tempostand() {
    static Tempostand* s = new Tempostand;
    return *s;
}

bool aufhoeren() { return tempostand().aufhoeren.load(); }

// Must be called without sperre held, because it locks that mutex itself and std::mutex is not
// recursive. Both paths set fertig, so a waiting hardware_decoder_pruefen wakes even when the
// timing was cut short; the hardware list then stays empty.
void abschliessen(Tempostand& s, const std::vector<Decodermessung>& messungen) {
    if (aufhoeren()) {
        // Figures cut short by the end say nothing about the decoders.
        std::lock_guard l(s.sperre);
        s.fertig = true;
        s.fertig_cv.notify_all();
        return;
    }
    const Decoderrollen rollen = decoderrollen(messungen, DECODER_BUDGET_MS);
    for (const std::string& z : decodertempo_zeilen(messungen, rollen, DECODER_BUDGET_MS)) protokoll_schreiben(0, z);
    // The list and the flag change under one lock, so whoever sees fertig also sees the complete
    // list.
    std::lock_guard l(s.sperre);
    s.hardware = rollen.hardware;
    s.fertig = true;
    s.fertig_cv.notify_all();
}

}  // namespace

// One pass collects the decoders that qualify and remembers the fastest as a fallback. At a budget
// of 16.7 ms, software decoders at 20 and 30 ms leave the list empty, so the one at 20 ms is taken
// alone; with a real hardware decoder beside them, only that one would be listed.
Decoderrollen decoderrollen(std::span<const Decodermessung> messungen, double budget_ms) {
    Decoderrollen r;
    const Decodermessung* schnellster = nullptr;
    for (const Decodermessung& m : messungen) {
        if (m.echte_hardware || (m.ms_je_bild && *m.ms_je_bild <= budget_ms)) r.hardware.push_back(m.decoder);
        // The strict comparison keeps the earlier decoder when two are equally fast.
        if (m.ms_je_bild && (!schnellster || *m.ms_je_bild < *schnellster->ms_je_bild)) schnellster = &m;
    }
    // Without any measurements the list stays empty and the outcome stays Gemessen.
    if (!r.hardware.empty() || messungen.empty()) return r;
    if (schnellster) {
        r.hardware.push_back(schnellster->decoder);
        r.ausgang = Decoderausgang::Schnellster;
        return r;
    }
    for (const Decodermessung& m : messungen) r.hardware.push_back(m.decoder);
    r.ausgang = Decoderausgang::Ungemessen;
    return r;
}

Decodermessung decoder_messen(const DecoderFaehigkeit& decoder) {
    Decodermessung m;
    m.decoder = decoder;
    const std::optional<Probestromart> art = strom_fuer(decoder);
    if (!art) {
        m.fehler = "kein Probestrom fuer diesen Codec";
        return m;
    }
    auto strom = probestrom_kodieren(*art, DECODERTEMPO_BILDER, aufhoeren);
    if (!strom) {
        m.fehler = strom.fehler().text;
        return m;
    }
    auto d = vt_decoder_neu(decoder.codec == KLASSE_H264 ? 1 : 0, 1);
    d->stumm = true;
    std::vector<DecoderBild> bilder;
    std::vector<double> ms;
    size_t decodiert = 0;
    for (size_t i = 0; i < strom->size(); ++i) {
        if (aufhoeren()) {
            m.fehler = "abgebrochen";
            return m;
        }
        const auto t0 = std::chrono::steady_clock::now();
        std::optional<VtFehler> f = vt_sitzung(*d, (*strom)[i], i, bilder);
        const auto dauer = std::chrono::steady_clock::now() - t0;
        if (f) {
            m.fehler = "Bild " + std::to_string(i) + ": " + vt_status_text(*f);
            return m;
        }
        // The first picture opens the decoder, which a running stream
        // does not pay again.
        if (i > 0) ms.push_back(std::chrono::duration<double, std::milli>(dauer).count());
        // A decoder may hand out a picture later than its data went in, so the total is compared
        // only after vt_rest_ausgeben. Clearing the list keeps a picture from being counted twice.
        decodiert += bilder.size();
        bilder.clear();
    }
    if (std::optional<VtFehler> f = vt_rest_ausgeben(*d, strom->size(), bilder)) {
        m.fehler = vt_status_text(*f);
        return m;
    }
    decodiert += bilder.size();
    // A figure counts only if as many pictures came out as went in and at least one after the
    // first was timed. A stream of eight pictures gives seven timings.
    if (decodiert != strom->size() || ms.empty()) {
        m.fehler = std::to_string(decodiert) + " von " + std::to_string(strom->size()) + " Bildern decodiert";
        return m;
    }
    m.ms_je_bild = median(ms);
    m.bilder = int(ms.size());
    return m;
}

std::vector<std::string> decodertempo_zeilen(std::span<const Decodermessung> messungen, const Decoderrollen& rollen,
                                             double budget_ms) {
    std::vector<std::string> zeilen;
    for (const Decodermessung& m : messungen) {
        // Real hardware was not timed, so it appears only in the closing list.
        if (m.echte_hardware) continue;
        const bool hardware = std::find(rollen.hardware.begin(), rollen.hardware.end(), m.decoder) !=
                              rollen.hardware.end();
        const char* rolle = !hardware ? "Software"
                            : rollen.ausgang == Decoderausgang::Schnellster
                                ? "Hardware als der schnellste, keiner haelt das Budget"
                                : rollen.ausgang == Decoderausgang::Ungemessen ? "Hardware ungemessen" : "Hardware";
        char t[256];
        if (m.ms_je_bild)
            std::snprintf(t, sizeof t, "Decoder-Zeitmessung: %s, %ux%u in %.1f ms je Bild (Median von %d), Budget "
                          "%.1f ms - %s",
                          decoderfaehigkeit_text(m.decoder).c_str(), PROBEBILD_BREITE, PROBEBILD_HOEHE,
                          *m.ms_je_bild, m.bilder, budget_ms, rolle);
        else
            std::snprintf(t, sizeof t, "Decoder-Zeitmessung: %s fehlgeschlagen (%s) - %s",
                          decoderfaehigkeit_text(m.decoder).c_str(), m.fehler.c_str(), rolle);
        zeilen.push_back(t);
    }
    std::string liste = liste_text(rollen.hardware);
    if (rollen.ausgang == Decoderausgang::Ungemessen) liste += " - ungemessen, keine Zeitmessung gelang";
    zeilen.push_back(std::move(liste));
    return zeilen;
}

void decodertempo_starten() {
    Tempostand& s = tempostand();
    std::vector<Decodermessung> messungen;
    bool zu_messen = false;
    {
        // Held while the candidates are queried, so a second caller returns only once they are in
        // place.
        std::lock_guard l(s.sperre);
        if (s.gestartet) return;
        s.gestartet = true;
        s.kandidaten = decoder_kandidaten();
        for (const DecoderFaehigkeit& d : s.kandidaten) {
            Decodermessung m;
            m.decoder = d;
            m.echte_hardware = codec::echter_hardware_decoder(codec_typ(d));
            zu_messen = zu_messen || !m.echte_hardware;
            messungen.push_back(std::move(m));
        }
    }
    // With no candidates, or only real hardware, the result is published at once on the calling
    // thread.
    if (!zu_messen) {
        abschliessen(s, messungen);
        return;
    }
    // The lock was free in between, so decodertempo_beenden may already have run and found no
    // thread to join. Checking the flag and storing the thread under the same lock ensures that
    // none starts behind its back.
    std::lock_guard l(s.sperre);
    if (s.aufhoeren.load()) return;
    s.faden = std::thread([&s, messungen]() mutable {
        ::pthread_setname_np(::pthread_self(), "vx-decodertempo");
        // A measured entry is replaced whole; echte_hardware is false before and after.
        for (Decodermessung& m : messungen)
            if (!m.echte_hardware && !aufhoeren()) m = decoder_messen(m.decoder);
        abschliessen(s, messungen);
        std::lock_guard l(s.sperre);
        s.faden_fertig = true;
        s.fertig_cv.notify_all();
    });
}

bool decodertempo_beenden(std::chrono::milliseconds frist) {
    Tempostand& s = tempostand();
    std::unique_lock l(s.sperre);
    // Set under the lock so that decodertempo_starten sees either the flag or has already stored
    // its thread.
    s.aufhoeren.store(true);
    // Nothing to join: no thread was started, or an earlier call has already joined it.
    if (!s.faden.joinable()) return true;
    // A thread still in a codec call stays where it is: the record is
    // never destroyed, so the unjoined thread is never torn down beneath it.
    if (!s.fertig_cv.wait_for(l, frist, [&] { return s.faden_fertig; })) return false;
    std::thread faden = std::move(s.faden);
    l.unlock();
    faden.join();
    return true;
}

// The reference stays usable after the lock is released, because kandidaten is filled before this
// point and hardware is written only before fertig is set.
const std::vector<DecoderFaehigkeit>& hardware_decoder_pruefen(std::chrono::milliseconds warten) {
    decodertempo_starten();
    Tempostand& s = tempostand();
    std::unique_lock l(s.sperre);
    // Only until the first timeout do callers wait: verspaetet then lets later calls return the
    // candidates at once, or the measured list as soon as it is finished.
    if (!s.fertig && !s.verspaetet && !s.fertig_cv.wait_for(l, warten, [&] { return s.fertig; })) {
        s.verspaetet = true;
        protokoll_schreiben(0, liste_text(s.kandidaten) + " - ungemessen, die Zeitmessung ist nach " +
                                   std::to_string(warten.count()) + " ms nicht fertig");
    }
    return s.fertig ? s.hardware : s.kandidaten;
}

}  // namespace vx
