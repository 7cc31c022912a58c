// A host channel and a viewer channel joined over loopback TCP, for the
// channel tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <future>
#include <optional>

#include "host/draht.h"
#include "host/service/kanal.h"
#include "src/verbindung/noise.h"
#include "src/verbindung/secure.h"
#include "tests/werkzeug/netz.h"

namespace vx::test {

inline krypto::Schluessel32 neuer_schluessel() {
    krypto::Schluessel32 s{};
    krypto::zufall(s);
    return s;
}

inline ByteSpan video_prolog() { return als_bytes(draht::PROLOG_BILD); }

inline void roh_senden(int fd, ByteSpan b) {
    ASSERT_EQ(send(fd, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size()));
}

// A record made by hand with the sender's state: u16 length, ciphertext, tag.
inline Bytes satz_bauen(noise::Chiffrezustand& c, ByteSpan klar) {
    Bytes b(2 + klar.size() + 16);
    u16le_setzen(b.data(), uint16_t(klar.size() + 16));
    EXPECT_TRUE(noise::verschluesseln(c, {}, klar.data(), klar.size(), b.data() + 2));
    return b;
}

struct Verbunden {
    host::KanalZeiger host{vx_chan_anlegen()};
    std::optional<SichererKanal> zuschauer;
    std::optional<Verbindungsfehler> fehler;  // of the viewer
    int host_code = 1;
    Fd host_socket;
    krypto::Schluessel32 host_schluessel = neuer_schluessel();
    krypto::Schluessel32 zuschauer_schluessel = neuer_schluessel();
};

// Host (responder, own thread) and viewer (initiator) over one loopback
// connection; the viewer's message 3 carries `nutzlast`.
inline Verbunden verbinden(Bytes nutzlast = {}, ByteSpan host_prolog = video_prolog(),
                           ByteSpan zuschauer_prolog = video_prolog(), int host_frist_ms = 5000) {
    Verbunden v;
    TcpPaar p = tcp_paar();
    v.host_socket = std::move(p.server);
    auto host = std::async(std::launch::async, [&] {
        return host::kanal_annehmen(v.host.get(), v.host_socket.get(), v.host_schluessel.data(), host_prolog.data(),
                                    host_prolog.size(), host_frist_ms);
    });
    HandschlagVorgabe vorgabe;
    vorgabe.statisch = &v.zuschauer_schluessel;
    vorgabe.prolog = zuschauer_prolog;
    vorgabe.frist = Monoton::now() + HANDSCHLAG_FRIST;
    vorgabe.nachricht3 = [&](const krypto::Schluessel32&) -> OderVerbindungsfehler<Bytes> { return nutzlast; };
    auto r = handschlag_fuehren(Socket(p.client.loslassen()), vorgabe);
    if (auto* k = std::get_if<SichererKanal>(&r)) {
        v.zuschauer.emplace(std::move(*k));
    } else {
        v.fehler = std::get<Verbindungsfehler>(r);
    }
    v.host_code = host.get();
    return v;
}

}  // namespace vx::test
