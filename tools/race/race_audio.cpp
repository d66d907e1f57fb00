// gr_race's sound recording: the listener rides one slot's bike (the rider
// body's position and velocity, the frame's x axis as the right), every
// voice is updated before the tick, and the tick's block goes to the file.
#include "race_audio.h"

#include <cstdio>

#include <ode/ode.h>

#include "app/app.h"
#include "app/race.h"
#include "bike/bike.h"
#include "data/data.h"
#include "replay/replay.h"
#include "sound/sound.h"

using namespace gr;

namespace {

// The recorder's state. A null file means recording is off, and each entry point below checks that
// first.
struct RaceAudio {
    FILE* file = nullptr;
    // The slot whose bike carries the listener; its engine alone plays at full gain.
    int listen = 0;
    int32_t ticks = 0;
};
RaceAudio audio;

// Uses the rider body when the bike has one, otherwise the frame. The right vector is column 0 of
// ODE's row-major 3x4 rotation matrix: r[0], r[4], r[8].
void place_listener(const Bike* b) {
    SoundListener l;
    dBodyID body = b->rider ? b->rider : b->frame;
    const dReal* p = dBodyGetPosition(body);
    const dReal* v = dBodyGetLinearVel(body);
    const dReal* r = dBodyGetRotation(b->frame);
    for (int i = 0; i < 3; i++) {
        l.position[i] = p[i];
        l.velocity[i] = v[i];
        l.right[i] = r[i * 4];
    }
    sound_listener = l;
}

}  // namespace

bool race_audio_open(const std::string& path, int listen_slot) {
    // Clears the state, so a second recording counts its ticks from zero.
    audio = RaceAudio{};
    audio.file = fopen(path.c_str(), "wb");
    if (!audio.file) {
        fprintf(stderr, "Can't open '%.950s'\n", path.c_str());
        return false;
    }
    sound_driver = snd_open_readback(READBACK_RATE, READBACK_BLOCK);
    // On failure the file is closed as well, so race_audio_on stays false.
    if (!sound_driver) {
        fclose(audio.file);
        audio.file = nullptr;
        fprintf(stderr, "gr_race: the sound mixer could not be opened\n");
        return false;
    }
    // A slot outside 0..RACE_SLOTS-1 falls back to slot 0.
    audio.listen = listen_slot >= 0 && listen_slot < RACE_SLOTS ? listen_slot : 0;
    return true;
}

bool race_audio_on() { return audio.file != nullptr; }

void race_audio_before_tick() {
    if (!audio.file) return;
    const Bike* heard = race.slots[audio.listen].bike;
    if (heard) place_listener(heard);
    // Both settings are scaled by a tenth: volume 10 gives gain 1, and comp_volume 5 then gives
    // the other riders 0.5.
    const float gain = float(settings.volume.value) * 0.1f;
    const float others = gain * float(settings.comp_volume.value) * 0.1f;
    for (int i = 0; i < RACE_SLOTS; i++) {
        Bike* b = race.slots[i].bike;
        EngineSound* s = engine_sound_slot(i);
        if (!b || !s) continue;
        // Hidden bikes still update, at zero gain.
        engine_sound_update(b, s, bike_hidden(i) ? 0.0f : i == audio.listen ? gain : others);
    }
    snd_commit(sound_driver);
}

void race_audio_after_tick() {
    if (!audio.file) return;
    const int16_t* block = snd_readback(sound_driver);
    uint8_t bytes[2 * READBACK_BLOCK];
    // Each sample is written low byte first, whatever the host's byte order.
    for (int i = 0; i < READBACK_BLOCK; i++) {
        bytes[2 * i] = uint8_t(uint16_t(block[i]) & 0xFF);
        bytes[2 * i + 1] = uint8_t(uint16_t(block[i]) >> 8);
    }
    // After a short write the file is dropped, so later ticks record nothing and the count stops
    // at the last full block.
    if (fwrite(bytes, 1, sizeof bytes, audio.file) != sizeof bytes) {
        fprintf(stderr, "gr_race: the sound file can't be written; recording stopped\n");
        fclose(audio.file);
        audio.file = nullptr;
        return;
    }
    audio.ticks++;
}

int32_t race_audio_ticks() { return audio.ticks; }

void race_audio_close() {
    engine_sound_free_all();
    if (sound_driver) snd_close(sound_driver);
    sound_driver = nullptr;
    // A failed close is reported, since buffered sound may not have reached the file.
    if (audio.file && fclose(audio.file) != 0) fprintf(stderr, "gr_race: the sound file can't be written\n");
    audio.file = nullptr;
}
