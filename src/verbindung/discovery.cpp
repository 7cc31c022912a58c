/*
 * Listens for announcements of devices on the local network and answers which of them can be
 * offered now. The listener binds a UDP socket, parses each datagram and stores the result under
 * the list's lock, keyed by address and announced video port. Old entries are not removed by age:
 * the queries leave them out when they read, and one is erased only to make room in a full map.
 * The queries and the storing function do not lock, so their caller must hold the lock.
 */
#include "src/verbindung/discovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "draht/draht.h"
#include "src/kern/datenordner.h"
#include "src/kern/geraetename.h"
#include "src/kern/identitaet.h"
#include "src/kern/protokoll.h"

namespace vx {

namespace {

using std::chrono::duration_cast;
using std::chrono::seconds;

constexpr auto BINDE_ABSTAND = seconds(5);
constexpr auto EIGENE_ID_ABSTAND = seconds(5);
constexpr int64_t SICHTBAR_SEKUNDEN = 9;

// Age in whole seconds at most 9; a clock that reads earlier counts as young.
bool juenger_als_zehn(Zeitpunkt zuletzt, Zeitpunkt jetzt) {
    if (jetzt < zuletzt) return true;
    // The cast drops fractions: 9.9 s counts as 9 and is still young, 10.0 s counts as 10 and is
    // not.
    return duration_cast<seconds>(jetzt - zuletzt).count() <= SICHTBAR_SEKUNDEN;
}

bool sichtbar(const Geraeteliste& liste, const GefundenesGeraet& g, Zeitpunkt jetzt) {
    if (!juenger_als_zehn(g.zuletzt, jetzt)) return false;
    // An entry is hidden as this device only when both IDs are known; without an own ID, or for an
    // entry without one, it stays visible.
    return !(liste.eigene_id && g.geraete_id && *liste.eigene_id == *g.geraete_id);
}

bool nach_name_und_adresse(const GefundenesGeraet& a, const GefundenesGeraet& b) {
    if (a.name != b.name) return a.name < b.name;  // byte-wise, prefix first
    return a.adresse < b.adresse;
}

// Makes room for a new address when the map is full: the entry heard
// longest ago goes.
void platz_schaffen(Geraeteliste& liste) {
    if (liste.geraete.size() < GERAETELISTE_GRENZE) return;
    // The map holds at least GERAETELISTE_GRENZE entries here, so the search cannot return end(),
    // which erase would not accept.
    auto aeltester = std::min_element(liste.geraete.begin(), liste.geraete.end(),
                                      [](const auto& a, const auto& b) { return a.second.zuletzt < b.second.zuletzt; });
    liste.geraete.erase(aeltester);
}

// Every family but IPv6 is read as IPv4. The twelve unused address bytes then stay zero, which the
// defaulted equality needs, as it compares all sixteen.
Netzadresse aus_sockaddr(const sockaddr_storage& sa) {
    Netzadresse a;
    if (sa.ss_family == AF_INET6) {
        const auto& s6 = reinterpret_cast<const sockaddr_in6&>(sa);
        a.v6 = true;
        std::memcpy(a.ip.data(), &s6.sin6_addr, 16);
        a.scope = s6.sin6_scope_id;
        a.port = ntohs(s6.sin6_port);
    } else {
        const auto& s4 = reinterpret_cast<const sockaddr_in&>(sa);
        std::memcpy(a.ip.data(), &s4.sin_addr, 4);
        a.port = ntohs(s4.sin_port);
    }
    return a;
}

void eigene_id_auffrischen(Geraeteliste& liste) {
    std::optional<uint32_t> id;
    // The key is loaded before the lock is taken, so users of the list do not wait for it. When
    // loading fails the own ID is cleared, and this device's own announcements are then no longer
    // filtered.
    if (auto schluessel = hostschluessel_laden()) id = draht::geraete_id_berechnen(*schluessel);
    std::lock_guard lock(liste.sperre);
    liste.eigene_id = id;
}

// Binds the datagram socket, retrying every 5 s; -1 only when halted.
int binden(uint16_t port, const std::stop_token& halt) {
    bool gescheitert = false;
    while (!halt.stop_requested()) {
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int fehler = errno;
        if (fd >= 0) {
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(port);
            sa.sin_addr.s_addr = htonl(INADDR_ANY);
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) {
                if (gescheitert)
                    protokoll_schreiben(0, "Erkennung: UDP-Port " + std::to_string(port) +
                                               " jetzt frei - die Geraeteliste fuellt sich");
                return fd;
            }
            // Kept before close, which may overwrite errno.
            fehler = errno;
            ::close(fd);
        }
        // The failure is logged once, not on each retry; the message that the port is free again
        // appears only after such a failure.
        if (!gescheitert) {
            protokoll_schreiben(0, "Erkennung: UDP-Port " + std::to_string(port) + " nicht verfuegbar (" +
                                       fehlertext_einzeilig(std::error_code(fehler, std::system_category())) +
                                       ") - die Geraeteliste bleibt leer, neuer Versuch alle " +
                                       std::to_string(BINDE_ABSTAND.count()) + " s");
            gescheitert = true;
        }
        // Sleep in short steps so that a halt is seen soon; the step in
        // milliseconds, as a fiftieth of whole seconds would be zero.
        constexpr auto schritt = std::chrono::duration_cast<std::chrono::milliseconds>(BINDE_ABSTAND) / 50;
        static_assert(schritt.count() > 0);
        // Fifty steps of 100 ms make up the 5 s, so a halt is noticed after about a tenth of a
        // second.
        for (int i = 0; i < 50 && !halt.stop_requested(); ++i) std::this_thread::sleep_for(schritt);
    }
    return -1;
}

}  // namespace

// This text is also the key of the device map, so two addresses must differ in it to be kept
// apart. A zone index goes inside the brackets, as in "[fe80::1%3]:9001".
std::string Netzadresse::text() const {
    char puffer[INET6_ADDRSTRLEN] = {};
    if (!v6) {
        ::inet_ntop(AF_INET, ip.data(), puffer, sizeof puffer);
        return std::string(puffer).append(":").append(std::to_string(port));
    }
    ::inet_ntop(AF_INET6, ip.data(), puffer, sizeof puffer);
    // Appended piece by piece: `"[" + text` makes GCC 12 at -O3 report a false -Wrestrict.
    std::string text = "[";
    text.append(puffer);
    if (scope != 0) text.append("%").append(std::to_string(scope));
    return text.append("]:").append(std::to_string(port));
}

// The zone index is the last tie-break, so two link-local addresses that differ only in their zone
// do not count as equivalent.
bool Netzadresse::operator<(const Netzadresse& b) const {
    if (v6 != b.v6) return !v6;
    int v = std::memcmp(ip.data(), b.ip.data(), v6 ? 16 : 4);
    if (v != 0) return v < 0;
    if (port != b.port) return port < b.port;
    return scope < b.scope;
}

std::optional<Bekanntgabe> bekanntgabe_lesen(ByteSpan datagramm) {
    ByteLeser l(datagramm);
    ByteSpan magie;
    uint8_t fassung = 0, n = 0;
    Bekanntgabe b;
    // The fixed head is 8 bytes: 4 of magic, 1 version, 2 port in little-endian order, 1 name
    // length.
    if (!l.bytes(4, magie) || !l.u8(fassung) || !l.u16le(b.videoport) || !l.u8(n)) return std::nullopt;
    if (!std::equal(magie.begin(), magie.end(), draht::KENNUNG_BEKANNTGABE.begin()) ||
        fassung != draht::BEKANNTGABE_FASSUNG)
        return std::nullopt;
    ByteSpan name;
    // A name that cannot be read in full voids the whole datagram, whereas a bad ID block further
    // down costs only the ID.
    if (!l.bytes(n, name)) return std::nullopt;
    b.name = geraetename_saeubern(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));

    // The ID block needs all six bytes; an ID out of range voids the block.
    uint8_t art = 0, frage = 0;
    uint32_t id = 0;
    // The six bytes are 1 for the kind, 4 for the ID and 1 for the last field. Both values are
    // stored together, so without a valid ID fragefenster stays 0.
    if (l.rest() >= 6 && l.u8(art) && art == 1 && l.u32le(id) && l.u8(frage) && id <= GERAETE_ID_GRENZE) {
        b.geraete_id = id;
        b.fragefenster = frage;
    }
    return b;
}

void bekanntgabe_eintragen(Geraeteliste& liste, ByteSpan datagramm, const Netzadresse& absender,
                           Zeitpunkt jetzt) {
    auto b = bekanntgabe_lesen(datagramm);
    if (!b) return;
    Netzadresse adresse = absender;
    // The sender's source port is dropped, so a host that announces from changing ports keeps one
    // entry, while two video ports on one address give two.
    adresse.port = b->videoport;
    std::string schluessel = adresse.text();

    // The start of presence survives only when the same ID is heard again in time. Heard at 0, 4
    // and 8 s it stays 0; after silence until 20 s it becomes 20.
    Zeitpunkt seit = jetzt;
    auto alt = liste.geraete.find(schluessel);
    if (alt != liste.geraete.end()) {
        if (alt->second.geraete_id == b->geraete_id && juenger_als_zehn(alt->second.zuletzt, jetzt))
            seit = alt->second.seit;
    } else {
        // Only a new address may push out another entry; a refresh of a known one leaves the rest
        // of a full map alone.
        platz_schaffen(liste);
    }
    liste.geraete[schluessel] = GefundenesGeraet{std::move(b->name), jetzt, adresse, b->geraete_id, seit,
                                                 b->fragefenster};
}

std::vector<GefundenesGeraet> gefundene_hosts_durchgehen(const Geraeteliste& liste, Zeitpunkt jetzt) {
    std::vector<GefundenesGeraet> aus;
    for (const auto& [_, g] : liste.geraete)
        if (sichtbar(liste, g, jetzt)) aus.push_back(g);
    return aus;
}

std::vector<GefundenesGeraet> geraeteliste_sammeln(const Geraeteliste& liste, Zeitpunkt jetzt) {
    auto zeilen = gefundene_hosts_durchgehen(liste, jetzt);
    std::stable_sort(zeilen.begin(), zeilen.end(), nach_name_und_adresse);
    return zeilen;
}

std::optional<GefundenesGeraet> geraet_nach_id(const Geraeteliste& liste, uint32_t id, Zeitpunkt jetzt) {
    std::optional<GefundenesGeraet> best;
    for (auto& g : geraeteliste_sammeln(liste, jetzt)) {
        if (g.geraete_id != id) continue;
        // Of two entries heard at the same moment, the later one in sorted order wins. Moving out
        // of g is harmless, since the sorted list holds copies.
        if (!best || g.zuletzt >= best->zuletzt) best = std::move(g);
    }
    return best;
}

void erkennung_lauschen(std::shared_ptr<Geraeteliste> liste, uint16_t port, std::stop_token halt) {
    int fd = binden(port, halt);
    if (fd < 0) return;
    // Without a time-out a silent network would block the loop for good, and neither a halt nor a
    // changed own ID would be noticed.
    timeval frist{2, 0};
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &frist, sizeof frist);

    std::optional<Zeitpunkt> aufgefrischt;
    std::array<uint8_t, draht::BEKANNTGABE_MAX> puffer;
    while (!halt.stop_requested()) {
        Zeitpunkt jetzt = std::chrono::steady_clock::now();
        if (!aufgefrischt || (jetzt >= *aufgefrischt && jetzt - *aufgefrischt >= EIGENE_ID_ABSTAND)) {
            eigene_id_auffrischen(*liste);
            aufgefrischt = jetzt;
        }
        sockaddr_storage sa{};
        socklen_t sa_laenge = sizeof sa;
        ssize_t n = ::recvfrom(fd, puffer.data(), puffer.size(), 0, reinterpret_cast<sockaddr*>(&sa), &sa_laenge);
        // Covers the time-out as well as real errors; both lead back to the halt check. An empty
        // datagram has length 0, goes on and is dropped by the parser.
        if (n < 0) continue;
        std::lock_guard lock(liste->sperre);
        // The time is read again because the receive may have waited up to 2 s since the start of
        // the pass. The lock is taken only after that wait, so readers are not held up by it.
        bekanntgabe_eintragen(*liste, ByteSpan(puffer.data(), size_t(n)), aus_sockaddr(sa),
                              std::chrono::steady_clock::now());
    }
    ::close(fd);
}

void erkennung_lauschen(std::shared_ptr<Geraeteliste> liste, uint16_t port) {
    std::stop_source nie;
    erkennung_lauschen(std::move(liste), port, nie.get_token());
    // No halt is ever requested through nie, so the call above does not come back; the endless
    // sleep upholds the noreturn promise.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace vx
