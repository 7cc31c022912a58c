// The windowed display self-test's step machine on a clock the test moves,
// against a window and a presenter whose behaviour each case sets: what a
// run prints and returns when pictures arrive, arrive late or never, when
// the system never reports occlusion, when the window is invisible or
// closed, when time runs out; and the letterbox, the GUI surface, the
// drawing pass and the layer check on their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>

#include "src/diagnose/anzeigeselbsttest.h"
#include "tests/diagnose/zeilenfolge.h"

namespace vx {

// Looks for each string only behind the end of the previous match, so the order counts while other
// text may stand between. The first missing string ends this function alone: ASSERT_NE returns
// from here, and the calling test goes on to its next line.
void test::in_folge(const std::string& aus, const std::vector<std::string>& soll) {
    size_t ab = 0;
    for (const auto& s : soll) {
        const size_t p = aus.find(s, ab);
        ASSERT_NE(p, std::string::npos) << "missing after position " << ab << ": " << s << "\n" << aus;
        // Past the whole match and not just its start, so a text that is listed twice must also
        // appear twice in the output.
        ab = p + s.size();
    }
}

namespace {

using test::in_folge;

// The test clock counts nanoseconds; the times in the expected lines are milliseconds or seconds
// made from it.
constexpr uint64_t MS = 1'000'000;
constexpr uint64_t S = 1'000'000'000;

// What the fakes do, shared by window and presenter and steered by the case.
struct Welt {
    // Moved by laufen between wake-ups, by aufbaudauer while the presenter is built, and by a
    // case's intervention. Nothing here reads a real clock, so stalls of many seconds cost no
    // time.
    uint64_t jetzt = 0;
    // window
    uint32_t breite = 640, hoehe = 360;
    double massstab = 1;
    // False makes every present a skipped one. Hiding through verbergen leaves it true: that path
    // reaches the presenter through `verdeckt`, which the code under test has to set itself.
    bool sichtbar = true;
    // False records the request but keeps the old size.
    bool groesse_folgt = true;
    // False records hiding and showing without queueing an event, so a step that waits for the
    // report has to end by its own limit.
    bool meldet_verdeckung = true;
    std::deque<SelbsttestEreignis> ereignisse;  // what the system reports next
    std::vector<std::string> aufrufe;
    bool flaeche = false;
    // presenter
    uint64_t aufbaudauer = 0;  // building the presenter moves the clock
    // Follows the life of the presenter object, set by its constructor and cleared by its
    // destructor; the window's layer count is taken from it.
    bool gl_lebt = false;
    bool bilder_kommen = true;            // a present reaches the screen
    bool ring_haelt = false;              // pictures not yet on the screen stay in flight
    std::optional<uint64_t> spaet_ab;     // from then on a held picture has arrived
    // Models a faulty presenter: a skipped present starts the watchdog's clock as well.
    bool waechter_laeuft_verdeckt = false;
    bool ohne_schicht = false;
    std::optional<std::string> anpassen_fehler;
    uint64_t praesentiert = 0;
    uint32_t versuche = 0;
    // The fakes only set this and do so only when it is empty, so it keeps the time of the first
    // present that started it until a case clears it.
    std::optional<uint64_t> waechter_seit;
    std::pair<uint32_t, uint32_t> puffer{0, 0};
    // Presents not yet counted, and how many of them may be under way before the ring is full.
    size_t offen = 0, grenze = 2;
    bool verdeckt = false, ausgelassen = false;
    size_t zaehlungen = 0, praesentationen = 0;
    std::optional<Schichtmasse> masse;  // fixed layer values; none: derived
};

// Keeps no state of its own but writes everything to Welt, so a case can steer it before it exists
// and read the results after the run has destroyed it.
class Anzeigeattrappe : public SelbsttestAnzeige {
public:
    explicit Anzeigeattrappe(Welt& w) : w_(w) { w_.gl_lebt = true; }
    ~Anzeigeattrappe() override { w_.gl_lebt = false; }
    uint64_t praesentiert() const override { return w_.praesentiert; }
    uint32_t versuche() const override { return w_.versuche; }
    std::optional<uint64_t> waechter_seit() const override { return w_.waechter_seit; }
    std::pair<uint32_t, uint32_t> puffergroesse() const override { return w_.puffer; }
    size_t unterwegs() const override { return w_.offen; }
    size_t unterwegs_grenze() const override { return w_.grenze; }
    bool verdeckt_markiert() const override { return w_.verdeckt; }
    void verdeckt_markieren(bool an) override { w_.verdeckt = an; }
    bool ausgelassen() const override { return w_.ausgelassen; }
    // The buffer takes the new size only on success; with an error set it keeps the old one, and
    // so do the layer values derived from it.
    Status schicht_anpassen(uint32_t b, uint32_t h) override {
        if (w_.anpassen_fehler) return Fehler{*w_.anpassen_fehler};
        w_.puffer = {b, h};
        return erfolg();
    }
    Status oberflaeche_hochladen(const std::vector<uint32_t>&, uint32_t, uint32_t) override { return erfolg(); }
    // Settles the pictures under way in one of three ways. With two open: if pictures arrive,
    // `praesentiert` grows by 2 and the ring empties; if the ring holds, both stay open; otherwise
    // both are lost, the ring empties and `praesentiert` stays as it was.
    void praesentiert_zaehlen() override {
        ++w_.zaehlungen;
        if (w_.bilder_kommen)
            w_.praesentiert += w_.offen;
        else if (w_.ring_haelt)
            return;
        w_.offen = 0;
    }
    // The call is counted before the decision, so `praesentationen` includes skipped presents. A
    // skipped one adds nothing to `offen`, so a later count can't turn it into an arrived picture.
    Praesentationsergebnis praesentieren(std::optional<Bildrechteck>) override {
        ++w_.praesentationen;
        if (w_.verdeckt || !w_.sichtbar) {
            if (w_.waechter_laeuft_verdeckt && !w_.waechter_seit) w_.waechter_seit = w_.jetzt;
            w_.ausgelassen = true;
            return {Praesentationsart::Uebersprungen, {}};
        }
        // Attempts and the watchdog's start belong to the time before the first arrival. Once a
        // count has raised `praesentiert`, further presents leave both alone.
        if (w_.praesentiert == 0) {
            ++w_.versuche;
            if (!w_.waechter_seit) w_.waechter_seit = w_.jetzt;
        }
        ++w_.offen;
        w_.ausgelassen = false;
        return {Praesentationsart::Gezeigt, {}};
    }
    // Only a picture still under way can be held, so this must come after a present and before the
    // count that empties the ring.
    bool neuestes_festhalten() override { return w_.offen > 0; }
    // Zero means the held picture has not reached the screen. The 12.25 is an arbitrary time that
    // the diagnosis must print as 12.250.
    double festgehalten_zeit() override { return w_.spaet_ab && w_.jetzt >= *w_.spaet_ab ? 12.25 : 0.0; }
    void festgehalten_loslassen() override {}
    bool hat_wurzelschicht() const override { return true; }
    // No layer comes before fixed values, and those before derived ones. The derived frame follows
    // the buffer while the bounds follow the window, so the two differ after a resize until
    // schicht_anpassen has run. A 1280x720 buffer at scale 2 gives a frame of 640x360 points.
    std::optional<Schichtmasse> schichten() const override {
        if (w_.ohne_schicht) return std::nullopt;
        if (w_.masse) return w_.masse;
        const double s = w_.massstab;
        Schichtmasse m;
        m.rahmen = {0, 0, w_.puffer.first / s, w_.puffer.second / s};
        m.grenzen = {0, 0, w_.breite / s, w_.hoehe / s};
        m.schicht_massstab = m.ansicht_massstab = s;
        m.puffer = {double(w_.puffer.first), double(w_.puffer.second)};
        return m;
    }

private:
    Welt& w_;
};

// The window's side of the same Welt. Its calls are recorded in `aufrufe` in the order they come,
// which lets a case check which steps touched the window at all.
class Fensterattrappe : public SelbsttestFenster {
public:
    explicit Fensterattrappe(Welt& w) : w_(w) {}
    std::pair<uint32_t, uint32_t> pixelgroesse() const override { return {w_.breite, w_.hoehe}; }
    double massstab() const override { return w_.massstab; }
    // Takes points and sets pixels: 800x450 at scale 2 becomes 1600x900. The request is recorded
    // first, so a refused one shows up in `aufrufe` too.
    void groesse_anfordern(uint32_t b, uint32_t h) override {
        w_.aufrufe.push_back("groesse " + std::to_string(b) + "x" + std::to_string(h));
        if (!w_.groesse_folgt) return;
        w_.breite = uint32_t(b * w_.massstab);
        w_.hoehe = uint32_t(h * w_.massstab);
    }
    // Only queues the report; the state machine sees it when laufen next empties the queue, as
    // with a real window system.
    void verbergen() override {
        w_.aufrufe.push_back("verbergen");
        if (w_.meldet_verdeckung) w_.ereignisse.push_back({SelbsttestEreignisart::Verdeckt, true});
    }
    void zeigen() override {
        w_.aufrufe.push_back("zeigen");
        if (w_.meldet_verdeckung) w_.ereignisse.push_back({SelbsttestEreignisart::Verdeckt, false});
    }
    bool sichtbar() const override { return w_.sichtbar; }
    std::string bericht() const override { return "Bericht"; }
    // The first number counts both layers, the second only the presenter's. With the presenter
    // gone and the surface made this gives 1 and 0; with both alive it would be 2 and 1.
    Schichtzahl schichten_zaehlen() const override {
        const uint32_t gl = w_.gl_lebt ? 1 : 0;
        return {gl + (w_.flaeche ? 1u : 0u), gl};
    }
    Status flaeche_anlegen(uint32_t, uint32_t) override {
        w_.flaeche = true;
        return erfolg();
    }
    Status flaeche_fuellen_zeigen(uint32_t) override { return erfolg(); }

private:
    Welt& w_;
};

// What a case may look at after the state is gone. `dauer` is the clock's final reading, which
// equals the length of the run because the clock starts at zero.
struct Lauf {
    int status = -1;
    std::string aus;
    std::vector<std::string> fehler;
    uint64_t dauer = 0;
};

// The callbacks hold references to `w` and `aus`, so both must outlive the state that is built
// from the result.
SelbsttestAufbau aufbau(Welt& w, std::string& aus) {
    SelbsttestAufbau a;
    a.fenster_anlegen = [&w]() -> Ergebnis<std::unique_ptr<SelbsttestFenster>> {
        return std::unique_ptr<SelbsttestFenster>(std::make_unique<Fensterattrappe>(w));
    };
    a.anzeige_anlegen = [&w](SelbsttestFenster&) -> Ergebnis<std::unique_ptr<SelbsttestAnzeige>> {
        // The clock moves inside the call, as it would while a slow GL set-up blocks the loop.
        w.jetzt += w.aufbaudauer;
        return std::unique_ptr<SelbsttestAnzeige>(std::make_unique<Anzeigeattrappe>(w));
    };
    a.uhr = [&w] { return w.jetzt; };
    a.ausgabe = [&aus](const std::string& t) { aus += t; };
    a.protokoll = [] { return std::vector<std::string>{}; };
    return a;
}

// Drives the loop as the shell would: the resume event, then per wake-up
// the events the system reported and the about-to-wait event. `eingriff`
// runs before each about-to-wait and may change the world or the clock.
Lauf laufen(Welt& w, const std::function<void(Welt&, const SelbsttestZustand&)>& eingriff = {}) {
    Lauf l;
    SelbsttestZustand z = selbsttest_zustand(aufbau(w, l.aus), 0);
    Schleifenwunsch wunsch = anzeige_selbsttest_schritt(z, {SelbsttestEreignisart::Fortsetzen}, w.jetzt);
    // The bound turns a machine that never asks to end into a failed expectation below instead of
    // a test that hangs.
    for (int runde = 0; runde < 100'000 && !wunsch.beenden; ++runde) {
        // Jumps straight to the wake-up the machine asked for, or 8 ms ahead if it named none.
        w.jetzt = wunsch.wecken.value_or(w.jetzt + 8 * MS);
        while (!w.ereignisse.empty() && !wunsch.beenden) {
            // Copied and removed before the call, because the step may queue another event through
            // verbergen or zeigen. Such an event is then delivered in this same loop.
            const SelbsttestEreignis e = w.ereignisse.front();
            w.ereignisse.pop_front();
            wunsch = anzeige_selbsttest_schritt(z, e, w.jetzt);
        }
        // A step that has asked to end gets no further event, not even the about-to-wait one.
        if (wunsch.beenden) break;
        if (eingriff) eingriff(w, z);
        wunsch = anzeige_selbsttest_schritt(z, {SelbsttestEreignisart::VorDemWarten}, w.jetzt);
    }
    EXPECT_TRUE(wunsch.beenden) << "the loop never ended";
    l.status = selbsttest_abschliessen(z, w.jetzt);
    l.fehler = z.fehler;
    l.dauer = w.jetzt;
    return l;
}

TEST(Anzeigeselbsttest, GuterLaufZeigtGroesseVerbergenAufdeckenUndRueckfall) {
    Welt w;
    // The wait for the first picture begins once the presenter stands.
    w.aufbaudauer = 4 * S;
    const Lauf l = laufen(w);
    EXPECT_EQ(l.status, 0) << l.aus;
    EXPECT_TRUE(l.fehler.empty());
    // The 16 ms leave out the 4 s of building, while the 4.1 s at the end contain them. One
    // attempt is enough: the present only opens a picture, and the count of a later pass makes it
    // an arrived one before the next present.
    in_folge(l.aus, {
                        "Anzeige-Selbsttest: ok   Bild auf dem Schirm nach 16 ms (1 Versuche)\n",
                        "Anzeige-Selbsttest: am Anfang: SDL 640x360 bei Massstab 1, Ansicht 640x360 Punkte bei 1, "
                        "Schicht 640x360 bei (0, 0) mit 1, Puffer 640x360\n",
                        "Anzeige-Selbsttest: ok   Schicht deckt die Ansicht, Massstab und Puffer stimmen (am Anfang)\n",
                        "Anzeige-Selbsttest: ok   neue Groesse 800x450 auf dem Schirm\n",
                        "Schicht deckt die Ansicht, Massstab und Puffer stimmen (nach der Groessenaenderung)\n",
                        "Anzeige-Selbsttest:      Occluded(true) nach ",
                        "Anzeige-Selbsttest: ok   Occluded(true) nach 8 ms, verdeckt nicht praesentiert\n",
                        "Anzeige-Selbsttest:      Occluded(false) nach ",
                        "Anzeige-Selbsttest: ok   Occluded(false), nach dem Aufdecken neu praesentiert und auf dem "
                        "Schirm\n",
                        "Anzeige-Selbsttest: ok   Rueckfall: OpenGL-Schicht entfernt, SDL-Framebuffer zeichnet am "
                        "selben Fenster\n",
                        "Anzeige-Selbsttest bestanden (4.1 s)\n",
                    });
    // The whole list is compared, so a repeated resize or a second hiding would fail as well.
    EXPECT_EQ(w.aufrufe, (std::vector<std::string>{"groesse 800x450", "verbergen", "zeigen"}));
    EXPECT_FALSE(w.gl_lebt);
    EXPECT_TRUE(w.flaeche);
}

// Requests are in points and results in pixels. The window starts at 1280x720 pixels, which is
// 640x360 points, and the 800x450 asked for must arrive as 1600x900.
TEST(Anzeigeselbsttest, DoppelterMassstabVerlangtDiePunkteGroesseInPixeln) {
    Welt w;
    w.massstab = 2;
    w.breite = 1280;
    w.hoehe = 720;
    const Lauf l = laufen(w);
    EXPECT_EQ(l.status, 0) << l.aus;
    in_folge(l.aus, {"SDL 1280x720 bei Massstab 2, Ansicht 640x360 Punkte bei 2, Schicht 640x360 bei (0, 0) mit 2, "
                     "Puffer 1280x720\n",
                     "ok   neue Groesse 1600x900 auf dem Schirm\n"});
}

// Status 3 stands apart from 0 for passed and 1 for failed: nothing went wrong, but arrival and
// occlusion could not be observed. The resize is still asked for; hiding and showing are left out,
// as `aufrufe` shows.
TEST(Anzeigeselbsttest, UnsichtbaresFensterIstNichtPruefbarOhneVerbergenUndAufdecken) {
    Welt w;
    w.sichtbar = false;
    const Lauf l = laufen(w);
    EXPECT_EQ(l.status, 3) << l.aus;
    EXPECT_TRUE(l.fehler.empty());
    in_folge(l.aus, {"Anzeige-Selbsttest: Fenster: Bericht\n",
                     "Anzeige-Selbsttest: ok   unsichtbares Fenster: nicht praesentiert, Waechter zaehlt nicht\n",
                     "Anzeige-Selbsttest: ok   Rueckfall: OpenGL-Schicht entfernt",
                     "Anzeige-Selbsttest nicht pruefbar: SDL meldet das Fenster als nicht sichtbar (gesperrter "
                     "Bildschirm, Ruhezustand oder ein virtueller Bildschirm ohne Zuschauer) - ob Bilder ankommen und "
                     "ob Verdecken und Aufdecken gemeldet werden, laesst sich so nicht pruefen ("});
    EXPECT_EQ(w.aufrufe, (std::vector<std::string>{"groesse 800x450"}));
    EXPECT_EQ(l.aus.find("neue Groesse"), std::string::npos);
}

TEST(Anzeigeselbsttest, SchliessenEndetSofortMitEinemFehler) {
    for (const SelbsttestSchritt bei : {SelbsttestSchritt::Zeigen, SelbsttestSchritt::Groesse,
                                        SelbsttestSchritt::Verbergen}) {
        SCOPED_TRACE(schritt_name(bei));
        Welt w;
        w.bilder_kommen = bei != SelbsttestSchritt::Zeigen;  // else Zeigen is over at once
        w.groesse_folgt = bei != SelbsttestSchritt::Groesse;
        // Keeps the hiding step waiting. The close request is queued in one round and delivered in
        // the next, so the step under test must not finish in between; the two settings above do
        // the same for their steps.
        w.meldet_verdeckung = false;
        bool gesendet = false;
        const Lauf l = laufen(w, [&](Welt& welt, const SelbsttestZustand& z) {
            if (!gesendet && z.schritt == bei) {
                welt.ereignisse.push_back({SelbsttestEreignisart::Schliessen});
                gesendet = true;
            }
        });
        EXPECT_EQ(l.status, 1);
        EXPECT_EQ(l.fehler, (std::vector<std::string>{"Fenster wurde geschlossen"}));
        EXPECT_NE(l.aus.find("Anzeige-Selbsttest: FEHLER Fenster wurde geschlossen\n"), std::string::npos);
        EXPECT_NE(l.aus.find("Anzeige-Selbsttest NICHT bestanden: 1 Fehler ("), std::string::npos) << l.aus;
        // No surface was made, so the run ended without going through the fallback.
        EXPECT_FALSE(w.flaeche);
    }
}

TEST(Anzeigeselbsttest, NachDreissigSekundenEndetDerLaufImSchrittDenErNennt) {
    struct Fall {
        SelbsttestSchritt schritt;
        // An absolute clock value and not a distance; as the run starts at zero it is also the
        // time elapsed.
        uint64_t sprung;
        bool abgelaufen;
    };
    // The limit is more than 30 s: exactly 30 s still runs the step.
    for (const Fall f : {Fall{SelbsttestSchritt::Zeigen, 31 * S, true}, Fall{SelbsttestSchritt::Groesse, 31 * S, true},
                         Fall{SelbsttestSchritt::Verbergen, 30 * S + 1, true},
                         Fall{SelbsttestSchritt::Verbergen, 30 * S - 8 * MS, false}}) {
        SCOPED_TRACE(std::string(schritt_name(f.schritt)) + " " + std::to_string(f.sprung));
        Welt w;
        w.bilder_kommen = f.schritt != SelbsttestSchritt::Zeigen;
        w.meldet_verdeckung = false;
        bool gesprungen = false;
        const Lauf l = laufen(w, [&](Welt& welt, const SelbsttestZustand& z) {
            // The machine stalls: the next look comes late.
            if (!gesprungen && z.schritt == f.schritt) {
                welt.jetzt = f.sprung;
                gesprungen = true;
            }
        });
        // The step's name is part of the text, so a run that gets past this step and times out in
        // a later one does not count here.
        const std::string text = std::string("Zeit abgelaufen in Schritt ") + schritt_name(f.schritt);
        EXPECT_EQ(std::count(l.fehler.begin(), l.fehler.end(), text), f.abgelaufen ? 1 : 0) << l.aus;
        // Holds for the case within the limit too, since the withheld occlusion report is an error
        // by itself.
        EXPECT_EQ(l.status, 1);
        if (f.abgelaufen) {
            EXPECT_EQ(l.fehler.back(), text);
            EXPECT_EQ(l.aus.find("Rueckfall:"), std::string::npos);
        }
    }
}

// Neither missing report ends the run: both waits give up on their own, each with its own error,
// and the fallback is still tried and passes.
TEST(Anzeigeselbsttest, OhneVerdeckungsmeldungenZweiFehlerJeNachDreiSekunden) {
    Welt w;
    w.meldet_verdeckung = false;
    const Lauf l = laufen(w);
    EXPECT_EQ(l.status, 1);
    EXPECT_EQ(l.fehler, (std::vector<std::string>{"kein Occluded(true) nach dem Ausblenden des Fensters",
                                                  "kein Occluded(false) nach dem Einblenden des Fensters"}));
    EXPECT_NE(l.aus.find("Anzeige-Selbsttest NICHT bestanden: 2 Fehler ("), std::string::npos) << l.aus;
    EXPECT_NE(l.aus.find("ok   Rueckfall"), std::string::npos);
}

TEST(Anzeigeselbsttest, VerweigerteGroessenaenderungIstEinFehlerUndDerLaufGehtWeiter) {
    Welt w;
    w.groesse_folgt = false;  // a window manager that keeps the size
    const Lauf l = laufen(w);
    // Both sizes are pixels; at scale 1 the requested 800x450 points are the same number of
    // pixels.
    EXPECT_EQ(l.fehler, (std::vector<std::string>{"Groessenaenderung: 640x360 statt 800x450"}));
    EXPECT_EQ(l.status, 1);
    in_folge(l.aus, {"Anzeige-Selbsttest: FEHLER Groessenaenderung: 640x360 statt 800x450\n",
                     "ok   Occluded(true) nach", "ok   Rueckfall", "NICHT bestanden: 1 Fehler ("});
}

TEST(Anzeigeselbsttest, SpaetesBildIstEinFehlerUndDieDiagnoseNenntSeinSchicksal) {
    struct Fall {
        std::optional<uint64_t> ankunft_nach;  // after the hold; none: never
        std::string befund;
    };
    for (const Fall& f : {Fall{700 * MS, "kam an, nur spaeter als 50 ms"}, Fall{std::nullopt, "blieb 0"}}) {
        SCOPED_TRACE(f.befund);
        Welt w;
        // With `ring_haelt` left false each count drops the open pictures. The ring therefore does
        // not fill up, and the attempts go on until the watchdog's limit.
        w.bilder_kommen = false;  // every picture later than the ring waits for it
        const Lauf l = laufen(w, [&](Welt& welt, const SelbsttestZustand& z) {
            // Sets the arrival once, relative to the moment the diagnosis took hold of the
            // picture, which the case can't know beforehand.
            if (z.schritt == SelbsttestSchritt::Diagnose && z.festgehalten && f.ankunft_nach && !welt.spaet_ab)
                welt.spaet_ab = *z.festgehalten + *f.ankunft_nach;
        });
        ASSERT_EQ(l.fehler.size(), 1u) << l.aus;
        // Passes 8 ms apart make about 625 attempts in 5 s, so only the leading 6 is compared and
        // the exact count stays free.
        EXPECT_TRUE(l.fehler[0].starts_with("nach 5 s und 6"));
        EXPECT_TRUE(l.fehler[0].ends_with(
            " Versuchen kein Bild auf dem Schirm (presentedTime blieb 0); Waechter schlaegt an - die App faellt hier "
            "auf SDL-Framebuffer zurueck"))
            << l.fehler[0];
        // The times fall on the loop's 8 ms grid: 704 is its first point at or after 700, and 3008
        // the first one beyond 3000.
        const std::string zeile = "Anzeige-Selbsttest: Diagnose: festgehaltenes Bild nach " +
                                  std::to_string(f.ankunft_nach ? 704 : 3008) + " ms: presentedTime " +
                                  (f.ankunft_nach ? "12.250" : "0.000") + " (" + f.befund + ")\n";
        in_folge(l.aus, {"Anzeige-Selbsttest: Fenster: Bericht\n", "FEHLER nach 5 s", zeile,
                         "Anzeige-Selbsttest: ok   Occluded(false), nach dem Aufdecken neu praesentiert\n"});
        EXPECT_EQ(l.status, 1);
    }
}

TEST(Anzeigeselbsttest, WaechterDerVerdecktMitzaehltIstEinFehler) {
    Welt w;
    w.waechter_laeuft_verdeckt = true;
    // The watchdog's clock is set only while nothing was seen; a presenter
    // that starts it while occluded is the fault.
    const Lauf l = laufen(w, [](Welt& welt, const SelbsttestZustand& z) {
        // The first picture has already started the watchdog, and the fake sets it only when
        // empty. Clearing it just before each pass of this step lets the skipped present set it
        // again, which the machine must notice.
        if (z.schritt == SelbsttestSchritt::Verbergen) welt.waechter_seit.reset();
    });
    EXPECT_EQ(l.fehler, (std::vector<std::string>{"verdeckt zaehlt der Waechter mit"}));
    EXPECT_EQ(l.status, 1);
}

TEST(Anzeigeselbsttest, FensterOderAnzeigeScheitertBeimAnlegen) {
    for (const bool fenster_scheitert : {true, false}) {
        Welt w;
        std::string aus;
        SelbsttestAufbau a = aufbau(w, aus);
        if (fenster_scheitert)
            a.fenster_anlegen = []() -> Ergebnis<std::unique_ptr<SelbsttestFenster>> { return Fehler{"kein X"}; };
        else
            a.anzeige_anlegen = [](SelbsttestFenster&) -> Ergebnis<std::unique_ptr<SelbsttestAnzeige>> {
                return Fehler{"SDL_GL_CreateContext: kaputt"};
            };
        SelbsttestZustand z = selbsttest_zustand(std::move(a), 0);
        // The resume event alone creates window and presenter, so a failure there must ask for the
        // end at once, without a further event.
        EXPECT_TRUE(anzeige_selbsttest_schritt(z, {SelbsttestEreignisart::Fortsetzen}, 0).beenden);
        EXPECT_EQ(selbsttest_abschliessen(z, 0), 1);
        const std::string text = fenster_scheitert ? "Fenster: kein X" : "OpenGL am Fenster: SDL_GL_CreateContext: kaputt";
        EXPECT_EQ(z.fehler, (std::vector<std::string>{text}));
        // Compares the complete output: one error line and the verdict, with no layer report and
        // no fallback in between.
        EXPECT_EQ(aus, "Anzeige-Selbsttest: FEHLER " + text + "\nAnzeige-Selbsttest NICHT bestanden: 1 Fehler (0.0 s)\n");
    }
}

TEST(Anzeigeselbsttest, Briefkasten) {
    struct Fall {
        uint32_t w, h;
        Bildrechteck soll;
    };
    // The largest 16:9 rectangle, rounded to whole pixels and centred with the half pixel cut off.
    // 1000x900: 1000 * 9 / 16 = 562.5 gives 563, and (900 - 563) / 2 = 168.5 gives 168. 2000x100:
    // 177.8 gives 178, at x = 911. A side that would round to nothing stays 1, as in 1x1000,
    // unless the window itself is empty.
    for (const Fall& f : {
             Fall{1600, 900, {0, 0, 1600, 900}},
             Fall{1000, 900, {0, 168, 1000, 563}},
             Fall{320, 180, {0, 0, 320, 180}},
             Fall{2000, 100, {911, 0, 178, 100}},
             Fall{1, 1000, {0, 499, 1, 1}},
             Fall{1000, 1, {499, 0, 2, 1}},
             Fall{1, 1, {0, 0, 1, 1}},
             Fall{641, 360, {0, 0, 640, 360}},
             Fall{0, 0, {0, 0, 0, 0}},
         }) {
        const Bildrechteck r = briefkasten(f.w, f.h);
        EXPECT_EQ(std::tuple(r.x, r.y, r.breite, r.hoehe), std::tuple(f.soll.x, f.soll.y, f.soll.breite, f.soll.hoehe))
            << f.w << "x" << f.h;
    }
}

TEST(Anzeigeselbsttest, OberflaecheMitWeissemQuadratNurUeberSechzehnPixeln) {
    struct Fall {
        uint32_t w, h;
        size_t weisse;
    };
    // The square covers 16 to 63 in both directions and is cut at the surface's edge: 17x17 leaves
    // one pixel, 40x100 leaves 40 - 16 = 24 columns of 48 rows. At 16 pixels in either direction
    // nothing of it is left.
    for (const Fall& f : {Fall{16, 16, 0}, Fall{16, 100, 0}, Fall{100, 16, 0}, Fall{17, 17, 1}, Fall{40, 100, 24 * 48},
                          Fall{100, 100, 48 * 48}, Fall{640, 360, 48 * 48}}) {
        SCOPED_TRACE(std::to_string(f.w) + "x" + std::to_string(f.h));
        const std::vector<uint32_t> p = selbsttest_oberflaeche(f.w, f.h);
        ASSERT_EQ(p.size(), size_t(f.w) * f.h);
        size_t weisse = 0;
        for (uint32_t y = 0; y < f.h; ++y)
            for (uint32_t x = 0; x < f.w; ++x) {
                const uint32_t v = p[size_t(y) * f.w + x];
                const bool drin = x >= 16 && x < 64 && y >= 16 && y < 64 && f.w > 16 && f.h > 16;
                // Compares the whole word, top byte included: 0 inside the square, 0xFF around it.
                EXPECT_EQ(v, drin ? 0x00FFFFFFu : 0xFF000000u) << x << "," << y;
                weisse += v == 0x00FFFFFFu;
            }
        EXPECT_EQ(weisse, f.weisse);
    }
}

// A state with a window and a presenter but no run: for the drawing pass
// and the layer check on their own.
struct Einzeln {
    // The order of the members matters: `z` is built from references to `w` and `aus`, and it is
    // destroyed first, when the presenter's destructor still writes to `w`.
    Welt w;
    std::string aus;
    SelbsttestZustand z;
    Einzeln() : z(selbsttest_zustand(aufbau(w, aus), 0)) {
        z.fenster = std::make_unique<Fensterattrappe>(w);
        z.anzeige = std::make_unique<Anzeigeattrappe>(w);
    }
};

TEST(Anzeigeselbsttest, VollerRingZaehltAberPraesentiertNicht) {
    Einzeln e;
    e.w.bilder_kommen = false;
    e.w.ring_haelt = true;
    // Equal to `grenze`, so the ring is full, and `ring_haelt` keeps the count from emptying it.
    e.w.offen = 2;
    selbsttest_zeichnen(e.z);
    EXPECT_EQ(e.w.zaehlungen, 1u);
    EXPECT_EQ(e.w.praesentationen, 0u);
    // The surface is brought to the window's size even when the ring is full; only the present is
    // held back.
    EXPECT_EQ(e.z.oberflaeche_groesse, (std::pair<uint32_t, uint32_t>{640, 360}));
    // One free place is enough for the next pass to present.
    e.w.offen = 1;
    selbsttest_zeichnen(e.z);
    EXPECT_EQ(e.w.praesentationen, 1u);
}

TEST(Anzeigeselbsttest, WiederholterZeichenfehlerZaehltEinmal) {
    Einzeln e;
    e.w.anpassen_fehler = "SDL_GL_MakeCurrent: weg";
    // Drawing runs again on each pass, so a lasting error would otherwise fill the log and raise
    // the error count in the verdict.
    for (int i = 0; i < 3; ++i) selbsttest_zeichnen(e.z);
    EXPECT_EQ(e.z.fehler, (std::vector<std::string>{"groesse: SDL_GL_MakeCurrent: weg"}));
    EXPECT_EQ(e.aus, "Anzeige-Selbsttest: FEHLER groesse: SDL_GL_MakeCurrent: weg\n");
    EXPECT_EQ(e.w.praesentationen, 0u);
}

TEST(Anzeigeselbsttest, SchichtpruefungOhneSchichtEinFehlerOhneBericht) {
    Einzeln e;
    e.w.ohne_schicht = true;
    schicht_pruefen(e.z, "am Anfang");
    EXPECT_EQ(e.z.fehler, (std::vector<std::string>{"am Anfang: keine Schicht"}));
    // Without values there is nothing to report, so the error is the only line.
    EXPECT_EQ(e.aus, "Anzeige-Selbsttest: FEHLER am Anfang: keine Schicht\n");
}

TEST(Anzeigeselbsttest, SchichtpruefungNenntJedeAbweichung) {
    struct Fall {
        std::function<void(Schichtmasse&)> aendern;
        std::vector<std::string> fehler;
    };
    // Each case spoils one correct 640x360 measurement at scale 1. The first leaves it as it is
    // and must give no error.
    const std::vector<Fall> faelle = {
        {[](Schichtmasse&) {}, {}},
        {[](Schichtmasse& m) { m.rahmen.w = 800.5; },
         {"L: Rahmen der Schicht CgRect { x: 0.0, y: 0.0, w: 800.5, h: 360.0 } ist nicht der der Ansicht "
          "CgRect { x: 0.0, y: 0.0, w: 640.0, h: 360.0 }"}},
        {[](Schichtmasse& m) { m.schicht_massstab = 2; }, {"L: Massstab Schicht 2, Ansicht 1, SDL 1"}},
        {[](Schichtmasse& m) { m.ansicht_massstab = m.schicht_massstab = 1.5; }, {"L: Massstab Schicht 1.5, Ansicht 1.5, SDL 1"}},
        {[](Schichtmasse& m) { m.puffer = {800, 450}; }, {"L: Puffer CgSize { w: 800.0, h: 450.0 } statt 640x360"}},
        {[](Schichtmasse& m) {
             // Bounds and frame change together so that they still agree; what remains is the
             // view's 359.4 points against 360 pixels.
             m.grenzen.h = 359.4;
             m.rahmen.h = 359.4;
         },
         {"L: Ansicht 640x359.4 Punkte passt nicht zu 640x360 Bildpunkten"}},
        {[](Schichtmasse& m) {
             // Three faults at once: the check goes on after the first and names them in a fixed
             // order.
             m.rahmen.x = 1;
             m.puffer.w = 1;
             m.schicht_massstab = 3;
         },
         {"L: Rahmen der Schicht CgRect { x: 1.0, y: 0.0, w: 640.0, h: 360.0 } ist nicht der der Ansicht CgRect { x: "
          "0.0, y: 0.0, w: 640.0, h: 360.0 }",
          "L: Massstab Schicht 3, Ansicht 1, SDL 1", "L: Puffer CgSize { w: 1.0, h: 360.0 } statt 640x360"}},
    };
    for (size_t i = 0; i < faelle.size(); ++i) {
        SCOPED_TRACE(i);
        Einzeln e;
        Schichtmasse m;
        m.rahmen = m.grenzen = {0, 0, 640, 360};
        m.schicht_massstab = m.ansicht_massstab = 1;
        m.puffer = {640, 360};
        faelle[i].aendern(m);
        e.w.masse = m;
        schicht_pruefen(e.z, "L");
        EXPECT_EQ(e.z.fehler, faelle[i].fehler);
        // The measurements come first in the output, before any error, so a failed check still
        // shows the values it judged.
        EXPECT_EQ(e.aus.find("Anzeige-Selbsttest: L: SDL 640x360 bei Massstab 1, Ansicht "), 0u) << e.aus;
        // The ok line must appear exactly when no deviation was found.
        EXPECT_EQ(e.aus.find("ok   Schicht deckt die Ansicht") != std::string::npos, faelle[i].fehler.empty());
    }
}

}  // namespace
}  // namespace vx
