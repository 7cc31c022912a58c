/*
 * Drives a viewer session from the console, polling shared state and printing what changes. laufen
 * calls beginnen once, then makes passes about 50 ms apart that answer the access question, keep
 * the input channel in step with the session and send the wishes and probes that are due; roughly
 * every 3 s statustakt prints a status line. The session state and the input channel each have
 * their own lock. Where both are held, the channel lock is taken first, so code holding the
 * session lock must not take the channel's. A method that returns a number ends the run with it.
 */
#include "src/konsole/pruefmodus.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <thread>

#include "draht/draht.h"
#include "src/kern/identitaet.h"
#include "src/kern/last.h"
#include "src/kern/protokoll.h"
#include "src/konsole/konsole_optionen.h"
#include "src/konsole/statuszeile.h"
#include "src/oberflaeche/texte.h"
#include "src/oberflaeche/wertetexte.h"
#include "src/verbindung/benchmark.h"
#include "src/verbindung/decoderangebot.h"
#include "src/verbindung/decoderplatz.h"
#include "src/verbindung/discovery.h"
#include "src/verbindung/wuensche.h"
#include "src/verbindung/hosts.h"
#include "src/verbindung/meldung.h"
#include "src/verbindung/tasten.h"

namespace vx {

namespace {

using Uhr = std::chrono::steady_clock;
using namespace std::chrono_literals;

// SCHRITT is the pause before each pass, TICK the shortest time between two status lines. Sleeps
// inside a pass, as in eingabeprobe, lengthen the tick.
constexpr auto SCHRITT = 50ms;
constexpr auto TICK = 3s;

const char* decoderwahl_name(uint8_t w) {
    switch (w) {
        case 1: return "software";
        case 2: return "gpu";
        case 3: return "gpu2";
        case 4: return "integriert";
        // 0 and unknown values both read as the automatic choice.
        default: return "auto";
    }
}

const char* wahr(bool b) { return b ? "true" : "false"; }

std::string wunsch_text(const Einstellungswunsch& w) {
    return std::to_string(w.mbit) + " Mbit/s, " + std::to_string(w.fps) + " fps, Gaming " + wahr(w.gaming) +
           ", feste Bildrate " + wahr(w.feste_bildrate) + ", Ton " + wahr(w.ton) + ", Datenrate " +
           (w.auto_datenrate ? "automatisch" : "fest");
}

Stromeinstellungen als_einstellungen(const Einstellungswunsch& w) {
    Stromeinstellungen e;
    e.datenrate_mbit = w.mbit;
    e.bildrate = w.fps;
    e.spielmodus = w.gaming;
    e.feste_bildrate = w.feste_bildrate;
    e.ton = w.ton;
    e.datenrate_auto = w.auto_datenrate;
    return e;
}

// The initial wish carried by the introduction.
Stromhinweis anfangshinweis(const std::optional<Einstellungswunsch>& w) {
    if (!w) return STROMHINWEIS_KEINER;
    const uint64_t fps = std::clamp<uint32_t>(w->fps, 10, 240);
    // Widened to 64 bits before the multiplication, so a large Mbit value cannot overflow. The
    // clamp raises a fixed rate of 0 or 1 Mbit/s to 2000 kbit/s, which keeps it apart from the
    // automatic 0.
    const uint64_t kbit =
        w->auto_datenrate ? 0 : std::clamp<uint64_t>(uint64_t(w->mbit) * 1000, 2000, 500000);
    return fps | uint64_t(w->gaming ? 1 : 0) << 16 | kbit << 32;
}

void zeilen_drucken(std::FILE* aus) {
    for (const std::string& z : protokoll_abholen()) std::fprintf(aus, "%s\n", z.c_str());
}

std::string id_text(std::optional<uint32_t> id) {
    if (!id) return "-";
    // Keeps the last nine digits, so the three groups fit the buffer: 12345678 prints as "012 345
    // 678".
    const uint32_t v = *id % 1000000000;
    char t[16];
    std::snprintf(t, sizeof t, "%03u %03u %03u", v / 1000000, v / 1000 % 1000, v % 1000);
    return t;
}

// The three text services of the drawn interface the status line uses: the
// codec choice in German, the colour state in English, the decoder's name.
StatuszeilenTexte texte() {
    StatuszeilenTexte t;
    t.decoder_name = decoderart_name;
    t.hdr_status = [](uint8_t zustand, uint8_t grund, const StromAngaben*) -> std::pair<std::string, uint32_t> {
        const Beschriftung b = hdr_status_text(zustand, grund, std::nullopt, false, false, sprache_englisch());
        return {b.text, b.farbe};
    };
    t.codecwahl = [](const std::array<uint8_t, 3>& wahl, std::optional<uint8_t> kandidat) {
        // This host reports no encoder kind with its choice.
        const Codecwahl w{wahl[0], wahl[1], wahl[2], 0};
        return codecwahl_text(sprache_waehlen("de"), w, kandidat.has_value(), kandidat.value_or(0), w.encoderart);
    };
    return t;
}

// The "--hdr-schirm" description as `IN_ANZEIGE` carries it, with the
// automatic HDR wish.
Anzeigebeschreibung anzeige_aus_schirm(const Schirmbeschreibung& schirm) {
    const auto b = schirmbeschreibung_bytes(schirm);
    // Five little-endian 16-bit values lie in bytes 0 to 9, followed by the flags in byte 10. If
    // bytes 2 and 3 are E8 03, wert(1) is 1000.
    const auto wert = [&](size_t i) { return uint16_t(b[2 * i] | b[2 * i + 1] << 8); };
    Anzeigebeschreibung a;
    a.flags = b[10];
    a.weiss_nit = wert(0);
    a.spitze_nit = wert(1);
    a.vollbild_nit = wert(2);
    a.kopfraum = wert(3);
    a.kopfraum_moeglich = wert(4);
    return a;
}

// Holds the progress of one run: what has been printed, sent or is still owed. It keeps references
// to the caller's settings, session and channel, so all three must outlive it, and the stand and
// kanal pointers must not be null.
class Pruefmodus {
public:
    explicit Pruefmodus(const Pruefvorgabe& v) : v_(v), s_(*v.stand), k_(*v.kanal) {}
    int laufen();

private:
    void beginnen();
    void hostliste();
    void zugang();
    void kanal_pflegen();
    void einstellungswunsch();
    void bildschirmwunsch();
    std::optional<int> eingabeprobe();
    void tastenprobe();
    std::optional<int> statustakt();
    std::optional<int> benchmark();
    void schreiber_abwarten();
    void zeiger_senden(float x, float y);
    double sekunden() const { return std::chrono::duration<double>(Uhr::now() - beginn_).count(); }
    // Takes the channel lock itself; methods that already hold it ask eingabekanal_laeuft
    // directly. The answer can be outdated as soon as the lock is released, so senders that need
    // certainty test again under their own lock.
    bool kanal_oben() {
        std::lock_guard lock(k_.sperre);
        return eingabekanal_laeuft(k_);
    }

    const Pruefvorgabe& v_;
    Sitzungsstand& s_;
    Eingabekanal& k_;
    KonsolenOptionen o_;
    Schirmart schirm_ = Schirmart::Keine;
    Uhr::time_point beginn_;
    // Addresses already printed; a host is listed once per run, even if its name or other details
    // change later.
    std::set<std::string> gemeldet_;
    // The state of the access question last reported; empty while no question is open.
    std::optional<std::tuple<uint32_t, Zugangsschritt, Zulassfrage>> zugangsschluessel_;
    // Stays set for the rest of the run, so at most one answer is given, even if the question
    // returns after a failed attempt.
    bool beantwortet_ = false;
    // The target that has received the initial wish; empty means it is still to be sent.
    std::optional<std::string> wunsch_ziel_;
    bool bildschirm_offen_ = false;
    std::optional<Uhr::time_point> bildschirm_gesendet_;
    int probenschritt_ = 0;
    std::optional<Uhr::time_point> letzte_probe_;
    // Indices of the next key probe and the next delayed wish. Both lists are worked in their
    // given order, so an entry with a late time holds back those behind it.
    size_t taste_ = 0, danach_ = 0;
    bool hostflags_bekannt_ = false;  // the host's key flags are in the channel
    bool testbild_offen_ = false, codec_offen_ = false;
    Lastmessung last_;
    float letzte_last_ = 0;
    // Counters at the previous status line, handed to statuszeile_bauen beside the current ones.
    uint64_t dekodiert_vorher_ = 0, bytes_vorher_ = 0;
    Anzeigememo anzeige_memo_;
    std::optional<Benchmark> lauf_;
    std::unique_ptr<Benchmarkweg> weg_;
};

void Pruefmodus::beginnen() {
    o_ = konsole_optionen_lesen(v_.argumente);
    {
        // The initial wishes go into the session before the target is set below, so whoever sees
        // the target finds them already there.
        std::lock_guard lock(s_.sperre);
        s_.eigene_vorgabe.hinweis = anfangshinweis(o_.wunsch);
        s_.eigene_vorgabe.kandidat_fest = o_.codec ? 1 : 0;
        s_.eigene_vorgabe.kandidat = o_.codec.value_or(0);
        // Without a window the sound item of "--set" is the user's sound
        // choice; on when no wish is given, as in the wish itself.
        s_.ton_an = !o_.wunsch || o_.wunsch->ton;
    }
    if (!v_.ziel.adresse.empty()) {
        // Target, ID and name are written under one lock, so a reader never sees the new address
        // with the old name. Without an address no target is set here.
        std::lock_guard lock(s_.sperre);
        s_.verbindungsziel = v_.ziel.adresse;
        s_.gewuenschte_id = v_.ziel.geraete_id;
        s_.zielname = v_.ziel.hostname;
    }
    if (o_.hdr_schirm) schirm_ = o_.hdr_schirm->art == 1 ? Schirmart::Hdr : Schirmart::Sdr;
    bildschirm_offen_ = o_.bildschirm.art != Bildschirmwunsch::Art::Keiner;
    testbild_offen_ = o_.testbild;
    codec_offen_ = o_.codec.has_value();
    last_ = lastmessung_beginnen();
    std::fprintf(v_.aus, "Decoderwunsch: %s\n", decoderwahl_name(v_.decoderwahl));
    std::fflush(v_.aus);
    // Taken last: the times given for key probes and delayed wishes count from here, not from the
    // reading of the options.
    beginn_ = Uhr::now();
}

void Pruefmodus::hostliste() {
    if (!v_.geraete) return;
    std::vector<GefundenesGeraet> zeilen;
    {
        // The list is copied under the lock and printed after it, so slow console output does not
        // hold up the other users of the list.
        std::lock_guard lock(v_.geraete->sperre);
        zeilen = geraeteliste_sammeln(*v_.geraete);
    }
    for (const GefundenesGeraet& g : zeilen) {
        const std::string adresse = g.adresse.text();
        if (!gemeldet_.insert(adresse).second) continue;
        std::fprintf(v_.aus, "Host gefunden: %s (%s, ID %s%s)\n", g.name.c_str(), adresse.c_str(),
                     id_text(g.geraete_id).c_str(), g.fragefenster ? ", Zulassen moeglich" : "");
    }
    std::fflush(v_.aus);
}

void Pruefmodus::zugang() {
    std::lock_guard lock(s_.sperre);
    if (!s_.zugangsfrage) {
        // The question has gone: the remaining log lines are printed once, and the cleared key
        // makes a later question count as new.
        if (zugangsschluessel_) {
            zeilen_drucken(v_.aus);
            std::fflush(v_.aus);
            zugangsschluessel_.reset();
        }
        return;
    }
    // A reference into the shared session, valid only while the lock is held; the lock therefore
    // covers the whole method.
    const Zugangsfrage& f = *s_.zugangsfrage;
    const auto schluessel = std::make_tuple(f.fehlversuche, f.phase, f.frage);
    // Passes come every 50 ms, so output appears only when attempts, phase or kind of question
    // differ from the last report.
    if (schluessel != zugangsschluessel_) {
        zeilen_drucken(v_.aus);
        // An empty key means the question has just appeared, so the waiting notice is printed once
        // per question and not at each change of phase.
        if (!zugangsschluessel_ && !v_.passwort) {
            const char* was = !f.zulassen_angeboten ? "der Host bietet kein \"Zulassen\" an, warte bis zum Ende der Frist"
                              : f.frage == Zulassfrage::OhneBitte ? "warte auf \"Zulassen\" am Host"
                                                    : "bitte um \"Zulassen\" am Host und warte";
            std::fprintf(v_.aus, "Zugang: kein --passwort - %s\n", was);
        }
        std::fflush(v_.aus);
        zugangsschluessel_ = schluessel;
    }
    if (beantwortet_) return;
    if (!v_.passwort) {
        // Without a password the host is asked only if it offers this, expects to be asked and is
        // not checking an answer. In the other cases the run just waits.
        if (f.frage == Zulassfrage::AufBitte && f.zulassen_angeboten && f.phase != Zugangsschritt::Pruefung) {
            s_.zugangsantwort = Zugangsantwort::erbitten();
            beantwortet_ = true;
        }
        return;
    }
    // The password is held back while an answer is being checked or a deadline is still running;
    // without a deadline it goes out at once.
    if (f.phase != Zugangsschritt::Pruefung && (!f.frist || Uhr::now() >= *f.frist)) {
        s_.zugangsantwort = Zugangsantwort::passwort(*v_.passwort);
        beantwortet_ = true;
    }
}

// The input channel follows the session: its target, the video channel's
// binding and the host's key flags, as the window's channel does; it is
// (re)built whenever it is down.
void Pruefmodus::kanal_pflegen() {
    std::optional<std::string> ziel;
    std::optional<Kanalbindung> bindung;
    Hosttasten h;
    {
        // The session's values are copied and its lock released before the channel lock is taken,
        // so the two are never held together here.
        std::lock_guard lock(s_.sperre);
        if (s_.verbunden) {
            ziel = s_.verbindungsziel;
            bindung = s_.kanalbindung;
        }
        h = hosttasten_lesen(s_);
    }
    std::lock_guard lock(k_.sperre);
    if (ziel) eingabekanal_neu(k_, zweitkanal_adresse(*ziel));
    // Also called with an empty binding when the session is down, so the channel does not keep the
    // binding of a finished connection.
    const bool neu = eingabe_bindung_setzen(k_, bindung);
    if (neu && wunsch_ziel_) wunsch_ziel_.reset();  // the wish goes again to a new channel
    // The flags count only together with a binding; tastenprobe waits for this value.
    hostflags_bekannt_ = bindung && h.bekannt;
    if (!bindung) return;
    hosttasten_uebernehmen(k_, h);
    if (!eingabekanal_laeuft(k_)) eingabekanal_pflegen(k_);
}

void Pruefmodus::einstellungswunsch() {
    if (!o_.wunsch) return;
    std::lock_guard lock(k_.sperre);
    // Sent once per target. The binding is tested too, because the channel keeps its old target
    // after a disconnect.
    if (k_.ziel.empty() || !k_.kanalbindung || (wunsch_ziel_ && *wunsch_ziel_ == k_.ziel)) return;
    einstellungen_senden(k_, als_einstellungen(*o_.wunsch));
    std::fprintf(v_.aus, "Einstellung gewuenscht: %s\n", wunsch_text(*o_.wunsch).c_str());
    std::fflush(v_.aus);
    wunsch_ziel_ = k_.ziel;
}

void Pruefmodus::bildschirmwunsch() {
    if (!bildschirm_offen_ || !kanal_oben()) return;
    const bool automatisch = o_.bildschirm.art == Bildschirmwunsch::Art::Automatisch;
    const std::optional<std::string> kennung =
        automatisch ? std::nullopt : std::optional<std::string>(o_.bildschirm.kennung);
    if (bildschirmwunsch_senden(s_, k_, kennung)) {
        std::fprintf(v_.aus, "Bildschirmwunsch gesendet: %s\n", automatisch ? "auto" : kennung->c_str());
        bildschirm_gesendet_ = Uhr::now();
        bildschirm_offen_ = false;
    } else {
        std::lock_guard lock(s_.sperre);
        // The wish stays open and is tried again in the next pass, unless the host's capabilities
        // are known and lack screen selection; only then is it given up.
        if (!s_.faehigkeiten_bekannt || s_.faehigkeiten.bildschirmwahl) return;
        std::fprintf(v_.aus, "Bildschirmwunsch nicht gesendet: der Host kennt keine Bildschirmwahl\n");
        bildschirm_offen_ = false;
    }
    std::fflush(v_.aus);
}

// Sends a position as two floats, x before y, each as its raw bits in little-endian order: 0.5 is
// 0x3F000000 and goes out as 00 00 00 3F. The caller must hold the channel lock, because the
// position is also stored in the channel.
void Pruefmodus::zeiger_senden(float x, float y) {
    k_.zeiger_x = x;
    k_.zeiger_y = y;
    std::array<uint8_t, 8> b{};
    uint32_t rx, ry;
    std::memcpy(&rx, &x, 4);
    std::memcpy(&ry, &y, 4);
    u32le_setzen(&b[0], rx);
    u32le_setzen(&b[4], ry);
    eingabe_senden(k_, draht::IN_ZEIGER, b);
}

// Queues two pointer moves at least 1 s apart, to (0.5, 0.5) and then (0.75, 0.75), and ends the
// run with 0. It starts only once no screen wish is left to send, and gives a sent one up to 5 s
// to be settled.
std::optional<int> Pruefmodus::eingabeprobe() {
    if (!o_.eingabeprobe || bildschirm_offen_) return std::nullopt;
    bool bereit = true;
    if (bildschirm_gesendet_) {
        std::lock_guard lock(s_.sperre);
        bereit = s_.bildschirmwunsch_offen.art == Bildschirmwunsch::Art::Keiner ||
                 Uhr::now() - *bildschirm_gesendet_ >= 5s;
    }
    if (!bereit || (letzte_probe_ && Uhr::now() - *letzte_probe_ < 1s)) return std::nullopt;
    const float p = probenschritt_ == 0 ? 0.5f : 0.75f;
    {
        std::lock_guard lock(k_.sperre);
        if (!eingabekanal_laeuft(k_)) return std::nullopt;
        zeiger_senden(p, p);
    }
    std::fprintf(v_.aus, "Eingabeprobe: Mausbewegung nach (%g, %g) eingereiht\n", double(p), double(p));
    std::fflush(v_.aus);
    letzte_probe_ = Uhr::now();
    if (++probenschritt_ < 2) return std::nullopt;
    // The channel lock is free again here, so the second move can still be sent before the run
    // ends.
    std::this_thread::sleep_for(1s);
    std::fprintf(v_.aus, "Eingabeprobe beendet\n");
    std::fflush(v_.aus);
    return 0;
}

void Pruefmodus::tastenprobe() {
    if (taste_ >= o_.tastenproben.size()) return;
    const Tastenprobe& t = o_.tastenproben[taste_];
    // One probe per pass at most: two that are due at the same time go out about 50 ms apart. A
    // probe that is due but cannot be sent stays next in line.
    if (sekunden() < t.sekunden) return;
    std::lock_guard lock(k_.sperre);
    // The key's form (key line, HID usage or virtual key, F13 for a Mac's
    // print key) follows the host's capabilities: a probe waits for them,
    // where the window's user cannot type before they have come.
    if (!eingabekanal_laeuft(k_) || !hostflags_bekannt_) return;
    tastenprobe_senden(k_, t.taste, t.alt);
    std::fprintf(v_.aus, "Tastenprobe: Taste %u, Alt %s, Kanal verbunden\n", unsigned(t.taste), wahr(t.alt));
    std::fflush(v_.aus);
    ++taste_;
}

std::optional<int> Pruefmodus::statustakt() {
    // When no new measurement is available the previous value stays; the benchmark uses it too.
    if (auto l = rechnerlast_messen(last_)) letzte_last_ = *l;
    std::optional<Hostwerte> host;
    uint64_t sitzung = 0;
    {
        std::lock_guard lock(s_.sperre);
        zeilen_drucken(v_.aus);
        const StatuszeilenStand z = statuszeilen_stand_lesen(s_);
        const std::string zeile =
            statuszeile_bauen(z, std::floor(sekunden()), dekodiert_vorher_, bytes_vorher_, schirm_, texte());
        std::fprintf(v_.aus, "%s\n", zeile.c_str());
        std::fflush(v_.aus);
        // No target is left and the message is a lasting one, so nothing more would happen: the
        // run ends with 1.
        if (!s_.verbindungsziel && s_.hinweis && meldung_bleibt(*s_.hinweis)) {
            std::fprintf(v_.aus, "Verbindung beendet, die Meldung bleibt - Ende des Pruefmodus\n");
            std::fflush(v_.aus);
            return 1;
        }
        if (s_.hostwerte_bekannt) host = s_.hostwerte;
        sitzung = s_.sitzungsnummer;
        protokolldatei_schreiben(zeile);
        s_.rgb_rueckgabe.abgeben(s_.anzeige_bild);  // no window shows it
        // Taken from the same snapshot as the printed line, so whatever arrives in between is
        // counted in the next line and not lost.
        dekodiert_vorher_ = z.dekodiert;
        bytes_vorher_ = z.bildbytes;
    }
    std::unique_lock lock(k_.sperre);
    if (!o_.ohne_maus) {
        const double t = sekunden();
        // The pointer circles the centre with radius 0.2, so both coordinates stay between 0.3 and
        // 0.7; at t = 0 it is at (0.5, 0.7).
        zeiger_senden(float(0.5 + 0.2 * std::sin(t)), float(0.5 + 0.2 * std::cos(t)));
    }
    if (eingabekanal_laeuft(k_)) {
        // Delayed wishes wait until the initial one has gone to this target, or it would override
        // them afterwards. One goes out per tick, so two due at 10 s and 11 s leave about 3 s
        // apart. After a reconnect they are not repeated.
        const bool wunsch_geliefert = !o_.wunsch || (wunsch_ziel_ && *wunsch_ziel_ == k_.ziel);
        if (danach_ < o_.wuensche_danach.size() && wunsch_geliefert &&
            sekunden() >= o_.wuensche_danach[danach_].sekunden) {
            const VerzoegerterWunsch& w = o_.wuensche_danach[danach_++];
            einstellungen_senden(k_, als_einstellungen(w.wunsch));
            std::fprintf(v_.aus, "Einstellung gewuenscht nach %g s: %s\n", double(w.sekunden),
                         wunsch_text(w.wunsch).c_str());
        }
        if (testbild_offen_) {
            const uint8_t eins = 1;
            eingabe_senden(k_, draht::IN_TESTBILD, ByteSpan(&eins, 1));
            std::fprintf(v_.aus, "Testbild gewuenscht\n");
            testbild_offen_ = false;
        }
        // codecwunsch_konsole takes the session lock while the channel lock is held here; this
        // call fixes the order of the two locks.
        if (codec_offen_) {
            std::fprintf(v_.aus, "%s\n", codecwunsch_konsole(s_, k_, *o_.codec).c_str());
            codec_offen_ = false;
        }
    }
    std::fprintf(v_.aus, "Eingabekanal: %llu gesendet | Host meldet: %s\n", (unsigned long long)k_.uebergeben,
                 hostwerte_text(host).c_str());
    std::fflush(v_.aus);
    // Released before anzeige_melden, which gets both shared objects and is called with neither
    // lock held.
    lock.unlock();
    // The description never changes in a console run: once per connection.
    if (o_.hdr_schirm && !(anzeige_memo_.gesetzt && anzeige_memo_.sitzung == sitzung))
        anzeige_melden(s_, k_, anzeige_aus_schirm(*o_.hdr_schirm), anzeige_memo_, false, Uhr::now());
    return std::nullopt;
}

// Gives the input writer up to 2 s to send what the end of a run queued
// (the test picture off, the settings of before) before the process ends.
void Pruefmodus::schreiber_abwarten() {
    const auto frist = Uhr::now() + 2s;
    while (Uhr::now() < frist) {
        {
            std::lock_guard lock(k_.sperre);
            // Without a living writer nothing will empty the queue, so waiting would be pointless.
            if (!k_.schreiber || k_.schreiber->tot()) return;
            Schreibstand& st = k_.schreiber->stand();
            std::lock_guard schlange(st.sperre);
            if (st.sendeschlange.empty()) break;
        }
        // Both locks are released during the sleep, so the writer can reach its queue.
        std::this_thread::sleep_for(20ms);
    }
    // The last batch may still be on its way out of the writer.
    std::this_thread::sleep_for(200ms);
}

// The benchmark starts once the host has reported what a run needs (see
// `benchmark_bereit`) and the input channel is up; then it is ticked on
// every pass and ends the session with its status.
std::optional<int> Pruefmodus::benchmark() {
    if (!o_.benchmark) return std::nullopt;
    if (!lauf_) {
        std::vector<uint8_t> nummern;
        {
            std::lock_guard lock(s_.sperre);
            if (!benchmark_bereit(s_)) return std::nullopt;
            for (const KandidatEintrag& k : s_.kandidaten) nummern.push_back(k.index);
        }
        // Brings the channel up to the session state just checked, since it may have changed after
        // this pass's earlier call.
        kanal_pflegen();
        if (!kanal_oben()) return std::nullopt;
        // The run's end restores the automatic data rate the channel holds,
        // as the window's run does.
        const bool auto_rate = kanalflag_lesen(k_);
        lauf_ = benchmark_anlegen(konsolen_benchmarkplan(o_, nummern), s_, false, v_.ziel.adresse, auto_rate,
                                  Uhr::now());
        // No plan could be made from the reported codecs, so the run ends with 1 instead of
        // waiting.
        if (!lauf_) {
            std::fprintf(v_.aus, "Benchmark: kein verfuegbarer Codec in der Koennensliste\n");
            std::fflush(v_.aus);
            return 1;
        }
        // Kept as a member because each later tick sends through the same object.
        weg_ = benchmarkweg_eingabe(s_, k_);
        benchmark_starten(*lauf_, s_, *weg_, Uhr::now());
        std::fprintf(v_.aus, "Benchmark gestartet: %zu Schritte, %u s je Schritt\n", lauf_->schritte.size(),
                     unsigned(lauf_->sekunden));
        std::fflush(v_.aus);
        return std::nullopt;
    }
    // The load value is refreshed only in statustakt, so it can be about one tick old.
    benchmark_takt(*lauf_, s_, *weg_, letzte_last_, Uhr::now());
    if (lauf_->aktiv()) return std::nullopt;
    // The end of the run has just queued messages; leaving at once could lose them.
    schreiber_abwarten();
    zeilen_drucken(v_.aus);
    std::fprintf(v_.aus, "\n%s", benchmark_tabelle(*lauf_).c_str());
    std::fflush(v_.aus);
    return lauf_->abgebrochen ? 1 : 0;
}

// The order within a pass matters: kanal_pflegen comes before the senders, so they find the
// channel with its current target and binding, and bildschirmwunsch before eingabeprobe, which
// waits for it.
int Pruefmodus::laufen() {
    beginnen();
    for (;;) {
        hostliste();
        const auto frist = Uhr::now() + TICK;
        while (Uhr::now() < frist) {
            std::this_thread::sleep_for(SCHRITT);
            zugang();
            kanal_pflegen();
            einstellungswunsch();
            bildschirmwunsch();
            if (auto ende = eingabeprobe()) return *ende;
            tastenprobe();
            if (auto ende = benchmark()) return *ende;
        }
        if (auto ende = statustakt()) return *ende;
    }
}

}  // namespace

// Prints the host's reported settings in a fixed order, for example "Some((20, 60, true, false,
// true, true))" for 20 Mbit/s and 60 fps, or "None" before the first report.
std::string hostwerte_text(const std::optional<Hostwerte>& w) {
    if (!w) return "None";
    return "Some((" + std::to_string(w->datenrate_mbit) + ", " + std::to_string(w->bildrate) + ", " +
           wahr(w->spielmodus) + ", " + wahr(w->feste_bildrate) + ", " + wahr(w->ton) + ", " +
           wahr(w->datenrate_auto) + "))";
}

// With alt the order is Alt down, key down, key up, Alt up. The Alt bit accompanies the first
// three and is missing from the last, as Alt is then released. The caller holds the channel lock.
void tastenprobe_senden(Eingabekanal& k, uint16_t taste, bool alt) {
    auto druecken = [&](uint16_t hid, bool unten, uint32_t extra) {
        const uint16_t gesendet = taste_merken(k, hid, unten);
        taste_senden(k, gesendet, unten, 0, tasten_zusatzbits(k, hid, 0) | extra);
    };
    const uint32_t alt_bit = alt ? 4 : 0;
    if (alt) druecken(226, true, alt_bit);
    const std::optional<uint16_t> hid = mac_zu_hid_fuer_host(k, taste);
    // A key without a usage for this host is left out, yet Alt is still released below and does
    // not stay held down.
    if (hid) {
        druecken(*hid, true, alt_bit);
        druecken(*hid, false, alt_bit);
    }
    if (alt) druecken(226, false, 0);
}

std::string codecwunsch_konsole(Sitzungsstand& s, Eingabekanal& k, uint8_t nummer) {
    {
        std::lock_guard lock(s.sperre);
        // A choice already fixed in the introduction is not sent again. The session lock ends with
        // this block, before codecwunsch_senden receives the session.
        if (s.gesendeter_codecwunsch.manuell == 1 && s.gesendeter_codecwunsch.kandidat == nummer)
            return "Codecwunsch " + std::to_string(nummer) + ": stand schon in Nachricht 3";
    }
    codecwunsch_senden(s, k, nummer);
    return "Codecwunsch gesendet: " + std::to_string(nummer);
}

// Every step is measured against what the host reported: the codecs it
// offers, the stream it sends, its settings in force (which the run's end
// restores) and its load. An empty codec list may still be filled in.
bool benchmark_bereit(const Sitzungsstand& s) {
    return s.verbunden && !s.kandidaten.empty() && s.strombeschreibung.has_value() && s.hostwerte_bekannt &&
           s.hostlast_bekannt;
}

// Blocks until a probe, the benchmark or a lasting error message ends the run, and returns that
// result.
int pruefmodus_laufen(const Pruefvorgabe& v) {
    Pruefmodus p(v);
    return p.laufen();
}

}  // namespace vx
