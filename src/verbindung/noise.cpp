/*
 * Guards the shared handshake core with checks of whose turn it is and turns its failures into
 * texts. The calls run in a fixed order: bauen, schreiben for message 1, lesen for message 2,
 * schreiben for message 3, umschalten. The position lives in zustand_, and the transport keys are
 * wiped wherever they are moved from or destroyed.
 */
#include "src/verbindung/noise.h"

#include <string>
#include <utility>

namespace vx {

Ergebnis<NoiseMuster> noise_muster(std::string_view protokollname) {
    if (protokollname != noise::PROTOKOLLNAME)
        return Fehler{"Protokoll " + std::string(protokollname) + " wird nicht unterstuetzt"};
    return NoiseMuster{};
}

NoiseTransport::~NoiseTransport() {
    noise::wischen(senden);
    noise::wischen(empfangen);
}

// The cipher states are copied and then wiped in the source, so a move leaves the keys in one
// object only.
NoiseTransport::NoiseTransport(NoiseTransport&& o) noexcept : senden(o.senden), empfangen(o.empfangen) {
    noise::wischen(o.senden);
    noise::wischen(o.empfangen);
}

NoiseTransport& NoiseTransport::operator=(NoiseTransport&& o) noexcept {
    // Without this test a self-move would wipe the object's own keys.
    if (this != &o) {
        senden = o.senden;
        empfangen = o.empfangen;
        noise::wischen(o.senden);
        noise::wischen(o.empfangen);
    }
    return *this;
}

Ergebnis<NoiseInitiator> NoiseInitiator::bauen(const NoiseMuster&, const krypto::Schluessel32& statisch,
                                                ByteSpan prolog) {
    NoiseInitiator n;
    noise::handschlag_beginnen(n.zustand_, true, statisch, prolog);
    return n;
}

void NoiseInitiator::ephemeral_vorgeben(const krypto::Schluessel32& e_priv) {
    noise::ephemeral_vorgeben(zustand_, e_priv);
}

Ergebnis<Bytes> NoiseInitiator::schreiben(ByteSpan nutzlast) {
    // Step 1 is the host's turn; the initiator writes before and after it.
    if (zustand_.done || !zustand_.initiator || zustand_.step == 1)
        return Fehler{"keine Nachricht des Initiators an der Reihe"};
    // Sized for the largest message and cut to the written length afterwards.
    Bytes aus(noise::MAX_NACHRICHT);
    size_t laenge = 0;
    // The core reports only success or failure, so the cause is worked out from the payload size,
    // using the overhead of message 3 for both messages.
    if (!noise::handschlag_schreiben(zustand_, nutzlast, aus.data(), aus.size(), laenge))
        return Fehler{nutzlast.size() + noise::MIN_NACHRICHT_3 > noise::MAX_NACHRICHT
                          ? "Nutzlast zu gross"
                          : "Nachricht nicht zu bilden (Zufall oder Schluesseltausch versagt)"};
    aus.resize(laenge);
    return aus;
}

Ergebnis<Bytes> NoiseInitiator::lesen(ByteSpan nachricht) {
    if (zustand_.done || zustand_.step != 1) return Fehler{"keine Nachricht des Antwortenden erwartet"};
    if (nachricht.size() < noise::MIN_NACHRICHT_2)
        return Fehler{"Nachricht zu kurz (" + std::to_string(nachricht.size()) + " Byte)"};
    // The payload is part of the message, so the message's size is always enough.
    Bytes nutzlast(nachricht.size());
    size_t laenge = 0;
    if (!noise::handschlag_lesen(zustand_, nachricht, nutzlast.data(), nutzlast.size(), laenge))
        return Fehler{"Entschluesselung fehlgeschlagen"};
    nutzlast.resize(laenge);
    return nutzlast;
}

std::optional<krypto::Schluessel32> NoiseInitiator::gegenstelle_statisch() const {
    if (!zustand_.has_rs) return std::nullopt;
    return zustand_.rs;
}

Ergebnis<NoiseTransport> NoiseInitiator::umschalten() {
    NoiseTransport t;
    // Fails while the handshake is incomplete; t then goes out of scope and its destructor wipes
    // both states.
    if (!noise::aufteilen(zustand_, t.senden, t.empfangen)) return Fehler{"Handschlag nicht abgeschlossen"};
    return t;
}

}  // namespace vx
