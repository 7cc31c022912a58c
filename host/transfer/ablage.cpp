/*
 * Keeps the X clipboard and the viewer in step through one process-wide Clip. A timer on the main
 * queue compares the change counter; a foreign change is read on the request queue, judged back on
 * the main queue and handed to a callback on the clipboard queue. Writes from the viewer are
 * checked in the caller, then go through the main queue to the request queue. The mutex guards the
 * callbacks, the started flag and the clipboard queue; counters, last text and layer belong to the
 * main queue. Nothing is polled before vx_clip_start has run.
 */
#include "host/transfer/ablage.h"

#include <memory>
#include <mutex>
#include <optional>

#include "host/transfer/wege.h"
#include "plattform/ablage_x11.h"
#include "plattform/dispatch.h"
#include "plattform/utf8.h"

namespace vx::host::transfer {

namespace {

// This is 4 * 1024 * 1024. Text read here is held to it twice, in UTF-16 units and in bytes, and
// text from the viewer in bytes; exactly 4194304 still passes.
constexpr size_t GRENZE = 4194304;
// A read takes up to this much, so that the limit lines can name the size.
constexpr size_t LESEGRENZE = 64 * 1024 * 1024;
constexpr auto TAKT = std::chrono::milliseconds(150);

struct Clip {
    std::mutex sperre;  // callbacks and the started flag
    std::function<void(const std::vector<std::string>&)> dateien;
    std::function<int()> bedingung;
    std::function<void(const uint8_t*, size_t)> text;
    bool gestartet = false;
    std::unique_ptr<dispatch::Schlange> schlange;
    // Every call into the clipboard layer runs here: an owner that is slow
    // to answer (or never answers) holds this queue, not the main queue.
    std::unique_ptr<dispatch::Schlange> anfragen;
    std::unique_ptr<dispatch::Zeitgeber> takt;
    // Main queue only. The layer is made once and never freed.
    plattform::X11Ablage* x = nullptr;
    // Counter value already dealt with. While it is -1 the poll only records the current value, so
    // what lay on the clipboard before the start is not sent.
    int64_t gesehen = -1;
    int64_t eigen = -1;
    std::optional<std::string> letzter_text;
    // Requests whose answer has not come back to the main queue; while one
    // runs the poll waits, so an own write is never read back as new.
    unsigned laufend = 0;
};

Clip& clip() {
    static Clip* c = new Clip;
    return *c;
}

// Runs `anfrage` with the layer on the request queue and `antwort` with
// its result on the main queue (main queue only).
template <typename T>
void anfrage_stellen(std::function<T(plattform::X11Ablage&)> anfrage, std::function<void(T)> antwort) {
    // The count rises before the request is queued and falls on the main queue just before the
    // answer runs. Both ends are on one queue, so a plain unsigned is enough.
    Clip& c = clip();
    ++c.laufend;
    c.anfragen->asynchron([x = c.x, anfrage = std::move(anfrage), antwort = std::move(antwort)]() mutable {
        auto ergebnis = std::make_shared<T>(anfrage(*x));
        dispatch::hauptschlange().asynchron([ergebnis, antwort = std::move(antwort)] {
            --clip().laufend;
            antwort(std::move(*ergebnis));
        });
    });
}

void clip_text_schreiben(std::string text) {
    Clip& c = clip();
    if (!c.x) return;
    // A write is skipped only when nothing is in flight, the counter has not moved and the text is
    // the same. With a request pending, the last text may be about to change, so the write goes
    // out.
    if (c.laufend == 0 && c.x->aenderungszaehler() == c.gesehen && c.letzter_text == text) return;
    anfrage_stellen<std::optional<int64_t>>([text](plattform::X11Ablage& x) { return x.text_setzen(text); },
                                     [text](std::optional<int64_t> n) {
                                         if (!n) {
                                             dateien_protokoll("Zwischenablage: Schreiben abgelehnt");
                                             return;
                                         }
                                         // With both marks on the new counter value the next poll
                                         // finds nothing to do, and the viewer's text does not
                                         // travel back to it.
                                         clip().eigen = clip().gesehen = *n;
                                         clip().letzter_text = text;
                                     });
}

void clip_dateien_schreiben(std::string uris, unsigned long anzahl) {
    Clip& c = clip();
    if (!c.x) return;
    anfrage_stellen<std::optional<int64_t>>([uris = std::move(uris)](plattform::X11Ablage& x) { return x.uris_setzen(uris); },
                                     [anzahl](std::optional<int64_t> n) {
                                         if (!n) {
                                             dateien_protokoll("Zwischenablage: Schreiben der Dateiverweise abgelehnt");
                                             return;
                                         }
                                         clip().eigen = clip().gesehen = *n;
                                         // The clipboard now holds files, so the earlier text
                                         // arriving again must be written and not skipped as
                                         // already there.
                                         clip().letzter_text.reset();
                                         dateien_protokoll("Zwischenablage: %lu Dateiverweis(e) vom Client abgelegt",
                                                           anzahl);
                                     });
}

// The length a text has in UTF-16, as the clipboard's limits count it.
size_t utf16_einheiten(std::string_view text) {
    size_t n = 0;
    // utf8_zeichen moves pos on. A code point from 0x10000 needs a surrogate pair and counts 2,
    // anything else counts 1, unreadable input included: "a", U+00E4 and U+1F600 give 1 + 1 + 2 =
    // 4.
    for (size_t pos = 0; pos < text.size();) n += utf8_zeichen(text, pos).value_or(0) >= 0x10000 ? 2 : 1;
    return n;
}

void auf_clipschlange(std::function<void()> f) {
    // Before vx_clip_start has made the queue, f is dropped. The task must not run inside this
    // call, because it takes the same non-recursive mutex itself.
    std::lock_guard lock(clip().sperre);
    if (clip().schlange) clip().schlange->asynchron(std::move(f));
}

// What a read found, on the main queue: files, text or a log line.
void inhalt_melden(int64_t n, plattform::AblageInhalt i) {
    Clip& c = clip();
    // The order of the tests is the precedence: a concealed entry ends it at once, and file
    // references win over text that came with them.
    if (i.verdeckt) {
        dateien_protokoll("Zwischenablage: Eintrag ist als verdeckt markiert, nicht uebertragen");
        return;
    }
    if (i.uris) {
        c.letzter_text.reset();
        std::vector<std::string> pfade;
        for (const std::string& u : plattform::uri_liste_zerlegen(*i.uris))
            if (auto p = plattform::uri_pfad(u)) pfade.push_back(std::move(*p));
        if (pfade.empty()) {
            dateien_protokoll("Zwischenablage: Dateiverweise erkannt (%ld), aber keiner laesst sich aufloesen", long(n));
            return;
        }
        dateien_protokoll("Zwischenablage: %lu Dateiverweis(e) von diesem Computer erkannt", (unsigned long)pfade.size());
        auf_clipschlange([pfade = std::move(pfade)] {
            std::function<void(const std::vector<std::string>&)> f;
            {
                // The callback is copied under the lock and called without it, so it may set
                // callbacks itself or take long without blocking other threads.
                std::lock_guard lock(clip().sperre);
                f = clip().dateien;
            }
            if (f) f(pfade);
        });
        return;
    }
    if (i.zu_gross) {
        dateien_protokoll("Zwischenablage: %lu Bytes ueberschreiten die Grenze von %d Bytes, ausgelassen",
                          (unsigned long)*i.zu_gross, int(GRENZE));
        return;
    }
    if (!i.text || i.text->empty()) {
        dateien_protokoll("Zwischenablage: Aenderung erkannt (%ld), aber kein Text lesbar", long(n));
        return;
    }
    const size_t zeichen = utf16_einheiten(*i.text);
    dateien_protokoll("Zwischenablage: %lu Zeichen von diesem Computer uebernommen", (unsigned long)zeichen);
    if (zeichen > GRENZE) {
        dateien_protokoll("Zwischenablage: %lu Zeichen ueberschreiten die Grenze von %d Bytes, ausgelassen",
                          (unsigned long)zeichen, int(GRENZE));
        return;
    }
    // UTF-8 never needs fewer bytes than UTF-16 needs units, so this test is the tighter one:
    // 3,000,000 times U+00E4 pass above as 3,000,000 units and fail here as 6,000,000 bytes.
    if (i.text->size() > GRENZE) {
        dateien_protokoll("Zwischenablage: %lu Bytes ueberschreiten die Grenze von %d Bytes, ausgelassen",
                          (unsigned long)i.text->size(), int(GRENZE));
        return;
    }
    // Writes from the viewer set the last text too, so text it has just sent is not returned even
    // under a new counter value.
    if (c.letzter_text == *i.text) return;
    c.letzter_text = *i.text;
    auf_clipschlange([t = std::move(*i.text)] {
        std::function<void(const uint8_t*, size_t)> f;
        {
            std::lock_guard lock(clip().sperre);
            f = clip().text;
        }
        if (f) f(reinterpret_cast<const uint8_t*>(t.c_str()), t.size());
    });
}

}  // namespace

void clip_abfragen() {
    Clip& c = clip();
    // A pending request leaves the seen counter as it is, so a later poll still picks up a change
    // made in the meantime.
    if (!c.x || c.laufend > 0) return;
    const int64_t n = c.x->aenderungszaehler();
    if (c.gesehen < 0) {
        c.gesehen = n;
        return;
    }
    if (n == c.gesehen) return;
    c.gesehen = n;
    if (n == c.eigen) return;
    std::function<int()> bedingung;
    {
        std::lock_guard lock(c.sperre);
        bedingung = c.bedingung;
    }
    // The change already counts as seen and is not sent later when the condition turns true. The
    // last text must go: if the viewer wrote A and someone then copied B unread, a second A would
    // otherwise be skipped as unchanged while B stayed on the clipboard.
    if (!bedingung || !bedingung()) {
        c.letzter_text.reset();
        return;
    }
    anfrage_stellen<plattform::AblageInhalt>([](plattform::X11Ablage& x) { return x.lesen(LESEGRENZE); },
                                      [n](plattform::AblageInhalt i) { inhalt_melden(n, std::move(i)); });
}

}  // namespace vx::host::transfer

using namespace vx::host::transfer;

void vx_clip_dateien(std::function<void(const std::vector<std::string>&)> rueckruf) {
    std::lock_guard lock(clip().sperre);
    clip().dateien = std::move(rueckruf);
}

void vx_clip_bedingung(std::function<int()> bedingung) {
    std::lock_guard lock(clip().sperre);
    clip().bedingung = std::move(bedingung);
}

void vx_clip_start(std::function<void(const uint8_t*, size_t)> text_rueckruf) {
    Clip& c = clip();
    {
        std::lock_guard lock(c.sperre);
        // A second start is refused together with its callback. The flag stays set even if no
        // layer can be opened afterwards.
        if (c.gestartet) {
            dateien_protokoll("Zwischenablage: Abgleich laeuft bereits");
            return;
        }
        c.schlange = std::make_unique<vx::dispatch::Schlange>("local.vexandrial.clipboard");
        c.text = std::move(text_rueckruf);
        c.gestartet = true;
    }
    // The layer and the timer belong to the main queue.
    vx::dispatch::hauptschlange().asynchron([] {
        Clip& k = clip();
        k.x = vx::plattform::X11Ablage::oeffnen(nullptr).release();
        if (!k.x) {
            dateien_protokoll("Zwischenablage: keine X-Ablage - Abgleich aus");
            return;
        }
        // Made in the same main-queue task that sets x, because anfrage_stellen uses this queue
        // untested once x is set.
        k.anfragen = std::make_unique<vx::dispatch::Schlange>("local.vexandrial.clipanfragen");
        k.takt = std::make_unique<vx::dispatch::Zeitgeber>(vx::dispatch::hauptschlange(), clip_abfragen);
        k.takt->starten(TAKT, TAKT, std::chrono::milliseconds(30));
        dateien_protokoll("Zwischenablage: Abgleich laeuft, Abfrage alle %llu ms, Grenze %d Bytes", 150ull, int(GRENZE));
    });
}

void vx_clip_set(const uint8_t* text, size_t laenge) {
    if (text == nullptr || laenge == 0) return;
    // The length comes first so that an oversized text is not copied. The copy below detaches the
    // text from the caller's buffer before the work moves to the main queue.
    if (laenge > GRENZE) {
        dateien_protokoll("Zwischenablage: %zu Bytes vom Client ueberschreiten die Grenze von %d Bytes, ausgelassen", laenge,
                          int(GRENZE));
        return;
    }
    std::string t(reinterpret_cast<const char*>(text), laenge);
    if (!vx::utf8_gueltig(t)) {
        dateien_protokoll("Zwischenablage: %zu Bytes vom Client sind kein gueltiges UTF-8, ausgelassen", laenge);
        return;
    }
    vx::dispatch::hauptschlange().asynchron([t = std::move(t)]() mutable { clip_text_schreiben(std::move(t)); });
}

void vx_clip_set_dateien(const std::vector<std::string>& pfade) {
    if (pfade.empty()) return;
    std::string uris;
    for (const std::string& p : pfade) {
        // One empty or relative path rejects the whole list and leaves the clipboard as it was.
        // Otherwise every path becomes one URI line ending in CR LF.
        if (p.empty() || p.front() != '/') {
            dateien_protokoll("Zwischenablage: %s laesst sich nicht als Dateiverweis ablegen", vx::protokollname(p).c_str());
            return;
        }
        uris += vx::plattform::datei_uri(p) + "\r\n";
    }
    vx::dispatch::hauptschlange().asynchron(
        [uris = std::move(uris), n = (unsigned long)pfade.size()]() mutable { clip_dateien_schreiben(std::move(uris), n); });
}
