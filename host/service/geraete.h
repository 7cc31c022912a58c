// Known devices: viewers that once passed the access phase, remembered by
// their static public key in host-devices.txt (the file is the only state;
// every operation reads it afresh). A list that cannot be read is damaged:
// nobody counts as known and the file stays untouched until the user resets
// it. The old list authorized.txt is migrated once.
//
// host-devices.txt, at most 1 MiB, one device per line:
//   64 hex digits of the key, two spaces, yyyy-mm-dd, two spaces, name ("?"
//   when empty), line feed. Empty, blank and "#" lines are skipped; any
//   other line that does not parse damages the whole list; a repeated key
//   is ignored (the first line wins).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::host {

// One known device (also the record the menu bar copies out).
struct Geraeteeintrag {
    uint8_t schluessel[32];
    uint32_t geraete_id;
    char name[41];   // cleaned, at most 40 bytes, zero-terminated
    char datum[11];  // "yyyy-mm-dd"
};
static_assert(sizeof(Geraeteeintrag) == 88);

}  // namespace vx::host

// 1 known (name copied when name_out is not null), 0 unknown, -1 damaged list.
int vx_zugang_bekannt(const uint8_t schluessel[32], char name_out[41]);
// 0 added or already present, -1 damaged list or not written.
int vx_zugang_eintragen(const uint8_t schluessel[32], const char* name);
// The number of known devices (may exceed max), or -1 for a damaged list;
// up to max records are copied in file order.
int vx_zugang_geraete(vx::host::Geraeteeintrag* feld, int max);
// 0 removed (or not listed), -1 damaged list or not written.
int vx_zugang_geraet_entfernen(const uint8_t schluessel[32]);
// 0 or -1; a damaged list is never overwritten this way.
int vx_zugang_alle_entfernen();
// Moves a damaged list aside and starts an empty one; 0 also for a readable
// list (then nothing changes), -1 on failure.
int vx_zugang_liste_zuruecksetzen();
// Called after a removal with the key, or null after "remove all".
void vx_zugang_entfernt_setzen(void (*haken)(const uint8_t* schluessel));
// 1 migrated, 0 nothing to migrate, -1 failed (the next start tries again).
int vx_zugang_migrieren();

namespace vx::host {

// Parses the list; none when it is damaged.
std::optional<std::vector<Geraeteeintrag>> geraeteliste_lesen(std::string_view text);
std::string geraeteliste_schreiben(const std::vector<Geraeteeintrag>& liste);
// The devices of the old list, dated `datum`.
std::vector<Geraeteeintrag> alte_liste_lesen(std::string_view text, const char* datum);

struct GeraeteVorgabe {
    // The path of a file in the data folder; none when there is no folder.
    std::function<std::optional<std::string>(std::string_view name)> pfad;
    std::function<void()> zustand_geaendert;  // the menu bar refreshes
    std::function<std::time_t()> uhr;         // today's date and the reset's name
};

class BekannteGeraete {
public:
    explicit BekannteGeraete(GeraeteVorgabe vorgabe) : vorgabe_(std::move(vorgabe)) {}

    int bekannt(const uint8_t schluessel[32], char name_out[41]);
    int eintragen(const uint8_t schluessel[32], const char* name);
    int geraete(Geraeteeintrag* feld, int max);
    int entfernen(const uint8_t schluessel[32]);
    int alle_entfernen();
    int zuruecksetzen();
    int migrieren();
    void entfernt_setzen(std::function<void(const uint8_t*)> haken);

private:
    struct Liste {
        std::vector<Geraeteeintrag> eintraege;
        bool beschaedigt = false;
        std::string pfad;
    };
    // What runs after the list lock is released.
    struct Nachlauf {
        std::vector<std::string> zeilen;
        bool anzeige = false;
        bool haken = false;
        std::optional<std::vector<uint8_t>> haken_schluessel;
    };

    Liste lesen_gesperrt(Nachlauf& nach);
    // Runs arbeit(liste, nach) on the freshly read list under the lock, then
    // what it left for afterwards; its result.
    template <typename F>
    int mit_liste(F arbeit);
    int schreiben(const std::string& pfad, const std::vector<Geraeteeintrag>& liste);
    std::string heute();
    void ausfuehren(Nachlauf& nach);

    const GeraeteVorgabe vorgabe_;
    std::mutex sperre_;
    bool beschaedigt_ = false;
    std::function<void(const uint8_t*)> haken_;
};

// The host engine's list in the data folder.
BekannteGeraete& bekannte_geraete();

}  // namespace vx::host
