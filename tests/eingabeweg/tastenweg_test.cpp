// Which window keys reach the host and as what: the physical key's macOS
// code, the code's USB HID usage, the ISO keyboard's two swapped keys and
// the rule for key repeats.
#include <SDL2/SDL_keyboard.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "plattform/fensterschale.h"
#include "src/steuerung/app.h"
#include "src/steuerung/ereignis.h"
#include "src/steuerung/tastenweg.h"
#include "src/verbindung/tasten.h"
#include "tests/eingabeweg/zuschauerseite.h"

namespace vx::test {
namespace {

// Every physical key that has a macOS code, named by SDL's scan codes.
const std::map<int, uint16_t> MAC_CODES = {
    {SDL_SCANCODE_F1, 122},  {SDL_SCANCODE_F2, 120},  {SDL_SCANCODE_F3, 99},   {SDL_SCANCODE_F4, 118},
    {SDL_SCANCODE_F5, 96},   {SDL_SCANCODE_F6, 97},   {SDL_SCANCODE_F7, 98},   {SDL_SCANCODE_F8, 100},
    {SDL_SCANCODE_F9, 101},  {SDL_SCANCODE_F10, 109}, {SDL_SCANCODE_F11, 103}, {SDL_SCANCODE_F12, 111},
    {SDL_SCANCODE_F13, 105}, {SDL_SCANCODE_F14, 107}, {SDL_SCANCODE_F15, 113}, {SDL_SCANCODE_F16, 106},
    {SDL_SCANCODE_F17, 64},  {SDL_SCANCODE_F18, 79},  {SDL_SCANCODE_F19, 80},  {SDL_SCANCODE_F20, 90},
    {SDL_SCANCODE_GRAVE, 50}, {SDL_SCANCODE_BACKSLASH, 42}, {SDL_SCANCODE_LEFTBRACKET, 33},
    {SDL_SCANCODE_RIGHTBRACKET, 30}, {SDL_SCANCODE_COMMA, 43}, {SDL_SCANCODE_0, 29}, {SDL_SCANCODE_1, 18},
    {SDL_SCANCODE_2, 19}, {SDL_SCANCODE_3, 20}, {SDL_SCANCODE_4, 21}, {SDL_SCANCODE_5, 23}, {SDL_SCANCODE_6, 22},
    {SDL_SCANCODE_7, 26}, {SDL_SCANCODE_8, 28}, {SDL_SCANCODE_9, 25}, {SDL_SCANCODE_EQUALS, 24},
    {SDL_SCANCODE_NONUSBACKSLASH, 10}, {SDL_SCANCODE_INTERNATIONAL1, 94}, {SDL_SCANCODE_INTERNATIONAL3, 93},
    {SDL_SCANCODE_A, 0},  {SDL_SCANCODE_B, 11}, {SDL_SCANCODE_C, 8},  {SDL_SCANCODE_D, 2},  {SDL_SCANCODE_E, 14},
    {SDL_SCANCODE_F, 3},  {SDL_SCANCODE_G, 5},  {SDL_SCANCODE_H, 4},  {SDL_SCANCODE_I, 34}, {SDL_SCANCODE_J, 38},
    {SDL_SCANCODE_K, 40}, {SDL_SCANCODE_L, 37}, {SDL_SCANCODE_M, 46}, {SDL_SCANCODE_N, 45}, {SDL_SCANCODE_O, 31},
    {SDL_SCANCODE_P, 35}, {SDL_SCANCODE_Q, 12}, {SDL_SCANCODE_R, 15}, {SDL_SCANCODE_S, 1},  {SDL_SCANCODE_T, 17},
    {SDL_SCANCODE_U, 32}, {SDL_SCANCODE_V, 9},  {SDL_SCANCODE_W, 13}, {SDL_SCANCODE_X, 7},  {SDL_SCANCODE_Y, 16},
    {SDL_SCANCODE_Z, 6},  {SDL_SCANCODE_MINUS, 27}, {SDL_SCANCODE_PERIOD, 47}, {SDL_SCANCODE_APOSTROPHE, 39},
    {SDL_SCANCODE_SEMICOLON, 41}, {SDL_SCANCODE_SLASH, 44}, {SDL_SCANCODE_LALT, 58}, {SDL_SCANCODE_RALT, 61},
    {SDL_SCANCODE_BACKSPACE, 51}, {SDL_SCANCODE_CAPSLOCK, 57}, {SDL_SCANCODE_LCTRL, 59}, {SDL_SCANCODE_RCTRL, 62},
    {SDL_SCANCODE_RETURN, 36}, {SDL_SCANCODE_LGUI, 55}, {SDL_SCANCODE_RGUI, 54}, {SDL_SCANCODE_LSHIFT, 56},
    {SDL_SCANCODE_RSHIFT, 60}, {SDL_SCANCODE_SPACE, 49}, {SDL_SCANCODE_TAB, 48}, {SDL_SCANCODE_LANG1, 104},
    {SDL_SCANCODE_LANG2, 102}, {SDL_SCANCODE_DELETE, 117}, {SDL_SCANCODE_END, 119}, {SDL_SCANCODE_HOME, 115},
    {SDL_SCANCODE_INSERT, 114}, {SDL_SCANCODE_PAGEDOWN, 121}, {SDL_SCANCODE_PAGEUP, 116},
    {SDL_SCANCODE_DOWN, 125}, {SDL_SCANCODE_LEFT, 123}, {SDL_SCANCODE_RIGHT, 124}, {SDL_SCANCODE_UP, 126},
    {SDL_SCANCODE_NUMLOCKCLEAR, 71}, {SDL_SCANCODE_KP_0, 82}, {SDL_SCANCODE_KP_1, 83}, {SDL_SCANCODE_KP_2, 84},
    {SDL_SCANCODE_KP_3, 85}, {SDL_SCANCODE_KP_4, 86}, {SDL_SCANCODE_KP_5, 87}, {SDL_SCANCODE_KP_6, 88},
    {SDL_SCANCODE_KP_7, 89}, {SDL_SCANCODE_KP_8, 91}, {SDL_SCANCODE_KP_9, 92}, {SDL_SCANCODE_KP_PLUS, 69},
    {SDL_SCANCODE_KP_PERIOD, 65}, {SDL_SCANCODE_KP_DIVIDE, 75}, {SDL_SCANCODE_KP_ENTER, 76},
    {SDL_SCANCODE_KP_EQUALS, 81}, {SDL_SCANCODE_KP_MULTIPLY, 67}, {SDL_SCANCODE_KP_MINUS, 78},
    {SDL_SCANCODE_ESCAPE, 53}, {SDL_SCANCODE_PRINTSCREEN, 105}, {SDL_SCANCODE_SCROLLLOCK, 107},
    {SDL_SCANCODE_PAUSE, 113},
};

// The 118 pairs macOS code:usage, as the key line's table lists them.
constexpr const char* PAARE =
    "0:0x04 1:0x16 2:0x07 3:0x09 4:0x0b 5:0x0a 6:0x1d 7:0x1b 8:0x06 9:0x19 10:0x64 11:0x05 12:0x14 13:0x1a "
    "14:0x08 15:0x15 16:0x1c 17:0x17 18:0x1e 19:0x1f 20:0x20 21:0x21 22:0x23 23:0x22 24:0x2e 25:0x26 26:0x24 "
    "27:0x2d 28:0x25 29:0x27 30:0x30 31:0x12 32:0x18 33:0x2f 34:0x0c 35:0x13 36:0x28 37:0x0f 38:0x0d 39:0x34 "
    "40:0x0e 41:0x33 42:0x31 43:0x36 44:0x38 45:0x11 46:0x10 47:0x37 48:0x2b 49:0x2c 50:0x35 51:0x2a 53:0x29 "
    "54:0xe7 55:0xe3 56:0xe1 57:0x39 58:0xe2 59:0xe0 60:0xe5 61:0xe6 62:0xe4 64:0x6c 65:0x63 67:0x55 69:0x57 "
    "71:0x53 72:0x80 73:0x81 74:0x7f 75:0x54 76:0x58 78:0x56 79:0x6d 80:0x6e 81:0x67 82:0x62 83:0x59 84:0x5a "
    "85:0x5b 86:0x5c 87:0x5d 88:0x5e 89:0x5f 90:0x6f 91:0x60 92:0x61 93:0x89 94:0x87 95:0x85 96:0x3e 97:0x3f "
    "98:0x40 99:0x3c 100:0x41 101:0x42 102:0x91 103:0x44 104:0x90 105:0x46 106:0x6b 107:0x47 109:0x43 111:0x45 "
    "113:0x48 114:0x49 115:0x4a 116:0x4b 117:0x4c 118:0x3d 119:0x4d 120:0x3b 121:0x4e 122:0x3a 123:0x50 "
    "124:0x4f 125:0x51 126:0x52";

// Splits the list at white space and each word at its colon, the left part read as decimal and the
// right one as hex: "10:0x64" becomes key 10 with value 100. A code listed twice would overwrite
// its first entry and leave the map one short, which the size check in the test of the pairs
// notices.
std::map<uint16_t, uint16_t> paare() {
    std::map<uint16_t, uint16_t> aus;
    std::istringstream s(PAARE);
    for (std::string w; s >> w;) {
        const size_t i = w.find(':');
        // Base 16 lets stoul accept the 0x prefix; the left part keeps the default base 10.
        aus[uint16_t(std::stoul(w.substr(0, i)))] = uint16_t(std::stoul(w.substr(i + 1), nullptr, 16));
    }
    return aus;
}

// Goes through the whole range of scan codes rather than just the table, so a key that wrongly
// gains a code fails as surely as one that loses its own. The ANSI type is used because MAC_CODES
// holds the unswapped codes.
TEST(Tastenweg, JedePhysischeTasteHatIhrenMacCodeOderKeinen) {
    for (int sc = 0; sc < SDL_NUM_SCANCODES; ++sc) {
        const auto erwartet = MAC_CODES.find(sc);
        const auto vk = taste_zu_mac_code(uint16_t(sc), TASTATUR_ANSI);
        if (erwartet == MAC_CODES.end()) {
            // Presence is tested, not the value: code 0 is a real code, the one of the A key.
            EXPECT_FALSE(vk) << "Scancode " << sc << " (" << SDL_GetScancodeName(SDL_Scancode(sc)) << ")";
        } else {
            // An empty optional equals no plain value, so a key without a code fails here too.
            EXPECT_EQ(vk, erwartet->second) << "Scancode " << sc << " (" << SDL_GetScancodeName(SDL_Scancode(sc)) << ")";
        }
    }
}

// Checks mac_zu_hid against the written list in both directions over the codes 0 to 255. Codes
// with no pair, such as 52 or 63, must give nothing. The list reaches further than MAC_CODES: 72,
// 73 and 74 have a usage here although no scan code in that table leads to them.
TEST(Tastenweg, Die118PaareVonCodeZuHid) {
    const auto liste = paare();
    // A mistyped or doubled entry in the list should stop the test here instead of showing up as a
    // puzzling mismatch below.
    ASSERT_EQ(liste.size(), 118u);
    for (uint16_t vk = 0; vk < 256; ++vk) {
        const auto it = liste.find(vk);
        const auto hid = mac_zu_hid(TASTATUR_ANSI, vk);
        if (it == liste.end()) {
            EXPECT_FALSE(hid) << vk;
        } else {
            EXPECT_EQ(hid, it->second) << vk;
        }
    }
}

// Whatever the layout, a window key reaches the host as the usage of the
// physical key, but for the keys a Mac names by other functions.
TEST(Tastenweg, JedeTasteKommtAlsSieSelbstAnAuchMitIso) {
    // These three share their macOS code with another key, so the way back cannot tell them apart.
    // F13 and Print Screen both become 105, and 105 comes back as 0x46, the usage of Print Screen;
    // F14 ends as Scroll Lock and F15 as Pause in the same way.
    const std::map<int, uint16_t> andere = {
        {SDL_SCANCODE_F13, 0x46}, {SDL_SCANCODE_F14, 0x47}, {SDL_SCANCODE_F15, 0x48}};
    // Both steps must be given the same keyboard type, since the swap on the way out is undone
    // only by the matching table on the way back. On ISO, the grave key 0x35 becomes code 10, and
    // 10 must return as 0x35, whereas the ANSI table would make it 0x64.
    for (uint8_t typ : {TASTATUR_ANSI, TASTATUR_ISO, TASTATUR_JIS})
        for (const auto& [sc, vk] : MAC_CODES) {
            const auto code = taste_zu_mac_code(uint16_t(sc), typ);
            // The code is dereferenced in the next step, so a missing one has to end the test.
            ASSERT_TRUE(code) << sc;
            const auto hid = mac_zu_hid(typ, *code);
            const auto a = andere.find(sc);
            // SDL numbers its scan codes after the USB HID keyboard usages, which is why the scan
            // code itself is the expected usage.
            EXPECT_EQ(hid, a == andere.end() ? uint16_t(sc) : a->second) << "Typ " << int(typ) << " Scancode " << sc;
        }
    // On ISO the two keys travel with each other's macOS code.
    EXPECT_EQ(taste_zu_mac_code(SDL_SCANCODE_GRAVE, TASTATUR_ISO), 10);
    EXPECT_EQ(taste_zu_mac_code(SDL_SCANCODE_NONUSBACKSLASH, TASTATUR_ISO), 50);
    // Only ISO swaps the pair; on JIS the grave key keeps the code it has on ANSI.
    EXPECT_EQ(taste_zu_mac_code(SDL_SCANCODE_GRAVE, TASTATUR_JIS), 50);
}

// A repeat goes out only if the key has a code, the shell did not make the event up, the menu is
// closed, and the key is neither a modifier, nor Caps Lock, nor code 105, nor one of the viewer's
// own keys. The expected value is the code to send, or nothing.
TEST(Tastenweg, WiederholungenAnDenHost) {
    struct Fall {
        int sc;
        bool synthetisch, menue;
        // Optional because 0 is a valid answer: a repeating A gives code 0, while a held back key
        // gives nullopt.
        std::optional<uint16_t> vk;
    };
    // The rows sit on both sides of each border: F7 repeats while F8 does not, and F14 with code
    // 107 repeats while F13 with code 105 does not. The A key appears three times so that the
    // made-up flag and the open menu are each the sole reason for the refusal.
    const Fall faelle[] = {
        {SDL_SCANCODE_A, false, false, 0},
        {SDL_SCANCODE_RETURN, false, false, 36},
        {SDL_SCANCODE_F14, false, false, 107},  // ScrollLock repeats
        {SDL_SCANCODE_F7, false, false, 98},
        {SDL_SCANCODE_A, true, false, std::nullopt},   // made up by the shell
        {SDL_SCANCODE_A, false, true, std::nullopt},   // menu open
        {SDL_SCANCODE_F8, false, false, std::nullopt},  // the viewer's own keys
        {SDL_SCANCODE_F9, false, false, std::nullopt},
        {SDL_SCANCODE_F10, false, false, std::nullopt},
        {SDL_SCANCODE_F11, false, false, std::nullopt},
        {SDL_SCANCODE_F12, false, false, std::nullopt},
        {SDL_SCANCODE_ESCAPE, false, false, std::nullopt},
        {SDL_SCANCODE_LSHIFT, false, false, std::nullopt},  // modifiers 54..63
        {SDL_SCANCODE_RGUI, false, false, std::nullopt},
        {SDL_SCANCODE_CAPSLOCK, false, false, std::nullopt},
        {SDL_SCANCODE_RCTRL, false, false, std::nullopt},
        {SDL_SCANCODE_PRINTSCREEN, false, false, std::nullopt},  // 105
        {SDL_SCANCODE_F13, false, false, std::nullopt},
        {SDL_SCANCODE_F21, false, false, std::nullopt},  // no code
        {SDL_SCANCODE_APPLICATION, false, false, std::nullopt},
        {SDL_SCANCODE_VOLUMEUP, false, false, std::nullopt},
        {0x1FF, false, false, std::nullopt},
    };
    // The scan code name and both flags go into the failure text, as the rows carry no label of
    // their own.
    for (const Fall& f : faelle)
        EXPECT_EQ(taste_fuer_host(uint16_t(f.sc), TASTATUR_ANSI, f.synthetisch, f.menue), f.vk)
            << SDL_GetScancodeName(SDL_Scancode(f.sc)) << " " << f.synthetisch << f.menue;
}

// Window keys whose codes the host is not told about, on the session page
// with the keys armed or not: nothing is sent and nothing stays held, while
// a known key still goes.
TEST(Tastenweg, UnbekannteCodesErreichenDenHostNicht) {
    struct Fall {
        const char* was;
        uint16_t hid;
        bool gedrueckt, wiederholt;
    };
    // The last three rows belong together: press, repeat and release of one code on the same
    // channel, so anything the press left behind would still be there when the release is handled.
    const Fall faelle[] = {
        {"no code at all", 0, true, false},         {"the context-menu key", 0x65, true, false},
        {"F21", 0x70, true, false},                 {"a media key", 0x7F, true, false},
        {"beyond the scan codes", 0x1FF, true, false}, {"the largest code", 0xFFFF, true, false},
        {"its repeat", 0xFFFF, true, true},         {"its release", 0xFFFF, false, false},
    };
    // Armed and unarmed keys are tried with a fresh channel and app each, so nothing carries over
    // from one round to the other.
    for (const bool scharf : {false, true}) {
        Stillkanal s;
        App app;
        app.ui.seite = Seite::Sitzung;
        app.sitzung = std::make_shared<Sitzungsstand>();
        // The channel is a member of s, so the shared pointer gets a deleter that does nothing. s
        // is declared before app and therefore outlives it.
        app.eingabe = std::shared_ptr<Eingabekanal>(&s.k, [](Eingabekanal*) {});
        app.tastentap.scharf = scharf;
        for (const Fall& f : faelle) {
            fensterschale::Taste t;
            t.hid = f.hid;
            t.gedrueckt = f.gedrueckt;
            t.wiederholt = f.wiederholt;
            t.modifikatoren = fensterschale::MOD_CTRL | fensterschale::MOD_ALT;
            // Sends the key through the general event handler instead of calling the mapping
            // directly, so the page, the session and the tap's state all take part.
            ereignis_behandeln(app, fensterschale::Ereignis{t});
            EXPECT_TRUE(s.gesendet().empty()) << f.was << (scharf ? ", armed" : "");
            // A code kept as held without having been sent would later cause a release the host
            // knows no press for.
            EXPECT_TRUE(s.k.gehaltene_tasten.empty()) << f.was << (scharf ? ", armed" : "");
        }
        // The counter-check: without a key that does get through, the empty results above would
        // also pass on a channel that sends nothing at all. Usage 0x04 is the A key, hence code 0
        // in the message, and z0 because no modifier is set.
        fensterschale::Taste a;
        a.hid = 0x04;
        a.gedrueckt = true;
        ereignis_behandeln(app, fensterschale::Ereignis{a});
        EXPECT_EQ(s.gesendet(), std::vector<std::string>{"IN_TASTE 0 unten f0 z0"}) << (scharf ? "armed" : "");
    }
}

}  // namespace
}  // namespace vx::test
