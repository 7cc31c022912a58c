/*
 * Opens the video port and the port after it, hands each listening socket to an acceptor, and
 * closes both again. A start binds, builds the acceptor with the callbacks defined here, then
 * starts the announcement and marks the service as listening. The acceptors call back into the
 * gate, which counts admitted connections in the session; verbindungen_abwarten sleeps on that
 * count. One mutex guards the acceptor pointers, so a start and a stop cannot overlap. An
 * unavailable video port fails the start, an unavailable input port is only logged.
 */
#include "host/service/lauschen.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "draht/draht.h"
#include "host/service/annahme.h"
#include "host/service/eingabekanal.h"
#include "host/service/injektion.h"
#include "host/ui/oberflaeche.h"
#include "host/service/bekanntgabe.h"
#include "host/service/bildkanal.h"
#include "host/service/dienststand.h"
#include "host/basis/protokoll.h"
#include "host/service/sitzung.h"

namespace vx::host {

namespace {

constexpr int PLAETZE = 32;
constexpr int JE_ADRESSE = 4;
constexpr int WARTESCHLANGE = 32;

struct Ports {
    std::mutex sperre;
    Annahme* bild = nullptr;
    Annahme* eingabe = nullptr;
};

Ports& ports() {
    static Ports* p = new Ports;
    return *p;
}

// A listening IPv4 socket on all addresses, or -1 with the failing step's
// errno in `fehler` (`schritt`: 0 socket, 1 bind, 2 listen).
int lauschsocket(int port, int& schritt, int& fehler) {
    schritt = 0;
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        fehler = errno;
        return -1;
    }
    int an = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &an, sizeof an);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    schritt = 1;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        schritt = 2;
        if (::listen(s, WARTESCHLANGE) == 0) return s;
    }
    // errno is saved before close, which may overwrite it. A failed bind and a failed listen both
    // end here, told apart by `schritt`.
    fehler = errno;
    ::close(s);
    return -1;
}

AnnahmeVorgabe vorgabe(void (*bedienen)(Verbindung*, int, const sockaddr_in*, void*), const char* label) {
    AnnahmeVorgabe v;
    v.plaetze = PLAETZE;
    v.je_adresse = JE_ADRESSE;
    v.bedienen = bedienen;
    v.andrang = andrang_melden;
    // The label comes back as `nutzer` in andrang_melden, which casts it to const char* again. It
    // must outlive the acceptor; the callers pass string literals.
    v.nutzer = const_cast<char*>(label);
    v.darf = handschlag_zulassen;
    v.fertig = handschlag_fertig;
    return v;
}

int port_belegt(Dienststand& d, int port) {
    int vorher = 0;
    // Only the change from 0 to the port logs and refreshes the menu. Further attempts find the
    // port already stored and stay quiet until a successful start resets it to 0.
    if (d.belegter_port.compare_exchange_strong(vorher, port)) {
        protokoll_zeile("Port %d ist belegt (anderes Programm?) - der Host wartet und versucht es alle 3 s erneut", port);
        vx_ui_zustand_geaendert();
    }
    return 0;
}

std::string adresse_text(const sockaddr_in* a) {
    char text[INET_ADDRSTRLEN] = "?";
    if (a) ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    return text;
}

void ports_schliessen(bool handschlaege_beenden) {
    Ports& p = ports();
    std::lock_guard lock(p.sperre);
    // Handshakes are ended while the acceptors still exist, since the next step frees them.
    if (handschlaege_beenden) {
        vx_annahme_handschlaege_beenden(p.bild);
        vx_annahme_handschlaege_beenden(p.eingabe);
    }
    vx_annahme_freigeben(p.bild);
    vx_annahme_freigeben(p.eingabe);
    p.bild = nullptr;
    p.eingabe = nullptr;
}

}  // namespace

int handschlag_zulassen(void*) {
    Sitzung& s = sitzung();
    // Pause check and count share one lock, so no connection slips in between. While the pause is
    // set the count can only fall, which lets verbindungen_abwarten reach 0. Each 1 returned needs
    // one handschlag_fertig later.
    std::lock_guard lock(s.tor_sperre);
    if (s.update_pause) return 0;
    ++s.laufende_verbindungen;
    return 1;
}

void handschlag_fertig(void*) {
    Sitzung& s = sitzung();
    std::lock_guard lock(s.tor_sperre);
    if (s.laufende_verbindungen > 0) --s.laufende_verbindungen;
    s.verbindung_zu.notify_all();
}

void andrang_melden(long verdraengt, const sockaddr_in* lv, long abgewiesen, const sockaddr_in* la, void* nutzer) {
    const char* label = static_cast<const char*>(nutzer);
    if (verdraengt > 0)
        protokoll_zeile("%s: Andrang - %ld laufende(r) Handschlag/Handschlaege fuer neuere Verbindungen abgebrochen, "
                        "zuletzt der von %s",
                        label, verdraengt, adresse_text(lv).c_str());
    if (abgewiesen > 0)
        protokoll_zeile("%s: Andrang - %ld Verbindung(en) sofort geschlossen (zu viele Faeden), zuletzt von %s", label,
                        abgewiesen, adresse_text(la).c_str());
}

int lauschen_starten() {
    Dienststand& d = dienststand();
    Ports& p = ports();
    std::lock_guard lock(p.sperre);
    if (d.lauscht.load() || sitzung().freigabe_aus.load()) return 1;
    const int port = d.video_port.load();

    int schritt = 0, fehler = 0;
    int bild = lauschsocket(port, schritt, fehler);
    if (bild < 0) {
        // With a port already marked busy, a repeated bind error is not logged again.
        if (schritt == 1 && d.belegter_port.load() == 0)
            protokoll_zeile("bind fehlgeschlagen: %s", std::strerror(fehler));
        else if (schritt == 2)
            protokoll_zeile("listen fehlgeschlagen: %s", std::strerror(fehler));
        return port_belegt(d, port);
    }
    AnnahmeVorgabe bild_vorgabe = vorgabe(bildkanal_bedienen, "Bildkanal");
    p.bild = vx_annahme_neu(bild, &bild_vorgabe);
    if (p.bild == nullptr) {
        ::close(bild);
        protokoll_zeile("Annahme fuer Port %d nicht startbar", port);
        return port_belegt(d, port);
    }
    eingabequelle_anlegen();

    int eingabe = lauschsocket(port + 1, schritt, fehler);
    if (eingabe < 0) {
        protokoll_zeile("Eingabe-Port %d nicht verfuegbar: %s", port + 1, std::strerror(fehler));
    } else {
        AnnahmeVorgabe eingabe_vorgabe = vorgabe(eingabekanal_bedienen, "Eingabekanal");
        p.eingabe = vx_annahme_neu(eingabe, &eingabe_vorgabe);
        if (p.eingabe == nullptr) {
            protokoll_zeile("Eingabe-Port %d: Annahme nicht startbar", port + 1);
            ::close(eingabe);
        }
    }

    bekanntgabe_starten({static_cast<uint32_t>(port), d.freigabe_generation.load(), nullptr});
    d.lauscht.store(true);
    // Reads and clears the busy mark in one step. If a failed attempt stored 5000, `belegt` is
    // 5000, the recovery is logged once, and the next failure is reported again.
    if (int belegt = d.belegter_port.exchange(0); belegt != 0) {
        protokoll_zeile("Port %d wieder frei - der Dienst laeuft", belegt);
        vx_ui_zustand_geaendert();
    }
    return 1;
}

void lauschen_beenden() { ports_schliessen(true); }

int verbindungen_abwarten(std::chrono::milliseconds frist) {
    Sitzung& s = sitzung();
    std::unique_lock lock(s.tor_sperre);
    // The wait releases the gate lock, so handschlag_fertig can lower the count and wake it. A
    // count of 0 returns at once; at the deadline the remaining count is returned.
    s.verbindung_zu.wait_for(lock, frist, [&] { return s.laufende_verbindungen == 0; });
    return s.laufende_verbindungen;
}

void lauschen_stoppen() { ports_schliessen(false); }

}  // namespace vx::host
