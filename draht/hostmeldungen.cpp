/*
 * Serialises the payloads of the host's messages, without the 8-byte message head, which has to be
 * added separately. Nearly all functions append to a writer the caller owns; the per-picture info
 * returns a fixed array instead. Functions that return bool check their limits before the first
 * write, so a refusal leaves the writer as it was. The candidate list shortens itself to fit
 * rather than refusing. No state is shared between calls.
 */
#include "draht/hostmeldungen.h"

#include <algorithm>

#include "plattform/pufferschreiber.h"

namespace vx::draht {

void strominfo_schreiben(ByteSchreiber& s, const Strominfofelder& f) {
    s.u16le(f.breite);
    s.u16le(f.hoehe);
    s.u16le(f.bildrate);
    s.u8(codecklasse_byte(f.codec));
    s.u8(f.form);
    s.bytes(f.farbe);
    // The plain form ends here at 24 bytes; the folded one adds 1 + 2 + 2 for 29, so the length
    // alone tells them apart.
    if (!f.gefaltet) return;
    s.u8(1);
    s.u16le(f.kodiert_breite);
    s.u16le(f.kodiert_hoehe);
}

void codecmeldung_schreiben(ByteSchreiber& s, const Codecfelder& f) {
    s.u8(f.kandidat);
    s.u8(f.h264);
    s.u8(f.nativ444);
    s.u8(f.zehn_bit);
    s.u8(1);
    s.u8(f.wandelt);
    s.u8(f.transfer);
    s.u8(f.gefaltet);
}

void einstellungsmeldung_schreiben(ByteSchreiber& s, const Einstellungsfelder& f) {
    s.u32le(f.mbit);
    s.u16le(f.bildrate);
    s.u8(f.spielmodus);
    s.u8(f.feste_bildrate);
    s.u8(f.ton);
    s.u8(f.datenrate_auto);
}

// The u32 fields begin at offset 10 and are not aligned, so the payload can't be overlaid with an
// ordinary struct.
void last_schreiben(ByteSchreiber& s, const Lastfelder& f) {
    s.u8(1);
    s.u8(0);
    s.u16le(f.prozessoren);
    s.u16le(f.eigen);
    s.u16le(f.grafik);
    s.u16le(f.druck);
    s.u32le(f.speicher_mib);
    s.u32le(f.physisch_mib);
    s.u32le(f.eigen_mib);
    s.u16le(f.latenz_zehntel_ms);
    s.u16le(f.bilder_je_s_zehntel);
    s.u16le(0);
}

void datenratemeldung_schreiben(ByteSchreiber& s, const Datenratefelder& f) {
    s.u8(1);
    s.u8(f.modus);
    s.u8(uint8_t(f.lage));
    s.u8(0);
    s.u32le(f.ziel);
    s.u32le(f.obergrenze);
    s.u32le(f.leitung);
}

std::array<uint8_t, BILDINFO_LAENGE> bildinfo_schreiben(const Bildinfofelder& f) {
    // The array starts uninitialised, so the writes must cover all of it: 4 + 1 + 3 + 8 + 8 = 24.
    std::array<uint8_t, BILDINFO_LAENGE> b;
    PufferSchreiber s(b);
    s.u32le(f.nummer);
    s.u8(f.wiederholung ? 1 : 0);
    s.nullen(3);
    s.u64le(f.aufnahme_us);
    s.u64le(f.ausgabe_us);
    return b;
}

void zeitecho_schreiben(ByteSchreiber& s, uint64_t zuschauer_us, uint64_t host_us) {
    s.u64le(zuschauer_us);
    s.u64le(host_us);
}

void lagemeldung_schreiben(ByteSchreiber& s, const Lagefelder& f) {
    s.u8(f.zustand);
    s.u8(f.grund);
}

void faehigkeitsmeldung_schreiben(ByteSchreiber& s, uint32_t bits) { s.u32le(bits); }

void codecwahlmeldung_schreiben(ByteSchreiber& s, const Codecwahlfelder& f) {
    s.u8(1);
    s.u8(f.manuell);
    s.u8(f.kandidat);
    // This is the number codecwahl_grund_text turns into text; its range is not checked here.
    s.u8(f.grund);
}

void aufloesungsmeldung_schreiben(ByteSchreiber& s, const Aufloesungsfelder& f) {
    s.u8(1);
    s.u8(f.angepasst);
    s.u8(f.grund);
    s.u8(0);
    // The list order is the wire order, before and then after: 4 + 2 * 8 = 20 bytes.
    for (const Modusfelder& m : {f.vorher, f.nachher}) {
        s.u16le(m.breite);
        s.u16le(m.hoehe);
        s.u32le(m.mhz);
    }
}

void endemeldung_schreiben(ByteSchreiber& s, uint8_t grund) { s.u8(grund); }

bool bildschirmliste_schreiben(ByteSchreiber& s, const Bildschirmfelder& f) {
    auto passt = [](const Bildschirmzeile& z) {
        return !z.kennung.empty() && z.kennung.size() <= BILDSCHIRMKENNUNG_MAX && z.name.size() <= BILDSCHIRMNAME_MAX;
    };
    // These limits also make the one-byte lengths and count below exact. An empty display list
    // passes, but a wished name without an identifier is refused.
    if (f.zeilen.size() > BILDSCHIRME_HOECHSTENS || f.wunsch_kennung.size() > BILDSCHIRMKENNUNG_MAX ||
        f.wunsch_name.size() > BILDSCHIRMNAME_MAX || (f.wunsch_kennung.empty() && !f.wunsch_name.empty()) ||
        !std::all_of(f.zeilen.begin(), f.zeilen.end(), passt))
        return false;
    s.u8(1);
    s.u8(uint8_t(f.zeilen.size()));
    s.u8(uint8_t(f.wunsch_kennung.size()));
    // The length of the wished name stands here, but its bytes follow only after the last display,
    // so a reader has to keep it until then.
    s.u8(uint8_t(f.wunsch_name.size()));
    s.text(f.wunsch_kennung);
    // A row is 10 fixed bytes plus its texts: identifier "A1" and name "TV" make 14.
    for (const Bildschirmzeile& z : f.zeilen) {
        s.u8(uint8_t(z.kennung.size()));
        s.u8(uint8_t(z.name.size()));
        s.u16le(z.breite);
        s.u16le(z.hoehe);
        s.u16le(z.hz);
        s.u8(z.flags);
        s.u8(0);
        s.text(z.kennung);
        s.text(z.name);
    }
    s.text(f.wunsch_name);
    return true;
}

void kandidatenliste_schreiben(ByteSchreiber& s, const Kandidatenfelder& f) {
    // Counting and writing both use this cut, so the length computed ahead matches the bytes
    // written.
    auto name = [](const Kandidatenzeile& z) { return z.name.substr(0, KANDIDATENNAME_MAX); };
    // The rows that fit, counted ahead: the count comes first.
    size_t laenge = 1, zeilen = 0;
    for (const Kandidatenzeile& z : f.zeilen) {
        // A row takes at most 7 + 31 = 38 bytes, within the 40 kept free. With full names, 12 rows
        // make 457 bytes and a 13th still goes in, giving 495; then 495 + 40 ends the loop. Later
        // rows are dropped without notice.
        if (laenge + KANDIDATENZEILE_PLATZ >= KANDIDATENLISTE_MAX || zeilen == 0xFF) break;
        laenge += 7 + name(z).size();
        ++zeilen;
    }
    s.u8(uint8_t(zeilen));
    for (const Kandidatenzeile& z : f.zeilen.first(zeilen)) {
        s.u8(z.index);
        s.u8(z.nutzbar);
        s.u8(z.hardware);
        s.u8(z.wandelt);
        s.u8(z.nativ444);
        s.u8(z.zehn_bit);
        s.u8_laenge_praefix(als_bytes(name(z)));
    }
    // The folding entry is written whole or not at all. After 495 bytes of rows, up to 15 flags
    // fit: 495 + 2 + 15 = 512.
    if (f.faltung.empty() || f.faltung.size() > 0xFF || laenge + 2 + f.faltung.size() > KANDIDATENLISTE_MAX) return;
    s.u8(KANDIDATEN_FALTUNG);
    s.u8(uint8_t(f.faltung.size()));
    s.bytes(f.faltung);
}

void tonformat_schreiben(ByteSchreiber& s, const Tonformatfelder& f) {
    s.u32le(f.rate);
    s.u8(f.kanaele);
    s.u8(TON_FLOAT32);
    s.u16le(0);
}

bool zeigerform_schreiben(ByteSchreiber& s, const Zeigerformfelder& f) {
    auto seite = [](uint16_t w) { return w >= 1 && w <= ZEIGERFORM_MAX_SEITE; };
    // The hot spot counts from 0, so it must be less than the side. A 32 x 32 pointer needs
    // exactly 4096 pixel bytes.
    if (!seite(f.breite) || !seite(f.hoehe) || f.heiss_x >= f.breite || f.heiss_y >= f.hoehe ||
        f.rgba.size() != size_t(f.breite) * f.hoehe * 4)
        return false;
    s.u16le(f.breite);
    s.u16le(f.hoehe);
    s.u16le(f.heiss_x);
    s.u16le(f.heiss_y);
    s.u8(f.zeigen);
    s.u8(1);
    s.u8(f.gefangen);
    s.u8(0);
    s.bytes(f.rgba);
    return true;
}

bool zugang_noetig_schreiben(ByteSchreiber& s, const Zugangnoetigfelder& f) {
    if (f.name.size() > NAME_MAX_BYTES) return false;
    s.u8(1);
    s.u8(f.flags);
    s.u16le(0);
    s.u32le(f.warten_ms);
    // The name carries no length of its own; it runs to the end of the payload.
    s.text(f.name);
    return true;
}

bool zugang_ergebnis_schreiben(ByteSchreiber& s, const Zugangergebnisfelder& f) {
    // Relies on ZUGANG_SCHLUSS being the highest result code; a new code above it would be refused
    // until this test changes.
    if (f.ergebnis > ZUGANG_SCHLUSS) return false;
    s.u8(f.ergebnis);
    s.u8(0);
    s.u16le(0);
    // A wait set for any other result is sent as 0, so callers need not clear it.
    s.u32le(f.ergebnis == ZUGANG_FALSCH || f.ergebnis == ZUGANG_SCHLUSS ? f.warten_ms : 0);
    // The proof leaves the host only with an acceptance by password, making the payload 40 bytes
    // instead of 8.
    if (f.ergebnis == ZUGANG_ANGENOMMEN) s.bytes(f.beweis);
    return true;
}

}  // namespace vx::draht
