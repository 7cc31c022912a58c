// The session driver's start against host stand-ins that answer the video
// handshake and then do one thing: stay silent, close, answer "VXA1" or
// "VXH1" or a foreign magic. What the driver concludes, what it sends,
// what it publishes and what it leaves alone.
#include <gtest/gtest.h>
#include <poll.h>

#include <unistd.h>

#include <future>

#include "draht/draht.h"
#include "host/service/kanal.h"
#include "src/kern/datenordner.h"
#include "src/verbindung/hosts.h"
#include "src/kern/protokoll.h"
#include "src/steuerung/app.h"
#include "src/steuerung/verbinden.h"
#include "src/verbindung/sitzungstreiber.h"
#include "src/verbindung/zugang.h"
#include "src/verbindung/zugangsphase.h"
#include "tests/eingabeweg/umfeld.h"
#include "tests/werkzeug/netz.h"

namespace vx::test {
namespace {

// One video connection: the engine's responder with a fresh key, then the
// script: bytes sent as one record, then close, wait for one message, or
// stay silent until the viewer closes.
class Bildantwort {
public:
    enum class Danach { Schliessen, Lesen, Schweigen };

    // The key pair is made before the thread starts, so a test can read oeffentlich at once and
    // the handshake finds a finished key. The lambda copies the bytes and the choice, because the
    // constructor returns long before the script uses them.
    Bildantwort(Bytes senden, Danach danach) {
        krypto::zufall(geheim_);
        oeffentlich = krypto::x25519_oeffentlich(geheim_);
        faden_ = std::async(std::launch::async, [this, senden, danach] { laufen(senden, danach); });
    }
    // The script's thread works on this object's members, so they may not go away before it ends.
    // Each wait in laufen() has a limit, which bounds this one too.
    ~Bildantwort() { faden_.wait(); }
    // Waits until the connection's script has run.
    void abwarten() { faden_.wait(); }

    uint16_t port() const { return lauscher_.port(); }
    std::string ziel() const { return "127.0.0.1:" + std::to_string(port()); }

    krypto::Schluessel32 oeffentlich{};
    // Written by the script's thread before it sends its bytes. With an empty script no reply
    // shows that it is filled, so call abwarten() first.
    Bytes vorstellung;          // message 3's payload as the host kept it
    // Stays empty unless the script is Lesen and a full message header arrives within 5 s. It is
    // set last, so read it only after abwarten().
    std::optional<uint8_t> empfangen;  // kind of the viewer's next message

private:
    // A failed accept or handshake just ends the script without a test failure of its own; the
    // test notices it by what the viewer concludes or by the fields left empty.
    void laufen(const Bytes& senden, Danach danach) {
        Fd s = lauscher_.annehmen(10000);
        if (s.get() < 0) return;
        host::KanalZeiger k(vx_chan_anlegen());
        const auto prolog = als_bytes(draht::PROLOG_BILD);
        if (host::kanal_annehmen(k.get(), s.get(), geheim_.data(), prolog.data(), prolog.size(), 5000) != 0) return;
        vorstellung.assign(k->gegenstelle_nutzlast, k->gegenstelle_nutzlast + k->gegenstelle_nutzlast_laenge);
        // With nothing to send no record goes out at all, so the viewer meets the close or the
        // silence directly after the handshake.
        if (!senden.empty()) {
            vx_teil t{senden.data(), senden.size()};
            vx_chan_send(k.get(), &t, 1);
        }
        // Schliessen has no branch here: the function simply ends, and the connection goes with
        // its local objects. Lesen takes only the header, whose first byte is the message kind,
        // and then ends the same way.
        if (danach == Danach::Lesen) {
            uint8_t kopf[draht::KOPF_LAENGE];
            if (vx_chan_read_frist(k.get(), kopf, sizeof kopf, 5000) == 0) empfangen = kopf[0];
        }
        // The one-byte read serves as a wait that ends when the viewer closes. Its 30 s must stay
        // longer than the viewer's 10 s limit for the magic, or the viewer would see a close
        // instead of silence.
        if (danach == Danach::Schweigen) {
            uint8_t rest;
            (void)vx_chan_read_frist(k.get(), &rest, 1, 30000);
        }
    }

    Lauscher lauscher_;
    krypto::Schluessel32 geheim_{};
    std::future<void> faden_;
};

// Takes exactly four characters and no terminating zero, so the text must have at least four.
Bytes kennung(const char* text) { return Bytes(text, text + 4); }

// A host with a key of its own that asks for access: "VXA1" and
// ZUGANG_NOETIG with the given flags, then either a click at the host
// (result 1) or the password check (the viewer's proof against the
// password, result 0 with the host proof); "VXH1" after either, then it
// waits for the viewer to close.
class Zugangshost {
public:
    enum class Weg { Zulassen, Passwort };
    // Written with capitals and hyphens on purpose: the host below checks against the normalised
    // form, so the proof fits only if the viewer normalises what the user typed.
    static constexpr const char* PASSWORT = "Tor-Sieben-42";

    Zugangshost(uint8_t flags, Weg weg) {
        krypto::zufall(geheim_);
        oeffentlich = krypto::x25519_oeffentlich(geheim_);
        faden_ = std::async(std::launch::async, [this, flags, weg] { laufen(flags, weg); });
    }
    ~Zugangshost() { faden_.wait(); }
    std::string ziel() const { return "127.0.0.1:" + std::to_string(lauscher_.port()); }

    krypto::Schluessel32 oeffentlich{};
    // Stays false on the Zulassen way too, where no proof is read. On the password way it is set
    // before the result is sent.
    bool beweis_stimmte = false;

private:
    static void senden(host::Kanal* k, const Bytes& b) {
        vx_teil t{b.data(), b.size()};
        vx_chan_send(k, &t, 1);
    }
    // Plays the host's half of the access phase in order: demand, optional proof, result, session
    // magic. Every early return drops the connection without a result, so the viewer cannot get a
    // session out of a script that broke off.
    void laufen(uint8_t flags, Weg weg) {
        Fd s = lauscher_.annehmen(10000);
        if (s.get() < 0) return;
        host::KanalZeiger k(vx_chan_anlegen());
        const auto prolog = als_bytes(draht::PROLOG_BILD);
        if (host::kanal_annehmen(k.get(), s.get(), geheim_.data(), prolog.data(), prolog.size(), 5000) != 0) return;
        Zugangsnachricht noetig;
        noetig.art = Zugangsnachricht::Art::Noetig;
        noetig.flags = flags;
        noetig.hostname = "Neuer";
        // Magic and demand leave in one send, so the viewer has to take the four bytes off first
        // and parse the message from what follows.
        Bytes b = kennung("VXA1");
        Bytes n = zugangsnachricht_bauen(noetig);
        b.insert(b.end(), n.begin(), n.end());
        senden(k.get(), b);

        Zugangsnachricht ergebnis;
        ergebnis.art = Zugangsnachricht::Art::Ergebnis;
        ergebnis.ergebnis = draht::ZUGANG_ZUGELASSEN;
        if (weg == Weg::Passwort) {
            uint8_t kopf[draht::KOPF_LAENGE];
            std::array<uint8_t, 32> beweis{};
            // The header gets 30 s because the test must first see the question and answer it; the
            // 32 proof bytes follow directly and get 5 s. Any other message kind ends the script.
            if (vx_chan_read_frist(k.get(), kopf, sizeof kopf, 30000) != 0 || kopf[0] != draht::ZUGANG_BEWEIS ||
                vx_chan_read_frist(k.get(), beweis.data(), beweis.size(), 5000) != 0)
                return;
            const std::string normal = "torsieben42";  // the password as the viewer normalises it
            krypto::Schluessel32 schluessel{};
            // The key depends on the password and on this host's public key, and the proof also on
            // the hash of this handshake. A proof made for another host or another connection
            // therefore does not match.
            draht::beweisschluessel_ableiten(als_bytes(normal), oeffentlich, schluessel);
            const std::span<const uint8_t, 32> hash(k->handschlag_hash, 32);
            beweis_stimmte = krypto::gleich(draht::zuschauer_beweis(schluessel, hash), beweis);
            if (!beweis_stimmte) return;
            ergebnis.ergebnis = draht::ZUGANG_ANGENOMMEN;
            // The host proof uses the same key and hash as the check above, which shows the viewer
            // that this host knows the password as well.
            ergebnis.beweis = draht::host_beweis(schluessel, hash);
        }
        // The result and "VXH1" share one send. The viewer must read exactly the result's length
        // and leave the next four bytes for the session start.
        b = zugangsnachricht_bauen(ergebnis);
        const Bytes sitzung = kennung("VXH1");
        b.insert(b.end(), sitzung.begin(), sitzung.end());
        senden(k.get(), b);
        uint8_t rest;
        (void)vx_chan_read_frist(k.get(), &rest, 1, 10000);  // until the viewer closes
    }

    Lauscher lauscher_;
    krypto::Schluessel32 geheim_{};
    std::future<void> faden_;
};

// The viewer's side of one attempt. The constructor enters the target as the user's current wish;
// a session for a target other than stand.verbindungsziel is not published.
struct Versuch {
    Sitzungsstand stand;
    Eingabekanal kanal;

    explicit Versuch(const std::string& ziel) {
        stand.verbindungsziel = ziel;
        stand.zielname = "Testhost";
    }
    // For attempts that are expected to fail. An empty result means either that the attempt ended
    // without a message or that a session started; the second case also records a test failure.
    std::optional<Meldung> meldung(const std::string& ziel) {
        Sitzungsbeginn b = sitzung_starten(ziel, stand, kanal);
        if (auto* m = std::get_if<std::optional<Meldung>>(&b)) return *m;
        ADD_FAILURE() << "the session started";
        return std::nullopt;
    }
};

bool protokoll_hat(const std::string& teil) {
    for (const auto& z : protokoll_abholen())
        if (z.find(teil) != std::string::npos) return true;
    return false;
}

std::filesystem::path hosts_pfad() { return *ablageort_holen() / "hosts.txt"; }

class Sitzungstreiber : public ::testing::Test {
protected:
    void SetUp() override {
        if (im_hostkind()) GTEST_SKIP();
        protokoll_abholen();
    }
};

TEST_F(Sitzungstreiber, HostOhneNachricht2ScheitertNachDreiSekunden) {
    Lauscher stumm;  // takes the connection, never answers
    Versuch v(stumm.adresse());
    // Declared outside the lambda so that the accepted connection stays open until the test ends.
    // If it closed earlier, the viewer would see a lost connection and not a timeout.
    Fd angenommen;
    // Accepting runs beside the attempt because sitzung_starten blocks this thread until it has a
    // verdict.
    auto annehmen = std::async(std::launch::async, [&] { angenommen = stumm.annehmen(5000); });
    auto m = v.meldung(stumm.adresse());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->kennung, TextKennung::ErrorTimeout);
    EXPECT_NE(m->detail.find("Frist fuer den Handschlag abgelaufen"), std::string::npos) << m->detail;
}

TEST_F(Sitzungstreiber, SchliessenNachDemHandschlag) {
    {
        Bildantwort host({}, Bildantwort::Danach::Schliessen);
        Versuch v(host.ziel());
        auto m = v.meldung(host.ziel());
        ASSERT_TRUE(m);
        EXPECT_EQ(m->kennung, TextKennung::MsgHostOutdated);
        EXPECT_EQ(m->werte, (std::vector<std::pair<std::string, std::string>>{{"{n}", "Testhost"}}));
    }
    {
        Bildantwort host({}, Bildantwort::Danach::Schliessen);
        Versuch v(host.ziel());
        // The only difference from the first case: the state already holds this host's key as
        // accepted. The same close then counts as a lost connection, whose message does not stay,
        // and no longer as an outdated host.
        v.stand.angenommener_schluessel = host.oeffentlich;
        auto m = v.meldung(host.ziel());
        ASSERT_TRUE(m);
        EXPECT_EQ(m->kennung, TextKennung::ConnectionLost);
        EXPECT_FALSE(meldung_bleibt(*m));
    }
}

// A host that completes the handshake and then says nothing: the attempt
// gives up after the magic's 10 s, names the host and makes no new attempt.
TEST_F(Sitzungstreiber, KeineKennungNachDemHandschlag) {
    Bildantwort host({}, Bildantwort::Danach::Schweigen);
    Versuch v(host.ziel());
    auto m = v.meldung(host.ziel());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->kennung, TextKennung::MsgNoAnswer);
    EXPECT_EQ(m->werte, (std::vector<std::pair<std::string, std::string>>{{"{n}", "Testhost"}}));
    EXPECT_TRUE(meldung_bleibt(*m));
    EXPECT_TRUE(protokoll_hat(host.ziel() + ": keine Antwort nach dem Handschlag (Frist 10 s)"));
    // The attempt can leave its socket in the state. Closing it also ends the host's silent read,
    // for which the destructor of host would otherwise wait up to 30 s.
    if (v.stand.videosocket >= 0) ::close(v.stand.videosocket);
}

TEST_F(Sitzungstreiber, ZugangNachAngenommenerSitzungWirdZurueckgezogen) {
    // Only the magic, with no access demand behind it: the driver has to decide from these four
    // bytes and the accepted key alone.
    Bytes antwort = kennung("VXA1");
    Bildantwort host(antwort, Bildantwort::Danach::Lesen);
    Versuch v(host.ziel());
    v.stand.angenommener_schluessel = host.oeffentlich;
    auto m = v.meldung(host.ziel());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->kennung, TextKennung::MsgDeviceRemoved);
    EXPECT_TRUE(meldung_bleibt(*m));
    EXPECT_FALSE(v.stand.zugangsfrage);  // nobody was asked
    // The kind is stored by the host's thread after the viewer has sent its withdrawal, so the
    // script must have ended before the comparison.
    host.abwarten();
    EXPECT_EQ(host.empfangen, draht::ZUGANG_ABBRUCH);
}

TEST_F(Sitzungstreiber, SitzungOhneAusweisWirdAbgebrochen) {
    // The host's key is fresh and in no list, and it goes straight to the session without an
    // access phase, so nothing vouches for it.
    Bildantwort host(kennung("VXH1"), Bildantwort::Danach::Schliessen);
    Versuch v(host.ziel());
    const auto vorher = hosts_lesen(hosts_pfad());
    ASSERT_TRUE(vorher);
    auto m = v.meldung(host.ziel());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->kennung, TextKennung::MsgHostUnverified);
    EXPECT_TRUE(meldung_bleibt(*m));
    // Message 3 said that this viewer does not know the host's key.
    ASSERT_GT(host.vorstellung.size(), 5u);
    // Four bytes of magic and one length byte come before the name, and the flags follow it. A
    // name of 8 bytes puts them at 5 + 8 = 13.
    const size_t flags_stelle = 5 + host.vorstellung[4];
    ASSERT_LT(flags_stelle, host.vorstellung.size());
    EXPECT_EQ(host.vorstellung[flags_stelle] & draht::VORSTELLUNG_KENNT_HOST_NICHT, 1);
    // A host that was turned away must not get into the remembered hosts, so the list has to equal
    // the one read before the attempt.
    const auto nachher = hosts_lesen(hosts_pfad());
    ASSERT_TRUE(nachher);
    EXPECT_EQ(nachher->eintraege, vorher->eintraege);
}

TEST_F(Sitzungstreiber, FremdeKennungIstEinAnderesProtokoll) {
    Bildantwort host(kennung("ABCD"), Bildantwort::Danach::Schliessen);
    Versuch v(host.ziel());
    auto m = v.meldung(host.ziel());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->kennung, TextKennung::ErrorProtocol);
    EXPECT_TRUE(m->bleibt);
    EXPECT_TRUE(protokoll_hat("Gegenstelle spricht ein anderes Protokoll (Kennung [41, 42, 43, 44] statt VXH1/VXA1)"));
}

TEST_F(Sitzungstreiber, ProzessordecoderBietetKeineHardware) {
    Bildantwort host({}, Bildantwort::Danach::Schliessen);
    Versuch v(host.ziel());
    v.stand.decoderwahl = 1;
    v.meldung(host.ziel());
    host.abwarten();
    // Vorstellung: "VXN1", name, flags, then entry type 1 with the offer.
    ByteLeser l(host.vorstellung);
    ByteSpan magie, name, angebot;
    uint8_t n = 0, flags = 0, typ = 0, laenge = 0;
    // The reads depend on each other: n gives the name's length and laenge the offer's. The chain
    // stops at the first one that runs short.
    ASSERT_TRUE(l.bytes(4, magie) && l.u8(n) && l.bytes(n, name) && l.u8(flags) && l.u8(typ) && l.u8(laenge) &&
                l.bytes(laenge, angebot));
    EXPECT_EQ(typ, draht::VORSTELLUNG_DECODERLISTE);
    ASSERT_GE(angebot.size(), 5u);
    // Byte 3 of the offer is the number of entries; they start at byte 5 and take 8 bytes each.
    // Two entries need 5 + 16 = 21 bytes, and their hardware bytes are at 8 and 16.
    const size_t eintraege = angebot[3];
    ASSERT_GE(angebot.size(), 5 + 8 * eintraege);
    for (size_t i = 0; i < eintraege; ++i) EXPECT_EQ(angebot[5 + 8 * i + 3], 0) << "entry " << i << " is hardware";
}

TEST_F(Sitzungstreiber, BekannterHostWirdVeroeffentlicht) {
    Bildantwort host(kennung("VXH1"), Bildantwort::Danach::Schliessen);
    // Remembering the key first is what makes a bare "VXH1" acceptable here; the same answer from
    // an unknown key is refused in SitzungOhneAusweisWirdAbgebrochen.
    ASSERT_TRUE(host_merken(hosts_pfad(), host.oeffentlich, host.ziel(), "Testhost"));
    {
        // The user connected elsewhere meanwhile: nothing is published.
        Versuch v("127.0.0.1:1");
        Sitzungsbeginn b = sitzung_starten(host.ziel(), v.stand, v.kanal);
        ASSERT_TRUE(std::holds_alternative<std::optional<Meldung>>(b));
        EXPECT_FALSE(std::get<std::optional<Meldung>>(b));
        EXPECT_FALSE(v.stand.verbunden);
        EXPECT_FALSE(v.stand.kanalbindung);
        if (v.stand.videosocket >= 0) ::close(v.stand.videosocket);
    }
    host.abwarten();
    // A Bildantwort accepts one connection only, and the first has been used up, so the real start
    // needs a second host with its own key and entry.
    Bildantwort zweiter(kennung("VXH1"), Bildantwort::Danach::Schliessen);
    ASSERT_TRUE(host_merken(hosts_pfad(), zweiter.oeffentlich, zweiter.ziel(), "Testhost"));
    Versuch v(zweiter.ziel());
    // Set to a value other than the expected 2, so that the check below proves that the start
    // resets it.
    v.kanal.strom.senden.spielmodus = 0;
    const uint64_t zaehler = sitzung_aktiv_zaehler();
    Sitzungsbeginn b = sitzung_starten(zweiter.ziel(), v.stand, v.kanal);
    ASSERT_TRUE(std::holds_alternative<LaufendeSitzung>(b));
    LaufendeSitzung& s = std::get<LaufendeSitzung>(b);
    EXPECT_TRUE(v.stand.verbunden);
    ASSERT_TRUE(v.stand.kanalbindung);
    EXPECT_EQ(v.stand.kanalbindung->hostschluessel, zweiter.oeffentlich);
    EXPECT_EQ(v.stand.kanalbindung->handschlag_hash, s.handschlag_hash);
    EXPECT_EQ(v.stand.angenommener_schluessel, zweiter.oeffentlich);
    EXPECT_EQ(v.stand.sitzungsnummer, 1u);
    EXPECT_EQ(v.stand.fingerabdruck, fingerabdruck(zweiter.oeffentlich));
    EXPECT_GE(v.stand.videosocket, 0);
    EXPECT_EQ(v.kanal.strom.senden.spielmodus, 2);  // settings follow the host's again
    EXPECT_TRUE(sitzung_aktiv());
    EXPECT_GT(sitzung_aktiv_zaehler(), zaehler);
    EXPECT_EQ(s.anzeigename, "Testhost");
    // The reader runs and reports the host's close.
    bool ende = false;
    // The limit on fetches keeps the test from looping forever if the reader never reports the
    // end.
    for (int i = 0; i < 100 && !ende; ++i) ende = std::holds_alternative<SchlangeEnde>(bildschlange_holen(*s.schlange));
    EXPECT_TRUE(ende);
    // The reader is stopped before the socket is closed, so that it cannot touch a descriptor
    // number that is already free again.
    bildkanal_leser_beenden(s.leser);
    ::close(v.stand.videosocket);
    // The flag belongs to the process and not to this attempt; left set, it would carry over into
    // later tests.
    sitzung_aktiv_setzen(false);
}

// A remembered address answered by another key: a click at the host does
// not admit it, the password does, and only then is the new key remembered.
TEST_F(Sitzungstreiber, NeueIdentitaetNurMitPasswort) {
    using W = Zugangshost::Weg;
    constexpr uint8_t ZULASSEN = draht::ZUGANG_FLAG_PASSWORT | draht::ZUGANG_FLAG_ZULASSEN;
    krypto::Schluessel32 alt{};
    krypto::zufall(alt);
    {
        Zugangshost host(ZULASSEN, W::Zulassen);
        // Files a random key under this host's address, so the host answers with a key that
        // differs from the remembered one.
        ASSERT_TRUE(host_merken(hosts_pfad(), alt, host.ziel(), "Testhost"));
        const auto vorher = hosts_lesen(hosts_pfad());
        ASSERT_TRUE(vorher);
        Versuch v(host.ziel());
        auto m = v.meldung(host.ziel());
        ASSERT_TRUE(m);
        EXPECT_EQ(m->kennung, TextKennung::MsgHostIdentityChanged) << m->detail;
        EXPECT_TRUE(meldung_bleibt(*m));
        EXPECT_FALSE(v.stand.verbunden);
        const auto nachher = hosts_lesen(hosts_pfad());
        ASSERT_TRUE(nachher);
        EXPECT_EQ(nachher->eintraege, vorher->eintraege);
        if (v.stand.videosocket >= 0) ::close(v.stand.videosocket);
    }
    Zugangshost host(ZULASSEN | draht::ZUGANG_FLAG_AUF_BITTE, W::Passwort);
    ASSERT_TRUE(host_merken(hosts_pfad(), alt, host.ziel(), "Testhost"));
    Versuch v(host.ziel());
    // The start blocks until the question is answered, so it runs in the background while this
    // thread plays the dialog.
    auto beginn = std::async(std::launch::async, [&] { return sitzung_starten(host.ziel(), v.stand, v.kanal); });
    std::optional<Zugangsfrage> frage;
    // At most 3000 rounds of 10 ms, about 30 s. The sleep lies outside the lock so that the driver
    // can enter its question.
    for (int i = 0; i < 3000 && !frage; ++i) {
        {
            std::lock_guard lock(v.stand.sperre);
            frage = v.stand.zugangsfrage;
        }
        if (!frage) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(frage);
    EXPECT_EQ(frage->neue_identitaet, 1);
    // The host did offer admission by a click in its flags; the changed key is what takes that
    // choice away.
    EXPECT_EQ(frage->zulassen_angeboten, 0);  // the dialog offers the password only
    // Asking alone changes nothing: the old key stays on file until the password has been proved.
    EXPECT_EQ(hosts_lesen(hosts_pfad())->eintraege.front().schluessel, alt);
    {
        std::lock_guard lock(v.stand.sperre);
        v.stand.zugangsantwort = Zugangsantwort::passwort(Zugangshost::PASSWORT);
    }
    ASSERT_EQ(beginn.wait_for(60s), std::future_status::ready);
    Sitzungsbeginn b = beginn.get();
    ASSERT_TRUE(std::holds_alternative<LaufendeSitzung>(b));
    EXPECT_TRUE(host.beweis_stimmte);
    const auto nachher = hosts_lesen(hosts_pfad());
    ASSERT_TRUE(nachher);
    ASSERT_FALSE(nachher->eintraege.empty());
    // The new key now stands where the old one stood, under the address that was dialled.
    EXPECT_EQ(nachher->eintraege.front().schluessel, host.oeffentlich);
    EXPECT_EQ(nachher->eintraege.front().adresse, host.ziel());
    LaufendeSitzung& s = std::get<LaufendeSitzung>(b);
    bildkanal_leser_beenden(s.leser);
    ::close(v.stand.videosocket);
    sitzung_aktiv_setzen(false);
}

// Waits for the access phase's question to the window (the dialog), or
// for the attempt to end without one.
std::optional<Zugangsfrage> frage_abwarten(Sitzungsstand& stand, std::future<Sitzungsbeginn>& beginn) {
    const auto frist = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < frist) {
        {
            std::lock_guard lock(stand.sperre);
            // Returns a copy made under the lock, so the caller can go on using it after the
            // driver changes the state.
            if (stand.zugangsfrage) return stand.zugangsfrage;
        }
        // Serves as the pause between two looks and as the check for an early end. It does not
        // take the result, so the caller can still call get().
        if (beginn.wait_for(10ms) == std::future_status::ready) return std::nullopt;
    }
    return std::nullopt;
}

// Admitted by one host with the password, the user disconnects and
// connects to another host that does not know this device: that host's
// question reaches the password dialog instead of a "no longer known".
TEST_F(Sitzungstreiber, NachAngenommenerSitzungFragtDerNaechsteHostWieder) {
    using W = Zugangshost::Weg;
    constexpr uint8_t FLAGS = draht::ZUGANG_FLAG_PASSWORT;
    App app;
    // Both connections below share this one state, as in the running program. What the first
    // leaves behind is exactly what could mislead the second.
    app.sitzung = std::make_shared<Sitzungsstand>();
    app.eingabe = std::make_shared<Eingabekanal>();
    app.geraete = std::make_shared<Geraeteliste>();
    Sitzungsstand& stand = *app.sitzung;
    {
        Zugangshost a(FLAGS, W::Passwort);
        // Enters the target in the shared state; this must come before sitzung_starten, which
        // publishes a session only for the target the user currently wants.
        verbinden_mit_eingabe(app, a.ziel());
        ASSERT_EQ(app.ui.seite, Seite::Sitzung);
        auto beginn = std::async(std::launch::async, [&] { return sitzung_starten(a.ziel(), stand, *app.eingabe); });
        ASSERT_TRUE(frage_abwarten(stand, beginn));
        {
            std::lock_guard lock(stand.sperre);
            stand.zugangsantwort = Zugangsantwort::passwort(Zugangshost::PASSWORT);
        }
        ASSERT_EQ(beginn.wait_for(60s), std::future_status::ready);
        Sitzungsbeginn b = beginn.get();
        ASSERT_TRUE(std::holds_alternative<LaufendeSitzung>(b));
        EXPECT_EQ(stand.angenommener_schluessel, a.oeffentlich);
        bildkanal_leser_beenden(std::get<LaufendeSitzung>(b).leser);
        sitzung_aktiv_setzen(false);
        trennen(app, true);
        std::lock_guard lock(stand.sperre);
        // Without this, frage_abwarten could return the first host's old question at once and the
        // test would pass without the second host having asked.
        stand.zugangsfrage.reset();
        stand.verbunden = false;
    }
    Zugangshost b(FLAGS, W::Passwort);
    verbinden_mit_eingabe(app, b.ziel());
    auto beginn = std::async(std::launch::async, [&] { return sitzung_starten(b.ziel(), stand, *app.eingabe); });
    const auto frage = frage_abwarten(stand, beginn);
    // Only an EXPECT, so that the test still runs on to collect the attempt's outcome and its
    // message, which explain why no question came.
    EXPECT_TRUE(frage);
    {
        std::lock_guard lock(stand.sperre);
        stand.zugangsantwort = Zugangsantwort::passwort(Zugangshost::PASSWORT);
    }
    ASSERT_EQ(beginn.wait_for(60s), std::future_status::ready);
    Sitzungsbeginn ende = beginn.get();
    if (auto* s = std::get_if<LaufendeSitzung>(&ende)) {
        EXPECT_EQ(stand.angenommener_schluessel, b.oeffentlich);
        bildkanal_leser_beenden(s->leser);
        sitzung_aktiv_setzen(false);
    } else {
        // The message itself may be empty when the attempt ends quietly; value_or then supplies a
        // blank one so that the failure can still be printed.
        ADD_FAILURE() << "no session: " << std::get<std::optional<Meldung>>(ende).value_or(Meldung{}).detail;
    }
    trennen(app, true);
}

}  // namespace
}  // namespace vx::test
