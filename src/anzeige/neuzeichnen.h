// The redraw of the viewer window: the newest picture through the window's
// display backend (the GL presenter or the software frame buffer), the
// drawn interface over it, and the watch over the GL path: a presenter
// whose frames never arrive, or whose context is lost and cannot be
// rebuilt, is replaced by the software frame buffer on the same window.
// The controller owns the session state: it takes the picture out of the
// display slot, decides whether the interface is needed, and draws the
// interface through the callback. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "plattform/fensterpuffer.h"
#include "src/anzeige/anzeigebild.h"
#include "src/anzeige/bildrueckgabe.h"
#include "src/anzeige/gl_anzeige.h"

namespace vx {

// The window's display backend. `Geliehen` of the other platform is not
// needed: the redraw borrows the presenter by reference.
class Anzeigeweg {
public:
    enum class Art : uint8_t { Gl, Software, Keine };

    // The GL presenter of the window; the software frame buffer when it
    // cannot be made.
    static Anzeigeweg fuer_fenster(SDL_Window* fenster, const std::function<void(const std::string&)>& protokoll);

    Art art() const;
    GlAnzeige* gl() { return gl_.get(); }
    SDL_Window* fenster() const { return fenster_; }

    std::unique_ptr<GlAnzeige> gl_;
    std::unique_ptr<Fensterpuffer> software_;
    SDL_Window* fenster_ = nullptr;
};

// The pacing timing of a released picture: when it was released and when
// it is due on screen (µs of the session's clock), and its capture time.
struct Bildzeit {
    std::optional<uint64_t> aufnahme;
    uint64_t bildschirm = 0;
    uint64_t freigabe = 0;
};

// A picture reached the screen: what the pacing figures need from it.
struct Bildgezeigt {
    uint64_t jetzt = 0;
    std::optional<uint64_t> freigabe;  // when it was released (the redraw's lead)
    std::optional<uint64_t> aufnahme;  // paired with `jetzt` for the deviation (software path)
};

// What the redraw keeps between calls (the App's values).
struct Redrawstand {
    std::optional<std::pair<uint32_t, uint32_t>> bildgroesse_bekannt;
    std::optional<uint64_t> bildstempel;
    std::vector<uint32_t> leinwand;  // the overlay, 0xTTRRGGBB
    uint32_t leinwand_breite = 0, leinwand_hoehe = 0;
    std::optional<Bildrechteck> letzter_geaendert;
    bool ganz_zeichnen = true;
    bool oberflaeche_sichtbar = false;
    bool praesentation_noetig = false;
    std::optional<uint64_t> letzte_oberflaeche_us;
    std::optional<RgbBild> letztes_cpu_bild;
    // Checksum of the software frame last put on screen; unset after a
    // picture (those frames are put without summing).
    std::optional<uint64_t> gezeigte_summe;
    uint32_t bildzaehler = 0;
    uint64_t bilder_gesamt = 0;
    uint32_t uebersprungen = 0;  // redraws that found the frames in flight full
    std::optional<uint64_t> neubau_zeit_us;
    // The window is minimised or covered: the software frame buffer draws
    // nothing and keeps the newest picture for the uncovering (the GL
    // presenter has its own mark).
    bool verdeckt = false;
    AnzeigeBild zurueckgehalten;
    // The interface's actions of this redraw are void: the card was lost
    // while they were drawn.
    bool aktionen_verworfen = false;
    std::optional<std::string> anzeigestand;  // the display status text
    std::optional<float> anzeigezeit_ms;
    // Set by the release, taken by the redraw that draws the picture.
    std::optional<Bildzeit> bildzeit_offen, bildzeit_gezeichnet;
    // Left by the redraw for the controller, which feeds pacing.
    std::optional<Bildgezeigt> gezeigt;
    // Why the display fell back from GL during the redraw; taken by the
    // controller, which tells the user.
    std::optional<std::string> rueckfall;
    // The interface frames since the last statistics: drawing and upload.
    uint64_t oberflaeche_zeichnen_us = 0, oberflaeche_hochladen_us = 0;
    uint32_t oberflaechen = 0;
};

struct Redrawauftrag {
    AnzeigeBild bild;  // taken out of the display slot; empty when none waited
    // Where processor pictures go when done with; freed when unset.
    Bildrueckgabe* rueckgabe = nullptr;
    bool gefaltet = false;             // the stream's pictures are folded
    std::optional<StromHdrWerte> hdr;  // the stream's HDR values
    bool seite_sitzung = false;
    bool pixelgenau = false;
    bool oberflaeche_noetig = true;  // the controller's decision for this redraw
    bool spielmodus = false;         // one frame in flight instead of two
    StromHdr strom_hdr;
    bool helligkeit_wie_host = false;
    // Draws the interface onto a canvas (0xTTRRGGBB; fully transparent
    // where nothing is drawn) and returns the changed rectangle.
    std::function<std::optional<Bildrechteck>(std::span<uint32_t>, uint32_t, uint32_t)> oberflaeche_zeichnen;
};

// The picture's rectangle in a window of w x h, fitted or 1:1.
Bildrechteck bildrechteck(uint32_t w, uint32_t h, uint32_t bild_breite, uint32_t bild_hoehe, bool pixelgenau);

// The clock of the display time, the watchdog and the rebuild throttle:
// the one the pictures' `bildstempel` were taken on (the session's
// `jetzt_us`); tests pass their own.
void neu_zeichnen(Anzeigeweg& weg, Redrawstand& stand, Redrawauftrag& auftrag,
                  const std::function<void(const std::string&)>& protokoll, Uhr uhr);

// The window became covered or minimised (true), or visible again: the
// presenter skips its presents (the software frame buffer its drawing)
// while covered. True when the window must be drawn anew now, because a
// present or a picture was held back.
bool verdeckung_setzen(Anzeigeweg& weg, Redrawstand& stand, bool verdeckt);

// Logs the reason, resets the picture state and puts the software frame
// buffer on the same window.
void auf_software_zurueckfallen(Anzeigeweg& weg, Redrawstand& stand, const std::string& grund,
                                const std::function<void(const std::string&)>& protokoll);

}  // namespace vx
