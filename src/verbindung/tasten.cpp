/*
 * Translates keys between Mac key codes and HID codes and sends key, mouse and key-state messages
 * over the input channel. A press goes through taste_merken, which records the physical code
 * together with the code sent, and then through taste_senden; repeats and releases look that pair
 * up again. Messages about keys share the counter tastenfolge when the host supports the key line.
 * tastenstand_pflegen is meant to be called repeatedly and resends the whole state, so a host that
 * missed something catches up. All state lives in the Eingabekanal passed in.
 */
#include "src/verbindung/tasten.h"

#include <algorithm>
#include <cstring>

#include "draht/draht.h"
#include "plattform/bytes.h"

namespace vx {

// Pairs of Mac key code and HID code, searched from the front in both directions. Codes that
// depend on the keyboard type are handled before the search.
const Tastenpaar TASTENTABELLE[118] = {
    {0, 4},     {1, 22},    {2, 7},     {3, 9},     {4, 11},    {5, 10},    {6, 29},    {7, 27},    {8, 6},
    {9, 25},    {10, 100},  {11, 5},    {12, 20},   {13, 26},   {14, 8},    {15, 21},   {16, 28},   {17, 23},
    {18, 30},   {19, 31},   {20, 32},   {21, 33},   {22, 35},   {23, 34},   {24, 46},   {25, 38},   {26, 36},
    {27, 45},   {28, 37},   {29, 39},   {30, 48},   {31, 18},   {32, 24},   {33, 47},   {34, 12},   {35, 19},
    {36, 40},   {37, 15},   {38, 13},   {39, 52},   {40, 14},   {41, 51},   {42, 49},   {43, 54},   {44, 56},
    {45, 17},   {46, 16},   {47, 55},   {48, 43},   {49, 44},   {50, 53},   {51, 42},   {53, 41},   {54, 231},
    {55, 227},  {56, 225},  {57, 57},   {58, 226},  {59, 224},  {60, 229},  {61, 230},  {62, 228},  {64, 108},
    {65, 99},   {67, 85},   {69, 87},   {71, 83},   {72, 128},  {73, 129},  {74, 127},  {75, 84},   {76, 88},
    {78, 86},   {79, 109},  {80, 110},  {81, 103},  {82, 98},   {83, 89},   {84, 90},   {85, 91},   {86, 92},
    {87, 93},   {88, 94},   {89, 95},   {90, 111},  {91, 96},   {92, 97},   {93, 137},  {94, 135},  {95, 133},
    {96, 62},   {97, 63},   {98, 64},   {99, 60},   {100, 65},  {101, 66},  {102, 145}, {103, 68},  {104, 144},
    {105, 70},  {106, 107}, {107, 71},  {109, 67},  {111, 69},  {113, 72},  {114, 73},  {115, 74},  {116, 75},
    {117, 76},  {118, 61},  {119, 77},  {120, 59},  {121, 78},  {122, 58},  {123, 80},  {124, 79},  {125, 81},
    {126, 82},
};

namespace {

// Used only from HID to Mac, for codes that have no key of their own in the main table. HID 50
// becomes key 42, while key 42 still becomes HID 49.
constexpr Tastenpaar WEITERE_RUECKWEGE[] = {{42, 50}, {105, 104}, {107, 105}, {113, 106},
                                             {104, 136}, {104, 138}, {102, 139}};
constexpr uint16_t VK_DRUCK = 105;
constexpr uint8_t TASTATUR_ISO = 1;

// Modifier keys and Caps Lock: they are released last and not repeated from the window.
bool ist_zusatz_hid(uint16_t hid) { return hid == HID_FESTSTELL || (hid >= 224 && hid <= 231); }

// Both capabilities are needed; otherwise messages carry Mac key codes.
bool hid_form(const Eingabekanal& k) { return k.tastenleitung == 1 && k.hid_codes != 0; }

// Swaps Control and Command on the same side of the keyboard, 224 with 227 and 228 with 231.
// Applying it twice gives the first code back.
uint16_t getauscht(const Eingabekanal& k, uint16_t hid) {
    if (!k.tausch_aktiv) return hid;
    switch (hid) {
        case 224: return 227;
        case 227: return 224;
        case 228: return 231;
        case 231: return 228;
        default: return hid;
    }
}

// Searches by the physical code, not the sent one. The pointer goes into the list and must not be
// used after the list changes.
const std::pair<uint16_t, uint16_t>* gehalten(const Eingabekanal& k, uint16_t physisch) {
    for (const auto& p : k.gehaltene_tasten)
        if (p.first == physisch) return &p;
    return nullptr;
}

// Takes the bits from the pressed codes or from the sent ones. With left Control swapped, the pair
// is 224 and 227, which gives 2 for physisch and 8 otherwise.
uint32_t bits_der_gehaltenen(const Eingabekanal& k, bool physisch) {
    uint32_t b = 0;
    for (const auto& [p, s] : k.gehaltene_tasten) b |= hid_zusatzbit(physisch ? p : s);
    return b;
}

}  // namespace

std::optional<uint16_t> mac_zu_hid(uint8_t tastaturtyp, uint16_t vk) {
    // ISO keyboards exchange these two keys. Key 10 gives 53 here and 100 from the table, key 50
    // gives 100 here and 53 from the table.
    if (tastaturtyp == TASTATUR_ISO && vk == 10) return 53;
    if (tastaturtyp == TASTATUR_ISO && vk == 50) return 100;
    for (const Tastenpaar& p : TASTENTABELLE)
        if (p.vk == vk) return p.hid;
    return std::nullopt;
}

Hosttasten hosttasten_lesen(const Sitzungsstand& s) {
    return {s.faehigkeiten_bekannt, s.faehigkeiten, s.hostsystem};
}

void hosttasten_uebernehmen(Eingabekanal& k, const Hosttasten& h) {
    // As long as the capabilities are unknown these flags stay 0, so the older message form is
    // used. Keys already held keep the code they were sent with.
    k.tastenleitung = h.bekannt && h.f.tastenleitung ? 1 : 0;
    k.hid_codes = h.bekannt && h.f.hid_codes ? 1 : 0;
    k.strg_alt_entf = h.bekannt && h.f.strg_alt_entf ? 1 : 0;
    k.hostsystem = h.system;
    k.hostsystem_windows = h.system == 2 ? 1 : 0;
    // Control and Command change places only for a Windows host.
    k.tausch_aktiv = h.system == 2 && k.tausch_gewuenscht ? 1 : 0;
}

std::optional<uint16_t> mac_zu_hid_fuer_host(const Eingabekanal& k, uint16_t vk) {
    auto hid = mac_zu_hid(k.tastaturtyp, vk);
    // A Mac has no Print Screen key: its screenshot shortcuts sit on F13.
    if (hid && k.hostsystem == 1 && *hid == HID_DRUCK) hid = HID_F13;
    return hid;
}

std::optional<uint16_t> hid_zu_mac(uint8_t tastaturtyp, uint16_t hid) {
    // The first hit wins: the ISO exceptions, then the main table, then the extra ways back. The
    // !vk tests keep a later entry from replacing an earlier one.
    std::optional<uint16_t> vk;
    if (tastaturtyp == TASTATUR_ISO && hid == 53) vk = 10;
    if (tastaturtyp == TASTATUR_ISO && hid == 100) vk = 50;
    for (const Tastenpaar& p : TASTENTABELLE)
        if (!vk && p.hid == hid) vk = p.vk;
    for (const Tastenpaar& p : WEITERE_RUECKWEGE)
        if (!vk && p.hid == hid) vk = p.vk;
    if (vk == VK_DRUCK && hid != HID_DRUCK) return std::nullopt;  // only Print Screen takes the print key
    return vk;
}

// Left and right keys share a bit: Shift 1, Control 2, Option 4, Command 8. Other codes, Caps Lock
// included, give 0.
uint32_t hid_zusatzbit(uint16_t hid) {
    switch (hid) {
        case 224: case 228: return 2;
        case 225: case 229: return 1;
        case 226: case 230: return 4;
        case 227: case 231: return 8;
        default: return 0;
    }
}

void maustaste_senden(Eingabekanal& k, uint8_t taste, bool unten) {
    // Twelve bytes: button, state, capture flag, a zero byte, then the last position stored by
    // zeiger_senden, so a click carries its place with it.
    uint8_t n[12] = {taste, static_cast<uint8_t>(unten ? 1 : 0), k.maus_gefangen, 0};
    std::memcpy(n + 4, &k.zeiger_x, 4);
    std::memcpy(n + 8, &k.zeiger_y, 4);
    eingabe_senden(k, draht::IN_MAUSTASTE, n);
}

void zeiger_senden(Eingabekanal& k, float x, float y) {
    k.zeiger_x = x;
    k.zeiger_y = y;
    uint8_t n[8];
    std::memcpy(n, &x, 4);
    std::memcpy(n + 4, &y, 4);
    eingabe_senden(k, draht::IN_ZEIGER, n);
}

void rollen_senden(Eingabekanal& k, float dx, float dy) {
    uint8_t n[8];
    std::memcpy(n, &dx, 4);
    std::memcpy(n + 4, &dy, 4);
    eingabe_senden(k, draht::IN_ROLLEN, n);
}

void bewegung_senden(Eingabekanal& k, float dx, float dy) {
    uint8_t n[8];
    std::memcpy(n, &dx, 4);
    std::memcpy(n + 4, &dy, 4);
    eingabe_senden(k, draht::IN_BEWEGUNG, n);
}

void maustasten_loslassen(Eingabekanal& k) {
    tasten_loslassen(k);
    // Releases are sent for all three buttons whether or not they are down, since no record of
    // pressed buttons is consulted.
    for (uint8_t t = 0; t < 3; ++t) maustaste_senden(k, t, false);
}

void taste_mac_senden(Eingabekanal& k, uint16_t vk, bool unten, uint32_t fensterbits) {
    const auto hid = mac_zu_hid_fuer_host(k, vk);
    if (!hid) return;
    // Must come before the modifier bits are computed, because they are read from the sets this
    // call updates.
    const uint16_t s = taste_merken(k, *hid, unten);
    taste_senden(k, s, unten, 0, tasten_zusatzbits(k, s, fensterbits));
}

void taste_wiederholen(Eingabekanal& k, uint16_t vk, uint32_t fensterbits) {
    const auto hid = mac_zu_hid_fuer_host(k, vk);
    if (!hid) return;
    const auto* g = gehalten(k, *hid);
    if (g == nullptr) return;  // a repeat of a key that is not held is not sent
    const uint16_t s = g->second;
    taste_senden(k, s, true, 1, tasten_zusatzbits(k, s, fensterbits));
}

void taste_von_fenster(Eingabekanal& k, uint16_t hid, bool unten, bool wiederholung) {
    // The application key is passed on only to a Windows host.
    if (hid == HID_ANWENDUNG && k.hostsystem != 2) return;
    if (!wiederholung) {
        const uint16_t s = taste_merken(k, hid, unten);
        // Print Screen goes with the modifiers as pressed, all other keys with the modifiers as
        // sent after the swap.
        taste_senden(k, s, unten, 0, bits_der_gehaltenen(k, s == HID_DRUCK));
        return;
    }
    const auto* g = gehalten(k, hid);
    if (g == nullptr || !unten || ist_zusatz_hid(g->second) || g->second == HID_DRUCK) return;
    taste_senden(k, g->second, true, 1, bits_der_gehaltenen(k, false));
}

uint16_t taste_merken(Eingabekanal& k, uint16_t hid, bool unten) {
    if (unten) {
        const auto jetzt = k.uhr();
        // Before the first press of a key the local Caps Lock state is compared with the last one
        // read; 2 stands for not yet read. A needed state message goes out ahead of the key, so
        // the host has the right Caps Lock state for it and the list does not yet contain the new
        // key.
        if (hid != HID_FESTSTELL && gehalten(k, hid) == nullptr && k.tastenleitung && eingabekanal_laeuft(k)) {
            const uint8_t an = k.feststelltaste_lesen() ? 1 : 0;
            uint8_t zustand = k.feststell_soll;
            if (k.feststell_gelesen == 2 || k.feststell_gelesen != an) {
                k.feststell_gelesen = an;
                k.feststell_soll = an;
                zustand = an;
            }
            const bool alt = !k.tastenstand_zeit || jetzt - *k.tastenstand_zeit >= TASTENSTAND_ABSTAND;
            if (k.feststell_gemeldet == 2 || k.feststell_gemeldet != zustand || (!k.gehaltene_tasten.empty() && alt))
                tastenstand_senden(k, jetzt);
        }
        k.gedrueckt.insert(hid);
        // A second press without a release keeps the code first sent and adds no duplicate.
        if (const auto* g = gehalten(k, hid)) return g->second;
        const uint16_t gesendet = getauscht(k, hid);
        // With nothing held before, the interval starts at this press, so the first periodic state
        // message is due one full interval later.
        if (k.gehaltene_tasten.empty()) k.tastenstand_zeit = jetzt;
        k.gehaltene_tasten.emplace_back(hid, gesendet);
        // Flips the expected state at once; taste_senden then reports it right after the key.
        if (gesendet == HID_FESTSTELL) k.feststell_soll ^= 1;
        return gesendet;
    }
    k.gedrueckt.erase(hid);
    for (auto it = k.gehaltene_tasten.begin(); it != k.gehaltene_tasten.end(); ++it)
        if (it->first == hid) {
            // The release uses the code of the press, even if the swap changed meanwhile. Left
            // Control sent as 227 is released as 227; otherwise it would stay down at the host.
            const uint16_t gesendet = it->second;
            k.gehaltene_tasten.erase(it);
            return gesendet;
        }
    return getauscht(k, hid);
}

uint32_t tasten_zusatzbits(const Eingabekanal& k, uint16_t hid, uint32_t fensterbits) {
    uint32_t c = 0;
    // Physically held Command keys and the right Option key are added from the key record,
    // whatever the window reports.
    if (k.gedrueckt.contains(227) || k.gedrueckt.contains(231)) c = 8;
    if (k.gedrueckt.contains(230)) c += 4;
    // Without a swap, and for Print Screen, the window's bits stand as they are. With the swap,
    // left Control and Shift give window bits 3: 3 & 5 leaves 1, the held code 227 adds 8, and the
    // result is 9.
    if (hid == HID_DRUCK || !k.tausch_aktiv) return fensterbits | c;
    // Shift and Option from the window, Control and Command from the swapped keys.
    return (fensterbits & 5) | (c & 4) | (bits_der_gehaltenen(k, false) & 10);
}

void taste_senden(Eingabekanal& k, uint16_t hid, bool unten, uint8_t flags, uint32_t zusatz) {
    Bytes n;
    ByteSchreiber s(n);
    if (hid_form(k)) {
        s.u16le(hid);
        s.u8(unten ? 1 : 0);
        // Bit 0 marks a repeat and the keyboard type starts at bit 1: a repeat on type 1 gives 3.
        s.u8(static_cast<uint8_t>(flags | (k.tastaturtyp << 1)));
        s.u32le(zusatz);
        s.u32le(++k.tastenfolge);
    } else {
        auto vk = hid_zu_mac(k.tastaturtyp, hid);
        // Returns before the counter rises, so a key without a Mac code leaves no gap in the
        // sequence.
        if (!vk) return;
        s.u16le(*vk);
        s.u8(unten ? 1 : 0);
        s.u8(flags);
        s.u32le(zusatz);
        if (k.tastenleitung) s.u32le(++k.tastenfolge);
    }
    eingabe_senden(k, draht::IN_TASTE, n);
    // The host learns the new Caps Lock state at once.
    if (unten && flags == 0 && hid == HID_FESTSTELL && k.tastenleitung) tastenstand_senden(k, k.uhr());
}

void tastenstand_senden(Eingabekanal& k, Monoton::time_point jetzt) {
    const uint32_t folge = ++k.tastenfolge;
    k.tastenstand_zeit = jetzt;
    // Marks the state as reported, so the next check stays quiet until something changes or the
    // interval ends.
    k.feststell_gemeldet = k.feststell_soll;
    std::vector<uint16_t> codes;
    uint8_t flags = k.feststell_soll;
    if (hid_form(k)) {
        for (const auto& [p, s] : k.gehaltene_tasten) codes.push_back(s);
        flags = static_cast<uint8_t>(flags | (k.tastaturtyp << 1));
    } else {
        for (const auto& [p, s] : k.gehaltene_tasten)
            if (auto vk = hid_zu_mac(k.tastaturtyp, s)) codes.push_back(*vk);
    }
    // Keys beyond the limit are left out, latest pressed first, as the list is in press order. The
    // limit must fit in one byte. Three keys make 8 + 6 = 14 bytes.
    const size_t anzahl = std::min(codes.size(), TASTENSTAND_HOECHSTENS);
    Bytes n;
    ByteSchreiber s(n);
    s.u32le(folge);
    s.u8(flags);
    s.u8(static_cast<uint8_t>(anzahl));
    s.u16le(0);
    for (size_t i = 0; i < anzahl; ++i) s.u16le(codes[i]);
    eingabe_senden(k, draht::IN_TASTENSTAND, n);
}

void tastenstand_pflegen(Eingabekanal& k, Monoton::time_point jetzt) {
    if (!k.tastenleitung || !eingabekanal_laeuft(k)) return;
    // A new input connection has heard nothing of this session's keys:
    // what was sent while none ran is lost, so it hears the whole state.
    if (k.kanalnummer != k.kanalnummer_gesehen) {
        k.kanalnummer_gesehen = k.kanalnummer;
        // 2 never equals the wanted state of 0 or 1, so the test at the end sends the state at
        // once, even with no key held.
        k.feststell_gemeldet = 2;
        const uint8_t an = k.feststelltaste_lesen() ? 1 : 0;
        if (k.feststell_gelesen == 2 || k.feststell_gelesen != an) {
            k.feststell_gelesen = an;
            k.feststell_soll = an;
        }
    }
    const bool faellig = !k.tastenstand_zeit || jetzt - *k.tastenstand_zeit >= TASTENSTAND_ABSTAND;
    if (k.feststell_gemeldet != k.feststell_soll || (!k.gehaltene_tasten.empty() && faellig))
        tastenstand_senden(k, jetzt);
}

void tasten_loslassen(Eingabekanal& k) {
    std::vector<uint16_t> liste;
    // Ordinary keys are listed before modifiers, so they go up while the modifiers are still down.
    // The codes are copied because both records are emptied before anything is sent.
    for (const auto& [p, s] : k.gehaltene_tasten)
        if (!ist_zusatz_hid(s)) liste.push_back(s);
    for (const auto& [p, s] : k.gehaltene_tasten)
        if (ist_zusatz_hid(s)) liste.push_back(s);
    k.gehaltene_tasten.clear();
    k.gedrueckt.clear();
    // One message releases everything, and the state message after it has an empty key list
    // because the records are already cleared.
    if (k.tastenleitung) {
        uint8_t n[4];
        u32le_setzen(n, ++k.tastenfolge);
        eingabe_senden(k, draht::IN_TASTEN_LOS, n);
        tastenstand_senden(k, k.uhr());
        return;
    }
    for (uint16_t hid : liste) taste_senden(k, hid, false, 0, 0);
}

bool tastenmodus_angeboten(const Eingabekanal& k, Tastenmodus modus) {
    if (!k.tastenleitung || !k.hostsystem_windows) return false;
    // Locking needs only a Windows host with the key line; any other mode also needs the
    // strg_alt_entf capability.
    return modus == Tastenmodus::WindowsSperren || k.strg_alt_entf;
}

bool tastenmodus_senden(Eingabekanal& k, Tastenmodus modus) {
    if (!tastenmodus_angeboten(k, modus)) return false;
    // A key still held here would stay held at the host across the lock
    // screen or the security screen.
    tasten_loslassen(k);
    uint8_t n[5];
    u32le_setzen(n, ++k.tastenfolge);
    n[4] = static_cast<uint8_t>(modus);
    eingabe_senden(k, IN_TASTENMODUS, n);
    // True means the request was passed to eingabe_senden, not that the host carried it out.
    return true;
}

}  // namespace vx
