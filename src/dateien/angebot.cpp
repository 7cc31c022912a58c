// The viewer's offer check: record, paths, staging folder, transfer folder
// with its marker, every entry created empty; then the receive starts with
// a first acknowledgement, or the offer is refused.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unordered_set>

#include "plattform/dateinamen.h"
#include "plattform/utf8.h"
#include "src/dateien/ablageordner.h"
#include "src/dateien/empfaenger.h"
#include "src/kern/last.h"

namespace vx {

using dateien::Dateistand;

namespace {

// Space in bytes (1 GiB) that must remain free on top of the offer's own size.
constexpr uint64_t RESERVE = 1073741824ull;

// `zustand` goes into the acknowledgement and also selects the message shown: 2 for an offer over
// a limit, 3 for too little space, 4 for invalid content, 5 for a failure on this machine's disk.
struct Ablehnung {
    uint8_t zustand = 4;
    std::string text;
};

std::string eintrag_text(uint32_t i, const std::string& t) { return "Eintrag " + std::to_string(i) + ": " + t; }

// Keeps empty components, unlike the splitter of the staging folder: "a//b" gives "a", "" and "b",
// so that the callers can refuse them. The views point into p, which must outlive them.
std::vector<std::string_view> bestandteile(std::string_view p) {
    std::vector<std::string_view> t;
    for (size_t i = 0;;) {
        const size_t j = std::min(p.find('/', i), p.size());
        t.push_back(p.substr(i, j - i));
        if (j == p.size()) return t;
        i = j + 1;
    }
}

// What the checks hand on: datensatz_pruefen fills in the id, the total and the entries, then
// pfade_pruefen replaces the names by cleaned ones and counts files and top-level entries.
struct Geprueft {
    uint32_t kennung = 0;
    uint64_t gesamt = 0;
    std::vector<Empfangseintrag> eintraege;
    uint32_t dateien = 0, oberste = 0;
};

std::optional<Ablehnung> datensatz_pruefen(ByteSpan n, const Dateigrenzen& g, Geprueft& aus) {
    // The size limit comes before any parsing, and the entry limit before the loop, so an
    // oversized offer costs no memory for entries.
    if (n.size() > g.max_angebot)
        return Ablehnung{2, "Angebot mit " + std::to_string(n.size()) + " Byte, erlaubt sind " + std::to_string(g.max_angebot)};
    if (n.size() < draht::ANGEBOT_KOPF) return Ablehnung{4, "Angebot zu kurz"};
    ByteLeser l(n);
    uint32_t anzahl = 0;
    // These reads go without a check of their own and rely on the length test above.
    l.u32le(aus.kennung);
    l.u32le(anzahl);
    l.u64le(aus.gesamt);
    if (aus.kennung == 0) return Ablehnung{4, "Kennung 0"};
    if (anzahl == 0) return Ablehnung{4, "Angebot ohne Eintraege"};
    if (anzahl > g.max_eintraege)
        return Ablehnung{2, std::to_string(anzahl) + " Eintraege, erlaubt sind " + std::to_string(g.max_eintraege)};
    if (aus.gesamt > g.max_gesamt) return Ablehnung{2, mb_komma(aus.gesamt) + " MB, erlaubt sind 4 GB"};
    uint64_t summe = 0;
    for (uint32_t i = 0; i < anzahl; ++i) {
        uint8_t art = 0, frei = 0;
        uint16_t laenge = 0;
        uint64_t groesse = 0;
        if (l.rest() < draht::EINTRAG_KOPF) return Ablehnung{4, "Eintrag " + std::to_string(i) + " unvollstaendig"};
        // The same holds per entry: the test of the remaining bytes covers the four fixed fields.
        // `frei` is read to step over it and is not evaluated.
        l.u8(art);
        l.u8(frei);
        l.u16le(laenge);
        l.u64le(groesse);
        // 0 is a file, 1 a folder.
        if (art > 1) return Ablehnung{4, eintrag_text(i, "unbekannte Art " + std::to_string(art))};
        if (laenge == 0) return Ablehnung{4, eintrag_text(i, "leerer Pfad")};
        if (laenge > draht::PFAD_MAX) return Ablehnung{4, eintrag_text(i, "Pfad laenger als 1024 Byte")};
        ByteSpan roh;
        if (!l.bytes(laenge, roh)) return Ablehnung{4, eintrag_text(i, "Pfad unvollstaendig")};
        std::string pfad(reinterpret_cast<const char*>(roh.data()), roh.size());
        if (!utf8_gueltig(pfad)) return Ablehnung{4, eintrag_text(i, "Pfad nicht in UTF-8")};
        if (art == 1 && groesse != 0) return Ablehnung{4, eintrag_text(i, "Ordner mit Groesse " + std::to_string(groesse))};
        // Tested before adding, because a wrapped sum could match the announced total by chance.
        // Folders have size 0 and stay out of the sum.
        if (art == 0 && groesse > UINT64_MAX - summe) return Ablehnung{4, "Summe der Groessen laeuft ueber"};
        if (art == 0) summe += groesse;
        aus.eintraege.push_back({std::move(pfad), groesse, art == 1, {}});
    }
    // The entries must use up the record exactly, and their sizes must add up to the announced
    // total, on which the space check later relies.
    if (l.rest() > 0) return Ablehnung{4, std::to_string(l.rest()) + " Byte nach dem letzten Eintrag"};
    if (summe != aus.gesamt)
        return Ablehnung{4, "Summe " + std::to_string(summe) + " statt angekuendigt " + std::to_string(aus.gesamt)};
    return std::nullopt;
}

std::optional<Ablehnung> pfade_pruefen(Geprueft& a) {
    // `ordner` holds raw paths as the offer spells them, `schluessel` the keys of the cleaned
    // ones. Parents are looked up raw, duplicates by key.
    std::unordered_set<std::string> ordner, schluessel;
    for (uint32_t i = 0; i < a.eintraege.size(); ++i) {
        Empfangseintrag& e = a.eintraege[i];
        // A reference to the entry's name, which therefore stays raw until the cleaned path is
        // moved in at the end of the round. front() needs the non-empty path that
        // datensatz_pruefen guarantees.
        const std::string& p = e.name;
        auto fehler = [&](const std::string& t) { return Ablehnung{4, eintrag_text(i, t)}; };
        if (p.front() == '/') return fehler("Pfad beginnt mit '/'");
        if (p.find('\0') != std::string::npos) return fehler("NUL im Pfad");
        if (p.find('\\') != std::string::npos) return fehler("'\\' im Pfad");
        const auto teile = bestandteile(p);
        if (teile.size() > draht::STUFEN_MAX) return fehler("mehr als 32 Stufen");
        for (std::string_view t : teile) {
            if (t.empty()) return fehler("leerer Bestandteil");
            if (t == "." || t == "..") return fehler("Bestandteil " + zitiert(t));
            if (t.size() > draht::BESTANDTEIL_MAX) return fehler("Bestandteil laenger als 255 Byte");
        }
        if (teile.size() > 1) {
            // For "a/b/c" the folder "a/b" must have come earlier. A file of that name does not
            // count, as only folders enter the set. The first entry is therefore a top-level one,
            // and creating the entries in order finds each parent in place.
            const std::string eltern = p.substr(0, p.rfind('/'));
            if (!ordner.contains(eltern)) return Ablehnung{4, "Eintrag " + std::to_string(i) + ": Ordner " + zitiert(eltern) + " fehlt davor"};
        } else {
            ++a.oberste;
        }
        if (e.ordner) ordner.insert(p); else ++a.dateien;
        std::string bereinigt;
        for (std::string_view t : teile) {
            if (!bereinigt.empty()) bereinigt += '/';
            bereinigt += dateiname_bereinigen(t, Bereinigung::Empfaenger);
        }
        // Compared after cleaning, so two names that become equal only through it are refused here
        // and do not collide on disk.
        if (!schluessel.insert(namensschluessel(bereinigt)).second)
            return Ablehnung{4, "Eintrag " + std::to_string(i) + ": " + zitiert(bereinigt) + " doppelt"};
        e.name = std::move(bereinigt);
    }
    if (a.oberste == 0) return Ablehnung{4, "kein oberster Eintrag"};
    return std::nullopt;
}

std::optional<Ablehnung> ablage_vorbereiten(const std::string& ablage) {
    if (ablage.empty()) return Ablehnung{5, "Ablage : kein Datenordner"};
    const auto fehler = [&](const std::string& text) { return Ablehnung{5, "Ablage " + ablage + ": " + text}; };
    std::error_code f;
    // Missing parents are created with default rights; only the staging folder itself is
    // restricted to its owner. An existing one is accepted here and examined below.
    const std::filesystem::path eltern = std::filesystem::path(ablage).parent_path();
    if (!eltern.empty()) std::filesystem::create_directories(eltern, f);
    if (f) return fehler(f.message());
    if (::mkdir(ablage.c_str(), 0700) != 0 && errno != EEXIST) return fehler(std::strerror(errno));
    // The mode is read and changed through the folder itself, never
    // through a link: a link's target keeps its mode.
    const int fd = ::open(ablage.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Saved because lstat may overwrite errno. A link or a file in the folder's place gets a
        // text of its own, other failures the system's.
        const int e = errno;
        struct stat st {};
        if (::lstat(ablage.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return fehler("Ablagebasis ist kein Ordner");
        return fehler(std::strerror(e));
    }
    // Owner and mode come from the open descriptor, so they belong to the folder that fchmod
    // changes. Mode 0755 has 055 left under the mask and is set to 0700; 0700 stays untouched.
    struct stat st {};
    std::optional<Ablehnung> ergebnis;
    if (::fstat(fd, &st) != 0) {
        ergebnis = fehler(std::strerror(errno));
    } else if (st.st_uid != ::geteuid()) {
        // Another user could read or swap what arrives there.
        ergebnis = fehler("gehoert einem anderen Nutzer");
    } else if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
        ergebnis = fehler(std::strerror(errno));
    }
    ::close(fd);
    return ergebnis;
}

// Marker and folder under the first free name; the name or a refusal.
std::variant<std::string, Ablehnung> uebertragungsordner(const std::string& ablage, uint32_t kennung) {
    const uint64_t ms = jetzt_ms_1970();
    // Each taken name moves the time part on by one: after "1000-7" comes "1001-7". After 100
    // tries the offer is refused.
    for (uint64_t m = 0; m < 100; ++m) {
        const std::string name = std::to_string(ms + m) + "-" + std::to_string(kennung);
        const std::string ordner = ablage + "/" + name, marke = ordner + ".laeuft";
        // O_EXCL makes the marker the claim on the name. It comes before the folder, since a
        // clean-up running meanwhile would take a folder without a marker for a finished transfer.
        const int fd = ::open(marke.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return Ablehnung{5, std::string("Uebertragungsverzeichnis: ") + std::strerror(errno)};
        // Process number and start time, separated by a blank, the two words marke_tot expects.
        // The start time tells this process from a later one with the same number.
        const std::string inhalt = std::to_string(::getpid()) + " " + std::to_string(prozessstart_zeit()) + "\n";
        (void)!::write(fd, inhalt.data(), inhalt.size());
        ::close(fd);
        if (::mkdir(ordner.c_str(), 0700) == 0) return name;
        // The marker just created is taken back, or it would stay without a folder. Only a folder
        // that already exists leads to the next name.
        const int e = errno;
        ::unlink(marke.c_str());
        if (e != EEXIST) return Ablehnung{5, std::string("Uebertragungsverzeichnis: ") + std::strerror(e)};
    }
    return Ablehnung{5, "Uebertragungsverzeichnis: kein freier Name fuer das Uebertragungsverzeichnis"};
}

void angebot_ablehnen(Empfaenger& e, bool id_bekannt, uint32_t kennung, const Ablehnung& a) {
    // An offer of fewer than four bytes has no id to answer to, so it is only reported locally.
    if (id_bekannt) quittung_schicken(e, kennung, a.zustand, 0);
    Dateibericht b;
    b.zahlen.kennung = id_bekannt ? kennung : 0;
    b.zahlen.richtung = 1;
    // State 5 is reported as a write failure on this side, the others as a refusal. State 2 has a
    // phase of its own and sets no `stand`.
    if (a.zustand == 5) {
        b.zeile = "Dateien: abgebrochen (Schreibfehler: " + a.text + ")";
        b.phase = Dateiphase::Problem;
        b.stand = Dateistand{Dateistand::Art::Schreibfehler, a.text};
    } else {
        b.zeile = "Dateien: abgelehnt (" + a.text + ")";
        b.phase = a.zustand == 2 ? Dateiphase::ZuGross : Dateiphase::Problem;
        if (a.zustand != 2) b.stand = Dateistand{Dateistand::Art::Abgelehnt, a.text, a.zustand};
    }
    dateistand_setzen(e.melder, b);
}

}  // namespace

std::string zitiert(std::string_view t) {
    std::string aus = "\"";
    // Unsigned, so that bytes from 0x80 on are not negative and do not fall under the control
    // characters; UTF-8 passes unchanged. Line breaks and other control characters are escaped,
    // which keeps a quoted name on one line.
    for (unsigned char c : t) {
        if (c == '"' || c == '\\') {
            aus += '\\';
            aus += char(c);
        } else if (c == '\n') {
            aus += "\\n";
        } else if (c == '\t') {
            aus += "\\t";
        } else if (c == '\r') {
            aus += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            char h[8];
            std::snprintf(h, sizeof h, "\\u{%x}", c);
            aus += h;
        } else {
            aus += char(c);
        }
    }
    return aus + "\"";
}

void angebot_pruefen(Empfaenger& e, ByteSpan n) {
    // A new offer ends the running receive before it is checked itself, so even a refused offer
    // discards the earlier transfer.
    e.schluss.reset();
    if (e.lauf) {
        // Moved out and cleared first, so e.lauf is already empty while the old transfer is
        // deleted and reported.
        Empfangslauf alt = std::move(*e.lauf);
        e.lauf.reset();
        auto zusatz = uebertragung_loeschen(alt);
        Dateistand s{Dateistand::Art::GegenseiteEnde};
        s.grund = uint8_t(draht::Endegrund::Abgebrochen);
        alt.zahlen.erledigt = alt.empfangen;
        empfang_melden(e.melder, s, alt.zahlen, zusatz);
    }
    const bool id_bekannt = n.size() >= 4;
    Geprueft a;
    // Read by hand because datensatz_pruefen can refuse by size before it reaches the id, and the
    // refusal should still name it. Little-endian: the bytes 07 01 00 00 give 263.
    if (id_bekannt) a.kennung = uint32_t(n[0]) | uint32_t(n[1]) << 8 | uint32_t(n[2]) << 16 | uint32_t(n[3]) << 24;
    // The checks on the bytes alone come first; nothing is created on disk until record and paths
    // have passed.
    if (auto f = datensatz_pruefen(n, e.g, a)) return angebot_ablehnen(e, id_bekannt, a.kennung, *f);
    if (auto f = pfade_pruefen(a)) return angebot_ablehnen(e, true, a.kennung, *f);
    if (auto f = ablage_vorbereiten(e.ablage)) return angebot_ablehnen(e, true, a.kennung, *f);
    // Without a query, or when it gives no answer, the space check is left out and a full disk
    // shows only when writing.
    if (e.g.freiplatz_abfragen) {
        if (auto frei = e.g.freiplatz_abfragen(e.ablage)) {
            // Saturates instead of wrapping, since a wrapped sum would make a huge offer look
            // small.
            const uint64_t noetig = a.gesamt > UINT64_MAX - RESERVE ? UINT64_MAX : a.gesamt + RESERVE;
            if (*frei < noetig)
                return angebot_ablehnen(e, true, a.kennung,
                                        {3, "zu wenig Platz: " + mb_komma(*frei) + " MB frei, " + mb_komma(noetig) + " MB noetig"});
        }
    }
    auto name = uebertragungsordner(e.ablage, a.kennung);
    if (auto* f = std::get_if<Ablehnung>(&name)) return angebot_ablehnen(e, true, a.kennung, *f);
    Empfangslauf lauf;
    // Folder and marker are set before the first entry is created, because the failures below hand
    // `lauf` to uebertragung_loeschen.
    lauf.kennung = a.kennung;
    lauf.ordner = e.ablage + "/" + std::get<std::string>(name);
    lauf.marke = lauf.ordner + ".laeuft";
    for (Empfangseintrag& x : a.eintraege) {
        x.ziel = lauf.ordner;
        for (std::string_view t : bestandteile(x.name)) {
            // Repeated although pfade_pruefen refuses such parts: that check saw the raw names,
            // and the cleaned ones are what reaches the disk.
            if (t.empty() || t == "." || t == ".." || t.find('/') != std::string_view::npos) {
                uebertragung_loeschen(lauf);
                return angebot_ablehnen(e, true, a.kennung, {4, "kein gueltiger Name: " + zitiert(x.name)});
            }
            x.ziel.append("/").append(t);
        }
        int fehler = 0;
        if (x.ordner) {
            if (::mkdir(x.ziel.c_str(), 0777) != 0) fehler = errno;
        } else {
            // O_EXCL never opens an existing file. If the file system treats two names as the same
            // despite different keys, the second fails with EEXIST, which counts as an invalid
            // offer (4) and not as a disk failure (5).
            const int fd = ::open(x.ziel.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd < 0) fehler = errno; else ::close(fd);
        }
        if (fehler != 0) {
            uebertragung_loeschen(lauf);
            return angebot_ablehnen(e, true, a.kennung,
                                    {uint8_t(fehler == EEXIST ? 4 : 5), x.ziel + ": " + std::strerror(fehler)});
        }
    }
    lauf.eintraege = std::move(a.eintraege);
    // Folders and empty files are complete once created, so the receive starts at the first file
    // with content. For an offer without any, the index ends up behind the last entry.
    while (lauf.index < lauf.eintraege.size() && (lauf.eintraege[lauf.index].ordner || lauf.eintraege[lauf.index].groesse == 0))
        ++lauf.index;
    lauf.fortschritt = lauf.bericht = std::chrono::steady_clock::now();
    lauf.zahlen = Dateizahlen{0, a.gesamt, a.kennung, uint32_t(lauf.eintraege.size()), a.dateien, a.oberste, 1};
    e.quittiert.reset();
    e.takt.reset();
    // Built while `lauf` still holds the entries; the next step moves them away.
    const std::string zeile =
        "Dateien: empfange " + std::to_string(lauf.eintraege.size()) + " Eintraege, " + mb_komma(a.gesamt) + " MB";
    e.lauf = std::move(lauf);
    fortschritt_quittieren(e);
    // The acknowledgement can end the receive and clear e.lauf. Then no running state may be set,
    // and e.lauf must not be read below.
    if (!e.lauf) return;
    Dateibericht b;
    b.zeile = zeile;
    b.phase = Dateiphase::Laeuft;
    b.zahlen = e.lauf->zahlen;
    dateistand_setzen(e.melder, b);
}

}  // namespace vx
