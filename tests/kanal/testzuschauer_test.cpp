// The test viewer's probe for a closed channel against the host's own
// channel: it must read nothing, or a message waiting when it answers "not
// closed" loses its first bytes and every later message is out of step.
#include <gtest/gtest.h>

#include <future>

#include "draht/draht.h"
#include "host/service/kanal.h"
#include "tests/werkzeug/kanalpaar.h"
#include "tests/werkzeug/netz.h"
#include "tests/werkzeug/testzuschauer.h"

namespace vx::test {
namespace {

using namespace std::chrono_literals;

Bytes nachricht(uint8_t art, const Bytes& nutzlast) { return draht::nachricht_bauen(art, nutzlast); }

void gleich(Testzuschauer& z, uint8_t art, const Bytes& nutzlast) {
    auto n = z.nachricht_lesen();
    ASSERT_TRUE(n) << n.fehler().text;
    EXPECT_EQ(n->kopf.art, art);
    EXPECT_EQ(n->nutzlast, nutzlast);
}

TEST(Testzuschauer, EndeprobeLaesstWartendeNachrichtenGanz) {
    Lauscher lauscher;
    host::KanalZeiger host{vx_chan_anlegen()};
    const auto geheim = neuer_schluessel();
    Fd verbindung;
    auto annahme = std::async(std::launch::async, [&] {
        verbindung = lauscher.annehmen();
        return host::kanal_annehmen(host.get(), verbindung.get(), geheim.data(), video_prolog().data(),
                                    video_prolog().size(), 5000);
    });
    Testzuschauer z;
    auto s = z.verbinden(lauscher.port());
    ASSERT_EQ(annahme.get(), 0);
    ASSERT_TRUE(s) << s.fehler().text;
    EXPECT_FALSE(z.geschlossen_binnen(50ms));

    // Two messages in one record: the second waits in the viewer's
    // plaintext buffer, none on the socket.
    const Bytes a = nachricht(draht::AUS_STROMINFO, {1, 2, 3}), b = nachricht(draht::AUS_ABLOESUNG, {4, 5});
    vx_teil beide[2] = {{a.data(), a.size()}, {b.data(), b.size()}};
    ASSERT_EQ(vx_chan_send(host.get(), beide, 2), 0);
    ASSERT_NO_FATAL_FAILURE(gleich(z, draht::AUS_STROMINFO, {1, 2, 3}));
    EXPECT_FALSE(z.geschlossen_binnen(1s));
    ASSERT_NO_FATAL_FAILURE(gleich(z, draht::AUS_ABLOESUNG, {4, 5}));

    // A record on the socket.
    const Bytes c = nachricht(draht::AUS_ENDE, {6});
    vx_teil eine{c.data(), c.size()};
    ASSERT_EQ(vx_chan_send(host.get(), &eine, 1), 0);
    EXPECT_FALSE(z.geschlossen_binnen(5s));
    ASSERT_NO_FATAL_FAILURE(gleich(z, draht::AUS_ENDE, {6}));

    verbindung.schliessen();
    EXPECT_TRUE(z.geschlossen_binnen(5s));
}

}  // namespace
}  // namespace vx::test
