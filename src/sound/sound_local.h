// The software mixer's records, shared by the device and readback drivers.
#pragma once

#include <cstdint>

#include "sound/sound.h"

namespace gr {

// Sample bytes shared by a voice and its duplicates.
struct SoundBuffer {
    int count = 1;       // voices holding it
    int length = 0;      // bytes
    uint8_t* bytes = nullptr;
};

// A voice's place in one output channel's mixing lists.
struct MixNode {
    SoundVoice* voice = nullptr;
    MixNode* next = nullptr;
    int64_t sample = 0;        // index into the buffer
    uint32_t fraction = 0;     // 31-bit fraction of a sample
    int level = 0;             // target level 0..31 (the list it sits in)
    int applied = 0;           // level in force until the next zero crossing
    bool listed = false;
};

enum : uint32_t {
    VOICE_LOOP = 1,
    VOICE_PLAYING = 2,
    VOICE_STEREO = 4,
    VOICE_RESTART = 8,
    VOICE_FINISHED = 16,
};

struct SoundVoice {
    SoundDriver* driver = nullptr;
    SoundBuffer* buffer = nullptr;
    int rate = 0;
    int output_rate = 0;
    int volume = SOUND_VOLUME_MAX;
    int pan = 0;
    uint32_t flags = 0;
    MixNode node[2];  // left, right
};

// A line the audio thread has to say. The thread never writes the log
// itself (no allocation, no file lock, no flush on it): it notes the line
// under the device lock it holds while filling, and the main thread logs it
// at the next commit or at close.
enum ThreadNoteKind : uint8_t {
    NOTE_BEGIN,    // "Audio thread begin"
    NOTE_TIMEOUT,  // "Audio thread: Timeout on fragment %d" (value: fragments mixed)
};
struct ThreadNote {
    ThreadNoteKind kind = NOTE_BEGIN;
    int64_t value = 0;
};
enum { THREAD_NOTES = 8 };
// A fill this long after the one before means the device stopped taking
// fragments for a while.
constexpr int64_t DEVICE_STALL_MS = 1000;

// A mixer: output rate, channel count, budget, lists and mix buffers.
struct SoundDriver {
    const SoundDriverOps* ops = nullptr;
    int rate = 0;
    int channels = 1;
    int budget = 16;
    MixNode* lists[2][SOUND_LEVELS] = {};
    int32_t* mix[2] = {};
    int mix_samples = 0;       // size of each mix buffer
    // Readback: the 16-bit block.
    int16_t* block = nullptr;
    // Device: the fragment plan, the device and the fragment being drained.
    DeviceAudioPlan plan;
    void* device = nullptr;
    uint8_t* fragment = nullptr;   // one mixed fragment, interleaved
    int fragment_bytes = 0;
    int fragment_used = 0;         // bytes of it already handed out
    int64_t fragments_mixed = 0;
    bool device_lost_logged = false;
    // Device: the audio thread's notes and its clock (device lock).
    ThreadNote notes[THREAD_NOTES];
    int note_count = 0;
    int notes_dropped = 0;  // notes that found the list full
    bool thread_began = false;
    int64_t last_fill_ms = 0;
};

// The level tables: byte -> contribution at levels 1..31 (built once).
const int16_t* mixer_level_table(int level);
// Mixer lock (the device's, when it has one).
void mixer_lock(SoundDriver* d);
void mixer_unlock(SoundDriver* d);
// Mixes `n` samples into d->mix[0..channels-1] (cleared first).
void mixer_mix(SoundDriver* d, int n);
// Voice operations of the software mixer (both drivers).
SoundVoice* mixer_create(SoundDriver* d, int length, const uint8_t* data, int rate);
SoundVoice* mixer_duplicate(SoundVoice* v);
void mixer_free(SoundVoice* v);
void mixer_play(SoundVoice* v);
void mixer_stop(SoundVoice* v);
void mixer_set_rate(SoundVoice* v, int rate);
void mixer_set_volume(SoundVoice* v, int volume);
void mixer_set_pan(SoundVoice* v, int pan);
void mixer_set_loop(SoundVoice* v, int loop);
int mixer_position(SoundVoice* v);
void mixer_write(SoundVoice* v, int length, const uint8_t* data, int position);
// Takes every voice out of the lists (closing).
void mixer_unlist_all(SoundDriver* d);

// The device driver's fill callback (its thread, device lock held).
void device_fill(void* user, uint8_t* out, int bytes);

}  // namespace gr
