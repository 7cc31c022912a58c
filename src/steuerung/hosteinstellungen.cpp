#include <algorithm>
#include "src/steuerung/hosteinstellungen.h"

#include <mutex>

#include "src/kern/einstellungen.h"
#include "src/kern/protokoll.h"
#include "src/kern/start.h"
#include "src/steuerung/bildschirmbericht.h"
#include "src/steuerung/tastenwahl.h"

namespace vx {

namespace {

// How long the menu shows settings it sent before the host's own again.
constexpr auto SENDUNG_SICHTBAR = std::chrono::milliseconds(2500);

struct Sitzungshost {
    std::string schluessel;
    uint64_t sitzung = 0;
    std::string ziel;
};

// The host of an established session; none while no session runs.
std::optional<Sitzungshost> sitzungshost_lesen(Sitzungsstand& s) {
    std::lock_guard lock(s.sperre);
    if (!s.verbunden || !s.verbindungsziel || !s.fingerabdruck) return std::nullopt;
    return Sitzungshost{*s.fingerabdruck, s.sitzungsnummer, *s.verbindungsziel};
}

std::string satz_text(const Stromeinstellungen& s) {
    return std::to_string(s.datenrate_mbit) + " Mbit/s, " + std::to_string(s.bildrate) + " fps, Gaming " +
           an_aus(s.spielmodus == 1) + ", feste Bildrate " + an_aus(s.feste_bildrate) + ", Ton " + an_aus(s.ton) +
           ", Datenrate " + (s.datenrate_auto ? "automatisch" : "fest");
}

Stromeinstellungen satz_aus(const HostEinstellungen& e) {
    Stromeinstellungen s;
    s.datenrate_mbit = e.mbit;
    s.bildrate = e.fps;
    s.spielmodus = e.gaming ? 1 : 0;
    s.feste_bildrate = e.fest ? 1 : 0;
    s.ton = e.ton ? 1 : 0;
    s.datenrate_auto = e.datenrate == DatenrateModus::Auto ? 1 : 0;
    return s;
}

struct Bildschalter {
    bool hdr_aus = false, wie_host = false, nicht_anpassen = false;
};

Bildschalter bildschalter_lesen(Sitzungsstand& s) {
    std::lock_guard lock(s.sperre);
    return {s.hdr_aus, s.helligkeit_wie_host, s.aufloesung_nicht_anpassen};
}

// A host's first entry: the defaults (keyboard automatic, no codec, system
// keys on, no swap) with the picture switches the session holds, so that a
// switch flipped before the entry existed is not lost.
HostEinstellungen neuer_eintrag(const Bildschalter& b) {
    HostEinstellungen e;
    e.hdr = !b.hdr_aus;
    e.hdr_helligkeit = b.wie_host ? HdrHelligkeit::Host : HdrHelligkeit::Relativ;
    e.aufloesung = !b.nicht_anpassen;
    return e;
}

// The stream fields of the record into the host's entry.
void satz_speichern(App& app, const std::string& host, const Stromeinstellungen& s) {
    if (s.spielmodus == 2) return;
    const auto alt = app.einstellungen.hosts.find(host);
    HostEinstellungen e =
        alt != app.einstellungen.hosts.end() ? alt->second : neuer_eintrag(bildschalter_lesen(*app.sitzung));
    e.mbit = s.datenrate_mbit;
    e.fps = s.bildrate;
    e.gaming = s.spielmodus == 1;
    e.fest = s.feste_bildrate != 0;
    e.ton = s.ton != 0;
    e.datenrate = s.datenrate_auto ? DatenrateModus::Auto : DatenrateModus::Fest;
    host_einstellung_setzen(app, host, e);
}

// A change made just before the session ended is the user's choice all
// the same: it is kept for the host it was meant for.
void offenes_buendel_sichern(App& app, const std::string& host) {
    std::optional<Stromeinstellungen> offen;
    {
        std::lock_guard lock(app.eingabe->sperre);
        Stromblock& b = app.eingabe->strom;
        if (b.buendel) offen = b.buendel->satz;
        b.buendel.reset();
        b.buendel_zaehler = 0;
    }
    if (!offen) return;
    protokoll_schreiben(0, "Einstellungen: vor dem Senden getrennt - fuer diesen Host gespeichert: " + satz_text(*offen));
    satz_speichern(app, host, *offen);
}

void host_anwenden(App& app, const std::string& host) {
    const auto stelle = app.einstellungen.hosts.find(host);
    const HostEinstellungen* eintrag = stelle != app.einstellungen.hosts.end() ? &stelle->second : nullptr;
    {
        const HostEinstellungen vorgabe;
        const HostEinstellungen& e = eintrag ? *eintrag : vorgabe;
        std::lock_guard lock(app.sitzung->sperre);
        app.sitzung->ton_an = e.ton;
        app.sitzung->hdr_aus = !e.hdr;
        app.sitzung->helligkeit_wie_host = e.hdr_helligkeit == HdrHelligkeit::Host;
        app.sitzung->aufloesung_nicht_anpassen = !e.aufloesung;
    }
    const std::optional<Stromeinstellungen> satz = eintrag ? std::optional(satz_aus(*eintrag)) : std::nullopt;
    {
        std::lock_guard lock(app.eingabe->sperre);
        Stromblock& b = app.eingabe->strom;
        if (!satz) {
            b.auto_vorgabe = 1;
            return;
        }
        b.buendel.reset();
        b.buendel_zaehler = 0;
        b.auto_vorgabe = satz->datenrate_auto;
        b.grenze_start = eintrag->datenrate_start;
        einstellungen_senden(*app.eingabe, *satz);
    }
    protokoll_schreiben(0, "Einstellungen dieses Hosts geladen und gesendet: " + satz_text(*satz));
}


// The frame rate this computer could decode, kept for a host that has no
// entry yet so that the next session starts with it.
void bildratenwunsch_nehmen(App& app) {
    std::optional<Hostwerte> wunsch;
    Bildschalter b;
    {
        std::lock_guard lock(app.sitzung->sperre);
        wunsch = std::exchange(app.sitzung->bildratenwunsch, std::nullopt);
        b = {app.sitzung->hdr_aus, app.sitzung->helligkeit_wie_host, app.sitzung->aufloesung_nicht_anpassen};
    }
    if (!wunsch || wunsch->spielmodus == 2 || !app.aktueller_host) return;
    const std::string& host = app.aktueller_host->schluessel;
    if (app.einstellungen.hosts.contains(host)) return;
    HostEinstellungen e = neuer_eintrag(b);
    e.mbit = wunsch->datenrate_mbit;
    // A cut below the lowest rate a host streams (to 0 on a starved
    // machine) is kept as that lowest rate, as the session's rate memory
    // keeps it: a stored 0 would hold the host at its floor in every later
    // session.
    e.fps = std::clamp<uint16_t>(wunsch->bildrate, 10, 240);
    e.gaming = wunsch->spielmodus == 1;
    e.fest = wunsch->feste_bildrate != 0;
    e.ton = wunsch->ton != 0;
    e.datenrate = wunsch->datenrate_auto ? DatenrateModus::Auto : DatenrateModus::Fest;
    host_einstellung_setzen(app, host, e);
    if (!app.einstellungen.hosts.contains(host)) return;
    protokoll_schreiben(0, "Bildratenregler: Wunsch " + std::to_string(e.fps) +
                               " Bilder/s fuer diesen Host gespeichert - die naechste Sitzung beginnt wieder damit");
}

// A host without an entry that streams at a fixed rate but can adjust it
// is asked once per session for the automatic data rate.
void datenrate_vorgeben(App& app) {
    std::optional<Hostwerte> host;
    uint64_t sitzung = 0;
    {
        std::lock_guard lock(app.sitzung->sperre);
        const Sitzungsstand& s = *app.sitzung;
        if (!s.hostwerte_bekannt || !s.faehigkeiten_bekannt) return;
        sitzung = s.sitzungsnummer;
        if (app.datenrate_hinweis_fuer == sitzung) return;
        if (s.faehigkeiten.datenrate_auto && !s.hostwerte.datenrate_auto) host = s.hostwerte;
    }
    app.datenrate_hinweis_fuer = sitzung;
    if (!host || !app.aktueller_host || app.einstellungen.hosts.contains(app.aktueller_host->schluessel)) return;
    {
        std::lock_guard lock(app.eingabe->sperre);
        if (app.eingabe->strom.senden.spielmodus != 2) return;
        Stromeinstellungen s;
        s.datenrate_mbit = host->datenrate_mbit;
        s.bildrate = host->bildrate;
        s.spielmodus = host->spielmodus;
        s.feste_bildrate = host->feste_bildrate;
        s.ton = host->ton;
        s.datenrate_auto = 1;
        einstellungen_senden(*app.eingabe, s);
    }
    protokoll_schreiben(0, "Datenrate: automatisch (Voreinstellung - fuer diesen Host ist nichts gespeichert)");
}

// The entry a per-host setter changes: the host's own, else a new one from
// the settings the host announced; none while the host has said nothing.
std::optional<HostEinstellungen> eintrag_zum_setzen(App& app, const std::string& host, const Bildschalter& b,
                                                    const std::optional<Hostwerte>& angekuendigt) {
    if (const auto stelle = app.einstellungen.hosts.find(host); stelle != app.einstellungen.hosts.end())
        return stelle->second;
    if (!angekuendigt) return std::nullopt;
    HostEinstellungen e = neuer_eintrag(b);
    e.mbit = angekuendigt->datenrate_mbit;
    e.fps = angekuendigt->bildrate;
    e.gaming = angekuendigt->spielmodus == 1;
    e.fest = angekuendigt->feste_bildrate != 0;
    e.ton = angekuendigt->ton != 0;
    e.datenrate = app.eingabe && kanalflag_lesen(*app.eingabe) ? DatenrateModus::Auto : DatenrateModus::Fest;
    return e;
}

}  // namespace

void codecwahl_setzen(App& app, std::optional<uint8_t> kandidat) {
    // Only the host of an established session has a key to keep it under.
    if (!app.sitzung || !app.aktueller_host) return;
    std::optional<Hostwerte> angekuendigt;
    Bildschalter b;
    {
        std::lock_guard lock(app.sitzung->sperre);
        const Sitzungsstand& s = *app.sitzung;
        if (s.hostwerte_bekannt) angekuendigt = s.hostwerte;
        b = {s.hdr_aus, s.helligkeit_wie_host, s.aufloesung_nicht_anpassen};
    }
    protokoll_schreiben(0, "Codecwahl fuer diesen Host: " +
                               (kandidat ? "Kandidat " + std::to_string(*kandidat) + " von Hand" : std::string("automatisch")));
    const std::string& host = app.aktueller_host->schluessel;
    if (auto e = eintrag_zum_setzen(app, host, b, angekuendigt)) {
        e->codec = kandidat;
        host_einstellung_setzen(app, host, *e);
    }
}

void hostschalter_setzen(App& app, Hostschalter art, bool wert) {
    if (!app.sitzung) return;
    std::optional<Hostwerte> angekuendigt;
    Bildschalter b;
    {
        std::lock_guard lock(app.sitzung->sperre);
        Sitzungsstand& s = *app.sitzung;
        switch (art) {
            case Hostschalter::Hdr: s.hdr_aus = !wert; break;
            case Hostschalter::HdrHelligkeit:
                if (s.helligkeit_wie_host == wert) return;
                s.helligkeit_wie_host = wert;
                break;
            case Hostschalter::Aufloesung: s.aufloesung_nicht_anpassen = !wert; break;
        }
        if (s.hostwerte_bekannt) angekuendigt = s.hostwerte;
        b = {s.hdr_aus, s.helligkeit_wie_host, s.aufloesung_nicht_anpassen};
    }
    switch (art) {
        case Hostschalter::Hdr:
            protokoll_schreiben(0, std::string("HDR-Schalter ") + (wert ? "an (Automatisch)" : "aus (immer SDR)"));
            break;
        case Hostschalter::HdrHelligkeit:
            protokoll_schreiben(0, std::string("HDR-Helligkeit: ") +
                                       (wert ? "wie am Host (PQ absolut, wie der Host es erzeugt)"
                                             : "wie dieser Bildschirm (relativ: SDR-Weiss des Hosts = SDR-Weiss "
                                               "dieses Bildschirms)"));
            break;
        case Hostschalter::Aufloesung:
            protokoll_schreiben(0, std::string("Aufloesung des Hosts anpassen: ") + (wert ? "an" : "aus (nativ)"));
            break;
    }
    // Stored only for a host that has an entry or has said what it streams.
    if (app.aktueller_host) {
        const std::string& host = app.aktueller_host->schluessel;
        if (auto e = eintrag_zum_setzen(app, host, b, angekuendigt)) {
            e->hdr = !b.hdr_aus;
            e->hdr_helligkeit = b.wie_host ? HdrHelligkeit::Host : HdrHelligkeit::Relativ;
            e->aufloesung = !b.nicht_anpassen;
            host_einstellung_setzen(app, host, *e);
        }
    }
    // The host hears of an HDR or resolution wish at once.
    if (art != Hostschalter::HdrHelligkeit) aufloesung_melden(app, true, Monoton::now());
}

void stromeinstellungen_buendeln(App& app, const Stromeinstellungen& satz, Buendelart art) {
    {
        std::lock_guard lock(app.eingabe->sperre);
        buendel_aufnehmen(app.eingabe->strom, satz, art, Monoton::now());
    }
    std::lock_guard lock(app.sitzung->sperre);
    app.sitzung->ton_an = satz.ton != 0;
}

void host_einstellung_setzen(App& app, const std::string& host, const HostEinstellungen& eintrag) {
    if (!host_eintrag_setzen(app.einstellungen, host, eintrag)) return;
    const HostWunsch w = host_wunsch_bilden(eintrag);
    std::lock_guard lock(app.sitzung->sperre);
    app.sitzung->stromwuensche[host] = stromhinweis_packen(w.fps, w.gaming, w.kbit);
}

bool hosteinstellungen_pflegen(App& app, Augenblick jetzt) {
    if (!app.sitzung || !app.eingabe) return false;
    const std::optional<Sitzungshost> host = sitzungshost_lesen(*app.sitzung);
    auto& alt = app.aktueller_host;
    const bool gleiche_sitzung = host && alt && alt->schluessel == host->schluessel && alt->sitzung == host->sitzung;
    const bool neu = !gleiche_sitzung && host.has_value();
    if (!gleiche_sitzung) {
        const bool wechsel = alt || host;
        if (alt) offenes_buendel_sichern(app, alt->schluessel);
        alt.reset();
        // Each session with a host gets its own look at the default rate,
        // whatever number the session state gives it.
        app.datenrate_hinweis_fuer.reset();
        if (host) {
            host_anwenden(app, host->schluessel);
            alt = App::AktuellerHost{host->schluessel, host->sitzung, host->ziel};
        }
        if (wechsel) tastatur_laden(app);
    } else if (alt->ziel != host->ziel) {
        // The session is being left for another target: what is pending
        // belongs to this host, and the next session may reset the channel
        // before its host is known here.
        offenes_buendel_sichern(app, alt->schluessel);
        alt->ziel = host->ziel;
    }
    if (alt) {
        bildratenwunsch_nehmen(app);
        datenrate_vorgeben(app);
    }
    const bool druck_laeuft = app.ui.menue_offen && app.ui.oberflaeche.druck_zeitpunkt.has_value();
    std::optional<Buendelversand> v;
    {
        std::lock_guard lock(app.eingabe->sperre);
        v = buendel_pflegen(*app.eingabe, jetzt, druck_laeuft);
    }
    if (!v || !v->gesendet) return neu;
    if (v->aenderungen >= 2) protokoll_schreiben(0, buendel_text(*v));
    if (app.aktueller_host) satz_speichern(app, app.aktueller_host->schluessel, v->satz);
    return neu;
}

std::optional<Stromeinstellungen> anzuzeigende_stromwerte(const Stromblock& b,
                                                          const std::optional<Stromeinstellungen>& in_kraft,
                                                          Augenblick jetzt) {
    std::optional<Stromeinstellungen> zeigen;
    if (b.buendel) {
        zeigen = b.buendel->satz;
    } else if (const auto& g = b.zuletzt_gesendet;
               g && g->first.spielmodus != 2 && (!in_kraft || g->first != *in_kraft) &&
               (jetzt <= g->second || jetzt - g->second < SENDUNG_SICHTBAR)) {
        zeigen = g->first;
    } else {
        zeigen = in_kraft;
    }
    if (zeigen && in_kraft && *zeigen == *in_kraft)
        zeigen->datenrate_auto = b.senden.spielmodus != 2 ? b.senden.datenrate_auto : b.auto_vorgabe;
    return zeigen;
}

std::optional<Stromeinstellungen> stromwunsch_lesen(App& app, const std::optional<Stromeinstellungen>& in_kraft,
                                                    Augenblick jetzt) {
    if (!app.eingabe) return in_kraft;
    std::lock_guard lock(app.eingabe->sperre);
    return anzuzeigende_stromwerte(app.eingabe->strom, in_kraft, jetzt);
}

}  // namespace vx
