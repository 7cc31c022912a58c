// The window's redraw: the drawn interface's page frame into the canvas over
// the window's frame buffer, presented, then the frame's actions carried out.
#pragma once

#include <memory>

namespace vx {

struct App;
class Seitendienste;

void neu_zeichnen(App& app);

// What the page frame asks of the application, answered from the `App`.
std::unique_ptr<Seitendienste> seitendienste_fuer(App& app);

}  // namespace vx
