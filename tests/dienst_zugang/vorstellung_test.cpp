// Device IDs, name cleaning, the viewer's introduction and the announcement.
#include "host/service/vorstellung.h"

#include "host/service/kanal.h"
#include "src/kern/identitaet.h"
#include "src/verbindung/discovery.h"
#include "tests/dienst_zugang/hilfe.h"

namespace vx::test {
namespace {

// The capacity counts text bytes without the closing zero: 40 lets 40 letters through, so the
// buffer needs at least one byte more. Comparing the returned length with strlen also shows that
// the result is terminated and has no zero byte inside.
std::string saeubern(const std::string& roh, size_t kapazitaet = 40) {
    char puffer[64];
    size_t n = vx_zugang_name_saeubern(roh.data(), roh.size(), puffer, kapazitaet);
    EXPECT_EQ(n, std::strlen(puffer));
    return puffer;
}

// The replacement character U+FFFD, three bytes in UTF-8. The table below expects one for each
// byte that is not part of a valid sequence, so F4 90 80 80 becomes four of them.
const std::string FFFD = "\xEF\xBF\xBD";

TEST(Vorstellung, NamenSaeubern) {
    const std::string a41(41, 'a');
    // Control and direction characters vanish without a replacement, while broken UTF-8 is
    // replaced. The limit holds for whole characters: 39 letters and a two-byte umlaut make 41
    // bytes, so the umlaut goes and 39 remain. The literal with C2 85 is split because the hex
    // escape would otherwise take the following b as another digit.
    struct Fall {
        const char* was;
        std::string roh, sauber;
    } faelle[] = {
        {"41 ASCII-Buchstaben", a41, std::string(40, 'a')},
        {"Zeichen ueber Byte 40", std::string(39, 'a') + "\xC3\xA4", std::string(39, 'a')},
        {"Leerzeichen aussen", "  Wort ", "Wort"},
        {"Tab dazwischen", "a\tb", "ab"},
        {"einzelnes 0xFF", "\xFF", FFFD},
        {"ueberlang C0 80", "\xC0\x80", FFFD + FFFD},
        {"nur Richtungszeichen", "\xE2\x80\x8E\xE2\x80\xAE\xE2\x81\xA6", ""},
        {"C1-Steuerzeichen", "a\xC2\x85" "b", "ab"},
        {"Surrogat", "\xED\xA0\x80", FFFD + FFFD + FFFD},
        {"ueber U+10FFFF", "\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},
        {"abgeschnittene Folge", "ab\xE2\x82", "ab" + FFFD + FFFD},
        {"DEL und Zeilenumbruch", "x\x7F\ny\r", "xy"},
        {"gueltiges UTF-8 bleibt", "M\xC3\xBCller \xF0\x9F\x96\xA5", "M\xC3\xBCller \xF0\x9F\x96\xA5"},
        {"Leerzeichen nach Ersatz", "\xFF ", FFFD},
    };
    for (const auto& f : faelle) EXPECT_EQ(saeubern(f.roh), f.sauber) << f.was;
    // Two replacement characters need 6 bytes. Of the 5 allowed the first takes 3, and the 2 left
    // over stay unused.
    EXPECT_EQ(saeubern(FFFD + FFFD, 5), FFFD);  // never half a character
    // Filled beforehand, so the empty string below proves that a null input still writes the
    // closing zero.
    char puffer[4] = "xyz";
    EXPECT_EQ(vx_zugang_name_saeubern(nullptr, 3, puffer, 3), 0u);
    EXPECT_STREQ(puffer, "");
}

TEST(Vorstellung, GeraeteIdUndText) {
    // Nine digits, two spaces and the closing zero.
    char text[12];
    EXPECT_EQ(vx_zugang_id_text(5, text), 11);
    EXPECT_STREQ(text, "000 000 005");
    // Only the last nine digits are shown, so a number beyond the range of an ID still fits the
    // buffer.
    vx_zugang_id_text(1999999999u, text);
    EXPECT_STREQ(text, "999 999 999");
    auto s = zufallsschluessel();
    EXPECT_EQ(vx_zugang_id(s.data()), draht::geraete_id_berechnen(s));
    EXPECT_LT(vx_zugang_id(s.data()), 1000000000u);
}

// Both formulas travel: the ID is stored in both halves' lists and shown to
// users, the code is compared between two screens. Fixed values keep the
// labels, the byte order and the moduli from drifting in both halves at once.
TEST(Vorstellung, IdUndVergleichscodeFesteWerte) {
    struct Fall {
        uint8_t fuellung;  // 0: the bytes 0..31
        uint32_t id;
        const char* id_text;
        const char* code;
    } faelle[] = {
        {0, 758960126u, "758 960 126", "141 226"},
        {0xFF, 97482701u, "097 482 701", "570 848"},
    };
    for (const Fall& f : faelle) {
        krypto::Schluessel32 b{};
        for (size_t i = 0; i < b.size(); ++i) b[i] = f.fuellung ? f.fuellung : uint8_t(i);
        EXPECT_EQ(vx_zugang_id(b.data()), f.id);
        // Host and application each compute the ID with a function of their own, and both must
        // arrive at the same number.
        EXPECT_EQ(geraete_id_von(b), f.id);  // the application's own reading
        char text[12];
        vx_zugang_id_text(vx_zugang_id(b.data()), text);
        EXPECT_STREQ(text, f.id_text);
        // The same 32 bytes as a handshake hash.
        char sas[8];
        // Three digits, a space and three digits make 7, and the buffer has one more byte for the
        // closing zero.
        ASSERT_EQ(vx_sas(b.data(), sas), 7);
        EXPECT_STREQ(sas, f.code);
        // Without its space "141 226" reads as 141226, so the numeric form and the shown text must
        // come from the same value.
        EXPECT_EQ(vx_zugang_code(b.data()), uint32_t(std::stoul(std::string(f.code).erase(3, 1))));
    }
}

// Builds an introduction: the mark VXN1, one length byte, the name, then optionally the flags and
// the entries. For "Buero" the name ends after 4 + 1 + 5 = 10 bytes, the flags are the 11th byte
// and the entries follow. The name is written uncleaned, so tests can send bad ones.
Bytes vorstellung(const std::string& name, std::optional<uint8_t> flags, Bytes eintraege = {}) {
    Bytes b;
    ByteSchreiber s(b);
    s.text("VXN1");
    s.u8(static_cast<uint8_t>(name.size()));
    s.text(name);
    if (flags) s.u8(*flags);
    s.bytes(eintraege);
    return b;
}

TEST(Vorstellung, NameUndFlagsLesen) {
    char name[41];
    // Each entry is a type, a length and that many bytes: type 1 with "abc", then type 9 with "z".
    // The flags byte is 0xF3, of which only the low two bits may come through.
    Bytes gut = vorstellung("Buero", 0x03 | 0xF0, {1, 3, 'a', 'b', 'c', 9, 1, 'z'});
    EXPECT_EQ(vx_zugang_name_lesen(gut.data(), gut.size(), name), 1);
    EXPECT_STREQ(name, "Buero");
    EXPECT_EQ(vx_zugang_name_flags(gut.data(), gut.size()), 0x03);  // other bits ignored
    auto liste = host::vorstellung_eintrag(gut, 1);
    ASSERT_TRUE(liste.has_value());
    EXPECT_EQ(Bytes(liste->begin(), liste->end()), (Bytes{'a', 'b', 'c'}));
    EXPECT_FALSE(host::vorstellung_eintrag(gut, 7).has_value());

    // Cut at every length: the name and flags appear exactly when their
    // bytes are complete, and nothing reads past the end.
    for (size_t n = 0; n <= gut.size(); ++n) {
        // A copy of exactly n bytes, so that a read past the end leaves the allocation and a
        // memory checker can see it. The entry of type 1 is complete at 11 + 2 + 3 = 16 bytes.
        Bytes teil(gut.begin(), gut.begin() + static_cast<long>(n));
        int hat_name = vx_zugang_name_lesen(teil.data(), teil.size(), name);
        EXPECT_EQ(hat_name, n >= 10 ? 1 : 0) << n;
        EXPECT_EQ(vx_zugang_name_flags(teil.data(), teil.size()), n >= 11 ? 0x03 : 0) << n;
        EXPECT_EQ(host::vorstellung_eintrag(teil, 1).has_value(), n >= 16) << n;  // the entry must be whole
    }

    // An introduction that ends after the name is still valid and simply has no flags.
    Bytes ohne_flags = vorstellung("Buero", std::nullopt);
    EXPECT_EQ(vx_zugang_name_lesen(ohne_flags.data(), ohne_flags.size(), name), 1);
    EXPECT_EQ(vx_zugang_name_flags(ohne_flags.data(), ohne_flags.size()), 0);

    // One byte over the limit rejects the introduction as a whole, flags and entries included,
    // instead of cutting the name. The name buffer is emptied, so the name read before does not
    // linger in it.
    Bytes zu_lang = vorstellung(std::string(41, 'n'), 0x03);
    EXPECT_EQ(vx_zugang_name_lesen(zu_lang.data(), zu_lang.size(), name), 0);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(vx_zugang_name_flags(zu_lang.data(), zu_lang.size()), 0);
    EXPECT_FALSE(host::vorstellung_eintrag(zu_lang, 1).has_value());

    Bytes fremd = gut;
    fremd[3] = '2';
    EXPECT_EQ(vx_zugang_name_lesen(fremd.data(), fremd.size(), name), 0);
    EXPECT_EQ(vx_zugang_name_flags(fremd.data(), fremd.size()), 0);

    // Cleaning leaves nothing of a name made of direction marks, and an empty result counts as no
    // name.
    Bytes nur_marken = vorstellung("\xE2\x80\x8F\xE2\x80\x8E", 0x02);
    EXPECT_EQ(vx_zugang_name_lesen(nur_marken.data(), nur_marken.size(), name), 0);
    // Broken bytes do not reject the name: each becomes a replacement character, giving 1 + 3 + 3
    // = 7 bytes.
    Bytes kaputt = vorstellung("a\xFF\xFE", 0x00);
    EXPECT_EQ(vx_zugang_name_lesen(kaputt.data(), kaputt.size(), name), 1);
    EXPECT_EQ(std::string(name), "a" + FFFD + FFFD);
    EXPECT_EQ(vx_zugang_name_lesen(nullptr, 20, name), 0);
}

TEST(Vorstellung, Bekanntgabe) {
    uint8_t puffer[200];
    const std::string name40(40, 'h');
    EXPECT_EQ(vx_zugang_bekanntgabe(puffer, sizeof puffer, 9001, name40.c_str(), 123456789, 1), 54u);
    // The announcement needs 14 fixed bytes and 40 for the name. With room for 53 it is not
    // shortened to fit but given up, which the 0 reports.
    EXPECT_EQ(vx_zugang_bekanntgabe(puffer, 53, 9001, name40.c_str(), 123456789, 1), 0u);
    EXPECT_EQ(vx_zugang_bekanntgabe(puffer, 54, 9001, name40.c_str(), 123456789, 1), 54u);

    // The application's reader takes what the host writes.
    size_t n = vx_zugang_bekanntgabe(puffer, sizeof puffer, 9100, "  Wohnzimmer\t", 42, 7);
    ASSERT_EQ(n, 14u + 10);
    auto gelesen = bekanntgabe_lesen(ByteSpan(puffer, n));
    ASSERT_TRUE(gelesen.has_value());
    EXPECT_EQ(gelesen->videoport, 9100);
    EXPECT_EQ(gelesen->name, "Wohnzimmer");
    EXPECT_EQ(gelesen->geraete_id, 42u);
    // The last argument was 7 and is read back as 1.
    EXPECT_EQ(gelesen->fragefenster, 1);
    // Port 9100 is 0x238C and stands low byte first. The last byte compared is the length of the
    // cleaned name, 10.
    EXPECT_EQ(Bytes(puffer, puffer + 8), (Bytes{'V', 'X', 'H', 'B', 1, 0x8C, 0x23, 10}));

    // A longer name is cut like every name, never past 40 bytes.
    EXPECT_EQ(vx_zugang_bekanntgabe(puffer, sizeof puffer, 1, std::string(60, 'x').c_str(), 1, 0), 54u);
    // A null name is allowed and leaves just the 14 fixed bytes.
    EXPECT_EQ(vx_zugang_bekanntgabe(puffer, sizeof puffer, 1, nullptr, 1, 0), 14u);
}

}  // namespace
}  // namespace vx::test
