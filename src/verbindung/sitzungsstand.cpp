/*
 * Clears the host-dependent part of the shared session record, carries the password answer between
 * owners, and answers two display questions from lists passed in. A full reset locks once and runs
 * both clearing helpers under that lock, so no other lock holder sees a half-cleared state. The
 * helpers and the two queries do not lock by themselves.
 */
#include "src/verbindung/sitzungsstand.h"

#include "plattform/krypto.h"

namespace vx {

Zugangsantwort Zugangsantwort::passwort(std::string text) {
    Zugangsantwort a(Art::Passwort);
    a.passwort_ = std::move(text);
    return a;
}

void Zugangsantwort::loeschen() {
    // Wiped before clear(), which only sets the length to zero and would leave the characters in
    // memory.
    if (passwort_.capacity() > 0) krypto::loeschen(passwort_.data(), passwort_.capacity());
    passwort_.clear();
}

Zugangsantwort::~Zugangsantwort() { loeschen(); }

// Copies and then wipes the source, because moving a short string can leave its characters in the
// source's inline buffer.
Zugangsantwort::Zugangsantwort(Zugangsantwort&& o) noexcept : art_(o.art_), passwort_(o.passwort_) {
    o.loeschen();
    o.art_ = Art::Leer;
}

Zugangsantwort& Zugangsantwort::operator=(Zugangsantwort&& o) noexcept {
    if (this != &o) {
        // The old password must go first: the assignment below may free its buffer unwiped.
        loeschen();
        art_ = o.art_;
        passwort_ = o.passwort_;
        o.loeschen();
        o.art_ = Art::Leer;
    }
    return *this;
}

void sitzungsdaten_leeren(Sitzungsstand& stand) {
    stand.bildschirme.clear();
    stand.bildschirmwunsch_kennung.reset();
    stand.bildschirmwunsch_name.reset();
    stand.faehigkeiten.bildschirmwahl = false;
    stand.bildschirmwunsch_offen = Bildschirmwunsch{};
}

std::shared_ptr<Dateisendung> hostangaben_leeren(Sitzungsstand& stand) {
    stand.faehigkeiten = Faehigkeiten{};
    stand.faehigkeiten_bekannt = false;
    stand.hostsystem = 0;
    stand.codecwahl = Codecwahl{};
    stand.codecwechsel_seit.reset();
    stand.aufloesungsbericht.reset();
    stand.hostwerte_bekannt = false;
    stand.bildratenwunsch.reset();
    return std::move(stand.dateisendung);
}

void sitzungszustand_zuruecksetzen(Sitzungsstand& stand) {
    std::shared_ptr<Dateisendung> genommen;
    {
        std::lock_guard lock(stand.sperre);
        sitzungsdaten_leeren(stand);
        genommen = hostangaben_leeren(stand);
    }
    // If this was the last reference, the destructor runs here, without holding up threads waiting
    // for the lock.
    genommen.reset();
}

bool aktiver_bildschirm(const std::vector<HostBildschirm>& liste, const std::optional<std::string>& wunsch) {
    const HostBildschirm* gestreamt = nullptr;
    for (const auto& b : liste)
        if (b.flags & 2) {
            gestreamt = &b;
            break;
        }
    // With no wish, flags 3 (main and streamed) gives true and flags 2 gives false.
    if (gestreamt) return wunsch ? gestreamt->kennung == *wunsch : (gestreamt->flags & 1) != 0;
    if (!wunsch) return false;
    if (liste.empty()) return true;
    for (const auto& b : liste)
        if (b.kennung == *wunsch) return false;
    // Nothing is streamed and the wished display is not listed: this counts as active, like an
    // empty list.
    return true;
}

std::vector<Dateislot> juengste_eintraege(const std::array<std::optional<Dateislot>, 2>& slots,
                                          std::chrono::steady_clock::time_point jetzt) {
    const auto gezeigt = [&](const std::optional<Dateislot>& e) {
        if (!e) return false;
        if (!e->zeit || *e->zeit >= jetzt) return true;
        // The cast truncates, so 5.9 s counts as 5 and still shows, while 6.0 s does not.
        return std::chrono::duration_cast<std::chrono::seconds>(jetzt - *e->zeit).count() <= 5;
    };
    std::vector<Dateislot> aus;
    for (const size_t i : {size_t(1), size_t(0)})
        if (gezeigt(slots[i])) aus.push_back(*slots[i]);
    return aus;
}

}  // namespace vx
