#include "host/service/identitaet.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/basis/hostdatei.h"
#include "host/basis/protokoll.h"
#include "plattform/krypto.h"

namespace {

using vx::krypto::Schluessel32;

enum class Lesart { Geladen, Fehlt, Unvollstaendig, Beschaedigt };

constexpr size_t SCHLUESSEL_LESEGRENZE = 65;  // one byte beyond the longer layout shows an over-long file

// One look at the file.
Lesart einmal_lesen(const char* pfad, Schluessel32& geheim, Schluessel32& oeffentlich) {
    int fd = open(pfad, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // A folder on the way that is a file holds no key either: the key is
        // missing, and creating it says why it cannot be made.
        const auto fehlt = [] { return errno == ENOENT || errno == ENOTDIR; };
        if (!fehlt()) return Lesart::Beschaedigt;  // no permission, ...
        struct stat st {};
        if (lstat(pfad, &st) != 0) return fehlt() ? Lesart::Fehlt : Lesart::Beschaedigt;
        // The name is there after all: a link pointing nowhere, or a key the
        // other half put in place between the two looks, worth a second look.
        return S_ISLNK(st.st_mode) ? Lesart::Beschaedigt : Lesart::Unvollstaendig;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return Lesart::Beschaedigt;
    }
    uint8_t puffer[SCHLUESSEL_LESEGRENZE];
    size_t n = 0;
    bool fehler = false;
    while (n < sizeof puffer) {
        ssize_t r = read(fd, puffer + n, sizeof puffer - n);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            fehler = true;
            break;
        }
        if (r == 0) break;
        n += static_cast<size_t>(r);
    }
    close(fd);

    Lesart art;
    if (fehler || n >= 65) {
        art = Lesart::Beschaedigt;
    } else if (n == 32 || n == 64) {
        std::memcpy(geheim.data(), puffer, 32);
        oeffentlich = vx::krypto::x25519_oeffentlich(geheim);
        art = Lesart::Geladen;
        if (n == 64 && !vx::krypto::gleich(oeffentlich, std::span<const uint8_t>(puffer + 32, 32)))
            art = Lesart::Beschaedigt;
    } else {
        art = Lesart::Unvollstaendig;
    }
    vx::krypto::loeschen(puffer, sizeof puffer);
    if (art != Lesart::Geladen) {
        vx::krypto::loeschen(geheim);
        vx::krypto::loeschen(oeffentlich);
    }
    return art;
}

// A file still being written by a creator that neither links nor renames
// gets one second look.
Lesart schluessel_lesen(const char* pfad, Schluessel32& geheim, Schluessel32& oeffentlich) {
    Lesart art = einmal_lesen(pfad, geheim, oeffentlich);
    if (art != Lesart::Unvollstaendig) return art;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    art = einmal_lesen(pfad, geheim, oeffentlich);
    return art == Lesart::Unvollstaendig ? Lesart::Beschaedigt : art;
}

// Exclusive rename: a key file is never replaced. Falls back to link and
// unlink on file systems without the rename flag.
int exklusiv_umbenennen(const char* von, const char* nach) {
    if (renameat2(AT_FDCWD, von, AT_FDCWD, nach, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (link(von, nach) != 0) return errno;
    unlink(von);
    return 0;
}

std::atomic<unsigned> temp_zaehler{0};

int ergebnis_von(Lesart art) {
    switch (art) {
        case Lesart::Geladen: return 0;
        case Lesart::Fehlt: return -1;
        default: return -2;
    }
}

}  // namespace

int vx_identity_load(uint8_t private_out[32], uint8_t public_out[32]) {
    auto pfad = vx::host::datenpfad("host.key");
    if (!pfad) return -1;
    return vx_identity_load_pfad(pfad->c_str(), private_out, public_out);
}

namespace {

// A load's result and, for a failure, what failed: the path concerned and
// the system's text, so that the start's last line says why.
struct Ladung {
    int ergebnis = -1;
    std::string grund;
};

std::string mit_grund(const char* pfad, int fehler) { return std::string(pfad) + ": " + vx::host::fehlertext(fehler); }

// Why the key file could not be created in its folder: a missing folder is
// reported at the level that could not be made.
std::string anlegegrund(const char* pfad, int fehler) {
    if (fehler != ENOENT) return mit_grund(pfad, fehler);
    std::string ordner(pfad);
    const size_t schnitt = ordner.rfind('/');
    if (schnitt == std::string::npos || schnitt == 0) return mit_grund(pfad, fehler);
    ordner.resize(schnitt);
    return vx::host::ordner_anlegen(ordner).value_or(mit_grund(pfad, fehler));
}

Ladung laden_oder_anlegen(const char* pfad, uint8_t private_out[32], uint8_t public_out[32]) {
    Schluessel32 geheim{}, oeffentlich{};
    vx::krypto::Wischer<Schluessel32> w1(geheim), w2(oeffentlich);
    auto ausgeben = [&](int ergebnis, std::string grund) {
        if (ergebnis == 0) {
            std::memcpy(private_out, geheim.data(), 32);
            std::memcpy(public_out, oeffentlich.data(), 32);
        } else {
            vx::krypto::loeschen(private_out, 32);
            vx::krypto::loeschen(public_out, 32);
        }
        return Ladung{ergebnis, std::move(grund)};
    };
    if (!pfad) return ausgeben(-1, "kein Datenordner (weder XDG_DATA_HOME noch ein Heimordner)");

    Lesart art = schluessel_lesen(pfad, geheim, oeffentlich);
    if (art != Lesart::Fehlt) return ausgeben(ergebnis_von(art), {});

    if (!vx::krypto::x25519_schluessel_erzeugen(geheim, oeffentlich))
        return ausgeben(-1, "kein Zufall fuer einen neuen Schluessel");
    char temp[1300];
    int laenge = std::snprintf(temp, sizeof temp, "%s.neu-%ld-%u", pfad, static_cast<long>(getpid()),
                               temp_zaehler.fetch_add(1) + 1);
    if (laenge < 0 || static_cast<size_t>(laenge) >= sizeof temp) return ausgeben(-1, mit_grund(pfad, ENAMETOOLONG));

    int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return ausgeben(-1, anlegegrund(pfad, errno));
    int fehler = 0;
    for (;;) {
        ssize_t n = write(fd, geheim.data(), geheim.size());
        if (n < 0 && errno == EINTR) continue;
        if (n != static_cast<ssize_t>(geheim.size())) fehler = n < 0 ? errno : EIO;
        break;
    }
    if (fehler == 0 && fsync(fd) != 0) fehler = errno;
    if (close(fd) != 0 && fehler == 0) fehler = errno;
    if (fehler == 0) fehler = exklusiv_umbenennen(temp, pfad);
    if (fehler == 0) {
        vx::host::ordner_flushen(pfad);
        return ausgeben(0, {});
    }
    unlink(temp);
    if (fehler != EEXIST) return ausgeben(-1, mit_grund(pfad, fehler));
    // Someone else (the application, another process) won the race: adopt
    // the winner's key.
    art = schluessel_lesen(pfad, geheim, oeffentlich);
    return ausgeben(ergebnis_von(art), {});
}

}  // namespace

int vx_identity_load_pfad(const char* pfad, uint8_t private_out[32], uint8_t public_out[32]) {
    return laden_oder_anlegen(pfad, private_out, public_out).ergebnis;
}

int host_schluessel_laden(uint8_t private_out[32], uint8_t public_out[32]) {
    const auto pfad = vx::host::datenpfad("host.key");
    const Ladung l = laden_oder_anlegen(pfad ? pfad->c_str() : nullptr, private_out, public_out);
    const int rc = l.ergebnis;
    if (rc == -2) {
        vx::host::protokoll_zeile(
            "Schluessel host.key ist vorhanden, aber nicht lesbar oder beschaedigt - Abbruch. Ein neuer "
            "Schluessel waere eine neue Identitaet; die Datei erst entfernen, wenn alle Clients diesen Host "
            "mit dem Passwort neu erlauben sollen.");
        return 5;
    }
    if (rc != 0) {
        vx::host::protokoll_zeile("Schluessel konnte nicht angelegt werden (%s) - Abbruch.", l.grund.c_str());
        return 5;
    }
    return 0;
}
