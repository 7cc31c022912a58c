// The rate loop between the controller and the running encoder session: a
// decided rate waits for the session's 2 s and the settings' second, and an
// unasked key picture right after a rate change switches the automatic rate
// off for the viewer. The second test runs the engine's real settings
// queue, controller and capture queue in this process, with an encoder
// session of its own and the service's messages recorded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "draht/draht.h"
#include "host/basis/dienstseite.h"
#include "host/basis/lebenslauf.h"
#include "host/basis/protokoll.h"
#include "host/basis/uhr.h"
#include "host/capture/aufnahme.h"
#include "host/kodierung/einstellungslauf.h"
#include "host/kodierung/encoder.h"
#include "host/kodierung/encoderausgabe.h"
#include "host/kodierung/encoderstand.h"
#include "plattform/bytes.h"
#include "tests/werkzeug/xserver.h"
#include "tests/werkzeug/warten.h"

namespace vx::host {
namespace {

using namespace std::chrono_literals;

// A rate decided 0.5 s after the session got one waits for the rest of the
// 2 s; one decided 0.3 s after the settings were applied waits for the rest
// of that second; the later rule wins, and with both long past it goes now.
TEST(Ratenschleife, EntschiedeneRateWartetAufIhreZeit) {
    constexpr uint64_t T = 100'000'000;
    const struct {
        const char* fall;
        uint64_t sitzungsrate, anwendung, ab;
    } faelle[] = {
        {"session got a rate 0.5 s ago", T - 500'000, T - 5'000'000, T + 1'500'000},
        {"settings applied 0.3 s ago", T - 3'000'000, T - 300'000, T + 700'000},
        {"both, the later wins", T - 1'900'000, T - 300'000, T + 700'000},
        {"both long past", T - 3'000'000, T - 2'000'000, T},
        {"never", 0, 0, T},
    };
    for (const auto& f : faelle) EXPECT_EQ(rate_frei_ab(T, f.sitzungsrate, f.anwendung), f.ab) << f.fall;
}

std::mutex g_gesendet_sperre;
std::vector<std::pair<uint8_t, Bytes>>* g_gesendet = new std::vector<std::pair<uint8_t, Bytes>>;

const Dienstseite& zuschauerseite() {
    static const Dienstseite seite = [] {
        Dienstseite s = dienstseite();
        s.generation = [] { return uint64_t(7); };
        s.zuschauer_da = [] { return true; };
        s.senden = [](uint8_t art, const uint8_t* n, uint32_t laenge) {
            std::lock_guard lock(g_gesendet_sperre);
            g_gesendet->emplace_back(art, Bytes(n, n + laenge));
        };
        return s;
    }();
    return seite;
}

// The last AUS_EINSTELLUNGEN sent, if any.
std::optional<Bytes> letzte_einstellungen() {
    std::lock_guard lock(g_gesendet_sperre);
    for (auto it = g_gesendet->rbegin(); it != g_gesendet->rend(); ++it)
        if (it->first == draht::AUS_EINSTELLUNGEN) return it->second;
    return std::nullopt;
}

std::string protokoll() { return test::datei_lesen(hostprotokoll_pfad()); }

// The automatic rate lowers the running session's rate (pictures far larger
// than their content allows); the session's next key picture comes unasked,
// marked as the first after that change: the automatic rate is refused for
// this viewer, the session keeps the rate, and the viewer hears of it.
TEST(Ratenschleife, UnverlangtesSchluesselbildNachRatenwechselSchaltetDieAutomatikAb) {
    test::Heim heim;
    heim.fuer_diesen_prozess();
    hostprotokoll_oeffnen();
    dienstseite_eintragen(zuschauerseite());
    aufnahme_einrichten(64, 64, 30, 10);
    Encoderstand& e = encoderstand();
    e.aktueller_kandidat.store(4);
    bool offen = false;
    aufnahme_schlange().synchron([&] {
        encoderstand().breite = 64;
        encoderstand().hoehe = 64;
        offen = encoder_sitzung_oeffnen(4, 64, 64, 30, 10'000, false);
    });
    ASSERT_TRUE(offen) << protokoll();

    Einstellungswunsch w;
    w.datenrate_mbit = 10;
    w.bildrate = 30;
    w.datenrate_auto = true;
    w.start_kbit = 8'000;
    einstellungen_zusammenfassen(w);
    ASSERT_TRUE(test::warten_bis([] { return datenrate_automatisch(); }, 30s)) << protokoll();

    // Pictures of 50 kB go out until the controller's decision reaches the session.
    const std::string angewandt = " - laufende Sitzung\n";
    std::atomic<bool> halt{false};
    std::thread bilder([&halt] {
        while (!halt.load()) {
            datenrate_bild_gesendet(50'000, false, false, 0, 0);
            std::this_thread::sleep_for(33ms);
        }
    });
    const bool entschieden =
        test::warten_bis([&] { return protokoll().find(angewandt) != std::string::npos; }, 60s);
    halt.store(true);
    bilder.join();
    ASSERT_TRUE(entschieden) << protokoll();
    ASSERT_TRUE(datenrate_automatisch());

    // The session's outputs: a picture, then a key picture nobody asked for.
    const uint64_t sitzung = e.sitzungsnummer.load();
    Kodierprobe p;
    ByteSchreiber s(p.daten);
    s.u32be(5);
    s.bytes(Bytes(5, 0x41));
    encoder_rueckruf(sitzung, refcon_bauen(1, 0), 0, 0, &p);
    p.schluesselbild = true;
    encoder_rueckruf(sitzung, refcon_bauen(2, REFCON_RATE_NEU), 0, 0, &p);

    ASSERT_TRUE(test::warten_bis([] { return !datenrate_automatisch(); }, 30s)) << protokoll();
    EXPECT_TRUE(test::warten_bis(
        [] {
            return protokoll().find("Datenrate automatisch: ein Vollbild kam ohne Anforderung nach einer Ratenaenderung - "
                                    "fuer diesen Zuschauer gilt der feste Wert (10 Mbit/s) ab der naechsten frischen "
                                    "Sitzung, die laufende behaelt ") != std::string::npos;
        },
        30s))
        << protokoll();
    ASSERT_TRUE(test::warten_bis([] { return letzte_einstellungen() && (*letzte_einstellungen())[9] == 0; }, 30s));
    const std::string p1 = protokoll();
    EXPECT_NE(p1.find("Encoder: Schluesselbild ohne Anforderung (1. dieser Sitzung, Abstand zum vorigen 2) - das erste "
                      "Bild nach einer Ratenaenderung"),
              std::string::npos)
        << p1;

    // The viewer's next settings still ask for the automatic rate: refused.
    einstellungen_zusammenfassen(w);
    EXPECT_TRUE(test::warten_bis(
        [] { return protokoll().find("10 Mbit/s (automatisch verlangt, nicht moeglich), die laufende Sitzung behaelt") !=
                    std::string::npos; },
        30s))
        << protokoll();
    EXPECT_FALSE(datenrate_automatisch());
}

}  // namespace
}  // namespace vx::host
