/*
 * Runs the dialogue in which a host that does not yet accept this device asks for a password or
 * for a click on its own side. `zugangsphase_fuehren` reads the opening message, fills a local
 * `Zugangsstand`, and then loops: publish the question in the `Sitzungsstand`, take the user's
 * answer, send messages, look for a reply and judge it. The helpers above it read, check and build
 * the messages. Proof key and handshake hash tie a password to this connection, so
 * `passwort_beweis` must run before the host's own proof can be judged. Each way out passes
 * through one closing step that withdraws the question.
 */
#include "src/verbindung/zugangsphase.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <mutex>

#include "draht/draht.h"
#include "draht/hostmeldungen.h"
#include "src/kern/datenordner.h"
#include "src/kern/geraetename.h"
#include "src/kern/identitaet.h"
#include "src/kern/protokoll.h"
#include "src/verbindung/secure.h"
#include "src/verbindung/sitzungsstand.h"
#include "src/kern/utf8.h"
#include "src/verbindung/zugang.h"

namespace vx {

using draht::ZUGANG_ABGELEHNT;
using draht::ZUGANG_ANGENOMMEN;
using draht::ZUGANG_FALSCH;
using draht::ZUGANG_FLAG_AUF_BITTE;
using draht::ZUGANG_FLAG_ZULASSEN;
using draht::ZUGANG_SCHLUSS;
using draht::ZUGANG_ZUGELASSEN;

namespace {

using Uhr = std::chrono::steady_clock;
using namespace std::chrono_literals;

Bytes leere_nachricht(Zugangsnachricht::Art art) {
    Zugangsnachricht n;
    n.art = art;
    return zugangsnachricht_bauen(n);
}

// A longer ZUGANG_NOETIG is still read, to name its wrong length.
constexpr uint32_t NOETIG_MIN = draht::ZUGANG_NOETIG_KOPF, NOETIG_LESEGRENZE = 1024,
                   NOETIG_MAX = draht::ZUGANG_NOETIG_MAX;
// Sets the pace of the main loop: while the line is quiet, a user's answer or a held-back password
// waits about this long before it is noticed.
constexpr auto BLICK_FRIST = 50ms;
// Compared with whole seconds by "greater than": 129.9 s is cut to 129 and still passes, so the
// phase gives up once 130 s have gone by without a message from the host.
constexpr int64_t STILLE_SEKUNDEN = 129;

// Overwrites the whole capacity and not just the current length, so that the remains of a longer
// earlier content go as well. `clear()` alone would leave the password's bytes in the buffer.
void wischen(std::string& s) {
    if (s.capacity() > 0) krypto::loeschen(s.data(), s.capacity());
    s.clear();
}

ZugangsAusgang ausgang(ZugangsAusgang::Art art, std::string text = {}) {
    ZugangsAusgang a;
    a.art = art;
    a.text = std::move(text);
    return a;
}

ZugangsAusgang protokollfehler(const Zugangsfehler& f) {
    return ausgang(ZugangsAusgang::Art::Protokoll, zugangsfehler_text(f));
}

// The head, the size rules, then the payload.
std::variant<Zugangsnachricht, ZugangsAusgang> nachricht_empfangen(SichererKanal& kanal) {
    std::array<uint8_t, draht::KOPF_LAENGE> kopf;
    if (auto st = klartext_lesen(kanal, kopf.data(), kopf.size()); !st)
        return ausgang(ZugangsAusgang::Art::Leitung, st.fehler().text);
    auto k = draht::kopf_lesen(kopf);
    // The answer has three values: none for a type unknown to this phase, false for a known type
    // with a wrong length, true to go on. Testing the length before the buffer is made keeps a
    // length sent by the host from allocating more than 1024 bytes.
    auto erlaubt = zugangslaenge_erlaubt(k.art, k.laenge);
    if (!erlaubt) return protokollfehler({Zugangsfehler::Art::UnerwarteteArt, k.art, 0, {}});
    if (!*erlaubt) return protokollfehler({Zugangsfehler::Art::FalscheLaenge, k.art, k.laenge, {}});
    Bytes nutzlast(k.laenge);
    if (auto st = klartext_lesen(kanal, nutzlast.data(), nutzlast.size()); !st)
        return ausgang(ZugangsAusgang::Art::Leitung, st.fehler().text);
    // The first check knew the type and the length alone. This one also looks at the content, so
    // it can still refuse, for example an unknown version.
    auto n = zugangsnachricht_lesen(k.art, nutzlast);
    if (auto* f = std::get_if<Zugangsfehler>(&n)) return protokollfehler(*f);
    return std::get<Zugangsnachricht>(n);
}

enum class Blick { Daten, Ruhe, Ende, Fehler };

// Looks at the socket for at most 50 ms without consuming anything.
Blick hineinschauen(int fd, std::string& fehlertext) {
    // The socket's receive timeout is borrowed for the short look and put back below. Without
    // that, later reads of whole messages would run into the 50 ms limit.
    timeval vorher{};
    socklen_t laenge = sizeof vorher;
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &vorher, &laenge) != 0 ||
        lesefrist_setzen(fd, std::chrono::duration_cast<std::chrono::microseconds>(BLICK_FRIST)) != 0) {
        fehlertext = fehlertext_einzeilig(std::error_code(errno, std::system_category()));
        return Blick::Fehler;
    }
    uint8_t b;
    ssize_t n = ::recv(fd, &b, 1, MSG_PEEK);
    // Kept at once, because the `setsockopt` that follows may overwrite `errno`.
    int fehler = errno;
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &vorher, sizeof vorher);
    if (n > 0) return Blick::Daten;
    if (n == 0) return Blick::Ende;
    // A timeout and an interrupting signal both count as quiet. The main loop simply looks again
    // on its next pass.
    if (fehler == EAGAIN || fehler == EWOULDBLOCK || fehler == EINTR) return Blick::Ruhe;
    fehlertext = fehlertext_einzeilig(std::error_code(fehler, std::system_category()));
    return Blick::Fehler;
}

// Compares without regard to ASCII case, so "Host.Local" equals "host.local". Used for addresses,
// where spelling may differ between the stored and the typed form.
bool ascii_gleich(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_klein(a) == ascii_klein(b);
}

// Whether this device called with another key file before (client.key)
// than it does now (host.key).
bool alter_schluessel_anders() {
    auto ordner = ablageort_holen();
    if (!ordner) return false;
    auto alt = schluesseldatei_lesen(ordner.wert() / "client.key");
    auto neu = schluesseldatei_lesen(ordner.wert() / "host.key");
    // A file that cannot be read and a file without a key both give false, so the hint about a
    // changed key appears only when both keys are there and differ.
    if (!alt || !neu || !alt.wert() || !neu.wert()) return false;
    return alt.wert()->oeffentlich != neu.wert()->oeffentlich;
}

// Copies what the user interface needs to show. The proof key, the handshake hash and a waiting
// password stay behind in the `Zugangsstand`, so they never enter the shared state.
Zugangsfrage frage_aus(const Zugangsstand& z) {
    Zugangsfrage f;
    f.hostname = z.hostname;
    f.vergleichscode = z.vergleichscode;
    f.frist = z.frist;
    f.geraete_id = z.geraete_id;
    f.fehlversuche = z.fehlversuche;
    f.zulassen_angeboten = z.zulassen_angeboten;
    f.neue_identitaet = z.neue_identitaet;
    f.alter_schluessel = z.alter_schluessel;
    f.phase = z.phase;
    f.frage = z.frage;
    return f;
}

std::string noetig_zeile(const Zugangsstand& z, std::string_view adresse, uint8_t bekannt, uint32_t warten_ms) {
    std::string zeile = "Zugang noetig: " + z.hostname + " (" + std::string(adresse) + ", ID " +
                        geraete_id_formatieren(z.geraete_id) + ", Vergleichscode " + z.vergleichscode + ") ";
    // The viewer's own indicator is 2 for a known host and 3 for an unknown one, so bit 0 is set
    // for 3 alone. With 2 it is the host that does not know this device.
    zeile += (bekannt & 1) ? "ist hier noch nicht gemerkt (Bit 0 in Nachricht 3: der Host weist sich aus)"
                           : "kennt dieses Geraet noch nicht";
    zeile += " - ";
    if (!z.zulassen_angeboten)
        zeile += "nur Passwort";
    else if (z.frage == Zulassfrage::AufBitte)
        zeile += "Passwort oder Zulassen am Host (dessen Fenster erst auf Bitte)";
    else
        zeile += "Passwort oder Zulassen am Host";
    if (warten_ms != 0) zeile += ", Beweis fruehestens in " + std::to_string(warten_ms) + " ms";
    if (z.neue_identitaet) zeile += ", neue Identitaet unter bekannter Adresse";
    return zeile;
}

// What a ZUGANG_ERGEBNIS means; none for a wrong password (next pass).
std::optional<ZugangsAusgang> ergebnis_werten(Zugangsstand& z, const Zugangsnachricht& n, Uhr::time_point jetzt) {
    using A = ZugangsAusgang::Art;
    switch (n.ergebnis) {
        case ZUGANG_ANGENOMMEN: {
            // Without a proof sent there is no proof key from a password, so there is nothing the
            // host's proof could be measured against.
            if (!z.beweis_gesendet) return ausgang(A::HostBeweisFalsch);
            auto erwartet = host_beweis_erwartet(z);
            bool echt = krypto::gleich(erwartet, n.beweis);
            // The expected value is wiped before the result is looked at, so both the matching and
            // the failing way leave no copy of it here.
            krypto::loeschen(erwartet);
            if (!echt) return ausgang(A::HostBeweisFalsch);
            ZugangsAusgang a = ausgang(A::Angenommen);
            a.per_passwort = true;
            return a;
        }
        case ZUGANG_ZUGELASSEN: {
            // An allow is only believed when it was asked for (or offered
            // without asking) and no password was tried in between.
            bool versucht = z.beweis_gesendet || z.fehlversuche > 0;
            // A click at the host proves nothing about a key that replaced a
            // remembered one: only the password binds the new key.
            if (z.neue_identitaet) return versucht ? ausgang(A::HostBeweisFalsch) : ausgang(A::NeueIdentitaet);
            // The offer has to be tested before `z.frage`, because `OhneBitte` is also the value
            // when nothing was offered. Once a password was tried, an allow that does not fit
            // counts as a failed host proof; before that it is a plain protocol error.
            if (!z.zulassen_angeboten)
                return versucht ? ausgang(A::HostBeweisFalsch)
                                : ausgang(A::Protokoll, "Zugangsphase: Ergebnis 1 (zugelassen), obwohl Nachricht 20 "
                                                        "kein Zulassen anbot");
            if (z.frage == Zulassfrage::AufBitte || z.frage == Zulassfrage::Entfallen)
                return versucht ? ausgang(A::HostBeweisFalsch)
                                : ausgang(A::Protokoll, "Zugangsphase: Ergebnis 1 (zugelassen), ohne dass um "
                                                        "Zulassen gebeten wurde");
            return ausgang(A::Angenommen);
        }
        case ZUGANG_FALSCH:
            z.fehlversuche += 1;
            // The next password needs a new proof. That one was tried stays visible through
            // `fehlversuche`, which is not reset.
            z.beweis_gesendet = false;
            // A wrong password ends the way of asking: `AufBitte` and `Erbeten` both become
            // `Entfallen`, after which no request goes out and an allow is refused. An offer that
            // needed no request stays as it is.
            if (z.frage != Zulassfrage::OhneBitte) z.frage = Zulassfrage::Entfallen;
            z.phase = Zugangsschritt::Falsch;
            // The host sends a span, the state keeps a point in time: 3000 ms received at t gives
            // t + 3 s. A zero removes an earlier deadline, so the next password may go out at
            // once.
            z.frist = n.warten_ms != 0 ? std::optional(jetzt + std::chrono::milliseconds(n.warten_ms)) : std::nullopt;
            return std::nullopt;
        case ZUGANG_ABGELEHNT:
            return ausgang(A::Abgelehnt);
        // Only the closing result is left here, since `zugangsnachricht_lesen` refuses larger
        // numbers. The count of wrong passwords goes along so that the message can tell too many
        // attempts from an expired deadline.
        default: {
            ZugangsAusgang a = ausgang(A::Schluss);
            a.warten_ms = n.warten_ms;
            a.fehlversuche = z.fehlversuche;
            return a;
        }
    }
}

}  // namespace

// The state is a local of `zugangsphase_fuehren`, so this wipes the proof key and a password still
// held back on each way out of the phase.
Zugangsstand::~Zugangsstand() {
    krypto::loeschen(beweis_schluessel);
    if (wartendes_passwort) wischen(*wartendes_passwort);
}

std::string zugangsfehler_text(const Zugangsfehler& f) {
    switch (f.art) {
        case Zugangsfehler::Art::UnerwarteteArt:
            return "Zugangsphase: unerwarteter Nachrichtentyp " + std::to_string(f.wert);
        case Zugangsfehler::Art::FalscheLaenge:
            return "Zugangsphase: Nachricht " + std::to_string(f.wert) + " mit unpassender Laenge " +
                   std::to_string(f.laenge);
        case Zugangsfehler::Art::FremdeFassung:
            return "Zugangsphase: unbekannte Fassung " + std::to_string(f.wert) + " (erwartet 1)";
        case Zugangsfehler::Art::UnbekanntesErgebnis:
            return "Zugangsphase: unbekanntes Ergebnis " + std::to_string(f.wert);
        case Zugangsfehler::Art::Text:
            break;
    }
    return "Zugangsphase: " + f.text;
}

// A first check before the payload is read. For a result it lets both 8 and 40 pass, because which
// of them is right depends on the first payload byte; `zugangsnachricht_lesen` settles that.
std::optional<bool> zugangslaenge_erlaubt(uint8_t art, uint32_t laenge) {
    switch (art) {
        case draht::ZUGANG_NOETIG:
            return laenge >= NOETIG_MIN && laenge <= NOETIG_LESEGRENZE;
        case draht::ZUGANG_BEWEIS:
            return laenge == 32;
        case draht::ZUGANG_ERGEBNIS:
            return laenge == 8 || laenge == 40;
        case draht::ZUGANG_ABBRUCH:
        case draht::ZUGANG_ANFRAGE:
            return laenge == 0;
        default:
            return std::nullopt;
    }
}

std::variant<Zugangsnachricht, Zugangsfehler> zugangsnachricht_lesen(uint8_t art, ByteSpan nutzlast) {
    using F = Zugangsfehler;
    // Limits the size before narrowing it, so that an oversized buffer is reported as the largest
    // number and not as a small wrapped one.
    const uint32_t laenge = uint32_t(std::min<size_t>(nutzlast.size(), UINT32_MAX));
    auto falsche_laenge = [&] { return F{F::Art::FalscheLaenge, art, laenge, {}}; };
    Zugangsnachricht n;
    ByteLeser l(nutzlast);
    switch (art) {
        case draht::ZUGANG_NOETIG: {
            uint8_t fassung = 0;
            uint16_t null = 0;
            if (nutzlast.size() < NOETIG_MIN) return falsche_laenge();
            l.u8(fassung);
            // The version is judged before the upper length. A message of another version that is
            // also longer is thus reported as an unknown version, which says more than a wrong
            // length.
            if (fassung != 1) return F{F::Art::FremdeFassung, fassung, 0, {}};
            if (nutzlast.size() > NOETIG_MAX) return falsche_laenge();
            n.art = Zugangsnachricht::Art::Noetig;
            l.u8(n.flags);
            // These two bytes are read to move on to the waiting time. Their value is not looked
            // at.
            l.u16le(null);
            l.u32le(n.warten_ms);
            // The name has no length field and takes all that is left. It may be empty;
            // `zugangsphase_fuehren` then keeps the name it was called with.
            ByteSpan name = l.rest_bytes();
            n.hostname = geraetename_saeubern(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
            return n;
        }
        case draht::ZUGANG_BEWEIS:
            if (nutzlast.size() != 32) return falsche_laenge();
            n.art = Zugangsnachricht::Art::Beweis;
            l.feld(n.beweis);
            return n;
        case draht::ZUGANG_ERGEBNIS: {
            // Has to come before the access to the first byte, as the function may also be called
            // with an empty payload.
            if (nutzlast.empty()) return falsche_laenge();
            n.art = Zugangsnachricht::Art::Ergebnis;
            n.ergebnis = nutzlast[0];
            if (n.ergebnis > ZUGANG_SCHLUSS) return F{F::Art::UnbekanntesErgebnis, n.ergebnis, 0, {}};
            // An acceptance carries 4 bytes of head, 4 bytes of waiting time and 32 bytes of
            // proof, which makes 40. The other results end after the waiting time, at 8.
            if (nutzlast.size() != (n.ergebnis == ZUGANG_ANGENOMMEN ? 40u : 8u)) return falsche_laenge();
            // Passes over the result byte, already taken from the payload directly, and the three
            // bytes after it.
            l.ueberspringen(4);
            l.u32le(n.warten_ms);
            if (n.ergebnis == ZUGANG_ABGELEHNT) n.warten_ms = 0;  // not read for a refusal
            if (n.ergebnis == ZUGANG_ANGENOMMEN) l.feld(n.beweis);
            return n;
        }
        case draht::ZUGANG_ABBRUCH:
        case draht::ZUGANG_ANFRAGE:
            if (!nutzlast.empty()) return falsche_laenge();
            n.art = art == draht::ZUGANG_ABBRUCH ? Zugangsnachricht::Art::Abbruch : Zugangsnachricht::Art::Anfrage;
            return n;
        default:
            return F{F::Art::UnerwarteteArt, art, 0, {}};
    }
}

// Gives the complete message including its head. The result is empty when one of the writers
// refuses the values, so callers that pass in free values must check for that.
Bytes zugangsnachricht_bauen(const Zugangsnachricht& n) {
    Bytes nutzlast;
    ByteSchreiber s(nutzlast);
    uint8_t art = draht::ZUGANG_ABBRUCH;
    switch (n.art) {
        case Zugangsnachricht::Art::Noetig: {
            art = draht::ZUGANG_NOETIG;
            const std::string name = geraetename_saeubern(n.hostname);
            if (!draht::zugang_noetig_schreiben(s, {n.flags, n.warten_ms, name})) return {};
            break;
        }
        case Zugangsnachricht::Art::Beweis:
            art = draht::ZUGANG_BEWEIS;
            s.bytes(n.beweis);
            break;
        case Zugangsnachricht::Art::Ergebnis:
            art = draht::ZUGANG_ERGEBNIS;
            if (!draht::zugang_ergebnis_schreiben(s, {n.ergebnis, n.warten_ms, n.beweis})) return {};
            break;
        case Zugangsnachricht::Art::Abbruch:
            art = draht::ZUGANG_ABBRUCH;
            break;
        case Zugangsnachricht::Art::Anfrage:
            art = draht::ZUGANG_ANFRAGE;
            break;
    }
    return draht::nachricht_bauen(art, nutzlast);
}

std::string ZugangsAusgang::name() const {
    static constexpr const char* NAMEN[] = {"Angenommen",   "Abgelehnt",   "Schluss", "HostBeweisFalsch",
                                            "Abgebrochen",  "KeineAntwort", "Geschlossen", "Leitung",
                                            "Protokoll",    "NeueIdentitaet"};
    // The number of the kind is the index, so the table has to follow the order of
    // `ZugangsAusgang::Art`. A new kind needs its name at the same place, or the lookup runs past
    // the end or names the wrong kind.
    return NAMEN[size_t(art)];
}

Meldung zugang_ausgang_text(const ZugangsAusgang& a, std::string_view hostname, std::string_view adresse) {
    const std::string n(hostname), adr(adresse);
    const std::string kopf = "Zugang: " + n + " (" + adr + ")";
    Meldung m;
    m.werte = {{"{n}", n}};
    // The general text stays for no answer, a closed or broken line, and an expired deadline. The
    // other cases replace it, and those whose values are cleared pass no host name to their text.
    m.kennung = TextKennung::MsgNoAnswer;
    using A = ZugangsAusgang::Art;
    switch (a.art) {
        case A::Abgelehnt:
            m.detail = kopf + " hat abgelehnt";
            m.kennung = TextKennung::MsgRefused;
            break;
        case A::Schluss:
            // One of the two numbers is enough to mean too many attempts. With 3 wrong passwords
            // and no waiting time this branch is taken; with 0 and 0 the host merely ended the
            // phase.
            if (a.warten_ms != 0 || a.fehlversuche != 0) {
                m.detail = kopf + " beendet - zu viele Versuche (" + std::to_string(a.fehlversuche) +
                           " falsch, erneut fruehestens in " + std::to_string(a.warten_ms) + " ms)";
                m.kennung = TextKennung::MsgTooManyAttempts;
                m.werte.clear();
            } else {
                m.detail = kopf + " beendet - Frist abgelaufen";
            }
            break;
        case A::HostBeweisFalsch:
            m.detail = kopf + " konnte das Passwort nicht bestaetigen (Beweis des Hosts falsch) - moeglicher "
                              "Angriff, abgebrochen, nichts gemerkt";
            m.kennung = TextKennung::MsgHostProofBad;
            break;
        case A::NeueIdentitaet:
            m.detail = kopf + " hat eine neue Identitaet und wurde nur am Host zugelassen - das genuegt nicht, nur "
                              "das Passwort bestaetigt den neuen Schluessel; abgebrochen, nichts gemerkt";
            m.kennung = TextKennung::MsgHostIdentityChanged;
            break;
        case A::KeineAntwort:
            m.detail = "Zugang: keine Antwort von " + n + " (" + adr + ")";
            break;
        case A::Geschlossen:
            m.detail = kopf + " hat die Leitung geschlossen";
            break;
        case A::Leitung:
            m.detail = "Zugang: Leitung zu " + n + " (" + adr + ") unterbrochen - " + a.text;
            break;
        case A::Protokoll:
            // No "Zugang" head is put in front, because the texts of this kind already start with
            // "Zugangsphase:".
            m.detail = a.text + " (" + adr + ")";
            m.kennung = TextKennung::ErrorProtocol;
            m.werte.clear();
            m.bleibt = true;
            break;
        // The closing step of `zugangsphase_fuehren` deals with both kinds before it asks for a
        // text. Arriving here means a wrong call, so it is shown as a protocol error.
        case A::Angenommen:
        case A::Abgebrochen:
            m.detail = "Zugang: unerwarteter Ausgang " + a.name() + " (" + adr + ")";
            m.kennung = TextKennung::ErrorProtocol;
            m.werte.clear();
            m.bleibt = true;
            break;
    }
    return m;
}

// Turns a typed password into the message that proves it, without sending the password itself.
// Besides returning the bytes it changes the state: it stores the proof key for judging the host's
// answer, notes that a proof is out and moves the phase to `Pruefung`.
Bytes passwort_beweis(Zugangsstand& z, std::string_view passwort) {
    std::string normal;
    // Reserving the full size keeps `push_back` from moving to a larger buffer. A move would leave
    // a partial password in freed memory that the wipe below cannot reach.
    normal.reserve(passwort.size());
    for (char c : passwort) {
        // Blanks and hyphens are dropped and ASCII capitals made small, so "AB12-cd 3" and
        // "ab12cd3" give the same key. Other bytes, such as those of umlauts, pass unchanged.
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '-') continue;
        normal.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
    }
    bool ok = draht::beweisschluessel_ableiten(als_bytes(normal), z.hostschluessel, z.beweis_schluessel);
    wischen(normal);
    if (!ok) krypto::loeschen(z.beweis_schluessel);  // a proof that cannot match

    Zugangsnachricht n;
    n.art = Zugangsnachricht::Art::Beweis;
    n.beweis = draht::zuschauer_beweis(z.beweis_schluessel, z.handschlag_hash);
    z.beweis_gesendet = true;
    z.phase = Zugangsschritt::Pruefung;
    return zugangsnachricht_bauen(n);
}

// Uses the key that the last `passwort_beweis` left in the state, so the result means something
// only after a proof was made.
krypto::Hash32 host_beweis_erwartet(const Zugangsstand& z) {
    return draht::host_beweis(z.beweis_schluessel, z.handschlag_hash);
}

// Blocks until the phase has an outcome, so it needs a thread that may wait. `uhr_` replaces the
// steady clock for deadlines and the silence limit; the short wait on the socket still runs in
// real time.
Zugangsresultat zugangsphase_fuehren(SichererKanal& kanal, Sitzungsstand& stand, const std::vector<HostEintrag>& hosts,
                                     std::string_view anzeigename, std::string_view adresse, const Uhrfunktion& uhr_) {
    using A = ZugangsAusgang::Art;
    const Uhrfunktion uhr = uhr_ ? uhr_ : Uhrfunktion([] { return Uhr::now(); });
    Zugangsstand z;
    z.hostname = geraetename_saeubern(anzeigename);

    auto abschluss = [&](const ZugangsAusgang& a) -> Zugangsresultat {
        {
            // Held just for withdrawing the question. Logging and the read of the next four bytes,
            // which may block, come after the release.
            std::lock_guard lock(stand.sperre);
            stand.zugangsfrage.reset();
        }
        if (a.art == A::Abgebrochen) {
            protokoll_schreiben(0, "Zugang: vom Nutzer abgebrochen (" + z.hostname + ")");
            return NutzerAbbruch{};
        }
        if (a.art != A::Angenommen) return zugang_ausgang_text(a, z.hostname, adresse);

        protokoll_schreiben(0, "Zugang: " + z.hostname + " hat dieses Geraet angenommen (" +
                                   (a.per_passwort ? "Passwort, Beweis des Hosts stimmt" : "Zulassen am Host") + ")");
        // After an acceptance the host must still name what follows. Only the session's magic
        // makes the result `Zugelassen`; a failed read or other bytes turn the acceptance into an
        // error message.
        auto kennung = kanalkennung_lesen(kanal);
        if (auto* f = std::get_if<KennungsFehler>(&kennung)) {
            A art = f->art == KennungsFehler::Art::Zeitueberschreitung ? A::KeineAntwort
                    : f->art == KennungsFehler::Art::Geschlossen        ? A::Geschlossen
                                                                        : A::Leitung;
            return zugang_ausgang_text(ausgang(art, f->text), z.hostname, adresse);
        }
        const auto& k = std::get<Kanalkennung>(kennung);
        if (k.art == Kanalkennung::Art::Sitzung) return Zugelassen{z.hostname};
        Meldung m;
        m.kennung = TextKennung::ErrorProtocol;
        m.bleibt = true;
        m.detail = "Zugang: nach der Annahme " + k.text() + " statt VXH1";
        return m;
    };

    // The first message must open the phase.
    auto erste = nachricht_empfangen(kanal);
    if (auto* a = std::get_if<ZugangsAusgang>(&erste)) return abschluss(*a);
    const auto& noetig = std::get<Zugangsnachricht>(erste);
    // A host may refuse or end the phase without first asking for anything. Both are normal
    // outcomes and not protocol errors.
    if (noetig.art == Zugangsnachricht::Art::Ergebnis && noetig.ergebnis == ZUGANG_ABGELEHNT)
        return abschluss(ausgang(A::Abgelehnt));
    if (noetig.art == Zugangsnachricht::Art::Ergebnis && noetig.ergebnis == ZUGANG_SCHLUSS) {
        ZugangsAusgang a = ausgang(A::Schluss);
        // With 30000 ms here the user reads about too many attempts, with 0 about an expired
        // deadline.
        a.warten_ms = noetig.warten_ms;
        return abschluss(a);
    }
    if (noetig.art != Zugangsnachricht::Art::Noetig) {
        // Translates the kind back into its number on the wire, so that the log names what was
        // received.
        uint8_t art = noetig.art == Zugangsnachricht::Art::Beweis     ? draht::ZUGANG_BEWEIS
                      : noetig.art == Zugangsnachricht::Art::Ergebnis ? draht::ZUGANG_ERGEBNIS
                      : noetig.art == Zugangsnachricht::Art::Abbruch  ? draht::ZUGANG_ABBRUCH
                                                                      : draht::ZUGANG_ANFRAGE;
        return abschluss(ausgang(A::Protokoll, "Zugangsphase: Nachricht " + std::to_string(art) + " statt 20"));
    }

    // What the viewer knows of this host, and the phase's state.
    std::copy(kanal.host_statisch.begin(), kanal.host_statisch.end(), z.hostschluessel.begin());
    z.handschlag_hash = kanal.handschlag_hash;
    // Computed from the key proven in the handshake, not taken from anything the host says about
    // itself.
    z.geraete_id = draht::geraete_id_berechnen(z.hostschluessel);
    // The key alone decides. A remembered host that turns up at another address is still
    // remembered and does not count as a new identity.
    bool gemerkt = std::any_of(hosts.begin(), hosts.end(),
                               [&](const HostEintrag& h) { return h.schluessel == z.hostschluessel; });
    if (!gemerkt) {
        // Another key at a remembered address, or a key made to match a
        // remembered device ID.
        std::string_view ziel = leerraum_trimmen(adresse);
        z.neue_identitaet = std::any_of(hosts.begin(), hosts.end(), [&](const HostEintrag& h) {
            return ascii_gleich(h.adresse, ziel) || h.geraete_id == z.geraete_id;
        });
    }
    // Asked only when this side knows the host and is nevertheless asked for access. A changed key
    // file of this device can explain that, and the log then says so.
    if ((kanal.bekannt & 1) == 0) z.alter_schluessel = alter_schluessel_anders();
    // From here on the host's own name is used in questions, log lines and outcome texts. Earlier
    // failures carry the name given by the caller.
    if (!noetig.hostname.empty()) z.hostname = noetig.hostname;
    z.vergleichscode = kanal.vergleichscode;
    if (noetig.warten_ms != 0) z.frist = uhr() + std::chrono::milliseconds(noetig.warten_ms);
    // First contact may be allowed at the host; a changed identity only
    // through the password.
    const bool zulassen = (noetig.flags & ZUGANG_FLAG_ZULASSEN) != 0 && !z.neue_identitaet;
    // Derived from the host's flag and the identity check together, so a changed identity makes
    // the rest of the phase behave as if the host had offered the password alone.
    z.zulassen_angeboten = zulassen;
    z.frage = zulassen && (noetig.flags & ZUGANG_FLAG_AUF_BITTE) ? Zulassfrage::AufBitte : Zulassfrage::OhneBitte;

    // Log what the host asks for, and a changed identity.
    protokoll_schreiben(0, noetig_zeile(z, adresse, kanal.bekannt, noetig.warten_ms));
    if (z.neue_identitaet && (noetig.flags & ZUGANG_FLAG_ZULASSEN))
        protokoll_schreiben(0, "Zugang: " + z.hostname + " (" + std::string(adresse) + ", ID " +
                                   geraete_id_formatieren(z.geraete_id) +
                                   ") hat eine andere Identitaet als die gemerkte - Zulassen am Host genuegt dafuer "
                                   "nicht, nur das Passwort");
    if (z.alter_schluessel)
        protokoll_schreiben(0, "Zugang: " + z.hostname +
                                   " ist hier gemerkt und fragt trotzdem - dieser Rechner ruft jetzt mit seinem "
                                   "Geraeteschluessel (host.key) an, nicht mehr mit client.key; einmal Passwort oder "
                                   "Zulassen, dann gilt der neue");

    // Passes until an outcome.
    Uhr::time_point letzte_nachricht = uhr();
    // The loop passes here many times while the user is typing. Remembering the attempt already
    // logged gives one line per wrong password; a second one raises the count, the pairs differ
    // and a new line is written.
    std::optional<std::pair<uint32_t, Zugangsschritt>> gemeldet_falsch;
    for (;;) {
        Uhr::time_point jetzt = uhr();
        // Takes the time as a parameter because later steps read the clock anew. Without a
        // deadline it is false, so a password may go at once.
        auto wartet_noch = [&](Uhr::time_point t) { return z.frist && t < *z.frist; };

        // a.
        if (z.phase == Zugangsschritt::Falsch && gemeldet_falsch != std::pair(z.fehlversuche, z.phase)) {
            gemeldet_falsch = std::pair(z.fehlversuche, z.phase);
            std::string zeile = "Zugang: Passwort falsch (" + std::to_string(z.fehlversuche) + ". Mal)";
            if (wartet_noch(jetzt)) {
                // Rounded up, so 1200 ms left are logged as 2 s and the line never names a time
                // that is too early.
                auto rest = std::chrono::ceil<std::chrono::seconds>(*z.frist - jetzt).count();
                zeile += ", naechster Versuch fruehestens in " + std::to_string(rest) + " s";
            }
            protokoll_schreiben(0, zeile);
        }

        // b. Publish the request, take the answer.
        Zugangsantwort antwort;
        // Collected under the lock and written after its release, so that other users of the
        // session state do not wait for the log.
        std::vector<std::string> zeilen;
        {
            std::lock_guard lock(stand.sperre);
            // The connection's target being gone or changed means that the user no longer wants
            // this host. It is handled like a cancellation, so the host still gets its abort
            // message.
            if (!stand.verbindungsziel || *stand.verbindungsziel != adresse) {
                stand.zugangsfrage.reset();
                antwort = Zugangsantwort::abbrechen();
            } else {
                Zugangsfrage f = frage_aus(z);
                if (!stand.zugangsfrage || !(*stand.zugangsfrage == f)) stand.zugangsfrage = std::move(f);
                antwort = std::move(stand.zugangsantwort);
                if (antwort.art() == Zugangsantwort::Art::Passwort && z.phase != Zugangsschritt::Pruefung)
                    zeilen.push_back("Zugang: Passwort fuer " + z.hostname + " eingegeben - Beweis an den Host");
                // These conditions repeat those of the `Erbitten` case below, so the line appears
                // only when the request really goes out. Both places have to change together.
                if (antwort.art() == Zugangsantwort::Art::Erbitten && z.phase != Zugangsschritt::Pruefung &&
                    z.frage == Zulassfrage::AufBitte &&
                    z.zulassen_angeboten)
                    zeilen.push_back("Zugang: " + z.hostname +
                                     " um \"Zulassen\" gebeten - dort oeffnet sich das Fenster");
            }
        }
        for (auto& zeile : zeilen) protokoll_schreiben(0, std::move(zeile));

        // c., d. Turn the answer into messages.
        std::deque<std::pair<uint8_t, Bytes>> senden;
        bool abbruch = false;
        switch (antwort.art()) {
            case Zugangsantwort::Art::Abbrechen:
                senden.emplace_back(draht::ZUGANG_ABBRUCH, leere_nachricht(Zugangsnachricht::Art::Abbruch));
                // Keeps a held-back password from being turned into a proof after the user has
                // cancelled.
                abbruch = true;
                break;
            case Zugangsantwort::Art::Erbitten:
                if (z.zulassen_angeboten && z.frage == Zulassfrage::AufBitte && z.phase != Zugangsschritt::Pruefung) {
                    // Leaving `AufBitte` makes sure that the request is sent once; a second click
                    // finds the condition false. `Erbeten` is also the value with which
                    // `ergebnis_werten` later believes the host's allow.
                    z.frage = Zulassfrage::Erbeten;
                    senden.emplace_back(draht::ZUGANG_ANFRAGE,
                                        leere_nachricht(Zugangsnachricht::Art::Anfrage));
                }
                break;
            case Zugangsantwort::Art::Passwort:
                // While a proof is being checked or a password is held back, a further one is
                // dropped. An empty input is not sent either, so it costs no attempt.
                if (z.phase == Zugangsschritt::Pruefung || antwort.text().empty()) break;
                // Too early for the host: the password is kept and the phase already shows
                // `Pruefung`. With 3 s to wait and an input after 1 s, the proof goes out some 2 s
                // later, on the first pass after the deadline.
                if (wartet_noch(uhr())) {
                    if (z.wartendes_passwort) wischen(*z.wartendes_passwort);
                    z.wartendes_passwort = antwort.text();
                    z.phase = Zugangsschritt::Pruefung;
                } else {
                    senden.emplace_back(draht::ZUGANG_BEWEIS, passwort_beweis(z, antwort.text()));
                }
                break;
            case Zugangsantwort::Art::Leer:
                break;
        }
        // Looks at every pass for a password whose time has come. It is wiped before the reset,
        // because dropping the string alone would not overwrite its bytes.
        if (!abbruch && z.wartendes_passwort && !wartet_noch(uhr())) {
            senden.emplace_back(draht::ZUGANG_BEWEIS, passwort_beweis(z, *z.wartendes_passwort));
            wischen(*z.wartendes_passwort);
            z.wartendes_passwort.reset();
        }

        // e.
        for (auto& [art, bytes] : senden) {
            auto st = datensatz_senden(kanal, bytes);
            // Tested before the send result: a cancellation ends as cancelled even when the line
            // is already broken and the abort message could not be delivered.
            if (art == draht::ZUGANG_ABBRUCH) return abschluss(ausgang(A::Abgebrochen));
            if (!st) return abschluss(ausgang(A::Leitung, st.fehler().text));
        }

        // f. Wait up to 50 ms for the host.
        if (kanal.klartext_pos >= kanal.klartext_fuellung) {
            std::string text;
            switch (hineinschauen(kanal.socket.fd(), text)) {
                case Blick::Daten:
                    break;
                case Blick::Ende:
                    return abschluss(ausgang(A::Leitung, "Leitung zu"));
                case Blick::Fehler:
                    return abschluss(ausgang(A::Leitung, text));
                case Blick::Ruhe:
                    if (std::chrono::duration_cast<std::chrono::seconds>(uhr() - letzte_nachricht).count() >
                        STILLE_SEKUNDEN)
                        return abschluss(ausgang(A::KeineAntwort));
                    // Goes back to the start without reading, so the user's answer and the
                    // deadline are looked at again.
                    continue;
            }
        }

        // g.
        auto gelesen = nachricht_empfangen(kanal);
        if (auto* a = std::get_if<ZugangsAusgang>(&gelesen)) return abschluss(*a);
        letzte_nachricht = uhr();
        const auto& n = std::get<Zugangsnachricht>(gelesen);
        // After the opening, results are the one kind a host may send. A second request for access
        // is refused like the kinds that belong to the viewer.
        if (n.art != Zugangsnachricht::Art::Ergebnis) {
            uint8_t art = n.art == Zugangsnachricht::Art::Noetig    ? draht::ZUGANG_NOETIG
                          : n.art == Zugangsnachricht::Art::Beweis  ? draht::ZUGANG_BEWEIS
                          : n.art == Zugangsnachricht::Art::Abbruch ? draht::ZUGANG_ABBRUCH
                                                                    : draht::ZUGANG_ANFRAGE;
            return abschluss(ausgang(A::Protokoll, "Zugangsphase: Nachricht " + std::to_string(art) +
                                                       " kommt vom Host nicht in Frage"));
        }
        // The clock is read after the message has arrived, so a new waiting time counts from its
        // receipt. No value means a wrong password, and the next pass logs it and publishes the
        // question again.
        if (auto a = ergebnis_werten(z, n, uhr())) return abschluss(*a);
    }
}

}  // namespace vx
