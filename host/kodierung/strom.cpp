/*
 * Takes a stream from the chosen codec candidate to an open encoder session and clears that state
 * when the stream stops. A start fits the display size to the candidate, dissolves a session that
 * no longer matches, opens a new one with fallbacks, then tells the viewer how to decode it. The
 * encoder state belongs to the capture queue, while size, HDR wish and HDR reason are mirrored in
 * atomics for other threads. The pointer scale depends on both stream width and display points, so
 * a change to either can recompute it.
 */
#include "host/kodierung/strom.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "host/basis/aufnahmeseite.h"
#include "host/basis/dienstseite.h"
#include "draht/draht.h"
#include "host/kodierung/codecsteuerung.h"
#include "host/kodierung/encoder.h"
#include "host/kodierung/encoderaufruf.h"
#include "host/kodierung/encoderstand.h"
#include "host/kodierung/faltung.h"
#include "host/kodierung/kandidaten.h"
#include "host/kodierung/strombeschreibung.h"
#include "host/basis/protokoll.h"
#include "host/basis/zeigermassstab.h"
#include "plattform/bytes.h"

namespace vx::host {

namespace {

// The stream size as other threads read it (the greeting builds the stream
// description on the connection thread).
std::atomic<uint32_t> g_breite{0}, g_hoehe{0};
std::atomic<bool> g_aufnahme_hdr{false};
constexpr uint32_t OHNE_STROM_BREITE = 1920, OHNE_STROM_HOEHE = 1080;
// The candidate the current session was opened for (capture queue).
int g_offen_kandidat = -1;
// The HDR reason the last stream information carried.
std::atomic<int> g_hdr_grund{-1};

// The width in points of the display being streamed, for the pointer
// scale; the lock also keeps the scale and its log line in step.
struct Zeigerpunkte {
    std::mutex sperre;
    uint64_t breite = 0;
};
// Allocated once and never destroyed, so a thread still running while the process exits does not
// lock a dead mutex.
Zeigerpunkte& zeigerpunkte() {
    static auto* z = new Zeigerpunkte;
    return *z;
}

// Stream pixels per display point (1 while either is unknown).
void zeigermassstab_anpassen() {
    Zeigerpunkte& z = zeigerpunkte();
    std::lock_guard lock(z.sperre);
    const uint32_t strom = g_breite.load();
    const double vorher = vx_zeiger_massstab();
    // A stream 2560 pixels wide on a display of 1280 points gives 2.0; the same display streamed
    // 1920 wide gives 1.5.
    vx_zeiger_massstab_setzen(z.breite > 0 && strom > 0 ? double(strom) / double(z.breite) : 1.0);
    const double jetzt = vx_zeiger_massstab();
    if (std::abs(jetzt - vorher) >= 0.0005)
        protokoll_zeile("Zeigerform: Massstab %.2f (Strom %d Bildpunkte breit, Bildschirm %zu Punkte)", jetzt,
                        int(strom), size_t(z.breite));
}

// Rates already set on the encoder win over the configured `mbit`, so a reopened session keeps the
// current rate. Otherwise 20 Mbit becomes 20000 kbit, and a negative value counts as 0.
uint32_t kbit_in_kraft() {
    Encoderstand& e = encoderstand();
    return e.raten_gesetzt.kbit > 0 ? uint32_t(e.raten_gesetzt.kbit) : uint32_t(std::max(e.mbit.load(), 0)) * 1000;
}

}  // namespace

bool encoder_sitzung_aufloesen() {
    Encoderstand& e = encoderstand();
    if (!e.g_session) return false;
    if (!encoder_abschliessen()) return false;
    KompressionRef s = e.g_session;
    int32_t status = 0;
    // The block holds its own reference, so the session outlives the reset below even if the call
    // is still running.
    encoder_aufruf("Aufloesen", [s] { s->ungueltig_machen(); return 0; }, &status);
    e.g_session.reset();
    e.sitzungsnummer.store(0);
    g_offen_kandidat = -1;
    return true;
}

bool sitzung_fuer_kandidat_oeffnen(int k, uint32_t b, uint32_t h, bool hdr) {
    Encoderstand& e = encoderstand();
    if (!encoder_sitzung_oeffnen(k, b, h, e.bildrate.load(), kbit_in_kraft(), hdr)) return false;
    // Noted only after a successful open, because the next start compares it to decide whether the
    // session can stay.
    g_offen_kandidat = k;
    return true;
}

// Stores the size twice: plain fields for the encoder side, atomics for other threads. The scale
// comes last because it reads the new `g_breite`.
void stromgroesse_setzen(uint32_t b, uint32_t h) {
    Encoderstand& e = encoderstand();
    e.breite = b;
    e.hoehe = h;
    g_breite.store(b);
    g_hoehe.store(h);
    zeigermassstab_anpassen();
}

std::string stromgroesse_zusatz() {
    const int32_t b = anzeige_breite(), h = anzeige_hoehe();
    if (b <= 0 || h <= 0 || (uint32_t(b) == g_breite.load() && uint32_t(h) == g_hoehe.load())) return {};
    char t[80];
    std::snprintf(t, sizeof t, " (nativ %dx%d, fuer H.264 eingepasst)", int(b), int(h));
    return t;
}

void zeiger_bildschirm_setzen(uint64_t punkte_breite) {
    {
        // The inner block releases the lock before the scale is adjusted; that function takes the
        // same non-recursive mutex and would deadlock.
        Zeigerpunkte& z = zeigerpunkte();
        std::lock_guard lock(z.sperre);
        z.breite = punkte_breite;
    }
    zeigermassstab_anpassen();
}

void zeiger_bildschirm_vormerken(uint64_t punkte_breite) {
    Zeigerpunkte& z = zeigerpunkte();
    std::lock_guard lock(z.sperre);
    // Leaves the scale alone: the old stream's width over the new display's points would give a
    // wrong value until the new size is set.
    z.breite = punkte_breite;
}

void aufnahme_hdr_vorgeben(bool an) { g_aufnahme_hdr.store(an); }

void codecwahl_neuer_strom(Stromwahl& w) {
    Encoderstand& e = encoderstand();
    // Kept because fitting overwrites `w`, and a fallback candidate must be fitted from the
    // unfitted size.
    const int32_t anzeige_b = w.breite, anzeige_h = w.hoehe;
    anzeigegroesse_setzen(anzeige_b, anzeige_h);
    int k = startkandidat_bestimmen(anzeige_b, anzeige_h);
    fuer_kandidat_einpassen(k, w.breite, w.hoehe);
    // A recording without a viewer may keep HDR10 where the candidate can.
    const auto hdr_fuer = [](int kandidat) {
        const bool aufnahme_hdr = g_aufnahme_hdr.load() && !dienstseite().zuschauer_da() &&
                                  kandidat_faehigkeit(kandidat).hdr.load() != 0;
        return aufnahme_hdr || hdr_grund_fuer(kandidat) == 0;
    };
    bool hdr = hdr_fuer(k);
    const bool alt_hdr = e.hdr.load() != 0;
    const bool alte_da = e.g_session != nullptr;
    // Compares with the previous stream's size, so this must run before `stromgroesse_setzen`
    // overwrites it.
    const bool neu = w.neuer_strom || !e.g_session || e.breite != uint32_t(w.breite) ||
                     e.hoehe != uint32_t(w.hoehe) || g_offen_kandidat != k || (e.hdr.load() != 0) != hdr;
    if (neu && e.g_session) encoder_sitzung_aufloesen();
    if (e.haengt.load()) {
        w.gut = false;
        return;
    }
    if (!aufnahmeseite().zuschauer_oder_aufnahmeclient()) {
        // `gut` keeps its incoming value here, so the caller has to look at `kein_zuschauer` as
        // well. The old session may already be gone.
        w.kein_zuschauer = true;
        return;
    }
    stromgroesse_setzen(uint32_t(w.breite), uint32_t(w.hoehe));
    if (neu || !e.g_session) {
        w.gut = sitzung_fuer_kandidat_oeffnen(k, uint32_t(w.breite), uint32_t(w.hoehe), hdr);
        // The fallbacks run in this order: first another candidate, with its size and HDR decided
        // afresh, then SDR for whichever candidate is left.
        if (!w.gut && codec_kandidat(k).gefaltet && !e.haengt.load()) {
            // The folded picture does not open at this size: the stream
            // starts with what the choice gives without that candidate.
            const int neu_k = startkandidat_ohne(k, anzeige_b, anzeige_h);
            protokoll_zeile("Codecwahl: %s geht nicht auf - %s", codec_kandidat(k).name, codec_kandidat(neu_k).name);
            k = neu_k;
            w.breite = anzeige_b;
            w.hoehe = anzeige_h;
            fuer_kandidat_einpassen(k, w.breite, w.hoehe);
            stromgroesse_setzen(uint32_t(w.breite), uint32_t(w.hoehe));
            hdr = hdr_fuer(k);
            w.gut = sitzung_fuer_kandidat_oeffnen(k, uint32_t(w.breite), uint32_t(w.hoehe), hdr);
        }
        if (!w.gut && hdr && !e.haengt.load()) {
            hdr_scheitern_merken();
            protokoll_zeile("HDR10 laesst sich nicht starten - SDR (Grund 6), bis sich die Lage aendert");
            hdr = false;
            w.gut = sitzung_fuer_kandidat_oeffnen(k, uint32_t(w.breite), uint32_t(w.hoehe), false);
        }
        if (w.gut && hdr != alt_hdr) farbwechsel_vermerken();
        // The very first session sends nothing from here; a replaced session or a new stream for
        // the same viewer does.
        if (w.gut && (alte_da || w.neuer_strom) && dienstseite().zuschauer_da()) {
            codecbeschreibung_senden();
            strominfo_senden();
        }
    }
    // Also reached when the session was kept, so a viewer joining it gets a picture that needs no
    // earlier ones.
    schluesselbild_anfordern(e, GRUND_STROM);
}

void strom_anhalten_encoder() {
    Encoderstand& e = encoderstand();
    e.gehalten.reset();
    e.frisch.store(0);
    e.schluesselbild_verlangt.store(0);
    e.regel_schluesselbild.store(0);
    e.gruende.store(0);
    // The result is ignored: the state below is cleared even when open pictures did not come back.
    // The stream size stays as it was.
    encoder_sitzung_aufloesen();
    e.ausstehend = 0;
    e.hdr.store(0);
    vx_falten_vorrat_lassen();
}

// `aus` needs room for the folded length even with `entfaltet` false, since the full description
// is written first and only the returned length is cut, 29 to 24.
size_t strominfo_fuellen(uint8_t* aus, bool entfaltet) {
    Encoderstand& e = encoderstand();
    Strominfo info;
    info.kandidat = e.aktueller_kandidat.load();
    info.breite = g_breite.load();
    info.hoehe = g_hoehe.load();
    if (info.breite == 0 || info.hoehe == 0) {
        info.breite = OHNE_STROM_BREITE;
        info.hoehe = OHNE_STROM_HOEHE;
    }
    info.bildrate = e.bildrate.load();
    if (e.hdr.load()) {
        vx_hdr_info_hdr10(info.hdr, hdr_sdr_weiss());
        g_hdr_grund.store(0);
    } else {
        // The reason the stream is SDR; a wish that could be met but is not
        // in force is reported as a failed switch.
        int grund = hdr_grund_fuer(info.kandidat);
        // Reason 0 means HDR would be possible, so an SDR stream then reports 6; any other reason
        // passes through unchanged.
        vx_hdr_info_sdr(info.hdr, grund == 0 ? 6 : grund);
        g_hdr_grund.store(grund == 0 ? 6 : grund);
    }
    const size_t n = strominfo_kodieren(info, aus);
    return entfaltet ? n : std::min(n, STROMINFO_LAENGE);
}

void strominfo_senden() {
    uint8_t info[STROMINFO_GEFALTET];
    size_t n = strominfo_fuellen(info, zuschauer_entfaltet());
    dienstseite().senden(draht::AUS_STROMINFO, info, uint32_t(n));
}

int strominfo_hdr_grund() { return g_hdr_grund.load(); }

void codecbeschreibung_senden() {
    Encoderstand& e = encoderstand();
    uint8_t b[8];
    size_t n = codecbeschreibung_kodieren(e.aktueller_kandidat.load(), e.hdr.load() != 0, p3_umrechnung(), b);
    dienstseite().senden(draht::AUS_CODEC, b, uint32_t(n));
}

}  // namespace vx::host
