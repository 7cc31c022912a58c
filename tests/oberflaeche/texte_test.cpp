// Interface texts: choosing a language, the lookup with its English
// fallback, the tables themselves, and placeholders.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "src/oberflaeche/platzhalter.h"
#include "src/oberflaeche/texte.h"

namespace vx {
namespace {

TEST(Texte, SpracheWaehlen) {
    struct Fall {
        const char* code;
        const char* erwartet;
    } faelle[] = {
        {"de", "de"}, {"de_DE.UTF-8", "de"}, {"de-AT", "de"}, {"DE", "de"}, {"PT-br", "pt"},
        {"zh_TW", "zh"}, {"de.UTF-8", "en"}, {"no", "en"}, {"nb_NO", "nb"}, {"", "en"},
        {"C", "en"}, {"de:en", "en"}, {"ja_JP.UTF-8", "ja"}, {"\xFF\xFE", "en"}, {"tr", "tr"},
        // Bad or odd input: the rule, never a crash.
        {"pt_BR.UTF-8", "pt"}, {"xx", "en"}, {"\xC3", "en"}, {"de_\xFF", "de"}, {"_de", "en"}, {"EN-gb", "en"},
        {"zh-Hans-CN", "zh"}, {"-", "en"},
    };
    for (const Fall& f : faelle) EXPECT_EQ(sprache_waehlen(f.code).code, f.erwartet) << f.code;
    EXPECT_EQ(sprache_waehlen(std::string(1 << 20, 'd')).code, "en");
    EXPECT_EQ(sprache_waehlen(std::string_view("de\0xx", 5)).code, "en");
}

TEST(Texte, SprachlisteInFesterReihenfolge) {
    const auto s = sprachen();
    ASSERT_EQ(s.size(), 29u);
    EXPECT_EQ(s[0].name, "English");
    EXPECT_EQ(s[1].name, "Deutsch");
    EXPECT_EQ(s[18].name, "Ελληνικά");
    EXPECT_EQ(s[26].name, "简体中文");
    EXPECT_EQ(s[28].code, "tr");
    std::set<std::string_view> codes;
    for (const Sprache& sp : s) codes.insert(sp.code);
    EXPECT_EQ(codes.size(), 29u);
}

TEST(Texte, NachschlagenMitRueckfall) {
    const Sprache& de = sprache_waehlen("de");
    EXPECT_EQ(text_nachschlagen(de, TextKennung::ConnectionLost), "Verbindung verloren");
    EXPECT_EQ(text_nachschlagen(de, TextKennung::HoldEscHint), "ESC gedrückt halten für das Menü");
    EXPECT_EQ(text_nachschlagen(sprache_waehlen("ja"), TextKennung::AccessWrong), "パスワードが違います。");
    EXPECT_EQ(text_nachschlagen(sprache_waehlen("zh_CN.UTF-8"), TextKennung::Connect), "连接");
    EXPECT_EQ(text_nachschlagen(de, static_cast<TextKennung>(TEXTKENNUNG_ANZAHL)), "");
    EXPECT_EQ(englischer_text(TextKennung::MsgIdNotFound), "No device with ID {i} found on the network.");
    EXPECT_EQ(kennung_name(TextKennung::MsgNoAnswer), "MsgNoAnswer");
    EXPECT_EQ(kennung_name(static_cast<TextKennung>(9999)), "");
    // A table without a key it should have falls back too.
    const TextEintrag eins[] = {{TextKennung::Connect, "Verbinden"}};
    const Sprache luecke{"xx", "Lücke", eins};
    EXPECT_EQ(text_nachschlagen(luecke, TextKennung::Connect), "Verbinden");
    EXPECT_EQ(text_nachschlagen(luecke, TextKennung::Disconnect), "Disconnect");
}

// Every "{" followed by lower-case letters and "}".
std::set<std::string> platzhalter_von(std::string_view text) {
    std::set<std::string> aus;
    for (size_t i = text.find('{'); i != std::string_view::npos; i = text.find('{', i + 1)) {
        size_t j = i + 1;
        while (j < text.size() && text[j] >= 'a' && text[j] <= 'z') ++j;
        if (j > i + 1 && j < text.size() && text[j] == '}') aus.emplace(text.substr(i, j - i + 1));
    }
    return aus;
}

TEST(Texte, TabellenSindVollstaendigUndStimmig) {
    const Sprache& en = sprache_englisch();
    ASSERT_EQ(en.eintraege.size(), TEXTKENNUNG_ANZAHL);
    const std::set<std::string> erlaubt = {"{n}", "{m}", "{i}", "{p}", "{c}", "{s}",
                                           "{d}", "{v}", "{a}", "{b}", "{hz}"};
    for (uint16_t k = 0; k < TEXTKENNUNG_ANZAHL; ++k) {
        const auto kennung = static_cast<TextKennung>(k);
        const std::string_view text = englischer_text(kennung);
        EXPECT_FALSE(text.empty()) << kennung_name(kennung);
        EXPECT_EQ(text.find("..."), std::string_view::npos) << kennung_name(kennung) << ": write …";
        for (const std::string& p : platzhalter_von(text)) EXPECT_TRUE(erlaubt.count(p)) << kennung_name(kennung);
    }
    // Every table against English: tabellen_test.cpp.
}

// The viewer and the host are computers of this desktop: no text in any
// language calls either a Mac or a PC, names the other platforms' systems,
// keys, programs or settings panes, or tells the user to go there. "Mac"
// and "PC" count at the start of a word in any inflection ("Macu", "PC-en",
// "PC’de"); Windows is named only where the host is a Windows computer.
bool wortanfang(std::string_view text, size_t i) {
    if (i == 0) return true;
    const char c = text[i - 1];
    return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
}

bool wortende(std::string_view text, size_t i) {
    if (i >= text.size()) return true;
    const char c = text[i];
    return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
}

// "Mac" at the start of a word; "PC" or "pc" as a word of its own.
bool nennt_mac_oder_pc(std::string_view text) {
    for (size_t i = text.find("Mac"); i != std::string_view::npos; i = text.find("Mac", i + 1))
        if (wortanfang(text, i)) return true;
    for (const std::string_view pc : {"PC", "pc"})
        for (size_t i = text.find(pc); i != std::string_view::npos; i = text.find(pc, i + 1))
            if (wortanfang(text, i) && wortende(text, i + 2)) return true;
    return false;
}

TEST(Texte, KeinTextNenntDieAnderePlattform) {
    const std::vector<std::string_view> woerter = {
        // the other systems and their maker
        "macOS", "OS X", "Apple",
        // a computer called by the other platform's name for it
        "ПК", "此电脑",
        // their keys
        "Cmd", "⌘", "Command", "Befehlstaste", "touche Commande", "Wahltaste", "Option key", "Win key",
        // their programs and settings panes
        "Finder", "Spotlight", "Launchpad", "Explorer", "Control Panel", "Systemsteuerung", "Task Manager",
        "Start menu", "Startmenü", "Privacy & Security", "Datenschutz & Sicherheit", "System Settings",
        "System Preferences", "Systemeinstellungen", "Réglages Système", "Ajustes del Sistema", "Impostazioni di Sistema",
        "Ajustes do Sistema", "Systeeminstellingen", "Systeminställningar", "Systemindstillinger", "Systeminnstillinger",
        "Järjestelmäasetukset", "Kerfisstillingar", "Ustawienia systemowe", "Nastavení systému", "Systémové nastavenia",
        "Rendszerbeállítások", "Configurări sistem", "Системни настройки", "Ρυθμίσεις συστήματος", "Ρυθμίσεων συστήματος",
        "Süsteemisätted", "Sistēmas iestatījum", "Sistemos nustatym", "Sistemske nastavitve", "Postavke sustava",
        "Системні параметри", "Системные настройки", "系统设置", "システム設定", "Sistem Ayarları"};
    // The texts about a Windows host may say so.
    const std::set<TextKennung> windows_host = {TextKennung::LockWindows, TextKennung::TipLockWindows,
                                                TextKennung::TipSendCtrlAltDel};
    for (const Sprache& sprache : sprachen()) {
        for (const TextEintrag& e : sprache.eintraege) {
            SCOPED_TRACE(std::string(sprache.code) + " " + std::string(kennung_name(e.kennung)));
            EXPECT_FALSE(nennt_mac_oder_pc(e.text)) << e.text;
            for (const std::string_view w : woerter) EXPECT_EQ(e.text.find(w), std::string_view::npos) << e.text;
            if (!windows_host.contains(e.kennung)) EXPECT_EQ(e.text.find("Windows"), std::string_view::npos) << e.text;
        }
    }
}

// A table written in Greek, Cyrillic, Chinese or Japanese letters uses
// Latin letters only for names, keys, units and technical terms, so no
// English word is left untranslated ("buffer").
TEST(Texte, NichtlateinischeTabellenOhneEnglischeWoerter) {
    const std::set<std::string_view> erlaubt = {
        "Vexandrial", "Super", "Ctrl", "Alt", "Esc", "ESC", "Tab", "Shift", "PrtSc", "Print", "Screen", "Del",
        "Win", "Windows", "HDR", "SDR", "ID", "OpenGL", "HEVC", "CPU", "GPU", "VA", "JIS", "ISO", "ANSI", "US", "Auto",
        "OK", "ms", "Hz", "Mbit", "GB", "MB", "fps", "bit", "byte", "UTF", "codec", "Codec", "libavcodec", "FFmpeg",
        "Intel", "Quick", "Sync", "AMD", "AMF", "Direct", "nerd", "protokoll", "txt", "anzeige", "cpu"};
    for (const std::string_view code : {"el", "bg", "ru", "uk", "zh", "ja"}) {
        for (const TextEintrag& e : sprache_waehlen(code).eintraege) {
            std::string wort;
            const auto pruefen = [&] {
                if (wort.size() >= 2) EXPECT_TRUE(erlaubt.contains(wort)) << code << " " << kennung_name(e.kennung) << ": " << wort;
                wort.clear();
            };
            for (size_t i = 0; i < e.text.size(); ++i) {
                const char c = e.text[i];
                const bool buchstabe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
                // A placeholder's name is no word of the text.
                if (c == '{') {
                    pruefen();
                    i = std::min(e.text.find('}', i), e.text.size());
                    continue;
                }
                if (buchstabe)
                    wort += c;
                else
                    pruefen();
            }
            pruefen();
        }
    }
}

TEST(Texte, TexteAusAnderenTeilen) {
    struct Fall {
        TextKennung k;
        const char* en;
    } faelle[] = {
        {TextKennung::PreventSleep, "Prevent sleep while Vexandrial is running"},
        {TextKennung::CloseWindow, "Close window"},
        {TextKennung::TrayStillRunningMac, "Vexandrial is still running in the menu bar."},
        {TextKennung::ErrorProtocol, "The other side speaks a different protocol"},
        {TextKennung::HostChangePassword, "Change password …"},
        {TextKennung::AccessAsk, "Ask for “Allow”"},
        // The host stops its encoder for the rest of its run: nothing restarts it.
        {TextKennung::HostEncoderStalled,
         "The host's encoder stopped responding – no picture until Vexandrial is restarted on the host."},
    };
    for (const Fall& f : faelle) EXPECT_EQ(englischer_text(f.k), f.en) << kennung_name(f.k);
    EXPECT_EQ(text_nachschlagen(sprache_waehlen("de"), TextKennung::DecoderFallback),
              "Die gewählte Grafikkarte decodiert nicht – Software-Decoder läuft");
    EXPECT_EQ(text_nachschlagen(sprache_waehlen("de"), TextKennung::HostEncoderStalled),
              "Der Encoder des Hosts reagiert nicht mehr – kein Bild, bis Vexandrial auf dem Host neu gestartet wird.");
}

Meldung meldung(TextKennung k) {
    Meldung m;
    m.kennung = k;
    return m;
}

TEST(Platzhalter, TextEinsetzen) {
    const Sprache& en = sprache_englisch();
    const Sprache& de = sprache_waehlen("de");
    Meldung m = platzhalter_anfuegen_kopie(meldung(TextKennung::AccessTitle), "{n}", "Büro-Mac");
    EXPECT_EQ(text_einsetzen(m, en), "Password for Büro-Mac");

    m = platzhalter_anfuegen(meldung(TextKennung::HostDeviceLine), "{n}", "Laptop");
    m = platzhalter_anfuegen(std::move(m), "{i}", "123 456 789");
    EXPECT_EQ(text_einsetzen(m, en), "Laptop – ID 123 456 789 – since {d}");

    // The addition follows in parentheses; the German log line never shows.
    m = platzhalter_anfuegen_kopie(meldung(TextKennung::FileUnreadable), "{p}", "/x/hosts.txt");
    m.detail = "/x/hosts.txt nicht lesbar: Permission denied";
    EXPECT_EQ(text_einsetzen(m, en), "/x/hosts.txt cannot be read – not connecting.");
    m.zusatz = "Permission denied";
    EXPECT_EQ(text_einsetzen(m, en), "/x/hosts.txt cannot be read – not connecting. (Permission denied)");
    // The same message after a change of language.
    EXPECT_EQ(text_einsetzen(m, de), "/x/hosts.txt lässt sich nicht lesen – keine Verbindung. (Permission denied)");

    // Every occurrence, pair after pair; a value holding a later name is
    // replaced too; a second pair of the same name finds nothing left.
    m = platzhalter_anfuegen_kopie(meldung(TextKennung::AccessText), "{n}", "Ana {m}");
    m = platzhalter_anfuegen_kopie(std::move(m), "{m}", "x");
    m = platzhalter_anfuegen_kopie(std::move(m), "{n}", "zweiter");
    EXPECT_EQ(text_einsetzen(m, en),
              "Ana x does not know this device yet. Enter the password shown in the Vexandrial menu on Ana x.");
}

TEST(Platzhalter, EinDurchgang) {
    const Platzhalterpaar paare[] = {{"{n}", "a{m}"}, {"{m}", "x"}};
    EXPECT_EQ(platzhalter_ersetzen("{n}-{m}", paare), "a{m}-x");
    const Platzhalterpaar doppelt[] = {{"{n}", "eins"}, {"{n}", "zwei"}};
    EXPECT_EQ(platzhalter_ersetzen("{n}{n}", doppelt), "einseins");
    const Platzhalterpaar hz[] = {{"{hz}", "60"}, {"{h", "NEIN"}};
    EXPECT_EQ(platzhalter_ersetzen("Not shown (screen {hz} Hz) {x}", hz), "Not shown (screen 60 Hz) {x}");
    EXPECT_EQ(platzhalter_ersetzen("", hz), "");
    const Platzhalterpaar leer[] = {{"", "nie"}};
    EXPECT_EQ(platzhalter_ersetzen("abc", leer), "abc");
}

}  // namespace
}  // namespace vx
