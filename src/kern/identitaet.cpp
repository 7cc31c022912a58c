/*
 * Loads or creates the device's key pair and turns the public half into the ID that people read
 * out and type in. hostschluessel_holen reads the file through schluesseldatei_lesen, generates a
 * pair only when that reports the file absent, and reads again when another creator got there
 * first. hostschluessel_laden takes the same reading path but hands out just the public half. A
 * file's public half is checked against the one derived from its private half, and what callers
 * get is the derived one. The buffers that hold key bytes are wiped on the way out.
 */
#include "src/kern/identitaet.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "draht/draht.h"
#include "src/kern/datenordner.h"
#include "src/kern/utf8.h"

namespace vx {

namespace fs = std::filesystem;

namespace {

using Gelesen = DateiErgebnis<std::optional<Dateiinhalt>>;

// Bytes in a buffer that is wiped when it goes.
struct GeheimePuffer {
    Bytes bytes;
    ~GeheimePuffer() {
        if (!bytes.empty()) krypto::loeschen(bytes.data(), bytes.size());
    }
};

SchluesselFehler nicht_lesbar(const fs::path& pfad, const DateiFehler& f) {
    return {SchluesselFehler::Art::NichtLesbar, pfad, f.text, 0};
}

SchluesselFehler nicht_zu_schreiben(const fs::path& pfad, std::string text) {
    return {SchluesselFehler::Art::NichtZuSchreiben, pfad, std::move(text), 0};
}

// Tells a complete key file from a partial one by length alone: 0, 31 or 33 bytes fail, 32 and 64
// pass.
bool laenge_gueltig(size_t n) { return n == SCHLUESSELDATEI_KURZ || n == SCHLUESSELDATEI_LANG; }

}  // namespace

std::string SchluesselFehler::anzeigetext() const {
    const std::string p = pfad.string();
    switch (art) {
        case Art::Ablagefehler: return text;
        case Art::Beschaedigt:
            // A length of 64 is a valid one, so the usual message, which blames the byte count,
            // would make no sense here.
            if (laenge == SCHLUESSELDATEI_LANG) {
                return p + " ist beschaedigt (64 Byte, aber der oeffentliche Teil passt nicht zum privaten) "
                           "und wird nicht ueberschrieben. Datei pruefen oder loeschen - dann entsteht ein "
                           "neuer Schluessel.";
            }
            return p + " ist beschaedigt (" + std::to_string(laenge) +
                   " Byte statt 32 oder 64) und wird nicht ueberschrieben. Datei pruefen oder loeschen - "
                   "dann entsteht ein neuer Schluessel.";
        case Art::NichtLesbar: return p + " nicht lesbar: " + text;
        case Art::NichtZuSchreiben: return p + " nicht zu schreiben: " + text;
    }
    return text;
}

krypto::Schluessel32 schluesselpaar_ableiten(const krypto::Schluessel32& geheim) {
    return krypto::x25519_oeffentlich(geheim);
}

std::variant<Identitaet, std::string> schluesselpaar_erzeugen() {
    Identitaet paar;
    if (!krypto::x25519_schluessel_erzeugen(paar.geheim, paar.oeffentlich)) {
        return std::string("Schluessel: keine Zufallszahlen vom System");
    }
    // Identitaet declares its copy operations and so has no move; the result gets a copy, and the
    // destructor of paar wipes the original.
    return paar;
}

SchluesselErgebnis<std::optional<Identitaet>> schluesseldatei_lesen(const fs::path& pfad) {
    // A key file is at most 64 bytes; reading stops just past that, so a
    // huge file or a device cannot exhaust memory.
    Gelesen gelesen = datei_lesen(pfad, SCHLUESSELDATEI_LANG);
    if (!gelesen) return nicht_lesbar(pfad, gelesen.fehler());
    if (!gelesen.wert()) return std::optional<Identitaet>{};

    // Only lengths that could still grow into a valid one are worth a second try; anything above
    // 64 bytes goes straight on to be reported as damaged.
    if (gelesen.wert()->groesse < SCHLUESSELDATEI_LANG && !laenge_gueltig(gelesen.wert()->groesse)) {
        // Perhaps a writer that creates the file before filling it.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // The first reading may hold part of a private key, so it is wiped before the assignment
        // below lets go of its buffer.
        if (gelesen.wert()) krypto::loeschen(gelesen.wert()->bytes.data(), gelesen.wert()->bytes.size());
        gelesen = datei_lesen(pfad, SCHLUESSELDATEI_LANG);
        if (!gelesen) return nicht_lesbar(pfad, gelesen.fehler());
        if (!gelesen.wert()) return std::optional<Identitaet>{};
    }

    // From here on the wiping buffer owns the bytes, which covers each of the returns below.
    GeheimePuffer puffer{std::move(gelesen.wert()->bytes)};
    const uint64_t groesse = gelesen.wert()->groesse;
    if (!laenge_gueltig(groesse) || puffer.bytes.size() != groesse) {
        return SchluesselFehler{SchluesselFehler::Art::Beschaedigt, pfad, {}, groesse};
    }
    Identitaet paar;
    std::copy_n(puffer.bytes.begin(), 32, paar.geheim.begin());
    paar.oeffentlich = schluesselpaar_ableiten(paar.geheim);
    // A 32-byte file has no stored public half to compare. In a 64-byte file, bytes 32 to 63 must
    // equal the derived key, else peers could be shown an identity that the private key cannot
    // prove.
    if (groesse == SCHLUESSELDATEI_LANG &&
        !krypto::gleich(paar.oeffentlich, ByteSpan(puffer.bytes).subspan(32, 32))) {
        return SchluesselFehler{SchluesselFehler::Art::Beschaedigt, pfad, {}, groesse};
    }
    return std::optional<Identitaet>{std::move(paar)};
}

// Folds a missing folder, a missing file and a damaged key into one empty result; callers that
// need the reason use hostschluessel_holen.
std::optional<krypto::Schluessel32> hostschluessel_laden() {
    auto pfad = ablagepfad_bilden("host.key");
    if (!pfad) return std::nullopt;
    auto gelesen = schluesseldatei_lesen(*pfad);
    if (!gelesen || !gelesen.wert()) return std::nullopt;
    return gelesen.wert()->oeffentlich;
}

SchluesselErgebnis<Identitaet> hostschluessel_holen() {
    auto ordner = ablageort_holen();
    if (!ordner) return SchluesselFehler{SchluesselFehler::Art::Ablagefehler, {}, ordner.fehler().text, 0};
    const fs::path pfad = *ordner / "host.key";

    {
        // Both a damaged and an unreadable file leave here as errors, so the creation below is
        // reached only when no file exists.
        auto gelesen = schluesseldatei_lesen(pfad);
        if (!gelesen) return gelesen.fehler();
        if (gelesen.wert()) return std::move(*gelesen.wert());
    }

    auto erzeugt = schluesselpaar_erzeugen();
    if (auto* text = std::get_if<std::string>(&erzeugt)) return nicht_zu_schreiben(pfad, *text);
    const Identitaet& neu = std::get<Identitaet>(erzeugt);

    GeheimePuffer inhalt;
    // Reserving the full size keeps the inserts from reallocating, which would leave an unwiped
    // copy of the private key in freed memory.
    inhalt.bytes.reserve(SCHLUESSELDATEI_LANG);
    inhalt.bytes.insert(inhalt.bytes.end(), neu.geheim.begin(), neu.geheim.end());
    inhalt.bytes.insert(inhalt.bytes.end(), neu.oeffentlich.begin(), neu.oeffentlich.end());

    // A fully written private file first, then a hard link: the link fails
    // when host.key exists, so of two creators exactly one wins, and no
    // reader ever sees a half-written key.
    const fs::path temp = temp_pfad_neben(*ordner, "host.key");
    ::unlink(temp.c_str());
    std::error_code ausgang = datei_neu_schreiben(temp, inhalt.bytes);
    if (!ausgang) {
        if (::link(temp.c_str(), pfad.c_str()) != 0) {
            // errno is saved at once, because the unlink below may change it. Any failure but
            // EEXIST, such as a file system without hard links, leads to writing host.key
            // directly.
            ausgang = {errno, std::generic_category()};
            if (ausgang.value() != EEXIST) ausgang = datei_neu_schreiben(pfad, inhalt.bytes);
        }
        ::unlink(temp.c_str());
    }

    if (!ausgang) return Identitaet(neu);
    // Another creator was faster: its key is adopted and the fresh pair dropped. If the file has
    // vanished again by now, the error below is reported.
    if (ausgang.value() == EEXIST) {
        auto gelesen = schluesseldatei_lesen(pfad);
        if (!gelesen) return gelesen.fehler();
        if (gelesen.wert()) return std::move(*gelesen.wert());
    }
    return nicht_zu_schreiben(pfad, fehlertext_einzeilig(ausgang));
}

uint32_t geraete_id_von(const krypto::Schluessel32& oeffentlich) {
    return draht::geraete_id_berechnen(oeffentlich);
}

std::string geraete_id_formatieren(uint32_t id) {
    // Keeps each group within three digits: 4000000042 becomes 42 and prints as "000 000 042".
    id %= 1000000000u;
    char text[16];
    std::snprintf(text, sizeof text, "%03u %03u %03u", id / 1000000u, id / 1000u % 1000u, id % 1000u);
    return text;
}

// Separators may stand anywhere, also in front or doubled, so "123-456-789" and " 123456789" give
// the same ID.
std::optional<uint32_t> geraete_id_lesen(std::string_view text) {
    if (text.empty()) return std::nullopt;
    uint32_t wert = 0;
    int ziffern = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        const auto z = utf8_zeichen(text, pos);
        if (!z) return std::nullopt;
        if (*z >= '0' && *z <= '9') {
            // Checked before the multiplication: nine digits reach at most 999999999, which fits
            // 32 bits, so wert cannot overflow.
            if (++ziffern > 9) return std::nullopt;
            wert = wert * 10 + static_cast<uint32_t>(*z - '0');
        } else if (*z != '-' && !ist_leerraum(*z)) {
            return std::nullopt;
        }
    }
    if (ziffern != 9) return std::nullopt;
    return wert;
}

}  // namespace vx
