// The host's panels (the allow question, confirmations, the password and
// device-name panels) as descriptions: the host decides what a panel says
// and does, the application draws it in a small window of its own with its
// fonts and reports clicks back. Everything here runs on the main thread.
#pragma once

#include <cstdint>

extern "C" {

// Which panel.
inline constexpr int32_t TAFEL_ZULASSEN = 0;
inline constexpr int32_t TAFEL_BESTAETIGEN = 1;
inline constexpr int32_t TAFEL_PASSWORT = 2;
inline constexpr int32_t TAFEL_NAME = 3;
inline constexpr int32_t TAFEL_ANZAHL = 4;

// What an element of the panel's column is.
inline constexpr int32_t TAFEL_TEXT = 0;         // wrapping label
inline constexpr int32_t TAFEL_CODE = 1;         // one line in larger, semibold digits
inline constexpr int32_t TAFEL_FELD = 2;         // text field; `text` is its starting content
inline constexpr int32_t TAFEL_GEHEIMFELD = 3;   // text field that shows dots
inline constexpr int32_t TAFEL_HINWEIS = 4;      // label in the secondary colour
inline constexpr int32_t TAFEL_FEHLER = 5;       // label in red

// Keys a button answers to.
inline constexpr int32_t TAFEL_TASTE_KEINE = 0;
inline constexpr int32_t TAFEL_TASTE_EINGABE = 1;
inline constexpr int32_t TAFEL_TASTE_ESCAPE = 2;

struct TafelElement {
    int32_t art;
    const char* text;      // UTF-8; never null
    int32_t abstand_nach;  // extra points below it
};

struct TafelKnopf {
    const char* text;
    int32_t aktiv;
    int32_t taste;
    int32_t zerstoererisch;
};

// One state of a panel. A new `runde` is a new showing (fields start from
// their elements' texts); the same `runde` again updates the panel in place
// and keeps what was typed.
struct TafelBild {
    int32_t tafel;
    uint64_t runde;
    const char* titel;
    int32_t breite;        // points of the column, insets excluded
    int32_t abstand;       // points between the column's elements
    int32_t schwebend;     // above other windows, on every workspace
    int32_t fokus_nehmen;  // take the keyboard focus when shown
    int32_t felder_aktiv;  // the fields accept typing
    const TafelElement* elemente;
    int32_t element_anzahl;
    const TafelKnopf* knoepfe;  // left to right, at the trailing edge
    int32_t knopf_anzahl;
};

// The application's side, registered once its window loop runs.
struct TafelWege {
    void* kontext;
    void (*zeigen)(void* kontext, const TafelBild* bild);
    void (*schliessen)(void* kontext, int32_t tafel);
};

}  // extern "C"

// Null unregisters (the application's loop ends); open panels are forgotten.
void vx_tafeln_setzen(const TafelWege* wege);
// A button of showing `runde` was pressed (or its key): `knopf` is its index;
// `felder` are the panel's field texts in element order. Stale showings are
// ignored.
void vx_tafel_knopf(int32_t tafel, uint64_t runde, int32_t knopf, const char* const* felder, int32_t feld_anzahl);
// The panel's close button.
void vx_tafel_geschlossen(int32_t tafel, uint64_t runde);
// The program quits: the questions and the password panel close without an
// answer, before the host says goodbye.
void vx_tafeln_schliessen();
// Builds a sample of the panel in a language, as the screenshot mode draws
// it, and hands it to `aus`; -1 for an unknown panel or language. Sets the
// native language.
int vx_tafel_beispiel(int32_t tafel, const char* sprachcode, int32_t variante,
                      void (*aus)(void* kontext, const TafelBild* bild), void* kontext);
