// Sitzungsstand: the one record through which the connection side (the
// supervisor's thread running the session) and the window loop exchange
// everything about the current connection. One mutex guards it all; every
// access locks, copies in or out, and unlocks. Lock order (viewer):
// Eingabekanal -> Sitzungsstand -> Dateisendung; no lock across network
// I/O, decoding or drawing. The picture hand-back's own lock is innermost.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "src/anzeige/bildrueckgabe.h"
#include "src/verbindung/bildtakt.h"
#include "src/verbindung/datenrate.h"
#include "src/verbindung/dateibericht.h"
#include "src/verbindung/hostnachrichten.h"
#include "src/verbindung/meldung.h"
#include "src/kern/textkennung.h"
#include "src/verbindung/uhrabgleich.h"
#include "src/verbindung/zugangsschritte.h"

namespace vx {

// Per-host stream hint, packed: bits 0-15 frames per second, bits 16-23
// gaming flag (2 = no hint), bits 32-63 kbit/s (0 = automatic).
using Stromhinweis = uint64_t;
inline constexpr Stromhinweis STROMHINWEIS_KEINER = 0x20000;
inline constexpr Stromhinweis stromhinweis_packen(uint16_t fps, bool gaming, uint32_t kbit) {
    return Stromhinweis{fps} | Stromhinweis{gaming ? 1u : 0u} << 16 | Stromhinweis{kbit} << 32;
}

struct Dateisendung;  // the running file sending (file transfer)

// The user's per-host codec wish.
struct Codecwunsch {
    uint8_t manuell = 0;
    uint8_t kandidat = 0;
};

// This connection's own offer settings.
struct EigeneVorgabe {
    Stromhinweis hinweis = STROMHINWEIS_KEINER;
    uint8_t kandidat_fest = 0;
    uint8_t kandidat = 0;
};

// Handshake hash and host static key of the video channel.
struct Kanalbindung {
    std::array<uint8_t, 32> handschlag_hash{};
    std::array<uint8_t, 32> hostschluessel{};
    bool operator==(const Kanalbindung&) const = default;
};

struct Codecwahl {
    uint8_t manuell = 2;  // 2 = no report
    uint8_t kandidat = 0;
    uint8_t grund = 0;
    uint8_t encoderart = 0;
};

struct Hostwerte {
    uint32_t datenrate_mbit = 0;
    uint16_t bildrate = 0;
    uint8_t spielmodus = 0;
    uint8_t feste_bildrate = 0;
    uint8_t ton = 0;
    uint8_t datenrate_auto = 0;
};

struct Hostlast {
    bool grafik_vorhanden = false;
    float grafik = 0, prozessor = 0, eigen = 0;  // %
    uint32_t speicher_belegt = 0, speicher_gesamt = 0, speicher_eigen = 0;  // MiB
    float erfassen_bis_kodiert_ms = 0;
    float bilder_je_s = 0;
    uint16_t speicherdruck = 0;
};

struct Faehigkeiten {
    bool dateien = false;
    bool bildschirmwahl = false;
    bool hdr = false;
    bool maus_einfangen = false;
    bool datenrate_auto = false;
    bool codecwahl = false;
    bool gpu_444 = false;
    bool aufloesung = false;
    bool drucktaste = false;
    bool tastenleitung = false;
    bool hid_codes = false;
    bool strg_alt_entf = false;
};

// One display of the host as its display list reports it.
struct HostBildschirm {
    std::string kennung;
    std::string name;
    uint16_t breite = 0, hoehe = 0, hz = 0;
    uint8_t flags = 0;  // 1 main, 2 streamed now, 4 substitute name
};

// The display the user asked the host for, and when: the window says
// "switching" for a few seconds after the wish, until the host's list
// shows it settled.
struct Bildschirmwunsch {
    enum class Art : uint8_t { Keiner, Automatisch, Kennung };
    Art art = Art::Keiner;
    std::string kennung;
    std::chrono::steady_clock::time_point seit{};
};

struct Anzeigemodus {
    uint16_t breite = 0, hoehe = 0;
    uint32_t bildwert = 0;
};

struct Aufloesungsbericht {
    uint8_t angepasst = 0;
    uint8_t grund = 0;
    Anzeigemodus vorher, nachher;
};

// The access phase's request to the window's password dialog.
struct Zugangsfrage {
    std::string hostname;
    std::string vergleichscode;
    std::optional<std::chrono::steady_clock::time_point> frist;
    uint32_t geraete_id = 0;
    uint32_t fehlversuche = 0;
    uint8_t zulassen_angeboten = 0;
    uint8_t neue_identitaet = 0;
    uint8_t alter_schluessel = 0;
    Zugangsschritt phase = Zugangsschritt::Eingabe;
    Zulassfrage frage = Zulassfrage::OhneBitte;
    bool operator==(const Zugangsfrage&) const = default;
};

// The window's answer to the access phase. A password is wiped when the
// answer is dropped.
class Zugangsantwort {
public:
    enum class Art : uint8_t { Leer, Passwort, Erbitten, Abbrechen };

    Zugangsantwort() = default;
    static Zugangsantwort passwort(std::string text);
    static Zugangsantwort erbitten() { return Zugangsantwort(Art::Erbitten); }
    static Zugangsantwort abbrechen() { return Zugangsantwort(Art::Abbrechen); }
    ~Zugangsantwort();
    Zugangsantwort(Zugangsantwort&& o) noexcept;
    Zugangsantwort& operator=(Zugangsantwort&& o) noexcept;
    Zugangsantwort(const Zugangsantwort&) = delete;
    Zugangsantwort& operator=(const Zugangsantwort&) = delete;

    Art art() const { return art_; }
    const std::string& text() const { return passwort_; }

private:
    explicit Zugangsantwort(Art art) : art_(art) {}
    void loeschen();
    Art art_ = Art::Leer;
    std::string passwort_;
};

struct Sitzungsstand {
    std::mutex sperre;

    // Set by the window loop or the supervisor, read by the session.
    std::optional<std::string> verbindungsziel;
    // The process ends: the supervisor starts no session and returns; it
    // marks when it has.
    bool waechter_halt = false;
    bool waechter_fertig = false;
    std::optional<std::string> zielname;  // bytes; used when valid UTF-8
    std::optional<uint32_t> gewuenschte_id;
    std::optional<std::array<uint8_t, 32>> angenommener_schluessel;
    std::map<std::string, Codecwunsch> codecwuensche;   // by key fingerprint
    std::map<std::string, Stromhinweis> stromwuensche;  // by key fingerprint
    EigeneVorgabe eigene_vorgabe;
    uint8_t decoderwahl = 0;
    bool decoderwahl_geaendert = false;
    bool ton_an = false;
    // What the user chose for this host's picture: no HDR, HDR brightness
    // as on the host, and the host's resolution left alone.
    bool hdr_aus = false;
    bool helligkeit_wie_host = false;
    bool aufloesung_nicht_anpassen = false;
    bool gpu_anzeige = false;
    std::shared_ptr<Dateisendung> dateisendung;
    // File transfer: receive override, held list, the once-per-session
    // notice for a host without file exchange, the two report slots
    // (index 0 sending, 1 receiving).
    std::optional<Empfangsvorgabe> empfangsvorgabe;
    std::optional<Sendevormerkung> sendevormerkung;
    bool hinweis_ohne_dateien = false;
    std::array<std::optional<Dateislot>, 2> dateislots;

    // Written by the session, read by the window loop and the supervisor.
    bool verbunden = false;
    uint64_t sitzungsnummer = 0;
    std::chrono::steady_clock::time_point sitzungsbeginn{};
    int videosocket = -1;
    std::optional<Kanalbindung> kanalbindung;
    std::optional<std::string> vergleichscode_text;
    std::optional<std::string> fingerabdruck;
    Codecwunsch gesendeter_codecwunsch;
    // When the user last asked for another codec; cleared when the new
    // stream's description arrives, so the menu says "switching" only
    // while the switch runs.
    std::optional<std::chrono::steady_clock::time_point> codecwechsel_seit;
    uint64_t hosts_zaehler = 0;
    bool codec_bekannt = false;
    uint8_t kandidat_nr = 0;
    Codecwahl codecwahl;
    std::optional<Strombeschreibung> strombeschreibung;
    std::vector<KandidatEintrag> kandidaten;
    Hostwerte hostwerte;
    bool hostwerte_bekannt = false;  // an AUS_EINSTELLUNGEN arrived
    std::optional<DatenrateHost> datenrate;  // the host's last AUS_DATENRATE
    std::optional<uint16_t> bildrate_begrenzt;
    // The settings last sent with a lowered frame rate, for the window to
    // keep for a host that has no entry yet; taken by the window.
    std::optional<Hostwerte> bildratenwunsch;
    Hostlast hostlast;
    bool hostlast_bekannt = false;
    std::optional<Uhrabgleich> uhrabgleich;
    Faehigkeiten faehigkeiten;
    bool faehigkeiten_bekannt = false;
    uint8_t hostsystem = 0;  // 0 not reported, 1 Mac, 2 Windows
    std::optional<TextKennung> lagekennung;
    bool host_ohne_ton = false;
    std::optional<Zeigerform> zeigerform;
    uint64_t zeigerform_zaehler = 0;
    std::optional<Meldung> hinweis;
    std::vector<HostBildschirm> bildschirme;
    std::optional<std::string> bildschirmwunsch_kennung;  // the host's reported wish
    std::optional<std::string> bildschirmwunsch_name;
    Bildschirmwunsch bildschirmwunsch_offen;
    std::optional<Aufloesungsbericht> aufloesungsbericht;
    uint64_t bildbytes = 0;
    uint64_t vollbilder = 0;
    float wandelzeit_ms = 0;
    float dekodierzeit_ms = 0;  // the last picture's decode
    uint8_t decoder_art = 0;
    std::optional<std::string> decoder_anlass;
    uint32_t decoderwechsel = 0;

    // Frame pacing and the display slot the redraw takes pictures from.
    Bildtakt bildtakt;
    AnzeigeBild anzeige_bild;
    // Processor picture memory back from the window; its own lock.
    Bildrueckgabe rgb_rueckgabe;
    uint64_t bilder_eingereiht = 0;  // pictures handed to pacing
    uint64_t bilder_verworfen = 0;   // pictures dropped without being shown
    uint64_t bilder_ausgelassen = 0; // pictures not decoded while waiting for a key picture
    float anzeigezeit_ms = 0;        // decoded picture to the screen, as the window measures it
    std::shared_ptr<Wecker> wecker;
    bool fenster_takt = false;       // set once by the windowed application
    bool benchmark_laeuft = false;
    // When the streaming benchmark last asked the host for a codec.
    std::optional<std::chrono::steady_clock::time_point> codecanfrage;

    // Access phase: the request the window draws and the answer it gives.
    std::optional<Zugangsfrage> zugangsfrage;
    Zugangsantwort zugangsantwort;
};

// The audio ring when sound is wanted; none without a ring. The caller
// holds no lock.
template <typename Ring>
std::shared_ptr<Ring> sitzungsflag_lesen(const std::shared_ptr<Ring>& ring, Sitzungsstand& stand) {
    if (!ring) return nullptr;
    std::lock_guard lock(stand.sperre);
    return stand.ton_an ? ring : nullptr;
}

// Both below: the caller holds the lock.
void sitzungsdaten_leeren(Sitzungsstand& stand);
// Returns the taken file sending; drop it after unlocking.
std::shared_ptr<Dateisendung> hostangaben_leeren(Sitzungsstand& stand);

// Takes the lock itself; the taken file sending is dropped after unlocking.
void sitzungszustand_zuruecksetzen(Sitzungsstand& stand);

// The file-transfer reports the window still shows: a running one (it has
// no time) and one stored at most 5 whole seconds ago (an instant in the
// future counts as fresh); receiving before sending. The caller holds the
// lock.
std::vector<Dateislot> juengste_eintraege(const std::array<std::optional<Dateislot>, 2>& slots,
                                          std::chrono::steady_clock::time_point jetzt);

// Whether the display the host streams is the one wished (or the main one).
bool aktiver_bildschirm(const std::vector<HostBildschirm>& liste, const std::optional<std::string>& wunsch);

}  // namespace vx
