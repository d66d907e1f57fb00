// One game frame on "redmesa" (or GR_FRAME_TRACK) at 1280 x 720 from the chase camera behind the
// leading robot, with 1 and 40 riders on the course (run on a display;
// `make bench` provides a virtual one), split into its parts: the terrain's
// detail update, then world_draw's ground textures, sky, terrain, bikes,
// statues, billboards, flares and the rest, each finished with glFinish
// before its clock is read, and the swap. The roost is the share of the
// billboard pass its particles take: the same frame's billboards are drawn
// once more with the particles hidden and the difference is the roost's.
// Against a bare clear-and-swap in the same run. The same frames drawn on 16 x 9
// pixels show what is left without the filling of pixels. The race runs two ticks
// between frames (outside the clock), so the camera moves and the ground's
// textures and detail keep working as in play.
//
// With GR_FRAME_SHOTS set to a directory, frames of one rider's race are
// written there first as PPM files, for every ground method with shaders on
// and off, so two builds can be compared pixel for pixel; each shot also
// prints what the ground cost in fragments: rasterised, passing the depth
// test in drawing order, and the pixels it covers in the end. A track with
// dynamic lighting shows the ground lit by the shader programs.
//
// GR_BENCH_CONFIG holds configuration lines ("key=value", separated by ';')
// applied over the defaults before the track loads, so one build measures a
// setting against another (the frame shots follow it too). GR_GROUND_PROBE
// takes work off the ground pass alone, to show what each step of it costs
// per pixel: "nofog" (fog off), "nodepth" (no depth test), "nowrite" (no
// depth writes), "scissor" (a one-pixel scissor: every triangle is still
// transformed, set up and binned, next to no pixel is filled), "culled"
// (every triangle culled after its transform); several joined by ','.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include <ode/ode.h>

#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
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

// Wall time, or with GR_BENCH_THREAD_TIME set this thread's CPU time: run
// with LP_NUM_THREADS=0 (Mesa then draws on the calling thread) that holds
// all of a frame's work and changes far less than wall time when other
// programs share the machine.
struct Clock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<Clock>;
    static constexpr bool is_steady = true;
    static time_point now() {
        static const bool thread_time = std::getenv("GR_BENCH_THREAD_TIME") != nullptr;
        if (!thread_time) return time_point(std::chrono::steady_clock::now().time_since_epoch());
        timespec ts;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return time_point(duration(rep(ts.tv_sec) * 1000000000 + ts.tv_nsec));
    }
};
const int WIDTH = 1280, HEIGHT = 720;

const char* frame_track() {
    const char* track = std::getenv("GR_FRAME_TRACK");
    return track ? track : "redmesa";
}

// The configuration lines of GR_BENCH_CONFIG over the defaults.
void apply_bench_config() {
    const char* config = std::getenv("GR_BENCH_CONFIG");
    if (!config) return;
    std::string lines(config);
    for (size_t at = 0; at <= lines.size();) {
        size_t end = lines.find(';', at);
        if (end == std::string::npos) end = lines.size();
        const std::string line = lines.substr(at, end - at);
        if (!line.empty()) gr::config_apply_line(line.c_str());
        at = end + 1;
    }
    gr::derive_graphics_settings(gr::GraphicsOverrides{});
}

gr::PlixWindow* window() {
    static gr::PlixWindow* win = nullptr;
    static bool tried = false;
    if (tried) return win;
    tried = true;
    benchsupport::use_build_data();
    gr::settings_reset();
    apply_bench_config();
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
    benchsupport::choose_track(frame_track());
    return win;
}

// The race on the track with `riders` robots, a second after the gate drops.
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

// GR_GROUND_PROBE: GL state that takes one step off the ground pass, set
// after the light (just before the ground) and undone after the ground.
struct GroundProbe {
    bool nofog = false, nodepth = false, nowrite = false, scissor = false, culled = false;
};
GroundProbe ground_probe() {
    GroundProbe p;
    const char* v = std::getenv("GR_GROUND_PROBE");
    if (!v) return p;
    p.nofog = std::strstr(v, "nofog") != nullptr;
    p.nodepth = std::strstr(v, "nodepth") != nullptr;
    p.nowrite = std::strstr(v, "nowrite") != nullptr;
    p.scissor = std::strstr(v, "scissor") != nullptr;
    p.culled = std::strstr(v, "culled") != nullptr;
    return p;
}

void probe_ground(int part) {
    static const GroundProbe p = ground_probe();
    if (part == gr::DRAW_PART_LIGHT) {
        glPushAttrib(GL_ENABLE_BIT | GL_DEPTH_BUFFER_BIT | GL_SCISSOR_BIT | GL_POLYGON_BIT);
        if (p.nofog) glDisable(GL_FOG);
        if (p.nodepth) glDisable(GL_DEPTH_TEST);
        if (p.nowrite) glDepthMask(GL_FALSE);
        if (p.scissor) glEnable(GL_SCISSOR_TEST), glScissor(0, 0, 1, 1);
        if (p.culled) glEnable(GL_CULL_FACE), glCullFace(GL_FRONT_AND_BACK);
    } else if (part == gr::DRAW_PART_TERRAIN) {
        glPopAttrib();
    }
}

// Seconds per part, summed over the frames measured.
double part_seconds[gr::DRAW_PART_COUNT];
Clock::time_point part_start;
bool timing_parts = false;

void finish_part(int part) {
    glFinish();
    const Clock::time_point now = Clock::now();
    if (timing_parts) part_seconds[part] += std::chrono::duration<double>(now - part_start).count();
    probe_ground(part);
    part_start = Clock::now();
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
    // Full size, or the same view on 16 x 9 pixels: what is left with next
    // to nothing to fill is the work a GPU would not take off the CPU.
    const bool filled = state.range(1) != 0;
    const int width = filled ? WIDTH : 16, height = filled ? HEIGHT : 9;
    if (!w || !race_with(riders)) {
        state.SkipWithError("no display or no such generated track");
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
        gr::scene_set_frame(width, height);
        glViewport(0, 0, width, height);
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
BENCHMARK(BM_Frame)
    ->ArgNames({"riders", "filled"})
    ->Args({1, 1})
    ->Args({40, 1})
    ->Args({1, 0})
    ->Args({40, 0})
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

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

// ---------------------------------------------------------------------------
// Frame shots

PFNGLBEGINQUERYPROC begin_query = nullptr;
PFNGLENDQUERYPROC end_query = nullptr;
PFNGLGETQUERYOBJECTUIVPROC query_result = nullptr;
GLuint ground_query = 0;
bool ground_rasterised_only = false;  // the ground drawn without its depth test

// Counts the samples of the ground pass alone.
void count_ground(int part) {
    if (part == gr::DRAW_PART_LIGHT) {
        if (ground_rasterised_only) glDepthFunc(GL_ALWAYS);
        begin_query(GL_SAMPLES_PASSED, ground_query);
    } else if (part == gr::DRAW_PART_TERRAIN) {
        end_query(GL_SAMPLES_PASSED);
    }
}

// Samples the ground gives in one more drawing of the frame.
unsigned ground_samples(const gr::SceneCamera& cam, bool rasterised) {
    ground_rasterised_only = rasterised;
    gr::world_draw_part_done = count_ground;
    gr::world_draw(cam, 0);
    gr::world_draw_part_done = nullptr;
    GLuint n = 0;
    query_result(ground_query, GL_QUERY_RESULT, &n);
    return n;
}

// Pixels whose depth the frame wrote (the ground and what stands on it).
long drawn_pixels() {
    std::vector<float> z(size_t(WIDTH) * HEIGHT);
    glReadPixels(0, 0, WIDTH, HEIGHT, GL_DEPTH_COMPONENT, GL_FLOAT, z.data());
    return long(std::count_if(z.begin(), z.end(), [](float d) { return d < 1; }));
}

void write_ppm(const std::string& path) {
    std::vector<uint8_t> rgb(size_t(WIDTH) * HEIGHT * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fprintf(f, "P6\n%d %d\n255\n", WIDTH, HEIGHT);
    for (int y = HEIGHT - 1; y >= 0; y--) std::fwrite(&rgb[size_t(y) * WIDTH * 3], 1, size_t(WIDTH) * 3, f);
    std::fclose(f);
}

void write_frame_shots() {
    const char* dir = std::getenv("GR_FRAME_SHOTS");
    const char* track = frame_track();
    gr::PlixWindow* w = window();
    if (!dir || !w) return;
    begin_query = reinterpret_cast<PFNGLBEGINQUERYPROC>(gr::plix_gl_proc("glBeginQuery"));
    end_query = reinterpret_cast<PFNGLENDQUERYPROC>(gr::plix_gl_proc("glEndQuery"));
    query_result = reinterpret_cast<PFNGLGETQUERYOBJECTUIVPROC>(gr::plix_gl_proc("glGetQueryObjectuiv"));
    auto gen_queries = reinterpret_cast<PFNGLGENQUERIESPROC>(gr::plix_gl_proc("glGenQueries"));
    if (!begin_query || !end_query || !query_result || !gen_queries) return;
    gen_queries(1, &ground_query);
    benchsupport::choose_track(track);
    const int configured_method = gr::settings.render_texture.index;
    const int shots[] = {12, 60};
    for (int shaders = 0; shaders < 2; shaders++) {
        gr::shader_programs_free();
        gr::gfx_options.shaders = shaders && gr::shader_programs_build();
        for (int method = 0; method < int(gr::settings.render_texture.choices.size()); method++) {
            gr::settings.render_texture.index = method;
            int grid[gr::RACE_SLOTS] = {gr::GRID_ROBOT};
            gr::race.tick = 1;
            gr::race.force_track_reload = true;
            if (!gr::race_reset(grid, false, false, 0, 1000, 2)) continue;
            while (gr::race.tick < gr::race.start_tick + 128) gr::race_tick();
            for (int frame = 0; frame <= shots[1]; frame++) {
                gr::race_tick();
                gr::race_tick();
                const gr::SceneCamera cam = chase_camera();
                gr::terrain_lod_update(8000);
                gr::terrain_shading_refresh(1);
                gr::scene_set_frame(WIDTH, HEIGHT);
                glViewport(0, 0, WIDTH, HEIGHT);
                gr::world_draw(cam, 0);
                if (frame == shots[0] || frame == shots[1]) {
                    char name[64];
                    std::snprintf(name, sizeof name, "/%s-m%d-s%d-f%d.ppm", track, method, shaders, frame);
                    write_ppm(dir + std::string(name));
                    const long covered = drawn_pixels();
                    const unsigned passed = ground_samples(cam, false), rasterised = ground_samples(cam, true);
                    std::printf("%s: ground rasterised %u passed %u covered %ld (%.2f / %.2f per pixel)\n", name + 1,
                                rasterised, passed, covered, double(rasterised) / double(covered),
                                double(passed) / double(covered));
                }
                gr::plix_end_frame(w);
                gr::plix_begin_frame(w);
            }
        }
    }
    gr::settings.render_texture.index = configured_method;
    gr::shader_programs_free();
    gr::gfx_options.shaders = gr::settings.use_shader.index == 1 && gr::shader_programs_build();
    gr::race.force_track_reload = true;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    write_frame_shots();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gr::app_lists.current_track >= 0) gr::race_free();
    return 0;
}
