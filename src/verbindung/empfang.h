// The receive loop of a session: after the session start it runs on the
// supervisor's thread until the session ends. Each pass checks that the
// session is still wanted, serves the key-picture requests, the time echo
// and the rate tick, takes one host message from the picture queue and
// dispatches it by kind through one table; pictures go through the picture
// path (decoder, conversion, pacing). The session ends with an outcome (a
// Meldung) or without one (goodbye, replacement, changed target).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plattform/bytes.h"
#include "src/anzeige/tonring.h"
#include "src/verbindung/decoderplatz.h"
#include "src/verbindung/bildratenregler.h"
#include "src/verbindung/dateiempfang.h"
#include "src/verbindung/datenrate.h"
#include "src/verbindung/eingabekanal.h"
#include "src/verbindung/leser.h"
#include "src/verbindung/meldung.h"
#include "src/verbindung/mitschnitt.h"
#include "src/verbindung/sitzungsstand.h"
#include "src/verbindung/sitzungstreiber.h"
#include "src/verbindung/uhrabgleich.h"

namespace vx {

// Services of the neighbouring subsystems the loop calls. Each one may be left
// empty: file and clipboard messages are then ignored.
struct Empfangsdienste {
    // English interface text of a key (for log lines).
    std::function<std::string(TextKennung)> englischer_text;
    // File messages (DATEI_*) with the session's receive-handle slot, and
    // clipboard text, already checked as UTF-8.
    std::function<void(std::shared_ptr<Dateiempfang>& empfang, Sitzungsstand& stand, Eingabekanal& kanal, uint8_t art,
                       ByteSpan nutzlast)>
        datei;
    std::function<void(std::string text)> ablage;
    // Every pass: ends a file sending whose input connection is gone.
    std::function<void(Sitzungsstand& stand, Eingabekanal& kanal)> dateikanal_pruefen;
    // Sound output; the default is SDL audio.
    std::function<Ergebnis<std::unique_ptr<TonAusgabe>>(uint32_t rate, uint16_t kanaele)> ton_starten;
    // The program's arguments ("--mitschnitt").
    std::vector<std::string> argumente;
};

// The services every session of this process uses (set once at start-up).
void empfangsdienste_setzen(Empfangsdienste dienste);
const Empfangsdienste& empfangsdienste();

struct Bildinfo {
    uint64_t aufnahme = 0;
    uint64_t kodiert = 0;
    uint16_t nummer = 0;
    uint8_t wiederholt = 0;
    uint64_t empfangen = 0;
};
inline constexpr size_t BILDINFO_MAX = 128;

// The loop's own state, owned by the session thread.
struct Empfang {
    std::string ziel;
    uint64_t sitzungsnummer = 0;
    bool wartet_auf_vollbild = true;
    bool vollbild_sofort = false;
    bool vollbild_erbeten = false;
    uint64_t warte_beginn = 0;
    uint64_t letzte_anfrage = 0;
    uint64_t echo_zeit = 0;
    uint8_t bericht_flags = 0;
    uint64_t bericht_zeit = 0;
    Bildratenregler regler;
    Datenratenmessung messung;
    uint8_t spielmodus = 2;  // as last logged, 2 none yet
    bool h264 = false;
    uint8_t voll444 = 2;
    std::optional<Strombeschreibung> strom;
    uint8_t decoderwahl = 0;
    DecoderPlatz decoder;
    std::unique_ptr<TonAusgabe> ton;
    bool tonhinweis = false;
    Mitschnitt mitschnitt;
    Zeitdatei zeitdatei;
    std::deque<Bildinfo> bildinfos;
    Zeitabgleich zeitabgleich;
    bool faltlog_scharf = true;
    uint32_t aufgeholt = 0, zeiger_wechsel = 0, anfragen = 0;
    uint64_t wartezeit = 0;
    uint64_t bytes = 0;
    bool zeiger_gesehen = false;
    bool zeiger_sichtbar = false, zeiger_gefangen = false;
    std::shared_ptr<Dateiempfang> dateiempfang;
    std::vector<float> tonpuffer;
    std::vector<DecoderBild> bilder;
    // Head time of the AUS_BILDINFO read just before a picture.
    std::optional<std::pair<uint64_t, bool>> info_kopf;
    Bytes voriger_puffer;
};

// A pass's result: go on, or end with or without an outcome.
struct Fortgang {
    bool ende = false;
    std::optional<Meldung> ausgang;
};
inline Fortgang weiter() { return {}; }

struct Umfeld {
    Sitzungsstand& stand;
    Eingabekanal& kanal;
    Bildschlange& schlange;
    const Empfangsdienste& dienste;
};

// The receive loop's start state: decoder prepared, recording and timing
// file opened, the key-picture wait begun. A Meldung (ErrorNoDecoder) when
// no decoder can be made.
std::variant<std::unique_ptr<Empfang>, Meldung> empfang_vorbereiten(const LaufendeSitzung& sitzung, Umfeld& u);

// One message through the dispatch table (the picture path for AUS_BILD).
Fortgang nachricht_verteilen(Empfang& e, Umfeld& u, const BildschlangenEintrag& eintrag, uint64_t raus);

// The loop until the session ends; the teardown follows in sitzung_fuehren.
std::optional<Meldung> empfang_fuehren(Empfang& e, Umfeld& u);

// A whole session: start, receive loop, teardown.
std::optional<Meldung> sitzung_fuehren(const std::string& ziel, Sitzungsstand& stand, Eingabekanal& kanal);

// A key-picture wait begins (its start kept until it ends).
void vollbild_abwarten(Empfang& e);

// Decoder replacement shared by the loop and the picture path.
void decoder_ersetzen(Empfang& e, Umfeld& u, DecoderPlatz neu);

// The picture path of one AUS_BILD (bildweg.cpp).
Fortgang bild_verarbeiten(Empfang& e, Umfeld& u, const BildschlangenEintrag& eintrag, uint64_t raus);
// AUS_BILDINFO into the info queue.
void bildinfo_aufnehmen(Empfang& e, ByteSpan nutzlast);
std::optional<Bildinfo> bildinfo_nehmen(Empfang& e, uint16_t nummer);

}  // namespace vx
