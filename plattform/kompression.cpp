#include "plattform/kompression.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <set>

extern "C" {
#include <x264.h>
}
#include <x265.h>

#include "plattform/codecstatus.h"
#include "plattform/ebenen.h"
#include "plattform/parallel.h"
#include "plattform/pixeltransfer.h"

namespace vx {

namespace {

struct Profilart {
    const char* name;   // the constant's name
    const char* wert;   // its value
    uint32_t codec;
    int bits;
    int chroma;         // 1 = 4:2:0, 3 = 4:4:4
    const char* profil; // x264 / x265 profile
    uint32_t formate[2];
};

constexpr Profilart PROFILE[] = {
    {"kVTProfileLevel_H264_Baseline_AutoLevel", "H264_Baseline_AutoLevel", CODEC_AVC1, 8, 1, "baseline", {FORMAT_420F, 0}},
    {"kVTProfileLevel_H264_Main_AutoLevel", "H264_Main_AutoLevel", CODEC_AVC1, 8, 1, "main", {FORMAT_420F, 0}},
    {"kVTProfileLevel_H264_High_AutoLevel", "H264_High_AutoLevel", CODEC_AVC1, 8, 1, "high", {FORMAT_420F, 0}},
    {"kVTProfileLevel_HEVC_Main_AutoLevel", "HEVC_Main_AutoLevel", CODEC_HVC1, 8, 1, "main", {FORMAT_420F, FORMAT_XF20}},
    {"kVTProfileLevel_HEVC_Main10_AutoLevel", "HEVC_Main10_AutoLevel", CODEC_HVC1, 10, 1, "main10", {FORMAT_XF20, FORMAT_420F}},
    {"kVTProfileLevel_HEVC_Main444_AutoLevel", "HEVC_Main444_AutoLevel", CODEC_HVC1, 8, 3, "main444-8", {FORMAT_444F, FORMAT_XF44}},
    {"kVTProfileLevel_HEVC_Main44410_AutoLevel", "HEVC_Main44410_AutoLevel", CODEC_HVC1, 10, 3, "main444-10", {FORMAT_XF44, FORMAT_444F}},
};

const Profilart* profil_nach_wert(std::string_view wert) {
    for (const auto& p : PROFILE)
        if (wert == p.wert) return &p;
    return nullptr;
}

const Profilart* standardprofil(uint32_t codec) {
    return codec == CODEC_AVC1 ? &PROFILE[2] : &PROFILE[3];
}

// x264 clips larger intervals to "infinite"; the layer refuses what the
// encoder cannot represent, so that a caller's fall-back applies.
constexpr int64_t X264_ABSTAND_GROESSTER = X264_KEYINT_MAX_INFINITE;
// x265 treats -1 as infinite; intervals this long are taken as such.
constexpr int64_t X265_ABSTAND_UNENDLICH_AB = int64_t(1) << 20;

// The input of one picture as the encoders take it: up to three planes.
struct Eingabe {
    const uint8_t* ebene[3] = {};
    int zeile[3] = {};
    int ebenen = 0;
    bool biplanar = false;   // plane 1 holds Cb, Cr pairs (x264 NV12)
    int bits = 8;            // 8, or 16 for 16-bit words
};

// Splits the interleaved chroma plane of a buffer into two planes, the
// encoder's input layout.
void chroma_trennen(const Pixelpuffer& b, std::vector<uint8_t>& ablage, Eingabe& e) {
    const Formatangaben* f = formatangaben(b.format());
    const size_t paare = b.ebenenbreite(1), zeilen = b.ebenenhoehe(1);
    const size_t zeile = paare * f->bytes_je_wert;
    ablage.resize(2 * zeile * zeilen);
    uint8_t* cb = ablage.data();
    uint8_t* cr = ablage.data() + zeile * zeilen;
    plattform::zeilen_verteilen(uint32_t(zeilen), 2 * zeile, [&](uint32_t y) {
        const uint8_t* q = b.ebene(1) + y * b.zeilenbytes(1);
        if (f->bytes_je_wert == 1) {
            ebenen::trennen8(q, cb + y * zeile, cr + y * zeile, paare);
        } else {
            ebenen::trennen16(reinterpret_cast<const uint16_t*>(q), reinterpret_cast<uint16_t*>(cb + y * zeile),
                              reinterpret_cast<uint16_t*>(cr + y * zeile), paare);
        }
    });
    e.ebene[1] = cb;
    e.ebene[2] = cr;
    e.zeile[1] = e.zeile[2] = int(zeile);
}

// NAL units of an Annex B byte range, without their start codes.
void annexb_teilen(const uint8_t* p, size_t n, std::vector<ByteSpan>& aus) {
    size_t i = 0, beginn = SIZE_MAX;
    auto abschliessen = [&](size_t ende) {
        if (beginn == SIZE_MAX) return;
        while (ende > beginn && p[ende - 1] == 0) --ende;
        if (ende > beginn) aus.emplace_back(p + beginn, ende - beginn);
    };
    while (i + 3 <= n) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            abschliessen(i);
            i += 3;
            beginn = i;
        } else {
            ++i;
        }
    }
    abschliessen(n);
}

// Threads of this process carrying a name.
std::set<pid_t> faeden_namens(const char* name) {
    std::set<pid_t> aus;
    std::error_code f;
    for (std::filesystem::directory_iterator i("/proc/self/task", f), ende; !f && i != ende; i.increment(f)) {
        std::string n;
        std::getline(std::ifstream(i->path() / "comm"), n);
        if (n == name) aus.insert(pid_t(std::atol(i->path().filename().c_str())));
    }
    return aus;
}

// Binds each thread to one of the calling thread's cores, in turn. Left
// free, the workers of one picture woken together were often queued on
// one busy core behind each other, so the picture took as long as on one
// thread.
void faeden_verteilen(const std::set<pid_t>& faeden) {
    cpu_set_t erlaubt;
    if (sched_getaffinity(0, sizeof erlaubt, &erlaubt) != 0) return;
    std::vector<int> kerne;
    for (int k = 0; k < CPU_SETSIZE; ++k)
        if (CPU_ISSET(k, &erlaubt)) kerne.push_back(k);
    if (kerne.size() < 2) return;
    size_t i = 0;
    for (pid_t t : faeden) {
        cpu_set_t einer;
        CPU_ZERO(&einer);
        CPU_SET(kerne[i++ % kerne.size()], &einer);
        sched_setaffinity(t, sizeof einer, &einer);
    }
}

}  // namespace

uint32_t faeden_nach_kernen() {
    cpu_set_t satz;
    CPU_ZERO(&satz);
    int n = sched_getaffinity(0, sizeof satz, &satz) == 0 ? CPU_COUNT(&satz) : 1;
    return uint32_t(std::clamp(n, 1, 8));
}

std::optional<std::string> profil_konstante_suchen(std::string_view name) {
    for (const auto& p : PROFILE)
        if (name == p.name) return std::string(p.wert);
    return std::nullopt;
}

bool kodierprobe_einheiten(const Kodierprobe& probe, std::vector<ByteSpan>& aus) {
    ByteLeser leser(probe.daten);
    while (leser.rest() > 0) {
        uint32_t laenge;
        ByteSpan n;
        if (!leser.u32be(laenge) || !leser.bytes(laenge, n)) return false;
        aus.push_back(n);
    }
    return true;
}

const char* eigenschaft_name(KEigenschaft e) {
    switch (e) {
        case KEigenschaft::ProfileLevel: return "ProfileLevel";
        case KEigenschaft::RealTime: return "RealTime";
        case KEigenschaft::AllowFrameReordering: return "AllowFrameReordering";
        case KEigenschaft::AllowOpenGOP: return "AllowOpenGOP";
        case KEigenschaft::ColorPrimaries: return "ColorPrimaries";
        case KEigenschaft::TransferFunction: return "TransferFunction";
        case KEigenschaft::YCbCrMatrix: return "YCbCrMatrix";
        case KEigenschaft::MasteringDisplayColorVolume: return "MasteringDisplayColorVolume";
        case KEigenschaft::ContentLightLevelInfo: return "ContentLightLevelInfo";
        case KEigenschaft::MaxFrameDelayCount: return "MaxFrameDelayCount";
        case KEigenschaft::AverageBitRate: return "AverageBitRate";
        case KEigenschaft::ExpectedFrameRate: return "ExpectedFrameRate";
        case KEigenschaft::MaxKeyFrameInterval: return "MaxKeyFrameInterval";
        case KEigenschaft::MaxKeyFrameIntervalDuration: return "MaxKeyFrameIntervalDuration";
        case KEigenschaft::Quality: return "Quality";
        case KEigenschaft::UsingHardwareAcceleratedVideoEncoder: return "UsingHardwareAcceleratedVideoEncoder";
        case KEigenschaft::NumberOfPendingFrames: return "NumberOfPendingFrames";
    }
    return "?";
}

// The session's properties.
struct Kompressionssitzung::Werte {
    const Profilart* profil = nullptr;
    bool echtzeit = false;
    bool umordnung = true;
    bool offene_gop = true;
    std::optional<std::string> primaer, transfer, matrix;
    Bytes mastering, licht;
    int64_t max_verzoegerung = 0;
    int64_t bitrate = 0;      // bit/s, 0: the encoder chooses by quality
    double bildrate = 0;      // 0: 60
    int64_t abstand = 0;      // key-frame interval, 0: the encoder chooses
    double abstand_dauer = 0;
    double qualitaet = -1;
    uint32_t faeden = 0;      // threads sharing one picture, 0: by the cores
    // Set when a change must reach a running encoder.
    bool rate_neu = false;

    // The rate the pictures actually come at, measured from their times
    // (not a property); 0 while they keep the frame rate.
    int geliefert_tausendstel = 0;

    int fps_tausendstel() const {
        double f = bildrate > 0 && bildrate <= 1000 ? bildrate : 60.0;
        return int(std::lround(f * 1000));
    }
    // The frame rate the data rate is shared out over: the one pictures
    // come at (`geliefert`, 0: unknown), never above the declared one.
    int anteil_fps_tausendstel(int geliefert) const {
        const int angesagt = fps_tausendstel();
        return geliefert > 0 ? std::min(geliefert, angesagt) : angesagt;
    }
    int anteil_fps_tausendstel() const { return anteil_fps_tausendstel(geliefert_tausendstel); }
    // The rate in kbit/s an encoder that shares it over `fps_tausendstel`
    // pictures a second gets, so that the pictures coming carry the rate.
    int kbit_fuer(int fps_tausendstel_encoder) const {
        const int64_t k = int64_t(kbit()) * fps_tausendstel_encoder / anteil_fps_tausendstel();
        return int(std::clamp<int64_t>(k, 1, 2'000'000));
    }
    int kbit() const { return int(std::clamp<int64_t>((bitrate + 500) / 1000, 1, 2'000'000)); }
    double crf() const { return qualitaet >= 0 ? 40.0 - 30.0 * std::clamp(qualitaet, 0.0, 1.0) : 23.0; }
};

// What one backend encode call gave.
struct Roh {
    std::vector<ByteSpan> nals;
    bool hat_bild = false;
};

class Kompressionssitzung::Kodierer {
public:
    virtual ~Kodierer() = default;
    // Parameter sets of the open encoder, Annex B.
    virtual bool kopfdaten(std::vector<ByteSpan>& aus) = 0;
    // Encodes one picture (null: flush one).
    virtual int32_t codieren(const Eingabe* e, bool idr, Roh& aus) = 0;
    // Applies new rates to the running encoder; false: it must be reopened.
    virtual bool raten_anwenden(const Werte& w) = 0;
    // Whether it follows new rates in place (else only a fresh encoder,
    // whose first picture is a key picture, does).
    virtual bool raten_laufend() const = 0;
    virtual bool verzoegert() const = 0;
    bool hevc = false;
};

namespace {

class X264Kodierer : public Kompressionssitzung::Kodierer {
public:
    ~X264Kodierer() override {
        if (h_) x264_encoder_close(h_);
    }
    bool oeffnen(uint32_t breite, uint32_t hoehe, const Kompressionssitzung::Werte& w,
                 const Profilart& profil, bool voll, uint8_t prim, uint8_t trans, uint8_t mat, uint32_t faeden) {
        x264_param_t& p = param_;
        if (x264_param_default_preset(&p, "ultrafast", "zerolatency") < 0) return false;
        p.i_log_level = X264_LOG_NONE;
        p.i_width = int(breite);
        p.i_height = int(hoehe);
        p.i_csp = X264_CSP_NV12;
        // No delay: sliced threads split each picture into one slice per
        // thread; frame threads would hold pictures back.
        p.i_threads = int(faeden);
        p.b_sliced_threads = faeden > 1 ? 1 : 0;
        // Rate control's estimate on the half-size picture: on the calling
        // thread alone it took near half of that thread's time per
        // picture. Two threads take the most of it off; beyond four, more
        // only add wake-ups for a small piece of work (eight were slower
        // than four on eight cores).
        p.i_lookahead_threads = int(std::min(faeden, 4u));
        p.i_bframe = 0;
        fps_tausendstel_ = w.fps_tausendstel();
        p.i_fps_num = uint32_t(fps_tausendstel_);
        p.i_fps_den = 1000;
        p.b_vfr_input = 0;
        p.i_scenecut_threshold = 0;
        p.i_keyint_max = w.abstand > 0 ? int(w.abstand) : X264_KEYINT_MAX_INFINITE;
        if (w.bitrate > 0) {
            // x264 changes the rate of a running encoder only with a VBV:
            // the rate as ceiling with a buffer of one second.
            p.rc.i_rc_method = X264_RC_ABR;
            p.rc.i_bitrate = p.rc.i_vbv_max_bitrate = w.kbit_fuer(fps_tausendstel_);
            p.rc.i_vbv_buffer_size = w.kbit();
        } else {
            p.rc.i_rc_method = X264_RC_CRF;
            p.rc.f_rf_constant = float(w.crf());
        }
        p.b_repeat_headers = 0;
        p.b_annexb = 1;
        p.b_aud = 0;
        p.vui.b_fullrange = voll ? 1 : 0;
        p.vui.i_colorprim = prim;
        p.vui.i_transfer = trans;
        p.vui.i_colmatrix = mat;
        if (std::strcmp(profil.profil, "high") == 0) p.analyse.b_transform_8x8 = 1;
        if (x264_param_apply_profile(&p, profil.profil) < 0) return false;
        return faeden > 1 ? oeffnen_verteilt(p) : (h_ = x264_encoder_open(&p)) != nullptr;
    }
    bool kopfdaten(std::vector<ByteSpan>& aus) override {
        x264_nal_t* nal = nullptr;
        int n = 0;
        if (x264_encoder_headers(h_, &nal, &n) < 0) return false;
        for (int i = 0; i < n; ++i) annexb_teilen(nal[i].p_payload, size_t(nal[i].i_payload), aus);
        return true;
    }
    int32_t codieren(const Eingabe* e, bool idr, Roh& aus) override {
        x264_picture_t ein, raus;
        x264_picture_init(&ein);
        x264_nal_t* nal = nullptr;
        int n = 0;
        int groesse;
        if (e) {
            ein.img.i_csp = X264_CSP_NV12;
            ein.img.i_plane = 2;
            for (int i = 0; i < 2; ++i) {
                ein.img.plane[i] = const_cast<uint8_t*>(e->ebene[i]);
                ein.img.i_stride[i] = e->zeile[i];
            }
            ein.i_pts = pts_++;
            ein.i_type = idr ? X264_TYPE_IDR : X264_TYPE_AUTO;
            groesse = x264_encoder_encode(h_, &nal, &n, &ein, &raus);
        } else {
            if (x264_encoder_delayed_frames(h_) <= 0) return codec::OK;
            groesse = x264_encoder_encode(h_, &nal, &n, nullptr, &raus);
        }
        if (groesse < 0) return codec::ENCODER_FEHLFUNKTION;
        if (groesse > 0) {
            aus.hat_bild = true;
            for (int i = 0; i < n; ++i) annexb_teilen(nal[i].p_payload, size_t(nal[i].i_payload), aus.nals);
        }
        return codec::OK;
    }
    bool raten_anwenden(const Kompressionssitzung::Werte& w) override {
        x264_param_t p;
        x264_encoder_parameters(h_, &p);
        if (w.bitrate > 0 && p.rc.i_rc_method == X264_RC_ABR) {
            // x264 keeps the frame rate it was opened with and takes no new
            // one, and its rate control deals each picture 1/fps of the
            // rate: opened at 120 fps and running at 30, it sent a quarter
            // of its rate. So the rate it gets is scaled by the opened over
            // the running frame rate (or the rate pictures come at, when
            // fewer come), which gives each picture its share at that one;
            // the buffer stays one second of the real rate.
            p.rc.i_bitrate = p.rc.i_vbv_max_bitrate = w.kbit_fuer(fps_tausendstel_);
            p.rc.i_vbv_buffer_size = w.kbit();
        }
        return x264_encoder_reconfig(h_, &p) == 0 || w.bitrate == 0;
    }
    bool raten_laufend() const override { return true; }
    bool verzoegert() const override { return x264_encoder_delayed_frames(h_) > 0; }

private:
    // Opens the encoder and spreads the workers it starts over the cores.
    bool oeffnen_verteilt(x264_param_t& p) {
        const std::set<pid_t> vorher = faeden_namens(X264_FADENNAME);
        std::set<pid_t> neu;
        {
            const plattform::Fadenname name(X264_FADENNAME);
            h_ = x264_encoder_open(&p);
            if (h_ && name.gemerkt())
                for (pid_t t : faeden_namens(X264_FADENNAME))
                    if (t != gettid() && !vorher.count(t)) neu.insert(t);
        }
        faeden_verteilen(neu);
        return h_ != nullptr;
    }

    x264_param_t param_{};
    x264_t* h_ = nullptr;
    int64_t pts_ = 0;
    int fps_tausendstel_ = 0;
};

class X265Kodierer : public Kompressionssitzung::Kodierer {
public:
    ~X265Kodierer() override {
        if (api_) {
            if (e_) api_->encoder_close(e_);
            if (bild_) api_->picture_free(bild_);
            if (p_) api_->param_free(p_);
        }
    }
    bool oeffnen(uint32_t breite, uint32_t hoehe, const Kompressionssitzung::Werte& w,
                 const Profilart& profil, bool voll, uint8_t prim, uint8_t trans, uint8_t mat, uint32_t faeden) {
        hevc = true;
        api_ = x265_api_get(profil.bits);
        if (!api_) return false;
        p_ = api_->param_alloc();
        if (!p_ || api_->param_default_preset(p_, "ultrafast", "zerolatency") < 0) return false;
        p_->logLevel = X265_LOG_NONE;
        p_->sourceWidth = int(breite);
        p_->sourceHeight = int(hoehe);
        p_->internalCsp = profil.chroma == 3 ? X265_CSP_I444 : X265_CSP_I420;
        p_->fpsNum = uint32_t(w.fps_tausendstel());
        p_->fpsDenom = 1000;
        // No delay: one frame thread, no lookahead, no B pictures; the
        // rows of one picture go to a pool in wavefronts.
        std::string pool = faeden > 1 ? std::to_string(faeden) : "none";
        if (api_->param_parse(p_, "pools", pool.c_str()) != 0) return false;
        p_->bEnableWavefront = faeden > 1 ? 1 : 0;
        p_->frameNumThreads = 1;
        p_->bframes = 0;
        p_->lookaheadDepth = 0;
        p_->scenecutThreshold = 0;
        p_->bOpenGOP = w.offene_gop ? 1 : 0;
        p_->keyframeMax = (w.abstand <= 0 || w.abstand >= X265_ABSTAND_UNENDLICH_AB) ? -1 : int(w.abstand);
        if (w.bitrate > 0) {
            p_->rc.rateControlMode = X265_RC_ABR;
            p_->rc.bitrate = w.kbit_fuer(w.fps_tausendstel());
        } else {
            p_->rc.rateControlMode = X265_RC_CRF;
            p_->rc.rfConstant = w.crf();
        }
        p_->bRepeatHeaders = 0;
        p_->bAnnexB = 1;
        p_->bEmitInfoSEI = 0;
        p_->bEnableAccessUnitDelimiters = 0;
        p_->vui.bEnableVideoSignalTypePresentFlag = 1;
        p_->vui.videoFormat = 5;
        p_->vui.bEnableVideoFullRangeFlag = voll ? 1 : 0;
        p_->vui.bEnableColorDescriptionPresentFlag = 1;
        p_->vui.colorPrimaries = prim;
        p_->vui.transferCharacteristics = trans;
        p_->vui.matrixCoeffs = mat;
        if (api_->param_apply_profile(p_, profil.profil) < 0) return false;
        e_ = api_->encoder_open(p_);
        if (!e_) return false;
        bild_ = api_->picture_alloc();
        return bild_ != nullptr;
    }
    bool kopfdaten(std::vector<ByteSpan>& aus) override {
        x265_nal* nal = nullptr;
        uint32_t n = 0;
        if (api_->encoder_headers(e_, &nal, &n) < 0) return false;
        for (uint32_t i = 0; i < n; ++i) annexb_teilen(nal[i].payload, nal[i].sizeBytes, aus);
        return true;
    }
    int32_t codieren(const Eingabe* e, bool idr, Roh& aus) override {
        x265_nal* nal = nullptr;
        uint32_t n = 0;
        x265_picture raus;
        api_->picture_init(p_, &raus);
        int r;
        if (e) {
            api_->picture_init(p_, bild_);
            for (int i = 0; i < 3; ++i) {
                bild_->planes[i] = const_cast<uint8_t*>(e->ebene[i]);
                bild_->stride[i] = e->zeile[i];
            }
            bild_->bitDepth = e->bits;
            bild_->colorSpace = p_->internalCsp;
            bild_->pts = pts_++;
            bild_->sliceType = idr ? X265_TYPE_IDR : X265_TYPE_AUTO;
            r = api_->encoder_encode(e_, &nal, &n, bild_, &raus);
        } else {
            r = api_->encoder_encode(e_, &nal, &n, nullptr, &raus);
        }
        if (r < 0) return codec::ENCODER_FEHLFUNKTION;
        verzoegert_ = e ? r == 0 : r > 0;
        if (r > 0) {
            aus.hat_bild = true;
            for (uint32_t i = 0; i < n; ++i) annexb_teilen(nal[i].payload, nal[i].sizeBytes, aus.nals);
        }
        return codec::OK;
    }
    // x265 accepts a new rate but does not follow it: the caller reopens.
    bool raten_anwenden(const Kompressionssitzung::Werte&) override { return false; }
    bool raten_laufend() const override { return false; }
    bool verzoegert() const override { return verzoegert_; }

private:
    const x265_api* api_ = nullptr;
    x265_param* p_ = nullptr;
    x265_encoder* e_ = nullptr;
    x265_picture* bild_ = nullptr;
    int64_t pts_ = 0;
    bool verzoegert_ = false;
};

bool ist_parametersatz(bool hevc, const ByteSpan& n) {
    if (hevc) {
        uint8_t t = (n[0] >> 1) & 0x3F;
        return t >= 32 && t <= 35;  // VPS, SPS, PPS, delimiter
    }
    uint8_t t = n[0] & 0x1F;
    return t == 7 || t == 8 || t == 9;
}

bool ist_schluesselbild_nal(bool hevc, const ByteSpan& n) {
    if (hevc) {
        uint8_t t = (n[0] >> 1) & 0x3F;
        return n.size() >= 2 && t >= 16 && t <= 21;
    }
    return (n[0] & 0x1F) == 5;
}

}  // namespace

int32_t Kompressionssitzung::anlegen(uint32_t breite, uint32_t hoehe, uint32_t codec_typ,
                                     bool hardware_verlangt, Kodierrueckruf rueckruf,
                                     std::shared_ptr<Kompressionssitzung>& aus) {
    if (codec_typ != CODEC_AVC1 && codec_typ != CODEC_HVC1) return codec::ENCODER_NICHT_GEFUNDEN;
    if (hardware_verlangt && codec::hardware_abgeschaltet()) return codec::ENCODER_NICHT_GEFUNDEN;
    if (breite < 16 || hoehe < 16 || breite > PUFFER_HOECHSTE_SEITE || hoehe > PUFFER_HOECHSTE_SEITE)
        return codec::PARAMETER_FEHLER;
    std::shared_ptr<Kompressionssitzung> s(new Kompressionssitzung());
    s->codec_typ_ = codec_typ;
    s->breite_ = breite;
    s->hoehe_ = hoehe;
    s->hardware_ = !codec::hardware_abgeschaltet();
    s->rueckruf_ = std::move(rueckruf);
    s->werte_ = std::make_unique<Werte>();
    s->lauf_ = std::make_unique<Lauf>();
    aus = std::move(s);
    return codec::OK;
}

Kompressionssitzung::~Kompressionssitzung() = default;

std::vector<std::string> Kompressionssitzung::unterstuetzte_profile() const {
    std::vector<std::string> aus;
    for (const auto& p : PROFILE)
        if (p.codec == codec_typ_) aus.emplace_back(p.wert);
    return aus;
}

int32_t Kompressionssitzung::setzen(KEigenschaft e, const KWert& wert) {
    std::lock_guard<std::mutex> l(eigen_sperre_);
    if (ungueltig_) return codec::SITZUNG_UNGUELTIG;
    Werte& w = *werte_;
    auto zahl = [&](int64_t& ziel) -> bool {
        if (auto* i = std::get_if<int64_t>(&wert)) { ziel = *i; return true; }
        if (auto* d = std::get_if<double>(&wert)) { ziel = int64_t(*d); return true; }
        return false;
    };
    auto kommazahl = [&](double& ziel) -> bool {
        if (auto* d = std::get_if<double>(&wert)) { ziel = *d; return true; }
        if (auto* i = std::get_if<int64_t>(&wert)) { ziel = double(*i); return true; }
        return false;
    };
    auto text = [&](std::optional<std::string>& ziel) -> bool {
        if (auto* t = std::get_if<std::string>(&wert)) { ziel = *t; return true; }
        return false;
    };
    auto schalter = [&](bool& ziel) -> bool {
        if (auto* b = std::get_if<bool>(&wert)) { ziel = *b; return true; }
        return false;
    };
    auto bytes = [&](Bytes& ziel, size_t laenge) -> bool {
        auto* b = std::get_if<Bytes>(&wert);
        if (!b || b->size() != laenge) return false;
        ziel = *b;
        return true;
    };
    bool ok = false;
    switch (e) {
        case KEigenschaft::ProfileLevel: {
            auto* t = std::get_if<std::string>(&wert);
            const Profilart* p = t ? profil_nach_wert(*t) : nullptr;
            // The profile cannot change once pictures were encoded.
            if (!p || p->codec != codec_typ_ || kodierer_) return codec::PARAMETER_FEHLER;
            w.profil = p;
            return codec::OK;
        }
        case KEigenschaft::RealTime: ok = schalter(w.echtzeit); break;
        case KEigenschaft::AllowFrameReordering: ok = schalter(w.umordnung); break;
        case KEigenschaft::AllowOpenGOP: ok = schalter(w.offene_gop); break;
        case KEigenschaft::ColorPrimaries: ok = text(w.primaer); break;
        case KEigenschaft::TransferFunction: ok = text(w.transfer); break;
        case KEigenschaft::YCbCrMatrix: ok = text(w.matrix); break;
        case KEigenschaft::MasteringDisplayColorVolume: ok = bytes(w.mastering, 24); break;
        case KEigenschaft::ContentLightLevelInfo: ok = bytes(w.licht, 4); break;
        case KEigenschaft::MaxFrameDelayCount: ok = zahl(w.max_verzoegerung); break;
        case KEigenschaft::AverageBitRate: {
            int64_t r = 0;
            if (!zahl(r) || r < 0) return codec::PARAMETER_FEHLER;
            if (r != w.bitrate) w.rate_neu = true;
            w.bitrate = r;
            return codec::OK;
        }
        case KEigenschaft::ExpectedFrameRate: {
            double f = 0;
            if (!kommazahl(f) || !(f >= 0 && f <= 1000)) return codec::PARAMETER_FEHLER;
            if (f != w.bildrate) w.rate_neu = true;
            w.bildrate = f;
            return codec::OK;
        }
        case KEigenschaft::MaxKeyFrameInterval: {
            int64_t a = 0;
            if (!zahl(a) || a < 0) return codec::PARAMETER_FEHLER;
            if (codec_typ_ == CODEC_AVC1 && a > X264_ABSTAND_GROESSTER) return codec::PARAMETER_FEHLER;
            w.abstand = a;
            return codec::OK;
        }
        case KEigenschaft::MaxKeyFrameIntervalDuration: ok = kommazahl(w.abstand_dauer) && w.abstand_dauer >= 0; break;
        case KEigenschaft::Quality: ok = kommazahl(w.qualitaet); break;
        case KEigenschaft::UsingHardwareAcceleratedVideoEncoder:
        case KEigenschaft::NumberOfPendingFrames:
            return codec::EIGENSCHAFT_NUR_LESBAR;
    }
    return ok ? codec::OK : codec::PARAMETER_FEHLER;
}

int32_t Kompressionssitzung::lesen(KEigenschaft e, KWert& aus) const {
    std::lock_guard<std::mutex> l(eigen_sperre_);
    if (ungueltig_) return codec::SITZUNG_UNGUELTIG;
    const Werte& w = *werte_;
    auto opt = [&](const std::optional<std::string>& t) -> int32_t {
        if (!t) return codec::EIGENSCHAFT_NICHT_UNTERSTUETZT;
        aus = *t;
        return codec::OK;
    };
    switch (e) {
        case KEigenschaft::ProfileLevel:
            if (!w.profil) return codec::EIGENSCHAFT_NICHT_UNTERSTUETZT;
            aus = std::string(w.profil->wert);
            return codec::OK;
        case KEigenschaft::RealTime: aus = w.echtzeit; return codec::OK;
        case KEigenschaft::AllowFrameReordering: aus = w.umordnung; return codec::OK;
        case KEigenschaft::AllowOpenGOP: aus = w.offene_gop; return codec::OK;
        case KEigenschaft::ColorPrimaries: return opt(w.primaer);
        case KEigenschaft::TransferFunction: return opt(w.transfer);
        case KEigenschaft::YCbCrMatrix: return opt(w.matrix);
        case KEigenschaft::MasteringDisplayColorVolume:
            if (w.mastering.empty()) return codec::EIGENSCHAFT_NICHT_UNTERSTUETZT;
            aus = w.mastering;
            return codec::OK;
        case KEigenschaft::ContentLightLevelInfo:
            if (w.licht.empty()) return codec::EIGENSCHAFT_NICHT_UNTERSTUETZT;
            aus = w.licht;
            return codec::OK;
        case KEigenschaft::MaxFrameDelayCount: aus = w.max_verzoegerung; return codec::OK;
        case KEigenschaft::AverageBitRate: aus = w.bitrate; return codec::OK;
        case KEigenschaft::ExpectedFrameRate: aus = w.bildrate; return codec::OK;
        case KEigenschaft::MaxKeyFrameInterval: aus = w.abstand; return codec::OK;
        case KEigenschaft::MaxKeyFrameIntervalDuration: aus = w.abstand_dauer; return codec::OK;
        case KEigenschaft::Quality:
            if (w.qualitaet < 0) return codec::EIGENSCHAFT_NICHT_UNTERSTUETZT;
            aus = w.qualitaet;
            return codec::OK;
        case KEigenschaft::UsingHardwareAcceleratedVideoEncoder: aus = hardware_; return codec::OK;
        case KEigenschaft::NumberOfPendingFrames: aus = int64_t(offen_.load()); return codec::OK;
    }
    return codec::EIGENSCHAFT_NICHT_UNTERSTUETZT;
}

int32_t Kompressionssitzung::faeden_je_bild_setzen(uint32_t faeden) {
    std::lock_guard<std::mutex> l(eigen_sperre_);
    if (ungueltig_) return codec::SITZUNG_UNGUELTIG;
    if (faeden > 64) return codec::PARAMETER_FEHLER;
    werte_->faeden = faeden;
    return codec::OK;
}

int32_t Kompressionssitzung::vorbereiten() {
    std::lock_guard<std::mutex> l(eigen_sperre_);
    return ungueltig_ ? codec::SITZUNG_UNGUELTIG : codec::OK;
}

std::vector<uint32_t> Kompressionssitzung::eingabeformate() const {
    std::lock_guard<std::mutex> l(eigen_sperre_);
    const Profilart* p = werte_->profil ? werte_->profil : standardprofil(codec_typ_);
    std::vector<uint32_t> aus;
    for (uint32_t f : p->formate)
        if (f) aus.push_back(f);
    return aus;
}

std::shared_ptr<Pixelpuffervorrat> Kompressionssitzung::puffervorrat() {
    uint32_t format;
    {
        std::lock_guard<std::mutex> l(eigen_sperre_);
        if (ungueltig_ || !werte_->profil) return nullptr;
        format = werte_->profil->formate[0];
    }
    std::lock_guard<std::mutex> l(kodier_sperre_);
    if (!vorrat_ || vorrat_->format() != format)
        vorrat_ = Pixelpuffervorrat::anlegen(breite_, hoehe_, format, 8);
    return vorrat_;
}

// State of the running encoder kept beside it: the pictures inside it,
// the current format description, scratch planes for split chroma and
// converted input.
struct Kompressionssitzung::Lauf {
    std::deque<std::pair<uint64_t, Medienzeit>> offen;
    FormatRef format;
    std::vector<uint8_t> chroma;
    Pixeltransfer transfer;
    std::shared_ptr<Pixelpuffervorrat> wandelvorrat;
    // The rate pictures come at, from their times. The encoders share a data
    // rate out over their declared frame rate, so a machine that makes fewer
    // pictures than that (a loaded one, a still screen) sent that much less
    // than it was asked for.
    class Lieferrate {
    public:
        // Takes the next picture's time. Fewer pictures count once they held
        // for a second, and at most once a second, so that a short stall
        // moves nothing; more pictures count as soon as a few came, so that
        // a burst after a slow spell does not carry its large shares.
        void eintragen(Medienzeit pts, int angesagt_tausendstel) {
            if (!pts.gueltig()) return;
            const double t = double(pts.wert) / pts.skala;
            if (!zeiten_.empty() && t < zeiten_.back()) zeiten_.clear();  // a new count
            if (!zeiten_.empty() && t == zeiten_.back()) return;
            zeiten_.push_back(t);
            while (zeiten_.size() > HOECHSTENS_ZEITEN || t - zeiten_.front() > FENSTER_S) zeiten_.pop_front();
            const double angesagt = angesagt_tausendstel / 1000.0;
            // A picture gets at most eight times its declared share: more would
            // hand a picture after a pause seconds of the rate.
            auto begrenzt = [&](double r) { return std::clamp(r, angesagt / 8, angesagt); };
            const double bisher = wirksam_ > 0 ? std::min(wirksam_ / 1000.0, angesagt) : angesagt;
            const double spanne = t - zeiten_.front();
            // Two pictures a second apart already tell a slow rate; a faster
            // one takes three.
            const double lang = spanne > 0 ? begrenzt(double(zeiten_.size() - 1) / spanne) : bisher;
            const double neu = std::max(zeiten_.size() >= 3 ? lang : 0.0, kurz(t, begrenzt));
            if (neu > bisher * SCHWELLE) {
                wirksam_ = anteil(neu, angesagt);
            } else if (lang * SCHWELLE < bisher && spanne >= 1.0 && t - gewechselt_ >= 1.0) {
                wirksam_ = anteil(lang, angesagt);
            } else {
                return;
            }
            gewechselt_ = t;
        }
        // 0 while the pictures keep the declared frame rate.
        int tausendstel() const { return wirksam_; }

    private:
        // The rate of the pictures of the last half second, once four came
        // over a tenth of one; 0 before.
        template <class Grenze>
        double kurz(double t, Grenze begrenzt) const {
            size_t n = 0;
            double erste = t;
            for (auto i = zeiten_.rbegin(); i != zeiten_.rend() && t - *i <= 0.5; ++i, ++n) erste = *i;
            return n >= 4 && t - erste >= 0.09 ? begrenzt(double(n - 1) / (t - erste)) : 0.0;
        }
        // The rate to share over in thousandths, 0 when near the declared one.
        static int anteil(double fps, double angesagt) {
            return fps * SCHWELLE >= angesagt ? 0 : int(std::lround(fps * 1000));
        }
        static constexpr double FENSTER_S = 2.0;
        static constexpr size_t HOECHSTENS_ZEITEN = 512;
        // Changes smaller than this are jitter, not worth a new rate.
        static constexpr double SCHWELLE = 1.25;
        std::deque<double> zeiten_;
        int wirksam_ = 0;
        double gewechselt_ = -1e18;
    };
    Lieferrate lieferrate;
    int encoder_geliefert = 0;  // the picture rate the running encoder shares over
};

int32_t Kompressionssitzung::oeffnen(const Werte& werte, const Pixelpuffer& erstes) {
    Werte w = werte;
    w.geliefert_tausendstel = lauf_->encoder_geliefert = lauf_->lieferrate.tausendstel();
    const Profilart& p = *w.profil;
    // Colour the properties do not name comes from the first picture.
    auto code = [](const std::optional<std::string>& eigen, const std::optional<std::string>& anhang,
                   uint8_t (*umsetzen)(std::string_view)) -> uint8_t {
        if (eigen) return umsetzen(*eigen);
        if (anhang) return umsetzen(*anhang);
        return 2;
    };
    uint8_t prim = code(w.primaer, erstes.farbe().primaerfarben, primaerfarben_code);
    uint8_t trans = code(w.transfer, erstes.farbe().transfer, transfer_code);
    uint8_t mat = code(w.matrix, erstes.farbe().matrix, matrix_code);
    const Formatangaben* f = formatangaben(erstes.format());
    bool voll = f && !f->begrenzt;
    uint32_t faeden = w.faeden > 0 ? w.faeden : faeden_nach_kernen();
    if (p.codec == CODEC_AVC1) {
        auto k = std::make_unique<X264Kodierer>();
        if (!k->oeffnen(breite_, hoehe_, w, p, voll, prim, trans, mat, faeden)) return codec::ENCODER_FEHLFUNKTION;
        kodierer_ = std::move(k);
    } else {
        auto k = std::make_unique<X265Kodierer>();
        if (!k->oeffnen(breite_, hoehe_, w, p, voll, prim, trans, mat, faeden)) return codec::ENCODER_FEHLFUNKTION;
        kodierer_ = std::move(k);
    }
    std::vector<ByteSpan> kopf;
    if (!kodierer_->kopfdaten(kopf)) {
        kodierer_.reset();
        return codec::ENCODER_FEHLFUNKTION;
    }
    if (!format_uebernehmen(kopf)) {
        kodierer_.reset();
        return codec::ENCODER_FEHLFUNKTION;
    }
    return codec::OK;
}

// Takes the parameter sets among the units as the current format when
// they differ from it; false when they describe no usable format.
bool Kompressionssitzung::format_uebernehmen(const std::vector<ByteSpan>& nals) {
    bool hevc = codec_typ_ == CODEC_HVC1;
    std::vector<ByteSpan> saetze;
    for (const ByteSpan& n : nals) {
        if (!ist_parametersatz(hevc, n)) continue;
        uint8_t t = hevc ? (n[0] >> 1) & 0x3F : n[0] & 0x1F;
        if (t != 9 && t != 35) saetze.push_back(n);
    }
    if (saetze.empty()) return lauf_->format != nullptr;
    if (lauf_->format && saetze.size() == lauf_->format->parametersatz_anzahl()) {
        bool gleich = true;
        for (size_t i = 0; i < saetze.size() && gleich; ++i) {
            const Bytes* alt = lauf_->format->parametersatz(i);
            gleich = alt->size() == saetze[i].size() &&
                     std::equal(saetze[i].begin(), saetze[i].end(), alt->begin());
        }
        if (gleich) return true;
    }
    FormatRef neu;
    int32_t s = hevc ? formatbeschreibung_hevc(saetze, 4, neu) : formatbeschreibung_h264(saetze, 4, neu);
    if (s != 0) return false;
    lauf_->format = std::move(neu);
    return true;
}

void Kompressionssitzung::ausgeben(const std::vector<ByteSpan>& nals) {
    if (lauf_->offen.empty()) return;
    auto [refcon, pts] = lauf_->offen.front();
    lauf_->offen.pop_front();
    offen_.store(int64_t(lauf_->offen.size()));
    bool hevc = codec_typ_ == CODEC_HVC1;
    if (!format_uebernehmen(nals)) {
        rueckruf_(refcon, codec::ENCODER_FEHLFUNKTION, 0, nullptr);
        return;
    }
    Kodierprobe probe;
    probe.pts = pts;
    probe.format = lauf_->format;
    for (const ByteSpan& n : nals)
        if (ist_schluesselbild_nal(hevc, n)) probe.schluesselbild = true;
    size_t gesamt = 0;
    for (const ByteSpan& n : nals) gesamt += n.size() + 4;
    probe.daten.reserve(gesamt);
    ByteSchreiber s(probe.daten);
    for (const ByteSpan& n : nals) {
        if (ist_parametersatz(hevc, n)) continue;
        s.u32be(uint32_t(n.size()));
        s.bytes(n);
    }
    rueckruf_(refcon, codec::OK, 0, &probe);
}

int32_t Kompressionssitzung::eingabe_vorbereiten(const Werte& w, const PixelpufferRef& bild,
                                                  PixelpufferRef& aus) {
    const Profilart* p = w.profil;
    for (uint32_t f : p->formate)
        if (f && bild->format() == f) {
            aus = bild;
            return codec::OK;
        }
    // Another format: converted into the encoder's preferred one first.
    if (!lauf_->wandelvorrat || lauf_->wandelvorrat->format() != p->formate[0])
        lauf_->wandelvorrat = Pixelpuffervorrat::anlegen(breite_, hoehe_, p->formate[0], 2);
    if (!lauf_->wandelvorrat) return codec::SPEICHER_FEHLER;
    PixelpufferRef ziel;
    if (lauf_->wandelvorrat->puffer_holen(ziel) != PufferStatus::Ok) return codec::SPEICHER_FEHLER;
    int32_t s = lauf_->transfer.uebertragen(*bild, *ziel);
    if (s != codec::OK) return s;
    aus = std::move(ziel);
    return codec::OK;
}

int32_t Kompressionssitzung::leeren() {
    if (!kodierer_) return codec::OK;
    for (size_t runden = lauf_->offen.size() + 1; runden > 0 && !lauf_->offen.empty(); --runden) {
        Roh roh;
        int32_t s = kodierer_->codieren(nullptr, false, roh);
        if (s != codec::OK) return s;
        if (!roh.hat_bild) break;
        ausgeben(roh.nals);
    }
    // Pictures the encoder will not give back any more are reported lost.
    while (!lauf_->offen.empty()) {
        uint64_t refcon = lauf_->offen.front().first;
        lauf_->offen.pop_front();
        offen_.store(int64_t(lauf_->offen.size()));
        rueckruf_(refcon, codec::OK, codec::INFO_BILD_VERWORFEN, nullptr);
    }
    return codec::OK;
}

int32_t Kompressionssitzung::kodierer_oeffnen(const PixelpufferRef& muster) {
    if (!muster) return codec::PARAMETER_FEHLER;
    if (muster->breite() != breite_ || muster->hoehe() != hoehe_) return codec::PARAMETER_FEHLER;
    std::lock_guard<std::mutex> k(kodier_sperre_);
    Werte w;
    {
        std::lock_guard<std::mutex> l(eigen_sperre_);
        if (ungueltig_) return codec::SITZUNG_UNGUELTIG;
        if (kodierer_) return codec::OK;
        if (!werte_->profil) werte_->profil = standardprofil(codec_typ_);
        // The encoder opens with the rates set so far: they are not new to it.
        w = *werte_;
        werte_->rate_neu = false;
    }
    PixelpufferRef eingabe;
    int32_t s = eingabe_vorbereiten(w, muster, eingabe);
    if (s != codec::OK) return s;
    return oeffnen(w, *eingabe);
}

int32_t Kompressionssitzung::bild_codieren(const PixelpufferRef& bild, Medienzeit pts, Medienzeit,
                                           bool schluesselbild_erzwingen, uint64_t bild_refcon,
                                           uint32_t* infoflags) {
    if (infoflags) *infoflags = 0;
    if (!bild) return codec::PARAMETER_FEHLER;
    std::lock_guard<std::mutex> k(kodier_sperre_);
    Werte w;
    {
        std::lock_guard<std::mutex> l(eigen_sperre_);
        if (ungueltig_) return codec::SITZUNG_UNGUELTIG;
        if (!werte_->profil) werte_->profil = standardprofil(codec_typ_);
        w = *werte_;
        werte_->rate_neu = false;
    }
    if (bild->breite() != breite_ || bild->hoehe() != hoehe_) return codec::PARAMETER_FEHLER;
    PixelpufferRef eingabe;
    int32_t s = eingabe_vorbereiten(w, bild, eingabe);
    if (s != codec::OK) return s;
    lauf_->lieferrate.eintragen(pts, w.fps_tausendstel());
    // Without a data rate the encoder keeps its quality, whatever comes.
    w.geliefert_tausendstel = w.bitrate > 0 ? lauf_->lieferrate.tausendstel() : lauf_->encoder_geliefert;
    // Brings the running encoder to the rates and share in `w`; false when
    // it must be reopened for them. x265 does not follow a new rate: the
    // next picture opens a fresh encoder with it (that picture is a key
    // picture). A larger share alone waits for a key picture the caller
    // asks for, so that none comes unasked; a smaller one (pictures come
    // faster than the share in force assumed, by more than the measurement's
    // jitter) reopens at once: till then the encoder would send more than
    // its rate, and behind a link that carries little more than that rate
    // the excess queues up.
    auto nachgefuehrt = [&] {
        const int bisher = lauf_->encoder_geliefert, neu = w.geliefert_tausendstel;
        if (!w.rate_neu && neu == bisher) return true;
        if (!kodierer_->raten_laufend() && !w.rate_neu && !schluesselbild_erzwingen &&
            w.anteil_fps_tausendstel(neu) <= w.anteil_fps_tausendstel(bisher))
            return true;
        lauf_->encoder_geliefert = neu;
        return kodierer_->raten_anwenden(w);
    };
    if (kodierer_ && !nachgefuehrt()) {
        leeren();
        kodierer_.reset();
    }
    if (!kodierer_) {
        s = oeffnen(w, *eingabe);
        if (s != codec::OK) return s;
    }
    Eingabe e;
    const Formatangaben* f = formatangaben(eingabe->format());
    e.bits = f->bytes_je_wert == 2 ? 16 : 8;
    e.ebene[0] = eingabe->ebene(0);
    e.zeile[0] = int(eingabe->zeilenbytes(0));
    if (!kodierer_->hevc) {
        e.biplanar = true;
        e.ebene[1] = eingabe->ebene(1);
        e.zeile[1] = int(eingabe->zeilenbytes(1));
        e.ebenen = 2;
    } else {
        chroma_trennen(*eingabe, lauf_->chroma, e);
        e.ebenen = 3;
    }
    lauf_->offen.emplace_back(bild_refcon, pts);
    Roh roh;
    s = kodierer_->codieren(&e, schluesselbild_erzwingen, roh);
    if (s != codec::OK) {
        lauf_->offen.pop_back();
        return s;
    }
    offen_.store(int64_t(lauf_->offen.size()));
    if (roh.hat_bild) ausgeben(roh.nals);
    return codec::OK;
}

int32_t Kompressionssitzung::abschliessen() {
    std::lock_guard<std::mutex> k(kodier_sperre_);
    {
        std::lock_guard<std::mutex> l(eigen_sperre_);
        if (ungueltig_) return codec::SITZUNG_UNGUELTIG;
    }
    return leeren();
}

void Kompressionssitzung::ungueltig_machen() {
    std::lock_guard<std::mutex> k(kodier_sperre_);
    std::lock_guard<std::mutex> l(eigen_sperre_);
    ungueltig_ = true;
    kodierer_.reset();
    vorrat_.reset();
}

}  // namespace vx
