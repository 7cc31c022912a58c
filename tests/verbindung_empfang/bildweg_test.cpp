// The picture path with the real encoder and decoder: the key-picture wait,
// decoding into the display slot, pictures before the stream description,
// garbage pictures, the recording (played back with ffprobe), the timing
// file, and converted pictures' memory going round with a window thread.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "tests/verbindung_empfang/strom.h"
#include "tests/verbindung_empfang/umgebung.h"
#include "plattform/codecstatus.h"
#include "tests/werkzeug/testhilfe.h"

namespace vx::test {
namespace {

constexpr uint32_t B = 320, H = 240;

std::vector<Einheit> strom_von(int kandidat, int n, int abstand = 1000) {
    return test::strom_von(kandidat, B, H, n, abstand);
}
std::vector<Einheit> h264_strom(int n, int abstand = 1000) { return strom_von(KANDIDAT_H264, n, abstand); }
Bytes strominfo_h264() { return test::strominfo_h264(B, H); }

Bytes bildinfo(uint32_t nummer, uint64_t aufnahme, uint64_t kodiert) {
    Bytes b(24);
    u32le_setzen(&b[0], nummer);
    u64le_setzen(&b[8], aufnahme);
    u64le_setzen(&b[16], kodiert);
    return b;
}

uint64_t eingereiht(Schleife& s) {
    std::lock_guard lock(s.stand.sperre);
    return s.stand.bilder_eingereiht;
}

std::string befehl(const std::string& b) {
    std::string aus;
    if (FILE* p = ::popen(b.c_str(), "r")) {
        char z[256];
        while (std::fgets(z, sizeof z, p)) aus += z;
        ::pclose(p);
    }
    return aus;
}

TEST(Bildweg, OhneVollbildNichtsDannDecodiertInsFach) {
    const auto strom = h264_strom(6, 3);  // key pictures at 0 and 3
    Schleife s;
    s.geben(draht::AUS_STROMINFO, strominfo_h264());
    // Non-key pictures while waiting: neither decoded nor shown.
    s.geben(draht::AUS_BILD, strom[1].daten, 0, 1);
    s.geben(draht::AUS_BILD, strom[2].daten, 0, 2);
    EXPECT_EQ(eingereiht(s), 0u);
    EXPECT_TRUE(s.e->wartet_auf_vollbild);
    ASSERT_TRUE(strom[3].schluessel);
    s.geben(draht::AUS_BILDINFO, bildinfo(3, 1000, 2000));
    s.geben(draht::AUS_BILD, strom[3].daten, 1, 3);
    EXPECT_EQ(eingereiht(s), 1u);
    EXPECT_FALSE(s.e->wartet_auf_vollbild);
    s.geben(draht::AUS_BILD, strom[4].daten, 0, 4);
    EXPECT_EQ(eingereiht(s), 2u);
    std::lock_guard lock(s.stand.sperre);
    ASSERT_FALSE(s.stand.anzeige_bild.leer());
    const auto& rgb = std::get<RgbBild>(s.stand.anzeige_bild.bild);  // no GPU presenter: converted
    EXPECT_EQ(rgb.breite, B);
    EXPECT_EQ(s.stand.vollbilder, 1u);
    EXPECT_TRUE(s.e->bildinfos.empty());  // taken with its picture
}

TEST(Bildweg, MitGpuAnzeigeGehtDasDecodierteBildOhneWandlung) {
    const auto strom = h264_strom(1);
    Schleife s;
    {
        std::lock_guard lock(s.stand.sperre);
        s.stand.gpu_anzeige = true;
    }
    s.geben(draht::AUS_STROMINFO, strominfo_h264());
    s.geben(draht::AUS_BILD, strom[0].daten, 1, 0);
    std::lock_guard lock(s.stand.sperre);
    ASSERT_TRUE(std::holds_alternative<DecoderBild>(s.stand.anzeige_bild.bild));
    EXPECT_EQ(std::get<DecoderBild>(s.stand.anzeige_bild.bild).puffer->breite(), B);
}

TEST(Bildweg, BildVorDerStrombeschreibungUndMuellBeendenNichts) {
    const auto strom = h264_strom(2);
    Schleife s;
    // The session starts with an HEVC decoder: an H.264 picture before the
    // stream description fails, the session goes on.
    EXPECT_FALSE(s.geben(draht::AUS_BILD, strom[0].daten, 1, 0).ende);
    Bytes muell(5000);
    for (size_t i = 0; i < muell.size(); ++i) muell[i] = uint8_t(i * 37 + 11);
    muell[0] = muell[1] = muell[2] = 0;
    muell[3] = 1;
    EXPECT_FALSE(s.geben(draht::AUS_BILD, muell, 1, 1).ende);
    EXPECT_FALSE(s.geben(draht::AUS_BILD, Bytes{}, 1, 2).ende);
    // With the description the stream decodes.
    s.geben(draht::AUS_STROMINFO, strominfo_h264());
    s.geben(draht::AUS_BILD, strom[0].daten, 1, 3);
    EXPECT_EQ(eingereiht(s), 1u);
}

// Without a codec in the hardware role the hardware decoder cannot start:
// the picture path falls back to the processor decoder and decodes the
// same picture; only a user who chose a graphics card is told so.
TEST(Bildweg, OhneHardwaredecoderRueckfallMitHinweisNurBeiGewaehlterGrafikkarte) {
    const auto strom = h264_strom(1);
    struct OhneHardwarerolle {
        const bool vorher = codec::hardware_abgeschaltet();
        OhneHardwarerolle() { codec::hardware_abschalten(true); }
        ~OhneHardwarerolle() { codec::hardware_abschalten(vorher); }
    } ohne;
    for (const uint8_t wahl : {uint8_t(0), uint8_t(2)}) {
        Sitzungsstand st;
        st.decoderwahl = wahl;
        Schleife s(&st);
        s.geben(draht::AUS_STROMINFO, strominfo_h264());
        EXPECT_FALSE(s.geben(draht::AUS_BILD, strom[0].daten, 1, 0).ende) << int(wahl);
        EXPECT_EQ(eingereiht(s), 1u) << int(wahl);
        EXPECT_EQ(s.e->decoder.art, DECODERART_SOFTWARE);
        std::lock_guard lock(st.sperre);
        ASSERT_TRUE(st.decoder_anlass) << int(wahl);
        EXPECT_NE(st.decoder_anlass->find(" scheitert an Paket 0: "), std::string::npos) << *st.decoder_anlass;
        if (wahl == 2) {
            ASSERT_TRUE(st.hinweis);
            EXPECT_EQ(st.hinweis->kennung, TextKennung::DecoderFallback);
            EXPECT_EQ(st.hinweis->detail, *st.decoder_anlass);
        } else {
            EXPECT_FALSE(st.hinweis) << st.hinweis->detail;
        }
    }
}

// Only a new picture with its picture information enters the latency
// estimate, and only once the clocks are aligned; a picture without
// information does not feed the receive-rate measurement either. Every
// one of them is shown.
TEST(Bildweg, LatenzUndEmpfangsmessungNurMitBildinfo) {
    const auto strom = h264_strom(4);
    Schleife s;
    const auto latenzbilder = [&] {
        std::lock_guard lock(s.stand.sperre);
        return s.stand.uhrabgleich ? s.stand.uhrabgleich->bilder : 0u;
    };
    s.geben(draht::AUS_STROMINFO, strominfo_h264());
    s.geben(draht::AUS_BILDINFO, bildinfo(0, 1000, 2000));
    s.geben(draht::AUS_BILD, strom[0].daten, 1, 0);
    EXPECT_EQ(latenzbilder(), 0u) << "no time echo yet";
    EXPECT_EQ(s.e->messung.bilder, 1u);
    {
        std::lock_guard lock(s.stand.sperre);
        s.stand.uhrabgleich = Uhrabgleich{};
        s.stand.uhrabgleich->versatz_host = 5000;
    }
    s.geben(draht::AUS_BILDINFO, bildinfo(1, 1100, 2100));
    s.geben(draht::AUS_BILD, strom[1].daten, 0, 1);
    EXPECT_EQ(latenzbilder(), 1u);
    EXPECT_EQ(s.e->messung.bilder, 2u);
    Bytes wiederholt = bildinfo(2, 1100, 2200);
    wiederholt[4] = 1;  // the host sent its held picture again
    s.geben(draht::AUS_BILDINFO, wiederholt);
    s.geben(draht::AUS_BILD, strom[2].daten, 0, 2);
    EXPECT_EQ(latenzbilder(), 1u);
    EXPECT_EQ(s.e->messung.bilder, 3u);
    s.geben(draht::AUS_BILD, strom[3].daten, 0, 3);  // without information
    EXPECT_EQ(latenzbilder(), 1u);
    EXPECT_EQ(s.e->messung.bilder, 3u);
    EXPECT_EQ(eingereiht(s), 4u);
}

TEST(Bildweg, BildinfoFlutBleibtBeschraenkt) {
    Schleife s;
    for (uint32_t i = 0; i < 10000; ++i) s.geben(draht::AUS_BILDINFO, bildinfo(i, i, i));
    EXPECT_EQ(s.e->bildinfos.size(), BILDINFO_MAX);
    EXPECT_EQ(s.e->bildinfos.front().nummer, uint16_t(10000 - BILDINFO_MAX));
}

TEST(Bildweg, MitschnittAbDemNaechstenVollbildSpieltMitFfprobe) {
    const auto strom = h264_strom(10, 4);  // key pictures at 0, 4 and 8
    TempOrdner ordner;
    const std::string pfad = (ordner.pfad() / "mitschnitt.h264").string();
    Schleife s({"vexandrial", "--headless", "--mitschnitt", pfad});
    EXPECT_TRUE(std::filesystem::exists(pfad));
    s.geben(draht::AUS_STROMINFO, strominfo_h264());
    s.geben(draht::AUS_BILD, strom[0].daten, 1, 0);
    s.e->mitschnitt.schliessen();
    s.e->mitschnitt.beginnen(pfad);  // opened in the middle of the stream
    for (int i = 1; i < 10; ++i) s.geben(draht::AUS_BILD, strom[size_t(i)].daten, strom[size_t(i)].schluessel, uint16_t(i));
    s.e->mitschnitt.schliessen();
    EXPECT_EQ(eingereiht(s), 10u);
    // Pictures 4 to 9 were written.
    const std::string n = befehl("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                 "stream=nb_read_frames,codec_name,width -of csv=p=0 '" + pfad + "'");
    EXPECT_EQ(n, "h264,320,6\n");
}

// The host switches codec in the running session: the codec message brings
// a new decoder, the stream description follows, and the next key picture
// of the new codec decodes in its own format.
TEST(Bildweg, CodecwechselImLaufendenStrom) {
    const auto alt = h264_strom(2);
    const auto neu = strom_von(0, 2);  // HEVC 4:4:4 10 bit
    Schleife s;
    {
        std::lock_guard lock(s.stand.sperre);
        s.stand.gpu_anzeige = true;
    }
    s.geben(draht::AUS_STROMINFO, strominfo_h264());
    s.geben(draht::AUS_BILD, alt[0].daten, 1, 0);
    s.geben(draht::AUS_BILD, alt[1].daten, 0, 1);
    EXPECT_EQ(eingereiht(s), 2u);

    EXPECT_FALSE(s.geben(draht::AUS_CODEC, Bytes{0, 0, 1, 1, 1, 0, 1, 0}).ende);
    Bytes info = strominfo_h264();
    info[6] = 1;
    info[7] = 2;
    EXPECT_FALSE(s.geben(draht::AUS_STROMINFO, info).ende);
    ASSERT_TRUE(neu[0].schluessel);
    s.geben(draht::AUS_BILD, neu[0].daten, 1, 2);
    s.geben(draht::AUS_BILD, neu[1].daten, 0, 3);
    EXPECT_EQ(eingereiht(s), 4u);
    std::lock_guard lock(s.stand.sperre);
    EXPECT_TRUE(s.stand.codec_bekannt);
    EXPECT_EQ(s.stand.kandidat_nr, 0);
    ASSERT_TRUE(s.stand.strombeschreibung);
    EXPECT_EQ(s.stand.strombeschreibung->codec, draht::Codecklasse::Hevc);
    ASSERT_TRUE(std::holds_alternative<DecoderBild>(s.stand.anzeige_bild.bild));
    const auto& bild = *std::get<DecoderBild>(s.stand.anzeige_bild.bild).puffer;
    EXPECT_EQ(bild.breite(), B);
    const auto* f = formatangaben(bild.format());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->bytes_je_wert, 2) << "10 bit";
    EXPECT_FALSE(f->unterabgetastet) << "4:4:4";
}

TEST(Bildweg, CodecwechselImMitschnittGehtInNeueDatei) {
    TempOrdner ordner;
    const std::string pfad = (ordner.pfad() / "m").string();
    Schleife s({"--mitschnitt", pfad});
    s.geben(draht::AUS_CODEC, Bytes{3, 0, 0, 0, 0, 0, 1, 0});
    EXPECT_TRUE(log_hat(protokoll_abholen(), "Mitschnitt nach " + pfad + "-k3.hevc (Codecwechsel)"));
    EXPECT_TRUE(std::filesystem::exists(pfad + "-k3.hevc"));
}

// A recording that cannot be made or written never ends the session: a
// folder that does not exist gives no recording, a codec change whose new
// file cannot be made keeps the old one, a failing write closes it.
TEST(Bildweg, MitschnittFehlerBeendenDieSitzungNicht) {
    const auto strom = h264_strom(3);
    TempOrdner ordner;
    struct Fall {
        const char* name;
        std::string pfad;
        const char* codecwechsel;  // payload of AUS_CODEC before the pictures, or none
        std::string zeile;
    };
    const std::string fehlt = (ordner.pfad() / "fehlt" / "m.h264").string();
    const std::string alt = (ordner.pfad() / "alt").string();
    std::filesystem::create_directory(alt + "-k3.hevc");  // a folder where the new file would go
    const Fall faelle[] = {
        {"Ordner fehlt", fehlt, nullptr, "Mitschnitt nach " + fehlt + " nicht moeglich: "},
        {"neue Datei nach Codecwechsel unmoeglich", alt, "k3",
         "Mitschnitt nach " + alt + "-k3.hevc nicht moeglich: "},
        {"Schreiben scheitert", "/dev/full", nullptr, "Mitschnitt: Schreiben fehlgeschlagen, beendet"},
    };
    for (const auto& f : faelle) {
        Schleife s;
        s.e->mitschnitt.beginnen(f.pfad);  // as the session start does with "--mitschnitt"
        if (f.codecwechsel) EXPECT_FALSE(s.geben(draht::AUS_CODEC, Bytes{3, 0, 0, 0, 0, 0, 1, 0}).ende) << f.name;
        EXPECT_FALSE(s.geben(draht::AUS_STROMINFO, strominfo_h264()).ende) << f.name;
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(s.geben(draht::AUS_BILD, strom[size_t(i)].daten, strom[size_t(i)].schluessel, uint16_t(i)).ende)
                << f.name;
        EXPECT_EQ(eingereiht(s), 3u) << f.name;
        EXPECT_TRUE(log_hat(protokoll_abholen(), f.zeile)) << f.name;
    }
    // The old file went on after the failed change: all three pictures.
    EXPECT_EQ(befehl("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                     "-of csv=p=0 '" + alt + "'"),
              "3\n");
}

TEST(Bildweg, ZeitdateiEineZeileJeBild) {
    const auto strom = h264_strom(3);
    TempOrdner ordner;
    const auto pfad = ordner.pfad() / "zeiten.csv";
    ::setenv("VX_BILDZEITEN", pfad.c_str(), 1);
    Schleife s;
    ::unsetenv("VX_BILDZEITEN");
    s.geben(draht::AUS_STROMINFO, strominfo_h264());
    for (int i = 0; i < 3; ++i) {
        s.geben(draht::AUS_BILDINFO, bildinfo(uint32_t(i), 1000 + uint64_t(i), 2000 + uint64_t(i)));
        s.geben(draht::AUS_BILD, strom[size_t(i)].daten, strom[size_t(i)].schluessel, uint16_t(i));
    }
    s.e->zeitdatei.schliessen();
    std::ifstream f(pfad);
    std::string zeile;
    std::getline(f, zeile);
    EXPECT_EQ(zeile, ZEITDATEI_KOPF);
    int zeilen = 0;
    while (std::getline(f, zeile)) {
        ++zeilen;
        EXPECT_EQ(std::count(zeile.begin(), zeile.end(), ','), 17) << zeile;
        EXPECT_EQ(zeile.rfind(std::to_string(zeilen - 1) + ",", 0), 0u) << zeile;
        EXPECT_NE(zeile.find("," + std::to_string(1000 + zeilen - 1) + "," + std::to_string(2000 + zeilen - 1) + ","),
                  std::string::npos)
            << zeile;
    }
    EXPECT_EQ(zeilen, 3);
}

// The frame-rate regulator counts what a picture cost this thread: the
// processor conversion as well as the decode (the timing file's own
// stamps); unconverted pictures cost only the hand-on.
TEST(Bildweg, ReglerZaehltWandlungMit) {
    const auto strom = h264_strom(3);
    for (const bool gpu : {false, true}) {
        TempOrdner ordner;
        const auto pfad = ordner.pfad() / "zeiten.csv";
        ::setenv("VX_BILDZEITEN", pfad.c_str(), 1);
        Schleife s;
        ::unsetenv("VX_BILDZEITEN");
        {
            std::lock_guard lock(s.stand.sperre);
            s.stand.gpu_anzeige = gpu;
        }
        s.geben(draht::AUS_STROMINFO, strominfo_h264());
        s.e->regler.anlauf_beginnt = false;  // timed from the first picture on
        for (int i = 0; i < 3; ++i)
            s.geben(draht::AUS_BILD, strom[size_t(i)].daten, strom[size_t(i)].schluessel, uint16_t(i));
        s.e->zeitdatei.schliessen();
        std::ifstream f(pfad);
        std::string zeile;
        std::getline(f, zeile);
        std::vector<uint64_t> erwartet;
        while (std::getline(f, zeile)) {
            std::vector<int64_t> w;
            std::stringstream z(zeile);
            for (std::string feld; std::getline(z, feld, ',');) w.push_back(std::stoll(feld));
            ASSERT_EQ(w.size(), 18u) << zeile;
            if (w[2] == 1) continue;  // key pictures are not timed
            const int64_t wandlung = w[13] - w[12];
            if (!gpu) {
                EXPECT_GT(wandlung, 0) << zeile;
            }
            erwartet.push_back(uint64_t(w[9] - w[8] + wandlung));
        }
        ASSERT_EQ(erwartet.size(), 2u);
        const auto& r = s.e->regler.dekodierzeiten;
        EXPECT_EQ(std::vector<uint64_t>(r.begin(), r.end()), erwartet) << (gpu ? "GPU-Anzeige" : "Prozessor");
    }
}

// A limit the regulator lowered earlier: after the quiet time the next
// decoded picture steps it up by five, and half a second after a decoder
// change it is dropped. Either way the settings go to the host at once.
TEST(Bildweg, GesenkteBildrateSteigtNachRuhigerZeitUndFaelltNachDecoderwechsel) {
    struct Fall {
        const char* name;
        bool neuer_decoder;
        uint16_t rate_gesendet;
        const char* zeile;
    } faelle[] = {
        {"ruhige Zeit", false, 40, "Bildrate an diesen Rechner angepasst: 40 (aufwaerts nach ruhiger Zeit; "},
        {"neuer Decoder", true, 60, "Bildrate wieder wie gewuenscht (60): neuer Decoder, es wird neu gemessen"},
    };
    const auto strom = h264_strom(1);
    // The loop's clock starts with the program: let the quiet time pass on
    // it once, so that the limit can have been set that long ago.
    while (jetzt_us() < 11'000'000) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const auto& f : faelle) {
        Schleife s;
        {
            std::lock_guard lock(s.stand.sperre);
            s.stand.hostwerte = {20, 60, 0, 0, 1, 0};
            s.stand.hostwerte_bekannt = true;
        }
        s.geben(draht::AUS_STROMINFO, strominfo_h264());
        // 22 ms per picture (45 decodable); the limit of 35 was set 11 s ago.
        Bildratenregler& r = s.e->regler;
        r.wunsch = {1, 60};
        r.angepasst = {1, 35};
        r.dekodierzeiten.assign(40, 22000);
        const uint64_t jetzt = jetzt_us();
        r.letzte_messung = r.letzte_aenderung = jetzt - 10'500'000;
        // The decoder the stream description opened counts as the one the
        // limit was measured with.
        r.dekoder_neu_seit.reset();
        if (f.neuer_decoder) {
            r.letzte_messung = r.letzte_aenderung = jetzt;
            bildrate_neuer_dekoder(r, jetzt - 600'000);
        }
        s.kanal.wartend.clear();
        s.geben(draht::AUS_BILD, strom[0].daten, 1, 0);
        ASSERT_EQ(eingereiht(s), 1u) << f.name;
        const Bytes* gesendet = nullptr;
        for (const auto& n : s.kanal.wartend)
            if (!n.empty() && n[0] == draht::IN_EINSTELLUNGEN) gesendet = &n;
        ASSERT_TRUE(gesendet) << f.name;
        EXPECT_EQ(uint16_t((*gesendet)[8 + 4] | (*gesendet)[8 + 5] << 8), f.rate_gesendet) << f.name;
        EXPECT_TRUE(log_hat(protokoll_abholen(), f.zeile)) << f.name;
    }
}

// An access unit the decoder layer refuses (more NAL units than a unit may
// carry): a decode error whatever decoder takes it.
Bytes fehlerhafte_einheit() {
    Bytes n;
    for (size_t i = 0; i <= NAL_JE_EINHEIT; ++i) n.insert(n.end(), {0, 0, 0, 1, 0x09, 0xF0});
    return n;
}

uint8_t decoderart(Schleife& s) { return s.e->decoder.art; }

// The decoder in the hardware role gives way to the processor decoder on
// an error before its first picture at once, and after it has delivered on
// the third error in a row (the first two ask for a key picture only).
TEST(Bildweg, DecodierfehlerWechselnZumProzessordecoder) {
    const auto strom = h264_strom(2);
    const Bytes fehler = fehlerhafte_einheit();
    {
        Schleife s;
        s.geben(draht::AUS_STROMINFO, strominfo_h264());
        ASSERT_EQ(decoderart(s), DECODERART_HARDWARE);
        s.geben(draht::AUS_BILD, fehler, 1, 0);
        EXPECT_EQ(decoderart(s), DECODERART_SOFTWARE);
        const auto zeilen = protokoll_abholen();
        EXPECT_TRUE(log_hat(zeilen, "libavcodec (h264) scheitert an Paket 0: Zugriffseinheit: mehr als 4096 NAL-Einheiten"))
            << zeilen.size();
        EXPECT_TRUE(s.e->wartet_auf_vollbild);
        s.geben(draht::AUS_BILD, strom[0].daten, 1, 1);
        EXPECT_EQ(eingereiht(s), 1u);
        EXPECT_TRUE(log_hat(protokoll_abholen(), "Erstes Bild aus libavcodec (Software) (h264): 320x240 "));
    }
    {
        Schleife s;
        s.geben(draht::AUS_STROMINFO, strominfo_h264());
        s.geben(draht::AUS_BILD, strom[0].daten, 1, 0);
        EXPECT_TRUE(log_hat(protokoll_abholen(), "Erstes Bild aus libavcodec (h264): 320x240 "));
        for (uint16_t i = 1; i <= 2; ++i) {
            s.e->vollbild_sofort = false;
            s.geben(draht::AUS_BILD, fehler, 1, i);
            EXPECT_EQ(decoderart(s), DECODERART_HARDWARE) << i;
            EXPECT_TRUE(s.e->vollbild_sofort) << i;
            EXPECT_TRUE(s.e->wartet_auf_vollbild) << i;
        }
        s.geben(draht::AUS_BILD, fehler, 1, 3);
        EXPECT_EQ(decoderart(s), DECODERART_SOFTWARE);
        EXPECT_TRUE(log_hat(protokoll_abholen(), "libavcodec (h264) scheitert an Paket 3: "));
        EXPECT_EQ(eingereiht(s), 1u);
    }
}

// A decoder that takes 30 access units over 1.5 s without a picture is
// replaced by the processor decoder, which waits for a key picture.
TEST(Bildweg, DecoderOhneBildWirdErsetzt) {
    const auto strom = h264_strom(1);
    const Bytes trenner = {0, 0, 0, 1, 0x09, 0xF0};  // a delimiter alone: taken, no picture
    Schleife s;
    s.geben(draht::AUS_STROMINFO, strominfo_h264());
    s.geben(draht::AUS_BILD, strom[0].daten, 1, 0);
    ASSERT_EQ(eingereiht(s), 1u);
    for (uint16_t i = 1; i < 30; ++i) s.geben(draht::AUS_BILD, trenner, 0, i);
    EXPECT_EQ(decoderart(s), DECODERART_HARDWARE);
    // The last picture came two seconds ago.
    s.e->decoder.marke = std::chrono::steady_clock::now() - std::chrono::seconds(2);
    protokoll_abholen();
    s.geben(draht::AUS_BILD, trenner, 0, 30);
    EXPECT_EQ(decoderart(s), DECODERART_SOFTWARE);
    EXPECT_TRUE(log_hat(protokoll_abholen(), "libavcodec (h264) nimmt Pakete an, liefert aber kein Bild (30 Pakete, 2."));
    EXPECT_TRUE(s.e->wartet_auf_vollbild);
    EXPECT_TRUE(s.e->vollbild_sofort);
    s.geben(draht::AUS_BILD, strom[0].daten, 1, 31);
    EXPECT_EQ(eingereiht(s), 2u);
}

// A folded stream whose decoder gives pictures of the unfolded size: each
// is dropped, and said once per stream description.
TEST(Bildweg, GefalteteBilderFalscherGroesseEinmalJeBeschreibung) {
    const auto strom = h264_strom(3, 2);  // key pictures at 0 and 2
    const std::string zeile =
        "Gefaltetes Bild verworfen: der Decoder liefert 320x240, die Strominfo sagt 320x240 (gefaltet also 640x480)";
    auto zaehlen = [&] {
        const auto zeilen = protokoll_abholen();
        return std::count_if(zeilen.begin(), zeilen.end(), [&](const std::string& z) { return z.find(zeile) != std::string::npos; });
    };
    Schleife s;
    s.geben(draht::AUS_STROMINFO, strominfo_gefaltet(B, H));
    s.geben(draht::AUS_BILD, strom[0].daten, 1, 0);
    s.geben(draht::AUS_BILD, strom[1].daten, 0, 1);
    EXPECT_EQ(zaehlen(), 1);
    s.geben(draht::AUS_STROMINFO, strominfo_gefaltet(B, H));
    s.geben(draht::AUS_BILD, strom[2].daten, 1, 2);
    EXPECT_EQ(zaehlen(), 1);
    EXPECT_EQ(eingereiht(s), 0u);
}

// A picture the processor cannot convert (a folded stream whose decoder
// gives 4:4:4) shows the placeholder in the interface's background colour
// at the picture's size with the pixel-format notice; the third such
// picture in a row sends the stream to the processor decoder.
TEST(Bildweg, NichtWandelbaresBildZeigtPlatzhalterUndWechseltNachDreien) {
    const auto strom = strom_von(1, 3);  // HEVC 4:4:4 8 bit
    Bytes info = strominfo_gefaltet(B / 2, H / 2);
    info[6] = 1;  // HEVC
    Schleife s;
    s.geben(draht::AUS_STROMINFO, info);
    ASSERT_EQ(decoderart(s), DECODERART_HARDWARE);
    s.geben(draht::AUS_BILD, strom[0].daten, 1, 0);
    {
        std::lock_guard lock(s.stand.sperre);
        ASSERT_TRUE(std::holds_alternative<RgbBild>(s.stand.anzeige_bild.bild));
        const auto& rgb = std::get<RgbBild>(s.stand.anzeige_bild.bild);
        EXPECT_EQ(rgb.breite, B / 2);
        EXPECT_EQ(rgb.hoehe, H / 2);
        EXPECT_EQ(rgb.pixel, std::vector<uint32_t>(size_t(B / 2) * (H / 2), 0x0005070D));
        ASSERT_TRUE(s.stand.hinweis);
        EXPECT_EQ(s.stand.hinweis->kennung, TextKennung::ErrorPixelFormat);
        EXPECT_EQ(s.stand.hinweis->detail.rfind("444", 0), 0u) << s.stand.hinweis->detail;
    }
    s.geben(draht::AUS_BILD, strom[1].daten, 0, 1);
    EXPECT_EQ(decoderart(s), DECODERART_HARDWARE);
    protokoll_abholen();
    s.geben(draht::AUS_BILD, strom[2].daten, 0, 2);
    EXPECT_EQ(decoderart(s), DECODERART_SOFTWARE);
    const auto zeilen = protokoll_abholen();
    EXPECT_TRUE(std::any_of(zeilen.begin(), zeilen.end(), [](const std::string& z) {
        return z.starts_with("libavcodec (hevc) liefert das Format 444") &&
               z.ends_with(", das der Client nicht wandeln kann");
    })) << (zeilen.empty() ? "" : zeilen.front());
    EXPECT_TRUE(s.e->wartet_auf_vollbild);
    EXPECT_EQ(eingereiht(s), 3u);
}

// The receive path converts while a window thread takes each picture and
// hands back the one it showed before, as the software display does. The
// memory goes round: at most four pictures ever exist (being converted, in
// the slot, taken by the window, shown), so no more addresses are seen,
// and the hand-back stays within its bound. Runs under ThreadSanitizer too.
TEST(Bildweg, BildspeicherKreistMitDemFensterthread) {
    const auto strom = h264_strom(40);
    Schleife s;
    s.geben(draht::AUS_STROMINFO, strominfo_h264());
    std::atomic<bool> fertig{false};
    std::set<const uint32_t*> adressen;
    size_t gezeigt = 0, groesster_vorrat = 0;
    bool falsche_groesse = false;
    std::thread fenster([&] {
        std::optional<RgbBild> letztes;
        for (;;) {
            const bool ende = fertig.load();
            AnzeigeBild b;
            {
                std::lock_guard lock(s.stand.sperre);
                b = std::move(s.stand.anzeige_bild);
                s.stand.anzeige_bild.leeren();
            }
            if (auto* r = std::get_if<RgbBild>(&b.bild)) {
                adressen.insert(r->pixel.data());
                falsche_groesse |= r->breite != B || r->hoehe != H || r->pixel.size() != size_t(B) * H;
                ++gezeigt;
                if (letztes) std::swap(*r, *letztes);
                else letztes = std::move(*r);
                s.stand.rgb_rueckgabe.abgeben(b);
            } else if (ende) {
                break;
            }
            groesster_vorrat = std::max(groesster_vorrat, s.stand.rgb_rueckgabe.anzahl());
            std::this_thread::yield();
        }
    });
    for (size_t i = 0; i < strom.size(); ++i)
        s.geben(draht::AUS_BILD, strom[i].daten, strom[i].schluessel, uint16_t(i));
    fertig = true;
    fenster.join();
    EXPECT_EQ(eingereiht(s), strom.size());
    EXPECT_GT(gezeigt, 0u);
    EXPECT_FALSE(falsche_groesse);
    EXPECT_LE(adressen.size(), 4u);
    EXPECT_LE(groesster_vorrat, Bildrueckgabe::HOECHSTENS);
}

}  // namespace
}  // namespace vx::test
