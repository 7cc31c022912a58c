/*
 * Gives each panel the host engine describes a window and carries button presses and field texts
 * back. The engine's callbacks arrive through static functions that lead to zeigen and schliessen,
 * each acting on one slot of tafeln_. Window events come in through ereignis, which finds the slot
 * by its window's id; keys and text then edit the slot's fields and redraw it. The round number
 * decides whether a description updates a showing, keeping what was typed, or begins a new one.
 * Field texts may be passwords, which is why edits and closing go through wischen.
 */
#include "src/steuerung/tafelfenster.h"

#include <cstring>
#include <utility>
#include <vector>

#include "plattform/krypto.h"
#include "src/kern/protokoll.h"
#include "src/oberflaeche/ui_text.h"

namespace vx {
namespace {

// Bounds on what a description may ask for; hosttafel_ansicht drops whatever goes beyond them.
constexpr int32_t HOECHSTENS_ELEMENTE = 16, HOECHSTENS_KNOEPFE = 4;
constexpr size_t HOECHSTENS_TEXT = 4096;
// What a field takes: a password is at most 128 bytes, a name 40; more
// would only be refused.
constexpr size_t HOECHSTENS_FELD = 1024;
// Keys by their place on the keyboard, as the paste key already is.
constexpr uint16_t HID_A = 0x04, HID_C = 0x06, HID_X = 0x1B, HID_Z = 0x1D, HID_TAB = 0x2B;
// Undo reaches this many steps back.
constexpr size_t HOECHSTENS_SCHRITTE = 32;

// Null gives an empty text. strnlen looks no further than 4096 bytes, so a longer text is cut
// there.
std::string text_von(const char* t) { return t ? std::string(t, strnlen(t, HOECHSTENS_TEXT)) : std::string(); }

bool ist_feld(HosttafelAnsicht::Art a) {
    return a == HosttafelAnsicht::Art::Feld || a == HosttafelAnsicht::Art::Geheimfeld;
}

// clear alone resets the length and may leave the characters in the buffer, so they are
// overwritten first.
void wischen(std::string& s) {
    krypto::loeschen(s.data(), s.size());
    s.clear();
}

// A copy with room for the longest field: it never moves to a larger
// buffer and leaves its old one unwiped.
std::string feldkopie(const std::string& s) {
    std::string k;
    k.reserve(HOECHSTENS_FELD + 4);
    k = s;
    return k;
}

void schritt_merken(std::vector<std::string>& stapel, const std::string& text) {
    // With 32 steps stored, the oldest is wiped and dropped to make room for the new one.
    if (stapel.size() >= HOECHSTENS_SCHRITTE) {
        wischen(stapel.front());
        stapel.erase(stapel.begin());
    }
    stapel.push_back(feldkopie(text));
}

bool schritt_holen(std::vector<std::string>& von, std::vector<std::string>& nach, std::string& feld) {
    if (von.empty()) return false;
    // The current text goes onto the other stack before the field is overwritten, which is what
    // lets undo and redo reverse each other. With the steps "" and "ab" and the field at "abc", an
    // undo shows "ab" and keeps "abc" for redo.
    schritt_merken(nach, feld);
    wischen(feld);
    feld = von.back();
    wischen(von.back());
    von.pop_back();
    return true;
}

// Whether the panel's field number i is a password field.
bool geheimfeld(const HosttafelAnsicht& a, size_t i) {
    for (const auto& e : a.elemente) {
        if (!ist_feld(e.art)) continue;
        // Texts and hints are not counted, just as zeigen skips them when it fills eingabe.felder,
        // so i means the same field in both.
        if (i-- == 0) return e.art == HosttafelAnsicht::Art::Geheimfeld;
    }
    return false;
}

}  // namespace

void Feldverlauf::vor_aenderung(const std::string& stand, Schritt art) {
    // Typing "abc" into an empty field in three events stores only the empty text, so one undo
    // removes all three letters. Leaving early does not keep stale redo steps: undo and redo set
    // letzte_ to Keiner, so a run that goes on has none.
    if (art != Schritt::Einzeln && art == letzte_) return;
    letzte_ = art;
    for (std::string& s : vor_) wischen(s);
    vor_.clear();
    schritt_merken(zurueck_, stand);
}

bool Feldverlauf::zuruecknehmen(std::string& feld) {
    // Ends the run, so the next edit stores a step of its own even if it is of the same kind as
    // the last.
    letzte_ = Schritt::Keiner;
    return schritt_holen(zurueck_, vor_, feld);
}

bool Feldverlauf::wiederholen(std::string& feld) {
    letzte_ = Schritt::Keiner;
    return schritt_holen(vor_, zurueck_, feld);
}

void Feldverlauf::leeren() {
    for (std::string& s : zurueck_) wischen(s);
    for (std::string& s : vor_) wischen(s);
    zurueck_.clear();
    vor_.clear();
    letzte_ = Schritt::Keiner;
}

const char* hosttafel_name(int32_t tafel) {
    switch (tafel) {
        case TAFEL_ZULASSEN: return "Zulassen";
        case TAFEL_BESTAETIGEN: return "Bestaetigen";
        case TAFEL_PASSWORT: return "Passwort";
        case TAFEL_NAME: return "Geraetename";
        default: return "?";
    }
}

HosttafelAnsicht hosttafel_ansicht(const TafelBild& b) {
    HosttafelAnsicht a;
    a.tafel = b.tafel;
    a.runde = b.runde;
    a.titel = text_von(b.titel);
    a.breite = b.breite;
    a.abstand = std::clamp(b.abstand, 0, 64);
    a.schwebend = b.schwebend != 0;
    a.fokus_nehmen = b.fokus_nehmen != 0;
    a.felder_aktiv = b.felder_aktiv != 0;
    // A null list or a negative count gives no elements.
    for (int32_t i = 0; b.elemente && i < std::min(b.element_anzahl, HOECHSTENS_ELEMENTE); ++i) {
        const TafelElement& e = b.elemente[i];
        // The cast below relies on Art having the same values as the TAFEL_ constants; a kind
        // outside their range is left out.
        if (e.art < TAFEL_TEXT || e.art > TAFEL_FEHLER) continue;
        a.elemente.push_back({HosttafelAnsicht::Art(e.art), text_von(e.text), std::clamp(e.abstand_nach, 0, 64)});
    }
    // Unlike elements, buttons are not skipped within the list: a button's position here is the
    // index that knopf hands back to the engine.
    for (int32_t i = 0; b.knoepfe && i < std::min(b.knopf_anzahl, HOECHSTENS_KNOEPFE); ++i) {
        const TafelKnopf& k = b.knoepfe[i];
        const auto taste = k.taste == TAFEL_TASTE_EINGABE  ? HosttafelAnsicht::Taste::Eingabe
                           : k.taste == TAFEL_TASTE_ESCAPE ? HosttafelAnsicht::Taste::Escape
                                                           : HosttafelAnsicht::Taste::Keine;
        a.knoepfe.push_back({text_von(k.text), k.aktiv != 0, taste, k.zerstoererisch != 0});
    }
    return a;
}

Tafelfenster::~Tafelfenster() {
    // Unregistered first, so that the engine has no way into this object while its panels close.
    if (angemeldet_) vx_tafeln_setzen(nullptr);
    for (int32_t t = 0; t < TAFEL_ANZAHL; ++t) schliessen(t);
}

void Tafelfenster::anmelden() {
    const TafelWege wege{this, &Tafelfenster::zeigen_rueckruf, &Tafelfenster::schliessen_rueckruf};
    vx_tafeln_setzen(&wege);
    angemeldet_ = true;
}

void Tafelfenster::zeigen_rueckruf(void* kontext, const TafelBild* bild) {
    // The description is converted during the call, so nothing later reads through the engine's
    // pointers.
    if (kontext && bild) static_cast<Tafelfenster*>(kontext)->zeigen(hosttafel_ansicht(*bild));
}

void Tafelfenster::schliessen_rueckruf(void* kontext, int32_t tafel) {
    if (kontext) static_cast<Tafelfenster*>(kontext)->schliessen(tafel);
}

void Tafelfenster::zeigen(HosttafelAnsicht a) {
    if (a.tafel < 0 || a.tafel >= TAFEL_ANZAHL) return;
    std::optional<Offen>& platz = tafeln_[size_t(a.tafel)];
    // Within the same round the typed text, the focus and the undo steps stay; only the
    // description is replaced.
    const bool neu = !platz || platz->ansicht.runde != a.runde;
    if (!platz) platz.emplace();
    Offen& o = *platz;
    if (neu) {
        // A new showing starts from the description's texts.
        for (std::string& f : o.eingabe.felder) wischen(f);
        o.eingabe = {};
        o.verlauf.clear();
        for (const auto& e : a.elemente) {
            if (!ist_feld(e.art)) continue;
            // Room for the longest text up front: a password typed into it
            // is never left behind in a freed buffer.
            o.eingabe.felder.push_back(feldkopie(e.text.substr(0, HOECHSTENS_FELD)));
        }
        o.verlauf.resize(o.eingabe.felder.size());
    }
    if (!neu) {
        // A button that opens up is worth a line: the allow question's
        // Allow does so a second after it appeared.
        for (size_t i = 0; i < a.knoepfe.size() && i < o.ansicht.knoepfe.size(); ++i)
            if (a.knoepfe[i].aktiv && !o.ansicht.knoepfe[i].aktiv)
                protokoll_schreiben(0, std::string("Tafel: ") + hosttafel_name(a.tafel) + " - " + a.knoepfe[i].text + " frei");
        // So is what the panel answers to OK: a refusal or "saved".
        for (size_t i = 0; i < a.elemente.size(); ++i) {
            const auto& e = a.elemente[i];
            const bool hinweis = e.art == HosttafelAnsicht::Art::Hinweis || e.art == HosttafelAnsicht::Art::Fehler;
            const bool neu_da = i >= o.ansicht.elemente.size() || o.ansicht.elemente[i].text != e.text ||
                                o.ansicht.elemente[i].art != e.art;
            if (hinweis && neu_da && !e.text.empty())
                protokoll_schreiben(0, std::string("Tafel: ") + hosttafel_name(a.tafel) +
                                           (e.art == HosttafelAnsicht::Art::Fehler ? " - Fehler: " : " - Hinweis: ") +
                                           e.text);
        }
    }
    o.ansicht = std::move(a);
    // Without a canvas this call only yields the areas; their size is needed before there is a
    // window to draw in.
    o.flaechen = hosttafel_zeichnen(schriften_, nullptr, o.ansicht, o.eingabe);
    if (!o.fenster) {
        auto f = fensterschale::Fenster::tafel_anlegen(o.ansicht.titel, o.flaechen.breite, o.flaechen.hoehe,
                                                       o.ansicht.schwebend);
        if (!f) {
            protokoll_schreiben(0, std::string("Tafel: ") + hosttafel_name(o.ansicht.tafel) + " - " + f.fehler().text);
            // The slot is emptied again, so the next description for this panel counts as new and
            // tries another window.
            platz.reset();
            return;
        }
        o.fenster = std::move(f).wert();
        schale_.tafelfenster_melden(o.fenster->kennung(), true);
    }
    o.fenster->titel_setzen(o.ansicht.titel);
    if (o.fenster->pixelgroesse() != std::make_pair(o.flaechen.breite, o.flaechen.hoehe))
        o.fenster->groesse_setzen(o.flaechen.breite, o.flaechen.hoehe);
    // An update neither centres nor raises the window, so it does not pull the user away from
    // other work.
    if (neu) {
        o.fenster->mittig_setzen();
        if (o.ansicht.fokus_nehmen) {
            o.fenster->zeigen();
            o.fenster->nach_vorn();
        } else {
            o.fenster->zeigen_ohne_fokus();
        }
        protokoll_schreiben(0, std::string("Tafel: ") + hosttafel_name(o.ansicht.tafel) + " gezeigt (Runde " +
                                   std::to_string(o.ansicht.runde) + ")");
    }
    zeichnen(o);
}

void Tafelfenster::schliessen(int32_t tafel) {
    if (tafel < 0 || tafel >= TAFEL_ANZAHL) return;
    std::optional<Offen>& platz = tafeln_[size_t(tafel)];
    if (!platz) return;
    for (std::string& f : platz->eingabe.felder) wischen(f);
    if (platz->fenster) {
        // Takes back the report made when the window was created. It needs the window's id, so it
        // comes before the slot is emptied.
        schale_.tafelfenster_melden(platz->fenster->kennung(), false);
        platz->fenster->verbergen();
    }
    protokoll_schreiben(0, std::string("Tafel: ") + hosttafel_name(tafel) + " geschlossen");
    // Destroys the window and, through the destructor of Feldverlauf, wipes the undo and redo
    // texts.
    platz.reset();
}

void Tafelfenster::zeichnen(Offen& o) {
    auto flaeche = o.fenster->flaeche_holen();
    if (!flaeche) return;
    const fensterschale::Flaeche& f = flaeche.wert();
    std::vector<uint32_t> pixel(size_t(f.breite) * f.hoehe, PIXEL_KLAR);
    Leinwand l(pixel, f.breite, f.hoehe);
    // The areas are taken from this very drawing, so clicks are tested against what is on the
    // screen.
    o.flaechen = hosttafel_zeichnen(schriften_, &l, o.ansicht, o.eingabe);
    // The canvas' opaque pixels are the frame buffer's 0x00RRGGBB.
    for (size_t i = 0; i < pixel.size(); ++i) f.pixel[i] = pixel[i] & 0x00FFFFFFu;
    (void)o.fenster->flaeche_zeigen();
}

Tafelfenster::Offen* Tafelfenster::finden(uint32_t fenster) {
    for (std::optional<Offen>& t : tafeln_)
        if (t && t->fenster && t->fenster->kennung() == fenster) return &*t;
    return nullptr;
}

void Tafelfenster::knopf(Offen& o, size_t index) {
    if (index >= o.ansicht.knoepfe.size()) return;
    const int32_t tafel = o.ansicht.tafel;
    const uint64_t runde = o.ansicht.runde;
    const std::string name = hosttafel_name(tafel);
    if (!o.ansicht.knoepfe[index].aktiv) {
        protokoll_schreiben(0, "Tafel: " + name + " - gedrueckt: " + o.ansicht.knoepfe[index].text + " (noch gesperrt)");
        return;
    }
    protokoll_schreiben(0, "Tafel: " + name + " - gedrueckt: " + o.ansicht.knoepfe[index].text);
    // The engine may close or replace this panel during the call: what it
    // needs is copied first.
    std::vector<std::string> felder = o.eingabe.felder;
    // The pointers lead into the copies, so felder must not change until the call returns. After
    // it o may be gone and is not touched again.
    std::vector<const char*> zeiger;
    for (const std::string& f : felder) zeiger.push_back(f.c_str());
    vx_tafel_knopf(tafel, runde, int32_t(index), zeiger.data(), int32_t(zeiger.size()));
    for (std::string& f : felder) wischen(f);
}

void Tafelfenster::taste(Offen& o, const fensterschale::Taste& t) {
    using fensterschale::Tastenname;
    // Set before any return below, because getippt judges the text that follows this key by it.
    o.befehl_zuletzt = (t.modifikatoren & (fensterschale::MOD_CTRL | fensterschale::MOD_SUPER)) != 0;
    const auto knopf_mit = [&](HosttafelAnsicht::Taste k) {
        for (size_t i = 0; i < o.ansicht.knoepfe.size(); ++i)
            if (o.ansicht.knoepfe[i].taste == k) return knopf(o, i);
    };
    // Enter and Escape come before the check for fields, so they also work on a panel without any.
    // The function ends right after them, as the press may have destroyed o.
    if (t.name == Tastenname::Eingabe || t.name == Tastenname::ZiffernEingabe) return knopf_mit(HosttafelAnsicht::Taste::Eingabe);
    if (t.name == Tastenname::Escape) return knopf_mit(HosttafelAnsicht::Taste::Escape);
    if (o.eingabe.felder.empty() || !o.ansicht.felder_aktiv) return;
    const size_t i = std::min(o.eingabe.fokus, o.eingabe.felder.size() - 1);
    std::string& feld = o.eingabe.felder[i];
    Feldverlauf& verlauf = o.verlauf[i];
    bool& markiert = o.eingabe.markiert;
    using Schritt = Feldverlauf::Schritt;
    const bool befehl = o.befehl_zuletzt;
    if (t.hid == HID_TAB) {
        // Goes round in a circle: with two fields, focus 1 is followed by 0.
        o.eingabe.fokus = (i + 1) % o.eingabe.felder.size();
        markiert = false;
        verlauf.abschliessen();
    } else if (t.name == Tastenname::Rueckschritt || (t.name == Tastenname::Entfernen && markiert)) {
        if (feld.empty()) return;
        // Deleting a selection is a step of its own, while single backspaces in a row share one.
        verlauf.vor_aenderung(feld, markiert ? Schritt::Einzeln : Schritt::Loeschen);
        // Taken apart into characters, so that one made of several bytes goes as a whole.
        std::u32string z = zeichen_lesen(feld);
        if (markiert) z.clear();
        if (!z.empty()) z.pop_back();
        wischen(feld);
        feld = zeichen_schreiben(z);
        krypto::loeschen(z.data(), z.size() * sizeof(char32_t));
        markiert = false;
    } else if (befehl && t.hid == HID_A) {
        markiert = true;
        verlauf.abschliessen();
    } else if (befehl && (t.hid == HID_C || t.hid == HID_X)) {
        // Only a selection is taken, and a password never leaves its field.
        if (!markiert || feld.empty() || geheimfeld(o.ansicht, i)) return;
        // If the clipboard refuses the text, a cut leaves the field as it was.
        if (auto s = fensterschale::ablage_text_setzen(feld); !s) {
            protokoll_schreiben(0, std::string("Tafel: ") + hosttafel_name(o.ansicht.tafel) + " - " + s.fehler().text);
            return;
        }
        if (t.hid == HID_C) return;
        verlauf.vor_aenderung(feld, Schritt::Einzeln);
        wischen(feld);
        markiert = false;
    } else if (befehl && t.hid == HID_Z) {
        const bool wieder = (t.modifikatoren & fensterschale::MOD_SHIFT) != 0;
        if (!(wieder ? verlauf.wiederholen(feld) : verlauf.zuruecknehmen(feld))) return;
        markiert = false;
    } else if (befehl && t.name == Tastenname::V) {
        auto text = fensterschale::ablage_text_lesen();
        if (!text) return;
        verlauf.vor_aenderung(feld, Schritt::Einzeln);
        if (markiert) wischen(feld);
        markiert = false;
        // The pasted text is cut to the room left: 1000 bytes in the field leave 24. The min keeps
        // the unsigned difference from wrapping round.
        feld += text->substr(0, HOECHSTENS_FELD - std::min(feld.size(), HOECHSTENS_FELD));
    } else {
        return;
    }
    zeichnen(o);
}

void Tafelfenster::getippt(Offen& o, const std::string& text) {
    if (std::exchange(o.befehl_zuletzt, false)) return;
    if (o.eingabe.felder.empty() || !o.ansicht.felder_aktiv) return;
    const size_t i = std::min(o.eingabe.fokus, o.eingabe.felder.size() - 1);
    std::string& feld = o.eingabe.felder[i];
    // Typing over a selection replaces it.
    const size_t bleibt = o.eingabe.markiert ? 0 : feld.size();
    // Unlike a paste, typed text that does not fit is refused whole, and before an undo step is
    // stored.
    if (bleibt + text.size() > HOECHSTENS_FELD) return;
    o.verlauf[i].vor_aenderung(feld, Feldverlauf::Schritt::Tippen);
    if (o.eingabe.markiert) wischen(feld);
    o.eingabe.markiert = false;
    feld += text;
    zeichnen(o);
}

void Tafelfenster::ereignis(const fensterschale::Tafelereignis& e) {
    using A = fensterschale::Tafelereignis::Art;
    Offen* o = finden(e.fenster);
    if (!o) return;
    switch (e.art) {
        case A::Zeichnen: zeichnen(*o); break;
        // Only tells the engine; the slot and its window stay until schliessen runs for this
        // panel.
        case A::Schliessen: vx_tafel_geschlossen(o->ansicht.tafel, o->ansicht.runde); break;
        case A::Klick: {
            for (size_t i = 0; i < o->flaechen.knoepfe.size(); ++i)
                if (o->flaechen.knoepfe[i].enthaelt(e.x, e.y)) return knopf(*o, i);
            for (size_t i = 0; i < o->flaechen.felder.size(); ++i) {
                if (o->flaechen.felder[i].enthaelt(e.x, e.y)) {
                    o->eingabe.fokus = i;
                    o->eingabe.markiert = false;
                    if (i < o->verlauf.size()) o->verlauf[i].abschliessen();
                    zeichnen(*o);
                }
            }
            break;
        }
        case A::Taste: taste(*o, e.taste); break;
        case A::Text: getippt(*o, e.taste.text); break;
    }
}

}  // namespace vx
