// The GPU presenter without a window (EGL surfaceless, no X server): stage 1
// read back against the processor conversion for every decoder format, the
// folded path, PQ to SDR within 1, the EDR target, stage 2 against the blit
// fitted and 1:1 with the interface on top, and the fallbacks.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "src/anzeige/blit.h"
#include "src/anzeige/falten.h"
#include "src/anzeige/gl_anzeige.h"
#include "src/anzeige/sps.h"
#include "tests/anzeige/ebenen.h"
#include "tests/werkzeug/xserver.h"

namespace vx {
namespace {

// Checks the GPU presenter by reading its pixels back and comparing them with what the processor
// computes for the same seeded random input. Every test gets a presenter of its own, and most
// first fill its intermediate texture with decoderbild_zeichnen or rgb_bild_hochladen;
// zwischen_auslesen and offscreen_zeichnen then work on that texture, so the order matters. Log
// lines land in zeilen_, where tests search or count them. The fault switches of gl::test live
// outside the presenter and are reset after each test.
class Gpu : public ::testing::Test {
protected:
    // The suite shares one home, and gtest runs this before the first SetUp, so the home is in
    // place before any presenter is built.
    static void SetUpTestSuite() {
        heim_ = new test::Heim();
        heim_->fuer_diesen_prozess();
    }
    static void TearDownTestSuite() {
        delete heim_;
        heim_ = nullptr;
    }
    void SetUp() override {
        auto a = GlAnzeige::shader_bauen();
        ASSERT_TRUE(a) << a.fehler().text;
        anzeige_ = std::move(*a);
        // Set after the presenter is built, so zeilen_ holds nothing that was logged while the
        // shaders were compiled.
        anzeige_->protokoll = [this](const std::string& z) { zeilen_.push_back(z); };
    }
    void TearDown() override {
        // TearDown also runs after a failed ASSERT has left the test body early, so neither switch
        // can leak into the next test.
        gl::test::ebenen_binden_scheitert(false);
        gl::test::karte_verlieren(false);
    }

    static test::Heim* heim_;
    std::unique_ptr<GlAnzeige> anzeige_;
    std::vector<std::string> zeilen_;
};
test::Heim* Gpu::heim_ = nullptr;

// The same arguments give the same bytes, since the standard fixes the output of mt19937. Tests
// rely on this to rebuild an identical picture for another plane layout.
DecoderBild zufallsbild(uint32_t format, uint32_t w, uint32_t h, Farbwort farbe, uint32_t saat) {
    PixelpufferRef p;
    // EXPECT rather than ASSERT: gtest's fatal assertions return without a value and do not
    // compile in a function that returns one.
    EXPECT_EQ(pixelpuffer_anlegen(w, h, format, p), PufferStatus::Ok);
    std::mt19937 z(saat);
    // Raw bytes reach codes that a regular video picture would not contain, so the comparison
    // covers clamping as well as ordinary colours.
    for (size_t e = 0; e < p->ebenenzahl(); ++e)
        for (size_t i = 0; i < p->ebenengroesse(e); ++i) p->ebene(e)[i] = uint8_t(z());
    return DecoderBild(p, 0, format, farbe);
}

// The picture as the decoder writes it without rearranging: the same
// samples in separate planes, 16-bit values in the low bits with noise
// above them.
DecoderBild getrennt(const DecoderBild& b) {
    // Seeding with the width keeps the noise repeatable from run to run.
    std::mt19937 z(b.puffer->breite());
    PixelpufferRef p = test::getrennter_puffer(*b.puffer, &z);
    EXPECT_TRUE(p);
    // Picture number, format and colour word are carried over, so the plane layout is the only
    // difference the presenter sees.
    return DecoderBild(p, b.bildnummer, b.format, b.farbe);
}

// Largest difference over the three low bytes of each pixel; the top byte is ignored. 0x102030
// against 0x102233 differs by 3, 2 and 0, which gives 3. The loop runs over a, so b must be at
// least as long.
int groesste_abweichung(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    int d = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (int k = 0; k < 24; k += 8) d = std::max(d, std::abs(int(a[i] >> k & 0xFF) - int(b[i] >> k & 0xFF)));
    return d;
}

const uint32_t FORMATE[] = {FORMAT_420F, FORMAT_420V, FORMAT_444F, FORMAT_444V,
                            FORMAT_XF20, FORMAT_X420, FORMAT_XF44, FORMAT_X444};

// Both plane layouts of the same samples give the processor's pixels of
// the bi-planar picture.
TEST_F(Gpu, Stufe1GleichToRgb) {
    // Eight formats, two sizes, two colour words and two layouts make 64 pictures. 257x131 is odd
    // both ways, so formats with halved chroma must round their chroma planes up.
    for (uint32_t f : FORMATE)
        for (auto [w, h] : {std::pair{257u, 131u}, std::pair{1920u, 1080u}})
            for (Farbwort farbe : {farbwort(1, 1, 1, 1), farbwort(0, 1, 1, 6)})
                for (bool drei : {false, true}) {
                    SCOPED_TRACE(formatkennung_text(f) + " " + std::to_string(w) + " " + farbbeschreibung_text(farbe) +
                                 (drei ? " getrennt" : ""));
                    // The seed depends on size and format but not on the layout, so both passes of
                    // the inner loop start from the same samples.
                    DecoderBild b = zufallsbild(f, w, h, farbe, w + f);
                    ASSERT_TRUE(anzeige_->decoderbild_zeichnen(drei ? getrennt(b) : b, false));
                    auto gpu = anzeige_->zwischen_auslesen();
                    ASSERT_TRUE(gpu) << gpu.fehler().text;
                    auto cpu = to_rgb(b);
                    ASSERT_TRUE(cpu);
                    ASSERT_EQ(gpu->breite, w);
                    // Compared inside EXPECT_TRUE so that a failure prints the largest channel
                    // difference instead of dumping vectors of up to two million pixels.
                    EXPECT_TRUE(gpu->pixel == cpu->pixel)
                        << "Abweichung " << groesste_abweichung(gpu->pixel, cpu->pixel);
                }
}

TEST_F(Gpu, GefaltetGleichProzessor) {
    for (uint32_t f : {FORMAT_XF20, FORMAT_420V})
        for (bool drei : {false, true}) {
            SCOPED_TRACE(formatkennung_text(f) + (drei ? " getrennt" : ""));
            // Both sides are even, as folding requires, while their halves, 257 and 131, are odd.
            DecoderBild b = zufallsbild(f, 514, 262, farbwort(1, 1, 1, 1), 9);
            ASSERT_TRUE(anzeige_->decoderbild_zeichnen(drei ? getrennt(b) : b, true));
            auto gpu = anzeige_->zwischen_auslesen();
            ASSERT_TRUE(gpu);
            auto cpu = gefaltet_to_rgb(b);
            ASSERT_TRUE(cpu);
            EXPECT_EQ(gpu->breite, 257u);
            EXPECT_TRUE(gpu->pixel == cpu->pixel);
        }
    // The height is even here; one odd side is enough for the refusal.
    DecoderBild ungerade = zufallsbild(FORMAT_XF20, 3841, 2160, 0x01010101, 1);
    auto s = anzeige_->decoderbild_zeichnen(ungerade, true);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.fehler().text, "Gefaltetes Bild 3841x2160 hat keine gerade Groesse");
}

TEST_F(Gpu, PqNachSdrInnerhalbEins) {
    // The card takes the range from the format alone, the processor also
    // from the colour word; the pairs here agree.
    for (uint32_t f : {FORMAT_X444, FORMAT_XF20, FORMAT_444V, FORMAT_420F})
        for (bool drei : {false, true}) {
            SCOPED_TRACE(formatkennung_text(f) + (drei ? " getrennt" : ""));
            // Derives the range flag of the colour word from the format, which keeps the two
            // sources of the range in agreement.
            const bool voll = !ebenenformat(f)->begrenzt;
            DecoderBild b = zufallsbild(f, 301, 77, farbwort(voll, 16, 9, 9), 4);
            ASSERT_TRUE(anzeige_->decoderbild_zeichnen(drei ? getrennt(b) : b, false));
            auto gpu = anzeige_->zwischen_auslesen();
            ASSERT_TRUE(gpu) << gpu.fehler().text;
            auto cpu = to_rgb(b);
            ASSERT_TRUE(cpu);
            // One step per channel is tolerated here, whereas the SDR comparison above demands
            // equal pixels.
            EXPECT_LE(groesste_abweichung(gpu->pixel, cpu->pixel), 1);
        }
    bool gemeldet = false;
    // The notice has to appear at least once over the eight pictures; how often is not checked.
    for (const auto& z : zeilen_) gemeldet |= z.find("auf einem SDR-Schirm: abgebildet auf SDR") != std::string::npos;
    EXPECT_TRUE(gemeldet);
}

TEST_F(Gpu, PqAufEdrZiel) {
    anzeige_->schirm_edr = {1.0f, 1.0f};  // exactly 1.0 is no EDR screen
    EXPECT_EQ(anzeige_->hdr_werte().edr, 0);
    // The second number is the current headroom, and it is the one that comes back as hd; the 4.0
    // does not.
    anzeige_->schirm_edr = {4.0f, 2.0f};
    HdrWerte w = anzeige_->hdr_werte();
    EXPECT_EQ(w.edr, 1);
    EXPECT_EQ(w.hd, 2.0f);
    EXPECT_EQ(w.weiss, 203.0f);
    // White is 203 nit without stream data. With this flag it is 100 even though the stream names
    // 300; once the flag is off, the stream's 300 applies.
    anzeige_->helligkeit_wie_host = true;
    anzeige_->strom_hdr = StromHdr{0, 16, 9, 9, 300, 4000, 0, 0};
    EXPECT_EQ(anzeige_->hdr_werte().weiss, 100.0f);
    anzeige_->helligkeit_wie_host = false;
    EXPECT_EQ(anzeige_->hdr_werte().weiss, 300.0f);

    // Peak white (code 940) keeps the headroom; SDR white (203 nit) is 1.0.
    PixelpufferRef p;
    ASSERT_EQ(pixelpuffer_anlegen(4, 2, FORMAT_X444, p), PufferStatus::Ok);
    // Writes one 16-bit sample into both rows. The row offset is in bytes and is therefore added
    // before the cast, while x counts samples.
    auto setzen = [&](size_t e, size_t x, uint16_t v) {
        reinterpret_cast<uint16_t*>(p->ebene(e) + 0)[x] = v;
        reinterpret_cast<uint16_t*>(p->ebene(e) + p->zeilenbytes(e))[x] = v;
    };
    for (size_t x = 0; x < 4; ++x) {
        // Ten-bit codes sit in the upper bits of the word: 940 << 6 is 60160. Columns 0 and 1
        // become white, 2 and 3 black; the chroma pairs stay at the neutral 512.
        setzen(0, x, uint16_t((x < 2 ? 940 : 64) << 6));
        setzen(1, 2 * x, 512 << 6);
        setzen(1, 2 * x + 1, 512 << 6);
    }
    // Clears the stream brightness set above, so the 300 nit does not carry over into the drawing.
    anzeige_->strom_hdr = StromHdr{};
    ASSERT_TRUE(anzeige_->decoderbild_zeichnen(DecoderBild(p, 0, FORMAT_X444, farbwort(0, 16, 9, 9)), false));
    EXPECT_TRUE(anzeige_->zwischen_edr());
    // The integer read-back refuses an EDR texture and names the function to use, rather than
    // returning clipped values.
    auto sdr = anzeige_->zwischen_auslesen();
    ASSERT_FALSE(sdr);
    EXPECT_EQ(sdr.fehler().text, "die Zwischentextur ist EDR - zwischen_auslesen_edr");
    auto edr = anzeige_->zwischen_auslesen_edr();
    ASSERT_TRUE(edr) << edr.fehler().text;
    // PQ peak is 10000 nit, about 49 times the 203 nit white, so the result is held at the
    // headroom of 2.0.
    EXPECT_NEAR(edr->werte[0], 2.0f, 0.01f);
    EXPECT_NEAR(edr->werte[1], 2.0f, 0.01f);
    EXPECT_EQ(edr->werte[3], 1.0f);
    // Four floats per pixel, so index 8 is the red value of the third pixel, the first black one.
    EXPECT_EQ(edr->werte[2 * 4], 0.0f);  // black
    auto off = anzeige_->offscreen_zeichnen(Bildrechteck{0, 0, 4, 2}, false);
    ASSERT_FALSE(off);
    EXPECT_EQ(off.fehler().text, "die Zwischentextur ist EDR - offscreen_edr");

    // The same samples in separate planes give the same values; the redraws
    // below then read that layout again.
    ASSERT_TRUE(anzeige_->decoderbild_zeichnen(getrennt(DecoderBild(p, 0, FORMAT_X444, farbwort(0, 16, 9, 9))), false));
    auto edr_getrennt = anzeige_->zwischen_auslesen_edr();
    ASSERT_TRUE(edr_getrennt) << edr_getrennt.fehler().text;
    EXPECT_EQ(edr_getrennt->werte, edr->werte);

    // A change of the current headroom by less than 1 % draws nothing new.
    anzeige_->schirm_edr = {4.0f, 2.015f};
    ASSERT_TRUE(anzeige_->pq_stufe1());
    EXPECT_NEAR(anzeige_->zwischen_auslesen_edr()->werte[0], 2.0f, 0.01f);
    // A rise of 50 % does redraw, and from the picture drawn last, as no new one is handed over.
    anzeige_->schirm_edr = {4.0f, 3.0f};
    ASSERT_TRUE(anzeige_->pq_stufe1());
    EXPECT_NEAR(anzeige_->zwischen_auslesen_edr()->werte[0], 3.0f, 0.02f);
}

TEST(Halbfloat, Werte) {
    EXPECT_EQ(halb_zu_f32(0x3C00), 1.0f);
    EXPECT_EQ(halb_zu_f32(0x7C00), INFINITY);
    EXPECT_EQ(halb_zu_f32(0xFC00), -INFINITY);
    // The smallest subnormal: one unit of the 10-bit fraction at exponent -14, hence 2^-24.
    EXPECT_EQ(halb_zu_f32(0x0001), std::ldexp(1.0f, -24));
    EXPECT_TRUE(std::isnan(halb_zu_f32(0x7C01)));
    EXPECT_EQ(halb_zu_f32(0xC000), -2.0f);
}

RgbBild zufalls_rgb(uint32_t w, uint32_t h, uint32_t saat) {
    RgbBild b{std::vector<uint32_t>(size_t(w) * h), w, h};
    std::mt19937 z(saat);
    // The top byte stays zero because whole words are compared with the read-back.
    for (auto& p : b.pixel) p = z() & 0xFFFFFF;
    return b;
}

TEST_F(Gpu, Stufe2GleichBlit) {
    RgbBild b = zufalls_rgb(1920, 1080, 3);
    ASSERT_TRUE(anzeige_->rgb_bild_hochladen(b));
    auto zurueck = anzeige_->zwischen_auslesen();
    ASSERT_TRUE(zurueck);
    EXPECT_TRUE(zurueck->pixel == b.pixel);
    for (bool pixelgenau : {false, true}) {
        SCOPED_TRACE(pixelgenau ? "1:1" : "eingepasst");
        // The width is the limit: 700/1920 is about 0.365 against 0.370 for the height. The
        // picture gets 393.75 rows before rounding, so a few rows of the target stay uncovered.
        Zielrechteck r = ziel_rechteck(700, 400, 1920, 1080);
        Bildrechteck br = pixelgenau ? Bildrechteck{0, 0, 1920, 1080}
                                     : Bildrechteck{int32_t(r.x), int32_t(r.y), int32_t(r.breite), int32_t(r.hoehe)};
        auto gpu = anzeige_->offscreen_zeichnen(br, false);
        ASSERT_TRUE(gpu) << gpu.fehler().text;
        std::vector<uint32_t> cpu(700 * 400);
        blit(cpu, 700, 400, b, pixelgenau);
        EXPECT_TRUE(*gpu == cpu) << "Abweichung " << groesste_abweichung(*gpu, cpu);
    }
    // A picture smaller than the target, 1:1 and centred.
    RgbBild klein = zufalls_rgb(640, 300, 8);
    ASSERT_TRUE(anzeige_->rgb_bild_hochladen(klein));
    // Centred by hand: (700 - 640) / 2 = 30 and (400 - 300) / 2 = 50.
    auto gpu = anzeige_->offscreen_zeichnen(Bildrechteck{30, 50, 640, 300}, false);
    ASSERT_TRUE(gpu);
    std::vector<uint32_t> cpu(700 * 400);
    blit(cpu, 700, 400, klein, true);
    EXPECT_TRUE(*gpu == cpu);
}

TEST_F(Gpu, OberflaecheDarueber) {
    RgbBild b = zufalls_rgb(700, 400, 5);
    ASSERT_TRUE(anzeige_->rgb_bild_hochladen(b));
    // The top byte says how much of the picture shows through, the reverse of alpha: 0xFF is clear
    // and 0x00 opaque.
    std::vector<uint32_t> canvas(700 * 400, 0xFF000000);  // clear
    canvas[0] = 0x00C80A0A;                                // opaque (200, 10, 10)
    canvas[1] = 0x80402010;                                // half transparent, premultiplied
    ASSERT_TRUE(anzeige_->oberflaeche_hochladen(canvas, 700, 400, {0, 0, 700, 400}));
    auto gpu = anzeige_->offscreen_zeichnen(Bildrechteck{0, 0, 700, 400}, true);
    ASSERT_TRUE(gpu);
    EXPECT_EQ((*gpu)[0], 0xC80A0Au);
    for (int k = 0; k < 24; k += 8) {
        // The picture is scaled with rounding, then the premultiplied overlay is added. A picture
        // value of 200 under an overlay value of 16 gives (200 * 128 + 127) / 255 = 100, plus 16
        // is 116.
        uint32_t bild = b.pixel[1] >> k & 0xFF, o = canvas[1] >> k & 0xFF;
        EXPECT_EQ((*gpu)[1] >> k & 0xFF, std::min((bild * 0x80 + 127) / 255 + o, 255u));
    }
    EXPECT_EQ((*gpu)[2], b.pixel[2]);
    // Only the changed rectangle goes up again, clipped to the canvas.
    canvas[2] = 0x00000001;
    // Clipped, this leaves columns 0 to 2 of row 0, which just reaches the changed pixel 2.
    ASSERT_TRUE(anzeige_->oberflaeche_hochladen(canvas, 700, 400, {-5, -5, 8, 6}));
    gpu = anzeige_->offscreen_zeichnen(Bildrechteck{0, 0, 700, 400}, true);
    EXPECT_EQ((*gpu)[2], 1u);
    // An overlay of another size is not composited.
    ASSERT_TRUE(anzeige_->oberflaeche_hochladen(canvas, 350, 400, {0, 0, 350, 400}));
    gpu = anzeige_->offscreen_zeichnen(Bildrechteck{0, 0, 700, 400}, true);
    // Pixel 0 of the canvas is still opaque, so seeing the picture there proves the overlay was
    // left out.
    EXPECT_EQ((*gpu)[0], b.pixel[0]);
    EXPECT_LE(anzeige_->zwischenpuffer_zahl(), 3u);
}

TEST_F(Gpu, OhneZwischentexturNurHintergrund) {
    // Nothing has been drawn on this fresh presenter: the offscreen pass still succeeds with plain
    // background, while the read-back reports an error.
    auto gpu = anzeige_->offscreen_zeichnen(Bildrechteck{0, 0, 700, 400}, false);
    ASSERT_TRUE(gpu);
    EXPECT_EQ(*gpu, std::vector<uint32_t>(700 * 400, HINTERGRUND));
    auto z = anzeige_->zwischen_auslesen();
    ASSERT_FALSE(z);
    EXPECT_EQ(z.fehler().text, "Zwischentextur fehlt");
}

TEST_F(Gpu, EbenenNichtBindbarRechnetDieCpu) {
    // Drawing must still succeed with the processor's exact pixels. Two pictures take the
    // fallback, yet the log may mention it once only.
    gl::test::ebenen_binden_scheitert(true);
    for (uint32_t saat : {1u, 2u}) {
        DecoderBild b = zufallsbild(FORMAT_420V, 99, 51, farbwort(0, 1, 1, 1), saat);
        ASSERT_TRUE(anzeige_->decoderbild_zeichnen(b, false));
        auto gpu = anzeige_->zwischen_auslesen();
        ASSERT_TRUE(gpu);
        EXPECT_TRUE(gpu->pixel == to_rgb(b)->pixel);
    }
    size_t zeilen = 0;
    for (const auto& z : zeilen_) zeilen += z.find("- Umrechnung auf der CPU") != std::string::npos;
    EXPECT_EQ(zeilen, 1u);
}

TEST_F(Gpu, SchlechteBilder) {
    struct Fall {
        DecoderBild bild;
        std::string text;
    };
    DecoderBild unbekannt = zufallsbild(FORMAT_BGRA, 4, 4, 0, 1);
    auto s = anzeige_->decoderbild_zeichnen(unbekannt, false);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.fehler().text, "Unbekanntes Bildformat vom Decoder: BGRA");
    s = anzeige_->decoderbild_zeichnen(DecoderBild{}, false);
    EXPECT_EQ(s.fehler().text, "Decoder liefert ein leeres Bild");
    // A size that changes every picture, down to 1 x 1.
    for (uint32_t i = 1; i < 40; i += 3) {
        DecoderBild b = zufallsbild(i % 2 ? FORMAT_420F : FORMAT_X444, i * 7 + 1, i * 3 + 1, farbwort(1, 1, 1, 1), i);
        ASSERT_TRUE(anzeige_->decoderbild_zeichnen(b, false));
        EXPECT_TRUE(anzeige_->zwischen_auslesen()->pixel == to_rgb(b)->pixel);
    }
    DecoderBild eins = zufallsbild(FORMAT_420V, 1, 1, 0, 3);
    ASSERT_TRUE(anzeige_->decoderbild_zeichnen(eins, false));
    EXPECT_EQ(anzeige_->zwischengroesse(), (std::pair<uint32_t, uint32_t>{1, 1}));
    auto leer = anzeige_->rgb_bild_hochladen(RgbBild{{}, 0, 0});
    EXPECT_EQ(leer.fehler().text, "RGB-Bild ist leer oder zu klein");
    EXPECT_LE(anzeige_->unterwegs_zahl(), 65u);
}

TEST_F(Gpu, VerloreneKarte) {
    gl::test::karte_verlieren(true);
    auto s = anzeige_->decoderbild_zeichnen(zufallsbild(FORMAT_420F, 8, 8, 1, 1), false);
    ASSERT_FALSE(s);
    ASSERT_TRUE(anzeige_->karte_verloren);
    size_t zeilen = 0;
    // rfind with position 0 can match at the start only, which makes it a prefix test.
    for (const auto& z : zeilen_) zeilen += z.rfind("Anzeige: Befehlspuffer gescheitert: ", 0) == 0;
    EXPECT_EQ(zeilen, 1u);
}

// A failing step says which call of the graphics library gave nothing,
// with the size and format it was asked for; a source the compiler refuses
// is a shader error, not a stage's.
TEST_F(Gpu, FehlertexteNennenDenAufruf) {
    auto g = gl::Grafikgeraet::ohne_fenster();
    ASSERT_TRUE(g) << g.fehler().text;
    // A width of zero is refused. The "0x4" in the message is width times height, not a
    // hexadecimal number, and the format is the decimal value of the GL constant.
    auto t = (*g)->textur_anlegen(0, 4, gl::Texturformat::RGBA8UI);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.fehler().text, "glTextureStorage2D 0x4 Format 36220 lieferte nichts");
    auto gross = (*g)->textur_anlegen(1u << 20, 4, gl::Texturformat::RGBA16F);
    ASSERT_FALSE(gross);
    EXPECT_EQ(gross.fehler().text, "glTextureStorage2D 1048576x4 Format 34842 lieferte nichts");
    // The vertex shader is valid and the fragment shader uses an undeclared name. Only the prefix
    // is compared, because the rest is the driver's own wording.
    auto p = (*g)->programm_bauen("#version 450 core\nvoid main() { gl_Position = vec4(0); }\n",
                                  "#version 450 core\nvoid main() { kaputt; }\n");
    ASSERT_FALSE(p);
    EXPECT_EQ(p.fehler().text.rfind("Shader: ", 0), 0u) << p.fehler().text;
}

TEST(ShaderQuelle, FehlendeFunktion) {
    // The source defines ps_umrechnen but ps_anzeigen is requested, so the error comes from
    // assembling the text, without a graphics device.
    auto q = fragmentquelle("uvec4 ps_umrechnen() { return uvec4(0); }", "", "", "ps_anzeigen", false);
    ASSERT_FALSE(q);
    EXPECT_EQ(q.fehler().text, "Shader: ps_anzeigen fehlt");
}

}  // namespace
}  // namespace vx
