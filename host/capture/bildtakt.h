// Frame submission and the frame clock: every picture that reaches the
// encoder passes `bild_einreichen` on the capture queue (fresh pictures of
// the capture, repeats of the held frame and test pictures of the clock).
// Its drop rules, here on the grab's side, come first and drop what must
// not go in; the submit on the encoder road (host/kodierung/abgabe.h) then
// opens a pending fresh session with the first suitable picture, applies new
// rates only at a rest point, decides when a key frame is forced and why,
// and hands the picture to the encoder through its call queue.
#pragma once

#include <cstdint>
#include <functional>

#include "host/basis/dienstseite.h"
#include "host/kodierung/abgabe.h"
#include "host/kodierung/encoderstand.h"
#include "plattform/kompression.h"
#include "plattform/pixelpuffer.h"

namespace vx::host {

// True when the encoder accepted the picture. Capture queue only.
bool bild_einreichen(const PixelpufferRef& bild, Medienzeit pts, uint64_t aufnahme_us, uint32_t art);
// The frame-clock tick (capture queue).
void takt_bild();
// The held frame in the running candidate's input format: one the capture
// delivered before its format changed is converted (the next picture of the
// capture then asks for a key frame); false when it could not be and was
// dropped. Capture queue.
bool takt_bild_umrechnen(Encoderstand& e);
// Paces a picture of time `t` (seconds) to the frame rate: one more than a
// tenth of a period ahead of its due time is dropped (false); otherwise the
// due time moves a period on, or a period past this picture when the
// pictures fell behind by more than a period.
bool im_takt(double& faellig, double t, int32_t bildrate);
// The capture time a fresh picture is submitted with: one not later than
// the last submitted picture (while a frame is held) goes 1 ms after it, so
// the encoder sees the times rise.
int64_t aufnahmezeit_ordnen(const Encoderstand& e, int64_t pts);
// The period of the frame clock for a frame rate (below 1 counts as 60).
int64_t takt_periode_ns(int32_t bildrate);

inline constexpr uint64_t REGEL_ABSTAND_US = 10'000'000;
inline constexpr uint64_t REGEL_GNADE_US = 2'000'000;

// A viewer that cannot ask for key frames gets one every 10 s: 0 when the
// rule does not apply (yet), else why it applies (2 capabilities without
// the bit, 3 no capabilities within 2 s, 4 no input channel for 2 s).
int regel_lage(const Regelsicht& s, uint64_t jetzt);
// The rule's step of submission: asks for a key frame with "Regel" when
// it applies and withdraws its own pending wish when it no longer does.
// The session is read through `sicht` only when the cheap conditions hold
// (a running session past its first picture, 10 s since the last key
// frame, no other key frame wanted). Capture queue.
void regel_bedenken(Encoderstand& e, uint64_t jetzt, const std::function<Regelsicht()>& sicht);

}  // namespace vx::host
