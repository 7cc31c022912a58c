/*
 * Collects counters and durations of the picture path in one of two records and turns a finished
 * window into one text line. Writers fetch the current record with messung() and add to it;
 * messung_abschliessen resets the spare record, publishes it and then formats the one just
 * retired. The atomic counters need no lock, while the sample sets and the tick fields are guarded
 * by the record's sperre. Where both locks are needed, tausch is taken before sperre. Until
 * messung_einschalten has run, messung() gives null and closing a window returns an empty text.
 */
#include "host/basis/messung.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <ctime>

#include "host/basis/protokoll.h"
#include "host/basis/uhr.h"

namespace vx::host {

namespace {

// The two records take turns: aktuell points at the one being filled and is null while measurement
// is off. tausch lets one thread at a time switch them.
struct Messpaar {
    Messung a, b;
    std::atomic<Messung*> aktuell{nullptr};
    std::mutex tausch;
};
// Never freed, so a pointer obtained from messung() stays valid until the process ends.
Messpaar& paar() {
    static auto* p = new Messpaar;
    return *p;
}

// The records are reused in turn, so a counter or sample set missing from these lists would bring
// its values from two windows back into the new one.
void zuruecksetzen(Messung& m, int64_t jetzt, const Forderungsstand& forderungen) {
    std::lock_guard lock(m.sperre);
    m.forderungen_basis = forderungen;
    for (auto* z : {&m.aufnahme, &m.aufnahme_sonst, &m.luecken, &m.lange_luecken, &m.luecke_max_us, &m.pts_plus,
                    &m.abgabe_echt, &m.abgabe_wdh, &m.vollbild_verlangt, &m.pts_takt, &m.knapp, &m.weg_schnell,
                    &m.weg_voll, &m.weg_stau, &m.weg_format, &m.weg_fehler, &m.weg_wdh_stau, &m.weg_wdh_fehler,
                    &m.takte, &m.takt_max_us, &m.takt_frueh, &m.takt_voll, &m.takt_wartet, &m.takt_stau,
                    &m.takt_schlitz, &m.mit_nachfolger, &m.ohne_nachfolger_zahl, &m.vollbilder,
                    &m.vollbild_sitzungsbeginn, &m.vollbild_encoder, &m.vollbild_verlangt_raus,
                    &m.verlangt_zwischenbild, &m.raus, &m.raus_bytes, &m.bild_max, &m.gesendet, &m.rueckstand_max,
                    &m.alte_sitzung, &m.unzugeordnet, &m.verworfen, &m.rueckruf_fehler, &m.umrechnungen,
                    &m.umrechnung_max_us})
        z->store(0);
    // -1 stands for no spacing yet, since 0 is a possible spacing.
    m.min_abstand_us.store(-1);
    for (auto* s : {&m.verzoegerung, &m.rueckruf_aufnahme, &m.encode_echt, &m.encode_wdh, &m.stau_blick, &m.alter,
                    &m.encoder_echt, &m.encoder_wdh, &m.encoder_vollbild, &m.encoder_klein, &m.encoder_mittel,
                    &m.encoder_gross, &m.ankunft_rueckruf, &m.ohne_nachfolger, &m.rueckruf_ausgabe, &m.sperre_warten,
                    &m.senden})
        s->leeren();
    m.offen_us = {};
    m.ring_min = m.ring_max = m.ring_proben = m.ring_hoch = m.ring_tief = 0;
    m.letzter_takt_us = 0;
    // With the last time forgotten, the first submission of a window yields no spacing.
    m.letzte_pts_us = -1;
    m.beginn_us = jetzt;
}

std::string uhrzeit_text() {
    auto jetzt = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(jetzt);
    std::tm l{};
    localtime_r(&t, &l);
    char b[32];
    std::snprintf(b, sizeof b, "%02d:%02d:%02d.%03d", l.tm_hour, l.tm_min, l.tm_sec,
                  int(std::chrono::duration_cast<std::chrono::milliseconds>(jetzt.time_since_epoch()).count() % 1000));
    return b;
}

}  // namespace

void Stichprobe::neu(uint64_t w) {
    ++anzahl_;
    summe_ += w;
    groesste_ = std::max(groesste_, w);
    if (werte_.size() < GRENZE) {
        werte_.push_back(w);
        return;
    }
    // From here on the new value takes a random slot with a chance of about GRENZE / anzahl_: the
    // 8,192nd value draws i from 0 to 8,191 and is kept in half the cases. So early and late
    // values are about equally likely to be in the sample. The shifts never turn a nonzero state
    // into 0, where the generator would stick.
    zufall_ ^= zufall_ << 13;
    zufall_ ^= zufall_ >> 7;
    zufall_ ^= zufall_ << 17;
    uint64_t i = zufall_ % anzahl_;
    if (i < GRENZE) werte_[i] = w;
}

void Stichprobe::leeren() {
    werte_.clear();
    anzahl_ = summe_ = groesste_ = 0;
}

std::string Stichprobe::text(bool mit_zahl) const {
    if (werte_.empty()) return "-";
    // Sorts a copy, as the method is const. With 100 values the median is s[50] and the 95th
    // percentile s[95]; with one value both are s[0]. The maximum comes from groesste_, which also
    // covers values the sample no longer holds.
    std::vector<uint64_t> s = werte_;
    std::sort(s.begin(), s.end());
    size_t n = s.size();
    char t[96];
    int l = std::snprintf(t, sizeof t, "%.1f/%.1f/%.1f", double(s[n / 2]) / 1000.0,
                          double(s[std::min(n * 95 / 100, n - 1)]) / 1000.0, double(groesste_) / 1000.0);
    if (mit_zahl) std::snprintf(t + l, sizeof t - size_t(l), " (%llu)", (unsigned long long)anzahl_);
    return t;
}

// Takes sperre, which is not recursive: code that already holds it must call neu on the set
// directly, as ausgabe does.
void Messung::probe(Stichprobe Messung::*s, uint64_t wert_us) {
    std::lock_guard lock(sperre);
    (this->*s).neu(wert_us);
}

void Messung::maximum(Zahl Messung::*z, int64_t wert) {
    int64_t alt = (this->*z).load();
    // A failed exchange reloads alt, so the loop ends once wert is stored or another thread has
    // stored something at least as large.
    while (wert > alt && !(this->*z).compare_exchange_weak(alt, wert)) {
    }
}

void Messung::abgabe_merken(int64_t pts_us) {
    std::lock_guard lock(sperre);
    if (letzte_pts_us >= 0) {
        const int64_t abstand = pts_us - letzte_pts_us;
        // Spacings of up to 1 ms count, and so do times that run backwards.
        if (abstand <= 1000) zaehlen(&Messung::knapp);
        const int64_t alt = min_abstand_us.load();
        if (alt < 0 || abstand < alt) min_abstand_us.store(abstand);
    }
    letzte_pts_us = pts_us;
}

void Messung::takt(int32_t offen, int64_t ring) {
    zaehlen(&Messung::takte);
    int64_t jetzt = hostzeit_us();
    std::lock_guard lock(sperre);
    // The time since the last tick counts for the open count found now.
    const int64_t seit = letzter_takt_us ? jetzt - letzter_takt_us : jetzt - beginn_us;
    // Three or more open pictures share the last slot: 5 open after 16,000 us adds 16,000 to
    // offen_us[3]. A negative span counts as 0.
    offen_us[size_t(std::clamp(offen, 0, 3))] += std::max<int64_t>(seit, 0);
    // Skipped for the first tick of a window, whose span starts at beginn_us and is no distance
    // between two ticks.
    if (letzter_takt_us) maximum(&Messung::takt_max_us, jetzt - letzter_takt_us);
    letzter_takt_us = jetzt;
    // The first sample seeds both limits; comparing with the reset 0 would pull 0 into the range.
    ring_min = ring_proben ? std::min(ring_min, ring) : ring;
    ring_max = ring_proben ? std::max(ring_max, ring) : ring;
    ++ring_proben;
    if (ring >= 1) ++ring_hoch;
    if (ring <= -1) ++ring_tief;
}

void Messung::ausgabe(uint64_t dauer_us, bool wiederholung, bool schluessel, uint64_t bytes, bool nachfolger) {
    std::lock_guard lock(sperre);
    (wiederholung ? encoder_wdh : encoder_echt).neu(dauer_us);
    // The picture is already in encoder_echt or encoder_wdh; this files it a second time. Key
    // pictures go by kind, the rest by size: 49,999 bytes is klein, 50,000 and 500,000 are mittel,
    // 500,001 is gross.
    if (schluessel) encoder_vollbild.neu(dauer_us);
    else (bytes < 50'000 ? encoder_klein : bytes <= 500'000 ? encoder_mittel : encoder_gross).neu(dauer_us);
    if (nachfolger) {
        zaehlen(&Messung::mit_nachfolger);
    } else {
        zaehlen(&Messung::ohne_nachfolger_zahl);
        ohne_nachfolger.neu(dauer_us);
    }
}

// Pairs with the release store in messung_abschliessen: whoever sees the new pointer also sees the
// record reset. Fetch it anew for each use, as a kept pointer goes on adding to a retired record.
Messung* messung() { return paar().aktuell.load(std::memory_order_acquire); }

void messung_einschalten() {
    Messpaar& p = paar();
    std::lock_guard lock(p.tausch);
    // A second call must not reset a running window.
    if (p.aktuell.load()) return;
    zuruecksetzen(p.a, hostzeit_us(), {});
    p.aktuell.store(&p.a);
}

std::string messung_uhrzeit() { return uhrzeit_text(); }

void faden_klasse_melden(const char* faden, std::atomic<bool>& gemeldet) {
    if (gemeldet.exchange(true)) return;
    protokoll_zeile("Messung %s: Faden %s laeuft mit QoS %s (0x%x)", uhrzeit_text().c_str(), faden, "ohne", 0u);
}

namespace {

std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
// Cuts its result at 1,023 bytes. zeile joins the results of many calls, so the limit holds for
// each section and not for the whole line.
std::string format(const char* f, ...) {
    char t[1024];
    va_list a;
    va_start(a, f);
    std::vsnprintf(t, sizeof t, f, a);
    va_end(a);
    return t;
}

long zahl(const Messung::Zahl& z) { return long(z.load()); }

// "Name n" per reason asked for in the window, or "keine".
std::string forderungen_text(const Forderungsstand& basis, const Forderungsstand& jetzt,
                             const std::array<std::string, FORDERUNGSGRUENDE>& namen) {
    std::string text;
    for (size_t i = 0; i < FORDERUNGSGRUENDE; ++i) {
        // Also keeps the unsigned subtraction below from wrapping. A counter that went from 2 to 5
        // appears as 3.
        if (jetzt[i] <= basis[i]) continue;
        text += format("%s%s %ld", text.empty() ? "" : ", ", namen[i].c_str(), long(jetzt[i] - basis[i]));
    }
    return text.empty() ? "keine" : text;
}

// The closed record as the "Messung" line. Values this platform has no
// source for (surfaces inside the encoder, the encoder's own count of
// pending pictures, the thermal state and task role) read as absent.
std::string zeile(const Messung& m, double s, const Messzusatz& z, const std::string& forderungen) {
    // s is the window length in seconds and must not be 0; messung_abschliessen passes at least
    // 0.001. It also holds m.sperre, which is needed because text() reads the sample sets.
    auto rate = [s](const Messung::Zahl& x) { return double(x.load()) / s; };
    std::string t = format("Messung %s [%.1f s] | ", uhrzeit_text().c_str(), s);
    t += format("Aufnahme %.1f/s (sonst %.1f, Luecken %ld, lang %ld, max %.0f ms, Verz. %s ms, Rueckruf %s ms, "
                "Flaechen %d, gehalten max %d, im Flug %ld, pts +1ms %ld) | ",
                rate(m.aufnahme), rate(m.aufnahme_sonst), zahl(m.luecken), zahl(m.lange_luecken),
                double(m.luecke_max_us.load()) / 1000.0, m.verzoegerung.text().c_str(),
                m.rueckruf_aufnahme.text().c_str(), 0, 0, 0L, zahl(m.pts_plus));
    const int64_t abstand = m.min_abstand_us.load();
    const std::string min_abstand = abstand < 0 ? "-" : format("%.2f", double(abstand) / 1000.0);
    t += format("Abgabe echt %.1f/s wdh %.1f/s, Vollbild verlangt %ld (EncodeFrame echt %s wdh %s gleiche Flaeche %s "
                "ms; Stau-Blick %s ms; wdh neu %ld doppelt %ld, Alter %s ms; pts Takt+ %ld, knapp %ld, min Abstand %s "
                "ms) | ",
                rate(m.abgabe_echt), rate(m.abgabe_wdh), zahl(m.vollbild_verlangt), m.encode_echt.text().c_str(),
                m.encode_wdh.text().c_str(), "-", m.stau_blick.text().c_str(), 0L, 0L, m.alter.text().c_str(),
                zahl(m.pts_takt), zahl(m.knapp), min_abstand.c_str());
    t += format("weg echt: schnell %ld voll %ld (davon Wdh im Enc %ld) Stau %ld Format %ld Fehler %ld; wdh: Stau %ld "
                "Fehler %ld | ",
                zahl(m.weg_schnell), zahl(m.weg_voll), 0L, zahl(m.weg_stau), zahl(m.weg_format), zahl(m.weg_fehler),
                zahl(m.weg_wdh_stau), zahl(m.weg_wdh_fehler));
    t += format("Takt %.1f/s (max %.1f ms): frueh %ld voll %ld wartet %ld Stau %ld Schlitz %ld | ", rate(m.takte),
                double(m.takt_max_us.load()) / 1000.0, zahl(m.takt_frueh), zahl(m.takt_voll), zahl(m.takt_wartet),
                zahl(m.takt_stau), zahl(m.takt_schlitz));
    const int64_t mit = m.mit_nachfolger.load(), ohne = m.ohne_nachfolger_zahl.load();
    t += format("Encoder echt %s ms, wdh %s ms, Vollbild %s ms, P <50k %s 50-500k %s >500k %s ms, gleiche Flaeche %s "
                "ms, Ankunft->Rueckruf %s ms, mit Nachfolger %.0f %% (ohne: %s ms) | ",
                m.encoder_echt.text(true).c_str(), m.encoder_wdh.text().c_str(), m.encoder_vollbild.text().c_str(),
                m.encoder_klein.text().c_str(), m.encoder_mittel.text().c_str(), m.encoder_gross.text().c_str(), "-",
                m.ankunft_rueckruf.text().c_str(), mit + ohne ? 100.0 * double(mit) / double(mit + ohne) : 0.0,
                m.ohne_nachfolger.text().c_str());
    // Shares of the time covered by ticks: 4,000,000 us with none open and 1,000,000 us with one
    // give 80 and 20. Without ticks the shares read 0.
    int64_t offen_summe = 0;
    for (int64_t o : m.offen_us) offen_summe += o;
    auto anteil = [&](size_t i) { return offen_summe ? 100.0 * double(m.offen_us[i]) / double(offen_summe) : 0.0; };
    t += format("offen 0:%.0f 1:%.0f 2:%.0f 3+:%.0f %% | ", anteil(0), anteil(1), anteil(2), anteil(3));
    const std::string ring = m.ring_proben ? format("%d..%d", int(m.ring_min), int(m.ring_max)) : "-";
    t += format("Zaehler-Ring %s (Proben %ld, >=1: %ld, <=-1: %ld); Klemmen alt %ld Fehler %ld Leck %ld ohne %ld; vor "
                "Rueckkehr %ld; alte Sitzung %ld, Rueckruf trotz Fehler %ld, ohne Rueckruf %ld, unzugeordnet %ld, "
                "verworfen %ld, Fehler %ld; %s (%d ausgelassen%s) | ",
                ring.c_str(), long(m.ring_proben), long(m.ring_hoch), long(m.ring_tief), 0L, 0L, 0L, 0L, 0L,
                zahl(m.alte_sitzung), 0L, 0L, zahl(m.unzugeordnet), zahl(m.verworfen), zahl(m.rueckruf_fehler), "VT -",
                0, "");
    t += format("Vollbilder %ld: Sitzungsbeginn %ld (verlangt: %s), vom Encoder %ld, verlangt ohne Sitzungsbeginn %ld, "
                "verlangt aber Zwischenbild %ld; Forderungen %s | ",
                zahl(m.vollbilder), zahl(m.vollbild_sitzungsbeginn), "-", zahl(m.vollbild_encoder),
                zahl(m.vollbild_verlangt_raus), zahl(m.verlangt_zwischenbild), forderungen.c_str());
    t += format("Rueckruf %s ms (Sperre %s, senden %s ms, Rueckstand max %.0f kB, gesendet %ld) | ",
                m.rueckruf_ausgabe.text().c_str(), m.sperre_warten.text().c_str(), m.senden.text().c_str(),
                double(m.rueckstand_max.load()) / 1000.0, zahl(m.gesendet));
    // 12,500,000 bytes in 300 pictures over 5 s read as 60.0/s, 20.0 Mbit/s and a mean of 42 kB,
    // with 1,000 bytes to the kB.
    t += format("raus %.1f/s %.1f Mbit/s, Bild %.0f/%.0f kB | ", rate(m.raus), double(m.raus_bytes.load()) * 8 / s / 1e6,
                m.raus.load() ? double(m.raus_bytes.load()) / double(m.raus.load()) / 1000.0 : 0.0,
                double(m.bild_max.load()) / 1000.0);
    t += format("Umrechnung %ld (max %.1f ms) | ", zahl(m.umrechnungen), double(m.umrechnung_max_us.load()) / 1000.0);
    // Per mille to percent: 437 reads as 44.
    const std::string gpu = z.grafik_promille < 0 ? "?" : format("%.0f", z.grafik_promille / 10.0);
    t += format("Thermik %ld, Rolle %d | CPU %.0f %% (eigen %.0f), GPU %s %% | Schalter: Zaehler %s, offen max %d", -1L,
                -1, z.prozessoren_prozent, z.eigen_prozent, gpu.c_str(), "vor der Abgabe", z.offen_max);
    return t;
}

}  // namespace

std::string messung_abschliessen(const Forderungsstand& forderungen, const Messzusatz* zusatz) {
    Messpaar& p = paar();
    std::lock_guard lock(p.tausch);
    Messung* alt = p.aktuell.load();
    if (!alt) return {};
    Messung* neu = alt == &p.a ? &p.b : &p.a;
    int64_t jetzt = hostzeit_us();
    // The reset has to come before the store, or writers would add to a record that is then
    // cleared.
    zuruecksetzen(*neu, jetzt, forderungen);
    p.aktuell.store(neu, std::memory_order_release);
    if (!zusatz) return {};
    // A writer that fetched alt before the swap may still be adding to it; the lock keeps the
    // sample sets still while they are read. tausch, held to the end, stops another closing from
    // resetting alt meanwhile.
    std::lock_guard lesen(alt->sperre);
    return zeile(*alt, std::max(double(jetzt - alt->beginn_us) / 1e6, 0.001), *zusatz,
                 forderungen_text(alt->forderungen_basis, forderungen, zusatz->grund_namen));
}

}  // namespace vx::host
