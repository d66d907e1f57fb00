// The sound drivers: the audio device, fed fragments of mixed 8-bit output
// from the device's own thread, and the readback driver, which mixes one
// block of 16-bit samples whenever the caller asks (for "--record-audio").
// Both use the software mixer; the snd_ calls go through the driver's table.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "data/data.h"
#include "sound/sound_local.h"

namespace gr {

// The platform's audio hooks. device_open needs `open` and `name` to be set. commit_ok calls
// `alive` only when it is set.
AudioDeviceHooks audio_device;
SoundDriver* sound_driver = nullptr;

namespace {

// Mix buffers of `samples` per channel; false (logged by the caller) when
// they can't be had.
bool alloc_mix(SoundDriver* d, int samples) {
    // mix_samples is set before any allocation. On a failed allocation, the buffers already made
    // stay in d->mix, so the caller must pass the driver to free_driver. The buffers come zeroed
    // from tracked_calloc.
    d->mix_samples = samples;
    for (int c = 0; c < d->channels; c++) {
        d->mix[c] = static_cast<int32_t*>(tracked_calloc(size_t(samples), sizeof(int32_t)));
        if (!d->mix[c]) return false;
    }
    return true;
}

// Voices are unlisted from the mixer before the buffers it mixes into are freed. Every mix slot is
// reset to null as it goes. A null driver does nothing.
void free_driver(SoundDriver* d) {
    if (!d) return;
    mixer_unlist_all(d);
    for (int32_t*& m : d->mix) tracked_free(m), m = nullptr;
    tracked_free(d->block);
    tracked_free(d->fragment);
    delete d;
}

// The audio thread's notes as log lines, on the calling (main) thread.
void log_thread_notes(SoundDriver* d) {
    // The notes are copied out and the counters cleared under the mixer lock, so each note is
    // logged once. Logging happens after unlocking, so the audio thread never waits on log_printf.
    ThreadNote notes[THREAD_NOTES];
    mixer_lock(d);
    const int n = d->note_count;
    const int dropped = d->notes_dropped;
    std::copy(d->notes, d->notes + n, notes);
    d->note_count = d->notes_dropped = 0;
    mixer_unlock(d);
    for (int i = 0; i < n; i++) {
        switch (notes[i].kind) {
        case NOTE_BEGIN: log_printf("Audio thread begin\n"); break;
        case NOTE_TIMEOUT: log_printf("Audio thread: Timeout on fragment %d\n", int(notes[i].value)); break;
        }
    }
    if (dropped) log_printf("Audio thread: %d more notes dropped\n", dropped);
}

// Both drivers use this commit and it always returns 1. Thread notes exist only for a driver with
// a device, so the readback driver skips them. device_lost_logged keeps the lost-device line to a
// single report.
int commit_ok(SoundDriver* d) {
    if (d->device) log_thread_notes(d);
    // A device that went away leaves the game silent, said once.
    if (d->device && audio_device.alive && !audio_device.alive(d->device) && !d->device_lost_logged) {
        log_printf("Audio device lost; continuing without sound\n");
        d->device_lost_logged = true;
    }
    return 1;
}

// Stubs for the table slots a driver does not serve: the device cannot read back and the readback
// driver cannot open a device.
const int16_t* no_readback(SoundDriver*) { return nullptr; }
SoundDriver* no_open() { return nullptr; }
SoundDriver* no_open_readback(int, int) { return nullptr; }

// ---------------------------------------------------------------------------
// Readback

const int16_t* readback_block(SoundDriver* d) {
    // The readback driver is mono, so only mix[0] is mixed. Each 8-bit-range sample is scaled by
    // 256. Values beyond ±126 saturate at ±0x7F00: for example 100 gives 25600, while 200 gives
    // 32512.
    const int n = d->mix_samples;
    mixer_mix(d, n);
    const int32_t* m = d->mix[0];
    for (int i = 0; i < n; i++) {
        const int32_t v = m[i];
        d->block[i] = v < -126 ? int16_t(-0x7F00) : v > 126 ? int16_t(0x7F00) : int16_t(v * 256);
    }
    return d->block;
}

void readback_close(SoundDriver* d) { free_driver(d); }

SoundDriver* readback_open(int rate, int block_samples);

// The slots are, in order: open, open_readback, close, commit, readback, then the voice
// operations, all of them the software mixer's.
const SoundDriverOps readback_ops = {
    no_open,        readback_open,  readback_close, commit_ok,     readback_block,   mixer_create,
    mixer_duplicate, mixer_free,    mixer_play,     mixer_stop,    mixer_set_rate,   mixer_set_volume,
    mixer_set_pan,  mixer_set_loop, mixer_position, mixer_write,
};

// Non-positive arguments are rejected before anything is allocated. The block and the mix buffer
// are both block_samples long, which is what snd_block_samples later reports. The voice budget
// comes from "sound-channels" (default 16) and is kept at least 0.
SoundDriver* readback_open(int rate, int block_samples) {
    log_printf("Opening readback audio...\n");
    if (rate <= 0 || block_samples <= 0) return nullptr;
    auto* d = new SoundDriver;
    d->ops = &readback_ops;
    d->rate = rate;
    d->channels = 1;
    d->budget = std::max(0, plix_option_int("sound-channels", 16));
    d->block = static_cast<int16_t*>(tracked_calloc(size_t(block_samples), sizeof(int16_t)));
    if (!alloc_mix(d, block_samples) || !d->block) {
        log_printf("Malloc failed\n");
        free_driver(d);
        return nullptr;
    }
    log_printf("Audio opened!\n");
    return d;
}

// ---------------------------------------------------------------------------
// Device

void device_close(SoundDriver* d);
SoundDriver* device_open();

// Same layout as readback_ops, with the device's open and close and the stubs where a device
// driver has nothing to offer.
const SoundDriverOps device_ops = {
    device_open,    no_open_readback, device_close,   commit_ok,     no_readback,      mixer_create,
    mixer_duplicate, mixer_free,      mixer_play,     mixer_stop,    mixer_set_rate,   mixer_set_volume,
    mixer_set_pan,  mixer_set_loop,   mixer_position, mixer_write,
};

// One fragment mixed and turned into unsigned bytes (interleaved for stereo).
void mix_fragment(SoundDriver* d) {
    // Output frames are interleaved: frame i's channels are written one after another. Each sample
    // is clamped to -128..127 and offset by 128, so a silent mix value of 0 becomes byte 128.
    // Resetting fragment_used makes device_fill copy from the fragment's start. fragments_mixed
    // feeds the timeout notes.
    const int n = d->plan.fragment_samples;
    mixer_mix(d, n);
    uint8_t* out = d->fragment;
    for (int i = 0; i < n; i++)
        for (int c = 0; c < d->channels; c++) *out++ = uint8_t(std::clamp(d->mix[c][i], -128, 127) + 128);
    d->fragment_used = 0;
    d->fragments_mixed++;
}

SoundDriver* device_open() {
    log_printf("Opening waveOut audio...\n");
    char name[256] = {};
    // Without the open and name hooks, or when no name can be had, there is no device and so no
    // driver.
    if (!audio_device.open || !audio_device.name || !audio_device.name(name, sizeof name)) {
        log_printf("No audio device\n");
        return nullptr;
    }
    log_printf("Found a %s\n", name);
    auto* d = new SoundDriver;
    d->ops = &device_ops;
    d->plan = device_audio_plan();
    d->rate = d->plan.rate;
    d->budget = d->plan.channels_budget;
    log_printf("Waveout rate: %d\n", d->plan.rate);
    log_printf("Waveout channels: %d\n", d->plan.channels_budget);
    log_printf("Waveout mixahead: %d\n", d->plan.mixahead_fragments * 1000 / SOUND_FRAGMENTS_PER_SECOND);
    // The device's buffer holds the fragments queued ahead.
    const int frames = d->plan.fragment_samples * d->plan.mixahead_fragments;
    // Stereo is requested, and the mix buffers and the fragment (fragment_samples × 2 bytes) are
    // sized for it. A device that grants mono therefore still fits.
    int channels = 2;
    d->channels = 2;  // the mix buffers are made before the callback can run
    if (!alloc_mix(d, d->plan.fragment_samples) ||
        !(d->fragment = static_cast<uint8_t*>(tracked_calloc(size_t(d->plan.fragment_samples), 2)))) {
        log_printf("malloc() failed\n");
        free_driver(d);
        return nullptr;
    }
    // While fragment_bytes is 0, device_fill writes silence. This covers a callback that runs
    // before the setup below is finished.
    d->fragment_bytes = 0;  // nothing mixed yet
    void* dev = audio_device.open(d->plan.rate, 2, frames, device_fill, d, &channels);
    if (!dev) {
        log_printf("Can't open waveOut\n");
        free_driver(d);
        return nullptr;
    }
    // The fields are set under the device lock so the callback sees them all at once.
    // fragment_used equal to fragment_bytes marks the fragment as spent, so the first fill mixes a
    // fresh one.
    audio_device.lock(dev);
    d->device = dev;
    d->channels = channels == 2 ? 2 : 1;
    d->fragment_bytes = d->plan.fragment_samples * d->channels;
    d->fragment_used = d->fragment_bytes;
    audio_device.unlock(dev);
    log_printf("Audio opened!\n");
    return d;
}

void device_close(SoundDriver* d) {
    log_printf("Closing audio\n");
    // Closing the device ends its thread before the buffers go.
    if (d->device) audio_device.close(d->device);
    d->device = nullptr;
    // The thread is gone: what it noted last, then its end.
    log_thread_notes(d);
    if (d->thread_began) log_printf("Audio thread end\n");
    free_driver(d);
}

}  // namespace

namespace {

// On the audio thread, device lock held: nothing here allocates or blocks.
void note_thread(SoundDriver* d, ThreadNoteKind kind, int64_t value) {
    // The notes array has a fixed size, so noting never allocates on the audio thread. Notes
    // beyond THREAD_NOTES are only counted.
    if (d->note_count < THREAD_NOTES) d->notes[d->note_count++] = ThreadNote{kind, value};
    else d->notes_dropped++;
}

// The first fill says the thread began; a fill long after the one before
// says the device stalled, with the count of fragments mixed so far.
void watch_fill(SoundDriver* d) {
    // Uses steady-clock milliseconds. The first call notes the thread's start. A later call more
    // than DEVICE_STALL_MS after the previous one notes a timeout, tagged with the number of
    // fragments mixed so far.
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    if (!d->thread_began) {
        d->thread_began = true;
        note_thread(d, NOTE_BEGIN, 0);
    } else if (now - d->last_fill_ms > DEVICE_STALL_MS) {
        note_thread(d, NOTE_TIMEOUT, d->fragments_mixed);
    }
    d->last_fill_ms = now;
}

}  // namespace

// The device's callback on its own thread. It serves `bytes` from the current fragment and mixes
// another each time one is used up. One request can span several fragments or take only part of
// one. Leftover fragment bytes carry over to the next call.
void device_fill(void* user, uint8_t* out, int bytes) {
    auto* d = static_cast<SoundDriver*>(user);
    watch_fill(d);
    while (bytes > 0) {
        if (d->fragment_bytes == 0) {
            memset(out, 128, size_t(bytes));
            return;
        }
        if (d->fragment_used >= d->fragment_bytes) mix_fragment(d);
        const int run = std::min(bytes, d->fragment_bytes - d->fragment_used);
        memcpy(out, d->fragment + d->fragment_used, size_t(run));
        d->fragment_used += run;
        out += run;
        bytes -= run;
    }
}

// The rate is clamped to 1000..192000, and a fragment is rate / SOUND_FRAGMENTS_PER_SECOND
// samples, at least 1. The mixahead milliseconds become whole fragments, computed in 64 bits and
// clamped to 1..SOUND_MAX_MIXAHEAD.
DeviceAudioPlan device_audio_plan() {
    DeviceAudioPlan p;
    p.channels_budget = std::max(0, plix_option_int("sound-channels", 16));
    p.rate = std::clamp(plix_option_int("sound-rate", 22050), 1000, 192000);
    p.fragment_samples = std::max(1, p.rate / SOUND_FRAGMENTS_PER_SECOND);
    const int mixahead_ms = plix_option_int("sound-mixahead", 125);
    p.mixahead_fragments =
        std::clamp(int(int64_t(mixahead_ms) * SOUND_FRAGMENTS_PER_SECOND / 1000), 1, int(SOUND_MAX_MIXAHEAD));
    return p;
}

SoundDriver* snd_open() {
    // A device is opened unless both "dsnd" and "waveout" are turned off; either option left on is
    // enough.
    if (!plix_option_bool("dsnd", true) && !plix_option_bool("waveout", true)) return nullptr;
    return device_ops.open();
}

SoundDriver* snd_open_readback(int rate, int block_samples) { return readback_ops.open_readback(rate, block_samples); }

// Closing goes through the driver's own table, so each driver releases what it opened.
void snd_close(SoundDriver* d) {
    if (!d) {
        log_printf("Can't close audio, not open\n");
        return;
    }
    d->ops->close(d);
}

// The driver calls give 0 or null for a null driver.
int snd_commit(SoundDriver* d) { return d ? d->ops->commit(d) : 0; }
const int16_t* snd_readback(SoundDriver* d) { return d ? d->ops->readback(d) : nullptr; }
// Only a driver with a block, which here is the readback driver, reports a nonzero block size.
int snd_block_samples(const SoundDriver* d) { return d && d->block ? d->mix_samples : 0; }

// Voice calls dispatch through the table of the voice's own driver. A null voice does nothing and
// gives 0 or null.
SoundVoice* snd_create(SoundDriver* d, int length, const uint8_t* data, int rate) {
    return d ? d->ops->create(d, length, data, rate) : nullptr;
}
SoundVoice* snd_duplicate(SoundVoice* v) { return v ? v->driver->ops->duplicate(v) : nullptr; }
void snd_free(SoundVoice* v) {
    if (v) v->driver->ops->free(v);
}
void snd_play(SoundVoice* v) {
    if (v) v->driver->ops->play(v);
}
void snd_stop(SoundVoice* v) {
    if (v) v->driver->ops->stop(v);
}
void snd_set_rate(SoundVoice* v, int rate) {
    if (v) v->driver->ops->set_rate(v, rate);
}
void snd_set_volume(SoundVoice* v, int volume) {
    if (v) v->driver->ops->set_volume(v, volume);
}
void snd_set_pan(SoundVoice* v, int pan) {
    if (v) v->driver->ops->set_pan(v, pan);
}
void snd_set_loop(SoundVoice* v, int loop) {
    if (v) v->driver->ops->set_loop(v, loop);
}
int snd_position(SoundVoice* v) { return v ? v->driver->ops->position(v) : 0; }
void snd_write(SoundVoice* v, int length, const uint8_t* data, int position) {
    if (v) v->driver->ops->write(v, length, data, position);
}

}  // namespace gr
