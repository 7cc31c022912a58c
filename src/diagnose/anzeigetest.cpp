// The run of the display test without a window and its BT.601 stage.
#include "src/diagnose/anzeigetest.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "src/anzeige/sps.h"
#include "src/diagnose/testbild.h"
#include "src/kern/protokoll.h"

namespace vx {

namespace {

struct Groesse {
    uint32_t breite, hoehe;
};
// An odd size (its 4:2:0 chroma planes are 129 x 66) and a full HD one.
constexpr Groesse GROESSEN[] = {{257, 131}, {1920, 1080}};

constexpr uint32_t FORMATE_DARSTELLUNG[] = {FORMAT_XF44, FORMAT_X444, FORMAT_444F, FORMAT_444V,
                                            FORMAT_XF20, FORMAT_X420, FORMAT_420F, FORMAT_420V};
// Each of these is also in FORMATE_DARSTELLUNG; here they run again with the other colour matrix,
// 4 formats in 2 sizes, so 8 checks.
constexpr uint32_t FORMATE_BT601[] = {FORMAT_444V, FORMAT_420V, FORMAT_444F, FORMAT_420F};

// The folder must exist (made with its parents) and take new files.
std::optional<std::string> ordner_bereit(const std::string& ordner) {
    // Two error codes, so that the directory check does not overwrite the reason why creating
    // failed. That reason is reported first, and only if the path is no directory afterwards.
    std::error_code anlegen, pruefen;
    std::filesystem::create_directories(ordner, anlegen);
    if (!std::filesystem::is_directory(ordner, pruefen))
        return anlegen ? anlegen.message() : pruefen ? pruefen.message() : std::string("kein Ordner");
    // Making a file in a directory takes both write and search permission. errno is read at once,
    // before another call can change it.
    if (::access(ordner.c_str(), W_OK | X_OK) != 0) return std::string(std::strerror(errno));
    return std::nullopt;
}

}  // namespace

std::optional<uint32_t> anzeigetest_falsche_matrix() {
    const char* e = std::getenv("VX_ANZEIGETEST_FALSCH");
    if (!e || std::strlen(e) != 4) return std::nullopt;
    // The first character lands in the highest byte: "ABCD" gives 0x41424344. The step through
    // uint8_t keeps a character above 127 from being sign-extended over the other bytes. A code
    // that is not known counts as if the variable were unset.
    const uint32_t code = uint32_t(uint8_t(e[0])) << 24 | uint32_t(uint8_t(e[1])) << 16 |
                          uint32_t(uint8_t(e[2])) << 8 | uint32_t(uint8_t(e[3]));
    if (!formatcode_bekannt(formatcode(code))) return std::nullopt;
    return code;
}

void protokoll_ausgeben(std::FILE* aus) {
    // Fetching empties the collected lines, so calling this after each check puts its log lines
    // directly under its result.
    for (const auto& z : protokoll_abholen()) std::fprintf(aus, "    %s\n", z.c_str());
}

// Makes the same picture twice, tagged BT.601 and BT.709, and converts both with to_rgb. The two
// results must differ, and what the presenter draws from the BT.601 one must match its to_rgb
// result.
bool bt601_pruefen(Anzeigetestlauf& lauf, uint32_t format, uint32_t w, uint32_t h) {
    std::FILE* aus = lauf.ausgabe.aus;
    const std::string name = formatkennung_text(format);
    const std::string kopf = pruefzeilenkopf(name, w, h);
    auto zeile = [&](const std::string& text) { std::fprintf(aus, "%s%s\n", kopf.c_str(), text.c_str()); };

    auto a = testbild_puffer_anlegen(format, w, h, false, true);
    auto b = testbild_puffer_anlegen(format, w, h, false, false);
    if (!a || !b) {
        zeile("BT.601: kein Probebild: " + (!a ? a.fehler().text : b.fehler().text));
        return false;
    }
    // The top byte of the colour description has to be 6 for BT.601, whatever the lower 24 bits
    // hold. Without this check a picture with the wrong tag would test another matrix under this
    // name.
    if ((a->farbe >> 24) != 6) {
        zeile("BT.601: das Bild traegt " + farbbeschreibung_text(a->farbe) + " statt BT.601");
        return false;
    }
    auto rgb_a = to_rgb(*a);
    // If the first conversion failed, the second is not tried and just carries the same failure
    // on.
    auto rgb_b = rgb_a ? to_rgb(*b) : rgb_a;
    if (!rgb_a || !rgb_b) {
        zeile("BT.601: to_rgb: " + (!rgb_a ? rgb_a.fehler().text : rgb_b.fehler().text));
        return false;
    }
    bool ok = true;
    if (rgb_a->pixel == rgb_b->pixel) {
        zeile("BT.601      FEHLER: die Matrix wirkt nicht (dasselbe Bild wie BT.709)");
        // No early return: the drawn picture is still compared, so its result line appears too,
        // but the check can no longer pass.
        ok = false;
    }
    auto gezeichnet = lauf.anzeige.decoderbild_zeichnen(*a, false);
    // A failed draw is passed on as a failed read-back, so one test below covers both.
    auto zurueck = gezeichnet ? lauf.anzeige.zwischen_auslesen() : Ergebnis<RgbBild>(gezeichnet.fehler());
    if (!zurueck) {
        zeile("BT.601: " + zurueck.fehler().text);
        return false;
    }
    // The comparison below is given w x h for both pictures, so the sizes must agree before it
    // runs.
    if (zurueck->breite != w || zurueck->hoehe != h) {
        zeile(zeilentext("BT.601: Zwischentextur ist %ux%u", zurueck->breite, zurueck->hoehe));
        return false;
    }
    // The comparison stands before `ok` on purpose: the other way round, && would skip it and its
    // output after a matrix failure.
    return bildprobe_vergleichen(lauf.ausgabe, name, w, h, "BT.601", rgb_a->pixel, zurueck->pixel, w, h, 0) && ok;
}

bool anzeigetest(const std::string& ordner, std::FILE* aus) {
    const Sprache& sprache = sprache_waehlen("de");
    std::fprintf(aus, "Anzeigetest: OpenGL ohne Fenster (EGL), Bilder nach %s\n", ordner.c_str());
    // Only an unusable folder or a presenter that cannot be built ends the run early. After that
    // every stage runs, whatever the earlier ones found.
    if (auto fehler = ordner_bereit(ordner)) {
        std::fprintf(aus, "Anzeigetest: in den Ordner %s laesst sich nicht schreiben: %s\n", ordner.c_str(),
                     fehler->c_str());
        return false;
    }
    auto gebaut = GlAnzeige::shader_bauen();
    if (!gebaut) {
        std::fprintf(aus, "Geraet: %s\n", gebaut.fehler().text.c_str());
        protokoll_ausgeben(aus);
        return false;
    }
    // A reference into `gebaut`, which owns the presenter and must stay in scope until the last
    // stage is done.
    GlAnzeige& anzeige = **gebaut;
    // A software rasteriser draws in the processor's memory.
    const char* gemeinsam = gl::software_rasterer(anzeige.geraetename()) ? "ja" : "nein";
    protokoll_schreiben(0, "Anzeige: OpenGL " + anzeige.geraetename() + " (gemeinsamer Speicher " + gemeinsam +
                               "), ohne Fenster");
    std::fprintf(aus, "Geraet: %s (gemeinsamer Speicher %s)\n", anzeige.geraetename().c_str(), gemeinsam);
    protokoll_ausgeben(aus);

    Oberflaeche oberflaeche = schriften_laden();
    // Missing fonts are reported but do not by themselves turn the verdict.
    if (oberflaeche.schriften.empty())
        std::fprintf(aus, "Keine Schrift gefunden - die Oberflaechenprobe bleibt ohne Text\n");

    // One run object serves all stages, so they share the presenter and the state the earlier ones
    // leave in it.
    Anzeigetestlauf lauf{anzeige, oberflaeche, Probeausgabe{aus, ordner, &sprache}, anzeigetest_falsche_matrix()};
    bool urteil = true;
    for (uint32_t format : FORMATE_DARSTELLUNG)
        for (const Groesse& g : GROESSEN) {
            // &= evaluates its right side even when the verdict is already false, so a failure
            // does not stop the remaining formats and sizes.
            urteil &= darstellung_pruefen(lauf, format, g.breite, g.hoehe);
            protokoll_ausgeben(aus);
        }
    for (uint32_t format : FORMATE_BT601)
        for (const Groesse& g : GROESSEN) {
            urteil &= bt601_pruefen(lauf, format, g.breite, g.hoehe);
            protokoll_ausgeben(aus);
        }
    urteil &= hdr_stufen(lauf);
    // The SDR path once more after the HDR stages changed the presenter.
    urteil &= darstellung_pruefen(lauf, FORMAT_XF44, 257, 131);
    protokoll_ausgeben(aus);
    urteil &= gefaltet_stufe(lauf);
    // Runs for its output only; nothing from it enters the verdict.
    bildzeit_stufe(lauf);

    std::fprintf(aus, "%s\n", urteil ? "Anzeigetest bestanden" : "Anzeigetest NICHT bestanden");
    std::fflush(aus);
    return urteil;
}

}  // namespace vx
