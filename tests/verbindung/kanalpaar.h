// The host's record channel and the viewer's secure channel joined over
// loopback TCP, for the reader and access-phase tests. The host side is the
// engine's own channel code; the test drives what it sends.
#pragma once

#include <future>
#include <memory>
#include <optional>

#include "host/draht.h"
#include "host/service/kanal.h"
#include "src/verbindung/secure.h"
#include "tests/werkzeug/netz.h"

namespace vx::test {

struct Kanalpaar {
    host::KanalZeiger host{vx_chan_anlegen()};
    Fd host_socket;
    std::unique_ptr<SichererKanal> zuschauer;
    std::optional<Verbindungsfehler> fehler;
    krypto::Schluessel32 host_geheim{};
    krypto::Schluessel32 zuschauer_geheim{};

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

// `nachricht3` builds the viewer's payload of message 3 (default: empty).
inline Kanalpaar kanalpaar(Nachricht3Bauer nachricht3 = {},
                           std::optional<krypto::Schluessel32> host_geheim = std::nullopt) {
    Kanalpaar p;
    krypto::zufall(p.host_geheim);
    if (host_geheim) p.host_geheim = *host_geheim;
    krypto::zufall(p.zuschauer_geheim);
    TcpPaar tcp = tcp_paar();
    p.host_socket = std::move(tcp.server);
    const ByteSpan prolog = als_bytes(draht::PROLOG_BILD);
    auto host = std::async(std::launch::async, [&] {
        return host::kanal_annehmen(p.host.get(), p.host_socket.get(), p.host_geheim.data(), prolog.data(),
                                    prolog.size(), 5000);
    });
    HandschlagVorgabe v;
    v.statisch = &p.zuschauer_geheim;
    v.prolog = prolog;
    v.frist = Monoton::now() + HANDSCHLAG_FRIST;
    v.nachricht3 = nachricht3 ? nachricht3
                              : Nachricht3Bauer([](const krypto::Schluessel32&) -> OderVerbindungsfehler<Bytes> {
                                    return Bytes{};
                                });
    auto r = handschlag_fuehren(Socket(tcp.client.loslassen()), v);
    if (auto* k = std::get_if<SichererKanal>(&r))
        p.zuschauer = std::make_unique<SichererKanal>(std::move(*k));
    else
        p.fehler = std::get<Verbindungsfehler>(r);
    host.get();
    return p;
}

}  // namespace vx::test
