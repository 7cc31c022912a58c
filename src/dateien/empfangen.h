// The viewer receives the host's file transfers: the session queues the
// host's DATEI_ANGEBOT / DATEI_STUECK / DATEI_ENDE messages in a bounded
// queue, the thread "vx-dateien-empfang" checks the offer, writes the files
// into a transfer folder below the staging folder, acknowledges on the
// input channel and hands the finished top-level entries to the clipboard.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "plattform/bytes.h"
#include "src/verbindung/dateiempfang.h"
#include "src/verbindung/eingabekanal.h"
#include "src/verbindung/sitzungsstand.h"

namespace vx {

// `Dateigrenzen`: limits and durations of both directions.
struct Dateigrenzen {
    uint64_t max_gesamt = 4294967296ull;
    size_t max_angebot = 1048576;
    uint32_t max_eintraege = 10000;
    // Free bytes of a folder; none when not known.
    std::function<std::optional<uint64_t>(const std::string& ordner)> freiplatz_abfragen;
    std::function<std::string()> ablage;
    std::chrono::milliseconds frist{30000};
    std::chrono::milliseconds wiederholpause{2};
    std::chrono::milliseconds nachlauf{1000};
    std::chrono::milliseconds lebenszeichen{1000};
};
Dateigrenzen standardgrenzen();
std::optional<uint64_t> freiplatz_unbekannt(const std::string& ordner);

// A way for file messages to the host: 0 sent, 1 try again, 2 give up.
using Sendeweg = std::function<int(uint8_t art, ByteSpan nutzlast)>;

// The receiver's way: the input channel while it still carries the session
// of `bindung`.
Sendeweg dateiweg_direkt(std::shared_ptr<Eingabekanal> kanal, Kanalbindung bindung);

// Makes the session's handle (and its thread) when the slot is empty.
void dateiempfang_starten(std::shared_ptr<Dateiempfang>& slot, std::shared_ptr<Sitzungsstand> stand,
                          std::shared_ptr<Eingabekanal> kanal, const Dateigrenzen& grenzen);
// The same with a given way (tests).
void dateiempfang_starten_mit(std::shared_ptr<Dateiempfang>& slot, std::shared_ptr<Sitzungsstand> stand, Sendeweg weg,
                              uint64_t sitzung, const Dateigrenzen& grenzen);
// Queues one message of kind 50, 51 or 52 and wakes the thread.
void dateinachricht_einreihen(Dateiempfang& empfang, uint8_t art, ByteSpan nutzlast);

}  // namespace vx
