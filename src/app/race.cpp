// The race session: set-up, the simulation tick in its fixed order, the
// starting-gate pieces, time-trial restarts, telemetry and release.
#include "app/race.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>

#include "app/app.h"
#include "bike/bike.h"
#include "data/data.h"
#include "gfx/image.h"
#include "gfx/model.h"
#include "net/net.h"
#include "replay/replay.h"
#include "robots/robots.h"
#include "sound/sound.h"
#include "terrain/terrain.h"
#include "track/track.h"

namespace gr {

RaceState race;
void (*race_physics_step)() = physics_world_step;
RaceProfile race_profile;

namespace {

const char* const skill_lines[3] = {"lines_novice", "lines_amateur", "lines_expert"};

const char* or_null(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

// The file a texture choice stands for ("" for the model's own).
std::string choice_file(const Setting& s) {
    if (s.index >= 0 && size_t(s.index) < s.choice_files.size()) return s.choice_files[size_t(s.index)];
    return "";
}

void free_slot(int i) {
    RiderSlot& s = race.slots[i];
    if (s.bike) {
        engine_sound_free(s.bike);
        free_bike(s.bike);
    }
    s = RiderSlot{};
}

void free_all_bikes() {
    log_printf("Deallocating bikes\n");
    for (int i = 0; i < RACE_SLOTS; i++) free_slot(i);
    timing_reset();
    log_printf("Finished deallocating bikes\n");
}

bool online_warmup() { return net_race.online && net_race.race_marker == NET_NO_SLOT; }

// The effective start tick of the gate animation.
int32_t gate_start_tick() { return race.start_tick + (online_warmup() ? 127 : 0); }

double frame_speed(const Bike* b) {
    const dReal* v = dBodyGetLinearVel(b->frame);
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// The roster entry at cursor c, after moving the first later entry that
// matches into place (searching from the end of the order).
int take_roster(int c, bool (*match)(const RosterEntry&, int), int arg) {
    if (c >= 80) c = 79;
    for (int j = 79; j > c; j--) {
        if (match(roster[race.roster_order[j]], arg)) {
            std::swap(race.roster_order[j], race.roster_order[c]);
            break;
        }
    }
    return race.roster_order[c];
}

bool model_has(const RosterEntry& e, int what) { return strstr(e.model, what == 125 ? "125" : "250") != nullptr; }
bool number_is(const RosterEntry& e, int n) { return atoi(e.number) == n; }

// Puts the pieces of the race being replaced back as placed, before the
// track may be reloaded; otherwise the next race would take a raised piece
// for its placed pose.
void lay_gate_pieces_down() {
    for (const GatePiece& p : race.gate_pieces)
        if (p.statue >= 0 && size_t(p.statue) < scenery.statues.size())
            memcpy(scenery.statues[size_t(p.statue)].orientation, p.base, sizeof p.base);
    race.gate_pieces.clear();
}

void setup_gate_pieces() {
    race.gate_pieces.clear();
    for (const StartSlot& s : track_gates.start_slots) {
        GatePiece p;
        p.statue = s.statue;
        if (s.statue >= 0 && size_t(s.statue) < scenery.statues.size())
            memcpy(p.base, scenery.statues[size_t(s.statue)].orientation, sizeof p.base);
        race.gate_pieces.push_back(p);
    }
}

void gate_piece_contacts(Bike* bike) {
    if (race.start_tick / 128 + 10 < race.tick / 128) return;
    for (GatePiece& p : race.gate_pieces) {
        if (p.statue < 0 || size_t(p.statue) >= scenery.statues.size()) continue;
        Statue& s = scenery.statues[size_t(p.statue)];
        if (!s.shape) continue;
        dVector3 pos;
        dMatrix3 rot;
        statue_collision_pose(s, pos, rot);
        if (collide_bike_with_statue(bike, s.shape, nullptr, pos, rot)) s.touched_tick = race.tick;
    }
}

void animate_gate_pieces() {
    const int32_t s1 = gate_start_tick();
    if (s1 / 128 + 10 < race.tick / 128) return;
    for (GatePiece& p : race.gate_pieces) {
        if (race.tick < s1) {
            p.fall = 1;
            p.speed = 0;
        }
        if (p.fall <= 0) continue;
        if (p.statue < 0 || size_t(p.statue) >= scenery.statues.size()) continue;
        Statue& st = scenery.statues[size_t(p.statue)];
        if (race.tick > s1) {
            if (st.touched_tick == race.tick) {
                p.speed = 0;  // a bike leans on it: it stays where it is
                continue;
            }
            float v = p.speed + 32.0f / 128.0f;
            p.fall = std::max(p.fall - v / 128.0f, 0.0f);
            p.speed = std::min(v, 8.0f);
        }
        // Base orientation times the rotation about the piece's x axis.
        float phi = p.fall * 0.5890486225480862f;
        float c = std::cos(phi), sn = std::sin(phi);
        const float r[9] = {1, 0, 0, 0, c, sn, 0, -sn, c};
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) {
                float sum = 0;
                for (int k = 0; k < 3; k++) sum += p.base[i * 3 + k] * r[k * 3 + j];
                st.orientation[i * 3 + j] = sum;
            }
    }
}

void capture_telemetry() {
    if (!race.telemetry_on) return;
    if (race.telemetry_index == TELEMETRY_RING) {
        memset(race.telemetry, 0, sizeof race.telemetry);
        race.telemetry_index = 0;
    }
    const Bike* b = race.slots[race.viewed_slot].bike;
    if (!b) return;
    float v[6];
    suspension_telemetry(b, v);
    for (int k = 0; k < 6; k++) race.telemetry[k][race.telemetry_index] = v[k];
    race.telemetry_index = (race.telemetry_index + 1) % TELEMETRY_RING;
}

void false_start_rule(Bike* b) {
    if (race.false_start_penalty > 0) {
        race.false_start_penalty--;
        set_front_brake(b, 1);
        set_rear_brake(b, 1);
        set_back_up(b, 0);
        set_clutch_engagement(b, 0);
        set_throttle(b, 0);
        set_sit_dab(b, 1);
        return;
    }
    if (race.tick > race.start_tick) return;
    set_sit_dab(b, 1);
    const dReal* p = dBodyGetPosition(b->frame);
    double dx = p[0] - race.start_position[0], dy = p[1] - race.start_position[1], dz = p[2] - race.start_position[2];
    if (dx * dx + dy * dy + dz * dz >= 9) {
        race.false_start_penalty = race.start_tick + 1920 - race.tick;
        msg_print("15 second false start penalty");
    }
}

int time_at(const RiderTiming& t, int j) { return j >= 0 && j < int(t.times.size()) ? t.times[size_t(j)] : -1; }

// Slow over the stretch ending at gate index j: from the last gate passed
// before it (three back at most, else the start) to gate j or the next one
// passed (else now), longer than K times the leading rider's time for that
// segment plus the grace time G.
bool slow_at(const RiderTiming& t, int j) {
    int from = race.start_tick;
    for (int k = j - 1; k >= std::max(0, j - 3); k--)
        if (time_at(t, k) >= 0) {
            from = time_at(t, k);
            break;
        }
    int to = race.tick;
    for (int k = j; k < int(t.times.size()); k++)
        if (t.times[size_t(k)] >= 0) {
            to = t.times[size_t(k)];
            break;
        }
    for (const Standing& s : race_timing.standings) {
        const RiderSlot& r = race.slots[s.slot];
        const int a = time_at(r.timing, j - 1), b = time_at(r.timing, j);
        if (!r.bike || a < 0 || b < 0) continue;
        return double(to) - from > net_race.off_course_scale * (double(b) - a) + net_race.off_course_bias * 128.0;
    }
    return false;
}

// Slow on one of the last stretches up to the gate being ridden to.
bool slow_lately(const RiderTiming& t) {
    for (int j = std::max(1, t.gate - 3); j <= t.gate; j++)
        if (slow_at(t, j)) return true;
    return false;
}

// The collision filter of a remote bike while online.
bool remote_passes(int slot) {
    if (net_race.my_slot >= RACE_SLOTS || !race.slots[net_race.my_slot].bike) return true;
    if (slot != net_race.my_slot && double(race.tick) - net_race.newest_state_tick[slot] >= 128) return false;
    return !remote_rider_off_pace(slot);
}

void wake_remote(Bike* b) {
    if (b->presence == 0) {
        set_bike_presence(b, true);
    } else if (b->presence <= 0.25f) {
        b->presence = 0.25f;
    } else {
        return;
    }
    for (dBodyID body : {b->frame, b->front_wheel, b->rear_wheel, b->fork_upper, b->fork_lower, b->swingarm, b->rider}) {
        dBodySetForce(body, 0, 0, 0);
        dBodySetTorque(body, 0, 0, 0);
    }
}

// The profile's clock: the contact pass's parts run back to back, so each
// part's time runs from the previous reading to the next, one clock reading
// a part (a reading costs about as much as some parts of one bike).
std::chrono::steady_clock::time_point profile_mark;

void profile_start() {
    if (race_profile.on) profile_mark = std::chrono::steady_clock::now();
}

// Adds the time since the last reading to `into` while the race is profiled.
void profile_lap(double* into) {
    if (!race_profile.on) return;
    const auto now = std::chrono::steady_clock::now();
    *into += std::chrono::duration<double>(now - profile_mark).count();
    profile_mark = now;
}

// Orders the bikes fastest first (slot order among equals), as the pair
// pass takes them. Each speed is read once rather than at every comparison;
// the sort and its comparisons are the same.
void sort_fastest_first(Bike** list, int n) {
    struct Ranked {
        double speed;
        Bike* bike;
    };
    Ranked ranked[RACE_SLOTS];
    for (int i = 0; i < n; i++) ranked[i] = {frame_speed(list[i]), list[i]};
    std::stable_sort(ranked, ranked + n, [](const Ranked& a, const Ranked& b) { return a.speed > b.speed; });
    for (int i = 0; i < n; i++) list[i] = ranked[i].bike;
}

void contacts() {
    Bike* list[RACE_SLOTS];
    int n = 0;
    if (!net_race.online) {
        profile_start();
        for (int i = 0; i < RACE_SLOTS; i++) {
            RiderSlot& s = race.slots[i];
            if (!s.bike) continue;
            if (s.mode == BIKE_REPLAYED) {
                gate_piece_contacts(s.bike);
                profile_lap(&race_profile.scenery);
                continue;
            }
            list[n++] = s.bike;
            collide_bike_with_ground(s.bike);
            profile_lap(&race_profile.ground);
            collide_bike_with_scenery(s.bike);
            profile_lap(&race_profile.scenery);
        }
        sort_fastest_first(list, n);
        collide_bike_list(list, n);
        profile_lap(&race_profile.pairs);
        return;
    }
    const bool warmup = online_warmup();
    for (int i = 0; i < RACE_SLOTS; i++) {
        RiderSlot& s = race.slots[i];
        if (!s.bike || s.mode != BIKE_REPLAYED || !remote_passes(i)) continue;
        list[n++] = s.bike;
        if (warmup) gate_piece_contacts(s.bike);
    }
    int me = net_race.my_slot;
    Bike* mine = me < RACE_SLOTS ? race.slots[me].bike : nullptr;
    if (!mine) return;
    collide_bike_with_ground(mine);
    collide_bike_with_scenery(mine);
    if (warmup) return;
    sort_fastest_first(list, n);
    for (int i = 0; i < n; i++) {
        if (collide_bikes(mine, list[i], true)) wake_remote(list[i]);
        if (list[i]->presence > 0.25f) {
            collide_bike_with_ground(list[i]);
            collide_bike_with_scenery(list[i]);
        }
    }
}

// Where a new bike stands: offline its slot's place on the gate; online the
// grid position the server gave me (the first place in warm-up), and remote
// riders behind the gate in the order they come, around my place.
int placement_index(int slot, int mode, int* remotes_placed) {
    if (!net_race.online) return slot;
    if (mode == BIKE_LOCAL) return net_race.race_marker == NET_NO_SLOT ? 0 : net_race.race_marker;
    const int G = int(track_gates.start_slots.size());
    int P = G + (*remotes_placed)++;
    if (net_race.race_marker != NET_NO_SLOT && net_race.race_marker >= G && P >= net_race.race_marker) P++;
    return P;
}

int rider_laps(int slot) {
    int lap, in_lap;
    rider_lap(slot, &lap, &in_lap);
    return lap;
}

}  // namespace

bool remote_rider_off_pace(int slot) {
    const int me = net_race.my_slot;
    if (!net_race.online || me < 0 || me >= RACE_SLOTS || slot == me || !race.slots[me].bike) return false;
    if (slot < 0 || slot >= RACE_SLOTS || !race.slots[slot].bike) return false;
    if (race_timing.standings.size() <= 1 || (double(race.tick) - race.start_tick) / 128.0 < net_race.off_course_bias)
        return false;
    const RiderTiming& mine = race.slots[me].timing;
    if (rider_finished(me) || mine.gate == 0 || slow_lately(mine)) return false;
    const RiderTiming& t = race.slots[slot].timing;
    return rider_finished(slot) || t.gate == 0 || slow_lately(t);
}

// Stands a bike at (x, z) facing `heading`: from the height of the grid
// vertex there, lifted a quarter foot at a time until nothing touches the
// ground (400 steps is a hundred feet, far more than any ground needs).
void set_down_bike(Bike* bike, double x, double z, double heading) {
    double y = 0;
    if (terrain.heights) {
        int c = std::clamp(int(x / terrain.spacing), 0, terrain.dim - 1);
        int r = std::clamp(int(z / terrain.spacing), 0, terrain.dim - 1);
        y = terrain.heights[size_t(r) * size_t(terrain.dim) + size_t(c)];
    }
    static const double up[3] = {0, 1, 0};
    for (int tries = 0; tries < 400; tries++) {
        reset_bike_pose(bike);
        rotate_bike(bike, up, heading);
        move_bike(bike, x, y, z);
        if (!collide_bike_with_ground(bike)) break;
        y += 0.25;
    }
}

void place_bike(Bike* bike, int P) {
    const TrackGates& tg = track_gates;
    const int G = int(tg.start_slots.size());
    const float W = terrain.field_size;
    double x, z, a;
    if (G > 0) {
        const StartSlot& s = tg.start_slots[size_t(P % G)];
        int r = P / G;
        a = s.angle;
        x = s.position[0] + std::sin(a) * (r + 0.0625) * 10;
        z = s.position[2] + std::cos(a) * (r + 0.0625) * 10;
    } else {
        x = W / 2 + 5.0 * P;
        z = W / 2;
        a = 0;
    }
    set_down_bike(bike, x, z, a);
}

namespace {

// A race that reuses the last race's tick as its seed shuffles the roster.
void shuffle_roster() {
    random_seed(uint32_t(race.tick));
    for (int i = 0; i < 80; i++) race.roster_order[i] = i;
    for (int j = 79; j >= 1; j--) {
        uint32_t r = random_next();
        std::swap(race.roster_order[j], race.roster_order[(r >> 16) % uint32_t(j)]);
    }
}

// What the last race learned is kept; its bikes and gate go.
void close_last_race() {
    const char* remembering = "Remembering lines";
    loading_begin(remembering);
    if (current_track.loaded) {
        lines_save();
        lines_clear();
        demo_play_close();
    }
    loading_end(remembering);
    demo_record_stop();

    const char* cleaning = "Cleaning up";
    loading_begin(cleaning);
    free_all_bikes();
    lay_gate_pieces_down();
    loading_end(cleaning);
}

// The clock, the length and the gate's drop. Every caller checks its own
// source; holding the values here keeps the timing arithmetic safe whatever
// comes in.
void set_race_clock(int32_t time_limit, int32_t laps) {
    race.tick = 0;
    race.settle_ticks = SETTLE_TICKS;
    race.time_limit = clamp_to(time_limit, RACE_TIME_LIMIT);
    race.laps = clamp_to(laps, RACE_LAPS);
    if (net_race.online) {
        race.start_tick = clamp_to(net_race.start_tick, RACE_START_TICK);
    } else {
        double u = double(random_next() & 0x7fffffffu) / 2147483648.0;
        race.start_tick = int32_t((13 + 2 * u) * 128);
    }
}

// A played demo is the recorded race: its start, length and laps hold.
void take_demo_clock() {
    race.start_tick = clamp_to(demo_player.start_tick, RACE_START_TICK);
    race.time_limit = clamp_to(demo_player.duration, RACE_TIME_LIMIT);
    race.laps = clamp_to(demo_player.laps, RACE_LAPS);
}

// The track to race: the demo's, the server's, the chosen one, or the one loaded.
std::string race_track_name(bool demo) {
    if (demo) return demo_player.track;
    if (net_race.online) return net_race.track;
    if (app_lists.current_track >= 0 && size_t(app_lists.current_track) < app_lists.tracks.size())
        return app_lists.tracks[size_t(app_lists.current_track)].dir;
    return current_track.name;
}

// The grid as raced: a time trial is one human; the slot to follow is the
// first filled one, and only the first human stays human.
void settle_grid(const int* grid_in, bool demo, int grid[RACE_SLOTS]) {
    if (race.time_trial) {
        race.last_lap_time = race.best_lap_time = 0;
        for (int i = 0; i < RACE_SLOTS; i++) grid[i] = GRID_EMPTY;
        grid[0] = GRID_HUMAN;
        race.tick = TIME_TRIAL_TICK;
    } else {
        memcpy(grid, grid_in, sizeof(int) * RACE_SLOTS);
    }

    int k = RACE_SLOTS;
    for (int i = 0; i < RACE_SLOTS && k == RACE_SLOTS; i++)
        if (grid[i] != GRID_EMPTY) k = i;
    if (demo) race.viewed_slot = k == RACE_SLOTS ? 0 : k;
    else if (k == RACE_SLOTS) grid[0] = GRID_ROBOT;
    else race.viewed_slot = k;
    bool human = false;
    for (int i = 0; i < RACE_SLOTS; i++) {
        if (grid[i] != GRID_HUMAN) continue;
        if (human) grid[i] = GRID_EMPTY;
        else race.viewed_slot = i;
        human = true;
    }
}

// Who rides in a slot: bike model, number, name, textures and mode.
struct SlotRider {
    std::string model, number, name;
    std::string textures[4];  // riding gear, helmet, bike graphics, wheel graphics
    int mode = BIKE_REPLAYED;
    int roster_index = -1;
};

bool is_robot_code(int code) {
    return code == GRID_ROBOT || code == GRID_ROBOT_125 || code == GRID_ROBOT_250 || code >= GRID_NUMBER;
}

// The rider a grid code stands for; false for an empty slot.
bool slot_rider(int slot, int code, bool demo, int robot_cursor, SlotRider* r) {
    RiderDescription online_rider;
    if (net_race.online && (code == GRID_HUMAN || code == GRID_REMOTE) &&
        rider_description_parse(net_race.rider_text[slot], &online_rider)) {
        // The server's description: my own as it echoed it, or a remote rider.
        *r = {online_rider.bike, online_rider.number, online_rider.name,
              {online_rider.riding_gear, online_rider.helmet, online_rider.bike_graphics, online_rider.wheel_graphics},
              code == GRID_HUMAN ? BIKE_LOCAL : BIKE_REPLAYED};
        return true;
    }
    if (code == GRID_HUMAN) {
        *r = {setting_choice_name(settings.bike), settings.number.text, settings.name.text,
              {choice_file(settings.rider_texture), choice_file(settings.head_texture),
               choice_file(settings.bike_texture), choice_file(settings.wheel_texture)},
              BIKE_LOCAL};
        return true;
    }
    if (code == GRID_EMPTY && demo) {
        DemoRider d;
        if (!demo_next_rider(slot, &d)) return false;
        *r = {d.model, d.number, d.name, {d.riding_gear, d.helmet, d.bike_graphics, d.wheel_graphics}, BIKE_REPLAYED};
        return true;
    }
    if (!is_robot_code(code)) return false;
    int c = std::min(robot_cursor, 79);
    int index;
    if (code == GRID_ROBOT) index = race.roster_order[c];
    else if (code >= GRID_NUMBER) index = take_roster(c, number_is, code - GRID_NUMBER);
    else index = take_roster(c, model_has, code == GRID_ROBOT_125 ? 125 : 250);
    const RosterEntry& e = roster[index];
    auto text = [](const char* s) { return std::string(s ? s : ""); };
    *r = {e.model, e.number, "Roborider",
          {text(e.rider_body_texture), text(e.rider_head_texture), text(e.bike_texture), text(e.wheel_texture)},
          BIKE_ROBOT, index};
    return true;
}

// A replayed bike only follows its record: it collides with nothing and
// steers freely.
void make_replayed(Bike* bike) {
    set_bike_presence(bike, false);
    bike->roll_damping = 100;
    bike->full_lock_speed = 5;
    bike->restricted_lock_speed = 50;
    bike->restricted_lock_angle = 0.04363323;
}

// Builds the slot's bike and puts it on the grid; false when the model fails.
bool seat_rider(int slot, const SlotRider& r, int* remotes_placed) {
    const std::string* t = r.textures;
    Bike* bike = build_bike(r.model.c_str(), slot, r.number.c_str(), or_null(t[0]), or_null(t[1]), or_null(t[2]),
                            or_null(t[3]));
    if (!bike) return false;
    RiderSlot& s = race.slots[slot];
    s.bike = bike;
    s.mode = r.mode;
    s.name = r.name;
    for (int i = 0; i < 4; i++) s.textures[i] = t[i];
    s.timing = RiderTiming{};
    engine_sound_init(bike, t[2].c_str());
    place_bike(bike, placement_index(slot, r.mode, remotes_placed));
    if (r.mode == BIKE_LOCAL) {
        const dReal* p = dBodyGetPosition(bike->frame);
        for (int i = 0; i < 3; i++) race.start_position[i] = float(p[i]);
        race.false_start_penalty = 0;
    }
    if (r.mode == BIKE_REPLAYED) make_replayed(bike);
    else set_bike_presence(bike, true);
    if (r.mode == BIKE_ROBOT) {
        robot_set_personality(slot, settings.practice_mode ? "tester" : roster[r.roster_index].personality);
        robot_states[slot].arcade_allowed = !net.arcade_disabled;
    }
    TimedRider& tr = race_timing.riders[slot];
    tr.timing = &s.timing;
    tr.number = r.number;
    tr.bike = bike->model.name;
    tr.local = r.mode == BIKE_LOCAL;
    return true;
}

void load_bikes(const int grid[RACE_SLOTS], bool demo) {
    const char* loading_bikes = "Loading bikes";
    loading_begin(loading_bikes);
    int robot_cursor = 0;
    int remotes_placed = 0;
    for (int slot = 0; slot < RACE_SLOTS; slot++) {
        SlotRider r;
        if (!slot_rider(slot, grid[slot], demo, robot_cursor, &r)) continue;
        loading_tick(loading_bikes);
        if (seat_rider(slot, r, &remotes_placed) && r.mode == BIKE_ROBOT) robot_cursor++;
    }
    loading_end(loading_bikes);
}

// The timing's race length: a timed race runs on laps it never reaches,
// then its extra laps.
void set_race_length() {
    RaceTiming& rt = race_timing;
    rt.tick = race.tick;
    rt.start_tick = race.start_tick;
    rt.duration = race.time_limit;
    if (race.time_limit > 0) {
        rt.laps = rt.half_lap = 1000000;
        rt.extra_laps = race.laps;
    } else {
        rt.laps = race.laps;
        rt.half_lap = (race.laps + 1) / 2;
        rt.extra_laps = 0;
    }
}

// Follow a bike that exists; the player's setup applies, and the free
// camera starts above the followed bike.
void follow_viewed_bike() {
    const RaceTiming& rt = race_timing;
    if (race.viewed_slot < 0 || race.viewed_slot >= RACE_SLOTS || !race.slots[race.viewed_slot].bike)
        race.viewed_slot = rt.standings.empty() ? 0 : rt.standings[0].slot;
    dJointGroupEmpty(physics.contacts);
    Bike* v = race.slots[race.viewed_slot].bike;
    if (!v) return;
    if (race.slots[race.viewed_slot].mode == BIKE_LOCAL)
        apply_setup(v, bike_setup_from_settings(settings), program_clock(), !net.arcade_disabled);
    const dReal* p = dBodyGetPosition(v->frame);
    TrackCamera& fc = track_cameras.free_camera;
    fc.position[0] = float(p[0]);
    fc.position[1] = float(p[1] + 5);
    fc.position[2] = float(p[2]);
}

}  // namespace

int race_reset(const int* grid_in, bool play_demo, bool record_demo, int32_t time_limit, int32_t laps, int skill) {
    // A series event that is being replaced counts as raced.
    if (race.series_event && !race_timing.final_done) series_record_event();
    race.series_event = false;
    const char* resetting = "Resetting...";
    loading_begin(resetting);
    log_printf("Resetting\n");

    shuffle_roster();
    close_last_race();
    set_race_clock(time_limit, laps);
    race.time_trial = grid_in == nullptr;
    if (!net_race.online) {
        net_race_reset_offline();
        history_reset_all();
    }

    // The demo, then the track.
    bool demo = play_demo && demo_play_open(race.demo_name.c_str());
    if (demo) take_demo_clock();
    std::string track_name = race_track_name(demo);
    bool force = race.force_track_reload;
    race.force_track_reload = false;
    if (track_name.empty() || !track_prepare(track_name.c_str(), net_race.online, force)) {
        loading_end(resetting);
        return 0;
    }
    terrain.deformation_disabled = net_race.online ? 1 : 0;

    int grid[RACE_SLOTS];
    settle_grid(grid_in, demo, grid);

    if (skill < 0 || skill > 2) skill = 2;
    lines_load((std::string("@") + current_track.name + "/" + skill_lines[skill]).c_str(), skill);
    race.lines_skill = skill;

    load_bikes(grid, demo);

    history_reset_all();
    if (record_demo) demo_record_start();
    roost_reset();
    lines_reset_picks();
    msg_printf("%d MB texture memory used\n", int(texture_cache.memory >> 20));
    texture_free_stale(false);
    model_free_stale(false);

    set_race_length();
    setup_gate_pieces();  // gate pieces up
    if (race.time_trial) time_trial_restart();

    loading_log_longest_delay();
    demo_record_tick(true);
    demo_play_tick();
    race_timing.final_done = false;
    standings_update();
    follow_viewed_bike();

    loading_end(resetting);
    tune_working_set();
    return 1;
}

void time_trial_restart() {
    demo_play_close();
    demo_record_tick(true);
    demo_record_stop();
    for (int i = 1; i < RACE_SLOTS; i++) free_slot(i);
    for (int i = 1; i < RACE_SLOTS; i++) race_timing.riders[i] = TimedRider{};
    RiderSlot& s = race.slots[0];
    const TrackGates& tg = track_gates;
    int c = std::max(tg.first - 2, 0);
    if (s.bike && tg.first > 0 && tg.normal > 0) {
        const TimingGate& g = tg.gates[size_t(tg.sequence[size_t(c)] % GATE_FLAG)];
        double heading = std::atan2(-g.direction[0], -g.direction[2]);
        set_down_bike(s.bike, g.point[0], g.point[2], heading);
    }
    dJointGroupEmpty(physics.contacts);
    s.timing = RiderTiming{};
    s.timing.gate = c;
    s.timing.times.assign(size_t(c), race.tick);
    race.last_lap_time = 0;
    standings_update();
}

namespace {

// Replayed bikes follow their records (online, a second behind, while the
// connection warms up).
void follow_records() {
    for (int i = 0; i < RACE_SLOTS; i++)
        if (race.slots[i].bike && race.slots[i].mode == BIKE_REPLAYED)
            history_sample(i, online_warmup() ? race.tick - 127 : race.tick);
}

// Roost from every wheel: the bikes take turns in going first, so that no
// bike's roost always wins the free particles.
void emit_roost() {
    int occupied = 0;
    for (const RiderSlot& s : race.slots) occupied += s.bike != nullptr;
    if (occupied == 0) return;
    const int skip = race.tick % occupied;
    for (int pass = 0; pass < 2; pass++)
        for (int i = 0, k = 0; i < RACE_SLOTS; i++) {
            RiderSlot& s = race.slots[i];
            if (!s.bike) continue;
            bool first_part = k++ >= skip;
            if (first_part == (pass == 0))
                roost_emit_bike(s.bike, s.mode != BIKE_REPLAYED, race.tick, settings.roost_frequency);
        }
}

// Ruts under the bikes simulated here.
void dig_ruts() {
    if (settings.erode_rate <= 0) return;
    for (RiderSlot& s : race.slots)
        if (s.bike && s.mode != BIKE_REPLAYED) erosion_process(s.bike, settings.erode_rate);
}

bool riding(const Bike* b) { return b->presence > 0.25f && !bike_crashed(b); }

void read_traffic(RaceTraffic* t) {
    t->count = 0;
    for (int i = 0; i < RACE_SLOTS; i++) {
        const Bike* b = race.slots[i].bike;
        if (!b) continue;
        const dReal* p = dBodyGetPosition(b->frame);
        const dReal* v = dBodyGetLinearVel(b->frame);
        t->bikes[t->count++] = TrafficBike{b, i, riding(b), {p[0], p[1], p[2]}, {v[0], v[1], v[2]}, frame_speed(b)};
    }
}

// The traffic of the pass of controllers under way, and whether one is.
RaceTraffic pass_traffic;
bool in_pass = false;

// Controllers, the bike update, and the gates and lines of the bikes whose
// timing is ours.
void ride_bikes(bool online) {
    read_traffic(&pass_traffic);
    in_pass = true;
    int entry = 0;  // of the pass's traffic, in slot order
    for (int i = 0; i < RACE_SLOTS; i++) {
        RiderSlot& s = race.slots[i];
        if (!s.bike) continue;
        if (s.mode == BIKE_ROBOT) robot_control_tick(s.bike);
        if (online && s.mode == BIKE_REPLAYED) presence_decay(s.bike);
        if (online && s.mode == BIKE_LOCAL) false_start_rule(s.bike);
        bike_update(s.bike, race.tick, race.start_tick);
        if (!online || s.mode == BIKE_LOCAL) {
            const dReal* p = dBodyGetPosition(s.bike->front_wheel);
            float fp[3] = {float(p[0]), float(p[1]), float(p[2])};
            // The bike's flag is taken over here, so that what the timing
            // holds means "since the last gate" (passing a gate clears it).
            if (s.bike->ground_touched) s.timing.ground_touch = 1;
            s.bike->ground_touched = false;
            gates_update_rider(i, fp);
            lines_record_tick(s.bike);
        }
        TrafficBike& t = pass_traffic.bikes[entry++];
        t.riding = riding(t.bike);
    }
    in_pass = false;
}

// A time trial's laps, as they stood before the tick.
void note_time_trial_laps() {
    if (!race.time_trial) return;
    race.time_trial_laps[0] = rider_laps(0);
    race.time_trial_laps[1] = rider_laps(1);
}

// A lap finished in a time trial, by the ghost or the rider, may be the best.
void time_trial_laps_done() {
    if (!race.time_trial) return;
    int ghost = rider_laps(1);
    if (ghost != race.time_trial_laps[1]) {
        double t = rider_lap_time(1, ghost);
        if (t > 0 && (race.best_lap_time == 0 || t < race.best_lap_time)) race.best_lap_time = t;
    }
    int mine = rider_laps(0);
    if (mine != race.time_trial_laps[0]) {
        race.last_lap_time = rider_lap_time(0, mine);
        if (race.last_lap_time > 0 && (race.best_lap_time == 0 || race.last_lap_time < race.best_lap_time))
            race.best_lap_time = race.last_lap_time;
        demo_lap_finished(race.last_lap_time);
    }
}

}  // namespace

const RaceTraffic& race_traffic() {
    if (in_pass) return pass_traffic;
    static RaceTraffic now;
    read_traffic(&now);
    return now;
}

void race_tick() {
    RaceTiming& rt = race_timing;
    const bool online = net_race.online;
    rt.tick = race.tick;
    follow_records();
    note_time_trial_laps();
    contacts();
    emit_roost();
    race_physics_step();
    dig_ruts();
    ride_bikes(online);
    roost_update();
    animate_gate_pieces();
    race.tick++;
    rt.tick = race.tick;
    if (online ? race.tick % 512 == 511 : true) standings_update();
    demo_record_tick(false);
    demo_play_tick();
    time_trial_laps_done();
    capture_telemetry();
}

void race_free() {
    if (race.series_event && !race_timing.final_done) series_record_event();
    race.series_event = false;
    lines_save();
    lines_clear();
    free_all_bikes();
    demo_play_close();
    demo_record_stop();
    if (current_track.loaded) track_free();
    current_track = CurrentTrack{};
    race.gate_pieces.clear();
    physics_world_destroy();
}

}  // namespace gr
