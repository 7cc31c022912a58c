/*
 * Reads, offers and watches the X11 clipboard on a thread of its own, and converts between file
 * paths and file URIs. Public calls queue a job through auf_faden and block until the thread in
 * `laufen` has run it; the change counter alone is read directly. Jobs that wait for another
 * program keep handling X events in warten_bis, so requests for our own offer are answered
 * meanwhile. Both directions use the INCR protocol for long contents, where deleting the property
 * asks for the next piece.
 */
#include "plattform/ablage_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "plattform/utf8.h"
#include "plattform/x11.h"

namespace vx::plattform {

namespace {

// Also the threshold: 65536 bytes still go out in one property, 65537 start an incremental
// transfer.
constexpr size_t STUECK = 65536;              // INCR piece when serving
constexpr auto ANTWORTFRIST = std::chrono::seconds(2);

struct Atome {
    Atom clipboard, targets, utf8, text_plain_utf8, incr, uri_liste, vergeben, fluechtig, erzeugt, verdeckt_kde,
        verdeckt, eigen, timestamp;
};

// STRING is ISO Latin-1; none when its UTF-8 form exceeds the limit.
std::optional<std::string> latin1_als_utf8(std::string_view latin1, size_t grenze) {
    std::string aus;
    for (unsigned char c : latin1) {
        if (c < 0x80) {
            aus += char(c);
        } else {
            // Latin-1 codes equal the first 256 Unicode code points, so two bytes are enough: 0xE9
            // becomes 0xC3 0xA9. The text can therefore grow to twice its size, which is why the
            // limit is checked on the output.
            aus += char(0xC0 | (c >> 6));
            aus += char(0x80 | (c & 0x3F));
        }
        if (aus.size() > grenze) return std::nullopt;
    }
    return aus;
}

// One outgoing incremental transfer.
struct Ausgang {
    Window ziel;
    Atom eigenschaft, typ;
    // A copy of the offer; `pos` counts the bytes already handed over.
    std::string daten;
    size_t pos = 0;
};

}  // namespace

// Once `faden` runs, the connection `d` belongs to it. Other threads reach it through `auftraege`
// under `sperre`, the write end of `weck`, and the two atomics.
struct X11Ablage::Kern {
    Display* d = nullptr;
    Window fenster = 0;
    int xfixes_ereignis = 0;
    Atome a{};
    // A pipe: the thread polls end 0 beside the X connection, and a byte written to end 1 wakes
    // it. The value -1 tells the destructor that it was not opened.
    int weck[2] = {-1, -1};
    std::thread faden;
    std::atomic<bool> ende{false};
    // Counts the clipboard's owner changes, our own included, so a caller can compare it with the
    // number that setting returned.
    std::atomic<int64_t> zaehler{0};

    std::mutex sperre;
    std::deque<std::function<void()>> auftraege;

    // Touched only on the layer's thread.
    bool besitzer = false;
    std::string angebot;      // what we serve
    Atom angebot_typ = None;  // utf8 or uri_liste
    Ablagemarke angebot_marke = Ablagemarke::Fluechtig;
    std::vector<Ausgang> ausgaenge;
    // A read in progress.
    bool lese_wartet = false, lese_incr = false, lese_fertig = false, lese_ok = false;
    std::string lese_daten;
    size_t lese_grenze = 0;
    std::optional<size_t> lese_zu_gross;  // bytes seen when the limit stopped the read
    // Set when the server reports our window as the new owner; setzen_hier waits for it.
    bool eigener_wechsel = false;

    // Also runs when `oeffnen` gives up half-way, hence the checks. After a complete start the
    // thread must have been joined before.
    ~Kern() {
        if (d) XCloseDisplay(d);
        for (int f : weck)
            if (f >= 0) ::close(f);
    }

    void post(std::function<void()> a) {
        {
            // The job is queued before the byte is written. The other way round, the thread could
            // drain the pipe, find no job and sleep until its poll times out.
            std::lock_guard lock(sperre);
            auftraege.push_back(std::move(a));
        }
        // The pipe does not block; when it is full, the bytes already in it wake the thread just
        // as well.
        const char c = 1;
        (void)!::write(weck[1], &c, 1);
    }

    // Runs `a` on the thread and waits for it.
    template <typename T>
    T auf_faden(std::function<T()> a) {
        // Must not be called on the layer's own thread, which would then wait for a job that it
        // alone can run.
        std::mutex m;
        std::condition_variable cv;
        std::optional<T> ergebnis;
        post([&] {
            T r = a();
            // The job itself runs without this lock. Storing and notifying happen under it,
            // because `m` and `cv` lie on the caller's stack and must not vanish before notify_all
            // is done.
            std::lock_guard lock(m);
            ergebnis = std::move(r);
            cv.notify_all();
        });
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return ergebnis.has_value() || ende.load(); });
        return ergebnis ? std::move(*ergebnis) : T{};
    }

    // Tells the requestor that its request is settled. Selection, target and time are copied from
    // the request so that it can match the answer; a property of None means refusal.
    void antworten(XSelectionRequestEvent& r, Atom eigenschaft) {
        XEvent e{};
        e.xselection.type = SelectionNotify;
        e.xselection.display = r.display;
        e.xselection.requestor = r.requestor;
        e.xselection.selection = r.selection;
        e.xselection.target = r.target;
        e.xselection.property = eigenschaft;
        e.xselection.time = r.time;
        XSendEvent(d, r.requestor, False, 0, &e);
    }

    void bedienen(XSelectionRequestEvent& r) {
        // Old clients send no property; the X convention is then to use the target's name as the
        // property.
        Atom eigenschaft = r.property == None ? r.target : r.property;
        if (!besitzer || r.selection != a.clipboard) return antworten(r, None);
        if (r.target == a.targets) {
            // Format 32 data is passed to Xlib as an array of long, whatever the width of long,
            // and Atom has that size.
            std::vector<Atom> t = {a.targets, a.timestamp, angebot_typ};
            if (angebot_marke == Ablagemarke::Fluechtig) {
                t.push_back(a.fluechtig);
                t.push_back(a.erzeugt);
            } else if (angebot_marke == Ablagemarke::Verdeckt) {
                t.push_back(a.verdeckt);
                t.push_back(a.verdeckt_kde);
            }
            if (angebot_typ == a.utf8) {
                t.push_back(a.text_plain_utf8);
                t.push_back(XA_STRING);
            }
            XChangeProperty(d, r.requestor, eigenschaft, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(t.data()), int(t.size()));
        } else if ((angebot_marke == Ablagemarke::Fluechtig && (r.target == a.fluechtig || r.target == a.erzeugt)) ||
                   (angebot_marke == Ablagemarke::Verdeckt && r.target == a.verdeckt)) {
            // These markers say all by being present, so an empty property is the complete answer.
            XChangeProperty(d, r.requestor, eigenschaft, r.target, 8, PropModeReplace, nullptr, 0);
        } else if (angebot_marke == Ablagemarke::Verdeckt && r.target == a.verdeckt_kde) {
            // The clipboard managers of this desktop skip a value whose hint says "secret".
            static constexpr char GEHEIM[] = "secret";
            XChangeProperty(d, r.requestor, eigenschaft, r.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(GEHEIM), int(sizeof GEHEIM - 1));
        } else if (r.target == angebot_typ || (angebot_typ == a.utf8 && (r.target == a.text_plain_utf8 || r.target == XA_STRING))) {
            if (angebot.size() > STUECK) {
                long laenge = long(angebot.size());
                // Needed to learn when the requestor deletes the property; each deletion asks for
                // the next piece. It is selected before the announcement is written, so that the
                // first deletion is not missed.
                XSelectInput(d, r.requestor, PropertyChangeMask);
                // The INCR property carries just the total size. The data follows from
                // ausgang_weiter.
                XChangeProperty(d, r.requestor, eigenschaft, a.incr, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(&laenge), 1);
                ausgaenge.push_back({r.requestor, eigenschaft, r.target, angebot, 0});
            } else {
                XChangeProperty(d, r.requestor, eigenschaft, r.target, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(angebot.data()), int(angebot.size()));
            }
        } else {
            return antworten(r, None);
        }
        antworten(r, eigenschaft);
    }

    void ausgang_weiter(const XPropertyEvent& p) {
        for (auto it = ausgaenge.begin(); it != ausgaenge.end(); ++it) {
            if (it->ziel != p.window || it->eigenschaft != p.atom) continue;
            // After the last data byte n becomes 0, and the empty property written then tells the
            // receiver that the transfer is over. 150000 bytes go out as 65536, 65536, 18928 and
            // 0.
            const size_t n = std::min(STUECK, it->daten.size() - it->pos);
            XChangeProperty(d, it->ziel, it->eigenschaft, it->typ, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(it->daten.data() + it->pos), int(n));
            it->pos += n;
            // Erasing invalidates the iterator, which is harmless because the loop is left right
            // after.
            if (n == 0) ausgaenge.erase(it);
            return;
        }
    }

    // Reads our property `eigen`; appends to the read buffer.
    bool eigenschaft_lesen(Atom& typ, bool anhaengen) {
        Atom t = None;
        int format = 0;
        unsigned long n = 0, rest = 0;
        unsigned char* daten = nullptr;
        // Asks for the whole property and deletes it once read. In an incremental transfer this
        // deletion is the signal for the sender to go on.
        if (XGetWindowProperty(d, fenster, a.eigen, 0, 0x1FFFFFFF, True, AnyPropertyType, &t, &format, &n, &rest,
                               &daten) != Success)
            return false;
        typ = t;
        // An incremental answer announces its size: one beyond the limit
        // ends the read at once.
        if (anhaengen && t == a.incr && format == 32 && n >= 1 && daten) {
            const long angesagt = *reinterpret_cast<const long*>(daten);
            if (angesagt > 0 && size_t(angesagt) > lese_grenze) {
                lese_zu_gross = size_t(angesagt);
                XFree(daten);
                return false;
            }
        }
        // Xlib hands out format 32 items as long, so with 8-byte longs three atoms count as 24
        // bytes, although they are 4 bytes each on the wire.
        const size_t bytes = format == 32 ? n * sizeof(long) : format == 16 ? n * 2 : n;
        if (anhaengen && daten && t != a.incr) {
            // Exactly `grenze` bytes are still accepted. The total seen so far is kept so that
            // lesen_hier can tell "too large" from other failures.
            if (lese_daten.size() + bytes > lese_grenze) {
                lese_zu_gross = lese_daten.size() + bytes;
                XFree(daten);
                return false;
            }
            lese_daten.append(reinterpret_cast<char*>(daten), bytes);
        }
        if (daten) XFree(daten);
        return true;
    }

    void ereignis(XEvent& e) {
        // The extension's event number is assigned by the server at run time, so it cannot be a
        // case label below.
        if (e.type == xfixes_ereignis + XFixesSelectionNotify) {
            auto* s = reinterpret_cast<XFixesSelectionNotifyEvent*>(&e);
            if (s->selection == a.clipboard) {
                // Counted whoever the new owner is; the flag below singles out our own change.
                zaehler.fetch_add(1);
                if (s->owner == fenster) eigener_wechsel = true;
            }
            return;
        }
        switch (e.type) {
            case SelectionRequest:
                bedienen(e.xselectionrequest);
                break;
            case SelectionClear:
                if (e.xselectionclear.selection == a.clipboard) {
                    besitzer = false;
                    angebot.clear();
                    ausgaenge.clear();
                }
                break;
            case SelectionNotify:
                // An answer that arrives while no read is waiting, for instance after the
                // deadline, is ignored.
                if (!lese_wartet) break;
                // The owner refused the conversion.
                if (e.xselection.property == None) {
                    lese_fertig = true;
                    lese_ok = false;
                    break;
                }
                {
                    Atom typ = None;
                    if (!eigenschaft_lesen(typ, true)) {
                        lese_fertig = true;
                        lese_ok = false;
                    } else if (typ == a.incr) {
                        // Not finished yet: reading the announcement has deleted it, and the
                        // pieces now arrive as PropertyNotify events.
                        lese_incr = true;
                    } else {
                        lese_fertig = true;
                        lese_ok = true;
                    }
                }
                break;
            case PropertyNotify:
                // The announcement itself also raises such an event, ahead of its SelectionNotify.
                // At that time lese_incr is still false, so it is not taken for a piece.
                if (e.xproperty.window == fenster && e.xproperty.atom == a.eigen && e.xproperty.state == PropertyNewValue &&
                    lese_wartet && lese_incr) {
                    const size_t vorher = lese_daten.size();
                    Atom typ = None;
                    if (!eigenschaft_lesen(typ, true)) {
                        lese_fertig = true;
                        lese_ok = false;
                    } else if (lese_daten.size() == vorher) {
                        lese_fertig = true;
                        lese_ok = true;
                    }
                } else if (e.xproperty.state == PropertyDelete) {
                    // A receiver has taken its piece. Deletions of our own property land here too,
                    // and that keeps a long read of our own offer going.
                    ausgang_weiter(e.xproperty);
                }
                break;
            default:
                break;
        }
    }

    // Waits on the connection until `fertig` or the deadline, handling events.
    // Each piece of a long incremental answer gives the other program the
    // same time again.
    template <typename F>
    bool warten_bis(F fertig) {
        // Returns false when two seconds pass without `fertig` holding and without new data. Jobs
        // queued meanwhile stay queued, since just X events are handled here.
        auto frist = std::chrono::steady_clock::now() + ANTWORTFRIST;
        size_t gelesen = lese_daten.size();
        while (!fertig()) {
            // Drains Xlib's queue before polling, because events already read from the socket
            // would not wake poll. XPending also flushes the requests that the handlers have
            // written.
            while (XPending(d) > 0 && !fertig()) {
                XEvent e;
                XNextEvent(d, &e);
                ereignis(e);
            }
            if (fertig()) break;
            if (lese_daten.size() != gelesen) {
                gelesen = lese_daten.size();
                frist = std::chrono::steady_clock::now() + ANTWORTFRIST;
            }
            const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(frist - std::chrono::steady_clock::now());
            // Less than a full millisecond left counts as expired, since the cast rounds down.
            if (rest.count() <= 0) return false;
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            ::poll(&p, 1, int(rest.count()));
        }
        return true;
    }

    std::optional<std::string> umwandeln(Atom ziel, size_t grenze) {
        // Asks the owner for one target and collects the answer through `ereignis`. It works for
        // our own offer as well, because the wait also answers the request that the server sends
        // back to us.
        lese_wartet = true;
        lese_incr = lese_fertig = lese_ok = false;
        lese_daten.clear();
        lese_grenze = grenze;
        lese_zu_gross.reset();
        // Removes what an earlier, abandoned read may have left, so that it cannot mix with the
        // new answer.
        XDeleteProperty(d, fenster, a.eigen);
        XConvertSelection(d, a.clipboard, ziel, a.eigen, fenster, CurrentTime);
        XFlush(d);
        const bool da = warten_bis([&] { return lese_fertig; });
        lese_wartet = false;
        // Deadline, refusal and limit all end here; after the limit lese_zu_gross is set as well.
        if (!da || !lese_ok) return std::nullopt;
        return std::move(lese_daten);
    }

    AblageInhalt lesen_hier(size_t grenze) {
        AblageInhalt i;
        if (XGetSelectionOwner(d, a.clipboard) == None) return i;
        // Asks first which targets the owner offers, with a limit of its own. If this fails,
        // `typen` stays empty and no content is requested.
        auto roh = umwandeln(a.targets, 64 * 1024);
        std::vector<Atom> typen;
        if (roh) {
            // The bytes are an array of long as Xlib delivered it; the division drops an
            // incomplete last item.
            typen.resize(roh->size() / sizeof(Atom));
            std::memcpy(typen.data(), roh->data(), typen.size() * sizeof(Atom));
        }
        auto hat = [&](Atom t) { return std::find(typen.begin(), typen.end(), t) != typen.end(); };
        // Checked before any conversion, so a value marked as concealed is reported as such and
        // its content is not requested.
        if (hat(a.verdeckt) || hat(a.verdeckt_kde)) {
            i.leer = false;
            i.verdeckt = true;
            return i;
        }
        // Comes before text, because an owner that offers files may offer their names as text too.
        // `leer` is false even when the conversion fails and `uris` stays empty.
        if (hat(a.uri_liste)) {
            i.uris = umwandeln(a.uri_liste, grenze);
            i.leer = false;
            return i;
        }
        // Text only from an owner that offers it: some owners answer any
        // target with their one content, an image's bytes included.
        const Atom textziel = hat(a.utf8) ? a.utf8 : hat(a.text_plain_utf8) ? a.text_plain_utf8
                                                   : hat(XA_STRING)        ? XA_STRING
                                                                           : None;
        if (textziel == None) return i;
        i.text = umwandeln(textziel, grenze);
        if (i.text && textziel == XA_STRING) i.text = latin1_als_utf8(*i.text, grenze);
        if (!i.text) i.zu_gross = lese_zu_gross;
        // Bytes that are not UTF-8 are dropped, and the clipboard then counts as empty.
        if (i.text && !utf8_gueltig(*i.text)) i.text.reset();
        i.leer = !i.text && !i.zu_gross;
        return i;
    }

    std::optional<int64_t> setzen_hier(std::string daten, Atom typ, Ablagemarke marke) {
        // The offer is complete before ownership is requested, so a request that follows at once
        // finds the right data.
        angebot = std::move(daten);
        angebot_typ = typ;
        angebot_marke = marke;
        ausgaenge.clear();
        // Reset before the request, so that an earlier change of ours does not end the wait below.
        eigener_wechsel = false;
        XSetSelectionOwner(d, a.clipboard, fenster, CurrentTime);
        XFlush(d);
        // The server may refuse ownership without an error, so asking for the owner is the way to
        // find out. This round trip also ensures that the request has been processed.
        if (XGetSelectionOwner(d, a.clipboard) != fenster) {
            besitzer = false;
            return std::nullopt;
        }
        // Must precede the wait, which may already serve requests; `bedienen` refuses them while
        // this is false.
        besitzer = true;
        warten_bis([&] { return eigener_wechsel; });  // the own change is counted before answering
        return zaehler.load();
    }

    void laufen() {
        ::pthread_setname_np(::pthread_self(), "vx-ablage-x11");
        while (!ende.load()) {
            while (XPending(d) > 0) {
                XEvent e;
                XNextEvent(d, &e);
                ereignis(e);
            }
            std::deque<std::function<void()>> jetzt;
            {
                // The jobs are taken out under the lock but run without it, so other threads can
                // queue while a read takes seconds.
                std::lock_guard lock(sperre);
                jetzt.swap(auftraege);
            }
            for (auto& f : jetzt) f();
            // A job may have pulled events into Xlib's queue, where poll does not see them, so the
            // queue is drained again before sleeping.
            if (!jetzt.empty()) continue;
            // Sleeps until an X event, a wake-up byte or half a second, after which `ende` and the
            // jobs are looked at again.
            pollfd p[2] = {{ConnectionNumber(d), POLLIN, 0}, {weck[0], POLLIN, 0}};
            ::poll(p, 2, 500);
            if (p[1].revents & POLLIN) {
                // One read may take the bytes of several posts, as each round fetches all queued
                // jobs anyway.
                char puffer[64];
                (void)!::read(weck[0], puffer, sizeof puffer);
            }
        }
    }
};

X11Ablage::X11Ablage(std::shared_ptr<Kern> kern) : kern_(std::move(kern)) {}

std::unique_ptr<X11Ablage> X11Ablage::oeffnen(const char* anzeige) {
    auto k = std::make_shared<Kern>();
    k->d = x11_oeffnen(anzeige);
    if (!k->d) return nullptr;
    int fehler = 0;
    // On this and the other early returns the destructor of Kern closes what is open so far.
    if (!XFixesQueryExtension(k->d, &k->xfixes_ereignis, &fehler)) return nullptr;
    if (::pipe2(k->weck, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
    auto atom = [&](const char* n) { return XInternAtom(k->d, n, False); };
    // Filled by position, so the order must match the members of Atome exactly.
    k->a = Atome{atom("CLIPBOARD"), atom("TARGETS"), atom("UTF8_STRING"), atom("text/plain;charset=utf-8"),
                 atom("INCR"), atom("text/uri-list"), atom("MULTIPLE"), atom("org.nspasteboard.TransientType"),
                 atom("org.nspasteboard.AutoGeneratedType"), atom("x-kde-passwordManagerHint"),
                 atom("org.nspasteboard.ConcealedType"), atom("VX_ABLAGE"), atom("TIMESTAMP")};
    // Never mapped. It is the window that owns the selection and receives the property of a read;
    // the mask below reports the pieces of long answers.
    k->fenster = XCreateSimpleWindow(k->d, DefaultRootWindow(k->d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(k->d, k->fenster, PropertyChangeMask);
    // Reports changes made by any program, and also an owner whose window or connection goes away.
    XFixesSelectSelectionInput(k->d, k->fenster, k->a.clipboard,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XFlush(k->d);
    // Started last, since the fields and the connection belong to the thread from here on. A raw
    // pointer is enough because the destructor of X11Ablage joins before it releases Kern.
    k->faden = std::thread([k = k.get()] { k->laufen(); });
    return std::unique_ptr<X11Ablage>(new X11Ablage(std::move(k)));
}

X11Ablage::~X11Ablage() {
    // Set before the wake-up byte, so the woken thread sees it. The join has to come before kern_
    // is released, as destroying a joinable std::thread ends the program.
    kern_->ende.store(true);
    const char c = 1;
    (void)!::write(kern_->weck[1], &c, 1);
    if (kern_->faden.joinable()) kern_->faden.join();
}

// Does not go through the thread, so it can be polled while a read is running.
int64_t X11Ablage::aenderungszaehler() const { return kern_->zaehler.load(); }

AblageInhalt X11Ablage::lesen(size_t grenze) {
    return kern_->auf_faden<AblageInhalt>([this, grenze] { return kern_->lesen_hier(grenze); });
}

std::optional<int64_t> X11Ablage::text_setzen(std::string text, Ablagemarke marke) {
    return kern_->auf_faden<std::optional<int64_t>>(
        [this, t = std::move(text), marke]() mutable { return kern_->setzen_hier(std::move(t), kern_->a.utf8, marke); });
}

std::optional<int64_t> X11Ablage::uris_setzen(std::string uri_liste) {
    return kern_->auf_faden<std::optional<int64_t>>(
        [this, t = std::move(uri_liste)]() mutable {
            // File lists are always offered as transient.
            return kern_->setzen_hier(std::move(t), kern_->a.uri_liste, Ablagemarke::Fluechtig);
        });
}

std::string datei_uri(std::string_view pfad) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string aus = "file://";
    for (unsigned char c : pfad) {
        if (std::isalnum(c) || std::strchr("/-._~!$&'()*+,;=:@", c)) {
            aus += char(c);
        } else {
            aus += '%';
            aus += HEX[c >> 4];
            aus += HEX[c & 15];
        }
    }
    return aus;
}

// Accepts a local file URI with an empty host or "localhost" and gives the decoded path. The
// scheme must be in lower case, and "file:/tmp" without the double slash is rejected.
std::optional<std::string> uri_pfad(std::string_view uri) {
    constexpr std::string_view SCHEMA = "file://";
    if (uri.substr(0, SCHEMA.size()) != SCHEMA) return std::nullopt;
    uri.remove_prefix(SCHEMA.size());
    const size_t strich = uri.find('/');
    if (strich == std::string_view::npos) return std::nullopt;
    const std::string_view host = uri.substr(0, strich);
    if (!host.empty() && host != "localhost") return std::nullopt;
    std::string aus;
    for (size_t i = strich; i < uri.size(); ++i) {
        if (uri[i] != '%') {
            aus += uri[i];
            continue;
        }
        // Both digits must exist: "%2" at the end fails, while "%20" at the end passes, as i + 2
        // is then the last index.
        if (i + 2 >= uri.size() || !std::isxdigit(static_cast<unsigned char>(uri[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(uri[i + 2])))
            return std::nullopt;
        aus += char(std::stoi(std::string(uri.substr(i + 1, 2)), nullptr, 16));
        i += 2;
    }
    // A decoded NUL would cut the path short in the C file functions, so "%00" makes the whole URI
    // invalid.
    if (aus.empty() || aus.find('\0') != std::string::npos) return std::nullopt;
    // "link/" would make every later lstat and open follow a link.
    while (aus.size() > 1 && aus.back() == '/') aus.pop_back();
    return aus;
}

std::vector<std::string> uri_liste_zerlegen(std::string_view text) {
    std::vector<std::string> zeilen;
    for (size_t i = 0; i < text.size();) {
        size_t j = text.find('\n', i);
        // The last line needs no line feed; i then becomes size + 1, which ends the loop.
        if (j == std::string_view::npos) j = text.size();
        std::string_view z = text.substr(i, j - i);
        if (!z.empty() && z.back() == '\r') z.remove_suffix(1);
        if (!z.empty() && z.front() != '#') zeilen.emplace_back(z);
        i = j + 1;
    }
    return zeilen;
}

}  // namespace vx::plattform
