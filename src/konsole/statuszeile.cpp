/*
 * Turns a snapshot of the session into one line of plain text for the console.
 * statuszeilen_stand_lesen copies the needed values out of the Sitzungsstand while its lock is
 * held; statuszeile_bauen then works on that copy alone, so formatting needs no lock. The caller
 * keeps the previous tick's picture and byte counts and passes them in, because the rates come
 * from the differences. Wording for the codec choice, HDR state and decoder comes through
 * callbacks in StatuszeilenTexte, any of which may be left empty.
 */
#include "src/konsole/statuszeile.h"

#include <cstdio>

#include "src/oberflaeche/platzhalter.h"
#include "src/oberflaeche/texte.h"
#include "src/kern/utf8.h"

namespace vx {

namespace {

// Fixed-point text with `stellen` decimals, rounded by printf: 12.34 with 1 gives "12.3". The
// buffer bounds the length, so a huge value is cut rather than written past the end.
std::string zahl(double wert, int stellen) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", stellen, wert);
    return text;
}

// A folded stream counts as 4:4:4 even when nativ_444 is false; the suffix " (GPU)" then tells it
// apart from native 4:4:4.
std::string codec_text(const StromAngaben& s) {
    std::string text = draht::codecklasse_name(s.codec);
    text += s.nativ_444 || s.gefaltet ? " 4:4:4" : " 4:2:0";
    text += s.zehn_bit ? " 10" : " 8";
    if (s.gefaltet) text += " (GPU)";
    return text;
}

// The host's own report wins. Without one, the first row of the codec list that agrees with the
// stream in all four properties is taken; a partial match is no match, and without a stream there
// is nothing to compare.
std::optional<uint8_t> aktueller_kandidat(const StatuszeilenStand& stand) {
    if (stand.gemeldeter_kandidat) return stand.gemeldeter_kandidat;
    if (!stand.strom) return std::nullopt;
    const StromAngaben& s = *stand.strom;
    for (const CodecZeile& z : stand.kandidaten) {
        if (draht::codecklasse_des_namens(z.name) == s.codec && z.nativ_444 == s.nativ_444 && z.zehn_bit == s.zehn_bit &&
            z.gefaltet == s.gefaltet) {
            return z.nummer;
        }
    }
    return std::nullopt;
}

std::string feld_codec(const StatuszeilenStand& stand, const StatuszeilenTexte& texte) {
    std::string text = stand.strom ? codec_text(*stand.strom) : "?";
    // Calling an empty std::function throws, hence the test. The callback may also return nothing,
    // and then no brackets appear.
    if (texte.codecwahl) {
        if (auto wahl = texte.codecwahl(stand.codecwahl, aktueller_kandidat(stand))) {
            text += " (" + *wahl + ")";
        }
    }
    return text;
}

// Maps the stream to the state and reason numbers hdr_status expects. State 0 is a stream without
// HDR description, 1 a description with a transfer other than PQ, 2 PQ on an HDR screen, 3 PQ on
// any other screen, Schirmart::Keine included.
std::string feld_farbe(const StatuszeilenStand& stand, Schirmart schirm, const StatuszeilenTexte& texte) {
    if (!texte.hdr_status) return "";
    // These values stand when no stream is known yet; the callback then also receives a null
    // stream pointer and must cope with it.
    uint8_t zustand = 1, grund = 7;
    const StromAngaben* strom = stand.strom ? &*stand.strom : nullptr;
    if (strom) {
        if (strom->hdr_beschreibung && strom->transfer == 16) {
            zustand = schirm == Schirmart::Hdr ? 2 : 3;
            grund = strom->hdr_grund;
        } else if (!strom->hdr_beschreibung) {
            zustand = 0;
            grund = strom->hdr_grund;
        } else {
            zustand = 1;
            grund = strom->hdr_grund;
        }
    }
    auto [text, farbe] = texte.hdr_status(zustand, grund, strom);
    // Plain text carries no colour, so the badge colour is spelled out as a word.
    if (farbe == HDR_ABZEICHEN_FARBE) text += " (gold)";
    return text;
}

// Goes from least to most knowledge: not connected, clocks not yet matched, matched but no picture
// measured, full breakdown. In the third case only the shortest round trip is shown.
std::string feld_zeit(const StatuszeilenStand& stand) {
    if (!stand.verbunden) return "nicht verbunden";
    if (!stand.uhrabgleich) return "Zeitabgleich laeuft noch";
    const Uhrabgleich& u = *stand.uhrabgleich;
    if (u.bilder == 0) return "Zeitabgleich steht, Umlauf " + zahl(u.umlauf_kuerzester, 1) + " ms";
    // The uncertainty is half the shortest round trip: 8.0 ms gives "+/-4.0". The total and its
    // parts are rounded separately, so the printed parts may differ from the printed total in the
    // last digit.
    return "Verzoegerung " + zahl(u.gesamt_ms, 1) + " ms (+/-" + zahl(u.umlauf_kuerzester / 2.0, 1) +
           ") = Encoder " + zahl(u.kodieren_ms, 1) + " + Leitung " + zahl(u.netz_ms, 1) + " + Decoder " +
           zahl(u.client_ms, 1) + " | Anzeige -";
}

std::string feld_hostlast(const StatuszeilenStand& stand) {
    // Empty text rather than a placeholder; the separator " | " belongs to this field, so the line
    // closes up without a gap.
    if (!stand.verbunden || !stand.hostlast) return "";
    const Hostlast& h = *stand.hostlast;
    const std::string gpu = h.grafik_vorhanden ? zahl(h.grafik, 0) + "%" : "n/v";
    // Dividing by 1024 brings both memory figures to the printed GB: 16384 becomes 16.
    const float belegt = static_cast<float>(h.speicher_belegt) / 1024.0f;
    const float gesamt = static_cast<float>(h.speicher_gesamt) / 1024.0f;
    return " | Host: CPU " + zahl(h.prozessor, 0) + "% (eigen " + zahl(h.eigen, 0) + "%), GPU " + gpu + ", RAM " +
           zahl(belegt, 1) + "/" + zahl(gesamt, 0) + " GB, Encoder " + zahl(h.erfassen_bis_kodiert_ms, 1) +
           " ms, " + zahl(h.bilder_je_s, 0) + " Bilder/s";
}

// An error identifier takes precedence over a notice; the notice is shown only while no error is
// set. Quoting keeps line breaks inside the message from splitting the status line.
std::string feld_fehler(const StatuszeilenStand& stand) {
    std::optional<std::string> text;
    if (stand.fehlerkennung) {
        text = std::string(kennung_name(*stand.fehlerkennung)) + ": " +
               std::string(englischer_text(*stand.fehlerkennung));
    } else if (stand.hinweis) {
        text = std::string(kennung_name(stand.hinweis->kennung)) + ": " +
               text_einsetzen(*stand.hinweis, sprache_englisch());
    }
    if (!text) return "None";
    return "Some(" + als_zitat(*text) + ")";
}

}  // namespace

std::string als_zitat(std::string_view text) {
    std::string aus = "\"";
    size_t pos = 0;
    while (pos < text.size()) {
        // The loop ends only because utf8_zeichen moves pos forward, which must hold for an
        // invalid sequence as well.
        const char32_t z = utf8_zeichen(text, pos).value_or(0xFFFD);
        switch (z) {
            case '"': aus += "\\\""; break;
            case '\\': aus += "\\\\"; break;
            case '\n': aus += "\\n"; break;
            case '\r': aus += "\\r"; break;
            case '\t': aus += "\\t"; break;
            case 0: aus += "\\0"; break;
            default:
                if (ist_steuerzeichen(z)) {
                    char esc[16];
                    std::snprintf(esc, sizeof esc, "\\u{%x}", static_cast<unsigned>(z));
                    aus += esc;
                } else {
                    utf8_anhaengen(aus, z);
                }
        }
    }
    return aus + "\"";
}

std::string statuszeile_bauen(const StatuszeilenStand& stand, double sekunden, uint64_t dekodiert_vorher,
                              uint64_t bytes_vorher, Schirmart schirm, const StatuszeilenTexte& texte) {
    // The counts are unsigned, so a counter below its previous value would wrap to an enormous
    // difference; it yields 0 instead.
    const uint64_t neu_dekodiert = stand.dekodiert > dekodiert_vorher ? stand.dekodiert - dekodiert_vorher : 0;
    const uint64_t neu_bytes = stand.bildbytes > bytes_vorher ? stand.bildbytes - bytes_vorher : 0;
    const std::string strom = stand.strom ? std::to_string(stand.strom->breite) + "x" +
                                                std::to_string(stand.strom->hoehe) + "@" +
                                                std::to_string(stand.strom->bildrate)
                                          : "?";
    const std::string bildrate =
        stand.angepasste_bildrate ? " | Bildrate angepasst " + std::to_string(*stand.angepasste_bildrate) : "";
    const std::string decoder =
        stand.decoder_art && texte.decoder_name ? texte.decoder_name(*stand.decoder_art) : "-";
    const std::string datenrate = stand.verbunden && stand.datenrate ? " | " + *stand.datenrate : "";

    // Both rates divide by a fixed 3 s, not by `sekunden`, so they are right only if the previous
    // counts are one 3 s tick old. 180 new pictures give 60.0/s; 7,500,000 new bytes give 20.0
    // Mbit/s.
    return zahl(sekunden, 0) + "s | decodiert " + std::to_string(stand.dekodiert) + " (" +
           zahl(static_cast<double>(neu_dekodiert) / 3.0, 1) + "/s) | Codec " + feld_codec(stand, texte) +
           " | Strom " + strom + bildrate + " | Farbe " + feld_farbe(stand, schirm, texte) + " | Decoder " +
           decoder + " | " + feld_zeit(stand) + feld_hostlast(stand) + " | empfangen " +
           zahl(static_cast<double>(neu_bytes) * 8.0 / 3.0 / 1000000.0, 1) + " Mbit/s | Vollbilder " +
           std::to_string(stand.vollbilder) + datenrate + " | Fehler " + feld_fehler(stand);
}

StatuszeilenStand statuszeilen_stand_lesen(const Sitzungsstand& s) {
    StatuszeilenStand stand;
    // The count printed as "decodiert" is taken from bilder_eingereiht.
    stand.dekodiert = s.bilder_eingereiht;
    if (s.strombeschreibung) {
        const Strombeschreibung& b = *s.strombeschreibung;
        StromAngaben a;
        a.breite = b.breite;
        a.hoehe = b.hoehe;
        a.bildrate = b.bildrate;
        a.codec = b.codec;
        a.nativ_444 = b.voll444 != 0;
        a.zehn_bit = b.zehn_bit != 0;
        // Only the value 1 counts as folded, while the two flags above accept any non-zero value.
        a.gefaltet = b.gefaltet == 1;
        // Marker 2 stands for no HDR description; every other value counts as one.
        a.hdr_beschreibung = b.hdr_marke != 2;
        a.transfer = b.transfer;
        a.hdr_grund = b.hdr_grund;
        stand.strom = a;
    }
    for (const KandidatEintrag& k : s.kandidaten)
        stand.kandidaten.push_back({k.name, k.nativ444, k.zehn_bit, k.gefaltet, k.index});
    if (s.hostlast_bekannt) stand.hostlast = s.hostlast;
    // Left empty until the host has reported its codec, so that aktueller_kandidat falls back to
    // comparing the list with the stream.
    if (s.codec_bekannt) stand.gemeldeter_kandidat = s.kandidat_nr;
    // The order manual, candidate, reason is what the codecwahl callback relies on.
    stand.codecwahl = {s.codecwahl.manuell, s.codecwahl.kandidat, s.codecwahl.grund};
    stand.angepasste_bildrate = s.bildrate_begrenzt;
    if (s.decoder_art != 0) stand.decoder_art = s.decoder_art;  // 0: no decoder yet
    stand.verbunden = s.verbunden;
    stand.uhrabgleich = s.uhrabgleich;
    stand.bildbytes = s.bildbytes;
    stand.vollbilder = s.vollbilder;
    if (s.datenrate) stand.datenrate = datenrate_text(*s.datenrate);
    stand.fehlerkennung = s.lagekennung;
    stand.hinweis = s.hinweis;
    return stand;
}

}  // namespace vx
