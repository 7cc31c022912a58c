/*
 * Turns copied paths into the flat list an offer is made of. dateiliste_aus_pfaden trims each
 * path, reads its status and hands it to dateiliste_bauen, which checks it, appends it and
 * recurses into folders. Both work on one shared Dateiliste: an unusable entry leaves a line there
 * and the walk goes on, while a broken limit sets `fehler` and ends the walk.
 */
#include "src/dateien/sendeliste.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "plattform/dateinamen.h"
#include "plattform/utf8.h"

namespace vx {

void eintrag_uebergehen(Dateiliste& l, const std::string& grund, const std::string& pfad) {
    l.uebersprungen.push_back("Dateien: uebersprungen (" + grund + "): " + protokollname(pfad));
}

void dateiliste_bauen(Dateiliste& l, const std::string& pfad, const std::string& relativ, size_t tiefe,
                      const Pfadstatus& status, std::optional<Dateikennung>) {
    if (const int* f = std::get_if<int>(&status)) return eintrag_uebergehen(l, "nicht lesbar: " + std::string(std::strerror(*f)), pfad);
    const struct stat& st = std::get<struct stat>(status);
    if (S_ISLNK(st.st_mode)) return eintrag_uebergehen(l, "symbolische Verknuepfung", pfad);
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return eintrag_uebergehen(l, "keine gewoehnliche Datei", pfad);
    // For a top-level name rfind gives npos, and npos + 1 wraps to 0, so the whole of `relativ` is
    // taken.
    const std::string letzter = relativ.substr(relativ.rfind('/') + 1);
    if (letzter.find('\\') != std::string::npos || letzter.find('\0') != std::string::npos || letzter.size() > 255)
        return eintrag_uebergehen(l, "Name fuer die Gegenseite ungueltig", pfad);
    if (tiefe > 32 || relativ.size() > 1024) return eintrag_uebergehen(l, "Pfad zu lang oder zu tief", pfad);
    // The key is taken only after the checks above, so an entry refused there does not block a
    // later one with the same key. A duplicate folder is dropped with its whole subtree.
    if (!l.schluessel.insert(sendeschluessel(relativ)).second)
        return eintrag_uebergehen(l, "doppelter Name, nur der erste geht hinaus", pfad);
    const bool ordner = S_ISDIR(st.st_mode);
    const uint64_t groesse = ordner ? 0 : uint64_t(st.st_size);
    // The sum begins at 16, so a first entry "a.txt" makes it 16 + 12 + 5 = 33.
    l.angebot_bytes += 12 + relativ.size();
    // Saturates instead of wrapping: a wrapped sum would look small and pass the limit check
    // below.
    l.gesamt = groesse > UINT64_MAX - l.gesamt ? UINT64_MAX : l.gesamt + groesse;
    // These three lists must grow together, because the sender uses one index for all of them.
    l.eintraege.push_back({relativ, ordner, groesse});
    l.quellen.push_back(pfad);
    l.kennungen.push_back(kennung_von(st));
    if (l.eintraege.size() > l.max_eintraege) {
        l.fehler = "mehr als " + std::to_string(l.max_eintraege) + " Eintraege";
    } else {
        if (l.gesamt > l.max_gesamt) l.fehler = mb_komma(l.gesamt) + " MB, hoechstens " + mb_komma(l.max_gesamt) + " MB";
        if (l.angebot_bytes > l.max_angebot) l.fehler = "Dateiliste ueber " + std::to_string(l.max_angebot) + " Byte";
    }
    if (!ordner || l.fehler) return;
    auto liste = ordner_auflisten(pfad, kennung_von(st));
    // The folder's own entry is already in the list, so an unreadable folder still goes out,
    // without contents.
    if (auto* f = std::get_if<std::string>(&liste)) return eintrag_uebergehen(l, *f, pfad);
    auto& a = std::get<Auflistung>(liste);
    for (const auto& [wo, text] : a.probleme) eintrag_uebergehen(l, text, wo);
    // A fixed order decides which of two children with the same key comes first and is kept.
    std::sort(a.punkte.begin(), a.punkte.end(), [](const Listenpunkt& x, const Listenpunkt& y) { return x.name < y.name; });
    for (const Listenpunkt& p : a.punkte) {
        if (l.fehler) return;
        Pfadstatus s = p.status ? Pfadstatus(*p.status) : Pfadstatus(p.fehler);
        dateiliste_bauen(l, p.pfad, relativ + "/" + name_nfc(p.name), tiefe + 1, s, kennung_von(st));
    }
}

void dateiliste_aus_pfaden(Dateiliste& l, const std::vector<std::string>& pfade) {
    for (const std::string& p : pfade) {
        if (l.fehler) return;
        std::string ohne = p;
        while (ohne.size() > 1 && ohne.back() == '/') ohne.pop_back();
        const std::string name = ohne.substr(ohne.rfind('/') + 1);
        if (name.empty() || name == "." || name == ".." || ohne == "/") {
            eintrag_uebergehen(l, "kein Dateiname", p);
            continue;
        }
        if (!utf8_gueltig(name)) {
            eintrag_uebergehen(l, "Name nicht in UTF-8", p);
            continue;
        }
        struct stat st {};
        // Status and later opens take the path without its trailing slashes:
        // "link/" resolves the link even with lstat and O_NOFOLLOW.
        Pfadstatus s = ::lstat(ohne.c_str(), &st) == 0 ? Pfadstatus(st) : Pfadstatus(errno);
        dateiliste_bauen(l, ohne, name_nfc(name), 1, s, std::nullopt);
    }
}

}  // namespace vx
