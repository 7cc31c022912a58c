// `App`: the viewer application's one object. The window loop owns it on
// the main thread; every other thread reaches it only by posting an
// `AppEreignis`.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plattform/fensterschale.h"
#include "src/anzeige/neuzeichnen.h"
#include "src/kern/einstellungen.h"
#include "src/kern/start.h"
#include "src/oberflaeche/seitenrahmen.h"
#include "src/steuerung/ereignisse.h"
#include "src/steuerung/ruhezustand.h"
#include "src/steuerung/statistik.h"
#include "src/steuerung/tastentap.h"
#include "src/steuerung/updatetakt.h"
#include "src/steuerung/updatewache.h"
#include "src/steuerung/zeigerbild.h"
#include "src/verbindung/discovery.h"
#include "src/verbindung/eingabekanal.h"
#include "src/verbindung/hosts.h"
#include "src/verbindung/benchmark.h"
#include "src/verbindung/bildtakt.h"
#include "src/verbindung/sitzungsstand.h"
#include "src/verbindung/verweilliste.h"
#include "src/verbindung/wuensche.h"

namespace vx {

class Leerlaufpruefung;

using Augenblick = std::chrono::steady_clock::time_point;

// The engine's start made ready on a thread of its own (the codec probe
// takes seconds): its result once it is done.
struct Startvorbereitung {
    std::atomic<bool> fertig{false};
    std::atomic<int> ergebnis{0};
};

// The host role: the engine's argument vector and the sharing marks.
struct FreigabeStand {
    std::vector<std::string> argumente;
    bool serve = false;  // asked for on the command line: a host that cannot start ends the program
    bool gewuenscht = false;
    bool einrichtung_versucht = false;
    bool eingerichtet = false;
    bool an = false;
    // While the start is made ready; sharing starts when it is done.
    std::shared_ptr<Startvorbereitung> vorbereitung;
    std::function<void()> wecken;  // wakes the window loop from another thread
};

// What the window last told the host about its screen.
struct Bildschirmbericht {
    std::optional<std::chrono::steady_clock::time_point> zuletzt;
    std::pair<int, int> fenstergroesse{0, 0};
    std::optional<std::string> schirm_text, monitor_text;  // as last logged
    std::optional<Anzeigebeschreibung> anzeige;
    uint64_t anzeige_sitzung = 0;
    Anzeigememo anzeige_memo;
    Aufloesungsmemo aufloesung;
    std::optional<uint8_t> hdr_zustand;  // the colour path's code at the last report
};

struct IdSuche {
    uint32_t id = 0;
    Augenblick seit{};
};

enum class Anzeigeart : uint8_t { Keine, Software, Gl };

struct App {
    // What the drawn interface reads and keeps: page, wizard, text fields,
    // fonts, language, menu and Esc state, the remembered hosts.
    Fensterstand ui;

    // Window.
    std::unique_ptr<fensterschale::Fenster> fenster;
    Anzeigeart anzeige = Anzeigeart::Keine;
    bool abgelegt = false;
    bool groesse_geaendert = false;
    bool ganz_neu_zeichnen = true;
    std::optional<Augenblick> letztes_zeichnen;
    Augenblick gestartet = std::chrono::steady_clock::now();  // the interface's animation clock
    std::unique_ptr<Anzeigeweg> anzeigeweg;   // the GL presenter or the software frame buffer
    Redrawstand redraw;                       // what the redraw keeps between calls
    std::string anzeige_name;                 // "Software" or "OpenGL · device"
    uint8_t anzeige_in_gebrauch = 0;          // the drawing path chosen at start, 4 after a fallback
    std::optional<std::string> anzeige_text;  // the last display status logged
    std::optional<bool> decoderbilder;        // the kind of picture last handed to the display
    bool vollbild_angewandt = false;
    std::optional<Augenblick> vollbild_geaendert;
    std::string titel;
    // The size of the host's picture on screen; set while one is shown.
    std::optional<std::pair<uint32_t, uint32_t>> bild_groesse;
    // Presentation clock: how the display meets release times, and how
    // often that changed.
    std::optional<Taktgeber> taktgeber;
    uint32_t taktgeber_wechsel = 0;
    Anzeigestatistik statistik;              // the once-a-second figures
    std::optional<Augenblick> letztes_bild;  // a picture was released into the slot
    // What the session page shows over the picture, as last seen: the
    // message box's text, the switching hint, file-transfer notices.
    std::optional<std::string> meldungsbox;
    std::optional<TextKennung> umschalthinweis;
    bool dateihinweise = false;
    bool bild_freigegeben = false;           // this pass released one: draw at once

    // Session.
    std::shared_ptr<Sitzungsstand> sitzung;
    std::shared_ptr<Eingabekanal> eingabe;
    std::shared_ptr<Geraeteliste> geraete;
    bool hosts_geladen = false;
    uint64_t hosts_zaehler = 0;
    std::optional<IdSuche> id_suche;
    std::optional<Startziel> erststart_ziel;
    std::string sitzungsziel_kopie;
    struct EigeneId {
        uint32_t id = 0;
        Augenblick berechnet{};
    };
    std::optional<EigeneId> eigene_id;
    Datenratezeiten datenrate_zeiten;  // the automatic rates of the running session
    // The host whose stored settings the running session was given, and
    // that session's number.
    struct AktuellerHost {
        std::string schluessel;
        uint64_t sitzung = 0;
        std::string ziel;
    };
    std::optional<AktuellerHost> aktueller_host;
    // The session for which a host without an entry was looked at for the
    // automatic data rate.
    std::optional<uint64_t> datenrate_hinweis_fuer;
    // The streaming benchmark: what the Benchmark tab chose, the last run
    // of this session, the way its requests reach the host, and the
    // viewer's own record of the settings and codec wish from before it.
    BenchmarkPlan benchmark_wahl = benchmark_plan(5, true);
    std::optional<Benchmark> benchmark;
    std::unique_ptr<Benchmarkweg> benchmark_weg;
    struct BenchmarkVorher {
        Stromeinstellungen senden;
        Codecwunsch codecwunsch;
    };
    std::optional<BenchmarkVorher> benchmark_vorher;
    Bildschirmbericht bildschirmbericht;

    // Input.
    bool zeiger_im_fenster = false;
    bool fokus_verloren = false;
    uint32_t modifikatoren = 0;  // 1 Shift, 2 Control, 4 Option, 8 Command
    uint32_t esc_modifikatoren = 0;
    std::optional<Augenblick> esc_loslassen_um;
    uint8_t maus_wunsch = 2;
    bool notausgang_aufnahme = false;  // the next key with Ctrl or Alt becomes the emergency exit
    // The current host's keyboard options; the tap and the input channel
    // get them through tastatur_anwenden.
    struct Tastenwahl {
        bool systemtasten = true;
        bool strg_cmd_tauschen = false;
        uint8_t tastaturtyp = 255;  // 255 automatic
    };
    Tastenwahl tastenwahl;
    uint8_t tastaturtyp_hier = 0;  // this computer's keyboard, read at start
    float rad_rest = 0;  // wheel pixels not yet a whole list row

    // Mouse capture and the host's cursor shape.
    std::pair<double, double> bewegung_summe{0, 0};  // raw motion while captured
    uint32_t maus_zeilen = 0;                        // capture lines logged this run
    bool maus_greiffehler_gemeldet = false;
    struct Zeigerstand {
        uint64_t generation = 0;
        Zeigermass mass;
        bool operator==(const Zeigerstand&) const = default;
    };
    std::optional<Zeigerstand> zeiger_gebaut;  // the shape last applied to the window
    bool zeiger_verborgen = false;
    std::vector<std::pair<uint64_t, std::unique_ptr<fensterschale::Zeigerbild>>> zeiger_cache;
    Tastentap tastentap;

    // Settings and host role.
    Einstellungen einstellungen;
    Startvorgaben vorgaben;
    bool pixelgenau = false;
    std::optional<FreigabeStand> freigabe;
    RuheVerhinderung ruhe;  // released when the App goes

    // The updater guard over this build's backend, which has no updater,
    // and the loop's bookkeeping of it; the guard goes before what it uses.
    KeinUpdater updater;
    std::unique_ptr<Updateumgebung> update_umgebung;
    std::unique_ptr<Updatewache> updates;
    Updatetakt updates_takt;
    // The idle check the updater asks; it knows whether the host's update
    // pause is held, during which no session starts.
    std::shared_ptr<Leerlaufpruefung> leerlauf;

    // Start.
    bool hintergrundstart = false;
    bool anmeldestart_geprueft = false;
    bool beenden = false;
    int endstatus = 0;
    bool menue_stand = false;  // a state was handed to the menu bar (none here yet)
    // The first hand-over to the menu bar, while its symbol is not yet
    // known to stand.
    std::optional<Augenblick> symbol_pruefung_seit;

    // Posting into this loop (also handed to the session as its waker).
    std::optional<Schleifenposter> poster;
};

// A press held on the session menu ends with the menu: a step button must
// not go on repeating for a press the closed menu no longer sees, nor hold
// back the settings as if it were still being dragged.
inline void druck_vergessen(Oberflaeche& o) {
    o.druck_zeitpunkt.reset();
    o.wiederholt_zeitpunkt.reset();
}
inline void menue_schliessen(App& app) {
    app.ui.menue_offen = false;
    druck_vergessen(app.ui.oberflaeche);
}

}  // namespace vx
