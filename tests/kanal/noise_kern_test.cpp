// The shared Noise XX core against the published vectors and its edges.
#include "draht/noise_kern.h"
#include "tests/werkzeug/testhilfe.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

namespace vx::noise {
namespace {

using json = nlohmann::json;
using krypto::Schluessel32;

// Takes two digits at a time, so "0aff" gives the bytes 10 and 255. A single digit left at the end
// is dropped, and an empty string gives an empty vector.
std::vector<uint8_t> hex(const std::string& h) {
    std::vector<uint8_t> aus;
    for (size_t i = 0; i + 1 < h.size(); i += 2) aus.push_back(uint8_t(std::stoul(h.substr(i, 2), nullptr, 16)));
    return aus;
}

// A wrong length is recorded as a failure but does not stop the test, so the copy is bounded by
// both sizes and bytes without input stay zero.
Schluessel32 schluessel(const std::string& h) {
    auto v = hex(h);
    Schluessel32 s{};
    EXPECT_EQ(v.size(), 32u);
    std::copy_n(v.begin(), std::min<size_t>(32, v.size()), s.begin());
    return s;
}

template <typename C>
std::vector<uint8_t> vec(const C& c) { return {c.begin(), c.end()}; }

Schluessel32 zufaelliger_schluessel() {
    Schluessel32 s{};
    EXPECT_TRUE(krypto::zufall(s));
    return s;
}

std::vector<uint8_t> schreiben(Handschlagzustand& z, std::vector<uint8_t> nutzlast = {}) {
    std::vector<uint8_t> aus(MAX_NACHRICHT);
    size_t n = 0;
    EXPECT_TRUE(handschlag_schreiben(z, nutzlast, aus.data(), aus.size(), n));
    aus.resize(n);
    return aus;
}

// Returns the verdict instead of expecting success, because many tests want a refusal. On failure
// the caller's payload vector is left as it was.
bool lesen(Handschlagzustand& z, const std::vector<uint8_t>& m, std::vector<uint8_t>* nutzlast = nullptr) {
    std::vector<uint8_t> p(MAX_NACHRICHT);
    size_t n = 0;
    if (!handschlag_lesen(z, m, p.data(), p.size(), n)) return false;
    p.resize(n);
    if (nutzlast) *nutzlast = p;
    return true;
}

TEST(NoiseKern, ReproduziertDieVektorenExakt) {
    std::ifstream f(test::testdatei("noise/xx_25519_chachapoly_sha256.json"));
    ASSERT_TRUE(f.good());
    const json datei = json::parse(f);
    ASSERT_FALSE(datei["vectors"].empty());
    for (const auto& v : datei["vectors"]) {
        ASSERT_EQ(v["protocol_name"], PROTOKOLLNAME);
        Handschlagzustand ini, ant;
        handschlag_beginnen(ini, true, schluessel(v["init_static"]), hex(v["init_prologue"]));
        handschlag_beginnen(ant, false, schluessel(v["resp_static"]), hex(v["resp_prologue"]));
        // Both ephemerals have to be set before the first message is written; with random ones the
        // output could not match the recorded ciphertexts.
        ephemeral_vorgeben(ini, schluessel(v["init_ephemeral"]));
        ephemeral_vorgeben(ant, schluessel(v["resp_ephemeral"]));

        Chiffrezustand ini_senden, ini_empfangen, ant_senden, ant_empfangen;
        const auto& nachrichten = v["messages"];
        for (size_t i = 0; i < nachrichten.size(); ++i) {
            const auto nutzlast = hex(nachrichten[i]["payload"]);
            const auto soll = hex(nachrichten[i]["ciphertext"]);
            // Messages alternate from the initiator, also after the split.
            const bool von_ini = i % 2 == 0;
            Handschlagzustand& schreiber = von_ini ? ini : ant;
            Handschlagzustand& leser = von_ini ? ant : ini;
            // XX has three handshake messages, so indices 0 to 2 go through the handshake states
            // and index 3, the responder's turn, is the first transport message.
            if (i < 3) {
                EXPECT_EQ(schreiben(schreiber, nutzlast), soll) << "Nachricht " << i;
                std::vector<uint8_t> gelesen;
                ASSERT_TRUE(lesen(leser, soll, &gelesen)) << "Nachricht " << i;
                EXPECT_EQ(gelesen, nutzlast);
                if (i == 2) {
                    EXPECT_EQ(vec(ini.h), hex(v["handshake_hash"]));
                    EXPECT_EQ(vec(ant.h), hex(v["handshake_hash"]));
                    // Each side gets its own sending state first and its receiving state second,
                    // so ini_senden must pair with ant_empfangen and the other way round.
                    ASSERT_TRUE(aufteilen(ini, ini_senden, ini_empfangen));
                    ASSERT_TRUE(aufteilen(ant, ant_senden, ant_empfangen));
                }
                continue;
            }
            Chiffrezustand& s = von_ini ? ini_senden : ant_senden;
            Chiffrezustand& e = von_ini ? ant_empfangen : ini_empfangen;
            std::vector<uint8_t> chiffrat(nutzlast.size() + TAG), klar(nutzlast.size());
            ASSERT_TRUE(verschluesseln(s, {}, nutzlast.data(), nutzlast.size(), chiffrat.data()));
            EXPECT_EQ(chiffrat, soll) << "Transport " << i;
            ASSERT_TRUE(entschluesseln(e, {}, soll.data(), soll.size(), klar.data()));
            EXPECT_EQ(klar, nutzlast);
        }
    }
}

// The name fills the 32 bytes of h exactly, so Noise takes it unhashed as the first h. Mixing in
// the empty prologue then hashes h with nothing appended, which leaves one SHA-256 of the name.
// Leaving that step out for an empty prologue would keep the raw name and break agreement with
// other implementations.
TEST(NoiseKern, LeererPrologHashtEinmal) {
    Handschlagzustand z;
    handschlag_beginnen(z, true, zufaelliger_schluessel(), {});
    const std::string name = PROTOKOLLNAME;
    EXPECT_EQ(z.h, krypto::sha256({reinterpret_cast<const uint8_t*>(name.data()), name.size()}));
}

// Both sides start with random static keys and an empty prologue. A state moves on with every
// message it accepts, so tests that repeat an exchange build a new pair.
struct Paar {
    Handschlagzustand ini, ant;
    Paar() {
        handschlag_beginnen(ini, true, zufaelliger_schluessel(), {});
        handschlag_beginnen(ant, false, zufaelliger_schluessel(), {});
    }
};

// The 96 bytes are 32 for e, 32 + 16 for the encrypted static key with its tag, and 16 for the tag
// of the empty payload.
TEST(NoiseKern, NachrichtZweiMitLeererNutzlastHat96Byte) {
    Paar p;
    ASSERT_TRUE(lesen(p.ant, schreiben(p.ini)));
    auto m2 = schreiben(p.ant);
    EXPECT_EQ(m2.size(), 96u);
    auto kurz = m2;
    kurz.pop_back();
    EXPECT_FALSE(lesen(p.ini, kurz));
    EXPECT_TRUE(lesen(p.ini, m2));  // the refused read left the state as it was
}

// A flipped bit in any encrypted byte of message 2 or 3 fails the read, and
// the state stays usable for the genuine message.
TEST(NoiseKern, GekipptesBitInNachrichtZweiUndDrei) {
    for (size_t nachricht : {2u, 3u}) {
        Paar p;
        const std::vector<uint8_t> nutz = {1, 2, 3};
        ASSERT_TRUE(lesen(p.ant, schreiben(p.ini)));
        auto m2 = schreiben(p.ant, nutz);
        std::vector<uint8_t> m3;
        Handschlagzustand& leser = nachricht == 2 ? p.ini : p.ant;
        if (nachricht == 3) {
            ASSERT_TRUE(lesen(p.ini, m2));
            m3 = schreiben(p.ini, nutz);
        }
        const auto& m = nachricht == 2 ? m2 : m3;
        const size_t anfang = nachricht == 2 ? DH_LAENGE : 0;  // e of message 2 travels in clear
        // With the three payload bytes message 2 has 99 bytes, of which 32 to 98 are tried;
        // message 3 has 67, all tried. Both rounds thus refuse 67 damaged copies before the
        // genuine message is read.
        for (size_t i = anfang; i < m.size(); ++i) {
            auto kaputt = m;
            kaputt[i] ^= 0x04;
            EXPECT_FALSE(lesen(leser, kaputt)) << "Nachricht " << nachricht << " Byte " << i;
        }
        std::vector<uint8_t> gelesen;
        ASSERT_TRUE(lesen(leser, m, &gelesen));
        EXPECT_EQ(gelesen, nutz);
    }
}

// Message 1 travels in clear, but it is hashed: a bit flipped on the way
// makes the initiator refuse message 2.
TEST(NoiseKern, GekipptesBitInNachrichtEins) {
    Paar muster;
    // The first pair only measures the length: 32 bytes for e plus 3 of payload, without a tag
    // because no key exists yet, makes 35 rounds.
    const size_t laenge = schreiben(muster.ini, {1, 2, 3}).size();
    for (size_t i = 0; i < laenge; ++i) {
        Paar p;
        auto m1 = schreiben(p.ini, {1, 2, 3});
        m1[i] ^= 0x10;
        if (!lesen(p.ant, m1)) continue;  // a flipped e may not be a valid point: refused at once
        EXPECT_FALSE(lesen(p.ini, schreiben(p.ant))) << "Byte " << i;
    }
}

TEST(NoiseKern, FalscheRolleOderFalscherSchrittAendertNichts) {
    Paar p;
    uint8_t puffer[256];
    size_t n = 0;
    EXPECT_FALSE(handschlag_schreiben(p.ant, {}, puffer, sizeof puffer, n));  // responder cannot start
    auto m1 = schreiben(p.ini);
    EXPECT_FALSE(lesen(p.ini, m1));  // the initiator never reads message 1
    EXPECT_FALSE(handschlag_schreiben(p.ini, {}, puffer, sizeof puffer, n));  // not its turn
    // The step counts messages handled: one was written, and the two refused calls on this side
    // did not advance it.
    EXPECT_EQ(p.ini.step, 1);
    EXPECT_FALSE(lesen(p.ant, std::vector<uint8_t>(31)));  // shorter than e
    ASSERT_TRUE(lesen(p.ant, m1));
    EXPECT_FALSE(handschlag_schreiben(p.ant, {}, puffer, 95, n));  // no room for 96 bytes
    EXPECT_EQ(p.ant.step, 1);
    Chiffrezustand s, e;
    EXPECT_FALSE(aufteilen(p.ant, s, e));  // not done
}

// D3: a peer ephemeral of low order gives an all-zero DH: the handshake fails.
TEST(NoiseKern, NullErgebnisDesSchluesseltauschsScheitert) {
    Paar p;
    ASSERT_TRUE(lesen(p.ant, std::vector<uint8_t>(32, 0)));  // message 1 has no DH yet
    uint8_t puffer[256];
    size_t n = 0;
    // Writing message 2 is the first point where the responder combines its own ephemeral with the
    // zero one, so the refusal has to come here.
    EXPECT_FALSE(handschlag_schreiben(p.ant, {}, puffer, sizeof puffer, n));

    Paar q;
    ASSERT_TRUE(lesen(q.ant, schreiben(q.ini)));
    auto m2 = schreiben(q.ant);
    std::fill_n(m2.begin(), 32, 0);
    EXPECT_FALSE(lesen(q.ini, m2));
}

TEST(NoiseKern, AeadRaenderUndNonceErschoepfung) {
    Chiffrezustand c{zufaelliger_schluessel(), 0, true};
    Chiffrezustand d = c;
    uint8_t tag[TAG];
    ASSERT_TRUE(verschluesseln(c, {}, nullptr, 0, tag));  // only a tag
    uint8_t leer[1];
    // Fifteen bytes cannot hold a tag. The refusal must not spend the nonce, or the full tag in
    // the next call would no longer open.
    EXPECT_FALSE(entschluesseln(d, {}, tag, 15, leer));
    EXPECT_EQ(d.nonce, 0u);
    EXPECT_TRUE(entschluesseln(d, {}, tag, 16, leer));
    EXPECT_EQ(d.nonce, 1u);

    Chiffrezustand ohne;
    EXPECT_FALSE(verschluesseln(ohne, {}, nullptr, 0, tag));

    c.nonce = d.nonce = NONCE_ERSCHOEPFT - 1;
    uint8_t satz[1 + TAG], klar[1] = {7};
    ASSERT_TRUE(verschluesseln(c, {}, klar, 1, satz));  // the last usable nonce
    ASSERT_TRUE(entschluesseln(d, {}, satz, sizeof satz, klar));
    EXPECT_EQ(c.nonce, NONCE_ERSCHOEPFT);
    // At the limit both directions refuse instead of wrapping to 0, since a nonce used twice under
    // one key breaks ChaCha20-Poly1305.
    EXPECT_FALSE(verschluesseln(c, {}, klar, 1, satz));
    EXPECT_FALSE(entschluesseln(d, {}, satz, sizeof satz, klar));
}

}  // namespace
}  // namespace vx::noise
