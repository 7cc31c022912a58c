/*
 * Merges queued pointer motion before injection, and sends the host's cursor shape to the viewer.
 * The coalescer holds at most one motion: `vx_zf_aufnehmen` holds, merges or hands out messages in
 * arrival order, and the counters feed a periodic statistics line. The shape side runs from a 50
 * ms poll on the main queue, which reads the cursor, asks the capture detector whether to show it,
 * renders and hashes it, and queues changed shapes on a second queue for sending. The injector
 * reports its moves through `vx_zeiger_eingabe_bewegung`, and the poll compares them with the real
 * position. `vx_zeiger_start` must come first, since it sets the callbacks and starts the poll.
 */
#include "host/service/zeiger.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "draht/draht.h"
#include "draht/hostmeldungen.h"
#include "host/basis/protokoll.h"
#include "host/basis/zeigermassstab.h"
#include "host/service/senden.h"
#include "host/service/sitzung.h"
#include "plattform/bytes.h"
#include "plattform/dispatch.h"
#include "plattform/zahlen.h"

using namespace vx;
using namespace vx::host;

// ---- coalescer ---------------------------------------------------------------

namespace {

// Needs at least 8 bytes because the payload begins with two floats, and at most ZF_NUTZLAST
// because `halten` copies it into a fixed buffer without a check of its own.
bool bewegungskandidat(uint8_t art, uint32_t laenge) {
    return (art == draht::IN_ZEIGER || art == draht::IN_BEWEGUNG) && laenge >= 8 && laenge <= ZF_NUTZLAST;
}

// Copies instead of casting, since a payload pointer need not be aligned for float.
void f32_paar(const uint8_t* p, float& x, float& y) {
    std::memcpy(&x, p, 4);
    std::memcpy(&y, p + 4, 4);
}

// The caller must have checked the length against ZF_NUTZLAST. Bytes behind `laenge` keep what an
// earlier message left there, so readers must go by `laenge`.
void halten(Zusammenfasser* zf, uint8_t art, const uint8_t* nutzlast, uint32_t laenge) {
    zf->art = art;
    zf->laenge = laenge;
    std::memcpy(zf->nutzlast, nutzlast, laenge);
}

// Moves the held message out. Setting the kind to 0 is what marks the coalescer as empty; the
// payload bytes stay but no longer count.
void ausgeben(Zusammenfasser* zf, ZfNachricht* aus) {
    aus->art = zf->art;
    aus->laenge = zf->laenge;
    std::memcpy(aus->nutzlast, zf->nutzlast, zf->laenge);
    zf->art = 0;
    zf->laenge = 0;
}

// Milliseconds with two decimals, the value plus 5 us cut to hundredths.
void ms_text(uint64_t us, char* aus, size_t groesse) {
    // 1234 us becomes 1239 and prints "1.23"; 1996 us becomes 2001 and prints "2.00".
    const uint64_t w = us + 5;
    std::snprintf(aus, groesse, "%llu.%02llu", static_cast<unsigned long long>(w / 1000),
                  static_cast<unsigned long long>(w % 1000 / 10));
}

}  // namespace

// Drops a held motion along with the counters. A caller that must keep the motion has to save it
// first, as `vx_zf_zeile` does.
void vx_zf_neu(Zusammenfasser* zf) { *zf = Zusammenfasser{}; }

int vx_zf_haelt(const Zusammenfasser* zf) { return zf->art != 0 ? 1 : 0; }

int vx_zf_abgeben(Zusammenfasser* zf, ZfNachricht* aus) {
    aus->art = 0;
    aus->laenge = 0;
    if (zf->art == 0) return 0;
    ausgeben(zf, aus);
    return 1;
}

// Lets a held motion go out before the payload of an unrelated message has been read. For a motion
// candidate it returns 0, because the new message may still merge with the held one;
// `vx_zf_aufnehmen` decides that once the payload is there.
int vx_zf_vor_nutzlast(Zusammenfasser* zf, uint8_t art, uint32_t laenge, ZfNachricht* aus) {
    aus->art = 0;
    aus->laenge = 0;
    if (bewegungskandidat(art, laenge) || zf->art == 0) return 0;
    ausgeben(zf, aus);
    return 1;
}

int vx_zf_aufnehmen(Zusammenfasser* zf, uint8_t art, const uint8_t* nutzlast, uint32_t laenge, ZfNachricht* aus) {
    aus->art = 0;
    aus->laenge = 0;
    // Counts each message offered, whether it is a motion or not; `bewegungen` below counts just
    // the accepted motions.
    ++zf->empfangen;
    bool kandidat = nutzlast != nullptr && bewegungskandidat(art, laenge);
    // A relative motion with NaN or infinity must not enter the sum, where it would spoil the
    // finite motions merged with it. It is treated like a non-motion and left to the caller.
    if (kandidat && art == draht::IN_BEWEGUNG) {
        float x, y;
        f32_paar(nutzlast, x, y);
        kandidat = std::isfinite(x) && std::isfinite(y);
    }
    // The held motion arrived earlier, so it goes into `aus` for injection before the message that
    // the caller now handles itself. Without this a click could overtake the move that led to it.
    if (!kandidat) {
        if (zf->art != 0) ausgeben(zf, aus);
        return 0;
    }
    ++zf->bewegungen;
    if (zf->art == 0) {
        halten(zf, art, nutzlast, laenge);
        return 1;
    }
    if (art == draht::IN_ZEIGER && zf->art == draht::IN_ZEIGER) {
        // The whole message is replaced, length included, so absolute positions of different
        // lengths can follow one another.
        halten(zf, art, nutzlast, laenge);  // the newest absolute position wins
        ++zf->zusammengefasst;
        return 1;
    }
    // Relative motions add up only when both consist of just the two floats. Longer ones carry
    // bytes that a sum could not represent, so they take the path at the end.
    if (art == draht::IN_BEWEGUNG && zf->art == draht::IN_BEWEGUNG && laenge == 8 && zf->laenge == 8) {
        float ax, ay, nx, ny;
        f32_paar(zf->nutzlast, ax, ay);
        f32_paar(nutzlast, nx, ny);
        if (std::isfinite(ax) && std::isfinite(ay)) {
            // Each part is clamped before adding, and the sum must stay within the same bound.
            // 10000 and 5000 merge to 15000; 10000 and 7000 would give 17000, so the older motion
            // is handed out and the newer one held, and no distance is lost to the merge.
            const float sx = std::clamp(ax, -ZF_BEWEGUNG_MAX, ZF_BEWEGUNG_MAX) +
                             std::clamp(nx, -ZF_BEWEGUNG_MAX, ZF_BEWEGUNG_MAX);
            const float sy = std::clamp(ay, -ZF_BEWEGUNG_MAX, ZF_BEWEGUNG_MAX) +
                             std::clamp(ny, -ZF_BEWEGUNG_MAX, ZF_BEWEGUNG_MAX);
            if (std::fabs(sx) <= ZF_BEWEGUNG_MAX && std::fabs(sy) <= ZF_BEWEGUNG_MAX) {
                std::memcpy(zf->nutzlast, &sx, 4);
                std::memcpy(zf->nutzlast + 4, &sy, 4);
                ++zf->zusammengefasst;
                return 1;
            }
        }
    }
    // Reached for a change between absolute and relative motion, for longer relative payloads and
    // for sums out of range. The result is 1 although `aus` is filled, so the caller must inject
    // `aus` whatever the return value is.
    ausgeben(zf, aus);
    halten(zf, art, nutzlast, laenge);
    return 1;
}

// Includes the time measurement, so the caller must not also pass the same injection to
// `vx_zf_einspeisen_gemessen`; its time would count twice.
void vx_zf_bewegung_eingespeist(Zusammenfasser* zf, uint64_t us) {
    ++zf->eingespeist;
    vx_zf_einspeisen_gemessen(zf, us);
}

void vx_zf_einspeisen_gemessen(Zusammenfasser* zf, uint64_t us) {
    ++zf->gemessen;
    zf->einspeisezeit_us += us;
    zf->laengste_us = std::max(zf->laengste_us, us);
}

// Writes the line and starts a new period. Unless forced, the first call after a message only
// notes the start time, and a line follows once ZF_ZEILENTAKT_US has passed. With nothing received
// there is no line, even when forced.
int vx_zf_zeile(Zusammenfasser* zf, uint64_t jetzt, int erzwingen, char* puffer, size_t groesse) {
    if (zf->empfangen == 0) return 0;
    if (!erzwingen) {
        if (zf->zeilenbeginn == 0) {
            // At least 1, because 0 means that the period has not begun.
            zf->zeilenbeginn = std::max<uint64_t>(jetzt, 1);
            return 0;
        }
        // The first test guards the unsigned subtraction: a clock value before the start would
        // otherwise wrap to a huge interval and print at once.
        if (jetzt < zf->zeilenbeginn || jetzt - zf->zeilenbeginn < ZF_ZEILENTAKT_US) return 0;
    }
    char mittel[32], hoechst[32];
    // The mean covers measured injections, not received messages, and is 0 when none was measured,
    // which also avoids dividing by zero.
    ms_text(zf->gemessen ? zf->einspeisezeit_us / zf->gemessen : 0, mittel, sizeof mittel);
    ms_text(zf->laengste_us, hoechst, sizeof hoechst);
    std::snprintf(puffer, groesse,
                  "Eingaben: empfangen %llu (Bewegungen %llu), eingespeist %llu, zusammengefasst %llu, Einspeisen "
                  "Mittel %s ms / Max %s ms",
                  static_cast<unsigned long long>(zf->empfangen), static_cast<unsigned long long>(zf->bewegungen),
                  static_cast<unsigned long long>(zf->eingespeist),
                  static_cast<unsigned long long>(zf->zusammengefasst), mittel, hoechst);
    const uint8_t art = zf->art;
    const uint32_t laenge = zf->laenge;
    // The reset below clears the whole structure, so the held motion is set aside and put back.
    // Otherwise printing statistics would swallow a pointer movement.
    uint8_t gehalten[ZF_NUTZLAST];
    std::memcpy(gehalten, zf->nutzlast, laenge);
    vx_zf_neu(zf);
    if (art != 0) halten(zf, art, gehalten, laenge);  // the held motion is not a counter
    return 1;
}

// Meant for the caller's wait time. With a start at 1000000 and now at 4000000 the line is due at
// 6000000, so `aus` becomes 2000000. When the result is 0, `aus` is left untouched.
int vx_zf_zeile_faellig_in(const Zusammenfasser* zf, uint64_t jetzt, uint64_t* aus) {
    if (zf->empfangen == 0 || zf->zeilenbeginn == 0) return 0;
    const uint64_t faellig = zf->zeilenbeginn + ZF_ZEILENTAKT_US;
    *aus = jetzt >= faellig ? 0 : faellig - jetzt;
    return 1;
}

// ---- cursor shape ------------------------------------------------------------

namespace {

// Offset basis and prime of the 64-bit FNV-1a hash.
constexpr uint64_t FNV_ANFANG = 0xcbf29ce484222325ull;
constexpr uint64_t FNV_PRIMZAHL = 0x100000001b3ull;
constexpr auto ABFRAGE_TAKT = std::chrono::milliseconds(50);
constexpr auto ABFRAGE_SPIELRAUM = std::chrono::milliseconds(10);
// An injected position is compared with the real one while it is between 30 ms and 2 s old; the
// pointer counts as elsewhere when it is off by more than 3 points on either axis.
constexpr uint64_t ANDERSWO_AB_US = 30'000;
constexpr uint64_t ANDERSWO_BIS_US = 2'000'000;
constexpr double ANDERSWO_PUNKTE = 3.0;
// Capture is assumed after 50 ms of a hidden pointer that is elsewhere, and ends after more than
// 100 ms of a visible one.
constexpr uint64_t FANG_NACH_US = 50'000;
constexpr uint64_t FREI_NACH_US = 100'000;
// So many changes get a log line of their own; one closing line follows, then silence until the
// poll finds no viewer and resets the count.
constexpr int PROTOKOLL_WECHSEL = 40;

// Never 0, because 0 stands for "no time set" in `letzte_zeit` and in the timers of the capture
// detector.
uint64_t laufzeit_us() {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                  std::chrono::steady_clock::now().time_since_epoch())
                  .count();
    return std::max<uint64_t>(static_cast<uint64_t>(us), 1);
}

// State shared between the injector's calls, the poll and the sending queue. The atomics and the
// locked position may be touched from other threads; the poll's own fields must stay on the main
// queue.
struct Zeigerstand {
    std::atomic<bool> neu_senden{false};
    std::atomic<uint64_t> letzte_taste{0};
    std::atomic<uint64_t> ereignisse{0};
    // Shapes queued but not yet handled by the sending queue; lets an outdated one recognise
    // itself.
    std::atomic<int> ausstehend{0};

    std::mutex lage_sperre;  // the last injected position
    double letzte_x = 0, letzte_y = 0;
    // 0 means that no absolute position is known, and then the poll makes no comparison.
    uint64_t letzte_zeit = 0;

    // The poll's own state (main queue only).
    Fangzustand fang;
    // What the last poll decided. The start values equal those of `Fangergebnis`, so an ordinary
    // visible cursor does not count as a change.
    int gezeigt = 1, gefangen_gezeigt = 0;
    uint64_t letzter_hash = 0;
    bool hash_gueltig = false;
    int wechsel = 0;
    bool ohne_zeiger = false;
    bool verkleinert_gemeldet = false;
    // The cursor source is opened once per process; after a failed attempt it stays closed.
    bool quelle_versucht = false;
    std::unique_ptr<plattform::XZeiger> quelle;
    std::optional<Zeigerform> form;  // the last rendering, with what it was made of
    uint64_t form_serie = 0;
    int64_t form_massstab = 0;
    uint64_t massstab_wechsel = 0;  // of the scale the last sent shape had

    std::once_flag gestartet;
    ZeigerformSender senden = nullptr;
    ZuschauerPraedikat zuschauer_da = nullptr;
    ZeigerProtokoll protokoll = nullptr;
    std::unique_ptr<dispatch::Schlange> schlange;
    std::unique_ptr<dispatch::Zeitgeber> takt;
    std::atomic<bool> faden_verweigern{false};  // test switch
};

// Not deleted, so timer or queue work still running while the process ends finds the state alive.
Zeigerstand& zs() {
    static Zeigerstand* z = new Zeigerstand;
    return *z;
}

void zeiger_protokoll(const char* format, ...) __attribute__((format(printf, 1, 2)));
void zeiger_protokoll(const char* format, ...) {
    Zeigerstand& z = zs();
    if (z.protokoll == nullptr) return;
    // Longer lines are cut at 255 characters.
    char text[256];
    va_list a;
    va_start(a, format);
    std::vsnprintf(text, sizeof text, format, a);
    va_end(a);
    z.protokoll(text);
}

// Premultiplied ARGB of the source, sampled bilinearly at (x, y) in source
// pixels; colour kept at or below alpha.
void abtasten(const plattform::Zeigerbild& b, double x, double y, uint8_t aus[4]) {
    auto kanal = [](uint32_t p, int k) { return double((p >> (8 * k)) & 0xFF); };
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    double summe[4] = {};
    for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
            // Neighbours outside the image are replaced by the nearest border pixel. At x = -0.25
            // both columns clamp to 0, so the border keeps its colour instead of fading out.
            const int px = std::clamp(x0 + dx, 0, b.breite - 1), py = std::clamp(y0 + dy, 0, b.hoehe - 1);
            // The four weights add up to 1. For x = 1.25, column 1 weighs 0.75 and column 2 weighs
            // 0.25.
            const double g = (dx ? fx : 1 - fx) * (dy ? fy : 1 - fy);
            const uint32_t p = b.pixel[size_t(py) * b.breite + px];
            for (int k = 0; k < 4; ++k) summe[k] += g * kanal(p, k);
        }
    // k: 0 B, 1 G, 2 R, 3 A
    const auto a = static_cast<uint8_t>(std::lround(std::clamp(summe[3], 0.0, 255.0)));
    // The sums are in the order B, G, R, A of the source word, the output is R, G, B, A; hence
    // index 2 goes to byte 0.
    aus[3] = a;
    aus[0] = std::min(a, static_cast<uint8_t>(std::lround(std::clamp(summe[2], 0.0, 255.0))));
    aus[1] = std::min(a, static_cast<uint8_t>(std::lround(std::clamp(summe[1], 0.0, 255.0))));
    aus[2] = std::min(a, static_cast<uint8_t>(std::lround(std::clamp(summe[0], 0.0, 255.0))));
}

}  // namespace

namespace vx::host {

std::optional<Zeigerform> zeigerform_bauen(const plattform::Zeigerbild& bild, double massstab, bool& verkleinert) {
    verkleinert = false;
    // The pixel count must match the size exactly, since the loops below index by it.
    if (bild.breite <= 0 || bild.hoehe <= 0 || bild.pixel.size() != size_t(bild.breite) * bild.hoehe)
        return std::nullopt;
    int breite = static_cast<int>(std::ceil(bild.breite * massstab));
    int hoehe = static_cast<int>(std::ceil(bild.hoehe * massstab));
    if (breite <= 0 || hoehe <= 0) return std::nullopt;
    if (breite > draht::ZEIGERFORM_MAX_SEITE || hoehe > draht::ZEIGERFORM_MAX_SEITE) {
        // The smaller of the two factors is used for both sides, which keeps the proportions. 512
        // x 256 gets the factor 0.5 and becomes 256 x 128.
        massstab *= std::min(double(draht::ZEIGERFORM_MAX_SEITE) / breite, double(draht::ZEIGERFORM_MAX_SEITE) / hoehe);
        breite = static_cast<int>(std::ceil(bild.breite * massstab));
        hoehe = static_cast<int>(std::ceil(bild.hoehe * massstab));
        // ceil after the rescale can land one above the bound
        breite = std::clamp(breite, 1, draht::ZEIGERFORM_MAX_SEITE);
        hoehe = std::clamp(hoehe, 1, draht::ZEIGERFORM_MAX_SEITE);
        verkleinert = true;
    }
    Zeigerform f;
    f.breite = breite;
    f.hoehe = hoehe;
    // Uses the factor after any shrinking, so the hot spot stays on the same part of the picture,
    // and clamps it into the image.
    f.heiss_x = std::clamp(ganz_saettigend<int>(bild.heiss_x * massstab), 0, breite - 1);
    f.heiss_y = std::clamp(ganz_saettigend<int>(bild.heiss_y * massstab), 0, hoehe - 1);
    f.rgba.assign(size_t(breite) * hoehe * 4, 0);
    // At equal size the pixels are copied without sampling, so no rounding or blur comes in.
    const bool gleich = breite == bild.breite && hoehe == bild.hoehe;
    const double sx = double(bild.breite) / breite, sy = double(bild.hoehe) / hoehe;
    for (int y = 0; y < hoehe; ++y)
        for (int x = 0; x < breite; ++x) {
            uint8_t* p = &f.rgba[(size_t(y) * breite + x) * 4];
            if (gleich) {
                const uint32_t q = bild.pixel[size_t(y) * breite + x];
                const auto a = static_cast<uint8_t>(q >> 24);
                // Valid premultiplied colour does not exceed its alpha. Enforcing this keeps the
                // division below within 255.
                p[0] = std::min(a, static_cast<uint8_t>(q >> 16));
                p[1] = std::min(a, static_cast<uint8_t>(q >> 8));
                p[2] = std::min(a, static_cast<uint8_t>(q));
                p[3] = a;
            } else {
                // Maps pixel centres to pixel centres. At double size `sx` is 0.5, so output
                // column 0 samples -0.25 and column 1 samples 0.25; without the half-pixel terms
                // the picture would shift.
                abtasten(bild, (x + 0.5) * sx - 0.5, (y + 0.5) * sy - 0.5, p);
            }
            // Undoes the premultiplication: colour 64 at alpha 128 becomes 64 * 255 / 128 = 127.
            // Alpha 0 is skipped because of the division, and alpha 255 would change nothing.
            const unsigned a = p[3];
            if (a > 0 && a < 255)
                for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(std::min(255u, p[k] * 255u / a));
        }
    return f;
}

uint64_t zeigerform_hash(const Zeigerform& form, int zeigen, int gefangen) {
    uint64_t h = FNV_ANFANG;
    auto mischen = [&h](uint8_t b) {
        h ^= b;
        h *= FNV_PRIMZAHL;
    };
    for (uint8_t b : form.rgba) mischen(b);
    // One byte is enough for rendered shapes: sides run from 1 to 256, and 256 mixes in as 0,
    // which no other valid side does; hot spots run from 0 to 255.
    mischen(static_cast<uint8_t>(form.breite));
    mischen(static_cast<uint8_t>(form.hoehe));
    mischen(static_cast<uint8_t>(form.heiss_x));
    mischen(static_cast<uint8_t>(form.heiss_y));
    mischen(static_cast<uint8_t>(zeigen));
    mischen(static_cast<uint8_t>(gefangen));
    return h;
}

// An empty result means that the shape cannot be sent. `rgba` must hold width * height * 4 bytes,
// 4096 for 32 x 32.
std::vector<uint8_t> zeigerform_kodieren(int breite, int hoehe, int heiss_x, int heiss_y, int zeigen, int gefangen,
                                         const uint8_t* rgba) {
    const bool seiten = breite >= 1 && breite <= draht::ZEIGERFORM_MAX_SEITE && hoehe >= 1 &&
                        hoehe <= draht::ZEIGERFORM_MAX_SEITE;
    std::vector<uint8_t> n;
    if (!seiten || heiss_x < 0 || heiss_y < 0) return n;
    n.reserve(draht::ZEIGERFORM_KOPF + size_t(breite) * hoehe * 4);
    ByteSchreiber s(n);
    if (!draht::zeigerform_schreiben(s, {uint16_t(breite), uint16_t(hoehe), uint16_t(std::min(heiss_x, 0xFFFF)),
                                         uint16_t(std::min(heiss_y, 0xFFFF)), zeigen != 0, gefangen != 0,
                                         ByteSpan(rgba, size_t(breite) * hoehe * 4)}))
        n.clear();
    return n;
}

void zeigerform_senden(int breite, int hoehe, int heiss_x, int heiss_y, int zeigen, int gefangen,
                       const uint8_t* rgba) {
    std::vector<uint8_t> n = zeigerform_kodieren(breite, hoehe, heiss_x, heiss_y, zeigen, gefangen, rgba);
    if (n.empty()) {
        protokoll_zeile("Zeigerform %dx%d mit Hotspot %d,%d passt nicht in die Nachricht - nicht gesendet", breite,
                        hoehe, heiss_x, heiss_y);
        return;
    }
    zuschauer_senden_gesperrt(draht::AUS_ZEIGERFORM, n.data(), static_cast<uint32_t>(n.size()));
}

namespace {
// Passes the finished text as an argument, so a percent sign in it is not read as a format.
void host_zeile(const char* text) { protokoll_zeile("%s", text); }
}  // namespace

void zeiger_einrichten() {
    vx_zeiger_start(zeigerform_senden, zuschauer_da, host_zeile);
    if (zeiger_abfrage_laeuft()) protokoll_zeile("Zeigerform: Abfrage alle 50 ms, nur mit Zuschauer");
}

bool zeiger_abfrage_laeuft() { return zs().takt != nullptr; }
// Takes effect only when set before the first `vx_zeiger_start`, which reads it once.
void zeiger_faden_verweigern(bool an) { zs().faden_verweigern.store(an); }

void zeiger_abfragen() {
    Zeigerstand& z = zs();
    if (z.zuschauer_da == nullptr || !z.zuschauer_da()) {
        // Without a viewer the detector starts afresh, so a half-run timer does not carry over to
        // the next one. The hash of the last shape stays; a new viewer gets an unchanged shape
        // only after `vx_zeiger_neu_senden` or a scale change.
        z.fang = Fangzustand{};
        z.gezeigt = 1;
        z.gefangen_gezeigt = 0;
        z.wechsel = 0;
        return;
    }
    if (!z.quelle_versucht) {
        z.quelle_versucht = true;
        z.quelle = plattform::XZeiger::oeffnen();
    }
    const uint64_t jetzt = laufzeit_us();
    std::optional<plattform::Zeigerbild> bild;
    std::optional<plattform::Zeigerort> ort;
    if (z.quelle) {
        bild = z.quelle->bild();
        ort = z.quelle->ort();
    }
    // A missing image does not count as hidden; only an image that is wholly invisible does.
    const bool versteckt = bild && bild->unsichtbar();

    bool anderswo = false;
    {
        std::lock_guard lock(z.lage_sperre);
        // No comparison without a real position, or after a relative move, which sets the time to
        // 0. If 100,100 was injected 40 ms ago and the pointer is at 104,100, it is 4 points off
        // and counts as elsewhere.
        if (ort && z.letzte_zeit != 0 && jetzt >= z.letzte_zeit) {
            const uint64_t alter = jetzt - z.letzte_zeit;
            anderswo = alter >= ANDERSWO_AB_US && alter <= ANDERSWO_BIS_US &&
                       (std::fabs(ort->x - z.letzte_x) > ANDERSWO_PUNKTE ||
                        std::fabs(ort->y - z.letzte_y) > ANDERSWO_PUNKTE);
        }
    }
    const Fangergebnis f = vx_fang_schritt(&z.fang, jetzt, versteckt, anderswo);
    if (f.zeigen != z.gezeigt || f.gefangen != z.gefangen_gezeigt) {
        if (z.wechsel < PROTOKOLL_WECHSEL)
            zeiger_protokoll("Zeiger: %s%s, an den Client: %s", versteckt ? "versteckt" : "sichtbar",
                  f.gefangen ? " - Maus eingefangen (folgt der Maus nicht)" : "", f.zeigen ? "zeigen" : "nicht zeigen");
        else if (z.wechsel == PROTOKOLL_WECHSEL)
            zeiger_protokoll("Zeiger: weitere Wechsel ohne Protokollzeile");
        ++z.wechsel;
        z.gezeigt = f.zeigen;
        z.gefangen_gezeigt = f.gefangen;
    }

    if (!bild) {
        if (!z.ohne_zeiger)
            zeiger_protokoll(
                "Zeigerform: das System liefert keinen Zeiger (currentSystemCursor nil) - Form bleibt aus");
        z.ohne_zeiger = true;
        // Forces the first shape after the gap to be sent, even if it equals the last one.
        z.hash_gueltig = false;
        return;
    }
    if (z.ohne_zeiger) {
        zeiger_protokoll("Zeigerform: das System liefert wieder einen Zeiger");
        z.ohne_zeiger = false;
    }
    // A cursor image never changes under its serial number: the rendering
    // is redone only for another cursor or another scale.
    const uint64_t wechsel = zeigermassstab_wechsel();
    // Read after the change count: if the scale changes between the two reads, the older count is
    // stored with this shape and a later poll sends again.
    const int64_t massstab = zeigermassstab_tausendstel();
    bool verkleinert = false;
    if (!z.form || z.form_serie != bild->seriennummer || z.form_massstab != massstab) {
        z.form = zeigerform_bauen(*bild, double(massstab) / ZEIGERMASSSTAB_EINS, verkleinert);
        z.form_serie = bild->seriennummer;
        z.form_massstab = massstab;
    }
    if (!z.form) return;
    // A copy, because the rendering is kept for later polls while this one is moved into the
    // sending task.
    auto form = z.form;
    if (verkleinert && !z.verkleinert_gemeldet) {
        z.verkleinert_gemeldet = true;
        const double m = vx_zeiger_massstab();
        zeiger_protokoll("Zeigerform: Zeiger mit %dx%d Bildpunkten wird auf %dx%d verkleinert",
              static_cast<int>(std::ceil(bild->breite * m)), static_cast<int>(std::ceil(bild->hoehe * m)), form->breite,
              form->hoehe);
    }
    const uint64_t hash = zeigerform_hash(*form, f.zeigen, f.gefangen);
    // Skips an unchanged shape unless a resend was requested or the scale has changed since the
    // last send; a scale change counts even if the picture came out the same.
    if (z.hash_gueltig && hash == z.letzter_hash && !z.neu_senden.load() && wechsel == z.massstab_wechsel) return;
    z.letzter_hash = hash;
    z.hash_gueltig = true;
    // Cleared before the shape is queued, so a request that arrives later stays set for the next
    // poll.
    z.neu_senden.store(false);
    z.massstab_wechsel = wechsel;
    // Raised before queueing, so a waiting task can see that a newer one exists. With two queued,
    // the first finds 2 and drops its shape, the second finds 1 and sends.
    z.ausstehend.fetch_add(1);
    auto geteilt = std::make_shared<Zeigerform>(std::move(*form));
    const int zeigen = f.zeigen, gefangen = f.gefangen;
    z.schlange->asynchron([geteilt, zeigen, gefangen] {
        Zeigerstand& z = zs();
        // A later shape queued meanwhile supersedes this one.
        if (z.ausstehend.fetch_sub(1) != 1 || z.senden == nullptr) return;
        z.senden(geteilt->breite, geteilt->hoehe, geteilt->heiss_x, geteilt->heiss_y, zeigen, gefangen,
                 geteilt->rgba.data());
    });
}

}  // namespace vx::host

// Only the first call has an effect; the callbacks of later calls are ignored. They are set before
// the timer starts, as the poll uses them.
void vx_zeiger_start(ZeigerformSender senden, ZuschauerPraedikat zuschauer_da, ZeigerProtokoll protokoll) {
    Zeigerstand& z = zs();
    std::call_once(z.gestartet, [&] {
        z.senden = senden;
        z.zuschauer_da = zuschauer_da;
        z.protokoll = protokoll;
        // A system out of threads or memory leaves the host without cursor
        // shapes, not without its service.
        try {
            // Thrown inside the same block, so the switch takes the same path as a real lack of
            // threads.
            if (z.faden_verweigern.load())
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            // The queue comes first because the timer's handler posts to it.
            z.schlange = std::make_unique<dispatch::Schlange>("local.vexandrial.zeiger");
            z.takt = std::make_unique<dispatch::Zeitgeber>(dispatch::hauptschlange(), zeiger_abfragen);
            z.takt->starten(ABFRAGE_TAKT, ABFRAGE_TAKT, ABFRAGE_SPIELRAUM);
        } catch (const std::exception&) {
            // With the timer gone, `zeiger_abfrage_laeuft` reports false and no poll runs without
            // its queue.
            z.takt.reset();
            z.schlange.reset();
            if (protokoll) protokoll("Zeigerform: Warteschlange oder Zeitgeber nicht anlegbar");
        }
    });
}

void vx_zeiger_neu_senden() { zs().neu_senden.store(true); }

void vx_zeiger_eingabe_bewegung(int absolut, double x, double y) {
    Zeigerstand& z = zs();
    z.ereignisse.fetch_add(1);
    std::lock_guard lock(z.lage_sperre);
    if (absolut) {
        z.letzte_x = x;
        z.letzte_y = y;
        z.letzte_zeit = laufzeit_us();
    } else {
        // Where the pointer ends up after a relative move is not known here, so comparison pauses
        // until the next absolute position.
        z.letzte_zeit = 0;
    }
}

void vx_zeiger_eingabe_taste() { zs().letzte_taste.store(laufzeit_us()); }

// One step of the detector; `jetzt` must not be 0. Hidden and elsewhere at 1000000 starts the
// timer, and the same at 1050000 means captured. Visible at 2000000 starts the other timer;
// 2100000 is not yet enough, 2150000 releases. Once captured, only visibility counts, not the
// position.
Fangergebnis vx_fang_schritt(Fangzustand* z, uint64_t jetzt, int versteckt, int anderswo) {
    if (versteckt) {
        z->versteckt = true;
        // Hiding again restarts the release time, so a brief flash of the cursor does not end the
        // capture.
        z->sichtbar_seit = 0;
        if (!z->gefangen) {
            if (anderswo) {
                if (z->fang_seit == 0) z->fang_seit = jetzt;
                if (jetzt >= z->fang_seit && jetzt - z->fang_seit >= FANG_NACH_US) z->gefangen = true;
            } else {
                // A single poll with the pointer where it was put restarts the count; the
                // deviation must last without a break.
                z->fang_seit = 0;
            }
        }
    } else {
        z->versteckt = false;
        z->fang_seit = 0;
        if (z->gefangen) {
            if (z->sichtbar_seit == 0) z->sichtbar_seit = jetzt;
            if (jetzt >= z->sichtbar_seit && jetzt - z->sichtbar_seit > FREI_NACH_US) {
                z->gefangen = false;
                z->sichtbar_seit = 0;
            }
        }
    }
    // The client is told not to show the pointer only on capture. One that is merely hidden still
    // gives `zeigen` 1, and its image is then transparent anyway.
    return {z->gefangen ? 0 : 1, z->gefangen ? 1 : 0};
}
