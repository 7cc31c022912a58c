/*
 * Runs the responder side of the handshake on a connected socket and afterwards carries plaintext
 * over it as encrypted records, each behind a two-byte length. `kanal_annehmen` passes three
 * messages through the `vx_handshake_*` functions, splits the result into one cipher state per
 * direction and sets `aufgebaut` last; sending and reading refuse to work before that.
 * `vx_chan_send` gathers, encrypts and writes, while both read functions go through `kanal_lesen`,
 * which refills the plaintext buffer one record at a time. The nonce is not transmitted, so both
 * ends must process the records of a direction in the same order.
 */
#include "host/service/kanal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "draht/draht.h"
#include "plattform/bytes.h"
#include "plattform/krypto.h"

namespace {

using vx::host::Chiffrezustand;
using vx::host::Handschlagzustand;
using vx::host::Kanal;
namespace krypto = vx::krypto;

// The function type returns nothing, so a failure cannot be reported to the caller; the process
// ends instead.
void system_zufall(void* puffer, size_t laenge) {
    // A key from a failed random source must never be used.
    if (!krypto::zufall({static_cast<uint8_t*>(puffer), laenge})) {
        std::fprintf(stderr, "Zufallsquelle versagt\n");
        std::abort();
    }
}

// Adapts `vx_random` to the bool-returning source passed to the handshake core. The pointer is
// read at each call, so a replaced source takes effect from the next draw.
bool ueber_vx_random(uint8_t* ziel, size_t laenge) {
    vx_random(ziel, laenge);
    return true;
}

// `q` must point to 32 readable bytes. The result is another copy of the key, which callers wipe
// when it is a private one.
krypto::Schluessel32 schluessel_aus(const uint8_t* q) {
    krypto::Schluessel32 s{};
    std::memcpy(s.data(), q, s.size());
    return s;
}

// Deadlines here are absolute values of this steady clock, so setting the system time neither
// shortens nor extends them.
int64_t jetzt_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Waits for `ereignis` until the deadline, in slices of at most 1,000,000 ms.
bool warten_bis(int fd, short ereignis, int64_t frist) {
    for (;;) {
        // Recomputed on every pass, so neither an interrupted poll nor a finished slice extends
        // the deadline.
        const int64_t rest = frist - jetzt_ms();
        if (rest <= 0) return false;
        pollfd p{fd, ereignis, 0};
        // poll takes its timeout as an int; the cap keeps the cast in range for distant deadlines.
        const int r = poll(&p, 1, int(std::min<int64_t>(rest, 1000000)));
        // Also true when poll reports only an error or hangup; the recv or send that follows then
        // returns the actual outcome.
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

// Exactly n bytes; with a deadline (frist != nullptr) every wait ends by it.
bool empfangen(int fd, uint8_t* ziel, size_t n, const int64_t* frist) {
    size_t da = 0;
    while (da < n) {
        if (frist && !warten_bis(fd, POLLIN, *frist)) return false;
        // With a deadline the call must not block, because poll may report readiness that is gone
        // by now. EAGAIN then leads back to the wait; without a deadline it counts as a failure.
        const ssize_t r = recv(fd, ziel + da, n - da, frist ? MSG_DONTWAIT : 0);
        if (r > 0) {
            da += size_t(r);
        } else if (r == 0) {
            return false;  // peer closed
        } else if (errno != EINTR && !(frist && (errno == EAGAIN || errno == EWOULDBLOCK))) {
            return false;
        }
    }
    return true;
}

// Counterpart of `empfangen`: partial sends add up until all n bytes are handed to the socket.
// MSG_NOSIGNAL turns a closed peer into an error return, where SIGPIPE would by default end the
// process.
bool kanal_senden(int fd, const uint8_t* daten, size_t n, const int64_t* frist) {
    size_t raus = 0;
    while (raus < n) {
        if (frist && !warten_bis(fd, POLLOUT, *frist)) return false;
        const ssize_t r = send(fd, daten + raus, n - raus, MSG_NOSIGNAL | (frist ? MSG_DONTWAIT : 0));
        if (r > 0) {
            raus += size_t(r);
        } else if (r < 0 && errno != EINTR && !(frist && (errno == EAGAIN || errno == EWOULDBLOCK))) {
            return false;
        } else if (r == 0) {
            return false;
        }
    }
    return true;
}

// One framed handshake message, refused above 8,192 bytes before its body.
bool handschlag_empfangen(int fd, uint8_t* puffer, size_t& laenge, int64_t frist) {
    uint8_t kopf[2];
    if (!empfangen(fd, kopf, 2, &frist)) return false;
    laenge = vx::u16le_lesen(kopf);
    // Two length bytes can name up to 65,535, but the callers' buffers hold only
    // `KANAL_MAX_HANDSCHLAG`. The check therefore has to precede the read of the body, which
    // shares the deadline with the length.
    if (laenge > vx::host::KANAL_MAX_HANDSCHLAG) return false;
    return empfangen(fd, puffer, laenge, &frist);
}

// Reads and decrypts the next non-empty record into the plaintext buffer.
bool datensatz_holen(Kanal* k, const int64_t* frist) {
    // A record holding only its tag decrypts to nothing, and the loop goes on to the next one.
    // After true there is at least one byte to deliver.
    for (;;) {
        uint8_t kopf[2];
        if (!empfangen(k->socket, kopf, 2, frist)) return false;
        const size_t laenge = vx::u16le_lesen(kopf);
        if (laenge < vx::draht::DATENSATZ_TAG) return false;
        // No upper check is needed: the largest two-byte length, 65,535, is exactly the size of
        // `chiffre_puffer`.
        if (!empfangen(k->socket, k->chiffre_puffer, laenge, frist)) return false;
        size_t klar = 0;
        // Overwrites the plaintext buffer, so this function may be called only once the previous
        // record is used up.
        if (vx_decrypt(&k->empfangen, k->chiffre_puffer, laenge, k->klartext_puffer, &klar) != 0) return false;
        k->klartext_fuellung = klar;
        k->klartext_pos = 0;
        if (klar > 0) return true;
    }
}

// Serves a read across record borders. With n = 10 and 4 bytes left, it copies 4, fetches the next
// record and copies 6 from it; the remainder stays buffered for the next call. On failure `ziel`
// may already be partly filled.
int kanal_lesen(Kanal* k, void* ziel, size_t n, const int64_t* frist) {
    if (k == nullptr || !k->aufgebaut || k->gescheitert) return -1;
    if (n > 0 && ziel == nullptr) return -1;
    auto* z = static_cast<uint8_t*>(ziel);
    size_t da = 0;
    while (da < n) {
        if (k->klartext_pos == k->klartext_fuellung && !datensatz_holen(k, frist)) {
            // Some of a record may be consumed: the stream position is lost.
            k->gescheitert = true;
            k->klartext_fuellung = k->klartext_pos = 0;
            return -1;
        }
        const size_t m = std::min<size_t>(n - da, k->klartext_fuellung - k->klartext_pos);
        std::memcpy(z + da, k->klartext_puffer + k->klartext_pos, m);
        k->klartext_pos += m;
        da += m;
    }
    return 0;
}

}  // namespace

// A replacement must fill all `laenge` bytes or not return, since no caller can see a failure.
vx_zufall_fn vx_random = system_zufall;

// Both sides must pass the same prologue, or the handshake fails to authenticate. The local copy
// of the private key is wiped before returning.
int vx_handshake_init(Handschlagzustand* zustand, int initiator, const uint8_t static_private[32],
                      const uint8_t* prologue, size_t prologue_len) {
    if (zustand == nullptr || static_private == nullptr || (prologue == nullptr && prologue_len > 0)) return -1;
    krypto::Schluessel32 s = schluessel_aus(static_private);
    vx::noise::handschlag_beginnen(*zustand, initiator != 0, s, {prologue, prologue_len}, ueber_vx_random);
    krypto::loeschen(s);
    return 0;
}

int vx_handshake_write(Handschlagzustand* zustand, const uint8_t* payload, size_t payload_len, uint8_t* out,
                       size_t out_cap, size_t* out_len) {
    if (zustand == nullptr || out_len == nullptr || (payload == nullptr && payload_len > 0)) return -1;
    size_t n = 0;
    // The length goes through a local, so `*out_len` stays untouched on failure.
    if (!vx::noise::handschlag_schreiben(*zustand, {payload, payload_len}, out, out_cap, n)) return -1;
    *out_len = n;
    return 0;
}

int vx_handshake_read(Handschlagzustand* zustand, const uint8_t* message, size_t message_len, uint8_t* payload_out,
                      size_t payload_cap, size_t* payload_len) {
    if (zustand == nullptr || payload_len == nullptr || (message == nullptr && message_len > 0)) return -1;
    size_t n = 0;
    if (!vx::noise::handschlag_lesen(*zustand, {message, message_len}, payload_out, payload_cap, n)) return -1;
    *payload_len = n;
    return 0;
}

// Each direction gets its own cipher state, so sending and receiving advance their nonces
// independently.
int vx_handshake_split(const Handschlagzustand* zustand, Chiffrezustand* send, Chiffrezustand* receive) {
    if (zustand == nullptr || send == nullptr || receive == nullptr) return -1;
    return vx::noise::aufteilen(*zustand, *send, *receive) ? 0 : -1;
}

const uint8_t* vx_handshake_hash(const Handschlagzustand* zustand) {
    return zustand ? zustand->h.data() : nullptr;
}

// There is no capacity parameter: the caller must provide len + 16 bytes at `out`. `vx_chan_send`
// relies on `out` being allowed to equal `plaintext`.
int vx_encrypt(Chiffrezustand* cipher, const uint8_t* plaintext, size_t len, uint8_t* out, size_t* out_len) {
    if (cipher == nullptr || out == nullptr || out_len == nullptr || (plaintext == nullptr && len > 0)) return -1;
    if (!vx::noise::verschluesseln(*cipher, {}, plaintext, len, out)) return -1;
    *out_len = len + vx::noise::TAG;
    return 0;
}

int vx_decrypt(Chiffrezustand* cipher, const uint8_t* ciphertext, size_t len, uint8_t* out, size_t* out_len) {
    if (cipher == nullptr || ciphertext == nullptr || out_len == nullptr) return -1;
    // A ciphertext of exactly 16 bytes is an authenticated empty message, the one case where `out`
    // may be null.
    if (len < vx::noise::TAG || (out == nullptr && len > vx::noise::TAG)) return -1;
    if (!vx::noise::entschluesseln(*cipher, {}, ciphertext, len, out)) return -1;
    *out_len = len - vx::noise::TAG;
    return 0;
}

int vx_keypair(uint8_t private_out[32], uint8_t public_out[32]) {
    if (private_out == nullptr || public_out == nullptr) return -1;
    // The private key is drawn straight into the caller's buffer, then the public key is derived
    // from it.
    vx_random(private_out, 32);
    return vx_pubkey(private_out, public_out);
}

int vx_pubkey(const uint8_t private_key[32], uint8_t public_out[32]) {
    if (private_key == nullptr || public_out == nullptr) return -1;
    krypto::Schluessel32 s = schluessel_aus(private_key);
    const krypto::Schluessel32 p = krypto::x25519_oeffentlich(s);
    krypto::loeschen(s);
    std::memcpy(public_out, p.data(), 32);
    return 0;
}

int vx_sas(const uint8_t hash[32], char text_out[8]) {
    if (hash == nullptr || text_out == nullptr) return -1;
    const std::string text = vx::draht::vergleichscode_text(std::span<const uint8_t, 32>(hash, 32));
    // The copy is sized by the string and includes the terminator: 7 characters plus 1 fill
    // `text_out` exactly. A longer text format would need a larger array at every caller.
    std::memcpy(text_out, text.c_str(), text.size() + 1);
    return int(text.size());
}

int vx_fingerprint(const uint8_t public_key[32], char text_out[24]) {
    if (public_key == nullptr || text_out == nullptr) return -1;
    const std::string text = vx::draht::fingerabdruck_text(std::span<const uint8_t, 32>(public_key, 32));
    // 19 characters and the terminator take 20 of the 24 bytes.
    std::memcpy(text_out, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
}

void vx_wipe(void* pointer, size_t len) { krypto::loeschen(pointer, len); }

Kanal* vx_chan_anlegen() { return new (std::nothrow) Kanal{}; }

void vx_chan_free(Kanal* kanal) {
    if (kanal == nullptr) return;
    // The record holds cipher states and decrypted plaintext, so it is cleared before its memory
    // goes back to the heap. The socket is not closed here.
    krypto::loeschen(kanal, sizeof *kanal);
    delete kanal;
}

int vx_chan_accept(Kanal* kanal, int socket, const uint8_t static_private[32], const uint8_t* prologue,
                   size_t prologue_len) {
    return vx::host::kanal_annehmen(kanal, socket, static_private, prologue, prologue_len,
                                    vx::host::KANAL_HANDSCHLAG_FRIST_MS);
}

int vx::host::kanal_annehmen(Kanal* kanal, int socket, const uint8_t static_private[32], const uint8_t* prologue,
                             size_t prologue_len, int frist_ms) {
    if (kanal == nullptr) return -1;
    // Clears the flags, counters and buffers of an earlier use, so a reused record refuses reads
    // until the new handshake completes.
    krypto::loeschen(kanal, sizeof *kanal);
    kanal->socket = socket;
    // One deadline covers all three messages; a slow peer does not gain time by completing one of
    // them.
    const int64_t frist = jetzt_ms() + frist_ms;

    Handschlagzustand zustand;  // wiped by its destructor on every path
    uint8_t nachricht[KANAL_MAX_HANDSCHLAG];
    uint8_t nutzlast[KANAL_MAX_HANDSCHLAG];
    // Declared after the two buffers, so its destructor runs while they still exist, on each
    // return below.
    struct Wischen {
        uint8_t* a;
        uint8_t* b;
        ~Wischen() {
            krypto::loeschen(a, KANAL_MAX_HANDSCHLAG);
            krypto::loeschen(b, KANAL_MAX_HANDSCHLAG);
        }
    } wischen{nachricht, nutzlast};

    if (vx_handshake_init(&zustand, 0, static_private, prologue, prologue_len) != 0) return -2;

    size_t laenge = 0, nutz = 0;
    if (!handschlag_empfangen(socket, nachricht, laenge, frist)) return -1;
    // The payload of message 1 is decrypted but not kept; message 3 overwrites both the buffer and
    // `nutz`.
    if (vx_handshake_read(&zustand, nachricht, laenge, nutzlast, sizeof nutzlast, &nutz) != 0) return -2;

    // Message 2 with an empty payload, sent with its length in one piece.
    if (vx_handshake_write(&zustand, nullptr, 0, nachricht + 2, sizeof nachricht - 2, &laenge) != 0) return -3;
    // Fills the two bytes left free in front of the message. At most 8,190 bytes were allowed for
    // it, so the cast loses nothing.
    vx::u16le_setzen(nachricht, uint16_t(laenge));
    if (!kanal_senden(socket, nachricht, laenge + 2, &frist)) return -4;

    if (!handschlag_empfangen(socket, nachricht, laenge, frist)) return -5;
    if (vx_handshake_read(&zustand, nachricht, laenge, nutzlast, sizeof nutzlast, &nutz) != 0) return -6;

    // A payload longer than 256 bytes is cut, not refused; the stored length is that of the kept
    // part.
    kanal->gegenstelle_nutzlast_laenge = std::min<size_t>(nutz, KANAL_MAX_NUTZLAST);
    std::memcpy(kanal->gegenstelle_nutzlast, nutzlast, kanal->gegenstelle_nutzlast_laenge);
    // Hash and peer key are copied out because `zustand` is wiped on return, while the comparison
    // code and fingerprint can still be computed from the copies.
    std::memcpy(kanal->handschlag_hash, zustand.h.data(), 32);
    std::memcpy(kanal->gegenstelle_statisch, zustand.rs.data(), 32);
    if (vx_handshake_split(&zustand, &kanal->senden, &kanal->empfangen) != 0) return -6;
    // Set only after both cipher states are in place, since this flag is what opens sending and
    // reading.
    kanal->aufgebaut = true;
    return 0;
}

int vx_chan_send(Kanal* kanal, const vx_teil* teile, int anzahl) {
    if (kanal == nullptr) return -1;
    if (anzahl <= 0) return 0;
    if (teile == nullptr) return -1;
    size_t gesamt = 0;
    // All pieces are checked before the first byte is sent. An empty piece may have a null
    // pointer, and a total that would overflow size_t is refused.
    for (int i = 0; i < anzahl; ++i) {
        if (teile[i].laenge > 0 && teile[i].daten == nullptr) return -1;
        if (teile[i].laenge > SIZE_MAX - gesamt) return -1;
        gesamt += teile[i].laenge;
    }
    if (gesamt == 0) return 0;
    if (!kanal->aufgebaut) return -1;

    // One framed record; the plaintext is gathered behind the length field
    // and encrypted in place.
    constexpr size_t RAHMEN = 2 + vx::draht::DATENSATZ_MAX_CHIFFRAT;
    std::unique_ptr<uint8_t[]> rahmen(new (std::nothrow) uint8_t[RAHMEN]);
    if (!rahmen) return -1;
    // Declared after `rahmen`, so the wipe runs before the buffer is freed.
    struct Wischen {
        uint8_t* p;
        ~Wischen() { krypto::loeschen(p, RAHMEN); }
    } wischen{rahmen.get()};

    // This position lives outside the record loop, because one piece may span several records and
    // one record several pieces.
    int teil = 0;
    size_t im_teil = 0;
    size_t rest = gesamt;
    while (rest > 0) {
        // A total of 70,000 bytes becomes two records of 65,519 and 4,481 plaintext bytes.
        const size_t klar = std::min(rest, vx::draht::DATENSATZ_MAX_KLARTEXT);
        for (size_t gefuellt = 0; gefuellt < klar;) {
            // A loop, as several empty pieces may follow one another. It cannot run past the
            // array: `gefuellt` < `klar` means that bytes counted in `gesamt` are still to come.
            while (im_teil == teile[teil].laenge) {
                ++teil;
                im_teil = 0;
            }
            const size_t m = std::min(klar - gefuellt, teile[teil].laenge - im_teil);
            std::memcpy(rahmen.get() + 2 + gefuellt, static_cast<const uint8_t*>(teile[teil].daten) + im_teil, m);
            im_teil += m;
            gefuellt += m;
        }
        size_t chiffrat = 0;
        if (vx_encrypt(&kanal->senden, rahmen.get() + 2, klar, rahmen.get() + 2, &chiffrat) != 0) return -1;
        // A full record has 65,519 + 16 = 65,535 bytes, the largest value the length field can
        // hold.
        vx::u16le_setzen(rahmen.get(), uint16_t(chiffrat));
        // Without a deadline this blocks for as long as the peer does not take the data. The
        // counter below moves only after a complete record.
        if (!kanal_senden(kanal->socket, rahmen.get(), chiffrat + 2, nullptr)) return -1;
        kanal->gesendete_bytes += chiffrat + 2;
        rest -= klar;
    }
    return 0;
}

int vx_chan_read(Kanal* kanal, void* ziel, size_t n) { return kanal_lesen(kanal, ziel, n, nullptr); }

int vx_chan_read_frist(Kanal* kanal, void* ziel, size_t n, int millisekunden) {
    const int64_t frist = jetzt_ms() + std::max(millisekunden, 1);
    const int r = kanal_lesen(kanal, ziel, n, &frist);
    // Also covers the refusals that `kanal_lesen` itself does not mark, such as a null target or a
    // channel not yet established.
    if (r != 0 && kanal != nullptr) kanal->gescheitert = true;
    return r;
}

size_t vx_chan_gepuffert(const Kanal* kanal) {
    if (kanal == nullptr || !kanal->aufgebaut || kanal->gescheitert) return 0;
    // Counts only the rest of the current record, not ciphertext still waiting in the socket.
    return kanal->klartext_fuellung - kanal->klartext_pos;
}

int vx_chan_liegt_an(Kanal* kanal) {
    if (kanal == nullptr || !kanal->aufgebaut || kanal->gescheitert) return 0;
    if (kanal->klartext_pos < kanal->klartext_fuellung) return 1;
    int lesbar = 0;
    if (ioctl(kanal->socket, FIONREAD, &lesbar) != 0 || lesbar < 2) return 0;
    uint8_t kopf[2];
    // Peeking leaves the length bytes in the socket, where `datensatz_holen` must find them again.
    if (recv(kanal->socket, kopf, 2, MSG_PEEK | MSG_DONTWAIT) != 2) return 0;
    // The whole record must have arrived: a length of 100 needs 102 readable bytes, otherwise a
    // read would still wait for the rest.
    return size_t(lesbar) >= size_t(vx::u16le_lesen(kopf)) + 2 ? 1 : 0;
}
