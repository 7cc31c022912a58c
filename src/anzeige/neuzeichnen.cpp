/*
 * Draws one frame of the viewer window through the GL presenter or the software frame buffer.
 * neu_zeichnen picks the path. The GL path draws a new picture, refreshes the interface canvas
 * where needed and then presents both, unless too many frames are still in flight; the software
 * path converts the picture to RGB, blits it and draws the interface straight onto the frame.
 * Redrawstand carries sizes, timings and pending work from one call to the next. A lost card goes
 * through karte_verloren, which destroys the presenter and either rebuilds it or falls back to
 * software, so its callers must return at once.
 */
#include "src/anzeige/neuzeichnen.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "src/anzeige/blit.h"
#include "src/anzeige/falten.h"

namespace vx {

namespace {

using Protokoll = std::function<void(const std::string&)>;

// The smallest rectangle holding both.
Bildrechteck vereinigen(const Bildrechteck& a, const Bildrechteck& b) {
    // Edges are summed in 64 bits so that x + width cannot overflow. {10, 10, 20, 20} and {25, 5,
    // 10, 10} give {10, 5, 25, 25}.
    const int64_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const int64_t x1 = std::max<int64_t>(int64_t(a.x) + a.breite, int64_t(b.x) + b.breite);
    const int64_t y1 = std::max<int64_t>(int64_t(a.y) + a.hoehe, int64_t(b.y) + b.hoehe);
    return {int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
}

// The picture is done with: a processor picture's memory goes back.
void bild_abgeben(Redrawauftrag& a) {
    if (a.rueckgabe) a.rueckgabe->abgeben(a.bild);
    else a.bild.leeren();
}

// Logs only when the text changes, so a failure repeated on each redraw gives one line.
void stand_setzen(Redrawstand& stand, const std::string& text, const Protokoll& protokoll) {
    if (stand.anzeigestand != text) protokoll("Anzeige: " + text);
    stand.anzeigestand = text;
}

// Clips the rectangle to the canvas first. The top byte is transparency, so 0xFF000000 is a fully
// transparent pixel, not opaque black.
void leinwand_leeren(Redrawstand& s, const Bildrechteck& r) {
    const int64_t x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
    const int64_t x1 = std::min<int64_t>(s.leinwand_breite, int64_t(r.x) + r.breite);
    const int64_t y1 = std::min<int64_t>(s.leinwand_hoehe, int64_t(r.y) + r.hoehe);
    for (int64_t y = y0; y < y1; ++y)
        std::fill_n(s.leinwand.begin() + y * s.leinwand_breite + x0, std::max<int64_t>(x1 - x0, 0), 0xFF000000u);
}

// Running mean in milliseconds, moved a tenth of the way to each new sample: a mean of 20 and a
// sample of 30 give 21. An unset or zero mean takes the sample as it is, and a stamp ahead of the
// clock counts as 0.
void anzeigezeit(Redrawstand& s, uint64_t jetzt, uint64_t zeitwert) {
    const float x = jetzt > zeitwert ? float(jetzt - zeitwert) / 1000.0f : 0.0f;
    s.anzeigezeit_ms = s.anzeigezeit_ms && *s.anzeigezeit_ms > 0 ? *s.anzeigezeit_ms + (x - *s.anzeigezeit_ms) * 0.1f
                                                                 : x;
}

// The interface frame of the GL path: clear what was drawn last, draw,
// upload the union of the old and the new changed rectangle.
void oberflaeche_rahmen(GlAnzeige& gl, Redrawstand& s, Redrawauftrag& a, uint64_t jetzt, Uhr uhr,
                        const Protokoll& protokoll) {
    // The canvas and its last rectangle stay as they are, so the next interface frame still knows
    // what to clear.
    if (!a.oberflaeche_noetig || !a.oberflaeche_zeichnen) {
        s.oberflaeche_sichtbar = false;
        return;
    }
    // Holds the interface to about 30 frames a second. A pending full redraw, or a last frame that
    // drew nothing, is not held back.
    if (!s.ganz_zeichnen && s.letzter_geaendert && s.letzte_oberflaeche_us && jetzt - *s.letzte_oberflaeche_us < 33'000)
        return;
    const Bildrechteck ganz{0, 0, int32_t(s.leinwand_breite), int32_t(s.leinwand_hoehe)};
    // A full redraw treats the whole canvas as the old rectangle, so everything is cleared and
    // uploaded.
    std::optional<Bildrechteck> alt = s.ganz_zeichnen ? std::optional(ganz) : s.letzter_geaendert;
    if (alt) leinwand_leeren(s, *alt);
    std::optional<Bildrechteck> r = a.oberflaeche_zeichnen(s.leinwand, s.leinwand_breite, s.leinwand_hoehe);
    const uint64_t gezeichnet = uhr();
    // The old area must go up as well: its pixels were just cleared, and without the upload the
    // previous interface would stay visible there.
    std::optional<Bildrechteck> hoch = alt && r ? vereinigen(*alt, *r) : (alt ? alt : r);
    Status geladen = erfolg();
    if (hoch) geladen = gl.oberflaeche_hochladen(s.leinwand, s.leinwand_breite, s.leinwand_hoehe, *hoch);
    const uint64_t hochgeladen = uhr();
    s.oberflaeche_zeichnen_us += gezeichnet > jetzt ? gezeichnet - jetzt : 0;
    s.oberflaeche_hochladen_us += hochgeladen > gezeichnet ? hochgeladen - gezeichnet : 0;
    ++s.oberflaechen;
    // Only the new rectangle is kept, not the union, because the rest of the canvas is already
    // transparent.
    s.letzter_geaendert = r;
    s.oberflaeche_sichtbar = r.has_value() && geladen.ok();
    s.letzte_oberflaeche_us = jetzt;
    // After a failed upload the presenter's copy may differ from the canvas, so the next frame is
    // sent whole.
    s.ganz_zeichnen = !geladen.ok();
    if (!geladen && gl.karte_verloren) {
        // What the interface asked for in this frame was never seen.
        s.aktionen_verworfen = true;
        s.oberflaeche_sichtbar = false;
    } else if (!geladen) {
        stand_setzen(s, geladen.fehler().text, protokoll);
    }
}

// Stage 1 of the picture taken from the slot.
void bild_zeichnen(GlAnzeige& gl, Redrawstand& s, const Redrawauftrag& a, const Protokoll& protokoll) {
    const AnzeigeBild& b = a.bild;
    Status st = erfolg();
    std::pair<uint32_t, uint32_t> groesse;
    if (auto* d = std::get_if<DecoderBild>(&b.bild)) {
        st = gl.decoderbild_zeichnen(*d, a.gefaltet);
        if (d->puffer) {
            // A folded picture is shown at half its coded width and height: 3840x2160 becomes
            // 1920x1080.
            const uint32_t teiler = a.gefaltet ? 2 : 1;
            groesse = {d->puffer->breite() / teiler, d->puffer->hoehe() / teiler};
        }
    } else {
        const RgbBild& r = std::get<RgbBild>(b.bild);
        st = gl.rgb_bild_hochladen(r);
        groesse = {r.breite, r.hoehe};
    }
    // Size, stamp and timing change only on success; after a failure those of the previous picture
    // stay in force.
    if (st) {
        s.bildgroesse_bekannt = groesse;
        s.bildstempel = b.bildstempel;
        s.bildzeit_gezeichnet = std::exchange(s.bildzeit_offen, std::nullopt);
        ++s.bildzaehler;
        ++s.bilder_gesamt;
    } else if (!gl.karte_verloren) {
        // A lost card is left to the caller, which handles it with karte_verloren.
        stand_setzen(s, st.fehler().text, protokoll);
    }
}

// The text is taken by value because callers pass the string held by the presenter, and resetting
// gl_ destroys it.
void karte_verloren(Anzeigeweg& weg, Redrawstand& s, std::string text, uint64_t jetzt,
                    const Protokoll& protokoll) {
    protokoll("Anzeige: Grafikkarte verloren: " + text);
    weg.gl_.reset();
    // The picture went with the old presenter. Without a known size no picture rectangle is made
    // until a new picture has been drawn.
    s.bildgroesse_bekannt.reset();
    s.bildstempel.reset();
    s.letzter_geaendert.reset();
    s.ganz_zeichnen = true;
    s.oberflaeche_sichtbar = false;
    s.praesentation_noetig = false;
    // At most one rebuild in 10 s: whole seconds since the last loss.
    const bool darf_neu = !s.neubau_zeit_us || (jetzt - *s.neubau_zeit_us) / 1'000'000 > 9;
    // Whole seconds are compared: 9.9 s after the last loss counts as 9 and is refused, 10.0 s is
    // allowed. A first loss may always try a rebuild.
    s.neubau_zeit_us = jetzt;
    if (!darf_neu) {
        auf_software_zurueckfallen(weg, s, "Grafikkarte verloren, kein Neubau: " + text, protokoll);
        return;
    }
    auto neu = GlAnzeige::fuer_fenster(weg.fenster_);
    if (neu) {
        protokoll("Anzeige: Karte neu aufgebaut");
        (*neu)->protokoll = protokoll;
        weg.gl_ = std::move(*neu);
        return;
    }
    protokoll("Anzeige: Neubau fehlgeschlagen: " + neu.fehler().text);
    auf_software_zurueckfallen(weg, s, "Grafikkarte verloren, kein Neubau: " + text, protokoll);
}

// Four independent lanes over 64-bit words: a 1280x720 frame in ~0.4 ms.
uint64_t rahmen_summe(std::span<const uint32_t> rahmen, uint32_t w, uint32_t h) {
    // The factor is odd, so each multiplication is reversible modulo 2^64; two frames of one size
    // that differ in a single 64-bit word therefore never get the same sum. Width and height seed
    // the first lane.
    constexpr uint64_t FAKTOR = 0x100000001B3ull;
    uint64_t bahn[4] = {(uint64_t(w) << 32 | h) * 0x9E3779B97F4A7C15ull, 1, 2, 3};
    // A block is eight pixels, one 64-bit word for each lane.
    const size_t bloecke = rahmen.size() / 8;
    const uint32_t* p = rahmen.data();
    for (size_t i = 0; i < bloecke; ++i, p += 8)
        for (size_t k = 0; k < 4; ++k) {
            uint64_t wort;
            // Pixels are only guaranteed 4-byte alignment, so the word is copied rather than read
            // through a 64-bit pointer.
            std::memcpy(&wort, p + 2 * k, sizeof wort);
            bahn[k] = (bahn[k] ^ wort) * FAKTOR;
        }
    uint64_t summe = bahn[0] ^ (bahn[1] * 3) ^ (bahn[2] * 5) ^ (bahn[3] * 7);
    // The up to seven pixels behind the last full block: ten pixels make one block and two single
    // steps.
    for (size_t i = bloecke * 8; i < rahmen.size(); ++i) summe = (summe ^ rahmen[i]) * FAKTOR;
    return summe;
}

// A frame equal to the one on screen is not put again: an idle interface
// redraws several times a second, and each put damages the screen, which
// a host capturing this display would send on as a new picture.
bool rahmen_zeigen_noetig(Redrawstand& s, bool neues_bild, std::span<const uint32_t> rahmen, uint32_t w, uint32_t h) {
    // The mark is taken in either case, since a frame with a new picture is put whole as well.
    const bool ganz = std::exchange(s.ganz_zeichnen, false);
    if (neues_bild) {
        // Picture frames are not summed. With the sum unset, the next frame without a picture
        // cannot match and is put once.
        s.gezeigte_summe.reset();
        return true;
    }
    const uint64_t summe = rahmen_summe(rahmen, w, h);
    if (!ganz && s.gezeigte_summe == summe) return false;
    s.gezeigte_summe = summe;
    return true;
}

// A covered window draws nothing: the newest picture waits for the
// uncovering, an older one goes back at once.
bool verdeckt_zurueckhalten(Redrawstand& s, Redrawauftrag& a) {
    if (!s.verdeckt) {
        if (a.bild.leer() && !s.zurueckgehalten.leer()) std::swap(a.bild, s.zurueckgehalten);
        return false;
    }
    if (!a.bild.leer()) {
        // After the swap the order holds the older picture, which is the one given back.
        std::swap(s.zurueckgehalten, a.bild);
        bild_abgeben(a);
    }
    // A held picture loses its pacing times; they would be stale by the time it is shown.
    s.bildzeit_offen.reset();
    return true;
}

void software_zeichnen(Anzeigeweg& weg, Redrawstand& s, Redrawauftrag& a, Uhr uhr) {
    if (verdeckt_zurueckhalten(s, a)) return;
    Fensterpuffer& fp = *weg.software_;
    uint32_t w = 0, h = 0;
    fp.groesse(w, h);
    const bool neues_bild = !a.bild.leer();
    // Read now, because the picture is given back before the display time is worked out.
    const uint64_t stempel = a.bild.bildstempel;
    const std::optional<Bildzeit> zeit = std::exchange(s.bildzeit_offen, std::nullopt);
    if (neues_bild) {
        AnzeigeBild& b = a.bild;
        if (auto* d = std::get_if<DecoderBild>(&b.bild)) {
            // The last picture's memory takes the new one: no allocation
            // for a stream of one size.
            RgbBild rgb = s.letztes_cpu_bild ? std::move(*s.letztes_cpu_bild) : RgbBild{};
            // Writes into the memory taken from the last picture, so letztes_cpu_bild must be set
            // again on both outcomes.
            const Status st = a.gefaltet ? gefaltet_to_rgb_in(rgb, *d, a.hdr) : to_rgb_in(rgb, *d, a.hdr);
            if (st) {
                s.letztes_cpu_bild = std::move(rgb);
            } else {
                // A picture that cannot be converted is replaced by plain background of the same
                // size, so no stale content stays up. Each side is at least 1, also without a
                // buffer or when halving gives 0.
                const uint32_t teiler = a.gefaltet ? 2 : 1;
                const uint32_t bw = d->puffer ? std::max(d->puffer->breite() / teiler, 1u) : 1;
                const uint32_t bh = d->puffer ? std::max(d->puffer->hoehe() / teiler, 1u) : 1;
                s.letztes_cpu_bild = RgbBild{std::vector<uint32_t>(size_t(bw) * bh, HINTERGRUND), bw, bh};
            }
        } else if (s.letztes_cpu_bild) {
            // The picture shown until now goes back for the next conversion.
            std::swap(std::get<RgbBild>(b.bild), *s.letztes_cpu_bild);
        } else {
            s.letztes_cpu_bild = std::move(std::get<RgbBild>(b.bild));
        }
        bild_abgeben(a);
        ++s.bildzaehler;
        ++s.bilder_gesamt;
    }
    // Off the session page the picture is still converted and kept, but not drawn, so the newest
    // one is there on return.
    const RgbBild* zeigen = a.seite_sitzung && s.letztes_cpu_bild ? &*s.letztes_cpu_bild : nullptr;
    // The blit writes every pixel of the frame (picture and background)
    // when there is a picture: the frame then needs no clearing first.
    const bool deckt = zeigen && zeigen->breite && zeigen->hoehe &&
                       zeigen->pixel.size() >= size_t(zeigen->breite) * zeigen->hoehe;
    // The last argument asks for clearing, needed when the blit will not cover the whole frame.
    std::span<uint32_t> rahmen = fp.bild(w, h, !deckt);
    if (zeigen) blit(rahmen, w, h, *zeigen, a.pixelgenau);
    if (a.oberflaeche_zeichnen) a.oberflaeche_zeichnen(rahmen, w, h);
    // The comparison comes after the interface is drawn, because the sum must cover the finished
    // frame.
    if (rahmen_zeigen_noetig(s, neues_bild, rahmen, w, h)) (void)fp.zeigen();  // a failed present is ignored
    // A redraw without a new picture must not feed the timing figures.
    if (!neues_bild) return;
    const uint64_t jetzt = uhr();
    anzeigezeit(s, jetzt, stempel);
    s.gezeigt = Bildgezeigt{jetzt, zeit ? std::optional(zeit->freigabe) : std::nullopt,
                            zeit ? zeit->aufnahme : std::nullopt};
}

}  // namespace

Anzeigeweg Anzeigeweg::fuer_fenster(SDL_Window* fenster, const Protokoll& protokoll) {
    Anzeigeweg weg;
    weg.fenster_ = fenster;
    auto gl = GlAnzeige::fuer_fenster(fenster);
    if (gl) {
        (*gl)->protokoll = protokoll;
        weg.gl_ = std::move(*gl);
        return weg;
    }
    protokoll("Anzeige: OpenGL nicht verfuegbar: " + gl.fehler().text);
    // A throwaway state: the fallback reason at start-up reaches the log but not the redraw state
    // of the controller.
    Redrawstand leer;
    auf_software_zurueckfallen(weg, leer, gl.fehler().text, protokoll);
    return weg;
}

Anzeigeweg::Art Anzeigeweg::art() const {
    if (gl_) return Art::Gl;
    if (software_) return Art::Software;
    return Art::Keine;
}

// Gives an empty rectangle for a picture without area. At 1:1 a 1280x720 picture in a 1920x1080
// window lands at (320, 180); a picture larger than the window starts at 0 and keeps its full
// size, reaching past the edge.
Bildrechteck bildrechteck(uint32_t w, uint32_t h, uint32_t pw, uint32_t ph, bool pixelgenau) {
    if (pw == 0 || ph == 0) return {};
    if (pixelgenau)
        return {int32_t((w > pw ? w - pw : 0) / 2), int32_t((h > ph ? h - ph : 0) / 2), int32_t(pw), int32_t(ph)};
    Zielrechteck r = ziel_rechteck(w, h, pw, ph);
    return {int32_t(r.x), int32_t(r.y), int32_t(r.breite), int32_t(r.hoehe)};
}

void auf_software_zurueckfallen(Anzeigeweg& weg, Redrawstand& s, const std::string& grund,
                                const Protokoll& protokoll) {
    protokoll("Anzeige: Rueckfall auf Software: " + grund);
    s.rueckfall = grund;
    weg.gl_.reset();  // the GL context must be gone before the window takes a surface
    s.bildgroesse_bekannt.reset();
    s.ganz_zeichnen = true;
    s.oberflaeche_sichtbar = false;
    s.praesentation_noetig = false;
    // If this fails too, art() reports Keine and neu_zeichnen returns without drawing.
    auto fp = Fensterpuffer::anlegen(weg.fenster_);
    if (fp) {
        weg.software_ = std::move(*fp);
        return;
    }
    protokoll("Anzeige: Software-Anzeige am selben Fenster gescheitert: " + fp.fehler().text);
}

// Covering only sets the marks; work is requested on uncovering, and only if something was held
// back.
bool verdeckung_setzen(Anzeigeweg& weg, Redrawstand& s, bool verdeckt) {
    const bool war = std::exchange(s.verdeckt, verdeckt);
    GlAnzeige* gl = weg.gl();
    if (verdeckt) {
        if (gl) gl->pausiert = true;
        return false;
    }
    bool noetig = war || !s.zurueckgehalten.leer();
    // With a presenter its own marks decide instead. The exchange stands first so that the pause
    // is lifted in every case.
    if (gl) noetig = std::exchange(gl->pausiert, false) || gl->ausgelassen;
    if (noetig) {
        s.praesentation_noetig = true;
        s.ganz_zeichnen = true;
    }
    return noetig;
}

void neu_zeichnen(Anzeigeweg& weg, Redrawstand& s, Redrawauftrag& a, const Protokoll& protokoll, Uhr uhr) {
    s.aktionen_verworfen = false;
    if (!weg.fenster_) return;
    if (weg.art() == Anzeigeweg::Art::Software) return software_zeichnen(weg, s, a, uhr);
    if (weg.art() != Anzeigeweg::Art::Gl) return;
    GlAnzeige& gl = *weg.gl_;
    gl.uhr = uhr;
    // A presenter rebuilt while the window is covered starts paused too.
    if (s.verdeckt) gl.pausiert = true;
    const uint64_t jetzt = uhr();
    uint32_t w = 0, h = 0;
    gl.geraet_groesse(w, h);
    // Gives up on GL when, at least 3 s after the first attempt and after 60 or more attempts
    // without a picture, nothing has ever been presented. The fallback destroys the presenter, so
    // this check must be the last step before returning.
    auto wache = [&] {
        if (gl.erster_versuch_us && gl.versuche_ohne_bild >= 60 && gl.praesentiert == 0 &&
            jetzt - *gl.erster_versuch_us >= 3'000'000)
            auf_software_zurueckfallen(weg, s,
                                       "OpenGL zeigt nichts - am sichtbaren Fenster kam kein Bild auf dem Schirm an",
                                       protokoll);
    };
    if (w == 0 || h == 0) {
        bild_abgeben(a);  // a minimised window still empties the slot
        s.bildzeit_offen.reset();
        return wache();
    }
    if (auto st = gl.schicht_anpassen(w, h); !st) {
        if (gl.karte_verloren) return karte_verloren(weg, s, *gl.karte_verloren, jetzt, protokoll);
        return stand_setzen(s, st.fehler().text, protokoll);
    }
    // A new size invalidates the whole canvas: it starts transparent, the old rectangle no longer
    // applies, and the interface stays hidden until it is drawn again.
    if (w != s.leinwand_breite || h != s.leinwand_hoehe) {
        s.leinwand.assign(size_t(w) * h, 0xFF000000u);
        s.leinwand_breite = w;
        s.leinwand_hoehe = h;
        s.letzter_geaendert.reset();
        s.ganz_zeichnen = true;
        s.oberflaeche_sichtbar = false;
    }
    gl.strom_hdr = a.strom_hdr;
    gl.helligkeit_wie_host = a.helligkeit_wie_host;
    const bool neues_bild = !a.bild.leer();
    if (neues_bild) {
        bild_zeichnen(gl, s, a, protokoll);
        // Given back whether or not drawing worked; the timing of a picture that failed is dropped
        // with it.
        bild_abgeben(a);
        s.bildzeit_offen.reset();
        // `gl` refers to the presenter that karte_verloren destroys, so nothing after this may
        // touch it.
        if (gl.karte_verloren) return karte_verloren(weg, s, *gl.karte_verloren, jetzt, protokoll);
    }
    oberflaeche_rahmen(gl, s, a, jetzt, uhr, protokoll);
    if (gl.karte_verloren) return karte_verloren(weg, s, *gl.karte_verloren, jetzt, protokoll);

    std::optional<Bildrechteck> rechteck;
    // Without a session page or a known picture size the rectangle stays unset and the presenter
    // gets only the interface.
    if (a.seite_sitzung && s.bildgroesse_bekannt)
        rechteck = bildrechteck(w, h, s.bildgroesse_bekannt->first, s.bildgroesse_bekannt->second, a.pixelgenau);
    gl.praesentiert_zaehlen();
    const size_t grenze = a.spielmodus ? 1 : 2;
    if (gl.ausstehend_zahl() >= grenze) {
        // Counted once for a run of held-back redraws, as the flag is already set from the second
        // on. The stamp and timing stay stored for the later present.
        if (!s.praesentation_noetig) ++s.uebersprungen;
        s.praesentation_noetig = true;
        return wache();
    }
    // The presenter learns when the picture is due and which capture it shows.
    gl.praesentationswunsch.reset();
    if (const auto& z = s.bildzeit_gezeichnet) gl.praesentationswunsch = Praesentationswunsch{z->bildschirm, z->aufnahme};
    Praesentationsergebnis e = gl.bild_praesentieren(rechteck, s.oberflaeche_sichtbar);
    switch (e.art) {
        case Praesentationsart::Gezeigt:
        case Praesentationsart::Uebersprungen: {
            s.praesentation_noetig = false;
            const std::optional<Bildzeit> zeit = std::exchange(s.bildzeit_gezeichnet, std::nullopt);
            if (s.bildstempel) {
                const uint64_t nun = uhr();
                // The stamp is taken out, so presenting the same picture again does not count into
                // the mean.
                anzeigezeit(s, nun, *std::exchange(s.bildstempel, std::nullopt));
                // Reported only if the picture was drawn in this same redraw; one whose present
                // was held back leaves no entry.
                if (zeit && neues_bild) s.gezeigt = Bildgezeigt{nun, zeit->freigabe, std::nullopt};
            }
            return wache();
        }
        case Praesentationsart::Fehlgeschlagen:
            // The stamp and timing are kept, so a later successful present can still use them.
            s.praesentation_noetig = true;
            return stand_setzen(s, e.text, protokoll);
        case Praesentationsart::KarteWeg: return karte_verloren(weg, s, e.text, jetzt, protokoll);
    }
}

}  // namespace vx
