/*
 * Writes log lines to standard output and to a log file that is swapped for a fresh one when it
 * reaches GRENZE, and holds back repeated lines per address. The logging functions all end in
 * zeile_ausgeben, which prints the text and hands it to the one process-wide Hostprotokoll. Paths
 * have to be set before hostprotokoll_oeffnen, which opens the file once; lines logged earlier
 * reach standard output only. Throttled lines pass through one Drossel per kind, and
 * drosseln_zusammenfassen reports what was held back.
 */
#include "host/basis/protokoll.h"

#include "host/basis/hostdatei.h"
#include "plattform/utf8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

namespace vx::host {

namespace {

std::string formatieren_v(const char* format, va_list args) {
    va_list kopie;
    // vsnprintf uses up the list it is given, so the first pass takes a copy and args stays fresh
    // for the second.
    va_copy(kopie, args);
    char puffer[512];
    int n = std::vsnprintf(puffer, sizeof puffer, format, kopie);
    va_end(kopie);
    if (n < 0) return {};
    // n leaves out the terminator: 511 bytes still fit the buffer, 512 need the second pass.
    if (static_cast<size_t>(n) < sizeof puffer) return std::string(puffer, static_cast<size_t>(n));
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(n));
    return text;
}

// Monotonic, so setting the wall clock neither shortens nor stretches a throttle window. Only the
// difference between two readings means anything.
int64_t echte_sekunden() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec;
}

std::atomic<Sekundenuhr> g_uhr{nullptr};

Hostprotokoll& prozessprotokoll() {
    // Never destroyed: detached threads may log while the process exits.
    static Hostprotokoll* p = new Hostprotokoll;
    return *p;
}

// Builds the throttles on first use and never frees them. Labels are picked by position, so their
// order has to match Drosselart; art is used directly as the index and must lie below
// DROSSEL_ANZAHL.
Drossel& drossel(Drosselart art) {
    static Drossel* alle = [] {
        static const char* const labels[DROSSEL_ANZAHL] = {
            "Bildkanal: Handschlag gescheitert",
            "Geraeteliste nicht lesbar oder beschaedigt",
            "Zugang noetig",
            "Zugang: kein Platz",
            "Zugang: Passwort falsch",
            "Zugang: abgebrochen",
            "Zugang: Frist abgelaufen",
            "Zulassen-Fenster",
            "Abgewiesen: eigener Schluessel",
            "Eingabekanal abgewiesen: kein Bildkanal offen",
            "Eingabekanal: Handschlag gescheitert",
            "Eingabekanal abgewiesen: andere Gegenstelle als beim Bild",
            "Ton verworfen: Leitung langsamer als der Ton",
        };
        auto* feld = static_cast<Drossel*>(::operator new(sizeof(Drossel) * DROSSEL_ANZAHL));
        // Constructs each element in raw memory, so that each gets its own label.
        for (int i = 0; i < DROSSEL_ANZAHL; ++i) new (&feld[i]) Drossel(labels[i]);
        return feld;
    }();
    return alle[static_cast<int>(art)];
}

// Mac Roman 0x80..0xFF as Unicode.
constexpr char16_t MAC_ROMAN[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3,
    0x00E5, 0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3,
    0x00A7, 0x2022, 0x00B6, 0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA,
    0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D,
    0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, 0x00CB, 0x00C8, 0x00CD, 0x00CE,
    0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

void adresse_kopieren(char (&ziel)[16], std::string_view adresse) {
    size_t n = std::min(adresse.size(), sizeof ziel - 1);
    std::memcpy(ziel, adresse.data(), n);
    ziel[n] = '\0';
}

}  // namespace

// ---- clock ---------------------------------------------------------------

void protokoll_uhr_setzen(Sekundenuhr uhr) { g_uhr.store(uhr); }

int64_t protokoll_sekunden() {
    // One load serves both the test and the call, so a change in between cannot slip in a null.
    Sekundenuhr uhr = g_uhr.load();
    return uhr ? uhr() : echte_sekunden();
}

// ---- text ----------------------------------------------------------------

std::string c_text_lesen(const char* text) {
    if (text == nullptr) return {};
    std::string_view roh(text);
    // One invalid byte sends the whole text through the table, valid multi-byte sequences
    // included. Byte 0x80 reads entry 0 and 0xFF entry 127, so no byte falls outside it.
    if (utf8_gueltig(roh)) return std::string(roh);
    std::string aus;
    aus.reserve(roh.size() * 2);
    for (char c : roh) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x80)
            aus += c;
        else
            utf8_anhaengen(aus, MAC_ROMAN[b - 0x80]);
    }
    return aus;
}

// ---- the log file ----------------------------------------------------------

Hostprotokoll::~Hostprotokoll() {
    if (fd_ >= 0) ::close(fd_);
}

void Hostprotokoll::pfade_setzen(std::string pfad, std::string alt_pfad) {
    std::lock_guard lock(sperre_);
    // Ignored once the file is open: drehen renames pfad_, which must still name the file behind
    // fd_.
    if (fd_ >= 0) return;
    pfad_ = std::move(pfad);
    alt_pfad_ = std::move(alt_pfad);
}

std::string Hostprotokoll::pfad() const {
    std::lock_guard lock(sperre_);
    return pfad_;
}

bool Hostprotokoll::offen() const {
    std::lock_guard lock(sperre_);
    return fd_ >= 0;
}

namespace {

// Gives -1 for an empty path or a failed open. A symbolic link as the last part of the path is
// refused.
int log_oeffnen(const std::string& pfad, bool leeren) {
    if (pfad.empty()) return -1;
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (leeren ? O_TRUNC : O_APPEND);
    return ::open(pfad.c_str(), flags, 0600);
}

int64_t dateigroesse(int fd) {
    struct stat st{};
    if (fd < 0 || ::fstat(fd, &st) != 0) return 0;
    return st.st_size;
}

}  // namespace

void Hostprotokoll::oeffnen() {
    std::lock_guard lock(sperre_);
    if (fd_ >= 0) return;
    fd_ = log_oeffnen(pfad_, false);
    // Content from an earlier run counts towards GRENZE; after a failed open the size is 0.
    bytes_ = dateigroesse(fd_);
}

// Needs sperre_ held and an open fd_. On an error the rest of the text is dropped, and bytes_
// grows only by what was written.
void Hostprotokoll::roh_schreiben(std::string_view text) {
    size_t weg = 0;
    while (weg < text.size()) {
        ssize_t n = ::write(fd_, text.data() + weg, text.size() - weg);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        weg += static_cast<size_t>(n);
    }
    bytes_ += static_cast<int64_t>(weg);
}

// Runs with sperre_ held by schreiben. The rename replaces an earlier file at alt_pfad_, so only
// one older file is kept. If it fails, the log is emptied instead; otherwise it would stay over
// GRENZE and set off a rotation at each line. The notice goes through roh_schreiben, which takes
// no lock.
void Hostprotokoll::drehen() {
    ::close(fd_);
    fd_ = -1;
    bool umbenannt = ::rename(pfad_.c_str(), alt_pfad_.c_str()) == 0;
    // Saved at once, since opening the file may change errno.
    int fehler = errno;
    fd_ = log_oeffnen(pfad_, !umbenannt);
    bytes_ = dateigroesse(fd_);
    // fd_ stays -1 here, and schreiben drops the lines that follow.
    if (fd_ < 0) return;
    char zeile[1400];
    long kb = GRENZE / 1024;
    if (umbenannt)
        std::snprintf(zeile, sizeof zeile, "Protokoll war ueber %ld KB - die Zeilen davor stehen in %s\n", kb,
                      alt_pfad_.c_str());
    else
        std::snprintf(zeile, sizeof zeile,
                      "Protokoll war ueber %ld KB und liess sich nicht nach %s umbenennen (%s) - die Zeilen davor "
                      "sind verworfen\n",
                      kb, alt_pfad_.c_str(), std::strerror(fehler));
    roh_schreiben(zeile);
}

void Hostprotokoll::schreiben(std::string_view zeile) {
    std::lock_guard lock(sperre_);
    // Checked before the write, so the file can run past GRENZE by the length of its last line.
    if (fd_ >= 0 && bytes_ >= GRENZE) drehen();
    if (fd_ < 0) return;
    std::string mit_ende;
    mit_ende.reserve(zeile.size() + 1);
    mit_ende.append(zeile).push_back('\n');
    roh_schreiben(mit_ende);
}

void Hostprotokoll::sichern() {
    std::lock_guard lock(sperre_);
    if (fd_ >= 0) ::fsync(fd_);
}

// ---- process log -------------------------------------------------------------

void hostprotokoll_oeffnen() {
    static std::once_flag einmal;
    std::call_once(einmal, [] {
        Hostprotokoll& p = prozessprotokoll();
        // Paths already set win. Both default paths have to resolve, or the path stays empty, the
        // open fails and lines go to standard output alone.
        if (p.pfad().empty()) {
            // Before the application names its files: the engine's own pair,
            // in the data folder as well.
            char pfad[1200], alt[1200];
            if (vx_config_path("vexandrial-m1.log", pfad, sizeof pfad) == 0 &&
                vx_config_path("vexandrial-m1.alt.log", alt, sizeof alt) == 0)
                p.pfade_setzen(pfad, alt);
        }
        p.oeffnen();
    });
}

void hostprotokoll_pfade_setzen(std::string pfad, std::string alt_pfad) {
    prozessprotokoll().pfade_setzen(std::move(pfad), std::move(alt_pfad));
}

std::string hostprotokoll_pfad() { return prozessprotokoll().pfad(); }

void hostprotokoll_sichern() { prozessprotokoll().sichern(); }

namespace {

// The two targets are written one after the other with no common lock, so lines from different
// threads can appear in a different order in each.
void zeile_ausgeben(std::string_view text) {
    std::string mit_ende;
    mit_ende.reserve(text.size() + 1);
    mit_ende.append(text).push_back('\n');
    // One call, so lines of different threads do not interleave.
    std::fwrite(mit_ende.data(), 1, mit_ende.size(), stdout);
    std::fflush(stdout);
    prozessprotokoll().schreiben(text);
}

}  // namespace

void protokoll_zeile_v(const char* format, va_list args) { zeile_ausgeben(formatieren_v(format, args)); }

void protokoll_zeile(const char* format, ...) {
    va_list args;
    va_start(args, format);
    protokoll_zeile_v(format, args);
    va_end(args);
}

// The text is not used as a format, so a percent sign in it stays as it is.
void zugang_protokoll(const char* text) { zeile_ausgeben(c_text_lesen(text)); }

void ui_protokoll_weiter(const char* text) { zeile_ausgeben(c_text_lesen(text)); }

// ---- throttles -------------------------------------------------------------

long Drossel::zulassen(std::string_view adresse, int64_t jetzt) {
    // Gives -1 to hold the line back, else the number held back since the last report. Three
    // refusals inside the window make the next call after it return 3. The window runs from
    // zuletzt, which refused calls do not move, so a steady stream still gets a line through once
    // it has passed.
    std::lock_guard lock(sperre_);
    Platz* kandidat = nullptr;
    for (Platz& p : plaetze_) {
        if (p.belegt && adresse == p.adresse) {
            if (jetzt - p.zuletzt < FENSTER_S) {
                ++p.zurueck;
                return -1;
            }
            long n = p.zurueck;
            p.zuletzt = jetzt;
            p.zurueck = 0;
            return n;
        }
        // A slot with held-back lines is not given away, or their count would be lost. The search
        // goes on past a candidate, because the address may sit in a later slot.
        if (kandidat == nullptr && (!p.belegt || (p.zurueck == 0 && jetzt - p.zuletzt >= FENSTER_S)))
            kandidat = &p;
    }
    // No slot left: the line is held back and counted for the overflow summary, even if it is the
    // first from this address.
    if (kandidat == nullptr) {
        ++ueberlauf_;
        adresse_kopieren(ueberlauf_adresse_, adresse);
        return -1;
    }
    kandidat->belegt = true;
    adresse_kopieren(kandidat->adresse, adresse);
    kandidat->zuletzt = jetzt;
    kandidat->zurueck = 0;
    return 0;
}

void Drossel::zusammenfassen(int64_t jetzt, const std::function<void(const std::string&)>& zeile) {
    // Lines are collected under the lock and passed on after it, so the callback does not run with
    // sperre_ held.
    std::vector<std::string> zeilen;
    {
        std::lock_guard lock(sperre_);
        char text[256];
        for (Platz& p : plaetze_) {
            if (!p.belegt || p.zurueck == 0 || jetzt - p.zuletzt < FENSTER_S) continue;
            bool mit = p.adresse[0] != '\0';
            std::snprintf(text, sizeof text, "%s: %ld weitere%s%s seit der letzten Meldung", label_, p.zurueck,
                          mit ? " von " : "", mit ? p.adresse : "");
            zeilen.emplace_back(text);
            // The summary counts as a message: a new window starts, and if it passes quietly the
            // slot can go to another address.
            p.zuletzt = jetzt;
            p.zurueck = 0;
        }
        if (ueberlauf_ > 0 && jetzt - ueberlauf_zuletzt_ >= FENSTER_S) {
            std::snprintf(text, sizeof text,
                          "%s: %ld weitere von anderen Adressen seit der letzten Meldung, zuletzt von %s", label_,
                          ueberlauf_, ueberlauf_adresse_[0] ? ueberlauf_adresse_ : "?");
            zeilen.emplace_back(text);
            ueberlauf_ = 0;
            ueberlauf_zuletzt_ = jetzt;
        }
    }
    for (const auto& z : zeilen) zeile(z);
}

void protokoll_gedrosselt(Drosselart art, const char* adresse, const char* format, ...) {
    std::string_view adr = adresse ? adresse : "";
    long n = drossel(art).zulassen(adr, protokoll_sekunden());
    // Held-back lines return before any formatting is done.
    if (n < 0) return;
    va_list args;
    va_start(args, format);
    std::string text = formatieren_v(format, args);
    va_end(args);
    if (n == 0)
        zeile_ausgeben(text);
    else
        protokoll_zeile("%s - dazu %ld weitere%s seit der letzten Meldung", text.c_str(), n,
                        adr.empty() ? "" : " von dieser Adresse");
}

void drosseln_zusammenfassen() {
    // Needs repeated calls: without them a held-back count comes out only with the next admitted
    // line from the same address, and its slot stays taken. One reading of the clock serves all
    // throttles.
    int64_t jetzt = protokoll_sekunden();
    for (int i = 0; i < DROSSEL_ANZAHL; ++i)
        drossel(static_cast<Drosselart>(i)).zusammenfassen(jetzt, [](const std::string& z) { zeile_ausgeben(z); });
}

}  // namespace vx::host
