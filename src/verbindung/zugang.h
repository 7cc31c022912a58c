// Peer checks between handshake messages 2 and 3, the viewer's
// introduction `Vorstellung`, and the channel magic after the handshake.
//
// Vorstellung: "VXN1", u8 n (0..40), name, u8 flags, entries {u8 type,
// u8 length, value}. Video channel: flags 2 (host key remembered) or 3
// (not remembered), one entry of type 1 (the decoder offer). Input channel:
// flags 0, no entries.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "plattform/bytes.h"
#include "plattform/krypto.h"
#include "src/verbindung/decoderliste.h"
#include "src/verbindung/hosts.h"
#include "src/verbindung/meldung.h"
#include "src/verbindung/sitzungsstand.h"

namespace vx {

class SichererKanal;

// Inputs and results of the video channel's check.
struct Pruefkontext {
    std::optional<krypto::Schluessel32> eigener_schluessel;
    std::string adresse;
    std::optional<uint32_t> gewuenschte_id;
    std::optional<std::array<uint8_t, 32>> angenommener_schluessel;
    std::vector<HostEintrag> hosts;
    EigeneVorgabe vorgabe;
    std::map<std::string, Codecwunsch> codecwuensche;
    std::map<std::string, Stromhinweis> stromwuensche;
    std::vector<DecoderFaehigkeit> decoder;  // this viewer's decoders

    // Out.
    uint8_t bekannt = 0;  // known-host indicator: 2 remembered, 3 not
    std::optional<DecoderListe> gesendetes_angebot;
    std::optional<Verbindungsfehler> fehler;
};

// The Vorstellung for message 3 of the video channel, or the refusal
// (own key, another device than the chosen ID, a remembered ID with a
// foreign key) that ends the handshake before message 3.
OderVerbindungsfehler<Bytes> bild_gegenstelle_pruefen(Pruefkontext& kontext, const krypto::Schluessel32& host);

// The input channel's host must be the video channel's host.
OderVerbindungsfehler<Bytes> eingabe_gegenstelle_pruefen(const krypto::Schluessel32& erwartet,
                                                        std::optional<std::string>& fingerabdruck_aus,
                                                        uint8_t& bekannt_aus,
                                                        std::optional<Verbindungsfehler>& fehler_aus,
                                                        const krypto::Schluessel32& host);

// "VXN1", the cleaned device name (at most 40 bytes), flags, entries.
Bytes gruss_bauen(uint8_t flags, ByteSpan eintraege);
Bytes gruss_bauen(std::string_view name, uint8_t flags, ByteSpan eintraege);

// First 8 bytes of SHA-256 over the key as "XXXX-XXXX-XXXX-XXXX".
std::string fingerabdruck(std::span<const uint8_t, 32> schluessel);

// The comparison code text of a handshake hash ("007 042").
std::string vergleichscode(std::span<const uint8_t, 32> handschlag_hash);

struct Kanalkennung {
    enum class Art : uint8_t { Sitzung, Zugang, Fremd };
    Art art = Art::Fremd;
    std::array<uint8_t, 4> bytes{};
    // "Sitzung", "Zugang", "Fremd [86, 88, 90, 49]".
    std::string text() const;
};

struct KennungsFehler {
    enum class Art : uint8_t { Zeitueberschreitung, Geschlossen, Anderer };
    Art art = Art::Anderer;
    std::string text;
};

// The first 4 plaintext bytes of the host after the handshake.
std::variant<Kanalkennung, KennungsFehler> kanalkennung_lesen(SichererKanal& kanal);

}  // namespace vx
