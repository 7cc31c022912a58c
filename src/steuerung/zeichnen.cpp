#include "src/steuerung/zeichnen.h"

#include "src/kern/geraetename.h"
#include "src/oberflaeche/leinwand.h"
#include "src/oberflaeche/seitenrahmen.h"
#include "src/steuerung/aktionen.h"
#include "src/steuerung/app.h"
#include "src/steuerung/fensterleben.h"
#include "src/steuerung/verbinden.h"

namespace vx {

namespace {

class Appdienste final : public Seitendienste {
public:
    explicit Appdienste(App& app) : app_(app) {}

    const Einstellungen& einstellungen() override { return app_.einstellungen; }
    Sitzungsstand* sitzung() override { return app_.sitzung.get(); }
    Geraeteliste* geraeteliste() override { return app_.geraete.get(); }
    void bekannte_hosts_laden(Fensterstand&) override { vx::bekannte_hosts_laden(app_, false); }
    std::string geraetename() override { return geraetename_ermitteln(); }
    bool menueleiste_steht() override { return app_.menue_stand; }
    std::optional<Hostrolle> hostrolle() override {
        if (!app_.freigabe) return std::nullopt;
        Hostrolle r;
        r.freigabe_laeuft = app_.freigabe->an && app_.freigabe->eingerichtet;
        if (const auto id = eigene_id(app_)) {
            r.id_bekannt = true;
            r.eigene_id = *id;
        }
        return r;
    }

private:
    App& app_;
};

// The interface's clock: whole 8-ms ticks since the application began.
uint64_t takt_seit_start(const App& app) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - app.gestartet);
    return uint64_t(ms.count()) / 8;
}

}  // namespace

std::unique_ptr<Seitendienste> seitendienste_fuer(App& app) { return std::make_unique<Appdienste>(app); }

void neu_zeichnen(App& app) {
    if (!app.fenster || app.abgelegt) return;
    auto flaeche = app.fenster->flaeche_holen();
    if (!flaeche) {
        anzeige_stand_setzen(app, flaeche.fehler().text);
        return;
    }
    Leinwand leinwand(flaeche->pixel, flaeche->breite, flaeche->hoehe);
    app.ui.oberflaeche.takt = takt_seit_start(app);
    Appdienste dienste(app);
    OberflaechenAktionen aktionen = oberflaeche_zeichnen(app.ui, dienste, leinwand, leinwand.breite_i(),
                                                         leinwand.hoehe_i());
    if (auto st = app.fenster->flaeche_zeigen(); !st) anzeige_stand_setzen(app, st.fehler().text);
    app.ganz_neu_zeichnen = false;
    app.letztes_zeichnen = std::chrono::steady_clock::now();
    aktion_ausfuehren(app, std::move(aktionen));
    app.ui.oberflaeche.klick = 0;
}

}  // namespace vx
