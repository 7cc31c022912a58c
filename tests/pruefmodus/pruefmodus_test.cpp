// The console test session as a user runs it: `vexandrial --headless
// 127.0.0.1:P --passwort -` against the real host engine in a child process
// on loopback (its own home, its own Xvfb). It connects with the password
// from standard input, prints the status line every 3 s with live values,
// describes its display to each session once, and when the host goes away
// and comes back the supervisor reconnects.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "draht/draht.h"
#include "host/service/kanal.h"
#include "host/vx_host.h"
#include "plattform/dispatch.h"
#include "plattform/krypto.h"
#include "src/konsole/pruefmodus.h"
#include "src/verbindung/hosts.h"
#include "src/verbindung/zugangsphase.h"
#include "tests/werkzeug/hostkind.h"
#include "tests/werkzeug/kindprozess.h"
#include "tests/werkzeug/netz.h"
#include "tests/werkzeug/testhilfe.h"
#include "tests/werkzeug/xserver.h"
#include "tests/werkzeug/warten.h"

namespace vx::test {
namespace {

using namespace std::chrono_literals;

// The host engine in a child of this test program; it ends as a crash
// would once the file "abbruch" appears in its home.
TEST(Hostprozess, Laeuft) {
    hostkind_dienen([] { return std::filesystem::exists(std::filesystem::path(std::getenv("HOME")) / "abbruch"); });
}

Hostkind host_starten(const Heim& heim, const Xvfb& x, uint16_t port) {
    std::filesystem::remove(heim.heim() / "abbruch");
    auto umgebung = heim.umgebung();
    umgebung["DISPLAY"] = x.anzeige();
    return hostkind_starten(port, umgebung, 30s);
}

// A status line with live values, and whether it shows decoded pictures of a
// known codec (the host streams its screen).
struct Statuszeile {
    bool zeile = false, mit_bild = false;
};

Statuszeile statuszeile(const std::string& z) {
    const size_t ziffern = z.find_first_not_of("0123456789");
    Statuszeile s;
    s.zeile = ziffern > 0 && ziffern != std::string::npos && z.compare(ziffern, 13, "s | decodiert") == 0 &&
              z.find(" | Codec ") != std::string::npos && z.find(" Mbit/s | Vollbilder ") != std::string::npos;
    s.mit_bild = s.zeile && z.compare(ziffern, 15, "s | decodiert 0") != 0 && z.find(" | Codec ? ") == std::string::npos;
    return s;
}

constexpr const char* ANZEIGE_ZEILE = "IN_ANZEIGE an den Host: Schirm HDR, Darstellung ja, Wunsch Automatisch, "
                                      "Weiss 203 nit, Spitze 1000 nit, Vollbild 600 nit, Kopfraum 4.93/4.93";

// Whether the viewer's log shows session `n` (counted from 1) under way: its
// decoder, its display description, and two status ticks after that
// description, in which a description sent every tick would show again. The
// first session must also have shown a picture.
bool sitzung_laeuft(const std::string& protokoll, size_t n) {
    if (vorkommen(protokoll, "Decoder: libavcodec") < n || vorkommen(protokoll, ANZEIGE_ZEILE) < n) return false;
    size_t pos = 0;
    for (size_t i = 0; i < n; ++i) pos = protokoll.find(ANZEIGE_ZEILE, i == 0 ? 0 : pos + 1);
    bool bild = false;
    std::istringstream alle(protokoll);
    for (std::string z; std::getline(alle, z);) bild = bild || statuszeile(z).mit_bild;
    size_t ticks = 0;
    std::istringstream danach(protokoll.substr(pos));
    for (std::string z; std::getline(danach, z);) ticks += statuszeile(z).zeile;
    return bild && ticks >= 2;
}

TEST(Pruefmodus, KonsolensitzungGegenDenEchtenHostMitNeuverbindung) {
    if (im_hostkind()) GTEST_SKIP();
    Xvfb x;
    Heim host_heim, zuschauer_heim;
    const uint16_t port = freies_portpaar();
    Hostkind host = host_starten(host_heim, x, port);
    ASSERT_FALSE(host.passwort.empty());

    // The viewer runs until the test has seen both sessions under way (or a
    // generous limit for a loaded machine has passed).
    auto umgebung = zuschauer_heim.umgebung();
    Kindergebnis r;
    std::atomic<bool> genug{false};
    std::thread zuschauer([&, eingabe = host.passwort + "\n"] {
        r = kind_laufen(::vx::test::programm(),
                        {"--headless", "127.0.0.1:" + std::to_string(port), "--passwort", "-", "--ohne-maus",
                         "--hdr-schirm", "hdr"},
                        umgebung, eingabe, 300s, [&] { return genug.load(); });
    });
    // Once the viewer's session runs the host dies without a goodbye and
    // comes back 3 s later on the same port. Host children are started on
    // this thread: their parent-death signal fires when the forking thread
    // ends, not the process.
    const auto protokoll_pfad = zuschauer_heim.daten() / "protokoll.txt";
    const bool erste = warten_bis([&] { return sitzung_laeuft(datei_lesen(protokoll_pfad), 1); }, 120s);
    std::ofstream(host_heim.heim() / "abbruch") << "1";
    host.kind->beenden();
    std::this_thread::sleep_for(3s);
    host = host_starten(host_heim, x, port);
    const bool zweite = erste && warten_bis([&] { return sitzung_laeuft(datei_lesen(protokoll_pfad), 2); }, 120s);
    genug = true;
    zuschauer.join();
    host.kind->beenden();
    const std::string& aus = r.aus;
    const std::string protokoll = datei_lesen(protokoll_pfad);
    SCOPED_TRACE(aus + "\n--- Standardfehler ---\n" + r.fehler + "\n--- Protokoll ---\n" + protokoll);
    ASSERT_TRUE(erste);
    ASSERT_TRUE(zweite);
    EXPECT_TRUE(r.abgebrochen);  // a host that keeps the connection: the session runs on
    EXPECT_EQ(aus.rfind("Decoderwunsch: auto\n", 0), 0u);
    // Status lines every 3 s, from live data once connected.
    size_t zeilen = 0, mit_bild = 0;
    std::istringstream s(aus);
    for (std::string z; std::getline(s, z);) {
        const Statuszeile st = statuszeile(z);
        zeilen += st.zeile;
        mit_bild += st.mit_bild;
    }
    EXPECT_GE(zeilen, 4u);
    EXPECT_GE(mit_bild, 1u);
    EXPECT_NE(aus.find("Host meldet Faehigkeiten"), std::string::npos);
    // The clock alignment stands and splits the delay of live pictures.
    EXPECT_NE(aus.find(" | Verzoegerung "), std::string::npos);
    // Both sessions: the password once, then the known device again.
    EXPECT_GE(vorkommen(protokoll, "Decoder: libavcodec"), 2u);
    // The display description reached each session once, not every tick.
    EXPECT_LE(vorkommen(protokoll, ANZEIGE_ZEILE), vorkommen(protokoll, "Decoderliste (Nachricht 3)"));
}

// Whether a status line of the log shows decoded pictures.
bool bild_gezeigt(const std::string& protokoll) {
    std::istringstream zeilen(protokoll);
    for (std::string z; std::getline(zeilen, z);)
        if (statuszeile(z).mit_bild) return true;
    return false;
}

// A name whose first address refuses: with "::1 localhost" first in the
// hosts file, as Debian writes it, `localhost:P` reaches the host, which
// listens on IPv4 only, on both channels. The viewer runs in a mount
// namespace of its own whose /etc/hosts reads so.
TEST(Pruefmodus, LocalhostMitIpv6ZuerstErreichtDenHost) {
    if (im_hostkind()) GTEST_SKIP();
    TempOrdner ordner;
    const std::string hosts = (ordner.pfad() / "hosts").string();
    std::ofstream(hosts) << "::1 localhost\n127.0.0.1 localhost\n";
    const std::vector<std::string> eigene_hosts = {"-m", "--propagation", "private", "/bin/sh", "-c",
                                                   "mount --bind \"$0\" /etc/hosts && exec \"$@\"", hosts};
    auto mit = [&](std::vector<std::string> befehl) {
        std::vector<std::string> a = eigene_hosts;
        a.insert(a.end(), befehl.begin(), befehl.end());
        return a;
    };
    const Kindergebnis probe = kind_laufen("/usr/bin/unshare", mit({"getent", "ahosts", "localhost"}), {}, "", 30s);
    if (probe.status != 0 || probe.aus.rfind("::1 ", 0) != 0)
        GTEST_SKIP() << "no mount namespace of the test's own here: " << probe.aus << probe.fehler;

    Xvfb x;
    Heim host_heim, zuschauer_heim;
    const uint16_t port = freies_portpaar();
    Hostkind host = host_starten(host_heim, x, port);
    ASSERT_FALSE(host.passwort.empty());
    const auto protokoll_pfad = zuschauer_heim.daten() / "protokoll.txt";
    const auto host_protokoll = host_heim.daten() / "host-protokoll.txt";
    auto verbunden = [&] {
        return bild_gezeigt(datei_lesen(protokoll_pfad)) &&
               datei_lesen(host_protokoll).find("Eingabekanal verbunden") != std::string::npos;
    };
    const Kindergebnis r = kind_laufen("/usr/bin/unshare",
                                       mit({::vx::test::programm(), "--headless", "localhost:" + std::to_string(port),
                                            "--passwort", "-", "--ohne-maus"}),
                                       zuschauer_heim.umgebung(), host.passwort + "\n", 180s, verbunden);
    host.kind->beenden();
    const std::string protokoll = datei_lesen(protokoll_pfad);
    SCOPED_TRACE(r.aus + "\n--- Standardfehler ---\n" + r.fehler + "\n--- Protokoll ---\n" + protokoll);
    EXPECT_TRUE(r.abgebrochen);  // stopped once connected, not ended by itself
    EXPECT_TRUE(bild_gezeigt(protokoll));
    EXPECT_NE(datei_lesen(host_protokoll).find("Eingabekanal verbunden"), std::string::npos);
    EXPECT_EQ(protokoll.find("Verbindung zu localhost:"), std::string::npos);
}

TEST(Pruefmodus, OhneZielMeldetNichtVerbunden) {
    if (im_hostkind()) GTEST_SKIP();
    Heim heim;
    // The session runs until it is stopped; the first status line comes 3 s
    // after a start that took over 5 s on a loaded machine.
    const Kindergebnis r = kind_laufen(::vx::test::programm(), {"--headless"}, heim.umgebung(), "", 30s);
    EXPECT_TRUE(r.abgebrochen);
    EXPECT_NE(r.aus.find("3s | decodiert 0 (0.0/s) | Codec ? | Strom ? |"), std::string::npos) << r.aus;
    EXPECT_NE(r.aus.find("| Decoder - | nicht verbunden |"), std::string::npos) << r.aus;
    EXPECT_NE(r.aus.find("Eingabekanal: 0 gesendet | Host meldet: None"), std::string::npos) << r.aus;
}

TEST(Pruefmodus, AbgelehnterHostEndetMitStatus1) {
    if (im_hostkind()) GTEST_SKIP();
    Heim heim;
    const uint16_t port = freies_portpaar();  // nobody listens
    const Kindergebnis r =
        kind_laufen(::vx::test::programm(), {"--headless", "127.0.0.1:" + std::to_string(port)}, heim.umgebung(), "", 60s);
    EXPECT_FALSE(r.abgebrochen);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.aus.find("Verbindung beendet, die Meldung bleibt - Ende des Pruefmodus\n"), std::string::npos) << r.aus;
}

// A host whose key differs from the one remembered for its address and
// that admits this device by a click alone: the outcome lasts, so the
// console session ends with status 1 instead of printing status lines
// without a target.
TEST(Pruefmodus, NeueIdentitaetDesHostsEndetMitStatus1) {
    if (im_hostkind()) GTEST_SKIP();
    Heim heim;
    Lauscher lauscher;
    const std::string ziel = "127.0.0.1:" + std::to_string(lauscher.port());
    krypto::Schluessel32 alt{}, geheim{};
    krypto::zufall(alt);
    krypto::zufall(geheim);
    std::filesystem::create_directories(heim.daten());
    std::ofstream(heim.daten() / "hosts.txt") << hostzeile_formatieren(hosteintrag_bauen(alt, ziel, "Studio"));

    // The host: the handshake with its new key, "VXA1" with the access
    // request offering the password and the allow prompt, at once the
    // result "allowed", then it waits for the viewer to close.
    std::thread host([&] {
        Fd s = lauscher.annehmen(30000);
        if (s.get() < 0) return;
        host::KanalZeiger k(vx_chan_anlegen());
        const auto prolog = als_bytes(draht::PROLOG_BILD);
        if (host::kanal_annehmen(k.get(), s.get(), geheim.data(), prolog.data(), prolog.size(), 5000) != 0) return;
        Zugangsnachricht noetig;
        noetig.art = Zugangsnachricht::Art::Noetig;
        noetig.flags = draht::ZUGANG_FLAG_PASSWORT | draht::ZUGANG_FLAG_ZULASSEN;
        noetig.hostname = "Studio";
        Zugangsnachricht ergebnis;
        ergebnis.art = Zugangsnachricht::Art::Ergebnis;
        ergebnis.ergebnis = draht::ZUGANG_ZUGELASSEN;
        Bytes b{'V', 'X', 'A', '1'};
        for (const Bytes& n : {zugangsnachricht_bauen(noetig), zugangsnachricht_bauen(ergebnis)})
            b.insert(b.end(), n.begin(), n.end());
        vx_teil t{b.data(), b.size()};
        vx_chan_send(k.get(), &t, 1);
        uint8_t rest;
        (void)vx_chan_read_frist(k.get(), &rest, 1, 30000);
    });
    const Kindergebnis r = kind_laufen(::vx::test::programm(), {"--headless", ziel}, heim.umgebung(), "", 60s);
    host.join();
    EXPECT_FALSE(r.abgebrochen) << r.aus;
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.aus.find("hat eine neue Identitaet und wurde nur am Host zugelassen"), std::string::npos) << r.aus;
    EXPECT_NE(r.aus.find("Verbindung beendet, die Meldung bleibt - Ende des Pruefmodus\n"), std::string::npos) << r.aus;
}

// A port beyond 65535 is refused before anything connects, with the
// address error in the log lines and the status line; the port the number
// would wrap onto hears nothing.
TEST(Pruefmodus, PortUeber65535WirdVorDemVerbindenAbgelehnt) {
    if (im_hostkind()) GTEST_SKIP();
    Heim heim;
    Lauscher lauscher;
    const std::string ziel = "127.0.0.1:" + std::to_string(lauscher.port() + 65536);
    const auto protokoll = heim.daten() / "protokoll.txt";
    const Kindergebnis r = kind_laufen(::vx::test::programm(), {"--headless", ziel}, heim.umgebung(), "", 60s, [&] {
        return datei_lesen(protokoll).find("| Fehler Some(") != std::string::npos;
    });
    EXPECT_TRUE(r.abgebrochen);
    EXPECT_NE(r.aus.find("Verbindung: Adresse " + ziel + ": Port nicht zwischen 1 und 65535\n"), std::string::npos)
        << r.aus;
    EXPECT_NE(r.aus.find("| Fehler Some(\"ErrorAddress: "), std::string::npos) << r.aus;
    EXPECT_LT(lauscher.annehmen(0).get(), 0);
}

// Runs `--benchmark 3` with `auswahl` against a host child until the viewer
// ends by itself.
struct Benchmarklauf {
    Kindergebnis r;
    std::string tabelle_datei, host_protokoll;
};

// The settings the host applied, in the order of its log: each "Einstellungen: "
// line's values, also when it merged several changes into one.
std::vector<std::string> angewandte_einstellungen(const std::string& host_protokoll) {
    std::vector<std::string> r;
    std::istringstream zeilen(host_protokoll);
    for (std::string z; std::getline(zeilen, z);) {
        if (!z.starts_with("Einstellungen: ") || z.find("Schluesselbild nach") != std::string::npos) continue;
        const size_t zusammen = z.find("zusammengefasst, uebernommen: ");
        r.push_back(zusammen == std::string::npos ? z.substr(15) : z.substr(zusammen + 30));
    }
    return r;
}

bool automatisch(const std::string& einstellung) { return einstellung.starts_with("Datenrate automatisch"); }

// The fixed data rate the host's first encoder session opened with, whole
// Mbit/s as its settings lines name it ("150" from "..., 150.0 Mbit/s, ..."),
// or empty.
std::string erste_encoderrate(const std::string& host_protokoll) {
    const size_t zeile = host_protokoll.find("\nEncoder: Kandidat ");
    if (zeile == std::string::npos) return {};
    const size_t mbit = host_protokoll.find(" Mbit/s", zeile);
    const size_t anfang = host_protokoll.rfind(", ", mbit);
    if (mbit == std::string::npos || anfang == std::string::npos || anfang < zeile) return {};
    const std::string zahl = host_protokoll.substr(anfang + 2, mbit - anfang - 2);
    return zahl.substr(0, zahl.find('.'));
}

// Whether the host's last settings keep the automatic data rate.
bool zuletzt_automatisch(const std::string& host_protokoll) {
    const auto e = angewandte_einstellungen(host_protokoll);
    return !e.empty() && automatisch(e.back());
}

Benchmarklauf benchmark_laufen(const std::string& auswahl) {
    Xvfb x;
    Heim host_heim, zuschauer_heim;
    const uint16_t port = freies_portpaar();
    Hostkind host = host_starten(host_heim, x, port);
    Benchmarklauf l;
    l.r = kind_laufen(::vx::test::programm(),
                      {"--headless", "127.0.0.1:" + std::to_string(port), "--passwort", "-", "--ohne-maus",
                       "--benchmark", "3", "--benchmark-auswahl", auswahl},
                      zuschauer_heim.umgebung(), host.passwort + "\n", 300s);
    // The host sees the test picture end and applies the settings the run
    // restores before it is asked to end; on a busy machine either may come
    // last.
    if (l.r.status == 0)
        warten_bis([&] {
            const std::string p = datei_lesen(host_heim.daten() / "host-protokoll.txt");
            return p.find("Testbild aus") != std::string::npos && zuletzt_automatisch(p);
        }, 30s);
    host.kind->beenden();
    l.tabelle_datei = datei_lesen(zuschauer_heim.daten() / "benchmark.txt");
    l.host_protokoll = datei_lesen(host_heim.daten() / "host-protokoll.txt");
    return l;
}

// One step of H.264 at 20 Mbit/s and 30 fps: the start line, the step's
// line with its verdict, the table on standard output and byte for byte in
// benchmark.txt, status 0, and the host streamed its test picture for it.
TEST(Pruefmodus, BenchmarkGegenDenEchtenHost) {
    if (im_hostkind()) GTEST_SKIP();
    const Benchmarklauf l = benchmark_laufen("4:20:30");
    const std::string& aus = l.r.aus;
    SCOPED_TRACE(aus + "\n--- Standardfehler ---\n" + l.r.fehler + "\n--- Host ---\n" + l.host_protokoll);
    ASSERT_FALSE(l.r.abgebrochen);
    EXPECT_EQ(l.r.status, 0);
    EXPECT_NE(aus.find("Benchmark gestartet: 1 Schritte, 3 s je Schritt\n"), std::string::npos);
    EXPECT_NE(aus.find("Benchmark: 1 Schritte, 3 s je Schritt, Testbild an\n"), std::string::npos);
    const size_t schritt = aus.find("Benchmark 1/1: H.264 High, 30 fps, 20 Mbit/s: ");
    ASSERT_NE(schritt, std::string::npos);
    const std::string zeile = aus.substr(schritt, aus.find('\n', schritt) - schritt);
    const bool urteil = zeile.ends_with(" - bestanden") || zeile.ends_with(" - nicht bestanden") ||
                        zeile.ends_with(": gescheitert (Codecwechsel oder Einstellung blieb aus)");
    EXPECT_TRUE(urteil) << zeile;
    std::printf("%s\n", zeile.c_str());

    const size_t tabelle = aus.find("\nVexandrial Benchmark - Host 127.0.0.1:");
    ASSERT_NE(tabelle, std::string::npos);
    EXPECT_EQ(aus.substr(tabelle + 1), l.tabelle_datei);
    EXPECT_NE(l.tabelle_datei.find("\nH.264 High                 30        20 "), std::string::npos);

    const size_t an = l.host_protokoll.find("Testbild an: ");
    ASSERT_NE(an, std::string::npos);
    EXPECT_NE(l.host_protokoll.find("Testbild aus", an), std::string::npos);

    // The settings the host applied. The console sends none of its own
    // before the run; the only ones that may come first are the host's own
    // values with the automatic data rate, sent when the viewer asked for a
    // key picture or lowered its frame rate. Then come the run's settings,
    // and last the host's values from before the run with the automatic
    // data rate the input channel holds. (The test picture goes on and off
    // on the host's capture queue, settings on a queue of their own: their
    // lines need not come in the order they were sent.)
    const auto einstellungen = angewandte_einstellungen(l.host_protokoll);
    ASSERT_FALSE(einstellungen.empty());
    const std::string schritt_werte = "20 Mbit/s, 30 fps, Gaming aus, feste Bildrate an, Ton an";
    const auto eigene = std::find_if(einstellungen.begin(), einstellungen.end(),
                                     [&](const std::string& e) { return e.starts_with(schritt_werte); });
    if (!zeile.ends_with(": gescheitert (Codecwechsel oder Einstellung blieb aus)")) {
        EXPECT_NE(eigene, einstellungen.end());
    }
    for (auto e = einstellungen.begin(); e != eigene && e != einstellungen.end(); ++e)
        EXPECT_TRUE(automatisch(*e)) << *e;
    const std::string& zuletzt = einstellungen.back();
    EXPECT_TRUE(automatisch(zuletzt)) << zuletzt;
    const std::string rate = erste_encoderrate(l.host_protokoll);
    ASSERT_FALSE(rate.empty());
    EXPECT_NE(zuletzt.find(", fest " + rate + "), "), std::string::npos) << zuletzt;
    EXPECT_NE(zuletzt.find(", Gaming aus, feste Bildrate aus, Ton an"), std::string::npos) << zuletzt;
}

// A selection naming no candidate of the host ends at once with status 1.
TEST(Pruefmodus, BenchmarkOhneBekanntenCodec) {
    if (im_hostkind()) GTEST_SKIP();
    const Benchmarklauf l = benchmark_laufen("9,300");
    SCOPED_TRACE(l.r.aus + "\n--- Standardfehler ---\n" + l.r.fehler);
    ASSERT_FALSE(l.r.abgebrochen);
    EXPECT_EQ(l.r.status, 1);
    EXPECT_NE(l.r.aus.find("Benchmark: kein verfuegbarer Codec in der Koennensliste\n"), std::string::npos);
    EXPECT_TRUE(l.tabelle_datei.empty());
}

// The benchmark starts only once the host has said all a step is measured
// against: its codec list (an empty one waits, it does not end the run),
// the stream, its settings in force and its load. A run started before the
// settings arrived took the host's defaults for the values it restores at
// its end.
TEST(Pruefmodus, BenchmarkWartetAufDieAngabenDesHosts) {
    struct Fall {
        const char* name;
        std::function<void(Sitzungsstand&)> aendern;
        bool bereit;
    };
    const std::vector<Fall> faelle = {
        {"alles da", [](Sitzungsstand&) {}, true},
        {"ohne Faehigkeiten", [](Sitzungsstand& s) { s.faehigkeiten_bekannt = false; }, true},
        {"nicht verbunden", [](Sitzungsstand& s) { s.verbunden = false; }, false},
        {"leere Codecliste", [](Sitzungsstand& s) { s.kandidaten.clear(); }, false},
        {"ohne Strombeschreibung", [](Sitzungsstand& s) { s.strombeschreibung.reset(); }, false},
        {"ohne Einstellungen", [](Sitzungsstand& s) { s.hostwerte_bekannt = false; }, false},
        {"ohne Lastbericht", [](Sitzungsstand& s) { s.hostlast_bekannt = false; }, false},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        Sitzungsstand s;
        s.verbunden = true;
        s.faehigkeiten_bekannt = true;
        KandidatEintrag k;
        k.name = "H.264 High";
        k.nutzbar = true;
        k.index = 4;
        s.kandidaten = {k};
        s.strombeschreibung = Strombeschreibung{};
        s.hostwerte_bekannt = true;
        s.hostlast_bekannt = true;
        f.aendern(s);
        EXPECT_EQ(benchmark_bereit(s), f.bereit);
    }
}

TEST(Pruefmodus, HostwerteText) {
    EXPECT_EQ(hostwerte_text(std::nullopt), "None");
    Hostwerte w;
    w.datenrate_mbit = 25;
    w.bildrate = 60;
    w.ton = 1;
    w.datenrate_auto = 1;
    EXPECT_EQ(hostwerte_text(w), "Some((25, 60, false, false, true, true))");
}

}  // namespace
}  // namespace vx::test
