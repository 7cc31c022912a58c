// The viewer's video decoder: one access unit at a time, parameter sets
// tracked across units, the decompression session built or rebuilt when
// they change, the output format chosen from the SPS, decoding synchronous
// on the calling thread. Errors and dropped pictures are logged at most
// once per 5 s with a count of what was held back; errors that show the
// decoder itself is broken drop the session until the next key picture.
// Also the one-time probe of the decoders of this machine and the small
// text functions of statuses, capabilities and format codes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plattform/bytes.h"
#include "plattform/dekompression.h"
#include "plattform/pixelpuffer.h"
#include "src/anzeige/sps.h"

namespace vx {

// The name that stands in for the other platform's decoder framework in
// every text.
inline constexpr const char* DECODER_RAHMEN = "libavcodec";

// A decoded picture: the buffer with one read lock of its own, which the
// picture's end releases.
struct DecoderBild {
    PixelpufferRef puffer;
    uint64_t bildnummer = 0;
    uint32_t format = 0;
    Farbwort farbe = 0;

    DecoderBild() = default;
    DecoderBild(PixelpufferRef p, uint64_t nummer, uint32_t fmt, Farbwort f);
    DecoderBild(const DecoderBild& o);
    DecoderBild(DecoderBild&& o) noexcept;
    DecoderBild& operator=(DecoderBild o) noexcept;
    ~DecoderBild();
};

// An access unit carries a few slices and parameter sets; more NAL units
// than this are refused before any of them is kept.
inline constexpr size_t NAL_JE_EINHEIT = 4096;
// This layer's own statuses for a refused access unit.
inline constexpr int32_t EINHEIT_ZU_VIELE_NAL = -12792;
inline constexpr int32_t EINHEIT_SATZKENNUNG = -12793;

struct VtFehler {
    const char* stelle = "";
    int32_t status = 0;
};
std::string vt_status_text(const VtFehler& fehler);

struct DecoderFaehigkeit {
    uint16_t max_breite = 0;
    uint16_t max_hoehe = 0;
    uint8_t codec = 0;    // 1 HEVC, 2 H.264, 3 AV1
    uint8_t bits = 0;
    uint8_t art = 0;      // 0 Software, 1 NVDEC, 2 QSV, 3 D3D11VA, 4 this platform's decoder
    uint8_t voll444 = 0;  // 2 marks an empty place
    bool operator==(const DecoderFaehigkeit&) const = default;
};
std::string decoderfaehigkeit_text(const DecoderFaehigkeit& f);
std::string formatkennung_text(uint32_t format);

// Logs at most one message per interval and counts what it held back.
struct Meldedrossel {
    std::chrono::seconds intervall{5};
    std::optional<std::chrono::steady_clock::time_point> zuletzt;
    uint32_t zurueckgehalten = 0;
    // The count to mention when the message may be written now, else none.
    std::optional<uint32_t> zulassen(std::chrono::steady_clock::time_point jetzt);
};

// One event of the session's output callback.
struct VtAusgabe {
    uint32_t art = 0;  // 0 picture, 1 error, 2 dropped
    int32_t status = 0;
    PixelpufferRef puffer;
    uint64_t refcon = 0;
};

struct VtDecoder {
    // Parameter sets in id order, one per id: a new set replaces the one
    // with its id, the others stay.
    std::vector<Bytes> vps_liste, sps_liste, pps_liste;
    std::optional<std::string> letzte_beschreibung;
    Meldedrossel fehlerdrossel, verwerfdrossel;

    struct Sitzung {
        DekompressionRef sitzung;
        FormatRef beschreibung;
        Farbwort farbe = 0;
    };
    std::optional<Sitzung> sitzung;

    // Shared with the output callback.
    struct Ausgabe {
        std::mutex sperre;
        std::vector<VtAusgabe> ereignisse;
    };
    std::shared_ptr<Ausgabe> ausgabe = std::make_shared<Ausgabe>();

    uint8_t ist_h264 = 0;
    uint8_t hardware = 1;
    uint8_t zurueckgesetzt = 0;
    // A timing run's decoder: its session line and errors stay out of the
    // log (the caller reports them).
    bool stumm = false;

    // The monotonic clock of the throttles; a test may move it.
    std::chrono::steady_clock::time_point (*uhr)() = &std::chrono::steady_clock::now;

    VtDecoder() = default;
    VtDecoder(const VtDecoder&) = delete;
    VtDecoder& operator=(const VtDecoder&) = delete;
    ~VtDecoder();
};

std::unique_ptr<VtDecoder> vt_decoder_neu(uint8_t ist_h264, uint8_t hardware);

// Decodes one Annex B access unit and appends its pictures; none on
// success (with or without pictures), else the failed step.
std::optional<VtFehler> vt_sitzung(VtDecoder& decoder, ByteSpan zugriffseinheit, uint64_t bildnummer,
                                   std::vector<DecoderBild>& bilder);

// The end of a stream: the pictures the decoder still holds back for
// reordering, numbered `bildnummer`; nothing without a session.
std::optional<VtFehler> vt_rest_ausgeben(VtDecoder& decoder, uint64_t bildnummer, std::vector<DecoderBild>& bilder);

// The decoders that open on this machine in the hardware role: HEVC 4:4:4
// 10 bit, HEVC and H.264; nothing logged.
std::vector<DecoderFaehigkeit> decoder_kandidaten();

// How long a session waits for the timing of the decoders that started
// with the program (decodertempo.h) before it goes without.
inline constexpr std::chrono::milliseconds DECODERTEMPO_WARTEN{1000};

// The decoders of this machine that count as hardware decoders: those that
// decode the stream size within the frame budget, timed once per process
// (decodertempo.h). Waits for the timing at most `warten`, and only until
// a wait has once run out; without the timing, every decoder that opens,
// with a log line that says why.
const std::vector<DecoderFaehigkeit>& hardware_decoder_pruefen(
    std::chrono::milliseconds warten = DECODERTEMPO_WARTEN);

// The step names of the failures.
namespace vtstelle {
inline constexpr const char* FORMAT = "Formatbeschreibung aus den Parametersaetzen";
inline constexpr const char* ANLEGEN = "VTDecompressionSessionCreate";
inline constexpr const char* BLOCK = "CMBlockBufferCreateWithMemoryBlock";
inline constexpr const char* PROBE = "CMSampleBufferCreateReady";
inline constexpr const char* DECODIEREN = "VTDecompressionSessionDecodeFrame";
inline constexpr const char* RUECKRUF = "Decodieren (Rueckruf)";
inline constexpr const char* SPERREN = "CVPixelBufferLockBaseAddress";
inline constexpr const char* EINHEIT = "Zugriffseinheit";
}  // namespace vtstelle

}  // namespace vx
