/*
 * Runs the host's command line modes: list the displays, walk a capture through its formats, or
 * record to a file for a set time. `vx_werkzeug` picks the mode, does the common checks and
 * returns the exit status, or -1 when the arguments ask for none of them. A recording reads its
 * options first, since they also set display and stream size, then opens the file, the encoder and
 * the capture, and takes them down as capture, encoder, file. The open output file is the state
 * kept here between calls; opening and closing it go through one pair of functions that also tell
 * the encoder's output side.
 */
#include "host/service/werkzeug.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "host/capture/aufnahme.h"
#include "host/capture/bildschirme.h"
#include "host/capture/bildschirmwahl.h"
#include "host/kodierung/encoder.h"
#include "host/kodierung/encoderaufruf.h"
#include "host/kodierung/encoderausgabe.h"
#include "host/kodierung/encoderstand.h"
#include "host/kodierung/h264grenzen.h"
#include "host/kodierung/faehigkeiten.h"
#include "host/kodierung/kandidaten.h"
#include "host/kodierung/strom.h"
#include "host/service/identitaet.h"
#include "host/service/lastbericht.h"
#include "host/basis/protokoll.h"
#include "plattform/aufnahme_x11.h"
#include "plattform/dispatch.h"
#include "plattform/freigaben.h"
#include "plattform/krypto.h"

namespace vx::host {

namespace {

using namespace std::chrono_literals;

// Used only to report unknown options. An option that is read elsewhere but missing here would
// still work, yet be logged as unknown.
constexpr const char* BEKANNT[] = {"--list", "--formattest", "--capture", "--serve", "--display", "--fps",
                                   "--mbit", "--out",        "--fest",    "--fixed", "--hdr"};
// The log lines in `optionen_lesen` spell out 120 and 150, so a change here has to be made there
// too.
constexpr int STANDARD_FPS = 120, STANDARD_MBIT = 150;
constexpr double STANDARD_SEKUNDEN = 10;

// Owned here and closed only by `ausgabedatei_schliessen`; null means no file is open. The path is
// kept for the error text.
std::FILE* g_ausgabe = nullptr;
std::string g_ausgabepfad;

// Index 0 is the program name. The match is exact and takes any position, including one where the
// word stands as another option's value.
bool da(const Argumentliste& a, const char* option) {
    for (size_t i = 1; i < a.size(); ++i)
        if (a[i] == option) return true;
    return false;
}

int liste_zeigen() {
    auto liste = vx_bildschirme_holen();
    // A failed list does not end the mode: both loops are skipped, the codecs are still tested at
    // 60 fps, and the status becomes 1.
    if (!liste) protokoll_zeile("Inhalte nicht abrufbar: %s", liste.fehler().text.c_str());
    for (size_t i = 0; liste && i < liste->size(); ++i) {
        const VXBildschirm& b = *(*liste)[i];
        int32_t w = 0, h = 0, fw = 0, fh = 0;
        bildschirm_stromgroesse(b, w, h);
        std::string h264;
        // The H.264 size is mentioned only where its limits change the stream size.
        if (vx_h264_einpassen(w, h, h264_grenzen(), fw, fh) && (fw != w || fh != h)) {
            char t[48];
            std::snprintf(t, sizeof t, " (mit H.264 %dx%d)", fw, fh);
            h264 = t;
        }
        protokoll_zeile("Display %d: id=%u, Kennung %s, Name \"%s\", %s Pixel, %.0f Hz%s, Strom %dx%d%s, EDR-Kopfraum "
                        "%.2f (jetzt %.2f)%s",
                        int(i), b.displayID, b.kennung.c_str(), b.name.c_str(), bildschirm_groessen_text(b).c_str(),
                        b.hz, b.haupt ? "  (Hauptbildschirm)" : "", w, h, h264.c_str(), b.edr_potentiell,
                        b.edr_aktuell, b.hdr() ? " - HDR" : "");
    }
    // Every candidate is timed, against the main display's refresh.
    int bildrate = 60;
    // Rounded to the nearest whole rate, so 59.94 Hz becomes 60. A main display that reports less
    // than 1 Hz leaves the default of 60.
    for (size_t i = 0; liste && i < liste->size(); ++i)
        if ((*liste)[i]->haupt && (*liste)[i]->hz >= 1) bildrate = int((*liste)[i]->hz + 0.5);
    codier_faehigkeiten_pruefen(bildrate, true);
    return liste ? 0 : 1;
}

// The next picture of a format-test step: taken when it has the format and
// colours the step asked for. It is armed before the start or update (a
// still screen gives only the first picture after it), so it may come before
// the step's result line; the main thread prints it, after that line.
class Ankunft {
public:
    // The last description is cleared as well, so that a step without pictures does not show one
    // from the step before.
    void erwarten(uint32_t format, const Farbanhang& farbe) {
        std::lock_guard l(m_);
        format_ = format;
        farbe_ = farbe;
        wartet_ = true;
        zuletzt_.clear();
    }
    // Capture side: every complete picture.
    void nehmen(const Pixelpuffer* bild) {
        std::lock_guard l(m_);
        if (!wartet_) return;
        // Noted before the comparison, so a picture that does not fit can still be named when the
        // step fails.
        zuletzt_ = bildbeschreibung(bild);
        if (!bild || bild->format() != format_ || !(bild->farbe() == farbe_)) return;
        wartet_ = false;
        cv_.notify_all();
    }
    // The step's time, and under load up to 5 s more for its picture when
    // the capture took the step; when none fits, what came last (or that
    // nothing came) is shown.
    bool abwarten(bool angenommen) {
        // The full 1.5 s pass even if the picture comes early; `wartet_` remembers the arrival, so
        // the wait below then returns at once. Without a fitting picture an accepted step takes
        // 6.5 s, a refused one 1.5 s.
        std::this_thread::sleep_for(1500ms);
        std::unique_lock l(m_);
        const bool passend = cv_.wait_for(l, angenommen ? 5s : 0s, [this] { return !wartet_; });
        // Disarmed whatever the outcome, so late pictures are ignored until the next `erwarten`.
        wartet_ = false;
        protokoll_zeile("   angekommen: %s", zuletzt_.empty() ? bildbeschreibung(nullptr).c_str() : zuletzt_.c_str());
        return passend;
    }

private:
    // Guards all the fields below, which the capture side and the main thread both use.
    std::mutex m_;
    std::condition_variable cv_;
    bool wartet_ = false;
    uint32_t format_ = 0;
    Farbanhang farbe_;
    std::string zuletzt_;
};

struct Farbstufe {
    const char* text;
    Aufnahmefarbe farbe;
};
// Run in this order. The last stage returns to SDR, so the way back from HDR is tested too.
constexpr Farbstufe FARBSTUFEN[] = {
    {"HDR kanonisch, Display P3 PQ, Matrix BT.709",
     {Dynamikbereich::HdrKanonisch, Farbraum::DisplayP3Pq, Farbmatrix::Bt709}},
    {"HDR lokal, Display P3 PQ, Matrix BT.709", {Dynamikbereich::HdrLokal, Farbraum::DisplayP3Pq, Farbmatrix::Bt709}},
    {"HDR kanonisch, BT.2100 PQ, Matrix BT.2020",
     {Dynamikbereich::HdrKanonisch, Farbraum::Bt2100Pq, Farbmatrix::Bt2020}},
    {"SDR, sRGB, Matrix BT.709 (zurueck)", {Dynamikbereich::Sdr, Farbraum::Srgb, Farbmatrix::Bt709}},
};

// --formattest: a capture of its own walked through the formats and, where
// the display can show HDR, the colour stages. Every step runs; any that
// fails (start, update, or no fitting picture) makes the status 1.
int formattest() {
    auto liste = vx_bildschirme_holen();
    if (!liste) {
        protokoll_zeile("Bildschirme nicht abrufbar (%s) - Abbruch", liste.fehler().text.c_str());
        return 4;
    }
    int art = 0;
    BildschirmRef b = vx_bildschirm_wahl(*liste, nullptr, art);
    if (!b || !b->sc) {
        protokoll_zeile("Kein Bildschirm - Abbruch");
        return 4;
    }
    int32_t w = 0, h = 0;
    vx_stromgroesse_nativ(b->w, b->h, b->punkte_w, b->punkte_h, b->nativ_w, b->nativ_h, w, h);
    protokoll_zeile("Formattest: Bildschirm %s, %s -> %dx%d", bildschirm_beschreibung(b.get()).c_str(),
                    bildschirm_groessen_text(*b).c_str(), w, h);
    // Declared before the capture and so destroyed after it, because the capture's handler keeps a
    // reference to it.
    Ankunft ankunft;
    dispatch::Schlange schlange("local.vexandrial.formattest");
    plattform::Bildschirmaufnahme strom(
        schlange,
        [&ankunft](const plattform::Aufnahmeprobe& p) {
            if (p.status == plattform::Probenstatus::Komplett) ankunft.nehmen(p.bild.get());
        },
        nullptr);
    // One set of settings serves the whole test: each step changes format or colour in it and
    // hands it over again, while display and size stay the same.
    plattform::Aufnahmevorgabe v{b->displayID, uint32_t(w), uint32_t(h), FORMAT_XF44, 1.0 / 60, 8};
    const Aufnahmefarbe sdr{};
    aufnahme_farbe_setzen(v, sdr);
    std::string fehler;
    // Armed before the start: a still screen gives only the first picture.
    ankunft.erwarten(v.format, aufnahme_farbanhang(sdr));
    bool gut = strom.starten(v, fehler) == 0;
    protokoll_zeile("Start: %s", gut ? "ok" : fehler.c_str());
    // `abwarten` stands on the left so that it runs even after a failed start; the other way
    // round, `&&` would skip the wait and its log line.
    gut = ankunft.abwarten(gut) && gut;
    auto schritt = [&](const Aufnahmefarbe& farbe) {
        aufnahme_farbe_setzen(v, farbe);
        ankunft.erwarten(v.format, aufnahme_farbanhang(farbe));
        bool ok = strom.konfigurieren(v, fehler) == 0;
        protokoll_zeile("updateConfiguration: %s", ok ? "ohne Fehler" : fehler.c_str());
        ok = ankunft.abwarten(ok) && ok;
        // One failed step keeps `gut` false to the end, but the steps after it still run.
        gut = gut && ok;
    };
    // These steps change only the pixel format; the colours stay SDR.
    for (uint32_t f : {FORMAT_420F, FORMAT_X420, FORMAT_BGRA}) {
        protokoll_zeile("--- wechsle auf %s ---", vierzeichen_text(f).c_str());
        v.format = f;
        schritt(sdr);
    }
    // HDR pictures need a display that reports HDR (on X11 only under the
    // capture layer's test switch).
    if (b->hdr()) {
        v.format = FORMAT_XF44;
        for (const Farbstufe& stufe : FARBSTUFEN) {
            protokoll_zeile("--- wechsle auf xf44, %s ---", stufe.text);
            schritt(stufe.farbe);
        }
    } else {
        protokoll_zeile("--- HDR: X11 kennt keine HDR-Bildschirme - uebersprungen ---");
    }
    strom.stoppen();
    std::this_thread::sleep_for(500ms);
    return gut ? 0 : 1;
}

// Closes the output file; a write or the close that failed is said, and
// makes the result false.
bool ausgabe_abschliessen() {
    const Status s = ausgabedatei_schliessen();
    if (!s) protokoll_zeile("%s", s.fehler().text.c_str());
    return s.ok();
}

BildschirmRef startbildschirm_waehlen() {
    bildschirmwunsch_aus_datei();
    return bildschirm_waehlen(ANLASS_START);
}

// Without a usable config path the file goes into the working directory.
std::string standardpfad() {
    char pfad[1200];
    return vx_config_path("vx.hevc", pfad, sizeof pfad) == 0 ? std::string(pfad) : std::string("vx.hevc");
}

int aufnahme_laufen(const Argumentliste& a) {
    // Comes first because reading the options also sets the display index, the fixed rate and the
    // stream size, which the calls below may depend on.
    Werkzeugoptionen o = optionen_lesen(a);
    codier_faehigkeiten_pruefen(o.fps);
    BildschirmRef b = startbildschirm_waehlen();
    if (!b) {
        protokoll_zeile("Kein Bildschirm - Abbruch");
        return 4;
    }
    int32_t w = 0, h = 0;
    bildschirm_stromgroesse(*b, w, h);
    // From here on each early return has to close the file first. A failure to open is passed on
    // as the exit status.
    if (int rc = ausgabedatei_oeffnen(o.path.value_or(standardpfad())); rc != 0) return rc;
    Encoderstand& e = encoderstand();
    e.aktueller_kandidat.store(0);
    e.bildrate.store(o.fps);
    // The capability report filled candidate 0's HDR entry (an HDR10 session
    // opens and the capture can deliver PQ pictures).
    bool hdr = da(a, "--hdr");
    // Missing HDR support does not end the recording; it goes on in SDR, and the heading below
    // then leaves out HDR10.
    if (hdr && kandidat_faehigkeit(0).hdr.load() == 0) {
        protokoll_zeile("--hdr: dieser Computer kann kein HDR10 (X11 kennt keine HDR-Bildschirme) - Aufnahme in SDR");
        hdr = false;
    }
    aufnahme_hdr_vorgeben(hdr);
    protokoll_zeile("\n=== Aufnahme %.1f s: %s (%llux%llu Pixel) -> %dx%d, %d fps%s ===", o.seconds,
                    bildschirm_beschreibung(b.get()).c_str(), (unsigned long long)b->w, (unsigned long long)b->h, w, h,
                    o.fps, hdr ? ", HDR10" : "");
    aufnahmeclient_setzen(true);
    // The watchdog runs before the first call on a session.
    encoder_wache_starten();
    aufnahme_einrichten(w, h, o.fps, o.mbit);
    // The block captures its inputs by value and reports through `auf`, so it holds no reference
    // to this function's locals. An empty result counts as a failed opening below.
    const std::optional<bool> offen = auf_aufnahme_warten_mit("Aufnahme: Encoder", false, [w, h, hdr](bool& auf) {
        // Through the stream start's own opening, so that the start finds
        // this session and keeps it instead of opening another.
        auf = sitzung_fuer_kandidat_oeffnen(0, uint32_t(w), uint32_t(h), hdr);
        encoderstand().breite = uint32_t(w);
        encoderstand().hoehe = uint32_t(h);
    });
    if (!offen.value_or(false)) {
        ausgabe_abschliessen();
        return 6;
    }
    erstes_bild_melden(hdr ? "HDR10" : "SDR");
    if (!b->sc) {
        protokoll_zeile("Kein SCDisplay zum Bildschirm");
        ausgabe_abschliessen();
        return 7;
    }
    Startfehler startfehler;
    if (!aufnahme_starten(b, false, &startfehler)) {
        // Without a text or a code there is nothing to add to the log, but the status is 8 all the
        // same.
        if (!startfehler.text.empty() || startfehler.code != 0)
            protokoll_zeile("Start fehlgeschlagen: %s (Code %ld)", startfehler.text.c_str(), long(startfehler.code));
        ausgabe_abschliessen();
        return 8;
    }
    // The first load sample: the statistics that follow compare with it.
    vx_last_probe(nullptr);
    // The time starts only after the capture has started, so opening the encoder does not shorten
    // the recording. A steady clock keeps changes of the system time out of it.
    const auto beginn = std::chrono::steady_clock::now();
    const auto ende = beginn + std::chrono::duration<double>(o.seconds);
    // The main queue has to be served while recording, so the thread waits on it in slices of at
    // most 50 ms. The last slice is only what remains: with 20 ms left it waits 20 ms.
    while (std::chrono::steady_clock::now() < ende)
        dispatch::hauptschlange_warten_und_abarbeiten(std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::min<std::chrono::duration<double>>(ende - std::chrono::steady_clock::now(), 50ms)));
    // The rates below divide by the time really spent, which can be a little over the requested
    // one.
    const double sekunden = std::chrono::duration<double>(std::chrono::steady_clock::now() - beginn).count();
    // The order matters: no new pictures first, then the encoder finishes what it still holds, and
    // the file closes last so that this output still finds it open.
    aufnahmeclient_setzen(false);
    aufnahme_abbauen();
    auf_aufnahme_warten("Aufnahme: Abschluss", false, [] { encoder_abschliessen(); });
    const Status geschrieben = ausgabedatei_schliessen();
    Ausgabezahlen& z = ausgabezahlen();
    double bytes = double(z.datei_bytes.load());
    protokoll_zeile("Bilder aufgenommen: %ld (unveraendert uebersprungen: %ld)", long(grabber().framesIn.load()),
                    long(grabber().framesSkipped.load()));
    protokoll_zeile("Bilder codiert: %ld, verworfen: %ld, erster Fehler: %d", long(z.codiert.load()),
                    long(z.verworfen.load()), z.erster_fehler.load());
    protokoll_zeile("Tempo: %.1f Bilder/s ueber %.1f s", sekunden > 0 ? double(z.codiert.load()) / sekunden : 0.0,
                    sekunden);
    // Decimal units: 150,000,000 bytes in 10 s print as 150.0 MB and 120.0 Mbit/s. The test for 0
    // avoids a division by zero.
    protokoll_zeile("Datenmenge: %.1f MB, entspricht %.1f Mbit/s", bytes / 1e6,
                    sekunden > 0 ? bytes * 8 / sekunden / 1e6 : 0.0);
    // Last, so that the summary does not hide it.
    if (!geschrieben) {
        protokoll_zeile("%s", geschrieben.fehler().text.c_str());
        return 9;
    }
    return 0;
}

}  // namespace

// The result has at least one entry, the program name, so the option searches can start at index
// 1. A null entry becomes an empty string and keeps its place, so the positions of the others do
// not shift.
Argumentliste argumente_liste(int anzahl, const char* const* werte) {
    Argumentliste a;
    for (int i = 0; werte && i < anzahl; ++i) a.push_back(werte[i] ? c_text_lesen(werte[i]) : std::string());
    if (a.empty()) a.emplace_back("vexandrial-host");
    return a;
}

void argumente_pruefen(const Argumentliste& a) {
    for (size_t i = 1; i < a.size(); ++i) {
        // Words without a leading "--" are taken for values and passed over. Nothing is rejected
        // here; unknown options are only logged.
        if (a[i].rfind("--", 0) != 0) continue;
        bool bekannt = false;
        for (const char* b : BEKANNT) bekannt = bekannt || a[i] == b;
        if (bekannt) continue;
        if (a[i] == "--pair" || a[i] == "--forget")
            protokoll_zeile("Unbekanntes Argument %s - uebergangen (entfallen: neue Geraete kommen mit dem "
                            "Zugangspasswort oder per Zulassen am Host herein, entfernt wird im Menue)",
                            a[i].c_str());
        else
            protokoll_zeile("Unbekanntes Argument %s - uebergangen", a[i].c_str());
    }
}

// Gives the n-th word after the first occurrence of the option, provided all words up to it exist
// and none begins with "--". In "--capture 5 --fps 60", n = 1 gives "5", while n = 2 meets
// "--fps", logs the missing value and gives nothing. An absent option gives nothing without a log
// line.
std::optional<std::string> optionswert(const Argumentliste& a, const char* option, int n) {
    for (size_t i = 1; i < a.size(); ++i) {
        if (a[i] != option) continue;
        for (int k = 1; k <= n; ++k)
            if (i + size_t(k) >= a.size() || a[i + size_t(k)].rfind("--", 0) == 0) {
                protokoll_zeile("%s: Wert %ld fehlt - der Standard gilt", option, long(n));
                return std::nullopt;
            }
        return a[i + size_t(n)];
    }
    return std::nullopt;
}

// Does more than fill the struct: fixed rate, display index and stream size are passed on to the
// capture side at once.
Werkzeugoptionen optionen_lesen(const Argumentliste& a) {
    Werkzeugoptionen o;
    if (da(a, "--fest") || da(a, "--fixed")) feste_bildrate_vorgeben(true);
    if (da(a, "--capture")) {
        // A bare --capture records for 10 s. Length and path are looked up separately, so a length
        // without a path is still used.
        o.seconds = STANDARD_SEKUNDEN;
        if (auto s = optionswert(a, "--capture", 1)) o.seconds = std::strtod(s->c_str(), nullptr);
        o.path = optionswert(a, "--capture", 2);
    }
    if (da(a, "--serve"))
        if (auto p = optionswert(a, "--serve", 1)) o.port = uint32_t(std::strtoul(p->c_str(), nullptr, 10));
    if (auto d = optionswert(a, "--display", 1)) bildschirm_index_setzen(int32_t(std::atoi(d->c_str())));
    if (auto f = optionswert(a, "--fps", 1)) o.fps = std::atoi(f->c_str());
    if (auto m = optionswert(a, "--mbit", 1)) o.mbit = std::atoi(m->c_str());
    if (auto g = optionswert(a, "--out", 1)) {
        int w = 0, h = 0;
        // Both numbers must be there and positive: "1280x720" is taken, while "1280" matches only
        // one and leaves the size as it was.
        if (std::sscanf(g->c_str(), "%dx%d", &w, &h) == 2 && w > 0 && h > 0) {
            o.out_w = w;
            o.out_h = h;
            stromgroesse_vorgeben(w, h);
        }
    }
    // Also catches text that is not a number, since `atoi` gives 0 for it.
    if (o.fps <= 0) {
        protokoll_zeile("--fps %d ungueltig - 120", o.fps);
        o.fps = STANDARD_FPS;
    }
    if (o.mbit <= 0) {
        protokoll_zeile("--mbit %d ungueltig - 150", o.mbit);
        o.mbit = STANDARD_MBIT;
    }
    return o;
}

// No path means no file and counts as success. The new file is opened before the old one is
// closed, so a failed open leaves the current output in place.
int ausgabedatei_oeffnen(const std::optional<std::string>& pfad) {
    if (!pfad) return 0;
    // Never through a link planted at the name.
    int fd = ::open(pfad->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    std::FILE* f = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!f) {
        // When `fdopen` fails, nothing has taken over the descriptor, so it is closed here; after
        // a success it belongs to `f`.
        if (fd >= 0) ::close(fd);
        protokoll_zeile("Ausgabedatei nicht schreibbar: %s", pfad->c_str());
        return 5;
    }
    // Has to run before `g_ausgabe` is replaced, because it closes whatever that still points to.
    ausgabe_abschliessen();
    g_ausgabe = f;
    g_ausgabepfad = *pfad;
    // No file was set before (it was just closed): there is no write error to hear of.
    [[maybe_unused]] const int vorher = ausgabedatei_setzen(f);
    return 0;
}

Status ausgabedatei_schliessen() {
    // Detached from the writing side before the close, so that it no longer holds a pointer to a
    // closed file. The same call returns the earlier write error, if there was one.
    const int schreibfehler = ausgabedatei_setzen(nullptr);
    if (!g_ausgabe) return erfolg();
    // The buffer is written out apart from the close, so that a full disk
    // met by either is seen.
    errno = 0;
    const bool geleert = std::fflush(g_ausgabe) == 0;
    // Saved at once, because the close that follows can change `errno`.
    const int leerfehler = errno;
    errno = 0;
    const bool geschlossen = std::fclose(g_ausgabe) == 0;
    const int schliessfehler = errno;
    // Cleared even when the close failed, since a stream may not be used again after `fclose`. A
    // second call then finds no file and reports success.
    g_ausgabe = nullptr;
    // The earliest failure wins: a write error goes before one from the flush, and that before one
    // from the close. If a step failed without setting `errno`, this stays 0 and the message names
    // an unknown error.
    const int ursache = schreibfehler != 0 ? schreibfehler : !geleert ? leerfehler : !geschlossen ? schliessfehler : 0;
    if (ursache == 0 && geleert && geschlossen) return erfolg();
    return Fehler{"Ausgabedatei " + g_ausgabepfad + " nicht vollstaendig geschrieben (" +
                  (ursache != 0 ? std::string(std::strerror(ursache)) : std::string("unbekannter Fehler")) +
                  ") - die Aufnahme ist unvollstaendig"};
}

}  // namespace vx::host

using namespace vx::host;

int vx_werkzeug(int argc, char** argv) {
    Argumentliste a = argumente_liste(argc, argv);
    // --capture together with --serve is not a tool run: the result is -1 and nothing has been
    // opened or logged yet.
    bool werkzeug = da(a, "--list") || da(a, "--formattest") || (da(a, "--capture") && !da(a, "--serve"));
    if (!werkzeug) return -1;
    hostprotokoll_oeffnen();
    argumente_pruefen(a);
    std::array<uint8_t, 32> privat{}, oeffentlich{};
    const int rc = host_schluessel_laden(privat.data(), oeffentlich.data());
    // Only the return code of the load matters here. The private key is wiped before that code is
    // checked, so a failed load clears the buffer too.
    vx::krypto::loeschen(privat.data(), privat.size());
    if (rc != 0) return 5;
    // Without the permission this run only asks for it and ends with 3; it does not wait for the
    // answer.
    if (!vx::plattform::bildschirmaufnahme_erlaubt()) {
        protokoll_zeile("Bildschirmaufnahme nicht freigegeben, frage nach.");
        vx::plattform::bildschirmaufnahme_anfragen();
        return 3;
    }
    vx_bildschirm_namen_auffrischen();
    // If several modes are given, --list goes before --formattest, and that before --capture.
    if (da(a, "--list")) return liste_zeigen();
    if (da(a, "--formattest")) return formattest();
    return aufnahme_laufen(a);
}
