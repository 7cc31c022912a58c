/*
 * Interprets the command line and prepares the settings the program starts with. argumente_lesen
 * makes clean UTF-8 strings of argv, and the other functions search that list through
 * option_stelle, so the order of options rarely matters and the first occurrence counts. Text that
 * is no option is found by positionales_ziel, which must know how many values each option takes.
 * The last functions do without arguments: they pick the language, decide on a hidden start and
 * bring host settings into range.
 */
#include "src/kern/start.h"

#include <algorithm>
#include <cstdlib>
#include <istream>
#include <limits>

#include "src/kern/einstellungen.h"
#include "src/kern/identitaet.h"
#include "src/kern/utf8.h"

namespace vx {

namespace {

struct WertOption {
    std::string_view name;
    size_t werte;
};

// Options that take values, for the positional search of the start target.
constexpr WertOption WERT_OPTIONEN[] = {
    {"--anzeige", 1},    {"--adapter", 1},     {"--decoder", 1},      {"--codec", 1},
    {"--bildschirm", 1}, {"--set", 1},         {"--set-danach", 1},   {"--taste-danach", 1},
    {"--faeden", 1},     {"--shot", 3},        {"--anzeigetest", 1},  {"--benchmark-auswahl", 1},
    {"--mitschnitt", 1}, {"--hdr-schirm", 1},  {"--bildprobe", 1},    {"--verknuepfung", 1},
    {"--name", 1},       {"--ordner", 1},      {"--output", 1},       {"--fps", 1},
    {"--mbit", 1},       {"--konserve", 1},    {"--sekunden", 1},     {"--encoderweg", 1},
    {"--anbieter", 1},   {"--instanz", 1},     {"--datei", 1},        {"--out", 1},
    {"--display", 1},    {"--capture", 2},     {"--verbinden", 1},    {"--id", 1},
    {"--passwort", 1},
};
// Makes a change to the table a deliberate one: an option missing here would have its value
// mistaken for the start target.
static_assert(std::size(WERT_OPTIONEN) == 33);

// Options that may be followed by a number.
constexpr std::string_view MIT_ZAHL[] = {"--serve", "--benchmark", "--host", "--nur-host"};

// Accepts decimal digits with at most one leading plus; a lone "+", a minus sign or a blank gives
// none.
template <typename T>
std::optional<T> vorzeichenlos_lesen(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t wert = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        wert = wert * 10 + static_cast<uint64_t>(c - '0');
        // Checked after each digit, so wert stays small enough for the next multiplication however
        // long the text is. For uint8_t, "256" passes 25 and fails at 256.
        if (wert > std::numeric_limits<T>::max()) return std::nullopt;
    }
    return static_cast<T>(wert);
}

bool beginnt_mit_zwei_strichen(std::string_view a) { return a.size() >= 2 && a.starts_with("--"); }

// Returns the first argument that is neither an option nor an option's value, or an empty string.
// In "--fps 60 --serve 5000 rechner" it skips two arguments twice and returns "rechner".
std::string positionales_ziel(Argumente a) {
    size_t i = 0;
    while (i < a.size()) {
        const std::string& arg = a[i];
        const auto wert = std::find_if(std::begin(WERT_OPTIONEN), std::end(WERT_OPTIONEN),
                                       [&](const WertOption& o) { return o.name == arg; });
        if (wert != std::end(WERT_OPTIONEN)) {
            // May step past the end when values are missing; the loop condition then ends the
            // search.
            i += 1 + wert->werte;
        } else if (std::find(std::begin(MIT_ZAHL), std::end(MIT_ZAHL), arg) != std::end(MIT_ZAHL)) {
            i += 1;
            // The number is optional, so the next argument is skipped only when it parses as one;
            // otherwise it is looked at as a possible target.
            if (i < a.size() && zahl_u32_lesen(a[i])) i += 1;
        } else if (beginnt_mit_zwei_strichen(arg)) {
            i += 1;
        } else {
            return arg;
        }
    }
    return {};
}

}  // namespace

std::vector<std::string> argumente_lesen(int argc, const char* const* argv) {
    std::vector<std::string> argumente;
    // Starts at 1 because argv[0] is the program itself; a null entry becomes an empty string so
    // that positions are kept.
    for (int i = 1; i < argc; ++i) argumente.push_back(utf8_ersetzen(argv[i] ? argv[i] : ""));
    return argumente;
}

std::optional<size_t> option_stelle(Argumente argumente, std::string_view option) {
    for (size_t i = 0; i < argumente.size(); ++i) {
        if (argumente[i] == option) return i;
    }
    return std::nullopt;
}

bool option_da(Argumente argumente, std::string_view option) { return option_stelle(argumente, option).has_value(); }

// Takes the following argument whatever it looks like, even another option; option_wert_strikt is
// the variant that refuses this.
std::optional<std::string> option_wert(Argumente argumente, std::string_view option) {
    const auto i = option_stelle(argumente, option);
    if (!i || *i + 1 >= argumente.size()) return std::nullopt;
    return argumente[*i + 1];
}

// For "--id --list" the value is none, not "--list". A real value that begins with two dashes is
// refused as well.
std::optional<std::string> option_wert_strikt(Argumente argumente, std::string_view option) {
    auto wert = option_wert(argumente, option);
    if (wert && beginnt_mit_zwei_strichen(*wert)) return std::nullopt;
    return wert;
}

std::optional<uint8_t> zahl_u8_lesen(std::string_view text) { return vorzeichenlos_lesen<uint8_t>(text); }
std::optional<uint16_t> zahl_u16_lesen(std::string_view text) { return vorzeichenlos_lesen<uint16_t>(text); }
std::optional<uint32_t> zahl_u32_lesen(std::string_view text) { return vorzeichenlos_lesen<uint32_t>(text); }

bool werkzeugmodus_erkennen(Argumente a) {
    // --capture counts only without --serve; together with it, it does not select the tool mode.
    return option_da(a, "--list") || option_da(a, "--formattest") ||
           (option_da(a, "--capture") && !option_da(a, "--serve"));
}

void argv_anfuegen(std::vector<std::string>& argv, std::string_view text) {
    std::string kopie(text);
    // Arguments are passed on as C strings, where an embedded NUL would cut off the rest.
    std::replace(kopie.begin(), kopie.end(), '\0', ' ');
    argv.push_back(std::move(kopie));
}

std::string standardport_ergaenzen(std::string_view text) {
    std::string t(leerraum_trimmen(text));
    // Any colon counts as a port already given, and empty text stays empty so that "no target"
    // does not turn into a bare port.
    if (t.empty() || t.find(':') != std::string::npos) return t;
    return t + ":" + std::to_string(STANDARD_VIDEOPORT);
}

Startziel startziel_lesen(Argumente a) {
    Startziel ziel;
    if (auto id = option_wert_strikt(a, "--id")) ziel.geraete_id = geraete_id_lesen(*id);

    std::string text;
    if (auto wert = option_wert_strikt(a, "--verbinden")) {
        text = *wert;
    } else {
        text = positionales_ziel(a);
    }
    const std::string_view getrimmt = leerraum_trimmen(text);
    // An ID given as the target replaces the one from --id. With any other target the ID from --id
    // stays, so both fields can be set.
    if (auto id = geraete_id_lesen(getrimmt)) {
        ziel.geraete_id = id;
        ziel.adresse.clear();
    } else {
        ziel.adresse = standardport_ergaenzen(getrimmt);
    }
    return ziel;
}

std::optional<std::string> konsolenpasswort_lesen(Argumente a, std::istream& eingabe) {
    auto wert = option_wert_strikt(a, "--passwort");
    // A dash asks for the password on the input stream, which keeps it out of the process's
    // argument list. One line is read and a trailing carriage return dropped; at end of input the
    // result is an empty string, not none.
    if (wert && *wert == "-") {
        std::string zeile;
        std::getline(eingabe, zeile);
        if (!zeile.empty() && zeile.back() == '\r') zeile.pop_back();
        return zeile;
    }
    return wert;
}

// Only the first matching group is reported, even when several such options are given.
std::optional<std::string> fremde_option_meldung(Argumente a) {
    if (option_da(a, "--host") || option_da(a, "--messen") || option_da(a, "--nur-host") ||
        option_da(a, "--encodermessung")) {
        return "Die reine Host-Rolle (--host, --nur-host, --messen, --encodermessung) gibt es nur unter "
               "Windows; auf diesem Computer gibt die App selbst frei (Menueleiste).\n";
    }
    if (option_da(a, "--verknuepfung")) {
        return "Die Desktop-Verknuepfung (--verknuepfung) gibt es nur unter Windows.\n";
    }
    if (option_da(a, "--autostart")) {
        return "--autostart gibt es nur unter Windows (auf diesem Computer: \"Beim Anmelden starten\" in der "
               "Menueleiste).\n";
    }
    if (option_da(a, "--tray-selbsttest")) {
        return "Den Infobereich-Selbsttest (--tray-selbsttest) gibt es nur unter Windows.\n";
    }
    return std::nullopt;
}

std::optional<Selbsttest> selbsttest_waehlen(Argumente a) {
    if (option_da(a, "--menueleiste-selbsttest")) return Selbsttest::Menueleiste;
    if (option_da(a, "--ruhe-selbsttest")) return Selbsttest::Ruhe;
    if (option_da(a, "--anzeige-selbsttest")) return Selbsttest::Anzeige;
    return std::nullopt;
}

std::optional<std::pair<uint32_t, uint32_t>> bildschuss_groesse_lesen(std::string_view groesse) {
    const size_t x = groesse.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    const auto b = zahl_u32_lesen(groesse.substr(0, x));
    const auto h = zahl_u32_lesen(groesse.substr(x + 1));
    // Each side must lie within 320 to 7680: "1280x720" passes, "300x700" does not. In "800x600x2"
    // the second part is "600x2", which is no number.
    const auto passt = [](std::optional<uint32_t> v) { return v && *v >= 320 && *v <= 7680; };
    if (!passt(b) || !passt(h)) return std::nullopt;
    return std::pair{*b, *h};
}

std::pair<uint32_t, uint32_t> bildschuss_standardgroesse(std::string_view seite) {
    // Compares beginnings, so a longer scene name that starts with one of these also gets the wide
    // size.
    for (std::string_view breit : {"sitzung", "nerd", "dateien", "hud", "hinweis"}) {
        if (seite.starts_with(breit)) return {1280, 720};
    }
    return {900, 700};
}

// The checks run in a fixed order and the first hit wins, whatever the order on the command line.
std::optional<Konsolenmodus> konsolenmodus_waehlen(Argumente a) {
    if (option_da(a, "--noisetest")) return Noisetest{};
    if (option_da(a, "--decodertest")) return Decodertest{option_wert(a, "--datei")};
    if (option_da(a, "--decoderliste")) return Decoderliste{};
    if (option_da(a, "--anzeigetest")) return Anzeigetest{option_wert(a, "--anzeigetest").value_or(".")};
    if (auto i = option_stelle(a, "--shot")) {
        Bildschuss s;
        // Gives the k-th argument after --shot, or none past the end, so that missing values leave
        // the defaults in place.
        const auto folgend = [&](size_t k) -> std::optional<std::string_view> {
            if (*i + k < a.size()) return std::string_view(a[*i + k]);
            return std::nullopt;
        };
        if (auto v = folgend(1)) s.datei = *v;
        if (auto v = folgend(2)) s.sprache = *v;
        if (auto v = folgend(3)) s.seite = *v;
        std::optional<std::string_view> groesse = folgend(4);
        // "scene@WxH" carries the size when no fourth argument does.
        const size_t at = s.seite.find('@');
        if (at != std::string::npos) {
            // The view points into the argument, not into s.seite, which is shortened next. For
            // "hud@1000x600" the scene becomes "hud" and the size "1000x600"; an explicit fourth
            // argument wins, but the suffix is still removed.
            if (!groesse) groesse = std::string_view(a[*i + 3]).substr(at + 1);
            s.seite.resize(at);
        }
        // Comes after the suffix is gone and before the requested size is read: a valid size
        // replaces the default, an invalid one leaves it and is kept as text for the caller.
        std::tie(s.breite, s.hoehe) = bildschuss_standardgroesse(s.seite);
        if (groesse) {
            if (const auto g = bildschuss_groesse_lesen(*groesse))
                std::tie(s.breite, s.hoehe) = *g;
            else
                s.groesse_ungueltig = std::string(*groesse);
        }
        return s;
    }
    return std::nullopt;
}

Startvorgaben startvorgaben_lesen(Argumente a) {
    Startvorgaben v;
    if (auto w = option_wert(a, "--decoder")) {
        const uint8_t code = decoderwahl_lesen(*w);
        // Codes above 4 are dropped, which leaves the preset as it was.
        if (code <= 4) v.decoder = code;
    }
    if (auto w = option_wert(a, "--anzeige")) {
        if (auto wahl = anzeigewahl_lesen(*w)) v.anzeige = static_cast<uint8_t>(*wahl);
    }
    if (auto w = option_wert(a, "--adapter")) v.adapter = zahl_u32_lesen(*w);
    return v;
}

std::string systemsprache_lesen() {
    for (const char* name : {"LANG", "LC_ALL", "LANGUAGE"}) {
        const char* wert = std::getenv(name);
        // Unset, empty and invalid UTF-8 values are passed over, so the result is never empty.
        if (wert && *wert && utf8_gueltig(wert)) return wert;
    }
    return "en";
}

RuheStand ruhe_stand_bauen(bool gewuenscht, bool aktiv, std::optional<std::string> fehler) {
    RuheStand s;
    s.aktiv = aktiv ? 1 : 0;
    // The error is kept only when the state was wanted and not reached; in the other cases it
    // would describe no problem.
    if (gewuenscht && !aktiv && fehler) s.fehler = std::move(fehler);
    return s;
}

bool versteckt_starten(bool hintergrund, bool tray, bool fenster_gezeigt, bool hat_ziel, bool erststart_noetig) {
    // A target or a due first start needs the window, so either one overrules the wish to stay
    // hidden.
    return (hintergrund || (tray && fenster_gezeigt)) && !hat_ziel && !erststart_noetig;
}

HostWunsch host_wunsch_bilden(const HostEinstellungen& h) {
    HostWunsch w;
    // Out-of-range rates are moved to the nearest limit: 5 becomes 10, 300 becomes 240.
    w.fps = std::clamp<uint16_t>(h.fps, 10, 240);
    w.gaming = h.gaming;
    if (h.datenrate == DatenrateModus::Auto) {
        // Zero stands for the automatic rate; a fixed rate cannot collide with it, as it is at
        // least 2000.
        w.kbit = 0;
    } else {
        // Multiplied in 64 bits and compared before the cast, because a product beyond 32 bits
        // could wrap to a small rate. 1 gives 1000 and is raised to 2000; 600 gives 600000 and is
        // cut to 500000.
        const uint64_t kbit = uint64_t{h.mbit} * 1000;
        w.kbit = kbit > std::numeric_limits<uint32_t>::max()
                     ? 500000u
                     : std::clamp<uint32_t>(static_cast<uint32_t>(kbit), 2000, 500000);
    }
    return w;
}

// Both tables get an entry under the same key for every host, so a lookup that succeeds in one
// succeeds in the other.
HostTabellen host_tabellen_bauen(const Einstellungen& e) {
    HostTabellen t;
    for (const auto& [schluessel, h] : e.hosts) {
        t.codecs[schluessel] = h.codec;
        t.wuensche[schluessel] = host_wunsch_bilden(h);
    }
    return t;
}

}  // namespace vx
