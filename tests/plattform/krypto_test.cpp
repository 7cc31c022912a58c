// The crypto layer against the published vectors in tests/daten/crypto.
#include "plattform/krypto.h"
#include "tests/werkzeug/testhilfe.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

namespace vx::krypto {
namespace {

using json = nlohmann::json;

// A missing file is reported by name first; parsing the unreadable stream then throws, which ends
// the calling test.
json laden(const std::string& name) {
    std::ifstream f(test::testdatei("crypto/" + name));
    EXPECT_TRUE(f.good()) << name;
    return json::parse(f);
}

// Reads two digits per byte, so "0aff" gives 10 and 255, and an empty string gives no bytes. The
// loop needs a full pair, so a single digit left at the end is ignored.
std::vector<uint8_t> hex(const std::string& h) {
    std::vector<uint8_t> aus;
    for (size_t i = 0; i + 1 < h.size(); i += 2) aus.push_back(uint8_t(std::stoul(h.substr(i, 2), nullptr, 16)));
    return aus;
}

// For keys and nonces of fixed size. A wrong length fails the test but does not stop it, so the
// copy takes the shorter of both lengths and leaves the rest zero instead of reading past the end.
template <size_t N>
std::array<uint8_t, N> fest(const std::string& h) {
    auto v = hex(h);
    std::array<uint8_t, N> a{};
    EXPECT_EQ(v.size(), N);
    std::copy_n(v.begin(), std::min(N, v.size()), a.begin());
    return a;
}

// Brings fixed arrays into the same type as the decoded hex, so that a difference in length
// compares as unequal instead of failing to compile.
template <typename C>
std::vector<uint8_t> vec(const C& c) { return {c.begin(), c.end()}; }

TEST(Krypto, Sha256Vektoren) {
    // The document is held in a named variable because the loop only refers into it; looping over
    // a member of the temporary would leave that reference dangling before C++23.
    const json datei_vectors = laden("sha256.json");
    for (const auto& v : datei_vectors["vectors"]) {
        auto nachricht = hex(v["message"]);
        EXPECT_EQ(vec(sha256(nachricht)), hex(v["digest"])) << v["name"];
        Sha256 s;  // the incremental form, fed byte by byte
        for (uint8_t b : nachricht) s.dazu({&b, 1});
        EXPECT_EQ(vec(s.ende()), hex(v["digest"])) << v["name"];
    }
}

TEST(Krypto, HmacVektoren) {
    const json datei_vectors = laden("hmac_sha256.json");
    for (const auto& v : datei_vectors["vectors"]) {
        auto mac = vec(hmac_sha256(hex(v["key"]), hex(v["data"])));
        auto soll = hex(v["mac"]);
        // Cuts the result to the length of the expected value; for vectors of full length this
        // changes nothing.
        mac.resize(soll.size());  // case 5 is published truncated
        EXPECT_EQ(mac, soll) << v["name"];
    }
}

TEST(Krypto, Pbkdf2Vektoren) {
    const json datei_vectors = laden("pbkdf2_sha256.json");
    for (const auto& v : datei_vectors["vectors"]) {
        // The buffer's size is what asks for the output length, so it is set from the vector
        // before the call.
        std::vector<uint8_t> dk(v["dkLen"].get<size_t>());
        ASSERT_TRUE(pbkdf2_sha256(hex(v["P"]), hex(v["S"]), v["c"].get<uint32_t>(), dk));
        EXPECT_EQ(dk, hex(v["DK"])) << v["name"];
    }
    std::vector<uint8_t> dk(32);
    // An iteration count of zero is refused by the return value.
    EXPECT_FALSE(pbkdf2_sha256({}, {}, 0, dk));
}

TEST(Krypto, X25519Vektoren) {
    const json datei_vectors = laden("x25519.json");
    for (const auto& v : datei_vectors["vectors"]) {
        std::string art = v["kind"];
        if (art == "scalarmult") {
            Schluessel32 aus{};
            ASSERT_TRUE(x25519(fest<32>(v["scalar"]), fest<32>(v["u"]), aus));
            EXPECT_EQ(vec(aus), hex(v["output"])) << v["name"];
        } else if (art == "iterated") {
            auto k = fest<32>(v["k"]);
            auto u = fest<32>(v["u"]);
            // Each round's result becomes the next scalar and the old scalar becomes the next u.
            // The order of the two assignments matters: k has to be saved into u before it is
            // overwritten.
            for (int i = 0; i < v["iterations"].get<int>(); ++i) {
                Schluessel32 neu{};
                ASSERT_TRUE(x25519(k, u, neu));
                u = k;
                k = neu;
            }
            EXPECT_EQ(vec(k), hex(v["output"])) << v["name"];
        } else {
            // Every other kind is a full key exchange: both public keys are derived from the
            // private ones, and both sides must reach the same published secret.
            auto a = fest<32>(v["alice_private"]);
            auto b = fest<32>(v["bob_private"]);
            EXPECT_EQ(vec(x25519_oeffentlich(a)), hex(v["alice_public"]));
            EXPECT_EQ(vec(x25519_oeffentlich(b)), hex(v["bob_public"]));
            Schluessel32 s1{}, s2{};
            ASSERT_TRUE(x25519(a, x25519_oeffentlich(b), s1));
            ASSERT_TRUE(x25519(b, x25519_oeffentlich(a), s2));
            EXPECT_EQ(vec(s1), hex(v["shared"]));
            EXPECT_EQ(s1, s2);
        }
    }
}

TEST(Krypto, X25519Wycheproof) {
    const json datei_testGroups = laden("wycheproof_x25519.json");
    for (const auto& gruppe : datei_testGroups["testGroups"]) {
        for (const auto& t : gruppe["tests"]) {
            Schluessel32 aus{};
            bool ok = x25519(fest<32>(t["private"]), fest<32>(t["public"]), aus);
            auto soll = hex(t["shared"]);
            // Points of low order give an all-zero result whatever the private key, so the
            // expected value itself tells which cases must be refused.
            bool null = std::all_of(soll.begin(), soll.end(), [](uint8_t b) { return b == 0; });
            // An all-zero shared secret is refused; everything else must match.
            if (null) {
                EXPECT_FALSE(ok) << t["tcId"];
            } else {
                ASSERT_TRUE(ok) << t["tcId"];
                EXPECT_EQ(vec(aus), soll) << t["tcId"];
            }
        }
    }
}

TEST(Krypto, ChaChaPolyVektoren) {
    const json datei_vectors = laden("chacha20_poly1305.json");
    for (const auto& v : datei_vectors["vectors"]) {
        std::string art = v["kind"];
        if (art == "chacha20_block") {
            // Encrypting zeros yields the bare keystream, because the cipher XORs it onto the
            // input. Input and output are the same buffer here, so working in place is covered as
            // well.
            std::vector<uint8_t> block(64, 0);
            chacha20(fest<32>(v["key"]), fest<12>(v["nonce"]), v["counter"].get<uint32_t>(),
                     block.data(), block.data(), block.size());
            EXPECT_EQ(block, hex(v["output"])) << v["name"];
        } else if (art == "chacha20_encrypt") {
            auto klar = hex(v["plaintext"]);
            std::vector<uint8_t> aus(klar.size());
            chacha20(fest<32>(v["key"]), fest<12>(v["nonce"]), v["initial_counter"].get<uint32_t>(),
                     klar.data(), aus.data(), klar.size());
            EXPECT_EQ(aus, hex(v["ciphertext"])) << v["name"];
        } else if (art == "poly1305") {
            EXPECT_EQ(vec(poly1305(fest<32>(v["key"]), hex(v["message"]))), hex(v["tag"])) << v["name"];
        } else {
            auto klar = hex(v["plaintext"]);
            auto aad = hex(v["aad"]);
            // The sealed form is the ciphertext with the tag directly behind it, hence the extra
            // room. The vectors list the two separately, so they are joined before comparing.
            std::vector<uint8_t> aus(klar.size() + TAG_LAENGE);
            aead_verschluesseln(fest<32>(v["key"]), fest<12>(v["nonce"]), aad, klar.data(), klar.size(),
                                aus.data());
            auto soll = hex(v["ciphertext"]);
            auto tag = hex(v["tag"]);
            soll.insert(soll.end(), tag.begin(), tag.end());
            EXPECT_EQ(aus, soll) << v["name"];
            std::vector<uint8_t> zurueck(klar.size());
            // The length passed in includes the tag, while the output buffer holds the plaintext
            // only.
            ASSERT_TRUE(aead_entschluesseln(fest<32>(v["key"]), fest<12>(v["nonce"]), aad, aus.data(),
                                            aus.size(), zurueck.data()));
            EXPECT_EQ(zurueck, klar);
        }
    }
}

TEST(Krypto, AeadWycheproof) {
    const json datei_testGroups = laden("wycheproof_chacha20_poly1305.json");
    for (const auto& gruppe : datei_testGroups["testGroups"]) {
        for (const auto& t : gruppe["tests"]) {
            auto iv = hex(t["iv"]);
            // Anything not marked "invalid" has to decrypt.
            bool gueltig = t["result"] != "invalid";
            // A nonce of another length cannot be passed to this layer at all, so the only check
            // left is that the vector is itself marked invalid.
            if (iv.size() != 12) {  // only 96-bit nonces exist in this layer
                EXPECT_FALSE(gueltig) << t["tcId"];
                continue;
            }
            Nonce12 nonce{};
            std::copy(iv.begin(), iv.end(), nonce.begin());
            auto geheim = hex(t["ct"]);
            auto tag = hex(t["tag"]);
            geheim.insert(geheim.end(), tag.begin(), tag.end());
            // One spare byte keeps the buffer from being empty when the message is: an empty
            // vector's data() may be null. The spare byte is cut off again before the comparison.
            std::vector<uint8_t> klar(geheim.size() - TAG_LAENGE + 1);
            bool ok = aead_entschluesseln(fest<32>(t["key"]), nonce, hex(t["aad"]), geheim.data(),
                                          geheim.size(), klar.data());
            EXPECT_EQ(ok, gueltig) << t["tcId"];
            klar.resize(geheim.size() - TAG_LAENGE);
            if (ok) {
                EXPECT_EQ(klar, hex(t["msg"])) << t["tcId"];
            }
        }
    }
}

TEST(Krypto, VergleichUndLoeschen) {
    std::array<uint8_t, 16> a{}, b{};
    EXPECT_TRUE(gleich16(a.data(), b.data()));
    // Only the last byte differs, so a comparison that stopped early would miss it.
    b[15] = 1;
    EXPECT_FALSE(gleich16(a.data(), b.data()));
    // The 15 bytes of b are all equal to those of a, so only the length can make this false.
    EXPECT_FALSE(gleich(a, std::span<const uint8_t>(b.data(), 15)));
    std::array<uint8_t, 32> g;
    // Filled with a nonzero value first, so that the zeros found afterwards must come from the
    // wipe.
    g.fill(0xAB);
    loeschen(g);
    EXPECT_TRUE(std::all_of(g.begin(), g.end(), [](uint8_t x) { return x == 0; }));
    std::array<uint8_t, 32> z1{}, z2{};
    ASSERT_TRUE(zufall(z1));
    ASSERT_TRUE(zufall(z2));
    // Two honest draws of 32 bytes match with a chance of 1 in 2^256, so equality would mean the
    // buffers were not filled with random data.
    EXPECT_NE(z1, z2);
}

}  // namespace
}  // namespace vx::krypto
