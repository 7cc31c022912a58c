/*
 * Gives the viewer-side input tests something to send to. Stillkanal puts a writer on an input
 * channel whose messages stay in a queue, which gesendet empties and lesbar turns into text.
 * Antwortstelle is a real counterpart: its thread takes one connection at a time, performs the
 * handshake and stores whole message frames until the connection ends. What that thread shares
 * with the test is guarded by sperre_, and the getters return copies.
 */
#include "tests/eingabeweg/zuschauerseite.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "draht/draht.h"
#include "host/service/kanal.h"
#include "src/verbindung/tasten.h"

namespace vx::test {

// The writer shares stand with this object and gets -1 in place of a socket, so what it queues
// stays there for gesendet.
Stillkanal::Stillkanal() { k.schreiber.emplace(stand, std::make_shared<std::atomic<bool>>(false), -1); }

std::vector<std::string> Stillkanal::gesendet() {
    // Reading and clearing happen under one lock, so a message queued meanwhile is neither lost
    // nor returned twice.
    std::lock_guard lock(stand->sperre);
    std::vector<std::string> r;
    for (const Bytes& n : stand->sendeschlange) r.push_back(lesbar(n));
    stand->sendeschlange.clear();
    return r;
}

std::string lesbar(ByteSpan n) {
    // Without a whole header there is no payload to cut off, and subspan would run out of range.
    if (n.size() < draht::KOPF_LAENGE) return "kurz";
    const uint8_t art = n[0];
    ByteLeser l(n.subspan(draht::KOPF_LAENGE));
    char t[256];
    switch (art) {
        case draht::IN_TASTE: {
            uint16_t code = 0;
            uint8_t unten = 0, flags = 0;
            uint32_t zusatz = 0, folge = 0;
            l.u16le(code);
            l.u8(unten);
            l.u8(flags);
            l.u32le(zusatz);
            // The sequence number is optional. The fields before it take 2 + 1 + 1 + 4 = 8 bytes,
            // so a payload of 12 has one and a payload of 8 is printed without the # part.
            const bool mit_folge = l.rest() >= 4 && l.u32le(folge);
            std::snprintf(t, sizeof t, "IN_TASTE %u %s f%u z%u", code, unten ? "unten" : "oben", flags, zusatz);
            std::string s = t;
            if (mit_folge) s += " #" + std::to_string(folge);
            return s;
        }
        case draht::IN_TASTENSTAND: {
            uint32_t folge = 0;
            uint8_t flags = 0, anzahl = 0;
            l.u32le(folge);
            l.u8(flags);
            l.u8(anzahl);
            // The key codes start at offset 8, two bytes after the count.
            l.ueberspringen(2);
            std::string s = "IN_TASTENSTAND #" + std::to_string(folge) + " f" + std::to_string(flags) + " [";
            for (int i = 0; i < anzahl; ++i) {
                uint16_t c = 0;
                l.u16le(c);
                s += (i ? " " : "") + std::to_string(c);
            }
            return s + "]";
        }
        case draht::IN_TASTEN_LOS: {
            uint32_t folge = 0;
            l.u32le(folge);
            return "IN_TASTEN_LOS #" + std::to_string(folge);
        }
        case IN_TASTENMODUS: {
            uint32_t folge = 0;
            uint8_t modus = 0;
            l.u32le(folge);
            l.u8(modus);
            return "IN_TASTENMODUS #" + std::to_string(folge) + " m" + std::to_string(modus);
        }
        case draht::IN_MAUSTASTE: {
            uint8_t knopf = 0, unten = 0, gefangen = 0, frei = 0;
            float x = 0, y = 0;
            l.u8(knopf);
            l.u8(unten);
            l.u8(gefangen);
            // Not printed, but it has to be read so that the coordinates start at offset 4.
            l.u8(frei);
            l.f32le(x);
            l.f32le(y);
            std::snprintf(t, sizeof t, "IN_MAUSTASTE %u %s g%u %.3f,%.3f", knopf, unten ? "unten" : "oben", gefangen,
                          x, y);
            return t;
        }
        default:
            // Kinds without a readable form still show their number and payload length, so a test
            // can recognise them.
            return "art " + std::to_string(art) + " laenge " + std::to_string(n.size() - draht::KOPF_LAENGE);
    }
}

Antwortstelle::Antwortstelle(const std::array<uint8_t, 32>& hash) : hash_(hash) {
    krypto::zufall(geheim_);
    oeffentlich_ = krypto::x25519_oeffentlich(geheim_);
    // Started last, because the thread uses both hashes and keys as soon as a viewer connects.
    faden_ = std::thread([this] { laufen(); });
}

Antwortstelle::~Antwortstelle() {
    // An idle thread sees the flag when its current accept or poll wait ends, so the join needs no
    // wake-up.
    halt_ = true;
    faden_.join();
}

Kanalbindung Antwortstelle::bindung() const { return Kanalbindung{hash_, oeffentlich_}; }

int Antwortstelle::verbindungen() {
    std::lock_guard lock(sperre_);
    return verbindungen_;
}

int Antwortstelle::handschlag_fehler() {
    std::lock_guard lock(sperre_);
    return fehler_;
}

std::vector<Bytes> Antwortstelle::nachrichten() {
    std::lock_guard lock(sperre_);
    return nachrichten_;
}

void Antwortstelle::laufen() {
    const auto prolog = draht::prolog_eingabe(hash_);
    while (!halt_) {
        // The short wait lets the loop look at halt_ even when nobody connects.
        Fd s = lauscher_.annehmen(50);
        if (s.get() < 0) continue;
        {
            std::lock_guard lock(sperre_);
            ++verbindungen_;
        }
        // Declared after the socket and so destroyed before it; the channel never outlives the
        // descriptor it works on.
        host::KanalZeiger k(vx_chan_anlegen());
        if (host::kanal_annehmen(k.get(), s.get(), geheim_.data(), prolog.data(), prolog.size(), 3000) != 0) {
            std::lock_guard lock(sperre_);
            // A failed handshake is only counted. The loop then drops this connection and accepts
            // the next one.
            ++fehler_;
            continue;
        }
        // Messages until the viewer closes (or the test ends).
        for (;;) {
            // The channel may already hold bytes taken from the socket. Poll would not report
            // those, so it is asked only when the buffer is empty.
            if (vx_chan_gepuffert(k.get()) == 0) {
                pollfd p{s.get(), POLLIN, 0};
                if (::poll(&p, 1, 100) == 0) {
                    // The flag is checked only after a quiet 100 ms, so messages already on their
                    // way are still recorded.
                    if (halt_) break;
                    continue;
                }
            }
            uint8_t kopf[draht::KOPF_LAENGE];
            if (vx_chan_read(k.get(), kopf, sizeof kopf) != 0) break;
            const uint32_t laenge = u32le_lesen(kopf + 4);
            // The header stays in front of the payload, which is the form lesbar expects.
            Bytes n(kopf, kopf + sizeof kopf);
            n.resize(sizeof kopf + laenge);
            if (laenge > 0 && vx_chan_read(k.get(), n.data() + sizeof kopf, laenge) != 0) break;
            // Locked only after both reads, so the getters never wait for the network.
            std::lock_guard lock(sperre_);
            nachrichten_.push_back(std::move(n));
        }
    }
}

}  // namespace vx::test
