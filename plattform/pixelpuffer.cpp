#include "plattform/pixelpuffer.h"

#include <cstdlib>
#include <new>

namespace vx {

namespace {

constexpr Formatangaben FORMATE[] = {
    {FORMAT_420F, 2, 1, true, false},  {FORMAT_420V, 2, 1, true, true},
    {FORMAT_444F, 2, 1, false, false}, {FORMAT_444V, 2, 1, false, true},
    {FORMAT_XF20, 2, 2, true, false},  {FORMAT_X420, 2, 2, true, true},
    {FORMAT_XF44, 2, 2, false, false}, {FORMAT_X444, 2, 2, false, true},
    {FORMAT_BGRA, 1, 4, false, false},
};

constexpr size_t AUSRICHTUNG = 64;
// A side room larger than four planes of the largest 16-bit picture is a
// mistake of the caller.
constexpr size_t BEIRAUM_HOECHSTENS = size_t(4) * PUFFER_HOECHSTE_SEITE * PUFFER_HOECHSTE_SEITE * 2;

size_t aufrunden(size_t n) { return (n + AUSRICHTUNG - 1) / AUSRICHTUNG * AUSRICHTUNG; }

// Successive buffers of a pool start their planes at different places of a
// 4 KiB page (eight places, 17 blocks apart): a decoder reads a reference
// picture while it writes the next one at the same spot, and with equal page
// offsets the processor takes the loads for reads of the pending stores.
constexpr size_t STAFFELN = 8;
constexpr size_t STAFFELSCHRITT = 17 * AUSRICHTUNG;

// Within a buffer of separate planes the same for the planes: a decoder
// writes luma, Cb and Cr of a block together, and planes of whole pages
// (1920 samples by 1152 rows) would start at equal page offsets. The bytes
// before plane i start it i x 21 blocks into a page, from the buffer's start.
size_t ebenenversatz(size_t ort, size_t i) {
    constexpr size_t SEITE = 4096, SCHRITT = 21 * AUSRICHTUNG;
    return (i * SCHRITT + SEITE - ort % SEITE) % SEITE;
}

// BGRA has no chroma to lay out.
bool lage_passt(const Formatangaben& f, Ebenenlage lage) {
    return lage == Ebenenlage::Verschraenkt || f.ebenen == 2;
}

}  // namespace

const Formatangaben* formatangaben(uint32_t format) {
    for (const auto& f : FORMATE)
        if (f.format == format) return &f;
    return nullptr;
}

Pixelpuffer::~Pixelpuffer() { std::free(speicher_); }

// Builds buffers; a friend so that the constructor stays private.
struct PufferBau {
    static PufferStatus bauen(uint32_t breite, uint32_t hoehe, uint32_t format, const Pufferreserve& reserve,
                              Ebenenlage lage, size_t staffel, std::unique_ptr<Pixelpuffer>& aus) {
        const Formatangaben* f = formatangaben(format);
        if (!f || !lage_passt(*f, lage)) return PufferStatus::UngueltigesFormat;
        if (breite == 0 || hoehe == 0 || breite > PUFFER_HOECHSTE_SEITE || hoehe > PUFFER_HOECHSTE_SEITE)
            return PufferStatus::UngueltigeGroesse;
        std::unique_ptr<Pixelpuffer> p(new Pixelpuffer());
        p->breite_ = breite;
        p->hoehe_ = hoehe;
        p->format_ = format;
        p->lage_ = lage;
        p->ebenenzahl_ = f->ebenen;
        p->ebenen_[0] = {nullptr, aufrunden(size_t(breite) * f->bytes_je_wert), breite, hoehe};
        if (f->ebenen == 2) {
            uint32_t cb = f->unterabgetastet ? (breite + 1) / 2 : breite;
            uint32_t ch = f->unterabgetastet ? (hoehe + 1) / 2 : hoehe;
            if (lage == Ebenenlage::Getrennt) {
                p->ebenenzahl_ = 3;
                p->ebenen_[1] = {nullptr, aufrunden(size_t(cb) * f->bytes_je_wert), cb, ch};
                p->ebenen_[2] = p->ebenen_[1];
            } else {
                p->ebenen_[1] = {nullptr, aufrunden(size_t(cb) * 2 * f->bytes_je_wert), cb, ch};
            }
        }
        if (reserve.zeilen > PUFFER_HOECHSTE_SEITE || reserve.beiraum > BEIRAUM_HOECHSTENS)
            return PufferStatus::UngueltigeGroesse;
        size_t gesamt = 0, ab[3] = {};
        for (size_t i = 0; i < p->ebenenzahl_; ++i) {
            Pixelpuffer::Ebene& e = p->ebenen_[i];
            e.platz = e.zeilenbytes * (size_t(e.hoehe) + reserve.zeilen);
            if (lage == Ebenenlage::Getrennt) gesamt += ebenenversatz(gesamt, i);
            ab[i] = gesamt;
            gesamt += e.platz;
        }
        size_t beiraum_ab = gesamt;
        gesamt += aufrunden(reserve.beiraum);
        // Room after the last row lets vector loops read a whole block.
        gesamt = aufrunden(gesamt + AUSRICHTUNG);
        const size_t vorlauf = (staffel % STAFFELN) * STAFFELSCHRITT;
        p->speicher_ = static_cast<uint8_t*>(std::aligned_alloc(AUSRICHTUNG, vorlauf + gesamt));
        if (!p->speicher_) return PufferStatus::KeinSpeicher;
        p->speicher_groesse_ = gesamt;
        uint8_t* ort = p->speicher_ + vorlauf;
        for (size_t i = 0; i < p->ebenenzahl_; ++i) p->ebenen_[i].daten = ort + ab[i];
        p->beiraum_ = p->speicher_ + vorlauf + beiraum_ab;
        p->beiraum_groesse_ = reserve.beiraum;
        aus = std::move(p);
        return PufferStatus::Ok;
    }
    static void zuruecksetzen(Pixelpuffer& p) {
        p.farbe_ = {};
        p.sperren_.store(0, std::memory_order_release);
    }
};

PufferStatus pixelpuffer_anlegen(uint32_t breite, uint32_t hoehe, uint32_t format,
                                 PixelpufferRef& aus, Ebenenlage lage) {
    std::unique_ptr<Pixelpuffer> p;
    PufferStatus s = PufferBau::bauen(breite, hoehe, format, {}, lage, 0, p);
    if (s == PufferStatus::Ok) aus = PixelpufferRef(std::move(p));
    return s;
}

struct Pixelpuffervorrat::Kern {
    std::mutex sperre;
    std::vector<std::unique_ptr<Pixelpuffer>> frei;
    size_t ausgegeben = 0;
    size_t gebaut = 0;
};

std::shared_ptr<Pixelpuffervorrat> Pixelpuffervorrat::anlegen(uint32_t breite, uint32_t hoehe,
                                                              uint32_t format, size_t hoechstzahl,
                                                              Pufferreserve reserve, Ebenenlage lage) {
    const Formatangaben* f = formatangaben(format);
    if (!f || !lage_passt(*f, lage) || breite == 0 || hoehe == 0 || breite > PUFFER_HOECHSTE_SEITE ||
        hoehe > PUFFER_HOECHSTE_SEITE || hoechstzahl == 0 || reserve.zeilen > PUFFER_HOECHSTE_SEITE ||
        reserve.beiraum > BEIRAUM_HOECHSTENS)
        return nullptr;
    std::shared_ptr<Pixelpuffervorrat> v(new Pixelpuffervorrat());
    v->breite_ = breite;
    v->hoehe_ = hoehe;
    v->format_ = format;
    v->lage_ = lage;
    v->hoechstzahl_ = hoechstzahl;
    v->reserve_ = reserve;
    v->kern_ = std::make_shared<Kern>();
    return v;
}

Pixelpuffervorrat::~Pixelpuffervorrat() = default;

size_t Pixelpuffervorrat::ausgegeben() const {
    std::lock_guard<std::mutex> l(kern_->sperre);
    return kern_->ausgegeben;
}

PufferStatus Pixelpuffervorrat::puffer_holen(PixelpufferRef& aus) {
    std::unique_ptr<Pixelpuffer> p;
    size_t staffel = 0;
    {
        std::lock_guard<std::mutex> l(kern_->sperre);
        if (kern_->ausgegeben >= hoechstzahl_) return PufferStatus::VorratErschoepft;
        if (!kern_->frei.empty()) {
            p = std::move(kern_->frei.back());
            kern_->frei.pop_back();
        } else {
            staffel = kern_->gebaut++;
        }
        ++kern_->ausgegeben;
    }
    if (!p) {
        PufferStatus s = PufferBau::bauen(breite_, hoehe_, format_, reserve_, lage_, staffel, p);
        if (s != PufferStatus::Ok) {
            std::lock_guard<std::mutex> l(kern_->sperre);
            --kern_->ausgegeben;
            return s;
        }
    }
    // The buffer goes back to the pool's core, which outlives the pool
    // object as long as buffers are out.
    std::shared_ptr<Kern> kern = kern_;
    aus = PixelpufferRef(p.release(), [kern](Pixelpuffer* q) {
        std::unique_ptr<Pixelpuffer> zurueck(q);
        PufferBau::zuruecksetzen(*zurueck);
        std::lock_guard<std::mutex> l(kern->sperre);
        --kern->ausgegeben;
        kern->frei.push_back(std::move(zurueck));
    });
    return PufferStatus::Ok;
}

}  // namespace vx
