/*
 * Clears temporary files left beside hosts.txt, then turns an existing known_hosts.txt into the
 * first hosts.txt. hosts_beim_start_vorbereiten drives both steps and logs the outcome. The
 * takeover parses the old text into address and key pairs, collects them in a Hostsdatei in memory
 * and writes that; only a successful write is followed by renaming the old file. The existence of
 * hosts.txt marks the takeover as done, so later starts stop at that check.
 */
#include "src/verbindung/hosts_start.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "src/kern/datenordner.h"
#include "src/verbindung/hosts.h"
#include "src/kern/protokoll.h"
#include "src/kern/utf8.h"

namespace vx {

namespace {

struct AlterEintrag {
    std::string adresse;
    std::array<uint8_t, 32> schluessel;
};

// Lines of known_hosts.txt: address, 64 hex digits of the key, anything else
// ignored; the first line of a key wins.
std::vector<AlterEintrag> alte_eintraege(std::string_view text) {
    std::vector<AlterEintrag> eintraege;
    while (!text.empty()) {
        const size_t ende = std::min(text.find('\n'), text.size());
        std::string_view zeile = text.substr(0, ende);
        // Without a final line feed, ende equals the size. The cap keeps the cut in range: for
        // "abc" 3 characters go, not 4, and the loop ends.
        text.remove_prefix(std::min(ende + 1, text.size()));
        if (zeile.ends_with('\r')) zeile.remove_suffix(1);
        zeile = leerraum_trimmen(zeile);
        const auto [adresse, rest] = erstes_wort(zeile);
        const auto schluessel = schluessel_hex_lesen(erstes_wort(rest).first);
        if (!schluessel || adresse.empty()) continue;
        bool doppelt = false;
        for (const auto& e : eintraege) doppelt = doppelt || e.schluessel == *schluessel;
        if (!doppelt) eintraege.push_back({std::string(adresse), *schluessel});
    }
    return eintraege;
}

// Expects no port in the input and reads a colon as part of an IPv6 address: a::b becomes
// [a::b]:port, while host and [a::b] just get :port appended.
std::string mit_standardport(const std::string& adresse) {
    // Appended piece by piece: `":" + text` makes GCC 12 at -O3 report a false -Wrestrict.
    const bool klammern = adresse.find(':') != std::string::npos && !adresse.starts_with('[');
    std::string aus = klammern ? "[" : "";
    aus.append(adresse).append(klammern ? "]:" : ":").append(std::to_string(STANDARD_VIDEOPORT));
    return aus;
}

}  // namespace

size_t zwischendateien_entfernen(const std::filesystem::path& hosts_pfad) {
    const std::string name = hosts_pfad.filename().string();
    if (name.empty() || !utf8_gueltig(name)) return 0;
    const std::string praefix = name + ".";
    std::error_code fehler;
    std::filesystem::directory_iterator ordner(hosts_pfad.parent_path(), fehler);
    if (fehler) return 0;
    size_t entfernt = 0;
    for (const auto& eintrag : ordner) {
        const std::string datei = eintrag.path().filename().string();
        // The prefix ends in a dot, so hosts.txt itself does not match, whereas hosts.txt.1.neu
        // does.
        if (!utf8_gueltig(datei) || !datei.starts_with(praefix) || datei.size() <= 3 || !datei.ends_with(".neu")) {
            continue;
        }
        // unlink removes a link itself and refuses folders.
        if (::unlink(eintrag.path().c_str()) == 0) ++entfernt;
    }
    return entfernt;
}

Uebernahme known_hosts_uebernehmen(const std::filesystem::path& hosts_pfad,
                                   const std::filesystem::path& known_pfad) {
    std::lock_guard sperre(hosts_sperre());
    struct stat st{};
    // lstat does not follow links, so even a dangling link counts as an existing hosts.txt. Any
    // error but ENOENT also ends here, since absence is then not proven.
    if (::lstat(hosts_pfad.c_str(), &st) == 0 || errno != ENOENT) return NichtsZuTun{};
    if (!pfad_vorhanden(known_pfad)) return NichtsZuTun{};

    auto gelesen = datei_lesen_begrenzt(known_pfad);
    if (!gelesen) return UebernahmeGescheitert{gelesen.fehler().anzeigetext()};
    if (!gelesen.wert()) return NichtsZuTun{};

    const auto alte = alte_eintraege(*gelesen.wert());
    Hostsdatei neu;
    // Each insertion goes to the front, so old lines A, B, C are inserted as C, B, A to keep their
    // order. The bare address doubles as the name; a refused address is just left out.
    for (auto it = alte.rbegin(); it != alte.rend(); ++it) {
        hosteintrag_einfuegen(neu, mit_standardport(it->adresse), it->adresse, it->schluessel);
    }
    // A failed write returns before the rename, so known_hosts.txt keeps its name for another try.
    if (auto geschrieben = hosts_schreiben(hosts_pfad, neu); !geschrieben) {
        return UebernahmeGescheitert{geschrieben.fehler().anzeigetext()};
    }

    Uebernommen ergebnis{neu.eintraege.size(), std::nullopt};
    std::filesystem::path migriert = known_pfad;
    // += extends the file name itself; /= would make .migriert a child path.
    migriert += ".migriert";
    std::error_code fehler;
    std::filesystem::rename(known_pfad, migriert, fehler);
    // hosts.txt is already written, so a failed rename is only reported, and the next start does
    // not take the old file over again.
    if (fehler) ergebnis.umbenennfehler = known_pfad.string() + ": " + fehlertext_einzeilig(fehler);
    return ergebnis;
}

void hosts_beim_start_vorbereiten() {
    const auto ordner = ablageort_holen();
    if (!ordner) return;
    const auto hosts_pfad = *ordner / "hosts.txt";
    // The removal takes no lock and cannot tell a leftover from a file in use, so it must run
    // before anything writes hosts.txt.
    if (const size_t anzahl = zwischendateien_entfernen(hosts_pfad); anzahl > 0) {
        protokoll_schreiben(0, "hosts.txt: " + std::to_string(anzahl) +
                                   " Zwischendateien eines abgebrochenen Schreibens entfernt");
    }
    const auto ergebnis = known_hosts_uebernehmen(hosts_pfad, *ordner / "known_hosts.txt");
    if (const auto* u = std::get_if<Uebernommen>(&ergebnis)) {
        const std::string zusatz = u->umbenennfehler
                                       ? " - alte Datei nicht umbenannt (" + *u->umbenennfehler + ")"
                                       : " - die alte Datei heisst jetzt known_hosts.txt.migriert";
        protokoll_schreiben(0, "hosts.txt: " + std::to_string(u->anzahl) +
                                   " bekannte Hosts aus known_hosts.txt uebernommen" + zusatz);
    } else if (const auto* g = std::get_if<UebernahmeGescheitert>(&ergebnis)) {
        protokoll_schreiben(0, "hosts.txt: Uebernahme aus known_hosts.txt gescheitert - " + g->grund +
                                   " (naechster Start versucht es wieder)");
    }
}

}  // namespace vx
