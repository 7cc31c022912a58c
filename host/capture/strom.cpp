/*
 * Prepares the encoder for a stream and clears it afterwards, and describes the stream to the
 * viewer. At a start the size is fitted first, then an outdated session is dissolved, the new size
 * stored, a session opened, the description sent and a key frame requested. The description is
 * built from atomic copies of the size and from the current codec candidate, so it can be asked
 * for before a stream exists.
 */
#include "host/capture/strom.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "draht/draht.h"
#include "host/capture/aufnahme.h"
#include "host/capture/bildschirme.h"
#include "host/capture/encoder.h"
#include "host/capture/encoderaufruf.h"
#include "host/capture/encoderstand.h"
#include "host/capture/kandidaten.h"
#include "host/capture/testbild.h"
#include "host/service/protokoll.h"
#include "host/service/senden.h"
#include "host/service/sitzung.h"
#include "plattform/bytes.h"

namespace vx::host {

namespace {

// The stream size as other threads read it (the greeting builds the stream
// description on the connection thread).
std::atomic<uint32_t> g_breite{0}, g_hoehe{0};
constexpr uint32_t OHNE_STROM_BREITE = 1920, OHNE_STROM_HOEHE = 1080;

// Dissolves the current session once its open pictures came back.
void sitzung_aufloesen() {
    // When the encoder cannot be completed, the session and its number stay as they are.
    Encoderstand& e = encoderstand();
    if (!e.g_session) return;
    if (encoder_abschliessen()) {
        // The call captures its own reference, so the session object lives as long as the call
        // holds it, even after the reset below.
        KompressionRef s = e.g_session;
        int32_t status = 0;
        encoder_aufruf("Aufloesen", [s] { s->ungueltig_machen(); return 0; }, &status);
        e.g_session.reset();
        e.sitzungsnummer.store(0);
    }
}

}  // namespace

void codecwahl_neuer_strom(Stromwahl& w) {
    Encoderstand& e = encoderstand();
    const int32_t k = e.aktueller_kandidat.load();
    const CodecKandidat& kand = codec_kandidat(k);
    // Fitting may change the size, so it comes before the comparison with the running session.
    if (kand.codec == CODEC_AVC1) vx_h264_einpassen(w.breite, w.hoehe, h264_grenzen(), w.breite, w.hoehe);
    bool neu = w.neuer_strom || !e.g_session || e.breite != uint32_t(w.breite) || e.hoehe != uint32_t(w.hoehe) ||
               !e.g_session || e.g_session->codec_typ() != kand.codec;
    if (neu && e.g_session) sitzung_aufloesen();
    // Tested after the old session was dealt with; while this flag is set, no new session is
    // opened.
    if (e.haengt.load()) {
        w.gut = false;
        return;
    }
    if (!zuschauer_oder_aufnahmeclient()) {
        w.kein_zuschauer = true;
        return;
    }
    e.breite = uint32_t(w.breite);
    e.hoehe = uint32_t(w.hoehe);
    // Stored before `strominfo_senden`, which reads the size from here.
    g_breite.store(e.breite);
    g_hoehe.store(e.hoehe);
    if (neu || !e.g_session) {
        // A rate already set in kbit/s wins; otherwise the Mbit/s setting counts, so 20 becomes
        // 20000 kbit/s.
        uint32_t kbit = e.raten_gesetzt.kbit > 0 ? uint32_t(e.raten_gesetzt.kbit)
                                                 : uint32_t(std::max(e.mbit.load(), 0)) * 1000;
        w.gut = encoder_sitzung_oeffnen(k, uint32_t(w.breite), uint32_t(w.hoehe), e.bildrate.load(), kbit,
                                        e.hdr.load() != 0);
        if (w.gut && zuschauer_da()) strominfo_senden();
    }
    // Requested even when the old session is kept, since the stream itself starts anew.
    schluesselbild_anfordern(e, GRUND_STROM);
}

void strom_anhalten_encoder() {
    Encoderstand& e = encoderstand();
    e.gehalten.reset();
    e.frisch.store(0);
    e.schluesselbild_verlangt.store(0);
    e.regel_schluesselbild.store(0);
    e.gruende.store(0);
    sitzung_aufloesen();
    e.ausstehend = 0;
    e.hdr.store(0);
}

// `aus` must have room for 29 bytes, the length of a folded stream's description.
size_t strominfo_fuellen(uint8_t* aus) {
    Encoderstand& e = encoderstand();
    const CodecKandidat& k = codec_kandidat(e.aktueller_kandidat.load());
    uint32_t b = g_breite.load(), h = g_hoehe.load();
    if (b == 0 || h == 0) {
        b = OHNE_STROM_BREITE;
        h = OHNE_STROM_HOEHE;
    }
    u16le_setzen(aus, uint16_t(b));
    u16le_setzen(aus + 2, uint16_t(h));
    u16le_setzen(aus + 4, uint16_t(std::max(e.bildrate.load(), 0)));
    aus[6] = k.codec == CODEC_AVC1 ? 2 : 1;
    // 1 and 2 are native 4:4:4 in 8 and 10 bits, 3 and 4 the other candidates in 8 and 10 bits.
    aus[7] = k.nativ444 ? (k.zehn_bit ? 2 : 1) : (k.zehn_bit ? 4 : 3);
    std::memset(aus + 8, 0, 16);  // SDR
    if (!k.gefaltet) return 24;
    // A folded stream adds a flag and the doubled size: 1920x1080 gives 3840x2160.
    aus[24] = 1;
    u16le_setzen(aus + 25, uint16_t(b * 2));
    u16le_setzen(aus + 27, uint16_t(h * 2));
    return 29;
}

void strominfo_senden() {
    uint8_t info[29];
    size_t n = strominfo_fuellen(info);
    zuschauer_senden_gesperrt(draht::AUS_STROMINFO, info, uint32_t(n));
}

}  // namespace vx::host
