#include "host/kodierung/strombeschreibung.h"

#include <algorithm>

#include "draht/codecklasse.h"
#include "host/kodierung/kandidaten.h"
#include "plattform/bytes.h"
#include "plattform/kompression.h"

namespace vx::host {

namespace {

uint16_t u16_kappen(uint64_t w) { return uint16_t(std::min<uint64_t>(w, 0xFFFF)); }

}  // namespace

size_t strominfo_kodieren(const Strominfo& info, uint8_t* aus) {
    const CodecKandidat& k = codec_kandidat(info.kandidat);
    u16le_setzen(aus, u16_kappen(info.breite));
    u16le_setzen(aus + 2, u16_kappen(info.hoehe));
    u16le_setzen(aus + 4, u16_kappen(uint64_t(std::max(info.bildrate, 0))));
    // Only H.264 is named as such here; every other candidate as HEVC.
    aus[6] = draht::codecklasse_byte(k.codec == CODEC_AVC1 ? draht::Codecklasse::H264 : draht::Codecklasse::Hevc);
    aus[7] = k.nativ444 ? (k.zehn_bit ? 2 : 1) : (k.zehn_bit ? 4 : 3);
    vx_hdr_info_kodieren(info.hdr, aus + 8);
    if (!k.gefaltet) return STROMINFO_LAENGE;
    aus[24] = 1;
    u16le_setzen(aus + 25, u16_kappen(uint64_t(info.breite) * 2));
    u16le_setzen(aus + 27, u16_kappen(uint64_t(info.hoehe) * 2));
    return STROMINFO_GEFALTET;
}

size_t codecbeschreibung_kodieren(int kandidat, bool hdr10, bool p3_aufnahme, uint8_t* aus) {
    const CodecKandidat& k = codec_kandidat(kandidat);
    aus[0] = uint8_t(kandidat);
    aus[1] = k.codec == CODEC_AVC1 ? 1 : 0;
    aus[2] = uint8_t(k.nativ444);
    aus[3] = uint8_t(k.zehn_bit);
    aus[4] = 1;
    aus[5] = kandidat == 1 || kandidat == 2 || (hdr10 && p3_aufnahme) ? 1 : 0;
    aus[6] = hdr10 ? 16 : 1;
    aus[7] = uint8_t(k.gefaltet);
    return 8;
}

size_t einstellungsstand_kodieren(const Einstellungsstand& s, uint8_t* aus) {
    u32le_setzen(aus, s.mbit);
    u16le_setzen(aus + 4, s.bildrate);
    aus[6] = s.spielmodus;
    aus[7] = s.feste_bildrate;
    aus[8] = s.ton;
    aus[9] = s.datenrate_auto;
    return 10;
}

}  // namespace vx::host
