// The viewer's input channel: the second encrypted connection, to the
// host's port P + 1, that carries everything the viewer sends during a
// session. Its handshake is bound to the video session: the prologue holds
// the video channel's handshake hash and only the video channel's host key
// is accepted. The channel is (re)built off the caller's thread by a
// detached set-up thread whose one result `eingabekanal_pflegen` polls
// without waiting; attempts are at least 1 s apart, for as long as a
// binding is set. The first message on every new channel is IN_FAEHIGKEITEN.
//
// One `Eingabekanal` per process behind its mutex; every operation here and
// in eingabeschreiber.h and tasten.h runs with that mutex held by its caller.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "plattform/bytes.h"
#include "plattform/krypto.h"
#include "src/verbindung/eingabeschreiber.h"
#include "src/verbindung/secure.h"
#include "src/verbindung/sitzungsstand.h"

namespace vx {

inline constexpr auto EINGABE_SCHREIBFRIST = std::chrono::seconds(5);
inline constexpr auto EINGABE_VERSUCHSABSTAND = std::chrono::seconds(1);
inline constexpr auto EINGABE_WARNABSTAND = std::chrono::seconds(10);
inline constexpr int EINGABE_SENDEPUFFER = 65536;

// The stream settings as the channel keeps them (gaming byte 2: none yet).
struct Stromeinstellungen {
    uint32_t datenrate_mbit = 0;
    uint16_t bildrate = 0;
    uint8_t spielmodus = 2;
    uint8_t feste_bildrate = 0;
    uint8_t ton = 0;
    uint8_t datenrate_auto = 0;
    uint16_t frei = 0;
    bool operator==(const Stromeinstellungen&) const = default;
};

// Changes of the stream settings collected before they go to the host as
// one message: the newest record, whether the loop step sends it on its
// next pass, and when it is due (none: the loop step sets the time once no
// press on the menu is in progress).
struct Strombuendel {
    Stromeinstellungen satz;
    bool sofort = false;
    std::optional<Monoton::time_point> faellig;
};

// The settings block kept here so it shares the channel's lock.
struct Stromblock {
    Stromeinstellungen senden;
    uint16_t angepasst = 0;  // frame-rate limit flag
    uint16_t angepasst_rate = 0;
    uint32_t grenze_start = 0;  // kbit/s
    uint32_t grenze_hoechst = 0;
    std::optional<std::pair<Stromeinstellungen, Monoton::time_point>> zuletzt_gesendet;
    uint8_t auto_vorgabe = 1;  // automatic data rate when first built from the host's values
    std::optional<Strombuendel> buendel;
    uint32_t buendel_zaehler = 0;  // changes collected in it
};

// What a set-up thread sends back.
struct Aufbaufehler {
    std::string text;
    std::optional<std::string> fingerabdruck;  // only when the peer was not the video host
};
using Aufbauergebnis = std::variant<SichererKanal, Aufbaufehler>;

// The one-shot result channel between a set-up thread and the channel.
struct Aufbaupost {
    std::mutex sperre;
    std::optional<Aufbauergebnis> ergebnis;
    bool sender_fertig = false;     // the thread ended (with or without a result)
    bool empfaenger_weg = false;    // the channel abandoned the attempt
};

struct Aufbauauftrag {
    std::shared_ptr<Aufbaupost> post;
    std::string ziel;
    std::array<uint8_t, 83> prolog{};
    krypto::Schluessel32 hostschluessel{};
};

struct Eingabekanal {
    std::mutex sperre;

    std::shared_ptr<Aufbaupost> aufbau;  // while a set-up thread runs
    std::string ziel;                    // "host:P+1"; empty = none
    std::vector<Bytes> wartend;          // framed, at most one per kind
    std::vector<std::pair<uint16_t, uint16_t>> gehaltene_tasten;  // (physical, sent) HID usages
    std::optional<Monoton::time_point> tastenstand_zeit;
    uint32_t tastenfolge = 0;
    uint8_t feststell_soll = 0;
    uint8_t feststell_gemeldet = 2;
    uint8_t feststell_gelesen = 2;
    std::optional<Kanalbindung> kanalbindung;
    std::chrono::milliseconds schreibfrist = EINGABE_SCHREIBFRIST;
    std::optional<Monoton::time_point> letzter_versuch;
    std::optional<Monoton::time_point> letzte_warnung;
    Stromblock strom;
    std::unordered_set<uint16_t> gedrueckt;
    std::function<bool()> feststelltaste_lesen = [] { return false; };
    std::optional<Schreibgriff> schreiber;
    float zeiger_x = 0.5f, zeiger_y = 0.5f;
    uint64_t uebergeben = 0;
    uint64_t kanalnummer = 0;
    uint64_t kanalnummer_gesehen = 0;
    uint8_t hostsystem_windows = 0;
    uint8_t strg_alt_entf = 0;
    uint8_t maus_gefangen = 0;
    uint8_t tastenleitung = 0;
    uint8_t tausch_aktiv = 0;
    uint8_t tausch_gewuenscht = 0;
    uint8_t hid_codes = 0;
    uint8_t tastaturtyp = 0;  // 0 ANSI, 1 ISO, 2 JIS
    uint8_t hostsystem = 0;   // 0 unknown, 1 Mac, 2 Windows

    // The clock of the attempt gaps; a test may move it.
    std::function<Monoton::time_point()> uhr = [] { return Monoton::now(); };

    Eingabekanal() = default;
    Eingabekanal(const Eingabekanal&) = delete;
    Eingabekanal& operator=(const Eingabekanal&) = delete;
    ~Eingabekanal();
};

// The 83-byte prologue of the input handshake for a video handshake hash.
std::array<uint8_t, 83> eingabe_prolog(const std::array<uint8_t, 32>& handschlag_hash);

// Makes sure the channel runs; never blocks on the network.
void eingabekanal_pflegen(Eingabekanal& kanal);

// A new target: an unchanged one changes nothing; otherwise the writer is
// closed, a running set-up abandoned, the pending messages dropped.
void eingabekanal_neu(Eingabekanal& kanal, std::string ziel);

// Sets or clears the binding. The same binding changes nothing (false).
// A new one closes the writer, abandons a set-up, resets the key line and
// the host-derived flags and drops the pending messages; true exactly when
// one of them was an IN_EINSTELLUNGEN, so the caller sends its settings again.
bool eingabe_bindung_setzen(Eingabekanal& kanal, const std::optional<Kanalbindung>& bindung);

// The set-up thread's body.
void eingabekanal_aufbauen(Aufbauauftrag auftrag);

// Whether a writer is present and has not died.
bool eingabekanal_laeuft(const Eingabekanal& kanal);

}  // namespace vx
