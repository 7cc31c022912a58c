/*
 * Turns host-side values into the field structs of the wire layer and has that layer write them as
 * bytes into a buffer the caller owns. Each encoder fills its fields, then goes through one shared
 * helper that reserves the space, copies the result out and returns the number of bytes written.
 * No state is kept here between calls, so the encoders can be called in any order.
 */
#include "host/kodierung/strombeschreibung.h"

#include <algorithm>
#include <cstring>

#include "draht/codecklasse.h"
#include "draht/hostmeldungen.h"
#include "host/kodierung/kandidaten.h"
#include "plattform/bytes.h"
#include "plattform/kompression.h"

namespace vx::host {

namespace {

// Saturates instead of wrapping: 70000 becomes 65535, where a plain cast would give 4464.
uint16_t u16_kappen(uint64_t w) { return uint16_t(std::min<uint64_t>(w, 0xFFFF)); }

// Writes one message into the caller's buffer of at least `platz` bytes.
template <class Schreiben>
size_t schreiben_nach(uint8_t* aus, size_t platz, Schreiben schreiben) {
    Bytes b;
    b.reserve(platz);
    ByteSchreiber s(b, platz);
    schreiben(s);
    std::memcpy(aus, b.data(), b.size());
    return b.size();
}

}  // namespace

size_t strominfo_kodieren(const Strominfo& info, uint8_t* aus) {
    const CodecKandidat& k = codec_kandidat(info.kandidat);
    draht::Strominfofelder f;
    f.breite = u16_kappen(info.breite);
    f.hoehe = u16_kappen(info.hoehe);
    // A negative rate becomes 0 before the cast; as uint64_t it would turn huge and be capped to
    // 65535.
    f.bildrate = u16_kappen(uint64_t(std::max(info.bildrate, 0)));
    // Only H.264 is named as such here; every other candidate as HEVC.
    f.codec = k.codec == CODEC_AVC1 ? draht::Codecklasse::H264 : draht::Codecklasse::Hevc;
    f.form = k.nativ444 ? (k.zehn_bit ? draht::FORM_444_10 : draht::FORM_444_8)
                        : (k.zehn_bit ? draht::FORM_420_10 : draht::FORM_420_8);
    vx_hdr_info_kodieren(info.hdr, f.farbe.data());
    f.gefaltet = k.gefaltet;
    // Widened to 64 bits before doubling, so a large uint32_t cannot wrap. Both sizes are filled
    // in whether or not the candidate is folded.
    f.kodiert_breite = u16_kappen(uint64_t(info.breite) * 2);
    f.kodiert_hoehe = u16_kappen(uint64_t(info.hoehe) * 2);
    return schreiben_nach(aus, STROMINFO_GEFALTET, [&](ByteSchreiber& s) { draht::strominfo_schreiben(s, f); });
}

size_t codecbeschreibung_kodieren(int kandidat, bool hdr10, bool p3_aufnahme, uint8_t* aus) {
    const CodecKandidat& k = codec_kandidat(kandidat);
    draht::Codecfelder f;
    f.kandidat = uint8_t(kandidat);
    f.h264 = k.codec == CODEC_AVC1;
    f.nativ444 = k.nativ444;
    f.zehn_bit = k.zehn_bit;
    // Candidates 1 and 2 are meant by number here, so renumbering the candidates means changing
    // this line too.
    f.wandelt = kandidat == 1 || kandidat == 2 || (hdr10 && p3_aufnahme);
    f.transfer = hdr10 ? 16 : 1;
    f.gefaltet = k.gefaltet;
    return schreiben_nach(aus, draht::CODECMELDUNG_LAENGE, [&](ByteSchreiber& s) { draht::codecmeldung_schreiben(s, f); });
}

size_t einstellungsstand_kodieren(const Einstellungsstand& s, uint8_t* aus) {
    const draht::Einstellungsfelder f{s.mbit, s.bildrate, s.spielmodus, s.feste_bildrate, s.ton, s.datenrate_auto};
    return schreiben_nach(aus, draht::EINSTELLUNGSMELDUNG_LAENGE,
                          [&](ByteSchreiber& w) { draht::einstellungsmeldung_schreiben(w, f); });
}

}  // namespace vx::host
