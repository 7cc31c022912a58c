/*
 * Decides in each loop step whether the mouse is captured, sends the motion collected meanwhile
 * and shows the host's cursor shape in the window. One snapshot of the host's cursor state feeds
 * the whole step: the wish is corrected first, then capture or release follows from it, then
 * motion and cursor image follow the resulting state. The wish `maus_wunsch` is 3 for captured by
 * hand, 0 or 1 for released by hand, and otherwise follows the host.
 */
#include "src/steuerung/maus.h"

#include <cmath>

#include "src/kern/protokoll.h"
#include "src/steuerung/app.h"
#include "src/steuerung/textfelder.h"
#include "src/steuerung/zeiger.h"
#include "src/steuerung/zeigerbild.h"
#include "src/verbindung/tasten.h"

namespace vx {

namespace {

constexpr float RAD_PIXEL_JE_ZEILE = 19;

struct Hostmaus {
    bool unterstuetzt = false;  // the host can capture the mouse
    bool relativ = false;       // its cursor record asks for relative motion
    bool sichtbar = true;
    bool hat_form = false;
    uint64_t generation = 0;
};

// Copies what the step needs under the session lock. Without a cursor shape the defaults stay:
// visible and not relative.
Hostmaus hostmaus(App& app) {
    Hostmaus h;
    std::lock_guard lock(app.sitzung->sperre);
    const Sitzungsstand& s = *app.sitzung;
    h.unterstuetzt = s.faehigkeiten_bekannt && s.faehigkeiten.maus_einfangen;
    if (s.zeigerform) {
        h.hat_form = true;
        h.relativ = s.zeigerform->eingefangen;
        h.sichtbar = s.zeigerform->sichtbar;
        h.generation = s.zeigerform_zaehler;
    }
    return h;
}

void wunsch_pflegen(App& app, const Hostmaus& h) {
    // 0 and 1 remember the host's relative flag at the moment of the release by hand. The release
    // holds only while that flag stays the same: after a 1, the host turning relative off leads
    // back to 2, and its next relative request captures again.
    if (app.maus_wunsch <= 1 && app.maus_wunsch != (h.relativ ? 1 : 0)) app.maus_wunsch = 2;
    // Opening the menu ends a capture by hand for good; closing it does not bring the capture
    // back.
    if (app.maus_wunsch == 3 && app.ui.menue_offen) app.maus_wunsch = 2;
}

void entscheiden(App& app, const Hostmaus& h) {
    const bool gefangen = app.ui.maus_gefangen;
    const bool fokus = app.fenster && app.fenster->hat_fokus();
    const bool sitzung_frei = app.ui.seite == Seite::Sitzung && !app.ui.menue_offen && bild_gezeigt(app) &&
                              !passwortfeld_aktiv(*app.sitzung, app.ui.seite);
    if (!sitzung_frei) {
        if (gefangen) maus_freigeben(app, !fokus ? "Fenster ohne Fokus" : app.ui.menue_offen ? "Menue" : "kein Bild");
        return;
    }
    if (!fokus || app.abgelegt || !h.unterstuetzt) {
        if (gefangen)
            maus_freigeben(app, !fokus              ? "Fenster ohne Fokus"
                                : app.abgelegt       ? "kein Bild"
                                : app.maus_wunsch <= 1 ? "F8"
                                                     : "Host ohne relativen Weg");
        return;
    }
    // A capture starts only with the pointer inside the window, but one already running is still
    // judged, so that it can be released.
    if (!app.zeiger_im_fenster && !gefangen) return;
    switch (app.maus_wunsch) {
        case 3:
            if (!gefangen) maus_einfangen(app, "F8");
            return;
        case 0:
        case 1:
            if (gefangen) maus_freigeben(app, "F8");
            return;
        default:
            // While the host asks for relative motion, a free mouse is captured only if
            // `fokus_verloren` is false. With the flag set a free mouse stays free and a captured
            // one is let go; F8 clears the flag.
            if (h.relativ && app.fokus_verloren == gefangen) {
                if (gefangen) {
                    maus_freigeben(app, "der Host gibt frei");
                } else {
                    maus_einfangen(app, "der Host meldet eingefangen");
                }
            } else if (!h.relativ && gefangen) {
                maus_freigeben(app, "der Host gibt frei");
            }
            return;
    }
}

// Window pixels per host pixel of the shown picture.
double zeigermassstab(const App& app) {
    const auto [fb, fh] = app.fenster->pixelgroesse();
    // The caller must have checked the window and `bild_groesse`. A host picture 1920 wide shown
    // 960 wide gives 0.5; the lower bounds of 1 keep zero sizes out of the calculation and the
    // division.
    const auto [gb, gh] = gezeigte_groesse(app.bild_groesse->first, app.bild_groesse->second,
                                           uint32_t(std::max(fb, 1)), uint32_t(std::max(fh, 1)), app.pixelgenau);
    (void)gh;
    return double(gb) / double(std::max<uint32_t>(app.bild_groesse->first, 1));
}

void zeigerbild_anwenden(App& app, const Hostmaus& h) {
    const bool zeigen = app.fenster && app.ui.seite == Seite::Sitzung && bild_gezeigt(app) && app.bild_groesse &&
                        !app.ui.menue_offen && app.zeiger_im_fenster;
    if (!zeigen) {
        // Only when something was changed, so an idle step does not set the standard cursor again
        // and again.
        if (app.zeiger_gebaut || app.zeiger_verborgen) zeiger_zuruecksetzen(app);
        return;
    }
    // A host that hides its cursor without asking for relative motion gets it hidden here too,
    // though the mouse stays free.
    const bool verbergen = app.ui.maus_gefangen || (h.unterstuetzt && h.hat_form && !h.sichtbar && !h.relativ);
    if (verbergen != app.zeiger_verborgen) {
        app.fenster->zeiger_zeigen(!verbergen);
        app.zeiger_verborgen = verbergen;
    }
    if (!h.hat_form) return;
    Zeigerform form;
    {
        // The shape may have gone since the snapshot was taken. It is copied so that scaling and
        // building run without the session lock.
        std::lock_guard lock(app.sitzung->sperre);
        if (!app.sitzung->zeigerform) return;
        form = *app.sitzung->zeigerform;
    }
    const Zeigermass mass = zeigermass(zeigermassstab(app), form.breite, form.hoehe);
    const App::Zeigerstand stand{h.generation, mass};
    if (app.zeiger_gebaut == stand) return;
    // Noted before building, so a shape that cannot be built is not tried again in every step,
    // only after a new generation or size.
    app.zeiger_gebaut = stand;
    const auto bild = zeigerbild_bauen(form, mass);
    if (!bild) return;  // a shape the host should not have sent: the last one stays
    const uint64_t schluessel = zeigerbild_schluessel(*bild);
    // The key comes from the finished image, so a host switching back and forth between the same
    // shapes reuses the cursors already made.
    for (const auto& [k, c] : app.zeiger_cache)
        if (k == schluessel) {
            c->setzen();
            return;
        }
    auto neu = fensterschale::Zeigerbild::anlegen(bild->rgba, int(bild->breite), int(bild->hoehe),
                                                  int(bild->hotspot_x), int(bild->hotspot_y));
    if (!neu) return;
    neu.wert()->setzen();
    // The entry that was added first makes room, however recently it was used.
    if (app.zeiger_cache.size() >= ZEIGER_CACHE_HOECHSTENS) app.zeiger_cache.erase(app.zeiger_cache.begin());
    app.zeiger_cache.emplace_back(schluessel, std::move(neu.wert()));
}

}  // namespace

void maus_protokollieren(App& app, const std::string& zeile) {
    // The count goes on past the limit, so the closing notice appears exactly once and later
    // changes stay silent.
    const uint32_t n = ++app.maus_zeilen;
    if (n <= MAUS_ZEILEN_HOECHSTENS) {
        protokoll_schreiben(0, zeile);
    } else if (n == MAUS_ZEILEN_HOECHSTENS + 1) {
        protokoll_schreiben(0, "Maus: weitere Wechsel ohne Protokollzeile");
    }
}

bool bild_gezeigt(const App& app) { return app.ui.bild_gezeigt || app.ui.prozessorbild; }

void maus_einfangen(App& app, const std::string& grund) {
    if (app.fenster) {
        // A pointer that cannot be held does not stop the capture: motion is still sent as
        // relative, and the failure is logged only once.
        if (auto s = app.fenster->zeiger_fangen(true); !s && !app.maus_greiffehler_gemeldet) {
            app.maus_greiffehler_gemeldet = true;
            protokoll_schreiben(0, "Maus einfangen: Zeiger nicht festzuhalten (" + s.fehler().text +
                                       ") - relativ trotzdem");
        }
    }
    app.ui.maus_gefangen = true;
    // Motion summed up before the switch must not reach the host as relative motion afterwards.
    app.bewegung_summe = {0, 0};
    {
        std::lock_guard lock(app.eingabe->sperre);
        app.eingabe->maus_gefangen = 1;
    }
    app.ui.maus_hinweis_seit = std::chrono::steady_clock::now();
    maus_protokollieren(app, "Maus eingefangen (" + grund + "): Bewegungen relativ, F8 gibt sie frei");
}

void maus_freigeben(App& app, const std::string& grund) {
    if (app.fenster) (void)app.fenster->zeiger_fangen(false);
    app.ui.maus_gefangen = false;
    app.bewegung_summe = {0, 0};
    {
        std::lock_guard lock(app.eingabe->sperre);
        app.eingabe->maus_gefangen = 0;
    }
    app.ui.maus_hinweis_seit.reset();
    maus_protokollieren(app, "Maus frei (" + grund + ")");
}

// Changes only the wish; the capture or release itself happens in `entscheiden` at the next
// `maus_pflegen`, if window and session allow it.
void maus_einfangen_umschalten(App& app) {
    const Hostmaus h = hostmaus(app);
    if (!h.unterstuetzt) {
        protokoll_schreiben(0, "F8: dieser Host kann die Maus nicht einfangen (Fassung vor 0.2.0) - sie bleibt absolut");
        return;
    }
    // Captured with a relative host gives 1, captured with any other host 0, and a free mouse 3.
    app.maus_wunsch = app.ui.maus_gefangen ? (h.relativ ? 1 : 0) : 3;
    app.fokus_verloren = false;
}

void bewegung_senden(App& app) {
    const auto [dx, dy] = app.bewegung_summe;
    // Cleared even when nothing is sent, so motion made while the mouse is free does not pile up
    // for a later capture.
    app.bewegung_summe = {0, 0};
    if (!app.ui.maus_gefangen || (dx == 0 && dy == 0)) return;
    std::lock_guard lock(app.eingabe->sperre);
    bewegung_senden(*app.eingabe, float(dx), float(dy));
}

void maus_pflegen(App& app) {
    const Hostmaus h = hostmaus(app);
    wunsch_pflegen(app, h);
    entscheiden(app, h);
    bewegung_senden(app);
    zeigerbild_anwenden(app, h);
}

void zeiger_zuruecksetzen(App& app) {
    fensterschale::Zeigerbild::standard();
    if (app.fenster) app.fenster->zeiger_zeigen(true);
    app.zeiger_verborgen = false;
    // Forgetting the built state makes `zeigerbild_anwenden` set the host's shape again once the
    // picture is back; the cached cursors remain.
    app.zeiger_gebaut.reset();
}

// Turns wheel motion into whole lines with the sign reversed. Pixel motion collects in `rest`:
// from 0, a `dy` of 45 gives -2 and leaves 7, and a further 12 makes 19, which gives -1 and leaves
// 0.
int64_t rad_zeilen(float dy, bool pixel, float& rest) {
    if (pixel) {
        rest += dy;
        const auto zeilen = static_cast<int64_t>(std::trunc(rest / RAD_PIXEL_JE_ZEILE));
        rest -= float(zeilen) * RAD_PIXEL_JE_ZEILE;
        return -zeilen;
    }
    // Line motion drops any pixel remainder. It is rounded but counts at least one line, so 0.3
    // gives -1 and 2.6 gives -3.
    rest = 0;
    if (dy == 0) return 0;
    const int64_t n = std::max<int64_t>(std::lround(std::fabs(dy)), 1);
    return dy > 0 ? -n : n;
}

}  // namespace vx
