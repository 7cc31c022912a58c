/*
 * Connects file transfer and clipboard to the current viewer's session. Outgoing messages pass
 * through hooks that take the session lock and check the session generation, so a transfer begun
 * for one viewer cannot continue to the next. Clipboard changes arrive as text or as a file list;
 * both end a running transfer when they cannot use it, and files go out only to a viewer that has
 * announced it can take them.
 */
#include "host/service/dateiwege.h"

#include <mutex>

#include "host/kodierung/einstellungslauf.h"
#include "host/transfer/senden.h"
#include "host/service/eingabekanal.h"
#include "host/basis/protokoll.h"
#include "host/service/senden.h"
#include "host/service/sitzung.h"
#include "host/transfer/ablage.h"
#include "host/transfer/aufraeumen.h"
#include "host/transfer/empfangen.h"
#include "host/transfer/wege.h"
#include "draht/draht.h"
#include "plattform/utf8.h"

namespace vx::host {

namespace {

// Call with the session lock held, as the hooks below do; otherwise the viewer could change
// between this answer and its use.
bool sitzung_gilt(Sitzung& s, uint64_t generation) {
    return s.generation.load() == generation && s.zuschauer_socket.load() >= 0 && s.lebendig.load();
}

void datei_protokollzeile(const char* zeile) {
    if (utf8_gueltig(zeile)) {
        protokoll_zeile("%s", zeile);
    } else {
        protokoll_zeile("Dateien: (Protokollzeile nicht in UTF-8)");
    }
}

// The file-list handler: sends when the viewer can take files on its
// current input channel, otherwise cancels and says why.
void clip_dateien_verarbeiten(const std::vector<std::string>& pfade) {
    // Starts at a value that stands for no session, so the first older viewer is reported.
    static uint64_t gemeldet = UINT64_MAX;  // generation of the "older viewer" line; clipboard queue only
    Sitzung& s = sitzung();
    std::string adresse;
    uint64_t generation = 0;
    enum { Senden, Ohne, Kanal, Alt } was = Ohne;
    {
        // Covers only the decision and the copy of the address. The sending hook takes this lock
        // itself, so the transfer is started after it is released.
        std::lock_guard lock(s.sperre);
        generation = s.generation.load();
        const Eingabestand& e = eingabestand();
        if (s.zuschauer_socket.load() < 0) {
            was = Ohne;
        } else if (s.lebendig.load() && s.eingabe_socket >= 0 && e.faehigkeiten_bekannt &&
                   (e.faehigkeiten & draht::FAEHIG_DATEIEN) && e.faehigkeiten_generation == generation &&
                   e.faehigkeiten_nummer == e.nummer) {
            // The capabilities must come from this session and from the input channel now in use;
            // an announcement left from an earlier one does not count.
            was = Senden;
            adresse = s.adresse;
        } else {
            // With an input channel present, a remaining unmet condition ends as Alt, including
            // capabilities that have not been announced yet.
            was = s.eingabe_socket < 0 ? Kanal : Alt;
        }
    }
    if (was == Senden) return vx_senden_starten(generation, pfade, adresse.c_str());
    // The new file list replaces the old one even when it cannot be sent, so a running transfer
    // stops here too.
    vx_senden_abbrechen();
    if (was == Kanal) protokoll_zeile("Dateien: nicht gesendet (Zuschauer ohne Eingabekanal)");
    if (was == Alt && gemeldet != generation) {
        gemeldet = generation;
        protokoll_zeile("Dateien: Zuschauer kann keine Dateien empfangen (aelterer Client)");
    }
}

void clip_text_senden(const uint8_t* bytes, size_t laenge) {
    // Copied text supersedes a file transfer whether or not a viewer is there to get it.
    vx_senden_abbrechen();
    Sitzung& s = sitzung();
    std::lock_guard lock(s.sperre);
    if (s.zuschauer_socket.load() >= 0 && s.lebendig.load() && s.kanal != nullptr)
        zuschauer_senden(s.zuschauer_socket.load(), draht::ABLAGE_TEXT, bytes, uint32_t(laenge));
}

}  // namespace

int datei_nachricht_senden(uint64_t generation, uint8_t art, const uint8_t* bytes, size_t laenge) {
    Sitzung& s = sitzung();
    std::lock_guard lock(s.sperre);
    if (!sitzung_gilt(s, generation) || s.kanal == nullptr) return 0;
    if (zuschauer_senden(s.zuschauer_socket.load(), art, bytes, uint32_t(laenge)) != 0) return 0;
    // Reported after a successful send and with the header, so that the data-rate side counts the
    // message's full length.
    datenrate_datei(uint64_t(laenge) + draht::KOPF_LAENGE);
    return 1;
}

int64_t sendepuffer_rest(uint64_t generation) {
    Sitzung& s = sitzung();
    std::lock_guard lock(s.sperre);
    if (!sitzung_gilt(s, generation)) return -1;
    // 0 is a valid answer, an empty buffer, which is why a vanished session is reported as -1.
    return int64_t(unversandt_lesen(s.zuschauer_socket.load()));
}

void dateien_einrichten() {
    DateiWege w;
    w.senden = datei_nachricht_senden;
    w.rest = sendepuffer_rest;
    w.spielmodus = [] { return spielmodus() ? 1 : 0; };
    w.zeile = datei_protokollzeile;
    vx_dateien_einrichten(&w);
    vx_dateien_fertig_setzen(vx_clip_set_dateien);
    vx_dateien_aufraeumen_beim_start();
    vx_clip_dateien(clip_dateien_verarbeiten);
    vx_clip_bedingung([] { return sitzung().zuschauer_socket.load() >= 0 ? 1 : 0; });
    // Started last, when the file handler and the condition are in place for the first clipboard
    // change.
    vx_clip_start(clip_text_senden);
}

}  // namespace vx::host
