// Fuzzes the readers of the secure channel on both halves: the handshake
// readers (host responder, viewer initiator) and the record readers. The
// peer's bytes come through a Unix stream socket pair. In record mode the
// input describes chunks that go out either raw or as genuine records under
// a known key, so reassembly across records is reached, not only the tag
// check.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "draht/draht.h"
#include "host/service/kanal.h"
#include "plattform/bytes.h"
#include "src/verbindung/secure.h"

namespace {

constexpr size_t MAX_DRAHT = 150000;  // stays below the socket buffer

struct Paar {
    int wir = -1, gegen = -1;
    Paar() {
        int fd[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd) == 0) {
            wir = fd[0];
            gegen = fd[1];
            const int gross = 1 << 20;
            setsockopt(gegen, SOL_SOCKET, SO_SNDBUF, &gross, sizeof gross);
            setsockopt(wir, SOL_SOCKET, SO_RCVBUF, &gross, sizeof gross);
        }
    }
    ~Paar() {
        if (wir >= 0) close(wir);
        if (gegen >= 0) close(gegen);
    }
    // The peer's bytes, then end of stream in that direction.
    void einspeisen(const uint8_t* p, size_t n) {
        while (n > 0) {
            const ssize_t r = send(gegen, p, n, MSG_NOSIGNAL);
            if (r <= 0) break;
            p += r;
            n -= size_t(r);
        }
        shutdown(gegen, SHUT_WR);
    }
};

const vx::krypto::Schluessel32 SCHLUESSEL = [] {
    vx::krypto::Schluessel32 s{};
    for (size_t i = 0; i < s.size(); ++i) s[i] = uint8_t(i * 7 + 1);
    return s;
}();

// Chunks: u8 kind (bit 0: genuine record), u16 length, bytes.
vx::Bytes draht_bauen(vx::ByteLeser& l, vx::noise::Chiffrezustand& sender) {
    vx::Bytes draht;
    while (l.rest() > 0 && draht.size() < MAX_DRAHT) {
        uint8_t art = 0;
        uint16_t laenge = 0;
        vx::ByteSpan b;
        if (!l.u8(art) || !l.u16le(laenge)) break;
        if (!l.bytes(std::min<size_t>(laenge, l.rest()), b)) break;
        if (art & 1) {
            const size_t klar = std::min<size_t>(b.size(), vx::draht::DATENSATZ_MAX_KLARTEXT);
            const size_t pos = draht.size();
            draht.resize(pos + 2 + klar + 16);
            vx::u16le_setzen(draht.data() + pos, uint16_t(klar + 16));
            vx::noise::verschluesseln(sender, {}, b.data(), klar, draht.data() + pos + 2);
        } else {
            draht.insert(draht.end(), b.begin(), b.end());
        }
    }
    return draht;
}

void host_handschlag(const uint8_t* d, size_t n) {
    Paar p;
    p.einspeisen(d, n);
    vx::host::KanalZeiger k(vx_chan_anlegen());
    const auto prolog = vx::als_bytes(vx::draht::PROLOG_BILD);
    vx::host::kanal_annehmen(k.get(), p.wir, SCHLUESSEL.data(), prolog.data(), prolog.size(), 200);
}

void zuschauer_handschlag(const uint8_t* d, size_t n) {
    Paar p;
    p.einspeisen(d, n);
    vx::HandschlagVorgabe v;
    v.statisch = &SCHLUESSEL;
    v.prolog = vx::als_bytes(vx::draht::PROLOG_BILD);
    v.frist = vx::Monoton::now() + std::chrono::milliseconds(200);
    const int fd = p.wir;
    p.wir = -1;
    (void)vx::handschlag_fuehren(vx::Socket(fd), v);
}

// Read sizes 1..69,999 in a sequence the input chooses.
size_t lese_groesse(uint8_t lese, size_t i) { return 1 + (size_t(lese) * (i + 1) * 2654435761u) % 69999; }

void host_saetze(vx::ByteLeser& l, uint8_t lese) {
    Paar p;
    vx::host::KanalZeiger k(vx_chan_anlegen());
    k->socket = p.wir;
    k->aufgebaut = true;
    k->empfangen = {SCHLUESSEL, 0, true};
    vx::noise::Chiffrezustand sender{SCHLUESSEL, 0, true};
    const vx::Bytes draht = draht_bauen(l, sender);
    p.einspeisen(draht.data(), draht.size());
    std::vector<uint8_t> ziel(70000);
    for (size_t i = 0;; ++i) {
        if (vx_chan_read_frist(k.get(), ziel.data(), lese_groesse(lese, i), 200) != 0) break;
        (void)vx_chan_gepuffert(k.get());
        (void)vx_chan_liegt_an(k.get());
    }
}

void zuschauer_saetze(vx::ByteLeser& l, uint8_t lese) {
    Paar p;
    vx::SichererKanal k;
    k.socket = vx::Socket(p.wir);
    p.wir = -1;
    k.empfangen = {SCHLUESSEL, 0, true};
    k.zeitmessung.emplace();
    vx::noise::Chiffrezustand sender{SCHLUESSEL, 0, true};
    const vx::Bytes draht = draht_bauen(l, sender);
    p.einspeisen(draht.data(), draht.size());
    std::vector<uint8_t> ziel(70000);
    for (size_t i = 0;; ++i) {
        if (!vx::datensatz_empfangen(k, ziel.data(), lese_groesse(lese, i))) break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t groesse) {
    if (groesse < 2) return 0;
    const uint8_t wahl = daten[0], lese = daten[1];
    vx::ByteLeser l({daten + 2, groesse - 2});
    switch (wahl & 3) {
        case 0: host_handschlag(daten + 2, std::min(groesse - 2, MAX_DRAHT)); break;
        case 1: zuschauer_handschlag(daten + 2, std::min(groesse - 2, MAX_DRAHT)); break;
        case 2: host_saetze(l, lese); break;
        default: zuschauer_saetze(l, lese); break;
    }
    return 0;
}
