#include "tests/werkzeug/nachbarnetz.h"

#include <net/if.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <future>

namespace vx::test {

namespace {

// Only lo may exist where the pair is made.
bool nur_loopback() {
    struct if_nameindex* liste = ::if_nameindex();
    if (!liste) return false;
    bool nur_lo = true;
    for (auto* i = liste; i->if_index != 0; ++i)
        if (std::string(i->if_name) != "lo") nur_lo = false;
    ::if_freenameindex(liste);
    return nur_lo;
}

bool befehl(const std::string& zeile) { return std::system((zeile + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace

Nachbarnetz::Nachbarnetz() {
    if (!nur_loopback()) {
        fehler_ = "not inside a sandbox network namespace (run the tests under unshare -n)";
        return;
    }
    static std::atomic<int> zaehler{0};
    int n = zaehler++;
    name_hier_ = "vxz" + std::to_string(n) + "a";
    name_dort_ = "vxz" + std::to_string(n) + "b";

    std::promise<int> tid;
    auto tid_kommt = tid.get_future();
    faden_ = std::thread([this, &tid] {
        if (::unshare(CLONE_NEWNET) != 0) {
            tid.set_value(-1);
            return;
        }
        getrennt_ = true;
        tid.set_value(int(::syscall(SYS_gettid)));
        schleife();
    });
    tid_ = tid_kommt.get();
    if (tid_ < 0) {
        fehler_ = "unshare(CLONE_NEWNET) failed";
        return;
    }
    if (!befehl("ip link add " + name_hier_ + " type veth peer name " + name_dort_ + " netns " +
                std::to_string(tid_)) ||
        !befehl(std::string("ip addr add ") + ZUSCHAUER_ADRESSE + "/24 broadcast " + BROADCAST + " dev " +
                name_hier_) ||
        !befehl("ip link set " + name_hier_ + " up")) {
        fehler_ = "veth pair could not be set up";
        return;
    }
    bool dort_ok = false;
    ausfuehren([&] {
        dort_ok = befehl("ip link set lo up") &&
                  befehl(std::string("ip addr add ") + HOST_ADRESSE + "/24 broadcast " + BROADCAST + " dev " +
                         name_dort_) &&
                  befehl("ip link set " + name_dort_ + " up");
    });
    if (!dort_ok) fehler_ = "neighbour side could not be set up";
}

Nachbarnetz::~Nachbarnetz() {
    if (!name_hier_.empty()) befehl("ip link del " + name_hier_);
    {
        std::lock_guard lock(sperre_);
        ende_ = true;
    }
    wecker_.notify_all();
    if (faden_.joinable()) faden_.join();
}

void Nachbarnetz::ausfuehren(const std::function<void()>& arbeit) {
    if (!getrennt_) return;
    std::promise<void> fertig;
    auto erledigt = fertig.get_future();
    {
        std::lock_guard lock(sperre_);
        auftraege_.push_back([&] {
            arbeit();
            fertig.set_value();
        });
    }
    wecker_.notify_all();
    erledigt.wait();
}

void Nachbarnetz::schleife() {
    for (;;) {
        std::function<void()> auftrag;
        {
            std::unique_lock lock(sperre_);
            wecker_.wait(lock, [&] { return ende_ || !auftraege_.empty(); });
            if (auftraege_.empty()) return;
            auftrag = std::move(auftraege_.front());
            auftraege_.pop_front();
        }
        auftrag();
    }
}

}  // namespace vx::test
