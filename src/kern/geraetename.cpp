/*
 * Determines the device name shown to others and cleans names and display texts. A name set by the
 * user wins; otherwise one is chosen from system sources and buffered for ten seconds. Both live
 * in process-wide objects with their own locks, and setting a name also empties the buffer.
 */
#include "src/kern/geraetename.h"

#include <cstdlib>
#include <shared_mutex>

#include "plattform/rechnername.h"
#include "src/kern/utf8.h"

namespace vx {

namespace {

// Characters that would let a name reorder or hide the text around it.
bool ist_verboten(char32_t z) {
    return ist_steuerzeichen(z) || z == 0x200E || z == 0x200F || (z >= 0x202A && z <= 0x202E) ||
           (z >= 0x2066 && z <= 0x2069);
}

std::string ersetzen(std::string_view text, bool (*pruefung)(char32_t), char ersatz) {
    std::string aus;
    aus.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t anfang = pos;
        const auto z = utf8_zeichen(text, pos);
        if (z && pruefung(*z)) {
            aus += ersatz;
        } else {
            // Copies the whole byte sequence just read, so multi-byte characters stay intact.
            aus.append(text.substr(anfang, pos - anfang));
        }
    }
    return aus;
}

bool nicht_leer(const std::optional<std::string>& s) {
    return s && !leerraum_trimmen(*s).empty();
}

// A variable that is not valid UTF-8 counts as unset.
std::optional<std::string> umgebung(const char* name) {
    const char* wert = std::getenv(name);
    if (!wert || !utf8_gueltig(wert)) return std::nullopt;
    return std::string(wert);
}

struct Benutzername {
    std::shared_mutex sperre;
    std::optional<std::string> name;
};

// Process-wide, never destroyed (any thread may ask for the name at exit).
Benutzername& benutzername() {
    static Benutzername* b = new Benutzername;
    return *b;
}
Rechnernamenpuffer& rechnernamenpuffer() {
    static Rechnernamenpuffer* p = new Rechnernamenpuffer;
    return *p;
}

}  // namespace

std::string geraetename_saeubern(std::string_view bytes) {
    const std::string text = ersetzen(utf8_ersetzen(bytes), ist_verboten, '?');
    std::string_view t = leerraum_trimmen(text);
    t = t.substr(0, utf8_grenze(t, NAMENSGRENZE));
    // The cut can fall right behind a space, so the end is trimmed once more.
    return std::string(leerraum_trimmen_ende(t));
}

// Unlike `geraetename_saeubern` this refuses a bad name instead of repairing it. Forbidden
// characters are reported before excess length.
NamePruefung geraetename_pruefen(std::string_view text) {
    if (!utf8_gueltig(text)) return {NamePruefung::Art::Ungueltig, {}};
    const std::string_view t = leerraum_trimmen(text);
    if (t.empty()) return {};
    size_t pos = 0;
    while (pos < t.size()) {
        // The dereference relies on the validity check above; a broken sequence would yield no
        // character.
        if (ist_verboten(*utf8_zeichen(t, pos))) return {NamePruefung::Art::Ungueltig, {}};
    }
    if (t.size() > NAMENSGRENZE) return {NamePruefung::Art::ZuLang, {}};
    return {NamePruefung::Art::Name, std::string(t)};
}

std::string anzeigetext_saeubern(std::string_view text) {
    const std::string ersetzt = ersetzen(utf8_ersetzen(text), ist_steuerzeichen, ' ');
    const std::string_view t = leerraum_trimmen(ersetzt);
    constexpr size_t GRENZE = 40;
    size_t pos = 0, zeichen = 0, ende39 = 0;
    while (pos < t.size()) {
        utf8_zeichen(t, pos);
        // Remembers the byte offset behind the 39th character, since characters differ in length.
        if (++zeichen == GRENZE - 1) ende39 = pos;
    }
    // Exactly 40 characters stay as they are; 41 become the first 39 plus the ellipsis, again at
    // most 40.
    if (zeichen <= GRENZE) return std::string(t);
    std::string aus(leerraum_trimmen_ende(t.substr(0, ende39)));
    aus += "\xE2\x80\xA6";  // …
    return aus;
}

std::string rechnername_waehlen(const Namensquellen& q) {
    std::string roh;
    // The system's name only when it fits the 1024-byte buffer it is
    // converted into and converts as UTF-8.
    if (nicht_leer(q.rechnername) && q.rechnername->size() < 1024 && utf8_gueltig(*q.rechnername)) {
        roh = *q.rechnername;
    } else if (q.hostname && !leerraum_trimmen(utf8_ersetzen(*q.hostname)).empty()) {
        roh = utf8_ersetzen(*q.hostname);
    } else if (q.computername) {
        roh = *q.computername;
    } else if (q.hostname_env) {
        roh = *q.hostname_env;
    }
    std::string name = geraetename_saeubern(roh);
    // Applies when no source exists or cleaning leaves nothing, so the result is never empty.
    if (name.empty()) name = "Computer";
    return name;
}

std::string Rechnernamenpuffer::holen(Uhr::time_point jetzt, const std::function<Namensquellen()>& quellen) {
    std::lock_guard lock(sperre_);
    // Another thread may have refreshed the entry after this caller read its clock, so an earlier
    // `jetzt` counts as fresh. An entry 9 s old is reused, one of exactly 10 s is read again.
    if (name_ && (jetzt < zeit_ || jetzt - zeit_ < std::chrono::seconds(10))) return *name_;
    // Runs under the lock, so simultaneous callers wait for one reading instead of each starting
    // their own.
    name_ = rechnername_waehlen(quellen());
    zeit_ = jetzt;
    return *name_;
}

void Rechnernamenpuffer::vergessen() {
    std::lock_guard lock(sperre_);
    name_.reset();
}

Namensquellen namensquellen_lesen() {
    Namensquellen q;
    q.rechnername = plattform::schoener_rechnername();
    q.hostname = plattform::hostname_lesen();
    q.computername = umgebung("COMPUTERNAME");
    q.hostname_env = umgebung("HOSTNAME");
    return q;
}

std::string geraetename_ermitteln() {
    {
        auto& b = benutzername();
        std::shared_lock lock(b.sperre);
        // Copied while the lock is held; the block then releases it before the system sources are
        // read.
        if (b.name) return *b.name;
    }
    return rechnernamenpuffer().holen(Rechnernamenpuffer::Uhr::now(), namensquellen_lesen);
}

void geraetename_setzen(std::optional<std::string_view> name) {
    {
        auto& b = benutzername();
        std::unique_lock lock(b.sperre);
        // Cleared first, so a name that is empty, invalid or too long has the same effect as none:
        // the system name applies again.
        b.name.reset();
        if (name) {
            auto pruefung = geraetename_pruefen(*name);
            if (pruefung.art == NamePruefung::Art::Name) b.name = std::move(pruefung.name);
        }
    }
    // Makes the next query read the system name anew, outside the block so that the two locks are
    // not held together.
    rechnernamenpuffer().vergessen();
}

std::optional<std::string> geraetename_lesen() {
    auto& b = benutzername();
    std::shared_lock lock(b.sperre);
    return b.name;
}

}  // namespace vx
