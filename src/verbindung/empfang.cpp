/*
 * Runs the receiving side of one session, from its start to its teardown. sitzung_fuehren starts
 * the session, prepares an Empfang and repeats durchgang, which does the periodic duties, takes
 * one entry from the queue and passes it through a table indexed by message kind to a handler. A
 * Fortgang with ende set leaves the loop, and its optional Meldung becomes the result of the
 * session. Empfang holds the loop's own state and is used here without a lock, whereas u.stand and
 * u.kanal are shared and have a lock each. Once a session has started, both the normal and the
 * failed path finish in abbauen.
 */
#include "src/verbindung/empfang.h"

#include <array>
#include <cstring>
#include <mutex>

#include "draht/codecklasse.h"
#include "draht/draht.h"
#include "draht/hostmeldungen.h"
#include "plattform/utf8.h"
#include "src/anzeige/sps.h"
#include "src/kern/protokoll.h"
#include "src/verbindung/decoderangebot.h"
#include "src/verbindung/hostnachrichten.h"
#include "src/verbindung/wuensche.h"

namespace vx {

namespace {

constexpr uint64_t ERSTE_ANFRAGE_NACH = 500000;   // µs of waiting for a key picture
constexpr uint64_t ANFRAGE_WIEDER_NACH = 1000000;
constexpr uint64_t ECHO_ABSTAND = 1000000;
// Least distance in µs between the last report and one brought forward by changed flags.
constexpr uint64_t BERICHT_ABSTAND = 50000;
constexpr uint32_t ZEIGER_LOGS = 40;

std::mutex g_dienste_sperre;
Empfangsdienste g_dienste;

// Stops at 0 instead of wrapping: seit(100, 150) is 0, whereas the plain unsigned difference would
// be huge and make every deadline look due.
uint64_t seit(uint64_t jetzt, uint64_t damals) { return jetzt > damals ? jetzt - damals : 0; }

std::string englisch(const Umfeld& u, std::optional<TextKennung> k) {
    if (!k || !u.dienste.englischer_text) return "";
    return u.dienste.englischer_text(*k);
}

// Ends the session without a message for the caller. Handlers that have already left their notice
// in u.stand use this.
Fortgang ende_ohne() { return {true, std::nullopt}; }
Fortgang ende_mit(Meldung m) { return {true, std::move(m)}; }

Meldung kein_decoder(const std::string& text) {
    Meldung m;
    m.kennung = TextKennung::ErrorNoDecoder;
    m.detail = text;
    return m;
}

// ---- Handlers, one per kind ------------------------------------------------

using Handler = Fortgang (*)(Empfang&, Umfeld&, const BildschlangenEintrag&);

// Affects the log alone. The mark 2 stands for a message without colour data, so the remaining
// colour fields are not read in that case.
void farbe_melden(const Strombeschreibung& s) {
    if (s.hdr_marke == 2) {
        protokoll_schreiben(0, "Strominfo ohne Farbangabe (Host vor 0.2.0 oder fremde Fassung): Farbe aus dem Strom");
        return;
    }
    Stromfarbe f;
    f.voll = s.hdr_marke;
    f.transfer = s.transfer;
    f.primaerfarben = s.primaer;
    f.matrix = s.matrix;
    f.weiss = s.weiss;
    f.mastering_max = s.mastering_max;
    f.mastering_min = s.mastering_min;
    f.max_cll = s.max_cll;
    f.max_fall = s.max_fall;
    f.grund = s.hdr_grund;
    protokoll_schreiben(0, "Strominfo Fassung 1: " + hdrinfo_text(f));
}

// A new decoder is needed for three reasons: the codec family changed, the present decoder does
// not suit the 4:4:4 value, or the picture size changed. Otherwise the running one stays and no
// key picture has to be awaited.
Fortgang strominfo(Empfang& e, Umfeld& u, const BildschlangenEintrag& n) {
    const Strombeschreibung s = strominfo_lesen(n.nutzlast);
    if (!s.gueltig()) {
        protokoll_schreiben(0, "Strominfo verworfen: " + s.fehler);
        return weiter();
    }
    // A copy, because e.strom is overwritten below. On the first message it is empty, so the size
    // alone cannot force a new decoder then.
    const std::optional<Strombeschreibung> alt = e.strom;
    const bool h264 = s.codec == draht::Codecklasse::H264;
    bool neu_noetig = h264 != e.h264 || decoder_neu_noetig(e.decoder, s.voll444);
    if (alt && (alt->breite != s.breite || alt->hoehe != s.hoehe)) {
        protokoll_schreiben(0, "Strominfo: neue Groesse " + std::to_string(s.breite) + "x" + std::to_string(s.hoehe) +
                                   " (vorher " + std::to_string(alt->breite) + "x" + std::to_string(alt->hoehe) +
                                   ") - Decoder neu, warte auf Vollbild");
        neu_noetig = true;
    }
    e.h264 = h264;
    e.voll444 = s.voll444;
    if (neu_noetig) {
        auto d = decoder_vorgabe(e.h264, e.voll444, e.decoderwahl);
        // Leaves before e.strom and the shared state are updated, so they keep the previous
        // description.
        if (!d) return ende_mit(kein_decoder(d.fehler().text));
        decoder_ersetzen(e, u, std::move(*d));
    }
    // Logged for the first description and then just when the colour bytes differ, so that
    // repeated messages do not fill the log.
    if (!alt || alt->hdr_bytes != s.hdr_bytes) farbe_melden(s);
    if (s.gefaltet == 1 &&
        (!alt || alt->gefaltet != s.gefaltet || alt->breite != s.breite || alt->hoehe != s.hoehe)) {
        // The folded picture has twice the width and height: 1920x1080 is logged as folded into
        // 3840x2160.
        protokoll_schreiben(0, "Strominfo: 4:4:4 ueber die Grafikkarte - Bild " + std::to_string(s.breite) + "x" +
                                   std::to_string(s.hoehe) + ", gefaltet in " + std::to_string(2 * s.breite) + "x" +
                                   std::to_string(2 * s.hoehe) + " " + (s.voll444 ? "4:4:4" : "4:2:0") + " " +
                                   (s.zehn_bit ? "10" : "8") + " Bit");
    }
    e.faltlog_scharf = true;
    e.strom = s;
    // Taken this late because decoder_ersetzen above locks the same state itself.
    std::lock_guard lock(u.stand.sperre);
    u.stand.strombeschreibung = s;
    u.stand.codecwechsel_seit.reset();
    return weiter();
}

// Separates a rate the viewer lowered itself from the rate the user wished for. If the host
// confirms exactly the lowered settings, u.stand shows the wished rate and carries the lowered one
// in bildrate_begrenzt; any other answer is stored as it came.
Fortgang einstellungen(Empfang& e, Umfeld& u, const BildschlangenEintrag& n) {
    auto host = hostwerte_lesen(n.nutzlast);
    if (!host) return weiter();
    Hostwerte w = *host;
    std::optional<uint16_t> begrenzt;
    uint16_t wunschrate = w.bildrate;
    {
        // This lock ends with the block, before the state's lock is taken further down, so the
        // handler does not hold both.
        std::lock_guard lock(u.kanal.sperre);
        const Stromblock& b = u.kanal.strom;
        if (b.senden.spielmodus != 2) {
            const uint16_t gewuenscht = b.senden.bildrate;
            // With a wish of 120 and an adapted rate of 60, 60 is expected; a matching host report
            // of 60 sets begrenzt to 60 and w.bildrate back to 120. An adapted rate of 144 gives
            // min(144, 120) = 120, which is no limit.
            const uint16_t erwartet = b.angepasst ? std::min(b.angepasst_rate, gewuenscht) : gewuenscht;
            wunschrate = gewuenscht;
            if (erwartet < gewuenscht && w.datenrate_mbit == b.senden.datenrate_mbit && w.bildrate == erwartet &&
                w.spielmodus == b.senden.spielmodus && w.feste_bildrate == b.senden.feste_bildrate) {
                begrenzt = w.bildrate;
                w.bildrate = gewuenscht;
            }
        }
    }
    const bool spiel = w.spielmodus != 0;
    // The regulator gets the viewer's own wish even if the host reports another rate. In the
    // spielmodus 2 case it stays at the host's rate.
    e.regler.wunsch = Bildrate{1, wunschrate};
    bildrate_spielmodus(e.regler, spiel);
    e.messung.stockung_schwelle = spiel ? 8 : 15;
    if (e.ton) ton_spielmodus_setzen(*e.ton, spiel);
    if (auto zeile = spielmodus_setzen(e.spielmodus, spiel)) protokoll_schreiben(0, *zeile);
    std::lock_guard lock(u.stand.sperre);
    u.stand.hostwerte = w;
    u.stand.hostwerte_bekannt = true;
    u.stand.bildrate_begrenzt = begrenzt;
    return weiter();
}

Fortgang zeitecho(Empfang& e, Umfeld& u, const BildschlangenEintrag& n) {
    zeitecho_bearbeiten(e.zeitabgleich, u.stand, n.nutzlast, n.lese_ende);
    return weiter();
}

Fortgang bildinfo(Empfang& e, Umfeld&, const BildschlangenEintrag& n) {
    bildinfo_aufnehmen(e, n.nutzlast);
    e.info_kopf = std::make_pair(n.ankunft, n.ankunft_genau);
    return weiter();
}

Fortgang last(Empfang&, Umfeld& u, const BildschlangenEintrag& n) {
    auto h = hostlast_lesen(n.nutzlast);
    if (!h) return weiter();
    std::lock_guard lock(u.stand.sperre);
    u.stand.hostlast = *h;
    u.stand.hostlast_bekannt = true;
    return weiter();
}

// Unlike strominfo, this replaces the decoder on every readable message, even within the same
// codec family. It ends the session if no decoder can be had.
Fortgang codec(Empfang& e, Umfeld& u, const BildschlangenEintrag& n) {
    auto c = codecinfo_lesen(n.nutzlast);
    if (!c) return weiter();
    protokoll_schreiben(0, "Codecwechsel des Hosts: Kandidat " + std::to_string(c->kandidat) + ", " +
                               transfer_name(c->transfer) +
                               (c->gefaltet ? ", gefaltet (4:4:4 ueber die Grafikkarte)" : ""));
    // Set before the decoder is chosen, since both are its inputs, and so that a strominfo for the
    // same codec sees no change of family afterwards.
    e.h264 = c->h264;
    e.voll444 = c->nativ444;
    auto d = decoder_vorgabe(e.h264, e.voll444, e.decoderwahl);
    if (!d) return ende_mit(kein_decoder(d.fehler().text));
    decoder_ersetzen(e, u, std::move(*d));
    e.mitschnitt.codecwechsel(c->kandidat, c->h264);
    // Size and colour stay as last described; just the fields this message carries are replaced.
    // Before the first strominfo there is nothing to patch, and the shared description stays
    // empty.
    if (e.strom) {
        e.strom->codec = c->h264 ? draht::Codecklasse::H264 : draht::Codecklasse::Hevc;
        e.strom->voll444 = c->nativ444;
        e.strom->zehn_bit = c->zehn_bit;
        e.strom->gefaltet = c->gefaltet;
    }
    e.faltlog_scharf = true;
    std::lock_guard lock(u.stand.sperre);
    u.stand.strombeschreibung = e.strom;
    u.stand.codec_bekannt = true;
    u.stand.kandidat_nr = c->kandidat;
    return weiter();
}

Fortgang kandidaten(Empfang&, Umfeld& u, const BildschlangenEintrag& n) {
    auto liste = kandidatenliste_lesen(n.nutzlast);
    std::lock_guard lock(u.stand.sperre);
    // The list is replaced as a whole. codecwahl later looks up the name of the chosen candidate
    // in it.
    u.stand.kandidaten = std::move(liste);
    return weiter();
}

std::string lage_zustandstext(uint8_t zustand, const std::string& englisch_neu) {
    switch (zustand) {
        case 0: return "das Bild kommt wieder";
        case 1: return "kein Bild - " + englisch_neu;
        case 2: return "Eingaben blockiert";
        case 3: return "Eingaben wieder frei";
        case 4: return "kein Tonausgabegeraet am Host - die Sitzung laeuft ohne Ton";
        case 5: return "Tonausgabegeraet am Host wieder da";
        default: return "unbekannte Lage";
    }
}

Fortgang lage(Empfang&, Umfeld& u, const BildschlangenEintrag& n) {
    Lage alt, neu;
    {
        // The old state is read and the new one written under one lock, so no change by another
        // thread can slip in between.
        std::lock_guard lock(u.stand.sperre);
        alt = {u.stand.lagekennung, u.stand.host_ohne_ton};
        neu = lage_text(n.nutzlast, alt);
        u.stand.lagekennung = neu.kennung;
        u.stand.host_ohne_ton = neu.ohne_ton;
    }
    // Repeated reports of the same state end here and leave no log line.
    if (neu == alt) return weiter();
    // The byte exists because the table demands at least one for this kind.
    const uint8_t zustand = n.nutzlast[0];
    std::string zeile = "Host meldet Lage " + std::to_string(zustand);
    if (zustand == 1) zeile += " Grund " + std::to_string(lage_grund(n.nutzlast));
    protokoll_schreiben(0, zeile + ": " + lage_zustandstext(zustand, englisch(u, neu.kennung)));
    return weiter();
}

Fortgang abloesung(Empfang& e, Umfeld& u, const BildschlangenEintrag&) {
    protokoll_schreiben(0, "Sitzung mit " + e.ziel +
                               " von einem anderen Geraet uebernommen (Host meldet Abloesung) - keine automatische "
                               "Neuverbindung");
    std::lock_guard lock(u.stand.sperre);
    // With the target gone, ziel_gilt no longer holds for this session. The reason stays readable
    // in lagekennung, so the end itself carries no message.
    u.stand.verbindungsziel.reset();
    u.stand.lagekennung = TextKennung::SessionTakenOver;
    return ende_ohne();
}

Fortgang faehigkeiten(Empfang&, Umfeld& u, const BildschlangenEintrag& n) {
    auto m = faehigkeiten_lesen(n.nutzlast);
    if (!m) return weiter();
    protokoll_schreiben(0, faehigkeiten_text(*m));
    std::lock_guard lock(u.stand.sperre);
    u.stand.faehigkeiten = faehigkeiten_aus(m->bits, m->hostsystem);
    u.stand.hostsystem = m->hostsystem;
    u.stand.faehigkeiten_bekannt = true;
    return weiter();
}

Fortgang bildschirme(Empfang&, Umfeld& u, const BildschlangenEintrag& n) {
    auto l = bildschirmliste_lesen(n.nutzlast);
    if (!l) return weiter();
    protokoll_schreiben(0, bildschirme_melden(*l));
    std::lock_guard lock(u.stand.sperre);
    // A reference into the shared state: assigning an empty wish below marks the open wish as
    // settled. An automatic wish is settled once the host names no wish and streams the main
    // screen, a specific one once the host names the same screen and it is in the list as active.
    Bildschirmwunsch& offen = u.stand.bildschirmwunsch_offen;
    bool gestreamt_haupt = false;
    // Bit 2 marks the streamed screen and bit 1 the main one: flags 3 give true, flags 2 give
    // false, and flags 1 are passed over. The first streamed entry decides.
    for (const HostBildschirm& b : l->eintraege)
        if (b.flags & 2) {
            gestreamt_haupt = (b.flags & 1) != 0;
            break;
        }
    if (offen.art == Bildschirmwunsch::Art::Automatisch && !l->wunsch_kennung && gestreamt_haupt)
        offen = Bildschirmwunsch{};
    else if (offen.art == Bildschirmwunsch::Art::Kennung && l->wunsch_kennung == offen.kennung &&
             aktiver_bildschirm(l->eintraege, l->wunsch_kennung))
        offen = Bildschirmwunsch{};
    u.stand.bildschirmwunsch_kennung = l->wunsch_kennung;
    u.stand.bildschirmwunsch_name = l->wunsch_name;
    // Moved last, because the checks above still read the entries.
    u.stand.bildschirme = std::move(l->eintraege);
    return weiter();
}

Fortgang datenrate(Empfang&, Umfeld& u, const BildschlangenEintrag& n) {
    const uint64_t jetzt = jetzt_us();
    std::optional<std::string> zeile;
    {
        std::lock_guard lock(u.stand.sperre);
        // The same moment is passed twice, in µs and in seconds: 2500000 becomes 2.5. The returned
        // line is logged after the lock is released.
        zeile = datenrate_uebernehmen(u.stand.datenrate, n.nutzlast, jetzt, double(jetzt) / 1e6);
    }
    if (zeile) protokoll_schreiben(0, *zeile);
    return weiter();
}

Fortgang aufloesung(Empfang&, Umfeld& u, const BildschlangenEintrag& n) {
    auto a = aufloesung_lesen(n.nutzlast);
    if (!a) return weiter();
    protokoll_schreiben(0, "Aufloesung des Hosts: " + aufloesung_text(*a));
    std::lock_guard lock(u.stand.sperre);
    u.stand.aufloesungsbericht = *a;
    return weiter();
}

Fortgang ende(Empfang& e, Umfeld& u, const BildschlangenEintrag& n) {
    const uint8_t grund = endegrund_lesen(n.nutzlast);
    std::string name;
    {
        std::lock_guard lock(u.stand.sperre);
        // The display name is used if it is set and valid UTF-8, otherwise the target itself.
        name = u.stand.zielname && utf8_gueltig(*u.stand.zielname) ? *u.stand.zielname : e.ziel;
    }
    Meldung m = sitzungsende_text(grund, name, e.ziel);
    protokoll_schreiben(0, m.detail);
    std::lock_guard lock(u.stand.sperre);
    // The lock was released while the text was built and logged. If the target has changed since
    // then, the state belongs to another connection and must not be cleared or given this notice.
    if (u.stand.verbindungsziel != e.ziel) return ende_ohne();
    u.stand.verbindungsziel.reset();
    u.stand.lagekennung.reset();
    u.stand.hinweis = std::move(m);
    return ende_ohne();
}

Fortgang codecwahl(Empfang&, Umfeld& u, const BildschlangenEintrag& n) {
    auto c = codecwahl_lesen(n.nutzlast);
    if (!c) return weiter();
    std::lock_guard lock(u.stand.sperre);
    // The number serves as the name when the candidate list has no entry for it, for example
    // because the list has not arrived yet.
    std::string name = "Kandidat " + std::to_string(c->kandidat);
    for (const KandidatEintrag& k : u.stand.kandidaten)
        if (k.index == c->kandidat) name = k.name;
    protokoll_schreiben(0, std::string("Codecwahl des Hosts (") + (c->manuell == 1 ? "manuell" : "automatisch") +
                               "): " + name + " - " + codecwahl_grund_text(c->grund) +
                               encoderart_text(c->encoderart));
    u.stand.codecwahl = *c;
    return weiter();
}

Fortgang tonformat(Empfang& e, Umfeld& u, const BildschlangenEintrag& n) {
    const auto format = tonformat_lesen(n.nutzlast);
    if (!format) return weiter();
    e.ton.reset();  // the old output stops first
    // A service set from outside takes precedence over the built-in output.
    auto starten = u.dienste.ton_starten ? u.dienste.ton_starten : ton_ausgabe_starten;
    auto a = starten(format->rate, format->kanaele);
    // Missing sound does not end the session: the user gets a notice, e.ton stays empty, and ton
    // drops the samples that follow.
    if (!a) {
        protokoll_schreiben(0, "Ton: " + a.fehler().text);
        Meldung m;
        m.kennung = TextKennung::ErrorSound;
        m.detail = "Ton: " + a.fehler().text;
        std::lock_guard lock(u.stand.sperre);
        u.stand.hinweis = std::move(m);
        return weiter();
    }
    e.ton = std::move(*a);
    tonring_freigeben(u.schlange, e.ton->ring);
    bool spiel = false;
    {
        std::lock_guard lock(u.stand.sperre);
        // einstellungen can set the game mode just on an output that already exists, so a new one
        // has to be given the current mode here. Until the host's values are known, it counts as
        // off.
        spiel = u.stand.hostwerte_bekannt && u.stand.hostwerte.spielmodus != 0;
    }
    ton_spielmodus_setzen(*e.ton, spiel);
    return weiter();
}

Fortgang ton(Empfang& e, Umfeld& u, const BildschlangenEintrag& n) {
    // Once sound runs again, an old sound error is taken back. A notice of another kind stays, and
    // clearing the flag ends the check for the following messages.
    if (e.tonhinweis && e.ton && ton_laeuft(*e.ton)) {
        std::lock_guard lock(u.stand.sperre);
        if (u.stand.hinweis && u.stand.hinweis->kennung == TextKennung::ErrorSound) u.stand.hinweis.reset();
        e.tonhinweis = false;
    }
    if (!e.ton) return weiter();
    {
        std::lock_guard lock(u.stand.sperre);
        if (!u.stand.ton_an) return weiter();
    }
    // Four bytes make one sample, and a remainder is ignored: 10 bytes give 2 values.
    const size_t werte = n.nutzlast.size() / 4;
    e.tonpuffer.resize(werte);
    for (size_t i = 0; i < werte; ++i) {
        // Assembles the little-endian bits first and then copies them unchanged into the float; an
        // assignment would convert the integer's numeric value instead.
        const uint32_t roh = u32le_lesen(&n.nutzlast[4 * i]);
        std::memcpy(&e.tonpuffer[i], &roh, sizeof(float));
    }
    ton_schreiben(*e.ton, e.tonpuffer);
    return weiter();
}

Fortgang ablage(Empfang&, Umfeld& u, const BildschlangenEintrag& n) {
    const std::string_view text(reinterpret_cast<const char*>(n.nutzlast.data()), n.nutzlast.size());
    if (!utf8_gueltig(text) || !u.dienste.ablage) return weiter();
    // Passed on as a copy, because the payload buffer goes back to the queue's spare list after
    // this message.
    u.dienste.ablage(std::string(text));
    return weiter();
}

Fortgang zeigerform(Empfang& e, Umfeld& u, const BildschlangenEintrag& n) {
    auto z = zeigerbild_lesen(n.nutzlast);
    if (!z) return weiter();
    if (!e.zeiger_gesehen) {
        protokoll_schreiben(0, "Zeigerform vom Host: " + std::to_string(z->breite) + "x" + std::to_string(z->hoehe) +
                                   ", Hotspot " + std::to_string(z->hotspot_x) + "," + std::to_string(z->hotspot_y) +
                                   ", sichtbar " + (z->sichtbar ? "true" : "false") + ", eingefangen " +
                                   (z->eingefangen ? "true" : "false"));
        e.zeiger_gesehen = true;
    } else if (z->sichtbar != e.zeiger_sichtbar || z->eingefangen != e.zeiger_gefangen) {
        // Stops at the maximum, since wrapping to 0 would start the logging again. Changes 1 to 40
        // get a line each, the 41st announces the silence, and from the 42nd on nothing is
        // written.
        e.zeiger_wechsel += e.zeiger_wechsel == UINT32_MAX ? 0 : 1;
        if (e.zeiger_wechsel <= ZEIGER_LOGS)
            protokoll_schreiben(0, std::string("Zeiger vom Host: sichtbar ") + (z->sichtbar ? "true" : "false") +
                                       ", eingefangen " + (z->eingefangen ? "true" : "false") + " (" +
                                       std::to_string(z->breite) + "x" + std::to_string(z->hoehe) + ")");
        else if (e.zeiger_wechsel == ZEIGER_LOGS + 1)
            protokoll_schreiben(0, "Zeiger vom Host: weitere Wechsel ohne Protokollzeile");
    }
    e.zeiger_sichtbar = z->sichtbar;
    e.zeiger_gefangen = z->eingefangen;
    std::lock_guard lock(u.stand.sperre);
    u.stand.zeigerform = std::move(*z);
    // Counts each accepted shape, including one that equals the last.
    u.stand.zeigerform_zaehler += 1;
    return weiter();
}

Fortgang datei(Empfang& e, Umfeld& u, const BildschlangenEintrag& n) {
    // Serves four kinds, so the kind is handed along with the payload. Without the service the
    // message is dropped.
    if (u.dienste.datei) u.dienste.datei(e.dateiempfang, u.stand, u.kanal, n.art(), n.nutzlast);
    return weiter();
}

// mindestens is the least payload length in bytes, tested before the handler runs, so handlers may
// rely on it. 0 lets an empty payload through.
struct Tabelleneintrag {
    size_t mindestens = 0;
    Handler handler = nullptr;
};

// Kinds 1 to 53; kinds without a handler are ignored.
constexpr std::array<Tabelleneintrag, 54> tabelle_bauen() {
    // Indices 0 to 53 start with a null handler, which nachricht_verteilen treats as a kind to
    // ignore.
    std::array<Tabelleneintrag, 54> t{};
    t[draht::AUS_STROMINFO] = {8, strominfo};
    t[draht::AUS_EINSTELLUNGEN] = {8, einstellungen};
    t[draht::AUS_ZEITECHO] = {16, zeitecho};
    t[draht::AUS_BILDINFO] = {24, bildinfo};
    t[draht::AUS_LAST] = {26, last};
    t[draht::AUS_CODEC] = {8, codec};
    t[draht::AUS_KANDIDATEN] = {0, kandidaten};
    t[draht::AUS_LAGE] = {1, lage};
    t[draht::AUS_ABLOESUNG] = {draht::ABLOESUNGSMELDUNG_LAENGE, abloesung};
    t[draht::AUS_FAEHIGKEITEN] = {4, faehigkeiten};
    t[draht::AUS_BILDSCHIRME] = {0, bildschirme};
    t[draht::AUS_ENDE] = {0, ende};
    t[draht::AUS_DATENRATE] = {0, datenrate};
    t[draht::AUS_CODECWAHL] = {4, codecwahl};
    t[draht::AUS_AUFLOESUNG] = {0, aufloesung};
    t[draht::AUS_TONFORMAT] = {draht::TONFORMAT_LAENGE, tonformat};
    t[draht::AUS_TON] = {0, ton};
    t[draht::ABLAGE_TEXT] = {0, ablage};
    t[draht::AUS_ZEIGERFORM] = {draht::ZEIGERFORM_KOPF, zeigerform};
    t[draht::DATEI_ANGEBOT] = {0, datei};
    t[draht::DATEI_STUECK] = {0, datei};
    t[draht::DATEI_ENDE] = {0, datei};
    t[draht::DATEI_QUITTUNG] = {0, datei};
    return t;
}
// Built at compile time, so a kind constant beyond the array would fail the build instead of
// writing out of bounds.
constexpr auto TABELLE = tabelle_bauen();

// ---- The pass ------------------------------------------------------------

bool ziel_gilt(Empfang& e, Umfeld& u) {
    // A target that was cleared or replaced in the shared state ends this session at the start of
    // its next pass.
    std::lock_guard lock(u.stand.sperre);
    return u.stand.verbindungsziel == e.ziel;
}

std::optional<Meldung> decoderwahl_pruefen(Empfang& e, Umfeld& u) {
    uint8_t wahl;
    {
        std::lock_guard lock(u.stand.sperre);
        if (!u.stand.decoderwahl_geaendert) return std::nullopt;
        // Test and reset share one lock, so a choice made later raises the flag again and is seen
        // on the next pass.
        u.stand.decoderwahl_geaendert = false;
        wahl = u.stand.decoderwahl;
    }
    if (wahl == e.decoderwahl) return std::nullopt;
    e.decoderwahl = wahl;
    {
        std::lock_guard lock(u.kanal.sperre);
        decoderliste_auffrischen(u.stand, u.kanal);
    }
    // A decoder that already meets the new choice stays, which spares the wait for a key picture.
    if (decoderwahl_erfuellt(wahl, e.decoder)) return std::nullopt;
    auto d = decoder_vorgabe(e.h264, e.voll444, wahl);
    if (!d) return kein_decoder(d.fehler().text);
    decoder_ersetzen(e, u, std::move(*d));
    // decoder_ersetzen has started a wait for a key picture; this skips the first half second, and
    // vollbild_pflegen acts on it in the same pass.
    e.vollbild_sofort = true;
    return std::nullopt;
}

// Asks for a key picture while one is awaited. If the wait begins at 0 s, requests go out at about
// 0.5 s, 1.5 s and 2.5 s. vollbild_sofort brings just the first one forward; after that the
// one-second spacing applies.
void vollbild_pflegen(Empfang& e, Umfeld& u, uint64_t jetzt) {
    if (!e.wartet_auf_vollbild) {
        e.vollbild_sofort = false;
        e.vollbild_erbeten = false;
        return;
    }
    const bool faellig = e.vollbild_erbeten ? seit(jetzt, e.letzte_anfrage) >= ANFRAGE_WIEDER_NACH
                                            : seit(jetzt, e.warte_beginn) >= ERSTE_ANFRAGE_NACH || e.vollbild_sofort;
    if (!faellig) return;
    vollbild_erbitten(u.stand, u.kanal, e.anfragen);
    e.vollbild_sofort = false;
    e.vollbild_erbeten = true;
    e.letzte_anfrage = jetzt;
}

void zeitecho_senden(Empfang& e, Umfeld& u, uint64_t jetzt) {
    if (seit(jetzt, e.echo_zeit) < ECHO_ABSTAND) return;
    // Noted before the lock is tried, so a busy channel skips this echo and the next attempt comes
    // a second later instead of on every pass.
    e.echo_zeit = jetzt;
    std::unique_lock lock(u.kanal.sperre, std::try_to_lock);
    if (!lock.owns_lock()) return;  // never wait for the window loop here
    std::array<uint8_t, 8> b{};
    // Reads the clock afresh, so the time spent since the pass began is not counted into the echo.
    u64le_setzen(b.data(), jetzt_us());
    // The result is ignored: this kind is not among those kept for later, so without a writer the
    // echo simply lapses.
    eingabe_senden(u.kanal, draht::IN_ZEITECHO, b);
}

uint8_t reglerflags(const Empfang& e, uint64_t jetzt) {
    // Bit 1 reports an overloaded decoder, bit 2 a regulator outside its Wacht state; both
    // together give 3.
    return uint8_t((dekoder_ueberlastet(e.regler, jetzt) ? 1 : 0) | (e.regler.zustand != Reglerzustand::Wacht ? 2 : 0));
}

void rate_takt(Empfang& e, Umfeld& u, uint64_t jetzt) {
    const uint8_t flags = reglerflags(e, jetzt);
    std::optional<DatenrateBericht> b;
    // Changed flags close the measurement early, but no sooner than 50 ms after the last report.
    // Otherwise datenrate_nachreichen decides whether a report is due.
    if (flags != e.bericht_flags && seit(jetzt, e.bericht_zeit) >= BERICHT_ABSTAND)
        b = datenrate_abschliessen(e.messung, jetzt, flags);
    else
        b = datenrate_nachreichen(e.messung, jetzt, flags);
    if (!b) return;
    datenrate_bericht_senden(u.stand, u.kanal, *b);
    // Stored just when a report was made, so a change held back by the 50 ms limit still counts as
    // a change on the next pass.
    e.bericht_flags = flags;
    e.bericht_zeit = jetzt;
}

// One pass; none while the loop goes on.
std::optional<Fortgang> durchgang(Empfang& e, Umfeld& u) {
    if (!ziel_gilt(e, u)) return ende_ohne();
    // Runs before vollbild_pflegen, so that a decoder replaced here gets its key picture request
    // within this pass.
    if (auto m = decoderwahl_pruefen(e, u)) return ende_mit(std::move(*m));
    const uint64_t jetzt = jetzt_us();
    vollbild_pflegen(e, u, jetzt);
    zeitecho_senden(e, u, jetzt);
    rate_takt(e, u, jetzt);
    if (u.dienste.dateikanal_pruefen) u.dienste.dateikanal_pruefen(u.stand, u.kanal);

    bool ton_an = false;
    {
        std::lock_guard lock(u.stand.sperre);
        ton_an = u.stand.ton_an;
    }
    const uint64_t ton_bytes = ton_abgleichen(u.schlange, ton_an);
    e.bytes += ton_bytes;
    e.messung.bytes += ton_bytes;

    // Measures just the time spent fetching, which is counted as waiting and not as work.
    const uint64_t vor = jetzt_us();
    Geholtes g = bildschlange_holen(u.schlange);
    const uint64_t gewartet = seit(jetzt_us(), vor);
    e.wartezeit += gewartet;
    e.messung.warten += gewartet;
    // Nothing to handle: returning lets the loop start over, so the periodic duties above run even
    // when the host sends nothing.
    if (std::holds_alternative<SchlangeLeer>(g)) return std::nullopt;
    if (auto* ende = std::get_if<SchlangeEnde>(&g)) {
        Meldung m;
        // The kind of error hangs on the exact text of the reason. If the wording changes where it
        // is produced, a protocol error would be shown as a lost connection.
        m.kennung = ende->grund == "unplausible Nachrichtenlaenge" ? TextKennung::ErrorProtocol
                                                                    : TextKennung::ConnectionLost;
        m.detail = ende->grund;
        return ende_mit(std::move(m));
    }
    BildschlangenEintrag& eintrag = std::get<BildschlangenEintrag>(g);
    const uint64_t raus = jetzt_us();
    // The previous payload goes back to the spare list only now.
    if (!e.voriger_puffer.empty() || e.voriger_puffer.capacity() > 0)
        puffer_zurueckgeben(u.schlange, std::move(e.voriger_puffer));
    // The 8 bytes are the message head, which is not part of the payload: 1000 bytes count as
    // 1008.
    e.bytes += eintrag.nutzlast.size() + 8;
    e.messung.bytes += eintrag.nutzlast.size() + 8;
    const bool ton = eintrag.art() == draht::AUS_TON;
    Fortgang f = nachricht_verteilen(e, u, eintrag, raus);
    if (ton) ton_erledigt(u.schlange);
    // The buffer is held until the next message arrives and is returned to the queue then.
    e.voriger_puffer = std::move(eintrag.nutzlast);
    if (f.ende) return f;
    return std::nullopt;
}

// Also runs with a default Empfang when the preparation failed, so its steps must cope with
// nothing having been opened. The reader is ended before the sound output goes, since tonformat
// has handed that output's ring to the queue.
void abbauen(Empfang& e, Umfeld& u, LaufendeSitzung& sitzung) {
    e.zeitdatei.schliessen();
    bildkanal_leser_beenden(sitzung.leser);
    e.ton.reset();
    e.mitschnitt.schliessen();
    e.decoder = DecoderPlatz{};
    dateiempfang_schliessen(e.dateiempfang);
    sitzungszustand_zuruecksetzen(u.stand);
}

}  // namespace

void empfangsdienste_setzen(Empfangsdienste d) {
    std::lock_guard lock(g_dienste_sperre);
    g_dienste = std::move(d);
}

const Empfangsdienste& empfangsdienste() {
    std::lock_guard lock(g_dienste_sperre);
    return g_dienste;
}

// Swaps the decoder of a running session and resets what was tied to the old one: stored picture
// infos, smoothing, regulator and measurement. It locks u.stand itself, so callers do so just
// afterwards.
void decoder_ersetzen(Empfang& e, Umfeld& u, DecoderPlatz neu) {
    e.decoder = std::move(neu);
    decoder_wechseln(u.stand, e.decoder, e.decoderwahl);
    e.bildinfos.clear();
    {
        std::lock_guard lock(u.stand.sperre);
        if (u.stand.uhrabgleich) u.stand.uhrabgleich->bilder = 0;  // next figures unsmoothed
    }
    const uint64_t jetzt = jetzt_us();
    bildrate_neuer_dekoder(e.regler, jetzt);
    e.messung.vergleich_ab = jetzt + 1000000;  // the rate measurement pauses for 1 s
    // A fresh decoder has no reference pictures, so decoding can resume just from a key picture.
    vollbild_abwarten(e);
}

void vollbild_abwarten(Empfang& e) {
    // A wait already running keeps its start time. Resetting it on each call could push the first
    // request back again and again.
    if (e.wartet_auf_vollbild) return;
    e.wartet_auf_vollbild = true;
    e.warte_beginn = jetzt_us();
    e.vollbild_erbeten = false;
}

Fortgang nachricht_verteilen(Empfang& e, Umfeld& u, const BildschlangenEintrag& n, uint64_t raus) {
    const uint8_t art = n.art();
    // Pictures bypass the table because their handling also needs the time at which the entry left
    // the queue.
    if (art == draht::AUS_BILD) return bild_verarbeiten(e, u, n, raus);
    // The range is tested before the table is indexed: kind 60 is beyond its 54 entries and is
    // ignored, and the session goes on.
    if (art == 0 || art >= TABELLE.size() || !TABELLE[art].handler) return weiter();
    // Messages that are too short are dropped without ending the session: a strominfo of 7 bytes
    // stops here, one of 8 reaches its handler.
    if (n.nutzlast.size() < TABELLE[art].mindestens) return weiter();
    return TABELLE[art].handler(e, u, n);
}

std::variant<std::unique_ptr<Empfang>, Meldung> empfang_vorbereiten(const LaufendeSitzung& sitzung, Umfeld& u) {
    auto e = std::make_unique<Empfang>();
    e->ziel = sitzung.ziel;
    e->sitzungsnummer = sitzung.sitzungsnummer;
    {
        std::lock_guard lock(u.stand.sperre);
        e->decoderwahl = u.stand.decoderwahl;
    }
    // Starts with a decoder for the codec that is not H.264, before the host has described its
    // stream. strominfo or codec replaces it if it does not fit.
    auto d = decoder_vorgabe(false, 2, e->decoderwahl);
    if (!d) return kein_decoder(d.fehler().text);
    e->decoder = std::move(*d);
    decoder_wechseln(u.stand, e->decoder, e->decoderwahl);
    if (auto pfad = mitschnitt_pfad(u.dienste.argumente)) e->mitschnitt.beginnen(*pfad);
    const uint64_t jetzt = jetzt_us();
    // Set 10 s back so that the first echo is due on the first pass and not a second later. A
    // clock still below 10 s gives 0 instead of wrapping.
    e->echo_zeit = jetzt > 10000000 ? jetzt - 10000000 : 0;
    // No picture has been decoded yet, so the wait begins at once and the first request follows
    // after half a second.
    e->wartet_auf_vollbild = true;
    e->warte_beginn = jetzt;
    e->bericht_zeit = jetzt;
    e->messung.letzter_bericht = jetzt;
    e->zeitdatei.aus_umgebung_oeffnen();
    return e;
}

std::optional<Meldung> empfang_fuehren(Empfang& e, Umfeld& u) {
    for (;;) {
        if (auto f = durchgang(e, u)) return std::move(f->ausgang);
    }
}

std::optional<Meldung> sitzung_fuehren(const std::string& ziel, Sitzungsstand& stand, Eingabekanal& kanal) {
    Sitzungsbeginn b = sitzung_starten(ziel, stand, kanal);
    // No session came about, so there is nothing to tear down, and the optional message is passed
    // on as it is.
    if (auto* ohne = std::get_if<std::optional<Meldung>>(&b)) return std::move(*ohne);
    LaufendeSitzung& sitzung = std::get<LaufendeSitzung>(b);
    // A copy, so this session keeps its services even if empfangsdienste_setzen installs others
    // meanwhile.
    const Empfangsdienste dienste = empfangsdienste();
    Umfeld u{stand, kanal, *sitzung.schlange, dienste};
    auto vorbereitet = empfang_vorbereiten(sitzung, u);
    if (auto* m = std::get_if<Meldung>(&vorbereitet)) {
        protokoll_schreiben(0, m->detail);
        // No Empfang was produced, but the session has started and its reader must still be ended,
        // so an empty one stands in for the teardown.
        Empfang leer;
        abbauen(leer, u, sitzung);
        return std::move(*m);
    }
    Empfang& e = *std::get<std::unique_ptr<Empfang>>(vorbereitet);
    std::optional<Meldung> ausgang = empfang_fuehren(e, u);
    abbauen(e, u, sitzung);
    return ausgang;
}

}  // namespace vx
