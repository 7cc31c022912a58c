// The viewer's connection steps against the real host engine over
// loopback: peer check and introduction in the handshake, channel magic,
// access phase by password and by the host user's allow, a known device
// admitted at once, a foreign key refused before message 3, and the host
// remembered in hosts.txt.
//
// The engine runs in this process (its own program: one engine per
// process). The viewer uses a device key of its own, as a second computer
// would.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "draht/draht.h"
#include "host/service/anfragen.h"
#include "host/menueleiste/menuestand.h"
#include "host/service/geraete.h"
#include "host/service/passwort.h"
#include "host/vx_host.h"
#include "src/verbindung/hosts.h"
#include "src/kern/identitaet.h"
#include "src/kern/protokoll.h"
#include "src/verbindung/secure.h"
#include "src/verbindung/sitzungsstand.h"
#include "src/verbindung/zugang.h"
#include "src/verbindung/zugangsphase.h"

namespace vx {
namespace {

using namespace std::chrono_literals;

struct Motor {
    std::filesystem::path heim;
    uint16_t port = 0;
    std::string passwort;
    krypto::Schluessel32 host_oeffentlich{};
};

bool port_frei(uint16_t port) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    bool frei = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return frei;
}

void keine_wahl(int, const char*) {}

bool g_motor_laeuft = false;

// The engine, started once on the main thread with a home of its own.
Motor& motor() {
    static Motor* m = [] {
        g_motor_laeuft = true;
        auto* neu = new Motor;
        char muster[] = "/tmp/vxverbindung-XXXXXX";
        neu->heim = ::mkdtemp(muster);
        ::setenv("HOME", neu->heim.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (neu->heim / "daten").c_str(), 1);
        // Tests run as parallel processes: start the search at a place of
        // this process's own.
        const uint16_t start = uint16_t(42101 + 2 * (::getpid() % 500));
        for (uint16_t p = start; p < start + 2000 && neu->port == 0; p += 2)
            if (port_frei(p) && port_frei(p + 1)) neu->port = p;
        static std::vector<std::string> texte = {"vexandrial", "--serve", std::to_string(neu->port)};
        static std::vector<const char*> argv = {texte[0].c_str(), texte[1].c_str(), texte[2].c_str()};
        AppVorgabe v{};
        v.argument_anzahl = int32_t(argv.size());
        v.argumente = argv.data();
        v.wahl = keine_wahl;
        EXPECT_EQ(vx_app_einrichten(&v), 0);
        EXPECT_EQ(vx_dienst_starten(&v), 0);
        char pw[200] = {};
        EXPECT_EQ(vx_zugang_passwort(pw, sizeof pw), 0);
        neu->passwort = pw;
        auto eigen = hostschluessel_laden();  // the engine shares host.key of this home
        EXPECT_TRUE(eigen);
        if (eigen) neu->host_oeffentlich = *eigen;
        return neu;
    }();
    return *m;
}

// TCP from 127.0.0.<quelle> to the engine's video port.
OderVerbindungsfehler<Socket> verbinden_von(int quelle, uint16_t port) {
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in von{};
    von.sin_family = AF_INET;
    von.sin_addr.s_addr = htonl(0x7F000000u | uint32_t(quelle));
    sockaddr_in an{};
    an.sin_family = AF_INET;
    an.sin_port = htons(port);
    an.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&von), sizeof von) != 0 ||
        ::connect(s.fd(), reinterpret_cast<sockaddr*>(&an), sizeof an) != 0)
        return Verbindungsfehler{Verbindungsfehler::Verbinden{errno, "127.0.0.1", "connect"}};
    int ja = 1;
    ::setsockopt(s.fd(), IPPROTO_TCP, TCP_NODELAY, &ja, sizeof ja);
    return s;
}

// One viewer computer: its key, its hosts.txt, its session state.
struct Zuschauer {
    krypto::Schluessel32 geheim{};
    krypto::Schluessel32 oeffentlich{};
    std::filesystem::path hosts_pfad;
    int quelle = 1;
    Sitzungsstand stand;
    std::string adresse;

    explicit Zuschauer(int quelle_) : quelle(quelle_) {
        krypto::zufall(geheim);
        oeffentlich = krypto::x25519_oeffentlich(geheim);
        hosts_pfad = motor().heim / ("zuschauer-" + std::to_string(quelle_) + "-hosts.txt");
        adresse = "127.0.0.1:" + std::to_string(motor().port);
        stand.verbindungsziel = adresse;
    }
};

struct Versuch {
    std::optional<Verbindungsfehler> fehler;  // of the handshake or check
    std::optional<Kanalkennung> kennung;
    std::optional<Zugangsresultat> zugang;
    uint8_t bekannt = 0;
    bool gemerkt = false;
};

// The session driver's steps up to the admission, as far as this issue
// owns them: hosts.txt, check and introduction, magic, access phase, and
// remembering the host.
Versuch versuchen(Zuschauer& z, std::optional<uint32_t> gewuenschte_id = std::nullopt,
                  std::vector<HostEintrag> zusaetzlich = {}) {
    Versuch v;
    auto hosts = hosts_lesen(z.hosts_pfad);
    EXPECT_TRUE(hosts.ok());
    auto socket = verbinden_von(z.quelle, motor().port);
    if (auto* f = std::get_if<Verbindungsfehler>(&socket)) {
        v.fehler = *f;
        return v;
    }
    Pruefkontext k;
    k.eigener_schluessel = z.oeffentlich;
    k.adresse = z.adresse;
    k.gewuenschte_id = gewuenschte_id;
    k.hosts = hosts.wert().eintraege;
    k.hosts.insert(k.hosts.end(), zusaetzlich.begin(), zusaetzlich.end());
    HandschlagVorgabe h;
    h.statisch = &z.geheim;
    h.prolog = als_bytes(draht::PROLOG_BILD);
    h.frist = Monoton::now() + HANDSCHLAG_FRIST;
    h.nachricht3 = [&](const krypto::Schluessel32& host) { return bild_gegenstelle_pruefen(k, host); };
    auto kanal = handschlag_fuehren(std::move(std::get<Socket>(socket)), h);
    if (auto* f = std::get_if<Verbindungsfehler>(&kanal)) {
        v.fehler = *f;
        return v;
    }
    auto& c = std::get<SichererKanal>(kanal);
    c.bekannt = v.bekannt = k.bekannt;
    lesefrist_setzen(c.socket.fd(), 10s);
    auto kennung = kanalkennung_lesen(c);
    if (!std::holds_alternative<Kanalkennung>(kennung)) return v;
    v.kennung = std::get<Kanalkennung>(kennung);
    bool angenommen = v.kennung->art == Kanalkennung::Art::Sitzung;
    // The display name: the remembered one of this key, else the target.
    std::string name = z.adresse;
    for (const auto& e : hosts.wert().eintraege)
        if (e.schluessel == c.host_statisch) name = e.name;
    if (v.kennung->art == Kanalkennung::Art::Zugang) {
        v.zugang = zugangsphase_fuehren(c, z.stand, hosts.wert().eintraege, name, z.adresse);
        if (auto* ja = std::get_if<Zugelassen>(&*v.zugang)) {
            angenommen = true;
            name = ja->hostname;
        }
    }
    if (angenommen) {
        auto gemerkt = host_merken(z.hosts_pfad, c.host_statisch, z.adresse, name);
        EXPECT_TRUE(gemerkt.ok());
        v.gemerkt = gemerkt.ok() && gemerkt.wert();
    }
    return v;
}

// The person at the viewer: answers every new request of the phase.
class Nutzer {
public:
    using Regel = std::function<std::optional<Zugangsantwort>(const Zugangsfrage&)>;
    Nutzer(Sitzungsstand& stand, Regel regel) : stand_(stand), regel_(std::move(regel)) {
        faden_ = std::thread([this] { laufen(); });
    }
    ~Nutzer() {
        halt_ = true;
        faden_.join();
    }

private:
    void laufen() {
        std::optional<Zugangsfrage> zuletzt;
        while (!halt_) {
            {
                std::lock_guard lock(stand_.sperre);
                if (stand_.zugangsfrage && (!zuletzt || !(*zuletzt == *stand_.zugangsfrage))) {
                    zuletzt = stand_.zugangsfrage;
                    if (auto a = regel_(*zuletzt)) stand_.zugangsantwort = std::move(*a);
                }
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    Sitzungsstand& stand_;
    Regel regel_;
    std::atomic<bool> halt_ = false;
    std::thread faden_;
};

bool log_hat(const std::vector<std::string>& zeilen, const std::string& teil) {
    for (const auto& z : zeilen)
        if (z.find(teil) != std::string::npos) return true;
    return false;
}

std::string fehlertext(const Versuch& v) { return v.fehler ? verbindungsfehler_text(*v.fehler) : ""; }

// The engine is quit before the process ends, so none of its threads is
// still at work while the process tears down its libraries.
class MotorEnde : public ::testing::Environment {
public:
    void TearDown() override {
        if (g_motor_laeuft) vx_dienst_beenden();
    }
};
const auto* const g_motor_ende = ::testing::AddGlobalTestEnvironment(new MotorEnde);

class EchterHost : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(motor().port, 0);
        protokoll_abholen();
    }
};

TEST_F(EchterHost, RichtigesPasswortDannBekanntesGeraet) {
    Zuschauer z(1);
    {
        Nutzer n(z.stand, [](const Zugangsfrage& f) -> std::optional<Zugangsantwort> {
            if (f.phase == Zugangsschritt::Eingabe) return Zugangsantwort::passwort(motor().passwort);
            return std::nullopt;
        });
        Versuch v = versuchen(z);
        ASSERT_FALSE(v.fehler) << fehlertext(v);
        EXPECT_EQ(v.bekannt, 3);  // first contact: the host must prove itself
        ASSERT_TRUE(v.kennung);
        EXPECT_EQ(v.kennung->art, Kanalkennung::Art::Zugang);
        ASSERT_TRUE(v.zugang);
        ASSERT_TRUE(std::holds_alternative<Zugelassen>(*v.zugang))
            << std::get<Meldung>(*v.zugang).detail;
        EXPECT_TRUE(v.gemerkt);
        auto log = protokoll_abholen();
        EXPECT_TRUE(log_hat(log, "hat dieses Geraet angenommen (Passwort, Beweis des Hosts stimmt)"));
    }

    // hosts.txt now pins the engine's key; the host knows this device too.
    auto hosts = hosts_lesen(z.hosts_pfad);
    ASSERT_TRUE(hosts.ok());
    ASSERT_EQ(hosts.wert().eintraege.size(), 1u);
    const auto& e = hosts.wert().eintraege[0];
    EXPECT_EQ(e.schluessel, motor().host_oeffentlich);
    EXPECT_EQ(e.geraete_id, draht::geraete_id_berechnen(motor().host_oeffentlich));
    EXPECT_EQ(e.adresse, z.adresse);
    EXPECT_EQ(vx_zugang_bekannt(z.oeffentlich.data(), nullptr), 1);

    // Known on both sides: "VXH1" at once, no access phase.
    std::this_thread::sleep_for(200ms);  // the previous session ends at the host
    Versuch zweiter = versuchen(z, e.geraete_id);
    ASSERT_FALSE(zweiter.fehler) << fehlertext(zweiter);
    EXPECT_EQ(zweiter.bekannt, 2);
    ASSERT_TRUE(zweiter.kennung);
    EXPECT_EQ(zweiter.kennung->art, Kanalkennung::Art::Sitzung);
    EXPECT_FALSE(zweiter.zugang);
    EXPECT_FALSE(zweiter.gemerkt);  // the entry was already as it is
}

TEST_F(EchterHost, FalschesPasswortBisZumSchluss) {
    Zuschauer z(2);
    std::atomic<int> versuche = 0;
    Nutzer n(z.stand, [&](const Zugangsfrage& f) -> std::optional<Zugangsantwort> {
        if (f.phase == Zugangsschritt::Pruefung) return std::nullopt;
        ++versuche;
        return Zugangsantwort::passwort("falsch-" + std::to_string(versuche.load()));
    });
    Versuch v = versuchen(z);
    ASSERT_TRUE(v.zugang);
    ASSERT_TRUE(std::holds_alternative<Meldung>(*v.zugang));
    const Meldung& m = std::get<Meldung>(*v.zugang);
    // The host's own count decides when it closes; the viewer reports what
    // the host said.
    EXPECT_EQ(m.kennung, TextKennung::MsgTooManyAttempts);
    const uint32_t falsch = uint32_t(versuche.load() - 1);
    EXPECT_NE(m.detail.find("beendet - zu viele Versuche (" + std::to_string(falsch) + " falsch, erneut fruehestens in "),
              std::string::npos)
        << m.detail;
    EXPECT_FALSE(v.gemerkt);
    EXPECT_FALSE(std::filesystem::exists(z.hosts_pfad));
    auto log = protokoll_abholen();
    EXPECT_TRUE(log_hat(log, "Zugang: Passwort falsch (1. Mal)"));
    EXPECT_TRUE(log_hat(log, "Zugang: Passwort falsch (" + std::to_string(falsch) + ". Mal)"));
}

TEST_F(EchterHost, ZulassenDurchDenNutzerAmHost) {
    host::ui_vorhanden_test_setzen(1);
    Zuschauer z(3);
    Nutzer n(z.stand, [](const Zugangsfrage& f) -> std::optional<Zugangsantwort> {
        if (f.zulassen_angeboten && f.frage == Zulassfrage::AufBitte) return Zugangsantwort::erbitten();
        return std::nullopt;
    });
    // The host's user: allows the first open request.
    std::atomic<bool> halt = false, entschieden = false;
    std::thread am_host([&] {
        while (!halt && !entschieden) {
            for (uint64_t nr = 1; nr < 256 && !entschieden; ++nr)
                if (vx_zugang_anfrage_stand(nr) == ANFRAGE_OFFEN) {
                    vx_zugang_entscheiden(nr, 1);
                    entschieden = true;
                }
            std::this_thread::sleep_for(20ms);
        }
    });
    Versuch v = versuchen(z);
    halt = true;
    am_host.join();
    host::ui_vorhanden_test_setzen(-1);
    EXPECT_TRUE(entschieden);
    ASSERT_TRUE(v.zugang);
    ASSERT_TRUE(std::holds_alternative<Zugelassen>(*v.zugang)) << std::get<Meldung>(*v.zugang).detail;
    EXPECT_TRUE(v.gemerkt);
    auto log = protokoll_abholen();
    EXPECT_TRUE(log_hat(log, "um \"Zulassen\" gebeten - dort oeffnet sich das Fenster"));
    EXPECT_TRUE(log_hat(log, "hat dieses Geraet angenommen (Zulassen am Host)"));
}

TEST_F(EchterHost, FremderSchluesselAnGemerkterIdVorNachricht3) {
    Zuschauer z(4);
    const uint32_t id = draht::geraete_id_berechnen(motor().host_oeffentlich);
    // The user picked the device ID that hosts.txt pins to another key.
    krypto::Schluessel32 anderer{};
    anderer.fill(0x42);
    HostEintrag gemerkt = hosteintrag_bauen(anderer, z.adresse, "Echter Mac");
    gemerkt.geraete_id = id;
    Versuch v = versuchen(z, id, {gemerkt});
    ASSERT_TRUE(v.fehler);
    EXPECT_EQ(fehlertext(v), "An " + z.adresse + " antwortet ein anderes Geraet: ID " + geraete_id_formatieren(id) +
                                 " wie gewaehlt, aber nicht der dazu in hosts.txt gemerkte Schluessel (moeglicher "
                                 "Angriff) - Abbruch vor Nachricht 3");
    EXPECT_EQ(fehler_meldung(*v.fehler).kennung, TextKennung::MsgOtherDevice);
    EXPECT_FALSE(v.kennung);
    EXPECT_EQ(vx_zugang_bekannt(z.oeffentlich.data(), nullptr), 0);  // the host never got message 3

    // An ID that belongs to another device: refused with both IDs.
    Versuch w = versuchen(z, 123456789);
    EXPECT_EQ(fehlertext(w), "An " + z.adresse + " antwortet ein anderes Geraet (ID " + geraete_id_formatieren(id) +
                                 " statt der gewaehlten 123 456 789) - Abbruch vor Nachricht 3");
}

TEST_F(EchterHost, EigenerRechner) {
    // This device's own key answering: never connect to oneself.
    Zuschauer z(5);
    z.oeffentlich = motor().host_oeffentlich;
    Versuch v = versuchen(z);
    EXPECT_EQ(fehlertext(v), "An " + z.adresse +
                                 " antwortet dieser Rechner selbst (Schluessel = eigener host.key) - Abbruch vor "
                                 "Nachricht 3, kein Verbinden zu sich selbst");
}

}  // namespace
}  // namespace vx
