/*
 * Times how long an encoder candidate needs per picture and decides from such times which
 * candidates get the hardware role. probebilder prepares the pictures, and kodiertempo_messen
 * encodes them on a detached thread while the caller waits up to a deadline. Both sides share a
 * Tempolauf, whose mutex guards the times, so a run cut off by the deadline can still be judged by
 * the pictures it finished. hardware_rollen then compares the times with the budget from
 * bildbudget_ms.
 */
#include "host/kodierung/kodiertempo.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "host/kodierung/kandidaten.h"
#include "plattform/kompression.h"
#include "plattform/probebild.h"

namespace vx::host {

namespace {

constexpr int GETAKTET = 5;
// Once this much encoding is timed, fewer pictures do: a candidate far
// beyond the budget need not hold the start for five of them.
constexpr auto GENUG = std::chrono::seconds(3);

std::atomic<bool> g_tempo_haenger{false};

// The environment is read once and holds for the run; the flag set by kodiertempo_haenger_setzen
// can be cleared again, which releases a waiting thread.
bool haengt() {
    static const bool aus_umgebung = [] {
        const char* e = std::getenv("VX_KODIERTEMPO_HAENGT");
        return e && std::strcmp(e, "1") == 0;
    }();
    return aus_umgebung || g_tempo_haenger.load();
}

// Shared by the caller and the measuring thread, which may outlive the
// wait: each picture's time as it comes, and the end.
struct Tempolauf {
    std::mutex m;
    std::condition_variable cv;
    bool fertig = false;
    bool aufgegeben = false;  // the caller stopped waiting: no more pictures
    // -1 until the key picture is done, which auswerten uses to tell a slow encoder from a silent
    // one.
    double aufwaermen_ms = -1;
    std::vector<double> ms;
    Kodiertempo ergebnis;
};

// Needs at least one value, which auswerten checks first. It sorts its own copy, and an even count
// averages the middle two: 4, 9, 5, 6 gives 5.5.
double median(std::vector<double> werte) {
    std::sort(werte.begin(), werte.end());
    size_t n = werte.size();
    return n % 2 ? werte[n / 2] : (werte[n / 2 - 1] + werte[n / 2]) / 2;
}

Kodiertempo fehler(std::string text) {
    Kodiertempo t;
    t.ausgang = Tempoausgang::Fehler;
    t.fehler = std::move(text);
    return t;
}

KompressionRef sitzung_wie_der_strom(int kandidat, uint32_t breite, uint32_t hoehe, int32_t bildrate, uint32_t kbit,
                                     int32_t& status) {
    const CodecKandidat& k = codec_kandidat(kandidat);
    KompressionRef s;
    status = Kompressionssitzung::anlegen(breite, hoehe, k.codec, false,
                                          [](uint64_t, int32_t, uint32_t, const Kodierprobe*) {}, s);
    if (status != 0 || !s) return nullptr;
    std::optional<std::string> profil = profil_konstante_suchen(k.profilname);
    // A missing or refused profile ends the attempt, since another profile would time a different
    // candidate. The results of the settings below are not checked.
    if (!profil || (status = s->setzen(KEigenschaft::ProfileLevel, *profil)) != 0) return nullptr;
    s->setzen(KEigenschaft::RealTime, true);
    s->setzen(KEigenschaft::AllowFrameReordering, false);
    s->setzen(KEigenschaft::AllowOpenGOP, false);
    for (auto e : {KEigenschaft::ColorPrimaries, KEigenschaft::TransferFunction, KEigenschaft::YCbCrMatrix})
        s->setzen(e, std::string(farbe::ITU_R_709_2));
    s->setzen(KEigenschaft::MaxFrameDelayCount, int64_t(1));
    // The stream's rates; its key-picture interval does not change the
    // cost of the pictures between key pictures.
    s->setzen(KEigenschaft::AverageBitRate, std::min<int64_t>(int64_t(kbit) * 1000, 2147483647));
    s->setzen(KEigenschaft::ExpectedFrameRate, double(std::max(bildrate, 1)));
    s->vorbereiten();
    return s;
}

// Times the pictures into `lauf`; the end state comes back.
Kodiertempo tempolauf_messen(int kandidat, const Probebilder& bilder, int32_t bildrate, uint32_t kbit,
                             Tempolauf& lauf) {
    if (haengt()) {
        while (haengt()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return fehler("angehalten");
    }
    if (!bilder || bilder->size() < 2) return fehler("keine Probebilder");
    int32_t status = 0;
    const PixelpufferRef& erstes = bilder->front();
    KompressionRef s = sitzung_wie_der_strom(kandidat, erstes->breite(), erstes->hoehe(), bildrate, kbit, status);
    if (!s) return fehler("Sitzung oeffnet nicht (" + std::to_string(status) + ")");
    std::chrono::steady_clock::duration summe{};
    // The sum is tested before each picture and leaves out the key picture. At 2 s per picture,
    // two are timed: after the first the sum is 2 s, after the second 4 s, which ends the loop.
    for (size_t i = 0; i < bilder->size() && summe <= GENUG; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        status = s->bild_codieren((*bilder)[i], Medienzeit{int64_t(i), std::max(bildrate, 1)}, Medienzeit{}, i == 0,
                                  i, nullptr);
        auto dauer = std::chrono::steady_clock::now() - t0;
        if (status != 0) {
            s->ungueltig_machen();
            return fehler("Bild " + std::to_string(i) + " meldete " + std::to_string(status));
        }
        const double ms = std::chrono::duration<double, std::milli>(dauer).count();
        std::lock_guard l(lauf.m);
        // Once the caller has given up, the picture just encoded is dropped and the session is
        // closed.
        if (lauf.aufgegeben) break;
        // The key picture opens the encoder and is not what a stream pays.
        if (i == 0) {
            lauf.aufwaermen_ms = ms;
            continue;
        }
        lauf.ms.push_back(ms);
        summe += dauer;
    }
    s->ungueltig_machen();
    Kodiertempo t;
    t.ausgang = Tempoausgang::Gemessen;
    return t;
}

// What the pictures so far say: their median, or the warm-up alone for an
// encoder so slow that no other picture came in time.
Kodiertempo auswerten(const Tempolauf& lauf) {
    Kodiertempo t;
    t.ausgang = Tempoausgang::Gemessen;
    // Reads the shared times, so the caller must hold the run's mutex.
    t.bilder = int(lauf.ms.size());
    if (!lauf.ms.empty()) t.ms_je_bild = median(lauf.ms);
    else if (lauf.aufwaermen_ms >= 0) t.ms_je_bild = lauf.aufwaermen_ms;
    else t.ausgang = Tempoausgang::Frist;
    return t;
}

}  // namespace

void kodiertempo_haenger_setzen(bool an) { g_tempo_haenger.store(an); }

// Larger pictures get fewer copies, to bound memory and time: the test picture's own size gives 6,
// four times that area would give 1 and is raised to 3. The first picture that cannot be made ends
// the call with its error.
Ergebnis<Probebilder> probebilder(uint32_t format, uint32_t breite, uint32_t hoehe) {
    auto bilder = std::make_shared<std::vector<PixelpufferRef>>();
    const uint64_t flaeche = std::max<uint64_t>(uint64_t(breite) * hoehe, 1);
    const uint64_t vorrat = uint64_t(PROBEBILD_BREITE) * PROBEBILD_HOEHE * (GETAKTET + 1);
    const uint32_t anzahl = uint32_t(std::clamp<uint64_t>(vorrat / flaeche, 3, GETAKTET + 1));
    for (uint32_t i = 0; i < anzahl; ++i) {
        auto b = probebild(breite, hoehe, format, i);
        if (!b) return b.fehler();
        bilder->push_back(std::move(*b));
    }
    return Probebilder(std::move(bilder));
}

Kodiertempo kodiertempo_messen(int kandidat, const Probebilder& bilder, int32_t bildrate, uint32_t kbit,
                               std::chrono::milliseconds frist) {
    auto lauf = std::make_shared<Tempolauf>();
    // The thread may still be encoding after this function returned, so it owns its share of the
    // run and the pictures and captures nothing by reference.
    std::thread([lauf, kandidat, bilder, bildrate, kbit] {
        Kodiertempo t = tempolauf_messen(kandidat, bilder, bildrate, kbit, *lauf);
        std::lock_guard l(lauf->m);
        lauf->ergebnis = std::move(t);
        lauf->fertig = true;
        lauf->cv.notify_all();
    }).detach();
    std::unique_lock l(lauf->m);
    // Waiting on the condition `fertig` also covers a thread that finished before the wait began.
    const bool fertig = lauf->cv.wait_for(l, frist, [&] { return lauf->fertig; });
    lauf->aufgegeben = true;
    // An error counts only if the thread ended in time; otherwise the pictures finished so far
    // decide.
    if (fertig && lauf->ergebnis.ausgang != Tempoausgang::Gemessen) return lauf->ergebnis;
    // A slow encoder that delivered pictures is measured; only one that
    // delivered none by the deadline counts as not answering.
    return auswerten(*lauf);
}

// The first pass gives the role to each available candidate that is real hardware or was measured
// within the budget. Only if none qualifies does the fastest measured one get it as `ersatz`: with
// a budget of 16.7 ms and times of 30 and 20 ms, that is the second.
Rollen hardware_rollen(std::span<const Rollenangabe> angaben, double budget_ms) {
    Rollen r;
    const size_t n = std::min(angaben.size(), r.hardware.size());
    bool einer_haelt = false;
    for (size_t i = 0; i < n; ++i) {
        const Rollenangabe& a = angaben[i];
        bool haelt = a.verfuegbar && (a.echte_hardware || (a.gemessen && a.ms_je_bild <= budget_ms));
        r.hardware[i] = haelt ? 1 : 0;
        einer_haelt = einer_haelt || haelt;
    }
    if (einer_haelt) return r;
    for (size_t i = 0; i < n; ++i) {
        const Rollenangabe& a = angaben[i];
        // The strict comparison lets the lower index win when times are equal.
        if (a.verfuegbar && a.gemessen && (r.ersatz < 0 || a.ms_je_bild < angaben[size_t(r.ersatz)].ms_je_bild))
            r.ersatz = int(i);
    }
    if (r.ersatz >= 0) r.hardware[size_t(r.ersatz)] = 1;
    return r;
}

// A rate of 0 or less counts as 60, giving about 16.7 ms.
double bildbudget_ms(int32_t bildrate) { return 1000.0 / double(bildrate > 0 ? bildrate : 60); }

// The lower of stream rate and display refresh applies: 120 at 59.94 Hz gives 60, 30 at 60 Hz
// stays 30. An unusable refresh, NaN included, leaves the stream rate, with negatives raised to 0.
int32_t budget_bildrate(int32_t bildrate, double hz) {
    if (!(hz >= 1) || hz > 100000) return std::max(bildrate, 0);
    const int32_t wiederholung = int32_t(std::lround(hz));
    return bildrate <= 0 || wiederholung < bildrate ? wiederholung : bildrate;
}

}  // namespace vx::host
