// The access messages, the phase slots and the password proof as a function.
#include "host/service/zugang.h"

#include "host/service/passwort.h"
#include "tests/dienst_zugang/hilfe.h"

namespace vx::test {
namespace {

// The layout shared by these messages: a little-endian 32-bit type, a 32-bit length of what
// follows those 8 bytes, then the payload. An encoder returns the total number of bytes written,
// or 0 when it refuses.
TEST(Zugangsnachrichten, Noetig) {
    uint8_t p[64];
    ASSERT_EQ(vx_zugang_noetig_kodieren(p, sizeof p, 7, 5000, "Host"), 20u);
    // Type 20, then length 12: 8 fixed payload bytes plus the 4 of the name, which has no
    // terminator. 5000 is 0x1388, so it appears as 0x88, 0x13, 0, 0.
    EXPECT_EQ(Bytes(p, p + 20), (Bytes{20, 0, 0, 0, 12, 0, 0, 0, 1, 7, 0, 0, 0x88, 0x13, 0, 0, 'H', 'o', 's', 't'}));
    // One byte less than the 20 needed refuses the whole message; the name is shortened only by
    // its own limit of 40, not to fit the buffer.
    EXPECT_EQ(vx_zugang_noetig_kodieren(p, 19, 7, 5000, "Host"), 0u);
    EXPECT_EQ(vx_zugang_noetig_kodieren(p, sizeof p, 1, 0, std::string(50, 'n').c_str()), 56u);  // name cut to 40
    // 8 fixed payload bytes + 40 of name = 48, and with the 8 in front 56 in all. A null name
    // counts as empty, which leaves 16.
    EXPECT_EQ(p[4], 48);
    EXPECT_EQ(vx_zugang_noetig_kodieren(p, sizeof p, 1, 0, nullptr), 16u);
}

// Result 0 must carry the 32-byte proof and so needs 48 bytes; results 1 to 4 take 16 and ignore a
// proof passed along. The wait is written for 2 and 4 only and is 0 otherwise. Result 5 is refused
// even with enough room.
TEST(Zugangsnachrichten, Ergebnis) {
    uint8_t beweis[32];
    for (int i = 0; i < 32; ++i) beweis[i] = static_cast<uint8_t>(i + 1);
    struct Fall {
        uint8_t ergebnis;
        uint32_t warten;
        const uint8_t* beweis;
        size_t platz;
        size_t laenge;        // 0 = refused
        uint32_t wartefeld;   // as written
    } faelle[] = {
        {0, 7, beweis, 48, 48, 0},     {0, 7, nullptr, 48, 0, 0},     {0, 7, beweis, 47, 0, 0},
        {1, 99, nullptr, 16, 16, 0},   {1, 99, beweis, 48, 16, 0},    {2, 5000, nullptr, 16, 16, 5000},
        {3, 5, nullptr, 16, 16, 0},    {4, 20000, nullptr, 16, 16, 20000}, {5, 0, nullptr, 48, 0, 0},
        {2, 1, nullptr, 15, 0, 0},
    };
    for (const auto& f : faelle) {
        uint8_t p[64] = {};
        size_t n = vx_zugang_ergebnis_kodieren(p, f.platz, f.ergebnis, f.warten, f.beweis);
        ASSERT_EQ(n, f.laenge) << int(f.ergebnis) << " " << f.platz;
        if (n == 0) continue;
        // The length field is 40 with a proof (48 - 8) and 8 without one (16 - 8).
        EXPECT_EQ(Bytes(p, p + 8), (Bytes{22, 0, 0, 0, static_cast<uint8_t>(n - 8), 0, 0, 0}));
        EXPECT_EQ(p[8], f.ergebnis);
        EXPECT_EQ(Bytes(p + 9, p + 12), Bytes(3, 0));
        EXPECT_EQ(u32le_lesen(p + 12), f.wartefeld);
        if (n == 48) { EXPECT_EQ(Bytes(p + 16, p + 48), Bytes(beweis, beweis + 32)); }
    }
    uint8_t ende[9];
    EXPECT_EQ(vx_host_ende_kodieren(ende, draht::ENDE_GERAET_ENTFERNT), 9);
    // Type 13, length 1 and the single reason byte, 2 for a removed device.
    EXPECT_EQ(Bytes(ende, ende + 9), (Bytes{13, 0, 0, 0, 1, 0, 0, 0, 2}));
}

// A phase takes one of four slots, 0 to 3, and its number is what the caller hands back at the
// end. At most two slots go to one address, and a key can hold only one at a time, whatever its
// address.
TEST(Zugangsnachrichten, Phasenplaetze) {
    auto a = zufallsschluessel(), b = zufallsschluessel(), c = zufallsschluessel(), d = zufallsschluessel(),
         e = zufallsschluessel(), f = zufallsschluessel();
    EXPECT_EQ(vx_zugang_phase_beginnen(1, a.data()), 0);
    EXPECT_EQ(vx_zugang_phase_beginnen(1, b.data()), 1);
    EXPECT_EQ(vx_zugang_phase_beginnen(1, c.data()), -1);  // a third from one address
    EXPECT_EQ(vx_zugang_phase_beginnen(2, a.data()), -1);  // a key already in a phase
    EXPECT_EQ(vx_zugang_phase_beginnen(2, d.data()), 2);
    EXPECT_EQ(vx_zugang_phase_beginnen(3, e.data()), 3);
    EXPECT_EQ(vx_zugang_phase_beginnen(4, f.data()), -1);  // all four used
    // Numbers outside 0 to 3, such as the -1 of a refused begin, must release nothing. Only slot 1
    // becomes free here, and the key refused above then gets exactly that one.
    vx_zugang_phase_ende(-1);
    vx_zugang_phase_ende(4);
    vx_zugang_phase_ende(1);
    EXPECT_EQ(vx_zugang_phase_beginnen(4, f.data()), 1);
    // The slots outlive this test because they belong to the process, so they are handed back for
    // whatever runs next.
    for (int i = 0; i < 4; ++i) vx_zugang_phase_ende(i);
}

class Beweis : public Datenordner {
protected:
    void SetUp() override {
        // The base class goes first: vx_zugang_start already looks at the password file, so the
        // data folder has to be in place by then.
        Datenordner::SetUp();
        host_geheim_ = zufallsschluessel();
        host_ = krypto::x25519_oeffentlich(host_geheim_);
        vx_zugang_start(host_.data());
        hash_ = krypto::sha256(als_bytes("ein Handschlag"));
    }
    // Plays both sides. The viewer's proof is always made over hash_, while the host checks it
    // against `hash`, so passing a different hash presents a proof from another channel. Returns 1
    // for right, 0 for wrong and -1 when the host has no usable password to check against.
    int pruefen(const std::string& getippt, const krypto::Hash32& hash, krypto::Hash32* host_beweis = nullptr) {
        auto z = zuschauerbeweis(getippt, host_, hash_);
        krypto::Hash32 aus{};
        int r = vx_zugang_pruefen(hash.data(), z.beweis.data(), aus.data());
        // A right proof is answered with the host's own, which must equal what the viewer worked
        // out for itself.
        if (r == 1) { EXPECT_EQ(aus, z.host_erwartet); }
        if (host_beweis) *host_beweis = aus;
        return r;
    }
    krypto::Schluessel32 host_geheim_{}, host_{};
    krypto::Hash32 hash_{};
};

TEST_F(Beweis, RichtigFalschUndAnDenHandschlagGebunden) {
    ASSERT_EQ(vx_zugang_passwort_setzen("Sonne-Mond-42"), 0);
    EXPECT_EQ(pruefen("Sonne-Mond-42", hash_), 1);
    EXPECT_EQ(pruefen("sonne mond 42", hash_), 1);  // case, blanks and hyphens do not count
    EXPECT_EQ(pruefen("SONNEMOND42", hash_), 1);
    EXPECT_EQ(pruefen("Sonne-Mond-43", hash_), 0);
    // The same right proof presented on another channel: wrong.
    EXPECT_EQ(pruefen("Sonne-Mond-42", krypto::sha256(als_bytes("ein anderer Handschlag"))), 0);

    // Another host's key in the salt gives another proof.
    auto fremder_host = krypto::x25519_oeffentlich(zufallsschluessel());
    auto z = zuschauerbeweis("Sonne-Mond-42", fremder_host, hash_);
    krypto::Hash32 aus{};
    EXPECT_EQ(vx_zugang_pruefen(hash_.data(), z.beweis.data(), aus.data()), 0);
    // After a wrong proof the output holds only zeros, so the viewer learns no host proof to work
    // with.
    EXPECT_EQ(aus, krypto::Hash32{});
}

// vx_zugang_start is not called again between the changes, so nothing but the check itself can
// pick up the new password.
TEST_F(Beweis, JedeAenderungDesPasswortsGiltSofort) {
    ASSERT_EQ(vx_zugang_passwort_setzen("erstes-passwort"), 0);
    EXPECT_EQ(pruefen("erstes-passwort", hash_), 1);
    ASSERT_EQ(vx_zugang_passwort_setzen("zweites-passwort"), 0);
    EXPECT_EQ(pruefen("erstes-passwort", hash_), 0);
    EXPECT_EQ(pruefen("zweites-passwort", hash_), 1);
    // Edited by hand: the next proof reads the file again.
    schreiben(datei("host-password.txt"), "drittes-passwort\n");
    EXPECT_EQ(pruefen("zweites-passwort", hash_), 0);
    // The newline that ends the file is not part of the password.
    EXPECT_EQ(pruefen("drittes-passwort", hash_), 1);
}

TEST_F(Beweis, NichtPruefbarOhneGueltigesPasswort) {
    schreiben(datei("host-password.txt"), "kurz-7x\n");  // 6 significant characters
    // The typed text equals the file's, yet the answer is -1 and not 0: a password that is too
    // short counts as none, not as a mismatch.
    EXPECT_EQ(pruefen("kurz-7x", hash_), -1);
    std::filesystem::remove(datei("host-password.txt"));
    // A directory under the file's name makes reading fail whatever the user's rights. The file
    // has to be removed first, since create_directory does not replace one.
    std::filesystem::create_directory(datei("host-password.txt"));
    EXPECT_EQ(pruefen("egal-egal", hash_), -1);
    // An unreadable password is reported at the start.
    Mitschrift::leeren();
    vx_zugang_start(host_.data());
    EXPECT_TRUE(Mitschrift::enthaelt("Zugangspasswort host-password.txt nicht lesbar - neue Geraete nur ueber Zulassen"));
}

TEST_F(Beweis, EigeneIdNachDemStart) {
    // The id follows from the public key given to vx_zugang_start in SetUp; the code on the next
    // line depends on the handshake hash alone.
    EXPECT_EQ(vx_zugang_eigene_id(), draht::geraete_id_berechnen(host_));
    EXPECT_EQ(vx_zugang_code(hash_.data()), draht::vergleichscode_berechnen(hash_));
}

// Every path that touches the password, with the log and standard output
// watched: the password text never appears.
TEST_F(Beweis, PasswortWirdNieProtokolliert) {
    testing::internal::CaptureStdout();
    std::vector<std::string> passwoerter;
    char puffer[PASSWORT_MAX_BYTES + 1];
    ASSERT_EQ(vx_zugang_passwort(puffer, sizeof puffer), 0);  // created at random
    passwoerter.emplace_back(puffer);
    // The results of these checks do not matter here; a right and a wrong proof are run only for
    // what they might log.
    pruefen(puffer, hash_);
    pruefen("daneben-daneben", hash_);
    ASSERT_EQ(vx_zugang_passwort_setzen("Geheimnis-Wort-77"), 0);
    passwoerter.emplace_back("Geheimnis-Wort-77");
    EXPECT_EQ(vx_zugang_passwort_setzen("kurz"), -1);
    pruefen("Geheimnis-Wort-77", hash_);
    ASSERT_EQ(vx_zugang_passwort_zufall(), 0);
    // The random password is known only after reading it back, and it has to be known to be
    // searched for below.
    ASSERT_EQ(vx_zugang_passwort(puffer, sizeof puffer), 0);
    passwoerter.emplace_back(puffer);
    vx_zugang_start(host_.data());
    std::string ausgabe = testing::internal::GetCapturedStdout();

    auto zeilen = Mitschrift::zeilen();
    // These two lines show that the log did record the password changes; without them, an empty
    // log would pass the search below.
    EXPECT_TRUE(Mitschrift::enthaelt("Zugangspasswort neu erzeugt (host-password.txt; es steht im Menue)"));
    EXPECT_TRUE(Mitschrift::enthaelt("Zugangspasswort geaendert (neues Zufallspasswort)"));
    for (const auto& pw : passwoerter) {
        // Hyphens do not count in a proof, so a password logged without them would give away just
        // as much.
        std::string ohne_strich = pw;
        std::erase(ohne_strich, '-');
        for (const auto& z : zeilen) {
            EXPECT_EQ(z.find(pw), std::string::npos) << z;
            EXPECT_EQ(z.find(ohne_strich), std::string::npos) << z;
        }
        EXPECT_EQ(ausgabe.find(pw), std::string::npos);
    }
}

}  // namespace
}  // namespace vx::test
