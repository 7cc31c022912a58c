// The viewer's sending: what becomes of a copied list (refused from a
// receive, held for the host's capabilities, a host without file exchange,
// a lost input connection), how a second list takes over from a running
// sending, how the host's refusals read, and files that changed after
// listing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "draht/draht.h"
#include "src/dateien/ablageordner.h"
#include "src/dateien/dateistand.h"
#include "src/dateien/senden.h"
#include "src/kern/protokoll.h"
#include "tests/dateien/paar.h"

namespace vx {
namespace {

using namespace std::chrono_literals;
using dateien::Dateistand;
namespace fs = std::filesystem;

bool zeile_gekommen(std::vector<std::string>& gesehen, const std::string& zeile) {
    return test::warten_bis([&] {
        for (auto& z : protokoll_abholen()) gesehen.push_back(z);
        return std::find(gesehen.begin(), gesehen.end(), zeile) != gesehen.end();
    });
}

// A session state with a running session; its receive override names the
// staging folder.
std::shared_ptr<Sitzungsstand> sitzung_mit(const fs::path& ablage) {
    auto s = std::make_shared<Sitzungsstand>();
    std::lock_guard l(s->sperre);
    s->verbunden = true;
    s->sitzungsnummer = 1;
    s->sitzungsbeginn = std::chrono::steady_clock::now();
    s->kanalbindung = Kanalbindung{};
    s->empfangsvorgabe = Empfangsvorgabe{ablage.string(), [](const std::vector<std::string>&) { return true; }};
    return s;
}

// A copied list on its way before a sending starts: files of a receive are
// refused, a list is held while the host's word is out (at most 5 s after
// the session began), and a host without file exchange is told once per
// session and gets nothing.
TEST(Zuschauersendung, ListeVorDemSenden) {
    test::TempOrdner o;
    const fs::path ablage = o.pfad() / "Vexandrial-Ablage";
    fs::create_directories(ablage / "1700000000000-3");
    test::datei_schreiben(ablage / "1700000000000-3" / "da.txt", "da");
    test::datei_schreiben(o.pfad() / "eigen.txt", "eigen");
    auto kanal = std::make_shared<Eingabekanal>();
    auto stand = sitzung_mit(ablage);
    std::vector<std::string> zeilen;
    protokoll_abholen();

    sendung_vormerken({(o.pfad() / "eigen.txt").string(), (ablage / "1700000000000-3" / "da.txt").string()}, stand, kanal);
    EXPECT_TRUE(zeile_gekommen(zeilen, "Dateien: nicht gesendet, sie stammen aus einem Empfang"));
    // Through a link to the received folder: found by the resolved paths.
    fs::create_directory_symlink(ablage / "1700000000000-3", o.pfad() / "verweis");
    sendung_vormerken({(o.pfad() / "verweis").string()}, stand, kanal);
    EXPECT_TRUE(test::warten_bis([&] {
        for (auto& z : protokoll_abholen()) zeilen.push_back(z);
        return std::count(zeilen.begin(), zeilen.end(), "Dateien: nicht gesendet, sie stammen aus einem Empfang") == 2;
    }));

    sendung_vormerken({(o.pfad() / "eigen.txt").string()}, stand, kanal);
    EXPECT_TRUE(zeile_gekommen(
        zeilen, "Dateien: 1 Eintraege vorgemerkt - die Faehigkeiten des Hosts stehen noch aus (hoechstens 5 s)"));
    {
        std::lock_guard l(stand->sperre);
        ASSERT_TRUE(stand->sendevormerkung);
        EXPECT_EQ(stand->sendevormerkung->pfade, std::vector<std::string>{(o.pfad() / "eigen.txt").string()});
        EXPECT_EQ(stand->sendevormerkung->sitzung, 1u);
        EXPECT_FALSE(stand->dateisendung);
        // The word came: a host without file exchange.
        stand->faehigkeiten_bekannt = true;
        stand->faehigkeiten.dateien = false;
    }
    for (int mal = 0; mal < 2; ++mal) sendung_vormerken({(o.pfad() / "eigen.txt").string()}, stand, kanal);
    EXPECT_TRUE(zeile_gekommen(zeilen, "Dateien: Host kann keine Dateien empfangen (aelterer Host)"));
    EXPECT_EQ(std::count(zeilen.begin(), zeilen.end(), "Dateien: Host kann keine Dateien empfangen (aelterer Host)"), 1);
    std::lock_guard l(stand->sperre);
    EXPECT_FALSE(stand->sendevormerkung);
    EXPECT_FALSE(stand->dateisendung);
    ASSERT_TRUE(stand->dateislots[0]);
    EXPECT_EQ(stand->dateislots[0]->phase, Dateiphase::HostOhneDateien);
}

// A sending bound to an input connection that is gone is taken away (which
// stops it) with a line; one whose connection still runs, or that never
// bound itself, is left alone.
TEST(Zuschauersendung, VerloreneEingabeverbindungBrichtAb) {
    test::TempOrdner o;
    auto stand = sitzung_mit(o.pfad() / "ablage");
    Eingabekanal kanal;
    auto sendung = std::make_shared<Dateisendung>();
    sendung->zustand->kennung = 41;
    const std::shared_ptr<Sendezustand> zustand = sendung->zustand;
    {
        std::lock_guard l(stand->sperre);
        stand->dateisendung = sendung;
    }
    sendung.reset();
    dateien_kanal_verloren(*stand, kanal);
    {
        std::lock_guard l(stand->sperre);
        EXPECT_TRUE(stand->dateisendung) << "not bound yet";
        stand->dateisendung->zelle->store(5);
    }
    protokoll_abholen();
    dateien_kanal_verloren(*stand, kanal);
    std::vector<std::string> zeilen;
    EXPECT_TRUE(zeile_gekommen(zeilen, "Dateien: Eingabekanal 5 verloren - Sendung 41 abgebrochen"));
    {
        std::lock_guard l(stand->sperre);
        EXPECT_FALSE(stand->dateisendung);
    }
    std::lock_guard l(zustand->sperre);
    EXPECT_TRUE(zustand->stop);
}

// One sending of the given paths on its own thread, with a way the test
// writes; it reports into the pair's session state.
struct Sendung {
    std::shared_ptr<Sendezustand> zustand = std::make_shared<Sendezustand>();
    std::mutex m;
    std::vector<std::pair<uint8_t, Bytes>> raus;

    std::vector<std::pair<uint8_t, Bytes>> gesendet() {
        std::lock_guard l(m);
        return raus;
    }
    bool fertig() {
        std::lock_guard l(zustand->sperre);
        return zustand->fertig;
    }
};

Sendeauftrag_Dateien auftrag(test::Paar& p, Sendung& s, std::vector<std::string> pfade,
                             std::function<int(uint8_t, ByteSpan)> antwort = {}) {
    s.zustand->kennung = uebertragung_kennung_ziehen();
    Sendeauftrag_Dateien a;
    a.pfade = std::move(pfade);
    a.grenzen = p.grenzen;
    a.zustand = s.zustand;
    a.melder = Melder{p.stand, test::GENERATION};
    a.fenster = [] { return draht::SENDEFENSTER; };
    a.weg = [&s, antwort](uint8_t art, ByteSpan n) {
        const int r = antwort ? antwort(art, n) : 0;
        if (r == 0) {
            std::lock_guard l(s.m);
            s.raus.emplace_back(art, Bytes(n.begin(), n.end()));
        }
        return r;
    };
    return a;
}

// A sending stopped before it began (a newer list or text came while it
// waited for the one before) ends at once and says it has ended; it must
// not keep the sending's lock, which the next sending and the session's
// acknowledgements take.
TEST(Zuschauersendung, VorDemBeginnGestoppteSendungEndet) {
    test::Paar p;
    test::datei_schreiben(p.quelle() / "a.txt", "a");
    Sendung s;
    Sendeauftrag_Dateien a = auftrag(p, s, {(p.quelle() / "a.txt").string()});
    s.zustand->stop = true;
    std::thread(sendung_ausfuehren, std::move(a)).detach();
    // Looked at without waiting for the lock: a sending that kept it would
    // hold this test too.
    EXPECT_TRUE(test::warten_bis([&] {
        std::unique_lock l(s.zustand->sperre, std::try_to_lock);
        return l.owns_lock() && s.zustand->fertig;
    }));
    EXPECT_TRUE(s.gesendet().empty());
}

// A second list while the first is sending: the first is told to stop,
// ends with "hier abgebrochen" and an end with reason 1, and only then does
// the second send its offer.
TEST(Zuschauersendung, ZweiteListeWartetAufDieErste) {
    test::Paar p;
    const Bytes gross = test::muster(2000000, 5);
    test::datei_schreiben(p.quelle() / "eins.bin", std::string(gross.begin(), gross.end()));
    test::datei_schreiben(p.quelle() / "zwei.txt", "zwei");
    std::mutex m;
    std::vector<std::pair<uint32_t, uint8_t>> folge;  // (id, kind) in the order they went out
    Sendung erste, zweite;
    std::atomic<int> ende_besetzt{25};  // the first's end meets a busy way this often
    std::atomic<bool> erste_fertig_beim_angebot{false};
    auto mitschreiben = [&](uint8_t art, ByteSpan n) {
        const uint32_t id = n[0] | n[1] << 8 | n[2] << 16 | uint32_t(n[3]) << 24;
        if (id == erste.zustand->kennung && art == draht::DATEI_ENDE && ende_besetzt.fetch_sub(1) > 0) return 1;
        if (id == zweite.zustand->kennung && art == draht::DATEI_ANGEBOT) erste_fertig_beim_angebot = erste.fertig();
        std::lock_guard l(m);
        folge.emplace_back(id, art);
        return 0;
    };
    // Both ids are drawn before any thread reads them.
    Sendeauftrag_Dateien a1 = auftrag(p, erste, {(p.quelle() / "eins.bin").string()}, mitschreiben);
    Sendeauftrag_Dateien a2 = auftrag(p, zweite, {(p.quelle() / "zwei.txt").string()}, mitschreiben);
    std::thread(sendung_ausfuehren, std::move(a1)).detach();
    // No acknowledgement comes: the first fills its window and waits.
    ASSERT_TRUE(test::warten_bis([&] { return erste.gesendet().size() >= 2; }));
    {
        std::lock_guard l(erste.zustand->sperre);
        erste.zustand->stop = true;  // as a new list stops the running sending
    }
    erste.zustand->cv.notify_all();
    a2.vorige = erste.zustand;
    std::thread(sendung_ausfuehren, std::move(a2)).detach();
    ASSERT_TRUE(test::warten_bis([&] { return erste.fertig() && !zweite.gesendet().empty(); }));
    EXPECT_TRUE(erste_fertig_beim_angebot.load());

    const auto e = erste.gesendet();
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e.back().first, draht::DATEI_ENDE);
    EXPECT_EQ(e.back().second[4], uint8_t(draht::Endegrund::Abgebrochen));
    {
        std::lock_guard l(m);
        const auto ende_erste = std::find(folge.begin(), folge.end(), std::pair{erste.zustand->kennung, draht::DATEI_ENDE});
        const auto angebot_zweite =
            std::find(folge.begin(), folge.end(), std::pair{zweite.zustand->kennung, draht::DATEI_ANGEBOT});
        EXPECT_NE(ende_erste, folge.end());
        EXPECT_NE(angebot_zweite, folge.end());
        EXPECT_LT(ende_erste - folge.begin(), angebot_zweite - folge.begin());
    }
    {
        std::lock_guard z(zweite.zustand->sperre);
        zweite.zustand->stop = true;
    }
    zweite.zustand->cv.notify_all();
    EXPECT_TRUE(test::warten_bis([&] { return zweite.fertig(); }));
}

// An acknowledged count above what was sent counts as what was sent; a
// smaller one later changes nothing; another transfer's is ignored.
TEST(Zuschauersendung, QuittungHoechstensGesendet) {
    Sendezustand s;
    s.kennung = 7;
    s.gesendet = 100;
    auto lesen = [&](uint32_t id, uint64_t bytes) {
        const auto q = draht::quittung_kodieren({id, 0, bytes});
        quittung_lesen(s, ByteSpan(q.data(), q.size()));
        return s.quittiert;
    };
    EXPECT_EQ(lesen(8, 50), 0u);
    EXPECT_FALSE(s.einmal_quittiert);
    EXPECT_EQ(lesen(7, 1000), 100u);
    EXPECT_TRUE(s.einmal_quittiert);
    EXPECT_EQ(lesen(7, 50), 100u);
}

// The host's final state, as the viewer's sending reads and says it: a
// refusal before any progress reads "abgelehnt", after progress
// "abgebrochen"; state 2 is "too large".
TEST(Zuschauersendung, EndzustandDesHosts) {
    struct Fall {
        const char* name;
        bool erst_fortschritt;
        uint8_t zustand;
        std::string zeile;
        Dateiphase phase;
    } faelle[] = {
        {"zu wenig Platz", false, 3, "Dateien: abgelehnt (Gegenseite: zu wenig Platz)", Dateiphase::Problem},
        {"ungueltig", false, 4, "Dateien: abgelehnt (Gegenseite: ungueltig)", Dateiphase::Problem},
        {"nach Fortschritt", true, 3, "Dateien: abgebrochen (Gegenseite: zu wenig Platz)", Dateiphase::Problem},
        {"Schreibfehler", false, 5, "Dateien: abgebrochen (Gegenseite: Schreibfehler)", Dateiphase::Problem},
        {"zu gross", false, 2, "Dateien: abgelehnt (Gegenseite: zu gross oder zu viele Eintraege)", Dateiphase::ZuGross},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        test::Paar p;
        test::datei_schreiben(p.quelle() / "a.bin", std::string(600000, 'a'));
        Sendung s;
        std::vector<std::string> zeilen;
        protokoll_abholen();
        std::thread(sendung_ausfuehren, auftrag(p, s, {(p.quelle() / "a.bin").string()})).detach();
        ASSERT_TRUE(test::warten_bis([&] { return s.gesendet().size() >= 2; }));
        const uint32_t id = s.zustand->kennung;
        if (f.erst_fortschritt) {
            const auto q = draht::quittung_kodieren({id, 0, 1});
            quittung_lesen(*s.zustand, ByteSpan(q.data(), q.size()));
        }
        const auto q = draht::quittung_kodieren({id, f.zustand, 0});
        quittung_lesen(*s.zustand, ByteSpan(q.data(), q.size()));
        ASSERT_TRUE(zeile_gekommen(zeilen, f.zeile));
        ASSERT_TRUE(test::warten_bis([&] { return s.fertig(); }));
        EXPECT_EQ(p.slot(0)->phase, f.phase);
        for (const auto& [art, b] : s.gesendet()) EXPECT_NE(art, draht::DATEI_ENDE) << "a refused sending sends no end";
    }
}

// A file that shrank after listing ends the sending with a read error and
// an end with reason 2; one replaced by another file under its name is
// never opened.
TEST(Zuschauersendung, DateiNachDemAuflistenGeaendert) {
    struct Fall {
        const char* name;
        std::function<void(const fs::path&)> aendern;
        std::string text;
    } faelle[] = {
        {"geschrumpft", [](const fs::path& d) { fs::resize_file(d, 10); }, ": kuerzer als angekuendigt"},
        {"ersetzt",
         [](const fs::path& d) {
             // Made while the old one exists, so it cannot reuse its inode.
             test::datei_schreiben(d.string() + ".neu", std::string(100, 'n'));
             fs::rename(d.string() + ".neu", d);
         },
         ": seit dem Auflisten ersetzt oder verlegt"},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        test::Paar p;
        const fs::path datei = p.quelle() / "d.bin";
        test::datei_schreiben(datei, std::string(100, 'd'));
        Sendung s;
        bool geaendert = false;
        // The list is made before the offer goes out: change the file then.
        auto antwort = [&](uint8_t art, ByteSpan) {
            if (art == draht::DATEI_ANGEBOT && !geaendert) {
                geaendert = true;
                f.aendern(datei);
            }
            return 0;
        };
        std::thread(sendung_ausfuehren, auftrag(p, s, {datei.string()}, antwort)).detach();
        ASSERT_TRUE(test::warten_bis([&] { return s.fertig(); }));
        auto slot = p.slot(0);
        ASSERT_TRUE(slot && slot->stand);
        EXPECT_EQ(slot->stand->art, Dateistand::Art::Lesefehler);
        EXPECT_EQ(slot->stand->text, datei.string() + f.text);
        const auto raus = s.gesendet();
        ASSERT_FALSE(raus.empty());
        EXPECT_EQ(raus.back().first, draht::DATEI_ENDE);
        EXPECT_EQ(raus.back().second[4], uint8_t(draht::Endegrund::Lesefehler));
    }
}

}  // namespace
}  // namespace vx
