/*
 * Turns a message with a text key and values, or a bare template, into display text. The two
 * routes differ: text_einsetzen runs one full replacement over the whole string per pair, while
 * platzhalter_ersetzen walks the template once and picks among all pairs at each position.
 */
#include "src/oberflaeche/platzhalter.h"

namespace vx {

namespace {

void alle_ersetzen(std::string& text, std::string_view name, std::string_view wert) {
    // An empty name matches everywhere without moving `von` forward, so the loop below would never
    // end.
    if (name.empty()) return;
    std::string aus;
    size_t von = 0;
    // With {n} = 7, "a{n}b{n}" is hit at 1 and 5 and gives "a7b7". The search resumes behind each
    // hit in the old text, so a value containing its own name is not expanded again.
    for (size_t treffer = text.find(name); treffer != std::string::npos; treffer = text.find(name, von)) {
        aus.append(text, von, treffer - von);
        aus.append(wert);
        von = treffer + name.size();
    }
    if (von == 0) return;  // no occurrence
    aus.append(text, von, std::string::npos);
    text = std::move(aus);
}

}  // namespace

std::string text_einsetzen(const Meldung& meldung, const Sprache& sprache) {
    std::string text(text_nachschlagen(sprache, meldung.kennung));
    for (const auto& [name, wert] : meldung.werte) alle_ersetzen(text, name, wert);
    if (meldung.zusatz) {
        text += " (";
        text += *meldung.zusatz;
        text += ')';
    }
    return text;
}

std::string platzhalter_ersetzen(std::string_view vorlage, std::span<const Platzhalterpaar> paare) {
    std::string aus;
    aus.reserve(vorlage.size() + 32);
    size_t pos = 0;
    while (pos < vorlage.size()) {
        const Platzhalterpaar* gefunden = nullptr;
        for (const Platzhalterpaar& p : paare) {
            // substr stops at the template's end, so a name longer than the rest simply compares
            // unequal.
            if (!p.first.empty() && vorlage.substr(pos, p.first.size()) == p.first) {
                gefunden = &p;
                break;
            }
        }
        if (gefunden) {
            aus.append(gefunden->second);
            pos += gefunden->first.size();
        } else {
            aus.push_back(vorlage[pos]);
            ++pos;
        }
    }
    return aus;
}

Meldung platzhalter_anfuegen(Meldung meldung, std::string_view name, std::string wert) {
    meldung.werte.emplace_back(std::string(name), std::move(wert));
    return meldung;
}

Meldung platzhalter_anfuegen_kopie(Meldung meldung, std::string_view name, std::string_view wert) {
    return platzhalter_anfuegen(std::move(meldung), name, std::string(wert));
}

}  // namespace vx
