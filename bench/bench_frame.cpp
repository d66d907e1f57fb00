// One game frame on "redmesa" at 1280 x 720 from the chase camera behind the
// leading robot, with 1 and 40 riders on the course (run on a display;
// `make bench` provides a virtual one), split into its parts: the terrain's
// detail update, then world_draw's ground textures, sky, terrain, bikes,
// statues, billboards, flares and the rest, each finished with glFinish
// before its clock is read, and the swap. The roost is the share of the
// billboard pass its particles take: the same frame's billboards are drawn
// once more with the particles hidden and the difference is the roost's.
// Against a bare clear-and-swap in the same run. The race runs two ticks
// between frames (outside the clock), so the camera moves and the ground's
// textures and detail keep working as in play.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include <ode/ode.h>

#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/game.h"
#include "app/race.h"
#include "gfx/gl.h"
#include "gfx/image.h"
#include "gfx/model.h"
#include "gfx/scene.h"
#include "plix/plix.h"
#include "terrain/terrain.h"
#include "track/track.h"

namespace {

using Clock = std::chrono::steady_clock;
const int WIDTH = 1280, HEIGHT = 720;

gr::PlixWindow* window() {
    static gr::PlixWindow* win = nullptr;
    static bool tried = false;
    if (tried) return win;
    tried = true;
    benchsupport::use_build_data();
    gr::settings_reset();
    win = gr::plix_open_gl_window("bench", WIDTH, HEIGHT, 24, 0, 16, 0, 0);
    for (int i = 0; win && i < 100 && !gr::plix_begin_frame(win); i++) gr::plix_sleep(0, 10000);
    if (!win) return nullptr;
    // As the game starts its renderer.
    gr::gl_extensions_load();
    std::string why;
    gr::gfx_options.shaders = gr::shaders_wanted(gr::settings.use_shader.index == 1, &why) && gr::shader_programs_build();
    gr::gl_renderer_install();
    gr::scene_install();
    gr::ground_renderer_install();
    glEnable(GL_CULL_FACE);
    dInitODE2(0);
    gr::physics_world_create();
    benchsupport::choose_track("redmesa");
    return win;
}

// The race on redmesa with `riders` robots, a second after the gate drops.
bool race_with(int riders) {
    static int current = -1;
    if (current == riders) return true;
    int grid[gr::RACE_SLOTS] = {};
    for (int i = 0; i < riders; i++) grid[i] = gr::GRID_ROBOT;
    gr::race.tick = 1;
    if (gr::app_lists.current_track < 0 || !gr::race_reset(grid, false, false, 0, 1000, 2)) return false;
    while (gr::race.tick < gr::race.start_tick + 128) gr::race_tick();
    current = riders;
    return true;
}

// The bike furthest along the course.
const gr::Bike* leader() {
    const gr::Bike* best = nullptr;
    int best_gate = -1;
    for (const gr::RiderSlot& s : gr::race.slots)
        if (s.bike && s.timing.gate > best_gate) best = s.bike, best_gate = s.timing.gate;
    return best;
}

// Seconds per part, summed over the frames measured.
double part_seconds[gr::DRAW_PART_COUNT];
Clock::time_point part_start;
bool timing_parts = false;

void finish_part(int part) {
    glFinish();
    const Clock::time_point now = Clock::now();
    if (timing_parts) part_seconds[part] += std::chrono::duration<double>(now - part_start).count();
    part_start = now;
}

double since(Clock::time_point* t) {
    glFinish();
    const Clock::time_point now = Clock::now();
    const double s = std::chrono::duration<double>(now - *t).count();
    *t = now;
    return s;
}

// The roost particles' billboards hidden (texture 0) or shown again.
void roost_hidden(bool hide, std::vector<uint32_t>* saved) {
    const gr::RoostParticle* pool = gr::roost_pool();
    std::vector<gr::Billboard>& list = gr::scenery.billboards;
    if (hide) saved->clear();
    size_t k = 0;
    for (int i = gr::roost_first_active(); i >= 0; i = pool[i].next) {
        const size_t b = size_t(pool[i].billboard);
        if (b >= list.size()) continue;
        if (hide) saved->push_back(list[b].texture), list[b].texture = 0;
        else if (k < saved->size()) list[b].texture = (*saved)[k++];
    }
}

gr::SceneCamera chase_camera() {
    gr::ViewCamera v;
    gr::chase_camera_place(leader(), true, gr::ChaseCamera{}, &v);
    return gr::camera_look_at(v.eye, v.target, float(gr::settings.fov.value));
}

void BM_Frame(benchmark::State& state) {
    gr::PlixWindow* w = window();
    const int riders = int(state.range(0));
    if (!w || !race_with(riders)) {
        state.SkipWithError("no display or no generated redmesa");
        return;
    }
    for (double& s : part_seconds) s = 0;
    double lod = 0, swap = 0, billboards_without_roost = 0, frame = 0;
    int live_roost = 0, billboards = 0, ground_triangles = 0, model_polygons = 0;
    std::vector<uint32_t> saved;
    gr::world_draw_part_done = finish_part;
    for (auto _ : state) {
        gr::race_tick();
        gr::race_tick();
        const gr::SceneCamera cam = chase_camera();
        Clock::time_point t = Clock::now();
        glFinish();
        const Clock::time_point frame_start = Clock::now();
        t = frame_start;
        // What the main loop gives the ground each frame.
        gr::terrain_lod_update(8000);
        gr::terrain_shading_refresh(1);
        lod += since(&t);
        gr::scene_set_frame(WIDTH, HEIGHT);
        glViewport(0, 0, WIDTH, HEIGHT);
        part_start = t;
        timing_parts = true;
        gr::world_draw(cam, 0);
        timing_parts = false;
        t = Clock::now();
        gr::plix_end_frame(w);
        gr::plix_begin_frame(w);
        swap += since(&t);
        frame += std::chrono::duration<double>(t - frame_start).count();
        state.SetIterationTime(std::chrono::duration<double>(t - frame_start).count());
        billboards = gr::render_stats.billboards;
        ground_triangles = gr::render_stats.ground_triangles;
        model_polygons = gr::render_stats.model_polygons;

        // The same frame's billboards without the roost, off the clock.
        const double with_roost = part_seconds[gr::DRAW_PART_BILLBOARDS];
        roost_hidden(true, &saved);
        live_roost = int(saved.size());
        timing_parts = true;
        part_start = Clock::now();
        gr::world_draw_part_done = [](int part) {
            glFinish();
            const Clock::time_point now = Clock::now();
            if (part == gr::DRAW_PART_BILLBOARDS) part_seconds[part] += std::chrono::duration<double>(now - part_start).count();
            part_start = now;
        };
        gr::world_draw(cam, 0);
        gr::world_draw_part_done = finish_part;
        timing_parts = false;
        billboards_without_roost += part_seconds[gr::DRAW_PART_BILLBOARDS] - with_roost;
        part_seconds[gr::DRAW_PART_BILLBOARDS] = with_roost;
        roost_hidden(false, &saved);
    }
    gr::world_draw_part_done = nullptr;
    const double n = double(state.iterations());
    auto share = [&](const char* name, double seconds) {
        state.counters[std::string(name) + "_ms"] = seconds / n * 1e3;
        state.counters[std::string(name) + "_%"] = frame > 0 ? 100 * seconds / frame : 0;
    };
    const double* p = part_seconds;
    const double roost = std::max(0.0, p[gr::DRAW_PART_BILLBOARDS] - billboards_without_roost);
    share("lod", lod);
    share("ground_tex", p[gr::DRAW_PART_GROUND_TEXTURES]);
    share("terrain", p[gr::DRAW_PART_TERRAIN]);
    share("bikes", p[gr::DRAW_PART_BIKES] + p[gr::DRAW_PART_GHOSTS]);
    share("billboards", p[gr::DRAW_PART_BILLBOARDS] - roost);
    share("sky", p[gr::DRAW_PART_SKY]);
    share("statues", p[gr::DRAW_PART_STATUES]);
    share("flares", p[gr::DRAW_PART_FLARES]);
    share("roost", roost);
    share("rest", p[gr::DRAW_PART_SETUP] + p[gr::DRAW_PART_LIGHT] + swap);
    share("frame", frame);
    state.counters["live_roost"] = live_roost;
    state.counters["billboards"] = billboards;
    state.counters["ground_tris"] = ground_triangles;
    state.counters["model_polys"] = model_polygons;
}
BENCHMARK(BM_Frame)->Arg(1)->Arg(40)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

// The bare frame: clear colour and depth, swap, finished.
void BM_ClearAndSwap(benchmark::State& state) {
    gr::PlixWindow* w = window();
    if (!w) {
        state.SkipWithError("no display");
        return;
    }
    for (auto _ : state) {
        glViewport(0, 0, WIDTH, HEIGHT);
        glClearColor(0.2f, 0.6f, 0.8f, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        gr::plix_end_frame(w);
        gr::plix_begin_frame(w);
        glFinish();
    }
}
BENCHMARK(BM_ClearAndSwap)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gr::app_lists.current_track >= 0) gr::race_free();
    return 0;
}
