// Roost particles: `roost_update` with all 2000 particles in flight (the
// flight alone, as a race that draws nothing runs it, and with the
// billboards brought up to date after every tick, as when every tick is
// drawn) against a bare loop doing the same arithmetic over plain arrays
// (flight, drag, gravity, billboard position, growth and colour fade, the
// ground test), and the roost's share of a 40-rider race tick on "redmesa".
//
// The share is timed inside real race ticks without a hook in the race: the
// link wraps the race's calls to roost_emit_bike and roost_update (GNU ld
// --wrap, see CMakeLists.txt), and the wrappers time the real functions.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include <ode/ode.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "app/app.h"
#include "app/race.h"
#include "bike/bike.h"
#include "data/data.h"
#include "terrain/terrain.h"
#include "track/track.h"

using Clock = std::chrono::steady_clock;

namespace {
double roost_seconds = 0;
bool timing_roost = false;
}  // namespace

// The wrapped functions: the linker sends the race's calls here and the
// originals stay reachable as __real_*.
extern "C" {
void __real__ZN2gr15roost_emit_bikeEPNS_4BikeEbii(gr::Bike* bike, bool simulated, int tick, int frequency);
void __real__ZN2gr12roost_updateEv();

void __wrap__ZN2gr15roost_emit_bikeEPNS_4BikeEbii(gr::Bike* bike, bool simulated, int tick, int frequency) {
    if (!timing_roost) return __real__ZN2gr15roost_emit_bikeEPNS_4BikeEbii(bike, simulated, tick, frequency);
    const auto t0 = Clock::now();
    __real__ZN2gr15roost_emit_bikeEPNS_4BikeEbii(bike, simulated, tick, frequency);
    roost_seconds += std::chrono::duration<double>(Clock::now() - t0).count();
}
void __wrap__ZN2gr12roost_updateEv() {
    if (!timing_roost) return __real__ZN2gr12roost_updateEv();
    const auto t0 = Clock::now();
    __real__ZN2gr12roost_updateEv();
    roost_seconds += std::chrono::duration<double>(Clock::now() - t0).count();
}
}

namespace {

const int TICKS = 128;  // one batch: a second of flight, no particle lands
const float DT = 1.0f / 128;

gr::RoostType dirt_type() {
    gr::RoostType t;
    t.mode = 1;
    t.texture = 1;
    return t;
}

// 2000 particles over a flat field, 10 feet up, thrown up and out.
struct Throw {
    float position[gr::ROOST_PARTICLES][3];
    float velocity[gr::ROOST_PARTICLES][3];
    Throw() {
        for (int i = 0; i < gr::ROOST_PARTICLES; i++) {
            const float a = float(i) * 0.37f;
            position[i][0] = 100 + float(i % 50) * 8, position[i][1] = 10, position[i][2] = 100 + float(i / 50) * 8;
            velocity[i][0] = 12 * std::cos(a), velocity[i][1] = 30 + float(i % 7), velocity[i][2] = 12 * std::sin(a);
        }
    }
};

void field() {
    static bool done = false;
    if (done) return;
    done = true;
    benchsupport::flat_field(8, 4);
    gr::scenery.billboards.assign(gr::ROOST_PARTICLES, gr::Billboard{});
}

void BM_RoostUpdate(benchmark::State& state) {
    const bool drawn = state.range(0) != 0;
    field();
    static const Throw start;
    static const gr::RoostType type = dirt_type();
    for (auto _ : state) {
        state.PauseTiming();
        gr::roost_reset();
        for (int i = 0; i < gr::ROOST_PARTICLES; i++) gr::roost_spawn(start.position[i], start.velocity[i], &type);
        state.ResumeTiming();
        for (int t = 0; t < TICKS; t++) {
            __real__ZN2gr12roost_updateEv();
            if (drawn) gr::roost_billboards_update();
        }
    }
    if (gr::roost_stats.live != gr::ROOST_PARTICLES) state.SkipWithError("particles landed within the batch");
    state.SetItemsProcessed(state.iterations() * TICKS * gr::ROOST_PARTICLES);
    state.counters["us_per_update"] =
        benchmark::Counter(double(state.iterations()) * TICKS, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RoostUpdate)->Arg(0)->Arg(1)->ArgName("drawn")->Unit(benchmark::kMicrosecond);

// The same flight over plain arrays: one per quantity, no lists, no
// billboards of their own.
void BM_BareParticleLoop(benchmark::State& state) {
    field();
    static const Throw start;
    const gr::RoostType type = dirt_type();
    const int N = gr::ROOST_PARTICLES;
    const size_t n = gr::ROOST_PARTICLES;
    std::vector<float> pos(n * 3), vel(n * 3), drag(n), grow(n), height(n), bx(n), by(n), bz(n);
    std::vector<uint8_t> colour(n * 4), alive(n);
    std::vector<int8_t> fade(n * 4);
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < N; i++) {
            for (int k = 0; k < 3; k++) pos[i * 3 + k] = start.position[i][k], vel[i * 3 + k] = start.velocity[i][k];
            drag[i] = type.drag, grow[i] = type.grow, height[i] = type.size, alive[i] = 1;
            const int8_t f[4] = {type.fade_r, type.fade_g, type.fade_b, type.fade_a};
            const uint8_t c[4] = {type.r, type.g, type.b, type.a};
            for (int k = 0; k < 4; k++) fade[i * 4 + k] = f[k], colour[i * 4 + k] = c[k];
        }
        state.ResumeTiming();
        for (int t = 0; t < TICKS; t++) {
            for (int i = 0; i < N; i++) {
                if (!alive[i]) continue;
                float* p = &pos[size_t(i) * 3];
                float* v = &vel[size_t(i) * 3];
                for (int k = 0; k < 3; k++) p[k] += v[k] * DT;
                for (int k = 0; k < 3; k++) v[k] -= v[k] * (DT * drag[i]);
                v[1] -= float(gr::GRAVITY) * DT;
                bx[i] = p[0], by[i] = p[1], bz[i] = p[2];
                height[i] += grow[i] * DT;
                for (int c = 0; c < 4; c++)
                    colour[i * 4 + c] = uint8_t(std::clamp(int(colour[i * 4 + c]) + fade[i * 4 + c], 0, 255));
                if (v[1] < 0 && gr::terrain_height_at(p[0], p[2]) > p[1]) alive[i] = 0;
            }
        }
        benchmark::DoNotOptimize(bx.data());
        benchmark::DoNotOptimize(colour.data());
        benchmark::DoNotOptimize(height.data());
    }
    state.SetItemsProcessed(state.iterations() * TICKS * N);
    state.counters["us_per_update"] =
        benchmark::Counter(double(state.iterations()) * TICKS, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BareParticleLoop)->Unit(benchmark::kMicrosecond);

// A 40-rider race on redmesa from the gate's drop: each iteration is one
// race tick; the roost's emission and flight are timed inside it.
void BM_RaceTickRoostShare(benchmark::State& state) {
    gr::terrain_free();
    gr::scenery.billboards.clear();
    gr::data_free();
    benchsupport::race_world_up("redmesa");
    gr::settings.erode_rate = 0;
    const int riders = int(state.range(0));
    int grid[gr::RACE_SLOTS] = {};
    for (int i = 0; i < riders; i++) grid[i] = gr::GRID_ROBOT;
    gr::race.tick = 1;
    if (gr::app_lists.current_track < 0 || !gr::race_reset(grid, false, false, 0, 1000, 2)) {
        state.SkipWithError("no generated redmesa: build the game data first");
        return;
    }
    gr::race.tick = gr::race.start_tick;
    double tick_seconds = 0;
    roost_seconds = 0;
    timing_roost = true;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        gr::race_tick();
        tick_seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    timing_roost = false;
    state.counters["roost_share_%"] = tick_seconds > 0 ? 100 * roost_seconds / tick_seconds : 0;
    state.counters["us_per_tick"] = tick_seconds / double(state.iterations()) * 1e6;
    state.counters["spawned"] = gr::roost_stats.spawned;
    state.counters["live_max"] = gr::roost_stats.live_max;
    gr::race_free();
    gr::physics_world_destroy();
    dCloseODE();
}
// 20 simulated seconds from the drop: the start's wheelspin and the field
// spreading out.
BENCHMARK(BM_RaceTickRoostShare)->Arg(40)->Iterations(128 * 20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
