/*
 * Turns the console session's arguments into typed options and derives the benchmark plan from
 * them. Text is split at commas or colons, and each piece goes through a strict number reader;
 * depending on the option, an unusable piece yields a default, is skipped, or drops the whole
 * entry. Repeatable options are collected in command-line order and then sorted stably by delay,
 * so entries with equal delay keep their order. The plan is built in a separate step because it
 * needs the host's codec candidates.
 */
#include "src/konsole/konsole_optionen.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>

#include "src/kern/utf8.h"
#include "plattform/zahlen.h"

namespace vx {

namespace {

// A 32-bit float as a whole text: an optional sign ("+" or "-"), then a
// decimal number with optional exponent, "inf", "infinity" or "nan".
std::optional<float> gleitzahl_lesen(std::string_view text) {
    // from_chars accepts no leading '+', so one is removed. "+-1" and "++1" keep theirs and
    // therefore fail.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    float wert = 0;
    const auto [ende, fehler] = std::from_chars(text.data(), text.data() + text.size(), wert);
    // The whole text must be used up, so "1.5s" is refused, as is a number outside the float range
    // such as "1e50".
    if (fehler != std::errc() || ende != text.data() + text.size()) return std::nullopt;
    return wert;
}

// Gives at least one piece: empty text yields one empty piece, and "a,,b" yields three. The pieces
// are views into the text, which must outlive them.
std::vector<std::string_view> teilen(std::string_view text, char trenner) {
    std::vector<std::string_view> teile;
    while (true) {
        const size_t stelle = text.find(trenner);
        teile.push_back(text.substr(0, stelle));
        if (stelle == std::string_view::npos) return teile;
        text.remove_prefix(stelle + 1);
    }
}

// Key of the IEEE 754 total order (-NaN < -inf < ... < -0 < +0 < ... < NaN).
int32_t gesamtordnung(float wert) {
    int32_t bits = std::bit_cast<int32_t>(wert);
    // For negative values this flips all bits but the sign, so larger magnitudes sort lower: -1.0
    // becomes 0xC07FFFFF and -2.0 becomes 0xBFFFFFFF, the smaller signed number.
    bits ^= static_cast<int32_t>(static_cast<uint32_t>(bits >> 31) >> 1);
    return bits;
}

template <typename Eintrag>
void sortieren(std::vector<Eintrag>& liste) {
    // Comparing the floats with < would break the ordering stable_sort requires as soon as a NaN
    // is present, and "--set-danach" accepts "nan" as a delay. The integer key orders every value.
    std::stable_sort(liste.begin(), liste.end(), [](const Eintrag& a, const Eintrag& b) {
        return gesamtordnung(a.sekunden) < gesamtordnung(b.sekunden);
    });
}

// Rounded half away from zero and clamped to u16; not finite gives 0.
uint16_t u16_saettigen(double wert) { return std::isfinite(wert) ? ganz_saettigend<uint16_t>(std::round(wert)) : 0; }

std::optional<VerzoegerterWunsch> verzoegerten_wunsch_lesen(std::string_view wert) {
    // Only the first comma separates the delay: "2.5,20,60,1" is 2.5 seconds and the settings text
    // "20,60,1".
    const size_t komma = wert.find(',');
    if (komma == std::string_view::npos) return std::nullopt;
    const auto sekunden = gleitzahl_lesen(wert.substr(0, komma));
    const auto wunsch = kommaliste_lesen(wert.substr(komma + 1));
    if (!sekunden || !wunsch) return std::nullopt;
    return VerzoegerterWunsch{*sekunden, *wunsch};
}

std::optional<Tastenprobe> tastenprobe_lesen(std::string_view wert) {
    const auto teile = teilen(wert, ',');
    if (teile.size() < 2 || teile.size() > 3) return std::nullopt;
    const auto sekunden = gleitzahl_lesen(teile[0]);
    // The finiteness test is needed for NaN, which would pass both range comparisons.
    if (!sekunden || !std::isfinite(*sekunden) || *sekunden < 0.0f || *sekunden > 120.0f) return std::nullopt;
    const auto taste = zahl_u16_lesen(teile[1]);
    if (!taste || *taste >= 128) return std::nullopt;
    bool alt = false;
    if (teile.size() == 3) {
        if (teile[2] == "alt") {
            alt = true;
        } else if (teile[2] != "keine") {
            return std::nullopt;
        }
    }
    return Tastenprobe{*sekunden, *taste, alt};
}

// The usable values of every occurrence of the option, in order.
template <typename Eintrag, typename Leser>
std::vector<Eintrag> jedes_vorkommen(Argumente argumente, std::string_view option, Leser leser) {
    std::vector<Eintrag> liste;
    // Stops before the last argument, since an option there has no value. The value is not
    // skipped, so it is itself checked as a possible occurrence.
    for (size_t i = 0; i + 1 < argumente.size(); ++i) {
        if (argumente[i] != option) continue;
        if (auto eintrag = leser(argumente[i + 1])) liste.push_back(*eintrag);
    }
    return liste;
}

}  // namespace

// Unreadable numbers fall back to 50 and 60 and do not reject the text. "20,144,1" gives 20 Mbit,
// 144 fps, gaming on, no fixed frame rate, sound on and no automatic data rate.
std::optional<Einstellungswunsch> kommaliste_lesen(std::string_view text) {
    const auto teile = teilen(text, ',');
    if (teile.size() < 3) return std::nullopt;
    // Anything but exactly "0" switches on, even an empty piece or "00".
    const auto schalter = [](std::string_view teil) { return teil != "0"; };
    Einstellungswunsch w;
    w.mbit = zahl_u32_lesen(teile[0]).value_or(50);
    w.fps = zahl_u16_lesen(teile[1]).value_or(60);
    w.gaming = schalter(teile[2]);
    w.feste_bildrate = teile.size() > 3 && schalter(teile[3]);
    // Sound is on when its item is absent, whereas the fixed frame rate and the automatic data
    // rate must be asked for.
    w.ton = teile.size() <= 4 || schalter(teile[4]);
    w.auto_datenrate = teile.size() > 5 && (teile[5] == "1" || teile[5] == "auto");
    return w;
}

std::vector<VerzoegerterWunsch> zahl_option_lesen(Argumente argumente) {
    return jedes_vorkommen<VerzoegerterWunsch>(argumente, "--set-danach", verzoegerten_wunsch_lesen);
}

std::vector<Tastenprobe> zahl_option_lesen_zwei(Argumente argumente) {
    return jedes_vorkommen<Tastenprobe>(argumente, "--taste-danach", tastenprobe_lesen);
}

void nach_verzoegerung_sortieren(std::vector<VerzoegerterWunsch>& liste) { sortieren(liste); }
void nach_verzoegerung_sortieren(std::vector<Tastenprobe>& liste) { sortieren(liste); }

std::optional<Schirmbeschreibung> hdr_schirm_lesen(std::string_view text) {
    // Both headroom values are peak over SDR white: 1000 / 203 = 4.926108.
    if (text == "hdr") return Schirmbeschreibung{203.0f, 1000.0f, 600.0f, 4.926108f, 4.926108f, 1};
    if (text == "sdr") return Schirmbeschreibung{0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0};
    return std::nullopt;
}

// For "hdr" the result is CB 00, E8 03, 58 02, ED 01, ED 01, 03, 00 in hexadecimal: 203, 1000,
// 600, twice 492.6 rounded to 493, then kind 1 with bit 1 set.
std::array<uint8_t, 12> schirmbeschreibung_bytes(const Schirmbeschreibung& b) {
    const uint16_t werte[5] = {
        u16_saettigen(b.sdr_weiss),
        u16_saettigen(b.spitze),
        u16_saettigen(b.vollbild),
        u16_saettigen(static_cast<double>(b.reserve) * 100.0),
        u16_saettigen(static_cast<double>(b.reserve_maximal) * 100.0),
    };
    std::array<uint8_t, 12> bytes{};
    for (size_t i = 0; i < 5; ++i) {
        bytes[2 * i] = static_cast<uint8_t>(werte[i]);
        bytes[2 * i + 1] = static_cast<uint8_t>(werte[i] >> 8);
    }
    bytes[10] = static_cast<uint8_t>(b.art | 2);
    bytes[11] = 0;
    return bytes;
}

std::optional<uint32_t> zahlenliste_lesen(std::string_view text, size_t& pos) {
    // After the last item `pos` is one past the size, which ends the next call; `pos` equal to the
    // size still reads a final empty item. "8, x,20" yields 8, then 20, then none.
    while (pos <= text.size()) {
        const size_t komma = std::min(text.find(',', pos), text.size());
        const std::string_view eintrag = leerraum_trimmen(text.substr(pos, komma - pos));
        pos = komma + 1;
        if (auto zahl = zahl_u32_lesen(eintrag)) return zahl;
    }
    return std::nullopt;
}

std::vector<uint32_t> liste_teilen(std::span<const std::string> teile, size_t index) {
    std::vector<uint32_t> zahlen;
    if (index >= teile.size()) return zahlen;
    size_t pos = 0;
    while (auto zahl = zahlenliste_lesen(teile[index], pos)) zahlen.push_back(*zahl);
    return zahlen;
}

KonsolenOptionen konsole_optionen_lesen(Argumente argumente) {
    KonsolenOptionen o;
    if (auto wert = option_wert(argumente, "--set")) o.wunsch = kommaliste_lesen(*wert);
    if (auto wert = option_wert(argumente, "--codec")) o.codec = zahl_u8_lesen(*wert);
    o.wuensche_danach = zahl_option_lesen(argumente);
    // Sorting belongs here because the readers deliver command-line order, while the option struct
    // promises order by delay.
    nach_verzoegerung_sortieren(o.wuensche_danach);
    o.tastenproben = zahl_option_lesen_zwei(argumente);
    nach_verzoegerung_sortieren(o.tastenproben);
    o.ohne_maus = option_da(argumente, "--ohne-maus");
    if (auto wert = option_wert(argumente, "--bildschirm")) {
        if (*wert == "auto") {
            o.bildschirm.art = Bildschirmwunsch::Art::Automatisch;
        } else {
            o.bildschirm.art = Bildschirmwunsch::Art::Kennung;
            o.bildschirm.kennung = *wert;
        }
    }
    o.eingabeprobe = option_da(argumente, "--eingabeprobe");
    o.testbild = option_da(argumente, "--testbild");
    o.benchmark = option_da(argumente, "--benchmark");
    if (o.benchmark) {
        // The duration is optional. If the next argument is another option, it is no number and 5
        // applies; "--benchmark 20" is held to 15.
        const auto wert = option_wert(argumente, "--benchmark");
        const auto zahl = wert ? zahl_u32_lesen(*wert) : std::nullopt;
        o.benchmark_sekunden = std::clamp<uint32_t>(zahl.value_or(5), 3, 15);
    }
    o.ohne_testbild = option_da(argumente, "--ohne-testbild");
    if (auto wert = option_wert(argumente, "--benchmark-auswahl")) o.benchmark_auswahl = std::string(*wert);
    if (auto wert = option_wert(argumente, "--hdr-schirm")) o.hdr_schirm = hdr_schirm_lesen(*wert);
    return o;
}

KonsolenBenchmarkplan konsolen_benchmarkplan(const KonsolenOptionen& o,
                                             std::span<const uint8_t> host_kandidaten) {
    KonsolenBenchmarkplan plan;
    plan.sekunden = o.benchmark_sekunden;
    plan.testbild = !o.ohne_testbild;
    // The selection has the form candidates:rates:frame rates. "1,3:20,900:60" on a host offering
    // 1, 2 and 3 skips 2, uses the rates 20 and 500, and the frame rate 60. A part without usable
    // numbers leaves the plan's own value, so "::30" changes only the frame rates.
    if (!o.benchmark_auswahl) return plan;
    std::vector<std::string> teile;
    for (const auto teil : teilen(*o.benchmark_auswahl, ':')) teile.emplace_back(teil);

    const auto kandidaten = liste_teilen(teile, 0);
    if (!kandidaten.empty()) {
        for (const uint8_t k : host_kandidaten) {
            // The plan lists what to skip, so chosen numbers the host does not offer have no
            // effect. Comparing at 32 bits keeps 257 from matching candidate 1.
            if (std::find(kandidaten.begin(), kandidaten.end(), uint32_t{k}) == kandidaten.end()) {
                plan.auslassen.push_back(k);
            }
        }
    }
    if (const auto raten = liste_teilen(teile, 1); !raten.empty()) {
        plan.raten.clear();
        for (const uint32_t r : raten) plan.raten.push_back(std::clamp<uint32_t>(r, 2, 500));
    }
    if (const auto bildraten = liste_teilen(teile, 2); !bildraten.empty()) {
        plan.bildraten.clear();
        // Clamped before narrowing, so a large number such as 65596 becomes 240 and does not wrap
        // to 60.
        for (const uint32_t b : bildraten) plan.bildraten.push_back(static_cast<uint16_t>(std::clamp<uint32_t>(b, 10, 240)));
    }
    return plan;
}

}  // namespace vx
