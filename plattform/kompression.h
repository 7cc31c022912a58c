// Compression sessions on x264 (H.264) and x265 (HEVC): the stand-in for the
// other platform's video compression layer. A session is made for a codec
// type and a picture size, gets its properties by key (profile level, rates,
// colour, key-frame interval ...), takes pixel buffers with an optional
// forced key picture, and hands each encoded picture to its output callback
// as a sample: the NAL units behind 4-byte big-endian lengths, the key-frame
// mark, and a format description that holds the parameter sets.
//
// x264 and x265 play the hardware encoder; codecstatus.h has the switch
// that takes them away. Encoding is synchronous: the callback for a picture
// runs on the calling thread before `bild_codieren` returns.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "plattform/bytes.h"
#include "plattform/formatbeschreibung.h"
#include "plattform/pixelpuffer.h"

namespace vx {

inline constexpr uint32_t CODEC_AVC1 = vierzeichen("avc1");
inline constexpr uint32_t CODEC_HVC1 = vierzeichen("hvc1");
inline constexpr uint32_t CODEC_AV01 = vierzeichen("av01");

// The value of a profile-level constant, looked up by the constant's name
// ("kVTProfileLevel_HEVC_Main44410_AutoLevel"); none for a name this
// platform does not know.
std::optional<std::string> profil_konstante_suchen(std::string_view name);

// Threads that share one picture when a session is left to choose: the
// cores this process may run on, at most 8 (x264's slices and x265's
// wavefront rows gain little beyond that).
uint32_t faeden_nach_kernen();

// A media time: value / scale seconds; invalid while the scale is 0.
struct Medienzeit {
    int64_t wert = 0;
    int32_t skala = 0;
    bool gueltig() const { return skala > 0; }
};

// One encoded picture.
struct Kodierprobe {
    Bytes daten;                 // NAL units, each behind a u32 big-endian length
    bool schluesselbild = false; // the sample has no "not sync" mark
    Medienzeit pts;
    FormatRef format;            // the parameter sets in force for this picture
};

// The NAL units of a sample; false when a length runs past its end (the
// units before it are given).
bool kodierprobe_einheiten(const Kodierprobe& probe, std::vector<ByteSpan>& aus);

// The output callback: picture refcon, status, info flags, and the sample
// (none for a dropped picture or an error).
using Kodierrueckruf =
    std::function<void(uint64_t bild_refcon, int32_t status, uint32_t infoflags, const Kodierprobe* probe)>;

enum class KEigenschaft {
    ProfileLevel,                   // text: a profile-level constant's value
    RealTime,                       // bool
    AllowFrameReordering,           // bool
    AllowOpenGOP,                   // bool
    ColorPrimaries,                 // text (farbe::)
    TransferFunction,               // text
    YCbCrMatrix,                    // text
    // HDR metadata, kept with the session; the SEI messages that carry it
    // are put into key pictures by the caller's output path.
    MasteringDisplayColorVolume,    // 24 bytes, SMPTE ST 2086, big-endian
    ContentLightLevelInfo,          // 4 bytes, big-endian
    MaxFrameDelayCount,             // integer
    AverageBitRate,                 // integer, bit/s
    ExpectedFrameRate,              // number
    MaxKeyFrameInterval,            // integer, pictures
    MaxKeyFrameIntervalDuration,    // number, seconds
    Quality,                        // number 0..1
    UsingHardwareAcceleratedVideoEncoder,  // bool, read only
    NumberOfPendingFrames,          // integer, read only
};
const char* eigenschaft_name(KEigenschaft e);

// The name the H.264 encoder's workers carry; the workers of the HEVC
// encoder keep the name of the thread that opened it.
inline constexpr const char* X264_FADENNAME = "vx-x264";

using KWert = std::variant<std::monostate, bool, int64_t, double, std::string, Bytes>;

class Kompressionssitzung {
public:
    // 0, ENCODER_NICHT_GEFUNDEN (no encoder for the codec type, or hardware
    // required while it is switched off) or PARAMETER_FEHLER (size).
    static int32_t anlegen(uint32_t breite, uint32_t hoehe, uint32_t codec_typ, bool hardware_verlangt,
                           Kodierrueckruf rueckruf, std::shared_ptr<Kompressionssitzung>& aus);
    ~Kompressionssitzung();
    Kompressionssitzung(const Kompressionssitzung&) = delete;
    Kompressionssitzung& operator=(const Kompressionssitzung&) = delete;

    // 0, or EIGENSCHAFT_NICHT_UNTERSTUETZT / PARAMETER_FEHLER / SITZUNG_UNGUELTIG.
    // Rate changes on a running session take effect with the next picture.
    int32_t setzen(KEigenschaft e, const KWert& wert);
    int32_t lesen(KEigenschaft e, KWert& aus) const;
    // The values ProfileLevel accepts.
    std::vector<std::string> unterstuetzte_profile() const;

    // Threads that share the encoding of one picture (x264 slices, x265
    // wavefront rows; never frame threads, so no picture waits for another);
    // 0, the default, chooses by the cores this process may use. Takes
    // effect when the next encoder is opened.
    int32_t faeden_je_bild_setzen(uint32_t faeden);

    int32_t vorbereiten();
    // The session's pool for input pictures (none before a profile is known).
    std::shared_ptr<Pixelpuffervorrat> puffervorrat();
    // The formats the pool's attributes ask for, preferred first.
    std::vector<uint32_t> eingabeformate() const;

    // Opens the encoder for pictures like `muster` (their format and
    // colour) ahead of the first picture, so that its first encode does
    // not also carry the opening (threads, tables); nothing when it is
    // open. A later picture of another colour keeps the encoder.
    int32_t kodierer_oeffnen(const PixelpufferRef& muster);
    // Encodes one picture; the callback has run for it when this returns 0.
    int32_t bild_codieren(const PixelpufferRef& bild, Medienzeit pts, Medienzeit dauer,
                          bool schluesselbild_erzwingen, uint64_t bild_refcon, uint32_t* infoflags);
    // Emits every picture still inside the encoder.
    int32_t abschliessen();
    // Ends the session; later calls fail with SITZUNG_UNGUELTIG.
    void ungueltig_machen();

    uint32_t codec_typ() const { return codec_typ_; }
    uint32_t breite() const { return breite_; }
    uint32_t hoehe() const { return hoehe_; }

    struct Werte;
    class Kodierer;

private:
    struct Lauf;
    Kompressionssitzung() = default;
    int32_t eingabe_vorbereiten(const Werte& w, const PixelpufferRef& bild, PixelpufferRef& aus);
    int32_t oeffnen(const Werte& w, const Pixelpuffer& erstes);
    bool format_uebernehmen(const std::vector<ByteSpan>& nals);
    void ausgeben(const std::vector<ByteSpan>& nals);
    int32_t leeren();

    uint32_t codec_typ_ = 0, breite_ = 0, hoehe_ = 0;
    bool hardware_ = false;
    Kodierrueckruf rueckruf_;
    mutable std::mutex eigen_sperre_;  // properties
    std::mutex kodier_sperre_;         // encoder, pool, conversion; held across callbacks
    std::unique_ptr<Werte> werte_;
    std::unique_ptr<Kodierer> kodierer_;
    std::unique_ptr<Lauf> lauf_;
    std::atomic<int64_t> offen_{0};
    std::shared_ptr<Pixelpuffervorrat> vorrat_;
    bool ungueltig_ = false;
};

using KompressionRef = std::shared_ptr<Kompressionssitzung>;

}  // namespace vx
