#include "src/diagnose/fliessvergleich.h"

#include <bit>
#include <cmath>
#include <limits>

#include "src/diagnose/anzeigeprobe.h"

namespace vx {

bool abweichung_melden(std::FILE* aus, std::string_view name, uint32_t breite, uint32_t hoehe,
                       std::string_view label, std::span<const float> karte, std::span<const float> rechnung,
                       uint32_t zeilenbreite) {
    const std::string kopf = pruefzeilenkopf(name, breite, hoehe) + zeilentext("%-11.*s", int(label.size()), label.data());
    const size_t n_karte = karte.size() / 4, n_rechnung = rechnung.size() / 3;
    if (n_karte != n_rechnung) {
        std::fprintf(aus, "%s FEHLER: %zu statt %zu Bildpunkte\n", kopf.c_str(), n_karte, n_rechnung);
        return false;
    }
    float groesste = -1.0f;
    size_t stelle = 0;
    for (size_t i = 0; i < n_rechnung; ++i) {
        // fmax skips a NaN channel.
        float a = 0.0f;
        for (int c = 0; c < 3; ++c) a = std::fmax(a, std::fabs(rechnung[3 * i + c]));
        const float d = a * 0.001f + 0.0001f;
        for (int c = 0; c < 3; ++c) {
            float q = std::fabs(karte[4 * i + c] - rechnung[3 * i + c]) / d;
            if (std::isnan(q)) q = std::numeric_limits<float>::infinity();
            if (q > groesste) {
                groesste = q;
                stelle = i;
            }
        }
    }
    if (n_rechnung == 0) groesste = 0.0f;
    const bool bestanden = groesste <= 1.0f;
    const uint32_t zb = zeilenbreite ? zeilenbreite : 1;
    float k[3] = {0, 0, 0}, r[3] = {0, 0, 0};
    if (n_rechnung)
        for (int c = 0; c < 3; ++c) {
            k[c] = karte[4 * stelle + c];
            r[c] = rechnung[3 * stelle + c];
        }
    std::fprintf(aus, "%s max %.2f der Toleranz bei (%zu, %zu): Karte %.5f %.5f %.5f, Rechnung %.5f %.5f %.5f  %s\n",
                 kopf.c_str(), double(groesste), stelle % zb, stelle / zb, double(k[0]), double(k[1]), double(k[2]),
                 double(r[0]), double(r[1]), double(r[2]), bestanden ? "ok" : "FEHLER");
    return bestanden;
}

Ergebnis<std::vector<Zwischentripel>> zwischentextur_pruefen(const Ausleseziel& ziel, GlAnzeige& anzeige,
                                                             const DecoderBild& bild, bool gefaltet) {
    if (auto s = anzeige.decoderbild_zeichnen(bild, gefaltet); !s) return s.fehler();
    std::vector<Zwischentripel> tripel;
    if (ziel.edr) {
        auto f = anzeige.zwischen_auslesen_edr();
        if (!f) return f.fehler();
        if (f->breite != ziel.breite || f->hoehe != ziel.hoehe)
            return Fehler{zeilentext("Zwischentextur ist %ux%u", f->breite, f->hoehe)};
        tripel.reserve(f->werte.size() / 4);
        for (size_t i = 0; i + 3 < f->werte.size(); i += 4)
            tripel.push_back({std::bit_cast<uint32_t>(f->werte[i]), std::bit_cast<uint32_t>(f->werte[i + 1]),
                              std::bit_cast<uint32_t>(f->werte[i + 2])});
        return tripel;
    }
    auto b = anzeige.zwischen_auslesen();
    if (!b) return b.fehler();
    if (b->breite != ziel.breite || b->hoehe != ziel.hoehe)
        return Fehler{zeilentext("Zwischentextur ist %ux%u", b->breite, b->hoehe)};
    tripel.reserve(b->pixel.size());
    for (uint32_t p : b->pixel) tripel.push_back({p, 0, 0});
    return tripel;
}

size_t tripel_unterschiede(std::span<const Zwischentripel> a, std::span<const Zwischentripel> b) {
    const size_t n = std::min(a.size(), b.size());
    size_t zahl = 0;
    for (size_t i = 0; i < n; ++i) zahl += a[i] != b[i] ? 1 : 0;
    return zahl;
}

}  // namespace vx
