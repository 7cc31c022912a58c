#include "host/basis/messung.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include "host/basis/uhr.h"

namespace vx::host {

namespace {

struct Messpaar {
    Messung a, b;
    std::atomic<Messung*> aktuell{nullptr};
    std::mutex tausch;
};
Messpaar& paar() {
    static auto* p = new Messpaar;
    return *p;
}

void zuruecksetzen(Messung& m, int64_t jetzt) {
    std::lock_guard lock(m.sperre);
    for (auto* z : {&m.aufnahme, &m.aufnahme_sonst, &m.luecken, &m.lange_luecken, &m.luecke_max_us, &m.pts_plus,
                    &m.abgabe_echt, &m.abgabe_wdh, &m.vollbild_verlangt, &m.weg_schnell, &m.weg_voll, &m.weg_stau,
                    &m.weg_format, &m.weg_fehler, &m.weg_wdh_stau, &m.weg_wdh_fehler, &m.takte, &m.takt_max_us,
                    &m.takt_frueh, &m.takt_voll, &m.takt_wartet, &m.takt_stau, &m.takt_schlitz, &m.raus, &m.raus_bytes,
                    &m.bild_max, &m.gesendet, &m.rueckstand_max, &m.umrechnungen, &m.umrechnung_max_us})
        z->store(0);
    for (auto* s : {&m.verzoegerung, &m.rueckruf_aufnahme, &m.griff, &m.wandlung, &m.encode_echt, &m.encode_wdh,
                    &m.stau_blick, &m.encoder_echt, &m.encoder_wdh, &m.ankunft_rueckruf, &m.rueckruf_ausgabe,
                    &m.senden})
        s->leeren();
    m.letzter_takt_us = 0;
    m.beginn_us = jetzt;
}

std::string uhrzeit() {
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
    std::vector<uint64_t> s = werte_;
    std::sort(s.begin(), s.end());
    size_t n = s.size();
    char t[96];
    int l = std::snprintf(t, sizeof t, "%.1f/%.1f/%.1f", double(s[n / 2]) / 1000.0,
                          double(s[std::min(n * 95 / 100, n - 1)]) / 1000.0, double(groesste_) / 1000.0);
    if (mit_zahl) std::snprintf(t + l, sizeof t - size_t(l), " (%llu)", (unsigned long long)anzahl_);
    return t;
}

void Messung::probe(Stichprobe Messung::*s, uint64_t wert_us) {
    std::lock_guard lock(sperre);
    (this->*s).neu(wert_us);
}

void Messung::maximum(Zahl Messung::*z, int64_t wert) {
    int64_t alt = (this->*z).load();
    while (wert > alt && !(this->*z).compare_exchange_weak(alt, wert)) {
    }
}

void Messung::abgabe_merken(uint64_t, uint32_t, uint64_t) {}

void Messung::takt() {
    zaehlen(&Messung::takte);
    int64_t jetzt = hostzeit_us();
    std::lock_guard lock(sperre);
    if (letzter_takt_us) maximum(&Messung::takt_max_us, jetzt - letzter_takt_us);
    letzter_takt_us = jetzt;
}

Messung* messung() { return paar().aktuell.load(std::memory_order_acquire); }

void messung_einschalten() {
    Messpaar& p = paar();
    std::lock_guard lock(p.tausch);
    if (p.aktuell.load()) return;
    zuruecksetzen(p.a, hostzeit_us());
    p.aktuell.store(&p.a);
}

std::string messung_abschliessen() {
    Messpaar& p = paar();
    std::lock_guard lock(p.tausch);
    Messung* alt = p.aktuell.load();
    if (!alt) return {};
    Messung* neu = alt == &p.a ? &p.b : &p.a;
    int64_t jetzt = hostzeit_us();
    zuruecksetzen(*neu, jetzt);
    p.aktuell.store(neu, std::memory_order_release);
    std::lock_guard lesen(alt->sperre);
    Messung& m = *alt;
    double s = std::max(double(jetzt - m.beginn_us) / 1e6, 0.001);
    auto rate = [&](const Messung::Zahl& z) { return double(z.load()) / s; };
    char t[2048];
    std::snprintf(
        t, sizeof t,
        "Messung %s [%.1f s] | Aufnahme %.1f/s (sonst %.1f, Luecken %ld, lang %ld, max %.0f ms, Griff %s ms, "
        "Umrechnung %s ms) | Abgabe echt %.1f/s wdh %.1f/s, Vollbild verlangt %ld (EncodeFrame echt %s wdh %s ms; "
        "Stau-Blick %s ms) | weg echt: schnell %ld voll %ld Stau %ld Format %ld Fehler %ld; wdh: Stau %ld Fehler %ld | "
        "Takt %.1f/s (max %.1f ms): frueh %ld voll %ld wartet %ld Stau %ld Schlitz %ld | Encoder echt %s ms, wdh %s ms, "
        "Ankunft->Rueckruf %s ms | Rueckruf %s ms (senden %s ms, Rueckstand max %.0f kB, gesendet %ld) | raus %.1f/s "
        "%.1f Mbit/s, Bild %.0f/%.0f kB",
        uhrzeit().c_str(), s, rate(m.aufnahme), rate(m.aufnahme_sonst), long(m.luecken.load()),
        long(m.lange_luecken.load()), double(m.luecke_max_us.load()) / 1000.0, m.griff.text().c_str(),
        m.wandlung.text().c_str(), rate(m.abgabe_echt), rate(m.abgabe_wdh), long(m.vollbild_verlangt.load()),
        m.encode_echt.text().c_str(), m.encode_wdh.text().c_str(), m.stau_blick.text().c_str(),
        long(m.weg_schnell.load()), long(m.weg_voll.load()), long(m.weg_stau.load()), long(m.weg_format.load()),
        long(m.weg_fehler.load()), long(m.weg_wdh_stau.load()), long(m.weg_wdh_fehler.load()), rate(m.takte),
        double(m.takt_max_us.load()) / 1000.0, long(m.takt_frueh.load()), long(m.takt_voll.load()),
        long(m.takt_wartet.load()), long(m.takt_stau.load()), long(m.takt_schlitz.load()),
        m.encoder_echt.text(true).c_str(), m.encoder_wdh.text().c_str(), m.ankunft_rueckruf.text().c_str(),
        m.rueckruf_ausgabe.text().c_str(), m.senden.text().c_str(), double(m.rueckstand_max.load()) / 1000.0,
        long(m.gesendet.load()), rate(m.raus), double(m.raus_bytes.load()) * 8 / s / 1e6,
        m.raus.load() ? double(m.raus_bytes.load()) / double(m.raus.load()) / 1000.0 : 0.0,
        double(m.bild_max.load()) / 1000.0);
    return t;
}

}  // namespace vx::host
