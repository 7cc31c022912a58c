// The connection supervisor with a session stand-in and a clock the test
// moves: repeated failures logged once, giving up after 30 s, lasting
// failures, the 30 s counted from the end of an established session, and
// target changes during the pause and at the end of a run, and a target
// chosen by device ID following the device to its new address.
#include "src/verbindung/waechter.h"

#include <gtest/gtest.h>

#include "src/kern/identitaet.h"
#include "src/kern/protokoll.h"
#include "src/verbindung/discovery.h"
#include "tests/verbindung_empfang/umgebung.h"

namespace vx::test {
namespace {

using namespace std::chrono_literals;
using Uhr = std::chrono::steady_clock;

// Drives the supervisor cycle by cycle in simulated time. Only schlafen and the runs move `jetzt`,
// so half a minute of failures passes without any real waiting.
struct Lauf {
    Sitzungsstand stand;
    Eingabekanal kanal;
    Waechter w;
    Uhr::time_point jetzt = Uhr::time_point() + 1000s;
    int laeufe = 0;
    // Has to be set before a cycle that starts a session, since calling an empty std::function
    // throws. It receives the Lauf, so a test can change state or clock in the middle of a run.
    std::function<std::optional<Meldung>(Lauf&)> sitzung;

    Lauf() {
        // The callbacks capture `this`, so a Lauf must stay where it was built; a copy would still
        // drive the clock of the original.
        w.uhr = [this] { return jetzt; };
        w.schlafen = [this](std::chrono::milliseconds d) { jetzt += d; };
        w.sitzung = [this](const std::string&) {
            // Counted before the test's function is called, which therefore sees 1 during the
            // first run. The 100 ms give each run a length, so time passes even without a pause.
            ++laeufe;
            jetzt += 100ms;
            return sitzung(*this);
        };
        stand.verbindungsziel = ZIEL;
        // Drops lines left in the log by earlier tests, because the tests below count lines.
        protokoll_abholen();
    }
    void zyklen(int n) {
        for (int i = 0; i < n; ++i) waechter_zyklus(w, stand, kanal);
    }
};

Meldung abgelehnt(TextKennung k = TextKennung::ConnectionLost) {
    Meldung m;
    m.kennung = k;
    m.detail = "127.0.0.1:9001: Verbindung abgelehnt";
    return m;
}

size_t zaehlen(const std::vector<std::string>& zeilen, const std::string& teil) {
    size_t n = 0;
    // Counts lines that contain the text, each once however often it occurs in them.
    for (const auto& z : zeilen) n += z.find(teil) != std::string::npos;
    return n;
}

TEST(Waechter, OhneZielWirdNurGewartet) {
    Lauf l;
    l.stand.verbindungsziel.reset();
    l.sitzung = [](Lauf&) { return std::optional<Meldung>(); };
    const auto vorher = l.jetzt;
    l.zyklen(5);
    // The session function is there but must not be called; the clock therefore moves only by the
    // polling.
    EXPECT_EQ(l.laeufe, 0);
    EXPECT_EQ(l.jetzt - vorher, 1000ms);  // five polls of 200 ms
    EXPECT_TRUE(protokoll_abholen().empty());
}

TEST(Waechter, WiederholteAblehnungEinmalProtokolliertNach30SAufgegeben) {
    Lauf l;
    l.sitzung = [](Lauf&) { return std::optional<Meldung>(abgelehnt()); };
    int zyklen = 0;
    // A cleared target is the sign that the supervisor gave up. The limit of 100 cycles turns a
    // supervisor that never does into a failed test and not an endless loop.
    while (l.stand.verbindungsziel && zyklen < 100) {
        l.zyklen(1);
        ++zyklen;
    }
    const auto zeilen = protokoll_abholen();
    EXPECT_EQ(zaehlen(zeilen, "Verbindung: 127.0.0.1:9001: Verbindung abgelehnt"), 1u);
    EXPECT_EQ(zaehlen(zeilen, "keine Verbindung - aufgegeben, kein neuer Versuch"), 1u);
    for (const auto& z : zeilen) {
        if (z.rfind("Verbindung zu 127.0.0.1:9001: seit ", 0) == 0) {
            // The prefix is 35 characters long for this target: 14 + 14 + 7. From there stoi reads
            // the seconds; a target of another length needs another offset.
            EXPECT_GE(std::stoi(z.substr(35)), 30) << z;
        }
    }
    EXPECT_FALSE(l.stand.verbindungsziel);
    ASSERT_TRUE(l.stand.hinweis);
    EXPECT_EQ(l.stand.hinweis->detail, "127.0.0.1:9001: Verbindung abgelehnt");
    EXPECT_TRUE(l.stand.hinweis->bleibt);
    // Keeps the pause short: with 5 s between attempts only about 7 runs would fit into the 30 s.
    EXPECT_GE(l.laeufe, 14);
}

// An outcome repeats the last one only when it is the same field by field
// and no picture arrived in between: three runs, the second one changed.
TEST(Waechter, WiederholungNurOhneNeuesBildDazwischen) {
    struct Fall {
        const char* name;
        bool bild_im_zweiten;     // a picture arrives during the second run
        bool anderer_ab_zweitem;  // the second and third outcome carry another detail
        size_t zeilen;
    };
    const Fall faelle[] = {
        {"gleich und kein Bild", false, false, 1},
        {"ein neues Bild dazwischen", true, false, 2},
        {"anderer Text", false, true, 2},
    };
    for (const auto& f : faelle) {
        Lauf l;
        l.sitzung = [&f](Lauf& x) {
            Meldung m = abgelehnt();
            // From the second run on, so the second and third outcomes equal each other: the
            // second is logged as new and the third is a repeat, which makes 2 lines.
            if (x.laeufe >= 2 && f.anderer_ab_zweitem) m.detail += " (anders)";
            if (x.laeufe == 2 && f.bild_im_zweiten) {
                std::lock_guard lock(x.stand.sperre);
                // The picture makes the second outcome count as new although its text is the same.
                // None arrives during the third run, so that one stays silent.
                x.stand.bilder_eingereiht += 1;
            }
            return std::optional<Meldung>(m);
        };
        l.zyklen(3);
        EXPECT_EQ(l.laeufe, 3) << f.name;
        EXPECT_EQ(zaehlen(protokoll_abholen(), "Verbindung: 127.0.0.1:9001: Verbindung abgelehnt"), f.zeilen)
            << f.name;
    }
}

TEST(Waechter, BleibenderFehlerBeendetNachDemErstenLauf) {
    // The first two ids last until someone acts and clear the target after one run. The other two,
    // among them a bare number, leave it set for another attempt.
    for (auto [kennung, bleibt] : {std::pair{TextKennung::MsgNoAnswer, true}, {TextKennung::MsgSelf, true},
                                   {TextKennung::ConnectionLost, false}, {TextKennung(106), false}}) {
        Lauf l;
        l.sitzung = [k = kennung](Lauf&) { return std::optional<Meldung>(abgelehnt(k)); };
        l.zyklen(1);
        EXPECT_EQ(!l.stand.verbindungsziel.has_value(), bleibt) << int(kennung);
        const auto zeilen = protokoll_abholen();
        EXPECT_EQ(zaehlen(zeilen, "der Fehler bleibt bis zur Behebung - kein neuer Versuch"), bleibt ? 1u : 0u);
    }
}

TEST(Waechter, NachLangerSitzungZaehlenDie30SAbIhremEnde) {
    Lauf l;
    l.sitzung = [](Lauf& x) {
        if (x.laeufe == 1) {
            std::lock_guard lock(x.stand.sperre);
            // A higher session number is how a run shows that it was established. Only the first
            // run does so; the later ones fail after 100 ms.
            x.stand.sitzungsnummer += 1;  // established
            x.jetzt += std::chrono::minutes(5);
        }
        return std::optional<Meldung>(abgelehnt());
    };
    // Computed before the first cycle: the 100 ms every run costs plus the five minutes the first
    // one adds.
    const auto ende_der_sitzung = l.jetzt + std::chrono::minutes(5) + 100ms;
    while (l.stand.verbindungsziel) l.zyklen(1);
    EXPECT_GE(l.jetzt - ende_der_sitzung, 30s);
    // Counted from the start of the session, the 30 s would be over when it ends and there would
    // be just one run.
    EXPECT_GE(l.laeufe, 14);
}

TEST(Waechter, NeuesZielInDerPauseStartetSofort) {
    Lauf l;
    int blicke = 0;
    l.sitzung = [](Lauf&) { return std::optional<Meldung>(abgelehnt()); };
    // Replaces the clock step of Lauf, so it has to advance `jetzt` itself. It also takes the
    // state lock, so the supervisor must not hold that lock while it sleeps.
    l.w.schlafen = [&](std::chrono::milliseconds d) {
        l.jetzt += d;
        if (++blicke == 3) {
            std::lock_guard lock(l.stand.sperre);
            l.stand.verbindungsziel = "127.0.0.2:9001";
        }
    };
    const auto beginn = l.jetzt;
    l.zyklen(1);
    // One run of 100 ms and three looks of at most 50 ms each: the pause is slept in small steps,
    // and the target is compared after each of them.
    EXPECT_LE(l.jetzt - beginn, 100ms + 3 * 50ms);
    std::string gesehen;
    // Bypasses the wrapper of Lauf, so neither the run counter nor the clock moves from here on.
    l.w.sitzung = [&](const std::string& ziel) {
        gesehen = ziel;
        return std::optional<Meldung>();
    };
    l.zyklen(1);
    EXPECT_EQ(gesehen, "127.0.0.2:9001");
}

TEST(Waechter, ZielwechselAmEndeEinesLaufsVerwirftDenAusgang) {
    Lauf l;
    l.sitzung = [](Lauf& x) {
        std::lock_guard lock(x.stand.sperre);
        x.stand.verbindungsziel = "127.0.0.3:9001";
        return std::optional<Meldung>(abgelehnt());
    };
    l.zyklen(1);
    // The outcome belongs to the address left behind; shown now, it would look like a failure of
    // the new one.
    EXPECT_FALSE(l.stand.hinweis);
    EXPECT_EQ(zaehlen(protokoll_abholen(), "Verbindung: "), 0u);
}

// What a run learned about its host must not be carried over to the next, even when the run ends
// without an outcome.
TEST(Waechter, RuecksetzenNachJedemLauf) {
    Lauf l;
    l.sitzung = [](Lauf& x) {
        std::lock_guard lock(x.stand.sperre);
        x.stand.kanalbindung = Kanalbindung{};
        x.stand.faehigkeiten_bekannt = true;
        x.stand.bildschirme.push_back({});
        return std::optional<Meldung>();
    };
    l.zyklen(1);
    EXPECT_FALSE(l.stand.kanalbindung);
    EXPECT_FALSE(l.stand.faehigkeiten_bekannt);
    EXPECT_TRUE(l.stand.bildschirme.empty());
    EXPECT_EQ(l.stand.videosocket, -1);
}

Netzadresse v4(uint8_t letztes, uint16_t port = 9001) {
    Netzadresse a;
    a.ip = {127, 0, 0, letztes};
    a.port = port;
    return a;
}

Netzadresse fe80(uint8_t letztes) {
    Netzadresse a;
    a.v6 = true;
    // The bytes not listed are zero, so with the last one set to 0x0a the address is fe80::a.
    a.ip = {0xfe, 0x80};
    a.ip[15] = letztes;
    a.port = 9001;
    return a;
}

constexpr uint32_t ID = 123456789;

// Rows heard `alter` ago on the real clock (the map judges visibility by
// it; the supervisor's own clock is the test's).
void hoeren(Geraeteliste& liste, const Netzadresse& a, std::optional<uint32_t> id, std::chrono::seconds alter = 0s) {
    const auto t = Uhr::now() - alter;
    // The address text is the key, so hearing the same address again replaces its row, while one
    // device at two addresses has two rows.
    liste.geraete[a.text()] = GefundenesGeraet{"Schreibtisch", t, a, id, t, 0};
}

TEST(Waechter, ZielNachGeraeteIdFolgtDemGeraet) {
    struct Fall {
        const char* name;
        std::string ziel;
        std::optional<uint32_t> gewuenscht;
        std::vector<std::tuple<Netzadresse, std::optional<uint32_t>, std::chrono::seconds>> zeilen;
        std::string erwartet;
    };
    const std::string neu = v4(5).text();
    // A move needs a wanted ID and a row with that ID heard within 10 s; the youngest such row
    // wins. A device still visible at the current target stays there, even if another address was
    // heard later: 5 s against 0 s keeps ZIEL.
    const std::vector<Fall> faelle = {
        {"umgezogen", ZIEL, ID, {{v4(1, 9001), 7u, 0s}, {v4(5), ID, 0s}}, neu},
        {"die juengste Zeile gewinnt", ZIEL, ID, {{v4(6), ID, 4s}, {v4(5), ID, 1s}}, neu},
        {"auch unter dem Ziel sichtbar", ZIEL, ID, {{v4(1), ID, 5s}, {v4(5), ID, 0s}}, ZIEL},
        {"Gross- und Kleinschreibung", "[FE80::A]:9001", ID, {{fe80(0xa), ID, 5s}, {v4(5), ID, 0s}},
         "[FE80::A]:9001"},
        {"ohne gewuenschte ID", ZIEL, std::nullopt, {{v4(5), ID, 0s}}, ZIEL},
        {"andere ID", ZIEL, ID, {{v4(5), ID + 1, 0s}}, ZIEL},
        {"ohne ID angesagt", ZIEL, ID, {{v4(5), std::nullopt, 0s}}, ZIEL},
        {"seit ueber 10 s nicht gehoert", ZIEL, ID, {{v4(5), ID, 11s}}, ZIEL},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        Lauf l;
        l.w.geraete = std::make_shared<Geraeteliste>();
        for (const auto& [a, id, alter] : f.zeilen) hoeren(*l.w.geraete, a, id, alter);
        l.stand.verbindungsziel = f.ziel;
        l.stand.gewuenschte_id = f.gewuenscht;
        std::string gelaufen;
        l.w.sitzung = [&](const std::string& ziel) {
            gelaufen = ziel;
            return std::optional<Meldung>();
        };
        l.zyklen(1);
        // The new address is used by the very run this cycle starts, and the state is changed
        // along with it.
        EXPECT_EQ(gelaufen, f.erwartet);
        EXPECT_EQ(l.stand.verbindungsziel, f.erwartet);
        const auto zeilen = protokoll_abholen();
        if (f.erwartet != f.ziel) {
            // The input channel has to follow as well; its port is one above that of the target,
            // 9002 for 9001.
            EXPECT_EQ(l.kanal.ziel, "127.0.0.5:9002");
            EXPECT_EQ(zaehlen(zeilen, "Ziel ID " + geraete_id_formatieren(ID) + " meldet sich jetzt unter " + neu +
                                          " (vorher " + f.ziel + ")"),
                      1u);
        } else {
            EXPECT_EQ(zaehlen(zeilen, "meldet sich jetzt unter"), 0u);
        }
    }
}

// The 30 s without a session count from the first failure at the old
// address, not from the move.
TEST(Waechter, UmzugBehaeltDenBeginnDerFehlschlaege) {
    Lauf l;
    l.w.geraete = std::make_shared<Geraeteliste>();
    l.stand.gewuenschte_id = ID;
    l.sitzung = [](Lauf&) { return std::optional<Meldung>(abgelehnt()); };
    const auto beginn = l.jetzt;
    while (l.jetzt - beginn < 20s) l.zyklen(1);
    // The row is stamped with the real clock, so the simulated seconds that follow do not age it
    // and the device stays visible.
    hoeren(*l.w.geraete, v4(5), ID);
    l.zyklen(1);
    EXPECT_EQ(l.stand.verbindungsziel, v4(5).text());
    while (l.stand.verbindungsziel && l.jetzt - beginn < 60s) l.zyklen(1);
    EXPECT_FALSE(l.stand.verbindungsziel);
    EXPECT_LT(l.jetzt - beginn, 40s);  // counted from the move it would be past 50 s
    // The text "seit 3" matches 30 to 39 s, so the log names the new address with the time counted
    // from the first failure at the old one.
    EXPECT_EQ(zaehlen(protokoll_abholen(), "Verbindung zu " + v4(5).text() + ": seit 3"), 1u);
}

}  // namespace
}  // namespace vx::test
