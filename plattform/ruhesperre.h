// Keeping the computer from idle sleep. The power service here is logind:
// its "idle" inhibitor on the system bus is a file descriptor that holds the
// inhibition until it is closed. Where no logind answers, the session bus'
// screen-saver inhibit stands in (a cookie on the connection that asked);
// where neither answers, taking one fails with the reason of each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plattform/busstoerung.h"
#include "plattform/ergebnis.h"

struct sd_bus;

namespace vx::plattform {

enum class Ruhedienst : uint8_t { Logind, Bildschirmschoner };

// The service's name in log lines and reports.
const char* ruhedienst_name(Ruhedienst dienst);

// Where the buses are. Nothing means the environment's choice
// (DBUS_SYSTEM_BUS_ADDRESS, DBUS_SESSION_BUS_ADDRESS, else the usual
// sockets); tests hand in the address of a private bus.
struct Busorte {
    std::optional<std::string> system;
    std::optional<std::string> sitzung;
};

// One held inhibitor; dropping it releases it (errors ignored).
class Ruhesperre {
public:
    // Blocks idle sleep under `grund`, the text the service lists, for the
    // program `wer`. Waits at most a few seconds for each service.
    [[nodiscard]] static Ergebnis<Ruhesperre, Busstoerung> nehmen(const std::string& wer, const std::string& grund,
                                                                 const Busorte& orte = {});

    Ruhesperre(Ruhesperre&& andere) noexcept;
    Ruhesperre& operator=(Ruhesperre&& andere) noexcept;
    Ruhesperre(const Ruhesperre&) = delete;
    Ruhesperre& operator=(const Ruhesperre&) = delete;
    ~Ruhesperre();

    // Gives the inhibitor back now; the error says which call failed and
    // why. Afterwards the object holds nothing, whatever the outcome.
    [[nodiscard]] Status freigeben();

    Ruhedienst dienst() const { return dienst_; }

private:
    Ruhesperre() = default;

    Ruhedienst dienst_ = Ruhedienst::Logind;
    int fd_ = -1;             // logind: the inhibitor itself
    ::sd_bus* bus_ = nullptr;  // screen saver: the connection the cookie belongs to
    uint32_t cookie_ = 0;
};

// One entry of logind's list of inhibitors.
struct Sperreintrag {
    std::string was;    // colon-separated: "idle", "sleep:idle", ...
    std::string wer;
    std::string grund;
    std::string modus;  // "block" or "delay"
    uint32_t uid = 0;
    uint32_t pid = 0;
};

// Whether the entry blocks idle sleep.
bool sperrt_leerlauf(const Sperreintrag& e);

// The entry as one line of a report.
std::string sperreintrag_text(const Sperreintrag& e);

// logind's list of inhibitors (ListInhibitors). The screen-saver service
// keeps no list that can be read; only logind's can be.
[[nodiscard]] Ergebnis<std::vector<Sperreintrag>> ruhesperren_auflisten(const Busorte& orte = {});

}  // namespace vx::plattform
