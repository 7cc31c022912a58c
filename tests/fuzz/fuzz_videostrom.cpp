// Fuzzes the viewer's readers of video from the network: format
// descriptions from parameter sets, the SPS reading, the file cutter of the
// decoder test and whole access units through the decoder. The first byte
// chooses the reader; the rest is its input.
#include <cstdint>
#include <vector>

#include "plattform/formatbeschreibung.h"
#include "src/konsole/decodertest.h"
#include "src/kern/protokoll.h"
#include "src/anzeige/sps.h"
#include "src/anzeige/vt_decoder.h"

namespace {

std::vector<vx::ByteSpan> einheiten(vx::ByteSpan d) {
    std::vector<vx::ByteSpan> aus;
    for (auto [von, bis] : vx::nal_einheiten_finden(d)) aus.push_back(d.subspan(von, bis - von));
    return aus;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t laenge) {
    if (laenge == 0) return 0;
    const uint8_t wahl = daten[0];
    vx::ByteSpan rest(daten + 1, laenge - 1);
    switch (wahl % 5) {
        case 0:
        case 1: {
            vx::FormatRef f;
            auto saetze = einheiten(rest);
            int32_t s = wahl % 5 == 0 ? vx::formatbeschreibung_h264(saetze, 4, f) : vx::formatbeschreibung_hevc(saetze, 4, f);
            if (s == 0 && (f->breite == 0 || f->breite > 8192 || f->hoehe == 0 || f->hoehe > 8192)) __builtin_trap();
            break;
        }
        case 2: {
            auto l = vx::sps_lesen_h264(rest);
            auto m = vx::sps_lesen_hevc(rest);
            if (!vx::pixelformat_erlaubt(vx::ausgabeformat_waehlen(l, wahl & 8)) ||
                !vx::pixelformat_erlaubt(vx::ausgabeformat_waehlen(m, wahl & 8)))
                __builtin_trap();
            vx::zugriffseinheiten_finden(rest, wahl & 8);
            break;
        }
        default: {
            // Up to four access units, cut where the input says.
            auto d = vx::vt_decoder_neu(wahl % 5 == 3 ? 1 : 0, (wahl >> 3) & 1);
            std::vector<vx::DecoderBild> bilder;
            size_t teil = rest.size() / 4 + 1;
            for (size_t von = 0, i = 0; von < rest.size(); von += teil, ++i) {
                vx::vt_sitzung(*d, rest.subspan(von, std::min(teil, rest.size() - von)), i, bilder);
                bilder.clear();
            }
            vx::protokoll_abholen();
            break;
        }
    }
    return 0;
}
