/*
 * Answers the two permission queries from process-wide atomics that start at -1. Only 0 counts as
 * missing, so -1 and 1 both read as granted. Requests of either kind just raise one shared
 * counter.
 */
#include "plattform/freigaben.h"

#include <atomic>

namespace vx::plattform {

namespace {
std::atomic<int> g_aufnahme{-1};
std::atomic<int> g_bedienung{-1};
std::atomic<int> g_anfragen{0};
}  // namespace

bool bildschirmaufnahme_erlaubt() { return g_aufnahme.load() != 0; }
void bildschirmaufnahme_anfragen() { g_anfragen.fetch_add(1); }
bool bedienungshilfen_erlaubt() { return g_bedienung.load() != 0; }
void bedienungshilfen_anfragen() { g_anfragen.fetch_add(1); }

void freigaben_test_setzen(int bildschirmaufnahme, int bedienungshilfen) {
    g_aufnahme.store(bildschirmaufnahme);
    g_bedienung.store(bedienungshilfen);
}

int freigaben_anfragen_zaehler() { return g_anfragen.load(); }

}  // namespace vx::plattform
