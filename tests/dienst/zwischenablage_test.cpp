// The host's clipboard poll on a real X server, with this thread draining
// the main queue as the window loop does: what another program copies is
// counted, checked against the limits and handed to the text callback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "host/transfer/ablage.h"
#include "host/transfer/wege.h"
#include "plattform/dispatch.h"
#include "tests/werkzeug/testhilfe.h"
#include "tests/werkzeug/xserver.h"

namespace vx::test {
namespace {

using namespace std::chrono_literals;

// One X server and one started clipboard poll per process: the poll is
// started once and lives as long as the process.
class Ablage {
public:
    static Ablage& holen() {
        static Ablage* a = new Ablage;
        return *a;
    }
    const Xvfb& x() const { return x_; }

    std::vector<std::string> zeilen() {
        std::lock_guard lock(sperre_);
        return zeilen_;
    }
    std::vector<std::string> texte() {
        std::lock_guard lock(sperre_);
        return texte_;
    }
    bool zeile_da(const std::string& zeile) {
        for (const auto& z : zeilen())
            if (z == zeile) return true;
        return false;
    }
    // Drains the main queue until `fertig` holds, at most `frist`.
    bool abarbeiten_bis(const std::function<bool()>& fertig, std::chrono::seconds frist = 30s) {
        const auto ende = std::chrono::steady_clock::now() + frist;
        while (!fertig()) {
            if (std::chrono::steady_clock::now() > ende) return false;
            dispatch::hauptschlange_abarbeiten();
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

private:
    Ablage() {
        ::setenv("DISPLAY", x_.anzeige().c_str(), 1);
        DateiWege w;
        w.zeile = [this](const char* z) {
            std::lock_guard lock(sperre_);
            zeilen_.emplace_back(z);
        };
        vx_dateien_einrichten(&w);
        vx_clip_bedingung([] { return 1; });
        vx_clip_start([this](const uint8_t* b, size_t n) {
            std::lock_guard lock(sperre_);
            texte_.emplace_back(reinterpret_cast<const char*>(b), n);
        });
        const bool laeuft = abarbeiten_bis([this] { return zeile_da("Zwischenablage: Abgleich laeuft, Abfrage alle 150 ms, Grenze 4194304 Bytes"); });
        EXPECT_TRUE(laeuft);
        // The first poll only takes the change count that stands: what is
        // copied from now on is new.
        host::transfer::clip_abfragen();
    }

    Xvfb x_;
    std::mutex sperre_;
    std::vector<std::string> zeilen_, texte_;
};

// xclip owning the clipboard with a file's content under one type.
std::unique_ptr<Hintergrundkind> kopieren(const TempOrdner& o, const std::string& inhalt, const std::string& typ) {
    const auto datei = o.pfad() / "inhalt";
    std::ofstream(datei, std::ios::binary) << inhalt;
    return std::make_unique<Hintergrundkind>(
        "/usr/bin/xclip", std::vector<std::string>{"-quiet", "-selection", "clipboard", "-t", typ, "-i", datei.string()},
        std::map<std::string, std::string>{{"DISPLAY", Ablage::holen().x().anzeige()}});
}

// Characters are counted as UTF-16 code units; a text over the 64 MiB the
// poll reads says so instead of "no text".
TEST(HostAblage, ZeichenUndGrenzen) {
    Ablage& a = Ablage::holen();
    TempOrdner o;
    const std::string text = "a\U0001F600\u00FC";  // 1 + 2 + 1 code units in 7 bytes
    auto kind = kopieren(o, text, "UTF8_STRING");
    ASSERT_TRUE(a.abarbeiten_bis([&] {
        const auto t = a.texte();
        return !t.empty() && t.back() == text;
    })) << ::testing::PrintToString(a.zeilen());
    EXPECT_TRUE(a.zeile_da("Zwischenablage: 4 Zeichen vom Mac uebernommen"));
    kind->beenden(2s);

    // The size is what the read saw before it stopped: more than 64 MiB.
    const std::string gross((64u << 20) + 100, 'x');
    kind = kopieren(o, gross, "UTF8_STRING");
    const std::string vorn = "Zwischenablage: ", hinten = " Bytes ueberschreiten die Grenze von 4194304 Bytes, ausgelassen";
    EXPECT_TRUE(a.abarbeiten_bis([&] {
        for (const auto& z : a.zeilen()) {
            if (!z.starts_with(vorn) || !z.ends_with(hinten)) continue;
            const std::string zahl = z.substr(vorn.size(), z.size() - vorn.size() - hinten.size());
            if (zahl.find_first_not_of("0123456789") == std::string::npos && std::stoull(zahl) > (64u << 20)) return true;
        }
        return false;
    })) << ::testing::PrintToString(a.zeilen());
    EXPECT_EQ(a.texte().size(), 1u);
    kind->beenden(2s);
}

}  // namespace
}  // namespace vx::test
