// The terms of use the first-start wizard shows. Their bytes make the terms
// version, so any change here brings the wizard back on the next start.
#include "src/kern/erststart.h"

namespace vx {

namespace {

// A raw string: line breaks and blank lines are part of the text, and backslashes are not escapes.
// The text starts right after the opening parenthesis so that it has no empty first line. A
// closing parenthesis directly followed by a double quote would end the literal early, so the
// wording must avoid that pair. The data folder in section 4 is plain text and not taken from the
// code that determines the folder; if the location changes, both languages need editing by hand.
constexpr std::string_view BEDINGUNGEN_DE = R"(Nutzungsbedingungen für Vexandrial
Stand: Dezember 2026

1. Was Vexandrial tut
Vexandrial zeigt den Bildschirm eines Computers (des Hosts) auf einem anderen Computer (dem Betrachter) und schickt Maus und Tastatur des Betrachters zurück an den Host. Es kann außerdem Ton, die Zwischenablage und Dateien zwischen beiden übertragen.

2. Netzwerk
Vexandrial verbindet deine Computer direkt miteinander, im lokalen Netz oder über eine Adresse, die du eingibst. Es gibt keinen Server dazwischen, und nichts wird an die Hersteller gesendet. Solange die Freigabe eingeschaltet ist, meldet dieser Computer alle paar Sekunden seinen Namen und seine Geräte-ID im lokalen Netz, damit Betrachter in der Nähe ihn finden. Verbindungen sind durchgehend verschlüsselt; mit dem Vergleichscode prüfst du, dass du mit dem richtigen Computer verbunden bist.

3. Bildschirm und Eingaben
Solange ein Betrachter verbunden ist, sieht er alles auf dem geteilten Bildschirm, auch Fenster, Mitteilungen und eingetippte Texte. Er kann die Maus bewegen und auf diesem Computer tippen. Verbinden können sich nur Geräte, die das Zugangspasswort kennen oder die jemand an diesem Computer zugelassen hat; du kannst sie jederzeit wieder entfernen.

4. Was gespeichert wird
Vexandrial legt seine Einstellungen, die Liste bekannter Computer, seinen Schlüssel und ein Protokoll im Datenordner auf diesem Computer ab (~/.local/share/Vexandrial). Bild und Ton werden nicht aufgezeichnet.

5. Deine Verantwortung
Teile deinen Bildschirm nur mit Menschen, denen du vertraust, und verbinde dich nur mit Computern, die du steuern darfst. Halte das Zugangspasswort geheim.

6. Keine Gewähr
Vexandrial wird so bereitgestellt, wie es ist, ohne jede Gewähr. Soweit das Gesetz es erlaubt, haften die Hersteller nicht für Schäden durch seine Nutzung.

7. Änderungen
Ändern sich diese Bedingungen, fragt Vexandrial beim nächsten Start erneut nach deiner Zustimmung.
)";

// Carries the same seven numbered sections in the same order as the German text. Nothing in the
// code ties the two together, so a change of meaning in one has to be made in the other by hand,
// including the line under the title that states the version.
constexpr std::string_view BEDINGUNGEN_EN = R"(Terms of use for Vexandrial
Version of December 2026

1. What Vexandrial does
Vexandrial shows the screen of one computer (the host) on another computer (the viewer) and sends the viewer's mouse and keyboard input back to the host. It can also carry sound, the clipboard and files between the two.

2. Network
Vexandrial connects your computers directly, on the local network or through an address you type. There is no server in between, and nothing is sent to its makers. While sharing is on, this computer announces its name and device ID on the local network every few seconds, so that viewers nearby can find it. Connections are encrypted end to end; the comparison code lets you check that you are connected to the right computer.

3. Screen and input
While a viewer is connected, it sees everything on the shared screen, including windows, notifications and text you type. It can move the mouse and type on this computer. Only devices that know the access password, or that someone at this computer allowed, can connect; you can remove them at any time.

4. What is stored
Vexandrial keeps its settings, the list of known computers, its key and a log in its data folder on this computer (~/.local/share/Vexandrial). The picture and the sound are not recorded.

5. Your responsibility
Share your screen only with people you trust, and connect only to computers you are allowed to control. Keep the access password secret.

6. No warranty
Vexandrial is provided as it is, without any warranty. As far as the law allows, its makers are not liable for damage caused by its use.

7. Changes
When these terms change, Vexandrial asks for your agreement again at the next start.
)";

}  // namespace

// There are only two texts, so a caller with any language other than German passes false and gets
// English. The view points into a string literal, which lives as long as the program: the caller
// may keep it without copying and has nothing to free.
std::string_view bedingungen_dokument(bool deutsch) { return deutsch ? BEDINGUNGEN_DE : BEDINGUNGEN_EN; }

}  // namespace vx
