/*
 * Writes the received stream and the timing lines to plain files and keeps failures away from the
 * caller: they are logged or ignored, not returned. In both classes fd_ is -1 while no file is
 * open, and the writing methods then return at once. Opening and complete writing go through the
 * same two helpers.
 */
#include "src/verbindung/mitschnitt.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plattform/utf8.h"
#include "src/kern/protokoll.h"

namespace vx {

namespace {

// Room for many lines: 18 values of at most 20 characters, 17 commas and the line end make 378
// bytes.
constexpr size_t ZEITPUFFER = 8192;

// fehler may be null, in which case the reason is dropped and only the -1 tells of the failure.
int anlegen(const std::string& pfad, std::string* fehler) {
    // No following of a link planted at the name.
    const int fd = ::open(pfad.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0 && fehler) *fehler = std::strerror(errno);
    return fd;
}

// write may take only part of the data, so the loop goes on from where it stopped. A result of 0
// counts as failure, since repeating it might never end.
bool alles_schreiben(int fd, const uint8_t* daten, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, daten, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        daten += w;
        n -= size_t(w);
    }
    return true;
}

}  // namespace

int mitschnitt_oeffnen(const std::string& pfad, std::string* fehler) { return anlegen(pfad, fehler); }
int zeitdatei_oeffnen(const std::string& pfad) { return anlegen(pfad, nullptr); }

std::optional<std::string> mitschnitt_pfad(std::span<const std::string> a) {
    for (size_t i = 0; i < a.size(); ++i) {
        if (!utf8_gueltig(a[i])) continue;
        if (a[i] == "--mitschnitt") {
            // The first flag decides: with its value absent or not UTF-8, later arguments are not
            // searched.
            if (i + 1 < a.size() && utf8_gueltig(a[i + 1])) return a[i + 1];
            return std::nullopt;
        }
    }
    return std::nullopt;
}

Mitschnitt::~Mitschnitt() { schliessen(); }

void Mitschnitt::beginnen(const std::string& pfad) {
    // Stays the stem for later names, so suffixes do not pile up: "a" becomes "a-k2.h264" and then
    // "a-k3.hevc".
    grundpfad_ = pfad;
    std::string fehler;
    fd_ = mitschnitt_oeffnen(pfad, &fehler);
    laeuft_ = false;
    if (fd_ >= 0)
        protokoll_schreiben(0, "Mitschnitt nach " + pfad);
    else
        protokoll_schreiben(0, "Mitschnitt nach " + pfad + " nicht moeglich: " + fehler);
}

void Mitschnitt::codecwechsel(uint8_t kandidat, bool h264) {
    if (fd_ < 0) return;
    const std::string pfad = grundpfad_ + "-k" + std::to_string(kandidat) + (h264 ? ".h264" : ".hevc");
    std::string fehler;
    // Opened before the old file is closed: on failure fd_ and laeuft_ are untouched and payloads
    // keep going to the old file.
    const int neu = mitschnitt_oeffnen(pfad, &fehler);
    if (neu < 0) {
        protokoll_schreiben(0, "Mitschnitt nach " + pfad + " nicht moeglich: " + fehler);
        return;
    }
    protokoll_schreiben(0, "Mitschnitt nach " + pfad + " (Codecwechsel)");
    ::close(fd_);
    fd_ = neu;
    // Makes schreiben drop pictures until the next key picture, because a decoder cannot start a
    // file in between.
    laeuft_ = false;
}

void Mitschnitt::schreiben(ByteSpan nutzlast, bool schluesselbild) {
    if (fd_ < 0) return;
    if (!laeuft_ && !schluesselbild) return;
    laeuft_ = true;
    if (!alles_schreiben(fd_, nutzlast.data(), nutzlast.size())) {
        protokoll_schreiben(0, "Mitschnitt: Schreiben fehlgeschlagen, beendet");
        // Sets fd_ to -1, so later payloads return early and the failure is logged once.
        schliessen();
    }
}

void Mitschnitt::schliessen() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second call harmless; the destructor would otherwise close a number that may belong
    // to another file by then.
    fd_ = -1;
    laeuft_ = false;
}

Zeitdatei::~Zeitdatei() { schliessen(); }

void Zeitdatei::aus_umgebung_oeffnen() {
    const char* pfad = std::getenv("VX_BILDZEITEN");
    // An unset and an empty variable both leave the timing file off.
    if (pfad && *pfad) oeffnen(pfad);
}

void Zeitdatei::oeffnen(const std::string& pfad) {
    schliessen();
    fd_ = zeitdatei_oeffnen(pfad);
    if (fd_ < 0) return;
    puffer_.reserve(ZEITPUFFER);
    puffer_.assign(ZEITDATEI_KOPF, ZEITDATEI_KOPF + std::strlen(ZEITDATEI_KOPF));
    puffer_.push_back('\n');
    leeren();
}

void Zeitdatei::zeile(std::span<const int64_t, 18> werte) {
    if (fd_ < 0) return;
    // The longest int64_t takes 20 characters; with comma and terminating zero that is 22 of the
    // 24 bytes.
    char zahl[24];
    for (size_t i = 0; i < werte.size(); ++i) {
        const int n = std::snprintf(zahl, sizeof zahl, i == 0 ? "%lld" : ",%lld", static_cast<long long>(werte[i]));
        puffer_.insert(puffer_.end(), zahl, zahl + n);
    }
    puffer_.push_back('\n');
    leeren();
}

void Zeitdatei::leeren() {
    (void)alles_schreiben(fd_, reinterpret_cast<const uint8_t*>(puffer_.data()), puffer_.size());
    // Cleared even after a failed write, so a lost line is not repeated and the buffer does not
    // grow.
    puffer_.clear();
}

void Zeitdatei::schliessen() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    puffer_.clear();
}

}  // namespace vx
