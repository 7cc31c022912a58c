// The viewer's file-receive handle of a session, shared between the session
// thread (which queues the host's file messages) and the receive thread
// "vx-dateien-empfang". The session only ever closes it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "plattform/bytes.h"

namespace vx {

struct Dateinachricht {
    uint8_t art = 0;  // DATEI_ANGEBOT, DATEI_STUECK or DATEI_ENDE
    Bytes nutzlast;
};

struct Dateiempfang {
    std::mutex sperre;
    std::condition_variable wecker;
    bool halt = false;
    std::deque<Dateinachricht> eintraege;
    uint64_t offene_stueckbytes = 0;  // chunk bytes not yet acknowledged
    uint32_t offene_enden = 0;        // queued ends
};

}  // namespace vx
