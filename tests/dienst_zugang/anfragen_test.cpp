// Allow requests: one question on screen at a time, oldest first.
#include "host/service/anfragen.h"

#include <fcntl.h>
#include <unistd.h>

#include "tests/dienst_zugang/hilfe.h"

namespace vx::test {
namespace {

// What the interface was asked to do, in order: +nr shown, -nr taken off.
struct Bildschirm {
    std::vector<int64_t> spur;
    std::vector<std::string> namen;
    host::Anfragetabelle tabelle{host::AnfrageAnzeige{
        [this](uint64_t nr, const char* name, uint32_t, uint32_t) {
            spur.push_back(static_cast<int64_t>(nr));
            namen.emplace_back(name);
        },
        [this](uint64_t nr) { spur.push_back(-static_cast<int64_t>(nr)); }}};
};

TEST(Anfragen, EineFrageNachDerAnderen) {
    Bildschirm b;
    uint64_t a = b.tabelle.stellen("A", 1, 11, -1);
    uint64_t c = b.tabelle.stellen("B", 2, 22, -1);
    uint64_t d = b.tabelle.stellen("C", 3, 33, -1);
    EXPECT_EQ(b.spur, (std::vector<int64_t>{1}));  // only the first is shown
    EXPECT_EQ(b.tabelle.stand(a), ANFRAGE_OFFEN);

    b.tabelle.entscheiden(a, 1);
    EXPECT_EQ(b.tabelle.stand(a), ANFRAGE_ERLAUBT);  // kept until its connection withdraws it
    EXPECT_EQ(b.spur, (std::vector<int64_t>{1, -1, 2}));
    // Withdrawing the shown one while another waits shows the older waiting one.
    uint64_t e = b.tabelle.stellen("D", 4, 44, -1);
    b.tabelle.zurueckziehen(c);
    EXPECT_EQ(b.spur, (std::vector<int64_t>{1, -1, 2, -2, 3}));
    b.tabelle.entscheiden(d, 0);
    EXPECT_EQ(b.tabelle.stand(d), ANFRAGE_ABGELEHNT);
    EXPECT_EQ(b.spur.back(), static_cast<int64_t>(e));
    b.tabelle.zurueckziehen(a);
    b.tabelle.zurueckziehen(d);
    b.tabelle.zurueckziehen(e);
    EXPECT_EQ(b.spur.back(), -static_cast<int64_t>(e));
    for (uint64_t nr : {a, c, d, e}) EXPECT_EQ(b.tabelle.stand(nr), ANFRAGE_UNBEKANNT);
    EXPECT_EQ(b.tabelle.stand(0), ANFRAGE_UNBEKANNT);
}

TEST(Anfragen, VolleTabelleUndUnbekannteAntworten) {
    Bildschirm b;
    std::vector<uint64_t> nummern;
    for (int i = 0; i < 8; ++i) nummern.push_back(b.tabelle.stellen("x", 0, 0, -1));
    EXPECT_EQ(nummern, (std::vector<uint64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(b.tabelle.stellen("neunter", 0, 0, -1), 0u);
    for (uint64_t nr : nummern) EXPECT_EQ(b.tabelle.stand(nr), ANFRAGE_OFFEN);  // nobody admitted

    const auto vorher = b.spur;
    b.tabelle.entscheiden(0, 1);
    b.tabelle.entscheiden(99, 1);
    b.tabelle.zurueckziehen(99);
    EXPECT_EQ(b.spur, vorher);
    for (uint64_t nr : nummern) EXPECT_EQ(b.tabelle.stand(nr), ANFRAGE_OFFEN);

    // An answer after the withdrawal changes nothing; a second answer neither.
    b.tabelle.zurueckziehen(3);
    b.tabelle.entscheiden(3, 1);
    EXPECT_EQ(b.tabelle.stand(3), ANFRAGE_UNBEKANNT);
    b.tabelle.entscheiden(1, 0);
    b.tabelle.entscheiden(1, 1);
    EXPECT_EQ(b.tabelle.stand(1), ANFRAGE_ABGELEHNT);
    // Numbers are never reused.
    EXPECT_EQ(b.tabelle.stellen("neu", 0, 0, -1), 9u);
}

TEST(Anfragen, AntwortWecktDieWartendeVerbindung) {
    Bildschirm b;
    int rohr[2];
    ASSERT_EQ(pipe2(rohr, O_NONBLOCK | O_CLOEXEC), 0);
    uint64_t nr = b.tabelle.stellen("\xE2\x80\xAE" "Buero\xFF", 123456789, 654321, rohr[1]);
    EXPECT_EQ(b.namen.at(0), "Buero\xEF\xBF\xBD");  // cleaned again on the way in
    uint8_t byte = 0;
    EXPECT_EQ(read(rohr[0], &byte, 1), -1);  // nothing before the answer
    b.tabelle.entscheiden(nr, 7);            // any non-zero value allows
    ASSERT_EQ(read(rohr[0], &byte, 1), 1);
    EXPECT_EQ(byte, 1);
    EXPECT_EQ(b.tabelle.stand(nr), ANFRAGE_ERLAUBT);
    b.tabelle.zurueckziehen(nr);
    close(rohr[0]);
    close(rohr[1]);
}

}  // namespace
}  // namespace vx::test
