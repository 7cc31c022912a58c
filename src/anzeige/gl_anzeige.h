// The GPU presenter on OpenGL: one object per window (or one without a
// window for the display tests) that owns the graphics device, the five
// programs, the plane textures, the intermediate texture that stage 1
// writes, the overlay texture of the drawn interface, the staging buffers
// and the bookkeeping of work in flight. Stage 1 converts a decoded picture
// (bit for bit the processor's SDR conversion), stage 2 fits it into the
// target with the interface on top, and the read-backs let tests compare
// both with the processor path. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plattform/ergebnis.h"
#include "plattform/grafik.h"
#include "src/anzeige/farbumrechnung.h"

namespace vx {

// The values an HDR picture is drawn with; `edr` when the target has
// headroom above SDR white.
struct HdrWerte {
    float weiss = 203.0f;
    float hs = 1000.0f / 203.0f;
    float hd = 1.0f;
    uint8_t edr = 0;
    bool operator==(const HdrWerte&) const = default;
};

// The HDR block of the stream information as the redraw copies it in;
// marker 2 when the stream carries none.
struct StromHdr {
    uint8_t marke = 2;
    uint8_t transfer = 0, primaerfarben = 0, matrix = 0;
    uint16_t weiss = 0, mastering_max = 0, mastering_min = 0, max_cll = 0;
};

// The picture inside the target: x, y, width, height in target pixels.
struct Bildrechteck {
    int32_t x = 0, y = 0, breite = 0, hoehe = 0;
};

enum class Praesentationsart : uint8_t { Gezeigt, Uebersprungen, Fehlgeschlagen, KarteWeg };
struct Praesentationsergebnis {
    Praesentationsart art = Praesentationsart::Gezeigt;
    std::string text;
};

// A monotonic microsecond clock.
using Uhr = uint64_t (*)();
// Microseconds of the monotonic clock since the first call: the clock of a
// presenter nobody gave another (display tests, benchmark).
uint64_t anzeige_jetzt_us();

// When the next present is due, on the presenter's clock.
struct Praesentationswunsch {
    uint64_t faellig_us = 0;
    std::optional<uint64_t> stempel;
};

class GlAnzeige {
public:
    ~GlAnzeige();
    GlAnzeige(const GlAnzeige&) = delete;
    GlAnzeige& operator=(const GlAnzeige&) = delete;

    // Everything that needs no window: device, programs, placeholders.
    static Ergebnis<std::unique_ptr<GlAnzeige>> shader_bauen();
    // The presenter of an SDL window (made with SDL_WINDOW_OPENGL).
    static Ergebnis<std::unique_ptr<GlAnzeige>> fuer_fenster(SDL_Window* fenster);

    // Stage 1.
    Status decoderbild_zeichnen(const DecoderBild& bild, bool gefaltet);
    Status rgb_bild_hochladen(const RgbBild& bild);
    HdrWerte hdr_werte() const;
    Status pq_stufe1();

    // Stage 2 and presenting.
    Status schicht_anpassen(uint32_t breite, uint32_t hoehe);
    Praesentationsergebnis bild_praesentieren(std::optional<Bildrechteck> rechteck, bool oberflaeche);
    void praesentiert_zaehlen();
    Status oberflaeche_hochladen(std::span<const uint32_t> pixel, uint32_t breite, uint32_t hoehe,
                                 Bildrechteck geaendert);

    // Read-back (tests and the display test only; waits for the GPU).
    Ergebnis<RgbBild> zwischen_auslesen();
    struct Fliesszahlbild {
        std::vector<float> werte;  // R, G, B, A per pixel
        uint32_t breite = 0, hoehe = 0;
    };
    Ergebnis<Fliesszahlbild> zwischen_auslesen_edr();
    // Stage 2 into a 700 x 400 texture, read back as 0x00RRGGBB.
    Ergebnis<std::vector<uint32_t>> offscreen_zeichnen(std::optional<Bildrechteck> rechteck, bool oberflaeche);
    // Stage 2 into a texture of any size (the tests' second size).
    Ergebnis<std::vector<uint32_t>> ziel_auslesen(uint32_t breite, uint32_t hoehe,
                                                  std::optional<Bildrechteck> rechteck, bool oberflaeche);
    // Stage 2 of an EDR intermediate into a float texture of that size,
    // read back as R, G, B, A per pixel (the display test's EDR check).
    Ergebnis<Fliesszahlbild> ziel_auslesen_edr(uint32_t breite, uint32_t hoehe, std::optional<Bildrechteck> rechteck,
                                               bool oberflaeche);
    // The window's back buffer as drawn by the last present, row 0 on top.
    Ergebnis<std::vector<uint32_t>> fenster_auslesen();
    // Stage 2 into a kept texture of that size without reading it back
    // (the benchmark's measure of stage 2).
    // With `oberflaeche` the uploaded interface is composed in; an EDR
    // intermediate draws into a float target (the frame-time probe).
    Status stufe2_ohne_auslesen(uint32_t breite, uint32_t hoehe, std::optional<Bildrechteck> rechteck,
                                bool oberflaeche = false);
    // That kept texture made beforehand (float for an EDR intermediate), so
    // that no measured picture pays for it; and given back afterwards.
    Status messziel_anlegen(uint32_t breite, uint32_t hoehe, bool edr);
    void messziel_freigeben();
    // A point in the command stream after everything submitted so far.
    gl::Zaun zaun_setzen();
    // Waits until the GPU has done every command.
    void fertigstellen();
    // The window's drawable size in pixels, 0 x 0 without a window.
    void geraet_groesse(uint32_t& breite, uint32_t& hoehe) const;

    // Where log lines go (the application log unless a test listens).
    std::function<void(const std::string&)> protokoll;
    // The clock of present wishes, stamps and confirmations; the redraw
    // sets the session's clock.
    Uhr uhr = &anzeige_jetzt_us;

    // State the redraw and the loop step read and set.
    StromHdr strom_hdr;
    bool helligkeit_wie_host = false;
    bool pausiert = false;
    bool ausgelassen = false;
    // The last present showed an HDR picture on a screen with headroom.
    bool hdr_aktiv = false;
    // The screen's potential and current headroom for a presenter without
    // a window; one with a window reads its window's screen.
    std::array<float, 2> schirm_edr = {1.0f, 1.0f};
    std::optional<Praesentationswunsch> praesentationswunsch;
    std::optional<std::string> karte_verloren;
    std::vector<std::pair<uint64_t, uint64_t>> anzeigezeiten;  // (stamp, on screen)
    uint64_t praesentiert = 0;
    uint32_t versuche_ohne_bild = 0;
    std::optional<uint64_t> erster_versuch_us;
    size_t ausstehend_zahl() const { return ausstehend_.size(); }
    const std::string& geraetename() const { return geraetename_; }
    uint32_t fensterbreite() const { return bild_breite_; }
    uint32_t fensterhoehe() const { return bild_hoehe_; }
    // The size of the intermediate texture, 0 x 0 without one.
    std::pair<uint32_t, uint32_t> zwischengroesse() const;
    bool zwischen_edr() const;
    size_t zwischenpuffer_zahl() const { return zwischenpuffer_.size(); }
    size_t unterwegs_zahl() const { return unterwegs_.size(); }

    struct Ebenen {
        uint32_t format = 0, breite = 0, hoehe = 0;
        bool gefaltet = false;
    };
    struct HdrBild {
        PixelpufferRef puffer;
        uint32_t breite = 0, hoehe = 0;
        HdrWerte werte;
        Ebenenformat format;
        Farbwort farbe = 0;
        bool gefaltet = false;
    };

private:
    GlAnzeige() = default;
    static Ergebnis<std::unique_ptr<GlAnzeige>> bauen(std::unique_ptr<gl::Grafikgeraet> geraet);
    void melden(const std::string& zeile);
    void befehlspuffer_abwarten();
    void befehlspuffer_merken();
    Status zwischentextur_anlegen(uint32_t breite, uint32_t hoehe, gl::Texturformat format);
    Status ebenentexturen_holen(const Ebenenansicht& a, const Ebenenformat& f);
    std::array<const gl::Textur*, 4> ebenen(const Ebenenformat& f) const;
    Status pq_bild_zeichnen(const Ebenenformat& f, uint32_t breite, uint32_t hoehe, bool gefaltet, Farbwort farbe,
                            const HdrWerte& w);
    void hdr_meldung(std::optional<Farbwort> farbe, const HdrWerte& w);
    std::array<float, 2> schirmwerte() const;
    Status puffer_in_textur(gl::Textur& t, std::span<const uint32_t> quelle, uint32_t zeilenlaenge, uint32_t x,
                            uint32_t y, uint32_t breite, uint32_t hoehe);
    Status ziel_zeichnen(const gl::Ziel& ziel, std::optional<Bildrechteck> rechteck, bool oberflaeche,
                         bool fenster);
    Ergebnis<std::vector<uint32_t>> auslese_stufe(const gl::Textur& t);

    std::unique_ptr<gl::Grafikgeraet> geraet_;
    gl::Programm stufe1_, stufe2_, stufe1_pq_sdr_, stufe1_pq_edr_, stufe2_edr_;
    gl::Textur platzhalter_, platzhalter_f_;
    gl::Textur ebene0_, ebene1_, ebene2_;
    gl::Textur zwischentextur_, oberflaechentextur_, messziel_;
    std::vector<std::unique_ptr<gl::Grafikgeraet::Zwischenpuffer>> zwischenpuffer_;
    std::deque<gl::Zaun> unterwegs_;
    struct Ausstehend {
        uint64_t erwartet_us = 0;
        gl::Zaun zaun;
        std::optional<uint64_t> stempel;
    };
    std::deque<Ausstehend> ausstehend_;
    std::string geraetename_;
    std::optional<std::string> letzter_befehlsfehler_, letzte_hdr_meldung_;
    std::optional<Ebenen> letzte_ebenen_;
    std::optional<HdrBild> hdr_bild_;
    bool cpu_gemeldet_ = false;
    bool schicht_edr_ = false;
    uint64_t letzte_zielzeit_us_ = 0;
    uint32_t bild_breite_ = 0, bild_hoehe_ = 0;
};

// IEEE 754 half to f32 (subnormals, infinities and NaN included).
float halb_zu_f32(uint16_t h);

// The shader source of one program: the shared parts, the HDR constants
// before the HDR part, and a main that calls `funktion`. Fails with
// "Shader: {} fehlt" when the function is not in the source.
Ergebnis<std::string> fragmentquelle(const std::string& stufe1, const std::string& stufe2, const std::string& hdr,
                                     const std::string& funktion, bool ganzzahl);

}  // namespace vx
