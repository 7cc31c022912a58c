/*
 * Edits UTF-8 text by whole characters while the limits count bytes. Typed and pasted input passes
 * through one decoder that drops control characters, and the password caret counts characters,
 * which are converted to byte offsets just before an insertion or erasure. Submitting or
 * cancelling places an answer in the session under its lock.
 */
#include "src/steuerung/textfelder.h"

#include "src/oberflaeche/ui_text.h"
#include "src/steuerung/app.h"
#include "src/steuerung/verbinden.h"

namespace vx {

namespace {
// Bytes the character takes once encoded, needed to test the limit before appending: U+20AC takes
// 3.
size_t utf8_laenge(char32_t z) {
    if (z < 0x80) return 1;
    if (z < 0x800) return 2;
    if (z < 0x10000) return 3;
    return 4;
}
std::string als_utf8(char32_t z) { return zeichen_schreiben(std::u32string_view(&z, 1)); }

// Decodes one character at `stelle` (U+FFFD for an invalid sequence, which
// consumes one byte) and advances.
char32_t zeichen_an(std::string_view text, size_t& stelle) {
    const auto b0 = static_cast<unsigned char>(text[stelle]);
    // The lead byte gives the length: 0xC3 >> 5 is 0x6, so 2 bytes; 0xE2 >> 4 is 0xE, so 3. A
    // continuation byte such as 0x82 matches none and yields 0. The caller must keep `stelle`
    // below the text's size.
    size_t n = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    // A sequence cut off by the end is consumed byte by byte: a final E2 82 reads as two U+FFFD.
    if (n == 0 || stelle + n > text.size()) {
        ++stelle;
        return U'\uFFFD';
    }
    const std::u32string z = zeichen_lesen(text.substr(stelle, n));
    // Stepping over the lead byte alone keeps a valid character that follows a broken sequence.
    if (z.size() != 1) {
        ++stelle;
        return U'\uFFFD';
    }
    stelle += n;
    return z[0];
}
}  // namespace

bool ist_feld_steuerzeichen(char32_t z) { return z < 32 || (z >= 127 && z <= 159); }

bool befehlstaste(uint32_t modifikatoren) {
    return (modifikatoren & (fensterschale::MOD_SUPER | fensterschale::MOD_CTRL)) != 0;
}

std::optional<char32_t> naechstes_druckzeichen(std::string_view text, size_t& stelle) {
    while (stelle < text.size()) {
        const char32_t z = zeichen_an(text, stelle);
        if (!ist_feld_steuerzeichen(z)) return z;
    }
    return std::nullopt;
}

// In "aéb" character 2 starts at byte 3, since é takes two bytes.
size_t zeichen_versatz(std::string_view text, size_t n) {
    size_t stelle = 0;
    for (size_t i = 0; i < n && stelle < text.size(); ++i) zeichen_an(text, stelle);
    return stelle;
}

// Counts with the same decoder as zeichen_versatz, so counts and offsets agree for invalid bytes
// too.
size_t zeichen_zahl(std::string_view text) {
    size_t stelle = 0, n = 0;
    while (stelle < text.size()) {
        zeichen_an(text, stelle);
        ++n;
    }
    return n;
}

void adresse_tippen(std::string& adresse, std::string_view text) {
    size_t stelle = 0;
    while (auto z = naechstes_druckzeichen(text, stelle)) {
        // Tests the size before the character: at 63 bytes a three-byte character still goes in
        // and makes 66. Pasting refuses it there.
        if (adresse.size() >= ADRESSE_GRENZE) return;
        adresse += als_utf8(*z);
    }
}

void adresse_einfuegen(std::string& adresse, std::string_view text) {
    size_t stelle = 0;
    while (auto z = naechstes_druckzeichen(text, stelle)) {
        if (adresse.size() + utf8_laenge(*z) > ADRESSE_GRENZE) return;
        adresse += als_utf8(*z);
    }
}

void adresse_rueckschritt(std::string& adresse) {
    const size_t n = zeichen_zahl(adresse);
    if (n > 0) adresse.resize(zeichen_versatz(adresse, n - 1));
}

void passwortfeld_einfuegen(std::string& text, size_t& marke, std::string_view bytes) {
    size_t stelle = 0;
    while (auto z = naechstes_druckzeichen(bytes, stelle)) {
        const std::string teil = als_utf8(*z);
        // Tested before the insertion, so a character is never split at the limit.
        if (text.size() + teil.size() > PASSWORT_GRENZE) return;
        // The offset is computed anew on each pass because the caret and the text have both moved
        // on.
        text.insert(zeichen_versatz(text, marke), teil);
        ++marke;
    }
}

std::optional<std::string> ablage_text_lesen() {
    auto text = fensterschale::ablage_text_lesen();
    // An oversized clipboard is dropped whole, not shortened. The limit applies to the raw bytes;
    // the result can be longer, as one invalid byte becomes the three bytes of U+FFFD.
    if (!text || text->empty() || text->size() > ABLAGE_GRENZE) return std::nullopt;
    // Invalid sequences become U+FFFD.
    return zeichen_schreiben(zeichen_lesen(*text));
}

bool passwortfeld_aktiv(Sitzungsstand& sitzung, Seite seite) {
    if (seite != Seite::Sitzung) return false;
    std::lock_guard lock(sitzung.sperre);
    return sitzung.zugangsfrage.has_value();
}

void passwortfeld_bearbeiten(App& app, const fensterschale::Taste& taste) {
    using N = fensterschale::Tastenname;
    if (!taste.gedrueckt) return;
    std::string& text = app.ui.passwort;
    size_t& marke = app.ui.schreibmarke;
    const size_t zahl = zeichen_zahl(text);
    // The text may have become shorter since the last key; the cases below rely on a caret between
    // 0 and the character count.
    marke = std::min(marke, zahl);
    switch (taste.name) {
        case N::V:
            // The shortcut is used up even when the clipboard gives nothing; a plain V goes on to
            // the text input below.
            if (befehlstaste(taste.modifikatoren)) {
                if (auto neu = ablage_text_lesen()) passwortfeld_einfuegen(app.ui.passwort, marke, *neu);
                return;
            }
            break;
        case N::Rueckschritt:
            if (marke > 0) {
                // With "aé" and the caret at 2 this erases from byte 1 to byte 3, the whole é.
                const size_t von = zeichen_versatz(text, marke - 1);
                text.erase(von, zeichen_versatz(text, marke) - von);
                --marke;
            }
            return;
        case N::Entfernen:
            if (marke < zahl) {
                const size_t von = zeichen_versatz(text, marke);
                text.erase(von, zeichen_versatz(text, marke + 1) - von);
            }
            return;
        case N::Eingabe:
        case N::ZiffernEingabe: passwort_abschicken(app); return;
        case N::Escape: passwort_abbrechen(app); return;
        case N::Pos1: marke = 0; return;
        case N::Ende: marke = zahl; return;
        case N::Links: marke = marke > 0 ? marke - 1 : 0; return;
        case N::Rechts: marke = std::min(marke + 1, zahl); return;
        default: break;
    }
    if (befehlstaste(taste.modifikatoren) || taste.text.empty()) return;
    passwortfeld_einfuegen(text, marke, taste.text);
}

void passwort_abschicken(App& app) {
    std::lock_guard lock(app.sitzung->sperre);
    auto& frage = app.sitzung->zugangsfrage;
    // An empty password, or one entered while the last is still being checked, is not sent.
    if (!frage || app.ui.passwort.empty() || frage->phase == Zugangsschritt::Pruefung) return;
    // Until the waiting time is over the submission is ignored and the typed text stays in the
    // field.
    if (frage->frist && std::chrono::steady_clock::now() < *frage->frist) return;
    app.sitzung->zugangsantwort = Zugangsantwort::passwort(app.ui.passwort);
}

void passwortfeld_leeren(App& app) {
    app.ui.passwort.clear();
    app.ui.schreibmarke = 0;
    app.ui.passwort_zeigen = false;
    // The next request starts afresh: its first attempt number is no change.
    app.ui.gemerkter_versuch.reset();
}

void passwort_abbrechen(App& app) {
    {
        std::lock_guard lock(app.sitzung->sperre);
        app.sitzung->zugangsantwort = Zugangsantwort::abbrechen();
    }
    // The lock has ended with the block above, so the disconnect runs without it.
    trennen(app, false);
}

}  // namespace vx
