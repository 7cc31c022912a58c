// The receiver thread's own state, shared by the receive loop and the
// offer check.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "draht/draht.h"
#include "src/dateien/dateistand.h"
#include "src/dateien/empfangen.h"

namespace vx {

using Zeit = std::chrono::steady_clock::time_point;

struct Empfangseintrag {
    std::string name;  // the cleaned path
    uint64_t groesse = 0;
    bool ordner = false;
    std::string ziel;  // full target path
};

// `Empfangslauf`: the running receive.
struct Empfangslauf {
    uint32_t kennung = 0;
    std::vector<Empfangseintrag> eintraege;
    std::string ordner, marke;
    int fd = -1;
    size_t index = 0;
    uint64_t versatz = 0;
    uint64_t empfangen = 0;
    Zeit fortschritt{}, bericht{};
    Dateizahlen zahlen;
};

struct Schlussquittung {
    draht::Dateiquittung q;
    Zeit wieder{}, aufgeben{};
};

struct Empfaenger {
    std::shared_ptr<Dateiempfang> h;
    Sendeweg weg;
    Melder melder;
    Dateigrenzen g;
    std::string ablage;
    Ablageziel ziel;
    std::optional<Empfangslauf> lauf;
    std::optional<uint64_t> quittiert;
    Zeit letzte_quittung{};
    std::optional<Zeit> takt;
    std::optional<Schlussquittung> schluss;
};

// Offer check, transfer folder and start of the receive.
void angebot_pruefen(Empfaenger& e, ByteSpan nutzlast);

// Shared steps of the receive loop.
void quittung_schicken(Empfaenger& e, uint32_t kennung, uint8_t zustand, uint64_t bytes);
void fortschritt_quittieren(Empfaenger& e);
// Closes the file, deletes folder and marker; the failure line if any.
std::optional<std::string> uebertragung_loeschen(Empfangslauf& lauf);
std::string zitiert(std::string_view text);

}  // namespace vx
