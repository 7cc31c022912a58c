// The window's redraw: the page into the canvas over the window's frame
// buffer, presented, then the frame's actions carried out.
#pragma once

namespace vx {

struct App;
class Leinwand;
struct OberflaechenAktionen;

void neu_zeichnen(App& app);

// The pages of this build before the drawn interface's own pages arrive:
// plain panels with the same actions.
OberflaechenAktionen seite_zeichnen(App& app, Leinwand& leinwand);

}  // namespace vx
