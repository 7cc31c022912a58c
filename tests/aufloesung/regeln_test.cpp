// Resolution control's rules: reading the wish, choosing a mode, planning
// set and restore actions with the report, and the note file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "host/basis/bildschirm.h"
#include "host/kodierung/aufloesung.h"
#include "src/verbindung/sitzungsstand.h"
#include "src/verbindung/wuensche.h"
#include "tests/werkzeug/testhilfe.h"

namespace vx::host {
namespace {

// Checks how a wish for a display mode is decoded from bytes, matched against a mode list, turned
// into set and restore orders, reported to the viewer and noted on disk. The planning test carries
// one controller state through its steps. That state changes when an order is confirmed, not when
// it is planned, so the steps depend on their order. The note tests write real files in a
// temporary folder and read them back as text and as parsed values. Modes are given as width,
// height, rate in millihertz and an optional point size, with 0 for no point size.
Anzeigemodus m(uint32_t b, uint32_t h, uint32_t mhz, uint32_t pb = 0, uint32_t ph = 0) { return {b, h, mhz, pb, ph}; }

// The switch comes last here although it is the struct's first field, so that table rows can leave
// it on by default. A rate of 0 means that no rate is wished.
AufloesungsWunsch wunsch(uint16_t b, uint16_t h, uint32_t mhz = 0, uint8_t an = 1) { return {an, b, h, mhz}; }

TEST(Aufloesung, WunschLesen) {
    struct Fall {
        const char* name;
        Bytes daten;
        bool gelesen;
    };
    // Twelve bytes: version 1, the switch, two bytes whose content is ignored (9, 9 passes), then
    // width, height and rate, low byte first. The reader checks length and version but not the
    // range, so 0x0 and 65535x65535 pass here and are turned down later by vx_au_waehlen.
    const Fall faelle[] = {
        {"gut", {1, 1, 9, 9, 0x00, 0x05, 0xD0, 0x02, 0x60, 0xEA, 0, 0}, true},
        {"elf Byte", {1, 1, 0, 0, 0x00, 0x05, 0xD0, 0x02, 0x60, 0xEA, 0}, false},
        {"Version 2", {2, 1, 0, 0, 0x00, 0x05, 0xD0, 0x02, 0x60, 0xEA, 0, 0}, false},
        {"0x0", {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {"65535x65535", {1, 1, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, true},
    };
    for (const Fall& f : faelle) {
        AufloesungsWunsch w;
        EXPECT_EQ(vx_au_wunsch_lesen(f.daten, w), f.gelesen) << f.name;
    }
    AufloesungsWunsch w;
    // 0x00 0x05 gives 0x0500 = 1280, 0xD0 0x02 gives 0x02D0 = 720, and 0x60 0xEA gives 0xEA60 =
    // 60000 mHz.
    ASSERT_TRUE(vx_au_wunsch_lesen(faelle[0].daten, w));
    EXPECT_EQ(w.anpassen, 1);
    EXPECT_EQ(w.breite, 1280);
    EXPECT_EQ(w.hoehe, 720);
    EXPECT_EQ(w.mhz, 60000u);
}

TEST(Aufloesung, WaehlenTabelle) {
    const std::vector<Anzeigemodus> mac = {m(2560, 1600, 59880), m(2560, 1600, 60000), m(1920, 1200, 60000),
                                           m(1440, 900, 60000),  m(1280, 800, 60000),  m(1280, 800, 120000),
                                           m(1920, 1080, 60000), m(1280, 720, 30000),  m(1280, 720, 60000)};
    const Anzeigemodus jetzt60 = m(2560, 1600, 60000), jetzt_fhd = m(1920, 1080, 60000);
    struct Fall {
        const char* name;
        std::vector<Anzeigemodus> modi;
        Anzeigemodus jetzt;
        AufloesungsWunsch wunsch;
        // The returned reason: 0 the wished size was found, 1 a smaller mode of the same shape
        // stands in, 2 switched off, 3 already running, 4 nothing fits, 7 a side is zero.
        int grund;
        bool gewaehlt;
        Anzeigemodus erwartet;
    };
    // For 1366x768 (ratio 1.779) the 16:9 modes (1.778) count as the same shape. 1920x1080 is
    // larger than the wish, so 1280x720 wins. Among rates, a wish below the running one does not
    // slow the display while a mode near the running rate exists: 30 Hz wished at 60 gives 60.
    // With 75 Hz running and just 30 and 50 on offer, the wished 30 is taken.
    const Fall faelle[] = {
        {"aus", mac, jetzt60, wunsch(1280, 800, 0, 0), 2, false, {}},
        {"ohne Groesse", mac, jetzt60, wunsch(0, 720), 7, false, {}},
        {"keine Modi", {}, jetzt60, wunsch(1280, 720), 4, false, {}},
        {"2560x1600 bleibt bei 60 Hz", mac, m(1920, 1200, 60000), wunsch(2560, 1600, 60000), 0, true, m(2560, 1600, 60000)},
        {"gleich dem laufenden", mac, jetzt60, wunsch(2560, 1600), 3, false, {}},
        {"1366x768: groesster mit gleichem Verhaeltnis", mac, jetzt60, wunsch(1366, 768), 1, true, m(1280, 720, 60000)},
        {"1366x768 ohne passende Modi", {m(1024, 768, 60000), m(2560, 1600, 60000)}, jetzt60, wunsch(1366, 768), 4, false,
         {}},
        {"hoehere Frequenz gewuenscht", mac, jetzt60, wunsch(1280, 800, 120000), 0, true, m(1280, 800, 120000)},
        {"ohne Frequenz: nahe der laufenden", mac, jetzt60, wunsch(1280, 800), 0, true, m(1280, 800, 60000)},
        {"30 Hz gewuenscht: die laufende Frequenz bleibt", mac, jetzt_fhd, wunsch(1280, 720, 30000), 0, true,
         m(1280, 720, 60000)},
        {"30 Hz ohne 60 Hz nahe der Basis", {m(1280, 720, 30000), m(1280, 720, 50000)}, m(1920, 1080, 75000),
         wunsch(1280, 720, 30000), 0, true, m(1280, 720, 30000)},
        {"alle zu langsam: die hoechste", {m(1280, 720, 30000), m(1280, 720, 50000)}, jetzt_fhd,
         wunsch(1280, 720, 144000), 0, true, m(1280, 720, 50000)},
        {"65535x65535", mac, jetzt60, wunsch(65535, 65535), 4, false, {}},
    };
    for (const Fall& f : faelle) {
        Anzeigemodus aus;
        // Starts as true so that a refusal has to clear it; a function that left it untouched
        // would fail the rows expecting false.
        bool gewaehlt = true;
        EXPECT_EQ(vx_au_waehlen(f.modi, f.jetzt, f.jetzt, f.wunsch, aus, gewaehlt), f.grund) << f.name;
        EXPECT_EQ(gewaehlt, f.gewaehlt) << f.name;
        if (f.gewaehlt) {
            EXPECT_EQ(aus, f.erwartet) << f.name;
        }
    }
    // Point sizes: the one closest to the base, the wider on a tie.
    const std::vector<Anzeigemodus> punkte = {m(2880, 1800, 60000, 1440, 900), m(2880, 1800, 60000, 1680, 1050),
                                              m(2880, 1800, 60000, 1280, 800)};
    Anzeigemodus aus;
    bool gewaehlt = false;
    // Three modes share pixels and rate, so the point size has to decide. Against a width of 1600,
    // 1680 is off by 80, 1440 by 160 and 1280 by 320. The winner sits in the middle of the list,
    // so taking the first or last entry would fail.
    EXPECT_EQ(vx_au_waehlen(punkte, m(1920, 1200, 60000, 1600, 1000), m(1920, 1200, 60000), wunsch(2880, 1800), aus,
                            gewaehlt),
              0);
    EXPECT_EQ(aus, punkte[1]);
}

TEST(Aufloesung, SteuerungPlantUndBestaetigt) {
    const std::vector<Anzeigemodus> modi = {m(1920, 1080, 60000), m(1280, 720, 60000), m(1280, 720, 30000)};
    const Anzeigemodus fhd = m(1920, 1080, 60000), hd = m(1280, 720, 60000);
    AufloesungsSteuerung st;
    // Two slots are enough for the longest plan, a restore on the old display followed by a set on
    // the new one. The returned count says how many slots hold orders of this call.
    std::array<AufloesungsAuftrag, 2> a;
    AufloesungsBericht b;

    ASSERT_EQ(vx_au_steuerung_wunsch(st, "v0-m0-s0", modi, fhd, wunsch(1280, 720, 60000), true, a, b), 1);
    EXPECT_EQ(a[0].art, AUFTRAG_SETZEN);
    EXPECT_EQ(a[0].ziel, hd);
    EXPECT_EQ(a[0].original, fhd);
    EXPECT_EQ(b.angepasst, 1);
    EXPECT_EQ(b.nachher, hd);
    // Planning alone leaves the state inactive. The caller reports back whether the order worked,
    // and success is what makes the controller remember the original mode.
    vx_au_steuerung_bestaetigen(st, a[0], false);
    EXPECT_EQ(st.aktiv, 0) << "a refused set changes nothing";
    vx_au_steuerung_bestaetigen(st, a[0], true);
    ASSERT_EQ(st.aktiv, 1);

    // The same wish again: already so, reported as adjusted.
    ASSERT_EQ(vx_au_steuerung_wunsch(st, "v0-m0-s0", modi, hd, wunsch(1280, 720, 60000), true, a, b), 0);
    EXPECT_EQ(b.angepasst, 1);
    // The display already runs at 1280x720 when this wish arrives, so the mode before the change
    // has to come from the remembered original, not from the running mode.
    EXPECT_EQ(b.vorher, fhd);
    EXPECT_EQ(b.nachher, hd);
    // A wish for the original size: restore.
    ASSERT_EQ(vx_au_steuerung_wunsch(st, "v0-m0-s0", modi, hd, wunsch(1920, 1080), true, a, b), 1);
    EXPECT_EQ(a[0].art, AUFTRAG_ZURUECK);
    // Reason 3 although 1280x720 is running: while a set is active, the wish is compared with the
    // original mode. This restore is not confirmed, so the state stays active for the steps below.
    EXPECT_EQ(b.grund, 3);
    EXPECT_EQ(b.angepasst, 0);
    // Not allowed on this display (rotated): report, no action.
    ASSERT_EQ(vx_au_steuerung_wunsch(st, "v0-m0-s0", modi, hd, wunsch(1280, 720), false, a, b), 0);
    // The earlier set still holds on the display, so the report keeps saying adjusted even though
    // no new change is allowed.
    EXPECT_EQ(b.angepasst, 1);
    // Another display: restore ours first, then set there.
    ASSERT_EQ(vx_au_steuerung_wunsch(st, "v0-m0-s0-u1", modi, fhd, wunsch(1280, 720, 30000), true, a, b), 2);
    EXPECT_EQ(a[0].art, AUFTRAG_ZURUECK);
    EXPECT_EQ(a[0].geraet, "v0-m0-s0");
    EXPECT_EQ(a[1].art, AUFTRAG_SETZEN);
    // 30 Hz was wished, but the running 60 Hz is kept, by the same rule as in the selection table.
    EXPECT_EQ(a[1].ziel, m(1280, 720, 60000));
    // Switched off: restore.
    ASSERT_EQ(vx_au_steuerung_wunsch(st, "v0-m0-s0", modi, hd, wunsch(1280, 720, 0, 0), true, a, b), 1);
    // The two orders for the other display were not confirmed either, so the state still belongs
    // to v0-m0-s0 and there is something to restore.
    EXPECT_EQ(a[0].art, AUFTRAG_ZURUECK);
    EXPECT_EQ(b.grund, 2);

    AufloesungsAuftrag ohne;
    // With no viewer left, an active set yields an order back to the original mode. Once that
    // restore is confirmed, the same call returns false.
    ASSERT_TRUE(vx_au_steuerung_ohne_zuschauer(st, ohne));
    EXPECT_EQ(ohne.ziel, fhd);
    AufloesungsAuftrag fremd = ohne;
    fremd.geraet = "anders";
    vx_au_steuerung_bestaetigen(st, fremd, true);
    EXPECT_EQ(st.aktiv, 1) << "a restore of another display leaves ours";
    vx_au_steuerung_bestaetigen(st, ohne, true);
    EXPECT_EQ(st.aktiv, 0);
    EXPECT_FALSE(vx_au_steuerung_ohne_zuschauer(st, ohne));
}

TEST(Aufloesung, MeldungImZuschauer) {
    uint8_t n[20];
    // A width of 70000 does not fit the message's 16-bit field and shows what the encoder does
    // with it.
    AufloesungsBericht b{1, 0, m(70000, 1080, 60000), m(1280, 720, 59940)};
    ASSERT_EQ(vx_au_meldung_kodieren(b, n), 20u);
    EXPECT_EQ(n[0], 1);
    // The width is held at the largest 16-bit value; plain truncation would give 70000 - 65536 =
    // 4464.
    EXPECT_EQ(n[4] | n[5] << 8, 65535);
    // Decoded with the viewer's own reader, so both ends have to agree on the layout.
    auto bericht = vx::aufloesung_lesen(ByteSpan(n, 20));
    ASSERT_TRUE(bericht);
    EXPECT_EQ(bericht->angepasst, 1);
    EXPECT_EQ(bericht->nachher.breite, 1280);
    EXPECT_EQ(bericht->nachher.bildwert, 59940u);
}

TEST(Aufloesung, ModusText) {
    EXPECT_EQ(vx_au_modus_text(m(1920, 1080, 60000)), "1920x1080 @ 60 Hz");
    // Millihertz become hertz with trailing zeros dropped: 59940 gives 59.94, 59900 gives 59.9 and
    // 60000 gives 60. A rate of 0 is left out, and a zero width makes the whole text "?".
    EXPECT_EQ(vx_au_modus_text(m(1920, 1080, 59940)), "1920x1080 @ 59.94 Hz");
    EXPECT_EQ(vx_au_modus_text(m(1920, 1080, 59900)), "1920x1080 @ 59.9 Hz");
    EXPECT_EQ(vx_au_modus_text(m(1920, 1080, 0)), "1920x1080");
    EXPECT_EQ(vx_au_modus_text(m(0, 1080, 60000)), "?");
    EXPECT_STREQ(vx_au_grund_text(8), "unbekannt");
}

TEST(Merkzettel, SchreibenLesenUndBeschaedigt) {
    test::TempOrdner t;
    const std::string pfad = (t.pfad() / "neu" / "aufloesung.txt").string();
    // The line break in the device name would split the geraet line and damage the note, so the
    // writer turns it into a space. The name read back therefore differs from the one given.
    Merkzettel z{"v0-m0-s0\nzwei", m(1920, 1080, 60000), m(2880, 1800, 60000, 1440, 900)};
    std::string fehler;
    ASSERT_EQ(merkzettel_schreiben(pfad, z, fehler), Schreibfolge::Gut);
    struct stat s{};
    ASSERT_EQ(::stat(pfad.c_str(), &s), 0);
    // The note is readable and writable by its owner alone, and the folder made for it is closed
    // to others as well.
    EXPECT_EQ(s.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((t.pfad() / "neu").c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 0777, 0700u);
    bool unlesbar = true;
    auto text = merkzettel_laden(pfad, unlesbar);
    ASSERT_TRUE(text);
    EXPECT_FALSE(unlesbar);
    // A mode without a point size is written without the slash part, as the original line shows.
    EXPECT_EQ(*text,
              "# Vexandrial: Aufloesung vor dem Anpassen\ngeraet=v0-m0-s0 zwei\noriginal=1920x1080@60000\n"
              "gesetzt=2880x1800@60000/1440x900\n");
    auto gelesen = vx_au_merkzettel_lesen(*text);
    ASSERT_TRUE(gelesen);
    EXPECT_EQ(gelesen->geraet, "v0-m0-s0 zwei");
    EXPECT_EQ(gelesen->gesetzt, z.gesetzt);

    // Spaces around keys and values are accepted, and a line starting with # is skipped, so the
    // broken gesetzt in it does no harm.
    EXPECT_TRUE(vx_au_merkzettel_lesen("  geraet = x \noriginal= 1x2@3\n# gesetzt=kaputt\ngesetzt=4x5@6 \n"));
    // One defect per entry: empty text, no gesetzt line, empty device, no rate, half a point size,
    // a rate beyond 32 bits (the limit is 4294967295) and a negative width. Each makes the whole
    // note invalid instead of yielding a partial one.
    const char* kaputt[] = {
        "",
        "geraet=x\noriginal=1x2@3\n",
        "geraet=\noriginal=1x2@3\ngesetzt=4x5@6\n",
        "geraet=x\noriginal=1x2\ngesetzt=4x5@6\n",
        "geraet=x\noriginal=1x2@3/4\ngesetzt=4x5@6\n",
        "geraet=x\noriginal=1x2@99999999999\ngesetzt=4x5@6\n",
        "geraet=x\noriginal=-1x2@3\ngesetzt=4x5@6\n",
    };
    for (const char* k : kaputt) EXPECT_FALSE(vx_au_merkzettel_lesen(k)) << k;
    // A device name of 96 characters is already too long.
    EXPECT_FALSE(vx_au_merkzettel_lesen("geraet=" + std::string(96, 'a') + "\noriginal=1x2@3\ngesetzt=4x5@6\n"));

    std::ofstream(pfad) << std::string(5000, 'x');
    EXPECT_FALSE(merkzettel_laden(pfad, unlesbar));
    EXPECT_TRUE(unlesbar) << "an oversized note is unreadable";
    // A missing file also returns nothing but clears the flag, so callers can tell "no note" from
    // "a note that cannot be read".
    EXPECT_FALSE(merkzettel_laden((t.pfad() / "fehlt").string(), unlesbar));
    EXPECT_FALSE(unlesbar);

    // Modes of one size still match when their rates differ by 400 mHz, but not when they differ
    // by 30000.
    EXPECT_TRUE(vx_au_nach_absturz(m(1280, 720, 60400), m(1280, 720, 60000)));
    EXPECT_FALSE(vx_au_nach_absturz(m(1280, 720, 30000), m(1280, 720, 60000)));
}

// A folder that takes no new file (the temporary name is held by a folder,
// which stops root too): the note is not written, the open failure names
// its cause for the log line, and an older note stays as it was.
TEST(Merkzettel, UnbeschreibbarerOrdnerLaesstDenAltenStehen) {
    test::TempOrdner t;
    const std::string pfad = (t.pfad() / "aufloesung.txt").string();
    std::string fehler;
    ASSERT_EQ(merkzettel_schreiben(pfad, Merkzettel{"alt", m(1920, 1080, 60000), m(1280, 720, 60000)}, fehler),
              Schreibfolge::Gut);
    // This must be exactly the temporary name the writer uses; with another name the second write
    // would succeed and replace the old note.
    std::filesystem::create_directory(pfad + ".neu");
    EXPECT_EQ(merkzettel_schreiben(pfad, Merkzettel{"neu", m(1920, 1080, 60000), m(1024, 768, 60000)}, fehler),
              Schreibfolge::OeffnenScheitert);
    EXPECT_FALSE(fehler.empty());
    bool unlesbar = true;
    auto text = merkzettel_laden(pfad, unlesbar);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("geraet=alt\n"), std::string::npos) << *text;
}

// Which display a note left by a crash names: the display's identifier, or
// it followed by "-u" and the display's unit (noted while an identical
// monitor was attached, which may be gone now, or may have come since).
TEST(Merkzettel, FindetDenBildschirmAuchMitEinheit) {
    VXBildschirm allein;
    allein.kennung = allein.grundkennung = "DEL-41A2-1234";
    allein.einheit = 2;
    VXBildschirm zwilling = allein;
    // The copy keeps the base identifier without a suffix, which lets the twin also answer to a
    // note written before it had one.
    zwilling.kennung = "DEL-41A2-1234-u2";
    struct Fall {
        // A reference, so both displays must outlive the table.
        const VXBildschirm& b;
        const char* notiert;
        bool erwartet;
    } faelle[] = {
        {allein, "DEL-41A2-1234", true},
        {allein, "DEL-41A2-1234-u2", true},   // its twin was unplugged since
        {allein, "DEL-41A2-1234-u1", false},  // the twin's note
        {allein, "DEL-41A2-1234-u", false},
        {allein, "DEL-41A2-12", false},
        {allein, "", false},
        {zwilling, "DEL-41A2-1234-u2", true},
        {zwilling, "DEL-41A2-1234", true},    // noted before the twin came
        {zwilling, "DEL-41A2-1234-u3", false},
    };
    // The shortened identifier and the bare "-u" must fail, so comparing beginnings would not be
    // enough: the rest has to be empty or name this display's unit.
    for (const Fall& f : faelle) EXPECT_EQ(f.b.traegt_kennung(f.notiert), f.erwartet) << f.b.kennung << " " << f.notiert;
}

}  // namespace
}  // namespace vx::host
