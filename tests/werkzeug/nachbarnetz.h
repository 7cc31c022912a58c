// A neighbouring network for LAN tests: a network namespace of its own,
// owned by one thread of the test, joined by a veth pair to this side
// (10.213.0.1/24 here, 10.213.0.2/24 there). Code handed to `ausfuehren`
// runs on that thread; threads it starts live in the neighbour namespace
// too.
//
// "Here" is the test's own namespace by default, which must be a sandbox
// (no interface but lo), so no test can touch a real network. With
// `eigenes_hier` this side gets a private namespace as well (code for it
// goes through `hier`): then tests running in parallel in one sandbox share
// no interface, address or port.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vx::test {

// A thread in a network namespace of its own that runs handed-in work.
class Netzfaden {
public:
    Netzfaden();
    ~Netzfaden();
    Netzfaden(const Netzfaden&) = delete;
    Netzfaden& operator=(const Netzfaden&) = delete;

    bool bereit() const { return tid_ > 0; }
    int tid() const { return tid_; }
    // Runs `arbeit` on the thread and waits for it.
    void ausfuehren(const std::function<void()>& arbeit);

private:
    void schleife();

    std::mutex sperre_;
    std::condition_variable wecker_;
    std::deque<std::function<void()>> auftraege_;
    bool ende_ = false;
    int tid_ = 0;
    std::thread faden_;
};

// The calling thread in a network namespace of its own with only lo, up,
// for the object's life; processes and threads it starts meanwhile live
// there too. A test that starts programs with fixed ports or the discovery
// port shares none of them with tests running beside it.
class EigenesNetz {
public:
    EigenesNetz();
    // Back to the namespace the thread came from.
    ~EigenesNetz();
    EigenesNetz(const EigenesNetz&) = delete;
    EigenesNetz& operator=(const EigenesNetz&) = delete;

    bool bereit() const { return fehler_.empty(); }
    const std::string& fehler() const { return fehler_; }

private:
    int vorher_ = -1;
    std::string fehler_;
};

class Nachbarnetz {
public:
    static constexpr const char* ZUSCHAUER_ADRESSE = "10.213.0.1";
    static constexpr const char* HOST_ADRESSE = "10.213.0.2";
    static constexpr const char* BROADCAST = "10.213.0.255";

    explicit Nachbarnetz(bool eigenes_hier = false);
    ~Nachbarnetz();
    Nachbarnetz(const Nachbarnetz&) = delete;
    Nachbarnetz& operator=(const Nachbarnetz&) = delete;

    bool bereit() const { return fehler_.empty(); }
    const std::string& fehler() const { return fehler_; }
    // The veth ends: this side's and the neighbour's (for tc on either).
    const std::string& geraet_hier() const { return name_hier_; }
    const std::string& geraet_dort() const { return name_dort_; }

    // Runs `arbeit` inside the neighbour namespace and waits for it.
    void ausfuehren(const std::function<void()>& arbeit);
    // Runs `arbeit` on this side (in the private namespace when there is
    // one, else on the calling thread).
    void hier(const std::function<void()>& arbeit);

private:
    std::string fehler_;
    std::string name_hier_, name_dort_;
    std::unique_ptr<Netzfaden> hier_;
    std::unique_ptr<Netzfaden> dort_;
};

}  // namespace vx::test
