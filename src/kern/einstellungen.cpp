/*
 * Turns the settings text into an Einstellungen record and back, and carries that text between the
 * record and einstellungen.txt. Loading finds the path, reads the file and parses it line by line,
 * with global keys first and then one section per host; a missing or unreadable file ends in the
 * defaults. Saving renders the whole record again and hands it to the atomic file writer. The word
 * readers and word writers form pairs: what a writer emits has to be a form its reader accepts, or
 * a setting is lost at the next start.
 */
#include "src/kern/einstellungen.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "src/kern/geraetename.h"
#include "src/kern/protokoll.h"
#include "src/kern/start.h"
#include "src/kern/utf8.h"

namespace vx {

namespace {

// Starts with '#', so the parser skips it as a comment when the file is read back.
constexpr std::string_view KOPFZEILE = "# Vexandrial, gespeicherte Einstellungen";

// Strict reading: "an" or "true" counts as false here. Keys read this way must therefore be
// written with null_eins, not with an_aus.
bool genau_eins(std::string_view wert) { return wert == "1"; }

// Lenient reading: a word that is no truth value leaves the target as it was, so the default or an
// earlier line stands.
void wahrheit_setzen(bool& ziel, std::string_view wert) {
    if (auto w = wahrheitswert_lesen(wert)) ziel = *w;
}

bool ist_hex_klein(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Global keys; false when the key is not one of them.
bool global_setzen(Einstellungen& e, std::string_view k, std::string_view w) {
    // Pairs a key with a pointer to the bool member it sets, so one loop serves all switches of a
    // kind.
    struct Genau {
        std::string_view name;
        bool Einstellungen::*feld;
    };
    // These go through genau_eins: "stat_fps=an" turns the figure off even though its default is
    // on.
    static constexpr Genau GENAU_EINS[] = {
        {"pixelgenau", &Einstellungen::pixelgenau},     {"overlay", &Einstellungen::overlay},
        {"nerd", &Einstellungen::nerd},                 {"tray_hinweis", &Einstellungen::tray_hinweis},
        {"fenster_gezeigt", &Einstellungen::fenster_gezeigt},
        {"stat_fps", &Einstellungen::stat_fps},         {"stat_latenz", &Einstellungen::stat_latenz},
        {"stat_teile", &Einstellungen::stat_teile},     {"stat_aufloesung", &Einstellungen::stat_aufloesung},
        {"stat_codec", &Einstellungen::stat_codec},     {"stat_verworfen", &Einstellungen::stat_verworfen},
        {"stat_code", &Einstellungen::stat_code},       {"stat_datenrate", &Einstellungen::stat_datenrate},
    };
    // These go through wahrheit_setzen: an unknown word changes nothing.
    static constexpr Genau WAHRHEIT[] = {
        {"vollbild", &Einstellungen::vollbild},
        {"tray", &Einstellungen::tray},
        {"freigabe", &Einstellungen::freigabe},
        {"ruhezustand_verhindern", &Einstellungen::ruhezustand_verhindern},
        {"updates_pruefen", &Einstellungen::updates_pruefen},
    };
    for (const auto& g : GENAU_EINS) {
        if (k == g.name) {
            e.*g.feld = genau_eins(w);
            return true;
        }
    }
    for (const auto& g : WAHRHEIT) {
        if (k == g.name) {
            wahrheit_setzen(e.*g.feld, w);
            return true;
        }
    }
    // Unlike the switches in the table above, an unreadable word here means off and does not keep
    // the earlier value.
    if (k == "updates_auto") {
        e.updates_auto = wahrheitswert_lesen(w).value_or(false);
    } else if (k == "sprache") {
        e.sprache = std::string(w);
    } else if (k == "geraetename") {
        // A rejected name clears the field, so a bad second line also removes the name a first
        // line had set.
        auto p = geraetename_pruefen(w);
        if (p.art == NamePruefung::Art::Name) e.geraetename = std::move(p.name);
        else e.geraetename.reset();
    } else if (k == "bedingungen") {
        // The length and digit checks keep a malformed value out; the field then stays as it was.
        if (w.size() == 16 && std::all_of(w.begin(), w.end(), ist_hex_klein)) e.bedingungen = std::string(w);
    } else if (k == "nutzung") {
        if (w == "0" || w == "2") e.nutzung = static_cast<uint8_t>(w[0] - '0');
    } else if (k == "decoder") {
        // The word table is shared with the display choice, so the code can be 5 ("warp") or 255
        // (unknown word). DecoderWahl ends at 4, and the check keeps both from being cast into it.
        const uint8_t code = decoderwahl_lesen(w);
        if (code <= 4) e.decoder = static_cast<DecoderWahl>(code);
    } else if (k == "anzeige") {
        if (auto a = anzeigewahl_lesen(w)) e.anzeige = *a;
    } else if (k == "notausgang") {
        if (auto n = notausgang_lesen(w)) e.notausgang = *n;
    } else {
        return false;
    }
    return true;
}

// Sets one key of a host section. Unknown keys are ignored, and numbers or words that do not parse
// leave the field at its default or at the value of an earlier line.
void host_setzen(HostEinstellungen& h, std::string_view k, std::string_view w) {
    if (k == "hdr") wahrheit_setzen(h.hdr, w);
    else if (k == "aufloesung") wahrheit_setzen(h.aufloesung, w);
    else if (k == "systemtasten") wahrheit_setzen(h.systemtasten, w);
    else if (k == "strg_cmd_tauschen") wahrheit_setzen(h.strg_cmd_tauschen, w);
    else if (k == "gaming") h.gaming = genau_eins(w);
    else if (k == "fest") h.fest = genau_eins(w);
    else if (k == "ton") h.ton = genau_eins(w);
    else if (k == "mbit") h.mbit = zahl_u32_lesen(w).value_or(h.mbit);
    else if (k == "fps") h.fps = zahl_u16_lesen(w).value_or(h.fps);
    else if (k == "datenrate_start") {
        // A larger number is capped, not dropped: 600000 becomes 500000.
        if (auto n = zahl_u32_lesen(w)) h.datenrate_start = std::min(*n, DATENRATE_START_GRENZE);
    } else if (k == "codec") {
        // "auto" empties the optional, which stands for the automatic choice; a number fixes the
        // codec, and other words change nothing.
        const std::string klein = ascii_klein(w);
        if (klein == "auto" || klein == "automatisch") h.codec.reset();
        else if (auto n = zahl_u8_lesen(klein)) h.codec = *n;
    } else if (k == "datenrate") {
        const std::string klein = ascii_klein(w);
        if (klein == "auto" || klein == "automatisch") h.datenrate = DatenrateModus::Auto;
        else if (klein == "fest") h.datenrate = DatenrateModus::Fest;
    } else if (k == "hdr_helligkeit") {
        const std::string klein = ascii_klein(w);
        if (klein == "relativ" || klein == "schirm") h.hdr_helligkeit = HdrHelligkeit::Relativ;
        else if (klein == "absolut" || klein == "host") h.hdr_helligkeit = HdrHelligkeit::Host;
    } else if (k == "tastaturtyp") {
        const std::string klein = ascii_klein(w);
        if (klein == "ansi") h.tastaturtyp = Tastaturtyp::Ansi;
        else if (klein == "iso") h.tastaturtyp = Tastaturtyp::Iso;
        else if (klein == "jis") h.tastaturtyp = Tastaturtyp::Jis;
    }
}

// A written value stays on its line whatever it holds.
std::string einzeilig(std::string_view text) {
    // A line break inside a value would start a new line on reading: "a\nhost b" would open a host
    // section. Each break character becomes one blank, so the length stays the same.
    std::string aus(text);
    for (char& c : aus) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return aus;
}

const char* null_eins(bool b) { return b ? "1" : "0"; }

}  // namespace

const char* an_aus(bool b) { return b ? "an" : "aus"; }

std::optional<bool> wahrheitswert_lesen(std::string_view text) {
    const std::string w = ascii_klein(leerraum_trimmen(text));
    if (w == "1" || w == "an" || w == "ja" || w == "on" || w == "true") return true;
    if (w == "0" || w == "aus" || w == "off" || w == "nein" || w == "false") return false;
    return std::nullopt;
}

// Maps a word to a code shared by decoder and display. Codes 0 to 4 equal the DecoderWahl values,
// but they are not the AnzeigeWahl values, which is why anzeigewahl_lesen translates them through
// its own table.
uint8_t decoderwahl_lesen(std::string_view text) {
    const std::string w = ascii_klein(leerraum_trimmen(text));
    struct Wort {
        std::string_view wort;
        uint8_t code;
    };
    static constexpr Wort WOERTER[] = {
        {"auto", 0},        {"automatik", 0},   {"automatic", 0},   {"software", 1},   {"cpu", 1},
        {"prozessor", 1},   {"processor", 1},   {"gpu", 2},         {"gpu1", 2},       {"karte", 2},
        {"d3d11", 2},       {"nvdec", 2},       {"cuvid", 2},       {"nvidia", 2},     {"grafikkarte", 2},
        {"grafikkarte1", 2}, {"gpu2", 3},       {"grafikkarte2", 3}, {"igpu", 4},      {"intel", 4},
        {"integriert", 4},  {"integrated", 4},  {"warp", 5},
    };
    for (const auto& x : WOERTER) {
        if (w == x.wort) return x.code;
    }
    return WAHL_UNGUELTIG;
}

std::optional<AnzeigeWahl> anzeigewahl_lesen(std::string_view text) {
    // Indexed by word code, not by enum value: "cpu" has code 1 and gives AnzeigeWahl::Cpu, whose
    // value is 4. A plain cast of 1 would select Gpu. The order here must follow the codes in
    // WOERTER.
    static constexpr AnzeigeWahl ZUORDNUNG[] = {AnzeigeWahl::Auto, AnzeigeWahl::Cpu, AnzeigeWahl::Gpu,
                                               AnzeigeWahl::Gpu2, AnzeigeWahl::Integriert, AnzeigeWahl::Warp};
    const uint8_t code = decoderwahl_lesen(text);
    // The table has six entries, so WAHL_UNGUELTIG (255) is turned away here before it is used as
    // an index.
    if (code >= std::size(ZUORDNUNG)) return std::nullopt;
    return ZUORDNUNG[code];
}

// Each name returned must also stand in WOERTER with the matching code, because the file is read
// back through that table.
const char* anzeigewahl_name(AnzeigeWahl wahl) {
    switch (wahl) {
        case AnzeigeWahl::Auto: return "auto";
        case AnzeigeWahl::Gpu: return "gpu";
        case AnzeigeWahl::Gpu2: return "gpu2";
        case AnzeigeWahl::Integriert: return "integriert";
        case AnzeigeWahl::Cpu: return "cpu";
        case AnzeigeWahl::Warp: return "warp";
    }
    // Reached only by a value outside the enum; "auto" keeps the written line readable.
    return "auto";
}

const char* decoderwahl_name(DecoderWahl wahl) {
    switch (wahl) {
        case DecoderWahl::Auto: return "auto";
        case DecoderWahl::Software: return "software";
        case DecoderWahl::Gpu: return "gpu";
        case DecoderWahl::Gpu2: return "gpu2";
        case DecoderWahl::Integriert: return "integriert";
    }
    return "auto";
}

// Shift alone is not enough, though it may be added to Control or Option. Both the range 0xE0 to
// 0xE7 and the single codes are refused as the main key.
bool notausgang_gueltig(const Notausgang& n) {
    if ((n.modifikatoren & (MOD_STRG | MOD_WAHL)) == 0) return false;
    return n.taste != 0 && n.taste != 0x39 && n.taste != 0x65 && !(n.taste >= 0xE0 && n.taste <= 0xE7);
}

// Splits the text at each '+' and collects modifiers and key in whatever order they come.
// "strg+alt+0x29" gives modifiers 2 | 4 = 6 and key 41. One unknown or empty part, as in "strg+",
// rejects the whole text, and a second key code replaces the first.
std::optional<Notausgang> notausgang_lesen(std::string_view text) {
    const std::string klein = ascii_klein(text);
    Notausgang n;
    std::string_view rest = klein;
    while (true) {
        const size_t plus = rest.find('+');
        // On the last part plus is npos, and substr then takes all that remains.
        const std::string_view teil = leerraum_trimmen(rest.substr(0, plus));
        if (teil == "umschalt" || teil == "shift") {
            n.modifikatoren |= MOD_UMSCHALT;
        } else if (teil == "strg" || teil == "ctrl") {
            n.modifikatoren |= MOD_STRG;
        } else if (teil == "wahl" || teil == "alt" || teil == "option") {
            // Three to six characters mean one to four hex digits after "0x", so the result fits
            // 16 bits.
            n.modifikatoren |= MOD_WAHL;
        } else if (teil.size() >= 3 && teil.size() <= 6 && teil.starts_with("0x")) {
            uint16_t taste = 0;
            for (char c : teil.substr(2)) {
                int ziffer;
                if (c >= '0' && c <= '9') ziffer = c - '0';
                else if (c >= 'a' && c <= 'f') ziffer = c - 'a' + 10;
                else return std::nullopt;
                // For "0x29" the value goes 0, then 0 * 16 + 2 = 2, then 2 * 16 + 9 = 41.
                taste = static_cast<uint16_t>(taste * 16 + ziffer);
            }
            n.taste = taste;
        } else {
            return std::nullopt;
        }
        if (plus == std::string_view::npos) break;
        rest.remove_prefix(plus + 1);
    }
    if (!notausgang_gueltig(n)) return std::nullopt;
    return n;
}

// Writes the modifiers in a fixed order, using words notausgang_lesen knows, so equal shortcuts
// give equal text.
std::string notausgang_text(const Notausgang& n) {
    std::string aus;
    if (n.modifikatoren & MOD_STRG) aus += "strg+";
    if (n.modifikatoren & MOD_WAHL) aus += "alt+";
    if (n.modifikatoren & MOD_UMSCHALT) aus += "umschalt+";
    // The longest result, "0xffff", takes six characters and the terminating zero, which fits in
    // eight.
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned>(n.taste));
    return aus + hex;
}

namespace {

// The length counts bytes, not characters. The parser and host_eintrag_setzen share this test, so
// both apply the same bounds to a new key.
bool hostschluessel_gueltig(std::string_view schluessel) {
    return !schluessel.empty() && schluessel.size() <= HOSTSCHLUESSEL_HOECHSTENS;
}

}  // namespace

// Builds the record on top of the defaults, so a key absent from the text keeps its default. Later
// lines override earlier ones, and a repeated "host" line for the same key continues that entry
// without resetting it.
Einstellungen einstellungen_aus_text(std::string_view text) {
    Einstellungen e;
    // Null while global keys are read; from the first "host" line on it points to the entry that
    // receives the lines.
    HostEinstellungen* abschnitt = nullptr;
    // A section that is not kept still owns its lines: they must not reach
    // the global keys or the section before it.
    HostEinstellungen verworfen;
    size_t uebergangen = 0;
    while (!text.empty()) {
        const size_t lf = text.find('\n');
        std::string_view zeile = text.substr(0, lf);
        // Without a further line break the rest becomes empty, which ends the loop after this last
        // line.
        text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
        if (zeile.ends_with('\r')) zeile.remove_suffix(1);
        zeile = leerraum_trimmen(zeile);
        if (zeile.empty() || zeile.front() == '#') continue;
        if (zeile.size() >= 5 && zeile.starts_with("host ")) {
            const std::string schluessel(leerraum_trimmen(zeile.substr(5)));
            // A key already in the table passes even when the table is full, since continuing its
            // section adds no entry.
            if (!hostschluessel_gueltig(schluessel) ||
                (e.hosts.size() >= HOSTS_HOECHSTENS && !e.hosts.contains(schluessel))) {
                ++uebergangen;
                abschnitt = &verworfen;
            } else {
                abschnitt = &e.hosts[schluessel];
            }
            continue;
        }
        // Only the first '=' separates, so a value may contain more of them: "sprache=a=b" yields
        // "a=b".
        const size_t gleich = zeile.find('=');
        if (gleich == std::string_view::npos) continue;
        const std::string_view k = leerraum_trimmen(zeile.substr(0, gleich));
        const std::string_view w = leerraum_trimmen(zeile.substr(gleich + 1));
        // No line leads back from a section to the global keys, so global keys have to stand
        // before the first host.
        if (abschnitt) host_setzen(*abschnitt, k, w);
        else global_setzen(e, k, w);
    }
    // Logged once with the total, so a file with many surplus sections does not flood the log.
    if (uebergangen > 0)
        protokoll_schreiben(0, "Einstellungen: " + std::to_string(uebergangen) +
                                   " Host-Abschnitt(e) uebergangen (Schluessel ungueltig oder mehr als " +
                                   std::to_string(HOSTS_HOECHSTENS) + " Hosts)");
    return e;
}

// Renders the complete record, global keys before the hosts as the parser requires. Absent
// optionals get no line and come back as absent.
std::string einstellungen_als_text(const Einstellungen& e) {
    std::string t;
    // Does not clean the value itself; free text has to pass through einzeilig before it gets
    // here.
    const auto zeile = [&t](std::string_view k, std::string_view w) {
        t.append(k).append("=").append(w).append("\n");
    };
    t.append(KOPFZEILE).append("\n");
    zeile("updates_pruefen", null_eins(e.updates_pruefen));
    zeile("updates_auto", null_eins(e.updates_auto));
    zeile("vollbild", null_eins(e.vollbild));
    zeile("pixelgenau", null_eins(e.pixelgenau));
    zeile("overlay", null_eins(e.overlay));
    if (e.sprache) zeile("sprache", einzeilig(*e.sprache));
    zeile("nerd", null_eins(e.nerd));
    zeile("stat_fps", null_eins(e.stat_fps));
    zeile("stat_latenz", null_eins(e.stat_latenz));
    zeile("stat_teile", null_eins(e.stat_teile));
    zeile("stat_aufloesung", null_eins(e.stat_aufloesung));
    zeile("stat_codec", null_eins(e.stat_codec));
    zeile("stat_verworfen", null_eins(e.stat_verworfen));
    zeile("stat_code", null_eins(e.stat_code));
    zeile("stat_datenrate", null_eins(e.stat_datenrate));
    zeile("decoder", decoderwahl_name(e.decoder));
    zeile("anzeige", anzeigewahl_name(e.anzeige));
    zeile("tray", an_aus(e.tray));
    zeile("tray_hinweis", null_eins(e.tray_hinweis));
    zeile("freigabe", an_aus(e.freigabe));
    if (e.geraetename) zeile("geraetename", einzeilig(*e.geraetename));
    zeile("ruhezustand_verhindern", null_eins(e.ruhezustand_verhindern));
    zeile("fenster_gezeigt", null_eins(e.fenster_gezeigt));
    if (e.bedingungen) zeile("bedingungen", einzeilig(*e.bedingungen));
    if (e.nutzung) zeile("nutzung", std::to_string(*e.nutzung));
    if (e.notausgang) zeile("notausgang", notausgang_text(*e.notausgang));

    for (const auto& [schluessel, h] : e.hosts) {
        // A section without a name could not be read back.
        if (leerraum_trimmen(schluessel).empty()) continue;
        t.append("\nhost ").append(einzeilig(schluessel)).append("\n");
        zeile("mbit", std::to_string(h.mbit));
        zeile("fps", std::to_string(h.fps));
        zeile("gaming", null_eins(h.gaming));
        zeile("fest", null_eins(h.fest));
        zeile("ton", null_eins(h.ton));
        zeile("hdr", an_aus(h.hdr));
        zeile("hdr_helligkeit", h.hdr_helligkeit == HdrHelligkeit::Host ? "host" : "relativ");
        zeile("datenrate", h.datenrate == DatenrateModus::Auto ? "auto" : "fest");
        // Left out at 0, because a new entry starts at 0 on reading.
        if (h.datenrate_start != 0) zeile("datenrate_start", std::to_string(h.datenrate_start));
        if (h.codec) zeile("codec", std::to_string(*h.codec));
        // These three lines appear only when the value differs from the default in
        // HostEinstellungen. Changing such a default would change what a missing line means in
        // files already written.
        if (!h.aufloesung) zeile("aufloesung", "aus");
        if (!h.systemtasten) zeile("systemtasten", "aus");
        if (h.strg_cmd_tauschen) zeile("strg_cmd_tauschen", "an");
        if (h.tastaturtyp) {
            // Indexed by the enum value, so the order must stay Ansi 0, Iso 1, Jis 2.
            static constexpr const char* TYPEN[] = {"ansi", "iso", "jis"};
            zeile("tastaturtyp", TYPEN[static_cast<int>(*h.tastaturtyp)]);
        }
    }
    return t;
}

namespace {

// Moves `pfad` to `pfad + endung`, or `.2`, `.3` ... after it when that is
// taken: an earlier kept copy is never replaced. link() refuses an existing
// name, so two starts cannot pick the same one.
std::optional<std::filesystem::path> beiseitelegen(const std::filesystem::path& pfad, std::string_view endung) {
    constexpr int VERSUCHE = 100;
    for (int n = 1; n <= VERSUCHE; ++n) {
        std::filesystem::path ziel = pfad;
        ziel += endung;
        // The first try has no number: "x.beschaedigt", then "x.beschaedigt.2" and so on up to
        // 100.
        if (n > 1) {
            ziel += ".";
            ziel += std::to_string(n);
        }
        // The new name is made before the old one is dropped, so the content has a name at every
        // moment.
        if (::link(pfad.c_str(), ziel.c_str()) == 0) {
            ::unlink(pfad.c_str());
            return ziel;
        }
        // Only a taken name is worth another try; other causes, such as a file system without hard
        // links, would fail for the next name too.
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// Without a usable data folder the defaults apply and the reason is logged. Otherwise the file is
// read, and only a read error leads to moving it aside.
Einstellungen einstellungen_laden() {
    auto pfad = ablagepfad_bilden("einstellungen.txt");
    if (!pfad) {
        protokoll_schreiben(0, "Einstellungen: " + pfad.fehler().text + " - es gelten die Vorgaben");
        return {};
    }
    auto gelesen = datei_lesen_begrenzt(*pfad);
    // A successful read with no value means the file does not exist: defaults apply, with no log
    // line and nothing to move.
    if (gelesen) return gelesen.wert() ? einstellungen_aus_text(*gelesen.wert()) : Einstellungen{};

    // A file we cannot read must not be lost to the next save, which
    // writes a new file under the same name: keep it beside.
    std::string zeile = "Einstellungen: " + gelesen.fehler().anzeigetext() + " - es gelten die Vorgaben";
    if (auto beiseite = beiseitelegen(*pfad, ".beschaedigt")) {
        zeile += ", die Datei liegt jetzt unter " + beiseite->string();
    } else {
        zeile += ", sie bleibt liegen";
    }
    protokoll_schreiben(0, std::move(zeile));
    return {};
}

DateiStatus einstellungen_speichern(const Einstellungen& einstellungen) {
    auto pfad = ablagepfad_bilden("einstellungen.txt");
    // There is no full path to report when the folder lookup failed, so the error carries the bare
    // file name and the lookup's message.
    if (!pfad) return DateiFehler{DateiFehler::Art::NichtZuSchreiben, "einstellungen.txt", pfad.fehler().text};
    return datei_sicher_schreiben(*pfad, einstellungen_als_text(einstellungen));
}

void einstellungen_sichern(const Einstellungen& einstellungen) {
    if (auto status = einstellungen_speichern(einstellungen); !status)
        protokoll_schreiben(0, "Einstellungen nicht gespeichert: " + status.fehler().anzeigetext());
}

// The result says whether the record in memory holds the entry, not whether the file was written:
// a failed save is logged and still yields true.
bool host_eintrag_setzen(Einstellungen& einstellungen, const std::string& host, const HostEinstellungen& eintrag) {
    // A stored host is updated without the key and count checks, so a full table still accepts
    // changes to its hosts.
    if (auto stelle = einstellungen.hosts.find(host); stelle != einstellungen.hosts.end()) {
        // Skips rewriting the whole file when nothing changed.
        if (stelle->second == eintrag) return true;
        stelle->second = eintrag;
    } else {
        // The parser trims keys, so " pc" would come back as "pc" and no longer match; such a key
        // is refused.
        if (!hostschluessel_gueltig(host) || leerraum_trimmen(host) != host ||
            einstellungen.hosts.size() >= HOSTS_HOECHSTENS) {
            // The key is cut to the permitted length and put on one line, so an overlong one
            // cannot swell the log.
            protokoll_schreiben(0, "Einstellungen: fuer Host " + einzeilig(host.substr(0, HOSTSCHLUESSEL_HOECHSTENS)) +
                                       " wird nichts gespeichert (Schluessel ungueltig oder schon " +
                                       std::to_string(HOSTS_HOECHSTENS) + " Hosts)");
            return false;
        }
        einstellungen.hosts.emplace(host, eintrag);
    }
    einstellungen_sichern(einstellungen);
    return true;
}

}  // namespace vx
