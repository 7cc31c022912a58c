// The application's callbacks for the menu bar: choices become commands in
// the window loop's queue (here the pending list, as no loop runs), device
// names are checked, and the state is handed over only when it changed.
#include <gtest/gtest.h>

#include <string>

#include "src/steuerung/ereignisse.h"
#include "src/steuerung/menueleiste.h"

namespace {

using vx::MenueBefehl;
using A = MenueBefehl::Art;

// Flattens a drained list into one string so that a whole case compares with a single EXPECT_EQ.
// Each entry ends with a space, so an empty list gives "" and "Freigabe " needs its trailing
// space. A name keeps its parentheses even when empty ("Name() "), while a command without text
// shows its bare name.
std::string text(const std::vector<vx::MenueWahl>& l) {
    std::string t;
    for (const auto& w : l) {
        if (const auto* n = std::get_if<std::string>(&w.wahl)) {
            t += "Name(" + *n + ") ";
        } else {
            const auto& b = std::get<MenueBefehl>(w.wahl);
            t += std::string(vx::menuebefehl_name(b.art)) + (b.text.empty() ? "" : "(" + b.text + ")") + " ";
        }
    }
    return t;
}

TEST(Wahlrueckruf, CodesWerdenBefehle) {
    struct Fall {
        int code;
        const char* text;
        std::string erwartet;
    };
    // The literal is split because a hex escape takes every hex digit that follows, and b is one.
    // The lone 0xFF byte is not valid UTF-8; the case below expects U+FFFD (EF BF BD) in its
    // place.
    const std::string ungueltig = "a\xFF" "b";
    const Fall faelle[] = {
        {1, nullptr, "Oeffnen "},
        {2, "  123 456 789 ", "Verbinden(123 456 789) "},
        {2, "  ", ""},  // no usable target: nothing
        {2, nullptr, ""},
        {2, ungueltig.c_str(), "Verbinden(a\xEF\xBF\xBD" "b) "},
        {3, nullptr, "Freigabe "},
        {4, "x", "RuheVerhindern "},
        {5, nullptr, "Name() "},
        {5, "Buero", "Name(Buero) "},
        {6, nullptr, "Beenden "},
        {7, nullptr, "FensterSchliessen "},
        {0, nullptr, ""},
        {8, "x", ""},
        {-1, nullptr, ""},
    };
    // Empties the pending list first, since entries left by earlier code in this process would
    // show up in the first case. Each case then drains its own entry.
    vx::vorgemerkte_wahlen_nehmen();
    for (const Fall& f : faelle) {
        vx::menue_wahl_rueckruf(f.code, f.text);
        EXPECT_EQ(text(vx::vorgemerkte_wahlen_nehmen()), f.erwartet) << f.code;
    }
}

TEST(Wahlrueckruf, GeraetenamenPruefen) {
    // The limit lies between 40 and 41 characters: 0 accepts, 1 means too long, 2 means a
    // character or byte that is not allowed. "\xC3" is a UTF-8 lead byte with nothing after it.
    const struct {
        std::string name;
        int erwartet;
    } faelle[] = {
        {"Büro-Rechner", 0},
        {"", 0},
        {"   ", 0},
        {std::string(40, 'x'), 0},
        {std::string(41, 'x'), 1},
        {std::string(10000, 'x'), 1},
        {"a\u202Eb", 2},
        {"a\tb", 2},
        {"a\x1B[31mb", 2},
        {"a\xFF" "b", 2},
        {"\xC3", 2},
    };
    for (const auto& f : faelle) EXPECT_EQ(vx::name_pruefen_rueckruf(f.name.c_str()), f.erwartet) << f.name.size();
    EXPECT_EQ(vx::name_pruefen_rueckruf(nullptr), 0);
}

}  // namespace
