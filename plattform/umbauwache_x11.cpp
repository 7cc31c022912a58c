#include "plattform/umbauwache_x11.h"

#include <X11/extensions/randr.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/uio.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace vx::plattform {

namespace {

// Events taken in one round before the handler runs and the stop is looked
// at again, so that a flood of changes cannot hold the thread.
constexpr int EREIGNISSE_JE_RUNDE = 64;

constexpr uint16_t AENDERUNGEN = RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask;

// The version announced to the server: it sends CRTC and output changes
// only to clients of 1.2 or later.
constexpr uint32_t RANDR_HAUPT = 1, RANDR_NEBEN = 5;

// The two RandR requests, laid out as the protocol has them (four-byte
// words in the client's byte order).
struct VersionsAnfrage {
    uint8_t haupt = 0;
    uint8_t neben = X_RRQueryVersion;
    uint16_t woerter = 3;
    uint32_t version_haupt = RANDR_HAUPT;
    uint32_t version_neben = RANDR_NEBEN;
};
struct AuswahlAnfrage {
    uint8_t haupt = 0;
    uint8_t neben = X_RRSelectInput;
    uint16_t woerter = 3;
    uint32_t fenster = 0;
    uint16_t maske = AENDERUNGEN;
    uint16_t frei = 0;
};
static_assert(sizeof(VersionsAnfrage) == 12 && sizeof(AuswahlAnfrage) == 12);

// Sends a request that is already laid out, asking for its answer or error.
unsigned senden(xcb_connection_t* c, void* anfrage, size_t laenge, bool mit_antwort) {
    // XCB uses the two entries before the request itself.
    iovec teile[3] = {{}, {}, {anfrage, laenge}};
    const xcb_protocol_request_t art{1, nullptr, 0, uint8_t(mit_antwort ? 0 : 1)};
    return xcb_send_request(c, XCB_REQUEST_RAW | XCB_REQUEST_CHECKED, teile + 2, &art);
}

}  // namespace

// An XCB connection: unlike Xlib, XCB neither ends the process when the
// server goes nor shares a process-wide lock with the host's other X
// connections, one of which may hold a grab of the server while it
// changes a display mode.
struct Umbauwache::Kern {
    xcb_connection_t* c = nullptr;
    uint8_t erstes_ereignis = 0;
    int weck = -1;
    std::atomic<bool> halt{false};
    Meldung meldung;

    ~Kern() {
        if (c) xcb_disconnect(c);
        if (weck >= 0) ::close(weck);
    }

    void wecken() {
        const uint64_t eins = 1;
        [[maybe_unused]] auto n = ::write(weck, &eins, sizeof eins);
    }

    // The extension, the version and the subscription on the root window
    // of `bildschirm`; the error names what failed.
    Status abonnieren(int bildschirm) {
        const char* name = "RANDR";
        xcb_query_extension_reply_t* ext =
            xcb_query_extension_reply(c, xcb_query_extension(c, uint16_t(std::strlen(name)), name), nullptr);
        if (!ext || !ext->present) {
            std::free(ext);
            return Fehler{"RANDR fehlt"};
        }
        const uint8_t opcode = ext->major_opcode;
        erstes_ereignis = ext->first_event;
        std::free(ext);

        VersionsAnfrage v;
        v.haupt = opcode;
        xcb_generic_error_t* fehler = nullptr;
        void* antwort = xcb_wait_for_reply(c, senden(c, &v, sizeof v, true), &fehler);
        const bool beantwortet = antwort != nullptr;
        std::free(antwort);
        std::free(fehler);
        if (!beantwortet) return Fehler{"RANDR beantwortet die Versionsfrage nicht"};

        AuswahlAnfrage a;
        a.haupt = opcode;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; i < bildschirm && it.rem > 0; ++i) xcb_screen_next(&it);
        if (it.rem <= 0) return Fehler{"Bildschirm " + std::to_string(bildschirm) + " fehlt"};
        a.fenster = it.data->root;
        fehler = xcb_request_check(c, xcb_void_cookie_t{senden(c, &a, sizeof a, false)});
        const bool abonniert = fehler == nullptr && !xcb_connection_has_error(c);
        std::free(fehler);
        if (!abonniert) return Fehler{"Aenderungsmeldungen lassen sich nicht abonnieren"};
        return erfolg();
    }

    // Takes what arrived; true when it held a configuration change.
    bool lesen(int& gelesen) {
        bool umbau = false;
        gelesen = 0;
        while (gelesen < EREIGNISSE_JE_RUNDE) {
            xcb_generic_event_t* ev = xcb_poll_for_event(c);
            if (!ev) break;
            ++gelesen;
            const int art = ev->response_type & 0x7F;
            umbau |= art == erstes_ereignis + RRScreenChangeNotify || art == erstes_ereignis + RRNotify;
            std::free(ev);
        }
        return umbau;
    }

    // Waits until the server sent something (when `mit_server`) or the
    // stop came.
    void warten(bool mit_server) {
        pollfd fds[2] = {{weck, POLLIN, 0}, {xcb_get_file_descriptor(c), POLLIN, 0}};
        while (::poll(fds, mit_server ? 2 : 1, -1) < 0 && errno == EINTR) {
        }
    }

    // Ends on the stop. A server that went away ends the watching, not the
    // thread: it waits for the stop like any other, to be joined then.
    void schleife() {
        ::pthread_setname_np(::pthread_self(), "vx-umbauwache");
        bool server = true;
        while (!halt.load()) {
            int gelesen = 0;
            const bool umbau = server && lesen(gelesen);
            server = server && !xcb_connection_has_error(c);
            if (umbau && server && !halt.load()) meldung();
            if (gelesen < EREIGNISSE_JE_RUNDE) warten(server);
        }
    }
};

Ergebnis<std::unique_ptr<Umbauwache>> Umbauwache::starten(Meldung meldung, const char* anzeige) {
    auto k = std::make_unique<Kern>();
    k->meldung = std::move(meldung);
    int bildschirm = 0;
    k->c = xcb_connect(anzeige, &bildschirm);
    if (xcb_connection_has_error(k->c)) return Fehler{"keine Verbindung zum X-Server"};
    if (Status s = k->abonnieren(bildschirm); !s) return s.fehler();
    k->weck = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (k->weck < 0) return Fehler{std::string("eventfd: ") + std::strerror(errno)};
    std::unique_ptr<Umbauwache> w(new Umbauwache(std::move(k)));
    try {
        w->faden_ = std::thread([k = w->kern_.get()] { k->schleife(); });
    } catch (const std::system_error& e) {
        return Fehler{std::string("Faden startet nicht: ") + e.what()};
    }
    return w;
}

Umbauwache::Umbauwache(std::unique_ptr<Kern> kern) : kern_(std::move(kern)) {}

Umbauwache::~Umbauwache() {
    kern_->halt.store(true);
    kern_->wecken();
    if (faden_.joinable()) faden_.join();
}

}  // namespace vx::plattform
