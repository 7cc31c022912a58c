// What the viewer chose for each host's stream: kept per host in the
// settings, loaded into the input channel when a session with that host
// begins, and changes collected into one settings message for the host.
#pragma once

#include <optional>
#include <string>

#include "src/steuerung/app.h"
#include "src/verbindung/wuensche.h"

namespace vx {

// One change of the stream settings into the bundle; the session's sound
// flag follows the record.
void stromeinstellungen_buendeln(App& app, const Stromeinstellungen& satz, Buendelart art);

// The Picture tab's per-host switches: HDR (on: automatic, off: always
// SDR), HDR brightness as on the host, and whether the host may adapt its
// resolution to this window's monitor. Each is set in the session, logged,
// stored for the host (when it has an entry or has announced its stream
// settings); HDR and resolution are reported to the host at once.
enum class Hostschalter : uint8_t { Hdr, HdrHelligkeit, Aufloesung };
void hostschalter_setzen(App& app, Hostschalter art, bool wert);

// The codec chosen by hand for the host of this session (a candidate
// number), or the return to the host's own choice (none): logged and kept
// in the host's entry, which the next start introduces itself with.
void codecwahl_setzen(App& app, std::optional<uint8_t> kandidat);

// Stores the host's entry in the settings and puts its rate memory into
// the session, which the next session with the host starts with.
void host_einstellung_setzen(App& app, const std::string& host, const HostEinstellungen& eintrag);

// One loop step: when the session's host changes, a bundle still pending
// for the old host is stored for it and the new host's stored settings are
// loaded and sent at once; a due bundle is sent and what was sent stored.
// True when a new session's host was taken on in this step.
bool hosteinstellungen_pflegen(App& app, Augenblick jetzt);

// The stream settings the menu shows, given those in force at the host:
// a change not yet sent; else the settings last sent while they differ
// from the host's (or the host reported none) and are less than 2.5 s old;
// else the host's. Shown values equal to the host's carry the automatic
// data rate the viewer wishes for this host, which a host that cannot
// adjust its rate reports as off. None before anything is known.
std::optional<Stromeinstellungen> anzuzeigende_stromwerte(const Stromblock& b,
                                                          const std::optional<Stromeinstellungen>& in_kraft,
                                                          Augenblick jetzt);
// The same, read under the input channel's lock.
std::optional<Stromeinstellungen> stromwunsch_lesen(App& app, const std::optional<Stromeinstellungen>& in_kraft,
                                                    Augenblick jetzt);

}  // namespace vx
