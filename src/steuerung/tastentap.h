// The keyboard tap: while a session has the keyboard (the arming
// conditions below hold and the host's system-keys option is on) the
// session window grabs the X keyboard, so that system shortcuts reach the
// host and not this desktop. The emergency-exit shortcut hands the keys
// back at once, until the arming conditions next fail.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace vx {

struct App;
namespace fensterschale {
struct Taste;
}

inline constexpr uint32_t NOTAUSGANG_VORGABE = 0x60029;  // Control+Option+Escape
inline constexpr auto TASTENTAP_WARTEN = std::chrono::seconds(2);
inline constexpr auto TASTENHINWEIS_DAUER = std::chrono::seconds(8);

enum class Tapstatus : uint8_t { Frei = 0, Scharf = 1, KeinTap = 2, SichereEingabe = 3 };

struct Tastentap {
    bool gegriffen = false;  // the grab is held
    bool scharf = false;     // the keys are taken from this desktop
    bool entschaerft = false;
    bool notausgang_gedrueckt = false;
    std::optional<uint16_t> notausgang_unten;  // the shortcut's key is held
    bool systemtasten = true;                  // the current host's option
    uint32_t kuerzel = NOTAUSGANG_VORGABE;     // modifiers << 16 | usage
    std::optional<std::chrono::steady_clock::time_point> naechster_versuch;
    bool fehlschlag_gemeldet = false;
    Tapstatus status = Tapstatus::Frei;
    std::optional<Tapstatus> status_gezeigt;
};

// Called for every window key on the session page before anything else;
// true when the key belongs to the emergency-exit shortcut and goes no
// further.
bool notausgang_pruefen(App& app, const fensterschale::Taste& t);

// The loop step's part: arming, the shortcut's effect, the grab and the
// status with its log lines.
void tastentap_pflegen(App& app, std::chrono::steady_clock::time_point jetzt);

// Whether the window still shows the tap's last problem (for 8 s).
bool tastenhinweis_offen(const App& app, std::chrono::steady_clock::time_point jetzt);

// Whether the session would have the keyboard now (without the option and
// the shortcut).
bool tastentap_bereit(App& app);

}  // namespace vx
