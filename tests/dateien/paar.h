// Both roles' transfer code joined back to back in one process: the host's
// sender and receiver (host/transfer) and the viewer's receiver and sender
// (src/dateien), each one's messages handed to the other's queue and the
// acknowledgements back. Each test runs in a process of its own, so the
// host's global queues belong to one test.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "draht/draht.h"
#include "src/dateien/empfangen.h"
#include "src/dateien/senden.h"
#include "tests/werkzeug/testhilfe.h"
#include "tests/werkzeug/warten.h"

namespace vx::test {

inline constexpr uint64_t GENERATION = 1;

void datei_schreiben(const std::filesystem::path& pfad, const std::string& inhalt);
// Byte for byte the same trees (names, kinds, contents).
bool baeume_gleich(const std::filesystem::path& a, const std::filesystem::path& b);
// Every entry below a folder (relative paths).
std::vector<std::string> baum_liste(const std::filesystem::path& ordner);
// The test tree: a folder with an empty file, a 70 KB file, a name with
// umlauts, and a file of `gross` bytes.
void testbaum_anlegen(const std::filesystem::path& wurzel, size_t gross);
Bytes muster(size_t n, uint32_t saat);

class Paar {
public:
    explicit Paar(Dateigrenzen grenzen = standardgrenzen());
    ~Paar();

    std::filesystem::path quelle() const { return ordner_.pfad() / "quelle"; }
    std::filesystem::path host_basis() const { return ordner_.pfad() / "host-ablage"; }
    std::filesystem::path zuschauer_ablage() const { return ordner_.pfad() / "zuschauer-ablage"; }

    // Viewer to host: the viewer's sender thread over these paths.
    void zuschauer_sendet(std::vector<std::string> pfade);
    // A raw message from the "host" to the viewer's receiver.
    void an_zuschauer(uint8_t art, ByteSpan nutzlast);

    std::vector<draht::Dateiquittung> quittungen_vom_zuschauer();
    std::vector<draht::Dateiquittung> quittungen_vom_host();
    std::vector<std::vector<std::string>> host_fertig();
    std::vector<std::vector<std::string>> zuschauer_fertig();
    std::optional<Dateislot> slot(int richtung);
    // The host transfer's log lines so far.
    std::vector<std::string> host_zeilen();
    uint64_t bytes_an_zuschauer() const { return bytes_an_zuschauer_.load(); }
    // The data length of each chunk the host sent, in order.
    std::vector<size_t> stuecke_an_zuschauer();

    std::shared_ptr<Sitzungsstand> stand;
    std::shared_ptr<Dateiempfang> empfang;
    std::shared_ptr<Sendezustand> sendung;
    Dateigrenzen grenzen;
    // While false, the viewer's acknowledgements do not reach the host.
    std::atomic<bool> quittungen_durch{true};
    // While false, the host's acknowledgements do not reach the viewer's sending.
    std::atomic<bool> host_quittungen_durch{true};
    // The host's way reports the viewer as gone.
    std::atomic<bool> zuschauer_weg{false};
    // The viewer's receiver answers 2 (the way gave up).
    std::atomic<bool> weg_aufgeben{false};
    // The host stream's game mode, as the host's way reports it.
    std::atomic<bool> spielmodus{false};
    // The unsent bytes the host's way reports for the video socket.
    std::atomic<int64_t> sendepuffer{0};

private:
    TempOrdner ordner_;
    std::mutex sperre_;
    std::vector<draht::Dateiquittung> vom_zuschauer_, vom_host_;
    std::vector<std::vector<std::string>> host_fertig_, zuschauer_fertig_;
    std::vector<std::string> host_zeilen_;
    std::vector<size_t> stuecke_;
    std::atomic<uint64_t> bytes_an_zuschauer_{0};
};

}  // namespace vx::test
