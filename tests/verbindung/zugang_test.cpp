// Peer checks between messages 2 and 3, the introduction as the host reads
// it, and the channel magic.
#include "src/verbindung/zugang.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include "host/service/vorstellung.h"
#include "src/kern/geraetename.h"
#include "src/kern/identitaet.h"
#include "tests/werkzeug/kanalpaar.h"

namespace vx {
namespace {

// Byte i is saat + i * 3 cut to eight bits, so seed 1 gives 1, 4, 7 and so on up to 94 at i = 31.
// Two different seeds differ in each byte, so their keys are never equal, and each run sees the
// same keys.
krypto::Schluessel32 testschluessel(uint8_t saat) {
    krypto::Schluessel32 s{};
    for (size_t i = 0; i < s.size(); ++i) s[i] = uint8_t(saat + i * 3);
    return s;
}

// Sets only the address; a test adds what its case needs. The address appears in the expected
// error texts, and the table below remembers its hosts under the same one so that lookups by
// address can match.
Pruefkontext kontext() {
    Pruefkontext k;
    k.adresse = "10.0.0.2:9001";
    return k;
}

// Returns "" for an accepted check, so one string comparison covers both outcomes, and an
// unexpected refusal shows its text in the test output.
std::string fehlertext(const OderVerbindungsfehler<Bytes>& r) {
    auto* f = std::get_if<Verbindungsfehler>(&r);
    return f ? verbindungsfehler_text(*f) : "";
}

TEST(Gegenstelle, BildPruefungTabelle) {
    const auto K = testschluessel(1), anderer = testschluessel(2);
    // The ID is computed from the key the peer presents. A row that chooses this ID therefore
    // passes the ID comparison, and only the remembered keys can still decide.
    const uint32_t id = draht::geraete_id_berechnen(K);
    const std::string id_text = geraete_id_formatieren(id);
    HostEintrag gemerkt = hosteintrag_bauen(K, "10.0.0.2:9001", "Mac");
    // A remembered host with the same ID but another key (a forged key that
    // hashes to the chosen ID).
    HostEintrag gleiche_id = hosteintrag_bauen(anderer, "10.0.0.2:9001", "Mac");
    // The entry was built from the other key, so the ID has to be overwritten afterwards. It now
    // matches K by ID and by address, but not by key.
    gleiche_id.geraete_id = id;

    struct Fall {
        const char* name;
        std::optional<krypto::Schluessel32> eigen;
        std::optional<uint32_t> gewuenscht;
        std::vector<HostEintrag> hosts;
        std::optional<std::array<uint8_t, 32>> angenommen;
        std::string fehler;  // empty: accepted
        // Compared for accepted rows only; the 0 in refused rows is not read.
        uint8_t flags;
    };
    // Accepted rows expect 2 when K itself is in the host list or was accepted before, and 3
    // otherwise, so bit 0 marks a key that is not remembered. "Adresse nicht gemerkt" has a host
    // with the right address but another key: with no ID chosen that is no error, only a 3. "ID
    // gemerkt" lists the wrong key first, so a check that stopped at the first entry with that ID
    // would fail here.
    const Fall faelle[] = {
        {"eigener Schluessel", K, std::nullopt, {}, std::nullopt,
         "An 10.0.0.2:9001 antwortet dieser Rechner selbst (Schluessel = eigener host.key) - Abbruch vor Nachricht "
         "3, kein Verbinden zu sich selbst",
         0},
        {"andere ID", std::nullopt, 123456789, {}, std::nullopt,
         "An 10.0.0.2:9001 antwortet ein anderes Geraet (ID " + id_text + " statt der gewaehlten 123 456 789) - "
                                                                            "Abbruch vor Nachricht 3",
         0},
        {"ID mit fremdem Schluessel", std::nullopt, id, {gleiche_id}, std::nullopt,
         "An 10.0.0.2:9001 antwortet ein anderes Geraet: ID " + id_text +
             " wie gewaehlt, aber nicht der dazu in hosts.txt gemerkte Schluessel (moeglicher Angriff) - Abbruch vor "
             "Nachricht 3",
         0},
        {"ID gemerkt", std::nullopt, id, {gleiche_id, gemerkt}, std::nullopt, "", 2},
        {"ID nirgends gemerkt", std::nullopt, id, {}, std::nullopt, "", 3},
        {"Adresse gemerkt", anderer, std::nullopt, {gemerkt}, std::nullopt, "", 2},
        {"Adresse nicht gemerkt", std::nullopt, std::nullopt, {gleiche_id}, std::nullopt, "", 3},
        {"zuletzt angenommen", std::nullopt, std::nullopt, {}, K, "", 2},
    };
    for (const auto& f : faelle) {
        // A fresh context for each row, because the check writes fehler and bekannt back into it.
        Pruefkontext k = kontext();
        k.eigener_schluessel = f.eigen;
        k.gewuenschte_id = f.gewuenscht;
        k.hosts = f.hosts;
        k.angenommener_schluessel = f.angenommen;
        auto r = bild_gegenstelle_pruefen(k, K);
        EXPECT_EQ(fehlertext(r), f.fehler) << f.name;
        if (!f.fehler.empty()) {
            ASSERT_TRUE(k.fehler) << f.name;
            auto m = fehler_meldung(*k.fehler);
            // Of the refused rows only the first sets eigen, so that field is enough to pick the
            // expected message. "Adresse gemerkt" sets it too, but is accepted and does not get
            // here.
            EXPECT_EQ(m.kennung, f.eigen ? TextKennung::MsgSelf : TextKennung::MsgOtherDevice) << f.name;
            continue;
        }
        const Bytes& v = std::get<Bytes>(r);
        EXPECT_EQ(k.bekannt, f.flags) << f.name;
        // The flags are checked in the context and again in the finished bytes, so the two cannot
        // drift apart.
        EXPECT_EQ(vx_zugang_name_flags(v.data(), v.size()), f.flags) << f.name;
    }
}

TEST(Gegenstelle, AngebotAusWunschUndHinweis) {
    const auto K = testschluessel(5);
    const std::string abdruck = fingerabdruck(K);
    // The frame rate sits in the low 16 bits and the kbit value in the upper 32, as the last row
    // shows: this hint comes out as 60 and 20000. Bit 16 is set as well, and no expectation here
    // looks at it.
    const Stromhinweis eigener = 60 | (uint64_t(1) << 16) | (uint64_t(20000) << 32);
    const Stromhinweis gemerkter = 120 | (uint64_t(50000) << 32);
    struct Fall {
        EigeneVorgabe vorgabe;
        bool codecwunsch, stromwunsch;
        uint8_t manuell, kandidat;
        uint16_t bildrate;
        uint32_t kbit;
    };
    // The connection's own choice goes first: in row 1 candidate 6 wins although the host's wish
    // names 4. Row 2 has no own choice and takes 4, 120 and 50000 from the wishes. Row 3 has
    // neither, so all four values stay 0.
    const Fall faelle[] = {
        {{STROMHINWEIS_KEINER, 1, 6}, true, false, 1, 6, 0, 0},  // fixed for this connection
        {{STROMHINWEIS_KEINER, 0, 0}, true, true, 1, 4, 120, 50000},  // the host's wishes
        {{STROMHINWEIS_KEINER, 0, 0}, false, false, 0, 0, 0, 0},
        {{eigener, 0, 0}, false, true, 0, 0, 60, 20000},  // an own hint beats the host's
    };
    DecoderFaehigkeit hevc{};
    hevc.codec = 1;
    hevc.art = 4;
    for (const auto& f : faelle) {
        Pruefkontext k = kontext();
        k.vorgabe = f.vorgabe;
        k.decoder = {hevc};
        // Wishes are stored under the key's fingerprint, so they are found through the key the
        // peer presented and not through its address.
        if (f.codecwunsch) k.codecwuensche[abdruck] = {1, 4};
        if (f.stromwunsch) k.stromwuensche[abdruck] = gemerkter;
        auto r = bild_gegenstelle_pruefen(k, K);
        ASSERT_TRUE(std::holds_alternative<Bytes>(r));
        ASSERT_TRUE(k.gesendetes_angebot);
        const DecoderListe& a = *k.gesendetes_angebot;
        EXPECT_EQ(a.manuell, f.manuell);
        EXPECT_EQ(a.kandidat, f.kandidat);
        EXPECT_EQ(a.bildrate, f.bildrate);
        EXPECT_EQ(a.kbit, f.kbit);
        EXPECT_EQ(a.eintraege.front().art, 4);
        // The host finds the offer as entry 1 of the introduction.
        const Bytes& v = std::get<Bytes>(r);
        auto eintrag = host::vorstellung_eintrag(v, draht::VORSTELLUNG_DECODERLISTE);
        ASSERT_TRUE(eintrag);
        // Encoding the recorded offer again must give the bytes in the introduction, so
        // gesendetes_angebot is what was really sent.
        EXPECT_EQ(Bytes(eintrag->begin(), eintrag->end()), decoderliste_kodieren(a));
    }
}

TEST(Gegenstelle, GrussWieDerHostIhnLiest) {
    struct Fall {
        std::string name, gelesen;
    };
    // The string has 39 + 2 + 2 = 43 bytes. A plain cut at 40 would keep only the first byte of
    // the two-byte character, so the cut has to fall back to 39.
    const std::string lang = std::string(39, 'x') + "\xC3\xA4" + "yz";  // 40th byte inside a character
    const Fall faelle[] = {{"Arbeits-Mac", "Arbeits-Mac"}, {lang, std::string(39, 'x')}, {"", ""},
                           {std::string(50, 'a'), std::string(40, 'a')}};
    for (const auto& f : faelle) {
        Bytes v = gruss_bauen(f.name, 3, {});
        // With an empty name the greeting has six bytes: four at the front, the name length at
        // index 4 and the flags after the name.
        ASSERT_GE(v.size(), 6u);
        EXPECT_EQ(v[4], f.gelesen.size());
        EXPECT_EQ(std::string(v.begin() + 5, v.begin() + 5 + v[4]), f.gelesen);
        // Room for the 40 bytes a name may have, plus the terminating zero.
        char name[41];
        // The reader returns 0 for an empty name, but the buffer must still hold a valid empty
        // string, which the next line compares.
        EXPECT_EQ(vx_zugang_name_lesen(v.data(), v.size(), name), f.gelesen.empty() ? 0 : 1);
        EXPECT_EQ(std::string(name), f.gelesen);
        EXPECT_EQ(vx_zugang_name_flags(v.data(), v.size()), 3);
    }
    // The device's own name by default.
    Bytes eigen = gruss_bauen(0, {});
    EXPECT_EQ(std::string(eigen.begin() + 5, eigen.begin() + 5 + eigen[4]), geraetename_ermitteln());
}

TEST(Gegenstelle, Eingabekanal) {
    const auto video = testschluessel(1), fremd = testschluessel(9);
    std::optional<std::string> abdruck;
    // Starts at a value the accepted call must replace, so the 0 expected further down proves that
    // it was written.
    uint8_t bekannt = 7;
    std::optional<Verbindungsfehler> fehler;
    auto r = eingabe_gegenstelle_pruefen(video, abdruck, bekannt, fehler, fremd);
    EXPECT_EQ(fehlertext(r), "Handschlag: Gegenstelle ist nicht der Host des Bildkanals");
    // The fingerprint is filled in on refusal too, and it belongs to the key that answered, not to
    // the expected one.
    EXPECT_EQ(abdruck, fingerabdruck(fremd));
    ASSERT_TRUE(fehler);
    EXPECT_EQ(fehler_meldung(*fehler).kennung, TextKennung::ErrorHandshake);

    // The same output variables go in again, still holding the fingerprint and error of the
    // refused call; acceptance must not depend on their being empty.
    r = eingabe_gegenstelle_pruefen(video, abdruck, bekannt, fehler, video);
    ASSERT_TRUE(std::holds_alternative<Bytes>(r));
    const Bytes& v = std::get<Bytes>(r);
    EXPECT_EQ(bekannt, 0);
    EXPECT_EQ(v.size(), 6u + v[4]);  // no entries
    EXPECT_EQ(v.back(), 0);          // flags 0
}

TEST(Gegenstelle, Fingerabdruck) {
    const auto K = testschluessel(3);
    std::string a = fingerabdruck(K);
    // Eight bytes make 16 hex digits, and three dashes bring that to 19.
    ASSERT_EQ(a.size(), 19u);
    // The hash covers the whole key, but only its first 8 of 32 bytes are shown.
    auto h = krypto::sha256(K);
    char erwartet[20];
    std::snprintf(erwartet, sizeof erwartet, "%02X%02X-%02X%02X-%02X%02X-%02X%02X", h[0], h[1], h[2], h[3], h[4],
                  h[5], h[6], h[7]);
    EXPECT_EQ(a, erwartet);
}

// Over a real handshake: a foreign key at a remembered ID ends the
// handshake before message 3, so the host never gets the introduction.
TEST(Gegenstelle, FremderSchluesselAmGemerktenGeraetVorNachricht3) {
    // The test makes the host's secret itself, because it needs the public key, and from it the
    // ID, before the handshake runs.
    krypto::Schluessel32 host_geheim{};
    krypto::zufall(host_geheim);
    const auto host_oeffentlich = krypto::x25519_oeffentlich(host_geheim);
    const uint32_t id = draht::geraete_id_berechnen(host_oeffentlich);
    HostEintrag gemerkt = hosteintrag_bauen(testschluessel(7), "127.0.0.1:9001", "Gemerkt");
    gemerkt.geraete_id = id;

    Pruefkontext k = kontext();
    k.adresse = "127.0.0.1:9001";
    k.gewuenschte_id = id;
    k.hosts = {gemerkt};
    bool gebaut = false;
    auto paar = test::kanalpaar({.nachricht3 =
                                     [&](const krypto::Schluessel32& host) {
                                         // Records that the check was reached. Without it, a
                                         // handshake that broke earlier for another reason could
                                         // look like the refusal meant here.
                                         gebaut = true;
                                         return bild_gegenstelle_pruefen(k, host);
                                     },
                                 .host_geheim = host_geheim});
    EXPECT_TRUE(gebaut);
    ASSERT_FALSE(paar.zuschauer);
    ASSERT_TRUE(paar.fehler);
    // The ID in the text changes with each random key, so only the fixed end is searched. The
    // bracketed words tell this refusal from the one for a differing ID, which has the same ending
    // without them.
    EXPECT_NE(verbindungsfehler_text(*paar.fehler).find("(moeglicher Angriff) - Abbruch vor Nachricht 3"),
              std::string::npos);
    // The host's view: its handshake did not complete and it received no byte of introduction.
    EXPECT_FALSE(paar.host->aufgebaut);
    EXPECT_EQ(paar.host->gegenstelle_nutzlast_laenge, 0u);
}

TEST(Kanalkennung, LesenUndAnzeigen) {
    struct Fall {
        std::array<uint8_t, 4> bytes;
        Kanalkennung::Art art;
        std::string text;
    };
    // Four unknown bytes are not a read error. They come back as kind Fremd, and the text lists
    // them in decimal: V is 86, X is 88, H is 72 and the character 2 is 50.
    const Fall faelle[] = {
        {draht::KENNUNG_SITZUNG, Kanalkennung::Art::Sitzung, "Sitzung"},
        {draht::KENNUNG_ZUGANG, Kanalkennung::Art::Zugang, "Zugang"},
        {{'V', 'X', 'H', '2'}, Kanalkennung::Art::Fremd, "Fremd [86, 88, 72, 50]"},
    };
    for (const auto& f : faelle) {
        auto paar = test::kanalpaar();
        ASSERT_TRUE(paar.zuschauer);
        // Split over two records: the magic is read from the byte stream.
        ASSERT_TRUE(paar.roh_senden(ByteSpan(f.bytes.data(), 1)));
        ASSERT_TRUE(paar.roh_senden(ByteSpan(f.bytes.data() + 1, 3)));
        auto r = kanalkennung_lesen(*paar.zuschauer);
        ASSERT_TRUE(std::holds_alternative<Kanalkennung>(r));
        EXPECT_EQ(std::get<Kanalkennung>(r).art, f.art);
        EXPECT_EQ(std::get<Kanalkennung>(r).text(), f.text);
    }

    auto zu = test::kanalpaar();
    ASSERT_TRUE(zu.zuschauer);
    ::shutdown(zu.host_socket.get(), SHUT_RDWR);
    // The line closes before any byte arrived, which must be told apart from a host that merely
    // stays silent.
    auto r = kanalkennung_lesen(*zu.zuschauer);
    ASSERT_TRUE(std::holds_alternative<KennungsFehler>(r));
    EXPECT_EQ(std::get<KennungsFehler>(r).art, KennungsFehler::Art::Geschlossen);

    auto still = test::kanalpaar();
    ASSERT_TRUE(still.zuschauer);
    // Nobody sends on this pair, so only the read deadline ends the call; 200 ms keeps the test
    // short.
    lesefrist_setzen(still.zuschauer->socket.fd(), std::chrono::milliseconds(200));
    r = kanalkennung_lesen(*still.zuschauer);
    ASSERT_TRUE(std::holds_alternative<KennungsFehler>(r));
    EXPECT_EQ(std::get<KennungsFehler>(r).art, KennungsFehler::Art::Zeitueberschreitung);
}

}  // namespace
}  // namespace vx
