// Where the displays stand after one of them took another mode: the table
// gives the layout before, the display that changes and its new size, and
// the layout after; then the rule applied with the old size gives the first
// layout back.
#include <gtest/gtest.h>

#include <vector>

#include "plattform/anzeigemodi_x11.h"

namespace vx::plattform {

// "1280x720+1920+0" in a failure message.
inline void PrintTo(const Bildschirmflaeche& f, std::ostream* aus) {
    *aus << f.breite << "x" << f.hoehe << "+" << f.x << "+" << f.y;
}

namespace {

using Lage = std::vector<Bildschirmflaeche>;

struct Anordnungsfall {
    const char* was;
    Lage vorher;
    size_t geaendert;
    int breite, hoehe;
    Lage nachher;
    bool kommt_zurueck;
};

TEST(Anordnung, NachbarnRueckenOhneUeberlappungUndKommenZurueck) {
    const Anordnungsfall faelle[] = {
        {"grows: the right neighbour moves right",
         {{0, 0, 1280, 720}, {1280, 0, 1280, 720}}, 0, 1920, 1080,
         {{0, 0, 1920, 1080}, {1920, 0, 1280, 720}}, true},
        {"shrinks: the right neighbour closes the gap",
         {{0, 0, 1920, 1080}, {1920, 0, 1280, 720}}, 0, 1280, 720,
         {{0, 0, 1280, 720}, {1280, 0, 1280, 720}}, true},
        {"the right one grows: the left neighbour stays",
         {{0, 0, 1920, 1080}, {1920, 0, 1280, 720}}, 1, 1920, 1080,
         {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}}, true},
        {"grows: the neighbour below moves down, one at the right moves right",
         {{0, 0, 1280, 720}, {0, 720, 1280, 720}, {1280, 0, 1280, 720}}, 0, 1920, 1080,
         {{0, 0, 1920, 1080}, {0, 1080, 1280, 720}, {1920, 0, 1280, 720}}, true},
        {"a neighbour at the lower right corner moves both ways",
         {{0, 0, 1280, 720}, {1280, 720, 1280, 720}}, 0, 1920, 1080,
         {{0, 0, 1920, 1080}, {1920, 1080, 1280, 720}}, true},
        {"a display above and one on the left stay",
         {{1280, 720, 1280, 720}, {1280, 0, 1280, 720}, {0, 720, 1280, 720}}, 0, 1920, 1080,
         {{1280, 720, 1920, 1080}, {1280, 0, 1280, 720}, {0, 720, 1280, 720}}, true},
        {"a mirror at the same place stays with it",
         {{0, 0, 1280, 720}, {0, 0, 1280, 720}, {1280, 0, 1280, 720}}, 0, 1920, 1080,
         {{0, 0, 1920, 1080}, {0, 0, 1280, 720}, {1920, 0, 1280, 720}}, true},
        // Closing the gap would put the right display onto the one below:
        // only the growth in height moves anything, the gap stays.
        {"a gap that cannot close without overlap stays",
         {{0, 0, 1920, 1080}, {1000, 1080, 1000, 720}, {2000, 0, 1280, 1440}}, 0, 1280, 1200,
         {{0, 0, 1280, 1200}, {1000, 1200, 1000, 720}, {2000, 0, 1280, 1440}}, false},
        {"an unknown display changes nothing",
         {{0, 0, 1280, 720}, {1280, 0, 1280, 720}}, 2, 1920, 1080,
         {{0, 0, 1280, 720}, {1280, 0, 1280, 720}}, true},
    };
    for (const Anordnungsfall& f : faelle) {
        SCOPED_TRACE(f.was);
        const Lage nachher = anordnung_nach_modus(f.vorher, f.geaendert, f.breite, f.hoehe);
        EXPECT_EQ(nachher, f.nachher);
        if (f.kommt_zurueck && f.geaendert < f.vorher.size()) {
            EXPECT_EQ(anordnung_nach_modus(nachher, f.geaendert, f.vorher[f.geaendert].breite,
                                           f.vorher[f.geaendert].hoehe),
                      f.vorher);
        }
    }
}

}  // namespace
}  // namespace vx::plattform
