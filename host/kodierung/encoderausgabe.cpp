/*
 * Takes what the encoder delivers, one callback per picture, and turns it into the messages the
 * viewer's connection carries. encoder_rueckruf settles the books of the session first, then
 * gathers the picture's units, puts message heads and start codes around them, copies the stream
 * to the optional output file and hands the parts to the service. Ausgabeuebergabe goes along with
 * that hand-over: it decides whether the picture may pass and feeds the send statistics, from
 * which the rate control gets its view of the line. Those statistics have no lock of their own and
 * rely on the session lock, while the file has its own mutex and the encoder state is held in
 * atomics.
 */
#include "host/kodierung/encoderausgabe.h"

#include <cerrno>
#include <mutex>

#include "host/basis/aufnahmeseite.h"
#include "draht/draht.h"
#include "draht/hostmeldungen.h"
#include "host/kodierung/einstellungslauf.h"
#include "host/kodierung/encoderaufruf.h"
#include "host/kodierung/encoderstand.h"
#include "host/kodierung/kandidaten.h"
#include "host/basis/messung.h"
#include "host/basis/uhr.h"
#include "host/basis/protokoll.h"
#include "host/basis/dienstseite.h"
#include "host/basis/stau.h"
#include "plattform/codecstatus.h"

namespace vx::host {

namespace {

// Goes in front of each unit, in the file as on the wire, so its 4 bytes count into the payload
// length once per unit.
constexpr uint8_t STARTCODE[4] = {0, 0, 0, 1};

// Engine-wide, touched only under the session lock.
struct Sendestatistik {
    int64_t letzte_zeit = 0;
    // Drained means handed over in total minus still unsent, as seen at the last call.
    uint64_t letzte_abgeflossen = 0;
    uint32_t letzte_unversandt = 0;
    // The largest number of bytes drained between two close calls; after 4 s the next valid step
    // replaces it even if smaller.
    uint64_t spitze = 0;
    int64_t spitze_zeit = 0;
    // The highest drained total so far. Its time moves only when the total grows, so it dates the
    // last real progress of the line.
    uint64_t hoechstmarke = 0;
    int64_t hoechstmarke_zeit = 0;
    // True while the backlog stays high enough for the drain to show the line's speed rather than
    // the encoder's.
    bool fenster = false;
    int64_t fenster_zeit = 0;
    uint64_t fenster_abgeflossen = 0;
    // Time and bytes pile up over several windows until 250 ms are together and yield one rate.
    int64_t summe_zeit = 0;
    uint64_t summe_bytes = 0;
    // Bytes per second; 0 means not measured yet.
    double leitungsrate = 0;
    int64_t leitungsrate_zeit = 0;
    double bildgroesse = 0;
};
Sendestatistik& statistik() {
    static Sendestatistik s;
    return s;
}

// Guards the file pointer and its error together, so a change of file cannot fall into the middle
// of a picture.
std::mutex g_datei_sperre;
std::FILE* g_datei = nullptr;
// The cause (errno) of the first write into g_datei that failed; nothing
// more is written after it, so the file ends where it went wrong.
int g_datei_fehler = 0;
std::atomic<bool> g_erstes_bild{true};

// Writes the parts from index `ab` on. The callback passes 3, which leaves out the message heads
// and the picture info, so the file holds nothing but start codes and units.
void datei_schreiben(const std::vector<ByteSpan>& teile, size_t ab) {
    std::lock_guard lock(g_datei_sperre);
    if (!g_datei || g_datei_fehler != 0) return;
    for (size_t i = ab; i < teile.size(); ++i) {
        // A short fwrite need not set errno. Clearing it first keeps an old value from being taken
        // for the cause, and EIO stands in when none is given, because 0 would read as "no
        // failure".
        errno = 0;
        if (std::fwrite(teile[i].data(), 1, teile[i].size(), g_datei) != teile[i].size()) {
            g_datei_fehler = errno != 0 ? errno : EIO;
            return;
        }
        ausgabezahlen().datei_bytes.fetch_add(int64_t(teile[i].size()));
    }
}

// Logs the first sign of life of a session that was left behind. Session number 0 is turned away
// because unused slots hold 0 and would match it.
void spaete_sitzung_melden(uint64_t sitzung, int32_t status, bool mit_bild, uint64_t jetzt) {
    Zurueckgelassen& z = zurueckgelassen();
    if (z.anzahl.load() == 0 || sitzung == 0) return;
    for (auto& platz : z.plaetze) {
        if (platz.sitzung.load() != sitzung) continue;
        int32_t frei = 0;
        // Of several callbacks of the same session just the one that flips the mark from 0 to 1
        // writes the line.
        if (!platz.gemeldet.compare_exchange_strong(frei, 1)) continue;
        uint64_t seit = platz.zeit_us.load();
        protokoll_zeile_sichern(
            "Encoder: zurueckgelassene Sitzung meldet sich %.1f s danach (Status %d%s) - sie bleibt unberuehrt",
            jetzt > seit ? double(jetzt - seit) / 1e6 : 0.0, status, mit_bild ? ", mit Bild" : "");
    }
}

// Sorts a failure by who has to act: for the current session under watch it raises the alarm, for
// the current session without watch it sets `rueckruf_fehler`, and for a former session it is
// merely logged.
void fehler_behandeln(Encoderstand& e, bool aktuell, uint64_t sitzung, int32_t status, uint64_t abgabe,
                      uint64_t jetzt) {
    bool bewacht = aktuell && encoder_bewacht();
    if (aktuell && !bewacht) e.rueckruf_fehler.store(1);
    // Holds the session last reported, so a row of failures from one session gives one line.
    static std::atomic<uint64_t> gemeldet_fuer{0};
    uint64_t zuletzt = gemeldet_fuer.load();
    if (zuletzt != sitzung && gemeldet_fuer.compare_exchange_strong(zuletzt, sitzung)) {
        const char* zusatz = !aktuell ? " - aus einer frueheren Sitzung"
                             : bewacht ? ""
                                       : " - ohne Urteil der Wache, die Sitzung bekommt kein Bild mehr";
        protokoll_zeile("Encoder %s meldet Fehler beim Codieren (%d), %s%s",
                        codec_kandidat(e.aktueller_kandidat.load()).name, status,
                        abgabe_text("Bild", abgabe, jetzt).c_str(), zusatz);
    }
    if (bewacht) encoder_alarm("Rueckruf mit Fehler", status, abgabe);
}

void schluessel_zaehlen(Encoderstand& e, uint64_t sitzung, uint64_t refcon, bool schluessel) {
    static std::atomic<uint64_t> vorige_sitzung{0};
    // The first picture after a change of session is no unrequested key picture, since a new
    // session has to begin with one.
    bool gleiche = vorige_sitzung.exchange(sitzung) == sitzung;
    if (schluessel && !(refcon & REFCON_ERZWUNGEN) && gleiche) {
        int64_t n = e.unverlangte_schluesselbilder.fetch_add(1) + 1;
        // Thins out the log: numbers 1, 2, 3, 100, 200 and so on are written, but a key picture
        // right after a rate change is written each time.
        if (n <= 3 || n % 100 == 0 || (refcon & REFCON_RATE_NEU))
            protokoll_zeile("Encoder: Schluesselbild ohne Anforderung (%ld. dieser Sitzung, Abstand zum vorigen %ld)%s",
                            long(n), long(e.seit_schluesselbild.load() + 1),
                            (refcon & REFCON_RATE_NEU) ? " - das erste Bild nach einer Ratenaenderung" : "");
        if (refcon & REFCON_RATE_NEU) unverlangtes_schluesselbild(sitzung);
    }
    // Counts the pictures since the last key picture. With 59 in between, the line above reports a
    // distance of 60, which is why the reset comes after it.
    if (schluessel) e.seit_schluesselbild.store(0);
    else e.seit_schluesselbild.fetch_add(1);
    // Each key picture falls into exactly one of three classes, tested in this order: start of a
    // session, requested, the encoder's own choice. A request answered by an ordinary picture is
    // counted apart.
    if (Messung* m = messung()) {
        const bool verlangt = (refcon & REFCON_ERZWUNGEN) != 0;
        if (schluessel) m->zaehlen(&Messung::vollbilder);
        if (schluessel && !gleiche) m->zaehlen(&Messung::vollbild_sitzungsbeginn);
        else if (schluessel && verlangt) m->zaehlen(&Messung::vollbild_verlangt_raus);
        else if (schluessel) m->zaehlen(&Messung::vollbild_encoder);
        else if (verlangt) m->zaehlen(&Messung::verlangt_zwischenbild);
    }
}

// The picture output's side of the hand-over to the service: the
// key-picture gate and the send statistics, all under the session lock.
class Ausgabeuebergabe final : public Bilduebergabe {
public:
    Ausgabeuebergabe(Encoderstand& e, bool schluessel, uint64_t refcon, uint32_t nutzlast, uint64_t jetzt)
        : e_(e), schluessel_(schluessel), refcon_(refcon), nutzlast_(nutzlast), jetzt_(jetzt), m_(messung()) {}

    void gesperrt(uint64_t gewartet_us) override {
        if (m_) m_->probe(&Messung::sperre_warten, gewartet_us);
    }

    // While `nur_schluesselbilder` is set, ordinary pictures are refused, because the viewer could
    // not decode them without the key picture they build on.
    bool zulassen() override {
        if (e_.nur_schluesselbilder.load() && !schluessel_) return false;
        // A key picture of the test image that arrives after the test image was switched off must
        // not open the gate. It is dropped and a fresh key picture requested, so the stream
        // restarts with real content.
        if ((refcon_ & REFCON_TESTBILD) && e_.nur_schluesselbilder.load() && !e_.testbild.load()) {
            schluesselbild_anfordern(e_, GRUND_TESTBILD);
            return false;
        }
        // Reached by a key picture, or by any picture once the gate is open; from here ordinary
        // pictures pass again.
        e_.nur_schluesselbilder.store(0);
        return true;
    }

    // Takes the backlog before this picture is added to it.
    void vor_senden(uint32_t unversandt, uint64_t gesamt) override {
        sendestatistik_erfassen(unversandt, gesamt, int64_t(jetzt_));
        if (m_) m_->maximum(&Messung::rueckstand_max, unversandt);
    }

    void gesendet(uint32_t unversandt, uint64_t dauer_us) override {
        if (m_) {
            m_->probe(&Messung::senden, dauer_us);
            m_->zaehlen(&Messung::gesendet);
        }
        ausgabezahlen().gesendet.fetch_add(1);
        ausgabezahlen().gesendet_bytes.fetch_add(nutzlast_);
        Sendestatistik& st = statistik();
        double groesse = double(nutzlast_) + 40;
        // A running mean in which the new picture weighs one eighth; the first one sets it
        // outright. With a mean of 8040 and a picture of 16040 the result is (16040 + 7 * 8040) /
        // 8 = 9040.
        st.bildgroesse = st.bildgroesse == 0 ? groesse : (groesse + 7 * st.bildgroesse) / 8;
        // Filled with just the time and the send statistics, which is all this call sets before
        // asking for the drain rate.
        StauEingabe blick;
        blick.jetzt_us = int64_t(jetzt_);
        sendestatistik_fuellen(blick);
        datenrate_bild_gesendet(uint64_t(nutzlast_) + 40, schluessel_, refcon_ & REFCON_WIEDERHOLUNG, unversandt,
                                frische_abflussrate(blick));
    }

private:
    Encoderstand& e_;
    const bool schluessel_;
    const uint64_t refcon_;
    const uint32_t nutzlast_;
    const uint64_t jetzt_;
    // Null when no measurement runs, hence the test before each use.
    Messung* const m_;
};

}  // namespace

// Sum and count change under one lock, so nehmen() cannot get a sum whose count is missing.
void Latenzsumme::merken(uint64_t us) {
    std::lock_guard lock(sperre_);
    summe_ += us;
    ++anzahl_;
}

// Hands out the pair and resets both to zero, so each call covers the time since the one before.
std::pair<uint64_t, uint64_t> Latenzsumme::nehmen() {
    std::lock_guard lock(sperre_);
    return {std::exchange(summe_, 0), std::exchange(anzahl_, 0)};
}

Ausgabezahlen& ausgabezahlen() {
    static Ausgabezahlen z;
    return z;
}

// Keeps the first status other than 0: the exchange succeeds only while the stored value is still
// 0.
void erster_fehler_merken(int32_t status) {
    int32_t null = 0;
    if (status != 0) ausgabezahlen().erster_fehler.compare_exchange_strong(null, status);
}

// Returns the write error of the former file and starts the new one without error. The former file
// is not closed here, but once this returns no write to it is under way, so the caller may close
// it.
int ausgabedatei_setzen(std::FILE* datei) {
    std::lock_guard lock(g_datei_sperre);
    const int fehler = g_datei_fehler;
    g_datei = datei;
    g_datei_fehler = 0;
    return fehler;
}

// Outside service mode the encoder counts as watched throughout. In service mode it takes a
// viewer, an unlocked screen and a running capture that is not paused; otherwise a failure raises
// no alarm.
bool encoder_bewacht() {
    if (!dienstmodus()) return true;
    return dienstseite().zuschauer_da() && !aufnahmeseite().haelt_an() && !dienstseite().bildschirm_gesperrt() &&
           aufnahmeseite().laeuft();
}

// Puts the parameter sets first, then the SEI, then the units of the sample, as a decoder needs
// the sets before the picture. The spans for sets and SEI point into the caller's data, which must
// outlive `teile`. False means a damaged sample or too many units.
bool bild_teile(const Kodierprobe& probe, bool schluessel, ByteSpan sei, std::vector<ByteSpan>& teile) {
    teile.clear();
    if (schluessel && probe.format)
        for (size_t i = 0; i < probe.format->parametersatz_anzahl(); ++i)
            if (const Bytes* p = probe.format->parametersatz(i)) teile.emplace_back(p->data(), p->size());
    if (schluessel && !sei.empty()) teile.push_back(sei);
    if (!kodierprobe_einheiten(probe, teile)) return false;
    return teile.size() <= TEILE_HOECHSTENS;
}

std::array<uint8_t, draht::BILDINFO_LAENGE> bildinfo_kodieren(uint32_t nummer, bool wiederholung,
                                                             uint64_t aufnahme_us, uint64_t ausgabe_us) {
    return draht::bildinfo_schreiben({nummer, wiederholung, aufnahme_us, ausgabe_us});
}

void encoder_rueckruf(uint64_t sitzungs_refcon, uint64_t bild_refcon, int32_t status, uint32_t infoflags,
                      const Kodierprobe* probe) {
    Encoderstand& e = encoderstand();
    const uint64_t beginn = jetzt_us();
    const bool aktuell = sitzungs_refcon != 0 && sitzungs_refcon == e.sitzungsnummer.load();
    uint64_t abgabe = 0;
    // The submission time is taken only if the queue belongs to this session; a late callback from
    // a former one would otherwise use up the time of a current picture.
    if (e.abgaben.sitzung.load() == sitzungs_refcon) abgabe = e.abgaben.aeltestes_nehmen();
    spaete_sitzung_melden(sitzungs_refcon, status, probe != nullptr, beginn);

    // While this count is above 0 the watchdog does not hold an overdue call or missing output
    // against the encoder. No path below may return early, or the count would stay up and silence
    // those tests.
    e.rueckrufe_laufend.fetch_add(1);
    if (aktuell) {
        e.letzte_ausgabe.store(beginn);
        // The picture that carried the rate mark came back without a sample, so the mark returns
        // to the state instead of being lost with it.
        if (!probe && (bild_refcon & REFCON_RATE_NEU)) e.rate_geaendert.store(1);
        e.ruhepunkt_abwarten.store(0);
        // Done before the status is looked at, because a failed or dropped picture is no longer
        // open either.
        offene_bilder_verringern(e);
    }
    if (infoflags & codec::INFO_BILD_VERWORFEN) {
        e.encoder_verworfen.fetch_add(1);
        ausgabezahlen().verworfen.fetch_add(1);
    }
    // A good sample from a former session meets neither branch and is discarded.
    if (status != 0) {
        erster_fehler_merken(status);
        fehler_behandeln(e, aktuell, sitzungs_refcon, status, abgabe, beginn);
    } else if (probe && aktuell) {
        ausgabezahlen().codiert.fetch_add(1);
        bool schluessel = probe->schluesselbild;
        schluessel_zaehlen(e, sitzungs_refcon, bild_refcon, schluessel);
        // The HEVC encoder took its new rate with a fresh start: for the
        // controller that is a new session, not a slow link.
        if (schluessel && (bild_refcon & REFCON_RATE_NEU) &&
            codec_kandidat(e.aktueller_kandidat.load()).codec == CODEC_HVC1)
            datenrate_neue_sitzung();
        // The first picture of the process carries the parameter sets in any case.
        if (g_erstes_bild.exchange(false)) schluessel = true;

        // The number is used up even if the picture is dropped further down, so the viewer may see
        // gaps.
        const uint32_t nummer = e.bildnummer.fetch_add(1);
        // The low four bits of the refcon hold flags, the rest the capture time in microseconds:
        // 16'000'003 gives 1'000'000. Values up to 15 carry no time, and the sample's own
        // timestamp stands in.
        const uint64_t aufnahme = bild_refcon > 15 ? bild_refcon >> 4 : uint64_t(medienzeit_in_us(probe->pts));
        const uint64_t ausgabe = jetzt_us();
        // Repeats stay out of the latency sum, and so does a capture time of 0 or one not before
        // the output, which would wrap around in the unsigned subtraction.
        if (!(bild_refcon & REFCON_WIEDERHOLUNG) && aufnahme > 0 && aufnahme < ausgabe) {
            ausgabezahlen().latenz.merken(ausgabe - aufnahme);
        }
        if (Messung* m = messung()) {
            // A picture still open in the encoder is the next one, already waiting.
            m->ausgabe(abgabe && abgabe < ausgabe ? ausgabe - abgabe : 0, (bild_refcon & REFCON_WIEDERHOLUNG) != 0,
                       schluessel, probe->daten.size(), e.offene_bilder.load() > 0);
            if (aufnahme && aufnahme < ausgabe) m->probe(&Messung::ankunft_rueckruf, ausgabe - aufnahme);
        }

        std::vector<ByteSpan> einheiten;
        ByteSpan sei(e.hdr_sei.data(), e.hdr_sei_laenge);
        if (!bild_teile(*probe, schluessel, sei, einheiten)) {
            // A cut picture would show damage until the next key frame.
            static std::atomic<int> gemeldet{0};
            if (gemeldet.fetch_add(1) < 3)
                protokoll_zeile("Bild %u verworfen: die Probe ist beschaedigt oder hat zu viele Einheiten", nummer);
            schluesselbild_anfordern(e, GRUND_BEHELF);
        } else if (!einheiten.empty()) {
            auto info = bildinfo_kodieren(nummer, bild_refcon & REFCON_WIEDERHOLUNG, aufnahme, ausgabe);
            uint32_t nutzlast = 0;
            // Units of 30, 8 and 5000 bytes give 34 + 12 + 5004 = 5050.
            for (ByteSpan t : einheiten) nutzlast += uint32_t(sizeof STARTCODE + t.size());
            auto kopf_info = draht::kopf_kodieren({draht::AUS_BILDINFO, 0, 0, uint32_t(info.size())});
            // The head has room for the low 16 bits of the number only; the picture info sent
            // ahead of it carries the whole number.
            auto kopf_bild = draht::kopf_kodieren(
                {draht::AUS_BILD, uint8_t(schluessel ? 1 : 0), uint16_t(nummer & 0xFFFF), nutzlast});
            std::vector<ByteSpan> teile;
            teile.reserve(3 + 2 * einheiten.size());
            teile.emplace_back(kopf_info.data(), kopf_info.size());
            teile.emplace_back(info.data(), info.size());
            teile.emplace_back(kopf_bild.data(), kopf_bild.size());
            for (ByteSpan t : einheiten) {
                teile.emplace_back(STARTCODE, sizeof STARTCODE);
                teile.push_back(t);
            }
            // Comes before the gate, so the file also gets pictures that the service hand-over
            // then refuses.
            datei_schreiben(teile, 3);
            if (Messung* m = messung()) {
                m->zaehlen(&Messung::raus);
                m->raus_bytes.fetch_add(nutzlast);
                m->maximum(&Messung::bild_max, nutzlast);
            }
            if (teile.size() <= BILDTEILE_HOECHSTENS) {
                // The parts point at locals of this block and the hand-over object lives on the
                // stack, so neither may be kept beyond the call.
                Ausgabeuebergabe uebergabe(e, schluessel, bild_refcon, nutzlast, ausgabe);
                dienstseite().bild_uebergeben(teile, uebergabe);
            }
        }
    }
    if (Messung* m = messung()) {
        static std::atomic<bool> faden_gemeldet{false};
        faden_klasse_melden("Encoder-Rueckruf", faden_gemeldet);
        m->probe(&Messung::rueckruf_ausgabe, jetzt_us() - beginn);
        if (!aktuell) m->zaehlen(&Messung::alte_sitzung);
        else if (abgabe == 0) m->zaehlen(&Messung::unzugeordnet);
        if (infoflags & codec::INFO_BILD_VERWORFEN) m->zaehlen(&Messung::verworfen);
        if (status != 0) m->zaehlen(&Messung::rueckruf_fehler);
    }
    // Set again so that the time spent here on sending does not count against the encoder. It must
    // precede the decrement, or the watchdog could look in between and start its deadline at the
    // old time.
    if (aktuell) e.letzte_ausgabe.store(jetzt_us());
    e.rueckrufe_laufend.fetch_sub(1);
}

void sendestatistik_erfassen(uint32_t unversandt, uint64_t gesamt, int64_t t) {
    Sendestatistik& s = statistik();
    uint64_t u = unversandt;
    uint64_t abgeflossen = gesamt > u ? gesamt - u : 0;
    // A step counts only if the last call was at most 100 ms ago and left more than 64 KiB unsent;
    // with less waiting, the drain would show how little there was to send.
    if (s.letzte_zeit && t - s.letzte_zeit < 100'001 && s.letzte_unversandt > 65'536) {
        // A total that went backwards counts as 0 instead of wrapping to a huge step.
        uint64_t d = abgeflossen > s.letzte_abgeflossen ? abgeflossen - s.letzte_abgeflossen : 0;
        if (d >= s.spitze || t - s.spitze_zeit > 4'000'000) {
            s.spitze = d;
            s.spitze_zeit = t;
        }
    }
    s.letzte_zeit = t;
    s.letzte_abgeflossen = abgeflossen;
    s.letzte_unversandt = unversandt;
    if (abgeflossen > s.hoechstmarke) {
        s.hoechstmarke = abgeflossen;
        s.hoechstmarke_zeit = t;
    }
    // Two thresholds keep the window from flickering: a backlog of 70'000 opens it, 40'000 keeps
    // it open, 30'000 closes it.
    if (u > (s.fenster ? 32'768u : 65'536u)) {
        // The first call of a window just sets the base; time and bytes are added from the second
        // on.
        if (s.fenster) {
            s.summe_zeit += t - s.fenster_zeit;
            s.summe_bytes += abgeflossen > s.fenster_abgeflossen ? abgeflossen - s.fenster_abgeflossen : 0;
        }
        s.fenster = true;
        s.fenster_zeit = t;
        s.fenster_abgeflossen = abgeflossen;
        if (s.summe_zeit >= 250'000) {
            // 500'000 bytes in 250'000 us are 2'000'000 bytes per second. An earlier rate of
            // 1'000'000 is averaged with it to 1'500'000.
            double rate = double(s.summe_bytes) * 1e6 / double(s.summe_zeit);
            s.leitungsrate = s.leitungsrate == 0 ? rate : (s.leitungsrate + rate) / 2;
            s.leitungsrate_zeit = t;
            s.summe_bytes = 0;
            s.summe_zeit = 0;
        }
    } else {
        // The sums are kept, so several short windows can together reach the 250 ms.
        s.fenster = false;
    }
}

// Needs the session lock like the other users of the statistics. A time of 0 means "not measured
// yet" and is not copied, which leaves the caller's own value in that field.
void sendestatistik_fuellen(StauEingabe& eingabe) {
    const Sendestatistik& s = statistik();
    eingabe.bytes_je_bild = s.bildgroesse;
    eingabe.abflussrate = s.leitungsrate;
    if (s.leitungsrate_zeit) eingabe.abflussrate_gemessen_us = s.leitungsrate_zeit;
    if (s.hoechstmarke_zeit) eingabe.fortschritt_us = s.hoechstmarke_zeit;
    eingabe.groesster_schritt = s.spitze;
    if (s.spitze_zeit) eingabe.groesster_schritt_us = s.spitze_zeit;
}

// Without a reset, a byte total that starts over would stay below the old high mark and show no
// progress until it had passed it.
void sendestatistik_zuruecksetzen() { statistik() = Sendestatistik{}; }

}  // namespace vx::host
