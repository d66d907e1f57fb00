// Engine sounds: for each engine class a ".braap" description and its sound
// table of raw signed 16-bit recordings, made by a model of one cylinder's
// exhaust pulses. A cell holds several consecutive firing cycles at its row's
// engine speed and its column's load, each cycle a little different; on the
// overrun some cycles pop (unburnt mixture lighting in the pipe), and remap
// lists play them now and then. The pipe, the torque span and the pulse
// shape are the class's own.
#include <algorithm>
#include <cstring>

#include "bike/bike.h"
#include "mkdata/mkdata.h"

namespace mkdata {

using namespace gr;

namespace {

constexpr double RATE = 44100;

// What makes a class sound like itself.
struct EngineVoice {
    const char* cls;        // "450f", ...
    bool four_stroke;
    double body_hz;         // the exhaust's low resonance
    double ring_hz;         // a two-stroke chamber's ring, a four-stroke's valve-train tick
    double ring_gain;
    double decay;           // pulse decay time, seconds
    double noise;           // breath of the exhaust at full load
    double pipe[5];         // length, spread, gain, first and last tap
    double min_rpm;
    double top_rpm;         // last table row
    const char* bias;       // firing-to-firing speed offsets (uneven lope)
    uint32_t seed;
};

const EngineVoice voices[] = {
    {"450f", true, 92, 2600, 0.18, 0.018, 0.35, {4.6, 0.9, -0.82, 0, 15}, 1000, 13000, "0 60 -40 25 -45", 4501},
    {"250f", true, 140, 3400, 0.22, 0.012, 0.4, {3.8, 0.8, -0.78, 0, 15}, 1000, 14500, "0 30 -20 15", 2502},
    {"250", false, 205, 1150, 0.55, 0.009, 0.5, {2.3, 0.45, -0.74, 0, 15}, 1000, 11500, "0 20 -25", 2503},
    {"125", false, 290, 1650, 0.6, 0.007, 0.55, {1.8, 0.36, -0.72, 0, 15}, 1000, 13500, "0 15 -15", 1254},
    {"50", false, 430, 2500, 0.65, 0.005, 0.6, {1.2, 0.25, -0.6, 0, 15}, 1500, 13500, "0 10 -10", 505},
};

const double LOADS[3] = {0, 0.5, 1};
constexpr int ROWS = 8;
constexpr int CYCLES = 5;  // the last one of an overrun cell is a pop

// Deterministic noise in [-1, 1].
double noise_at(uint32_t seed, int i) { return double(hash32(i, 0, seed) & 0xFFFFFF) / 8388607.5 - 1; }

// One firing cycle of `n` samples at `rpm` and `load`. `k` picks the cycle's
// own variation; `pop` makes it an overrun pop.
void cycle(const EngineVoice& v, double rpm, double load, int k, bool pop, int n, std::vector<double>& out) {
    Rng rng(v.seed * 131 + uint64_t(rpm) * 7 + uint64_t(load * 10) * 3 + uint64_t(k));
    double amp = (0.22 + 0.78 * load) * (1 + 0.1 * (rng.unit() - 0.5));
    double decay = v.decay * (0.9 + 0.2 * rng.unit()) * (1.2 - 0.4 * load);
    double phase = rng.range(0, 0.6);
    double bright = 0.3 + 0.7 * load;
    uint32_t ns = uint32_t(rng.next());
    double spr = 1.0 / RATE;
    for (int i = 0; i < n; i++) {
        double t = i * spr;
        double env = std::exp(-t / decay);
        // The pressure pulse: a fast rise, then the pipe's low resonance.
        double rise = 1 - std::exp(-t / 0.0006);
        double s = rise * env * (std::sin(2 * M_PI * v.body_hz * t + phase) + 0.45 * std::sin(2 * M_PI * v.body_hz * 2.03 * t));
        // Chamber ring (two-strokes) or valve tick (four-strokes).
        double ring_env = std::exp(-t / (decay * (v.four_stroke ? 0.25 : 0.7)));
        s += v.ring_gain * bright * ring_env * std::sin(2 * M_PI * v.ring_hz * t);
        // Breath: noise shaped by the pulse, stronger with load.
        s += v.noise * bright * env * noise_at(ns, i) * 0.6;
        if (v.four_stroke) {
            // The valves closing a third of the way through the cycle.
            double tc = t - 0.33 * n * spr;
            if (tc > 0) s += 0.12 * std::exp(-tc / 0.0015) * std::sin(2 * M_PI * v.ring_hz * 1.3 * tc);
        }
        if (pop) {
            double tp = t - 0.4 * n * spr;
            if (tp > 0) s += 1.6 * std::exp(-tp / 0.004) * noise_at(ns + 1, i) + 0.8 * std::exp(-tp / 0.006) * std::sin(2 * M_PI * 180 * tp);
        }
        // Fade out the cycle's last tenth so cycles join without a click.
        double tail = std::min(1.0, double(n - i) / (0.1 * n));
        out.push_back(amp * s * tail);
    }
}

struct Cell {
    double rpm, load;
    std::vector<double> samples;
    int cycles;
    std::vector<int> remap;
    std::string path;  // "@" data name
};

// The sound table's cells, row by row.
std::vector<Cell> voice_cells(const EngineVoice& v) {
    std::vector<Cell> cells;
    double fpr = v.four_stroke ? 0.5 : 1.0;
    for (int r = 0; r < ROWS; r++) {
        double rpm = v.min_rpm + (v.top_rpm - v.min_rpm) * r / (ROWS - 1);
        rpm = std::floor(rpm / 10 + 0.5) * 10;
        int n = int(RATE * 60 / (rpm * fpr) + 0.5);
        for (int c = 0; c < 3; c++) {
            Cell cell;
            cell.rpm = rpm;
            cell.load = LOADS[c];
            bool overrun = c == 0 && r >= 2;
            cell.cycles = CYCLES;
            for (int k = 0; k < CYCLES; k++) cycle(v, rpm, LOADS[c], k, overrun && k == CYCLES - 1, n, cell.samples);
            if (overrun) {
                // Mostly the quiet cycles, a pop now and then: more often
                // the faster the engine spins down.
                int every = std::max(5, 19 - 2 * r);
                for (int i = 0; i < 2 * every; i++) cell.remap.push_back(i % every == every - 1 ? CYCLES - 1 : i % (CYCLES - 1));
            }
            cell.path = fmt("@sounds/%s/r%d_l%d.raw", v.cls, r, c);
            cells.push_back(cell);
        }
    }
    return cells;
}

Bytes pcm16(const std::vector<double>& s) {
    Bytes out;
    out.reserve(s.size() * 2);
    for (double x : s) {
        int v = int(std::lround(clampd(x, -1, 1) * 29000));
        out.push_back(uint8_t(v & 255));
        out.push_back(uint8_t((v >> 8) & 255));
    }
    return out;
}

// The torque the engine gives across its speeds: load 0 at the least shut
// throttle torque up to the red line, load 1 at the full-throttle peak.
void torque_span(const char* cls, double* low, double* high) {
    *low = 0, *high = 0;
    for (int i = 0; i < BIKE_MODEL_COUNT; i++) {
        const BikeModel& m = bike_models()[i];
        if (strcmp(m.engine_class, cls) != 0) continue;
        for (int k = 0; k < TORQUE_POINTS && k * 500 <= m.redline_rpm; k++) {
            *low = std::min(*low, double(m.closed_torque[k]));
            *high = std::max(*high, double(m.open_torque[k]));
        }
    }
}

// Preview: each cell's waveform (first two cycles) over its spectrum.
Picture cells_preview(const std::vector<Cell>& cells) {
    const int CW = 240, CH = 150;
    Picture p(3 * CW, ROWS * CH, 3);
    std::fill(p.px.begin(), p.px.end(), 250);
    double wave[4] = {0.1, 0.2, 0.6, 1}, spectrum[4] = {0.75, 0.25, 0.1, 1}, grid[4] = {0.6, 0.6, 0.6, 1};
    for (size_t i = 0; i < cells.size(); i++) {
        const Cell& c = cells[i];
        int col = int(i % 3), row = int(i / 3);
        double x0 = col * CW, y0 = row * CH;
        p.fill_rect(x0, y0, x0 + CW, y0 + 1, grid);
        p.fill_rect(x0, y0, x0 + 1, y0 + CH, grid);
        size_t len = c.samples.size() / size_t(c.cycles) * 2;
        for (int x = 0; x + 1 < CW; x++) {
            double a = c.samples[size_t(x) * len / CW], b = c.samples[size_t(x + 1) * len / CW];
            p.line(x0 + x, y0 + 40 - a * 35, x0 + x + 1, y0 + 40 - b * 35, 0.6, wave);
        }
        // Magnitude spectrum of the first 4096 samples, 0 to 8 kHz, in dB.
        size_t n = std::min<size_t>(4096, c.samples.size());
        const int BINS = CW - 4;
        for (int k = 0; k < BINS; k++) {
            double f = 8000.0 * (k + 1) / BINS, re = 0, im = 0;
            for (size_t j = 0; j < n; j += 2) {
                double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(j) / double(n));
                re += c.samples[j] * w * std::cos(2 * M_PI * f * double(j) / RATE);
                im -= c.samples[j] * w * std::sin(2 * M_PI * f * double(j) / RATE);
            }
            double db = 20 * std::log10(std::hypot(re, im) / double(n) + 1e-7);
            double h = clampd((db + 90) / 70, 0, 1) * 60;
            p.fill_rect(x0 + 2 + k, y0 + CH - 4 - h, x0 + 3 + k, y0 + CH - 4, spectrum);
        }
    }
    return p;
}

}  // namespace

void make_sounds(DataTree& tree, const Preview& preview) {
    const std::string A = "gravelrun.saf";
    std::string notes;
    for (const EngineVoice& v : voices) {
        std::vector<Cell> cells = voice_cells(v);
        std::string table = fmt("SOUNDTABLE %d 3\n", ROWS);
        for (int r = 0; r < ROWS; r++) table += fmt("%.0f ", cells[size_t(r) * 3].rpm);
        table += "\n0 0.5 1\n";
        size_t bytes = 0;
        for (const Cell& c : cells) {
            for (int k : c.remap) table += fmt("%d ", k);
            table += fmt("-1 %d %s\n", c.cycles, c.path.c_str());
            Bytes pcm = pcm16(c.samples);
            bytes += pcm.size();
            tree.add(A, c.path.substr(1) + ".gz", gzip_encode(pcm));
        }
        std::string table_name = fmt("sounds/%s.soundtable", v.cls);
        tree.add_text(A, table_name, table);
        double low, high;
        torque_span(v.cls, &low, &high);
        std::string braap = fmt("# %s engine: one cylinder's exhaust pulses\n", v.cls);
        braap += fmt("soundtable @%s\n", table_name.c_str());
        braap += fmt("pipe %.2f %.2f %.2f %d %d\n", v.pipe[0], v.pipe[1], v.pipe[2], int(v.pipe[3]), int(v.pipe[4]));
        braap += fmt("minrpm %.0f\n", v.min_rpm);
        braap += fmt("lowtorque %.2f\nhightorque %.2f\n", low, high);
        braap += fmt("bias %s\n", v.bias);
        tree.add_text(A, fmt("default%s.braap", v.cls), braap);
        notes += fmt("%-5s %d x 3 cells, %.0f..%.0f rpm, torque %.2f..%.2f, %zu bytes of recordings\n", v.cls, ROWS,
                     cells.front().rpm, cells.back().rpm, low, high, bytes);
        preview_write(preview, fmt("sound_%s.png", v.cls), cells_preview(cells));
    }
    preview_write_text(preview, "sounds.txt", notes);
}

}  // namespace mkdata
