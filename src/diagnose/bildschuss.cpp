#include "src/diagnose/bildschuss.h"

#include <algorithm>
#include <string>

#include "src/diagnose/szenen.h"
#include "src/oberflaeche/bilddatei.h"

namespace vx {

namespace {

std::string klein(std::string_view text) {
    std::string s(text);
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

template <typename Liste>
std::string aufzaehlen(const Liste& namen) {
    std::string s;
    for (const auto& n : namen) {
        if (!s.empty()) s += ", ";
        s += n;
    }
    return s;
}

int scheitern(std::FILE* fehler, const std::string& text) {
    std::fprintf(fehler, "Bildschuss: %s\n", text.c_str());
    std::fflush(fehler);
    return 1;
}

}  // namespace

const Sprache* bildschuss_sprache(std::string_view code) {
    const Sprache& s = sprache_waehlen(code);
    const std::string k = klein(code);
    if (s.code == k || s.code == std::string_view(k).substr(0, k.find_first_of("_-"))) return &s;
    return nullptr;
}

Status oberflaeche_fotografieren(Oberflaeche& schriften, const std::filesystem::path& pfad, uint64_t breite,
                                 uint64_t hoehe, const Sprache& sprache, std::string_view szene, std::FILE* aus) {
    auto s = szene_bauen(szene, sprache);
    const Szenenbild bild = szene_zeichnen(*s, schriften, breite, hoehe);
    if (bild.ausserhalb_gezeichnet)
        return Fehler{"die Szene \"" + std::string(szene) + "\" zeichnete ausserhalb ihrer Leinwand; nichts geschrieben"};
    return bmp_schreiben(pfad, breite, hoehe, bild.pixel, sprache, aus);
}

int bildschuss_ausfuehren(const Bildschuss& schuss, std::FILE* aus, std::FILE* fehler, Oberflaeche* schriften) {
    if (schuss.groesse_ungueltig)
        return scheitern(fehler, "ungueltige Groesse \"" + *schuss.groesse_ungueltig +
                                     "\" (erwartet BREITExHOEHE, beide von 320 bis 7680)");
    const Sprache* sprache = bildschuss_sprache(schuss.sprache);
    if (!sprache) {
        std::vector<std::string_view> codes;
        for (const Sprache& s : sprachen()) codes.push_back(s.code);
        return scheitern(fehler, "unbekannte Sprache \"" + schuss.sprache + "\" (bekannt: " + aufzaehlen(codes) + ")");
    }
    if (!szene_bekannt(szenenname_lesen(schuss.seite).name))
        return scheitern(fehler, "unbekannte Szene \"" + schuss.seite + "\" (bekannt: " + aufzaehlen(szenennamen()) + ")");

    Oberflaeche geladen;
    if (!schriften) {
        geladen = schriften_laden();
        schriften = &geladen;
    }
    if (schriften->schriften.empty()) return scheitern(fehler, "keine verwendbare Schriftart gefunden; nichts geschrieben");
    const Status s = oberflaeche_fotografieren(*schriften, schuss.datei, schuss.breite, schuss.hoehe, *sprache,
                                               schuss.seite, aus);
    if (!s) return scheitern(fehler, s.fehler().text);
    return 0;
}

}  // namespace vx
