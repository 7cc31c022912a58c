// The measurement record of the picture path (only with VX_MESSUNG=1):
// counters and sample sets of microsecond durations that capture,
// submission, the frame clock and the output add to, closed into a
// snapshot every 5 s by the statistics tick.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace vx::host {

// The key-frame request counters by reason at one moment: a window's
// baseline, and the counts when it closes.
inline constexpr size_t FORDERUNGSGRUENDE = 9;
using Forderungsstand = std::array<uint64_t, FORDERUNGSGRUENDE>;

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
    Forderungsstand forderungen_basis{};

    // Capture: arrivals, gaps, the sample's age at arrival and the time in
    // the sample handler.
    Zahl aufnahme{0}, aufnahme_sonst{0}, luecken{0}, lange_luecken{0}, luecke_max_us{0}, pts_plus{0};
    Stichprobe verzoegerung, rueckruf_aufnahme;
    // Submission: the encode call, the congestion look, the held frame's age
    // when repeated, and the spacing of presentation times.
    Zahl abgabe_echt{0}, abgabe_wdh{0}, vollbild_verlangt{0}, pts_takt{0}, knapp{0}, min_abstand_us{-1};
    Stichprobe encode_echt, encode_wdh, stau_blick, alter;
    Zahl weg_schnell{0}, weg_voll{0}, weg_stau{0}, weg_format{0}, weg_fehler{0}, weg_wdh_stau{0}, weg_wdh_fehler{0};
    // Frame clock, and at each tick the pictures open and the open count
    // against the submission ring.
    Zahl takte{0}, takt_max_us{0}, takt_frueh{0}, takt_voll{0}, takt_wartet{0}, takt_stau{0}, takt_schlitz{0};
    int64_t letzter_takt_us = 0;
    std::array<int64_t, 4> offen_us{};
    int64_t ring_min = 0, ring_max = 0, ring_proben = 0, ring_hoch = 0, ring_tief = 0;
    // Output: submission to output by kind, whether the next picture was
    // already waiting, the key pictures, the callback and the send.
    Stichprobe encoder_echt, encoder_wdh, encoder_vollbild, encoder_klein, encoder_mittel, encoder_gross,
        ankunft_rueckruf, ohne_nachfolger, rueckruf_ausgabe, sperre_warten, senden;
    Zahl mit_nachfolger{0}, ohne_nachfolger_zahl{0};
    Zahl vollbilder{0}, vollbild_sitzungsbeginn{0}, vollbild_encoder{0}, vollbild_verlangt_raus{0},
        verlangt_zwischenbild{0};
    Zahl raus{0}, raus_bytes{0}, bild_max{0}, gesendet{0}, rueckstand_max{0};
    // Callbacks of a session no longer current, without a submission record,
    // for a picture the encoder dropped, and with an error status.
    Zahl alte_sitzung{0}, unzugeordnet{0}, verworfen{0}, rueckruf_fehler{0};
    // The frame clock's conversions of a held frame.
    Zahl umrechnungen{0}, umrechnung_max_us{0};

    void zaehlen(Zahl Messung::*z) { (this->*z).fetch_add(1); }
    void probe(Stichprobe Messung::*s, uint64_t wert_us);
    void maximum(Zahl Messung::*z, int64_t wert);
    // A submission's presentation time (capture queue): the spacing to the
    // one before.
    void abgabe_merken(int64_t pts_us);
    // A clock tick with `offen` pictures in the encoder and `ring` the open
    // count minus the submission records still waiting.
    void takt(int32_t offen, int64_t ring);
    // One encoded picture: its time since submission, its kind and size.
    void ausgabe(uint64_t dauer_us, bool wiederholung, bool schluessel, uint64_t bytes, bool nachfolger);

    int64_t letzte_pts_us = -1;  // the previous submission's (capture queue)
};

// The current record, or null without VX_MESSUNG=1.
Messung* messung();
// Switches measurement on for this process (set-up, or a test).
void messung_einschalten();
// The wall-clock time of day "%02d:%02d:%02d.%03d" the measurement lines carry.
std::string messung_uhrzeit();

// "Messung T: Faden X laeuft mit QoS ohne (0x0)" the first time for this
// flag: the threads here carry no service class, so it never changes.
void faden_klasse_melden(const char* faden, std::atomic<bool>& gemeldet);

// What the statistics tick adds from outside the picture path.
struct Messzusatz {
    std::array<std::string, FORDERUNGSGRUENDE> grund_namen{};  // of the key-frame requests
    double prozessoren_prozent = 0, eigen_prozent = 0;
    int grafik_promille = -1;  // -1: unknown
    int offen_max = 0;
};
// Closes the window and begins a new one whose key-frame baseline is
// `forderungen`, the counters now. With `zusatz` (the tick) returns the
// closed window's line; without (a stream start) only the new window begins.
std::string messung_abschliessen(const Forderungsstand& forderungen, const Messzusatz* zusatz);

}  // namespace vx::host
