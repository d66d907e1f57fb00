// Sound speed: one second of mixed output from 40 looping voices (the device's
// 22050 Hz stereo and the recording's 88320 Hz mono), and one second of
// engine synthesis for 40 and 160 engines. Each is paired with a bare loop
// over the same samples, run in the same program, to compare against: the
// time of one iteration is the share of real time (one second of sound).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "data/data.h"
#include "sound/sound.h"

namespace {

constexpr int VOICES = 40;

// A stand-in device the benchmark pulls from.
struct PullDevice {
    void (*fill)(void*, uint8_t*, int) = nullptr;
    void* user = nullptr;
};
PullDevice pull_device;

gr::SoundDriver* open_device_driver() {
    gr::audio_device.open = [](int, int, int, void (*fill)(void*, uint8_t*, int), void* user, int* got) -> void* {
        pull_device.fill = fill;
        pull_device.user = user;
        *got = 2;
        return &pull_device;
    };
    gr::audio_device.close = [](void*) {};
    gr::audio_device.lock = [](void*) {};
    gr::audio_device.unlock = [](void*) {};
    gr::audio_device.name = [](char* out, int size) {
        snprintf(out, size_t(size), "bench");
        return true;
    };
    gr::audio_device.alive = [](void*) { return true; };
    return gr::snd_open();
}

// 40 looping voices of noise at assorted volumes, pans and rates.
std::vector<gr::SoundVoice*> start_voices(gr::SoundDriver* d) {
    std::vector<gr::SoundVoice*> vs;
    std::vector<uint8_t> noise(32768);
    uint32_t s = 1;
    for (uint8_t& b : noise) b = uint8_t((s = s * 1664525u + 1013904223u) >> 24);
    for (int i = 0; i < VOICES; i++) {
        gr::SoundVoice* v = gr::snd_create(d, int(noise.size()), noise.data(), 0);
        gr::snd_set_loop(v, 1);
        gr::snd_set_rate(v, 40000 + 200 * i);
        gr::snd_set_volume(v, 0x7FFF - i * 700);
        gr::snd_set_pan(v, -30000 + i * 1500);
        gr::snd_play(v);
        vs.push_back(v);
    }
    return vs;
}

void BM_MixDevice40(benchmark::State& state) {
    gr::SoundDriver* d = open_device_driver();
    std::vector<gr::SoundVoice*> vs = start_voices(d);
    std::vector<uint8_t> out(22050 * 2);
    for (auto _ : state) {
        pull_device.fill(pull_device.user, out.data(), int(out.size()));
        benchmark::DoNotOptimize(out.data());
    }
    for (gr::SoundVoice* v : vs) gr::snd_free(v);
    gr::snd_close(d);
}
BENCHMARK(BM_MixDevice40)->Unit(benchmark::kMillisecond);

void BM_MixReadback40(benchmark::State& state) {
    gr::SoundDriver* d = gr::snd_open_readback(gr::READBACK_RATE, gr::READBACK_BLOCK);
    std::vector<gr::SoundVoice*> vs = start_voices(d);
    for (auto _ : state)
        for (int b = 0; b < 128; b++) benchmark::DoNotOptimize(gr::snd_readback(d));
    for (gr::SoundVoice* v : vs) gr::snd_free(v);
    gr::snd_close(d);
}
BENCHMARK(BM_MixReadback40)->Unit(benchmark::kMillisecond);

// The bare loop: 40 voices' bytes added into a 32-bit buffer, one second at `rate`.
void bare_mix(benchmark::State& state, int rate, int channels) {
    std::vector<uint8_t> noise(32768);
    uint32_t s = 1;
    for (uint8_t& b : noise) b = uint8_t((s = s * 1664525u + 1013904223u) >> 24);
    std::vector<int32_t> mix(static_cast<size_t>(rate));
    for (auto _ : state) {
        for (int c = 0; c < channels; c++) {
            std::fill(mix.begin(), mix.end(), 0);
            for (int v = 0; v < VOICES; v++)
                for (int i = 0; i < rate; i++) mix[size_t(i)] += noise[size_t((i + v * 97) & 32767)] - 128;
            benchmark::DoNotOptimize(mix.data());
        }
    }
}
void BM_BareMixDevice40(benchmark::State& state) { bare_mix(state, 22050, 2); }
void BM_BareMixReadback40(benchmark::State& state) { bare_mix(state, gr::READBACK_RATE, 1); }
BENCHMARK(BM_BareMixDevice40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareMixReadback40)->Unit(benchmark::kMillisecond);

// One second of synthesis per engine, at a speed that fires 100 times a second.
void BM_Synthesise(benchmark::State& state) {
    const int engines = int(state.range(0));
    std::vector<std::unique_ptr<gr::EngineSound>> es;
    for (int i = 0; i < engines; i++) {
        auto e = std::make_unique<gr::EngineSound>();
        gr::engine_sound_builtin("250", &e->desc);
        for (gr::EngineVoice& v : e->voices) v.cell = &e->desc.table->cells[0];
        es.push_back(std::move(e));
    }
    for (auto _ : state)
        for (auto& e : es) gr::engine_sound_synthesise(e.get(), 6000 + 10 * engines, 0.7, gr::ENGINE_RATE);
}
BENCHMARK(BM_Synthesise)->Arg(40)->Arg(160)->Unit(benchmark::kMillisecond);

// The bare loop: the same samples, one multiply-add each into the ring.
void BM_BareSynthesise(benchmark::State& state) {
    const int engines = int(state.range(0));
    std::vector<float> ring(gr::ENGINE_RING * size_t(engines));
    for (auto _ : state)
        for (int e = 0; e < engines; e++) {
            float* r = ring.data() + size_t(e) * gr::ENGINE_RING;
            for (int k = 0; k < gr::ENGINE_RATE; k++) {
                const int w = k & (gr::ENGINE_RING - 1);
                r[w] = r[(w + 32000) & (gr::ENGINE_RING - 1)] * -0.5f + 0.25f;
            }
            benchmark::DoNotOptimize(r);
        }
}
BENCHMARK(BM_BareSynthesise)->Arg(40)->Arg(160)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
