// What the viewer chose for a host's stream: stored per host when the
// bundle goes out (or the session ends first), and loaded and sent at once
// when a session with that host begins again.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "draht/draht.h"
#include "src/kern/protokoll.h"
#include "src/steuerung/app.h"
#include "src/steuerung/hosteinstellungen.h"
#include "src/steuerung/startrate.h"
#include "src/steuerung/tastenwahl.h"
#include "src/steuerung/zeichnen.h"
#include "src/verbindung/hostnachrichten.h"
#include "tests/kern/hilfe.h"
#include "tests/eingabeweg/umfeld.h"

namespace vx::test {
namespace {

using Uhr = std::chrono::steady_clock;

template <typename T>
std::shared_ptr<T> leihen(T& x) {
    return std::shared_ptr<T>(std::shared_ptr<T>(), &x);
}

std::vector<std::string> zeilen_mit(const std::vector<std::string>& log, const std::string& teil) {
    std::vector<std::string> aus;
    for (const std::string& z : log)
        if (z.find(teil) != std::string::npos) aus.push_back(z);
    return aus;
}

const Bytes* wartend(const Eingabekanal& k, uint8_t art) {
    for (const auto& n : k.wartend)
        if (!n.empty() && n[0] == art) return &n;
    return nullptr;
}

// A session of host `schluessel` as the session driver publishes it.
void sitzung_melden(Sitzungsstand& s, const std::string& schluessel, uint64_t nummer) {
    std::lock_guard lock(s.sperre);
    s.verbunden = true;
    s.verbindungsziel = "127.0.0.1:9001";
    s.fingerabdruck = schluessel;
    s.sitzungsnummer = nummer;
}

void trennen_wie_der_nutzer(Sitzungsstand& s) {
    std::lock_guard lock(s.sperre);
    s.verbindungsziel.reset();
}

// A window's application with its session state and input channel, and
// when asked an entry for host "k" with that data-rate mode.
void app_einrichten(App& app, std::optional<DatenrateModus> eintrag = std::nullopt) {
    app.sitzung = std::make_shared<Sitzungsstand>();
    app.eingabe = std::make_shared<Eingabekanal>();
    if (!eintrag) return;
    HostEinstellungen e;
    e.datenrate = *eintrag;
    app.einstellungen.hosts["k"] = e;
}

class Hosteinstellungen : public ::testing::Test {
protected:
    void SetUp() override {
        if (im_hostkind()) GTEST_SKIP();
        app_.sitzung = std::make_shared<Sitzungsstand>();
        app_.eingabe = std::make_shared<Eingabekanal>();
        protokoll_abholen();
    }
    TestHeim heim_;
    App app_;
};

TEST_F(Hosteinstellungen, GesendetesWirdGespeichertUndBeimNaechstenBesuchGeladen) {
    const auto t0 = Uhr::now();
    sitzung_melden(*app_.sitzung, "host-a", 1);
    hosteinstellungen_pflegen(app_, t0);
    // A host without an entry: nothing loaded, sound on, automatic rate by default.
    EXPECT_FALSE(wartend(*app_.eingabe, draht::IN_EINSTELLUNGEN));
    EXPECT_TRUE(app_.sitzung->ton_an);
    EXPECT_EQ(app_.eingabe->strom.auto_vorgabe, 1);

    stromeinstellungen_buendeln(app_, {1, 5, 1, 0, 0, 0, 0}, Buendelart::Gewaehlt);
    EXPECT_FALSE(app_.sitzung->ton_an);
    hosteinstellungen_pflegen(app_, Uhr::now() + std::chrono::seconds(1));
    ASSERT_TRUE(app_.einstellungen.hosts.contains("host-a"));
    const HostEinstellungen& e = app_.einstellungen.hosts.at("host-a");
    EXPECT_EQ(e.mbit, 1u);
    EXPECT_EQ(e.fps, 5);
    EXPECT_TRUE(e.gaming);
    EXPECT_FALSE(e.ton);
    EXPECT_EQ(e.datenrate, DatenrateModus::Fest);
    EXPECT_EQ(einstellungen_laden().hosts.at("host-a"), e);
    // The next session's offer starts with the rate memory, clamped.
    EXPECT_EQ(app_.sitzung->stromwuensche.at("host-a"), stromhinweis_packen(10, true, 2000));

    // A change and the end of the session before the bundle was due.
    stromeinstellungen_buendeln(app_, {1, 5, 1, 0, 1, 0, 0}, Buendelart::Gewaehlt);
    trennen_wie_der_nutzer(*app_.sitzung);
    hosteinstellungen_pflegen(app_, Uhr::now());
    EXPECT_FALSE(app_.aktueller_host);
    EXPECT_TRUE(einstellungen_laden().hosts.at("host-a").ton);
    EXPECT_EQ(zeilen_mit(protokoll_abholen(), "vor dem Senden getrennt - fuer diesen Host gespeichert").size(), 1u);

    // The next visit: loaded into the channel and sent at once.
    {
        std::lock_guard lock(app_.eingabe->sperre);
        app_.eingabe->wartend.clear();
        app_.eingabe->strom.senden.spielmodus = 2;
    }
    sitzung_melden(*app_.sitzung, "host-a", 2);
    hosteinstellungen_pflegen(app_, Uhr::now());
    const Bytes* n = wartend(*app_.eingabe, draht::IN_EINSTELLUNGEN);
    ASSERT_TRUE(n);
    EXPECT_EQ((*n)[8 + 4] | (*n)[8 + 5] << 8, 5);
    EXPECT_EQ((*n)[8 + 6], 1);
    EXPECT_EQ(app_.eingabe->strom.auto_vorgabe, 0);
    EXPECT_FALSE(app_.eingabe->strom.buendel);
    EXPECT_EQ(zeilen_mit(protokoll_abholen(), "Einstellungen dieses Hosts geladen und gesendet: 1 Mbit/s, 5 fps, Gaming an")
                  .size(),
              1u);
    // Another host keeps its own (none): nothing sent for it.
    {
        std::lock_guard lock(app_.eingabe->sperre);
        app_.eingabe->wartend.clear();
    }
    sitzung_melden(*app_.sitzung, "host-b", 3);
    hosteinstellungen_pflegen(app_, Uhr::now());
    EXPECT_FALSE(wartend(*app_.eingabe, draht::IN_EINSTELLUNGEN));
    EXPECT_FALSE(app_.einstellungen.hosts.contains("host-b"));
}

// The Picture tab's switches: set in the session, logged, stored for the
// host when it has an entry or has announced its stream settings, and put
// into the session again at the next visit.
TEST_F(Hosteinstellungen, BildschalterGeltenFuerDiesenHost) {
    using H = Hostschalter;
    const auto feld = [](const HostEinstellungen& e, H art) {
        return art == H::Hdr             ? e.hdr
               : art == H::Aufloesung    ? e.aufloesung
                                         : e.hdr_helligkeit == HdrHelligkeit::Host;
    };
    struct Fall {
        const char* was;
        bool eintrag, angekuendigt;
        H art;
        bool wert;
        const char* zeile;
        bool gespeichert;
    } faelle[] = {
        {"HDR off", true, false, H::Hdr, false, "HDR-Schalter aus (immer SDR)", true},
        {"HDR on", true, false, H::Hdr, true, "HDR-Schalter an (Automatisch)", true},
        {"resolution left alone", true, false, H::Aufloesung, false, "Aufloesung des Hosts anpassen: aus (nativ)", true},
        {"brightness as on the host", true, false, H::HdrHelligkeit, true, "HDR-Helligkeit: wie am Host (PQ absolut",
         true},
        {"a host that has said nothing yet: logged, not stored", false, false, H::Hdr, false, "HDR-Schalter aus",
         false},
        {"a host that announced its settings: a new entry from them", false, true, H::Aufloesung, false,
         "Aufloesung des Hosts anpassen: aus", true},
    };
    int n = 0;
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        const std::string host = "host-" + std::to_string(++n);
        App app;
        app_einrichten(app);
        if (f.eintrag) {
            HostEinstellungen e;
            e.hdr = !f.wert;
            e.aufloesung = !f.wert;
            e.hdr_helligkeit = f.wert ? HdrHelligkeit::Relativ : HdrHelligkeit::Host;
            e.mbit = 7;
            app.einstellungen.hosts[host] = e;
        }
        sitzung_melden(*app.sitzung, host, 1);
        if (f.angekuendigt) {
            std::lock_guard lock(app.sitzung->sperre);
            app.sitzung->hostwerte = Hostwerte{35, 90, 1, 0, 0, 0};
            app.sitzung->hostwerte_bekannt = true;
        }
        hosteinstellungen_pflegen(app, Uhr::now());
        protokoll_abholen();
        hostschalter_setzen(app, f.art, f.wert);
        EXPECT_EQ(zeilen_mit(protokoll_abholen(), f.zeile).size(), 1u);
        {
            std::lock_guard lock(app.sitzung->sperre);
            const Sitzungsstand& s = *app.sitzung;
            EXPECT_EQ(f.art == H::Hdr             ? !s.hdr_aus
                      : f.art == H::Aufloesung    ? !s.aufloesung_nicht_anpassen
                                                  : s.helligkeit_wie_host,
                      f.wert);
        }
        const auto stelle = app.einstellungen.hosts.find(host);
        ASSERT_EQ(stelle != app.einstellungen.hosts.end(), f.gespeichert);
        if (!f.gespeichert) {
            EXPECT_FALSE(einstellungen_laden().hosts.contains(host));
            continue;
        }
        EXPECT_EQ(feld(stelle->second, f.art), f.wert);
        EXPECT_EQ(einstellungen_laden().hosts.at(host), stelle->second);
        if (f.angekuendigt) {
            // The host's announced values, the channel's automatic data rate.
            EXPECT_EQ(stelle->second.mbit, 35u);
            EXPECT_EQ(stelle->second.fps, 90);
            EXPECT_TRUE(stelle->second.gaming);
            EXPECT_FALSE(stelle->second.ton);
            EXPECT_EQ(stelle->second.datenrate, DatenrateModus::Auto);
            EXPECT_TRUE(stelle->second.hdr);
        } else {
            EXPECT_EQ(stelle->second.mbit, 7u);
        }

        // The same choice again: nothing for the brightness; the next
        // session with the host starts with the stored switch.
        if (f.art == H::HdrHelligkeit) {
            hostschalter_setzen(app, f.art, f.wert);
            EXPECT_TRUE(protokoll_abholen().empty());
        }
        sitzung_melden(*app.sitzung, "another", 2);
        hosteinstellungen_pflegen(app, Uhr::now());
        {
            // A host without an entry: the defaults.
            std::lock_guard lock(app.sitzung->sperre);
            EXPECT_FALSE(app.sitzung->hdr_aus || app.sitzung->aufloesung_nicht_anpassen ||
                         app.sitzung->helligkeit_wie_host);
        }
        sitzung_melden(*app.sitzung, host, 3);
        hosteinstellungen_pflegen(app, Uhr::now());
        std::lock_guard lock(app.sitzung->sperre);
        const Sitzungsstand& s = *app.sitzung;
        EXPECT_EQ(!s.hdr_aus, stelle->second.hdr);
        EXPECT_EQ(!s.aufloesung_nicht_anpassen, stelle->second.aufloesung);
        EXPECT_EQ(s.helligkeit_wie_host, stelle->second.hdr_helligkeit == HdrHelligkeit::Host);
    }
}

// The menu's "Saved for this host": the current host's keyboard options
// come from its own entry, which a keyboard option creates once the host
// has announced its settings; another host without an entry has none.
TEST_F(Hosteinstellungen, TastenwahlFuerDiesenHostGespeichert) {
    for (const bool angekuendigt : {false, true}) {
        SCOPED_TRACE(angekuendigt ? "settings announced" : "nothing announced");
        App app;
        app_einrichten(app);
        sitzung_melden(*app.sitzung, "host-t", 1);
        if (angekuendigt) {
            std::lock_guard lock(app.sitzung->sperre);
            app.sitzung->hostwerte = Hostwerte{35, 60, 0, 0, 1, 0};
            app.sitzung->hostwerte_bekannt = true;
        }
        hosteinstellungen_pflegen(app, Uhr::now());
        const auto dienste = seitendienste_fuer(app);
        EXPECT_FALSE(dienste->tastenwerte().gespeichert);
        systemtasten_setzen(app, false);
        EXPECT_EQ(dienste->tastenwerte().gespeichert, angekuendigt);
        sitzung_melden(*app.sitzung, "another", 2);
        hosteinstellungen_pflegen(app, Uhr::now());
        EXPECT_FALSE(dienste->tastenwerte().gespeichert);
    }
}

// The rate the automatic data rate held longest becomes the host's
// starting rate, and the next session with the host sends it.
TEST_F(Hosteinstellungen, StartrateAusDenGehaltenenRaten) {
    using std::chrono::milliseconds;
    using std::chrono::minutes;
    using std::chrono::seconds;
    struct Abschnitt {
        uint32_t kbit;  // 0: the automatic rate is off
        milliseconds dauer;
    };
    struct Fall {
        const char* was;
        bool eintrag, automatisch;
        std::vector<Abschnitt> abschnitte;
        uint32_t erwartet;  // the stored starting rate (0: none)
    } faelle[] = {
        {"7 min at one rate, 3 at another: the first", true, true,
         {{20000, minutes(7)}, {40000, minutes(3)}}, 20000},
        {"3 min, then 7: the second", true, true, {{20000, minutes(3)}, {40000, minutes(7)}}, 40000},
        {"back and forth: the sum counts", true, true,
         {{20000, minutes(2)}, {40000, minutes(3)}, {20000, minutes(2)}}, 20000},
        {"4 s at a rate count for nothing", true, true, {{90000, seconds(4)}}, 0},
        {"4.9 s neither", true, true, {{90000, milliseconds(4900)}}, 0},
        {"5 s do", true, true, {{90000, seconds(5)}}, 90000},
        {"a host without an entry gets none", false, true, {{20000, minutes(5)}}, 0},
        {"not while the data rate is fixed", true, false, {{20000, minutes(5)}}, 0},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        App app;
        app_einrichten(app, f.eintrag ? std::optional(f.automatisch ? DatenrateModus::Auto : DatenrateModus::Fest)
                                      : std::nullopt);
        sitzung_melden(*app.sitzung, "k", 1);
        const auto t0 = Uhr::now();
        auto t = t0;
        for (const Abschnitt& a : f.abschnitte) {
            {
                std::lock_guard lock(app.sitzung->sperre);
                app.sitzung->datenrate = DatenrateHost{1, 0, a.kbit, 0, 0, 0};
            }
            // The loop step runs about once a second here.
            for (auto ende = t + a.dauer; t < ende; t = std::min(ende, t + seconds(1))) startrate_pflegen(app, t);
        }
        // The session ends.
        trennen_wie_der_nutzer(*app.sitzung);
        {
            std::lock_guard lock(app.sitzung->sperre);
            app.sitzung->verbunden = false;
            app.sitzung->datenrate.reset();
        }
        startrate_pflegen(app, t);
        const auto stelle = app.einstellungen.hosts.find("k");
        EXPECT_EQ(stelle == app.einstellungen.hosts.end() ? 0u : stelle->second.datenrate_start, f.erwartet);
        if (f.erwartet == 0) continue;
        EXPECT_EQ(einstellungen_laden().hosts.at("k").datenrate_start, f.erwartet);
        // The next session starts from it: the first of the two rates sent.
        sitzung_melden(*app.sitzung, "k", 2);
        hosteinstellungen_pflegen(app, Uhr::now());
        const Bytes* n = wartend(*app.eingabe, draht::IN_EINSTELLUNGEN);
        ASSERT_TRUE(n);
        EXPECT_EQ(uint32_t((*n)[8 + 10] | (*n)[8 + 11] << 8 | (*n)[8 + 12] << 16 | uint32_t((*n)[8 + 13]) << 24),
                  f.erwartet);
    }
}

// A host seen for the first time that streams at a fixed rate but can
// adjust it is asked once per session for the automatic data rate; every
// other host is left alone.
TEST_F(Hosteinstellungen, NeuerHostBekommtDieAutomatischeDatenrate) {
    struct Fall {
        const char* was;
        bool eintrag, angekuendigt, kann_automatisch, host_automatisch, kanal_hat_satz;
        bool gefragt;
    } faelle[] = {
        {"a new host at a fixed rate that can adjust it: asked", false, true, true, false, false, true},
        {"a host with an entry keeps its own", true, true, true, false, false, false},
        {"a host that cannot adjust the rate", false, true, false, false, false, false},
        {"a host already at the automatic rate", false, true, true, true, false, false},
        {"the channel already holds settings", false, true, true, false, true, false},
        {"a host that announced nothing yet", false, false, true, false, false, false},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        App app;
        app_einrichten(app, f.eintrag ? std::optional(DatenrateModus::Fest) : std::nullopt);
        sitzung_melden(*app.sitzung, "k", 1);
        {
            std::lock_guard lock(app.sitzung->sperre);
            Sitzungsstand& s = *app.sitzung;
            s.hostwerte = Hostwerte{35, 90, 1, 0, 1, uint8_t(f.host_automatisch)};
            s.hostwerte_bekannt = f.angekuendigt;
            s.faehigkeiten.datenrate_auto = f.kann_automatisch;
            s.faehigkeiten_bekannt = true;
        }
        if (f.kanal_hat_satz) {
            std::lock_guard lock(app.eingabe->sperre);
            app.eingabe->strom.senden = {10, 60, 0, 0, 1, 0, 0};
        }
        protokoll_abholen();
        hosteinstellungen_pflegen(app, Uhr::now());
        const auto zeilen = zeilen_mit(protokoll_abholen(), "Datenrate: automatisch (Voreinstellung");
        EXPECT_EQ(zeilen.size(), f.gefragt ? 1u : 0u);
        const Bytes* n = wartend(*app.eingabe, draht::IN_EINSTELLUNGEN);
        if (!f.gefragt) {
            // Whatever went out is not the automatic rate.
            if (n) {
                EXPECT_EQ((*n)[8 + 9], 0);
            }
            continue;
        }
        ASSERT_TRUE(n);
        // The host's own values with the automatic data rate set.
        EXPECT_EQ(uint32_t((*n)[8] | (*n)[8 + 1] << 8), 35u);
        EXPECT_EQ((*n)[8 + 4] | (*n)[8 + 5] << 8, 90);
        EXPECT_EQ((*n)[8 + 6], 1);
        EXPECT_EQ((*n)[8 + 9], 1);
        // Nothing is stored for the host by asking.
        EXPECT_FALSE(app.einstellungen.hosts.contains("k"));

        // Once per session, even with the channel emptied again ...
        const auto leeren = [&] {
            std::lock_guard lock(app.eingabe->sperre);
            app.eingabe->wartend.clear();
            app.eingabe->strom.senden.spielmodus = 2;
        };
        leeren();
        hosteinstellungen_pflegen(app, Uhr::now());
        EXPECT_TRUE(zeilen_mit(protokoll_abholen(), "Datenrate: automatisch").empty());
        EXPECT_FALSE(wartend(*app.eingabe, draht::IN_EINSTELLUNGEN));
        // ... and again in the next session with the host.
        sitzung_melden(*app.sitzung, "k", 2);
        hosteinstellungen_pflegen(app, Uhr::now());
        EXPECT_EQ(zeilen_mit(protokoll_abholen(), "Datenrate: automatisch (Voreinstellung").size(), 1u);
        EXPECT_TRUE(wartend(*app.eingabe, draht::IN_EINSTELLUNGEN));
    }
}

// The frame rate the regulator lowered to is kept for a host that has no
// entry yet, so that the next session starts with it (a cut below the
// lowest rate as that rate); an entry the user made stays as it is.
TEST_F(Hosteinstellungen, GesenkteBildrateWirdErsterEintrag) {
    struct Fall {
        const char* was;
        bool eintrag;
        uint16_t gesenkt, gespeichert;
    } faelle[] = {{"a new host gets the lowered rate", false, 35, 35},
                  {"a host with an entry keeps it", true, 35, 35},
                  {"a cut to 0 is kept as the lowest rate", false, 0, 10}};
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        App app;
        app_einrichten(app);
        HostEinstellungen vorher;
        vorher.fps = 144;
        vorher.datenrate = DatenrateModus::Fest;
        if (f.eintrag) app.einstellungen.hosts["k"] = vorher;
        sitzung_melden(*app.sitzung, "k", 1);
        hosteinstellungen_pflegen(app, Uhr::now());
        protokoll_abholen();
        {
            std::lock_guard lock(app.sitzung->sperre);
            app.sitzung->hdr_aus = true;
            app.sitzung->bildratenwunsch = Hostwerte{20, f.gesenkt, 0, 0, 1, 1};
        }
        hosteinstellungen_pflegen(app, Uhr::now());
        const auto zeilen = zeilen_mit(protokoll_abholen(), "Bildratenregler: Wunsch " + std::to_string(f.gespeichert) +
                                                                " Bilder/s fuer diesen Host gespeichert");
        {
            std::lock_guard lock(app.sitzung->sperre);
            EXPECT_FALSE(app.sitzung->bildratenwunsch);
        }
        ASSERT_TRUE(app.einstellungen.hosts.contains("k"));
        const HostEinstellungen& e = app.einstellungen.hosts.at("k");
        if (f.eintrag) {
            EXPECT_TRUE(zeilen.empty());
            EXPECT_EQ(e, vorher);
            continue;
        }
        EXPECT_EQ(zeilen.size(), 1u);
        EXPECT_EQ(e.fps, f.gespeichert);
        EXPECT_EQ(e.mbit, 20u);
        EXPECT_EQ(e.datenrate, DatenrateModus::Auto);
        EXPECT_FALSE(e.hdr);  // the session's switch goes with it
        EXPECT_EQ(einstellungen_laden().hosts.at("k"), e);
        std::lock_guard lock(app.sitzung->sperre);
        EXPECT_EQ(app.sitzung->stromwuensche.at("k"), stromhinweis_packen(f.gespeichert, false, 0));
    }
}

// The host's log lines of settings taken into force, from the n-th on.
std::vector<std::string> einstellungszeilen(const Hostprozess& h, size_t ab = 0) {
    std::vector<std::string> aus;
    std::istringstream p(h.protokoll());
    for (std::string z; std::getline(p, z);)
        if (z.find("Einstellungen: ") != std::string::npos && z.find(" fps, Gaming ") != std::string::npos)
            aus.push_back(z);
    if (ab >= aus.size()) return {};
    return {aus.begin() + ptrdiff_t(ab), aus.end()};
}

// What the session thread does with the host's announced settings and
// capabilities, which this harness only records.
void hostangaben_uebernehmen(Zuschauersitzung& z) {
    const auto w = z.nachrichten(draht::AUS_EINSTELLUNGEN);
    const auto f = z.nachrichten(draht::AUS_FAEHIGKEITEN);
    const std::optional<Hostwerte> werte = w.empty() ? std::nullopt : hostwerte_lesen(w.back().nutzlast);
    const auto faehig = f.empty() ? std::nullopt : faehigkeiten_lesen(f.back().nutzlast);
    std::lock_guard lock(z.stand.sperre);
    if (werte) {
        z.stand.hostwerte = *werte;
        z.stand.hostwerte_bekannt = true;
    }
    if (faehig) {
        z.stand.faehigkeiten = faehigkeiten_aus(faehig->bits, faehig->hostsystem);
        z.stand.faehigkeiten_bekannt = true;
    }
}

// The window loop's step as far as the settings go, for `dauer`.
void schritte(Zuschauersitzung& z, App& app, std::chrono::milliseconds dauer) {
    const auto ende = Uhr::now() + dauer;
    while (Uhr::now() < ende) {
        z.schritt();
        hostangaben_uebernehmen(z);
        hosteinstellungen_pflegen(app, Uhr::now());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST_F(Hosteinstellungen, EchterHostBekommtSeineWerteBeimNaechstenBesuchSofort) {
    auto a = hostprozess_starten();
    auto b = hostprozess_starten();
    size_t a_vorher = 0;
    {
        Zuschauersitzung z(a.get());
        ASSERT_TRUE(z.sitzung);
        app_.sitzung = leihen(z.stand);
        app_.eingabe = leihen(z.kanal);
        schritte(z, app_, std::chrono::milliseconds(1500));
        ASSERT_TRUE(app_.aktueller_host);
        // A host seen for the first time is asked for the automatic data rate.
        ASSERT_TRUE(warten_bis(
            [&] {
                z.schritt();
                hostangaben_uebernehmen(z);
                hosteinstellungen_pflegen(app_, Uhr::now());
                return !einstellungszeilen(*a).empty();
            },
            std::chrono::seconds(10)))
            << a->protokoll();
        EXPECT_NE(einstellungszeilen(*a)[0].find("Einstellungen: Datenrate automatisch ("), std::string::npos)
            << einstellungszeilen(*a)[0];
        a_vorher = einstellungszeilen(*a).size();
        // Two changes 0.3 s apart: one message.
        stromeinstellungen_buendeln(app_, {20, 60, 1, 0, 1, 0, 0}, Buendelart::Gewaehlt);
        schritte(z, app_, std::chrono::milliseconds(300));
        stromeinstellungen_buendeln(app_, {20, 30, 1, 0, 1, 0, 0}, Buendelart::Gewaehlt);
        schritte(z, app_, std::chrono::milliseconds(600));
        EXPECT_EQ(zeilen_mit(protokoll_abholen(), "Einstellungen: 2 Aenderungen zusammengefasst, gesendet: 20 Mbit/s, "
                                                  "30 fps, Gaming an, feste Bildrate aus, Ton an, Datenrate fest")
                      .size(),
                  1u);
        ASSERT_TRUE(warten_bis([&] { return !einstellungszeilen(*a, a_vorher).empty(); }, std::chrono::seconds(10)));
        schritte(z, app_, std::chrono::milliseconds(1500));  // a second message would have arrived by now
        const auto zeilen = einstellungszeilen(*a, a_vorher);
        ASSERT_EQ(zeilen.size(), 1u) << a->protokoll();
        EXPECT_NE(zeilen[0].find("20 Mbit/s, 30 fps, Gaming an"), std::string::npos) << zeilen[0];
        EXPECT_EQ(zeilen[0].find("zusammengefasst"), std::string::npos) << zeilen[0];
        trennen_wie_der_nutzer(z.stand);
        hosteinstellungen_pflegen(app_, Uhr::now());
    }
    // Between sessions the window's session state and channel stay; here
    // each session brings its own.
    Sitzungsstand zwischen;
    Eingabekanal zwischen_kanal;
    const auto zwischendurch = [&] {
        app_.sitzung = leihen(zwischen);
        app_.eingabe = leihen(zwischen_kanal);
        hosteinstellungen_pflegen(app_, Uhr::now());
    };
    zwischendurch();
    a_vorher = einstellungszeilen(*a).size();
    {
        Zuschauersitzung z(a.get());
        ASSERT_TRUE(z.sitzung);
        app_.sitzung = leihen(z.stand);
        app_.eingabe = leihen(z.kanal);
        ASSERT_TRUE(warten_bis(
            [&] {
                z.schritt();
                hostangaben_uebernehmen(z);
                hosteinstellungen_pflegen(app_, Uhr::now());
                return !einstellungszeilen(*a, a_vorher).empty();
            },
            std::chrono::seconds(10)))
            << a->protokoll();
        const auto zeilen = einstellungszeilen(*a, a_vorher);
        EXPECT_NE(zeilen[0].find("20 Mbit/s, 30 fps, Gaming an"), std::string::npos) << zeilen[0];
        trennen_wie_der_nutzer(z.stand);
        hosteinstellungen_pflegen(app_, Uhr::now());
    }
    zwischendurch();
    {
        Zuschauersitzung z(b.get());
        ASSERT_TRUE(z.sitzung);
        app_.sitzung = leihen(z.stand);
        app_.eingabe = leihen(z.kanal);
        schritte(z, app_, std::chrono::milliseconds(2000));
        // Host b has no entry: it is asked for the automatic rate as well.
        ASSERT_FALSE(einstellungszeilen(*b).empty()) << b->protokoll();
        EXPECT_NE(einstellungszeilen(*b)[0].find("Einstellungen: Datenrate automatisch ("), std::string::npos)
            << einstellungszeilen(*b)[0];
        for (const std::string& zeile : einstellungszeilen(*b))
            EXPECT_EQ(zeile.find("30 fps, Gaming an"), std::string::npos) << zeile;
        EXPECT_EQ(app_.einstellungen.hosts.size(), 1u);
        trennen_wie_der_nutzer(z.stand);
        hosteinstellungen_pflegen(app_, Uhr::now());
    }
    zwischendurch();
}

}  // namespace
}  // namespace vx::test
