// Timing gates: the "timing_gates" file (starting-gate slots, gates, lap
// plan), the crossing test that counts a rider through gates and laps, and
// the finish rule.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "data/data.h"
#include "terrain/terrain.h"
#include "track/track.h"

namespace gr {

// Both are filled and reset here; race set-up attaches each rider's RiderTiming after
// timing_reset.
TrackGates track_gates;
RaceTiming race_timing;
// gates_load passes the number of real lap entries to racing_lines_reset; racing_line_gate_passed
// is called for each real entry a rider passes.
void (*racing_lines_reset)(int segments) = nullptr;
void (*racing_line_gate_passed)(int slot, int gate_index) = nullptr;

namespace {

// Model, texture and shape for a slot line that names none; gates_save leaves the names out when
// all three equal these.
const char* const default_gate_names[3] = {"@startgate.jm", "@startgate.ppm", "@startgate.shp"};

// Every lap computation divides by N, so nothing runs unless both laps have entries.
bool has_plan() { return track_gates.first > 0 && track_gates.normal > 0; }

// Why the file was refused, for the report (null while it reads well).
const char* gates_problem = nullptr;

// Returns false so callers can write return refuse(...).
bool refuse(const char* why) {
    gates_problem = why;
    return false;
}

// Reads the starting-gate slots, one per line, until "checkpoints:" (true),
// a line with fewer than four numbers or the slot limit (false).
bool read_start_slots(DataFile* f) {
    char line[4096];
    while (file_gets(f, line, sizeof line)) {
        char first[64] = "";
        if (sscanf(line, " %63s", first) != 1) continue;  // blank line
        if (!strcmp(first, "checkpoints:")) return true;
        // Checked before parsing, so the slot after START_SLOTS_MAX fails.
        if (track_gates.start_slots.size() >= START_SLOTS_MAX) return refuse("too many starting-gate slots");
        StartSlot s;
        int used = 0;
        // %n marks where the four numbers end, so the optional names are read from there; it does
        // not count toward the four.
        if (sscanf(line, " [ %f %f %f ] %f %n", &s.position[0], &s.position[1], &s.position[2], &s.angle, &used) < 4)
            return refuse("a starting-gate slot without its position and angle");
        if (!all_in_range(s.position, 3, WORLD_POSITION) || !in_range(s.angle, ANGLE_ANY))
            return refuse("a starting-gate slot out of range");
        char names[3][1024];
        for (int i = 0; i < 3; i++) snprintf(names[i], sizeof names[i], "%s", default_gate_names[i]);
        // Any name not given keeps its default; a line with only a model name keeps the default
        // texture and shape.
        sscanf(line + used, "%1023s %1023s %1023s", names[0], names[1], names[2]);
        // 4 rad becomes about -2.283, so the angle stays in -pi..pi.
        s.angle = std::remainder(s.angle, float(2 * M_PI));
        s.model = names[0];
        s.texture = names[1];
        s.shape = names[2];
        // The piece stands 3 feet in front of the slot at the slot's height
        // (positions are world positions; statues take a height above ground).
        float a = s.angle;
        // Three feet back along (sin, cos) of the angle: at angle 0 the piece stands at z - 3.
        float px = s.position[0] - 3 * std::sin(a), pz = s.position[2] - 3 * std::cos(a);
        s.statue = statue_add(px, s.position[1] - terrain_height_at(px, pz), pz, a, names[0], names[1], names[2]);
        track_gates.start_slots.push_back(s);
    }
    return refuse("no \"checkpoints:\" line");
}

void read_lap_entries(DataFile* f, std::vector<int>* out) {
    int v;
    while (out->size() < LAP_ENTRIES_MAX && file_scanf(f, "%d", &v) == 1) out->push_back(v);
}

bool read_gates_and_plan(DataFile* f) {
    TrackGates& tg = track_gates;
    for (;;) {
        // Gates are read until 256 are in or a line lacks seven values, such as "firstlap:".
        if (tg.gates.size() >= GATE_MAX) break;
        TimingGate g;
        if (file_scanf(f, "%f [ %f %f %f ] [ %f %f %f ]", &g.radius, &g.point[0], &g.point[1], &g.point[2],
                       &g.direction[0], &g.direction[1], &g.direction[2]) != 7)
            break;
        if (!all_in_range(g.point, 3, WORLD_POSITION) || !all_in_range(g.direction, 3, WORLD_POSITION) ||
            !in_range(g.radius, GATE_RADIUS))
            return refuse("a gate out of range");
        tg.gates.push_back(g);
    }
    char word[1024];
    std::vector<int> first, normal;
    if (file_scanf(f, " %1023s", word) != 1 || strcmp(word, "firstlap:")) return refuse("no \"firstlap:\" line");
    read_lap_entries(f, &first);
    if (file_scanf(f, " %1023s", word) != 1 || strcmp(word, "normallap:")) return refuse("no \"normallap:\" line");
    read_lap_entries(f, &normal);

    int gates = int(tg.gates.size());
    if (gates == 0) return refuse("no gates");
    tg.sequence.clear();
    // Normalises each entry. With 5 gates, -3 becomes 0, 7 becomes 4, 100009 becomes 100004 and
    // 200003 becomes 100003. Only entries below GATE_FLAG count as real.
    auto add = [&](int v, int* real) {
        if (v < 0) v = 0;
        int flag = v >= GATE_FLAG ? GATE_FLAG : 0;
        v = flag + std::min(v % GATE_FLAG, gates - 1);
        if (v < GATE_FLAG) (*real)++;
        tg.sequence.push_back(v);
    };
    tg.first_real = tg.normal_real = 0;
    for (int v : first) add(v, &tg.first_real);
    for (int v : normal) add(v, &tg.normal_real);
    tg.first = int(first.size());
    tg.normal = int(normal.size());
    // Each lap needs at least one entry and at least one real entry.
    if (tg.first > 0 && tg.normal > 0 && tg.first_real > 0 && tg.normal_real > 0) return true;
    return refuse("an empty lap plan");
}

// Start slots and their statues are not touched.
void discard_timing() {
    TrackGates& tg = track_gates;
    tg.gates.clear();
    tg.sequence.clear();
    tg.first = tg.normal = tg.first_real = tg.normal_real = 0;
}

}  // namespace

// A missing file returns true and leaves the track untimed. The file gives, in order:
// "startinggate:", its slots, "checkpoints:", the gates, "firstlap:" and "normallap:" with their
// entries.
bool gates_load(const char* track_path) {
    TrackGates& tg = track_gates;
    // A fresh TrackGates drops the previous track's gates, slots and plan.
    tg = TrackGates{};
    gates_problem = nullptr;
    std::string name = std::string(track_path) + "/timing_gates";
    DataFile* f = file_open(name.c_str(), "rb");
    if (!f) return true;
    char word[1024];
    bool ok = file_scanf(f, " %1023s", word) == 1 && !strcmp(word, "startinggate:");
    if (!ok) refuse("no \"startinggate:\" line");
    if (ok) {
        // The rest of the "startinggate:" line is not a slot.
        char rest[4096];
        // Discards the rest of that line, so read_start_slots begins on the next one.
        file_gets(f, rest, sizeof rest);
        ok = read_start_slots(f) && read_gates_and_plan(f);
    }
    file_close(f);
    if (!ok) {
        // Slots read before the error stay in track_gates.start_slots.
        discard_timing();
        msg_printf("Bad timing gates '%.900s': %s", name.c_str(), gates_problem ? gates_problem : "unreadable");
        log_printf("Track has no timing: '%s' was refused (%s)\n", name.c_str(), gates_problem ? gates_problem : "?");
        return false;
    }
    if (racing_lines_reset) racing_lines_reset(tg.first_real + tg.normal_real);
    if (log_debug_level)
        log_printf("Found %d timing gates, first lap has %d gates, normal lap has %d\n", int(tg.gates.size()), tg.first,
                   tg.normal);
    return true;
}

bool gates_save(const char* track_path, FileBatch* batch) {
    const TrackGates& tg = track_gates;
    std::string name = std::string(track_path) + "/timing_gates";
    FileBatch own;
    DataFile* f = file_batch_open(batch ? batch : &own, name.c_str());
    if (!f) {
        // Only a caller's batch needs aborting; the own batch was never used.
        if (batch) file_batch_abort(batch);
        return false;
    }
    if (!tg.start_slots.empty()) {
        file_printf(f, "startinggate:\n");
        for (const StartSlot& s : tg.start_slots) {
            file_printf(f, "[%f %f %f]", s.position[0], s.position[1], s.position[2]);
            file_printf(f, " %f", s.angle);
            if (s.model == default_gate_names[0] && s.texture == default_gate_names[1] && s.shape == default_gate_names[2])
                file_printf(f, "\n");
            else
                file_printf(f, " %s %s %s\n", s.model.c_str(), s.texture.c_str(), s.shape.c_str());
        }
    }
    if (!tg.gates.empty()) {
        file_printf(f, "checkpoints:\n");
        for (const TimingGate& g : tg.gates) {
            file_printf(f, "%f ", g.radius);
            file_printf(f, "[%f %f %f]", g.point[0], g.point[1], g.point[2]);
            file_printf(f, " ");
            file_printf(f, "[%f %f %f]\n", g.direction[0], g.direction[1], g.direction[2]);
        }
    }
    if (tg.first > 0) {
        file_printf(f, "firstlap:\n");
        // Entries are written as stored after normalisation, flags included, so reading the file
        // again gives the same sequence.
        for (int i = 0; i < tg.first; i++) file_printf(f, "%d ", tg.sequence[size_t(i)]);
        file_printf(f, "\n");
    }
    if (tg.normal > 0) {
        file_printf(f, "normallap:\n");
        for (int i = 0; i < tg.normal; i++) file_printf(f, "%d ", tg.sequence[size_t(tg.first + i)]);
        file_printf(f, "\n");
    }
    // With a caller's batch this returns true; the caller's commit decides whether the file is
    // written.
    return batch || file_batch_commit(&own);
}

// Indices below F map straight into the first lap, later ones cycle through the normal lap: with
// F=3 and N=4, i=9 gives entry 3+(6%4)=5.
int gate_entry(int i) {
    const TrackGates& tg = track_gates;
    if (!has_plan() || i < 0) return 0;
    int s = i < tg.first ? i : tg.first + (i - tg.first) % tg.normal;
    return tg.sequence[size_t(s)];
}

int gate_of_index(int i) { return gate_entry(i) % GATE_FLAG; }

bool gate_is_finish(int i) {
    const TrackGates& tg = track_gates;
    // Lap finishes are the indices F-1, F-1+N, …; with F=3 and N=4 these are 2, 6, 10.
    return has_plan() && i + 1 - tg.first >= 0 && (i + 1 - tg.first) % tg.normal == 0;
}

void timing_reset() {
    RaceTiming& rt = race_timing;
    // Clears each slot's timing pointer as well, so race set-up must attach RiderTiming after this
    // call.
    for (TimedRider& r : rt.riders) r = TimedRider{};
    rt.standings.clear();
    rt.final_standings.clear();
    rt.penalty_lines.clear();
    rt.final_done = false;
    rt.half_lap = 1000000;
}

namespace {

// The counter g counts gates passed, so g = F means one lap done; with F=3 and N=4, g=7 gives lap
// 2.
int lap_of_counter(int g) {
    const TrackGates& tg = track_gates;
    if (!has_plan() || g < tg.first) return 0;
    return (g - tg.first) / tg.normal + 1;
}

// The last finish index of the race, b = F + (L - 1) N - 1 (0 when L is 0).
int final_finish_index() {
    const RaceTiming& rt = race_timing;
    if (rt.laps == 0) return 0;
    // With F=3, N=4 and L=5 this is 3+16-1=18, which gate_is_finish accepts.
    return track_gates.first + (rt.laps - 1) * track_gates.normal - 1;
}

int time_at(const RiderTiming* r, int j) {
    // -1 for a null rider, an index past the list, or a gate that was skipped.
    if (!r || j < 0 || j >= int(r->times.size())) return -1;
    return r->times[size_t(j)];
}

const RiderTiming* leader_timing() {
    const RaceTiming& rt = race_timing;
    if (rt.standings.empty()) return nullptr;
    return rt.riders[rt.standings[0].slot].timing;
}

}  // namespace

void gates_update_rider(int slot, const float p[3]) {
    RaceTiming& rt = race_timing;
    const TrackGates& tg = track_gates;
    if (slot < 0 || slot >= RIDER_SLOTS || !has_plan()) return;
    RiderTiming* r = rt.riders[slot].timing;
    if (!r || r->finished) return;

    const int g = r->gate;
    bool gap = false;
    // Tests two indices behind the counter, then the counter and two ahead; the first inside one
    // is taken. An index behind counts only when it or an earlier tested one has no time, so it
    // refills a skipped gate.
    for (int k : {-3, -2, 0, 1, 2}) {
        int j = g + k;
        if (j < 0) continue;
        if (time_at(r, j) < 0) gap = true;
        const TimingGate& gate = tg.gates[size_t(gate_of_index(j))];
        float dx = p[0] - gate.point[0], dz = p[2] - gate.point[2];
        // Only x and z count: within the radius and on the side direction points to.
        bool inside = dx * dx + dz * dz <= gate.radius * gate.radius &&
                      dx * gate.direction[0] + dz * gate.direction[2] >= 0;
        if (!inside) {
            // No gate beyond a finish line that has not been passed counts.
            if (gate_is_finish(j) && time_at(r, j) < 0) return;
            continue;
        }
        if (k < 0 && !gap) continue;

        // New slots are filled with -1, so gates jumped over read as skipped.
        if (int(r->times.size()) < j + 1) r->times.resize(size_t(j) + 1, -1);
        r->times[size_t(j)] = rt.tick;
        // The counter follows the crossing even backwards: with g=10, passing index 7 sets it to
        // 8.
        r->gate = j + 1;
        const int ng = r->gate;
        // On a lap end the rider finishes once the leader has passed the last finish index or his
        // own laps reach L: with F=3, N=4 and L=2, a new counter of 7 is lap 2, finished.
        if (ng >= tg.first && (ng - tg.first) % tg.normal == 0 && !r->finished) {
            const RiderTiming* leader = leader_timing();
            if ((leader && leader->gate > final_finish_index()) || lap_of_counter(ng) >= rt.laps) r->finished = 1;
        }
        standings_update();
        r->ground_touch = 0;
        // Flagged entries end no racing-line segment, so they are not reported.
        if (gate_entry(j) < GATE_FLAG && racing_line_gate_passed) racing_line_gate_passed(slot, j);
        return;
    }
}

// An empty slot counts as counter 0. With F=3, N=4 and g=9 this is lap 2, gate 2.
void rider_lap(int slot, int* lap, int* gate_in_lap) {
    const TrackGates& tg = track_gates;
    const RiderTiming* r = slot >= 0 && slot < RIDER_SLOTS ? race_timing.riders[slot].timing : nullptr;
    int g = r ? r->gate : 0;
    *lap = lap_of_counter(g);
    *gate_in_lap = !has_plan() ? 0 : g < tg.first ? g : (g - tg.first) % tg.normal;
}

double rider_lap_time(int slot, int lap) {
    const TrackGates& tg = track_gates;
    if (slot < 0 || slot >= RIDER_SLOTS || lap < 1 || !has_plan()) return 0;
    const RiderTiming* r = race_timing.riders[slot].timing;
    // Lap 2 with F=3 and N=4 runs from index 2 to index 6; lap 1 starts at the race's start tick.
    // Ticks are 1/128 s.
    int end = time_at(r, tg.first - 1 + (lap - 1) * tg.normal);
    int start = lap == 1 ? race_timing.start_tick : time_at(r, tg.first - 1 + (lap - 2) * tg.normal);
    if (end < 0 || start < 0) return 0;
    return double(end - start) / 128.0;
}

bool rider_finished(int slot) {
    const TrackGates& tg = track_gates;
    if (slot < 0 || slot >= RIDER_SLOTS) return false;
    RiderTiming* r = race_timing.riders[slot].timing;
    if (!r) return false;
    if (r->finished) return true;
    const RiderTiming* leader = leader_timing();
    int b = final_finish_index();
    if (!leader || leader->gate <= b || !has_plan()) return false;
    int t = time_at(leader, b);
    if (t < 0 || r->gate < tg.first) return false;
    // His latest finish index at or below the counter: with F=3, N=4 and gate 9 this is 6.
    int last_finish = tg.first + tg.normal * ((r->gate - tg.first) / tg.normal) - 1;
    int mine = time_at(r, last_finish);
    // A rider whose latest finish came before the leader's final crossing is not finished yet.
    if (mine < 0 || mine < t) return false;
    r->finished = 1;
    return true;
}

std::string race_length_text(int duration_ticks, int laps, int extra_laps) {
    char buf[64];
    if (duration_ticks <= 0) {
        snprintf(buf, sizeof buf, "%d laps", laps);
    } else {
        // Rounded to whole minutes: 7680 ticks are 1 minute, and 11520 ticks (1.5) round to 2.
        int minutes = int(double(duration_ticks) / 128.0 / 60.0 + 0.5);
        if (extra_laps > 0) snprintf(buf, sizeof buf, "%d minutes + %d laps", minutes, extra_laps);
        else snprintf(buf, sizeof buf, "%d minutes", minutes);
    }
    return buf;
}

}  // namespace gr
