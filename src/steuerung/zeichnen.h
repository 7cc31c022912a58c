// The window's redraw: the host's picture and the drawn interface's page
// frame over it, presented, then the frame's actions carried out.
#pragma once

#include <memory>

namespace vx {

struct App;
class Seitendienste;

// The redraw: the picture waiting in the display slot through the window's
// display backend, the drawn interface over it, then the interface's
// actions. No lock is held while drawing.
void neu_zeichnen(App& app);

// Forgets the picture kept on screen (a session ends, a password is asked).
void bild_vergessen(App& app);

// What the page frame asks of the application, answered from the `App`.
std::unique_ptr<Seitendienste> seitendienste_fuer(App& app);

}  // namespace vx
