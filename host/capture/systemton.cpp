/*
 * Carries captured system sound to the viewer. The capture calls the tap, which makes stereo
 * packets, fills gaps with silence and hands them to `ton_senden`. That function works under the
 * session lock: it announces the format when needed, asks the gate, and sends or drops the packet.
 * Announcement and gate state are tied to the session's generation, so a new viewer starts afresh.
 * Counters and load figures are atomics, which other threads read without the lock.
 */
#include "host/capture/systemton.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "host/basis/dienstseite.h"
#include "draht/draht.h"
#include "draht/hostmeldungen.h"
#include "host/basis/protokoll.h"
#include "host/basis/stau.h"
#include "host/basis/uhr.h"
#include "host/kodierung/einstellungslauf.h"
#include "host/kodierung/encoderausgabe.h"
#include "plattform/tonaufnahme.h"

namespace vx::host {

void Tonabgriff::block(std::span<const float> proben, uint32_t rate, uint16_t kanaele,
                       std::optional<uint64_t> zeit_us) {
    if (rate == 0 || kanaele == 0 || !paket_) return;
    // The exchange consumes a reset request from another thread exactly once, so `stetig_` itself
    // is only written here.
    if (neu_.exchange(false)) stetig_ = false;
    if (rate != rate_) {
        rate_ = rate;
        stetig_ = false;
        protokoll_zeile("Ton laeuft mit %u Hz statt %d Hz - das Tonformat wird neu angesagt", rate, int(TON_RATE));
    }
    // Samples of an incomplete last frame are left out.
    const size_t rahmen = proben.size() / kanaele;
    puffer_.resize(rahmen * 2);
    for (size_t i = 0; i < rahmen; ++i) {
        const float links = proben[i * kanaele];
        puffer_[2 * i] = links;
        // Mono goes to both sides; of more than two channels only the first two are used.
        puffer_[2 * i + 1] = kanaele > 1 ? proben[i * kanaele + 1] : links;
    }
    const double dauer_s = double(rahmen) / rate;
    if (stetig_ && zeit_us && *zeit_us > erwartet_) {
        const double luecke_s = double(*zeit_us - erwartet_) / 1e6;
        // A gap no longer than the block itself is taken as jitter, and one over 5 s is not
        // filled. Example: a 10 ms block at 1,000,000 us makes 1,010,000 the expected time; if the
        // next one starts at 1,050,000, the gap is 40 ms, which is 1920 silent frames at 48 kHz.
        if (luecke_s > dauer_s && luecke_s <= 5.0) {
            protokoll_zeile("Tonluecke %.0f ms, mit Stille aufgefuellt", luecke_s * 1000);
            uint64_t rest = uint64_t(std::llround(luecke_s * rate));
            stille_.assign(size_t(TON_STILLE_STUECK) * 2, 0.0f);
            while (rest > 0) {
                // Long gaps go out in pieces: 4800 frames become 2048, 2048 and 704.
                const uint32_t n = uint32_t(std::min<uint64_t>(rest, TON_STILLE_STUECK));
                paket_(std::span<const float>(stille_.data(), size_t(n) * 2), n, rate, 2);
                rest -= n;
            }
        }
    }
    paket_(puffer_, uint32_t(rahmen), rate, 2);
    // Counted from this block's own time, so rounding errors do not add up over the stream.
    if (zeit_us) erwartet_ = *zeit_us + uint64_t(std::llround(dauer_s * 1e6));
    // A block without a time breaks the time line; the next one cannot be checked for a gap.
    stetig_ = zeit_us.has_value();
}

std::vector<uint8_t> tonformat_kodieren(uint32_t rate, uint8_t kanaele) {
    Bytes b;
    ByteSchreiber s(b);
    draht::tonformat_schreiben(s, {rate, kanaele});
    return b;
}

// Drops are counted per window, because `pruefen` uses the count when it decides whether the gate
// may open again.
Tonentscheid Tontor::verwerfen() {
    ++fenster_verworfen_;
    return Tonentscheid::Verwerfen;
}

Tonentscheid Tontor::pruefen(const TontorEingabe& e) {
    // Bytes that really left the socket; kept at 0 if the backlog reads higher than the total.
    const uint64_t gesendet = e.uebergeben > e.unversandt ? e.uebergeben - e.unversandt : 0;
    const bool ueber = int64_t(e.unversandt) > e.grenze;
    // Remembers when the line last moved, for the standstill test further down.
    if (erstes_ || gesendet > fortschritt_gesendet_) {
        fortschritt_gesendet_ = gesendet;
        fortschritt_us_ = e.jetzt_us;
    }
    // A clock that steps back counts as no time passed, so it cannot take credit away.
    const int64_t abstand_us = erstes_ ? 0 : std::max<int64_t>(e.jetzt_us - voriges_paket_us_, 0);
    voriges_paket_us_ = e.jetzt_us;
    if (erstes_) fenster_start_ = e.jetzt_us;
    erstes_ = false;

    // The drain is measured only while the backlog is over the limit or the
    // gate is closed; otherwise the window starts anew with every packet.
    if (ueber || langsam_) {
        // One packet within the limit is enough to mark the whole window as relaxed.
        if (!ueber) fenster_entspannt_ = true;
        const int64_t laenge_us = e.jetzt_us - fenster_start_;
        if (laenge_us >= FENSTER_US) {
            // 400,000 bytes in 1 s give 400,000 bytes/s. Stereo at 48 kHz needs 384,000, and 1.25
            // times that is 480,000, so the gate would turn slow.
            abfluss_ = double(gesendet - std::min(gesendet, fenster_gesendet_)) * 1e6 / double(laenge_us);
            if (langsam_) {
                // The gate stays slow only if the window had drops and 82 % of the drain is below
                // the sound's rate. For 384,000 bytes/s it takes a drain of about 468,300 to open;
                // a window without drops opens it too.
                if (fenster_verworfen_ > 0 && 0.82 * abfluss_ < e.tonrate) {
                    // The backlog stayed over the limit for the whole window, so credit alone was
                    // not enough: drop everything until it is back within the limit.
                    if (!fenster_entspannt_) verwerfen_ = true;
                } else {
                    langsam_ = verwerfen_ = false;
                }
            } else if (abfluss_ < 1.25 * e.tonrate) {
                // Starts strict and without credit, so the backlog shrinks first.
                langsam_ = verwerfen_ = true;
                guthaben_ = 0;
            }
            fenster_start_ = e.jetzt_us;
            fenster_gesendet_ = gesendet;
            fenster_verworfen_ = 0;
            fenster_entspannt_ = !ueber;
        }
    } else {
        // Moves the window along with every relaxed packet, so a measurement starts at the last
        // packet before the backlog went over the limit.
        fenster_start_ = e.jetzt_us;
        fenster_gesendet_ = gesendet;
        fenster_verworfen_ = 0;
        fenster_entspannt_ = true;
    }

    if (!langsam_) return Tonentscheid::Senden;
    // A line that moves nothing at all is the stall check's to handle.
    if (e.jetzt_us - fortschritt_us_ >= STILLSTAND_US) return Tonentscheid::Gedrosselt;
    if (ueber && verwerfen_) return verwerfen();
    verwerfen_ = false;
    const double kosten = double(e.paket) + 8;  // payload and message head
    // Credit grows with the time since the last packet and is capped at two packets, so a pause
    // cannot save up a burst.
    guthaben_ = std::min(guthaben_ + double(abstand_us) / 1e6 * 0.82 * abfluss_, 2 * kosten);
    // Credit is only charged above half the limit. With 3840-byte packets every 10 ms and a drain
    // of 400,000 bytes/s, each adds 3280 and costs 3848: from zero, the first is dropped, the
    // second goes out at 6560 and leaves 2712.
    if (int64_t(e.unversandt) > e.grenze / 2) {
        if (guthaben_ < kosten) return verwerfen();
        guthaben_ -= kosten;
    }
    return Tonentscheid::Gedrosselt;
}

namespace {

// The sender's state; decisions and sends run under the session lock.
struct Sender {
    // The largest value stands for no session, so the first real generation triggers an
    // announcement.
    uint64_t angesagt_generation = UINT64_MAX;
    uint32_t rate = 0;
    uint16_t kanaele = 0;
    uint64_t tor_generation = UINT64_MAX;
    Tontor tor;
    std::atomic<uint64_t> pakete{0}, bytes{0}, verworfen{0};
    std::atomic<bool> gedrosselt{false};
    // The last packet for a viewer that hears sound, and its byte rate.
    std::atomic<int64_t> letztes_paket_us{0};
    std::atomic<uint64_t> bytes_je_s{0};
    // The viewer's setting and the session it was given in.
    std::atomic<uint64_t> aus_generation{UINT64_MAX};
};

// Never destroyed: connection and sound threads may still use it while the
// process exits.
Sender& sender() {
    static auto* s = new Sender;
    return *s;
}

// The off setting names one generation, so it lapses by itself when the next session begins.
bool ton_abgeschaltet(const Sender& s, uint64_t generation) { return s.aus_generation.load() == generation; }

// The format first to each new viewer session (and after a change). False
// when its send failed: the line is gone.
bool format_ansagen(Sender& s, Zuschauerleitung& leitung, uint64_t generation, uint32_t rate, uint16_t kanaele) {
    const bool gewechselt = s.angesagt_generation == generation && (s.rate != rate || s.kanaele != kanaele);
    if (s.angesagt_generation == generation && !gewechselt) return true;
    if (gewechselt) protokoll_zeile("Tonformat gewechselt: %u Hz, %u Kanaele - neu angesagt", rate, unsigned(kanaele));
    // Noted before the send, so the announcement is made once per session and format whatever the
    // send returns.
    s.angesagt_generation = generation;
    s.rate = rate;
    s.kanaele = kanaele;
    const auto format = tonformat_kodieren(rate, uint8_t(kanaele));
    return leitung.senden(draht::AUS_TONFORMAT, format.data(), uint32_t(format.size()));
}

// The gate's figures: the socket's backlog and the picture sender's
// statistics for the limit.
TontorEingabe tor_eingabe(const Zuschauerleitung& leitung, uint32_t bytes, uint32_t rate, uint16_t kanaele) {
    StauEingabe st;
    st.unversandt = leitung.unversandt();
    st.gesamt = leitung.gesendet();
    st.jetzt_us = hostzeit_us();
    st.byte_grenze = leitung.byte_grenze();
    st.spielmodus = spielmodus();
    sendestatistik_fuellen(st);
    TontorEingabe e;
    e.unversandt = st.unversandt;
    e.uebergeben = st.gesamt;
    e.jetzt_us = st.jetzt_us;
    e.grenze = rueckstau_grenze(st);
    e.paket = bytes;
    // Four bytes per float sample: 48,000 x 2 x 4 = 384,000 bytes/s.
    e.tonrate = double(rate) * kanaele * 4;
    return e;
}

}  // namespace

void ton_senden(std::span<const float> proben, uint32_t rahmen, uint32_t rate, uint16_t kanaele) {
    Sender& s = sender();
    const uint32_t bytes = rahmen * kanaele * 4;
    // Decided under the session lock; none without a live viewer.
    std::optional<Tonentscheid> entscheid;
    mit_zuschauerleitung([&](Zuschauerleitung& leitung) {
        const uint64_t generation = leitung.generation();
        // Returns before the time stamp, so the reported sound load falls to zero about a second
        // after the viewer turns sound off.
        if (ton_abgeschaltet(s, generation)) return;
        s.letztes_paket_us.store(hostzeit_us());
        s.bytes_je_s.store(uint64_t(rate) * kanaele * 4);
        if (!format_ansagen(s, leitung, generation, rate, kanaele)) return;
        // A new viewer must not inherit the drain rate or credit measured on the previous line.
        if (s.tor_generation != generation) {
            s.tor = Tontor{};
            s.tor_generation = generation;
        }
        entscheid = s.tor.pruefen(tor_eingabe(leitung, bytes, rate, kanaele));
        // A dropped packet counts as throttled too.
        s.gedrosselt.store(*entscheid != Tonentscheid::Senden);
        // Floats are little-endian on every machine this runs on.
        if (*entscheid != Tonentscheid::Verwerfen)
            leitung.senden(draht::AUS_TON, reinterpret_cast<const uint8_t*>(proben.data()), bytes);
    });
    // No viewer, sound turned off or a failed announcement: the packet enters no counter.
    if (!entscheid) return;
    if (*entscheid == Tonentscheid::Verwerfen) {
        s.verworfen.fetch_add(1);
        protokoll_gedrosselt(Drosselart::TonVerworfen, nullptr, "Ton verworfen: Leitung langsamer als der Ton");
        return;
    }
    // Counts what the gate let through; the result of the send itself is not looked at.
    s.pakete.fetch_add(1);
    s.bytes.fetch_add(bytes);
}

namespace {

struct Systemton {
    std::mutex sperre;
    std::unique_ptr<Tonabgriff> abgriff;
    std::unique_ptr<Tonaufnahme> aufnahme;
};

// Never destroyed, like the sender: a connection thread may start sound
// while the process exits.
Systemton& systemton() {
    static auto* s = new Systemton;
    return *s;
}

}  // namespace

void systemton_starten() {
    Systemton& t = systemton();
    std::lock_guard lock(t.sperre);
    if (t.aufnahme) {
        // The capture keeps running across streams; only the time line restarts, so the pause
        // between two streams is not filled with silence.
        t.abgriff->stetigkeit_zuruecksetzen();
        protokoll_zeile("Ton am neuen Strom angemeldet");
        return;
    }
    // The tap must exist before the capture starts, since the callback holds a plain pointer to
    // it.
    t.abgriff = std::make_unique<Tonabgriff>(ton_senden);
    Tonabgriff* abgriff = t.abgriff.get();
    auto a = Tonaufnahme::starten([abgriff](std::span<const float> p, uint32_t rate, uint16_t k, uint64_t zeit) {
        abgriff->block(p, rate, k, zeit);
    });
    if (!a) {
        protokoll_zeile("Ton konnte nicht angemeldet werden: %s", a.fehler().text.c_str());
        // With both pointers empty again, the next stream start makes a new attempt.
        t.abgriff.reset();
        return;
    }
    t.aufnahme = std::move(*a);
    protokoll_zeile("Ton angemeldet: %u Hz, %d Kanaele, float32 verschachtelt", Tonaufnahme::RATE, 2);
}

bool systemton_angemeldet() {
    Systemton& t = systemton();
    std::lock_guard lock(t.sperre);
    return t.aufnahme != nullptr;
}

Tonzaehler tonzaehler() {
    const Sender& s = sender();
    // The three values are read one after another and may belong to slightly different moments.
    return {s.pakete.load(), s.bytes.load(), s.verworfen.load()};
}

bool ton_gedrosselt() { return sender().gedrosselt.load(); }

Tonlast tonlast_aus(int64_t letztes_paket_us, uint64_t bytes_je_s, bool gedrosselt, int64_t jetzt_us) {
    // The load is empty before the first packet and once the last one is more than 1 s old.
    if (letztes_paket_us <= 0 || jetzt_us - letztes_paket_us > 1'000'000 || bytes_je_s == 0) return {};
    // 384,000 bytes/s become 3164 kbit/s instead of the bare 3072, about 3 % for framing.
    return {uint32_t(std::min<uint64_t>(bytes_je_s * 824 / 100'000, UINT32_MAX)), gedrosselt};
}

Tonlast tonlast(int64_t jetzt_us) {
    const Sender& s = sender();
    return tonlast_aus(s.letztes_paket_us.load(), s.bytes_je_s.load(), s.gedrosselt.load(), jetzt_us);
}

void ton_gewuenscht_setzen(bool an) {
    // Turning sound on stores the value that matches no session.
    sender().aus_generation.store(an ? UINT64_MAX : dienstseite().generation());
}

void systemton_beenden() {
    Systemton& t = systemton();
    std::lock_guard lock(t.sperre);
    if (!t.aufnahme) return;
    t.aufnahme.reset();  // joins the reader before the tap it feeds goes
    t.abgriff.reset();
    protokoll_zeile("Ton abgemeldet");
}

}  // namespace vx::host
