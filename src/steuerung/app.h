// `App`: the viewer application's one object. The window loop owns it on
// the main thread; every other thread reaches it only by posting an
// `AppEreignis`.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plattform/fensterschale.h"
#include "src/kern/einstellungen.h"
#include "src/kern/start.h"
#include "src/oberflaeche/schriften.h"
#include "src/oberflaeche/texte.h"
#include "src/steuerung/ereignisse.h"
#include "src/verbindung/discovery.h"
#include "src/verbindung/eingabekanal.h"
#include "src/verbindung/hosts.h"
#include "src/verbindung/sitzungsstand.h"

namespace vx {

using Augenblick = std::chrono::steady_clock::time_point;

// The page the window shows; 2 is not used.
enum class Seite : uint8_t { Start = 0, Sitzung = 1, VorAnmeldung = 3, Updates = 4, Erststart = 5 };

// The password field of the access dialog: text (at most 128 bytes), caret
// as a character index, show flag.
struct Passwortfeld {
    std::string text;
    size_t marke = 0;
    bool zeigen = false;
};

// The first-start wizard's state while it runs.
struct Erststartstand {
    enum class Blatt : uint8_t { Bedingungen = 0, Wahl = 1 };
    Blatt blatt = Blatt::Bedingungen;
    bool nutzung_bekannt = false;
    bool deutsch = false;  // which terms text is shown
    uint64_t versatz = 0;
    uint64_t sichtbar = 0;
    uint64_t zeilen = 0;
};

// The host role: the engine's argument vector and the sharing marks.
struct FreigabeStand {
    std::vector<std::string> argumente;
    bool gewuenscht = false;
    bool einrichtung_versucht = false;
    bool eingerichtet = false;
    bool an = false;
};

struct IdSuche {
    uint32_t id = 0;
    Augenblick seit{};
};

enum class Anzeigeart : uint8_t { Keine, Software };

struct App {
    // Page and window.
    Seite seite = Seite::Start;
    std::unique_ptr<fensterschale::Fenster> fenster;
    Anzeigeart anzeige = Anzeigeart::Keine;
    bool anzeige_verdeckt = false;
    bool abgelegt = false;
    bool groesse_geaendert = false;
    bool ganz_neu_zeichnen = true;
    bool bild_gesehen = false;
    std::optional<Augenblick> letztes_zeichnen;
    std::string anzeige_name;                 // "Software"
    std::optional<std::string> anzeige_text;  // the last display status logged
    bool vollbild_angewandt = false;
    std::optional<Augenblick> vollbild_geaendert;
    std::string titel;

    // Drawn interface.
    Oberflaeche oberflaeche;
    const Sprache* sprache = nullptr;
    std::string sprachcode;
    std::string adresse_text;
    Passwortfeld passwort;
    bool sprachliste_offen = false;
    std::optional<Meldung> eigener_hinweis;
    std::optional<Augenblick> eigener_hinweis_seit;

    // Session.
    std::shared_ptr<Sitzungsstand> sitzung;
    std::shared_ptr<Eingabekanal> eingabe;
    std::shared_ptr<Geraeteliste> geraete;
    std::vector<HostEintrag> hosts;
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

    // Input.
    bool menue_offen = false;
    uint8_t menue_reiter = 0;
    bool maus_gefangen = false;
    bool zeiger_im_fenster = false;
    bool fokus_verloren = false;
    uint32_t modifikatoren = 0;  // 1 Shift, 2 Control, 4 Option, 8 Command
    std::optional<Augenblick> esc_seit;
    uint32_t esc_modifikatoren = 0;
    bool esc_erledigt = false;
    std::optional<Augenblick> esc_loslassen_um;
    uint8_t maus_wunsch = 2;

    // Settings and host role.
    Einstellungen einstellungen;
    Startvorgaben vorgaben;
    bool overlay = false;
    bool pixelgenau = false;
    std::optional<FreigabeStand> freigabe;

    // Start.
    std::optional<Erststartstand> erststart;
    bool hintergrundstart = false;
    bool anmeldestart_geprueft = false;
    bool beenden = false;
    bool menue_stand = false;  // a state was handed to the menu bar (none here yet)

    // Posting into this loop (also handed to the session as its waker).
    std::optional<Schleifenposter> poster;
};

}  // namespace vx
