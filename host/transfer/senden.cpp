#include "host/transfer/senden.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "draht/draht.h"
#include "host/transfer/dateiprotokoll.h"
#include "host/transfer/sendeliste.h"
#include "host/transfer/wege.h"
#include "plattform/krypto.h"

namespace vx::host::transfer {

namespace {

constexpr int64_t SOCKET_RUECKSTAU_MAX = 131072;

// Send state under the send lock.
struct Sendestand {
    std::mutex sperre;
    std::condition_variable cv;
    uint32_t kennung = 0;
    uint64_t generation = 0;
    uint64_t gesendet = 0;
    uint64_t quittiert = 0;
    bool gesehen = false;
    uint64_t letzte_quittung_ms = 0;
    uint8_t gegenseite = 0;
    uint64_t groesster_rueckstand = 0;
};

Sendestand& sendestand() {
    static Sendestand* s = new Sendestand;
    return *s;
}

std::atomic<uint64_t> g_abbruch{0};
std::atomic<uint32_t> g_kennungen{0};
std::atomic<uint64_t> g_sendefrist_ms{30000};

uint32_t kennung_ziehen() {
    uint32_t k = g_kennungen.fetch_add(1) + 1;
    while (k == 0) k = g_kennungen.fetch_add(1) + 1;
    return k;
}

enum Warten : int { Los = 0, Abgebrochen = 1, Weg = 2, Zeitablauf = 3, Gegenseite = 4 };

int sendefenster_warten(uint64_t token, uint64_t generation, uint64_t& erlaubt, uint8_t& zustand) {
    if (token != g_abbruch.load()) return Abgebrochen;
    Sendestand& s = sendestand();
    for (;;) {
        const DateiWege w = wege();
        const uint64_t fenster = w.spielmodus && w.spielmodus() ? draht::SENDEFENSTER_SPIEL : draht::SENDEFENSTER;
        bool zeit_um = false;
        uint64_t offen = 0;
        {
            std::unique_lock lock(s.sperre);
            auto lesen = [&] {
                offen = s.gesendet - s.quittiert;
                zeit_um = monoton_ms() - s.letzte_quittung_ms >= g_sendefrist_ms.load();
            };
            lesen();
            if (s.gegenseite == 0 && offen >= fenster && !zeit_um) {
                s.cv.wait_for(lock, std::chrono::milliseconds(50));
                lesen();
            }
            if (s.gegenseite != 0) {
                zustand = s.gegenseite;
                return Gegenseite;
            }
        }
        if (zeit_um) return Zeitablauf;
        if (w.rest) {
            const int64_t r = w.rest(generation);
            if (r < 0) return Weg;
            if (offen < fenster && r <= SOCKET_RUECKSTAU_MAX) {
                erlaubt = fenster - offen;
                return Los;
            }
            if (offen < fenster) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } else if (offen < fenster) {
            erlaubt = fenster - offen;
            return Los;
        }
        if (token != g_abbruch.load()) return Abgebrochen;
    }
}

int schlussquittung_warten(uint64_t token, uint64_t generation, uint8_t& zustand) {
    Sendestand& s = sendestand();
    while (token == g_abbruch.load()) {
        {
            std::unique_lock lock(s.sperre);
            if (s.gegenseite == 0 && monoton_ms() - s.letzte_quittung_ms < g_sendefrist_ms.load())
                s.cv.wait_for(lock, std::chrono::milliseconds(50));
            if (s.gegenseite != 0) {
                zustand = s.gegenseite;
                return Gegenseite;
            }
            if (monoton_ms() - s.letzte_quittung_ms >= g_sendefrist_ms.load()) return Zeitablauf;
        }
        const DateiWege w = wege();
        if (w.rest && w.rest(generation) < 0) return Weg;
    }
    return Abgebrochen;
}

bool senden(uint64_t generation, uint8_t art, const uint8_t* b, size_t n) {
    const DateiWege w = wege();
    return w.senden && w.senden(generation, art, b, n) != 0;
}

// Opens a listed file without following links, checks it is still the one listed.
int datei_oeffnen(const VXDateiEintrag& e, std::string& fehler) {
    int fd = -1;
    const int flags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
    if (e.kette.empty()) {
        fd = ::open(e.oben.c_str(), flags);
    } else {
        int ordner = ::open(e.oben.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        for (size_t i = 0; ordner >= 0 && i + 1 < e.kette.size(); ++i) {
            const int n = ::openat(ordner, e.kette[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            const int err = errno;
            ::close(ordner);
            ordner = n;
            errno = err;
        }
        if (ordner >= 0) {
            fd = ::openat(ordner, e.kette.back().c_str(), flags);
            const int err = errno;
            ::close(ordner);
            errno = err;
        }
    }
    if (fd < 0) {
        fehler = std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        fehler = "keine Datei mehr";
    } else if (uint64_t(st.st_dev) != e.geraet || uint64_t(st.st_ino) != e.knoten) {
        fehler = "nicht mehr die aufgelistete Datei (seit dem Auflisten verlegt oder getauscht)";
    } else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        fehler = std::strerror(errno);
    } else {
        return fd;
    }
    ::close(fd);
    return -1;
}

struct Fehler {
    bool ende_erlaubt = false;
    uint8_t grund = 1;
    std::string text;
    uint8_t gegenseite = 0;
};

// The outcome of a window wait inside the loop as an error, or none to go on.
std::optional<Fehler> fensterfehler(int w, uint8_t zustand) {
    switch (w) {
        case Abgebrochen: return Fehler{true, 1, "neuer Inhalt in der Ablage"};
        case Weg: return Fehler{false, 0, "Zuschauer gewechselt oder weg"};
        case Zeitablauf:
            return Fehler{true, 3, "seit " + sekunden_text(double(g_sendefrist_ms.load()) / 1000) + " keine Quittung"};
        case Gegenseite: return Fehler{false, 0, "Gegenseite: " + zustand_text(zustand), zustand};
        default: return std::nullopt;
    }
}

// Sends every file's chunks; an error when the transfer cannot go on.
std::optional<Fehler> daten_senden(uint64_t token, uint64_t generation, uint32_t kennung,
                                   const std::vector<VXDateiEintrag>& liste) {
    std::unique_ptr<uint8_t[]> puffer(new (std::nothrow) uint8_t[draht::STUECK_MAX]);
    if (!puffer) return Fehler{true, 1, "kein Speicher"};
    struct Wischer {
        uint8_t* p;
        ~Wischer() { krypto::loeschen(p, draht::STUECK_MAX); }
    } wischer{puffer.get()};
    Sendestand& s = sendestand();
    for (size_t i = 0; i < liste.size(); ++i) {
        const VXDateiEintrag& e = liste[i];
        if (e.art != 0 || e.groesse == 0) continue;
        std::string text;
        const int fd = datei_oeffnen(e, text);
        if (fd < 0) return Fehler{true, 2, "Lesefehler bei " + e.quelle + ": " + text};
        struct Schliesser {
            int fd;
            ~Schliesser() { ::close(fd); }
        } schliesser{fd};
        for (uint64_t versatz = 0; versatz < e.groesse;) {
            uint64_t erlaubt = 0, gesendet = 0;
            uint8_t zustand = 0;
            {
                std::lock_guard lock(s.sperre);
                gesendet = s.gesendet;
            }
            const int w = sendefenster_warten(token, generation, erlaubt, zustand);
            if (auto f = fensterfehler(w, zustand)) return f;
            const size_t n = size_t(std::min<uint64_t>({e.groesse - versatz, erlaubt, draht::STUECK_DATEN_MAX}));
            size_t gelesen = 0;
            while (gelesen < n) {
                const ssize_t r = ::pread(fd, puffer.get() + draht::STUECK_KOPF + gelesen, n - gelesen, off_t(versatz + gelesen));
                if (r < 0 && errno == EINTR) continue;
                if (r < 0) return Fehler{true, 2, "Lesefehler bei " + e.quelle + ": " + std::strerror(errno)};
                if (r == 0) return Fehler{true, 2, "Lesefehler: " + e.quelle + " ist kuerzer als angekuendigt"};
                gelesen += size_t(r);
            }
            draht::stueckkopf_schreiben(puffer.get(), kennung, uint32_t(i), versatz);
            {
                std::lock_guard lock(s.sperre);
                s.gesendet = gesendet + n;
                s.groesster_rueckstand = std::max(s.groesster_rueckstand, s.gesendet - s.quittiert);
            }
            if (!senden(generation, draht::DATEI_STUECK, puffer.get(), n + draht::STUECK_KOPF))
                return Fehler{false, 0, "Zuschauer gewechselt oder weg"};
            versatz += n;
        }
    }
    return std::nullopt;
}

void dateien_senden(uint64_t generation, uint64_t token, std::vector<std::string> pfade, std::string zuschauer) {
    if (token != g_abbruch.load()) return;
    std::vector<VXDateiEintrag> liste;
    const auto gilt = [token] { return token == g_abbruch.load(); };
    if (sendeliste_bauen(pfade, gilt, liste) != Listenergebnis::Fertig) return;
    if (liste.empty()) {
        dateien_protokoll("Dateien: nichts zu senden");
        return;
    }
    const uint32_t kennung = kennung_ziehen();
    auto angebot = vx_datei_angebot_kodieren(kennung, liste);
    if (!angebot || angebot->size() > draht::ANGEBOT_MAX) {
        dateien_protokoll("Dateien: abgelehnt (Liste der Eintraege ueber 1 MiB) - nichts gesendet");
        return;
    }
    uint64_t gesamt = 0;
    for (const auto& e : liste) gesamt += e.art == 0 ? e.groesse : 0;
    Sendestand& s = sendestand();
    {
        std::lock_guard lock(s.sperre);
        s.kennung = kennung;
        s.generation = generation;
        s.gesendet = s.quittiert = 0;
        s.gegenseite = 0;
        s.gesehen = false;
        s.letzte_quittung_ms = monoton_ms();
    }
    auto ende = [&] {
        std::lock_guard lock(s.sperre);
        s.kennung = 0;
    };
    dateien_protokoll("Dateien: sende %lu Eintraege, %s an %s", (unsigned long)liste.size(), mb_text(gesamt).c_str(),
                      zuschauer.c_str());
    const auto start = std::chrono::steady_clock::now();
    uint64_t erlaubt = 0;
    uint8_t zustand = 0;
    const int w = sendefenster_warten(token, generation, erlaubt, zustand);
    const char* vorher = nullptr;
    std::string text;
    if (w == Abgebrochen) vorher = "neuer Inhalt in der Ablage";
    if (w == Weg || (w == Los && !senden(generation, draht::DATEI_ANGEBOT, angebot->data(), angebot->size())))
        vorher = "Zuschauer gewechselt oder weg";
    if (w == Zeitablauf)
        text = "seit " + sekunden_text(double(g_sendefrist_ms.load()) / 1000) + " Sendepuffer ueber 128 KiB";
    if (w == Gegenseite) text = "Gegenseite: " + zustand_text(zustand);
    if (vorher) text = vorher;
    if (!text.empty()) {
        dateien_protokoll("Dateien: abgebrochen (%s)", text.c_str());
        return ende();
    }

    if (auto f = daten_senden(token, generation, kennung, liste)) {
        if (f->ende_erlaubt) {
            const auto e = draht::ende_kodieren(kennung, f->grund);
            senden(generation, draht::DATEI_ENDE, e.data(), e.size());
        }
        const bool abgelehnt = f->gegenseite >= 2 && f->gegenseite <= 4;
        dateien_protokoll("Dateien: %s (%s)", abgelehnt ? "abgelehnt" : "abgebrochen", f->text.c_str());
        return ende();
    }
    const auto e = draht::ende_kodieren(kennung, 0);
    if (!senden(generation, draht::DATEI_ENDE, e.data(), e.size())) {
        dateien_protokoll("Dateien: abgebrochen (Zuschauer gewechselt oder weg)");
        return ende();
    }
    const int r = schlussquittung_warten(token, generation, zustand);
    const double sekunden = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (r == Gegenseite && zustand == uint8_t(draht::Quittungszustand::Fertig)) {
        dateien_protokoll("Dateien: gesendet und quittiert (%s in %s)", mb_text(gesamt).c_str(),
                          sekunden_text(sekunden).c_str());
    } else if (r == Gegenseite) {
        dateien_protokoll("Dateien: %s (Gegenseite: %s)", zustand >= 2 && zustand <= 4 ? "abgelehnt" : "abgebrochen",
                          zustand_text(zustand).c_str());
    } else if (r == Weg) {
        dateien_protokoll("Dateien: abgebrochen (Zuschauer gewechselt oder weg)");
    } else if (r == Zeitablauf) {
        dateien_protokoll("Dateien: abgebrochen (seit %s keine Quittung nach dem Ende)",
                          sekunden_text(double(g_sendefrist_ms.load()) / 1000).c_str());
    } else {
        dateien_protokoll("Dateien: abgebrochen (neuer Inhalt in der Ablage, vor der letzten Quittung)");
    }
    ende();
}

}  // namespace

void senden_wecken() { sendestand().cv.notify_all(); }
void senden_frist_setzen(uint64_t frist_ms) { g_sendefrist_ms.store(frist_ms); }
uint64_t groesster_rueckstand() {
    std::lock_guard lock(sendestand().sperre);
    return sendestand().groesster_rueckstand;
}

}  // namespace vx::host::transfer

using namespace vx::host::transfer;

void vx_senden_starten(uint64_t generation, const std::vector<std::string>& pfade, const char* zuschauer) {
    auto* q = sendeschlange();
    if (!q || pfade.empty()) return;
    const uint64_t token = g_abbruch.fetch_add(1) + 1;
    senden_wecken();
    q->asynchron([generation, token, pfade, text = std::string(zuschauer ? zuschauer : "?")] {
        dateien_senden(generation, token, pfade, text);
    });
}

void vx_senden_abbrechen() {
    g_abbruch.fetch_add(1);
    senden_wecken();
}

void vx_senden_quittung(uint64_t generation, const uint8_t* nutzlast, size_t laenge) {
    if (nutzlast == nullptr) return;
    auto q = vx::draht::quittung_lesen(vx::ByteSpan(nutzlast, laenge));
    if (!q) return;
    Sendestand& s = sendestand();
    {
        std::lock_guard lock(s.sperre);
        if (s.kennung == 0 || q->kennung != s.kennung || generation != s.generation) return;
        const uint64_t c = std::min(q->empfangen, s.gesendet);
        if (!s.gesehen || c > s.quittiert) {
            s.gesehen = true;
            s.quittiert = std::max(s.quittiert, c);
            s.letzte_quittung_ms = monoton_ms();
        }
        if (q->zustand != 0 && s.gegenseite == 0) s.gegenseite = q->zustand;
    }
    s.cv.notify_all();
}
