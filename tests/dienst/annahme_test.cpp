/*
 * Runs the host's accept thread on a real loopback socket and checks whom it serves, evicts or
 * turns away. The callbacks take the place of the handshake and write what they see into one
 * shared Beobachtung under its mutex; the tests open clients from chosen 127.0.0.x addresses and
 * wait on its condition variable for the expected state. Evicted connections are recognised by
 * their client port. Each fixture test calls starten first, and TearDown stops the accept thread,
 * closes the clients and waits for the connection threads before it frees anything.
 */
#include "host/service/annahme.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/werkzeug/netz.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using vx::host::AnnahmeVorgabe;

namespace {

// Binds to port 0, so the system picks a free port, which is read back through getsockname and
// handed out. Returns -1 if binding or listening fails.
int lauschen(uint16_t& port) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 128) != 0) return -1;
    socklen_t l = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
    port = ntohs(a.sin_port);
    return s;
}

// A client connection from 127.0.0.<von>.
int verbinden(uint16_t port, int von) { return vx::test::tcp_verbinden_von(port, 0x7F000000u | uint32_t(von)).loslassen(); }

// The client's own port is what the host sees as the peer port, so it links a client socket to an
// entry in verdraengt.
uint16_t lokaler_port(int s) {
    sockaddr_in a{};
    socklen_t l = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
    return ntohs(a.sin_port);
}

// True when the peer closed the connection within the time.
bool geschlossen_binnen(int s, std::chrono::milliseconds zeit) {
    // Waits for a single event: end of stream or an error counts as closed, while a received byte
    // counts as still open.
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(zeit.count())) <= 0) return false;
    char c;
    return ::recv(s, &c, 1, 0) <= 0;
}

// What the handlers and the flood report saw.
struct Beobachtung {
    // Guards the fields below, which the accept thread, the connection threads and the test all
    // touch.
    std::mutex m;
    std::condition_variable cv;
    // Handlers that have started and not yet ended; tests wait on it to know that a connection has
    // really arrived.
    int laufend = 0;
    bool platz_sofort_frei = false;  // handlers release their slot at once
    std::set<uint16_t> verdraengt;   // client ports whose slot was evicted
    long andrang_verdraengt = 0, andrang_abgewiesen = 0;
    std::string letzter_abgewiesen, letzter_verdraengt;
    int zugelassen = 0, beendet = 0;
    bool darf_ablehnen = false;

    // The accept thread reads the flags under `m`; so are they written.
    void setzen(bool& flag, bool wert) {
        std::lock_guard l(m);
        flag = wert;
    }

    // The condition runs with `m` held, so it may read the fields directly but must not lock
    // again. Returns false if it is still unmet when the time is up.
    template <typename P>
    bool warten(P bedingung, std::chrono::milliseconds zeit = 5s) {
        std::unique_lock l(m);
        return cv.wait_for(l, zeit, bedingung);
    }
};

std::string text(const sockaddr_in* a) {
    char puffer[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a->sin_addr, puffer, sizeof puffer);
    return puffer;
}

// Stands in for a handshake that lasts until the client closes or the host shuts the socket down.
// The handler closes the socket itself, and the result of vx_platz_frei tells it whether its slot
// had been evicted.
void bedienen(vx::host::Verbindung* v, int s, const sockaddr_in* gegen, void* nutzer) {
    auto* b = static_cast<Beobachtung*>(nutzer);
    bool sofort;
    {
        std::lock_guard l(b->m);
        sofort = b->platz_sofort_frei;
    }
    // The slot is given back before laufend is raised, so a test that sees the new count knows the
    // slot is free again.
    if (sofort) vx_platz_frei(v);
    {
        std::lock_guard l(b->m);
        ++b->laufend;
        b->cv.notify_all();
    }
    char c;
    while (::recv(s, &c, 1, 0) > 0) {
    }
    // The "handshake" ended: an evicted one ends by the shutdown.
    int verdraengt = vx_platz_frei(v);
    ::close(s);
    // Eviction and the end of the handler are recorded under one lock, so a waiting test sees both
    // together.
    std::lock_guard l(b->m);
    if (verdraengt) b->verdraengt.insert(ntohs(gegen->sin_port));
    --b->laufend;
    b->cv.notify_all();
}

// Counts are added up because a flood may be reported in several parts. An address is read just
// when its count is not zero.
void andrang(long verdraengt, const sockaddr_in* lv, long abgewiesen, const sockaddr_in* la, void* nutzer) {
    auto* b = static_cast<Beobachtung*>(nutzer);
    std::lock_guard l(b->m);
    b->andrang_verdraengt += verdraengt;
    b->andrang_abgewiesen += abgewiesen;
    if (verdraengt) b->letzter_verdraengt = text(lv);
    if (abgewiesen) b->letzter_abgewiesen = text(la);
    b->cv.notify_all();
}

// Returning 0 refuses the connection. Refusals are not counted, so zugelassen holds admissions
// alone.
int darf(void* nutzer) {
    auto* b = static_cast<Beobachtung*>(nutzer);
    std::lock_guard l(b->m);
    if (b->darf_ablehnen) return 0;
    ++b->zugelassen;
    return 1;
}

void fertig(void* nutzer) {
    auto* b = static_cast<Beobachtung*>(nutzer);
    std::lock_guard l(b->m);
    ++b->beendet;
    b->cv.notify_all();
}

class AnnahmeTest : public ::testing::Test {
protected:
    // Must run before neu, which needs the port. The accept side takes over the listening socket
    // here and closes it on stopping, so the fixture does not close it.
    void starten(int plaetze, int je_adresse, bool mit_darf = false) {
        lausch = lauschen(port);
        ASSERT_GE(lausch, 0);
        AnnahmeVorgabe v;
        v.plaetze = plaetze;
        v.je_adresse = je_adresse;
        v.bedienen = bedienen;
        v.andrang = andrang;
        v.nutzer = &beob;
        // Both callbacks are set together, since a setup with just one of them is rejected.
        if (mit_darf) {
            v.darf = darf;
            v.fertig = fertig;
        }
        annahme = vx_annahme_neu(lausch, &v);
        ASSERT_NE(annahme, nullptr);
    }
    void TearDown() override {
        // No new connection threads once the accept thread is gone; then
        // every handler ends when its client closes.
        vx_annahme_stoppen(annahme);
        // Waits up to 500 * 2 ms = 1 s for the accept thread to end.
        for (int i = 0; i < 500 && !vx::host::annahme_beendet(annahme); ++i) std::this_thread::sleep_for(2ms);
        EXPECT_TRUE(vx::host::annahme_beendet(annahme));
        // Closing the clients ends the handlers' recv loops. The wait below, up to 5 s, must reach
        // zero because the handlers still write into beob, which goes away with the fixture.
        for (int c : clients) ::close(c);
        for (int i = 0; i < 2500 && vx::host::annahme_laufende_faeden(annahme) > 0; ++i)
            std::this_thread::sleep_for(2ms);
        EXPECT_EQ(vx::host::annahme_laufende_faeden(annahme), 0);
        vx_annahme_freigeben(annahme);
    }
    int neu(int von) {
        int c = verbinden(port, von);
        clients.push_back(c);
        return c;
    }

    Beobachtung beob;
    uint16_t port = 0;
    int lausch = -1;
    vx::host::Annahme* annahme = nullptr;
    std::vector<int> clients;
};

TEST_F(AnnahmeTest, FuenfteVerbindungEinerAdresseVerdraengtDieAeltesteDieserAdresse) {
    starten(32, 4);
    int erste = neu(2);
    for (int i = 0; i < 3; ++i) neu(2);
    neu(3);  // another address holds a slot too; slots stay free beside them
    ASSERT_TRUE(beob.warten([&] { return beob.laufend == 5; }));
    neu(2);
    ASSERT_TRUE(beob.warten([&] { return beob.verdraengt.size() == 1; }));
    EXPECT_EQ(*beob.verdraengt.begin(), lokaler_port(erste));
    EXPECT_TRUE(geschlossen_binnen(erste, 2s));
    // Reported at once: the first report is not delayed.
    ASSERT_TRUE(beob.warten([&] { return beob.andrang_verdraengt == 1; }));
    EXPECT_EQ(beob.letzter_verdraengt, "127.0.0.2");
    EXPECT_EQ(beob.andrang_abgewiesen, 0);
}

TEST_F(AnnahmeTest, DreiunddreissigsteAdresseVerdraengtDenAeltestenPlatz) {
    starten(32, 4);
    int erste = neu(10);
    // Waiting for the first handler before opening the rest makes sure that its slot is the
    // oldest.
    ASSERT_TRUE(beob.warten([&] { return beob.laufend == 1; }));
    for (int i = 1; i < 32; ++i) neu(10 + i);
    ASSERT_TRUE(beob.warten([&] { return beob.laufend == 32; }));
    EXPECT_TRUE(beob.verdraengt.empty());
    neu(100);
    ASSERT_TRUE(beob.warten([&] { return beob.verdraengt.size() == 1; }));
    EXPECT_EQ(*beob.verdraengt.begin(), lokaler_port(erste));
}

// Handlers that free their slot but live on do not count against the slots, so a second limit
// applies: twice the slots, here 2 * 32 = 64 threads. The 65th connection is closed and reported
// as turned away, not as an eviction.
TEST_F(AnnahmeTest, MehrAlsDoppeltSovieleFaedenWieSlotsWerdenSofortGeschlossen) {
    beob.platz_sofort_frei = true;  // handshake done, the thread lives on
    starten(32, 4);
    for (int i = 0; i < 64; ++i) {
        neu(20 + i % 16);
        // Going one at a time keeps freed slots ahead of new arrivals; in a burst some could still
        // be held and cause evictions.
        ASSERT_TRUE(beob.warten([&] { return beob.laufend == i + 1; }));
    }
    EXPECT_EQ(vx::host::annahme_laufende_faeden(annahme), 64);
    int zuviel = neu(99);
    EXPECT_TRUE(geschlossen_binnen(zuviel, 2s));
    ASSERT_TRUE(beob.warten([&] { return beob.andrang_abgewiesen == 1; }));
    EXPECT_EQ(beob.letzter_abgewiesen, "127.0.0.99");
    EXPECT_TRUE(beob.verdraengt.empty());
}

TEST_F(AnnahmeTest, DarfLehntAbOhneHandschlagUndOhneMeldung) {
    starten(32, 4, true);
    beob.setzen(beob.darf_ablehnen, true);
    int c = neu(5);
    EXPECT_TRUE(geschlossen_binnen(c, 2s));
    beob.setzen(beob.darf_ablehnen, false);
    neu(5);
    ASSERT_TRUE(beob.warten([&] { return beob.laufend == 1; }));
    EXPECT_EQ(beob.zugelassen, 1);
    ::shutdown(clients.back(), SHUT_WR);
    // The client has shut down its sending side, so the handler's recv returns 0 and fertig
    // follows for the admitted connection.
    ASSERT_TRUE(beob.warten([&] { return beob.beendet == 1; }));
    // Leaves time for a late report, so that the zero below means that the refusal really produced
    // none.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(beob.andrang_abgewiesen, 0);
}

// Stopping must wake a thread blocked in poll without any client arriving, and must close the
// listening socket: new connections fail and the descriptor is no longer valid. TearDown stops
// once more, which must also do no harm.
TEST_F(AnnahmeTest, StoppenWecktDenFadenUndSchliesstDenPort) {
    starten(32, 4);
    std::this_thread::sleep_for(20ms);  // the thread waits in poll
    vx_annahme_stoppen(annahme);
    vx_annahme_stoppen(annahme);  // a second call does nothing
    for (int i = 0; i < 500 && !vx::host::annahme_beendet(annahme); ++i) std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(vx::host::annahme_beendet(annahme));
    EXPECT_EQ(verbinden(port, 1), -1);
    EXPECT_EQ(::fcntl(lausch, F_GETFD), -1);  // closed
}

// One case each: no handler, no slots, a negative limit per address, darf without fertig and
// fertig without darf.
TEST(AnnahmeVorgabe, UngueltigeVorgabenStartenNichtsUndLassenDenSocket) {
    uint16_t port;
    int s = lauschen(port);
    int flags = ::fcntl(s, F_GETFL);
    auto gueltig = [] {
        AnnahmeVorgabe v;
        v.plaetze = 32;
        v.je_adresse = 4;
        v.bedienen = bedienen;
        return v;
    };
    std::vector<AnnahmeVorgabe> faelle;
    faelle.push_back(gueltig()), faelle.back().bedienen = nullptr;
    faelle.push_back(gueltig()), faelle.back().plaetze = 0;
    faelle.push_back(gueltig()), faelle.back().je_adresse = -1;
    faelle.push_back(gueltig()), faelle.back().darf = darf;
    faelle.push_back(gueltig()), faelle.back().fertig = fertig;
    for (size_t i = 0; i < faelle.size(); ++i) {
        EXPECT_EQ(vx_annahme_neu(s, &faelle[i]), nullptr) << "Fall " << i;
        // Unchanged flags show that the socket is still open and that its mode was not altered; on
        // failure it stays with the caller, who closes it at the end.
        EXPECT_EQ(::fcntl(s, F_GETFL), flags);
    }
    EXPECT_EQ(vx_annahme_neu(s, nullptr), nullptr);
    vx_annahme_stoppen(nullptr);
    EXPECT_EQ(vx_platz_frei(nullptr), 0);
    ::close(s);
}

}  // namespace
