/*
 * Reads and clicks the menu of another program over D-Bus, one method call per function. Each call
 * opens a Leitung, checks that it holds a bus, and keeps the reply and the error in an Anruf. For
 * reading, the reply is walked recursively: traymenue_knoten enters an item, hands each property
 * to traymenue_eigenschaft and then descends into the children. The message is a cursor shared by
 * these functions, so containers must be entered, read to their end and left in strict order.
 */
#include "plattform/traymenue.h"

#include <cstring>
#include <utility>

#include "plattform/sitzungsbus.h"

namespace vx::plattform {

namespace {

constexpr const char* TRAYMENUE_PFAD = "/MenuBar";
constexpr const char* TRAYMENUE_SCHNITT = "com.canonical.dbusmenu";
// In microseconds, so a program that does not answer holds the caller for at most 5 s per method
// call.
constexpr uint64_t TRAYMENUE_FRIST_US = 5'000'000;

// A connection of its own, closed at the end of the call.
class Leitung {
public:
    // Afterwards either bus_ is set or fehler_ says why not. A connection whose timeout could not
    // be set is dropped too, so callers need to test only bus().
    explicit Leitung(const std::optional<std::string>& adresse) {
        int r = sitzungsbus_oeffnen(adresse, &bus_);
        if (r >= 0) r = sd_bus_set_method_call_timeout(bus_, TRAYMENUE_FRIST_US);
        if (r < 0) {
            fehler_ = std::string("kein Sitzungsbus (") + std::strerror(-r) + ")";
            if (bus_) sd_bus_unref(bus_);
            bus_ = nullptr;
        }
    }
    ~Leitung() {
        if (bus_) sd_bus_flush_close_unref(bus_);
    }
    Leitung(const Leitung&) = delete;
    Leitung& operator=(const Leitung&) = delete;
    sd_bus* bus() const { return bus_; }
    const std::string& fehler() const { return fehler_; }

private:
    sd_bus* bus_ = nullptr;
    std::string fehler_;
};

// Owns what one method call leaves behind, so that each return path frees the error and the reply.
struct Anruf {
    sd_bus_error fehler = SD_BUS_ERROR_NULL;
    sd_bus_message* antwort = nullptr;
    ~Anruf() {
        sd_bus_error_free(&fehler);
        sd_bus_message_unref(antwort);
    }
    std::string text(const char* was, int r) const {
        // The error message from the bus or the other program says more than the errno text, which
        // is used only when there is none.
        return std::string(was) + ": " + (fehler.message ? fehler.message : std::strerror(-r));
    }
};

// The label as shown: "__" is an underscore, a single "_" marks a mnemonic.
std::string ohne_kuerzelmarken(std::string_view t) {
    // Example: "_Datei__neu" becomes "Datei_neu". The first underscore is dropped, and of the pair
    // one is kept and the other skipped by the extra ++i. A lone underscore at the end is dropped
    // as well.
    std::string aus;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '_') {
            if (i + 1 < t.size() && t[i + 1] == '_') {
                aus += '_';
                ++i;
            }
            continue;
        }
        aus += t[i];
    }
    return aus;
}

// One property of an item into the item; properties it does not know are
// skipped.
int traymenue_eigenschaft(sd_bus_message* m, std::string_view schluessel, SymbolPunkt& p, bool& trenner) {
    // The variant's content type must be known before it can be entered, so it is peeked at first.
    // The value is then read by that type, and a known key with an unexpected type changes
    // nothing.
    char art = 0;
    const char* inhalt = nullptr;
    int r = sd_bus_message_peek_type(m, &art, &inhalt);
    if (r < 0) return r;
    if (art != 'v' || inhalt == nullptr) return -EBADMSG;
    r = sd_bus_message_enter_container(m, 'v', inhalt);
    if (r < 0) return r;
    if (std::strcmp(inhalt, "s") == 0) {
        const char* s = nullptr;
        r = sd_bus_message_read(m, "s", &s);
        if (r >= 0 && schluessel == "label") p.titel = ohne_kuerzelmarken(s);
        if (r >= 0 && schluessel == "type") trenner = std::strcmp(s, "separator") == 0;
        if (r >= 0 && schluessel == "toggle-type") p.umschalter = std::strcmp(s, "checkmark") == 0;
    } else if (std::strcmp(inhalt, "b") == 0) {
        // sd-bus stores a D-Bus boolean in an int, so a bool here would be too small for what it
        // writes.
        int b = 0;
        r = sd_bus_message_read(m, "b", &b);
        if (r >= 0 && schluessel == "enabled") p.aktiv = b != 0;
    } else if (std::strcmp(inhalt, "i") == 0) {
        int32_t i = 0;
        r = sd_bus_message_read(m, "i", &i);
        if (r >= 0 && schluessel == "toggle-state") {
            // 1 is checked and -1 is mixed; other values leave both flags false.
            p.haken = i == 1;
            p.gemischt = i == -1;
        }
    } else {
        // An unused value must still be consumed, because a container can be left only after its
        // contents have been read.
        r = sd_bus_message_skip(m, inhalt);
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

// One item "(ia{sv}av)" with its submenu; `anzahl` counts every item read.
int traymenue_knoten(sd_bus_message* m, int tiefe, size_t& anzahl, SymbolPunkt& p) {
    // The root (depth 0) is no item of the menu.
    if (tiefe > TRAYMENUE_TIEFE_HOECHSTENS || (tiefe > 0 && ++anzahl > TRAYMENUE_PUNKTE_HOECHSTENS)) return -E2BIG;
    int r = sd_bus_message_enter_container(m, 'r', "ia{sv}av");
    if (r >= 0) r = sd_bus_message_read(m, "i", &p.nummer);
    if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0) return r;
    // No title means that no label has been seen yet; the check after the loop depends on telling
    // this from an empty label.
    p.titel.reset();
    bool trenner = false;
    // Entering yields a positive value for an entry, 0 at the end of the array and a negative
    // value on error. The loop therefore ends with r at 0 or below, and the next step runs only
    // for 0.
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* schluessel = nullptr;
        r = sd_bus_message_read(m, "s", &schluessel);
        if (r >= 0) r = traymenue_eigenschaft(m, schluessel, p, trenner);
        if (r >= 0) r = sd_bus_message_exit_container(m);
        if (r < 0) return r;
    }
    if (r >= 0) r = sd_bus_message_exit_container(m);
    if (r < 0) return r;
    // A separator shows no title, and an item without a label is shown empty.
    if (trenner) p.titel.reset();
    else if (!p.titel) p.titel = std::string();
    // Each child is wrapped in a variant that holds the same structure as its parent, which is
    // what makes the recursion possible.
    r = sd_bus_message_enter_container(m, 'a', "v");
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'v', "(ia{sv}av)")) > 0) {
        SymbolPunkt kind;
        r = traymenue_knoten(m, tiefe + 1, anzahl, kind);
        if (r >= 0) r = sd_bus_message_exit_container(m);
        if (r < 0) return r;
        p.unter.push_back(std::move(kind));
    }
    if (r >= 0) r = sd_bus_message_exit_container(m);
    if (r >= 0) r = sd_bus_message_exit_container(m);
    return r;
}

}  // namespace

Ergebnis<std::vector<SymbolPunkt>> traymenue_lesen(const std::string& busname,
                                                   const std::optional<std::string>& adresse) {
    // Declared before the Anruf, so it is destroyed after it: the reply is released before the
    // connection closes.
    const Leitung l(adresse);
    if (!l.bus()) return Fehler{l.fehler()};
    Anruf a;
    // Asks for the children of item 0, the root, with depth -1 for the whole tree and an empty
    // list of property names, which stands for all properties.
    int r = sd_bus_call_method(l.bus(), busname.c_str(), TRAYMENUE_PFAD, TRAYMENUE_SCHNITT, "GetLayout", &a.fehler,
                               &a.antwort, "iias", 0, -1, 0);
    if (r < 0) return Fehler{a.text("GetLayout", r)};
    uint32_t revision = 0;
    r = sd_bus_message_read(a.antwort, "u", &revision);
    SymbolPunkt wurzel;
    // One counter for the whole tree, not one per submenu: the 1024th item still passes, the
    // 1025th ends the reading with -E2BIG.
    size_t anzahl = 0;
    if (r >= 0) r = traymenue_knoten(a.antwort, 0, anzahl, wurzel);
    if (r == -E2BIG) return Fehler{"Menue groesser als erlaubt"};
    if (r < 0) return Fehler{std::string("GetLayout: unlesbare Antwort (") + std::strerror(-r) + ")"};
    // Only the root's children are the menu. The explicit move is needed because a member of a
    // local is not moved by itself on return.
    return std::move(wurzel.unter);
}

Status traymenue_klicken(const std::string& busname, int32_t nummer, const std::optional<std::string>& adresse) {
    const Leitung l(adresse);
    if (!l.bus()) return Fehler{l.fehler()};
    Anruf a;
    // The variant in "isvu" takes two arguments, its type "i" and the value 0; the final 0u is the
    // timestamp. The call waits for the reply, so an error from the other side reaches the caller.
    const int r = sd_bus_call_method(l.bus(), busname.c_str(), TRAYMENUE_PFAD, TRAYMENUE_SCHNITT, "Event", &a.fehler,
                                     &a.antwort, "isvu", nummer, "clicked", "i", 0, 0u);
    if (r < 0) return Fehler{a.text("Event", r)};
    return erfolg();
}

}  // namespace vx::plattform
