/*
 * Plays two desktop services on a D-Bus bus, the tray watcher and the notification service, and
 * acts as a panel that reads and clicks another client's tray menu. A service opens its own
 * connection, claims its name and then leaves the connection to a thread that answers calls until
 * the destructor stops it. The callbacks run on that thread and share what they record with the
 * test's thread under a mutex. The menu functions need neither service: a request opens its own
 * connection, blocks for the answer and closes it again.
 */
#include "tests/werkzeug/traywaechter.h"

#include <poll.h>
#include <systemd/sd-bus.h>

#include <cstring>
#include <stdexcept>

#include "tests/werkzeug/warten.h"

namespace vx::test {

namespace {

constexpr const char* WAECHTER = "org.kde.StatusNotifierWatcher";
constexpr const char* WAECHTER_PFAD = "/StatusNotifierWatcher";

// The result is a started connection the caller must release, or nullptr. The bus client setting
// has to come before the start: it makes sd-bus say Hello to the daemon, without which the
// connection gets no unique name.
sd_bus* verbinden(const std::string& adresse) {
    sd_bus* bus = nullptr;
    int r = sd_bus_new(&bus);
    if (r >= 0) r = sd_bus_set_address(bus, adresse.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_start(bus);
    if (r < 0) {
        if (bus) sd_bus_unref(bus);
        return nullptr;
    }
    return bus;
}

// Serves the bus until `halt` is set.
void bedienen(sd_bus* bus, const std::atomic<bool>& halt) {
    // A positive result means something was handled and more may be queued, so waiting starts once
    // the queue is empty. The wait ends after 50,000 microseconds at the latest, so a set `halt`
    // is noticed within about 50 ms on an idle bus.
    while (!halt.load()) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) return;
        if (r > 0) continue;
        sd_bus_wait(bus, 50'000);
    }
}

// Connected and holding `name` with the vtable at `pfad`; throws otherwise.
sd_bus* dienst_anbieten(const std::string& adresse, const char* pfad, const char* name, const sd_bus_vtable* tabelle,
                        void* daten) {
    sd_bus* bus = verbinden(adresse);
    if (!bus) throw std::runtime_error(std::string(name) + ": kein Bus");
    // The object goes up before the name is requested, so a client that sees the name appear also
    // finds the object. `name` serves as interface name too. With flags 0 the request neither
    // queues nor replaces: a name already owned is an error and ends in the exception.
    int r = sd_bus_add_object_vtable(bus, nullptr, pfad, name, tabelle, daten);
    if (r >= 0) r = sd_bus_request_name(bus, name, 0);
    if (r < 0) {
        sd_bus_flush_close_unref(bus);
        throw std::runtime_error(std::string(name) + ": " + std::strerror(-r));
    }
    return bus;
}

}  // namespace

// Static functions in the shape sd-bus calls. Being nested gives them access to the private
// members, and `daten` is the object pointer handed over with the vtable.
struct Traywaechter::Rueckrufe {
    static int registrieren(sd_bus_message* m, void* daten, sd_bus_error*) {
        auto& w = *static_cast<Traywaechter*>(daten);
        const char* dienst = nullptr;
        const int r = sd_bus_message_read(m, "s", &dienst);
        if (r < 0) return r;
        {
            // `dienst` points into the message, so the entry is stored as a copy. It is the name
            // the caller passed, not its sender address, and a repeated registration adds a second
            // entry.
            std::lock_guard lock(w.sperre_);
            w.eintraege_.emplace_back(dienst);
        }
        return sd_bus_reply_method_return(m, "");
    }
    static int host_da(sd_bus*, const char*, const char*, const char*, sd_bus_message* antwort, void* daten,
                       sd_bus_error*) {
        // No lock is needed: the value is set before the thread starts and does not change
        // afterwards. sd-bus takes a "b" as an int.
        return sd_bus_message_append(antwort, "b", static_cast<int>(static_cast<Traywaechter*>(daten)->host_da_));
    }
    static int liste(sd_bus*, const char*, const char*, const char*, sd_bus_message* antwort, void* daten,
                     sd_bus_error*) {
        auto& w = *static_cast<Traywaechter*>(daten);
        // The lock is held while the array is written, since another thread may be copying the
        // list. With no entries the reply is an empty array, not an error.
        std::lock_guard lock(w.sperre_);
        int r = sd_bus_message_open_container(antwort, 'a', "s");
        for (const auto& e : w.eintraege_)
            if (r >= 0) r = sd_bus_message_append(antwort, "s", e.c_str());
        if (r >= 0) r = sd_bus_message_close_container(antwort);
        return r;
    }
    static int version(sd_bus*, const char*, const char*, const char*, sd_bus_message* antwort, void*,
                       sd_bus_error*) {
        return sd_bus_message_append(antwort, "i", 0);
    }
};

namespace {
// sd-bus keeps pointing at this table while the object is registered, so it has static storage.
// The signatures must agree with what the callbacks read and append.
const sd_bus_vtable WAECHTER_TABELLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", Traywaechter::Rueckrufe::registrieren, 0),
    SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", Traywaechter::Rueckrufe::host_da, 0, 0),
    SD_BUS_PROPERTY("RegisteredStatusNotifierItems", "as", Traywaechter::Rueckrufe::liste, 0, 0),
    SD_BUS_PROPERTY("ProtocolVersion", "i", Traywaechter::Rueckrufe::version, 0, 0),
    SD_BUS_SIGNAL("StatusNotifierHostRegistered", "", 0),
    SD_BUS_VTABLE_END};
}  // namespace

Traywaechter::Traywaechter(const std::string& adresse, bool host_da) : host_da_(host_da) {
    // The name is held before the thread exists, so a failure throws with nothing to join. From
    // here until the join only the thread uses the connection, as an sd_bus must not be used from
    // two threads at once.
    bus_ = dienst_anbieten(adresse, WAECHTER_PFAD, WAECHTER, WAECHTER_TABELLE, this);
    faden_ = std::thread([this] { bedienen(static_cast<sd_bus*>(bus_), halt_); });
}

Traywaechter::~Traywaechter() {
    halt_.store(true);
    // Joining comes before closing, because the loop works on the connection until it sees
    // `halt_`.
    faden_.join();
    sd_bus_flush_close_unref(static_cast<sd_bus*>(bus_));
}

struct Meldedienst::Rueckrufe {
    static int zeigen(sd_bus_message* m, void* daten, sd_bus_error*) {
        auto& d = *static_cast<Meldedienst*>(daten);
        Meldung g;
        const char *programm = nullptr, *symbol = nullptr, *titel = nullptr, *text = nullptr;
        int r = sd_bus_message_read(m, "susss", &programm, &g.ersetzt, &symbol, &titel, &text);
        // Arguments are read in order, so the actions and hints have to be skipped to reach the
        // timeout behind them.
        if (r >= 0) r = sd_bus_message_skip(m, "asa{sv}");
        if (r >= 0) r = sd_bus_message_read(m, "i", &g.frist_ms);
        if (r < 0) return r;
        g.programm = programm;
        g.titel = titel;
        g.text = text;
        {
            std::lock_guard lock(d.sperre_);
            // A replacement keeps the number it replaces but is still stored as a further entry.
            // Two new balloons get 1 and 2, a replacement of 1 answers 1 and makes three entries,
            // and the next new one gets 4. Zero is not handed out, since it means no replacement.
            g.nummer = g.ersetzt != 0 ? g.ersetzt : static_cast<uint32_t>(d.meldungen_.size() + 1);
            d.meldungen_.push_back(g);
        }
        return sd_bus_reply_method_return(m, "u", g.nummer);
    }
    static int schliessen(sd_bus_message* m, void* daten, sd_bus_error*) {
        auto& d = *static_cast<Meldedienst*>(daten);
        uint32_t nummer = 0;
        const int r = sd_bus_message_read(m, "u", &nummer);
        if (r < 0) return r;
        {
            std::lock_guard lock(d.sperre_);
            // The number is noted as received, whether or not it was ever given out, and the
            // recorded balloons stay as they are.
            d.geschlossen_.push_back(nummer);
        }
        return sd_bus_reply_method_return(m, "");
    }
};

namespace {
constexpr const char* MELDER = "org.freedesktop.Notifications";
const sd_bus_vtable MELDER_TABELLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", Meldedienst::Rueckrufe::zeigen, 0),
    SD_BUS_METHOD("CloseNotification", "u", "", Meldedienst::Rueckrufe::schliessen, 0),
    SD_BUS_VTABLE_END};
}  // namespace

Meldedienst::Meldedienst(const std::string& adresse) {
    bus_ = dienst_anbieten(adresse, "/org/freedesktop/Notifications", MELDER, MELDER_TABELLE, this);
    faden_ = std::thread([this] { bedienen(static_cast<sd_bus*>(bus_), halt_); });
}

Meldedienst::~Meldedienst() {
    halt_.store(true);
    faden_.join();
    sd_bus_flush_close_unref(static_cast<sd_bus*>(bus_));
}

std::vector<Meldedienst::Meldung> Meldedienst::meldungen() {
    // The caller gets a copy, which it can walk through while the service thread keeps appending.
    std::lock_guard lock(sperre_);
    return meldungen_;
}

std::vector<uint32_t> Meldedienst::geschlossen() {
    std::lock_guard lock(sperre_);
    return geschlossen_;
}

std::vector<std::string> Traywaechter::eintraege() {
    std::lock_guard lock(sperre_);
    return eintraege_;
}

bool Traywaechter::warten_auf_eintrag(std::chrono::milliseconds frist) {
    // Polls through eintraege(), which holds the lock just for the copy, so the service thread can
    // register items between polls.
    return warten_bis([&] { return !eintraege().empty(); }, frist);
}

namespace {

// Properties of one menu node. One that is missing from the message keeps its starting value, so
// an item that does not mention "enabled" counts as enabled.
struct Gelesen {
    std::string label, typ, toggle;
    int enabled = 1;
    int32_t zustand = 0;
};

// Reads one variant: it peeks at the type inside, enters, takes the value if the key is of
// interest and leaves again. Returns a negative errno on failure.
int wert_lesen(sd_bus_message* m, const std::string& schluessel, Gelesen& g) {
    char art = 0;
    const char* inhalt = nullptr;
    int r = sd_bus_message_peek_type(m, &art, &inhalt);
    if (r < 0) return r;
    r = sd_bus_message_enter_container(m, 'v', inhalt);
    if (r < 0) return r;
    if (std::strcmp(inhalt, "s") == 0) {
        const char* s = nullptr;
        r = sd_bus_message_read(m, "s", &s);
        if (schluessel == "label") g.label = s;
        if (schluessel == "type") g.typ = s;
        if (schluessel == "toggle-type") g.toggle = s;
    } else if (std::strcmp(inhalt, "b") == 0) {
        // sd-bus writes a "b" into an int, so a C++ bool would be too small here.
        int b = 0;
        r = sd_bus_message_read(m, "b", &b);
        if (schluessel == "enabled") g.enabled = b;
    } else if (std::strcmp(inhalt, "i") == 0) {
        int32_t i = 0;
        r = sd_bus_message_read(m, "i", &i);
        if (schluessel == "toggle-state") g.zustand = i;
    } else {
        // Values of other types must still be consumed, because a container can't be left before
        // its end.
        r = sd_bus_message_skip(m, inhalt);
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

std::string ohne_mnemonik(const std::string& t) {
    std::string aus;
    for (size_t i = 0; i < t.size(); ++i) {
        // A doubled underscore stands for one literal underscore: "a__b" becomes "a_b". A single
        // one is kept.
        if (t[i] == '_' && i + 1 < t.size() && t[i + 1] == '_') ++i;
        aus += t[i];
    }
    return aus;
}

// Reads one node of the layout and, by recursion, its children. A node's line is added before
// those of its children, so the list runs from top to bottom as the open menu would. The root adds
// no line.
int knoten_lesen(sd_bus_message* m, const std::string& einrueckung, bool wurzel, std::vector<Trayeintrag>& aus) {
    int r = sd_bus_message_enter_container(m, 'r', "ia{sv}av");
    if (r < 0) return r;
    int32_t nummer = 0;
    r = sd_bus_message_read(m, "i", &nummer);
    if (r < 0) return r;
    Gelesen g;
    r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0) return r;
    // Entering gives a positive value for an entry, 0 at the end of the array and a negative one
    // on failure, so `r` after the loop tells the end from an error.
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* schluessel = nullptr;
        r = sd_bus_message_read(m, "s", &schluessel);
        if (r >= 0) r = wert_lesen(m, schluessel, g);
        if (r >= 0) r = sd_bus_message_exit_container(m);
        if (r < 0) return r;
    }
    if (r < 0) return r;
    r = sd_bus_message_exit_container(m);
    if (r < 0) return r;
    if (!wurzel) {
        std::string zeile = einrueckung;
        if (g.typ == "separator") {
            zeile += "---";
        } else {
            // The mark comes before the brackets of a disabled item: at indentation "  ", a
            // checked and disabled "Ton" becomes "  [x] (Ton)".
            if (g.toggle == "checkmark" && g.zustand == 1) zeile += "[x] ";
            if (g.toggle == "checkmark" && g.zustand == -1) zeile += "[-] ";
            const std::string t = ohne_mnemonik(g.label);
            zeile += g.enabled ? t : "(" + t + ")";
        }
        aus.push_back({nummer, zeile});
    }
    r = sd_bus_message_enter_container(m, 'a', "v");
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'v', "(ia{sv}av)")) > 0) {
        // Children of the root stay at the left edge, and deeper levels gain two spaces apiece.
        r = knoten_lesen(m, wurzel ? einrueckung : einrueckung + "  ", false, aus);
        if (r >= 0) r = sd_bus_message_exit_container(m);
        if (r < 0) return r;
    }
    if (r < 0) return r;
    r = sd_bus_message_exit_container(m);
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

}  // namespace

std::vector<Trayeintrag> traymenue_lesen(const std::string& adresse, const std::string& busname) {
    sd_bus* bus = verbinden(adresse);
    if (!bus) return {};
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message* antwort = nullptr;
    std::vector<Trayeintrag> aus;
    // Asks for the root (0), all levels (-1) and, with an empty name list, all properties.
    int r = sd_bus_call_method(bus, busname.c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout", &e, &antwort,
                               "iias", 0, -1, 0);
    uint32_t revision = 0;
    if (r >= 0) r = sd_bus_message_read(antwort, "u", &revision);
    if (r >= 0) r = knoten_lesen(antwort, "", true, aus);
    // A failure halfway drops the lines read so far, so a caller never gets part of a menu.
    if (r < 0) aus.clear();
    sd_bus_message_unref(antwort);
    sd_bus_error_free(&e);
    sd_bus_flush_close_unref(bus);
    return aus;
}

std::vector<std::string> traymenue_zeilen(const std::string& adresse, const std::string& busname) {
    std::vector<std::string> aus;
    for (const auto& e : traymenue_lesen(adresse, busname)) aus.push_back(e.zeile);
    return aus;
}

bool traymenue_klicken(const std::string& adresse, const std::string& busname, int32_t nummer) {
    sd_bus* bus = verbinden(adresse);
    if (!bus) return false;
    sd_bus_error e = SD_BUS_ERROR_NULL;
    // The variant takes two arguments, its type "i" and the value 0; the last 0u is the timestamp.
    // The call waits for the reply even though its content is not fetched.
    const int r = sd_bus_call_method(bus, busname.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event", &e, nullptr,
                                     "isvu", nummer, "clicked", "i", 0, 0u);
    sd_bus_error_free(&e);
    sd_bus_flush_close_unref(bus);
    return r >= 0;
}

bool traymenue_klicken(const std::string& adresse, const std::string& busname, const std::string& zeile) {
    // The menu is read afresh to find the number. The text must match the whole flattened line,
    // indentation and marks included, as in "  [x] Ton".
    for (const auto& e : traymenue_lesen(adresse, busname))
        if (e.zeile == zeile) return traymenue_klicken(adresse, busname, e.nummer);
    return false;
}

std::string traysymbol_text(const std::string& adresse, const std::string& busname, const char* eigenschaft) {
    sd_bus* bus = verbinden(adresse);
    if (!bus) return {};
    sd_bus_error e = SD_BUS_ERROR_NULL;
    char* wert = nullptr;
    const int r = sd_bus_get_property_string(bus, busname.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                             eigenschaft, &e, &wert);
    std::string aus = r >= 0 && wert ? wert : "";
    // sd-bus allocates the string and the caller frees it, after the copy above; on failure the
    // pointer is still null, which free accepts.
    std::free(wert);
    sd_bus_error_free(&e);
    sd_bus_flush_close_unref(bus);
    return aus;
}

}  // namespace vx::test
