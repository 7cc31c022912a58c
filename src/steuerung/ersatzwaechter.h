// A stand-in for the connection supervisor while the receive path is not
// in this build: it polls the connect target every 200 ms, runs the session
// start (handshake, access phase, admission) and then only drains the video
// reader's queue until the target changes. Started by the window only when
// the start-up road made no supervisor of its own.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

namespace vx {

struct Sitzungsstand;
struct Eingabekanal;

// Runs while the object lives; destroying it clears the target and waits
// for the thread, so that nothing of it runs while the process ends.
class Ersatzwaechter {
public:
    Ersatzwaechter(std::shared_ptr<Sitzungsstand> sitzung, std::shared_ptr<Eingabekanal> eingabe);
    ~Ersatzwaechter();
    Ersatzwaechter(const Ersatzwaechter&) = delete;
    Ersatzwaechter& operator=(const Ersatzwaechter&) = delete;

private:
    std::shared_ptr<Sitzungsstand> sitzung_;
    std::shared_ptr<std::atomic<bool>> halt_;
    std::thread faden_;
};

}  // namespace vx
