// The viewer's access phase: message codec, proof, outcome texts, and whole
// phases against a host that answers through the engine's own channel,
// message encoders and password check, driven step by step by the test
// (including answers a correct host never gives).
#include "src/verbindung/zugangsphase.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <future>

#include "host/service/passwort.h"
#include "host/service/zugang.h"
#include "src/kern/identitaet.h"
#include "src/kern/protokoll.h"
#include "src/verbindung/sitzungsstand.h"
#include "src/verbindung/zugang.h"
#include "tests/werkzeug/kanalpaar.h"
#include "tests/werkzeug/testhilfe.h"

namespace vx {
namespace {

using namespace std::chrono_literals;
using Uhr = std::chrono::steady_clock;

// The host is given this spelling, while one test types "tor sieben 42" and must still pass, so
// neither case nor the hyphens may matter.
constexpr const char* PASSWORT = "Tor-Sieben-42";

TEST(Zugangsnachricht, LesenBauenUndFehler) {
    // Round trip of every kind, and the same bytes as the host's encoders.
    Zugangsnachricht noetig;
    noetig.art = Zugangsnachricht::Art::Noetig;
    noetig.flags = 7;
    noetig.warten_ms = 3000;
    noetig.hostname = "Studio";
    Bytes b = zugangsnachricht_bauen(noetig);
    uint8_t host[64];
    // The encoded message includes its 8-byte header. For "Studio" that makes 8 + 8 fixed bytes +
    // 6 for the name = 22.
    ASSERT_EQ(vx_zugang_noetig_kodieren(host, sizeof host, 7, 3000, "Studio"), b.size());
    EXPECT_EQ(Bytes(host, host + b.size()), b);
    Zugangsnachricht ergebnis;
    ergebnis.art = Zugangsnachricht::Art::Ergebnis;
    ergebnis.ergebnis = 0;
    ergebnis.beweis.fill(0xAB);
    b = zugangsnachricht_bauen(ergebnis);
    ASSERT_EQ(vx_zugang_ergebnis_kodieren(host, sizeof host, 0, 0, ergebnis.beweis.data()), b.size());
    EXPECT_EQ(Bytes(host, host + b.size()), b);

    // The decoder takes the kind and the payload separately, so the 8 header bytes are cut off.
    // The temporary Bytes lives until the end of the whole expression, which is long enough for
    // the call.
    auto gelesen = zugangsnachricht_lesen(draht::ZUGANG_NOETIG, ByteSpan(zugangsnachricht_bauen(noetig)).subspan(8));
    ASSERT_TRUE(std::holds_alternative<Zugangsnachricht>(gelesen));
    EXPECT_EQ(std::get<Zugangsnachricht>(gelesen).hostname, "Studio");
    EXPECT_EQ(std::get<Zugangsnachricht>(gelesen).warten_ms, 3000u);

    struct Fall {
        uint8_t art;
        Bytes nutzlast;
        std::string fehler;  // empty: decodes
    };
    Bytes noetig49(49, 0), noetig_v2(8, 0), ergebnis5(8, 0), ergebnis1_lang(40, 0), name_kaputt(11, 0);
    // The first payload byte of message 20 is the version. It is valid here, so the length of 49
    // is what gets refused; noetig_v2 is the reverse, with a good length and a wrong version.
    noetig49[0] = 1;
    noetig_v2[0] = 2;
    ergebnis5[0] = 5;
    ergebnis1_lang[0] = 1;
    name_kaputt[0] = 1;
    // The name starts at byte 8, so these 11 bytes carry a three-byte name: FF, 0, 0.
    name_kaputt[8] = 0xFF;
    // The length allowed for message 22 depends on its first byte. Result 0 needs the 32-byte
    // proof, 8 + 32 = 40 in all, so 8 bytes are refused; result 1 carries none, so 40 bytes are
    // refused.
    const Fall faelle[] = {
        {20, noetig49, "Zugangsphase: Nachricht 20 mit unpassender Laenge 49"},
        {20, noetig_v2, "Zugangsphase: unbekannte Fassung 2 (erwartet 1)"},
        {20, Bytes(7, 1), "Zugangsphase: Nachricht 20 mit unpassender Laenge 7"},
        {20, name_kaputt, ""},
        {21, Bytes(31), "Zugangsphase: Nachricht 21 mit unpassender Laenge 31"},
        {22, ergebnis5, "Zugangsphase: unbekanntes Ergebnis 5"},
        {22, ergebnis1_lang, "Zugangsphase: Nachricht 22 mit unpassender Laenge 40"},
        {22, Bytes(8, 0), "Zugangsphase: Nachricht 22 mit unpassender Laenge 8"},  // result 0 without proof
        {23, Bytes(1), "Zugangsphase: Nachricht 23 mit unpassender Laenge 1"},
        {24, Bytes{}, ""},
        {9, Bytes{}, "Zugangsphase: unerwarteter Nachrichtentyp 9"},
    };
    for (const auto& f : faelle) {
        auto r = zugangsnachricht_lesen(f.art, f.nutzlast);
        auto* fehler = std::get_if<Zugangsfehler>(&r);
        // The kind is cast to int because a uint8_t would be printed as a character.
        EXPECT_EQ(fehler ? zugangsfehler_text(*fehler) : "", f.fehler) << int(f.art);
    }
    // A name that is not UTF-8 is repaired, not refused.
    auto n = std::get<Zugangsnachricht>(zugangsnachricht_lesen(20, name_kaputt));
    // FF becomes the three-byte replacement character, and each of the two zero bytes becomes a
    // question mark.
    EXPECT_EQ(n.hostname, "\xEF\xBF\xBD??");
    // Sizes checked before a payload is read.
    EXPECT_EQ(zugangslaenge_erlaubt(20, 1025), false);
    // This first limit is wider than the decoder's: a message 20 of 49 bytes passes here and is
    // refused only once its payload is decoded.
    EXPECT_EQ(zugangslaenge_erlaubt(20, 1024), true);
    EXPECT_EQ(zugangslaenge_erlaubt(22, 40), true);
    // No value, as opposed to false, means that the kind does not belong to this phase at all. The
    // phase can then report an unexpected type instead of a wrong length.
    EXPECT_EQ(zugangslaenge_erlaubt(2, 0), std::nullopt);
}

TEST(ZugangsAusgang, Texte) {
    using A = ZugangsAusgang::Art;
    struct Fall {
        ZugangsAusgang a;
        std::string detail;
        TextKennung kennung;
        // mit_n tells whether the message carries values to fill into its text, and bleibt is the
        // expected value of the field with that name.
        bool mit_n, bleibt;
    };
    auto mit = [](A art, uint32_t warten = 0, uint32_t falsch = 0, std::string text = {}) {
        ZugangsAusgang a;
        a.art = art;
        a.warten_ms = warten;
        a.fehlversuche = falsch;
        a.text = std::move(text);
        return a;
    };
    // Schluss has two readings: with a wait time it means too many attempts, and with neither wait
    // nor wrong tries it means the deadline passed. Angenommen is no failure, so asking for its
    // text gives a protocol error.
    const Fall faelle[] = {
        {mit(A::Abgelehnt), "Zugang: Mac (h:1) hat abgelehnt", TextKennung::MsgRefused, true, false},
        {mit(A::Schluss, 60000, 3), "Zugang: Mac (h:1) beendet - zu viele Versuche (3 falsch, erneut fruehestens in 60000 ms)",
         TextKennung::MsgTooManyAttempts, false, false},
        {mit(A::Schluss), "Zugang: Mac (h:1) beendet - Frist abgelaufen", TextKennung::MsgNoAnswer, true, false},
        {mit(A::HostBeweisFalsch),
         "Zugang: Mac (h:1) konnte das Passwort nicht bestaetigen (Beweis des Hosts falsch) - moeglicher Angriff, "
         "abgebrochen, nichts gemerkt",
         TextKennung::MsgHostProofBad, true, false},
        {mit(A::KeineAntwort), "Zugang: keine Antwort von Mac (h:1)", TextKennung::MsgNoAnswer, true, false},
        {mit(A::Geschlossen), "Zugang: Mac (h:1) hat die Leitung geschlossen", TextKennung::MsgNoAnswer, true, false},
        {mit(A::Leitung, 0, 0, "Leitung zu"), "Zugang: Leitung zu Mac (h:1) unterbrochen - Leitung zu",
         TextKennung::MsgNoAnswer, true, false},
        {mit(A::Protokoll, 0, 0, "Zugangsphase: x"), "Zugangsphase: x (h:1)", TextKennung::ErrorProtocol, false, true},
        {mit(A::Angenommen), "Zugang: unerwarteter Ausgang Angenommen (h:1)", TextKennung::ErrorProtocol, false, true},
        {mit(A::NeueIdentitaet),
         "Zugang: Mac (h:1) hat eine neue Identitaet und wurde nur am Host zugelassen - das genuegt nicht, nur das "
         "Passwort bestaetigt den neuen Schluessel; abgebrochen, nichts gemerkt",
         TextKennung::MsgHostIdentityChanged, true, false},
    };
    for (const auto& f : faelle) {
        Meldung m = zugang_ausgang_text(f.a, "Mac", "h:1");
        EXPECT_EQ(m.detail, f.detail);
        EXPECT_EQ(m.kennung, f.kennung) << f.detail;
        EXPECT_EQ(!m.werte.empty(), f.mit_n) << f.detail;
        EXPECT_EQ(m.bleibt, f.bleibt) << f.detail;
        // Holds for the rows with bleibt false too, so the field alone does not decide whether a
        // message stays.
        EXPECT_TRUE(meldung_bleibt(m)) << f.detail;  // no reconnect after a failed phase
    }
}

// A host for one phase: the engine's channel and access module with a set
// password, a session state with the target, a movable clock.
class Zugangsphase : public ::testing::Test {
public:
    // The order counts. HOME and XDG_DATA_HOME point into the temporary folder before the access
    // module starts and gets its password. The key pair exists before the channel is built, so the
    // module and the handshake use the same host key.
    void SetUp() override {
        ::setenv("HOME", heim_.pfad().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (heim_.pfad() / "daten").c_str(), 1);
        krypto::zufall(host_geheim_);
        host_oeffentlich_ = krypto::x25519_oeffentlich(host_geheim_);
        vx_zugang_start(host_oeffentlich_.data());
        ASSERT_EQ(vx_zugang_passwort_setzen(PASSWORT), 0);
        paar_ = test::kanalpaar({.host_geheim = host_geheim_});
        ASSERT_TRUE(paar_.zuschauer);
        // The value the peer check gives for a host that is not remembered. Bit 0 turns up again
        // in the log line that RichtigesPasswortUndHostBeweis expects.
        paar_.zuschauer->bekannt = 3;
        // Must be set before the phase runs, because the phase takes a missing target as the
        // user's wish to disconnect.
        stand_.verbindungsziel = ADRESSE;
        // Fetches the log lines of the setup and drops them, so that a test looks at its own.
        protokoll_abholen();
    }

    // The viewer: magic, then the phase, on its own thread.
    void starten() {
        // The viewer needs its own thread, since it blocks while the test plays the host on the
        // other end. An unreadable magic gives an empty Meldung, which then fails the test's
        // comparison of text or kind.
        zuschauer_ = std::async(std::launch::async, [this]() -> Zugangsresultat {
            auto k = kanalkennung_lesen(*paar_.zuschauer);
            if (!std::holds_alternative<Kanalkennung>(k)) return Meldung{};
            // "Vorher" is the name used until message 20 brings one. The clock is real time plus
            // versatz_, so a test can jump over waits and deadlines.
            return zugangsphase_fuehren(*paar_.zuschauer, stand_, hosts_, "Vorher", ADRESSE,
                                        [this] { return Uhr::now() + versatz_.load(); });
        });
    }
    // A phase that hangs is reported after 60 s, but get() goes on waiting for the thread. The
    // future gives its result once, so call this once for each starten().
    Zugangsresultat ende() {
        EXPECT_EQ(zuschauer_.wait_for(60s), std::future_status::ready);
        return zuschauer_.get();
    }

    // Sends the magic and message 20 in one go. The viewer has to take exactly four bytes as the
    // magic and leave the rest for the phase. It may be called before starten(), as the bytes wait
    // in the channel.
    void noetig(uint8_t flags, uint32_t warten_ms = 0, const char* name = "Studio") {
        uint8_t b[4 + 64];
        std::copy(draht::KENNUNG_ZUGANG.begin(), draht::KENNUNG_ZUGANG.end(), b);
        size_t n = vx_zugang_noetig_kodieren(b + 4, 64, flags, warten_ms, name);
        ASSERT_TRUE(paar_.roh_senden(ByteSpan(b, 4 + n)));
    }
    void ergebnis(uint8_t code, uint32_t warten_ms = 0, const uint8_t* beweis = nullptr) {
        // The largest result is 8 header bytes + 8 fixed bytes + 32 for the proof = 48.
        uint8_t b[48];
        size_t n = vx_zugang_ergebnis_kodieren(b, sizeof b, code, warten_ms, beweis);
        ASSERT_GT(n, 0u);
        ASSERT_TRUE(paar_.roh_senden(ByteSpan(b, n)));
    }
    // The next viewer message at the host: kind and payload; kind 0 when
    // none came within `frist`.
    std::pair<uint8_t, Bytes> lesen(int frist_ms = 30000) {
        uint8_t kopf[8];
        // The deadline applies to the header and again to the payload, so a call can take up to
        // twice frist_ms.
        if (vx_chan_read_frist(paar_.host.get(), kopf, 8, frist_ms) != 0) return {0, {}};
        auto k = draht::kopf_lesen(std::span<const uint8_t, 8>(kopf, 8));
        // A length above 64 also comes back as kind 0. The longest viewer message used here is the
        // proof with 32 bytes, and the limit keeps a bad header from causing a huge allocation.
        if (k.laenge > 64) return {0, {}};
        Bytes nutzlast(k.laenge);
        if (k.laenge > 0 && vx_chan_read_frist(paar_.host.get(), nutzlast.data(), k.laenge, frist_ms) != 0)
            return {0, {}};
        return {k.art, nutzlast};
    }
    // Nothing arrives at the host for a while (a channel that timed out
    // cannot be used again, so it looks without reading).
    bool still(int ms = 300) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return vx_chan_liegt_an(paar_.host.get()) == 0;
    }
    // There is one slot for the answer, shared with the phase under the lock. A second call before
    // the phase has taken the first replaces it.
    void antworten(Zugangsantwort a) {
        std::lock_guard lock(stand_.sperre);
        stand_.zugangsantwort = std::move(a);
    }
    // Returns a copy made under the lock, so a test can look at it while the phase goes on. It is
    // empty once the phase has withdrawn its request.
    std::optional<Zugangsfrage> frage() {
        std::lock_guard lock(stand_.sperre);
        return stand_.zugangsfrage;
    }
    // Waits until the phase published a request in this state.
    bool frage_abwarten(Zugangsschritt phase) {
        // 3000 rounds of 10 ms are at least 30 s. The loop looks at the current state and not at
        // changes, so it also returns at once when the phase was already in that state.
        for (int i = 0; i < 3000; ++i) {  // generous: a loaded machine only makes it slower
            auto f = frage();
            if (f && f->phase == phase) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // The host's real check of a proof; the host proof comes back.
    std::optional<std::array<uint8_t, 32>> pruefen(const Bytes& beweis) {
        std::array<uint8_t, 32> host_beweis{};
        // The proof is checked against the handshake hash of this very connection. The size is
        // tested first because the check gets only a pointer.
        if (beweis.size() != 32 || vx_zugang_pruefen(paar_.host->handschlag_hash, beweis.data(), host_beweis.data()) != 1)
            return std::nullopt;
        return host_beweis;
    }
    // Looks for the part in any line, so a match says nothing about the order of the lines.
    static bool log_hat(const std::vector<std::string>& zeilen, const std::string& teil) {
        for (const auto& z : zeilen)
            if (z.find(teil) != std::string::npos) return true;
        return false;
    }
    // Records a failure for another outcome and returns an empty Meldung, so the test goes on to
    // its comparisons instead of ending in an exception from std::get.
    static Meldung meldung(const Zugangsresultat& r) {
        EXPECT_TRUE(std::holds_alternative<Meldung>(r));
        return std::holds_alternative<Meldung>(r) ? std::get<Meldung>(r) : Meldung{};
    }

    static constexpr const char* ADRESSE = "127.0.0.1:9001";
    // The first data member, so it is destroyed last, after the viewer thread and the channel are
    // gone.
    test::TempOrdner heim_;
    krypto::Schluessel32 host_geheim_{}, host_oeffentlich_{};
    test::Kanalpaar paar_;
    Sitzungsstand stand_;
    std::vector<HostEintrag> hosts_;
    // Atomic because the test moves it while the viewer thread reads it through the clock.
    std::atomic<std::chrono::milliseconds> versatz_{0ms};
    // Must stay the last member. Members are destroyed in reverse order, and the destructor of a
    // future from std::async waits for its thread, so the thread ends while the channel, the state
    // and the host list it uses still exist.
    std::future<Zugangsresultat> zuschauer_;
};

TEST_F(Zugangsphase, RichtigesPasswortUndHostBeweis) {
    noetig(ZUGANG_FLAG_PASSWORT);
    starten();
    ASSERT_TRUE(frage_abwarten(Zugangsschritt::Eingabe));
    auto f = *frage();
    EXPECT_EQ(f.hostname, "Studio");
    // Both ends derive the comparison code from the handshake hash, so the code in the dialog must
    // equal the one computed from the host's copy.
    EXPECT_EQ(f.vergleichscode, draht::vergleichscode_text(std::span<const uint8_t, 32>(paar_.host->handschlag_hash, 32)));
    EXPECT_EQ(f.geraete_id, draht::geraete_id_berechnen(host_oeffentlich_));
    EXPECT_EQ(f.zulassen_angeboten, 0);
    EXPECT_EQ(f.frage, Zulassfrage::OhneBitte);

    antworten(Zugangsantwort::passwort("tor sieben 42"));  // normalised like the host
    auto [art, beweis] = lesen();
    ASSERT_EQ(art, draht::ZUGANG_BEWEIS);
    auto host_beweis = pruefen(beweis);
    ASSERT_TRUE(host_beweis);
    // Acceptance after a password counts only with the host's own proof, which the real check has
    // just produced.
    ergebnis(ZUGANG_ANGENOMMEN, 0, host_beweis->data());
    // The phase is not over with the result: it still reads the next magic and reports Zugelassen
    // only when that is the session's.
    ASSERT_TRUE(paar_.roh_senden(draht::KENNUNG_SITZUNG));

    auto r = ende();
    ASSERT_TRUE(std::holds_alternative<Zugelassen>(r)) << meldung(r).detail;
    EXPECT_EQ(std::get<Zugelassen>(r).hostname, "Studio");
    EXPECT_FALSE(frage());  // withdrawn
    auto log = protokoll_abholen();
    EXPECT_TRUE(log_hat(log, "Zugang noetig: Studio (127.0.0.1:9001, ID " +
                                 geraete_id_formatieren(f.geraete_id) + ", Vergleichscode " + f.vergleichscode +
                                 ") ist hier noch nicht gemerkt (Bit 0 in Nachricht 3: der Host weist sich aus) - "
                                 "nur Passwort"));
    EXPECT_TRUE(log_hat(log, "Zugang: Passwort fuer Studio eingegeben - Beweis an den Host"));
    EXPECT_TRUE(log_hat(log, "Zugang: Studio hat dieses Geraet angenommen (Passwort, Beweis des Hosts stimmt)"));
}

TEST_F(Zugangsphase, PasswortWaehrendDerWartezeit) {
    noetig(ZUGANG_FLAG_PASSWORT, 3000);
    // Placed before the phase starts, so the password is there while the 3000 ms wait is still
    // running.
    antworten(Zugangsantwort::passwort(PASSWORT));
    starten();
    ASSERT_TRUE(frage_abwarten(Zugangsschritt::Pruefung));  // pending, not sent
    ASSERT_TRUE(frage()->frist.has_value());
    EXPECT_TRUE(still());
    // One millisecond past the wait of 3000 ms. Until then the phase keeps the password and shows
    // Pruefung with a deadline.
    versatz_ = 3001ms;  // the wait is over
    auto [art, beweis] = lesen();
    ASSERT_EQ(art, draht::ZUGANG_BEWEIS);
    EXPECT_TRUE(pruefen(beweis));
    // The proof was right, and the host may still refuse.
    ergebnis(ZUGANG_ABGELEHNT);
    EXPECT_EQ(meldung(ende()).kennung, TextKennung::MsgRefused);
}

TEST_F(Zugangsphase, DreimalFalschDannSchluss) {
    // Asking for admission is offered here on purpose, so that its loss after the first wrong
    // password can be seen.
    noetig(ZUGANG_FLAG_PASSWORT | ZUGANG_FLAG_ZULASSEN | ZUGANG_FLAG_AUF_BITTE);
    starten();
    ASSERT_TRUE(frage_abwarten(Zugangsschritt::Eingabe));
    antworten(Zugangsantwort::passwort(""));  // empty: nothing happens
    EXPECT_TRUE(still());
    for (uint32_t versuch = 1; versuch <= 3; ++versuch) {
        antworten(Zugangsantwort::passwort("falsch" + std::to_string(versuch)));
        auto [art, beweis] = lesen();
        ASSERT_EQ(art, draht::ZUGANG_BEWEIS);
        EXPECT_FALSE(pruefen(beweis));
        // The proof is out and its result is pending. An answer given now has to be discarded; if
        // it were kept, it would show up as a further proof in the next round or in the check
        // after the loop.
        antworten(Zugangsantwort::passwort("waehrend Phase 1"));  // dropped
        ASSERT_TRUE(frage_abwarten(Zugangsschritt::Pruefung));
        EXPECT_TRUE(still(150));
        // The first two results impose a wait of 2000 ms, the third none, which is why its log
        // line names no next attempt.
        ergebnis(ZUGANG_FALSCH, versuch == 3 ? 0 : 2000);
        ASSERT_TRUE(frage_abwarten(Zugangsschritt::Falsch));
        EXPECT_EQ(frage()->fehlversuche, versuch);
        EXPECT_EQ(frage()->frage, Zulassfrage::Entfallen);  // no asking after a wrong password
        // Steps past the 2000 ms wait. Three rounds add up to 6003 ms, far below the 130 s after
        // which silence ends the phase.
        versatz_ = versatz_.load() + 2001ms;
    }
    EXPECT_TRUE(still());  // the answer given in phase 1 was not kept
    antworten(Zugangsantwort::passwort("vierter"));
    ASSERT_EQ(lesen().first, draht::ZUGANG_BEWEIS);
    // Only results saying "wrong" are counted. The fourth password is answered with Schluss, so
    // the text still names 3.
    ergebnis(ZUGANG_SCHLUSS, 60000);
    const Meldung m = meldung(ende());
    EXPECT_EQ(m.kennung, TextKennung::MsgTooManyAttempts);
    EXPECT_EQ(m.detail,
              "Zugang: Studio (127.0.0.1:9001) beendet - zu viele Versuche (3 falsch, erneut fruehestens in 60000 ms)");
    auto log = protokoll_abholen();
    EXPECT_TRUE(log_hat(log, "Zugang: Passwort falsch (1. Mal), naechster Versuch fruehestens in 2 s"));
    EXPECT_TRUE(log_hat(log, "Zugang: Passwort falsch (3. Mal)"));
}

TEST_F(Zugangsphase, ZulassenAufBitte) {
    // With the third flag the host shows its window only when asked, so the viewer offers the
    // request and the admission has to follow it.
    noetig(ZUGANG_FLAG_PASSWORT | ZUGANG_FLAG_ZULASSEN | ZUGANG_FLAG_AUF_BITTE);
    starten();
    ASSERT_TRUE(frage_abwarten(Zugangsschritt::Eingabe));
    EXPECT_EQ(frage()->frage, Zulassfrage::AufBitte);
    EXPECT_EQ(frage()->zulassen_angeboten, 1);
    antworten(Zugangsantwort::erbitten());
    EXPECT_EQ(lesen().first, draht::ZUGANG_ANFRAGE);
    antworten(Zugangsantwort::erbitten());  // asked already: ignored
    EXPECT_TRUE(still());
    // An admission carries no host proof and needs none here, because no password was sent and the
    // request had been made.
    ergebnis(ZUGANG_ZUGELASSEN);
    ASSERT_TRUE(paar_.roh_senden(draht::KENNUNG_SITZUNG));
    auto r = ende();
    ASSERT_TRUE(std::holds_alternative<Zugelassen>(r));
    auto log = protokoll_abholen();
    EXPECT_TRUE(log_hat(log, "Zugang: Studio um \"Zulassen\" gebeten - dort oeffnet sich das Fenster"));
    EXPECT_TRUE(log_hat(log, "Zugang: Studio hat dieses Geraet angenommen (Zulassen am Host)"));
}

TEST_F(Zugangsphase, TrennenSendetAbbruch) {
    noetig(ZUGANG_FLAG_PASSWORT);
    starten();
    ASSERT_TRUE(frage_abwarten(Zugangsschritt::Eingabe));
    {
        // The block ends the lock before the test waits for the message. The phase needs the same
        // lock to notice that the target is gone, so holding it longer would stall both sides.
        std::lock_guard lock(stand_.sperre);
        stand_.verbindungsziel.reset();
    }
    EXPECT_EQ(lesen().first, draht::ZUGANG_ABBRUCH);
    auto r = ende();
    EXPECT_TRUE(std::holds_alternative<NutzerAbbruch>(r));
    EXPECT_FALSE(frage());
    EXPECT_TRUE(log_hat(protokoll_abholen(), "Zugang: vom Nutzer abgebrochen (Studio)"));
}

TEST_F(Zugangsphase, StilleUeber130Sekunden) {
    noetig(ZUGANG_FLAG_PASSWORT);
    starten();
    ASSERT_TRUE(frage_abwarten(Zugangsschritt::Eingabe));
    // Real time runs on top of the offset, so less than one second is left before the limit; the
    // 300 ms wait below stays within it.
    versatz_ = 129s;
    EXPECT_EQ(zuschauer_.wait_for(300ms), std::future_status::timeout);
    // The limit counts as reached at 130 s, not only after it.
    versatz_ = 130s;
    const Meldung m = meldung(ende());
    EXPECT_EQ(m.detail, "Zugang: keine Antwort von Studio (127.0.0.1:9001)");
    EXPECT_EQ(m.kennung, TextKennung::MsgNoAnswer);
}

TEST_F(Zugangsphase, NeueIdentitaetUnterBekannterAdresse) {
    krypto::Schluessel32 alt{};
    alt.fill(4);
    // Remembered under the address of this connection but with another key, which is what makes
    // the identity new.
    hosts_ = {hosteintrag_bauen(alt, "127.0.0.1:9001", "Alt")};
    noetig(ZUGANG_FLAG_PASSWORT, 1500, "");
    starten();
    ASSERT_TRUE(frage_abwarten(Zugangsschritt::Eingabe));
    EXPECT_EQ(frage()->neue_identitaet, 1);
    EXPECT_EQ(frage()->hostname, "Vorher");  // no name in the message
    ergebnis(ZUGANG_ABGELEHNT);
    // The outcome does not matter here. The call makes sure that the phase is finished before its
    // log is read.
    ende();
    EXPECT_TRUE(log_hat(protokoll_abholen(), ", Beweis fruehestens in 1500 ms, neue Identitaet unter bekannter Adresse"));
}

// Another key than the remembered one, found by address or by device ID:
// whatever the host offers, the dialog shows the password only, a request
// to ask is not sent, and a click at the host does not admit.
struct Identitaetsfall {
    const char* name;
    // If true, the remembered entry has a foreign address and can be found only through the device
    // ID; otherwise it is found through the address.
    bool per_id;
    uint8_t flags;
};

// Takes the host from Zugangsphase and adds the parameter, so each case gets a new connection and
// a new host key.
class NeueIdentitaet : public Zugangsphase, public ::testing::WithParamInterface<Identitaetsfall> {};

TEST_P(NeueIdentitaet, ZulassenGenuegtNicht) {
    const Identitaetsfall& f = GetParam();
    krypto::Schluessel32 alt{};
    alt.fill(4);
    HostEintrag e = hosteintrag_bauen(alt, f.per_id ? "10.1.2.3:9001" : ADRESSE, "Alt");
    if (f.per_id) e.geraete_id = draht::geraete_id_berechnen(host_oeffentlich_);  // a key made to match the ID
    hosts_ = {e};
    noetig(f.flags);
    starten();
    ASSERT_TRUE(frage_abwarten(Zugangsschritt::Eingabe));
    EXPECT_EQ(frage()->neue_identitaet, 1);
    // All cases set the flag that offers admission, so this 0 comes from the changed identity and
    // not from the host's message.
    EXPECT_EQ(frage()->zulassen_angeboten, 0);
    EXPECT_EQ(frage()->frage, Zulassfrage::OhneBitte);
    // The request is swallowed without a message to the host, even in the case whose flags invite
    // one.
    antworten(Zugangsantwort::erbitten());
    EXPECT_TRUE(still());
    // The host admits the device all the same. For a host without a changed identity, an offer
    // without the request flag would let this through; here it has to end the phase.
    ergebnis(ZUGANG_ZUGELASSEN);
    ASSERT_TRUE(paar_.roh_senden(draht::KENNUNG_SITZUNG));
    const Meldung m = meldung(ende());
    EXPECT_EQ(m.kennung, TextKennung::MsgHostIdentityChanged) << m.detail;
    EXPECT_EQ(m.werte, (std::vector<std::pair<std::string, std::string>>{{"{n}", "Studio"}}));
    EXPECT_FALSE(frage());
    auto log = protokoll_abholen();
    EXPECT_TRUE(log_hat(log, "nur Passwort, neue Identitaet unter bekannter Adresse"));
    EXPECT_TRUE(log_hat(log, "Zulassen am Host genuegt dafuer nicht, nur das Passwort"));
}

const Identitaetsfall IDENTITAETSFAELLE[] = {
    {"AdresseZulassenOhneBitte", false, ZUGANG_FLAG_PASSWORT | ZUGANG_FLAG_ZULASSEN},
    {"AdresseZulassenAufBitte", false, ZUGANG_FLAG_PASSWORT | ZUGANG_FLAG_ZULASSEN | ZUGANG_FLAG_AUF_BITTE},
    {"GeraeteId", true, ZUGANG_FLAG_PASSWORT | ZUGANG_FLAG_ZULASSEN},
};

// The names become part of the test names, where googletest allows only letters, digits and
// underscores and wants no duplicates.
INSTANTIATE_TEST_SUITE_P(Host, NeueIdentitaet, ::testing::ValuesIn(IDENTITAETSFAELLE),
                         [](const ::testing::TestParamInfo<Identitaetsfall>& i) { return std::string(i.param.name); });

// Host answers that end the phase, one fresh connection each.
struct Fehlverhalten {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing. They
    // reach the connection through the fixture, so the members they use must be public.
    void (*host)(Zugangsphase& t);
    std::string detail;
    TextKennung kennung;
};

// The length in the header is a parameter of its own and need not fit the payload. RiesigeLaenge
// uses this to announce 4294967295 bytes and send none, so the refusal has to come from the header
// alone.
Bytes kennung_und(uint8_t art, uint32_t laenge, Bytes nutzlast) {
    Bytes b(draht::KENNUNG_ZUGANG.begin(), draht::KENNUNG_ZUGANG.end());
    auto kopf = draht::kopf_kodieren({art, 0, 0, laenge});
    b.insert(b.end(), kopf.begin(), kopf.end());
    b.insert(b.end(), nutzlast.begin(), nutzlast.end());
    return b;
}

std::array<uint8_t, 32> host_beweis_fuer(Zugangsphase& h, const Bytes& beweis) {
    std::array<uint8_t, 32> host_beweis{};
    if (beweis.size() == 32) vx_zugang_pruefen(h.paar_.host->handschlag_hash, beweis.data(), host_beweis.data());
    return host_beweis;
}

// Has to stand above the table. Objects in one source file are initialised in the order of their
// definition, and the rows copy this string.
const std::string HOST_BEWEIS_FALSCH =
    "Zugang: Studio (127.0.0.1:9001) konnte das Passwort nicht bestaetigen (Beweis des Hosts falsch) - moeglicher "
    "Angriff, abgebrochen, nichts gemerkt";

const Fehlverhalten FEHLVERHALTEN[] = {
    {"SchlussAlsErsteNachricht",
     [](Zugangsphase& t) {
         // A closing result is valid even before message 20. No name has arrived by then, so the
         // text uses "Vorher", and the wait of 5000 ms alone makes it read as too many attempts.
         // The 16 bytes are 8 of header and 8 of payload.
         Bytes b(draht::KENNUNG_ZUGANG.begin(), draht::KENNUNG_ZUGANG.end());
         uint8_t e[16];
         vx_zugang_ergebnis_kodieren(e, sizeof e, ZUGANG_SCHLUSS, 5000, nullptr);
         b.insert(b.end(), e, e + 16);
         t.paar_.roh_senden(b);
     },
     "Zugang: Vorher (127.0.0.1:9001) beendet - zu viele Versuche (0 falsch, erneut fruehestens in 5000 ms)",
     TextKennung::MsgTooManyAttempts},
    {"ZugelassenNachBeweis",
     [](Zugangsphase& t) {
         auto& h = t;
         h.noetig(ZUGANG_FLAG_PASSWORT | ZUGANG_FLAG_ZULASSEN | ZUGANG_FLAG_AUF_BITTE);
         h.antworten(Zugangsantwort::passwort(PASSWORT));
         h.lesen();
         // Once a password proof is out, only acceptance with the host's proof counts. A bare
         // admission is treated like a wrong proof, although admission had been offered.
         h.ergebnis(ZUGANG_ZUGELASSEN);
     },
     HOST_BEWEIS_FALSCH, TextKennung::MsgHostProofBad},
    {"ZugelassenUngefragt",
     [](Zugangsphase& t) {
         auto& h = t;
         h.noetig(ZUGANG_FLAG_PASSWORT | ZUGANG_FLAG_ZULASSEN | ZUGANG_FLAG_AUF_BITTE);
         // Waits for the dialog, so the admission arrives when the viewer has neither asked nor
         // typed anything.
         h.frage_abwarten(Zugangsschritt::Eingabe);
         h.ergebnis(ZUGANG_ZUGELASSEN);
     },
     "Zugangsphase: Ergebnis 1 (zugelassen), ohne dass um Zulassen gebeten wurde (127.0.0.1:9001)",
     TextKennung::ErrorProtocol},
    {"ZugelassenNichtAngeboten",
     [](Zugangsphase& t) {
         auto& h = t;
         // Differs from the case before only in the flags: without an offer of admission the text
         // names that as the reason.
         h.noetig(ZUGANG_FLAG_PASSWORT);
         h.frage_abwarten(Zugangsschritt::Eingabe);
         h.ergebnis(ZUGANG_ZUGELASSEN);
     },
     "Zugangsphase: Ergebnis 1 (zugelassen), obwohl Nachricht 20 kein Zulassen anbot (127.0.0.1:9001)",
     TextKennung::ErrorProtocol},
    {"HostBeweisEinBitFalsch",
     [](Zugangsphase& t) {
         auto& h = t;
         h.noetig(ZUGANG_FLAG_PASSWORT);
         h.antworten(Zugangsantwort::passwort(PASSWORT));
         auto host_beweis = host_beweis_fuer(h, h.lesen().second);
         // Flips one bit in the middle of a correct proof, so a comparison that covers only part
         // of the 32 bytes would be caught.
         host_beweis[17] ^= 0x08;
         h.ergebnis(ZUGANG_ANGENOMMEN, 0, host_beweis.data());
     },
     HOST_BEWEIS_FALSCH, TextKennung::MsgHostProofBad},
    {"AngenommenOhneBeweis",
     [](Zugangsphase& t) {
         auto& h = t;
         h.noetig(ZUGANG_FLAG_PASSWORT);
         h.frage_abwarten(Zugangsschritt::Eingabe);
         // The content is of no account: the viewer has sent no password proof, so there is
         // nothing the host could confirm.
         std::array<uint8_t, 32> irgendwas{};
         h.ergebnis(ZUGANG_ANGENOMMEN, 0, irgendwas.data());
     },
     HOST_BEWEIS_FALSCH, TextKennung::MsgHostProofBad},
    {"Noetig49Byte",
     [](Zugangsphase& t) {
         Bytes n(49, 'n');
         // Version 1 is valid, so the length has to be the reason for the refusal.
         n[0] = 1;
         t.paar_.roh_senden(kennung_und(draht::ZUGANG_NOETIG, 49, n));
     },
     "Zugangsphase: Nachricht 20 mit unpassender Laenge 49 (127.0.0.1:9001)", TextKennung::ErrorProtocol},
    {"NoetigFassung2",
     [](Zugangsphase& t) {
         Bytes n(8, 0);
         n[0] = 2;
         t.paar_.roh_senden(kennung_und(draht::ZUGANG_NOETIG, 8, n));
     },
     "Zugangsphase: unbekannte Fassung 2 (erwartet 1) (127.0.0.1:9001)", TextKennung::ErrorProtocol},
    {"RiesigeLaenge",
     [](Zugangsphase& t) { t.paar_.roh_senden(kennung_und(draht::ZUGANG_NOETIG, 0xFFFFFFFF, {})); },
     "Zugangsphase: Nachricht 20 mit unpassender Laenge 4294967295 (127.0.0.1:9001)", TextKennung::ErrorProtocol},
    {"FremderTyp",
     [](Zugangsphase& t) { t.paar_.roh_senden(kennung_und(draht::AUS_BILD, 4, Bytes(4))); },
     "Zugangsphase: unerwarteter Nachrichtentyp 2 (127.0.0.1:9001)", TextKennung::ErrorProtocol},
    {"ErgebnisStatt20",
     [](Zugangsphase& t) {
         Bytes e(8, 0);
         // A well-formed result, but in the wrong place. Unlike Schluss, a "wrong password" cannot
         // come before message 20.
         e[0] = ZUGANG_FALSCH;
         t.paar_.roh_senden(kennung_und(draht::ZUGANG_ERGEBNIS, 8, e));
     },
     "Zugangsphase: Nachricht 22 statt 20 (127.0.0.1:9001)", TextKennung::ErrorProtocol},
    {"HostSchicktBeweis",
     [](Zugangsphase& t) {
         auto& h = t;
         h.noetig(ZUGANG_FLAG_PASSWORT);
         // The kind and its 32 bytes are valid, but a proof goes only from viewer to host, so the
         // direction decides.
         h.paar_.senden(draht::ZUGANG_BEWEIS, Bytes(32));
     },
     "Zugangsphase: Nachricht 21 kommt vom Host nicht in Frage (127.0.0.1:9001)", TextKennung::ErrorProtocol},
    {"NachAnnahmeNochmalVXA1",
     [](Zugangsphase& t) {
         auto& h = t;
         h.noetig(ZUGANG_FLAG_PASSWORT);
         h.antworten(Zugangsantwort::passwort(PASSWORT));
         auto host_beweis = host_beweis_fuer(h, h.lesen().second);
         h.ergebnis(ZUGANG_ANGENOMMEN, 0, host_beweis.data());
         // The password and the host's proof are both right. The phase still fails because the
         // access magic comes where the session's is due.
         h.paar_.roh_senden(draht::KENNUNG_ZUGANG);
     },
     "Zugang: nach der Annahme Zugang statt VXH1", TextKennung::ErrorProtocol},
    {"HostLegtAuf",
     [](Zugangsphase& t) {
         auto& h = t;
         h.noetig(ZUGANG_FLAG_PASSWORT);
         // Waiting for the dialog makes sure that message 20 has been read, so the text can name
         // "Studio" and the break hits the running phase.
         h.frage_abwarten(Zugangsschritt::Eingabe);
         ::shutdown(h.paar_.host_socket.get(), SHUT_RDWR);
     },
     "Zugang: Leitung zu Studio (127.0.0.1:9001) unterbrochen - Leitung zu", TextKennung::MsgNoAnswer},
    {"HostLegtNachAnnahmeAuf",
     [](Zugangsphase& t) {
         auto& h = t;
         h.noetig(ZUGANG_FLAG_PASSWORT | ZUGANG_FLAG_ZULASSEN);  // allowed without asking
         h.frage_abwarten(Zugangsschritt::Eingabe);
         // The admission itself is accepted. The line then closes before the next magic, which
         // gives "geschlossen" and not the "unterbrochen" of the case before.
         h.ergebnis(ZUGANG_ZUGELASSEN);
         ::shutdown(h.paar_.host_socket.get(), SHUT_RDWR);
     },
     "Zugang: Studio (127.0.0.1:9001) hat die Leitung geschlossen", TextKennung::MsgNoAnswer},
};

class Fehlverhaltensfall : public Zugangsphase, public ::testing::WithParamInterface<Fehlverhalten> {};

TEST_P(Fehlverhaltensfall, EndetMitMeldung) {
    const Fehlverhalten& f = GetParam();
    // The viewer has to run first, because many of the host functions wait for its dialog or for
    // its proof.
    starten();
    f.host(*this);
    const Meldung m = meldung(ende());
    EXPECT_EQ(m.detail, f.detail);
    EXPECT_EQ(m.kennung, f.kennung);
    // On each of these ways out the request must be withdrawn, or the dialog would stay open for a
    // connection that has ended.
    EXPECT_FALSE(frage());
}

INSTANTIATE_TEST_SUITE_P(Host, Fehlverhaltensfall, ::testing::ValuesIn(FEHLVERHALTEN),
                         [](const ::testing::TestParamInfo<Fehlverhalten>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace vx
