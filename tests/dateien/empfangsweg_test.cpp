// The viewer's receiver against a way to the host that the test answers:
// an idle receive repeats its acknowledgement, a final acknowledgement that
// meets a full way is retried and then given up with a line, a way that
// gives up ends the receive, and a clipboard that refuses the files ends it
// as a write error.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "draht/draht.h"
#include "src/dateien/dateistand.h"
#include "src/dateien/empfangen.h"
#include "src/kern/protokoll.h"
#include "tests/dateien/paar.h"

namespace vx {
namespace {

using namespace std::chrono_literals;
using dateien::Dateistand;

// One receive handle with its thread, a way whose answer the test sets and
// a clipboard target that takes the files or refuses them.
class Empfangsweg {
public:
    explicit Empfangsweg(Dateigrenzen g = standardgrenzen()) {
        stand_ = std::make_shared<Sitzungsstand>();
        {
            std::lock_guard l(stand_->sperre);
            stand_->sitzungsnummer = 1;
            stand_->verbunden = true;
            stand_->empfangsvorgabe = Empfangsvorgabe{ablage().string(), [this](const std::vector<std::string>&) {
                                                          return ablage_nimmt.load();
                                                      }};
        }
        Sendeweg weg = [this](uint8_t art, ByteSpan n) -> int {
            const int a = antwort.load();
            if (art == draht::DATEI_QUITTUNG)
                if (auto q = draht::quittung_lesen(n)) {
                    std::lock_guard l(sperre_);
                    versuche_.push_back({*q, a});
                }
            return a;
        };
        dateiempfang_starten_mit(empfang_, stand_, std::move(weg), 1, g);
        protokoll_abholen();
    }
    ~Empfangsweg() {
        {
            std::lock_guard l(empfang_->sperre);
            empfang_->halt = true;
        }
        empfang_->wecker.notify_all();
        test::warten_bis([&] {
            std::lock_guard l(empfang_->sperre);
            return empfang_->geschlossen;
        });
    }

    std::filesystem::path ablage() const { return ordner_.pfad() / "ablage"; }
    void senden(uint8_t art, const Bytes& b) { dateinachricht_einreihen(*empfang_, art, b); }
    // Every acknowledgement handed to the way, with the way's answer.
    struct Versuch {
        draht::Dateiquittung q;
        int antwort;
    };
    std::vector<Versuch> versuche() {
        std::lock_guard l(sperre_);
        return versuche_;
    }
    std::optional<Dateislot> slot() {
        std::lock_guard l(stand_->sperre);
        return stand_->dateislots[1];
    }
    bool zeile_kam(const std::string& zeile) {
        return test::warten_bis([&] {
            for (auto& z : protokoll_abholen()) zeilen_.push_back(z);
            return std::find(zeilen_.begin(), zeilen_.end(), zeile) != zeilen_.end();
        });
    }

    std::atomic<int> antwort{0};
    std::atomic<bool> ablage_nimmt{true};

private:
    test::TempOrdner ordner_;
    std::shared_ptr<Sitzungsstand> stand_;
    std::shared_ptr<Dateiempfang> empfang_;
    std::mutex sperre_;
    std::vector<Versuch> versuche_;
    std::vector<std::string> zeilen_;
};

// An offer of one file "a" of `groesse` bytes, id 7.
Bytes weg_angebot(uint64_t groesse) {
    Bytes b;
    ByteSchreiber s(b);
    s.u32le(7);
    s.u32le(1);
    s.u64le(groesse);
    s.u8(0);
    s.u8(0);
    s.u16le(1);
    s.u64le(groesse);
    s.text("a");
    return b;
}
Bytes weg_stueck(uint64_t versatz, size_t n) {
    Bytes b(16 + n, 'd');
    draht::stueckkopf_schreiben(b.data(), 7, 0, versatz);
    return b;
}
Bytes weg_ende(uint8_t grund) {
    const auto e = draht::ende_kodieren(7, grund);
    return Bytes(e.begin(), e.end());
}

size_t versuche_mit(const std::vector<Empfangsweg::Versuch>& v, uint8_t zustand, uint64_t bytes, int antwort) {
    return size_t(std::count_if(v.begin(), v.end(), [&](const Empfangsweg::Versuch& x) {
        return x.q.kennung == 7 && x.q.zustand == zustand && x.q.empfangen == bytes && x.antwort == antwort;
    }));
}

// A receive with everything acknowledged says so again while nothing new
// comes (about once a second), and then goes on to its end.
TEST(Empfangsweg, LebenszeichenWiederholtDieQuittung) {
    Empfangsweg w;
    w.senden(draht::DATEI_ANGEBOT, weg_angebot(10));
    w.senden(draht::DATEI_STUECK, weg_stueck(0, 4));
    ASSERT_TRUE(test::warten_bis([&] { return versuche_mit(w.versuche(), 0, 4, 0) >= 3; }, 30s));
    w.senden(draht::DATEI_STUECK, weg_stueck(4, 6));
    w.senden(draht::DATEI_ENDE, weg_ende(0));
    ASSERT_TRUE(test::warten_bis([&] { return versuche_mit(w.versuche(), 1, 10, 0) == 1; }));
}

// A final acknowledgement that meets a way that stays full is tried again
// and given up once the deadline has passed, with its line.
TEST(Empfangsweg, VollerWegGibtDieSchlussquittungAuf) {
    Dateigrenzen g = standardgrenzen();
    g.frist = 500ms;
    Empfangsweg w(g);
    w.antwort = 1;
    w.senden(draht::DATEI_ANGEBOT, weg_angebot(10));
    w.senden(draht::DATEI_ENDE, weg_ende(0));  // before the file's data: invalid
    ASSERT_TRUE(w.zeile_kam("Dateien: Quittung 4 nicht gesendet, der Weg blieb voll (ungueltig)"));
    EXPECT_GE(versuche_mit(w.versuche(), 4, 0, 1), 2u);
    auto s = w.slot();
    ASSERT_TRUE(s && s->stand);
    EXPECT_EQ(dateistand_text(*s->stand), "Ende vor dem letzten Stueck");
    EXPECT_TRUE(test::baum_liste(w.ablage()).empty());
}

// A way that gives up (the input channel is another session's now) ends the
// receive at its next acknowledgement: deleted, "Verbindung weg".
TEST(Empfangsweg, AufgegebenerWegEndetDenEmpfang) {
    Empfangsweg w;
    w.antwort = 2;
    w.senden(draht::DATEI_ANGEBOT, weg_angebot(10));
    ASSERT_TRUE(test::warten_bis([&] {
        auto s = w.slot();
        return s && s->stand;
    }));
    EXPECT_EQ(w.slot()->stand->art, Dateistand::Art::VerbindungWeg);
    EXPECT_TRUE(w.zeile_kam("Dateien: abgebrochen (Verbindung weg)"));
    EXPECT_TRUE(test::baum_liste(w.ablage()).empty());
}

// A clipboard that refuses the received files: the host hears a write
// error with the byte count, the folder goes.
TEST(Empfangsweg, AblageVerweigertIstSchreibfehler) {
    Empfangsweg w;
    w.ablage_nimmt = false;
    w.senden(draht::DATEI_ANGEBOT, weg_angebot(3));
    w.senden(draht::DATEI_STUECK, weg_stueck(0, 3));
    w.senden(draht::DATEI_ENDE, weg_ende(0));
    ASSERT_TRUE(test::warten_bis([&] { return versuche_mit(w.versuche(), 5, 3, 0) == 1; }));
    ASSERT_TRUE(test::warten_bis([&] {
        auto s = w.slot();
        return s && s->stand;
    }));
    EXPECT_EQ(w.slot()->stand->art, Dateistand::Art::AblageNichtGesetzt);
    EXPECT_TRUE(test::warten_bis([&] { return test::baum_liste(w.ablage()).empty(); }));
}

}  // namespace
}  // namespace vx
