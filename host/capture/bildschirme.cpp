/*
 * Turns the displays reported by the X11 layer into the list the host works with, picks one of
 * them, works out its stream size and packs the list for the viewer. Names and HDR headroom come
 * from a cache that is filled by a separate refresh, so a display listed before the first refresh
 * carries a numbered replacement name. Encoding and sending are also separate steps: the encoded
 * bytes are stored first, and sending takes whatever was stored last. The two stores each have
 * their own mutex, and the preset stream size sits in a pair of atomics.
 */
#include "host/capture/bildschirme.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>

#include "host/basis/dienstseite.h"
#include "host/basis/protokoll.h"
#include "draht/draht.h"
#include "plattform/anzeigen_x11.h"
#include "plattform/utf8.h"

namespace vx::host {

namespace {

// The largest even number that fits in 16 bits.
constexpr uint64_t GROESSTE_SEITE = 65534;

// One mutex covers both maps, which are keyed by display id and replaced together by a refresh.
struct Namenspeicher {
    std::mutex sperre;  // the display mutex
    std::map<uint32_t, std::string> namen;
    std::map<uint32_t, std::pair<double, double>> edr;
};
// Allocated once and never destroyed, so a thread still running while the process exits finds the
// mutex and maps intact.
Namenspeicher& namenspeicher() {
    static auto* n = new Namenspeicher;
    return *n;
}

// `kodiert` stays unset until the first list is stored.
struct Listenspeicher {
    std::mutex sperre;
    std::optional<Bytes> kodiert;
};
Listenspeicher& listenspeicher() {
    static auto* l = new Listenspeicher;
    return *l;
}

// The preset stream size; it counts only when both values are above zero.
std::atomic<int32_t> g_out_w{0}, g_out_h{0};

// Caps first, then clears the lowest bit: 1081 becomes 1080, 70000 becomes 65534.
int32_t gerade(uint64_t v) { return int32_t(std::min(v, GROESSTE_SEITE) & ~uint64_t(1)); }

}  // namespace

// The longest result has three ten-digit numbers and five other characters, 35 in all, so the
// buffer never cuts it.
std::string vx_bildschirm_kennung(uint32_t hersteller, uint32_t modell, uint32_t seriennummer) {
    char t[48];
    std::snprintf(t, sizeof t, "v%u-m%u-s%u", hersteller, modell, seriennummer);
    return t;
}

// Shrinks the picture to the panel when a scaled desktop is rendered larger than the panel shows.
// With 5120x2880 pixels, 2560x1440 points and a 3840x2160 panel the factor is 0.75, giving
// 3840x2160. With any of the six inputs zero, or points equal to pixels, the pixel size is kept
// apart from the cap and the rounding to even.
void vx_stromgroesse_nativ(uint64_t pw, uint64_t ph, uint64_t punkt_w, uint64_t punkt_h, uint64_t nativ_w,
                           uint64_t nativ_h, int32_t& aus_w, int32_t& aus_h) {
    double f = 1;
    bool alle = pw && ph && punkt_w && punkt_h && nativ_w && nativ_h;
    if (alle && (punkt_w != pw || punkt_h != ph) && (nativ_w < pw || nativ_h < ph))
        f = std::min(double(nativ_w) / double(pw), double(nativ_h) / double(ph));
    aus_w = gerade(uint64_t(std::llround(f * double(pw))));
    aus_h = gerade(uint64_t(std::llround(f * double(ph))));
}

// Walks the text character by character, taking each length from the lead byte, and drops control
// characters. `grenze` counts bytes and never splits a character: "abcé" with a limit of 4 gives
// "abc". The lead byte alone proves nothing about the bytes after it, hence the check of the whole
// result; a text that fails it comes back empty, so callers need a fallback.
std::string vx_bildschirm_name_bereinigen(std::string_view t, size_t grenze) {
    std::string aus;
    size_t i = 0;
    while (i < t.size()) {
        auto b = uint8_t(t[i]);
        size_t laenge = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        if (i + laenge > t.size()) break;  // cut off at the end
        // The control characters U+0080 to U+009F take two bytes in UTF-8, C2 followed by 80 to
        // 9F, so the second byte has to be looked at too.
        if (b < 0x20 || b == 0x7F || (b == 0xC2 && laenge == 2 && uint8_t(t[i + 1]) >= 0x80 &&
                                      uint8_t(t[i + 1]) <= 0x9F)) {
            i += laenge;
            continue;
        }
        if (aus.size() + laenge > grenze) break;
        aus.append(t.substr(i, laenge));
        i += laenge;
    }
    return utf8_gueltig(aus) ? aus : std::string();
}

// Builds both maps before taking the lock, so readers do not wait for the display query. The old
// content is replaced as a whole: unplugged displays vanish, and a failed query leaves the cache
// empty.
void vx_bildschirm_namen_auffrischen() {
    std::map<uint32_t, std::string> namen;
    std::map<uint32_t, std::pair<double, double>> edr;  // X11 reports no extended dynamic range
    if (auto liste = plattform::anzeigen_lesen())
        for (const auto& a : *liste) {
            if (!a.name.empty()) namen[a.id] = a.name;
            // The test switch: every display reports HDR headroom (and
            // capture delivers PQ pictures for an HDR10 stream).
            if (hdr_test_bildschirm()) edr[a.id] = {4.0, 4.0};
        }
    Namenspeicher& n = namenspeicher();
    std::lock_guard lock(n.sperre);
    n.namen = std::move(namen);
    n.edr = std::move(edr);
}

// Returns 1 when the cache has headroom for this display, else 0 with both values set to 0. Either
// pointer may be null.
int vx_bildschirm_edr(uint32_t id, double* potentiell, double* aktuell) {
    Namenspeicher& n = namenspeicher();
    std::lock_guard lock(n.sperre);
    auto it = n.edr.find(id);
    if (potentiell) *potentiell = it == n.edr.end() ? 0 : it->second.first;
    if (aktuell) *aktuell = it == n.edr.end() ? 0 : it->second.second;
    return it == n.edr.end() ? 0 : 1;
}

Ergebnis<Bildschirmliste> vx_bildschirme_holen() {
    auto anzeigen = plattform::anzeigen_lesen();
    if (!anzeigen) return anzeigen.fehler();
    bool haupt_da = std::any_of(anzeigen->begin(), anzeigen->end(), [](const auto& a) { return a.haupt; });
    std::map<uint32_t, std::string> namen;
    {
        // Copies the names and lets go of the lock before the loop, because `vx_bildschirm_edr`
        // locks the same non-recursive mutex for each display.
        Namenspeicher& n = namenspeicher();
        std::lock_guard lock(n.sperre);
        namen = n.namen;
    }
    std::vector<std::shared_ptr<VXBildschirm>> neu;
    for (size_t i = 0; i < anzeigen->size(); ++i) {
        const auto& a = (*anzeigen)[i];
        auto b = std::make_shared<VXBildschirm>();
        b->displayID = a.id;
        b->kennung = vx_bildschirm_kennung(a.hersteller, a.modell, a.seriennummer);
        // Keeps the identifier without the unit suffix that identical monitors get below.
        b->grundkennung = b->kennung;
        b->einheit = a.einheit;
        if (auto it = namen.find(a.id); it != namen.end()) {
            b->name = it->second;
        } else {
            // Numbered by position in this query; the flag lets the encoder number it again by its
            // place in the list.
            b->name = "Bildschirm " + std::to_string(i + 1);
            b->ersatzname = true;
        }
        // Points equal pixels here, so the panel scaling in `vx_stromgroesse_nativ` does not apply
        // to these entries.
        b->w = b->punkte_w = a.breite;
        b->h = b->punkte_h = a.hoehe;
        b->nativ_w = a.nativ_breite;
        b->nativ_h = a.nativ_hoehe;
        b->hz = a.hz;
        // Without a primary output the server's first counts as main.
        b->haupt = a.haupt || (!haupt_da && i == 0);
        b->sc = true;
        vx_bildschirm_edr(a.id, &b->edr_potentiell, &b->edr_aktuell);
        neu.push_back(std::move(b));
    }
    // Identical monitors share vendor, model and serial: the unit tells them apart.
    std::map<std::string, int> zahl;
    // Counts everything before any identifier changes; otherwise the last of a group would look
    // unique. Two monitors "v1-m2-s3" on units 0 and 1 become "v1-m2-s3-u0" and "v1-m2-s3-u1".
    for (const auto& b : neu) ++zahl[b->kennung];
    for (size_t i = 0; i < neu.size(); ++i)
        if (zahl[neu[i]->kennung] > 1) neu[i]->kennung += "-u" + std::to_string((*anzeigen)[i].einheit);
    return Bildschirmliste(neu.begin(), neu.end());
}

// `art` tells how the choice was made: 1 the wanted display, 2 the main one, 3 the first in the
// list, 0 an empty list with a null result. A wanted display that is not connected falls through
// to the main one.
BildschirmRef vx_bildschirm_wahl(const Bildschirmliste& liste, const std::string* wunsch, int& art) {
    art = 0;
    if (liste.empty()) return nullptr;
    if (wunsch && !wunsch->empty())
        for (const auto& b : liste)
            if (b->kennung == *wunsch) {
                art = 1;
                return b;
            }
    for (const auto& b : liste)
        if (b->haupt) {
            art = 2;
            return b;
        }
    art = 3;
    return liste.front();
}

Bytes vx_bildschirme_kodieren(const Bildschirmliste& liste, const std::string* wunsch, const std::string* wunsch_name,
                              uint32_t gestreamt) {
    const size_t n = std::min(liste.size(), BILDSCHIRME_HOECHSTENS);
    std::string w, wn;
    if (wunsch && !wunsch->empty()) {
        w = vx_bildschirm_name_bereinigen(*wunsch, KENNUNG_GRENZE);
        // push_back, not `= "?"`: GCC 12 at -O3 reports a false -Wrestrict for that assignment.
        if (w.empty()) w.push_back('?');
        // The wanted name is passed on only together with a wanted identifier.
        if (wunsch_name && !wunsch_name->empty()) wn = vx_bildschirm_name_bereinigen(*wunsch_name, NAME_GRENZE);
    }
    // The cleaned texts live here while the rows point into them.
    std::vector<std::string> texte;
    // Two texts per row, reserved up front: a reallocation would move the strings and leave `id`
    // and the earlier rows pointing at freed memory.
    texte.reserve(2 * n);
    std::vector<draht::Bildschirmzeile> zeilen;
    for (size_t i = 0; i < n; ++i) {
        const VXBildschirm& b = *liste[i];
        std::string& id = texte.emplace_back(vx_bildschirm_name_bereinigen(b.kennung, KENNUNG_GRENZE));
        if (id.empty()) id.push_back('?');
        const std::string& name = texte.emplace_back(vx_bildschirm_name_bereinigen(
            b.ersatzname ? "Bildschirm " + std::to_string(i + 1) : b.name, NAME_GRENZE));
        // A `gestreamt` of 0 means no display is being streamed and marks no row.
        const uint8_t flags = (b.haupt ? draht::BILDSCHIRM_HAUPT : 0) |
                              (gestreamt != 0 && gestreamt == b.displayID ? draht::BILDSCHIRM_GESTREAMT : 0) |
                              (b.ersatzname ? draht::BILDSCHIRM_ERSATZNAME : 0);
        // Sizes are capped to 16 bits and the rate is rounded to whole hertz: 59.94 becomes 60.
        zeilen.push_back({id, name, uint16_t(std::min<uint64_t>(b.w, 0xFFFF)), uint16_t(std::min<uint64_t>(b.h, 0xFFFF)),
                          b.hz > 0 ? uint16_t(std::min(b.hz + 0.5, 65535.0)) : uint16_t(0), flags});
    }
    Bytes aus;
    ByteSchreiber s(aus);
    if (!draht::bildschirmliste_schreiben(s, {w, wn, zeilen}))
        protokoll_zeile("Bildschirmliste: ein Feld ueber seiner Grenze - der Zuschauer bekommt eine leere Liste");
    return aus;
}

void stromgroesse_vorgeben(int32_t w, int32_t h) {
    g_out_w.store(w);
    g_out_h.store(h);
}

// A preset size wins over the display's own and is only rounded down to even, 1367x769 to
// 1366x768.
void bildschirm_stromgroesse(const VXBildschirm& b, int32_t& aus_w, int32_t& aus_h) {
    int32_t w = g_out_w.load(), h = g_out_h.load();
    if (w > 0 && h > 0) {
        aus_w = w & ~1;
        aus_h = h & ~1;
        return;
    }
    vx_stromgroesse_nativ(b.w, b.h, b.punkte_w, b.punkte_h, b.nativ_w, b.nativ_h, aus_w, aus_h);
}

std::string bildschirm_beschreibung(const VXBildschirm* b) { return b ? b->description() : "keiner"; }

// Gives for example "5120x2880 (HiDPI, wie 2560x1440, Panel 3840x2160)"; the bracket is left out
// when neither part applies.
std::string bildschirm_groessen_text(const VXBildschirm& b) {
    char t[160];
    std::snprintf(t, sizeof t, "%llux%llu", (unsigned long long)b.w, (unsigned long long)b.h);
    std::string s = t;
    bool hidpi = b.punkte_w && b.punkte_h && (b.punkte_w != b.w || b.punkte_h != b.h);
    bool panel = b.nativ_w && b.nativ_h && (b.nativ_w < b.w || b.nativ_h < b.h);
    if (!hidpi && !panel) return s;
    s += " (";
    if (hidpi) {
        std::snprintf(t, sizeof t, "HiDPI, wie %llux%llu", (unsigned long long)b.punkte_w,
                      (unsigned long long)b.punkte_h);
        s += t;
    }
    if (hidpi && panel) s += ", ";
    if (panel) {
        std::snprintf(t, sizeof t, "Panel %llux%llu", (unsigned long long)b.nativ_w, (unsigned long long)b.nativ_h);
        s += t;
    }
    return s + ")";
}

void bildschirmliste_merken(Bytes kodiert) {
    Listenspeicher& l = listenspeicher();
    std::lock_guard lock(l.sperre);
    l.kodiert = std::move(kodiert);
}

// Copies the stored bytes under the lock and sends after releasing it, so a slow send does not
// hold up `bildschirmliste_merken`.
void bildschirmliste_senden() {
    Bytes nutzlast;
    {
        Listenspeicher& l = listenspeicher();
        std::lock_guard lock(l.sperre);
        if (l.kodiert) nutzlast = *l.kodiert;
    }
    // Also true for a stored list without bytes, which is then sent as a properly encoded empty
    // list.
    if (nutzlast.empty()) {
        ByteSchreiber s(nutzlast);
        // None known yet: an empty list, which has no field to refuse.
        (void)draht::bildschirmliste_schreiben(s, {});
    }
    dienstseite().senden(draht::AUS_BILDSCHIRME, nutzlast.data(), uint32_t(nutzlast.size()));
}

}  // namespace vx::host
