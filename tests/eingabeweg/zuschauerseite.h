// Helpers of the viewer-side input tests: a channel whose writer is a queue
// the test reads (no thread, no socket), readable forms of the messages, and
// a host stand-in on loopback that runs the engine's own responder and
// records what arrives.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plattform/bytes.h"
#include "plattform/krypto.h"
#include "src/verbindung/eingabekanal.h"
#include "tests/werkzeug/netz.h"

namespace vx::test {

// A channel with a writer that only queues.
struct Stillkanal {
    Eingabekanal k;
    std::shared_ptr<Schreibstand> stand = std::make_shared<Schreibstand>();

    Stillkanal();
    // The messages queued since the last call, in readable form.
    std::vector<std::string> gesendet();
};

// "IN_TASTE 4 unten f0 z2 #7" and the like.
std::string lesbar(ByteSpan nachricht);

// A host stand-in on 127.0.0.1: answers the input handshake with its own
// key and the given prologue hash, then records every message until the
// viewer closes.
class Antwortstelle {
public:
    explicit Antwortstelle(const std::array<uint8_t, 32>& hash);
    ~Antwortstelle();

    uint16_t port() const { return lauscher_.port(); }
    const krypto::Schluessel32& schluessel() const { return oeffentlich_; }
    Kanalbindung bindung() const;

    int verbindungen();          // accepted connections
    int handschlag_fehler();     // handshakes that failed
    std::vector<Bytes> nachrichten();  // framed, in arrival order

private:
    void laufen();
    Lauscher lauscher_;
    std::array<uint8_t, 32> hash_{};
    krypto::Schluessel32 geheim_{};
    krypto::Schluessel32 oeffentlich_{};
    std::mutex sperre_;
    int verbindungen_ = 0;
    int fehler_ = 0;
    std::vector<Bytes> nachrichten_;
    std::atomic<bool> halt_{false};
    std::thread faden_;
};

}  // namespace vx::test
