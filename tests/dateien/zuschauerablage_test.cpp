// The viewer's clipboard watcher on a real X server, with xclip as the
// other program: what is copied while a session is up reaches the consumer
// once, the application's own writes and changes made without a session
// never do, and a file list copied again is passed over while it would
// repeat itself. The forwarder stops a file sending for new text. One
// watcher per process: each test runs in a process of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "draht/draht.h"
#include "plattform/ablage_x11.h"
#include "src/dateien/senden.h"
#include "src/dateien/zwischenablage.h"
#include "src/kern/protokoll.h"
#include "tests/werkzeug/kindprozess.h"
#include "tests/werkzeug/testhilfe.h"
#include "tests/werkzeug/warten.h"
#include "tests/werkzeug/xserver.h"

namespace vx::test {
namespace {

using namespace std::chrono_literals;

// The consumer start-up would register, with the session state played by
// the test and every delivered item kept.
class Abnehmer {
public:
    explicit Abnehmer(std::chrono::milliseconds doppelfenster = 2000ms) { setzen(doppelfenster); }
    // The watcher outlives the test: it is left a consumer without a session.
    ~Abnehmer() {
        Ablageabnehmer leer;
        leer.status = [] { return Ablagestatus{}; };
        leer.senke = [](Ablageinhalt) {};
        ablageabnehmer_setzen(std::move(leer));
    }

    void setzen(std::chrono::milliseconds doppelfenster) {
        Ablageabnehmer a;
        a.status = [this] {
            ++gefragt;
            return Ablagestatus{sitzung.load(), epoche.load()};
        };
        a.senke = [this](Ablageinhalt i) {
            std::lock_guard l(sperre_);
            erhalten_.push_back(std::move(i));
        };
        a.doppelfenster = doppelfenster;
        ablageabnehmer_setzen(std::move(a));
    }
    std::vector<Ablageinhalt> erhalten() {
        std::lock_guard l(sperre_);
        return erhalten_;
    }
    // Waits until the watcher asked for the status `n` more times: it has
    // looked at the clipboard at least `n - 1` times since.
    bool runden_abwarten(int n) {
        const int ziel = gefragt.load() + n;
        return warten_bis([&] { return gefragt.load() >= ziel; });
    }

    std::atomic<bool> sitzung{true};
    std::atomic<uint64_t> epoche{1};
    std::atomic<int> gefragt{0};

private:
    std::mutex sperre_;
    std::vector<Ablageinhalt> erhalten_;
};

// The watcher keeps its X connection to the end of the process, and loses
// the process with it: the X server lives as long.
const Xvfb& anzeige() {
    static Xvfb* x = new Xvfb;
    return *x;
}

class Zuschauerablage : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("DISPLAY", anzeige().anzeige().c_str(), 1);
        protokoll_abholen();
    }
    // xclip owning the clipboard with `inhalt` under `typ`; the previous
    // owner loses it and ends.
    void kopieren(const std::string& inhalt, const std::string& typ = "UTF8_STRING") {
        const auto datei = ordner_.pfad() / ("inhalt-" + std::to_string(++kopien_));
        std::ofstream(datei, std::ios::binary) << inhalt;
        auto neu = std::make_unique<Hintergrundkind>(
            "/usr/bin/xclip", std::vector<std::string>{"-quiet", "-selection", "clipboard", "-t", typ, "-i", datei.string()},
            std::map<std::string, std::string>{{"DISPLAY", anzeige().anzeige()}});
        std::swap(neu, besitzer_);
        if (neu) neu->beenden(std::chrono::seconds(5));
    }
    std::string einfuegen(const std::string& typ = "UTF8_STRING") {
        auto r = kind_laufen("/usr/bin/xclip", {"-selection", "clipboard", "-o", "-t", typ}, {{"DISPLAY", anzeige().anzeige()}}, "", 10s);
        return r.status == 0 ? r.aus : std::string{};
    }
    bool zeile_kam(const std::string& zeile) {
        return warten_bis([&] {
            for (const auto& z : protokoll_abholen()) zeilen_.push_back(z);
            return std::find(zeilen_.begin(), zeilen_.end(), zeile) != zeilen_.end();
        });
    }
    void TearDown() override {
        if (besitzer_) besitzer_->beenden(std::chrono::seconds(1));
    }

    TempOrdner ordner_;
    std::unique_ptr<Hintergrundkind> besitzer_;
    int kopien_ = 0;
    std::vector<std::string> zeilen_;
};

using Liste = std::vector<std::string>;

// Text copied while connected arrives once; what the application itself
// writes (the host's text, received files) is never handed back.
TEST_F(Zuschauerablage, TextEinmalUndEigenesNieZurueck) {
    Abnehmer a;
    ablagebeobachter_starten();
    ASSERT_TRUE(a.runden_abwarten(1));
    kopieren("eins");
    ASSERT_TRUE(warten_bis([&] { return a.erhalten().size() == 1; }));
    kopieren("zwei");
    ASSERT_TRUE(warten_bis([&] { return a.erhalten().size() == 2; }));

    ablagetext_schreiben("vom Host");
    ASSERT_TRUE(warten_bis([&] { return einfuegen() == "vom Host"; }));
    ASSERT_TRUE(a.runden_abwarten(3));
    ASSERT_TRUE(dateiverweise_ablegen({ordner_.pfad().string()}));
    ASSERT_TRUE(a.runden_abwarten(3));
    kopieren("drei");
    ASSERT_TRUE(warten_bis([&] { return a.erhalten().size() >= 3; }));
    ASSERT_TRUE(a.runden_abwarten(3));
    EXPECT_EQ(a.erhalten(), (std::vector<Ablageinhalt>{std::string("eins"), std::string("zwei"), std::string("drei")}));
}

// A change made while no session is up is taken as handled: it is not sent
// once a session comes up; the next copy is.
TEST_F(Zuschauerablage, OhneSitzungNieNachgereicht) {
    Abnehmer a;
    a.sitzung = false;
    ablagebeobachter_starten();
    ASSERT_TRUE(a.runden_abwarten(1));
    kopieren("ohne Sitzung");
    ASSERT_TRUE(warten_bis([&] { return einfuegen() == "ohne Sitzung"; }));
    ASSERT_TRUE(a.runden_abwarten(3));
    a.sitzung = true;
    ASSERT_TRUE(a.runden_abwarten(3));
    EXPECT_TRUE(a.erhalten().empty());
    kopieren("mit Sitzung");
    ASSERT_TRUE(warten_bis([&] { return !a.erhalten().empty(); }));
    EXPECT_EQ(a.erhalten(), (std::vector<Ablageinhalt>{std::string("mit Sitzung")}));
}

// The same files copied again within the duplicate window are passed over
// with a line; in a new session, or once the window has passed, they go
// again. References that name no local file send nothing.
TEST_F(Zuschauerablage, DateilisteDoppeltUndUnaufloesbar) {
    // A window no loaded machine outlasts stands for "copied again at once".
    Abnehmer a(1h);
    ablagebeobachter_starten();
    ASSERT_TRUE(a.runden_abwarten(1));
    const Liste pfade = {(ordner_.pfad() / "a.txt").string(), (ordner_.pfad() / "b c").string()};
    const std::string uris = plattform::datei_uri(pfade[0]) + "\r\n" + plattform::datei_uri(pfade[1]) + "\r\n";
    kopieren(uris, "text/uri-list");
    ASSERT_TRUE(warten_bis([&] { return a.erhalten().size() == 1; }));
    EXPECT_EQ(a.erhalten()[0], Ablageinhalt(pfade));

    kopieren(uris, "text/uri-list");
    ASSERT_TRUE(zeile_kam("Zwischenablage: dieselbe Dateiliste noch einmal gemeldet - uebergangen"));
    EXPECT_EQ(a.erhalten().size(), 1u);

    a.epoche = 2;  // reconnected
    kopieren(uris, "text/uri-list");
    ASSERT_TRUE(warten_bis([&] { return a.erhalten().size() == 2; }));

    a.setzen(0ms);  // the window has passed
    kopieren(uris, "text/uri-list");
    ASSERT_TRUE(warten_bis([&] { return a.erhalten().size() == 3; }));
    EXPECT_EQ(a.erhalten()[2], Ablageinhalt(pfade));

    kopieren(plattform::datei_uri(pfade[0]) + "\r\nhttps://example.invalid/x\r\n", "text/uri-list");
    ASSERT_TRUE(zeile_kam("Zwischenablage: Dateiverweis nicht aufloesbar, nichts uebertragen"));
    ASSERT_TRUE(a.runden_abwarten(2));
    EXPECT_EQ(a.erhalten().size(), 3u);
}

// New text while a file sending runs: the forwarder takes the sending away
// (which stops it), drops a list waiting for the host, and hands the text
// to the input channel, which keeps it while the channel is down.
TEST(Zuschauerweiterleitung, TextHaeltDieDateisendungAn) {
    auto stand = std::make_shared<Sitzungsstand>();
    auto kanal = std::make_shared<Eingabekanal>();
    auto sendung = std::make_shared<Dateisendung>();
    const std::shared_ptr<Sendezustand> zustand = sendung->zustand;
    {
        std::lock_guard l(stand->sperre);
        stand->verbunden = true;
        stand->sitzungsnummer = 1;
        stand->dateisendung = std::move(sendung);
        stand->sendevormerkung = Sendevormerkung{{"/tmp/wartet"}, std::chrono::steady_clock::now() + 1h, 1};
    }
    auto w = zwischenablage_weiterleiten_starten(stand, kanal);
    text_an_host(*w, "neuer Text");
    ASSERT_TRUE(warten_bis([&] {
        std::lock_guard l(kanal->sperre);
        return !kanal->wartend.empty();
    }));
    {
        std::lock_guard l(kanal->sperre);
        ASSERT_EQ(kanal->wartend.size(), 1u);
        const Bytes& n = kanal->wartend[0];
        ASSERT_GE(n.size(), draht::KOPF_LAENGE);
        EXPECT_EQ(n[0], draht::ABLAGE_TEXT);
        EXPECT_EQ(std::string(n.begin() + draht::KOPF_LAENGE, n.end()), "neuer Text");
    }
    {
        std::lock_guard l(stand->sperre);
        EXPECT_FALSE(stand->dateisendung);
        EXPECT_FALSE(stand->sendevormerkung);
    }
    std::lock_guard l(zustand->sperre);
    EXPECT_TRUE(zustand->stop);
}

// A list copied before the host's capabilities came is held; the forwarder
// hands it on once they are there, and drops it silently when the session
// it was held for is over. Its own process: the sending it starts looks at
// the staging folder of this process's home.
TEST(Vormerkung, WartetAufDieFaehigkeitenUndVerfaelltMitDerSitzung) {
    Heim heim;
    heim.fuer_diesen_prozess();
    TempOrdner o;
    std::ofstream(o.pfad() / "a.txt") << "a";
    const std::vector<std::string> pfade = {(o.pfad() / "a.txt").string()};
    auto stand = std::make_shared<Sitzungsstand>();
    auto kanal = std::make_shared<Eingabekanal>();
    auto sitzung_beginnt = [&](uint64_t nummer) {
        std::lock_guard l(stand->sperre);
        stand->verbunden = true;
        stand->sitzungsnummer = nummer;
        stand->sitzungsbeginn = std::chrono::steady_clock::now();
        stand->faehigkeiten_bekannt = false;
    };
    const auto vorgemerkt = [&] {
        std::lock_guard l(stand->sperre);
        return stand->sendevormerkung.has_value();
    };
    sitzung_beginnt(1);
    auto w = zwischenablage_weiterleiten_starten(stand, kanal);
    dateien_an_host(*w, pfade);
    ASSERT_TRUE(warten_bis(vorgemerkt));
    {
        std::lock_guard l(stand->sperre);
        EXPECT_FALSE(stand->dateisendung);
        stand->faehigkeiten_bekannt = true;
        stand->faehigkeiten.dateien = true;
        stand->kanalbindung = Kanalbindung{};
    }
    ASSERT_TRUE(warten_bis([&] {
        std::lock_guard l(stand->sperre);
        return stand->dateisendung != nullptr && !stand->sendevormerkung;
    }));
    std::shared_ptr<Dateisendung> sendung;
    {
        std::lock_guard l(stand->sperre);
        sendung = std::move(stand->dateisendung);
    }
    const std::shared_ptr<Sendezustand> zustand = sendung->zustand;
    sendung.reset();  // stops the sending
    ASSERT_TRUE(warten_bis([&] {
        std::lock_guard l(zustand->sperre);
        return zustand->fertig;
    }));

    // Held again in session 2; session 3 begins before the word comes.
    sitzung_beginnt(2);
    dateien_an_host(*w, pfade);
    ASSERT_TRUE(warten_bis(vorgemerkt));
    sitzung_beginnt(3);
    EXPECT_TRUE(warten_bis([&] { return !vorgemerkt(); }));
    std::lock_guard l(stand->sperre);
    EXPECT_FALSE(stand->dateisendung);
}

}  // namespace
}  // namespace vx::test
