// Whole race ticks on the generated "redmesa" track with 1, 10, 40 and 160
// riders leaving the starting gate (riders past the gate's slots line up in
// further rows), on a steady throttle or ridden by gr_race's pilot:
// simulated seconds per wall second, and where the tick goes (the physics
// library's step, ground contacts, bike pairs, scenery, the rest). The
// whole tick and its step are timed with nothing else timed; the parts come
// from the same race run again with them timed. Then a bare physics world
// with the same bikes' bodies and joints and as many plain contacts per
// step as the race made, for the ratio of a whole tick to a bare step.
//
// The machine is shared: absolute figures are the thread's CPU time; the
// split is timed on the wall clock (a CPU-clock read per bike would cost
// more than some parts) and applied to that CPU time as shares.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include <ode/ode.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "pilot.h"

#include "app/app.h"
#include "app/race.h"
#include "bike/bike.h"
#include "data/data.h"
#include "robots/robots.h"
#include "terrain/terrain.h"
#include "track/track.h"

namespace {

using Clock = std::chrono::steady_clock;

double step_seconds = 0;

double thread_cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void timed_step() {
    auto t0 = Clock::now();
    gr::physics_world_step();
    step_seconds += std::chrono::duration<double>(Clock::now() - t0).count();
}

// Opens the throttle gently and holds it, bars straight.
void steady_throttle(gr::Bike* b) {
    gr::ControlRecord c;
    c.v[gr::CONTROL_THROTTLE] = 0.6f;
    gr::apply_controls(b, c);
}

bool setup() {
    static int done = 0;
    if (done) return done > 0;
    const bool found = benchsupport::race_world_up("redmesa");
    gr::settings.erode_rate = 0;
    gr::race_physics_step = timed_step;
    // GR_CONTACT_SHORTCUTS=0 measures the contact pass without its shortcuts.
    if (const char* e = getenv("GR_CONTACT_SHORTCUTS")) gr::contact_options.shortcuts = atoi(e) != 0;
    done = found ? 1 : -1;
    return done > 0;
}

// What one race run measured, per tick, for the bare world that follows.
struct RaceFigures {
    double tick_us = 0, step_us = 0;
    double contacts_per_tick = 0;
};
std::map<int, RaceFigures> race_figures;  // by rider count, the pilot's races

// Puts `riders` bikes on the gate with the driver and the physics library's
// random numbers as a fresh gr_race has them, a second before the gate
// drops; false when the track does not load. Their start places go to `start`.
bool race_start(int riders, void (*driver)(gr::Bike*), double start[gr::RACE_SLOTS][2], int* bikes) {
    gr::robot_driver = driver;
    gr::pilot_reset();
    int grid[gr::RACE_SLOTS] = {};
    for (int i = 0; i < riders; i++) grid[i] = gr::GRID_ROBOT;
    gr::race.tick = 1;
    // The quick stepper orders its constraints by the physics library's own
    // random numbers, which no race resets: each run starts them where a
    // fresh gr_race does, or a fixture would race differently depending on
    // the runs before it. GR_BENCH_ODE_SEED starts them elsewhere: the same
    // riders then race a little differently (another order, other falls).
    const char* seed = getenv("GR_BENCH_ODE_SEED");
    dRandSetSeed(seed ? strtoul(seed, nullptr, 10) : 0);
    if (!gr::race_reset(grid, false, false, 0, 1000, 2)) return false;
    // Every rider on the player's default setup, as gr_race races them.
    const gr::BikeSetup bike_setup = gr::bike_setup_from_settings(gr::settings);
    *bikes = 0;
    for (gr::RiderSlot& s : gr::race.slots)
        if (s.bike) {
            gr::apply_setup(s.bike, bike_setup, 0);
            ++*bikes;
        }
    for (int i = 0; i < gr::RACE_SLOTS; i++)
        if (const gr::Bike* b = gr::race.slots[i].bike) {
            const dReal* p = dBodyGetPosition(b->frame);
            start[i][0] = p[0], start[i][1] = p[2];
        } else {
            start[i][0] = start[i][1] = 0;
        }
    gr::race.tick = gr::race.start_tick - 128;
    step_seconds = 0;
    return true;
}

// The same race again, `ticks` of it, with the contact pass's parts timed:
// their shares of the tick, on the wall clock.
struct RaceSplit {
    double step = 0, ground = 0, pairs = 0, scenery = 0;
};

RaceSplit race_split(int riders, void (*driver)(gr::Bike*), long ticks) {
    double start[gr::RACE_SLOTS][2];
    int bikes = 0;
    RaceSplit split;
    if (!race_start(riders, driver, start, &bikes)) return split;
    gr::race_profile = {};
    gr::race_profile.on = true;
    double tick_seconds = 0;
    for (long k = 0; k < ticks; k++) {
        auto t0 = Clock::now();
        gr::race_tick();
        tick_seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    gr::race_profile.on = false;
    const gr::RaceProfile& prof = gr::race_profile;
    split.step = step_seconds / tick_seconds;
    split.ground = prof.ground / tick_seconds;
    split.pairs = prof.pairs / tick_seconds;
    split.scenery = prof.scenery / tick_seconds;
    return split;
}

// One iteration is one tick, from a second before the gate drops. The
// whole tick and its physics step are timed in a race with nothing else
// timed; the split comes from the same race run again with the contact
// pass's parts timed, whose clock readings (two a bike and tick) the
// whole tick would otherwise carry.
void race_run(benchmark::State& state, void (*driver)(gr::Bike*)) {
    if (!setup()) {
        state.SkipWithError("no generated redmesa: build the game data first");
        return;
    }
    const int riders = int(state.range(0));
    double start[gr::RACE_SLOTS][2];
    int bikes = 0;
    if (!race_start(riders, driver, start, &bikes)) {
        state.SkipWithError("redmesa failed to load");
        return;
    }
    const long contacts0 = gr::physics.contacts_made;
    double tick_seconds = 0;
    const double cpu0 = thread_cpu_seconds();
    for (auto _ : state) {
        auto t0 = Clock::now();
        gr::race_tick();
        tick_seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    const double cpu_seconds = thread_cpu_seconds() - cpu0;
    const double ticks = double(state.iterations());
    const double contacts = double(gr::physics.contacts_made - contacts0) / ticks;
    const double whole_step = step_seconds;
    // How far the bikes got (straight line), and how many lie crashed.
    double travelled = 0;
    int crashed = 0;
    for (int i = 0; i < gr::RACE_SLOTS; i++)
        if (const gr::Bike* b = gr::race.slots[i].bike) {
            const dReal* p = dBodyGetPosition(b->frame);
            travelled += std::hypot(p[0] - start[i][0], p[2] - start[i][1]);
            crashed += gr::bike_crashed(b);
        }
    const RaceSplit split = race_split(riders, driver, long(state.iterations()));
    const double cpu_tick_us = cpu_seconds / ticks * 1e6;
    state.counters["mean_distance_ft"] = bikes ? travelled / bikes : 0;
    state.counters["crashed"] = crashed;
    state.counters["bikes"] = bikes;
    state.counters["realtime_factor"] = ticks / 128 / cpu_seconds;
    state.counters["physics_step_share"] = whole_step / tick_seconds;
    state.counters["tick_over_step"] = tick_seconds / whole_step;
    state.counters["us_per_tick"] = cpu_tick_us;
    // CPU microseconds per tick: the step by its share of the whole tick, the
    // contact pass's parts by their size against the step in the timed run
    // (the step is the same work in both), the rest what remains.
    const double us_step = whole_step / tick_seconds * cpu_tick_us;
    auto us = [&](double share) { return split.step > 0 ? share / split.step * us_step : 0; };
    state.counters["us_step"] = us_step;
    state.counters["us_ground"] = us(split.ground);
    state.counters["us_pairs"] = us(split.pairs);
    state.counters["us_scenery"] = us(split.scenery);
    state.counters["us_rest"] = cpu_tick_us - us_step - us(split.ground) - us(split.pairs) - us(split.scenery);
    state.counters["contacts_per_tick"] = contacts;
    if (driver == gr::pilot_drive) race_figures[riders] = {cpu_tick_us, us_step, contacts};
    gr::robot_driver = nullptr;
}

void BM_RaceTick(benchmark::State& state) { race_run(state, steady_throttle); }
void BM_RaceTickPilot(benchmark::State& state) { race_run(state, gr::pilot_drive); }
// 30 simulated seconds each: the start, the first corners, the spread.
BENCHMARK(BM_RaceTick)->Arg(1)->Arg(10)->Arg(40)->Arg(160)->Iterations(128 * 30)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RaceTickPilot)->Arg(1)->Arg(10)->Arg(40)->Arg(160)->Iterations(128 * 30)->Unit(benchmark::kMicrosecond);

// The same bikes standing apart on a flat plane in a world of their own,
// riders held on by a fixed joint; each step gets the pilot's race's contact
// count as plain contacts below the wheels and frames, and nothing else runs.
void BM_BareWorldStep(benchmark::State& state) {
    if (!setup()) {
        state.SkipWithError("no generated redmesa: build the game data first");
        return;
    }
    const int riders = int(state.range(0));
    auto found = race_figures.find(riders);
    const double per_tick = found != race_figures.end() ? found->second.contacts_per_tick : 2.0 * riders;
    dWorldID world = dWorldCreate();
    dWorldSetGravity(world, 0, -gr::GRAVITY, 0);
    dWorldID saved = gr::physics.world;
    gr::physics.world = world;
    std::vector<gr::Bike*> bikes;
    for (int i = 0; i < riders; i++) {
        gr::Bike* b = gr::build_bike("crf450(2016)", i, "1", nullptr, nullptr, nullptr, nullptr);
        const gr::BikeModel& m = b->model;
        double lift = -(m.front_wheel_pos[1] - m.front_ring_radius - m.front_tube_radius) + 0.05;
        gr::move_bike(b, 20.0 * (i % 16), lift, 20.0 * (i / 16));
        dJointID hold = dJointCreateFixed(world, nullptr);
        dJointAttach(hold, b->rider, b->frame);
        dJointSetFixed(hold);
        bikes.push_back(b);
    }
    gr::physics.world = saved;
    dJointGroupID group = dJointGroupCreate(0);
    auto plain_contact = [&](dBodyID body, double below) {
        const dReal* p = dBodyGetPosition(body);
        dContact c = {};
        c.surface.mode = dContactApprox1 | dContactSoftERP | dContactSoftCFM;
        c.surface.mu = 1;
        c.surface.soft_erp = 0.2;
        c.surface.soft_cfm = 1e-3;
        c.geom.pos[0] = p[0], c.geom.pos[1] = 0, c.geom.pos[2] = p[2];
        c.geom.normal[1] = 1;
        c.geom.depth = std::fmax(below - p[1], 0);
        dJointAttach(dJointCreateContact(world, group, &c), body, nullptr);
    };
    long made = 0, iteration = 0;
    const double cpu0 = thread_cpu_seconds();
    for (auto _ : state) {
        // The race's count, fractions carried over; wheels first, then frames.
        iteration++;
        const int n = int(std::lround(per_tick * double(iteration)) - made);
        for (int k = 0; k < n; k++) {
            gr::Bike* b = bikes[size_t(k % riders)];
            int which = (k / riders) % 3;
            if (which == 0) plain_contact(b->rear_wheel, b->rear_contact.ring_radius + b->rear_contact.tube_radius);
            else if (which == 1)
                plain_contact(b->front_wheel, b->front_contact.ring_radius + b->front_contact.tube_radius);
            else plain_contact(b->frame, 0);
        }
        made += n;
        dWorldQuickStep(world, gr::TICK);
        dJointGroupEmpty(group);
    }
    const double cpu_seconds = thread_cpu_seconds() - cpu0;
    dJointGroupDestroy(group);
    gr::physics.world = world;
    for (gr::Bike* b : bikes) gr::free_bike(b);
    gr::physics.world = saved;
    dWorldDestroy(world);
    // CPU time per step, making the plain contacts included.
    const double bare_us = cpu_seconds / double(state.iterations()) * 1e6;
    state.counters["us_bare_step"] = bare_us;
    state.counters["contacts_per_step"] = double(made) / double(state.iterations());
    if (found != race_figures.end()) {
        state.counters["race_step_over_bare"] = found->second.step_us / bare_us;
        state.counters["race_tick_over_bare"] = found->second.tick_us / bare_us;
    }
}
BENCHMARK(BM_BareWorldStep)->Arg(1)->Arg(10)->Arg(40)->Arg(160)->Iterations(128 * 10)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    benchsupport::race_world_down();
    return 0;
}
