/*
 * Runs the decoding path from the command line and prints picture counts, timings and errors. A
 * file is read whole, its codec is decided from its first NAL units, and it is cut into access
 * units that go one at a time to a decoder; without a file, packets from the encoder probe are
 * decoded instead. Each variant gets a fresh decoder, so no state passes from the hardware run to
 * the processor run. Cutting and counting use the same picture test, so both agree on what a
 * picture is. A separate mode prints the decoder offer for each setting word.
 */
#include "src/konsole/decodertest.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <set>
#include <system_error>

#include "src/kern/datenordner.h"
#include "src/verbindung/decoderliste.h"
#include "src/anzeige/farbumrechnung.h"
#include "src/anzeige/hevc444probe.h"
#include "src/kern/protokoll.h"
#include "src/anzeige/sps.h"
#include "src/anzeige/vt_decoder.h"
#include "plattform/dateilesen.h"

namespace vx {

namespace {

using Uhr = std::chrono::steady_clock;

// Indexed by the variant number of both test loops: 0 asks for the decoder's hardware role, 1
// switches hardware off.
constexpr const char* VARIANTEN[2] = {"Hardware", "Prozessor"};

// The pattern must hold exactly one conversion, and it must take a double; snprintf cuts a longer
// result at 63 characters.
std::string format(const char* muster, double wert) {
    char puffer[64];
    std::snprintf(puffer, sizeof puffer, muster, wert);
    return puffer;
}

double sekunden_seit(Uhr::time_point start) {
    auto d = Uhr::now() - start;
    return d.count() < 0 ? 0.0 : std::chrono::duration<double>(d).count();
}

void protokoll_ausgeben(std::ostream& aus, const char* einzug) {
    for (const std::string& zeile : protokoll_abholen()) aus << einzug << zeile << "\n";
}

// Only meaningful once the current unit holds a picture, which the caller checks. Without that
// condition, each parameter set in front of a picture would be split off as a unit of its own.
bool startet_neue_einheit(bool h264, ByteSpan n) {
    if (h264) {
        uint8_t t = n[0] & 0x1F;
        // After the one-byte header comes first_mb_in_slice as an Exp-Golomb code, where 0 is the
        // single bit 1. A set top bit therefore marks a picture's first slice; its further slices
        // stay in the same unit.
        if (t >= 1 && t <= 5) return n.size() >= 2 && (n[1] & 0x80);
        // SEI, SPS, PPS and delimiter (6 to 9) and types 14 to 18 precede the slices they belong
        // to, so after a picture they open the next unit.
        return (t >= 6 && t <= 9) || (t >= 14 && t <= 18);
    }
    uint8_t t = (n[0] >> 1) & 0x3F;
    // The HEVC header takes two bytes, and the top bit of the third is
    // first_slice_segment_in_pic_flag. Example: 0x26 gives type 19, a slice.
    if (t < 32) return n.size() >= 3 && (n[2] & 0x80);
    // VPS, SPS, PPS, delimiter (32 to 35) and prefix SEI (39) lead a picture. Suffix SEI (40) is
    // left out because it follows the picture it describes.
    return (t >= 32 && t <= 35) || t == 39 || (t >= 41 && t <= 44) || (t >= 48 && t <= 55);
}

bool ist_bild(bool h264, ByteSpan n) {
    if (h264) {
        uint8_t t = n[0] & 0x1F;
        return t >= 1 && t <= 5;
    }
    return ((n[0] >> 1) & 0x3F) < 32 && n.size() >= 3;
}

// The whole file, read at once; only regular files up to the limit.
std::optional<Bytes> datei_lesen(const std::string& name, std::string& fehler) {
    Bytes daten;
    const Gelesen g = datei_begrenzt_lesen(name, DECODERTEST_HOECHSTE_DATEI, daten);
    switch (g.stand) {
        case Lesestand::Ok:
            return daten;
        case Lesestand::KeineDatei:
            fehler = "keine gewoehnliche Datei";
            break;
        case Lesestand::ZuGross:
            fehler = "groesser als " + std::to_string(DECODERTEST_HOECHSTE_DATEI) + " Byte";
            break;
        case Lesestand::Gewachsen:
            fehler = "waehrend des Lesens gewachsen";
            break;
        case Lesestand::Fehlt:
        case Lesestand::Fehler:
            // A missing file is mapped to ENOENT so that it gets the same kind of system text as
            // other read errors, whose number comes from g.fehler.
            const int nummer = g.stand == Lesestand::Fehlt ? ENOENT : g.fehler;
            fehler = fehlertext_einzeilig(std::error_code(nummer, std::generic_category()));
            break;
    }
    return std::nullopt;
}

struct Lauf {
    uint64_t bilder = 0;
    uint64_t fehler = 0;
    uint64_t fehlend = 0;  // pictures in the file that never came out
};

// Access units that carry a picture: each must give one.
uint64_t bilder_in(bool h264, ByteSpan daten, const std::vector<std::pair<size_t, size_t>>& einheiten) {
    uint64_t n = 0;
    for (auto [von, bis] : einheiten) {
        ByteSpan e = daten.subspan(von, bis - von);
        bool bild = false;
        // Returning false at the first picture NAL unit ends the walk, so a picture made of
        // several slices counts once.
        nal_einheiten_durchgehen(e, [&](size_t a, size_t b) { return !(bild = ist_bild(h264, e.subspan(a, b - a))); });
        if (bild) ++n;
    }
    return n;
}

// One variant over the file's access units.
Lauf datei_variante(std::ostream& aus, int variante, bool h264, ByteSpan daten,
                    const std::vector<std::pair<size_t, size_t>>& einheiten) {
    auto decoder = vt_decoder_neu(h264 ? 1 : 0, variante == 0 ? 1 : 0);
    // The clock starts after the decoder object exists; the final flush is still part of the
    // measured time.
    auto start = Uhr::now();
    Lauf lauf;
    std::vector<std::string> fehlertexte;
    std::optional<std::string> erstes;
    std::set<std::pair<uint32_t, uint32_t>> groessen;
    std::vector<DecoderBild> bilder;
    // One pass more after the last unit: the pictures held back for reordering.
    for (size_t i = 0; i <= einheiten.size(); ++i) {
        std::optional<VtFehler> fehler;
        if (i < einheiten.size()) {
            auto [von, bis] = einheiten[i];
            fehler = vt_sitzung(*decoder, daten.subspan(von, bis - von), i, bilder);
        } else {
            fehler = vt_rest_ausgeben(*decoder, i, bilder);
        }
        if (fehler) {
            ++lauf.fehler;
            // Every error is counted, but only the first three texts are kept, so a damaged file
            // does not flood the output. An index equal to the number of units means the final
            // flush.
            if (fehlertexte.size() < 3) fehlertexte.push_back("Einheit " + std::to_string(i) + ": " + vt_status_text(*fehler));
        }
        // A pass without pictures is normal while the decoder holds some back for reordering;
        // front() and back() below need at least one.
        if (bilder.empty()) continue;
        lauf.bilder += bilder.size();
        const DecoderBild& neu = bilder.back();
        // A set, so a change of resolution inside the stream shows up as a further entry in the
        // size list.
        groessen.emplace(neu.puffer->breite(), neu.puffer->hoehe());
        if (!erstes) {
            const DecoderBild& b = bilder.front();
            erstes = formatkennung_text(b.format) + " " + std::to_string(b.puffer->breite()) + "x" +
                     std::to_string(b.puffer->hoehe()) + ", " + farbbeschreibung_text(b.farbe);
        }
        // Only the newest picture is kept; older ones are released at once.
        bilder.clear();
    }
    // Taken before anything is printed, so that slow output does not count as decoding time.
    double e = sekunden_seit(start);
    protokoll_ausgeben(aus, "    ");
    std::string liste = "{";
    for (auto it = groessen.begin(); it != groessen.end(); ++it)
        liste += (it == groessen.begin() ? "(" : ", (") + std::to_string(it->first) + ", " + std::to_string(it->second) + ")";
    liste += "}";
    // The lower bounds of one unit and 0.000001 s keep both divisions defined for an empty list.
    // 300 units and 300 pictures in 1.5 s print as 5.00 ms and 200.0 pictures per second.
    aus << DECODER_RAHMEN << " " << VARIANTEN[variante] << ": " << lauf.bilder << " Bilder aus " << einheiten.size()
        << " Einheiten, " << lauf.fehler << " Fehler, "
        << format("%.2f", e * 1000.0 / double(std::max<size_t>(einheiten.size(), 1))) << " ms je Einheit ("
        << format("%.1f", double(lauf.bilder) / std::max(e, 0.000001)) << " Bilder/s); erstes Bild "
        << erstes.value_or("kein") << "; Groessen " << liste << "\n";
    for (const std::string& t : fehlertexte) aus << "    " << t << "\n";
    // Catches pictures that vanish without an error. With 300 picture units and 298 pictures, 2
    // are missing; the comparison comes first because the unsigned subtraction would wrap if more
    // came out than expected.
    const uint64_t erwartet = bilder_in(h264, daten, einheiten);
    if (lauf.bilder < erwartet) {
        lauf.fehlend = erwartet - lauf.bilder;
        aus << "    " << lauf.fehlend << " von " << erwartet << " Bildern fehlen\n";
    }
    return lauf;
}

int datei_testen(std::ostream& aus, const std::string& name) {
    std::string fehler;
    auto daten = datei_lesen(name, fehler);
    if (!daten) {
        aus << name << ": " << fehler << "\n";
        return 1;
    }
    bool h264 = datei_ist_h264(name, *daten);
    auto einheiten = zugriffseinheiten_finden(*daten, h264);
    // The size is whole units of 1048576 bytes, rounded down, so a smaller file shows as 0 MB.
    aus << "Datei " << name << ": " << daten->size() / 1048576 << " MB, " << (h264 ? "H.264" : "HEVC") << ", "
        << einheiten.size() << " Zugriffseinheiten\n";
    Lauf lauf;
    // The processor variant runs only if the hardware run was not flawless, and the last run
    // decides the status: a failed first run followed by a flawless second one returns 0.
    for (int v = 0; v < 2; ++v) {
        lauf = datei_variante(aus, v, h264, *daten, einheiten);
        if (lauf.bilder > 0 && lauf.fehler == 0 && lauf.fehlend == 0) break;
    }
    return lauf.bilder > 0 && lauf.fehler == 0 && lauf.fehlend == 0 ? 0 : 1;
}

int probe_testen(std::ostream& aus) {
    constexpr uint32_t BREITE = 1920, HOEHE = 1080, ANZAHL = 60;
    auto probe = hevc444_encoder_pruefen(BREITE, HOEHE, ANZAHL, false);
    if (!probe) {
        aus << "Probe HEVC 4:4:4 10 " << BREITE << "x" << HOEHE << ": " << probe.fehler().text << "\n";
        return 1;
    }
    const std::vector<Bytes>& pakete = probe.wert();
    aus << "Probe: " << pakete.size() << " Bilder HEVC Main 4:4:4 10 " << BREITE << "x" << HOEHE
        << " aus dem Hardware-Encoder\n";
    int status = 0;
    // Unlike the file test, both variants run in any case, and a failure in either one makes the
    // status 1.
    for (int v = 0; v < 2; ++v) {
        auto decoder = vt_decoder_neu(0, v == 0 ? 1 : 0);
        auto start = Uhr::now();
        std::optional<std::string> fehler;
        std::vector<DecoderBild> bilder;
        std::optional<DecoderBild> neuestes;
        uint64_t zahl = 0;
        for (size_t i = 0; i < pakete.size(); ++i) {
            auto f = vt_sitzung(*decoder, pakete[i], i, bilder);
            if (f) {
                fehler = "Paket " + std::to_string(i) + ": " + vt_status_text(*f);
                break;
            }
            zahl += bilder.size();
            // Moved out before the list is cleared, so that one picture survives the loop for the
            // colour conversion below.
            if (!bilder.empty()) neuestes = std::move(bilder.back());
            bilder.clear();
        }
        double ms = sekunden_seit(start) * 1000.0 / double(pakete.size());
        protokoll_ausgeben(aus, "    ");
        std::string kopf = std::string(DECODER_RAHMEN) + " " + VARIANTEN[v] + ": ";
        if (fehler) {
            aus << kopf << *fehler << "\n";
            status = 1;
        } else if (!neuestes) {
            aus << kopf << "kein Bild\n";
            status = 1;
        } else {
            auto rgb = to_rgb(*neuestes);
            std::string text = rgb ? "to_rgb " + std::to_string(rgb->breite) + "x" + std::to_string(rgb->hoehe) + " ok"
                                   : "to_rgb: " + rgb.fehler().text;
            // A picture that decodes but cannot be converted to RGB also fails the test.
            if (!rgb) status = 1;
            aus << kopf << zahl << " Bilder, " << format("%.2f", ms) << " ms je Bild, Ausgabe "
                << formatkennung_text(neuestes->format) << " (" << text << ")\n";
        }
    }
    return status;
}

}  // namespace

bool datei_ist_h264(const std::string& name, ByteSpan datei) {
    auto endet = [&](const std::string& e) { return name.size() >= e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0; };
    // The name is only the fallback: a parameter set or delimiter found in the data overrides it.
    bool h264 = endet(".h264") || endet(".264");
    ByteSpan anfang = datei.first(std::min<size_t>(datei.size(), 65536));
    for (auto [von, bis] : nal_einheiten_finden(anfang)) {
        ByteSpan n = anfang.subspan(von, bis - von);
        // First bytes of HEVC types 32 to 35 in layer 0 (0x40 >> 1 = 32, 0x46 >> 1 = 35); the
        // second byte 0x01 is the lowest temporal level.
        if (n.size() >= 2 && (n[0] == 0x40 || n[0] == 0x42 || n[0] == 0x44 || n[0] == 0x46) && n[1] == 0x01)
            return false;
        // H.264 SPS or delimiter with the forbidden top bit clear, for example 0x67 & 0x1F = 7.
        if ((n[0] & 0x80) == 0 && ((n[0] & 0x1F) == 7 || (n[0] & 0x1F) == 9)) return true;
    }
    return h264;
}

// The ranges join without gaps from the first start code to the end of the data. For SPS, PPS,
// slice, SPS, slice the only cut falls at the second SPS, because the first three units hold no
// picture until the slice. Data without NAL units gives an empty list.
std::vector<std::pair<size_t, size_t>> zugriffseinheiten_finden(ByteSpan datei, bool h264) {
    std::vector<std::pair<size_t, size_t>> einheiten;
    std::optional<size_t> beginn;
    bool hat_bild = false;
    nal_einheiten_durchgehen(datei, [&](size_t von, size_t bis) {
        ByteSpan n = datei.subspan(von, bis - von);
        // Steps back over 00 00 01. With a four-byte start code, the extra zero stays at the end
        // of the preceding range.
        size_t startcode = von - 3;
        if (!beginn) {
            beginn = startcode;
        } else if (hat_bild && startet_neue_einheit(h264, n)) {
            einheiten.emplace_back(*beginn, startcode);
            beginn = startcode;
            hat_bild = false;
        }
        if (ist_bild(h264, n)) hat_bild = true;
        return true;
    });
    if (beginn) einheiten.emplace_back(*beginn, datei.size());
    return einheiten;
}

int decodertest_ausfuehren(Argumente a, std::ostream& aus) {
    int status;
    // The position is asked for instead of the value, so that a missing file name is reported and
    // does not start the probe.
    if (auto stelle = option_stelle(a, "--datei")) {
        if (*stelle + 1 >= a.size()) {
            aus << "--datei: keine Datei angegeben\n";
            status = 1;
        } else {
            status = datei_testen(aus, a[*stelle + 1]);
        }
    } else {
        status = probe_testen(aus);
    }
    aus.flush();
    return status;
}

int decodertest_ausfuehren(Argumente a) { return decodertest_ausfuehren(a, std::cout); }

// Longer than the decoders' timing takes on a slow, loaded machine.
constexpr std::chrono::seconds DECODERLISTE_WARTEN{60};

int decoderliste_ausgeben(std::ostream& aus) {
    static constexpr struct {
        const char* wort;
        bool software;
    } WAHLEN[] = {{"auto", false}, {"gpu", false}, {"gpu2", false}, {"integriert", false}, {"software", true}};
    std::vector<std::string> zeilen;
    for (const auto& w : WAHLEN) {
        // Stays empty for "software", so that offer is built without hardware decoders.
        std::vector<DecoderFaehigkeit> faehig;
        // The list is asked for its own sake: the decoders' timing may take
        // its time, unlike at a connect.
        if (!w.software) faehig = hardware_decoder_pruefen(DECODERLISTE_WARTEN);
        DecoderListe liste = decoderliste_bauen(0, 0, faehig, STROMHINWEIS_KEINER);
        zeilen.push_back(std::string("Decoderliste fuer ") + w.wort + ": " + decoderliste_text(liste));
    }
    // Log lines collected during the checks go out first, which keeps the list together as one
    // block.
    protokoll_ausgeben(aus, "");
    for (const std::string& z : zeilen) aus << z << "\n";
    aus.flush();
    return 0;
}

int decoderliste_ausgeben() { return decoderliste_ausgeben(std::cout); }

}  // namespace vx
