/*
 * Shows a tray symbol with a menu and short notifications over the session bus. Once started, a
 * thread of its own is the only user of the connection: it answers the tray host's questions,
 * sends what is pending and sleeps in poll. The public setters never touch the bus; they change
 * fields under a mutex and wake the thread through an eventfd, and the thread announces the
 * change. Events from the host go the opposite way, through the caller's functions, which run on
 * that thread with the mutex released. The symbol counts as shown once the watcher has accepted it
 * and reports a tray host.
 */
#include "plattform/statussymbol.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include "plattform/sitzungsbus.h"

namespace vx::plattform {
namespace {

constexpr const char* SNI_PFAD = "/StatusNotifierItem";
constexpr const char* SNI_SCHNITT = "org.kde.StatusNotifierItem";
constexpr const char* MENUE_PFAD = "/MenuBar";
constexpr const char* MENUE_SCHNITT = "com.canonical.dbusmenu";
constexpr const char* WAECHTER = "org.kde.StatusNotifierWatcher";
constexpr const char* WAECHTER_PFAD = "/StatusNotifierWatcher";
constexpr const char* MELDER = "org.freedesktop.Notifications";
constexpr const char* MELDER_PFAD = "/org/freedesktop/Notifications";
// Applies to every method call on the connection. A call unanswered for 2 seconds reaches its
// handler as an error, so the start is decided even when a service stays silent.
constexpr uint64_t ANTWORTFRIST_US = 2'000'000;
// A balloon is closed after this long when no newer one replaced it.
constexpr std::chrono::seconds BLASE_DAUER{6};
constexpr int BILD = 22;

// One menu item as the D-Bus menu hands it out; the root has number 0.
struct Knoten {
    int32_t nummer = 0;
    SymbolPunkt punkt;  // without its submenu
    // Indexes instead of pointers, because the list moves its elements when it grows.
    std::vector<size_t> kinder;  // places in the list
};

// The menu as a list with the root first, and where each number sits.
struct Baum {
    // A fresh tree already holds the root at place 0 under number 0, so looking up the root works
    // before a menu was ever set.
    std::vector<Knoten> knoten{Knoten{}};
    std::unordered_map<int32_t, size_t> platz{{0, 0}};

    // The pointer is valid only while the tree stays unchanged; for the shared tree that means
    // while the mutex is held.
    const Knoten* finden(int32_t nummer) const {
        const auto it = platz.find(nummer);
        return it == platz.end() ? nullptr : &knoten[it->second];
    }
};

// Appends the items depth first, a parent always before its children. naechste must start above
// every number in the whole menu, so that a fresh number cannot meet a given one further on. With
// the numbers 5, 5, 0 it starts at 6: the first item keeps 5 and moves it to 7, the second gets 7,
// the third 8.
void eintragen(const std::vector<SymbolPunkt>& punkte, size_t eltern, int32_t& naechste, Baum& b) {
    for (const SymbolPunkt& p : punkte) {
        const size_t stelle = b.knoten.size();
        Knoten k;
        k.nummer = p.nummer;
        // A number given twice (or none) gets a fresh one.
        if (k.nummer <= 0 || b.platz.count(k.nummer)) k.nummer = naechste;
        naechste = std::max(naechste, k.nummer) + 1;
        k.punkt = p;
        // The submenu lives on as nodes of its own; keeping it here as well would store every
        // level again in each of its ancestors.
        k.punkt.unter.clear();
        b.platz[k.nummer] = stelle;
        b.knoten.push_back(std::move(k));
        // The parent is reached by index because the push_back before it may have moved the list.
        b.knoten[eltern].kinder.push_back(stelle);
        eintragen(p.unter, stelle, naechste, b);
    }
}

// Searches the submenus too and never returns less than 0, so the first fresh number is at least 1
// and cannot be the root's.
int32_t groesste(const std::vector<SymbolPunkt>& punkte) {
    int32_t g = 0;
    for (const SymbolPunkt& p : punkte) g = std::max({g, p.nummer, groesste(p.unter)});
    return g;
}

// A label for the D-Bus menu: an underscore marks a mnemonic there.
std::string beschriftung(const std::string& t) {
    std::string aus;
    for (char c : t) {
        if (c == '_') aus += '_';
        aus += c;
    }
    return aus;
}

// The symbol as ARGB pixels in network byte order: three filled squares and
// an outlined fourth, a dot while a viewer is connected.
std::vector<uint8_t> symbolbild(bool verbunden) {
    // 22 x 22 pixels of 4 bytes are 1936 bytes, all 0 at first and so fully transparent.
    std::vector<uint8_t> px(static_cast<size_t>(BILD * BILD * 4), 0);
    auto setzen = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= BILD || y >= BILD) return;
        // Rows follow each other without padding. Pixel (2, 2) starts at byte (2 * 22 + 2) * 4 =
        // 184, with alpha first and then red, green and blue.
        uint8_t* p = &px[static_cast<size_t>((y * BILD + x) * 4)];
        p[0] = 0xFF;
        p[1] = p[2] = p[3] = 0xF0;
    };
    auto quadrat = [&](int x0, int y0, int seite, bool voll) {
        for (int y = y0; y < y0 + seite; ++y)
            for (int x = x0; x < x0 + seite; ++x)
                if (voll || x == x0 || y == y0 || x == x0 + seite - 1 || y == y0 + seite - 1) setzen(x, y);
    };
    quadrat(2, 2, 8, true);
    quadrat(12, 2, 8, true);
    quadrat(2, 12, 8, true);
    quadrat(12, 12, 8, false);
    // The outlined square covers 12 to 19 in both directions, so a dot over 15 and 16 sits in its
    // middle.
    if (verbunden) quadrat(15, 15, 2, true);
    return px;
}

}  // namespace

// The state shared by the setters and the bus thread. The atomics can be read from anywhere, the
// fields under the mutex need it held, and the last group belongs to the bus thread alone. sd-bus
// keeps this object's address as user data, so it must stay in place and outlive the connection's
// last callback.
struct Statussymbol::Innen {
    SymbolWege wege;
    sd_bus* bus = nullptr;
    int wecker = -1;
    std::string name;
    std::thread faden;
    std::atomic<bool> halt{false};
    std::atomic<bool> steht{false};
    std::atomic<bool> bus_da{true};
    // Set once the first attempt has an outcome, good or bad, or when the loop ends. It is never
    // cleared, so it says only that steht has become meaningful.
    std::atomic<bool> entschieden{false};

    std::mutex sperre;  // guards the fields below
    Baum baum;
    uint32_t revision = 1;
    // The revision last announced. While it equals revision there is no menu change to send.
    uint32_t gemeldete_revision = 1;
    std::string titel;
    bool titel_neu = false;
    bool verbunden = false;
    bool bild_neu = false;
    // The balloon still to be shown; a newer text replaces an unsent one.
    std::optional<std::string> hinweis;

    // Bus thread only.
    bool angenommen = false;
    bool host_da = false;
    // The balloon on screen (the service's number, 0 none), when it is to
    // be closed, and whether the service has yet to answer a Notify.
    uint32_t blase = 0;
    std::optional<std::chrono::steady_clock::time_point> blase_ende;
    bool blase_unterwegs = false;

    void protokoll(const std::string& z) const {
        if (wege.protokoll) wege.protokoll(z);
    }
    // The eventfd adds the wake-ups up in a counter that one read resets, so many changes in a row
    // cost one round of the loop. It also remembers a wake-up that comes before the thread reaches
    // poll.
    void wecken() const {
        const uint64_t eins = 1;
        [[maybe_unused]] const ssize_t n = ::write(wecker, &eins, sizeof eins);
    }
    // Both conditions are needed: a watcher can accept the symbol while no tray host is there to
    // draw it. The exchange returns the former state, so only real changes are logged and passed
    // on. Runs on the bus thread.
    void sichtbarkeit_pruefen() {
        const bool jetzt = angenommen && host_da;
        if (steht.exchange(jetzt) == jetzt) return;
        protokoll(jetzt ? "Menueleiste: Symbol steht (Tray-Host hat es angenommen)"
                        : "Menueleiste: Symbol wird nicht gezeigt");
        if (wege.sichtbarkeit) wege.sichtbarkeit(jetzt);
    }

    void registrieren();
    void host_fragen();
    void schleife();
    void ausstehendes_senden();
    void blase_schliessen_wenn_faellig();
};

namespace {

Statussymbol::Innen* innen_von(void* p) { return static_cast<Statussymbol::Innen*>(p); }

// Accepts a call that has no effect here, so the host gets a reply instead of an unknown-method
// error.
int antwort_leer(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

int sni_aktivieren(sd_bus_message* m, void* d, sd_bus_error*) {
    Statussymbol::Innen* in = innen_von(d);
    if (in->wege.aktiviert) in->wege.aktiviert();
    return sd_bus_reply_method_return(m, "");
}

// One getter for all the string properties, told apart by name. Whatever is not caught above the
// lock gets the title; in the table that is only "Title".
int sni_text(sd_bus* bus, const char*, const char*, const char* eigenschaft, sd_bus_message* antwort, void* d,
             sd_bus_error*) {
    (void)bus;
    Statussymbol::Innen* in = innen_von(d);
    const std::string e = eigenschaft;
    if (e == "Category") return sd_bus_message_append(antwort, "s", "ApplicationStatus");
    if (e == "Id") return sd_bus_message_append(antwort, "s", "vexandrial");
    if (e == "Status") return sd_bus_message_append(antwort, "s", "Active");
    // With no icon name given, the host has to use the pixels from IconPixmap.
    if (e == "IconName") return sd_bus_message_append(antwort, "s", "");
    std::lock_guard lock(in->sperre);
    return sd_bus_message_append(antwort, "s", in->titel.c_str());
}

// Writes an array holding a single picture. Each step runs only if the one before succeeded, so
// the first error is what the caller sees.
int bilder_schreiben(sd_bus_message* m, bool verbunden) {
    const std::vector<uint8_t> px = symbolbild(verbunden);
    int r = sd_bus_message_open_container(m, 'a', "(iiay)");
    if (r >= 0) r = sd_bus_message_open_container(m, 'r', "iiay");
    if (r >= 0) r = sd_bus_message_append(m, "ii", BILD, BILD);
    if (r >= 0) r = sd_bus_message_append_array(m, 'y', px.data(), px.size());
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

int sni_bild(sd_bus*, const char*, const char*, const char*, sd_bus_message* antwort, void* d, sd_bus_error*) {
    Statussymbol::Innen* in = innen_von(d);
    bool verbunden = false;
    {
        // Only the flag is read under the lock; drawing and writing the picture need not hold up
        // the setters.
        std::lock_guard lock(in->sperre);
        verbunden = in->verbunden;
    }
    return bilder_schreiben(antwort, verbunden);
}

int sni_tooltip(sd_bus*, const char*, const char*, const char*, sd_bus_message* antwort, void* d, sd_bus_error*) {
    Statussymbol::Innen* in = innen_von(d);
    std::string titel;
    {
        std::lock_guard lock(in->sperre);
        titel = in->titel;
    }
    // The order is fixed by the signature: icon name, pictures, title, text. Everything but the
    // title is left empty.
    int r = sd_bus_message_open_container(antwort, 'r', "sa(iiay)ss");
    if (r >= 0) r = sd_bus_message_append(antwort, "s", "");
    if (r >= 0) r = sd_bus_message_append(antwort, "a(iiay)", 0);
    if (r >= 0) r = sd_bus_message_append(antwort, "ss", titel.c_str(), "");
    if (r >= 0) r = sd_bus_message_close_container(antwort);
    return r;
}

int sni_fenster(sd_bus*, const char*, const char*, const char*, sd_bus_message* antwort, void*, sd_bus_error*) {
    return sd_bus_message_append(antwort, "i", 0);
}
int sni_ist_menue(sd_bus*, const char*, const char*, const char*, sd_bus_message* antwort, void*, sd_bus_error*) {
    // Tells the host that a click should open the menu. Activate is still answered for hosts that
    // call it all the same.
    return sd_bus_message_append(antwort, "b", 1);
}
int sni_menue(sd_bus*, const char*, const char*, const char*, sd_bus_message* antwort, void*, sd_bus_error*) {
    return sd_bus_message_append(antwort, "o", MENUE_PFAD);
}

// Binds the item's members to their handlers; each handler receives the address of Innen as d. The
// properties marked constant never change. The title, tooltip and picture do, and hosts learn of
// it through the New... signals. Every signal that is emitted has to be declared here.
const sd_bus_vtable SNI_TABELLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", sni_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", sni_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", sni_text, 0, 0),
    SD_BUS_PROPERTY("Status", "s", sni_text, 0, 0),
    SD_BUS_PROPERTY("WindowId", "i", sni_fenster, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", sni_text, 0, 0),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", sni_bild, 0, 0),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", sni_tooltip, 0, 0),
    SD_BUS_PROPERTY("ItemIsMenu", "b", sni_ist_menue, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", sni_menue, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Activate", "ii", "", sni_aktivieren, 0),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", antwort_leer, 0),
    SD_BUS_METHOD("ContextMenu", "ii", "", antwort_leer, 0),
    SD_BUS_METHOD("Scroll", "is", "", antwort_leer, 0),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

// The properties of one item, only those named (all when none are).
int eigenschaften_schreiben(sd_bus_message* m, const Knoten& k, bool wurzel, const std::vector<std::string>& namen) {
    // An empty list of names means that every property is wanted.
    auto gefragt = [&](const char* n) {
        if (namen.empty()) return true;
        for (const auto& x : namen)
            if (x == n) return true;
        return false;
    };
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    // Writes one dictionary entry, a name and a variant. It shares r with the function, so after
    // an error the remaining calls do nothing and the error is returned at the end.
    auto eintrag = [&](const char* n, const char* typ, auto wert) {
        if (r < 0 || !gefragt(n)) return;
        r = sd_bus_message_open_container(m, 'e', "sv");
        if (r >= 0) r = sd_bus_message_append(m, "s", n);
        if (r >= 0) r = sd_bus_message_open_container(m, 'v', typ);
        if (r >= 0) r = sd_bus_message_append(m, typ, wert);
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = sd_bus_message_close_container(m);
    };
    const SymbolPunkt& p = k.punkt;
    // The root has no title either, so it must be tested first or it would be sent as a separator.
    if (wurzel) {
        eintrag("children-display", "s", "submenu");
    } else if (!p.titel) {
        eintrag("type", "s", "separator");
    } else {
        const std::string text = beschriftung(*p.titel);
        eintrag("label", "s", text.c_str());
        // The type "b" reads an int from the variable arguments, hence the cast.
        eintrag("enabled", "b", static_cast<int>(p.aktiv));
        // A ticked or mixed item gets a check mark even when it is not declared as a switch. Mixed
        // wins over ticked and is sent as -1, the value for an indeterminate state.
        if (p.umschalter || p.haken || p.gemischt) {
            eintrag("toggle-type", "s", "checkmark");
            eintrag("toggle-state", "i", p.gemischt ? -1 : (p.haken ? 1 : 0));
        }
        if (!k.kinder.empty()) eintrag("children-display", "s", "submenu");
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

// Writes a node and its descendants as nested structures. A depth of 0 leaves the children out, 1
// gives the direct children, and a negative depth has no limit and stays -1 on the way down. The
// caller must hold the mutex, because the nodes are read in place.
int knoten_schreiben(sd_bus_message* m, const Baum& b, const Knoten& k, int32_t tiefe,
                     const std::vector<std::string>& namen) {
    int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
    if (r >= 0) r = sd_bus_message_append(m, "i", k.nummer);
    if (r >= 0) r = eigenschaften_schreiben(m, k, k.nummer == 0, namen);
    // The array of children is opened and closed even when nothing goes in, since the signature
    // demands it.
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "v");
    if (tiefe != 0) {
        for (size_t kind : k.kinder) {
            if (r < 0) break;
            r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
            if (r >= 0) r = knoten_schreiben(m, b, b.knoten[kind], tiefe < 0 ? -1 : tiefe - 1, namen);
            if (r >= 0) r = sd_bus_message_close_container(m);
        }
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

// Reads an array of strings completely. The read returns 0 at the end of the array; only then may
// the container be left, so that the next argument can be read.
int namen_lesen(sd_bus_message* m, std::vector<std::string>& namen) {
    int r = sd_bus_message_enter_container(m, 'a', "s");
    if (r < 0) return r;
    const char* n = nullptr;
    while ((r = sd_bus_message_read(m, "s", &n)) > 0) namen.emplace_back(n);
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

// Sends the menu below one item together with its revision. The lock covers the lookup and the
// writing, so the number and the tree belong together even if another thread is setting a new
// menu.
int menue_layout(sd_bus_message* m, void* d, sd_bus_error* fehler) {
    Statussymbol::Innen* in = innen_von(d);
    int32_t eltern = 0, tiefe = -1;
    int r = sd_bus_message_read(m, "ii", &eltern, &tiefe);
    std::vector<std::string> namen;
    if (r >= 0) r = namen_lesen(m, namen);
    if (r < 0) return r;
    std::lock_guard lock(in->sperre);
    const Knoten* k = in->baum.finden(eltern);
    // Happens when the host still asks by a number from a menu that has since been replaced.
    if (!k) return sd_bus_error_setf(fehler, "com.canonical.dbusmenu.Error.UnknownId", "no item %d", eltern);
    sd_bus_message* antwort = nullptr;
    r = sd_bus_message_new_method_return(m, &antwort);
    if (r < 0) return r;
    r = sd_bus_message_append(antwort, "u", in->revision);
    if (r >= 0) r = knoten_schreiben(antwort, in->baum, *k, tiefe, namen);
    // The message knows its connection, so none is named. If building it failed, the half-finished
    // reply is dropped and the negative result makes sd-bus answer with an error.
    if (r >= 0) r = sd_bus_send(nullptr, antwort, nullptr);
    sd_bus_message_unref(antwort);
    return r;
}

int menue_gruppe(sd_bus_message* m, void* d, sd_bus_error*) {
    Statussymbol::Innen* in = innen_von(d);
    std::vector<int32_t> nummern;
    int r = sd_bus_message_enter_container(m, 'a', "i");
    if (r < 0) return r;
    int32_t n = 0;
    while ((r = sd_bus_message_read(m, "i", &n)) > 0) nummern.push_back(n);
    if (r < 0) return r;
    r = sd_bus_message_exit_container(m);
    std::vector<std::string> namen;
    if (r >= 0) r = namen_lesen(m, namen);
    if (r < 0) return r;
    std::lock_guard lock(in->sperre);
    // An empty request means all items, the root included.
    if (nummern.empty())
        for (const Knoten& k : in->baum.knoten) nummern.push_back(k.nummer);
    sd_bus_message* antwort = nullptr;
    r = sd_bus_message_new_method_return(m, &antwort);
    if (r < 0) return r;
    r = sd_bus_message_open_container(antwort, 'a', "(ia{sv})");
    for (int32_t nr : nummern) {
        if (r < 0) break;
        const Knoten* k = in->baum.finden(nr);
        // Unknown numbers are left out and do not fail the request, so the host still gets the
        // rest.
        if (!k) continue;
        r = sd_bus_message_open_container(antwort, 'r', "ia{sv}");
        if (r >= 0) r = sd_bus_message_append(antwort, "i", nr);
        if (r >= 0) r = eigenschaften_schreiben(antwort, *k, nr == 0, namen);
        if (r >= 0) r = sd_bus_message_close_container(antwort);
    }
    if (r >= 0) r = sd_bus_message_close_container(antwort);
    if (r >= 0) r = sd_bus_send(nullptr, antwort, nullptr);
    sd_bus_message_unref(antwort);
    return r;
}

int menue_eigenschaft(sd_bus_message* m, void* d, sd_bus_error* fehler) {
    Statussymbol::Innen* in = innen_von(d);
    int32_t nr = 0;
    const char* name = nullptr;
    int r = sd_bus_message_read(m, "is", &nr, &name);
    if (r < 0) return r;
    std::lock_guard lock(in->sperre);
    const Knoten* k = in->baum.finden(nr);
    // Only the label can be asked for one at a time. The root, separators and all other names get
    // the error; their properties go out through the layout and the group query.
    if (nr == 0 || !k || std::strcmp(name, "label") != 0 || !k->punkt.titel)
        return sd_bus_error_setf(fehler, "com.canonical.dbusmenu.Error.UnknownId", "no %s of item %d", name, nr);
    const std::string text = beschriftung(*k->punkt.titel);
    sd_bus_message* antwort = nullptr;
    r = sd_bus_message_new_method_return(m, &antwort);
    if (r < 0) return r;
    r = sd_bus_message_append(antwort, "v", "s", text.c_str());
    if (r >= 0) r = sd_bus_send(nullptr, antwort, nullptr);
    sd_bus_message_unref(antwort);
    return r;
}

// True when the item exists and may be chosen.
bool waehlbar(Statussymbol::Innen* in, int32_t nr) {
    std::lock_guard lock(in->sperre);
    const Knoten* k = in->baum.finden(nr);
    // Refuses the root, separators, disabled items and those that open a submenu. The host may act
    // on an outdated menu, so its own idea of what can be clicked is not enough.
    return nr != 0 && k && k->punkt.titel && k->punkt.aktiv && k->kinder.empty();
}

// waehlbar has released the mutex before the caller's function runs. That function may therefore
// set a new menu or title itself; with the lock still held it would block on the same mutex.
void ereignis(Statussymbol::Innen* in, int32_t nr, const char* art) {
    if (std::strcmp(art, "clicked") == 0 && waehlbar(in, nr) && in->wege.gewaehlt) in->wege.gewaehlt(nr);
    if (std::strcmp(art, "opened") == 0 && nr == 0 && in->wege.oeffnet) in->wege.oeffnet();
}

int menue_ereignis(sd_bus_message* m, void* d, sd_bus_error*) {
    int32_t nr = 0;
    const char* art = nullptr;
    int r = sd_bus_message_read(m, "is", &nr, &art);
    if (r < 0) return r;
    ereignis(innen_von(d), nr, art);
    return sd_bus_reply_method_return(m, "");
}

// Handles several events in one call and returns the numbers that match no item. Such an event
// still passes through ereignis, where the lookup turns a click down.
int menue_ereignisgruppe(sd_bus_message* m, void* d, sd_bus_error*) {
    Statussymbol::Innen* in = innen_von(d);
    int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
    if (r < 0) return r;
    std::vector<int32_t> unbekannt;
    while ((r = sd_bus_message_enter_container(m, 'r', "isvu")) > 0) {
        int32_t nr = 0;
        const char* art = nullptr;
        r = sd_bus_message_read(m, "is", &nr, &art);
        // The event's data and time stamp are not used, but they must be skipped before the
        // structure can be left.
        if (r >= 0) r = sd_bus_message_skip(m, "vu");
        if (r < 0) return r;
        {
            std::lock_guard lock(in->sperre);
            if (!in->baum.finden(nr)) unbekannt.push_back(nr);
        }
        ereignis(in, nr, art);
        r = sd_bus_message_exit_container(m);
        if (r < 0) return r;
    }
    if (r < 0) return r;
    sd_bus_message* antwort = nullptr;
    r = sd_bus_message_new_method_return(m, &antwort);
    if (r < 0) return r;
    r = sd_bus_message_append_array(antwort, 'i', unbekannt.data(), unbekannt.size() * sizeof(int32_t));
    if (r >= 0) r = sd_bus_send(nullptr, antwort, nullptr);
    sd_bus_message_unref(antwort);
    return r;
}

// Announces that the menu is about to open, so the caller can bring it up to date. The reply says
// that no reload is needed; a menu set in the meantime is announced by LayoutUpdated.
int menue_vorher(sd_bus_message* m, void* d, sd_bus_error*) {
    int32_t nr = 0;
    const int r = sd_bus_message_read(m, "i", &nr);
    if (r < 0) return r;
    Statussymbol::Innen* in = innen_von(d);
    if (nr == 0 && in->wege.oeffnet) in->wege.oeffnet();
    return sd_bus_reply_method_return(m, "b", 0);
}

// Calls oeffnet once for the group, whichever items it names, and returns two empty lists: none to
// update, none unknown.
int menue_vorher_gruppe(sd_bus_message* m, void* d, sd_bus_error*) {
    const int r = sd_bus_message_skip(m, "ai");
    if (r < 0) return r;
    Statussymbol::Innen* in = innen_von(d);
    if (in->wege.oeffnet) in->wege.oeffnet();
    return sd_bus_reply_method_return(m, "aiai", 0, 0);
}

int menue_version(sd_bus*, const char*, const char*, const char*, sd_bus_message* antwort, void*, sd_bus_error*) {
    return sd_bus_message_append(antwort, "u", 3u);
}
int menue_text(sd_bus*, const char*, const char*, const char* eigenschaft, sd_bus_message* antwort, void*,
               sd_bus_error*) {
    // Serves two properties: "normal" for Status, and for TextDirection, the only other one bound
    // to it, left to right.
    return sd_bus_message_append(antwort, "s", std::strcmp(eigenschaft, "Status") == 0 ? "normal" : "ltr");
}
int menue_pfade(sd_bus*, const char*, const char*, const char*, sd_bus_message* antwort, void*, sd_bus_error*) {
    return sd_bus_message_append(antwort, "as", 0);
}

// The menu as a second object on the same connection; the item's Menu property points hosts to its
// path. Only LayoutUpdated is ever emitted, so a change of any single item makes the host fetch
// the layout again.
const sd_bus_vtable MENUE_TABELLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", menue_version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", menue_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", menue_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", menue_pfade, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", menue_layout, 0),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", menue_gruppe, 0),
    SD_BUS_METHOD("GetProperty", "is", "v", menue_eigenschaft, 0),
    SD_BUS_METHOD("Event", "isvu", "", menue_ereignis, 0),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", menue_ereignisgruppe, 0),
    SD_BUS_METHOD("AboutToShow", "i", "b", menue_vorher, 0),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", menue_vorher_gruppe, 0),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END,
};

// The property arrives wrapped in a variant. An error, a timeout or an unexpected type counts as
// no host.
int host_antwort(sd_bus_message* m, void* d, sd_bus_error*) {
    Statussymbol::Innen* in = innen_von(d);
    int da = 0;
    if (!sd_bus_message_is_method_error(m, nullptr) && sd_bus_message_enter_container(m, 'v', "b") >= 0 &&
        sd_bus_message_read(m, "b", &da) >= 0) {
        in->host_da = da != 0;
    } else {
        in->host_da = false;
    }
    in->sichtbarkeit_pruefen();
    // Set only after sichtbarkeit_pruefen, so whoever sees a decision also finds steht up to date.
    in->entschieden.store(true);
    return 1;
}

// The watcher's answer to the registration. Acceptance alone decides nothing yet: the question
// about a host follows, and its answer sets entschieden. A refusal ends the matter here.
int registriert(sd_bus_message* m, void* d, sd_bus_error*) {
    Statussymbol::Innen* in = innen_von(d);
    if (sd_bus_message_is_method_error(m, nullptr)) {
        const sd_bus_error* e = sd_bus_message_get_error(m);
        in->protokoll(std::string("Menueleiste: kein Watcher nimmt das Symbol (") + (e && e->name ? e->name : "?") +
                      ") - ohne Symbol");
        in->angenommen = false;
        in->sichtbarkeit_pruefen();
        in->entschieden.store(true);
        return 1;
    }
    in->angenommen = true;
    in->host_fragen();
    return 1;
}

// The watcher or a tray host came or went.
int waechter_signal(sd_bus_message* m, void* d, sd_bus_error*) {
    Statussymbol::Innen* in = innen_von(d);
    if (sd_bus_message_is_signal(m, "org.freedesktop.DBus", "NameOwnerChanged")) {
        const char *name = nullptr, *alt = nullptr, *neu = nullptr;
        if (sd_bus_message_read(m, "sss", &name, &alt, &neu) < 0 || std::strcmp(name, WAECHTER) != 0) return 0;
        // A new owner knows nothing of earlier registrations, so the symbol has to be offered
        // again. An empty new owner means the watcher is gone, and the symbol with it.
        if (neu[0] != '\0') {
            in->registrieren();
        } else {
            in->angenommen = false;
            in->sichtbarkeit_pruefen();
        }
        return 0;
    }
    // Any other signal matched is the watcher's report of a new host. The state is asked for anew
    // and not assumed.
    in->host_fragen();
    return 0;
}

}  // namespace

// Returns at once; the answer comes to registriert on the bus thread. A watcher that starts later
// is caught by waechter_signal.
void Statussymbol::Innen::registrieren() {
    sd_bus_call_method_async(bus, nullptr, WAECHTER, WAECHTER_PFAD, WAECHTER, "RegisterStatusNotifierItem",
                             registriert, this, "s", name.c_str());
}

void Statussymbol::Innen::host_fragen() {
    sd_bus_call_method_async(bus, nullptr, WAECHTER, WAECHTER_PFAD, "org.freedesktop.DBus.Properties", "Get",
                             host_antwort, this, "ss", WAECHTER, "IsStatusNotifierHostRegistered");
}

namespace {

// The notifications service's answer to a balloon: its number, or why not.
int gemeldet(sd_bus_message* m, void* d, sd_bus_error*) {
    Statussymbol::Innen* in = innen_von(d);
    in->blase_unterwegs = false;
    uint32_t nummer = 0;
    if (const sd_bus_error* e = sd_bus_message_get_error(m)) {
        in->protokoll(std::string("Menueleiste: Hinweisblase nicht zugestellt (") + (e->name ? e->name : "?") + ")");
    } else if (sd_bus_message_read(m, "u", &nummer) < 0) {
        in->protokoll("Menueleiste: Hinweisblase - unlesbare Antwort des Benachrichtigungsdienstes");
    }
    // After an error nummer is still 0, which makes the next balloon a new one instead of a
    // replacement.
    in->blase = nummer;
    // The time counts from the service's answer, so a replacing balloon gets its full 6 seconds
    // again.
    if (nummer != 0) in->blase_ende = std::chrono::steady_clock::now() + BLASE_DAUER;
    // A balloon that waited for this answer goes out now.
    in->wecken();
    return 1;
}

}  // namespace

// Takes the pending changes out under the lock and sends them after releasing it, so setters do
// not wait for the bus.
void Statussymbol::Innen::ausstehendes_senden() {
    uint32_t rev = 0;
    bool titel_neu_jetzt = false, bild_neu_jetzt = false;
    std::optional<std::string> text;
    {
        std::lock_guard lock(sperre);
        // Several menu changes become one signal: with revision 4 and 2 as the last announced,
        // only 4 is sent. rev stays 0 when nothing changed.
        if (revision != gemeldete_revision) rev = gemeldete_revision = revision;
        titel_neu_jetzt = std::exchange(titel_neu, false);
        bild_neu_jetzt = std::exchange(bild_neu, false);
        // One Notify at a time: the next replaces the balloon it showed.
        if (!blase_unterwegs && hinweis) text = std::exchange(hinweis, std::nullopt);
    }
    if (rev != 0) sd_bus_emit_signal(bus, MENUE_PFAD, MENUE_SCHNITT, "LayoutUpdated", "ui", rev, 0);
    // The tooltip shows the title too, so both have to be announced.
    if (titel_neu_jetzt) {
        sd_bus_emit_signal(bus, SNI_PFAD, SNI_SCHNITT, "NewTitle", "");
        sd_bus_emit_signal(bus, SNI_PFAD, SNI_SCHNITT, "NewToolTip", "");
    }
    if (bild_neu_jetzt) sd_bus_emit_signal(bus, SNI_PFAD, SNI_SCHNITT, "NewIcon", "");
    if (text) {
        // blase is the number to be replaced; 0 asks for a new balloon. The service is told 6000
        // ms as the display time, and the loop closes the balloon itself after that period too.
        const int r = sd_bus_call_method_async(bus, nullptr, MELDER, MELDER_PFAD, MELDER, "Notify", gemeldet, this,
                                               "susssasa{sv}i", "Vexandrial", blase, "", "Vexandrial", text->c_str(), 0,
                                               0, static_cast<int32_t>(BLASE_DAUER.count() * 1000));
        if (r < 0) {
            protokoll(std::string("Menueleiste: Hinweisblase nicht zugestellt (") + std::strerror(-r) + ")");
        } else {
            // Holds back further balloons until gemeldet has run, because only its answer brings
            // the number the next one has to replace.
            blase_unterwegs = true;
        }
    }
}

// The deadline is cleared first, so the close request is sent once. Its reply is of no interest
// and has no handler.
void Statussymbol::Innen::blase_schliessen_wenn_faellig() {
    if (!blase_ende || std::chrono::steady_clock::now() < *blase_ende) return;
    blase_ende.reset();
    if (blase != 0)
        sd_bus_call_method_async(bus, nullptr, MELDER, MELDER_PFAD, MELDER, "CloseNotification", nullptr, nullptr, "u",
                                 blase);
    blase = 0;
}

// Body of the bus thread. Each round handles incoming messages until none is left, then sends what
// is pending, and finally sleeps until the bus, the eventfd or a deadline wakes it. Failure of the
// bus ends only this thread.
void Statussymbol::Innen::schleife() {
    while (!halt.load()) {
        int r = sd_bus_process(bus, nullptr);
        // A connection can be closed without the processing call reporting an error; this turns
        // that case into one.
        if (r >= 0 && sd_bus_is_open(bus) <= 0) r = -ECONNRESET;
        if (r < 0) {
            protokoll(std::string("Menueleiste: Sitzungsbus weg (") + std::strerror(-r) +
                      ") - kein Symbol mehr, Vexandrial laeuft weiter");
            break;
        }
        // More may be waiting. Sleeping now could leave messages that are already read in sd-bus's
        // queue without poll noticing.
        if (r > 0) continue;
        ausstehendes_senden();
        blase_schliessen_wenn_faellig();
        if (sd_bus_flush(bus) < 0) continue;  // the next process call reports it
        const int ereignisse = sd_bus_get_events(bus);
        uint64_t frist = UINT64_MAX;
        // This is an absolute time on the monotonic clock in microseconds; UINT64_MAX means no
        // deadline. Ignoring it would keep unanswered calls from timing out.
        sd_bus_get_timeout(bus, &frist);
        int warten = -1;
        if (frist != UINT64_MAX) {
            timespec jetzt{};
            clock_gettime(CLOCK_MONOTONIC, &jetzt);
            const uint64_t jetzt_us = static_cast<uint64_t>(jetzt.tv_sec) * 1'000'000 + jetzt.tv_nsec / 1000;
            // Rounded up to whole milliseconds: 400 microseconds give 1, not 0, which would make
            // the loop spin until the deadline. The cap of 60000 keeps the value within int; an
            // early wake-up merely starts another round.
            warten = frist <= jetzt_us ? 0 : static_cast<int>(std::min<uint64_t>((frist - jetzt_us + 999) / 1000, 60'000));
        }
        if (blase_ende) {
            const auto rest = std::chrono::ceil<std::chrono::milliseconds>(*blase_ende - std::chrono::steady_clock::now());
            const int bis_blase = static_cast<int>(std::clamp<int64_t>(rest.count(), 0, 60'000));
            // -1 means waiting without limit, so it must not enter the minimum, where it would
            // always win.
            warten = warten < 0 ? bis_blase : std::min(warten, bis_blase);
        }
        pollfd p[2] = {{sd_bus_get_fd(bus), static_cast<short>(ereignisse < 0 ? POLLIN : ereignisse), 0},
                       {wecker, POLLIN, 0}};
        if (::poll(p, 2, warten) < 0 && errno != EINTR) break;
        if (p[1].revents & POLLIN) {
            uint64_t n = 0;
            // Resets the counter; otherwise poll would return at once from then on. The value does
            // not matter, as the changes themselves are in the fields.
            [[maybe_unused]] const ssize_t g = ::read(wecker, &n, sizeof n);
        }
    }
    // Reached on a requested stop and on a lost bus alike. Without the final entschieden, someone
    // waiting for the first decision would wait forever if the bus broke early.
    bus_da.store(false);
    angenommen = false;
    sichtbarkeit_pruefen();
    entschieden.store(true);
}

// Returns null when there is no bus or the symbol cannot be offered, with the reason in the log.
// Missing watcher or host is no failure here: the object exists and steht becomes true later if
// they appear.
std::unique_ptr<Statussymbol> Statussymbol::starten(SymbolWege wege, std::string titel,
                                                    std::optional<std::string> adresse) {
    auto in = std::make_unique<Innen>();
    in->wege = std::move(wege);
    in->titel = std::move(titel);
    sd_bus* bus = nullptr;
    int r = sitzungsbus_oeffnen(adresse, &bus);
    if (r < 0) {
        in->protokoll(std::string("Menueleiste: kein Sitzungsbus (") + std::strerror(-r) + ") - ohne Symbol");
        return nullptr;
    }
    in->bus = bus;
    sd_bus_set_method_call_timeout(bus, ANTWORTFRIST_US);
    // The process number makes the name unique on the bus, for example
    // org.kde.StatusNotifierItem-4711-1. A second symbol of this process on the same bus would ask
    // for the same name and be refused.
    in->name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
    // The objects and the signal matches are in place before the registration, so a host that asks
    // immediately finds them and no coming or going of the watcher is missed.
    r = sd_bus_add_object_vtable(bus, nullptr, SNI_PFAD, SNI_SCHNITT, SNI_TABELLE, in.get());
    if (r >= 0) r = sd_bus_add_object_vtable(bus, nullptr, MENUE_PFAD, MENUE_SCHNITT, MENUE_TABELLE, in.get());
    if (r >= 0) r = sd_bus_request_name(bus, in->name.c_str(), 0);
    if (r >= 0)
        r = sd_bus_match_signal(bus, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "NameOwnerChanged", waechter_signal, in.get());
    if (r >= 0)
        r = sd_bus_match_signal(bus, nullptr, nullptr, WAECHTER_PFAD, WAECHTER, "StatusNotifierHostRegistered",
                                waechter_signal, in.get());
    in->wecker = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Covers the whole chain above, since r keeps the first error. No thread exists yet, so the
    // connection and the eventfd are released by hand.
    if (r < 0 || in->wecker < 0) {
        in->protokoll(std::string("Menueleiste: Symbol nicht anzubieten (") + std::strerror(r < 0 ? -r : errno) +
                      ") - ohne Symbol");
        sd_bus_flush_close_unref(bus);
        if (in->wecker >= 0) ::close(in->wecker);
        return nullptr;
    }
    // Sent before the thread starts; from then on the connection belongs to that thread alone.
    in->registrieren();
    // The thread works with the bare address. Moving the unique_ptr into the symbol leaves the
    // object where it is.
    Innen* roh = in.get();
    in->faden = std::thread([roh] { roh->schleife(); });
    return std::unique_ptr<Statussymbol>(new Statussymbol(std::move(in)));
}

Statussymbol::Statussymbol(std::unique_ptr<Innen> innen) : innen_(std::move(innen)) {}

// halt is set before the wake-up, so the woken loop sees it. The connection and the eventfd may go
// only after the join, as the thread uses both. For the same reason this must not run inside one
// of the caller's functions: the thread would be joining itself.
Statussymbol::~Statussymbol() {
    innen_->halt.store(true);
    innen_->wecken();
    if (innen_->faden.joinable()) innen_->faden.join();
    sd_bus_flush_close_unref(innen_->bus);
    ::close(innen_->wecker);
}

// Builds the whole tree before taking the lock, so the bus thread waits only for the exchange.
// Every call counts as a change, even with an equal menu.
void Statussymbol::menue_setzen(std::vector<SymbolPunkt> punkte) {
    Baum baum;
    int32_t naechste = groesste(punkte) + 1;
    eintragen(punkte, 0, naechste, baum);
    {
        std::lock_guard lock(innen_->sperre);
        innen_->baum = std::move(baum);
        ++innen_->revision;
    }
    innen_->wecken();
}

void Statussymbol::titel_setzen(std::string titel) {
    {
        std::lock_guard lock(innen_->sperre);
        // An unchanged title is not announced, so it may be set as often as the caller likes.
        if (innen_->titel == titel) return;
        innen_->titel = std::move(titel);
        innen_->titel_neu = true;
    }
    innen_->wecken();
}

void Statussymbol::punkt_setzen(bool verbunden) {
    {
        std::lock_guard lock(innen_->sperre);
        if (innen_->verbunden == verbunden) return;
        innen_->verbunden = verbunden;
        // The picture is not drawn here: the signal makes the host ask for it, and sni_bild draws
        // it from the flag.
        innen_->bild_neu = true;
    }
    innen_->wecken();
}

// True means the text was queued, not that it was shown; a failed delivery appears only in the
// log. A text still waiting is overwritten.
bool Statussymbol::hinweis(std::string text) {
    if (text.empty() || !steht()) return false;
    {
        std::lock_guard lock(innen_->sperre);
        innen_->hinweis = std::move(text);
    }
    innen_->wecken();
    return true;
}

// May be asked from any thread. bus_da makes it false as soon as the loop has ended, even before
// the visibility has been updated.
bool Statussymbol::steht() const { return innen_->steht.load() && innen_->bus_da.load(); }

bool Statussymbol::entschieden() const { return innen_->entschieden.load(); }

// Needs no lock, because the name is set before the thread starts and never changes.
std::string Statussymbol::busname() const { return innen_->name; }

}  // namespace vx::plattform
