// One frame of the viewer window's interface: choose the page from the
// application's state, gather what the page shows (copied out of the shared
// state one lock at a time), draw it, draw the hints that belong to no page,
// keep the scroll offsets inside their lists, and return what was clicked.
// The frame keeps nothing itself: what must outlive a frame lives in the
// application's `Fensterstand`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/kern/einstellungen.h"
#include "src/oberflaeche/erststart_seite.h"
#include "src/oberflaeche/leinwand.h"
#include "src/oberflaeche/meldungsbox.h"
#include "src/oberflaeche/passwortdialog.h"
#include "src/oberflaeche/schriften.h"
#include "src/oberflaeche/sitzungsmenue.h"
#include "src/oberflaeche/startseite.h"
#include "src/oberflaeche/statistikwerte.h"
#include "src/oberflaeche/texte.h"
#include "src/oberflaeche/updates_seite.h"
#include "src/oberflaeche/vor_anmeldung_seite.h"
#include "src/verbindung/discovery.h"
#include "src/verbindung/hosts.h"
#include "src/verbindung/meldung.h"
#include "src/verbindung/sitzungsstand.h"

namespace vx {

// The controller's stand-ins carry the same names until they give way to
// these; the inner namespace keeps the two apart at link time.
namespace seiten {
enum class Seite : uint8_t { Start, Sitzung, VorAnmeldung, Updates, Erststart };
}  // namespace seiten
using seiten::Seite;

namespace seiten {
// The result of one frame; each field is filled by at most one page.
struct OberflaechenAktionen {
    PasswortAktion dialog;
    std::optional<ErststartAktion> erststart;
    std::optional<SitzungsmenueAktion> menue;
    std::optional<StartAktion> startseite;
    VorAnmeldungAktion vor_anmeldung;
    bool trennen = false;
    UpdatesAktion updates = UpdatesAktion::Keine;
};
}  // namespace seiten
using seiten::OberflaechenAktionen;

// A notice of the application with the instant it was set.
struct AppHinweis {
    Meldung meldung;
    Zeitpunkt seit{};
};

// The application's fields that the frame reads and writes.
struct Fensterstand {
    Seite seite = Seite::Start;
    std::optional<Erststartstand> erststart_stand;
    Oberflaeche oberflaeche;
    const Sprache* sprache = &sprache_englisch();
    bool prozessorbild = false;  // the processor path holds a picture of this session
    bool bild_gezeigt = false;   // the graphics presenter has shown one
    bool menue_offen = false;
    uint8_t menue_reiter = 0;
    bool statistik_an = false;
    std::optional<Zeitpunkt> hdr_tafel_seit;
    bool maus_gefangen = false;
    std::optional<Zeitpunkt> maus_hinweis_seit;
    bool kein_ton = false;
    uint8_t tastenstatus = 0;
    std::optional<Zeitpunkt> tastenstatus_seit;
    std::optional<Zeitpunkt> esc_seit;
    bool esc_erledigt = false;
    uint64_t listen_versatz = 0;
    uint64_t text_versatz = 0;
    bool text_folgen = false;
    std::optional<uint32_t> gemerkter_versuch;
    std::string passwort;
    size_t schreibmarke = 0;
    bool passwort_zeigen = false;
    std::string adresse;              // the typed address
    std::optional<uint32_t> ziel_id;  // the connection was started by this device ID
    std::optional<AppHinweis> hinweis;
    std::optional<Zeitpunkt> anmeldung_gefragt;  // login-item cache
    AutostartStand anmeldung = AutostartStand::Aus;
    bool sprachliste_offen = false;
    std::vector<HostEintrag> bekannte_hosts;  // refreshed by Seitendienste::bekannte_hosts_laden
    UpdateStand updates;
    VorAnmeldungStand vor_anmeldung;
};

struct Ruhezustand {
    bool an = false;
    std::optional<std::string> hinweis;  // PreventSleepRefused with its code
};

// The keyboard options and the emergency-exit shortcut as the Shortcuts
// tab shows them.
struct Tastenwerte {
    bool systemtasten = true, strg_cmd_tauschen = false;  // the current host's two options
    bool gespeichert = false;        // they come from the host's own settings entry
    uint8_t tastaturtyp = 255;       // the current host's keyboard type, 255 automatic
    uint8_t tastaturtyp_hier = 0;    // this computer's keyboard: 0 ANSI, 1 ISO, 2 JIS
    bool tastaturfrage = false;      // waiting to be told this computer's keyboard type
    uint32_t notausgang = 0x60029;   // modifier bits << 16 | HID usage
    bool notausgang_aufnahme = false;
    uint8_t tapstatus = 255;         // 255 while the tap reported nothing
};

struct Hostrolle {
    bool freigabe_laeuft = false;
    bool id_bekannt = false;
    uint32_t eigene_id = 0;
};

// What the frame asks of the rest of the application. The defaults answer
// "absent"; the controller overrides what it has, tests fake the rest.
class Seitendienste {
public:
    virtual ~Seitendienste() = default;

    virtual Zeitpunkt jetzt() { return std::chrono::steady_clock::now(); }
    virtual const Einstellungen& einstellungen() {
        static const Einstellungen standard;
        return standard;
    }
    // Shared state; the frame locks each one alone and briefly.
    virtual Sitzungsstand* sitzung() { return nullptr; }
    virtual Geraeteliste* geraeteliste() { return nullptr; }

    // Reloads Fensterstand::bekannte_hosts when the session reported a change.
    virtual void bekannte_hosts_laden(Fensterstand&) {}
    virtual std::string geraetename() { return {}; }
    virtual Ruhezustand ruhezustand() { return {}; }
    // The platform's login-item state: 0 not installed, 1 off, 2 on, 3 waiting for approval.
    virtual int anmeldung_stand() { return 1; }
    virtual bool menueleiste_steht() { return false; }
    virtual std::optional<Hostrolle> hostrolle() { return std::nullopt; }
    // The window's own figures for the statistics panel.
    virtual Fensterwerte fensterwerte() { return {}; }
    // The benchmark's selection and the view of its last run.
    virtual BenchmarkPlan benchmark_wahl() { return benchmark_plan(5, true); }
    virtual std::optional<BenchmarkAnsicht> benchmark_ansicht() { return std::nullopt; }
    virtual Tastenwerte tastenwerte() { return {}; }
    // The stream settings the menu shows, given those in force at the host
    // (none before the host reported any): a change not yet sent, else one
    // sent moments ago that the host has not confirmed, else the host's.
    virtual std::optional<Stromwunsch> stromwunsch(const std::optional<Stromwunsch>& in_kraft) { return in_kraft; }
};

OberflaechenAktionen oberflaeche_zeichnen(Fensterstand& app, Seitendienste& dienste, Leinwand& l, int32_t w,
                                          int32_t h);

// Whether at most n whole seconds have passed since `seit`; an instant in the
// future counts as fresh.
bool innerhalb(Zeitpunkt seit, Zeitpunkt jetzt, int64_t n);

// The text of the message box over the host's picture: the host's state
// (the session's status key) while it reports one; else, while the
// connection is down, the session's notice of why, so that a lost host
// does not look like a still screen. None otherwise. The caller holds the
// session lock.
std::optional<std::string> meldungsbox_text(const Sitzungsstand& s, const Sprache& sprache);

// A screen change the user asked for fewer than 5 whole seconds ago that
// the host has not settled yet. The caller holds the session lock.
bool bildschirmwechsel_laeuft(const Sitzungsstand& s, Zeitpunkt jetzt);

// The switching hint of the session page: a codec change at most 4 whole
// seconds old, else a screen change as above. The caller holds the
// session lock.
std::optional<TextKennung> umschalt_hinweis(const Sitzungsstand& s, Zeitpunkt jetzt);

// The opacity of the HDR panel t milliseconds after it was called up;
// nothing once it has faded out (3 s).
std::optional<uint32_t> hdr_deckkraft(int64_t t_ms);

// The target text of the status panel: "ID 012 345 678" or the typed address.
std::string zieltext(const Sprache& sprache, std::optional<uint32_t> ziel_id, std::string_view adresse);

// The notice of the application while it is at most 5 whole seconds old:
// amber for AutostartFailed and DesktopShortcutFailed, cyan otherwise.
StartHinweis start_hinweis(const std::optional<AppHinweis>& hinweis, const Sprache& sprache, Zeitpunkt jetzt);

}  // namespace vx
