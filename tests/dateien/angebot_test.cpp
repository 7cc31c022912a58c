// Offers a hostile peer might send: each refused with its state and text by
// both roles' checks, and nothing written outside the transfer folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "host/transfer/dateiprotokoll.h"
#include "src/dateien/ablageordner.h"
#include "src/dateien/dateistand.h"
#include "tests/dateien/paar.h"

namespace vx {
namespace {

using namespace std::chrono_literals;

// One entry of an offer as the cases spell it: art 0 is a file and 1 a folder. Other values and
// impossible sizes can be set on purpose, since nothing here checks them.
struct E {
    uint8_t art = 0;
    uint64_t groesse = 0;
    std::string pfad;
};

// Encodes an offer by hand, so that broken ones can be built too: id, entry count and total size
// as a 16-byte little-endian head, then per entry the kind, a zero byte, the path length, the size
// and the path. gesamt and anzahl replace the computed total and count, which lets a case announce
// something its entries do not hold.
Bytes angebot(uint32_t id, const std::vector<E>& e, std::optional<uint64_t> gesamt = {},
              std::optional<uint32_t> anzahl = {}) {
    Bytes b;
    ByteSchreiber s(b);
    uint64_t summe = 0;
    // Folders add nothing to the total. The sum is unsigned and wraps, so a case whose sizes
    // overflow passes its own total instead of relying on this one.
    for (const E& x : e) summe += x.art == 0 ? x.groesse : 0;
    s.u32le(id);
    s.u32le(anzahl.value_or(uint32_t(e.size())));
    s.u64le(gesamt.value_or(summe));
    for (const E& x : e) {
        s.u8(x.art);
        s.u8(0);
        s.u16le(uint16_t(x.pfad.size()));
        s.u64le(x.groesse);
        s.text(x.pfad);
    }
    return b;
}

// Gives n empty files the distinct names d0, d1 and so on, so that a long list meets the limit on
// the entry count and not the check for duplicates.
std::vector<E> viele(size_t n) {
    std::vector<E> e;
    for (size_t i = 0; i < n; ++i) e.push_back({0, 0, "d" + std::to_string(i)});
    return e;
}

// One refused offer with what both roles must make of the same bytes. Host and viewer word their
// reasons differently, hence two texts.
struct Fall {
    const char* name;
    Bytes angebot;
    int host_code;
    std::string host_text;
    // The state expected in the viewer's answer. 0xFF is this table's own mark for no answer at
    // all, used where the offer is too short to hold an id.
    uint8_t zuschauer_zustand;
    std::string zuschauer_text;
};

// Builds the refusals that the host test and the viewer test both run through. An offer with
// several faults would make the expected text depend on the order of the checks, so a new case
// should break one rule at a time.
std::vector<Fall> faelle() {
    Bytes abgeschnitten = angebot(5, {{0, 3, "abc"}});
    // The entry still announces a path of 3 bytes, but 2 are left.
    abgeschnitten.pop_back();
    Bytes lang = angebot(5, {{0, 0, "a"}});
    lang.push_back(0);
    Bytes riesig(1048577, 0);
    // The buffer is 1 MiB plus one byte. The first byte makes the little-endian id 5, because the
    // tests take the expected id from there.
    riesig[0] = 5;
    const std::string n255(255, 'n'), n256(256, 'n');
    std::string tief = "s";
    std::vector<E> stufen = {{1, 0, "s"}};
    // Lists s, s/s, s/s/s and so on, parents first, so that a missing parent cannot be the reason
    // for refusal. The 33rd path is a file at index 32, which is the entry the expected text
    // names.
    for (int i = 2; i <= 33; ++i) {
        tief += "/s";
        stufen.push_back({uint8_t(i == 33 ? 0 : 1), 0, tief});
    }
    // Sizes are worded in decimal megabytes: 4294967297 bytes, one over 4 GiB, read as 4295,0 MB.
    // In the overflow case UINT64_MAX + 2 would wrap to 1, exactly the announced total, so a plain
    // comparison would accept it; the host text expects the sum held at the maximum. Three files
    // announced with one present fail at entry 1. The NUL case passes its length, or the string
    // would end at the NUL. Duplicates are judged after folding: a\x01 and a\x02 both become a_,
    // and a composed ä equals a plus U+0308.
    return {
        {"zu kurz", Bytes{1, 0, 0}, 4, "Angebot zu kurz (3 Byte)", 0xFF, "Angebot zu kurz"},
        {"ueber 1 MiB", riesig, 2, "Angebot ueber 1 MiB", 2, "Angebot mit 1048577 Byte, erlaubt sind 1048576"},
        {"Kennung 0", angebot(0, {{0, 0, "a"}}), 4, "Kennung 0", 4, "Kennung 0"},
        {"keine Eintraege", angebot(5, {}), 4, "keine Eintraege", 4, "Angebot ohne Eintraege"},
        {"10001 Eintraege", angebot(5, viele(10001)), 2, "10001 Eintraege, hoechstens 10000", 2,
         "10001 Eintraege, erlaubt sind 10000"},
        {"ueber 4 GiB", angebot(5, {{0, 4294967297ull, "a"}}), 2, "4295,0 MB, hoechstens 4 GiB", 2,
         "4295,0 MB, erlaubt sind 4 GB"},
        {"Laenge laeuft ueber", angebot(5, {{0, UINT64_MAX, "a"}, {0, 2, "b"}}, 1), 4, "Summe der Groessen 18446744073709551615 statt 1", 4,
         "Summe der Groessen laeuft ueber"},
        {"Anzahl ueber den Daten", angebot(5, {{0, 0, "a"}}, {}, 3), 4, "Eintrag 1 abgeschnitten", 4, "Eintrag 1 unvollstaendig"},
        {"Pfad abgeschnitten", abgeschnitten, 4, "Eintrag 0 abgeschnitten", 4, "Eintrag 0: Pfad unvollstaendig"},
        {"Byte danach", lang, 4, "1 Byte nach dem letzten Eintrag", 4, "1 Byte nach dem letzten Eintrag"},
        {"Summe falsch", angebot(5, {{0, 4, "a"}}, 5), 4, "Summe der Groessen 4 statt 5", 4, "Summe 4 statt angekuendigt 5"},
        {"Art 2", angebot(5, {{2, 0, "a"}}), 4, "Eintrag 0: Art 2", 4, "Eintrag 0: unbekannte Art 2"},
        {"Ordner mit Groesse", angebot(5, {{1, 0, "o"}, {1, 3, "o/p"}}, 0), 4, "Eintrag 1: Ordner mit Groesse 3", 4,
         "Eintrag 1: Ordner mit Groesse 3"},
        {"leerer Pfad", angebot(5, {{0, 0, ""}}), 4, "Eintrag 0: Pfadlaenge 0", 4, "Eintrag 0: leerer Pfad"},
        {"absolut", angebot(5, {{0, 0, "/etc/passwd"}}), 4, "Eintrag 0: absoluter Pfad", 4, "Eintrag 0: Pfad beginnt mit '/'"},
        {"..", angebot(5, {{1, 0, "a"}, {0, 0, "a/../../x"}}), 4, "Eintrag 1: Bestandteil '.' oder '..'", 4,
         "Eintrag 1: Bestandteil \"..\""},
        {"NUL", angebot(5, {{0, 0, std::string("a\0b", 3)}}), 4, "Eintrag 0: NUL im Pfad", 4, "Eintrag 0: NUL im Pfad"},
        {"Rueckstrich", angebot(5, {{0, 0, "a\\b"}}), 4, "Eintrag 0: '\\' im Pfad", 4, "Eintrag 0: '\\' im Pfad"},
        {"kein UTF-8", angebot(5, {{0, 0, "a\xC0\xAF"}}), 4, "Eintrag 0: kein gueltiges UTF-8", 4, "Eintrag 0: Pfad nicht in UTF-8"},
        {"Ersatzzeichen", angebot(5, {{0, 0, "\xED\xA0\x80"}}), 4, "Eintrag 0: kein gueltiges UTF-8", 4,
         "Eintrag 0: Pfad nicht in UTF-8"},
        {"a//b", angebot(5, {{0, 0, "a//b"}}), 4, "Eintrag 0: leerer Bestandteil", 4, "Eintrag 0: leerer Bestandteil"},
        {"Elternordner fehlt", angebot(5, {{0, 0, "x"}, {0, 0, "a/b"}}), 4, "Eintrag 1: Elternordner fehlt davor", 4,
         "Eintrag 1: Ordner \"a\" fehlt davor"},
        {"256 Byte", angebot(5, {{0, 0, n256}}), 4, "Eintrag 0: Bestandteil ueber 255 Byte", 4,
         "Eintrag 0: Bestandteil laenger als 255 Byte"},
        {"33 Stufen", angebot(5, stufen), 4, "Eintrag 32: mehr als 32 Stufen", 4, "Eintrag 32: mehr als 32 Stufen"},
        {"doppelt gefaltet", angebot(5, {{0, 0, "Bild.PNG"}, {0, 0, "bild.png"}}), 4, "Eintrag 1: doppelt", 4,
         "Eintrag 1: \"bild.png\" doppelt"},
        {"doppelt zerlegt", angebot(5, {{0, 0, "\u00E4"}, {0, 0, "a\u0308"}}), 4, "Eintrag 1: doppelt", 4,
         "Eintrag 1: \"a\u0308\" doppelt"},
        {"Steuerzeichen doppelt", angebot(5, {{0, 0, "a\x01"}, {0, 0, "a\x02"}}), 4, "Eintrag 1: doppelt", 4,
         "Eintrag 1: \"a_\" doppelt"},
    };
}

TEST(Angebot, HostLehntAbMitZustandUndText) {
    for (const Fall& f : faelle()) {
        SCOPED_TRACE(f.name);
        uint32_t id = 0;
        uint64_t gesamt = 0;
        std::vector<VXDateiEintrag> e;
        std::string grund;
        EXPECT_EQ(vx_datei_angebot_lesen(f.angebot.data(), f.angebot.size(), &id, &gesamt, &e, &grund), f.host_code);
        EXPECT_EQ(grund, f.host_text);
        // Entries read before the faulty one must not be handed out either, as in the cases that
        // fail at entry 1 or 32.
        EXPECT_TRUE(e.empty());
        // The id is expected even from a refused offer once its four bytes are there. Comparing
        // one byte is enough because the ids in the table are below 256.
        if (f.angebot.size() >= 4) {
            EXPECT_EQ(id, f.angebot[0]);
        }
    }
}

// The counterpart to the refusals: limits are inclusive, so 10000 entries, 4294967296 bytes, a
// 255-byte name and 32 levels must pass where one more fails.
TEST(Angebot, HostNimmtDieGrenzfaelle) {
    const std::string n255(255, 'n');
    std::string tief = "s";
    std::vector<E> stufen = {{1, 0, "s"}};
    // Stops at 32 and keeps the last path a folder, so depth counts folders just as it counts
    // files.
    for (int i = 2; i <= 32; ++i) {
        tief += "/s";
        stufen.push_back({1, 0, tief});
    }
    struct Gut {
        const char* name;
        Bytes angebot;
        size_t eintraege;
    } gut[] = {
        {"10000 Eintraege", angebot(5, viele(10000)), 10000},
        {"genau 4 GiB", angebot(5, {{0, 4294967296ull, "a"}}), 1},
        {"255 Byte", angebot(5, {{0, 0, n255}}), 1},
        {"32 Stufen", angebot(5, stufen), 32},
        {"Steuerzeichen", angebot(5, {{1, 0, "o\x01"}, {0, 1, "o\x01/x"}}), 2},
    };
    for (const Gut& g : gut) {
        SCOPED_TRACE(g.name);
        std::vector<VXDateiEintrag> e;
        std::string grund;
        // Null for the id and the total is allowed here; the parser must cope with a caller that
        // wants neither.
        EXPECT_EQ(vx_datei_angebot_lesen(g.angebot.data(), g.angebot.size(), nullptr, nullptr, &e, &grund), 0) << grund;
        EXPECT_EQ(e.size(), g.eintraege);
    }
    std::vector<VXDateiEintrag> e;
    const Bytes b = angebot(5, {{1, 0, "o\x01"}, {0, 1, "o\x01/x"}});
    ASSERT_EQ(vx_datei_angebot_lesen(b.data(), b.size(), nullptr, nullptr, &e, nullptr), 0);
    // teile carries the cleaned names while pfad keeps the bytes as sent. The child's path still
    // has to match its parent's raw name, which is why both forms exist side by side.
    EXPECT_EQ(e[1].teile, (std::vector<std::string>{"o_", "x"}));
    EXPECT_EQ(e[1].pfad, "o\x01/x");
}

// The viewer's receiver: each refusal answers the host with its state (when
// the id could be read), tells the user, and leaves no folder behind.
TEST(Angebot, ZuschauerLehntAbUndLegtNichtsAn) {
    // One pair serves the whole table, so its answers pile up. vorher holds their number before
    // the current case and shows whether this case added one.
    test::Paar p;
    size_t vorher = 0;
    for (const Fall& f : faelle()) {
        SCOPED_TRACE(f.name);
        p.an_zuschauer(draht::DATEI_ANGEBOT, f.angebot);
        // An offer of fewer than four bytes has no readable id, and its slot is expected under id
        // 0.
        const uint32_t id = f.angebot.size() >= 4 ? f.angebot[0] : 0;
        // Waits for the end of this case and not just for its start: an offer over a limit ends in
        // the phase ZuGross, the others by setting stand.
        ASSERT_TRUE(test::warten_bis([&] {
            auto s = p.slot(1);
            return s && s->zahlen.kennung == id && s->zeit && (s->phase == Dateiphase::ZuGross || s->stand);
        }));
        const auto q = p.quittungen_vom_zuschauer();
        if (f.zuschauer_zustand == 0xFF) {
            EXPECT_EQ(q.size(), vorher);  // no id: no answer
        } else {
            // Must stop the test on failure, since q.back() below would otherwise read an older
            // answer or an empty list.
            ASSERT_GT(q.size(), vorher);
            EXPECT_EQ(q.back().kennung, id);
            EXPECT_EQ(q.back().zustand, f.zuschauer_zustand);
            EXPECT_EQ(q.back().empfangen, 0u);
        }
        vorher = q.size();
        auto s = p.slot(1);
        // The phase ZuGross is reached without a guaranteed stand, so the text is compared for the
        // other refusals alone.
        if (s->phase != Dateiphase::ZuGross) {
            EXPECT_EQ(dateistand_text(*s->stand), f.zuschauer_text);
        }
        EXPECT_TRUE(test::baum_liste(p.zuschauer_ablage()).empty());
        // Clears the slots before the next case. Most cases share id 5, so a slot left over would
        // satisfy the next wait at once. The lock is held to the end of the loop body, after the
        // last slot has been read.
        std::lock_guard l(p.stand->sperre);
        p.stand->dateislots = {};
    }
}

// A staging folder that is a link is refused without touching the mode of
// the folder it points to.
TEST(Angebot, AblageAlsVerweisBleibtUnberuehrt) {
    test::Paar p;
    const auto ziel = p.quelle() / "fremd";
    std::filesystem::create_directories(ziel);
    // Sets a mode open to others, so that tightening the folder through the link would show in the
    // check at the end.
    std::filesystem::permissions(ziel, std::filesystem::perms(0755));
    // The link can be created only if nothing is at that path yet.
    std::filesystem::remove_all(p.zuschauer_ablage());
    std::filesystem::create_directory_symlink(ziel, p.zuschauer_ablage());
    p.an_zuschauer(draht::DATEI_ANGEBOT, angebot(7, {{0, 0, "a"}}));
    ASSERT_TRUE(test::warten_bis([&] { return !p.quittungen_vom_zuschauer().empty(); }));
    const auto q = p.quittungen_vom_zuschauer();
    EXPECT_EQ(q.back().kennung, 7u);
    // State 5 stands for a failure to write, as opposed to 4 for an invalid offer; the offer
    // itself is valid here.
    EXPECT_EQ(q.back().zustand, 5);
    EXPECT_EQ(std::filesystem::status(ziel).permissions(), std::filesystem::perms(0755));
    EXPECT_TRUE(test::baum_liste(ziel).empty());
}

// A staging folder of another user is refused as the host's receive base
// is: nothing is written into it and its mode stays.
TEST(Angebot, AblageEinesAnderenNutzersWirdAbgelehnt) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can hand a folder to another user";
    test::Paar p;
    std::filesystem::create_directories(p.zuschauer_ablage());
    std::filesystem::permissions(p.zuschauer_ablage(), std::filesystem::perms(0755));
    // The test runs as root, which could write into the folder regardless of its owner. The
    // refusal therefore has to come from a check of the owner and not from a failed write.
    ASSERT_EQ(::chown(p.zuschauer_ablage().c_str(), 65534, 65534), 0);
    p.an_zuschauer(draht::DATEI_ANGEBOT, angebot(7, {{0, 0, "a"}}));
    // Waits for the slot's stand and not for the answer, because the text compared below is read
    // from it.
    ASSERT_TRUE(test::warten_bis([&] {
        auto s = p.slot(1);
        return s && s->stand;
    }));
    const auto q = p.quittungen_vom_zuschauer();
    ASSERT_FALSE(q.empty());
    EXPECT_EQ(q.back().kennung, 7u);
    EXPECT_EQ(q.back().zustand, 5);
    EXPECT_EQ(dateistand_text(*p.slot(1)->stand),
              "Schreibfehler: Ablage " + p.zuschauer_ablage().string() + ": gehoert einem anderen Nutzer");
    EXPECT_EQ(std::filesystem::status(p.zuschauer_ablage()).permissions(), std::filesystem::perms(0755));
    EXPECT_TRUE(test::baum_liste(p.zuschauer_ablage()).empty());
}

// Chunks a hostile host might send once an offer ran: other ids are
// ignored, anything out of order or too long ends the transfer as invalid.
TEST(Angebot, ZuschauerPrueftJedesStueck) {
    // One message sent after an accepted offer. The message is built by a function, and an empty
    // result stands for sending the end message instead of a chunk.
    struct Stueckfall {
        const char* name;
        std::function<Bytes()> stueck;
        std::string text;  // empty: ignored
    };
    // Builds a chunk: a 16-byte head with id, entry index and offset, then n bytes of content.
    // With n = 0 the head stands alone, which is refused as an invalid length.
    auto stueck = [](uint32_t id, uint32_t index, uint64_t versatz, size_t n) {
        Bytes b(16 + n, 'x');
        draht::stueckkopf_schreiben(b.data(), id, index, versatz);
        return b;
    };
    // The cases follow from the offer below: entry 0 is a folder, 1 a file of 10 bytes, 2 an empty
    // file, 3 a file of 5 bytes. The first chunk due is thus entry 1 at offset 0. Index 5 does not
    // exist, index 3 comes too early, offset 4 leaves a gap, and 11 bytes exceed the 10 announced.
    std::vector<Stueckfall> faelle = {
        {"fremde Kennung", [&] { return stueck(99, 1, 0, 10); }, ""},
        {"16 Byte", [&] { return stueck(7, 1, 0, 0); }, "Stueck mit ungueltiger Laenge"},
        {"Eintrag fehlt", [&] { return stueck(7, 5, 0, 1); }, "Stueck fuer Eintrag 5, den es nicht gibt"},
        {"Ordner", [&] { return stueck(7, 0, 0, 1); }, "Stueck fuer den Ordner 0"},
        {"ausser der Reihe", [&] { return stueck(7, 3, 0, 1); }, "Stueck ausser der Reihe (Eintrag 3, erwartet 1)"},
        {"Versatz", [&] { return stueck(7, 1, 4, 1); }, "Stueck an Versatz 4, erwartet 0"},
        {"ueber die Groesse", [&] { return stueck(7, 1, 0, 11); }, "Stueck ueber die Groesse von Eintrag 1 hinaus"},
        {"Ende vor dem letzten", [&] { return Bytes{}; }, "Ende vor dem letzten Stueck"},
    };
    for (const Stueckfall& f : faelle) {
        SCOPED_TRACE(f.name);
        // A fresh pair per case, since a bad chunk ends the transfer and the next case needs one
        // that is running.
        test::Paar p;
        p.an_zuschauer(draht::DATEI_ANGEBOT, angebot(7, {{1, 0, "o"}, {0, 10, "o/a"}, {0, 0, "o/leer"}, {0, 5, "b"}}));
        ASSERT_TRUE(test::warten_bis([&] { return !p.quittungen_vom_zuschauer().empty(); }));
        // State 0 is the acceptance. Sending the chunk before it could test the offer's handling
        // instead of the chunk's.
        ASSERT_EQ(p.quittungen_vom_zuschauer()[0].zustand, 0u);
        const Bytes b = f.stueck();
        if (b.empty()) {
            const auto e = draht::ende_kodieren(7, 0);
            p.an_zuschauer(draht::DATEI_ENDE, e);
        } else {
            p.an_zuschauer(draht::DATEI_STUECK, b);
        }
        if (f.text.empty()) {
            // That nothing happens gives no event to wait for, so a fixed pause leaves time for a
            // wrong answer. The acceptance must remain the sole answer and the transfer's folder
            // must still be there.
            std::this_thread::sleep_for(100ms);
            EXPECT_EQ(p.quittungen_vom_zuschauer().size(), 1u);
            EXPECT_FALSE(test::baum_liste(p.zuschauer_ablage()).empty());
            continue;
        }
        ASSERT_TRUE(test::warten_bis([&] {
            auto s = p.slot(1);
            return s && s->stand;
        }));
        EXPECT_EQ(dateistand_text(*p.slot(1)->stand), f.text);
        EXPECT_EQ(p.quittungen_vom_zuschauer().back().zustand, 4u);
        // Ending a running transfer as invalid also removes the folder and the files it had
        // already created.
        EXPECT_TRUE(test::baum_liste(p.zuschauer_ablage()).empty());
    }
}

// Queued chunk data is bounded: one byte over the window plus one chunk
// ends the receive; later chunks and ends wait for the next offer.
TEST(Angebot, ZuschauerBegrenztDieWarteschlange) {
    // The queueing on a handle without its thread, so nothing is taken meanwhile.
    Dateiempfang h;
    dateinachricht_einreihen(h, draht::DATEI_ANGEBOT, angebot(7, {{0, 1000000, "a"}}));
    // 49152 bytes of content behind the 16-byte head. The buffer is reused and just its head
    // rewritten, as the content does not matter here.
    Bytes b(16 + 49152, 'x');
    for (int i = 0; i < 6; ++i) {
        draht::stueckkopf_schreiben(b.data(), 7, 0, uint64_t(i) * 49152);
        dateinachricht_einreihen(h, draht::DATEI_STUECK, b);
    }
    // Fills the queue exactly to its bound: 6 × 49152 = 294912, plus 16384 here, makes 311296. The
    // heads are not counted.
    Bytes rest(16 + 311296 - 6 * 49152, 'x');
    draht::stueckkopf_schreiben(rest.data(), 7, 0, 6 * 49152);
    dateinachricht_einreihen(h, draht::DATEI_STUECK, rest);
    EXPECT_EQ(h.offene_stueckbytes, 311296u);
    EXPECT_FALSE(h.ueberlast);
    // 16 bytes of head and one of content, which would bring the count to 311297.
    Bytes eins(17, 'x');
    draht::stueckkopf_schreiben(eins.data(), 7, 0, 311296);
    dateinachricht_einreihen(h, draht::DATEI_STUECK, eins);
    EXPECT_TRUE(h.ueberlast);
    // Taken after the overload, so it includes the entry that reports it. The end sent next must
    // not add another.
    const size_t n = h.eintraege.size();
    dateinachricht_einreihen(h, draht::DATEI_ENDE, draht::ende_kodieren(7, 0));
    EXPECT_EQ(h.eintraege.size(), n);
    // The overload is queued as an entry of its own whose payload is the reason in plain text, so
    // the receiver meets it in order, behind the data accepted before.
    ASSERT_EQ(std::string(h.eintraege.back().nutzlast.begin(), h.eintraege.back().nutzlast.end()), "mehr als das Fenster unquittiert");

    // Nine ends: the ninth is one too many.
    Dateiempfang h2;
    dateinachricht_einreihen(h2, draht::DATEI_ANGEBOT, angebot(8, {{0, 1, "a"}}));
    for (int i = 0; i < 9; ++i) dateinachricht_einreihen(h2, draht::DATEI_ENDE, draht::ende_kodieren(8, 1));
    // The ninth end is not counted; the reason takes its place in the queue.
    EXPECT_EQ(h2.offene_enden, 8u);
    EXPECT_EQ(std::string(h2.eintraege.back().nutzlast.begin(), h2.eintraege.back().nutzlast.end()), "zu viele Enden");
    // A new offer clears the overload and the queue.
    dateinachricht_einreihen(h2, draht::DATEI_ANGEBOT, angebot(9, {{0, 1, "a"}}));
    EXPECT_FALSE(h2.ueberlast);
    // The one entry is the new offer itself; the eight ends and the reason before it are gone.
    EXPECT_EQ(h2.eintraege.size(), 1u);

    // What the queue held reaches the receiver: the transfer ends as invalid.
    test::Paar p;
    {
        // The pair's receiver runs on its own thread, so its queue is replaced under its lock. The
        // inner block releases the lock before the wake-up.
        std::lock_guard lock(p.empfang->sperre);
        p.empfang->eintraege = std::move(h.eintraege);
    }
    p.empfang->wecker.notify_all();
    ASSERT_TRUE(test::warten_bis([&] {
        auto s = p.slot(1);
        return s && s->stand;
    }));
    EXPECT_EQ(dateistand_text(*p.slot(1)->stand), "mehr als das Fenster unquittiert");
    EXPECT_EQ(p.quittungen_vom_zuschauer().back().zustand, 4u);
    EXPECT_TRUE(test::baum_liste(p.zuschauer_ablage()).empty());
}

// The viewer names a transfer folder by the time and the id; a name taken
// already (a marker or a folder) moves on to the next millisecond, at most
// 100 times, and a marker whose folder could not be made goes at once.
TEST(Angebot, ZuschauerSuchtEinenFreienOrdnernamen) {
    // Hides the Fall of the refusal table within this test.
    struct Fall {
        const char* name;
        bool luecken;  // every hundredth millisecond is free
    } faelle[] = {{"alle belegt", false}, {"jede hundertste frei", true}};
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        test::Paar p;
        std::filesystem::create_directories(p.zuschauer_ablage());
        // The names of the same id for the next 20 s, within which the
        // offer is taken: a marker, or for every hundredth a folder alone.
        const uint64_t jetzt = jetzt_ms_1970();
        std::set<std::string> belegt;
        // Occupies 20000 names, one per millisecond. Any 100 milliseconds in a row hold exactly
        // one ending in 99, so with gaps the search must succeed within its 100 tries, and without
        // gaps it must give up.
        for (uint64_t t = jetzt; t < jetzt + 20000; ++t) {
            const std::string name = std::to_string(t) + "-7";
            if (f.luecken && t % 100 == 99) continue;
            // A folder without its marker lets the marker be created and the folder then fail.
            // This is the path on which the new marker has to be taken back.
            if (t % 100 == 0) {
                ASSERT_EQ(::mkdir((p.zuschauer_ablage() / name).c_str(), 0700), 0);
            } else {
                test::datei_schreiben(p.zuschauer_ablage() / (name + ".laeuft"), "");
                belegt.insert(name);
            }
        }
        p.an_zuschauer(draht::DATEI_ANGEBOT, angebot(7, {{0, 0, "a"}}));
        ASSERT_TRUE(test::warten_bis([&] { return !p.quittungen_vom_zuschauer().empty(); }, 60s));
        std::vector<std::string> marken;
        // Collects the markers the receiver made itself. stem() drops .laeuft, so the names
        // compare directly with those planted above.
        for (const auto& e : std::filesystem::directory_iterator(p.zuschauer_ablage()))
            if (e.path().extension() == ".laeuft" && !belegt.contains(e.path().stem().string()))
                marken.push_back(e.path().stem().string());
        const auto q = p.quittungen_vom_zuschauer().back();
        if (!f.luecken) {
            EXPECT_EQ(q.zustand, 5u);
            // The search passed a planted folder on its way, so a marker not taken back would turn
            // up here.
            EXPECT_TRUE(marken.empty()) << "a marker whose folder existed is removed: " << ::testing::PrintToString(marken);
            auto s = p.slot(1);
            ASSERT_TRUE(s && s->stand);
            EXPECT_EQ(dateistand_text(*s->stand),
                      "Schreibfehler: Uebertragungsverzeichnis: kein freier Name fuer das Uebertragungsverzeichnis");
            continue;
        }
        EXPECT_EQ(q.zustand, 0u);
        // Exactly one marker may remain, that of the transfer now running; a second would come
        // from a name that was tried and given up.
        ASSERT_EQ(marken.size(), 1u);
        EXPECT_TRUE(marken[0].ends_with("99-7")) << marken[0];
        // The file is empty and needs no chunk, so it already exists once the offer is accepted,
        // in the folder named like the marker without its suffix.
        EXPECT_TRUE(std::filesystem::is_regular_file(p.zuschauer_ablage() / marken[0] / "a"));
    }
}

// A control character in a received name becomes "_" in the file made.
TEST(Angebot, ZuschauerLegtSteuerzeichenAlsUnterstrichAn) {
    test::Paar p;
    // The tab is the control character. With a size of 0 the end can follow the offer directly,
    // without a chunk between.
    p.an_zuschauer(draht::DATEI_ANGEBOT, angebot(7, {{0, 0, "a\tb"}}));
    const auto e = draht::ende_kodieren(7, 0);
    p.an_zuschauer(draht::DATEI_ENDE, ByteSpan(e.data(), e.size()));
    ASSERT_TRUE(test::warten_bis([&] { return !p.zuschauer_fertig().empty(); }));
    ASSERT_EQ(p.zuschauer_fertig()[0].size(), 1u);
    const std::filesystem::path da = p.zuschauer_fertig()[0][0];
    EXPECT_EQ(da.filename(), "a_b");
    EXPECT_TRUE(std::filesystem::is_regular_file(da));
}

}  // namespace
}  // namespace vx
