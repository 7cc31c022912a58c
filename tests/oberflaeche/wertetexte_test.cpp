// Value labels: rates, sizes, display modes, file-transfer notices, HDR and
// codec lines, key combinations.
#include <gtest/gtest.h>

#include "src/oberflaeche/wertetexte.h"
#include "tests/oberflaeche/gemeinsam.h"

namespace vx {
namespace {

using test::EN;

// Input is in kbit/s. Below 10000 one decimal is shown, from there on whole numbers, rounded half
// up: 10499 gives 10, 10500 gives 11. The choice goes by the raw value, so 9999 still has its
// decimal and reads "10.0". The largest uint32_t checks that rounding does not wrap: adding 500 in
// 32 bits would leave 499.
TEST(Wertetexte, Raten) {
    const std::pair<uint32_t, const char*> faelle[] = {{9999, "10.0"}, {10000, "10"}, {10499, "10"}, {10500, "11"},
                                                       {9500, "9.5"},  {2000, "2.0"}, {0, "0.0"},    {4294967295u, "4294967"}};
    for (const auto& [kbit, text] : faelle) EXPECT_EQ(mbit_text(kbit), text) << kbit;
}

TEST(Wertetexte, Bitratenzeile) {
    Datenratenstand auto_{0, 0, 1, 0};
    // An automatic rate of 0 still gives a line, while the same zeros without the automatic mark
    // and without host values, at the end of this test, give none.
    EXPECT_EQ(mbit_auswahl_text(std::nullopt, auto_, false)->text, "Auto · 0.0\u00A0Mbit/s");
    Datenratenstand messend{25000, 87400, 1, 3};
    // The measured 87400 kbit/s appears, rounded to 87, only when the last argument is true; with
    // false the same state shows just the current rate.
    const auto z = mbit_auswahl_text(std::nullopt, messend, true);
    EXPECT_EQ(z->text, "Auto · 25\u00A0Mbit/s · ≈ 87");
    EXPECT_EQ(z->farbe, 0xFFB300u);
    EXPECT_EQ(mbit_auswahl_text(std::nullopt, messend, false)->text, "Auto · 25\u00A0Mbit/s");
    Hostwerte hw;
    hw.datenrate_mbit = 50;
    // A current rate of 0 falls back to the host's configured 50. As soon as a rate is known, here
    // 7300, it is shown instead.
    EXPECT_EQ(mbit_auswahl_text(hw, Datenratenstand{0, 0, 0, 0}, false)->text, "50\u00A0Mbit/s");
    EXPECT_EQ(mbit_auswahl_text(hw, Datenratenstand{7300, 0, 0, 0}, false)->text, "7.3\u00A0Mbit/s");
    EXPECT_FALSE(mbit_auswahl_text(std::nullopt, Datenratenstand{0, 0, 0, 0}, false));
}

// The third number is the refresh rate in thousandths of a hertz: 59940 gives 59.94, and trailing
// zeros go, so 59500 gives 59.5. A rate of 0 drops the "@" part, whereas a width of 0 makes the
// whole mode unknown.
TEST(Wertetexte, Anzeigemodus) {
    EXPECT_EQ(anzeigemodus_text({2560, 1440, 120000}), "2560x1440 @ 120 Hz");
    EXPECT_EQ(anzeigemodus_text({2560, 1440, 0}), "2560x1440");
    EXPECT_EQ(anzeigemodus_text({1920, 1080, 59940}), "1920x1080 @ 59.94 Hz");
    EXPECT_EQ(anzeigemodus_text({1920, 1080, 59500}), "1920x1080 @ 59.5 Hz");
    EXPECT_EQ(anzeigemodus_text({0, 1080, 60000}), "?");
    Aufloesungsbericht b;
    b.angepasst = 1;
    b.vorher = {3840, 2160, 60000};
    b.nachher = {1920, 1080, 60000};
    // The display modes stay whole on a line.
    EXPECT_EQ(aufloesung_angepasst_text(EN, b).text,
              "3840x2160\u00A0@\u00A060\u00A0Hz → 1920x1080\u00A0@\u00A060\u00A0Hz adapted");
    // Nothing was adapted, but a reason is given, so the line takes the warning colour.
    b.angepasst = 0;
    b.grund = 5;
    EXPECT_EQ(aufloesung_angepasst_text(EN, b).farbe, 0xFFB300u);
}

// The same d is changed step by step, so later checks build on earlier fields: empfangen stays 1,
// which is why the finished state reads "ready to paste". Megabytes are decimal: 9876543 bytes
// give 9.9, where 1024 * 1024 would give 9.4.
TEST(Wertetexte, Dateien) {
    Dateistand d;
    d.bytes_fertig = 1234567;
    d.bytes_gesamt = 9876543;
    EXPECT_EQ(dateistatus_text(d, EN).text, "Sending files: 1.2 of 9.9 MB");
    d.empfangen = 1;
    EXPECT_EQ(dateistatus_text(d, EN).text, "Receiving files: 1.2 of 9.9 MB");
    d.zustand = Dateistand::Zustand::Fertig;
    d.anzahl = 3;
    EXPECT_EQ(dateistatus_text(d, EN), (Beschriftung{"Files ready to paste: 3", 0x00E5FF}));
    d.zustand = Dateistand::Zustand::Abgebrochen;
    // The same kind of number means different things by its origin, so the code is read together
    // with art: 3 from the receiver is a full disk, while 3 from the sender is a timeout in the
    // test below.
    d.grund = {Abbruchgrund::Art::EmpfaengerCode, 3};
    EXPECT_EQ(dateistatus_text(d, EN).text, "File transfer aborted: not enough disk space");
    d.grund = {Abbruchgrund::Art::SenderCode, 0};
    EXPECT_EQ(dateistatus_text(d, EN).text, "File transfer aborted: invalid data");
    EXPECT_EQ(dateistatus_text(d, EN).farbe, 0xFFB300u);
}

// A report slot of the session turned into its notice: the phase gives the
// state, the ending its reason, counted files and direction carry over.
TEST(Wertetexte, NotizAusDemBerichtsplatz) {
    using Q = dateien::Dateistand;
    using A = Q::Art;
    // Builds a slot with the same counts for each row. The four small numbers 7, 5, 3 and 2 all
    // differ, so a notice that took the wrong one would not read "3". richtung is 1 for receiving
    // and 0 for sending.
    const auto slot = [](Dateiphase p, std::optional<Q> stand, uint8_t richtung) {
        Dateislot s;
        s.phase = p;
        s.stand = std::move(stand);
        s.zahlen = {1'234'567, 9'876'543, 7, 5, 3, 2, richtung};
        return s;
    };
    // Phase and direction pick the wording, and for Problem the kind of ending picks the reason.
    // Details such as "EIO" or "zu wenig Platz" must not reach the notice. A refusal with code 3
    // is a full disk, with code 4 invalid data.
    const struct {
        Dateislot slot;
        Beschriftung erwartet;
    } faelle[] = {
        {slot(Dateiphase::Laeuft, {}, 0), {"Sending files: 1.2 of 9.9 MB", 0xD7E3EC}},
        {slot(Dateiphase::Laeuft, {}, 1), {"Receiving files: 1.2 of 9.9 MB", 0xD7E3EC}},
        {slot(Dateiphase::Fertig, {}, 1), {"Files ready to paste: 3", 0x00E5FF}},
        {slot(Dateiphase::Fertig, {}, 0), {"Files transferred: 3", 0x00E5FF}},
        {slot(Dateiphase::ZuGross, {}, 1), {"Files not transferred: more than 4\u00A0GB or 10,000\u00A0items", 0xFFB300}},
        {slot(Dateiphase::HostOhneDateien, {}, 0), {"The other side cannot receive files yet.", 0xFFB300}},
        {slot(Dateiphase::Problem, Q{A::HierAbgebrochen}, 0), {"File transfer aborted: by this device", 0xFFB300}},
        {slot(Dateiphase::Problem, Q{A::VerbindungWeg}, 1), {"File transfer aborted: connection interrupted", 0xFFB300}},
        {slot(Dateiphase::Problem, Q{A::Lesefehler, "EIO"}, 0), {"File transfer aborted: read error", 0xFFB300}},
        {slot(Dateiphase::Problem, Q{A::Zeitueberschreitung}, 0), {"File transfer aborted: timeout, no progress", 0xFFB300}},
        {slot(Dateiphase::Problem, Q{A::GegenseiteZustand, {}, 3}, 0), {"File transfer aborted: not enough disk space", 0xFFB300}},
        {slot(Dateiphase::Problem, Q{A::GegenseiteZustand, {}, 6}, 0), {"File transfer aborted: by the other side", 0xFFB300}},
        {slot(Dateiphase::Problem, Q{A::Abgelehnt, "zu wenig Platz", 3}, 1), {"File transfer aborted: not enough disk space", 0xFFB300}},
        {slot(Dateiphase::Problem, Q{A::Abgelehnt, "doppelt", 4}, 1), {"File transfer aborted: invalid data", 0xFFB300}},
        {slot(Dateiphase::Problem, Q{A::Fehlerhaft, "Ende vor dem letzten Stueck"}, 1), {"File transfer aborted: invalid data", 0xFFB300}},
        {slot(Dateiphase::Problem, Q{A::Schreibfehler, "ENOSPC"}, 1), {"File transfer aborted: write error", 0xFFB300}},
        {slot(Dateiphase::Problem, Q{A::AblageNichtGesetzt}, 1), {"File transfer aborted: clipboard not available", 0xFFB300}},
    };
    // Compares text and colour together: 0xD7E3EC while running, 0x00E5FF when done, 0xFFB300 for
    // a transfer that did not go through.
    for (const auto& f : faelle)
        EXPECT_EQ(dateistatus_text(dateistand_aus_slot(f.slot), EN), f.erwartet) << f.erwartet.text;
    // The sending side's end code: 1 aborted there, 2 read error, 3 timeout.
    for (const auto& [grund, text] : std::initializer_list<std::pair<uint8_t, const char*>>{
             {1, "File transfer aborted: by the other side"},
             {2, "File transfer aborted: read error"},
             {3, "File transfer aborted: timeout, no progress"},
             {9, "File transfer aborted: invalid data"}}) {
        // Code 9 has no meaning of its own and falls back to "invalid data".
        Q ende{A::GegenseiteEnde};
        ende.grund = grund;
        EXPECT_EQ(dateistatus_text(dateistand_aus_slot(slot(Dateiphase::Problem, ende, 1)), EN).text, text) << int(grund);
    }
}

// Up to 1023 the size stays in MB; from 1024 it is rounded to whole GB, half up: 8192 + 511 gives
// 8, 8192 + 512 gives 9.
TEST(Wertetexte, Groessen) {
    EXPECT_EQ(groesse_text({"GPU", 512, 1}, EN), "GPU · 512 MB · with display output");
    EXPECT_EQ(groesse_text({"GPU", 1023, 0}, EN), "GPU · 1023 MB · no display output");
    // The first 12 bytes end with the blank after "GB", since the middle dot takes two bytes in
    // UTF-8. The display part behind it is not compared.
    EXPECT_EQ(groesse_text({"GPU", 1024, 0}, EN).substr(0, 12), "GPU · 1 GB ");
    EXPECT_EQ(groesse_text({"GPU", 8192 + 511, 1}, EN).substr(0, 12), "GPU · 8 GB ");
    EXPECT_EQ(groesse_text({"GPU", 8192 + 512, 1}, EN).substr(0, 12), "GPU · 9 GB ");
}

TEST(Wertetexte, HdrUndCodec) {
    EXPECT_EQ(hdr_option_text(1, 0, true, EN).text, hdr_option_text(1, 7, true, EN).text);
    EXPECT_EQ(hdr_option_text(0, 3, true, EN).text, "SDR · the host has no HDR (older version)");
    EXPECT_EQ(hdr_auswahl_texte(EN).size(), 12u);
    EXPECT_EQ(hdr_status_text(2, 0, HdrInfo{0, 600, 0, 0, 0}, true, false, EN).text, "HDR10 · PQ · 600 nit");
    // Without HDR information from the host the brightness reads 1000 nit.
    EXPECT_EQ(hdr_status_text(2, 0, std::nullopt, true, false, EN).text, "HDR10 · PQ · 1000 nit");
    Codecwahl w{0, 4, 6, 0};
    EXPECT_EQ(codecwahl_text(EN, w, true, 4, 3), std::string("Automatic · ") + std::string(text_nachschlagen(EN, TextKennung::CodecWhyHostAmd)));
    EXPECT_EQ(codecwahl_text(EN, w, true, 4, 4), std::string("Automatic · ") + std::string(text_nachschlagen(EN, TextKennung::CodecWhyHost)));
    // With 5 in place of 4 there is no text at all, not even "Automatic".
    EXPECT_FALSE(codecwahl_text(EN, w, true, 5, 4));
    w.grund = 7;
    // This reason adds nothing behind "Automatic". Once manuell is set, the manual wording wins
    // although grund still holds 7.
    EXPECT_EQ(codecwahl_text(EN, w, false, 0, 0), "Automatic");
    w.manuell = 1;
    EXPECT_EQ(codecwahl_text(EN, w, false, 0, 0), "chosen manually");
    EXPECT_EQ(decoderstatus_text({draht::Codecklasse::H264, 0, 0, 0}, EN), "H.264 4:2:0 8");
    EXPECT_EQ(decoderstatus_text({draht::Codecklasse::Hevc, 1, 1, 1}, EN), "HEVC 10 · 4:4:4 via the graphics card");
}

// Modifiers are bits: 1 is Shift, 2 Ctrl, 4 Option, so 6 gives Ctrl+Option and 3 gives Ctrl+Shift,
// with Ctrl always first. Keys are USB HID usage numbers, 0x04 being A; one without a name is
// printed as "#" and its hex number. The last flag switches to German key names.
TEST(Wertetexte, Tastenkombinationen) {
    EXPECT_EQ(tastenkombination_text(6, 0x29, true, false), "Ctrl+Option+Esc");
    EXPECT_EQ(tastenkombination_text(3, 0x3B, false, true), "Strg+Umschalt+F2");
    EXPECT_EQ(tastenkombination_text(0, 0x64, false, false), "#64");
    EXPECT_EQ(tastenkombination_text(0, 0x1234, false, false), "#1234");
    EXPECT_EQ(tastenkombination_text(2, 0x04, false, false), "Ctrl+A");
}

TEST(Wertetexte, Bildschirmname) {
    std::vector<HostBildschirm> liste(2);
    liste[0].name = "  Links ";
    liste[1].name = "Ersatz";
    liste[1].flags = 4;
    // Blanks around the name are trimmed. With flag 4 set the stored name is passed over for the
    // position counted from 1, and an index past the end gets its number the same way without
    // reading the list.
    EXPECT_EQ(bildschirm_name(EN, liste, 0), "Links");
    EXPECT_EQ(bildschirm_name(EN, liste, 1), "Screen 2");
    EXPECT_EQ(bildschirm_name(EN, liste, 9), "Screen 10");
}

}  // namespace
}  // namespace vx
