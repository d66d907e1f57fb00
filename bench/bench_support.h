// Shared set-up of the benchmark programs: a flat field in the terrain
// record, and the game data of the build they belong to.
#pragma once

#include <climits>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <ode/ode.h>

#include "app/app.h"
#include "app/race.h"
#include "bike/bike.h"
#include "data/data.h"
#include "terrain/terrain.h"

namespace benchsupport {

// Fills gr::terrain with a flat field of 2 * 2^size_exp + 1 samples a side,
// one surface type, shading and shadows (so height changes can be shaded).
inline void flat_field(int size_exp, float spacing) {
    gr::terrain_allocate(&gr::terrain, size_exp, spacing);
    gr::terrain.surface_count = 1;
}

// Points GR_HOME at the build directory (the benchmarks live one level
// below it, beside nothing else) unless the environment already says.
inline void use_build_data() {
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return;
    exe[n] = 0;
    std::string dir(exe);
    dir = dir.substr(0, dir.rfind('/'));
    setenv("GR_HOME", (dir + "/..").c_str(), 0);
}

// Picks the generated track in directory `dir` as the menus would; false
// when the build has no such track.
inline bool choose_track(const char* dir) {
    gr::app_lists.tracks = gr::build_track_list();
    gr::app_lists.current_track = -1;
    for (size_t i = 0; i < gr::app_lists.tracks.size(); i++)
        if (gr::app_lists.tracks[i].dir == dir) gr::app_lists.current_track = int(i);
    return gr::app_lists.current_track >= 0;
}

// What a headless race needs before its set-up: the build's data, the
// physics world, the default settings and the track `dir` chosen.
inline bool physics_up = false;

inline bool race_world_up(const char* dir) {
    use_build_data();
    dInitODE2(0);
    physics_up = true;
    gr::physics_world_create();
    gr::settings_reset();
    return choose_track(dir);
}

// Frees the race and closes the physics library, if a benchmark of this run
// set them up (listing or filtering out every benchmark sets up nothing).
inline void race_world_down() {
    if (gr::app_lists.current_track >= 0) gr::race_free();
    if (physics_up) dCloseODE();
    physics_up = false;
}

}  // namespace benchsupport
