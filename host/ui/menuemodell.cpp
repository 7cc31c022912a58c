/*
 * Turns a snapshot of the host's state into the ordered item list of the status menu, and flattens
 * such a list into text lines. menue_modell fixes the order of the sections; the helpers either
 * append to its vector or return one item, and they keep no state between calls. The titles and
 * the date form also depend on the process-wide current language, so the same snapshot gives
 * different texts after a language change.
 */
#include "host/ui/menuemodell.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "host/ui/menuetexte.h"
#include "plattform/datumsformat.h"
#include "plattform/utf8.h"

namespace vx::host {
namespace {

MenuePunkt trenner() { return MenuePunkt{}; }

MenuePunkt zeile(std::string titel, MenueAktion aktion = MenueAktion::Keine, bool aktiv = true) {
    MenuePunkt p;
    p.titel = std::move(titel);
    p.aktion = aktion;
    p.aktiv = aktiv;
    return p;
}

// Builds a line that is shown but cannot be chosen; menue_abflachen puts such a line in
// parentheses.
MenuePunkt info(std::string titel) { return zeile(std::move(titel), MenueAktion::Keine, false); }

std::string text_mit(uint32_t id, char schluessel, std::string_view wert) {
    const VxMenueWert w{schluessel, wert};
    return vx_text_mit(id, std::span<const VxMenueWert>(&w, 1));
}

// A name from a device record or the service: "?" when empty or not UTF-8.
std::string name_oder_frage(std::string_view name) {
    return name.empty() || !utf8_gueltig(name) ? std::string("?") : std::string(name);
}

// A NUL-terminated field of fixed size inside a record.
std::string_view feld(std::string_view satz, size_t ab, size_t laenge) {
    // A field filled to its last byte has no NUL: find then gives npos and min falls back to the
    // full length. An offset beyond the record would make substr throw.
    const std::string_view f = satz.substr(ab, laenge);
    return f.substr(0, std::min(f.find('\0'), f.size()));
}

uint32_t u32_bei(std::string_view satz, size_t ab) {
    uint32_t wert = 0;
    // The bytes are copied because the offset need not be aligned for a uint32_t. The value is
    // read in the machine's byte order, and the caller must guarantee four bytes from `ab` on.
    std::memcpy(&wert, satz.data() + ab, sizeof wert);
    return wert;
}

MenuePunkt kopfzeile(const MenueZustand& z) {
    MenuePunkt p = info(z.app && !z.geraetename.empty() ? "Vexandrial – " + z.geraetename : "Vexandrial");
    p.kopf = true;
    return p;
}

MenuePunkt zustandszeile(const MenueZustand& z) {
    // The first condition that holds wins: sharing switched off hides a connected viewer, and a
    // viewer hides an occupied port.
    if (z.app && !z.freigabe) return info(menuetext(T_FREIGABE_AUS));
    if (z.zuschauer) return info(text_mit(T_VERBUNDEN, 'n', *z.zuschauer));
    if (z.port_belegt >= 1) return info(text_mit(T_PORT_BELEGT, 'p', std::to_string(z.port_belegt)));
    return info(menuetext(T_BEREIT));
}

void fenster_und_hosts(const MenueZustand& z, std::vector<MenuePunkt>& m) {
    m.push_back(zeile(menuetext(T_OEFFNEN), MenueAktion::Oeffnen));
    size_t genommen = 0;
    for (const auto& [beschriftung, ziel] : z.hosts) {
        // Only hosts with a target count towards the four. With six hosts of which the second has
        // no target, the first, third, fourth and fifth are shown.
        if (genommen == 4) break;
        if (ziel.empty()) continue;
        MenuePunkt p = zeile(text_mit(T_VERBINDEN, 'n', beschriftung.empty() ? ziel : beschriftung), MenueAktion::Verbinden);
        p.daten = ziel;
        m.push_back(std::move(p));
        ++genommen;
    }
    m.push_back(trenner());
}

void passwortzeilen(const MenueZustand& z, std::vector<MenuePunkt>& m) {
    m.push_back(zeile(text_mit(T_GERAETE_ID, 'i', id_text(z.eigene_id)), MenueAktion::IdKopieren));
    if (z.passwort) {
        m.push_back(zeile(text_mit(T_PASSWORT, 'p', *z.passwort), MenueAktion::PasswortKopieren));
    } else {
        m.push_back(info(menuetext(T_PASSWORT_UNLESBAR)));
    }
    m.push_back(zeile(menuetext(T_PASSWORT_AENDERN), MenueAktion::PasswortAendern));
    m.push_back(zeile(menuetext(T_ZUFALLSPASSWORT), MenueAktion::Zufallspasswort));
}

// Cuts one record at fixed offsets: key 0 to 31, ID 32 to 35, name 36 to 76, date 77 to 87. These
// numbers and GERAETEEINTRAG_GROESSE must change together.
MenuePunkt geraetepunkt(std::string_view satz) {
    const std::string name = name_oder_frage(feld(satz, 36, 41));
    const std::string id = id_text(u32_bei(satz, 32));
    const std::string datum = datum_text(feld(satz, 77, 11));
    // The values are views, so name, id and datum have to be named strings that live until
    // vx_text_mit has returned.
    const std::array<VxMenueWert, 3> gefuellt{{{'n', name}, {'i', id}, {'d', datum}}};
    MenuePunkt p = zeile(vx_text_mit(T_GERAET, gefuellt));
    MenuePunkt weg = zeile(menuetext(T_ENTFERNEN), MenueAktion::GeraetEntfernen);
    // The key is copied by length and not through `feld`, so a zero byte inside it does not
    // shorten it.
    weg.daten = std::string(satz.substr(0, 32));
    p.unter.push_back(std::move(weg));
    return p;
}

void geraetezeilen(const MenueZustand& z, std::vector<MenuePunkt>& m) {
    // Tested before the conversion to size_t below, where a negative count would turn into a huge
    // one.
    if (z.geraete_anzahl < 0) {
        m.push_back(info(menuetext(T_LISTE_BESCHAEDIGT)));
        m.push_back(zeile(menuetext(T_LISTE_ZURUECKSETZEN), MenueAktion::ListeZuruecksetzen));
        return;
    }
    MenuePunkt liste = zeile(menuetext(T_GERAETE));
    const size_t vorhanden = z.geraete.size() / GERAETEEINTRAG_GROESSE;
    // The smallest of the reported count, the whole records present and the menu's limit. A count
    // of 3 with 200 bytes gives 200 / 88 = 2 devices, so no record is cut beyond the end.
    const size_t anzahl = std::min<size_t>({static_cast<size_t>(z.geraete_anzahl), vorhanden, MENUE_GERAETE_HOECHSTENS});
    for (size_t i = 0; i < anzahl; ++i) {
        liste.unter.push_back(geraetepunkt(std::string_view(z.geraete).substr(i * GERAETEEINTRAG_GROESSE, GERAETEEINTRAG_GROESSE)));
    }
    if (anzahl == 0) {
        liste.unter.push_back(info(menuetext(T_KEINE_GERAETE)));
    } else {
        liste.unter.push_back(trenner());
        liste.unter.push_back(zeile(menuetext(T_ALLE_ENTFERNEN), MenueAktion::AlleEntfernen));
    }
    m.push_back(std::move(liste));
}

void schalter(const MenueZustand& z, std::vector<MenuePunkt>& m) {
    if (z.app) {
        m.push_back(zeile(menuetext(T_NAME_AENDERN), MenueAktion::NameAendern));
        MenuePunkt f = zeile(menuetext(T_FREIGEBEN), MenueAktion::Freigabe);
        f.haken = z.freigabe;
        m.push_back(std::move(f));
    }
    // The entry is disabled while the state is NichtInProgramme, and an extra line below gives the
    // text for that case. Tick and mixed mark exclude each other, as both test the same value.
    MenuePunkt a = zeile(menuetext(T_ANMELDEN), MenueAktion::Anmelden, z.anmelden != AnmeldeStand::NichtInProgramme);
    a.haken = z.anmelden == AnmeldeStand::An;
    a.gemischt = z.anmelden == AnmeldeStand::FreigabeNoetig;
    m.push_back(std::move(a));
    if (z.anmelden == AnmeldeStand::NichtInProgramme) m.push_back(info(menuetext(T_IN_PROGRAMME)));
    if (z.app) {
        MenuePunkt r = zeile(menuetext(T_RUHE), MenueAktion::RuheVerhindern);
        r.haken = z.ruhe;
        m.push_back(std::move(r));
        if (z.ruhe_grund && !z.ruhe_grund->empty()) m.push_back(info(*z.ruhe_grund));
    }
    // Without the application half the missing permissions alone decide; with it, sharing must be
    // on as well.
    if (!z.app || z.freigabe) {
        if (!z.bildschirm) m.push_back(zeile(menuetext(T_BILDSCHIRMAUFNAHME), MenueAktion::Bildschirmaufnahme));
        if (!z.bedienung) m.push_back(zeile(menuetext(T_BEDIENUNGSHILFEN), MenueAktion::Bedienungshilfen));
    }
}

}  // namespace

std::string id_text(uint32_t id) {
    // The modulo limits the number to nine digits, so each group fits three: 1234567890 becomes
    // 234567890 and prints as "234 567 890". The text fills 11 of the 12 bytes and needs no NUL,
    // since its length is passed on.
    const uint32_t n = id % 1000000000u;
    char puffer[12];
    const uint32_t gruppen[3] = {n / 1000000u, n / 1000u % 1000u, n % 1000u};
    size_t pos = 0;
    for (int g = 0; g < 3; ++g) {
        if (g > 0) puffer[pos++] = ' ';
        puffer[pos++] = static_cast<char>('0' + gruppen[g] / 100);
        puffer[pos++] = static_cast<char>('0' + gruppen[g] / 10 % 10);
        puffer[pos++] = static_cast<char>('0' + gruppen[g] % 10);
    }
    return std::string(puffer, pos);
}

std::string datum_text(std::string_view text) {
    if (text.empty()) return {};
    // Exactly four, two and two digits between hyphens.
    auto zahl = [&](size_t ab, size_t laenge, int& wert) {
        if (ab + laenge > text.size()) return false;
        // from_chars alone would accept a minus sign and stop quietly at the first other
        // character, so each position is checked for a digit first.
        for (size_t i = ab; i < ab + laenge; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
        }
        return std::from_chars(text.data() + ab, text.data() + ab + laenge, wert).ec == std::errc{};
    };
    int jahr = 0, monat = 0, tag = 0;
    // The size is tested first, so positions 4 and 7 exist when they are read.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !zahl(0, 4, jahr) || !zahl(5, 2, monat) ||
        !zahl(8, 2, tag)) {
        return std::string(text);
    }
    const std::optional<std::string> aus = datum_mittel(vx_texte_code(vx_texte_aktuell()), jahr, monat, tag);
    return aus ? *aus : std::string(text);
}

std::vector<MenuePunkt> menue_modell(const MenueZustand& z) {
    std::vector<MenuePunkt> m;
    m.push_back(kopfzeile(z));
    m.push_back(zustandszeile(z));
    if (z.encoder_steht) m.push_back(info(menuetext(T_ENCODER_STEHT)));
    m.push_back(trenner());
    if (z.app) fenster_und_hosts(z, m);
    passwortzeilen(z, m);
    m.push_back(trenner());
    geraetezeilen(z, m);
    m.push_back(trenner());
    schalter(z, m);
    m.push_back(trenner());
    MenuePunkt ende = zeile(menuetext(T_BEENDEN), MenueAktion::Beenden);
    ende.taste.assign(1, 'q');  // not = "q": GCC 12 warns falsely (-Wrestrict) on that assignment
    m.push_back(std::move(ende));
    return m;
}

// Appends to `zeilen` without clearing it, and puts sub-items directly after their parent. Action,
// key and `daten` do not enter the lines.
void menue_abflachen(const std::vector<MenuePunkt>& punkte, std::string_view einrueckung,
                     std::vector<std::string>& zeilen) {
    for (const MenuePunkt& p : punkte) {
        std::string zeile(einrueckung);
        if (!p.titel) {
            zeile += "---";
        } else {
            if (p.haken) {
                zeile += "[x] ";
            } else if (p.gemischt) {
                zeile += "[-] ";
            }
            // Tested before `aktiv`, because the header line is inactive too and would otherwise
            // get parentheses.
            if (p.kopf) {
                zeile += "# " + *p.titel;
            } else if (p.aktiv) {
                zeile += *p.titel;
            } else {
                zeile += "(" + *p.titel + ")";
            }
        }
        zeilen.push_back(std::move(zeile));
        if (!p.unter.empty()) menue_abflachen(p.unter, std::string(einrueckung) + "  ", zeilen);
    }
}

}  // namespace vx::host
