// Decompression sessions on libavcodec's H.264 and HEVC decoders: the
// stand-in for the other platform's video decompression layer. A session is
// made from a format description (the parameter sets) with a decoder
// choice and a wanted output format, and decodes one sample (NAL
// units behind big-endian lengths) per call, synchronously, with zero
// delay (slice threads only, low delay). Each decoded picture comes to the
// output callback in a pixel buffer of the session's pool, in one of the
// eight bi-planar formats of pixelpuffer.h. 8-bit pictures are decoded
// straight into the pool's buffers, and the decoder keeps such a buffer
// while later pictures refer to it: decoded buffers are only ever read.
//
// libavcodec plays the hardware decoder as well as the software one;
// codecstatus.h has the switch that takes the hardware role away.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "plattform/bytes.h"
#include "plattform/formatbeschreibung.h"
#include "plattform/pixelpuffer.h"

namespace vx {

// Whether this platform decodes the codec type ('avc1', 'hvc1') in its
// hardware role.
bool hardware_decodierbar(uint32_t codec_typ);

// Output callback: picture refcon, status, info flags, the picture (none on
// an error or when the picture was dropped).
using Dekodierrueckruf =
    std::function<void(uint64_t bild_refcon, int32_t status, uint32_t infoflags, PixelpufferRef bild)>;

enum class Hardwarewunsch : uint8_t {
    Egal,        // no wish given
    Verlangt,    // hardware decoding required
    Abgeschaltet // hardware decoding switched off
};

class Dekompressionssitzung {
public:
    // 0; DECODER_NICHT_GEFUNDEN when hardware is required but absent;
    // PARAMETER_FEHLER for an output format that is not bi-planar YCbCr;
    // DECODER_FORMAT_NICHT_UNTERSTUETZT when the stream cannot be decoded;
    // FORMAT_ZU_VIELE_SAETZE for more sets than the decoder's configuration
    // record counts.
    // `ausgabeformat` 0 lets the session choose from the description.
    static int32_t anlegen(FormatRef format, Hardwarewunsch hardware, uint32_t ausgabeformat,
                           Dekodierrueckruf rueckruf, std::shared_ptr<Dekompressionssitzung>& aus);
    ~Dekompressionssitzung();
    Dekompressionssitzung(const Dekompressionssitzung&) = delete;
    Dekompressionssitzung& operator=(const Dekompressionssitzung&) = delete;

    int32_t echtzeit_setzen(bool echtzeit);
    // UsingHardwareAcceleratedVideoDecoder: none while the session cannot say.
    std::optional<bool> hardware_in_gebrauch() const;

    // Decodes one sample; the callback has run for it when this returns.
    // A status other than 0 means the sample was not taken.
    int32_t bild_decodieren(ByteSpan probe, uint64_t bild_refcon, uint32_t* infoflags);
    // Hands out the pictures the decoder still holds back for reordering
    // (the end of a stream), each through the callback with `bild_refcon`;
    // afterwards the session takes new samples again.
    int32_t rest_ausgeben(uint64_t bild_refcon);
    void ungueltig_machen();

    const FormatRef& format() const { return format_; }
    uint32_t ausgabeformat() const { return ausgabeformat_; }

    struct Zustand;

private:
    Dekompressionssitzung() = default;
    bool bilder_abholen(uint64_t bild_refcon);  // true when any picture or error came
    FormatRef format_;
    uint32_t ausgabeformat_ = 0;
    Hardwarewunsch hardware_ = Hardwarewunsch::Egal;
    Dekodierrueckruf rueckruf_;
    std::unique_ptr<Zustand> z_;
};

using DekompressionRef = std::shared_ptr<Dekompressionssitzung>;

}  // namespace vx
