/*
 * Carries out one connection attempt step by step and turns a failure that ends it into a Meldung.
 * sitzung_starten copies the wishes out of Sitzungsstand, loads the local files and only then
 * connects; the peer check inside the handshake leaves its findings in a Pruefkontext that later
 * steps read. kennung_auswerten then judges the channel magic, and only an attempt that yields a
 * host name goes on to remembering, publishing and the reader. The attempt owns the secure channel
 * until the last step moves it into the reader, so whatever is needed from it is copied before
 * that.
 */
#include "src/verbindung/sitzungstreiber.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "draht/draht.h"
#include "src/kern/datenordner.h"
#include "src/verbindung/decoderliste.h"
#include "src/verbindung/hosts.h"
#include "src/kern/identitaet.h"
#include "src/kern/protokoll.h"
#include "src/kern/utf8.h"
#include "src/anzeige/vt_decoder.h"
#include "src/verbindung/zugang.h"
#include "src/verbindung/zugangsphase.h"

namespace vx {

namespace {

std::atomic<bool> g_aktiv{false};
std::atomic<uint64_t> g_aktiv_zaehler{0};

// The decoderwahl value at which sitzung_starten skips the hardware probe and leaves the decoder
// list empty.
constexpr uint8_t DECODER_PROZESSOR = 1;

// The name is stored as the value for the placeholder {n}; detail is the line that gemeldet writes
// to the log.
Meldung mit_name(TextKennung kennung, const std::string& name, std::string detail, bool bleibt = false) {
    Meldung m;
    m.kennung = kennung;
    m.werte = {{"{n}", name}};
    m.detail = std::move(detail);
    m.bleibt = bleibt;
    return m;
}

// Logs the detail and passes the message through, so a return or an assignment can log and hand on
// in one expression.
Meldung gemeldet(Meldung m) {
    protokoll_schreiben(0, m.detail);
    return m;
}

// NichtLesbar leaves the switch by break and shares the last return, which also catches a value
// outside the listed kinds.
Meldung datei_meldung(const DateiFehler& f) {
    using V = Verbindungsfehler;
    const std::string pfad = f.pfad.string();
    switch (f.art) {
        case DateiFehler::Art::KeinUtf8:
            return fehler_meldung({V::KeinUtf8{pfad}});
        case DateiFehler::Art::NichtZuSchreiben:
            return fehler_meldung({V::NichtZuSchreiben{pfad, f.text}});
        case DateiFehler::Art::Beschaedigt:
            // no failure of its own: an unreadable file whose reason says why
            return fehler_meldung({V::NichtLesbar{pfad, "beschaedigt: " + f.text}});
        case DateiFehler::Art::NichtLesbar:
            break;
    }
    return fehler_meldung({V::NichtLesbar{pfad, f.text}});
}

// Built like datei_meldung, with the plain read error as the shared ending. Beschaedigt passes on
// laenge instead of a text.
Meldung schluessel_meldung(const SchluesselFehler& f) {
    using V = Verbindungsfehler;
    const std::string pfad = f.pfad.string();
    switch (f.art) {
        case SchluesselFehler::Art::Ablagefehler:
            return fehler_meldung({V::Ablageort{f.text}});
        case SchluesselFehler::Art::Beschaedigt:
            return fehler_meldung({V::SchluesselBeschaedigt{pfad, f.laenge}});
        case SchluesselFehler::Art::NichtZuSchreiben:
            return fehler_meldung({V::NichtZuSchreiben{pfad, f.text}});
        case SchluesselFehler::Art::NichtLesbar:
            break;
    }
    return fehler_meldung({V::NichtLesbar{pfad, f.text}});
}

std::string bytes_liste(const std::array<uint8_t, 4>& b) {
    // Four bytes always give 16 characters plus the terminator, so 32 are enough: 0, 1, 171, 255
    // become [00, 01, ab, ff].
    char text[32];
    std::snprintf(text, sizeof text, "[%02x, %02x, %02x, %02x]", b[0], b[1], b[2], b[3]);
    return text;
}

// What the snapshot at the start of an attempt holds.
struct Schnappschuss {
    std::optional<std::string> zielname;
    std::optional<std::array<uint8_t, 32>> angenommen;
    std::optional<uint32_t> gewuenschte_id;
    uint8_t decoderwahl = 0;
    std::map<std::string, Codecwunsch> codecwuensche;
    std::map<std::string, Stromhinweis> stromwuensche;
    EigeneVorgabe vorgabe;
};

Schnappschuss schnappschuss(Sitzungsstand& stand) {
    std::lock_guard lock(stand.sperre);
    // One lock covers all the copies, so the values belong to the same moment and the attempt can
    // work on them without the lock. The list is positional and must keep the order of the fields
    // in Schnappschuss.
    return {stand.zielname,   stand.angenommener_schluessel, stand.gewuenschte_id, stand.decoderwahl,
            stand.codecwuensche, stand.stromwuensche,         stand.eigene_vorgabe};
}

// The magic after the handshake and what it leads to: the host name to
// keep, or the attempt's end.
struct Zulassung {
    std::optional<std::string> hostname;
    std::optional<Meldung> ende;
    bool ohne_meldung = false;
};

// Reads the magic and maps each outcome to a Zulassung. At most one of ende and hostname is set on
// return; with neither set the caller ends the attempt without a message. The caller's channel is
// used in place, so on success it is ready for the session.
Zulassung kennung_auswerten(SichererKanal& kanal, Sitzungsstand& stand, const Schnappschuss& s, uint8_t bekannt,
                            const std::vector<HostEintrag>& hosts, const std::string& ziel, const std::string& name,
                            const std::string& id_text, const std::string& fingerabdruck_text) {
    Zulassung z;
    // Without this limit a host that stays silent after the handshake would hold the attempt here.
    // sitzung_starten lifts it again once the host has let the viewer in.
    lesefrist_setzen(kanal.socket.fd(), KENNUNG_FRIST);
    auto gelesen = kanalkennung_lesen(kanal);
    if (auto* f = std::get_if<KennungsFehler>(&gelesen)) {
        switch (f->art) {
            case KennungsFehler::Art::Zeitueberschreitung:
                z.ende = gemeldet(mit_name(TextKennung::MsgNoAnswer, name,
                                           ziel + ": keine Antwort nach dem Handschlag (Frist " +
                                               std::to_string(KENNUNG_FRIST.count()) + " s)"));
                break;
            case KennungsFehler::Art::Geschlossen:
                // The same closed line has two readings. Before any accepted session it is taken
                // as a host too old to know this device; once veroeffentlichen has stored an
                // accepted key, that host has already spoken the protocol, so it counts as a lost
                // connection.
                if (!s.angenommen)
                    z.ende = gemeldet(mit_name(TextKennung::MsgHostOutdated, name,
                                               ziel + " hat die Leitung nach dem Handschlag geschlossen - aeltere "
                                                      "Vexandrial-Fassung, die dieses Geraet nicht kennt (weder VXH1 "
                                                      "noch VXA1)"));
                else
                    z.ende = gemeldet(mit_name(TextKennung::ConnectionLost, name,
                                               ziel + " hat die Leitung nach dem Handschlag geschlossen (weder VXH1 "
                                                      "noch VXA1) - nach einer angenommenen Sitzung kein Zeichen "
                                                      "einer aelteren Fassung, neuer Versuch"));
                break;
            case KennungsFehler::Art::Anderer:
                z.ende = gemeldet(mit_name(TextKennung::ConnectionLost, name,
                                           ziel + ": Leitung nach dem Handschlag gestoert - " + f->text));
                break;
        }
        return z;
    }
    const Kanalkennung& k = std::get<Kanalkennung>(gelesen);
    switch (k.art) {
        case Kanalkennung::Art::Fremd:
            z.ende = gemeldet(mit_name(TextKennung::ErrorProtocol, name,
                                       "Gegenstelle spricht ein anderes Protokoll (Kennung " + bytes_liste(k.bytes) +
                                           " statt VXH1/VXA1)",
                                       true));
            return z;
        case Kanalkennung::Art::Zugang: {
            // A host that asks for access again after an accepted session no longer knows this
            // device. The request is withdrawn instead of starting an access phase the user did
            // not ask for.
            if (s.angenommen) {
                Zugangsnachricht abbruch;
                abbruch.art = Zugangsnachricht::Art::Abbruch;
                (void)datensatz_senden(kanal, zugangsnachricht_bauen(abbruch));
                z.ende = gemeldet(mit_name(TextKennung::MsgDeviceRemoved, name,
                                           "Zugang: " + name + " (" + ziel +
                                               ") kennt dieses Geraet nach der Sitzung nicht mehr (am Host "
                                               "entfernt?) - keine Anfrage ohne den Nutzer, zurueckgezogen"));
                return z;
            }
            auto r = zugangsphase_fuehren(kanal, stand, hosts, name, ziel);
            if (auto* m = std::get_if<Meldung>(&r))
                z.ende = gemeldet(*m);
            else if (auto* ja = std::get_if<Zugelassen>(&r))
                z.hostname = ja->hostname;
            else
                z.ohne_meldung = true;
            return z;
        }
        case Kanalkennung::Art::Sitzung:
            // A session magic is accepted only if message 3 did not say that the host's key is
            // unknown here. With that bit set the host has proved nothing to the user, so the
            // attempt ends before host_merken_und_melden could store the key.
            if (bekannt & draht::VORSTELLUNG_KENNT_HOST_NICHT) {
                z.ende = gemeldet(mit_name(
                    TextKennung::MsgHostUnverified, name,
                    ziel + ": " + name + " (ID " + id_text + ", Fingerabdruck " + fingerabdruck_text +
                        ") antwortet mit VXH1, obwohl dieser Client seinen Schluessel nicht kennt (Bit 0 in "
                        "Nachricht 3) - der Host hat sich nicht ausgewiesen (weder Passwortbeweis noch Zulassen); "
                        "abgebrochen, nichts gemerkt"));
                return z;
            }
            // Without an access phase there is no name from the host, so the display name chosen
            // earlier is the one to remember.
            z.hostname = name;
            return z;
    }
    return z;
}

void host_merken_und_melden(const std::filesystem::path& hosts_pfad, Sitzungsstand& stand,
                            const krypto::Schluessel32& host, const std::string& ziel, const std::string& name,
                            const std::string& id_text) {
    auto r = host_merken(hosts_pfad, host, ziel, name);
    if (!r) {
        // A failed write costs only the entry: it is logged and the session goes on.
        protokoll_schreiben(0, "hosts.txt: " + name + " nicht gemerkt - " + r.fehler().anzeigetext());
        return;
    }
    // False means there is nothing new to report, so neither the log nor hosts_zaehler moves.
    if (!r.wert()) return;
    protokoll_schreiben(0, "hosts.txt: " + name + " (ID " + id_text + ") unter " + ziel + " gemerkt");
    std::lock_guard lock(stand.sperre);
    ++stand.hosts_zaehler;
}

// Clears what the previous session left in the settings block. The input channel's own lock guards
// it, not the one of Sitzungsstand.
void stromblock_zuruecksetzen(Eingabekanal& kanal) {
    std::lock_guard lock(kanal.sperre);
    Stromblock& b = kanal.strom;
    b.senden.spielmodus = 2;  // none yet: the first settings follow the host's
    b.angepasst = 0;
    b.angepasst_rate = 0;
    b.grenze_start = 0;
    b.auto_vorgabe = 1;
    b.buendel.reset();
    b.buendel_zaehler = 0;
}

// Publishes the session; false when the target changed meanwhile.
bool veroeffentlichen(Sitzungsstand& stand, const std::string& ziel, const SichererKanal& kanal, uint64_t& nummer) {
    std::shared_ptr<Dateisendung> alt;
    {
        std::lock_guard lock(stand.sperre);
        // The target is compared under the same lock as the writes below, so it cannot change in
        // between. On a mismatch nothing has been touched and nummer keeps its value.
        if (stand.verbindungsziel != ziel) return false;
        stand.verbunden = true;
        stand.angenommener_schluessel = kanal.host_statisch;
        stand.hinweis.reset();
        stand.lagekennung.reset();
        // The handshake hash together with the host key ties the input channel to exactly this
        // video channel.
        stand.kanalbindung = Kanalbindung{kanal.handschlag_hash, kanal.host_statisch};
        stand.codec_bekannt = false;
        stand.kandidaten.clear();
        stand.strombeschreibung.reset();
        stand.hostwerte_bekannt = false;
        stand.hostlast_bekannt = false;
        stand.zeigerform.reset();
        bildtakt_leeren(stand.bildtakt);
        stand.anzeige_bild.leeren();
        stand.bildrate_begrenzt.reset();
        stand.host_ohne_ton = false;
        // Transfer ids restart with every host: old reports must not hide new ones.
        stand.dateislots = {};
        stand.hinweis_ohne_dateien = false;
        sitzungsdaten_leeren(stand);
        // The number rises under the lock that also covers the resets, so whoever reads the new
        // number under the lock finds the old session's values gone.
        nummer = ++stand.sitzungsnummer;
        stand.sitzungsbeginn = std::chrono::steady_clock::now();
        alt = hostangaben_leeren(stand);
    }
    return true;  // the taken file sending is dropped here, outside the lock
}

}  // namespace

bool sitzung_aktiv() { return g_aktiv.load(); }
uint64_t sitzung_aktiv_zaehler() { return g_aktiv_zaehler.load(); }
void sitzung_aktiv_setzen(bool aktiv) {
    // exchange returns the old value in the same atomic step, so two threads that set the same new
    // value count one change. Setting true, true, false from the initial state adds 2.
    if (g_aktiv.exchange(aktiv) != aktiv) g_aktiv_zaehler.fetch_add(1);
}

std::string anzeigename_waehlen(const std::optional<std::string>& zielname, const std::vector<HostEintrag>& hosts,
                                const krypto::Schluessel32& host, const std::string& ziel) {
    // A wished name that is not valid UTF-8 is passed over, not repaired, and the search goes on
    // with the entry of this key.
    if (zielname && utf8_gueltig(*zielname)) return *zielname;
    for (const HostEintrag& e : hosts)
        if (e.schluessel == host) return e.name;
    return ziel;
}

Sitzungsbeginn sitzung_starten(const std::string& ziel, Sitzungsstand& stand, Eingabekanal& eingabe) {
    // Later steps use this copy; a wish changed during the attempt does not reach the handshake.
    const Schnappschuss s = schnappschuss(stand);
    std::vector<DecoderFaehigkeit> decoder =
        s.decoderwahl == DECODER_PROZESSOR ? std::vector<DecoderFaehigkeit>{} : hardware_decoder_pruefen();

    // Storage, host list and identity come before the connect, so a local failure ends the attempt
    // before the host hears of it.
    auto ablage = ablageort_holen();
    if (!ablage) return gemeldet(fehler_meldung({Verbindungsfehler::Ablageort{ablage.fehler().text}}));
    const auto hosts_pfad = ablage.wert() / "hosts.txt";
    auto hosts = hosts_lesen(hosts_pfad);
    if (!hosts) return gemeldet(datei_meldung(hosts.fehler()));
    // Loaded ahead of hostschluessel_holen, so the peer check gets the key as it stood before that
    // call.
    const std::optional<krypto::Schluessel32> eigen = hostschluessel_laden();
    auto identitaet = hostschluessel_holen();
    if (!identitaet) return gemeldet(schluessel_meldung(identitaet.fehler()));

    auto socket = tcp_verbinden(ziel);
    if (auto* f = std::get_if<Verbindungsfehler>(&socket)) return gemeldet(fehler_meldung(*f));

    Pruefkontext k;
    k.eigener_schluessel = eigen;
    k.adresse = ziel;
    k.gewuenschte_id = s.gewuenschte_id;
    k.angenommener_schluessel = s.angenommen;
    k.hosts = hosts.wert().eintraege;
    k.vorgabe = s.vorgabe;
    k.codecwuensche = s.codecwuensche;
    k.stromwuensche = s.stromwuensche;
    k.decoder = std::move(decoder);
    HandschlagVorgabe h;
    // Only a pointer is handed over: identitaet must outlive the handshake.
    h.statisch = &identitaet->geheim;
    h.prolog = als_bytes(draht::PROLOG_BILD);
    // A point in time, not a duration, so the limit is counted from here for the handshake as a
    // whole.
    h.frist = Monoton::now() + HANDSCHLAG_FRIST;
    // Called during the handshake with the host's key. The lambda holds k by reference, which is
    // how the check's results get back here.
    h.nachricht3 = [&](const krypto::Schluessel32& host) { return bild_gegenstelle_pruefen(k, host); };
    auto ergebnis = handschlag_fuehren(std::move(std::get<Socket>(socket)), h);
    if (auto* f = std::get_if<Verbindungsfehler>(&ergebnis)) return gemeldet(fehler_meldung(*f));
    SichererKanal& kanal = std::get<SichererKanal>(ergebnis);
    // Valid only now, because the peer check fills k while the handshake runs.
    kanal.bekannt = k.bekannt;

    if (k.gesendetes_angebot)
        protokoll_schreiben(0, "Decoderliste (Nachricht 3): " + decoderliste_text(*k.gesendetes_angebot));
    // A second descriptor for the same connection. Sitzungsstand owns it and closes it itself,
    // while the original stays with the channel and later moves into the reader; closing one
    // leaves the other open.
    const int duplikat = ::fcntl(kanal.socket.fd(), F_DUPFD_CLOEXEC, 0);
    const std::string fp = fingerabdruck(kanal.host_statisch);
    const std::string name = anzeigename_waehlen(s.zielname, hosts.wert().eintraege, kanal.host_statisch, ziel);
    {
        std::lock_guard lock(stand.sperre);
        if (k.gesendetes_angebot)
            stand.gesendeter_codecwunsch = {k.gesendetes_angebot->manuell, k.gesendetes_angebot->kandidat};
        // The descriptor of the previous attempt must be closed before it is overwritten, or it
        // would leak. A failed duplication stores -1, which this test skips next time.
        if (stand.videosocket >= 0) ::close(stand.videosocket);
        stand.videosocket = duplikat;
        stand.hinweis.reset();
        stand.lagekennung.reset();
        // Stored before the access phase starts, so the code and the fingerprint can already be
        // read while that phase runs.
        stand.vergleichscode_text = kanal.vergleichscode;
        stand.fingerabdruck = fp;
    }

    const std::string id_text = geraete_id_formatieren(geraete_id_von(kanal.host_statisch));
    Zulassung z = kennung_auswerten(kanal, stand, s, k.bekannt, hosts.wert().eintraege, ziel, name, id_text, fp);
    if (z.ende) return z.ende;
    if (!z.hostname) return std::optional<Meldung>{};
    lesefrist_aufheben(kanal.socket.fd());

    host_merken_und_melden(hosts_pfad, stand, kanal.host_statisch, ziel, *z.hostname, id_text);
    // Done before publishing, because the input channel follows from the published binding and
    // should find the block already reset.
    stromblock_zuruecksetzen(eingabe);

    LaufendeSitzung l;
    // The target may have changed during the network steps. The attempt then ends quietly and the
    // channel is closed with the local result.
    if (!veroeffentlichen(stand, ziel, kanal, l.sitzungsnummer)) return std::optional<Meldung>{};
    sitzung_aktiv_setzen(true);
    {
        std::lock_guard lock(stand.sperre);
        stand.decoderwahl_geaendert = false;
    }
    l.ziel = ziel;
    l.anzeigename = *z.hostname;
    l.hostschluessel = kanal.host_statisch;
    l.handschlag_hash = kanal.handschlag_hash;
    l.schlange = std::make_shared<Bildschlange>();
    // Moves the channel away, so the key and the hash had to be copied above. The queue is shared:
    // the reader gets it here and the receive loop through l.
    auto leser = bildkanal_leser_starten(std::make_unique<SichererKanal>(std::move(kanal)), l.schlange);
    if (auto* m = std::get_if<Meldung>(&leser)) return gemeldet(*m);
    l.leser = std::move(std::get<Bildleser>(leser));
    return l;
}

}  // namespace vx
