/*
 * Makes one process per data folder the running instance and lets later starts pass it a target
 * text instead of opening again. The claim loop tries the file lock and, while another process
 * holds it, sends the request over the Unix socket until one of the two succeeds or time runs out.
 * In the winning process a listener thread takes connections one at a time, checks the request,
 * queues it for the window loop and waits on a per-request acknowledgment before it sends the
 * reply byte. Shutdown joins that thread before closing descriptors, the lock file last.
 */
#include "src/kern/einzel.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>

#include "src/kern/datenordner.h"
#include "src/kern/utf8.h"

namespace vx {

namespace einzel_detail {

struct QuittungsStand {
    std::mutex sperre;
    std::condition_variable signal;
    // Cleared under `sperre` once the listener stops waiting; from then on `quittieren` returns
    // false.
    bool wartet = true;
    bool quittiert = false;
    bool fallengelassen = false;
};

// Shared by both channel ends; the flags and the queue change only under `sperre`, so a request
// cannot slip in after the receiver has left.
struct KanalStand {
    std::mutex sperre;
    std::condition_variable signal;
    std::deque<ZweiterStart> schlange;
    bool sender_da = true;
    bool empfaenger_da = true;
};

}  // namespace einzel_detail

namespace {

using Uhr = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Requests the window loop has not taken yet; more are answered with 0.
constexpr size_t SCHLANGE_GRENZE = 16;

std::string systemfehler(int nummer) {
    return fehlertext_einzeilig(std::error_code(nummer, std::system_category()));
}

// Invalid UTF-8 counts as well: such a text could never pass the check of
// the first instance.
bool hat_steuerzeichen(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        // `utf8_zeichen` moves `pos` forward itself, which is what ends this loop.
        const auto zeichen = utf8_zeichen(text, pos);
        if (!zeichen || ist_steuerzeichen(*zeichen)) return true;
    }
    return false;
}

bool adresse_setzen(sockaddr_un& adresse, const std::filesystem::path& pfad) {
    const std::string& text = pfad.native();
    adresse = sockaddr_un{};
    adresse.sun_family = AF_UNIX;
    // One byte must stay free for the terminating zero, which the cleared structure supplies. With
    // Linux's 108-byte sun_path a path of 107 bytes fits and one of 108 is refused.
    if (text.empty() || text.size() >= sizeof adresse.sun_path) return false;
    std::memcpy(adresse.sun_path, text.data(), text.size());
    return true;
}

// These limits hold for a single send or recv, not for a whole exchange; `anfrage_lesen` therefore
// keeps a deadline of its own.
void zeitlimits_setzen(int fd, std::chrono::milliseconds limit) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
    // The remainder must stay below one second: 2500 ms becomes 2 s and 500000 us.
    tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool alles_senden(int fd, ByteSpan daten) {
    size_t gesendet = 0;
    while (gesendet < daten.size()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(fd, daten.data() + gesendet, daten.size() - gesendet, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        gesendet += static_cast<size_t>(n);
    }
    return true;
}

// One attempt of a later start: the reply byte, or none on any failure.
std::optional<uint8_t> anfrage_senden(const std::filesystem::path& socketpfad, ByteSpan anfrage) {
    sockaddr_un adresse;
    if (!adresse_setzen(adresse, socketpfad)) return std::nullopt;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    std::optional<uint8_t> antwort;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&adresse), sizeof adresse) == 0) {
        // The client's 3000 ms exceed the 2000 ms the listener waits for an acknowledgment, so a
        // late 0 can still arrive as a reply.
        zeitlimits_setzen(fd, EINZEL_ZEITLIMIT_KLIENT);
        // The request has no length field, so closing the sending direction marks its end. Without
        // it the listener would read on until its own time limit.
        if (alles_senden(fd, anfrage) && ::shutdown(fd, SHUT_WR) == 0) {
            uint8_t byte = 0;
            ssize_t n;
            do {
                n = ::recv(fd, &byte, 1, 0);
            } while (n < 0 && errno == EINTR);
            // A result of 0 means the listener closed without replying, as it does for a foreign
            // user; that stays "no answer".
            if (n == 1) antwort = byte;
        }
    }
    ::close(fd);
    return antwort;
}

// Reads until the peer closes its sending direction, at most 4096 bytes and
// at most the server's time limit in all: a peer that trickles bytes cannot
// hold the listener longer than one that sends nothing.
Bytes anfrage_lesen(int fd) {
    Bytes daten;
    const auto frist = Uhr::now() + EINZEL_ZEITLIMIT_SERVER;
    uint8_t puffer[EINZEL_LESE_GRENZE];
    // The bound lies well above the 512 bytes a request may have, so an oversized one is seen as
    // too long and refused instead of being cut to a length that passes.
    while (daten.size() < EINZEL_LESE_GRENZE) {
        const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(frist - Uhr::now());
        // A negative timeout would make poll wait without limit, so an expired deadline has to
        // leave the loop first.
        if (rest.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        const int bereit = ::poll(&p, 1, static_cast<int>(rest.count()));
        if (bereit < 0 && errno == EINTR) continue;
        if (bereit <= 0) break;
        const ssize_t n = ::recv(fd, puffer, EINZEL_LESE_GRENZE - daten.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        // End of stream, error and time-out alike return what has arrived so far;
        // `einzel_anfrage_pruefen` judges it.
        if (n <= 0) break;
        daten.insert(daten.end(), puffer, puffer + n);
    }
    return daten;
}

// Asks the kernel for the peer's user ID, which the peer does not send itself. If the query fails,
// the connection counts as foreign.
bool vom_selben_nutzer(int fd) {
    ucred wer{};
    socklen_t laenge = sizeof wer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &wer, &laenge) != 0) return false;
    return wer.uid == ::geteuid();
}

// The listener thread "einzelinstanz".
void einzel_server(int lausch_fd, std::shared_ptr<std::atomic<bool>> halt, ZweitstartSender sender) {
    ::pthread_setname_np(::pthread_self(), "einzelinstanz");
    // The thread owns `sender`: leaving this loop destroys it, which marks the channel as ended
    // and wakes a receiver waiting in `empfangen`.
    while (true) {
        sockaddr_storage peer{};
        socklen_t laenge = sizeof peer;
        const int fd = ::accept4(lausch_fd, reinterpret_cast<sockaddr*>(&peer), &laenge, SOCK_CLOEXEC);
        if (fd < 0 || peer.ss_family != AF_UNIX) {
            if (fd >= 0) ::close(fd);
            if (halt->load(std::memory_order_acquire)) break;
            // The pause keeps a lasting accept error, such as too many open files, from spinning
            // the thread.
            std::this_thread::sleep_for(100ms);
            continue;
        }
        // The connection may be the one `beenden` makes just to wake accept. The acquire load
        // pairs with the release store there.
        if (halt->load(std::memory_order_acquire)) {
            ::close(fd);
            break;
        }
        // Only this user's own starts may hand over targets.
        if (!vom_selben_nutzer(fd)) {
            ::close(fd);
            continue;
        }
        zeitlimits_setzen(fd, EINZEL_ZEITLIMIT_SERVER);
        const Bytes anfrage = anfrage_lesen(fd);
        const uint8_t antwort = einzel_anfrage_beantworten(anfrage, sender);
        ssize_t n;
        do {
            n = ::send(fd, &antwort, 1, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        ::close(fd);
    }
}

// Expects the caller to hold the lock on `sperr_fd` and takes the descriptor over: a failure
// closes it, which frees the lock for another start, and success passes it to `EinzelServer`.
// Holding the lock is also what permits removing the old socket file, since no other instance can
// be serving it.
EinzelAusgang erste_instanz_werden(const std::filesystem::path& socketpfad, int sperr_fd) {
    const auto scheitern = [&](std::string text, int lausch_fd) -> EinzelAusgang {
        if (lausch_fd >= 0) ::close(lausch_fd);
        ::close(sperr_fd);
        return NichtMoeglich{std::move(text)};
    };
    // A leftover of a crashed run; unlink removes a link itself, never its target.
    ::unlink(socketpfad.c_str());

    sockaddr_un adresse;
    if (!adresse_setzen(adresse, socketpfad)) {
        return scheitern(socketpfad.string() + ": " + systemfehler(ENAMETOOLONG), -1);
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return scheitern(socketpfad.string() + ": " + systemfehler(errno), -1);
    // The socket file takes this mode at bind, whatever the umask.
    ::fchmod(fd, 0600);
    // Between bind and listen a later start's connect is refused; its retry loop simply tries
    // again.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&adresse), sizeof adresse) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        // Saved first, because building the message and closing descriptors may overwrite errno.
        const int nummer = errno;
        return scheitern(socketpfad.string() + ": " + systemfehler(nummer), fd);
    }

    auto [sender, empfaenger] = zweitstart_kanal();
    auto halt = std::make_shared<std::atomic<bool>>(false);
    std::thread faden;
    try {
        // Starting a thread can throw. By then bind has created the socket file, so the handler
        // removes it before giving up the lock.
        faden = std::thread(einzel_server, fd, halt, std::move(sender));
    } catch (const std::system_error& fehler) {
        ::unlink(socketpfad.c_str());
        return scheitern("Faden: " + fehlertext_einzeilig(fehler.code()), fd);
    }
    return ErsteInstanz{std::make_unique<EinzelServer>(socketpfad, sperr_fd, fd, halt, std::move(faden)),
                        std::move(empfaenger)};
}

}  // namespace

// The limit applies to the finished text: a 500-byte address passes alone, but with the ten bytes
// of "#" and ID it reaches 510 and is refused.
EinzelZiel einzel_ziel_bauen(std::string_view adresse, std::optional<uint32_t> geraete_id) {
    std::string text(leerraum_trimmen(adresse));
    if (geraete_id) {
        char id[16];
        // The remainder keeps the ID at nine digits: 42 gives "#000000042", 4294967295 gives
        // "#294967295".
        std::snprintf(id, sizeof id, "#%09u", static_cast<unsigned>(*geraete_id % 1000000000u));
        text += id;
        text = std::string(leerraum_trimmen(text));
    }
    if (text.size() > EINZEL_ZIEL_GRENZE) {
        return {"", "Adresse laenger als " + std::to_string(EINZEL_ZIEL_GRENZE) + " Byte"};
    }
    if (hat_steuerzeichen(text)) return {"", "Adresse mit Steuerzeichen"};
    return {std::move(text), std::nullopt};
}

// "abc" becomes the seven bytes "VXE1abc". An empty target leaves the magic alone, which
// `einzel_anfrage_pruefen` accepts as a request with empty text.
Bytes einzel_anfrage_bauen(std::string_view zieltext) {
    Bytes anfrage;
    ByteSchreiber schreiber(anfrage);
    schreiber.text(EINZEL_MAGIE);
    schreiber.text(zieltext);
    return anfrage;
}

std::optional<std::string> einzel_anfrage_pruefen(ByteSpan anfrage) {
    // Checked before reading, so that the comparison below has all four magic bytes.
    if (anfrage.size() < EINZEL_MAGIE.size() || anfrage.size() > EINZEL_ANFRAGE_GRENZE) return std::nullopt;
    ByteLeser leser(anfrage);
    ByteSpan magie;
    leser.bytes(EINZEL_MAGIE.size(), magie);
    if (!std::equal(magie.begin(), magie.end(), EINZEL_MAGIE.begin())) return std::nullopt;
    const ByteSpan rest = leser.rest_bytes();
    const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
    if (hat_steuerzeichen(text)) return std::nullopt;
    // Returns a copy, because `text` only points into the caller's bytes.
    return std::string(leerraum_trimmen(text));
}

// --- acknowledgment and request channel ---

Quittung::Quittung(std::shared_ptr<einzel_detail::QuittungsStand> stand) : stand_(std::move(stand)) {}

// Drops the acknowledgment held so far before taking the new one; otherwise its listener would
// wait out the full time limit.
Quittung& Quittung::operator=(Quittung&& andere) noexcept {
    if (this != &andere) {
        fallen_lassen();
        stand_ = std::move(andere.stand_);
    }
    return *this;
}

Quittung::~Quittung() { fallen_lassen(); }

void Quittung::fallen_lassen() {
    // Empty after answering, dropping or moving away, so the destructor then changes nothing.
    if (!stand_) return;
    {
        std::lock_guard lock(stand_->sperre);
        stand_->fallengelassen = true;
    }
    stand_->signal.notify_all();
    stand_.reset();
}

bool Quittung::quittieren() {
    if (!stand_) return false;
    bool genommen = false;
    {
        std::lock_guard lock(stand_->sperre);
        // Decided under the lock that also guards the listener's end of waiting, so both sides
        // agree: true here means the reply will be 1. An acknowledgment that lands after the
        // time-out but before the listener has the lock again still counts.
        if (stand_->wartet && !stand_->fallengelassen) {
            stand_->quittiert = true;
            genommen = true;
        }
    }
    stand_->signal.notify_all();
    // Lets go of the state in either case, so the destructor does not report a drop afterwards.
    stand_.reset();
    return genommen;
}

ZweitstartEmpfaenger::ZweitstartEmpfaenger(std::shared_ptr<einzel_detail::KanalStand> stand)
    : stand_(std::move(stand)) {}

ZweitstartEmpfaenger& ZweitstartEmpfaenger::operator=(ZweitstartEmpfaenger&& andere) noexcept {
    if (this != &andere) {
        schliessen();
        stand_ = std::move(andere.stand_);
    }
    return *this;
}

ZweitstartEmpfaenger::~ZweitstartEmpfaenger() { schliessen(); }

void ZweitstartEmpfaenger::schliessen() {
    if (!stand_) return;
    std::deque<ZweiterStart> rest;
    {
        std::lock_guard lock(stand_->sperre);
        // Flag and queue change in one locked step: a later `senden` is refused, and what was
        // queued before is in `rest`.
        stand_->empfaenger_da = false;
        rest.swap(stand_->schlange);
    }
    stand_.reset();
    // `rest` drops its acknowledgments here, outside the channel lock.
}

std::optional<ZweiterStart> ZweitstartEmpfaenger::empfangen(std::chrono::milliseconds frist) {
    if (!stand_) return std::nullopt;
    std::unique_lock lock(stand_->sperre);
    // Waking on a departed sender as well spares the caller the rest of `frist`. The predicate
    // also absorbs spurious wake-ups.
    stand_->signal.wait_for(lock, frist, [&] { return !stand_->schlange.empty() || !stand_->sender_da; });
    // Tests the queue and not the flag, so requests left by an ended listener are still delivered.
    if (stand_->schlange.empty()) return std::nullopt;
    // The caller now owns the acknowledgment; destroying the request unanswered makes the listener
    // reply 0.
    ZweiterStart anfrage = std::move(stand_->schlange.front());
    stand_->schlange.pop_front();
    return anfrage;
}

// Tells a finished channel from a mere time-out after `empfangen` gave nothing. A moved-from
// receiver counts as finished.
bool ZweitstartEmpfaenger::beendet() const {
    if (!stand_) return true;
    std::lock_guard lock(stand_->sperre);
    return !stand_->sender_da && stand_->schlange.empty();
}

ZweitstartSender::ZweitstartSender(std::shared_ptr<einzel_detail::KanalStand> stand) : stand_(std::move(stand)) {}

ZweitstartSender::~ZweitstartSender() {
    // A moved-from sender has no state, so moving it into the listener thread does not end the
    // channel.
    if (!stand_) return;
    {
        std::lock_guard lock(stand_->sperre);
        stand_->sender_da = false;
    }
    stand_->signal.notify_all();
}

bool ZweitstartSender::senden(ZweiterStart anfrage) {
    {
        std::lock_guard lock(stand_->sperre);
        // A request whose listener timed out stays queued. Repeated starts against a stalled
        // window loop would therefore pile up without this bound; with 16 waiting, the next one is
        // refused.
        if (!stand_->empfaenger_da || stand_->schlange.size() >= SCHLANGE_GRENZE) return false;
        stand_->schlange.push_back(std::move(anfrage));
    }
    stand_->signal.notify_all();
    return true;
}

std::pair<ZweitstartSender, ZweitstartEmpfaenger> zweitstart_kanal() {
    auto stand = std::make_shared<einzel_detail::KanalStand>();
    return {ZweitstartSender(stand), ZweitstartEmpfaenger(stand)};
}

uint8_t einzel_anfrage_beantworten(ByteSpan anfrage, ZweitstartSender& sender, std::chrono::milliseconds frist) {
    auto text = einzel_anfrage_pruefen(anfrage);
    if (!text) return 0;
    // Held here as well as in the `Quittung`, so the state outlives whichever side finishes first.
    auto stand = std::make_shared<einzel_detail::QuittungsStand>();
    // When the request cannot be queued its acknowledgment is dropped at once.
    if (!sender.senden(ZweiterStart{std::move(*text), Quittung(stand)})) return 0;
    std::unique_lock lock(stand->sperre);
    // Ends early on an answer or a drop; otherwise `frist` runs out with both flags false and the
    // reply is 0.
    stand->signal.wait_for(lock, frist, [&] { return stand->quittiert || stand->fallengelassen; });
    // Still under the lock: a window loop that acknowledges after this gets false and knows the
    // start was told 0.
    stand->wartet = false;
    return stand->quittiert ? 1 : 0;
}

// --- the first instance ---

EinzelServer::EinzelServer(std::filesystem::path socketpfad, int sperr_fd, int lausch_fd,
                           std::shared_ptr<std::atomic<bool>> halt, std::thread faden)
    : socketpfad_(std::move(socketpfad)),
      sperr_fd_(sperr_fd),
      lausch_fd_(lausch_fd),
      halt_(std::move(halt)),
      faden_(std::move(faden)) {}

EinzelServer::~EinzelServer() { beenden(); }

void EinzelServer::beenden() {
    // Makes a second call harmless, which the destructor relies on after an explicit `beenden`.
    if (beendet_) return;
    beendet_ = true;
    // Must precede the wake-up below, or the thread could find the flag unset and go back into
    // accept.
    halt_->store(true, std::memory_order_release);
    // A connection makes a waiting accept return; errors do not matter.
    sockaddr_un adresse;
    if (adresse_setzen(adresse, socketpfad_)) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0) {
            ::connect(fd, reinterpret_cast<const sockaddr*>(&adresse), sizeof adresse);
            ::close(fd);
        }
    }
    // For when the path cannot be reached: a shut-down listening socket
    // makes accept fail, and the set flag then ends the loop.
    ::shutdown(lausch_fd_, SHUT_RDWR);
    // The thread uses the listening descriptor until it ends, so closing waits for the join, which
    // can last as long as a request in progress. The socket file goes while the lock is still
    // held; after its release the path could already belong to a new instance.
    if (faden_.joinable()) faden_.join();
    ::close(lausch_fd_);
    ::unlink(socketpfad_.c_str());
    ::close(sperr_fd_);
}

void einzel_server_beenden(std::unique_ptr<EinzelServer>& server) {
    if (!server) return;
    server->beenden();
    server.reset();
}

EinzelAusgang einzel_beanspruchen(const std::filesystem::path& ordner, const EinzelZiel& ziel,
                                  std::chrono::milliseconds wartezeit) {
    const auto sperrpfad = ordner / EINZEL_SPERRDATEI;
    const auto socketpfad = ordner / EINZEL_SOCKET;
    // The lock belongs to this open file and ends when it is closed. O_CLOEXEC keeps it from
    // passing to a program started later, which would hold the lock beyond this process.
    const int sperr_fd = ::open(sperrpfad.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (sperr_fd < 0) return NichtMoeglich{sperrpfad.string() + ": " + systemfehler(errno)};

    const Bytes anfrage = einzel_anfrage_bauen(ziel.text);
    const auto frist = Uhr::now() + wartezeit;
    while (true) {
        // Tried anew in each round, so this start takes over if the first instance ends in the
        // meantime.
        if (::flock(sperr_fd, LOCK_EX | LOCK_NB) == 0) return erste_instanz_werden(socketpfad, sperr_fd);
        const int nummer = errno;
        // An interrupted call is not a failure; it skips the sending and goes on to the deadline
        // check and the next round.
        if (nummer != EWOULDBLOCK && nummer != EINTR) {
            ::close(sperr_fd);
            return NichtMoeglich{"Sperre " + sperrpfad.string() + ": " + systemfehler(nummer)};
        }
        // A missing reply compares unequal to 1, so silence and a 0 both lead to another attempt.
        if (nummer == EWOULDBLOCK && anfrage_senden(socketpfad, anfrage) == uint8_t{1}) {
            ::close(sperr_fd);
            return Uebergeben{ziel};
        }
        // Tested after the attempt, so even a zero `wartezeit` gets one try, and the last try may
        // run past the deadline.
        if (Uhr::now() >= frist) {
            ::close(sperr_fd);
            // Whole seconds, rounded down: 5000 ms reads "5 s", 1500 ms reads "1 s".
            const auto sekunden = std::chrono::duration_cast<std::chrono::seconds>(wartezeit).count();
            return KeineAntwort{"keine Antwort ueber " + socketpfad.string() + " binnen " +
                                std::to_string(sekunden) + " s"};
        }
        std::this_thread::sleep_for(EINZEL_NEUVERSUCH);
    }
}

EinzelAusgang einzelinstanz_beanspruchen(std::string_view adresse, std::optional<uint32_t> geraete_id) {
    auto ordner = ablageort_holen();
    if (!ordner) return NichtMoeglich{ordner.fehler().text};
    return einzel_beanspruchen(*ordner, einzel_ziel_bauen(adresse, geraete_id));
}

std::optional<int> einzel_ausgang_melden(const EinzelAusgang& ausgang, std::FILE* aus, std::FILE* fehler) {
    if (const auto* u = std::get_if<Uebergeben>(&ausgang)) {
        // The first instance did take the request, but without the address, so the status is 1 and
        // the reason goes to the error stream.
        if (u->ziel.abgelehnt) {
            std::fprintf(fehler, "Vexandrial laeuft schon - nach vorn geholt, Adresse nicht weitergereicht (%s).\n",
                         u->ziel.abgelehnt->c_str());
            std::fflush(fehler);
            return 1;
        }
        if (u->ziel.text.empty()) {
            std::fputs("Vexandrial laeuft schon - nach vorn geholt.\n", aus);
        } else {
            std::fprintf(aus, "Vexandrial laeuft schon - %s weitergereicht.\n", u->ziel.text.c_str());
        }
        std::fflush(aus);
        return 0;
    }
    if (const auto* k = std::get_if<KeineAntwort>(&ausgang)) {
        std::fprintf(fehler, "Vexandrial laeuft schon, antwortet aber nicht (%s).\n", k->grund.c_str());
        std::fflush(fehler);
        return 1;
    }
    return std::nullopt;
}

}  // namespace vx
