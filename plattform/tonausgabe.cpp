#include "plattform/tonausgabe.h"

#include <SDL.h>

#include <mutex>
#include <string>

#include "plattform/sdl_start.h"

namespace vx {

namespace {

// SDL's audio subsystem is initialised once per process and kept.
std::string audio_starten() {
    static std::once_flag einmal;
    static std::string fehler;
    std::call_once(einmal, [] {
        if (auto f = plattform::sdl_teile_starten(SDL_INIT_AUDIO)) fehler = *f;
    });
    return fehler;
}

}  // namespace

Ergebnis<std::unique_ptr<Tonausgabegeraet>> Tonausgabegeraet::oeffnen(uint32_t rate, uint16_t kanaele,
                                                                     uint32_t rahmen_je_puffer, Fuellen fuellen) {
    if (std::string f = audio_starten(); !f.empty()) return Fehler{"kein Standard-Ausgabegeraet: " + f};
    std::unique_ptr<Tonausgabegeraet> g(new Tonausgabegeraet);
    g->fuellen_ = std::move(fuellen);
    SDL_AudioSpec wunsch{};
    wunsch.freq = int(rate);
    wunsch.format = AUDIO_F32SYS;
    wunsch.channels = uint8_t(kanaele);
    wunsch.samples = uint16_t(rahmen_je_puffer > 32768 ? 32768 : rahmen_je_puffer);
    wunsch.callback = &Tonausgabegeraet::rueckruf;
    wunsch.userdata = g.get();
    SDL_AudioSpec hat{};
    // SDL converts to what the device takes; the callback always sees our format.
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &wunsch, &hat, 0);
    if (id == 0) return Fehler{std::string("Tonausgabe anlegen: ") + SDL_GetError()};
    g->geraet_ = id;
    // SDL converts to the device's rate, so what was opened says nothing
    // about the device: its own rate is asked for (0 when it cannot say).
    char* name = nullptr;
    SDL_AudioSpec geraet{};
    if (SDL_GetDefaultAudioInfo(&name, &geraet, 0) == 0 && geraet.freq > 0) g->geraeterate_ = uint32_t(geraet.freq);
    SDL_free(name);
    SDL_PauseAudioDevice(id, 0);
    return g;
}

void Tonausgabegeraet::rueckruf(void* selbst, uint8_t* ziel, int bytes) {
    auto* g = static_cast<Tonausgabegeraet*>(selbst);
    g->fuellen_(reinterpret_cast<float*>(ziel), size_t(bytes) / sizeof(float));
}

void Tonausgabegeraet::anhalten() {
    if (geraet_ == 0) return;
    SDL_CloseAudioDevice(geraet_);  // waits for a running callback
    geraet_ = 0;
}

Tonausgabegeraet::~Tonausgabegeraet() { anhalten(); }

}  // namespace vx
