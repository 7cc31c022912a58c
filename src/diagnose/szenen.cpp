#include "src/diagnose/szenen.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "host/vx_host.h"
#include "src/oberflaeche/sitzungsmenue.h"
#include "src/oberflaeche/wertetexte.h"
#include "src/oberflaeche/widgets.h"
#include "src/steuerung/tafelfenster.h"
#include "src/verbindung/meldung.h"

namespace vx {

namespace {

// A fixed point of the monotonic clock, so notices, waits and blinking come
// out the same in every run.
const Zeitpunkt FESTE_ZEIT = Zeitpunkt{} + std::chrono::hours(1000);

constexpr uint32_t MUSTER_ID = 482913075;
constexpr std::string_view ERSTER_HOST = "Arbeitszimmer-PC";
constexpr std::string_view ERSTE_ADRESSE = "192.168.178.23";
constexpr std::string_view ZWEITER_HOST = "mediacenter.local";

Netzadresse v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
    Netzadresse n;
    n.ip[0] = a;
    n.ip[1] = b;
    n.ip[2] = c;
    n.ip[3] = d;
    n.port = port;
    return n;
}

void geraet(Geraeteliste& g, std::string name, Netzadresse adresse, std::optional<uint32_t> id) {
    GefundenesGeraet e;
    e.name = std::move(name);
    e.adresse = adresse;
    e.geraete_id = id;
    e.zuletzt = FESTE_ZEIT;
    e.seit = FESTE_ZEIT - std::chrono::seconds(30);
    g.geraete[adresse.text()] = e;
}

// The two remembered hosts every home-page scene lists, and `weitere` more
// found on the network.
void beispielhosts(Szene& s, int weitere) {
    geraet(s.dienste.geraete_, std::string(ERSTER_HOST), v4(192, 168, 178, 23, 9001), MUSTER_ID);
    geraet(s.dienste.geraete_, std::string(ZWEITER_HOST), v4(192, 168, 178, 40, 9001), std::nullopt);
    HostEintrag a{"192.168.178.23:9001", std::string(ERSTER_HOST), {}, MUSTER_ID};
    HostEintrag b{"192.168.178.40:9001", std::string(ZWEITER_HOST), {}, 0};
    s.app.bekannte_hosts = {a, b};
    const char* namen[] = {"Atelier", "Büro Nord", "Dachboden", "Labor", "Werkstatt"};
    for (int i = 0; i < weitere && i < 5; ++i)
        geraet(s.dienste.geraete_, namen[i], v4(192, 168, 178, uint8_t(50 + i), 9001), 100000000u + uint32_t(i) * 7919u);
}

Meldung meldung(TextKennung k, std::string_view n = {}) {
    Meldung m;
    m.kennung = k;
    if (!n.empty()) m.werte.emplace_back("{n}", std::string(n));
    return m;
}

using Bauen = void (*)(Szene&, const Sprache&, const Szenenname&);

// Home page.

void start(Szene&, const Sprache&, const Szenenname&) {}

void startzeile(Szene& s, const Sprache&, const Szenenname&) { s.zeigerziel = Zeigerziel::ErsteListenzeile; }

void startrollen(Szene& s, const Sprache&, const Szenenname&) {
    beispielhosts(s, 5);
    s.app.listen_versatz = 2;
}

void startfreigabe(Szene& s, const Sprache&, const Szenenname&) { s.dienste.rolle_->freigabe_laeuft = true; }

// The own role's block with its start-at-login row blocked: the program is
// not installed where a login item can start it, so the row is muted and
// carries its note.
void startgesperrt(Szene& s, const Sprache&, const Szenenname&) { s.dienste.anmeldung_ = 0; }

void startbeenden(Szene& s, const Sprache&, const Szenenname&) { s.dienste.menueleiste_ = false; }

void sprachwahl(Szene& s, const Sprache&, const Szenenname&) { s.app.sprachliste_offen = true; }

void idfehlt(Szene& s, const Sprache&, const Szenenname&) {
    Meldung m = meldung(TextKennung::MsgIdNotFound);
    m.werte.emplace_back("{i}", "482 913 075");
    s.dienste.sitzung_.hinweis = m;
}

void beendet(Szene& s, const Sprache&, const Szenenname&) {
    s.dienste.sitzung_.hinweis = sitzungsende_text(0, ERSTER_HOST, ERSTE_ADRESSE);
}

void veraltet(Szene& s, const Sprache&, const Szenenname&) {
    s.dienste.sitzung_.hinweis = meldung(TextKennung::MsgHostOutdated, ZWEITER_HOST);
}

void entfernt(Szene& s, const Sprache&, const Szenenname&) {
    s.dienste.sitzung_.hinweis = meldung(TextKennung::MsgDeviceRemoved, ERSTER_HOST);
}

void abgelehnt(Szene& s, const Sprache&, const Szenenname&) {
    s.dienste.sitzung_.hinweis = meldung(TextKennung::MsgRefused, ERSTER_HOST);
}

void abgeloest(Szene& s, const Sprache&, const Szenenname&) {
    s.dienste.sitzung_.hinweis = meldung(TextKennung::SessionTakenOver);
}

void fingerabdruck(Szene& s, const Sprache&, const Szenenname&) {
    Verbindungsfehler f;
    f.art = Verbindungsfehler::AnderesGeraet{MUSTER_ID, 734021956, std::string(ERSTE_ADRESSE)};
    s.dienste.sitzung_.hinweis = fehler_meldung(f);
}

void freigabefehler(Szene& s, const Sprache&, const Szenenname&) {
    s.app.hinweis = AppHinweis{meldung(TextKennung::MsgShareFailed), FESTE_ZEIT};
}

// The connection-status panel while connecting.
void verbinden(Szene& s, const Sprache&, const Szenenname&) {
    s.app.seite = Seite::Sitzung;
    s.app.adresse = ERSTE_ADRESSE;
}

// The status panel under the access dialog, in the dialog's states.
void zugang(Szene& s, const Sprache&, const Szenenname& n) {
    const std::string_view art = n.name;
    s.app.seite = Seite::Sitzung;
    s.app.adresse = ERSTE_ADRESSE;
    s.dienste.sitzung_.vergleichscode_text = "318 604";
    Zugangsfrage f;
    f.hostname = ERSTER_HOST;
    f.vergleichscode = "318 604";
    f.geraete_id = MUSTER_ID;
    f.zulassen_angeboten = 1;
    f.frage = Zulassfrage::AufBitte;
    s.app.passwort = "geheim";
    s.app.schreibmarke = 6;
    if (art == "zugangalt") {
        f.frage = Zulassfrage::OhneBitte;
    } else if (art == "zugangneu") {
        f.zulassen_angeboten = 0;
        f.neue_identitaet = 1;
        f.phase = Zugangsschritt::Pruefung;
        s.app.passwort = "Sonnenblume";
        s.app.schreibmarke = 11;
        s.app.passwort_zeigen = true;
    } else if (art == "zugangbitte") {
        f.frage = Zulassfrage::Erbeten;
        s.app.passwort.clear();
    } else if (art == "zugangfalsch") {
        f.frage = Zulassfrage::Entfallen;
        f.phase = Zugangsschritt::Falsch;
        f.fehlversuche = 1;
        s.app.passwort.clear();
    } else if (art == "zugangwarten") {
        f.frage = Zulassfrage::Entfallen;
        f.phase = Zugangsschritt::Falsch;
        f.fehlversuche = 5;
        f.frist = FESTE_ZEIT + std::chrono::seconds(20);
        s.app.passwort = "geheim1";
        s.app.schreibmarke = 7;
    } else if (art == "zugangschluessel") {
        f.alter_schluessel = 1;
        s.app.passwort.clear();
    }
    s.app.schreibmarke = std::min(s.app.schreibmarke, s.app.passwort.size());
    s.app.gemerkter_versuch = f.fehlversuche;
    s.dienste.sitzung_.zugangsfrage = f;
}

// The Updates page with an update found that can be installed, or with
// "updatesaus" as this build shows it: no updater.
void updates(Szene& s, const Sprache&, const Szenenname& n) {
    s.app.seite = Seite::Updates;
    s.dienste.einstellungen_.updates_pruefen = true;
    s.dienste.einstellungen_.updates_auto = false;
    if (n.name == "updatesaus") {
        s.app.updates.status = TextKennung::UpdatesUnavailable;
        return;
    }
    s.app.updates.version = "3.2.0";
    s.app.updates.status = TextKennung::UpdatesAvailable;
    s.app.updates.installierbar = true;
}

// Access before sign-in, set up by this account with sharing on: a known
// device chosen, a known one not chosen, and one this account no longer
// lists.
void voranmeldung(Szene& s, const Sprache&, const Szenenname&) {
    s.app.seite = Seite::VorAnmeldung;
    VorAnmeldungStand& v = s.app.vor_anmeldung;
    v.geraete = {{std::string(ERSTER_HOST), MUSTER_ID, true, true},
                 {std::string(ZWEITER_HOST), 561408237, true, false},
                 {"Laptop Werkstatt", 100007919, false, false}};
    v.eigene_id = 734021956;  // this computer, as the home page shows it
    v.eingerichtet = v.eigenes_konto = v.freigabe_an = true;
}

// The first-start wizard: its first page, or the usage page.
void erststart(Szene& s, const Sprache& sprache, const Szenenname& n) {
    s.app.erststart_stand = Erststartstand{};
    if (n.name == "erststartwahl")
        s.app.erststart_stand->seite = ErststartSeite::Wahl;
    else
        s.app.erststart_stand->deutsch = sprache.code == "de";
}

// Over the picture.

void sitzung_mit_bild(Szene& s) {
    s.ueber_bild = true;
    s.app.seite = Seite::Sitzung;
    s.app.prozessorbild = true;
    s.app.adresse = ERSTE_ADRESSE;
}

// Two file-transfer notices as the session's report slots hold them:
// sending runs and receiving has finished, or both ended in failures.
void dateien(Szene& s, const Sprache&, const Szenenname& n) {
    sitzung_mit_bild(s);
    Dateislot senden, empfangen;
    senden.zahlen = {1'250'000, 3'100'000, 1, 2, 2, 2, 0};
    empfangen.zahlen = {2'600'000, 2'600'000, 1, 1, 1, 1, 1};
    empfangen.phase = Dateiphase::Fertig;
    empfangen.zeit = s.dienste.jetzt_;
    if (n.name == "dateienfehler") {
        senden.phase = empfangen.phase = Dateiphase::Problem;
        senden.zeit = s.dienste.jetzt_;
        senden.stand = dateien::Dateistand{dateien::Dateistand::Art::VerbindungWeg};
        empfangen.zahlen.erledigt = 400'000;
        empfangen.stand = dateien::Dateistand{dateien::Dateistand::Art::Abgelehnt, "zu wenig Platz", 3};
    }
    s.dienste.sitzung_.dateislots = {senden, empfangen};
}

// The message box with a no-picture text chosen by the number.
void hinweis(Szene& s, const Sprache&, const Szenenname& n) {
    sitzung_mit_bild(s);
    static constexpr std::array<TextKennung, 6> NACH_ZAHL = {
        TextKennung::NoDisplayNoMonitor,     TextKennung::NoDisplayLocked,         TextKennung::NoDisplayDisconnected,
        TextKennung::NoDisplayRemoteDesktop, TextKennung::NoDisplaySecureDesktop, TextKennung::HostEncoderStalled};
    TextKennung k = TextKennung::NoDisplaySecureDesktop;
    if (n.zahl)
        k = *n.zahl >= 1 && *n.zahl <= NACH_ZAHL.size() ? NACH_ZAHL[*n.zahl - 1] : TextKennung::NoDisplay;
    else if (n.zusatz == "+")
        k = TextKennung::NoDisplay;
    s.dienste.sitzung_.lagekennung = k;
}

// An HDR10 stream as the host describes it: PQ in BT.2020, 10 bit, peak
// 1000 nit, SDR white 203 nit.
void hdr10(Strombeschreibung& b) {
    b.hdr_marke = 0;
    b.transfer = 16;
    b.primaer = 9;
    b.matrix = 9;
    b.zehn_bit = 1;
    b.weiss = 203;
    b.mastering_max = 1000;
    b.max_cll = 1000;
    b.hdr_grund = 0;
}

// An SDR stream as the host describes it before this window told it about
// its screen: BT.709, reason 7.
void sdr_vor_der_anzeige(Strombeschreibung& b) {
    b.hdr_marke = 1;
    b.transfer = b.primaer = b.matrix = 1;
    b.hdr_grund = 7;
}

// A running HEVC session with the statistics panel over it and sample
// figures; ":N" is the codec choice's reason, or for the HDR scenes the
// milliseconds since the picture turned HDR.
void statistik(Szene& s, const Sprache&, const Szenenname& n) {
    sitzung_mit_bild(s);
    const std::string& name = n.name;
    s.app.statistik_an = true;
    s.dienste.einstellungen_.nerd = name.starts_with("nerd");
    Sitzungsstand& st = s.dienste.sitzung_;
    st.verbunden = true;
    st.codec_bekannt = true;
    st.vergleichscode_text = "318 604";
    Strombeschreibung b;
    b.breite = 2560;
    b.hoehe = 1440;
    b.bildrate = 60;
    b.codec = draht::Codecklasse::Hevc;
    b.gefaltet = 0;
    if (name.ends_with("gefaltet")) {
        b.voll444 = 1;
        b.gefaltet = 1;
        b.breite = 1280;
        b.hoehe = 720;
    }
    const bool hdr = name.starts_with("sitzunghdr");
    sdr_vor_der_anzeige(b);
    if (hdr) {
        hdr10(b);
        s.dienste.fenster_.hdr_aktiv = true;
        st.helligkeit_wie_host = name == "sitzunghdrhost";
        const uint64_t ms = std::min<uint64_t>(n.zahl.value_or(1000), 1000000);
        s.app.oberflaeche.takt = ms / 8;
        s.app.hdr_tafel_seit = s.dienste.jetzt_ - std::chrono::milliseconds(ms);
    }
    st.strombeschreibung = b;
    st.kandidaten = {{"HEVC 4:4:4 10 Bit", true, true, true, true, true, false, 1},
                     {"HEVC 4:2:0 8 Bit", true, true, false, false, false, false, 2},
                     {"H.264 High", true, true, false, false, false, false, 3}};
    st.kandidat_nr = b.voll444 ? 1 : 2;
    st.codecwahl = Codecwahl{0, st.kandidat_nr, uint8_t(n.zahl && !hdr && *n.zahl <= 255 ? *n.zahl : 0), 0};
    if (st.codecwahl.grund == 7) st.codecwahl.manuell = 1;
    if (name == "sitzungamd") st.codecwahl.encoderart = 3;
    st.hostwerte = Hostwerte{50, 60, 0, 0, 1, 1};
    st.hostwerte_bekannt = true;
    st.datenrate = DatenrateHost{1, 1, 42000, 50000, 47400, 0};
    Uhrabgleich u;
    u.kodieren_ms = 4.1f;
    u.netz_ms = 2.3f;
    u.client_ms = 3.0f;
    u.gesamt_ms = 14.2f;
    u.streuung_ms = 3.4f;
    st.uhrabgleich = u;
    st.dekodierzeit_ms = 3.1f;
    st.bilder_verworfen = 3;
    st.decoder_art = 4;
    if (name == "sitzungamd") st.decoder_anlass = "AMD Radeon RX 7800 XT";
    st.hostlast = Hostlast{true, 31.f, 23.f, 11.f, 8000, 16384, 0, 4.1f, 60.f, 1};
    st.hostlast_bekannt = true;
    if (name == "sitzungangepasst") {
        Aufloesungsbericht a;
        a.angepasst = 1;
        a.vorher = {3840, 2160, 60000};
        a.nachher = {2560, 1440, 60000};
        st.aufloesungsbericht = a;
    }
    Fensterwerte& f = s.dienste.fenster_;
    for (int i = 0; i < 120; ++i) f.fps_verlauf.push_back(90.f + 25.f * float(std::sin(double(i) / 9.0)));
    f.fps = 59.8f;
    f.anzeigestand = "OpenGL · llvmpipe";
    f.takt = Taktschnappschuss{};
    f.takt->puffer_bekannt = true;
    f.takt->puffer_us = 8300;
    f.letzte_abweichung_us = 420;
    f.monitor_hz = 60.f;
    f.client_cpu = 12.4f;
    f.anzeigezeit_ms = 5.1f;
}

// A finished run of three steps: two HEVC 4:4:4 steps and H.264, each at
// 60 fps and 50 Mbit/s.
BenchmarkAnsicht beispiel_benchmark() {
    auto ergebnis = [](std::string name, uint8_t kandidat, uint8_t rang, float fps, float kette, float enc, float dec,
                       bool bestanden) {
        BenchmarkErgebnis e;
        e.name = std::move(name);
        e.kandidat = kandidat;
        e.rang = rang;
        e.soll_bildrate = 60;
        e.soll_rate = 50;
        e.bilder_je_s = fps;
        e.mbit_je_s = 41.7f;
        e.kette = kette;
        e.encoder = enc;
        e.leitung = 1.2f;
        e.decoder = dec;
        e.anzeige = 4.8f;
        e.host_cpu = 38.5f;
        e.client_cpu = 12.25f;
        e.budget = 1000.0f / 60;
        e.bestanden = bestanden;
        return e;
    };
    BenchmarkAnsicht a;
    a.anzeige_gemessen = true;
    a.phase = 4;
    a.schritte = 15;
    a.ergebnisse = {ergebnis("HEVC 4:4:4 10 Bit", 0, 4, 41.3f, 38.9f, 24.1f, 7.2f, false),
                    ergebnis("HEVC 4:4:4 8 Bit", 1, 3, 59.6f, 27.4f, 14.9f, 5.3f, true),
                    ergebnis("H.264 High", 4, 0, 59.9f, 15.8f, 5.2f, 1.6f, true)};
    a.ergebnisse[0].verworfen = 14;
    if (const auto beste = benchmark_empfehlung(a.ergebnisse)) a.empfehlung = a.ergebnisse[*beste];
    a.datei = "~/.local/share/Vexandrial/benchmark.txt";
    return a;
}

// The host's key flags for the Shortcuts tab: a Mac host with the print
// key (what this program's host announces), or with "win" a Windows host
// taking the lock command and Ctrl+Alt+Del, with "frage" waiting to be told
// this computer's keyboard, with "aufnahme" recording a new emergency exit
// while another program holds the keyboard.
void hosttasten(Szene& s, std::string_view name) {
    Sitzungsstand& st = s.dienste.sitzung_;
    Tastenwerte& t = s.dienste.tasten_;
    st.faehigkeiten.tastenleitung = true;
    st.faehigkeiten.hid_codes = true;
    if (name.find("win") != std::string_view::npos || name.find("frage") != std::string_view::npos) {
        st.hostsystem = 2;
        st.faehigkeiten.strg_alt_entf = true;
        t.tastaturtyp = 1;
        t.strg_cmd_tauschen = true;
        t.tastaturfrage = name.find("frage") != std::string_view::npos;
    } else {
        st.hostsystem = 1;
        st.faehigkeiten.drucktaste = true;
    }
    if (name.find("aufnahme") != std::string_view::npos) {
        t.notausgang_aufnahme = true;
        t.tapstatus = 2;
    }
}

// The wished display's stored name that the host does not list: three
// characters, one of them beyond ASCII.
std::string beispieltext_bauen() { return "S\u00fcd"; }

// The variants of the session menu, each setting its state where a running
// session keeps it; the HDR state of the Picture tab follows from the
// stream's description and whether the window shows it in HDR.

// On the Display tab, resting over the processor decoder choice, so that
// its hint shows.
void zeiger_ueber_decoderwahl(Szene& s) { s.zeigerziel = Zeigerziel::Prozessordecoder; }

// HDR on both sides: the host's 4:4:4 10-bit candidate carries an HDR10
// stream that this window shows in HDR.
void hdr_beidseitig(Szene& s) {
    Sitzungsstand& st = s.dienste.sitzung_;
    hdr10(*st.strombeschreibung);
    st.strombeschreibung->voll444 = 1;
    st.kandidat_nr = st.codecwahl.kandidat = 1;
    s.dienste.fenster_.hdr_aktiv = true;
}

// The same stream on a screen that shows it as SDR.
void hdr_als_sdr(Szene& s) {
    hdr_beidseitig(s);
    s.dienste.fenster_.hdr_aktiv = false;
}

// An SDR stream with this host's HDR switched off.
void hdr_aus(Szene& s) { s.dienste.sitzung_.hdr_aus = true; }

// HDR on both sides, shown with the host's brightness.
void hdr_hell(Szene& s) {
    hdr_beidseitig(s);
    s.dienste.sitzung_.helligkeit_wie_host = true;
}

// A host that folds 4:4:4 pictures on its graphics card offers the two
// folded candidates besides the others.
void gefaltet_angeboten(Szene& s) {
    Sitzungsstand& st = s.dienste.sitzung_;
    st.faehigkeiten.gpu_444 = true;
    st.kandidaten.push_back({"HEVC 4:4:4 10 Bit (GPU)", true, true, false, false, true, true, 6});
    st.kandidaten.push_back({"HEVC 4:4:4 8 Bit (GPU)", true, true, false, false, false, true, 7});
}

// The host streams at the fixed rate it was given.
void rate_fest(Szene& s) {
    Sitzungsstand& st = s.dienste.sitzung_;
    st.hostwerte.datenrate_auto = 0;
    st.datenrate = DatenrateHost{0, 0, 50000, 50000, 47400, 0};
}

// The host's controller reports the rate it chose.
void rate_automatisch(Szene& s) { s.dienste.sitzung_.datenrate = DatenrateHost{1, 1, 42000, 50000, 47400, 0}; }

// The automatic rate is wished from a host too old to have it.
void rate_automatisch_alt(Szene& s) {
    Sitzungsstand& st = s.dienste.sitzung_;
    st.faehigkeiten_bekannt = true;
    st.faehigkeiten.datenrate_auto = false;
}

// This computer decodes only 45 of the 60 pictures a second asked for, and
// the window shows what it keeps up with.
void bildrate_angepasst(Szene& s) {
    s.dienste.sitzung_.bildrate_begrenzt = 45;
    Fensterwerte& f = s.dienste.fenster_;
    f.fps = 44.8f;
    for (size_t i = 0; i < f.fps_verlauf.size(); ++i) f.fps_verlauf[i] = 44.f + 1.5f * float(std::sin(double(i) / 7.0));
}

// The host lists its one display, but the display wished for this host is
// another one: named when the host tells its stored name, unnamed from an
// older host that reports only the identifier.
void bildschirm_fehlt(Szene& s) {
    s.dienste.sitzung_.bildschirmwunsch_kennung = "v4268-m41002-s7";
    s.dienste.sitzung_.bildschirmwunsch_name = beispieltext_bauen();
}

void bildschirm_fehlt_alt(Szene& s) {
    bildschirm_fehlt(s);
    s.dienste.sitzung_.bildschirmwunsch_name.reset();
}

struct Menuevariante {
    std::string_view name;
    void (*setzen)(Szene&);
};

constexpr Menuevariante MENUEVARIANTEN[] = {
    {"hud2tip", zeiger_ueber_decoderwahl},
    {"hudhdr", hdr_beidseitig},
    {"hudhdr2", hdr_als_sdr},
    {"hudhdr3", hdr_aus},
    {"hudhell", hdr_hell},
    {"hudgefaltet", gefaltet_angeboten},
    {"hudfest", rate_fest},
    {"hudauto", rate_automatisch},
    {"hudautoalt", rate_automatisch_alt},
    {"hudangepasst", bildrate_angepasst},
    {"hudfehlt", bildschirm_fehlt},
    {"hudfehltalt", bildschirm_fehlt_alt},
};

// The session menu over a running session: "hud" shows the first tab,
// "hud2" to "hud6" the tab of that number ("hud4win", "hud4frage",
// "hud4aufnahme": the Shortcuts tab with the host keys above), and the
// variants above their tab in the state they name. ":N" sets the clock the
// menu's animations run on.
void menue(Szene& s, const Sprache& sprache, const Szenenname& n) {
    statistik(s, sprache, Szenenname{"sitzung", std::nullopt, std::nullopt});
    if (n.zahl) s.app.oberflaeche.takt = *n.zahl;
    s.app.statistik_an = false;
    s.app.menue_offen = true;
    const char z = n.name.size() > 3 ? n.name[3] : '1';
    s.app.menue_reiter = z >= '2' && z <= '6' ? uint8_t(z - '1') : 0;
    s.dienste.sitzung_.fingerabdruck = "3F9A 07C2 B1E4 5D60";
    // As our host on one screen: it takes the window's monitor size and
    // offers its one display, so the Picture tab shows both rows.
    Sitzungsstand& st = s.dienste.sitzung_;
    st.faehigkeiten.aufloesung = true;
    st.faehigkeiten.bildschirmwahl = true;
    st.bildschirme = {{"0-0-0", "Bildschirm 1", 1280, 800, 60, 1 | 2 | 4}};
    // Before the host's first rate report the stored rate shows; the
    // data-rate variants add what the host reports.
    st.datenrate.reset();
    s.dienste.tasten_.gespeichert = true;
    if (s.app.menue_reiter == 3) hosttasten(s, n.name);
    Fensterwerte& f = s.dienste.fenster_;
    f.fps_verlauf.clear();
    for (int i = 0; i < 200; ++i) {
        f.latenz_verlauf.push_back(24.f + 5.f * float(std::sin(double(i) / 11.0)));
        f.fps_verlauf.push_back(59.f + 1.5f * float(std::sin(double(i) / 7.0)));
    }
    if (s.app.menue_reiter == 4) s.dienste.benchmark_ = beispiel_benchmark();
    if (s.app.menue_reiter == 5) {
        // Resting over the second computer, so its address shows as the tip.
        s.zeigerziel = Zeigerziel::ZweiteListenzeile;
    }
    for (const Menuevariante& v : MENUEVARIANTEN)
        if (v.name == n.name) v.setzen(s);
}

// The host engine's panels with the engine's own sample texts: "tafel" is the
// allow question with Allow still shut.
void hosttafel(Szene& s, const Sprache& sprache, const Szenenname& n) {
    struct Variante {
        std::string_view name;
        int32_t tafel;
        int32_t variante;
    };
    constexpr Variante VARIANTEN[] = {
        {"tafel", TAFEL_ZULASSEN, 0},       {"tafelfrei", TAFEL_ZULASSEN, 1},
        {"tafelbestaetigen", TAFEL_BESTAETIGEN, 0}, {"tafelpasswort", TAFEL_PASSWORT, 0},
        {"tafelpasswortfehler", TAFEL_PASSWORT, 1}, {"tafelname", TAFEL_NAME, 0},
        {"tafelnamefehler", TAFEL_NAME, 1},
    };
    Variante v = VARIANTEN[0];
    for (const Variante& x : VARIANTEN)
        if (x.name == n.name) v = x;
    const auto uebernehmen = [](void* k, const TafelBild* b) { static_cast<Szene*>(k)->tafel = hosttafel_ansicht(*b); };
    const std::string code(sprache.code);
    if (vx_tafel_beispiel(v.tafel, code.c_str(), v.variante, uebernehmen, &s) != 0)
        vx_tafel_beispiel(v.tafel, "en", v.variante, uebernehmen, &s);
    if (v.tafel == TAFEL_PASSWORT && v.variante == 1) s.tafel_eingabe.felder = {"abcdefgh", "abcdefgX"};
    s.tafel_eingabe.fokus = 1;
}

struct Szenenart {
    std::string_view name;
    bool familie;  // every name that begins with `name`
    Bauen bauen;
};

// Adding a scene is adding one row here.
constexpr Szenenart SZENEN[] = {
    {"start", false, start},
    {"startzeile", false, startzeile},
    {"startrollen", false, startrollen},
    {"startfreigabe", false, startfreigabe},
    {"startgesperrt", false, startgesperrt},
    {"startbeenden", false, startbeenden},
    {"sprachwahl", false, sprachwahl},
    {"idfehlt", false, idfehlt},
    {"beendet", false, beendet},
    {"veraltet", false, veraltet},
    {"entfernt", false, entfernt},
    {"abgelehnt", false, abgelehnt},
    {"abgeloest", false, abgeloest},
    {"fingerabdruck", false, fingerabdruck},
    {"freigabefehler", false, freigabefehler},
    {"verbinden", false, verbinden},
    {"zugang", false, zugang},
    {"zugangalt", false, zugang},
    {"zugangneu", false, zugang},
    {"zugangbitte", false, zugang},
    {"zugangfalsch", false, zugang},
    {"zugangwarten", false, zugang},
    {"zugangschluessel", false, zugang},
    {"updates", false, updates},
    {"updatesaus", false, updates},
    {"voranmeldung", false, voranmeldung},
    {"erststartwahl", false, erststart},
    {"erststart", true, erststart},
    {"dateien", false, dateien},
    {"dateienfehler", false, dateien},
    {"hinweis", true, hinweis},
    {"sitzung", false, statistik},
    {"nerd", false, statistik},
    {"sitzunghdr", false, statistik},
    {"sitzunghdrhost", false, statistik},
    {"sitzungamd", false, statistik},
    {"sitzunggefaltet", false, statistik},
    {"nerdgefaltet", false, statistik},
    {"sitzungangepasst", false, statistik},
    {"hud", true, menue},
    {"tafel", true, hosttafel},
};

const Szenenart* szenenart(std::string_view name) {
    for (const Szenenart& a : SZENEN)
        if (a.familie ? name.starts_with(a.name) : name == a.name) return &a;
    return nullptr;
}

// Pixels the guard rows hold; a scene that changes one drew outside its canvas.
constexpr uint32_t WAECHTER = 0x5AA5C33Cu;
constexpr uint64_t WAECHTERZEILEN = 4;

// In place of a remote picture: a smooth colour field.
void hintergrundbild(Leinwand& l) {
    const uint64_t w = l.breite(), h = l.hoehe();
    for (uint64_t y = 0; y < h; ++y) {
        uint32_t* zeile = l.zeile(int32_t(y));
        const uint32_t v = uint32_t(y * 160 / h);
        for (uint64_t x = 0; x < w; ++x) {
            const uint32_t u = uint32_t(x * 255 / w);
            zeile[x] = ((u / 3) << 16) | ((v / 2) << 8) | (u / 5 + 40);
        }
    }
}

// The panel's window on the desktop: centred, with a thin frame, cut where
// the picture is smaller than the panel.
void tafel_auf_schirm(Oberflaeche& o, Leinwand& l, const HosttafelAnsicht& a, const HosttafelEingabe& e) {
    hintergrundbild(l);
    const HosttafelFlaechen f = hosttafel_zeichnen(o, nullptr, a, e);
    std::vector<uint32_t> pixel(size_t(f.breite) * size_t(f.hoehe), PIXEL_KLAR);
    Leinwand tafel(pixel, uint64_t(f.breite), uint64_t(f.hoehe));
    hosttafel_zeichnen(o, &tafel, a, e);
    const int32_t x0 = (l.breite_i() - f.breite) / 2, y0 = (l.hoehe_i() - f.hoehe) / 2;
    rechteck_fuellen(l, x0 - 1, y0 - 1, f.breite + 2, f.hoehe + 2, FARBE_GEDAEMPFT, 255);
    for (int32_t y = 0; y < f.hoehe; ++y) {
        if (y0 + y < 0 || y0 + y >= l.hoehe_i()) continue;
        for (int32_t x = 0; x < f.breite; ++x) {
            if (x0 + x < 0 || x0 + x >= l.breite_i()) continue;
            l.zeile(y0 + y)[x0 + x] = tafel.zeile(y)[x];
        }
    }
}

// Where the scene's pointer target lies at this size: a frame drawn with
// the pointer away shows where the page put its list and its controls; for a
// control found by what it does, a click is tried on each in turn.
std::optional<Position> zeigerziel_finden(Szene& s, int32_t breite, int32_t hoehe) {
    Oberflaeche& o = s.app.oberflaeche;
    const uint8_t klick = o.klick;
    std::vector<uint32_t> pixel(size_t(breite) * size_t(hoehe), 0);
    Leinwand l(pixel, uint64_t(breite), uint64_t(hoehe));
    const auto probe = [&](Position p, uint8_t geklickt) {
        o.zeiger_x = p.x;
        o.zeiger_y = p.y;
        o.klick = geklickt;
        return oberflaeche_zeichnen(s.app, s.dienste, l, breite, hoehe);
    };
    std::vector<Rechteck> flaechen;
    o.bedienflaechen = &flaechen;
    (void)probe({-1, -1}, 0);
    o.bedienflaechen = nullptr;
    std::optional<Position> ziel;
    switch (s.zeigerziel) {
        case Zeigerziel::ErsteListenzeile:
        case Zeigerziel::ZweiteListenzeile:
            if (const auto& liste = o.listenbereich) {
                const int32_t zeile = s.zeigerziel == Zeigerziel::ErsteListenzeile ? 0 : 1;
                ziel = Position{liste->x + liste->w / 2, liste->y + zeile * o.listen_zeilenhoehe + o.listen_zeilenhoehe / 4};
            }
            break;
        case Zeigerziel::Prozessordecoder:
            // The chips come late in the tab: try from the last control back.
            for (auto r = flaechen.rbegin(); r != flaechen.rend() && !ziel; ++r) {
                const Position mitte{r->x + r->w / 2, r->y + r->h / 2};
                const OberflaechenAktionen a = probe(mitte, 1);
                if (a.menue && a.menue->tag == MenueTag::DecoderWaehlen && a.menue->wert == option_als_decoderwahl(4))
                    ziel = mitte;
            }
            break;
        case Zeigerziel::Keins: break;
    }
    o.klick = klick;
    return ziel;
}

}  // namespace

Szenendienste::Szenendienste() : jetzt_(FESTE_ZEIT) {}

Szenenname szenenname_lesen(std::string_view geschrieben) {
    Szenenname n;
    const size_t doppelpunkt = geschrieben.find(':');
    n.name = std::string(geschrieben.substr(0, doppelpunkt));
    if (doppelpunkt == std::string_view::npos) return n;
    std::string_view zahl = geschrieben.substr(doppelpunkt + 1);
    n.zusatz = std::string(zahl);
    if (zahl.starts_with('+')) zahl.remove_prefix(1);
    if (zahl.empty()) return n;
    uint64_t wert = 0;
    for (char c : zahl) {
        if (c < '0' || c > '9') return n;
        const uint64_t ziffer = uint64_t(c - '0');
        if (wert > (std::numeric_limits<uint64_t>::max() - ziffer) / 10) return n;
        wert = wert * 10 + ziffer;
    }
    n.zahl = wert;
    return n;
}

bool szene_bekannt(std::string_view name) { return szenenart(name) != nullptr; }

std::vector<std::string> szenennamen() {
    std::vector<std::string> namen;
    for (const Szenenart& a : SZENEN) namen.emplace_back(a.name);
    return namen;
}

std::unique_ptr<Szene> szene_bauen(std::string_view geschrieben, const Sprache& sprache) {
    auto s = std::make_unique<Szene>();
    const Szenenname n = szenenname_lesen(geschrieben);
    s->app.sprache = &sprache;
    s->app.oberflaeche.takt = 40;
    s->dienste.rolle_ = Hostrolle{false, true, 734021956};
    s->dienste.einstellungen_.freigabe = true;
    beispielhosts(*s, 0);
    const Szenenart* art = szenenart(n.name);
    (art ? art->bauen : start)(*s, sprache, n);
    return s;
}

Szenenbild szene_zeichnen(Szene& szene, Oberflaeche& schriften, uint64_t breite, uint64_t hoehe) {
    Szenenbild bild;
    bild.breite = breite;
    bild.hoehe = hoehe;
    const uint64_t rand = WAECHTERZEILEN * breite;
    bild.pixel.assign(breite * hoehe + 2 * rand, WAECHTER);
    std::fill(bild.pixel.begin() + ptrdiff_t(rand), bild.pixel.end() - ptrdiff_t(rand), 0u);
    Leinwand l(std::span(bild.pixel).subspan(rand, breite * hoehe), breite, hoehe);
    if (szene.ueber_bild) hintergrundbild(l);

    // The fonts and their glyph cache are lent to the scene for this frame:
    // loading them is the slow part of a picture.
    Oberflaeche& o = szene.app.oberflaeche;
    std::swap(o.schriften, schriften.schriften);
    std::swap(o.schrift_sprachen, schriften.schrift_sprachen);
    std::swap(o.glyphenspeicher, schriften.glyphenspeicher);
    schriften_fuer_sprache(o, szene.app.sprache->code);
    if (szene.zeigerziel != Zeigerziel::Keins && !szene.tafel) {
        // The probe frames must not report their labels and controls twice.
        const auto ueberlaeufe = std::exchange(o.ueberlaeufe, nullptr);
        const auto flaechen = std::exchange(o.bedienflaechen, nullptr);
        const std::optional<Position> ziel = zeigerziel_finden(szene, int32_t(breite), int32_t(hoehe));
        o.zeiger_x = ziel ? ziel->x : -1;
        o.zeiger_y = ziel ? ziel->y : -1;
        o.ueberlaeufe = ueberlaeufe;
        o.bedienflaechen = flaechen;
    }
    if (szene.tafel) {
        tafel_auf_schirm(o, l, *szene.tafel, szene.tafel_eingabe);
    } else {
        bild.aktionen = oberflaeche_zeichnen(szene.app, szene.dienste, l, int32_t(breite), int32_t(hoehe));
    }
    std::swap(o.schriften, schriften.schriften);
    std::swap(o.schrift_sprachen, schriften.schrift_sprachen);
    std::swap(o.glyphenspeicher, schriften.glyphenspeicher);

    const auto unberuehrt = [](uint32_t p) { return p == WAECHTER; };
    bild.ausserhalb_gezeichnet = !std::all_of(bild.pixel.begin(), bild.pixel.begin() + ptrdiff_t(rand), unberuehrt) ||
                                 !std::all_of(bild.pixel.end() - ptrdiff_t(rand), bild.pixel.end(), unberuehrt);
    bild.pixel.erase(bild.pixel.end() - ptrdiff_t(rand), bild.pixel.end());
    bild.pixel.erase(bild.pixel.begin(), bild.pixel.begin() + ptrdiff_t(rand));
    return bild;
}

}  // namespace vx
