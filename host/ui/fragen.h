// The host's questions: the yes/no panel (`Frage`) that asks whether an
// unknown device may connect or confirms a menu choice, and the queue of
// allow requests that shows them one at a time, oldest first. Only the
// logic lives here; a `Fragebuehne` puts the panel on the screen and reports
// the clicks back, and the caller's scheduler runs the delayed steps. Main
// thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace vx::host {

struct FrageInhalt {
    std::string text;
    std::string zusatz;  // a second line in large digits, or empty
    std::string ja;
    std::string nein;
    bool ja_standard = true;  // Return answers yes (else no, and yes is marked destructive)
    bool zulassen = false;    // the allow question: floats, takes no focus, yes waits a second
};

// How a question reaches the screen. `runde` numbers each showing, so a
// click on a panel that was replaced meanwhile is recognised as stale.
struct Fragebuehne {
    std::function<void(const FrageInhalt& inhalt, uint64_t runde, bool ja_frei)> zeigen;
    std::function<void(uint64_t runde)> ja_freigeben;
    std::function<void()> schliessen;
    // The allow question's alert sound, once per showing.
    std::function<void()> ton;
};

using Spaeter = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

inline constexpr std::chrono::milliseconds JA_SPERRE{1000};

class Frage {
public:
    // `spaeter` runs work after a delay on the same thread.
    Frage(bool zulassen, Fragebuehne buehne, Spaeter spaeter);

    // Replaces any panel of this question; `antwort` gets 1 (yes) or 0 (no).
    void zeigen(FrageInhalt inhalt, std::function<void(int)> antwort);
    bool sichtbar() const { return sichtbar_; }
    // Takes the panel away without an answer.
    void schliessen();

    // Clicks and keys on the panel of showing `runde`; stale ones do nothing.
    // Yes counts only once it is free.
    void ja_geklickt(uint64_t runde);
    void nein_geklickt(uint64_t runde);
    // The window's close button: counts as no.
    void fenster_geschlossen(uint64_t runde);

    uint64_t runde() const { return runde_; }
    bool ja_frei() const { return ja_frei_; }

private:
    void fertig(int antwort);

    const bool zulassen_;
    Fragebuehne buehne_;
    Spaeter spaeter_;
    std::function<void(int)> antwort_;
    bool sichtbar_ = false;
    bool ja_frei_ = false;
    uint64_t runde_ = 0;
};

struct Anfrage {
    uint64_t nr = 0;
    std::string name;
    uint32_t geraete_id = 0;
    uint32_t code = 0;
};

// Allow requests in arrival order. Bounded: the host service holds at most
// 8 open requests, so more than this many means a fault, and the newest is
// dropped.
class Anfragen {
public:
    static constexpr size_t HOECHSTENS = 64;
    // Appends unless the number is queued (or the queue is full); true when
    // the queue now holds exactly this one.
    bool neu(Anfrage a);
    // True when the removed request was the first.
    bool weg(uint64_t nr);
    const Anfrage* erste() const { return liste_.empty() ? nullptr : &liste_.front(); }
    size_t anzahl() const { return liste_.size(); }

private:
    std::deque<Anfrage> liste_;
};

// The allow question's wording for one request, in the current native language.
FrageInhalt anfrage_inhalt(const Anfrage& a);

// Shows the first queued request in the allow question and hands each
// answer to `entscheiden` (number, 1 allowed / 0 refused).
class Anfragesteuerung {
public:
    Anfragesteuerung(Frage& frage, std::function<void(uint64_t nr, int ja)> entscheiden)
        : frage_(frage), entscheiden_(std::move(entscheiden)) {}

    void anfrage(Anfrage a);
    void zurueck(uint64_t nr);
    std::optional<uint64_t> gezeigt() const { return gezeigt_; }
    size_t wartend() const { return schlange_.anzahl(); }

private:
    void zeigen();

    Frage& frage_;
    std::function<void(uint64_t, int)> entscheiden_;
    Anfragen schlange_;
    std::optional<uint64_t> gezeigt_;
};

}  // namespace vx::host
