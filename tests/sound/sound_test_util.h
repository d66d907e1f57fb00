// Helpers for the sound tests: a voice on the readback driver, its output
// as floats, and a pitch measurement of that output.
#pragma once

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "sound/sound.h"

namespace soundtest {

// An engine voice with the built-in description of a class, on `driver`.
inline std::unique_ptr<gr::EngineSound> builtin_voice(const char* engine_class, gr::SoundDriver* driver) {
    auto s = std::make_unique<gr::EngineSound>();
    s->engine_class = engine_class;
    gr::engine_sound_builtin(engine_class, &s->desc);
    gr::engine_sound_start(s.get(), driver);
    return s;
}

// `blocks` readback blocks, the voice updated before each as a frame would.
// `frame_at` may move the bike per block.
template <class F>
std::vector<float> render(gr::SoundDriver* d, gr::EngineSound* s, int blocks, F frame_at) {
    std::vector<float> out;
    const int n = gr::snd_block_samples(d);
    for (int b = 0; b < blocks; b++) {
        gr::engine_sound_step(s, frame_at(b));
        const int16_t* block = gr::snd_readback(d);
        for (int i = 0; i < n; i++) out.push_back(block[i] / 32768.0f);
    }
    return out;
}

inline gr::EngineFrame steady(double rpm, double torque, float gain = 1) {
    gr::EngineFrame f;
    f.rpm = rpm;
    f.torque = torque;
    f.gain = gain;
    return f;
}

// The fundamental (Hz) of x[from .. from + window + max lag) at `rate`, by
// the cumulative-mean-normalised difference: the first lag whose dip falls
// below 0.15, refined between its neighbours; 0 when none does.
inline double fundamental(const std::vector<float>& x, size_t from, double rate, double fmin, double fmax,
                          size_t window = 8192) {
    const size_t lo = size_t(rate / fmax), hi = size_t(rate / fmin) + 2;
    if (from + window + hi >= x.size()) return 0;
    std::vector<double> d(hi + 1, 0.0);
    for (size_t tau = 1; tau <= hi; tau++) {
        double sum = 0;
        for (size_t j = 0; j < window; j++) {
            const double e = double(x[from + j]) - x[from + j + tau];
            sum += e * e;
        }
        d[tau] = sum;
    }
    std::vector<double> cm(hi + 1, 1.0);
    double running = 0;
    for (size_t tau = 1; tau <= hi; tau++) {
        running += d[tau];
        cm[tau] = running > 0 ? d[tau] * tau / running : 1;
    }
    for (size_t tau = std::max<size_t>(lo, 2); tau < hi; tau++) {
        if (cm[tau] >= 0.15) continue;
        while (tau + 1 < hi && cm[tau + 1] < cm[tau]) tau++;
        const double a = cm[tau - 1], b = cm[tau], c = cm[tau + 1];
        const double den = a - 2 * b + c;
        const double shift = den > 0 ? 0.5 * (a - c) / den : 0;
        return rate / (double(tau) + shift);
    }
    return 0;
}

inline double energy(const std::vector<float>& x, size_t from, size_t to) {
    double e = 0;
    for (size_t i = from; i < to && i < x.size(); i++) e += double(x[i]) * x[i];
    return e;
}

}  // namespace soundtest
