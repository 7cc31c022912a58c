#include "host/capture/systemton.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "draht/draht.h"
#include "host/service/protokoll.h"
#include "host/service/senden.h"
#include "host/service/sitzung.h"
#include "plattform/tonaufnahme.h"

namespace vx::host {

void Tonabgriff::block(std::span<const float> proben, uint32_t rate, uint16_t kanaele,
                       std::optional<uint64_t> zeit_us) {
    if (rate == 0 || kanaele == 0 || !paket_) return;
    if (rate != rate_) {
        rate_ = rate;
        stetig_ = false;
        protokoll_zeile("Ton laeuft mit %u Hz statt %d Hz - das Tonformat wird neu angesagt", rate, int(TON_RATE));
    }
    const size_t rahmen = proben.size() / kanaele;
    puffer_.resize(rahmen * 2);
    for (size_t i = 0; i < rahmen; ++i) {
        const float links = proben[i * kanaele];
        puffer_[2 * i] = links;
        puffer_[2 * i + 1] = kanaele > 1 ? proben[i * kanaele + 1] : links;
    }
    const double dauer_s = double(rahmen) / rate;
    if (stetig_ && zeit_us && *zeit_us > erwartet_) {
        const double luecke_s = double(*zeit_us - erwartet_) / 1e6;
        if (luecke_s > dauer_s && luecke_s <= 5.0) {
            protokoll_zeile("Tonluecke %.0f ms, mit Stille aufgefuellt", luecke_s * 1000);
            uint64_t rest = uint64_t(std::llround(luecke_s * rate));
            stille_.assign(size_t(TON_STILLE_STUECK) * 2, 0.0f);
            while (rest > 0) {
                const uint32_t n = uint32_t(std::min<uint64_t>(rest, TON_STILLE_STUECK));
                paket_(std::span<const float>(stille_.data(), size_t(n) * 2), n, rate, 2);
                rest -= n;
            }
        }
    }
    paket_(puffer_, uint32_t(rahmen), rate, 2);
    if (zeit_us) erwartet_ = *zeit_us + uint64_t(std::llround(dauer_s * 1e6));
    stetig_ = zeit_us.has_value();
}

std::vector<uint8_t> tonformat_kodieren(uint32_t rate, uint8_t kanaele) {
    return {uint8_t(rate), uint8_t(rate >> 8), uint8_t(rate >> 16), uint8_t(rate >> 24), kanaele, 1, 0, 0};
}

namespace {

struct Sender {
    std::mutex sperre;
    uint64_t angesagt_generation = UINT64_MAX;
    uint32_t rate = 0;
    uint16_t kanaele = 0;
};

Sender& sender() {
    static Sender s;
    return s;
}

// The session's packet callback: the format first to each new viewer
// session (and after a change), then the samples.
void ton_senden(std::span<const float> proben, uint32_t rahmen, uint32_t rate, uint16_t kanaele) {
    Sitzung& sz = sitzung();
    if (sz.zuschauer_socket.load() < 0 || !sz.lebendig.load()) return;
    const uint64_t generation = sz.generation.load();
    Sender& s = sender();
    {
        std::lock_guard lock(s.sperre);
        const bool gewechselt = s.angesagt_generation == generation && (s.rate != rate || s.kanaele != kanaele);
        if (s.angesagt_generation != generation || gewechselt) {
            if (gewechselt) protokoll_zeile("Tonformat gewechselt: %u Hz, %u Kanaele - neu angesagt", rate, unsigned(kanaele));
            s.angesagt_generation = generation;
            s.rate = rate;
            s.kanaele = kanaele;
            const auto format = tonformat_kodieren(rate, uint8_t(kanaele));
            zuschauer_senden_gesperrt(draht::AUS_TONFORMAT, format.data(), uint32_t(format.size()));
        }
    }
    const uint32_t bytes = rahmen * kanaele * 4;
    std::vector<uint8_t> nutzlast(bytes);
    std::memcpy(nutzlast.data(), proben.data(), bytes);  // floats are little-endian here
    zuschauer_senden_gesperrt(draht::AUS_TON, nutzlast.data(), bytes);
}

struct Systemton {
    std::mutex sperre;
    std::unique_ptr<Tonabgriff> abgriff;
    std::unique_ptr<Tonaufnahme> aufnahme;
};

Systemton& systemton() {
    static Systemton s;
    return s;
}

}  // namespace

void systemton_starten() {
    Systemton& t = systemton();
    std::lock_guard lock(t.sperre);
    if (t.aufnahme) return;
    t.abgriff = std::make_unique<Tonabgriff>(ton_senden);
    Tonabgriff* abgriff = t.abgriff.get();
    auto a = Tonaufnahme::starten([abgriff](std::span<const float> p, uint32_t rate, uint16_t k, uint64_t zeit) {
        abgriff->block(p, rate, k, zeit);
    });
    if (!a) {
        protokoll_zeile("Ton konnte nicht angemeldet werden: %s", a.fehler().text.c_str());
        t.abgriff.reset();
        return;
    }
    t.aufnahme = std::move(*a);
    protokoll_zeile("Ton angemeldet: %u Hz, %d Kanaele, float32 verschachtelt", Tonaufnahme::RATE, 2);
}

void systemton_beenden() {
    Systemton& t = systemton();
    std::lock_guard lock(t.sperre);
    t.aufnahme.reset();
    t.abgriff.reset();
}

}  // namespace vx::host
