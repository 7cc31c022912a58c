/*
 * Checks the host's key between handshake messages 2 and 3, builds the introduction the viewer
 * answers with, and afterwards reads the four bytes that say what the host wants next. On the
 * picture channel the check either refuses or leaves its indicator and decoder offer in the
 * `Pruefkontext` and returns the bytes to send. On the input channel a comparison with the key
 * already seen is enough. A refusal is both returned and stored for the caller.
 */
#include "src/verbindung/zugang.h"

#include <algorithm>

#include "draht/draht.h"
#include "src/kern/geraetename.h"
#include "src/verbindung/secure.h"

namespace vx {

namespace {

bool ist_gemerkt(const std::vector<HostEintrag>& hosts, const krypto::Schluessel32& k) {
    return std::any_of(hosts.begin(), hosts.end(), [&](const HostEintrag& h) { return h.schluessel == k; });
}

Verbindungsfehler anderes_geraet(uint32_t gewaehlt, uint32_t antwortend, const std::string& adresse) {
    return Verbindungsfehler{Verbindungsfehler::AnderesGeraet{gewaehlt, antwortend, adresse}};
}

}  // namespace

std::string fingerabdruck(std::span<const uint8_t, 32> schluessel) {
    return draht::fingerabdruck_text(schluessel);
}

std::string vergleichscode(std::span<const uint8_t, 32> handschlag_hash) {
    return draht::vergleichscode_text(handschlag_hash);
}

Bytes gruss_bauen(std::string_view name, uint8_t flags, ByteSpan eintraege) {
    std::string sauber = geraetename_saeubern(name);
    Bytes b;
    ByteSchreiber s(b);
    s.bytes(draht::KENNUNG_VORSTELLUNG);
    s.u8_laenge_praefix(als_bytes(sauber));  // a cleaned name is at most 40 bytes
    s.u8(flags);
    s.bytes(eintraege);
    return b;
}

Bytes gruss_bauen(uint8_t flags, ByteSpan eintraege) { return gruss_bauen(geraetename_ermitteln(), flags, eintraege); }

// The order matters: refusals come first, so `bekannt` and `gesendetes_angebot` stay untouched
// when the handshake is to end here.
OderVerbindungsfehler<Bytes> bild_gegenstelle_pruefen(Pruefkontext& k, const krypto::Schluessel32& host) {
    auto scheitern = [&](Verbindungsfehler f) -> OderVerbindungsfehler<Bytes> {
        k.fehler = f;
        return f;
    };
    if (k.eigener_schluessel && *k.eigener_schluessel == host)
        return scheitern(Verbindungsfehler{Verbindungsfehler::EigenerRechner{k.adresse}});

    // A host chosen by ID must hash to it and, where remembered, carry the
    // key that was pinned for that ID.
    if (k.gewuenschte_id) {
        uint32_t id = draht::geraete_id_berechnen(host);
        // The ID is a 32-bit number computed from the key, so two keys can share one. A matching
        // ID is therefore not enough, and the key itself is compared next.
        if (id != *k.gewuenschte_id) return scheitern(anderes_geraet(*k.gewuenschte_id, id, k.adresse));
        if (!ist_gemerkt(k.hosts, host)) {
            // Reached with an ID that matches the wish, so this refusal carries the same number
            // twice. That tells it apart from the one above, where the two differ.
            for (const auto& h : k.hosts)
                if (h.geraete_id == id) return scheitern(anderes_geraet(id, id, k.adresse));
        }
    }

    // A key accepted for this connection counts like a remembered one, so it too yields 2.
    bool bekannt = ist_gemerkt(k.hosts, host) || (k.angenommener_schluessel && *k.angenommener_schluessel == host);
    k.bekannt = bekannt ? 2 : 3;

    // The codec wish: fixed for this connection, else the user's wish for
    // this host; the stream hint: this connection's own, else the host's.
    std::string abdruck = fingerabdruck(host);
    uint8_t manuell = 0, kandidat = 0;
    if (k.vorgabe.kandidat_fest) {
        manuell = 1;
        kandidat = k.vorgabe.kandidat;
    } else if (auto w = k.codecwuensche.find(abdruck); w != k.codecwuensche.end()) {
        manuell = w->second.manuell;
        kandidat = w->second.kandidat;
    }
    Stromhinweis hinweis = k.vorgabe.hinweis;
    // A 2 in bits 16 to 23 means that the connection brings no hint of its own: 0x00020000 >> 16
    // gives 2, and the entry stored for the host's fingerprint is used instead.
    if (((hinweis >> 16) & 0xFF) == 2) {
        auto s = k.stromwuensche.find(abdruck);
        hinweis = s != k.stromwuensche.end() ? s->second : STROMHINWEIS_KEINER;
    }
    k.gesendetes_angebot = decoderliste_bauen(manuell, kandidat, k.decoder, hinweis);
    Bytes angebot = decoderliste_kodieren(*k.gesendetes_angebot);  // at most 147 bytes

    Bytes eintraege;
    ByteSchreiber s(eintraege);
    s.u8(draht::VORSTELLUNG_DECODERLISTE);
    // The length field is one byte. An offer of 147 bytes fits, but one above 255 would be cut
    // here and no longer match the value that follows.
    s.u8(uint8_t(angebot.size()));
    s.bytes(angebot);
    return gruss_bauen(k.bekannt, eintraege);
}

OderVerbindungsfehler<Bytes> eingabe_gegenstelle_pruefen(const krypto::Schluessel32& erwartet,
                                                        std::optional<std::string>& fingerabdruck_aus,
                                                        uint8_t& bekannt_aus,
                                                        std::optional<Verbindungsfehler>& fehler_aus,
                                                        const krypto::Schluessel32& host) {
    // The fingerprint is handed out on a mismatch alone, so the caller can name the key that
    // answered.
    if (!krypto::gleich(erwartet, host)) {
        fingerabdruck_aus = fingerabdruck(host);
        Verbindungsfehler f{Verbindungsfehler::Handschlag{false, "Gegenstelle ist nicht der Host des Bildkanals", {}}};
        fehler_aus = f;
        return f;
    }
    bekannt_aus = 0;
    return gruss_bauen(0, {});
}

std::string Kanalkennung::text() const {
    switch (art) {
        case Art::Sitzung:
            return "Sitzung";
        case Art::Zugang:
            return "Zugang";
        case Art::Fremd:
            break;
    }
    return "Fremd [" + std::to_string(bytes[0]) + ", " + std::to_string(bytes[1]) + ", " + std::to_string(bytes[2]) +
           ", " + std::to_string(bytes[3]) + "]";
}

// Reads exactly four bytes. A failed read becomes one of three kinds, which the access phase turns
// into no answer, closed or a broken line.
std::variant<Kanalkennung, KennungsFehler> kanalkennung_lesen(SichererKanal& kanal) {
    Kanalkennung k;
    auto e = datensatz_empfangen(kanal, k.bytes.data(), k.bytes.size());
    if (!e) {
        const auto& f = e.fehler();
        if (f.art == EmpfangsArt::Ende) return KennungsFehler{KennungsFehler::Art::Geschlossen, f.text};
        if (f.art == EmpfangsArt::System && f.zeitueberschreitung())
            return KennungsFehler{KennungsFehler::Art::Zeitueberschreitung, f.text};
        return KennungsFehler{KennungsFehler::Art::Anderer, f.text};
    }
    // Unknown bytes are no read error: the result stays `Fremd` and keeps them for the caller's
    // message.
    if (k.bytes == draht::KENNUNG_SITZUNG)
        k.art = Kanalkennung::Art::Sitzung;
    else if (k.bytes == draht::KENNUNG_ZUGANG)
        k.art = Kanalkennung::Art::Zugang;
    return k;
}

}  // namespace vx
