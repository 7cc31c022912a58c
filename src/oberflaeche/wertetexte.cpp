/*
 * Turns state codes and measured values into the short texts, and often the colours, that the
 * interface shows. Most functions are pure: they take the values and the language and return a
 * text, and an empty optional means there is nothing to show. File transfers go through two steps,
 * first dateistand_aus_slot, which reduces a slot to a Dateistand, then dateistatus_text, which
 * words it. The HDR functions share hdr_grund and the data rate functions share mbit_text, so a
 * change there shows in several places.
 */
#include "src/oberflaeche/wertetexte.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "src/kern/zahltext.h"
#include "src/oberflaeche/panelzeilen.h"
#include "src/oberflaeche/platzhalter.h"
#include "src/oberflaeche/ui_text.h"
#include "src/oberflaeche/widgets.h"
#include "plattform/utf8.h"

namespace vx {

namespace {

// Picks the text for an abort. The number in g.code has a meaning only together with g.art, and
// several kinds and codes share one text; whatever has no text of its own becomes
// FilesAbortInvalid.
TextKennung grund_kennung(const Abbruchgrund& g) {
    using A = Abbruchgrund::Art;
    switch (g.art) {
        case A::HierAbgebrochen: return TextKennung::FilesAbortLocal;
        case A::VerbindungWeg: return TextKennung::FilesAbortConnection;
        case A::Lesefehler: return TextKennung::FilesAbortRead;
        case A::Zeitueberschreitung: return TextKennung::FilesAbortTimeout;
        case A::Schreibfehler: return TextKennung::FilesAbortWrite;
        case A::KeineZwischenablage: return TextKennung::FilesAbortClipboard;
        case A::EmpfaengerCode:
            // Receiver and sender codes are separate tables: 3 means no space when it comes from
            // the receiver, but a timeout when it comes from the sender.
            switch (g.code) {
                case 3: return TextKennung::FilesAbortNoSpace;
                case 5: return TextKennung::FilesAbortWrite;
                case 6: return TextKennung::FilesAbortPeer;
                default: return TextKennung::FilesAbortInvalid;
            }
        case A::SenderCode:
            switch (g.code) {
                case 1: return TextKennung::FilesAbortPeer;
                case 2: return TextKennung::FilesAbortRead;
                case 3: return TextKennung::FilesAbortTimeout;
                default: return TextKennung::FilesAbortInvalid;
            }
        case A::Lokal: return g.code == 3 ? TextKennung::FilesAbortNoSpace : TextKennung::FilesAbortInvalid;
        case A::Nachricht: return TextKennung::FilesAbortInvalid;
    }
    return TextKennung::FilesAbortInvalid;
}

std::string hdr_grund(uint8_t zustand, uint8_t grund, const Sprache& s) {
    if (zustand % 2 == 0) return txt(s, TextKennung::HdrWhyOldHost);
    // Counts on from HdrWhyClientSdr: grund 1 is that text itself, grund 6 the fifth after it. The
    // six identifiers must therefore stay consecutive and in this order in TextKennung.
    if (grund >= 1 && grund <= 6) return txt(s, TextKennung(uint16_t(TextKennung::HdrWhyClientSdr) + grund - 1));
    return txt(s, TextKennung::HdrWhyNegotiating);
}

}  // namespace

Beschriftung dateistatus_text(const Dateistand& d, const Sprache& sprache) {
    using Z = Dateistand::Zustand;
    Meldung m;
    // Amber is the starting value and stays for the three cases that set no colour: aborted, too
    // large and a peer that is too old.
    uint32_t farbe = FARBE_BERNSTEIN;
    switch (d.zustand) {
        case Z::Laeuft:
            m.kennung = d.empfangen ? TextKennung::FilesReceiving : TextKennung::FilesSending;
            m.werte.emplace_back("{n}", dezimal1(double(d.bytes_fertig) / 1e6));
            // Decimal megabytes: 2,500,000 bytes become 2.5. Only {m} carries the unit, so it
            // appears once in the line.
            m.werte.emplace_back("{m}", dezimal1(double(d.bytes_gesamt) / 1e6) + " MB");
            farbe = FARBE_HELL;
            break;
        case Z::Fertig:
            m.kennung = d.empfangen ? TextKennung::FilesReady : TextKennung::FilesSent;
            m.werte.emplace_back("{n}", std::to_string(d.anzahl));
            farbe = FARBE_AKZENT;
            break;
        case Z::Abgebrochen:
            m.kennung = TextKennung::FilesAborted;
            // The reason is looked up in the same language first and then put into the surrounding
            // sentence as {n}.
            m.werte.emplace_back("{n}", txt(sprache, grund_kennung(d.grund)));
            break;
        case Z::ZuGross: m.kennung = TextKennung::FilesTooLarge; break;
        case Z::GegenseiteAlt: m.kennung = TextKennung::FilesPeerOld; break;
    }
    return {text_einsetzen(m, sprache), farbe};
}

namespace {

// The ending reported by the transfer, in the notice's terms: what the
// other side said comes as its state code, this side's own refusal as a
// local failure of that kind.
Abbruchgrund abbruchgrund(const dateien::Dateistand& d) {
    using Q = dateien::Dateistand::Art;
    using A = Abbruchgrund::Art;
    switch (d.art) {
        case Q::HierAbgebrochen: return {A::HierAbgebrochen};
        case Q::VerbindungWeg: return {A::VerbindungWeg};
        case Q::Lesefehler: return {A::Lesefehler};
        case Q::Zeitueberschreitung: return {A::Zeitueberschreitung};
        // The kind decides which field holds the code: the receiver's is in zustand, the sender's
        // in grund. A zustand of 3 thus ends as FilesAbortNoSpace, a grund of 3 as
        // FilesAbortTimeout.
        case Q::GegenseiteZustand: return {A::EmpfaengerCode, d.zustand};
        case Q::GegenseiteEnde: return {A::SenderCode, d.grund};
        case Q::Abgelehnt: return {A::Lokal, d.zustand};
        case Q::Fehlerhaft: return {A::Nachricht};
        case Q::Schreibfehler: return {A::Schreibfehler};
        case Q::AblageNichtGesetzt: return {A::KeineZwischenablage};
    }
    return {A::Nachricht};
}

}  // namespace

// Copies what the notice needs out of a transfer slot, so that dateistatus_text does not depend on
// the transfer's own types.
Dateistand dateistand_aus_slot(const Dateislot& slot) {
    using Z = Dateistand::Zustand;
    Dateistand d;
    switch (slot.phase) {
        case Dateiphase::Laeuft: d.zustand = Z::Laeuft; break;
        case Dateiphase::Fertig: d.zustand = Z::Fertig; break;
        case Dateiphase::Problem: d.zustand = Z::Abgebrochen; break;
        case Dateiphase::ZuGross: d.zustand = Z::ZuGross; break;
        case Dateiphase::HostOhneDateien: d.zustand = Z::GegenseiteAlt; break;
    }
    // Set in whatever phase the slot is, but read by dateistatus_text only for Abgebrochen.
    // Without a stand the reason keeps its default.
    if (slot.stand) d.grund = abbruchgrund(*slot.stand);
    d.bytes_fertig = slot.zahlen.erledigt;
    d.bytes_gesamt = slot.zahlen.gesamt;
    d.anzahl = slot.zahlen.dateien;
    // Only direction 1 counts as receiving; any other value is shown as sending.
    d.empfangen = slot.zahlen.richtung == 1 ? 1 : 0;
    return d;
}

// The user's wish comes first: switched off, the reported state does not matter. After that 2 is
// active and 3 is mapped to SDR, and what is left is plain SDR with its reason. The last field is
// true only for active HDR.
HdrOption hdr_option_text(uint8_t zustand, uint8_t grund, bool wunsch_an, const Sprache& s) {
    if (!wunsch_an) return {txt(s, TextKennung::HdrOff), FARBE_GEDAEMPFT, false};
    if (zustand == 2) return {txt(s, TextKennung::HdrActive), FARBE_GOLD, true};
    if (zustand == 3) return {"HDR → SDR · " + txt(s, TextKennung::HdrMapped), FARBE_HELL, false};
    return {"SDR · " + hdr_grund(zustand, grund, s), FARBE_GEDAEMPFT, false};
}

std::vector<std::string> hdr_auswahl_texte(const Sprache& s) {
    // One pair for each way through hdr_option_text. States 2 and 3 ignore the reason, 0 gives the
    // old host text, and state 1 runs through the reasons. Reasons 0 and 7 both lie outside 1..6
    // and give the same negotiating text. A new reason in hdr_grund needs a pair here too.
    static constexpr std::array<std::pair<uint8_t, uint8_t>, 11> paare{
        {{2, 0}, {3, 0}, {0, 0}, {1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {1, 7}}};
    std::vector<std::string> aus;
    for (const auto& [z, g] : paare) aus.push_back(hdr_option_text(z, g, true, s).text);
    aus.push_back(txt(s, TextKennung::HdrOff));
    return aus;
}

Beschriftung hdr_status_text(uint8_t zustand, uint8_t grund, const std::optional<HdrInfo>& info, bool details,
                             bool hell_wie_host, const Sprache& s) {
    if (zustand == 2) {
        std::string text = "HDR10 · PQ";
        if (details) {
            // Takes entry 3 if it is not zero, else entry 1, else 1000. With entry 3 at 0 and
            // entry 1 at 600 the text says 600 nit.
            uint32_t nit = 1000;
            if (info && (*info)[3] != 0)
                nit = (*info)[3];
            else if (info && (*info)[1] != 0)
                nit = (*info)[1];
            text += " · " + std::to_string(nit) + " nit";
        }
        if (hell_wie_host) text += " · " + txt(s, TextKennung::HdrBrightnessHost);
        return {text, FARBE_GOLD};
    }
    if (zustand == 3) return {"HDR → SDR", FARBE_HELL};
    // The reason appears only with details; the short form is just SDR.
    return {details ? "SDR · " + hdr_grund(zustand, grund, s) : "SDR", FARBE_HELL};
}

// From 10000 kbit on the value is rounded to whole Mbit: 10499 gives 10 and 10500 gives 11. The
// sum is formed in 64 bits because adding 500 could overflow 32. Smaller values go through
// dezimal1, 4500 as 4.5.
std::string mbit_text(uint32_t kbit) {
    if (kbit >= 10000) return std::to_string((uint64_t(kbit) + 500) / 1000);
    return dezimal1(double(kbit) / 1000.0);
}

namespace {
// Joined with FESTES_LEERZEICHEN instead of an ordinary blank, so that a line break does not part
// the number from its unit.
std::string mbit_einheit() { return std::string(FESTES_LEERZEICHEN) + "Mbit/s"; }

// A display mode as one unbreakable piece ("2560x1440 @ 60 Hz").
std::string modus_am_stueck(const Anzeigemodus& m) {
    std::string t = anzeigemodus_text(m);
    std::string aus;
    // Going byte by byte is enough for UTF-8, where the byte of a blank never occurs inside a
    // longer character.
    for (const char c : t) {
        if (c == ' ')
            aus += FESTES_LEERZEICHEN;
        else
            aus += c;
    }
    return aus;
}
}  // namespace

// Tries the sources in order: the automatic control, then a current rate that is not 0, then the
// rate from the host's values. With none of them there is no text.
std::optional<Beschriftung> mbit_auswahl_text(const std::optional<Hostwerte>& hostwerte,
                                              const std::optional<Datenratenstand>& datenrate, bool nerd) {
    if (datenrate && datenrate->automatisch == 1) {
        std::string text = "Auto · " + mbit_text(datenrate->aktuell_kbit) + mbit_einheit();
        // The measured rate is an extra for the detailed view; 0 counts as not measured and is
        // left out.
        if (nerd && datenrate->gemessen_kbit != 0) text += " · ≈ " + mbit_text(datenrate->gemessen_kbit);
        const bool faellt = datenrate->lage == 3 || datenrate->lage == 5;
        return Beschriftung{text, faellt ? FARBE_BERNSTEIN : FARBE_AKZENT};
    }
    if (datenrate && datenrate->aktuell_kbit != 0)
        return Beschriftung{mbit_text(datenrate->aktuell_kbit) + mbit_einheit(), FARBE_HELL};
    // This value is already in Mbit, so it skips mbit_text and its division by 1000.
    if (hostwerte) return Beschriftung{std::to_string(hostwerte->datenrate_mbit) + mbit_einheit(), FARBE_HELL};
    return std::nullopt;
}

Beschriftung aufloesung_angepasst_text(const Sprache& s, const Aufloesungsbericht& b) {
    if (b.angepasst == 1) {
        Meldung m;
        m.kennung = TextKennung::HostResAdapted;
        m.werte.emplace_back("{a}", modus_am_stueck(b.vorher));
        m.werte.emplace_back("{b}", modus_am_stueck(b.nachher));
        return {text_einsetzen(m, s), FARBE_AKZENT};
    }
    // Also the answer for reasons without a case of their own, such as 0, 1 and 4.
    TextKennung k = TextKennung::HostResNoMode;
    switch (b.grund) {
        case 2: k = TextKennung::HostResOff; break;
        case 3: k = TextKennung::HostResAlready; break;
        case 5: k = TextKennung::HostResFailed; break;
        case 6: k = TextKennung::HostResCannot; break;
        case 7: k = TextKennung::HostResUnknown; break;
        default: break;
    }
    Meldung m;
    m.kennung = k;
    // Here {a} is the mode after the attempt, whereas in the adapted text above {a} is the one
    // before and {b} the one after.
    m.werte.emplace_back("{a}", modus_am_stueck(b.nachher));
    return {text_einsetzen(m, s), b.grund == 5 ? FARBE_BERNSTEIN : FARBE_HELL};
}

std::optional<std::string> codecwahl_text(const Sprache& s, const Codecwahl& wahl, bool strom_bekannt,
                                          uint8_t strom_kandidat, uint8_t encoderart) {
    // Says nothing when the running stream uses another candidate than this choice, since the
    // reason would then describe a codec that is not in use. While the stream is unknown the
    // comparison is skipped.
    if (wahl.manuell == 2 || (strom_bekannt && strom_kandidat != wahl.kandidat)) return std::nullopt;
    if (wahl.manuell % 2 == 1) return txt(s, TextKennung::CodecManual);
    // Stays empty for numbers without a case, such as 7; the text then says only that the choice
    // was automatic.
    std::optional<TextKennung> grund;
    switch (wahl.grund) {
        case 0: grund = TextKennung::CodecWhyBest; break;
        case 1: grund = TextKennung::CodecWhyNo444; break;
        case 2: grund = TextKennung::CodecWhyNo10Bit; break;
        case 3: grund = TextKennung::CodecWhyNoHevc; break;
        case 4: grund = TextKennung::CodecWhySize; break;
        case 5: grund = TextKennung::CodecWhySoftware; break;
        case 6: grund = encoderart == 3 ? TextKennung::CodecWhyHostAmd : TextKennung::CodecWhyHost; break;
        case 8: grund = TextKennung::CodecWhyFoldClient; break;
        case 9: grund = TextKennung::CodecWhyFoldHost; break;
        case 10: grund = TextKennung::CodecWhyFoldRate; break;
        case 11: grund = TextKennung::CodecWhyFoldGame; break;
        case 12: grund = TextKennung::CodecWhyFoldSize; break;
        default: break;
    }
    std::string text = txt(s, TextKennung::CodecAuto);
    if (grund) text += " · " + txt(s, *grund);
    return text;
}

std::string decoderstatus_text(const Stromformat& strom, const Sprache& s) {
    const std::string codec = draht::codecklasse_name(strom.codecklasse);
    const std::string tiefe = strom.zehn_bit ? "10" : "8";
    // Folding is tested first and replaces the chroma figure, so v444 does not matter here.
    // Otherwise a 4:4:4 stream with ten bits reads as the codec name followed by 4:4:4 10.
    if (strom.gefaltet) return codec + " " + tiefe + " · " + txt(s, TextKennung::Folded444);
    return codec + " " + (strom.v444 ? "4:4:4" : "4:2:0") + " " + tiefe;
}

std::string decoder_name(DecoderArt art) {
    // The platform's decoder is libavcodec (in the hardware role, or forced to
    // software).
    return art == DecoderArt::Hardware ? "libavcodec" : "libavcodec (Software)";
}

std::string groesse_text(const Grafikadapter& a, const Sprache& s) {
    // From 1024 MB on, rounded to the nearest GB: 8188 + 512 = 8700 gives 8 GB, and 1536 gives 2
    // GB.
    const std::string groesse = a.speicher_mb < 1024 ? std::to_string(a.speicher_mb) + " MB"
                                                     : std::to_string((a.speicher_mb + 512) / 1024) + " GB";
    return a.name + " · " + groesse + " · " +
           txt(s, a.ausgang == 1 ? TextKennung::AdapterWithOutput : TextKennung::AdapterNoOutput);
}

// Uses the reported name unless the index lies outside the list, flag 4 is set or the name is
// blank; then the screen is numbered from 1, so index 0 becomes 1.
std::string bildschirm_name(const Sprache& s, std::span<const HostBildschirm> liste, size_t index) {
    if (index < liste.size() && !(liste[index].flags & 4)) {
        // Kept in a variable of its own because name below is only a view into it; the return
        // makes a copy before it goes away.
        const std::string gueltig = utf8_ersetzen(liste[index].name);
        const std::string_view name = leerraum_trimmen(gueltig);
        if (!name.empty()) return std::string(name);
    }
    const std::string n = std::to_string(uint64_t(index) + 1);
    const Platzhalterpaar paar{"{n}", n};
    return platzhalter_ersetzen(text_nachschlagen(s, TextKennung::ScreenNumbered), {&paar, 1});
}

// Widths of the keyboard type buttons from left to right. ANSI, ISO and JIS share the widest of
// their labels plus 18 scaled pixels. With four options the automatic one comes first and is at
// least as wide as the others.
std::vector<int32_t> tastaturtyp_breiten(Oberflaeche& o, const Sprache& s, size_t optionen, float f) {
    const uint32_t groesse = uint32_t(skaliert(11, f));
    const int32_t abstand = skaliert(1, f);
    const auto breite = [&](std::string_view t) { return textbreite(o, t, groesse, abstand); };
    const int32_t w = std::max({breite("ANSI"), breite("ISO"), breite("JIS")}) + skaliert(18, f);
    if (optionen == 4)
        return {std::max(breite(text_nachschlagen(s, TextKennung::KeyboardTypeAuto)) + skaliert(18, f), w), w, w, w};
    return {w, w, w};
}

// Packs the answer into one number: bit 0 is always 1, bit 8 is the open question, bits 16 to 23
// the type in force and bits 24 to 31 the stored value. A stored 255 means no choice, so the
// platform's type applies: 255, an open question and platform type 1 give 0xFF010101.
uint32_t tastaturtyp_lesen(uint8_t gespeichert, bool frage_offen, uint8_t plattform_typ) {
    const uint8_t typ = gespeichert == 255 ? plattform_typ : gespeichert;
    // The casts come before the shifts, since a uint8_t would be widened to a signed int and 255
    // shifted by 24 would reach its sign bit.
    return 1u | (uint32_t(frage_offen ? 1 : 0) << 8) | (uint32_t(typ) << 16) | (uint32_t(gespeichert) << 24);
}

std::string tastenkombination_text(uint32_t maske, uint16_t taste, bool mac_stil, bool deutsch) {
    std::vector<std::string> teile;
    // The order of these tests fixes the order in the text, control, alt, shift, whatever the bit
    // values. German names apply only outside the Mac style, and other bits in the mask are
    // ignored.
    if (maske & 2) teile.emplace_back(!mac_stil && deutsch ? "Strg" : "Ctrl");
    if (maske & 4) teile.emplace_back(mac_stil ? "Option" : "Alt");
    if (maske & 1) teile.emplace_back(!mac_stil && deutsch ? "Umschalt" : "Shift");
    std::string t;
    // Letters, digits and function keys lie in unbroken runs and are computed: 0x1F gives 2, 0x3F
    // gives F6 and 0x68 gives F13. The 0 follows the 9 in code order, so it cannot come from the
    // digit formula and stands in the table.
    if (taste >= 0x04 && taste <= 0x1D)
        t = std::string(1, char('A' + (taste - 0x04)));
    else if (taste >= 0x1E && taste <= 0x26)
        t = std::string(1, char('1' + (taste - 0x1E)));
    else if (taste >= 0x3A && taste <= 0x45)
        t = std::string("F").append(std::to_string(taste - 0x3A + 1));
    else if (taste >= 0x68 && taste <= 0x73)
        t = std::string("F").append(std::to_string(taste - 0x68 + 13));
    else {
        static constexpr std::array<std::pair<uint16_t, const char*>, 20> namen{{
            {0x27, "0"},      {0x28, "Enter"}, {0x29, "Esc"},  {0x2A, "⌫"},    {0x2B, "Tab"},
            {0x2C, "Space"},  {0x46, "Print"}, {0x47, "Scroll"}, {0x48, "Pause"}, {0x49, "Ins"},
            {0x4A, "Home"},   {0x4B, "PgUp"},  {0x4C, "Del"},  {0x4D, "End"},  {0x4E, "PgDn"},
            {0x4F, "→"},      {0x50, "←"},     {0x51, "↓"},    {0x52, "↑"},    {0, nullptr},
        }};
        for (const auto& [code, name] : namen)
            if (name && code == taste) t = name;
        if (t.empty()) {
            char puffer[16];
            // A key without a name is shown by its code, 0x54 as #54. Four hex digits are the most
            // a uint16_t needs, so the buffer is large enough.
            std::snprintf(puffer, sizeof puffer, "#%02X", unsigned(taste));
            t = puffer;
        }
    }
    teile.push_back(t);
    std::string aus;
    // Puts a plus sign before each part but the first: mask 3 with key 0x04 in German, not in Mac
    // style, gives Strg+Umschalt+A.
    for (size_t i = 0; i < teile.size(); ++i) aus += (i ? "+" : "") + teile[i];
    return aus;
}

}  // namespace vx
