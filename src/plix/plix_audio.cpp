// The audio device: the desktop's default output (PipeWire, PulseAudio,
// ALSA, whichever SDL finds), unsigned 8-bit samples pulled from our mixer
// by SDL's audio thread. The device lock is the mixer's lock.
#include <SDL.h>

#include <algorithm>
#include <cstdio>

#include "data/data.h"
#include "plix/plix.h"
#include "sound/sound.h"

namespace gr {

struct PlixAudio {
    // SDL's handle for the open output; 0 means SDL_OpenAudioDevice failed, which plix_audio_open
    // checks after each attempt.
    SDL_AudioDeviceID id = 0;
    // The mixer's fill function and its context, stored by plix_audio_open and called on SDL's
    // audio thread with SDL's buffer and that buffer's length in bytes.
    void (*fill)(void* user, uint8_t* out, int bytes) = nullptr;
    void* user = nullptr;
};

namespace {

// SDL hands back the PlixAudio given as userdata, so the mixer's own user pointer, the stream and
// the byte count are passed on unchanged.
void SDLCALL audio_callback(void* user, Uint8* stream, int len) {
    auto* a = static_cast<PlixAudio*>(user);
    a->fill(a->user, stream, len);
}

SDL_AudioDeviceID open_device(PlixAudio* a, int rate, int channels, int frames, bool allow_channels, SDL_AudioSpec* got) {
    SDL_AudioSpec want{};
    want.freq = rate;
    want.format = AUDIO_U8;
    want.channels = Uint8(channels);
    // SDL's samples field is 16-bit, so the request is clamped to 64..65535 frames; for example,
    // 100000 asks for 65535 and 10 asks for 64.
    want.samples = Uint16(std::clamp(frames, 64, 65535));
    want.callback = audio_callback;
    want.userdata = a;
    // With allow_channels, SDL may report a different channel count in got; without it, SDL
    // converts to the requested count itself.
    return SDL_OpenAudioDevice(nullptr, 0, &want, got, allow_channels ? SDL_AUDIO_ALLOW_CHANNELS_CHANGE : 0);
}

}  // namespace

// Starts the audio subsystem only long enough to read a name, and quits it before returning. It
// tries the default output first, then device 0. It returns false when neither is available, and
// snprintf truncates the name to size.
bool plix_audio_device_name(char* out, int size) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        log_printf("Error: %s\n", SDL_GetError());
        return false;
    }
    char* name = nullptr;
    SDL_AudioSpec format;
    bool found = false;
    if (SDL_GetDefaultAudioInfo(&name, &format, 0) == 0 && name) {
        snprintf(out, size_t(size), "%s", name);
        // The default device's name is allocated by SDL, so it is released with SDL_free after it
        // is copied.
        SDL_free(name);
        found = true;
    } else if (SDL_GetNumAudioDevices(0) > 0) {
        const char* n = SDL_GetAudioDeviceName(0, 0);
        snprintf(out, size_t(size), "%s", n ? n : "default output");
        found = true;
    }
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return found;
}

PlixAudio* plix_audio_open(int rate, int channels_wanted, int buffer_frames, void (*fill)(void*, uint8_t*, int),
                           void* user, int* channels_got) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        log_printf("Error: %s\n", SDL_GetError());
        return nullptr;
    }
    // The record is allocated before the device is opened because the device's userdata points at
    // it, and the callback reads fill and user from it.
    auto* a = new PlixAudio;
    a->fill = fill;
    a->user = user;
    SDL_AudioSpec got{};
    // Stereo when the device has two channels, mono when it has one; any
    // other layout takes our stereo through SDL's conversion.
    a->id = open_device(a, rate, channels_wanted, buffer_frames, true, &got);
    if (a->id && got.channels != 1 && got.channels != 2) {
        SDL_CloseAudioDevice(a->id);
        a->id = open_device(a, rate, 2, buffer_frames, false, &got);
        // The second open refuses channel changes, so SDL converts to exactly 2 channels, and got
        // is set to match.
        got.channels = 2;
    }
    if (!a->id) {
        log_printf("Error: %s\n", SDL_GetError());
        delete a;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    *channels_got = got.channels;
    log_printf("Audio device: %d Hz, %d channels, %d samples a buffer (%s)\n", got.freq, got.channels, got.samples,
               SDL_GetCurrentAudioDriver());
    // Until the device is unpaused, SDL never calls fill.
    SDL_PauseAudioDevice(a->id, 0);
    return a;
}

void plix_audio_close(PlixAudio* a) {
    if (!a) return;
    // Closing waits for the audio thread to finish its callback.
    SDL_CloseAudioDevice(a->id);
    delete a;
    // This balances the SDL_InitSubSystem call made in plix_audio_open.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// While the device lock is held, the audio callback cannot run, so mixer state can be changed
// without racing fill.
void plix_audio_lock(PlixAudio* a) {
    if (a) SDL_LockAudioDevice(a->id);
}

void plix_audio_unlock(PlixAudio* a) {
    if (a) SDL_UnlockAudioDevice(a->id);
}

// Returns false for a null handle or for a device that SDL reports as stopped.
bool plix_audio_alive(PlixAudio* a) { return a && SDL_GetAudioDeviceStatus(a->id) != SDL_AUDIO_STOPPED; }

// Fills the audio_device hooks with lambdas that cast the opaque void* back to PlixAudio*, so
// callers outside this file handle only void*.
void plix_audio_install() {
    audio_device.open = [](int rate, int channels, int frames, void (*fill)(void*, uint8_t*, int), void* user,
                           int* got) -> void* { return plix_audio_open(rate, channels, frames, fill, user, got); };
    audio_device.close = [](void* d) { plix_audio_close(static_cast<PlixAudio*>(d)); };
    audio_device.lock = [](void* d) { plix_audio_lock(static_cast<PlixAudio*>(d)); };
    audio_device.unlock = [](void* d) { plix_audio_unlock(static_cast<PlixAudio*>(d)); };
    audio_device.name = plix_audio_device_name;
    audio_device.alive = [](void* d) { return plix_audio_alive(static_cast<PlixAudio*>(d)); };
}

}  // namespace gr
