// The input writer: every message the viewer sends on the input channel is
// framed with the 8-byte head and handed to the one writer thread of the
// running channel, which takes the queue in batches of up to 4,096, merges
// pointer positions and relative motion that queued up behind each other,
// and sends each message as records of its own. While no channel runs,
// messages of nine kinds are kept (the newest per kind) for the next one;
// every other kind is dropped. Beside the queue stand one slot for the
// newest reception report and one for a large file-transfer message.
//
// Locks: the caller holds the `Eingabekanal` lock; the writer's state has a
// lock of its own, taken after it and never while sending.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "plattform/bytes.h"

namespace vx {

struct Eingabekanal;
class SichererKanal;

inline constexpr size_t SCHREIBER_STAPEL = 4096;

// The writer's state, shared by the channel side and the writer thread.
struct Schreibstand {
    std::mutex sperre;
    std::condition_variable cv;
    std::deque<Bytes> sendeschlange;
    std::optional<Bytes> bericht;
    std::optional<Bytes> gross;
    bool geschlossen = false;
};

// The channel side's handle on a running writer; dropping it closes the
// writer (`eingabekanal_schliessen`).
class Schreibgriff {
public:
    Schreibgriff(std::shared_ptr<Schreibstand> stand, std::shared_ptr<std::atomic<bool>> tot, int socket);
    ~Schreibgriff();
    Schreibgriff(Schreibgriff&& o) noexcept;
    Schreibgriff& operator=(Schreibgriff&& o) noexcept;
    Schreibgriff(const Schreibgriff&) = delete;
    Schreibgriff& operator=(const Schreibgriff&) = delete;

    bool tot() const { return tot_ && tot_->load(); }
    Schreibstand& stand() { return *stand_; }

private:
    friend void eingabekanal_schliessen(Schreibgriff& griff);
    friend bool eingabe_einreihen(Schreibgriff& griff, Bytes& nachricht);
    std::shared_ptr<Schreibstand> stand_;
    std::shared_ptr<std::atomic<bool>> tot_;
    int socket_ = -1;  // a duplicate, only to shut the connection down
};

// Closes the writer: queue and slots dropped, the writer woken, the socket
// shut down (which also ends a send it is blocked in). Idempotent.
void eingabekanal_schliessen(Schreibgriff& griff);

// The 8-byte head (kind, 0, 0, payload length) and the payload.
Bytes nachricht_rahmen(uint8_t art, ByteSpan nutzlast);

// Appends to a running writer's queue; false (the message left in
// `nachricht`) when the writer is closed or dead.
bool eingabe_einreihen(Schreibgriff& griff, Bytes& nachricht);

// Whether a kind is kept while no writer runs.
bool wird_aufbewahrt(uint8_t art);

// Frames and hands one message over; true when a writer took it, false when
// it was kept as pending or dropped. The caller holds the channel's lock.
bool eingabe_senden(Eingabekanal& kanal, uint8_t art, ByteSpan nutzlast);

// The large file-transfer slot: 0 queued, 1 still occupied, 2 no running
// channel.
uint8_t eingabe_gross_senden(Eingabekanal& kanal, uint8_t art, ByteSpan nutzlast);

// The newest reception report (replaces an unsent one); false without a
// running writer.
bool eingabe_bericht_senden(Eingabekanal& kanal, uint8_t art, ByteSpan nutzlast);

// Merges a taken batch: IN_ZEIGER behind IN_ZEIGER keeps the newer one,
// IN_BEWEGUNG behind IN_BEWEGUNG (both 16 bytes, finite) becomes their
// clamped sum; nothing is reordered.
std::vector<Bytes> nachrichten_zusammenfassen(std::vector<Bytes> stapel);

struct Sendeauftrag {
    std::unique_ptr<SichererKanal> kanal;
    std::shared_ptr<Schreibstand> stand;
    std::shared_ptr<std::atomic<bool>> tot;
};

// The writer thread's body; loops until closed or a send fails.
void eingabe_sendefaden(Sendeauftrag auftrag);

}  // namespace vx
