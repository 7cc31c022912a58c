// Host channel against viewer channel over real loopback TCP.
#include "tests/werkzeug/kanalpaar.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <numeric>
#include <thread>

namespace vx::test {
namespace {

// Byte i is start + i modulo 256, since the counter is a uint8_t: muster(300) runs 0..255 and then
// 0..43. Different start values keep neighbouring payloads apart in the comparisons.
Bytes muster(size_t n, uint8_t start = 0) {
    Bytes b(n);
    std::iota(b.begin(), b.end(), start);
    return b;
}

// Loops because recv on a stream may hand over fewer bytes than asked. End of stream, an error and
// an expired receive time-out all give false, and the bytes taken up to then are gone from the
// socket. With n = 0 it returns true without touching the socket.
bool roh_lesen(int fd, uint8_t* p, size_t n) {
    size_t da = 0;
    while (da < n) {
        const ssize_t r = recv(fd, p + da, n - da, 0);
        if (r <= 0) return false;
        da += size_t(r);
    }
    return true;
}

// Length fields of the records waiting on `fd` until `gesamt` plaintext
// bytes came; each record is checked against the receiving state.
std::vector<size_t> satzlaengen(int fd, noise::Chiffrezustand& empfang, size_t gesamt, Bytes* klartext = nullptr) {
    std::vector<size_t> laengen;
    size_t da = 0;
    // The length field has two bytes, so 65535 is the longest record and these buffers fit
    // whatever a header can announce.
    std::vector<uint8_t> satz(65535), klar(65535);
    while (da < gesamt) {
        uint8_t kopf[2];
        // A stream that ends or times out between records gives the lengths collected so far, and
        // the caller's comparison then fails.
        if (!roh_lesen(fd, kopf, 2)) break;
        const size_t l = u16le_lesen(kopf);
        laengen.push_back(l);
        EXPECT_TRUE(roh_lesen(fd, satz.data(), l));
        // Decrypts with the caller's own state, not a copy. Noise counts a nonce per record, so
        // the records must pass through here in wire order, and the channel that owns the state
        // must not have read any of them itself.
        EXPECT_TRUE(noise::entschluesseln(empfang, {}, satz.data(), l, klar.data()));
        // The last 16 bytes of a record are the authentication tag, so a length field of 46 yields
        // 30 plaintext bytes. They are appended, which lets a caller collect several messages in
        // one buffer.
        if (klartext) klartext->insert(klartext->end(), klar.begin(), klar.begin() + (l - 16));
        da += l - 16;
    }
    return laengen;
}

TEST(Kanal, HandschlagGleicheHashesUndVergleichscode) {
    Bytes vorstellung = muster(300);  // the host keeps 256 bytes of it
    Kanalpaar v = kanalpaar({.nutzlast = vorstellung});
    ASSERT_EQ(v.host_code, 0);
    // The error is dereferenced only if one is present; a missing viewer without an error prints
    // an empty text.
    ASSERT_TRUE(v.zuschauer) << (v.fehler ? verbindungsfehler_text(*v.fehler) : "");
    EXPECT_TRUE(v.host->aufgebaut);
    // Both ends work out the handshake hash for themselves. Equal hashes mean both saw the same
    // handshake, and the comparison code below is derived from this hash on either side.
    EXPECT_EQ(0, std::memcmp(v.host->handschlag_hash, v.zuschauer->handschlag_hash.data(), 32));
    char sas[8];
    // Seven characters, two groups of three digits with a space between, plus the terminating zero
    // fill the buffer of 8 exactly.
    ASSERT_EQ(vx_sas(v.host->handschlag_hash, sas), 7);
    EXPECT_EQ(std::string(sas), v.zuschauer->vergleichscode);
    EXPECT_EQ(v.zuschauer->vergleichscode,
              draht::vergleichscode_text(v.zuschauer->handschlag_hash));
    // Each side must have learned the other's static key: the public key it recorded has to match
    // the one computed from the secret the opposite end used.
    EXPECT_EQ(v.zuschauer->host_statisch, krypto::x25519_oeffentlich(v.host_geheim));
    EXPECT_EQ(0, std::memcmp(v.host->gegenstelle_statisch,
                             krypto::x25519_oeffentlich(v.zuschauer_geheim).data(), 32));
    // 300 bytes were sent, so the length must show the cut at 256, and the kept part must be the
    // beginning of the payload.
    ASSERT_EQ(v.host->gegenstelle_nutzlast_laenge, 256u);
    EXPECT_EQ(0, std::memcmp(v.host->gegenstelle_nutzlast, vorstellung.data(), 256));
}

// The viewer side driven by hand, to see the host's message 2 on the wire.
TEST(Kanal, NachrichtZweiDesHostsHat96Byte) {
    TcpPaar p = tcp_paar();
    host::KanalZeiger host(vx_chan_anlegen());
    const auto hs = neuer_schluessel();
    // vx_chan_accept does not return until the handshake is over, so it runs on its own thread
    // while this one plays the viewer. If an ASSERT leaves the test early, ergebnis is destroyed
    // before host and p, and its destructor waits for the thread that still uses them.
    auto ergebnis = std::async(std::launch::async, [&] {
        return vx_chan_accept(host.get(), p.server.get(), hs.data(), video_prolog().data(), video_prolog().size());
    });
    // The deadline is one point in time, set once, so all steps of the handshake share it instead
    // of starting anew with each message.
    Handschlagkontext k{p.client.get(), Monoton::now() + HANDSCHLAG_FRIST, {}};
    // The prologue must be the same bytes the host was given. Noise mixes it into the handshake
    // hash, so a differing one would make decryption in the handshake fail.
    auto ini = NoiseInitiator::bauen(*noise_muster(noise::PROTOKOLLNAME), neuer_schluessel(), video_prolog());
    ASSERT_TRUE(ini);
    ASSERT_TRUE(handschlag_schreiben(k, *ini->schreiben({})));
    Bytes m2;
    ASSERT_TRUE(handschlag_lesen(k, m2));
    EXPECT_EQ(m2.size(), 96u);
    // Message 2 has to be taken into the handshake state before message 3 can be written from it.
    ASSERT_TRUE(ini->lesen(m2));
    ASSERT_TRUE(handschlag_schreiben(k, *ini->schreiben({})));
    // Collected only after message 3 went out, because the host waits for that message before it
    // returns.
    EXPECT_EQ(ergebnis.get(), 0);
    EXPECT_EQ(host->gegenstelle_nutzlast_laenge, 0u);
}

TEST(Kanal, SatzgrenzenBeimHost) {
    Kanalpaar v = kanalpaar();
    ASSERT_TRUE(v.zuschauer);
    // The records are read straight from the viewer's socket with the viewer's receiving state,
    // past its channel functions, because those would hide where one record ends and the next
    // begins.
    const int fd = v.zuschauer->socket.fd();
    auto& emp = v.zuschauer->empfangen;

    struct Fall {
        std::vector<size_t> teile;
        std::vector<size_t> saetze;  // length fields on the wire
    };
    // A record carries at most 65535 - 16 = 65519 plaintext bytes. So 65520 leaves one byte over,
    // which travels as 1 + 16 = 17. In the last case 66600 bytes are gathered: 65519 go into the
    // first record, and the remaining 1081 give 1081 + 16 = 1097. The part of length 0 leaves no
    // trace.
    const Fall faelle[] = {
        {{65519}, {65535}},
        {{65520}, {65535, 17}},
        {{10, 20}, {46}},              // one record for two buffers
        {{65000, 600, 0, 1000}, {65535, 1097}},  // a record joins the tail of one buffer with the next
    };
    for (const auto& f : faelle) {
        std::vector<Bytes> daten;
        std::vector<vx_teil> teile;
        size_t gesamt = 0;
        for (size_t n : f.teile) {
            // The pattern carries on where the previous part ended (10 bytes, then a start at 10),
            // so a part that is lost, doubled or out of order shows up in the comparison.
            daten.push_back(muster(n, uint8_t(gesamt)));
            gesamt += n;
        }
        // A vx_teil is just a pointer and a length, so daten must stay alive and unchanged until
        // the send has returned.
        for (const auto& d : daten) teile.push_back({d.data(), d.size()});
        const uint64_t vorher = v.host->gesendete_bytes;
        ASSERT_EQ(vx_chan_send(v.host.get(), teile.data(), int(teile.size())), 0);
        Bytes klar;
        EXPECT_EQ(satzlaengen(fd, emp, gesamt, &klar), f.saetze);
        Bytes soll;
        for (const auto& d : daten) soll.insert(soll.end(), d.begin(), d.end());
        EXPECT_EQ(klar, soll);
        size_t auf_dem_draht = 0;
        for (size_t s : f.saetze) auf_dem_draht += s + 2;
        // The host's counter covers the wire, not the plaintext: length field, ciphertext and tag.
        // The parts 10 and 20 raise it by 46 + 2 = 48.
        EXPECT_EQ(v.host->gesendete_bytes - vorher, auf_dem_draht);
    }
    // No parts at all, and a null part of length 0, both count as success and not as an error.
    EXPECT_EQ(vx_chan_send(v.host.get(), nullptr, 0), 0);
    const vx_teil leer{nullptr, 0};
    EXPECT_EQ(vx_chan_send(v.host.get(), &leer, 1), 0);
}

TEST(Kanal, SatzgrenzenBeimZuschauer) {
    Kanalpaar v = kanalpaar();
    ASSERT_TRUE(v.zuschauer);
    const Bytes b1 = muster(65519), b2 = muster(65520, 3);
    ASSERT_TRUE(datensatz_senden(*v.zuschauer, b1));
    Bytes klar;
    EXPECT_EQ(satzlaengen(v.host_socket.get(), v.host->empfangen, b1.size(), &klar), std::vector<size_t>{65535});
    ASSERT_TRUE(datensatz_senden(*v.zuschauer, b2));
    // klar still holds the first message and satzlaengen appends to it, so the comparison below
    // covers both messages in order.
    EXPECT_EQ(satzlaengen(v.host_socket.get(), v.host->empfangen, b2.size(), &klar),
              (std::vector<size_t>{65535, 17}));
    Bytes soll = b1;
    soll.insert(soll.end(), b2.begin(), b2.end());
    EXPECT_EQ(klar, soll);

    // An empty message sends nothing at all.
    ASSERT_TRUE(datensatz_senden(*v.zuschauer, ByteSpan{}));
    EXPECT_EQ(vx_chan_liegt_an(v.host.get()), 0);
    uint8_t x;
    // With MSG_DONTWAIT an empty socket gives -1 at once. A 1 would be a stray byte, a 0 a closed
    // connection.
    EXPECT_EQ(recv(v.host_socket.get(), &x, 1, MSG_DONTWAIT), -1);
}

// Messages are cut out of the stream by length, whatever the records.
TEST(Kanal, NachrichtenUeberSatzgrenzenWerdenGanzGelesen) {
    Kanalpaar v = kanalpaar();
    ASSERT_TRUE(v.zuschauer);
    // Host -> viewer: a head and a 70,000-byte payload gathered with a second
    // message, then an 8-byte read across the boundary of two sends.
    std::array<uint8_t, 8> kopf{2, 1, 7, 0};
    u32le_setzen(&kopf[4], 70000);
    const Bytes nutz = muster(70000, 5), zweite = muster(12, 9);
    // 8 + 70000 + 12 = 70020 bytes make two records of 65519 and 4501 plaintext bytes. The
    // boundary falls inside nutz, and its tail shares the second record with zweite.
    const vx_teil teile[] = {{kopf.data(), 8}, {nutz.data(), nutz.size()}, {zweite.data(), zweite.size()}};
    ASSERT_EQ(vx_chan_send(v.host.get(), teile, 3), 0);
    std::array<uint8_t, 8> k2{};
    ASSERT_TRUE(datensatz_empfangen(*v.zuschauer, k2.data(), 8));
    EXPECT_EQ(k2, kopf);
    // The size comes from the received head, as a real reader would take it. The check of k2
    // before it shows that this is 70000.
    Bytes n2(u32le_lesen(&k2[4]));
    ASSERT_TRUE(datensatz_empfangen(*v.zuschauer, n2.data(), n2.size()));
    EXPECT_EQ(n2, nutz);
    Bytes z2(12);
    // Takes 4 of the 12 bytes, so the other 8 wait decrypted in the channel while two more records
    // arrive behind them.
    ASSERT_TRUE(klartext_lesen(*v.zuschauer, z2.data(), 4));
    const Bytes a = muster(10, 100), b = muster(10, 200);
    const vx_teil ta{a.data(), a.size()}, tb{b.data(), b.size()};
    ASSERT_EQ(vx_chan_send(v.host.get(), &ta, 1), 0);
    ASSERT_EQ(vx_chan_send(v.host.get(), &tb, 1), 0);
    // Served from those 8 waiting bytes. They must come before anything from a or b, which the run
    // 9..20 below proves.
    ASSERT_TRUE(klartext_lesen(*v.zuschauer, z2.data() + 4, 8));
    EXPECT_EQ(Bytes(z2.begin(), z2.end()), (Bytes{9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}));
    Bytes ueber(8);
    // Leaves the last two bytes of a, 108 and 109, for the next read to join with the first six of
    // b.
    ASSERT_TRUE(klartext_lesen(*v.zuschauer, ueber.data(), 8));
    EXPECT_EQ(ueber, Bytes(a.begin(), a.begin() + 8));
    ASSERT_TRUE(klartext_lesen(*v.zuschauer, ueber.data(), 8));  // the end of a and the start of b
    EXPECT_EQ(ueber, (Bytes{108, 109, 200, 201, 202, 203, 204, 205}));

    // Viewer -> host the same way round.
    const Bytes gross = muster(140000, 1);
    // 140000 bytes make three records of 65519, 65519 and 8962. Sending and reading share this
    // thread, so the socket buffers have to take the whole message before the first read.
    ASSERT_TRUE(datensatz_senden(*v.zuschauer, gross));
    Bytes g2(gross.size());
    // Stops 4 bytes short of the first record's 65519, so exactly 4 stay buffered.
    ASSERT_EQ(vx_chan_read(v.host.get(), g2.data(), 65515), 0);
    EXPECT_EQ(vx_chan_gepuffert(v.host.get()), 4u);
    // The 4 buffered bytes and the first 4 of the second record: the read with a deadline must
    // cross a record boundary just like the plain one.
    ASSERT_EQ(vx_chan_read_frist(v.host.get(), g2.data() + 65515, 8, 2000), 0);
    ASSERT_EQ(vx_chan_read(v.host.get(), g2.data() + 65523, g2.size() - 65523), 0);
    EXPECT_EQ(g2, gross);
    EXPECT_EQ(vx_chan_read(v.host.get(), nullptr, 0), 0);
}

TEST(Kanal, LeereSaetzeWerdenUebersprungen) {
    // The hand-built records use the channel's own sending state, so they take their place in the
    // sequence and the next regular record still decrypts. An empty record holds no plaintext; a
    // reader must go on to the next record instead of reporting success with nothing read.
    Kanalpaar v = kanalpaar();
    ASSERT_TRUE(v.zuschauer);
    // Host -> viewer: an empty record, then one byte.
    roh_senden(v.host_socket.get(), satz_bauen(v.host->senden, {}));
    const uint8_t eins = 42;
    const vx_teil t{&eins, 1};
    ASSERT_EQ(vx_chan_send(v.host.get(), &t, 1), 0);
    uint8_t x = 0;
    ASSERT_TRUE(datensatz_empfangen(*v.zuschauer, &x, 1));
    EXPECT_EQ(x, 42);
    // Viewer -> host likewise.
    roh_senden(v.zuschauer->socket.fd(), satz_bauen(v.zuschauer->senden, {}));
    ASSERT_TRUE(datensatz_senden(*v.zuschauer, Bytes{43}));
    ASSERT_EQ(vx_chan_read(v.host.get(), &x, 1), 0);
    EXPECT_EQ(x, 43);
}

TEST(Kanal, LiegtAnErstWennDerSatzGanzDaIst) {
    Kanalpaar v = kanalpaar();
    ASSERT_TRUE(v.zuschauer);
    EXPECT_EQ(vx_chan_liegt_an(v.host.get()), 0);
    // The whole record is 2 + 1000 + 16 = 1018 bytes. The first 500 contain the length field, so
    // the host can know how much is still to come and must answer 0 until it is there.
    const Bytes satz = satz_bauen(v.zuschauer->senden, muster(1000));
    roh_senden(v.zuschauer->socket.fd(), ByteSpan(satz).first(500));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(vx_chan_liegt_an(v.host.get()), 0);
    roh_senden(v.zuschauer->socket.fd(), ByteSpan(satz).subspan(500));
    // Polls for up to 200 times 5 ms, about a second, because delivery over loopback takes a
    // moment. The check after the loop gives the verdict.
    for (int i = 0; i < 200 && vx_chan_liegt_an(v.host.get()) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(vx_chan_liegt_an(v.host.get()), 1);
    uint8_t x[10];
    ASSERT_EQ(vx_chan_read(v.host.get(), x, 10), 0);
    EXPECT_EQ(vx_chan_liegt_an(v.host.get()), 1);  // 990 decrypted bytes wait
    EXPECT_EQ(vx_chan_gepuffert(v.host.get()), 990u);
}

// A receive time-out inside a record leaves the viewer's channel whole: the
// next read continues where the last one stopped.
TEST(Kanal, ZeitueberschreitungMittenImSatzVerliertNichts) {
    Kanalpaar v = kanalpaar();
    ASSERT_TRUE(v.zuschauer);
    // The short receive time-out makes the reads below fail while a record is still incomplete,
    // instead of blocking.
    ASSERT_EQ(lesefrist_setzen(v.zuschauer->socket.fd(), std::chrono::milliseconds(30)), 0);
    const Bytes klar = muster(3000);
    const Bytes satz = satz_bauen(v.host->senden, klar);
    roh_senden(v.host_socket.get(), ByteSpan(satz).first(1));  // half the length field
    Bytes aus(3000);
    auto r = datensatz_empfangen(*v.zuschauer, aus.data(), aus.size());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.fehler().zeitueberschreitung());
    // rfind with position 0 tests for a prefix. It tells which step ran out of time: "Laenge: "
    // for the length field, "Daten: " for the record's body.
    EXPECT_EQ(r.fehler().text.rfind("Laenge: ", 0), 0u);
    // The missing half of the length field and 999 bytes of the body. The next time-out therefore
    // falls inside the body, with 2017 of the 3018 bytes still to come.
    roh_senden(v.host_socket.get(), ByteSpan(satz).subspan(1, 1000));
    r = datensatz_empfangen(*v.zuschauer, aus.data(), aus.size());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.fehler().zeitueberschreitung());
    EXPECT_EQ(r.fehler().text.rfind("Daten: ", 0), 0u);
    roh_senden(v.host_socket.get(), ByteSpan(satz).subspan(1001));
    // Succeeds only if the channel kept the 1001 bytes from the two failed reads. Had it dropped
    // them, it would take bytes from inside the body for a length field.
    ASSERT_TRUE(datensatz_empfangen(*v.zuschauer, aus.data(), aus.size()));
    EXPECT_EQ(aus, klar);
}

TEST(Kanal, ZeitmessungDesBildkanals) {
    Kanalpaar v = kanalpaar();
    ASSERT_TRUE(v.zuschauer);
    v.zuschauer->zeitmessung.emplace();
    auto sender = std::async(std::launch::async, [&] {
        // The delay lets the receiver reach the empty socket first, so there is a waiting time to
        // measure.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const Bytes b = muster(1000);
        const vx_teil t{b.data(), b.size()};
        return vx_chan_send(v.host.get(), &t, 1);
    });
    Bytes aus(1000);
    const auto vorher = Monoton::now();
    ASSERT_TRUE(datensatz_empfangen(*v.zuschauer, aus.data(), aus.size()));
    ASSERT_EQ(sender.get(), 0);
    const Zeitmessung& z = *v.zuschauer->zeitmessung;
    ASSERT_TRUE(z.erste_ankunft);
    EXPECT_GT(*z.erste_ankunft, vorher);
    EXPECT_TRUE(z.gewartet);  // the first receive had to wait for the host
    EXPECT_GE(z.wartesumme_us, z.laengste_wartezeit_us);
    // 300 us lies far below the 20 ms of delay, which leaves room for a sender and a receiver that
    // do not start at the same moment.
    EXPECT_GE(z.laengste_wartezeit_us, 300u);
    EXPECT_GT(v.zuschauer->entschluesselung_ns, 0u);
}

// Bytes waiting on the socket, or -1.
int liegt_bereit(int fd) {
    // FIONREAD counts the queued bytes without taking them. These are wire bytes, with length
    // fields and tags.
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// The condition is tested before the clock, so one that already holds returns at once. Otherwise
// it is tried about each millisecond, and after 30 s the result is false.
bool warten_auf(const std::function<bool()>& b) {
    const auto ende = Monoton::now() + std::chrono::seconds(30);
    while (!b()) {
        if (Monoton::now() > ende) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Whether thread `tid` of this process sleeps (blocked in a call).
bool schlaeft(int tid) {
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string zeile;
    std::getline(f, zeile);
    // The thread's name stands in parentheses and may itself contain spaces or a closing
    // parenthesis, so the last one is searched. The state letter follows after one space. If the
    // thread is gone, the line is empty and the answer is false.
    const size_t klammer = zeile.rfind(')');
    return klammer != std::string::npos && klammer + 2 < zeile.size() && zeile[klammer + 2] == 'S';
}

// The line's pace is measured only from the moment the reader finds the
// socket empty inside a message: a message that was waiting whole (a
// shaper's burst) has no such part, one whose second record came later
// counts exactly that record.
TEST(Kanal, TaktDerLeitungErstNachLeererLeitung) {
    Kanalpaar v = kanalpaar();
    ASSERT_TRUE(v.zuschauer);
    v.zuschauer->zeitmessung.emplace();
    const int fd = v.zuschauer->socket.fd();
    const Bytes teil = muster(30000);
    const vx_teil t{teil.data(), teil.size()};
    const int satz = int(teil.size()) + 2 + 16;  // one record on the wire

    // Both records wait before the reader starts.
    ASSERT_EQ(vx_chan_send(v.host.get(), &t, 1), 0);
    ASSERT_EQ(vx_chan_send(v.host.get(), &t, 1), 0);
    // The reader may start only when all 2 * 30018 = 60036 bytes are queued; otherwise it could
    // find the socket empty between the records and spoil the first half of the test.
    ASSERT_TRUE(warten_auf([&] { return liegt_bereit(fd) == 2 * satz; })) << liegt_bereit(fd);
    Bytes aus(2 * teil.size());
    Zeitmessung& z = *v.zuschauer->zeitmessung;
    z.nachricht_beginnen();
    ASSERT_TRUE(datensatz_empfangen(*v.zuschauer, aus.data(), aus.size()));
    EXPECT_TRUE(z.erste_ankunft);
    EXPECT_FALSE(z.leer_ab);
    EXPECT_EQ(z.bytes_ab_leer, 0u);

    // The second record is sent only once the reader has taken the first.
    ASSERT_EQ(vx_chan_send(v.host.get(), &t, 1), 0);
    ASSERT_TRUE(warten_auf([&] { return liegt_bereit(fd) == satz; }));
    z.nachricht_beginnen();
    std::atomic<int> leser_tid{0};
    auto leser = std::async(std::launch::async, [&] {
        // The reader publishes its kernel thread id before it reads, so the main thread can look
        // up its state under /proc.
        leser_tid = int(gettid());
        return bool(datensatz_empfangen(*v.zuschauer, aus.data(), aus.size()));
    });
    // Taken the first record and blocked waiting for more.
    ASSERT_TRUE(warten_auf([&] { return liegt_bereit(fd) == 0 && leser_tid != 0 && schlaeft(leser_tid); }));
    ASSERT_EQ(vx_chan_send(v.host.get(), &t, 1), 0);
    ASSERT_TRUE(leser.get());
    ASSERT_TRUE(z.leer_ab);
    // Only the second record counts, 30018 bytes. The first one was already waiting when the
    // message began.
    EXPECT_EQ(z.bytes_ab_leer, uint64_t(satz));
    EXPECT_GT(z.letzte_ankunft, *z.leer_ab);
    EXPECT_GT(*z.leer_ab, *z.erste_ankunft);
}

TEST(Kanal, LesefristNullWartetEineMillisekundeUndSperrtDenKanal) {
    Kanalpaar v = kanalpaar();
    ASSERT_TRUE(v.zuschauer);
    ASSERT_TRUE(datensatz_senden(*v.zuschauer, muster(100)));
    uint8_t x[50];
    // Takes half of the message, so 50 decrypted bytes are left in the host's channel.
    ASSERT_EQ(vx_chan_read(v.host.get(), x, 50), 0);
    EXPECT_EQ(vx_chan_gepuffert(v.host.get()), 50u);
    const auto t0 = Monoton::now();
    // 51 bytes cannot be served from the 50 in the buffer, so the read has to turn to the socket,
    // where nothing comes.
    EXPECT_EQ(vx_chan_read_frist(v.host.get(), x, 51, 0), -1);  // one byte more than waits
    EXPECT_LT(Monoton::now() - t0, std::chrono::seconds(1));
    EXPECT_TRUE(v.host->gescheitert);
    EXPECT_EQ(vx_chan_gepuffert(v.host.get()), 0u);
    EXPECT_EQ(vx_chan_liegt_an(v.host.get()), 0);
    // Unlike the viewer's channel, the host's does not resume after a time-out. The 50 buffered
    // bytes are dropped, and even a read of one byte, which they could have served, fails.
    EXPECT_EQ(vx_chan_read(v.host.get(), x, 1), -1);
}

TEST(Kanal, ZufallsquelleIstAustauschbar) {
    const auto alt = vx_random;
    vx_random = [](void* p, size_t n) { std::memset(p, 0x11, n); };
    uint8_t priv[32], pub[32];
    EXPECT_EQ(vx_keypair(priv, pub), 0);
    // The source is global, so it is put back right after the call, before any check, and the
    // following tests draw from the old one again.
    vx_random = alt;
    // Also shows that the private key is kept as drawn: X25519 clamping clears the low three bits
    // of the first byte and would have made 0x10 of 0x11.
    EXPECT_EQ(priv[0], 0x11);
    krypto::Schluessel32 s{};
    std::memcpy(s.data(), priv, 32);
    EXPECT_EQ(0, std::memcmp(pub, krypto::x25519_oeffentlich(s).data(), 32));
    uint8_t pub2[32];
    ASSERT_EQ(vx_pubkey(priv, pub2), 0);
    EXPECT_EQ(0, std::memcmp(pub, pub2, 32));
}

TEST(Kanal, FingerabdruckUndVergleichscodeText) {
    uint8_t schluessel[32] = {};
    char text[24];
    // Four groups of four hex digits with three dashes: 16 + 3 = 19. They show the first 8 bytes
    // of the key's SHA-256.
    ASSERT_EQ(vx_fingerprint(schluessel, text), 19);
    const auto d = krypto::sha256(ByteSpan(schluessel, 32));
    char soll[24];
    std::snprintf(soll, sizeof soll, "%02X%02X-%02X%02X-%02X%02X-%02X%02X", d[0], d[1], d[2], d[3], d[4], d[5], d[6],
                  d[7]);
    EXPECT_STREQ(text, soll);

    // Leading zeros in both groups: search a hash whose code is below 1,000.
    std::array<uint8_t, 32> h{};
    // Counts through the first four bytes of h until the code is small enough. About one six-digit
    // code in a thousand lies below 1000, so the search is short.
    for (uint32_t i = 0;; ++i) {
        u32le_setzen(h.data(), i);
        if (draht::vergleichscode_berechnen(h) < 1000) break;
    }
    char sas[8];
    ASSERT_EQ(vx_sas(h.data(), sas), 7);
    char erwartet[16];
    // A code of 42 must read "000 042"; without the padding the groups would lose their width.
    std::snprintf(erwartet, sizeof erwartet, "000 %03u", draht::vergleichscode_berechnen(h));
    EXPECT_STREQ(sas, erwartet);
    EXPECT_EQ(std::string(sas), draht::vergleichscode_text(h));
}

}  // namespace
}  // namespace vx::test
