// The whole loop against a host stand-in on a real encrypted channel: the
// reader thread fills the picture queue, the loop takes and dispatches. A
// flood stays within the queue's bounds, an absurd length ends the session
// as a protocol error, a closed channel as a lost connection, a changed
// target without an outcome; key pictures are asked for after 0.5 s and
// then every second.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <cmath>
#include <optional>
#include <thread>

#include "tests/verbindung_empfang/umgebung.h"
#include "tests/werkzeug/kanalpaar.h"

namespace vx::test {
namespace {

using namespace std::chrono_literals;

struct Gegenstelle {
    Kanalpaar paar = kanalpaar();
    Schleife s;
    std::shared_ptr<Bildschlange> schlange = std::make_shared<Bildschlange>();
    Bildleser leser;

    Gegenstelle() {
        EXPECT_TRUE(paar.zuschauer);
        auto l = bildkanal_leser_starten(std::make_unique<SichererKanal>(std::move(*paar.zuschauer)), schlange);
        leser = std::move(std::get<Bildleser>(l));
    }
    ~Gegenstelle() { bildkanal_leser_beenden(leser); }

    std::optional<Meldung> laufen() {
        Umfeld u{s.stand, s.kanal, *schlange, s.dienste};
        return empfang_fuehren(*s.e, u);
    }
};

TEST(Schleife, FlutBleibtInDenSchrankenDerSchlange) {
    Gegenstelle g;
    std::atomic<size_t> groesste{0};
    std::atomic<bool> fertig{false};
    std::thread messen([&] {
        while (!fertig) {
            {
                std::lock_guard lock(g.schlange->sperre);
                groesste = std::max<size_t>(groesste, g.schlange->eintraege.size());
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    std::thread host([&] {
        Bytes last(26, 0);
        last[0] = 1;
        for (int i = 0; i < 20000; ++i) {
            last[24] = uint8_t(i);
            g.paar.senden(draht::AUS_LAST, last);
            g.paar.senden(draht::AUS_LAGE, Bytes{uint8_t(i % 4)});
        }
        Bytes zuletzt(26, 0);
        zuletzt[0] = 1;
        u16le_setzen(&zuletzt[24], 777);
        g.paar.senden(draht::AUS_LAST, zuletzt);
        ::shutdown(g.paar.host_socket.get(), SHUT_RDWR);  // the host goes away
    });
    const auto ausgang = g.laufen();
    host.join();
    fertig = true;
    messen.join();
    ASSERT_TRUE(ausgang);
    EXPECT_EQ(ausgang->kennung, TextKennung::ConnectionLost);
    EXPECT_LE(groesste.load(), SCHLANGE_MAX_EINTRAEGE);
    std::lock_guard lock(g.s.stand.sperre);
    EXPECT_FLOAT_EQ(g.s.stand.hostlast.bilder_je_s, 77.7f);  // every message was handled, the last one last
}

TEST(Schleife, UnplausibleLaengeIstEinProtokollfehler) {
    Gegenstelle g;
    auto kopf = draht::kopf_kodieren({draht::AUS_BILD, 1, 0, 0xFFFFFFF0u});
    g.paar.roh_senden(kopf);
    const auto ausgang = g.laufen();
    ASSERT_TRUE(ausgang);
    EXPECT_EQ(ausgang->kennung, TextKennung::ErrorProtocol);
    EXPECT_EQ(ausgang->detail, "unplausible Nachrichtenlaenge");
}

TEST(Schleife, GeaendertesZielEndetOhneAusgang) {
    Gegenstelle g;
    std::thread nutzer([&] {
        std::this_thread::sleep_for(300ms);
        std::lock_guard lock(g.s.stand.sperre);
        g.s.stand.verbindungsziel = "127.0.0.9:9001";
    });
    const auto ausgang = g.laufen();
    nutzer.join();
    EXPECT_FALSE(ausgang);
}

TEST(Schleife, VollbildNach0Komma5SUndDannJedeSekundeErbeten) {
    Gegenstelle g;
    g.s.geben(draht::AUS_EINSTELLUNGEN, Bytes{25, 0, 0, 0, 60, 0, 0, 0});  // settings to send again
    protokoll_abholen();
    const auto beginn = std::chrono::steady_clock::now();
    // The host ends the session once the third request has come, or after
    // a generous deadline; the requests come at 0.5 s, 1.5 s and 2.5 s of
    // the wait at the earliest, later on a busy machine.
    size_t bitten = 0;
    std::optional<double> dritte_nach;
    std::thread host([&] {
        const auto ende = beginn + 30s;
        while (bitten < 3 && std::chrono::steady_clock::now() < ende) {
            std::this_thread::sleep_for(20ms);
            for (const auto& z : protokoll_abholen())
                bitten += z.rfind("Decoder wartet auf ein Vollbild - beim Host erbeten (", 0) == 0;
        }
        if (bitten >= 3)
            dritte_nach = std::chrono::duration<double>(std::chrono::steady_clock::now() - beginn).count();
        ::shutdown(g.paar.host_socket.get(), SHUT_RDWR);
    });
    g.laufen();
    host.join();
    ASSERT_TRUE(dritte_nach) << bitten << " requests";
    // Not sooner: one request per pass of the loop (every 100 ms) had three
    // within 0.3 s.
    EXPECT_GE(*dritte_nach, 2.4);
    std::lock_guard lock(g.s.kanal.sperre);
    ASSERT_FALSE(g.s.kanal.wartend.empty());  // no channel yet: kept for it
    EXPECT_EQ(g.s.kanal.wartend.back()[0], draht::IN_EINSTELLUNGEN);
}

// The decoder offer that follows a changed decoder choice goes out through
// the input channel, which the window's thread and the supervisor use at
// the same time: the loop must take the channel's lock for it. While the
// user thread holds that lock the offer waits, and it goes out once the
// lock is free.
TEST(Schleife, DecoderangebotNachNeuerWahlWartetAufDieKanalsperre) {
    Gegenstelle g;
    {
        std::lock_guard lock(g.s.stand.sperre);
        g.s.stand.faehigkeiten.codecwahl = true;
    }
    protokoll_abholen();
    std::atomic<bool> angebot_unter_fremder_sperre{false};
    std::atomic<bool> angebot_danach{false};
    std::thread nutzer([&] {
        {
            std::lock_guard kanal(g.s.kanal.sperre);
            {
                std::lock_guard stand(g.s.stand.sperre);
                g.s.stand.decoderwahl = 1;
                g.s.stand.decoderwahl_geaendert = true;
            }
            // Long enough for the loop's next pass to reach the choice.
            std::this_thread::sleep_for(400ms);
            for (const auto& z : protokoll_abholen())
                if (z.find("Decoderliste an den Host (anderer Decoderwunsch)") != std::string::npos)
                    angebot_unter_fremder_sperre = true;
        }
        const auto ende = std::chrono::steady_clock::now() + 20s;
        while (!angebot_danach && std::chrono::steady_clock::now() < ende) {
            std::this_thread::sleep_for(20ms);
            for (const auto& z : protokoll_abholen())
                if (z.find("Decoderliste an den Host (anderer Decoderwunsch)") != std::string::npos)
                    angebot_danach = true;
        }
        ::shutdown(g.paar.host_socket.get(), SHUT_RDWR);
    });
    g.laufen();
    nutzer.join();
    EXPECT_FALSE(angebot_unter_fremder_sperre) << "the offer was sent while another thread held the channel";
    EXPECT_TRUE(angebot_danach);
    std::lock_guard lock(g.s.kanal.sperre);
    EXPECT_TRUE(std::any_of(g.s.kanal.wartend.begin(), g.s.kanal.wartend.end(),
                            [](const Bytes& n) { return !n.empty() && n[0] == draht::IN_DECODER; }));
}

}  // namespace
}  // namespace vx::test
