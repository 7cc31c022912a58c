/*
 * Makes an encoder call by running its block straight on the caller's thread, so the status is
 * ready when the call returns. It also words how long ago a picture was submitted, and keeps one
 * process-wide table of sessions left behind. That table is filled here, searched by session
 * number in the output callback, and shared through atomics without a lock.
 */
#include "host/capture/encoderaufruf.h"

#include <chrono>
#include <cstdarg>
#include <ctime>

#include "host/service/protokoll.h"

namespace vx::host {

bool encoder_aufruf(const char*, const std::function<int32_t()>& block, int32_t* status) {
    int32_t s = block();
    if (status) *status = s;
    return true;
}

void encoder_alarm(const char*, int32_t, uint64_t) {}

uint64_t verzoegerung(uint64_t, uint64_t) { return 0; }

std::string abgabe_text(const char* was, uint64_t abgabe_us, uint64_t jetzt_us) {
    auto jetzt = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(jetzt);
    std::tm lokal{};
    localtime_r(&t, &lokal);
    int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(jetzt.time_since_epoch()).count() % 1000);
    char uhr[96];
    std::snprintf(uhr, sizeof uhr, "%04d-%02d-%02d %02d:%02d:%02d.%03d", lokal.tm_year + 1900, lokal.tm_mon + 1,
                  lokal.tm_mday, lokal.tm_hour, lokal.tm_min, lokal.tm_sec, ms);
    char text[256];
    // Zero counts as unknown, and a submission later than now is kept out because the unsigned
    // subtraction would wrap. Submitted at 1000000 and asked at 1012500 gives 12.5 ms.
    if (abgabe_us != 0 && abgabe_us <= jetzt_us)
        std::snprintf(text, sizeof text, "%s vor %.1f ms abgegeben, %s", was, double(jetzt_us - abgabe_us) / 1000.0, uhr);
    else
        std::snprintf(text, sizeof text, "%s: Abgabe unbekannt, %s", was, uhr);
    return text;
}

Zurueckgelassen& zurueckgelassen() {
    static Zurueckgelassen z;
    return z;
}

int32_t zuruecklassen(uint64_t sitzungsnummer, uint64_t jetzt_us) {
    Zurueckgelassen& z = zurueckgelassen();
    int32_t k = z.anzahl.fetch_add(1);
    // The ninth session gets k = 8: it is counted but has no slot.
    if (k >= 0 && k < int32_t(z.plaetze.size())) {
        z.plaetze[size_t(k)].sitzung.store(sitzungsnummer);
        z.plaetze[size_t(k)].zeit_us.store(jetzt_us);
        z.plaetze[size_t(k)].gemeldet.store(0);
    }
    return k + 1;
}

void protokoll_zeile_sichern(const char* format, ...) {
    va_list args;
    va_start(args, format);
    protokoll_zeile_v(format, args);
    va_end(args);
}

}  // namespace vx::host
