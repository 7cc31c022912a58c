// The access phase end to end: a real viewer channel over loopback, the
// host's phase on its own thread, the password proof and the allow window
// driven by a table the test answers, and a clock the test moves.
#include "host/service/zugangsphase.h"

#include <atomic>
#include <future>

#include "host/service/anfragen.h"
#include "host/service/drossel.h"
#include "host/service/geraete.h"
#include "host/service/passwort.h"
#include "tests/werkzeug/kanalpaar.h"
#include "tests/dienst_zugang/hilfe.h"

namespace vx::test {
namespace {

using namespace std::chrono_literals;

// The tests type this password in other spellings too. The first test sends "tee kanne zucker" and
// is let in, so case and the kind of separator must not change the proof.
const std::string PASSWORT = "Tee-Kanne-Zucker";

struct Nachricht {
    draht::Nachrichtenkopf kopf;
    Bytes nutzlast;
};

// The viewer's reading: a message, optionally after the channel magic.
std::optional<Nachricht> lesen(SichererKanal& k, bool mit_kennung = false) {
    // The channel magic comes once, before the host's first message. Asking for it on a later
    // message would swallow the first four bytes of that message's header.
    if (mit_kennung) {
        std::array<uint8_t, 4> kennung{};
        if (!klartext_lesen(k, kennung.data(), 4).ok() || kennung != draht::KENNUNG_ZUGANG) return std::nullopt;
    }
    std::array<uint8_t, 8> kopf{};
    if (!klartext_lesen(k, kopf.data(), kopf.size()).ok()) return std::nullopt;
    Nachricht n{draht::kopf_lesen(kopf), {}};
    // Checked before the resize, so a garbled length ends the read instead of asking for a huge
    // buffer. The messages of this phase are far below this bound.
    if (n.kopf.laenge > 1024) return std::nullopt;
    n.nutzlast.resize(n.kopf.laenge);
    // A message without payload ends with its header. Waiting for more bytes here would run into
    // the read deadline.
    if (n.kopf.laenge && !klartext_lesen(k, n.nutzlast.data(), n.nutzlast.size()).ok()) return std::nullopt;
    return n;
}

// Header and payload are handed over as two pieces of one record. A failed ASSERT marks the test
// as failed but returns only from this helper, so the calling test runs on to its next read.
void senden(SichererKanal& k, uint8_t art, ByteSpan nutzlast = {}) {
    auto kopf = draht::kopf_kodieren({art, 0, 0, static_cast<uint32_t>(nutzlast.size())});
    ByteSpan teile[] = {kopf, nutzlast};
    ASSERT_TRUE(datensatz_senden(k, teile).ok());
}

// The default code 0xFF differs from the result codes the tests expect, so an unfilled result
// cannot pass for one of them.
struct Ergebnis {
    uint8_t code = 0xFF;
    uint32_t warten = 0;
    Bytes host_beweis;
};
// Reads a result message: the code in byte 0, the wait in milliseconds in bytes 4 to 7, little
// endian, and from byte 8 on the host's proof, which may be empty. Bytes 4 to 7 holding 88 13 00
// 00 give a wait of 5000. A different message type or a payload under 8 bytes yields nullopt.
std::optional<Ergebnis> ergebnis_lesen(SichererKanal& k, bool mit_kennung = false) {
    auto n = lesen(k, mit_kennung);
    if (!n || n->kopf.art != draht::ZUGANG_ERGEBNIS || n->nutzlast.size() < 8) return std::nullopt;
    Ergebnis e{n->nutzlast[0], u32le_lesen(n->nutzlast.data() + 4), {}};
    e.host_beweis.assign(n->nutzlast.begin() + 8, n->nutzlast.end());
    return e;
}

// A clock that stands still unless the test moves it.
struct Testuhr {
    // Atomic because the test thread moves it while the phase reads it on its own thread.
    std::atomic<int64_t> ms{1'000'000'000};
    void vor(int64_t d) { ms += d; }
};

// Holds both ends of one channel, with the host's phase running between starten() and ende(). A
// test changes fakten_ before starten(), since the phase's thread uses it from then on. The viewer
// then reads the first message with its magic and sends its own.
class Phase : public Datenordner {
protected:
    void SetUp() override {
        Datenordner::SetUp();
        v_ = kanalpaar();
        ASSERT_EQ(v_.host_code, 0);
        ASSERT_TRUE(v_.zuschauer.has_value());
        // Without a deadline a host that never answers would hang the test in a read. With it the
        // read fails and the test reports that.
        lesefrist_setzen(v_.zuschauer->socket.fd(), ZUGANG_ANTWORTFRIST);
        // The host's public key goes into each viewer proof, so it has to belong to the same
        // secret the channel was built with.
        host_ = krypto::x25519_oeffentlich(v_.host_geheim);
        vx_zugang_start(host_.data());
        ASSERT_EQ(vx_zugang_passwort_setzen(PASSWORT.c_str()), 0);

        // Static, so it counts on across the tests of one process: 0x0A000001 for the first,
        // 0x0A000002 for the next. Whatever the host keeps by address then does not carry over
        // from test to test.
        static std::atomic<uint32_t> naechste{0x0A000001};
        fakten_.kanal = v_.host.get();
        fakten_.ipv4 = naechste++;
        fakten_.adresse = "10.0.0.x";
        std::memcpy(fakten_.schluessel.data(), v_.host->gegenstelle_statisch, 32);
        // Ties the proof to this channel: the viewer computes its proof from its own copy of the
        // hash, and the two agree only for the same handshake.
        std::memcpy(fakten_.handschlag_hash.data(), v_.host->handschlag_hash, 32);
        fakten_.name = "Testgeraet";
        fakten_.hostname = "Rechner";
        vorgabe_.uhr = [this] { return uhr_.ms.load(); };
        // The phase looks at the clock and the table again after at most 5 ms of real time. The
        // sleeps of 30 and 50 ms in the tests therefore span several rounds.
        vorgabe_.poll_hoechstens_ms = 5;
        vorgabe_.anfragen = &anfragen_;
        vorgabe_.drossel = &drossel_;
    }
    // A test that stopped early leaves the host's phase waiting for the
    // viewer: closing the viewer's side ends it, so the wait for it below
    // cannot hang.
    void TearDown() override {
        // The future is invalid when the phase was never started and also after ende(), whose
        // get() takes the result out.
        if (phase_.valid()) {
            if (v_.zuschauer) ::shutdown(v_.zuschauer->socket.fd(), SHUT_RDWR);
            phase_.wait();
        }
        Datenordner::TearDown();
    }

    void starten() {
        // The async policy forces a thread of its own. With the default policy the call could be
        // deferred until get(), and the viewer's reads would wait for a host that has not begun.
        phase_ = std::async(std::launch::async, [this] { return host::zugangsphase_fuehren(fakten_, vorgabe_); });
    }
    // Can be called once per starten(), because get() leaves the future empty.
    host::Zugangsausgang ende() {
        EXPECT_EQ(phase_.wait_for(ZUGANG_ANTWORTFRIST), std::future_status::ready);
        return phase_.get();
    }
    // Has to be the first read after starten(), as it also consumes the channel magic.
    Nachricht noetig_lesen() {
        auto n = lesen(*v_.zuschauer, true);
        EXPECT_TRUE(n.has_value());
        if (!n) return {};
        EXPECT_EQ(n->kopf.art, draht::ZUGANG_NOETIG);
        return *n;
    }
    void beweis_senden(const std::string& getippt) {
        auto z = zuschauerbeweis(getippt, host_, v_.zuschauer->handschlag_hash);
        senden(*v_.zuschauer, draht::ZUGANG_BEWEIS, z.beweis);
        // Kept for its host_erwartet, the proof the host must return if it knows the same
        // password.
        letzter_ = z;
    }
    // Waits until the table has shown a request; its number.
    uint64_t gezeigte_anfrage() {
        // Waits at most 2000 times 5 ms, about 10 s of real time, and returns 0 if no request was
        // shown. The test clock plays no part here.
        for (int i = 0; i < 2000 && gezeigt_.load() == 0; ++i) std::this_thread::sleep_for(5ms);
        return gezeigt_.load();
    }
    // Asks by the viewer's static key, so it tells whether the phase has stored this device as
    // admitted.
    bool bekannt() { return vx_zugang_bekannt(fakten_.schluessel.data(), nullptr) == 1; }

    Kanalpaar v_;
    krypto::Schluessel32 host_{};
    host::Zugangsfakten fakten_;
    host::ZugangsphaseVorgabe vorgabe_;
    Testuhr uhr_;
    // Zero means nothing shown, which works because a request that finds a place never gets the
    // number 0. Atomic, as the table can call back on the phase's thread while the test polls.
    std::atomic<uint64_t> gezeigt_{0};
    std::vector<uint64_t> zurueck_;
    std::mutex zurueck_sperre_;
    // The table reports through two callbacks, one when a request is shown and one when it is
    // taken back. Both write members declared above, which therefore exist before the table and
    // outlive it.
    host::Anfragetabelle anfragen_{host::AnfrageAnzeige{
        [this](uint64_t nr, const char*, uint32_t, uint32_t) { gezeigt_ = nr; },
        [this](uint64_t nr) {
            std::lock_guard l(zurueck_sperre_);
            zurueck_.push_back(nr);
        }}};
    host::Zugangsdrossel drossel_;
    // Declared after the clock, the table and the throttle on purpose to be destroyed before them:
    // a future from std::async waits for its thread in the destructor, and that thread still uses
    // them.
    std::future<host::Zugangsausgang> phase_;
    Zuschauerbeweis letzter_;
};

TEST_F(Phase, RichtigesPasswortLaesstEinUndDerHostWeistSichAus) {
    starten();
    auto noetig = noetig_lesen();
    // Eight fixed bytes and the seven letters of "Rechner".
    ASSERT_EQ(noetig.nutzlast.size(), 8u + 7);
    EXPECT_EQ(noetig.nutzlast[0], 1);
    EXPECT_EQ(noetig.nutzlast[1], ZUGANG_FLAG_PASSWORT);  // no menu bar: password only
    // The wait the throttle holds against this viewer, zero because nothing has failed yet.
    EXPECT_EQ(u32le_lesen(noetig.nutzlast.data() + 4), 0u);
    EXPECT_EQ(std::string(noetig.nutzlast.begin() + 8, noetig.nutzlast.end()), "Rechner");

    beweis_senden("tee kanne zucker");
    auto e = ergebnis_lesen(*v_.zuschauer);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->code, ZUGANG_ANGENOMMEN);
    // The viewer worked out the same value from the typed password. Equality shows that the host
    // knows the password as well, not merely that it said yes.
    EXPECT_EQ(e->host_beweis, Bytes(letzter_.host_erwartet.begin(), letzter_.host_erwartet.end()));
    auto a = ende();
    EXPECT_TRUE(a.zugelassen);
    EXPECT_TRUE(a.per_passwort);
    EXPECT_TRUE(bekannt());
}

TEST_F(Phase, FalscheBeweiseGebenDieErgebnisseBisZumSchluss) {
    starten();
    noetig_lesen();
    // The first two failures cost nothing, then the wait doubles from 5 to 10 to 20 s. The fifth
    // failure also changes the code from 2 to 4 and ends the phase.
    struct Schritt {
        uint8_t code;
        uint32_t warten;
    } erwartet[] = {{2, 0}, {2, 0}, {2, 5000}, {2, 10000}, {4, 20000}};
    // Made with the right host key and this channel's hash, so the password is the only thing
    // wrong with it. The clock is not moved in the loop, so the fourth and fifth proofs arrive
    // inside the waits of 5000 and 10000 ms.
    const auto falsch = zuschauerbeweis("falsch-falsch", host_, v_.zuschauer->handschlag_hash);
    for (const auto& s : erwartet) {
        // The later ones also come before their wait: wrong without a check.
        senden(*v_.zuschauer, draht::ZUGANG_BEWEIS, falsch.beweis);
        auto e = ergebnis_lesen(*v_.zuschauer);
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->code, s.code);
        EXPECT_EQ(e->warten, s.warten);
        EXPECT_TRUE(e->host_beweis.empty());
    }
    auto a = ende();  // the host has closed the phase
    EXPECT_FALSE(a.zugelassen);
    EXPECT_FALSE(bekannt());
    // The next connection is told the wait and refused an early proof.
    EXPECT_EQ(drossel_.warten(fakten_.ipv4, fakten_.schluessel.data(), uhr_.ms), 20000u);
}

TEST_F(Phase, EinBeweisGiltNurAufSeinemKanal) {
    // The right proof of an earlier channel, replayed on this one.
    Kanalpaar frueher = kanalpaar();
    // Password and host key are the right ones and only the handshake hash is another, so the
    // refusal below can come from nothing but the channel.
    auto alt = zuschauerbeweis(PASSWORT, host_, frueher.zuschauer->handschlag_hash);
    starten();
    noetig_lesen();
    senden(*v_.zuschauer, draht::ZUGANG_BEWEIS, alt.beweis);
    auto e = ergebnis_lesen(*v_.zuschauer);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->code, ZUGANG_FALSCH);
    beweis_senden(PASSWORT);  // the first failure carries no wait
    e = ergebnis_lesen(*v_.zuschauer);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->code, ZUGANG_ANGENOMMEN);
    EXPECT_TRUE(ende().zugelassen);
}

TEST_F(Phase, ZulassenAufBitteJaUndNein) {
    for (bool ja : {true, false}) {
        SCOPED_TRACE(ja);
        if (!ja) {  // a fresh channel and viewer for the second round
            // Otherwise gezeigte_anfrage() would return the first round's number at once, before
            // the new request is shown.
            gezeigt_ = 0;
            // The old channel may go only because ende() has already collected the phase that used
            // it. host_ is left as it was, which does no harm here since this test sends no
            // password proof.
            v_ = kanalpaar();
            lesefrist_setzen(v_.zuschauer->socket.fd(), ZUGANG_ANTWORTFRIST);
            fakten_.kanal = v_.host.get();
            // The first round's yes made the old key known. Only with the new key can bekannt()
            // show that a no stores nothing.
            std::memcpy(fakten_.schluessel.data(), v_.host->gegenstelle_statisch, 32);
            std::memcpy(fakten_.handschlag_hash.data(), v_.host->handschlag_hash, 32);
        }
        fakten_.ui_vorhanden = true;
        fakten_.flags = draht::VORSTELLUNG_KANN_BITTEN;
        starten();
        auto noetig = noetig_lesen();
        // The viewer's ability to ask adds the on-request flag to the offer. Without it the window
        // opens by itself after 10 s, as a later test shows.
        EXPECT_EQ(noetig.nutzlast[1], ZUGANG_FLAG_PASSWORT | ZUGANG_FLAG_ZULASSEN | ZUGANG_FLAG_AUF_BITTE);
        senden(*v_.zuschauer, draht::ZUGANG_ANFRAGE);
        uint64_t nr = gezeigte_anfrage();
        ASSERT_NE(nr, 0u);
        EXPECT_EQ(anfragen_.stand(nr), ANFRAGE_OFFEN);
        anfragen_.entscheiden(nr, ja ? 1 : 0);
        auto e = ergebnis_lesen(*v_.zuschauer);
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->code, ja ? ZUGANG_ZUGELASSEN : ZUGANG_ABGELEHNT);
        auto a = ende();
        EXPECT_EQ(a.zugelassen, ja);
        EXPECT_FALSE(a.per_passwort);
        EXPECT_EQ(bekannt(), ja);
        EXPECT_EQ(anfragen_.stand(nr), ANFRAGE_UNBEKANNT);  // withdrawn at the end of the phase
    }
}

TEST_F(Phase, NachFalschemPasswortGiltKeinJaMehr) {
    fakten_.ui_vorhanden = true;
    fakten_.flags = draht::VORSTELLUNG_KANN_BITTEN;
    starten();
    noetig_lesen();
    senden(*v_.zuschauer, draht::ZUGANG_ANFRAGE);
    uint64_t nr = gezeigte_anfrage();
    ASSERT_NE(nr, 0u);
    // The viewer tries a password while the host's user says yes.
    const auto falsch = zuschauerbeweis("falsch-falsch", host_, v_.zuschauer->handschlag_hash);
    // The proof goes out before the yes is entered. The other way round the phase could see the
    // yes first and admit the viewer before reading the proof.
    senden(*v_.zuschauer, draht::ZUGANG_BEWEIS, falsch.beweis);
    anfragen_.entscheiden(nr, 1);
    auto e = ergebnis_lesen(*v_.zuschauer);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->code, ZUGANG_FALSCH);
    // One wrong proof leaves the phase open and the clock stands still, so without this message
    // ende() would wait in vain.
    senden(*v_.zuschauer, draht::ZUGANG_ABBRUCH);
    EXPECT_FALSE(ende().zugelassen);
    EXPECT_FALSE(bekannt());
}

TEST_F(Phase, UnbeantworteteAnfrageLaeuftAb) {
    // An older viewer (cannot ask): the window opens by itself after 10 s.
    fakten_.ui_vorhanden = true;
    starten();
    auto noetig = noetig_lesen();
    EXPECT_EQ(noetig.nutzlast[1], ZUGANG_FLAG_PASSWORT | ZUGANG_FLAG_ZULASSEN);
    // Real time passes but the test clock does not, so no request may appear, however many rounds
    // the phase makes.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(gezeigt_.load(), 0u);
    uhr_.vor(10000);
    uint64_t nr = gezeigte_anfrage();
    ASSERT_NE(nr, 0u);
    // 10000 and 110000 add up to the 120000 ms limit of the phase. The limit counts from its
    // start, not from the moment the window opened.
    uhr_.vor(110000);  // two minutes after the start: nobody answered
    auto e = ergebnis_lesen(*v_.zuschauer);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->code, ZUGANG_SCHLUSS);
    // Running out of time is not a failed proof, so it brings no wait.
    EXPECT_EQ(e->warten, 0u);
    EXPECT_FALSE(ende().zugelassen);
    EXPECT_EQ(anfragen_.stand(nr), ANFRAGE_UNBEKANNT);
    {
        std::lock_guard l(zurueck_sperre_);
        EXPECT_EQ(zurueck_, std::vector<uint64_t>{nr});  // taken off the screen
    }
    anfragen_.entscheiden(nr, 1);  // a late yes changes nothing
    EXPECT_EQ(anfragen_.stand(nr), ANFRAGE_UNBEKANNT);
    EXPECT_FALSE(bekannt());
}

TEST_F(Phase, VolleAnfragetabelleLaesstNiemandenEin) {
    // Each of these requests is shown too and sets gezeigt_, which is why it goes back to 0 before
    // the phase starts.
    for (int i = 0; i < host::Anfragetabelle::PLAETZE; ++i) ASSERT_NE(anfragen_.stellen("anderer", 1, 2, -1), 0u);
    gezeigt_ = 0;
    fakten_.ui_vorhanden = true;
    fakten_.flags = draht::VORSTELLUNG_KANN_BITTEN;
    starten();
    noetig_lesen();
    senden(*v_.zuschauer, draht::ZUGANG_ANFRAGE);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(gezeigt_.load(), 0u);  // no room: no question
    // A request that found no place does not end the phase: the proof is still read and judged.
    // Being the first failure it carries no wait, so the right password can follow at once.
    beweis_senden("nicht das passwort");
    auto e = ergebnis_lesen(*v_.zuschauer);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->code, ZUGANG_FALSCH);
    beweis_senden(PASSWORT);  // the password still works
    e = ergebnis_lesen(*v_.zuschauer);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->code, ZUGANG_ANGENOMMEN);
    EXPECT_TRUE(ende().per_passwort);
}

TEST_F(Phase, BitteOhneAngebotSchliesst) {
    starten();  // no menu bar: allow is not offered
    noetig_lesen();
    senden(*v_.zuschauer, draht::ZUGANG_ANFRAGE);
    // A request that was not offered ends the phase without any proof having been sent.
    EXPECT_FALSE(ende().zugelassen);
    EXPECT_EQ(gezeigt_.load(), 0u);
}

TEST_F(Phase, SchweigenEndetNachZweiMinuten) {
    starten();
    noetig_lesen();
    // One millisecond short of the 120000 ms limit. The sleep gives the phase several rounds to
    // notice the new time, and the timeout status below means it is still running.
    uhr_.vor(119999);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(phase_.wait_for(0s), std::future_status::timeout);
    // Now exactly 120000 ms have passed, so the limit itself already counts as over.
    uhr_.vor(1);
    auto e = ergebnis_lesen(*v_.zuschauer);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->code, ZUGANG_SCHLUSS);
    EXPECT_FALSE(ende().zugelassen);
}

TEST_F(Phase, KeinFreierPlatz) {
    ASSERT_GE(vx_zugang_phase_beginnen(fakten_.ipv4 + 1000, fakten_.schluessel.data()), 0);  // same key elsewhere
    starten();
    // The refusal takes the place of the usual first message, so the channel magic comes before
    // it.
    auto e = ergebnis_lesen(*v_.zuschauer, true);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->code, ZUGANG_SCHLUSS);
    EXPECT_EQ(e->warten, 5000u);
    EXPECT_FALSE(ende().zugelassen);
    // The number of the place taken above was not kept, so all places are given back. A place left
    // taken could turn away the phase of a later test.
    for (int i = 0; i < ZUGANG_PHASEN_PLAETZE; ++i) vx_zugang_phase_ende(i);
}

}  // namespace
}  // namespace vx::test
