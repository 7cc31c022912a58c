/*
 * Picks the display to capture and moves a running capture when the pick changes. Wishes from the
 * stored file, a display index or the viewer land in one shared state; bildschirm_waehlen matches
 * the system's list against it and either records the result or hands it to bildschirm_wechseln. A
 * switch that cannot go ahead yet leaves its target in that state, and a timer on the life-cycle
 * queue runs the whole decision again. The viewer's display list is encoded from the same state,
 * so the state has to be updated first.
 */
#include "host/capture/bildschirmwahl.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "host/basis/dienstseite.h"
#include "host/kodierung/aufloesungssteuerung.h"
#include "host/capture/aufnahme.h"
#include "host/kodierung/codecsteuerung.h"
#include "host/kodierung/encoderstand.h"
#include "host/kodierung/h264grenzen.h"
#include "host/kodierung/kandidaten.h"
#include "host/kodierung/strom.h"
#include "host/basis/hostdatei.h"
#include "host/basis/protokoll.h"
#include "host/basis/lebenslauf.h"
#include "host/basis/uhr.h"
#include "plattform/dateilesen.h"
#include "plattform/freigaben.h"
#include "plattform/utf8.h"

namespace vx::host {

namespace {

constexpr size_t DATEI_GRENZE = 117;
// Compared with "at most", so a wait of 5'000'000 us is the first one that ends the patience.
constexpr uint64_t WECHSEL_GEDULD_US = 4'999'999;
constexpr auto WIEDERHOLUNG = std::chrono::milliseconds(200);

// Touched on the life-cycle queue (and at start on the main thread); the
// streamed ID is also read elsewhere.
struct Wahlstand {
    // wunsch is the wish in force, gespeichert the identifier taken to be in bildschirm.txt. They
    // differ after a `--display` choice, which counts for this run only, and the difference keeps
    // the file from being rewritten.
    std::optional<std::string> wunsch, wunsch_name, gespeichert;
    int32_t index = -1;
    Bildschirmliste letzte;
    BildschirmRef gewaehlt;
    std::atomic<uint32_t> gestreamt{0};
    // Time of the first try that met a codec switch, 0 while none is waited for; the patience is
    // measured from here, not from the latest try.
    uint64_t wechsel_seit = 0;
    uint32_t wechsel_id = 0;
    int wechsel_anlass = 0;
    bool wiederholung_geplant = false;
    std::atomic<bool> kein_bildschirm{false};
};
Wahlstand& wahl() {
    static auto* w = new Wahlstand;
    return *w;
}

bool steuerzeichen(std::string_view t) {
    for (size_t i = 0; i < t.size(); ++i) {
        auto b = uint8_t(t[i]);
        if (b < 0x20 || b == 0x7F) return true;
        // U+0080 to U+009F are control characters too and take two bytes in UTF-8: C2 85 is
        // caught, while C2 A0, the no-break space, passes.
        if (b == 0xC2 && i + 1 < t.size() && uint8_t(t[i + 1]) >= 0x80 && uint8_t(t[i + 1]) <= 0x9F) return true;
    }
    return false;
}

bool zeile_gueltig(std::string_view t) { return utf8_gueltig(t) && !steuerzeichen(t); }

std::string_view trimmen(std::string_view t) {
    auto leer = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!t.empty() && leer(t.front())) t.remove_prefix(1);
    while (!t.empty() && leer(t.back())) t.remove_suffix(1);
    return t;
}

std::string wahldatei_pfad() {
    char pfad[1200];
    return vx_config_path("bildschirm.txt", pfad, sizeof pfad) == 0 ? std::string(pfad) : std::string();
}

std::string name_fuer(const VXBildschirm& b) {
    return std::string(leerraum_trimmen(vx_bildschirm_name_bereinigen(b.name, NAME_GRENZE)));
}

void liste_kodieren(bool senden) {
    Wahlstand& w = wahl();
    bildschirmliste_merken(vx_bildschirme_kodieren(w.letzte, w.wunsch ? &*w.wunsch : nullptr,
                                                   w.wunsch_name ? &*w.wunsch_name : nullptr, w.gestreamt.load()));
    if (senden) bildschirmliste_senden();
}

void wiederholung_planen() {
    Wahlstand& w = wahl();
    if (w.wiederholung_geplant) return;
    w.wiederholung_geplant = true;
    lebenslauf_schlange().nach(WIEDERHOLUNG, [] {
        // Cleared before the decision: that decision may have to plan the next try, and with the
        // flag still set its call would return at once and the chain of tries would end.
        wahl().wiederholung_geplant = false;
        bildschirm_waehlen(ANLASS_WIEDERHOLUNG);
    });
}

// A switch that has to wait keeps its display and the occasion it was asked
// for (a repeat keeps the first one's), and says once what it waits for.
void wechsel_merken(Wahlstand& w, const BildschirmRef& d, int o, const char* worauf) {
    if (w.wechsel_id == d->displayID) return;
    w.wechsel_id = d->displayID;
    // A repeat gets past the check above only when the choice has moved to a display not noted
    // yet. No wish of the viewer stands behind that, so it is noted as a rebuild.
    w.wechsel_anlass = o == ANLASS_WIEDERHOLUNG ? ANLASS_UMBAU : o;
    protokoll_zeile("Bildschirmwechsel auf %s wartet%s", bildschirm_beschreibung(d.get()).c_str(), worauf);
}

// A switch while the encoder does not answer: while a probe is still to
// tell whether a new session works, the viewer's wish waits for that
// verdict and is tried again; once no probe is left, the switch is dropped.
Wechsel wechsel_bei_haengendem_encoder(const BildschirmRef& d, int o) {
    Wahlstand& w = wahl();
    if (!encoderstand().probe_vorgesehen.load()) {
        protokoll_zeile("Bildschirmwechsel auf %s entfaellt: die Encoder-Sitzung antwortet nicht",
                        bildschirm_beschreibung(d.get()).c_str());
        return Wechsel::Erledigt;
    }
    wechsel_merken(w, d, o, ", bis die Encoder-Sitzung wieder antwortet");
    if (o == ANLASS_WUNSCH) liste_kodieren(true);
    wiederholung_planen();
    return Wechsel::Wartet;
}

// An empty list counts only while screen recording is permitted. exchange returns the previous
// flag, so the service hears of a change once and not at every decision.
void kein_bildschirm_pruefen(bool leer) {
    bool flag = leer && plattform::bildschirmaufnahme_erlaubt();
    Wahlstand& w = wahl();
    if (w.kein_bildschirm.exchange(flag) == flag) return;
    dienstseite().kein_bildschirm_melden(flag);
}

}  // namespace

// Example: 03 41 42 43 gives "ABC", a lone 00 gives no identifier and still returns 0, and 03 41
// 42 is refused because 4 bytes are needed. Bytes behind the identifier are ignored.
int vx_bildschirm_wunsch_lesen(const uint8_t* daten, size_t laenge, std::optional<std::string>& kennung) {
    kennung.reset();
    if (daten == nullptr || laenge < 1) return -1;
    size_t n = daten[0];
    if (n > KENNUNG_GRENZE || laenge < n + 1) return -1;
    std::string_view t(reinterpret_cast<const char*>(daten + 1), n);
    if (!zeile_gueltig(t)) return -1;
    if (n > 0) kennung = std::string(t);
    return 0;
}

// Expects the identifier or "auto" on the first line that is not blank and a name on the second; a
// third such line makes the file invalid.
int vx_bildschirm_wunsch_laden(std::optional<std::string>& kennung, std::optional<std::string>& name) {
    kennung.reset();
    name.reset();
    std::string pfad = wahldatei_pfad();
    if (pfad.empty()) return -1;
    std::string text;
    const Gelesen g = datei_begrenzt_lesen(pfad, DATEI_GRENZE - 1, text);
    if (g.stand == Lesestand::Fehlt) return 1;
    if (g.stand != Lesestand::Ok || text.empty()) return -1;
    std::vector<std::string_view> zeilen;
    std::string_view rest(text);
    while (!rest.empty()) {
        size_t lf = rest.find('\n');
        std::string_view z = trimmen(rest.substr(0, lf));
        if (!z.empty()) zeilen.push_back(z);
        // npos + 1 wraps to 0, so without this break a last line without a line feed would be read
        // again without end.
        if (lf == std::string_view::npos) break;
        rest.remove_prefix(lf + 1);
    }
    if (zeilen.empty() || zeilen.size() > 2) return -1;
    if (zeilen[0].size() > KENNUNG_GRENZE || !zeile_gueltig(zeilen[0])) return -1;
    if (zeilen[0] == "auto") return 0;
    kennung = std::string(zeilen[0]);
    // A name that is too long or malformed is dropped without failing the load: the identifier is
    // enough to choose by, and bildschirm_waehlen can fetch the name again once the display is
    // connected.
    if (zeilen.size() == 2 && zeilen[1].size() <= NAME_GRENZE && zeile_gueltig(zeilen[1]))
        name = std::string(zeilen[1]);
    return 0;
}

int vx_bildschirm_wunsch_speichern(const std::string* kennung, const std::string* name) {
    std::string text;
    if (kennung) {
        std::string k = vx_bildschirm_name_bereinigen(*kennung, KENNUNG_GRENZE);
        // An identifier that cleaning empties is stored as "?". A blank first line would be
        // skipped on loading, and the name on the second would then be taken for the identifier.
        text = (k.empty() ? "?" : k) + "\n";
        if (name) {
            std::string n(leerraum_trimmen(vx_bildschirm_name_bereinigen(*name, NAME_GRENZE)));
            if (!n.empty()) text += n + "\n";
        }
    } else {
        text = "auto\n";
    }
    std::string pfad = wahldatei_pfad();
    if (pfad.empty()) return -1;
    // The text goes to a neighbour file that replaces the old one by rename, so a failure at any
    // step leaves the previous bildschirm.txt as it was.
    std::string neu = pfad + ".neu";
    int fd = ::open(neu.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && ::fsync(fd) == 0;
    // close stands first so that it runs after a failed write too; the other way round the
    // descriptor would leak.
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(neu.c_str(), pfad.c_str()) == 0) return 0;
    ::unlink(neu.c_str());
    return -1;
}

void bildschirmwunsch_setzen(const std::optional<std::string>& kennung, const std::optional<std::string>& name) {
    Wahlstand& w = wahl();
    w.wunsch = kennung;
    w.wunsch_name = name;
    w.gespeichert = kennung;
}

std::optional<std::string> bildschirmwunsch_text() {
    const Wahlstand& w = wahl();
    if (!w.wunsch) return std::nullopt;
    return *w.wunsch + (w.wunsch_name ? " (\"" + *w.wunsch_name + "\")" : std::string());
}

void bildschirmwunsch_aus_datei() {
    std::optional<std::string> kennung, name;
    int rc = vx_bildschirm_wunsch_laden(kennung, name);
    if (rc < 0) protokoll_zeile("Bildschirmwahl: bildschirm.txt unlesbar - Automatik");
    if (rc != 0 || !kennung) return;
    bildschirmwunsch_setzen(kennung, name);
    protokoll_zeile("Bildschirmwahl: Wunsch %s aus bildschirm.txt%s", kennung->c_str(),
                    name ? (" (\"" + *name + "\")").c_str() : "");
}

void bildschirm_index_setzen(int32_t index) { wahl().index = index; }
uint32_t gestreamte_bildschirm_id() { return wahl().gestreamt.load(); }
void gestreamte_bildschirm_id_setzen(uint32_t id) { wahl().gestreamt.store(id); }
BildschirmRef gewaehlter_bildschirm() { return wahl().gewaehlt; }

// The viewer's resolution wish follows the stream to another display: a
// mode of ours on the old one goes back, the new one may get one.
static void anderer_bildschirm_aufloesung() {
    if (dienstseite().zuschauer_da()) aufloesung_entscheiden(dienstseite().generation(), "anderer Bildschirm");
}

// Works in a fixed order: list, display index, choice, name, comparison with the last list, then
// one of four ends: no display, a switch, a rebuild for a new size, or plain recording. While a
// switch waits, the returned display is not yet the streamed one.
BildschirmRef bildschirm_waehlen(int o) {
    Wahlstand& w = wahl();
    auto liste = vx_bildschirme_holen();
    if (!liste) {
        protokoll_zeile("Bildschirme nicht abrufbar (%s) - der Stand bleibt", liste.fehler().text.c_str());
        if (o == ANLASS_WUNSCH) bildschirmliste_senden();
        if (o == ANLASS_WIEDERHOLUNG && w.wechsel_seit) wiederholung_planen();
        return aufnahme_laeuft() ? w.gewaehlt : nullptr;
    }
    kein_bildschirm_pruefen(liste->empty());
    // The index becomes an identifier once and is then cleared, so later decisions follow the
    // display itself even if its place in the list changes. gespeichert stays untouched, and the
    // file keeps its own wish.
    if (w.index >= 0) {
        if (size_t(w.index) < liste->size()) {
            w.wunsch = (*liste)[size_t(w.index)]->kennung;
            w.wunsch_name.reset();
            protokoll_zeile("Bildschirm --display %d: %s gilt als Wunsch fuer diesen Lauf", w.index,
                            bildschirm_beschreibung((*liste)[size_t(w.index)].get()).c_str());
        } else {
            protokoll_zeile("Bildschirm %d nicht verfuegbar (%lu in der Liste) - %s", w.index,
                            (unsigned long)liste->size(), w.wunsch ? "der Wunsch aus bildschirm.txt gilt" : "Automatik");
        }
        w.index = -1;
    }
    int art = 0;
    BildschirmRef d = vx_bildschirm_wahl(*liste, w.wunsch ? &*w.wunsch : nullptr, art);
    // Only the wished display itself may supply the name, and not while it carries a substitute
    // one; otherwise a fallback's name would be stored beside the wished identifier.
    if (w.wunsch && art == 1 && !d->ersatzname) {
        std::string n = name_fuer(*d);
        if (!n.empty() && n != w.wunsch_name) {
            w.wunsch_name = n;
            if (w.wunsch == w.gespeichert) {
                bool ok = vx_bildschirm_wunsch_speichern(&*w.wunsch, &n) == 0;
                protokoll_zeile("Bildschirmwahl: Name \"%s\" zum Wunsch %s %s", n.c_str(), w.wunsch->c_str(),
                                ok ? "in bildschirm.txt gemerkt" : "- bildschirm.txt liess sich nicht schreiben");
            }
        }
    }
    // The size is compared first, which keeps the index into the old list in range, and all of
    // this has to come before letzte is overwritten.
    bool geaendert = liste->size() != w.letzte.size();
    for (size_t i = 0; !geaendert && i < liste->size(); ++i) geaendert = !(*liste)[i]->gleich(*w.letzte[i]);
    w.letzte = *liste;
    if (o == ANLASS_WUNSCH && w.wunsch && art != 1)
        protokoll_zeile("Bildschirmwunsch: %s - nicht angeschlossen, Ausweichplatz %s", w.wunsch->c_str(),
                        bildschirm_beschreibung(d.get()).c_str());
    const bool laeuft = aufnahme_laeuft();
    if (!d) {
        w.wechsel_seit = 0;
        if (laeuft) {
            if (geaendert) protokoll_zeile("Kein Bildschirm in der Liste - der laufende Strom bleibt");
            liste_kodieren(o == ANLASS_WUNSCH || geaendert);
            return w.gewaehlt;
        }
        uint32_t vorher = w.gestreamt.exchange(0);
        w.gewaehlt = nullptr;
        liste_kodieren(o == ANLASS_WUNSCH || geaendert || vorher != 0);
        return nullptr;
    }
    const uint32_t s = w.gestreamt.load();
    if (o != ANLASS_WIEDERHOLUNG && d->displayID != s && d->displayID != w.wechsel_id)
        protokoll_zeile("Bildschirm gewaehlt: %s, %llux%llu Pixel, %.0f Hz%s%s", d->description().c_str(),
                        (unsigned long long)d->w, (unsigned long long)d->h, d->hz, d->haupt ? " (Hauptbildschirm)" : "",
                        w.wunsch && art != 1 ? " - Ausweichplatz" : "");
    if (laeuft && d->displayID != s) {
        // A switch that waited keeps the occasion it was asked for, whichever
        // decision carries it out in the end.
        const bool wartete = o == ANLASS_WIEDERHOLUNG || (w.wechsel_id != 0 && w.wechsel_id == d->displayID);
        // Example: a wish made during a codec switch is carried out by a repeat 200 ms later. o is
        // then ANLASS_WIEDERHOLUNG, but k is ANLASS_WUNSCH, and the log still names the viewer's
        // wish as the reason.
        int k = wartete ? w.wechsel_anlass : o;
        const char* grund = art == 1 ? (k == ANLASS_WUNSCH ? "Wunsch des Zuschauers" : "zurueck zum gewuenschten Bildschirm")
                            : w.wunsch ? "Ausweichplatz"
                            : k == ANLASS_WUNSCH ? "Wunsch des Zuschauers: Automatik"
                                                 : "Hauptbildschirm gewechselt";
        // The resolution follows the stream once it moved, not while the
        // switch waits.
        if (bildschirm_wechseln(d, grund, o) == Wechsel::Erledigt) anderer_bildschirm_aufloesung();
        return d;
    }
    if (laeuft) {
        int32_t neu_w = 0, neu_h = 0;
        bildschirm_stromgroesse(*d, neu_w, neu_h);
        // The new size fitted for the running codec, and the stream's size.
        struct Groessen {
            int32_t neu_w, neu_h, alt_w = 0, alt_h = 0;
        };
        // The encoder's size is read inside the block passed to the capture. Without an answer
        // alt_w stays 0 and the comparison is left to a later decision.
        const std::optional<Groessen> g = auf_aufnahme_warten_mit(
            "Bildschirm: Stromgroesse vergleichen", Groessen{neu_w, neu_h}, [](Groessen& z) {
                Encoderstand& e = encoderstand();
                // With H.264 the display's size is fitted to the codec's limits before the
                // comparison. Unfitted, a display above them would differ from its own stream at
                // each decision, and the capture would be rebuilt again and again.
                if (codec_kandidat(e.aktueller_kandidat.load()).codec == CODEC_AVC1)
                    vx_h264_einpassen(z.neu_w, z.neu_h, h264_grenzen(), z.neu_w, z.neu_h);
                z.alt_w = int32_t(e.breite);
                z.alt_h = int32_t(e.hoehe);
            });
        const int32_t alt_w = g ? g->alt_w : 0, alt_h = g ? g->alt_h : 0;
        if (g) {
            neu_w = g->neu_w;
            neu_h = g->neu_h;
        }
        if (alt_w > 0 && (alt_w != neu_w || alt_h != neu_h)) {
            char grund[96];
            std::snprintf(grund, sizeof grund, "Aufloesung geaendert: Strom %dx%d -> %dx%d", alt_w, alt_h, neu_w, neu_h);
            bildschirm_wechseln(d, grund, o);
            return d;
        }
    }
    // No switch is needed any more, for example because the viewer went back to the streamed
    // display while another one was waited for.
    w.wechsel_seit = 0;
    w.wechsel_id = 0;
    if (!laeuft) w.gestreamt.store(d->displayID);
    w.gewaehlt = d;
    if (laeuft) {
        host_hdr_vergleichen(d->hdr(), d->edr_potentiell, "Bildschirmkonfiguration");
        zeiger_bildschirm_setzen(d->punkte_w ? d->punkte_w : d->w);
    }
    liste_kodieren(o == ANLASS_WUNSCH || geaendert || d->displayID != s);
    // s is 0 only before the first stream, when no wish can exist yet.
    if (s != 0 && d->displayID != s) anderer_bildschirm_aufloesung();
    return d;
}

// Takes the old capture down and starts one on d, which may be the same display with a new size.
// Erledigt also covers a switch that failed or was dropped; only Wartet means that another try is
// planned.
Wechsel bildschirm_wechseln(const BildschirmRef& d, const std::string& grund, int o) {
    Wahlstand& w = wahl();
    Encoderstand& e = encoderstand();
    if (e.haengt.load()) return wechsel_bei_haengendem_encoder(d, o);
    const std::optional<bool> laeuft = auf_aufnahme_warten_mit(
        "Bildschirmwechsel: Codecwechsel pruefen", true, [](bool& w) { w = encoderstand().wechsel_laeuft != 0; });
    if (!laeuft && e.haengt.load()) return wechsel_bei_haengendem_encoder(d, o);
    // No answer counts as a codec switch in progress, so the display switch waits instead of
    // tearing down a capture whose state is not known.
    const bool wechsel = laeuft.value_or(true);
    uint64_t jetzt = jetzt_us();
    if (wechsel) {
        if (w.wechsel_seit == 0) w.wechsel_seit = jetzt;
        wechsel_merken(w, d, o, " auf den laufenden Codecwechsel");
        if (o == ANLASS_WUNSCH) liste_kodieren(true);
        if (jetzt - w.wechsel_seit <= WECHSEL_GEDULD_US) {
            wiederholung_planen();
            return Wechsel::Wartet;
        }
        protokoll_zeile("Codecwechsel nach 5 s nicht fertig - Bildschirmwechsel trotzdem");
    }
    w.wechsel_seit = 0;
    w.wechsel_id = 0;
    BildschirmRef alt = w.gewaehlt;
    aufnahme_abbauen();
    if (aufnahme_starten(d, true)) {
        w.gewaehlt = d;
        liste_kodieren(true);
        protokoll_zeile("Bildschirmwechsel: %s -> %s (%s)", bildschirm_beschreibung(alt.get()).c_str(),
                        bildschirm_beschreibung(d.get()).c_str(), grund.c_str());
        return Wechsel::Erledigt;
    }
    bool ausweichen = zuschauer_oder_aufnahmeclient();
    protokoll_zeile("Bildschirmwechsel: %s -> %s (%s) nicht vollzogen%s", bildschirm_beschreibung(alt.get()).c_str(),
                    bildschirm_beschreibung(d.get()).c_str(), grund.c_str(),
                    ausweichen ? " - Ausweichweg wie beim Bildschirmverlust" : "");
    // The old capture is already gone, so the target is entered although its start failed; later
    // decisions then measure against it.
    w.gestreamt.store(d->displayID);
    w.gewaehlt = d;
    liste_kodieren(true);
    if (ausweichen) {
        // The old stream is gone: the restore starts a new one for this viewer.
        neuer_strom_vormerken(true);
        dienstseite().lage_senden(true);
        aufnahme_wiederherstellen_spaeter(std::chrono::seconds(2));
    }
    return Wechsel::Erledigt;
}

// A wish for a display that is not connected is stored all the same; it only lacks a name, which
// is looked up in the last list. Clearing the index keeps an unused `--display` choice from
// overriding this newer wish.
void bildschirmwunsch_des_zuschauers(const std::optional<std::string>& kennung) {
    Wahlstand& w = wahl();
    w.wunsch = kennung;
    w.wunsch_name.reset();
    if (kennung)
        for (const auto& b : w.letzte)
            if (b->kennung == *kennung && !b->ersatzname) {
                std::string n = name_fuer(*b);
                if (!n.empty()) w.wunsch_name = n;
            }
    w.gespeichert = kennung;
    w.index = -1;
    bool ok = vx_bildschirm_wunsch_speichern(kennung ? &*kennung : nullptr,
                                             w.wunsch_name ? &*w.wunsch_name : nullptr) == 0;
    protokoll_zeile("Bildschirmwunsch: %s%s", kennung ? kennung->c_str() : "Automatik",
                    ok ? "" : " - bildschirm.txt liess sich nicht schreiben");
    bildschirm_waehlen(ANLASS_WUNSCH);
}

void bildschirmwunsch_weiterreichen(const uint8_t* nutzlast, size_t laenge) {
    std::optional<std::string> kennung;
    if (vx_bildschirm_wunsch_lesen(nutzlast, laenge, kennung) != 0) {
        protokoll_zeile("Bildschirmwunsch ungueltig (%u Byte) - uebergangen", unsigned(laenge));
        return;
    }
    if (!aufnahme_eingerichtet()) {
        protokoll_zeile("Bildschirmwunsch %s verworfen: Aufnahme laeuft noch nicht",
                        kennung ? kennung->c_str() : "Automatik");
        return;
    }
    // The identifier is captured by value, because this function's variables are gone when the
    // block runs later.
    lebenslauf_schlange().asynchron([kennung] { bildschirmwunsch_des_zuschauers(kennung); });
}

}  // namespace vx::host
