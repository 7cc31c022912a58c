#include "src/steuerung/fensterleben.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <utility>

#include "host/menueleiste/statusmenue.h"
#include "plattform/grafik.h"
#include "plattform/oeffner.h"
#include "src/kern/einstellungen.h"
#include "src/kern/protokoll.h"
#include "src/oberflaeche/platzhalter.h"
#include "src/oberflaeche/startseite.h"
#include "src/oberflaeche/texte.h"
#include "src/steuerung/app.h"
#include "src/steuerung/menueleiste.h"
#include "src/steuerung/verbinden.h"

namespace vx {

namespace {

// Squared distance of (x, y) from the box [a0, a1] x [b0, b1] (y, x).
double abstand2(double y, double x, double y0, double y1, double x0, double x1) {
    const double dy = y < y0 ? y0 - y : (y > y1 ? y - y1 : 0.0);
    const double dx = x < x0 ? x0 - x : (x > x1 ? x - x1 : 0.0);
    return dx * dx + dy * dy;
}

struct Kachel {
    double zeile0, zeile1, spalte0, spalte1;  // the tile's rows and columns, half-open
    double iy0, iy1, ix0, ix1;                // its inner box
    uint8_t r, g, b;
};

constexpr Kachel KACHELN[4] = {
    {4, 15, 4, 15, 5.12, 13.88, 5.12, 13.88, 0, 229, 255},
    {4, 15, 17, 28, 5.12, 13.88, 18.12, 26.88, 255, 47, 185},
    {17, 28, 17, 28, 18.12, 26.88, 18.12, 26.88, 215, 228, 236},
    {17, 28, 4, 15, 18.12, 26.88, 5.12, 13.88, 255, 179, 0},
};

[[noreturn]] void abbrechen(const std::string& was, const std::string& fehler) {
    std::fprintf(stderr, "%s: %s\n", was.c_str(), fehler.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace

fensterschale::Symbolbild fenstersymbol_berechnen() {
    fensterschale::Symbolbild bild{};
    for (int py = 0; py < 32; ++py) {
        for (int px = 0; px < 32; ++px) {
            uint32_t summe[3] = {0, 0, 0};
            uint32_t k = 0;
            for (int j = 0; j < 4; ++j) {
                for (int i = 0; i < 4; ++i) {
                    const double y = py + (j + 0.5) * 0.25;
                    const double x = px + (i + 0.5) * 0.25;
                    if (abstand2(y, x, 6.08, 25.92, 6.08, 25.92) > 36.9664) continue;
                    uint8_t r = 5, g = 7, b = 13;
                    for (const auto& t : KACHELN) {
                        if (y < t.zeile0 || y >= t.zeile1 || x < t.spalte0 || x >= t.spalte1) continue;
                        if (abstand2(y, x, t.iy0, t.iy1, t.ix0, t.ix1) > 1.2544) continue;
                        r = t.r, g = t.g, b = t.b;
                    }
                    summe[0] += r, summe[1] += g, summe[2] += b;
                    ++k;
                }
            }
            uint8_t* p = bild.data() + (static_cast<size_t>(py) * 32 + px) * 4;
            if (k == 0) continue;
            p[0] = static_cast<uint8_t>(summe[0] / k);
            p[1] = static_cast<uint8_t>(summe[1] / k);
            p[2] = static_cast<uint8_t>(summe[2] / k);
            p[3] = static_cast<uint8_t>(k * 255 / 16);
        }
    }
    return bild;
}

bool menueleiste_steht() { return vx_menueleiste_steht() == 1; }

void vollbild_abgleichen(App& app) {
    bool verbunden = false;
    if (app.ui.seite == Seite::Sitzung && app.einstellungen.vollbild) {
        std::lock_guard lock(app.sitzung->sperre);
        verbunden = app.sitzung->verbunden;
    }
    const bool gewollt = verbunden && !(app.fenster && app.fenster->minimiert());
    if (gewollt == app.vollbild_angewandt) return;
    app.vollbild_angewandt = gewollt;
    if (app.fenster && app.fenster->vollbild() != gewollt) {
        app.fenster->vollbild_setzen(gewollt);
        app.vollbild_geaendert = std::chrono::steady_clock::now();
    }
}

namespace {

void anzeige_protokoll(const std::string& zeile) { protokoll_schreiben(0, zeile); }

// The display choice in force: this run's option over the stored setting.
AnzeigeWahl anzeigewahl(const App& app) {
    if (app.vorgaben.anzeige) return static_cast<AnzeigeWahl>(*app.vorgaben.anzeige);
    return app.einstellungen.anzeige;
}

// Only a graphics card the user chose tells of its failure: with the
// automatic choice the software display is an expected outcome.
bool karte_gewaehlt(AnzeigeWahl w) {
    return w == AnzeigeWahl::Gpu || w == AnzeigeWahl::Gpu2 || w == AnzeigeWahl::Integriert;
}

void gpu_meldung_setzen(App& app, const std::string& grund) {
    Meldung m;
    m.kennung = TextKennung::ErrorGpuDisplay;
    m.detail = "OpenGL nicht nutzbar, Anzeige ueber Software: " + grund;
    statusmeldung_setzen(*app.sitzung, std::move(m));
}

// Without any display the window can only say so, in its title and its
// status line.
bool anzeige_verloren(const App& app) { return app.anzeigeweg && app.anzeigeweg->art() == Anzeigeweg::Art::Keine; }

// The renderer's name when the window's GL device draws on the processor:
// there the software frame buffer is the faster way to the screen.
std::optional<std::string> software_geraet(SDL_Window* fenster) {
    auto probe = gl::Grafikgeraet::fuer_fenster(fenster);
    if (!probe || !gl::software_rasterer((*probe)->name())) return std::nullopt;
    return (*probe)->name();
}

// The device this run's adapter number names among the EGL devices this
// computer lists; a number it does not list is logged and chooses nothing.
std::optional<std::string> adapter_waehlen(const App& app) {
    if (!app.vorgaben.adapter) return std::nullopt;
    const uint32_t n = *app.vorgaben.adapter;
    const std::vector<std::string> geraete = gl::egl_geraete();
    if (n < geraete.size()) {
        protokoll_schreiben(0, "Anzeige: Adapter " + std::to_string(n) + ": " + geraete[n]);
        return geraete[n];
    }
    std::string liste;
    for (const std::string& g : geraete) liste += (liste.empty() ? "" : ", ") + g;
    protokoll_schreiben(0, "Anzeige: Adapter " + std::to_string(n) + " gibt es nicht - dieser Rechner nennt " +
                               std::to_string(geraete.size()) + " Grafikgeraet(e)" +
                               (liste.empty() ? "" : " (" + liste + ")") + " - Anzeige ohne Adapterwahl");
    return std::nullopt;
}

// A GL presenter that cannot be had: the software frame buffer instead,
// and a graphics card the user chose says so.
void gl_nicht_nutzbar(App& app, AnzeigeWahl wahl, const std::string& grund) {
    protokoll_schreiben(0, "Anzeige: Rueckfall auf Software: " + grund);
    if (!karte_gewaehlt(wahl)) return;
    app.anzeige_in_gebrauch = uint8_t(AnzeigeWahl::Cpu);
    gpu_meldung_setzen(app, grund);
}

// The GL presenter unless the display choice is cpu, or automatic on a
// software rasteriser, or the adapter named for this run is the software
// device (drawing with it is drawing on the processor), or the window had
// to be made without GL (`ohne_gl`: why); else, or when it cannot be made,
// the software frame buffer, without which the window is of no use.
std::unique_ptr<Anzeigeweg> anzeigeweg_anlegen(App& app, SDL_Window* fenster,
                                               const std::optional<std::string>& ohne_gl) {
    auto weg = std::make_unique<Anzeigeweg>();
    weg->fenster_ = fenster;
    AnzeigeWahl wahl = anzeigewahl(app);
    app.anzeige_in_gebrauch = uint8_t(wahl);
    if (ohne_gl) {
        gl_nicht_nutzbar(app, wahl, *ohne_gl);
        wahl = AnzeigeWahl::Cpu;
    }
    if (wahl != AnzeigeWahl::Cpu && adapter_waehlen(app) == "Software") {
        protokoll_schreiben(0, "Anzeige: der gewaehlte Adapter rechnet auf dem Prozessor - Anzeige ueber Software");
        wahl = AnzeigeWahl::Cpu;
        app.anzeige_in_gebrauch = uint8_t(wahl);
    }
    if (wahl == AnzeigeWahl::Auto) {
        if (auto name = software_geraet(fenster)) {
            protokoll_schreiben(0, "Anzeige: OpenGL-Geraet " + *name +
                                       " rechnet auf dem Prozessor - automatische Wahl nimmt Software");
            wahl = AnzeigeWahl::Cpu;
        }
    }
    if (wahl != AnzeigeWahl::Cpu) {
        auto gl = GlAnzeige::fuer_fenster(fenster);
        if (gl) {
            (*gl)->protokoll = anzeige_protokoll;
            app.anzeige_name = "OpenGL \u00b7 " + (*gl)->geraetename();
            protokoll_schreiben(0, "Anzeige: " + app.anzeige_name);
            weg->gl_ = std::move(*gl);
            return weg;
        }
        gl_nicht_nutzbar(app, wahl, gl.fehler().text);
    }
    auto fp = Fensterpuffer::anlegen(fenster);
    if (!fp) abbrechen("Flaeche", fp.fehler().text);
    weg->software_ = std::move(*fp);
    app.anzeige_name = "Software";
    protokoll_schreiben(0, "Anzeige: Software");
    return weg;
}

}  // namespace

void fenster_anlegen(App& app) {
    app.hintergrundstart = false;
    vollbild_abgleichen(app);
    const bool gl = anzeigewahl(app) != AnzeigeWahl::Cpu;
    const auto symbol = fenstersymbol_berechnen();
    auto fenster = fensterschale::Fenster::anlegen("Vexandrial", FENSTER_BREITE, FENSTER_HOEHE, symbol, gl);
    // An X server without GLX makes no window for GL at all: the window
    // comes without it and shows through the software frame buffer.
    std::optional<std::string> ohne_gl;
    if (!fenster && gl) {
        ohne_gl = fenster.fehler().text;
        fenster = fensterschale::Fenster::anlegen("Vexandrial", FENSTER_BREITE, FENSTER_HOEHE, symbol, false);
    }
    if (!fenster) abbrechen("Fenster", fenster.fehler().text);
    fenster.wert()->mindestgroesse_setzen(FENSTER_MIN_BREITE, FENSTER_MIN_HOEHE);
    // The presenter of an older window goes before that window does.
    app.anzeigeweg.reset();
    app.redraw = Redrawstand{};
    app.anzeigeweg = anzeigeweg_anlegen(app, fenster.wert()->sdl_fenster(), ohne_gl);
    app.anzeige = app.anzeigeweg->art() == Anzeigeweg::Art::Gl ? Anzeigeart::Gl : Anzeigeart::Software;
    gpu_anzeige_abgleichen(app);
    app.fenster = std::move(fenster.wert());
    app.ganz_neu_zeichnen = true;
    if (!app.einstellungen.fenster_gezeigt) {
        app.einstellungen.fenster_gezeigt = true;
        einstellungen_sichern(app.einstellungen);
    }
    if (!app.abgelegt) {
        app.fenster->zeigen();
        app.fenster->nach_vorn();
    }
    // A session already up starts the window in full screen. It is made at
    // its own size and then asked, by the road a session started from the
    // home page takes: without a window manager only that road places the
    // window over the monitor, where a window made in SDL's full screen
    // kept its size while drawn for the monitor's.
    if (app.vollbild_angewandt) {
        app.fenster->vollbild_setzen(true);
        app.vollbild_geaendert = std::chrono::steady_clock::now();
    }
}

void gpu_anzeige_abgleichen(App& app) {
    const bool gl = app.anzeigeweg && app.anzeigeweg->art() == Anzeigeweg::Art::Gl;
    std::lock_guard lock(app.sitzung->sperre);
    app.sitzung->gpu_anzeige = gl;
}

void fenster_zeigen(App& app) {
    vollbild_abgleichen(app);
    if (!app.fenster) {
        fenster_anlegen(app);
        protokoll_schreiben(0, "Menueleiste: Fenster geoeffnet");
    }
    const bool war_abgelegt = app.abgelegt;
    app.abgelegt = false;
    app.fenster->zeigen();
    app.fenster->nach_vorn();
    if (war_abgelegt) {
        app.ganz_neu_zeichnen = true;
        protokoll_schreiben(0, "Menueleiste: Fenster wieder sichtbar");
    }
}

void fenster_ablegen(App& app) {
    if (!app.menue_stand || !menueleiste_steht() || !app.einstellungen.tray) {
        protokoll_schreiben(0, "Menueleiste: Fenster geschlossen - ohne Symbol bzw. mit tray=aus endet Vexandrial");
        app.beenden = true;
        return;
    }
    if (app.ui.seite == Seite::Sitzung) {
        protokoll_schreiben(0, "Menueleiste: Fenster geschlossen - trenne " + app.ui.adresse);
        trennen(app, true);
    }
    app.abgelegt = true;
    menue_schliessen(app);
    app.ui.esc_seit.reset();
    app.ui.esc_erledigt = false;
    if (app.fenster) app.fenster->verbergen();
    protokoll_schreiben(0, "Menueleiste: Fenster abgelegt, Vexandrial laeuft weiter");
    // The first time only, a balloon says where the program went.
    if (app.einstellungen.tray_hinweis) return;
    const std::string hinweis(text_nachschlagen(*app.ui.sprache, TextKennung::TrayStillRunning));
    if (menueleiste_hinweis_zeigen(app, hinweis)) {
        app.einstellungen.tray_hinweis = true;
        einstellungen_sichern(app.einstellungen);
    } else {
        protokoll_schreiben(0, "Menueleiste: Hinweis nicht gezeigt - kommt beim naechsten Ablegen noch einmal");
    }
}

void rueckfall_melden(App& app) {
    const std::optional<std::string> grund = std::exchange(app.redraw.rueckfall, std::nullopt);
    if (!grund || !app.anzeigeweg) return;
    app.anzeige_in_gebrauch = uint8_t(AnzeigeWahl::Cpu);
    if (!anzeige_verloren(app)) {
        app.anzeige_name = "Software";
        protokoll_schreiben(0, "Anzeige: Software");
        if (karte_gewaehlt(anzeigewahl(app))) gpu_meldung_setzen(app, *grund);
        return;
    }
    Meldung m;
    m.kennung = TextKennung::ErrorGpuLost;
    m.detail = "Grafikkarte verloren - bitte mit --anzeige cpu neu starten";
    protokoll_schreiben(0, "Anzeige: " + m.detail);
    std::lock_guard lock(app.sitzung->sperre);
    app.sitzung->hinweis = std::move(m);
    app.sitzung->lagekennung.reset();
}

std::string fenstertitel_bauen(App& app) {
    if (anzeige_verloren(app))
        return "Vexandrial - " + std::string(text_nachschlagen(*app.ui.sprache, TextKennung::ErrorGpuLost));
    if (app.ui.seite != Seite::Sitzung) return "Vexandrial";
    std::optional<Meldung> meldung;
    {
        std::lock_guard lock(app.sitzung->sperre);
        meldung = app.sitzung->hinweis;
    }
    if (meldung) return "Vexandrial - " + text_einsetzen(*meldung, *app.ui.sprache);
    char rate[32], latenz[32];
    std::snprintf(rate, sizeof rate, "%.1f ", double(app.statistik.bilder_je_s));
    std::snprintf(latenz, sizeof latenz, " - %.1f ms", double(app.statistik.latenz_ms));
    std::string titel = "Vexandrial - " + std::string(rate) +
                        std::string(text_nachschlagen(*app.ui.sprache, TextKennung::Fps)) + latenz;
    if (app.pixelgenau) titel += " - 1:1";
    if (app.tastentap.status == Tapstatus::Scharf)
        titel += " - \u2328 " + std::string(text_nachschlagen(*app.ui.sprache, TextKennung::KeysArmedTitle));
    return titel;
}

void anzeige_stand_setzen(App& app, const std::string& text) {
    if (app.anzeige_text && *app.anzeige_text == text) return;
    protokoll_schreiben(0, "Anzeige: " + text);
    app.anzeige_text = text;
}

void fenster_verbergen(App& app) {
    if (!app.fenster) return;
    app.fenster->minimieren();
    protokoll_schreiben(0, "Menueleiste: Fenster verborgen");
}

namespace {

// An address with the https scheme (in any case) and nothing a browser
// would not take for one.
bool https_adresse(std::string_view text) {
    constexpr std::string_view VORSPANN = "https://";
    if (text.size() <= VORSPANN.size()) return false;
    for (size_t i = 0; i < VORSPANN.size(); ++i) {
        const char z = text[i];
        if ((z >= 'A' && z <= 'Z' ? char(z - 'A' + 'a') : z) != VORSPANN[i]) return false;
    }
    // Blanks and control characters make no address.
    for (const char z : text)
        if (static_cast<unsigned char>(z) <= ' ' || z == '\x7f') return false;
    return true;
}

}  // namespace

void url_oeffnen(const std::string& text) {
    protokoll_schreiben(0, "Browser: " + text);
    // Only web pages open; a text with a NUL byte counts as empty.
    if (text.find('\0') != std::string::npos || !https_adresse(text)) return;
    const auto weg = plattform::adresse_oeffnen(text);
    if (!weg) protokoll_schreiben(0, "Browser: " + text + " nicht geoeffnet - " + weg.fehler().text);
}

void verknuepfung_anlegen(App& app, const std::string& adresse) {
    protokoll_schreiben(0, "Verknuepfung fuer " + standardport_ergaenzen(adresse) + " nicht angelegt: nur unter Windows");
    Meldung m;
    m.kennung = TextKennung::DesktopShortcutFailed;
    m.werte.emplace_back("{n}", "nur unter Windows");
    app.ui.hinweis = AppHinweis{std::move(m), std::chrono::steady_clock::now()};
}

}  // namespace vx
