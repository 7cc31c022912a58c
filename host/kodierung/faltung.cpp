/*
 * Folds a 4:4:4 picture into a 4:2:0 picture of twice the width and height, where the chroma plane
 * is as large as the source and no colour is lost. vx_falten_hoch is the card's path: it checks
 * the source, sets the card up once, takes a target from a pool and folds into it under one lock.
 * falten_prozessor does the same on the processor, and vx_falten_vergleichen counts the words in
 * which a target deviates from its source. Independently of these, faltgroesse_pruefen decides
 * whether a size may be folded, using the probed limit and a list of refused sizes that has its
 * own lock.
 */
#include "host/kodierung/faltung.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <memory>
#include <vector>

#include "host/kodierung/kandidaten.h"
#include "host/basis/protokoll.h"
#include "plattform/faltkarte.h"
#include "plattform/pixelpuffer.h"

namespace vx::host {

namespace {

constexpr uint64_t HOECHSTE_FLAECHE = 35'651'584;  // 8192 x 4352
constexpr size_t SPERRLISTE = 16;

std::mutex g_faltsperre;
std::vector<std::pair<uint32_t, uint32_t>> g_gesperrt;

// Copies the two bytes instead of casting the pointer, so the row address needs no 16-bit
// alignment.
uint16_t wort(const uint8_t* zeile, size_t i) {
    uint16_t w;
    std::memcpy(&w, zeile + 2 * i, 2);
    return w;
}

// Source 'xf44' w x h (even, at least 2), target 'xf20' 2w x 2h with a w x h
// chroma plane.
bool passend(const Pixelpuffer& q, const Pixelpuffer& z) {
    const uint32_t w = q.breite(), h = q.hoehe();
    // Both chroma planes must be w x h, because the folds copy chroma row by row without scaling.
    // Callers index the planes without checks of their own once this holds.
    return q.format() == FORMAT_XF44 && z.format() == FORMAT_XF20 && q.ebenenzahl() == 2 && z.ebenenzahl() == 2 &&
           w >= 2 && h >= 2 && w % 2 == 0 && h % 2 == 0 && z.breite() == 2 * w && z.hoehe() == 2 * h &&
           z.ebenenbreite(1) == w && z.ebenenhoehe(1) == h && q.ebene(0) && q.ebene(1) && z.ebene(0) && z.ebene(1);
}

}  // namespace

std::string faltquelle_pruefen(const Pixelpuffer& q) {
    char t[96];
    if (q.format() != FORMAT_XF44 || q.ebenenzahl() != 2) {
        uint32_t f = q.format();
        // The format code is split into four characters, highest byte first, for the log text.
        const char z[5] = {char(f >> 24), char(f >> 16), char(f >> 8), char(f), 0};
        std::snprintf(t, sizeof t, "Quelle im Format %.4s statt xf44", z);
        return t;
    }
    if (q.breite() < 2 || q.hoehe() < 2 || q.breite() % 2 || q.hoehe() % 2) {
        std::snprintf(t, sizeof t, "Quelle %dx%d - nur gerade Groessen", int(q.breite()), int(q.hoehe()));
        return t;
    }
    return {};
}

bool falten_prozessor(const Pixelpuffer& q, Pixelpuffer& z) {
    if (!passend(q, z)) return false;
    const uint32_t w = q.breite(), h = q.hoehe();
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* quelle = q.ebene(0) + y * q.zeilenbytes(0);
        // Source row y fills target rows 2y and 2y + 1: the sample at column 3, row 5 lands in
        // columns 6 and 7 of rows 10 and 11.
        auto* oben = reinterpret_cast<uint16_t*>(z.ebene(0) + 2 * y * z.zeilenbytes(0));
        auto* unten = reinterpret_cast<uint16_t*>(z.ebene(0) + (2 * y + 1) * z.zeilenbytes(0));
        for (uint32_t x = 0; x < w; ++x) {
            uint16_t v = wort(quelle, x);
            oben[2 * x] = oben[2 * x + 1] = unten[2 * x] = unten[2 * x + 1] = v;
        }
        // Each source pixel has one chroma pair of two 16-bit words, so a row is 4 * w bytes. Rows
        // are copied singly because the two planes may have different row strides.
        std::memcpy(z.ebene(1) + y * z.zeilenbytes(1), q.ebene(1) + y * q.zeilenbytes(1), size_t(w) * 4);
    }
    return true;
}

// Leaves `anders` untouched when it returns -1. Otherwise it looks at 4wh luma words and 2wh
// chroma words, the 6wh total that faltung_pruefen logs.
int vx_falten_vergleichen(const Pixelpuffer& q, const Pixelpuffer& z, size_t& anders) {
    if (!passend(q, z)) return -1;
    const uint32_t w = q.breite(), h = q.hoehe();
    size_t n = 0;
    for (uint32_t y = 0; y < 2 * h; ++y) {
        const uint8_t* ziel = z.ebene(0) + y * z.zeilenbytes(0);
        const uint8_t* quelle = q.ebene(0) + (y / 2) * q.zeilenbytes(0);
        // Halving the target position leads back to the source sample: column 7 of row 11 is
        // compared with column 3 of row 5.
        for (uint32_t x = 0; x < 2 * w; ++x) n += wort(ziel, x) != wort(quelle, x / 2);
    }
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* ziel = z.ebene(1) + y * z.zeilenbytes(1);
        const uint8_t* quelle = q.ebene(1) + y * q.zeilenbytes(1);
        for (uint32_t x = 0; x < 2 * w; ++x) n += wort(ziel, x) != wort(quelle, x);
    }
    anders = n;
    return 0;
}

std::atomic<int32_t>& faltung_gescheitert() {
    static std::atomic<int32_t> g{0};
    return g;
}

bool faltgroesse_gesperrt(uint32_t b2, uint32_t h2) {
    std::lock_guard<std::mutex> l(g_faltsperre);
    for (auto [b, h] : g_gesperrt)
        if (b == b2 && h == h2) return true;
    return false;
}

// Only a failed folding fills `zusatz`; every other refusal returns false with it empty.
bool faltgroesse_pruefen(uint32_t breite, uint32_t hoehe, std::string& zusatz) {
    zusatz.clear();
    if (faltung_gescheitert().load()) {
        zusatz = " - die Faltung auf der Karte geht in diesem Lauf nicht";
        return false;
    }
    // Doubled in 64 bits so that a large input cannot wrap past the limits. The narrowing casts at
    // the end lose nothing, since both values are by then at most the 32-bit limits.
    uint64_t b2 = uint64_t(breite) * 2, h2 = uint64_t(hoehe) * 2;
    Faltgrenze& g = faltgrenze();
    uint32_t gb = g.breite.load(), gh = g.hoehe.load();
    // A limit of 0 means the largest folded size is not known, which refuses every size.
    if (gb == 0 || gh == 0 || breite % 2 || hoehe % 2 || breite == 0 || hoehe == 0) return false;
    // The area counts as well as the sides: 4096x2176 doubles to 8192x4352 and just reaches the
    // maximum, while 4096x2178 exceeds it even if both sides are allowed.
    if (b2 > gb || h2 > gh || b2 * h2 > HOECHSTE_FLAECHE) return false;
    return !faltgroesse_gesperrt(uint32_t(b2), uint32_t(h2));
}

// A size that is already listed returns before the log line, so repeated refusals do not fill the
// log. The lock covers only the list and is released before logging.
void faltgroesse_sperren(uint32_t b2, uint32_t h2, const char* grund) {
    {
        std::lock_guard<std::mutex> l(g_faltsperre);
        for (auto [b, h] : g_gesperrt)
            if (b == b2 && h == h2) return;
        if (g_gesperrt.size() < SPERRLISTE) g_gesperrt.emplace_back(b2, h2);
    }
    protokoll_zeile("4:4:4 ueber die Grafikkarte: der Encoder geht in %ux%u nicht auf (%s) - in dieser Groesse fuer "
                    "diesen Lauf nicht vorhanden",
                    b2, h2, grund);
}

namespace {

constexpr size_t ZIELE_HOECHSTENS = 8;

// The folding lock's state: readiness, the card, the pool.
struct Faltstand {
    std::mutex sperre;
    // -1 undecided, 0 the card cannot fold, 1 ready. Once decided it stays for the run.
    int bereit = -1;
    std::string text;
    std::unique_ptr<Faltkarte> karte;
    std::shared_ptr<Pixelpuffervorrat> vorrat;
};
// Allocated once and never destroyed, so the lock and the card remain valid for threads still
// running while the process exits.
Faltstand& faltstand() {
    static auto* f = new Faltstand;
    return *f;
}

// The caller must hold `sperre`. A failure is kept like a success, so the card is not tried again
// and the outcome is logged once.
int bereit_gesperrt(Faltstand& f) {
    if (f.bereit >= 0) return f.bereit;
    auto k = Faltkarte::anlegen();
    if (!k) {
        f.bereit = 0;
        f.text = k.fehler().text;
    } else {
        f.karte = std::move(*k);
        f.bereit = 1;
        f.text = f.karte->name();
    }
    protokoll_zeile("Faltung auf der Karte: %s%s", f.bereit ? "" : "geht nicht - ", f.text.c_str());
    return f.bereit;
}

}  // namespace

int vx_falten_bereit(std::string* text) {
    Faltstand& f = faltstand();
    std::lock_guard lock(f.sperre);
    const int r = bereit_gesperrt(f);
    if (text) *text = f.text;
    return r;
}

// `ziel` is set only when 0 is returned. The lock is held through the card's fold, so folds run
// one after another and vx_falten_vorrat_lassen cannot drop the pool in between.
int vx_falten_hoch(const Pixelpuffer& q, PixelpufferRef& ziel, std::string& grund) {
    grund = faltquelle_pruefen(q);
    if (!grund.empty()) return 2;
    Faltstand& f = faltstand();
    std::lock_guard lock(f.sperre);
    if (!bereit_gesperrt(f)) {
        grund = f.text;
        return 2;
    }
    const uint32_t b = q.breite() * 2, h = q.hoehe() * 2;
    // A pool serves one target size, so a changed source size replaces it. After a failed creation
    // the pointer is empty and the next call tries again.
    if (!f.vorrat || f.vorrat->breite() != b || f.vorrat->hoehe() != h) {
        f.vorrat = Pixelpuffervorrat::anlegen(b, h, FORMAT_XF20, ZIELE_HOECHSTENS);
        if (!f.vorrat) {
            grund = "kein Puffervorrat fuer " + std::to_string(b) + "x" + std::to_string(h);
            return 2;
        }
    }
    PixelpufferRef z;
    const PufferStatus st = f.vorrat->puffer_holen(z);
    if (st == PufferStatus::VorratErschoepft) {
        grund = "Puffervorrat erschoepft";
        return 1;
    }
    if (st != PufferStatus::Ok || !z) {
        grund = "kein Ziel aus dem Puffervorrat (" + std::to_string(int(st)) + ")";
        return 2;
    }
    if (auto s = f.karte->falten(q, *z); !s) {
        grund = s.fehler().text;
        return 2;
    }
    ziel = std::move(z);
    return 0;
}

// Only the pool goes; the card stays ready, and the next fold creates a new pool.
void vx_falten_vorrat_lassen() {
    Faltstand& f = faltstand();
    std::lock_guard lock(f.sperre);
    f.vorrat.reset();
}

// The whole text must be a number in range: "5x" and "1001" both give 0, which switches the check
// off, rather than being cut to a valid count.
int falten_pruefen_anzahl(const char* wert) {
    if (!wert || !*wert) return 0;
    char* ende = nullptr;
    const long n = std::strtol(wert, &ende, 10);
    return *ende == '\0' && n >= 1 && n <= 1000 ? int(n) : 0;
}

void faltung_pruefen(const Pixelpuffer& q, const Pixelpuffer& z) {
    static const int anzahl = falten_pruefen_anzahl(std::getenv("VX_FALTEN_PRUEFEN"));
    static std::atomic<int> geprueft{0};
    if (anzahl == 0) return;
    // The atomic counter gives concurrent callers distinct numbers. With a setting of 3, calls 1
    // to 3 are compared and later ones return here.
    const int nr = geprueft.fetch_add(1) + 1;
    if (nr > anzahl) return;
    const auto t0 = std::chrono::steady_clock::now();
    size_t anders = 0;
    const int r = vx_falten_vergleichen(q, z, anders);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    char ergebnis[160];
    if (r == 0)
        std::snprintf(ergebnis, sizeof ergebnis, "%zu von %zu Worten anders - %s", anders,
                      size_t(q.breite()) * q.hoehe() * 6, anders ? "ANDERS" : "gleich (Toleranz 0)");
    else
        std::snprintf(ergebnis, sizeof ergebnis, "nicht vergleichbar");
    protokoll_zeile("Faltung geprueft (VX_FALTEN_PRUEFEN, %d von %d): %ux%u -> %ux%u, %s (%.1f ms)", nr, anzahl,
                    q.breite(), q.hoehe(), z.breite(), z.hoehe(), ergebnis, ms);
}

}  // namespace vx::host
