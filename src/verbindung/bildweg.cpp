// The picture path of the receive loop: one AUS_BILD from the queue to
// pacing. Runs on the session thread; the session lock is taken only for
// the counters, the presenter flag and once per decoded picture.
#include <algorithm>
#include <cstdio>

#include "src/anzeige/falten.h"
#include "src/anzeige/farbumrechnung.h"
#include "src/anzeige/sps.h"
#include "src/kern/protokoll.h"
#include "src/kern/zahltext.h"
#include "src/verbindung/empfang.h"
#include "src/verbindung/wuensche.h"

namespace vx {

namespace {

constexpr uint32_t PLATZHALTER_FARBE = 0x0005070D;

void platzhalter_fuellen(RgbBild& b, uint32_t breite, uint32_t hoehe) {
    // Half of a one-pixel side is 0, so both sides are raised to at least 1. The product is formed
    // in size_t because two 32-bit sides could overflow.
    b.breite = std::max<uint32_t>(breite, 1);
    b.hoehe = std::max<uint32_t>(hoehe, 1);
    b.pixel.assign(size_t(b.breite) * b.hoehe, PLATZHALTER_FARBE);
}

void aufgeholt_melden(Empfang& e, const Regelentscheid& r) {
    e.aufgeholt += e.aufgeholt == UINT32_MAX ? 0 : 1;
    // The first 20 catch-ups are logged one by one, then only every 50th (50, 100, 150), so that a
    // slow computer does not flood the log.
    if (e.aufgeholt < 21 || e.aufgeholt % 50 == 0) protokoll_schreiben(0, aufgeholt_text(r, e.aufgeholt));
}

std::optional<StromHdrWerte> hdr_werte(const Empfang& e) {
    if (!e.strom || e.strom->hdr_marke == 2) return std::nullopt;
    return StromHdrWerte{e.strom->weiss, e.strom->mastering_max, e.strom->max_cll};
}

// The decoder as the picture path's log lines name it: its kind and codec.
std::string decoder_text(const DecoderPlatz& p) { return decoderart_name(p.art) + " (" + p.codec_text + ")"; }

// Outcome of one packet. The times are those of the last attempt, so after a fallback with a
// second decode they leave out the failed first one. abbruch is set only when no replacement
// decoder was found.
struct Dekodierung {
    uint64_t beginn = 0, ende = 0;
    bool hardwarefehler = false;  // also a tolerated one
    bool rueckfall_ohne_vollbild = false;
    std::optional<Meldung> abbruch;
};

// Falls back to the processor decoder; false when the session must end.
bool zurueckfallen(Empfang& e, Umfeld& u, const std::string& anlass, Dekodierung& d) {
    // The replacement has to handle the same codec and chroma format as the running stream.
    auto sw = softwaredecoder_waehlen(e.h264, e.voll444, anlass);
    if (!sw) {
        Meldung m;
        m.kennung = TextKennung::ErrorNoDecoder;
        m.detail = sw.fehler().text;
        d.abbruch = std::move(m);
        return false;
    }
    decoder_ersetzen(e, u, std::move(*sw));
    return true;
}

// Decodes, with one fallback that may decode the same picture again.
Dekodierung dekodieren(Empfang& e, Umfeld& u, ByteSpan einheit, uint16_t nummer, bool schluessel) {
    Dekodierung d;
    e.bilder.clear();
    // The second round is reached only when a key picture failed and the fallback worked; each
    // other outcome returns from within the first.
    for (int versuch = 0; versuch < 2; ++versuch) {
        DecoderPlatz& p = e.decoder;
        const auto jetzt = std::chrono::steady_clock::now();
        // marke is the start of the current stretch without pictures: set at the first packet,
        // moved on with each picture, and the base of the seconds in the log line below.
        if (!p.marke) p.marke = jetzt;
        p.zugefuehrt += p.zugefuehrt == UINT32_MAX ? 0 : 1;
        const size_t vorher = e.bilder.size();
        d.beginn = jetzt_us();
        const std::optional<VtFehler> fehler = vt_sitzung(*p.decoder, einheit, nummer, e.bilder);
        d.ende = jetzt_us();
        if (e.bilder.size() > vorher) {
            p.bild_gekommen = true;
            p.fehlerfolge = 0;
            p.ohne_bild = 0;
            p.marke = jetzt;
            if (!p.erstes_gemeldet) {
                protokoll_schreiben(0, erstes_bild_melden(decoder_text(p), e.bilder[vorher]));
                p.erstes_gemeldet = true;
            }
        } else if (p.ohne_bild < UINT32_MAX) {
            p.ohne_bild += 1;
        }
        std::string anlass;
        if (fehler) {
            // The processor decoder is the last resort, so its error leads to no further fallback.
            if (p.art == DECODERART_SOFTWARE) return d;
            d.hardwarefehler = true;
            p.fehlerfolge = p.fehlerfolge == 255 ? 255 : p.fehlerfolge + 1;
            // A decoder that has already delivered is forgiven two errors in a row and only a key
            // picture is requested. The third in a row, or an error before its first picture,
            // leads to the fallback. A picture or an error-free call starts the count again.
            if (p.fehlerfolge <= 2 && p.bild_gekommen) {
                e.vollbild_sofort = true;
                return d;
            }
            anlass = decoder_text(p) + " scheitert an Paket " + std::to_string(nummer) + ": " + vt_status_text(*fehler);
        } else {
            p.fehlerfolge = 0;
            // Accepting packets without delivering pictures counts as failure too, but only once
            // decoderfehler_genug says so; a few packets without output do not cost the decoder
            // its place.
            if (!decoderfehler_genug(p, jetzt)) return d;
            const double s = std::chrono::duration<double>(jetzt - *p.marke).count();
            anlass = decoder_text(p) + " nimmt Pakete an, liefert aber kein Bild (" + std::to_string(p.ohne_bild) +
                     " Pakete, " + dezimal1(s) + " s)";
        }
        if (versuch == 1) return d;
        protokoll_schreiben(0, anlass);
        if (!zurueckfallen(e, u, anlass, d)) return d;
        // A fresh decoder has no reference pictures, so only a key picture can be decoded again at
        // once. For any other the caller has to wait for the next key picture.
        if (!schluessel) {
            e.vollbild_sofort = true;
            d.rueckfall_ohne_vollbild = true;
            return d;
        }
        // Output of the failed attempt must go, or the second round would deliver it along with
        // its own.
        e.bilder.clear();
    }
    return d;
}

// The folded-size check after decoding; false drops the picture.
bool faltgroesse_stimmt(Empfang& e, const DecoderBild& b) {
    if (!e.strom || e.strom->gefaltet != 1) return true;
    const uint32_t w = b.puffer->breite(), h = b.puffer->hoehe();
    // A folded picture has twice the width and height of the stream info: 1920x1080 must arrive as
    // 3840x2160. Unknown sizes (0) fail the check as well.
    if (e.strom->breite != 0 && e.strom->hoehe != 0 && w == 2 * e.strom->breite && h == 2 * e.strom->hoehe) return true;
    if (e.faltlog_scharf) {
        protokoll_schreiben(0, "Gefaltetes Bild verworfen: der Decoder liefert " + std::to_string(w) + "x" +
                                   std::to_string(h) + ", die Strominfo sagt " + std::to_string(e.strom->breite) +
                                   "x" + std::to_string(e.strom->hoehe) + " (gefaltet also " +
                                   std::to_string(2 * e.strom->breite) + "x" + std::to_string(2 * e.strom->hoehe) + ")");
        // Disarmed after one line, so a stream with the wrong size does not log each picture.
        e.faltlog_scharf = false;
    }
    return false;
}

struct Wandlung {
    AnzeigeBild bild;
    std::optional<Meldung> fehler;
    uint32_t format = 0;  // the decoded picture's
    uint64_t beginn = 0, ende = 0;
};

Wandlung wandeln(Empfang& e, Bildrueckgabe& rueckgabe, DecoderBild b, bool gpu, uint64_t stempel) {
    Wandlung w;
    w.beginn = jetzt_us();
    w.bild.bildstempel = stempel;
    const bool gefaltet = e.strom && e.strom->gefaltet == 1;
    // Noted before b is moved away below; after a failed conversion it names the format in the
    // log.
    w.format = b.format;
    // With the graphics path and an allowed format the decoded picture is passed on as it is, and
    // a folded one stays folded. Everything else is converted here on the processor.
    if (gpu && pixelformat_erlaubt(b.format)) {
        w.bild.bild = std::move(b);
    } else {
        // Into the memory of a picture the window no longer shows.
        RgbBild rgb = rueckgabe.nehmen();
        const Status st = gefaltet ? gefaltet_to_rgb_in(rgb, b, hdr_werte(e)) : to_rgb_in(rgb, b, hdr_werte(e));
        // A failed conversion still yields a picture, so pacing and window carry on with a plain
        // area. For folded input it has half the decoded size, which is the size of the unfolded
        // picture.
        if (!st) {
            const uint32_t bw = b.puffer->breite(), bh = b.puffer->hoehe();
            if (gefaltet) platzhalter_fuellen(rgb, bw / 2, bh / 2);
            else platzhalter_fuellen(rgb, bw, bh);
            Meldung m;
            m.kennung = TextKennung::ErrorPixelFormat;
            m.detail = formatkennung_text(b.format);
            w.fehler = std::move(m);
        }
        w.bild.bild = std::move(rgb);
    }
    w.ende = jetzt_us();
    return w;
}

// Returns the time the processor conversion took.
uint64_t bild_weitergeben(Empfang& e, Umfeld& u, DecoderBild b, const BildschlangenEintrag& n, const Dekodierung& d,
                          bool gpu, uint64_t raus, size_t anzahl) {
    // Read before b is moved into the conversion. It is the decoded picture's own number, which
    // finds the right picture info even if the decoder delivers later than it is fed.
    const uint64_t nummer = b.bildnummer;
    // Converted before the lock is taken, so the window loop is not held up for that long.
    Wandlung w = wandeln(e, u.stand.rgb_rueckgabe, std::move(b), gpu, n.lese_ende);
    const std::optional<Bildinfo> info = bildinfo_nehmen(e, uint16_t(nummer));
    uint8_t art = 2;
    // Without info, or with capture time 0, the picture stays at 2 and is shown on arrival without
    // touching the delay estimate.
    if (info && info->aufnahme != 0) art = info->wiederholt ? 1 : 0;
    std::shared_ptr<Wecker> wecker;
    int64_t versatz = 0;
    {
        std::lock_guard lock(u.stand.sperre);
        // Taken under the lock, so time spent waiting for it counts towards the picture's delay.
        const uint64_t jetzt = jetzt_us();
        wecker = bildtakt_einreihen(u.stand, std::move(w.bild), info ? info->aufnahme : 0, art, jetzt);
        u.stand.wandelzeit_ms = float(w.ende - w.beginn) / 1000.0f;
        u.stand.dekodierzeit_ms = float(d.ende - d.beginn) / 1000.0f;
        if (!w.fehler) {
            // A good conversion withdraws only the pixel format notice; any other notice stays up.
            if (e.decoder.wandelfehler > 0 && u.stand.hinweis &&
                u.stand.hinweis->kennung == TextKennung::ErrorPixelFormat)
                u.stand.hinweis.reset();
            e.decoder.wandelfehler = 0;
        } else {
            u.stand.hinweis = *w.fehler;
            e.decoder.wandelfehler = e.decoder.wandelfehler == 255 ? 255 : e.decoder.wandelfehler + 1;
            e.decoder.wandelformat = w.format;
        }
        if (info && !info->wiederholt)
            latenz_aufteilen(u.stand.uhrabgleich, info->aufnahme, info->kodiert, info->empfangen, jetzt);
        if (u.stand.uhrabgleich) versatz = u.stand.uhrabgleich->versatz_host;
    }
    if (wecker) wecker_ausloesen(*wecker);
    // Guards the unsigned difference. On the graphics path it is close to zero, as nothing is
    // converted.
    const uint64_t gewandelt = w.ende > w.beginn ? w.ende - w.beginn : 0;
    if (!e.zeitdatei.offen()) return gewandelt;
    const auto kopf = e.info_kopf.value_or(std::make_pair(n.ankunft, n.ankunft_genau));
    // The order of the values is the column order of the file. The count of 18 is part of the
    // span's type, so a new column has to change it here and in zeile.
    const int64_t werte[18] = {int64_t(n.zusatz()),
                               int64_t(n.nutzlast.size()),
                               int64_t(n.flags() & 1),
                               int64_t(kopf.first),
                               int64_t(kopf.second),
                               int64_t(n.lese_start),
                               int64_t(n.lese_ende),
                               int64_t(n.entschluesselung),
                               int64_t(d.beginn),
                               int64_t(d.ende),
                               int64_t(anzahl),
                               int64_t(nummer),
                               int64_t(w.beginn),
                               int64_t(w.ende),
                               versatz,
                               info ? int64_t(info->aufnahme) : 0,
                               info ? int64_t(info->kodiert) : 0,
                               int64_t(raus)};
    e.zeitdatei.zeile(std::span<const int64_t, 18>(werte, 18));
    return gewandelt;
}

}  // namespace

void bildinfo_aufnehmen(Empfang& e, ByteSpan n) {
    ByteLeser l(n);
    uint32_t nummer = 0;
    uint8_t flags = 0;
    Bildinfo b;
    // A message shorter than 24 bytes (4 + 1 + 3 + 8 + 8) is ignored before anything is stored.
    if (!l.u32le(nummer) || !l.u8(flags) || !l.ueberspringen(3) || !l.u64le(b.aufnahme) || !l.u64le(b.kodiert)) return;
    // Packets carry 16-bit numbers, so the 32-bit number is cut to match: 65537 becomes 1.
    b.nummer = uint16_t(nummer);
    b.wiederholt = flags & 1;
    e.bildinfos.push_back(b);
    while (e.bildinfos.size() > BILDINFO_MAX) e.bildinfos.pop_front();
}

std::optional<Bildinfo> bildinfo_nehmen(Empfang& e, uint16_t nummer) {
    for (size_t i = 0; i < e.bildinfos.size(); ++i) {
        if (e.bildinfos[i].nummer != nummer) continue;
        Bildinfo b = e.bildinfos[i];
        // Older entries go along with the match, since their pictures were skipped or gave no
        // output. With 5, 6, 7 stored, asking for 6 leaves only 7; a number that is not found
        // removes nothing.
        e.bildinfos.erase(e.bildinfos.begin(), e.bildinfos.begin() + ptrdiff_t(i) + 1);
        return b;
    }
    return std::nullopt;
}

// Order matters here: traffic is counted and measured for every packet, then the regulator and the
// wait for a key picture may drop it, and only what is left is recorded, decoded, converted and
// queued. Every return that goes on with the session clears info_kopf, so no packet inherits the
// header times of an earlier one.
Fortgang bild_verarbeiten(Empfang& e, Umfeld& u, const BildschlangenEintrag& n, uint64_t raus) {
    const bool schluessel = n.flags() & 1;
    const uint16_t nummer = n.zusatz();
    {
        std::lock_guard lock(u.stand.sperre);
        u.stand.bildbytes += n.nutzlast.size();
        u.stand.vollbilder += schluessel ? 1 : 0;
    }
    // Points into the deque. That holds up to the decode, as entries are removed only when decoded
    // pictures are passed on.
    Bildinfo* info = nullptr;
    for (Bildinfo& b : e.bildinfos)
        if (b.nummer == nummer) {
            info = &b;
            break;
        }
    const auto kopf = e.info_kopf.value_or(std::make_pair(n.ankunft, n.ankunft_genau));
    if (info) {
        // Bit 0 reports an overloaded decoder, bit 1 a running catch-up, both as they stood before
        // this picture reaches the regulator.
        const uint8_t flags =
            uint8_t((dekoder_ueberlastet(e.regler, raus) ? 1 : 0) | (e.regler.zustand != Reglerzustand::Wacht ? 2 : 0));
        Bildankunft a;
        a.ankunft_anfang = kopf.first;
        a.ankunft_ende = n.lese_ende;
        a.ausgabe = info->kodiert;
        a.leser_luecke = n.laengste_wartezeit;
        a.takt_bytes = n.takt_bytes;
        a.takt_dauer = n.takt_dauer;
        a.schluesselbild = schluessel;
        a.flags = flags;
        if (auto b = datenrate_messen(e.messung, a)) {
            datenrate_bericht_senden(u.stand, u.kanal, *b);
            e.bericht_zeit = raus;
            e.bericht_flags = flags;
        }
    }
    const Regelentscheid r = bildrate_regeln(e.regler, raus, info != nullptr, info ? info->kodiert : 0, schluessel);
    if (r.ergebnis == Regelfolge::EinstellungenSenden) {
        einstellungen_abgleichen(e.regler, u.stand, u.kanal, raus);
        e.info_kopf.reset();
        return weiter();
    }
    if (r.ergebnis == Regelfolge::Aufgeholt || r.ergebnis == Regelfolge::AufgeholtSteckt) {
        aufgeholt_melden(e, r);
        std::lock_guard lock(u.stand.sperre);
        if (u.stand.uhrabgleich) u.stand.uhrabgleich->bilder = 0;
    }
    // Without its reference pictures a dependent picture cannot be decoded properly. Its info
    // entry stays behind and is removed when a later picture takes its own.
    if (!schluessel && e.wartet_auf_vollbild) {
        {
            std::lock_guard lock(u.stand.sperre);
            u.stand.bilder_ausgelassen += 1;
        }
        e.info_kopf.reset();
        return weiter();
    }
    // Placed after the skips, so the recording holds what the decoder is fed.
    e.mitschnitt.schreiben(n.nutzlast, schluessel);
    // Must be set before decoding, because bildinfo_nehmen hands out a copy from which the latency
    // is worked out.
    if (info) info->empfangen = n.lese_ende;

    Dekodierung d = dekodieren(e, u, n.nutzlast, nummer, schluessel);
    if (d.abbruch) return {true, std::move(d.abbruch)};
    if (d.rueckfall_ohne_vollbild) {
        vollbild_abwarten(e);
        e.info_kopf.reset();
        return weiter();
    }
    bool gpu;
    {
        std::lock_guard lock(u.stand.sperre);
        // Read once, so all pictures of this packet take the same path and the lock is free during
        // conversion.
        gpu = u.stand.gpu_anzeige;
    }
    std::vector<DecoderBild> bilder = std::move(e.bilder);
    e.bilder.clear();
    const size_t anzahl = bilder.size();
    uint64_t gewandelt = 0;
    for (DecoderBild& b : bilder) {
        if (!faltgroesse_stimmt(e, b)) continue;
        gewandelt += bild_weitergeben(e, u, std::move(b), n, d, gpu, raus, anzahl);
    }
    bilder.clear();
    e.bilder = std::move(bilder);  // keeps its storage for the next picture
    e.info_kopf.reset();
    // The conversion runs on this thread too: a picture costs the loop both,
    // and a regulator that saw the decode alone would let the backlog grow.
    const uint64_t gemessen = jetzt_us();
    bildrate_messen(e.regler, gemessen, d.ende - d.beginn + gewandelt, schluessel);
    einstellungen_abgleichen(e.regler, u.stand, u.kanal, gemessen);

    // Three failed conversions in a row mean the hardware's output format is unusable here, so the
    // processor decoder takes over and waits for a key picture. With the processor decoder already
    // in use the placeholders simply go on.
    if (e.decoder.art == DECODERART_HARDWARE && e.decoder.wandelfehler >= 3) {
        const std::string anlass = decoder_text(e.decoder) + " liefert das Format " +
                                   formatkennung_text(e.decoder.wandelformat) + ", das der Client nicht wandeln kann";
        protokoll_schreiben(0, anlass);
        if (!zurueckfallen(e, u, anlass, d)) return {true, std::move(d.abbruch)};
        e.vollbild_sofort = true;
        vollbild_abwarten(e);
        return weiter();
    }
    const bool bittet = e.decoder.decoder && e.decoder.decoder->zurueckgesetzt;
    // The decoder's request is taken and cleared, so one reset leads to one request for a key
    // picture.
    if (bittet) e.decoder.decoder->zurueckgesetzt = 0;
    if (bittet) e.vollbild_sofort = true;
    // After a reset or a tolerated error the references are in doubt, so dependent pictures are
    // skipped. Otherwise the wait ends: while it lasts, only a key picture gets this far.
    if (bittet || d.hardwarefehler)
        vollbild_abwarten(e);
    else
        e.wartet_auf_vollbild = false;
    return weiter();
}

}  // namespace vx
