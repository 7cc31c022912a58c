/*
 * Renders one connection failure in two forms: a German line for the log, and a Meldung whose text
 * key and placeholder values the interface can fill in. fehler_meldung first stores the line from
 * verbindungsfehler_text as detail, then visits the same variant again to pick key, values and
 * addition. Both visits name each alternative of Art, so a new alternative does not compile until
 * both handle it. The key chosen here also matters to meldung_bleibt, which looks only at the flag
 * and the key. The functions share no state.
 */
#include "src/verbindung/meldung.h"

#include <cerrno>

#include "src/kern/identitaet.h"

namespace vx {

namespace {

// Joins several lambdas into one callable by inheriting from each and exposing all their call
// operators, so std::visit picks the branch by overload resolution on the alternative's type.
template <class... F>
struct Faelle : F... {
    using F::operator()...;
};
// Lambda types cannot be written out, so this guide deduces them from the braces.
template <class... F>
Faelle(F...) -> Faelle<F...>;

// Fills each {} from left to right in a single pass. Inserted values are not scanned again: "{}
// nicht lesbar: {}" with the path "a{}b" and the text "x" gives "a{}b nicht lesbar: x".
// Placeholders without a value stay as {}, surplus values are dropped.
std::string ersetzen(std::string_view muster, std::initializer_list<std::string_view> werte) {
    std::string aus;
    auto wert = werte.begin();
    for (size_t i = 0; i < muster.size(); ++i) {
        // The length test comes before the look at the next character, so a '{' at the very end is
        // copied as it is.
        if (muster[i] == '{' && i + 1 < muster.size() && muster[i + 1] == '}' && wert != werte.end()) {
            aus += *wert++;
            // Steps over the '}', the loop's own increment having covered only the '{'.
            ++i;
        } else {
            aus += muster[i];
        }
    }
    return aus;
}

}  // namespace

// A blocking socket whose SO_RCVTIMEO or SO_SNDTIMEO ran out reports EAGAIN or EWOULDBLOCK.
// ETIMEDOUT comes from the TCP stack, and the connect and handshake send code also returns it for
// a deadline it measured itself.
bool ist_zeitueberschreitung(int fehlernummer) {
    return fehlernummer == EAGAIN || fehlernummer == EWOULDBLOCK || fehlernummer == ETIMEDOUT;
}

bool meldung_bleibt(const Meldung& m) {
    if (m.bleibt) return true;
    switch (m.kennung) {
        case TextKennung::KeyFileDamaged:
        case TextKennung::FileNotUtf8:
        case TextKennung::FileNotWritable:
        case TextKennung::StorageUnavailable:
        case TextKennung::MsgRefused:
        case TextKennung::MsgNoAnswer:
        case TextKennung::MsgTooManyAttempts:
        case TextKennung::MsgHostOutdated:
        case TextKennung::MsgHostProofBad:
        case TextKennung::MsgOtherDevice:
        case TextKennung::MsgIdNotFound:
        case TextKennung::MsgDeviceRemoved:
        case TextKennung::MsgHostUnverified:
        case TextKennung::MsgHostIdentityChanged:
        case TextKennung::MsgHostQuit:
        case TextKennung::MsgHostSharingOff:
        case TextKennung::MsgHostRemovedYou:
        case TextKennung::MsgSelf:
            return true;
        // Keys such as ErrorTimeout or ErrorConnectRefused end here and do not last. A key newly
        // added to TextKennung does too, until it is listed above.
        default:
            return false;
    }
}

std::string verbindungsfehler_text(const Verbindungsfehler& f) {
    using V = Verbindungsfehler;
    // std::visit needs the same return type from each lambda, here std::string by value, so the
    // result does not depend on the lifetime of f.
    return std::visit(
        Faelle{
            [](const V::Ablageort& a) { return a.text; },
            [](const V::SchluesselBeschaedigt& s) {
                // 64 bytes is one of the two accepted lengths, so the text blames the contents
                // instead of the size. A file of 40 bytes takes the other branch and reads "40
                // Byte statt 32 oder 64".
                if (s.groesse == 64)
                    return ersetzen("{} ist beschaedigt (64 Byte, aber der oeffentliche Teil passt nicht zum "
                                    "privaten) und wird nicht ueberschrieben. Datei pruefen oder loeschen - dann "
                                    "entsteht ein neuer Schluessel.",
                                    {s.pfad});
                // The string made by std::to_string is passed as a view; it lives until the full
                // expression ends, and ersetzen has built its own result by then.
                return ersetzen("{} ist beschaedigt ({} Byte statt 32 oder 64) und wird nicht ueberschrieben. "
                                "Datei pruefen oder loeschen - dann entsteht ein neuer Schluessel.",
                                {s.pfad, std::to_string(s.groesse)});
            },
            [](const V::NichtLesbar& n) { return ersetzen("{} nicht lesbar: {}", {n.pfad, n.fehlertext}); },
            [](const V::KeinUtf8& k) { return ersetzen("{} ist kein UTF-8", {k.pfad}); },
            [](const V::NichtZuSchreiben& n) {
                return ersetzen("{} nicht zu schreiben: {}", {n.pfad, n.fehlertext});
            },
            [](const V::AnderesGeraet& a) {
                // The ID has 32 bits and the key 32 bytes, so equal IDs do not prove equal keys.
                // With equal IDs, "ID x instead of x" would tell the reader nothing, hence a text
                // of its own.
                if (a.gewaehlt == a.antwortend)
                    return ersetzen("An {} antwortet ein anderes Geraet: ID {} wie gewaehlt, aber nicht der dazu in "
                                    "hosts.txt gemerkte Schluessel (moeglicher Angriff) - Abbruch vor Nachricht 3",
                                    {a.adresse, geraete_id_formatieren(a.gewaehlt)});
                // The values follow the order of the placeholders: first the ID that answered,
                // then the chosen one.
                return ersetzen("An {} antwortet ein anderes Geraet (ID {} statt der gewaehlten {}) - Abbruch vor "
                                "Nachricht 3",
                                {a.adresse, geraete_id_formatieren(a.antwortend), geraete_id_formatieren(a.gewaehlt)});
            },
            [](const V::EigenerRechner& e) {
                return ersetzen("An {} antwortet dieser Rechner selbst (Schluessel = eigener host.key) - Abbruch "
                                "vor Nachricht 3, kein Verbinden zu sich selbst",
                                {e.adresse});
            },
            [](const V::Adressfehler& a) {
                // No error text means that the name resolution itself reported no error but left
                // no address to try.
                if (a.fehlertext) return ersetzen("Adresse {}: {}", {a.adresse, *a.fehlertext});
                return ersetzen("Adresse {} ergibt kein Ziel", {a.adresse});
            },
            [](const V::Verbinden& v) { return ersetzen("Verbindung zu {}: {}", {v.adresse, v.fehlertext}); },
            [](const V::Handschlag& h) { return ersetzen("Handschlag: {}", {h.schritt}); },
        },
        f.art);
}

Meldung fehler_meldung(const Verbindungsfehler& f) {
    using V = Verbindungsfehler;
    using K = TextKennung;
    // Starts with the key ConnectionLost, which each branch below replaces.
    Meldung m;
    m.detail = verbindungsfehler_text(f);
    std::visit(Faelle{
                   [&](const V::Ablageort&) { m.kennung = K::StorageUnavailable; },
                   [&](const V::SchluesselBeschaedigt& s) {
                       m.kennung = K::KeyFileDamaged;
                       m.werte = {{"{p}", s.pfad}};
                   },
                   [&](const V::NichtLesbar& n) {
                       m.kennung = K::FileUnreadable;
                       m.werte = {{"{p}", n.pfad}};
                       m.zusatz = n.fehlertext;
                   },
                   [&](const V::KeinUtf8& k) {
                       m.kennung = K::FileNotUtf8;
                       m.werte = {{"{p}", k.pfad}};
                   },
                   [&](const V::NichtZuSchreiben& n) {
                       m.kennung = K::FileNotWritable;
                       m.werte = {{"{p}", n.pfad}};
                       m.zusatz = n.fehlertext;
                   },
                   [&](const V::AnderesGeraet&) { m.kennung = K::MsgOtherDevice; },
                   [&](const V::EigenerRechner&) { m.kennung = K::MsgSelf; },
                   [&](const V::Adressfehler& a) {
                       m.kennung = K::ErrorAddress;
                       m.werte = {{"{n}", a.adresse}};
                       // Without the addition the reason still reaches the log, since detail was
                       // filled before the visit.
                       if (!a.eigener_grund) m.zusatz = a.fehlertext;
                   },
                   [&](const V::Verbinden& v) {
                       // Refusal and time-out have keys that already state the cause, so no system
                       // text is added. For example ECONNREFUSED gives ErrorConnectRefused and
                       // ETIMEDOUT gives ErrorTimeout, while EHOSTUNREACH gives ErrorNoConnection
                       // with the system's text as addition.
                       if (v.fehlernummer == ECONNREFUSED) {
                           m.kennung = K::ErrorConnectRefused;
                       } else if (ist_zeitueberschreitung(v.fehlernummer)) {
                           m.kennung = K::ErrorTimeout;
                       } else {
                           m.kennung = K::ErrorNoConnection;
                           m.zusatz = v.fehlertext;
                       }
                   },
                   [&](const V::Handschlag& h) {
                       if (h.zeitueberschreitung) {
                           m.kennung = K::ErrorTimeout;
                       } else {
                           m.kennung = K::ErrorHandshake;
                           // Stays empty when no socket error was met, for instance when message 2
                           // could not be decrypted.
                           m.zusatz = h.socketfehler;
                       }
                   },
               },
               f.art);
    return m;
}

// Each reason, known or not, leads to a key that meldung_bleibt lists as final. That is why the
// flag bleibt can stay false here and the message still lasts.
Meldung sitzungsende_text(uint8_t grund, std::string_view hostname, std::string_view ziel) {
    Meldung m;
    std::string grundtext;
    switch (grund) {
        case 0:
            grundtext = "wurde beendet";
            m.kennung = TextKennung::MsgHostQuit;
            break;
        case 1:
            grundtext = "hat die Freigabe ausgeschaltet";
            m.kennung = TextKennung::MsgHostSharingOff;
            break;
        case 2:
            grundtext = "hat dieses Geraet entfernt";
            m.kennung = TextKennung::MsgHostRemovedYou;
            break;
        // Reason 7, say, gets the same key as reason 0, while the log line keeps the number 7.
        default:
            grundtext = ersetzen("endet (unbekannter Grund {}, gilt wie beendet)", {std::to_string(grund)});
            m.kennung = TextKennung::MsgHostQuit;
            break;
    }
    m.detail = ersetzen("Sitzung mit {} ({}) zu Ende: der Host {} (Abschied, Grund {}) - keine automatische "
                        "Neuverbindung",
                        {hostname, ziel, grundtext, std::to_string(grund)});
    // Only the host name goes to the interface; ziel appears in the log line alone. The view is
    // copied because the Meldung may outlive it.
    m.werte = {{"{n}", std::string(hostname)}};
    return m;
}

}  // namespace vx
