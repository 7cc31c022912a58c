// LAN discovery: announcement parsing, the bounded map and its readers, and
// the listener between two network namespaces joined by a veth pair.
#include "src/verbindung/discovery.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "draht/draht.h"
#include "host/service/bekanntgabe.h"
#include "host/service/namen.h"
#include "host/service/vorstellung.h"
#include "host/service/zugang.h"
#include "plattform/krypto.h"
#include "tests/werkzeug/nachbarnetz.h"
#include "tests/werkzeug/testhilfe.h"

namespace vx {
namespace {

using namespace std::chrono_literals;

Bytes bekanntgabe(uint16_t port, std::string_view name, uint32_t id, uint8_t frage = 1) {
    Bytes b(128);
    size_t n = vx_zugang_bekanntgabe(b.data(), b.size(), port, std::string(name).c_str(), id, frage);
    b.resize(n);
    return b;
}

Bytes roh(std::string_view kopf_und_name, std::initializer_list<uint8_t> rest = {}) {
    Bytes b(kopf_und_name.begin(), kopf_und_name.end());
    b.insert(b.end(), rest);
    return b;
}

Netzadresse v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port = 50000) {
    Netzadresse n;
    n.ip = {a, b, c, d};
    n.port = port;
    return n;
}

const Zeitpunkt T0 = Zeitpunkt{} + 1000s;

TEST(Bekanntgabe, UnbrauchbareDatagrammeWerdenIgnoriert) {
    Bytes gut = bekanntgabe(9001, "Mac", 123456789);
    ASSERT_EQ(gut.size(), 17u);
    Bytes falsche_magie = gut, fassung2 = gut, name_zu_lang = gut;
    falsche_magie[3] = 'X';
    fassung2[4] = 2;
    name_zu_lang[7] = 10;  // name runs past the end
    const Bytes faelle[] = {Bytes(gut.begin(), gut.begin() + 7), falsche_magie, fassung2, name_zu_lang, Bytes{}};
    Geraeteliste liste;
    for (const auto& d : faelle) bekanntgabe_eintragen(liste, d, v4(10, 0, 0, 2), T0);
    EXPECT_TRUE(liste.geraete.empty());

    // Every cut of a valid datagram: no crash, and never an entry with a
    // wrong ID.
    for (size_t n = 0; n <= gut.size(); ++n) {
        auto b = bekanntgabe_lesen(ByteSpan(gut.data(), n));
        EXPECT_EQ(b.has_value(), n >= 11) << n;
        if (b) {
            EXPECT_EQ(b->geraete_id.has_value(), n == gut.size()) << n;
        }
    }
}

TEST(Bekanntgabe, FelderUndIdBlock) {
    const std::string name40(40, 'n');
    struct Fall {
        Bytes datagramm;
        std::string name;
        std::optional<uint32_t> id;
        uint8_t frage;
    };
    const Fall faelle[] = {
        {bekanntgabe(9001, "Buero", 999999999, 1), "Buero", 999999999u, 1},
        {roh(std::string("VXHB\x01\x29\x23\x28", 8) + name40), name40, std::nullopt, 0},  // no ID block
        {roh(std::string("VXHB\x01\x29\x23\x01", 8) + "a", {1, 0x00, 0xCA, 0x9A, 0x3B, 1}), "a", std::nullopt,
         0},                                                                          // ID 1,000,000,000
        {roh(std::string("VXHB\x01\x29\x23\x01", 8) + "a", {2, 1, 0, 0, 0, 1}), "a", std::nullopt, 0},  // other block
        {roh(std::string("VXHB\x01\x29\x23\x01", 8) + "a", {1, 1, 0, 0, 0}), "a", std::nullopt, 0},  // block cut
        {roh(std::string("VXHB\x01\x29\x23\x03", 8) + "\xFF\x01 "), "\xEF\xBF\xBD?", std::nullopt, 0},
    };
    for (const auto& f : faelle) {
        auto b = bekanntgabe_lesen(f.datagramm);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->videoport, 9001);
        EXPECT_EQ(b->name, f.name);
        EXPECT_EQ(b->geraete_id, f.id);
        EXPECT_EQ(b->fragefenster, f.frage);
    }
}

TEST(Geraeteliste, AdressenPortsUndSichtbarkeit) {
    Geraeteliste liste;
    // Video port 9101 from source port 50000: listed under :9101.
    bekanntgabe_eintragen(liste, bekanntgabe(9101, "B", 11), v4(10, 0, 0, 2, 50000), T0);
    bekanntgabe_eintragen(liste, bekanntgabe(9001, "A", 12), v4(10, 0, 0, 2, 50001), T0);
    ASSERT_EQ(liste.geraete.size(), 2u);
    ASSERT_TRUE(liste.geraete.count("10.0.0.2:9101"));
    EXPECT_EQ(liste.geraete.at("10.0.0.2:9101").adresse.port, 9101);

    auto zeilen = geraeteliste_sammeln(liste, T0 + 9999ms);
    ASSERT_EQ(zeilen.size(), 2u);
    EXPECT_EQ(zeilen[0].name, "A");
    EXPECT_TRUE(geraet_nach_id(liste, 11, T0 + 9s));
    // 10 whole seconds of silence hide an entry; a clock that reads earlier does not.
    EXPECT_TRUE(geraeteliste_sammeln(liste, T0 + 10s).empty());
    EXPECT_FALSE(geraet_nach_id(liste, 11, T0 + 10s));
    EXPECT_EQ(geraeteliste_sammeln(liste, T0 - 5s).size(), 2u);
}

TEST(Geraeteliste, SeitLaeuftWeiterOderBeginntNeu) {
    Geraeteliste liste;
    auto eintragen = [&](uint32_t id, Zeitpunkt t) { bekanntgabe_eintragen(liste, bekanntgabe(9001, "H", id), v4(10, 0, 0, 3), t); };
    const auto& g = [&]() -> const GefundenesGeraet& { return liste.geraete.at("10.0.0.3:9001"); };
    eintragen(5, T0);
    eintragen(5, T0 + 2s);
    EXPECT_EQ(g().seit, T0);
    eintragen(5, T0 + 11500ms);  // silent for 9.5 s: still the same run
    EXPECT_EQ(g().seit, T0);
    eintragen(5, T0 + 21500ms);  // silent for 10 s: a new run
    EXPECT_EQ(g().seit, T0 + 21500ms);
    eintragen(6, T0 + 22s);  // new ID at the same address: a new run at once
    EXPECT_EQ(g().seit, T0 + 22s);
    EXPECT_EQ(g().geraete_id, 6u);
}

TEST(Geraeteliste, EigenesGeraetUndReihenfolge) {
    Geraeteliste liste;
    liste.eigene_id = 77;
    bekanntgabe_eintragen(liste, bekanntgabe(9001, "Ich", 77), v4(10, 0, 0, 1), T0);
    bekanntgabe_eintragen(liste, bekanntgabe(9001, "Zeta", 1), v4(10, 0, 0, 4), T0);
    Bytes ohne_id = roh(std::string("VXHB\x01\x2A\x23\x04", 8) + "Alfa");
    bekanntgabe_eintragen(liste, ohne_id, v4(10, 0, 0, 9), T0);
    bekanntgabe_eintragen(liste, bekanntgabe(9001, "Alfa", 3), v4(10, 0, 0, 10), T0);
    bekanntgabe_eintragen(liste, bekanntgabe(9001, "Alf", 4), v4(192, 168, 0, 1), T0);

    auto zeilen = geraeteliste_sammeln(liste, T0);
    std::vector<std::string> reihe;
    for (const auto& z : zeilen) reihe.push_back(z.name + "@" + z.adresse.text());
    const std::vector<std::string> erwartet = {"Alf@192.168.0.1:9001", "Alfa@10.0.0.9:9002", "Alfa@10.0.0.10:9001",
                                               "Zeta@10.0.0.4:9001"};
    EXPECT_EQ(reihe, erwartet);
    EXPECT_FALSE(geraet_nach_id(liste, 77, T0));
    liste.eigene_id.reset();  // without a key file the own host is listed too
    EXPECT_TRUE(geraet_nach_id(liste, 77, T0));
}

TEST(Geraeteliste, TausendGefaelschteBleibenInDerGrenze) {
    Geraeteliste liste;
    for (uint32_t i = 0; i < 1000; ++i)
        bekanntgabe_eintragen(liste, bekanntgabe(uint16_t(10000 + i), "F", i), v4(10, 0, 0, 66),
                              T0 + std::chrono::milliseconds(i));
    EXPECT_EQ(liste.geraete.size(), GERAETELISTE_GRENZE);
    // The ones heard last stay; the ones heard longest ago made room.
    EXPECT_TRUE(liste.geraete.count("10.0.0.66:10999"));
    EXPECT_TRUE(liste.geraete.count("10.0.0.66:10744"));
    EXPECT_FALSE(liste.geraete.count("10.0.0.66:10743"));
    // A known address is updated in place, without evicting anybody.
    bekanntgabe_eintragen(liste, bekanntgabe(10744, "F", 1), v4(10, 0, 0, 66), T0 + 2s);
    EXPECT_EQ(liste.geraete.size(), GERAETELISTE_GRENZE);
    EXPECT_TRUE(liste.geraete.count("10.0.0.66:10745"));
}

// A test home so that the listener's own-ID refresh reads no real key file.
class Erkennung : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("HOME", heim_.pfad().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (heim_.pfad() / "daten").c_str(), 1);
    }
    test::TempOrdner heim_;
};

TEST_F(Erkennung, HostImNachbarnetzErscheintBinnenEinerPeriode) {
    test::Nachbarnetz netz(true);  // both sides private: tests may run in parallel
    ASSERT_TRUE(netz.bereit()) << netz.fehler();

    // The host engine's identity and its own announcement sender, run in
    // the neighbour namespace with video port 9001 (announcing to 9003).
    krypto::Schluessel32 host_geheim{};
    krypto::zufall(host_geheim);
    const auto host_oeffentlich = krypto::x25519_oeffentlich(host_geheim);
    vx_zugang_start(host_oeffentlich.data());
    const uint32_t host_id = draht::geraete_id_berechnen(host_oeffentlich);

    auto liste = std::make_shared<Geraeteliste>();
    std::stop_source halt;
    std::thread lauscher;
    netz.hier([&] { lauscher = std::thread([&] { erkennung_lauschen(liste, ERKENNUNG_PORT, halt.get_token()); }); });
    std::this_thread::sleep_for(200ms);  // bound

    static std::atomic<uint32_t> generation{0};  // outlives the detached sender
    const uint32_t diese = ++generation;
    const auto start = std::chrono::steady_clock::now();
    bool gestartet = false;
    netz.ausfuehren([&] {
        gestartet = host::bekanntgabe_starten({draht::STANDARD_PORT, diese, &generation});
    });
    ASSERT_TRUE(gestartet);

    // The first announcement goes at once and the next one period later; a
    // listener not yet bound on a loaded machine misses the first, so the
    // wait is generous.
    std::optional<GefundenesGeraet> gefunden;
    while (!gefunden && std::chrono::steady_clock::now() - start < 30 * host::BEKANNTGABE_ABSTAND) {
        {
            std::lock_guard lock(liste->sperre);
            gefunden = geraet_nach_id(*liste, host_id);
        }
        if (!gefunden) std::this_thread::sleep_for(10ms);
    }
    ++generation;  // the sender stops after its current pause
    halt.request_stop();
    lauscher.join();

    ASSERT_TRUE(gefunden) << "no announcement";
    EXPECT_EQ(gefunden->name, host::geraetename_wirksam());
    EXPECT_EQ(gefunden->adresse.text(), std::string(test::Nachbarnetz::HOST_ADRESSE) + ":9001");
    EXPECT_EQ(gefunden->geraete_id, host_id);
}

TEST_F(Erkennung, GefaelschteFlutBleibtInDerGrenze) {
    test::Nachbarnetz netz(true);  // both sides private: tests may run in parallel
    ASSERT_TRUE(netz.bereit()) << netz.fehler();
    auto liste = std::make_shared<Geraeteliste>();
    std::stop_source halt;
    std::thread lauscher;
    netz.hier([&] { lauscher = std::thread([&] { erkennung_lauschen(liste, ERKENNUNG_PORT, halt.get_token()); }); });
    std::this_thread::sleep_for(200ms);

    netz.ausfuehren([&] {
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in ziel{};
        ziel.sin_family = AF_INET;
        ziel.sin_port = htons(ERKENNUNG_PORT);
        ::inet_pton(AF_INET, test::Nachbarnetz::ZUSCHAUER_ADRESSE, &ziel.sin_addr);
        for (uint32_t i = 0; i < 1000; ++i) {
            Bytes b = bekanntgabe(uint16_t(20000 + i), "Falsch", i);
            ::sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&ziel), sizeof ziel);
            if (i % 50 == 49) std::this_thread::sleep_for(5ms);  // stay within the socket buffer
        }
        Bytes zuletzt = bekanntgabe(30000, "Letzter", 4242);
        ::sendto(fd, zuletzt.data(), zuletzt.size(), 0, reinterpret_cast<sockaddr*>(&ziel), sizeof ziel);
        ::close(fd);
    });
    bool letzter_da = false;
    for (int i = 0; i < 100 && !letzter_da; ++i) {
        std::this_thread::sleep_for(20ms);
        std::lock_guard lock(liste->sperre);
        letzter_da = liste->geraete.count(std::string(test::Nachbarnetz::HOST_ADRESSE) + ":30000") > 0;
    }
    halt.request_stop();
    lauscher.join();
    EXPECT_TRUE(letzter_da);
    std::lock_guard lock(liste->sperre);
    EXPECT_EQ(liste->geraete.size(), GERAETELISTE_GRENZE);
}

// Another program holds the discovery port: the listener tries again every
// few seconds, asleep in between, and takes the port once it is free.
TEST_F(Erkennung, BelegterPortWirdSpaeterGenommenOhneZuKreisen) {
    test::EigenesNetz netz;  // the port is this test's alone
    ASSERT_TRUE(netz.bereit()) << netz.fehler();
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    adresse.sin_port = htons(ERKENNUNG_PORT);
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int belegt = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(belegt, reinterpret_cast<const sockaddr*>(&adresse), sizeof adresse), 0);

    auto liste = std::make_shared<Geraeteliste>();
    std::stop_source halt;
    rusage verbrauch{};
    std::thread lauscher([&] {
        erkennung_lauschen(liste, ERKENNUNG_PORT, halt.get_token());
        ::getrusage(RUSAGE_THREAD, &verbrauch);
    });
    std::this_thread::sleep_for(2s);
    ::close(belegt);

    const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const Bytes b = bekanntgabe(9001, "Spaeter", 77);
    bool gefunden = false;
    for (const auto ende = std::chrono::steady_clock::now() + 30s; !gefunden && std::chrono::steady_clock::now() < ende;) {
        ::sendto(sender, b.data(), b.size(), 0, reinterpret_cast<const sockaddr*>(&adresse), sizeof adresse);
        std::this_thread::sleep_for(100ms);
        std::lock_guard lock(liste->sperre);
        gefunden = liste->geraete.count("127.0.0.1:9001") > 0;
    }
    ::close(sender);
    halt.request_stop();
    lauscher.join();
    EXPECT_TRUE(gefunden);
    // Seconds of waiting cost a few system calls; a retry without pause
    // kept a processor busy for as long (a fraction of it on a loaded one).
    const auto sekunden = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    EXPECT_LT(sekunden(verbrauch.ru_utime) + sekunden(verbrauch.ru_stime), 0.2);
}

}  // namespace
}  // namespace vx
