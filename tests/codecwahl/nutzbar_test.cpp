// Which candidates this host offers as usable at a stream size: what the
// start probe found, and for folded candidates the doubled picture against
// the folding limit, the sample cap and the sizes that failed.
#include <gtest/gtest.h>

#include "host/kodierung/codecsteuerung.h"
#include "host/kodierung/faltung.h"
#include "host/kodierung/kandidaten.h"

namespace vx::host {
namespace {

struct Fall {
    const char* was;
    int kandidat;
    int32_t breite, hoehe;
    uint32_t grenze_b, grenze_h;  // the folding limit (0: unknown)
    int erwartet;
};

TEST(Nutzbar, KandidatBeiStromgroesse) {
    kandidat_faehigkeit(4).verfuegbar.store(1);
    kandidat_faehigkeit(6).verfuegbar.store(1);
    kandidat_faehigkeit(5).verfuegbar.store(0);
    const Fall faelle[] = {
        {"no such candidate", 8, 1920, 1080, 3840, 2160, 0},
        {"negative candidate", -1, 1920, 1080, 3840, 2160, 0},
        {"not encodable here", 5, 1920, 1080, 3840, 2160, 0},
        {"unfolded, any size", 4, 4097, 3, 0, 0, 1},
        {"folded, size unknown, limit known", 6, 0, 0, 3840, 2160, 1},
        {"folded, size unknown, limit unknown", 6, 0, 0, 0, 0, 0},
        {"folded, fits", 6, 1920, 1080, 3840, 2160, 1},
        {"folded, odd width", 6, 1921, 1080, 3840, 2160, 0},
        {"folded, odd height", 6, 1920, 1081, 3840, 2160, 0},
        {"folded, doubled width over the limit", 6, 1922, 1080, 3840, 2160, 0},
        {"folded, exactly the sample cap", 6, 4096, 2176, 8192, 8192, 1},
        {"folded, over the sample cap", 6, 4096, 2178, 8192, 8192, 0},
        {"folded, limit unknown", 6, 1920, 1080, 0, 0, 0},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.was);
        faltgrenze().breite.store(f.grenze_b);
        faltgrenze().hoehe.store(f.grenze_h);
        EXPECT_EQ(kandidat_nutzbar(f.kandidat, f.breite, f.hoehe), f.erwartet);
    }

    // A doubled size the encoder refused, and folding that failed for the run.
    faltgrenze().breite.store(3840);
    faltgrenze().hoehe.store(2160);
    faltgroesse_sperren(2560, 1440, "Test");
    EXPECT_EQ(kandidat_nutzbar(6, 1280, 720), 0);
    EXPECT_EQ(kandidat_nutzbar(6, 1920, 1080), 1);
    faltung_gescheitert().store(1);
    EXPECT_EQ(kandidat_nutzbar(6, 1920, 1080), 0);
    EXPECT_EQ(kandidat_nutzbar(6, 0, 0), 0);
    EXPECT_EQ(kandidat_nutzbar(4, 1920, 1080), 1);
    faltung_gescheitert().store(0);
}

}  // namespace
}  // namespace vx::host
