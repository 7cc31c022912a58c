// How fast this computer encodes each codec candidate, and which
// candidates therefore play the hardware encoder for the codec choice: a
// candidate that encodes a 1920x1080 picture of screen content within the
// stream's frame budget does, a real hardware encoder always does, and when
// none keeps up the fastest one does.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <memory>
#include <string>
#include <vector>

#include "plattform/ergebnis.h"
#include "plattform/pixelpuffer.h"
#include "plattform/probebild.h"

namespace vx::host {

enum class Tempoausgang : uint8_t {
    Gemessen,  // `ms_je_bild` holds the median of the timed pictures
    Fehler,    // the session did not open or an encode failed (`fehler`)
    Frist,     // not even the first picture came back in time
};

struct Kodiertempo {
    Tempoausgang ausgang = Tempoausgang::Fehler;
    double ms_je_bild = 0;
    int bilder = 0;  // timed pictures behind the median
    std::string fehler;
};

// The probe picture's steps in a capture format: one to warm up the
// encoder, then the ones timed. Shared by the candidates of a format and by
// a measurement left behind. Larger sizes get fewer steps (at least three),
// so that a 5K screen's pictures do not take more memory than 1080p's six.
using Probebilder = std::shared_ptr<const std::vector<PixelpufferRef>>;
Ergebnis<Probebilder> probebilder(uint32_t format, uint32_t breite = PROBEBILD_BREITE,
                                  uint32_t hoehe = PROBEBILD_HOEHE);

// Encodes the pictures (in the candidate's capture format, at their size) with the
// candidate's session as the stream sets it up (profile, real time, no
// reordering, rates, the encoder's split across cores): the first to warm
// up, then the others while they take less than a few seconds, each timed.
// Runs on a thread of its own; after `frist` it takes what came by then
// (the warm-up's time when nothing else did) and leaves that thread behind.
Kodiertempo kodiertempo_messen(int kandidat, const Probebilder& bilder, int32_t bildrate, uint32_t kbit,
                               std::chrono::milliseconds frist);
// Test switch: a measurement never comes back (also VX_KODIERTEMPO_HAENGT=1).
void kodiertempo_haenger_setzen(bool an);

// What the start probe knows of one candidate for its role.
struct Rollenangabe {
    bool verfuegbar = false;
    bool echte_hardware = false;  // an encoder in the machine's hardware
    bool gemessen = false;
    double ms_je_bild = 0;
};

struct Rollen {
    std::array<uint8_t, 8> hardware{};
    // The fastest candidate when none kept within the budget, else -1.
    int ersatz = -1;
};

// The roles for a frame budget of `budget_ms` per picture.
Rollen hardware_rollen(std::span<const Rollenangabe> angaben, double budget_ms);

// 1000 / frame rate; 60 pictures/s when the rate is unknown.
double bildbudget_ms(int32_t bildrate);

// The frame rate whose budget an encoder must keep, at set-up and at every
// codec choice alike: the stream's rate, but no faster than the streamed
// display refreshes (`hz` below 1: not known). 0 when neither is known.
int32_t budget_bildrate(int32_t bildrate, double hz);

}  // namespace vx::host
