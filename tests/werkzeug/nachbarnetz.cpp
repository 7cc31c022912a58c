/*
 * Runs test code in separate Linux network namespaces and joins two of them with a veth pair.
 * unshare and setns move only the calling thread, so EigenesNetz moves its caller and later moves
 * it back, while a Netzfaden keeps a thread in its namespace and feeds it work through a queue.
 * Nachbarnetz starts its threads first, then creates the pair, then addresses each end from the
 * side it lives on. Failed namespace calls are kept as an error text or a negative tid, so
 * bereit() is asked first.
 */
#include "tests/werkzeug/nachbarnetz.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>

namespace vx::test {

namespace {

// Only lo may exist where the pair is made.
bool nur_loopback() {
    struct if_nameindex* liste = ::if_nameindex();
    // An unreadable list counts as "not a sandbox", so the tests refuse to run.
    if (!liste) return false;
    bool nur_lo = true;
    for (auto* i = liste; i->if_index != 0; ++i)
        if (std::string(i->if_name) != "lo") nur_lo = false;
    ::if_freenameindex(liste);
    return nur_lo;
}

// Sets lo up in the calling thread's namespace; the error when it fails.
std::string loopback_an() {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return std::string("socket: ") + std::strerror(errno);
    ifreq r{};
    std::strncpy(r.ifr_name, "lo", IFNAMSIZ - 1);
    std::string fehler;
    if (::ioctl(s, SIOCGIFFLAGS, &r) != 0) {
        fehler = std::string("SIOCGIFFLAGS lo: ") + std::strerror(errno);
    } else {
        // The flags were read first so that adding IFF_UP keeps the others.
        r.ifr_flags = short(r.ifr_flags | IFF_UP);
        if (::ioctl(s, SIOCSIFFLAGS, &r) != 0) fehler = std::string("SIOCSIFFLAGS lo: ") + std::strerror(errno);
    }
    ::close(s);
    return fehler;
}

// The shell inherits the calling thread's namespace, so the thread that calls this decides which
// side `ip` configures.
bool befehl(const std::string& zeile) { return std::system((zeile + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace

EigenesNetz::EigenesNetz() {
    // Opened before unshare, while it still names the old namespace; /proc/self would name the
    // main thread's instead.
    vorher_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (vorher_ < 0) {
        fehler_ = std::string("/proc/thread-self/ns/net: ") + std::strerror(errno);
        return;
    }
    if (::unshare(CLONE_NEWNET) != 0) {
        fehler_ = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno) +
                  " (run the tests as root under unshare -n, or under unshare -r -n)";
        return;
    }
    fehler_ = loopback_an();
}

// Must run on the thread that built the object, since setns moves only its caller.
EigenesNetz::~EigenesNetz() {
    if (vorher_ < 0) return;
    // Only fails when the old namespace is gone, which the open descriptor prevents.
    (void)::setns(vorher_, CLONE_NEWNET);
    ::close(vorher_);
}

Netzfaden::Netzfaden() {
    std::promise<int> tid;
    auto tid_kommt = tid.get_future();
    faden_ = std::thread([this, &tid] {
        if (::unshare(CLONE_NEWNET) != 0) {
            tid.set_value(-1);
            return;
        }
        // The kernel's thread id, not the process id: `ip ... netns <id>` finds this thread's
        // namespace by it.
        tid.set_value(int(::syscall(SYS_gettid)));
        schleife();
    });
    tid_ = tid_kommt.get();
}

Netzfaden::~Netzfaden() {
    {
        std::lock_guard lock(sperre_);
        ende_ = true;
    }
    wecker_.notify_all();
    faden_.join();
}

// The job may hold references to locals because this call waits for it. Calling it from the thread
// itself would wait for ever, and an exception from `arbeit` would end the program. Does nothing
// when the thread is not ready.
void Netzfaden::ausfuehren(const std::function<void()>& arbeit) {
    if (!bereit()) return;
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

void Netzfaden::schleife() {
    for (;;) {
        std::function<void()> auftrag;
        {
            std::unique_lock lock(sperre_);
            wecker_.wait(lock, [&] { return ende_ || !auftraege_.empty(); });
            // Empty after the wait means ende_ is set; work still queued is finished first.
            if (auftraege_.empty()) return;
            auftrag = std::move(auftraege_.front());
            auftraege_.pop_front();
        }
        auftrag();
    }
}

Nachbarnetz::Nachbarnetz(bool eigenes_hier) {
    if (eigenes_hier) {
        hier_ = std::make_unique<Netzfaden>();
        if (!hier_->bereit()) {
            fehler_ = "unshare(CLONE_NEWNET) failed";
            return;
        }
    } else if (!nur_loopback()) {
        fehler_ = "not inside a sandbox network namespace (run the tests under unshare -n)";
        return;
    }
    dort_ = std::make_unique<Netzfaden>();
    if (!dort_->bereit()) {
        fehler_ = "unshare(CLONE_NEWNET) failed";
        return;
    }
    // Names unique within the sandbox, for runs in parallel.
    static std::atomic<int> zaehler{0};
    // Process 123456 with counter 2 gives "vz23456x2a" and "vz23456x2b"; at most 11 characters,
    // below the kernel's limit of 15.
    const std::string n = std::to_string(::getpid() % 100000) + "x" + std::to_string(zaehler++ % 100);
    name_hier_ = "vz" + n + "a";
    name_dort_ = "vz" + n + "b";

    bool hier_ok = false;
    hier([&] {
        hier_ok = (!hier_ || befehl("ip link set lo up")) &&
                  befehl("ip link add " + name_hier_ + " type veth peer name " + name_dort_ + " netns " +
                         std::to_string(dort_->tid())) &&
                  befehl(std::string("ip addr add ") + ZUSCHAUER_ADRESSE + "/24 broadcast " + BROADCAST + " dev " +
                         name_hier_) &&
                  befehl("ip link set " + name_hier_ + " up");
    });
    if (!hier_ok) {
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
    // Deleting one end removes its peer too. This needs hier_ alive, so it comes before the
    // threads are joined.
    if (!name_hier_.empty()) hier([&] { befehl("ip link del " + name_hier_); });
    dort_.reset();
    hier_.reset();
}

void Nachbarnetz::ausfuehren(const std::function<void()>& arbeit) {
    if (dort_) dort_->ausfuehren(arbeit);
}

void Nachbarnetz::hier(const std::function<void()>& arbeit) {
    if (hier_)
        hier_->ausfuehren(arbeit);
    else
        arbeit();
}

}  // namespace vx::test
