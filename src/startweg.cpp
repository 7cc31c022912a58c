/*
 * Takes the program from its argument list to its exit status. Modes that end early come first:
 * capture tool, foreign options, self-tests and console modes. After them the start claims the
 * single instance, starts discovery, resolves the target, loads settings and starts the threads,
 * then hands over to the headless session or the window. Each step fills the Startstand that later
 * steps read, so their order matters. The subsystems are reached through the functions in
 * Startdienste, which may be empty; startdienste_dieses_builds supplies them.
 */
#include "src/startweg.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "host/vx_host.h"
#include "plattform/x11.h"
#include "src/anzeige/decodertempo.h"
#include "src/dateien/dateidienste.h"
#include "src/diagnose/anzeigeselbsttest.h"
#include "src/diagnose/anzeigetest.h"
#include "src/diagnose/bildschuss.h"
#include "src/diagnose/menueleistentest.h"
#include "src/diagnose/ruhetest.h"
#include "src/kern/datenordner.h"
#include "src/konsole/decodertest.h"
#include "src/verbindung/discovery.h"
#include "src/kern/erststart.h"
#include "src/steuerung/fensterstart.h"
#include "src/kern/geraetename.h"
#include "src/verbindung/hosts.h"
#include "src/verbindung/hosts_start.h"
#include "src/kern/identitaet.h"
#include "src/konsole/noisetest.h"
#include "src/konsole/pruefmodus.h"
#include "src/verbindung/empfang.h"
#include "src/verbindung/waechter.h"
#include "src/kern/protokoll.h"
#include "src/oberflaeche/schriften.h"
#include "src/oberflaeche/texte.h"

namespace vx {

namespace {

// A mode or service whose subsystem this build does not have yet.
int nicht_verfuegbar(std::FILE* fehler, const std::string& was) {
    const std::string zeile = was + " ist in diesem Build nicht verfuegbar.";
    std::fprintf(fehler, "%s\n", zeile.c_str());
    std::fflush(fehler);
    return 1;
}

// Rebuilds a C argument list for the tool, with a program name in front because a tool called like
// main counts its arguments from index 1.
int werkzeug_aufrufen(const Startdienste& d, Argumente argumente) {
    std::vector<std::string> texte;
    argv_anfuegen(texte, "vexandrial");
    for (const auto& a : argumente) argv_anfuegen(texte, a);
    // The pointers are taken only once all texts are in place: a growing vector moves its strings,
    // and a short string keeps its characters inside the object, so earlier pointers would dangle.
    std::vector<char*> argv;
    for (auto& t : texte) argv.push_back(t.data());
    // The null pointer closes the list as in main and is not part of the count passed on, which
    // comes from texte.
    argv.push_back(nullptr);
    return d.werkzeug(static_cast<int>(texte.size()), argv.data());
}

// The result is empty only when no case matches, and the caller then goes on with the normal
// start. A self-test whose function is not set still yields a status, 1.
std::optional<int> selbsttest_laufen(const Startdienste& d, Selbsttest test, std::FILE* aus, std::FILE* fehler) {
    switch (test) {
        case Selbsttest::Menueleiste:
            if (!d.menueleiste_selbsttest) return nicht_verfuegbar(fehler, "Der Menueleisten-Selbsttest (--menueleiste-selbsttest)");
            return d.menueleiste_selbsttest();
        case Selbsttest::Ruhe:
            if (!d.ruhe_selbsttest) return nicht_verfuegbar(fehler, "Der Ruhe-Selbsttest (--ruhe-selbsttest)");
            return d.ruhe_selbsttest();
        case Selbsttest::Anzeige: {
            if (!d.anzeige_selbsttest) return nicht_verfuegbar(fehler, "Der Anzeige-Selbsttest (--anzeige-selbsttest)");
            const int status = d.anzeige_selbsttest();
            std::fflush(aus);
            return status;
        }
    }
    return std::nullopt;
}

int konsolenmodus_laufen(const Startdienste& d, const Konsolenmodus& modus, Argumente a, std::FILE* aus,
                         std::FILE* fehler) {
    if (std::holds_alternative<Noisetest>(modus)) {
        if (!d.noisetest) return nicht_verfuegbar(fehler, "Der Noise-Test (--noisetest)");
        return d.noisetest(option_wert(a, "--noisetest").value_or(""));
    }
    if (std::holds_alternative<Decodertest>(modus)) {
        if (!d.decodertest) return nicht_verfuegbar(fehler, "Der Decoder-Test (--decodertest)");
        return d.decodertest(a);
    }
    if (std::holds_alternative<Decoderliste>(modus)) {
        if (!d.decoderliste) return nicht_verfuegbar(fehler, "Die Decoder-Liste (--decoderliste)");
        return d.decoderliste();
    }
    if (const auto* test = std::get_if<Anzeigetest>(&modus)) {
        if (!d.anzeigetest) return nicht_verfuegbar(fehler, "Der Anzeigetest (--anzeigetest)");
        const bool bestanden = d.anzeigetest(test->ordner);
        std::fflush(aus);
        return bestanden ? 0 : 1;
    }
    // Bildschuss is what remains after the checks above. A further kind of console mode needs its
    // own branch before this line, or std::get throws.
    const auto& schuss = std::get<Bildschuss>(modus);
    if (!d.bildschuss) return nicht_verfuegbar(fehler, "Der Bildschuss (--shot)");
    return d.bildschuss(schuss, aus, fehler);
}

// The start lines go to the file only: the console modes print what is
// collected in memory, and these lines are not theirs.
void startzeile_schreiben() {
    std::string zeile = std::string("Vexandrial ") + VX_FASSUNG + " startet (Prozess " + std::to_string(::getpid()) + ")";
    auto ordner = ablageort_holen();
    // A data folder that cannot be had does not stop the start; the reason takes the folder's
    // place in the line.
    zeile += ordner ? ", Datenordner " + ordner->string() : ", ohne Datenordner: " + ordner.fehler().text;
    protokolldatei_schreiben(zeile);
}

// The device's key pair and ID, created when missing, so that both roles
// find the same key from the first start on.
void identitaet_melden() {
    auto paar = hostschluessel_holen();
    if (!paar) {
        protokolldatei_schreiben("Geraeteschluessel: " + paar.fehler().anzeigetext());
        // Without a key the start goes on; only the line with the device ID is missing.
        return;
    }
    protokolldatei_schreiben("Geraet: " + geraetename_ermitteln() + ", Geraete-ID " +
                             geraete_id_formatieren(geraete_id_von(paar.wert().oeffentlich)));
}

// Common way out once the single instance is claimed. It returns the status for an orderly end, or
// ends the process itself while a codec call is still running.
int beenden(Startstand& stand, int status) {
    // Comes first because the exit further down runs no destructors, so the server has to be shut
    // down explicitly before it.
    einzel_server_beenden(stand.einzel_server);
    // The decoders' timing, or the codec probe of a sharing start still
    // being made ready, is inside a codec call that may go on for a minute
    // under load. Waiting for it would keep the user's quit hanging;
    // tearing the codecs down beneath it is not safe. So the process ends
    // here, with nothing torn down: the system frees what it holds, the
    // single-instance lock included.
    std::optional<std::string> offen;
    // One reason is enough to skip the teardown, so the second is looked at only when the timing
    // has ended.
    if (!decodertempo_beenden()) offen = "die Decoder-Zeitmessung steckt noch in einem Bild";
    else if (stand.codecs_in_arbeit) offen = "die Vorbereitung der Freigabe misst noch die Codecs";
    if (offen) {
        protokolldatei_schreiben("Ende: " + *offen + " - ohne Abbau beendet");
        // std::_Exit need not write out buffered streams, so they are all flushed here; otherwise
        // the last output could be lost.
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

}  // namespace

// Packs the shortcut into one number, the modifiers in bits 16 to 19 and the key below them.
// Modifiers 3 with key 0x2C give 0x0003002C; the default used without a setting holds modifiers 6
// and key 0x29. Modifier bits above the lowest four are dropped.
uint32_t tastenkuerzel_bauen(const std::optional<Notausgang>& notausgang) {
    if (!notausgang) return 0x00060029;
    return ((notausgang->modifikatoren & 0xF) << 16) | notausgang->taste;
}

// Turns a device ID target into an address, from the remembered hosts first and then from
// discovery. True means that the start may go on, not that an address is known: with a window the
// search may still be open. False comes only from a headless start whose time ran out.
bool startziel_aufloesen(Startstand& stand, std::chrono::milliseconds frist, std::FILE* aus) {
    if (!stand.ziel.geraete_id) return true;
    const uint32_t id = *stand.ziel.geraete_id;
    if (auto pfad = ablagepfad_bilden("hosts.txt")) {
        auto liste = hosts_lesen(*pfad);
        if (liste) {
            for (const auto& eintrag : liste.wert().eintraege) {
                if (eintrag.geraete_id != id) continue;
                // An address that is already set wins over the remembered one, while the name is
                // taken from the list either way. The first entry with this ID decides.
                if (stand.ziel.adresse.empty()) stand.ziel.adresse = eintrag.adresse;
                stand.ziel.hostname = eintrag.name;
                break;
            }
        }
    }
    if (!stand.ziel.adresse.empty()) return true;
    if (!stand.kopflos) {
        // A start with a window does not wait here. The time set now is handed to the window with
        // the rest of the state, and the address stays empty for the moment.
        stand.id_suche_seit = std::chrono::steady_clock::now();
        return true;
    }
    // The steady clock keeps the time limit right even if the system time is changed meanwhile.
    const auto anfang = std::chrono::steady_clock::now();
    // The list is filled by the discovery thread, so discovery must have been started before this
    // call. With the 5 seconds that programm_starten passes and a pause of 100 ms, there are about
    // 50 looks at it.
    while (stand.geraete && std::chrono::steady_clock::now() - anfang < frist) {
        std::optional<GefundenesGeraet> gefunden;
        {
            // The lock covers just the look-up, whose result is copied out; holding it through the
            // pause would keep the discovery thread from adding devices.
            std::lock_guard lock(stand.geraete->sperre);
            gefunden = geraet_nach_id(*stand.geraete, id);
        }
        if (gefunden) {
            stand.ziel.adresse = gefunden->adresse.text();
            stand.ziel.hostname = gefunden->name;
            std::fprintf(aus, "ID %s gefunden: %s\n", geraete_id_formatieren(id).c_str(), stand.ziel.adresse.c_str());
            std::fflush(aus);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::string id_text = geraete_id_formatieren(id);
    std::string meldung(englischer_text(TextKennung::MsgIdNotFound));
    // The 3 is the length of the placeholder. A text without it is printed unchanged, and the ID
    // still appears in the brackets of the line below.
    if (const size_t stelle = meldung.find("{i}"); stelle != std::string::npos) meldung.replace(stelle, 3, id_text);
    std::fprintf(aus, "Fehler: %s: %s (ID %s weder im Netz noch in hosts.txt)\n",
                 std::string(kennung_name(TextKennung::MsgIdNotFound)).c_str(), meldung.c_str(), id_text.c_str());
    std::fflush(aus);
    return false;
}

int programm_starten(int argc, const char* const* argv, const Startdienste& d, std::FILE* aus, std::FILE* fehler) {
    // The argument list.
    Startstand stand;
    stand.argumente = argumente_lesen(argc, argv);
    const Argumente a = stand.argumente;

    // The capture tool runs before anything else is touched.
    if (werkzeugmodus_erkennen(a)) {
        if (!d.werkzeug) return nicht_verfuegbar(fehler, "Das Aufnahmewerkzeug (--list, --formattest, --capture)");
        const int status = werkzeug_aufrufen(d, a);
        // A result of -1 is the only one that lets the normal start go on; any other is the exit
        // status.
        if (status != -1) return status;
    }

    // Options of another platform.
    if (auto meldung = fremde_option_meldung(a)) {
        std::fputs(meldung->c_str(), fehler);
        std::fflush(fehler);
        return 2;
    }

    // Self-tests.
    if (auto test = selbsttest_waehlen(a)) {
        if (auto status = selbsttest_laufen(d, *test, aus, fehler)) return *status;
    }

    // Start target, headless flag.
    stand.ziel = startziel_lesen(a);
    stand.kopflos = option_da(a, "--headless");

    // Console modes.
    if (auto modus = konsolenmodus_waehlen(a)) return konsolenmodus_laufen(d, *modus, a, aus, fehler);

    // Hidden-start wish.
    stand.hintergrund = option_da(a, "--hintergrund");

    // Single instance, before any thread starts or a shared file changes.
    if (!stand.kopflos) {
        // A headless start skips this claim and can therefore run beside an open window.
        EinzelAusgang ausgang = einzelinstanz_beanspruchen(stand.ziel.adresse, stand.ziel.geraete_id);
        // A status here ends this start before it has written a start line, touched the remembered
        // hosts or started a thread.
        if (auto status = einzel_ausgang_melden(ausgang, aus, fehler)) return *status;
        if (auto* erste = std::get_if<ErsteInstanz>(&ausgang)) {
            // The server stays in stand until beenden shuts it down, whereas the requests are
            // later moved on to the window.
            stand.einzel_server = std::move(erste->server);
            stand.einzel_anfragen.emplace(std::move(erste->anfragen));
        } else if (auto* nicht = std::get_if<NichtMoeglich>(&ausgang)) {
            // Not fatal: the error is kept, logged further down, and the program runs on without
            // the single-instance guard.
            stand.einzel_fehler = nicht->fehler;
        }
    }
    startzeile_schreiben();

    // Remembered hosts before discovery runs.
    if (d.hosts_vorbereiten) d.hosts_vorbereiten();

    // Discovery.
    stand.geraete = std::make_shared<Geraeteliste>();
    try {
        if (d.erkennung_starten) d.erkennung_starten(stand.geraete);
    } catch (const std::system_error& e) {
        // The std::thread constructor throws std::system_error when the system grants no thread;
        // this becomes one line and status 1.
        std::fprintf(fehler, "Faden: %s\n", fehlertext_einzeilig(e.code()).c_str());
        return beenden(stand, 1);
    }

    // A device ID target.
    if (!startziel_aufloesen(stand, std::chrono::seconds(5), aus)) return beenden(stand, 1);

    // Input-channel address and keyboard type.
    stand.eingabe_adresse = stand.ziel.adresse.empty() ? std::string() : zweitkanal_adresse(stand.ziel.adresse);
    stand.tastaturtyp = d.tastaturtyp_lesen ? d.tastaturtyp_lesen() : 0;

    // Settings, device name, emergency-exit shortcut.
    stand.einstellungen = einstellungen_laden();
    geraetename_setzen(stand.einstellungen.geraetename);
    stand.tastenkuerzel = tastenkuerzel_bauen(stand.einstellungen.notausgang);
    identitaet_melden();

    // Overrides for this run and the per-host choices.
    stand.vorgaben = startvorgaben_lesen(a);
    // Has to precede the threads: faeden_starten copies the codec and stream choices from these
    // tables into the session.
    stand.host_tabellen = host_tabellen_bauen(stand.einstellungen);

    // Threads.
    std::optional<std::string> fadenfehler;
    try {
        if (d.faeden_starten) fadenfehler = d.faeden_starten(stand);
    } catch (const std::system_error& e) {
        // A thrown error and a returned text end up in the same variable, so both kinds of failure
        // take the one exit below.
        fadenfehler = fehlertext_einzeilig(e.code());
    }
    if (fadenfehler) {
        std::fprintf(fehler, "Faden: %s\n", fadenfehler->c_str());
        return beenden(stand, 1);
    }

    // Headless: the console test session takes over.
    if (stand.kopflos) {
        if (!d.konsolensitzung) return nicht_verfuegbar(fehler, "Die Konsolen-Testsitzung (--headless)");
        // Read only now: "--passwort -" waits for standard input, which no
        // other mode may do.
        stand.passwort = konsolenpasswort_lesen(a, std::cin);
        return d.konsolensitzung(stand);
    }

    // Language.
    stand.sprachwunsch = stand.einstellungen.sprache.value_or(systemsprache_lesen());

    // Fonts.
    if (d.schriften_pruefen && !d.schriften_pruefen()) {
        std::fputs("Es wurde keine verwendbare Schriftart gefunden. Ohne sie bliebe die Oberflaeche leer.\n", fehler);
        return beenden(stand, 0);
    }

    // Single-instance failure, hidden start.
    if (stand.einzel_fehler) {
        protokoll_schreiben(0, "Einzelinstanz: nicht moeglich (" + *stand.einzel_fehler + ") - weiter ohne");
    }
    stand.versteckt = versteckt_starten(stand.hintergrund, stand.einstellungen.tray,
                                        stand.einstellungen.fenster_gezeigt, stand.ziel.hat_ziel(),
                                        erststart_noetig(stand.einstellungen));

    // The window's event loop runs until the application quits.
    if (!d.fenster) {
        protokolldatei_schreiben("Fenster: in diesem Build nicht verfuegbar");
        // The argument is evaluated first, so the message is printed and its status 1 is what
        // beenden receives.
        return beenden(stand, nicht_verfuegbar(fehler, "Das Fenster"));
    }
    // The window function gets stand by reference and may change it: this build's version sets
    // codecs_in_arbeit, which beenden reads next.
    const int status = d.fenster(stand);

    // Teardown.
    return beenden(stand, status);
}

// Only stores the functions; nothing runs until programm_starten calls one, so the order of the
// assignments is free.
Startdienste startdienste_dieses_builds() {
    Startdienste d;
    d.noisetest = [](const std::string& adresse) { return noisetest_laufen(adresse); };
    d.decodertest = [](Argumente argumente) { return decodertest_ausfuehren(argumente); };
    d.decoderliste = [] { return decoderliste_ausgeben(); };
    d.anzeigetest = [](const std::string& ordner) { return anzeigetest(ordner); };
    d.ruhe_selbsttest = [] { return ruhe_selbsttest(stdout, stderr); };
    d.anzeige_selbsttest = [] { return anzeige_selbsttest_starten(stdout); };
    d.menueleiste_selbsttest = [] { return menueleiste_selbsttest(stdout, stderr); };
    d.bildschuss = [](const Bildschuss& s, std::FILE* aus, std::FILE* fehler) {
        return bildschuss_ausfuehren(s, aus, fehler);
    };
    d.werkzeug = [](int argc, char** argv) { return vx_werkzeug(argc, argv); };
    d.hosts_vorbereiten = hosts_beim_start_vorbereiten;
    d.tastaturtyp_lesen = [] { return plattform::tastaturtyp_dieses_systems(); };
    d.schriften_pruefen = [] { return !schriften_laden().schriften.empty(); };
    d.fenster = [](Startstand& s) {
        Fensterstart f;
        f.argumente = s.argumente;
        f.ziel = s.ziel;
        // Moved, not copied, so stand must not be asked for requests after this. Session, input
        // channel and device list are shared pointers instead, and the window works on the same
        // objects as the threads.
        f.einzel_anfragen = std::move(s.einzel_anfragen);
        f.geraete = s.geraete;
        f.sitzung = s.sitzung;
        f.eingabe = s.eingabe;
        f.id_suche_seit = s.id_suche_seit;
        f.einstellungen = s.einstellungen;
        f.vorgaben = s.vorgaben;
        f.sprachwunsch = s.sprachwunsch;
        f.versteckt = s.versteckt;
        f.hintergrund = s.hintergrund;
        const Fensterende ende = fensteranwendung_laufen(std::move(f));
        // Carries the window's report that codecs are still busy over to beenden, which then ends
        // the process without teardown.
        s.codecs_in_arbeit = ende.ohne_abbau;
        return ende.status;
    };
    d.erkennung_starten = [](std::shared_ptr<Geraeteliste> liste) {
        // The detached thread holds its own shared pointer, so the list lives as long as the
        // thread does, whatever becomes of stand.
        std::thread([liste] {
            ::pthread_setname_np(::pthread_self(), "vx-erkennung");
            erkennung_lauschen(liste, ERKENNUNG_PORT);
        }).detach();
    };
    // Creates session and input channel, fills them, registers the receiving services and starts
    // the supervisor thread last, so that it finds everything in place. A thread that cannot be
    // created leaves as an exception, which programm_starten catches.
    d.faeden_starten = [](Startstand& stand) -> std::optional<std::string> {
        stand.sitzung = std::make_shared<Sitzungsstand>();
        stand.eingabe = std::make_shared<Eingabekanal>();
        {
            std::lock_guard lock(stand.sitzung->sperre);
            // A decoder given for this run beats the one in the settings.
            stand.sitzung->decoderwahl =
                stand.vorgaben.decoder.value_or(uint8_t(stand.einstellungen.decoder));
            // The hand-chosen codec of each remembered host goes with the
            // introduction to that host.
            for (const auto& [schluessel, codec] : stand.host_tabellen.codecs)
                if (codec) stand.sitzung->codecwuensche[schluessel] = Codecwunsch{1, *codec};
            // So does the stream a remembered host should start with.
            for (const auto& [schluessel, w] : stand.host_tabellen.wuensche)
                stand.sitzung->stromwuensche[schluessel] = stromhinweis_packen(w.fps, w.gaming, w.kbit);
        }
        {
            // The session's lock has been released by now; the two locks are never held together
            // here.
            std::lock_guard lock(stand.eingabe->sperre);
            stand.eingabe->tastaturtyp = stand.tastaturtyp;
        }
        // The decoders' timing encodes test streams, longer than a connect
        // may wait: it starts now, long before the first session asks.
        if (stand.vorgaben.decoder.value_or(uint8_t(stand.einstellungen.decoder)) != uint8_t(DecoderWahl::Software))
            decodertempo_starten();
        Empfangsdienste dienste;
        dienste.argumente = stand.argumente;
        dienste.englischer_text = [](TextKennung k) { return std::string(englischer_text(k)); };
        dateidienste_eintragen(dienste, stand.sitzung, stand.eingabe);
        empfangsdienste_setzen(std::move(dienste));
        stand.weiterleitung = dateien_starten(stand.sitzung, stand.eingabe);
        // The lambda copies the three shared pointers instead of referring to stand, which is a
        // local variable of programm_starten that a detached thread could outlive.
        std::thread([s = stand.sitzung, k = stand.eingabe, g = stand.geraete] {
            ::pthread_setname_np(::pthread_self(), "vx-waechter");
            verbindung_halten(s, k, g);
        }).detach();
        return std::nullopt;
    };
    d.konsolensitzung = [](Startstand& stand) {
        Pruefvorgabe v;
        v.ziel = stand.ziel;
        v.passwort = stand.passwort;
        v.stand = stand.sitzung;
        v.geraete = stand.geraete;
        v.kanal = stand.eingabe;
        v.argumente = stand.argumente;
        {
            // The supervisor thread already shares this session, hence the lock. The inner block
            // releases it before the console session runs; otherwise it would stay locked for that
            // whole run.
            std::lock_guard lock(stand.sitzung->sperre);
            v.decoderwahl = stand.sitzung->decoderwahl;
        }
        // Every way out of the session is an explicit end of the process:
        // the supervisor's thread never returns.
        std::fflush(stdout);
        std::_Exit(pruefmodus_laufen(v));
        return 1;
    };
    return d;
}

}  // namespace vx
