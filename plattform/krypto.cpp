/*
 * Cryptographic primitives over OpenSSL: random bytes, X25519 key agreement, ChaCha20, Poly1305,
 * ChaCha20-Poly1305, SHA-256, HMAC and PBKDF2. Outcomes a caller has to handle, such as an
 * unusable peer key, a wrong tag or missing randomness, come back as false, while a failed step in
 * a fixed primitive ends the process through abbruch. Both AEAD directions share aead_beginnen and
 * aead_daten and differ in how they treat the 16-byte tag behind the data. The incremental
 * Poly1305 and Sha256 objects take their input through dazu in order and give one result from
 * ende.
 */
#include "plattform/krypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/random.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace vx::krypto {

namespace {

// Detached connection threads may still end while the process exits; their
// thread-local OpenSSL state must not meet a library already torn down by
// its exit handler, so OpenSSL keeps its state until the process is gone.
[[maybe_unused]] const int g_ohne_atexit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);

// Being noreturn, it lets callers go on after a failed check without an error path of their own.
// abort runs no destructors and no exit handlers.
[[noreturn]] void abbruch(const char* was) {
    // OpenSSL refusing a fixed-size primitive means the library is broken;
    // continuing would risk sending in the clear.
    std::fprintf(stderr, "Kryptobibliothek versagt: %s\n", was);
    std::abort();
}

// These deleters hand OpenSSL objects to unique_ptr, so each early return in the functions below
// still frees what was already created.
struct PkeyLoescher {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxLoescher {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct CipherCtxLoescher {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyLoescher>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxLoescher>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxLoescher>;

// EVP_chacha20 returns a pointer to a constant cipher description that OpenSSL owns, so the cached
// pointer is shared between threads and must not be freed.
const EVP_CIPHER* chacha_cipher() {
    static const EVP_CIPHER* c = EVP_chacha20();
    return c;
}
const EVP_CIPHER* aead_cipher() {
    static const EVP_CIPHER* c = EVP_chacha20_poly1305();
    return c;
}

}  // namespace

// OPENSSL_cleanse is used because the compiler may drop a plain memset on a buffer that is not
// read again.
void loeschen(void* ziel, size_t laenge) {
    if (ziel != nullptr && laenge > 0) OPENSSL_cleanse(ziel, laenge);
}

// CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not reveal how much
// of a tag matched. Both pointers must have 16 readable bytes.
bool gleich16(const uint8_t* a, const uint8_t* b) { return CRYPTO_memcmp(a, b, 16) == 0; }

// Only the contents are compared in constant time; a difference in length returns at once and is
// therefore observable. Two empty spans are equal.
bool gleich(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    if (a.size() != b.size()) return false;
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool zufall(std::span<uint8_t> ziel) {
    size_t gefuellt = 0;
    while (gefuellt < ziel.size()) {
        // getrandom may deliver fewer bytes than asked, so the loop continues behind what is
        // already filled.
        ssize_t n = getrandom(ziel.data() + gefuellt, ziel.size() - gefuellt, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Errors other than an interrupting signal switch to OpenSSL's generator, which
            // refills the whole span from its start, including any part getrandom had already
            // written.
            return RAND_bytes(ziel.data(), static_cast<int>(ziel.size())) == 1;
        }
        gefuellt += static_cast<size_t>(n);
    }
    return true;
}

// Any 32 bytes are a valid X25519 private key, since the bit clamping happens inside the
// computation; a failure here thus points to the library and not to the key.
Schluessel32 x25519_oeffentlich(const Schluessel32& geheim) {
    Pkey k(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, geheim.data(), geheim.size()));
    if (!k) abbruch("X25519-Schluessel");
    Schluessel32 oeff{};
    size_t n = oeff.size();
    if (EVP_PKEY_get_raw_public_key(k.get(), oeff.data(), &n) != 1 || n != oeff.size())
        abbruch("X25519-oeffentlicher Schluessel");
    return oeff;
}

// A false result means there is no shared secret to use. geteilt is wiped when the derivation
// itself fails, but keeps its old contents when an earlier step does.
bool x25519(const Schluessel32& geheim, const Schluessel32& oeffentlich, Schluessel32& geteilt) {
    Pkey eigen(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, geheim.data(), geheim.size()));
    Pkey fremd(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, oeffentlich.data(),
                                           oeffentlich.size()));
    if (!eigen || !fremd) return false;
    PkeyCtx ctx(EVP_PKEY_CTX_new(eigen.get(), nullptr));
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_derive_set_peer(ctx.get(), fremd.get()) != 1)
        return false;
    // On input n is the room in the buffer, on output the length written, hence the comparison
    // after the call.
    size_t n = geteilt.size();
    // OpenSSL refuses an all-zero result (a small-order point from the peer).
    if (EVP_PKEY_derive(ctx.get(), geteilt.data(), &n) != 1 || n != geteilt.size()) {
        loeschen(geteilt);
        return false;
    }
    return true;
}

bool x25519_schluessel_erzeugen(Schluessel32& geheim, Schluessel32& oeffentlich) {
    if (!zufall(geheim)) return false;
    oeffentlich = x25519_oeffentlich(geheim);
    return true;
}

void chacha20(const Schluessel32& schluessel, const Nonce12& nonce, uint32_t zaehler,
              const uint8_t* ein, uint8_t* aus, size_t laenge) {
    if (laenge == 0) return;
    // OpenSSL's ChaCha20 IV is the 32-bit block counter in little-endian order followed by the
    // 12-byte nonce. A counter of 0x01020304 gives the bytes 04 03 02 01.
    uint8_t iv[16];
    iv[0] = uint8_t(zaehler);
    iv[1] = uint8_t(zaehler >> 8);
    iv[2] = uint8_t(zaehler >> 16);
    iv[3] = uint8_t(zaehler >> 24);
    std::memcpy(iv + 4, nonce.data(), nonce.size());
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), chacha_cipher(), nullptr, schluessel.data(), iv) != 1)
        abbruch("ChaCha20");
    size_t fertig = 0;
    while (fertig < laenge) {
        // The length parameter is an int, so long input goes in pieces of at most 1 GiB: 2.5 GiB
        // takes three calls of 1, 1 and 0.5 GiB. The context carries the key stream on from piece
        // to piece.
        int stueck = static_cast<int>(std::min<size_t>(laenge - fertig, 1u << 30));
        int n = 0;
        if (EVP_EncryptUpdate(ctx.get(), aus + fertig, &n, ein + fertig, stueck) != 1)
            abbruch("ChaCha20");
        fertig += static_cast<size_t>(n);
    }
}

struct Poly1305::Zustand {
    EVP_MAC* mac = nullptr;
    EVP_MAC_CTX* ctx = nullptr;
};

// The key is a one-time key: two messages authenticated under the same one let forged tags be
// computed.
Poly1305::Poly1305(const Schluessel32& schluessel) : z_(new Zustand) {
    z_->mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
    if (!z_->mac) abbruch("Poly1305");
    z_->ctx = EVP_MAC_CTX_new(z_->mac);
    if (!z_->ctx || EVP_MAC_init(z_->ctx, schluessel.data(), schluessel.size(), nullptr) != 1)
        abbruch("Poly1305");
}

// z_ owns both handles, and the context is released before the algorithm it was made from.
Poly1305::~Poly1305() {
    EVP_MAC_CTX_free(z_->ctx);
    EVP_MAC_free(z_->mac);
    delete z_;
}

// Splitting the input does not change the tag; only the order of the bytes counts. Empty pieces
// are skipped, so their pointer may be null.
void Poly1305::dazu(const uint8_t* daten, size_t laenge) {
    if (laenge > 0 && EVP_MAC_update(z_->ctx, daten, laenge) != 1) abbruch("Poly1305");
}

// Finishes the computation, so it is called once, after the last dazu.
Tag16 Poly1305::ende() {
    Tag16 tag{};
    size_t n = 0;
    if (EVP_MAC_final(z_->ctx, tag.data(), &n, tag.size()) != 1 || n != tag.size())
        abbruch("Poly1305");
    return tag;
}

Tag16 poly1305(const Schluessel32& schluessel, std::span<const uint8_t> daten) {
    Poly1305 p(schluessel);
    p.dazu(daten.data(), daten.size());
    return p.ende();
}

namespace {

// The order matters: the first call fixes cipher and direction, then the nonce length is set, and
// only then do key and nonce go in. The -1 in the last call keeps the direction chosen before.
CipherCtx aead_beginnen(const Schluessel32& schluessel, const Nonce12& nonce, bool verschluesseln) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex(ctx.get(), aead_cipher(), nullptr, nullptr, nullptr,
                                  verschluesseln ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, 12, nullptr) != 1 ||
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, schluessel.data(), nonce.data(), -1) != 1)
        abbruch("ChaCha20-Poly1305");
    return ctx;
}

void aead_daten(EVP_CIPHER_CTX* ctx, std::span<const uint8_t> zusatz, const uint8_t* ein,
                size_t laenge, uint8_t* aus) {
    int n = 0;
    // A null output pointer marks the bytes as additional data, which is authenticated but not
    // encrypted. It has to go in before the first byte of the message.
    if (!zusatz.empty() &&
        EVP_CipherUpdate(ctx, nullptr, &n, zusatz.data(), static_cast<int>(zusatz.size())) != 1)
        abbruch("ChaCha20-Poly1305");
    size_t fertig = 0;
    while (fertig < laenge) {
        int stueck = static_cast<int>(std::min<size_t>(laenge - fertig, 1u << 30));
        if (EVP_CipherUpdate(ctx, aus + fertig, &n, ein + fertig, stueck) != 1)
            abbruch("ChaCha20-Poly1305");
        fertig += static_cast<size_t>(stueck);
    }
}

}  // namespace

// aus needs room for laenge + 16 bytes, as the tag is written directly behind the ciphertext. A
// nonce must not repeat under the same key, or the key stream repeats too.
void aead_verschluesseln(const Schluessel32& schluessel, const Nonce12& nonce,
                         std::span<const uint8_t> zusatz, const uint8_t* ein, size_t laenge,
                         uint8_t* aus) {
    CipherCtx ctx = aead_beginnen(schluessel, nonce, true);
    aead_daten(ctx.get(), zusatz, ein, laenge, aus);
    int n = 0;
    // The tag exists only once the final call has run, so it is fetched afterwards.
    if (EVP_CipherFinal_ex(ctx.get(), aus + laenge, &n) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, TAG_LAENGE, aus + laenge) != 1)
        abbruch("ChaCha20-Poly1305");
}

// laenge includes the tag: with 20 bytes of input, klar is 4 and the tag starts at ein + 4.
// Exactly 16 bytes are an empty message whose tag is still checked.
bool aead_entschluesseln(const Schluessel32& schluessel, const Nonce12& nonce,
                         std::span<const uint8_t> zusatz, const uint8_t* ein, size_t laenge,
                         uint8_t* aus) {
    if (laenge < TAG_LAENGE) return false;
    size_t klar = laenge - TAG_LAENGE;
    Tag16 tag;
    std::memcpy(tag.data(), ein + klar, TAG_LAENGE);
    CipherCtx ctx = aead_beginnen(schluessel, nonce, false);
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, TAG_LAENGE, tag.data()) != 1)
        abbruch("ChaCha20-Poly1305");
    aead_daten(ctx.get(), zusatz, ein, klar, aus);
    int n = 0;
    if (EVP_CipherFinal_ex(ctx.get(), aus + klar, &n) != 1) {
        // The plaintext was written to aus before the tag could be checked, so it is wiped on a
        // mismatch and the caller never gets unauthenticated data.
        loeschen(aus, klar);
        return false;
    }
    return true;
}

Hash32 sha256(std::span<const uint8_t> daten) {
    Hash32 h{};
    SHA256(daten.data(), daten.size(), h.data());
    return h;
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1)
        abbruch("SHA-256");
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::dazu(std::span<const uint8_t> daten) {
    if (!daten.empty() &&
        EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), daten.data(), daten.size()) != 1)
        abbruch("SHA-256");
}

// The digest context is finished here; further dazu calls would need a new object.
Hash32 Sha256::ende() {
    Hash32 h{};
    unsigned n = 0;
    if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), h.data(), &n) != 1 || n != h.size())
        abbruch("SHA-256");
    return h;
}

Hash32 hmac_sha256(std::span<const uint8_t> schluessel, std::span<const uint8_t> daten) {
    Hash32 h{};
    unsigned n = 0;
    // An empty span may carry a null pointer, so a static byte with length 0 stands in and OpenSSL
    // gets a valid address.
    static const uint8_t leer = 0;
    const uint8_t* k = schluessel.empty() ? &leer : schluessel.data();
    const uint8_t* d = daten.empty() ? &leer : daten.data();
    if (!HMAC(EVP_sha256(), k, static_cast<int>(schluessel.size()), d, daten.size(), h.data(), &n) ||
        n != h.size())
        abbruch("HMAC-SHA-256");
    return h;
}

bool pbkdf2_sha256(std::span<const uint8_t> passwort, std::span<const uint8_t> salz,
                   uint32_t runden, std::span<uint8_t> ziel) {
    // The round count is passed on as an int, so values above 0x7fffffff would turn negative; zero
    // rounds or an empty target are refused as well.
    if (runden == 0 || ziel.empty() || runden > 0x7fffffffu) return false;
    static const uint8_t leer = 0;
    return PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(passwort.empty() ? &leer : passwort.data()),
                             static_cast<int>(passwort.size()), salz.empty() ? &leer : salz.data(),
                             static_cast<int>(salz.size()), static_cast<int>(runden), EVP_sha256(),
                             static_cast<int>(ziel.size()), ziel.data()) == 1;
}

}  // namespace vx::krypto
