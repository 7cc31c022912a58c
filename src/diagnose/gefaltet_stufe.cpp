// The folded 4:4:4 stage of the display test: 4:2:0 pictures of twice the
// size that carry a 4:4:4 picture, unfolded on the card, must give exactly
// the native picture and exactly the processor's result.
#include <cstring>
#include <vector>

#include "src/anzeige/falten.h"
#include "src/anzeige/sps.h"
#include "src/diagnose/anzeigetest.h"
#include "src/diagnose/fliessvergleich.h"
#include "src/diagnose/testbild.h"

namespace vx {

namespace {

// werte is assigned whole to the presenter's schirm_edr, so its order must match that field.
struct Schirm {
    const char* name;
    std::array<float, 2> werte;  // potential, current headroom
};
constexpr Schirm SCHIRME[] = {{"SDR-Schirm", {1.0f, 1.0f}}, {"EDR", {4.0f, 2.5f}}};

// Everything one case needs, shared by sdr_fall and pq_fall. It holds the run by reference and so
// must not outlive it. zeile puts kopf before each message, so a line names format and size
// without the caller's help.
struct Faltfall {
    Anzeigetestlauf& lauf;
    uint32_t format, w, h;
    bool pq, gestreut;
    std::string name, kopf, muster;

    void zeile(const std::string& text) const {
        std::fprintf(lauf.ausgabe.aus, "%s%s\n", kopf.c_str(), text.c_str());
    }
};

// The processor's unfolding of G written into a native buffer of the
// format, with G's PQ attachments.
Ergebnis<DecoderBild> prozessor_entfaltet(const DecoderBild& gefaltet, uint32_t format) {
    // A failed unfolding is passed on as the error of this function, before any buffer is created.
    auto e = zurueckfalten(gefaltet);
    if (!e) return e.fehler();
    PixelpufferRef p;
    if (auto s = pixelpuffer_anlegen(e->breite, e->hoehe, format, p); s != PufferStatus::Ok || !p)
        return Fehler{zeilentext("pixelpuffer_anlegen %s %ux%u: Status %d", formatkennung_text(format).c_str(),
                                 e->breite, e->hoehe, int(s))};
    // Bytes per sample, not per pixel: a format with 16 bits gives 2.
    const size_t bytes = formatcode_bits(formatcode(format)) / 8;
    const size_t zeile = size_t(e->breite) * bytes;
    // The copies below read hoehe rows of zeile bytes from each plane. A shorter plane would be
    // read past its end, so it ends the case as an error.
    if (e->luma.size() < zeile * e->hoehe || e->cb.size() < zeile * e->hoehe || e->cr.size() < zeile * e->hoehe)
        return Fehler{"zurueckgefaltete Ebenen zu kurz"};
    for (uint32_t y = 0; y < e->hoehe; ++y) {
        // The buffer's rows may be longer than the picture's, so each side advances by its own row
        // length and the copy goes row by row.
        std::memcpy(p->ebene(0) + y * p->zeilenbytes(0), e->luma.data() + y * zeile, zeile);
        uint8_t* paare = p->ebene(1) + y * p->zeilenbytes(1);
        // The second plane holds Cb and Cr side by side. With 2 bytes per sample, x = 3 puts Cb at
        // byte 12 and Cr at byte 14 of the row.
        for (uint32_t x = 0; x < e->breite; ++x) {
            std::memcpy(paare + 2 * x * bytes, e->cb.data() + y * zeile + x * bytes, bytes);
            std::memcpy(paare + (2 * x + 1) * bytes, e->cr.data() + y * zeile + x * bytes, bytes);
        }
    }
    // The colour description has to be set before the next line, which moves the buffer away.
    p->farbe() = gefaltet.puffer->farbe();
    return farbanhaenge_lesen(std::move(p));
}

// Draws on the card and compares with RGB computed on the processor, at tolerance 0. For a
// scattered picture the reference comes from the folded picture itself, and the native one is not
// drawn: fall_pruefen builds it without regard to gestreut, so it shows something else.
bool sdr_fall(const Faltfall& f, const DecoderBild& nativ, const DecoderBild& gefaltet) {
    auto referenz = f.gestreut ? gefaltet_to_rgb(gefaltet) : to_rgb(nativ);
    if (!referenz) {
        f.zeile(f.muster + ": to_rgb: " + referenz.fehler().text);
        return false;
    }
    struct Eintrag {
        const char* name;
        const DecoderBild* bild;
        bool gefaltet;
    };
    std::vector<Eintrag> eintraege = {{"gefaltet", &gefaltet, true}};
    if (!f.gestreut) eintraege.push_back({"nativ", &nativ, false});
    bool ok = true;
    for (const Eintrag& e : eintraege) {
        auto s = f.lauf.anzeige.decoderbild_zeichnen(*e.bild, e.gefaltet);
        // The readback happens only after a successful draw. Otherwise the drawing error takes its
        // place, and one check below handles both.
        auto b = s ? f.lauf.anzeige.zwischen_auslesen() : Ergebnis<RgbBild>(s.fehler());
        // The comparison is told f.w x f.h for both pictures, so a texture of another size has to
        // be turned into an error first.
        if (b && (b->breite != f.w || b->hoehe != f.h))
            b = Fehler{zeilentext("Zwischentextur ist %ux%u", b->breite, b->hoehe)};
        if (!b) {
            f.zeile(f.muster + ": " + b.fehler().text);
            ok = false;
            continue;
        }
        ok &= bildprobe_vergleichen(f.lauf.ausgabe, f.name, f.w, f.h, f.muster + " " + e.name, referenz->pixel,
                                    b->pixel, f.w, f.h, 0);
    }
    return ok;
}

// Compares two card results with each other, once per screen: the folded picture against the
// native one, or, when scattered, against the processor's unfolding. The processor supplies only
// the unfolded samples here; both sides take the PQ conversion from the presenter.
bool pq_fall(const Faltfall& f, const DecoderBild& nativ, const DecoderBild& gefaltet) {
    std::optional<DecoderBild> entfaltet;
    if (f.gestreut) {
        auto e = prozessor_entfaltet(gefaltet, f.format);
        if (!e) {
            f.zeile(f.muster + ": " + e.fehler().text);
            return false;
        }
        entfaltet = std::move(*e);
    }
    // Only a reference, so entfaltet must stay in scope until the loop is done.
    const DecoderBild& seite = entfaltet ? *entfaltet : nativ;
    GlAnzeige& a = f.lauf.anzeige;
    bool ok = true;
    for (const Schirm& s : SCHIRME) {
        a.schirm_edr = s.werte;
        // The first value decides: 1.0 for the SDR screen gives false, 4.0 for EDR gives true.
        const Ausleseziel ziel{s.werte[0] > 1.0f, f.w, f.h};
        const std::string vorne = f.muster + " (" + s.name + "): ";
        auto g = zwischentextur_pruefen(ziel, a, gefaltet, true);
        // If the folded side failed, n takes over its error, so testing n alone covers both.
        auto n = g ? zwischentextur_pruefen(ziel, a, seite, false) : g;
        if (!n) {
            f.zeile(vorne + n.fehler().text);
            ok = false;
            continue;
        }
        const size_t daneben = tripel_unterschiede(*g, *n);
        f.zeile(vorne + (daneben == 0 ? std::string("gleich") : zeilentext("%zu Punkte DANEBEN", daneben)));
        ok &= daneben == 0;
    }
    // The presenter is shared with the cases that follow, which expect an SDR screen. The early
    // return above comes before the first change and needs no reset.
    a.schirm_edr = {1.0f, 1.0f};
    return ok;
}

bool fall_pruefen(Anzeigetestlauf& lauf, uint32_t format, uint32_t w, uint32_t h, bool pq, bool gestreut) {
    const std::string name = formatkennung_text(format) + " gefaltet";
    const Faltfall f{lauf, format, w, h, pq, gestreut, name, pruefzeilenkopf(name, w, h),
                     std::string(pq ? "PQ" : "SDR") + (gestreut ? " gestreut" : "")};
    auto nativ = testbild_puffer_anlegen(format, w, h, pq, false);
    // An error from the native picture is carried into gefaltet, so the single check below reports
    // either one.
    auto gefaltet = nativ ? gefaltetes_testbild(format, w, h, pq, gestreut) : nativ;
    if (!gefaltet) {
        f.zeile(f.muster + ": " + gefaltet.fehler().text);
        return false;
    }
    return pq ? pq_fall(f, *nativ, *gefaltet) : sdr_fall(f, *nativ, *gefaltet);
}

}  // namespace

bool gefaltet_stufe(Anzeigetestlauf& lauf) {
    static constexpr uint32_t FORMATE[] = {FORMAT_XF44, FORMAT_X444, FORMAT_444F, FORMAT_444V};
    // The first size is odd in both directions; its folded picture measures 514 x 262.
    static constexpr std::pair<uint32_t, uint32_t> GROESSEN[] = {{257, 131}, {1920, 1080}};
    std::fprintf(lauf.ausgabe.aus,
                 "Gefaltet: 4:2:0 doppelter Groesse zurueck nach 4:4:4 - gegen natives 4:4:4 und den Prozessor, "
                 "Toleranz 0\n");
    bool ok = true;
    for (uint32_t format : FORMATE) {
        // Formats with 16 bits per sample run four cases per size, the others only the two SDR
        // ones.
        const bool zehn_bit = formatcode_bits(formatcode(format)) == 16;
        for (auto [w, h] : GROESSEN) {
            for (bool pq : {false, true}) {
                // PQ only where the samples can carry it.
                if (pq && !zehn_bit) continue;
                // The &= does not short-circuit, so a failed case leaves the later ones running
                // and reported.
                for (bool gestreut : {false, true}) ok &= fall_pruefen(lauf, format, w, h, pq, gestreut);
            }
            protokoll_ausgeben(lauf.ausgabe.aus);
        }
    }
    return ok;
}

}  // namespace vx
