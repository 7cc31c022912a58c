/*
 * Ends a viewer session and afterwards stops the stream. The three ways to end share one order:
 * take the socket out of the session state, clear `lebendig`, send a last message over the channel
 * with a short timeout, close the socket, then let `sitzung_beenden` free the channel. The message
 * has to come first because it needs both channel and key. The stop of the stream runs later on
 * the lifecycle queue and looks at the session again by itself.
 */
#include "host/service/sitzungsende.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

#include "draht/draht.h"
#include "draht/hostmeldungen.h"
#include "host/capture/systemton.h"
#include "host/capture/dienstanschluss.h"
#include "host/ui/oberflaeche.h"
#include "host/basis/protokoll.h"
#include "host/basis/lebenslauf.h"
#include "host/service/senden.h"
#include "host/service/sitzung.h"
#include "host/service/zugang.h"

namespace vx::host {

namespace {

// A dead peer must not hold the session lock for long.
void kurze_sendefrist(int socket) {
    // 100,000 microseconds, so a blocked send gives up after 0.1 s.
    timeval tv{0, 100'000};
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool nachricht_senden(Kanal* kanal, const uint8_t* daten, size_t laenge) {
    vx_teil teil{daten, laenge};
    return vx_chan_send(kanal, &teil, 1) == 0;
}

// Generation + 1, input channel shut down, file transfer told, channel
// freed. Session lock held.
void sitzung_beenden(Sitzung& s) {
    // The pointer is cleared after the free because the ends in this file test it for null before
    // they send.
    sitzungsende_zaehlen();
    vx_chan_free(s.kanal);
    s.kanal = nullptr;
}

}  // namespace

int abloesung_senden(int neuer_socket, char* fingerabdruck) {
    Sitzung& s = sitzung();
    // The exchange hands the old descriptor to this call alone, which then has to close it.
    int alt = s.zuschauer_socket.exchange(-1);
    s.lebendig.store(false);
    int ergebnis = -1;
    // If the viewer's socket is also the new one, say both are 7, it is neither told nor closed,
    // but the old channel below still goes.
    if (alt >= 0 && alt != neuer_socket) {
        if (s.kanal != nullptr) {
            if (fingerabdruck) vx_fingerprint(s.schluessel.data(), fingerabdruck);
            kurze_sendefrist(alt);
            auto kopf = draht::kopf_kodieren({draht::AUS_ABLOESUNG, 0, 0, draht::ABLOESUNGSMELDUNG_LAENGE});
            ergebnis = nachricht_senden(s.kanal, kopf.data(), kopf.size()) ? 1 : 0;
        }
        ::close(alt);
    }
    sitzung_beenden(s);
    return ergebnis;
}

// Takes the session lock itself, unlike `abloesung_senden`. A viewer without a channel gives 0
// here, not -1.
int abschied_senden(uint8_t grund, char* fingerabdruck, const std::function<void()>& schritt) {
    Sitzung& s = sitzung();
    std::lock_guard lock(s.sperre);
    if (schritt) schritt();
    int alt = s.zuschauer_socket.exchange(-1);
    s.lebendig.store(false);
    int ergebnis = -1;
    if (alt >= 0) {
        ergebnis = 0;
        if (s.kanal != nullptr) {
            if (fingerabdruck) vx_fingerprint(s.schluessel.data(), fingerabdruck);
            kurze_sendefrist(alt);
            uint8_t ende[9];
            vx_host_ende_kodieren(ende, grund);
            ergebnis = nachricht_senden(s.kanal, ende, sizeof ende) ? 1 : 0;
        }
        ::shutdown(alt, SHUT_RDWR);
        ::close(alt);
    }
    sitzung_beenden(s);
    return ergebnis;
}

void geraet_entfernt(const uint8_t* schluessel) {
    Sitzung& s = sitzung();
    bool getrennt = false, angekommen = false;
    {
        std::lock_guard lock(s.sperre);
        // Counted before the early returns, so a removal shows even when no viewer is connected.
        s.geraete_generation.fetch_add(1);
        int sock = s.zuschauer_socket.load();
        if (sock < 0 || s.kanal == nullptr) return;
        if (schluessel != nullptr && std::memcmp(schluessel, s.schluessel.data(), 32) != 0) return;
        s.lebendig.store(false);
        s.zuschauer_socket.store(-1);
        kurze_sendefrist(sock);
        uint8_t ende[9];
        vx_host_ende_kodieren(ende, draht::ENDE_GERAET_ENTFERNT);
        angekommen = nachricht_senden(s.kanal, ende, sizeof ende);
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        sitzung_beenden(s);
        strom_anhalten_einreihen();
        getrennt = true;
    }
    // Logging and the UI notice wait until the session lock is released.
    if (!getrennt) return;
    protokoll_zeile("Zuschauer getrennt: sein Geraet wurde aus der Liste entfernt%s",
                    angekommen ? "" : " - der Abschied kam nicht an");
    vx_ui_zustand_geaendert();
}

void strom_anhalten_einreihen() { lebenslauf_schlange().asynchron(strom_anhalten_ohne_zuschauer); }

void strom_anhalten_ohne_zuschauer() {
    Sitzung& s = sitzung();
    // Checked when the block runs: a viewer admitted since it was queued keeps the stream.
    if (s.zulassungen.load() > 0 || s.zuschauer_socket.load() >= 0) return;
    anzeigemodus_spaeter_wiederherstellen();
    if (bildschirm_schlaf_erlauben()) protokoll_zeile("Bildschirm darf wieder einschlafen (kein Zuschauer)");
    // The sound belongs to the stream: nobody is left to hear it.
    systemton_beenden();
    if (!aufnahme_oder_encoder_vorhanden()) return;
    if (strom_und_encoder_anhalten()) protokoll_zeile("Testbild aus (Zuschauer weg)");
    protokoll_zeile("Aufnahme angehalten: kein Zuschauer");
}

}  // namespace vx::host
