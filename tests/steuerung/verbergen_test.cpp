// The application menu's Hide key in the real window: Ctrl+H and Super+H
// ask the window manager to minimise the window, a plain H does not. With
// no window manager on the test's X server, the request itself is what the
// test sees: the WM_CHANGE_STATE message to the root window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/steuerung/fensterprobe.h"
#include "tests/werkzeug/warten.h"

// Xlib last: its macros clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vx {
namespace {

using namespace std::chrono_literals;

// Everything a window manager would be asked on the root window.
class Wurzelhoerer {
public:
    explicit Wurzelhoerer(const std::string& anzeige) : d_(XOpenDisplay(anzeige.c_str())) {
        if (!d_) return;
        XSelectInput(d_, DefaultRootWindow(d_), SubstructureNotifyMask);
        zustand_ = XInternAtom(d_, "WM_CHANGE_STATE", False);
        XSync(d_, False);
    }
    ~Wurzelhoerer() {
        if (d_) XCloseDisplay(d_);
    }
    Wurzelhoerer(const Wurzelhoerer&) = delete;
    Wurzelhoerer& operator=(const Wurzelhoerer&) = delete;
    bool offen() const { return d_ != nullptr; }

    // The windows asked to become icons so far.
    const std::vector<unsigned long>& minimiert() {
        while (XPending(d_) > 0) {
            XEvent e;
            XNextEvent(d_, &e);
            if (e.type == ClientMessage && e.xclient.message_type == zustand_ && e.xclient.format == 32 &&
                e.xclient.data.l[0] == IconicState)
                minimiert_.push_back(e.xclient.window);
        }
        return minimiert_;
    }

private:
    Display* d_;
    Atom zustand_ = None;
    std::vector<unsigned long> minimiert_;
};

TEST_F(Fenster, VerbergenTasteMinimiertDasFenster) {
    erststart_ueberspringen();
    Wurzelhoerer hoerer(x_.anzeige());
    ASSERT_TRUE(hoerer.offen());
    auto app = starten({});
    const std::string w = fenster_finden();
    ASSERT_FALSE(w.empty()) << protokoll();
    ASSERT_TRUE(warten_auf("Anzeige: Software", 60s)) << protokoll();
    const unsigned long fenster = std::stoul(w);

    struct Fall {
        const char* taste;
        size_t danach;  // requests seen once it was handled
    };
    // Keys are handled in order: a request for the plain H would come before
    // the next one's.
    const Fall faelle[] = {{"h", 0}, {"ctrl+h", 1}, {"super+h", 2}};
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.taste);
        xdotool({"key", f.taste});
        if (f.danach == 0) continue;
        ASSERT_TRUE(test::warten_bis([&] { return hoerer.minimiert().size() >= f.danach; }, 20s)) << protokoll();
        EXPECT_EQ(hoerer.minimiert().size(), f.danach);
        EXPECT_EQ(hoerer.minimiert().back(), fenster);
    }
    EXPECT_TRUE(app->laeuft());
    EXPECT_EQ(vorkommen("Menueleiste: Fenster verborgen\n"), 2u) << protokoll();
}

}  // namespace
}  // namespace vx
