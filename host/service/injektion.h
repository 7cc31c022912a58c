// Input injection: the viewer's pointer, button, scroll and key messages
// become synthetic events in the host's X session. The injector keeps the
// keys and buttons held per input channel (by input number) so that nothing
// stays pressed when a channel ends, maps USB HID usages to the key codes
// this engine keeps its books in (macOS virtual key codes, as on the wire
// without HID codes), keeps Caps Lock in step with the viewer and, with the
// key line, drops stale key messages by their sequence number.
//
// X events carry no marker: the platform layer remembers what was injected
// instead (plattform/eingabe_x11.h).
#pragma once

#include <cstdint>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "plattform/bytes.h"
#include "plattform/eingabe_x11.h"

namespace vx::host {

// Event flags, as the key messages and the modifier table give them.
inline constexpr uint32_t FLAG_FESTSTELL = 0x10000;
inline constexpr uint32_t FLAG_SHIFT = 0x20000;
inline constexpr uint32_t FLAG_CONTROL = 0x40000;
inline constexpr uint32_t FLAG_OPTION = 0x80000;
inline constexpr uint32_t FLAG_COMMAND = 0x100000;
inline constexpr uint32_t FLAG_ZIFFERNBLOCK = 0x200000;
inline constexpr uint32_t FLAG_FUNKTION = 0x800000;

inline constexpr uint16_t VK_FESTSTELL = 57;
inline constexpr uint16_t VK_DRUCK = 105;
inline constexpr uint16_t HID_DRUCK = 70;

// HID usage -> virtual key code (the first match of the table; ISO swaps
// usages 53 and 100); none when unlisted.
std::optional<uint16_t> hid_zu_vk(uint16_t hid, bool iso);
// Back: the usage that names the key of a virtual key code; 0 when none.
uint16_t vk_zu_hid(uint16_t vk);
// Device-specific modifier flags of a held modifier key (0 for others).
uint32_t zusatz_flags(uint16_t vk);
// Numeric-pad and secondary-function flags of a key.
uint32_t tastenklasse_flags(uint16_t vk);

// Where events go. `vk` is the engine's key code, `hid` the usage it came
// as (0: unknown), so a target can tell keys that share a virtual code.
class Ereignisziel {
public:
    virtual ~Ereignisziel() = default;
    virtual plattform::Bildschirmflaeche bildschirm() = 0;
    virtual std::optional<plattform::Zeigerort> zeiger() = 0;
    // `ziehen`: 0 none, else 1 left, 2 right, 3 other button held.
    virtual void bewegen(double x, double y, int ziehen, int dx, int dy) = 0;
    // `knopf` 0 left, 1 right, 2 other.
    virtual void knopf(int knopf, bool unten, double x, double y, int klicks) = 0;
    // Pixels; wheel 1 vertical, wheel 2 horizontal.
    virtual void rollen(int senkrecht, int waagrecht) = 0;
    // A key event; `einfach` marks the simple path, whose flags are the
    // event's only modifiers.
    virtual void taste(uint16_t vk, uint16_t hid, bool unten, uint32_t flags, bool wiederholung, bool einfach) = 0;
    // A modifier key changed (flags-changed event).
    virtual void zusatztaste(uint16_t vk, uint16_t hid, bool unten, uint32_t flags) = 0;
    // The system's Caps Lock state.
    virtual bool feststelltaste() = 0;
    // A channel ended: fractions kept for it are dropped.
    virtual void reste_verwerfen() {}
};

// The X session through XTest; wheel pixels become clicks of 40 pixels with
// the rest carried per axis. The pointer's bounds are those of the display
// that is shared at the time (`geteilt` names its RandR output, 0 for none:
// then the whole screen's).
class XEreignisziel final : public Ereignisziel {
public:
    static constexpr int PIXEL_JE_RASTER = 40;
    using GeteilterBildschirm = std::function<uint32_t()>;
    XEreignisziel(std::unique_ptr<plattform::XEingabe> x, GeteilterBildschirm geteilt)
        : x_(std::move(x)), geteilt_(std::move(geteilt)) {}
    plattform::Bildschirmflaeche bildschirm() override;
    std::optional<plattform::Zeigerort> zeiger() override;
    void bewegen(double x, double y, int ziehen, int dx, int dy) override;
    void knopf(int knopf, bool unten, double x, double y, int klicks) override;
    void rollen(int senkrecht, int waagrecht) override;
    void taste(uint16_t vk, uint16_t hid, bool unten, uint32_t flags, bool wiederholung, bool einfach) override;
    void zusatztaste(uint16_t vk, uint16_t hid, bool unten, uint32_t flags) override;
    bool feststelltaste() override;
    void reste_verwerfen() override;

private:
    std::unique_ptr<plattform::XEingabe> x_;
    GeteilterBildschirm geteilt_;
    int rest_senkrecht_ = 0;
    int rest_waagrecht_ = 0;
};

// What the injector needs to know about the channel a message came on.
struct Eingabekontext {
    uint64_t nummer = 0;         // input number
    bool tastenleitung = false;  // this channel owns the key line
    bool hid = false;            // ... and sends HID usages
};

// The chords the viewer's menu sends that the other platform's system
// carries out by itself; this desktop does them for it: the lock chord
// (Control+Command+Q) locks the session, the screenshot chords
// (Command+Shift+3, 4, 5) become the print key (plain, with Shift for an
// area, with Control for the tool's choice).
enum class Systemgriff : uint8_t { Keiner, Sperren, Foto, FotoBereich, FotoWahl };

// The chord a key press completes with these modifier flags.
Systemgriff systemgriff(uint16_t vk, uint32_t flags);

class Einspeiser {
public:
    using Uhr = std::function<std::chrono::steady_clock::time_point()>;
    using Schlaf = std::function<void(std::chrono::milliseconds)>;
    using Sperren = std::function<void()>;

    // `ziel` may be null (no display): messages are then taken and ignored.
    // `sperren` locks the session (it must not block the caller).
    explicit Einspeiser(Ereignisziel* ziel, Uhr uhr = {}, Schlaf schlaf = {}, Sperren sperren = {});

    // One pointer or key message of the channel.
    void einspeisen(const Eingabekontext& k, uint8_t art, ByteSpan nutzlast);

    // Releases the channel's keys that are not in `vks` (virtual codes);
    // how many were released.
    int loslassen_ausser(uint64_t nummer, std::span<const uint16_t> vks);
    // End of a channel: every key and button it holds, its modifiers and
    // motion remainders; logs what was released.
    int kanal_ende(uint64_t nummer);
    // Every key of every channel (quit).
    int alles_loslassen();
    bool haelt_tasten(uint64_t nummer);

    // Observations (statistics and tests).
    int letzte_klickzahl();
    uint64_t ereignisse();

private:
    struct Gehalten {
        uint64_t nummer = 0;
        uint16_t hid = 0;
        bool gedrueckt = false;
    };
    struct Knopf {
        bool unten = false;
        uint64_t nummer = 0;
    };

    void zeiger_absolut(const Eingabekontext& k, ByteSpan n);
    void maustaste(const Eingabekontext& k, ByteSpan n);
    void rollen(ByteSpan n);
    void bewegung(ByteSpan n);
    void taste(const Eingabekontext& k, ByteSpan n);
    void tastenstand(const Eingabekontext& k, ByteSpan n);
    void tasten_los(const Eingabekontext& k, ByteSpan n);

    bool folge_frisch(uint64_t nummer, uint32_t folge);
    void feststell_angleichen(uint64_t nummer);
    void feststell_setzen(bool an);
    void drucktaste(uint32_t zusatz_bits);
    // Carries out a chord instead of passing its last key on.
    void griff_ausfuehren(Systemgriff g);
    // True when the key event belongs to a chord carried out here (and so
    // goes no further).
    bool griff_geschluckt(uint16_t vk, bool unten, bool wiederholung, uint32_t flags);
    uint32_t gehaltene_flags();
    int ziehknopf() const;
    std::pair<double, double> abbilden(double x, double y);
    int loslassen_ausser_gesperrt(uint64_t nummer, std::span<const uint16_t> vks);
    int kanal_ende_gesperrt(uint64_t nummer);

    std::mutex sperre_;
    Ereignisziel* ziel_;
    Uhr uhr_;
    Schlaf schlaf_;
    Sperren sperren_;

    Gehalten gehalten_[256];
    bool geschluckt_[256] = {};  // a chord's last key, pressed but never passed on
    bool feststell_spiegel_ = false;
    struct {
        uint64_t besitzer = 0;
        int zuschauer = -1;  // the viewer's state: -1 unknown
        bool angeglichen = false;
    } feststell_;
    struct {
        uint64_t besitzer = 0;
        uint32_t letzte = 0;
        uint64_t veraltet = 0;
    } folge_;
    uint32_t letzte_zusatz_ = 0;
    uint64_t letzte_zusatz_nummer_ = 0;
    Knopf knoepfe_[3];  // left, right, other
    double pos_x_ = 0, pos_y_ = 0;
    double rest_x_ = 0, rest_y_ = 0;
    std::optional<std::chrono::steady_clock::time_point> klick_zeit_;
    double klick_x_ = 0, klick_y_ = 0;
    int klicks_ = 0;
    uint64_t ereignisse_ = 0;
};

// The process's injector on the X session (created by `eingabequelle_anlegen`).
Einspeiser& einspeiser();

// The loop's entry: 1 when `socket` is still the current input socket (the
// message was injected or ignored), 0 when a newer channel took over.
int eingabe_einspeisen(int socket, uint64_t nummer, uint8_t art, const uint8_t* nutzlast, uint32_t laenge);

// The event source for injected events, made once per process.
void eingabequelle_anlegen();
// Releases every key still held for the viewer; how many were released.
int gehaltene_tasten_loslassen();

}  // namespace vx::host
