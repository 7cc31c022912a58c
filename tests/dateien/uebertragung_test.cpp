// Both directions of a transfer with the real code of both roles joined
// back to back: trees arrive byte for byte, a cancelled transfer leaves
// nothing outside staging, refused offers leave nothing at all.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <numeric>
#include <optional>
#include <sstream>
#include <thread>

#include "host/transfer/aufraeumen.h"
#include "host/transfer/dateiprotokoll.h"
#include "host/transfer/empfangen.h"
#include "host/transfer/senden.h"
#include "host/transfer/wege.h"
#include "plattform/utf8.h"
#include "src/dateien/ablageordner.h"
#include "src/kern/protokoll.h"
#include "src/kern/last.h"
#include "tests/dateien/paar.h"

namespace vx {

using dateien::Dateistand;
namespace {

using namespace std::chrono_literals;
using test::Paar;

// The only entry of a receive folder (the transfer folder).
std::filesystem::path einziger_ordner(const std::filesystem::path& basis) {
    std::vector<std::filesystem::path> ordner;
    for (auto& e : std::filesystem::directory_iterator(basis))
        if (e.is_directory()) ordner.push_back(e.path());
    return ordner.size() == 1 ? ordner[0] : std::filesystem::path{};
}

bool fertig_quittiert(const std::vector<draht::Dateiquittung>& q) {
    return !q.empty() && q.back().zustand == uint8_t(draht::Quittungszustand::Fertig);
}

TEST(Uebertragung, BaumVomHostKommtByteGenauAn) {
    Paar p;
    test::testbaum_anlegen(p.quelle(), 3 * 1000 * 1000 + 17);
    std::filesystem::create_directories(p.quelle() / "zweiter");
    vx_senden_starten(test::GENERATION, {(p.quelle() / "Ordner").string(), (p.quelle() / "zweiter").string()}, "127.0.0.1");
    ASSERT_TRUE(test::warten_bis([&] { return !p.zuschauer_fertig().empty(); }, 30s));
    const auto oben = p.zuschauer_fertig()[0];
    ASSERT_EQ(oben.size(), 2u);
    const std::filesystem::path ziel = einziger_ordner(p.zuschauer_ablage());
    EXPECT_EQ(oben[0], (ziel / "Ordner").string());
    EXPECT_TRUE(test::baeume_gleich(p.quelle(), ziel));
    EXPECT_FALSE(std::filesystem::exists(ziel.string() + ".laeuft"));
    ASSERT_TRUE(test::warten_bis([&] { return fertig_quittiert(p.quittungen_vom_zuschauer()); }));
    EXPECT_EQ(p.quittungen_vom_zuschauer().back().empfangen, 3u * 1000 * 1000 + 17 + 70000 + 8);
    auto s = p.slot(1);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->phase, Dateiphase::Fertig);
    EXPECT_EQ(s->zahlen.oberste, 2u);
}

TEST(Uebertragung, BaumVomZuschauerKommtByteGenauAn) {
    Paar p;
    test::testbaum_anlegen(p.quelle(), 3 * 1000 * 1000 + 17);
    p.zuschauer_sendet({(p.quelle() / "Ordner").string()});
    ASSERT_TRUE(test::warten_bis([&] { return !p.host_fertig().empty(); }, 30s));
    const std::filesystem::path ziel = einziger_ordner(p.host_basis());
    EXPECT_EQ(p.host_fertig()[0], std::vector<std::string>{(ziel / "Ordner").string()});
    EXPECT_TRUE(test::baeume_gleich(p.quelle(), ziel));
    EXPECT_FALSE(std::filesystem::exists(ziel.string() + ".laeuft"));
    ASSERT_TRUE(test::warten_bis([&] {
        auto s = p.slot(0);
        return s && s->phase == Dateiphase::Fertig;
    }));
    struct stat st {};
    ASSERT_EQ(::stat(p.host_basis().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A symbolic link among the copied items is skipped by both senders and
// never followed, at the top and inside folders, named with a trailing "/"
// (which makes lstat and O_NOFOLLOW resolve it) or without; what stands
// beside it goes out.
TEST(Uebertragung, VerknuepfungWirdNieGefolgt) {
    for (const std::string schluss : {"", "/"}) {
        SCOPED_TRACE("Schluss \"" + schluss + "\"");
        Paar p;
        test::TempOrdner draussen;
        test::datei_schreiben(draussen.pfad() / "geheim.txt", "geheim");
        std::filesystem::create_directories(p.quelle() / "Ordner");
        test::datei_schreiben(p.quelle() / "Ordner" / "da.txt", "da");
        std::filesystem::create_symlink(draussen.pfad() / "geheim.txt", p.quelle() / "Ordner" / "link.txt");
        std::filesystem::create_directory_symlink(draussen.pfad(), p.quelle() / "Ordner" / "linkordner");
        std::filesystem::create_symlink(draussen.pfad() / "geheim.txt", p.quelle() / "oben-link");
        std::filesystem::create_directory_symlink(draussen.pfad(), p.quelle() / "oben-ordnerlink");
        const std::vector<std::string> pfade = {(p.quelle() / "Ordner").string() + schluss,
                                                (p.quelle() / "oben-link").string(),
                                                (p.quelle() / "oben-ordnerlink").string() + schluss,
                                                (p.quelle() / "Ordner" / "linkordner").string() + schluss + schluss};

        vx_senden_starten(test::GENERATION, pfade, "127.0.0.1");
        ASSERT_TRUE(test::warten_bis([&] { return !p.zuschauer_fertig().empty(); }, 30s));
        p.zuschauer_sendet(pfade);
        ASSERT_TRUE(test::warten_bis([&] { return !p.host_fertig().empty(); }, 30s));
        for (const auto& basis : {p.zuschauer_ablage(), p.host_basis()}) {
            SCOPED_TRACE(basis);
            EXPECT_EQ(test::baum_liste(einziger_ordner(basis)), (std::vector<std::string>{"Ordner", "Ordner/da.txt"}));
        }
    }
}

// Names each receiver would refuse the whole transfer for are skipped by
// both senders: two names that fold alike after the reserved-name rule,
// a name that is not UTF-8, and a path ending in "..".
TEST(Uebertragung, SenderUebergehenWasDerEmpfaengerAblehnt) {
    Paar p;
    std::filesystem::create_directories(p.quelle() / "Ordner");
    test::datei_schreiben(p.quelle() / "Ordner" / "CONIN$", "a");
    test::datei_schreiben(p.quelle() / "Ordner" / "con\u0131n$", "b");
    test::datei_schreiben(p.quelle() / "kaputt\xff", "c");
    const std::vector<std::string> pfade = {(p.quelle() / "Ordner").string(), (p.quelle() / "kaputt\xff").string(),
                                            (p.quelle() / "Ordner" / "..").string()};
    vx_senden_starten(test::GENERATION, pfade, "127.0.0.1");
    ASSERT_TRUE(test::warten_bis([&] { return !p.zuschauer_fertig().empty(); }, 30s));
    p.zuschauer_sendet(pfade);
    ASSERT_TRUE(test::warten_bis([&] { return !p.host_fertig().empty(); }, 30s));
    for (const auto& basis : {p.zuschauer_ablage(), p.host_basis()}) {
        SCOPED_TRACE(basis);
        EXPECT_EQ(test::baum_liste(einziger_ordner(basis)), (std::vector<std::string>{"Ordner", "Ordner/CONIN$"}));
    }
}

// Local names that both senders skip reach both logs escaped: a line feed
// forges no line, bytes that are not UTF-8 stay out of the log.
TEST(Uebertragung, UebergangeneNamenImProtokollMaskiert) {
    Paar p;
    std::filesystem::create_directories(p.quelle() / "Ordner");
    test::datei_schreiben(p.quelle() / "Ordner" / "da.txt", "da");
    std::filesystem::create_symlink("da.txt", p.quelle() / "Ordner" / "link\nDateien: gefaelscht");
    test::datei_schreiben(p.quelle() / "kaputt\xff", "c");
    const std::vector<std::string> pfade = {(p.quelle() / "Ordner").string(), (p.quelle() / "kaputt\xff").string()};
    protokoll_abholen();
    vx_senden_starten(test::GENERATION, pfade, "127.0.0.1");
    ASSERT_TRUE(test::warten_bis([&] { return !p.zuschauer_fertig().empty(); }, 30s));
    p.zuschauer_sendet(pfade);
    ASSERT_TRUE(test::warten_bis([&] { return !p.host_fertig().empty(); }, 30s));
    const std::vector<std::string> zuschauer = protokoll_abholen(), host = p.host_zeilen();
    for (const auto* zeilen : {&zuschauer, &host}) {
        const std::string alle = std::accumulate(zeilen->begin(), zeilen->end(), std::string(),
                                                 [](std::string a, const std::string& b) { return a + b + "\n"; });
        SCOPED_TRACE(alle);
        for (const std::string& z : *zeilen) {
            EXPECT_TRUE(utf8_gueltig(z)) << z;
            EXPECT_EQ(z.find('\n'), std::string::npos) << z;
        }
        EXPECT_NE(alle.find("(symbolische Verknuepfung): " + protokollname((p.quelle() / "Ordner").string()) +
                            "/link\\nDateien: gefaelscht\n"),
                  std::string::npos);
        EXPECT_NE(alle.find(protokollname(p.quelle().string()) + "/kaputt\\xff\n"), std::string::npos);
    }
}

// Cancelling midway on either side: nothing of the transfer remains.
TEST(Uebertragung, AbbruchLaesstNichtsZurueck) {
    Paar p;
    test::testbaum_anlegen(p.quelle(), 4 * 1000 * 1000);
    // Host to viewer: the host waits for acknowledgements that never pass.
    p.quittungen_durch = false;
    vx_senden_starten(test::GENERATION, {(p.quelle() / "Ordner").string()}, "127.0.0.1");
    ASSERT_TRUE(test::warten_bis([&] { return p.bytes_an_zuschauer() > 262144; }));
    ASSERT_TRUE(test::warten_bis([&] { return !test::baum_liste(p.zuschauer_ablage()).empty(); }));
    vx_senden_abbrechen();
    ASSERT_TRUE(test::warten_bis([&] {
        auto s = p.slot(1);
        return s && s->phase == Dateiphase::Problem;
    }));
    EXPECT_EQ(p.slot(1)->stand->art, Dateistand::Art::GegenseiteEnde);
    EXPECT_EQ(p.slot(1)->stand->grund, 1u);
    EXPECT_TRUE(test::baum_liste(p.zuschauer_ablage()).empty());
    EXPECT_LE(host::transfer::groesster_rueckstand(), draht::SENDEFENSTER);
    EXPECT_TRUE(test::warten_bis([&] {
        const auto z = p.host_zeilen();
        return std::find(z.begin(), z.end(), "Dateien: abgebrochen (neuer Inhalt in der Ablage)") != z.end();
    }));

    // Viewer to host: the viewer's sending is stopped while it waits for
    // acknowledgements that never reach it (else a quick machine is done first).
    p.quittungen_durch = true;
    p.host_quittungen_durch = false;
    p.zuschauer_sendet({(p.quelle() / "Ordner").string()});
    ASSERT_TRUE(test::warten_bis([&] { return !p.quittungen_vom_host().empty(); }));
    {
        std::lock_guard l(p.sendung->sperre);
        p.sendung->stop = true;
    }
    p.sendung->cv.notify_all();
    ASSERT_TRUE(test::warten_bis([&] {
        auto s = p.slot(0);
        return s && s->phase == Dateiphase::Problem;
    }));
    EXPECT_EQ(p.slot(0)->stand->art, Dateistand::Art::HierAbgebrochen);
    EXPECT_TRUE(test::warten_bis([&] { return test::baum_liste(p.host_basis()).empty(); }));
}

// A file that changed between listing and sending: one that grew goes
// out with its listed size, one that shrank ends the transfer with a read
// error, which the viewer hears as the sender's end and keeps nothing of.
TEST(Uebertragung, HostSendetDieAufgelisteteGroesse) {
    struct Fall {
        const char* name;
        uintmax_t neue_groesse;
    } faelle[] = {{"gewachsen", 150000}, {"geschrumpft", 50000}};
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        Paar p;
        const Bytes inhalt = test::muster(100000, 3);
        const std::filesystem::path datei = p.quelle() / "datei.bin";
        test::datei_schreiben(datei, std::string(inhalt.begin(), inhalt.end()));
        // A full video socket holds the sender after listing, before the offer.
        p.sendepuffer = 200000;
        vx_senden_starten(test::GENERATION, {datei.string()}, "127.0.0.1");
        ASSERT_TRUE(test::warten_bis([&] {
            const auto z = p.host_zeilen();
            return std::find(z.begin(), z.end(), "Dateien: sende 1 Eintraege, 0,1 MB an 127.0.0.1") != z.end();
        }));
        std::filesystem::resize_file(datei, f.neue_groesse);
        p.sendepuffer = 0;
        if (f.neue_groesse > inhalt.size()) {
            ASSERT_TRUE(test::warten_bis([&] { return !p.zuschauer_fertig().empty(); }));
            ASSERT_EQ(p.zuschauer_fertig()[0].size(), 1u);
            EXPECT_EQ(test::datei_lesen(p.zuschauer_fertig()[0][0]), std::string(inhalt.begin(), inhalt.end()));
            continue;
        }
        ASSERT_TRUE(test::warten_bis([&] {
            auto s = p.slot(1);
            return s && s->phase == Dateiphase::Problem;
        }));
        ASSERT_TRUE(p.slot(1)->stand);
        EXPECT_EQ(p.slot(1)->stand->art, Dateistand::Art::GegenseiteEnde);
        EXPECT_EQ(p.slot(1)->stand->grund, uint8_t(draht::Endegrund::Lesefehler));
        for (const auto& q : p.quittungen_vom_zuschauer()) EXPECT_EQ(q.zustand, 0u) << "no answer to the sender's end";
        EXPECT_TRUE(test::warten_bis([&] {
            const auto z = p.host_zeilen();
            return std::find(z.begin(), z.end(),
                             "Dateien: abgebrochen (Lesefehler: " + datei.string() + " ist kuerzer als angekuendigt)") !=
                   z.end();
        }));
        EXPECT_TRUE(test::warten_bis([&] { return test::baum_liste(p.zuschauer_ablage()).empty(); }));
    }
}

// In game mode the host keeps at most 64 KiB unacknowledged: a full chunk,
// then what is left of the window; when game mode ends, the full window.
TEST(Uebertragung, SpielmodusHaeltDasKleineFenster) {
    Paar p;
    p.spielmodus = true;
    p.quittungen_durch = false;
    const Bytes inhalt = test::muster(600000, 4);
    test::datei_schreiben(p.quelle() / "gross.bin", std::string(inhalt.begin(), inhalt.end()));
    vx_senden_starten(test::GENERATION, {(p.quelle() / "gross.bin").string()}, "127.0.0.1");
    ASSERT_TRUE(test::warten_bis([&] { return p.stuecke_an_zuschauer().size() >= 2; }));
    EXPECT_EQ(p.stuecke_an_zuschauer(), (std::vector<size_t>{49152, 16384}));
    p.spielmodus = false;
    const auto summe = [&] {
        const auto s = p.stuecke_an_zuschauer();
        return std::accumulate(s.begin(), s.end(), uint64_t(0));
    };
    EXPECT_TRUE(test::warten_bis([&] { return summe() == draht::SENDEFENSTER; })) << summe();
    vx_senden_abbrechen();
}

// The nice value of this process's thread of that name (the kernel keeps
// it per thread: field 19 of its stat line).
std::optional<int> faden_nice(const std::string& name) {
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(e.path() / "comm"), comm);
        if (comm != name) continue;
        std::string zeile;
        std::getline(std::ifstream(e.path() / "stat"), zeile);
        std::istringstream rest(zeile.substr(zeile.rfind(')') + 2));
        std::string feld;
        for (int i = 3; i <= 19 && rest >> feld; ++i)
            if (i == 19) return std::stoi(feld);
    }
    return std::nullopt;
}

// The file threads of both roles work below the picture path: read while
// both directions wait for acknowledgements, each runs at a higher nice
// value than the thread that started it.
TEST(Uebertragung, DateifaedenMitNachrang) {
    Paar p;
    test::testbaum_anlegen(p.quelle(), 4 * 1000 * 1000);
    const int eigen = ::getpriority(PRIO_PROCESS, id_t(::gettid()));
    p.quittungen_durch = false;
    vx_senden_starten(test::GENERATION, {(p.quelle() / "Ordner").string()}, "127.0.0.1");
    ASSERT_TRUE(test::warten_bis([&] { return !test::baum_liste(p.zuschauer_ablage()).empty(); }));
    p.host_quittungen_durch = false;
    p.zuschauer_sendet({(p.quelle() / "Ordner").string()});
    ASSERT_TRUE(test::warten_bis([&] { return !p.quittungen_vom_host().empty(); }));
    for (const char* name : {"vx-dateien-empf", "vx-dateien-send", "dateien-empfang", "dateien-senden"}) {
        const std::optional<int> nice = faden_nice(name);
        ASSERT_TRUE(nice) << name;
        EXPECT_GT(*nice, eigen) << name;
    }
    {
        std::lock_guard l(p.sendung->sperre);
        p.sendung->stop = true;
    }
    p.sendung->cv.notify_all();
    vx_senden_abbrechen();
    // Both sendings are over before the pair goes: the host's still uses it.
    for (int richtung : {0, 1})
        ASSERT_TRUE(test::warten_bis([&] {
            auto s = p.slot(richtung);
            return s && s->phase == Dateiphase::Problem;
        })) << richtung;
}

// A session that ends during a receive deletes it; the status says so.
TEST(Uebertragung, SitzungsendeWaehrendDesEmpfangs) {
    Paar p;
    test::testbaum_anlegen(p.quelle(), 4 * 1000 * 1000);
    p.quittungen_durch = false;
    vx_senden_starten(test::GENERATION, {(p.quelle() / "Ordner").string()}, "127.0.0.1");
    ASSERT_TRUE(test::warten_bis([&] { return p.bytes_an_zuschauer() > 262144; }));
    // The bytes are in the viewer's queue; its receive runs only once its
    // thread took the offer. A session that ends before that ends no receive.
    ASSERT_TRUE(test::warten_bis([&] {
        auto s = p.slot(1);
        return s && s->phase == Dateiphase::Laeuft;
    }, 60s));
    {
        std::lock_guard lock(p.empfang->sperre);
        p.empfang->halt = true;
    }
    p.empfang->wecker.notify_all();
    ASSERT_TRUE(test::warten_bis([&] {
        auto s = p.slot(1);
        return s && s->stand && s->stand->art == Dateistand::Art::HierAbgebrochen;
    }));
    EXPECT_EQ(dateistand_text(*p.slot(1)->stand), "hier abgebrochen");
    EXPECT_TRUE(test::baum_liste(p.zuschauer_ablage()).empty());
}

// Raw messages of a viewer's sending, as the host's input channel hands them on.
std::shared_ptr<const std::vector<uint8_t>> nachricht(Bytes b) {
    return std::make_shared<const std::vector<uint8_t>>(std::move(b));
}
Bytes stueck(uint32_t id, uint32_t index, uint64_t versatz, size_t n) {
    Bytes b(16 + n, 'x');
    draht::stueckkopf_schreiben(b.data(), id, index, versatz);
    return b;
}
Bytes ende(uint32_t id, uint8_t grund) {
    const auto e = draht::ende_kodieren(id, grund);
    return Bytes(e.begin(), e.end());
}
// An offer of plain files at the top, each (size, name).
Bytes angebot_von(uint32_t id, std::initializer_list<std::pair<uint64_t, const char*>> dateien) {
    uint64_t gesamt = 0;
    for (const auto& d : dateien) gesamt += d.first;
    Bytes angebot;
    ByteSchreiber s(angebot);
    s.u32le(id);
    s.u32le(uint32_t(dateien.size()));
    s.u64le(gesamt);
    for (auto [groesse, name] : dateien) {
        s.u8(0);
        s.u8(0);
        s.u16le(uint16_t(std::strlen(name)));
        s.u64le(groesse);
        s.text(name);
    }
    return angebot;
}

// A hostile viewer's messages at the host: other ids are ignored, anything
// out of order ends the receive as invalid, a sender's abort ends it
// silently; nothing stays in the receive base.
TEST(Uebertragung, HostPrueftJedeNachricht) {
    const Bytes angebot = angebot_von(7, {{10, "a"}, {5, "b"}});
    struct Fall {
        const char* name;
        std::vector<std::pair<uint8_t, Bytes>> folge;
        std::optional<uint8_t> zustand;  // the last acknowledgement's state, none: no answer after Laeuft
        bool geloescht = true;           // the transfer folder is gone
        std::string zeile = {};          // a line the host logs
    };
    const std::vector<Fall> faelle = {
        {"fremde Kennung", {{draht::DATEI_STUECK, stueck(99, 0, 0, 4)}}, std::nullopt, false},
        {"Eintrag 2 vor Eintrag 1", {{draht::DATEI_STUECK, stueck(7, 1, 0, 5)}}, 4, true,
         "Dateien: abgebrochen (ungueltig: Stueck ausser der Reihe: Eintrag 1, Versatz 0, 5 Byte - erwartet Eintrag 0, "
         "Versatz 0)"},
        {"ueber die Groesse", {{draht::DATEI_STUECK, stueck(7, 0, 0, 11)}}, 4},
        {"Luecke", {{draht::DATEI_STUECK, stueck(7, 0, 2, 4)}}, 4},
        {"kurzes Stueck", {{draht::DATEI_STUECK, Bytes{7, 0, 0, 0, 1}}}, 4},
        {"Ende vor dem letzten Stueck", {{draht::DATEI_ENDE, ende(7, 0)}}, 4},
        {"Lesefehler beim Sender", {{draht::DATEI_STUECK, stueck(7, 0, 0, 4)}, {draht::DATEI_ENDE, ende(7, 2)}}, std::nullopt, true},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        Paar p;
        vx_empfang_nachricht(test::GENERATION, 1, draht::DATEI_ANGEBOT, nachricht(angebot));
        ASSERT_TRUE(test::warten_bis([&] { return !p.quittungen_vom_host().empty(); }));
        for (const auto& [art, b] : f.folge) vx_empfang_nachricht(test::GENERATION, 1, art, nachricht(b));
        if (f.zustand) {
            ASSERT_TRUE(test::warten_bis([&] { return p.quittungen_vom_host().back().zustand != 0; }));
            EXPECT_EQ(p.quittungen_vom_host().back().zustand, *f.zustand);
            EXPECT_TRUE(test::warten_bis([&] { return test::baum_liste(p.host_basis()).empty(); }));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            for (const auto& q : p.quittungen_vom_host()) EXPECT_EQ(q.zustand, 0u);
            if (f.geloescht) {
                EXPECT_TRUE(test::warten_bis([&] { return test::baum_liste(p.host_basis()).empty(); }));
            } else {
                EXPECT_FALSE(test::baum_liste(p.host_basis()).empty());
            }
        }
        if (!f.zeile.empty()) {
            const auto z = p.host_zeilen();
            EXPECT_NE(std::find(z.begin(), z.end(), f.zeile), z.end()) << ::testing::PrintToString(z);
        }
    }
}

// What ends a host receive besides its own messages, while its queue is
// busy: the input channel it came on closing, more chunk data than one
// window plus one chunk, more than eight ends. Each is logged; the
// overloads are acknowledged as invalid; nothing stays in the base.
TEST(Uebertragung, HostEndetBeiKanalendeUndUeberlast) {
    const auto fenster_voll = [] {
        for (uint64_t i = 0; i < 6; ++i)
            vx_empfang_nachricht(test::GENERATION, 1, draht::DATEI_STUECK, nachricht(stueck(7, 0, i * 49152, 49152)));
        vx_empfang_nachricht(test::GENERATION, 1, draht::DATEI_STUECK, nachricht(stueck(7, 0, 6 * 49152, 16384)));
    };
    struct Fall {
        const char* name;
        std::function<void()> danach;
        std::string zeile;
        std::optional<uint8_t> zustand;  // none: no answer after Laeuft
    };
    const std::vector<Fall> faelle = {
        {"ein anderer Eingabekanal", [] { vx_empfang_kanal_weg(test::GENERATION, 2); }, "", std::nullopt},
        {"Eingabekanal getrennt", [] { vx_empfang_kanal_weg(test::GENERATION, 1); },
         "Dateien: abgebrochen (Eingabekanal getrennt)", std::nullopt},
        {"genau ein Fenster und ein Stueck", fenster_voll, "", std::nullopt},
        {"mehr als das Fenster",
         [&] {
             fenster_voll();
             vx_empfang_nachricht(test::GENERATION, 1, draht::DATEI_STUECK, nachricht(stueck(7, 0, 311296, 1)));
         },
         "Dateien: abgebrochen (mehr als das Fenster unquittiert)", 4},
        {"acht Enden",
         [] {
             for (int i = 0; i < 8; ++i) vx_empfang_nachricht(test::GENERATION, 1, draht::DATEI_ENDE, nachricht(ende(99, 0)));
         },
         "", std::nullopt},
        {"zu viele Enden",
         [] {
             for (int i = 0; i < 9; ++i) vx_empfang_nachricht(test::GENERATION, 1, draht::DATEI_ENDE, nachricht(ende(99, 0)));
         },
         "Dateien: abgebrochen (zu viele Enden)", 4},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        Paar p;
        vx_empfang_nachricht(test::GENERATION, 1, draht::DATEI_ANGEBOT, nachricht(angebot_von(7, {{1000000, "a"}})));
        ASSERT_TRUE(test::warten_bis([&] { return !p.quittungen_vom_host().empty(); }));
        std::atomic<bool> frei{false};
        host::transfer::empfangsschlange()->asynchron([&frei] {
            while (!frei.load()) std::this_thread::sleep_for(1ms);
        });
        f.danach();
        frei = true;
        if (f.zeile.empty()) {
            // The queue has handled everything: the receive still runs.
            ASSERT_TRUE(test::warten_bis([] { return host::transfer::eingang_leer(); }));
            host::transfer::empfangsschlange()->synchron([] {});
            EXPECT_EQ(test::baum_liste(p.host_basis()).size(), 3u) << "folder, file and marker";
            for (const auto& q : p.quittungen_vom_host()) EXPECT_EQ(q.zustand, 0u);
            vx_empfang_kanal_weg(test::GENERATION, 1);
            EXPECT_TRUE(test::warten_bis([&] { return test::baum_liste(p.host_basis()).empty(); }));
            continue;
        }
        ASSERT_TRUE(test::warten_bis([&] {
            const auto z = p.host_zeilen();
            return std::find(z.begin(), z.end(), f.zeile) != z.end();
        })) << ::testing::PrintToString(p.host_zeilen());
        const auto q = p.quittungen_vom_host();
        EXPECT_EQ(q.back().zustand, f.zustand.value_or(0));
        EXPECT_TRUE(test::warten_bis([&] { return test::baum_liste(p.host_basis()).empty(); }));
    }
}

// A transfer of folders and empty files only carries no chunk: each side's
// receiver creates everything at the offer and is done at the end.
TEST(Uebertragung, NurOrdnerUndLeereDateien) {
    Bytes angebot;
    {
        ByteSchreiber s(angebot);
        s.u32le(7);
        s.u32le(3);
        s.u64le(0);
        for (auto [art, name] : {std::pair<uint8_t, std::string>{1, "o"}, {0, "o/leer"}, {0, "x"}}) {
            s.u8(art);
            s.u8(0);
            s.u16le(uint16_t(name.size()));
            s.u64le(0);
            s.text(name);
        }
    }
    Paar p;
    vx_empfang_nachricht(test::GENERATION, 1, draht::DATEI_ANGEBOT, nachricht(angebot));
    vx_empfang_nachricht(test::GENERATION, 1, draht::DATEI_ENDE, nachricht(ende(7, 0)));
    ASSERT_TRUE(test::warten_bis([&] { return fertig_quittiert(p.quittungen_vom_host()); }));
    EXPECT_EQ(p.quittungen_vom_host().back().empfangen, 0u);
    ASSERT_EQ(p.host_fertig().size(), 1u);
    const std::filesystem::path hier = einziger_ordner(p.host_basis());
    EXPECT_EQ(p.host_fertig()[0], (std::vector<std::string>{(hier / "o").string(), (hier / "x").string()}));
    EXPECT_EQ(test::baum_liste(hier), (std::vector<std::string>{"o", "o/leer", "x"}));

    p.an_zuschauer(draht::DATEI_ANGEBOT, angebot);
    const auto e = draht::ende_kodieren(7, 0);
    p.an_zuschauer(draht::DATEI_ENDE, ByteSpan(e.data(), e.size()));
    ASSERT_TRUE(test::warten_bis([&] { return fertig_quittiert(p.quittungen_vom_zuschauer()); }));
    EXPECT_EQ(p.quittungen_vom_zuschauer().back().empfangen, 0u);
    ASSERT_EQ(p.zuschauer_fertig().size(), 1u);
    EXPECT_EQ(test::baum_liste(einziger_ordner(p.zuschauer_ablage())), (std::vector<std::string>{"o", "o/leer", "x"}));
}

// A new offer while a receive runs replaces it: the old transfer's folder
// and marker go, its sender hears nothing more, its late chunks are passed
// over, and the new transfer runs to its end.
TEST(Uebertragung, NeuesAngebotLoestDenLaufendenEmpfangAb) {
    Paar p;
    auto von = [&p](uint32_t id) {
        std::vector<draht::Dateiquittung> q;
        for (const auto& x : p.quittungen_vom_host())
            if (x.kennung == id) q.push_back(x);
        return q;
    };
    // Folders and markers in the base whose name ends in "-<id>" (".laeuft" after it for a marker).
    auto eintraege_von = [&p](uint32_t id) {
        std::vector<std::string> da;
        const std::string ende = "-" + std::to_string(id);
        for (const std::string& n : test::baum_liste(p.host_basis())) {
            const std::string kopf = n.substr(0, n.find('/'));
            const std::string name = kopf.size() > 7 && kopf.ends_with(".laeuft") ? kopf.substr(0, kopf.size() - 7) : kopf;
            if (name.ends_with(ende) && std::find(da.begin(), da.end(), kopf) == da.end()) da.push_back(kopf);
        }
        std::sort(da.begin(), da.end());
        return da;
    };

    vx_empfang_nachricht(test::GENERATION, 1, draht::DATEI_ANGEBOT, nachricht(angebot_von(7, {{10, "a"}, {5, "b"}})));
    vx_empfang_nachricht(test::GENERATION, 1, draht::DATEI_STUECK, nachricht(stueck(7, 0, 0, 4)));
    // Running, with its first bytes written and acknowledged.
    ASSERT_TRUE(test::warten_bis([&] { return !von(7).empty() && von(7).back().empfangen == 4; }));
    ASSERT_EQ(eintraege_von(7).size(), 2u) << "folder and marker";
    const size_t quittungen_alt = von(7).size();

    vx_empfang_nachricht(test::GENERATION, 1, draht::DATEI_ANGEBOT, nachricht(angebot_von(8, {{3, "c"}})));
    ASSERT_TRUE(test::warten_bis([&] { return !von(8).empty(); }));
    EXPECT_EQ(von(8).back().zustand, uint8_t(draht::Quittungszustand::Laeuft));
    const auto zeilen = p.host_zeilen();
    EXPECT_NE(std::find(zeilen.begin(), zeilen.end(),
                        "Dateien: abgebrochen (neues Angebot vor dem Ende der laufenden Uebertragung)"),
              zeilen.end());
    EXPECT_TRUE(eintraege_von(7).empty()) << "the old transfer's folder and marker are deleted";
    EXPECT_EQ(eintraege_von(8).size(), 2u);

    // A late chunk of the old transfer is not the running one's business.
    vx_empfang_nachricht(test::GENERATION, 1, draht::DATEI_STUECK, nachricht(stueck(7, 0, 4, 6)));
    vx_empfang_nachricht(test::GENERATION, 1, draht::DATEI_STUECK, nachricht(stueck(8, 0, 0, 3)));
    vx_empfang_nachricht(test::GENERATION, 1, draht::DATEI_ENDE, nachricht(ende(8, 0)));
    ASSERT_TRUE(test::warten_bis([&] { return fertig_quittiert(von(8)); }));
    EXPECT_EQ(von(8).back().empfangen, 3u);
    EXPECT_EQ(von(7).size(), quittungen_alt) << "no word to the old sender";
    ASSERT_EQ(p.host_fertig().size(), 1u);
    ASSERT_EQ(p.host_fertig()[0].size(), 1u);
    EXPECT_EQ(test::datei_lesen(p.host_fertig()[0][0]), "xxx");
    EXPECT_TRUE(eintraege_von(7).empty());
    EXPECT_EQ(eintraege_von(8).size(), 1u) << "the finished transfer's folder, without its marker";
}

// The whole receive base went away while a receive ran: the replaced
// transfer's folder is gone already, which is no failure to delete it.
TEST(Uebertragung, VerschwundeneBasisIstKeinLoeschfehler) {
    Paar p;
    auto quittiert = [&p](uint32_t id) {
        for (const auto& x : p.quittungen_vom_host())
            if (x.kennung == id) return true;
        return false;
    };
    vx_empfang_nachricht(test::GENERATION, 1, draht::DATEI_ANGEBOT, nachricht(angebot_von(7, {{10, "a"}})));
    ASSERT_TRUE(test::warten_bis([&] { return quittiert(7); }));
    std::filesystem::remove_all(p.host_basis());

    vx_empfang_nachricht(test::GENERATION, 1, draht::DATEI_ANGEBOT, nachricht(angebot_von(8, {{3, "c"}})));
    ASSERT_TRUE(test::warten_bis([&] { return quittiert(8); }));
    for (const std::string& z : p.host_zeilen()) EXPECT_EQ(z.find("loeschen"), std::string::npos) << z;
}

// A sending of one path of the pair's source folder, with its own state;
// the test gives it the way out.
Sendeauftrag_Dateien einzelsendung(Paar& p, const std::filesystem::path& pfad) {
    auto z = std::make_shared<Sendezustand>();
    z->kennung = uebertragung_kennung_ziehen();
    Sendeauftrag_Dateien a;
    a.pfade = {pfad.string()};
    a.grenzen = p.grenzen;
    a.zustand = z;
    a.melder = Melder{p.stand, test::GENERATION};
    return a;
}

// Runs a sending on its own thread, as the sender does, until it has ended.
testing::AssertionResult bis_zum_ende_senden(Sendeauftrag_Dateien a) {
    const std::shared_ptr<Sendezustand> z = a.zustand;
    a.fenster = [] { return draht::SENDEFENSTER; };
    std::thread(sendung_ausfuehren, std::move(a)).detach();
    if (test::warten_bis([&] {
            std::lock_guard l(z->sperre);
            return z->fertig;
        }))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the sending did not end";
}

// Time-outs, shortened for the test: a host that never acknowledges ends
// the viewer's sending with Zeitueberschreitung and an end with reason 3; a
// viewer that sends no chunk ends the host's receive with Abgebrochen.
TEST(Uebertragung, ZeitueberschreitungAufBeidenSeiten) {
    Dateigrenzen g = standardgrenzen();
    // Time enough for the sender, which runs below the picture path, to
    // fill its window on a busy machine before the deadline passes.
    g.frist = std::chrono::seconds(2);
    Paar p(g);
    test::testbaum_anlegen(p.quelle(), 2 * 1000 * 1000);
    std::mutex m;
    std::vector<std::pair<uint8_t, Bytes>> raus;
    Sendeauftrag_Dateien a = einzelsendung(p, p.quelle() / "Ordner");
    a.weg = [&](uint8_t art, ByteSpan n) {
        std::lock_guard l(m);
        raus.emplace_back(art, Bytes(n.begin(), n.end()));
        return 0;
    };
    ASSERT_TRUE(bis_zum_ende_senden(std::move(a)));
    auto s = p.slot(0);
    ASSERT_TRUE(s && s->stand);
    EXPECT_EQ(s->stand->art, Dateistand::Art::Zeitueberschreitung);
    {
        std::lock_guard l(m);
        ASSERT_FALSE(raus.empty());
        EXPECT_EQ(raus.back().first, draht::DATEI_ENDE);
        EXPECT_EQ(raus.back().second[4], 3u);
        uint64_t daten = 0;
        for (const auto& [art, b] : raus) daten += art == draht::DATEI_STUECK ? b.size() - 16 : 0;
        EXPECT_EQ(daten, draht::SENDEFENSTER);  // one window, then nothing without acknowledgement
    }

    host::transfer::empfang_fristen_setzen(200);
    Bytes angebot;
    {
        ByteSchreiber w(angebot);
        w.u32le(3);
        w.u32le(1);
        w.u64le(10);
        w.u8(0);
        w.u8(0);
        w.u16le(1);
        w.u64le(10);
        w.text("a");
    }
    vx_empfang_nachricht(test::GENERATION, 1, draht::DATEI_ANGEBOT, std::make_shared<const std::vector<uint8_t>>(angebot));
    ASSERT_TRUE(test::warten_bis([&] {
        auto q = p.quittungen_vom_host();
        return !q.empty() && q.back().zustand == uint8_t(draht::Quittungszustand::Abgebrochen);
    }));
    EXPECT_TRUE(test::warten_bis([&] { return test::baum_liste(p.host_basis()).empty(); }));
}

// A peer that says "done" is believed only after the end record went out:
// a final acknowledgement in the middle of a file ends the sending as the
// other side's state, with no end record of its own.
TEST(Uebertragung, FertigVorDemEndeIstKeinErfolg) {
    struct Fall {
        const char* name;
        uint8_t quittieren_bei;  // the message after which the peer says "Fertig"
        Dateiphase phase;
    };
    const std::vector<Fall> faelle = {
        {"nach dem ersten Stueck", draht::DATEI_STUECK, Dateiphase::Problem},
        {"nach dem Ende", draht::DATEI_ENDE, Dateiphase::Fertig},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        Paar p;
        std::filesystem::create_directories(p.quelle());
        test::datei_schreiben(p.quelle() / "gross.bin", std::string(600 * 1000, 'g'));
        std::mutex m;
        std::vector<uint8_t> arten;
        Sendeauftrag_Dateien a = einzelsendung(p, p.quelle() / "gross.bin");
        const std::shared_ptr<Sendezustand> z = a.zustand;
        uint64_t daten = 0;
        // Every chunk is acknowledged as it comes; "Fertig" once after the
        // message the case names.
        a.weg = [&, kennung = z->kennung, bei = f.quittieren_bei](uint8_t art, ByteSpan n) {
            draht::Dateiquittung q{kennung, 0, 0};
            {
                std::lock_guard l(m);
                arten.push_back(art);
                if (art == draht::DATEI_STUECK) daten += n.size() - draht::STUECK_KOPF;
                q.empfangen = daten;
                if (art == bei && std::count(arten.begin(), arten.end(), art) == 1)
                    q.zustand = uint8_t(draht::Quittungszustand::Fertig);
            }
            if (art == draht::DATEI_STUECK || q.zustand != 0) {
                const auto b = draht::quittung_kodieren(q);
                quittung_lesen(*z, ByteSpan(b.data(), b.size()));
            }
            return 0;
        };
        ASSERT_TRUE(bis_zum_ende_senden(std::move(a)));
        auto s = p.slot(0);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->phase, f.phase);
        if (f.phase == Dateiphase::Problem) {
            ASSERT_TRUE(s->stand);
            EXPECT_EQ(s->stand->art, Dateistand::Art::GegenseiteZustand);
            EXPECT_EQ(s->stand->zustand, uint8_t(draht::Quittungszustand::Fertig));
            EXPECT_LT(s->zahlen.erledigt, s->zahlen.gesamt);
            std::lock_guard l(m);
            EXPECT_EQ(std::count(arten.begin(), arten.end(), draht::DATEI_ENDE), 0);
        }
    }
}

// The start-up clean-ups: unfinished transfers of earlier runs go, the
// finished ones stay; folders of other names are never touched.
TEST(Aufraeumen, BeimStartGehenUnfertigeUebertragungen) {
    test::TempOrdner o;
    const auto a = o.pfad();
    const uint64_t jetzt = jetzt_ms_1970();
    auto anlegen = [&](const std::string& name, std::optional<std::string> marke) {
        std::filesystem::create_directories(a / name / "innen");
        test::datei_schreiben(a / name / "innen" / "x", "x");
        if (marke) test::datei_schreiben(a / (name + ".laeuft"), *marke);
    };
    const std::string eigen = std::to_string(::getpid());
    anlegen(std::to_string(jetzt - 5000) + "-1", eigen + " " + std::to_string(prozessstart_zeit() + 1) + "\n");  // an earlier run
    anlegen(std::to_string(jetzt - 4000) + "-2", eigen + " " + std::to_string(prozessstart_zeit()) + "\n");      // this run: alive
    anlegen(std::to_string(jetzt - 3000) + "-3", std::string("12 wort"));                                        // unreadable: alive
    anlegen(std::to_string(jetzt - 2000) + "-4", std::nullopt);                                                  // finished
    anlegen("17-x", std::nullopt);
    anlegen("1-2-3", std::nullopt);
    anlegen(std::to_string(jetzt - 100000000) + "-5", std::nullopt);  // older than 24 h
    test::datei_schreiben(a / (std::to_string(jetzt) + "-9.laeuft"), "1 1\n");  // a marker without its folder

    EXPECT_EQ(alte_uebertragungen_loeschen(a.string(), UINT64_MAX, true, jetzt, std::nullopt), 2u);
    const auto rest = test::baum_liste(a);
    auto da = [&](const std::string& n) { return std::find(rest.begin(), rest.end(), n) != rest.end(); };
    EXPECT_FALSE(da(std::to_string(jetzt - 5000) + "-1"));
    EXPECT_FALSE(da(std::to_string(jetzt - 5000) + "-1.laeuft"));
    EXPECT_TRUE(da(std::to_string(jetzt - 4000) + "-2"));
    EXPECT_TRUE(da(std::to_string(jetzt - 3000) + "-3"));
    EXPECT_TRUE(da(std::to_string(jetzt - 2000) + "-4"));
    EXPECT_TRUE(da("17-x"));
    EXPECT_TRUE(da("1-2-3"));
    EXPECT_FALSE(da(std::to_string(jetzt - 100000000) + "-5"));

    // The host: every folder with a marker goes at start, the others stay.
    vx_dateien_basis_setzen(a.string());
    DateiWege w;
    w.zeile = [](const char*) {};
    vx_dateien_einrichten(&w);
    vx_dateien_aufraeumen_beim_start();
    ASSERT_TRUE(test::warten_bis([&] { return !std::filesystem::exists(a / (std::to_string(jetzt - 4000) + "-2")); }));
    EXPECT_TRUE(test::warten_bis([&] { return !std::filesystem::exists(a / (std::to_string(jetzt) + "-9.laeuft")); }));
    EXPECT_TRUE(std::filesystem::exists(a / (std::to_string(jetzt - 2000) + "-4")));
    EXPECT_TRUE(std::filesystem::exists(a / "17-x" / "innen" / "x"));
}

// After the fifth transfer only the three newest remain; a symbolic link in
// a deleted folder goes as a link, its target stays.
TEST(Aufraeumen, NachDemErfolgBleibenDieDreiNeuesten) {
    test::TempOrdner o, draussen;
    test::datei_schreiben(draussen.pfad() / "bleibt", "1");
    const auto a = o.pfad();
    for (int i = 1; i <= 4; ++i) {
        std::filesystem::create_directories(a / ("100" + std::to_string(i) + "-" + std::to_string(i)));
        std::filesystem::create_directory_symlink(draussen.pfad(), a / ("100" + std::to_string(i) + "-" + std::to_string(i)) / "l");
    }
    std::filesystem::create_directories(a / "1005-5");
    EXPECT_EQ(alte_uebertragungen_loeschen(a.string(), 3, false, 2000, "1005-5"), 2u);
    EXPECT_EQ(test::baum_liste(a), (std::vector<std::string>{"1003-3", "1003-3/l", "1004-4", "1004-4/l", "1005-5"}));
    EXPECT_TRUE(std::filesystem::exists(draussen.pfad() / "bleibt"));

    // The host's thinning keeps the same three.
    std::filesystem::create_directories(a / "1006-6");
    test::datei_schreiben(a / "1002-2.laeuft", "");
    std::filesystem::create_directories(a / "1002-2");
    vx_dateien_basis_setzen(a.string());
    host::transfer::ablage_aufraeumen(3, 0, "1006-6", false);
    EXPECT_EQ(test::baum_liste(a),
              (std::vector<std::string>{"1002-2", "1002-2.laeuft", "1004-4", "1004-4/l", "1005-5", "1006-6"}));
}

}  // namespace
}  // namespace vx
