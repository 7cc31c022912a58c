/*
 * Looks up two names of the machine: the descriptive one from an environment-style file and the
 * plain host name from the system. The file is read whole within a size limit and searched line by
 * line, and the value found is unquoted by wert_entpacken. Both lookups report failure as an empty
 * optional, and neither falls back on the other, so that choice stays with the caller.
 */
#include "plattform/rechnername.h"

#include <fcntl.h>
#include <unistd.h>

#include <string_view>

#include "plattform/dateilesen.h"

namespace vx::plattform {

namespace {

constexpr size_t DATEIGRENZE = 65536;

std::optional<std::string> datei_lesen(const std::filesystem::path& pfad) {
    std::string text;
    if (datei_begrenzt_lesen(pfad.string(), DATEIGRENZE, text).stand != Lesestand::Ok) return std::nullopt;
    return text;
}

// One value of an environment-style file: unquoted, '...' or "..." with
// backslash escapes, as systemd writes it.
std::string wert_entpacken(std::string_view roh) {
    std::string aus;
    // Holds the open quote character, or 0 outside quotes.
    char quote = 0;
    for (size_t i = 0; i < roh.size(); ++i) {
        const char c = roh[i];
        // Tested before the backslash, because a backslash inside single quotes is an ordinary
        // character. Quoted and bare pieces join: a"b c" becomes ab c.
        if (quote == '\'') {
            if (c == '\'') quote = 0; else aus += c;
        } else if (c == '\\' && i + 1 < roh.size()) {
            aus += roh[++i];
        } else if (quote == '"') {
            if (c == '"') quote = 0; else aus += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else {
            aus += c;
        }
    }
    return aus;
}

}  // namespace

std::optional<std::string> schoener_rechnername(const std::filesystem::path& datei) {
    const auto text = datei_lesen(datei);
    if (!text) return std::nullopt;
    std::string_view rest = *text;
    std::optional<std::string> gefunden;
    while (!rest.empty()) {
        const size_t ende = rest.find('\n');
        std::string_view zeile = rest.substr(0, ende);
        rest = ende == std::string_view::npos ? std::string_view{} : rest.substr(ende + 1);
        while (!zeile.empty() && (zeile.front() == ' ' || zeile.front() == '\t')) zeile.remove_prefix(1);
        constexpr std::string_view SCHLUESSEL = "PRETTY_HOSTNAME=";
        if (zeile.starts_with(SCHLUESSEL)) {
            // Trimmed before unquoting, so blanks inside the quotes survive. The key ends in '=',
            // so trimming cannot eat into it.
            while (!zeile.empty() && (zeile.back() == '\r' || zeile.back() == ' ' || zeile.back() == '\t')) {
                zeile.remove_suffix(1);
            }
            // An empty value still gives a present but empty string, unlike a file without the
            // key.
            gefunden = wert_entpacken(zeile.substr(SCHLUESSEL.size()));  // the last one counts
        }
    }
    return gefunden;
}

std::optional<std::string> hostname_lesen() {
    char puffer[256] = {};
    // Passing 255 keeps the last byte free as a terminator, since a truncated name may come back
    // without one.
    if (::gethostname(puffer, 255) != 0) return std::nullopt;
    puffer[255] = '\0';
    return std::string(puffer);
}

}  // namespace vx::plattform
