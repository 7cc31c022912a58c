// The injector's rules against a recording target: click counts, motion
// remainders, the key tables, the key line's sequence numbers and key
// state, Caps Lock, the print key, scrolling, releases at the end of a
// channel, and every message kind with bad payloads.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "draht/draht.h"
#include "host/service/injektion.h"
#include "plattform/bytes.h"
#include "src/verbindung/tasten.h"

namespace vx::host {
namespace {

using namespace std::chrono_literals;

// What the injector posted, one line per event.
class Aufzeichnung final : public Ereignisziel {
public:
    plattform::Bildschirmflaeche flaeche{0, 0, 1024, 512};
    plattform::Zeigerort ort{100, 100};
    bool feststell = false;
    std::vector<std::string> ereignisse;

    plattform::Bildschirmflaeche bildschirm() override { return flaeche; }
    std::optional<plattform::Zeigerort> zeiger() override { return ort; }
    void bewegen(double x, double y, int ziehen, int dx, int dy) override {
        ort = {int(x), int(y)};
        ereignisse.push_back("bewegen " + std::to_string(int(x)) + "," + std::to_string(int(y)) + " ziehen " +
                             std::to_string(ziehen) + " d " + std::to_string(dx) + "," + std::to_string(dy));
    }
    void knopf(int knopf, bool unten, double x, double y, int klicks) override {
        ereignisse.push_back("knopf " + std::to_string(knopf) + (unten ? " unten " : " oben ") +
                             std::to_string(int(x)) + "," + std::to_string(int(y)) + " klicks " +
                             std::to_string(klicks));
    }
    void rollen(int senkrecht, int waagrecht) override {
        ereignisse.push_back("rollen " + std::to_string(senkrecht) + "," + std::to_string(waagrecht));
    }
    void taste(uint16_t vk, uint16_t hid, bool unten, uint32_t flags, bool wiederholung, bool einfach) override {
        char t[96];
        std::snprintf(t, sizeof t, "taste %u/%u %s flags %x%s%s", vk, hid, unten ? "unten" : "oben", flags,
                      wiederholung ? " wdh" : "", einfach ? " einfach" : "");
        ereignisse.push_back(t);
    }
    void zusatztaste(uint16_t vk, uint16_t hid, bool unten, uint32_t flags) override {
        char t[64];
        std::snprintf(t, sizeof t, "zusatz %u/%u %s flags %x", vk, hid, unten ? "unten" : "oben", flags);
        ereignisse.push_back(t);
        if (vk == 57 && unten) feststell = !feststell;
    }
    bool feststelltaste() override { return feststell; }
    std::vector<std::string> nehmen() { return std::exchange(ereignisse, {}); }
};

struct Pruefstand {
    Aufzeichnung ziel;
    std::chrono::steady_clock::time_point jetzt{std::chrono::seconds(1000)};
    std::vector<std::chrono::milliseconds> geschlafen;
    int gesperrt = 0;
    Einspeiser e{&ziel, [this] { return jetzt; }, [this](std::chrono::milliseconds d) { geschlafen.push_back(d); },
                 [this] { ++gesperrt; }};

    void senden(const Eingabekontext& k, uint8_t art, const Bytes& n) { e.einspeisen(k, art, n); }
};

const Eingabekontext EINFACH{1, false, false};
const Eingabekontext LEITUNG{2, true, false};
const Eingabekontext LEITUNG_HID{3, true, true};

Bytes f32(float a, float b) {
    Bytes n;
    ByteSchreiber s(n);
    s.f32le(a);
    s.f32le(b);
    return n;
}

Bytes maustaste(uint8_t knopf, bool unten, float x, float y, uint8_t flags = 0) {
    Bytes n = {knopf, uint8_t(unten), flags, 0};
    Bytes p = f32(x, y);
    n.insert(n.end(), p.begin(), p.end());
    return n;
}

Bytes taste(uint16_t code, bool unten, uint8_t flags, uint32_t zusatz, std::optional<uint32_t> folge = {}) {
    Bytes n;
    ByteSchreiber s(n);
    s.u16le(code);
    s.u8(unten);
    s.u8(flags);
    s.u32le(zusatz);
    if (folge) s.u32le(*folge);
    return n;
}

Bytes tastenstand(uint32_t folge, uint8_t flags, std::vector<uint16_t> codes) {
    Bytes n;
    ByteSchreiber s(n);
    s.u32le(folge);
    s.u8(flags);
    s.u8(uint8_t(codes.size()));
    s.u16le(0);
    for (uint16_t c : codes) s.u16le(c);
    return n;
}

TEST(Einspeiser, DoppelklickNachZeitUndAbstand) {
    Pruefstand p;
    p.senden(EINFACH, draht::IN_MAUSTASTE, maustaste(0, true, 0.5f, 0.5f));
    EXPECT_EQ(p.e.letzte_klickzahl(), 1);
    p.senden(EINFACH, draht::IN_MAUSTASTE, maustaste(0, false, 0.5f, 0.5f));
    p.jetzt += 300ms;
    p.senden(EINFACH, draht::IN_MAUSTASTE, maustaste(0, true, 0.501953125f, 0.5f));  // 2 points away
    EXPECT_EQ(p.e.letzte_klickzahl(), 2);
    p.jetzt += 500ms;
    p.senden(EINFACH, draht::IN_MAUSTASTE, maustaste(0, true, 0.501953125f, 0.5f));
    EXPECT_EQ(p.e.letzte_klickzahl(), 1);
    auto ev = p.ziel.nehmen();
    EXPECT_EQ(ev[0], "knopf 0 unten 512,256 klicks 1");
    EXPECT_EQ(ev[1], "knopf 0 oben 512,256 klicks 1");
    EXPECT_EQ(ev[2], "knopf 0 unten 514,256 klicks 2");
}

TEST(Einspeiser, KnopfAmAktuellenOrtUndZiehen) {
    Pruefstand p;
    p.ziel.ort = {7, 9};
    p.senden(EINFACH, draht::IN_MAUSTASTE, maustaste(1, true, 0.9f, 0.9f, 1));  // captured: current place
    p.senden(EINFACH, draht::IN_ZEIGER, f32(0.125f, 0.25f));
    p.senden(EINFACH, draht::IN_MAUSTASTE, maustaste(7, true, 0.125f, 0.25f));  // unknown button counts as left
    auto ev = p.ziel.nehmen();
    EXPECT_EQ(ev[0], "knopf 1 unten 7,9 klicks 1");
    EXPECT_EQ(ev[1], "bewegen 128,128 ziehen 2 d 0,0");
    EXPECT_EQ(ev[2], "knopf 0 unten 128,128 klicks 1");
}

TEST(Einspeiser, RelativeBewegungBehaeltDenRest) {
    Pruefstand p;
    p.senden(EINFACH, draht::IN_BEWEGUNG, f32(0.4f, 0));
    EXPECT_TRUE(p.ziel.nehmen().empty());
    p.senden(EINFACH, draht::IN_BEWEGUNG, f32(0.7f, 0));
    EXPECT_EQ(p.ziel.nehmen(), std::vector<std::string>{"bewegen 101,100 ziehen 0 d 1,0"});
    // Clamped to the screen's last pixel.
    p.senden(EINFACH, draht::IN_BEWEGUNG, f32(1e9f, -1e9f));
    EXPECT_EQ(p.ziel.nehmen(), std::vector<std::string>{"bewegen 1023,0 ziehen 0 d 16384,-16384"});
}

TEST(Einspeiser, RollenOhneBruchteile) {
    Pruefstand p;
    p.senden(EINFACH, draht::IN_ROLLEN, f32(0.9f, 0.9f));
    p.senden(EINFACH, draht::IN_ROLLEN, f32(-2.7f, 40.5f));
    EXPECT_EQ(p.ziel.nehmen(), (std::vector<std::string>{"rollen 0,0", "rollen 40,-2"}));
}

TEST(Einspeiser, IsoTastaturUndHidTabelle) {
    EXPECT_EQ(hid_zu_vk(100, true), 50);
    EXPECT_EQ(hid_zu_vk(53, true), 10);
    EXPECT_EQ(hid_zu_vk(100, false), 10);
    EXPECT_EQ(hid_zu_vk(53, false), 50);
    EXPECT_FALSE(hid_zu_vk(0xFFFF, false));
    Pruefstand p;
    p.senden(LEITUNG_HID, draht::IN_TASTE, taste(100, true, 2, 0, 1));  // ISO flag in bits 1-2
    EXPECT_EQ(p.ziel.nehmen().back(), "taste 50/100 unten flags 0");
}

TEST(Einspeiser, BeideTastentabellenSindUmkehrungenVoneinander) {
    // The viewer's 118 pairs (virtual key -> usage) and the host's table
    // (usage -> virtual key) agree; ISO swaps only 53 and 100.
    for (const Tastenpaar& t : TASTENTABELLE) {
        EXPECT_EQ(hid_zu_vk(t.hid, false), t.vk) << t.vk;
        if (t.hid != 53 && t.hid != 100) {
            EXPECT_EQ(hid_zu_vk(t.hid, true), t.vk) << t.vk;
        }
    }
}

TEST(Einspeiser, VeralteteFolgeWirdGezaehlt) {
    Pruefstand p;
    p.senden(LEITUNG_HID, draht::IN_TASTE, taste(4, true, 0, 0, 5));
    p.senden(LEITUNG_HID, draht::IN_TASTE, taste(4, false, 0, 0, 5));  // equal: stale
    p.senden(LEITUNG_HID, draht::IN_TASTE, taste(4, false, 0, 0, 4));  // older: stale
    EXPECT_TRUE(p.e.haelt_tasten(LEITUNG_HID.nummer));
    // The end releases the key and reports the stale messages.
    EXPECT_EQ(p.e.kanal_ende(LEITUNG_HID.nummer), 1);
    auto ev = p.ziel.nehmen();
    EXPECT_EQ(ev.back(), "taste 0/4 oben flags 0");
    EXPECT_FALSE(p.e.haelt_tasten(LEITUNG_HID.nummer));
}

TEST(Einspeiser, TasteEinesAbgeloestenKanalsWirdLosgelassen) {
    Pruefstand p;
    p.senden(EINFACH, draht::IN_TASTE, taste(0, true, 0, 0));
    Eingabekontext neuer{9, false, false};
    p.senden(neuer, draht::IN_TASTE, taste(1, true, 0, 0));
    p.ziel.nehmen();
    // The old channel's thread ends: only its key goes up.
    EXPECT_EQ(p.e.kanal_ende(EINFACH.nummer), 1);
    EXPECT_EQ(p.ziel.nehmen(), std::vector<std::string>{"taste 0/4 oben flags 0"});
    EXPECT_TRUE(p.e.haelt_tasten(neuer.nummer));
}

TEST(Einspeiser, EinfacherWegMitZusatzbits) {
    Pruefstand p;
    p.senden(EINFACH, draht::IN_TASTE, taste(0, true, 0, 1 | 8));  // Shift and Command
    p.senden(EINFACH, draht::IN_TASTE, taste(0, true, 1, 0));      // repeat of a held key
    p.senden(EINFACH, draht::IN_TASTE, taste(300, true, 0, 0));    // above 255: ignored
    EXPECT_EQ(p.ziel.nehmen(), (std::vector<std::string>{"taste 0/4 unten flags 120000 einfach",
                                                         "taste 0/4 unten flags 0 wdh einfach"}));
}

TEST(Einspeiser, DrucktasteWirdPrintMitZusatz) {
    Pruefstand p;
    // Shift on the viewer: Shift is held around Print; a repeat does nothing.
    p.senden(LEITUNG_HID, draht::IN_TASTE, taste(70, true, 0, 1, 1));
    p.senden(LEITUNG_HID, draht::IN_TASTE, taste(70, true, 1, 1, 2));
    p.senden(LEITUNG_HID, draht::IN_TASTE, taste(70, false, 0, 1, 3));
    EXPECT_EQ(p.ziel.nehmen(), (std::vector<std::string>{"zusatz 56/225 unten flags 20002",
                                                         "taste 105/70 unten flags 20002",
                                                         "taste 105/70 oben flags 20002",
                                                         "zusatz 56/225 oben flags 0"}));
    // Without the key line the virtual key 105 is the print key; Control wins.
    p.senden(EINFACH, draht::IN_TASTE, taste(105, true, 0, 3));
    EXPECT_EQ(p.ziel.nehmen().front(), "zusatz 59/224 unten flags 40001");
}

// The chords the other system carries out itself are carried out here:
// the lock chord locks the session, the screenshot chords become the print
// key with the chord's modifiers let go around it; the chord's last key
// (its repeat and release too) goes nowhere. Other chords pass as keys.
TEST(Einspeiser, SperrUndFotokombinationen) {
    // HID usages: 224 left Control, 225 left Shift, 227 left GUI (Command),
    // 20 Q, 32 3, 33 4, 34 5. "+" presses, "-" releases, "~" repeats.
    const std::vector<std::string> befehl_shift_ab = {"zusatz 55/227 unten flags 100008", "zusatz 56/225 unten flags 12000a",
                                                      "zusatz 55/227 oben flags 20002", "zusatz 56/225 oben flags 0"};
    const std::vector<std::string> befehl_shift_wieder = {"zusatz 55/227 unten flags 100008",
                                                          "zusatz 56/225 unten flags 12000a",
                                                          "zusatz 56/225 oben flags 100008", "zusatz 55/227 oben flags 0"};
    const auto mit = [](std::vector<std::string> a, const std::vector<std::string>& mitte, const std::vector<std::string>& b) {
        a.insert(a.end(), mitte.begin(), mitte.end());
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const struct Fall {
        const char* name;
        std::vector<std::string> schritte;
        std::vector<std::string> erwartet;
        int sperrungen;
    } faelle[] = {
        {"Control+Command+Q locks",
         {"+224", "+227", "+20", "~20", "-20", "-227", "-224"},
         {"zusatz 59/224 unten flags 40001", "zusatz 55/227 unten flags 140009", "zusatz 55/227 oben flags 40001",
          "zusatz 59/224 oben flags 0"},
         1},
        {"Command+Q is a key", {"+227", "+20", "-20", "-227"},
         {"zusatz 55/227 unten flags 100008", "taste 12/20 unten flags 100008", "taste 12/20 oben flags 100008",
          "zusatz 55/227 oben flags 0"},
         0},
        {"Command+Shift+3: Print", {"+227", "+225", "+32", "-32", "-225", "-227"},
         mit(befehl_shift_ab, {"taste 105/70 unten flags 0", "taste 105/70 oben flags 0"}, befehl_shift_wieder), 0},
        {"Command+Shift+4: Shift+Print", {"+227", "+225", "+33", "-33", "-225", "-227"},
         mit(befehl_shift_ab,
             {"zusatz 56/225 unten flags 20002", "taste 105/70 unten flags 20002", "taste 105/70 oben flags 20002",
              "zusatz 56/225 oben flags 0"},
             befehl_shift_wieder),
         0},
        {"Command+Shift+5: Control+Print", {"+227", "+225", "+34", "-34", "-225", "-227"},
         mit(befehl_shift_ab,
             {"zusatz 59/224 unten flags 40001", "taste 105/70 unten flags 40001", "taste 105/70 oben flags 40001",
              "zusatz 59/224 oben flags 0"},
             befehl_shift_wieder),
         0},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        Pruefstand p;
        uint32_t folge = 0;
        for (const std::string& s : f.schritte)
            p.senden(LEITUNG_HID, draht::IN_TASTE,
                     taste(uint16_t(std::stoi(s.substr(1))), s[0] != '-', s[0] == '~' ? 1 : 0, 0, ++folge));
        EXPECT_EQ(p.ziel.nehmen(), f.erwartet);
        EXPECT_EQ(p.gesperrt, f.sperrungen);
        EXPECT_FALSE(p.e.haelt_tasten(LEITUNG_HID.nummer));
    }

    // Without the key line the chord comes as the key's modifier bits
    // (Control 2, Command 8): the same lock, no key goes out.
    Pruefstand p;
    p.senden(EINFACH, draht::IN_TASTE, taste(12, true, 0, 2 | 8));
    p.senden(EINFACH, draht::IN_TASTE, taste(12, false, 0, 2 | 8));
    EXPECT_TRUE(p.ziel.nehmen().empty());
    EXPECT_EQ(p.gesperrt, 1);
}

TEST(Einspeiser, ZusatztastenUndFeststelltaste) {
    Pruefstand p;
    p.senden(LEITUNG_HID, draht::IN_TASTE, taste(225, true, 0, 0, 1));  // left Shift
    p.senden(LEITUNG_HID, draht::IN_TASTE, taste(225, true, 1, 0, 2));  // its repeat: ignored
    p.senden(LEITUNG_HID, draht::IN_TASTE, taste(4, true, 0, 0, 3));
    p.senden(LEITUNG_HID, draht::IN_TASTE, taste(82, true, 0, 0, 4));  // an arrow key: both class flags
    EXPECT_EQ(p.ziel.nehmen(),
              (std::vector<std::string>{"zusatz 56/225 unten flags 20002", "taste 0/4 unten flags 20002",
                                        "taste 126/82 unten flags a20002"}));
}

TEST(Einspeiser, TastenstandLaesstLosUndGleichtFeststelltasteAn) {
    Pruefstand p;
    // The viewer reports Caps Lock on and holds A and Shift.
    p.senden(LEITUNG_HID, draht::IN_TASTENSTAND, tastenstand(1, 1, {4, 225}));
    EXPECT_TRUE(p.ziel.nehmen().empty());
    // The first press aligns the host's Caps Lock: press, 50 ms, release.
    p.senden(LEITUNG_HID, draht::IN_TASTE, taste(4, true, 0, 0, 2));
    p.senden(LEITUNG_HID, draht::IN_TASTE, taste(225, true, 0, 0, 3));
    auto ev = p.ziel.nehmen();
    ASSERT_GE(ev.size(), 3u);
    EXPECT_EQ(ev[0], "zusatz 57/57 unten flags 10000");
    EXPECT_EQ(ev[1], "zusatz 57/57 oben flags 10000");
    EXPECT_EQ(p.geschlafen, std::vector<std::chrono::milliseconds>{50ms});
    EXPECT_TRUE(p.ziel.feststell);
    // Now only Shift is held: A goes up, Shift stays.
    p.senden(LEITUNG_HID, draht::IN_TASTENSTAND, tastenstand(4, 1, {225}));
    EXPECT_EQ(p.ziel.nehmen(), std::vector<std::string>{"taste 0/4 oben flags 30002"});
    // Caps Lock off at the viewer after the alignment: applied at once.
    p.senden(LEITUNG_HID, draht::IN_TASTENSTAND, tastenstand(5, 0, {225}));
    EXPECT_FALSE(p.ziel.feststell);
    // Release all: Shift up.
    p.ziel.nehmen();
    p.senden(LEITUNG_HID, draht::IN_TASTEN_LOS, Bytes{6, 0, 0, 0});
    EXPECT_EQ(p.ziel.nehmen(), std::vector<std::string>{"zusatz 56/225 oben flags 0"});
}

TEST(Einspeiser, KanalendeLaesstKnoepfeLos) {
    Pruefstand p;
    p.senden(EINFACH, draht::IN_MAUSTASTE, maustaste(2, true, 0.25f, 0.25f));
    p.ziel.nehmen();
    EXPECT_EQ(p.e.kanal_ende(EINFACH.nummer), 1);
    EXPECT_EQ(p.ziel.nehmen(), std::vector<std::string>{"knopf 2 oben 256,128 klicks 1"});
    EXPECT_EQ(p.e.kanal_ende(EINFACH.nummer), 0);
}

TEST(Einspeiser, SchlechteNutzlastenBleibenOhneWirkung) {
    struct Fall {
        const char* name;
        Eingabekontext k;
        uint8_t art;
        Bytes n;
    };
    const float nan = std::nanf("");
    const std::vector<Fall> faelle = {
        {"pointer short", EINFACH, draht::IN_ZEIGER, Bytes(7, 0)},
        {"button short", EINFACH, draht::IN_MAUSTASTE, Bytes(11, 0)},
        {"wheel short", EINFACH, draht::IN_ROLLEN, Bytes(7, 0)},
        {"motion short", EINFACH, draht::IN_BEWEGUNG, Bytes(7, 0)},
        {"motion NaN", EINFACH, draht::IN_BEWEGUNG, f32(nan, 1)},
        {"key short", EINFACH, draht::IN_TASTE, Bytes(7, 0)},
        {"key above 255", EINFACH, draht::IN_TASTE, taste(256, true, 0, 0)},
        {"HID usage unknown", LEITUNG_HID, draht::IN_TASTE, taste(0xFFFF, true, 0, 0, 1)},
        {"key state without key line", EINFACH, draht::IN_TASTENSTAND, tastenstand(1, 0, {})},
        {"key state count 33", LEITUNG, draht::IN_TASTENSTAND, tastenstand(1, 0, std::vector<uint16_t>(33, 4))},
        {"key state short for its count", LEITUNG, draht::IN_TASTENSTAND,
         Bytes{1, 0, 0, 0, 0, 3, 0, 0, 4, 0}},
        {"release all short", LEITUNG, draht::IN_TASTEN_LOS, Bytes(3, 0)},
        {"release all without key line", EINFACH, draht::IN_TASTEN_LOS, Bytes(4, 1)},
        {"unknown kind", EINFACH, 99, Bytes(256, 0xFF)},
    };
    for (const Fall& f : faelle) {
        Pruefstand p;
        p.senden(f.k, f.art, f.n);
        EXPECT_TRUE(p.ziel.nehmen().empty()) << f.name;
        EXPECT_EQ(p.e.ereignisse(), 0u) << f.name;
    }
    // Positions outside 0..1, NaN and infinities end up on the screen.
    Pruefstand p;
    p.senden(EINFACH, draht::IN_ZEIGER, f32(-5, 7));
    p.senden(EINFACH, draht::IN_ZEIGER, f32(nan, INFINITY));
    p.senden(EINFACH, draht::IN_ROLLEN, f32(INFINITY, -INFINITY));
    EXPECT_EQ(p.ziel.nehmen(), (std::vector<std::string>{"bewegen 0,512 ziehen 0 d 0,0", "bewegen 0,512 ziehen 0 d 0,0",
                                                         "rollen -2147483648,2147483647"}));
}

TEST(Einspeiser, OhneAnzeigeWirdNichtsEingespeist) {
    Einspeiser e(nullptr);
    e.einspeisen(EINFACH, draht::IN_TASTE, taste(0, true, 0, 0));
    EXPECT_FALSE(e.haelt_tasten(EINFACH.nummer));
    EXPECT_EQ(e.kanal_ende(EINFACH.nummer), 0);
}

}  // namespace
}  // namespace vx::host
