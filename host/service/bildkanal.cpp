/*
 * Takes a fresh video connection through handshake, identity check and access decision, and makes
 * its peer the current viewer. bildkanal_bedienen gathers the peer's facts, zulassung starts
 * capture and finishes the greeting, and zulassen_und_begruessen does the switch of viewers under
 * the session lock. Channel and socket belong to the handler until that switch succeeds; each
 * refusal before it frees both. The device-list generation read before the lookup travels along,
 * so that a device removed during a long access phase is still turned away.
 */
#include "host/service/bildkanal.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "draht/draht.h"
#include "draht/hostmeldungen.h"
#include "host/kodierung/codecsteuerung.h"
#include "host/capture/systemton.h"
#include "host/service/annahme.h"
#include "host/basis/uhr.h"
#include "host/capture/dienstanschluss.h"
#include "host/kodierung/encoderaufruf.h"
#include "host/kodierung/encoderausgabe.h"
#include "host/ui/oberflaeche.h"
#include "host/service/dienststand.h"
#include "host/service/eingabekanal.h"
#include "host/service/geraete.h"
#include "host/service/hostlage.h"
#include "host/service/kanal.h"
#include "host/service/namen.h"
#include "host/basis/protokoll.h"
#include "host/basis/lebenslauf.h"
#include "host/service/senden.h"
#include "host/service/sitzung.h"
#include "host/service/sitzungsende.h"
#include "host/service/vorstellung.h"
#include "host/service/zugang.h"
#include "host/service/zugangsphase.h"
#include "host/service/zeiger.h"
#include "plattform/bytes.h"
#include "plattform/freigaben.h"
#include "plattform/netz.h"

namespace vx::host {

namespace {

constexpr int SENDEPUFFER_WUNSCH = 8 * 1024 * 1024;
constexpr int UNVERSANDT_MARKE = 64 * 1024;
// 6 MiB is three quarters of the 8 MiB asked for, the same share bytegrenze takes of a smaller
// buffer.
constexpr int64_t BYTEGRENZE_STANDARD = 6 * 1024 * 1024;
constexpr int NAME_ZIFFERN_GRENZE = 9;  // a name must not pass for a device ID

// First code points of the blocks of ten decimal digits (Unicode Nd), and the
// mathematical digits, five blocks from U+1D7CE.
constexpr char32_t ZIFFERN_NULLEN[] = {
    0x30,    0x660,   0x6F0,   0x7C0,   0x966,   0x9E6,   0xA66,   0xAE6,   0xB66,   0xBE6,   0xC66,   0xCE6,
    0xD66,   0xDE6,   0xE50,   0xED0,   0xF20,   0x1040,  0x1090,  0x17E0,  0x1810,  0x1946,  0x19D0,  0x1A80,
    0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,  0xA8D0,  0xA900,  0xA9D0,  0xA9F0,  0xAA50,  0xABF0,
    0xFF10,  0x104A0, 0x10D30, 0x11066, 0x110F0, 0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0,
    0x11730, 0x118E0, 0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x11F50, 0x16A60, 0x16AC0, 0x16B50, 0x1E140, 0x1E2F0,
    0x1E4F0, 0x1E950, 0x1FBF0,
};

// Looks a code point up by its block's zero. U+0665 lies in the block from 0x660 and counts; the
// mathematical range holds 50 code points, five blocks without a gap, so one comparison covers it.
bool ist_dezimalziffer(char32_t z) {
    if (z >= 0x1D7CE && z <= 0x1D7FF) return true;
    for (char32_t null : ZIFFERN_NULLEN)
        if (z >= null && z < null + 10) return true;
    return false;
}

// Everything the handler knows about one peer after the handshake.
struct Gegenstelle {
    std::string adresse;  // dotted IPv4
    int port = 0;
    uint32_t ipv4 = 0;    // host byte order
    std::array<uint8_t, 32> schluessel{};
    // The handshake's hash, from which the comparison code is derived; ID and fingerprint come
    // from the key instead.
    std::array<uint8_t, 32> hash{};
    char fingerabdruck[24] = {};
    char vergleichscode[8] = {};
    uint32_t id = 0;
    char id_text[12] = {};
    std::string name;
    uint8_t flags = 0;
    std::optional<DecoderListe> decoderliste;  // from the introduction
};

void socket_einstellen(int s) {
    // Small messages go out at once instead of waiting to be merged with later ones.
    int an = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &an, sizeof an);
    int puffer = SENDEPUFFER_WUNSCH;
    ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, &puffer, sizeof puffer);
    // The socket reports itself writable again only once less than this amount is still unsent.
    int marke = UNVERSANDT_MARKE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &marke, sizeof marke);
    plattform::tcp_keepalive_setzen(s, 10, 2, 3);
    // A send call that makes no progress gives up after 2 s. Greetings are sent under the session
    // lock, so a peer that stops reading must not block it without limit.
    timeval frist{2, 0};
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &frist, sizeof frist);
}

// Closes a connection that never became the session.
void fallen_lassen(Kanal* kanal, int socket) {
    // Takes over both arguments; the caller must not use channel or socket afterwards.
    vx_chan_free(kanal);
    ::close(socket);
}

// Sends the parts as one message. The array holds four, so a caller must not pass more.
bool teile_senden(Kanal* kanal, std::initializer_list<ByteSpan> teile) {
    vx_teil feld[4];
    int n = 0;
    for (ByteSpan t : teile) feld[n++] = {t.data(), t.size()};
    return vx_chan_send(kanal, feld, n) == 0;
}

// Collects what the finished handshake tells about the peer. It is valid only after a successful
// vx_chan_accept, since key, hash and introduction are read from the channel.
Gegenstelle fakten_lesen(const Kanal& kanal, const sockaddr_in& adresse) {
    Gegenstelle g;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &adresse.sin_addr, text, sizeof text);
    g.adresse = text;
    g.port = ntohs(adresse.sin_port);
    g.ipv4 = ntohl(adresse.sin_addr.s_addr);
    std::memcpy(g.schluessel.data(), kanal.gegenstelle_statisch, 32);
    std::memcpy(g.hash.data(), kanal.handschlag_hash, 32);
    vx_fingerprint(g.schluessel.data(), g.fingerabdruck);
    vx_sas(g.hash.data(), g.vergleichscode);
    g.id = vx_zugang_id(g.schluessel.data());
    vx_zugang_id_text(g.id, g.id_text);
    char name[41];
    vx_zugang_name_lesen(kanal.gegenstelle_nutzlast, kanal.gegenstelle_nutzlast_laenge, name);
    g.name = name;
    g.flags = vx_zugang_name_flags(kanal.gegenstelle_nutzlast, kanal.gegenstelle_nutzlast_laenge);
    DecoderListe liste;
    if (vx_ah_aus_nachricht3(ByteSpan(kanal.gegenstelle_nutzlast, kanal.gegenstelle_nutzlast_laenge), liste))
        g.decoderliste = liste;
    // "123 456 789" has nine digits and is cleared, "PC 2024" has four and stays. An empty name is
    // replaced later by the stored device name or the address.
    if (dezimalziffern_zaehlen(g.name) >= NAME_ZIFFERN_GRENZE) g.name.clear();
    return g;
}

// Derives the session's byte limit from the send buffer the system granted. 425984 bytes give
// 425984 / 4 * 3 = 319488. A full grant, and a value below 4 such as a failed reading, give the
// standard 6 MiB.
int64_t bytegrenze(int gewaehrt) {
    if (gewaehrt >= 4 && gewaehrt < SENDEPUFFER_WUNSCH) return int64_t(gewaehrt) / 4 * 3;
    return BYTEGRENZE_STANDARD;
}

// Under the session lock: the checks that can still refuse, the replacement
// of the previous viewer and the greeting. True when the session is this
// viewer's now.
struct Begruessung {
    // When false, channel and socket are already released and the caller has nothing left to clean
    // up.
    bool sitzung = false;
    // -1 when there was no previous viewer, 1 when its notice arrived, another value from 0 up
    // when it did not.
    int abloesung = -1;
    char alter_fingerabdruck[24] = {};
    bool testbild_war_an = false;
};

// Repeats the device lookup only if the list changed since the caller's own lookup. With an
// unchanged generation the earlier decision stands, which also keeps a viewer admitted through the
// access phase. Only a plain 0 from the lookup turns the viewer away.
bool noch_bekannt(const Gegenstelle& g, uint64_t& generation) {
    Sitzung& s = sitzung();
    int bekannt = 1;
    while (s.geraete_generation.load() != generation) {
        // Read before the lookup, so that a change during the lookup makes the loop run once more.
        generation = s.geraete_generation.load();
        bekannt = vx_zugang_bekannt(g.schluessel.data(), nullptr);
    }
    return bekannt != 0;
}

// Undoes what zulassung began: takes back the admission count and queues a stream stop, because
// capture may have been started for this viewer. The callers release the session lock first.
void zulassung_abbrechen() {
    sitzung().zulassungen.fetch_sub(1);
    strom_anhalten_einreihen();
}

Begruessung zulassen_und_begruessen(Kanal* kanal, int sock, const Gegenstelle& g, uint64_t geraete_generation,
                                    bool aufnahme_laeuft, int gewaehrt) {
    Sitzung& s = sitzung();
    Begruessung b;
    // Held from the last checks until the session fields are written. The quit sets its mark under
    // the same lock, so it either is seen here or finds this viewer already in place to be told
    // goodbye.
    std::unique_lock lock(s.sperre);
    if (!noch_bekannt(g, geraete_generation)) {
        lock.unlock();
        zulassung_abbrechen();
        protokoll_zeile("Zuschauer %s (ID %s, %s) abgewiesen: sein Geraet wurde eben aus der Liste entfernt",
                        g.name.c_str(), g.id_text, g.adresse.c_str());
        fallen_lassen(kanal, sock);
        return b;
    }
    if (s.freigabe_aus.load() || s.host_endet.load()) {
        // Read once, so that the reason sent and the reason logged agree. The quit takes
        // precedence when sharing is off as well.
        const bool endet = s.host_endet.load();
        // Shortens the 2 s send limit to 100 ms, because the goodbye is sent while the session
        // lock is held.
        timeval kurz{0, 100'000};
        ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &kurz, sizeof kurz);
        uint8_t ende[9];
        vx_host_ende_kodieren(ende, endet ? draht::ENDE_HOST_BEENDET : draht::ENDE_FREIGABE_AUS);
        bool angekommen = teile_senden(kanal, {draht::KENNUNG_SITZUNG, ende});
        lock.unlock();
        zulassung_abbrechen();
        protokoll_zeile("Zuschauer %s (ID %s, %s) abgewiesen: %s%s", g.name.c_str(), g.id_text, g.adresse.c_str(),
                        endet ? "der Host endet" : "die Freigabe ist aus",
                        angekommen ? "" : " - der Abschied kam nicht an");
        fallen_lassen(kanal, sock);
        return b;
    }

    // Room for the longer of the two forms, 24 or 29 bytes.
    uint8_t strominfo[29];
    // Unfolding counts as supported only if the viewer sent a decoder list, the list has its
    // addition, and bit 0 is set there.
    const bool entfaltet = g.decoderliste && g.decoderliste->zusatz.da && (g.decoderliste->zusatz.flags & 1);
    size_t strominfo_laenge = strominfo_bauen(strominfo, entfaltet);
    auto kopf = draht::kopf_kodieren({draht::AUS_STROMINFO, 0, 0, static_cast<uint32_t>(strominfo_laenge)});

    // The previous viewer gets its notice before s.kanal is overwritten below, while its channel
    // is still the session's.
    b.abloesung = abloesung_senden(sock, b.alter_fingerabdruck);
    decoderliste_binden(s.generation.load());
    s.kanal = kanal;
    sendestatistik_zuruecksetzen();
    // The new viewer must not inherit stall readings taken on its predecessor's socket.
    s.stau = Stauzustand{};
    s.byte_grenze = bytegrenze(gewaehrt);
    if (gewaehrt >= 1 && gewaehrt < SENDEPUFFER_WUNSCH)
        protokoll_zeile("Sendepuffer %d kB statt %d kB (net.core.wmem_max): Bytegrenze nach Bildgroesse hoechstens %d kB",
                        gewaehrt / 1024, SENDEPUFFER_WUNSCH / 1024, static_cast<int>(s.byte_grenze / 1024));
    s.handschlag_hash = g.hash;
    s.schluessel = g.schluessel;

    // Marker, header and stream info leave as one message, the first a viewer gets after
    // admission. If it fails there is no session, though the previous viewer has already been
    // replaced.
    if (!teile_senden(kanal, {draht::KENNUNG_SITZUNG, kopf, ByteSpan(strominfo, strominfo_laenge)})) {
        vx_chan_free(kanal);
        // Cleared before the lock is released, so that no sender picks up the freed channel.
        s.kanal = nullptr;
        lock.unlock();
        zulassung_abbrechen();
        protokoll_zeile("Zuschauer %s: Begruessung liess sich nicht senden", g.adresse.c_str());
        ::close(sock);
        return b;
    }
    b.testbild_war_an = sitzung_neu_einstellen_aufnahme(s.generation.load());
    std::snprintf(s.adresse, sizeof s.adresse, "%s", g.adresse.c_str());
    zuschauer_name_setzen(g.name);
    hostlage().kein_bild_setzen(!aufnahme_laeuft);
    eingabestand().beginn_us = hostzeit_us();
    // Published after the fields above, because some readers, such as the clipboard condition in
    // dateiwege.cpp, look at the socket without the lock.
    s.zuschauer_socket.store(sock);
    s.lebendig.store(true);
    // Balances the increment in zulassung; the refused paths do it through zulassung_abbrechen, so
    // each admission is taken back exactly once.
    s.zulassungen.fetch_sub(1);
    b.sitzung = true;
    return b;
}

// Announces the fixed capability set plus the folding bit that fits this viewer. It is called
// after the greeting has released the session lock.
void faehigkeiten_senden() {
    Bytes nutzlast;
    ByteSchreiber s(nutzlast);
    draht::faehigkeitsmeldung_schreiben(s, HOST_FAEHIGKEITEN | faltung_faehigkeitsbit(zuschauer_entfaltet()));
    zuschauer_senden_gesperrt(draht::AUS_FAEHIGKEITEN, nutzlast.data(), uint32_t(nutzlast.size()));
}

// Turns an accepted peer into the viewer. Capture starts before the greeting, so the session knows
// from its first moment whether pictures will come; if they will not, the viewer is admitted all
// the same. Owns channel and socket until the greeting hands them to the session or releases them.
void zulassung(Kanal* kanal, int sock, const Gegenstelle& g, uint64_t geraete_generation, int gewaehrt) {
    Sitzung& s = sitzung();
    if (g.decoderliste)
        protokoll_zeile("Decoderliste von %s (%s): %s", g.name.c_str(), g.adresse.c_str(),
                        vx_ah_liste_text(*g.decoderliste).substr(0, 600).c_str());
    // Only parked here; it is bound to the session under the lock, once the previous viewer has
    // been replaced.
    decoderliste_vormerken(g.decoderliste);
    s.zulassungen.fetch_add(1);
    // With a stuck encoder and no probe pending, the capture start is skipped and laeuft stays
    // false.
    Encoderlage enc = encoder_lage();
    bool laeuft = false;
    // The quit stops the stream on the same queue: a start queued behind
    // that stop must not begin a new one.
    if (!(enc.steht && !enc.probe_offen))
        lebenslauf_schlange().synchron([&] {
            if (!s.host_endet.load()) laeuft = aufnahme_beim_verbinden();
        });
    // Tells a missing permission apart from other reasons for having no capture.
    bool ohne_freigabe = !laeuft && !plattform::bildschirmaufnahme_erlaubt();
    // A viewer that cannot unfold must not be greeted with a folded stream:
    // the codec goes back to the start candidate first.
    if (!(g.decoderliste && g.decoderliste->zusatz.da && (g.decoderliste->zusatz.flags & 1))) codecregel_ohne_faltung();
    sperrstand_lesen("beim Verbinden");

    Begruessung b = zulassen_und_begruessen(kanal, sock, g, geraete_generation, laeuft, gewaehrt);
    if (!b.sitzung) return;

    vx_ui_zustand_geaendert();
    if (b.abloesung >= 0)
        protokoll_zeile("Bisheriger Zuschauer %s abgeloest und getrennt%s", b.alter_fingerabdruck,
                        b.abloesung == 1 ? "" : " - die Abloese-Nachricht kam nicht an");
    if (b.testbild_war_an) protokoll_zeile("Testbild aus (neuer Zuschauer)");

    vx_zeiger_neu_senden();  // the cursor shape again, with the next poll
    begruessung_vor_faehigkeiten();
    faehigkeiten_senden();
    begruessung_nach_faehigkeiten();

    protokoll_zeile("Zuschauer verbunden: %s (ID %s) %s:%d, verschluesselt, Gegenstelle %s, Vergleichscode %s",
                    g.name.c_str(), g.id_text, g.adresse.c_str(), g.port, g.fingerabdruck, g.vergleichscode);
    // The system sound runs from the first admitted viewer on; each new
    // viewer starts a new time line and first gets the format.
    systemton_starten();
    if (lage_beim_verbinden(!laeuft, ohne_freigabe, g.adresse.c_str()) == 1) aufnahme_spaeter_erneut();
}

}  // namespace

// Decodes the text by hand and counts digits by code point. The Arabic three, bytes D9 A3, gives
// 0x19 << 6 | 0x23 = 0x663 and counts as one digit.
int dezimalziffern_zaehlen(std::string_view t) {
    int n = 0;
    size_t i = 0;
    while (i < t.size()) {
        auto b = static_cast<unsigned char>(t[i]);
        // The lead byte gives the length. A stray continuation byte (0x80 to 0xBF) passes as one
        // byte, and its value lies in no digit block.
        size_t laenge = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        // A sequence cut off at the end of the text ends the count instead of reading past it.
        if (i + laenge > t.size()) break;
        // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07
        // for four.
        char32_t z = laenge == 1 ? b : (b & (0xFF >> (laenge + 1)));
        for (size_t k = 1; k < laenge; ++k) z = (z << 6) | (static_cast<unsigned char>(t[i + k]) & 0x3F);
        if (ist_dezimalziffer(z)) ++n;
        i += laenge;
    }
    return n;
}

void bildkanal_bedienen(Verbindung* verbindung, int sock, const sockaddr_in* adresse, void*) {
    socket_einstellen(sock);
    // The system may grant less than was asked for, so the limit is later computed from the size
    // read back.
    const int gewaehrt = plattform::sendepuffer_lesen(sock);

    Kanal* kanal = vx_chan_anlegen();
    if (kanal == nullptr) {
        vx_platz_frei(verbindung);
        ::close(sock);
        return;
    }
    const Dienststand& d = dienststand();
    int rc = vx_chan_accept(kanal, sock, d.privat.data(), reinterpret_cast<const uint8_t*>(draht::PROLOG_BILD.data()),
                            draht::PROLOG_BILD.size());
    // The slot covers only the handshake and goes back before the result is examined. A connection
    // pushed out by a newer one therefore ends without a failure line in the log.
    if (vx_platz_frei(verbindung)) {
        fallen_lassen(kanal, sock);  // a newer connection took the slot
        return;
    }
    char adresse_text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &adresse->sin_addr, adresse_text, sizeof adresse_text);
    if (rc != 0) {
        protokoll_gedrosselt(Drosselart::BildkanalHandschlag, adresse_text, "Handschlag mit %s gescheitert (%d)",
                             adresse_text, rc);
        fallen_lassen(kanal, sock);
        return;
    }

    Gegenstelle g = fakten_lesen(*kanal, *adresse);
    // The peer presents this host's own public key, so the host has reached itself. It gets a
    // proper refusal, and the log line is throttled per address.
    if (g.schluessel == d.oeffentlich) {
        uint8_t ergebnis[ZUGANG_ERGEBNIS_LANG];
        size_t n = vx_zugang_ergebnis_kodieren(ergebnis, sizeof ergebnis, ZUGANG_ABGELEHNT, 0, nullptr);
        teile_senden(kanal, {draht::KENNUNG_ZUGANG, ByteSpan(ergebnis, n)});
        protokoll_gedrosselt(Drosselart::EigenerSchluessel, adresse_text,
                             "Abgewiesen: %s meldet sich mit dem eigenen Schluessel dieses Hosts - Verbindung zu sich "
                             "selbst",
                             adresse_text);
        fallen_lassen(kanal, sock);
        return;
    }

    // Must be read before the lookup: a removal that falls between the two then shows up as a
    // changed generation in noch_bekannt.
    uint64_t geraete_generation = sitzung().geraete_generation.load();
    char bekannter_name[41] = {};
    // Positive for a known device, 0 for an unknown one, negative when the device list cannot be
    // read.
    int bekannt = vx_zugang_bekannt(g.schluessel.data(), bekannter_name);
    if (g.name.empty()) g.name = (bekannt > 0 && bekannter_name[0] != '\0') ? bekannter_name : g.adresse;
    if (bekannt < 0)
        protokoll_gedrosselt(Drosselart::GeraetelisteBeschaedigt, adresse_text,
                             "Geraeteliste host-devices.txt nicht lesbar oder beschaedigt - %s (%s) muss sich ausweisen",
                             g.fingerabdruck, adresse_text);

    // The access phase is skipped only for a known device that does not report the host as unknown
    // to it. An unreadable list or that flag leads into the phase.
    if (!(bekannt > 0 && !(g.flags & draht::VORSTELLUNG_KENNT_HOST_NICHT))) {
        Zugangsfakten z;
        z.kanal = kanal;
        z.ipv4 = g.ipv4;
        z.adresse = g.adresse;
        z.schluessel = g.schluessel;
        z.handschlag_hash = g.hash;
        z.name = g.name;
        z.flags = g.flags;
        z.bekannt = bekannt > 0;
        z.hostname = geraetename_wirksam();
        z.ui_vorhanden = vx_ui_vorhanden() != 0;
        // Runs on this connection's thread and can last as long as the decision takes; a refusal
        // leaves channel and socket to be released here.
        if (!zugangsphase_fuehren(z).zugelassen) {
            fallen_lassen(kanal, sock);
            return;
        }
    }
    zulassung(kanal, sock, g, geraete_generation, gewaehrt);
}

}  // namespace vx::host
