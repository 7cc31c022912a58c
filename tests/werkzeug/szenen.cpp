#include "tests/werkzeug/szenen.h"

#include <charconv>

namespace vx::test {

namespace {

// A fixed point of the monotonic clock, so notices, waits and blinking come
// out the same in every run.
const Zeitpunkt FESTE_ZEIT = Zeitpunkt{} + std::chrono::hours(1000);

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

constexpr uint32_t MUSTER_ID = 482913075;

void beispielhosts(Szene& s, int weitere) {
    geraet(s.dienste.geraete_, "Arbeitszimmer-PC", v4(192, 168, 178, 23, 9001), MUSTER_ID);
    geraet(s.dienste.geraete_, "mediacenter.local", v4(192, 168, 178, 40, 9001), std::nullopt);
    HostEintrag a{"192.168.178.23:9001", "Arbeitszimmer-PC", {}, MUSTER_ID};
    HostEintrag b{"192.168.178.40:9001", "mediacenter.local", {}, 0};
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

void zugang(Szene& s, std::string_view art) {
    s.app.seite = Seite::Sitzung;
    s.app.adresse = "192.168.178.23";
    s.dienste.sitzung_.vergleichscode_text = "318 604";
    Zugangsfrage f;
    f.hostname = "Arbeitszimmer-PC";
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

}  // namespace

Szenendienste::Szenendienste() : jetzt_(FESTE_ZEIT) {}

std::unique_ptr<Szene> szene_bauen(std::string_view name, const Sprache& sprache) {
    auto s = std::make_unique<Szene>();
    name = name.substr(0, name.find(':'));
    s->app.sprache = &sprache;
    s->app.oberflaeche.takt = 40;
    s->dienste.rolle_ = Hostrolle{false, true, 734021956};
    s->dienste.einstellungen_.freigabe = true;
    beispielhosts(*s, name == "startrollen" ? 5 : 0);

    if (name == "startzeile") {
        s->app.oberflaeche.zeiger_x = 300;
        s->app.oberflaeche.zeiger_y = 24 + 174 + 15 + 66;
    } else if (name == "startrollen") {
        s->app.listen_versatz = 2;
    } else if (name == "startfreigabe") {
        s->dienste.rolle_->freigabe_laeuft = true;
    } else if (name == "startbeenden") {
        s->dienste.menueleiste_ = false;
    } else if (name == "sprachwahl") {
        s->app.sprachliste_offen = true;
    } else if (name == "idfehlt") {
        Meldung m = meldung(TextKennung::MsgIdNotFound);
        m.werte.emplace_back("{i}", "482 913 075");
        s->dienste.sitzung_.hinweis = m;
    } else if (name == "veraltet") {
        s->dienste.sitzung_.hinweis = meldung(TextKennung::MsgHostOutdated, "mediacenter.local");
    } else if (name == "entfernt") {
        s->dienste.sitzung_.hinweis = meldung(TextKennung::MsgDeviceRemoved, "Arbeitszimmer-PC");
    } else if (name == "abgelehnt") {
        s->dienste.sitzung_.hinweis = meldung(TextKennung::MsgRefused, "Arbeitszimmer-PC");
    } else if (name == "verbinden") {
        s->app.seite = Seite::Sitzung;
        s->app.adresse = "192.168.178.23";
    } else if (name.starts_with("zugang")) {
        zugang(*s, name);
    } else if (name == "erststart") {
        s->app.erststart_stand = Erststartstand{};
        s->app.erststart_stand->deutsch = sprache.code == "de";
    } else if (name == "erststartwahl") {
        s->app.erststart_stand = Erststartstand{};
        s->app.erststart_stand->seite = ErststartSeite::Wahl;
    }
    return s;
}

void szenengroesse(std::string& name, uint64_t& breite, uint64_t& hoehe) {
    breite = 900;
    hoehe = 700;
    const size_t at = name.find('@');
    if (at == std::string::npos) return;
    const std::string groesse = name.substr(at + 1);
    name.resize(at);
    const size_t x = groesse.find('x');
    if (x == std::string::npos) return;
    uint64_t b = 0, h = 0;
    const auto lesen = [](std::string_view t, uint64_t& wert) {
        if (!t.empty() && t[0] == '+') t.remove_prefix(1);
        const auto [p, fehler] = std::from_chars(t.data(), t.data() + t.size(), wert);
        return !t.empty() && fehler == std::errc() && p == t.data() + t.size();
    };
    if (lesen(std::string_view(groesse).substr(0, x), b) && lesen(std::string_view(groesse).substr(x + 1), h) &&
        b >= 320 && b <= 7680 && h >= 320 && h <= 7680) {
        breite = b;
        hoehe = h;
    }
}

Oberflaeche& szenenschriften() {
    static Oberflaeche o = schriften_laden();
    return o;
}

Szenenbild szene_zeichnen(Szene& szene, uint64_t breite, uint64_t hoehe) {
    Szenenbild bild{breite, hoehe, std::vector<uint32_t>(breite * hoehe, 0u), {}};
    // The fonts and their cache are shared: loading them is the slow part.
    Oberflaeche& schriften = szenenschriften();
    std::swap(szene.app.oberflaeche.schriften, schriften.schriften);
    std::swap(szene.app.oberflaeche.glyphenspeicher, schriften.glyphenspeicher);
    Leinwand l(bild.pixel, breite, hoehe);
    bild.aktionen = oberflaeche_zeichnen(szene.app, szene.dienste, l, int32_t(breite), int32_t(hoehe));
    std::swap(szene.app.oberflaeche.schriften, schriften.schriften);
    std::swap(szene.app.oberflaeche.glyphenspeicher, schriften.glyphenspeicher);
    return bild;
}

}  // namespace vx::test
