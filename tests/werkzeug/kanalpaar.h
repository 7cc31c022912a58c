// The host's record channel and the viewer's secure channel joined over
// loopback TCP: the host side is the engine's own channel code (responder,
// own thread), the viewer side the application's handshake (initiator).
// Used by the channel, reader and access-phase tests, which drive what the
// host sends.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <optional>

#include "draht/draht.h"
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

struct Kanalpaar {
    host::KanalZeiger host{vx_chan_anlegen()};
    Fd host_socket;
    std::optional<SichererKanal> zuschauer;
    std::optional<Verbindungsfehler> fehler;  // of the viewer
    int host_code = 1;                        // of host::kanal_annehmen
    krypto::Schluessel32 host_geheim = neuer_schluessel();
    krypto::Schluessel32 zuschauer_geheim = neuer_schluessel();

    // Sends head and payload as one message of the host.
    bool senden(uint8_t art, ByteSpan nutzlast, uint8_t flags = 0) {
        auto kopf = draht::kopf_kodieren({art, flags, 0, uint32_t(nutzlast.size())});
        vx_teil teile[2] = {{kopf.data(), kopf.size()}, {nutzlast.data(), nutzlast.size()}};
        return vx_chan_send(host.get(), teile, 2) == 0;
    }
    bool roh_senden(ByteSpan bytes) {
        vx_teil teil{bytes.data(), bytes.size()};
        return vx_chan_send(host.get(), &teil, 1) == 0;
    }
};

struct Paarvorgabe {
    Nachricht3Bauer nachricht3{};  // builds the viewer's message-3 payload; none: `nutzlast`
    Bytes nutzlast{};
    std::optional<krypto::Schluessel32> host_geheim{};
    ByteSpan host_prolog = video_prolog();
    ByteSpan zuschauer_prolog = video_prolog();
    // The pair's tests are about what goes over the channel, not about the
    // handshake's deadlines (the host's 5 s, the viewer's 3 s): on a busy
    // machine a handshake took longer than the viewer's. A failing side
    // closes its socket, so the other does not wait these out.
    int host_frist_ms = 60000;
    std::chrono::milliseconds zuschauer_frist = std::chrono::seconds(60);
};

inline Kanalpaar kanalpaar(Paarvorgabe vorgabe = {}) {
    Kanalpaar p;
    if (vorgabe.host_geheim) p.host_geheim = *vorgabe.host_geheim;
    TcpPaar tcp = tcp_paar();
    p.host_socket = std::move(tcp.server);
    auto host = std::async(std::launch::async, [&] {
        return host::kanal_annehmen(p.host.get(), p.host_socket.get(), p.host_geheim.data(),
                                    vorgabe.host_prolog.data(), vorgabe.host_prolog.size(), vorgabe.host_frist_ms);
    });
    HandschlagVorgabe v;
    v.statisch = &p.zuschauer_geheim;
    v.prolog = vorgabe.zuschauer_prolog;
    v.frist = Monoton::now() + vorgabe.zuschauer_frist;
    v.nachricht3 = vorgabe.nachricht3 ? vorgabe.nachricht3
                                      : Nachricht3Bauer([&](const krypto::Schluessel32&) -> OderVerbindungsfehler<Bytes> {
                                            return vorgabe.nutzlast;
                                        });
    auto r = handschlag_fuehren(Socket(tcp.client.loslassen()), v);
    if (auto* k = std::get_if<SichererKanal>(&r))
        p.zuschauer.emplace(std::move(*k));
    else
        p.fehler = std::get<Verbindungsfehler>(r);
    p.host_code = host.get();
    return p;
}

}  // namespace vx::test
