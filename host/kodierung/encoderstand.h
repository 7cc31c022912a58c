// Encoderstand: the engine-wide record of the host's picture path (current
// compression session, pictures inside the encoder, the key-frame wish with
// its reasons, the watchdog's marks), the statistics counters kept beside
// it, the reasons for forced key frames and the open-frame limit. Fields
// marked atomic are shared by the capture queue, the encoder's output
// thread, the watchdog and the settings queue; the others belong to the
// capture queue.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "host/basis/messung.h"
#include "plattform/kompression.h"
#include "plattform/pixelpuffer.h"

namespace vx::host {

// SchluesselbildGrund: bits, named in this order in the log.
enum SchluesselbildGrund : uint32_t {
    GRUND_ZUSCHAUER = 1,
    GRUND_EINSTELLUNG = 2,
    GRUND_WECHSEL = 4,
    GRUND_STROM = 8,
    GRUND_TAKT = 16,
    GRUND_BEHELF = 32,
    GRUND_TESTBILD = 64,
    GRUND_REGEL = 128,
    GRUND_PROBE = 256,
};
inline constexpr int GRUND_ANZAHL = 9;
static_assert(GRUND_ANZAHL == FORDERUNGSGRUENDE);

// The least time between opening two encoder sessions.
inline constexpr uint64_t SITZUNGSABSTAND_US = 500'000;

// The names of the bits from bit 0 upward joined by ", ", or "ohne Angabe".
std::string gruende_text(uint32_t gruende);

// The media time of a host time in microseconds.
inline Medienzeit medienzeit_us(int64_t us) { return Medienzeit{us, 1'000'000}; }
inline int64_t medienzeit_in_us(const Medienzeit& m) {
    return m.gueltig() ? int64_t(double(m.wert) * 1e6 / double(m.skala)) : 0;
}

// Refcon of each submitted picture: bit 0 repeat, bit 1 test picture,
// bit 2 forced key frame, bit 3 first after a rate change, bits 4..63 the
// capture time in microseconds.
inline constexpr uint64_t REFCON_WIEDERHOLUNG = 1, REFCON_TESTBILD = 2, REFCON_ERZWUNGEN = 4,
                          REFCON_RATE_NEU = 8;
constexpr uint64_t refcon_bauen(uint64_t aufnahme_us, uint64_t bits) { return aufnahme_us << 4 | (bits & 15); }

struct Raten {
    int32_t fps = 0;
    int32_t kbit = 0;
    bool operator==(const Raten&) const = default;
};

// Submission times, oldest first (a lock-free ring of 8).
struct Abgabering {
    std::array<std::atomic<uint64_t>, 8> zeiten{};
    std::atomic<uint64_t> lesen{0}, schreiben{0};
    // The session the ring currently belongs to.
    std::atomic<uint64_t> sitzung{0};
    void leeren(uint64_t fuer_sitzung);
    void eintragen(uint64_t zeit);
    // The oldest entry (taken by compare-and-swap), 0 when empty.
    uint64_t aeltestes_nehmen();
    uint64_t aeltestes() const;
};

struct Encoderstand {
    KompressionRef g_session;
    KompressionRef beiseite;
    std::atomic<uint64_t> sitzungsnummer{0};
    std::atomic<uint64_t> sitzungen{0};
    uint8_t ausstehend = 0;
    uint8_t erstes_bild = 0;
    std::atomic<uint64_t> letzte_neue_sitzung{0};
    std::atomic<int32_t> aktueller_kandidat{0};
    uint8_t wechsel_laeuft = 0;
    std::atomic<int32_t> hdr{0};
    uint32_t breite = 0, hoehe = 0;
    std::atomic<int32_t> bildrate{0};
    // The refresh of the display streamed (0 unknown): it caps the frame
    // budget of the codec choice.
    std::atomic<double> bildschirm_hz{0};
    std::atomic<int32_t> mbit{0};
    KompressionRef raten_sitzung;
    Raten raten_gesetzt, raten_gewuenscht;
    uint64_t wunsch_seit = 0;
    std::atomic<int32_t> offene_bilder{0};
    std::atomic<int32_t> ruhepunkt_abwarten{0};
    Abgabering abgaben;
    std::atomic<uint32_t> bildnummer{0};
    std::atomic<int32_t> schluesselbild_verlangt{0};
    std::atomic<int32_t> regel_schluesselbild{0};
    std::atomic<uint32_t> gruende{0};
    std::atomic<int32_t> nur_schluesselbilder{0};
    std::atomic<int32_t> rate_geaendert{0};
    uint64_t letztes_schluesselbild = 0;
    std::atomic<int32_t> haengt{0};
    // Set once when the host quits: no encoder session opens after it.
    std::atomic<bool> geschlossen{false};
    std::atomic<int32_t> probe_vorgesehen{0};
    std::atomic<int32_t> rueckruf_fehler{0};
    std::atomic<uint64_t> aufruf_seit{0};
    std::atomic<uint64_t> ruhe_seit{0};
    std::atomic<uint64_t> letzte_ausgabe{0};
    std::atomic<uint64_t> nachfrage{0};
    std::atomic<int32_t> rueckrufe_laufend{0};
    PixelpufferRef gehalten;
    uint64_t gehalten_aufnahme_us = 0, gehalten_ankunft_us = 0;
    std::atomic<int32_t> frisch{0};
    Medienzeit letzte_pts;
    double faellig = 0;
    std::atomic<int32_t> format_abwarten{0};
    std::atomic<int32_t> feste_bildrate{0};
    std::atomic<int32_t> spielmodus{0};
    std::atomic<int32_t> testbild{0};

    // The current session's HDR SEI (empty for SDR), the time it was taken
    // over, its refused pictures and its unrequested key frames.
    std::array<uint8_t, 64> hdr_sei{};
    size_t hdr_sei_laenge = 0;
    uint64_t sitzung_seit = 0;
    int32_t ablehnungen = 0;
    std::atomic<int64_t> unverlangte_schluesselbilder{0};
    std::atomic<int64_t> seit_schluesselbild{0};

    // Statistics counters (totals since start).
    std::atomic<uint64_t> stau_verworfen{0}, stau_zeit{0}, encoder_verworfen{0}, nachgelegt{0}, nachgereicht{0},
        zu_schnell{0}, encoder_voll{0};
    // Requests per reason, in bit order.
    std::array<std::atomic<uint64_t>, GRUND_ANZAHL> grund_zaehler{};
};

// The engine's one record.
Encoderstand& encoderstand();
// The requests per reason so far.
Forderungsstand forderungen_lesen(const Encoderstand& e);

// A key frame for the next picture with one reason; the 10 s rule marks
// its wish as the rule's own.
void schluesselbild_anfordern(Encoderstand& e, uint32_t grund);

// The open-frame limit: VX_OFFEN_MAX (1..4, read once) or 2 in gaming
// mode and 3 outside it; 1 while waiting for a rest point or while wished
// rates differ from those in force.
int32_t offen_grenze(Encoderstand& e);
// The same with the switch's value given (0 when unset).
int32_t offen_grenze(Encoderstand& e, int offen_max);
// The switch's value: 1..4, else 0 (ignored).
int offen_max_deuten(const char* wert);
// The frame clock's limit for plain repeats.
inline int32_t wiederholung_grenze(Encoderstand& e) { return std::max(offen_grenze(e), 2) - 1; }

// offene_bilder - 1 by compare-and-swap, never below 0.
void offene_bilder_verringern(Encoderstand& e);

}  // namespace vx::host
