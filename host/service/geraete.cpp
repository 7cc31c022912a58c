/*
 * Keeps the list of known devices in a text file, one line per key with a date and a name. The
 * list methods of `BekannteGeraete` read the file afresh under `sperre_`, act on that copy and
 * write the whole list back if it changed. Log lines, display updates and the removal hook are
 * collected in a `Nachlauf` and run after the lock is released. A list that cannot be read or
 * parsed counts as damaged: no key is known then, and entries are neither added nor removed until
 * it is reset. The `vx_zugang_` functions at the end forward to one shared instance.
 */
#include "host/service/geraete.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

#include "draht/draht.h"
#include "host/basis/hostdatei.h"
#include "host/service/kanal.h"
#include "host/service/vorstellung.h"
#include "host/service/zugang.h"
#include "host/ui/oberflaeche.h"

namespace vx::host {

namespace {

// Read limit in bytes for both the current and the old list. A line written with a full 40-byte
// name takes 119 bytes, so about 8,800 such devices fit.
constexpr size_t LISTE_MAX = 1048576;
constexpr const char* LISTENNAME = "host-devices.txt";
constexpr const char* ALTE_LISTE = "authorized.txt";

bool leer(char c) { return c == ' ' || c == '\t'; }

int hexwert(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads only the first 2 * bytes characters and ignores what follows, so callers check the
// character after the key themselves. On a bad digit `aus` may already be partly filled.
bool hex_lesen(std::string_view text, uint8_t* aus, size_t bytes) {
    if (text.size() < 2 * bytes) return false;
    for (size_t i = 0; i < bytes; ++i) {
        int hoch = hexwert(text[2 * i]), tief = hexwert(text[2 * i + 1]);
        if (hoch < 0 || tief < 0) return false;
        // The shift binds tighter than the or: "a3" gives 10 << 4 | 3 = 163.
        aus[i] = static_cast<uint8_t>(hoch << 4 | tief);
    }
    return true;
}

bool ziffern(std::string_view t) {
    for (char c : t)
        if (c < '0' || c > '9') return false;
    return true;
}

// yyyy-mm-dd with month 01..12 and day 01..31 (not checked against the month).
bool datum_gueltig(std::string_view d) {
    // Length and dashes come first, so the fixed positions used below exist. A date such as
    // 2024-02-31 passes.
    if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
    if (!ziffern(d.substr(0, 4)) || !ziffern(d.substr(5, 2)) || !ziffern(d.substr(8, 2))) return false;
    int monat = (d[5] - '0') * 10 + (d[6] - '0');
    int tag = (d[8] - '0') * 10 + (d[9] - '0');
    return monat >= 1 && monat <= 12 && tag >= 1 && tag <= 31;
}

size_t leer_ueberspringen(std::string_view z, size_t i) {
    while (i < z.size() && leer(z[i])) ++i;
    return i;
}

// Calls `zeile` for every line (line feed, one carriage return before it
// removed); stops when it returns false.
template <typename F>
bool zeilen_durchgehen(std::string_view text, F zeile) {
    // Empty text makes no call and returns true. A line feed at the very end adds no empty last
    // line, while "a\n\nb" yields "a", "" and "b".
    while (!text.empty()) {
        size_t ende = text.find('\n');
        std::string_view z = text.substr(0, ende);
        text = ende == std::string_view::npos ? std::string_view{} : text.substr(ende + 1);
        if (!z.empty() && z.back() == '\r') z.remove_suffix(1);
        if (!zeile(z)) return false;
    }
    return true;
}

// Both list readers and `eintragen` build entries here, so a name is cleaned the same way whether
// it comes from a file or from a caller. Zeroing the entry first leaves unused date bytes at zero.
Geraeteeintrag eintrag_bauen(const uint8_t schluessel[32], std::string_view name, std::string_view datum) {
    Geraeteeintrag e{};
    std::memcpy(e.schluessel, schluessel, 32);
    e.geraete_id = vx_zugang_id(schluessel);
    vx_zugang_name_saeubern(name.data(), name.size(), e.name, draht::NAME_MAX_BYTES);
    std::memcpy(e.datum, datum.data(), std::min<size_t>(datum.size(), 10));
    return e;
}

bool enthalten(const std::vector<Geraeteeintrag>& liste, const uint8_t schluessel[32]) {
    for (const auto& e : liste)
        if (std::memcmp(e.schluessel, schluessel, 32) == 0) return true;
    return false;
}

// A word of four groups of four hex digits joined by '-': an old fingerprint.
bool alter_fingerabdruck(std::string_view w) {
    if (w.size() != 19) return false;
    for (size_t i = 0; i < 19; ++i) {
        // In 19 characters the dashes sit at indexes 4, 9 and 14, where i % 5 is 4; the other
        // positions must be hex digits.
        if (i % 5 == 4 ? w[i] != '-' : hexwert(w[i]) < 0) return false;
    }
    return true;
}

// Formats in local time. The longest format used here, the suffix for a damaged list, gives 23
// characters and so fits the buffer with its terminator.
std::string datumstext(std::time_t t, const char* format) {
    std::tm ortszeit{};
    localtime_r(&t, &ortszeit);
    char puffer[32];
    std::strftime(puffer, sizeof puffer, format, &ortszeit);
    return puffer;
}

std::string dateiname(const std::string& pfad) {
    size_t schnitt = pfad.rfind('/');
    return schnitt == std::string::npos ? pfad : pfad.substr(schnitt + 1);
}

}  // namespace

// Strict reader: one bad line rejects the whole list with nullopt, so a damaged file is never
// taken for a shorter list. Empty text is a valid empty list.
std::optional<std::vector<Geraeteeintrag>> geraeteliste_lesen(std::string_view text) {
    std::vector<Geraeteeintrag> liste;
    bool ok = zeilen_durchgehen(text, [&](std::string_view z) {
        // Checked before the comment test, so a zero byte rejects the list even inside a line
        // starting with '#'.
        if (z.find('\0') != std::string_view::npos) return false;
        size_t erstes = leer_ueberspringen(z, 0);
        if (erstes == z.size() || z[erstes] == '#') return true;
        // 75 is the shortest device line: 64 hex digits, one blank and a 10-character date.
        // Leading blanks are allowed only before comments and on blank lines.
        if (z.size() < 75 || leer(z[0])) return false;
        uint8_t schluessel[32];
        if (!hex_lesen(z, schluessel, 32) || !leer(z[64])) return false;
        size_t i = leer_ueberspringen(z, 65);
        // `i` cannot pass the end of the line, so the subtraction does not wrap. With extra blanks
        // the 75 characters checked above may not hold a full date, hence the second length check.
        if (z.size() - i < 10 || !datum_gueltig(z.substr(i, 10))) return false;
        std::string_view datum = z.substr(i, 10);
        i += 10;
        std::string_view name;
        if (i < z.size()) {
            // The date must end the line or be followed by a blank, so "2024-05-01x" rejects the
            // list.
            if (!leer(z[i])) return false;
            name = z.substr(leer_ueberspringen(z, i));
        }
        // For a repeated key the first line wins; later ones are dropped without an error.
        if (!enthalten(liste, schluessel)) liste.push_back(eintrag_bauen(schluessel, name, datum));
        return true;
    });
    if (!ok) return std::nullopt;
    return liste;
}

std::string geraeteliste_schreiben(const std::vector<Geraeteeintrag>& liste) {
    std::string text;
    // 119 is the longest line: 64 hex digits, 2 blanks, 10 for the date, 2 blanks, 40 for the name
    // and the line feed.
    text.reserve(liste.size() * 119);
    for (const auto& e : liste) {
        char hex[65];
        // Each call writes two digits and a terminator that the next call overwrites. The last one
        // starts at index 62 and ends at 64, the final byte of the buffer.
        for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", e.schluessel[i]);
        text.append(hex, 64);
        text.append("  ");
        text.append(e.datum, strnlen(e.datum, 10));
        text.append("  ");
        text.append(e.name[0] ? e.name : "?", e.name[0] ? strnlen(e.name, 40) : 1);
        text.push_back('\n');
    }
    return text;
}

// Lenient counterpart to `geraeteliste_lesen`: unusable lines are skipped instead of rejecting the
// list. The old format is read without a date, so each entry gets the one passed in.
std::vector<Geraeteeintrag> alte_liste_lesen(std::string_view text, const char* datum) {
    std::vector<Geraeteeintrag> liste;
    zeilen_durchgehen(text, [&](std::string_view z) {
        uint8_t schluessel[32];
        if (z.size() < 64 || z.find('\0') != std::string_view::npos || !hex_lesen(z, schluessel, 32) ||
            (z.size() > 64 && !leer(z[64])))
            return true;  // not a device line: skipped silently
        // A line of exactly 64 characters leaves `i` at its end; the rest is then empty and the
        // fingerprint becomes the name below.
        size_t i = leer_ueberspringen(z, 64);
        size_t wortende = i;
        while (wortende < z.size() && !leer(z[wortende])) ++wortende;
        // The word after the key is dropped only if it has the shape of an old fingerprint;
        // otherwise it is the start of the name.
        if (alter_fingerabdruck(z.substr(i, wortende - i))) i = leer_ueberspringen(z, wortende);
        std::string name = name_saeubern(z.substr(i), draht::NAME_MAX_BYTES);
        if (name.empty()) {
            char abdruck[24];
            vx_fingerprint(schluessel, abdruck);
            name = abdruck;
        }
        if (!enthalten(liste, schluessel)) liste.push_back(eintrag_bauen(schluessel, name, datum));
        return true;
    });
    return liste;
}

std::string BekannteGeraete::heute() { return datumstext(vorgabe_.uhr(), "%Y-%m-%d"); }

void BekannteGeraete::entfernt_setzen(std::function<void(const uint8_t*)> haken) {
    std::lock_guard l(sperre_);
    haken_ = std::move(haken);
}

// The caller must hold `sperre_`, since this compares and updates `beschaedigt_`. Messages go into
// `nach` rather than out directly.
BekannteGeraete::Liste BekannteGeraete::lesen_gesperrt(Nachlauf& nach) {
    Liste liste;
    auto pfad = vorgabe_.pfad(LISTENNAME);
    // Damaged until shown otherwise: a missing path, a failed read and a parse error all keep this
    // value. Only a missing file or a fully parsed one clears it.
    liste.beschaedigt = true;
    if (pfad) {
        liste.pfad = *pfad;
        std::string text;
        Gelesen g = datei_begrenzt_lesen(*pfad, LISTE_MAX, text);
        if (g.stand == Lesestand::Fehlt) {
            liste.beschaedigt = false;
        } else if (g.stand == Lesestand::Ok) {
            auto gelesen = geraeteliste_lesen(text);
            if (gelesen) {
                liste.eintraege = std::move(*gelesen);
                liste.beschaedigt = false;
            }
        }
    }
    // Logged only on the change from intact to damaged; otherwise each lookup would repeat the
    // line while the file stays broken.
    if (liste.beschaedigt && !beschaedigt_)
        nach.zeilen.push_back(
            "Geraeteliste host-devices.txt nicht lesbar oder beschaedigt - niemand gilt als bekannt, jedes "
            "Geraet braucht Passwort oder Zulassen; die Datei bleibt unangetastet");
    if (liste.beschaedigt != beschaedigt_) nach.anzeige = true;  // the menu offers or drops the reset
    beschaedigt_ = liste.beschaedigt;
    return liste;
}

int BekannteGeraete::schreiben(const std::string& pfad, const std::vector<Geraeteeintrag>& liste) {
    return datei_atomar_schreiben(pfad, geraeteliste_schreiben(liste)) == 0 ? 0 : -1;
}

// Must be called without `sperre_` held, because it takes the lock itself to copy the hook. The
// hook then runs unlocked, so it may call back into this class. It gets a null pointer when no
// single key was named.
void BekannteGeraete::ausfuehren(Nachlauf& nach) {
    for (const auto& z : nach.zeilen) zugang_melden("%s", z.c_str());
    if (nach.anzeige && vorgabe_.zustand_geaendert) vorgabe_.zustand_geaendert();
    if (nach.haken) {
        std::function<void(const uint8_t*)> haken;
        {
            std::lock_guard l(sperre_);
            haken = haken_;
        }
        if (haken) haken(nach.haken_schluessel ? nach.haken_schluessel->data() : nullptr);
    }
}

// Read, work and write happen under one lock, so two changes from this process cannot overwrite
// each other. `arbeit` must not call a method that takes `sperre_`; anything with outside effects
// belongs in its `Nachlauf`.
template <typename F>
int BekannteGeraete::mit_liste(F arbeit) {
    Nachlauf nach;
    int ergebnis;
    {
        std::lock_guard l(sperre_);
        Liste liste = lesen_gesperrt(nach);
        ergebnis = arbeit(liste, nach);
    }
    ausfuehren(nach);
    return ergebnis;
}

// Returns 1 for a listed key, 0 for an unlisted one and -1 for a damaged list. `name_out` may be
// null and is written only when the result is 1.
int BekannteGeraete::bekannt(const uint8_t schluessel[32], char name_out[41]) {
    return mit_liste([&](Liste& liste, Nachlauf&) {
        if (liste.beschaedigt) return -1;
        for (const auto& e : liste.eintraege)
            if (std::memcmp(e.schluessel, schluessel, 32) == 0) {
                if (name_out) std::memcpy(name_out, e.name, sizeof e.name);
                return 1;
            }
        return 0;
    });
}

int BekannteGeraete::eintragen(const uint8_t schluessel[32], const char* name) {
    return mit_liste([&](Liste& liste, Nachlauf&) {
        if (liste.beschaedigt) return -1;
        // A key already listed counts as success, but its stored name and date stay as they are.
        if (enthalten(liste.eintraege, schluessel)) return 0;
        liste.eintraege.push_back(
            eintrag_bauen(schluessel, name ? std::string_view(name, strnlen(name, 4096)) : "", heute()));
        return schreiben(liste.pfad, liste.eintraege);
    });
}

int BekannteGeraete::geraete(Geraeteeintrag* feld, int max) {
    return mit_liste([&](Liste& liste, Nachlauf&) {
        if (liste.beschaedigt) return -1;
        // The result is the full count, not the number copied: with 5 devices and max 2, two
        // entries are filled and 5 is returned. A null `feld` just asks for the count.
        int anzahl = static_cast<int>(std::min<size_t>(liste.eintraege.size(), INT32_MAX));
        for (int i = 0; feld && i < max && i < anzahl; ++i) feld[i] = liste.eintraege[i];
        return anzahl;
    });
}

int BekannteGeraete::entfernen(const uint8_t schluessel[32]) {
    return mit_liste([&](Liste& liste, Nachlauf& nach) {
        if (liste.beschaedigt) {
            nach.zeilen.push_back("Geraet konnte nicht entfernt werden: Geraeteliste beschaedigt");
            return -1;
        }
        auto& e = liste.eintraege;
        auto it = std::find_if(e.begin(), e.end(),
                               [&](const Geraeteeintrag& x) { return std::memcmp(x.schluessel, schluessel, 32) == 0; });
        if (it != e.end()) {
            // Copied because erasing ends the iterator's use, and the log line still needs the
            // name and ID after the write.
            Geraeteeintrag weg = *it;
            e.erase(it);
            // A failed write returns before the hook is requested, so the hook does not run for a
            // removal that was not stored.
            if (schreiben(liste.pfad, e) != 0) {
                nach.zeilen.push_back("Geraet konnte nicht entfernt werden: Geraeteliste liess sich nicht schreiben");
                return -1;
            }
            char id[12];
            vx_zugang_id_text(weg.geraete_id, id);
            nach.zeilen.push_back(std::string("Geraet entfernt: ") + weg.name + " (ID " + id + ")");
            nach.anzeige = true;
        }
        // Also for a key that was not listed: its session may still run.
        nach.haken = true;
        nach.haken_schluessel = std::vector<uint8_t>(schluessel, schluessel + 32);
        return 0;
    });
}

int BekannteGeraete::alle_entfernen() {
    return mit_liste([&](Liste& liste, Nachlauf& nach) {
        // Writes an empty list but leaves `liste.eintraege` alone, so the log line below can still
        // give the number removed.
        if (liste.beschaedigt || schreiben(liste.pfad, {}) != 0) {
            nach.zeilen.push_back("Geraete konnten nicht entfernt werden: Geraeteliste beschaedigt oder nicht schreibbar");
            return -1;
        }
        nach.zeilen.push_back("Alle Geraete entfernt (" + std::to_string(liste.eintraege.size()) + ")");
        nach.anzeige = true;
        // No key is set here, so `ausfuehren` passes a null pointer to the hook, which stands for
        // all devices.
        nach.haken = true;
        return 0;
    });
}

// Acts only on a damaged list; an intact one returns 0 unchanged. The damaged file is moved aside
// before an empty list takes its place, so its content is kept.
int BekannteGeraete::zuruecksetzen() {
    return mit_liste([&](Liste& liste, Nachlauf& nach) {
        if (!liste.beschaedigt) return 0;
        // Stays in force when no path could be determined, so that case reports an error too.
        int fehler = ENOENT;
        std::string beiseite;
        if (!liste.pfad.empty()) {
            beiseite = liste.pfad + datumstext(vorgabe_.uhr(), ".defekt-%Y%m%d-%H%M%S");
            // Never over an earlier damaged copy.
            fehler = renameat2(AT_FDCWD, liste.pfad.c_str(), AT_FDCWD, beiseite.c_str(), RENAME_NOREPLACE) == 0
                         ? datei_atomar_schreiben(liste.pfad, "")
                         : errno;
        }
        if (fehler) {
            nach.zeilen.push_back("Geraeteliste liess sich nicht zuruecksetzen (" + fehlertext(fehler) + ")");
            return -1;
        }
        // The read at the start of this call set the flag. Clearing it keeps the next read from
        // signalling the same change again and lets new damage be logged.
        beschaedigt_ = false;
        nach.zeilen.push_back("Geraeteliste zurueckgesetzt - die beschaedigte liegt als " + dateiname(beiseite) +
                              " daneben");
        nach.anzeige = true;
        return 0;
    });
}

// Returns 1 after taking over the old list, 0 when there is nothing to do and -1 on failure. It
// takes the lock itself instead of using `mit_liste`, as it must tell a missing new list from an
// empty one.
int BekannteGeraete::migrieren() {
    Nachlauf nach;
    int ergebnis = 0;
    {
        std::lock_guard l(sperre_);
        auto ziel = vorgabe_.pfad(LISTENNAME);
        auto alt = vorgabe_.pfad(ALTE_LISTE);
        struct stat st {};
        if (!ziel || !alt) {
            // lstat does not follow links, so even a link to a missing target counts as an
            // existing list. Errors other than ENOENT also stop the migration.
            ergebnis = -1;
        } else if (lstat(ziel->c_str(), &st) == 0 || errno != ENOENT) {
            ergebnis = 0;  // the new list exists (or cannot be looked at): never migrate over it
        } else {
            std::string text;
            Gelesen g = datei_begrenzt_lesen(*alt, LISTE_MAX, text);
            if (g.stand == Lesestand::Fehlt) {
                ergebnis = 0;
            } else if (g.stand != Lesestand::Ok) {
                nach.zeilen.push_back(
                    "Migration: authorized.txt ist nicht lesbar - nichts uebernommen, naechster Start versucht es "
                    "erneut");
                ergebnis = -1;
            } else {
                auto liste = alte_liste_lesen(text, heute().c_str());
                // The new list is written before the old one is renamed. If the process stops in
                // between, the old file is still there and the next run finds the new list and
                // leaves it alone.
                if (schreiben(*ziel, liste) != 0) {
                    nach.zeilen.push_back("Migration: host-devices.txt liess sich nicht schreiben - authorized.txt bleibt");
                    ergebnis = -1;
                } else {
                    std::string anzahl = std::to_string(liste.size());
                    // A failed rename changes only the message. The devices are already stored, so
                    // the result is still 1, and the existing new list prevents a second
                    // migration.
                    if (std::rename(alt->c_str(), (*alt + ".migriert").c_str()) == 0)
                        nach.zeilen.push_back("Migration: " + anzahl +
                                              " Geraet(e) aus authorized.txt in host-devices.txt uebernommen, die "
                                              "alte Liste heisst jetzt authorized.txt.migriert");
                    else
                        nach.zeilen.push_back("Migration: " + anzahl +
                                              " Geraet(e) uebernommen, authorized.txt liess sich aber nicht "
                                              "umbenennen (" + fehlertext(errno) + ")");
                    ergebnis = 1;
                }
            }
        }
    }
    ausfuehren(nach);
    return ergebnis;
}

BekannteGeraete& bekannte_geraete() {
    // Created on first use and never deleted, so it stays usable while other static objects are
    // destroyed at exit.
    static BekannteGeraete* g = new BekannteGeraete(GeraeteVorgabe{
        datenpfad,
        [] { vx_ui_zustand_geaendert(); },
        [] { return std::time(nullptr); },
    });
    return *g;
}

}  // namespace vx::host

int vx_zugang_bekannt(const uint8_t schluessel[32], char name_out[41]) {
    return vx::host::bekannte_geraete().bekannt(schluessel, name_out);
}

int vx_zugang_eintragen(const uint8_t schluessel[32], const char* name) {
    return vx::host::bekannte_geraete().eintragen(schluessel, name);
}

int vx_zugang_geraete(vx::host::Geraeteeintrag* feld, int max) {
    return vx::host::bekannte_geraete().geraete(feld, max);
}

int vx_zugang_geraet_entfernen(const uint8_t schluessel[32]) {
    return vx::host::bekannte_geraete().entfernen(schluessel);
}

int vx_zugang_alle_entfernen() { return vx::host::bekannte_geraete().alle_entfernen(); }

int vx_zugang_liste_zuruecksetzen() { return vx::host::bekannte_geraete().zuruecksetzen(); }

void vx_zugang_entfernt_setzen(void (*haken)(const uint8_t* schluessel)) {
    // A null pointer becomes an empty function, which removes the hook; `ausfuehren` tests for
    // that before calling.
    vx::host::bekannte_geraete().entfernt_setzen(haken ? std::function<void(const uint8_t*)>(haken) : nullptr);
}

int vx_zugang_migrieren() { return vx::host::bekannte_geraete().migrieren(); }
