/*
 * Decides whether a connecting client knows the access password, and builds the messages that tell
 * it so. `vx_zugang_start` stores the host's own key and must run first; until then checks return
 * -1 and the own id is 0. `vx_zugang_pruefen` loads the password, derives a proof key from it and
 * the own key, compares the client's proof and answers with the host's. The derived key is cached
 * under the key lock. Separately, a small slot table with its own lock limits how many admission
 * phases run at once.
 */
#include "host/service/zugang.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "draht/draht.h"
#include "draht/hostmeldungen.h"
#include "plattform/pufferschreiber.h"
#include "host/service/geraete.h"
#include "host/service/passwort.h"
#include "host/basis/protokoll.h"
#include "host/service/vorstellung.h"
#include "plattform/bytes.h"
#include "plattform/krypto.h"

namespace {

using vx::krypto::Schluessel32;


// The module's state; the key lock guards the own key and the proof cache.
struct Modul {
    std::mutex schluesselsperre;
    Schluessel32 eigener{};
    std::atomic<bool> gestartet{false};
    std::atomic<uint32_t> eigene_id{0};

    // The password text a key was derived from, and the key.
    std::array<char, PASSWORT_MAX_BYTES> cache_text{};
    size_t cache_laenge = 0;
    Schluessel32 cache_schluessel{};
    bool cache_gueltig = false;
    // `vx_zugang_pruefen` derives without the lock and compares this count afterwards, so a key
    // made from an outdated password or own key does not get into the emptied cache.
    uint64_t cache_generation = 0;  // moves on every clearing

    // Null sends the messages to the host log.
    std::atomic<void (*)(const char*)> protokoll{nullptr};
};

Modul& modul() {
    static Modul* m = new Modul;  // lives for the process: connection threads may outlive main
    return *m;
}

// One admission phase in progress, with the address and key of its client.
struct Phasenplatz {
    bool belegt = false;
    uint32_t adresse = 0;
    Schluessel32 schluessel{};
};
std::mutex phasen_sperre;
Phasenplatz phasen[ZUGANG_PHASEN_PLAETZE];

}  // namespace

namespace vx::host {

void zugang_melden(const char* format, ...) {
    // Longer messages are cut at 511 characters.
    char zeile[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(zeile, sizeof zeile, format, args);
    va_end(args);
    if (auto f = modul().protokoll.load())
        f(zeile);
    else
        protokoll_zeile("%s", zeile);
}

// For callers outside the module that use the functions which expect the lock to be held already,
// such as `beweis_cache_leeren`.
std::mutex& zugang_schluesselsperre() { return modul().schluesselsperre; }

// The caller holds the key lock. The whole text buffer is wiped, not just the used length, so
// nothing of an earlier, longer password remains.
void beweis_cache_leeren() {
    Modul& m = modul();
    krypto::loeschen(m.cache_text.data(), m.cache_text.size());
    krypto::loeschen(m.cache_schluessel);
    m.cache_laenge = 0;
    m.cache_gueltig = false;
    ++m.cache_generation;
}

// Lets a password be typed with or without grouping: "AB-cd 12" becomes "abcd12". Only ASCII
// letters are lowered; other bytes pass unchanged. `aus` is wiped first, so it must not be the
// string that `passwort` views.
bool passwort_normalisieren(std::string_view passwort, std::string& aus) {
    text_wischen(aus);
    // Enough room from the start keeps the string from growing, which would leave parts of the
    // password in released memory.
    aus.reserve(passwort.size());
    for (char c : passwort) {
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '-') continue;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        aus.push_back(c);
    }
    // The limit applies after the separators are gone, so a longer text can still fit. An empty
    // result is accepted here.
    if (aus.size() > PASSWORT_MAX_BYTES) {
        text_wischen(aus);
        return false;
    }
    return true;
}

}  // namespace vx::host

void vx_zugang_start(const uint8_t eigener_schluessel[32]) {
    Modul& m = modul();
    {
        std::lock_guard l(m.schluesselsperre);
        std::memcpy(m.eigener.data(), eigener_schluessel, 32);
        // Cached keys depend on the own key, so they become invalid together with it, under the
        // same lock.
        vx::host::beweis_cache_leeren();
    }
    // Set before `gestartet`, so whoever sees the module started also reads the right id.
    m.eigene_id = vx_zugang_id(eigener_schluessel);
    m.gestartet = true;
    vx_zugang_migrieren();
    bool gelesen;
    {
        // Loaded only to find out whether it can be read, then wiped. A failure is reported but
        // does not stop the start.
        std::string passwort;
        std::lock_guard l(m.schluesselsperre);
        gelesen = vx::host::passwort_laden_gesperrt(passwort);
        vx::host::text_wischen(passwort);
    }
    if (!gelesen) vx::host::zugang_melden("Zugangspasswort host-password.txt nicht lesbar - neue Geraete nur ueber Zulassen");
}

uint32_t vx_zugang_eigene_id() {
    Modul& m = modul();
    return m.gestartet ? m.eigene_id.load() : 0;
}

void vx_zugang_protokoll_setzen(void (*funktion)(const char* zeile)) { modul().protokoll = funktion; }

uint32_t vx_zugang_code(const uint8_t handschlag_hash[32]) {
    return vx::draht::vergleichscode_berechnen(std::span<const uint8_t, 32>(handschlag_hash, 32));
}

namespace {

// Head and payload of a message into the caller's buffer; 0 when it
// does not fit or the writer refused a field.
template <class Felder, class Schreiben>
size_t nachricht_kodieren(uint8_t* puffer, size_t groesse, uint8_t art, const Felder& f, Schreiben schreiben) {
    // The payload is built first because the head carries its length.
    vx::Bytes nutzlast;
    vx::ByteSchreiber n(nutzlast);
    // Some field writers return nothing and others report refusal; both kinds can be passed in.
    if constexpr (std::is_void_v<decltype(schreiben(n, f))>)
        schreiben(n, f);
    else if (!schreiben(n, f))
        return 0;
    if (!n.ok()) return 0;
    vx::PufferSchreiber s({puffer, groesse});
    s.bytes(vx::draht::kopf_kodieren({art, 0, 0, static_cast<uint32_t>(nutzlast.size())}));
    s.bytes(nutzlast);
    return s.ok() ? s.geschrieben() : 0;
}

}  // namespace

size_t vx_zugang_noetig_kodieren(uint8_t* puffer, size_t groesse, uint8_t flags, uint32_t warten_ms,
                                 const char* hostname) {
    // A null host name is treated as empty, and the name is cleaned before it goes into the
    // message.
    char name[vx::draht::NAME_MAX_BYTES + 1];
    size_t n = vx_zugang_name_saeubern(hostname, hostname ? std::strlen(hostname) : 0, name,
                                       vx::draht::NAME_MAX_BYTES);
    if (!puffer) return 0;
    return nachricht_kodieren(puffer, groesse, vx::draht::ZUGANG_NOETIG,
                                     vx::draht::Zugangnoetigfelder{flags, warten_ms, std::string_view(name, n)},
                                     vx::draht::zugang_noetig_schreiben);
}

size_t vx_zugang_ergebnis_kodieren(uint8_t* puffer, size_t groesse, uint8_t ergebnis, uint32_t warten_ms,
                                   const uint8_t* host_beweis) {
    if (!puffer || ergebnis > ZUGANG_SCHLUSS) return 0;
    // Only an accepted result carries the host's proof, and then it is required; for other results
    // `host_beweis` is ignored.
    const bool mit_beweis = ergebnis == ZUGANG_ANGENOMMEN;
    if (mit_beweis && !host_beweis) return 0;
    vx::draht::Zugangergebnisfelder f{ergebnis, warten_ms, {}};
    if (mit_beweis) std::memcpy(f.beweis.data(), host_beweis, f.beweis.size());
    const size_t laenge = nachricht_kodieren(puffer, groesse, vx::draht::ZUGANG_ERGEBNIS, f,
                                                    vx::draht::zugang_ergebnis_schreiben);
    // The length must be exactly that of the long or the short form; anything else counts as
    // failure.
    return laenge == (mit_beweis ? ZUGANG_ERGEBNIS_LANG : ZUGANG_ERGEBNIS_KURZ) ? laenge : 0;
}

int vx_host_ende_kodieren(uint8_t puffer[9], uint8_t grund) {
    return static_cast<int>(nachricht_kodieren(puffer, 9, vx::draht::AUS_ENDE, grund, vx::draht::endemeldung_schreiben));
}

// Returns the slot to hand to `vx_zugang_phase_ende`, or -1 when the key already has a phase, the
// address has two, or no slot is free.
int vx_zugang_phase_beginnen(uint32_t ipv4, const uint8_t schluessel[32]) {
    std::lock_guard l(phasen_sperre);
    int frei = -1, gleiche_adresse = 0;
    for (int i = 0; i < ZUGANG_PHASEN_PLAETZE; ++i) {
        const Phasenplatz& p = phasen[i];
        if (!p.belegt) {
            // The search goes on after the first free slot, because the same key or address may
            // sit in a later one.
            if (frei < 0) frei = i;
            continue;
        }
        if (p.adresse == ipv4) ++gleiche_adresse;
        if (std::memcmp(p.schluessel.data(), schluessel, 32) == 0) return -1;
    }
    if (frei < 0 || gleiche_adresse >= 2) return -1;
    phasen[frei].belegt = true;
    phasen[frei].adresse = ipv4;
    std::memcpy(phasen[frei].schluessel.data(), schluessel, 32);
    return frei;
}

// Ignores the -1 of a refused start. A slot must be ended just once, since it may belong to
// another client afterwards.
void vx_zugang_phase_ende(int platz) {
    if (platz < 0 || platz >= ZUGANG_PHASEN_PLAETZE) return;
    std::lock_guard l(phasen_sperre);
    phasen[platz] = Phasenplatz{};
}

// Returns 1 for a right proof, 0 for a wrong one and -1 when no check was possible.
// `host_beweis_out` is written only for 1.
int vx_zugang_pruefen(const uint8_t handschlag_hash[32], const uint8_t client_beweis[32],
                      uint8_t host_beweis_out[32]) {
    Modul& m = modul();
    if (!m.gestartet || !handschlag_hash || !client_beweis || !host_beweis_out) return -1;

    std::string passwort, normalisiert;
    Schluessel32 eigener{}, k{};
    vx::krypto::Wischer<Schluessel32> w1(eigener), w2(k);
    bool aus_cache = false;
    uint64_t generation;
    {
        std::lock_guard l(m.schluesselsperre);
        if (!vx::host::passwort_laden_gesperrt(passwort)) {
            vx::host::text_wischen(passwort);
            return -1;
        }
        eigener = m.eigener;
        // Compares the text as stored, before normalising, so the same password in another
        // spelling is derived again.
        if (m.cache_gueltig && m.cache_laenge == passwort.size() &&
            vx::krypto::gleich(vx::als_bytes(passwort), vx::als_bytes({m.cache_text.data(), m.cache_laenge}))) {
            k = m.cache_schluessel;
            aus_cache = true;
        }
        // Taken in the same locked section as the password and the own key, so the three belong
        // together.
        generation = m.cache_generation;
    }
    bool ok = vx::host::passwort_normalisieren(passwort, normalisiert);
    // The slow derivation runs without the key lock.
    if (ok && !aus_cache) {
        ok = vx::draht::beweisschluessel_ableiten(vx::als_bytes(normalisiert), eigener, k);
        std::lock_guard l(m.schluesselsperre);
        // If the cache was cleared meanwhile, the key still serves this check but is not stored.
        // The same goes for a text that, with its separators, is longer than the cache buffer.
        if (ok && m.cache_generation == generation && passwort.size() <= m.cache_text.size()) {
            std::memcpy(m.cache_text.data(), passwort.data(), passwort.size());
            m.cache_laenge = passwort.size();
            m.cache_schluessel = k;
            m.cache_gueltig = true;
        }
    }
    // Before the test of `ok`, so both outcomes wipe the texts.
    vx::host::text_wischen(passwort);
    vx::host::text_wischen(normalisiert);
    if (!ok) return -1;

    const std::span<const uint8_t, 32> hash(handschlag_hash, 32);
    vx::krypto::Hash32 erwartet = vx::draht::zuschauer_beweis(k, hash);
    vx::krypto::Wischer<vx::krypto::Hash32> w3(erwartet);
    // Every byte is compared, so the time does not tell how much was right.
    if (!vx::krypto::gleich(erwartet, std::span<const uint8_t>(client_beweis, 32))) return 0;
    // Computed only after the client's proof was right, so a client without the password gets no
    // value derived from it.
    vx::krypto::Hash32 host = vx::draht::host_beweis(k, hash);
    std::memcpy(host_beweis_out, host.data(), 32);
    vx::krypto::loeschen(host);
    return 1;
}
