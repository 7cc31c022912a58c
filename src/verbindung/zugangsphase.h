// The access phase on the viewer's side: after "VXA1" the host asks for a
// password proof or offers its user's allow prompt; the viewer publishes a
// Zugangsfrage for the password dialog, takes the user's Zugangsantwort,
// sends the proof, an allow request or a cancel, checks the host's
// counter-proof and ends with one outcome.
//
// Messages (8-byte head, payload little-endian):
//   20 ZUGANG_NOETIG    u8 1, u8 flags, u16 0, u32 wait ms, host name (0..40)
//   21 ZUGANG_BEWEIS    32-byte proof
//   22 ZUGANG_ERGEBNIS  u8 result, 3 zero bytes, u32 wait ms [, 32-byte host proof for 0]
//   23 ZUGANG_ABBRUCH, 24 ZUGANG_ANFRAGE: empty
// The password never leaves the viewer: the proof is HMAC-SHA-256 keyed by
// PBKDF2(password, label || host key) over a label and the handshake hash.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "plattform/bytes.h"
#include "plattform/krypto.h"
#include "src/verbindung/hosts.h"
#include "src/verbindung/meldung.h"
#include "src/verbindung/zugangsschritte.h"

namespace vx {

class SichererKanal;
struct Sitzungsstand;

using Uhrfunktion = std::function<std::chrono::steady_clock::time_point()>;

// One decoded access message.
struct Zugangsnachricht {
    enum class Art : uint8_t { Noetig, Beweis, Ergebnis, Abbruch, Anfrage };
    Art art = Art::Abbruch;
    uint8_t flags = 0;       // Noetig
    uint32_t warten_ms = 0;  // Noetig, Ergebnis
    std::string hostname;    // Noetig, cleaned
    uint8_t ergebnis = 0;    // Ergebnis
    std::array<uint8_t, 32> beweis{};  // Beweis; Ergebnis 0: the host proof
};

// A message that cannot be decoded.
struct Zugangsfehler {
    enum class Art : uint8_t { UnerwarteteArt, FalscheLaenge, FremdeFassung, UnbekanntesErgebnis, Text };
    Art art = Art::Text;
    uint32_t wert = 0;    // kind, version or result
    uint32_t laenge = 0;  // FalscheLaenge
    std::string text;     // Text
};

std::string zugangsfehler_text(const Zugangsfehler& f);
std::variant<Zugangsnachricht, Zugangsfehler> zugangsnachricht_lesen(uint8_t art, ByteSpan nutzlast);
// Head and payload; empty for a result the wire layer does not know.
Bytes zugangsnachricht_bauen(const Zugangsnachricht& n);
// Whether a payload of this length may be read for the kind (checked before
// the payload is read); none for a kind that is no access message.
std::optional<bool> zugangslaenge_erlaubt(uint8_t art, uint32_t laenge);

struct ZugangsAusgang {
    enum class Art : uint8_t {
        Angenommen,
        Abgelehnt,
        Schluss,
        HostBeweisFalsch,
        Abgebrochen,
        KeineAntwort,
        Geschlossen,
        Leitung,
        Protokoll,
        NeueIdentitaet  // allowed at the host although the remembered key differs
    };
    Art art = Art::Abgebrochen;
    bool per_passwort = false;  // Angenommen
    uint32_t warten_ms = 0;     // Schluss
    uint32_t fehlversuche = 0;  // Schluss
    std::string text;           // Leitung, Protokoll

    std::string name() const;  // the variant's name, as logged
};

// The Meldung of a failed phase (host name, address).
Meldung zugang_ausgang_text(const ZugangsAusgang& a, std::string_view hostname, std::string_view adresse);

// The phase's own state on the session thread. Secrets are wiped.
struct Zugangsstand {
    std::string hostname;
    std::string vergleichscode;
    std::optional<std::chrono::steady_clock::time_point> frist;
    uint32_t geraete_id = 0;
    uint32_t fehlversuche = 0;
    bool zulassen_angeboten = false;
    bool neue_identitaet = false;
    bool alter_schluessel = false;
    Zugangsschritt phase = Zugangsschritt::Eingabe;
    Zulassfrage frage = Zulassfrage::OhneBitte;
    krypto::Schluessel32 hostschluessel{};
    krypto::Hash32 handschlag_hash{};
    std::optional<std::string> wartendes_passwort;
    bool beweis_gesendet = false;
    krypto::Schluessel32 beweis_schluessel{};

    Zugangsstand() = default;
    Zugangsstand(const Zugangsstand&) = delete;
    Zugangsstand& operator=(const Zugangsstand&) = delete;
    ~Zugangsstand();
};

// The ZUGANG_BEWEIS message for a password; keeps the derived key for the
// host proof, marks the proof sent and the phase checking.
Bytes passwort_beweis(Zugangsstand& stand, std::string_view passwort);

// The host proof a correct host sends with result 0.
krypto::Hash32 host_beweis_erwartet(const Zugangsstand& stand);

struct Zugelassen {
    std::string hostname;
};
struct NutzerAbbruch {};
using Zugangsresultat = std::variant<Zugelassen, NutzerAbbruch, Meldung>;

// Runs the phase on the video channel right after "VXA1". `hosts` are the
// remembered hosts, `anzeigename` the display name known so far, `adresse`
// the connect target text. `uhr` stands in for the monotonic clock in tests.
Zugangsresultat zugangsphase_fuehren(SichererKanal& kanal, Sitzungsstand& stand, const std::vector<HostEintrag>& hosts,
                                     std::string_view anzeigename, std::string_view adresse,
                                     const Uhrfunktion& uhr = {});

}  // namespace vx
