// The one viewer session of the host: the viewer's socket and record
// channel, the session generation that makes late work of a replaced viewer
// harmless, and the session lock under which every message to the viewer is
// sent. Readers outside the lock see the atomics (is a viewer there, which
// generation); decisions that send take the lock.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "host/service/kanal.h"
#include "host/basis/stau.h"

namespace vx::host {

struct Sitzung {
    // The session lock. Lock order: host status before session, session
    // before the data-rate lock.
    std::mutex sperre;

    std::atomic<int> zuschauer_socket{-1};
    std::atomic<bool> lebendig{false};
    std::atomic<uint64_t> generation{0};
    Kanal* kanal = nullptr;  // the current record channel, owned
    int eingabe_socket = -1;
    std::array<uint8_t, 32> schluessel{};        // the viewer's static key
    std::array<uint8_t, 32> handschlag_hash{};   // of the video channel
    char adresse[16] = {};                       // dotted IPv4 of the viewer

    std::atomic<int> zulassungen{0};             // admissions between capture start and greeting
    std::atomic<uint64_t> geraete_generation{0}; // moves when a known device is removed

    // The admission gate has a lock of its own, so that accepting never
    // waits for a send to a stalled viewer. Order: session lock, then gate.
    std::mutex tor_sperre;
    bool update_pause = false;        // new connections refused (updater)
    int laufende_verbindungen = 0;    // connection threads of both ports
    std::condition_variable verbindung_zu;  // a connection thread ended
    std::atomic<bool> freigabe_aus{false};  // sharing off; set under the lock
    std::atomic<bool> host_endet{false};    // the quit began; set under the lock, never cleared

    Stauzustand stau;
    int64_t byte_grenze = BYTE_GRENZE_VORGABE;  // from the granted send buffer
};

Sitzung& sitzung();

// The viewer's name admitted at the greeting (viewer-name lock).
void zuschauer_name_setzen(const std::string& name);
std::string zuschauer_name();

// 1 while a viewer socket is open.
int zuschauer_da();

}  // namespace vx::host
