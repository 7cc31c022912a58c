// The viewer's stream settings take effect at most once a second: settings
// that arrive meanwhile are merged (the newest values win), the same
// settings sent again ask for a key frame, and a lowered frame rate makes
// one wanted. This record decides when and with what key-frame wish; the
// engine applies the values. Times are microseconds of the host clock.
#pragma once

#include <cstdint>
#include <optional>

namespace vx::host {

// `IN_EINSTELLUNGEN` as read: data rate in Mbit/s, frame rate, switches, and
// the automatic mode's bounds in kbit/s (0 when not sent).
struct Einstellungswunsch {
    uint32_t datenrate_mbit = 0;
    uint16_t bildrate = 0;
    bool spielmodus = false;
    bool feste_bildrate = false;
    bool ton = false;
    bool datenrate_auto = false;
    uint32_t start_kbit = 0;
    uint32_t hoechst_kbit = 0;
};

// Settings in the ranges the engine accepts.
struct Einstellungswerte {
    uint32_t datenrate_mbit = 10;  // 2..500
    uint16_t bildrate = 60;        // 10..240
    bool spielmodus = false;
    bool feste_bildrate = false;
    bool ton = true;
    bool automatik = false;
    uint32_t start_kbit = 0;    // at most 500,000
    uint32_t hoechst_kbit = 0;  // 0 none, else 2,000..500,000
    bool operator==(const Einstellungswerte&) const = default;
};

Einstellungswerte einstellungen_klemmen(const Einstellungswunsch& w);

// What one application takes into force.
struct Uebernahme {
    Einstellungswerte werte;
    uint32_t zusammengefasst = 0;  // messages merged into it
    bool schluesselbild_jetzt = false;
};

class Einstellungsbuendel {
public:
    // One valid `IN_EINSTELLUNGEN`; true when the settings are due now
    // (`faellig` then returns them), else a wake-up is wanted at `wecken_um()`.
    bool zusammenfassen(const Einstellungswunsch& wunsch, const Einstellungswerte& in_kraft, uint64_t jetzt);
    // The pending settings when their time has come.
    std::optional<Uebernahme> faellig(uint64_t jetzt);
    // A key frame owed from merged changes whose time has come.
    bool schluesselbild_faellig(uint64_t jetzt);
    // A rate decision of the controller may be taken only 1 s after the
    // last application.
    uint64_t letzte_anwendung() const { return letzte_; }
    void angewandt_um(uint64_t jetzt) {
        letzte_ = jetzt;
        je_angewandt_ = true;
    }
    bool wartet() const { return wartend_.has_value(); }
    // The earliest of the next application and an owed key frame (0: none).
    uint64_t wecken_um() const;

private:
    std::optional<Einstellungswerte> wartend_;
    uint32_t anzahl_ = 0;
    bool gewollt_ = false, erzwungen_ = false;
    std::optional<uint64_t> geschuldet_;
    uint64_t naechste_ = 0, letzte_ = 0;
    bool je_angewandt_ = false;
};

}  // namespace vx::host
