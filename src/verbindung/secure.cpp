/*
 * Connects to the host, runs the Noise handshake over the socket and then carries data in
 * encrypted records. tcp_verbinden yields a blocking socket, which handschlag_fuehren takes over
 * and turns into a SichererKanal. During the handshake one deadline bounds all reads and writes
 * together; afterwards the time-outs are lifted and the caller may set its own. Each record is a
 * two-byte little-endian length followed by ciphertext and tag. The channel keeps partly read
 * records and unread plaintext, so a read that timed out can be continued.
 */
#include "src/verbindung/secure.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "draht/draht.h"
#include "src/kern/datenordner.h"
#include "src/verbindung/hosts.h"
#include "src/verbindung/noise.h"
#include "plattform/netz.h"

namespace vx {

namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

std::string systemtext(int fehlernummer) {
    return fehlertext_einzeilig(std::error_code(fehlernummer, std::system_category()));
}

std::string mit_label(std::string_view label, std::string_view text) {
    std::string s(label);
    s += ": ";
    s += text;
    return s;
}

// A duration of zero lifts the time-out, as the socket option defines it. Other durations go
// through handschlag_zeitlimit, which does not return zero, so a tiny remainder cannot turn into
// endless waiting.
int frist_setzen(int socket, int option, nanoseconds dauer) {
    const timeval tv = dauer.count() == 0 ? timeval{} : handschlag_zeitlimit(dauer);
    return setsockopt(socket, SOL_SOCKET, option, &tv, sizeof tv) == 0 ? 0 : errno;
}

// Remaining handshake time; false when the deadline has passed. The socket's
// time-out for the next call is set to it (a failure to set is ignored).
bool handschlag_frist(const Handschlagkontext& k, int option) {
    // Worked out anew before each call, so many small transfers cannot stretch the handshake: with
    // 10 s in all and 7 s used, the next call may wait 3 s.
    const auto rest = k.frist - Monoton::now();
    if (rest <= Monoton::duration::zero()) return false;
    frist_setzen(k.socket, option, duration_cast<nanoseconds>(rest));
    return true;
}

// Sends everything (partial sends repeated, EINTR retried); 0 or the errno.
int alles_senden(int socket, const uint8_t* daten, size_t n, const Handschlagkontext* k) {
    size_t raus = 0;
    while (raus < n) {
        // Without a context, as after the handshake, no deadline is checked here. ETIMEDOUT is
        // chosen so that ist_zeitueberschreitung recognises it.
        if (k && !handschlag_frist(*k, SO_SNDTIMEO)) return ETIMEDOUT;
        // MSG_NOSIGNAL turns a write to a closed connection into the error EPIPE; otherwise
        // SIGPIPE would by default end the process.
        const ssize_t r = ::send(socket, daten + raus, n - raus, MSG_NOSIGNAL);
        if (r > 0) {
            raus += size_t(r);
        } else if (r == 0) {
            // Stands for a send that took nothing; sendefehler_text gives this number its own
            // wording.
            return EIO;
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

std::string sendefehler_text(int fehlernummer) {
    if (fehlernummer == EIO) return "failed to write whole buffer";
    return systemtext(fehlernummer);
}

// One receive call into [p, p + n); counts what came in. Arrival timing as
// the video reader wants it.
EmpfangsErgebnis empfangs_schritt(int socket, uint8_t* p, size_t n, size_t& gelesen, std::string_view label,
                                  Zeitmessung* messung) {
    for (;;) {
        const auto t0 = messung ? Monoton::now() : Monoton::time_point{};
        // With timing, a look without waiting first tells whether the socket
        // was empty: only then do the next bytes come at the line's pace.
        bool leer = false;
        ssize_t r = -1;
        if (messung) {
            r = ::recv(socket, p, n, MSG_DONTWAIT);
            leer = r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
        // If the look without waiting failed for another reason, this call is skipped and errno
        // still holds that reason for the handling below.
        if (!messung || leer) r = ::recv(socket, p, n, 0);
        if (r > 0) {
            if (messung) {
                const auto t1 = Monoton::now();
                const auto warte = t1 - t0;
                // The first arrival only records its time and whether it was waited for. leer_ab
                // can be set from the second arrival on, and then keeps the first moment at which
                // the socket was found empty.
                if (!messung->erste_ankunft) {
                    messung->erste_ankunft = t1;
                    messung->gewartet = warte >= WARTE_SCHWELLE;
                } else if (leer && !messung->leer_ab) {
                    messung->leer_ab = t0;
                }
                // Includes the bytes of the very call that set leer_ab, since they arrived after
                // that moment.
                if (messung->leer_ab) messung->bytes_ab_leer += uint64_t(r);
                messung->letzte_ankunft = t1;
                // Shorter waits are left out of both the sum and the maximum.
                if (warte >= WARTE_SCHWELLE) {
                    const auto us = uint64_t(duration_cast<microseconds>(warte).count());
                    messung->wartesumme_us += us;
                    messung->laengste_wartezeit_us = std::max(messung->laengste_wartezeit_us, us);
                }
            }
            gelesen = size_t(r);
            return {};
        }
        // Zero means that the other side closed the connection, because auffuellen never asks for
        // zero bytes.
        if (r == 0) return EmpfangsFehler{EmpfangsArt::Ende, 0, std::string(label) + ": Leitung zu"};
        if (errno == EINTR) continue;
        const int e = errno;
        return EmpfangsFehler{EmpfangsArt::System, e, mit_label(label, systemtext(e))};
    }
}

// Reads until `fuellung` reaches `ziel_laenge`; progress survives a failure.
EmpfangsErgebnis auffuellen(int socket, uint8_t* puffer, size_t& fuellung, size_t ziel_laenge,
                            std::string_view label, Zeitmessung* messung) {
    // fuellung belongs to the caller. If one of the two length bytes came before a time-out, the
    // next call asks only for the second.
    while (fuellung < ziel_laenge) {
        size_t n = 0;
        auto r = empfangs_schritt(socket, puffer + fuellung, ziel_laenge - fuellung, n, label, messung);
        if (!r) return r;
        fuellung += n;
    }
    return {};
}

EmpfangsFehler nicht_echt() {
    // The kind Ungueltig carries no errno, so it is never taken for a time-out.
    return EmpfangsFehler{EmpfangsArt::Ungueltig, 0, std::string(DATENSATZ_NICHT_ECHT)};
}

// Reads and decrypts the next record into the plaintext buffer.
EmpfangsErgebnis satz_lesen(SichererKanal& k) {
    Zeitmessung* messung = k.zeitmessung ? &*k.zeitmessung : nullptr;
    for (;;) {
        // When a read resumes inside the data, the length bytes are already complete; this call
        // then returns at once and the length is read again from the kept bytes.
        if (auto r = auffuellen(k.socket.fd(), k.satz_kopf, k.satz_kopf_fuellung, 2, "Laenge", messung); !r) return r;
        k.satz_laenge = u16le_lesen(k.satz_kopf);
        // A record shorter than its tag cannot be genuine. kaputt makes datensatz_empfangen refuse
        // from then on, since the stream cannot be picked up again after a bad record.
        if (k.satz_laenge < draht::DATENSATZ_TAG) {
            k.kaputt = true;
            return nicht_echt();
        }
        if (auto r = auffuellen(k.socket.fd(), k.satz.get(), k.satz_fuellung, k.satz_laenge, "Daten", messung); !r)
            return r;
        const auto t0 = Monoton::now();
        // Runs only on the complete record, because the tag covers all of it.
        const bool echt = noise::entschluesseln(k.empfangen, {}, k.satz.get(), k.satz_laenge, k.klartext.get());
        k.entschluesselung_ns += uint64_t(duration_cast<nanoseconds>(Monoton::now() - t0).count());
        if (!echt) {
            k.kaputt = true;
            return nicht_echt();
        }
        k.klartext_fuellung = k.satz_laenge - draht::DATENSATZ_TAG;
        k.klartext_pos = 0;
        // Reset only after a successful decryption; the next call then begins with a new length
        // field. Until then these values are the saved progress.
        k.satz_kopf_fuellung = k.satz_fuellung = k.satz_laenge = 0;
        // A record holding nothing but the tag has no plaintext, so the loop goes on to the next
        // one instead of returning empty-handed.
        if (k.klartext_fuellung > 0) return {};
    }
}

// One address within the connect time-out: the socket, set up for the
// session, or the error number of the failure.
std::variant<Socket, int> einzeln_verbinden(const Zieladresse& ziel) {
    // Non-blocking only for the connect, so that poll can bound it. On the error returns below,
    // errno is copied into the result before the destructor closes the socket.
    Socket s(::socket(ziel.adresse.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s.gueltig()) return errno;
    if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&ziel.adresse), ziel.laenge) != 0) {
        if (errno != EINPROGRESS) return errno;
        const auto frist = Monoton::now() + VERBINDEN_FRIST;
        for (;;) {
            // Rounded down to whole milliseconds, so a remainder under 1 ms already counts as
            // expired. After a signal the loop comes back here with the time still left.
            const auto rest = duration_cast<milliseconds>(frist - Monoton::now()).count();
            if (rest <= 0) return ETIMEDOUT;
            pollfd p{s.fd(), POLLOUT, 0};
            const int r = ::poll(&p, 1, int(rest));
            if (r > 0) break;
            if (r < 0 && errno != EINTR) return errno;
        }
        // poll wakes for a failed connect as well as for a successful one; only SO_ERROR tells
        // them apart.
        int so_error = 0;
        socklen_t l = sizeof so_error;
        if (getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &so_error, &l) != 0) return errno;
        if (so_error != 0) return so_error;
    }
    // Back to blocking: the later reads and writes rely on waiting in the call, bounded by
    // SO_RCVTIMEO and SO_SNDTIMEO.
    const int flags = fcntl(s.fd(), F_GETFL);
    if (flags < 0 || fcntl(s.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
    const int ein = 1;
    // Sends small messages at once instead of holding them back to be merged. A failure to set
    // this is ignored.
    setsockopt(s.fd(), IPPROTO_TCP, TCP_NODELAY, &ein, sizeof ein);
    // After admission nothing bounds a read: without probes a link that dies
    // while the host is silent would leave the session waiting for ever.
    plattform::tcp_keepalive_setzen(s.fd(), KEEPALIVE_LEERLAUF_S, KEEPALIVE_ABSTAND_S, KEEPALIVE_PROBEN);
    plattform::tcp_nutzerfrist_setzen(s.fd(), unsigned(duration_cast<milliseconds>(NUTZERFRIST).count()));
    return s;
}

Verbindungsfehler handschlag_fehler(const Handschlagkontext& k, std::string schritt) {
    // The time-out is recognised by its wording inside the step text, as in "Nachricht 2: Laenge:
    // " followed by FRIST_ABGELAUFEN. Callers must therefore pass that text on unchanged, or
    // fehler_meldung would choose ErrorHandshake instead of ErrorTimeout.
    const bool zeit = schritt.find(FRIST_ABGELAUFEN) != std::string::npos;
    return Verbindungsfehler{Verbindungsfehler::Handschlag{zeit, std::move(schritt), k.letzter_fehler}};
}

}  // namespace

// Splits the rest into seconds and microseconds: 2.5 s gives 2 and 500000. 400 ns would round to 0
// and 0 and is raised to 1 microsecond, as is a negative rest.
timeval handschlag_zeitlimit(std::chrono::nanoseconds rest) {
    timeval tv{};
    if (rest.count() < 0) rest = nanoseconds(0);
    tv.tv_sec = time_t(duration_cast<seconds>(rest).count());
    tv.tv_usec = suseconds_t((rest - seconds(tv.tv_sec)).count() / 1000);
    if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;  // zero would mean no time-out
    return tv;
}

Socket::~Socket() {
    if (fd_ >= 0) ::close(fd_);
}

Socket& Socket::operator=(Socket&& o) noexcept {
    // A self-move would otherwise close the descriptor and then keep its number.
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.freigeben();
    }
    return *this;
}

bool EmpfangsFehler::zeitueberschreitung() const {
    // Only the kind System carries an errno; a closed line or a bad record is never a time-out.
    return art == EmpfangsArt::System && ist_zeitueberschreitung(fehlernummer);
}

OderVerbindungsfehler<Socket> tcp_verbinden(std::string_view adresse) {
    const std::string a(adresse);
    std::string host, port;
    // Brackets keep the colons of an IPv6 address apart from the port: "[::1]:5000" gives "::1"
    // and "5000". Without brackets the last colon separates. If no colon follows the bracket, both
    // parts stay empty and the address is refused below.
    if (!a.empty() && a.front() == '[') {
        const size_t zu = a.find(']');
        if (zu != std::string::npos && zu + 1 < a.size() && a[zu + 1] == ':') {
            host = a.substr(1, zu - 1);
            port = a.substr(zu + 2);
        }
    } else if (const size_t dp = a.rfind(':'); dp != std::string::npos) {
        host = a.substr(0, dp);
        port = a.substr(dp + 1);
    }
    if (host.empty() || port.empty())
        return Verbindungsfehler{Verbindungsfehler::Adressfehler{a, std::string("kein Host und Port"), true}};
    // The resolver would wrap a number past 65535 onto another port and
    // take service names, while the input channel reads the same text as
    // unusable: such a port is refused before anything connects.
    const std::optional<uint16_t> nummer = port_lesen(port);
    // Port 0 fits the type but names no port to connect to.
    if (!nummer || *nummer == 0)
        return Verbindungsfehler{Verbindungsfehler::Adressfehler{a, std::string("Port nicht zwischen 1 und 65535"), true}};

    addrinfo hinweis{};
    hinweis.ai_family = AF_UNSPEC;
    hinweis.ai_socktype = SOCK_STREAM;
    // The port is passed as a number in text form, so no service lookup is needed.
    hinweis.ai_flags = AI_NUMERICSERV;
    addrinfo* liste = nullptr;
    const int rc = getaddrinfo(host.c_str(), std::to_string(*nummer).c_str(), &hinweis, &liste);
    if (rc != 0) {
        // With EAI_SYSTEM the real cause is in errno; the other codes have their own texts.
        const std::string text = rc == EAI_SYSTEM ? systemtext(errno) : fehlertext_einzeilig(gai_strerror(rc));
        return Verbindungsfehler{Verbindungsfehler::Adressfehler{a, text}};
    }
    std::vector<Zieladresse> adressen;
    for (const addrinfo* z = liste; z != nullptr; z = z->ai_next) {
        // Keeps the copy below within sockaddr_storage.
        if (z->ai_addr == nullptr || z->ai_addrlen > sizeof(sockaddr_storage)) continue;
        Zieladresse d;
        std::memcpy(&d.adresse, z->ai_addr, z->ai_addrlen);
        d.laenge = z->ai_addrlen;
        adressen.push_back(d);
    }
    // The addresses were copied, so the list can go before the connecting, which may take long.
    freeaddrinfo(liste);
    return der_reihe_nach_verbinden(a, adressen);
}

OderVerbindungsfehler<Socket> der_reihe_nach_verbinden(std::string_view text, std::span<const Zieladresse> adressen) {
    const std::string a(text);
    if (adressen.empty()) return Verbindungsfehler{Verbindungsfehler::Adressfehler{a, std::nullopt}};
    // A name often resolves to an address the host does not listen on
    // first ("localhost" to ::1 while the host takes IPv4 only): each
    // address has its own time-out, and the last one's failure is told.
    int fehlernummer = 0;
    for (const Zieladresse& z : adressen) {
        auto s = einzeln_verbinden(z);
        if (auto* socket = std::get_if<Socket>(&s)) return std::move(*socket);
        fehlernummer = std::get<int>(s);
    }
    return Verbindungsfehler{Verbindungsfehler::Verbinden{fehlernummer, a, systemtext(fehlernummer)}};
}

Status handschlag_schreiben(Handschlagkontext& k, ByteSpan nachricht) {
    // Checked before the size is narrowed to the 16-bit length field.
    if (nachricht.size() > HANDSCHLAG_PUFFER) return Fehler{"Nachricht zu lang"};
    // Length and message share one buffer, so they go out together rather than as two sends.
    Bytes rahmen(2 + nachricht.size());
    u16le_setzen(rahmen.data(), uint16_t(nachricht.size()));
    if (!nachricht.empty()) std::memcpy(rahmen.data() + 2, nachricht.data(), nachricht.size());
    // An already expired deadline is reported without the label "Senden", as nothing was
    // attempted.
    if (Monoton::now() >= k.frist) return Fehler{std::string(FRIST_ABGELAUFEN)};
    const int e = alles_senden(k.socket, rahmen.data(), rahmen.size(), &k);
    if (e == 0) return erfolg();
    if (ist_zeitueberschreitung(e)) return Fehler{mit_label("Senden", FRIST_ABGELAUFEN)};
    // Kept in the context so that handschlag_fehler can hand it on as socketfehler.
    k.letzter_fehler = sendefehler_text(e);
    return Fehler{mit_label("Senden", *k.letzter_fehler)};
}

// Reads exactly n bytes before the shared deadline; n = 0 succeeds without touching the socket. An
// empty message therefore passes here and is rejected by the length check of
// NoiseInitiator::lesen.
Status lesen_mit_frist(Handschlagkontext& k, uint8_t* puffer, size_t n, std::string_view label) {
    size_t da = 0;
    while (da < n) {
        if (!handschlag_frist(k, SO_RCVTIMEO)) return Fehler{std::string(FRIST_ABGELAUFEN)};
        const ssize_t r = ::recv(k.socket, puffer + da, n - da, 0);
        if (r > 0) {
            da += size_t(r);
            continue;
        }
        if (r == 0) return Fehler{std::string(label) + ": Leitung zu"};
        if (errno == EINTR) continue;
        if (ist_zeitueberschreitung(errno)) return Fehler{mit_label(label, FRIST_ABGELAUFEN)};
        k.letzter_fehler = systemtext(errno);
        return Fehler{mit_label(label, *k.letzter_fehler)};
    }
    return erfolg();
}

Status handschlag_lesen(Handschlagkontext& k, Bytes& puffer) {
    uint8_t kopf[2];
    if (auto r = lesen_mit_frist(k, kopf, 2, "Laenge"); !r) return r;
    puffer.resize(u16le_lesen(kopf));  // at most 65,535 by the field's width
    return lesen_mit_frist(k, puffer.data(), puffer.size(), "Daten");
}

int lesefrist_aufheben(int socket) { return frist_setzen(socket, SO_RCVTIMEO, nanoseconds(0)); }
int sendefrist_aufheben(int socket) { return frist_setzen(socket, SO_SNDTIMEO, nanoseconds(0)); }
int lesefrist_setzen(int socket, microseconds dauer) {
    // Zero would mean waiting without limit, so the shortest time-out is 1 microsecond.
    return frist_setzen(socket, SO_RCVTIMEO, std::max(dauer, microseconds(1)));
}

EmpfangsErgebnis genau_empfangen(int socket, uint8_t* puffer, size_t n, std::string_view label,
                                 Zeitmessung* messung) {
    // The progress is local here: after a failure the caller does not learn how many bytes were
    // read, unlike with the fields of the channel.
    size_t da = 0;
    return auffuellen(socket, puffer, da, n, label, messung);
}

// Both buffers are allocated once at the largest record size, so a length taken from the line
// needs no allocation.
SichererKanal::SichererKanal()
    : klartext(new uint8_t[draht::DATENSATZ_MAX_KLARTEXT]), satz(new uint8_t[draht::DATENSATZ_MAX_CHIFFRAT]) {}

SichererKanal::~SichererKanal() {
    noise::wischen(senden);
    noise::wischen(empfangen);
    // A moved-from channel has no buffer any more. Only the plaintext is wiped; satz receives
    // ciphertext.
    if (klartext) krypto::loeschen(klartext.get(), draht::DATENSATZ_MAX_KLARTEXT);
}

SichererKanal::SichererKanal(SichererKanal&& o) noexcept { *this = std::move(o); }

SichererKanal& SichererKanal::operator=(SichererKanal&& o) noexcept {
    if (this == &o) return *this;
    // The old plaintext must be wiped before its buffer is released by the move below.
    if (klartext) krypto::loeschen(klartext.get(), draht::DATENSATZ_MAX_KLARTEXT);
    socket = std::move(o.socket);
    senden = o.senden;
    empfangen = o.empfangen;
    noise::wischen(o.senden);
    noise::wischen(o.empfangen);
    handschlag_hash = o.handschlag_hash;
    host_statisch = o.host_statisch;
    vergleichscode = std::move(o.vergleichscode);
    zeitmessung = o.zeitmessung;
    entschluesselung_ns = o.entschluesselung_ns;
    bekannt = o.bekannt;
    klartext = std::move(o.klartext);
    // Fill and position move with the buffer and become 0 in the source, so it does not claim
    // unread bytes in a buffer it no longer owns.
    klartext_fuellung = std::exchange(o.klartext_fuellung, 0);
    klartext_pos = std::exchange(o.klartext_pos, 0);
    satz = std::move(o.satz);
    std::memcpy(satz_kopf, o.satz_kopf, sizeof satz_kopf);
    satz_kopf_fuellung = std::exchange(o.satz_kopf_fuellung, 0);
    satz_laenge = std::exchange(o.satz_laenge, 0);
    satz_fuellung = std::exchange(o.satz_fuellung, 0);
    kaputt = o.kaputt;
    return *this;
}

Status datensatz_senden(SichererKanal& kanal, ByteSpan nachricht) {
    const ByteSpan teile[1] = {nachricht};
    return datensatz_senden(kanal, teile);
}

Status datensatz_senden(SichererKanal& kanal, std::span<const ByteSpan> teile) {
    size_t gesamt = 0;
    for (const auto& t : teile) gesamt += t.size();
    // Nothing to send means no record at all, not an empty one.
    if (gesamt == 0) return erfolg();
    constexpr size_t MAX = draht::DATENSATZ_MAX_KLARTEXT;
    // Rounds up: MAX bytes need one record, MAX + 1 need two, the second with a single byte. Each
    // record adds two length bytes and the tag.
    const size_t saetze = (gesamt + MAX - 1) / MAX;
    Bytes aus(gesamt + saetze * (2 + draht::DATENSATZ_TAG));

    // Encrypt on a copy of the send state: a refusal sends nothing and
    // leaves the nonce where it was.
    noise::Chiffrezustand c = kanal.senden;
    size_t pos = 0, teil = 0, im_teil = 0;
    for (size_t rest = gesamt; rest > 0;) {
        const size_t klar = std::min(rest, MAX);
        uint8_t* satz = aus.data() + pos;
        for (size_t gefuellt = 0; gefuellt < klar;) {
            // Moves on past used-up parts and also skips empty ones. It cannot run past the last
            // part, because bytes are still missing from the total.
            while (im_teil == teile[teil].size()) {
                ++teil;
                im_teil = 0;
            }
            const size_t m = std::min(klar - gefuellt, teile[teil].size() - im_teil);
            std::memcpy(satz + 2 + gefuellt, teile[teil].data() + im_teil, m);
            im_teil += m;
            gefuellt += m;
        }
        // Encrypts in place behind the two length bytes; the tag goes into the room reserved after
        // the plaintext.
        if (!noise::verschluesseln(c, {}, satz + 2, klar, satz + 2)) {
            const char* grund = c.has_key ? "Nonce erschoepft" : "kein Schluessel";
            noise::wischen(c);
            // The buffer may still hold plaintext of the record that failed.
            krypto::loeschen(aus.data(), aus.size());
            return Fehler{mit_label("Verschluesseln", grund)};
        }
        u16le_setzen(satz, uint16_t(klar + draht::DATENSATZ_TAG));
        pos += 2 + klar + draht::DATENSATZ_TAG;
        rest -= klar;
    }
    // Taken over before sending. Even if the send fails, some records may already be out, and
    // using their nonces again with the same key would break the encryption.
    kanal.senden = c;
    noise::wischen(c);
    // No handshake context, hence no overall deadline; only a time-out set on the socket applies.
    const int e = alles_senden(kanal.socket.fd(), aus.data(), aus.size(), nullptr);
    if (e != 0) return Fehler{mit_label("Senden", sendefehler_text(e))};
    return erfolg();
}

EmpfangsErgebnis datensatz_empfangen(SichererKanal& kanal, uint8_t* ziel, size_t n) {
    // Reading nothing succeeds even on a broken channel.
    if (n == 0) return {};
    if (kanal.kaputt) return nicht_echt();
    size_t da = 0;
    while (da < n) {
        // Record limits need not match the reads. If a record holds 100 bytes and 30 are asked
        // for, the other 70 wait for the next call; a larger request goes on into further records.
        if (kanal.klartext_pos == kanal.klartext_fuellung) {
            if (auto r = satz_lesen(kanal); !r) return r;
        }
        const size_t m = std::min(n - da, kanal.klartext_fuellung - kanal.klartext_pos);
        std::memcpy(ziel + da, kanal.klartext.get() + kanal.klartext_pos, m);
        kanal.klartext_pos += m;
        da += m;
    }
    return {};
}

Status klartext_lesen(SichererKanal& kanal, uint8_t* ziel, size_t n) {
    auto r = datensatz_empfangen(kanal, ziel, n);
    // Only the text survives; callers that must tell a time-out from a closed line need
    // datensatz_empfangen.
    if (!r) return Fehler{r.fehler().text};
    return erfolg();
}

// Takes the socket by value, so each failure return closes the connection. Each step prefixes its
// error with its name, which gives lines such as "Nachricht 2: Daten: Leitung zu".
OderVerbindungsfehler<SichererKanal> handschlag_fuehren(Socket socket, const HandschlagVorgabe& vorgabe) {
    Handschlagkontext k{socket.fd(), vorgabe.frist, std::nullopt};
    auto muster = noise_muster(noise::PROTOKOLLNAME);
    if (!muster) return handschlag_fehler(k, mit_label("Muster", muster.fehler().text));
    if (vorgabe.statisch == nullptr) return handschlag_fehler(k, "Schluessel: kein Geraeteschluessel");
    auto ini = NoiseInitiator::bauen(*muster, *vorgabe.statisch, vorgabe.prolog);
    if (!ini) return handschlag_fehler(k, mit_label("Aufbau", ini.fehler().text));
    NoiseInitiator& n = ini.wert();
    // Must come before message 1, which already carries the ephemeral key.
    if (vorgabe.test_ephemeral) n.ephemeral_vorgeben(*vorgabe.test_ephemeral);

    auto m1 = n.schreiben({});
    if (!m1) return handschlag_fehler(k, mit_label("Nachricht 1", m1.fehler().text));
    if (auto r = handschlag_schreiben(k, *m1); !r) return handschlag_fehler(k, mit_label("Nachricht 1", r.fehler().text));

    Bytes puffer;
    if (auto r = handschlag_lesen(k, puffer); !r) return handschlag_fehler(k, mit_label("Nachricht 2", r.fehler().text));
    if (auto r = n.lesen(puffer); !r) return handschlag_fehler(k, mit_label("Nachricht 2", r.fehler().text));
    // Message 2 was read successfully, so the host's static key is present.
    const krypto::Schluessel32 host = *n.gegenstelle_statisch();

    Bytes nutzlast;
    if (vorgabe.nachricht3) {
        // The host's key is shown to the caller before message 3, the one that carries our own
        // static key in the XX pattern. A refusal here thus ends the connection without telling
        // the other side who we are, and its error is returned unchanged.
        auto p = vorgabe.nachricht3(host);
        if (auto* f = std::get_if<Verbindungsfehler>(&p)) return std::move(*f);
        nutzlast = std::move(std::get<Bytes>(p));
    }
    auto m3 = n.schreiben(nutzlast);
    if (!m3) return handschlag_fehler(k, mit_label("Nachricht 3", m3.fehler().text));
    if (auto r = handschlag_schreiben(k, *m3); !r) return handschlag_fehler(k, mit_label("Nachricht 3", r.fehler().text));

    SichererKanal kanal;
    // Read after message 3, so the hash covers the whole handshake.
    kanal.handschlag_hash = n.hash();
    kanal.host_statisch = host;
    auto t = n.umschalten();
    if (!t) return handschlag_fehler(k, mit_label("Umschalten", t.fehler().text));
    kanal.senden = t->senden;
    kanal.empfangen = t->empfangen;
    // Derived from the handshake hash, which is equal on both sides only if they took part in the
    // same handshake.
    kanal.vergleichscode = draht::vergleichscode_text(kanal.handschlag_hash);
    // The last call of handschlag_frist left the short remaining time on the socket; it would
    // otherwise cut off later reads and writes.
    lesefrist_aufheben(socket.fd());
    sendefrist_aufheben(socket.fd());
    // Moved last, because the two calls above still need the descriptor.
    kanal.socket = std::move(socket);
    return kanal;
}

}  // namespace vx
