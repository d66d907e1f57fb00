// gr_race: sets up a race on a track with piloted riders on the starting
// gate, runs it headless as fast as possible, writes the results file and
// prints each rider's result.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/race.h"
#include "bike/bike.h"
#include "data/data.h"
#include "gfx/image.h"
#include "gfx/model.h"
#include "robots/robots.h"
#include "online_race.h"
#include "pilot.h"
#include "race_audio.h"
#include "replay/replay.h"
#include "terrain/terrain.h"
#include "track/track.h"

using namespace gr;

namespace {

struct Options {
    std::string track = "redmesa";
    int riders = 1;
    int laps = 2;
    double minutes = 0;
    unsigned seed = 0;
    double erode = 0;
    double max_seconds = -1;
    std::string record;
    std::string play;  // a demo to play back instead of racing
    int trace = -1;  // slot whose ride is printed every half second
    bool trace_all = false;  // one line per rider every half second
    bool sim = false;  // arcade physics off
    bool as_built = false;  // no setup over the race's own: robots ride as in the game
    OnlineOptions online;  // --connect and its options
    int roost_frequency = -1;  // -1: the configuration's
    std::string record_audio;  // 16-bit sound of every tick
    int listen = -1;           // the slot heard from (-1: the traced one, else 0)
    bool robots = false;  // robot riders on their racing lines instead of the pilot
    int skill = 2;        // the racing lines' skill: 0 novice, 1 amateur, 2 expert
    bool learn = false;   // record rides and robot statistics; the lines are saved at exit
    bool practice = false;  // robots try out every line ("tester"), as the game's --practice has them
    double pace = 1;      // the pilot's pace (1: its own cruise)
    bool track_hash = false;  // print the track's digest and stop
    std::string draw_chain;   // a folder of course previews to draw the chosen chain over
};

void usage(FILE* out) {
    fputs("usage: gr_race [--track NAME] [--riders N] [--laps L] [--minutes M] [--seed S] [--erode RATE]\n"
          "               [--max-seconds T] [--record FILE] [--play FILE] [--trace SLOT] [--sim]\n"
          "               [--roostfrequency N] [--record-audio FILE [--listen SLOT]] [--robots] [--as-built]\n"
          "               [--skill novice|amateur|expert] [--learn] [--practice] [--pace X] [--track-hash]\n"
          "               [--draw-chain DIR] [--trace-all]\n"
          "       gr_race --connect HOST[:PORT] [--password TEXT] [--name NAME] [--fake-lag MS] [--fake-loss PCT]\n"
          "               [--sendfile NAME] [--speed X] [--record FILE] [--max-seconds T] [--positions FILE]\n"
          "Riders use the player's default setup (arcade physics on); --sim turns arcade physics off;\n"
          "--as-built applies no setup over the race's own (robots ride as the game sets them up).\n"
          "--robots: every rider is a robot riding the track's racing lines (on the same setup) instead\n"
          "of the pilot. --skill picks the lines file (default expert). --learn records\n"
          "the pilot's rides and the robots' statistics and writes the lines file to the home directory\n"
          "at exit. --practice: the robots try out the lines robots have ridden least, as in the game's\n"
          "practice mode. --pace scales the pilot's speeds (default 1). --track-hash prints the digest of the\n"
          "track (what its racing lines were learned on) and stops. --draw-chain draws the chosen chain\n"
          "of the skill's lines over DIR/TRACK.png (gr_mkdata's course preview) into DIR/TRACK_chain.png.\n"
          "--trace-all prints every rider's state every half second on standard error (lines \"all ...\").\n",
          out);
}

bool number(const char* text, double* out) {
    char* end = nullptr;
    double v = strtod(text, &end);
    if (!text[0] || *end || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

// The numeric options and what each accepts: the race's own limits, and
// nothing whose ticks would not fit the clock.
struct NumericOption {
    const char* name;
    double lo, hi;
    bool whole;  // an integer
    void (*set)(Options* o, double v);
};
const NumericOption numeric_options[] = {
    {"--riders", 1, RACE_SLOTS, true, [](Options* o, double v) { o->riders = int(v); }},
    {"--laps", 1, double(RACE_LAPS.hi), true, [](Options* o, double v) { o->laps = int(v); }},
    {"--minutes", 0, double(RACE_TIME_LIMIT.hi) / (60 * 128), false, [](Options* o, double v) { o->minutes = v; }},
    {"--seed", 0, 4294967295.0, true, [](Options* o, double v) { o->seed = unsigned(v); }},
    {"--erode", 0, 100, false, [](Options* o, double v) { o->erode = v; }},
    {"--max-seconds", 0, 1e6, false, [](Options* o, double v) { o->max_seconds = v; }},
    {"--roostfrequency", 0, 1000, true, [](Options* o, double v) { o->roost_frequency = int(v); }},
    {"--trace", 0, RACE_SLOTS - 1, true, [](Options* o, double v) { o->trace = int(v); }},
    {"--fake-lag", 0, 60000, false, [](Options* o, double v) { o->online.fake_lag_ms = v; }},
    {"--fake-loss", 0, 100, false, [](Options* o, double v) { o->online.fake_loss = int(v); }},
    {"--speed", 1.0 / 64, 64, false, [](Options* o, double v) { o->online.speed = v; }},
    {"--pace", 0.25, 4, false, [](Options* o, double v) { o->pace = v; }},
};

const NumericOption* numeric_option(const std::string& name) {
    for (const NumericOption& n : numeric_options)
        if (name == n.name) return &n;
    return nullptr;
}

// The option's value, or a message that gives its range.
bool checked_number(const NumericOption& n, const char* text, double* out) {
    double v = 0;
    if (number(text, &v) && v >= n.lo && v <= n.hi && (!n.whole || v == std::floor(v))) {
        *out = v;
        return true;
    }
    if (n.whole) fprintf(stderr, "gr_race: %s takes a whole number from %.0f to %.0f, not '%s'\n", n.name, n.lo, n.hi, text);
    else fprintf(stderr, "gr_race: %s takes a number from %g to %g, not '%s'\n", n.name, n.lo, n.hi, text);
    return false;
}

// The options that stand alone, by the whole argument.
struct FlagOption {
    const char* name;
    bool Options::*field;
};
const FlagOption flag_options[] = {
    {"--sim", &Options::sim},         {"--track-hash", &Options::track_hash}, {"--robots", &Options::robots},
    {"--as-built", &Options::as_built}, {"--learn", &Options::learn},       {"--trace-all", &Options::trace_all},
    {"--practice", &Options::practice},
};

// The options that take any text.
struct TextOption {
    const char* name;
    std::string* (*field)(Options* o);
};
const TextOption text_options[] = {
    {"--track", [](Options* o) { return &o->track; }},
    {"--draw-chain", [](Options* o) { return &o->draw_chain; }},
    {"--record", [](Options* o) { return &o->record; }},
    {"--play", [](Options* o) { return &o->play; }},
    {"--record-audio", [](Options* o) { return &o->record_audio; }},
    {"--connect", [](Options* o) { return &o->online.host; }},
    {"--password", [](Options* o) { return &o->online.password; }},
    {"--name", [](Options* o) { return &o->online.name; }},
    {"--sendfile", [](Options* o) { return &o->online.sendfile; }},
    {"--positions", [](Options* o) { return &o->online.positions; }},
};

template <typename T, size_t N>
const T* find_option(const T (&table)[N], const std::string& name) {
    for (const T& t : table)
        if (name == t.name) return &t;
    return nullptr;
}

bool takes_value(const std::string& name) {
    return numeric_option(name) || find_option(text_options, name) || name == "--skill" || name == "--listen";
}

// The options whose values are checked against a list or the slots.
bool set_checked(const std::string& name, const char* value, Options* o) {
    double v = 0;
    if (name == "--skill") {
        const std::string s = value;
        o->skill = s == "novice" ? 0 : s == "amateur" ? 1 : s == "expert" ? 2 : -1;
        if (o->skill >= 0) return true;
        fprintf(stderr, "gr_race: bad value '%s' for --skill\n", value);
        return false;
    }
    if (!number(value, &v) || v < 0 || v >= double(RACE_SLOTS)) {
        fprintf(stderr, "gr_race: bad value '%s' for %s\n", value, name.c_str());
        return false;
    }
    o->listen = int(v);
    return true;
}

// 0 on success, else the exit status (the message already written).
int parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            usage(stdout);
            exit(0);
        }
        if (const FlagOption* f = find_option(flag_options, a)) {
            o->*f->field = true;
            continue;
        }
        // "--name value" or "--name=value".
        const size_t eq = a.find('=');
        const std::string name = a.substr(0, eq);
        const char* value = eq != std::string::npos ? argv[i] + eq + 1 : i + 1 < argc ? argv[i + 1] : nullptr;
        if (!takes_value(name)) {
            fprintf(stderr, "gr_race: unknown option '%s'\n", a.c_str());
            usage(stderr);
            return 1;
        }
        if (!value) {
            fprintf(stderr, "gr_race: %s needs a value\n", name.c_str());
            return 1;
        }
        if (eq == std::string::npos) i++;
        double v = 0;
        if (const NumericOption* n = numeric_option(name)) {
            if (!checked_number(*n, value, &v)) return 1;
            n->set(o, v);
        } else if (const TextOption* t = find_option(text_options, name)) {
            *t->field(o) = value;
        } else if (!set_checked(name, value, o)) {
            return 1;
        }
    }
    if (!o->record.empty() && !o->play.empty()) {
        fputs("gr_race: --record and --play exclude each other\n", stderr);
        return 1;
    }
    return 0;
}

// The race, the physics world, the caches and the data index, at exit.
void shut_down() {
    race_free();
    race_audio_close();
    dCloseODE();
    texture_free_stale(true);
    model_free_stale(true);
    collision_shape_cache_clear();
    data_free();
}

bool everyone_done() {
    bool any = false;
    for (int i = 0; i < RACE_SLOTS; i++) {
        if (!race.slots[i].bike) continue;
        any = true;
        if (!race.slots[i].timing.finished) return false;
    }
    return any;
}

// One line per rider in the order of the standings; online each ends in the rider's name.
void print_results(bool with_names) {
    const std::vector<Standing>& order = race_timing.final_done ? race_timing.final_standings : race_timing.standings;
    for (const Standing& s : order) {
        const RiderSlot& r = race.slots[s.slot];
        if (!r.bike) continue;
        int lap, in_lap;
        rider_lap(s.slot, &lap, &in_lap);
        double best = 0;
        for (int l = 1; l <= lap; l++) {
            double t = rider_lap_time(s.slot, l);
            if (t > 0 && (best == 0 || t < best)) best = t;
        }
        double time = double(s.time - race.start_tick) / 128.0;
        if (time < 0) time = 0;
        printf("slot %d bike %s laps %d finished %d time %.3f best_lap %.3f crashes %d", s.slot, r.bike->model.name,
               lap, r.timing.finished ? 1 : 0, time, best, r.bike->crash_count);
        if (with_names) printf(" rider %s", r.name.c_str());
        printf("\n");
    }
}

// Draws the chosen chain of the loaded skill over the course preview: the
// first lap's lines in blue, the lap's in red, airborne points in yellow,
// the gates as white crosses. 0 on success.
int draw_chain(const Options& o) {
    const std::string in = o.draw_chain + "/" + o.track + ".png", out = o.draw_chain + "/" + o.track + "_chain.png";
    Image* img = image_load(in.c_str());
    if (!img || img->data.channels != 4) {
        fprintf(stderr, "gr_race: can't read the preview '%s'\n", in.c_str());
        return 1;
    }
    const int w = img->data.width, h = img->data.height;
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    for (size_t i = 0; i < size_t(w) * size_t(h); i++)
        for (int c = 0; c < 3; c++) rgb[i * 3 + size_t(c)] = img->data.pixels[i * 4 + size_t(c)];
    auto plot = [&](double x, double z, const uint8_t col[3]) {
        int px = int(std::lround(x / terrain.spacing)), pz = int(std::lround(z / terrain.spacing));
        for (int dz = -1; dz <= 1; dz++)
            for (int dx = -1; dx <= 1; dx++) {
                int u = px + dx, v = pz + dz;
                if (u < 0 || v < 0 || u >= w || v >= h) continue;
                for (int c = 0; c < 3; c++) rgb[(size_t(v) * size_t(w) + size_t(u)) * 3 + size_t(c)] = col[c];
            }
    };
    const uint8_t blue[3] = {40, 120, 255}, red[3] = {230, 30, 30}, yellow[3] = {255, 230, 0}, white[3] = {255, 255, 255};
    int chosen = 0;
    const int skill = race.lines_skill;
    for (int k = 0; k < line_store.segments; k++) {
        const RacingLine* l = line_by_id(k, chosen_line(skill, k));
        if (!l) continue;
        chosen++;
        for (int i = 0; i + 1 < l->point_count; i++) {
            const LinePoint &a = l->points[size_t(i)], &b = l->points[size_t(i) + 1];
            for (int s = 0; s <= 8; s++) {
                double t = s / 8.0;
                plot(a.x + (b.x - a.x) * t, a.z + (b.z - a.z) * t, k < line_store.first_segments ? blue : red);
            }
        }
        for (const LinePoint& p : l->points)
            if (p.speed < 0) plot(p.x, p.z, yellow);
    }
    for (const TimingGate& g : track_gates.gates)
        for (int d = -3; d <= 3; d++) {
            plot(g.point[0] + d * terrain.spacing, g.point[2], white);
            plot(g.point[0], g.point[2] + d * terrain.spacing, white);
        }
    printf("chain: %d of %d segments chosen (%s lines)\n", chosen, line_store.segments,
           skill == 0 ? "novice" : skill == 1 ? "amateur" : "expert");
    if (!png_write_rgb(out.c_str(), rgb.data(), w, h)) {
        fprintf(stderr, "gr_race: can't write '%s'\n", out.c_str());
        return 1;
    }
    return 0;
}

// Every rider's state, one line each: where it is, how fast against the
// speed its controller wants, its gates and falls, and a robot's place on
// its path and what it is doing about being off it (recovering, homing,
// riding back the way it came, the bike it slows for).
void trace_riders(bool robots) {
    for (int k = 0; k < RACE_SLOTS; k++) {
        const Bike* b = race.slots[k].bike;
        if (!b) continue;
        const dReal* p = dBodyGetPosition(b->frame);
        const dReal* v = dBodyGetLinearVel(b->frame);
        const RobotState& r = robot_states[k];
        const LinePoint* np = r.path.empty() ? nullptr : &r.path[size_t(std::min(r.next, int(r.path.size()) - 1))];
        fprintf(stderr,
                "all t %.1f slot %d pos %.0f %.0f %.0f speed %.1f want %.1f gate %d crashed %d crashes %d up %.2f "
                "finished %d",
                (race.tick - race.start_tick) / 128.0, k, p[0], p[1], p[2], std::hypot(v[0], v[2]),
                robots ? r.target_speed : pilot_wanted_speed(k), race.slots[k].timing.gate, bike_crashed(b) ? 1 : 0,
                b->crash_count, dBodyGetRotation(b->frame)[5], race.slots[k].timing.finished ? 1 : 0);
        if (robots)
            fprintf(stderr, " next %d/%d at %.0f %.0f recovery %d homing %d retrace %d avoiding %d", r.next,
                    int(r.path.size()), np ? np->x : 0.0f, np ? np->z : 0.0f, r.recovery, r.homing ? 1 : 0, r.retrace,
                    r.avoiding);
        fputc('\n', stderr);
    }
}

// The newest line of the message list, where the replay code explains a refusal.
const char* last_message() {
    return messages.shown > 0 ? messages.lines[(messages.next + MESSAGE_RING - 1) % MESSAGE_RING] : "";
}

// Riders still out when the time ran out leave the race, so that the final
// standings (and the results file) are made.
void let_riders_out_leave() {
    if (race_timing.final_done) return;
    for (int i = 0; i < RACE_SLOTS; i++)
        if (race.slots[i].bike && !race.slots[i].timing.finished) race_timing.riders[i].left = true;
    standings_update();
}

// Plays a demo back with no window: the riders follow their records, the
// gates time them, and the placed frames are compared with the records.
int play_demo_file(const Options& o) {
    if (!demo_play_open(o.play.c_str())) {
        fprintf(stderr, "gr_race: can't play '%s'%s%s\n", o.play.c_str(), messages.shown ? ": " : "", last_message());
        shut_down();
        return 1;
    }
    demo_play_close();
    race.demo_name = o.play;
    int grid[RACE_SLOTS] = {};
    if (!race_reset(grid, true, false, 0, 0, 2) || !demo_player.open) {
        fprintf(stderr, "gr_race: the track of '%s' failed to load%s%s\n", o.play.c_str(), messages.shown ? ": " : "",
                last_message());
        shut_down();
        return 1;
    }
    double max_seconds = o.max_seconds >= 0 ? o.max_seconds : 3600;
    const int32_t first = race.tick;
    const int32_t last = first + int32_t(max_seconds * 128);
    double max_error = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (;;) {
        // Past the last record the riders would only be extrapolated.
        bool more = !demo_player.ended;
        for (int i = 0; i < RACE_SLOTS && !more; i++)
            more = race.slots[i].bike && histories[i].ticks[histories[i].head] >= race.tick;
        if (race.tick >= last || everyone_done() || !more) break;
        race_audio_before_tick();
        race_tick();
        race_audio_after_tick();
        // The bikes were placed for the tick that just ran.
        for (int i = 0; i < RACE_SLOTS; i++) {
            const RiderSlot& s = race.slots[i];
            const StateSnapshot* rec = s.bike && s.mode == BIKE_REPLAYED ? history_find(i, race.tick - 1) : nullptr;
            if (!rec || !(rec->bytes[18] & 1)) continue;
            SnapshotValues v;
            snapshot_decode(*rec, s.bike, &v);
            const dReal* p = dBodyGetPosition(s.bike->frame);
            double e = std::sqrt((p[0] - v.frame_position[0]) * (p[0] - v.frame_position[0]) +
                                 (p[1] - v.frame_position[1]) * (p[1] - v.frame_position[1]) +
                                 (p[2] - v.frame_position[2]) * (p[2] - v.frame_position[2]));
            if (e > max_error) max_error = e;
        }
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    let_riders_out_leave();
    print_results(false);
    int ticks = race.tick - first;
    double sim = ticks / 128.0;
    printf("max_position_error %.4f\n", max_error);
    if (race_audio_on()) printf("audio_ticks %d\n", race_audio_ticks());
    printf("ticks %d sim_seconds %.1f wall_seconds %.3f realtime_factor %.1f\n", ticks, sim, wall,
           wall > 0 ? sim / wall : 0.0);
    printf("roost spawned %d retired %d live_max %d\n", roost_stats.spawned, roost_stats.retired,
           roost_stats.live_max);
    shut_down();
    return 0;
}

// The game data, the settings the options give, the track list, the physics
// and the riders' driver. 0, or the exit status.
int start_up(const Options& o) {
    // The log goes to "lastlog.txt" in the home directory, as the game's does.
    if (!check_game_data()) {
        fputs("gr_race: the game data is missing or damaged (zzzz.saf); set GR_HOME to its directory\n", stderr);
        data_free();
        return 1;
    }
    remove_stale_temp_files();
    settings_reset();
    settings.erode_rate = float(o.erode);
    if (o.roost_frequency >= 0) settings.roost_frequency = o.roost_frequency;
    app_lists.tracks = build_track_list();
    app_lists.current_track = -1;
    for (size_t i = 0; i < app_lists.tracks.size(); i++)
        if (app_lists.tracks[i].dir == o.track) app_lists.current_track = int(i);
    if (app_lists.current_track < 0) {
        fprintf(stderr, "gr_race: no track named '%s' in the game data\n", o.track.c_str());
        return 1;
    }
    dInitODE2(0);
    physics_world_create();
    settings.learn_lines = o.learn ? 1 : 0;
    settings.practice_mode = o.practice ? 1 : 0;
    robot_driver = o.robots ? nullptr : pilot_drive;
    pilot_reset();
    if (!o.record_audio.empty() &&
        !race_audio_open(o.record_audio, o.listen >= 0 ? o.listen : o.trace >= 0 ? o.trace : 0)) {
        shut_down();
        return 1;
    }
    pilot_pace = o.pace;
    return 0;
}

void say_load_failed(const Options& o) {
    fprintf(stderr, "gr_race: track '%s' failed to load%s%s\n", o.track.c_str(), messages.shown ? ": " : "",
            last_message());
}

// Loads the track (first, to know how many riders its gate holds) and checks
// it can be raced: true, or false with the reason said.
bool load_track(const Options& o) {
    if (!track_prepare(o.track.c_str(), false, false)) {
        say_load_failed(o);
        return false;
    }
    // Without gates there are no laps to race and no place on the gate to start from.
    if (track_gates.gates.empty() || track_gates.first <= 0 || track_gates.normal <= 0) {
        const char* why = strncmp(last_message(), "Bad timing gates", 16) == 0 ? last_message() : "no timing_gates file";
        fprintf(stderr, "gr_race: track '%s' has no timing gates (%s)\n", o.track.c_str(), why);
        return false;
    }
    return true;
}

// The grid of robots (driven by the pilot unless --robots) and the race.
bool start_race(Options& o) {
    const int slots = int(track_gates.start_slots.size());
    if (slots > 0 && o.riders > slots) {
        fprintf(stderr, "gr_race: the starting gate of '%s' holds %d riders\n", o.track.c_str(), slots);
        return false;
    }
    if (o.riders > RACE_SLOTS) o.riders = RACE_SLOTS;
    int grid[RACE_SLOTS] = {};
    for (int i = 0; i < o.riders; i++) grid[i] = GRID_ROBOT;
    race.tick = int32_t(o.seed);  // seeds the roster order and the start tick
    demo_record_path = o.record;
    if (!race_reset(grid, false, !o.record.empty(), int32_t(o.minutes * 60 * 128), o.laps, o.skill)) {
        say_load_failed(o);
        return false;
    }
    return true;
}

// Every rider rides the player's default setup (--sim turns arcade physics
// off); the pilot's riders count as human riders, whose rides the racing
// lines learn from.
void set_up_riders(const Options& o) {
    BikeSetup setup = bike_setup_from_settings(settings);
    if (o.sim) setup.arcade = false;
    for (int i = 0; i < RACE_SLOTS; i++)
        if (race.slots[i].bike) {
            if (!o.as_built) apply_setup(race.slots[i].bike, setup, 0);
            if (!o.robots) robot_states[i].personality = 0;
        }
}

// --trace: the traced rider's state, every half second.
void trace_rider(const Options& o) {
    const Bike* b = o.trace >= 0 && o.trace < RACE_SLOTS ? race.slots[o.trace].bike : nullptr;
    if (!b || race.tick % 64 != 0) return;
    const dReal* p = dBodyGetPosition(b->frame);
    const dReal* v = dBodyGetLinearVel(b->frame);
    fprintf(stderr,
            "t %.2f pos %.1f %.1f %.1f want %.1f speed %.1f lean %.2f steer %.2f thr %.2f gear %d rpm %.0f gate %d "
            "crash %d vy %.1f air %d%d pitch %.2f steer_angle %.3f roll_rate %.2f rear_slip %.1f tick %d\n",
            (race.tick - race.start_tick) / 128.0, p[0], p[1], p[2],
            o.robots ? robot_states[o.trace].target_speed : pilot_wanted_speed(o.trace), std::hypot(v[0], v[2]),
            bike_lean(b), b->steering, b->throttle, b->gear, engine_rpm(b), race.slots[o.trace].timing.gate,
            b->crash_timer, v[1], b->front_contact.depth > 0, b->rear_contact.depth > 0,
            std::asin(std::clamp(-dBodyGetRotation(b->frame)[6], -1.0, 1.0)), bike_steering_angle(b), bike_roll_rate(b),
            std::sqrt(b->rear_contact.velocity[0] * b->rear_contact.velocity[0] +
                      b->rear_contact.velocity[1] * b->rear_contact.velocity[1] +
                      b->rear_contact.velocity[2] * b->rear_contact.velocity[2]),
            race_audio_ticks());
    if (o.robots) {
        const RobotState& r = robot_states[o.trace];
        const float line_speed = r.path.empty() ? 0 : r.path[size_t(std::clamp(r.next - 1, 0, int(r.path.size()) - 1))].speed;
        fprintf(stderr, "  robot next %d of %d segment %d gates %d recovery %d homing %d line_speed %.1f avoiding %d\n",
                r.next, int(r.path.size()), r.line_segment, r.gates_passed, r.recovery, r.homing ? 1 : 0, line_speed,
                r.avoiding);
    }
}

// Ticks until everyone is done or the time runs out; the wall-clock seconds
// it took.
double ride(const Options& o) {
    const double max_seconds = o.max_seconds >= 0 ? o.max_seconds : o.laps * 300.0 + o.minutes * 60;
    const int32_t last = race.tick + int32_t(max_seconds * 128);
    const auto t0 = std::chrono::steady_clock::now();
    while (race.tick < last && !everyone_done()) {
        race_audio_before_tick();
        race_tick();
        race_audio_after_tick();
        if (o.trace_all && race.tick % 64 == 0 && race.tick >= race.start_tick) trace_riders(o.robots);
        trace_rider(o);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The last states, then the demo file is complete; 1 if it is not there.
int finish_demo(const Options& o) {
    if (o.record.empty()) return 0;
    demo_record_tick(true);
    const bool open = demo_recorder.open;
    demo_record_stop();
    DataFile* f = open ? file_open(o.record.c_str(), "rb") : nullptr;
    if (f) {
        file_close(f);
        return 0;
    }
    fprintf(stderr, "gr_race: could not write the demo '%s'\n", o.record.c_str());
    return 1;
}

int race_here(Options& o) {
    if (!load_track(o)) {
        shut_down();
        return 1;
    }
    if (o.track_hash) {
        char hex[41];
        track_hash_hex(hex);
        printf("%s\n", hex);
        shut_down();
        return 0;
    }
    if (!start_race(o)) {
        shut_down();
        return 1;
    }
    if (!o.draw_chain.empty()) {
        const int status = draw_chain(o);
        shut_down();
        return status;
    }
    set_up_riders(o);
    const int32_t first = race.tick;
    const double wall = ride(o);
    let_riders_out_leave();
    print_results(false);
    const int status = finish_demo(o);
    const int ticks = race.tick - first;
    const double sim = ticks / 128.0;
    printf("ticks %d sim_seconds %.1f wall_seconds %.3f realtime_factor %.1f\n", ticks, sim, wall,
           wall > 0 ? sim / wall : 0.0);
    printf("roost spawned %d retired %d live_max %d\n", roost_stats.spawned, roost_stats.retired,
           roost_stats.live_max);
    if (race_audio_on()) printf("audio_ticks %d\n", race_audio_ticks());
    shut_down();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (int status = parse(argc, argv, &o)) return status;
    if (int status = start_up(o)) return status;
    if (!o.play.empty()) return play_demo_file(o);
    if (!o.online.host.empty()) {
        o.online.record = o.record;
        o.online.max_seconds = o.max_seconds;
        return race_online(o.online, print_results, shut_down);
    }
    return race_here(o);
}
