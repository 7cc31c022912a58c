// `vexandrial --noisetest ADDRESS` against the running host engine.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <thread>
#include <vector>

#include "draht/draht.h"
#include "host/service/dienststand.h"
#include "host/vx_host.h"
#include "host/service/kanal.h"
#include "tests/dienst/motor.h"
#include "tests/werkzeug/kindprozess.h"
#include "tests/werkzeug/netz.h"
#include "tests/werkzeug/testhilfe.h"

using namespace std::chrono_literals;
using namespace vx::test;

namespace {

// Text made of `vorne` and then characters matching the pattern, where
// 'h' stands for an upper-case hexadecimal digit, 'd' for a decimal digit;
// other pattern characters must match themselves.
bool passt(const std::string& text, const std::string& vorne, const std::string& muster) {
    if (text.size() != vorne.size() + muster.size() || text.rfind(vorne, 0) != 0) return false;
    for (size_t i = 0; i < muster.size(); ++i) {
        char c = text[vorne.size() + i];
        bool ok = muster[i] == 'h'   ? (std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'))
                  : muster[i] == 'd' ? std::isdigit(static_cast<unsigned char>(c)) != 0
                                     : c == muster[i];
        if (!ok) return false;
    }
    return true;
}

std::vector<std::string> zeilen(const std::string& text) {
    std::vector<std::string> z;
    std::istringstream s(text);
    for (std::string zeile; std::getline(s, zeile);) z.push_back(zeile);
    return z;
}

Kindergebnis noisetest(const std::string& adresse) {
    TempOrdner heim;
    return kind_laufen(::vx::test::programm(), {"--noisetest", adresse}, kind_umgebung(heim.pfad()), {}, 20s);
}

}  // namespace

TEST(Noisetest, GegenDenLaufendenHost) {
    Motor& m = motor();
    auto r = noisetest("127.0.0.1:" + std::to_string(m.port));
    EXPECT_EQ(r.status, 0) << r.aus << r.fehler;
    // The decrypted record may hold any byte, a line feed too (the length 10
    // of a two-letter host name): it is what stands between its label and
    // the last line.
    const std::string kennzeichen = "entschluesselt empfangen: ", schluss = "\nGegentest bestanden\n";
    const size_t stelle = r.aus.find(kennzeichen);
    ASSERT_NE(stelle, std::string::npos) << r.aus;
    ASSERT_TRUE(r.aus.ends_with(schluss)) << r.aus;
    auto z = zeilen(r.aus.substr(0, stelle));
    ASSERT_EQ(z.size(), 4u) << r.aus;
    EXPECT_TRUE(passt(z[0], "Client-Fingerabdruck: ", "hhhh-hhhh-hhhh-hhhh")) << z[0];
    EXPECT_EQ(z[1], "Handschlag fertig");
    EXPECT_TRUE(passt(z[2], "Vergleichscode: ", "ddd ddd")) << z[2];
    char host[24];
    vx_fingerprint(vx::host::dienststand().oeffentlich.data(), host);
    EXPECT_EQ(z[3], std::string("Host-Fingerabdruck: ") + host);
    // An unknown device: the host's first record opens the access phase.
    // The whole record, zero bytes included: "VXA1", then ZUGANG_NOETIG with
    // its 8-byte head and as many payload bytes as the head says.
    const size_t anfang = stelle + kennzeichen.size();
    const std::string text = r.aus.substr(anfang, r.aus.size() - schluss.size() - anfang);
    ASSERT_EQ(text.rfind("VXA1", 0), 0u) << text;
    const std::string satz = text.substr(4);
    ASSERT_GE(satz.size(), 8u) << text;
    EXPECT_EQ(uint8_t(satz[0]), vx::draht::ZUGANG_NOETIG);
    const size_t laenge = size_t(uint8_t(satz[4])) | size_t(uint8_t(satz[5])) << 8 |
                          size_t(uint8_t(satz[6])) << 16 | size_t(uint8_t(satz[7])) << 24;
    EXPECT_EQ(satz.size(), 8 + laenge) << "record cut short";

    // Every run makes a key pair of its own.
    auto zweiter = noisetest("127.0.0.1:" + std::to_string(m.port));
    EXPECT_EQ(zweiter.status, 0);
    EXPECT_NE(zeilen(zweiter.aus).at(0), z[0]);
}

TEST(Noisetest, FehlschlaegeEndenMitStatusEinsOhneErfolgszeile) {
    // A host that closes right after message 1.
    Lauscher schliesser;
    std::jthread gegenstelle([&] {
        // Three program runs come first, which take long on a loaded machine.
        Fd s = schliesser.annehmen(120000);
        char puffer[64];
        size_t da = 0;
        while (da < 34) {
            ssize_t n = ::recv(s.get(), puffer, sizeof puffer, 0);
            if (n <= 0) break;
            da += static_cast<size_t>(n);
        }
    });
    const uint16_t frei = freies_portpaar();
    struct Fall {
        std::string adresse;
        std::string beginn;  // of the failure line
    };
    const std::vector<Fall> faelle = {
        {"", "Gegentest fehlgeschlagen: Verbindung: "},
        {"127.0.0.1", "Gegentest fehlgeschlagen: Verbindung: "},  // no port
        {"127.0.0.1:" + std::to_string(frei), "Gegentest fehlgeschlagen: Verbindung: Connection refused"},
        {schliesser.adresse(), "Gegentest fehlgeschlagen: Laenge: "},
    };
    for (const Fall& f : faelle) {
        auto r = noisetest(f.adresse);
        EXPECT_EQ(r.status, 1) << f.adresse;
        auto z = zeilen(r.aus);
        ASSERT_FALSE(z.empty()) << f.adresse;
        EXPECT_EQ(z.back().rfind(f.beginn, 0), 0u) << f.adresse << ": " << z.back();
        EXPECT_EQ(r.aus.find("Gegentest bestanden"), std::string::npos);
        EXPECT_EQ(z.front().rfind("Client-Fingerabdruck: ", 0), 0u);
    }
}
