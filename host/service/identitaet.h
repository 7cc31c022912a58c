// The host engine's own loader of the device key file host.key, shared with
// the application; the path of the engine's files in the data folder
// (`vx_config_path`) is the base room's.
//
// host.key: 32 bytes (private key) or 64 bytes (private key, then its public
// key). This side creates the 32-byte layout; both halves read both.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/basis/hostdatei.h"


// vx_identity_load_pfad on the data folder's host.key (-1 when the folder
// cannot be found).
int vx_identity_load(uint8_t private_out[32], uint8_t public_out[32]);

// 0 loaded or created; -1 could not be created; -2 present but unreadable,
// damaged or still incomplete. A damaged file is never replaced or moved.
// The outputs are wiped on failure.
int vx_identity_load_pfad(const char* pfad, uint8_t private_out[32], uint8_t public_out[32]);

// vx_identity_load for a start: 0 loaded or created; 5 (the start's status)
// after the log line that says why not.
int host_schluessel_laden(uint8_t private_out[32], uint8_t public_out[32]);
