// The session driver's start: one attempt of the viewer to reach one host,
// from the TCP connect of the video channel to the moment the receive loop
// takes over — preparation, connect, the Noise handshake as initiator with
// the peer check and introduction, the channel magic, the access phase,
// remembering the host, publishing the session in `Sitzungsstand` and
// starting the video-channel reader. The input channel follows from the
// published binding (eingabekanal.h).
//
// Runs on the supervisor's thread. The `Sitzungsstand` lock is held only for
// copies, never across network I/O; the `Eingabekanal` lock only to reset
// its settings block.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "plattform/krypto.h"
#include "src/verbindung/eingabekanal.h"
#include "src/verbindung/hosts.h"
#include "src/verbindung/leser.h"
#include "src/verbindung/meldung.h"
#include "src/verbindung/sitzungsstand.h"

namespace vx {

inline constexpr auto KENNUNG_FRIST = std::chrono::seconds(10);

// A viewer session is running (read by the keyboard watch); the counter
// moves only when the flag really changes.
bool sitzung_aktiv();
uint64_t sitzung_aktiv_zaehler();
void sitzung_aktiv_setzen(bool aktiv);

// A started session, handed to the receive loop.
struct LaufendeSitzung {
    std::string ziel;
    std::string anzeigename;
    krypto::Schluessel32 hostschluessel{};
    krypto::Hash32 handschlag_hash{};
    uint64_t sitzungsnummer = 0;
    std::shared_ptr<Bildschlange> schlange;
    Bildleser leser;
};

// Nothing: the attempt ended without a failure to show (a changed target,
// an abandoned access phase). A Meldung: the failure.
using Sitzungsbeginn = std::variant<LaufendeSitzung, std::optional<Meldung>>;

Sitzungsbeginn sitzung_starten(const std::string& ziel, Sitzungsstand& stand, Eingabekanal& kanal);

// The display name of the host: the wished name when it is valid UTF-8,
// else the remembered name of this key, else the target text.
std::string anzeigename_waehlen(const std::optional<std::string>& zielname, const std::vector<HostEintrag>& hosts,
                                const krypto::Schluessel32& host, const std::string& ziel);

}  // namespace vx
