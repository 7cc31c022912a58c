// The viewer's input channel: the writer's merging and batches, the kinds
// kept while no channel runs, the large-message slot, and the set-up rules
// against a host stand-in on loopback (binding, attempt gap, foreign key,
// first message, pending messages).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "draht/draht.h"
#include "src/verbindung/datenrate.h"
#include "src/verbindung/eingabekanal.h"
#include "src/kern/protokoll.h"
#include "tests/eingabeweg/umfeld.h"
#include "tests/eingabeweg/zuschauerseite.h"

namespace vx::test {
namespace {

Bytes zeiger(float x, float y = 0) {
    Bytes n;
    ByteSchreiber s(n);
    s.f32le(x);
    s.f32le(y);
    return nachricht_rahmen(draht::IN_ZEIGER, n);
}

Bytes bewegung(float dx, float dy = 0) {
    Bytes n = zeiger(dx, dy);
    n[0] = draht::IN_BEWEGUNG;
    return n;
}

float x_von(const Bytes& n) {
    float x;
    std::memcpy(&x, n.data() + draht::KOPF_LAENGE, 4);
    return x;
}

std::vector<uint8_t> arten(const std::vector<Bytes>& liste) {
    std::vector<uint8_t> a;
    for (const Bytes& n : liste) a.push_back(n[0]);
    return a;
}

TEST(Schreiber, ZusammenfassenNachArt) {
    auto r = nachrichten_zusammenfassen({zeiger(0.1f), zeiger(0.2f), zeiger(0.3f)});
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FLOAT_EQ(x_von(r[0]), 0.3f);

    r = nachrichten_zusammenfassen({bewegung(20000), bewegung(20000)});
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FLOAT_EQ(x_von(r[0]), 32768);  // each part clamped, the sum not

    r = nachrichten_zusammenfassen({bewegung(1), zeiger(0.5f), bewegung(1)});
    EXPECT_EQ(arten(r), (std::vector<uint8_t>{draht::IN_BEWEGUNG, draht::IN_ZEIGER, draht::IN_BEWEGUNG}));

    // An infinite value goes out unchanged and is never merged into; the
    // third merges into the second.
    r = nachrichten_zusammenfassen({bewegung(INFINITY), bewegung(2), bewegung(3)});
    ASSERT_EQ(r.size(), 2u);
    EXPECT_TRUE(std::isinf(x_von(r[0])));
    EXPECT_FLOAT_EQ(x_von(r[1]), 5);
}

TEST(Schreiber, OhneKanalBleibenNeunArtenNeuesteJeArt) {
    Eingabekanal k;  // no target, no binding: nothing connects
    const Bytes eins = {1}, zwei = {2};
    EXPECT_FALSE(eingabe_senden(k, draht::IN_EINSTELLUNGEN, eins));
    EXPECT_FALSE(eingabe_senden(k, draht::ABLAGE_TEXT, eins));
    EXPECT_FALSE(eingabe_senden(k, draht::IN_EINSTELLUNGEN, zwei));
    EXPECT_FALSE(eingabe_senden(k, draht::IN_TASTE, Bytes(8, 0)));  // lost
    ASSERT_EQ(k.wartend.size(), 2u);
    EXPECT_EQ(k.wartend[0][0], draht::ABLAGE_TEXT);
    EXPECT_EQ(k.wartend[1][0], draht::IN_EINSTELLUNGEN);
    EXPECT_EQ(k.wartend[1].back(), 2);
    EXPECT_FALSE(k.aufbau);
}

TEST(Schreiber, GrosserPlatzNimmtEineNachricht) {
    Stillkanal s;
    EXPECT_EQ(eingabe_gross_senden(s.k, draht::DATEI_STUECK, Bytes(100, 1)), 0);
    EXPECT_EQ(eingabe_gross_senden(s.k, draht::DATEI_STUECK, Bytes(100, 2)), 1);
    EXPECT_EQ((*s.stand->gross)[draht::KOPF_LAENGE], 1);
    Eingabekanal ohne;
    EXPECT_EQ(eingabe_gross_senden(ohne, draht::DATEI_STUECK, Bytes(100, 3)), 2);
}

// Data-rate reports go to the writer's own slot, each replacing an unsent
// one, and count among the messages the channel handed on; without the
// host's capability nothing goes.
TEST(Schreiber, DatenrateberichteZaehlenMit) {
    Sitzungsstand stand;
    stand.faehigkeiten.datenrate_auto = true;
    Stillkanal s;
    DatenrateBericht b;
    b.bilder = 1;
    EXPECT_TRUE(datenrate_bericht_senden(stand, s.k, b));
    b.bilder = 2;
    EXPECT_TRUE(datenrate_bericht_senden(stand, s.k, b));
    EXPECT_EQ(s.k.uebergeben, 2u);
    ASSERT_TRUE(s.stand->bericht);
    EXPECT_EQ((*s.stand->bericht)[draht::KOPF_LAENGE + 2], 2);
    stand.faehigkeiten.datenrate_auto = false;
    EXPECT_FALSE(datenrate_bericht_senden(stand, s.k, b));
    EXPECT_EQ(s.k.uebergeben, 2u);
}

// A set-up run to its end on the test's thread.
std::optional<SichererKanal> aufbauen(Antwortstelle& host) {
    auto post = std::make_shared<Aufbaupost>();
    const auto b = host.bindung();
    eingabekanal_aufbauen({post, "127.0.0.1:" + std::to_string(host.port()), eingabe_prolog(b.handschlag_hash),
                           b.hostschluessel});
    if (!post->ergebnis || !std::holds_alternative<SichererKanal>(*post->ergebnis)) return std::nullopt;
    return std::move(std::get<SichererKanal>(*post->ergebnis));
}

TEST(Schreiber, StapelVon4096UndDerBericht) {
    Antwortstelle host(std::array<uint8_t, 32>{7});
    auto kanal = aufbauen(host);
    ASSERT_TRUE(kanal);
    auto stand = std::make_shared<Schreibstand>();
    for (int i = 1; i <= 5000; ++i) stand->sendeschlange.push_back(zeiger(float(i)));
    stand->bericht = nachricht_rahmen(draht::IN_DATENRATE, Bytes(34, 1));
    auto tot = std::make_shared<std::atomic<bool>>(false);
    std::thread schreiber(eingabe_sendefaden, Sendeauftrag{std::make_unique<SichererKanal>(std::move(*kanal)), stand, tot});
    ASSERT_TRUE(warten_bis([&] { return host.nachrichten().size() >= 3; }));
    {
        std::lock_guard lock(stand->sperre);
        stand->geschlossen = true;
        stand->cv.notify_all();
    }
    schreiber.join();
    const auto n = host.nachrichten();
    ASSERT_EQ(n.size(), 3u);
    EXPECT_EQ(n[0][0], draht::IN_ZEIGER);
    EXPECT_FLOAT_EQ(x_von(n[0]), 4096);
    EXPECT_EQ(n[1][0], draht::IN_DATENRATE);
    EXPECT_FLOAT_EQ(x_von(n[2]), 5000);
    EXPECT_FALSE(tot->load());
}

// ---- set-up ------------------------------------------------------------------------

struct Testuhr {
    Monoton::time_point jetzt = Monoton::now();
};

void pflegen_bis_fertig(Eingabekanal& k) {
    EXPECT_TRUE(warten_bis([&] {
        std::lock_guard lock(k.sperre);
        eingabekanal_pflegen(k);
        return !k.aufbau;
    }));
}

TEST(Aufbau, OhneBindungKeinFaden) {
    Eingabekanal k;
    eingabekanal_neu(k, "127.0.0.1:9");
    eingabekanal_pflegen(k);
    EXPECT_FALSE(k.aufbau);
    EXPECT_FALSE(k.letzter_versuch);
}

TEST(Aufbau, NeuerVersuchFruehestensNachEinerSekunde) {
    Testuhr uhr;
    Eingabekanal k;
    k.uhr = [&] { return uhr.jetzt; };
    uint16_t zu = 0;
    {
        Lauscher l;  // a port nobody listens on once it is closed
        zu = l.port();
    }
    eingabekanal_neu(k, "127.0.0.1:" + std::to_string(zu));
    eingabe_bindung_setzen(k, Kanalbindung{});
    eingabekanal_pflegen(k);
    ASSERT_TRUE(k.aufbau);
    pflegen_bis_fertig(k);
    ASSERT_TRUE(k.letzter_versuch);
    // However often the channel is used: no attempt within the second.
    for (int ms : {0, 500, 999}) {
        k.uhr = [&, ms] { return uhr.jetzt + std::chrono::milliseconds(ms); };
        eingabe_senden(k, draht::IN_ZEIGER, Bytes(8, 0));
        EXPECT_FALSE(k.aufbau) << ms;
    }
    k.uhr = [&] { return uhr.jetzt + std::chrono::seconds(1); };
    eingabekanal_pflegen(k);
    EXPECT_TRUE(k.aufbau);
    pflegen_bis_fertig(k);
}

TEST(Aufbau, FremderSchluesselWirdAlleZehnSekundenGemeldet) {
    Antwortstelle host(std::array<uint8_t, 32>{3});
    Testuhr uhr;
    Eingabekanal k;
    k.uhr = [&] { return uhr.jetzt; };
    Kanalbindung b = host.bindung();
    b.hostschluessel[0] ^= 1;  // the video channel's host had another key
    eingabekanal_neu(k, "127.0.0.1:" + std::to_string(host.port()));
    eingabe_bindung_setzen(k, b);
    protokoll_abholen();
    auto zeilen = [] {
        int n = 0;
        for (const auto& z : protokoll_abholen())
            if (z.find("ist nicht der Host des Bildkanals - vor Nachricht 3 abgebrochen") != std::string::npos) ++n;
        return n;
    };
    int gemeldet = 0;
    for (int sekunde : {0, 1, 2, 11}) {
        uhr.jetzt += std::chrono::seconds(sekunde == 0 ? 0 : 1);
        if (sekunde == 11) uhr.jetzt += std::chrono::seconds(8);
        eingabekanal_pflegen(k);
        ASSERT_TRUE(k.aufbau) << sekunde;
        pflegen_bis_fertig(k);
        gemeldet += zeilen();
    }
    EXPECT_EQ(gemeldet, 2);  // at 0 and at 11 s
    EXPECT_EQ(host.verbindungen(), 4);
    // Message 3 never reached the host: each of its handshakes failed.
    EXPECT_TRUE(warten_bis([&] { return host.handschlag_fehler() == 4; }));
    EXPECT_FALSE(k.schreiber);
}

// A binding that changes while a set-up runs: the attempt's channel is not
// taken, and the next attempt carries the new hash in its prologue (which
// this host, bound to the first, refuses).
TEST(Aufbau, NeueBindungWaehrendDesAufbausVerwirftDessenKanal) {
    Antwortstelle host(std::array<uint8_t, 32>{7});
    Testuhr uhr;
    Eingabekanal k;
    k.uhr = [&] { return uhr.jetzt; };
    eingabekanal_neu(k, "127.0.0.1:" + std::to_string(host.port()));
    eingabe_bindung_setzen(k, host.bindung());
    eingabekanal_pflegen(k);
    ASSERT_TRUE(k.aufbau);
    const auto post = k.aufbau;
    ASSERT_TRUE(warten_bis([&] {
        std::lock_guard lock(post->sperre);
        return post->sender_fertig;
    }));
    {
        std::lock_guard lock(post->sperre);
        ASSERT_TRUE(post->ergebnis && std::holds_alternative<SichererKanal>(*post->ergebnis));
    }
    Kanalbindung neu = host.bindung();
    neu.handschlag_hash[0] ^= 1;
    EXPECT_FALSE(eingabe_bindung_setzen(k, neu));
    EXPECT_FALSE(k.aufbau);
    eingabekanal_pflegen(k);  // within the second: no new attempt, nothing taken
    EXPECT_FALSE(k.schreiber);
    EXPECT_EQ(k.kanalnummer, 0u);
    uhr.jetzt += std::chrono::seconds(1);
    eingabekanal_pflegen(k);
    ASSERT_TRUE(k.aufbau);
    pflegen_bis_fertig(k);
    EXPECT_FALSE(k.schreiber);
    EXPECT_EQ(k.kanalnummer, 0u);
    EXPECT_EQ(host.verbindungen(), 2);
    EXPECT_TRUE(warten_bis([&] { return host.handschlag_fehler() == 1; }));
}

TEST(Aufbau, ErsteNachrichtSindDieFaehigkeitenDannDieWartenden) {
    Antwortstelle host(std::array<uint8_t, 32>{9});
    Eingabekanal k;
    eingabekanal_neu(k, "127.0.0.1:" + std::to_string(host.port()));
    // Kept while no channel runs, an old IN_FAEHIGKEITEN among them.
    eingabe_senden(k, draht::IN_FAEHIGKEITEN, Bytes{1, 0, 0, 0});
    eingabe_senden(k, draht::IN_DECODER, Bytes{1});
    eingabe_senden(k, draht::ABLAGE_TEXT, Bytes{'x'});
    eingabe_senden(k, draht::IN_DECODER, Bytes{2});
    ASSERT_FALSE(k.aufbau);  // no binding yet
    EXPECT_FALSE(eingabe_bindung_setzen(k, std::nullopt));
    // The binding came after the messages, which therefore stay.
    k.kanalbindung = host.bindung();
    EXPECT_TRUE(warten_bis([&] {
        std::lock_guard lock(k.sperre);
        eingabekanal_pflegen(k);
        return eingabekanal_laeuft(k);
    }));
    EXPECT_EQ(k.kanalnummer, 1u);
    ASSERT_TRUE(warten_bis([&] { return host.nachrichten().size() >= 3; }));
    const auto n = host.nachrichten();
    ASSERT_EQ(n.size(), 3u);
    EXPECT_EQ(n[0][0], draht::IN_FAEHIGKEITEN);
    EXPECT_EQ(u32le_lesen(n[0].data() + draht::KOPF_LAENGE), draht::ZUSCHAUER_FAEHIGKEITEN);
    EXPECT_EQ(n[1][0], draht::ABLAGE_TEXT);
    EXPECT_EQ(n[2][0], draht::IN_DECODER);
    EXPECT_EQ(n[2].back(), 2);
    EXPECT_EQ(k.uebergeben, 3u);

    // The same binding keeps the channel; a new one drops it, and reports a
    // dropped IN_EINSTELLUNGEN.
    EXPECT_FALSE(eingabe_bindung_setzen(k, host.bindung()));
    EXPECT_TRUE(eingabekanal_laeuft(k));
    Kanalbindung neu = host.bindung();
    neu.handschlag_hash[1] = 1;
    EXPECT_FALSE(eingabe_bindung_setzen(k, neu));
    EXPECT_FALSE(k.schreiber);
    eingabe_senden(k, draht::IN_EINSTELLUNGEN, Bytes(18, 0));
    EXPECT_TRUE(eingabe_bindung_setzen(k, host.bindung()));
    EXPECT_TRUE(k.wartend.empty());
    pflegen_bis_fertig(k);
}

}  // namespace
}  // namespace vx::test
