// The per-format check of the display test.
#include <vector>

#include "src/anzeige/blit.h"
#include "src/anzeige/sps.h"
#include "src/diagnose/anzeigetest.h"
#include "src/diagnose/testbild.h"

namespace vx {

namespace {

Bildrechteck als_bildrechteck(const Zielrechteck& r) {
    return {int32_t(r.x), int32_t(r.y), int32_t(r.breite), int32_t(r.hoehe)};
}

// The processor's picture; with the test switch on for this format the
// conversion takes the BT.601 matrix whatever the picture carries.
Ergebnis<RgbBild> prozessorbild(const Anzeigetestlauf& lauf, const DecoderBild& bild) {
    if (lauf.falsche_matrix != bild.format) return to_rgb(bild);
    const Farbwort falsch = (bild.farbe & 0x00FFFFFFu) | Farbwort(6) << 24;
    return to_rgb(ebenenansicht(*bild.puffer), falsch);
}

}  // namespace

bool darstellung_pruefen(Anzeigetestlauf& lauf, uint32_t format, uint32_t w, uint32_t h) {
    std::FILE* aus = lauf.ausgabe.aus;
    const std::string name = formatkennung_text(format);
    const std::string kopf = pruefzeilenkopf(name, w, h);
    auto zeile = [&](const std::string& text) { std::fprintf(aus, "%s%s\n", kopf.c_str(), text.c_str()); };
    auto vergleichen = [&](const char* label, std::span<const uint32_t> cpu, std::span<const uint32_t> gpu,
                           uint32_t pb, uint32_t ph, uint32_t toleranz) {
        return bildprobe_vergleichen(lauf.ausgabe, name, w, h, label, cpu, gpu, pb, ph, toleranz);
    };

    RgbBild rgb;
    bool ok = true;
    {
        auto bild = testbild_puffer_anlegen(format, w, h, false, false);
        if (!bild) {
            zeile("kein Probebild: " + bild.fehler().text);
            return false;
        }
        auto cpu = prozessorbild(lauf, *bild);
        if (!cpu) {
            zeile("to_rgb: " + cpu.fehler().text);
            return false;
        }
        rgb = std::move(*cpu);
        zeile(zeilentext("Zeilen %zu/%zu Byte", bild->puffer->zeilenbytes(0), bild->puffer->zeilenbytes(1)));

        auto gezeichnet = lauf.anzeige.decoderbild_zeichnen(*bild, false);
        auto zurueck = gezeichnet ? lauf.anzeige.zwischen_auslesen() : Ergebnis<RgbBild>(gezeichnet.fehler());
        if (!zurueck) {
            zeile("1:1: " + zurueck.fehler().text);
            ok = false;
        } else if (zurueck->breite != w || zurueck->hoehe != h) {
            zeile(zeilentext("1:1: Zwischentextur ist %ux%u", zurueck->breite, zurueck->hoehe));
            ok = false;
        } else {
            ok &= vergleichen("1:1", rgb.pixel, zurueck->pixel, w, h, 0);
        }
    }

    // Stage 2 fitted into the probe target.
    const Bildrechteck eingepasst = als_bildrechteck(ziel_rechteck(TESTZIEL_B, TESTZIEL_H, w, h));
    std::vector<uint32_t> skaliert(size_t(TESTZIEL_B) * TESTZIEL_H);
    blit(skaliert, TESTZIEL_B, TESTZIEL_H, rgb, false);
    if (auto gpu = lauf.anzeige.offscreen_zeichnen(eingepasst, false); !gpu) {
        zeile("skaliert: " + gpu.fehler().text);
        ok = false;
    } else {
        ok &= vergleichen("skaliert", skaliert, *gpu, TESTZIEL_B, TESTZIEL_H, 0);
    }

    // Stage 2 pixel for pixel; a larger picture is cut at the right and
    // bottom.
    std::vector<uint32_t> genau(size_t(TESTZIEL_B) * TESTZIEL_H);
    blit(genau, TESTZIEL_B, TESTZIEL_H, rgb, true);
    const Bildrechteck einsgleich{w <= TESTZIEL_B ? int32_t((TESTZIEL_B - w) >> 1) : 0,
                                  h <= TESTZIEL_H ? int32_t((TESTZIEL_H - h) >> 1) : 0, int32_t(w), int32_t(h)};
    if (auto gpu = lauf.anzeige.offscreen_zeichnen(einsgleich, false); !gpu) {
        zeile("pixelgenau: " + gpu.fehler().text);
        ok = false;
    } else {
        ok &= vergleichen("pixelgenau", genau, *gpu, TESTZIEL_B, TESTZIEL_H, 0);
    }

    // The interface surface over the fitted picture: drawn over the
    // processor's canvas, and uploaded as the overlay for the card.
    const std::string titel = zeilentext("%s %ux%u ueber dem Bild", name.c_str(), w, h);
    std::vector<uint32_t> erwartet = skaliert;
    {
        Leinwand l(erwartet, TESTZIEL_B, TESTZIEL_H);
        probeflaeche_zeichnen(l, lauf.oberflaeche, titel);
    }
    std::vector<uint32_t> flaeche(size_t(TESTZIEL_B) * TESTZIEL_H, PIXEL_KLAR);
    Leinwand l(flaeche, TESTZIEL_B, TESTZIEL_H);
    probeflaeche_zeichnen(l, lauf.oberflaeche, titel);
    Bildrechteck geaendert{};
    if (const auto& r = l.geaendert()) geaendert = {r->x, r->y, r->w, r->h};
    auto karte = lauf.anzeige.oberflaeche_hochladen(flaeche, TESTZIEL_B, TESTZIEL_H, geaendert);
    auto gpu = karte ? lauf.anzeige.offscreen_zeichnen(eingepasst, true)
                     : Ergebnis<std::vector<uint32_t>>(karte.fehler());
    if (!gpu) {
        zeile("Oberflaeche: " + gpu.fehler().text);
        ok = false;
    } else {
        ok &= vergleichen("Oberflaeche", erwartet, *gpu, TESTZIEL_B, TESTZIEL_H, 2);
    }

    // A processor picture uploaded into the intermediate texture.
    auto hoch = lauf.anzeige.rgb_bild_hochladen(rgb);
    auto zurueck = hoch ? lauf.anzeige.zwischen_auslesen() : Ergebnis<RgbBild>(hoch.fehler());
    if (!zurueck) {
        zeile("RGB-Upload: " + zurueck.fehler().text);
        ok = false;
    } else {
        ok &= vergleichen("RGB-Upload", rgb.pixel, zurueck->pixel, w, h, 0);
    }
    return ok;
}

}  // namespace vx
