// The console Noise test (--noisetest ADDRESS): the viewer's Noise
// implementation opens the host's video channel as initiator, prints the
// comparison code and both fingerprints, sends one encrypted record and
// prints the first record the host sends back. The last line is the verdict.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "plattform/bytes.h"
#include "plattform/ergebnis.h"

namespace vx {

// Runs the test against "host:port"; 0 when it passed, 1 when it failed
// (then without the success line).
int noisetest_laufen(const std::string& adresse, std::FILE* aus = stdout);

// u16 LE length and the bytes in one buffer, partial writes repeated;
// "Senden: {}" on failure. The caller keeps the length below 65,536.
Status handschlag_senden_test(int socket, ByteSpan bytes);
// The two reply errors as texts.
std::string antwortlaenge_fehler(std::string_view io_fehler);
std::string antwort_fehler(std::string_view io_fehler);

}  // namespace vx
