// Floods and bad input on the video port: each ends its own connection; the
// session and a real viewer are served on.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "host/service/senden.h"
#include "host/vx_host.h"
#include "src/verbindung/noise.h"
#include "tests/dienst/motor.h"
#include "tests/werkzeug/netz.h"

using namespace std::chrono_literals;
using namespace vx;
using namespace vx::test;

namespace {

uint32_t adresse(int a, int b, int c) { return 0x7F000000u | uint32_t(a) << 16 | uint32_t(b) << 8 | uint32_t(c); }

// True when the host closed the connection within `frist` (bytes it sent
// before are read away).
bool vom_host_geschlossen(int s, std::chrono::milliseconds frist) {
    const auto ende = std::chrono::steady_clock::now() + frist;
    char puffer[512];
    while (std::chrono::steady_clock::now() < ende) {
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        ssize_t n = ::recv(s, puffer, sizeof puffer, 0);
        if (n <= 0) return true;
    }
    return false;
}

bool gerahmt_senden(int s, ByteSpan nachricht) {
    Bytes rahmen(2 + nachricht.size());
    u16le_setzen(rahmen.data(), static_cast<uint16_t>(nachricht.size()));
    std::copy(nachricht.begin(), nachricht.end(), rahmen.begin() + 2);
    return ::send(s, rahmen.data(), rahmen.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(rahmen.size());
}

bool gerahmt_lesen(int s, Bytes& aus) {
    uint8_t kopf[2];
    if (::recv(s, kopf, 2, MSG_WAITALL) != 2) return false;
    aus.resize(u16le_lesen(kopf));
    return ::recv(s, aus.data(), aus.size(), MSG_WAITALL) == static_cast<ssize_t>(aus.size());
}

// Message 1 of a fresh initiator, and message 2 read back.
std::optional<NoiseInitiator> bis_nachricht_zwei(int s) {
    auto muster = noise_muster(noise::PROTOKOLLNAME);
    krypto::Schluessel32 geheim{}, oeffentlich{};
    krypto::x25519_schluessel_erzeugen(geheim, oeffentlich);
    auto ini = NoiseInitiator::bauen(*muster, geheim, als_bytes(draht::PROLOG_BILD));
    auto n1 = ini->schreiben({});
    Bytes n2;
    if (!gerahmt_senden(s, *n1) || !gerahmt_lesen(s, n2) || !ini->lesen(n2)) return std::nullopt;
    return std::move(*ini);
}

int faeden() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
    }
    return n;
}

long rss_kb() {
    std::ifstream f("/proc/self/status");
    for (std::string zeile; std::getline(f, zeile);)
        if (zeile.rfind("VmRSS:", 0) == 0) return std::stol(zeile.substr(6));
    return 0;
}

}  // namespace

TEST(Andrang, SchlechteEingabenBeendenNurIhreVerbindung) {
    Motor& m = motor();
    Testzuschauer sitzung(zuschauer_namens("Bleibt", 60));
    ASSERT_NO_FATAL_FAILURE(mit_passwort_zulassen(sitzung, m.port, m.passwort));

    {  // sends nothing and hangs up
        Fd s = tcp_verbinden_von(m.port, adresse(0, 0, 61));
        std::this_thread::sleep_for(100ms);
    }
    {  // garbage: a length above 8,192
        Fd s = tcp_verbinden_von(m.port, adresse(0, 0, 62));
        const uint8_t muell[] = {0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8};
        ::send(s.get(), muell, sizeof muell, MSG_NOSIGNAL);
        EXPECT_TRUE(vom_host_geschlossen(s.get(), 2s));
    }
    {  // stops after message 2
        Fd s = tcp_verbinden_von(m.port, adresse(0, 0, 63));
        ASSERT_TRUE(bis_nachricht_zwei(s.get()));
    }
    {  // message 3 that fails authentication
        Fd s = tcp_verbinden_von(m.port, adresse(0, 0, 64));
        ASSERT_TRUE(bis_nachricht_zwei(s.get()));
        Bytes falsch(64, 0xA5);
        ASSERT_TRUE(gerahmt_senden(s.get(), falsch));
        EXPECT_TRUE(vom_host_geschlossen(s.get(), 2s));
    }
    {  // an introduction whose name claims 200 bytes, and one of nine digits
        Zuschauervorgabe v = zuschauer_namens("", 65);
        v.roh_vorstellung = Bytes{'V', 'X', 'N', '1', 200};
        v.roh_vorstellung->resize(5 + 200, 'A');
        v.roh_vorstellung->push_back(0x03);
        Testzuschauer lang(v);
        ASSERT_TRUE(lang.verbinden(m.port));
        EXPECT_EQ(*lang.kennung_lesen(), draht::KENNUNG_ZUGANG);
        EXPECT_TRUE(protokoll_warten("Zugang noetig: 127.0.0.65 (ID "));
        Testzuschauer ziffern(zuschauer_namens("Telefon 012 345 678", 66));
        ASSERT_TRUE(ziffern.verbinden(m.port));
        EXPECT_EQ(*ziffern.kennung_lesen(), draht::KENNUNG_ZUGANG);
        EXPECT_TRUE(protokoll_warten("Zugang noetig: 127.0.0.66 (ID "));
    }
    EXPECT_TRUE(protokoll_warten("Handschlag mit 127.0.0.62 gescheitert (-1)"));
    EXPECT_TRUE(protokoll_warten("Handschlag mit 127.0.0.64 gescheitert (-6)"));
    EXPECT_TRUE(protokoll_warten("Handschlag mit 127.0.0.63 gescheitert (-5)"));
    EXPECT_TRUE(protokoll_warten("Handschlag mit 127.0.0.61 gescheitert (-1)", 7s));

    // The session took no harm.
    ablage_senden("noch da");
    auto n = sitzung.warten_auf(draht::ABLAGE_TEXT);
    ASSERT_TRUE(n) << n.fehler().text;
    EXPECT_EQ(std::string(n->nutzlast.begin(), n->nutzlast.end()), "noch da");
}

// 200 connection attempts in a burst, half of them never finishing the
// handshake, from 50 addresses; then a real viewer from an address of its own.
TEST(Andrang, ZweihundertVersucheUndEinEchterZuschauer) {
    Motor& m = motor();
    std::this_thread::sleep_for(6s);  // handshakes of earlier tests have ended
    const int faeden_vorher = faeden();
    const long rss_vorher = rss_kb();
    std::atomic<bool> messen{true};
    std::atomic<int> faeden_max{0};
    std::atomic<long> rss_max{0};
    std::jthread messer([&] {
        while (messen) {
            faeden_max = std::max(faeden_max.load(), faeden());
            rss_max = std::max(rss_max.load(), rss_kb());
            std::this_thread::sleep_for(5ms);
        }
    });

    std::vector<Fd> stumm;
    for (int i = 0; i < 100; ++i) stumm.push_back(tcp_verbinden_von(m.port, adresse(1, 0, 1 + i % 25)));
    std::atomic<int> fertig{0};
    std::vector<std::jthread> arbeiter;
    for (int w = 0; w < 4; ++w)
        arbeiter.emplace_back([&, w] {
            for (int i = 0; i < 25; ++i) {
                Fd s = tcp_verbinden_von(m.port, adresse(2, w, 1 + i));
                if (auto ini = bis_nachricht_zwei(s.get()); ini && gerahmt_senden(s.get(), *ini->schreiben({})))
                    ++fertig;
            }
        });

    // The real viewer meets the host in the middle of the burst. Its answer
    // is the access phase, or (when the four phase slots are taken by the
    // burst) the closing result 4.
    using Uhr = std::chrono::steady_clock;
    const auto beginn = Uhr::now();
    Testzuschauer echt(zuschauer_namens("Echter Zuschauer", 250));
    auto st = echt.verbinden(m.port);
    ASSERT_TRUE(st) << st.fehler().text;
    auto kennung = echt.kennung_lesen();
    const auto bis_zugang = Uhr::now() - beginn;
    ASSERT_TRUE(kennung) << kennung.fehler().text;
    EXPECT_EQ(*kennung, draht::KENNUNG_ZUGANG);
    auto erste = echt.nachricht_lesen();
    ASSERT_TRUE(erste);
    const bool phase = erste->kopf.art == draht::ZUGANG_NOETIG;
    if (!phase) {
        auto e = zugangsergebnis_lesen(*erste);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->ergebnis, 4);
    }
    for (auto& a : arbeiter) a.join();
    messen = false;
    messer.join();
    stumm.clear();

    EXPECT_LT(bis_zugang, 3s);  // the viewer's own handshake deadline
    EXPECT_GT(fertig.load(), 0);
    // 64 connection threads per port at most, plus the test's own few.
    EXPECT_LE(faeden_max.load() - faeden_vorher, 64 + 8);
    std::printf("Andrang: %d Handschlaege fertig, echter Zuschauer: VXA1 nach %lld ms (%s), Faeden %d -> "
                "hoechstens %d, RSS %ld -> hoechstens %ld kB\n",
                fertig.load(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(bis_zugang).count()),
                phase ? "Zugangsphase" : "kein Platz", faeden_vorher, faeden_max.load(), rss_vorher, rss_max.load());
    EXPECT_TRUE(protokoll_warten("Bildkanal: Andrang - ", 12s));
    // Every connection thread of the burst ends with its 5 s handshake deadline.
    echt.schliessen();
    for (int i = 0; i < 400 && faeden() > faeden_vorher + 2; ++i) std::this_thread::sleep_for(25ms);
    EXPECT_LE(faeden(), faeden_vorher + 2);
}
