// A stand-in for the connection supervisor while the receive path is not
// in this build: it polls the connect target every 200 ms, runs the session
// start (handshake, access phase, admission) and then only drains the video
// reader's queue until the target changes. Started by the window only when
// the start-up road made no supervisor of its own.
#pragma once

#include <memory>

namespace vx {

struct Sitzungsstand;
struct Eingabekanal;

void ersatzwaechter_starten(std::shared_ptr<Sitzungsstand> sitzung, std::shared_ptr<Eingabekanal> eingabe);

}  // namespace vx
