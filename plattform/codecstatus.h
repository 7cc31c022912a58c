// Status codes of the compression and decompression sessions, numbered as
// the video layer of the other platform numbers them, so that the
// tables of names and of statuses that drop a session apply unchanged.
// And the switch that takes the codecs' hardware role away, so that
// every fallback path runs on this machine too.
#pragma once

#include <cstdint>

namespace vx::codec {

inline constexpr int32_t OK = 0;
inline constexpr int32_t EIGENSCHAFT_NICHT_UNTERSTUETZT = -12900;
inline constexpr int32_t EIGENSCHAFT_NUR_LESBAR = -12901;
inline constexpr int32_t PARAMETER_FEHLER = -12902;
inline constexpr int32_t SITZUNG_UNGUELTIG = -12903;
inline constexpr int32_t SPEICHER_FEHLER = -12904;
inline constexpr int32_t UMWANDLUNG_NICHT_UNTERSTUETZT = -12905;
inline constexpr int32_t DECODER_NICHT_GEFUNDEN = -12906;
inline constexpr int32_t INSTANZ_FEHLER = -12907;
inline constexpr int32_t ENCODER_NICHT_GEFUNDEN = -12908;
inline constexpr int32_t DECODER_FEHLERHAFTE_DATEN = -12909;
inline constexpr int32_t DECODER_FORMAT_NICHT_UNTERSTUETZT = -12910;
inline constexpr int32_t DECODER_FEHLFUNKTION = -12911;
inline constexpr int32_t ENCODER_FEHLFUNKTION = -12912;
// A picture refers to a picture the decoder never had.
inline constexpr int32_t DECODER_REFERENZ_FEHLT = -17694;

// Info flag of an output: the picture was dropped.
inline constexpr uint32_t INFO_BILD_VERWORFEN = 2;

// D4: while set, the codecs in the hardware role are absent: a session that
// requires hardware cannot be created, and a session never reports
// hardware in use. Read from VX_OHNE_HARDWARECODEC=1 at the first query;
// tests may set it.
bool hardware_abgeschaltet();
void hardware_abschalten(bool abgeschaltet);

// D37: whether an encoder for the codec type ('avc1', 'hvc1') is built into
// this machine's hardware. This platform has none, so the start probe
// measures which codec keeps up instead. For tests that need the choice of
// a machine with such an encoder, VX_HARDWARE_ENCODER lists the codec types
// that stand in for one ("hvc1,avc1"), read at the first query. Never while
// the hardware role is switched off.
bool echter_hardware_encoder(uint32_t codec_typ);
void echte_hardware_encoder_setzen(const char* liste);
// The same for decoders: those VX_HARDWARE_DECODER lists keep the role
// without the viewer's timing of its decoders.
bool echter_hardware_decoder(uint32_t codec_typ);
void echte_hardware_decoder_setzen(const char* liste);

}  // namespace vx::codec
