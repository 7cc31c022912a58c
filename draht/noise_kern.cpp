/*
 * Runs the three-message handshake as a state machine over one Handschlagzustand and ends in two
 * transport cipher states. handschlag_beginnen seeds h and ck; handschlag_schreiben and
 * handschlag_lesen then alternate by role and step, each working on a copy that replaces the
 * caller's state only on success. Inside, mix_dh renews ck and the cipher key, while mix_hash
 * absorbs what is transmitted, so both sides must process the same bytes in the same order or the
 * next tag fails. aufteilen derives the transport keys from the final ck.
 */
#include "draht/noise_kern.h"

#include <algorithm>
#include <cstring>

#include "plattform/bytes.h"
#include "plattform/pufferschreiber.h"

namespace vx::noise {

namespace {

using krypto::Hash32;
using krypto::Schluessel32;

bool system_zufall(uint8_t* ziel, size_t laenge) { return krypto::zufall({ziel, laenge}); }

// Puts n into bytes 4 to 11, lowest byte first: n = 258 gives nonce[4] = 2, nonce[5] = 1 and zeros
// elsewhere.
krypto::Nonce12 nonce_bilden(uint64_t n) {
    krypto::Nonce12 nonce{};
    for (int i = 0; i < 8; ++i) nonce[4 + i] = uint8_t(n >> (8 * i));
    return nonce;
}

// MixHash: h = SHA-256(h || daten).
void mix_hash(Handschlagzustand& z, std::span<const uint8_t> daten) {
    krypto::Sha256 s;
    s.dazu(z.h);
    s.dazu(daten);
    z.h = s.ende();
}

// HKDF with two outputs, HMAC-SHA-256 keyed by ck.
void hkdf2(const Schluessel32& ck, std::span<const uint8_t> ikm, Schluessel32& aus1, Schluessel32& aus2) {
    Hash32 temp = krypto::hmac_sha256(ck, ikm);
    krypto::Wischer<Hash32> w_temp(temp);
    const uint8_t eins = 0x01;
    aus1 = krypto::hmac_sha256(temp, {&eins, 1});
    uint8_t zwei[33];
    std::memcpy(zwei, aus1.data(), 32);
    // The second HKDF block is the HMAC over aus1 followed by the counter byte 2, so aus1 has to
    // be complete first.
    zwei[32] = 0x02;
    aus2 = krypto::hmac_sha256(temp, zwei);
    krypto::loeschen(zwei, sizeof zwei);
}

// MixKey(DH(privat, oeffentlich)); fails on an all-zero DH result.
bool mix_dh(Handschlagzustand& z, const Schluessel32& privat, const Schluessel32& oeffentlich) {
    Schluessel32 dh{};
    krypto::Wischer<Schluessel32> w_dh(dh);
    if (!krypto::x25519(privat, oeffentlich, dh)) return false;
    Schluessel32 ck_neu{}, k{};
    hkdf2(z.ck, dh, ck_neu, k);
    z.ck = ck_neu;
    z.cipher.key = k;
    // Each new key restarts the counter. The key from es encrypts the payload of message 2 with
    // nonce 0 and the static key of message 3 with nonce 1; then se brings another key at 0.
    z.cipher.nonce = 0;
    z.cipher.has_key = true;
    krypto::loeschen(ck_neu);
    krypto::loeschen(k);
    return true;
}

// EncryptAndHash onto the message (laenge, or laenge + 16 with a key).
bool encrypt_and_hash(Handschlagzustand& z, std::span<const uint8_t> klar, PufferSchreiber& aus) {
    const size_t laenge = klar.size() + (z.cipher.has_key ? TAG : 0);
    uint8_t* ziel = aus.raum(laenge);
    if (!ziel) return false;
    if (z.cipher.has_key) {
        if (!verschluesseln(z.cipher, z.h, klar.data(), klar.size(), ziel)) return false;
    } else if (!klar.empty()) {
        std::memmove(ziel, klar.data(), klar.size());
    }
    // Hashes what went out, not the plaintext, since the reader has to reach the same h. It comes
    // after the encryption because the old h is the associated data.
    mix_hash(z, {ziel, laenge});
    return true;
}

// DecryptAndHash of `chiffrat` into aus (room: platz); h before the step is
// the AD.
bool decrypt_and_hash(Handschlagzustand& z, std::span<const uint8_t> chiffrat, uint8_t* aus, size_t platz,
                      size_t& klar_laenge) {
    // The min keeps the subtraction from wrapping: 10 bytes with a key give 0 here, and the TAG
    // check below then rejects them.
    const size_t klar = z.cipher.has_key ? chiffrat.size() - std::min(chiffrat.size(), TAG) : chiffrat.size();
    if (klar > platz) return false;
    if (z.cipher.has_key) {
        if (chiffrat.size() < TAG) return false;
        if (!entschluesseln(z.cipher, z.h, chiffrat.data(), chiffrat.size(), aus)) return false;
        klar_laenge = chiffrat.size() - TAG;
    } else {
        if (!chiffrat.empty()) std::memmove(aus, chiffrat.data(), chiffrat.size());
        klar_laenge = chiffrat.size();
    }
    mix_hash(z, chiffrat);
    return true;
}

// A preset key serves once: the flag is cleared, so a later call draws a random one. As this runs
// on the working copy, a failed write leaves the preset in place.
bool ephemeral_erzeugen(Handschlagzustand& z) {
    if (!z.e_vorgegeben) {
        Zufallsquelle q = z.zufall ? z.zufall : system_zufall;
        if (!q(z.e_priv.data(), z.e_priv.size())) return false;
    }
    z.e_vorgegeben = false;
    z.e_pub = krypto::x25519_oeffentlich(z.e_priv);
    return true;
}

// True for the initiator at steps 0 and 2 and for the responder at step 1. At step 3 it is false
// for both, so readers must test done as well.
bool schreibt_jetzt(const Handschlagzustand& z) {
    return z.step == 0 || z.step == 2 ? z.initiator : (z.step == 1 && !z.initiator);
}

// Exact size by step. A 10-byte payload gives 42, 106 and 74 bytes; only the first message carries
// it without a tag, as no key exists yet.
size_t nachricht_laenge(int step, size_t nutzlast) {
    switch (step) {
        case 0: return DH_LAENGE + nutzlast;
        case 1: return DH_LAENGE + DH_LAENGE + TAG + nutzlast + TAG;
        default: return DH_LAENGE + TAG + nutzlast + TAG;
    }
}

// The write of one message on a working copy; the caller commits.
bool schreiben_in(Handschlagzustand& t, std::span<const uint8_t> nutzlast, PufferSchreiber& aus) {
    if (t.step == 0 || t.step == 1) {  // e
        if (!ephemeral_erzeugen(t)) return false;
        aus.bytes(t.e_pub);
        if (!aus.ok()) return false;
        mix_hash(t, t.e_pub);
    }
    if (t.step == 1) {  // ee, s, es (responder: DH(s, re))
        // ee must precede s: it supplies the first key, without which the static key would go out
        // in the clear.
        if (!mix_dh(t, t.e_priv, t.re)) return false;
        if (!encrypt_and_hash(t, t.s_pub, aus)) return false;
        if (!mix_dh(t, t.s_priv, t.re)) return false;
    } else if (t.step == 2) {  // s, se (initiator: DH(s, re))
        if (!encrypt_and_hash(t, t.s_pub, aus)) return false;
        if (!mix_dh(t, t.s_priv, t.re)) return false;
    }
    return encrypt_and_hash(t, nutzlast, aus);
}

// Mirrors schreiben_in token by token; a change of order in one needs the same change in the
// other.
bool lesen_in(Handschlagzustand& t, std::span<const uint8_t> m, uint8_t* nutzlast_aus, size_t platz,
              size_t& nutzlast_laenge) {
    ByteLeser l(m);
    if (t.step == 0 || t.step == 1) {  // e
        if (!l.feld(t.re)) return false;
        t.has_re = true;
        mix_hash(t, t.re);
    }
    if (t.step == 1 || t.step == 2) {
        if (t.step == 1 && !mix_dh(t, t.e_priv, t.re)) return false;  // ee
        ByteSpan s_chiffrat;
        if (!l.bytes(DH_LAENGE + TAG, s_chiffrat)) return false;
        uint8_t rs[DH_LAENGE];
        size_t n = 0;
        if (!decrypt_and_hash(t, s_chiffrat, rs, sizeof rs, n) || n != DH_LAENGE) return false;
        std::memcpy(t.rs.data(), rs, DH_LAENGE);
        // The peer's static key is learned here, not compared with an expected one.
        t.has_rs = true;
        // es on the initiator's side, se on the responder's: DH(e, rs).
        if (!mix_dh(t, t.e_priv, t.rs)) return false;
    }
    // The payload has no length field: whatever follows the fixed fields belongs to it.
    return decrypt_and_hash(t, l.rest_bytes(), nutzlast_aus, platz, nutzlast_laenge);
}

}  // namespace

bool verschluesseln(Chiffrezustand& c, std::span<const uint8_t> ad, const uint8_t* ein, size_t laenge,
                    uint8_t* aus) {
    // Refusing the last counter value also keeps the increment below from wrapping to 0 and
    // reusing nonces under the same key.
    if (!c.has_key || c.nonce == NONCE_ERSCHOEPFT) return false;
    krypto::aead_verschluesseln(c.key, nonce_bilden(c.nonce), ad, ein, laenge, aus);
    ++c.nonce;
    return true;
}

bool entschluesseln(Chiffrezustand& c, std::span<const uint8_t> ad, const uint8_t* ein, size_t laenge,
                    uint8_t* aus) {
    if (!c.has_key || c.nonce == NONCE_ERSCHOEPFT || laenge < TAG) return false;
    if (!krypto::aead_entschluesseln(c.key, nonce_bilden(c.nonce), ad, ein, laenge, aus)) return false;
    ++c.nonce;
    return true;
}

// Also clears the working copies in handschlag_schreiben and handschlag_lesen on every return
// path.
Handschlagzustand::~Handschlagzustand() { wischen(*this); }

void handschlag_beginnen(Handschlagzustand& z, bool initiator, const krypto::Schluessel32& statisch,
                         std::span<const uint8_t> prolog, Zufallsquelle zufall) {
    // Wiping comes first, so statisch and prolog must not refer into z, and ephemeral_vorgeben
    // only takes effect when called afterwards.
    wischen(z);
    z.initiator = initiator;
    z.zufall = zufall;
    z.s_priv = statisch;
    z.s_pub = krypto::x25519_oeffentlich(statisch);
    // The name is exactly HASHLEN bytes, so it is h itself, unpadded.
    static_assert(sizeof(PROTOKOLLNAME) - 1 == PROTOKOLLNAME_LAENGE);
    std::memcpy(z.h.data(), PROTOKOLLNAME, PROTOKOLLNAME_LAENGE);
    z.ck = z.h;
    // Both sides need the same prologue. Message 1 has no tag, so a mismatch first shows when the
    // initiator decrypts the static key in message 2.
    mix_hash(z, prolog);
}

void ephemeral_vorgeben(Handschlagzustand& z, const krypto::Schluessel32& e_priv) {
    z.e_priv = e_priv;
    z.e_vorgegeben = true;
}

bool handschlag_schreiben(Handschlagzustand& z, std::span<const uint8_t> nutzlast, uint8_t* aus, size_t platz,
                          size_t& aus_laenge) {
    if (z.done || !schreibt_jetzt(z) || aus == nullptr) return false;
    const size_t laenge = nachricht_laenge(z.step, nutzlast.size());
    // The payload is tested on its own because the sum in laenge can wrap: at step 0, a size 16
    // below 2^64 would yield 16.
    if (nutzlast.size() > MAX_NACHRICHT || laenge > MAX_NACHRICHT || laenge > platz) return false;
    Handschlagzustand t = z;
    PufferSchreiber schreiber({aus, laenge});
    if (!schreiben_in(t, nutzlast, schreiber) || schreiber.geschrieben() != laenge) {
        // Parts of the message may already be written, so the whole output range is cleared.
        krypto::loeschen(aus, laenge);
        return false;
    }
    ++t.step;
    t.done = t.step == 3;
    z = t;
    aus_laenge = laenge;
    return true;
}

bool handschlag_lesen(Handschlagzustand& z, std::span<const uint8_t> nachricht, uint8_t* nutzlast_aus,
                      size_t platz, size_t& nutzlast_laenge) {
    if (z.done || schreibt_jetzt(z) || nachricht.size() > MAX_NACHRICHT) return false;
    const size_t minimum = nachricht_laenge(z.step, 0);
    if (nachricht.size() < minimum) return false;
    // Payload size implied by the message: 106 bytes at step 1 minus the minimum of 96 leave 10.
    // An empty payload permits a null nutzlast_aus.
    const size_t klar = nachricht.size() - minimum;
    if (klar > platz || (klar > 0 && nutzlast_aus == nullptr)) return false;
    Handschlagzustand t = z;
    size_t n = 0;
    if (!lesen_in(t, nachricht, nutzlast_aus, platz, n)) {
        if (klar > 0) krypto::loeschen(nutzlast_aus, klar);
        return false;
    }
    ++t.step;
    t.done = t.step == 3;
    z = t;
    nutzlast_laenge = n;
    return true;
}

// z keeps ck, so a second call returns the same keys at nonce 0. Use one result per handshake, or
// key and nonce pairs repeat.
bool aufteilen(const Handschlagzustand& z, Chiffrezustand& senden, Chiffrezustand& empfangen) {
    if (!z.done) return false;
    Schluessel32 k1{}, k2{};
    hkdf2(z.ck, {}, k1, k2);
    senden = Chiffrezustand{z.initiator ? k1 : k2, 0, true};
    empfangen = Chiffrezustand{z.initiator ? k2 : k1, 0, true};
    krypto::loeschen(k1);
    krypto::loeschen(k2);
    return true;
}

void wischen(Chiffrezustand& c) {
    krypto::loeschen(c.key);
    c.nonce = 0;
    c.has_key = false;
}

void wischen(Handschlagzustand& z) {
    krypto::loeschen(z.ck);
    krypto::loeschen(z.h);
    wischen(z.cipher);
    krypto::loeschen(z.s_priv);
    krypto::loeschen(z.s_pub);
    krypto::loeschen(z.e_priv);
    krypto::loeschen(z.e_pub);
    krypto::loeschen(z.re);
    krypto::loeschen(z.rs);
    // With step 0 and the initiator flag off, a wiped state looks like a responder awaiting
    // message 1; handschlag_beginnen must run before it is used again.
    z.has_re = z.has_rs = z.initiator = z.done = z.e_vorgegeben = false;
    z.step = 0;
    z.zufall = nullptr;
}

}  // namespace vx::noise
