// The menu bar's texts: choosing the language from the system's list or by
// code, the lookup with its fallbacks, and filling in placeholders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "host/ui/menuetexte.h"

namespace {

// Sets (or clears) environment variables for one test and restores them.
class Umgebung {
public:
    void setzen(const char* name, const char* wert) {
        const char* alt = std::getenv(name);
        alte_.push_back({name, alt ? std::optional<std::string>(alt) : std::nullopt});
        if (wert) {
            setenv(name, wert, 1);
        } else {
            unsetenv(name);
        }
    }
    ~Umgebung() {
        for (auto it = alte_.rbegin(); it != alte_.rend(); ++it) {
            if (it->second) {
                setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                unsetenv(it->first.c_str());
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> alte_;
};

uint32_t waehlen(std::vector<const char*> liste) { return vx_texte_waehlen(liste); }

TEST(Menuetexte, SpracheAusDerListe) {
    EXPECT_EQ(vx_texte_code(waehlen({"de_AT", "fr"})), "de");
    EXPECT_EQ(vx_texte_code(waehlen({"pt-BR"})), "pt");
    EXPECT_EQ(vx_texte_code(waehlen({"zh-Hans"})), "zh");
    EXPECT_EQ(vx_texte_code(waehlen({"en-GB", "de"})), "en");
    // Entries that name no language, are not UTF-8 or are missing are passed over.
    EXPECT_EQ(vx_texte_code(waehlen({"C", nullptr, "\xFF\xFE", "x-de", "NB_no.UTF-8"})), "nb");
    EXPECT_EQ(waehlen({}), 0u);
    EXPECT_EQ(waehlen({"", "no", "de.UTF-8", "C.UTF-8"}), 0u);
    EXPECT_EQ(vx_texte_code(29), "");
    EXPECT_EQ(vx_texte_code(0xFFFFFFFFu), "");
}

TEST(Menuetexte, ListeAusDerUmgebung) {
    Umgebung u;
    u.setzen("LANGUAGE", "xx::fr_CA:de");
    u.setzen("LC_ALL", nullptr);
    u.setzen("LC_MESSAGES", "ja_JP.UTF-8");
    u.setzen("LANG", "");
    EXPECT_EQ(vx_systemsprachen(), (std::vector<std::string>{"xx", "fr_CA", "de", "ja_JP.UTF-8"}));
    u.setzen("LANGUAGE", nullptr);
    EXPECT_EQ(vx_systemsprachen(), (std::vector<std::string>{"ja_JP.UTF-8"}));
}

// One test owns the process-wide language from here on, in this order.
TEST(Menuetexte, SetzenSystemUndNachschlagen) {
    vx_texte_test_zuruecksetzen();
    Umgebung u;
    u.setzen("LANGUAGE", nullptr);
    u.setzen("LC_ALL", "fr_FR.UTF-8");
    EXPECT_EQ(vx_texte_aktuell(), 0u);
    EXPECT_EQ(vx_text(22), "Allow");
    vx_texte_systemsprache();
    EXPECT_EQ(vx_texte_code(vx_texte_aktuell()), "fr");
    EXPECT_EQ(vx_text(22), "Autoriser");

    // Codes match exactly; a failed one changes nothing.
    for (const char* falsch : {"DE", "de_DE", "", "xx"}) EXPECT_EQ(vx_texte_setzen_code(falsch), -1) << falsch;
    EXPECT_EQ(vx_texte_setzen_code(nullptr), -1);
    EXPECT_EQ(vx_texte_code(vx_texte_aktuell()), "fr");
    EXPECT_EQ(vx_texte_setzen_code("de"), 1);
    EXPECT_EQ(vx_text(0), "Bereit für Verbindungen");
    // Set by code, the system no longer decides.
    vx_texte_systemsprache();
    EXPECT_EQ(vx_texte_code(vx_texte_aktuell()), "de");

    EXPECT_EQ(vx_text(51), "");
    EXPECT_EQ(vx_text(0xFFFFFFFFu), "");
    EXPECT_EQ(vx_text_mit(51, {}), "");
    const VxMenueWert nur_n_und_i[] = {{'n', "Büro"}, {'i', "123 456 789"}};
    EXPECT_EQ(vx_text_mit(15, nur_n_und_i), "Büro – ID 123 456 789 – seit {d}");
    // Values are not scanned again; a brace without its letter stays.
    const VxMenueWert klammern[] = {{'n', "{i}"}, {'i', "X"}};
    EXPECT_EQ(vx_text_mit(21, klammern), "{i} (ID X) möchte diesen Computer steuern.");
    EXPECT_EQ(vx_texte_setzen_code("ja"), 27);
    const VxMenueWert port[] = {{'p', "9001"}};
    EXPECT_EQ(vx_text_mit(29, port), "ポート 9001 は別のプログラムが使用しています");
    EXPECT_EQ(vx_texte_setzen_code("en"), 0);
    EXPECT_EQ(vx_text_mit(40, nur_n_und_i), "Connect: Büro");
}

}  // namespace
