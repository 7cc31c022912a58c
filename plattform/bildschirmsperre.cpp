#include "plattform/bildschirmsperre.h"

#include <mutex>

namespace vx::plattform {

namespace {

struct Zustand {
    std::mutex m;
    bool test = false;
    std::optional<Sitzungslage> test_lage;
    std::function<void(bool)> beobachter;
};

Zustand& zustand() {
    static Zustand* z = new Zustand;
    return *z;
}

bool gesperrt(const std::optional<Sitzungslage>& l) { return l && l->gesperrt; }

}  // namespace

std::optional<Sitzungslage> sitzungslage_lesen() {
    Zustand& z = zustand();
    std::lock_guard lock(z.m);
    if (z.test) return z.test_lage;
    return Sitzungslage{};
}

void sperre_beobachten(std::function<void(bool)> meldung) {
    Zustand& z = zustand();
    std::lock_guard lock(z.m);
    z.beobachter = std::move(meldung);
}

void sitzungslage_test_setzen(std::optional<Sitzungslage> lage) {
    Zustand& z = zustand();
    std::function<void(bool)> melden;
    bool jetzt;
    {
        std::lock_guard lock(z.m);
        bool vorher = z.test ? gesperrt(z.test_lage) : false;
        z.test = true;
        z.test_lage = lage;
        jetzt = gesperrt(lage);
        if (jetzt != vorher) melden = z.beobachter;
    }
    if (melden) melden(jetzt);
}

void sitzungslage_test_aus() {
    Zustand& z = zustand();
    std::function<void(bool)> melden;
    {
        std::lock_guard lock(z.m);
        if (z.test && gesperrt(z.test_lage)) melden = z.beobachter;
        z.test = false;
        z.test_lage.reset();
    }
    if (melden) melden(false);
}

}  // namespace vx::plattform
