#include "host/kodierung/faehigkeiten.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "host/basis/bildschirm.h"
#include "host/kodierung/encoder.h"
#include "host/kodierung/encoderstand.h"
#include "host/kodierung/h264grenzen.h"
#include "host/kodierung/hdr.h"
#include "host/kodierung/kandidaten.h"
#include "host/kodierung/kodiertempo.h"
#include "host/basis/uhr.h"
#include "host/basis/protokoll.h"
#include "plattform/codecstatus.h"
#include "plattform/kompression.h"
#include "plattform/probebild.h"

namespace vx::host {

namespace {

// A session of the candidate at the size opens and takes its profile.
bool kandidat_probieren(const CodecKandidat& k, uint32_t w, uint32_t h, bool hardware) {
    KompressionRef s;
    if (Kompressionssitzung::anlegen(w, h, k.codec, hardware, [](uint64_t, int32_t, uint32_t, const Kodierprobe*) {},
                                     s) != 0)
        return false;
    auto profil = profil_konstante_suchen(k.profilname);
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
    bool ok = profil && s->setzen(KEigenschaft::ProfileLevel, *profil) == 0 && hdr_eigenschaften_setzen(*s) == 0;
    s->ungueltig_machen();
    return ok;
}

// A folded candidate: 10 bit and the doubled size opens in hardware; the
// largest doubled size that opens becomes the limit.
void gefaltet_pruefen(const CodecKandidat& k, KandidatFaehigkeit& f) {
    if (!k.zehn_bit) {
        protokoll_zeile("  %-18s nein  (auf diesem Computer nur mit 10 Bit - die Aufnahme liefert 10 Bit)", k.name);
        return;
    }
    if (!kandidat_probieren(k, 3840, 2160, true)) {
        protokoll_zeile("  %-18s nein  (HEVC Main10 oeffnet in 3840x2160 nicht in Hardware)", k.name);
        return;
    }
    uint32_t b = 3840, h = 2160;
    if (kandidat_probieren(k, 8192, 4352, true)) {
        b = 8192;
        h = 4352;
    } else if (kandidat_probieren(k, 5120, 3200, true)) {
        b = 5120;
        h = 3200;
    }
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

// The H.264 limits: 4096x2304 when that opens, else 1920x1080; the text
// the candidate's line carries.
std::string h264_grenzen_pruefen(const CodecKandidat& k, bool hw) {
    h264_grenzen() = H264Grenzen{};
    char t[160];
    if (kandidat_probieren(k, 4096, 2304, hw)) {
        std::snprintf(t, sizeof t, ", bis %dx%d geprueft - groessere Bildschirme werden eingepasst", 4096, 2304);
    } else {
        h264_grenzen() = H264Grenzen{1920, 8160};
        std::snprintf(t, sizeof t, ", oeffnet nicht in %dx%d - Grenze 1920x1080, groessere Bildschirme werden eingepasst",
                      4096, 2304);
    }
    return t;
}

// Longer than any working encoder needs for its first picture, even on a
// loaded machine; one that delivers none by then is unavailable.
constexpr auto MESSFRIST = std::chrono::seconds(20);
// The cheapest HEVC candidate: the costlier ones are timed only when it
// keeps within the budget, so that the service starts quickly.
constexpr int HEVC_GUENSTIGST = 3;

// The probe pictures of each capture format, made when first needed.
class Bildvorrat {
public:
    const Probebilder* fuer(int kandidat) {
        uint32_t format = kandidat_eingabeformat(kandidat);
        auto& platz = format == FORMAT_420F ? b420_ : b444_;
        if (!platz) {
            auto b = probebilder(format);
            if (!b) {
                protokoll_zeile("  Probebild fuer die Zeitmessung fehlt: %s", b.fehler().text.c_str());
                return nullptr;
            }
            platz = *b;
        }
        return &*platz;
    }

private:
    std::optional<Probebilder> b420_, b444_;
};

void messen(int c, Rollenangabe& a, Bildvorrat& vorrat, int32_t bildrate, uint32_t kbit) {
    if (!a.verfuegbar || a.echte_hardware) return;
    const Probebilder* bilder = vorrat.fuer(c);
    if (!bilder) return;
    Kodiertempo t = kodiertempo_messen(c, *bilder, bildrate, kbit, MESSFRIST);
    const char* name = codec_kandidat(c).name;
    switch (t.ausgang) {
        case Tempoausgang::Gemessen:
            a.gemessen = true;
            a.ms_je_bild = t.ms_je_bild;
            return;
        case Tempoausgang::Fehler:
            protokoll_zeile("  %-18s Zeitmessung fehlgeschlagen: %s", name, t.fehler.c_str());
            break;
        case Tempoausgang::Frist:
            protokoll_zeile("  %-18s Zeitmessung: kein Bild in %lld s - der Encoder antwortet nicht", name,
                            (long long)std::chrono::seconds(MESSFRIST).count());
            break;
    }
    a.verfuegbar = false;
}

// Times H.264 and the cheapest HEVC candidate; the other HEVC candidates
// when that one keeps within the budget or when all are asked for.
void tempo_messen(std::array<Rollenangabe, KANDIDATEN>& angaben, int32_t bildrate, bool alle, int32_t mbit) {
    const double budget = bildbudget_ms(bildrate);
    const uint32_t kbit = uint32_t(mbit > 0 ? mbit : 150) * 1000;
    Bildvorrat vorrat;
    for (int c : {4, HEVC_GUENSTIGST}) messen(c, angaben[size_t(c)], vorrat, bildrate, kbit);
    const Rollenangabe& g = angaben[HEVC_GUENSTIGST];
    bool hevc_haelt = g.echte_hardware || (g.gemessen && g.ms_je_bild <= budget);
    if (!alle && !hevc_haelt) return;
    for (int c : {2, 1, 0}) messen(c, angaben[size_t(c)], vorrat, bildrate, kbit);
}

// "(Hardware: ...)" or "(Software: ...)" with what the role rests on.
std::string rollentext(const Rollenangabe& a, bool hardware, double budget) {
    const char* rolle = hardware ? "Hardware" : "Software";
    char t[160];
    if (a.echte_hardware || codec::hardware_abgeschaltet())
        std::snprintf(t, sizeof t, "(%s)", rolle);
    else if (a.gemessen)
        std::snprintf(t, sizeof t, "(%s: %ux%u in %.1f ms je Bild, Budget %.1f ms)", rolle, PROBEBILD_BREITE,
                      PROBEBILD_HOEHE, a.ms_je_bild, budget);
    else
        std::snprintf(t, sizeof t, "(%s: nicht gemessen - schon %s haelt das Budget von %.1f ms nicht)", rolle,
                      codec_kandidat(HEVC_GUENSTIGST).name, budget);
    return t;
}

std::atomic<int32_t> g_probe_bildrate{60};

// What the start probe found of each candidate, for the timings at other
// sizes: available, a real hardware encoder.
std::array<Rollenangabe, KANDIDATEN> g_probe_angaben{};
std::mutex g_probe_sperre;

// Timings at the sizes of large screens, by size; the lock is held across
// a measurement, so that a second asker waits for the first one's figures.
struct Groessentempo {
    std::mutex sperre;
    std::map<std::pair<int32_t, int32_t>, std::array<Rollenangabe, KANDIDATEN>> je_groesse;
};
Groessentempo& groessentempo() {
    static auto* g = new Groessentempo;
    return *g;
}

// The size a candidate would encode of a w x h stream.
std::pair<int32_t, int32_t> kodiergroesse(int c, int32_t w, int32_t h) {
    int32_t b = w, hh = h;
    if (codec_kandidat(c).codec == CODEC_AVC1) vx_h264_einpassen(w, h, h264_grenzen(), b, hh);
    return {b, hh};
}

void groesse_messen(int c, int32_t w, int32_t h, Rollenangabe& a, int32_t bildrate, uint32_t kbit, double budget) {
    const CodecKandidat& k = codec_kandidat(c);
    if (!a.verfuegbar || a.echte_hardware) return;
    const auto [b, hh] = kodiergroesse(c, w, h);
    auto bilder = probebilder(kandidat_eingabeformat(c), uint32_t(b), uint32_t(hh));
    if (!bilder) {
        protokoll_zeile("  %-18s Probebild %dx%d fehlt: %s", k.name, b, hh, bilder.fehler().text.c_str());
        return;
    }
    const Kodiertempo t = kodiertempo_messen(c, *bilder, bildrate, kbit, MESSFRIST);
    if (t.ausgang != Tempoausgang::Gemessen) {
        protokoll_zeile("  %-18s %dx%d: Zeitmessung fehlgeschlagen: %s", k.name, b, hh,
                        t.ausgang == Tempoausgang::Frist ? "kein Bild in der Frist" : t.fehler.c_str());
        return;
    }
    a.gemessen = true;
    a.ms_je_bild = t.ms_je_bild;
    protokoll_zeile("  %-18s %dx%d in %.1f ms je Bild, Budget %.1f ms", k.name, b, hh, t.ms_je_bild, budget);
}

// Times the candidates at the sizes they would encode of w x h, like the
// start probe: the costlier HEVC candidates only when the cheapest keeps
// the budget.
std::array<Rollenangabe, KANDIDATEN> bei_groesse_messen(int32_t w, int32_t h, int32_t bildrate) {
    std::array<Rollenangabe, KANDIDATEN> angaben;
    {
        std::lock_guard l(g_probe_sperre);
        angaben = g_probe_angaben;
    }
    for (Rollenangabe& a : angaben) {
        a.gemessen = false;
        a.ms_je_bild = 0;
    }
    const double budget = bildbudget_ms(bildrate);
    const int32_t mbit = encoderstand().mbit.load();
    const uint32_t kbit = uint32_t(mbit > 0 ? mbit : 150) * 1000;
    protokoll_zeile("--- Zeitmessung fuer einen Bildschirm von %dx%d, groesser als H.264 nimmt: jeder Kandidat in der "
                    "Groesse, die er codieren wuerde ---",
                    w, h);
    for (int c : {4, HEVC_GUENSTIGST}) groesse_messen(c, w, h, angaben[size_t(c)], bildrate, kbit, budget);
    const Rollenangabe& g = angaben[HEVC_GUENSTIGST];
    if (g.echte_hardware || (g.gemessen && g.ms_je_bild <= budget))
        for (int c : {2, 1, 0}) groesse_messen(c, w, h, angaben[size_t(c)], bildrate, kbit, budget);
    return angaben;
}

}  // namespace

int32_t probe_bildrate() { return g_probe_bildrate.load(); }

Groessenrollen rollen_bei_groesse(int32_t w, int32_t h, int32_t bildrate) {
    Groessenrollen r;
    if (w <= 0 || h <= 0 || codec::hardware_abgeschaltet()) return r;
    int32_t b = w, hh = h;
    if (!vx_h264_einpassen(w, h, h264_grenzen(), b, hh)) return r;
    if (bildrate <= 0) bildrate = probe_bildrate();
    std::array<Rollenangabe, KANDIDATEN> angaben;
    {
        Groessentempo& g = groessentempo();
        std::lock_guard l(g.sperre);
        auto it = g.je_groesse.find({w, h});
        if (it == g.je_groesse.end()) it = g.je_groesse.emplace(std::pair{w, h}, bei_groesse_messen(w, h, bildrate)).first;
        angaben = it->second;
    }
    if (std::none_of(angaben.begin(), angaben.end(),
                     [](const Rollenangabe& a) { return a.gemessen || (a.verfuegbar && a.echte_hardware); }))
        return r;
    const Rollen rollen = hardware_rollen(angaben, bildbudget_ms(bildrate));
    r.gemessen = true;
    r.hardware = rollen.hardware;
    for (int c = 0; c < KANDIDATEN; ++c) {
        const Rollenangabe& a = angaben[size_t(c)];
        r.bilder_je_s[size_t(c)] = a.gemessen && a.ms_je_bild > 0 ? 1000.0 / a.ms_je_bild : 0;
    }
    return r;
}

namespace {

void faehigkeiten_messen(int32_t bildrate, bool alle_messen) {
    protokoll_zeile("--- Was dieser Computer codieren kann ---");
    // HDR capture exists here only behind the capture layer's test switch.
    const bool hdr_aufnahme = hdr_testschalter();
    std::array<Rollenangabe, KANDIDATEN> angaben{};
    std::array<std::string, KANDIDATEN> h264{};
    for (int c = 0; c < KANDIDATEN; ++c) {
        const CodecKandidat& k = codec_kandidat(c);
        KandidatFaehigkeit& f = kandidat_faehigkeit(c);
        f.hdr.store(0);
        if (k.codec == CODEC_AV01 || k.gefaltet) continue;
        // Opening with the hardware required only fails while the role is
        // switched off: then every candidate runs as software, unmeasured.
        bool hw = kandidat_probieren(k, 1920, 1080, true);
        bool da = hw || kandidat_probieren(k, 1920, 1080, false);
        angaben[size_t(c)].verfuegbar = da;
        angaben[size_t(c)].echte_hardware = hw && codec::echter_hardware_encoder(k.codec);
        if (k.codec == CODEC_AVC1 && da) h264[size_t(c)] = h264_grenzen_pruefen(k, hw);
        if (da && hdr_aufnahme && vx_hdr_codec_kann(c) && !encoderstand().haengt.load())
            f.hdr.store(hdr_probieren(k, hw) ? 1 : 0);
    }
    if (bildrate <= 0) bildrate = 60;
    const double budget = bildbudget_ms(bildrate);
    if (!codec::hardware_abgeschaltet()) tempo_messen(angaben, bildrate, alle_messen, encoderstand().mbit.load());
    const Rollen rollen = hardware_rollen(angaben, budget);
    g_probe_bildrate.store(bildrate);
    {
        std::lock_guard l(g_probe_sperre);
        g_probe_angaben = angaben;
    }
    for (int c = 0; c < KANDIDATEN; ++c) {
        const CodecKandidat& k = codec_kandidat(c);
        KandidatFaehigkeit& f = kandidat_faehigkeit(c);
        if (k.codec == CODEC_AV01) {
            protokoll_zeile("  %-18s nein  (nicht angeboten: Protokoll und Client kennen AV1 noch nicht)", k.name);
            continue;
        }
        if (k.gefaltet) {
            gefaltet_pruefen(k, f);
            continue;
        }
        const Rollenangabe& a = angaben[size_t(c)];
        f.verfuegbar.store(a.verfuegbar ? 1 : 0);
        f.hardware.store(rollen.hardware[size_t(c)]);
        if (!a.verfuegbar) f.hdr.store(0);
        protokoll_zeile("  %-18s %s%s%s%s", k.name, a.verfuegbar ? "ja " : "nein",
                        a.verfuegbar ? rollentext(a, rollen.hardware[size_t(c)] != 0, budget).c_str() : "",
                        f.hdr.load() ? ", HDR10 (BT.2020/PQ)" : "", a.verfuegbar ? h264[size_t(c)].c_str() : "");
    }
    if (rollen.ersatz >= 0)
        protokoll_zeile("  Keiner haelt das Budget von %.1f ms je Bild (%d Bilder/s): %s codiert am schnellsten und "
                        "spielt den Encoder in Hardware",
                        budget, bildrate, codec_kandidat(rollen.ersatz).name);
    if (!hdr_aufnahme) protokoll_zeile("  HDR10: nein - X11 kennt keine HDR-Bildschirme");
    encoderstand().letzte_neue_sitzung.store(uint64_t(hostzeit_us()));
}

}  // namespace

void codier_faehigkeiten_pruefen(int32_t bildrate, bool alle_messen) {
    // Once per process. A second caller, such as a start while the probe
    // made ahead of it still runs, waits for the first one's figures.
    static std::once_flag einmal;
    std::call_once(einmal, [&] { faehigkeiten_messen(bildrate, alle_messen); });
}

}  // namespace vx::host
