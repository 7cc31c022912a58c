// Settings, display and screen wishes, and the readers of the host's
// display list and resolution decision. The channel has no writer here, so
// what would be sent stays pending, newest per kind.
#include "src/verbindung/wuensche.h"

#include <gtest/gtest.h>

#include <tuple>

#include "draht/draht.h"
#include "src/kern/protokoll.h"
#include "tests/verbindung/wartend.h"

namespace vx::test {
namespace {

// Matches substrings, so a caller can pass a fragment such as "(21. Mal)" instead of the whole
// line.
bool log_hat(const std::vector<std::string>& log, const std::string& zeile) {
    for (const auto& z : log)
        if (z.find(zeile) != std::string::npos) return true;
    return false;
}

// The payload starts after 8 header bytes and holds the frame rate little-endian in its bytes 4
// and 5. The message must have at least 14 bytes; nothing is checked here.
uint16_t bildrate_in(const Bytes& nachricht) { return uint16_t(nachricht[8 + 4] | nachricht[8 + 5] << 8); }

// The limit can lower the wish but not raise it, and counts only while switched on: 60 with limit
// 30 gives 30, with limit 90 stays 60, and with the limit off stays 60 although 30 is stored.
TEST(Wuensche, BildrateNachGrenze) {
    struct Fall {
        uint16_t wunsch, grenze_an, grenze, erwartet;
    } faelle[] = {{60, 1, 30, 30}, {60, 1, 90, 60}, {60, 0, 30, 60}};
    for (const auto& f : faelle) {
        Stromblock b;
        b.senden = {8, f.wunsch, 0, 1, 1, 1, 0};
        b.angepasst = f.grenze_an;
        b.angepasst_rate = f.grenze;
        b.grenze_start = 12000;
        // Four different bytes make the byte order visible: little-endian puts 4 at payload byte
        // 14 and 1 at byte 17.
        b.grenze_hoechst = 0x01020304;
        const Bytes n = einstellungen_nutzlast(b);
        ASSERT_EQ(n.size(), EINSTELLUNGEN_LAENGE);
        EXPECT_EQ(uint16_t(n[4] | n[5] << 8), f.erwartet);
        EXPECT_EQ(n[0], 8);
        EXPECT_EQ(n[7], 1);
        EXPECT_EQ(n[14], 4);
        EXPECT_EQ(n[17], 1);
    }
}

TEST(Wuensche, VollbildOhneEinstellungenSendetNichts) {
    Sitzungsstand stand;
    Eingabekanal k;
    uint32_t zaehler = 0;
    protokoll_abholen();
    for (int i = 0; i < 50; ++i) vollbild_erbitten(stand, k, zaehler);
    // The counter goes up on every request, including those that could not be sent.
    EXPECT_EQ(zaehler, 50u);
    EXPECT_FALSE(wartend(k, draht::IN_EINSTELLUNGEN));
    const auto log = protokoll_abholen();
    EXPECT_TRUE(log_hat(log, "Decoder wartet auf ein Vollbild - beim Host erbeten (20. Mal), nicht gesendet: noch keine "
                             "Einstellungen vom Host"));
    // Logging is thinned out: the 20th and the 50th request leave a line, the 21st does not.
    EXPECT_FALSE(log_hat(log, "(21. Mal)"));
    EXPECT_TRUE(log_hat(log, "(50. Mal)"));
    // With the host's settings known, they go out and stay in the channel.
    {
        // The block ends the lock before stand is passed to vollbild_erbitten.
        std::lock_guard lock(stand.sperre);
        stand.hostwerte = {20, 60, 1, 0, 1, 0};
        stand.hostwerte_bekannt = true;
    }
    vollbild_erbitten(stand, k, zaehler);
    const Bytes* n = wartend(k, draht::IN_EINSTELLUNGEN);
    ASSERT_TRUE(n);
    EXPECT_EQ(bildrate_in(*n), 60);
    EXPECT_EQ(k.strom.senden.spielmodus, 1);
    // The host's values do not decide the automatic rate; it comes from the channel's own default,
    // so the test compares with that instead of a fixed number.
    EXPECT_EQ(k.strom.senden.datenrate_auto, k.strom.auto_vorgabe);
}

TEST(Wuensche, AbgleichenGibtDieGrenzeWeiter) {
    Sitzungsstand stand;
    Eingabekanal k;
    Bildratenregler r;
    // The wish is 60 and the adapted rate 35, so a sent message has to carry 35.
    r.wunsch = {1, 60};
    r.angepasst = {1, 35};
    r.bericht = bildrate_bericht(r, 0, {});
    r.bericht_offen = true;
    protokoll_abholen();
    einstellungen_abgleichen(r, stand, k, 1'000'000);  // nothing to send yet
    EXPECT_FALSE(wartend(k, draht::IN_EINSTELLUNGEN));
    EXPECT_TRUE(log_hat(protokoll_abholen(), "Bildrate an diesen Rechner angepasst: 35 (Rueckstand 0 ms) - nicht gesendet: "
                                            "noch keine Einstellungen vom Host"));
    // Gives the channel a first set of settings; from here on the limit has something it can be
    // applied to.
    einstellungen_senden(k, {10, 60, 0, 0, 1, 1, 0});
    // Set again so that the second pass has a report pending, whatever the first one left behind.
    r.bericht_offen = true;
    einstellungen_abgleichen(r, stand, k, 1'000'000);
    const Bytes* n = wartend(k, draht::IN_EINSTELLUNGEN);
    ASSERT_TRUE(n);
    EXPECT_EQ(bildrate_in(*n), 35);
    EXPECT_EQ(stand.bildrate_begrenzt, 35);
    // The window keeps what was sent, with the lowered rate, for a new host.
    ASSERT_TRUE(stand.bildratenwunsch);
    EXPECT_EQ(stand.bildratenwunsch->bildrate, 35);
    EXPECT_EQ(stand.bildratenwunsch->datenrate_mbit, 10u);
    EXPECT_EQ(stand.bildratenwunsch->datenrate_auto, 1);
    EXPECT_FALSE(r.bericht_offen);
}

// The wish is refused until the host has announced the capability. Identifiers are cleaned before
// they are sent: control characters go, and the rest is cut to at most 64 bytes without splitting
// a UTF-8 character.
TEST(Wuensche, BildschirmwunschNurMitFaehigkeit) {
    Sitzungsstand stand;
    Eingabekanal k;
    EXPECT_FALSE(bildschirmwunsch_senden(stand, k, std::string("DP-1")));
    stand.faehigkeiten.bildschirmwahl = true;
    // 62 ASCII bytes, then a two-byte character across byte 64: cut to 62.
    std::string lang(62, 'a');
    // The first two-byte character fills bytes 63 and 64 exactly and is kept, the second no longer
    // fits: 62 + 2 = 64.
    lang += "\xC3\xA4\xC3\xA4\x01";
    lang += std::string(3, 'b');
    EXPECT_EQ(kennung_saeubern(lang).size(), 64u);
    std::string quer(63, 'a');
    // Here the two-byte character would take bytes 64 and 65, so it is dropped whole and 63 bytes
    // remain.
    quer += "\xC3\xA4" + std::string(5, 'b');
    EXPECT_EQ(kennung_saeubern(quer).size(), 63u);
    // C2 85 is a control character in UTF-8 form and goes as a whole. The literals are split
    // because b, c and d are hex digits and would otherwise be read as part of the escape before
    // them.
    EXPECT_EQ(kennung_saeubern("a\x01" "b\x7f" "c\xC2\x85" "d"), "abcd");
    ASSERT_TRUE(bildschirmwunsch_senden(stand, k, quer));
    const Bytes* n = wartend(k, draht::IN_BILDSCHIRM);
    ASSERT_TRUE(n);
    EXPECT_EQ((*n)[8], 63);
    EXPECT_EQ(stand.bildschirmwunsch_offen.art, Bildschirmwunsch::Art::Kennung);
    ASSERT_TRUE(bildschirmwunsch_senden(stand, k, std::nullopt));
    // wartend returns the first match, so finding the 9-byte message shows that it replaced the
    // longer one: 8 header bytes and the length byte.
    EXPECT_EQ(wartend(k, draht::IN_BILDSCHIRM)->size(), 9u);  // length 0: automatic
}

// An unchanged description is held back at 500 ms, while a changed wish goes out at 600 ms and a
// forced call at 700 ms. The last call is unchanged again but comes exactly 1000 ms after the
// previous message, so it is sent.
TEST(Wuensche, AnzeigeHoechstensJedeSekunde) {
    Sitzungsstand stand;
    Eingabekanal k;
    Anzeigememo memo;
    // The second value is the wish, 0 meaning automatic. The last two are hundredths: 250 and 400
    // appear in the log as 2.50 and 4.00.
    Anzeigebeschreibung a{3, 0, 203, 1000, 600, 250, 400};
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(anzeige_melden(stand, k, a, memo, false, t0));  // no capability
    stand.faehigkeiten.hdr = true;
    stand.verbunden = true;
    stand.sitzungsnummer = 7;
    protokoll_abholen();
    EXPECT_TRUE(anzeige_melden(stand, k, a, memo, false, t0));
    EXPECT_TRUE(log_hat(protokoll_abholen(), "IN_ANZEIGE an den Host: Schirm HDR, Darstellung ja, Wunsch Automatisch, "
                                            "Weiss 203 nit, Spitze 1000 nit, Vollbild 600 nit, Kopfraum 2.50/4.00"));
    EXPECT_FALSE(anzeige_melden(stand, k, a, memo, false, t0 + std::chrono::milliseconds(500)));
    a.wunsch = 2;
    EXPECT_TRUE(anzeige_melden(stand, k, a, memo, false, t0 + std::chrono::milliseconds(600)));
    EXPECT_TRUE(anzeige_melden(stand, k, a, memo, true, t0 + std::chrono::milliseconds(700)));
    EXPECT_TRUE(anzeige_melden(stand, k, a, memo, false, t0 + std::chrono::milliseconds(1700)));
    const Bytes* n = wartend(k, draht::IN_ANZEIGE);
    ASSERT_TRUE(n);
    ASSERT_EQ(n->size(), 8u + 14u);
    EXPECT_EQ((*n)[8 + 2], 2);
}

// Builds a display list: four leading bytes, the wish identifier, the entries, then the wish name.
// An entry takes 10 fixed bytes plus its two texts, so "DP-0" with a five-letter name takes 19.
// The lengths precede the texts, which lets a test announce a length the reader must reject.
Bytes liste_roh(int anzahl, uint8_t namenslaenge = 5, bool mit_wunsch = true) {
    Bytes b;
    ByteSchreiber w(b);
    w.u8(1);
    w.u8(static_cast<uint8_t>(anzahl));
    w.u8(mit_wunsch ? 4 : 0);
    w.u8(6);
    if (mit_wunsch) w.text("DP-2");
    for (int i = 0; i < anzahl; ++i) {
        const std::string k = "DP-" + std::to_string(i);
        w.u8(static_cast<uint8_t>(k.size()));
        w.u8(namenslaenge);
        w.u16le(1920);
        w.u16le(1080);
        w.u16le(60);
        // The first entry is the main display and the third the streamed one, the same bits as in
        // HostBildschirm's flags.
        w.u8(i == 0 ? 1 : i == 2 ? 2 : 0);
        w.u8(0);
        w.text(k);
        w.text(std::string(namenslaenge, 'N'));
    }
    w.text("Schirm");
    return b;
}

TEST(Wuensche, BildschirmlisteLesen) {
    auto l = bildschirmliste_lesen(liste_roh(3));
    ASSERT_TRUE(l);
    ASSERT_EQ(l->eintraege.size(), 3u);
    EXPECT_EQ(l->wunsch_name, "Schirm");
    EXPECT_EQ(bildschirme_melden(*l),
              "Bildschirme des Hosts (Wunsch DP-2): NNNNN DP-0 1920x1080 60 Hz [Haupt]; NNNNN DP-1 1920x1080 60 Hz; "
              "NNNNN DP-2 1920x1080 60 Hz [gestreamt]");
    l = bildschirmliste_lesen(liste_roh(20));
    ASSERT_TRUE(l);
    EXPECT_EQ(l->eintraege.size(), 16u);
    // The wish name lies behind all 20 entries, so a reader that takes 16 does not reach it and
    // leaves it unset.
    EXPECT_FALSE(l->wunsch_name);
    EXPECT_FALSE(bildschirmliste_lesen(liste_roh(2, 49)));  // a name over 48 bytes
    Bytes kurz = liste_roh(2);
    // Of the 52 bytes 40 remain: the cut removes the 6 of the wish name and the last 6 of the
    // second entry. A truncated entry rejects the whole list.
    kurz.resize(kurz.size() - 12);  // the second entry cut off
    EXPECT_FALSE(bildschirmliste_lesen(kurz));
    l = bildschirmliste_lesen(liste_roh(1, 0, false));
    ASSERT_TRUE(l);
    EXPECT_FALSE(l->wunsch_kennung);
    // With an empty display name the text starts at the identifier, without a blank in front.
    EXPECT_EQ(bildschirme_melden(*l), "Bildschirme des Hosts (Wunsch Automatik): DP-0 1920x1080 60 Hz [Haupt]");
    // The control character is dropped, while the invalid byte FF becomes U+FFFD, whose UTF-8 form
    // is EF BF BD.
    EXPECT_EQ(name_saeubern_verlustig(als_bytes("A\x01\xff" "B")), "A\xEF\xBF\xBD" "B");
}

TEST(Wuensche, Aufloesung) {
    Bytes b;
    ByteSchreiber w(b);
    for (uint8_t x : {1, 1, 1, 0}) w.u8(x);
    w.u16le(1920);
    w.u16le(1080);
    w.u32le(60000);
    w.u16le(1280);
    w.u16le(720);
    w.u32le(59940);
    auto a = aufloesung_lesen(b);
    ASSERT_TRUE(a);
    EXPECT_EQ(aufloesung_text(*a),
              "angepasst 1920x1080 @ 60 Hz -> 1280x720 @ 59.94 Hz (Grund 1, groesster Modus mit demselben "
              "Seitenverhaeltnis)");
    a->angepasst = 0;
    a->grund = 9;
    a->nachher.bildwert = 59500;
    EXPECT_EQ(aufloesung_text(*a), "nicht angepasst, bleibt 1280x720 @ 59.5 Hz (Grund 9, unbekannt)");
    EXPECT_FALSE(aufloesung_lesen(ByteSpan(b.data(), 19)));
    // A first byte other than 1 is refused even at full length.
    b[0] = 2;
    EXPECT_FALSE(aufloesung_lesen(b));
    // A width of 0 makes the mode unknown, while a rate of 0 merely drops the hertz part.
    EXPECT_EQ(anzeigemodus_text({0, 1080, 60000}), "?");
    EXPECT_EQ(anzeigemodus_text({2560, 1440, 0}), "2560x1440");
    EXPECT_EQ(anzeigemodus_text({2560, 1440, 120000}), "2560x1440 @ 120 Hz");
    EXPECT_EQ(transfer_name(0), "SDR");
    EXPECT_EQ(transfer_name(16), "PQ");
    EXPECT_EQ(transfer_name(18), "HLG");
    // A code without a name keeps its number in the text, so the log still tells which one came.
    EXPECT_EQ(transfer_name(7), "Transfer 7");
}

}  // namespace
}  // namespace vx::test

namespace vx::test {
namespace {

using namespace std::chrono_literals;

// One change into the bundle at a time after the start, and whether a
// press on the menu was in progress then.
struct Aenderung {
    // Counted from the start of the run. The list has to be ascending, as buendel_ablauf walks it
    // with a single index.
    std::chrono::milliseconds um;
    Stromeinstellungen satz;
    Buendelart art;
};
struct Druck {
    // Half-open: at bis itself the press is already over.
    std::chrono::milliseconds von, bis;
};
struct Versand {
    std::chrono::milliseconds um;
    uint16_t fps;
    uint32_t aenderungen;
};

// Runs the loop step every 10 ms for 3 s and lists what was sent.
std::vector<Versand> buendel_ablauf(const std::vector<Aenderung>& aenderungen, std::optional<Druck> druck,
                                    std::optional<Stromeinstellungen> zuletzt = std::nullopt) {
    // Time is computed, not slept, so the run is exact and quick. Each pass takes in the changes
    // that are due before it tends the bundle, which lets an immediate change leave in the same
    // pass.
    Eingabekanal k;
    const Monoton::time_point t0{std::chrono::seconds(1000)};
    if (zuletzt) k.strom.zuletzt_gesendet = std::make_pair(*zuletzt, t0);
    std::vector<Versand> gesendet;
    size_t naechste = 0;
    for (auto t = 0ms; t <= 3000ms; t += 10ms) {
        // A loop, because two changes may fall on the same time and both have to be in the bundle
        // before it is tended.
        while (naechste < aenderungen.size() && aenderungen[naechste].um <= t) {
            buendel_aufnehmen(k.strom, aenderungen[naechste].satz, aenderungen[naechste].art, t0 + t);
            ++naechste;
        }
        const bool gedrueckt = druck && t >= druck->von && t < druck->bis;
        // A result can also come back without anything having been sent; such results are not
        // listed.
        if (auto v = buendel_pflegen(k, t0 + t, gedrueckt); v && v->gesendet)
            gesendet.push_back({t, v->satz.bildrate, v->aenderungen});
    }
    return gesendet;
}

// The values are 20 Mbit/s, frame rate, gaming, fixed frame rate off, sound on and data rate not
// automatic.
Stromeinstellungen satz(uint16_t fps, uint8_t gaming = 0) { return {20, fps, gaming, 0, 1, 0, 0}; }

// Every change restarts the 400 ms: picks at 0 and 300 ms go out at 300 + 400 = 700. During a
// press the wait starts at the release, hence 1500 + 400 = 1900 although the last step came at
// 1000.
TEST(Einstellungsbuendel, AenderungenInnerhalbVon400MsGehenAlsEineNachricht) {
    struct Fall {
        const char* name;
        std::vector<Aenderung> aenderungen;
        std::optional<Druck> druck;
        std::vector<std::tuple<int, uint16_t, uint32_t>> erwartet;  // ms, fps, changes
    } faelle[] = {
        {"two picks 0.3 s apart: one message 0.4 s after the second",
         {{0ms, satz(60), Buendelart::Gewaehlt}, {300ms, satz(30, 1), Buendelart::Gewaehlt}},
         std::nullopt,
         {{700, 30, 2}}},
        {"picks 0.5 s apart: two messages",
         {{0ms, satz(60), Buendelart::Gewaehlt}, {500ms, satz(30), Buendelart::Gewaehlt}},
         std::nullopt,
         {{400, 60, 1}, {900, 30, 1}}},
        {"a held step sends nothing while held, once 0.4 s after release",
         {{0ms, satz(70), Buendelart::Ziehen}, {500ms, satz(80), Buendelart::Ziehen},
          {1000ms, satz(90), Buendelart::Ziehen}},
         Druck{0ms, 1500ms},
         {{1900, 90, 3}}},
        {"at once: on the next pass", {{100ms, satz(45), Buendelart::Sofort}}, std::nullopt, {{100, 45, 1}}},
        {"dragging after an at-once change keeps it at once",
         {{100ms, satz(45), Buendelart::Sofort}, {100ms, satz(50), Buendelart::Ziehen}},
         std::nullopt,
         {{100, 50, 2}}},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        const auto v = buendel_ablauf(f.aenderungen, f.druck);
        // Must stop the test on a mismatch, since the loop below indexes erwartet by the size of
        // v.
        ASSERT_EQ(v.size(), f.erwartet.size());
        for (size_t i = 0; i < v.size(); ++i) {
            EXPECT_EQ(v[i].um, std::chrono::milliseconds(std::get<0>(f.erwartet[i])));
            EXPECT_EQ(v[i].fps, std::get<1>(f.erwartet[i]));
            EXPECT_EQ(v[i].aenderungen, std::get<2>(f.erwartet[i]));
        }
    }
}

// The bundle is compared with what was last sent: 60 was sent, 30 and then 60 are picked, so
// nothing is left to tell the host.
TEST(Einstellungsbuendel, ZurueckZumGesendetenSendetNichts) {
    const auto v = buendel_ablauf({{0ms, satz(30), Buendelart::Gewaehlt}, {200ms, satz(60), Buendelart::Gewaehlt}},
                                  std::nullopt, satz(60));
    EXPECT_TRUE(v.empty());
}

TEST(Einstellungsbuendel, GesendetWirdDieNachrichtMitSeinenWerten) {
    Eingabekanal k;
    const Monoton::time_point t0{std::chrono::seconds(5)};
    buendel_aufnehmen(k.strom, {25, 30, 1, 1, 0, 0, 0}, Buendelart::Gewaehlt, t0);
    buendel_aufnehmen(k.strom, {20, 30, 1, 1, 0, 0, 0}, Buendelart::Gewaehlt, t0 + 300ms);
    // The second change at 300 ms moved the due time to 700 ms; one millisecond earlier nothing
    // may leave.
    EXPECT_FALSE(buendel_pflegen(k, t0 + 699ms, false));
    EXPECT_FALSE(wartend(k, draht::IN_EINSTELLUNGEN));
    const auto v = buendel_pflegen(k, t0 + 700ms, false);
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->gesendet);
    EXPECT_EQ(buendel_text(*v), "Einstellungen: 2 Aenderungen zusammengefasst, gesendet: 20 Mbit/s, 30 fps, Gaming an, "
                                "feste Bildrate an, Ton aus, Datenrate fest");
    const Bytes* n = wartend(k, draht::IN_EINSTELLUNGEN);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->size(), 8 + EINSTELLUNGEN_LAENGE);
    EXPECT_EQ((*n)[8], 20);
    EXPECT_EQ(bildrate_in(*n), 30);
    EXPECT_EQ((*n)[8 + 6], 1);
    // Sending clears the bundle and its counter, otherwise the pass at 2 s would send again and
    // the next count would start too high.
    EXPECT_FALSE(k.strom.buendel);
    EXPECT_EQ(k.strom.buendel_zaehler, 0u);
    EXPECT_FALSE(buendel_pflegen(k, t0 + 2s, false));
}

TEST(Aufloesungswunsch, NachrichtUndTakt) {
    const Aufloesungswunsch w{1, 1920, 1080, 59940};
    // Numbers are little-endian: 1920 is 0x0780 and gives 80 07, 1080 is 0x0438 and gives 38 04,
    // 59940 is 0xEA24 and gives 24 EA 00 00.
    EXPECT_EQ(aufloesungswunsch_nutzlast(w), (Bytes{1, 1, 0, 0, 0x80, 0x07, 0x38, 0x04, 0x24, 0xEA, 0, 0}));

    const Monoton::time_point t0{std::chrono::seconds(100)};
    // The memo holds session, wish and time of the last message; a differing session makes the
    // wish due again, even if it is the same one.
    const Aufloesungsmemo gesendet{7, w, t0};
    Aufloesungswunsch kleiner = w;
    kleiner.breite = 1280;
    Aufloesungswunsch aus = w;
    aus.anpassen = 0;
    struct Fall {
        const char* was;
        Aufloesungsmemo memo;
        uint64_t sitzung;
        Aufloesungswunsch wunsch;
        // Forcing skips the two-second wait for a changed wish, but does not repeat an unchanged
        // one.
        bool erzwingen;
        std::chrono::milliseconds nach;
        bool faellig;
    } faelle[] = {
        {"nothing sent yet: at once", {}, 7, w, false, 0ms, true},
        {"a new session: at once", gesendet, 8, w, false, 100ms, true},
        {"unchanged: never", gesendet, 7, w, false, 60000ms, false},
        {"unchanged and forced: not again", gesendet, 7, w, true, 0ms, false},
        {"changed after 1.9 s: waits", gesendet, 7, kleiner, false, 1900ms, false},
        {"changed after 2 s", gesendet, 7, kleiner, false, 2000ms, true},
        {"changed and forced: at once", gesendet, 7, aus, true, 100ms, true},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        EXPECT_EQ(aufloesungswunsch_faellig(f.memo, f.sitzung, f.wunsch, f.erzwingen, t0 + f.nach), f.faellig);
    }
}

}  // namespace
}  // namespace vx::test
