// The viewer sends copied files to the host: a list waits (at most 5 s) for
// the host's capability word, then one sending at a time runs on the thread
// "vx-dateien-senden": offer, chunks paced by the acknowledged window, end,
// and the host's final acknowledgement. Dropping the send handle stops it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "draht/draht.h"
#include "plattform/bytes.h"
#include "src/dateien/dateistand.h"
#include "src/dateien/empfangen.h"

namespace vx {

// The fields of a sending, shared by its thread, the handle and the
// acknowledgement reader.
struct Sendezustand {
    std::mutex sperre;
    std::condition_variable cv;
    uint32_t kennung = 0;
    uint64_t gesendet = 0;
    uint64_t quittiert = 0;
    bool einmal_quittiert = false;
    std::optional<std::chrono::steady_clock::time_point> letzte_quittung;
    std::optional<draht::Dateiquittung> schluss;
    bool stop = false;
    bool fertig = false;
};

// The send handle the session state holds (`Dateisendung`): the sending and
// the input connection it bound itself to (0 while unbound).
struct Dateisendung {
    std::shared_ptr<Sendezustand> zustand = std::make_shared<Sendezustand>();
    std::shared_ptr<std::atomic<uint64_t>> zelle = std::make_shared<std::atomic<uint64_t>>(0);
    Dateisendung() = default;
    Dateisendung(const Dateisendung&) = delete;
    Dateisendung& operator=(const Dateisendung&) = delete;
    ~Dateisendung();
};

// A new list from the clipboard (or a held one again).
void sendung_vormerken(const std::vector<std::string>& pfade, const std::shared_ptr<Sitzungsstand>& stand,
                       const std::shared_ptr<Eingabekanal>& kanal, const Dateigrenzen& grenzen = standardgrenzen());
// A DATEI_QUITTUNG from the host.
void quittung_lesen(Sendezustand& s, ByteSpan nutzlast);
// Ends a sending whose input connection is gone (every receive-loop pass).
void dateien_kanal_verloren(Sitzungsstand& stand, Eingabekanal& kanal);

// The sender's way over the input channel.
Sendeweg dateiweg_senden(std::shared_ptr<Eingabekanal> kanal, Kanalbindung bindung,
                         std::shared_ptr<std::atomic<uint64_t>> zelle);

// The thread body with everything it needs (tests call it directly).
struct Sendeauftrag_Dateien {
    std::vector<std::string> pfade;
    Dateigrenzen grenzen;
    std::shared_ptr<Sendezustand> zustand;
    Melder melder;
    Sendeweg weg;
    std::function<uint64_t()> fenster;
    std::shared_ptr<Sendezustand> vorige;
};
void sendung_ausfuehren(Sendeauftrag_Dateien a);
uint32_t uebertragung_kennung_ziehen();

}  // namespace vx
