// Robot riders on the generated "redmesa" track with its shipped expert
// lines: the share of the race tick all robots' controllers take with 10
// and 40 robots (timed inside the same ticks), and one line pick.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include <ode/ode.h>

#include <time.h>

#include "app/app.h"
#include "app/race.h"
#include "bike/bike.h"
#include "robots/robots.h"
#include "track/track.h"

namespace {

// The controllers are timed by the monotonic clock, which is read without
// entering the kernel (about 25 ns here). The thread's CPU-time clock is a
// system call (about 0.6 us here, 80 of them a tick with 40 robots), and
// what each call did to the caches and branch predictors landed in the
// timed controllers: it put the share 1.5 to 2 points above what sampling
// the same race with `perf` shows.
double clock_now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The thread's CPU time, read once at each end of a tick: a tick whose wall
// time ran past it lost its core to another process for a while, and is
// left out (on a shared machine the wall clock counts that time too).
double thread_now() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// What reading the monotonic clock costs: about one read's worth lands
// inside every timed interval and is taken off again.
double clock_cost_each() {
    const int n = 20000;
    const double t0 = clock_now();
    for (int i = 0; i < n; i++) clock_now();
    return (clock_now() - t0) / n;
}

double control_seconds = 0;
long control_calls = 0;

// Times the robot controller itself: the hook steps aside for the call.
void timed_control(gr::Bike* b) {
    gr::robot_driver = nullptr;
    const double t0 = clock_now();
    gr::robot_control_tick(b);
    control_seconds += clock_now() - t0;
    control_calls++;
    gr::robot_driver = timed_control;
}

bool setup() {
    static int done = 0;
    if (done) return done > 0;
    done = benchsupport::race_world_up("redmesa") ? 1 : -1;
    gr::settings.erode_rate = 0;
    return done > 0;
}

bool start_race(int riders) {
    int grid[gr::RACE_SLOTS] = {};
    for (int i = 0; i < riders; i++) grid[i] = gr::GRID_ROBOT;
    gr::race.tick = 1;
    gr::robot_driver = nullptr;
    dRandSetSeed(0);  // the quick stepper's constraint order, as in a fresh gr_race
    return gr::race_reset(grid, false, false, 0, 1000, 2);
}

// One iteration is one tick, from a second before the gate drops.
void BM_RobotShareOfRaceTick(benchmark::State& state) {
    if (!setup() || !start_race(int(state.range(0)))) {
        state.SkipWithError("no generated redmesa: build the game data first");
        return;
    }
    gr::race.tick = gr::race.start_tick - 128;
    gr::robot_driver = timed_control;
    const double clock_cost = clock_cost_each();
    double tick_seconds = 0, kept_control = 0, kept_ticks = 0;
    long kept_calls = 0;
    for (auto _ : state) {
        control_seconds = 0;
        control_calls = 0;
        const double c0 = thread_now(), t0 = clock_now();
        gr::race_tick();
        const double t1 = clock_now(), c1 = thread_now();
        if (t1 - t0 > (c1 - c0) * 1.01 + 2e-6) continue;
        tick_seconds += t1 - t0;
        kept_control += control_seconds;
        kept_calls += control_calls;
        kept_ticks++;
    }
    gr::robot_driver = nullptr;
    int crashed = 0, gates = 0, bikes = 0;
    for (int i = 0; i < gr::RACE_SLOTS; i++)
        if (const gr::Bike* b = gr::race.slots[i].bike) {
            bikes++;
            crashed += gr::bike_crashed(b);
            gates += gr::race.slots[i].timing.gate;
        }
    // Each controller call read the clock twice inside its tick.
    const double control = kept_control - double(kept_calls) * clock_cost;
    const double tick = tick_seconds - (kept_ticks + 2.0 * double(kept_calls)) * clock_cost;
    state.counters["robot_control_share"] = kept_ticks > 0 ? control / tick : 0;
    state.counters["ticks_kept"] = kept_ticks / double(state.iterations());
    state.counters["us_per_tick"] = kept_ticks > 0 ? tick / kept_ticks * 1e6 : 0;
    state.counters["clock_read_us"] = clock_cost * 1e6;
    state.counters["mean_gates"] = bikes ? double(gates) / bikes : 0;
    state.counters["crashed"] = crashed;
    state.counters["segments"] = gr::line_store.segments;
}
BENCHMARK(BM_RobotShareOfRaceTick)->Arg(10)->Arg(40)->Iterations(128 * 30)->Unit(benchmark::kMicrosecond);

// One pick's scoring: the chain over the next 8 segments and the matches.
void BM_RobotPickLine(benchmark::State& state) {
    if (!setup() || !start_race(1)) {
        state.SkipWithError("no generated redmesa: build the game data first");
        return;
    }
    const int slot = gr::race_timing.standings.empty() ? 0 : gr::race_timing.standings[0].slot;
    int k = 0;
    gr::PickValue v[gr::LINES_PER_SEGMENT];
    for (auto _ : state) {
        gr::robot_pick_values(slot, k, 2, v);
        benchmark::DoNotOptimize(v);
        k = (k + 1) % std::max(gr::line_store.segments, 1);
    }
    int lines = 0;
    for (const gr::RacingLine& l : gr::line_store.lines) lines += l.point_count > 0;
    state.counters["lines"] = lines;
}
BENCHMARK(BM_RobotPickLine)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    benchsupport::race_world_down();
    return 0;
}
