// The viewer's file-receive handle of a session, shared between the session
// thread (which queues the host's file messages) and the receive thread
// "vx-dateien-empfang". The session only ever closes it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "plattform/bytes.h"

namespace vx {

struct Dateinachricht {
    uint8_t art = 0;  // DATEI_ANGEBOT, DATEI_STUECK or DATEI_ENDE; 0 a local abort, its text as payload
    Bytes nutzlast;
};

struct Dateiempfang {
    std::mutex sperre;
    std::condition_variable wecker;
    bool halt = false;          // the session gave the handle up
    bool geschlossen = false;   // the receive thread has ended
    bool ueberlast = false;     // a limit was hit: chunks and ends are dropped
    std::deque<Dateinachricht> eintraege;
    uint64_t offene_stueckbytes = 0;  // queued chunk data
    uint32_t offene_enden = 0;        // queued ends
};

}  // namespace vx
