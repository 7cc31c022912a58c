// The host engine's flat interface: every exported vx_ function, by area.
// The application includes this header only; the engine never calls the
// application but through the callbacks of `AppVorgabe`.
#pragma once

#include "host/service/dienst.h"       // set-up, sharing lifecycle, state queries
#include "host/service/namen.h"        // device and computer name
#include "host/service/identitaet.h"   // data folder, host.key
#include "host/service/kanal.h"        // Noise responder and record channel
#include "host/service/vorstellung.h"  // device IDs, names, introduction and announcement records
#include "host/service/zugang.h"       // access messages, phase slots, password proof
#include "host/service/drossel.h"      // throttling of failed attempts
#include "host/service/anfragen.h"     // allow requests
#include "host/service/geraete.h"      // known devices
#include "host/service/passwort.h"     // access password, host instance lock
#include "host/service/werkzeug.h"     // the capture tool
#include "host/ui/tafeln.h"          // the host's panels, drawn by the application
