/*
 * Chooses a display mode that suits the client's screen and keeps track of how to get back to the
 * original one. A wish is read from its message, matched against the host's modes and turned into
 * at most two orders plus a report. The planning functions change no display and no state: the
 * caller carries out the orders and confirms them, and only a confirmed order updates the control
 * state. A small text note holds the original and the set mode on disk, so they can still be read
 * after a crash.
 */
#include "host/kodierung/aufloesung.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "draht/hostmeldungen.h"
#include "plattform/dateilesen.h"

namespace vx::host {

namespace {

// Refresh rates are in millihertz, so this is 1 Hz: 59940 and 60000 count as the same rate.
constexpr uint32_t HZ_TOLERANZ = 1000;
constexpr size_t MERKZETTEL_HOECHSTENS = 4096;

// Compares first, because an unsigned difference would wrap when b is larger.
uint32_t abstand(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

bool hz_nah(uint32_t a, uint32_t b) { return abstand(a, b) <= HZ_TOLERANZ; }

// The point size, or the pixel size for a mode without one.
uint64_t punkt_b(const Anzeigemodus& m) { return m.punkt_breite ? m.punkt_breite : m.breite; }
uint64_t punkt_h(const Anzeigemodus& m) { return m.punkt_hoehe ? m.punkt_hoehe : m.hoehe; }

bool seitenverhaeltnis_gleich(const AufloesungsWunsch& w, const Anzeigemodus& m) {
    // Cross-multiplying avoids fractions, and 64 bits hold the products. The ratios may differ by
    // 1 percent: for a wish of 1920x1080, a mode of 1366x768 gives 1474560 against 1475280 and
    // passes, while 1680x1050 gives 2016000 against 1814400 and fails.
    uint64_t a = uint64_t(w.breite) * m.hoehe, b = uint64_t(w.hoehe) * m.breite;
    return (a > b ? a - b : b - a) * 100 <= a;
}

// The target pixel size and its reason (4: none).
int zielgroesse(std::span<const Anzeigemodus> modi, const AufloesungsWunsch& w, uint32_t& b, uint32_t& h) {
    // An exact match wins at once, whatever other modes exist; the return value is the reason code
    // that vx_au_grund_text translates.
    for (const Anzeigemodus& m : modi)
        if (m.breite == w.breite && m.hoehe == w.hoehe) {
            b = m.breite;
            h = m.hoehe;
            return 0;
        }
    const Anzeigemodus* best = nullptr;
    for (const Anzeigemodus& m : modi) {
        // A mode larger than the wish in either direction is out, so the picture never exceeds the
        // client's pixels.
        if (m.breite > w.breite || m.hoehe > w.hoehe || m.breite == 0 || !seitenverhaeltnis_gleich(w, m)) continue;
        uint64_t f = uint64_t(m.breite) * m.hoehe, bf = best ? uint64_t(best->breite) * best->hoehe : 0;
        // The largest area wins, and the wider mode on a tie.
        if (!best || f > bf || (f == bf && m.breite > best->breite)) best = &m;
    }
    if (!best) return 4;
    b = best->breite;
    h = best->hoehe;
    return 1;
}

// The refresh among the modes of the target size.
uint32_t zielfrequenz(const std::vector<Anzeigemodus>& groesse, const Anzeigemodus& basis,
                      const AufloesungsWunsch& w) {
    const Anzeigemodus* nah = nullptr;
    for (const Anzeigemodus& m : groesse)
        if (hz_nah(m.mhz, basis.mhz) && (!nah || abstand(m.mhz, basis.mhz) < abstand(nah->mhz, basis.mhz))) nah = &m;
    // The host's own refresh is kept when the client names none or asks for no more than that plus
    // 1 Hz. The sum is 64-bit because the wish and the mode can hold any 32-bit value.
    if (nah && (w.mhz == 0 || uint64_t(w.mhz) <= uint64_t(basis.mhz) + HZ_TOLERANZ)) return nah->mhz;
    uint32_t hoechste = 0;
    for (const Anzeigemodus& m : groesse) hoechste = std::max(hoechste, m.mhz);
    if (w.mhz == 0) return hoechste;
    // The client wants more than the base offers: the lowest rate that reaches the wish is enough,
    // else the highest there is. With a base of 60000, modes at 60000, 120000 and 144000 and a
    // wish of 120000, the result is 120000.
    std::optional<uint32_t> niedrigste;
    for (const Anzeigemodus& m : groesse)
        if (uint64_t(m.mhz) + HZ_TOLERANZ >= w.mhz && (!niedrigste || m.mhz < *niedrigste)) niedrigste = m.mhz;
    return niedrigste ? *niedrigste : hoechste;
}

// Writes the form that modus_lesen reads back, such as 3840x2160@60000/1920x1080; the part after
// the slash is left out when the mode has no point size.
void modus_schreiben(std::string& s, const Anzeigemodus& m) {
    char t[80];
    if (m.punkt_breite || m.punkt_hoehe)
        std::snprintf(t, sizeof t, "%ux%u@%u/%ux%u", m.breite, m.hoehe, m.mhz, m.punkt_breite, m.punkt_hoehe);
    else
        std::snprintf(t, sizeof t, "%ux%u@%u", m.breite, m.hoehe, m.mhz);
    s += t;
}

// A decimal u32 at the front of `t`, advancing it.
bool zahl(std::string_view& t, uint32_t& aus) {
    size_t i = 0;
    // Ten digits at most keep the 64-bit sum from overflowing, and 4294967296 is then refused as
    // too large. An eleventh digit stays in the text and fails the next check there.
    uint64_t w = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9' && i < 10) w = w * 10 + uint64_t(t[i++] - '0');
    if (i == 0 || w > 0xFFFFFFFF) return false;
    aus = uint32_t(w);
    t.remove_prefix(i);
    return true;
}

bool zeichen(std::string_view& t, char c) {
    // A mismatch consumes nothing, so an optional character can be probed.
    if (t.empty() || t[0] != c) return false;
    t.remove_prefix(1);
    return true;
}

std::optional<Anzeigemodus> modus_lesen(std::string_view t) {
    Anzeigemodus m;
    if (!zahl(t, m.breite) || !zeichen(t, 'x') || !zahl(t, m.hoehe) || !zeichen(t, '@') || !zahl(t, m.mhz))
        return std::nullopt;
    // The point size may be missing, but after a slash it must be complete.
    if (zeichen(t, '/') && (!zahl(t, m.punkt_breite) || !zeichen(t, 'x') || !zahl(t, m.punkt_hoehe)))
        return std::nullopt;
    // Leftover text makes the whole mode invalid.
    if (!t.empty()) return std::nullopt;
    return m;
}

std::string_view zeile_trimmen(std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '\r')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r')) t.remove_suffix(1);
    return t;
}

}  // namespace

bool modus_gleich(const Anzeigemodus& a, const Anzeigemodus& b) {
    // A mode without a point size equals one whose point size is its pixel size. Because of the
    // tolerance, equality does not carry over: 59000 matches 60000 and 60000 matches 61000, but
    // 59000 does not match 61000.
    return a.breite == b.breite && a.hoehe == b.hoehe && punkt_b(a) == punkt_b(b) && punkt_h(a) == punkt_h(b) &&
           hz_nah(a.mhz, b.mhz);
}

std::string vx_au_modus_text(const Anzeigemodus& m) {
    if (m.breite == 0 || m.hoehe == 0) return "?";
    char t[64];
    if (m.mhz == 0) {
        std::snprintf(t, sizeof t, "%ux%u", m.breite, m.hoehe);
        return t;
    }
    char hz[24];
    // Whole hertz are printed without a fraction. Otherwise two decimals are cut back: 59940 gives
    // 59.94, 59900 gives 59.9, and 59999 rounds to 60.00 and ends as 60. The point stops the loop,
    // so zeros before it survive.
    if (m.mhz % 1000 == 0) {
        std::snprintf(hz, sizeof hz, "%u", m.mhz / 1000);
    } else {
        std::snprintf(hz, sizeof hz, "%.2f", m.mhz / 1000.0);
        size_t n = std::strlen(hz);
        while (n > 0 && hz[n - 1] == '0') hz[--n] = '\0';
        if (n > 0 && hz[n - 1] == '.') hz[--n] = '\0';
    }
    std::snprintf(t, sizeof t, "%ux%u @ %s Hz", m.breite, m.hoehe, hz);
    return t;
}

const char* vx_au_grund_text(int grund) {
    // The position is the reason code used throughout this code and in the report, so the order
    // must not change.
    static constexpr const char* TEXTE[] = {
        "genau die Pixel des Clients",
        "groesster Modus mit demselben Seitenverhaeltnis",
        "der Client will es nicht",
        "der Host laeuft schon so",
        "kein passender Modus",
        "das System lehnte das Umstellen ab",
        "auf diesem Host nicht moeglich",
        "der Client kennt seine Bildschirmgroesse nicht",
    };
    return grund >= 0 && grund <= 7 ? TEXTE[grund] : "unbekannt";
}

bool vx_au_wunsch_lesen(ByteSpan daten, AufloesungsWunsch& aus) {
    ByteLeser r(daten);
    uint8_t version = 0, anpassen = 0;
    AufloesungsWunsch w;
    // Twelve bytes: version, switch, two skipped bytes, width and height as u16, refresh as u32.
    // Longer messages are accepted, and the output is written only after a complete read.
    if (daten.size() < 12 || !r.u8(version) || version != 1 || !r.u8(anpassen) || !r.ueberspringen(2) ||
        !r.u16le(w.breite) || !r.u16le(w.hoehe) || !r.u32le(w.mhz))
        return false;
    w.anpassen = anpassen != 0;
    aus = w;
    return true;
}

// Narrows the modes in three steps: pixel size, then refresh, then point size. The result is a
// reason code, and aus is filled only when gewaehlt is true.
int vx_au_waehlen(std::span<const Anzeigemodus> modi, const Anzeigemodus& basis, const Anzeigemodus& jetzt,
                  const AufloesungsWunsch& w, Anzeigemodus& aus, bool& gewaehlt) {
    gewaehlt = false;
    if (!w.anpassen) return 2;
    if (w.breite == 0 || w.hoehe == 0) return 7;
    if (modi.empty()) return 4;
    uint32_t b = 0, h = 0;
    int grund = zielgroesse(modi, w, b, h);
    if (grund == 4) return 4;
    std::vector<Anzeigemodus> groesse;
    for (const Anzeigemodus& m : modi)
        if (m.breite == b && m.hoehe == h) groesse.push_back(m);
    uint32_t mhz = zielfrequenz(groesse, basis, w);
    const Anzeigemodus* best = nullptr;
    uint64_t best_abstand = 0;
    for (const Anzeigemodus& m : groesse) {
        if (m.mhz != mhz) continue;
        // Among equal pixels and refresh, the point size closest to the base keeps the scaling
        // familiar. With base points of 1920x1080, a mode with the same points has distance 0 and
        // one with 3840x2160 points has 3000. On a tie the larger point width wins.
        uint64_t d = uint64_t(abstand(uint32_t(punkt_b(m)), uint32_t(punkt_b(basis)))) +
                     abstand(uint32_t(punkt_h(m)), uint32_t(punkt_h(basis)));
        if (!best || d < best_abstand || (d == best_abstand && punkt_b(m) > punkt_b(*best))) {
            best = &m;
            best_abstand = d;
        }
    }
    if (!best) return 4;
    // The base steers the choice, but whether anything is left to do depends on the mode running
    // now.
    if (modus_gleich(*best, jetzt)) return 3;
    aus = *best;
    gewaehlt = true;
    return grund;
}

int vx_au_steuerung_wunsch(const AufloesungsSteuerung& st, const std::string& geraet,
                           std::span<const Anzeigemodus> modi, const Anzeigemodus& jetzt, const AufloesungsWunsch& w,
                           bool erlaubt, std::array<AufloesungsAuftrag, 2>& a, AufloesungsBericht& bericht) {
    // Counts the orders written to a. Two is the limit: a return on the old device and a setting
    // on the new one. On the same device it is one at most.
    int n = 0;
    const bool hier = st.aktiv && st.geraet == geraet;
    Anzeigemodus basis = jetzt;
    auto zurueck = [&](const std::string& g) { a[size_t(n++)] = {AUFTRAG_ZURUECK, g, st.original, st.original, 0}; };
    if (st.aktiv && !hier) zurueck(st.geraet);
    if (hier) {
        // Choosing from the original mode, not the adjusted one, keeps repeated wishes from
        // drifting away from it.
        basis = st.original;
        if (!erlaubt) {
            // An adjustment already in force stays and is reported as such, with no order for this
            // device.
            bericht = {1, st.grund, st.original, jetzt};
            return n;
        }
    }
    if (!erlaubt) {
        bericht = {0, 6, basis, jetzt};
        return n;
    }
    Anzeigemodus gewaehlt_modus;
    bool gewaehlt = false;
    int grund = vx_au_waehlen(modi, basis, jetzt, w, gewaehlt_modus, gewaehlt);
    // When the best choice is the original itself, a return is ordered instead of a setting, so
    // the state ends as not adjusted.
    if (gewaehlt && hier && modus_gleich(gewaehlt_modus, st.original)) {
        zurueck(geraet);
        bericht = {0, 3, st.original, st.original};
    } else if (!gewaehlt && grund == 3) {
        // Already running as wished: an earlier adjustment keeps the reason it was made for.
        bericht = hier ? AufloesungsBericht{1, st.grund, st.original, jetzt} : AufloesungsBericht{0, 3, jetzt, jetzt};
    } else if (!gewaehlt) {
        // Without a usable choice an earlier adjustment is undone, and the report names the
        // original as the running mode.
        if (hier) zurueck(geraet);
        bericht = {0, uint8_t(grund), basis, basis};
    } else {
        // basis travels along as the mode to return to, so a second setting on the same device
        // still remembers the first original.
        a[size_t(n++)] = {AUFTRAG_SETZEN, geraet, gewaehlt_modus, basis, uint8_t(grund)};
        bericht = {1, uint8_t(grund), basis, gewaehlt_modus};
    }
    return n;
}

bool vx_au_steuerung_ohne_zuschauer(const AufloesungsSteuerung& st, AufloesungsAuftrag& aus) {
    if (!st.aktiv) return false;
    aus = {AUFTRAG_ZURUECK, st.geraet, st.original, st.original, 0};
    return true;
}

void vx_au_steuerung_bestaetigen(AufloesungsSteuerung& st, const AufloesungsAuftrag& a, bool gelungen) {
    // A failed order leaves the state as it was, so a return that failed can be ordered again.
    if (!gelungen) return;
    if (a.art == AUFTRAG_SETZEN) {
        st = {1, a.geraet, a.original, a.ziel, a.grund};
    } else if (a.art == AUFTRAG_ZURUECK && st.aktiv && a.geraet == st.geraet) {
        st = {};
    }
}

size_t vx_au_meldung_kodieren(const AufloesungsBericht& b, uint8_t* aus) {
    // The message has 16 bits per side, so larger sizes are sent as 65535 instead of wrapping.
    auto u16 = [](uint32_t w) { return uint16_t(std::min<uint32_t>(w, 0xFFFF)); };
    auto felder = [&](const Anzeigemodus& m) { return draht::Modusfelder{u16(m.breite), u16(m.hoehe), m.mhz}; };
    Bytes m;
    ByteSchreiber s(m);
    draht::aufloesungsmeldung_schreiben(s, {b.angepasst != 0, b.grund, felder(b.vorher), felder(b.nachher)});
    // The caller's buffer must hold the whole message, since its size is not passed in.
    std::memcpy(aus, m.data(), m.size());
    return m.size();
}

std::string vx_au_merkzettel_text(const Merkzettel& m) {
    // Cut to the length the reader accepts. Line breaks become spaces, since a break in the name
    // would start a new line in the note and could pass for another key.
    std::string geraet = m.geraet.substr(0, GERAET_LAENGE);
    std::replace(geraet.begin(), geraet.end(), '\n', ' ');
    std::replace(geraet.begin(), geraet.end(), '\r', ' ');
    std::string s = "# Vexandrial: Aufloesung vor dem Anpassen\ngeraet=" + geraet + "\noriginal=";
    modus_schreiben(s, m.original);
    s += "\ngesetzt=";
    modus_schreiben(s, m.gesetzt);
    s += "\n";
    return s;
}

std::optional<Merkzettel> vx_au_merkzettel_lesen(std::string_view text) {
    std::optional<std::string> geraet;
    std::optional<Anzeigemodus> original, gesetzt;
    while (!text.empty()) {
        size_t ende = text.find('\n');
        std::string_view zeile = text.substr(0, ende);
        // The last line may lack its line break; then the rest of the text is used up and the loop
        // ends.
        text.remove_prefix(ende == std::string_view::npos ? text.size() : ende + 1);
        if (!zeile.empty() && zeile[0] == '#') continue;
        size_t gleich = zeile.find('=');
        // Lines without an equals sign and unknown keys are skipped. A repeated key replaces the
        // earlier value, even when the later mode cannot be read.
        if (gleich == std::string_view::npos) continue;
        std::string_view schluessel = zeile_trimmen(zeile.substr(0, gleich)),
                         wert = zeile_trimmen(zeile.substr(gleich + 1));
        if (schluessel == "geraet") geraet = std::string(wert);
        else if (schluessel == "original") original = modus_lesen(wert);
        else if (schluessel == "gesetzt") gesetzt = modus_lesen(wert);
    }
    // All three values are needed; a partial note counts as none.
    if (!geraet || geraet->empty() || geraet->size() > GERAET_LAENGE || !original || !gesetzt) return std::nullopt;
    return Merkzettel{*geraet, *original, *gesetzt};
}

// Writes the text to a neighbouring file, flushes it and renames it over the target, so the path
// holds either the old note or the full new one.
Schreibfolge merkzettel_schreiben(const std::string& pfad, const Merkzettel& m, std::string& fehler) {
    size_t strich = pfad.rfind('/');
    // A bare file name or one directly under the root needs no folder. Otherwise only the last
    // level is created, and its parent must exist.
    if (strich != std::string::npos && strich > 0) {
        std::string ordner = pfad.substr(0, strich);
        if (::mkdir(ordner.c_str(), 0700) != 0 && errno != EEXIST) {
            fehler = std::strerror(errno);
            return Schreibfolge::OeffnenScheitert;
        }
    }
    std::string neu = pfad + ".neu";
    // Leftovers of an earlier attempt are emptied, and a symbolic link at this name is refused.
    int fd = ::open(neu.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        fehler = std::strerror(errno);
        return Schreibfolge::OeffnenScheitert;
    }
    std::string text = vx_au_merkzettel_text(m);
    bool gut = ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && ::fsync(fd) == 0;
    // close stands first, so the descriptor is closed even after a failed write.
    gut = ::close(fd) == 0 && gut;
    if (!gut || ::rename(neu.c_str(), pfad.c_str()) != 0) {
        ::unlink(neu.c_str());
        return Schreibfolge::Scheitert;
    }
    return Schreibfolge::Gut;
}

std::optional<std::string> merkzettel_laden(const std::string& pfad, bool& unlesbar) {
    std::string text;
    const Gelesen g = datei_begrenzt_lesen(pfad, MERKZETTEL_HOECHSTENS, text, {.verknuepfung_folgen = false});
    // A missing note is the normal case and not an error; other read failures are reported as
    // unreadable.
    unlesbar = g.stand != Lesestand::Ok && g.stand != Lesestand::Fehlt;
    if (g.stand != Lesestand::Ok) return std::nullopt;
    return text;
}

bool vx_au_nach_absturz(const Anzeigemodus& laeuft, const Anzeigemodus& gesetzt) {
    // False once the display has moved to some other mode since the note was written.
    return modus_gleich(laeuft, gesetzt);
}

}  // namespace vx::host
