// The device identity: the static X25519 key pair in host.key, shared by
// both roles, and the nine-digit device ID derived from its public key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "plattform/ergebnis.h"
#include "plattform/krypto.h"

namespace vx {

// The pair; the private half is wiped when the record goes.
struct Identitaet {
    krypto::Schluessel32 geheim{};
    krypto::Schluessel32 oeffentlich{};

    Identitaet() = default;
    Identitaet(const Identitaet&) = default;
    Identitaet& operator=(const Identitaet&) = default;
    ~Identitaet() { krypto::loeschen(geheim); }
};

// What can go wrong with host.key, with the texts the user is shown.
struct SchluesselFehler {
    enum class Art { Ablagefehler, Beschaedigt, NichtLesbar, NichtZuSchreiben };
    Art art;
    std::filesystem::path pfad;  // not for Ablagefehler
    std::string text;            // not for Beschaedigt
    uint64_t laenge = 0;         // Beschaedigt only

    std::string anzeigetext() const;
};

template <typename T>
using SchluesselErgebnis = Ergebnis<T, SchluesselFehler>;

// host.key holds 32 bytes (private key) or 64 (private, then public).
inline constexpr size_t SCHLUESSELDATEI_KURZ = 32;
inline constexpr size_t SCHLUESSELDATEI_LANG = 64;

// Reads a key file. Absent when missing. A file shorter than 64 bytes (and
// not 32) is read once more after 200 ms, in case its writer is not done.
SchluesselErgebnis<std::optional<Identitaet>> schluesseldatei_lesen(const std::filesystem::path& pfad);

// The own public key, or none on any failure; never creates the file.
std::optional<krypto::Schluessel32> hostschluessel_laden();

// Loads host.key, creating it (64 bytes, mode 0600) when missing. A damaged
// or unreadable file is never replaced. When another process creates the
// key at the same moment, exactly one creator wins and the others adopt
// its key.
SchluesselErgebnis<Identitaet> hostschluessel_holen();

krypto::Schluessel32 schluesselpaar_ableiten(const krypto::Schluessel32& geheim);

// A fresh random pair, or "Schluessel: {}" when no randomness came.
std::variant<Identitaet, std::string> schluesselpaar_erzeugen();

// The device ID of a public key (the formula both halves share).
uint32_t geraete_id_von(const krypto::Schluessel32& oeffentlich);

// "012 345 678": three groups of three digits (the ID modulo 10^9).
std::string geraete_id_formatieren(uint32_t id);

// Exactly nine ASCII digits; blanks, '-' and Unicode white space between
// them are skipped; anything else fails.
std::optional<uint32_t> geraete_id_lesen(std::string_view text);

}  // namespace vx
