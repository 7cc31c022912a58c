/*
 * Stores log lines per channel in memory and writes those of even channels to a file as well.
 * Threads share one state object with separate mutexes for the channel map, each channel's list,
 * the file and the forwarding targets, so slow file output does not hold up a fetch.
 * protokoll_verteilen sits on top: it picks the channels from the registered targets and passes
 * the line to protokoll_schreiben.
 */
#include "src/kern/protokoll.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "src/kern/datenordner.h"

namespace vx {

namespace {

struct Kanal {
    std::mutex sperre;
    std::vector<std::string> zeilen;
};

// Process-wide log state. Never destroyed: detached threads may log while
// the process exits.
struct Protokollstand {
    std::mutex kanaele_sperre;  // guards the map only, not the lists
    std::map<uint32_t, std::unique_ptr<Kanal>> kanaele;

    std::mutex datei_sperre;
    int datei = -1;

    std::mutex ziele_sperre;
    std::vector<Weiterleitungsziel> ziele;
};

Protokollstand& stand() {
    static Protokollstand* s = new Protokollstand;
    return *s;
}

// The map's mutex is released on return, yet the reference stays good: channels are held by
// pointer and no code here removes one.
Kanal& kanal_holen(uint32_t nummer) {
    auto& s = stand();
    std::lock_guard lock(s.kanaele_sperre);
    auto& k = s.kanaele[nummer];
    if (!k) k = std::make_unique<Kanal>();
    return *k;
}

}  // namespace

void protokolldatei_schreiben(std::string_view text) {
    auto& s = stand();
    std::lock_guard lock(s.datei_sperre);
    // Opened by the first line and then kept open, so O_TRUNC empties the file just once. After a
    // failure datei stays -1 and the next line tries again.
    if (s.datei < 0) {
        auto pfad = ablagepfad_bilden("protokoll.txt");
        if (!pfad) return;
        s.datei = ::open(pfad->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (s.datei < 0) return;
    }
    std::string zeile;
    zeile.reserve(text.size() + 1);
    zeile.append(text);
    zeile += '\n';
    size_t geschrieben = 0;
    // write may take only part of the line, so the rest is sent in further rounds; the mutex held
    // throughout keeps lines of different threads from mixing.
    while (geschrieben < zeile.size()) {
        const ssize_t n = ::write(s.datei, zeile.data() + geschrieben, zeile.size() - geschrieben);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // logging never fails visibly
        geschrieben += static_cast<size_t>(n);
    }
}

void protokoll_schreiben(uint32_t kanal, std::string text) {
    if (kanal % 2 == 0) protokolldatei_schreiben(text);
    Kanal& k = kanal_holen(kanal);
    std::lock_guard lock(k.sperre);
    // The list keeps the oldest lines until someone fetches it.
    if (k.zeilen.size() < PROTOKOLL_ZEILEN_JE_KANAL) k.zeilen.push_back(std::move(text));
}

std::vector<std::string> protokoll_abholen() {
    Kanal& k = kanal_holen(0);
    std::lock_guard lock(k.sperre);
    std::vector<std::string> aus;
    aus.swap(k.zeilen);
    return aus;
}

void weiterleitungsziele_setzen(std::vector<Weiterleitungsziel> ziele) {
    if (ziele.size() > 2) ziele.resize(2);
    auto& s = stand();
    std::lock_guard lock(s.ziele_sperre);
    s.ziele = std::move(ziele);
}

std::vector<Weiterleitungsziel> protokollziele_lesen() {
    auto& s = stand();
    std::lock_guard lock(s.ziele_sperre);
    return s.ziele;
}

void protokoll_verteilen(std::string text) {
    std::vector<uint32_t> kanaele;
    // The checks run outside the registry's mutex: they may take the
    // forwarding's own locks.
    for (const auto& ziel : protokollziele_lesen()) {
        // An empty function is skipped, as calling it would throw.
        if (ziel.aktuell && ziel.aktuell()) kanaele.push_back(ziel.kanal);
    }
    if (kanaele.empty()) {
        protokoll_schreiben(0, std::move(text));
        return;
    }
    for (size_t i = 0; i + 1 < kanaele.size(); ++i) protokoll_schreiben(kanaele[i], text);
    protokoll_schreiben(kanaele.back(), std::move(text));
}

}  // namespace vx
