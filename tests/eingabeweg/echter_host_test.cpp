// A viewer session against the real host engine (a child process of this
// program) on a private X server: what the viewer sends through its input
// channel arrives in the X session as pointer motion, keys, buttons and
// wheel clicks; the channel's binding to the video session; bad messages;
// the cursor shape; and how a burst of motion is merged.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <cstdio>

#include "draht/draht.h"
#include "src/verbindung/eingabekanal.h"
#include "src/kern/protokoll.h"
#include "src/verbindung/tasten.h"
#include "tests/eingabeweg/umfeld.h"
#include "tests/werkzeug/eingabenachrichten.h"
#include "tests/werkzeug/kindprozess.h"
#include "tests/werkzeug/netz.h"
#include "tests/werkzeug/testhilfe.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vx::test {
namespace {

void zeiger_senden(Zuschauersitzung& z, float x, float y) {
    z.mit_kanal([&](Eingabekanal& k) {
        k.zeiger_x = x;
        k.zeiger_y = y;
        eingabe_senden(k, draht::IN_ZEIGER, f32_paar(x, y));
    });
}

bool zeiger_bei(XBeobachter& x, int px, int py) {
    return warten_bis([&] { return x.zeiger() == std::make_pair(px, py); }, 5s);
}

bool knopf_kommt(XBeobachter& x, int typ, unsigned knopf) {
    return x
        .warten_auf([&](const XEvent& e) { return e.type == typ && e.xbutton.button == knopf; })
        .has_value();
}

std::optional<std::string> taste_kommt(XBeobachter& x, int typ) {
    auto e = x.warten_auf([&](const XEvent& e) { return e.type == typ; });
    if (!e) return std::nullopt;
    char text[8] = {};
    KeySym sym = 0;
    const int n = XLookupString(&e->xkey, text, sizeof text - 1, &sym, nullptr);
    return std::string(text, size_t(std::max(n, 0)));
}

// The text of the next key press that types something (Caps Lock and the
// other modifiers type nothing).
std::optional<std::string> zeichen_kommt(XBeobachter& x) {
    std::string text;
    auto e = x.warten_auf([&](const XEvent& e) {
        if (e.type != KeyPress) return false;
        char z[8] = {};
        XKeyEvent taste = e.xkey;
        const int n = XLookupString(&taste, z, sizeof z - 1, nullptr, nullptr);
        text.assign(z, size_t(std::max(n, 0)));
        return n > 0;
    });
    if (!e) return std::nullopt;
    return text;
}

class EchterHost : public ::testing::Test {
protected:
    void SetUp() override {
        if (im_hostkind()) GTEST_SKIP();
        protokoll_abholen();
    }
};

TEST_F(EchterHost, ZeigerTastenRadUndKnoepfeKommenAn) {
    XBeobachter x;
    Zuschauersitzung z;
    ASSERT_TRUE(z.sitzung);

    // (0.25, 0.75) of the 1280 x 800 screen.
    zeiger_senden(z, 0.25f, 0.75f);
    EXPECT_TRUE(zeiger_bei(x, 320, 600));

    // HID usage 4 through the key line: the test window reads "a".
    x.vergessen();
    z.mit_kanal([](Eingabekanal& k) { taste_von_fenster(k, 4, true, false); });
    EXPECT_EQ(taste_kommt(x, KeyPress), "a");
    z.mit_kanal([](Eingabekanal& k) { taste_von_fenster(k, 4, false, false); });
    EXPECT_EQ(taste_kommt(x, KeyRelease), "a");

    // One 40-pixel step per direction is one wheel click.
    struct Rad {
        float waagrecht, senkrecht;
        unsigned knopf;
    };
    for (Rad r : {Rad{0, 40, 4}, Rad{0, -40, 5}, Rad{40, 0, 6}, Rad{-40, 0, 7}}) {
        x.vergessen();
        z.mit_kanal([&](Eingabekanal& k) { eingabe_senden(k, draht::IN_ROLLEN, f32_paar(r.waagrecht, r.senkrecht)); });
        EXPECT_TRUE(knopf_kommt(x, ButtonPress, r.knopf)) << "wheel button " << r.knopf;
        EXPECT_TRUE(knopf_kommt(x, ButtonRelease, r.knopf)) << "wheel button " << r.knopf;
    }

    // Left, right and middle at the last position sent.
    for (const auto& paar : {std::pair<uint8_t, unsigned>{0, 1}, {1, 3}, {2, 2}}) {
        const uint8_t taste = paar.first;
        const unsigned knopf = paar.second;
        x.vergessen();
        z.mit_kanal([&](Eingabekanal& k) { maustaste_senden(k, taste, true); });
        auto e = x.warten_auf([&](const XEvent& e) { return e.type == ButtonPress && e.xbutton.button == knopf; });
        ASSERT_TRUE(e) << "button " << knopf;
        EXPECT_EQ(e->xbutton.x_root, 320);
        EXPECT_EQ(e->xbutton.y_root, 600);
        z.mit_kanal([&](Eingabekanal& k) { maustaste_senden(k, taste, false); });
        EXPECT_TRUE(knopf_kommt(x, ButtonRelease, knopf)) << "button " << knopf;
    }
    EXPECT_EQ(x.tasten_unten(), 0);
}

TEST_F(EchterHost, KanalEndeLaesstKeineTasteGedrueckt) {
    XBeobachter x;
    Zuschauersitzung z;
    ASSERT_TRUE(z.sitzung);
    Hostprozess& h = hostprozess();
    const int freigegeben = h.zaehlen("Verbindung weg: 1 haengende Taste(n) freigegeben");

    z.mit_kanal([](Eingabekanal& k) { taste_von_fenster(k, 4, true, false); });
    ASSERT_EQ(taste_kommt(x, KeyPress), "a");
    EXPECT_EQ(x.tasten_unten(), 1);
    // The viewer drops its channel with the key still down.
    z.mit_kanal([](Eingabekanal& k) { k.schreiber.reset(); });
    EXPECT_EQ(taste_kommt(x, KeyRelease), "a");
    EXPECT_TRUE(warten_bis([&] { return x.tasten_unten() == 0; }));
    EXPECT_TRUE(h.warten_auf("Verbindung weg: 1 haengende Taste(n) freigegeben", freigegeben + 1));
}

TEST_F(EchterHost, OhneBildkanalAbgewiesenVorDemHandschlag) {
    auto h = hostprozess_starten();
    Fd s = tcp_verbinden_lokal(uint16_t(h->port + 1));
    ASSERT_GE(s.get(), 0);
    // Closed without a handshake message.
    pollfd p{s.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    char c;
    EXPECT_EQ(::read(s.get(), &c, 1), 0);
    EXPECT_TRUE(h->warten_auf("Eingabekanal abgewiesen: kein Bildkanal offen (127.0.0.1)"));
}

TEST_F(EchterHost, NeuerKanalLoestDenAltenAbUndLaesstSeineTasteLos) {
    XBeobachter x;
    Zuschauersitzung z;
    ASSERT_TRUE(z.sitzung);
    Hostprozess& h = hostprozess();
    const int freigegeben = h.zaehlen("Verbindung weg: 1 haengende Taste(n) freigegeben");
    z.mit_kanal([](Eingabekanal& k) { taste_von_fenster(k, 4, true, false); });
    ASSERT_EQ(taste_kommt(x, KeyPress), "a");

    // A second channel of the same viewer for the same session.
    Eingabekanal zweiter;
    {
        std::lock_guard lock(z.stand.sperre);
        eingabekanal_neu(zweiter, zweitkanal_adresse(z.ziel));
        eingabe_bindung_setzen(zweiter, z.stand.kanalbindung);
    }
    EXPECT_TRUE(warten_bis([&] {
        std::lock_guard lock(zweiter.sperre);
        eingabekanal_pflegen(zweiter);
        return eingabekanal_laeuft(zweiter);
    }));
    EXPECT_EQ(taste_kommt(x, KeyRelease), "a");
    EXPECT_TRUE(h.warten_auf("Verbindung weg: 1 haengende Taste(n) freigegeben", freigegeben + 1));
    EXPECT_TRUE(warten_bis([&] { return x.tasten_unten() == 0; })) << x.tasten_unten();
    // The new channel carries input.
    {
        std::lock_guard lock(zweiter.sperre);
        Bytes n;
        ByteSchreiber w(n);
        w.f32le(0.75f);
        w.f32le(0.25f);
        eingabe_senden(zweiter, draht::IN_ZEIGER, n);
    }
    EXPECT_TRUE(zeiger_bei(x, 960, 200));
}

TEST_F(EchterHost, StilleLaesstTastenDerTastenleitungLos) {
    XBeobachter x;
    Zuschauersitzung z;
    ASSERT_TRUE(z.sitzung);
    Hostprozess& h = hostprozess();
    const int still = h.zaehlen("Tastenleitung: 1000 ms nichts vom Zuschauer - 1 Taste(n) losgelassen");
    z.mit_kanal([](Eingabekanal& k) { taste_von_fenster(k, 4, true, false); });
    ASSERT_EQ(taste_kommt(x, KeyPress), "a");
    // The viewer holds the key and then sends nothing at all.
    EXPECT_TRUE(x.warten_auf([](const XEvent& e) { return e.type == KeyRelease; }, 5s).has_value());
    EXPECT_TRUE(h.warten_auf("Tastenleitung: 1000 ms nichts vom Zuschauer - 1 Taste(n) losgelassen", still + 1));
    // The host logs the release as it hands it to the X server, which may
    // take it a moment later.
    EXPECT_TRUE(warten_bis([&] { return x.tasten_unten() == 0; })) << x.tasten_unten();
}

TEST_F(EchterHost, AblagetextBisVierMiB) {
    XBeobachter x;
    Zuschauersitzung z;
    ASSERT_TRUE(z.sitzung);
    Hostprozess& h = hostprozess();
    const int getrennt = h.zaehlen("Eingabekanal getrennt");
    z.mit_kanal([](Eingabekanal& k) { eingabe_senden(k, draht::ABLAGE_TEXT, Bytes(4 * 1024 * 1024, 'x')); });
    zeiger_senden(z, 0.125f, 0.125f);
    EXPECT_TRUE(zeiger_bei(x, 160, 100));
    EXPECT_EQ(h.zaehlen("Eingabekanal getrennt"), getrennt);
    // One byte more ends the channel.
    z.mit_kanal([](Eingabekanal& k) { eingabe_senden(k, draht::ABLAGE_TEXT, Bytes(4 * 1024 * 1024 + 1, 'x')); });
    EXPECT_TRUE(h.warten_auf("Eingabekanal getrennt", getrennt + 1));
    EXPECT_TRUE(z.neu_verbunden());
}

TEST_F(EchterHost, FremderHandschlagHashWirdAbgewiesen) {
    XBeobachter x;
    Zuschauersitzung z;
    ASSERT_TRUE(z.sitzung);
    Hostprozess& h = hostprozess();
    const int gescheitert = h.zaehlen("Eingabekanal: Handschlag mit 127.0.0.1 gescheitert");

    Kanalbindung falsch;
    {
        std::lock_guard lock(z.stand.sperre);
        falsch = *z.stand.kanalbindung;
    }
    falsch.handschlag_hash[0] ^= 0x01;
    Eingabekanal fremd;
    {
        std::lock_guard lock(fremd.sperre);
        eingabekanal_neu(fremd, zweitkanal_adresse(z.ziel));
        eingabe_bindung_setzen(fremd, falsch);
        eingabekanal_pflegen(fremd);
    }
    // The attempt ends without a writer: the prologues differ, so the
    // handshake fails at message 2 on our side and the host never sees 3.
    EXPECT_TRUE(warten_bis([&] {
        std::lock_guard lock(fremd.sperre);
        eingabekanal_pflegen(fremd);
        return !fremd.aufbau && fremd.letzter_versuch.has_value();
    }));
    {
        std::lock_guard lock(fremd.sperre);
        EXPECT_FALSE(fremd.schreiber);
    }
    EXPECT_TRUE(h.warten_auf("Eingabekanal: Handschlag mit 127.0.0.1 gescheitert", gescheitert + 1));

    // A host key other than the video channel's: refused before message 3,
    // with one log line naming the peer.
    Kanalbindung fremder_host;
    {
        std::lock_guard lock(z.stand.sperre);
        fremder_host = *z.stand.kanalbindung;
    }
    fremder_host.hostschluessel[5] ^= 0x40;
    {
        std::lock_guard lock(fremd.sperre);
        eingabe_bindung_setzen(fremd, fremder_host);
        fremd.letzter_versuch.reset();
        eingabekanal_pflegen(fremd);
    }
    EXPECT_TRUE(warten_bis([&] {
        std::lock_guard lock(fremd.sperre);
        eingabekanal_pflegen(fremd);
        return !fremd.aufbau && fremd.letzter_versuch.has_value();
    }));
    bool gewarnt = false;
    for (const auto& zeile : protokoll_abholen())
        if (zeile.find("ist nicht der Host des Bildkanals - vor Nachricht 3 abgebrochen") != std::string::npos)
            gewarnt = true;
    EXPECT_TRUE(gewarnt);

    // The session's own channel is untouched.
    zeiger_senden(z, 0.5f, 0.5f);
    EXPECT_TRUE(zeiger_bei(x, 640, 400));
}

// Caps Lock pressed while the input channel is down (the host ended it) is
// lost on the way, and the viewer's books still hold it. The new channel
// hears the whole key state at once from the window loop's upkeep, so the
// host aligns its Caps Lock at the next key and types a capital.
TEST_F(EchterHost, NeuerEingabekanalHoertDenTastenstand) {
    XBeobachter x;
    Zuschauersitzung z;
    ASSERT_TRUE(z.sitzung);
    Hostprozess& h = hostprozess();
    auto feststell = std::make_shared<std::atomic<bool>>(false);
    z.mit_kanal([&](Eingabekanal& k) {
        k.feststelltaste_lesen = [feststell] { return feststell->load(); };
        tastenstand_pflegen(k, Monoton::now());
    });
    const int getrennt = h.zaehlen("Eingabekanal getrennt");
    const int angeglichen = h.zaehlen("Tastenleitung: Feststelltaste an den Zuschauer angeglichen (an)");
    z.mit_kanal([&](Eingabekanal& k) { eingabe_senden(k, 99, Bytes(257, 0)); });
    ASSERT_TRUE(h.warten_auf("Eingabekanal getrennt", getrennt + 1));
    feststell->store(true);
    z.mit_kanal([](Eingabekanal& k) {
        taste_von_fenster(k, HID_FESTSTELL, true, false);
        taste_von_fenster(k, HID_FESTSTELL, false, false);
    });
    ASSERT_TRUE(z.neu_verbunden());
    x.vergessen();
    z.mit_kanal([](Eingabekanal& k) {
        tastenstand_pflegen(k, Monoton::now());
        taste_von_fenster(k, 4, true, false);
        taste_von_fenster(k, 4, false, false);
    });
    EXPECT_EQ(zeichen_kommt(x), "A");
    EXPECT_TRUE(h.warten_auf("Tastenleitung: Feststelltaste an den Zuschauer angeglichen (an)", angeglichen + 1));

    // Caps Lock off again for the tests that share this host.
    feststell->store(false);
    z.mit_kanal([](Eingabekanal& k) {
        taste_von_fenster(k, HID_FESTSTELL, true, false);
        taste_von_fenster(k, HID_FESTSTELL, false, false);
        taste_von_fenster(k, 4, true, false);
        taste_von_fenster(k, 4, false, false);
    });
    EXPECT_EQ(zeichen_kommt(x), "a");
}

// The X server's keyboard layout for one test, and back to US after it.
class Belegung {
public:
    explicit Belegung(const std::string& name) { ok_ = setzen(name); }
    ~Belegung() { setzen("us"); }
    bool ok() const { return ok_; }

private:
    static bool setzen(const std::string& name) {
        return kind_laufen("/usr/bin/setxkbmap", {"-display", anzeige(), name}, {}).status == 0;
    }
    bool ok_ = false;
};

// Keys travel as the physical key, never as the character the viewer's
// layout gives it: the host's own layout decides what is typed. On a host
// with the German layout the key that is Y on a US keyboard types z, right
// Option is AltGr, and Shift with 2 gives a quotation mark.
TEST_F(EchterHost, TastenFolgenDerBelegungDesHosts) {
    Belegung de("de");
    ASSERT_TRUE(de.ok());
    XBeobachter x;  // opened after the change: it reads the German map
    Zuschauersitzung z;
    ASSERT_TRUE(z.sitzung);
    struct Fall {
        const char* name;
        uint16_t zusatz;  // a modifier held around the key, 0: none
        uint16_t hid;
        std::string zeichen;
    };
    const Fall faelle[] = {
        {"Y position", 0, 0x1C, "z"},
        {"Z position", 0, 0x1D, "y"},
        {"minus position", 0, 0x2D, "\xDF"},  // sharp s, Latin-1
        {"right Option with Q", 0xE6, 0x14, "@"},
        {"Shift with 2", 0xE1, 0x1F, "\""},
    };
    for (const Fall& f : faelle) {
        x.vergessen();
        z.mit_kanal([&](Eingabekanal& k) {
            if (f.zusatz) taste_von_fenster(k, f.zusatz, true, false);
            taste_von_fenster(k, f.hid, true, false);
            taste_von_fenster(k, f.hid, false, false);
            if (f.zusatz) taste_von_fenster(k, f.zusatz, false, false);
        });
        EXPECT_EQ(zeichen_kommt(x), f.zeichen) << f.name;
        EXPECT_TRUE(warten_bis([&] { return x.tasten_unten() == 0; })) << f.name;
    }
}

TEST_F(EchterHost, FalscheNachrichtenBeendenDieSitzungNicht) {
    XBeobachter x;
    Zuschauersitzung z;
    ASSERT_TRUE(z.sitzung);
    Hostprozess& h = hostprozess();
    zeiger_senden(z, 0.5f, 0.5f);
    ASSERT_TRUE(zeiger_bei(x, 640, 400));
    // The host's log reaches its file on its own time: the line may come
    // after the pointer moved.
    ASSERT_TRUE(h.warten_auf("Eingabekanal verbunden, verschluesselt"));
    const int verbunden = h.zaehlen("Eingabekanal verbunden, verschluesselt");
    const float nan = std::nanf("");
    const float unendlich = INFINITY;

    struct Fall {
        const char* name;
        uint8_t art;
        Bytes nutzlast;
    };
    const std::vector<Fall> faelle = {
        {"unknown kind", 99, Bytes(10, 0xAB)},
        {"unknown kind at the limit", 99, Bytes(256, 0xCD)},
        {"pointer too short", draht::IN_ZEIGER, Bytes(3, 1)},
        {"pointer NaN", draht::IN_ZEIGER, f32_paar(nan, nan)},
        {"pointer infinite", draht::IN_ZEIGER, f32_paar(unendlich, -unendlich)},
        {"button too short", draht::IN_MAUSTASTE, Bytes(4, 0)},
        {"button garbage", draht::IN_MAUSTASTE, Bytes(12, 0xFF)},
        {"wheel NaN", draht::IN_ROLLEN, f32_paar(nan, unendlich)},
        {"motion infinite", draht::IN_BEWEGUNG, f32_paar(unendlich, 1)},
        {"key too short", draht::IN_TASTE, Bytes(5, 4)},
        {"key code out of range", draht::IN_TASTE, Bytes{0xFF, 0xFF, 1, 0, 0, 0, 0, 0, 0x7F, 0, 0, 0}},
        {"key state count above 32", draht::IN_TASTENSTAND, Bytes{0x80, 0, 0, 0, 0, 200, 0, 0}},
        {"key state shorter than its count", draht::IN_TASTENSTAND, Bytes{0x81, 0, 0, 0, 0, 4, 0, 0, 4, 0}},
        {"release all too short", draht::IN_TASTEN_LOS, Bytes(2, 0)},
        {"settings too short", draht::IN_EINSTELLUNGEN, Bytes(3, 9)},
        {"time echo too short", draht::IN_ZEITECHO, Bytes(7, 1)},
        {"capabilities too short", draht::IN_FAEHIGKEITEN, Bytes(2, 0xFF)},
        {"codec wish empty", draht::IN_CODEC, Bytes{}},
        {"display wish garbage", draht::IN_BILDSCHIRM, Bytes(200, 0xEE)},
    };
    for (const Fall& f : faelle)
        z.mit_kanal([&](Eingabekanal& k) { EXPECT_TRUE(eingabe_senden(k, f.art, f.nutzlast)) << f.name; });
    // Positions outside 0..1 are clamped to the screen's edge.
    zeiger_senden(z, -3.0f, 7.0f);
    EXPECT_TRUE(zeiger_bei(x, 0, 799));
    zeiger_senden(z, 0.5f, 0.5f);
    EXPECT_TRUE(zeiger_bei(x, 640, 400));
    EXPECT_EQ(h.zaehlen("Eingabekanal verbunden, verschluesselt"), verbunden);
    EXPECT_EQ(x.tasten_unten(), 0);

    // A payload over its kind's limit ends the input channel, not the
    // session: the viewer brings the channel back and input works again.
    z.mit_kanal([&](Eingabekanal& k) { eingabe_senden(k, 99, Bytes(257, 0)); });
    EXPECT_TRUE(h.warten_auf("Eingabekanal getrennt"));
    EXPECT_TRUE(z.neu_verbunden());
    zeiger_senden(z, 0.25f, 0.25f);
    EXPECT_TRUE(zeiger_bei(x, 320, 200));
    EXPECT_TRUE(h.warten_auf("Eingabekanal verbunden, verschluesselt", verbunden + 1));
}

TEST_F(EchterHost, ZeitechoKommtZurueck) {
    Zuschauersitzung z;
    ASSERT_TRUE(z.sitzung);
    const Bytes wert = {1, 2, 3, 4, 5, 6, 7, 8};
    z.mit_kanal([&](Eingabekanal& k) { eingabe_senden(k, draht::IN_ZEITECHO, wert); });
    ASSERT_TRUE(z.warten_auf(draht::AUS_ZEITECHO));
    const Nachricht n = z.nachrichten(draht::AUS_ZEITECHO).front();
    ASSERT_EQ(n.nutzlast.size(), 16u);
    EXPECT_TRUE(std::equal(wert.begin(), wert.end(), n.nutzlast.begin()));
}

// ---- cursor shape -------------------------------------------------------------

constexpr int ZEIGER_SEITE = 16;
constexpr int HEISS_X = 3, HEISS_Y = 5;

// A two-colour cursor: a frame, a diagonal and a filled corner, on a mask
// that leaves the rest transparent.
Cursor testzeiger(Display* d) {
    unsigned char quelle[ZEIGER_SEITE * 2] = {}, maske[ZEIGER_SEITE * 2] = {};
    auto setzen = [](unsigned char* b, int x, int y) { b[y * 2 + x / 8] |= uint8_t(1 << (x % 8)); };
    for (int y = 0; y < ZEIGER_SEITE; ++y)
        for (int x = 0; x < ZEIGER_SEITE; ++x) {
            const bool rand = x == 0 || y == 0 || x == ZEIGER_SEITE - 1 || y == ZEIGER_SEITE - 1;
            const bool diagonale = x == y;
            const bool ecke = x >= 10 && y >= 10;
            if (rand || diagonale || ecke) setzen(maske, x, y);
            if (diagonale || ecke) setzen(quelle, x, y);
        }
    const Window wurzel = DefaultRootWindow(d);
    Pixmap q = XCreateBitmapFromData(d, wurzel, reinterpret_cast<char*>(quelle), ZEIGER_SEITE, ZEIGER_SEITE);
    Pixmap m = XCreateBitmapFromData(d, wurzel, reinterpret_cast<char*>(maske), ZEIGER_SEITE, ZEIGER_SEITE);
    XColor vorn{}, hinten{};
    vorn.red = 0xFFFF;
    vorn.flags = DoRed | DoGreen | DoBlue;
    hinten.red = hinten.green = hinten.blue = 0xFFFF;
    hinten.flags = DoRed | DoGreen | DoBlue;
    Cursor c = XCreatePixmapCursor(d, q, m, &vorn, &hinten, HEISS_X, HEISS_Y);
    XFreePixmap(d, q);
    XFreePixmap(d, m);
    return c;
}

// The golden image: PAM, RGB_ALPHA, straight alpha.
Bytes pam_lesen(const std::filesystem::path& pfad, int& breite, int& hoehe) {
    std::ifstream f(pfad, std::ios::binary);
    std::string zeile, kopf;
    breite = hoehe = 0;
    while (std::getline(f, zeile) && zeile != "ENDHDR") {
        if (zeile.rfind("WIDTH ", 0) == 0) breite = std::stoi(zeile.substr(6));
        if (zeile.rfind("HEIGHT ", 0) == 0) hoehe = std::stoi(zeile.substr(7));
    }
    Bytes pixel(size_t(breite) * hoehe * 4);
    f.read(reinterpret_cast<char*>(pixel.data()), std::streamsize(pixel.size()));
    if (f.gcount() != std::streamsize(pixel.size())) pixel.clear();
    return pixel;
}

void pam_schreiben(const std::filesystem::path& pfad, int breite, int hoehe, ByteSpan rgba) {
    std::ofstream f(pfad, std::ios::binary);
    f << "P7\nWIDTH " << breite << "\nHEIGHT " << hoehe << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    f.write(reinterpret_cast<const char*>(rgba.data()), std::streamsize(rgba.size()));
}

// Shows the test cursor on the root window until a shape with the hot spot
// (hx, hy) arrives.
std::optional<Nachricht> testzeiger_form(XBeobachter& x, Zuschauersitzung& z, int hx, int hy) {
    Cursor c = testzeiger(x.anzeige());
    XDefineCursor(x.anzeige(), DefaultRootWindow(x.anzeige()), c);
    XSync(x.anzeige(), False);
    std::optional<Nachricht> gefunden;
    warten_bis([&] {
        for (const Nachricht& n : z.nachrichten(draht::AUS_ZEIGERFORM)) {
            if (n.nutzlast.size() < draht::ZEIGERFORM_KOPF) continue;
            if (u16le_lesen(n.nutzlast.data() + 4) == hx && u16le_lesen(n.nutzlast.data() + 6) == hy) gefunden = n;
        }
        return gefunden.has_value();
    }, 30s);
    XUndefineCursor(x.anzeige(), DefaultRootWindow(x.anzeige()));
    XFreeCursor(x.anzeige(), c);
    XSync(x.anzeige(), False);
    return gefunden;
}

TEST_F(EchterHost, ZeigerformGleichtDemGoldenenBild) {
    XBeobachter x;
    Zuschauersitzung z;
    ASSERT_TRUE(z.sitzung);
    const auto golden = testdatei("eingabeweg/zeiger.pam");
    int breite = 0, hoehe = 0;
    const Bytes erwartet = pam_lesen(golden, breite, hoehe);

    const std::optional<Nachricht> gefunden = testzeiger_form(x, z, HEISS_X, HEISS_Y);
    ASSERT_TRUE(gefunden) << "no cursor shape with the test cursor's hot spot";
    const Bytes& p = gefunden->nutzlast;
    const ByteSpan rgba(p.data() + draht::ZEIGERFORM_KOPF, p.size() - draht::ZEIGERFORM_KOPF);
    if (std::getenv("VX_GOLDEN_SCHREIBEN")) pam_schreiben(golden, u16le_lesen(p.data()), u16le_lesen(p.data() + 2), rgba);

    EXPECT_EQ(u16le_lesen(p.data()), ZEIGER_SEITE);
    EXPECT_EQ(u16le_lesen(p.data() + 2), ZEIGER_SEITE);
    EXPECT_EQ(p[8], 1);   // shown
    EXPECT_EQ(p[9], 1);   // version
    EXPECT_EQ(p[10], 0);  // not captured
    EXPECT_EQ(p[11], 0);
    ASSERT_EQ(breite, ZEIGER_SEITE);
    ASSERT_EQ(hoehe, ZEIGER_SEITE);
    ASSERT_EQ(rgba.size(), erwartet.size());
    EXPECT_TRUE(std::equal(rgba.begin(), rgba.end(), erwartet.begin()));
}

// A stream smaller than the display: shapes come at the stream's scale,
// 960 stream pixels over 1280 points.
TEST_F(EchterHost, ZeigerformFolgtDemMassstabDesStroms) {
    XBeobachter x;
    auto host = hostprozess_starten({}, "--out 960x540");
    Zuschauersitzung z(host.get());
    ASSERT_TRUE(z.sitzung);
    ASSERT_TRUE(host->warten_auf("Zeigerform: Massstab 0.75 (Strom 960 Bildpunkte breit, Bildschirm 1280 Punkte)", 1,
                                 60s))
        << host->protokoll();
    // 16 x 0.75 = 12 pixels; the hot spot (3, 5) becomes (2, 3).
    const std::optional<Nachricht> form = testzeiger_form(x, z, 2, 3);
    ASSERT_TRUE(form) << host->protokoll();
    EXPECT_EQ(u16le_lesen(form->nutzlast.data()), 12);
    EXPECT_EQ(u16le_lesen(form->nutzlast.data() + 2), 12);
    EXPECT_EQ(form->nutzlast.size(), draht::ZEIGERFORM_KOPF + 12u * 12u * 4u);
}

// The shape messages seen so far: (show, captured) of each.
std::vector<std::pair<int, int>> formzustaende(Zuschauersitzung& z) {
    std::vector<std::pair<int, int>> r;
    for (const Nachricht& n : z.nachrichten(draht::AUS_ZEIGERFORM))
        if (n.nutzlast.size() >= draht::ZEIGERFORM_KOPF) r.emplace_back(n.nutzlast[8], n.nutzlast[10]);
    return r;
}

TEST_F(EchterHost, VersteckterUndWeggesetzterZeigerGiltAlsGefangen) {
    XBeobachter x;
    Zuschauersitzung z;
    ASSERT_TRUE(z.sitzung);
    Display* d = x.anzeige();
    const Window wurzel = DefaultRootWindow(d);
    // A cursor without a single visible pixel, as games set it.
    unsigned char leer[2 * ZEIGER_SEITE] = {};
    Pixmap p = XCreateBitmapFromData(d, wurzel, reinterpret_cast<char*>(leer), ZEIGER_SEITE, ZEIGER_SEITE);
    XColor schwarz{};
    Cursor unsichtbar = XCreatePixmapCursor(d, p, p, &schwarz, &schwarz, 0, 0);
    XFreePixmap(d, p);
    XDefineCursor(d, wurzel, unsichtbar);
    XSync(d, False);

    // The viewer puts the pointer somewhere; the game takes it back to the
    // middle at once, again and again.
    zeiger_senden(z, 0.25f, 0.25f);
    ASSERT_TRUE(zeiger_bei(x, 320, 200));
    const bool gefangen = warten_bis(
        [&] {
            XWarpPointer(d, 0, wurzel, 0, 0, 0, 0, 640, 400);
            XSync(d, False);
            for (auto [zeigen, fang] : formzustaende(z))
                if (zeigen == 0 && fang == 1) return true;
            return false;
        },
        3s);
    EXPECT_TRUE(gefangen);

    // Visible again for more than 100 ms: shown and no longer captured.
    Cursor sichtbar = testzeiger(d);
    XDefineCursor(d, wurzel, sichtbar);
    XSync(d, False);
    EXPECT_TRUE(warten_bis([&] {
        auto f = formzustaende(z);
        return !f.empty() && f.back() == std::make_pair(1, 0);
    }));
    // Nothing changes: no further shape is sent.
    const size_t anzahl = formzustaende(z).size();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(formzustaende(z).size(), anzahl);
    XUndefineCursor(d, wurzel);
    XFreeCursor(d, sichtbar);
    XFreeCursor(d, unsichtbar);
    XSync(d, False);
}

// ---- coalescing -----------------------------------------------------------------

struct Zeile {
    uint64_t empfangen = 0, bewegungen = 0, eingespeist = 0, zusammengefasst = 0;
};

// The last statistics line of the host's input loop.
std::optional<Zeile> letzte_statistik(const std::string& protokoll) {
    const std::string anfang = "Eingaben: empfangen ";
    const size_t pos = protokoll.rfind(anfang);
    if (pos == std::string::npos) return std::nullopt;
    unsigned long long e = 0, b = 0, i = 0, z = 0;
    if (std::sscanf(protokoll.c_str() + pos,
                    "Eingaben: empfangen %llu (Bewegungen %llu), eingespeist %llu, zusammengefasst %llu", &e, &b, &i,
                    &z) != 4)
        return std::nullopt;
    return Zeile{e, b, i, z};
}

constexpr int SCHWALL = 1000;

TEST_F(EchterHost, SchwallVonBewegungenWirdZusammengefasst) {
    XBeobachter x;
    Zuschauersitzung z;
    ASSERT_TRUE(z.sitzung);
    Hostprozess& h = hostprozess();

    // A channel of our own that sends every motion as a record of its own,
    // so the host's coalescer alone does the merging.
    Kanalbindung bindung;
    {
        std::lock_guard lock(z.stand.sperre);
        bindung = *z.stand.kanalbindung;
    }
    auto post = std::make_shared<Aufbaupost>();
    eingabekanal_aufbauen({post, zweitkanal_adresse(z.ziel), eingabe_prolog(bindung.handschlag_hash),
                           bindung.hostschluessel});
    ASSERT_TRUE(post->ergebnis && std::holds_alternative<SichererKanal>(*post->ergebnis));
    SichererKanal roh = std::move(std::get<SichererKanal>(*post->ergebnis));
    const int zeilen = h.zaehlen("Eingaben: empfangen ");

    for (int i = 1; i <= SCHWALL; ++i) {
        const float t = float(i) / SCHWALL;
        const Bytes n = nachricht_rahmen(draht::IN_ZEIGER, f32_paar(0.8f * t, 0.375f * t));
        ASSERT_TRUE(datensatz_senden(roh, n));
    }
    EXPECT_TRUE(zeiger_bei(x, 1024, 300));
    roh.socket = Socket();  // closes the channel: the host writes its statistics line
    ASSERT_TRUE(h.warten_auf("Eingaben: empfangen ", zeilen + 1));
    auto zeile = letzte_statistik(h.protokoll());
    ASSERT_TRUE(zeile);
    EXPECT_EQ(zeile->empfangen, uint64_t(SCHWALL));
    EXPECT_EQ(zeile->bewegungen, uint64_t(SCHWALL));
    EXPECT_EQ(zeile->eingespeist + zeile->zusammengefasst, uint64_t(SCHWALL));
    // How much is merged depends on how far the host falls behind the burst:
    // about a sixth was injected on a fast machine, far less on a loaded one.
    EXPECT_LT(zeile->eingespeist, uint64_t(SCHWALL / 2));
    std::printf("[ Zahlen ] 1000 Bewegungen als einzelne Datensaetze: eingespeist %llu, zusammengefasst %llu\n",
                static_cast<unsigned long long>(zeile->eingespeist),
                static_cast<unsigned long long>(zeile->zusammengefasst));

    // Through the viewer's own writer, which merges a queued burst first.
    ASSERT_TRUE(z.neu_verbunden());
    z.mit_kanal([&](Eingabekanal& k) {
        for (int i = 1; i <= SCHWALL; ++i) {
            const float t = float(i) / SCHWALL;
            eingabe_senden(k, draht::IN_ZEIGER, f32_paar(0.25f + 0.5f * t, 0.875f - 0.5f * t));
        }
    });
    EXPECT_TRUE(zeiger_bei(x, 960, 300));
    const int zeilen2 = h.zaehlen("Eingaben: empfangen ");
    z.mit_kanal([](Eingabekanal& k) { k.schreiber.reset(); });
    ASSERT_TRUE(h.warten_auf("Eingaben: empfangen ", zeilen2 + 1));
    auto viewer = letzte_statistik(h.protokoll());
    ASSERT_TRUE(viewer);
    EXPECT_LT(viewer->eingespeist, uint64_t(SCHWALL / 2));
    std::printf("[ Zahlen ] 1000 Bewegungen ueber den Schreiber: beim Host empfangen %llu, eingespeist %llu\n",
                static_cast<unsigned long long>(viewer->bewegungen),
                static_cast<unsigned long long>(viewer->eingespeist));
}

}  // namespace
}  // namespace vx::test
