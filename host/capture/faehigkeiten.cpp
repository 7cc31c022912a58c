/*
 * Finds out what the encoder can do by opening short-lived sessions, without submitting a picture.
 * For each candidate it tries a size and profile, in hardware first, and stores the outcome in
 * that candidate's shared capability record. Folded candidates also set the fold limit, and H.264
 * its size limits. The whole probe runs once per process, and each result is logged.
 */
#include "host/capture/faehigkeiten.h"

#include <atomic>
#include <string>

#include "host/capture/bildschirme.h"
#include "host/capture/encoder.h"
#include "host/capture/encoderstand.h"
#include "host/capture/hdr.h"
#include "host/capture/kandidaten.h"
#include "host/service/anschluss.h"
#include "host/service/protokoll.h"
#include "plattform/codecstatus.h"
#include "plattform/kompression.h"

namespace vx::host {

namespace {

// A session of the candidate at the size opens and takes its profile.
bool kandidat_probieren(const CodecKandidat& k, uint32_t w, uint32_t h, bool hardware) {
    KompressionRef s;
    // The callback is empty because no picture is ever submitted; a nonzero status means that no
    // session opened at this size.
    if (Kompressionssitzung::anlegen(w, h, k.codec, hardware, [](uint64_t, int32_t, uint32_t, const Kodierprobe*) {},
                                     s) != 0)
        return false;
    auto profil = profil_konstante_suchen(k.profilname);
    // Opening alone is not enough: an unknown profile name or a refused profile also counts as no.
    // The session is invalidated in either case.
    bool ok = profil && s->setzen(KEigenschaft::ProfileLevel, *profil) == 0;
    s->ungueltig_machen();
    return ok;
}

// A 1920x1080 session takes the candidate's profile and the HDR10 properties.
bool hdr_probieren(const CodecKandidat& k, bool hardware) {
    KompressionRef s;
    if (Kompressionssitzung::anlegen(1920, 1080, k.codec, hardware,
                                     [](uint64_t, int32_t, uint32_t, const Kodierprobe*) {}, s) != 0)
        return false;
    auto profil = profil_konstante_suchen(k.profilname);
    // The HDR10 properties are set only after the profile was accepted, as the chain stops at the
    // first failure.
    bool ok = profil && s->setzen(KEigenschaft::ProfileLevel, *profil) == 0 && hdr_eigenschaften_setzen(*s) == 0;
    s->ungueltig_machen();
    return ok;
}

// A folded candidate: 10 bit and the doubled size opens in hardware; the
// largest doubled size that opens becomes the limit.
void gefaltet_pruefen(const CodecKandidat& k, KandidatFaehigkeit& f) {
    if (!k.zehn_bit) {
        protokoll_zeile("  %-18s nein  (auf dem Mac nur mit 10 Bit - die Aufnahme liefert 10 Bit)", k.name);
        return;
    }
    if (!kandidat_probieren(k, 3840, 2160, true)) {
        protokoll_zeile("  %-18s nein  (HEVC Main10 oeffnet in 3840x2160 nicht in Hardware)", k.name);
        return;
    }
    uint32_t b = 3840, h = 2160;
    // Tried from the largest down, with the 3840x2160 just proven as the fallback. If 8192x4352
    // fails and 5120x3200 opens, the limit is 5120x3200, which means pictures up to 2560x1600
    // before folding.
    if (kandidat_probieren(k, 8192, 4352, true)) {
        b = 8192;
        h = 4352;
    } else if (kandidat_probieren(k, 5120, 3200, true)) {
        b = 5120;
        h = 3200;
    }
    // The limit is stored before the candidate becomes available, so a reader that sees it
    // available also finds its limit.
    faltgrenze().breite.store(b);
    faltgrenze().hoehe.store(h);
    f.verfuegbar.store(1);
    f.hardware.store(1);
    // The card's context is made at the first fold, not here: its driver
    // threads would stay in every host process, folding or not.
    protokoll_zeile("  %-18s ja  (Hardware), Faltung auf der Karte (OpenGL 4.5, eingerichtet beim ersten Bild), "
                    "doppelte Groesse bis %ux%u (Bilder bis %ux%u), nur SDR",
                    k.name, b, h, b / 2, h / 2);
}

}  // namespace

void codier_faehigkeiten_pruefen() {
    static std::atomic<bool> gelaufen{false};
    // The exchange lets exactly one call through, even when two arrive together; the other returns
    // at once without waiting for the results.
    if (gelaufen.exchange(true)) return;
    protokoll_zeile("--- Was dieser Mac codieren kann ---");
    // HDR capture exists here only behind the capture layer's test switch.
    const bool hdr_aufnahme = hdr_testschalter();
    for (int c = 0; c < KANDIDATEN; ++c) {
        const CodecKandidat& k = codec_kandidat(c);
        KandidatFaehigkeit& f = kandidat_faehigkeit(c);
        // Cleared first, because the AV1 and folded branches leave the loop early and must not
        // report HDR.
        f.hdr.store(0);
        if (k.codec == CODEC_AV01) {
            protokoll_zeile("  %-18s nein  (nicht angeboten: Protokoll und Client kennen AV1 noch nicht)", k.name);
            continue;
        }
        if (k.gefaltet) {
            gefaltet_pruefen(k, f);
            continue;
        }
        bool hw = kandidat_probieren(k, 1920, 1080, true);
        // Software is tried only after hardware failed, so hw implies da.
        bool da = hw || kandidat_probieren(k, 1920, 1080, false);
        f.verfuegbar.store(da ? 1 : 0);
        f.hardware.store(hw ? 1 : 0);
        std::string h264;
        if (k.codec == CODEC_AVC1 && da) {
            h264_grenzen() = H264Grenzen{};
            char t[160];
            // Probed in the same mode, hardware or software, that opened at 1920x1080. If it
            // fails, the limit falls back to that size, which is known to open.
            if (kandidat_probieren(k, 4096, 2304, hw)) {
                std::snprintf(t, sizeof t, ", bis %dx%d geprueft - groessere Bildschirme werden eingepasst", 4096, 2304);
            } else {
                h264_grenzen() = H264Grenzen{1920, 8160};
                std::snprintf(t, sizeof t,
                              ", oeffnet nicht in %dx%d - Grenze 1920x1080, groessere Bildschirme werden eingepasst",
                              4096, 2304);
            }
            h264 = t;
        }
        // The HDR probe opens a further session, so it comes last, after the conditions that can
        // rule it out, and is skipped while the encoder is marked as hanging.
        if (da && hdr_aufnahme && vx_hdr_codec_kann(c) && !encoderstand().haengt.load())
            f.hdr.store(hdr_probieren(k, hw) ? 1 : 0);
        protokoll_zeile("  %-18s %s%s%s%s", k.name, da ? "ja " : "nein", da ? (hw ? "(Hardware)" : "(Software)") : "",
                        f.hdr.load() ? ", HDR10 (BT.2020/PQ)" : "", h264.c_str());
    }
    if (!hdr_aufnahme) protokoll_zeile("  HDR10: nein - die Aufnahme in HDR braucht macOS 15 und Apple Silicon");
    // Stamped after the loop, so the time counts from the end of the probing.
    encoderstand().letzte_neue_sitzung.store(uint64_t(hostzeit_us()));
}

}  // namespace vx::host
