// The host engine's flat interface: every exported vx_ function, by area.
// The application includes this header only; the engine never calls the
// application but through the callbacks of `AppVorgabe`.
#pragma once

#include "host/service/dienst.h"       // set-up, sharing lifecycle, state queries
#include "host/service/namen.h"        // device and computer name
#include "host/service/zugang.h"       // access messages, phase slots, password proof
#include "host/service/werkzeug.h"     // the capture tool
#include "host/ui/tafeln.h"          // the host's panels, drawn by the application
