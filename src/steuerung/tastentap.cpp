/*
 * Decides whether the session gets the system's keys, and grabs or frees the keyboard to match.
 * tastentap_pflegen does the work: it asks tastentap_bereit, applies a pressed emergency exit,
 * then sets the grab and the status. notausgang_pruefen looks at single key events and only leaves
 * marks in app.tastentap, which the next tastentap_pflegen acts on; it goes by `scharf` as the
 * previous run left it.
 */
#include "src/steuerung/tastentap.h"

#include "plattform/fensterschale.h"
#include "plattform/tastengriff_x11.h"
#include "src/kern/protokoll.h"
#include "src/steuerung/app.h"
#include "src/steuerung/tastenweg.h"
#include "src/steuerung/textfelder.h"
#include "src/verbindung/tasten.h"

namespace vx {

namespace {

constexpr uint32_t NUR_ZUSATZ = 0xF;

// Takes the key to its Mac code for the session's keyboard type and back to a HID usage, the form
// in which the shortcut is compared. A key without a Mac code gives nothing.
std::optional<uint16_t> nutzung(App& app, uint16_t hid) {
    uint8_t typ = 0;
    {
        std::lock_guard lock(app.eingabe->sperre);
        typ = app.eingabe->tastaturtyp;
    }
    const auto vk = taste_zu_mac_code(hid, typ);
    if (!vk) return std::nullopt;
    return mac_zu_hid(typ, *vk);
}

void greifen(App& app, std::chrono::steady_clock::time_point jetzt) {
    Tastentap& t = app.tastentap;
    if (t.gegriffen || (t.naechster_versuch && jetzt < *t.naechster_versuch)) return;
    const std::string fehler = plattform::tastatur_greifen(app.fenster->sdl_fenster());
    if (fehler.empty()) {
        t.gegriffen = true;
        t.naechster_versuch.reset();
        return;
    }
    // Retried every 2 s, reported once.
    t.naechster_versuch = jetzt + TASTENTAP_WARTEN;
    if (!t.fehlschlag_gemeldet) {
        t.fehlschlag_gemeldet = true;
        protokoll_schreiben(0, "Tastatur: Event-Tap kann nicht eingerichtet werden - Bedienungshilfen fehlen. (" +
                                   fehler + ")");
    }
}

void loslassen(App& app) {
    Tastentap& t = app.tastentap;
    if (!t.gegriffen) return;
    // The flag falls even when the window is already gone, as there is then nothing to free the
    // keyboard on.
    t.gegriffen = false;
    if (app.fenster) plattform::tastatur_freigeben(app.fenster->sdl_fenster());
}

// A problem is logged once per change and shown in the window's keys
// panel; it stays noted (the Shortcuts tab shows it) until the keys are
// taken again.
void status_melden(App& app, std::chrono::steady_clock::time_point jetzt) {
    Tastentap& t = app.tastentap;
    if (t.status_gezeigt == t.status) return;
    t.status_gezeigt = t.status;
    if (t.status == Tapstatus::KeinTap) protokoll_schreiben(0, "Tastatur: Rechte fehlen (Bedienungshilfen/Eingabeueberwachung)");
    if (t.status == Tapstatus::SichereEingabe) protokoll_schreiben(0, "Tastatur: sichere Eingabe aktiv");
    // Frei touches neither field, so a hint on show runs out its time; only Scharf ends it early.
    if (t.status == Tapstatus::KeinTap || t.status == Tapstatus::SichereEingabe) {
        app.ui.tastenstatus = uint8_t(t.status);
        app.ui.tastenstatus_seit = jetzt;
    } else if (t.status == Tapstatus::Scharf) {
        app.ui.tastenstatus_seit.reset();
    }
}

}  // namespace

bool notausgang_pruefen(App& app, const fensterschale::Taste& taste) {
    Tastentap& t = app.tastentap;
    if (t.notausgang_unten && *t.notausgang_unten == taste.hid) {
        // Its auto-repeat and its release stay here as its press did.
        if (!taste.gedrueckt) t.notausgang_unten.reset();
        return true;
    }
    if (!taste.gedrueckt || taste.wiederholt || !t.scharf) return false;
    const auto u = nutzung(app, taste.hid);
    // The shortcut holds the usage in its low 16 bits and the modifiers in the four above:
    // 0x00050029 asks for usage 0x29 with modifier bits 0x5. Other modifier bits of the key are
    // ignored.
    if (!u || *u != (t.kuerzel & 0xFFFF) || (taste.modifikatoren & NUR_ZUSATZ) != ((t.kuerzel >> 16) & NUR_ZUSATZ))
        return false;
    t.notausgang_unten = taste.hid;
    t.notausgang_gedrueckt = true;
    return true;
}

bool tastenhinweis_offen(const App& app, std::chrono::steady_clock::time_point jetzt) {
    const auto& seit = app.ui.tastenstatus_seit;
    return seit && (jetzt <= *seit || jetzt - *seit < TASTENHINWEIS_DAUER);
}

bool tastentap_bereit(App& app) {
    if (app.ui.seite != Seite::Sitzung || !app.fenster || app.ui.menue_offen || app.abgelegt || app.beenden)
        return false;
    bool sitzung = false, frage = false;
    {
        std::lock_guard lock(app.sitzung->sperre);
        sitzung = app.sitzung->faehigkeiten_bekannt && app.sitzung->faehigkeiten.hid_codes &&
                  app.sitzung->verbindungsziel.has_value();
        frage = app.sitzung->zugangsfrage.has_value();
    }
    if (!sitzung || frage || !app.fenster->hat_fokus() || app.fenster->minimiert()) return false;
    const bool bild = (app.ui.bild_gezeigt || app.ui.prozessorbild) && app.bild_groesse;
    return app.ui.maus_gefangen || (app.zeiger_im_fenster && bild);
}

void tastentap_pflegen(App& app, std::chrono::steady_clock::time_point jetzt) {
    Tastentap& t = app.tastentap;
    const bool bereit = tastentap_bereit(app);
    if (std::exchange(t.notausgang_gedrueckt, false)) {
        t.entschaerft = true;
        protokoll_schreiben(0, "Tastatur: Notausgang - entschaerft");
    }
    // The emergency exit holds only while the conditions do: once they fail, the keys are taken
    // again the next time they are met. Coming after the exit above, this also clears one pressed
    // just before.
    if (!bereit) t.entschaerft = false;
    const bool scharf = bereit && t.systemtasten && !t.entschaerft;
    // Another program's secure entry would get no keys through a grab: the
    // keys stay with this desktop while it lasts, armed or not.
    const bool sicher = plattform::sichere_eingabe_aktiv();
    if (scharf && !sicher) {
        greifen(app, jetzt);
    } else {
        loslassen(app);
        // Without a pending wait, the next arming tries at once instead of up to 2 s later.
        t.naechster_versuch.reset();
    }
    // Compares with the previous run, so it must come before `scharf` is overwritten. The
    // session's keys are let go once, as arming ends, not when a secure entry merely pauses the
    // grab.
    if (t.scharf && !scharf) {
        std::lock_guard lock(app.eingabe->sperre);
        tasten_loslassen(*app.eingabe);
    }
    t.scharf = scharf;
    if (scharf && !sicher && !t.gegriffen)
        t.status = Tapstatus::KeinTap;
    else if (sicher)
        t.status = Tapstatus::SichereEingabe;
    else
        t.status = scharf ? Tapstatus::Scharf : Tapstatus::Frei;
    status_melden(app, jetzt);
}

}  // namespace vx
