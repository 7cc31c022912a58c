// The host's clipboard poll on a real X server, with this thread draining
// the main queue as the window loop does: what another program copies is
// counted, checked against the limits and handed to the text callback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/transfer/ablage.h"
#include "host/transfer/wege.h"
#include "plattform/ablage_x11.h"
#include "plattform/dispatch.h"
#include "tests/werkzeug/kindprozess.h"
#include "tests/werkzeug/testhilfe.h"
#include "tests/werkzeug/xserver.h"

// Xlib last: its macros (None, Bool, Status) clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Bool
#undef Status

namespace vx::test {
namespace {

using namespace std::chrono_literals;

// One X server and one started clipboard poll per process: the poll is
// started once and lives as long as the process.
class Ablage {
public:
    static Ablage& holen() {
        static Ablage* a = new Ablage;
        return *a;
    }
    const Xvfb& x() const { return x_; }

    std::vector<std::string> zeilen() {
        std::lock_guard lock(sperre_);
        return zeilen_;
    }
    std::vector<std::string> texte() {
        std::lock_guard lock(sperre_);
        return texte_;
    }
    std::vector<std::vector<std::string>> dateilisten() {
        std::lock_guard lock(sperre_);
        return dateilisten_;
    }
    size_t zeilen_mit(const std::string& zeile) {
        const auto z = zeilen();
        return size_t(std::count(z.begin(), z.end(), zeile));
    }
    // What the condition answers (a viewer is connected), and how often it
    // was asked while it said no.
    std::atomic<bool> bedingung{true};
    std::atomic<int> verneint{0};
    bool zeile_da(const std::string& zeile) {
        for (const auto& z : zeilen())
            if (z == zeile) return true;
        return false;
    }
    // Drains the main queue until `fertig` holds, at most `frist`.
    bool abarbeiten_bis(const std::function<bool()>& fertig, std::chrono::seconds frist = 30s) {
        const auto ende = std::chrono::steady_clock::now() + frist;
        while (!fertig()) {
            if (std::chrono::steady_clock::now() > ende) return false;
            dispatch::hauptschlange_abarbeiten();
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

private:
    Ablage() {
        ::setenv("DISPLAY", x_.anzeige().c_str(), 1);
        DateiWege w;
        w.zeile = [this](const char* z) {
            std::lock_guard lock(sperre_);
            zeilen_.emplace_back(z);
        };
        vx_dateien_einrichten(&w);
        vx_clip_bedingung([this] {
            if (bedingung.load()) return 1;
            ++verneint;
            return 0;
        });
        vx_clip_dateien([this](const std::vector<std::string>& pfade) {
            std::lock_guard lock(sperre_);
            dateilisten_.push_back(pfade);
        });
        vx_clip_start([this](const uint8_t* b, size_t n) {
            std::lock_guard lock(sperre_);
            texte_.emplace_back(reinterpret_cast<const char*>(b), n);
        });
        const bool laeuft = abarbeiten_bis([this] { return zeile_da("Zwischenablage: Abgleich laeuft, Abfrage alle 150 ms, Grenze 4194304 Bytes"); });
        EXPECT_TRUE(laeuft);
        // The first poll only takes the change count that stands: what is
        // copied from now on is new.
        host::transfer::clip_abfragen();
    }

    Xvfb x_;
    std::mutex sperre_;
    std::vector<std::string> zeilen_, texte_;
    std::vector<std::vector<std::string>> dateilisten_;
};

// xclip owning the clipboard with a file's content under one type.
std::unique_ptr<Hintergrundkind> kopieren(const TempOrdner& o, const std::string& inhalt, const std::string& typ) {
    const auto datei = o.pfad() / "inhalt";
    std::ofstream(datei, std::ios::binary) << inhalt;
    return std::make_unique<Hintergrundkind>(
        "/usr/bin/xclip", std::vector<std::string>{"-quiet", "-selection", "clipboard", "-t", typ, "-i", datei.string()},
        std::map<std::string, std::string>{{"DISPLAY", Ablage::holen().x().anzeige()}});
}

// Characters are counted as UTF-16 code units; a text over the 64 MiB the
// poll reads says so instead of "no text".
TEST(HostAblage, ZeichenUndGrenzen) {
    Ablage& a = Ablage::holen();
    TempOrdner o;
    const std::string text = "a\U0001F600\u00FC";  // 1 + 2 + 1 code units in 7 bytes
    auto kind = kopieren(o, text, "UTF8_STRING");
    ASSERT_TRUE(a.abarbeiten_bis([&] {
        const auto t = a.texte();
        return !t.empty() && t.back() == text;
    })) << ::testing::PrintToString(a.zeilen());
    EXPECT_TRUE(a.zeile_da("Zwischenablage: 4 Zeichen von diesem Computer uebernommen"));
    kind->beenden(2s);

    // The size is what the read saw before it stopped: more than 64 MiB.
    const std::string gross((64u << 20) + 100, 'x');
    kind = kopieren(o, gross, "UTF8_STRING");
    const std::string vorn = "Zwischenablage: ", hinten = " Bytes ueberschreiten die Grenze von 4194304 Bytes, ausgelassen";
    auto zu_gross_gemeldet = [&] {
        for (const auto& z : a.zeilen()) {
            if (!z.starts_with(vorn) || !z.ends_with(hinten)) continue;
            const std::string zahl = z.substr(vorn.size(), z.size() - vorn.size() - hinten.size());
            if (zahl.find_first_not_of("0123456789") == std::string::npos && std::stoull(zahl) > (64u << 20)) return true;
        }
        return false;
    };
    // Reading 64 MiB piece by piece from xclip takes long on a loaded
    // machine.
    EXPECT_TRUE(a.abarbeiten_bis(zu_gross_gemeldet, 180s)) << ::testing::PrintToString(a.zeilen());
    EXPECT_EQ(a.texte().size(), 1u);
    kind->beenden(2s);
}

// An owner of the clipboard written with Xlib that answers each request
// only once `darf` says so: TARGETS with UTF8_STRING (and the marker types
// given), UTF8_STRING with its text, a marker with "secret". Runs on a
// thread of its own until destroyed.
class ZoegernderBesitzer {
public:
    ZoegernderBesitzer(const std::string& anzeige, std::string text, std::function<bool()> darf,
                       const std::vector<std::string>& marken = {})
        : text_(std::move(text)), darf_(std::move(darf)) {
        d_ = XOpenDisplay(anzeige.c_str());
        EXPECT_TRUE(d_);
        if (!d_) return;
        fenster_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
        clipboard_ = XInternAtom(d_, "CLIPBOARD", False);
        targets_ = XInternAtom(d_, "TARGETS", False);
        utf8_ = XInternAtom(d_, "UTF8_STRING", False);
        for (const std::string& m : marken) marken_.push_back(XInternAtom(d_, m.c_str(), False));
        XSetSelectionOwner(d_, clipboard_, fenster_, CurrentTime);
        XSync(d_, False);
        faden_ = std::thread([this] { bedienen(); });
    }
    ~ZoegernderBesitzer() {
        ende_ = true;
        if (faden_.joinable()) faden_.join();
        if (d_) XCloseDisplay(d_);
    }
    // Requests seen so far.
    int gefragt() const { return gefragt_.load(); }

private:
    void bedienen() {
        while (!ende_) {
            if (XPending(d_) == 0) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            XEvent e;
            XNextEvent(d_, &e);
            if (e.type != SelectionRequest) continue;
            ++gefragt_;
            const auto frist = std::chrono::steady_clock::now() + 60s;
            while (!ende_ && !darf_() && std::chrono::steady_clock::now() < frist) std::this_thread::sleep_for(1ms);
            antworten(e.xselectionrequest);
        }
    }
    void antworten(const XSelectionRequestEvent& r) {
        XEvent a{};
        a.xselection.type = SelectionNotify;
        a.xselection.requestor = r.requestor;
        a.xselection.selection = r.selection;
        a.xselection.target = r.target;
        a.xselection.property = r.property;
        a.xselection.time = r.time;
        if (r.target == targets_) {
            std::vector<Atom> t = {targets_, utf8_};
            t.insert(t.end(), marken_.begin(), marken_.end());
            XChangeProperty(d_, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(t.data()), int(t.size()));
        } else if (std::find(marken_.begin(), marken_.end(), r.target) != marken_.end()) {
            const std::string wert = "secret";
            XChangeProperty(d_, r.requestor, r.property, r.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(wert.data()), int(wert.size()));
        } else if (r.target == utf8_) {
            XChangeProperty(d_, r.requestor, r.property, utf8_, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(text_.data()), int(text_.size()));
        } else {
            a.xselection.property = None;
        }
        XSendEvent(d_, r.requestor, False, 0, &a);
        XFlush(d_);
    }

    std::string text_;
    std::function<bool()> darf_;
    Display* d_ = nullptr;
    Window fenster_ = 0;
    Atom clipboard_ = 0, targets_ = 0, utf8_ = 0;
    std::vector<Atom> marken_;
    std::atomic<bool> ende_{false};
    std::atomic<int> gefragt_{0};
    std::thread faden_;
};

// A clipboard owner that holds its answers does not hold the main queue:
// the owner answers only once the poll that asked it has returned, and
// the text still arrives. A poll that waited for the answer itself would
// return only after giving up, and the text would be lost.
TEST(HostAblage, ZoegernderBesitzerHaeltDieHauptschlangeNichtAuf) {
    Ablage& a = Ablage::holen();
    std::atomic<int> zurueck{0};    // polls returned on this thread
    std::atomic<int> frage_bei{-1};  // polls returned when the owner was first asked
    const std::string text = "vom z\u00F6gernden Besitzer " + std::to_string(::getpid());
    ZoegernderBesitzer besitzer(a.x().anzeige(), text, [&] {
        if (frage_bei.load() < 0) frage_bei = zurueck.load();
        return zurueck.load() > frage_bei.load();
    });
    ASSERT_TRUE(a.abarbeiten_bis([&] {
        host::transfer::clip_abfragen();
        ++zurueck;
        const auto t = a.texte();
        return !t.empty() && t.back() == text;
    })) << ::testing::PrintToString(a.zeilen());
    EXPECT_GE(besitzer.gefragt(), 2);  // the targets, then the text
}

// A password that another program copies marked concealed is never sent;
// the same text copied plainly is.
TEST(HostAblage, VerdeckteKopieBleibtHier) {
    Ablage& a = Ablage::holen();
    auto andere = plattform::X11Ablage::oeffnen(a.x().anzeige().c_str());
    ASSERT_TRUE(andere);
    const std::string geheim = "geheim-" + std::to_string(::getpid());
    const size_t vorher = a.texte().size();
    ASSERT_TRUE(andere->text_setzen(geheim, plattform::Ablagemarke::Verdeckt));
    EXPECT_TRUE(a.abarbeiten_bis([&] { return a.zeile_da("Zwischenablage: Eintrag ist als verdeckt markiert, nicht uebertragen"); }))
        << ::testing::PrintToString(a.zeilen());
    ASSERT_TRUE(andere->text_setzen(geheim, plattform::Ablagemarke::Keine));
    ASSERT_TRUE(a.abarbeiten_bis([&] { return a.texte().size() > vorher; })) << ::testing::PrintToString(a.zeilen());
    EXPECT_EQ(a.texte().size(), vorher + 1);
    EXPECT_EQ(a.texte().back(), geheim);
}

// A password manager of this desktop marks its copy with its own hint type
// alone: that copy stays here too.
TEST(HostAblage, KdeHinweisAlleinBleibtHier) {
    Ablage& a = Ablage::holen();
    const std::string geheim = "kde-geheim-" + std::to_string(::getpid());
    const size_t vorher = a.texte().size();
    const auto gesehen = [&] {
        size_t n = 0;
        for (const auto& z : a.zeilen()) n += z == "Zwischenablage: Eintrag ist als verdeckt markiert, nicht uebertragen";
        return n;
    };
    const size_t zeilen_vorher = gesehen();
    {
        ZoegernderBesitzer besitzer(a.x().anzeige(), geheim, [] { return true; }, {"x-kde-passwordManagerHint"});
        EXPECT_TRUE(a.abarbeiten_bis([&] {
            host::transfer::clip_abfragen();
            return gesehen() > zeilen_vorher;
        })) << ::testing::PrintToString(a.zeilen());
    }
    EXPECT_EQ(a.texte().size(), vorher);
}

// The same text copied twice with a viewer connected goes out once; a
// change seen while no viewer is connected forgets it, so that the next
// copy of it goes out again.
TEST(HostAblage, GleicherTextEinmalBisZurNaechstenSitzung) {
    Ablage& a = Ablage::holen();
    TempOrdner o;
    const std::string text = "zweimal-" + std::to_string(::getpid());
    const std::string zeile = "Zwischenablage: " + std::to_string(text.size()) + " Zeichen von diesem Computer uebernommen";
    auto kind = kopieren(o, text, "UTF8_STRING");
    ASSERT_TRUE(a.abarbeiten_bis([&] { return a.zeilen_mit(zeile) == 1; })) << ::testing::PrintToString(a.zeilen());
    kind = kopieren(o, text, "UTF8_STRING");
    ASSERT_TRUE(a.abarbeiten_bis([&] { return a.zeilen_mit(zeile) == 2; })) << ::testing::PrintToString(a.zeilen());
    const auto texte = a.texte();
    EXPECT_EQ(std::count(texte.begin(), texte.end(), text), 1);

    a.bedingung = false;
    const int verneint = a.verneint.load();
    kind = kopieren(o, "dazwischen", "UTF8_STRING");
    ASSERT_TRUE(a.abarbeiten_bis([&] { return a.verneint.load() > verneint; }));
    a.bedingung = true;
    kind = kopieren(o, text, "UTF8_STRING");
    ASSERT_TRUE(a.abarbeiten_bis([&] {
        const auto t = a.texte();
        return std::count(t.begin(), t.end(), text) == 2;
    })) << ::testing::PrintToString(a.zeilen());
    kind->beenden(2s);
}

// Text over 4 MiB is skipped whole, by its UTF-16 length or, for text of
// wider characters, by its UTF-8 length; what stands on the clipboard stays.
TEST(HostAblage, TextUeberDerGrenzeBleibtHier) {
    Ablage& a = Ablage::holen();
    TempOrdner o;
    std::string umlaute;
    for (int i = 0; i < 2500000; ++i) umlaute += "\u00FC";
    const struct {
        std::string text, zeile;
    } faelle[] = {
        {std::string(5000000, 'x'), "Zwischenablage: 5000000 Zeichen ueberschreiten die Grenze von 4194304 Bytes, ausgelassen"},
        {umlaute, "Zwischenablage: 5000000 Bytes ueberschreiten die Grenze von 4194304 Bytes, ausgelassen"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.zeile);
        const size_t vorher = a.texte().size();
        auto kind = kopieren(o, f.text, "UTF8_STRING");
        ASSERT_TRUE(a.abarbeiten_bis([&] { return a.zeile_da(f.zeile); }, 120s)) << ::testing::PrintToString(a.zeilen());
        EXPECT_EQ(a.texte().size(), vorher);
        auto r = kind_laufen("/usr/bin/xclip", {"-selection", "clipboard", "-o", "-t", "UTF8_STRING"},
                             {{"DISPLAY", a.x().anzeige()}}, "", 60s);
        EXPECT_TRUE(r.status == 0 && r.aus == f.text);
        kind->beenden(2s);
    }
}

// Three copied files reach the file callback as one list; a copy whose
// references name no local file sends neither files nor text.
TEST(HostAblage, DateiverweiseAlsEineListe) {
    Ablage& a = Ablage::holen();
    TempOrdner o;
    std::string liste;
    std::vector<std::string> pfade;
    for (const char* name : {"eins.txt", "zwei txt", "dr\u00EBi"}) {
        pfade.push_back((o.pfad() / name).string());
        std::ofstream(pfade.back()) << name;
        liste += plattform::datei_uri(pfade.back()) + "\r\n";
    }
    auto kind = kopieren(o, liste, "text/uri-list");
    ASSERT_TRUE(a.abarbeiten_bis([&] { return !a.dateilisten().empty(); })) << ::testing::PrintToString(a.zeilen());
    EXPECT_EQ(a.dateilisten(), std::vector<std::vector<std::string>>{pfade});
    EXPECT_TRUE(a.zeile_da("Zwischenablage: 3 Dateiverweis(e) von diesem Computer erkannt"));

    const size_t texte = a.texte().size();
    kind = kopieren(o, "https://example.invalid/a.txt\r\n", "text/uri-list");
    const auto unaufloesbar = [&] {
        for (const auto& z : a.zeilen())
            if (z.starts_with("Zwischenablage: Dateiverweise erkannt (") && z.ends_with("), aber keiner laesst sich aufloesen"))
                return true;
        return false;
    };
    ASSERT_TRUE(a.abarbeiten_bis(unaufloesbar)) << ::testing::PrintToString(a.zeilen());
    EXPECT_EQ(a.dateilisten().size(), 1u);
    EXPECT_EQ(a.texte().size(), texte);
    kind->beenden(2s);
}

}  // namespace
}  // namespace vx::test
