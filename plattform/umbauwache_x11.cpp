#include "plattform/umbauwache_x11.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/randr.h>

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

constexpr uint16_t AENDERUNGEN = XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                 XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE;

// The version announced to the server: it sends CRTC and output changes
// only to clients of 1.2 or later.
constexpr uint32_t RANDR_HAUPT = 1, RANDR_NEBEN = 5;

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
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_randr_id);
        if (!ext || !ext->present) return Fehler{"RANDR fehlt"};
        erstes_ereignis = ext->first_event;

        xcb_generic_error_t* fehler = nullptr;
        xcb_randr_query_version_reply_t* version =
            xcb_randr_query_version_reply(c, xcb_randr_query_version(c, RANDR_HAUPT, RANDR_NEBEN), &fehler);
        const bool beantwortet = version != nullptr;
        std::free(version);
        std::free(fehler);
        if (!beantwortet) return Fehler{"RANDR beantwortet die Versionsfrage nicht"};

        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; i < bildschirm && it.rem > 0; ++i) xcb_screen_next(&it);
        if (it.rem <= 0) return Fehler{"Bildschirm " + std::to_string(bildschirm) + " fehlt"};
        fehler = xcb_request_check(c, xcb_randr_select_input_checked(c, it.data->root, AENDERUNGEN));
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
            umbau |= art == erstes_ereignis + XCB_RANDR_SCREEN_CHANGE_NOTIFY || art == erstes_ereignis + XCB_RANDR_NOTIFY;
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
