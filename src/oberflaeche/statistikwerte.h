// What the page frame gathers for the statistics panel: copied out of the
// session state under its lock (one group at a time) and out of the
// window's own figures, so the panel draws from private copies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/kern/einstellungen.h"
#include "src/oberflaeche/statistiktafel.h"
#include "src/oberflaeche/texte.h"
#include "src/verbindung/bildtakt.h"
#include "src/verbindung/sitzungsstand.h"

namespace vx {

// The window's own figures, kept by its once-a-second statistics.
struct Fensterwerte {
    std::vector<float> fps_verlauf;     // oldest first
    std::vector<float> latenz_verlauf;  // ms, oldest first
    float fps = 0;
    std::string anzeigestand;
    std::optional<Taktschnappschuss> takt;       // absent before the first period
    std::optional<double> letzte_abweichung_us;  // of the last period that had samples
    std::optional<float> monitor_hz;
    uint64_t nicht_bereit = 0;
    float client_cpu = 0;
    float anzeigezeit_ms = 0;  // decoded picture to the screen
    bool hdr_aktiv = false;    // the window shows an HDR stream in HDR
    uint8_t anzeige_in_gebrauch = 0;  // the drawing path in use, as an AnzeigeWahl
};

// The candidate number of the running stream: the host's report, else the
// first candidate whose family and format flags match the stream.
std::optional<uint8_t> strom_kandidat(std::optional<uint8_t> gemeldet, const std::optional<Strombeschreibung>& strom,
                                      const std::vector<KandidatEintrag>& kandidaten);

// The session's colour path and the host's HDR reason byte: (1, 7) before
// the stream's information came; else 0 when it carries no colour
// description (a host of the first version), 1 for an SDR transfer, and
// for PQ 2 while the window shows it as HDR or 3 when it is tone-mapped to
// SDR.
HdrLage hdr_lage(const std::optional<Strombeschreibung>& strom, bool hdr_aktiv);

// The pacing row's text; none while the window holds no pacing state.
std::optional<std::string> bildtakt_text(const Fensterwerte& f, bool spielmodus, const Sprache& sprache);

// Everything the panel shows; takes the session lock for each group.
Statistikeingaben statistik_sammeln(Sitzungsstand* sitzung, const Einstellungen& einstellungen,
                                    const Fensterwerte& fenster, const Sprache& sprache);

}  // namespace vx
