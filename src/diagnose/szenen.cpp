#include "src/diagnose/szenen.h"

#include <algorithm>
#include <array>
#include <limits>

#include "src/oberflaeche/wertetexte.h"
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

void startzeile(Szene& s, const Sprache&, const Szenenname&) {
    // The pointer rests over the first row of the host list.
    s.app.oberflaeche.zeiger_x = 300;
    s.app.oberflaeche.zeiger_y = 24 + 174 + 15 + 66;
}

void startrollen(Szene& s, const Sprache&, const Szenenname&) {
    beispielhosts(s, 5);
    s.app.listen_versatz = 2;
}

void startfreigabe(Szene& s, const Sprache&, const Szenenname&) { s.dienste.rolle_->freigabe_laeuft = true; }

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
    f.frage = ZULASSEN_AUF_BITTE;
    s.app.passwort = "geheim";
    s.app.schreibmarke = 6;
    if (art == "zugangalt") {
        f.frage = ZULASSEN_SELBST;
    } else if (art == "zugangneu") {
        f.zulassen_angeboten = 0;
        f.neue_identitaet = 1;
        f.phase = PHASE_PRUEFUNG;
        s.app.passwort = "Sonnenblume";
        s.app.schreibmarke = 11;
        s.app.passwort_zeigen = true;
    } else if (art == "zugangbitte") {
        f.frage = ZULASSEN_ERBETEN;
        s.app.passwort.clear();
    } else if (art == "zugangfalsch") {
        f.frage = ZULASSEN_ENTFALLEN;
        f.phase = PHASE_FALSCH;
        f.fehlversuche = 1;
        s.app.passwort.clear();
    } else if (art == "zugangwarten") {
        f.frage = ZULASSEN_ENTFALLEN;
        f.phase = PHASE_FALSCH;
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

// Two file-transfer notices: running and finished, or both failed.
void dateien(Szene& s, const Sprache& sprache, const Szenenname& n) {
    sitzung_mit_bild(s);
    Dateistand a, b;
    a.bytes_gesamt = 3'100'000;
    b.bytes_gesamt = 2'600'000;
    a.anzahl = 2;
    b.anzahl = 1;
    b.empfangen = 1;
    if (n.name == "dateienfehler") {
        a.zustand = b.zustand = Dateistand::Zustand::Abgebrochen;
        a.bytes_fertig = 1'250'000;
        a.grund.art = Abbruchgrund::Art::VerbindungWeg;
        b.bytes_fertig = 400'000;
        b.grund = Abbruchgrund{Abbruchgrund::Art::Lokal, 3};
    } else {
        a.bytes_fertig = 1'250'000;
        b.zustand = Dateistand::Zustand::Fertig;
        b.bytes_fertig = b.bytes_gesamt;
    }
    for (const Dateistand* d : {&a, &b}) {
        const Beschriftung t = dateistatus_text(*d, sprache);
        s.dienste.hinweise_.push_back(Hinweistext{t.text, t.farbe});
    }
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
    {"erststartwahl", false, erststart},
    {"erststart", true, erststart},
    {"dateien", false, dateien},
    {"dateienfehler", false, dateien},
    {"hinweis", true, hinweis},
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
    bild.aktionen = oberflaeche_zeichnen(szene.app, szene.dienste, l, int32_t(breite), int32_t(hoehe));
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
