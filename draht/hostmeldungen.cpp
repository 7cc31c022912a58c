#include "draht/hostmeldungen.h"

#include "plattform/pufferschreiber.h"

namespace vx::draht {

void strominfo_schreiben(ByteSchreiber& s, const Strominfofelder& f) {
    s.u16le(f.breite);
    s.u16le(f.hoehe);
    s.u16le(f.bildrate);
    s.u8(codecklasse_byte(f.codec));
    s.u8(f.form);
    s.bytes(f.farbe);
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
    s.u8(f.grund);
}

void aufloesungsmeldung_schreiben(ByteSchreiber& s, const Aufloesungsfelder& f) {
    s.u8(1);
    s.u8(f.angepasst);
    s.u8(f.grund);
    s.u8(0);
    for (const Modusfelder& m : {f.vorher, f.nachher}) {
        s.u16le(m.breite);
        s.u16le(m.hoehe);
        s.u32le(m.mhz);
    }
}

void endemeldung_schreiben(ByteSchreiber& s, uint8_t grund) { s.u8(grund); }

}  // namespace vx::draht
