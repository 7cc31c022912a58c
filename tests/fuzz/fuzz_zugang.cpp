// Fuzzes the host's readers of untrusted access-control input: the viewer's
// introduction, name cleaning, the known-devices file and the old list.
// The first byte chooses the reader; the rest is its input.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "host/service/geraete.h"
#include "host/service/vorstellung.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t laenge) {
    if (laenge == 0) return 0;
    const uint8_t wahl = daten[0];
    const uint8_t* rest = daten + 1;
    const size_t n = laenge - 1;
    std::string_view text(reinterpret_cast<const char*>(rest), n);
    switch (wahl % 4) {
        case 0: {
            char name[41];
            int hat = vx_zugang_name_lesen(rest, n, name);
            if (std::strlen(name) > 40 || (hat && name[0] == '\0')) __builtin_trap();
            vx_zugang_name_flags(rest, n);
            vx::host::vorstellung_eintrag(vx::ByteSpan(rest, n), wahl >> 2);
            break;
        }
        case 1: {
            const size_t kapazitaet = wahl >> 2;  // 0..63
            char puffer[64];
            size_t w = vx_zugang_name_saeubern(text.data(), text.size(), puffer, kapazitaet);
            if (w > kapazitaet || puffer[w] != '\0') __builtin_trap();
            // Cleaning is idempotent.
            if (vx::host::name_saeubern({puffer, w}, kapazitaet) != std::string_view(puffer, w)) __builtin_trap();
            break;
        }
        case 2: {
            auto liste = vx::host::geraeteliste_lesen(text);
            // What is written back reads back the same.
            if (liste) {
                auto wieder = vx::host::geraeteliste_lesen(vx::host::geraeteliste_schreiben(*liste));
                if (!wieder || wieder->size() != liste->size()) __builtin_trap();
            }
            break;
        }
        default: {
            auto liste = vx::host::alte_liste_lesen(text, "2024-01-01");
            if (!vx::host::geraeteliste_lesen(vx::host::geraeteliste_schreiben(liste))) __builtin_trap();
            break;
        }
    }
    return 0;
}
