/*
 * Holds the state shared by sending and receiving behind one mutex: the transport hooks, the two
 * queues and an optional receive base. Setup fills in the hooks and starts the queues; until then
 * the queue getters return null and log lines go to standard output. Hooks are handed out as
 * copies, so they run without the mutex held.
 */
#include "host/transfer/wege.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>

#include "host/basis/hostdatei.h"
#include "plattform/prozess.h"

namespace vx::host::transfer {

namespace {

struct Gemeinsam {
    std::mutex sperre;
    DateiWege wege;
    std::unique_ptr<dispatch::Schlange> empfang;
    std::unique_ptr<dispatch::Schlange> senden;
    std::string basis;
};

Gemeinsam& gemeinsam() {
    static Gemeinsam* g = new Gemeinsam;  // lives as long as the queues' threads
    return *g;
}

}  // namespace

DateiWege wege() {
    std::lock_guard lock(gemeinsam().sperre);
    return gemeinsam().wege;
}

// Null before setup. Afterwards the raw pointer stays valid, because a queue is never replaced
// once created and its holder is never deleted.
dispatch::Schlange* empfangsschlange() {
    std::lock_guard lock(gemeinsam().sperre);
    return gemeinsam().empfang.get();
}

dispatch::Schlange* sendeschlange() {
    std::lock_guard lock(gemeinsam().sperre);
    return gemeinsam().senden.get();
}

// Cuts a line after 2047 characters. It takes the mutex through wege(), and std::mutex is not
// recursive, so a caller must not hold it.
void dateien_protokoll(const char* format, ...) {
    char zeile[2048];
    va_list a;
    va_start(a, format);
    std::vsnprintf(zeile, sizeof zeile, format, a);
    va_end(a);
    DateiWege w = wege();
    if (w.zeile) {
        w.zeile(zeile);
    } else {
        std::printf("%s\n", zeile);
        std::fflush(stdout);
    }
}

uint64_t monoton_ms() {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

uint64_t wand_ms() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // A wall clock set before 1970 gives a negative count, which would wrap to a huge unsigned
    // number; it becomes 0.
    return ms < 0 ? 0 : uint64_t(ms);
}

}  // namespace vx::host::transfer

using namespace vx::host::transfer;

void vx_dateien_einrichten(const DateiWege* w) {
    auto& g = gemeinsam();
    std::lock_guard lock(g.sperre);
    if (w) g.wege = *w;
    // Both file threads work below capture and encoding: a transfer must
    // not take the processor from the pictures of the session.
    auto nachrang = [](const char* rolle) {
        return [rolle] {
            if (const int fehler = vx::faden_nachrang_geben())
                dateien_protokoll("Dateien: %s ohne Nachrang (setpriority: %d)", rolle, fehler);
        };
    };
    // Calling setup again can swap the hooks but keeps the existing queues. The priority job may
    // log, which takes the mutex held here, so it has to run on the queue's thread and not inline.
    if (!g.empfang) {
        g.empfang = std::make_unique<vx::dispatch::Schlange>("local.vexandrial.dateien-empfang");
        g.empfang->asynchron(nachrang("Empfaenger"));
    }
    if (!g.senden) {
        g.senden = std::make_unique<vx::dispatch::Schlange>("local.vexandrial.dateien-senden");
        g.senden->asynchron(nachrang("Sender"));
    }
}

std::string vx_dateien_basis() {
    {
        std::lock_guard lock(gemeinsam().sperre);
        // Setting an empty base brings back the data folder.
        if (!gemeinsam().basis.empty()) return gemeinsam().basis;
    }
    char pfad[4096];
    if (vx_config_path("Vexandrial-Host-Ablage", pfad, sizeof pfad) != 0) return {};
    return pfad;
}

void vx_dateien_basis_setzen(std::string basis) {
    std::lock_guard lock(gemeinsam().sperre);
    gemeinsam().basis = std::move(basis);
}
