// Connection failures turned into their Meldung, and the connect step.
#include "src/verbindung/meldung.h"
#include "src/verbindung/secure.h"
#include "tests/werkzeug/netz.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace vx {
namespace {

using V = Verbindungsfehler;
using K = TextKennung;
using Werte = std::vector<std::pair<std::string, std::string>>;

TEST(Meldung, JederVerbindungsfehler) {
    struct Fall {
        // Each row pairs a failure with the four things made of it: the German log text, the key
        // of the interface text, the values for that text's placeholders, and an extra reason.
        Verbindungsfehler fehler;
        std::string detail;
        K kennung;
        Werte werte;
        // Set in the rows where the system's own reason adds something to the interface text, such
        // as "Permission denied". It stays empty where the key already says it, as for a refused
        // or timed-out connection.
        std::optional<std::string> zusatz;
    };
    // One failure type can lead to different texts. A damaged key file of 64 bytes has a valid
    // size, so its halves must disagree; 17 bytes is a wrong size. AnderesGeraet with IDs
    // 123456789 and 5042 names both, padded to "000 005 042"; with equal IDs it blames the
    // remembered key. Verbinden goes by errno: ECONNREFUSED is a refusal, ETIMEDOUT and EAGAIN are
    // time-outs, ENETUNREACH is no connection with the system's text. For Handschlag the leading
    // flag decides between a time-out and a failed handshake.
    const Fall faelle[] = {
        {{V::Ablageort{"kein Ablageort fuer Einstellungen gefunden"}}, "kein Ablageort fuer Einstellungen gefunden",
         K::StorageUnavailable, {}, {}},
        {{V::SchluesselBeschaedigt{"/d/host.key", 64}},
         "/d/host.key ist beschaedigt (64 Byte, aber der oeffentliche Teil passt nicht zum privaten) und wird nicht "
         "ueberschrieben. Datei pruefen oder loeschen - dann entsteht ein neuer Schluessel.",
         K::KeyFileDamaged, {{"{p}", "/d/host.key"}}, {}},
        {{V::SchluesselBeschaedigt{"/d/host.key", 17}},
         "/d/host.key ist beschaedigt (17 Byte statt 32 oder 64) und wird nicht ueberschrieben. Datei pruefen oder "
         "loeschen - dann entsteht ein neuer Schluessel.",
         K::KeyFileDamaged, {{"{p}", "/d/host.key"}}, {}},
        {{V::NichtLesbar{"/d/hosts.txt", "Permission denied"}}, "/d/hosts.txt nicht lesbar: Permission denied",
         K::FileUnreadable, {{"{p}", "/d/hosts.txt"}}, "Permission denied"},
        {{V::KeinUtf8{"/d/hosts.txt"}}, "/d/hosts.txt ist kein UTF-8", K::FileNotUtf8, {{"{p}", "/d/hosts.txt"}}, {}},
        {{V::NichtZuSchreiben{"/d/hosts.txt", "No space left on device"}},
         "/d/hosts.txt nicht zu schreiben: No space left on device", K::FileNotWritable, {{"{p}", "/d/hosts.txt"}},
         "No space left on device"},
        {{V::AnderesGeraet{123456789, 5042, "10.0.0.2:9001"}},
         "An 10.0.0.2:9001 antwortet ein anderes Geraet (ID 000 005 042 statt der gewaehlten 123 456 789) - Abbruch "
         "vor Nachricht 3",
         K::MsgOtherDevice, {}, {}},
        {{V::AnderesGeraet{123456789, 123456789, "10.0.0.2:9001"}},
         "An 10.0.0.2:9001 antwortet ein anderes Geraet: ID 123 456 789 wie gewaehlt, aber nicht der dazu in "
         "hosts.txt gemerkte Schluessel (moeglicher Angriff) - Abbruch vor Nachricht 3",
         K::MsgOtherDevice, {}, {}},
        {{V::EigenerRechner{"127.0.0.1:9001"}},
         "An 127.0.0.1:9001 antwortet dieser Rechner selbst (Schluessel = eigener host.key) - Abbruch vor Nachricht "
         "3, kein Verbinden zu sich selbst",
         K::MsgSelf, {}, {}},
        {{V::Adressfehler{"nirgends:9001", "Name or service not known"}},
         "Adresse nirgends:9001: Name or service not known", K::ErrorAddress, {{"{n}", "nirgends:9001"}},
         "Name or service not known"},
        {{V::Adressfehler{"leer:9001", std::nullopt}}, "Adresse leer:9001 ergibt kein Ziel", K::ErrorAddress,
         {{"{n}", "leer:9001"}}, {}},
        {{V::Verbinden{ECONNREFUSED, "127.0.0.1:1", "Connection refused"}},
         "Verbindung zu 127.0.0.1:1: Connection refused", K::ErrorConnectRefused, {}, {}},
        {{V::Verbinden{ETIMEDOUT, "127.0.0.1:1", "Connection timed out"}},
         "Verbindung zu 127.0.0.1:1: Connection timed out", K::ErrorTimeout, {}, {}},
        {{V::Verbinden{EAGAIN, "127.0.0.1:1", "Resource temporarily unavailable"}},
         "Verbindung zu 127.0.0.1:1: Resource temporarily unavailable", K::ErrorTimeout, {}, {}},
        {{V::Verbinden{ENETUNREACH, "127.0.0.1:1", "Network is unreachable"}},
         "Verbindung zu 127.0.0.1:1: Network is unreachable", K::ErrorNoConnection, {}, "Network is unreachable"},
        {{V::Handschlag{true, "Nachricht 2: Laenge: Frist fuer den Handschlag abgelaufen", std::nullopt}},
         "Handschlag: Nachricht 2: Laenge: Frist fuer den Handschlag abgelaufen", K::ErrorTimeout, {}, {}},
        {{V::Handschlag{false, "Nachricht 2: Laenge: Connection reset by peer", "Connection reset by peer"}},
         "Handschlag: Nachricht 2: Laenge: Connection reset by peer", K::ErrorHandshake, {},
         "Connection reset by peer"},
    };
    for (const auto& f : faelle) {
        const Meldung m = fehler_meldung(f.fehler);
        EXPECT_EQ(m.detail, f.detail);
        // The plain text function must give the same words as the detail of the Meldung, so a log
        // line reads alike whichever one wrote it.
        EXPECT_EQ(verbindungsfehler_text(f.fehler), f.detail);
        EXPECT_EQ(m.kennung, f.kennung) << f.detail;
        EXPECT_EQ(m.werte, f.werte) << f.detail;
        EXPECT_EQ(m.zusatz, f.zusatz) << f.detail;
        // False even for kinds that do last, such as a damaged key file: fehler_meldung leaves the
        // flag alone, and meldung_bleibt decides by the key.
        EXPECT_FALSE(m.bleibt) << f.detail;
    }
}

TEST(Meldung, BleibendeKennungen) {
    // Paired by index with nummern below, so an entry added, removed or moved in one list needs
    // the same change in the other. The loop runs over the length of this one.
    const K bleibend[] = {K::KeyFileDamaged, K::FileNotUtf8, K::FileNotWritable, K::StorageUnavailable,
                          K::MsgRefused, K::MsgNoAnswer, K::MsgTooManyAttempts, K::MsgHostOutdated,
                          K::MsgHostProofBad, K::MsgOtherDevice, K::MsgIdNotFound, K::MsgDeviceRemoved,
                          K::MsgHostUnverified, K::MsgHostQuit, K::MsgHostSharingOff, K::MsgHostRemovedYou,
                          K::MsgSelf};
    // The numbers of the keys as the connection's texts know them.
    const uint16_t nummern[] = {100, 102, 103, 104, 209, 210, 211, 212, 213, 214, 215, 255, 259, 260, 261, 262, 263};
    for (size_t i = 0; i < std::size(bleibend); ++i) {
        EXPECT_EQ(uint16_t(bleibend[i]), nummern[i]);
        // The flag is false here, so the key alone must make the message last.
        EXPECT_TRUE(meldung_bleibt(Meldung{{}, "", {}, bleibend[i], false}));
    }
    // The opposite case: these keys do not last by themselves, but the flag set to true makes any
    // of them last. A message therefore stays if either its key or its flag says so.
    for (K k : {K::ConnectionLost, K::ErrorConnectRefused, K::ErrorTimeout, K::FileUnreadable, K::ErrorAddress,
                K::ErrorNoConnection, K::ErrorHandshake, K::ErrorProtocol}) {
        EXPECT_FALSE(meldung_bleibt(Meldung{{}, "", {}, k, false}));
        EXPECT_TRUE(meldung_bleibt(Meldung{{}, "", {}, k, true}));
    }
    // A host whose identity changed lasts too (the changed-key rule).
    EXPECT_EQ(uint16_t(K::MsgHostIdentityChanged), 390);
    EXPECT_TRUE(meldung_bleibt(Meldung{{}, "", {}, K::MsgHostIdentityChanged, false}));
    EXPECT_EQ(uint16_t(K::ConnectionLost), 32);
    EXPECT_EQ(uint16_t(K::ErrorHandshake), 107);
}

TEST(Meldung, Sitzungsende) {
    struct Fall {
        uint8_t grund;
        K kennung;
        std::string grundtext;
    };
    // Reasons 0, 1 and 2 have a key and wording of their own. An unknown one such as 7 is treated
    // like 0, but the log text keeps its number.
    const Fall faelle[] = {
        {0, K::MsgHostQuit, "wurde beendet"},
        {1, K::MsgHostSharingOff, "hat die Freigabe ausgeschaltet"},
        {2, K::MsgHostRemovedYou, "hat dieses Geraet entfernt"},
        {7, K::MsgHostQuit, "endet (unbekannter Grund 7, gilt wie beendet)"},
    };
    for (const auto& f : faelle) {
        const Meldung m = sitzungsende_text(f.grund, "Atelier", "127.0.0.1:9001");
        EXPECT_EQ(m.kennung, f.kennung);
        EXPECT_EQ(m.detail, "Sitzung mit Atelier (127.0.0.1:9001) zu Ende: der Host " + f.grundtext +
                                " (Abschied, Grund " + std::to_string(f.grund) +
                                ") - keine automatische Neuverbindung");
        EXPECT_EQ(m.werte, (Werte{{"{n}", "Atelier"}}));
        EXPECT_FALSE(m.zusatz);
        // The flag stays false, and the message lasts through its key, as the next check shows.
        EXPECT_FALSE(m.bleibt);
        EXPECT_TRUE(meldung_bleibt(m));
    }
}

TEST(Verbinden, ZielOhneLauscherWirdAbgelehnt) {
    uint16_t port;
    {
        // The listener lives only in this block. Its end closes the port, so the connection
        // attempt below meets a port number that is valid but has no listener.
        test::Lauscher l;  // a port that was free a moment ago
        port = l.port();
    }
    auto r = tcp_verbinden("127.0.0.1:" + std::to_string(port));
    auto* f = std::get_if<Verbindungsfehler>(&r);
    ASSERT_NE(f, nullptr);
    const Meldung m = fehler_meldung(*f);
    EXPECT_EQ(m.kennung, K::ErrorConnectRefused);
    // Checked before the detail because the two differ on purpose: the system's reason belongs in
    // the log text and not in the extra reason.
    EXPECT_FALSE(m.zusatz);  // the interface shows only "Host refused the connection"
    // Only the beginning is compared, since the rest is the system's own error text.
    EXPECT_EQ(m.detail.rfind("Verbindung zu 127.0.0.1:" + std::to_string(port) + ": ", 0), 0u);
}

TEST(Verbinden, AdressenFormen) {
    test::Lauscher l;
    // Once as the listener's own address and once by name, so that both a ready address and one
    // that must be resolved first are covered.
    for (const std::string& ziel : {l.adresse(), "localhost:" + std::to_string(l.port())}) {
        auto r = tcp_verbinden(ziel);
        ASSERT_TRUE(std::holds_alternative<Socket>(r)) << ziel;
        // Taking the connection proves that it reached this listener, and it leaves the queue
        // empty for the next round.
        test::Fd gegen = l.annehmen();
        EXPECT_GE(gegen.get(), 0);
    }
    // In turn: no port at all, an IPv6 bracket that is never closed, an empty port and an empty
    // host. They must fail as address errors that carry the target exactly as given.
    for (const std::string& ziel : std::vector<std::string>{"ohne-port", "[::1", "127.0.0.1:", ":9001"}) {
        auto r = tcp_verbinden(ziel);
        auto* f = std::get_if<Verbindungsfehler>(&r);
        ASSERT_NE(f, nullptr) << ziel;
        const Meldung m = fehler_meldung(*f);
        EXPECT_EQ(m.kennung, K::ErrorAddress) << ziel;
        EXPECT_EQ(m.werte, (Werte{{"{n}", ziel}}));
        // Our own German reason stays in the log line: the interface shows
        // the address text in the user's language alone.
        EXPECT_FALSE(m.zusatz) << ziel << ": " << *m.zusatz;
        EXPECT_EQ(m.detail, "Adresse " + ziel + ": kein Host und Port");
    }
}

// Builds a target without name resolution, so a test can fix the addresses and their order itself.
// ip must be numeric and in the notation of familie; anything other than AF_INET6 is filled in as
// IPv4. port comes in host byte order.
Zieladresse zieladresse(int familie, const char* ip, uint16_t port) {
    Zieladresse z;
    if (familie == AF_INET6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&z.adresse);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        ::inet_pton(AF_INET6, ip, &a->sin6_addr);
        // The length is that of the family's own structure and not of the larger storage around
        // it, because the socket calls expect the size that fits the family.
        z.laenge = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&z.adresse);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        ::inet_pton(AF_INET, ip, &a->sin_addr);
        z.laenge = sizeof *a;
    }
    return z;
}

// A port on 127.0.0.1 that never answers: its listener's queue is full, so
// the kernel lets further connection requests go unanswered.
struct StummerPort {
    test::Fd lauscher{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    // The connection that occupies the queue. It is never accepted and must stay open as long as
    // the port is to keep silent.
    test::Fd wartend;
    // Stays 0 if the setup fails, which the test checks before it uses the port.
    uint16_t port = 0;
    StummerPort() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t l = sizeof a;
        // The port in a is 0, so the kernel picks a free one and getsockname reads it back. With a
        // backlog of 0, Linux still queues one finished connection, and wartend takes that place.
        if (::bind(lauscher.get(), reinterpret_cast<sockaddr*>(&a), l) != 0 || ::listen(lauscher.get(), 0) != 0 ||
            ::getsockname(lauscher.get(), reinterpret_cast<sockaddr*>(&a), &l) != 0)
            return;
        port = ntohs(a.sin_port);
        wartend = test::tcp_verbinden_lokal(port);
    }
};

// The addresses of a name are tried in turn, each with its own 2 s: one
// that refuses (IPv6 loopback where the host listens on IPv4 only) or does
// not answer gives way to the next; when none connects, the failure is the
// last address's, named by the target as given.
TEST(Verbinden, AdressenDerReiheNach) {
    test::Lauscher l;
    StummerPort stumm;
    ASSERT_NE(stumm.port, 0);
    // lehnt_ab uses the same port number on ::1, where this IPv4 listener does not hear, so the
    // two differ only in their address family.
    const Zieladresse hoert = zieladresse(AF_INET, "127.0.0.1", l.port());
    const Zieladresse lehnt_ab = zieladresse(AF_INET6, "::1", l.port());
    const Zieladresse schweigt = zieladresse(AF_INET, "127.0.0.1", stumm.port);
    // The two rows without a listener hold the same addresses in opposite order and expect
    // different errors: refused then silent ends as a time-out, silent then refused as a refusal.
    // This shows that the last address decides. Three rows try the silent port, so with 2 s each
    // the test takes about 6 s.
    const struct Fall {
        const char* was;
        std::vector<Zieladresse> adressen;
        std::optional<K> fehler;  // none: connected to the listener
    } faelle[] = {
        {"refused, then listening", {lehnt_ab, hoert}, std::nullopt},
        {"silent, then listening", {schweigt, hoert}, std::nullopt},
        {"listening first", {hoert, lehnt_ab}, std::nullopt},
        {"refused, then silent", {lehnt_ab, schweigt}, K::ErrorTimeout},
        {"silent, then refused", {schweigt, lehnt_ab}, K::ErrorConnectRefused},
        {"no address", {}, K::ErrorAddress},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.was);
        // The name passed here matches none of the ports. It serves the error texts only, while
        // the connection goes to the addresses in the list.
        auto r = der_reihe_nach_verbinden("localhost:9101", f.adressen);
        if (!f.fehler) {
            ASSERT_TRUE(std::holds_alternative<Socket>(r)) << fehler_meldung(std::get<Verbindungsfehler>(r)).detail;
            // Takes the connection out of the listener's queue, so that the check after the loop
            // can find any surplus one.
            EXPECT_GE(l.annehmen().get(), 0);
            continue;
        }
        auto* v = std::get_if<Verbindungsfehler>(&r);
        ASSERT_NE(v, nullptr);
        const Meldung m = fehler_meldung(*v);
        EXPECT_EQ(m.kennung, *f.fehler) << m.detail;
        // An empty list never gets as far as a connection, so there is no system error to quote
        // and the text is fixed. Otherwise the system's text follows the prefix.
        if (*f.fehler == K::ErrorAddress) {
            EXPECT_EQ(m.detail, "Adresse localhost:9101 ergibt kein Ziel");
        } else {
            EXPECT_EQ(m.detail.rfind("Verbindung zu localhost:9101: ", 0), 0u) << m.detail;
        }
    }
    // With a wait of 0 a negative descriptor means that nothing is queued. In the row that reaches
    // the listener first, no second connection may have been made either.
    EXPECT_LT(l.annehmen(0).get(), 0) << "each connection was taken once";
}

// A port outside 1..65535 is refused before any connection, also one that
// would wrap onto a port that listens.
TEST(Verbinden, PortAusserhalbDesBereichs) {
    test::Lauscher l;
    // Cut to 16 bits, the first two would be the listener's own port again: 40000 + 65536 = 105536
    // becomes 40000. The others cover zero, a signed zero, a negative number, a service name and a
    // plain number above the range.
    const std::vector<std::string> ports = {std::to_string(l.port() + 65536), std::to_string(l.port() + 2 * 65536),
                                            "0", "+0", "-1", "http", "70000"};
    for (const std::string& port : ports) {
        // Both notations are tried, because host and port are separated differently when the
        // address stands in brackets.
        for (const std::string& ziel : {"127.0.0.1:" + port, "[::1]:" + port}) {
            auto r = tcp_verbinden(ziel);
            auto* f = std::get_if<Verbindungsfehler>(&r);
            ASSERT_NE(f, nullptr) << ziel;
            const Meldung m = fehler_meldung(*f);
            EXPECT_EQ(m.kennung, K::ErrorAddress) << ziel;
            EXPECT_EQ(m.werte, (Werte{{"{n}", ziel}}));
            // The streamed text is evaluated only when the check fails, which is exactly when
            // zusatz holds a value to dereference.
            EXPECT_FALSE(m.zusatz) << ziel << ": " << *m.zusatz;
            // Differs from the text for a target that cannot be split: here host and port were
            // found, and the port itself is at fault, also when it is not a number.
            EXPECT_EQ(m.detail, "Adresse " + ziel + ": Port nicht zwischen 1 und 65535");
        }
    }
    // Must come before the valid connection below, which would otherwise be waiting here. An empty
    // queue shows that no wrapped port number got through to the listener.
    EXPECT_LT(l.annehmen(0).get(), 0);
    // The whole range stays open, a leading plus sign included.
    auto r = tcp_verbinden("127.0.0.1:+" + std::to_string(l.port()));
    EXPECT_TRUE(std::holds_alternative<Socket>(r));
    EXPECT_GE(l.annehmen().get(), 0);
}

}  // namespace
}  // namespace vx
