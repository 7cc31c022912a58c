/*
 * Holds the current host's keyboard choices as a working copy in the App and carries them outward.
 * A changed option is logged, written to the host's settings entry and applied to the tap and the
 * input channel; loading runs the other way, from the entry to the copy, and saves nothing. The
 * host key commands pass a page check, close the menu and abort the benchmark before they take the
 * input channel's lock. The recorder turns a window key into the packed value that the tap
 * compares.
 */
#include "src/steuerung/tastenwahl.h"

#include "plattform/fensterschale.h"
#include "src/kern/einstellungen.h"
#include "src/kern/protokoll.h"
#include "src/steuerung/app.h"
#include "src/steuerung/benchmarklauf.h"
#include "src/steuerung/hosteinstellungen.h"
#include "src/steuerung/tastenweg.h"
#include "src/verbindung/tasten.h"

namespace vx {

namespace {

constexpr uint16_t HID_ESC = 0x29;
// The four modifier bits that go into a packed shortcut. The default 0x60029 carries 0x6 there,
// within this mask.
constexpr uint32_t MOD_ALLE = 0xF;

const char* typwort(uint8_t typ) {
    switch (typ) {
        case TASTATUR_ANSI: return "ansi";
        case TASTATUR_ISO: return "iso";
        case TASTATUR_JIS: return "jis";
        default: return "automatisch";
    }
}

void tastenwahl_melden(const App& app) {
    const App::Tastenwahl& w = app.tastenwahl;
    protokoll_schreiben(0, std::string("Tastatur: Systemtasten an den Host ") + an_aus(w.systemtasten) +
                               ", Strg und Cmd tauschen " + an_aus(w.strg_cmd_tauschen) + ", Tastaturtyp " +
                               typwort(w.tastaturtyp));
}

// Null without a current host or without an entry for it. The pointer leads into the settings
// themselves, so the save below copies the entry before it changes anything.
const HostEinstellungen* host_eintrag(const App& app) {
    if (!app.aktueller_host) return nullptr;
    const auto e = app.einstellungen.hosts.find(app.aktueller_host->schluessel);
    return e != app.einstellungen.hosts.end() ? &e->second : nullptr;
}

// Starts from the whole existing entry, so that the host's stream settings survive a change of a
// keyboard option. Without a current host or a session nothing is stored.
void tastenwahl_speichern(App& app) {
    if (!app.aktueller_host || !app.sitzung) return;
    HostEinstellungen e;
    if (const HostEinstellungen* alt = host_eintrag(app)) {
        e = *alt;
    } else {
        // A new entry starts from what the host streams now.
        std::lock_guard lock(app.sitzung->sperre);
        // Until the host has told its values, a new entry would record mere defaults as its stream
        // settings, so the choice stays in the App for now.
        if (!app.sitzung->hostwerte_bekannt) return;
        const Hostwerte& h = app.sitzung->hostwerte;
        e.mbit = h.datenrate_mbit;
        e.fps = h.bildrate;
        e.gaming = h.spielmodus != 0;
        e.fest = h.feste_bildrate != 0;
        e.ton = h.ton != 0;
        e.datenrate = h.datenrate_auto ? DatenrateModus::Auto : DatenrateModus::Fest;
    }
    const App::Tastenwahl& w = app.tastenwahl;
    e.systemtasten = w.systemtasten;
    e.strg_cmd_tauschen = w.strg_cmd_tauschen;
    // Automatic is stored as an empty value: 2 is kept as a type, 255 becomes nullopt.
    e.tastaturtyp = w.tastaturtyp <= TASTATUR_JIS ? std::optional(static_cast<Tastaturtyp>(w.tastaturtyp)) : std::nullopt;
    host_einstellung_setzen(app, app.aktueller_host->schluessel, e);
}

// Applying does not depend on saving: when the save returns early, the tap and the channel still
// get the new choice.
void tastenwahl_uebernehmen(App& app) {
    tastenwahl_melden(app);
    tastenwahl_speichern(app);
    tastatur_anwenden(app);
}

// Also guarantees that the session and the input channel exist, which the host key commands rely
// on when they take those locks.
bool sitzungsseite(const App& app) { return app.ui.seite == Seite::Sitzung && app.sitzung && app.eingabe; }

void befehl_vorbereiten(App& app) {
    menue_schliessen(app);
    benchmark_abbrechen(app, true);
}

constexpr uint16_t HID_CTRL_LINKS = 0xE0, HID_GUI_LINKS = 0xE3, HID_Q = 0x14;
// Print with the Control bit: the host's screenshot of its screen.
constexpr uint32_t DRUCK_ZUSATZ = 2;

}  // namespace

uint32_t tastenkuerzel(const std::optional<Notausgang>& gespeichert) {
    if (!gespeichert) return NOTAUSGANG_VORGABE;
    // Modifiers 0x6 with usage 0x29 give 0x60000 | 0x29 = 0x60029, the default.
    return (gespeichert->modifikatoren & MOD_ALLE) << 16 | gespeichert->taste;
}

void tastatur_anwenden(App& app) {
    const App::Tastenwahl& w = app.tastenwahl;
    app.tastentap.systemtasten = w.systemtasten;
    // The automatic marker 255 fails this test, so the type of the local keyboard is used.
    const uint8_t typ = w.tastaturtyp <= TASTATUR_JIS ? w.tastaturtyp : app.tastaturtyp_hier;
    // The tap has its option by now; without an input channel the swap and the type wait in the
    // App for a later call.
    if (!app.eingabe) return;
    std::lock_guard lock(app.eingabe->sperre);
    app.eingabe->tausch_gewuenscht = w.strg_cmd_tauschen ? 1 : 0;
    app.eingabe->tastaturtyp = typ;
}

void tastatur_laden(App& app) {
    // Starting from a fresh value keeps the previous host's choices from leaking into a host
    // without an entry.
    App::Tastenwahl w;
    if (const HostEinstellungen* e = host_eintrag(app)) {
        w.systemtasten = e->systemtasten;
        w.strg_cmd_tauschen = e->strg_cmd_tauschen;
        if (e->tastaturtyp) w.tastaturtyp = static_cast<uint8_t>(*e->tastaturtyp);
    }
    app.tastenwahl = w;
    tastatur_anwenden(app);
}

bool tastenwahl_gespeichert(const App& app) { return host_eintrag(app) != nullptr; }

void systemtasten_setzen(App& app, bool an) {
    app.tastenwahl.systemtasten = an;
    tastenwahl_uebernehmen(app);
}

void strg_cmd_tauschen_setzen(App& app, bool an) {
    app.tastenwahl.strg_cmd_tauschen = an;
    tastenwahl_uebernehmen(app);
}

void tastatur_setzen(App& app, uint8_t typ) {
    // Values above 2 collapse to 255, which saving and applying both treat as automatic.
    app.tastenwahl.tastaturtyp = typ <= TASTATUR_JIS ? typ : 255;
    tastenwahl_uebernehmen(app);
}

void mac_sperren(App& app) {
    if (!sitzungsseite(app)) return;
    {
        std::lock_guard lock(app.sitzung->sperre);
        if (app.sitzung->hostsystem != 1) return;
    }
    befehl_vorbereiten(app);
    // The modifiers go down before Q and come up after it in reverse order, so the host sees one
    // complete shortcut and no key stays held.
    const std::pair<uint16_t, bool> folge[] = {{HID_CTRL_LINKS, true}, {HID_GUI_LINKS, true}, {HID_Q, true},
                                               {HID_Q, false},         {HID_GUI_LINKS, false}, {HID_CTRL_LINKS, false}};
    // One lock spans the whole sequence, so another thread that takes it cannot put a key in
    // between.
    std::lock_guard lock(app.eingabe->sperre);
    for (const auto& [hid, unten] : folge) taste_von_fenster(*app.eingabe, hid, unten, false);
}

void drucktaste_senden(App& app) {
    if (!sitzungsseite(app)) return;
    {
        std::lock_guard lock(app.sitzung->sperre);
        if (!app.sitzung->faehigkeiten_bekannt || !app.sitzung->faehigkeiten.drucktaste) return;
    }
    befehl_vorbereiten(app);
    std::lock_guard lock(app.eingabe->sperre);
    Eingabekanal& k = *app.eingabe;
    for (const bool unten : {true, false}) {
        // Press and release are each registered first; what goes out is the code that registering
        // returned, together with its extra bits.
        const uint16_t s = taste_merken(k, HID_DRUCK, unten);
        taste_senden(k, s, unten, 0, tasten_zusatzbits(k, s, DRUCK_ZUSATZ));
    }
}

void tastenbefehl_senden(App& app, Tastenmodus modus) {
    if (!sitzungsseite(app)) return;
    befehl_vorbereiten(app);
    // The result leaves the block so that the log line is written after the lock is released.
    bool gesendet = false;
    {
        std::lock_guard lock(app.eingabe->sperre);
        gesendet = tastenmodus_senden(*app.eingabe, modus);
    }
    const char* name = modus == Tastenmodus::WindowsSperren ? "Windows sperren" : "Strg+Alt+Entf";
    protokoll_schreiben(0, std::string("Tastatur: ") + name +
                               (gesendet ? " an den Host" : " nicht moeglich (Host ohne den Befehl)"));
}

void notausgang_aufnahme_umschalten(App& app) { app.notausgang_aufnahme = !app.notausgang_aufnahme; }

void notausgang_aufnehmen(App& app, const fensterschale::Taste& t) {
    if (!app.notausgang_aufnahme) return;
    uint8_t typ = 0;
    {
        std::lock_guard lock(app.eingabe->sperre);
        typ = app.eingabe->tastaturtyp;
    }
    // The usage goes through the Mac code and back under the channel's keyboard type, so the
    // shortcut is recorded after the layout mapping and not as the raw window usage.
    const auto vk = taste_zu_mac_code(t.hid, typ);
    const auto nutzung = vk ? mac_zu_hid(typ, *vk) : std::nullopt;
    // Modifier keys and Caps Lock on their own: the combination is not complete yet.
    if (!nutzung || *nutzung == HID_FESTSTELL || (*nutzung >= 0xE0 && *nutzung <= 0xE7)) return;
    const uint32_t mods = t.modifikatoren & MOD_ALLE;
    // Shift alone is not enough, and Super rules a combination out even together with Ctrl.
    // Rejected keys leave the recording running, except plain Escape, which ends it and keeps the
    // old shortcut.
    if ((mods & fensterschale::MOD_SUPER) || !(mods & (fensterschale::MOD_CTRL | fensterschale::MOD_ALT))) {
        if (*nutzung == HID_ESC && mods == 0) app.notausgang_aufnahme = false;
        return;
    }
    if (*nutzung == 0 || *nutzung == HID_ANWENDUNG) return;
    app.notausgang_aufnahme = false;
    const Notausgang neu{mods, *nutzung};
    // The default is stored as no shortcut at all; tastenkuerzel turns that back into the default
    // on loading.
    const bool vorgabe = tastenkuerzel(neu) == NOTAUSGANG_VORGABE;
    app.einstellungen.notausgang = vorgabe ? std::nullopt : std::optional<Notausgang>(neu);
    einstellungen_sichern(app.einstellungen);
    // The tap takes the new shortcut at once, without a restart or a new session.
    app.tastentap.kuerzel = tastenkuerzel(neu);
    protokoll_schreiben(0, "Tastatur: Notausgang " + notausgang_text(neu));
}

}  // namespace vx
