/*
 * Runs the surroundings of the input path tests: a virtual X server, a host in a child process, a
 * viewer session connected to it and a window that records what arrives on the display. The X
 * server and the shared host start on first use, stay for the whole program and are taken down by
 * a global test environment. A session logs in through the real password question, then a thread
 * of its own drains the picture queue while the test drives the input channel step by step. Where
 * both locks are needed, the channel's is taken before the session state's.
 */
#include "tests/eingabeweg/umfeld.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "draht/draht.h"
#include "host/service/passwort.h"
#include "host/vx_host.h"
#include "plattform/dispatch.h"
#include "src/verbindung/hosts.h"
#include "tests/werkzeug/hostkind.h"
#include "tests/werkzeug/netz.h"
#include "tests/werkzeug/warten.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vx::test {

namespace {

// The host draws on the X server, so it has to go first; the members are declared in the order
// that makes destruction run host, X server, home.
struct Welt {
    std::unique_ptr<Heim> zuschauer;
    std::unique_ptr<Xvfb> x;
    std::unique_ptr<Hostprozess> host;
};

Welt g_welt;

// The viewer's home for every test of this program (set before any thread
// starts); the X server and the host child come on first use and are ended
// after the last test.
class Aufraeumen : public ::testing::Environment {
public:
    void SetUp() override {
        // The host child is this same program and gets its home through its environment, so it
        // must not set up a viewer home over it.
        if (im_hostkind()) return;
        g_welt.zuschauer = std::make_unique<Heim>();
        g_welt.zuschauer->fuer_diesen_prozess();
    }
    // Ends the host while its display and the homes still exist. Either may be missing when no
    // test asked for it.
    void TearDown() override {
        if (g_welt.host && g_welt.host->kind) g_welt.host->kind->beenden();
        g_welt.host.reset();
        g_welt.x.reset();
        g_welt.zuschauer.reset();
    }
};

Welt& welt() {
    // Creates the server once; later calls find it and reuse its display.
    if (!g_welt.x) g_welt.x = std::make_unique<Xvfb>();
    return g_welt;
}

}  // namespace

const std::string& anzeige() { return welt().x->anzeige(); }

std::string Hostprozess::protokoll() const { return datei_lesen(heim.daten() / "host-protokoll.txt"); }

int Hostprozess::zaehlen(const std::string& text) const { return int(vorkommen(protokoll(), text)); }

// Counts from the start of the log, not from the call. To wait for one more line on the shared
// host, pass the count taken before plus one.
bool Hostprozess::warten_auf(const std::string& text, int mal, std::chrono::milliseconds frist) const {
    return warten_bis([&] { return zaehlen(text) >= mal; }, frist);
}

// Starts a host with its own home and ports. The caller's variables are written last and so win
// over the home's and over DISPLAY; an empty display name means the shared X server, which is
// started if need be.
std::unique_ptr<Hostprozess> hostprozess_starten(const std::string& x_anzeige, const std::string& zusatz,
                                                 const std::map<std::string, std::string>& umgebung_dazu) {
    auto h = std::make_unique<Hostprozess>();
    h->port = freies_portpaar();
    auto umgebung = h->heim.umgebung();
    if (!zusatz.empty()) umgebung[HOSTKIND_ZUSATZ] = zusatz;
    umgebung["DISPLAY"] = x_anzeige.empty() ? anzeige() : x_anzeige;
    for (const auto& [k, v] : umgebung_dazu) umgebung[k] = v;
    auto host = hostkind_starten(h->port, umgebung, 30s);
    h->kind = std::move(host.kind);
    h->passwort = host.passwort;
    return h;
}

// One host for all callers, so its log and state carry over from test to test; a test that needs a
// fresh one calls hostprozess_starten.
Hostprozess& hostprozess() {
    Welt& w = welt();
    if (!w.host) w.host = hostprozess_starten();
    return *w.host;
}

// ---- the host child ----------------------------------------------------------

TEST(Hostprozess, Laeuft) { hostkind_dienen(); }

namespace {
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// object, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const g_aufraeumen =
    ::testing::AddGlobalTestEnvironment(new Aufraeumen);
}  // namespace

// ---- the viewer session ------------------------------------------------------

Zuschauersitzung::Zuschauersitzung(Hostprozess* host) {
    // Without a host given, the shared one is used and started on demand.
    Hostprozess& h = host ? *host : hostprozess();
    ziel = "127.0.0.1:" + std::to_string(h.port);
    {
        std::lock_guard lock(stand.sperre);
        stand.verbindungsziel = ziel;
    }
    {
        std::lock_guard lock(kanal.sperre);
        eingabekanal_neu(kanal, zweitkanal_adresse(ziel));
    }
    // The person at the viewer types the password when asked.
    std::atomic<bool> fertig = false;
    // sitzung_starten does not return before the login is settled, so the answer has to come from
    // a second thread.
    std::thread nutzer([&] {
        while (!fertig) {
            {
                std::lock_guard lock(stand.sperre);
                // Answers only while the question waits for input and no earlier answer is still
                // lying there, so an unread one is not overwritten.
                if (stand.zugangsfrage && stand.zugangsfrage->phase == Zugangsschritt::Eingabe &&
                    stand.zugangsantwort.art() == Zugangsantwort::Art::Leer)
                    stand.zugangsantwort = Zugangsantwort::passwort(h.passwort);
            }
            std::this_thread::sleep_for(10ms);
        }
    });
    Sitzungsbeginn b = sitzung_starten(ziel, stand, kanal);
    // Must be set before the join, or the thread would loop forever.
    fertig = true;
    nutzer.join();
    // This alternative means the start failed. Returning here leaves the session empty and the
    // draining thread unstarted, and the destructor checks for both.
    if (auto* m = std::get_if<std::optional<Meldung>>(&b)) {
        ADD_FAILURE() << "session did not start: " << (*m ? (*m)->detail : std::string("(no message)"));
        return;
    }
    sitzung = std::move(std::get<LaufendeSitzung>(b));
    // Started only after the session is stored, because the thread dereferences it at once. The
    // capabilities are awaited before the channel, since schritt takes the channel's flags from
    // them.
    leerer_ = std::thread([this] { leeren(); });
    EXPECT_TRUE(warten_auf(draht::AUS_FAEHIGKEITEN));
    EXPECT_TRUE(kanal_laeuft());
}

// The writer and binding go first, then the reader ends, then the draining thread is stopped and
// joined while the queue it reads still exists. The socket is closed last and marked -1.
Zuschauersitzung::~Zuschauersitzung() {
    {
        std::lock_guard lock(kanal.sperre);
        kanal.schreiber.reset();
        eingabe_bindung_setzen(kanal, std::nullopt);
    }
    if (sitzung) bildkanal_leser_beenden(sitzung->leser);
    {
        std::lock_guard lock(sperre_);
        halt_ = true;
    }
    if (leerer_.joinable()) leerer_.join();
    {
        std::lock_guard lock(stand.sperre);
        if (stand.videosocket >= 0) ::close(stand.videosocket);
        stand.videosocket = -1;
    }
    sitzung_aktiv_setzen(false);
}

void Zuschauersitzung::leeren() {
    for (;;) {
        {
            std::lock_guard lock(sperre_);
            if (halt_) return;
        }
        Geholtes g = bildschlange_holen(*sitzung->schlange);
        if (auto* e = std::get_if<BildschlangenEintrag>(&g)) {
            std::lock_guard lock(sperre_);
            // Four bytes are needed for the little-endian number; 01 02 00 00 reads as 513. This
            // has to happen before the payload is moved away below.
            if (e->art() == draht::AUS_FAEHIGKEITEN && e->nutzlast.size() >= 4)
                host_faehigkeiten_ = u32le_lesen(e->nutzlast.data());
            gesehen_.push_back({e->art(), std::move(e->nutzlast)});
        } else if (std::holds_alternative<SchlangeEnde>(g)) {
            std::this_thread::sleep_for(10ms);
        }
    }
}

std::vector<Nachricht> Zuschauersitzung::nachrichten(uint8_t art) {
    std::lock_guard lock(sperre_);
    std::vector<Nachricht> r;
    for (const Nachricht& n : gesehen_)
        if (n.art == art) r.push_back(n);
    return r;
}

bool Zuschauersitzung::warten_auf(uint8_t art, std::chrono::milliseconds frist) {
    return warten_bis([&] { return !nachrichten(art).empty(); }, frist);
}

// One round of what the app's loop does for the channel: bind it to the session, pass on the
// host's capabilities and revive it if it is bound but not running. Without a destination the
// binding is cleared.
void Zuschauersitzung::schritt() {
    uint32_t faehig = 0;
    {
        std::lock_guard lock(sperre_);
        faehig = host_faehigkeiten_;
    }
    std::lock_guard a(kanal.sperre);
    std::optional<Kanalbindung> bindung;
    {
        std::lock_guard b(stand.sperre);
        if (stand.verbindungsziel) bindung = stand.kanalbindung;
    }
    eingabe_bindung_setzen(kanal, bindung);
    kanal.tastenleitung = (faehig & draht::FAEHIG_TASTENLEITUNG) ? 1 : 0;
    kanal.hid_codes = (faehig & draht::FAEHIG_HID) ? 1 : 0;
    if (kanal.kanalbindung && !eingabekanal_laeuft(kanal)) eingabekanal_pflegen(kanal);
}

// Repeats schritt until the channel runs under a number greater than the given one. The lock is
// taken only after schritt, which locks the channel itself.
bool Zuschauersitzung::kanal_laeuft(uint64_t ueber_nummer, std::chrono::milliseconds frist) {
    return warten_bis(
        [&] {
            schritt();
            std::lock_guard lock(kanal.sperre);
            return eingabekanal_laeuft(kanal) && kanal.kanalnummer > ueber_nummer;
        },
        frist);
}

bool Zuschauersitzung::neu_verbunden(std::chrono::milliseconds frist) {
    uint64_t nummer = 0;
    mit_kanal([&](Eingabekanal& k) { nummer = k.kanalnummer; });
    const Bytes echo(8, 0);
    return warten_bis(
        [&] {
            // A dead connection often shows only when something is written to it, and the first
            // write may still succeed, so an echo is sent in each round.
            mit_kanal([&](Eingabekanal& k) { eingabe_senden(k, draht::IN_ZEITECHO, echo); });
            schritt();
            std::lock_guard lock(kanal.sperre);
            return eingabekanal_laeuft(kanal) && kanal.kanalnummer > nummer;
        },
        frist);
}

// The function runs with the channel locked, so it must not call schritt or kanal_laeuft.
void Zuschauersitzung::mit_kanal(const std::function<void(Eingabekanal&)>& tun) {
    std::lock_guard lock(kanal.sperre);
    tun(kanal);
}

// ---- the X watcher -----------------------------------------------------------

XBeobachter::XBeobachter() {
    d_ = XOpenDisplay(test::anzeige().c_str());
    if (d_ == nullptr) {
        ADD_FAILURE() << "no X display " << test::anzeige();
        return;
    }
    const int schirm = DefaultScreen(d_);
    w_ = XCreateSimpleWindow(d_, RootWindow(d_, schirm), 0, 0, DisplayWidth(d_, schirm), DisplayHeight(d_, schirm),
                             0, BlackPixel(d_, schirm), WhitePixel(d_, schirm));
    // Selected before mapping, since StructureNotifyMask is what delivers the MapNotify awaited
    // below.
    XSelectInput(d_, w_,
                 KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                     StructureNotifyMask | FocusChangeMask);
    XMapRaised(d_, w_);
    // X refuses the input focus to a window that is not yet viewable.
    warten_auf([](const XEvent& e) { return e.type == MapNotify; });
    XSetInputFocus(d_, w_, RevertToParent, CurrentTime);
    XSync(d_, False);
    vergessen();
}

XBeobachter::~XBeobachter() {
    if (d_ == nullptr) return;
    XDestroyWindow(d_, w_);
    XCloseDisplay(d_);
}

std::optional<std::pair<int, int>> XBeobachter::zeiger() {
    Window wurzel = 0, kind = 0;
    int x = 0, y = 0, fx = 0, fy = 0;
    unsigned maske = 0;
    if (!XQueryPointer(d_, DefaultRootWindow(d_), &wurzel, &kind, &x, &y, &fx, &fy, &maske)) return std::nullopt;
    return std::make_pair(x, y);
}

// Events that do not match are dropped, so wait for them in the order they arrive. The queue is
// looked at once even with no time left.
std::optional<XEvent> XBeobachter::warten_auf(const std::function<bool(const XEvent&)>& passt,
                                              std::chrono::milliseconds frist) {
    const auto ende = std::chrono::steady_clock::now() + frist;
    for (;;) {
        while (XPending(d_) > 0) {
            XEvent e;
            XNextEvent(d_, &e);
            if (passt(e)) return e;
        }
        if (std::chrono::steady_clock::now() >= ende) return std::nullopt;
        std::this_thread::sleep_for(2ms);
    }
}

void XBeobachter::vergessen() {
    // Waits until the server has handled all requests, so that events they caused are in the queue
    // and get dropped too.
    XSync(d_, False);
    while (XPending(d_) > 0) {
        XEvent e;
        XNextEvent(d_, &e);
    }
}

int XBeobachter::tasten_unten() {
    char karte[32] = {};
    XQueryKeymap(d_, karte);
    int n = 0;
    // The key map has one bit per key code, 256 in all. The cast matters where char is signed:
    // 0x80 would widen to 0xFFFFFF80 and count 25 bits instead of one.
    for (char b : karte) n += __builtin_popcount(static_cast<unsigned char>(b));
    return n;
}

}  // namespace vx::test
