/*
 * Takes the window shell's events and the application's own and routes them to the interface
 * state, to the viewer's commands or to the host. ereignis_behandeln unpacks a shell event for the
 * pointer, key, button and wheel handlers, which choose by the current page and by whether the
 * menu is open. benutzerereignis_behandeln does the same for second starts and menu bar commands,
 * and fortgesetzt brings up sharing, menu bar and window in that order. What the handlers send
 * themselves goes through app.eingabe with its lock held.
 */
#include "src/steuerung/ereignis.h"

#include <algorithm>
#include <cmath>

#include "host/menueleiste/statusmenue.h"
#include "host/vx_host.h"
#include "src/kern/geraetename.h"
#include "src/kern/protokoll.h"
#include "src/steuerung/aktionen.h"
#include "src/steuerung/app.h"
#include "src/steuerung/benchmarklauf.h"
#include "src/steuerung/erster_start.h"
#include "src/steuerung/fensterleben.h"
#include "src/steuerung/freigabe.h"
#include "src/steuerung/maus.h"
#include "src/steuerung/menueleiste.h"
#include "src/steuerung/tastentap.h"
#include "src/steuerung/tastenwahl.h"
#include "src/steuerung/tastenweg.h"
#include "src/steuerung/textfelder.h"
#include "src/steuerung/verbinden.h"
#include "src/steuerung/zeiger.h"
#include "src/steuerung/zeichnen.h"
#include "src/verbindung/tasten.h"

namespace vx {

namespace {

using N = fensterschale::Tastenname;
using fensterschale::Taste;

// Pointer input goes to the host on the session page while its picture is
// shown, the menu closed and the mouse not captured.
bool eingabe_an_host(const App& app) {
    // The picture size and the window are part of the test because zeiger_bewegt uses both
    // afterwards without checking them again.
    return app.ui.seite == Seite::Sitzung && bild_gezeigt(app) && app.bild_groesse && !app.ui.menue_offen &&
           !app.ui.maus_gefangen && app.fenster;
}

void zeiger_bewegt(App& app, int32_t x, int32_t y) {
    // Kept even when the host gets nothing: the menu, the lists and the wheel look up the pointer
    // here.
    app.ui.oberflaeche.zeiger_x = x;
    app.ui.oberflaeche.zeiger_y = y;
    app.zeiger_im_fenster = true;
    if (!eingabe_an_host(app)) return;
    const auto [fb, fh] = app.fenster->pixelgroesse();
    // A window without area would pass 0 as its size; the lower bound of 1 keeps the mapping from
    // scaling by zero.
    const auto [px, py] = zeigerposition_abbilden(x, y, app.bild_groesse->first, app.bild_groesse->second,
                                                  uint32_t(std::max(fb, 1)), uint32_t(std::max(fh, 1)),
                                                  app.pixelgenau);
    std::lock_guard lock(app.eingabe->sperre);
    zeiger_senden(*app.eingabe, px, py);
}

// Lets go of what is held down, because a key or button released while another window has the
// focus may not be reported here. The host would otherwise keep it pressed.
void fokus_verloren(App& app) {
    Oberflaeche& o = app.ui.oberflaeche;
    druck_vergessen(o);
    o.druck_position = Position{o.zeiger_x, o.zeiger_y};
    {
        std::lock_guard lock(app.eingabe->sperre);
        tasten_loslassen(*app.eingabe);
        // Buttons 0 to 2 are released whether they are held or not; they are the same three that
        // maustaste passes on.
        for (uint8_t k = 0; k < 3; ++k) maustaste_senden(*app.eingabe, k, false);
    }
    if (app.ui.maus_gefangen) maus_freigeben(app, "Fenster ohne Fokus");
    app.fokus_verloren = true;
    if (app.maus_wunsch == 3) app.maus_wunsch = 2;
    app.modifikatoren = 0;
    app.ui.esc_seit.reset();
    app.ui.esc_erledigt = false;
    // The delayed release of Escape is dropped, as the keys were let go above.
    app.esc_loslassen_um.reset();
}

// Shortcuts are tested first, then keys by name, and what is left is typed into the address.
void startseite_taste(App& app, const Taste& t) {
    if (!t.gedrueckt) return;
    const bool befehl = befehlstaste(t.modifikatoren);
    if (t.name == N::V && befehl) {
        if (auto text = ablage_text_lesen()) adresse_einfuegen(app.ui.adresse, *text);
        return;
    }
    if (t.name == N::W && befehl) {
        fenster_ablegen(app);
        return;
    }
    switch (t.name) {
        case N::Rueckschritt: adresse_rueckschritt(app.ui.adresse); return;
        case N::Eingabe:
        case N::ZiffernEingabe: verbinden_mit_eingabe(app, app.ui.adresse); return;
        case N::Escape:
            // Escape closes an open language list first; it takes another press to put the window
            // away.
            if (app.ui.sprachliste_offen) {
                app.ui.sprachliste_offen = false;
            } else {
                fenster_ablegen(app);
            }
            return;
        default: break;
    }
    // Text that comes with the command key held is not typed, so an unhandled shortcut leaves no
    // letter in the address.
    if (befehl || t.text.empty()) return;
    adresse_tippen(app.ui.adresse, t.text);
}

// Escape has three uses on the session page. With the menu open it closes the menu; with a
// modifier it acts on the press; alone it is merely noted on the press and goes to the host on
// release, unless esc_erledigt has been set by then.
void esc_sitzung(App& app, const Taste& t) {
    const auto jetzt = std::chrono::steady_clock::now();
    if (app.ui.menue_offen) {
        if (!t.gedrueckt || t.wiederholt) return;
        // While the menu waits for a new emergency exit, Escape is a candidate key like others and
        // does not close the menu.
        if (app.notausgang_aufnahme) {
            notausgang_aufnehmen(app, t);
            return;
        }
        menue_schliessen(app);
        app.ui.esc_seit.reset();
        // The release of this same press arrives with the menu already closed. Marked as dealt
        // with, it is swallowed below instead of reaching the host as a tap.
        app.ui.esc_erledigt = true;
        // The session goes on, so a running benchmark gives the host its former settings back.
        benchmark_abbrechen(app, true);
        return;
    }
    if (t.gedrueckt) {
        // A press already being timed keeps its start; repeats must not move it.
        if (t.wiederholt || app.ui.esc_seit) return;
        // The key's own modifier state too: a Control pressed and released
        // within one batch of events never changes the loop's view of it.
        const uint32_t mods = app.modifikatoren | t.modifikatoren;
        app.esc_modifikatoren = mods;
        app.ui.esc_seit = jetzt;
        app.ui.esc_erledigt = false;
        if (mods == 0) return;
        // Set before acting, so that the release does not send a second Escape.
        app.ui.esc_erledigt = true;
        // Control is tested before the send, so Control with Shift and Escape also disconnects and
        // the host sees no key.
        if (mods & fensterschale::MOD_CTRL) {
            trennen(app, false);
            return;
        }
        std::lock_guard lock(app.eingabe->sperre);
        taste_von_fenster(*app.eingabe, 0x29, true, false);
        // Press and release are kept 60 ms apart. Just the time is noted here, and no release is
        // sent in this function.
        app.esc_loslassen_um = jetzt + std::chrono::milliseconds(60);
        return;
    }
    app.ui.esc_seit.reset();
    // Reads the mark and clears it in one step, so that it holds for one release and not for the
    // next press.
    const bool erledigt = std::exchange(app.ui.esc_erledigt, false);
    if (erledigt || t.synthetisch) return;
    std::lock_guard lock(app.eingabe->sperre);
    taste_von_fenster(*app.eingabe, 0x29, true, false);
    app.esc_loslassen_um = jetzt + std::chrono::milliseconds(60);
}

void tabelle_blaettern(App& app, const Taste& t);

// Keys for the host travel as USB HID usages, which is what the shell
// reports for a physical key.
void sitzung_taste(App& app, const Taste& t) {
    // The order of these checks decides who gets a key. The emergency exit comes first, so that
    // neither the password field nor an open menu can hold it back.
    if (notausgang_pruefen(app, t)) return;
    // An active password field takes presses and releases alike, so what is typed there does not
    // reach the host.
    if (passwortfeld_aktiv(*app.sitzung, app.ui.seite)) {
        passwortfeld_bearbeiten(app, t);
        return;
    }
    if (t.name == N::Escape) {
        esc_sitzung(app, t);
        return;
    }
    if (t.hid == 0 || t.synthetisch) return;
    // Repeats are settled before the function keys: a held F10 or F11 would otherwise flip its
    // setting again and again.
    if (t.wiederholt) {
        if (!t.gedrueckt) return;
        std::lock_guard lock(app.eingabe->sperre);
        Eingabekanal& k = *app.eingabe;
        if (auto vk = taste_fuer_host(t.hid, k.tastaturtyp, t.synthetisch, app.ui.menue_offen))
            taste_wiederholen(k, *vk, t.modifikatoren);
        return;
    }
    if (t.gedrueckt) {
        switch (t.name) {
            case N::F10:
                if (app.ui.menue_offen) {
                    menue_schliessen(app);
                    // Closing the menu with F10 ends a benchmark run just as closing it with
                    // Escape does.
                    benchmark_abbrechen(app, true);
                } else {
                    app.ui.menue_offen = true;
                    std::lock_guard lock(app.eingabe->sperre);
                    // A button still held on the picture is released now, because with the menu
                    // open maustaste no longer sends its release to the host.
                    maustasten_loslassen(*app.eingabe);
                    app.modifikatoren = 0;
                    app.ui.menue_reiter = 0;
                }
                return;
            case N::F9:
                app.ui.statistik_an = !app.ui.statistik_an;
                app.einstellungen.overlay = app.ui.statistik_an;
                einstellungen_sichern(app.einstellungen);
                return;
            case N::F8:
                // F8 is used up even when the open menu keeps it from capturing the mouse.
                if (!app.ui.menue_offen) maus_einfangen_umschalten(app);
                return;
            case N::F11:
                // With the menu open, F11 and F12 leave the switch and end in the menu block
                // below, where they change nothing.
                if (app.ui.menue_offen) break;
                // Full screen is not switched while an Escape press is pending.
                if (app.ui.esc_seit) return;
                app.einstellungen.vollbild = !app.einstellungen.vollbild;
                einstellungen_sichern(app.einstellungen);
                return;
            case N::F12:
                if (app.ui.menue_offen) break;
                // The live value and the stored one change together; zeiger_bewegt maps pointer
                // positions by the live one.
                app.pixelgenau = !app.pixelgenau;
                app.einstellungen.pixelgenau = app.pixelgenau;
                einstellungen_sichern(app.einstellungen);
                return;
            default: break;
        }
    }
    if (app.ui.menue_offen) {
        if (!t.gedrueckt) return;
        // A key pressed while the menu waits for a new emergency exit.
        if (app.notausgang_aufnahme)
            notausgang_aufnehmen(app, t);
        else if (app.ui.menue_reiter == 4 && (t.name == N::BildHoch || t.name == N::BildRunter))
            tabelle_blaettern(app, t);
        return;
    }
    // The viewer's own keys: their releases stay here as their presses did.
    if (t.name == N::F8 || t.name == N::F9 || t.name == N::F10 || t.name == N::F11 || t.name == N::F12) return;
    std::lock_guard lock(app.eingabe->sperre);
    Eingabekanal& k = *app.eingabe;
    // A usage without a code for this keyboard type is dropped. Releases take the same path as
    // presses, so both map alike.
    if (auto vk = taste_zu_mac_code(t.hid, k.tastaturtyp)) taste_mac_senden(k, *vk, t.gedrueckt, t.modifikatoren);
}

void taste(App& app, const Taste& t) {
    // The application menu's keys: quit (or close the window to the symbol)
    // and hide. On a session's page the model has neither and they go to
    // the host.
    constexpr uint16_t HID_H = 0x0B, HID_Q = 0x14;
    // Compared by HID usage, which names the physical key and not the letter it types.
    const char* menuetaste = t.hid == HID_Q ? "q" : t.hid == HID_H ? "h" : nullptr;
    // Repeats are left out, so holding the keys asks for quit or hide once. An answer of Keine
    // lets the key go on to the page.
    if (app.ui.seite != Seite::Sitzung && t.gedrueckt && !t.wiederholt && menuetaste && befehlstaste(t.modifikatoren)) {
        switch (host::programmmenue_taste(menuetaste)) {
            case host::Programmtaste::Ausgefuehrt: return;
            case host::Programmtaste::Verbergen: fenster_verbergen(app); return;
            case host::Programmtaste::Keine: break;
        }
    }
    switch (app.ui.seite) {
        case Seite::Start: startseite_taste(app, t); return;
        case Seite::VorAnmeldung:
        case Seite::Updates:
            if (t.gedrueckt && t.name == N::Escape) app.ui.seite = Seite::Start;
            return;
        case Seite::Erststart:
            // The first start acts on presses; the session page below also needs the releases,
            // which the host has to see.
            if (t.gedrueckt) erststart_taste(app, t);
            return;
        case Seite::Sitzung: sitzung_taste(app, t); return;
    }
}

void maustaste(App& app, const fensterschale::Maustaste& m) {
    Oberflaeche& o = app.ui.oberflaeche;
    if (app.ui.seite != Seite::Sitzung) {
        // Outside a session a left press is all that counts; releases and the other buttons are
        // ignored.
        if (m.knopf == 0 && m.gedrueckt) o.klick = 1;
        return;
    }
    // Without a picture the click belongs to the interface even when the menu is closed.
    if (app.ui.menue_offen || !bild_gezeigt(app)) {
        if (m.knopf != 0) return;
        if (m.gedrueckt) o.klick = 1;
        // Every press and release starts the hold over: no repeat is due
        // until this press has been held for its own half second.
        o.druck_zeitpunkt = m.gedrueckt ? std::optional(std::chrono::steady_clock::now()) : std::nullopt;
        o.wiederholt_zeitpunkt.reset();
        o.druck_position = Position{o.zeiger_x, o.zeiger_y};
        return;
    }
    // A press the menu saw ends here too when the menu has gone meanwhile.
    if (m.knopf == 0 && !m.gedrueckt) druck_vergessen(o);
    if (m.knopf > 2) return;
    if (m.gedrueckt) app.fokus_verloren = false;
    // Movement goes ahead of the button, so that a click follows the moves made before it. The
    // lock is taken afterwards for the button alone.
    bewegung_senden(app);
    std::lock_guard lock(app.eingabe->sperre);
    maustaste_senden(*app.eingabe, m.knopf, m.gedrueckt);
}

// The host list under the pointer follows the wheel: pixel deltas are
// summed into whole rows, a line delta moves at least one row.
void liste_mit_rad_rollen(App& app, const fensterschale::Rad& r) {
    const Oberflaeche& o = app.ui.oberflaeche;
    if (!o.listenbereich || !o.listenbereich->enthaelt(o.zeiger_x, o.zeiger_y)) {
        // Leaving the list drops the part of a row gathered so far, so it does not carry over to a
        // later turn.
        app.rad_rest = 0;
        return;
    }
    int64_t zeilen = 0;
    if (r.pixel) {
        // With rows 30 pixels high, a delta of 20 moves nothing and a second one makes 40, which
        // is one row with 10 left over. Truncation towards zero treats both directions alike.
        app.rad_rest += r.dy;
        const float hoehe = float(std::max(o.listen_zeilenhoehe, 1));
        zeilen = static_cast<int64_t>(std::trunc(app.rad_rest / hoehe));
        app.rad_rest -= float(zeilen) * hoehe;
    } else if (r.dy != 0) {
        app.rad_rest = 0;
        // A line delta of 0.3 rounds to 0 and is raised to one row; -2.0 gives two rows the other
        // way.
        zeilen = std::max<int64_t>(std::lround(std::fabs(r.dy)), 1) * (r.dy > 0 ? 1 : -1);
    }
    // The largest offset that still fills the view: 12 rows with 5 visible give 7. The comparison
    // keeps the unsigned subtraction from wrapping when everything fits.
    const uint64_t ende = o.listenzeilen_gesamt > o.listenzeilen_sichtbar ? o.listenzeilen_gesamt - o.listenzeilen_sichtbar : 0;
    // A positive delta lowers the offset, towards the first rows. The sum is signed, so it can
    // pass below 0 before it is clamped.
    const int64_t neu = std::clamp<int64_t>(int64_t(app.ui.listen_versatz) - zeilen, 0, int64_t(ende));
    app.ui.listen_versatz = uint64_t(neu);
    // At either end the remainder is cleared, otherwise turning back would first have to work it
    // off.
    if (neu == 0 || uint64_t(neu) == ende) app.rad_rest = 0;
}

// The benchmark's result table moves by n rows within its last page;
// scrolled away from its end it stops following new results.
void tabelle_rollen(App& app, int64_t n) {
    const Oberflaeche& o = app.ui.oberflaeche;
    const uint64_t zeilen = app.benchmark ? app.benchmark->ergebnisse.size() : 0;
    const uint64_t ende = zeilen > o.textzeilen_sichtbar ? zeilen - o.textzeilen_sichtbar : 0;
    // The stored offset may lie past the last page, since a followed run sets it to the number of
    // results. With 30 results and 10 visible, 30 is first cut to 20, so moving by -9 gives 11 at
    // once.
    const int64_t von = int64_t(std::min(app.ui.text_versatz, ende));
    app.ui.text_versatz = uint64_t(std::clamp<int64_t>(von + n, 0, int64_t(ende)));
    // Scrolling back to the last page takes up following again.
    app.ui.text_folgen = app.ui.text_versatz == ende;
}

// The table under the pointer follows the wheel three rows per click (a
// click counts 40 pixels), at least one row per turn; wheel down moves to
// later rows.
void tabelle_mit_rad_rollen(App& app, const fensterschale::Rad& r) {
    const Oberflaeche& o = app.ui.oberflaeche;
    if (!app.benchmark || !o.textbereich || !o.textbereich->enthaelt(o.zeiger_x, o.zeiger_y)) return;
    const float y = r.pixel ? r.dy : r.dy * 40.0f;
    if (y == 0) return;
    // Five pixels come to 0.375 rows and are raised to 1; a line delta of 2 counts as 80 pixels
    // and moves 6 rows. No remainder is kept between turns.
    const int64_t k = std::max<int64_t>(std::lround(std::fabs(y) / 40.0f * 3.0f), 1);
    tabelle_rollen(app, y > 0 ? -k : k);
}

// Page Up and Page Down on the Benchmark tab move the table by a page less
// one row, so that one row stays in sight.
void tabelle_blaettern(App& app, const Taste& t) {
    const uint64_t sichtbar = std::max<uint64_t>(app.ui.oberflaeche.textzeilen_sichtbar, 1);
    // Ten visible rows move by 9. With one row or none in view the step is still 1, so the keys
    // have an effect.
    const int64_t k = std::max<int64_t>(int64_t(sichtbar) - 1, 1);
    tabelle_rollen(app, t.name == N::BildHoch ? -k : k);
}

void rad(App& app, const fensterschale::Rad& r) {
    // The open menu is tested before the picture, because a picture may be shown at the same time
    // and would send the turn to the host.
    if (app.ui.seite == Seite::Sitzung && app.ui.menue_offen) {
        // The benchmark's table, or the Computers tab's list of hosts.
        if (app.ui.menue_reiter == 4)
            tabelle_mit_rad_rollen(app, r);
        else
            liste_mit_rad_rollen(app, r);
        return;
    }
    // Unlike the pointer, the wheel goes to the host while the mouse is
    // captured too.
    if (app.ui.seite == Seite::Sitzung && bild_gezeigt(app)) {
        // A wheel click scrolls 40 pixels at the host.
        const float f = r.pixel ? 1.0f : 40.0f;
        std::lock_guard lock(app.eingabe->sperre);
        rollen_senden(*app.eingabe, r.dx * f, r.dy * f);
        return;
    }
    // The host list stays still while the language list is open.
    if (app.ui.seite == Seite::Start && !app.ui.sprachliste_offen) {
        liste_mit_rad_rollen(app, r);
        return;
    }
    if (app.ui.seite == Seite::Erststart && app.ui.erststart_stand) {
        // A wheel click scrolls three lines of the terms.
        const int64_t n = rad_zeilen(r.dy, r.pixel, app.rad_rest) * (r.pixel ? 1 : 3);
        bedingungen_blaettern(*app.ui.erststart_stand, n);
    }
}

}  // namespace

// One branch is compiled in for each event type, and a type without a branch changes nothing. Size
// changes and redraws are just flagged here.
void ereignis_behandeln(App& app, const fensterschale::Ereignis& e) {
    using namespace fensterschale;
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, GroesseGeaendert>) {
                app.groesse_geaendert = true;
                app.ganz_neu_zeichnen = true;
            } else if constexpr (std::is_same_v<T, SchliessenGewuenscht>) {
                fenster_ablegen(app);
            } else if constexpr (std::is_same_v<T, Fokus>) {
                if (!x.gewonnen) fokus_verloren(app);
            } else if constexpr (std::is_same_v<T, Modifikatoren>) {
                app.modifikatoren = x.bits;
            } else if constexpr (std::is_same_v<T, ZeigerBewegt>) {
                zeiger_bewegt(app, x.x, x.y);
            } else if constexpr (std::is_same_v<T, ZeigerImFenster>) {
                app.zeiger_im_fenster = x.drin;
                // The host's shape is applied again when the pointer comes back.
                if (!x.drin) app.zeiger_gebaut.reset();
            } else if constexpr (std::is_same_v<T, Rad>) {
                rad(app, x);
            } else if constexpr (std::is_same_v<T, Maustaste>) {
                maustaste(app, x);
            } else if constexpr (std::is_same_v<T, Verdeckt>) {
                // Without a display path there is nothing to pause or resume.
                if (!app.anzeigeweg || app.anzeigeweg->art() == Anzeigeweg::Art::Keine) return;
                if (verdeckung_setzen(*app.anzeigeweg, app.redraw, x.verdeckt)) app.ganz_neu_zeichnen = true;
            } else if constexpr (std::is_same_v<T, NeuZeichnen>) {
                // A window that has been put away is not redrawn on request.
                if (!app.abgelegt) app.ganz_neu_zeichnen = true;
            } else if constexpr (std::is_same_v<T, Taste>) {
                taste(app, x);
            } else if constexpr (std::is_same_v<T, RoheBewegung>) {
                // A single infinite or NaN delta would stay in the running sum and spoil the later
                // ones added to it.
                if (app.ui.maus_gefangen && std::isfinite(x.dx) && std::isfinite(x.dy)) {
                    app.bewegung_summe.first += x.dx;
                    app.bewegung_summe.second += x.dy;
                }
            }
        },
        e);
}

namespace {

// Owns the request together with its acknowledgment. Once the program is known not to be quitting,
// each way out acknowledges, including those that start no connection.
void zweiter_start(App& app, ZweiterStart anfrage) {
    if (app.beenden) {
        protokoll_schreiben(0, "Einzelinstanz: zweiter Start mit " + anfrage.text +
                                   " waehrend des Beendens - nicht uebernommen");
        return;  // the acknowledgment is dropped unanswered
    }
    // The window comes forward before the target is looked at, so even a start with a bad address
    // has a visible effect.
    fenster_zeigen(app);
    if (app.ui.erststart_stand) {
        protokoll_schreiben(0, "Einzelinstanz: zweiter Start: erst der erste Start (Bedingungen und Nutzung)");
        app.ui.seite = Seite::Erststart;
        anfrage.quittung.quittieren();
        return;
    }
    std::string text = anfrage.text;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.erase(0, 1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    std::string adresse = text;
    std::optional<uint32_t> id;
    // An ID may follow the last #, with exactly nine digits. "studio#123456789" gives the address
    // "studio" and the ID 123456789, while "studio#12" stays an address as a whole.
    if (const auto raute = text.rfind('#'); raute != std::string::npos) {
        const std::string teil = text.substr(raute + 1);
        if (teil.size() == 9 && std::all_of(teil.begin(), teil.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            // Nine digits make at most 999999999, which fits in 32 bits, so the conversion can
            // neither overflow nor throw.
            id = static_cast<uint32_t>(std::stoul(teil));
            adresse = text.substr(0, raute);
            while (!adresse.empty() && (adresse.back() == ' ' || adresse.back() == '\t')) adresse.pop_back();
        }
    }
    if (adresse.empty() && !id) {
        protokoll_schreiben(0, "Einzelinstanz: zweiter Start ohne Adresse - Fenster nach vorn");
        anfrage.quittung.quittieren();
        return;
    }
    auto aufgeloest = ziel_aufloesen(app, adresse, id);
    if (auto* m = std::get_if<Meldung>(&aufgeloest)) {
        // A target that cannot be resolved is reported on the start page; on other pages it is
        // merely logged and what is shown there stays.
        if (app.ui.seite == Seite::Start) {
            statusmeldung_setzen(*app.sitzung, *m);
        } else {
            protokoll_schreiben(0, "Einzelinstanz: zweiter Start - " + m->detail);
        }
        anfrage.quittung.quittieren();
        return;
    }
    const auto& ziel = std::get<Verbindungsziel>(aufgeloest);
    // An ID missing from the request is looked up by address, so the comparison below can work on
    // the device as well as on the address.
    const auto ziel_id = ziel.geraete_id ? ziel.geraete_id : host_id_zur_adresse(app, ziel.adresse);
    const std::string mit_port = standardport_ergaenzen(ziel.adresse);
    switch (ziel_vergleichen(aktuelles_ziel(app), ziel.adresse, ziel_id)) {
        case Zielvergleich::Nichts:
            protokoll_schreiben(0, "Einzelinstanz: zweiter Start ohne Adresse - Fenster nach vorn");
            break;
        case Zielvergleich::SchonVerbunden:
            protokoll_schreiben(0, "Einzelinstanz: zweiter Start mit " + mit_port +
                                       " - Sitzung dorthin laeuft schon (unter " + app.ui.adresse + ")");
            break;
        case Zielvergleich::Verbinden:
            protokoll_schreiben(0, "Einzelinstanz: zweiter Start mit " + mit_port + " - verbinde");
            verbindung_starten(app, ziel);
            break;
        case Zielvergleich::Neuverbinden:
            protokoll_schreiben(0, "Einzelinstanz: zweiter Start mit " + mit_port + " - trenne " + app.ui.adresse +
                                       " und verbinde neu");
            // The old session is ended before the new one starts. In the case of SchonVerbunden
            // neither happens and the running session is kept.
            trennen(app, true);
            verbindung_starten(app, ziel);
            break;
    }
    anfrage.quittung.quittieren();
}

void menuebefehl(App& app, const MenueBefehl& b) {
    using A = MenueBefehl::Art;
    switch (b.art) {
        case A::Oeffnen: ziel_oeffnen(app, Zielwunsch::NurFenster); return;
        case A::Verbinden: ziel_oeffnen(app, Zielwunsch::Text, b.text); return;
        // Quitting from the menu bar takes the same way as opening and connecting; app.beenden is
        // not set here.
        case A::Beenden: ziel_oeffnen(app, Zielwunsch::Beenden); return;
        case A::NameAendern: vx_geraetename_fenster(); return;
        case A::Freigabe: freigabe_umschalten(app); return;
        case A::Autostart: anmeldung_umschalten(app); return;
        case A::RuheVerhindern: ruhe_verhindern_umschalten(app); return;
        case A::FensterSchliessen:
            // Putting away a window that is missing or already put away is logged and skipped.
            if (!app.fenster || app.abgelegt) {
                protokoll_schreiben(0, "Menueleiste: Fenster schliessen ohne sichtbares Fenster - uebergangen");
            } else {
                fenster_ablegen(app);
            }
            return;
        default:
            protokoll_schreiben(0, std::string("Menueleiste: ") + menuebefehl_name(b.art) +
                                       " ohne Host-Rolle - uebergangen");
            return;
    }
}

// A name that geraetename_pruefen does not accept counts as no name, which clears a stored one and
// falls back to the computer's name.
void geraetename(App& app, const std::optional<std::string>& name) {
    std::optional<std::string> neu;
    if (name) {
        auto p = geraetename_pruefen(*name);
        if (p.art == NamePruefung::Art::Name) neu = p.name;
    }
    // An unchanged name causes no write to the settings and no new announcement.
    if (neu == app.einstellungen.geraetename) return;
    app.einstellungen.geraetename = neu;
    einstellungen_sichern(app.einstellungen);
    geraetename_setzen(neu ? std::optional<std::string_view>(*neu) : std::nullopt);
    if (app.freigabe) dienstname_setzen(neu);
    protokoll_schreiben(0, "Geraetename: " + geraetename_ermitteln() + (neu ? "" : " (Rechnername)"));
}

}  // namespace

void benutzerereignis_behandeln(App& app, AppEreignis e) {
    if (auto* z = std::get_if<ZweiterStart>(&e)) {
        // Moved, because the request carries the acknowledgment that zweiter_start has to give.
        zweiter_start(app, std::move(*z));
    } else if (auto* m = std::get_if<ereignis::Menue>(&e)) {
        menuebefehl(app, m->befehl);
    } else if (auto* h = std::get_if<ereignis::Hinweis>(&e)) {
        // Hints and refreshes that arrive before the menu bar is set up are dropped.
        if (app.menue_stand) menueleiste_hinweis_zeigen(app, h->text);
    } else if (std::holds_alternative<ereignis::MenueAuffrischen>(e)) {
        if (app.menue_stand) menueleiste_auffrischen(app);
    } else if (auto* g = std::get_if<ereignis::Geraetename>(&e)) {
        geraetename(app, g->name);
    } else if (auto* p = std::get_if<ereignis::Programmende>(&e)) {
        protokoll_schreiben(0, "Menueleiste: Vexandrial wird beendet (" + p->grund + ")");
        // Just the flag is set; a second start arriving from now on is turned away by
        // zweiter_start.
        app.beenden = true;
    }
}

// Works on the given values alone, and a single condition that fails means a start with a window.
// A running engine is required because a start in the background relies on the symbol to bring the
// window back.
bool anmeldestart_im_hintergrund(const Anmeldestartlage& l) {
    return (l.bewertung == 1 || l.bewertung == 2) && !l.erststart && l.engine_laeuft && !l.fenster &&
           !l.sitzungsseite && !l.id_suche && !l.ziel_gehalten && !l.schon_im_hintergrund;
}

const char* anmeldestart_text(int bewertung) {
    switch (bewertung) {
        case 1: return "Anmeldeobjekt (Startereignis)";
        case 2: return "Anmeldeobjekt (kurz nach der Anmeldung, Beim Anmelden starten an)";
        default: return "gewoehnlicher Start";
    }
}

namespace {

// How the program came to start, read once: logged with what it rests on,
// and a start by the login item shows only the symbol unless something
// waits for the window (the first start, a session, a target).
void anmeldestart_pruefen(App& app, bool engine_laeuft) {
    // The exchange lets one call through, however often fortgesetzt runs, so a later resume is not
    // judged as a start.
    if (std::exchange(app.anmeldestart_geprueft, true)) return;
    Startanlass anlass{};
    vx_anmeldestart_lesen(&anlass);
    int bewertung = vx_anmeldestart_bewerten(&anlass);
    // A rating other than 1 or 2 is taken as an ordinary start, which shows the window.
    if (bewertung != 1 && bewertung != 2) bewertung = 0;
    // A login-item state this side does not know reads as "off".
    const int32_t stand = anlass.anmeldestand > 3 ? 1 : anlass.anmeldestand;
    // A negative number of seconds stands for a login time that is not known.
    const std::string seit = anlass.sekunden_seit_anmeldung < 0
                                 ? std::string("unbekannt")
                                 : "vor " + std::to_string(anlass.sekunden_seit_anmeldung) + " s";
    protokoll_schreiben(0, std::string("Start: ") + anmeldestart_text(bewertung) + " - Beim Anmelden starten " +
                               std::to_string(stand) + ", Anmeldung " + seit);
    // The values are matched by position, and most are plain truth values: two swapped ones would
    // still compile.
    const Anmeldestartlage lage{bewertung,
                                app.ui.erststart_stand.has_value(),
                                engine_laeuft,
                                app.fenster != nullptr,
                                app.ui.seite == Seite::Sitzung,
                                app.id_suche.has_value(),
                                app.erststart_ziel.has_value(),
                                app.hintergrundstart};
    if (!anmeldestart_im_hintergrund(lage)) return;
    app.hintergrundstart = true;
    protokoll_schreiben(0, "Start im Hintergrund (Anmeldeobjekt) - das Fenster kommt mit \"Vexandrial oeffnen\"");
}

}  // namespace

// The order matters: sharing and the symbol come first, because the judgement of the start needs
// to know whether the engine runs, and the window comes last, because it depends on both. Without
// sharing the engine counts as running.
void fortgesetzt(App& app) {
    bool engine_laeuft = true;
    if (app.freigabe) {
        if (app.poster) weltposter_setzen(app.poster);
        engine_laeuft = freigabe_engine_einrichten(app);
        // Setting up the engine can end in a request to quit; no symbol or window is put up then.
        if (app.beenden) return;
        // menue_stand makes this setup happen once; later calls leave the menu bar as it is.
        if (app.freigabe->eingerichtet && !app.menue_stand) {
            app.menue_stand = true;
            // The language is set before the first refresh, so that the menu is built with the
            // right texts.
            texte_sprache_setzen(std::string(app.ui.sprache->code));
            menueleiste_auffrischen(app);
            vx_oberflaeche_fertig();
            app.symbol_pruefung_seit = std::chrono::steady_clock::now();
            menueleiste_symbol_pruefen(app, *app.symbol_pruefung_seit);
        }
    }
    anmeldestart_pruefen(app, engine_laeuft);
    // Takes back a background start when the engine is not running now, so that the next step
    // creates the window. The check above does not choose the background without an engine, so
    // this concerns an earlier choice.
    if (app.hintergrundstart && !engine_laeuft) {
        app.hintergrundstart = false;
        protokoll_schreiben(0, "Start: kein Symbol moeglich (Host-Engine nicht angelaufen) - das Fenster kommt trotz "
                               "Hintergrundstart");
    }
    // An existing window is kept, so calling this again does not create a second one.
    if (!app.hintergrundstart && !app.fenster) fenster_anlegen(app);
    // Without a menu bar nothing could bring the window back; whether the
    // symbol is shown is known only later (the loop's step checks).
    if (!app.fenster && !app.menue_stand) {
        protokoll_schreiben(0, "Menueleiste: kein Symbol - das Fenster geht auf");
        fenster_anlegen(app);
    }
}

}  // namespace vx
