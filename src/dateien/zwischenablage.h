// The viewer's clipboard in step with the host: a watcher thread notices
// local changes and, after 150 ms of quiet, hands the text or the copied
// files to the registered consumer; a forwarder sends text to the host and
// passes file lists to the file sender; a writer puts the host's text on the
// clipboard, and the file receiver puts received files there. The
// application's own writes are recognised by their change counts.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "src/verbindung/eingabekanal.h"
#include "src/verbindung/sitzungsstand.h"

namespace vx {

// One clipboard item: text (1 byte to 4 MiB) or absolute paths.
using Ablageinhalt = std::variant<std::string, std::vector<std::string>>;

struct Ablagestatus {
    bool sitzung = false;  // a session with a host is up
    uint64_t epoche = 0;
};

struct Ablageabnehmer {
    std::function<Ablagestatus()> status;
    std::function<void(Ablageinhalt)> senke;
    uint32_t kanal = 0;  // its log channel
    std::chrono::milliseconds doppelfenster{2000};
};

// Registers the consumer (one slot is used).
void ablageabnehmer_setzen(Ablageabnehmer abnehmer);
// Starts the watcher thread once per process.
void ablagebeobachter_starten();
// Starts the writer once and hands it a host text.
void ablagetext_schreiben(std::string text);
// Puts file references on the clipboard; false when nothing was written.
bool dateiverweise_ablegen(const std::vector<std::string>& pfade);

// The forwarder: the consumer's items to the host, until the process ends.
// Its channel is what `ablageabnehmer_fuer` sends into.
struct Weiterleitung;
std::shared_ptr<Weiterleitung> zwischenablage_weiterleiten_starten(std::shared_ptr<Sitzungsstand> stand,
                                                                    std::shared_ptr<Eingabekanal> kanal);
void weiterleitung_einreihen(Weiterleitung& w, Ablageinhalt inhalt);
// The consumer the start-up registers: status from the session state,
// items into the forwarder.
Ablageabnehmer ablageabnehmer_fuer(std::shared_ptr<Sitzungsstand> stand, std::shared_ptr<Weiterleitung> w);

// The window's copy actions may send directly (as if copied here).
void text_an_host(Weiterleitung& w, std::string text);
void dateien_an_host(Weiterleitung& w, std::vector<std::string> pfade);

}  // namespace vx
