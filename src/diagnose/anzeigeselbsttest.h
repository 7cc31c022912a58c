// `--anzeige-selbsttest`: the GL presenter in a real window of the shell,
// checked the way the windowed application uses it. A step machine, driven
// by the shell's events and a clock the caller passes in, watches that a
// picture reaches the screen, that a resize keeps layer, window and drawable
// in agreement, that hiding is reported as occlusion and stops presenting,
// that showing brings a new picture, and that the software frame buffer can
// take the window over once the GL context is gone.
//
// The window and the presenter are reached through two small interfaces, so
// the step machine runs in tests against fakes; the real run puts the SDL
// window and the GL presenter behind them.
//
// Steps (each prints the log lines collected since the last change):
//   Zeigen -> Groesse -> Verbergen -> Aufdecken -> Rueckfall -> Ende
//   Zeigen -> Diagnose -> Groesse      (a visible window showed nothing for 5 s)
//   Zeigen -> Groesse -> Rueckfall     (the window cannot be judged)
//   any -> Ende                        (no window or presenter, close request, 30 s)
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plattform/ergebnis.h"
#include "src/anzeige/gl_anzeige.h"

namespace vx {

// The word that names the software frame buffer in the texts, and the one
// that names the window shell.
inline constexpr const char* FRAMEBUFFER_WORT = "SDL-Framebuffer";
inline constexpr const char* SCHALENWORT = "SDL";

enum class SelbsttestSchritt : uint8_t { Zeigen, Diagnose, Groesse, Verbergen, Aufdecken, Rueckfall, Ende };
const char* schritt_name(SelbsttestSchritt s);

// The 320:180 picture centred inside w x h pixels.
Bildrechteck briefkasten(uint32_t breite, uint32_t hoehe);

// The GUI surface of w x h canvas pixels: clear, with an opaque white square
// on rows and columns 16 to 63 unless a side is 16 pixels or less.
std::vector<uint32_t> selbsttest_oberflaeche(uint32_t breite, uint32_t hoehe);

struct CgRect {
    double x = 0, y = 0, w = 0, h = 0;
};
struct CgSize {
    double w = 0, h = 0;
};
// "CgRect { x: 0.0, y: 0.0, w: 800.0, h: 450.0 }"
std::string debug_text(const CgRect& r);
std::string debug_text(const CgSize& s);
// The shortest decimal that reads back as the same value (2.0 is "2").
std::string kurzzahl(double wert);

// What the layer check reads of the presenter's layer and the window's own
// layer (the GL stand-ins: the area the presenter draws, the window's inner
// area in points).
struct Schichtmasse {
    CgRect rahmen;           // the presenter's layer, points
    CgRect grenzen;          // the window's own layer, points
    double schicht_massstab = 0;
    double ansicht_massstab = 0;
    CgSize puffer;           // the drawable, pixels
};

// The layers of the window after the presenter went: all of them, and how
// many are still GL.
struct Schichtzahl {
    uint32_t alle = 0, gl = 0;
};

// The presenter as the steps see it. Instants are nanoseconds on the
// clock of the step machine.
class SelbsttestAnzeige {
public:
    virtual ~SelbsttestAnzeige() = default;
    virtual uint64_t praesentiert() const = 0;
    virtual uint32_t versuche() const = 0;
    virtual std::optional<uint64_t> waechter_seit() const = 0;
    // The drawable's size as the presenter last set it.
    virtual std::pair<uint32_t, uint32_t> puffergroesse() const = 0;
    virtual size_t unterwegs() const = 0;
    virtual size_t unterwegs_grenze() const = 0;
    virtual bool verdeckt_markiert() const = 0;
    virtual void verdeckt_markieren(bool an) = 0;
    virtual bool ausgelassen() const = 0;
    virtual Status schicht_anpassen(uint32_t breite, uint32_t hoehe) = 0;
    virtual Status oberflaeche_hochladen(const std::vector<uint32_t>& pixel, uint32_t breite, uint32_t hoehe) = 0;
    virtual void praesentiert_zaehlen() = 0;
    // With the GUI surface, without waiting for the display.
    virtual Praesentationsergebnis praesentieren(std::optional<Bildrechteck> rechteck) = 0;
    // Holds the newest drawable in flight; false when none is.
    virtual bool neuestes_festhalten() = 0;
    // The held drawable's presentation time in seconds, 0 while it has none.
    virtual double festgehalten_zeit() = 0;
    virtual void festgehalten_loslassen() = 0;
    virtual bool hat_wurzelschicht() const = 0;
    // None when the presenter has no layer of its own.
    virtual std::optional<Schichtmasse> schichten() const = 0;
};

// The window as the steps see it.
class SelbsttestFenster {
public:
    virtual ~SelbsttestFenster() = default;
    virtual std::pair<uint32_t, uint32_t> pixelgroesse() const = 0;
    virtual double massstab() const = 0;
    // Inner size in logical points.
    virtual void groesse_anfordern(uint32_t breite, uint32_t hoehe) = 0;
    virtual void verbergen() = 0;
    virtual void zeigen() = 0;
    // Whether the system reports the window as visible.
    virtual bool sichtbar() const = 0;
    // `fenster_bericht`: one line of what the system says about the window.
    virtual std::string bericht() const = 0;
    virtual Schichtzahl schichten_zaehlen() const = 0;
    // The software frame buffer over the window; its errors as they come.
    virtual Status flaeche_anlegen(uint32_t breite, uint32_t hoehe) = 0;
    virtual Status flaeche_fuellen_zeigen(uint32_t farbe) = 0;
};

// The set-up of the window and its presenter. The presenter has drawn the
// test picture once when it comes back.
struct SelbsttestAufbau {
    std::function<Ergebnis<std::unique_ptr<SelbsttestFenster>>()> fenster_anlegen;
    std::function<Ergebnis<std::unique_ptr<SelbsttestAnzeige>>(SelbsttestFenster&)> anzeige_anlegen;
    std::function<void(const std::string&)> ausgabe;
    std::function<std::vector<std::string>()> protokoll;  // the log lines collected since the last call
    // The clock read once window and presenter stand (building them takes
    // seconds on a software rasteriser); none: the event's instant.
    std::function<uint64_t()> uhr;
};

enum class Verdeckung : uint8_t { Unbekannt, Ja, Nein };

// `SelbsttestZustand`
struct SelbsttestZustand {
    SelbsttestAufbau aufbau;
    std::optional<uint64_t> zaehlerbasis;
    std::unique_ptr<SelbsttestAnzeige> anzeige;
    std::vector<std::string> fehler;
    std::optional<std::string> nicht_pruefbar;
    uint64_t testbeginn = 0;  // ns
    uint64_t schrittbeginn = 0;
    std::optional<uint64_t> festgehalten;  // when the held drawable was taken
    std::unique_ptr<SelbsttestFenster> fenster;
    std::pair<uint32_t, uint32_t> oberflaeche_groesse{0, 0};
    bool bild_gesehen = false;
    bool neuzeichnen_verlangt = false;
    Verdeckung verdeckt = Verdeckung::Unbekannt;
    SelbsttestSchritt schritt = SelbsttestSchritt::Zeigen;
};

enum class SelbsttestEreignisart : uint8_t { Fortsetzen, VorDemWarten, Schliessen, Verdeckt, Sonstiges };
struct SelbsttestEreignis {
    SelbsttestEreignisart art = SelbsttestEreignisart::Sonstiges;
    bool verdeckt = false;  // Verdeckt: the new value
};

// What the loop is asked to do after an event.
struct Schleifenwunsch {
    bool beenden = false;
    std::optional<uint64_t> wecken;  // ns
};

SelbsttestZustand selbsttest_zustand(SelbsttestAufbau aufbau, uint64_t jetzt);
// `anzeige_selbsttest_schritt`
Schleifenwunsch anzeige_selbsttest_schritt(SelbsttestZustand& z, const SelbsttestEreignis& e, uint64_t jetzt);
// After the loop: tears the presenter down, prints the verdict and gives
// the exit status (0 passed, 1 not passed, 3 not testable).
int selbsttest_abschliessen(SelbsttestZustand& z, uint64_t jetzt);

// One drawing pass as the redraw does it, and the check that the layer
// covers the window at its scale and size.
void selbsttest_zeichnen(SelbsttestZustand& z);
void schicht_pruefen(SelbsttestZustand& z, const std::string& marke);

// `anzeige_selbsttest_starten`: the real run in an SDL window with the GL
// presenter, lines to `aus`; main thread only.
int anzeige_selbsttest_starten(std::FILE* aus);

}  // namespace vx
