// Single instance: claim, hand-over, refusals, stale and silent first
// instances, and bad requests on the socket, all over real Unix sockets.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>

#include "src/kern/einzel.h"
#include "tests/werkzeug/testhilfe.h"

namespace vx {
namespace {

using namespace std::chrono_literals;
using Uhr = std::chrono::steady_clock;

// Output lines and status of einzel_ausgang_melden.
struct Ausgangsmeldung {
    std::optional<int> status;
    std::string aus, fehler;
};
Ausgangsmeldung melden(const EinzelAusgang& ausgang) {
    std::FILE* aus = std::tmpfile();
    std::FILE* fehler = std::tmpfile();
    Ausgangsmeldung m{einzel_ausgang_melden(ausgang, aus, fehler), "", ""};
    m.aus = test::datei_inhalt(aus);
    m.fehler = test::datei_inhalt(fehler);
    std::fclose(aus);
    std::fclose(fehler);
    return m;
}

// A window loop stand-in: takes every request, records it and acknowledges
// it (or not, when told to stay silent).
class Fensterschleife {
public:
    Fensterschleife(ZweitstartEmpfaenger empfaenger, bool quittieren)
        : empfaenger_(std::move(empfaenger)), quittieren_(quittieren), faden_([this] { laufen(); }) {}
    ~Fensterschleife() {
        halt_ = true;
        faden_.join();
    }
    std::vector<std::string> texte() {
        std::lock_guard l(m_);
        return texte_;
    }

private:
    void laufen() {
        while (!halt_) {
            auto anfrage = empfaenger_.empfangen(20ms);
            if (!anfrage) continue;
            {
                std::lock_guard l(m_);
                texte_.push_back(anfrage->text);
            }
            if (quittieren_) anfrage->quittung.quittieren();
            else behalten_.push_back(std::move(*anfrage));  // held, never answered
        }
    }
    ZweitstartEmpfaenger empfaenger_;
    bool quittieren_;
    std::atomic<bool> halt_{false};
    std::mutex m_;
    std::vector<std::string> texte_;
    std::vector<ZweiterStart> behalten_;
    std::thread faden_;
};

ErsteInstanz erste_instanz(const std::filesystem::path& ordner) {
    auto ausgang = einzel_beanspruchen(ordner, EinzelZiel{});
    EXPECT_TRUE(std::holds_alternative<ErsteInstanz>(ausgang));
    return std::move(std::get<ErsteInstanz>(ausgang));
}

// One raw client conversation: sends the bytes (then, unless told not to,
// closes its sending direction) and returns the reply byte, or none.
std::optional<uint8_t> roh_anfragen(const std::filesystem::path& sock, const std::string& bytes,
                                    bool schreibseite_schliessen = true) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, sock.c_str(), sizeof a.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return std::nullopt;
    }
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    size_t gesendet = 0;
    while (gesendet < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + gesendet, bytes.size() - gesendet, MSG_NOSIGNAL);
        if (n <= 0) break;  // the listener stops reading at its limit
        gesendet += size_t(n);
    }
    if (schreibseite_schliessen) shutdown(fd, SHUT_WR);
    uint8_t b = 0;
    const ssize_t n = recv(fd, &b, 1, 0);
    close(fd);
    if (n != 1) return std::nullopt;
    return b;
}

TEST(EinzelZiel, Tabelle) {
    struct Fall {
        std::string adresse;
        std::optional<uint32_t> id;
        std::string text;
        std::optional<std::string> abgelehnt;
    };
    const Fall faelle[] = {
        {"", std::nullopt, "", std::nullopt},
        {"  127.0.0.5:9001 ", std::nullopt, "127.0.0.5:9001", std::nullopt},
        {"", 12345678, "#012345678", std::nullopt},
        {"127.0.0.5:9001", 123456789, "127.0.0.5:9001#123456789", std::nullopt},
        {std::string(508, 'a'), std::nullopt, std::string(508, 'a'), std::nullopt},
        {std::string(509, 'a'), std::nullopt, "", "Adresse laenger als 508 Byte"},
        {std::string(499, 'a'), 1, "", "Adresse laenger als 508 Byte"},  // 499 + "#" + 9 digits
        {"127.0.0.5\t:9001", std::nullopt, "", "Adresse mit Steuerzeichen"},
        {"127.0.0.5\x7f", std::nullopt, "", "Adresse mit Steuerzeichen"},
        {"127.0.0.5\xc2\x85x", std::nullopt, "", "Adresse mit Steuerzeichen"},  // U+0085 inside
        {"127.0.0.5\xc2\x9f", std::nullopt, "", "Adresse mit Steuerzeichen"},
        {"127.0.0.5\xff", std::nullopt, "", "Adresse mit Steuerzeichen"},      // not UTF-8
        {"rechner-\xc3\xa4.local", std::nullopt, "rechner-\xc3\xa4.local", std::nullopt},
        {std::string(509, ' ') + "x", std::nullopt, "x", std::nullopt},       // length after trimming
    };
    for (const auto& f : faelle) {
        const auto ziel = einzel_ziel_bauen(f.adresse, f.id);
        EXPECT_EQ(ziel.text, f.text) << f.adresse.size();
        EXPECT_EQ(ziel.abgelehnt, f.abgelehnt) << f.adresse.size();
    }
    // 498 bytes plus "#" and nine digits make exactly 508.
    EXPECT_FALSE(einzel_ziel_bauen(std::string(498, 'a'), 1).abgelehnt);
}

TEST(EinzelAnfrage, Pruefung) {
    struct Fall {
        std::string bytes;
        std::optional<std::string> text;
    };
    const Fall faelle[] = {
        {"VXE", std::nullopt},
        {"", std::nullopt},
        {"VXE1", ""},
        {"VXE1 127.0.0.5:9001 ", "127.0.0.5:9001"},
        {"VXE1" + std::string(508, 'a'), std::string(508, 'a')},
        {"VXE1" + std::string(509, 'a'), std::nullopt},
        {"VXE2127.0.0.5", std::nullopt},
        {"vxe1127.0.0.5", std::nullopt},
        {"VXE1127.0.0.5\xc3", std::nullopt},   // cut-off UTF-8
        {"VXE1127.0.0.5\xed\xa0\x80", std::nullopt},  // surrogate
        {"VXE1127.0.0.5\n", std::nullopt},
        {std::string("VXE1a\0b", 7), std::nullopt},
        {"VXE1a\xc2\xa0", "a"},                // U+00A0 is white space, trimmed
    };
    for (const auto& f : faelle) EXPECT_EQ(einzel_anfrage_pruefen(als_bytes(f.bytes)), f.text) << f.bytes.size();
    EXPECT_EQ(einzel_anfrage_bauen("x"), (Bytes{'V', 'X', 'E', '1', 'x'}));
}

TEST(Einzelinstanz, ZweiterStartUebergibtSeinZiel) {
    test::TempOrdner ordner;
    auto erste = erste_instanz(ordner.pfad());
    ASSERT_TRUE(erste.server);
    struct stat st{};
    ASSERT_EQ(lstat((ordner.pfad() / "einzel.sock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    Fensterschleife schleife(std::move(erste.anfragen), true);

    const auto ausgang = einzel_beanspruchen(ordner.pfad(), einzel_ziel_bauen("127.0.0.5:9001", std::nullopt));
    const auto m = melden(ausgang);
    EXPECT_EQ(m.status, 0);
    EXPECT_EQ(m.aus, "Vexandrial laeuft schon - 127.0.0.5:9001 weitergereicht.\n");
    EXPECT_EQ(m.fehler, "");

    const auto ohne = melden(einzel_beanspruchen(ordner.pfad(), einzel_ziel_bauen("", std::nullopt)));
    EXPECT_EQ(ohne.status, 0);
    EXPECT_EQ(ohne.aus, "Vexandrial laeuft schon - nach vorn geholt.\n");

    const auto mit_id = melden(einzel_beanspruchen(ordner.pfad(), einzel_ziel_bauen("", 12345678)));
    EXPECT_EQ(mit_id.aus, "Vexandrial laeuft schon - #012345678 weitergereicht.\n");

    // A target with a tab: the magic alone goes out; status 1 with the reason.
    const auto tab = melden(einzel_beanspruchen(ordner.pfad(), einzel_ziel_bauen("127.0.0.5\t9001", std::nullopt)));
    EXPECT_EQ(tab.status, 1);
    EXPECT_EQ(tab.aus, "");
    EXPECT_EQ(tab.fehler,
              "Vexandrial laeuft schon - nach vorn geholt, Adresse nicht weitergereicht (Adresse mit Steuerzeichen).\n");
    const auto lang = melden(einzel_beanspruchen(ordner.pfad(), einzel_ziel_bauen(std::string(509, 'a'), std::nullopt)));
    EXPECT_EQ(lang.status, 1);
    EXPECT_EQ(lang.fehler,
              "Vexandrial laeuft schon - nach vorn geholt, Adresse nicht weitergereicht (Adresse laenger als 508 Byte).\n");

    EXPECT_EQ(schleife.texte(), (std::vector<std::string>{"127.0.0.5:9001", "", "#012345678", "", ""}));
}

TEST(Einzelinstanz, ZweiGleichzeitigeStartsGenauEinerWirdErster) {
    test::TempOrdner ordner;
    auto start = [&] { return einzel_beanspruchen(ordner.pfad(), einzel_ziel_bauen("127.0.0.9", std::nullopt)); };
    auto a = std::async(std::launch::async, start);
    auto b = std::async(std::launch::async, start);
    auto ea = a.get();
    auto eb = b.get();
    // Neither window loop answers here, so the later start gives up.
    const int erste = int(std::holds_alternative<ErsteInstanz>(ea)) + int(std::holds_alternative<ErsteInstanz>(eb));
    EXPECT_EQ(erste, 1);
}

TEST(Einzelinstanz, VeralteterSocketWirdErsetzt) {
    test::TempOrdner ordner;
    const auto sock = ordner.pfad() / "einzel.sock";
    {
        // What a crashed first instance leaves: a bound socket file nobody listens on.
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, sock.c_str(), sizeof a.sun_path - 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        close(fd);
    }
    auto erste = erste_instanz(ordner.pfad());
    ASSERT_TRUE(erste.server);
    Fensterschleife schleife(std::move(erste.anfragen), true);
    EXPECT_EQ(roh_anfragen(sock, "VXE1127.0.0.5:9001"), uint8_t{1});
    EXPECT_EQ(schleife.texte(), std::vector<std::string>{"127.0.0.5:9001"});
}

TEST(Einzelinstanz, AbgestuerzteErsteInstanzBlockiertNicht) {
    test::TempOrdner ordner;
    const pid_t kind = fork();
    ASSERT_GE(kind, 0);
    if (kind == 0) {
        // Claim, then end without any clean-up: the kernel drops the lock,
        // the socket file stays.
        auto ausgang = einzel_beanspruchen(ordner.pfad(), EinzelZiel{});
        _exit(std::holds_alternative<ErsteInstanz>(ausgang) ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(kind, &status, 0), kind);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(ordner.pfad() / "einzel.sock")));
    auto erste = erste_instanz(ordner.pfad());
    EXPECT_TRUE(erste.server);
}

TEST(Einzelinstanz, ErsteInstanzOhneSocketAntwortetNicht) {
    test::TempOrdner ordner;
    const int fd = open((ordner.pfad() / "einzel.lock").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    const auto anfang = Uhr::now();
    const auto ausgang = einzel_beanspruchen(ordner.pfad(), einzel_ziel_bauen("127.0.0.5", std::nullopt));
    const auto dauer = Uhr::now() - anfang;
    close(fd);
    const auto m = melden(ausgang);
    EXPECT_EQ(m.status, 1);
    EXPECT_EQ(m.fehler, "Vexandrial laeuft schon, antwortet aber nicht (keine Antwort ueber " +
                            (ordner.pfad() / "einzel.sock").string() + " binnen 5 s).\n");
    // Not before the five seconds, and not waiting on without end: the
    // upper bound leaves a busy machine many times its delays.
    EXPECT_GE(dauer, 5s);
    EXPECT_LT(dauer, 30s);
    std::printf("keine Antwort nach %.2f s\n", std::chrono::duration<double>(dauer).count());
}

TEST(Einzelinstanz, BlockierteFensterschleifeGibtKeineAntwort) {
    test::TempOrdner ordner;
    auto erste = erste_instanz(ordner.pfad());
    Fensterschleife schleife(std::move(erste.anfragen), false);
    const auto anfang = Uhr::now();
    const auto ausgang = einzel_beanspruchen(ordner.pfad(), einzel_ziel_bauen("127.0.0.5", std::nullopt));
    const auto dauer = Uhr::now() - anfang;
    EXPECT_EQ(melden(ausgang).status, 1);
    // Each try waits the listener's 2 s; the start gives up after its 5 s
    // at the end of the try that is running then. The upper bound only
    // tells giving up from waiting on, with room for a busy machine.
    EXPECT_GE(dauer, 5s);
    EXPECT_LT(dauer, 30s);
    std::printf("blockierte Schleife: keine Antwort nach %.2f s, %zu Anfragen angekommen\n",
                std::chrono::duration<double>(dauer).count(), schleife.texte().size());
    const auto texte = schleife.texte();
    EXPECT_GE(texte.size(), 2u);  // the same request, repeated
    for (const auto& t : texte) EXPECT_EQ(t, "127.0.0.5");
}

TEST(Einzelinstanz, SchlechteAnfragenAmSocket) {
    test::TempOrdner ordner;
    auto erste = erste_instanz(ordner.pfad());
    const auto sock = erste.server->socketpfad();
    Fensterschleife schleife(std::move(erste.anfragen), true);
    struct Fall {
        const char* name;
        std::string bytes;
    };
    const Fall faelle[] = {
        {"3 Byte", "VXE"},
        {"abgeschnitten", "VX"},
        {"leer", ""},
        {"513 Byte", "VXE1" + std::string(509, 'a')},
        {"5000 Byte", "VXE1" + std::string(4996, 'a')},
        {"andere Magie", "VXH1127.0.0.5"},
        {"kein UTF-8", "VXE1127.0.0.5\xff"},
        {"Steuerzeichen", "VXE1127.0.0.5\t"},
    };
    for (const auto& f : faelle) {
        EXPECT_EQ(roh_anfragen(sock, f.bytes), uint8_t{0}) << f.name;
        // The first instance keeps serving.
        EXPECT_EQ(roh_anfragen(sock, "VXE1ok"), uint8_t{1}) << f.name;
    }
    // A client that sends nothing and keeps its side open: 0 after 2 s.
    const auto anfang = Uhr::now();
    EXPECT_EQ(roh_anfragen(sock, "", false), uint8_t{0});
    EXPECT_GE(Uhr::now() - anfang, 1900ms);
    // A client that leaves before the reply.
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, sock.c_str(), sizeof a.sun_path - 1);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        send(fd, "VXE1weg", 7, MSG_NOSIGNAL);
        close(fd);
    }
    EXPECT_EQ(roh_anfragen(sock, "VXE1ok"), uint8_t{1});
    // Only the valid requests reached the window loop.
    for (const auto& t : schleife.texte()) EXPECT_TRUE(t == "ok" || t == "weg") << t;
}

TEST(Einzelinstanz, BeendenRaeumtAuf) {
    test::TempOrdner ordner;
    auto erste = erste_instanz(ordner.pfad());
    ZweitstartEmpfaenger empfaenger = std::move(erste.anfragen);
    EXPECT_FALSE(empfaenger.beendet());
    einzel_server_beenden(erste.server);
    EXPECT_FALSE(erste.server);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(ordner.pfad() / "einzel.sock")));
    ASSERT_TRUE(std::filesystem::exists(ordner.pfad() / "einzel.lock"));
    const int fd = open((ordner.pfad() / "einzel.lock").c_str(), O_WRONLY);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);  // unlocked
    close(fd);
    EXPECT_TRUE(empfaenger.beendet());
    std::unique_ptr<EinzelServer> keiner;
    einzel_server_beenden(keiner);  // nothing for none
}

TEST(Einzelinstanz, NichtMoeglich) {
    test::TempOrdner ordner;
    // einzel.lock as a link is not followed.
    std::filesystem::create_symlink(ordner.pfad() / "anderswo", ordner.pfad() / "einzel.lock");
    const auto ausgang = einzel_beanspruchen(ordner.pfad(), EinzelZiel{});
    ASSERT_TRUE(std::holds_alternative<NichtMoeglich>(ausgang));
    EXPECT_EQ(std::get<NichtMoeglich>(ausgang).fehler.rfind((ordner.pfad() / "einzel.lock").string() + ": ", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(ordner.pfad() / "anderswo"));
    EXPECT_FALSE(melden(ausgang).status);

    // A socket path longer than a socket address holds.
    auto tief = ordner.pfad() / std::string(100, 'x');
    std::filesystem::create_directory(tief);
    const auto lang = einzel_beanspruchen(tief, EinzelZiel{});
    ASSERT_TRUE(std::holds_alternative<NichtMoeglich>(lang));
    EXPECT_EQ(std::get<NichtMoeglich>(lang).fehler, (tief / "einzel.sock").string() + ": File name too long");
    // The lock was released again.
    const int fd = open((tief / "einzel.lock").c_str(), O_WRONLY);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
}

TEST(Quittung, ZaehltNurSolangeDerLauscherWartet) {
    auto kanal = zweitstart_kanal();
    auto& sender = kanal.first;
    auto& empfaenger = kanal.second;

    // Acknowledged in time: 1. The limits are long, as an answer ends the
    // wait at once and a busy machine may take seconds to run the listener.
    auto rechtzeitig = std::async(std::launch::async, [&] {
        auto a = empfaenger.empfangen(60s);
        return a && a->quittung.quittieren();
    });
    EXPECT_EQ(einzel_anfrage_beantworten(als_bytes("VXE1a"), sender, 60s), 1);
    EXPECT_TRUE(rechtzeitig.get());

    // Too late: 0, and the late acknowledgment is not counted.
    EXPECT_EQ(einzel_anfrage_beantworten(als_bytes("VXE1b"), sender, 50ms), 0);
    auto spaet = empfaenger.empfangen(60s);
    ASSERT_TRUE(spaet);
    EXPECT_FALSE(spaet->quittung.quittieren());

    // Dropped unanswered: 0 when it is dropped, not at the time limit,
    // which is far beyond any delay of a busy machine.
    auto fallen = std::async(std::launch::async, [&] { (void)empfaenger.empfangen(60s); });
    const auto anfang = Uhr::now();
    EXPECT_EQ(einzel_anfrage_beantworten(als_bytes("VXE1c"), sender, 300s), 0);
    EXPECT_LT(Uhr::now() - anfang, 150s);
    fallen.get();

    // Receiver gone: the request cannot be handed over.
    { ZweitstartEmpfaenger weg = std::move(empfaenger); }
    EXPECT_EQ(einzel_anfrage_beantworten(als_bytes("VXE1d"), sender, 10s), 0);
}

}  // namespace
}  // namespace vx
