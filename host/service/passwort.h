// The host's access password in host-password.txt and the host instance
// lock host-instanz.lock, both in the data folder.
//
// host-password.txt: the password and one line feed, mode 0600, at most 130
// bytes, replaced atomically. A valid password has at most 128 bytes, no
// line break inside and at least 8 characters (code points) besides tab,
// line feed, carriage return, space and '-'. The password is never logged.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

// The current password (loaded, or created when the file is missing) with
// its terminating zero. -1 when it cannot be loaded or does not fit; the
// buffer then holds the empty text.
int vx_zugang_passwort(char* puffer, size_t groesse);
// 0 saved; -1 invalid text; -2 not saved (the old file stays).
int vx_zugang_passwort_setzen(const char* text);
// A new random password, saved; 0 or -2.
int vx_zugang_passwort_zufall();
// 1 this process holds the host instance lock, 0 another process does, -1
// the lock file cannot be opened or locked.
int vx_zugang_einzelinstanz();

namespace vx::host {

inline constexpr size_t PASSWORTDATEI_MAX = 130;

bool passwort_gueltig(std::string_view text);

// Nine characters of "abcdefghjkmnpqrstuvwxyz23456789" as three groups of
// three joined by '-'; empty when no randomness came.
std::string zufallspasswort();

// Loads the password, creating a random one when the file is missing. The
// caller holds the key lock and wipes `aus`. False when it is unreadable,
// invalid or cannot be created; an invalid file is never replaced.
bool passwort_laden_gesperrt(std::string& aus);

// Wipes a string's bytes (the password's buffers) and empties it.
void text_wischen(std::string& text);

// An exclusive, non-blocking flock on a file, held while the object lives.
class Instanzsperre {
public:
    explicit Instanzsperre(std::string pfad) : pfad_(std::move(pfad)) {}
    ~Instanzsperre();
    Instanzsperre(const Instanzsperre&) = delete;
    Instanzsperre& operator=(const Instanzsperre&) = delete;

    // 1 held (now or from before), 0 another holder, -1 cannot open or lock.
    int versuchen();

private:
    std::mutex sperre_;
    std::string pfad_;
    int fd_ = -1;
};

}  // namespace vx::host
