/*
 * Builds the viewer's requests to the host and parses the host's reports on its displays and
 * resolution. A settings change enters as a bundle through `buendel_aufnehmen`, and
 * `buendel_pflegen` sends it once it is due; `einstellungen_abgleichen` and `vollbild_erbitten`
 * send the set the channel already holds. All of them use `einstellungen_nutzlast`, which applies
 * the adapted frame rate. A `spielmodus` of 2 marks a set that isn't filled yet. Where both
 * session state and channel are needed, their locks are taken one after the other, not nested.
 */
#include "src/verbindung/wuensche.h"

#include <cstdio>
#include <utility>

#include "draht/draht.h"
#include "plattform/utf8.h"
#include "src/kern/protokoll.h"

namespace vx {

namespace {

using Uhr = std::chrono::steady_clock;

// A copy of the host's values, taken under the session lock, so that the channel lock can be taken
// afterwards without holding both.
struct Hostlage {
    Hostwerte werte;
    bool bekannt = false;
};

Hostlage hostlage_lesen(Sitzungsstand& stand) {
    std::lock_guard lock(stand.sperre);
    return {stand.hostwerte, stand.hostwerte_bekannt};
}

Stromeinstellungen aus_hostwerten(const Hostwerte& h, uint8_t auto_vorgabe) {
    Stromeinstellungen s;
    s.datenrate_mbit = h.datenrate_mbit;
    s.bildrate = h.bildrate;
    s.spielmodus = h.spielmodus;
    s.feste_bildrate = h.feste_bildrate;
    s.ton = h.ton;
    // The automatic flag comes from the channel's preset and not from the host's values.
    s.datenrate_auto = auto_vorgabe;
    return s;
}

// Settings the channel holds, else the host's (then kept in the channel).
bool einstellungen_bereit(Eingabekanal& k, const Hostlage& host) {
    if (k.strom.senden.spielmodus != 2) return true;
    // Without known host values there is nothing meaningful to send, and the callers then skip
    // their message. The caller must hold the channel lock, since the next step fills the
    // channel's set.
    if (!host.bekannt) return false;
    k.strom.senden = aus_hostwerten(host.werte, k.strom.auto_vorgabe);
    return true;
}

std::string ohne_steuerzeichen(std::string_view text) {
    std::string aus;
    size_t pos = 0;
    while (pos < text.size()) {
        const auto z = utf8_zeichen(text, pos);
        // A malformed sequence becomes U+FFFD and is not dropped. The loop relies on
        // `utf8_zeichen` moving `pos` past what it read, malformed bytes included.
        const char32_t zeichen = z.value_or(0xFFFD);
        if (!ist_steuerzeichen(zeichen)) utf8_anhaengen(aus, zeichen);
    }
    return aus;
}

std::string text_aus(ByteSpan b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

}  // namespace

Bytes einstellungen_nutzlast(const Stromblock& strom) {
    const Stromeinstellungen& s = strom.senden;
    uint16_t bildrate = s.bildrate;
    // The adapted rate can only lower the wish: 120 with an adapted 90 goes out as 90, while 60
    // with 90 stays 60. The stored set keeps the wish itself.
    if (strom.angepasst) bildrate = std::min(bildrate, strom.angepasst_rate);
    Bytes b;
    ByteSchreiber w(b);
    w.u32le(s.datenrate_mbit);
    w.u16le(bildrate);
    w.u8(s.spielmodus);
    w.u8(s.feste_bildrate);
    w.u8(s.ton);
    w.u8(s.datenrate_auto);
    w.u32le(strom.grenze_start);
    w.u32le(strom.grenze_hoechst);
    return b;
}

// Takes no lock, so the caller must hold the channel's.
void einstellungen_senden(Eingabekanal& kanal, const Stromeinstellungen& s) {
    kanal.strom.senden = s;
    kanal.strom.zuletzt_gesendet = std::make_pair(s, Uhr::now());
    // An unfilled set is kept in the channel but not sent, so the mark 2 doesn't reach the host as
    // a setting.
    if (s.spielmodus == 2) return;
    const Bytes n = einstellungen_nutzlast(kanal.strom);
    eingabe_senden(kanal, draht::IN_EINSTELLUNGEN, n);
}

bool kanalflag_lesen(Eingabekanal& kanal) {
    std::lock_guard lock(kanal.sperre);
    const Stromblock& b = kanal.strom;
    // Until a set is filled, the preset answers, which is also the value a set taken from the host
    // will get.
    return b.senden.spielmodus != 2 ? b.senden.datenrate_auto != 0 : b.auto_vorgabe != 0;
}

void buendel_aufnehmen(Stromblock& strom, const Stromeinstellungen& satz, Buendelart art, Monoton::time_point jetzt) {
    // Read before the old bundle is replaced below, because a drag has to know whether a change
    // without a due time was already waiting.
    const bool wartet_ohne_zeit = strom.buendel && !strom.buendel->faellig;
    Strombuendel b;
    b.satz = satz;
    switch (art) {
        // Each further choice replaces the bundle and restarts the wait, so a quick series ends in
        // one message with the last set.
        case Buendelart::Gewaehlt: b.faellig = jetzt + BUENDEL_WARTEN; break;
        // No due time is set while dragging; `buendel_pflegen` sets it after the release. A
        // waiting immediate change keeps its urgency when a drag follows it.
        case Buendelart::Ziehen: b.sofort = wartet_ohne_zeit && strom.buendel->sofort; break;
        case Buendelart::Sofort: b.sofort = true; break;
    }
    strom.buendel = b;
    // Counts the changes merged into one message, for the log text, and stops at the maximum.
    if (strom.buendel_zaehler < UINT32_MAX) ++strom.buendel_zaehler;
}

std::optional<Buendelversand> buendel_pflegen(Eingabekanal& kanal, Monoton::time_point jetzt, bool druck_laeuft) {
    Stromblock& strom = kanal.strom;
    if (!strom.buendel) return std::nullopt;
    Strombuendel& b = *strom.buendel;
    // A bundle without a due time waits as long as the button is held. After the release an
    // immediate one becomes due now and passes the next test in this same call; the others wait
    // `BUENDEL_WARTEN` more.
    if (!b.faellig && !druck_laeuft) b.faellig = b.sofort ? jetzt : jetzt + BUENDEL_WARTEN;
    if (!b.faellig || jetzt < *b.faellig) return std::nullopt;
    Buendelversand v;
    v.satz = b.satz;
    v.aenderungen = std::exchange(strom.buendel_zaehler, 0);
    // `b` refers into the bundle and is invalid from here on, so the set was copied to `v` first.
    strom.buendel.reset();
    // Changes that cancel each other out end in the set last sent. The caller still gets the
    // count, but no message goes out.
    if (strom.zuletzt_gesendet && strom.zuletzt_gesendet->first == v.satz) return v;
    einstellungen_senden(kanal, v.satz);
    v.gesendet = v.satz.spielmodus != 2;
    return v;
}

std::string buendel_text(const Buendelversand& v) {
    const auto an_aus = [](uint8_t b) { return b ? "an" : "aus"; };
    const Stromeinstellungen& s = v.satz;
    return "Einstellungen: " + std::to_string(v.aenderungen) + " Aenderungen zusammengefasst, gesendet: " +
           std::to_string(s.datenrate_mbit) + " Mbit/s, " + std::to_string(s.bildrate) + " fps, Gaming " +
           an_aus(s.spielmodus) + ", feste Bildrate " + an_aus(s.feste_bildrate) + ", Ton " + an_aus(s.ton) +
           ", Datenrate " + (s.datenrate_auto ? "automatisch" : "fest");
}

void einstellungen_abgleichen(Bildratenregler& regler, Sitzungsstand& stand, Eingabekanal& kanal, uint64_t jetzt) {
    // The regulator keeps its own pace of at most one try every 100 ms.
    if (!regler.bericht_offen) bildrate_aufwaerts(regler, jetzt);
    if (!regler.bericht_offen) return;
    // The report counts as handled from here on, even if nothing can be sent below.
    regler.bericht_offen = false;
    const Hostlage host = hostlage_lesen(stand);
    bool gesendet = false;
    Stromeinstellungen gesendet_satz;
    {
        std::lock_guard lock(kanal.sperre);
        // Stored before the payload is built, because `einstellungen_nutzlast` reads it. It stays
        // in the channel when nothing is sent now, so later messages carry the adapted rate too.
        kanal.strom.angepasst = regler.angepasst.gesetzt;
        kanal.strom.angepasst_rate = regler.angepasst.rate;
        if (einstellungen_bereit(kanal, host)) {
            const Bytes n = einstellungen_nutzlast(kanal.strom);
            // Remembers the set with the wished rate, not the lowered one, since `buendel_pflegen`
            // compares it with wishes.
            kanal.strom.zuletzt_gesendet = std::make_pair(kanal.strom.senden, Uhr::now());
            eingabe_senden(kanal, draht::IN_EINSTELLUNGEN, n);
            gesendet = true;
            gesendet_satz = kanal.strom.senden;
            // Repeats the lowering done in the payload, so the wish published in the session state
            // matches what the host was sent.
            if (kanal.strom.angepasst) gesendet_satz.bildrate = std::min(gesendet_satz.bildrate, kanal.strom.angepasst_rate);
        }
    }
    const auto text = bildrate_anpassung_text(regler.bericht, regler.wunsch.gesetzt, regler.wunsch.rate);
    if (!gesendet) {
        if (text) protokoll_schreiben(0, *text + " - nicht gesendet: noch keine Einstellungen vom Host");
        return;
    }
    // The session state is locked only now, after the channel lock was released.
    if (regler.angepasst.gesetzt) {
        std::lock_guard lock(stand.sperre);
        stand.bildrate_begrenzt = regler.angepasst.rate;
        stand.bildratenwunsch = Hostwerte{gesendet_satz.datenrate_mbit, gesendet_satz.bildrate, gesendet_satz.spielmodus,
                                          gesendet_satz.feste_bildrate,  gesendet_satz.ton,     gesendet_satz.datenrate_auto};
    }
    if (text) protokoll_schreiben(0, *text);
}

void vollbild_erbitten(Sitzungsstand& stand, Eingabekanal& kanal, uint32_t& zaehler) {
    const Hostlage host = hostlage_lesen(stand);
    bool gesendet = false;
    {
        std::lock_guard lock(kanal.sperre);
        if (einstellungen_bereit(kanal, host)) {
            // The request is the current settings message sent once more. Nothing in the set
            // changes, and `zuletzt_gesendet` is left alone.
            const Bytes n = einstellungen_nutzlast(kanal.strom);
            eingabe_senden(kanal, draht::IN_EINSTELLUNGEN, n);
            gesendet = true;
        }
    }
    if (zaehler < 0xFFFFFFFFu) ++zaehler;
    // Logs the first 20 requests and then every 50th (50, 100, 150). The counter stops at
    // 4294967295, which is no multiple of 50, so the log is quiet from there.
    if (zaehler <= 20 || zaehler % 50 == 0)
        protokoll_schreiben(0, "Decoder wartet auf ein Vollbild - beim Host erbeten (" + std::to_string(zaehler) + ". Mal)" +
                                   (gesendet ? "" : ", nicht gesendet: noch keine Einstellungen vom Host"));
}

std::string kennung_saeubern(std::string_view kennung) {
    std::string s = ohne_steuerzeichen(kennung);
    // The cut comes after the cleaning because a malformed byte can grow to the three bytes of
    // U+FFFD; cutting first could leave the result over the limit.
    s.resize(utf8_grenze(s, BILDSCHIRM_KENNUNG_MAX));
    return s;
}

bool bildschirmwunsch_senden(Sitzungsstand& stand, Eingabekanal& kanal, const std::optional<std::string>& kennung) {
    {
        std::lock_guard lock(stand.sperre);
        // A host without display choice gets no message, and no pending wish is left behind for
        // it.
        if (!stand.faehigkeiten.bildschirmwahl) return false;
        const auto jetzt = std::chrono::steady_clock::now();
        // Recorded before the message is sent, so the pending wish is in place before an answer
        // can come. It holds the identifier as given; only the message carries the cleaned form.
        stand.bildschirmwunsch_offen = kennung ? Bildschirmwunsch{Bildschirmwunsch::Art::Kennung, *kennung, jetzt}
                                               : Bildschirmwunsch{Bildschirmwunsch::Art::Automatisch, {}, jetzt};
    }
    const std::string k = kennung ? kennung_saeubern(*kennung) : std::string();
    Bytes n;
    ByteSchreiber w(n);
    // The length travels in one byte, so `BILDSCHIRM_KENNUNG_MAX` must not exceed 255. For the
    // automatic choice the length is zero.
    w.u8(static_cast<uint8_t>(k.size()));
    w.text(k);
    std::lock_guard lock(kanal.sperre);
    eingabe_senden(kanal, draht::IN_BILDSCHIRM, n);
    return true;
}

// The fixed layout is 14 bytes: four single bytes, then five 16-bit values. Headroom is in
// hundredths, so 250 means 2.50, as the log text in `anzeige_melden` shows it.
Bytes anzeige_nutzlast(const Anzeigebeschreibung& a) {
    Bytes b;
    ByteSchreiber w(b);
    w.u8(1);
    w.u8(a.flags);
    w.u8(a.wunsch);
    w.u8(0);
    w.u16le(a.weiss_nit);
    w.u16le(a.spitze_nit);
    w.u16le(a.vollbild_nit);
    w.u16le(a.kopfraum);
    w.u16le(a.kopfraum_moeglich);
    return b;
}

bool anzeige_melden(Sitzungsstand& stand, Eingabekanal& kanal, const Anzeigebeschreibung& a, Anzeigememo& memo,
                    bool erzwingen, Uhr::time_point jetzt) {
    uint64_t sitzung = 0;
    {
        std::lock_guard lock(stand.sperre);
        if (!stand.faehigkeiten.hdr || !stand.verbunden) return false;
        // Read together with the connection check, so that the memo belongs to the session the
        // message was meant for.
        sitzung = stand.sitzungsnummer;
    }
    // Changed flags, a changed wish or a new session go out at once. Changes in brightness or
    // headroom alone wait until a second has passed since the last message; after that a call
    // sends even if nothing changed.
    if (memo.gesetzt && memo.sitzung == sitzung && memo.beschreibung.flags == a.flags &&
        memo.beschreibung.wunsch == a.wunsch && !erzwingen && jetzt - memo.zeit < std::chrono::seconds(1))
        return false;
    {
        std::lock_guard lock(kanal.sperre);
        eingabe_senden(kanal, draht::IN_ANZEIGE, anzeige_nutzlast(a));
    }
    memo = {sitzung, jetzt, a, true};
    static constexpr const char* wuensche[] = {"Automatisch", "Aus", "Immer"};
    // The bound check keeps an unknown wish from reading past the table; its number is logged
    // instead.
    const std::string wunsch =
        a.wunsch < 3 ? wuensche[a.wunsch] : "unbekannt (" + std::to_string(a.wunsch) + ")";
    char t[256];
    std::snprintf(t, sizeof t,
                  "IN_ANZEIGE an den Host: Schirm %s, Darstellung %s, Wunsch %s, Weiss %u nit, Spitze %u nit, "
                  "Vollbild %u nit, Kopfraum %.2f/%.2f",
                  (a.flags & 1) ? "HDR" : "SDR", (a.flags & 2) ? "ja" : "nein", wunsch.c_str(), a.weiss_nit,
                  a.spitze_nit, a.vollbild_nit, a.kopfraum / 100.0, a.kopfraum_moeglich / 100.0);
    protokoll_schreiben(0, t);
    return true;
}

// Twelve bytes in all. The refresh rate is in thousandths of a hertz, so 59.94 Hz is written as
// 59940.
Bytes aufloesungswunsch_nutzlast(const Aufloesungswunsch& w) {
    Bytes b;
    ByteSchreiber s(b);
    s.u8(1);
    s.u8(w.anpassen);
    s.u16le(0);
    s.u16le(w.breite);
    s.u16le(w.hoehe);
    s.u32le(w.millihertz);
    return b;
}

bool aufloesungswunsch_faellig(const Aufloesungsmemo& memo, uint64_t sitzung, const Aufloesungswunsch& w,
                               bool erzwingen, Uhr::time_point jetzt) {
    // A new session makes the wish due even if it is the same, since what was sent before belonged
    // to another session.
    if (!memo.gesendet || memo.sitzung != sitzung) return true;
    // An unchanged wish isn't repeated within a session, not even with `erzwingen`, which only
    // lifts the waiting time for a changed one.
    if (*memo.gesendet == w) return false;
    // Whole seconds are compared, so 1.9 s counts as 1 and is not yet enough.
    return erzwingen || std::chrono::duration_cast<std::chrono::seconds>(jetzt - memo.zeit).count() >= 2;
}

std::string name_saeubern_verlustig(ByteSpan bytes) { return ohne_steuerzeichen(text_aus(bytes)); }

std::optional<Bildschirmliste> bildschirmliste_lesen(ByteSpan nutzlast) {
    ByteLeser l(nutzlast);
    uint8_t version = 0, n = 0, a = 0, b = 0;
    l.u8(version);
    l.u8(n);
    l.u8(a);
    l.u8(b);
    // The four header reads are checked together here; none of their values may be used before.
    // `a` is the length of the wished identifier, `b` that of its name at the end of the payload.
    if (!l.ok() || version != 1 || a > BILDSCHIRM_KENNUNG_MAX) return std::nullopt;
    ByteSpan wunsch;
    if (!l.bytes(a, wunsch)) return std::nullopt;
    Bildschirmliste liste;
    // With a length of zero the field stays unset, which `bildschirme_melden` shows as the
    // automatic choice.
    if (a > 0) liste.wunsch_kennung = utf8_ersetzen(text_aus(wunsch));
    for (unsigned i = 0; i < n; ++i) {
        uint8_t kl = 0, nl = 0, flags = 0, null = 0;
        HostBildschirm e;
        l.u8(kl);
        l.u8(nl);
        l.u16le(e.breite);
        l.u16le(e.hoehe);
        l.u16le(e.hz);
        l.u8(flags);
        l.u8(null);
        ByteSpan kennung, name;
        // The lengths are checked before the texts are read. One bad entry rejects the whole list,
        // because the start of the next entry depends on these lengths.
        if (!l.ok() || kl == 0 || kl > BILDSCHIRM_KENNUNG_MAX || nl > draht::BILDSCHIRMNAME_MAX ||
            !l.bytes(kl, kennung) || !l.bytes(nl, name))
            return std::nullopt;
        // Only as many as a host lists are kept; the rest must still be well formed.
        if (i >= draht::BILDSCHIRME_HOECHSTENS) continue;
        e.kennung = utf8_ersetzen(text_aus(kennung));
        e.name = utf8_ersetzen(text_aus(name));
        e.flags = flags;
        liste.eintraege.push_back(std::move(e));
    }
    ByteSpan name;
    // The closing name is optional: if it is missing, too long or has no identifier to belong to,
    // the list is still returned without it.
    if (n <= draht::BILDSCHIRME_HOECHSTENS && b >= 1 && b <= draht::BILDSCHIRMNAME_MAX && liste.wunsch_kennung &&
        l.bytes(b, name)) {
        std::string s = name_saeubern_verlustig(name);
        // A name of nothing but white space counts as none; any other is kept untrimmed.
        if (!leerraum_trimmen(s).empty()) liste.wunsch_name = std::move(s);
    }
    return liste;
}

std::string bildschirme_melden(const Bildschirmliste& liste) {
    std::string teile;
    // An entry named A with identifier 7 and flags 3 reads "A 7 2560x1440 60 Hz [Haupt]
    // [gestreamt]".
    for (const auto& e : liste.eintraege) {
        if (!teile.empty()) teile += "; ";
        if (!e.name.empty()) teile += e.name + " ";
        teile += e.kennung + " " + std::to_string(e.breite) + "x" + std::to_string(e.hoehe) + " " +
                 std::to_string(e.hz) + " Hz";
        if (e.flags & 1) teile += " [Haupt]";
        if (e.flags & 2) teile += " [gestreamt]";
    }
    return "Bildschirme des Hosts (Wunsch " + liste.wunsch_kennung.value_or("Automatik") + "): " + teile;
}

std::optional<Aufloesungsbericht> aufloesung_lesen(ByteSpan nutzlast) {
    ByteLeser l(nutzlast);
    uint8_t version = 0, null = 0;
    Aufloesungsbericht a;
    l.u8(version);
    l.u8(a.angepasst);
    l.u8(a.grund);
    l.u8(null);
    l.u16le(a.vorher.breite);
    l.u16le(a.vorher.hoehe);
    l.u32le(a.vorher.bildwert);
    l.u16le(a.nachher.breite);
    l.u16le(a.nachher.hoehe);
    l.u32le(a.nachher.bildwert);
    // All 20 bytes must be present and the version must be 1. Bytes after them are not looked at.
    if (!l.ok() || version != 1) return std::nullopt;
    return a;
}

std::string anzeigemodus_text(const Anzeigemodus& m) {
    if (m.breite == 0 || m.hoehe == 0) return "?";
    std::string t = std::to_string(m.breite) + "x" + std::to_string(m.hoehe);
    if (m.bildwert == 0) return t;
    std::string hz;
    // Whole rates are printed without decimals: 60000 gives "60".
    if (m.bildwert % 1000 == 0) {
        hz = std::to_string(m.bildwert / 1000);
    } else {
        char p[32];
        // Two decimals, then trailing zeros go: 59940 gives "59.94" and 59500 gives "59.5". 59999
        // rounds to "60.00" and ends as "60"; the decimal point stops the loop before it reaches
        // the zeros of the whole number.
        std::snprintf(p, sizeof p, "%.2f", m.bildwert / 1000.0);
        hz = p;
        while (hz.back() == '0') hz.pop_back();
        if (hz.back() == '.') hz.pop_back();
    }
    return t + " @ " + hz + " Hz";
}

std::string aufloesung_text(const Aufloesungsbericht& a) {
    static constexpr const char* gruende[] = {"genau die Pixel des Clients",
                                              "groesster Modus mit demselben Seitenverhaeltnis",
                                              "der Client will es nicht",
                                              "der Host laeuft schon so",
                                              "kein passender Modus",
                                              "das System lehnte das Umstellen ab",
                                              "auf diesem Host nicht moeglich",
                                              "der Client kennt seine Bildschirmgroesse nicht"};
    // The number stands before the text, so a reason beyond the table can still be told apart in
    // the log.
    const std::string grund = std::to_string(a.grund) + ", " + (a.grund < 8 ? gruende[a.grund] : "unbekannt");
    if (a.angepasst)
        return "angepasst " + anzeigemodus_text(a.vorher) + " -> " + anzeigemodus_text(a.nachher) + " (Grund " + grund + ")";
    // Without a change the mode reported as `nachher` is shown as the one that stays.
    return "nicht angepasst, bleibt " + anzeigemodus_text(a.nachher) + " (Grund " + grund + ")";
}

std::string transfer_name(uint8_t code) {
    // The codes are the transfer characteristics of ITU-T H.273. Codes without a name here keep
    // their number, so 14 reads "Transfer 14".
    switch (code) {
        case 0:
        case 1: return "SDR";
        case 16: return "PQ";
        case 18: return "HLG";
        default: return "Transfer " + std::to_string(code);
    }
}

}  // namespace vx
