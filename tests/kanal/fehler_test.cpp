// The failure table: every broken handshake or record ends with the host's
// code or the viewer's Meldung, within its deadline.
#include "tests/werkzeug/kanalpaar.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <array>
#include <cstring>
#include <functional>

namespace vx::test {
namespace {

using namespace std::chrono_literals;

// Puts the little-endian u16 length in front of a handshake message: 31 bytes become 33 on the
// wire, starting with 1F 00.
Bytes gerahmt(ByteSpan nachricht) {
    Bytes b;
    ByteSchreiber(b).u16le_laenge_praefix(nachricht);
    return b;
}

// Reads one framed message with its own two-second deadline. A failure is recorded but does not
// stop the caller, which goes on with whatever was read.
Bytes lesen_gerahmt(int fd) {
    Handschlagkontext k{fd, Monoton::now() + 2s, {}};
    Bytes b;
    EXPECT_TRUE(handschlag_lesen(k, b));
    return b;
}

// --- Host: the codes of vx_chan_accept against a viewer played by hand ----

// A hand-driven initiator on the client end of a loopback pair; the host
// responds on the server end in its own thread.
struct HostGegenueber {
    TcpPaar p = tcp_paar();
    host::KanalZeiger kanal{vx_chan_anlegen()};
    krypto::Schluessel32 hs = neuer_schluessel();
    // Declared after the sockets, channel and key that the host thread uses. Members are destroyed
    // in reverse order, and a future from std::async waits for its thread, so the thread has ended
    // before those members go away.
    std::future<int> code;
    Ergebnis<NoiseInitiator> ini =
        NoiseInitiator::bauen(*noise_muster(noise::PROTOKOLLNAME), neuer_schluessel(), video_prolog());

    // The thread starts in the constructor body, when every member is already built. It holds
    // this, so the object must stay at its address until the host has finished.
    explicit HostGegenueber(int frist_ms = 1500) {
        code = std::async(std::launch::async, [this, frist_ms] {
            return host::kanal_annehmen(kanal.get(), p.server.get(), hs.data(), video_prolog().data(),
                                        video_prolog().size(), frist_ms);
        });
    }
    // The three steps share the initiator's state and must run in the order m1, m2, m3.
    void m1() { roh_senden(p.client.get(), gerahmt(*ini->schreiben({}))); }
    void m2() { ASSERT_TRUE(ini->lesen(lesen_gerahmt(p.client.get()))); }
    // Returned without a frame so that a case can damage the message before sending it.
    Bytes m3() { return *ini->schreiben(Bytes{'V', 'X', 'N', '1'}); }
};

TEST(KanalFehler, HostCodesJeSchritt) {
    struct Fall {
        const char* name;
        std::function<void(HostGegenueber&)> zuschauer;
        int code;
    };
    // The expected code names the step that failed: -1 while receiving message 1, -2 for a message
    // 1 that is too short, -3 when message 2 cannot be formed, -5 while waiting for message 3 and
    // -6 when message 3 does not decrypt.
    const Fall faelle[] = {
        {"schweigt bis zur Frist", [](HostGegenueber&) {}, -1},
        {"schliesst vor Nachricht 1", [](HostGegenueber& h) { h.p.client.schliessen(); }, -1},
        {"schliesst mitten in Nachricht 1",
         [](HostGegenueber& h) {
             // The prefix announces 100 bytes but only three follow, so the host is waiting for
             // data when the line closes.
             roh_senden(h.p.client.get(), Bytes{100, 0, 1, 2, 3});
             h.p.client.schliessen();
         },
         -1},
        {"Nachricht 1 mit 8193 Byte angekuendigt",
         [](HostGegenueber& h) { roh_senden(h.p.client.get(), Bytes{0x01, 0x20}); }, -1},
        {"Nachricht 1 zu kurz", [](HostGegenueber& h) { roh_senden(h.p.client.get(), gerahmt(Bytes(31))); }, -2},
        {"Null-Ephemeral: Nachricht 2 nicht zu bilden",
         [](HostGegenueber& h) { roh_senden(h.p.client.get(), gerahmt(Bytes(32))); }, -3},
        {"schliesst nach Nachricht 2",
         [](HostGegenueber& h) {
             h.m1();
             h.m2();
             h.p.client.schliessen();
         },
         -5},
        {"Nachricht 3 mit 8193 Byte angekuendigt",
         [](HostGegenueber& h) {
             h.m1();
             h.m2();
             // The bytes 01 20 are the little-endian length 0x2001, which is 8193. No data needs
             // to follow.
             roh_senden(h.p.client.get(), Bytes{0x01, 0x20});
         },
         -5},
        {"Nachricht 3 kommt nicht",
         [](HostGegenueber& h) {
             h.m1();
             h.m2();
         },
         -5},
        {"Nachricht 3 mit gekipptem Bit",
         [](HostGegenueber& h) {
             h.m1();
             h.m2();
             Bytes m = h.m3();
             // The last 20 bytes are the four payload bytes and their 16-byte tag. The flipped bit
             // is therefore in the encrypted payload, and the static key in front of it stays
             // intact.
             m[m.size() - 20] ^= 0x80;
             roh_senden(h.p.client.get(), gerahmt(m));
         },
         -6},
        {"Nachricht 3 ohne Nutzlast-Tag",
         [](HostGegenueber& h) {
             h.m1();
             h.m2();
             Bytes m = h.m3();
             // Keeps the encrypted static key, 32 bytes plus a 16-byte tag, and drops the
             // encrypted payload with its tag.
             m.resize(48);
             roh_senden(h.p.client.get(), gerahmt(m));
         },
         -6},
    };
    for (const auto& f : faelle) {
        // Each case gets a fresh connection, keys and host thread, so no failure carries over into
        // the next.
        HostGegenueber h;
        f.zuschauer(h);
        // The accept ends by itself: at the failure, or at its deadline for
        // a viewer that says nothing.
        ASSERT_EQ(h.code.wait_for(60s), std::future_status::ready) << f.name;
        // Fetching the result also synchronises with the host thread, so the channel can be
        // inspected below without a race.
        EXPECT_EQ(h.code.get(), f.code) << f.name;
        EXPECT_FALSE(h.kanal->aufgebaut) << f.name;
        const uint8_t x = 0;
        const vx_teil t{&x, 1};
        // After a failed accept the channel must refuse to send, and must refuse even a read of
        // zero bytes, which needs no data and no target.
        EXPECT_EQ(vx_chan_send(h.kanal.get(), &t, 1), -1) << f.name;
        EXPECT_EQ(vx_chan_read(h.kanal.get(), nullptr, 0), -1) << f.name;
    }
}

// Too long a message is refused on its length alone, long before the
// deadline (a long one here, so that a busy machine's delays stay far below it).
TEST(KanalFehler, UeberlangeHandschlagnachrichtOhneWarten) {
    // Taken before the host starts, so the measured time can only be too long. With a 60-second
    // deadline, finishing in under 30 shows that the host did not wait for it.
    const auto t0 = Monoton::now();
    HostGegenueber h(60000);
    roh_senden(h.p.client.get(), Bytes{0x01, 0x20});
    EXPECT_EQ(h.code.get(), -1);
    EXPECT_LT(Monoton::now() - t0, 30s);
}

TEST(KanalFehler, HostGibtNachFuenfSekundenAuf) {
    TcpPaar p = tcp_paar();
    host::KanalZeiger k(vx_chan_anlegen());
    const auto s = neuer_schluessel();
    const auto t0 = Monoton::now();
    // This call takes no deadline, so the built-in one applies. The client end stays open and
    // silent in p, which leaves the deadline as the only way out.
    EXPECT_EQ(vx_chan_accept(k.get(), p.server.get(), s.data(), nullptr, 0), -1);
    const auto dauer = Monoton::now() - t0;
    // Not before the five seconds; a busy machine may add to them.
    EXPECT_GE(dauer, 4900ms);
    // The upper bound leaves four seconds of slack for a slow machine.
    EXPECT_LT(dauer, 9s);
}

// --- Viewer: the Meldung of each failure against a host played by hand ---

struct ZuschauerGegenueber {
    TcpPaar p = tcp_paar();
    krypto::Schluessel32 zs = neuer_schluessel();
    // The responder's handshake state, started with false for the initiator flag. It has to read
    // message 1 before it can write message 2.
    noise::Handschlagzustand antwort;
    Bytes m1;
    ZuschauerGegenueber() { noise::handschlag_beginnen(antwort, false, neuer_schluessel(), video_prolog()); }

    // Runs the given host script in a second thread while the viewer's handshake runs in the
    // calling one. The script must end by itself, because the result is returned only after it
    // has.
    OderVerbindungsfehler<SichererKanal> fuehren(std::function<void(ZuschauerGegenueber&)> host,
                                                  std::chrono::milliseconds frist = 1500ms) {
        auto h = std::async(std::launch::async, [&] { host(*this); });
        HandschlagVorgabe v;
        v.statisch = &zs;
        v.prolog = video_prolog();
        v.frist = Monoton::now() + frist;
        // The descriptor is released from the pair and handed to the new Socket, so that only one
        // owner closes it.
        auto r = handschlag_fuehren(Socket(p.client.loslassen()), v);
        // The thread refers to this object and to the parameter by reference, so it has to be
        // joined before either goes out of scope.
        h.get();
        return r;
    }
    void m1_lesen() {
        m1 = lesen_gerahmt(p.server.get());
        uint8_t n[64];
        size_t l = 0;
        ASSERT_TRUE(noise::handschlag_lesen(antwort, m1, n, sizeof n, l));
    }
    Bytes m2_bauen() {
        // 96 bytes is message 2 with an empty payload: 32 for the ephemeral key, 48 for the
        // encrypted static key and 16 for the payload's tag.
        Bytes m(96);
        size_t l = 0;
        EXPECT_TRUE(noise::handschlag_schreiben(antwort, {}, m.data(), m.size(), l));
        return m;
    }
};

TEST(KanalFehler, ZuschauerMeldungJeSchritt) {
    struct Fall {
        const char* name;
        std::function<void(ZuschauerGegenueber&)> host;
        std::string detail;
        TextKennung kennung;
    };
    // The expected text records how far the viewer got: "Laenge" while reading the length prefix,
    // "Daten" while reading the body, and neither once the message has arrived whole. In the first
    // case the socket stays open in z, so the deadline ends the wait and not a closed line.
    const Fall faelle[] = {
        {"Host antwortet nie", [](ZuschauerGegenueber& z) { z.m1_lesen(); },
         "Handschlag: Nachricht 2: Laenge: Frist fuer den Handschlag abgelaufen", TextKennung::ErrorTimeout},
        {"Host schliesst vor Nachricht 2",
         [](ZuschauerGegenueber& z) {
             z.m1_lesen();
             z.p.server.schliessen();
         },
         "Handschlag: Nachricht 2: Laenge: Leitung zu", TextKennung::ErrorHandshake},
        {"Host schliesst mitten in Nachricht 2",
         [](ZuschauerGegenueber& z) {
             z.m1_lesen();
             // Of the 98 framed bytes 40 are sent: the complete prefix and 38 bytes of the body.
             // The temporaries behind the span live until the end of the statement, so the span
             // stays valid during the send.
             roh_senden(z.p.server.get(), ByteSpan(gerahmt(z.m2_bauen())).first(40));
             z.p.server.schliessen();
         },
         "Handschlag: Nachricht 2: Daten: Leitung zu", TextKennung::ErrorHandshake},
        {"Nachricht 2 zu kurz",
         [](ZuschauerGegenueber& z) {
             z.m1_lesen();
             // One byte below the minimum of 96. The frame is built around the shortened message,
             // so the prefix matches and the length check itself is what fails.
             roh_senden(z.p.server.get(), gerahmt(ByteSpan(z.m2_bauen()).first(95)));
         },
         "Handschlag: Nachricht 2: Nachricht zu kurz (95 Byte)", TextKennung::ErrorHandshake},
        {"Nachricht 2 mit gekipptem Bit",
         [](ZuschauerGegenueber& z) {
             z.m1_lesen();
             Bytes m = z.m2_bauen();
             // Byte 50 lies in the encrypted static key, which occupies bytes 32 to 79.
             m[50] ^= 1;
             roh_senden(z.p.server.get(), gerahmt(m));
         },
         "Handschlag: Nachricht 2: Entschluesselung fehlgeschlagen", TextKennung::ErrorHandshake},
        {"Nachricht 2 mit Null-Ephemeral",
         [](ZuschauerGegenueber& z) {
             z.m1_lesen();
             Bytes m = z.m2_bauen();
             // Only the ephemeral key is overwritten; the length stays right, so the failure comes
             // from the key exchange and is reported with the same text as a flipped bit.
             std::fill_n(m.begin(), 32, 0);
             roh_senden(z.p.server.get(), gerahmt(m));
         },
         "Handschlag: Nachricht 2: Entschluesselung fehlgeschlagen", TextKennung::ErrorHandshake},
    };
    for (const auto& f : faelle) {
        ZuschauerGegenueber z;
        // The detail tells the failure from the deadline's time-out.
        auto r = z.fuehren(f.host);
        auto* fehler = std::get_if<Verbindungsfehler>(&r);
        ASSERT_NE(fehler, nullptr) << f.name;
        const Meldung m = fehler_meldung(*fehler);
        EXPECT_EQ(m.detail, f.detail) << f.name;
        EXPECT_EQ(m.kennung, f.kennung) << f.name;
        EXPECT_FALSE(m.zusatz) << f.name;  // no socket error was met
        EXPECT_FALSE(meldung_bleibt(m)) << f.name;
    }
}

TEST(KanalFehler, FristSchonVorbeiGibtDenNacktenText) {
    ZuschauerGegenueber z;
    // With no time left the viewer gives up at message 1, so the host script has nothing to do.
    // The text has no "Laenge" or "Daten" part because no read had begun.
    auto r = z.fuehren([](ZuschauerGegenueber&) {}, 0ms);
    auto* f = std::get_if<Verbindungsfehler>(&r);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(verbindungsfehler_text(*f), "Handschlag: Nachricht 1: Frist fuer den Handschlag abgelaufen");
    EXPECT_EQ(fehler_meldung(*f).kennung, TextKennung::ErrorTimeout);
}

TEST(KanalFehler, RestzeitWirdNieZuKeinerFrist) {
    struct Fall {
        std::chrono::nanoseconds rest;
        time_t s;
        suseconds_t us;
    };
    // The remaining time is cut down to whole microseconds but never below one, since a zero
    // timeval as a socket timeout means waiting forever. So 400 ns becomes 1 us, 1999 ns also 1
    // us, and 2999999999 ns becomes 2 s and 999999 us.
    const Fall faelle[] = {{400ns, 0, 1}, {0ns, 0, 1}, {1999ns, 0, 1}, {2500us, 0, 2500}, {2999999999ns, 2, 999999}};
    for (const auto& f : faelle) {
        const timeval tv = handschlag_zeitlimit(f.rest);
        EXPECT_EQ(tv.tv_sec, f.s) << f.rest.count();
        EXPECT_EQ(tv.tv_usec, f.us) << f.rest.count();
    }
}

TEST(KanalFehler, ZuruecksetzenDurchDenHostWirdAlsSocketfehlerGemeldet) {
    ZuschauerGegenueber z;
    auto r = z.fuehren([](ZuschauerGegenueber& h) {
        h.m1_lesen();
        // Lingering switched on with zero seconds makes the close send a reset, so the viewer's
        // read fails with an error instead of seeing end of stream. It must be set before the
        // close.
        const linger hart{1, 0};  // close with a reset
        setsockopt(h.p.server.get(), SOL_SOCKET, SO_LINGER, &hart, sizeof hart);
        h.p.server.schliessen();
    });
    auto* f = std::get_if<Verbindungsfehler>(&r);
    ASSERT_NE(f, nullptr);
    const Meldung m = fehler_meldung(*f);
    EXPECT_EQ(m.kennung, TextKennung::ErrorHandshake);
    // The system's wording is not fixed here; the test requires it to be present and to form the
    // end of the detail.
    ASSERT_TRUE(m.zusatz);
    EXPECT_EQ(m.detail, "Handschlag: Nachricht 2: Laenge: " + *m.zusatz);
}

// A host that closes right after message 3: the handshake is complete, the
// first read of the channel ends with the closed line.
TEST(KanalFehler, HostSchliesstNachNachrichtDrei) {
    Kanalpaar v = kanalpaar();
    ASSERT_TRUE(v.zuschauer);
    v.host_socket.schliessen();
    uint8_t kennung[4];
    // Both handshakes are already complete, so the close shows up as an ordinary end of stream at
    // the next record's length.
    auto r = datensatz_empfangen(*v.zuschauer, kennung, 4);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.fehler().art, EmpfangsArt::Ende);
    EXPECT_EQ(r.fehler().text, "Laenge: Leitung zu");
}

// The check between message 2 and 3 may refuse the host: its failure is the outcome.
TEST(KanalFehler, PruefungVorNachrichtDreiBrichtAb) {
    TcpPaar p = tcp_paar();
    host::KanalZeiger k(vx_chan_anlegen());
    const auto hs = neuer_schluessel();
    // The future is declared after everything the thread uses by reference. If an assertion leaves
    // the test early, its destructor waits for the thread before those objects are destroyed.
    auto code = std::async(std::launch::async, [&] {
        return host::kanal_annehmen(k.get(), p.server.get(), hs.data(), video_prolog().data(), video_prolog().size(),
                                    1500);
    });
    const auto zs = neuer_schluessel();
    HandschlagVorgabe v;
    v.statisch = &zs;
    v.prolog = video_prolog();
    v.frist = Monoton::now() + HANDSCHLAG_FRIST;
    krypto::Schluessel32 gesehen{};
    // The callback receives the host's static key and supplies the payload of message 3, or an
    // error that ends the handshake. Returning the error here means message 3 is not sent.
    v.nachricht3 = [&](const krypto::Schluessel32& host) -> OderVerbindungsfehler<Bytes> {
        gesehen = host;
        return Verbindungsfehler{Verbindungsfehler::EigenerRechner{"127.0.0.1:9001"}};
    };
    auto r = handschlag_fuehren(Socket(p.client.loslassen()), v);
    auto* f = std::get_if<Verbindungsfehler>(&r);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fehler_meldung(*f).kennung, TextKennung::MsgSelf);
    // The key handed to the check is the public half of the host's own key, so a decision based on
    // it concerns the real peer.
    EXPECT_EQ(gesehen, krypto::x25519_oeffentlich(hs));
    EXPECT_EQ(code.get(), -5);  // the host never got message 3
}

// An input channel bound to another video handshake cannot complete.
TEST(KanalFehler, FalscherPrologDesEingabekanals) {
    // The two hashes differ in one byte, which gives prologues of equal length but different
    // content.
    krypto::Hash32 bild_a{}, bild_b{};
    bild_a[0] = 1;
    bild_b[0] = 2;
    const auto pa = draht::prolog_eingabe(bild_a), pb = draht::prolog_eingabe(bild_b);
    ASSERT_EQ(pa.size(), 83u);
    Kanalpaar v = kanalpaar({.host_prolog = pa, .zuschauer_prolog = pb, .host_frist_ms = 1500});
    ASSERT_TRUE(v.fehler);
    const Meldung m = fehler_meldung(*v.fehler);
    EXPECT_EQ(m.kennung, TextKennung::ErrorHandshake);
    // Message 1 carries nothing encrypted, so the host cannot notice the mismatch and still
    // answers. The viewer finds it when decrypting message 2, and the host is left waiting for
    // message 3.
    EXPECT_EQ(m.detail, "Handschlag: Nachricht 2: Entschluesselung fehlgeschlagen");
    EXPECT_EQ(v.host_code, -5);

    // The counter-check: with the same prologue on both sides the handshake completes, so the
    // failure above comes from the prologue alone.
    Kanalpaar gut = kanalpaar({.host_prolog = pa, .zuschauer_prolog = pa});
    EXPECT_EQ(gut.host_code, 0);
    EXPECT_TRUE(gut.zuschauer);
}

// --- Records ---------------------------------------------------------------

TEST(KanalFehler, KaputteSaetzeBeimZuschauer) {
    struct Fall {
        const char* name;
        // Gets the host's real sending state, so a record is genuine, with the right key and
        // nonce, until the case damages it.
        std::function<Bytes(noise::Chiffrezustand&)> satz;  // what the host puts on the wire
        bool schliessen;
        EmpfangsArt art;
        std::string text;
    };
    const Fall faelle[] = {
        {"Laenge 15", [](noise::Chiffrezustand&) { return Bytes{15, 0}; }, false, EmpfangsArt::Ungueltig,
         "Datensatz nicht echt - abgebrochen"},
        {"gekipptes Bit im Chiffrat",
         [](noise::Chiffrezustand& c) {
             Bytes s = satz_bauen(c, Bytes(100, 7));
             // Offset 10 is the ninth ciphertext byte, behind the two length bytes. The whole
             // record has 118 bytes: 2 for the length, 100 of text and 16 of tag.
             s[10] ^= 0x20;
             return s;
         },
         false, EmpfangsArt::Ungueltig, "Datensatz nicht echt - abgebrochen"},
        {"gekipptes Bit im Tag",
         [](noise::Chiffrezustand& c) {
             Bytes s = satz_bauen(c, Bytes(100, 7));
             s.back() ^= 1;
             return s;
         },
         false, EmpfangsArt::Ungueltig, "Datensatz nicht echt - abgebrochen"},
        {"Satz wiederholt",
         [](noise::Chiffrezustand& c) {
             // Ten bytes match the size of the reads below, so the first read uses up the first
             // copy exactly. The second copy then meets the next nonce and fails its tag check.
             Bytes s = satz_bauen(c, Bytes(10, 7));
             Bytes d = s;
             d.insert(d.end(), s.begin(), s.end());
             return d;
         },
         false, EmpfangsArt::Ungueltig, "Datensatz nicht echt - abgebrochen"},
        {"ueberlang: 65,536 Byte hinter der Laenge 65,535",
         [](noise::Chiffrezustand& c) {
             // 65519 bytes of text plus the 16-byte tag make 65535, the largest value a u16 length
             // can hold.
             Bytes s = satz_bauen(c, Bytes(65519, 7));
             s.insert(s.begin() + 2, 0x55);  // one byte more than the field allows
             return s;
         },
         false, EmpfangsArt::Ungueltig, "Datensatz nicht echt - abgebrochen"},
        {"Ende mitten in der Laenge", [](noise::Chiffrezustand&) { return Bytes{40}; }, true, EmpfangsArt::Ende,
         "Laenge: Leitung zu"},
        {"Ende mitten im Satz",
         [](noise::Chiffrezustand& c) {
             Bytes s = satz_bauen(c, Bytes(100, 7));
             // Leaves the length and 58 of the 116 bytes it announces, so the end is met while
             // reading data.
             s.resize(60);
             return s;
         },
         true, EmpfangsArt::Ende, "Daten: Leitung zu"},
    };
    for (const auto& f : faelle) {
        Kanalpaar v = kanalpaar();
        ASSERT_TRUE(v.zuschauer) << f.name;
        roh_senden(v.host_socket.get(), f.satz(v.host->senden));
        // The line is closed only where an end of stream is expected. Elsewhere it stays open, so
        // the error must come from the record itself.
        if (f.schliessen) v.host_socket.schliessen();
        Bytes aus(10);
        auto r = datensatz_empfangen(*v.zuschauer, aus.data(), aus.size());
        if (r) r = datensatz_empfangen(*v.zuschauer, aus.data(), aus.size());  // a repeated record fails second
        ASSERT_FALSE(r) << f.name;
        EXPECT_EQ(r.fehler().art, f.art) << f.name;
        EXPECT_EQ(r.fehler().text, f.text) << f.name;
        EXPECT_FALSE(klartext_lesen(*v.zuschauer, aus.data(), 1)) << f.name;  // the channel stays unusable
    }
}

TEST(KanalFehler, KaputteSaetzeBeimHost) {
    struct Fall {
        const char* name;
        std::function<Bytes(noise::Chiffrezustand&)> satz;
        bool schliessen;
    };
    const Fall faelle[] = {
        {"Laenge 15", [](noise::Chiffrezustand&) { return Bytes{15, 0}; }, false},
        {"gekipptes Bit",
         [](noise::Chiffrezustand& c) {
             Bytes s = satz_bauen(c, Bytes(100, 7));
             // Offset 30 lies in the ciphertext, behind the length and 28 untouched bytes.
             s[30] ^= 4;
             return s;
         },
         false},
        {"abgeschnitten",
         [](noise::Chiffrezustand& c) {
             Bytes s = satz_bauen(c, Bytes(100, 7));
             // The length still announces 116 bytes, but only 48 follow it.
             s.resize(50);
             return s;
         },
         true},
        {"ueberlang",
         [](noise::Chiffrezustand& c) {
             Bytes s = satz_bauen(c, Bytes(65519, 7));
             s.insert(s.begin() + 2, 0x55);
             return s;
         },
         false},
    };
    for (const auto& f : faelle) {
        Kanalpaar v = kanalpaar();
        ASSERT_TRUE(v.zuschauer) << f.name;
        roh_senden(v.zuschauer->socket.fd(), f.satz(v.zuschauer->senden));
        // Shuts down only the sending direction: the host sees end of stream while the viewer's
        // socket stays open.
        if (f.schliessen) shutdown(v.zuschauer->socket.fd(), SHUT_WR);
        Bytes aus(65519);
        // The read has its own two-second limit, so a host that wrongly waited for more data could
        // not hang the test.
        EXPECT_EQ(vx_chan_read_frist(v.host.get(), aus.data(), aus.size(), 2000), -1) << f.name;
        EXPECT_TRUE(v.host->gescheitert) << f.name;
        // The failure is permanent: a later read of a single byte is refused too.
        EXPECT_EQ(vx_chan_read(v.host.get(), aus.data(), 1), -1) << f.name;
    }
}

TEST(KanalFehler, NonceErschoepfung) {
    Kanalpaar v = kanalpaar();
    ASSERT_TRUE(v.zuschauer);
    // Sending: nothing leaves, the nonce stays.
    v.zuschauer->senden.nonce = noise::NONCE_ERSCHOEPFT;
    auto s = datensatz_senden(*v.zuschauer, Bytes{1, 2, 3});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.fehler().text, "Verschluesseln: Nonce erschoepft");
    // The counter must not move past its limit. Wrapping to 0 would use the same key and nonce
    // twice.
    EXPECT_EQ(v.zuschauer->senden.nonce, noise::NONCE_ERSCHOEPFT);
    // The host has nothing waiting, so no partial record went out either.
    EXPECT_EQ(vx_chan_liegt_an(v.host.get()), 0);

    v.host->senden.nonce = noise::NONCE_ERSCHOEPFT;
    const uint8_t x = 1;
    const vx_teil t{&x, 1};
    const uint64_t gesendet = v.host->gesendete_bytes;
    EXPECT_EQ(vx_chan_send(v.host.get(), &t, 1), -1);
    // The host's byte counter shows the same for the other direction: the refused send put nothing
    // on the wire.
    EXPECT_EQ(v.host->gesendete_bytes, gesendet);

    // Receiving: a state at 2^64-1 refuses every record.
    v.host->senden.nonce = 0;
    // The host sends a genuine record, but the viewer's own counter is used up. The refusal reads
    // the same as for a forged record.
    v.zuschauer->empfangen.nonce = noise::NONCE_ERSCHOEPFT;
    ASSERT_EQ(vx_chan_send(v.host.get(), &t, 1), 0);
    uint8_t y;
    auto r = datensatz_empfangen(*v.zuschauer, &y, 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.fehler().text, "Datensatz nicht echt - abgebrochen");

    // At 2^64-2 one more record can still be sent, which fixes the limit at exactly 2^64-1.
    v.zuschauer->senden.nonce = noise::NONCE_ERSCHOEPFT - 1;  // the last usable one
    ASSERT_TRUE(datensatz_senden(*v.zuschauer, Bytes{9}));
    // The record is already on its way, so the host's read fails because of its exhausted counter
    // and not for want of data.
    v.host->empfangen.nonce = noise::NONCE_ERSCHOEPFT;
    EXPECT_EQ(vx_chan_read_frist(v.host.get(), &y, 1, 2000), -1);
}

}  // namespace
}  // namespace vx::test
