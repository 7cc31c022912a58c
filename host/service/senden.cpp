/*
 * Carries messages and pictures to the viewer and ends the session when that fails. The senders
 * hold the session lock from the check that the viewer is live until the send returns, so messages
 * do not interleave and the channel cannot be freed in between. A failed send, or a viewer the
 * stall check gives up on, leads to the one teardown, which leaves socket and channel empty; later
 * senders see that and do nothing. Work that needs several steps under one lock runs through
 * mit_leitung.
 */
#include "host/service/senden.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "draht/draht.h"
#include "host/basis/uhr.h"
#include "host/kodierung/einstellungslauf.h"
#include "host/kodierung/encoderausgabe.h"
#include "host/transfer/empfangen.h"
#include "host/ui/oberflaeche.h"
#include "host/basis/protokoll.h"
#include "host/service/eingabekanal.h"
#include "host/service/sitzung.h"
#include "host/service/sitzungsende.h"
#include "plattform/netz.h"

namespace vx::host {

void sitzungsende_zaehlen() {
    Sitzung& s = sitzung();
    // Raised before the shutdown, so a thread that wakes from the input socket already finds the
    // new generation. fetch_add returns the old value, hence the + 1.
    uint64_t neu = s.generation.fetch_add(1) + 1;
    int eingabe = s.eingabe_socket;
    s.eingabe_socket = -1;
    if (eingabe >= 0) ::shutdown(eingabe, SHUT_RDWR);
    vx_dateien_sitzung_vorbei(neu);
}

void sitzung_abbauen() {
    Sitzung& s = sitzung();
    s.lebendig.store(false);
    // The exchange takes the descriptor out and stores -1 in one step, so a second teardown cannot
    // close a number the system may have given to another file by then.
    int alt = s.zuschauer_socket.exchange(-1);
    if (alt >= 0) ::close(alt);
    sitzungsende_zaehlen();
    vx_chan_free(s.kanal);
    s.kanal = nullptr;
    strom_anhalten_einreihen();
    vx_ui_zustand_geaendert();
}

// The socket argument is unused, as the channel does the sending. An empty payload goes out as the
// head alone, in one piece instead of two.
int zuschauer_senden(int, uint8_t art, const uint8_t* nutzlast, uint32_t laenge) {
    Sitzung& s = sitzung();
    auto kopf = draht::kopf_kodieren({art, 0, 0, laenge});
    vx_teil teile[2] = {{kopf.data(), kopf.size()}, {nutzlast, laenge}};
    // Cleared so that a failure which sets no errno is not logged with the reason of some earlier
    // call.
    errno = 0;
    if (vx_chan_send(s.kanal, teile, laenge > 0 ? 2 : 1) == 0) return 0;
    int fehler = errno;
    protokoll_zeile("Zuschauer weg: Senden gescheitert (%s)", std::strerror(fehler));
    sitzung_abbauen();
    return -1;
}

void zuschauer_senden_gesperrt(uint8_t art, const uint8_t* nutzlast, uint32_t laenge) {
    Sitzung& s = sitzung();
    std::lock_guard lock(s.sperre);
    int sock = s.zuschauer_socket.load();
    if (sock < 0 || !s.lebendig.load() || s.kanal == nullptr) return;
    zuschauer_senden(sock, art, nutzlast, laenge);
}

namespace {

// The line of `mit_leitung`: the session lock is held throughout.
class Leitung final : public Zuschauerleitung {
public:
    Leitung(Sitzung& s, int socket) : s_(s), socket_(socket) {}

    uint64_t generation() const override { return s_.generation.load(); }
    uint32_t unversandt() const override { return unversandt_lesen(socket_); }
    uint64_t gesendet() const override { return s_.kanal ? s_.kanal->gesendete_bytes : 0; }
    int64_t byte_grenze() const override { return s_.byte_grenze; }
    std::optional<uint32_t> faehigkeiten() const override {
        const Eingabestand& ein = eingabestand();
        // The abilities count only for the session and input connection they came from. A set left
        // from generation 4 is ignored in generation 5 until the new viewer has sent its own.
        if (!ein.faehigkeiten_bekannt || ein.faehigkeiten_generation != s_.generation.load() ||
            ein.faehigkeiten_nummer != ein.nummer)
            return std::nullopt;
        return ein.faehigkeiten;
    }
    bool senden(uint8_t art, const uint8_t* nutzlast, uint32_t laenge) override {
        // Checked on each call: an earlier failed send in the same work has torn the session down
        // and freed the channel.
        if (!s_.lebendig.load() || s_.kanal == nullptr) return false;
        return zuschauer_senden(socket_, art, nutzlast, laenge) == 0;
    }

private:
    Sitzung& s_;
    int socket_;
};

}  // namespace

bool mit_leitung(void (*arbeit)(Zuschauerleitung&, void*), void* kontext) {
    Sitzung& s = sitzung();
    std::lock_guard lock(s.sperre);
    const int sock = s.zuschauer_socket.load();
    if (sock < 0 || !s.lebendig.load() || s.kanal == nullptr) return false;
    Leitung leitung(s, sock);
    // The lock is not recursive, so the work must send through `leitung`; calling
    // zuschauer_senden_gesperrt, bild_uebergeben or stau_pruefen from it would deadlock. The line
    // lives on this stack frame and must not be kept.
    arbeit(leitung, kontext);
    return true;
}

bool bild_uebergeben(std::span<const ByteSpan> teile, Bilduebergabe& uebergabe) {
    // On the stack: no allocation per picture.
    if (teile.size() > BILDTEILE_HOECHSTENS) return false;
    std::array<vx_teil, BILDTEILE_HOECHSTENS> stuecke;
    for (size_t i = 0; i < teile.size(); ++i) stuecke[i] = {teile[i].data(), teile[i].size()};
    Sitzung& s = sitzung();
    const int64_t vor_sperre = hostzeit_us();
    std::unique_lock lock(s.sperre);
    // Reports how long the picture waited for the lock, for instance behind another send, and does
    // so even when no viewer turns out to be there.
    uebergabe.gesperrt(uint64_t(hostzeit_us() - vor_sperre));
    int sock = s.zuschauer_socket.load();
    if (sock < 0 || !s.lebendig.load() || s.kanal == nullptr) return false;
    // Asked only under the lock, so the answer still holds for the session that gets the picture.
    if (!uebergabe.zulassen()) return false;
    // Measured before the send, so the figure handed on afterwards does not include this picture.
    const uint32_t unversandt = unversandt_lesen(sock);
    uebergabe.vor_senden(unversandt, s.kanal->gesendete_bytes);
    errno = 0;
    const int64_t vor_senden = hostzeit_us();
    if (vx_chan_send(s.kanal, stuecke.data(), int(teile.size())) != 0) {
        protokoll_zeile("Zuschauer weg: %s", std::strerror(errno ? errno : EPIPE));
        sitzung_abbauen();
        return false;
    }
    uebergabe.gesendet(unversandt, uint64_t(hostzeit_us() - vor_senden));
    return true;
}

uint32_t unversandt_lesen(int socket) { return plattform::tcp_unversandt(socket).value_or(0); }

uint8_t stau_pruefen(bool* stockt) {
    Sitzung& s = sitzung();
    std::lock_guard lock(s.sperre);
    int sock = s.zuschauer_socket.load();
    // `stockt` is not written on this path, so the caller must preset it.
    if (sock < 0 || !s.lebendig.load() || s.kanal == nullptr) return 0;

    StauEingabe e;
    e.unversandt = unversandt_lesen(sock);
    e.jetzt_us = hostzeit_us();
    e.gesamt = s.kanal->gesendete_bytes;
    e.byte_grenze = s.byte_grenze;
    e.spielmodus = spielmodus();
    // The current sample is recorded before the statistics are filled in, so the check below works
    // with it included.
    sendestatistik_erfassen(e.unversandt, e.gesamt, e.jetzt_us);
    sendestatistik_fuellen(e);
    Staustufe stufe = s.stau.pruefen(e);
    if (stockt) *stockt = s.stau.stockt(e, stockt_ab_us);

    if (stufe != Staustufe::ZuschauerWeg) return static_cast<uint8_t>(stufe);
    // Microseconds to seconds for the log: 2500000 becomes 2.5. Read before the stall state is
    // forgotten below.
    double seit = s.stau.stau_seit_us() ? double(e.jetzt_us - *s.stau.stau_seit_us()) / 1e6 : 0.0;
    protokoll_zeile("Zuschauer weg: nimmt seit %.1f s nichts mehr ab (%d Byte im Stau, laengste Luecke vorher %.1f s)",
                    seit, static_cast<int>(e.unversandt), double(s.stau.laengste_luecke_us()) / 1e6);
    s.stau.stau_vergessen();
    sitzung_abbauen();
    return 1;
}

}  // namespace vx::host
