// Allow requests: the queue between the connection threads in the access
// phase and the host's allow window. At most 8 requests wait at once; the
// interface is handed one open request at a time, the oldest first.
//
// A request's life: filed (open, -1) -> answered (1 allowed or 0 refused)
// -> withdrawn by its connection, which also happens unanswered when the
// phase ends in any other way (the viewer gave up, its time ran out).
// Only 1 admits.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

inline constexpr int ANFRAGE_OFFEN = -1;
inline constexpr int ANFRAGE_ABGELEHNT = 0;
inline constexpr int ANFRAGE_ERLAUBT = 1;
inline constexpr int ANFRAGE_UNBEKANNT = -2;

// Files a request in the first free slot; its number, 0 when all 8 are taken.
// wake_fd: write end of the waiting connection's non-blocking pipe, or -1.
uint64_t vx_zugang_anfrage_stellen(const char* name, uint32_t geraete_id, uint32_t code, int weck_fd);
// -1 open, 0 refused, 1 allowed, -2 no such request (also for 0).
int vx_zugang_anfrage_stand(uint64_t nr);
// Withdraws a request; unknown numbers are ignored.
void vx_zugang_anfrage_zurueckziehen(uint64_t nr);
// The interface's answer (non-zero: allowed); ignored for unknown or already
// answered requests.
void vx_zugang_entscheiden(uint64_t nr, int erlaubt);

namespace vx::host {

// How the table reaches the interface; both calls only post work, so they
// are made inside the table's lock.
struct AnfrageAnzeige {
    std::function<void(uint64_t nr, const char* name, uint32_t geraete_id, uint32_t code)> zeigen;
    std::function<void(uint64_t nr)> zurueck;
};

class Anfragetabelle {
public:
    static constexpr int PLAETZE = 8;

    explicit Anfragetabelle(AnfrageAnzeige anzeige) : anzeige_(std::move(anzeige)) {}

    uint64_t stellen(const char* name, uint32_t geraete_id, uint32_t code, int weck_fd);
    int stand(uint64_t nr);
    void zurueckziehen(uint64_t nr);
    void entscheiden(uint64_t nr, int erlaubt);

private:
    struct Anfrageplatz {
        uint64_t nr = 0;  // 0: free
        char name[41] = {};
        uint32_t geraete_id = 0;
        uint32_t code = 0;
        int weck_fd = -1;
        int antwort = ANFRAGE_OFFEN;
        bool gezeigt = false;
    };

    Anfrageplatz* finden(uint64_t nr);
    void naechste_zeigen();

    const AnfrageAnzeige anzeige_;
    std::mutex sperre_;
    Anfrageplatz plaetze_[PLAETZE];
    uint64_t letzte_nr_ = 0;
};

// The host engine's table, wired to the menu bar.
Anfragetabelle& anfragetabelle();

}  // namespace vx::host
