// The windowed game's own costs (run on a display; `make bench` provides a
// virtual one): the per-tick input path against one race tick on "redmesa",
// the precise sleep against nanosleep, and capturing a 1280 x 720 frame as
// video against the bare glReadPixels.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include <ode/ode.h>

#include <GL/gl.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "app/app.h"
#include "app/game.h"
#include "app/race.h"
#include "plix/plix.h"
#include "robots/robots.h"
#include "track/track.h"

namespace {

gr::PlixWindow* window(int w = 1280, int h = 720) {
    static gr::PlixWindow* win = nullptr;
    if (!win) {
        win = gr::plix_open_gl_window("bench", w, h, 24, 0, 16, 0, 0);
        for (int i = 0; win && i < 100 && !gr::plix_begin_frame(win); i++) gr::plix_sleep(0, 10000);
        if (win) gr::plix_end_frame(win);
    }
    return win;
}

// Sixteen key events (eight controls pressed and released) and four
// axis-bound controls, through the same code a tick runs.
void BM_TickInput(benchmark::State& state) {
    gr::PlixWindow* w = window();
    if (!w) {
        state.SkipWithError("no display");
        return;
    }
    gr::settings_reset();
    const char* axes[4] = {"cursor-x", "cursor-y", "cursor.axis[0]", "cursor.axis[1]"};
    for (int i = 0; i < 4; i++) {
        gr::Binding& b = gr::settings.controls[gr::BIND_FRONT_BRAKE + i].binding;
        b.key_name.clear();
        b.axis_name = axes[i];
    }
    gr::bindings_resolve(w);
    const int keys[8] = {gr::BIND_THROTTLE, gr::BIND_CLUTCH, gr::BIND_UPSHIFT, gr::BIND_DOWNSHIFT,
                         gr::BIND_SIT_DAB,  gr::BIND_BACK_UP, gr::BIND_LEAN_FORWARD, gr::BIND_LEAN_BACKWARD};
    for (auto _ : state) {
        int32_t s, us;
        gr::plix_time(&s, &us);
        for (int k : keys) {
            gr::plix_queue_event(w, gr::settings.controls[k].binding.key_code, true, s, us);
            gr::plix_queue_event(w, gr::settings.controls[k].binding.key_code, false, s, us);
        }
        const double now = gr::plix_seconds();
        gr::game_tick_input(w, now, now);
        benchmark::DoNotOptimize(gr::game_loop.controls);
    }
    gr::bindings_free();
}
BENCHMARK(BM_TickInput);

void steady_throttle(gr::Bike* b) {
    gr::ControlRecord c;
    c.v[gr::CONTROL_THROTTLE] = 0.6f;
    gr::apply_controls(b, c);
}

// One race tick with the player alone on "redmesa", for scale.
void BM_RaceTickOneRider(benchmark::State& state) {
    gr::data_free();
    benchsupport::race_world_up("redmesa");
    gr::robot_driver = steady_throttle;
    int grid[gr::RACE_SLOTS] = {};
    grid[0] = gr::GRID_ROBOT;
    if (gr::app_lists.current_track < 0 || !gr::race_reset(grid, false, false, 0, 1000, 2)) {
        state.SkipWithError("no generated redmesa");
        return;
    }
    while (gr::race.tick < gr::race.start_tick - 128) gr::race_tick();
    for (auto _ : state) gr::race_tick();
    gr::race_free();
    dCloseODE();
}
BENCHMARK(BM_RaceTickOneRider);

// Sleeping a given time: how far past it each call wakes (counter
// "overshoot_us") and the processor time spent (the CPU column).
template <bool precise>
void BM_Sleep(benchmark::State& state) {
    const int us = int(state.range(0));
    double overshoot = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (precise) {
            gr::plix_sleep(0, us);
        } else {
            timespec ts{0, long(us) * 1000};
            nanosleep(&ts, nullptr);
        }
        overshoot += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() - us;
    }
    state.counters["overshoot_us"] = overshoot / double(state.iterations());
}
BENCHMARK_TEMPLATE(BM_Sleep, true)->Arg(1000)->Arg(7812)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Sleep, false)->Arg(1000)->Arg(7812)->UseRealTime();

// A 1280 x 720 frame read, turned top row first and written as a PPM frame
// (to /dev/null), against the bare read.
void BM_CaptureFrame(benchmark::State& state) {
    gr::PlixWindow* w = window();
    if (!w) {
        state.SkipWithError("no display");
        return;
    }
    const int fd = open("/dev/null", O_WRONLY);
    for (auto _ : state) {
        std::vector<uint8_t> rgb = gr::read_frame_rgb(1280, 720);
        gr::write_ppm_frame(fd, rgb.data(), 1280, 720);
    }
    close(fd);
    state.SetBytesProcessed(int64_t(state.iterations()) * 1280 * 720 * 3);
}
BENCHMARK(BM_CaptureFrame)->UseRealTime();

void BM_GlReadPixels(benchmark::State& state) {
    if (!window()) {
        state.SkipWithError("no display");
        return;
    }
    std::vector<uint8_t> rgb(size_t(1280) * 720 * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (auto _ : state) glReadPixels(0, 0, 1280, 720, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    state.SetBytesProcessed(int64_t(state.iterations()) * 1280 * 720 * 3);
}
BENCHMARK(BM_GlReadPixels)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
