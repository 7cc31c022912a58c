// The X11 clipboard layer on a real X server, against xclip as the other
// program: text both ways (large text incrementally), URI lists, and the
// change count that counts every new owner, own writes included.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "plattform/ablage_x11.h"
#include "tests/werkzeug/kindprozess.h"
#include "tests/werkzeug/xserver.h"

namespace vx::plattform {
namespace {

using namespace std::chrono_literals;

// Any failed run comes back as "<fehlt>", a text no test here expects, so a comparison fails with
// a readable message instead of passing on an empty string.
std::string xclip_lesen(const test::Xvfb& x, const std::string& typ) {
    auto r = test::kind_laufen("/usr/bin/xclip", {"-selection", "clipboard", "-o", "-t", typ}, {{"DISPLAY", x.anzeige()}}, "",
                               20s);
    return r.status == 0 ? r.aus : std::string("<fehlt>");
}

// The content goes through a file because xclip reads it with -i; -quiet keeps xclip in the
// foreground, so the returned child is itself the owner of the selection. The function returns
// once the child is started, which can be before it owns anything: callers have to poll.
std::unique_ptr<test::Hintergrundkind> xclip_setzen(const test::Xvfb& x, const test::TempOrdner& o, const std::string& text,
                                                    const std::string& typ) {
    const auto datei = o.pfad() / "inhalt";
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // xclip opens it. Each call overwrites the same name, so a folder serves one child at a time.
    std::ofstream(datei, std::ios::binary) << text;
    return std::make_unique<test::Hintergrundkind>(
        "/usr/bin/xclip", std::vector<std::string>{"-quiet", "-selection", "clipboard", "-t", typ, "-i", datei.string()},
        std::map<std::string, std::string>{{"DISPLAY", x.anzeige()}});
}

// The condition is tested before the clock, so it runs at least once and may carry side effects:
// callers fill their AblageInhalt in it. It gives up after about 10 s.
bool warten_bis(const std::function<bool()>& b) {
    const auto ende = std::chrono::steady_clock::now() + 10s;
    while (!b()) {
        if (std::chrono::steady_clock::now() > ende) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Appends numbered lines until n bytes are reached and cuts the last one, so a lost or swapped
// piece of a large transfer shows up. The cut counts bytes and may fall inside the two-byte
// letter.
std::string gross(size_t n) {
    std::string t;
    t.reserve(n);
    for (size_t i = 0; t.size() < n; ++i) t += "Zeile " + std::to_string(i) + " \u00FC\n";
    t.resize(n);
    return t;
}

TEST(AblageX11, TextInBeideRichtungenAuchGross) {
    test::Xvfb x;
    test::TempOrdner o;
    auto a = X11Ablage::oeffnen(x.anzeige().c_str());
    ASSERT_TRUE(a);
    for (const std::string& text : {std::string("kurz \u00E4\u00F6\u00FC"), gross(3 * 1024 * 1024 + 7)}) {
        SCOPED_TRACE(text.size());
        const int64_t vorher = a->aenderungszaehler();
        auto n = a->text_setzen(text);
        ASSERT_TRUE(n);
        EXPECT_GT(*n, vorher);
        EXPECT_EQ(a->aenderungszaehler(), *n);  // the own change is counted before the call returns
        // This thread is blocked until xclip ends, so the clipboard object has to answer the
        // request without any further call from the test.
        EXPECT_EQ(xclip_lesen(x, "UTF8_STRING"), text);
        const AblageInhalt eigen = a->lesen(8 * 1024 * 1024);
        ASSERT_TRUE(eigen.text);
        EXPECT_EQ(*eigen.text, text);

        // The added "!" tells the foreign text from the own one: a read that still returned the
        // old content would fail below.
        auto kind = xclip_setzen(x, o, text + "!", "UTF8_STRING");
        ASSERT_TRUE(warten_bis([&] { return a->aenderungszaehler() > *n; }));
        AblageInhalt i;
        // The count can rise before xclip answers requests, so the read is repeated until text
        // arrives.
        ASSERT_TRUE(warten_bis([&] {
            i = a->lesen(8 * 1024 * 1024);
            return i.text.has_value();
        }));
        EXPECT_EQ(*i.text, text + "!");
        EXPECT_FALSE(i.uris);
        // The limit is one byte short: the small text has 11 bytes, xclip offers 12, and 11 are
        // allowed.
        EXPECT_FALSE(a->lesen(text.size()).text) << "over the limit counts as absent";
        kind->beenden(2s);
    }
}

TEST(AblageX11, DateiverweiseAlsUriListe) {
    test::Xvfb x;
    test::TempOrdner o;
    auto a = X11Ablage::oeffnen(x.anzeige().c_str());
    ASSERT_TRUE(a);
    // The space, the letter outside ASCII and the percent sign all have to survive the way into a
    // URI and back through uri_pfad.
    const std::string liste = datei_uri("/tmp/a b/\u00C4pfel%.txt") + "\r\n" + datei_uri("/x") + "\r\n";
    ASSERT_TRUE(a->uris_setzen(liste));
    EXPECT_EQ(xclip_lesen(x, "text/uri-list"), liste);
    auto zeilen = uri_liste_zerlegen(xclip_lesen(x, "text/uri-list"));
    ASSERT_EQ(zeilen.size(), 2u);
    EXPECT_EQ(uri_pfad(zeilen[0]), "/tmp/a b/\u00C4pfel%.txt");

    // Unlike the own list, this one has a comment line and bare line feeds; the splitter must drop
    // the first and accept the second.
    auto kind = xclip_setzen(x, o, "# kommentar\nfile:///etc/hosts\nfile://localhost/x%20y\n", "text/uri-list");
    AblageInhalt i;
    ASSERT_TRUE(warten_bis([&] {
        i = a->lesen(1 << 20);
        return i.uris.has_value() && *i.uris != liste;  // xclip owns the selection only once it has started
    }));
    // Splitting leaves the escape %20 as it is; decoding is left to uri_pfad.
    EXPECT_EQ(uri_liste_zerlegen(*i.uris), (std::vector<std::string>{"file:///etc/hosts", "file://localhost/x%20y"}));
    kind->beenden(2s);
}

// What another program offers decides whether text is asked for: an image
// is never read as text, Latin-1 STRING arrives as UTF-8.
TEST(AblageX11, TextNurVonTextzielen) {
    test::Xvfb x;
    test::TempOrdner o;
    auto a = X11Ablage::oeffnen(x.anzeige().c_str());
    ASSERT_TRUE(a);
    struct Fall {
        const char* typ;
        std::string inhalt;
        std::optional<std::string> text;
    } faelle[] = {
        {"image/png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe", 18), std::nullopt},
        {"STRING", "Gr\xFC\xDF", "Gr\u00FC\u00DF"},
        {"text/plain;charset=utf-8", "\u00E4 text", "\u00E4 text"},
    };
    // Carried from case to case, so each wait asks for a change newer than the previous owner's.
    int64_t zaehler = a->aenderungszaehler();
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.typ);
        auto kind = xclip_setzen(x, o, f.inhalt, f.typ);
        ASSERT_TRUE(warten_bis([&] { return a->aenderungszaehler() > zaehler; }));
        zaehler = a->aenderungszaehler();
        AblageInhalt i;
        // xclip owns the selection once it answers its targets.
        ASSERT_TRUE(warten_bis([&] {
            // For the image no text will ever come, so the first read ends the wait; the other
            // cases read again until something is there.
            i = a->lesen(1 << 20);
            return !i.leer || f.text == std::nullopt;
        }));
        EXPECT_EQ(i.text, f.text);
        EXPECT_FALSE(i.uris);
        EXPECT_EQ(i.leer, !f.text);
        kind->beenden(2s);
    }
}

TEST(AblageX11, UriPfade) {
    struct Fall {
        const char* uri;
        std::optional<std::string> pfad;
    } faelle[] = {
        {"file:///a/b", "/a/b"},
        {"file://localhost/a%2Fb", "/a/b"},
        {"file://anderer/a", std::nullopt},
        {"http://x/a", std::nullopt},
        {"file:///a%00b", std::nullopt},
        {"file:///a%zz", std::nullopt},
        {"file:///a%2", std::nullopt},
        {"file:///a/link/", "/a/link"},
        {"file:///a/link%2F/", "/a/link"},
        {"file:///", "/"},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.uri);
        // Refused are another host, another scheme, a zero byte that would end a C path early, and
        // broken escapes. Trailing slashes go after decoding, so "link%2F/" loses both, while the
        // root keeps its only one.
        EXPECT_EQ(uri_pfad(f.uri), f.pfad);
    }
}

}  // namespace
}  // namespace vx::plattform
