// Sound: the software mixer and its drivers (the audio device, and the
// readback driver that mixes on request for a recording), the voices they
// play, and each bike's engine voice synthesised from its speed and load.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gr {

struct Bike;
struct SoundDriver;
struct SoundVoice;

// ---------------------------------------------------------------------------
// Drivers and voices. Samples are unsigned 8-bit mono, 128 is silence.

enum {
    SOUND_LEVELS = 32,                 // mixing levels 0..31
    SOUND_FRAGMENTS_PER_SECOND = 64,   // a device fragment is rate / 64 samples
    SOUND_MAX_MIXAHEAD = 32,           // fragments queued ahead at most
    READBACK_RATE = 88320,             // the recording's samples per second
    READBACK_BLOCK = 690,              // and per simulation tick
    SOUND_VOLUME_MAX = 0x7FFF,
};

// The operations every driver offers, in the driver's table.
struct SoundDriverOps {
    SoundDriver* (*open)();
    SoundDriver* (*open_readback)(int rate, int block_samples);
    void (*close)(SoundDriver* d);
    int (*commit)(SoundDriver* d);
    const int16_t* (*readback)(SoundDriver* d);
    SoundVoice* (*create)(SoundDriver* d, int length, const uint8_t* data, int rate);
    SoundVoice* (*duplicate)(SoundVoice* v);
    void (*free)(SoundVoice* v);
    void (*play)(SoundVoice* v);
    void (*stop)(SoundVoice* v);
    void (*set_rate)(SoundVoice* v, int rate);
    void (*set_volume)(SoundVoice* v, int volume);
    void (*set_pan)(SoundVoice* v, int pan);
    void (*set_loop)(SoundVoice* v, int loop);
    int (*position)(SoundVoice* v);
    void (*write)(SoundVoice* v, int length, const uint8_t* data, int position);
};

// The platform's audio device, filled by the platform layer
// (plix_audio_install). The device pulls its output through `fill`, from
// its own thread, with the device lock held.
struct AudioDeviceHooks {
    // Opens the default output at `rate` with 1 or 2 channels of unsigned
    // 8-bit samples, `buffer_frames` a call; returns a handle or null, and
    // the channel count the device took.
    void* (*open)(int rate, int channels_wanted, int buffer_frames,
                  void (*fill)(void* user, uint8_t* out, int bytes), void* user, int* channels_got);
    void (*close)(void* device);
    void (*lock)(void* device);
    void (*unlock)(void* device);
    // The device's name for the log; false when there is no output device.
    bool (*name)(char* out, int size);
    // False once the device went away (unplugged).
    bool (*alive)(void* device);
};
extern AudioDeviceHooks audio_device;

// The open driver and its table; null while there is no sound. Owned by the
// sound subsystem: set by snd_open/snd_open_readback, cleared by snd_close.
extern SoundDriver* sound_driver;

// The device driver (options "dsnd" and "waveout" both open it); null
// without a device. "sound-channels", "sound-rate", "sound-mixahead".
SoundDriver* snd_open();
// The readback driver: mixes a block of `block_samples` on each snd_readback.
SoundDriver* snd_open_readback(int rate, int block_samples);
void snd_close(SoundDriver* d);
int snd_commit(SoundDriver* d);
// One mixed block of 16-bit samples (readback driver), else null.
const int16_t* snd_readback(SoundDriver* d);
int snd_block_samples(const SoundDriver* d);

// A voice of `length` bytes at `rate` samples per second (0: the driver's rate).
SoundVoice* snd_create(SoundDriver* d, int length, const uint8_t* data, int rate);
SoundVoice* snd_duplicate(SoundVoice* v);
void snd_free(SoundVoice* v);
void snd_play(SoundVoice* v);
void snd_stop(SoundVoice* v);
void snd_set_rate(SoundVoice* v, int rate);
void snd_set_volume(SoundVoice* v, int volume);  // 0..0x7FFF
void snd_set_pan(SoundVoice* v, int pan);        // -0x8000 left .. 0x7FFF right
void snd_set_loop(SoundVoice* v, int loop);
int snd_position(SoundVoice* v);                  // bytes from the start
// Writes into the voice's samples at `position`, wrapping at its end.
void snd_write(SoundVoice* v, int length, const uint8_t* data, int position);

// The device driver's figures from the options, as it opens with them.
struct DeviceAudioPlan {
    int rate = 22050;
    int channels_budget = 16;  // channel nodes mixed at most
    int fragment_samples = 344;
    int mixahead_fragments = 8;
};
DeviceAudioPlan device_audio_plan();

// ---------------------------------------------------------------------------
// Engine sound

enum {
    ENGINE_RING = 32768,
    ENGINE_RATE = 44100,
    ENGINE_TAPS = 16,
    ENGINE_VOICES = 4,
    ENGINE_LIST_MAX = 100,
    ENGINE_SOUND_SLOTS = 160,  // one per rider slot
};

// One table cell: a recording of `cycles` engine cycles at the row's speed
// and the column's load, with an optional order to play them in.
struct SoundCell {
    const std::vector<float>* sample = nullptr;  // shared through the recording cache
    int length = 0;
    int cycles = 1;
    std::vector<int> remap;
    float rpm = 0;
    float load = 0;
};

// Rows of engine speeds by columns of loads; loaded once per path, kept to exit.
struct SoundTable {
    std::string name;
    std::vector<float> speeds, loads;
    std::vector<SoundCell> cells;  // row-major: cells[row * loads.size() + column]
    const SoundCell& cell(int row, int column) const { return cells[size_t(row) * loads.size() + size_t(column)]; }
};

// A bike's sound description: the built-in one of its class, then its ".braap".
struct EngineSoundDesc {
    const SoundTable* table = nullptr;
    float firings_per_rev = 0.5f;
    float low_torque = -2.5f, high_torque = 2.5f;
    float min_rpm = 1000;
    int pipe_delay[ENGINE_TAPS] = {};   // ring offset: 32768 - delay
    float pipe_gain[ENGINE_TAPS] = {};
    float bias[ENGINE_LIST_MAX] = {0};
    int bias_count = 1;
    float scale[ENGINE_LIST_MAX] = {1};
    int scale_count = 1;
};

// One firing's recorded cycle being played: sample positions in 1/1024.
struct EngineVoice {
    const SoundCell* cell = nullptr;
    float weight = 0;
    int64_t position = 0;
    int64_t increment = 0;
};

// A bike's engine voice; one per rider slot, owned here, made with the bike
// (engine_sound_init) and released with it (engine_sound_free).
struct EngineSound {
    SoundVoice* stream = nullptr;  // null: not playing (no driver)
    EngineSoundDesc desc;
    float ring[ENGINE_RING] = {};
    int write = 11025;
    uint32_t phase = 0;       // one firing = 2^24
    double frequency = 10;    // firings per second
    double rpm_prev = 1000;
    uint32_t firings = 0;
    EngineVoice voices[ENGINE_VOICES];
    float output_gain = 1;    // 0 mutes a replayed rider whose record was bad
    std::string engine_class; // for the pipe's defaults
};

// What the engine voice is fed each frame.
struct EngineFrame {
    double rpm = 0;
    double torque = 0;
    double position[3] = {0, 0, 0};
    double velocity[3] = {0, 0, 0};
    float gain = 0;
};

// Where the sound is heard from; the game sets it from the camera drawn,
// gr_race from the bike it listens to. `right` is the listener's x axis.
struct SoundListener {
    double position[3] = {0, 0, 0};
    double velocity[3] = {0, 0, 0};
    double right[3] = {1, 0, 0};
};
extern SoundListener sound_listener;

// The voice of a rider slot (0..159), or null.
EngineSound* engine_sound_slot(int slot);
// Makes the voice of `bike`'s slot when a driver is open: the description of
// its class, then the ".braap" found beside `bike_graphics` (the slot's
// "Bike Graphics" texture, null for the model's own), then its stream.
void engine_sound_init(Bike* bike, const char* bike_graphics);
void engine_sound_init(EngineSound* sound, const char* engine_class, const char* bike_graphics);
// The voice's stream on `driver`: silence, looping, volume 0, playing.
void engine_sound_start(EngineSound* sound, SoundDriver* driver);
void engine_sound_free(Bike* bike);
void engine_sound_free(EngineSound* sound);
// Every slot's voice (before the driver closes).
void engine_sound_free_all();
// Once per frame for every slot with a stream: synthesise ahead of playback
// and place the voice for the listener.
void engine_sound_update(Bike* bike, EngineSound* sound, float gain);
void engine_sound_step(EngineSound* sound, const EngineFrame& frame);
// A replayed rider's voice on or off (a record that could not be read mutes it).
void engine_sound_set_active(int slot, bool active);
// The "pipe" console command: up to five values for `sound`'s pipe, the rest
// from the class's defaults; false when nothing could be read.
bool engine_sound_set_pipe(EngineSound* sound, const char* args);

// Pieces of the synthesis, for tests and tools.
void engine_sound_builtin(const char* engine_class, EngineSoundDesc* desc);
void engine_sound_pipe(EngineSoundDesc* desc, double length, double spread, double gain, int first, int last);
// Reads a ".braap" into `desc` (reset pipe first); false when it can't be opened.
bool engine_sound_read_braap(const char* name, EngineSoundDesc* desc);
// The ".braap" names tried for a texture, in order.
std::vector<std::string> engine_sound_braap_names(const char* texture);
// A sound table by path (loaded once, kept); null with the message printed.
const SoundTable* sound_table_load(const char* path);
const SoundTable* sound_table_builtin(const char* name);
// The per-sample synthesis of `count` samples into the ring at `rpm` and `load`.
void engine_sound_synthesise(EngineSound* sound, double rpm, double load, int count);

}  // namespace gr
