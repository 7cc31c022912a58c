// The single instance through the real program: a later start hands its
// target to a first instance that runs in this test process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "src/kern/einzel.h"
#include "tests/werkzeug/kindprozess.h"
#include "tests/werkzeug/testhilfe.h"

namespace vx {
namespace {

using namespace std::chrono_literals;

class ZweiterStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        ordner_ = heim_.pfad() / "daten" / "Vexandrial";
        std::filesystem::create_directories(ordner_);
        std::filesystem::permissions(ordner_, std::filesystem::perms::owner_all);
    }

    // The limit only bounds a run that hangs: on a loaded machine the
    // sanitizer build's start alone took over 15 s, and a run stopped at 20 s
    // failed although the program was on its way to its answer.
    test::Kindergebnis starten(const std::vector<std::string>& argumente) {
        return test::kind_laufen(::vx::test::programm(), argumente,
                                 {{"HOME", heim_.pfad().string()},
                                  {"XDG_DATA_HOME", (heim_.pfad() / "daten").string()}},
                                 {}, 120s);
    }

    // The first instance: this process, with a window loop that takes
    // every request.
    void erste_instanz_starten() {
        auto ausgang = einzel_beanspruchen(ordner_, EinzelZiel{});
        ASSERT_TRUE(std::holds_alternative<ErsteInstanz>(ausgang));
        auto& erste = std::get<ErsteInstanz>(ausgang);
        server_ = std::move(erste.server);
        schleife_ = std::thread([this, empfaenger = std::move(erste.anfragen)]() mutable {
            while (!halt_) {
                if (auto anfrage = empfaenger.empfangen(20ms)) {
                    std::lock_guard l(m_);
                    texte_.push_back(anfrage->text);
                    anfrage->quittung.quittieren();
                }
            }
        });
    }

    void TearDown() override {
        einzel_server_beenden(server_);
        halt_ = true;
        if (schleife_.joinable()) schleife_.join();
    }

    std::vector<std::string> texte() {
        std::lock_guard l(m_);
        return texte_;
    }

    test::TempOrdner heim_;
    std::filesystem::path ordner_;
    std::unique_ptr<EinzelServer> server_;
    std::thread schleife_;
    std::atomic<bool> halt_{false};
    std::mutex m_;
    std::vector<std::string> texte_;
};

TEST_F(ZweiterStartTest, ZielWirdWeitergereicht) {
    erste_instanz_starten();
    const auto r = starten({"127.0.0.5"});
    EXPECT_EQ(r.status, 0) << r.fehler;
    EXPECT_EQ(r.aus, "Vexandrial laeuft schon - 127.0.0.5:9001 weitergereicht.\n");
    const auto id = starten({"--id", "123456789"});
    EXPECT_EQ(id.status, 0) << id.fehler;
    EXPECT_EQ(id.aus, "Vexandrial laeuft schon - #123456789 weitergereicht.\n");
    const auto ohne = starten({});
    EXPECT_EQ(ohne.status, 0) << ohne.fehler;
    EXPECT_EQ(ohne.aus, "Vexandrial laeuft schon - nach vorn geholt.\n");
    EXPECT_EQ(texte(), (std::vector<std::string>{"127.0.0.5:9001", "#123456789", ""}));
    // The first instance's socket is still there and still its own.
    EXPECT_TRUE(std::filesystem::is_socket(ordner_ / "einzel.sock"));
}

TEST_F(ZweiterStartTest, ZielMitSteuerzeichenWirdAbgelehnt) {
    erste_instanz_starten();
    const auto r = starten({"127.0.0.5\x01x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.aus, "");
    EXPECT_EQ(r.fehler,
              "Vexandrial laeuft schon - nach vorn geholt, Adresse nicht weitergereicht (Adresse mit Steuerzeichen).\n");
    // Only the magic went out: the first instance came to the front.
    EXPECT_EQ(texte(), std::vector<std::string>{""});
}

TEST_F(ZweiterStartTest, KopflosFragtDieErsteInstanzNie) {
    erste_instanz_starten();
    const auto r = starten({"--headless", "127.0.0.5"});
    EXPECT_EQ(r.aus.find("laeuft schon"), std::string::npos) << r.aus;
    EXPECT_EQ(r.fehler.find("laeuft schon"), std::string::npos) << r.fehler;
    EXPECT_TRUE(texte().empty());
}

TEST_F(ZweiterStartTest, ErsteInstanzAntwortetNicht) {
    const int fd = open((ordner_ / "einzel.lock").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    const auto anfang = std::chrono::steady_clock::now();
    const auto r = starten({"127.0.0.5"});
    const auto dauer = std::chrono::steady_clock::now() - anfang;
    close(fd);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.fehler, "Vexandrial laeuft schon, antwortet aber nicht (keine Antwort ueber " +
                            (ordner_ / "einzel.sock").string() + " binnen 5 s).\n");
    // It waited its 5 s for an answer and then gave up by itself, before the
    // run's limit; how much of that the start took depends on the machine's
    // load, so no tighter bound is asked.
    EXPECT_GE(dauer, 5s);
    EXPECT_FALSE(r.abgebrochen);
    std::printf("zweiter Start gab nach %.1f s auf\n", std::chrono::duration<double>(dauer).count());
}

TEST_F(ZweiterStartTest, VeralteterSocketUndFreieSperre) {
    // A socket file left by a crashed run and no lock holder: the program
    // becomes the first instance itself (and, without a window in this
    // build, stops again and removes the socket).
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, (ordner_ / "einzel.sock").c_str(), sizeof a.sun_path - 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        close(fd);
    }
    ASSERT_TRUE(std::filesystem::is_socket(ordner_ / "einzel.sock"));
    const auto r = starten({"127.0.0.5"});
    EXPECT_EQ(r.aus.find("laeuft schon"), std::string::npos) << r.aus;
    EXPECT_EQ(r.fehler.find("laeuft schon"), std::string::npos) << r.fehler;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(ordner_ / "einzel.sock")));
}

}  // namespace
}  // namespace vx
