/*
 * Plays a viewer against a running host: it connects, makes the encrypted handshake, proves the
 * password, and reads and sends single messages. Most calls work on the main channel that
 * verbinden creates, and they fail or report an empty value without it. A second channel for input
 * is tied to the first through its handshake hash, so it can be opened only afterwards. Reads are
 * bounded by deadlines, so a silent host makes a test fail instead of hang.
 */
#include "tests/werkzeug/testzuschauer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "src/verbindung/eingabekanal.h"
#include "src/verbindung/zugang.h"
#include "src/verbindung/zugangsphase.h"
#include "tests/werkzeug/netz.h"
#include "tests/werkzeug/testhilfe.h"

namespace vx::test {

namespace {

using Uhr = std::chrono::steady_clock;

// A positive quelle becomes the low part of a loopback source address: 5 gives 0x7F000005, which
// is 127.0.0.5. With 0 or less the plain local connect is used.
Socket tcp_zu(uint16_t port, int quelle) {
    Fd s = quelle > 0 ? tcp_verbinden_von(port, 0x7F000000u | static_cast<uint32_t>(quelle)) : tcp_verbinden_lokal(port);
    if (s.get() < 0) return Socket();
    int an = 1;
    ::setsockopt(s.get(), IPPROTO_TCP, TCP_NODELAY, &an, sizeof an);
    // Hands the descriptor over, so that the Fd does not close it on return.
    return Socket(s.loslassen());
}

// Time left until the deadline, at least 1 ms. A negative value would make poll wait without end.
std::chrono::milliseconds rest(Uhr::time_point frist) {
    auto r = std::chrono::duration_cast<std::chrono::milliseconds>(frist - Uhr::now());
    return std::max(r, std::chrono::milliseconds(1));
}

// Whether the peer ended the channel within `frist`. Reads nothing: a probe
// must not take bytes of the next record, or every later message is out of
// step. Unread plaintext or record bytes mean the peer is still talking.
bool ende_binnen(const SichererKanal& k, std::chrono::milliseconds frist) {
    if (k.klartext_pos < k.klartext_fuellung) return false;
    const auto ende = Uhr::now() + frist;
    for (;;) {
        pollfd p{k.socket.fd(), POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(rest(ende).count()));
        if (r > 0) {
            uint8_t b;
            // Zero bytes mean an orderly end by the peer. If nothing can be read after all, or a
            // signal came in between, the loop tries again until the deadline.
            const ssize_t n = ::recv(p.fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n == 0) return true;
            if (n > 0) return false;
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return true;  // reset by the peer
        } else if (r < 0 && errno != EINTR) {
            return false;
        }
        if (Uhr::now() >= ende) return false;
    }
}

}  // namespace

// With a given secret key the public key is derived from it, so two viewers with the same key show
// the host the same identity. Otherwise each gets a new pair.
Testzuschauer::Testzuschauer(Zuschauervorgabe vorgabe) : vorgabe_(std::move(vorgabe)) {
    if (vorgabe_.geheim) {
        geheim_ = *vorgabe_.geheim;
        oeffentlich_ = krypto::x25519_oeffentlich(geheim_);
    } else {
        krypto::x25519_schluessel_erzeugen(geheim_, oeffentlich_);
    }
}

int Testzuschauer::socket() const { return kanal_ ? kanal_->socket.fd() : -1; }

krypto::Schluessel32 Testzuschauer::host_schluessel() const { return kanal_ ? kanal_->host_statisch : krypto::Schluessel32{}; }

std::string Testzuschauer::vergleichscode() const { return kanal_ ? kanal_->vergleichscode : std::string(); }

// Builds the main channel. It becomes available only when the handshake has succeeded; on failure
// kanal_ keeps its former state.
Status Testzuschauer::verbinden(uint16_t port) {
    Socket s = tcp_zu(port, vorgabe_.quelle);
    if (!s.gueltig()) return Fehler{std::string("Verbindung: ") + std::strerror(errno)};
    HandschlagVorgabe v;
    v.statisch = &geheim_;
    v.prolog = als_bytes(draht::PROLOG_BILD);
    v.frist = Uhr::now() + HANDSCHLAG_FRIST;
    v.nachricht3 = [this](const krypto::Schluessel32&) -> OderVerbindungsfehler<Bytes> {
        // A raw introduction replaces the regular greeting byte for byte, so a test can send one
        // that gruss_bauen would not produce.
        if (vorgabe_.roh_vorstellung) return *vorgabe_.roh_vorstellung;
        return gruss_bauen(vorgabe_.name, vorgabe_.flags, {});
    };
    auto ergebnis = handschlag_fuehren(std::move(s), v);
    if (auto* f = std::get_if<Verbindungsfehler>(&ergebnis)) return Fehler{verbindungsfehler_text(*f)};
    kanal_.emplace(std::move(std::get<SichererKanal>(ergebnis)));
    return erfolg();
}

Ergebnis<std::array<uint8_t, 4>> Testzuschauer::kennung_lesen(std::chrono::milliseconds frist) {
    if (!kanal_) return Fehler{"nicht verbunden"};
    lesefrist_setzen(socket(), frist);
    std::array<uint8_t, 4> k{};
    auto e = datensatz_empfangen(*kanal_, k.data(), k.size());
    if (!e) return Fehler{e.fehler().text};
    return k;
}

Ergebnis<Hostnachricht> Testzuschauer::nachricht_lesen(std::chrono::milliseconds frist) {
    if (!kanal_) return Fehler{"nicht verbunden"};
    // One deadline covers header and payload: if the header takes 3 of 5 seconds, 2 remain for the
    // payload.
    const auto ende = Uhr::now() + frist;
    std::array<uint8_t, draht::KOPF_LAENGE> kopf{};
    lesefrist_setzen(socket(), rest(ende));
    if (auto e = datensatz_empfangen(*kanal_, kopf.data(), kopf.size()); !e) return Fehler{e.fehler().text};
    Hostnachricht n;
    n.kopf = draht::kopf_lesen(kopf);
    // Checked before the resize, so a length from the wire cannot ask for more memory than the
    // limit.
    if (n.kopf.laenge > MAX_NUTZLAST) return Fehler{"Nutzlast zu lang"};
    n.nutzlast.resize(n.kopf.laenge);
    lesefrist_setzen(socket(), rest(ende));
    if (auto e = datensatz_empfangen(*kanal_, n.nutzlast.data(), n.nutzlast.size()); !e) return Fehler{e.fehler().text};
    return n;
}

// Reads and discards messages until one of the wanted kind arrives, so skipped ones are lost to
// later calls. A failed read ends the wait at once.
Ergebnis<Hostnachricht> Testzuschauer::warten_auf(uint8_t art, std::chrono::milliseconds frist) {
    const auto ende = Uhr::now() + frist;
    for (;;) {
        auto n = nachricht_lesen(rest(ende));
        if (!n || n->kopf.art == art) return n;
        if (Uhr::now() >= ende) return Fehler{"Frist abgelaufen"};
    }
}

bool Testzuschauer::geschlossen_binnen(std::chrono::milliseconds frist) {
    return !kanal_ || ende_binnen(*kanal_, frist);
}

Status Testzuschauer::senden(uint8_t art, ByteSpan nutzlast) {
    if (!kanal_) return Fehler{"nicht verbunden"};
    auto kopf = draht::kopf_kodieren({art, 0, 0, static_cast<uint32_t>(nutzlast.size())});
    ByteSpan teile[2] = {kopf, nutzlast};
    // Header and payload go out as parts of one send; an empty payload is left out of the list.
    return datensatz_senden(*kanal_, std::span<const ByteSpan>(teile, nutzlast.empty() ? 1 : 2));
}

Status Testzuschauer::beweis_senden(std::string_view passwort) {
    if (!kanal_) return Fehler{"nicht verbunden"};
    Zugangsstand z;
    z.hostschluessel = kanal_->host_statisch;
    z.handschlag_hash = kanal_->handschlag_hash;
    Bytes nachricht = passwort_beweis(z, passwort);
    // Computing the proof also yields this key, which host_beweis_stimmt needs to check the host's
    // answer. So this call must come first.
    beweis_schluessel_ = z.beweis_schluessel;
    return datensatz_senden(*kanal_, nachricht);
}

bool Testzuschauer::host_beweis_stimmt(ByteSpan host_beweis) const {
    if (!kanal_) return false;
    Zugangsstand z;
    z.handschlag_hash = kanal_->handschlag_hash;
    z.beweis_schluessel = beweis_schluessel_;
    auto erwartet = host_beweis_erwartet(z);
    return krypto::gleich(erwartet, host_beweis);
}

Status Testzuschauer::eingabe_verbinden(uint16_t port) {
    if (!kanal_) return Fehler{"nicht verbunden"};
    Socket s = tcp_zu(port, vorgabe_.quelle);
    if (!s.gueltig()) return Fehler{std::string("Verbindung: ") + std::strerror(errno)};
    // The prologue comes from the main channel's handshake hash, which makes the new handshake
    // belong to exactly that connection.
    const auto prolog = eingabe_prolog(kanal_->handschlag_hash);
    HandschlagVorgabe v;
    v.statisch = &geheim_;
    v.prolog = ByteSpan(prolog.data(), prolog.size());
    v.frist = Uhr::now() + HANDSCHLAG_FRIST;
    v.nachricht3 = [this](const krypto::Schluessel32&) -> OderVerbindungsfehler<Bytes> {
        return gruss_bauen(vorgabe_.name, 0, {});
    };
    auto ergebnis = handschlag_fuehren(std::move(s), v);
    if (auto* f = std::get_if<Verbindungsfehler>(&ergebnis)) return Fehler{verbindungsfehler_text(*f)};
    eingabe_.emplace(std::move(std::get<SichererKanal>(ergebnis)));
    return erfolg();
}

// Goes through the whole admission in the order the host expects: connect, access mark, request
// for the password, proof, result, session mark. Returns the first message after that; any other
// reply on the way ends it with an error naming the step.
Ergebnis<Hostnachricht> Testzuschauer::zulassen(uint16_t port, std::string_view passwort) {
    if (auto s = verbinden(port); !s) return Fehler{s.fehler().text};
    auto k = kennung_lesen();
    if (!k || *k != draht::KENNUNG_ZUGANG) return Fehler{"keine Zugangsphase"};
    auto noetig = nachricht_lesen();
    if (!noetig || noetig->kopf.art != draht::ZUGANG_NOETIG) return Fehler{"kein ZUGANG_NOETIG"};
    if (auto s = beweis_senden(passwort); !s) return Fehler{s.fehler().text};
    auto antwort = nachricht_lesen(ZUGANG_ANTWORTFRIST);
    auto e = antwort ? zugangsergebnis_lesen(*antwort) : std::nullopt;
    if (!e || e->ergebnis != 0) return Fehler{"nicht zugelassen"};
    auto gruss = kennung_lesen(std::chrono::seconds(10));
    if (!gruss || *gruss != draht::KENNUNG_SITZUNG) return Fehler{"keine Begruessung"};
    return nachricht_lesen();
}

// Tries again every 100 ms until it works or the time is up. At least one attempt is made, and the
// error of the last one is returned.
Status Testzuschauer::eingabe_oeffnen(uint16_t port, std::chrono::milliseconds frist) {
    const auto ende = Uhr::now() + frist;
    for (;;) {
        auto s = eingabe_verbinden(port);
        if (s || Uhr::now() >= ende) return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

Status Testzuschauer::eingabe_senden(uint8_t art, ByteSpan nutzlast) {
    if (!eingabe_) return Fehler{"kein Eingabekanal"};
    auto kopf = draht::kopf_kodieren({art, 0, 0, static_cast<uint32_t>(nutzlast.size())});
    ByteSpan teile[2] = {kopf, nutzlast};
    return datensatz_senden(*eingabe_, std::span<const ByteSpan>(teile, nutzlast.empty() ? 1 : 2));
}

bool Testzuschauer::eingabe_geschlossen_binnen(std::chrono::milliseconds frist) {
    return !eingabe_ || ende_binnen(*eingabe_, frist);
}

// shutdown ends the connection itself, before the channel is dropped. Afterwards both channels are
// empty, so a second call does nothing.
void Testzuschauer::schliessen() {
    if (eingabe_) ::shutdown(eingabe_->socket.fd(), SHUT_RDWR);
    eingabe_.reset();
    if (kanal_) ::shutdown(socket(), SHUT_RDWR);
    kanal_.reset();
}

// Layout: result in byte 0, three bytes skipped, the waiting time in bytes 4 to 7, then the host's
// proof. So 01 00 00 00 E8 03 00 00 reads as result 1, 1000 ms and an empty proof.
std::optional<Zugangsergebnis> zugangsergebnis_lesen(const Hostnachricht& n) {
    if (n.kopf.art != draht::ZUGANG_ERGEBNIS) return std::nullopt;
    ByteLeser l(n.nutzlast);
    Zugangsergebnis e;
    l.u8(e.ergebnis);
    l.ueberspringen(3);
    l.u32le(e.warten_ms);
    if (!l.ok()) return std::nullopt;
    ByteSpan rest = l.rest_bytes();
    e.host_beweis.assign(rest.begin(), rest.end());
    return e;
}

// Writes 18 bytes in a fixed order: mbit at 0, the frame rate at 4, four flags at 6 to 9, then the
// two kbit values at 10 and 14. Moving a line shifts the fields behind it.
Bytes einstellungen_schreiben(const Einstellungsbytes& e) {
    Bytes n;
    ByteSchreiber s(n);
    s.u32le(e.mbit);
    s.u16le(e.bildrate);
    s.u8(e.spielmodus ? 1 : 0);
    s.u8(e.feste_bildrate ? 1 : 0);
    s.u8(e.ton ? 1 : 0);
    s.u8(e.automatisch ? 1 : 0);
    s.u32le(e.start_kbit);
    s.u32le(e.hoechst_kbit);
    return n;
}

}  // namespace vx::test
