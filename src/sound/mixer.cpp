// The software mixer: voices of 8-bit samples stepped in 31-bit fixed point,
// added through level tables instead of multiplications, 32 lists per output
// channel by level so that a budget of channel nodes goes to the loudest
// first, and level changes held back to a zero crossing so they do not click.
#include <algorithm>
#include <cstring>

#include "data/data.h"
#include "sound/sound_local.h"

namespace gr {

namespace {

struct LevelTables {
    int16_t t[SOUND_LEVELS][256];
    LevelTables() {
        memset(t, 0, sizeof t);
        // Level v scales a sample by about v / 32: a counter that steps up
        // each time an accumulator growing by v passes 31.
        for (int v = 1; v < SOUND_LEVELS; v++) {
            int count = 0, acc = 0;
            for (int j = 0; j < 128; j++) {
                t[v][128 + j] = int16_t(count);
                t[v][128 - j] = int16_t(-count);
                acc += v;
                if (acc > 31) {
                    count++;
                    acc -= 32;
                }
            }
            t[v][0] = int16_t(-count);
        }
    }
};

int sign_of(uint8_t b) { return b > 128 ? 1 : b < 128 ? -1 : 0; }

void list_remove(SoundDriver* d, int channel, MixNode* node) {
    if (!node->listed) return;
    MixNode** p = &d->lists[channel][node->level];
    while (*p && *p != node) p = &(*p)->next;
    if (*p) *p = node->next;
    node->next = nullptr;
    node->listed = false;
}

// Appends, so that voices of one level are mixed in the order they started.
void list_add(SoundDriver* d, int channel, MixNode* node) {
    MixNode** p = &d->lists[channel][node->level];
    while (*p) p = &(*p)->next;
    *p = node;
    node->next = nullptr;
    node->listed = true;
}

// The levels of a voice's volume and pan, moving listed nodes to their lists.
void voice_levels(SoundVoice* v) {
    SoundDriver* d = v->driver;
    const int64_t vol = v->volume, pan = v->pan;
    const int level[2] = {int(((0x7FFF - pan) * vol) >> 26), int((vol * (pan + 0x8000)) >> 26)};
    for (int c = 0; c < d->channels; c++) {
        MixNode* n = &v->node[c];
        const int l = std::clamp(level[c], 0, SOUND_LEVELS - 1);
        if (l == n->level) continue;
        const bool was = n->listed;
        list_remove(d, c, n);
        n->level = l;
        if (was) list_add(d, c, n);
    }
}

uint64_t step_of(const SoundVoice* v) { return (uint64_t(unsigned(v->rate)) << 31) / unsigned(v->output_rate); }

// Moves a position on by `advance` (1/2^31 samples), a looping voice
// wrapping at `len`; false when a one-shot voice ran off its end.
inline bool advance_position(int64_t* at, uint64_t* frac, uint64_t advance, int64_t len, bool loop) {
    *frac += advance;
    *at += int64_t(*frac >> 31);
    *frac &= 0x7FFFFFFF;
    if (*at < len) return true;
    if (!loop) return false;
    *at %= len;
    return true;
}

// Position after `n` samples without mixing; false when a one-shot voice ran out.
bool node_skip(MixNode* node, int n) {
    SoundVoice* v = node->voice;
    int64_t at = node->sample;
    uint64_t frac = node->fraction;
    const bool running =
        advance_position(&at, &frac, step_of(v) * uint64_t(n), v->buffer->length, v->flags & VOICE_LOOP);
    node->sample = at;
    node->fraction = uint32_t(frac);
    // What was applied while silent is silence.
    node->applied = 0;
    return running;
}

// Adds `n` samples of a node at its level; false when a one-shot voice ran out.
bool node_mix(MixNode* node, int32_t* out, int n) {
    SoundVoice* v = node->voice;
    const uint8_t* bytes = v->buffer->bytes;
    const int64_t len = v->buffer->length;
    const uint64_t step = step_of(v);
    int64_t at = node->sample;
    uint64_t frac = node->fraction;
    int last = sign_of(bytes[at > 0 ? at - 1 : len - 1]);
    const int16_t* table = mixer_level_table(node->applied);
    const bool loop = v->flags & VOICE_LOOP;
    bool running = true;
    int i = 0;
    // The old level holds until the waveform crosses zero.
    for (; i < n && node->applied != node->level; i++) {
        const uint8_t b = bytes[at];
        const int s = sign_of(b);
        if (s == 0 || s != last) {
            node->applied = node->level;
            table = mixer_level_table(node->applied);
        }
        last = s;
        out[i] += table[b];
        running = advance_position(&at, &frac, step, len, loop);
        if (!running) break;
    }
    // Then the plain loop at one level.
    for (; running && i < n; i++) {
        out[i] += table[bytes[at]];
        running = advance_position(&at, &frac, step, len, loop);
    }
    node->sample = at;
    node->fraction = uint32_t(frac);
    return running;
}

void restart_node(MixNode* node) {
    node->sample = 0;
    node->fraction = 0;
}

}  // namespace

const int16_t* mixer_level_table(int level) {
    static const LevelTables tables;
    return tables.t[std::clamp(level, 0, SOUND_LEVELS - 1)];
}

void mixer_lock(SoundDriver* d) {
    if (d && d->device && audio_device.lock) audio_device.lock(d->device);
}

void mixer_unlock(SoundDriver* d) {
    if (d && d->device && audio_device.unlock) audio_device.unlock(d->device);
}

void mixer_mix(SoundDriver* d, int n) {
    n = std::clamp(n, 0, d->mix_samples);
    for (int c = 0; c < d->channels; c++) memset(d->mix[c], 0, sizeof(int32_t) * size_t(n));
    int budget = d->budget;
    // Restarted voices begin again from their first sample.
    for (int l = 0; l < SOUND_LEVELS; l++)
        for (MixNode* node = d->lists[0][l]; node; node = node->next)
            if (node->voice->flags & VOICE_RESTART)
                for (int c = 0; c < d->channels; c++) restart_node(&node->voice->node[c]);
    // Loudest first: at each level the left and right lists take turns.
    for (int l = SOUND_LEVELS - 1; l >= 0; l--) {
        MixNode* next[2] = {d->lists[0][l], d->channels > 1 ? d->lists[1][l] : nullptr};
        while (next[0] || next[1]) {
            for (int c = 0; c < 2; c++) {
                MixNode* node = next[c];
                if (!node) continue;
                next[c] = node->next;
                bool running;
                if (l >= 1 && budget > 0) {
                    budget--;
                    running = node_mix(node, d->mix[c], n);
                } else {
                    running = node_skip(node, n);
                }
                if (!running && c == 0) node->voice->flags |= VOICE_FINISHED;
            }
        }
    }
    // The right node follows the left; finished voices leave the lists.
    for (int l = 0; l < SOUND_LEVELS; l++) {
        MixNode* node = d->lists[0][l];
        while (node) {
            MixNode* following = node->next;
            SoundVoice* v = node->voice;
            if (d->channels > 1) {
                v->node[1].sample = v->node[0].sample;
                v->node[1].fraction = v->node[0].fraction;
            }
            v->flags &= ~VOICE_RESTART;
            if (v->flags & VOICE_FINISHED) {
                for (int c = 0; c < d->channels; c++) list_remove(d, c, &v->node[c]);
                v->flags &= ~VOICE_PLAYING;
            }
            node = following;
        }
    }
}

SoundVoice* mixer_create(SoundDriver* d, int length, const uint8_t* data, int rate) {
    if (!d || length <= 0) return nullptr;
    if (rate < 0) rate = 0;
    int64_t out_len = rate ? int64_t(length) * d->rate / rate : length;
    if (out_len <= 0 || out_len > (int64_t(1) << 30)) return nullptr;
    auto* buffer = static_cast<SoundBuffer*>(tracked_calloc(1, sizeof(SoundBuffer)));
    auto* bytes = static_cast<uint8_t*>(tracked_malloc(size_t(out_len)));
    if (!buffer || !bytes) {
        tracked_free(buffer);
        tracked_free(bytes);
        fatal_out_of_memory();
    }
    // The nearest earlier source sample for each output sample.
    for (int64_t i = 0; i < out_len; i++) {
        const int64_t src = rate ? i * rate / d->rate : i;
        bytes[i] = data ? data[std::min<int64_t>(src, length - 1)] : 128;
    }
    buffer->count = 1;
    buffer->length = int(out_len);
    buffer->bytes = bytes;
    auto* v = new SoundVoice;
    v->driver = d;
    v->buffer = buffer;
    v->rate = d->rate;
    v->output_rate = d->rate;
    v->volume = SOUND_VOLUME_MAX;
    v->pan = d->channels > 1 ? 0 : -0x8000;
    v->flags = d->channels > 1 ? uint32_t(VOICE_STEREO) : 0u;
    for (MixNode& n : v->node) n.voice = v;
    mixer_lock(d);
    voice_levels(v);
    mixer_unlock(d);
    return v;
}

SoundVoice* mixer_duplicate(SoundVoice* v) {
    if (!v) return nullptr;
    mixer_lock(v->driver);
    auto* copy = new SoundVoice(*v);
    copy->buffer->count++;
    copy->flags &= ~(VOICE_PLAYING | VOICE_RESTART | VOICE_FINISHED);
    for (MixNode& n : copy->node) {
        n = MixNode{};
        n.voice = copy;
    }
    voice_levels(copy);
    mixer_unlock(v->driver);
    return copy;
}

void mixer_free(SoundVoice* v) {
    if (!v) return;
    SoundDriver* d = v->driver;
    mixer_lock(d);
    for (int c = 0; c < d->channels; c++) list_remove(d, c, &v->node[c]);
    if (--v->buffer->count == 0) {
        tracked_free(v->buffer->bytes);
        tracked_free(v->buffer);
    }
    mixer_unlock(d);
    delete v;
}

void mixer_play(SoundVoice* v) {
    SoundDriver* d = v->driver;
    mixer_lock(d);
    v->flags = (v->flags | VOICE_RESTART | VOICE_PLAYING) & ~VOICE_FINISHED;
    for (int c = 0; c < d->channels; c++)
        if (!v->node[c].listed) list_add(d, c, &v->node[c]);
    mixer_unlock(d);
}

void mixer_stop(SoundVoice* v) {
    mixer_lock(v->driver);
    if (v->flags & VOICE_PLAYING) v->flags |= VOICE_FINISHED;
    mixer_unlock(v->driver);
}

void mixer_set_rate(SoundVoice* v, int rate) {
    mixer_lock(v->driver);
    v->rate = std::max(rate, 1);
    mixer_unlock(v->driver);
}

void mixer_set_volume(SoundVoice* v, int volume) {
    mixer_lock(v->driver);
    v->volume = std::clamp(volume, 0, int(SOUND_VOLUME_MAX));
    voice_levels(v);
    mixer_unlock(v->driver);
}

void mixer_set_pan(SoundVoice* v, int pan) {
    mixer_lock(v->driver);
    // Mono output hears everything on the one (left) channel at full level.
    v->pan = (v->flags & VOICE_STEREO) ? std::clamp(pan, -0x8000, 0x7FFF) : -0x8000;
    voice_levels(v);
    mixer_unlock(v->driver);
}

void mixer_set_loop(SoundVoice* v, int loop) {
    mixer_lock(v->driver);
    if (loop) v->flags |= VOICE_LOOP;
    else v->flags &= ~VOICE_LOOP;
    mixer_unlock(v->driver);
}

int mixer_position(SoundVoice* v) {
    mixer_lock(v->driver);
    const int p = (v->flags & VOICE_PLAYING) ? int(v->node[0].sample) : 0;
    mixer_unlock(v->driver);
    return p;
}

void mixer_write(SoundVoice* v, int length, const uint8_t* data, int position) {
    if (!v || !data || length <= 0) return;
    mixer_lock(v->driver);
    const int c = v->buffer->length;
    // More than the buffer holds: only the last c bytes land.
    if (length > c) {
        data += length - c;
        position = int((int64_t(position) + length - c) % c);
        length = c;
    }
    int at = int(((int64_t(position) % c) + c) % c);
    while (length > 0) {
        const int run = std::min(length, c - at);
        memcpy(v->buffer->bytes + at, data, size_t(run));
        data += run;
        length -= run;
        at = 0;
    }
    mixer_unlock(v->driver);
}

void mixer_unlist_all(SoundDriver* d) {
    for (int c = 0; c < 2; c++)
        for (int l = 0; l < SOUND_LEVELS; l++) {
            while (MixNode* n = d->lists[c][l]) list_remove(d, c, n);
        }
}

}  // namespace gr
