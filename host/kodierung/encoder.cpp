/*
 * Opens, configures, completes and sets aside the host's compression sessions. Opening checks the
 * request, keeps a distance to the last new session, builds the session on the call queue and, on
 * success, moves it into the shared Encoderstand, whose counters, rates and session number then
 * describe the new session. Building works only on its request and its result, so a rejected
 * profile or HDR property leaves the current session in place. Completing waits for the open
 * pictures and leaves the session current on success; otherwise the session goes to `beiseite` and
 * is no longer current.
 */
#include "host/kodierung/encoder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <thread>

#include "host/kodierung/encoderaufruf.h"
#include "host/kodierung/encoderausgabe.h"
#include "host/kodierung/einstellungslauf.h"
#include "host/kodierung/encoderstand.h"
#include "host/kodierung/faltung.h"
#include "host/kodierung/hdr.h"
#include "host/kodierung/kandidaten.h"
#include "host/basis/messung.h"
#include "host/basis/uhr.h"
#include "host/basis/protokoll.h"
#include "plattform/codecstatus.h"

namespace vx::host {

namespace {

// Upper bound in bit/s, the largest signed 32-bit value. 2,147,483 kbit/s still fits after the
// multiplication by 1000; 2,147,484 kbit/s would exceed it and is cut to this value.
constexpr int64_t GROESSTE_BITRATE = 2'147'483'647;
// Key picture intervals in pictures, tried from the largest down; the first one the encoder
// accepts stays. Keep them in falling order, since the first entry also counts as the wanted
// result when deciding whether to log.
constexpr int64_t ABSTAENDE[] = {2'147'483'647, 16'777'216, 65'535};
// Seven days in seconds (7 * 86,400), so that elapsed time practically never forces a key picture.
constexpr double HOECHSTDAUER_S = 604'800.0;
constexpr uint32_t MASTERING_MAX = 10'000'000;  // 1000 nit in 0.0001 cd/m2
// In the same unit as the maximum: 50 * 0.0001 = 0.005 nit.
constexpr uint32_t MASTERING_MIN = 50;

// The profile constant's name without its common prefix, for the log.
std::string profil_anzeige(const char* name) {
    std::string n(name);
    const std::string vorsilbe = "kVTProfileLevel_";
    return n.rfind(vorsilbe, 0) == 0 ? n.substr(vorsilbe.size()) : n;
}

// One property as the measurement lines show it: its value, or the status
// of the failed read (properties this encoder does not have read as not
// supported).
std::string eigenschaft_text(const Kompressionssitzung& s, std::optional<KEigenschaft> e) {
    KWert w;
    const int32_t status = e ? s.lesen(*e, w) : codec::EIGENSCHAFT_NICHT_UNTERSTUETZT;
    if (status != 0) return "Status " + std::to_string(status);
    char t[64];
    // Each get_if yields null unless the value holds exactly that type, so at most one branch
    // answers; a value of none of these types ends as "-".
    if (const bool* b = std::get_if<bool>(&w)) return *b ? "ja" : "nein";
    if (const int64_t* i = std::get_if<int64_t>(&w)) return std::to_string(*i);
    if (const double* d = std::get_if<double>(&w)) {
        std::snprintf(t, sizeof t, "%g", *d);
        return t;
    }
    if (const std::string* text = std::get_if<std::string>(&w)) return *text;
    // Binary values show only their length, which keeps the measurement line readable.
    if (const Bytes* b = std::get_if<Bytes>(&w)) return std::to_string(b->size()) + " Byte";
    return "-";
}

// In measurement mode: how the new session was set up, in three lines
// (pacing, rate and quality, the encoder's input formats).
void sitzung_messen(const Kompressionssitzung& s, const std::vector<uint32_t>& formate) {
    using E = KEigenschaft;
    const auto zeile = [&s](const char* titel, std::initializer_list<std::pair<const char*, std::optional<E>>> liste) {
        std::string text;
        for (const auto& [name, e] : liste)
            text += (text.empty() ? "" : ", ") + std::string(name) + " " + eigenschaft_text(s, e);
        protokoll_zeile("Messung Encoder %s: %s", titel, text.c_str());
    };
    zeile("Takt", {{"RealTime", E::RealTime},
                   {"ExpectedFrameRate", E::ExpectedFrameRate},
                   {"MaxFrameDelayCount", E::MaxFrameDelayCount},
                   {"MaximumRealTimeFrameRate", std::nullopt},
                   {"ThroughputMode", std::nullopt},
                   {"AllowFrameReordering", E::AllowFrameReordering},
                   {"NumberOfPendingFrames", E::NumberOfPendingFrames}});
    zeile("Rate", {{"AverageBitRate", E::AverageBitRate},
                   {"DataRateLimits", std::nullopt},
                   {"ConstantBitRate", std::nullopt},
                   {"Quality", E::Quality},
                   {"PrioritizeEncodingSpeedOverQuality", std::nullopt},
                   {"MaximizePowerEfficiency", std::nullopt},
                   {"MaxKeyFrameInterval", E::MaxKeyFrameInterval},
                   {"MaxKeyFrameIntervalDuration", E::MaxKeyFrameIntervalDuration},
                   {"MinAllowedFrameQP", std::nullopt},
                   {"MaxAllowedFrameQP", std::nullopt},
                   {"ReferenceBufferCount", std::nullopt}});
    std::string liste;
    for (uint32_t f : formate) liste += (liste.empty() ? "" : ", ") + vierzeichen_text(f);
    protokoll_zeile("Messung Encoder Eingabe: VideoEncoderPixelBufferAttributes %s",
                    liste.empty() ? "Status -12900" : liste.c_str());
}

// Logs the refusal once per process: exchange returns the old flag, so even with several threads
// only the first caller writes, and later refusals stay silent.
void haengt_melden() {
    static std::atomic<bool> gemeldet{false};
    if (!gemeldet.exchange(true)) protokoll_zeile("Keine neue Encoder-Sitzung: die laufende antwortet nicht");
}

// The one source of the mastering values: both the session property (mastering_bytes) and the SEI
// built in encoder_sitzung_uebernehmen start from it, so the two cannot drift apart.
HdrSeiWerte sei_werte() {
    HdrSeiWerte w;
    vx_hdr_sei_primaer(w, 0);
    w.max_luminanz = MASTERING_MAX;
    w.min_luminanz = MASTERING_MIN;
    return w;
}

}  // namespace

// Serialises the values by hand because the order differs from the one in memory: `farbort` is
// read as 0,3,1,4,2,5 to pair the two coordinates of each primary, then 6,7 for the white point.
// That makes 8 * 2 bytes plus 2 * 4 for the luminances, 24 in all. The maximum of 10,000,000 comes
// out as 00 98 96 80, the minimum of 50 as 00 00 00 32.
Bytes mastering_bytes() {
    HdrSeiWerte w = sei_werte();
    Bytes b;
    ByteSchreiber s(b);
    for (int c = 0; c < 3; ++c) {
        s.u16be(w.farbort[c]);
        s.u16be(w.farbort[3 + c]);
    }
    s.u16be(w.farbort[6]);
    s.u16be(w.farbort[7]);
    s.u32be(w.max_luminanz);
    s.u32be(w.min_luminanz);
    return b;
}

// The capture layer here delivers HDR10 pictures in BT.2100 PQ with the
// BT.2020 matrix itself: the encoder never converts colour.
bool p3_umrechnung() { return false; }

// Compares the whole string against the session's own list, so the answer holds for this session's
// encoder; an empty list means not offered.
bool profil_angeboten(const Kompressionssitzung& sitzung, const std::string& profil) {
    for (const std::string& p : sitzung.unterstuetzte_profile())
        if (p == profil) return true;
    return false;
}

// Sets the properties in a chain that stops at the first failure and returns that status; 0 means
// all five were accepted. Properties set before the failure stay set, so the caller has to discard
// the session, as encoder_sitzung_anlegen does.
int32_t hdr_eigenschaften_setzen(Kompressionssitzung& s) {
    int32_t st = s.setzen(KEigenschaft::ColorPrimaries, std::string(farbe::ITU_R_2020));
    if (st == 0) st = s.setzen(KEigenschaft::TransferFunction, std::string(farbe::SMPTE_ST_2084_PQ));
    if (st == 0) st = s.setzen(KEigenschaft::YCbCrMatrix, std::string(farbe::ITU_R_2020));
    if (st != 0) return st;
    st = s.setzen(KEigenschaft::MasteringDisplayColorVolume, mastering_bytes());
    // Four zero bytes: maximum content light level and maximum frame average both 0, which in
    // HDR10 means that no value is given.
    if (st == 0) st = s.setzen(KEigenschaft::ContentLightLevelInfo, Bytes(4, 0));
    return st;
}

// `alt` and `neu` are packed by raten_packen. With `erst` everything is set and `alt` does not
// matter; otherwise only the half that differs is sent. From 60 fps and 20,000 kbit/s to 60 fps
// and 30,000 kbit/s, only AverageBitRate is set, to 30,000,000. The status of the two rate
// properties is not passed on.
void encoder_raten_setzen(Kompressionssitzung& s, uint64_t alt, uint64_t neu, bool erst) {
    if (erst || raten_kbit(alt) != raten_kbit(neu))
        s.setzen(KEigenschaft::AverageBitRate, std::min<int64_t>(int64_t(raten_kbit(neu)) * 1000, GROESSTE_BITRATE));
    if (erst) {
        s.setzen(KEigenschaft::ExpectedFrameRate, double(raten_fps(neu)));
        int64_t angenommen = 0;
        // Stops at the first accepted interval; `angenommen` stays 0 if the encoder refuses all of
        // them, and the log line then says that the encoder chooses.
        for (int64_t abstand : ABSTAENDE)
            if (s.setzen(KEigenschaft::MaxKeyFrameInterval, abstand) == 0) {
                angenommen = abstand;
                break;
            }
        int32_t dauer = s.setzen(KEigenschaft::MaxKeyFrameIntervalDuration, HOECHSTDAUER_S);
        // Logs only when the outcome differs from the wish: a smaller interval, none at all, or a
        // refused duration.
        if (angenommen != ABSTAENDE[0] || dauer != 0) {
            std::string a = angenommen ? std::to_string(angenommen) + " Bilder" : "nicht angenommen (der Encoder waehlt)";
            char d[64];
            if (dauer == 0) std::snprintf(d, sizeof d, "%.0f s", HOECHSTDAUER_S);
            else std::snprintf(d, sizeof d, "nicht angenommen (%d)", dauer);
            protokoll_zeile("Encoder: Schluesselbild-Abstand %s, Hoechstdauer %s", a.c_str(), d);
        }
        return;
    }
    // The hang flag is read after the bit rate call, so a session marked as hanging by then gets
    // no second call.
    if (!encoderstand().haengt.load() && raten_fps(alt) != raten_fps(neu))
        s.setzen(KEigenschaft::ExpectedFrameRate, double(raten_fps(neu)));
}

// Builds a session step by step and reports through the result alone; making it current is left to
// encoder_sitzung_uebernehmen. Profile and HDR10 properties are binding and end the attempt when
// refused, while the status of the other properties is ignored, so an encoder without one of them
// can still be used.
Anlegeergebnis encoder_sitzung_anlegen(const Sitzungsanfrage& a) {
    Anlegeergebnis r;
    const CodecKandidat& k = codec_kandidat(a.kandidat);
    bool hardware = kandidat_faehigkeit(a.kandidat).hardware.load() != 0;
    // A copy for the callback, which fires for as long as the session encodes and therefore must
    // not refer to the request. The number tells encoder_rueckruf which session a picture came
    // from.
    uint64_t nummer = a.nummer;
    KompressionRef s;
    int32_t status = Kompressionssitzung::anlegen(
        a.breite, a.hoehe, k.codec, hardware,
        [nummer](uint64_t bild, int32_t st, uint32_t info, const Kodierprobe* probe) {
            encoder_rueckruf(nummer, bild, st, info, probe);
        },
        s);
    // A zero status without a session also counts as a failed creation and is reported as -1, so
    // that no failure carries status 0.
    if (status != 0 || !s) {
        r.ergebnis = 1;
        r.status = status != 0 ? status : -1;
        return r;
    }
    // Every rejection after creation goes through here: the half-configured session is invalidated
    // and `r.sitzung` stays empty.
    auto verwerfen = [&](int32_t ergebnis, int32_t st) {
        s->ungueltig_machen();
        r.ergebnis = ergebnis;
        r.status = st;
        return r;
    };
    std::optional<std::string> profil = profil_konstante_suchen(k.profilname);
    // The profile must be known by name and also be offered by this very session before it is set;
    // otherwise the encoder might put out something the viewer did not agree to.
    if (!profil || !profil_angeboten(*s, *profil)) return verwerfen(2, -1);
    status = s->setzen(KEigenschaft::ProfileLevel, *profil);
    if (status != 0) return verwerfen(3, status);
    s->setzen(KEigenschaft::RealTime, true);
    // Without reordering, pictures leave in the order they went in and none has to wait for a
    // later one.
    s->setzen(KEigenschaft::AllowFrameReordering, false);
    s->setzen(KEigenschaft::AllowOpenGOP, false);
    // The HDR10 properties must all be accepted, since a stream with missing colour data would be
    // shown wrongly; the BT.709 ones below are set without checking.
    if (a.hdr) {
        status = hdr_eigenschaften_setzen(*s);
        if (status != 0) return verwerfen(4, status);
    } else {
        s->setzen(KEigenschaft::ColorPrimaries, std::string(farbe::ITU_R_709_2));
        s->setzen(KEigenschaft::TransferFunction, std::string(farbe::ITU_R_709_2));
        s->setzen(KEigenschaft::YCbCrMatrix, std::string(farbe::ITU_R_709_2));
    }
    // The encoder may hold back at most one picture, which keeps the delay low.
    s->setzen(KEigenschaft::MaxFrameDelayCount, int64_t(1));
    encoder_raten_setzen(*s, 0, raten_packen(a.bildrate, a.kbit), true);
    s->vorbereiten();
    // Polls for the buffer pool every 2 ms, for about 200 ms at most. The first look comes before
    // any sleep, so a pool that is ready costs no wait. Running out of time is no failure:
    // `puffervorrat` stays false and the session is still handed over.
    uint64_t beginn = jetzt_us();
    for (;;) {
        if (s->puffervorrat()) {
            r.puffervorrat = true;
            break;
        }
        if (jetzt_us() - beginn > 199'999) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    r.wartezeit_us = jetzt_us() - beginn;
    r.formate = s->eingabeformate();
    if (r.formate.size() > 4) r.formate.resize(4);
    KWert hw;
    // The type is checked before std::get, which would throw on another type; a failed read counts
    // as no hardware.
    r.hardware = s->lesen(KEigenschaft::UsingHardwareAcceleratedVideoEncoder, hw) == 0 && std::get_if<bool>(&hw) &&
                 std::get<bool>(hw);
    if (messung()) sitzung_messen(*s, r.formate);
    r.sitzung = std::move(s);
    r.ergebnis = 0;
    r.status = 0;
    return r;
}

// Brings all state kept per session to a fresh start and assigns `g_session` last, when counters,
// rates and number already belong to the new session. A new per-session field in Encoderstand
// needs its reset here, or it carries over from the previous session.
void encoder_sitzung_uebernehmen(const KompressionRef& sitzung, uint64_t nummer, bool hdr, int32_t bildrate,
                                 uint32_t kbit) {
    Encoderstand& e = encoderstand();
    e.ablehnungen = 0;
    // Length 0 marks an SDR session as having no HDR SEI.
    e.hdr_sei_laenge = hdr ? vx_hdr_sei_bauen(sei_werte(), e.hdr_sei.data(), e.hdr_sei.size()) : 0;
    uint64_t jetzt = jetzt_us();
    e.hdr.store(hdr ? 1 : 0);
    e.offene_bilder.store(0);
    // Counts as an output just now, so that the silence measured in encoder_abschliessen starts
    // with this session and not with the last picture of the previous one.
    e.letzte_ausgabe.store(jetzt);
    e.nachfrage.store(0);
    e.rueckruf_fehler.store(0);
    e.abgaben.leeren(nummer);
    e.sitzungsnummer.store(nummer);
    e.raten_sitzung = sitzung;
    // Set and wished rates start equal, since encoder_sitzung_anlegen has already applied them; no
    // rate change is open.
    e.raten_gesetzt = e.raten_gewuenscht = Raten{bildrate, int32_t(kbit)};
    e.wunsch_seit = 0;
    e.sitzung_seit = jetzt;
    e.ruhepunkt_abwarten.store(1);
    e.rate_geaendert.store(0);
    e.unverlangte_schluesselbilder.store(0);
    e.seit_schluesselbild.store(0);
    e.erstes_bild = 1;
    e.ausstehend = 0;
    e.g_session = sitzung;
}

// Goes from cheap refusals to costly steps: fold size, host ending, hanging encoder, waiting
// distance, and only then the session itself. It may block its caller for the waiting distance and
// the buffer pool wait.
bool encoder_sitzung_oeffnen(int32_t kandidat, uint32_t breite, uint32_t hoehe, int32_t bildrate, uint32_t kbit,
                             bool hdr, bool fuer_ausstehende) {
    Encoderstand& e = encoderstand();
    const CodecKandidat& k = codec_kandidat(kandidat);
    // From here on `kbit` is the rate really used, in the session, in the stored rates and in the
    // log. The controller gets the picture size, not the doubled one.
    kbit = datenrate_vor_sitzung(kandidat, breite, hoehe, bildrate, kbit);
    uint32_t sb = breite, sh = hoehe;
    // A folded candidate is encoded at twice the width and height: a 1920x1080 picture needs a
    // 3840x2160 session. `breite` and `hoehe` keep the picture size for the log and the comparison
    // at the end.
    if (k.gefaltet) {
        std::string zusatz;
        if (!faltgroesse_pruefen(breite, hoehe, zusatz)) {
            protokoll_zeile("Encoder: %s in %ux%u (Bild %ux%u) nicht moeglich%s", k.name, breite * 2, hoehe * 2, breite,
                            hoehe, zusatz.c_str());
            return false;
        }
        sb = breite * 2;
        sh = hoehe * 2;
    }
    if (e.geschlossen.load()) {
        protokoll_zeile("Encoder: der Host endet - keine neue Sitzung");
        return false;
    }
    if (e.haengt.load()) {
        haengt_melden();
        return false;
    }
    // New sessions keep 500 ms between them (a probe session may move the mark).
    uint64_t gewartet = 0;
    // The mark is read anew each round because it can move during the sleep. If the last session
    // came 200 ms ago, the rest is 300 ms. A mark of 0 means no session yet; after four rounds the
    // opening goes on regardless.
    for (int i = 0; i < 4; ++i) {
        uint64_t jetzt = jetzt_us(), letzte = e.letzte_neue_sitzung.load();
        if (letzte == 0 || jetzt >= letzte + SITZUNGSABSTAND_US) break;
        uint64_t rest = letzte + SITZUNGSABSTAND_US - jetzt;
        std::this_thread::sleep_for(std::chrono::microseconds(rest));
        gewartet += rest;
    }
    if (gewartet) protokoll_zeile("Neue Encoder-Sitzung: %.0f ms Abstand zur letzten neuen Sitzung abgewartet", gewartet / 1000.0);
    // Checked again because the encoder may have been marked as hanging during the sleep.
    if (e.haengt.load()) {
        haengt_melden();
        return false;
    }

    // Open the session; the mark of the last new session follows whatever the opening gives.
    auto oeffnen = [&]() -> bool {
        KandidatFaehigkeit& f = kandidat_faehigkeit(kandidat);
        if (k.gefaltet && !f.hardware.load()) {
            protokoll_zeile("%s: nur mit dem Encoder in Hardware", k.name);
            return false;
        }
        if (hdr && !vx_hdr_codec_kann(kandidat)) {
            protokoll_zeile("HDR10 mit %s nicht moeglich - nur HEVC 10 Bit", k.name);
            return false;
        }
        e.offene_bilder.store(0);
        // fetch_add returns the old count, so a counter at 7 gives number 8. Failed attempts use
        // up a number too, which keeps numbers from being reused; 0 is what sitzung_beiseitelegen
        // stores for no current session.
        Sitzungsanfrage anfrage{kandidat, sb, sh, bildrate, kbit, hdr, e.sitzungen.fetch_add(1) + 1};
        Anlegeergebnis r;
        int32_t unbenutzt = 0;
        if (!encoder_aufruf("Aufbau", [&] { r = encoder_sitzung_anlegen(anfrage); return r.status; }, &unbenutzt))
            return false;
        std::string profil = profil_anzeige(k.profilname);
        switch (r.ergebnis) {
            case 0: break;
            case 1: protokoll_zeile("Encoder-Session fuer %s fehlgeschlagen (%d)", k.name, r.status); return false;
            case 2:
                protokoll_zeile("Profil %s wird von diesem Encoder nicht angeboten - Abbruch statt stiller Ersatzausgabe",
                                profil.c_str());
                return false;
            case 3: protokoll_zeile("Profil %s abgelehnt (%d)", profil.c_str(), r.status); return false;
            default: protokoll_zeile("HDR10-Eigenschaften fuer %s abgelehnt (%d) - kein HDR", k.name, r.status); return false;
        }
        // Only a fully configured session gets here; the failures above return with the previous
        // `g_session` still in place.
        encoder_sitzung_uebernehmen(r.sitzung, anfrage.nummer, hdr, bildrate, kbit);
        if (!fuer_ausstehende) {
            std::string gefaltet, formate;
            for (uint32_t f2 : r.formate) formate += (formate.empty() ? "" : ", ") + vierzeichen_text(f2);
            if (k.gefaltet) {
                char t[200];
                std::snprintf(t, sizeof t, " -> xf20 %ux%u (Faltung auf der Karte, Bild %ux%u; Vorzugsformat des Encoders %s)",
                              sb, sh, breite, hoehe, formate.empty() ? "?" : formate.c_str());
                gefaltet = t;
            }
            std::string farbe;
            if (hdr) {
                char t[200];
                std::snprintf(t, sizeof t, ", HDR10 (BT.2020/PQ, Mastering P3 %u nit, SDR-Weiss %u nit, SEI 137/144 %zu Byte)%s",
                              1000u, hdr_sdr_weiss(), e.hdr_sei_laenge,
                              p3_umrechnung() ? ", Aufnahme Display P3 -> BT.2020 durch x265" : "");
                farbe = t;
            } else {
                farbe = ", SDR (BT.709)";
            }
            char vorrat[64];
            if (r.puffervorrat) std::snprintf(vorrat, sizeof vorrat, "Puffervorrat nach %.1f ms", r.wartezeit_us / 1000.0);
            else std::snprintf(vorrat, sizeof vorrat, "ohne Puffervorrat nach %.0f ms", r.wartezeit_us / 1000.0);
            protokoll_zeile("Encoder: Kandidat %d %s, %ux%u, Hardware: %s, %.1f Mbit/s%s, Eingabe %.4s%s%s%s, %s", kandidat,
                            k.name, sb, sh, r.hardware ? "ja" : "NEIN", kbit / 1000.0,
                            datenrate_automatisch() ? " (automatisch)" : "",
                            vierzeichen_text(kandidat_eingabeformat(kandidat)).c_str(), gefaltet.c_str(),
                            (kandidat == 1 || kandidat == 2) ? " (Umrechnung durch x265)" : "", farbe.c_str(), vorrat);
        }
        return true;
    };
    bool ok = oeffnen();
    e.letzte_neue_sitzung.store(jetzt_us());
    // The controller starts its evaluation anew only for a session that really opened.
    if (ok) datenrate_neue_sitzung();
    // True for folded candidates, whose session size is doubled. If such a session does not open,
    // its size is blocked so that faltgroesse_pruefen can refuse it next time; a hang says nothing
    // about the size and blocks nothing.
    if (sb != breite || sh != hoehe) {
        e.ablehnungen = 0;
        if (!ok && !e.haengt.load()) faltgroesse_sperren(sb, sh, "die Sitzung oeffnet nicht");
    }
    return ok;
}

// Takes the current session out of use without completing or invalidating it. The log line comes
// before the resets because it reads the session number, the open pictures and the oldest entry
// that belong to the old session.
void sitzung_beiseitelegen(const char* grund) {
    Encoderstand& e = encoderstand();
    uint64_t jetzt = jetzt_us();
    int32_t zahl = zuruecklassen(e.sitzungsnummer.load(), jetzt);
    uint64_t letzte = e.letzte_ausgabe.load();
    protokoll_zeile_sichern(
        "Encoder %s: Sitzung beiseitegelegt (%s): %d Bild(er) offen, seit %.1f s keine Ausgabe, %s - sie bleibt "
        "unberuehrt, die naechste Uebertragung bekommt eine frische Sitzung (%d zurueckgelassen)",
        codec_kandidat(e.aktueller_kandidat.load()).name, grund, e.offene_bilder.load(),
        jetzt > letzte ? double(jetzt - letzte) / 1e6 : 0.0,
        abgabe_text("aeltestes offenes Bild", e.abgaben.aeltestes(), jetzt).c_str(), zahl);
    // `beiseite` takes its reference before `g_session` lets go, so the session is not released
    // while its pictures may still be open.
    e.beiseite = e.g_session;
    e.g_session.reset();
    e.sitzungsnummer.store(0);
    e.offene_bilder.store(0);
    e.nachfrage.store(0);
    e.rueckruf_fehler.store(0);
    // Marks that a new session is due; encoder_sitzung_uebernehmen clears it.
    e.ausstehend = 1;
}

// Waits for the open pictures, then completes the session. A callback error or a hang ends the
// wait or skips it, and each way that returns false with a session present leaves `g_session`
// empty.
bool encoder_abschliessen() {
    Encoderstand& e = encoderstand();
    if (!e.g_session) return false;
    if (!e.haengt.load() && !e.rueckruf_fehler.load()) {
        uint64_t warte_beginn = jetzt_us();
        while (e.offene_bilder.load() > 0 && !e.haengt.load()) {
            uint64_t jetzt = jetzt_us();
            // A callback in progress restarts the wait, so slow handling of an output is not taken
            // for an encoder that has gone silent.
            if (e.rueckrufe_laufend.load() > 0) warte_beginn = jetzt;
            uint64_t start = std::max(warte_beginn, e.letzte_ausgabe.load());
            // The limit applies to silence since the last sign of life, not to the whole wait: the
            // result of verzoegerung plus 3 s, at most 15 s. A result of 500,000 us gives 3.5 s,
            // one of 20 s is cut to 15 s. The comparison with `start` below also keeps the
            // subtraction from wrapping when an output is newer than `jetzt`.
            uint64_t frist = std::min<uint64_t>(verzoegerung(start, jetzt) + 3'000'000, 15'000'000);
            if (jetzt > start && jetzt - start > frist) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    bool haengt = e.haengt.load();
    // A picture came back with an error while no hang was found: the session has answered but is
    // not completed any more.
    if (!haengt && e.rueckruf_fehler.load()) {
        sitzung_beiseitelegen("Rueckruf mit Status, ohne Urteil der Wache");
        return false;
    }
    if (!haengt && e.offene_bilder.load() <= 0) {
        // Holds the start time while the completion call runs and goes back to 0 after it,
        // whatever the result.
        e.aufruf_seit.store(jetzt_us());
        KompressionRef s = e.g_session;
        int32_t status = 0;
        bool zurueck = encoder_aufruf("Abschluss", [&] { return s->abschliessen(); }, &status);
        e.aufruf_seit.store(0);
        // A call that returned counts only if no hang was declared meanwhile; otherwise control
        // falls through to the end, where the session is put aside.
        if (zurueck && !e.haengt.load()) {
            // Completing can itself bring out pictures, so the error flag is checked a second
            // time.
            if (e.rueckruf_fehler.load()) {
                sitzung_beiseitelegen("Rueckruf mit Status im Abschluss, ohne Urteil der Wache");
                return false;
            }
            return true;
        }
    } else if (!haengt) {
        // Pictures are still open and the limit has passed. Without a watch the session is set
        // aside right here; with one the alarm is raised first and the lines at the end take the
        // session out of use.
        if (!encoder_bewacht()) {
            sitzung_beiseitelegen("Bilder nicht zurueck, ohne Urteil der Wache");
            return false;
        }
        encoder_alarm("Bilder kommen nicht zurueck", 0, 0);
    }
    e.beiseite = e.g_session;
    e.g_session.reset();
    return false;
}

}  // namespace vx::host
