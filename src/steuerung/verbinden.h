// Connect, target resolution and disconnect: the application's side of the
// hand-over to the connection supervisor, which starts a session within
// 200 ms of finding a target in `Sitzungsstand`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "src/verbindung/meldung.h"

namespace vx {

struct App;
struct Sitzungsstand;

struct Verbindungsziel {
    std::string adresse;
    std::optional<std::string> name;
    std::optional<uint32_t> geraete_id;
};

struct AktuellesZiel {
    std::string adresse;
    std::optional<uint32_t> geraete_id;
};

// `ziel_vergleichen`'s result.
enum class Zielvergleich : uint8_t { Nichts = 0, SchonVerbunden = 1, Verbinden = 2, Neuverbinden = 3 };

// Same length, ASCII letters compared without case.
bool adressen_gleich(std::string_view a, std::string_view b);

Zielvergleich ziel_vergleichen(const std::optional<AktuellesZiel>& aktuell, std::string_view text,
                               std::optional<uint32_t> id);
std::optional<AktuellesZiel> aktuelles_ziel(App& app);

void verbindung_starten(App& app, const Verbindungsziel& ziel);
void verbinden_mit_eingabe(App& app, std::string text);

enum class Zielwunsch : uint8_t { NurFenster, Text, Beenden };
void ziel_oeffnen(App& app, Zielwunsch wunsch, const std::string& text = {});

std::variant<Verbindungsziel, Meldung> ziel_aufloesen(App& app, std::string_view text, std::optional<uint32_t> id);
std::optional<uint32_t> host_id_zur_adresse(App& app, std::string_view text);
// The name of the first discovered host whose address, written out, is the
// text with the default port (ASCII letters without case); empty when none.
std::string host_eintrag_finden(App& app, std::string_view text);

void trennen(App& app, bool herunterfahren);
void bekannte_hosts_laden(App& app, bool erzwingen);
std::optional<uint32_t> eigene_id(App& app);

// Logs the message's log text, then makes it the session's status message.
void statusmeldung_setzen(Sitzungsstand& sitzung, Meldung meldung);

}  // namespace vx
