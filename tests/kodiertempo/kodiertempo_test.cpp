// Timing the real encoders on the probe picture, as the start probe does,
// and what happens to a measurement that fails or never comes back.
#include <gtest/gtest.h>

#include "host/kodierung/kandidaten.h"
#include "host/kodierung/kodiertempo.h"

namespace vx::host {
namespace {

using namespace std::chrono_literals;

TEST(Kodiertempo, MisstDieKandidatenUndMeldetWasNichtOeffnet) {
    auto b420 = probebilder(FORMAT_420F);
    ASSERT_TRUE(b420) << b420.fehler().text;
    auto b444 = probebilder(FORMAT_XF44);
    ASSERT_TRUE(b444) << b444.fehler().text;
    struct Fall {
        int kandidat;
        const Probebilder& bilder;
        Tempoausgang ausgang;
    };
    // A deadline no working encoder reaches, even under load.
    for (const Fall& f : {Fall{4, *b420, Tempoausgang::Gemessen}, Fall{3, *b420, Tempoausgang::Gemessen},
                          Fall{0, *b444, Tempoausgang::Gemessen}, Fall{5, *b420, Tempoausgang::Fehler}}) {
        Kodiertempo t = kodiertempo_messen(f.kandidat, f.bilder, 60, 20000, 300s);
        ASSERT_EQ(t.ausgang, f.ausgang) << codec_kandidat(f.kandidat).name << ": " << t.fehler;
        if (f.ausgang != Tempoausgang::Gemessen) {
            EXPECT_NE(t.fehler.find("Sitzung oeffnet nicht"), std::string::npos) << t.fehler;
            continue;
        }
        EXPECT_GT(t.ms_je_bild, 0.0) << codec_kandidat(f.kandidat).name;
        EXPECT_GE(t.bilder, 1);
        EXPECT_LE(t.bilder, int(f.bilder->size()) - 1) << "the first picture only warms up";
    }
    Kodiertempo leer = kodiertempo_messen(4, nullptr, 60, 20000, 300s);
    EXPECT_EQ(leer.ausgang, Tempoausgang::Fehler);
}

TEST(Kodiertempo, HaengerGibtNachDerFristAuf) {
    auto b420 = probebilder(FORMAT_420F);
    ASSERT_TRUE(b420) << b420.fehler().text;
    kodiertempo_haenger_setzen(true);
    Kodiertempo t = kodiertempo_messen(4, *b420, 60, 20000, 200ms);
    kodiertempo_haenger_setzen(false);
    EXPECT_EQ(t.ausgang, Tempoausgang::Frist);
}

}  // namespace
}  // namespace vx::host
