// Console modes that exercise the viewer's decoding without a window and
// without a host: the decoder test (a stream from a file, or one made on
// the spot by the encoder probe, decoded with the decoder in its hardware
// role and then with hardware switched off) and the decoder list (the
// decoder offer for every decoder setting).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <utility>
#include <vector>

#include "plattform/bytes.h"
#include "src/kern/start.h"

namespace vx {

// "--decodertest" [--datei F]. Prints its result lines; 0 when the stream
// decoded, 1 when what it tests failed (no file, unreadable file, failed
// probe, or a run that ended with errors or without a picture).
int decodertest_ausfuehren(Argumente argumente, std::ostream& aus);
int decodertest_ausfuehren(Argumente argumente);

// "--decoderliste": the offer for auto, gpu, gpu2, integriert, software.
int decoderliste_ausgeben(std::ostream& aus);
int decoderliste_ausgeben();

// The access units of an Annex B file as byte ranges (start code of their
// first NAL unit up to that of the next unit), and the codec the file's
// first NAL units name (H.264 when the file name says so and nothing else
// decides).
std::vector<std::pair<size_t, size_t>> zugriffseinheiten_finden(ByteSpan datei, bool h264);
bool datei_ist_h264(const std::string& name, ByteSpan datei);

// The largest file the test reads into memory.
inline constexpr uint64_t DECODERTEST_HOECHSTE_DATEI = uint64_t(1) << 30;

}  // namespace vx
