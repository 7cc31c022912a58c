// The measurement record of the picture path (only with VX_MESSUNG=1):
// counters and sample sets of microsecond durations that capture,
// submission, the frame clock and the output add to, closed into a
// snapshot every 5 s by the statistics tick.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace vx::host {

// At most 4,096 values; beyond that reservoir sampling (xorshift 13/7/17),
// plus count, sum and maximum of every value.
class Stichprobe {
public:
    static constexpr size_t GRENZE = 4096;
    void neu(uint64_t wert_us);
    void leeren();
    // "%.1f/%.1f/%.1f" (median, 95th percentile, maximum in ms) or "-";
    // with the number of values when `mit_zahl`.
    std::string text(bool mit_zahl = false) const;
    uint64_t anzahl() const { return anzahl_; }
    double mittel_ms() const { return anzahl_ ? double(summe_) / double(anzahl_) / 1000.0 : 0; }

private:
    std::vector<uint64_t> werte_;
    uint64_t anzahl_ = 0, summe_ = 0, groesste_ = 0;
    uint32_t zufall_ = 2463534242u;
};

struct Messung {
    using Zahl = std::atomic<int64_t>;
    std::mutex sperre;  // the statistics lock: sample sets and the swap
    int64_t beginn_us = 0;

    // Capture.
    Zahl aufnahme{0}, aufnahme_sonst{0}, luecken{0}, lange_luecken{0}, luecke_max_us{0}, pts_plus{0};
    Stichprobe verzoegerung, rueckruf_aufnahme, griff, wandlung;
    // Submission.
    Zahl abgabe_echt{0}, abgabe_wdh{0}, vollbild_verlangt{0};
    Stichprobe encode_echt, encode_wdh, stau_blick;
    Zahl weg_schnell{0}, weg_voll{0}, weg_stau{0}, weg_format{0}, weg_fehler{0}, weg_wdh_stau{0}, weg_wdh_fehler{0};
    // Frame clock.
    Zahl takte{0}, takt_max_us{0}, takt_frueh{0}, takt_voll{0}, takt_wartet{0}, takt_stau{0}, takt_schlitz{0};
    int64_t letzter_takt_us = 0;
    // Output.
    Stichprobe encoder_echt, encoder_wdh, ankunft_rueckruf, rueckruf_ausgabe, senden;
    Zahl raus{0}, raus_bytes{0}, bild_max{0}, gesendet{0}, rueckstand_max{0};
    // The frame clock's conversions of a held frame.
    Zahl umrechnungen{0}, umrechnung_max_us{0};

    void zaehlen(Zahl Messung::*z) { (this->*z).fetch_add(1); }
    void probe(Stichprobe Messung::*s, uint64_t wert_us);
    void maximum(Zahl Messung::*z, int64_t wert);
    void abgabe_merken(uint64_t jetzt_us, uint32_t art, uint64_t aufnahme_us);
    void takt();
};

// The current record, or null without VX_MESSUNG=1.
Messung* messung();
// Switches measurement on for this process (set-up, or a test).
void messung_einschalten();
// Closes the window: the line of the closed record, a new record begins.
std::string messung_abschliessen();

}  // namespace vx::host
