/*
 * Runs a viewer's input connection from handshake to release. binden accepts it only beside a live
 * video connection of the same peer and makes it the session's input socket; lesen then reads one
 * message per turn and hands it to injection, clipboard, file transfer or settings; beenden undoes
 * the binding. The generation and channel number taken at binding say whom a message came from, so
 * the work of a replaced channel can be told apart. Eingabestand is shared between channel threads
 * and is accessed here under the session's lock.
 */
#include "host/service/eingabekanal.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "draht/draht.h"
#include "draht/hostmeldungen.h"
#include "host/capture/bildschirmwahl.h"
#include "host/capture/systemton.h"
#include "host/service/annahme.h"
#include "host/service/dienststand.h"
#include "host/service/injektion.h"
#include "host/service/kanal.h"
#include "host/basis/protokoll.h"
#include "host/service/senden.h"
#include "host/service/sitzung.h"
#include "host/service/zeiger.h"
#include "host/basis/uhr.h"
#include "plattform/krypto.h"
#include "plattform/netz.h"
#include "host/capture/dienstanschluss.h"
#include "host/capture/testbildlauf.h"
#include "host/kodierung/einstellungsbuendel.h"
#include "host/kodierung/einstellungslauf.h"
#include "host/transfer/ablage.h"
#include "host/transfer/empfangen.h"
#include "host/transfer/senden.h"

namespace vx::host {

namespace {

constexpr uint32_t ABLAGE_GRENZE = 4 * 1024 * 1024;
constexpr uint32_t ANGEBOT_GRENZE = 1024 * 1024;
constexpr uint32_t STUECK_GRENZE = 49168;
// Also the capacity the reusable read buffer falls back to after a larger message.
constexpr uint32_t KLEIN_GRENZE = 256;
// How long a channel that owns the Tastenleitung may stay silent before its held keys are
// released.
constexpr int64_t STILLE_US = 1'000'000;

// One bound channel on its thread.
struct Kanallauf {
    // socket, nummer and generation are fixed by the time binden succeeds; later checks compare
    // them with the session to notice a replacement.
    int socket = -1;
    uint64_t nummer = 0;
    uint64_t generation = 0;
    Kanal* kanal = nullptr;
    Zusammenfasser zf;
};

// A payload buffer that is wiped before its memory goes back.
struct WischLoescher {
    // Runs when the last shared_ptr goes, which may be after the read loop has moved on, because
    // the file receiver is handed the same buffer.
    void operator()(std::vector<uint8_t>* b) const {
        krypto::loeschen(b->data(), b->size());
        delete b;
    }
};

// A snapshot: the lock is released on return, so another channel may take over right afterwards.
bool aktuell(int socket) {
    Sitzung& s = sitzung();
    std::lock_guard lock(s.sperre);
    return s.eingabe_socket == socket;
}

std::string adresse_von(const sockaddr_in* a) {
    char text[INET_ADDRSTRLEN] = "?";
    if (a) ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    return text;
}

uint64_t seit_us(std::chrono::steady_clock::time_point t0) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
}

// True when data (or the end) arrived within `us`.
bool auf_daten_warten(Kanallauf& l, int64_t us) {
    // Bytes the channel has already taken off the socket are invisible to poll, so waiting without
    // this check could sit out the full time with data at hand.
    if (vx_chan_gepuffert(l.kanal) > 0) return true;
    pollfd p{l.socket, POLLIN, 0};
    // Rounds up so that the wait does not end early: 1500 us becomes 2 ms. A time already past is
    // negative and becomes 0, a mere look at the socket.
    const int ms = static_cast<int>(std::clamp<int64_t>((us + 999) / 1000, 0, INT_MAX));
    int r;
    do r = ::poll(&p, 1, ms);
    while (r < 0 && errno == EINTR);
    // Only a timeout gives false. A poll error counts as data, so the caller goes on to the read,
    // which meets the failure itself.
    return r != 0;
}

void zeile_schreiben(Kanallauf& l, bool erzwingen) {
    char text[256];
    if (vx_zf_zeile(&l.zf, static_cast<uint64_t>(hostzeit_us()), erzwingen ? 1 : 0, text, sizeof text))
        protokoll_zeile("%s", text);
}

// False means the injection turned the movement down, and the read loop ends on it. The time spent
// injecting goes to the Zusammenfasser for its log line.
bool bewegung_einspeisen(Kanallauf& l, const ZfNachricht& m) {
    const auto t0 = std::chrono::steady_clock::now();
    const int r = eingabe_einspeisen(l.socket, l.nummer, m.art, m.nutzlast, m.laenge);
    vx_zf_bewegung_eingespeist(&l.zf, seit_us(t0));
    return r != 0;
}

bool gehaltene_einspeisen(Kanallauf& l) {
    ZfNachricht m;
    // Nothing held counts as success, so callers end the loop only on a refused injection.
    if (!vx_zf_abgeben(&l.zf, &m)) return true;
    return bewegung_einspeisen(l, m);
}

bool besitzt_tastenleitung(uint64_t nummer) {
    Sitzung& s = sitzung();
    std::lock_guard lock(s.sperre);
    return eingabestand().tastenleitung_besitzer == nummer;
}

// Binding steps: checks, handshake and the take-over of the session's
// input socket. Null when the connection was refused (and closed).
Kanal* binden(Verbindung* verbindung, int sock, const std::string& adresse, Kanallauf& l) {
    Sitzung& s = sitzung();
    // The video connection has to come first: its session supplies the hash and the peer key that
    // the checks below need.
    if (!s.lebendig.load() || s.zuschauer_socket.load() < 0) {
        protokoll_gedrosselt(Drosselart::EingabeKeinBildkanal, adresse.c_str(),
                             "Eingabekanal abgewiesen: kein Bildkanal offen (%s)", adresse.c_str());
        vx_platz_frei(verbindung);
        ::close(sock);
        return nullptr;
    }
    std::array<uint8_t, 32> hash{}, schluessel{};
    {
        // Copied under the lock because the handshake waits on the network and runs without it.
        // The generation is taken together with hash and key, so the later comparison covers all
        // three.
        std::lock_guard lock(s.sperre);
        hash = s.handschlag_hash;
        schluessel = s.schluessel;
        l.generation = s.generation.load();
    }
    // The prologue carries the session's handshake hash, which ties this handshake to that one
    // video connection.
    const auto prolog = draht::prolog_eingabe(hash);
    Kanal* k = vx_chan_anlegen();
    if (k == nullptr) {
        vx_platz_frei(verbindung);
        ::close(sock);
        return nullptr;
    }
    const int rc = vx_chan_accept(k, sock, dienststand().privat.data(), prolog.data(), prolog.size());
    // The slot is given back whether or not the handshake worked. A non-zero answer drops the
    // connection even after a good handshake, and is tested before rc so that no handshake failure
    // is logged for it.
    if (vx_platz_frei(verbindung)) {
        vx_chan_free(k);
        ::close(sock);
        return nullptr;
    }
    if (rc != 0) {
        protokoll_gedrosselt(Drosselart::EingabeHandschlag, adresse.c_str(), "Eingabekanal: Handschlag mit %s gescheitert (%d)",
                             adresse.c_str(), rc);
        vx_chan_free(k);
        ::close(sock);
        return nullptr;
    }
    // The peer must prove the same static key as the session's viewer; another key is refused
    // although its handshake succeeded.
    if (std::memcmp(k->gegenstelle_statisch, schluessel.data(), 32) != 0) {
        protokoll_gedrosselt(Drosselart::EingabeAndereGegenstelle, adresse.c_str(),
                             "Eingabekanal abgewiesen: andere Gegenstelle als beim Bild (%s)", adresse.c_str());
        vx_chan_free(k);
        ::close(sock);
        return nullptr;
    }
    int alt = -1;
    {
        std::lock_guard lock(s.sperre);
        // Viewer or session may have changed while the handshake ran unlocked. Check and take-over
        // share one lock, so no change can slip in between.
        if (s.generation.load() != l.generation || !s.lebendig.load()) {
            protokoll_zeile("Eingabekanal abgewiesen: Zuschauer inzwischen gewechselt");
            vx_chan_free(k);
            ::close(sock);
            return nullptr;
        }
        Eingabestand& e = eingabestand();
        // A fresh number separates this channel from an earlier one of the same viewer, where the
        // generation alone would be equal.
        l.nummer = ++e.nummer;
        e.wechsel_us = hostzeit_us();
        // Equal to wechsel_us only for now: beenden moves wechsel_us on, while beginn_us keeps the
        // start of the latest channel.
        e.beginn_us = e.wechsel_us;
        // The old socket is shut down here but closed by its own thread. That thread takes it out
        // of the session under this lock before closing, so the number found here still belongs to
        // an open socket.
        alt = s.eingabe_socket;
        s.eingabe_socket = sock;
        // Ends the previous channel's thread, which then releases its keys.
        if (alt >= 0) ::shutdown(alt, SHUT_RDWR);
    }
    protokoll_zeile("Eingabekanal verbunden, verschluesselt");
    return k;
}

void faehigkeiten_nehmen(Kanallauf& l, ByteSpan n) {
    ByteLeser leser(n);
    uint32_t wort;
    if (!leser.u32le(wort)) return;
    {
        Sitzung& s = sitzung();
        std::lock_guard lock(s.sperre);
        Eingabestand& e = eingabestand();
        // Drops the report of a channel that was replaced while its message was being read;
        // otherwise it would overwrite the owners set for its successor.
        if (s.generation.load() != l.generation || e.nummer != l.nummer || s.eingabe_socket != l.socket) return;
        e.faehigkeiten = wort;
        e.faehigkeiten_generation = l.generation;
        e.faehigkeiten_nummer = l.nummer;
        e.faehigkeiten_bekannt = true;
        const bool leitung = wort & draht::FAEHIG_TASTENLEITUNG;
        // Owner 0 means none. The HID bit counts only together with the Tastenleitung bit, so a
        // word with HID alone leaves both owners at 0, and a later report without the bits
        // withdraws them.
        e.tastenleitung_besitzer = leitung ? l.nummer : 0;
        e.hid_besitzer = leitung && (wort & draht::FAEHIG_HID) ? l.nummer : 0;
    }
    datenrate_berichtet(wort & draht::FAEHIG_DATENRATE);
    protokoll_zeile("%s", faehigkeiten_zeile(wort).c_str());
}

void zeitecho_beantworten(ByteSpan n) {
    ByteLeser l(n);
    uint64_t zuschauer_us = 0;
    // Fewer than 8 bytes get no answer.
    if (!l.u64le(zuschauer_us)) return;
    Bytes antwort;
    ByteSchreiber s(antwort);
    // Returns the viewer's own time next to the host's, so the viewer can relate the two clocks
    // without the host keeping any state.
    draht::zeitecho_schreiben(s, zuschauer_us, static_cast<uint64_t>(hostzeit_us()));
    zuschauer_senden_gesperrt(draht::AUS_ZEITECHO, antwort.data(), uint32_t(antwort.size()));
}

// These kinds pass through the Zusammenfasser and injection in lesen; other kinds never reach
// eingabe_einspeisen.
bool ist_eingabeart(uint8_t art) {
    switch (art) {
        case draht::IN_ZEIGER:
        case draht::IN_MAUSTASTE:
        case draht::IN_ROLLEN:
        case draht::IN_TASTE:
        case draht::IN_BEWEGUNG:
        case draht::IN_TASTENSTAND:
        case draht::IN_TASTEN_LOS:
            return true;
        default:
            return false;
    }
}

// Kinds that only the current channel may hand on; false ends the loop.
bool weiterreichen(Kanallauf& l, uint8_t art, ByteSpan n) {
    // Once another channel has taken over, the first message of this sort ends the old loop
    // instead of changing settings for the new one.
    if (!aktuell(l.socket)) return false;
    switch (art) {
        case draht::IN_EINSTELLUNGEN:
            if (auto w = einstellungen_lesen(n)) {
                ton_gewuenscht_setzen(w->ton);  // the sound sender reads it per packet
                einstellungen_zusammenfassen(*w);
            }
            break;
        case draht::IN_ZEITECHO:
            if (n.size() >= 8) zeitecho_beantworten(n);
            break;
        case draht::IN_CODEC:
            if (n.empty()) break;
            if (aufnahmestrom_laeuft()) {
                codecwunsch_weiterreichen(l.generation, n[0]);
            } else {
                // Nothing to switch yet; the stream start chooses with it.
                codecwunsch_vormerken(l.generation, n[0]);
                protokoll_zeile("Codecwunsch %d verworfen: Aufnahme laeuft noch nicht", n[0]);
            }
            break;
        case draht::IN_TESTBILD:
            // Unlike the codec wish, a test picture request before capture runs is not noted for
            // later.
            if (!n.empty() && aufnahmestrom_laeuft()) testbild_schalten(l.generation, n[0] != 0);
            break;
        case draht::IN_DATENRATE:
            datenrate_bericht_nehmen(l.generation, n.data(), n.size());
            break;
        case draht::IN_BILDSCHIRM:
            bildschirmwunsch_weiterreichen(n.data(), n.size());
            break;
        case draht::IN_ANZEIGE:
        case draht::IN_DECODER:
        case draht::IN_AUFLOESUNG:
            aufnahmewunsch_bearbeiten(art, l.generation, n.data(), static_cast<uint32_t>(n.size()));
            break;
        default:
            break;  // read and ignored
    }
    return true;
}

// Each turn first settles what is due without new data (log line, held movement, silent keys),
// then blocks for one header and its payload. Every way out leads to beenden, which cleans up.
void lesen(Kanallauf& l) {
    int64_t letzte_us = hostzeit_us();
    std::vector<uint8_t> puffer;
    puffer.reserve(KLEIN_GRENZE);
    for (;;) {
        zeile_schreiben(l, false);
        // A held movement goes out only when no further data is waiting; while messages queue up
        // it stays back so that following movements can be merged with it.
        if (vx_zf_haelt(&l.zf) && !vx_chan_liegt_an(l.kanal) && !gehaltene_einspeisen(l)) break;

        const bool nichts_liegt_an = !vx_zf_haelt(&l.zf) && !vx_chan_liegt_an(l.kanal);
        if (nichts_liegt_an && besitzt_tastenleitung(l.nummer) && einspeiser().haelt_tasten(l.nummer)) {
            // Time left until one second after the last header: if that came 300000 us ago, 700000
            // us remain. If nothing arrives, the keys are released so that none stays pressed
            // while the viewer is silent; the channel itself stays open.
            const int64_t rest = letzte_us + STILLE_US - hostzeit_us();
            if (!auf_daten_warten(l, rest)) {
                const int los = einspeiser().loslassen_ausser(l.nummer, {});
                protokoll_zeile("Tastenleitung: %llu ms nichts vom Zuschauer - %d Taste(n) losgelassen",
                                static_cast<unsigned long long>(STILLE_US / 1000), los);
            }
        }
        uint64_t faellig = 0;
        // The read below has no time limit and would hold back a log line that falls due
        // meanwhile. The wait stands last in the condition because it blocks; if data comes first,
        // the line is tried again at the next turn.
        if (!vx_zf_haelt(&l.zf) && !vx_chan_liegt_an(l.kanal) &&
            vx_zf_zeile_faellig_in(&l.zf, static_cast<uint64_t>(hostzeit_us()), &faellig) &&
            !auf_daten_warten(l, static_cast<int64_t>(faellig)))
            zeile_schreiben(l, false);

        uint8_t kopf[draht::KOPF_LAENGE];
        // Ends on an error, on the peer's close, or when binden shuts this socket down for a
        // successor.
        if (vx_chan_read(l.kanal, kopf, sizeof kopf) != 0) break;
        letzte_us = hostzeit_us();
        const draht::Nachrichtenkopf k = draht::kopf_lesen(std::span<const uint8_t, draht::KOPF_LAENGE>(kopf));

        ZfNachricht vorher;
        // A movement held from before may have to go out ahead of this message, so input keeps its
        // order and does not wait for a slow payload.
        if (vx_zf_vor_nutzlast(&l.zf, k.art, k.laenge, &vorher) && !bewegung_einspeisen(l, vorher)) break;

        // The length comes from the network and is checked before any memory is sized by it: a key
        // message claiming 257 bytes ends the channel.
        if (k.laenge > nutzlast_grenze(k.art)) break;
        const bool geteilt = k.art >= draht::DATEI_ANGEBOT && k.art <= draht::DATEI_ENDE;
        std::shared_ptr<std::vector<uint8_t>> datei;
        // File payloads get a buffer of their own because the receiver shares it beyond this turn;
        // the other kinds reuse puffer.
        if (geteilt) datei.reset(new std::vector<uint8_t>(k.laenge), WischLoescher{});
        std::vector<uint8_t>& b = geteilt ? *datei : puffer;
        if (!geteilt) {
            // Without the spare byte, push_back below could move the text to new memory and
            // release the old copy unwiped.
            if (k.art == draht::ABLAGE_TEXT) b.reserve(size_t(k.laenge) + 1);  // room for the terminator
            b.resize(k.laenge);
        }
        if (k.laenge > 0 && vx_chan_read(l.kanal, b.data(), k.laenge) != 0) break;
        const ByteSpan n(b.data(), k.laenge);

        bool weiter = true;
        if (ist_eingabeart(k.art)) {
            ZfNachricht frueher;
            const int genommen = vx_zf_aufnehmen(&l.zf, k.art, n.data(), k.laenge, &frueher);
            // The new message may push out an earlier held movement, which has to be injected
            // first.
            if (frueher.art != 0 && !bewegung_einspeisen(l, frueher)) break;
            // Not taken means it cannot be held back, so it is injected at once and a refusal ends
            // the loop.
            if (!genommen) {
                const auto t0 = std::chrono::steady_clock::now();
                weiter = eingabe_einspeisen(l.socket, l.nummer, k.art, n.data(), k.laenge) != 0;
                vx_zf_einspeisen_gemessen(&l.zf, seit_us(t0));
            }
        } else if (k.art == draht::ABLAGE_TEXT) {
            if (!n.empty() && aktuell(l.socket)) {
                b.push_back(0);  // a terminated copy for the pasteboard
                // The length leaves out the terminator just added.
                vx_clip_set(b.data(), k.laenge);
            }
        } else if (geteilt || k.art == draht::DATEI_QUITTUNG || k.art == draht::IN_FAEHIGKEITEN) {
            if (aktuell(l.socket)) {
                if (k.art == draht::DATEI_QUITTUNG)
                    vx_senden_quittung(l.generation, n.data(), n.size());
                else if (k.art == draht::IN_FAEHIGKEITEN)
                    faehigkeiten_nehmen(l, n);
                else
                    vx_empfang_nachricht(l.generation, l.nummer, k.art, datei);
            }
        } else {
            weiter = weiterreichen(l, k.art, n);
        }
        // File buffers are left alone here, as the receiver may still be reading them;
        // WischLoescher wipes those.
        if (!geteilt) krypto::loeschen(b.data(), b.size());
        if (!weiter) break;
        // A large buffer (clipboard text) is not kept for the next message.
        if (puffer.capacity() > KLEIN_GRENZE) {
            // Swapping with an empty vector gives the memory back, where clear() would keep up to
            // 4 MiB reserved.
            std::vector<uint8_t>().swap(puffer);
            puffer.reserve(KLEIN_GRENZE);
        }
    }
    // Covers turns left by a break after the payload was read but before the wipe inside the loop.
    krypto::loeschen(puffer.data(), puffer.size());
}

// The order matters: a held movement is injected while the socket is still registered, and the
// socket leaves the session before it is closed, so nobody finds a closed or reused number there.
void beenden(Kanallauf& l) {
    gehaltene_einspeisen(l);
    zeile_schreiben(l, true);
    protokoll_zeile("Eingabekanal getrennt");
    vx_empfang_kanal_weg(l.generation, l.nummer);
    {
        Sitzung& s = sitzung();
        std::lock_guard lock(s.sperre);
        // A replaced channel finds its successor's socket here and must leave it in place.
        if (s.eingabe_socket == l.socket) {
            s.eingabe_socket = -1;
            eingabestand().wechsel_us = hostzeit_us();
        }
    }
    ::close(l.socket);
    // Goes by channel number, not by socket, since the socket number may already be in use again
    // after the close.
    einspeiser().kanal_ende(l.nummer);
    vx_chan_free(l.kanal);
    l.kanal = nullptr;
}

}  // namespace

Eingabestand& eingabestand() {
    // Never destroyed, so channel threads still running at process exit keep a valid object.
    static Eingabestand* e = new Eingabestand;
    return *e;
}

Regelsicht regelsicht_lesen() {
    Regelsicht r;
    Sitzung& s = sitzung();
    // One lock around all fields, so viewer, channel and capabilities belong to the same moment.
    std::lock_guard lock(s.sperre);
    const Eingabestand& ein = eingabestand();
    r.zuschauer = s.zuschauer_socket.load() >= 0 && s.lebendig.load();
    r.generation = s.generation.load();
    r.eingabenummer = ein.nummer;
    r.eingabekanal = s.eingabe_socket >= 0;
    // Capabilities count only if the present channel of the present viewer reported them. The word
    // itself is copied regardless, so readers must test this flag first.
    r.faehigkeiten_bekannt =
        ein.faehigkeiten_bekannt && ein.faehigkeiten_generation == r.generation && ein.faehigkeiten_nummer == ein.nummer;
    r.faehigkeiten = ein.faehigkeiten;
    // A negative time becomes 0; cast directly, -1 would turn into the largest 64-bit value.
    r.beginn_us = uint64_t(std::max<int64_t>(ein.beginn_us, 0));
    return r;
}

uint32_t nutzlast_grenze(uint8_t art) {
    switch (art) {
        case draht::ABLAGE_TEXT:
            return ABLAGE_GRENZE;
        case draht::DATEI_ANGEBOT:
            return ANGEBOT_GRENZE;
        case draht::DATEI_STUECK:
            return STUECK_GRENZE;
        default:
            return KLEIN_GRENZE;  // 52, 53, 69 and every other kind
    }
}

std::optional<Einstellungswunsch> einstellungen_lesen(ByteSpan n) {
    ByteLeser l(n);
    Einstellungswunsch w;
    uint8_t spiel, fest;
    // These 8 bytes are mandatory; a shorter message gives nullopt and changes nothing.
    if (!l.u32le(w.datenrate_mbit) || !l.u16le(w.bildrate) || !l.u8(spiel) || !l.u8(fest)) return std::nullopt;
    w.spielmodus = spiel != 0;
    w.feste_bildrate = fest != 0;
    // Older viewers stop after any of the later fields: sound on, no automatic
    // rate, no rate bounds.
    uint8_t ton = 1, automatisch = 0;
    uint32_t start = 0, hoechst = 0;
    // Reading stops at the first missing field. A 10-byte message sets sound and automatic rate
    // only; one of 14 bytes also carries a start rate, but it is dropped because the bounds are
    // taken only as a pair.
    if (l.u8(ton) && l.u8(automatisch) && l.u32le(start) && l.u32le(hoechst)) {
        w.start_kbit = start;
        w.hoechst_kbit = hoechst;
    }
    w.ton = ton != 0;
    w.datenrate_auto = automatisch != 0;
    return w;
}

std::string faehigkeiten_zeile(uint32_t wort) {
    char text[200];
    // Bits without a label show up only in the hex word. With all labels the line stays under 130
    // characters, so the buffer holds it.
    std::snprintf(text, sizeof text, "Eingabekanal: Client meldet Faehigkeiten %08x%s%s%s%s%s", wort,
                  wort & draht::FAEHIG_DATEIEN ? " (Dateien)" : "",
                  wort & draht::FAEHIG_VOLLBILDBITTE ? " (Vollbildbitte)" : "",
                  wort & draht::FAEHIG_DATENRATE ? " (Datenrate automatisch)" : "",
                  wort & draht::FAEHIG_TASTENLEITUNG ? " (Tastenleitung)" : "",
                  wort & draht::FAEHIG_HID ? " (HID-Codes)" : "");
    return text;
}

void eingabekanal_bedienen(Verbindung* verbindung, int sock, const sockaddr_in* gegenstelle, void*) {
    int an = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &an, sizeof an);
    // The read in lesen waits without limit; keepalive lets a peer that vanished silently surface
    // there as an error.
    plattform::tcp_keepalive_setzen(sock, 10, 2, 3);
    const std::string adresse = adresse_von(gegenstelle);

    Kanallauf l;
    l.socket = sock;
    l.kanal = binden(verbindung, sock, adresse, l);
    // On refusal binden has already closed the socket and given back the slot, so a second close
    // here could hit a reused number.
    if (l.kanal == nullptr) return;
    vx_zf_neu(&l.zf);
    lesen(l);
    beenden(l);
}

}  // namespace vx::host
