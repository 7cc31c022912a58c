/*
 * Repeats a UDP broadcast that announces this host on the attached IPv4 networks until the watched
 * sharing generation changes. bekanntgabe_starten hands a heap copy of the start record to a
 * detached thread, which sends one record per pass. Nobody joins or signals that thread; it
 * compares generations itself, so a restart of sharing can overlap the old thread's last sleep.
 */
#include "host/service/bekanntgabe.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <system_error>
#include <thread>

#include "draht/draht.h"
#include "host/ui/oberflaeche.h"
#include "host/service/dienststand.h"
#include "host/service/namen.h"
#include "host/basis/protokoll.h"
#include "host/service/vorstellung.h"
#include "host/service/zugang.h"
#include "plattform/netz.h"

namespace vx::host {

namespace {
constexpr int NAMEN_NEU_ALLE = 15;  // the computer name can change while the host runs
}

void bekanntgabe_faden(BekanntgabeStart* roh) {
    // Copied and freed before the first early return, so that no exit leaks the record.
    const BekanntgabeStart start = *roh;
    delete roh;
    const std::atomic<uint32_t>& generation =
        start.generation_quelle ? *start.generation_quelle : dienststand().freigabe_generation;
    auto laeuft = [&] { return generation.load() == start.generation; };

    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return;
    int an = 1;
    if (::setsockopt(s, SOL_SOCKET, SO_BROADCAST, &an, sizeof an) != 0) {
        ::close(s);
        return;
    }
    const uint32_t id = vx_zugang_eigene_id();
    char id_text[12];
    vx_zugang_id_text(id, id_text);
    const uint16_t ziel_port = static_cast<uint16_t>(start.port + draht::BEKANNTGABE_PORT_ABSTAND);

    for (int durchgang = 0; laeuft(); ++durchgang) {
        // Pass 0 reads the name too; at 2 s per pass the next reads follow about every 30 s.
        if (durchgang % NAMEN_NEU_ALLE == 0) rechnername_lesen(true);
        std::string name = geraetename_wirksam();
        uint8_t satz[draht::BEKANNTGABE_MAX];
        size_t laenge = vx_zugang_bekanntgabe(satz, sizeof satz, static_cast<uint16_t>(start.port), name.c_str(), id,
                                              vx_ui_vorhanden() ? 1 : 0);
        // Asked again because sharing may have ended while the record was being built.
        if (!laeuft()) break;
        int gesendet = 0;
        if (auto netze = plattform::broadcast_netze(); netze && laenge > 0) {
            for (const auto& netz : *netze) {
                sockaddr_in ziel = netz.broadcast;
                ziel.sin_port = htons(ziel_port);
                // A failed or short send is merely not counted; the next pass tries that network
                // again.
                if (::sendto(s, satz, laenge, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&ziel), sizeof ziel) ==
                    static_cast<ssize_t>(laenge))
                    ++gesendet;
            }
        }
        if (durchgang == 0)
            protokoll_zeile("Bekanntgabe: an %d Netze, Port %d, als \"%s\" (ID %s)", gesendet, ziel_port, name.c_str(),
                            id_text);
        std::this_thread::sleep_for(BEKANNTGABE_ABSTAND);
    }
    ::close(s);
    protokoll_zeile("Bekanntgabe: beendet (Freigabe aus)");
}

bool bekanntgabe_starten(const BekanntgabeStart& start) {
    auto arg = std::make_unique<BekanntgabeStart>(start);
    try {
        std::thread(bekanntgabe_faden, arg.get()).detach();
    } catch (const std::system_error&) {
        return false;
    }
    // The thread owns the record now and may have deleted it already; release drops the pointer
    // without touching it.
    arg.release();
    return true;
}

}  // namespace vx::host
