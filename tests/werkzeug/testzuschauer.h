// A viewer for tests of the host: the viewer's own secure channel
// (src/secure, src/noise) and introduction (src/zugang) and its password
// proof (src/zugangsphase), driven step by step so a test can read every
// host message, answer the access phase, stop reading or close at will.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "draht/draht.h"
#include "plattform/bytes.h"
#include "plattform/ergebnis.h"
#include "plattform/krypto.h"
#include "src/verbindung/secure.h"

namespace vx::test {

struct Zuschauervorgabe {
    std::string name = "Testzuschauer";
    // Vorstellung flags: bit 0 the viewer does not know the host's key,
    // bit 1 it can ask for the allow window.
    uint8_t flags = 0x03;
    // A fixed device key instead of a fresh one.
    std::optional<krypto::Schluessel32> geheim;
    // Message 3's payload as it stands instead of the built Vorstellung.
    std::optional<Bytes> roh_vorstellung;
    // Source address 127.0.0.<n> (0: the kernel's choice).
    int quelle = 0;
};

// A viewer named `name` from 127.0.0.<quelle> (0: the kernel's choice).
inline Zuschauervorgabe zuschauer_namens(std::string name, int quelle = 0) {
    Zuschauervorgabe v;
    v.name = std::move(name);
    v.quelle = quelle;
    return v;
}

struct Hostnachricht {
    draht::Nachrichtenkopf kopf;
    Bytes nutzlast;
};

class Testzuschauer {
public:
    static constexpr uint32_t MAX_NUTZLAST = 64 * 1024 * 1024;

    explicit Testzuschauer(Zuschauervorgabe vorgabe = {});
    Testzuschauer(const Testzuschauer&) = delete;
    Testzuschauer& operator=(const Testzuschauer&) = delete;

    const krypto::Schluessel32& oeffentlich() const { return oeffentlich_; }
    const krypto::Schluessel32& geheim() const { return geheim_; }

    // Connects to 127.0.0.1:port and runs the video handshake as initiator.
    Status verbinden(uint16_t port);
    bool verbunden() const { return kanal_.has_value(); }
    SichererKanal& kanal() { return *kanal_; }
    int socket() const;
    // The host's static key and the comparison code of this channel.
    krypto::Schluessel32 host_schluessel() const;
    std::string vergleichscode() const;

    // The 4-byte channel magic, within `frist`.
    Ergebnis<std::array<uint8_t, 4>> kennung_lesen(std::chrono::milliseconds frist = std::chrono::seconds(5));
    // One message (head and payload) within `frist`.
    Ergebnis<Hostnachricht> nachricht_lesen(std::chrono::milliseconds frist = std::chrono::seconds(5));
    // Messages until one of kind `art` (the others are dropped).
    Ergebnis<Hostnachricht> warten_auf(uint8_t art, std::chrono::milliseconds frist = std::chrono::seconds(5));
    // True when the host closed the channel within `frist`. Reads nothing:
    // data still unread answers false at once and stays for the next read.
    bool geschlossen_binnen(std::chrono::milliseconds frist);

    Status senden(uint8_t art, ByteSpan nutzlast = {});
    // ZUGANG_BEWEIS for the password, bound to this channel's hash.
    Status beweis_senden(std::string_view passwort);
    // Whether a host proof of result 0 matches the last password proof.
    bool host_beweis_stimmt(ByteSpan host_beweis) const;

    // Connects, passes the access phase with the password and reads the
    // greeting; its first message (`AUS_STROMINFO`).
    Ergebnis<Hostnachricht> zulassen(uint16_t port, std::string_view passwort);
    // The input channel once the host made the session live (it refuses
    // input channels before), retried until `frist`.
    Status eingabe_oeffnen(uint16_t port, std::chrono::milliseconds frist = std::chrono::seconds(10));

    // The input channel to 127.0.0.1:port (the video port + 1), bound to
    // this video channel's handshake; messages on it as the viewer sends
    // them.
    Status eingabe_verbinden(uint16_t port);
    Status eingabe_senden(uint8_t art, ByteSpan nutzlast = {});
    // The same for the input channel.
    bool eingabe_geschlossen_binnen(std::chrono::milliseconds frist);

    // Closes the connection (both directions).
    void schliessen();

private:
    Zuschauervorgabe vorgabe_;
    krypto::Schluessel32 geheim_{};
    krypto::Schluessel32 oeffentlich_{};
    krypto::Schluessel32 beweis_schluessel_{};
    std::optional<SichererKanal> kanal_;
    std::optional<SichererKanal> eingabe_;
};

// The ZUGANG_ERGEBNIS payload: result, wait, host proof (result 0).
struct Zugangsergebnis {
    uint8_t ergebnis = 0xFF;
    uint32_t warten_ms = 0;
    Bytes host_beweis;
};
std::optional<Zugangsergebnis> zugangsergebnis_lesen(const Hostnachricht& n);

// The viewer's settings wish as the host reads it (`IN_EINSTELLUNGEN`, 18
// bytes): data rate, frame rate, gaming mode, fixed frame rate, sound,
// automatic data rate with its start and largest rate.
struct Einstellungsbytes {
    uint32_t mbit = 10;
    uint16_t bildrate = 60;
    bool spielmodus = false, feste_bildrate = false, ton = true, automatisch = false;
    uint32_t start_kbit = 0, hoechst_kbit = 0;
};
Bytes einstellungen_schreiben(const Einstellungsbytes& e);

}  // namespace vx::test
