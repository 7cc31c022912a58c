// The menu bar's panels on the host side: the allow question with its
// queue, the confirmation question, and the password and device-name
// panels, wired to the host service and shown through the application's
// `TafelWege`.
#pragma once

#include <functional>

#include "host/service/dienst.h"
#include "host/ui/fragen.h"
#include "host/ui/oberflaeche.h"
#include "plattform/dispatch.h"

namespace vx::host {

// True (from any thread) once the menu bar was started and the application
// can show panels: only then may a viewer be offered the allow route.
bool tafeln_bereit();

// Main thread: the panels the status menu opens.
void passwortfenster_zeigen();
void namenfenster_zeigen();
// The confirmation question of the status menu; `antwort` gets 1 or 0.
void bestaetigung_zeigen(FrageInhalt inhalt, std::function<void(int)> antwort);
// Closes the questions and the password panel without an answer (quit).
void tafeln_schliessen();

// True once the host service started the menu bar.
bool oberflaeche_gestartet();
// The set-up the host service handed over (valid once started).
const OberflaecheVorgabe& oberflaeche_vorgabe();
// The status menu's refresh, registered once the menu bar is finished;
// until then `vx_ui_zustand_geaendert` does nothing. (An indirection, so that
// a program with panels only does not link the whole host service.)
void auffrischen_setzen(void (*auffrischen)());

// The serial queue for state reads and access actions, which may block.
dispatch::Schlange& ui_schlange();
// One line to the host log, when the service gave a log.
void ui_protokoll(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vx::host
