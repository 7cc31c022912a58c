// Wire constants both halves must agree on: the protocol's fixed labels,
// ports and the device ID formula. The application includes this header
// too, so a label exists exactly once.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vx::draht {

// Fixed labels: ASCII text followed by one zero byte, as fed to the hashes.
template <size_t N>
constexpr std::array<uint8_t, N + 1> label(const char (&text)[N + 1]) {
    std::array<uint8_t, N + 1> a{};
    for (size_t i = 0; i < N; ++i) a[i] = static_cast<uint8_t>(text[i]);
    return a;
}

inline constexpr auto GERAETE_ID_LABEL = label<15>("Vexandrial/1 ID");           // 16 bytes
inline constexpr auto VERGLEICHSCODE_LABEL = label<16>("Vexandrial/1 SAS");      // 17 bytes
inline constexpr auto PASSWORT_SALZ_LABEL = label<15>("Vexandrial/1 PW");        // 16 bytes
inline constexpr auto BEWEIS_ZUSCHAUER_LABEL = label<24>("Vexandrial/1 viewer auth");  // 25 bytes
inline constexpr auto BEWEIS_HOST_LABEL = label<22>("Vexandrial/1 host auth");   // 23 bytes

inline constexpr uint16_t STANDARD_PORT = 9001;  // video port P; input P+1, announcement P+2

// Handshake prologues (no terminator). The input channel's prologue is the
// text followed by the video channel's 32-byte handshake hash, so it can only
// complete with the peer of that video handshake.
inline constexpr std::string_view PROLOG_BILD = "Vexandrial/1 video Noise_XX_25519_ChaChaPoly_SHA256";
inline constexpr std::string_view PROLOG_EINGABE_TEXT = "Vexandrial/1 input Noise_XX_25519_ChaChaPoly_SHA256";
inline constexpr size_t PROLOG_EINGABE_LAENGE = 51 + 32;
std::array<uint8_t, PROLOG_EINGABE_LAENGE> prolog_eingabe(std::span<const uint8_t, 32> bild_handschlag_hash);

// Channel records: u16 LE length, then ciphertext = plaintext + 16-byte tag.
inline constexpr size_t DATENSATZ_MAX_KLARTEXT = 65519;
inline constexpr size_t DATENSATZ_MAX_CHIFFRAT = 65535;
inline constexpr size_t DATENSATZ_TAG = 16;

// SHA-256(device-ID label || public key), first four bytes big-endian,
// modulo 1,000,000,000.
uint32_t geraete_id_berechnen(std::span<const uint8_t, 32> oeffentlich);

// SHA-256(comparison-code label || handshake hash), first four bytes
// big-endian, modulo 1,000,000.
uint32_t vergleichscode_berechnen(std::span<const uint8_t, 32> handschlag_hash);
// Its text: "%03u %03u" (thousands, remainder), e.g. "007 042".
std::string vergleichscode_text(std::span<const uint8_t, 32> handschlag_hash);

}  // namespace vx::draht
