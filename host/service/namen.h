// The names the host shows to viewers: the device name the user set (empty:
// none) and the computer name, both cleaned to at most 40 bytes and kept
// under the device-name lock.
#pragma once

#include <cstddef>
#include <string>

namespace vx::host {

// The set device name when there is one, else the computer name.
std::string geraetename_wirksam();
// The computer name: read on first use, again when `neu` is set.
std::string rechnername_lesen(bool neu = false);

}  // namespace vx::host

// Sets the device name (UTF-8; null or empty: none, the computer name shows).
void vx_dienst_name_setzen(const char* name);
// The name shown to viewers, and the computer name, snprintf-style; 0.
int vx_zustand_geraetename(char* puffer, size_t groesse);
int vx_zustand_rechnername(char* puffer, size_t groesse);
