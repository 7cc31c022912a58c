/*
 * Drives the real program from outside and watches it through its log file, its window title and
 * its entries under /proc. A test writes settings into a home folder, starts the program with the
 * environment built here, finds its window and passes that window's id to the click, title and
 * close helpers. Progress is seen by polling against a deadline on the steady clock, and a wait
 * that runs out returns false or an empty string, which the caller has to check. Hosts run the
 * same program, each with a home and display of its own.
 */
#include "tests/steuerung/fensterprobe.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "plattform/parallel.h"
#include "src/kern/erststart.h"
#include "tests/werkzeug/schliessen.h"
#include "tests/werkzeug/testhilfe.h"

namespace vx {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The data-parallel pool's workers (the decoder's first picture starts
// them) and Mesa's shader-cache writer (its first cache write starts it)
// stay for the process's life once started, whenever that happens.
bool bleibt(const std::string& name) {
    // The pool's name is compared whole; Linux keeps at most 15 characters of a thread name, so a
    // longer constant would not match. The cache writer is matched by a part, since other text may
    // stand before it.
    return name == plattform::PARALLEL_FADENNAME || name.find(":disk$") != std::string::npos;
}

}  // namespace

// Counts the entries of the process's task folder. An error ends the walk with the count so far,
// so a process that is gone gives 0, which faeden_warten takes as reached. A thread that ends
// before its name is read still counts, with an empty name.
size_t fadenzahl(pid_t pid) {
    size_t n = 0;
    std::error_code f;
    for (fs::directory_iterator i("/proc/" + std::to_string(pid) + "/task", f), ende; !f && i != ende; i.increment(f)) {
        std::string name;
        std::getline(std::ifstream(i->path() / "comm"), name);
        if (!bleibt(name)) ++n;
    }
    return n;
}

std::string fadennamen(pid_t pid) {
    std::string namen;
    std::error_code f;
    for (fs::directory_iterator i("/proc/" + std::to_string(pid) + "/task", f), ende; !f && i != ende; i.increment(f)) {
        std::string name;
        std::getline(std::ifstream(i->path() / "comm"), name);
        if (!bleibt(name)) namen += name + " ";
    }
    return namen;
}

bool faeden_warten(pid_t pid, size_t n, std::chrono::seconds frist) {
    const auto ende = std::chrono::steady_clock::now() + frist;
    // The count is taken before the deadline is looked at, so even a zero limit gets one check.
    while (fadenzahl(pid) > n) {
        if (std::chrono::steady_clock::now() >= ende) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

Fenster::Fenster(const std::vector<std::string>& xvfb_zusatz) : x_(1280, 800, xvfb_zusatz) {
    // ASSERT_ macros return from their function and cannot stand in a constructor, so the failure
    // is only recorded here.
    if (!netz_.bereit()) ADD_FAILURE() << "no network of the test's own: " << netz_.fehler();
}

std::map<std::string, std::string> Fenster::umgebung() const {
    auto u = heim_.umgebung();
    u["DISPLAY"] = x_.anzeige();
    u["LANG"] = "en";  // the pages' layout as the click points are found
    // Last, so that a test's own variables win over DISPLAY and LANG as well.
    for (const auto& [name, wert] : umgebung_zusatz_) u[name] = wert;
    return u;
}

std::unique_ptr<test::Hintergrundkind> Fenster::starten(const std::vector<std::string>& argumente) {
    return std::make_unique<test::Hintergrundkind>(::vx::test::programm(), argumente, umgebung());
}

test::Kindergebnis Fenster::xdotool(const std::vector<std::string>& argumente) {
    return test::kind_laufen("/usr/bin/xdotool", argumente, {{"DISPLAY", x_.anzeige()}}, {}, 10s);
}

void Fenster::bildschirmfoto(const std::string& name) {
    const char* ordner = std::getenv("VX_AUGENPROBE");
    if (!ordner) return;
    test::kind_laufen("/usr/bin/import", {"-window", "root", (std::filesystem::path(ordner) / name).string()},
                      {{"DISPLAY", x_.anzeige()}}, {}, 30s);
}

std::string Fenster::protokoll() const {
    // A log that does not exist yet reads as empty text, so waiting may begin before the program
    // has written anything.
    std::ifstream f(heim_.daten() / "protokoll.txt");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Searches the whole log from its beginning each time: a line from an earlier step satisfies the
// wait at once. For a line that repeats, use warten_auf_anzahl with the next count.
bool Fenster::warten_auf(const std::string& zeile, std::chrono::seconds frist) {
    const auto ende = std::chrono::steady_clock::now() + frist;
    while (std::chrono::steady_clock::now() < ende) {
        if (protokoll().find(zeile) != std::string::npos) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

size_t Fenster::vorkommen(const std::string& text) const {
    const std::string p = protokoll();
    size_t n = 0;
    // Moves on by one character, so overlapping matches count: "aa" is found twice in "aaa".
    for (size_t i = p.find(text); i != std::string::npos; i = p.find(text, i + 1)) ++n;
    return n;
}

bool Fenster::warten_auf_anzahl(const std::string& text, size_t anzahl, std::chrono::seconds frist) {
    const auto ende = std::chrono::steady_clock::now() + frist;
    while (std::chrono::steady_clock::now() < ende) {
        if (vorkommen(text) >= anzahl) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

std::string Fenster::fenster_finden() {
    const auto ende = std::chrono::steady_clock::now() + STARTFRIST;
    while (std::chrono::steady_clock::now() < ende) {
        auto r = xdotool({"search", "--onlyvisible", "--name", "^Vexandrial"});
        // One id per line comes back; the first is taken, without its newline.
        if (r.status == 0 && !r.aus.empty()) return r.aus.substr(0, r.aus.find('\n'));
        std::this_thread::sleep_for(100ms);
    }
    return {};
}

void Fenster::klicken(const std::string& fenster, int x, int y) {
    // The click carries no position of its own and lands where the pointer is, so the move has to
    // come first.
    xdotool({"mousemove", "--window", fenster, std::to_string(x), std::to_string(y)});
    std::this_thread::sleep_for(100ms);
    xdotool({"click", "1"});
    std::this_thread::sleep_for(200ms);
}

void Fenster::schliessen_lassen(const std::string& fenster) {
    // Needs the decimal id from fenster_finden; std::stoul throws on an empty string.
    ASSERT_TRUE(test::schliessen_bitten(x_.anzeige(), std::stoul(fenster)));
}

std::string Fenster::fenstertitel(const std::string& fenster) {
    auto r = xdotool({"getwindowname", fenster});
    // The trailing newline has to go, because titel_warten compares the whole title.
    std::string t = r.aus;
    while (!t.empty() && t.back() == '\n') t.pop_back();
    return t;
}

bool Fenster::titel_warten(const std::string& fenster, const std::string& titel, std::chrono::seconds frist) {
    const auto ende = std::chrono::steady_clock::now() + frist;
    while (std::chrono::steady_clock::now() < ende) {
        if (fenstertitel(fenster) == titel) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

void Fenster::erststart_ueberspringen() {
    fs::create_directories(heim_.daten());
    std::ofstream f(heim_.daten() / "einstellungen.txt");
    f << "bedingungen=" << bedingungen_fassung() << "\nnutzung=2\nfreigabe=0\n";
}

void Fenster::freigabe_vorbereiten(const std::string& passwort, const std::string& zusatz) {
    fs::create_directories(heim_.daten());
    // Closed to other users before the password file is created, which gets its own narrower mode
    // only after writing.
    fs::permissions(heim_.daten(), fs::perms::owner_all);
    {
        std::ofstream f(heim_.daten() / "einstellungen.txt");
        // The extra lines are appended as they are and bring their own line ends, as in
        // "sprache=en\n".
        f << "bedingungen=" << bedingungen_fassung() << "\nnutzung=0\nfreigabe=1\n" << zusatz;
        std::ofstream p(heim_.daten() / "host-password.txt");
        p << passwort << "\n";
    }
    fs::permissions(heim_.daten() / "host-password.txt", fs::perms::owner_read | fs::perms::owner_write);
}

void Fenster::bis_zum_passwortdialog(uint16_t port, const std::string& passwort, Passwortdialog& aus) {
    using namespace std::chrono_literals;
    aus.host = host_starten(port, passwort);
    erststart_ueberspringen();
    aus.app = starten({});
    aus.fenster = fenster_finden();
    ASSERT_FALSE(aus.fenster.empty()) << protokoll();
    std::this_thread::sleep_for(1s);
    // Taken before the address is typed, so that it is the baseline without a connection.
    aus.faeden_vorher = fadenzahl(aus.app->pid());

    xdotool({"type", "--delay", "20", "127.0.0.1:" + std::to_string(port)});
    xdotool({"key", "Return"});
    ASSERT_TRUE(warten_auf("Zugang noetig: ", 30s)) << protokoll();
}

// Fits the first connection of a program's run: both waits search the whole log and would be met
// at once by the lines of an earlier one.
void Fenster::mit_passwort_verbinden(const std::string& ziel, const std::string& passwort) {
    using namespace std::chrono_literals;
    xdotool({"type", "--delay", "20", ziel});
    xdotool({"key", "Return"});
    ASSERT_TRUE(warten_auf("Zugang noetig: ", 60s)) << protokoll();
    std::this_thread::sleep_for(500ms);
    xdotool({"type", "--delay", "20", passwort});
    xdotool({"key", "Return"});
    ASSERT_TRUE(warten_auf("hat dieses Geraet angenommen (Passwort, Beweis des Hosts stimmt)", 60s)) << protokoll();
}

std::unique_ptr<Testhost> Fenster::host_starten(uint16_t port, const std::string& passwort,
                                                const std::string& einstellungen,
                                                const std::map<std::string, std::string>& umgebung) {
    auto h = std::make_unique<Testhost>();
    fs::create_directories(h->heim.daten());
    fs::permissions(h->heim.daten(), fs::perms::owner_all);
    {
        std::ofstream f(h->heim.daten() / "host-password.txt");
        f << passwort << "\n";
    }
    // The temporary stream closes at the end of the statement; with no settings given, no file is
    // created.
    if (!einstellungen.empty()) std::ofstream(h->heim.daten() / "einstellungen.txt") << einstellungen;
    fs::permissions(h->heim.daten() / "host-password.txt", fs::perms::owner_read | fs::perms::owner_write);
    auto u = h->heim.umgebung();
    u["DISPLAY"] = h->x.anzeige();
    for (const auto& [name, wert] : umgebung) u[name] = wert;
    // Started last, when its files and display are in place. As the last member of Testhost it is
    // also destroyed first, before the display and home it uses.
    h->prozess = std::make_unique<test::Hintergrundkind>(::vx::test::programm(),
                                                         std::vector<std::string>{"--serve", std::to_string(port)}, u);
    return h;
}

bool host_fenster_warten(const Testhost& h, std::chrono::seconds frist) {
    using namespace std::chrono_literals;
    const auto ende = std::chrono::steady_clock::now() + frist;
    while (std::chrono::steady_clock::now() < ende) {
        // Calls the tool directly, since Fenster::xdotool is bound to the fixture's display and
        // not the host's.
        const auto r = test::kind_laufen("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^Vexandrial"},
                                         {{"DISPLAY", h.x.anzeige()}}, {}, 10s);
        if (r.status == 0 && !r.aus.empty()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

}  // namespace vx
