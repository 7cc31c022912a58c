// The host engine over loopback, with viewers on the viewer's own channel.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "plattform/dispatch.h"

#include "host/basis/lebenslauf.h"
#include "host/capture/aufnahme.h"
#include "host/capture/bildschirmwahl.h"
#include "host/service/dienst.h"
#include "host/service/identitaet.h"
#include "host/service/schlangen.h"
#include "host/service/senden.h"
#include "host/service/sitzung.h"
#include "host/vx_host.h"
#include "host/service/geraete.h"
#include "host/service/kanal.h"
#include "host/service/vorstellung.h"
#include "tests/dienst/motor.h"
#include "tests/werkzeug/ruhedienst.h"
#include "tests/werkzeug/netz.h"
#include "tests/werkzeug/xserver.h"

using namespace std::chrono_literals;
using namespace vx;
using namespace vx::test;

namespace {

std::string zuschauer_jetzt() {
    char name[64] = {};
    return vx_zustand_zuschauer(name, sizeof name) == 1 ? std::string(name) : std::string();
}

std::string fingerabdruck_von(const krypto::Schluessel32& k) {
    char text[24];
    vx_fingerprint(k.data(), text);
    return text;
}

bool port_offen(uint16_t port) {
    Fd s = tcp_verbinden_lokal(port);
    return s.get() >= 0;
}

// Waits until the engine has no viewer (or the time is up).
bool ohne_zuschauer_binnen(std::chrono::milliseconds frist) {
    const auto ende = std::chrono::steady_clock::now() + frist;
    while (vx_zustand_zuschauer(nullptr, 0) == 1) {
        if (std::chrono::steady_clock::now() > ende) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The next status message (other messages in between are passed over).
Bytes naechste_lage(Testzuschauer& z) {
    const auto ende = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < ende) {
        auto n = z.nachricht_lesen(30s);
        if (!n) {
            ADD_FAILURE() << n.fehler().text;
            return {};
        }
        if (n->kopf.art == draht::AUS_LAGE) return n->nutzlast;
    }
    ADD_FAILURE() << "no status message";
    return {};
}

// Holds the capture lifecycle queue until released, so that an admission
// waits at its capture start (which runs on that queue).
class LebenslaufHalter {
public:
    LebenslaufHalter() {
        auto begonnen = std::make_shared<dispatch::Semaphor>();
        host::lebenslauf_schlange().asynchron([begonnen, frei = frei_] {
            begonnen->signalisieren();
            frei->warten();
        });
        begonnen->warten();
    }
    ~LebenslaufHalter() { freigeben(); }
    void freigeben() {
        if (!frei_gegeben_) frei_->signalisieren();
        frei_gegeben_ = true;
    }

private:
    std::shared_ptr<dispatch::Semaphor> frei_ = std::make_shared<dispatch::Semaphor>();
    bool frei_gegeben_ = false;
};

// Sends the password proof and reads the host's answer to it.
std::optional<Zugangsergebnis> beweis_und_antwort(Testzuschauer& z, const std::string& passwort) {
    if (!z.beweis_senden(passwort)) return std::nullopt;
    auto antwort = z.nachricht_lesen(10s);
    if (!antwort) return std::nullopt;
    return zugangsergebnis_lesen(*antwort);
}

}  // namespace

// The desktop's screen saver locks and unlocks the screen: the viewer is
// told the screen is locked, and after the unlock the capture's own state
// (here: none, as this engine has no display). The host reads the state at
// its start, so a viewer of a host that starts locked hears it at connect.
TEST(Sitzung, GesperrterBildschirmErreichtDenZuschauer) {
    Privatbus bus;
    Ruhedienstattrappe schoner(bus.adresse(), {.schoner = true});
    schoner.schoner_aktiv_setzen(true);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.adresse().c_str(), 1);
    Motor& m = motor();
    EXPECT_TRUE(protokoll_warten("Bildschirm gesperrt (Stand beim Start)", 20s)) << hostprotokoll(m.daten);
    Testzuschauer z(zuschauer_namens("Sperrzeuge"));
    ASSERT_NO_FATAL_FAILURE(mit_passwort_zulassen(z, m.port, m.passwort));
    EXPECT_EQ(naechste_lage(z), (Bytes{1, 2}));
    schoner.schoner_aktiv_setzen(false);
    EXPECT_EQ(naechste_lage(z), (Bytes{1, 0}));
    EXPECT_TRUE(protokoll_warten("Bildschirm entsperrt (org.freedesktop.ScreenSaver.ActiveChanged)"));
    schoner.schoner_aktiv_setzen(true);
    EXPECT_EQ(naechste_lage(z), (Bytes{1, 2}));
    EXPECT_TRUE(protokoll_warten("Bildschirm gesperrt (org.freedesktop.ScreenSaver.ActiveChanged)"));
}

TEST(Sitzung, PasswortLaesstZuUndBegruesstMitDenErstenNachrichten) {
    Motor& m = motor();
    Testzuschauer z(zuschauer_namens("Erster Zuschauer"));
    ASSERT_NO_FATAL_FAILURE(mit_passwort_zulassen(z, m.port, m.passwort));
    // The display list (empty: this engine has no display), then, as
    // capture does not run, why no picture comes.
    auto liste = z.nachricht_lesen();
    ASSERT_TRUE(liste) << liste.fehler().text;
    EXPECT_EQ(liste->kopf.art, draht::AUS_BILDSCHIRME);
    EXPECT_EQ(liste->nutzlast, (Bytes{1, 0, 0, 0}));
    auto lage = z.nachricht_lesen();
    ASSERT_TRUE(lage) << lage.fehler().text;
    EXPECT_EQ(lage->kopf.art, draht::AUS_LAGE);
    EXPECT_EQ(lage->nutzlast, (Bytes{1, 0}));

    EXPECT_EQ(zuschauer_jetzt(), "Erster Zuschauer");
    char id_text[12];
    vx_zugang_id_text(vx_zugang_id(z.oeffentlich().data()), id_text);
    EXPECT_TRUE(protokoll_warten("Zuschauer verbunden: Erster Zuschauer (ID " + std::string(id_text) + ") 127.0.0.1:"));
    EXPECT_TRUE(protokoll_warten("Gegenstelle " + fingerabdruck_von(z.oeffentlich()) + ", Vergleichscode " +
                                 z.vergleichscode()));
    EXPECT_EQ(vx_zugang_bekannt(z.oeffentlich().data(), nullptr), 1);  // remembered for next time
}

TEST(Sitzung, BekanntesGeraetWirdSofortBegruesst) {
    Motor& m = motor();
    Testzuschauer erst(zuschauer_namens("Wiederkehrer"));
    ASSERT_NO_FATAL_FAILURE(mit_passwort_zulassen(erst, m.port, m.passwort));
    const krypto::Schluessel32 host = erst.host_schluessel();
    erst.schliessen();

    // Same key; it now knows the host (flag bit 0 clear).
    Zuschauervorgabe v = zuschauer_namens("Wiederkehrer");
    v.flags = 0x02;
    v.geheim = erst.geheim();
    Testzuschauer wieder(v);
    ASSERT_TRUE(wieder.verbinden(m.port));
    EXPECT_EQ(wieder.host_schluessel(), host);
    auto k = wieder.kennung_lesen();
    ASSERT_TRUE(k) << k.fehler().text;
    EXPECT_EQ(*k, draht::KENNUNG_SITZUNG);
    auto info = wieder.nachricht_lesen();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->kopf.art, draht::AUS_STROMINFO);
}

TEST(Sitzung, UnbekannterBekommtVXA1UndDieZugangsphase) {
    Motor& m = motor();
    Testzuschauer z(zuschauer_namens("Fremder", 7));
    ASSERT_TRUE(z.verbinden(m.port));
    auto k = z.kennung_lesen();
    ASSERT_TRUE(k);
    EXPECT_EQ(*k, draht::KENNUNG_ZUGANG);
    auto n = z.nachricht_lesen();
    ASSERT_TRUE(n);
    ASSERT_EQ(n->kopf.art, draht::ZUGANG_NOETIG);
    ByteLeser l(n->nutzlast);
    uint8_t fassung = 0, flags = 0;
    uint16_t null = 1;
    uint32_t warten = 1;
    l.u8(fassung), l.u8(flags), l.u16le(null), l.u32le(warten);
    ByteSpan name = l.rest_bytes();
    ASSERT_TRUE(l.ok());
    EXPECT_EQ(fassung, 1);
    EXPECT_EQ(flags, 1);  // password only: no menu bar runs for the allow window
    EXPECT_EQ(warten, 0u);
    char hostname[64];
    vx_zustand_geraetename(hostname, sizeof hostname);
    EXPECT_EQ(std::string(name.begin(), name.end()), hostname);

    ASSERT_TRUE(z.senden(draht::ZUGANG_ABBRUCH));
    EXPECT_TRUE(z.geschlossen_binnen(2s));
    EXPECT_TRUE(protokoll_warten("Zugang: Fremder (ID "));
    EXPECT_TRUE(protokoll_warten("127.0.0.7) hat abgebrochen"));
}

TEST(Sitzung, ZweiterZuschauerLoestDenErstenAb) {
    Motor& m = motor();
    Testzuschauer a(zuschauer_namens("Zuschauer A"));
    ASSERT_NO_FATAL_FAILURE(mit_passwort_zulassen(a, m.port, m.passwort));
    const uint64_t generation = host::sitzung().generation.load();
    Testzuschauer b(zuschauer_namens("Zuschauer B"));
    ASSERT_NO_FATAL_FAILURE(mit_passwort_zulassen(b, m.port, m.passwort));

    auto abloesung = a.warten_auf(draht::AUS_ABLOESUNG);
    ASSERT_TRUE(abloesung) << abloesung.fehler().text;
    EXPECT_EQ(abloesung->kopf.laenge, 0u);
    EXPECT_TRUE(a.geschlossen_binnen(2s));
    EXPECT_GT(host::sitzung().generation.load(), generation);
    EXPECT_EQ(zuschauer_jetzt(), "Zuschauer B");
    EXPECT_TRUE(protokoll_warten("Bisheriger Zuschauer " + fingerabdruck_von(a.oeffentlich()) + " abgeloest und getrennt\n"));
    // B is served on.
    ablage_senden("fuer B");
    auto text = b.warten_auf(draht::ABLAGE_TEXT);
    ASSERT_TRUE(text);
    EXPECT_EQ(std::string(text->nutzlast.begin(), text->nutzlast.end()), "fuer B");
}

TEST(Sitzung, EntferntesGeraetBekommtAbschiedMitGrundZwei) {
    Motor& m = motor();
    Testzuschauer z(zuschauer_namens("Entfernter"));
    ASSERT_NO_FATAL_FAILURE(mit_passwort_zulassen(z, m.port, m.passwort));

    // Another device's removal leaves the session alone.
    Testzuschauer anderer(zuschauer_namens("Anderer"));
    EXPECT_EQ(vx_zugang_eintragen(anderer.oeffentlich().data(), "Anderer"), 0);
    EXPECT_EQ(vx_zugang_geraet_entfernen(anderer.oeffentlich().data()), 0);
    EXPECT_EQ(zuschauer_jetzt(), "Entfernter");

    EXPECT_EQ(vx_zugang_geraet_entfernen(z.oeffentlich().data()), 0);
    auto ende = z.warten_auf(draht::AUS_ENDE);
    ASSERT_TRUE(ende) << ende.fehler().text;
    EXPECT_EQ(ende->nutzlast, (Bytes{2}));
    EXPECT_TRUE(z.geschlossen_binnen(2s));
    EXPECT_EQ(vx_zustand_zuschauer(nullptr, 0), 0);
    EXPECT_TRUE(protokoll_warten("Zuschauer getrennt: sein Geraet wurde aus der Liste entfernt\n"));
}

TEST(Sitzung, FreigabeAusVerabschiedetMitGrundEinsUndSchliesstDiePorts) {
    Motor& m = motor();
    Testzuschauer z(zuschauer_namens("Bis zum Ende"));
    ASSERT_NO_FATAL_FAILURE(mit_passwort_zulassen(z, m.port, m.passwort));
    const int aus_vorher = protokoll_zaehlen("Freigabe aus: Bild-, Eingabe- und Bekanntgabeport zu");

    vx_dienst_anhalten();
    auto ende = z.warten_auf(draht::AUS_ENDE);
    ASSERT_TRUE(ende) << ende.fehler().text;
    EXPECT_EQ(ende->nutzlast, (Bytes{1}));
    EXPECT_TRUE(z.geschlossen_binnen(2s));
    EXPECT_TRUE(protokoll_warten("Freigabe aus: Verbindung zum Zuschauer " + fingerabdruck_von(z.oeffentlich()) +
                                 " geschlossen (Abschied gemeldet)"));
    for (int i = 0; i < 250 && protokoll_zaehlen("Freigabe aus: Bild-, Eingabe- und Bekanntgabeport zu") == aus_vorher; ++i)
        std::this_thread::sleep_for(20ms);
    // The accept threads close their sockets as they wake up.
    for (int i = 0; i < 100 && (port_offen(m.port) || port_offen(m.port + 1)); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(port_offen(m.port));
    EXPECT_FALSE(port_offen(m.port + 1));

    vx_dienst_fortsetzen();
    EXPECT_TRUE(protokoll_warten("Freigabe an: Bild " + std::to_string(m.port) + ", Eingabe " +
                                 std::to_string(m.port + 1) + ", Bekanntgabe " + std::to_string(m.port + 2)));
    Testzuschauer danach(zuschauer_namens("Danach"));
    ASSERT_NO_FATAL_FAILURE(mit_passwort_zulassen(danach, m.port, m.passwort));
}

TEST(Sitzung, UpdatePauseNurOhneZuschauerUndWeistDannAb) {
    Motor& m = motor();
    Testzuschauer z(zuschauer_namens("Pause"));
    ASSERT_NO_FATAL_FAILURE(mit_passwort_zulassen(z, m.port, m.passwort));
    EXPECT_EQ(vx_dienst_update_pause(1), 0);
    EXPECT_EQ(vx_zugang_geraet_entfernen(z.oeffentlich().data()), 0);  // ends the session
    ASSERT_TRUE(ohne_zuschauer_binnen(2s));
    z.schliessen();

    // Connection threads of earlier tests may still end their handshakes.
    int pause = 0;
    for (int i = 0; i < 400 && (pause = vx_dienst_update_pause(1)) == 0; ++i) std::this_thread::sleep_for(25ms);
    ASSERT_EQ(pause, 1);
    Testzuschauer abgewiesen(zuschauer_namens("Waehrend der Pause"));
    EXPECT_FALSE(abgewiesen.verbinden(m.port));
    EXPECT_EQ(vx_dienst_update_pause(0), 1);
    Testzuschauer danach(zuschauer_namens("Nach der Pause"));
    EXPECT_TRUE(danach.verbinden(m.port));
}

TEST(Sitzung, ZustandsabfragenWieSnprintf) {
    Motor& m = motor();
    Testzuschauer z(zuschauer_namens("Ein sehr langer Name eines Zuschauers!!"));
    ASSERT_NO_FATAL_FAILURE(mit_passwort_zulassen(z, m.port, m.passwort));
    char puffer[8];
    std::memset(puffer, 'x', sizeof puffer);
    EXPECT_EQ(vx_zustand_zuschauer(puffer, 0), 1);
    EXPECT_EQ(puffer[0], 'x');  // nothing written
    EXPECT_EQ(vx_zustand_zuschauer(nullptr, 0), 1);
    EXPECT_EQ(vx_zustand_zuschauer(puffer, sizeof puffer), 1);
    EXPECT_STREQ(puffer, "Ein seh");
    EXPECT_EQ(vx_zustand_port_belegt(), 0);
    EXPECT_EQ(vx_dienst_gestartet(), 1);
    EXPECT_EQ(vx_zustand_encoder_steht(), 0);
}

TEST(Sitzung, StartUndEinrichtenNurEinmalUndNurAufDemHauptfaden) {
    motor();
    AppVorgabe v{};
    EXPECT_EQ(vx_app_einrichten(&v), 2);
    EXPECT_EQ(vx_dienst_starten(&v), 2);
    int neben = -1;
    std::thread([&] { neben = vx_dienst_starten(&v); }).join();
    EXPECT_EQ(neben, 3);
    EXPECT_TRUE(protokoll_warten("Dienst: Start nicht auf dem Hauptfaden - nicht gestartet"));
}

// A viewer that stops reading while the host streams (256 KiB every 50 ms):
// once the kernel's buffers are full the send waits out the session's 2 s
// send time-out (once per socket write that still moved a few bytes) and the
// viewer is dropped, within the 8 s a stalled line may last at most. A viewer
// that connects during the stall passes handshake and access phase at once
// and is greeted after the drop, well within its 10 s wait for the greeting.
TEST(Sitzung, LesestreikWirdAbgeworfenUndDerHostBedientWeiter) {
    using Uhr = std::chrono::steady_clock;
    auto ms = [](Uhr::duration d) {
        return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    Motor& m = motor();
    Testzuschauer streik(zuschauer_namens("Liest nicht", 50));
    ASSERT_NO_FATAL_FAILURE(mit_passwort_zulassen(streik, m.port, m.passwort));
    const int sock = host::sitzung().zuschauer_socket.load();
    const uint64_t generation = host::sitzung().generation.load();
    auto vorbei = [&] { return host::sitzung().generation.load() != generation; };

    std::atomic<uint32_t> hoechst_unversandt{0};
    std::jthread beobachter([&] {
        while (!vorbei()) {
            hoechst_unversandt = std::max(hoechst_unversandt.load(), host::unversandt_lesen(sock));
            std::this_thread::sleep_for(10ms);
        }
    });
    std::atomic<long long> gesendet{0}, letzter_send_ms{0};
    const auto beginn = Uhr::now();
    std::atomic<long long> abwurf_ms{-1};
    std::jthread sender([&] {
        const std::string stueck(256 * 1024, 's');
        while (!vorbei()) {
            auto t0 = Uhr::now();
            ablage_senden(stueck);
            letzter_send_ms = ms(Uhr::now() - t0);
            if (vorbei()) break;
            gesendet += static_cast<long long>(stueck.size());
            std::this_thread::sleep_for(50ms);
        }
        abwurf_ms = ms(Uhr::now() - beginn);
    });
    std::this_thread::sleep_for(300ms);

    Testzuschauer neu(zuschauer_namens("Neuer", 51));
    const auto verbunden = Uhr::now();
    ASSERT_NO_FATAL_FAILURE(zugangsphase_erreichen(neu, m.port));
    const auto bis_zugang = Uhr::now() - verbunden;
    // Handshake and access phase do not wait for the stalled session: the
    // new viewer got there while the host still served the old one.
    EXPECT_FALSE(vorbei());
    ASSERT_NO_FATAL_FAILURE(passwort_beweisen(neu, m.passwort));
    const auto bis_gruss = Uhr::now() - verbunden;
    sender.join();
    beobachter.join();
    EXPECT_TRUE(vorbei());
    EXPECT_EQ(zuschauer_jetzt(), "Neuer");
    EXPECT_LT(abwurf_ms.load(), 9000);
    EXPECT_TRUE(protokoll_warten("Zuschauer weg: Senden gescheitert (Resource temporarily unavailable)"));

    int wmem_max = 0;
    if (std::FILE* f = std::fopen("/proc/sys/net/core/wmem_max", "r")) {
        if (std::fscanf(f, "%d", &wmem_max) != 1) wmem_max = 0;
        std::fclose(f);
    }
    if (wmem_max > 0 && wmem_max < 8 * 1024 * 1024) {
        EXPECT_TRUE(protokoll_warten("Sendepuffer " + std::to_string(wmem_max / 1024) + " kB statt 8192 kB"));
    }
    std::printf("Lesestreik: %lld Byte angenommen, hoechstens %u Byte unversandt (SIOCOUTQNSD), letzter "
                "Sendeversuch %lld ms, abgeworfen nach %lld ms; neuer Zuschauer: Zugangsphase nach %lld ms, "
                "begruesst nach %lld ms; wmem_max %d\n",
                gesendet.load(), hoechst_unversandt.load(), letzter_send_ms.load(), abwurf_ms.load(), ms(bis_zugang),
                ms(bis_gruss), wmem_max);
    // After the drop nothing counts as congested until the next greeting.
    neu.schliessen();
    EXPECT_EQ(vx_zugang_geraet_entfernen(neu.oeffentlich().data()), 0);
    EXPECT_TRUE(ohne_zuschauer_binnen(2s));
    EXPECT_EQ(host::stau_pruefen(nullptr), 0);
}

TEST(Sitzung, GeraetenameErreichtDieZugangsphase) {
    Motor& m = motor();
    const int vorher = protokoll_zaehlen("Geraetename: \"Wohnzimmer\"\n");
    vx_dienst_name_setzen("  Wohnzimmer\t");
    vx_dienst_name_setzen("Wohnzimmer");  // the same name again: no second line
    EXPECT_EQ(protokoll_zaehlen("Geraetename: \"Wohnzimmer\"\n"), vorher + 1);
    char name[64];
    vx_zustand_geraetename(name, sizeof name);
    EXPECT_STREQ(name, "Wohnzimmer");

    Testzuschauer z(zuschauer_namens("Neugierig", 70));
    ASSERT_TRUE(z.verbinden(m.port));
    ASSERT_TRUE(z.kennung_lesen());
    auto noetig = z.nachricht_lesen();
    ASSERT_TRUE(noetig);
    EXPECT_EQ(std::string(noetig->nutzlast.begin() + 8, noetig->nutzlast.end()), "Wohnzimmer");

    vx_dienst_name_setzen(nullptr);
    char rechner[64];
    vx_zustand_rechnername(rechner, sizeof rechner);
    vx_zustand_geraetename(name, sizeof name);
    EXPECT_STREQ(name, rechner);
    EXPECT_TRUE(protokoll_warten("Geraetename: \"" + std::string(rechner) + "\" (Rechnername)"));
}

TEST(Sitzung, FreigabeAusUndGleichWiederAnLaesstGenauEineBekanntgabe) {
    motor();
    EXPECT_TRUE(protokoll_warten("Bekanntgabe: an "));  // the first period's thread has spoken
    const int an = protokoll_zaehlen("Bekanntgabe: an ");
    const int beendet = protokoll_zaehlen("Bekanntgabe: beendet (Freigabe aus)");
    vx_dienst_anhalten();
    vx_dienst_fortsetzen();
    for (int i = 0; i < 250 && (protokoll_zaehlen("Bekanntgabe: an ") < an + 1 ||
                                protokoll_zaehlen("Bekanntgabe: beendet (Freigabe aus)") < beendet + 1);
         ++i)
        std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(2500ms);  // a second thread would have ended or spoken by now
    EXPECT_EQ(protokoll_zaehlen("Bekanntgabe: an "), an + 1);
    EXPECT_EQ(protokoll_zaehlen("Bekanntgabe: beendet (Freigabe aus)"), beendet + 1);
}

// A peer that presents the host's own key is answered "VXA1" with result 3
// and closed: a connection to itself.
TEST(Sitzung, EigenerSchluesselWirdAbgewiesen) {
    Motor& m = motor();
    krypto::Schluessel32 privat{}, oeffentlich{};
    ASSERT_EQ(host_schluessel_laden(privat.data(), oeffentlich.data()), 0);
    Zuschauervorgabe v = zuschauer_namens("Spiegel", 60);
    v.geheim = privat;
    Testzuschauer z(v);
    ASSERT_TRUE(z.verbinden(m.port));
    auto k = z.kennung_lesen();
    ASSERT_TRUE(k) << k.fehler().text;
    EXPECT_EQ(*k, draht::KENNUNG_ZUGANG);
    auto n = z.nachricht_lesen();
    ASSERT_TRUE(n) << n.fehler().text;
    auto e = zugangsergebnis_lesen(*n);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->ergebnis, 3);
    EXPECT_EQ(e->warten_ms, 0u);
    EXPECT_TRUE(z.geschlossen_binnen(2s));
    EXPECT_TRUE(protokoll_warten("Abgewiesen: 127.0.0.60 meldet sich mit dem eigenen Schluessel dieses Hosts - "
                                 "Verbindung zu sich selbst"));
    EXPECT_EQ(vx_zustand_zuschauer(nullptr, 0), 0);
}

// Sharing goes off while a viewer is in the access phase: its password is
// still taken, but the session it gets is only "VXH1" with the goodbye
// reason 1.
TEST(Sitzung, FreigabeAusWaehrendDerZugangsphase) {
    Motor& m = motor();
    Testzuschauer z(zuschauer_namens("Zu spaet", 61));
    ASSERT_NO_FATAL_FAILURE(zugangsphase_erreichen(z, m.port));
    vx_dienst_anhalten();
    ASSERT_TRUE(protokoll_warten("Freigabe aus: Bild-, Eingabe- und Bekanntgabeport zu"));
    auto e = beweis_und_antwort(z, m.passwort);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->ergebnis, 0);
    auto k = z.kennung_lesen(10s);
    ASSERT_TRUE(k) << k.fehler().text;
    EXPECT_EQ(*k, draht::KENNUNG_SITZUNG);
    auto ende = z.nachricht_lesen();
    ASSERT_TRUE(ende) << ende.fehler().text;
    EXPECT_EQ(ende->kopf.art, draht::AUS_ENDE);
    EXPECT_EQ(ende->nutzlast, (Bytes{1}));
    EXPECT_TRUE(z.geschlossen_binnen(2s));
    EXPECT_TRUE(protokoll_warten(") abgewiesen: die Freigabe ist aus"));
    EXPECT_EQ(vx_zustand_zuschauer(nullptr, 0), 0);
    vx_dienst_fortsetzen();
    EXPECT_TRUE(protokoll_warten("Freigabe an: Bild " + std::to_string(m.port)));
}

// The device is removed while its admission waits for the capture start:
// the admission is refused under the session lock, no session begins.
TEST(Sitzung, GeraetWaehrendDerZulassungEntfernt) {
    Motor& m = motor();
    Testzuschauer z(zuschauer_namens("Gleich weg", 62));
    ASSERT_NO_FATAL_FAILURE(zugangsphase_erreichen(z, m.port));
    LebenslaufHalter halter;
    auto e = beweis_und_antwort(z, m.passwort);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->ergebnis, 0);
    ASSERT_TRUE(protokoll_warten("127.0.0.62) mit Passwort angenommen und eingetragen"));
    EXPECT_EQ(vx_zugang_geraet_entfernen(z.oeffentlich().data()), 0);
    halter.freigeben();
    EXPECT_TRUE(z.geschlossen_binnen(10s));
    EXPECT_TRUE(protokoll_warten(") abgewiesen: sein Geraet wurde eben aus der Liste entfernt", 10s));
    EXPECT_EQ(vx_zustand_zuschauer(nullptr, 0), 0);
    EXPECT_EQ(host::sitzung().zulassungen.load(), 0);
}

namespace {

// Admits `z` by password and waits until the engine captures for it, with
// the life-cycle queue's work for that start done.
void zulassen_bis_zur_aufnahme(Testzuschauer& z, const Motor& m) {
    ASSERT_NO_FATAL_FAILURE(mit_passwort_zulassen(z, m.port, m.passwort));
    ASSERT_TRUE(protokoll_warten("Aufnahme gestartet: ", 30s)) << hostprotokoll(m.daten);
    host::lebenslauf_schlange().synchron([] {});
}

}  // namespace

// A session ends while another viewer is being admitted: the stream stop
// it queues finds the admission and leaves capture running and the display
// awake; the new viewer is greeted. The engine captures an Xvfb here.
TEST(Sitzung, SitzungsendeWaehrendEinerZulassung) {
    Xvfb x(320, 240);
    ::setenv("DISPLAY", x.anzeige().c_str(), 1);
    Motor& m = motor();
    Testzuschauer a(zuschauer_namens("Geht", 63));
    ASSERT_NO_FATAL_FAILURE(zulassen_bis_zur_aufnahme(a, m));
    ASSERT_TRUE(protokoll_warten("wach gehalten, bis der Zuschauer geht", 30s)) << hostprotokoll(m.daten);
    const int schlafen = protokoll_zaehlen("Bildschirm darf wieder einschlafen (kein Zuschauer)");
    const int angehalten = protokoll_zaehlen("Aufnahme angehalten: kein Zuschauer");
    Testzuschauer b(zuschauer_namens("Kommt", 64));
    ASSERT_NO_FATAL_FAILURE(zugangsphase_erreichen(b, m.port));
    {
        LebenslaufHalter halter;
        auto e = beweis_und_antwort(b, m.passwort);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->ergebnis, 0);
        ASSERT_TRUE(protokoll_warten("127.0.0.64) mit Passwort angenommen und eingetragen"));
        EXPECT_EQ(vx_zugang_geraet_entfernen(a.oeffentlich().data()), 0);
        ASSERT_TRUE(protokoll_warten("Zuschauer getrennt: sein Geraet wurde aus der Liste entfernt"));
    }
    auto k = b.kennung_lesen(10s);
    ASSERT_TRUE(k) << k.fehler().text;
    EXPECT_EQ(*k, draht::KENNUNG_SITZUNG);
    auto info = b.nachricht_lesen();
    ASSERT_TRUE(info) << info.fehler().text;
    EXPECT_EQ(info->kopf.art, draht::AUS_STROMINFO);
    // The greeting goes out before the session is the new viewer's; the
    // capabilities only after.
    auto faehig = b.warten_auf(draht::AUS_FAEHIGKEITEN, 30s);
    ASSERT_TRUE(faehig) << faehig.fehler().text;
    host::lebenslauf_schlange().synchron([] {});
    EXPECT_EQ(zuschauer_jetzt(), "Kommt");
    EXPECT_EQ(protokoll_zaehlen("Bildschirm darf wieder einschlafen (kein Zuschauer)"), schlafen);
    EXPECT_EQ(protokoll_zaehlen("Aufnahme angehalten: kein Zuschauer"), angehalten);
    // Without an admission the same end stops capture.
    b.schliessen();
    EXPECT_EQ(vx_zugang_geraet_entfernen(b.oeffentlich().data()), 0);
    EXPECT_TRUE(protokoll_warten("Aufnahme angehalten: kein Zuschauer", 30s)) << hostprotokoll(m.daten);
}

namespace {

// A line that stands still: the viewer reads nothing, and the host's socket
// may hold far more unsent bytes than the picture path's send options allow
// (their low-water mark keeps a real queue near 64 KiB, well below the
// thresholds of the stall check). `bytes` then go out on the channel.
// False when the socket's send buffer cannot hold them.
bool stehende_leitung(int host_socket, int zuschauer_socket, size_t bytes) {
    int klein = 16 * 1024;
    ::setsockopt(zuschauer_socket, SOL_SOCKET, SO_RCVBUF, &klein, sizeof klein);
    int gross = 64 * 1024 * 1024;
    if (::setsockopt(host_socket, SOL_SOCKET, SO_SNDBUFFORCE, &gross, sizeof gross) != 0)
        ::setsockopt(host_socket, SOL_SOCKET, SO_SNDBUF, &gross, sizeof gross);
    int gewaehrt = 0;
    socklen_t laenge = sizeof gewaehrt;
    ::getsockopt(host_socket, SOL_SOCKET, SO_SNDBUF, &gewaehrt, &laenge);
    if (size_t(gewaehrt) < 3 * bytes) return false;
    ::setsockopt(host_socket, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &gross, sizeof gross);
    const std::vector<uint8_t> stueck(256 * 1024, 0x5A);
    for (size_t gesendet = 0; gesendet < bytes; gesendet += stueck.size())
        host::zuschauer_senden_gesperrt(draht::AUS_BILD, stueck.data(), uint32_t(stueck.size()));
    return true;
}

}  // namespace

// The 5-second tick's own stall check drops a viewer that takes nothing:
// the tick writes no statistics line for it. The tick is driven here on its
// own queue; this engine has no display, so no picture path checks the line.
TEST(Sitzung, TaktZeileNichtFuerDenEbenAbgeworfenenZuschauer) {
    Motor& m = motor();
    Testzuschauer z(zuschauer_namens("Steht still"));
    ASSERT_NO_FATAL_FAILURE(mit_passwort_zulassen(z, m.port, m.passwort));
    const int host_socket = host::sitzung().zuschauer_socket.load();
    ASSERT_GE(host_socket, 0);
    if (!stehende_leitung(host_socket, z.socket(), 3 * 1024 * 1024))
        GTEST_SKIP() << "the send buffer cannot be raised (SO_SNDBUFFORCE needs CAP_NET_ADMIN, net.core.wmem_max is low)";
    ASSERT_GT(host::unversandt_lesen(host_socket), 2u * 1024 * 1024) << "the queue stands above the byte threshold";

    // The first check sees the queue, a later one (2 s without drain) drops.
    const auto ende = std::chrono::steady_clock::now() + 60s;
    while (vx_zustand_zuschauer(nullptr, 0) == 1 && std::chrono::steady_clock::now() < ende) {
        host::takt_schlange().synchron([] { host::statistik_zeile(); });
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_EQ(vx_zustand_zuschauer(nullptr, 0), 0) << hostprotokoll(m.daten);
    host::takt_schlange().synchron([] { host::statistik_zeile(); });

    const std::string p = hostprotokoll(m.daten);
    const size_t weg = p.find("Zuschauer weg: nimmt seit ");
    ASSERT_NE(weg, std::string::npos) << p;
    EXPECT_NE(p.rfind(" s] Bild: ", weg), std::string::npos) << "lines while it was there\n" << p;
    EXPECT_EQ(p.find(" s] Bild: ", weg), std::string::npos) << "a line after the drop\n" << p;
}

// A display switch whose stream cannot start (the display went between the
// choice and the start) falls back to the restore, and the restore's stream
// counts as a new stream for the same viewer: a fresh session whose
// description the viewer gets. The restore clears the mark. The engine
// captures an Xvfb here.
TEST(Sitzung, MisslungenerBildschirmwechselGibtDemNeustartEinenNeuenStrom) {
    Xvfb x(320, 240);
    ::setenv("DISPLAY", x.anzeige().c_str(), 1);
    Motor& m = motor();
    Testzuschauer z(zuschauer_namens("Wechselzeuge", 65));
    ASSERT_NO_FATAL_FAILURE(zulassen_bis_zur_aufnahme(z, m));
    const host::BildschirmRef echt = host::gewaehlter_bildschirm();
    ASSERT_TRUE(echt);
    EXPECT_FALSE(host::neuer_strom_vorgemerkt());

    // The same display under an output the X server does not have.
    auto weg = std::make_shared<host::VXBildschirm>(*echt);
    weg->displayID = echt->displayID + 1000;
    bool vorgemerkt = false;
    host::lebenslauf_schlange().synchron([&] {
        host::bildschirm_wechseln(weg, "Test", host::ANLASS_UMBAU);
        vorgemerkt = host::neuer_strom_vorgemerkt();
    });
    EXPECT_TRUE(vorgemerkt);
    EXPECT_TRUE(protokoll_warten(") nicht vollzogen - Ausweichweg wie beim Bildschirmverlust")) << hostprotokoll(m.daten);

    // The host status says no picture comes; after the restore the stream
    // description of the new stream follows.
    auto lage = z.warten_auf(draht::AUS_LAGE, 10s);
    ASSERT_TRUE(lage) << lage.fehler().text;
    auto info = z.warten_auf(draht::AUS_STROMINFO, 30s);
    ASSERT_TRUE(info) << info.fehler().text << "\n" << hostprotokoll(m.daten);
    EXPECT_TRUE(protokoll_warten("Aufnahme wiederhergestellt: ", 10s)) << hostprotokoll(m.daten);
    host::lebenslauf_schlange().synchron([] {});
    EXPECT_FALSE(host::neuer_strom_vorgemerkt());
    EXPECT_EQ(host::gewaehlter_bildschirm()->displayID, echt->displayID);
    // Capture stops with the viewer, before the X server goes.
    z.schliessen();
    EXPECT_TRUE(protokoll_warten("Aufnahme angehalten: kein Zuschauer", 30s)) << hostprotokoll(m.daten);
}
