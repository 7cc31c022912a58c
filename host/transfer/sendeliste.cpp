#include "host/transfer/sendeliste.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <unordered_set>

#include "host/transfer/wege.h"
#include "plattform/dateinamen.h"
#include "plattform/utf8.h"

namespace vx::host::transfer {

namespace {

struct Lauf {
    const std::function<bool()>& gilt;
    std::vector<VXDateiEintrag>& liste;
    uint64_t gesamt = 0;
};

// Names of a folder, sorted bytewise; none on failure (errno kept).
std::optional<std::vector<std::string>> ordner_lesen(int fd) {
    const int kopie = ::dup(fd);
    DIR* d = kopie >= 0 ? ::fdopendir(kopie) : nullptr;
    if (!d) {
        const int e = errno;
        if (kopie >= 0) ::close(kopie);
        errno = e;
        return std::nullopt;
    }
    std::vector<std::string> namen;
    errno = 0;
    while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (utf8_gueltig(e->d_name)) namen.emplace_back(e->d_name);
    }
    ::closedir(d);
    std::sort(namen.begin(), namen.end());
    return namen;
}

// 1 go on, 0 limit reached, -1 cancelled.
int eintrag_auflisten(Lauf& l, int ordner_fd, const std::string& oben, std::vector<std::string> kette,
                      const std::string& quelle, const std::string& pfad, const std::string& name, size_t tiefe) {
    if (!l.gilt()) return -1;
    if (tiefe > draht::STUFEN_MAX || pfad.size() > draht::PFAD_MAX || name.size() > draht::BESTANDTEIL_MAX ||
        name.find('\\') != std::string::npos) {
        dateien_protokoll("Dateien: uebersprungen (Name oder Pfad fuer die Gegenseite ungueltig): %s", protokollname(quelle).c_str());
        return 1;
    }
    struct stat st {};
    const int r = ordner_fd < 0 ? ::lstat(oben.c_str(), &st)
                                : ::fstatat(ordner_fd, kette.back().c_str(), &st, AT_SYMLINK_NOFOLLOW);
    if (r != 0) {
        const char* grund = std::strerror(errno);
        dateien_protokoll("Dateien: uebersprungen (nicht lesbar: %s): %s", grund, protokollname(quelle).c_str());
        return 1;
    }
    if (S_ISLNK(st.st_mode)) {
        dateien_protokoll("Dateien: uebersprungen (symbolische Verknuepfung): %s", protokollname(quelle).c_str());
        return 1;
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        dateien_protokoll("Dateien: uebersprungen (besondere Datei): %s", protokollname(quelle).c_str());
        return 1;
    }
    const bool ordner = S_ISDIR(st.st_mode);
    VXDateiEintrag e = VXDateiEintrag::art_groesse_pfad(ordner ? 1 : 0, ordner ? 0 : uint64_t(st.st_size), pfad);
    e.quelle = quelle;
    e.oben = oben;
    e.kette = kette;
    e.geraet = uint64_t(st.st_dev);
    e.knoten = uint64_t(st.st_ino);
    l.gesamt += e.groesse;
    l.liste.push_back(std::move(e));
    if (l.liste.size() > draht::EINTRAEGE_MAX || l.gesamt > draht::GESAMT_MAX) return 0;
    if (!ordner) return 1;

    const int fd = ordner_fd < 0 ? ::open(oben.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                                 : ::openat(ordner_fd, kette.back().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const char* grund = std::strerror(errno);
        dateien_protokoll("Dateien: Ordner nicht lesbar (%s), er geht leer hinaus: %s", grund, protokollname(quelle).c_str());
        return 1;
    }
    struct stat jetzt {};
    auto namen = ::fstat(fd, &jetzt) == 0 ? ordner_lesen(fd) : std::nullopt;
    if (!namen) {
        const char* grund = std::strerror(errno);
        dateien_protokoll("Dateien: Ordner nicht lesbar (%s), er geht leer hinaus: %s", grund, protokollname(quelle).c_str());
        ::close(fd);
        return 1;
    }
    if (jetzt.st_dev != st.st_dev || jetzt.st_ino != st.st_ino) {
        dateien_protokoll("Dateien: Ordner nicht lesbar (seit dem Ansehen getauscht), er geht leer hinaus: %s", protokollname(quelle).c_str());
        ::close(fd);
        return 1;
    }
    std::unordered_set<std::string> schluessel;
    for (const std::string& roh : *namen) {
        const std::string nfc = name_nfc(roh);
        const std::string k = sendename_schluessel(nfc);
        const std::string kind_quelle = quelle + "/" + roh;
        if (schluessel.contains(k)) {
            dateien_protokoll("Dateien: uebersprungen (Name nach Bereinigung oder bis auf Gross- und Kleinschreibung doppelt): %s",
                              protokollname(kind_quelle).c_str());
            continue;
        }
        std::vector<std::string> k2 = kette;
        k2.push_back(roh);
        const size_t vorher = l.liste.size();
        const int r2 = eintrag_auflisten(l, fd, oben, std::move(k2), kind_quelle, pfad + "/" + nfc, nfc, tiefe + 1);
        if (l.liste.size() > vorher) schluessel.insert(k);
        if (r2 < 1) {
            ::close(fd);
            return r2;
        }
    }
    ::close(fd);
    return 1;
}

bool liegt_in(const std::string& pfad, const std::string& basis) {
    if (basis.empty()) return false;
    return pfad == basis || (pfad.size() > basis.size() && pfad.compare(0, basis.size(), basis) == 0 && pfad[basis.size()] == '/');
}

std::string aufgeloest(const std::string& p) {
    char* r = ::realpath(p.c_str(), nullptr);
    if (!r) return {};
    std::string s(r);
    std::free(r);
    return s;
}

// Removes "." components, repeated and trailing slashes; a relative path
// stays relative. ".." stays: only the file system knows where it leads.
std::string standardisiert(const std::string& p) {
    std::string aus;
    for (size_t i = 0; i < p.size();) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        const std::string t = p.substr(i, j - i);
        if (!t.empty() && t != ".") aus += (aus.empty() && p.front() != '/' ? "" : "/") + t;
        i = j + 1;
    }
    if (aus.empty()) return p.starts_with('/') ? "/" : ".";
    return aus;
}

}  // namespace

Listenergebnis sendeliste_bauen(const std::vector<std::string>& pfade, const std::function<bool()>& gilt,
                                std::vector<VXDateiEintrag>& liste) {
    const std::string basis = vx_dateien_basis();
    const std::string basen[2] = {standardisiert(basis), aufgeloest(basis)};
    for (const std::string& p : pfade) {
        const std::string formen[2] = {standardisiert(p), aufgeloest(p)};
        for (const auto& f : formen)
            for (const auto& b : basen)
                if (!basis.empty() && liegt_in(f, b)) {
                    dateien_protokoll("Dateien: nicht gesendet (stammen aus einem Empfang dieses Hosts)");
                    return Listenergebnis::AusEmpfang;
                }
    }
    Lauf l{gilt, liste};
    std::unordered_set<std::string> oben_schluessel;
    for (const std::string& p : pfade) {
        const std::string s = standardisiert(p);
        const std::string name = name_nfc(s.substr(s.rfind('/') + 1));
        if (name.empty() || name == "." || name == ".." || s == "/") {
            dateien_protokoll("Dateien: uebersprungen (kein Name): %s", protokollname(p).c_str());
            continue;
        }
        // The viewer refuses the whole transfer for such a name.
        if (!utf8_gueltig(name)) {
            dateien_protokoll("Dateien: uebersprungen (Name nicht in UTF-8): %s", protokollname(p).c_str());
            continue;
        }
        const std::string k = sendename_schluessel(name);
        if (oben_schluessel.contains(k)) {
            dateien_protokoll("Dateien: doppelter Name %s - nur der erste wird gesendet", protokollname(name).c_str());
            continue;
        }
        // The name, the status and every later open take the one path with
        // "." and trailing slashes gone: "link/" and "link/." resolve the
        // link even with lstat and O_NOFOLLOW.
        const size_t vorher = liste.size();
        const int r = eintrag_auflisten(l, -1, s, {}, s, name, name, 1);
        if (liste.size() > vorher) oben_schluessel.insert(k);
        if (r == 0) {
            dateien_protokoll("Dateien: abgelehnt (mehr als 4 GB oder 10000 Eintraege) - nichts gesendet");
            return Listenergebnis::Grenze;
        }
        if (r < 0) return Listenergebnis::Abgebrochen;
    }
    return Listenergebnis::Fertig;
}

}  // namespace vx::host::transfer
