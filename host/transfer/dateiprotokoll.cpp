/*
 * Encodes and checks the file-transfer records and words their states for the log. The offer check
 * is the core: it reads a record front to back, refuses at the first breach with a code and a
 * reason, and builds each entry's cleaned components, which the receiver later uses as file names.
 * It touches no file and keeps no state between calls, so it may run on any thread. The text
 * helpers below it also serve the messages of the check and of the receiver.
 */
#include "host/transfer/dateiprotokoll.h"

#include <cmath>
#include <cstdio>
#include <unordered_set>

#include "plattform/dateinamen.h"
#include "plattform/utf8.h"

using namespace vx;

VXDateiEintrag VXDateiEintrag::art_groesse_pfad(uint8_t art, uint64_t groesse, std::string pfad) {
    VXDateiEintrag e;
    e.art = art;
    e.groesse = groesse;
    e.pfad = std::move(pfad);
    return e;
}

uint32_t vx_datei_grenze(uint8_t art) {
    switch (art) {
        case draht::DATEI_ANGEBOT:
            return draht::ANGEBOT_MAX;
        case draht::DATEI_STUECK:
            return draht::STUECK_MAX;
        case draht::DATEI_ENDE:
        case draht::DATEI_QUITTUNG:
        case draht::IN_FAEHIGKEITEN:
            return 256;
        default:
            return 0;
    }
}

std::array<uint8_t, 4> vx_datei_faehigkeiten_kodieren(uint32_t wort) {
    // Lowest byte first whatever the machine's own order: 0x01020304 becomes 04 03 02 01.
    return {uint8_t(wort), uint8_t(wort >> 8), uint8_t(wort >> 16), uint8_t(wort >> 24)};
}

int vx_datei_faehigkeiten_lesen(const uint8_t* bytes, size_t laenge, uint32_t* wort) {
    // Bytes after the fourth are ignored, so a longer payload still yields its word.
    if (bytes == nullptr || laenge < 4 || wort == nullptr) return -1;
    *wort = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    return 0;
}

std::optional<Bytes> vx_datei_angebot_kodieren(uint32_t kennung, const std::vector<VXDateiEintrag>& liste) {
    std::vector<draht::Angebotseintrag> e;
    e.reserve(liste.size());
    // Only these three fields travel; source paths and cleaned components stay on this side.
    for (const VXDateiEintrag& x : liste) e.push_back({x.art, x.groesse, x.pfad});
    return draht::angebot_kodieren(kennung, e);
}

std::string vx_datei_bereinigen(std::string_view name) { return dateiname_bereinigen(name, Bereinigung::Empfaenger); }
std::string vx_datei_bereinigen_windows(std::string_view name) {
    return dateiname_bereinigen(name, Bereinigung::Sender);
}
std::string name_falten(std::string_view name) { return namensschluessel(name); }
std::string sendename_schluessel(std::string_view name) { return sendeschluessel(name); }

namespace {

std::string fmt(const char* f, auto... a) {
    // Output is cut at 511 characters. The arguments go straight to snprintf, so a std::string has
    // to be passed as c_str().
    char text[512];
    std::snprintf(text, sizeof text, f, a...);
    return text;
}

// Checks one path; empty when it passes.
std::string pfad_pruefen(std::string_view p) {
    if (!utf8_gueltig(p)) return "kein gueltiges UTF-8";
    if (p.find('\0') != std::string_view::npos) return "NUL im Pfad";
    if (p.find('\\') != std::string_view::npos) return "'\\' im Pfad";
    // front() needs a non-empty path; the caller has already refused length 0.
    if (p.front() == '/') return "absoluter Pfad";
    size_t stufen = 0;
    for (size_t anfang = 0;;) {
        // Without a further slash find gives npos, and the minimum turns that into the end of the
        // path. "a//b" and "a/" both reach an empty component and are refused.
        const size_t ende = std::min(p.find('/', anfang), p.size());
        const std::string_view t = p.substr(anfang, ende - anfang);
        if (++stufen > draht::STUFEN_MAX) return "mehr als 32 Stufen";
        if (t.empty()) return "leerer Bestandteil";
        if (t.size() > draht::BESTANDTEIL_MAX) return "Bestandteil ueber 255 Byte";
        if (t == "." || t == "..") return "Bestandteil '.' oder '..'";
        if (ende == p.size()) break;
        anfang = ende + 1;
    }
    return {};
}

}  // namespace

int vx_datei_angebot_lesen(const uint8_t* bytes, size_t laenge, uint32_t* kennung, uint64_t* gesamt,
                           std::vector<VXDateiEintrag>* eintraege, std::string* grund) {
    uint32_t id = 0;
    uint64_t summe_angesagt = 0;
    std::vector<VXDateiEintrag> liste;
    // Every way out passes through here, so the id and total read so far reach the caller on
    // refusal too, while entries are handed over only with code 0.
    auto ergebnis = [&](int code, std::string text) {
        if (kennung) *kennung = id;
        if (gesamt) *gesamt = summe_angesagt;
        if (grund) *grund = std::move(text);
        if (eintraege) *eintraege = code == 0 ? std::move(liste) : std::vector<VXDateiEintrag>{};
        return code;
    };
    if (bytes == nullptr) return ergebnis(4, "kein Angebot");
    ByteLeser l(ByteSpan(bytes, laenge));
    // Read ahead of the length checks so that the refusal of a short or oversized record can still
    // name its transfer.
    if (laenge >= 4) l.u32le(id);
    if (laenge < draht::ANGEBOT_KOPF) return ergebnis(4, fmt("Angebot zu kurz (%zu Byte)", laenge));
    if (laenge > draht::ANGEBOT_MAX) return ergebnis(2, "Angebot ueber 1 MiB");
    if (id == 0) return ergebnis(4, "Kennung 0");
    uint32_t anzahl = 0;
    l.u32le(anzahl);
    if (anzahl == 0) return ergebnis(4, "keine Eintraege");
    // Must stay before the reserve below, which allocates for as many entries as the record
    // claims.
    if (anzahl > draht::EINTRAEGE_MAX) return ergebnis(2, fmt("%u Eintraege, hoechstens %u", anzahl, draht::EINTRAEGE_MAX));
    l.u64le(summe_angesagt);
    if (summe_angesagt > draht::GESAMT_MAX)
        return ergebnis(2, mb_text(summe_angesagt) + ", hoechstens 4 GiB");

    std::unordered_set<std::string> ordner, schluessel;
    uint64_t summe = 0;
    liste.reserve(anzahl);
    for (uint32_t i = 0; i < anzahl; ++i) {
        uint8_t art = 0, frei = 0;
        uint16_t plaenge = 0;
        uint64_t groesse = 0;
        if (l.rest() < draht::EINTRAG_KOPF) return ergebnis(4, fmt("Eintrag %u abgeschnitten", i));
        l.u8(art);
        l.u8(frei);
        l.u16le(plaenge);
        l.u64le(groesse);
        if (art > 1) return ergebnis(4, fmt("Eintrag %u: Art %u", i, unsigned(art)));
        if (art == 1 && groesse != 0)
            return ergebnis(4, fmt("Eintrag %u: Ordner mit Groesse %llu", i, (unsigned long long)groesse));
        if (plaenge == 0 || plaenge > draht::PFAD_MAX) return ergebnis(4, fmt("Eintrag %u: Pfadlaenge %u", i, unsigned(plaenge)));
        ByteSpan roh;
        if (!l.bytes(plaenge, roh)) return ergebnis(4, fmt("Eintrag %u abgeschnitten", i));
        const std::string pfad(reinterpret_cast<const char*>(roh.data()), roh.size());
        if (std::string f = pfad_pruefen(pfad); !f.empty()) return ergebnis(4, fmt("Eintrag %u: %s", i, f.c_str()));
        const size_t letzter = pfad.rfind('/');
        // A parent has to come earlier and as a folder, since only folders enter the set. The
        // receiver creates entries in list order and relies on it: "a/b" needs a folder "a" before
        // it.
        if (letzter != std::string::npos && !ordner.contains(pfad.substr(0, letzter)))
            return ergebnis(4, fmt("Eintrag %u: Elternordner fehlt davor", i));
        if (art == 1) ordner.insert(pfad);
        VXDateiEintrag e = VXDateiEintrag::art_groesse_pfad(art, groesse, pfad);
        std::string bereinigt;
        for (size_t anfang = 0;;) {
            const size_t ende = std::min(pfad.find('/', anfang), pfad.size());
            // Cleaning works on single components, so the number of levels stays that of the
            // checked path.
            e.teile.push_back(name_nfc(vx_datei_bereinigen(std::string_view(pfad).substr(anfang, ende - anfang))));
            bereinigt += (bereinigt.empty() ? "" : "/") + e.teile.back();
            if (ende == pfad.size()) break;
            anfang = ende + 1;
        }
        // The key is built from the cleaned names, because those are created on disk: two paths
        // that differ on the wire but fall together after cleaning or folding would meet in one
        // file.
        if (!schluessel.insert(name_falten(bereinigt)).second) return ergebnis(4, fmt("Eintrag %u: doppelt", i));
        // The sum sticks at the maximum instead of wrapping. The announced total has passed its
        // limit check above, so a stuck sum cannot match it, whereas a wrapped one could.
        if (art == 0) summe = groesse > UINT64_MAX - summe ? UINT64_MAX : summe + groesse;
        liste.push_back(std::move(e));
    }
    if (l.rest() > 0) return ergebnis(4, fmt("%zu Byte nach dem letzten Eintrag", l.rest()));
    if (summe != summe_angesagt)
        return ergebnis(4, fmt("Summe der Groessen %llu statt %llu", (unsigned long long)summe,
                               (unsigned long long)summe_angesagt));
    return ergebnis(0, {});
}

// States 2 and 4 are also the codes the offer check returns; the receiver casts them directly, so
// the numbers must stay equal.
std::string zustand_text(uint8_t zustand) {
    switch (zustand) {
        case 2: return "zu gross oder zu viele Eintraege";
        case 3: return "zu wenig Platz";
        case 4: return "ungueltig";
        case 5: return "Schreibfehler";
        case 6: return "abgebrochen";
        default: return fmt("Zustand %d", int(zustand));
    }
}

std::string endegrund_text(uint8_t grund) {
    switch (grund) {
        case 1: return "abgebrochen";
        case 2: return "Lesefehler beim Sender";
        case 3: return "Zeitueberschreitung beim Sender";
        default: return fmt("Grund %d", int(grund));
    }
}

namespace {
// One decimal with a comma, rounded half away from zero, without locale.
std::string komma(double wert) {
    // Counts in whole tenths, then splits: 12.25 becomes 122.5, rounds to 123 and prints as
    // "12,3".
    const long long zehntel = std::llround(wert * 10.0);
    return std::to_string(zehntel / 10) + "," + std::to_string(std::llabs(zehntel % 10));
}
}  // namespace

// A megabyte is 1,000,000 bytes here, so 1073741824 bytes read "1073,7 MB".
std::string mb_text(uint64_t bytes) { return komma(double(bytes) / 1e6) + " MB"; }
std::string sekunden_text(double sekunden) { return komma(sekunden) + " s"; }
