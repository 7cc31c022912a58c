// The application's idle callback for the updater guard: idle means no
// session in the window (no connect target, no live connection, no video
// channel) and no viewer connected to this computer's host.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "src/steuerung/updatewache.h"

namespace vx {

struct Sitzungsstand;

// The host service's side: the update pause (1 reserve, answers 1 when
// granted; 0 release) and whether a viewer is connected.
struct Updatehost {
    std::function<int(int)> update_pause;
    std::function<bool()> zuschauer_da;
};
Updatehost updatehost_dieses_builds();

class Leerlaufpruefung {
public:
    Leerlaufpruefung(std::shared_ptr<Sitzungsstand> sitzung, Updatehost host);
    int32_t operator()(Leerlaufphase phase);
    bool pause_gehalten() const { return pause_gehalten_; }

private:
    std::shared_ptr<Sitzungsstand> sitzung_;
    Updatehost host_;
    bool pause_gehalten_ = false;
};

// The updater flag word the start-up reads: `pruefen` in bits 0-7, 0x100
// for automatic install, 0x1000000 while the first start is still open.
inline constexpr uint32_t UPDATES_ERSTSTART_OFFEN = 0x1000000;
uint32_t updates_flagwort(bool pruefen, bool installieren, bool erststart_offen);

// Registers the idle check with the guard the first time (later calls keep
// the first check) and answers the flag word. The application keeps the
// check to learn whether the update pause is held.
uint32_t updates_leerlauf_einrichten(Updatewache& wache, bool pruefen, bool installieren, bool erststart_offen,
                                     std::shared_ptr<Leerlaufpruefung> pruefung);
uint32_t updates_leerlauf_einrichten(Updatewache& wache, bool pruefen, bool installieren, bool erststart_offen,
                                     std::shared_ptr<Sitzungsstand> sitzung, Updatehost host);

}  // namespace vx
