// The picture queue's bounds and the video-channel reader on a real channel.
#include "src/verbindung/leser.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>
#include <thread>

#include "src/verbindung/dateiempfang.h"
#include "src/verbindung/secure.h"
#include "tests/werkzeug/kanalpaar.h"
#include "tests/werkzeug/warten.h"

namespace vx {
namespace {

using namespace std::chrono_literals;

BildschlangenEintrag eintrag(uint8_t art, size_t laenge, uint8_t marke = 0) {
    BildschlangenEintrag e;
    e.kopf = draht::kopf_kodieren({art, 0, marke, uint32_t(laenge)});
    e.nutzlast.assign(laenge, marke);
    e.bild = art == draht::AUS_BILD;
    return e;
}

// Waits until the queue holds `n` entries (or 60 s pass: filling a 40 MiB
// picture under the sanitizers on a loaded machine took longer than 2 s).
bool warten_auf(Bildschlange& s, size_t n) {
    for (int i = 0; i < 6000; ++i) {
        {
            std::lock_guard lock(s.sperre);
            if (s.eintraege.size() == n) return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

BildschlangenEintrag nimm(Bildschlange& s) {
    auto g = bildschlange_holen(s);
    EXPECT_TRUE(std::holds_alternative<BildschlangenEintrag>(g));
    return std::holds_alternative<BildschlangenEintrag>(g) ? std::get<BildschlangenEintrag>(std::move(g))
                                                          : BildschlangenEintrag{};
}

TEST(Bildschlange, FuenftesBildWartetUndWirdNichtUeberholt) {
    Bildschlange s;
    std::atomic<int> eingereiht = 0;
    std::thread leser([&] {
        for (uint8_t i = 1; i <= 5; ++i) {
            eintrag_einreihen(s, eintrag(draht::AUS_BILD, 10, i));
            ++eingereiht;
        }
        eintrag_einreihen(s, eintrag(draht::AUS_EINSTELLUNGEN, 10, 6));
        ++eingereiht;
    });
    ASSERT_TRUE(warten_auf(s, 4));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(eingereiht, 4);  // the fifth picture waits, and the message behind it too
    EXPECT_EQ(nimm(s).zusatz(), 1);
    leser.join();
    for (uint16_t erwartet = 2; erwartet <= 6; ++erwartet) EXPECT_EQ(nimm(s).zusatz(), erwartet);
}

TEST(Bildschlange, GrossesBildBetrittLeereSchlange) {
    Bildschlange s;
    std::atomic<bool> zweites = false;
    std::thread leser([&] {
        eintrag_einreihen(s, eintrag(draht::AUS_BILD, 40u << 20, 1));
        eintrag_einreihen(s, eintrag(draht::AUS_LAGE, 2, 2));
        zweites = true;
    });
    ASSERT_TRUE(warten_auf(s, 1));
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(zweites);  // 40 MiB + 2 bytes exceed the 32 MiB bound
    EXPECT_EQ(nimm(s).nutzlast.size(), 40u << 20);
    leser.join();
    EXPECT_EQ(nimm(s).zusatz(), 2);
    std::lock_guard lock(s.sperre);
    EXPECT_EQ(s.bytes_eingereiht, 0u);
    EXPECT_EQ(s.bilder_eingereiht, 0u);
}

TEST(Bildschlange, EintragsgrenzeFuerNichtbilder) {
    Bildschlange s;
    for (int i = 0; i < 1024; ++i) ASSERT_TRUE(eintrag_einreihen(s, eintrag(draht::AUS_LAGE, 1)));
    std::thread leser([&] { eintrag_einreihen(s, eintrag(draht::AUS_LAGE, 1, 9)); });
    std::this_thread::sleep_for(100ms);
    {
        std::lock_guard lock(s.sperre);
        EXPECT_EQ(s.eintraege.size(), 1024u);
    }
    nimm(s);
    leser.join();
    EXPECT_TRUE(warten_auf(s, 1024));
}

TEST(Bildschlange, HolenOhneEintragUndEnde) {
    Bildschlange s;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(std::holds_alternative<SchlangeLeer>(bildschlange_holen(s)));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 95ms);

    eintrag_einreihen(s, eintrag(draht::AUS_LAGE, 1, 1));
    eintrag_einreihen(s, eintrag(draht::AUS_LAGE, 1, 2));
    endgrund_setzen(s, "Kopf: Laenge: Leitung zu");
    endgrund_setzen(s, "spaeter");  // the first reason stays
    EXPECT_EQ(nimm(s).zusatz(), 1);
    EXPECT_EQ(nimm(s).zusatz(), 2);
    for (int i = 0; i < 2; ++i) {
        auto g = bildschlange_holen(s);
        ASSERT_TRUE(std::holds_alternative<SchlangeEnde>(g));
        EXPECT_EQ(std::get<SchlangeEnde>(g).grund, "Kopf: Laenge: Leitung zu");
    }
}

TEST(Bildschlange, Ersatzpuffer) {
    Bildschlange s;
    puffer_zurueckgeben(s, Bytes{});                   // capacity 0: dropped
    puffer_zurueckgeben(s, Bytes(9u << 20));           // 9 MiB: freed
    for (int i = 0; i < 9; ++i) puffer_zurueckgeben(s, Bytes(1000));
    std::lock_guard lock(s.sperre);
    ASSERT_EQ(s.ersatzpuffer.size(), 8u);  // the ninth was freed
    for (const auto& p : s.ersatzpuffer) {
        EXPECT_TRUE(p.empty());
        EXPECT_GE(p.capacity(), 1000u);
    }
}

// Whether the reader of `s` said it ended, within `frist`: closing must let
// a reader go that waits for room or for the socket, with nothing else
// happening.
bool leser_endet(Bildschlange& s, std::chrono::seconds frist = std::chrono::seconds(30)) {
    return test::warten_bis([&] {
        std::lock_guard lock(s.sperre);
        return s.leser_fertig;
    }, frist);
}

TEST(Bildschlange, BeendenWeckt) {
    // A reader waiting for room is let go at once by closing.
    Bildleser leser;
    leser.schlange = std::make_shared<Bildschlange>();
    auto s = leser.schlange;
    std::thread faden([s] {
        for (int i = 0; i < 6; ++i)
            if (!eintrag_einreihen(*s, eintrag(draht::AUS_BILD, 1))) break;
        leser_fertig_melden(*s);
    });
    ASSERT_TRUE(warten_auf(*s, 4));
    bildkanal_leser_beenden(leser);
    ASSERT_TRUE(leser_endet(*s));
    faden.join();
    EXPECT_TRUE(s->eintraege.empty());
    EXPECT_FALSE(leser.schlange);
}

TEST(Dateiempfang, SchliessenLeertUndWeckt) {
    auto e = std::make_shared<Dateiempfang>();
    e->eintraege.push_back({draht::DATEI_STUECK, Bytes(10)});
    e->offene_stueckbytes = 10;
    e->offene_enden = 1;
    std::shared_ptr<Dateiempfang> empfaenger = e;
    std::thread wartet([empfaenger] {
        std::unique_lock lock(empfaenger->sperre);
        empfaenger->wecker.wait(lock, [&] { return empfaenger->halt; });
    });
    dateiempfang_schliessen(e);
    wartet.join();
    EXPECT_FALSE(e);
    EXPECT_TRUE(empfaenger->eintraege.empty());
    EXPECT_EQ(empfaenger->offene_stueckbytes, 0u);
    EXPECT_EQ(empfaenger->offene_enden, 0u);
    std::shared_ptr<Dateiempfang> keiner;
    dateiempfang_schliessen(keiner);  // nothing started: nothing happens
}

// The reader on a real channel.
struct Leserlauf {
    test::Kanalpaar paar = test::kanalpaar();
    std::shared_ptr<Bildschlange> schlange = std::make_shared<Bildschlange>();
    Bildleser leser;

    bool starten() {
        if (!paar.zuschauer) return false;
        auto r = bildkanal_leser_starten(std::make_unique<SichererKanal>(std::move(*paar.zuschauer)), schlange);
        if (!std::holds_alternative<Bildleser>(r)) return false;
        leser = std::get<Bildleser>(std::move(r));
        return true;
    }
    // Blocks until an entry or the end comes (at most 10 s).
    Geholtes holen() {
        for (int i = 0; i < 100; ++i) {
            auto g = bildschlange_holen(*schlange);
            if (!std::holds_alternative<SchlangeLeer>(g)) return g;
        }
        return SchlangeLeer{};
    }
    ~Leserlauf() { bildkanal_leser_beenden(leser); }
};

Bytes muster(size_t n, uint8_t start) {
    Bytes b(n);
    std::iota(b.begin(), b.end(), start);
    return b;
}

// How often the reader thread has gone to sleep so far and whether it sits
// in a call that waits for the socket, from the kernel's view of the thread.
struct Leserfaden {
    uint64_t schlafen = 0;
    bool wartet_auf_daten = false;
};
std::optional<Leserfaden> leserfaden() {
    for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name, zeile;
        std::getline(std::ifstream(t.path() / "comm"), name);
        if (name != "vx-bildkanal") continue;
        Leserfaden f;
        std::ifstream status(t.path() / "status");
        while (std::getline(status, zeile))
            if (zeile.starts_with("voluntary_ctxt_switches:")) f.schlafen = std::stoull(zeile.substr(24));
        // The first field is the number of the system call the thread waits
        // in: read, poll, recvfrom, recvmsg, epoll_wait, ppoll, epoll_pwait.
        long aufruf = -1;
        std::ifstream(t.path() / "syscall") >> aufruf;
        for (long n : {0, 7, 45, 47, 232, 271, 281}) f.wartet_auf_daten |= aufruf == n;
        return f;
    }
    return std::nullopt;
}

// Waits until the reader has gone to sleep more than `nach` times and sits
// waiting for the socket; a loaded machine only makes this take longer.
bool leser_wartet(uint64_t nach) {
    return test::warten_bis(
        [&] {
            auto f = leserfaden();
            return f && f->schlafen > nach && f->wartet_auf_daten;
        },
        30s);
}

// The reader measures on its own: a picture whose head the reader waited
// for has an exact arrival, and its wait for the second record is reported.
TEST(Bildleser, MisstAnkunftUndWartezeitVonSelbst) {
    Leserlauf l;
    ASSERT_TRUE(l.starten());
    ASSERT_TRUE(leser_wartet(0));  // the reader now waits for a head
    const uint64_t vorher = leserfaden()->schlafen;
    Bytes bild = muster(4000, 1);
    auto kopf = draht::kopf_kodieren({draht::AUS_BILD, 0, 0, uint32_t(bild.size())});
    Bytes erster(kopf.begin(), kopf.end());
    erster.insert(erster.end(), bild.begin(), bild.begin() + 1000);
    ASSERT_TRUE(l.paar.roh_senden(erster));
    // The first record is taken and the reader waits for the rest: that wait
    // is what it must report.
    ASSERT_TRUE(leser_wartet(vorher));
    std::this_thread::sleep_for(30ms);
    ASSERT_TRUE(l.paar.roh_senden(ByteSpan(bild.data() + 1000, bild.size() - 1000)));
    auto e = std::get<BildschlangenEintrag>(l.holen());
    EXPECT_EQ(e.nutzlast, bild);
    EXPECT_TRUE(e.ankunft_genau);
    EXPECT_GT(e.laengste_wartezeit, 0u);
    puffer_zurueckgeben(*l.schlange, std::move(e.nutzlast));
}

TEST(Bildleser, NachrichtenUeberDatensatzgrenzen) {
    Leserlauf l;
    ASSERT_TRUE(l.starten());
    // One picture that spans two records, then three messages in one record,
    // then a head that is split across two records.
    Bytes gross = muster(100000, 3);
    ASSERT_TRUE(l.paar.senden(draht::AUS_BILD, gross, 1));
    Bytes drei;
    for (uint8_t art : {draht::AUS_BILDINFO, draht::AUS_LAGE, draht::AUS_ABLOESUNG}) {
        Bytes nutzlast = muster(art == draht::AUS_ABLOESUNG ? 0 : 24, art);
        auto kopf = draht::kopf_kodieren({art, 0, 0, uint32_t(nutzlast.size())});
        drei.insert(drei.end(), kopf.begin(), kopf.end());
        drei.insert(drei.end(), nutzlast.begin(), nutzlast.end());
    }
    ASSERT_TRUE(l.paar.roh_senden(drei));
    auto kopf = draht::kopf_kodieren({draht::AUS_ZEITECHO, 0, 0, 16});
    ASSERT_TRUE(l.paar.roh_senden(ByteSpan(kopf.data(), 5)));
    ASSERT_TRUE(l.paar.roh_senden(ByteSpan(kopf.data() + 5, 3)));
    ASSERT_TRUE(l.paar.roh_senden(muster(16, 7)));

    auto e = std::get<BildschlangenEintrag>(l.holen());
    EXPECT_TRUE(e.bild);
    EXPECT_EQ(e.flags(), 1);
    EXPECT_EQ(e.nutzlast, gross);
    EXPECT_LE(e.lese_start, e.lese_ende);
    EXPECT_LE(e.ankunft, e.lese_ende);
    for (uint8_t art : {draht::AUS_BILDINFO, draht::AUS_LAGE, draht::AUS_ABLOESUNG, draht::AUS_ZEITECHO}) {
        auto n = std::get<BildschlangenEintrag>(l.holen());
        EXPECT_EQ(n.art(), art);
        EXPECT_FALSE(n.bild);
        EXPECT_EQ(n.laengste_wartezeit, 0u);
        EXPECT_EQ(n.entschluesselung, 0u);
    }
    puffer_zurueckgeben(*l.schlange, std::move(e.nutzlast));

    // The host closes: the end carries the head's read text.
    vx_chan_free(l.paar.host.release());
    ::shutdown(l.paar.host_socket.get(), SHUT_RDWR);
    auto ende = l.holen();
    ASSERT_TRUE(std::holds_alternative<SchlangeEnde>(ende));
    EXPECT_EQ(std::get<SchlangeEnde>(ende).grund, "Kopf: Laenge: Leitung zu");
}

TEST(Bildleser, NachrichtenlaengeGrenze) {
    {
        Leserlauf l;
        ASSERT_TRUE(l.starten());
        Bytes genau(NACHRICHT_MAX, 0x5A);
        std::atomic<bool> gesendet = false;
        std::thread host([&] {
            l.paar.senden(draht::AUS_BILD, genau);
            gesendet = true;
        });
        // 64 MiB through the encrypted channel take long on a loaded
        // machine: the reader gets its usual time once the host has sent
        // them all.
        auto e = l.holen();
        for (const auto ende = std::chrono::steady_clock::now() + 300s;
             std::holds_alternative<SchlangeLeer>(e) && !gesendet && std::chrono::steady_clock::now() < ende;)
            e = l.holen();
        if (std::holds_alternative<SchlangeLeer>(e)) e = l.holen();
        host.join();
        ASSERT_TRUE(std::holds_alternative<BildschlangenEintrag>(e));
        EXPECT_EQ(std::get<BildschlangenEintrag>(e).nutzlast.size(), NACHRICHT_MAX);
    }
    Leserlauf l;
    ASSERT_TRUE(l.starten());
    auto kopf = draht::kopf_kodieren({draht::AUS_BILD, 0, 0, NACHRICHT_MAX + 1});
    ASSERT_TRUE(l.paar.roh_senden(kopf));
    auto ende = l.holen();
    ASSERT_TRUE(std::holds_alternative<SchlangeEnde>(ende));
    EXPECT_EQ(std::get<SchlangeEnde>(ende).grund, "unplausible Nachrichtenlaenge");
}

TEST(Bildleser, GefaelschterDatensatzEndetLeser) {
    Leserlauf l;
    ASSERT_TRUE(l.starten());
    uint8_t kaputt[2 + 20] = {20, 0};  // a record of 4 plaintext bytes that is not authentic
    ASSERT_EQ(::send(l.paar.host_socket.get(), kaputt, sizeof kaputt, MSG_NOSIGNAL), ssize_t(sizeof kaputt));
    auto ende = l.holen();
    ASSERT_TRUE(std::holds_alternative<SchlangeEnde>(ende));
    EXPECT_EQ(std::get<SchlangeEnde>(ende).grund, "Kopf: Datensatz nicht echt - abgebrochen");
}

TEST(Bildleser, StockenderVerbraucherHaeltDieGrenze) {
    Leserlauf l;
    ASSERT_TRUE(l.starten());
    // The host pushes pictures for as long as TCP takes them.
    std::atomic<int> gesendet = 0;
    std::atomic<bool> weiter = true;
    std::thread host([&] {
        Bytes bild(256 * 1024, 1);
        while (weiter && l.paar.senden(draht::AUS_BILD, bild)) ++gesendet;
    });
    // The queue fills up, then the host is held back by TCP: no picture goes
    // out for 200 ms (on a loaded machine both take a while).
    bool voll = false, steht = false;
    const auto frist = std::chrono::steady_clock::now() + 30s;
    while (!(voll && steht) && std::chrono::steady_clock::now() < frist) {
        {
            std::lock_guard lock(l.schlange->sperre);
            voll = l.schlange->bilder_eingereiht == SCHLANGE_MAX_BILDER &&
                   l.schlange->eintraege.size() == SCHLANGE_MAX_BILDER;
        }
        const int stand = gesendet;
        std::this_thread::sleep_for(200ms);
        steht = gesendet == stand;
    }
    EXPECT_TRUE(voll);
    EXPECT_TRUE(steht);
    weiter = false;
    // Stopping while the reader waits for room and the host for the socket.
    auto schlange = l.schlange;
    bildkanal_leser_beenden(l.leser);
    EXPECT_TRUE(leser_endet(*schlange));
    ::shutdown(l.paar.host_socket.get(), SHUT_RDWR);
    host.join();
}

// Sound goes into the output's ring from the reader while the session
// thread is busy with a picture, in the order it came; before the ring is
// published, while earlier sound still waits, and after a new format it
// waits in the queue like any message.
TEST(Bildleser, TonWartetNichtHinterEinemBild) {
    Leserlauf l;
    ASSERT_TRUE(l.starten());
    auto ring = tonring_anlegen(48000, 2);
    ASSERT_TRUE(ring);
    auto fuellung = [&] {
        std::lock_guard lock((*ring)->sperre);
        return (*ring)->fuellung;
    };
    auto in_der_schlange = [&] {
        std::lock_guard lock(l.schlange->sperre);
        std::vector<uint8_t> arten;
        for (const auto& e : l.schlange->eintraege) arten.push_back(e.art());
        return arten;
    };
    auto warten_auf_arten = [&](std::vector<uint8_t> arten) {
        return test::warten_bis([&] { return in_der_schlange() == arten; }, 30s);
    };
    // 10 ms of stereo at 48 kHz.
    std::vector<float> proben(960, 0.25f);
    const Bytes ton(reinterpret_cast<const uint8_t*>(proben.data()),
                    reinterpret_cast<const uint8_t*>(proben.data() + proben.size()));
    const uint64_t ton_bytes = ton.size() + 8;
    const uint8_t TON = draht::AUS_TON;
    EXPECT_EQ(ton_abgleichen(*l.schlange, true), 0u);

    ASSERT_TRUE(l.paar.senden(TON, ton));
    ASSERT_TRUE(warten_auf_arten({TON}));  // no ring yet
    tonring_freigeben(*l.schlange, *ring);
    ASSERT_TRUE(l.paar.senden(TON, ton));
    ASSERT_TRUE(warten_auf_arten({TON, TON}));  // behind the one that waits
    EXPECT_EQ(fuellung(), 0u);
    // Sound the session thread has taken but not yet written is not
    // overtaken either.
    for (int i = 0; i < 2; ++i) {
        auto e = std::get<BildschlangenEintrag>(l.holen());
        EXPECT_EQ(e.art(), TON);
    }
    ASSERT_TRUE(l.paar.senden(TON, ton));
    ASSERT_TRUE(warten_auf_arten({TON}));
    EXPECT_EQ(fuellung(), 0u);
    ton_erledigt(*l.schlange);
    EXPECT_EQ(std::get<BildschlangenEintrag>(l.holen()).art(), TON);
    ton_erledigt(*l.schlange);

    // The session thread does not take the picture; the sound passes it.
    ASSERT_TRUE(l.paar.senden(draht::AUS_BILD, muster(3000, 1)));
    ASSERT_TRUE(l.paar.senden(TON, ton));
    ASSERT_TRUE(test::warten_bis([&] { return fuellung() == 480u; }, 30s));
    EXPECT_EQ(in_der_schlange(), std::vector<uint8_t>{draht::AUS_BILD});
    EXPECT_EQ(ton_abgleichen(*l.schlange, false), ton_bytes);  // counted once, by the session thread

    // Sound switched off: counted, not played.
    ASSERT_TRUE(l.paar.senden(TON, ton));
    ASSERT_TRUE(test::warten_bis([&] { return ton_abgleichen(*l.schlange, false) == ton_bytes; }, 30s));
    EXPECT_EQ(fuellung(), 480u);

    // A new format takes the ring back until the session thread made the new output.
    ASSERT_TRUE(ton_abgleichen(*l.schlange, true) == 0u);
    const Bytes format{0x80, 0xBB, 0, 0, 2, 1, 0, 0};
    ASSERT_TRUE(l.paar.senden(draht::AUS_TONFORMAT, format));
    ASSERT_TRUE(l.paar.senden(TON, ton));
    ASSERT_TRUE(warten_auf_arten({draht::AUS_BILD, draht::AUS_TONFORMAT, TON}));
    EXPECT_EQ(fuellung(), 480u);
}

TEST(Bildleser, BeendenImEmpfang) {
    Leserlauf l;
    ASSERT_TRUE(l.starten());
    std::this_thread::sleep_for(50ms);  // the reader is blocked in its receive call
    auto schlange = l.schlange;
    bildkanal_leser_beenden(l.leser);
    EXPECT_TRUE(leser_endet(*schlange));
}

}  // namespace
}  // namespace vx
