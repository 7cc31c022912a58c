// The pointer on the session page beyond plain positions: capturing the
// mouse for relative motion (F8, or when the host asks for it), the summed
// motion sent to the host, the host's cursor shape as the window's cursor,
// and wheel lines.
#pragma once

#include <cstdint>
#include <string>

namespace vx {

struct App;

inline constexpr uint32_t MAUS_ZEILEN_HOECHSTENS = 40;  // capture log lines per run
inline constexpr size_t ZEIGER_CACHE_HOECHSTENS = 32;

// Whether the session page shows a picture, from the graphics card or the processor.
bool bild_gezeigt(const App& app);

void maus_einfangen(App& app, const std::string& grund);
void maus_freigeben(App& app, const std::string& grund);
// A capture line, the first 40 of a run; one more says the rest are quiet.
void maus_protokollieren(App& app, const std::string& zeile);
// F8 on the session page.
void maus_einfangen_umschalten(App& app);
// Sends the motion summed while captured (nothing when there is none).
void bewegung_senden(App& app);
// The loop step's part: the wish, capture or release, the summed motion,
// the cursor shape.
void maus_pflegen(App& app);
// The window's cursor back to the standard one, shown.
void zeiger_zuruecksetzen(App& app);

// Wheel delta to lines (negative when scrolling down): a pixel delta adds
// to the remainder, 19 pixels a line; a line delta clears it and counts at
// least one.
int64_t rad_zeilen(float dy, bool pixel, float& rest);

}  // namespace vx
