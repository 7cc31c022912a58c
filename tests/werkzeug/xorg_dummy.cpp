/*
 * Runs an Xorg server with the dummy driver and changes its outputs through RandR, so that tests
 * can switch modes, places and outputs without a real screen. The constructor writes a
 * configuration, starts the server and waits for its display number; the destructor ends the
 * process. The other methods share just that display name: a call opens its own connection, does
 * its work and closes it. Switching, adding and removing modes act on the first connected output,
 * while placing and listing go through the outputs themselves.
 */
#include "tests/werkzeug/xorg_dummy.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "tests/werkzeug/kindprozess.h"
#include "tests/werkzeug/xserver.h"

// Xlib last: its macros (None, Bool, Status) clash with other headers.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace vx::test {

namespace {

// The Device section stays open here so that konfiguration() can add the output options; SCHIRM
// starts with the EndSection that closes it.
constexpr const char* GERAET = R"(Section "Device"
  Identifier "karte"
  Driver "dummy"
  VideoRam 65536
)";

constexpr const char* SCHIRM = R"(EndSection
Section "Monitor"
  Identifier "schirm"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Modeline "1920x1080" 148.50 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync
  Modeline "1280x720" 74.25 1280 1390 1430 1650 720 725 730 750 +hsync +vsync
EndSection
)";

// Describes the second output, enabled at 1280x720 to the right of the first.
constexpr const char* ZWEITER = R"(Section "Monitor"
  Identifier "zweiter"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Modeline "1280x720" 74.25 1280 1390 1430 1650 720 725 730 750 +hsync +vsync
  Option "PreferredMode" "1280x720"
  Option "RightOf" "schirm"
  Option "Enable" "true"
EndSection
)";

std::string konfiguration(int ausgaben) {
    // Two outputs side by side need 1920 + 1280 = 3200 pixels; the height of 1080 covers both.
    const std::string breite = ausgaben > 1 ? "3200" : "1920";
    // These options tie the driver's outputs to the Monitor sections by their identifiers, so the
    // names must match those in SCHIRM and ZWEITER.
    const std::string zuordnung =
        ausgaben > 1 ? "  Option \"monitor-DUMMY0\" \"schirm\"\n  Option \"monitor-DUMMY1\" \"zweiter\"\n" : "";
    return std::string(GERAET) + zuordnung + SCHIRM + (ausgaben > 1 ? ZWEITER : "") + R"(Section "Screen"
  Identifier "bild"
  Device "karte"
  Monitor "schirm"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1920x1080" "1280x720"
    Virtual )" + breite + R"( 1080
  EndSubSection
EndSection
)";
}

// Asks the process to end, polls for up to five seconds and then kills it. It is reaped on both
// paths, so no zombie is left.
void beenden(pid_t pid) {
    ::kill(pid, SIGTERM);
    const auto ende = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        // 0 means still running. An error other than an interruption, such as a child already
        // reaped, also ends the wait, since there is nothing left to wait for.
        if (r == pid || (r < 0 && errno != EINTR)) return;
        if (std::chrono::steady_clock::now() >= ende) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The last lines of the server's log, for a failure message.
std::string protokollende(const std::filesystem::path& pfad) {
    std::ifstream datei(pfad);
    std::deque<std::string> zeilen;
    for (std::string zeile; std::getline(datei, zeile);) {
        zeilen.push_back(std::move(zeile));
        // Dropping from the front keeps the last 20 lines: the 21st pushes out the first. A
        // missing log reads like an empty one.
        if (zeilen.size() > 20) zeilen.pop_front();
    }
    std::string text;
    for (const std::string& z : zeilen) text += z + "\n";
    return text.empty() ? "(leer)\n" : text;
}

// Runs `tun` with the first connected output, its screen resources and info.
template <typename F>
bool mit_ausgabe(const std::string& anzeige, F tun) {
    Display* d = XOpenDisplay(anzeige.c_str());
    if (!d) return false;
    bool ok = false;
    // The Current variant returns what the server already knows, without probing the outputs
    // again.
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d));
    for (int i = 0; res && i < res->noutput && !ok; ++i) {
        XRROutputInfo* info = XRRGetOutputInfo(d, res, res->outputs[i]);
        if (info && info->connection == RR_Connected && info->ncrtc > 0) {
            // The first usable output decides: the loop ends after `tun` whatever it returned.
            // `res` and `info` are freed here, so `tun` must not keep pointers into them.
            ok = tun(d, res, res->outputs[i], info);
            XRRFreeOutputInfo(info);
            break;
        }
        if (info) XRRFreeOutputInfo(info);
    }
    if (res) XRRFreeScreenResources(res);
    // Some RandR requests have no reply; the sync makes sure the server has handled them before
    // the caller goes on.
    XSync(d, False);
    XCloseDisplay(d);
    return ok;
}

}  // namespace

XorgDummy::XorgDummy(int ausgaben) {
    const auto konfig = ordner_.pfad() / "xorg.conf";
    // An empty directory for -configdir keeps the snippets of the default directory out of the
    // test server.
    const auto leer = ordner_.pfad() / "xorg.conf.d";
    std::filesystem::create_directories(leer);
    // The temporary stream closes at the end of this statement, so the configuration is on disk
    // before the server starts.
    std::ofstream(konfig) << konfiguration(ausgaben);

    int rohr[2];
    if (::pipe2(rohr, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    nummer_ = Anzeigenummer(Anzeigenummer::ERSTE);
    std::vector<std::string> texte = {"Xorg", ":" + std::to_string(nummer_.wert()), "-displayfd",
                                      std::to_string(rohr[1]), "-config", konfig.string(), "-configdir", leer.string(),
                                      "-logfile", (ordner_.pfad() / "xorg.log").string(), "-nolisten", "tcp",
                                      "-noreset", "-novtswitch", "-sharevts"};
    // The server reports its display number through the pipe once it is ready. The parent's write
    // end is closed right after the start, so the pipe can reach end of file if the server exits
    // early.
    pid_ = dienst_starten("/usr/bin/Xorg", std::move(texte), rohr[1]);
    ::close(rohr[1]);
    // A busy machine slows the server's start (module loading, GL set-up):
    // the wait is generous, and a server that still does not come up shows
    // the end of its own log in the failure.
    const std::string nummer = anzeige_abwarten(rohr[0], std::chrono::seconds(60));
    ::close(rohr[0]);
    if (nummer.empty()) {
        // The destructor does not run when the constructor throws, so the server has to be stopped
        // here. The log is read after that and before the folder member goes away.
        beenden(pid_);
        pid_ = -1;
        throw std::runtime_error("Xorg mit Dummy-Treiber kam nicht hoch; Ende seines Protokolls:\n" +
                                 protokollende(ordner_.pfad() / "xorg.log"));
    }
    anzeige_ = ":" + nummer;
}

XorgDummy::~XorgDummy() {
    if (pid_ > 0) beenden(pid_);
}

bool XorgDummy::modus_setzen(const std::string& name) {
    return mit_ausgabe(anzeige_, [&](Display* d, XRRScreenResources* res, RROutput ausgabe, XRROutputInfo* info) {
        RRMode modus = 0;
        for (int i = 0; i < res->nmode && !modus; ++i)
            if (name == res->modes[i].name) modus = res->modes[i].id;
        if (!modus) return false;
        // An active output keeps its CRTC; one that is switched off has none, so the first it can
        // use is taken. That lets this method turn an output back on after abschalten().
        RRCrtc crtc = info->crtc ? info->crtc : info->crtcs[0];
        return XRRSetCrtcConfig(d, res, crtc, CurrentTime, 0, 0, modus, RR_Rotate_0, &ausgabe, 1) == 0;
    });
}

bool XorgDummy::abschalten() {
    return mit_ausgabe(anzeige_, [](Display* d, XRRScreenResources* res, RROutput, XRROutputInfo* info) {
        if (!info->crtc) return true;
        // Mode 0 with no outputs switches the CRTC off. An output that has no CRTC is already off
        // and counts as success.
        return XRRSetCrtcConfig(d, res, info->crtc, CurrentTime, 0, 0, 0, RR_Rotate_0, nullptr, 0) == 0;
    });
}

bool XorgDummy::modus_anlegen() {
    return mit_ausgabe(anzeige_, [](Display* d, XRRScreenResources*, RROutput ausgabe, XRROutputInfo*) {
        char name[] = "vx-1600x900";
        XRRModeInfo m{};
        m.width = 1600;
        m.height = 900;
        // The refresh rate follows from clock and totals: 90,000,000 / (1800 * 1000) = 50 Hz.
        m.dotClock = 90000000;
        m.hSyncStart = 1624;
        m.hSyncEnd = 1704;
        m.hTotal = 1800;
        m.vSyncStart = 901;
        m.vSyncEnd = 904;
        m.vTotal = 1000;
        m.name = name;
        // The length leaves out the terminating zero: 12 bytes in the array, 11 in the name.
        m.nameLength = sizeof name - 1;
        m.modeFlags = RR_HSyncPositive | RR_VSyncPositive;
        const RRMode id = XRRCreateMode(d, DefaultRootWindow(d), &m);
        if (!id) return false;
        // Creating the mode makes it known to the screen; the output can use it only once it is
        // added there. The current mode does not change.
        XRRAddOutputMode(d, ausgabe, id);
        return true;
    });
}

bool XorgDummy::modus_entfernen(const std::string& name) {
    return mit_ausgabe(anzeige_, [&](Display* d, XRRScreenResources* res, RROutput ausgabe, XRROutputInfo*) {
        for (int i = 0; i < res->nmode; ++i)
            if (name == res->modes[i].name) {
                // The order matters: the server refuses to destroy a mode that is still attached
                // to an output.
                XRRDeleteOutputMode(d, ausgabe, res->modes[i].id);
                XRRDestroyMode(d, res->modes[i].id);
                return true;
            }
        return false;
    });
}

std::vector<Ausgabelage> XorgDummy::lage() const {
    std::vector<Ausgabelage> aus;
    Display* d = XOpenDisplay(anzeige_.c_str());
    if (!d) return aus;
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d));
    for (int i = 0; res && i < res->noutput; ++i) {
        XRROutputInfo* info = XRRGetOutputInfo(d, res, res->outputs[i]);
        // An output that is switched off has no CRTC and is left out, so the list holds active
        // outputs with their place on the screen.
        if (info && info->connection == RR_Connected && info->crtc) {
            if (XRRCrtcInfo* c = XRRGetCrtcInfo(d, res, info->crtc)) {
                if (c->mode)
                    aus.push_back({std::string(info->name, size_t(info->nameLen)), c->x, c->y, int(c->width),
                                   int(c->height)});
                XRRFreeCrtcInfo(c);
            }
        }
        if (info) XRRFreeOutputInfo(info);
    }
    if (res) XRRFreeScreenResources(res);
    XCloseDisplay(d);
    return aus;
}

bool XorgDummy::anordnen(const std::vector<Ausgabeplatz>& plaetze) {
    Display* d = XOpenDisplay(anzeige_.c_str());
    if (!d) return false;
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d));
    struct Ziel {
        RROutput ausgabe;
        RRCrtc crtc;
        RRMode modus;
        int x, y;
    };
    std::vector<Ziel> ziele;
    bool ok = res != nullptr;
    for (const Ausgabeplatz& p : plaetze) {
        // Zero marks an output or mode as not found yet; the loops below stop at the first match.
        Ziel z{0, 0, 0, p.x, p.y};
        for (int i = 0; ok && i < res->noutput && !z.ausgabe; ++i) {
            XRROutputInfo* info = XRRGetOutputInfo(d, res, res->outputs[i]);
            if (info && p.name == std::string(info->name, size_t(info->nameLen)) && info->ncrtc > 0) {
                z.ausgabe = res->outputs[i];
                z.crtc = info->crtc ? info->crtc : info->crtcs[0];
                // The output lists mode ids only, while the names are in the screen resources, so
                // a name counts just for modes this output supports.
                for (int m = 0; m < info->nmode && !z.modus; ++m)
                    for (int k = 0; k < res->nmode; ++k)
                        if (res->modes[k].id == info->modes[m] && p.modus == res->modes[k].name) z.modus = info->modes[m];
            }
            if (info) XRRFreeOutputInfo(info);
        }
        // One place that can't be resolved makes the whole call fail before anything is changed.
        ok = ok && z.ausgabe && z.modus;
        ziele.push_back(z);
    }
    if (ok) {
        // The screen holds the new places and every output left where it is.
        int breite = 0, hoehe = 0;
        for (int i = 0; i < res->ncrtc; ++i) {
            bool neu = false;
            for (const Ziel& z : ziele) neu |= z.crtc == res->crtcs[i];
            XRRCrtcInfo* c = XRRGetCrtcInfo(d, res, res->crtcs[i]);
            // A CRTC about to be moved is left out here, as its old place must not count; its new
            // one is added below. With 1920x1080 at 0,0 and 1280x720 at 1920,0 the result is 3200
            // by 1080.
            if (c && c->mode && !neu) {
                breite = std::max(breite, c->x + int(c->width));
                hoehe = std::max(hoehe, c->y + int(c->height));
            }
            if (c) XRRFreeCrtcInfo(c);
        }
        for (const Ziel& z : ziele)
            for (int k = 0; k < res->nmode; ++k)
                if (res->modes[k].id == z.modus) {
                    breite = std::max(breite, z.x + int(res->modes[k].width));
                    hoehe = std::max(hoehe, z.y + int(res->modes[k].height));
                }
        // The grab holds back other clients' requests, so none of them acts on the layout between
        // the steps.
        XGrabServer(d);
        const int jetzt_b = DisplayWidth(d, DefaultScreen(d)), jetzt_h = DisplayHeight(d, DefaultScreen(d));
        // The screen grows first, because a CRTC must lie inside it. It gets its final, perhaps
        // smaller, size after the CRTCs have moved, as it can't shrink below an active one.
        if (breite > jetzt_b || hoehe > jetzt_h)
            XRRSetScreenSize(d, DefaultRootWindow(d), std::max(breite, jetzt_b), std::max(hoehe, jetzt_h),
                             std::max(breite, jetzt_b) * 254 / 960, std::max(hoehe, jetzt_h) * 254 / 960);
        for (Ziel& z : ziele)
            ok = ok && XRRSetCrtcConfig(d, res, z.crtc, CurrentTime, z.x, z.y, z.modus, RR_Rotate_0, &z.ausgabe, 1) == 0;
        // The factor 254 / 960 turns pixels into millimetres at 96 dpi: 1920 pixels give 508 mm.
        if (ok) XRRSetScreenSize(d, DefaultRootWindow(d), breite, hoehe, breite * 254 / 960, hoehe * 254 / 960);
        XUngrabServer(d);
    }
    if (res) XRRFreeScreenResources(res);
    XSync(d, False);
    XCloseDisplay(d);
    return ok;
}

Ergebnis<std::unique_ptr<XorgDummy>> xorg_dummy_starten(int ausgaben) {
    try {
        // The constructor reports failure by throwing; here the text, with the log's end if the
        // server did not come up, becomes a Fehler instead.
        return std::make_unique<XorgDummy>(ausgaben);
    } catch (const std::exception& e) {
        return Fehler{e.what()};
    }
}

}  // namespace vx::test
