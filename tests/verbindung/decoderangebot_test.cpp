// The decoder offer during a session: manual wish, return to automatic,
// and a host that takes no offers. The channel has no writer here, so
// what would be sent stays pending, newest per kind.
#include "src/verbindung/decoderangebot.h"

#include <gtest/gtest.h>

#include "draht/draht.h"
#include "src/verbindung/eingabekanal.h"
#include "src/verbindung/sitzungsstand.h"
#include "tests/verbindung/wartend.h"

namespace vx::test {
namespace {

void host_setzen(Sitzungsstand& s, bool angebote) {
    std::lock_guard lock(s.sperre);
    s.faehigkeiten.codecwahl = angebote;
    s.faehigkeiten_bekannt = true;
    s.fingerabdruck = "AAAA-BBBB-CCCC-DDDD";
    s.stromwuensche[*s.fingerabdruck] = 0x0000'4E20'0000'001EULL;  // 30 fps, 20 Mbit/s
}

TEST(Decoderangebot, WunschReistImAngebot) {
    Sitzungsstand s;
    Eingabekanal k;
    host_setzen(s, true);
    {
        std::lock_guard lock(s.sperre);
        s.decoderwahl = 1;  // software: only the three software entries
    }
    codecwunsch_senden(s, k, 6);
    EXPECT_FALSE(wartend(k, draht::IN_CODEC));
    const Bytes* n = wartend(k, draht::IN_DECODER);
    ASSERT_TRUE(n);
    const Bytes nutz(n->begin() + 8, n->end());
    ASSERT_EQ(nutz.size(), 19u + 3 * 8);
    EXPECT_EQ(nutz[1], 1);
    EXPECT_EQ(nutz[2], 6);
    EXPECT_EQ(nutz[3], 3);
    EXPECT_EQ((Bytes{nutz[5], nutz[6], nutz[7]}), (Bytes{1, 1, 10})) << "HEVC 4:4:4 first";
    EXPECT_EQ((Bytes{nutz[13], nutz[14], nutz[15]}), (Bytes{1, 0, 10}));
    EXPECT_EQ((Bytes{nutz[21], nutz[22], nutz[23]}), (Bytes{2, 0, 8}));
    EXPECT_EQ(nutz[37] | nutz[38] << 8, 30) << "the host's stream hint";
    EXPECT_EQ(uint32_t(nutz[39] | nutz[40] << 8 | nutz[41] << 16), 20000u);

    ASSERT_TRUE(decoderliste_senden(s, k));
    n = wartend(k, draht::IN_DECODER);
    EXPECT_EQ((*n)[8 + 1], 0);
    EXPECT_EQ((*n)[8 + 2], 0xFF);
    std::lock_guard lock(s.sperre);
    EXPECT_EQ(s.gesendeter_codecwunsch.manuell, 0);
}

TEST(Decoderangebot, HostOhneAngeboteBekommtInCodec) {
    Sitzungsstand s;
    Eingabekanal k;
    host_setzen(s, false);
    codecwunsch_senden(s, k, 5);
    const Bytes* n = wartend(k, draht::IN_CODEC);
    ASSERT_TRUE(n);
    EXPECT_EQ(Bytes(n->begin() + 8, n->end()), Bytes{5});
    EXPECT_FALSE(wartend(k, draht::IN_DECODER));
    EXPECT_FALSE(decoderliste_auffrischen(s, k));
    std::lock_guard lock(s.sperre);
    EXPECT_EQ(s.gesendeter_codecwunsch.manuell, 0) << "the stored wish stays once the host's capabilities are known";
}

}  // namespace
}  // namespace vx::test
