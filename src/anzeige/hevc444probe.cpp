/*
 * Encodes short test streams and hands back each picture as an Annex B access unit, or a German
 * error text. Both entry points look up the profile, open a session through probesitzung_anlegen,
 * set its properties, submit pictures stamped at 60 per second and finish in ausgeben. The
 * session's callback runs rueckruf, which rewrites each encoded sample and stores it, or the first
 * failure, in a shared ProbeErgebnis under its mutex. The results are read only after the session
 * has been finished and invalidated.
 */
#include "src/anzeige/hevc444probe.h"

#include <mutex>
#include <optional>

#include "plattform/kompression.h"
#include "plattform/probebild.h"

namespace vx {

namespace {

struct Farbe10 {
    uint16_t y, cb, cr;
};
// The first two colours are neutral (both chroma codes 512); the others push chroma away from the
// middle in different directions.
constexpr Farbe10 BLOECKE[8] = {{200, 512, 512}, {820, 512, 512}, {500, 220, 800}, {500, 800, 220},
                                {300, 320, 330}, {700, 690, 700}, {600, 260, 610}, {420, 740, 360}};

// Shared with the output callback, under its mutex.
struct ProbeErgebnis {
    std::mutex sperre;
    std::vector<Bytes> kodierte_bilder;
    // The first failure only; later ones do not overwrite it.
    std::optional<int32_t> fehler;
};

// Turns one encoder output into start-code form. A call that stores neither a picture nor an error
// still shows up, because ausgeben compares the number of pictures with the number expected.
void rueckruf(ProbeErgebnis& e, bool h264, int32_t status, const Kodierprobe* probe) {
    std::lock_guard<std::mutex> l(e.sperre);
    if (status != 0) {
        if (!e.fehler) e.fehler = status;
        return;
    }
    if (!probe) return;
    // The sample's units, each behind a 4-byte big-endian length.
    std::vector<ByteSpan> einheiten;
    // A sample that cannot be split into units has no status of its own, so it is recorded as -1.
    if (!kodierprobe_einheiten(*probe, einheiten)) {
        if (!e.fehler) e.fehler = -1;
        return;
    }
    bool zufall = false;
    for (ByteSpan n : einheiten) {
        if (n.empty()) continue;
        // H.264 keeps the unit type in the low five bits, and 5 is an IDR slice: 0x65 gives 5.
        // HEVC keeps it in bits 1 to 6, and 16 to 21 are the random-access types: 0x26 gives 19.
        if (h264 ? (n[0] & 0x1F) == 5 : ((n[0] >> 1) & 0x3F) >= 16 && ((n[0] >> 1) & 0x3F) <= 21) zufall = true;
    }
    Bytes bild;
    ByteSchreiber s(bild);
    if (zufall) {
        // A random-access picture without its parameter sets could not be decoded on its own, so
        // it is left out and the count falls short.
        if (!probe->format) return;
        for (size_t i = 0; i < probe->format->parametersatz_anzahl(); ++i) {
            // The number 1 as four big-endian bytes is the start code 00 00 00 01; it replaces the
            // length prefix.
            s.u32be(1);
            s.bytes(*probe->format->parametersatz(i));
        }
    }
    for (ByteSpan n : einheiten) {
        s.u32be(1);
        s.bytes(n);
    }
    e.kodierte_bilder.push_back(std::move(bild));
}

// A session whose callback gathers its pictures into `ergebnis`; none with
// the failure's text.
Ergebnis<KompressionRef> probesitzung_anlegen(uint32_t breite, uint32_t hoehe, uint32_t codec,
                                         const std::shared_ptr<ProbeErgebnis>& ergebnis) {
    const bool h264 = codec == CODEC_AVC1;
    KompressionRef sitzung;
    // The callback holds its own shared_ptr copy, so the result outlives the caller's frame for as
    // long as the callback exists.
    int32_t status = Kompressionssitzung::anlegen(
        breite, hoehe, codec, true,
        [ergebnis, h264](uint64_t, int32_t st, uint32_t, const Kodierprobe* p) { rueckruf(*ergebnis, h264, st, p); },
        sitzung);
    if (status != 0)
        return Fehler{std::string("kein Hardware-Encoder fuer ") + (h264 ? "H.264" : "HEVC") +
                      " (VTCompressionSessionCreate: OSStatus " + std::to_string(status) + ")"};
    return sitzung;
}

// Ends the session; its `anzahl` pictures, or why they are not all there.
Ergebnis<std::vector<Bytes>> ausgeben(Kompressionssitzung& sitzung, ProbeErgebnis& ergebnis, bool alles_angenommen,
                                      uint32_t anzahl) {
    // Runs after failed submissions too, so the session is ended before any error is returned.
    sitzung.abschliessen();
    sitzung.ungueltig_machen();
    std::lock_guard<std::mutex> l(ergebnis.sperre);
    // An encoder failure is reported ahead of a wrong count, since it names the cause.
    if (ergebnis.fehler) return Fehler{"Encoder meldet OSStatus " + std::to_string(*ergebnis.fehler)};
    if (alles_angenommen && ergebnis.kodierte_bilder.size() == anzahl) return std::move(ergebnis.kodierte_bilder);
    return Fehler{"Encoder lieferte " + std::to_string(ergebnis.kodierte_bilder.size()) + " von " +
                  std::to_string(anzahl) + " Bildern"};
}

}  // namespace

// Expects two planes of 16-bit samples at full height: one luma value per pixel in plane 0, a
// Cb/Cr pair per pixel in plane 1.
void probebild_zeichnen(Pixelpuffer& b) {
    uint32_t h = b.hoehe(), w = b.breite();
    for (uint32_t y = 0; y < h; ++y) {
        uint16_t* luma = reinterpret_cast<uint16_t*>(b.ebene(0) + y * b.zeilenbytes(0));
        uint16_t* c = reinterpret_cast<uint16_t*>(b.ebene(1) + y * b.zeilenbytes(1));
        // The bottom 32 rows; a picture of 32 rows or fewer is all band.
        bool band = y + 32 >= h;
        for (uint32_t x = 0; x < w; ++x) {
            Farbe10 f;
            // Chroma flips on each column around 512. Halving the horizontal chroma resolution
            // would average 300 and 724 to 512 and turn the band grey. Above the band lie 32-pixel
            // blocks: x = 70, y = 40 gives 1 * 3 + 2 = 5, the colour {700, 690, 700}.
            if (band) f = (x % 2 == 0) ? Farbe10{512, 300, 724} : Farbe10{512, 724, 300};
            else f = BLOECKE[((y / 32) * 3 + x / 32) % 8];
            // Times 64 moves the ten bits to the top of the word: 820 becomes 52480, and the
            // largest code, 1023, still fits as 65472.
            luma[x] = uint16_t(f.y * 64);
            c[2 * x] = uint16_t(f.cb * 64);
            c[2 * x + 1] = uint16_t(f.cr * 64);
        }
    }
}

Ergebnis<std::vector<Bytes>> hevc444_encoder_pruefen(uint32_t breite, uint32_t hoehe, uint32_t anzahl, bool hdr) {
    std::optional<std::string> profil = profil_konstante_suchen("kVTProfileLevel_HEVC_Main44410_AutoLevel");
    if (!profil) return Fehler{"x265 kennt das Profil HEVC Main 4:4:4 10 nicht"};
    auto ergebnis = std::make_shared<ProbeErgebnis>();
    auto angelegt = probesitzung_anlegen(breite, hoehe, CODEC_HVC1, ergebnis);
    if (!angelegt) return angelegt.fehler();
    KompressionRef sitzung = *angelegt;
    int32_t status = 0;

    // The profile, the HDR colour tags and the preparation decide whether the setup counts as
    // done; the results of the next three settings are ignored.
    bool eingerichtet = sitzung->setzen(KEigenschaft::ProfileLevel, *profil) == 0;
    sitzung->setzen(KEigenschaft::RealTime, true);
    sitzung->setzen(KEigenschaft::AllowFrameReordering, false);
    sitzung->setzen(KEigenschaft::Quality, 1.0);
    if (hdr) {
        // The call stands left of the &&, so each property is set even after an earlier one was
        // refused.
        eingerichtet = sitzung->setzen(KEigenschaft::ColorPrimaries, std::string(farbe::ITU_R_2020)) == 0 && eingerichtet;
        eingerichtet = sitzung->setzen(KEigenschaft::TransferFunction, std::string(farbe::SMPTE_ST_2084_PQ)) == 0 && eingerichtet;
        eingerichtet = sitzung->setzen(KEigenschaft::YCbCrMatrix, std::string(farbe::ITU_R_2020)) == 0 && eingerichtet;
    }
    eingerichtet = sitzung->vorbereiten() == 0 && eingerichtet;

    bool alles_angenommen = eingerichtet;
    if (eingerichtet) {
        // At least one picture, also for a request of none.
        uint32_t ziel = std::max<uint32_t>(anzahl, 1);
        for (uint32_t k = 0; k < ziel; ++k) {
            PixelpufferRef bild;
            if (pixelpuffer_anlegen(breite, hoehe, FORMAT_XF44, bild) != PufferStatus::Ok) {
                alles_angenommen = false;
                break;
            }
            probebild_zeichnen(*bild);
            // The buffer carries the same colour tags as the session.
            if (hdr) bild->farbe() = {farbe::ITU_R_2020, farbe::SMPTE_ST_2084_PQ, farbe::ITU_R_2020};
            status = sitzung->bild_codieren(bild, {int64_t(k), 60}, {1, 60}, false, k, nullptr);
            if (status != 0) {
                alles_angenommen = false;
                break;
            }
        }
    }
    return ausgeben(*sitzung, *ergebnis, alles_angenommen, anzahl);
}

Ergebnis<std::vector<Bytes>> probestrom_kodieren(const Probestromart& art, uint32_t anzahl,
                                                 const std::function<bool()>& aufhoeren) {
    // The profile is looked up by name first, so an unknown one is reported before a session is
    // made.
    std::optional<std::string> profil = profil_konstante_suchen(art.profilname);
    if (!profil) return Fehler{std::string("der Encoder kennt das Profil ") + art.profilname + " nicht"};
    auto ergebnis = std::make_shared<ProbeErgebnis>();
    auto angelegt = probesitzung_anlegen(PROBEBILD_BREITE, PROBEBILD_HOEHE, art.codec, ergebnis);
    if (!angelegt) return angelegt.fehler();
    KompressionRef sitzung = *angelegt;
    // Set up as a stream at 60 pictures/s is: no reordering, no delay.
    bool alles_angenommen = sitzung->setzen(KEigenschaft::ProfileLevel, *profil) == 0;
    sitzung->setzen(KEigenschaft::RealTime, true);
    sitzung->setzen(KEigenschaft::AllowFrameReordering, false);
    sitzung->setzen(KEigenschaft::AllowOpenGOP, false);
    // The colour tags are a request; a refusal does not fail the stream.
    for (auto e : {KEigenschaft::ColorPrimaries, KEigenschaft::TransferFunction, KEigenschaft::YCbCrMatrix})
        sitzung->setzen(e, std::string(farbe::ITU_R_709_2));
    sitzung->setzen(KEigenschaft::MaxFrameDelayCount, int64_t(1));
    // The constant is in kbit/s: 150000 * 1000 is 150,000,000 bit/s.
    sitzung->setzen(KEigenschaft::AverageBitRate, int64_t(PROBESTROM_KBIT) * 1000);
    sitzung->setzen(KEigenschaft::ExpectedFrameRate, 60.0);
    alles_angenommen = sitzung->vorbereiten() == 0 && alles_angenommen;
    // Ends at the first refused picture, and submits none when the setup failed; ausgeben then
    // returns the error.
    for (uint32_t k = 0; alles_angenommen && k < anzahl; ++k) {
        if (aufhoeren && aufhoeren()) {
            // Stopping early skips ausgeben, so the session is invalidated here and the pictures
            // gathered so far are dropped.
            sitzung->ungueltig_machen();
            return Fehler{"abgebrochen"};
        }
        auto bild = probebild(PROBEBILD_BREITE, PROBEBILD_HOEHE, art.format, k);
        if (!bild) {
            sitzung->ungueltig_machen();
            return bild.fehler();
        }
        // Only picture 0 is requested as a key picture.
        alles_angenommen = sitzung->bild_codieren(*bild, {int64_t(k), 60}, {1, 60}, k == 0, k, nullptr) == 0;
    }
    return ausgeben(*sitzung, *ergebnis, alles_angenommen, anzahl);
}

}  // namespace vx
