#include "src/steuerung/menueleiste.h"

#include "src/kern/geraetename.h"
#include "src/kern/protokoll.h"
#include "src/steuerung/app.h"
#include "src/steuerung/ereignisse.h"

namespace vx {

extern "C" {

void oeffnen_rueckruf() { menue_wahl_melden(MenueWahl{MenueBefehl{MenueBefehl::Art::Oeffnen, {}}}); }

void menue_wahl_rueckruf(int wahl_code, const char*) {
    protokoll_schreiben(0, "Menueleiste: Wahl " + std::to_string(wahl_code) + " - in diesem Build ohne Menueleiste");
}

int name_pruefen_rueckruf(const char* name) {
    if (name == nullptr) return 0;
    return geraetename_pruefen(name).art == NamePruefung::Art::Ungueltig ||
                   geraetename_pruefen(name).art == NamePruefung::Art::ZuLang
               ? 1
               : 0;
}

}  // extern "C"

void menueleiste_auffrischen(App&) {}

bool menueleiste_hinweis_zeigen(App&, const std::string&) { return false; }

}  // namespace vx
