// The clipboard on X11: the CLIPBOARD selection, with XFixes owner-change
// notices counted as the change count. Text travels as UTF8_STRING, files
// as text/uri-list, large values incrementally (INCR). The layer owns one
// Display and one thread that does every Xlib call; the calls below hand
// their work to it and wait for the answer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::plattform {

// What the clipboard holds at one read.
struct AblageInhalt {
    bool leer = true;                  // no owner, or nothing readable
    bool verdeckt = false;             // marked as concealed (a password)
    std::optional<std::string> uris;   // text/uri-list, when offered
    // Otherwise the text, only when the owner offers a text target
    // (UTF8_STRING, text/plain;charset=utf-8, or Latin-1 STRING turned
    // into UTF-8); always valid UTF-8.
    std::optional<std::string> text;
    // The text was offered but longer than the limit: the bytes seen when
    // reading stopped (at least this many).
    std::optional<size_t> zu_gross;
};

// How a write is marked for the other programs on the desktop.
enum class Ablagemarke : uint8_t {
    Fluechtig,  // transient and generated: clipboard managers pass it by
    Keine,      // a plain copy the user asked for
    Verdeckt,   // a password: concealed, never kept or passed on
};

class X11Ablage {
public:
    // None when the display cannot be opened or has no XFixes.
    static std::unique_ptr<X11Ablage> oeffnen(const char* anzeige = nullptr);
    ~X11Ablage();
    X11Ablage(const X11Ablage&) = delete;
    X11Ablage& operator=(const X11Ablage&) = delete;

    // Grows with every change of the owner (own writes included).
    int64_t aenderungszaehler() const;
    // Reads the offered types and the URI list or the text, each at most
    // `grenze` bytes (a longer value counts as absent).
    AblageInhalt lesen(size_t grenze);
    // Takes ownership with this text offered, marked as asked (the URI list
    // always as transient and generated); the change count after the
    // write, or none.
    std::optional<int64_t> text_setzen(std::string text, Ablagemarke marke = Ablagemarke::Fluechtig);
    std::optional<int64_t> uris_setzen(std::string uri_liste);

    struct Kern;

private:
    explicit X11Ablage(std::shared_ptr<Kern> kern);
    std::shared_ptr<Kern> kern_;
};

// "file:///a%20b" for "/a b"; and back (none for other schemes or hosts).
std::string datei_uri(std::string_view pfad);
std::optional<std::string> uri_pfad(std::string_view uri);
// The lines of a text/uri-list (comments and empty lines dropped).
std::vector<std::string> uri_liste_zerlegen(std::string_view text);

}  // namespace vx::plattform
