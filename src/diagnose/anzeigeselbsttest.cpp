/*
 * Drives a window and its GL presenter through a chain of steps and reports whether pictures
 * really reach the screen. The event loop feeds anzeige_selbsttest_schritt: Fortsetzen builds the
 * window, and each VorDemWarten runs the current step once. The usual path is Zeigen, Groesse,
 * Verbergen, Aufdecken, Rueckfall, Ende; a visible window without a picture adds Diagnose, and a
 * window that cannot be judged skips hiding and uncovering. The steps share SelbsttestZustand,
 * where errors gather until selbsttest_abschliessen turns them into an exit code.
 */
#include "src/diagnose/anzeigeselbsttest.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace vx {

namespace {

constexpr uint64_t MS = 1'000'000;
constexpr uint64_t SEKUNDE = 1'000'000'000;
// The loop looks at a waiting step about 125 times a second.
constexpr uint64_t TAKT = 8 * MS;
// The overall limit runs from the start of the test. BILDFRIST runs from the start of Zeigen;
// SCHRITTFRIST from the start of the resize, hide and uncover steps, and in Diagnose from the
// moment the picture was held.
constexpr uint64_t GESAMTFRIST = 30 * SEKUNDE;
constexpr uint64_t BILDFRIST = 5 * SEKUNDE;
constexpr uint64_t SCHRITTFRIST = 3 * SEKUNDE;
constexpr uint32_t RUECKFALLFARBE = 0x00204060;
constexpr const char* GL_WORT = "OpenGL";

// Without an output callback the lines vanish, but errors still gather in the state and decide the
// result.
void zeile(const SelbsttestZustand& z, const std::string& text) {
    if (z.aufbau.ausgabe) z.aufbau.ausgabe(text);
}

std::string bool_text(bool b) { return b ? "true" : "false"; }

uint64_t ms(uint64_t ns) { return ns / MS; }

// `schritt_setzen`
void schritt_setzen(SelbsttestZustand& z, SelbsttestSchritt s, uint64_t jetzt) {
    // Printed before the switch, so the log lines stand with the step that is ending.
    if (z.aufbau.protokoll)
        for (const auto& l : z.aufbau.protokoll()) zeile(z, "    " + l + "\n");
    z.schritt = s;
    z.schrittbeginn = jetzt;
    // The next step must measure from its own first count, not from the one of this step.
    z.zaehlerbasis.reset();
}

// Only marks the end; the loop hears of it through the return value of anzeige_selbsttest_schritt.
void ende(SelbsttestZustand& z, uint64_t jetzt) { schritt_setzen(z, SelbsttestSchritt::Ende, jetzt); }

// `selbsttest_fehler`
void selbsttest_fehler(SelbsttestZustand& z, const std::string& text) {
    zeile(z, "Anzeige-Selbsttest: FEHLER " + text + "\n");
    z.fehler.push_back(text);
}

void groesse_anfordern(SelbsttestZustand& z, uint64_t jetzt) {
    if (z.fenster) z.fenster->groesse_anfordern(800, 450);
    schritt_setzen(z, SelbsttestSchritt::Groesse, jetzt);
}

void fenster_verbergen(SelbsttestZustand& z, uint64_t jetzt) {
    if (z.fenster) z.fenster->verbergen();
    schritt_setzen(z, SelbsttestSchritt::Verbergen, jetzt);
}

void fenster_aufdecken(SelbsttestZustand& z, uint64_t jetzt) {
    // Cleared before the window is shown: a request left over from earlier would hide that this
    // uncovering asked for no redraw.
    z.neuzeichnen_verlangt = false;
    if (z.fenster) z.fenster->zeigen();
    schritt_setzen(z, SelbsttestSchritt::Aufdecken, jetzt);
}

// The presenter's watchdog would give up on GL.
bool waechterbedingung(const SelbsttestAnzeige& a, uint64_t jetzt) {
    const auto seit = a.waechter_seit();
    // It takes at least 60 attempts. Whole seconds are compared, so "> 2" means 3 s or more: 2.9 s
    // counts as 2 and does not trigger. The test against *seit keeps the unsigned subtraction from
    // wrapping.
    return a.versuche() > 59 && seit && jetzt >= *seit && (jetzt - *seit) / SEKUNDE > 2 && a.praesentiert() == 0;
}

// What the steps compare: pictures on the screen once one was seen, else
// present attempts.
uint64_t zaehler(const SelbsttestZustand& z) {
    if (!z.anzeige) return 0;
    return z.bild_gesehen ? z.anzeige->praesentiert() : z.anzeige->versuche();
}

// Only the first call in a step sets the baseline, so a higher count later proves that something
// new was presented.
void basis_merken(SelbsttestZustand& z) {
    if (!z.zaehlerbasis) z.zaehlerbasis = zaehler(z);
}

int64_t auf_ganze(double v) { return std::llround(v); }

// Waits for the first picture and picks the way on. A picture leads to the resize; after five
// seconds without one, a visible window is an error and goes to Diagnose, while an invisible one
// is only noted as not verifiable.
void zeigen_schritt(SelbsttestZustand& z, uint64_t jetzt) {
    selbsttest_zeichnen(z);
    if (!z.anzeige) return ende(z, jetzt);
    SelbsttestAnzeige& a = *z.anzeige;
    const bool w = waechterbedingung(a, jetzt);
    const bool sichtbar = z.fenster->sichtbar();
    const uint64_t schrittzeit = jetzt - z.schrittbeginn;
    if (a.praesentiert() > 0) {
        // From here on zaehler counts pictures on the screen instead of attempts. The step change
        // below clears the baseline, so the two kinds of count are not compared with each other.
        z.bild_gesehen = true;
        zeile(z, "Anzeige-Selbsttest: ok   Bild auf dem Schirm nach " + std::to_string(ms(schrittzeit)) + " ms (" +
                     std::to_string(a.versuche()) + " Versuche)\n");
        if (w) selbsttest_fehler(z, "Waechter schlaegt an, obwohl ein Bild ankam");
        schicht_pruefen(z, "am Anfang");
        return groesse_anfordern(z, jetzt);
    }
    if (schrittzeit <= BILDFRIST) return;
    zeile(z, "Anzeige-Selbsttest: Fenster: " + z.fenster->bericht() + "\n");
    if (sichtbar) {
        selbsttest_fehler(z, "nach 5 s und " + std::to_string(a.versuche()) +
                                 " Versuchen kein Bild auf dem Schirm (presentedTime blieb 0); Waechter " +
                                 (w ? std::string("schlaegt an - die App faellt hier auf ") + FRAMEBUFFER_WORT +
                                          " zurueck"
                                    : std::string("still")));
        schicht_pruefen(z, "am Anfang");
        return schritt_setzen(z, SelbsttestSchritt::Diagnose, jetzt);
    }
    // An invisible window must leave the watchdog alone: counted attempts without a picture would
    // look like a broken GL and set off the fall-back.
    if (a.versuche() > 0 || w)
        selbsttest_fehler(z, "am unsichtbaren Fenster " + std::to_string(a.versuche()) + " Versuche gezaehlt, Waechter " +
                                 bool_text(w));
    else
        zeile(z, "Anzeige-Selbsttest: ok   unsichtbares Fenster: nicht praesentiert, Waechter zaehlt nicht\n");
    // This is a reason, not an error: if nothing else fails, the test ends with 3 instead of 1. It
    // also tells groesse_schritt not to wait for a picture.
    if (!z.nicht_pruefbar)
        z.nicht_pruefbar = std::string(SCHALENWORT) +
                           " meldet das Fenster als nicht sichtbar (gesperrter Bildschirm, Ruhezustand oder ein "
                           "virtueller Bildschirm ohne Zuschauer) - ob Bilder ankommen und ob Verdecken und Aufdecken "
                           "gemeldet werden, laesst sich so nicht pruefen";
    schicht_pruefen(z, "am Anfang");
    groesse_anfordern(z, jetzt);
}

// Diagnostic lines only: what became of one picture that was held.
void diagnose_schritt(SelbsttestZustand& z, uint64_t jetzt) {
    if (!z.anzeige) return ende(z, jetzt);
    SelbsttestAnzeige& a = *z.anzeige;
    // The first pass presents one picture and holds it; later passes only ask for its time.
    // Returning without a step change keeps this step active.
    if (!z.festgehalten) {
        const auto [pw, ph] = a.puffergroesse();
        const Praesentationsergebnis e = a.praesentieren(briefkasten(pw, ph));
        // neuestes_festhalten is reached only if a picture was shown and is still under way;
        // otherwise there is nothing to hold.
        if (e.art != Praesentationsart::Gezeigt || a.unterwegs() == 0 || !a.neuestes_festhalten()) {
            zeile(z, "Anzeige-Selbsttest: Diagnose: Praesentieren gescheitert\n");
            return groesse_anfordern(z, jetzt);
        }
        z.festgehalten = jetzt;
        return;
    }
    // A time above 0 means the picture arrived. A 0 is taken as final only after more than three
    // seconds; until then the step keeps waiting.
    const double zeit = a.festgehalten_zeit();
    std::string befund;
    if (zeit > 0)
        befund = "kam an, nur spaeter als 50 ms";
    else if (jetzt - *z.festgehalten > SCHRITTFRIST)
        befund = "blieb 0";
    else
        return;
    char t[64];
    std::snprintf(t, sizeof t, "%.3f", zeit);
    zeile(z, "Anzeige-Selbsttest: Diagnose: festgehaltenes Bild nach " + std::to_string(ms(jetzt - *z.festgehalten)) +
                 " ms: presentedTime " + t + " (" + befund + ")\n");
    // Released and forgotten together, so selbsttest_abschliessen does not release the same
    // picture again.
    a.festgehalten_loslassen();
    z.festgehalten.reset();
    groesse_anfordern(z, jetzt);
}

// Waits first until both the window and the presenter's buffer have the requested size, and then
// for a picture newer than that moment. Either wait ends with an error after the step's time
// limit, and the test goes on regardless.
void groesse_schritt(SelbsttestZustand& z, uint64_t jetzt) {
    selbsttest_zeichnen(z);
    if (!z.fenster || !z.anzeige) return ende(z, jetzt);
    const double s = z.fenster->massstab();
    // The request was in points, the comparison is in pixels: a scale of 1.5 expects 1200x675.
    const int64_t w = auf_ganze(800 * s), h = auf_ganze(450 * s);
    const auto [iw, ih] = z.fenster->pixelgroesse();
    const auto [pw, ph] = z.anzeige->puffergroesse();
    const uint64_t schrittzeit = jetzt - z.schrittbeginn;
    const std::string soll = std::to_string(w) + "x" + std::to_string(h);
    if (int64_t(iw) == w && int64_t(ih) == h && int64_t(pw) == w && int64_t(ph) == h) {
        // The first pass with the right size only sets the baseline. If the counter stands at 12
        // then, a later pass must find at least 13, so a picture counted before the resize does
        // not pass for a new one.
        const bool frisch = !z.zaehlerbasis;
        basis_merken(z);
        const bool neu = !frisch && zaehler(z) > *z.zaehlerbasis;
        // A window that cannot be judged is not made to wait for a picture that may not come.
        if (!neu && !z.nicht_pruefbar) {
            if (schrittzeit <= SCHRITTFRIST) return;
            selbsttest_fehler(z, "Groessenaenderung: kein Bild in der neuen Groesse auf dem Schirm");
            return fenster_verbergen(z, jetzt);
        }
        if (z.bild_gesehen) zeile(z, "Anzeige-Selbsttest: ok   neue Groesse " + soll + " auf dem Schirm\n");
        schicht_pruefen(z, "nach der Groessenaenderung");
        // Occlusion messages cannot be judged for such a window either, so hiding and uncovering
        // are left out.
        if (!z.nicht_pruefbar) return fenster_verbergen(z, jetzt);
        return schritt_setzen(z, SelbsttestSchritt::Rueckfall, jetzt);
    }
    if (schrittzeit <= SCHRITTFRIST) return;
    selbsttest_fehler(z, "Groessenaenderung: " + std::to_string(iw) + "x" + std::to_string(ih) + " statt " + soll);
    fenster_verbergen(z, jetzt);
}

// Only polls: the occlusion itself arrives as an event and is stored by verdeckung_melden.
void verbergen_schritt(SelbsttestZustand& z, uint64_t jetzt) {
    if (z.verdeckt == Verdeckung::Ja) {
        if (!z.anzeige) return ende(z, jetzt);
        // Both watchdog values are read before the call, to show afterwards that a refused picture
        // left them untouched.
        const uint32_t versuche = z.anzeige->versuche();
        const auto seit = z.anzeige->waechter_seit();
        // Goes straight to the presenter and not through selbsttest_zeichnen, because the
        // presenter itself has to refuse while occluded.
        const Praesentationsergebnis e = z.anzeige->praesentieren(std::nullopt);
        if (e.art == Praesentationsart::Uebersprungen)
            zeile(z, "Anzeige-Selbsttest: ok   Occluded(true) nach " + std::to_string(ms(jetzt - z.schrittbeginn)) +
                         " ms, verdeckt nicht praesentiert\n");
        else
            selbsttest_fehler(z, "verdeckt trotzdem praesentiert");
        if (z.anzeige && (z.anzeige->versuche() != versuche || z.anzeige->waechter_seit() != seit))
            selbsttest_fehler(z, "verdeckt zaehlt der Waechter mit");
        return fenster_aufdecken(z, jetzt);
    }
    if (jetzt - z.schrittbeginn <= SCHRITTFRIST) return;
    selbsttest_fehler(z, "kein Occluded(true) nach dem Ausblenden des Fensters");
    fenster_aufdecken(z, jetzt);
}

void aufdecken_schritt(SelbsttestZustand& z, uint64_t jetzt) {
    if (z.verdeckt == Verdeckung::Nein) {
        if (!z.neuzeichnen_verlangt) {
            selbsttest_fehler(z, "Occluded(false): verdeckt() verlangte kein Neuzeichnen");
            // Setting the flag here makes later passes skip the check, so the missing request is
            // reported once.
            z.neuzeichnen_verlangt = true;
        }
        // The baseline is taken before drawing, so a picture counted in this very pass is already
        // enough.
        basis_merken(z);
        selbsttest_zeichnen(z);
        if (z.anzeige && zaehler(z) > *z.zaehlerbasis) {
            zeile(z, std::string("Anzeige-Selbsttest: ok   Occluded(false), nach dem Aufdecken neu praesentiert") +
                         (z.bild_gesehen ? " und auf dem Schirm" : "") + "\n");
            return schritt_setzen(z, SelbsttestSchritt::Rueckfall, jetzt);
        }
    }
    if (jetzt - z.schrittbeginn <= SCHRITTFRIST) return;
    // Tells two timeouts apart: the uncovering was reported but nothing new was presented, or the
    // report itself did not come.
    if (z.verdeckt == Verdeckung::Nein)
        selbsttest_fehler(z, "nach dem Aufdecken kein Bild auf dem Schirm");
    else
        selbsttest_fehler(z, "kein Occluded(false) nach dem Einblenden des Fensters");
    schritt_setzen(z, SelbsttestSchritt::Rueckfall, jetzt);
}

// The software frame buffer takes the window over once the GL context is
// gone, as the application's fall-back does.
void rueckfall_schritt(SelbsttestZustand& z, uint64_t jetzt) {
    // Takes the presenter out of the state, so it is destroyed on every way out of this step.
    std::unique_ptr<SelbsttestAnzeige> a = std::move(z.anzeige);
    if (!z.fenster || !a) return ende(z, jetzt);
    // Asked while the presenter still exists; without a root layer the layer counts below would
    // prove nothing about its removal.
    if (!a->hat_wurzelschicht()) {
        a.reset();
        selbsttest_fehler(z, "Rueckfall: keine Wurzelschicht");
        return ende(z, jetzt);
    }
    // Must precede the count, which checks that the GL layers leave the view together with the
    // presenter.
    a.reset();
    Schichtzahl n = z.fenster->schichten_zaehlen();
    if (n.gl > 0) {
        selbsttest_fehler(z, "Rueckfall: nach dem Drop haengen noch " + std::to_string(n.gl) + " " + GL_WORT +
                                 "-Schichten an der Ansicht");
        return ende(z, jetzt);
    }
    const auto [w, h] = z.fenster->pixelgroesse();
    std::optional<std::string> fehltext;
    // The chain stops at the first failure, as each stage needs the one before: a size for the
    // surface, a surface for the fill.
    if (w == 0 || h == 0) {
        fehltext = "Fenster ohne Groesse";
    } else if (Status s = z.fenster->flaeche_anlegen(w, h); !s) {
        fehltext = std::string(FRAMEBUFFER_WORT) + "-Flaeche: " + s.fehler().text;
    } else if (Status p = z.fenster->flaeche_fuellen_zeigen(RUECKFALLFARBE); !p) {
        fehltext = std::string(FRAMEBUFFER_WORT) + " present: " + p.fehler().text;
    }
    if (fehltext) {
        selbsttest_fehler(z, "Rueckfall: " + *fehltext);
        return ende(z, jetzt);
    }
    // Counted again after the software drawing: it must have left at least one layer, and none of
    // GL.
    n = z.fenster->schichten_zaehlen();
    if (n.gl > 0 || n.alle == 0)
        selbsttest_fehler(z, "Rueckfall: " + std::to_string(n.alle) + " Unterschichten, davon " + std::to_string(n.gl) +
                                 " " + GL_WORT);
    else
        zeile(z, std::string("Anzeige-Selbsttest: ok   Rueckfall: ") + GL_WORT + "-Schicht entfernt, " +
                     FRAMEBUFFER_WORT + " zeichnet am selben Fenster\n");
    ende(z, jetzt);
}

// Runs one pass of the current step. A step that is still waiting returns without changing
// z.schritt and is called again on the next pass.
void schritt_laufen(SelbsttestZustand& z, uint64_t jetzt) {
    switch (z.schritt) {
        case SelbsttestSchritt::Zeigen: return zeigen_schritt(z, jetzt);
        case SelbsttestSchritt::Diagnose: return diagnose_schritt(z, jetzt);
        case SelbsttestSchritt::Groesse: return groesse_schritt(z, jetzt);
        case SelbsttestSchritt::Verbergen: return verbergen_schritt(z, jetzt);
        case SelbsttestSchritt::Aufdecken: return aufdecken_schritt(z, jetzt);
        case SelbsttestSchritt::Rueckfall: return rueckfall_schritt(z, jetzt);
        case SelbsttestSchritt::Ende: return;
    }
}

Schleifenwunsch fenster_aufbauen(SelbsttestZustand& z, uint64_t jetzt) {
    // A repeated Fortsetzen must not build a second window.
    if (z.fenster) return {};
    auto f = z.aufbau.fenster_anlegen();
    if (!f) {
        selbsttest_fehler(z, "Fenster: " + f.fehler().text);
        ende(z, jetzt);
        return {true, std::nullopt};
    }
    // If this fails, the new window is still held by f alone and goes away on return.
    auto a = z.aufbau.anzeige_anlegen(**f);
    if (!a) {
        selbsttest_fehler(z, std::string(GL_WORT) + " am Fenster: " + a.fehler().text);
        ende(z, jetzt);
        return {true, std::nullopt};
    }
    // A presenter of an earlier window goes before that window does.
    z.anzeige.reset();
    // Stored only after both were created, so the state does not end up with a window that has no
    // presenter.
    z.fenster = std::move(*f);
    z.anzeige = std::move(*a);
    // The wait for the first picture starts when there is something to show.
    const uint64_t nun = z.aufbau.uhr ? z.aufbau.uhr() : jetzt;
    schritt_setzen(z, SelbsttestSchritt::Zeigen, nun);
    return {false, nun + TAKT};
}

// Notes the occlusion for the polling steps and passes it on to the presenter. The state is
// recorded even if there is no presenter.
void verdeckung_melden(SelbsttestZustand& z, bool b, uint64_t jetzt) {
    zeile(z, "Anzeige-Selbsttest:      Occluded(" + bool_text(b) + ") nach " + std::to_string(ms(jetzt - z.testbeginn)) +
                 " ms\n");
    z.verdeckt = b ? Verdeckung::Ja : Verdeckung::Nein;
    if (!z.anzeige) return;
    SelbsttestAnzeige& a = *z.anzeige;
    if (b) return a.verdeckt_markieren(true);
    // Uncovering asks for a redraw when presenting had stopped for it.
    const bool war = a.verdeckt_markiert();
    // Clears the mark, so the old value had to be read first.
    a.verdeckt_markieren(false);
    if (war || a.ausgelassen()) z.neuzeichnen_verlangt = true;
}

}  // namespace

const char* schritt_name(SelbsttestSchritt s) {
    switch (s) {
        case SelbsttestSchritt::Zeigen: return "Zeigen";
        case SelbsttestSchritt::Diagnose: return "Diagnose";
        case SelbsttestSchritt::Groesse: return "Groesse";
        case SelbsttestSchritt::Verbergen: return "Verbergen";
        case SelbsttestSchritt::Aufdecken: return "Aufdecken";
        case SelbsttestSchritt::Rueckfall: return "Rueckfall";
        case SelbsttestSchritt::Ende: return "Ende";
    }
    return "?";
}

// Fits a 320 by 180 picture into the area as large as it goes and centres it. An area of 1000x900
// gives 1000x563 at (0, 168); one of 800x450 is filled completely.
Bildrechteck briefkasten(uint32_t breite, uint32_t hoehe) {
    const uint64_t w = breite, h = hoehe;
    uint64_t bw = 0, bh = 0;
    // Cross-multiplied to compare the side ratios without division: if the left side is smaller,
    // the width is the limit. 64 bits keep the products from overflowing.
    if (w * 180 < h * 320) {
        bw = w;
        // Adding half the divisor rounds to the nearest pixel instead of down: 180160 / 320 gives
        // 563, where 180000 / 320 would give 562.
        bh = (w * 180 + 160) / 320;
    } else {
        bh = h;
        bw = (h * 320 + 90) / 180;
    }
    // Very flat or narrow areas keep at least one pixel. The upper bound is applied last, so a
    // side of 0 stays 0.
    bw = std::min<uint64_t>(std::max<uint64_t>(bw, 1), w);
    bh = std::min<uint64_t>(std::max<uint64_t>(bh, 1), h);
    return {int32_t((w - bw) / 2), int32_t((h - bh) / 2), int32_t(bw), int32_t(bh)};
}

std::vector<uint32_t> selbsttest_oberflaeche(uint32_t breite, uint32_t hoehe) {
    std::vector<uint32_t> p(size_t(breite) * hoehe, 0xFF000000u);
    // The square starts at 16, so smaller areas have none; without this return the fill would run
    // outside its row.
    if (breite <= 16 || hoehe <= 16) return p;
    // The square ends before 64 or at the edge: a width of 40 fills columns 16 to 39.
    const uint32_t x1 = std::min<uint32_t>(64, breite), y1 = std::min<uint32_t>(64, hoehe);
    for (uint32_t y = 16; y < y1; ++y) std::fill(p.begin() + y * size_t(breite) + 16, p.begin() + y * size_t(breite) + x1, 0x00FFFFFFu);
    return p;
}

std::string kurzzahl(double wert) {
    char t[64];
    const auto r = std::to_chars(t, t + sizeof t, wert);
    return std::string(t, r.ptr);
}

namespace {
std::string feldzahl(double wert) {
    std::string t = kurzzahl(wert);
    // Whole numbers get a ".0", so 800 becomes "800.0". The letters in the search leave "1e+30",
    // "inf" and "nan" as they are.
    if (t.find_first_of(".ein") == std::string::npos) t += ".0";
    return t;
}
}  // namespace

std::string debug_text(const CgRect& r) {
    return "CgRect { x: " + feldzahl(r.x) + ", y: " + feldzahl(r.y) + ", w: " + feldzahl(r.w) + ", h: " + feldzahl(r.h) +
           " }";
}

std::string debug_text(const CgSize& s) { return "CgSize { w: " + feldzahl(s.w) + ", h: " + feldzahl(s.h) + " }"; }

// One drawing pass: fits the layer to the window, uploads the surface if the size is new, updates
// the count of arrived pictures and presents one more if there is room. It does nothing until
// window, presenter and a real size exist.
void selbsttest_zeichnen(SelbsttestZustand& z) {
    if (!z.fenster || !z.anzeige) return;
    const auto [w, h] = z.fenster->pixelgroesse();
    if (w == 0 || h == 0) return;
    SelbsttestAnzeige& a = *z.anzeige;
    std::optional<std::string> meldung;
    if (Status s = a.schicht_anpassen(w, h); !s) {
        meldung = "groesse: " + s.fehler().text;
    } else {
        // The size is remembered only after a successful upload, so a failed one is tried again on
        // the next pass.
        if (z.oberflaeche_groesse != std::pair{w, h}) {
            if (Status o = a.oberflaeche_hochladen(selbsttest_oberflaeche(w, h), w, h); o)
                z.oberflaeche_groesse = {w, h};
            else
                meldung = "Oberflaeche: " + o.fehler().text;
        }
        a.praesentiert_zaehlen();
        // With the limit of pictures under way reached, this pass presents nothing; that is no
        // error, and a later pass tries again.
        if (a.unterwegs() < a.unterwegs_grenze()) {
            const Praesentationsergebnis e = a.praesentieren(briefkasten(w, h));
            if (e.art != Praesentationsart::Gezeigt && e.art != Praesentationsart::Uebersprungen)
                meldung = "zeichnen: " + e.text;
        }
    }
    // A failure that repeats every pass counts once.
    if (meldung && std::find(z.fehler.begin(), z.fehler.end(), *meldung) == z.fehler.end())
        selbsttest_fehler(z, *meldung);
}

// Prints the measured sizes and then checks that the layer covers the view, that the three scales
// agree and that the buffer matches the window's pixels. marke says at which point of the test
// this happened.
void schicht_pruefen(SelbsttestZustand& z, const std::string& marke) {
    if (!z.fenster || !z.anzeige) return;
    const std::optional<Schichtmasse> m = z.anzeige->hat_wurzelschicht() ? z.anzeige->schichten() : std::nullopt;
    if (!m) return selbsttest_fehler(z, marke + ": keine Schicht");
    const auto [w, h] = z.fenster->pixelgroesse();
    const double s = z.fenster->massstab();
    zeile(z, "Anzeige-Selbsttest: " + marke + ": " + SCHALENWORT + " " + std::to_string(w) + "x" + std::to_string(h) +
                 " bei Massstab " + kurzzahl(s) + ", Ansicht " + kurzzahl(m->grenzen.w) + "x" + kurzzahl(m->grenzen.h) +
                 " Punkte bei " + kurzzahl(m->ansicht_massstab) + ", Schicht " + kurzzahl(m->rahmen.w) + "x" +
                 kurzzahl(m->rahmen.h) + " bei (" + kurzzahl(m->rahmen.x) + ", " + kurzzahl(m->rahmen.y) + ") mit " +
                 kurzzahl(m->schicht_massstab) + ", Puffer " + kurzzahl(m->puffer.w) + "x" + kurzzahl(m->puffer.h) +
                 "\n");
    // Deviations are gathered first and reported together, so one mismatch does not hide the
    // others.
    std::vector<std::string> fehl;
    const CgRect& r = m->rahmen;
    const CgRect& g = m->grenzen;
    // Compared exactly, without tolerance: the layer has to carry the view's own values.
    if (r.x != g.x || r.y != g.y || r.w != g.w || r.h != g.h)
        fehl.push_back(marke + ": Rahmen der Schicht " + debug_text(r) + " ist nicht der der Ansicht " + debug_text(g));
    if (m->schicht_massstab != m->ansicht_massstab || m->ansicht_massstab != s)
        fehl.push_back(marke + ": Massstab Schicht " + kurzzahl(m->schicht_massstab) + ", Ansicht " +
                       kurzzahl(m->ansicht_massstab) + ", " + SCHALENWORT + " " + kurzzahl(s));
    if (m->puffer.w != double(w) || m->puffer.h != double(h))
        fehl.push_back(marke + ": Puffer " + debug_text(m->puffer) + " statt " + std::to_string(w) + "x" +
                       std::to_string(h));
    // At scale 2 a view of 400x225 points must belong to a window of 800x450 pixels. The rounding
    // is the same as in groesse_schritt.
    if (int64_t(w) != auf_ganze(s * g.w) || int64_t(h) != auf_ganze(s * g.h))
        fehl.push_back(marke + ": Ansicht " + kurzzahl(g.w) + "x" + kurzzahl(g.h) + " Punkte passt nicht zu " +
                       std::to_string(w) + "x" + std::to_string(h) + " Bildpunkten");
    if (fehl.empty()) {
        zeile(z, "Anzeige-Selbsttest: ok   Schicht deckt die Ansicht, Massstab und Puffer stimmen (" + marke + ")\n");
        return;
    }
    for (const auto& f : fehl) selbsttest_fehler(z, f);
}

// Creates no window yet. schrittbeginn is only provisional, since fenster_aufbauen sets it anew
// when the first step starts.
SelbsttestZustand selbsttest_zustand(SelbsttestAufbau aufbau, uint64_t jetzt) {
    SelbsttestZustand z;
    z.aufbau = std::move(aufbau);
    z.testbeginn = jetzt;
    z.schrittbeginn = jetzt;
    return z;
}

// The single entry for the event loop. The returned wish tells it to stop, when to wake next, or,
// if empty, nothing.
Schleifenwunsch anzeige_selbsttest_schritt(SelbsttestZustand& z, const SelbsttestEreignis& e, uint64_t jetzt) {
    switch (e.art) {
        case SelbsttestEreignisart::Fortsetzen: return fenster_aufbauen(z, jetzt);
        case SelbsttestEreignisart::Schliessen:
            // A closed window is an error in whatever step it happens, since the remaining checks
            // can no longer run.
            selbsttest_fehler(z, "Fenster wurde geschlossen");
            ende(z, jetzt);
            return {true, std::nullopt};
        case SelbsttestEreignisart::Verdeckt: verdeckung_melden(z, e.verdeckt, jetzt); return {};
        case SelbsttestEreignisart::VorDemWarten:
            if (z.fenster) {
                // Tested before the step runs, so a step that keeps waiting cannot outlast the
                // overall limit.
                if (jetzt - z.testbeginn > GESAMTFRIST) {
                    selbsttest_fehler(z, std::string("Zeit abgelaufen in Schritt ") + schritt_name(z.schritt));
                    ende(z, jetzt);
                } else {
                    schritt_laufen(z, jetzt);
                }
            }
            // Asked after the step, so a test that has just finished stops in the same pass
            // instead of waking once more.
            if (z.schritt == SelbsttestSchritt::Ende) return {true, std::nullopt};
            return {false, jetzt + TAKT};
        case SelbsttestEreignisart::Sonstiges: return {};
    }
    return {};
}

// Call it once the loop has ended. It tears the presenter down, prints the verdict and returns the
// exit code: 0 passed, 1 failed, 3 not verifiable.
int selbsttest_abschliessen(SelbsttestZustand& z, uint64_t jetzt) {
    // The held picture must be released while its presenter still exists.
    if (z.festgehalten && z.anzeige) z.anzeige->festgehalten_loslassen();
    z.festgehalten.reset();
    z.anzeige.reset();
    // Fetched after the presenter is gone, so log lines from its teardown are printed too.
    if (z.aufbau.protokoll)
        for (const auto& l : z.aufbau.protokoll()) zeile(z, "    " + l + "\n");
    char dauer[32];
    std::snprintf(dauer, sizeof dauer, "%.1f", double(float(double(jetzt - z.testbeginn) / 1e9)));
    if (z.fehler.empty() && !z.nicht_pruefbar) {
        zeile(z, std::string("Anzeige-Selbsttest bestanden (") + dauer + " s)\n");
        return 0;
    }
    // Errors outrank the missing proof: a window that could not be judged still ends with 1 if
    // another check failed.
    if (z.fehler.empty()) {
        zeile(z, "Anzeige-Selbsttest nicht pruefbar: " + *z.nicht_pruefbar + " (" + dauer + " s)\n");
        return 3;
    }
    zeile(z, "Anzeige-Selbsttest NICHT bestanden: " + std::to_string(z.fehler.size()) + " Fehler (" + dauer + " s)\n");
    return 1;
}

}  // namespace vx
