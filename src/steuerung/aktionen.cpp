/*
 * Carries out what the drawn interface reported as clicked in one frame. aktion_ausfuehren takes
 * the bundle of actions and passes each part to the handler of its panel; the session menu's
 * handler fans out again into small functions for codec, decoder, stream values and host switch.
 * Most handlers change a setting in app.einstellungen, save it and then hand the new value to the
 * part that acts on it. State shared with the session is read and written under the session's
 * lock, and codec messages go out under the input channel's lock, taken after the session's block
 * has closed.
 */
#include "src/steuerung/aktionen.h"

#include <algorithm>
#include <array>

#include "host/menueleiste/statusmenue.h"
#include "host/vx_host.h"
#include "src/kern/protokoll.h"
#include "src/oberflaeche/statistikwerte.h"
#include "src/steuerung/app.h"
#include "src/steuerung/benchmarklauf.h"
#include "src/steuerung/hosteinstellungen.h"
#include "src/steuerung/erster_start.h"
#include "src/steuerung/fensterleben.h"
#include "src/steuerung/freigabe.h"
#include "src/steuerung/menueleiste.h"
#include "src/steuerung/ruhezustand.h"
#include "src/steuerung/tastenwahl.h"
#include "src/steuerung/textfelder.h"
#include "src/steuerung/updatepflege.h"
#include "src/steuerung/verbinden.h"
#include "src/verbindung/decoderangebot.h"
#include "src/verbindung/wuensche.h"

namespace vx {

void noch_nicht_gebaut(const std::string& was) {
    protokoll_schreiben(0, was + ": in diesem Build noch nicht gebaut - uebergangen");
}

// The setting is flipped first and the new value is what gets saved and applied, so file, sleep
// guard and menu bar agree afterwards. app.ui.sprache is dereferenced here, so a language must
// have been chosen before the first call.
void ruhe_verhindern_umschalten(App& app) {
    app.einstellungen.ruhezustand_verhindern = !app.einstellungen.ruhezustand_verhindern;
    einstellungen_sichern(app.einstellungen);
    ruhezustand_umschalten(app.ruhe, app.einstellungen.ruhezustand_verhindern, *app.ui.sprache);
    menueleiste_auffrischen(app);
}

namespace {

const char* autostartstand_name(AutostartStand s) {
    switch (s) {
        case AutostartStand::Aus: return "Aus";
        case AutostartStand::An: return "An";
        case AutostartStand::FreigabeNoetig: return "FreigabeNoetig";
        case AutostartStand::NichtInProgramme: return "NichtInProgramme";
        case AutostartStand::KeinAdmin: return "KeinAdmin";
    }
    // The switch has no default, so a value outside the listed states ends up here and is logged
    // as switched off. The names serve the log line only.
    return "Aus";
}

}  // namespace

void anmeldung_umschalten(App& app) {
    // The home page asks again with its next frame, so that the row shows
    // the switch at once rather than half a second late.
    app.ui.anmeldung_gefragt.reset();
    // Written before the toggle: the line holds the state the interface last read, not the result.
    // The result becomes visible when the home page asks again.
    protokoll_schreiben(0, std::string("Beim Anmelden starten: umschalten (war ") +
                               autostartstand_name(app.ui.anmeldung) + ")");
    vx_anmeldung_umschalten();
}

namespace {

void startaktion(App& app, StartAktion& a) {
    using A = StartAktion::Art;
    switch (a.art) {
        case A::Keine: return;
        case A::EingabeVerbinden: verbinden_mit_eingabe(app, a.text); return;
        case A::HostWaehlen: {
            // An empty name means the entry has none. It is passed on as nullopt rather than as an
            // empty string, so that the connection code can tell the two apart.
            std::optional<std::string> name;
            if (!a.name.empty()) name = a.name;
            verbindung_starten(app, Verbindungsziel{a.text, name, a.id});
            return;
        }
        case A::FreigabeUmschalten: freigabe_umschalten(app); return;
        case A::GeraetenameAendern: vx_geraetename_fenster(); return;
        case A::UpdatesOeffnen:
            app.ui.seite = Seite::Updates;
            app.ganz_neu_zeichnen = true;
            return;
        case A::RuhezustandUmschalten: ruhe_verhindern_umschalten(app); return;
        case A::AutostartUmschalten: anmeldung_umschalten(app); return;
        case A::FensterZu: fenster_ablegen(app); return;
        case A::SprachlisteUmschalten: app.ui.sprachliste_offen = !app.ui.sprachliste_offen; return;
        case A::SpracheWaehlen:
            // Keeps the address of what sprache_waehlen returns, so that object has to outlive its
            // use by the interface. The steps below read app.ui.sprache and therefore need this
            // assignment first.
            app.ui.sprache = &sprache_waehlen(a.text);
            // Han characters in the language's own forms from the next frame on.
            schriften_fuer_sprache(app.ui.oberflaeche, app.ui.sprache->code);
            app.ui.sprachliste_offen = false;
            app.einstellungen.sprache = a.text;
            einstellungen_sichern(app.einstellungen);
            // The menu's texts are switched only once a state has been handed to the menu bar, and
            // before the refresh below, so that the refresh can already use the new language.
            if (app.menue_stand) texte_sprache_setzen(std::string(app.ui.sprache->code));
            menueleiste_auffrischen(app);
            return;
        case A::WebseiteOeffnen:
            // German gets its own path, every other language the root: code "de" gives "/de/" at
            // the end, "fr" gives "/".
            url_oeffnen("https://" + std::string(WEBADRESSE) + (app.ui.sprache->code == "de" ? "/de/" : "/"));
            return;
    }
}

void passwortaktion(App& app, const PasswortAktion& a) {
    switch (a.tag) {
        case PasswortAktion::Keine: return;
        case PasswortAktion::Abschicken: passwort_abschicken(app); return;
        case PasswortAktion::Abbrechen: passwort_abbrechen(app); return;
        case PasswortAktion::Erbitten: {
            // Ask the host's user to allow this viewer (the dialog's "Allow" request).
            std::lock_guard lock(app.sitzung->sperre);
            // The question may have gone between drawing the dialog and this click, so the answer
            // is stored only while one is still open. Check and write happen under one lock, which
            // keeps an answer from being left behind for a question that no longer exists.
            if (app.sitzung->zugangsfrage) app.sitzung->zugangsantwort = Zugangsantwort::erbitten();
            return;
        }
        case PasswortAktion::Anzeigen: app.ui.passwort_zeigen = !app.ui.passwort_zeigen; return;
        // Any tag without a case above lands here and its value becomes the text cursor's
        // position. A new tag therefore needs a case of its own, or its value would move the
        // cursor.
        default: app.ui.schreibmarke = static_cast<size_t>(a.wert); return;
    }
}

void host_wechseln(App& app, const SitzungsmenueAktion& a) {
    // The fallback to the address is for the log only; the connection further down receives no
    // name at all when the entry has none.
    const std::string name = a.name.empty() ? a.text : a.name;
    const std::string id = a.id ? ", ID " + geraete_id_text(*a.id) : std::string();
    // Logged before the disconnect, because app.ui.adresse is meant to name the host being left.
    protokoll_schreiben(0, "Reiter Computer: trenne " + app.ui.adresse + " und verbinde mit " + name + " (" + a.text +
                               id + ")");
    trennen(app, true);
    std::optional<std::string> zielname;
    if (!a.name.empty()) zielname = a.name;
    verbindung_starten(app, Verbindungsziel{a.text, zielname, a.id});
}

// Flips one display option or statistics row and saves the settings.
void option_umschalten(App& app, int64_t index) {
    Einstellungen& e = app.einstellungen;
    // The position in this array is the index the menu sends: 0 flips full screen, 4 the fps row,
    // 11 the data rate row. Reordering it without the menu would flip the wrong option. The
    // pointers lead straight into the settings, so a flip needs no copying back.
    const std::array<bool*, 12> optionen{&e.vollbild,        &e.pixelgenau,      &e.overlay,      &e.nerd,
                                         &e.stat_fps,        &e.stat_latenz,     &e.stat_teile,   &e.stat_aufloesung,
                                         &e.stat_codec,      &e.stat_verworfen,  &e.stat_code,    &e.stat_datenrate};
    if (index >= 0 && index < int64_t(optionen.size())) *optionen[size_t(index)] = !*optionen[size_t(index)];
    // Pixel-exact display and the statistics overlay have a second copy that the running window
    // uses, so these two indexes are mirrored at once. The others live in the settings alone.
    if (index == 1) app.pixelgenau = e.pixelgenau;
    if (index == 2) app.ui.statistik_an = e.overlay;
    einstellungen_sichern(e);
}

// The host's key fingerprint names its entry among the per-host wishes.
std::optional<std::string> host_abdruck(App& app) {
    // Returns a copy made under the lock, so callers may use it after the lock is gone. The
    // function locks by itself: call it before taking the session lock, as codec_waehlen and
    // codec_automatisch do.
    std::lock_guard lock(app.sitzung->sperre);
    return app.sitzung->fingerabdruck;
}

void codec_waehlen(App& app, uint8_t kandidat) {
    const auto abdruck = host_abdruck(app);
    {
        // One block for wish and switch time, so that another thread holding the lock sees both or
        // neither. Without a fingerprint the wish is not remembered for the host, but it is still
        // sent below.
        std::lock_guard lock(app.sitzung->sperre);
        Sitzungsstand& s = *app.sitzung;
        if (abdruck) s.codecwuensche[*abdruck] = Codecwunsch{1, kandidat};
        // The codec the host runs already switches nothing.
        const auto gemeldet = s.codec_bekannt ? std::optional<uint8_t>(s.kandidat_nr) : std::nullopt;
        if (strom_kandidat(gemeldet, s.strombeschreibung, s.kandidaten) != kandidat)
            s.codecwechsel_seit = std::chrono::steady_clock::now();
    }
    protokoll_schreiben(0, "Sitzungsmenue: Codec " + std::to_string(kandidat) + " von Hand gewaehlt");
    {
        // The session lock was released with the block above. Keep it that way: taking the input
        // lock inside it would add a lock order that this function does not have now.
        std::lock_guard lock(app.eingabe->sperre);
        codecwunsch_senden(*app.sitzung, *app.eingabe, kandidat);
    }
    codecwahl_setzen(app, kandidat);
}

void codec_automatisch(App& app) {
    // With no fingerprint there is no entry to erase; the rest still runs, so the choice returns
    // to automatic for this session in either case.
    if (const auto abdruck = host_abdruck(app)) {
        std::lock_guard lock(app.sitzung->sperre);
        app.sitzung->codecwuensche.erase(*abdruck);
    }
    protokoll_schreiben(0, "Sitzungsmenue: Codec automatisch");
    {
        std::lock_guard lock(app.eingabe->sperre);
        // Where a choice by hand sends one wished codec, the automatic choice sends the decoder
        // list instead, and the nullopt below clears the stored choice.
        decoderliste_senden(*app.sitzung, *app.eingabe);
    }
    codecwahl_setzen(app, std::nullopt);
}

// A switch is a value picked (sent 0.4 s after the last change). A step
// button may be held and repeat: its steps, the first and the repeated
// alike, wait until the press is over and then 0.4 s more, so that a hold
// and the click that follows it reach the host as one message, which the
// host answers with one key picture.
void stromeinstellungen_aendern(App& app, const Stromwunsch& w, Buendelart art) {
    Stromeinstellungen s;
    s.datenrate_mbit = w.mbit;
    s.bildrate = w.fps;
    s.spielmodus = w.spielmodus;
    s.feste_bildrate = w.fest;
    s.ton = w.ton;
    s.datenrate_auto = w.rate_auto;
    // Nothing is sent here directly. The kind passed along decides how long the bundle waits, and
    // a later change can still join it.
    stromeinstellungen_buendeln(app, s, art);
}

// The recommended step for this host: its codec unless the host runs it
// already, stored in the host's entry; its rate and frame rate as fixed
// settings through the bundle, which stores them for the host once sent.
void empfehlung_uebernehmen(App& app, const SitzungsmenueAktion& a) {
    // While a benchmark runs, a recommendation is ignored, since its settings would mix with those
    // of the run.
    if (app.benchmark && app.benchmark->aktiv()) return;
    // Checked before anything is logged, stored or sent, so a bad recommendation changes nothing
    // at all. The range makes the cast below lossless: 256 would otherwise turn into codec 0. A
    // rate or frame rate of zero counts as no recommendation.
    if (a.wert < 0 || a.wert > 255 || a.strom.mbit == 0 || a.strom.fps == 0) return;
    const auto kandidat = uint8_t(a.wert);
    bool laeuft_schon;
    uint8_t ton;
    {
        std::lock_guard lock(app.sitzung->sperre);
        const Sitzungsstand& s = *app.sitzung;
        // Only a codec this viewer chose by hand stays: the end of a run
        // hands the choice back to the host, which may then leave the codec
        // it still runs for one of its own.
        laeuft_schon = s.codec_bekannt && s.kandidat_nr == kandidat && s.gesendeter_codecwunsch.manuell == 1 &&
                       s.gesendeter_codecwunsch.kandidat == kandidat;
        // The recommendation says nothing about sound, so the present state is carried over: the
        // host's own report if it is known, otherwise the viewer's mark. Any nonzero report
        // becomes 1.
        ton = (s.hostwerte_bekannt ? s.hostwerte.ton != 0 : s.ton_an) ? 1 : 0;
    }
    protokoll_schreiben(0, "Benchmark: Empfehlung uebernommen: Codec " + std::to_string(kandidat) + ", " +
                               std::to_string(a.strom.mbit) + " Mbit/s, " + std::to_string(a.strom.fps) + " fps");
    // Example: if the host runs codec 3 and the last wish sent was 3 by hand, nothing is sent. If
    // it runs 3 but the last wish was automatic, 3 is chosen by hand so that it stays.
    if (!laeuft_schon) codec_waehlen(app, kandidat);
    if (app.aktueller_host) {
        const std::string& host = app.aktueller_host->schluessel;
        const auto alt = app.einstellungen.hosts.find(host);
        // Starts from the host's existing entry, so that its other stored settings survive and
        // only the codec changes. A host without an entry begins with the defaults.
        HostEinstellungen e = alt != app.einstellungen.hosts.end() ? alt->second : HostEinstellungen{};
        e.codec = kandidat;
        host_einstellung_setzen(app, host, e);
    }
    stromeinstellungen_aendern(app, Stromwunsch{a.strom.mbit, a.strom.fps, 0, 1, ton, 0}, Buendelart::Gewaehlt);
}

void decoder_waehlen(App& app, uint8_t wahl) {
    {
        std::lock_guard lock(app.sitzung->sperre);
        // Choosing the same decoder again must not raise the change mark, and it also skips the
        // save. Value and mark are set under the same lock, so a reader never finds the mark with
        // the old value.
        if (app.sitzung->decoderwahl == wahl) return;
        app.sitzung->decoderwahl = wahl;
        app.sitzung->decoderwahl_geaendert = true;
    }
    app.einstellungen.decoder = static_cast<DecoderWahl>(wahl);
    einstellungen_sichern(app.einstellungen);
}

void anzeige_waehlen(App& app, uint8_t wahl) {
    const auto neu = static_cast<AnzeigeWahl>(wahl);
    // Values above 5 are refused rather than limited; a too large menu value, clamped to 255 by
    // menueaktion, is dropped here. The display already stored is not saved again.
    if (wahl > 5 || app.einstellungen.anzeige == neu) return;
    app.einstellungen.anzeige = neu;
    einstellungen_sichern(app.einstellungen);
    protokoll_schreiben(0, std::string("Anzeige: ") + anzeigewahl_name(neu) + " gespeichert, gilt ab dem naechsten Start");
}

void menueaktion(App& app, const SitzungsmenueAktion& a) {
    using T = MenueTag;
    // A click that arrives after the session ended under the menu finds no
    // session page any more: only leaving it again makes sense then.
    if (app.ui.seite != Seite::Sitzung && a.tag != T::Keine && a.tag != T::Trennen) return;
    // Limits before narrowing, so that the cast cannot wrap: 300 becomes 255 and not 44, and -5
    // becomes 0. Actions that need the full number, such as option_umschalten and the
    // recommendation, take a.wert and check it themselves.
    const auto wert8 = uint8_t(std::clamp<int64_t>(a.wert, 0, 255));
    switch (a.tag) {
        case T::Keine: return;
        case T::Reiter: app.ui.menue_reiter = wert8; return;
        case T::Trennen: trennen(app, false); return;
        case T::HostWechseln: host_wechseln(app, a); return;
        // A switch is a finished choice, while the step button in the next case counts as dragging
        // and waits for the release. Swapping the two kinds would send a message in the middle of
        // a hold.
        case T::StromSchalter: stromeinstellungen_aendern(app, a.strom, Buendelart::Gewaehlt); return;
        case T::StromSchritt: stromeinstellungen_aendern(app, a.strom, Buendelart::Ziehen); return;
        case T::Umschalten: option_umschalten(app, a.wert); return;
        case T::CodecWaehlen: codec_waehlen(app, wert8); return;
        case T::CodecAutomatisch: codec_automatisch(app); return;
        case T::BildschirmWaehlen: bildschirmwunsch_senden(*app.sitzung, *app.eingabe, a.kennung); return;
        case T::HdrSetzen: hostschalter_setzen(app, Hostschalter::Hdr, wert8 != 0); return;
        case T::HdrHelligkeitSetzen: hostschalter_setzen(app, Hostschalter::HdrHelligkeit, wert8 != 0); return;
        case T::HostAufloesungSetzen: hostschalter_setzen(app, Hostschalter::Aufloesung, wert8 != 0); return;
        case T::DecoderWaehlen: decoder_waehlen(app, wert8); return;
        case T::AnzeigeWaehlen: anzeige_waehlen(app, wert8); return;
        case T::Drucktaste: drucktaste_senden(app); return;
        case T::MacSperren: mac_sperren(app); return;
        case T::WindowsSperren: tastenbefehl_senden(app, Tastenmodus::WindowsSperren); return;
        case T::StrgAltEntf: tastenbefehl_senden(app, Tastenmodus::StrgAltEntf); return;
        case T::SystemtastenSetzen: systemtasten_setzen(app, wert8 != 0); return;
        case T::StrgCmdTauschen: strg_cmd_tauschen_setzen(app, wert8 != 0); return;
        case T::TastaturtypSetzen: tastatur_setzen(app, wert8); return;
        case T::NotausgangAufnehmen: notausgang_aufnahme_umschalten(app); return;
        case T::BenchmarkCodec:
        case T::BenchmarkDatenrate:
        case T::BenchmarkBildrate:
        case T::BenchmarkDauer:
        // The five benchmark choices only alter the plan kept in app.benchmark_wahl; the tag tells
        // which field is meant. Nothing reaches the host until the run is started.
        case T::BenchmarkTestbild: benchmark_wahl_aendern(app.benchmark_wahl, a.tag, a.wert); return;
        case T::BenchmarkStarten: benchmark_beginnen(app); return;
        case T::BenchmarkAbbrechen: benchmark_abbrechen(app, true); return;
        case T::EmpfehlungUebernehmen: empfehlung_uebernehmen(app, a); return;
        case T::DatenschutzOeffnen:
            // This system has no privacy pane for keyboard access: the grab
            // fails only while another program holds the keyboard.
            protokoll_schreiben(0, "Tastatur: keine Datenschutz-Einstellungen fuer die Tastatur auf diesem System");
            return;
        default: noch_nicht_gebaut("Sitzungsmenue (Aktion " + std::to_string(int64_t(a.tag)) + ")"); return;
    }
}

// Keeps the rule that automatic installing implies automatic checking. With both on, switching
// checks off clears both; with both off, switching installing on sets both. Each of the two
// switches saves first and then passes the pair to the updater guard. Every action except Keine
// ends in a full redraw.
void updatesaktion(App& app, UpdatesAktion a) {
    Einstellungen& e = app.einstellungen;
    switch (a) {
        case UpdatesAktion::Keine: return;
        case UpdatesAktion::Zurueck: app.ui.seite = Seite::Start; break;
        case UpdatesAktion::PruefenUmschalten:
            // No automatic install without automatic checks.
            e.updates_pruefen = !e.updates_pruefen;
            if (!e.updates_pruefen) e.updates_auto = false;
            einstellungen_sichern(e);
            updates_einstellungen_weitergeben(app);
            break;
        case UpdatesAktion::InstallierenUmschalten:
            e.updates_auto = !e.updates_auto;
            if (e.updates_auto) e.updates_pruefen = true;
            einstellungen_sichern(e);
            updates_einstellungen_weitergeben(app);
            break;
        case UpdatesAktion::JetztPruefen:
        case UpdatesAktion::Installieren: updates_jetzt_pruefen(app); break;
    }
    app.ganz_neu_zeichnen = true;
}

}  // namespace

// The order is fixed: first start, pages before login, updates, home page, password dialog,
// disconnect, session menu. The menu comes last, so its check for the session page sees the page
// as the earlier steps left it.
void aktion_ausfuehren(App& app, OberflaechenAktionen a) {
    if (a.erststart) bedingungen_annehmen(app, *a.erststart);
    // Going back changes the page, which belongs to the window's state, so it is handled here;
    // every other action touches only the state of the pages before login.
    if (a.vor_anmeldung.art == VorAnmeldungAktion::Art::Zurueck)
        app.ui.seite = Seite::Start;
    else
        vor_anmeldung_anwenden(app.ui.vor_anmeldung, a.vor_anmeldung);
    if (a.updates != UpdatesAktion::Keine) updatesaktion(app, a.updates);
    if (a.startseite) startaktion(app, *a.startseite);
    // Called in every frame; without a click the tag is Keine and the call returns at once.
    passwortaktion(app, a.dialog);
    if (a.trennen) trennen(app, false);
    if (a.menue) menueaktion(app, *a.menue);
}

}  // namespace vx
