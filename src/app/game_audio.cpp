// The game's sound: the audio device, or with "--record-audio" the readback
// driver and its file; each frame the engine voices, heard from the camera
// just drawn; after each tick the recording's block.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <ode/ode.h>

#include "app/app.h"
#include "app/game.h"
#include "app/game_local.h"
#include "app/race.h"
#include "bike/bike.h"
#include "data/data.h"
#include "gfx/scene.h"
#include "plix/plix.h"
#include "replay/replay.h"
#include "sound/sound.h"

namespace gr {

namespace {

// The "--record-audio" file while recording; owned here, closed by audio_close.
FILE* record_file = nullptr;

void close_sound() {
    engine_sound_free_all();
    if (sound_driver) snd_close(sound_driver);
    sound_driver = nullptr;
    if (record_file) fclose(record_file);
    record_file = nullptr;
}

// The listener: the camera just drawn, its x axis as the right, and the
// velocity of what carries it (the rider on board, the followed bike in the
// chase view, nothing for a track camera).
void place_listener() {
    const SceneCamera& c = scene_last_camera();
    SoundListener l;
    for (int i = 0; i < 3; i++) {
        l.position[i] = c.eye[i];
        l.right[i] = c.rot[i * 3];
    }
    const int v = race.viewed_slot;
    const Bike* b = v >= 0 && v < RACE_SLOTS ? race.slots[v].bike : nullptr;
    dBodyID carrier = nullptr;
    if (b && game_loop.view_mode == VIEW_ON_BOARD) carrier = b->rider ? b->rider : b->frame;
    if (b && game_loop.view_mode == VIEW_CHASE) carrier = b->frame;
    if (carrier && !game_loop.paused) {
        const dReal* vel = dBodyGetLinearVel(carrier);
        for (int i = 0; i < 3; i++) l.velocity[i] = vel[i];
    }
    sound_listener = l;
}

}  // namespace

int audio_open() {
    plix_audio_install();
    if (launch.record_audio_file) {
        const char* path = launch.record_audio_file->c_str();
        record_file = fopen(path, "wb");
        if (!record_file) {
            msg_printf("Can't open '%.950s'", path);
            fprintf(stderr, "Can't open '%.950s': %s\n", path, strerror(errno));
            return -1;
        }
        sound_driver = snd_open_readback(READBACK_RATE, READBACK_BLOCK);
    } else if (!launch.no_sound) {
        sound_driver = snd_open();
    }
    if (!sound_driver && record_file) {
        fclose(record_file);
        record_file = nullptr;
        return -1;
    }
    if (sound_driver) fatal_cleanup_add(close_sound);
    return sound_driver ? 1 : 0;
}

void audio_close() { close_sound(); }

void engine_voices_update(float master_gain) {
    if (!sound_driver) return;
    place_listener();
    const float gain = master_gain * float(settings.volume.value) * 0.1f;
    const float others = gain * float(settings.comp_volume.value) * 0.1f;
    for (int i = 0; i < RACE_SLOTS; i++) {
        Bike* b = race.slots[i].bike;
        EngineSound* s = engine_sound_slot(i);
        if (!b || !s) continue;
        const float g = bike_hidden(i) ? 0.0f : i == race.viewed_slot ? gain : others;
        engine_sound_update(b, s, g);
    }
    snd_commit(sound_driver);
}

void audio_record_tick() {
    if (!record_file || !sound_driver) return;
    const int16_t* block = snd_readback(sound_driver);
    const int n = snd_block_samples(sound_driver);
    if (!block) return;
    uint8_t bytes[2 * READBACK_BLOCK];
    for (int i = 0; i < n && i < READBACK_BLOCK; i++) {
        bytes[2 * i] = uint8_t(uint16_t(block[i]) & 0xFF);
        bytes[2 * i + 1] = uint8_t(uint16_t(block[i]) >> 8);
    }
    if (fwrite(bytes, 2, size_t(n), record_file) != size_t(n)) {
        log_printf("Audio recording stopped: the file can't be written\n");
        fclose(record_file);
        record_file = nullptr;
    }
}

}  // namespace gr
