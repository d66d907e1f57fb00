// The ground on the GL, on "redmesa" at 1280 x 720 (run on a display; `make
// bench` provides a virtual one): terrain_draw from a rider's eye and from
// above, one ground texture render, and the split-distance work, for each
// ground-texture method. With GR_TERRAIN_SHOTS set to a directory, frames of
// each method are written there as PNG files first.
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "data/data.h"
#include "gfx/gl.h"
#include "gfx/image.h"
#include "plix/plix.h"
#include "terrain/terrain.h"
#include "terrain/terrain_local.h"
#include "track/track.h"

namespace {

const int WIDTH = 1280, HEIGHT = 720;

gr::PlixWindow* window() {
    static gr::PlixWindow* win = nullptr;
    static bool tried = false;
    if (!tried) {
        tried = true;
        win = gr::plix_open_gl_window("bench", WIDTH, HEIGHT, 24, 0, 16, 0, 0);
        for (int i = 0; win && i < 100 && !gr::plix_begin_frame(win); i++) gr::plix_sleep(0, 10000);
        if (win) {
            gr::gl_extensions_load();
            std::string why;
            gr::gfx_options.shaders = gr::shaders_wanted(true, &why) && gr::shader_programs_build();
            gr::gl_renderer_install();
            gr::ground_renderer_install();
        }
    }
    return win;
}

struct Method {
    int request;
    const char* name;
};
const Method methods[] = {
    {gr::GROUND_TEXSUBIMAGE, "software"},
    {gr::GROUND_COPYTEXSUBIMAGE, "copy"},
    {gr::GROUND_FRAMEBUFFER, "framebuffer"},
    {int(gr::GROUND_FRAMEBUFFER) | gr::GROUND_WANT_SHADERS, "shaders-direct"},
};

// Eyes: (x, z, height above ground, heading in degrees, pitch in degrees).
const float eyes[][5] = {
    {420, 1600, 6, 0, -8},     // on the start straight, looking along it
    {1250, 1000, 12, 200, -10},
    {1024, 1024, 900, 0, -89}, // high above the middle, looking down
    {-100, -100, 60, 45, -5},  // outside a corner, looking in
};

int loaded = -1;

bool use_method(int m) {
    if (!window()) return false;
    if (loaded == m) return true;
    benchsupport::use_build_data();
    gr::terrain_free();
    gr::texture_free_stale(true);
    gr::data_free();
    gr::lighting_load("@redmesa");
    gr::lighting.dynamic_lighting = 1;
    gr::ground_options = gr::GroundOptions{};
    gr::ground_options.texture_size = 256;
    gr::texture_track_load_begin();
    loaded = gr::terrain_load("@redmesa", methods[m].request) ? m : -1;
    return loaded == m;
}

void view_from(int e, float dir[3]) {
    const float* v = eyes[e];
    const float yaw = v[3] * float(M_PI) / 180, pitch = v[4] * float(M_PI) / 180;
    dir[0] = std::cos(pitch) * std::cos(yaw);
    dir[1] = std::sin(pitch);
    dir[2] = std::cos(pitch) * std::sin(yaw);
    const float eye[3] = {v[0], gr::terrain_height_at(v[0], v[1]) + v[2], v[1]};
    gr::terrain_set_view(eye, dir);
}

// Loads the camera for eye `e` (perspective, 60 degrees high) and light 0.
void camera(int e) {
    float dir[3];
    view_from(e, dir);
    glViewport(0, 0, WIDTH, HEIGHT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    const double near = 0.5, top = near * std::tan(M_PI / 6), right = top * WIDTH / HEIGHT;
    glFrustum(-right, right, -top, top, near, 6000);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    const float* v = eyes[e];
    glRotatef(-v[4], 1, 0, 0);
    glRotatef(v[3] + 90, 0, 1, 0);
    glTranslatef(-gr::terrain.eye[0], -gr::terrain.eye[1], -gr::terrain.eye[2]);
    const gr::Lighting& L = gr::lighting;
    const float sun[4] = {L.sun_vector[0], L.sun_vector[1], L.sun_vector[2], 0};
    const float diffuse[4] = {L.sun_color[0], L.sun_color[1], L.sun_color[2], 1};
    const float ambient[4] = {L.ambient[0], L.ambient[1], L.ambient[2], 1};
    glLightfv(GL_LIGHT0, GL_POSITION, sun);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT0, GL_SPECULAR, diffuse);
    // The track's fog, as the lighting load sets it (the shader programs
    // read the density whether or not fog is enabled).
    glFogi(GL_FOG_MODE, GL_EXP);
    glFogf(GL_FOG_DENSITY, gr::sky.fog_density);
    glFogfv(GL_FOG_COLOR, gr::sky.fog_colour);
    if (gr::sky.fog_density > 0) glEnable(GL_FOG);
    else glDisable(GL_FOG);
}

void clear() {
    glClearColor(0.45f, 0.65f, 0.9f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
}

// Renders ground textures for the eye until nothing is missing or stale.
void settle(int e) {
    float dir[3];
    view_from(e, dir);
    for (int i = 0; i < 400; i++) {
        gr::ground_windows_move(&gr::terrain);
        std::vector<int> far;
        gr::ground_far_unrendered(gr::terrain, &far);
        if (far.empty() && gr::ground_next_texture(gr::terrain) < 0) break;
        gr::ground_textures_update();
    }
}

void write_shots() {
    const char* dir = getenv("GR_TERRAIN_SHOTS");
    if (!dir) return;
    std::vector<uint8_t> rgb(size_t(WIDTH) * HEIGHT * 3), flipped(rgb.size());
    for (int m = 0; m < 4; m++) {
        if (!use_method(m)) continue;
        for (int e = 0; e < 4; e++) {
            settle(e);
            clear();
            camera(e);
            gr::render_stats_begin_frame();
            gr::terrain_draw();
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
            for (int y = 0; y < HEIGHT; y++)
                std::copy_n(&rgb[size_t(HEIGHT - 1 - y) * WIDTH * 3], WIDTH * 3, &flipped[size_t(y) * WIDTH * 3]);
            const std::string name = std::string(dir) + "/redmesa-" + methods[m].name + "-" + std::to_string(e) + ".png";
            gr::png_write_rgb(name.c_str(), flipped.data(), WIDTH, HEIGHT);
            std::printf("%s: %d ground triangles\n", name.c_str(), gr::render_stats.ground_triangles);
        }
    }
}

// terrain_draw for one method from one eye, finished on the GL.
void BM_TerrainDraw(benchmark::State& state) {
    const int m = int(state.range(0)), e = int(state.range(1));
    if (!use_method(m)) {
        state.SkipWithError("no display or no redmesa");
        return;
    }
    settle(e);
    int triangles = 0;
    for (auto _ : state) {
        clear();
        camera(e);
        gr::render_stats_begin_frame();
        gr::terrain_draw();
        glFinish();
        triangles = gr::render_stats.ground_triangles;
    }
    state.counters["triangles"] = triangles;
    state.SetLabel(methods[m].name);
}
BENCHMARK(BM_TerrainDraw)->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2, 3}})->Unit(benchmark::kMillisecond);

// Rendering one far texture (64 x 64 tiles) again, finished on the GL.
void BM_GroundTextureRender(benchmark::State& state) {
    const int m = int(state.range(0));
    if (!use_method(m)) {
        state.SkipWithError("no display or no redmesa");
        return;
    }
    settle(0);
    size_t i = 0;
    for (auto _ : state) {
        gr::terrain.ground.far[i++ % gr::terrain.ground.far.size()].stamp = -1;
        gr::ground_textures_update();
        glFinish();
    }
    state.SetLabel(methods[m].name);
}
BENCHMARK(BM_GroundTextureRender)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The whole split-distance computation, and one frame's share of it.
void BM_SplitDistances(benchmark::State& state) {
    if (!use_method(2)) {
        state.SkipWithError("no display or no redmesa");
        return;
    }
    const int budget = int(state.range(0));
    for (auto _ : state) {
        gr::terrain.change_counter++;
        gr::terrain_lod_update(budget);
    }
    gr::terrain_lod_update(-1);
}
BENCHMARK(BM_SplitDistances)->Arg(-1)->Arg(8000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    write_shots();
    benchmark::RunSpecifiedBenchmarks();
    gr::terrain_free();
    gr::texture_free_stale(true);
    return 0;
}
