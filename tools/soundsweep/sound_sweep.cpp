// gr_sound_sweep OUTDIR: for each engine class, its sound from the game data
// through a rev sweep (idle, full throttle up to the top of its table, a
// hold, then the overrun back down), mixed as the recording is, written to
// OUTDIR/sweep_CLASS.wav (44100 Hz, 16-bit mono) and a spectrogram
// OUTDIR/sweep_CLASS.png (0 to 1.5 kHz upwards, time to the right, the firing
// frequency of the engine speed fed in drawn in red).
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "data/data.h"
#include "gfx/image.h"
#include "sound/sound.h"

using namespace gr;

namespace {

// Total sweep length, matching plan's 1 + 4 + 1 + 3 seconds.
constexpr double SECONDS = 9;
constexpr int RATE = 44100;

struct Sweep {
    // Mono samples, one kept per pair of readback values; firing_hz holds one entry per 1/128 s
    // tick, 1152 in all.
    std::vector<float> samples;  // 44100 Hz
    std::vector<double> firing_hz;  // per tick
};

// Engine speed and load at time t: idle 1 s, up over 4 s, hold 1 s, down over 3 s.
void plan(double t, double idle, double top, double* rpm, double* load) {
    // Load is 0.3 at idle, 1 while rising and holding, and 0 on the overrun; for example at t = 3
    // the rpm is halfway from idle to top.
    if (t < 1) *rpm = idle, *load = 0.3;
    else if (t < 5) *rpm = idle + (top - idle) * (t - 1) / 4, *load = 1;
    else if (t < 6) *rpm = top, *load = 1;
    else *rpm = top - (top - idle) * std::min(1.0, (t - 6) / 3), *load = 0;
}

Sweep render(const char* cls) {
    Sweep out;
    // The engine sound plays through the global sound_driver, so it must point at the readback
    // driver before the init and step calls; it is reset to null after closing.
    SoundDriver* d = snd_open_readback(READBACK_RATE, READBACK_BLOCK);
    sound_driver = d;
    auto s = std::make_unique<EngineSound>();
    engine_sound_init(s.get(), cls, nullptr);
    const SoundTable* t = s->desc.table;
    // Idle is raised to at least 1500 rpm; top is the table's last speed, raised to 9000 if lower.
    const double idle = std::max<double>(s->desc.min_rpm, 1500), top = std::max<double>(t->speeds.back(), 9000);
    printf("%s: table %s, %zu x %zu cells, %.0f..%.0f rpm, %.2f firings a revolution\n", cls, t->name.c_str(),
           t->speeds.size(), t->loads.size(), idle, top, s->desc.firings_per_rev);
    // 9 * 128 = 1152 ticks; each step yields one readback block.
    const int ticks = int(SECONDS * 128);
    for (int k = 0; k < ticks; k++) {
        double rpm, load;
        plan(k / 128.0, idle, top, &rpm, &load);
        EngineFrame f;
        f.rpm = rpm;
        // Torque is interpolated by load between the sound's low and high torque.
        f.torque = s->desc.low_torque + load * (s->desc.high_torque - s->desc.low_torque);
        f.position[2] = 3;  // a few feet from the listener
        f.gain = 1;
        engine_sound_step(s.get(), f);
        const int16_t* b = snd_readback(d);
        // Only even-indexed values of the block are kept, scaled from int16 to [-1, 1).
        for (int i = 0; i < READBACK_BLOCK; i += 2) out.samples.push_back(b[i] / 32768.0f);
        // The firing frequency is rpm * firings_per_rev / 60, with rpm floored at min_rpm: 6000
        // rpm at 1 firing a revolution gives 100 Hz.
        out.firing_hz.push_back(std::max(rpm, double(s->desc.min_rpm)) * s->desc.firings_per_rev / 60);
    }
    engine_sound_free(s.get());
    snd_close(d);
    sound_driver = nullptr;
    return out;
}

bool write_wav(const std::string& path, const std::vector<float>& x) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; i++) fputc(int((v >> (8 * i)) & 255), f); };
    auto u16 = [&](uint16_t v) { fputc(v & 255, f), fputc(v >> 8, f); };
    // Two bytes per sample; the RIFF size 36 + bytes counts everything after its own 8-byte
    // header.
    const uint32_t bytes = uint32_t(x.size() * 2);
    fwrite("RIFF", 1, 4, f), u32(36 + bytes), fwrite("WAVEfmt ", 1, 8, f);
    // fmt chunk: size 16, PCM (1), one channel, rate, byte rate rate * 2, block align 2, 16 bits.
    u32(16), u16(1), u16(1), u32(RATE), u32(RATE * 2), u16(2), u16(16);
    fwrite("data", 1, 4, f), u32(bytes);
    // Samples are clamped, scaled by 32767 and written little-endian.
    for (float v : x) u16(uint16_t(int16_t(std::clamp(v, -1.0f, 1.0f) * 32767)));
    return fclose(f) == 0;
}

// In-place iterative radix-2 forward FFT, unnormalized; n must be a power of two (4096 here); the
// first loop applies the bit-reversal permutation.
void fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; i++) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * M_PI / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> z = 1;
            for (size_t k = 0; k < len / 2; k++, z *= w) {
                const auto u = a[i + k], v = a[i + k + len / 2] * z;
                a[i + k] = u + v, a[i + k + len / 2] = u - v;
            }
        }
    }
}

bool write_spectrogram(const std::string& path, const Sweep& s) {
    // 44100 / 4096 gives 10.77 Hz bins; a hop of 441 samples is 10 ms; 400 rows span 0 to 1500 Hz
    // at 3.75 Hz each, so neighbouring rows share a bin.
    const int N = 4096, hop = 441, H = 400;  // 10.8 Hz bins, 10 ms columns
    const double top_hz = 1500;
    const int W = int((s.samples.size() - N) / hop);
    std::vector<uint8_t> px(size_t(W) * H * 3, 0);
    std::vector<std::complex<double>> a(N);
    for (int c = 0; c < W; c++) {
        for (int i = 0; i < N; i++)
            a[size_t(i)] = s.samples[size_t(c * hop + i)] * (0.5 - 0.5 * std::cos(2 * M_PI * i / N));
        fft(a);
        for (int y = 0; y < H; y++) {
            // Row 0 is near 1500 Hz and row 399 is 0 Hz; for y = 0, hz = 1496.25 and the bin index
            // truncates 138.97 to 138.
            const double hz = top_hz * (H - 1 - y) / H;
            const double bin = hz * N / RATE;
            const double m = std::abs(a[size_t(bin)]) / N;
            const double db = 20 * std::log10(m + 1e-9);
            // -100 dB maps to 0 and -20 dB to 1; blue saturates first (at v = 0.5), green rises
            // linearly, and red starts above v = 1/3, capped at 204.
            const double v = std::clamp((db + 100) / 80, 0.0, 1.0);
            uint8_t* p = &px[(size_t(y) * W + size_t(c)) * 3];
            p[0] = uint8_t(255 * std::clamp(v * 1.5 - 0.5, 0.0, 1.0) * 0.8);
            p[1] = uint8_t(255 * v);
            p[2] = uint8_t(255 * std::clamp(v * 2, 0.0, 1.0));
        }
        // The firing frequency fed in (at the column's middle).
        const size_t tick = std::min(s.firing_hz.size() - 1, size_t((c * hop + N / 2) * 128 / RATE));
        // The red line is three pixels tall; rows outside the image, such as frequencies above
        // 1500 Hz, are skipped.
        const int y = H - 1 - int(s.firing_hz[tick] / top_hz * H);
        for (int dy = -1; dy <= 1; dy++)
            if (y + dy >= 0 && y + dy < H) {
                uint8_t* p = &px[(size_t(y + dy) * W + size_t(c)) * 3];
                p[0] = 255, p[1] = 0, p[2] = 0;
            }
    }
    return png_write_rgb(path.c_str(), px.data(), W, H);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fputs("usage: gr_sound_sweep OUTDIR (the game data is found as the game finds it: GR_HOME)\n", stderr);
        return 1;
    }
    const std::string dir = argv[1];
    int status = 0;
    for (const char* cls : {"450f", "250f", "250", "125", "50"}) {
        const Sweep s = render(cls);
        const std::string base = dir + "/sweep_" + cls;
        // A failed write sets the exit status to 1 but the remaining classes still run.
        if (!write_wav(base + ".wav", s.samples) || !write_spectrogram(base + ".png", s)) {
            fprintf(stderr, "gr_sound_sweep: can't write '%s'\n", base.c_str());
            status = 1;
        }
    }
    data_free();
    return status;
}
