// Throttling of failed password proofs: waits that grow with the number of
// recent failures, counted per viewer IPv4 address and per viewer static key
// (the larger wait applies), and a global rule when 31 failures come within
// a minute. Times are milliseconds of a monotonic clock, passed in by the
// caller. Memory is fixed: two tables of 128 entries and a ring of 31 times.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

// The entry wait with the global rule (announced to the viewer).
uint32_t vx_zugang_drossel_warten(uint32_t ipv4, const uint8_t schluessel[32], int64_t jetzt_ms);
// The entry wait without the global rule (a proof before it ends is early).
uint32_t vx_zugang_drossel_rest(uint32_t ipv4, const uint8_t schluessel[32], int64_t jetzt_ms);
// Records one failed proof; the wait that now applies.
uint32_t vx_zugang_drossel_fehler(uint32_t ipv4, const uint8_t schluessel[32], int64_t jetzt_ms);
// Forgets both entries after a right proof.
void vx_zugang_drossel_erfolg(uint32_t ipv4, const uint8_t schluessel[32]);
// The larger failure count of the two entries within the last 15 minutes.
uint32_t vx_zugang_drossel_fehlversuche(uint32_t ipv4, const uint8_t schluessel[32], int64_t jetzt_ms);

namespace vx::host {

// Milliseconds of the monotonic clock, the time base of the functions above.
int64_t zugang_jetzt_ms();

// Penalty after `anzahl` failures: 0 up to 2, then 5 s doubling up to 300 s.
uint32_t drossel_strafe(uint32_t anzahl);

class Zugangsdrossel {
public:
    static constexpr int PLAETZE = 128;
    static constexpr int RING = 31;
    static constexpr int64_t VERGESSEN_MS = 900000;  // 15 minutes
    static constexpr int64_t GLOBAL_FENSTER_MS = 60000;
    static constexpr uint32_t GLOBAL_WARTEN_MS = 60000;

    uint32_t warten(uint32_t ipv4, const uint8_t schluessel[32], int64_t jetzt);
    uint32_t rest(uint32_t ipv4, const uint8_t schluessel[32], int64_t jetzt);
    uint32_t fehler(uint32_t ipv4, const uint8_t schluessel[32], int64_t jetzt);
    void erfolg(uint32_t ipv4, const uint8_t schluessel[32]);
    uint32_t fehlversuche(uint32_t ipv4, const uint8_t schluessel[32], int64_t jetzt);

private:
    using Kennung = std::array<uint8_t, 32>;
    struct Eintrag {
        bool belegt = false;
        Kennung kennung{};
        uint32_t anzahl = 0;
        int64_t zuletzt = 0;
    };
    using Tabelle = std::array<Eintrag, PLAETZE>;

    static Kennung adresskennung(uint32_t ipv4);
    static Kennung schluesselkennung(const uint8_t schluessel[32]);
    static Eintrag* finden(Tabelle& t, const Kennung& k);
    static void eintragen(Tabelle& t, const Kennung& k, int64_t jetzt);
    static uint32_t eintragswarten(const Eintrag* e, int64_t jetzt);
    uint32_t rest_gesperrt(uint32_t ipv4, const uint8_t schluessel[32], int64_t jetzt);
    uint32_t global_anheben(uint32_t warten, int64_t jetzt) const;

    std::mutex sperre_;
    Tabelle adressen_{};
    Tabelle schluessel_{};
    std::array<int64_t, RING> ring_{};
    int ring_index_ = 0;   // next slot; with a full ring also the oldest time
    int ring_anzahl_ = 0;  // stops at 31
};

// The one table of the host engine.
Zugangsdrossel& zugangsdrossel();

}  // namespace vx::host
