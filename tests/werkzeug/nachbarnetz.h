// A neighbouring network for LAN tests: a second network namespace, owned
// by one thread of the test, joined to the test's own namespace by a veth
// pair (10.213.0.1/24 here, 10.213.0.2/24 there). Code handed to
// `ausfuehren` runs on that thread, and threads it starts live in the
// neighbour namespace too. Refuses to work outside a sandbox namespace
// (one with no interface but lo), so no test can touch a real network.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vx::test {

class Nachbarnetz {
public:
    static constexpr const char* ZUSCHAUER_ADRESSE = "10.213.0.1";
    static constexpr const char* HOST_ADRESSE = "10.213.0.2";
    static constexpr const char* BROADCAST = "10.213.0.255";

    Nachbarnetz();
    ~Nachbarnetz();
    Nachbarnetz(const Nachbarnetz&) = delete;
    Nachbarnetz& operator=(const Nachbarnetz&) = delete;

    bool bereit() const { return fehler_.empty(); }
    const std::string& fehler() const { return fehler_; }

    // Runs `arbeit` inside the neighbour namespace and waits for it.
    void ausfuehren(const std::function<void()>& arbeit);

private:
    void schleife();

    std::string fehler_;
    std::string name_hier_, name_dort_;
    std::mutex sperre_;
    std::condition_variable wecker_;
    std::deque<std::function<void()>> auftraege_;
    bool ende_ = false;
    int tid_ = 0;
    bool getrennt_ = false;
    std::thread faden_;
};

}  // namespace vx::test
