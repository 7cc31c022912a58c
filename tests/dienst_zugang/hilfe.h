// Shared pieces of the access-control tests: a private data folder per test,
// the module's log lines, and the viewer's half of the password proof,
// computed here on its own from the primitives.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "draht/draht.h"
#include "plattform/bytes.h"
#include "host/service/zugang.h"
#include "plattform/krypto.h"
#include "tests/werkzeug/testhilfe.h"
#include "tests/werkzeug/warten.h"

namespace vx::test {

// Lines the access module logged (the module's log function).
class Mitschrift {
public:
    static std::vector<std::string> zeilen() {
        std::lock_guard l(sperre());
        return speicher();
    }
    static void leeren() {
        std::lock_guard l(sperre());
        speicher().clear();
    }
    static bool enthaelt(const std::string& teil) {
        for (const auto& z : zeilen())
            if (z.find(teil) != std::string::npos) return true;
        return false;
    }
    static void aufnehmen(const char* zeile) {
        std::lock_guard l(sperre());
        speicher().emplace_back(zeile);
    }

private:
    static std::mutex& sperre() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& speicher() {
        static std::vector<std::string> z;
        return z;
    }
};

// Each test gets its own data folder (XDG_DATA_HOME) and a fresh log.
class Datenordner : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* n : {"HOME", "XDG_DATA_HOME"}) {
            const char* w = std::getenv(n);
            alt_.emplace_back(n, w ? std::optional<std::string>(w) : std::nullopt);
        }
        setenv("XDG_DATA_HOME", basis_.pfad().c_str(), 1);
        ordner_ = basis_.pfad() / "Vexandrial";
        Mitschrift::leeren();
        vx_zugang_protokoll_setzen(Mitschrift::aufnehmen);
    }
    void TearDown() override {
        vx_zugang_protokoll_setzen(nullptr);
        for (const auto& [n, w] : alt_) {
            if (w)
                setenv(n.c_str(), w->c_str(), 1);
            else
                unsetenv(n.c_str());
        }
    }
    std::filesystem::path datei(const std::string& name) const { return ordner_ / name; }

    TempOrdner basis_;
    std::filesystem::path ordner_;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> alt_;
};

inline void schreiben(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// The viewer's side of the proof: PBKDF2 over the normalised password with
// the host's public key in the salt, then the two HMACs over the hash.
struct Zuschauerbeweis {
    krypto::Schluessel32 k{};
    krypto::Hash32 beweis{};
    krypto::Hash32 host_erwartet{};
};

inline Zuschauerbeweis zuschauerbeweis(std::string passwort, const krypto::Schluessel32& host_oeffentlich,
                                       const krypto::Hash32& handschlag_hash) {
    std::string norm;
    for (char c : passwort) {
        if (std::strchr("\t\n\r -", c) && c != '\0') continue;
        norm.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    }
    std::vector<uint8_t> salz(draht::PASSWORT_SALZ_LABEL.begin(), draht::PASSWORT_SALZ_LABEL.end());
    salz.insert(salz.end(), host_oeffentlich.begin(), host_oeffentlich.end());
    Zuschauerbeweis z;
    EXPECT_TRUE(krypto::pbkdf2_sha256(als_bytes(norm), salz, 100000, z.k));
    auto mac = [&](auto label) {
        std::vector<uint8_t> d(label.begin(), label.end());
        d.insert(d.end(), handschlag_hash.begin(), handschlag_hash.end());
        return krypto::hmac_sha256(z.k, d);
    };
    z.beweis = mac(draht::BEWEIS_ZUSCHAUER_LABEL);
    z.host_erwartet = mac(draht::BEWEIS_HOST_LABEL);
    return z;
}

inline krypto::Schluessel32 zufallsschluessel() {
    krypto::Schluessel32 s{};
    krypto::zufall(s);
    return s;
}

}  // namespace vx::test
