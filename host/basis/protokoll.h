// The host engine's log: every line to standard output and to the host log
// file, which starts anew after 8 MiB with the previous file kept under the
// ".alt" name. Lines a peer can provoke go through a throttle record: one
// line per address and kind every 10 s, with summaries of what was held back.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace vx::host {

// One log line, printf-style; no time stamp or prefix is added.
void protokoll_zeile(const char* format, ...) __attribute__((format(printf, 1, 2)));
void protokoll_zeile_v(const char* format, va_list args);

// A four-character code (pixel format, codec) as its four letters.
inline std::string vierzeichen_text(uint32_t f) {
    return std::string{char(f >> 24), char(f >> 16), char(f >> 8), char(f)};
}

// Opens the log file once per process. Until then lines go to standard
// output only.
void hostprotokoll_oeffnen();
// Names the log file and its previous file; ignored once the file is open.
void hostprotokoll_pfade_setzen(std::string pfad, std::string alt_pfad);
// The current log path (empty while none is named).
std::string hostprotokoll_pfad();
// The process log to disk now.
void hostprotokoll_sichern();

// Log sinks for C strings from access control and the menu bar: UTF-8, else
// read as Mac Roman; null writes an empty line.
void zugang_protokoll(const char* text);
void ui_protokoll_weiter(const char* text);
// A C string as UTF-8: unchanged when valid, else read as Mac Roman.
std::string c_text_lesen(const char* text);

// The thirteen throttle records, in the order the summary visits them.
enum class Drosselart : uint8_t {
    BildkanalHandschlag,
    GeraetelisteBeschaedigt,
    ZugangNoetig,
    ZugangKeinPlatz,
    ZugangPasswortFalsch,
    ZugangAbgebrochen,
    ZugangFristAbgelaufen,
    ZulassenFenster,
    EigenerSchluessel,
    EingabeKeinBildkanal,
    EingabeHandschlag,
    EingabeAndereGegenstelle,
    TonVerworfen,
};
inline constexpr int DROSSEL_ANZAHL = 13;

// A throttled line: at most one per address and kind every 10 s; the next
// line after a pause says how many were held back. Null address = none.
void protokoll_gedrosselt(Drosselart art, const char* adresse, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Summaries of held-back lines of every record (the 5 s statistics tick).
void drosseln_zusammenfassen();

// Whole seconds of the monotonic clock, used by the throttles. A test may
// replace the clock; null restores the real one.
using Sekundenuhr = int64_t (*)();
void protokoll_uhr_setzen(Sekundenuhr uhr);
int64_t protokoll_sekunden();

// One throttle record: four address slots and an overflow count. Times are
// whole seconds; the caller passes them, so the logic runs on any clock.
class Drossel {
public:
    static constexpr int PLAETZE = 4;
    static constexpr int64_t FENSTER_S = 10;

    explicit Drossel(const char* label) : label_(label) {}
    Drossel(const Drossel&) = delete;
    Drossel& operator=(const Drossel&) = delete;

    const char* label() const { return label_; }
    // -1: hold the line back. Otherwise write it, mentioning n >= 0 lines
    // held back for this address since its previous line.
    long zulassen(std::string_view adresse, int64_t jetzt);
    // Summary lines of slots whose held-back lines are due.
    void zusammenfassen(int64_t jetzt, const std::function<void(const std::string&)>& zeile);

private:
    struct Platz {
        bool belegt = false;
        char adresse[16] = {};
        int64_t zuletzt = 0;
        long zurueck = 0;
    };
    static constexpr int64_t NIE = INT64_MIN / 2;

    const char* label_;
    std::mutex sperre_;
    Platz plaetze_[PLAETZE];
    int64_t ueberlauf_zuletzt_ = NIE;
    long ueberlauf_ = 0;
    char ueberlauf_adresse_[16] = {};
};

// The log file with its rotation; the process keeps one (see above), tests
// may make their own.
class Hostprotokoll {
public:
    static constexpr int64_t GRENZE = 8 * 1024 * 1024;

    Hostprotokoll() = default;
    ~Hostprotokoll();
    Hostprotokoll(const Hostprotokoll&) = delete;
    Hostprotokoll& operator=(const Hostprotokoll&) = delete;

    void pfade_setzen(std::string pfad, std::string alt_pfad);
    std::string pfad() const;
    // Opens the log path for appending unless a file is open already.
    void oeffnen();
    bool offen() const;
    // Writes one line (without its newline) to the file, rotating first.
    void schreiben(std::string_view zeile);
    // Flushes the file to disk (a line that must survive a hang).
    void sichern();

private:
    void drehen();
    void roh_schreiben(std::string_view text);

    mutable std::mutex sperre_;
    int fd_ = -1;
    int64_t bytes_ = 0;
    std::string pfad_;
    std::string alt_pfad_;
};

}  // namespace vx::host
