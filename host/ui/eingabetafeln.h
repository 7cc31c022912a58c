// The password panel and the device-name panel: what they show, the checks
// of what was typed, and what happens on OK. The password is stored and the
// name handed on through the caller's hooks; the typed texts live in the
// application's window and arrive only with the OK button. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "host/ui/fragen.h"
#include "host/ui/tafelmodell.h"

// The host service's password rule with a reason for each refusal: 0 valid;
// 1 the two entries differ; 2 fewer than 8 counting characters (tab, line
// feed, carriage return, blank and "-" do not count); 3 longer than 128
// bytes or holding a line feed or carriage return. Null is empty.
int vx_passwort_pruefen(const char* eins, const char* zwei);

namespace vx::host {

// Button indexes of both panels.
inline constexpr int32_t EINGABE_ABBRECHEN = 0, EINGABE_OK = 1;

class Passwortfenster {
public:
    struct Wege {
        std::function<void(const TafelModell&)> zeigen;
        std::function<void()> schliessen;
        Spaeter spaeter;
        // Stores a private copy off the main thread and reports the host
        // service's result (0, -1 refused, -2 not stored) back on it.
        std::function<void(std::string kopie, std::function<void(int)> ergebnis)> speichern;
    };
    explicit Passwortfenster(Wege wege) : wege_(std::move(wege)) {}

    void zeigen();
    void schliessen();
    void knopf(uint64_t runde, int32_t knopf, std::span<const std::string_view> felder);
    void geschlossen(uint64_t runde);
    bool sichtbar() const { return sichtbar_; }
    TafelModell modell() const;

private:
    void hinweis(uint32_t text, bool fehler);
    void auffrischen();

    Wege wege_;
    bool sichtbar_ = false;
    bool gesperrt_ = false;
    uint64_t runde_ = 0;
    int32_t hinweis_ = -1;  // native text, or none
    bool fehler_ = false;
};

class Namenfenster {
public:
    struct Wege {
        std::function<void(const TafelModell&)> zeigen;
        std::function<void()> schliessen;
        std::function<std::string()> geraetename;
        std::function<std::string()> rechnername;
        // 0 valid, 1 too long, 2 characters not allowed; unset: no check.
        std::function<int(const std::string&)> pruefen;
        // The accepted name (may be empty: the computer's name is used).
        std::function<void(const std::string&)> eingegeben;
    };
    explicit Namenfenster(Wege wege) : wege_(std::move(wege)) {}

    void zeigen();
    void schliessen();
    void knopf(uint64_t runde, int32_t knopf, std::span<const std::string_view> felder);
    void geschlossen(uint64_t runde);
    bool sichtbar() const { return sichtbar_; }
    TafelModell modell() const;

private:
    Wege wege_;
    bool sichtbar_ = false;
    uint64_t runde_ = 0;
    std::string name_;
    std::string rechner_;
    int32_t fehler_ = -1;
};

}  // namespace vx::host
