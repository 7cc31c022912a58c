// The viewer's Noise initiator: the operations the session driver and the
// input channel call, in their order, on the shared core
// (draht/noise_kern.h). Failures come back as German texts that the
// caller prefixes with its step ("Nachricht 2: {}").
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "plattform/bytes.h"
#include "plattform/ergebnis.h"
#include "plattform/krypto.h"
#include "draht/noise_kern.h"

namespace vx {

// Parsed protocol name; only Noise_XX_25519_ChaChaPoly_SHA256 is known.
struct NoiseMuster {};
Ergebnis<NoiseMuster> noise_muster(std::string_view protokollname);

// Transport state after the split (initiator: sends with k1).
struct NoiseTransport {
    noise::Chiffrezustand senden;
    noise::Chiffrezustand empfangen;

    NoiseTransport() = default;
    ~NoiseTransport();
    NoiseTransport(NoiseTransport&& o) noexcept;
    NoiseTransport& operator=(NoiseTransport&& o) noexcept;
    NoiseTransport(const NoiseTransport&) = delete;
    NoiseTransport& operator=(const NoiseTransport&) = delete;
};

class NoiseInitiator {
public:
    // Builder with static key and prologue, then the initiator state.
    static Ergebnis<NoiseInitiator> bauen(const NoiseMuster& muster, const krypto::Schluessel32& statisch,
                                          ByteSpan prolog);

    // Test hook: the ephemeral key of message 1.
    void ephemeral_vorgeben(const krypto::Schluessel32& e_priv);

    // Message 1 or 3 with its payload (the written bytes).
    Ergebnis<Bytes> schreiben(ByteSpan nutzlast);
    // Message 2; gives its payload.
    Ergebnis<Bytes> lesen(ByteSpan nachricht);
    // The host's static key, present after message 2.
    std::optional<krypto::Schluessel32> gegenstelle_statisch() const;
    // The handshake hash h (the channel binding after message 3).
    const krypto::Hash32& hash() const { return zustand_.h; }
    bool fertig() const { return zustand_.done; }
    // Into transport mode; fails before the third message.
    Ergebnis<NoiseTransport> umschalten();

private:
    NoiseInitiator() = default;
    noise::Handschlagzustand zustand_;
};

}  // namespace vx
