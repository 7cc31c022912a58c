// The console status line, field by field.
#include <gtest/gtest.h>

#include "src/konsole/statuszeile.h"
#include "src/oberflaeche/texte.h"

namespace vx {
namespace {

// Neighbour texts that show what they were asked.
StatuszeilenTexte proben_texte(std::vector<std::optional<uint8_t>>* kandidaten = nullptr) {
    StatuszeilenTexte t;
    // The candidate is recorded before the early return, so a call that yields no text still
    // counts as asked. First value 2 yields no text; the tests that leave codecwahl at its default
    // rely on that and expect no bracket after the codec.
    t.codecwahl = [kandidaten](const std::array<uint8_t, 3>& wahl,
                               std::optional<uint8_t> kandidat) -> std::optional<std::string> {
        if (kandidaten) kandidaten->push_back(kandidat);
        if (wahl[0] == 2) return std::nullopt;
        // 99 stands for a missing candidate, so it can't be mistaken for one of the small numbers
        // the tests use.
        return "Wahl " + std::to_string(wahl[0]) + "/" + std::to_string(kandidat.value_or(99));
    };
    // State and reason come back as plain digits, so a test sees which pair the builder worked
    // out. Only state 2 carries the badge colour, which the line renders as " (gold)".
    t.hdr_status = [](uint8_t zustand, uint8_t grund, const StromAngaben*) {
        return std::pair<std::string, uint32_t>("Z" + std::to_string(zustand) + "/" + std::to_string(grund),
                                                zustand == 2 ? HDR_ABZEICHEN_FARBE : 0xFFFFFF);
    };
    t.decoder_name = [](uint8_t art) { return art == 5 ? std::string("Software") : std::string("Hardware"); };
    return t;
}

TEST(Statuszeile, VorJederVerbindung) {
    // Without a stream the colour field still asks for a status, here state 1 with reason 7, and
    // the empty fields keep their place with "?" or "-".
    EXPECT_EQ(statuszeile_bauen({}, 3.0, 0, 0, Schirmart::Keine, proben_texte()),
              "3s | decodiert 0 (0.0/s) | Codec ? | Strom ? | Farbe Z1/7 | Decoder - | nicht verbunden | "
              "empfangen 0.0 Mbit/s | Vollbilder 0 | Fehler None");
}

TEST(Statuszeile, VerbundenMitAllenFeldern) {
    StatuszeilenStand s;
    s.verbunden = true;
    s.dekodiert = 190;
    s.strom = StromAngaben{1920, 1080, 60, StromAngaben::Codec::H264, false, false, false, false, 1, 0};
    s.angepasste_bildrate = 30;
    s.decoder_art = 4;
    // The tolerance is half the round trip: 1.4 ms gives +/-0.7. The parts add up to the total,
    // 5.0 + 2.25 + 3.0 = 10.25. The values 2.25 and 10.25 are exact ties in binary, so they print
    // as 2.2 and 10.2, rounded to the even digit.
    s.uhrabgleich = Uhrabgleich{1000, 1.4f, 5.0f, 2.25f, 3.0f, 10.25f, 12, 0.0f, std::nullopt, 0.0f, 0.0f};
    // The graphics load stands before the processor load here, while the line prints the processor
    // first. Memory is given in MB and divided by 1024: 8192 becomes 8.0 and 16384 becomes 16. The
    // own share of 4.5 is a tie again and prints as 4%.
    s.hostlast = Hostlast{true, 12.4f, 33.6f, 4.5f, 8192, 16384, 300, 6.25f, 59.6f, 0};
    s.bildbytes = 3'000'000;
    s.vollbilder = 2;
    s.datenrate = "Datenrate: fest 25.0 Mbit/s";
    s.codecwahl = {0, 3, 1};
    s.gemeldeter_kandidat = 3;
    // Both rates are differences to the earlier counts passed in, over 3 seconds: (190 - 10) / 3 =
    // 60.0 pictures/s, and (3,000,000 - 750,000) bytes * 8 / 3 = 6.0 Mbit/s.
    EXPECT_EQ(statuszeile_bauen(s, 12.4, 10, 750'000, Schirmart::Keine, proben_texte()),
              "12s | decodiert 190 (60.0/s) | Codec H.264 4:2:0 8 (Wahl 0/3) | Strom 1920x1080@60 | "
              "Bildrate angepasst 30 | Farbe Z0/0 | Decoder Hardware | Verzoegerung 10.2 ms (+/-0.7) = "
              "Encoder 5.0 + Leitung 2.2 + Decoder 3.0 | Anzeige - | Host: CPU 34% (eigen 4%), GPU 12%, "
              "RAM 8.0/16 GB, Encoder 6.2 ms, 60 Bilder/s | empfangen 6.0 Mbit/s | Vollbilder 2 | "
              "Datenrate: fest 25.0 Mbit/s | Fehler None");
}

TEST(Statuszeile, Zeitfeld) {
    StatuszeilenStand s;
    s.verbunden = true;
    // Captures by reference, so each call builds the line from the state as it is then.
    const auto zeile = [&] { return statuszeile_bauen(s, 0, 0, 0, Schirmart::Keine, proben_texte()); };
    EXPECT_NE(zeile().find("| Zeitabgleich laeuft noch |"), std::string::npos);
    // An alignment with no measured delay is a stage of its own: the field reports the round trip
    // instead of a delay.
    s.uhrabgleich = Uhrabgleich{};
    s.uhrabgleich->umlauf_kuerzester = 0.84f;
    EXPECT_NE(zeile().find("| Zeitabgleich steht, Umlauf 0.8 ms |"), std::string::npos);
}

TEST(Statuszeile, HostOhneGrafikwertUndOhneVerbindung) {
    StatuszeilenStand s;
    s.verbunden = true;
    s.hostlast = Hostlast{};
    // 1536 / 1024 = 1.5: the used memory keeps one decimal, the total is printed whole.
    s.hostlast->speicher_belegt = 1536;
    s.hostlast->speicher_gesamt = 8192;
    const auto zeile = statuszeile_bauen(s, 0, 0, 0, Schirmart::Keine, proben_texte());
    EXPECT_NE(zeile.find("GPU n/v, RAM 1.5/8 GB"), std::string::npos);
    s.verbunden = false;  // the load and the data rate only while connected
    s.datenrate = "x";
    // The load is still set in the state, so only the cleared connection flag can remove it.
    const auto ohne = statuszeile_bauen(s, 0, 0, 0, Schirmart::Keine, proben_texte());
    EXPECT_EQ(ohne.find("Host:"), std::string::npos);
    EXPECT_EQ(ohne.find("| x"), std::string::npos);
}

TEST(Statuszeile, CodecUndFarbe) {
    struct Fall {
        StromAngaben strom;
        Schirmart schirm;
        std::string codec, farbe;
    };
    auto strom = [](StromAngaben::Codec c, bool nativ, bool zehn, bool gefaltet, bool hdr, uint8_t transfer,
                    uint8_t grund) {
        return StromAngaben{2560, 1440, 120, c, nativ, zehn, gefaltet, hdr, transfer, grund};
    };
    using C = StromAngaben::Codec;
    // A folded 4:4:4 stream reads "(GPU)", a native one has no suffix. The same HDR stream gives
    // state 2 on an HDR screen but 3 on an SDR or unknown one. The last row has transfer 1 and
    // reason 4, and stays at state 1 even on an HDR screen.
    const Fall faelle[] = {
        {strom(C::Hevc, false, true, true, false, 1, 0), Schirmart::Keine, "HEVC 4:4:4 10 (GPU)", "Z0/0"},
        {strom(C::Hevc, true, false, false, false, 1, 0), Schirmart::Keine, "HEVC 4:4:4 8", "Z0/0"},
        {strom(C::Av1, false, false, false, false, 1, 0), Schirmart::Keine, "AV1 4:2:0 8", "Z0/0"},
        {strom(C::Hevc, false, true, false, true, 16, 0), Schirmart::Hdr, "HEVC 4:2:0 10", "Z2/0 (gold)"},
        {strom(C::Hevc, false, true, false, true, 16, 0), Schirmart::Keine, "HEVC 4:2:0 10", "Z3/0"},
        {strom(C::Hevc, false, true, false, true, 16, 0), Schirmart::Sdr, "HEVC 4:2:0 10", "Z3/0"},
        {strom(C::Hevc, false, true, false, true, 1, 4), Schirmart::Hdr, "HEVC 4:2:0 10", "Z1/4"},
    };
    for (const auto& f : faelle) {
        StatuszeilenStand s;
        s.strom = f.strom;
        const auto zeile = statuszeile_bauen(s, 0, 0, 0, f.schirm, proben_texte());
        // The closing bar is part of the match, so an unexpected suffix such as "(GPU)" or a codec
        // choice fails the case.
        EXPECT_NE(zeile.find("| Codec " + f.codec + " | Strom 2560x1440@120 |"), std::string::npos) << zeile;
        EXPECT_NE(zeile.find("| Farbe " + f.farbe + " |"), std::string::npos) << zeile;
    }
}

TEST(Statuszeile, KandidatAusDerCodecliste) {
    StatuszeilenStand s;
    s.codecwahl = {0, 0, 0};
    s.strom = StromAngaben{1920, 1080, 60, StromAngaben::Codec::Hevc, true, true, false, false, 1, 0};
    // Entries 5 and 6 share their name and differ in their flags, so the name alone can't decide.
    // The stream is native, ten bit and not folded, which fits 6.
    s.kandidaten = {{"H.264", false, false, false, 0},
                    {"HEVC 4:4:4 10", false, true, true, 5},
                    {"HEVC 4:4:4 10", true, true, false, 6},
                    {"AV1", true, true, false, 7}};
    // Collects across all three calls below and must outlive the callbacks, which hold only its
    // address.
    std::vector<std::optional<uint8_t>> gefragt;
    auto zeile = statuszeile_bauen(s, 0, 0, 0, Schirmart::Keine, proben_texte(&gefragt));
    EXPECT_NE(zeile.find("Codec HEVC 4:4:4 10 (Wahl 0/6)"), std::string::npos) << zeile;
    s.gemeldeter_kandidat = 2;  // the host's own report comes first
    zeile = statuszeile_bauen(s, 0, 0, 0, Schirmart::Keine, proben_texte(&gefragt));
    EXPECT_NE(zeile.find("(Wahl 0/2)"), std::string::npos) << zeile;
    s.gemeldeter_kandidat.reset();
    s.kandidaten.clear();
    // The line itself doesn't matter here; the call is made for the candidate it asks about, with
    // neither a report nor a list to take it from.
    statuszeile_bauen(s, 0, 0, 0, Schirmart::Keine, proben_texte(&gefragt));
    // Also pins that each built line asks exactly once.
    EXPECT_EQ(gefragt, (std::vector<std::optional<uint8_t>>{6, 2, std::nullopt}));
}

TEST(Statuszeile, Fehlerfeld) {
    StatuszeilenStand s;
    s.fehlerkennung = TextKennung::MsgIdNotFound;
    const auto zeile = statuszeile_bauen(s, 0, 0, 0, Schirmart::Keine, proben_texte());
    // The English text is inserted unescaped, so this holds only while it contains no character
    // that the quoting changes.
    const std::string erwartet = "| Fehler Some(\"MsgIdNotFound: " +
                                 std::string(englischer_text(TextKennung::MsgIdNotFound)) + "\")";
    EXPECT_TRUE(zeile.ends_with(erwartet)) << zeile;
    EXPECT_NE(zeile.find("{i}"), std::string::npos);  // placeholders left as they are

    StatuszeilenStand h;
    Meldung m;
    m.kennung = TextKennung::MsgIdNotFound;
    // Unlike the bare error above, a notice brings values, and its placeholder is replaced by
    // them.
    m.werte = {{"{i}", "123 456 789"}};
    m.zusatz = "Netz \"lokal\"";
    h.hinweis = m;
    const auto mit_hinweis = statuszeile_bauen(h, 0, 0, 0, Schirmart::Keine, proben_texte());
    EXPECT_NE(mit_hinweis.find("Some(\"MsgIdNotFound: "), std::string::npos) << mit_hinweis;
    EXPECT_NE(mit_hinweis.find("123 456 789"), std::string::npos) << mit_hinweis;
    // The addition follows the text in brackets, inside the quotes, so its own quotes arrive
    // escaped.
    EXPECT_TRUE(mit_hinweis.ends_with(" (Netz \\\"lokal\\\")\")")) << mit_hinweis;
}

TEST(Statuszeile, Zitat) {
    // The string with a zero byte needs its explicit length, or it would end after "a". The bytes
    // c2 85 are one control character, U+0085, so they give one escape, not two. Printable
    // non-ASCII text passes unchanged, and the invalid byte ff becomes the replacement character
    // ef bf bd.
    const std::pair<std::string, std::string> faelle[] = {
        {"abc", "\"abc\""},
        {"a\"b", "\"a\\\"b\""},
        {"a\\b", "\"a\\\\b\""},
        {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
        {std::string("a\0b", 3), "\"a\\0b\""},
        {"\x1b[1m", "\"\\u{1b}[1m\""},
        {"\x7f\xc2\x85", "\"\\u{7f}\\u{85}\""},
        {"\xc3\xa4\xe2\x82\xac", "\"\xc3\xa4\xe2\x82\xac\""},
        {"a\xff", "\"a\xef\xbf\xbd\""},
    };
    for (const auto& [text, erwartet] : faelle) EXPECT_EQ(als_zitat(text), erwartet);
}

TEST(Statuszeile, AusDemSitzungsstand) {
    Sitzungsstand st;
    st.verbunden = true;
    st.codec_bekannt = true;
    st.kandidat_nr = 4;
    // Only the first three of the four values reach the status line's state.
    st.codecwahl = Codecwahl{1, 4, 2, 0};
    st.bildrate_begrenzt = 50;
    st.decoder_art = 5;
    st.bildbytes = 7;
    st.vollbilder = 3;
    st.lagekennung = TextKennung::MsgRefused;
    st.datenrate = DatenrateHost{0, 1, 20000, 0, 0, 0};  // the host's last AUS_DATENRATE: a fixed 20 Mbit/s
    const auto s = statuszeilen_stand_lesen(st);
    EXPECT_TRUE(s.verbunden);
    EXPECT_EQ(s.gemeldeter_kandidat, 4);
    EXPECT_EQ(s.codecwahl, (std::array<uint8_t, 3>{1, 4, 2}));
    EXPECT_EQ(s.angepasste_bildrate, 50);
    EXPECT_EQ(s.decoder_art, 5);
    EXPECT_EQ(s.bildbytes, 7u);
    EXPECT_EQ(s.vollbilder, 3u);
    EXPECT_EQ(s.fehlerkennung, TextKennung::MsgRefused);
    // The rate is checked through the finished line: 20000 kbit/s has to come out as "fest 20.0
    // Mbit/s", right after the key picture count.
    EXPECT_NE(statuszeile_bauen(s, 3, 0, 0, Schirmart::Keine, proben_texte()).find(" | Vollbilder 3 | Datenrate: fest 20.0 Mbit/s | "),
              std::string::npos);
    // An untouched session must leave these two empty, not filled with a zero that would read as a
    // real decoder or rate.
    EXPECT_FALSE(statuszeilen_stand_lesen(Sitzungsstand{}).decoder_art);
    EXPECT_FALSE(statuszeilen_stand_lesen(Sitzungsstand{}).datenrate);
}

}  // namespace
}  // namespace vx
