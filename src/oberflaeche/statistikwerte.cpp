/*
 * Collects the statistics panel's inputs for one frame from the settings, the window's
 * measurements and the session's state. The small helpers translate session fields into the
 * panel's types and turn "not known" flags and zero values into empty optionals, which the panel
 * reads as rows to leave out. statistik_sammeln ties them together: it fills in the window's
 * values, then copies from the session while holding its lock, so the result can be drawn without
 * going back to the session.
 */
#include "src/oberflaeche/statistikwerte.h"

#include <cmath>
#include <cstdio>
#include <mutex>

#include "draht/codecklasse.h"
#include "src/oberflaeche/platzhalter.h"
#include "src/oberflaeche/wertetexte.h"
#include "src/verbindung/decoderplatz.h"

namespace vx {

namespace {

// Without a clock comparison vorhanden stays false, and latenz_brauchbar then rejects the whole
// set, even if the window has measured a display time.
Latenzwerte latenz_aus(const std::optional<Uhrabgleich>& u, float anzeigezeit) {
    Latenzwerte l;
    if (!u) return l;
    l.vorhanden = true;
    l.encoderzeit = u->kodieren_ms;
    l.leitungszeit = u->netz_ms;
    l.decoderzeit = u->client_ms;
    l.latenz = u->gesamt_ms;
    l.streuung = u->streuung_ms;
    l.anzeigezeit = anzeigezeit;
    return l;
}

std::optional<Datenratenstand> datenratenstand(const std::optional<DatenrateHost>& d) {
    if (!d) return std::nullopt;
    return Datenratenstand{d->rate, d->leitung, d->modus, d->lage};
}

// The frame rate the budget is measured against: adapted, else the host's
// settings in force, else the stream's.
std::optional<uint32_t> bezugsrate(const Sitzungsstand& s) {
    // An adapted rate wins as it stands, even 0, which bildbudget treats like 1. In the two steps
    // after it a rate of 0 counts as not set and passes on to the next source.
    if (s.bildrate_begrenzt) return *s.bildrate_begrenzt;
    if (s.hostwerte_bekannt && s.hostwerte.bildrate != 0) return s.hostwerte.bildrate;
    if (s.strombeschreibung && s.strombeschreibung->bildrate != 0) return s.strombeschreibung->bildrate;
    return std::nullopt;
}

// 0 means that no decoder runs. Any other code that is not the software one counts as hardware.
std::optional<DecoderArt> decoderart(uint8_t art) {
    if (art == 0) return std::nullopt;
    return art == DECODERART_SOFTWARE ? DecoderArt::Software : DecoderArt::Hardware;
}

}  // namespace

// A reported index is returned without looking it up in the list. Otherwise the first candidate
// that matches the stream wins, so the order of the list decides between equals.
std::optional<uint8_t> strom_kandidat(std::optional<uint8_t> gemeldet, const std::optional<Strombeschreibung>& strom,
                                      const std::vector<KandidatEintrag>& kandidaten) {
    if (gemeldet) return gemeldet;
    if (!strom) return std::nullopt;
    // Codec class, native 4:4:4, ten bits and folding all have to agree; a match in three of them
    // is not enough.
    for (const KandidatEintrag& k : kandidaten)
        if (draht::codecklasse_des_namens(k.name) == strom->codec && k.nativ444 == (strom->voll444 != 0) &&
            k.zehn_bit == (strom->zehn_bit != 0) && k.gefaltet == (strom->gefaltet == 1))
            return k.index;
    return std::nullopt;
}

// Without a stream the defaults of HdrLage remain. The mark 2 takes precedence over the transfer
// value, and hdr_aktiv matters only when transfer is 16.
HdrLage hdr_lage(const std::optional<Strombeschreibung>& strom, bool hdr_aktiv) {
    HdrLage h;
    if (!strom) return h;
    h.grund = strom->hdr_grund;
    if (strom->hdr_marke == 2)
        h.zustand = 0;
    else if (strom->transfer == 16)
        h.zustand = hdr_aktiv ? 2 : 3;
    else
        h.zustand = 1;
    return h;
}

// Game mode is tested before the pacing mode, so its text appears whatever the buffer says.
// Without any pacing data there is no text at all, not even in game mode.
std::optional<std::string> bildtakt_text(const Fensterwerte& f, bool spielmodus, const Sprache& sprache) {
    if (!f.takt) return std::nullopt;
    if (spielmodus) return std::string(text_nachschlagen(sprache, TextKennung::PacingOff));
    if (f.takt->modus != 0 || !f.takt->puffer_bekannt) return std::nullopt;
    const double puffer = f.takt->puffer_us / 1000.0;
    // Microseconds become whole milliseconds, so 16667 gives "17". The bound keeps llround within
    // its range; beyond it the dash is shown.
    const std::string n = std::isfinite(puffer) && std::fabs(puffer) < 1e9 ? std::to_string(std::llround(puffer)) : "–";
    std::string m = "–";
    // The limit of 1e12 microseconds keeps the printed number short enough for the buffer; 1300
    // gives "1.3".
    if (f.letzte_abweichung_us && std::isfinite(*f.letzte_abweichung_us) && std::fabs(*f.letzte_abweichung_us) < 1e12) {
        char puffer_text[48];
        std::snprintf(puffer_text, sizeof puffer_text, "%.1f", *f.letzte_abweichung_us / 1000.0);
        m = puffer_text;
    }
    const Platzhalterpaar paare[] = {{"{n}", n}, {"{m}", m}};
    return platzhalter_ersetzen(text_nachschlagen(sprache, TextKennung::PacingEven), paare);
}

Statistikeingaben statistik_sammeln(Sitzungsstand* sitzung, const Einstellungen& einstellungen,
                                    const Fensterwerte& fenster, const Sprache& sprache) {
    Statistikeingaben e;
    e.schalter = statistikschalter(einstellungen);
    e.fps_verlauf = fenster.fps_verlauf;
    e.fps = fenster.fps;
    e.anzeige.anzeigestand = fenster.anzeigestand;
    e.anzeige.monitor_hz = fenster.monitor_hz;
    e.anzeige.nicht_bereit = fenster.nicht_bereit;
    e.anzeige.client_cpu = fenster.client_cpu;
    // Without a session the window's values and the switches still go out, and the session's part
    // keeps its defaults, including verbunden = false.
    if (!sitzung) return e;
    Sitzungsstand& s = *sitzung;
    bool spielmodus = false;
    {
        // Everything taken from the session is copied or turned into text while the lock is held.
        // The lock is released between the blocks, so figures from different blocks may belong to
        // slightly different moments.
        std::lock_guard sperre(s.sperre);
        e.hdr = hdr_lage(s.strombeschreibung, fenster.hdr_aktiv);
        // Has to follow the assignment above, which replaces the whole struct and would reset the
        // flag.
        e.hdr.hell_wie_host = s.helligkeit_wie_host;
        if (s.hinweis) e.sitzung.meldung = text_einsetzen(*s.hinweis, sprache);
        e.sitzung.strom = s.strombeschreibung;
        e.sitzung.decodierzeit = s.dekodierzeit_ms;
        e.sitzung.nicht_angezeigt = s.bilder_verworfen;
        e.sitzung.verbunden = s.verbunden;
        e.vergleichscode = s.vergleichscode_text;
        e.latenz = latenz_aus(s.uhrabgleich, fenster.anzeigezeit_ms);
        e.bildrate = bezugsrate(s);
        e.angepasst = s.bildrate_begrenzt;
        if (s.hostlast_bekannt) e.hostlast = s.hostlast;
        e.decoder.art = decoderart(s.decoder_art);
        e.decoder.detail = s.decoder_anlass;
        const std::optional<Hostwerte> hostwerte = s.hostwerte_bekannt ? std::optional(s.hostwerte) : std::nullopt;
        e.anzeige.datenrate = mbit_auswahl_text(hostwerte, datenratenstand(s.datenrate), einstellungen.nerd);
        // Carried out of the block in a local variable because bildtakt_text runs without the
        // lock.
        spielmodus = s.hostwerte_bekannt && s.hostwerte.spielmodus != 0;
    }
    {
        std::lock_guard sperre(s.sperre);
        // The number counts only once the codec is known; before that the candidate is worked out
        // from the stream.
        const auto gemeldet = s.codec_bekannt ? std::optional<uint8_t>(s.kandidat_nr) : std::nullopt;
        const auto kandidat = strom_kandidat(gemeldet, s.strombeschreibung, s.kandidaten);
        // Index 0 is a valid candidate, so the separate flag tells it apart from "none", which is
        // also passed as 0.
        e.anzeige.codecwahl =
            codecwahl_text(sprache, s.codecwahl, kandidat.has_value(), kandidat.value_or(0), s.codecwahl.encoderart);
        e.anzeige.host_encoder = host_encoder_name(s.codecwahl.encoderart);
    }
    e.anzeige.bildtakt = bildtakt_text(fenster, spielmodus, sprache);
    {
        std::lock_guard sperre(s.sperre);
        if (s.aufloesungsbericht) e.anzeige.hostaufloesung = aufloesung_angepasst_text(sprache, *s.aufloesungsbericht);
    }
    return e;
}

}  // namespace vx
