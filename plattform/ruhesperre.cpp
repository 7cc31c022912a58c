/*
 * Takes, releases and lists idle-sleep inhibitors over D-Bus. The acquiring path asks logind first
 * and turns to the session's screen-saver service only when logind's bus cannot be opened or
 * keine_antwort() holds for the error; another error ends the attempt. The resulting object holds
 * either a descriptor or a bus connection with a cookie, and release picks its way by which of the
 * two is set. The listing is separate: it asks logind afresh and copies each entry out of the
 * reply.
 */
#include "plattform/ruhesperre.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "plattform/busverbindung.h"

namespace vx::plattform {

namespace {

// The list comes from another process: read no more than this.
constexpr size_t HOECHSTENS_EINTRAEGE = 65536;

}  // namespace

// The strings are literals, so the pointer stays valid for good. With no default branch the
// compiler can warn when a new enumerator lacks a case; the "?" catches values outside the
// enumeration.
const char* ruhedienst_name(Ruhedienst dienst) {
    switch (dienst) {
        case Ruhedienst::Logind: return "logind";
        case Ruhedienst::Bildschirmschoner: return "Bildschirmschoner-Dienst";
    }
    return "?";
}

Ergebnis<Ruhesperre, Busstoerung> Ruhesperre::nehmen(const std::string& wer, const std::string& grund,
                                                    const Busorte& orte) {
    // Both failure reasons are kept until the end, because the final error names the two of them.
    Busstoerung logind_fehler;
    {
        auto bus = bus_oeffnen(true, orte.system);
        if (!bus) {
            logind_fehler = bus.fehler();
        } else {
            Busfehler e;
            sd_bus_message* roh = nullptr;
            const int r = sd_bus_call_method(bus->get(), LOGIND, LOGIND_PFAD, LOGIND_SCHNITT, "Inhibit", e.zeiger(), &roh,
                                             "ssss", "idle", wer.c_str(), grund.c_str(), "block");
            Nachricht antwort(roh);
            if (r < 0) {
                // An error that does count as an answer is returned at once: the screen saver is
                // no substitute for a logind that said no.
                if (!e.keine_antwort()) return Busstoerung{"logind Inhibit: " + e.text(r), "logind: " + e.kurz(r)};
                logind_fehler = {"logind: " + e.text(r), e.kurz(r)};
            } else {
                int fd = -1;
                const int g = sd_bus_message_read(antwort.get(), "h", &fd);
                // A read result of 0 means the reply has no such field. It carries no errno, so
                // EBADMSG stands in for the short form.
                if (g <= 0)
                    return Busstoerung{"logind Inhibit: Antwort ohne Deskriptor", "logind: " + fehlersymbol(EBADMSG)};
                // The message owns its descriptor; the inhibitor lives in a copy.
                const int eigen = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
                // Close-on-exec matters here: a child program that inherited the copy would keep
                // the inhibition alive after this process closed its own. The lowest number 3
                // keeps the copy off the standard streams.
                if (eigen < 0)
                    return Busstoerung{std::string("logind Inhibit: fcntl: ") + std::strerror(errno),
                                       "logind: " + fehlersymbol(errno)};
                Ruhesperre s;
                s.dienst_ = Ruhedienst::Logind;
                s.fd_ = eigen;
                return s;
            }
        }
    }
    Busstoerung schoner_fehler;
    {
        auto bus = bus_oeffnen(false, orte.sitzung);
        if (!bus) {
            schoner_fehler = bus.fehler();
        } else {
            Busfehler e;
            sd_bus_message* roh = nullptr;
            // This call takes only a name and a reason. There is no kind or mode to choose as with
            // logind, and the reply is a number instead of a descriptor.
            const int r = sd_bus_call_method(bus->get(), SCHONER, SCHONER_PFAD, SCHONER, "Inhibit", e.zeiger(), &roh,
                                             "ss", wer.c_str(), grund.c_str());
            Nachricht antwort(roh);
            if (r < 0) {
                if (!e.keine_antwort())
                    return Busstoerung{"Bildschirmschoner Inhibit: " + e.text(r), "ScreenSaver: " + e.kurz(r)};
                schoner_fehler = {"Bildschirmschoner: " + e.text(r), e.kurz(r)};
            } else {
                uint32_t cookie = 0;
                const int g = sd_bus_message_read(antwort.get(), "u", &cookie);
                if (g <= 0)
                    return Busstoerung{"Bildschirmschoner Inhibit: Antwort ohne Kennung",
                                       "ScreenSaver: " + fehlersymbol(EBADMSG)};
                Ruhesperre s;
                s.dienst_ = Ruhedienst::Bildschirmschoner;
                // The cookie belongs to this connection: it stays open.
                s.bus_ = bus->release();
                s.cookie_ = cookie;
                return s;
            }
        }
    }
    // Reached only when neither service answered. The long text serves the log, the short one
    // joins both kurz forms.
    return Busstoerung{"kein Energiedienst erreichbar (" + logind_fehler.text + "; " + schoner_fehler.text + ")",
                       "logind: " + logind_fehler.kurz + "; ScreenSaver: " + schoner_fehler.kurz};
}

// Emptying fd_ and bus_ in the source is what hands over ownership; its destructor then finds
// nothing to release. The cookie may stay behind as a copy, since it is sent only while bus_ is
// set.
Ruhesperre::Ruhesperre(Ruhesperre&& andere) noexcept
    : dienst_(andere.dienst_),
      fd_(std::exchange(andere.fd_, -1)),
      bus_(std::exchange(andere.bus_, nullptr)),
      cookie_(andere.cookie_) {}

Ruhesperre& Ruhesperre::operator=(Ruhesperre&& andere) noexcept {
    // Without this test a self-assignment would release the inhibitor and then carry on as an
    // empty object. Otherwise the old inhibitor is given back before the new one is taken over.
    if (this != &andere) {
        (void)freigeben();
        dienst_ = andere.dienst_;
        fd_ = std::exchange(andere.fd_, -1);
        bus_ = std::exchange(andere.bus_, nullptr);
        cookie_ = andere.cookie_;
    }
    return *this;
}

Ruhesperre::~Ruhesperre() { (void)freigeben(); }

// Each member is emptied before the call that may fail, so a second call, or the destructor after
// an explicit release, does nothing and reports success.
Status Ruhesperre::freigeben() {
    if (fd_ >= 0) {
        const int fd = std::exchange(fd_, -1);
        // On Linux the descriptor is already gone when close reports EINTR. Trying again could
        // close a descriptor another thread has just opened under the same number.
        if (::close(fd) != 0 && errno != EINTR)
            return Fehler{std::string("close (logind-Sperre): ") + std::strerror(errno)};
        return erfolg();
    }
    if (bus_) {
        Bus bus(std::exchange(bus_, nullptr));
        Busfehler e;
        const int r = sd_bus_call_method(bus.get(), SCHONER, SCHONER_PFAD, SCHONER, "UnInhibit", e.zeiger(), nullptr,
                                         "u", cookie_);
        if (r < 0) return Fehler{"Bildschirmschoner UnInhibit: " + e.text(r)};
    }
    return erfolg();
}

// Compares whole items of the colon-separated list, and only for mode "block"; a "delay" entry
// merely postpones. For "sleep:idle", k is 5, "sleep" does not match, the rest becomes "idle" and
// matches.
bool sperrt_leerlauf(const Sperreintrag& e) {
    if (e.modus != "block") return false;
    std::string_view rest = e.was;
    while (!rest.empty()) {
        const size_t k = rest.find(':');
        if (rest.substr(0, k) == "idle") return true;
        // Needed for the loop to end: npos + 1 wraps to 0, and removing nothing would test the
        // same last item forever.
        if (k == std::string_view::npos) break;
        rest.remove_prefix(k + 1);
    }
    return false;
}

// Gives for example: idle block "player" "film running" uid 1000 pid 4242.
std::string sperreintrag_text(const Sperreintrag& e) {
    return e.was + " " + e.modus + " \"" + e.wer + "\" \"" + e.grund + "\" uid " + std::to_string(e.uid) + " pid " +
           std::to_string(e.pid);
}

// Any unreadable entry fails the whole call, so a caller never takes a partial list for the full
// one.
Ergebnis<std::vector<Sperreintrag>> ruhesperren_auflisten(const Busorte& orte) {
    auto bus = bus_oeffnen(true, orte.system);
    if (!bus) return Fehler{bus.fehler().text};
    Busfehler e;
    sd_bus_message* roh = nullptr;
    int r = sd_bus_call_method(bus->get(), LOGIND, LOGIND_PFAD, LOGIND_SCHNITT, "ListInhibitors", e.zeiger(), &roh, "");
    Nachricht antwort(roh);
    if (r < 0) return Fehler{"logind ListInhibitors: " + e.text(r)};
    r = sd_bus_message_enter_container(antwort.get(), 'a', "(ssssuu)");
    if (r <= 0) return Fehler{"logind ListInhibitors: Antwort ist keine Liste"};
    std::vector<Sperreintrag> liste;
    for (;;) {
        // These pointers lead into the reply message, which is why the texts are copied into the
        // entry's own strings below.
        const char *was = nullptr, *wer = nullptr, *grund = nullptr, *modus = nullptr;
        Sperreintrag s;
        r = sd_bus_message_read(antwort.get(), "(ssssuu)", &was, &wer, &grund, &modus, &s.uid, &s.pid);
        if (r < 0) return Fehler{std::string("logind ListInhibitors: Eintrag nicht lesbar: ") + std::strerror(-r)};
        // 0 marks the end of the array, the one regular way out of the loop.
        if (r == 0) break;
        // Checked before the entry is added: exactly 65536 entries still pass, and one more turns
        // the result into an error instead of a shortened list.
        if (liste.size() == HOECHSTENS_EINTRAEGE)
            return Fehler{"logind ListInhibitors: mehr als " + std::to_string(HOECHSTENS_EINTRAEGE) + " Eintraege"};
        s.was = was;
        s.wer = wer;
        s.grund = grund;
        s.modus = modus;
        liste.push_back(std::move(s));
    }
    return liste;
}

}  // namespace vx::plattform
