// Each bike's engine voice: every firing starts the next recorded cycle of the
// four table cells nearest the engine's speed and load, stretched to one
// firing period; the sum feeds back through the pipe's taps into a ring that
// stays a tenth of a second ahead of playback. The voice is then placed for
// the listener: distance, pan and Doppler.
#include <algorithm>
#include <cmath>
#include <memory>

#include <ode/ode.h>

#include "bike/bike.h"
#include "data/data.h"
#include "sound/sound.h"

namespace gr {

SoundListener sound_listener;

namespace {

constexpr double SPEED_OF_SOUND = 1140.63;
// Phase units per firing: the phase grows by phase_increment each sample, and a firing happens
// each time it passes this.
constexpr uint32_t FIRING = 1u << 24;
constexpr int WRITE_AHEAD = 4410;     // samples kept ahead of playback
constexpr int MAX_BLOCK = 8820;       // samples made per call at most
constexpr double RATE = ENGINE_RATE;
constexpr double MAX_FREQUENCY = RATE;  // one firing per sample

std::unique_ptr<EngineSound> slots[ENGINE_SOUND_SLOTS];

// Firings per sample in 2^24 units; a frequency equal to RATE gives exactly FIRING, one firing
// each sample.
uint32_t phase_increment(double frequency) { return uint32_t(std::rint(frequency / RATE * FIRING)); }

// How many leading entries of `axis` are not above `v`, as the two
// neighbours and the blend between them.
void neighbours(const std::vector<float>& axis, double v, int* lo, int* hi, double* blend) {
    // E.g. axis {1000, 3000, 5000}: v = 2000 gives lo 0, hi 1, blend 0.5; v = 500 or 6000 gives lo
    // = hi at that end, blend 1.
    const int count = int(axis.size());
    int i = 0;
    while (i < count && axis[size_t(i)] <= v) i++;
    *lo = std::clamp(i - 1, 0, count - 1);
    *hi = std::clamp(i, 0, count - 1);
    if (*lo == *hi) {
        *blend = 1;
        return;
    }
    const double b = (v - axis[size_t(*lo)]) / (axis[size_t(*hi)] - axis[size_t(*lo)]);
    *blend = std::isfinite(b) ? std::clamp(b, 0.0, 1.0) : 1.0;
}

// A firing: the engine speed it fires at, the next period, and the cycles
// the four voices play through it.
void fire(EngineSound* s, double rpm_now, double load, double along) {
    const EngineSoundDesc& d = s->desc;
    const uint32_t n = s->firings;
    // The rpm is interpolated from the last step's value by how far through the block the firing
    // falls, offset by a bias entry and multiplied by a scale entry, both picked by firing count.
    double rpm = d.scale[n % uint32_t(d.scale_count)] *
                 (d.bias[n % uint32_t(d.bias_count)] + s->rpm_prev + along * (rpm_now - s->rpm_prev));
    if (!std::isfinite(rpm) || rpm < d.min_rpm) rpm = d.min_rpm;
    const SoundTable* t = d.table;
    int F, G, I, J;
    double u, w;
    neighbours(t->speeds, rpm, &F, &G, &u);
    neighbours(t->loads, load, &I, &J, &w);
    // Subtracting rather than zeroing keeps the overshoot, so firings stay evenly spaced.
    s->phase -= FIRING;
    s->firings = n + 1;
    double f = std::max(5.0, rpm * d.firings_per_rev / 60);
    if (!std::isfinite(f) || f > MAX_FREQUENCY) f = std::isfinite(f) ? MAX_FREQUENCY : 5.0;
    s->frequency = f;
    // The four corner cells around (rpm, load), bilinearly weighted; the weights sum to 1.
    const SoundCell* cells[4] = {&t->cell(F, I), &t->cell(G, I), &t->cell(F, J), &t->cell(G, J)};
    const double weights[4] = {(1 - u) * (1 - w), u * (1 - w), (1 - u) * w, u * w};
    const uint32_t c0 = s->firings;
    for (int i = 0; i < ENGINE_VOICES; i++) {
        const SoundCell* cell = cells[i];
        EngineVoice& v = s->voices[i];
        uint32_t c = c0;
        // A remap list picks which recorded cycle this firing plays; without one the firing count
        // does.
        if (!cell->remap.empty()) c = uint32_t(cell->remap[c0 % cell->remap.size()]);
        const double per_cycle = double(cell->length) / cell->cycles;
        v.cell = cell;
        v.weight = float(weights[i]);
        v.position = int64_t(per_cycle * (c % uint32_t(cell->cycles))) * 1024;
        // One recorded cycle per firing period, in 10 fractional bits: with 1024 samples per cycle
        // and f = RATE / 100, the step is 10.24 samples, 10485 in fixed point.
        v.increment = int64_t(f / RATE * per_cycle * 1024);
    }
}

}  // namespace

// Writes count samples into the ring from s->write; rpm_now and load feed every firing met on the
// way.
void engine_sound_synthesise(EngineSound* s, double rpm_now, double load, int count) {
    const EngineSoundDesc& d = s->desc;
    uint32_t inc = phase_increment(s->frequency);
    int w = s->write;
    for (int k = 0; k < count; k++) {
        // The pipe: feedback from what was played a delay ago.
        float sum = 0;
        // Index w plus pipe_delay, masked, is w minus the tap's delay.
        for (int i = 0; i < ENGINE_TAPS; i++) sum += d.pipe_gain[i] * s->ring[(w + d.pipe_delay[i]) & (ENGINE_RING - 1)];
        for (EngineVoice& v : s->voices) {
            // A voice past its recording (rounding at a speed change) is silent.
            if (v.cell) {
                const int64_t at = v.position >> 10;
                // Fractional bits are dropped: there is no interpolation between recorded samples.
                if (at < v.cell->length) sum += v.weight * (*v.cell->sample)[size_t(at)];
            }
            v.position += v.increment;
        }
        s->ring[w] = std::clamp(sum, -16.0f, 16.0f);
        s->phase += inc;
        if (s->phase >= FIRING) {
            fire(s, rpm_now, load, double(k) / count);
            inc = phase_increment(s->frequency);
        }
        w = (w + 1) & (ENGINE_RING - 1);
    }
    s->write = w;
}

void engine_sound_step(EngineSound* s, const EngineFrame& in) {
    if (!s || !s->stream) return;
    const int play = snd_position(s->stream);
    // Samples from the write index to WRITE_AHEAD past the play position, wrapped into [0,
    // ENGINE_RING): play 100 and write 4000 give 510.
    int needed = ((play - s->write + ENGINE_RING + WRITE_AHEAD) % ENGINE_RING + ENGINE_RING) % ENGINE_RING;
    needed = std::min(needed, MAX_BLOCK);
    if (needed > 0) {
        const EngineSoundDesc& d = s->desc;
        const double rpm_now = std::isfinite(in.rpm) ? in.rpm : d.min_rpm;
        // Torque mapped so that low_torque is 0 and high_torque is 1: with -2.5 and 2.5, torque 0
        // gives 0.5; equal limits give a non-finite value, then 0.
        double load = (in.torque - d.low_torque) / (d.high_torque - d.low_torque);
        load = std::isfinite(load) ? std::clamp(load, 0.0, 1.0) : 0.0;
        engine_sound_synthesise(s, rpm_now, load, needed);
        s->rpm_prev = rpm_now;
        uint8_t bytes[MAX_BLOCK];
        const int start = (s->write - needed + ENGINE_RING) & (ENGINE_RING - 1);
        for (int i = 0; i < needed; i++) {
            // Ring value 0 becomes 127; -1 and +1 reach 0 and 254, and louder values clip to
            // 0..255.
            const double b = std::rint(s->ring[(start + i) & (ENGINE_RING - 1)] * 127 + 127);
            bytes[i] = uint8_t(std::clamp(b, 0.0, 255.0));
        }
        // Written at the same offset it holds in the ring, so the ring index and the stream
        // position agree.
        snd_write(s->stream, needed, bytes, start);
    }
    // Where the listener hears it from.
    double rel[3], dist2 = 0;
    for (int i = 0; i < 3; i++) {
        rel[i] = sound_listener.position[i] - in.position[i];
        dist2 += rel[i] * rel[i];
    }
    double factor = 1, pan = 0;
    const double dist = std::sqrt(dist2);
    // Within 1/32 of a unit no direction is taken: no Doppler shift and a centred pan.
    if (dist2 >= 1.0 / 1024) {
        double vu = 0, lu = 0, ru = 0;
        for (int i = 0; i < 3; i++) {
            const double u = rel[i] / dist;
            vu += in.velocity[i] * u;
            lu += sound_listener.velocity[i] * u;
            ru += sound_listener.right[i] * u;
        }
        // a shrinks as the bike moves toward the listener and b as the listener moves away; with
        // vu = 114 and the listener still, the factor is 1 / 0.9, about 1.11. When 8a falls below
        // b, the factor is 1/8.
        const double a = 1 - vu / SPEED_OF_SOUND, b = 1 - lu / SPEED_OF_SOUND;
        factor = 8 * a >= b ? b / a : 0.125;
        // u points from bike to listener, so a bike on the listener's right gives a negative ru
        // and a positive pan.
        pan = -ru * 32767;
    }
    const double rate = std::clamp(RATE * (std::isfinite(factor) ? factor : 1.0), 100.0, 1000000.0);
    // Full level within 1 unit, then falling as 1 / (1 + (dist - 1) / 48): half at 49 units.
    double volume = double(in.gain) * s->output_gain * 32767 / std::max(1.0, 1 + (dist - 1) / 48);
    volume = std::isfinite(volume) ? std::clamp(volume, 0.0, 32767.0) : 0.0;
    snd_set_rate(s->stream, int(rate));
    snd_set_volume(s->stream, int(volume));
    snd_set_pan(s->stream, int(std::clamp(std::isfinite(pan) ? pan : 0.0, -32767.0, 32767.0)));
}

void engine_sound_update(Bike* bike, EngineSound* s, float gain) {
    if (!bike || !s || !s->stream) return;
    EngineFrame f;
    f.rpm = engine_rpm(bike);
    f.torque = engine_torque(bike);
    const dReal* p = dBodyGetPosition(bike->frame);
    const dReal* v = dBodyGetLinearVel(bike->frame);
    for (int i = 0; i < 3; i++) {
        f.position[i] = p[i];
        f.velocity[i] = v[i];
    }
    f.gain = gain;
    engine_sound_step(s, f);
}

EngineSound* engine_sound_slot(int slot) {
    return slot >= 0 && slot < ENGINE_SOUND_SLOTS ? slots[slot].get() : nullptr;
}

// The built-in description comes first, then the first .braap found beside the graphics, else
// @default plus the class, e.g. @default250f.braap.
void engine_sound_init(EngineSound* s, const char* engine_class, const char* bike_graphics) {
    *s = EngineSound{};
    s->engine_class = engine_class ? engine_class : "";
    engine_sound_builtin(engine_class, &s->desc);
    // A description beside the bike's graphics, else the class's own file.
    bool found = false;
    for (const std::string& name : engine_sound_braap_names(bike_graphics))
        if ((found = engine_sound_read_braap(name.c_str(), &s->desc))) break;
    if (!found && engine_class && *engine_class) {
        const std::string name = std::string("@default") + engine_class + ".braap";
        engine_sound_read_braap(name.c_str(), &s->desc);
    }
    engine_sound_start(s, sound_driver);
}

void engine_sound_start(EngineSound* s, SoundDriver* driver) {
    // Every voice points at the table's first cell with its other fields zero, so the table must
    // hold at least one cell.
    for (EngineVoice& v : s->voices) v = EngineVoice{&s->desc.table->cells[0], 0, 0, 0};
    // 128 is the unsigned 8-bit midpoint; the stream is as long as the ring, so positions match.
    static const std::vector<uint8_t> silence(ENGINE_RING, 128);
    s->stream = snd_create(driver, ENGINE_RING, silence.data(), 0);
    snd_set_loop(s->stream, 1);
    snd_set_volume(s->stream, 0);
    snd_play(s->stream);
}

void engine_sound_init(Bike* bike, const char* bike_graphics) {
    if (!bike || !sound_driver || bike->slot < 0 || bike->slot >= ENGINE_SOUND_SLOTS) return;
    std::unique_ptr<EngineSound>& slot = slots[bike->slot];
    engine_sound_free(slot.get());
    slot = std::make_unique<EngineSound>();
    const char* graphics = bike_graphics && *bike_graphics ? bike_graphics : bike->model.bike_texture;
    engine_sound_init(slot.get(), bike->model.engine_class, graphics);
}

void engine_sound_free(EngineSound* s) {
    if (!s) return;
    snd_free(s->stream);
    s->stream = nullptr;
}

void engine_sound_free(Bike* bike) {
    if (!bike || bike->slot < 0 || bike->slot >= ENGINE_SOUND_SLOTS) return;
    engine_sound_free(slots[bike->slot].get());
    slots[bike->slot].reset();
}

void engine_sound_free_all() {
    for (auto& s : slots) {
        engine_sound_free(s.get());
        s.reset();
    }
}

void engine_sound_set_active(int slot, bool active) {
    // output_gain scales the volume in engine_sound_step, so an inactive slot is muted but still
    // synthesised.
    if (EngineSound* s = engine_sound_slot(slot)) s->output_gain = active ? 1.0f : 0.0f;
}

}  // namespace gr
