/*
 * Puts the looping test picture into the running stream and takes it out again. Switching posts
 * its work to the capture queue, where the loop is rendered or dropped, while the flag testbild in
 * the shared encoder state says whether the picture is on. Renewal renders directly and so must
 * already run on that queue.
 */
#include "host/capture/testbildlauf.h"

#include "host/basis/lebenslauf.h"
#include "host/capture/aufnahme.h"
#include "host/kodierung/encoderstand.h"
#include "host/kodierung/kandidaten.h"
#include "host/capture/testbild.h"
#include "host/basis/protokoll.h"
#include "host/basis/dienstseite.h"
#include "plattform/pixelpuffer.h"

namespace vx::host {

namespace {

struct Schleifenmass {
    int32_t breite = 0, hoehe = 0;
    uint32_t format = FORMAT_XF44;
    bool hdr = false;
};

// What the loop is made for now: the stream's size, 4:2:0 pictures for the
// candidates that take them, and HDR only where the stream runs it.
Schleifenmass schleifenmass(const Encoderstand& e) {
    Schleifenmass m;
    m.breite = int32_t(e.breite);
    m.hoehe = int32_t(e.hoehe);
    m.format = kandidat_eingabeformat(e.aktueller_kandidat.load()) == FORMAT_420F ? FORMAT_420F : FORMAT_XF44;
    m.hdr = e.hdr.load() != 0;
    return m;
}

void einschalten(uint64_t generation) {
    // Checked when the job runs, not when it was queued: a session that ended in between must not
    // turn the picture on for its successor.
    if (dienstseite().generation() != generation) return;
    Encoderstand& e = encoderstand();
    const Schleifenmass m = schleifenmass(e);
    vx_testbild_start(m.breite, m.hoehe, m.format, m.hdr ? 1 : 0);
    e.testbild.store(1);
    protokoll_zeile("Testbild an: %dx%d, Schleife fuer den Benchmark%s", m.breite, m.hoehe,
                    m.hdr && m.format == FORMAT_XF44 ? ", HDR10" : "");
}

void ausschalten() {
    // The flag falls before the loop goes, the reverse of switching on.
    encoderstand().testbild.store(0);
    vx_testbild_stop();
    protokoll_zeile("Testbild aus");
}

}  // namespace

void testbild_schalten(uint64_t generation, bool an) {
    if (an)
        aufnahme_schlange().asynchron([generation] { einschalten(generation); });
    else
        aufnahme_schlange().asynchron(ausschalten);
}

void testbild_erneuern() {
    Encoderstand& e = encoderstand();
    if (!e.testbild.load()) return;
    const Schleifenmass m = schleifenmass(e);
    vx_testbild_start(m.breite, m.hoehe, m.format, m.hdr ? 1 : 0);
}

bool testbild_beenden() {
    // The exchange lets one of several callers see the picture as on, so the stop is queued once.
    const bool war_an = encoderstand().testbild.exchange(0) != 0;
    if (war_an) aufnahme_schlange().asynchron([] { vx_testbild_stop(); });
    return war_an;
}

}  // namespace vx::host
