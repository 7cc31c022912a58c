// The watch of the display configuration against a private Xvfb: a change
// made by another client is reported, the watch ends at once even while
// changes pour in and reports nothing after it ended, a server that goes
// away ends only the watch, and a display that cannot be watched gives an
// error value.
#include "plattform/umbauwache_x11.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/werkzeug/xserver.h"

// Xlib last: its macros (None, Bool, Status) clash with other headers.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace vx::plattform {
namespace {

using namespace std::chrono_literals;

const std::string& server() {
    static auto* x = new test::Xvfb(320, 240);
    return x->anzeige();
}

// Another client of the server that makes its one output the primary one
// and takes that back, as a display setting would: both are changes.
class Einsteller {
public:
    Einsteller() : d_(XOpenDisplay(server().c_str())) {
        if (!d_) return;
        if (XRRScreenResources* res = XRRGetScreenResourcesCurrent(d_, DefaultRootWindow(d_))) {
            if (res->noutput > 0) ausgang_ = res->outputs[0];
            XRRFreeScreenResources(res);
        }
    }
    ~Einsteller() {
        if (d_) XCloseDisplay(d_);
    }
    bool bereit() const { return d_ && ausgang_ != 0; }
    void umschalten() {
        haupt_ = !haupt_;
        XRRSetOutputPrimary(d_, DefaultRootWindow(d_), haupt_ ? ausgang_ : 0);
        XSync(d_, False);
    }

private:
    Display* d_;
    RROutput ausgang_ = 0;
    bool haupt_ = false;
};

struct Zaehler {
    std::mutex m;
    std::condition_variable cv;
    int meldungen = 0;
    void melden() {
        std::lock_guard l(m);
        ++meldungen;
        cv.notify_all();
    }
    bool warten_ueber(int n) {
        std::unique_lock l(m);
        return cv.wait_for(l, 20s, [&] { return meldungen > n; });
    }
    int stand() {
        std::lock_guard l(m);
        return meldungen;
    }
};

TEST(Umbauwache, MeldetEineAenderungEinesAnderenClients) {
    Zaehler z;
    auto w = Umbauwache::starten([&] { z.melden(); }, server().c_str());
    ASSERT_TRUE(w) << w.fehler().text;
    Einsteller e;
    ASSERT_TRUE(e.bereit());
    e.umschalten();
    EXPECT_TRUE(z.warten_ueber(0));
    // And again for the next change: the watch stays subscribed.
    const int vorher = z.stand();
    e.umschalten();
    EXPECT_TRUE(z.warten_ueber(vorher));
}

TEST(Umbauwache, EndetMittenImAndrangOhneSpaeteMeldung) {
    std::atomic<bool> beendet{false};
    std::atomic<int> spaet{0};
    Zaehler z;
    auto w = Umbauwache::starten(
        [&] {
            if (beendet.load()) spaet.fetch_add(1);
            z.melden();
        },
        server().c_str());
    ASSERT_TRUE(w) << w.fehler().text;
    std::atomic<bool> halt{false};
    std::thread andrang([&] {
        Einsteller e;
        while (e.bereit() && !halt.load()) e.umschalten();
    });
    EXPECT_TRUE(z.warten_ueber(0));
    w->reset();
    beendet.store(true);
    halt.store(true);
    andrang.join();
    EXPECT_EQ(spaet.load(), 0);
}

// The process outlives a server that went away: only the watch ends.
TEST(Umbauwache, ServerWegBeendetNurDieWache) {
    auto x = std::make_unique<test::Xvfb>(320, 240);
    Zaehler z;
    auto w = Umbauwache::starten([&] { z.melden(); }, x->anzeige().c_str());
    ASSERT_TRUE(w) << w.fehler().text;
    x.reset();
    w->reset();
    EXPECT_EQ(z.stand(), 0);
}

TEST(Umbauwache, OhneServerOderRandrEinFehlerwert) {
    test::Xvfb ohne_randr(320, 240, {"-extension", "RANDR"});
    struct {
        const char* fall;
        std::string anzeige;
        const char* text;
    } faelle[] = {
        {"kein Server", ":59999", "keine Verbindung zum X-Server"},
        {"Server ohne RANDR", ohne_randr.anzeige(), "RANDR fehlt"},
    };
    for (const auto& f : faelle) {
        bool gemeldet = false;
        auto w = Umbauwache::starten([&] { gemeldet = true; }, f.anzeige.c_str());
        ASSERT_FALSE(w) << f.fall;
        EXPECT_EQ(w.fehler().text, f.text) << f.fall;
        EXPECT_FALSE(gemeldet) << f.fall;
    }
}

}  // namespace
}  // namespace vx::plattform
