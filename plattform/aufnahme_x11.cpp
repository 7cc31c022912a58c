#include "plattform/aufnahme_x11.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "plattform/bgra_wandlung.h"
#include "plattform/x11.h"

namespace vx::plattform {

namespace {

// An unchanged screen still reports idle samples this often, so that the
// engine sees the capture is alive.
constexpr int64_t RUHE_ABSTAND_US = 250'000;
// A grab that finds no free buffer tries again this much later.
constexpr int64_t VORRAT_WARTEN_US = 2'000;

std::atomic<int> g_segmente{0};

int64_t jetzt_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The display's place on the screen; not there when it shows nothing.
struct Geometrie {
    bool da = false;
    int32_t x = 0, y = 0;
    uint32_t breite = 0, hoehe = 0;
};

// A changed rectangle of the root window meets the display.
bool trifft(const XRectangle& r, const Geometrie& g) {
    const int64_t x = r.x, y = r.y;
    return x < g.x + int64_t(g.breite) && g.x < x + r.width && y < g.y + int64_t(g.hoehe) && g.y < y + r.height;
}

Geometrie geometrie_lesen(Display* d, RROutput ausgang) {
    const std::optional<Bildschirmflaeche> f = x11_ausgang_flaeche(d, uint32_t(ausgang));
    if (!f) return {};
    return Geometrie{true, f->x, f->y, uint32_t(f->breite), uint32_t(f->hoehe)};
}

}  // namespace

// Everything the thread owns, and the two things others hand it: a new
// configuration and the stop.
struct Bildschirmaufnahme::Kern {
    Display* d = nullptr;
    Window wurzel = 0;
    XShmSegmentInfo shm{};
    XImage* bild = nullptr;
    Damage schaden = 0;
    int schaden_basis = 0;
    int randr_basis = 0;
    Geometrie geo;
    BgraWandlung wandlung;
    std::shared_ptr<Pixelpuffervorrat> vorrat;
    int weck[2] = {-1, -1};

    mutable std::mutex sperre;  // vorgabe and neue_vorgabe
    Aufnahmevorgabe vorgabe;
    bool neue_vorgabe = false;
    std::atomic<bool> halt{false};

    ~Kern() {
        freigeben();
        for (int& f : weck)
            if (f >= 0) ::close(f);
    }

    void wecken() {
        char c = 1;
        if (weck[1] >= 0) [[maybe_unused]] auto n = ::write(weck[1], &c, 1);
    }

    void bild_freigeben() {
        if (bild) {
            XShmDetach(d, &shm);
            XDestroyImage(bild);
            bild = nullptr;
        }
        if (shm.shmaddr && shm.shmaddr != reinterpret_cast<char*>(-1)) {
            ::shmdt(shm.shmaddr);
            g_segmente.fetch_sub(1);
        }
        shm = {};
    }

    void freigeben() {
        if (d) {
            if (schaden) XDamageDestroy(d, schaden);
            bild_freigeben();
            XCloseDisplay(d);
            d = nullptr;
        }
    }

    // The shared-memory image of the display's size. The segment is marked
    // for removal once both sides are attached, so nothing outlives us.
    bool bild_anlegen(std::string& fehler) {
        bild_freigeben();
        Visual* v = DefaultVisual(d, DefaultScreen(d));
        bild = XShmCreateImage(d, v, unsigned(DefaultDepth(d, DefaultScreen(d))), ZPixmap, nullptr, &shm, geo.breite,
                               geo.hoehe);
        if (!bild || bild->bits_per_pixel != 32) {
            fehler = "Bildpuffer im gemeinsamen Speicher nicht moeglich (32 Bit je Bildpunkt noetig)";
            return false;
        }
        shm.shmid = ::shmget(IPC_PRIVATE, size_t(bild->bytes_per_line) * size_t(bild->height), IPC_CREAT | 0600);
        if (shm.shmid < 0) {
            fehler = "shmget fehlgeschlagen";
            return false;
        }
        shm.shmaddr = bild->data = static_cast<char*>(::shmat(shm.shmid, nullptr, 0));
        if (shm.shmaddr == reinterpret_cast<char*>(-1)) {
            ::shmctl(shm.shmid, IPC_RMID, nullptr);
            shm.shmaddr = nullptr;
            fehler = "shmat fehlgeschlagen";
            return false;
        }
        g_segmente.fetch_add(1);
        shm.readOnly = False;
        XSync(d, False);
        x11_fehler_nehmen();
        bool ok = XShmAttach(d, &shm);
        XSync(d, False);
        ::shmctl(shm.shmid, IPC_RMID, nullptr);
        if (!ok || x11_fehler_nehmen() != 0) {
            fehler = "XShmAttach fehlgeschlagen";
            return false;
        }
        return true;
    }

    // Follows the display to a new place or size; a new size needs a new
    // shared-memory image, which may fail (then `fehler` says why).
    enum class Folge { Gleich, Gefolgt, Fehler };
    Folge folgen(const Geometrie& g, std::string& fehler) {
        if (g.x == geo.x && g.y == geo.y && g.breite == geo.breite && g.hoehe == geo.hoehe) return Folge::Gleich;
        const bool groesse = g.breite != geo.breite || g.hoehe != geo.hoehe;
        geo = g;
        if (groesse && !bild_anlegen(fehler)) return Folge::Fehler;
        return Folge::Gefolgt;
    }

    void vorrat_pruefen(const Aufnahmevorgabe& v) {
        if (!vorrat || vorrat->breite() != v.breite || vorrat->hoehe() != v.hoehe || vorrat->format() != v.format)
            vorrat = Pixelpuffervorrat::anlegen(v.breite, v.hoehe, v.format, std::max<size_t>(v.tiefe, 1));
    }
};

Bildschirmaufnahme::Bildschirmaufnahme(dispatch::Schlange& ziel, Probenhandler probe, Stophandler stop)
    : ziel_(ziel), probe_(std::move(probe)), stop_(std::move(stop)) {}

Bildschirmaufnahme::~Bildschirmaufnahme() { stoppen(); }

int Bildschirmaufnahme::segmente() { return g_segmente.load(); }

Aufnahmevorgabe Bildschirmaufnahme::vorgabe() const {
    std::lock_guard leben(lebenslauf_);
    if (!kern_) return {};
    std::lock_guard lock(kern_->sperre);
    return kern_->vorgabe;
}

int32_t Bildschirmaufnahme::starten(const Aufnahmevorgabe& v, std::string& fehler) {
    std::lock_guard leben(lebenslauf_);
    if (laeuft_.load()) {
        fehler = "Aufnahme laeuft schon";
        return -1;
    }
    if (v.breite == 0 || v.hoehe == 0 || v.breite > PUFFER_HOECHSTE_SEITE || v.hoehe > PUFFER_HOECHSTE_SEITE ||
        !formatangaben(v.format)) {
        fehler = "Groesse oder Bildformat ungueltig";
        return -2;
    }
    auto k = std::make_shared<Kern>();
    k->d = x11_oeffnen(nullptr);
    if (!k->d) {
        fehler = "keine Verbindung zum X-Server";
        return AUFNAHME_VERBINDUNG_WEG;
    }
    int e = 0, f = 0, major = 0, minor = 0;
    Bool pixmaps = False;
    if (!XShmQueryVersion(k->d, &major, &minor, &pixmaps) || !XDamageQueryExtension(k->d, &k->schaden_basis, &f) ||
        !XRRQueryExtension(k->d, &k->randr_basis, &e)) {
        fehler = "MIT-SHM, DAMAGE oder RANDR fehlt";
        return -3;
    }
    k->wurzel = DefaultRootWindow(k->d);
    k->geo = geometrie_lesen(k->d, RROutput(v.anzeige_id));
    if (!k->geo.da) {
        fehler = "Bildschirm nicht angeschlossen";
        return AUFNAHME_ANZEIGE_WEG;
    }
    if (!k->bild_anlegen(fehler)) return -4;
    // Damage can only be watched on the whole root window, which holds every
    // display: each new rectangle is reported, so that changes elsewhere can
    // be told apart from changes of this display.
    k->schaden = XDamageCreate(k->d, k->wurzel, XDamageReportDeltaRectangles);
    XRRSelectInput(k->d, k->wurzel, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    XSync(k->d, False);
    if (x11_fehler_nehmen() != 0) {
        fehler = "Aenderungsmeldungen lassen sich nicht abonnieren";
        return -5;
    }
    if (::pipe2(k->weck, O_CLOEXEC | O_NONBLOCK) != 0) {
        fehler = "pipe2 fehlgeschlagen";
        return -6;
    }
    k->vorgabe = v;
    k->vorrat_pruefen(v);
    kern_ = std::move(k);
    laeuft_.store(true);
    faden_ = std::thread([this] { schleife(); });
    return 0;
}

int32_t Bildschirmaufnahme::konfigurieren(const Aufnahmevorgabe& v, std::string& fehler) {
    std::lock_guard leben(lebenslauf_);
    if (!kern_ || !laeuft_.load()) {
        fehler = "keine laufende Aufnahme";
        return -1;
    }
    if (v.breite == 0 || v.hoehe == 0 || v.breite > PUFFER_HOECHSTE_SEITE || v.hoehe > PUFFER_HOECHSTE_SEITE ||
        !formatangaben(v.format)) {
        fehler = "Groesse oder Bildformat ungueltig";
        return -2;
    }
    {
        std::lock_guard lock(kern_->sperre);
        Aufnahmevorgabe neu = v;
        neu.anzeige_id = kern_->vorgabe.anzeige_id;
        kern_->vorgabe = neu;
        kern_->neue_vorgabe = true;
    }
    kern_->wecken();
    return 0;
}

void Bildschirmaufnahme::stoppen() {
    // The thread never takes this lock, so joining it under the lock is safe.
    std::lock_guard leben(lebenslauf_);
    if (!kern_) return;
    kern_->halt.store(true);
    kern_->wecken();
    if (faden_.joinable()) faden_.join();
    kern_.reset();
    laeuft_.store(false);
}

void Bildschirmaufnahme::schleife() {
    Kern& k = *kern_;
    Aufnahmevorgabe v;
    {
        std::lock_guard lock(k.sperre);
        v = k.vorgabe;
    }
    k.wandlung.pq_setzen(v.pq, v.sdr_weiss, v.pq_farbe);
    k.wandlung.skalierer_erzwingen(v.nur_libswscale);
    // The first grab comes at once: a started capture delivers a picture.
    bool schaden = true;
    int64_t schaden_seit = jetzt_us();
    int64_t letzte_abgabe = jetzt_us();
    auto takt_us = [](const Aufnahmevorgabe& a) { return int64_t(std::max(a.takt_s, 0.0) * 1e6); };
    Grifftakt grifftakt(takt_us(v));
    // A grab that found every buffer with the encoder tries again then.
    int64_t vorrat_wieder = 0;
    int32_t stop_code = 0;
    std::string stop_text;
    // Complete samples handed over and not yet taken by the handler.
    auto unterwegs = std::make_shared<std::atomic<int32_t>>(0);
    auto abgeben = [&](Aufnahmeprobe p) {
        auto handler = probe_;
        const bool bild = p.status == Probenstatus::Komplett;
        if (bild) unterwegs->fetch_add(1);
        ziel_.asynchron([handler, unterwegs, bild, p = std::move(p)]() mutable {
            if (bild) p.neuere_wartet = unterwegs->fetch_sub(1) > 1;
            handler(p);
        });
    };
    abgeben(Aufnahmeprobe{Probenstatus::Gestartet, nullptr, jetzt_us(), 0, 0, 0});

    while (!k.halt.load()) {
        int64_t jetzt = jetzt_us();
        int64_t warten = schaden ? std::max<int64_t>(0, std::max(grifftakt.frei_ab(), vorrat_wieder) - jetzt)
                                 : std::max<int64_t>(0, letzte_abgabe + RUHE_ABSTAND_US - jetzt);
        if (XPending(k.d) == 0) {
            pollfd fds[2] = {{ConnectionNumber(k.d), POLLIN, 0}, {k.weck[0], POLLIN, 0}};
            ::poll(fds, 2, int((warten + 999) / 1000));
            char puffer[16];
            while (::read(k.weck[0], puffer, sizeof puffer) > 0) {
            }
        }
        if (k.halt.load()) break;
        bool umbau = false;
        while (XPending(k.d) > 0) {
            XEvent ev;
            XNextEvent(k.d, &ev);
            if (ev.type == k.schaden_basis + XDamageNotify) {
                if (!trifft(reinterpret_cast<const XDamageNotifyEvent&>(ev).area, k.geo)) continue;
                if (!schaden) schaden_seit = jetzt_us();
                schaden = true;
            } else if (ev.type == k.randr_basis + RRScreenChangeNotify || ev.type == k.randr_basis + RRNotify) {
                XRRUpdateConfiguration(&ev);
                umbau = true;
            }
        }
        if (umbau) {
            Geometrie g = geometrie_lesen(k.d, RROutput(v.anzeige_id));
            if (!g.da) {
                stop_code = AUFNAHME_ANZEIGE_WEG;
                stop_text = "Der Bildschirm ist nicht mehr angeschlossen";
                break;
            }
            // A display that moved or changed its mode shows another part of
            // the root; its pictures keep the configured size until the
            // owner configures another.
            const Kern::Folge f = k.folgen(g, stop_text);
            if (f == Kern::Folge::Fehler) {
                stop_code = AUFNAHME_GRIFF_GESCHEITERT;
                break;
            }
            if (f == Kern::Folge::Gefolgt) schaden = true;
        }
        {
            std::lock_guard lock(k.sperre);
            if (k.neue_vorgabe) {
                v = k.vorgabe;
                k.neue_vorgabe = false;
                k.vorrat_pruefen(v);
                k.wandlung.pq_setzen(v.pq, v.sdr_weiss, v.pq_farbe);
                k.wandlung.skalierer_erzwingen(v.nur_libswscale);
                grifftakt = Grifftakt(takt_us(v));
                schaden = true;
            }
        }
        jetzt = jetzt_us();
        if (schaden && jetzt >= grifftakt.frei_ab() && jetzt >= vorrat_wieder) {
            PixelpufferRef ziel;
            if (!k.vorrat || k.vorrat->puffer_holen(ziel) != PufferStatus::Ok) {
                // Every buffer is still with the encoder: the change waits.
                vorrat_wieder = jetzt + VORRAT_WARTEN_US;
                continue;
            }
            XDamageSubtract(k.d, k.schaden, None, None);
            int64_t beginn = jetzt_us();
            bool ok = XShmGetImage(k.d, k.wurzel, k.bild, k.geo.x, k.geo.y, AllPlanes);
            if (!ok || x11_fehler_nehmen() != 0) {
                // Mostly a display in the middle of a change, before its
                // notification came: the grab follows it and tries again.
                const Geometrie g = geometrie_lesen(k.d, RROutput(v.anzeige_id));
                if (!g.da) {
                    stop_code = AUFNAHME_ANZEIGE_WEG;
                    stop_text = "Der Bildschirm ist nicht mehr angeschlossen";
                    break;
                }
                const Kern::Folge f = k.folgen(g, stop_text);
                if (f == Kern::Folge::Gefolgt) continue;
                stop_code = AUFNAHME_GRIFF_GESCHEITERT;
                if (f == Kern::Folge::Gleich) stop_text = "Das Bild des Bildschirms laesst sich nicht lesen";
                break;
            }
            int64_t gegriffen = jetzt_us();
            int32_t st = k.wandlung.wandeln(reinterpret_cast<const uint8_t*>(k.bild->data), size_t(k.bild->bytes_per_line),
                                            k.geo.breite, k.geo.hoehe, *ziel);
            int64_t gewandelt = jetzt_us();
            grifftakt.gegriffen(beginn);
            letzte_abgabe = gewandelt;
            schaden = false;
            if (st != 0) continue;
            abgeben(Aufnahmeprobe{Probenstatus::Komplett, std::move(ziel), beginn, schaden_seit, gegriffen - beginn,
                                  gewandelt - gegriffen});
        } else if (!schaden && jetzt >= letzte_abgabe + RUHE_ABSTAND_US) {
            letzte_abgabe = jetzt;
            abgeben(Aufnahmeprobe{Probenstatus::Ruhe, nullptr, jetzt, 0, 0, 0});
        }
    }
    // The X resources go with the thread; a stop of its own is reported.
    k.freigeben();
    laeuft_.store(false);
    if (stop_code != 0 && stop_) stop_(stop_code, stop_text);
}

}  // namespace vx::plattform
