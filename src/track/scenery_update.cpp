// The scenery that moves with the race, once per drawn frame: the starter
// walks off the line after the gate drops, the lap board follows the
// leader, and the marshals wave while a rider who went down (or stopped) has
// still to pass their gate. Every texture change restarts the new texture's
// animation so that it plays from its first frame.
#include <algorithm>
#include <cmath>

#include "gfx/image.h"
#include "terrain/terrain.h"
#include "track/track.h"

namespace gr {

namespace {

const double TICK = 1.0 / 128;
const double SETTLE_SECONDS = 5;  // the race's settle time (640 ticks) in whole seconds

void show_texture(Billboard* b, uint32_t texture, int tick) {
    if (b->texture == texture) return;
    texture_anim_stop(b->texture);
    texture_anim_start(texture, tick);
    b->texture = texture;
}

Billboard* billboard_at(int index) {
    if (index < 0 || size_t(index) >= scenery.billboards.size()) return nullptr;
    return &scenery.billboards[size_t(index)];
}

void starter_update(int tick) {
    const Starter& s = scenery.starter;
    Billboard* b = billboard_at(s.billboard);
    if (!b) return;
    const double t = tick * TICK, t0 = SETTLE_SECONDS;
    const double duration = s.walk_seconds;
    const double f = duration > 0 ? std::clamp((t - (t0 + 1)) / duration, 0.0, 1.0) : (t >= t0 + 1 ? 1.0 : 0.0);
    b->x = float(s.from[0] + f * (s.to[0] - s.from[0]));
    b->z = float(s.from[2] + f * (s.to[2] - s.from[2]));
    b->y = terrain_height_at(b->x, b->z) + float(s.from[1] + f * (s.to[1] - s.from[1]));
    int texture = 3;  // walking
    if (t < t0 + 0.1) texture = 0;
    else if (t < t0 + 0.4) texture = 1;
    else if (t < t0 + 1) texture = 2;
    else if (t >= t0 + 1 + duration) texture = 4;
    show_texture(b, s.textures[texture], tick);
}

void lap_board_update(int tick) {
    const LapBoard& board = scenery.lap_board;
    Billboard* b = billboard_at(board.billboard);
    if (!b) return;
    const int F = track_gates.first, N = track_gates.normal;
    const int g = race_timing.standings.empty() ? 0 : race_timing.standings[0].gate;
    int e = 0;
    if (g + 1 >= F) e = N > 0 ? (g + 1 - F) / N + 1 : 1;
    const int L = race_timing.laps, H = race_timing.half_lap;
    int texture = 0;
    if (e >= L) texture = 3;
    else if (e == L - 1) texture = 2;
    else if (e == H) texture = 1;
    show_texture(b, board.textures[texture], tick);
}

void gate_flags_update(bool (*passed_over)(int slot)) {
    std::vector<int>& flags = scenery.gate_flags;
    flags.resize(track_gates.gates.size());
    std::fill(flags.begin(), flags.end(), 0);
    for (const Standing& s : race_timing.standings) {
        if (s.slot < 0 || s.slot >= RIDER_SLOTS) continue;
        if (passed_over && passed_over(s.slot)) continue;
        const RiderTiming* rt = race_timing.riders[s.slot].timing;
        if (!rt || !rt->ground_touch || rt->finished) continue;
        const int gate = gate_of_index(rt->gate);
        if (gate >= 0 && size_t(gate) < flags.size()) flags[size_t(gate)] = 1;
    }
    for (size_t i = 0; i < flags.size(); i++) track_gates.gates[i].marked = flags[i];
}

void marshals_update(int tick) {
    const std::vector<int>& flags = scenery.gate_flags;
    for (const Flagger& m : scenery.flaggers) {
        Billboard* b = billboard_at(m.billboard);
        if (!b) continue;
        bool waving = false;
        for (int gate : m.gates)
            if (gate >= 0 && size_t(gate) < flags.size() && flags[size_t(gate)]) waving = true;
        show_texture(b, waving ? m.waving : m.normal, tick);
    }
}

}  // namespace

void scenery_update(int tick, bool (*passed_over)(int slot)) {
    if (track_gates.first + track_gates.normal <= 0) return;
    starter_update(tick);
    lap_board_update(tick);
    gate_flags_update(passed_over);
    marshals_update(tick);
}

}  // namespace gr
