// The recording of the received stream ("--mitschnitt PFAD": the AUS_BILD
// payloads unchanged, from the first key picture after a file was opened;
// a codec change continues in "PFAD-kN.h264|hevc") and the per-picture
// timing file named by VX_BILDZEITEN (one line per decoded picture, 8 KiB
// buffered, flushed per line). Neither ever ends a session.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plattform/bytes.h"

namespace vx {

// Creates or truncates with mode 0666 (before the umask); -1 on failure with
// the reason in `fehler`.
int mitschnitt_oeffnen(const std::string& pfad, std::string* fehler = nullptr);
int zeitdatei_oeffnen(const std::string& pfad);

// The path after "--mitschnitt" (arguments that are not UTF-8 are skipped).
std::optional<std::string> mitschnitt_pfad(std::span<const std::string> argumente);

class Mitschnitt {
public:
    Mitschnitt() = default;
    Mitschnitt(const Mitschnitt&) = delete;
    Mitschnitt& operator=(const Mitschnitt&) = delete;
    ~Mitschnitt();

    // Opens the path given on the command line; logs either way.
    void beginnen(const std::string& pfad);
    // A codec change: "{}-k{}.{}" replaces the file from the next key picture.
    void codecwechsel(uint8_t kandidat, bool h264);
    // One AUS_BILD payload; writing starts with a key picture.
    void schreiben(ByteSpan nutzlast, bool schluesselbild);
    void schliessen();
    bool offen() const { return fd_ >= 0; }

private:
    std::string grundpfad_;
    int fd_ = -1;
    bool laeuft_ = false;  // a key picture has been written to this file
};

inline constexpr const char* ZEITDATEI_KOPF =
    "seq,bytes,key,kopf_us,kopf_gewartet,lese_beginn_us,empf_us,entschl_us,dec0_us,dec1_us,n_aus,pts_aus,"
    "wandel0_us,wandel1_us,versatz_us,t_cap_host,t_enc_host,raus_us";

// The timing file: write failures are ignored.
class Zeitdatei {
public:
    Zeitdatei() = default;
    Zeitdatei(const Zeitdatei&) = delete;
    Zeitdatei& operator=(const Zeitdatei&) = delete;
    ~Zeitdatei();

    // Opens the file named by VX_BILDZEITEN (when set) and writes the head.
    void aus_umgebung_oeffnen();
    void oeffnen(const std::string& pfad);
    bool offen() const { return fd_ >= 0; }
    // One line of 18 values.
    void zeile(std::span<const int64_t, 18> werte);
    void schliessen();

private:
    void leeren();
    int fd_ = -1;
    std::vector<char> puffer_;
};

}  // namespace vx
