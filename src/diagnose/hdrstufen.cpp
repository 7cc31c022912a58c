// The HDR stages of the display test: PQ pictures on an SDR screen, on an
// EDR screen with two headrooms, with the host's brightness, composed with
// the interface in linear light, and back on SDR.
#include <vector>

#include "src/anzeige/blit.h"
#include "src/anzeige/sps.h"
#include "src/diagnose/anzeigetest.h"
#include "src/diagnose/fliessvergleich.h"
#include "src/diagnose/hdrerwartung.h"
#include "src/diagnose/testbild.h"

namespace vx {

namespace {

// The stream information the stages draw with: SDR white 240 nit, source
// peak 1000 nit.
constexpr StromHdr TEST_HDR_ANGABEN{0, 16, 9, 9, 240, 4000, 50, 1000};
// WEISS and SPITZE must agree with the 240 and 1000 in TEST_HDR_ANGABEN: the presenter draws with
// those, the expectations are computed with these. WEISS_WIE_HOST is the white expected once
// helligkeit_wie_host is set.
constexpr float WEISS = 240.0f, WEISS_WIE_HOST = 100.0f, SPITZE = 1000.0f;

// The checks for one picture of one format and size. They work on whatever the shared presenter
// holds at the moment, so pq_pruefen has to set the screen and draw before calling them.
struct Hdrpruefung {
    Anzeigetestlauf& lauf;
    std::string name;
    uint32_t w, h;
    std::string kopf;

    void zeile(const std::string& text) const {
        std::fprintf(lauf.ausgabe.aus, "%s%s\n", kopf.c_str(), text.c_str());
    }
    // Reads the intermediate texture as it stands and draws nothing itself. The last argument
    // allows a difference of 1 per comparison, unlike the folded stage with its 0.
    bool vergleichen_8bit(const char* label, const std::vector<uint32_t>& erwartet) const {
        auto b = lauf.anzeige.zwischen_auslesen();
        if (!b) {
            zeile(std::string(label) + ": " + b.fehler().text);
            return false;
        }
        return bildprobe_vergleichen(lauf.ausgabe, name, w, h, label, erwartet, b->pixel, w, h, 1);
    }
    // Three floats per sample in the order of proben, the layout in which the readback is
    // compared.
    std::vector<float> erwartet_edr(const std::vector<Normiert>& proben, float weiss, float kopfraum) const {
        std::vector<float> r;
        r.reserve(proben.size() * 3);
        for (const auto& p : proben) {
            const Rgb32 v = pq_edr_erwartung(p, weiss, SPITZE, kopfraum);
            r.insert(r.end(), v.begin(), v.end());
        }
        return r;
    }
    // Stage 1 again from the picture the presenter holds, read back as
    // floats and compared.
    bool nochmal_edr(const char* label, const std::vector<Normiert>& proben, float weiss, float kopfraum) const {
        // Uses the picture from an earlier decoderbild_zeichnen, so that must have succeeded.
        // Changes to schirm_edr or helligkeit_wie_host since then are what this run is meant to
        // show.
        auto s = lauf.anzeige.pq_stufe1();
        auto f = s ? lauf.anzeige.zwischen_auslesen_edr() : Ergebnis<GlAnzeige::Fliesszahlbild>(s.fehler());
        if (!f) {
            zeile(std::string(label) + ": " + f.fehler().text);
            return false;
        }
        return abweichung_melden(lauf.ausgabe.aus, name, w, h, label, f->werte, erwartet_edr(proben, weiss, kopfraum),
                                 w);
    }
    bool edr_stufe2(const GlAnzeige::Fliesszahlbild& karte) const;
};

// Draws the interface canvas over the EDR picture on the card and compares the result with
// edr_stufe2_erwartung. Upload and expectation use the same flaeche and the same rectangle, so a
// difference can only arise in the composition.
bool Hdrpruefung::edr_stufe2(const GlAnzeige::Fliesszahlbild& karte) const {
    std::vector<uint32_t> flaeche(size_t(TESTZIEL_B) * TESTZIEL_H, PIXEL_KLAR);
    Leinwand l(flaeche, TESTZIEL_B, TESTZIEL_H);
    probeflaeche_zeichnen(l, lauf.oberflaeche, zeilentext("%s %ux%u EDR", name.c_str(), w, h));
    // Stays an empty rectangle if nothing was drawn on the canvas.
    Bildrechteck geaendert{};
    if (const auto& r = l.geaendert()) geaendert = {r->x, r->y, r->w, r->h};
    const Zielrechteck z = ziel_rechteck(TESTZIEL_B, TESTZIEL_H, w, h);
    const Bildrechteck rechteck{int32_t(z.x), int32_t(z.y), int32_t(z.breite), int32_t(z.hoehe)};
    auto hoch = lauf.anzeige.oberflaeche_hochladen(flaeche, TESTZIEL_B, TESTZIEL_H, geaendert);
    // The conditions are ordered: an upload error comes first, then a missing EDR texture, and the
    // target is read only when both are in place.
    auto gpu = !hoch                            ? Ergebnis<GlAnzeige::Fliesszahlbild>(hoch.fehler())
               : !lauf.anzeige.zwischen_edr() ? Ergebnis<GlAnzeige::Fliesszahlbild>(Fehler{"keine EDR-Zwischentextur"})
                                                : lauf.anzeige.ziel_auslesen_edr(TESTZIEL_B, TESTZIEL_H, rechteck, true);
    if (!gpu) {
        zeile("EDR-Stufe-2: " + gpu.fehler().text);
        return false;
    }
    // Starts from the card's own stage-1 values, not computed ones, so a deviation in stage 1 is
    // not counted a second time here.
    const auto erwartet = edr_stufe2_erwartung(karte.werte, karte.breite, karte.hoehe, rechteck, flaeche, TESTZIEL_B, TESTZIEL_H);
    return abweichung_melden(lauf.ausgabe.aus, name, w, h, "EDR-Stufe-2", gpu->werte, erwartet, TESTZIEL_B);
}

// Takes one picture through a fixed sequence of screens: SDR, EDR, more headroom, host brightness,
// back to SDR. The picture is drawn twice at the start; the later steps only repeat stage 1 on
// what the presenter holds.
bool pq_pruefen(Anzeigetestlauf& lauf, uint32_t format, uint32_t w, uint32_t h) {
    GlAnzeige& a = lauf.anzeige;
    const std::string name = formatkennung_text(format) + " PQ";
    const Hdrpruefung p{lauf, name, w, h, pruefzeilenkopf(name, w, h)};
    auto bild = testbild_puffer_anlegen(format, w, h, true, false);
    if (!bild) {
        p.zeile("kein Probebild: " + bild.fehler().text);
        return false;
    }
    // The second byte of the colour value is the transfer curve, 16 for PQ. With another curve the
    // expectations below would not apply to the picture.
    if ((bild->farbe >> 8 & 0xFF) != 16) {
        p.zeile("FEHLER: das Bild traegt " + farbbeschreibung_text(bild->farbe) + " statt PQ");
        return false;
    }
    const std::vector<Normiert> proben = normierte_bildpunkte(*bild, formatcode(format), w, h);
    a.strom_hdr = TEST_HDR_ANGABEN;
    // Every way out leaves an SDR screen without stream information.
    struct Zuruecksetzen {
        GlAnzeige& a;
        ~Zuruecksetzen() {
            a.schirm_edr = {1.0f, 1.0f};
            a.helligkeit_wie_host = false;
            a.strom_hdr = StromHdr{};
        }
    } zuruecksetzen{a};

    a.schirm_edr = {1.0f, 1.0f};
    // Computed once and used twice, for the first SDR picture and for the return to SDR at the
    // end.
    std::vector<uint32_t> sdr(proben.size());
    for (size_t i = 0; i < proben.size(); ++i) sdr[i] = pq_sdr_erwartung(proben[i], WEISS);
    bool ok = true;
    // A failure here is only noted, since the EDR part draws the picture again.
    if (auto s = a.decoderbild_zeichnen(*bild, false); !s) {
        p.zeile("PQ-SDR: " + s.fehler().text);
        ok = false;
    } else {
        ok &= p.vergleichen_8bit("PQ-SDR", sdr);
    }

    a.schirm_edr = {4.0f, 2.5f};
    auto s = a.decoderbild_zeichnen(*bild, false);
    auto karte = s ? a.zwischen_auslesen_edr() : Ergebnis<GlAnzeige::Fliesszahlbild>(s.fehler());
    // Ends the case, because stage 2 needs karte and the repeated stages need a drawn picture.
    if (!karte) {
        p.zeile("PQ-EDR: " + karte.fehler().text);
        return false;
    }
    // The 2.5 must match the second value of schirm_edr set above.
    ok &= abweichung_melden(lauf.ausgabe.aus, name, w, h, "PQ-EDR", karte->werte, p.erwartet_edr(proben, WEISS, 2.5f), w);
    ok &= p.edr_stufe2(*karte);

    // Only the headroom grows, from 2.5 to 3.5, without a new draw. An intermediate picture kept
    // from before would miss the expectation.
    a.schirm_edr = {4.0f, 3.5f};
    ok &= p.nochmal_edr("Kopfraum", proben, WEISS, 3.5f);
    a.helligkeit_wie_host = true;
    // With white at 100 instead of 240 the same sample is 2.4 times as bright relative to white
    // before the tone curve.
    ok &= p.nochmal_edr("wie am Host", proben, WEISS_WIE_HOST, 3.5f);

    // Both settings go back before stage 1 runs again; the result must then match the first SDR
    // expectation, with nothing left of the EDR steps.
    a.helligkeit_wie_host = false;
    a.schirm_edr = {1.0f, 1.0f};
    if (auto z = a.pq_stufe1(); !z) {
        p.zeile("zurueck-SDR: " + z.fehler().text);
        ok = false;
    } else {
        ok &= p.vergleichen_8bit("zurueck-SDR", sdr);
    }
    return ok;
}

}  // namespace

bool hdr_stufen(Anzeigetestlauf& lauf) {
    static constexpr uint32_t FORMATE[] = {FORMAT_XF44, FORMAT_XF20, FORMAT_X444};
    static constexpr std::pair<uint32_t, uint32_t> GROESSEN[] = {{257, 131}, {1920, 1080}};
    bool ok = true;
    for (uint32_t format : FORMATE)
        for (auto [w, h] : GROESSEN) {
            // Each combination runs even after a failure, and its log is written before the next
            // begins.
            ok &= pq_pruefen(lauf, format, w, h);
            protokoll_ausgeben(lauf.ausgabe.aus);
        }
    return ok;
}

}  // namespace vx
