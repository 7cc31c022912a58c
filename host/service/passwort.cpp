/*
 * Creates, loads, checks and replaces the access password, and holds the lock that marks the one
 * running host. Reads and writes of the password file happen under the key lock, which the public
 * functions take and the `_gesperrt` helpers expect. Loading creates a random password only when
 * the file is missing. Strings that held the password are wiped before they are released, and
 * reserved up front so that growing leaves no stray copy.
 */
#include "host/service/passwort.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "host/basis/hostdatei.h"
#include "host/service/zugang.h"
#include "host/ui/oberflaeche.h"
#include "plattform/krypto.h"

namespace vx::host {

namespace {

constexpr char ALPHABET[] = "abcdefghjkmnpqrstuvwxyz23456789";
constexpr size_t ALPHABET_LAENGE = sizeof ALPHABET - 1;  // 31
static_assert(ALPHABET_LAENGE == 31);

// Writes the password with its line feed; the caller holds the key lock.
int passwort_schreiben_gesperrt(const std::string& pfad, std::string_view passwort) {
    std::string inhalt;
    // Room for the password and its line feed at once: a reallocation would free a buffer with the
    // password still in it, out of reach of the wipe below.
    inhalt.reserve(passwort.size() + 1);
    inhalt.append(passwort);
    inhalt.push_back('\n');
    int fehler = datei_atomar_schreiben(pfad, inhalt);
    text_wischen(inhalt);
    if (fehler == 0) beweis_cache_leeren();
    return fehler;
}

// Saves a new password (the caller has checked it); 0, or -2 when it could
// not be saved. Logs either way and tells the interface of a success.
int passwort_ersetzen(std::string_view passwort, const char* gemeldet, const char* gescheitert) {
    auto pfad = datenpfad("host-password.txt");
    // Preset to an error, so a missing data path or an empty password (no randomness came) ends as
    // -2 without touching the file.
    int fehler = ENOENT;
    if (pfad && !passwort.empty()) {
        std::lock_guard l(zugang_schluesselsperre());
        fehler = passwort_schreiben_gesperrt(*pfad, passwort);
    }
    if (fehler != 0) {
        zugang_melden("%s", gescheitert);
        return -2;
    }
    zugang_melden("%s", gemeldet);
    vx_ui_zustand_geaendert();
    return 0;
}

}  // namespace

void text_wischen(std::string& text) {
    // Covers the capacity, not just the length, so remains of a longer earlier text go too.
    krypto::loeschen(text.data(), text.capacity());
    text.clear();
}

bool passwort_gueltig(std::string_view text) { return passwort_befund(text) == Passwortbefund::Gueltig; }

std::string zufallspasswort() {
    std::string aus;
    aus.reserve(11);
    uint8_t zufall[16];
    // Starting at the end forces a draw of 16 bytes on the first pass; the same test draws again
    // when rejected bytes use up the block.
    size_t pos = sizeof zufall;
    size_t gezogen = 0;
    while (gezogen < 9) {
        if (pos == sizeof zufall) {
            if (!krypto::zufall(zufall)) {
                krypto::loeschen(zufall, sizeof zufall);
                text_wischen(aus);
                return {};
            }
            pos = 0;
        }
        uint8_t b = zufall[pos++];
        // 8 * 31 = 248 values spread evenly over 31 characters. Byte 247 gives 247 % 31 = 30, the
        // last one, '9'; byte 248 would give 'a' a ninth chance, so it is skipped.
        if (b >= 8 * ALPHABET_LAENGE) continue;  // 248..255 would favour the first letters
        aus.push_back(ALPHABET[b % ALPHABET_LAENGE]);
        if (++gezogen == 3 || gezogen == 6) aus.push_back('-');
    }
    krypto::loeschen(zufall, sizeof zufall);
    return aus;
}

bool passwort_laden_gesperrt(std::string& aus) {
    text_wischen(aus);
    auto pfad = datenpfad("host-password.txt");
    if (!pfad) return false;
    std::string inhalt;
    Gelesen g = datei_begrenzt_lesen(*pfad, PASSWORTDATEI_MAX, inhalt);
    // Only a missing file leads to a new password. Any other read failure returns false and leaves
    // the file as it is.
    if (g.stand == Lesestand::Fehlt) {
        text_wischen(inhalt);
        std::string neu = zufallspasswort();
        if (neu.empty() || passwort_schreiben_gesperrt(*pfad, neu) != 0) {
            text_wischen(neu);
            zugang_melden("Zugangspasswort liess sich nicht anlegen - neue Geraete nur ueber Zulassen");
            return false;
        }
        zugang_melden("Zugangspasswort neu erzeugt (host-password.txt; es steht im Menue)");
        aus.reserve(PASSWORTDATEI_MAX);
        aus.assign(neu);
        text_wischen(neu);
        return true;
    }
    bool ok = g.stand == Lesestand::Ok;
    if (ok) {
        size_t n = inhalt.size();
        // Strips at most one line feed and then one carriage return, so "abcdefgh\r\n" yields the
        // 8 characters. Further line breaks stay in and are left to the validity check.
        if (n > 0 && inhalt[n - 1] == '\n') --n;
        if (n > 0 && inhalt[n - 1] == '\r') --n;
        std::string_view passwort(inhalt.data(), n);
        ok = passwort_gueltig(passwort);
        // `passwort` points into `inhalt`, so the copy must come before the wipe. On an invalid
        // text `aus` stays empty.
        if (ok) {
            aus.reserve(PASSWORTDATEI_MAX);
            aus.assign(passwort);
        }
    }
    text_wischen(inhalt);
    return ok;
}

Instanzsperre::~Instanzsperre() {
    if (fd_ >= 0) close(fd_);
}

int Instanzsperre::versuchen() {
    std::lock_guard l(sperre_);
    // A second open of the file would carry a lock of its own and clash with the one this object
    // already holds, so a held lock is answered here.
    if (fd_ >= 0) return 1;
    // O_CLOEXEC keeps a started program from inheriting the descriptor and with it the lock;
    // O_NOFOLLOW refuses a symbolic link as the file itself.
    int fd = open(pfad_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        fd_ = fd;
        return 1;
    }
    int fehler = errno;
    close(fd);
    return fehler == EWOULDBLOCK ? 0 : -1;
}

}  // namespace vx::host

int vx_zugang_passwort(char* puffer, size_t groesse) {
    if (!puffer || groesse == 0) return -1;
    puffer[0] = '\0';
    std::string passwort;
    bool ok;
    {
        std::lock_guard l(vx::host::zugang_schluesselsperre());
        ok = vx::host::passwort_laden_gesperrt(passwort);
    }
    int ergebnis = -1;
    // The password is copied whole with its terminating zero or not at all; a cut one would be
    // useless to the user.
    if (ok && passwort.size() + 1 <= groesse) {
        std::memcpy(puffer, passwort.c_str(), passwort.size() + 1);
        ergebnis = 0;
    }
    vx::host::text_wischen(passwort);
    return ergebnis;
}

int vx_zugang_passwort_setzen(const char* text) {
    if (!text) return -1;
    // Reads at most one byte past the limit: enough to tell that a text is too long, without
    // scanning the rest.
    std::string_view passwort(text, strnlen(text, PASSWORT_MAX_BYTES + 1));
    if (!vx::host::passwort_gueltig(passwort)) return -1;
    return vx::host::passwort_ersetzen(passwort, "Zugangspasswort geaendert", "Zugangspasswort liess sich nicht speichern");
}

int vx_zugang_passwort_zufall() {
    std::string neu = vx::host::zufallspasswort();
    int ergebnis = vx::host::passwort_ersetzen(neu, "Zugangspasswort geaendert (neues Zufallspasswort)",
                                               "Neues Zufallspasswort liess sich nicht speichern");
    vx::host::text_wischen(neu);
    return ergebnis;
}

int vx_zugang_einzelinstanz() {
    static std::mutex sperre;
    static vx::host::Instanzsperre* instanz = nullptr;  // held for the life of the process
    std::lock_guard l(sperre);
    if (!instanz) {
        auto pfad = vx::host::datenpfad("host-instanz.lock");
        if (!pfad) return -1;
        instanz = new vx::host::Instanzsperre(*pfad);
    }
    return instanz->versuchen();
}
