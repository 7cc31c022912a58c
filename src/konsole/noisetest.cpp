/*
 * Plays the client side of one encrypted exchange over a TCP connection and reports its stages as
 * text. ablauf works strictly in sequence: make a key pair, connect, write handshake message 1,
 * read 2, write 3, switch to transport keys, send one encrypted record and decrypt one reply. Each
 * message travels as a two-byte little-endian length and a body; handschlag_senden_test writes
 * that frame and gerahmt_lesen takes one apart. The first failing step returns its error text,
 * which noisetest_laufen turns into the verdict and the return value.
 */
#include "src/konsole/noisetest.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <variant>

#include "draht/draht.h"
#include "draht/noise_kern.h"
#include "src/kern/identitaet.h"
#include "src/verbindung/noise.h"
#include "src/kern/utf8.h"
#include "src/verbindung/zugang.h"

namespace vx {

namespace {

// Limit for the decrypted reply, without the tag; ablauf checks it before it allocates the
// plaintext.
constexpr size_t TESTSATZ_MAX = 4096;
constexpr std::string_view NUTZLAST_3 = "client";
constexpr std::string_view TESTSATZ = "Gruss von Windows";

// Closes the descriptor at the end of the test, on every path.
class Handle {
public:
    // A negative descriptor means that nothing is owned, so the result of a failed dup can be
    // stored first and tested afterwards.
    explicit Handle(int fd = -1) : fd_(fd) {}
    ~Handle() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor twice, and the number could belong to another file by
    // then.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// "host:port" or "[v6]:port"; the whole text as host when there is no port.
void adresse_teilen(const std::string& adresse, std::string& host, std::string& port) {
    size_t doppelpunkt = adresse.rfind(':');
    // A last colon in front of the bracket belongs to the IPv6 address: "[::1]" has no port, while
    // "[::1]:5000" is split at the colon after the bracket. Without a port the caller's port
    // string stays untouched.
    if (doppelpunkt == std::string::npos || (adresse.find(']') != std::string::npos && doppelpunkt < adresse.find(']'))) {
        host = adresse;
        return;
    }
    host = adresse.substr(0, doppelpunkt);
    port = adresse.substr(doppelpunkt + 1);
    // The resolver takes IPv6 addresses without brackets, so "[::1]" becomes "::1".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
}

Ergebnis<int> verbinden(const std::string& adresse) {
    std::string host, port;
    adresse_teilen(adresse, host, port);
    addrinfo hinweis{};
    hinweis.ai_socktype = SOCK_STREAM;
    addrinfo* liste = nullptr;
    // A missing port counts as a failed lookup without asking the resolver; the list then stays
    // null and there is nothing to free.
    int rc = port.empty() ? EAI_NONAME : ::getaddrinfo(host.c_str(), port.c_str(), &hinweis, &liste);
    // For EAI_SYSTEM the real cause is in errno; the other codes have their own texts.
    if (rc != 0) return Fehler{"Verbindung: " + std::string(rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc))};
    std::string letzter = "Adresse ergibt kein Ziel";
    // A name can resolve to several addresses. They are tried in the resolver's order, and the
    // first that connects wins; if none does, the error of the last attempt is reported.
    for (addrinfo* a = liste; a != nullptr; a = a->ai_next) {
        int s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0) {
            letzter = std::strerror(errno);
            continue;
        }
        if (::connect(s, a->ai_addr, a->ai_addrlen) == 0) {
            ::freeaddrinfo(liste);
            return s;
        }
        // The text is taken before close, which may overwrite errno.
        letzter = std::strerror(errno);
        ::close(s);
    }
    ::freeaddrinfo(liste);
    return Fehler{"Verbindung: " + letzter};
}

// Exactly n bytes; the I/O error's text on failure.
std::optional<std::string> genau_lesen(int fd, uint8_t* ziel, size_t n) {
    size_t da = 0;
    while (da < n) {
        // recv may deliver fewer bytes than asked for, so the loop continues behind those already
        // stored. For n = 0 it is not entered and the read succeeds.
        ssize_t r = ::recv(fd, ziel + da, n - da, 0);
        if (r > 0) {
            da += static_cast<size_t>(r);
        } else if (r == 0) {
            return std::string("Leitung zu, bevor alle Bytes kamen");
        } else if (errno != EINTR) {
            return std::string(std::strerror(errno));
        }
    }
    return std::nullopt;
}

// One framed message: two length bytes, then the body.
Ergebnis<Bytes> gerahmt_lesen(int fd, std::string (*laenge_text)(std::string_view),
                              std::string (*daten_text)(std::string_view)) {
    uint8_t kopf[2];
    if (auto f = genau_lesen(fd, kopf, 2)) return Fehler{laenge_text(*f)};
    // The 16-bit length limits this allocation to 65,535 bytes, whatever the peer announces.
    Bytes daten(u16le_lesen(kopf));
    if (auto f = genau_lesen(fd, daten.data(), daten.size())) return Fehler{daten_text(*f)};
    return daten;
}

std::string laenge_fehler(std::string_view t) { return "Laenge: " + std::string(t); }
std::string daten_fehler(std::string_view t) { return "Daten: " + std::string(t); }

// The test's steps; a failure text ends them.
Status ablauf(const std::string& adresse, std::FILE* aus) {
    auto paar = schluesselpaar_erzeugen();
    if (auto* f = std::get_if<std::string>(&paar)) return Fehler{*f};
    const Identitaet& ich = std::get<Identitaet>(paar);
    std::fprintf(aus, "Client-Fingerabdruck: %s\n", fingerabdruck(ich.oeffentlich).c_str());
    // Flushed before the connection attempt, which can block, so that the fingerprint is visible
    // meanwhile.
    std::fflush(aus);

    auto s = verbinden(adresse);
    if (!s) return Fehler{s.fehler().text};
    Handle schreiben(*s);
    // Small handshake frames should leave at once instead of waiting to be combined with later
    // data. The exchange also works without the option, so its result is not checked.
    int an = 1;
    ::setsockopt(schreiben.fd(), IPPROTO_TCP, TCP_NODELAY, &an, sizeof an);
    // A second descriptor for the same socket: each Handle closes its own, and the connection
    // lasts until both are closed.
    Handle lesen(::dup(schreiben.fd()));
    if (lesen.fd() < 0) return Fehler{"Leitung: " + std::string(std::strerror(errno))};

    auto muster = noise_muster(noise::PROTOKOLLNAME);
    if (!muster) return Fehler{"Muster: " + muster.fehler().text};
    auto ini = NoiseInitiator::bauen(*muster, ich.geheim, als_bytes(draht::PROLOG_BILD));
    if (!ini) return Fehler{"Aufbau: " + ini.fehler().text};

    // The initiator's turns are fixed: write, read, write. Each message builds on the handshake
    // state left by the one before, so these steps cannot be swapped.
    auto n1 = ini->schreiben({});
    if (!n1) return Fehler{"Nachricht 1: " + n1.fehler().text};
    if (auto st = handschlag_senden_test(schreiben.fd(), *n1); !st) return st;

    auto n2 = gerahmt_lesen(lesen.fd(), laenge_fehler, daten_fehler);
    if (!n2) return Fehler{n2.fehler().text};
    if (auto p = ini->lesen(*n2); !p) return Fehler{"Nachricht 2: " + p.fehler().text};
    krypto::Schluessel32 host = ini->gegenstelle_statisch().value_or(krypto::Schluessel32{});

    auto n3 = ini->schreiben(als_bytes(NUTZLAST_3));
    if (!n3) return Fehler{"Nachricht 3: " + n3.fehler().text};
    if (auto st = handschlag_senden_test(schreiben.fd(), *n3); !st) return st;

    const krypto::Hash32 hash = ini->hash();
    auto transport = ini->umschalten();
    if (!transport) return Fehler{"Umschalten: " + transport.fehler().text};

    std::fprintf(aus, "Handschlag fertig\n");
    std::fprintf(aus, "Vergleichscode: %s\n", vergleichscode(hash).c_str());
    std::fprintf(aus, "Host-Fingerabdruck: %s\n", fingerabdruck(host).c_str());
    std::fflush(aus);

    // The ciphertext is as long as the 17-byte text, and the authentication tag needs room behind
    // it.
    Bytes satz(TESTSATZ.size() + noise::TAG);
    if (!noise::verschluesseln(transport->senden, {}, reinterpret_cast<const uint8_t*>(TESTSATZ.data()),
                               TESTSATZ.size(), satz.data()))
        return Fehler{"Verschluesselung verweigert"};
    if (auto st = handschlag_senden_test(schreiben.fd(), satz); !st) return st;

    auto antwort = gerahmt_lesen(lesen.fd(), antwortlaenge_fehler, antwort_fehler);
    if (!antwort) return Fehler{antwort.fehler().text};
    // The lower bound comes first: with a reply shorter than the tag, the unsigned subtraction
    // would wrap round to a huge size.
    if (antwort->size() < noise::TAG || antwort->size() - noise::TAG > TESTSATZ_MAX)
        return Fehler{"Entschluesseln: Datensatz passt nicht in 4096 Bytes"};
    Bytes klar(antwort->size() - noise::TAG);
    // The plaintext is used only after the tag has been verified; a record that fails the check is
    // never printed.
    if (!noise::entschluesseln(transport->empfangen, {}, antwort->data(), antwort->size(), klar.data()))
        return Fehler{"Entschluesseln: Datensatz nicht echt"};
    // The host decides what the bytes are, so invalid UTF-8 is replaced before the text goes to
    // the console.
    std::string text = utf8_ersetzen(std::string_view(reinterpret_cast<const char*>(klar.data()), klar.size()));
    // The reply holds zero bytes (the access message's head): written whole,
    // not as a C string.
    std::fprintf(aus, "entschluesselt empfangen: ");
    std::fwrite(text.data(), 1, text.size(), aus);
    std::fputc('\n', aus);
    return erfolg();
}

}  // namespace

Status handschlag_senden_test(int socket, ByteSpan bytes) {
    Bytes rahmen;
    ByteSchreiber s(rahmen);
    s.u16le_laenge_praefix(bytes);
    // A body over 65,535 bytes does not fit the length field and is refused before anything
    // reaches the socket. A 3-byte body gives a 5-byte frame: 03 00 and the body.
    if (!s.ok()) return Fehler{"Senden: Handschlag laenger als 65535 Byte"};
    size_t weg = 0;
    while (weg < rahmen.size()) {
        // With MSG_NOSIGNAL a connection closed by the peer comes back as an error; otherwise
        // SIGPIPE would end the process by default.
        ssize_t n = ::send(socket, rahmen.data() + weg, rahmen.size() - weg, MSG_NOSIGNAL);
        if (n > 0) {
            weg += static_cast<size_t>(n);
        } else if (n == 0) {
            return Fehler{"Senden: nichts geschrieben"};
        } else if (errno != EINTR) {
            return Fehler{"Senden: " + std::string(std::strerror(errno))};
        }
    }
    return erfolg();
}

std::string antwortlaenge_fehler(std::string_view io_fehler) { return "Antwortlaenge: " + std::string(io_fehler); }
std::string antwort_fehler(std::string_view io_fehler) { return "Antwort: " + std::string(io_fehler); }

int noisetest_laufen(const std::string& adresse, std::FILE* aus) {
    Status st = ablauf(adresse, aus);
    if (!st) {
        std::fprintf(aus, "Gegentest fehlgeschlagen: %s\n", st.fehler().text.c_str());
        std::fflush(aus);
        return 1;
    }
    std::fprintf(aus, "Gegentest bestanden\n");
    std::fflush(aus);
    return 0;
}

}  // namespace vx
