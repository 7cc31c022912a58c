// The host's system sound on its way to the viewer: the tap turns the
// capture's blocks into interleaved stereo packets at the stream's rate and
// fills gaps in their time line with silence; the sender announces the
// format to each new viewer session (AUS_TONFORMAT) and sends the samples
// (AUS_TON) on the video channel.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "host/basis/aufnahmeseite.h"

namespace vx::host {

inline constexpr uint32_t TON_RATE = 48000;
inline constexpr uint32_t TON_STILLE_STUECK = 2048;  // frames per silence packet

// One packet: interleaved stereo f32, its frame count and rate.
using Tonpaket = std::function<void(std::span<const float> proben, uint32_t rahmen, uint32_t rate, uint16_t kanaele)>;

class Tonabgriff {
public:
    explicit Tonabgriff(Tonpaket paket) : paket_(std::move(paket)) {}

    // One capture block: `kanaele` interleaved channels (1 serves both
    // sides), its rate, and the time its first frame was heard (none when
    // unknown).
    void block(std::span<const float> proben, uint32_t rate, uint16_t kanaele, std::optional<uint64_t> zeit_us);
    // A new stream: the next block starts a new time line (any thread).
    void stetigkeit_zuruecksetzen() { neu_.store(true); }
    uint32_t rate() const { return rate_; }

private:
    Tonpaket paket_;
    uint32_t rate_ = TON_RATE;
    uint64_t erwartet_ = 0;
    bool stetig_ = false;
    std::atomic<bool> neu_{false};
    std::vector<float> puffer_;
    std::vector<float> stille_;
};

// What the sound sender's gate reads for one packet (times in
// microseconds of the host clock).
struct TontorEingabe {
    uint32_t unversandt = 0;  // bytes still in the socket's send buffer
    uint64_t uebergeben = 0;  // bytes the channel handed to the socket
    int64_t jetzt_us = 0;
    int64_t grenze = 0;       // backlog limit, as the stall check's
    uint32_t paket = 0;       // the packet's payload bytes
    double tonrate = 0;       // sound bytes per second
};

enum class Tonentscheid : uint8_t { Senden, Gedrosselt, Verwerfen };

// The gate that keeps sound from delaying pictures on a slow link: it
// measures the drain rate over windows of at least 1 s while the backlog is
// over the limit, turns slow when the link drains less than 1.25 times the
// sound's rate, and then sends on credit of 82 % of that rate. One per
// viewer session.
class Tontor {
public:
    static constexpr int64_t FENSTER_US = 1'000'000;
    static constexpr int64_t STILLSTAND_US = 2'500'000;

    // Sent without the gate, sent through it, or dropped.
    Tonentscheid pruefen(const TontorEingabe& e);
    bool langsam() const { return langsam_; }
    double abflussrate() const { return abfluss_; }

private:
    Tonentscheid verwerfen();
    bool langsam_ = false, verwerfen_ = false;
    bool erstes_ = true;
    int64_t fenster_start_ = 0;
    uint64_t fenster_gesendet_ = 0;
    uint32_t fenster_verworfen_ = 0;
    bool fenster_entspannt_ = true;
    double abfluss_ = 0;   // bytes per second
    double guthaben_ = 0;  // bytes
    uint64_t fortschritt_gesendet_ = 0;
    int64_t fortschritt_us_ = 0;
    int64_t voriges_paket_us_ = 0;
};

// Counters of the sender, and the indicator the data-rate loop reads:
// whether the last packet went through the slow-link gate or was dropped.
struct Tonzaehler {
    uint64_t pakete = 0, bytes = 0, verworfen = 0;
};
Tonzaehler tonzaehler();
bool ton_gedrosselt();

// The sound's load (host/basis/aufnahmeseite.h): the framing counts as
// bytes per second x 824 / 100,000 kbit/s.
Tonlast tonlast_aus(int64_t letztes_paket_us, uint64_t bytes_je_s, bool gedrosselt, int64_t jetzt_us);
Tonlast tonlast(int64_t jetzt_us);
// The viewer's sound setting (on for every new session).
void ton_gewuenscht_setzen(bool an);
// The session's packet callback: the format first to each viewer session,
// then the samples, through the slow-link gate; nothing while the viewer's
// sound setting is off.
void ton_senden(std::span<const float> proben, uint32_t rahmen, uint32_t rate, uint16_t kanaele);

// The AUS_TONFORMAT payload as the wire layer writes it.
std::vector<uint8_t> tonformat_kodieren(uint32_t rate, uint8_t kanaele);

// Attaches the system sound to a new capture stream: the first time the
// capture of the system sound starts (without a sound server the sound
// stays off, logged), later streams start a new time line.
void systemton_starten();
// The system sound is being captured.
bool systemton_angemeldet();
// Stops the capture of the system sound (no viewer left, or the host
// quits); the next viewer starts it again.
void systemton_beenden();

}  // namespace vx::host
