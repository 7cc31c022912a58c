/*
 * Answers the updater guard's question whether an update may run now. Releasing gives the host
 * service's pause back; the other phases first look at the window's session and then either
 * reserve the pause or only ask whether a viewer is connected. An answer of 1 means yes, 0 means
 * busy.
 */
#include "src/steuerung/leerlauf.h"

#include <mutex>

#include "host/vx_host.h"
#include "src/verbindung/sitzungsstand.h"

namespace vx {

Updatehost updatehost_dieses_builds() {
    return {[](int reservieren) { return vx_dienst_update_pause(reservieren); },
            [] { return vx_zustand_zuschauer(nullptr, 0) == 1; }};
}

Leerlaufpruefung::Leerlaufpruefung(std::shared_ptr<Sitzungsstand> sitzung, Updatehost host)
    : sitzung_(std::move(sitzung)), host_(std::move(host)) {}

int32_t Leerlaufpruefung::operator()(Leerlaufphase phase) {
    // Handled before the session checks, so a pause can be given back even while a session runs or
    // its lock is held.
    if (phase == Leerlaufphase::Freigeben) {
        host_.update_pause(0);
        pause_gehalten_ = false;
        return 1;
    }
    if (!sitzung_) return 0;
    // The window loop may hold the session state right now: that counts as
    // busy rather than a wait on the main thread.
    std::unique_lock lock(sitzung_->sperre, std::try_to_lock);
    if (!lock.owns_lock()) return 0;
    if (sitzung_->verbindungsziel || sitzung_->verbunden || sitzung_->videosocket >= 0) return 0;
    if (phase == Leerlaufphase::Reservieren) {
        // The session lock is still held here, so whoever needs it to start a session cannot do so
        // between the check and the reservation.
        if (host_.update_pause(1) != 1) return 0;
        pause_gehalten_ = true;
        return 1;
    }
    return host_.zuschauer_da() ? 0 : 1;
}

uint32_t updates_flagwort(bool pruefen, bool installieren, bool erststart_offen) {
    // Example: checking on, installing off, first start open gives 0x1000001.
    return (pruefen ? 1u : 0u) | (installieren ? 0x100u : 0u) | (erststart_offen ? UPDATES_ERSTSTART_OFFEN : 0u);
}

uint32_t updates_leerlauf_einrichten(Updatewache& wache, bool pruefen, bool installieren, bool erststart_offen,
                                     std::shared_ptr<Leerlaufpruefung> pruefung) {
    // The callback shares ownership of the check, which therefore lives as long as the guard keeps
    // the callback.
    if (!wache.hat_leerlauf_rueckruf() && pruefung)
        wache.leerlauf_rueckruf_setzen([pruefung](Leerlaufphase p) { return (*pruefung)(p); });
    return updates_flagwort(pruefen, installieren, erststart_offen);
}

uint32_t updates_leerlauf_einrichten(Updatewache& wache, bool pruefen, bool installieren, bool erststart_offen,
                                     std::shared_ptr<Sitzungsstand> sitzung, Updatehost host) {
    return updates_leerlauf_einrichten(wache, pruefen, installieren, erststart_offen,
                                       std::make_shared<Leerlaufpruefung>(std::move(sitzung), std::move(host)));
}

}  // namespace vx
