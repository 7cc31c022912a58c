/*
 * Maintains the list of known hosts in a text file and resolves a typed text or a device ID to an
 * address to connect to. A line holds the nine-digit ID, the key as hex, the address and the name;
 * the key identifies the host, and the ID is derived from it. Reading splits the file into entries
 * and unreadable lines, and writing puts both back, so changing one host does not lose lines that
 * could not be parsed. Code that reads, changes and writes the file must hold hosts_sperre
 * throughout, as host_merken does.
 */
#include "src/verbindung/hosts.h"

#include <cstdio>

#include "draht/draht.h"
#include "src/kern/geraetename.h"
#include "src/kern/identitaet.h"
#include "src/kern/utf8.h"

namespace vx {

namespace {

bool ist_ziffer(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for anything but a hex digit; callers must test for a negative value, since 0 is a
// valid digit.
int hexwert(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Checks the form only. Whether the ID belongs to the key is decided in hosts_parsen.
bool neun_ziffern(std::string_view t) {
    if (t.size() != 9) return false;
    for (char c : t)
        if (!ist_ziffer(c)) return false;
    return true;
}

std::string id_neunstellig(uint32_t id) {
    char puffer[16];
    // Pads with zeros, so 1234567 becomes 001234567, the form that hosts_parsen compares with.
    std::snprintf(puffer, sizeof puffer, "%09u", id);
    return puffer;
}

// Length of the white-space character at `pos`, 0 when there is none.
size_t leerraum_bei(std::string_view text, size_t pos) {
    // Decodes from a copy of the position, so the difference is the length of the character in
    // bytes.
    size_t weiter = pos;
    auto z = utf8_zeichen(text, weiter);
    return z && ist_leerraum(*z) ? weiter - pos : 0;
}

size_t leerraum_ueberspringen(std::string_view text, size_t pos) {
    while (pos < text.size()) {
        size_t n = leerraum_bei(text, pos);
        if (n == 0) break;
        pos += n;
    }
    return pos;
}

// White space, C0 controls, DEL and C1 controls make an address unusable.
bool adresse_brauchbar(std::string_view adresse) {
    if (adresse.empty()) return false;
    size_t pos = 0;
    while (pos < adresse.size()) {
        auto z = utf8_zeichen(adresse, pos);
        if (!z) return false;
        // The file separates its fields by white space: the address "a b:1" would come back as
        // address "a" with a name starting at "b:1", and a line feed would break the entry in two.
        if (ist_leerraum(*z) || *z <= 31 || (*z >= 127 && *z <= 159)) return false;
    }
    return true;
}

bool gleiche_adresse(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_klein(a) == ascii_klein(b);
}

}  // namespace

// Takes exactly 64 digits in either case. The high digit comes first, so "3f" gives 63, matching
// what hostzeile_formatieren writes.
std::optional<std::array<uint8_t, 32>> schluessel_hex_lesen(std::string_view hex) {
    if (hex.size() != 64) return std::nullopt;
    std::array<uint8_t, 32> s{};
    for (size_t i = 0; i < 32; ++i) {
        int hoch = hexwert(hex[2 * i]), tief = hexwert(hex[2 * i + 1]);
        if (hoch < 0 || tief < 0) return std::nullopt;
        s[i] = uint8_t(hoch << 4 | tief);
    }
    return s;
}

std::optional<uint16_t> port_lesen(std::string_view port) {
    if (!port.empty() && port.front() == '+') port.remove_prefix(1);
    if (port.empty()) return std::nullopt;
    uint32_t wert = 0;
    // The limit is tested after every digit, so the value cannot overflow 32 bits however long the
    // text is: 65535 passes, and 65536 fails at its last digit.
    for (char c : port)
        if (!ist_ziffer(c) || (wert = wert * 10 + uint32_t(c - '0')) > 65535) return std::nullopt;
    return uint16_t(wert);
}

std::string zweitkanal_adresse(std::string_view adresse) {
    // The last colon is the one before the port, so the colons inside a bracketed IPv6 address
    // stay with the host part.
    size_t doppelpunkt = adresse.rfind(':');
    if (doppelpunkt == std::string_view::npos)
        return std::string(adresse) + ":" + std::to_string(ERSATZ_EINGABEPORT);
    std::string_view wirt = adresse.substr(0, doppelpunkt);
    const std::optional<uint16_t> port = port_lesen(adresse.substr(doppelpunkt + 1));
    // The second channel uses the next port: "host:5000" gives "host:5001". Port 65535 has no
    // successor and stays as it is, and an unreadable port is replaced by the fallback.
    const uint32_t zweit = !port ? ERSATZ_EINGABEPORT : *port == 65535 ? 65535 : uint32_t(*port) + 1;
    return std::string(wirt) + ":" + std::to_string(zweit);
}

std::optional<std::string> name_zur_adresse(const std::vector<GefundenesGeraet>& zeilen, std::string_view adresse) {
    for (const auto& z : zeilen)
        if (gleiche_adresse(z.adresse.text(), adresse)) return z.name;
    return std::nullopt;
}

// Without an ID the typed text alone decides. With one, a device heard on the network comes first,
// then the stored entry, then the typed text; only when all three are lacking does a Meldung come
// back.
std::variant<Zielangabe, Meldung> verbindungsziel_aufloesen(std::string_view text, std::optional<uint32_t> id,
                                                            const std::vector<GefundenesGeraet>& zeilen,
                                                            const std::vector<HostEintrag>& hosts) {
    std::string_view t = leerraum_trimmen(text);
    Zielangabe z;
    if (!id) {
        z.adresse = standardport_ergaenzen(t);
        z.name = name_zur_adresse(zeilen, z.adresse);
        return z;
    }
    z.per_id = true;
    z.geraete_id = *id;

    // The row heard last; on equal times the later one in the list.
    const GefundenesGeraet* gehoert = nullptr;
    for (const auto& r : zeilen)
        if (r.geraete_id == *id && (!gehoert || r.zuletzt >= gehoert->zuletzt)) gehoert = &r;
    if (gehoert) {
        z.adresse = gehoert->adresse.text();
        z.name = gehoert->name;
        return z;
    }
    for (const auto& h : hosts) {
        if (h.geraete_id != *id) continue;
        // For a stored host a typed address outranks the stored one. Its name comes from a heard
        // row with that address, else from the entry.
        if (t.empty()) {
            z.adresse = h.adresse;
            z.name = h.name;
        } else {
            z.adresse = standardport_ergaenzen(t);
            z.name = name_zur_adresse(zeilen, z.adresse);
            if (!z.name) z.name = h.name;
        }
        return z;
    }
    // The ID is neither heard nor stored, but there is a text to try. The result still carries
    // per_id and the ID asked for.
    if (!t.empty()) {
        z.adresse = standardport_ergaenzen(t);
        z.name = name_zur_adresse(zeilen, z.adresse);
        return z;
    }
    std::string id_text = geraete_id_formatieren(*id);
    Meldung m;
    m.kennung = TextKennung::MsgIdNotFound;
    m.werte = {{"{i}", id_text}};
    m.detail = "Verbinden: ID " + id_text + " meldet sich nicht im Netz und steht nicht in hosts.txt";
    return m;
}

// Both parts are views into the text, which must outlive them. "  ab  cd ef" gives "ab" and "cd
// ef"; the rest keeps its inner spaces, which is how a name of several words survives
// hosts_parsen.
std::pair<std::string_view, std::string_view> erstes_wort(std::string_view text) {
    size_t anfang = leerraum_ueberspringen(text, 0);
    size_t ende = anfang;
    while (ende < text.size() && leerraum_bei(text, ende) == 0) {
        size_t weiter = ende;
        (void)utf8_zeichen(text, weiter);
        ende = weiter;
    }
    size_t rest = leerraum_ueberspringen(text, ende);
    return {text.substr(anfang, ende - anfang), text.substr(rest)};
}

HostEintrag hosteintrag_bauen(const std::array<uint8_t, 32>& schluessel, std::string_view adresse,
                              std::string_view name) {
    HostEintrag e;
    e.adresse = std::string(leerraum_trimmen(adresse));
    e.name = geraetename_saeubern(name);
    // A name with nothing left after cleaning is replaced by the cleaned address.
    if (e.name.empty()) e.name = geraetename_saeubern(adresse);
    e.schluessel = schluessel;
    e.geraete_id = draht::geraete_id_berechnen(schluessel);
    return e;
}

bool hosteintrag_einfuegen(Hostsdatei& datei, std::string_view adresse, std::string_view name,
                           const std::array<uint8_t, 32>& schluessel) {
    if (!adresse_brauchbar(adresse)) return false;
    HostEintrag neu = hosteintrag_bauen(schluessel, adresse, name);
    // Entries are replaced by key, not by address: a host that moved leaves no old entry behind,
    // while another key at the same address keeps its own. The new entry goes to the front, the
    // place host_merken checks.
    std::erase_if(datei.eintraege, [&](const HostEintrag& e) { return e.schluessel == schluessel; });
    datei.eintraege.insert(datei.eintraege.begin(), std::move(neu));
    return true;
}

Hostsdatei hosts_parsen(std::string_view text) {
    Hostsdatei datei;
    while (!text.empty()) {
        size_t lf = text.find('\n');
        std::string_view zeile = text.substr(0, lf);
        text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
        if (!zeile.empty() && zeile.back() == '\r') zeile.remove_suffix(1);
        std::string_view getrimmt = leerraum_trimmen(zeile);
        // Blank lines are not recorded, so the next write drops them.
        if (getrimmt.empty()) continue;

        auto [id_text, rest1] = erstes_wort(getrimmt);
        auto [schluessel_text, rest2] = erstes_wort(rest1);
        auto [adresse, name] = erstes_wort(rest2);
        auto schluessel = schluessel_hex_lesen(schluessel_text);
        std::optional<HostEintrag> eintrag;
        if (neun_ziffern(id_text) && !adresse.empty() && schluessel) {
            eintrag = hosteintrag_bauen(*schluessel, adresse, name);
            // The ID must be the one computed from the key. A line in which either was altered
            // counts as unreadable instead of becoming an entry.
            if (id_neunstellig(eintrag->geraete_id) != id_text) eintrag.reset();
        }
        if (!eintrag) {
            datei.unlesbare_zeilen.emplace_back(leerraum_trimmen_ende(zeile));
            continue;
        }
        // The first line with a key wins. Later ones are dropped and not kept as unreadable, so
        // they vanish with the next write.
        bool schon_da = false;
        for (const auto& e : datei.eintraege) schon_da = schon_da || e.schluessel == eintrag->schluessel;
        if (!schon_da) datei.eintraege.push_back(std::move(*eintrag));
    }
    return datei;
}

DateiErgebnis<Hostsdatei> hosts_lesen(const std::filesystem::path& pfad) {
    auto gelesen = datei_lesen_begrenzt(pfad);
    if (!gelesen) return gelesen.fehler();
    // A successful read that yields no content counts as an empty list, not as an error, so
    // host_merken can go on to add an entry.
    if (!gelesen.wert()) return Hostsdatei{};
    return hosts_parsen(*gelesen.wert());
}

std::string hostzeile_formatieren(const HostEintrag& eintrag) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : eintrag.schluessel) {
        hex.push_back(HEX[b >> 4]);
        hex.push_back(HEX[b & 15]);
    }
    // The name stands last because it may contain spaces; hosts_parsen takes everything after the
    // address as the name.
    return id_neunstellig(eintrag.geraete_id) + " " + hex + " " + eintrag.adresse + " " + eintrag.name + "\n";
}

DateiStatus hosts_schreiben(const std::filesystem::path& pfad, const Hostsdatei& datei) {
    std::string text;
    // Entries come first, so unreadable lines move to the end of the file wherever they stood
    // before.
    for (const auto& e : datei.eintraege) text += hostzeile_formatieren(e);
    for (const auto& z : datei.unlesbare_zeilen) text += z + "\n";
    return datei_sicher_schreiben(pfad, text);
}

std::mutex& hosts_sperre() {
    // One mutex for the whole process, created at first use. It is not recursive, so a thread
    // already holding it must not call host_merken.
    static std::mutex sperre;
    return sperre;
}

// Returns true when the file was written, false when the host already stood first with the same
// data, and an error otherwise.
DateiErgebnis<bool> host_merken(const std::filesystem::path& pfad, std::span<const uint8_t> schluessel,
                                std::string_view adresse, std::string_view name) {
    // Must come before the copy below, which would otherwise write past the 32 bytes of the array.
    if (schluessel.size() != 32)
        return DateiFehler{DateiFehler::Art::NichtZuSchreiben, pfad,
                           "Schluessel mit " + std::to_string(schluessel.size()) + " statt 32 Byte"};
    std::array<uint8_t, 32> s{};
    std::copy(schluessel.begin(), schluessel.end(), s.begin());
    HostEintrag kandidat = hosteintrag_bauen(s, adresse, name);

    auto vorher = hosts_lesen(pfad);
    if (!vorher) return vorher.fehler();
    // This read without the lock only decides whether there is anything to do. A known host
    // further down differs from the front entry, so it is moved up and the file is written.
    if (!vorher.wert().eintraege.empty() && vorher.wert().eintraege.front() == kandidat) return false;

    std::lock_guard lock(hosts_sperre());
    // Read again under the lock: another thread may have written since the first read, and
    // building on the older list would lose its change.
    auto datei = hosts_lesen(pfad);
    if (!datei) return datei.fehler();
    // Up to here only the list in memory has changed, so a refused address leaves the file as it
    // was.
    if (!hosteintrag_einfuegen(datei.wert(), adresse, name, s))
        return DateiFehler{DateiFehler::Art::NichtZuSchreiben, pfad,
                           "ungueltige Adresse \"" + std::string(adresse) + "\""};
    auto geschrieben = hosts_schreiben(pfad, datei.wert());
    if (!geschrieben) return geschrieben.fehler();
    return true;
}

}  // namespace vx
