/*
 * Keeps the name set by the user and a cached computer name, and picks the one to show. Names from
 * either source pass through the same cleaning before they are stored. One mutex guards both, so
 * the helper that fills the cache expects it held, and the public functions take it once and
 * return copies.
 */
#include "host/service/namen.h"

#include <cstdio>
#include <mutex>

#include "draht/draht.h"
#include "host/ui/oberflaeche.h"
#include "host/basis/protokoll.h"
#include "host/service/vorstellung.h"
#include "plattform/rechnername.h"

namespace vx::host {

namespace {

struct Namen {
    std::mutex sperre;
    std::string gesetzt;
    std::string rechner;
    bool rechner_gelesen = false;
};

Namen& namen() {
    static Namen* n = new Namen;
    return *n;
}

std::string roh_saeubern(const std::string& roh) {
    char puffer[draht::NAME_MAX_BYTES + 1];
    size_t n = vx_zugang_name_saeubern(roh.data(), roh.size(), puffer, draht::NAME_MAX_BYTES);
    return std::string(puffer, n);
}

// The system's display name comes first, cut to 1023 bytes before cleaning; the hostname is read
// only when that name is empty.
std::string rechnername_vom_system() {
    std::string roh = plattform::schoener_rechnername().value_or("");
    if (roh.size() > 1023) roh.resize(1023);
    if (roh.empty()) roh = plattform::hostname_lesen().value_or("");
    return roh_saeubern(roh);
}

// Device-name lock held.
std::string rechner_gesperrt(Namen& n, bool neu) {
    // The flag, not an empty string, marks the cache as filled, so a computer name that came out
    // empty is not read again on every call.
    if (neu || !n.rechner_gelesen) {
        n.rechner = rechnername_vom_system();
        n.rechner_gelesen = true;
    }
    return n.rechner;
}

int text_kopieren(const std::string& text, char* puffer, size_t groesse) {
    if (puffer != nullptr && groesse > 0) std::snprintf(puffer, groesse, "%s", text.c_str());
    return 0;
}

}  // namespace

std::string rechnername_lesen(bool neu) {
    Namen& n = namen();
    std::lock_guard lock(n.sperre);
    return rechner_gesperrt(n, neu);
}

std::string geraetename_wirksam() {
    Namen& n = namen();
    std::lock_guard lock(n.sperre);
    return n.gesetzt.empty() ? rechner_gesperrt(n, false) : n.gesetzt;
}

}  // namespace vx::host

void vx_dienst_name_setzen(const char* name) {
    using namespace vx::host;
    std::string neu = name != nullptr && name[0] != '\0' ? roh_saeubern(name) : std::string();
    std::string wirksam;
    {
        Namen& n = namen();
        std::lock_guard lock(n.sperre);
        // Compared after cleaning, so input that cleans to the stored name causes no log line and
        // no refresh.
        if (neu == n.gesetzt) return;
        n.gesetzt = neu;
        wirksam = neu.empty() ? rechner_gesperrt(n, false) : neu;
    }
    // The lock is free again here: the name getters take the same non-recursive mutex, so a
    // refresh that reads the name would otherwise block.
    protokoll_zeile("Geraetename: \"%s\"%s", wirksam.c_str(), neu.empty() ? " (Rechnername)" : "");
    vx_ui_zustand_geaendert();
}

int vx_zustand_geraetename(char* puffer, size_t groesse) {
    return vx::host::text_kopieren(vx::host::geraetename_wirksam(), puffer, groesse);
}

int vx_zustand_rechnername(char* puffer, size_t groesse) {
    return vx::host::text_kopieren(vx::host::rechnername_lesen(), puffer, groesse);
}
