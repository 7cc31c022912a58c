// The Shortcuts tab of the session menu: the viewer's own keys as a table,
// and beside it the current host's keyboard options (keyboard type,
// emergency exit, system keys, Ctrl/Cmd swap, lock), the host's key buttons
// and one closing paragraph. A control that does not fit beside the table
// is left out; the table itself is always drawn whole. The texts grow with
// the menu as far as that keeps every control the menu's base size shows.
#include <algorithm>
#include <array>
#include <numeric>

#include "src/oberflaeche/panelzeilen.h"
#include "src/oberflaeche/sitzungsmenue.h"
#include "src/oberflaeche/ui_text.h"
#include "src/oberflaeche/ui_umbruch.h"
#include "src/oberflaeche/widgets.h"

namespace vx {

namespace {

struct Tabellenzeile {
    const char* taste;
    TextKennung beschreibung;
};
constexpr std::array<Tabellenzeile, 8> TABELLE{{
    {"F8", TextKennung::ShortcutMouseCapture},
    {"F9", TextKennung::ShowOverlay},
    {"F10", TextKennung::ShortcutMenu},
    {"ESC 2 s", TextKennung::ShortcutMenu},
    {"F11", TextKennung::Fullscreen},
    {"F12", TextKennung::PixelExact},
    {"Ctrl+Esc", TextKennung::ShortcutBack},
    {"Super", TextKennung::ShortcutWinKey},
}};

// What the tab measures once per frame. Places scale with the menu's
// factor; texts with their own factor g, at most the menu's.
struct Kurzbefehlmasse {
    float g = 1;
    int32_t x = 0, breite = 0, rechts = 0, mitte = 0, oben = 0;
    std::array<int32_t, 8> beschreibung{};  // width of each row's description
    // A text size or spacing.
    int32_t s(float v) const { return skaliert(v, g); }
    int32_t zeile(const Menuerahmen& m, size_t k) const { return oben + int32_t(k) * m.r(34); }
    // Where a control beside row k may begin at the earliest.
    int32_t nach_beschreibung(const Menuerahmen& m, size_t k) const {
        return x + m.r(150) + beschreibung[k] + m.r(12);
    }
};

Kurzbefehlmasse messen(const Menuerahmen& m, float g) {
    Kurzbefehlmasse t;
    t.g = g;
    t.x = m.cx;
    t.breite = m.cw;
    t.rechts = t.x + t.breite;
    t.mitte = t.x + t.breite / 2;
    t.oben = m.oben;
    for (size_t k = 0; k < TABELLE.size(); ++k)
        t.beschreibung[k] = textbreite(m.ui, txt(m.sprache, TABELLE[k].beschreibung), uint32_t(t.s(13)), t.s(1));
    return t;
}

void tabelle_zeichnen(const Menuerahmen& m, const Kurzbefehlmasse& t) {
    for (size_t k = 0; k < TABELLE.size(); ++k) {
        const int32_t s = t.zeile(m, k);
        text_zeichnen(m.ui, m.lw, t.x, s + m.r(14), TABELLE[k].taste, uint32_t(t.s(14)), FARBE_AKZENT, t.s(2));
        text_zeichnen(m.ui, m.lw, t.x + m.r(150), s + m.r(14), txt(m.sprache, TABELLE[k].beschreibung),
                      uint32_t(t.s(13)), FARBE_HELL, t.s(1));
        if (k + 1 < TABELLE.size()) linie_waagrecht(m.lw, t.x, s + m.r(26), t.breite, FARBE_GEDAEMPFT, 40);
    }
}

int32_t knopfbreite(const Menuerahmen& m, const Kurzbefehlmasse& t, std::string_view text) {
    return textbreite(m.ui, text, uint32_t(t.s(12)), t.s(1)) + m.r(28);
}

bool zeiger_in(const Menuerahmen& m, const Rechteck& r) { return r.enthaelt(m.zeiger.x, m.zeiger.y); }

// The screenshot and Ctrl+Alt+Del buttons at the right end of the last row;
// how many have room (drawn when `zeichnen`).
int hosttasten(const Menuerahmen& m, const Kurzbefehlmasse& t, bool zeichnen) {
    const SitzungsmenueWerte& w = m.eingaben.werte;
    struct Hosttaste {
        bool angeboten;
        TextKennung beschriftung, tipp;
        MenueTag tag;
    };
    const std::array<Hosttaste, 2> tasten{{
        {w.bildschirmfoto != 0, TextKennung::MacScreenshot, TextKennung::TipMacScreenshot, MenueTag::Drucktaste},
        {w.strg_alt_entf != 0, TextKennung::SendCtrlAltDel, TextKennung::TipSendCtrlAltDel, MenueTag::StrgAltEntf},
    }};
    int platz = 0;
    for (const Hosttaste& h : tasten) {
        if (!h.angeboten) continue;
        const std::string text = txt(m.sprache, h.beschriftung);
        const int32_t b = knopfbreite(m, t, text);
        const Rechteck r{t.rechts - b, t.zeile(m, 7) - m.r(4), b, m.r(26)};
        if (r.x < t.x + m.r(150) + t.beschreibung[7] + m.r(16)) continue;
        ++platz;
        if (!zeichnen) continue;
        if (zeiger_in(m, r)) m.tipp = h.tipp;
        if (knopf(m.ui, m.lw, r, text, FARBE_AKZENT, uint32_t(t.s(12)), t.s(1))) m.setzen(menueaktion(h.tag));
    }
    return platz;
}

// The baseline of a label beside a control row whose top is `oben`.
int32_t beschriftungslinie(const Menuerahmen& m, const Kurzbefehlmasse& t, int32_t oben) {
    return oben + m.r(26) / 2 + t.s(13) / 3;
}

int tastaturtyp_zeile(const Menuerahmen& m, const Kurzbefehlmasse& t, uint32_t tastatur, bool zeichnen) {
    const bool frage = (tastatur >> 8 & 1) != 0;
    const uint8_t gespeichert = uint8_t(tastatur >> 24);
    const int32_t x0 = std::max(t.nach_beschreibung(m, 0) + m.r(4), t.mitte);
    const std::vector<int32_t> breiten = tastaturtyp_breiten(m.ui, m.sprache, 4, t.g);
    const int32_t knoepfe = std::accumulate(breiten.begin(), breiten.end(), 0) + 3 * m.r(6);
    const std::string beschriftung = txt(m.sprache, TextKennung::KeyboardType);
    const int32_t lb = textbreite(m.ui, beschriftung, uint32_t(t.s(13)), t.s(1));
    if (x0 + lb + m.r(12) + knoepfe > t.rechts) return 0;
    if (!zeichnen) return 1;
    const int32_t oben = t.zeile(m, 0) - m.r(4);
    text_zeichnen(m.ui, m.lw, x0, beschriftungslinie(m, t, oben), beschriftung, uint32_t(t.s(13)),
                  frage ? FARBE_BERNSTEIN : FARBE_HELL, t.s(1));
    const std::array<std::string, 4> namen{txt(m.sprache, TextKennung::KeyboardTypeAuto), "ISO", "ANSI", "JIS"};
    constexpr std::array<uint8_t, 4> WERTE{255, 1, 0, 2};
    int32_t x = t.rechts - knoepfe;
    for (size_t i = 0; i < WERTE.size(); ++i) {
        const Rechteck r{x, oben, breiten[i], m.r(26)};
        const bool gewaehlt = !frage && WERTE[i] == gespeichert;
        if (auswahlknopf(m.ui, m.lw, r, namen[i], gewaehlt, true, uint32_t(t.s(11))))
            m.setzen(menueaktion(MenueTag::TastaturtypSetzen, WERTE[i]));
        x += breiten[i] + m.r(6);
    }
    if (frage)
        ecken_zeichnen(m.lw, x0 - m.r(6), oben - m.r(4), t.rechts - x0 + m.r(12), m.r(26) + m.r(8), FARBE_BERNSTEIN, 220,
                       m.r(8));
    if (zeiger_in(m, Rechteck{x0, oben, t.rechts - x0, m.r(26)})) m.tipp = TextKennung::TipKeyboardTypeMac;
    return 1;
}

int notausgang_zeile(const Menuerahmen& m, const Kurzbefehlmasse& t, bool zeichnen) {
    const SitzungsmenueWerte& w = m.eingaben.werte;
    const int32_t x1 = std::max(t.nach_beschreibung(m, 1) + m.r(4), t.mitte);
    const std::string druecken = txt(m.sprache, TextKennung::EmergencyExitPress);
    // As wide while recording as while showing the shortcut.
    const int32_t b = std::max(knopfbreite(m, t, w.notausgang_anzeige), knopfbreite(m, t, druecken));
    const std::string beschriftung = txt(m.sprache, TextKennung::EmergencyExit);
    const int32_t lb = textbreite(m.ui, beschriftung, uint32_t(t.s(13)), t.s(1));
    if (x1 + m.r(12) + lb + b > t.rechts) return 0;
    if (!zeichnen) return 1;
    const int32_t oben = t.zeile(m, 1) - m.r(4);
    text_zeichnen(m.ui, m.lw, x1, beschriftungslinie(m, t, oben), beschriftung, uint32_t(t.s(13)), FARBE_HELL,
                  t.s(1));
    const Rechteck r{t.rechts - b, oben, b, m.r(26)};
    const bool aufnahme = w.notausgang_aufnahme != 0;
    if (knopf(m.ui, m.lw, r, aufnahme ? druecken : w.notausgang_anzeige, aufnahme ? FARBE_BERNSTEIN : FARBE_AKZENT,
              uint32_t(t.s(12)), t.s(1)))
        m.setzen(menueaktion(MenueTag::NotausgangAufnehmen));
    if (zeiger_in(m, Rechteck{x1, oben, t.rechts - x1, m.r(26)})) m.tipp = TextKennung::TipEmergencyExitMac;
    return 1;
}

// The two switches and the lock button stand or go together; how many of
// them stand.
int schalter_und_sperre(const Menuerahmen& m, const Kurzbefehlmasse& t, bool zeichnen) {
    const SitzungsmenueWerte& w = m.eingaben.werte;
    const int32_t spalte = t.breite - t.breite / 2;
    struct Schalter {
        size_t zeile;
        uint8_t wert;
        TextKennung beschriftung, tipp;
        MenueTag tag;
    };
    const std::array<Schalter, 2> schalter{{
        {4, w.systemtasten, TextKennung::KeysSendSystem, TextKennung::TipKeysSendSystemMac, MenueTag::SystemtastenSetzen},
        {5, w.strg_cmd, TextKennung::KeysSwapCtrlCmd, TextKennung::TipKeysSwapMac, MenueTag::StrgCmdTauschen},
    }};
    const bool mac = w.host_mac != 0;
    const bool sperre = mac || w.sperren_windows != 0;
    const std::string sperrtext = txt(m.sprache, mac ? TextKennung::LockMac : TextKennung::LockWindows);
    const int32_t sperrbreite = knopfbreite(m, t, sperrtext);

    int angeboten = sperre ? 1 : 0;
    for (const Schalter& s : schalter) {
        if (s.wert == 2) continue;
        ++angeboten;
        // The switch and its label grow with the texts.
        const int32_t noetig = textbreite(m.ui, txt(m.sprache, s.beschriftung), uint32_t(t.s(14)), t.s(1)) + t.s(54);
        if (t.nach_beschreibung(m, s.zeile) > t.mitte || noetig > spalte) return 0;
    }
    if (sperre && (t.nach_beschreibung(m, 6) > t.mitte || t.rechts - sperrbreite < t.mitte)) return 0;
    if (!zeichnen) return angeboten;

    for (const Schalter& s : schalter) {
        if (s.wert == 2) continue;
        const Rechteck r{t.mitte, t.zeile(m, s.zeile) - m.r(4), spalte, m.r(26)};
        if (zeiger_in(m, r)) m.tipp = s.tipp;
        if (schalter_zeile(m.ui, m.lw, r, txt(m.sprache, s.beschriftung), s.wert != 0, t.g))
            m.setzen(menueaktion(s.tag, s.wert != 0 ? 0 : 1));
    }
    if (!sperre) return angeboten;
    const Rechteck r{t.rechts - sperrbreite, t.zeile(m, 6) - m.r(4), sperrbreite, m.r(26)};
    if (zeiger_in(m, r)) m.tipp = mac ? TextKennung::TipLockMac : TextKennung::TipLockWindows;
    if (knopf(m.ui, m.lw, r, sperrtext, FARBE_AKZENT, uint32_t(t.s(12)), t.s(1)))
        m.setzen(menueaktion(mac ? MenueTag::MacSperren : MenueTag::WindowsSperren));
    return angeboten;
}

// The paragraph under the table: a notice when there is one, else the
// word about all other keys.
void schlusstext(const Menuerahmen& m, const Kurzbefehlmasse& t) {
    const SitzungsmenueWerte& w = m.eingaben.werte;
    const int32_t y0 = t.oben + 7 * m.r(34) + m.r(40);
    std::optional<TextKennung> hinweis;
    // Another program holding the keyboard has no settings pane here that
    // could change it, so its notice comes without a button to open one.
    if (w.tastatur && (*w.tastatur >> 8 & 1) != 0) {
        hinweis = TextKennung::KeyboardTypeAsk;
    } else if (w.tastenhinweis == 2) {
        hinweis = TextKennung::KeysNoPermission;
    } else if (w.tastenhinweis == 3) {
        hinweis = TextKennung::KeysSecureInput;
    }
    const int32_t breite = t.breite;
    const std::string text = txt(m.sprache, hinweis.value_or(TextKennung::ShortcutOthers));
    const uint32_t farbe = hinweis ? FARBE_BERNSTEIN : FARBE_GEDAEMPFT;
    const std::vector<std::string> zeilen = zeilen_umbrechen(m.ui, text, breite, uint32_t(m.r(11)));
    for (size_t i = 0; i < zeilen.size(); ++i) {
        const int32_t y = y0 + m.r(14) + int32_t(i) * m.r(16);
        // The footer below the content keeps its place.
        if (y > m.unten) break;
        text_zeichnen(m.ui, m.lw, t.x, y, zeilen[i], uint32_t(m.r(11)), farbe, 1);
    }
}

// The controls beside the table that have room, drawn when `zeichnen`.
int bedienelemente(const Menuerahmen& m, const Kurzbefehlmasse& t, bool zeichnen) {
    const SitzungsmenueWerte& w = m.eingaben.werte;
    int platz = hosttasten(m, t, zeichnen);
    if (w.tastatur) platz += tastaturtyp_zeile(m, t, *w.tastatur, zeichnen);
    if (!w.notausgang_anzeige.empty()) platz += notausgang_zeile(m, t, zeichnen);
    return platz + schalter_und_sperre(m, t, zeichnen);
}

}  // namespace

void kurzbefehle_reiter(const Menuerahmen& m) {
    // Texts measured at a larger size grow faster than the places beside
    // them (sizes and spacings round up), so a larger menu could lose a
    // control that its base size shows: the texts then grow less.
    const int basis = bedienelemente(m, messen(m, 1.0f), false);
    const Kurzbefehlmasse t =
        messen(m, textfaktor(m.f, [&](float g) { return bedienelemente(m, messen(m, g), false) >= basis; }));
    tabelle_zeichnen(m, t);
    (void)bedienelemente(m, t, true);
    schlusstext(m, t);
}

}  // namespace vx
